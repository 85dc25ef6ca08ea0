// The peers the per-frame benchmarks are measured beside: libavfilter graphs run in the
// benchmark's own process on the same frames, single-threaded.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct AVFilterContext;
struct AVFilterGraph;

namespace orv::bench {

// A frame of width x height pixels of format with buffers of its own; nullptr when memory runs out.
AVFrame* NewFrame(int width, int height, AVPixelFormat format);

// Whether two frames of one size and packed format differ in a pixel: a peer that draws nothing would
// measure nothing.
bool FramesDiffer(const AVFrame* a, const AVFrame* b);

// The file fontconfig gives for a pattern ("Arial:bold"); empty when none matches.
std::string FontFile(const char* pattern);

struct PeerInput {
  int width;
  int height;
  AVPixelFormat format;
};

// One filter of a chain: its name and options, as on ffmpeg's command line but set one by one, so
// that no value needs the filter graph syntax's escapes.
struct PeerFilter {
  const char* name;
  std::vector<std::pair<const char*, std::string>> options;
};

// A libavfilter graph: main -> main chain -> sink; with a side input, side -> side chain -> the
// second input of the main chain's first filter (overlay's "overlay" input). One thread.
class CFilterPeer {
 public:
  CFilterPeer() = default;
  ~CFilterPeer();
  CFilterPeer(const CFilterPeer&) = delete;
  CFilterPeer& operator=(const CFilterPeer&) = delete;

  // False, with Error() saying why, when a filter is missing or refuses its options, or when
  // libavfilter would have to insert a conversion (the figure would then include it).
  bool Build(const PeerInput& main, const std::vector<PeerFilter>& mainChain, const PeerInput* side = nullptr,
             const std::vector<PeerFilter>& sideChain = {});
  // Hands a frame to input 0 (main) or 1 (side), with the next time stamp of that input. keep: the
  // caller keeps its frame unchanged, so a filter that writes copies the picture first; otherwise
  // the graph takes the frame over and leaves it blank.
  bool Send(int input, AVFrame* frame, bool keep);
  // The input's end: a filter keeps using its last frame (overlay's default).
  bool Close(int input);
  // The next output frame into out; false when none is ready (each frame sent is expected to give one).
  bool Receive(AVFrame* out);
  const std::string& Error() const { return m_error; }

 private:
  bool Fail(const std::string& what, int code);
  AVFilterContext* AddSource(const char* name, const PeerInput& input);
  AVFilterContext* AddFilter(const PeerFilter& filter);

  AVFilterGraph* m_graph = nullptr;
  AVFilterContext* m_sources[2] = {};
  AVFilterContext* m_sink = nullptr;
  int64_t m_next[2] = {};
  std::string m_error;
};

// Times one frame through the peer per iteration: send() hands it a frame's inputs, the peer gives
// out the frame. The first frame comes before the timing (faces load, buffers are made) and must
// differ from kept, the main input as the caller keeps it; otherwise, or when a frame does not come
// out, the benchmark is skipped with the reason.
void TimeFrames(benchmark::State& state, CFilterPeer& peer, const std::function<bool()>& send,
                const AVFrame* kept);

}  // namespace orv::bench
