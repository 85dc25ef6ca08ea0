// The live job's outputs: one muxer per output on a thread of its own, fed
// with references to the writer's packets through a bounded queue.
#include "liveoutputs.h"

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <new>
#include <thread>

#include "mediainternal.h"

using orv::media::AvError;
using orv::media::HrFromAv;
using orv::media::HrFromErrno;
using Clock = std::chrono::steady_clock;

namespace {

const AVRational kHundredNs = {1, 10000000};
// What a queue holds before a network output drops and a file output waits.
const size_t kQueueBytes = 16 << 20;
const size_t kQueuePackets = 2000;
// The longest a network output's first connection may take before the run
// starts without it, and its finishing once the run has ended.
const auto kConnectWait = std::chrono::seconds(10);
const auto kFinishWait = std::chrono::seconds(5);
// A network write or connection that stalls this long fails (microseconds).
const char kNetworkTimeout[] = "5000000";
const int kMaxBackoffSeconds = 30;
// Latencies are counted by the millisecond up to this, the longer ones in the last count.
const size_t kLatencyBuckets = 10001;

bool StartsWith(const std::string& s, const char* prefix) { return strncasecmp(s.c_str(), prefix, strlen(prefix)) == 0; }

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// The only protocols each kind of URL may use, so that no part of it leads
// FFmpeg's libraries anywhere else.
const char* ProtocolsOf(const std::string& url) {
  if (StartsWith(url, "rtmps://")) return "rtmps,tls,tcp";
  if (StartsWith(url, "rtmp://")) return "rtmp,tcp";
  if (StartsWith(url, "srt://")) return "srt";
  if (StartsWith(url, "udp://")) return "udp";
  return "file";
}

bool Named(const AVOutputFormat* format, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (!strcmp(format->name, n)) return true;
  return false;
}

// The text subtitle format of the container; AV_CODEC_ID_NONE when it holds none.
AVCodecID CaptionCodecOf(const AVOutputFormat* format) {
  if (Named(format, {"mp4", "mov", "ipod", "3gp", "3g2", "ismv", "f4v"})) return AV_CODEC_ID_MOV_TEXT;
  if (Named(format, {"matroska"})) return AV_CODEC_ID_SUBRIP;
  if (Named(format, {"webm", "hls"})) return AV_CODEC_ID_WEBVTT;
  return AV_CODEC_ID_NONE;
}

// The style the caption encoders start from: one default style, bottom centre.
const char kCaptionHeader[] =
    "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 384\r\nPlayResY: 288\r\n\r\n"
    "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\r\n"
    "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\r\n\r\n"
    "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";


}  // namespace

struct CLiveOutputs::Output {
  CLiveOutputs* owner = nullptr;
  std::string target;  // as given
  std::string shown;
  Kind kind = kFile;
  const AVOutputFormat* format = nullptr;
  std::vector<bool> carries;  // by the sink's stream number
  AVCodecContext* captions = nullptr;
  // A file's.
  std::string resolved;   // the file to replace, links followed
  std::string temporary;  // until the caller takes it
  int fd = -1;
  bool finished = false;
  // The muxer of the connection (network) or of the whole run.
  AVFormatContext* mux = nullptr;
  std::vector<int> map;  // the sink's stream number -> the muxer's
  REFERENCE_TIME shift = AV_NOPTS_VALUE;  // a network connection's times count from its first packet
  std::atomic<bool> abort{false};
  std::atomic<int64_t> giveUpAt{0};  // steady clock, ns; 0: no limit

  // Under lock.
  std::mutex lock;
  std::condition_variable changed;
  std::deque<AVPacket*> queue;
  size_t queuedBytes = 0;
  bool ending = false;
  bool up = false;        // a network connection is up (files: open)
  bool tried = false;     // a network output's first connection was tried
  bool everUp = false;
  bool failed = false;    // a file output's write failed: nothing more is written
  bool needKey = true;    // a network output waits for a video key frame
  bool started = false;   // it has taken a packet: what it misses from now on is dropped
  long long packets = 0, bytes = 0, dropped = 0, reconnects = 0;
  std::string error;
  std::vector<uint32_t> latencies = std::vector<uint32_t>(kLatencyBuckets);  // frames by milliseconds
  long long latencySamples = 0;
  Clock::time_point begun;
  std::thread thread;

