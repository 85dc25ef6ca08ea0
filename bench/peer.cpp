/*
 * Runs libavfilter graphs as a yardstick for the benchmarks. A graph is built once from one or two
 * buffer sources, their filter chains and a sink; frames are then sent into the sources and one is
 * received from the sink. Each step that fails leaves its reason in m_error and returns false or
 * nullptr, which the callers pass on. The timing loop sends and receives one frame untimed, checks
 * that the picture changed, and only then measures.
 */
#include "peer.h"

#include <fontconfig/fontconfig.h>
#include <string.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

namespace orv::bench {

// The library picks the row alignment, so linesize may exceed the bytes of the pixels and rows
// must be stepped by it. When the buffers cannot be had, av_frame_free also sets the pointer to
// null, and that is what is returned.
AVFrame* NewFrame(int width, int height, AVPixelFormat format) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->width = width;
  frame->height = height;
  frame->format = format;
  if (av_frame_get_buffer(frame, 0) < 0) av_frame_free(&frame);
  return frame;
}

// Compares only the pixels of each row, as the padding up to linesize may hold anything: 1920
// pixels of BGR24 are 1920 * 24 / 8 = 5760 bytes. Only the first plane is read, and size and
// format come from a, so b must match them.
bool FramesDiffer(const AVFrame* a, const AVFrame* b) {
  const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(AVPixelFormat(a->format));
  const size_t row = size_t(a->width) * size_t(format ? av_get_bits_per_pixel(format) / 8 : 0);
  for (int y = 0; y < a->height; y++)
    if (memcmp(a->data[0] + size_t(y) * size_t(a->linesize[0]),
               b->data[0] + size_t(y) * size_t(b->linesize[0]), row))
      return true;
  return false;
}

std::string FontFile(const char* pattern) {
  std::string file;
  FcPattern* request = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (!request) return file;
  // Both substitutions must come before the match: they add the configuration's aliases and fill
  // in what the pattern leaves open.
  FcConfigSubstitute(nullptr, request, FcMatchPattern);
  FcDefaultSubstitute(request);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, request, &result);
  // This string belongs to the match, so it is copied into file before the match is destroyed.
  FcChar8* name = nullptr;
  if (match && FcPatternGetString(match, FC_FILE, 0, &name) == FcResultMatch)
    file = reinterpret_cast<char*>(name);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(request);
  return file;
}

// Freeing the graph frees its filters too, so m_sources and m_sink need no release of their own.
CFilterPeer::~CFilterPeer() { avfilter_graph_free(&m_graph); }

// Stores the reason and returns false, so that callers can return its result directly. A negative
// code adds libavutil's text after a colon; 0 leaves the reason by itself.
bool CFilterPeer::Fail(const std::string& what, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = "";
  if (code < 0) av_strerror(code, text, sizeof(text));
  m_error = code < 0 ? what + ": " + text : what;
  return false;
}

AVFilterContext* CFilterPeer::AddSource(const char* name, const PeerInput& input) {
  AVFilterContext* source = avfilter_graph_alloc_filter(m_graph, avfilter_get_by_name("buffer"), name);
  AVBufferSrcParameters* params = av_buffersrc_parameters_alloc();
  if (!source || !params) {
    av_free(params);
    Fail("no buffer source", AVERROR(ENOMEM));
    return nullptr;
  }
  params->width = input.width;
  params->height = input.height;
  params->format = input.format;
  // One tick is one frame at 30 per second, which fits the time stamps that Send counts up by one.
  params->time_base = AVRational{1, 30};
  params->sample_aspect_ratio = AVRational{1, 1};
  int code = av_buffersrc_parameters_set(source, params);
  // The source has copied the parameters, so they are freed before the code is looked at, on
  // success and failure alike.
  av_free(params);
  if (code >= 0) code = avfilter_init_str(source, nullptr);
  if (code < 0) {
    Fail("buffer source", code);
    return nullptr;
  }
  return source;
}

AVFilterContext* CFilterPeer::AddFilter(const PeerFilter& filter) {
  const AVFilter* kind = avfilter_get_by_name(filter.name);
  if (!kind) {
    Fail(std::string("libavfilter has no ") + filter.name, 0);
    return nullptr;
  }
  AVFilterContext* context = avfilter_graph_alloc_filter(m_graph, kind, nullptr);
  if (!context) {
    Fail(filter.name, AVERROR(ENOMEM));
    return nullptr;
  }
  AVDictionary* options = nullptr;
  for (const auto& option : filter.options) av_dict_set(&options, option.first, option.second.c_str(), 0);
  const int code = avfilter_init_dict(context, &options);
  // What is left in the dictionary is what the filter does not know.
  const AVDictionaryEntry* unknown = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  // Copied because freeing the dictionary frees the key. An unknown option fails the filter even
  // when its start succeeded; code is then not negative and the message reads like "drawtext: no
  // option foo".
  const std::string left = unknown ? unknown->key : "";
  av_dict_free(&options);
  if (code < 0 || !left.empty()) {
    Fail(std::string(filter.name) + (left.empty() ? "" : ": no option " + left), code);
    return nullptr;
  }
  return context;
}