  ~Output() {
    Close();
    for (AVPacket* p : queue) av_packet_free(&p);
    avcodec_free_context(&captions);
    if (fd >= 0) close(fd);
    if (!temporary.empty()) unlink(temporary.c_str());
  }

  bool Network() const { return kind == kNetwork; }

  static int Interrupted(void* opaque) {
    const Output* o = static_cast<const Output*>(opaque);
    const int64_t limit = o->giveUpAt.load();
    return o->abort.load() || (limit && Clock::now().time_since_epoch().count() > limit);
  }

  void Close() {
    if (!mux) return;
    if (kind == kNetwork) avio_closep(&mux->pb);
    if (kind == kFile && mux->pb) {
      av_freep(&mux->pb->buffer);
      avio_context_free(&mux->pb);
    }
    avformat_free_context(mux);
    mux = nullptr;
  }

  // The muxer, its streams and the header; an FFmpeg error code, *why set.
  int Open(std::string* why) {
    const std::vector<Stream>& streams = owner->m_streams;
    int e = avformat_alloc_output_context2(&mux, format, nullptr, target.c_str());
    if (e < 0) return *why = "cannot make the " + std::string(format->name) + " container: " + AvError(e), e;
    mux->interrupt_callback = {Interrupted, this};
    mux->protocol_whitelist = av_strdup(ProtocolsOf(Network() ? target : std::string()));
    if (!mux->protocol_whitelist) return AVERROR(ENOMEM);
    AVDictionary* options = nullptr;
    if (kind == kFile) {
      mux->pb = orv::media::DescriptorOutput(&fd, true);
      if (!mux->pb) return AVERROR(ENOMEM);
      mux->flags |= AVFMT_FLAG_CUSTOM_IO;
    } else if (kind == kNetwork) {
      av_dict_set(&options, "rw_timeout", kNetworkTimeout, 0);
      av_dict_set(&options, "protocol_whitelist", ProtocolsOf(target), 0);
      // SRT drops what it still holds when it closes, unless it lingers.
      if (StartsWith(target, "srt://")) av_dict_set(&options, "linger", "2", 0);
      e = avio_open2(&mux->pb, target.c_str(), AVIO_FLAG_WRITE, &mux->interrupt_callback, &options);
      av_dict_free(&options);
      if (e < 0) return *why = "cannot connect: " + AvError(e), e;
      if (Named(format, {"flv"})) av_dict_set(&options, "flvflags", "no_duration_filesize", 0);
    } else {
      const int window = owner->m_hlsWindow;
      av_dict_set(&options, "hls_time", "2", 0);
      av_dict_set_int(&options, "hls_list_size", window, 0);
      av_dict_set(&options, "hls_flags", window > 0 ? "temp_file+delete_segments" : "temp_file", 0);
    }
    map.assign(streams.size(), -1);
    for (size_t s = 0; s < streams.size(); s++) {
      if (!carries[s]) continue;
      AVStream* st = avformat_new_stream(mux, nullptr);
      if (!st) return av_dict_free(&options), AVERROR(ENOMEM);
      e = int(s) == owner->m_captionStream ? avcodec_parameters_from_context(st->codecpar, captions)
                                           : avcodec_parameters_copy(st->codecpar, streams[s].parameters);
      if (e < 0) return av_dict_free(&options), e;
      st->codecpar->codec_tag = 0;
      st->time_base = streams[s].timeBase;
      map[s] = st->index;
    }
    e = avformat_write_header(mux, &options);
    av_dict_free(&options);
    if (e < 0) {
      *why = mux->pb && mux->pb->error < 0 ? "cannot write: " + AvError(mux->pb->error)
                                           : "the " + std::string(format->name) + " container does not take the streams: " +
                                                 AvError(e);
      return e;
    }
    shift = AV_NOPTS_VALUE;
    return 0;
  }

  // One packet of the queue into the muxer; an FFmpeg error code.
  int WritePacket(AVPacket* p, bool* written) {
    *written = false;
    const int s = p->stream_index;
    const AVRational from = owner->m_streams[size_t(s)].timeBase;
    const int64_t at = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
    const REFERENCE_TIME start = at == AV_NOPTS_VALUE ? 0 : av_rescale_q(at, from, kHundredNs);
    const REFERENCE_TIME frame = p->pts == AV_NOPTS_VALUE ? start : av_rescale_q(p->pts, from, kHundredNs);
    if (Network()) {
      if (shift == AV_NOPTS_VALUE) shift = start;
      // What comes from before the connection's first packet has no place in it.
      if (start < shift) {
        std::lock_guard<std::mutex> hold(lock);
        dropped++;
        return 0;
      }
      const int64_t off = av_rescale_q(shift, kHundredNs, from);
      if (p->pts != AV_NOPTS_VALUE) p->pts -= off;
      if (p->dts != AV_NOPTS_VALUE) p->dts -= off;
    }
    AVStream* st = mux->streams[map[size_t(s)]];
    av_packet_rescale_ts(p, from, st->time_base);
    p->stream_index = st->index;
    p->pos = -1;
    const int size = p->size;
    const int e = av_write_frame(mux, p);
    if (e < 0) return e;
    *written = true;
    REFERENCE_TIME now = 0;
    std::lock_guard<std::mutex> hold(lock);
    packets++;
    bytes += size;
    if (s == owner->m_videoStream && owner->StreamTimeNow(&now)) {
      const REFERENCE_TIME ms = std::max<REFERENCE_TIME>(0, (now - frame) / 10000);
      latencies[std::min(size_t(ms), kLatencyBuckets - 1)]++;
      latencySamples++;
    }
    return 0;
  }

  // Under lock: what is queued is dropped.
  void DropQueue(bool count) {
    for (AVPacket* p : queue) av_packet_free(&p);
    if (count) dropped += (long long)queue.size();
    queue.clear();
    queuedBytes = 0;
    changed.notify_all();
  }

  // The output's thread: connects (network), writes what comes, finishes.
  void Run() {
    int attempts = 0;
    Clock::time_point nextAttempt = Clock::now();
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      if (Network() && !up) {
        // Down at the end: nothing more to write.
        if (tried && changed.wait_until(hold, nextAttempt, [&] { return ending; })) break;
        hold.unlock();
        std::string why;
        const int e = Open(&why);
        hold.lock();
        tried = true;
        if (e < 0) {
          Close();
          error = why;
          nextAttempt = Clock::now() + std::chrono::seconds(std::min(kMaxBackoffSeconds, 1 << std::min(attempts, 5)));
          attempts++;
        } else {
          if (everUp) reconnects++;
          up = everUp = true;
          needKey = true;
          attempts = 0;
          error.clear();
        }
        changed.notify_all();
        continue;
      }
      changed.wait(hold, [&] { return ending || !queue.empty() || (Network() && !up); });
      if (Network() && !up) continue;
      if (queue.empty()) break;  // ending
      AVPacket* p = queue.front();
      queue.pop_front();
      queuedBytes -= size_t(p->size);
      changed.notify_all();
      hold.unlock();
      bool written = false;
      const int e = failed ? 0 : WritePacket(p, &written);
      av_packet_free(&p);
      hold.lock();
      if (e >= 0) continue;
      error = mux->pb && mux->pb->error < 0 ? AvError(mux->pb->error) : AvError(e);
      if (Network()) {
        hold.unlock();
        Close();
        hold.lock();
        up = false;
        DropQueue(true);
        nextAttempt = Clock::now() + std::chrono::seconds(1);
        attempts = 1;
      } else {
        Fail();
      }
    }
    hold.unlock();
    Finish();
  }

  // Under lock: a file output's write failed.
  void Fail() {
    failed = true;
    error = "cannot write " + target + ": " + error;
    DropQueue(false);
    owner->m_stop = true;
  }

  // The muxer's trailer; a file's data on disk.
  void Finish() {
    if (!mux) return;
    std::unique_lock<std::mutex> hold(lock);
    const bool write = !failed && (!Network() || up);
    hold.unlock();
    int e = write ? av_write_trailer(mux) : 0;
    if (write && e >= 0 && kind == kFile) {
      avio_flush(mux->pb);
      e = mux->pb->error;
      if (e >= 0 && fsync(fd) != 0) e = AVERROR(errno);
    }
    hold.lock();
    if (e < 0) {
      error = mux->pb && mux->pb->error < 0 ? AvError(mux->pb->error) : AvError(e);
      if (!Network()) Fail();
    }
    finished = write && e >= 0;
    hold.unlock();
    Close();
  }
};