bool CFilterPeer::Build(const PeerInput& main, const std::vector<PeerFilter>& mainChain,
                        const PeerInput* side, const std::vector<PeerFilter>& sideChain) {
  // m_graph stays set after a failed build as well, so another attempt needs a new object.
  if (m_graph || mainChain.empty()) return Fail("a peer graph is built once, from at least one filter", 0);
  m_graph = avfilter_graph_alloc();
  if (!m_graph) return Fail("no filter graph", AVERROR(ENOMEM));
  // Must be set before filters are added to the graph.
  m_graph->nb_threads = 1;
  // Counts the filters made here, to be compared with the graph's own count at the end.
  unsigned created = 0;

  // Links a chain after from; the end of the chain, or nullptr.
  auto chain = [&](AVFilterContext* from, const std::vector<PeerFilter>& filters) -> AVFilterContext* {
    for (const PeerFilter& filter : filters) {
      AVFilterContext* next = AddFilter(filter);
      if (!next) return nullptr;
      ++created;
      const int code = avfilter_link(from, 0, next, 0);
      if (code < 0) {
        Fail(std::string("linking ") + filter.name, code);
        return nullptr;
      }
      from = next;
    }
    // With no filters this is the source itself, so a side input without a chain is linked
    // directly.
    return from;
  };

  m_sources[0] = AddSource("main", main);
  if (!m_sources[0]) return false;
  ++created;
  // Has to precede the side input, which finds the main chain's first filter through the link made
  // here.
  AVFilterContext* end = chain(m_sources[0], mainChain);
  if (!end) return false;
  if (side) {
    m_sources[1] = AddSource("side", *side);
    if (!m_sources[1]) return false;
    ++created;
    AVFilterContext* sideEnd = chain(m_sources[1], sideChain);
    if (!sideEnd) return false;
    // The main chain's first filter takes the side picture as its second input.
    const int code = avfilter_link(sideEnd, 0, m_sources[0]->outputs[0]->dst, 1);
    if (code < 0) return Fail("linking the side input", code);
  }
  m_sink = avfilter_graph_alloc_filter(m_graph, avfilter_get_by_name("buffersink"), "sink");
  if (!m_sink) return Fail("no buffer sink", AVERROR(ENOMEM));
  int code = avfilter_init_str(m_sink, nullptr);
  if (code >= 0) code = avfilter_link(end, 0, m_sink, 0);
  if (code < 0) return Fail("buffer sink", code);
  ++created;
  // Formats are settled here, and here libavfilter adds converters where neighbours do not agree,
  // so both checks below have to follow it.
  code = avfilter_graph_config(m_graph, nullptr);
  if (code < 0) return Fail("configuring the graph", code);
  // For overlay with a keyed side input, two sources, overlay, colorkey and the sink make 5; an
  // added converter would make 6.
  if (m_graph->nb_filters != created)
    return Fail("libavfilter converts a picture format between the filters", 0);
  // FramesDiffer reads the output by the format of the main input's frame, so the two must be the
  // same.
  if (av_buffersink_get_format(m_sink) != main.format)
    return Fail("the output is not in the main input's format", 0);
  return true;
}

bool CFilterPeer::Send(int input, AVFrame* frame, bool keep) {
  if (input < 0 || input > 1 || !m_sources[input]) return Fail("no such input", 0);
  // Each input counts by itself, so the nth frames of both carry the same time stamp and a filter
  // with two inputs pairs them.
  frame->pts = m_next[input]++;
  const int code =
      av_buffersrc_add_frame_flags(m_sources[input], frame, keep ? AV_BUFFERSRC_FLAG_KEEP_REF : 0);
  return code >= 0 || Fail("sending a frame", code);
}

bool CFilterPeer::Close(int input) {
  if (input < 0 || input > 1 || !m_sources[input]) return Fail("no such input", 0);
  // A null frame marks the end of the stream.
  const int code = av_buffersrc_add_frame(m_sources[input], nullptr);
  return code >= 0 || Fail("closing an input", code);
}

bool CFilterPeer::Receive(AVFrame* out) {
  const int code = av_buffersink_get_frame(m_sink, out);
  // EAGAIN means that the graph wants more input; it gets a message of its own in place of the
  // library's text.
  if (code == AVERROR(EAGAIN)) return Fail("no frame came out for the ones sent", 0);
  return code >= 0 || Fail("receiving a frame", code);
}

void TimeFrames(benchmark::State& state, CFilterPeer& peer, const std::function<bool()>& send,
                const AVFrame* kept) {
  AVFrame* out = av_frame_alloc();
  if (!out || !send() || !peer.Receive(out)) {
    state.SkipWithError(out ? peer.Error().c_str() : "no frame");
  } else if (!FramesDiffer(kept, out)) {
    state.SkipWithError("the peer draws nothing");
  } else {
    // The sink moves its next frame into out without releasing what is there, so out must be blank
    // before each Receive.
    av_frame_unref(out);
    for (auto _ : state) {
      const bool ok = send() && peer.Receive(out);
      // Done before the result is looked at, so out is blank on failure too; giving the buffer
      // back is part of the timed work.
      av_frame_unref(out);
      if (!ok) {
        state.SkipWithError(peer.Error().c_str());
        break;
      }
    }
  }
  av_frame_free(&out);
}

}  // namespace orv::bench