CLiveOutputs::CLiveOutputs() { orv::media::QuietLibraries(); }

CLiveOutputs::~CLiveOutputs() {
  Stop();
  m_outputs.clear();
  for (Stream& s : m_streams) avcodec_parameters_free(&s.parameters);
  if (IReferenceClock* clock = m_clock.exchange(nullptr)) clock->Release();
}

void CLiveOutputs::Stop() {
  for (const auto& o : m_outputs) {
    o->abort = true;
    {
      std::lock_guard<std::mutex> hold(o->lock);
      o->ending = true;
      o->changed.notify_all();
    }
  }
  for (const auto& o : m_outputs)
    if (o->thread.joinable()) o->thread.join();
}

bool CLiveOutputs::Classify(const std::string& target, Kind* kind, std::string* format, std::string* why) {
  if (target.find("://") != std::string::npos) {
    if (StartsWith(target, "rtmp://") || StartsWith(target, "rtmps://")) {
      *format = "flv";
    } else if (StartsWith(target, "srt://") || StartsWith(target, "udp://")) {
      *format = "mpegts";
    } else {
      *why = "unknown protocol in " + Shown(target) + " (streams go to rtmp://, rtmps://, srt:// or udp://)";
      return false;
    }
    *kind = kNetwork;
    if (target.size() <= target.find("://") + 3) return *why = "no address in " + target, false;
    return true;
  }
  if (EndsWith(target, ".m3u8")) {
    *kind = kHls;
    *format = "hls";
    return true;
  }
  const AVOutputFormat* f = av_guess_format(nullptr, target.c_str(), nullptr);
  if (!f || (f->flags & AVFMT_NOFILE) || f->video_codec == AV_CODEC_ID_NONE) {
    *why = "no video container for the name " + target + " (try .mp4, .mkv, .ts, .flv or a .m3u8 playlist)";
    return false;
  }
  *kind = kFile;
  *format = f->name;
  return true;
}

std::string CLiveOutputs::Shown(const std::string& target) {
  const size_t scheme = target.find("://");
  if (scheme == std::string::npos) return target;
  const size_t hostStart = scheme + 3;
  size_t end = target.find_first_of("?#", hostStart);
  if (end == std::string::npos) end = target.size();
  const size_t pathStart = std::min(target.find('/', hostStart), end);
  std::string host = target.substr(hostStart, pathStart - hostStart);
  const size_t at = host.rfind('@');
  if (at != std::string::npos) host = "****" + host.substr(at);
  std::string path = target.substr(pathStart, end - pathStart);
  size_t last = path.find_last_not_of('/');
  if (last != std::string::npos) {
    const size_t from = path.rfind('/', last) + 1;
    path.replace(from, last + 1 - from, "****");
  }
  std::string query;
  if (end < target.size() && target[end] == '?') {
    // Each value masked: a passphrase or stream id may be among them.
    const std::string q = target.substr(end + 1, target.find('#', end) - end - 1);
    size_t i = 0;
    while (i <= q.size()) {
      size_t amp = q.find('&', i);
      if (amp == std::string::npos) amp = q.size();
      const std::string pair = q.substr(i, amp - i);
      const size_t eq = pair.find('=');
      query += (query.empty() ? "?" : "&") + (eq == std::string::npos ? pair : pair.substr(0, eq) + "=****");
      i = amp + 1;
    }
  }
  return target.substr(0, hostStart) + host + path + query;
}

bool CLiveOutputs::Add(const std::string& target, std::string* why) {
  std::unique_ptr<Output> o(new (std::nothrow) Output());
  if (!o) return *why = "out of memory", false;
  o->owner = this;
  o->target = target;
  o->shown = Shown(target);
  std::string format;
  if (!Classify(target, &o->kind, &format, why)) return false;
  o->format = av_guess_format(format.c_str(), nullptr, nullptr);
  if (!o->format) return *why = "the libraries here have no " + format + " container", false;
  if (o->kind == kFile) {
    if (!CheckTarget(target, &o->resolved, why)) return *why = "cannot write " + target + ": " + *why, false;
    intptr_t fd = -1;
    if (!CreateTemporaryBeside(o->resolved, ".part", &fd, &o->temporary, why))
      return *why = "cannot create a file in " + FolderOf(target) + ": " + *why, false;
    o->fd = int(fd);
  } else if (o->kind == kHls) {
    // The playlist is written in place as it grows, its segments beside it.
    const std::string folder = FolderOf(target);
    if (access(folder.c_str(), W_OK) != 0)
      return *why = "cannot write into " + folder + ": " + strerror(errno), false;
  }
  m_outputs.push_back(std::move(o));
  return true;
}

bool CLiveOutputs::WantsGlobalHeader() {
  for (const auto& o : m_outputs)
    if (o->format->flags & AVFMT_GLOBALHEADER) return true;
  return false;
}

int CLiveOutputs::AddStream(const AVCodecParameters* parameters, AVRational timeBase) {
  if (m_begun) return m_error = "the outputs have begun", -1;
  Stream s;
  s.parameters = avcodec_parameters_alloc();
  if (!s.parameters || avcodec_parameters_copy(s.parameters, parameters) < 0) {
    avcodec_parameters_free(&s.parameters);
    return m_error = "out of memory", -1;
  }
  s.timeBase = timeBase;
  if (m_videoStream < 0 && parameters->codec_type == AVMEDIA_TYPE_VIDEO) m_videoStream = int(m_streams.size());
  m_streams.push_back(s);
  return int(m_streams.size()) - 1;
}

HRESULT CLiveOutputs::Begin() {
  if (m_begun) return S_OK;
  m_begun = true;
  if (m_captions) {
    Stream s;
    s.parameters = avcodec_parameters_alloc();
    if (!s.parameters) return m_error = "out of memory", E_OUTOFMEMORY;
    s.parameters->codec_type = AVMEDIA_TYPE_SUBTITLE;
    s.timeBase = AV_TIME_BASE_Q;
    m_streams.push_back(s);
    std::lock_guard<std::mutex> hold(m_lock);
    m_captionStream = int(m_streams.size()) - 1;
  }
  for (const auto& o : m_outputs) {
    o->carries.assign(m_streams.size(), false);
    for (size_t s = 0; s < m_streams.size(); s++) {
      if (int(s) != m_captionStream) {
        const int q = avformat_query_codec(o->format, m_streams[s].parameters->codec_id, FF_COMPLIANCE_NORMAL);
        o->carries[s] = m_streams[s].parameters->codec_type != AVMEDIA_TYPE_ATTACHMENT && q != 0;
        continue;
      }
      const AVCodecID id = CaptionCodecOf(o->format);
      const AVCodec* encoder = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
      if (!encoder) continue;
      AVCodecContext* c = o->captions = avcodec_alloc_context3(encoder);
      if (!c) return m_error = "out of memory", E_OUTOFMEMORY;
      c->time_base = AV_TIME_BASE_Q;
      c->subtitle_header = static_cast<uint8_t*>(av_mallocz(sizeof kCaptionHeader));
      if (!c->subtitle_header) return m_error = "out of memory", E_OUTOFMEMORY;
      memcpy(c->subtitle_header, kCaptionHeader, sizeof kCaptionHeader);
      c->subtitle_header_size = int(sizeof kCaptionHeader - 1);
      const int e = avcodec_open2(c, encoder, nullptr);
      if (e < 0) return m_error = std::string("cannot open the ") + encoder->name + " encoder: " + AvError(e), HrFromAv(e);
      o->carries[s] = true;
    }
  }
  // The protocols' own messages may show a stream's address whole, its key
  // too: ours say what failed.
  for (const auto& o : m_outputs)
    if (o->Network()) av_log_set_level(AV_LOG_QUIET);
  // Files and playlists open now, so that what cannot be written fails the run before it starts.
  for (const auto& o : m_outputs) {
    {
      std::lock_guard<std::mutex> hold(o->lock);
      o->begun = Clock::now();
    }
    if (o->Network()) continue;
    std::string why;
    const int e = o->Open(&why);
    if (e < 0) return m_error = o->shown + ": " + why, o->kind == kFile && o->mux && o->mux->pb && o->mux->pb->error < 0
                                                            ? HrFromAv(o->mux->pb->error)
                                                            : HrFromAv(e);
    o->up = true;
  }
  for (const auto& o : m_outputs) o->thread = std::thread([p = o.get()] { p->Run(); });
  // Each network output's first connection is tried before the frames come.
  const Clock::time_point limit = Clock::now() + kConnectWait;
  for (const auto& o : m_outputs) {
    if (!o->Network()) continue;
    std::unique_lock<std::mutex> hold(o->lock);
    o->changed.wait_until(hold, limit, [&] { return o->tried; });
  }
  return S_OK;
}

void CLiveOutputs::SetClock(IReferenceClock* clock, REFERENCE_TIME start) {
  if (clock) clock->AddRef();
  m_clockStart = start;
  if (IReferenceClock* old = m_clock.exchange(clock)) old->Release();
}

bool CLiveOutputs::StreamTimeNow(REFERENCE_TIME* now) const {
  IReferenceClock* clock = m_clock.load();
  REFERENCE_TIME t = 0;
  if (!clock || FAILED(clock->GetTime(&t))) return false;
  *now = t - m_clockStart.load();
  return true;
}

// Into one output's queue: a reference to the packet's data.
static void Push(CLiveOutputs::Output* o, const AVPacket* packet, bool video) {
  std::unique_lock<std::mutex> hold(o->lock);
  if (o->failed || o->ending) return;
  if (o->Network()) {
    if (!o->up || (o->needKey && !(video && (packet->flags & AV_PKT_FLAG_KEY)))) {
      // What comes before the stream's first key frame (the sound's first
      // packets) is not yet part of it.
      if (!o->up || o->started) o->dropped++;
      o->needKey = true;
      return;
    }
    if (o->queuedBytes + size_t(packet->size) > kQueueBytes || o->queue.size() >= kQueuePackets) {
      o->dropped++;
      o->needKey = true;  // the video goes on from its next key frame
      return;
    }
    o->needKey = false;
    o->started = true;
  } else {
    // A file loses nothing: the writer waits for room.
    o->changed.wait(hold, [&] {
      return o->failed || o->ending || (o->queuedBytes + size_t(packet->size) <= kQueueBytes && o->queue.size() < kQueuePackets);
    });
    if (o->failed || o->ending) return;
  }
  AVPacket* copy = av_packet_clone(packet);
  if (!copy) {
    o->dropped++;
    return;
  }
  o->queue.push_back(copy);
  o->queuedBytes += size_t(copy->size);
  o->changed.notify_all();
}

HRESULT CLiveOutputs::Write(const AVPacket* packet) {
  const int s = packet->stream_index;
  if (s < 0 || size_t(s) >= m_streams.size()) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_error = "a packet of no stream";
    return E_INVALIDARG;
  }
  if (s == m_videoStream && packet->pts != AV_NOPTS_VALUE) {
    const REFERENCE_TIME end = av_rescale_q(packet->pts + std::max<int64_t>(0, packet->duration),
                                            m_streams[size_t(s)].timeBase, kHundredNs);
    std::lock_guard<std::mutex> hold(m_lock);
    m_videoEnd = std::max(m_videoEnd, end);
  }
  for (const auto& o : m_outputs)
    if (o->carries[size_t(s)]) Push(o.get(), packet, s == m_videoStream);
  return S_OK;
}

void CLiveOutputs::Caption(REFERENCE_TIME start, const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_captionStream < 0 || m_ended) return;
  if (m_pendingStart >= 0) EmitCaption(start);
  m_pendingStart = start;
  m_pendingText = text;
}

// Under m_lock: the caption held back, shown until `end`, into each output that holds captions.
void CLiveOutputs::EmitCaption(REFERENCE_TIME end) {
  const REFERENCE_TIME start = m_pendingStart;
  m_pendingStart = -1;
  if (end <= start) return;
  // An event line of the captions' style: ReadOrder, Layer, Style, Name, margins, Effect, Text.
  std::string line = "0,0,Default,,0,0,0,,";
  for (char c : m_pendingText) line += c == '\n' ? std::string("\\N") : std::string(1, c);
  AVSubtitleRect rect = {};
  rect.type = SUBTITLE_ASS;
  rect.ass = const_cast<char*>(line.c_str());
  AVSubtitleRect* rects[1] = {&rect};
  AVSubtitle sub = {};
  sub.num_rects = 1;
  sub.rects = rects;
  sub.pts = start / 10;  // microseconds
  sub.end_display_time = uint32_t((end - start) / 10000);
  std::vector<uint8_t> buffer(1 << 16);
  for (const auto& o : m_outputs) {
    if (!o->captions) continue;
    const int size = avcodec_encode_subtitle(o->captions, buffer.data(), int(buffer.size()), &sub);
    AVPacket* p = size > 0 ? av_packet_alloc() : nullptr;
    if (p && av_new_packet(p, size) >= 0) {
      memcpy(p->data, buffer.data(), size_t(size));
      p->pts = p->dts = sub.pts;
      p->duration = (end - start) / 10;
      p->stream_index = m_captionStream;
      p->flags |= AV_PKT_FLAG_KEY;
      Push(o.get(), p, false);
    }
    av_packet_free(&p);
  }
}

HRESULT CLiveOutputs::End() {
  if (!m_begun || m_ended) return S_OK;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_pendingStart >= 0) EmitCaption(std::max(m_videoEnd, m_pendingStart));
    m_ended = true;
  }
  const int64_t limit = (Clock::now() + kFinishWait).time_since_epoch().count();
  for (const auto& o : m_outputs) {
    std::lock_guard<std::mutex> hold(o->lock);
    o->ending = true;
    if (o->Network()) o->giveUpAt = limit;
    o->changed.notify_all();
  }
  for (const auto& o : m_outputs)
    if (o->thread.joinable()) o->thread.join();
  return S_OK;
}

std::string CLiveOutputs::Error() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_error;
}

std::vector<PendingFile> CLiveOutputs::TakeFinishedFiles() {
  std::vector<PendingFile> files;
  for (const auto& o : m_outputs) {
    if (o->kind != kFile || !o->finished || o->temporary.empty()) continue;
    if (o->fd >= 0) close(o->fd);
    o->fd = -1;
    files.push_back({o->temporary, o->resolved});
    o->temporary.clear();
  }
  return files;
}

std::string CLiveOutputs::FileFailure() {
  for (const auto& o : m_outputs) {
    std::lock_guard<std::mutex> hold(o->lock);
    if (o->failed) return o->error;
  }
  return "";
}

std::vector<LiveOutputStats> CLiveOutputs::Stats() {
  std::vector<LiveOutputStats> all;
  for (const auto& o : m_outputs) {
    LiveOutputStats s;
    {
      std::lock_guard<std::mutex> hold(o->lock);
      s.name = o->shown;
      s.network = o->Network();
      s.connected = o->up;
      s.packets = o->packets;
      s.bytes = o->bytes;
      s.dropped = o->dropped;
      s.reconnects = o->reconnects;
      s.error = o->error;
      s.latencySamples = o->latencySamples;
      // The latency below which half (99%) of the frames lie.
      long long below = 0;
      for (size_t ms = 0; ms < kLatencyBuckets && s.latencySamples > 0; ms++) {
        const long long before = below;
        below += o->latencies[ms];
        if (before * 2 < s.latencySamples && below * 2 >= s.latencySamples) s.latencyMedianMs = double(ms);
        if (before * 100 < s.latencySamples * 99 && below * 100 >= s.latencySamples * 99) s.latencyP99Ms = double(ms);
      }
      const double seconds = m_begun ? std::chrono::duration<double>(Clock::now() - o->begun).count() : 0;
      s.bitRate = seconds > 0 ? double(o->bytes) * 8 / seconds : 0;
    }
    all.push_back(s);
  }
  return all;
}
