// The video file source: decoded files, raw BGR24 frames or a pattern, as
// bottom-up RGB24 samples with packed or padded rows, delivered as fast as
// they come, in a pacer's order or by the graph's clock.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <new>

#include "capture.h"
#include "mediainternal.h"
#include "yuvrgb.h"
#include "filters.h"
#include "videomedia.h"

using orv::media::AvError;
using orv::media::HrFromAv;
using orv::media::HrFromErrno;

namespace {

const AVRational kHundredNs = {1, 10000000};

bool ParseRate(const char* text, FrameRate* fps) {
  char* end = nullptr;
  errno = 0;
  const double value = strtod(text, &end);
  if (end == text || errno) return false;
  if (*end == '/') {
    const char* d = end + 1;
    const long den = strtol(d, &end, 10);
    if (end == d || *end || den <= 0 || value != double(long(value)) || value <= 0 || value > 1000.0 * den ||
        value > 0x7FFFFFFF || den > 0x7FFFFFFF)
      return false;
    fps->num = int(value);
    fps->den = int(den);
    return true;
  }
  if (*end || !(value > 0) || value > 1000) return false;
  const AVRational q = av_d2q(value, 1000000);
  if (q.num <= 0 || q.den <= 0) return false;
  fps->num = q.num;
  fps->den = q.den;
  return true;
}

}  // namespace

bool ParseFrameSize(const char* text, LONG* width, LONG* height, FrameRate* fps) {
  if (!text) return false;
  std::string size = text;
  std::string rate;
  const size_t at = size.find('@');
  if (at != std::string::npos) {
    if (!fps) return false;
    rate = size.substr(at + 1);
    size.resize(at);
  }
  const size_t x = size.find('x');
  if (x == std::string::npos || x == 0 || x + 1 >= size.size()) return false;
  for (size_t i = 0; i < size.size(); i++)
    if (i != x && (size[i] < '0' || size[i] > '9')) return false;
  const long w = strtol(size.c_str(), nullptr, 10);
  const long h = strtol(size.c_str() + x + 1, nullptr, 10);
  if (w < 1 || h < 1 || w > orv::media::kMaxSide || h > orv::media::kMaxSide) return false;
  FrameRate parsed;
  if (at != std::string::npos && !ParseRate(rate.c_str(), &parsed)) return false;
  *width = LONG(w);
  *height = LONG(h);
  if (fps && at != std::string::npos) *fps = parsed;
  return true;
}

bool ParseScaleSize(const char* text, LONG* width, LONG* height) {
  if (!text) return false;
  const std::string size = text;
  if (size.find('x') != std::string::npos) return ParseFrameSize(text, width, height, nullptr);
  const size_t colon = size.find(':');
  if (colon == std::string::npos) return false;
  long sides[2] = {0, 0};
  const std::string parts[2] = {size.substr(0, colon), size.substr(colon + 1)};
  for (int i = 0; i < 2; i++) {
    const std::string& p = parts[i];
    if (p == "-1") {
      sides[i] = -1;
      continue;
    }
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) return false;
    sides[i] = strtol(p.c_str(), nullptr, 10);
    if (sides[i] < 1 || sides[i] > orv::media::kMaxSide) return false;
  }
  if (sides[0] < 0 && sides[1] < 0) return false;
  *width = LONG(sides[0]);
  *height = LONG(sides[1]);
  return true;
}

void ScaledSize(LONG w, LONG h, LONG width, LONG height, bool fit, LONG* outWidth, LONG* outHeight) {
  if (w <= 0 || h <= 0) {
    *outWidth = width;
    *outHeight = height;
    return;
  }
  if (fit && width > 0 && height > 0) {
    // The side that limits is the one with the smaller ratio; the other keeps the aspect.
    if (int64_t(width) * h <= int64_t(height) * w)
      height = -1;
    else
      width = -1;
  }
  *outWidth = width > 0 ? width : LONG(std::max<int64_t>(1, (int64_t(height) * w * 2 + h) / (2 * h)));
  *outHeight = height > 0 ? height : LONG(std::max<int64_t>(1, (int64_t(width) * h * 2 + w) / (2 * w)));
}

REFERENCE_TIME FrameStart(LONGLONG n, const FrameRate& fps) {
  return av_rescale(n, int64_t(10000000) * fps.den, fps.num);
}

// ---- The inputs ----

struct CVideoFileSource::Input {
  virtual ~Input() = default;
  // Fills one bottom-up frame, rows `stride` bytes apart; S_FALSE at the end
  // of the input. `error` says why a call failed; `warning` is set, to all
  // the input has to say, when something new went wrong that the stream
  // goes on after (a damaged packet skipped, a partial frame left out).
  virtual HRESULT Next(BYTE* frame, size_t stride, REFERENCE_TIME* start, std::string* error,
                       std::string* warning) = 0;
  // The start time of the frame the next Next gives, when it is known
  // already; `start` comes set to the frame's time at the rate, which inputs
  // timed by their rate keep.
  virtual bool NextStart(REFERENCE_TIME* start) = 0;
  // Gives pictures of width x height from then on (see CVideoFileSource::SetScale).
  virtual HRESULT Scale(LONG, LONG, std::string* error) {
    *error = "this input cannot be scaled";
    return E_NOTIMPL;
  }
  // Packets the demuxer has read so far (a file input; else 0).
  virtual LONGLONG PacketsRead() const { return 0; }
  // Cuts the input (see CVideoFileSource::SetRange): a file input only.
  virtual HRESULT Cut(REFERENCE_TIME, REFERENCE_TIME, std::string* error) {
    *error = "only a video file can be cut (--start, --duration)";
    return E_INVALIDARG;
  }
  // The input's other streams go into the relay, described now.
  virtual void Keep(CStreamRelay*) {}
  // The video's stream has ended with a sample that stops at `videoEnd`:
  // the relay gets what belongs with it and is ended. With `readOn`, a
  // video that ended before the input did reads on for the other streams'
  // packets up to its end.
  virtual void EndRelay(REFERENCE_TIME, bool) {}
  // The stream starts and stops (on the streaming thread): an input that
  // reads ahead runs its thread in between, for frames of that stride.
  virtual void Start(size_t /*stride*/, LONG /*height*/) {}
  virtual void Stop() {}
  // From any thread: a read that waits ends at once (on), or may wait again (off).
  virtual void Interrupt(bool) {}
};

namespace {

// Raw BGR24 frames, top-down: each row read straight into its bottom-up place.
struct RawInput : CVideoFileSource::Input {
  bool NextStart(REFERENCE_TIME*) override { return true; }
  int fd = -1;
  bool own = false;
  LONG width = 0, height = 0;
  // Scaled: each frame is read into `unscaled` and scaled from there.
  LONG scaledWidth = 0, scaledHeight = 0;
  std::vector<BYTE> unscaled;
  SwsContext* scaler = nullptr;
  AVFrame* rgb = nullptr;
  ~RawInput() override {
    sws_freeContext(scaler);
    av_frame_free(&rgb);
    if (own && fd >= 0) close(fd);
  }
  HRESULT Scale(LONG w, LONG h, std::string* error) override {
    sws_freeContext(scaler);
    av_frame_free(&rgb);
    scaler = orv::media::MakeScaler(width, height, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_BGR24,
                                    orv::media::kSwsScaled, 1);
    rgb = av_frame_alloc();
    if (rgb) {
      rgb->format = AV_PIX_FMT_BGR24;
      rgb->width = w;
      rgb->height = h;
    }
    if (!scaler || !rgb || av_frame_get_buffer(rgb, 0) < 0) {
      *error = "cannot scale the raw frames to " + std::to_string(w) + "x" + std::to_string(h);
      return E_OUTOFMEMORY;
    }
    scaledWidth = w;
    scaledHeight = h;
    unscaled.resize(size_t(width) * 3 * size_t(height));
    return S_OK;
  }
  HRESULT Next(BYTE* frame, size_t stride, REFERENCE_TIME*, std::string* error, std::string* warning) override {
    if (!scaler) return Read(frame, stride, error, warning);
    const size_t row = size_t(width) * 3;
    const HRESULT hr = Read(unscaled.data(), row, error, warning);
    if (hr != S_OK) return hr;
    // Bottom-up in, bottom-up out: the scaler does not care which row is the top.
    const uint8_t* from[4] = {unscaled.data(), nullptr, nullptr, nullptr};
    const int fromStride[4] = {int(row), 0, 0, 0};
    sws_scale(scaler, from, fromStride, 0, height, rgb->data, rgb->linesize);
    const size_t out = size_t(scaledWidth) * 3;
    for (LONG y = 0; y < scaledHeight; y++) {
      memcpy(frame + size_t(y) * stride, rgb->data[0] + size_t(y) * size_t(rgb->linesize[0]), out);
      memset(frame + size_t(y) * stride + out, 0, stride - out);
    }
    return S_OK;
  }
  // One frame, each row read straight into its bottom-up place, with one
  // vectored read for up to IOV_MAX rows.
  HRESULT Read(BYTE* frame, size_t stride, std::string* error, std::string* warning) {
    const size_t row = size_t(width) * 3, total = row * size_t(height);
    if (stride > row)
      for (LONG y = 0; y < height; y++) memset(frame + size_t(y) * stride + row, 0, stride - row);
    size_t done = 0;
    while (done < total) {
      iovec parts[IOV_MAX];
      int count = 0;
      for (size_t at = done; at < total && count < IOV_MAX; count++) {
        const size_t y = at / row, within = at % row;
        parts[count].iov_base = frame + (size_t(height) - 1 - y) * stride + within;
        parts[count].iov_len = row - within;
        at += row - within;
      }
      const ssize_t got = orv::media::AwaitReadable(fd) ? readv(fd, parts, count) : -1;
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) {
        *error = std::string("cannot read the raw input: ") + strerror(errno);
        return errno == ECANCELED ? E_ABORT : HrFromErrno(errno);
      }
      if (got == 0) break;
      done += size_t(got);
    }
    if (done == total) return S_OK;
    if (done > 0) *warning = "the raw input ends inside a frame; its partial frame is left out";
    return S_FALSE;
  }
};

// A picture drawn for each frame, at any size.
struct DrawnInput : CVideoFileSource::Input {
  bool NextStart(REFERENCE_TIME*) override { return true; }
  HRESULT Scale(LONG w, LONG h, std::string*) override {
    width = w;
    height = h;
    return S_OK;
  }
  LONG width = 0, height = 0;
  LONGLONG n = 0;  // the frame drawn next
};

struct PatternInput : DrawnInput {
  std::vector<BYTE> templ;     // one row of the frame; the first channel varies by row
  std::vector<LONG> varying;   // the columns whose first channel is the row's
  HRESULT Next(BYTE* frame, size_t stride, REFERENCE_TIME*, std::string*, std::string*) override {
    // Only the first channel depends on the row: build one row, then copy it.
    const size_t row = size_t(width) * 3;
    templ.resize(row);
    varying.clear();
    for (LONG x = 0; x < width; x++) {
      for (int c = 0; c < 3; c++) templ[3 * size_t(x) + c] = CRgbSource::PatternByte(x, 0, c, n);
      if (CRgbSource::PatternByte(x, 0, 0, n) != CRgbSource::PatternByte(x, 1, 0, n)) varying.push_back(x);
    }
    // and rows repeat every 256 (the channel is the row number's low byte).
    const LONG distinct = std::min<LONG>(height, 256);
    for (LONG y = 0; y < distinct; y++) {
      BYTE* line = frame + size_t(y) * stride;
      memcpy(line, templ.data(), row);
      const BYTE first = CRgbSource::PatternByte(varying.empty() ? 0 : varying[0], y, 0, n);
      for (LONG x : varying) line[3 * size_t(x)] = first;
      memset(line + row, 0, stride - row);
    }
    for (LONG y = distinct; y < height; y += distinct)
      memcpy(frame + size_t(y) * stride, frame, size_t(std::min(distinct, height - y)) * stride);
    n++;
    return S_OK;
  }
};

// A presenter on a pure green backdrop, as a camera in front of a green
// screen: a head and shoulders that sway from side to side.
struct PresenterInput : DrawnInput {
  std::vector<BYTE> backdrop;  // one row of pure green
  HRESULT Next(BYTE* frame, size_t stride, REFERENCE_TIME*, std::string*, std::string*) override {
    static const BYTE kBackdrop[3] = {0, 255, 0}, kSkin[3] = {150, 180, 230}, kShirt[3] = {170, 70, 40};
    const double w = double(width), h = double(height);
    const double sway = 0.08 * w * std::sin(double(n) * 6.283185307179586 / 90);  // a three-second swing at 30 fps
    const double cx = w / 2 + sway, headY = h * 0.62, headR = std::min(w, h) * 0.17;
    const double shoulderY = h * 0.38, bodyW = w * 0.30;
    if (backdrop.size() != size_t(width) * 3) {
      backdrop.resize(size_t(width) * 3);
      for (LONG x = 0; x < width; x++) memcpy(&backdrop[3 * size_t(x)], kBackdrop, 3);
    }
    for (LONG y = 0; y < height; y++) {  // y counts rows from the bottom
      BYTE* line = frame + size_t(y) * stride;
      // Each row is the backdrop with at most one span of the figure: the
      // head, or the shoulders, which widen towards the bottom.
      const double yc = y + 0.5, dy = yc - headY;
      double half = -1;
      const BYTE* c = kSkin;
      if (std::abs(dy) <= headR) {
        half = std::sqrt(headR * headR - dy * dy);
      } else if (yc <= shoulderY) {
        half = bodyW * (0.6 + 0.4 * (shoulderY - yc) / shoulderY);
        c = kShirt;
      }
      // Columns whose centres lie within the span.
      const LONG x0 = half < 0 ? width : LONG(std::max(0.0, std::ceil(cx - half - 0.5)));
      const LONG x1 = half < 0 ? width : LONG(std::min(double(width), std::floor(cx + half - 0.5) + 1));
      memcpy(line, backdrop.data(), backdrop.size());
      for (LONG x = x0; x < x1; x++) memcpy(line + 3 * size_t(x), c, 3);
      memset(line + size_t(width) * 3, 0, stride - size_t(width) * 3);
    }
    n++;
    return S_OK;
  }
};

// Reads of the file's own descriptor, which a stop interrupts.
int ReadInput(void* opaque, uint8_t* buffer, int size) {
  const ssize_t got = orv::media::ReadSome(*static_cast<int*>(opaque), buffer, size_t(size));
  if (got > 0) return int(got);
  return got == 0 ? AVERROR_EOF : AVERROR(errno);
}

// The first video stream of a file, decoded and converted (8-bit 4:2:0 by
// the converters of yuvrgb.h, anything else by libswscale).
// Each frame is decoded one ahead, so that its time is known while the one
// before waits for its turn.
struct FileInput : CVideoFileSource::Input {
  int fd = -1;
  bool ownFd = false;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* decoded = nullptr;
  AVFrame* ahead = nullptr;
  bool haveAhead = false;
  HRESULT aheadResult = S_OK;  // when no frame is ahead: S_OK (not tried), the end or a failure
  std::string aheadError;
  bool aheadTimed = false;  // the frame ahead has a time of its own: aheadStart
  REFERENCE_TIME aheadStart = 0;
  AVFrame* rgb = nullptr;
  SwsContext* scaler = nullptr;
  int scaledWidth = 0, scaledHeight = 0;  // what the scaler converts from
  AVPixelFormat scaledFormat = AV_PIX_FMT_NONE;
  int threads = 0;                   // the conversion's, as the decoder's
  SwsContext* described = nullptr;  // the scaler the colour below was set on
  AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED, describedMatrix = AVCOL_SPC_UNSPECIFIED;  // of the stream
  bool fullRange = false, describedFull = false;
  // The common formats' own conversion, its bands and the coefficients of the matrix last seen.
  std::unique_ptr<orv::media::BandPool> bands;
  orv::media::YuvCoefficients coefficients;
  bool haveCoefficients = false, coefficientsFull = false;
  AVColorSpace coefficientsMatrix = AVCOL_SPC_UNSPECIFIED;
  int stream = -1;
  // Where every stream's times count from (100 ns units, in the input's own
  // times): the input's start, or the cut's; and where the cut ends (from
  // the origin).
  REFERENCE_TIME origin = 0;
  bool cut = false;
  REFERENCE_TIME cutEnd = CStreamRelay::kNoLimit;
  CStreamRelay* relay = nullptr;
  std::vector<int> relayed;  // by the input's stream index: the relay's number, or -1
  // By the input's stream index: streams the demuxer itself leaves out (MP4's chapter track).
  std::vector<bool> hidden;
  LONG width = 0, height = 0;  // of the frames given: the video's own, or scaled
  bool draining = false;
  int failuresInRow = 0;  // decoder errors since the last packet read or frame decoded
  // A capture device: each frame is read when it is asked for (none decoded
  // ahead) and timed by its capture on CLOCK_MONOTONIC.
  bool live = false;
  CCaptureClock captureClock;
  std::atomic<bool> interrupted{false};
  static int Interrupted(void* self) { return static_cast<FileInput*>(self)->interrupted.load() ? 1 : 0; }
  void Interrupt(bool on) override { interrupted = on; }
  std::atomic<LONGLONG> packets{0};  // read by the demuxer

  // The times made continuous: a step from one frame to the next that
  // misses the frame period by more than the tolerance is a jump, bridged by
  // shifting the times from there on.
  REFERENCE_TIME period = 0;
  AVRational rate = {0, 1};  // frames a second
  bool timed = false;  // a frame has had its time: lastStart
  REFERENCE_TIME lastStart = 0, shift = 0;
  LONGLONG jumps = 0;
  REFERENCE_TIME firstJump = 0, firstJumpAfter = 0;
  LONGLONG damaged = 0;  // packets the decoder refused
  std::string firstDamage;
  bool noted = false;  // something new for the warning

  ~FileInput() override {
    sws_freeContext(scaler);
    av_frame_free(&rgb);
    av_frame_free(&ahead);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (ownFd && fd >= 0) close(fd);
  }

  HRESULT Next(BYTE* frame, size_t stride, REFERENCE_TIME* start, std::string* error,
               std::string* warning) override {
    const HRESULT hr = NextPicture(decoded, start, error, warning);
    return hr == S_OK ? Convert(decoded, frame, stride, error) : hr;
  }

  // Decodes the next picture into `into` (the half of Next that a reading
  // thread runs ahead); Convert makes it the frame.
  HRESULT NextPicture(AVFrame* into, REFERENCE_TIME* start, std::string* error, std::string* warning) {
    bool frameTimed = false;
    REFERENCE_TIME frameStart = 0;
    if (haveAhead) {
      av_frame_move_ref(into, ahead);
      haveAhead = false;
      frameTimed = aheadTimed;
      frameStart = aheadStart;
    } else if (aheadResult != S_OK) {
      *error = aheadError;
      return Noted(aheadResult, warning);
    } else {
      const HRESULT hr = DecodeInRange(into, &frameTimed, &frameStart, error);
      if (hr != S_OK) return Noted(hr, warning);
    }
    if (frameTimed) *start = frameStart;
    if (live) {
      if (!frameTimed) *start = MonotonicNow();
      return Noted(S_OK, warning);
    }
    aheadError.clear();
    aheadResult = DecodeInRange(ahead, &aheadTimed, &aheadStart, &aheadError);
    haveAhead = aheadResult == S_OK;
    return Noted(S_OK, warning);
  }

  // The next frame of the cut and its time: frames before the cut's start
  // are dropped, one at or after its end ends the stream (S_FALSE).
  HRESULT DecodeInRange(AVFrame* into, bool* timed, REFERENCE_TIME* start, std::string* error) {
    for (;;) {
      const HRESULT hr = Decode(into, error);
      if (hr != S_OK) return hr;
      *timed = Time(into, start);
      if (*timed && cut && *start < 0) {
        av_frame_unref(into);
        continue;
      }
      if (*timed && *start >= cutEnd) {
        av_frame_unref(into);
        return S_FALSE;
      }
      return S_OK;
    }
  }

  HRESULT Scale(LONG w, LONG h, std::string*) override {
    width = w;
    height = h;
    return S_OK;
  }
  LONGLONG PacketsRead() const override { return packets.load(); }

  HRESULT Cut(REFERENCE_TIME start, REFERENCE_TIME duration, std::string* error) override {
    const int64_t length = format->duration;
    if (length != AV_NOPTS_VALUE && length > 0 && start >= av_rescale(length, 10, 1)) {
      char text[120];
      snprintf(text, sizeof text, "--start %.3f s is not before the input's end (%.3f s)",
               double(start) / 1e7, double(length) / AV_TIME_BASE);
      *error = text;
      return E_INVALIDARG;
    }
    cut = start > 0;
    origin += start;
    // The cut starts on the video's next frame (as its rate places them), so
    // that the first frame kept starts at 0 beside the other streams.
    const AVStream* video = format->streams[stream];
    if (cut && rate.num > 0 && rate.den > 0 && video->start_time != AV_NOPTS_VALUE) {
      const REFERENCE_TIME first = av_rescale_q(video->start_time, video->time_base, kHundredNs);
      const int64_t tenMillion = 10000000;
      if (origin > first) {
        const int64_t n = av_rescale_rnd(origin - first, rate.num, rate.den * tenMillion, AV_ROUND_UP);
        origin = first + av_rescale(n, rate.den * tenMillion, rate.num);
      }
    }
    cutEnd = duration > 0 ? duration : CStreamRelay::kNoLimit;
    // To the key frame at or before the start; an input that cannot seek is
    // read from its beginning, the frames before the start dropped all the same.
    if (cut)
      avformat_seek_file(format, -1, INT64_MIN, av_rescale(origin, 1, 10), av_rescale(origin, 1, 10), 0);
    return S_OK;
  }

  void Keep(CStreamRelay* into) override {
    relay = into;
    relayed.assign(format->nb_streams, -1);
    for (unsigned i = 0; i < format->nb_streams; i++) {
      AVStream* s = format->streams[i];
      if (int(i) == stream || (i < hidden.size() && hidden[i])) continue;
      relayed[i] = relay->DescribeStream(s, s->time_base);
      if (relayed[i] >= 0) s->discard = AVDISCARD_DEFAULT;
    }
    relay->DescribeContainer(format, origin, cutEnd);
    relay->DescribeVideo(format->streams[stream]);
  }

  // A packet of another stream into the relay, its times from the origin;
  // one before the cut's start or at or after its end is dropped.
  void Relay(AVPacket* p) {
    const int index = p->stream_index;
    if (!relay || index < 0 || size_t(index) >= relayed.size() || relayed[size_t(index)] < 0) return;
    const AVRational base = format->streams[index]->time_base;
    const int64_t t = p->pts != AV_NOPTS_VALUE ? p->pts : p->dts;
    if (t != AV_NOPTS_VALUE) {
      const REFERENCE_TIME at = av_rescale_q(t, base, kHundredNs) - origin;
      if ((cut && at < 0) || at >= cutEnd) return;
      // A cue shown past the end is shown up to it.
      const REFERENCE_TIME shown = av_rescale_q(p->duration, base, kHundredNs);
      if (format->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && at + shown > cutEnd)
        p->duration = av_rescale_q(cutEnd - at, kHundredNs, base);
    }
    const int64_t shift = av_rescale_q(origin, kHundredNs, base);
    if (p->pts != AV_NOPTS_VALUE) p->pts -= shift;
    if (p->dts != AV_NOPTS_VALUE) p->dts -= shift;
    p->stream_index = relayed[size_t(index)];
    relay->Push(p);
  }

  void EndRelay(REFERENCE_TIME videoEnd, bool readOn) override {
    if (!relay) return;
    // A video that ran to the input's end leaves the other streams theirs.
    const REFERENCE_TIME until = draining ? cutEnd : std::min(cutEnd, videoEnd);
    // Read on until every stream is well past the end (the demuxers
    // interleave within a second or so) or the input ends.
    while (readOn && !draining) {
      const int r = av_read_frame(format, packet);
      if (r < 0) break;
      const int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
      const bool past =
          t != AV_NOPTS_VALUE &&
          av_rescale_q(t, format->streams[packet->stream_index]->time_base, kHundredNs) - origin >=
              until + 10000000;
      if (packet->stream_index != stream) Relay(packet);
      av_packet_unref(packet);
      if (past) break;
    }
    relay->End(until);
  }

  bool NextStart(REFERENCE_TIME* start) override {
    if (!haveAhead) return false;
    if (aheadTimed) *start = aheadStart;
    return true;
  }

  // The warning, when something new is to be said.
  HRESULT Noted(HRESULT hr, std::string* warning) {
    if (!noted) return hr;
    noted = false;
    std::string text;
    if (damaged == 1) text = "a damaged packet of the video is skipped (" + firstDamage + ")";
    if (damaged > 1)
      text = std::to_string(damaged) + " damaged packets of the video are skipped (the first: " + firstDamage + ")";
    if (jumps > 0) {
      char jump[160];
      snprintf(jump, sizeof jump, "the video's times jump %s by %.2f s after %.2f s%s", firstJump < 0 ? "back" : "ahead",
               std::abs(double(firstJump)) / 1e7, double(firstJumpAfter) / 1e7,
               jumps > 1 ? (", and " + std::to_string(jumps - 1) + " more times").c_str() : "");
      text += (text.empty() ? "" : "; ") + std::string(jump) + "; bridged, the times made continuous";
    }
    *warning = text;
    return hr;
  }

  // The frame's start time from the stream's start, bridged; false when the
  // frame has no time.
  bool Time(const AVFrame* f, REFERENCE_TIME* start) {
    const int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) return false;
    if (live) {
      *start = captureClock.Capture(av_rescale_q(ts, format->streams[stream]->time_base, kHundredNs));
      return true;
    }
    REFERENCE_TIME t = av_rescale_q(ts, format->streams[stream]->time_base, kHundredNs) - origin + shift;
    if (timed) {
      const REFERENCE_TIME expected = lastStart + period;
      const REFERENCE_TIME tolerance = std::max<REFERENCE_TIME>(10000000, 4 * period);
      const REFERENCE_TIME miss = t - expected;
      if (miss > tolerance || miss < -tolerance) {
        if (jumps++ == 0) {
          firstJump = t - lastStart;
          firstJumpAfter = lastStart;
        }
        shift -= miss;
        t = expected;
        noted = true;
      }
    }
    timed = true;
    lastStart = t;
    *start = t;
    return true;
  }

  // A decoder error of one packet: that packet is skipped, as players do.
  // Any other failure (memory, or a decoder that keeps failing without being
  // fed) ends the stream.
  bool Skip(int r, std::string* error) {
    if (r == AVERROR(ENOMEM) || ++failuresInRow > 64) {
      *error = "cannot decode the video: " + AvError(r);
      return false;
    }
    if (damaged++ == 0) firstDamage = AvError(r);
    noted = true;
    return true;
  }

  // The next frame of the stream into `into`: S_OK, S_FALSE at the end, or a failure.
  HRESULT Decode(AVFrame* into, std::string* error) {
    for (;;) {
      int r = avcodec_receive_frame(codec, into);
      if (r == 0) {
        failuresInRow = 0;
        return S_OK;
      }
      if (r == AVERROR_EOF) return S_FALSE;
      if (r != AVERROR(EAGAIN)) {
        if (!Skip(r, error)) return HrFromAv(r);
        continue;
      }
      if (draining) return S_FALSE;
      r = av_read_frame(format, packet);
      if (r >= 0) packets++;
      if (r == AVERROR_EOF) {
        draining = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (r < 0) {
        *error = "cannot read the input: " + AvError(r);
        return r == AVERROR(ECANCELED) ? E_ABORT : HrFromAv(r);
      }
      failuresInRow = 0;
      if (packet->stream_index == stream) {
        r = avcodec_send_packet(codec, packet);
        if (r < 0 && r != AVERROR(EAGAIN) && !Skip(r, error)) {
          av_packet_unref(packet);
          return HrFromAv(r);
        }
      } else {
        Relay(packet);
      }
      av_packet_unref(packet);
    }
  }

  // The picture into the bottom-up frame, rows `stride` bytes apart; the
  // picture is unreferenced. Touches nothing that NextPicture does.
  HRESULT Convert(AVFrame* picture, BYTE* frame, size_t stride, std::string* error) {
    const AVPixelFormat from = AVPixelFormat(picture->format);
    // The frame's own matrix and range where it gives them, else the stream's.
    const AVColorSpace m =
        picture->colorspace == AVCOL_SPC_UNSPECIFIED ? matrix : orv::media::MatrixOf(picture->colorspace, width, height);
    const bool full =
        picture->color_range == AVCOL_RANGE_UNSPECIFIED ? fullRange : picture->color_range == AVCOL_RANGE_JPEG;
    if (orv::media::ConvertsToBgr(from) && picture->width == width && picture->height == height) {
      if (!bands) bands.reset(new orv::media::BandPool(threads));
      if (!haveCoefficients || m != coefficientsMatrix || full != coefficientsFull) {
        coefficients = orv::media::CoefficientsOf(m, full);
        coefficientsMatrix = m;
        coefficientsFull = full;
        haveCoefficients = true;
      }
      // Straight into place, the first row in memory the picture's bottom row.
      orv::media::YuvToBgr(picture, coefficients, frame + size_t(height - 1) * stride, -ptrdiff_t(stride),
                           bands.get());
      const size_t row = size_t(width) * 3;
      if (stride > row)
        for (LONG y = 0; y < height; y++) memset(frame + size_t(y) * stride + row, 0, stride - row);
      av_frame_unref(picture);
      return S_OK;
    }
    if (scaler && (picture->width != scaledWidth || picture->height != scaledHeight || from != scaledFormat)) {
      sws_freeContext(scaler);
      scaler = described = nullptr;
    }
    if (!scaler) {
      const bool resized = picture->width != width || picture->height != height;
      scaler = orv::media::MakeScaler(picture->width, picture->height, from, width, height, AV_PIX_FMT_BGR24,
                                    resized ? orv::media::kSwsScaled : orv::media::kSwsToRgb, threads);
      scaledWidth = picture->width;
      scaledHeight = picture->height;
      scaledFormat = from;
    }
    if (!scaler) {
      av_frame_unref(picture);
      *error = "cannot convert the video's pictures to RGB24";
      return VFW_E_UNSUPPORTED_VIDEO;
    }
    if (orv::media::IsYuv(from)) {
      if (described != scaler || m != describedMatrix || full != describedFull) {
        sws_setColorspaceDetails(scaler, orv::media::SwsCoefficients(m), full, sws_getCoefficients(SWS_CS_DEFAULT),
                                 1, 0, 1 << 16, 1 << 16);
        described = scaler;
        describedMatrix = m;
        describedFull = full;
      }
    }
    // Converted into rows aligned as the libraries like them (their results
    // depend on it), then copied from the last row up: the first row in
    // memory is the picture's bottom row.
    if (!rgb->data[0]) {
      rgb->format = AV_PIX_FMT_BGR24;
      rgb->width = width;
      rgb->height = height;
      const int r = av_frame_get_buffer(rgb, 0);
      if (r < 0) {
        av_frame_unref(picture);
        *error = "cannot make a frame buffer: " + AvError(r);
        return HrFromAv(r);
      }
    }
    const int r = sws_scale_frame(scaler, rgb, picture);
    if (r < 0) {
      av_frame_unref(picture);
      *error = "cannot convert the video's pictures to RGB24: " + AvError(r);
      return HrFromAv(r);
    }
    const size_t row = size_t(width) * 3;
    for (LONG y = 0; y < height; y++) {
      BYTE* to = frame + size_t(height - 1 - y) * stride;
      memcpy(to, rgb->data[0] + size_t(y) * size_t(rgb->linesize[0]), row);
      memset(to + row, 0, stride - row);
    }
    av_frame_unref(picture);
    return S_OK;
  }
};

// A file input read and decoded ahead of the stream, on a thread of its own
// while the stream runs, into a small queue of pictures, each converted
// straight into the sample that takes it (in bands, so that the stream waits
// less than for a copy); its end and its failures come through the queue in
// their order and stay at its head. Pictures read ahead and not taken wait
// in the queue for the next run.
struct ReadAheadInput : CVideoFileSource::Input {
  static constexpr size_t kDepth = 4;
  static constexpr REFERENCE_TIME kUntimed = INT64_MIN;
  struct Picture {
    AVFrame* frame = nullptr;
    REFERENCE_TIME start = kUntimed;  // kUntimed: the input left it, timed by the rate
    HRESULT hr = S_OK;
    std::string error, warning;
  };

  explicit ReadAheadInput(std::unique_ptr<FileInput> in) : inner(std::move(in)) {}
  ~ReadAheadInput() override {
    Stop();
    for (Picture& p : queue) av_frame_free(&p.frame);
    for (AVFrame*& f : spare) av_frame_free(&f);
  }

  void Start(size_t, LONG) override {
    if (worker.joinable()) return;
    {
      std::lock_guard<std::mutex> hold(lock);
      stop = false;
    }
    worker = std::thread([this] { Run(); });
  }

  void Stop() override {
    {
      std::lock_guard<std::mutex> hold(lock);
      stop = true;
    }
    changed.notify_all();
    if (worker.joinable()) worker.join();
  }

  HRESULT Next(BYTE* frame, size_t stride, REFERENCE_TIME* start, std::string* error,
               std::string* warning) override {
    std::unique_lock<std::mutex> hold(lock);
    if (!Await(hold)) return E_UNEXPECTED;
    Picture& head = queue.front();
    warning->swap(head.warning);  // said once
    if (head.hr != S_OK) {
      *error = head.error;
      return head.hr;  // the end stays at the head
    }
    if (head.start != kUntimed) *start = head.start;
    AVFrame* picture = head.frame;
    queue.pop_front();
    hold.unlock();
    changed.notify_all();
    // The conversion's state is this thread's; the reading thread decodes on.
    const HRESULT hr = inner->Convert(picture, frame, stride, error);
    hold.lock();
    spare.push_back(picture);
    return hr;
  }

  bool NextStart(REFERENCE_TIME* start) override {
    std::unique_lock<std::mutex> hold(lock);
    if (!Await(hold) || queue.front().hr != S_OK) return false;
    if (queue.front().start != kUntimed) *start = queue.front().start;
    return true;
  }

  // Set before the stream starts, while the thread does not run.
  HRESULT Scale(LONG w, LONG h, std::string* error) override { return inner->Scale(w, h, error); }
  LONGLONG PacketsRead() const override { return inner->PacketsRead(); }
  HRESULT Cut(REFERENCE_TIME from, REFERENCE_TIME length, std::string* error) override {
    return inner->Cut(from, length, error);
  }
  void Keep(CStreamRelay* relay) override { inner->Keep(relay); }
  // The rest of the relay is read on the caller's thread, once the reading
  // thread has stopped: the demuxer is one thread's at a time.
  void EndRelay(REFERENCE_TIME videoEnd, bool readOn) override {
    Stop();
    inner->EndRelay(videoEnd, readOn);
  }

 private:
  // Waits for the head of the queue; false when there is none to wait for
  // (the thread does not run).
  bool Await(std::unique_lock<std::mutex>& hold) {
    if (queue.empty() && !worker.joinable()) return false;
    changed.wait(hold, [this] { return !queue.empty(); });
    return true;
  }

  void Run() {
    for (;;) {
      Picture p;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return stop || queue.size() < kDepth; });
        if (stop || ended) return;
        if (!spare.empty()) {
          p.frame = spare.back();
          spare.pop_back();
        }
      }
      if (!p.frame) p.frame = av_frame_alloc();
      if (p.frame) {
        p.hr = inner->NextPicture(p.frame, &p.start, &p.error, &p.warning);
      } else {
        p.hr = E_OUTOFMEMORY;
        p.error = "out of memory reading ahead";
      }
      const bool last = p.hr != S_OK;
      {
        std::lock_guard<std::mutex> hold(lock);
        queue.push_back(std::move(p));
        ended = last;
      }
      changed.notify_all();
      if (last) return;
    }
  }

  std::unique_ptr<FileInput> inner;  // its decoding the reading thread's, its conversion the stream's
  std::thread worker;
  std::mutex lock;  // what follows
  std::condition_variable changed;
  std::deque<Picture> queue;
  std::vector<AVFrame*> spare;  // pictures taken, unreferenced
  bool stop = false;
  bool ended = false;  // the end or a failure is queued: nothing more is read
};

}  // namespace

// ---- CVideoFileSource ----

CVideoFileSource::CVideoFileSource(HRESULT* phr)
    : CSource(NAME("Video file source"), nullptr, CLSID_OrvVideoFileSource) {
  orv::media::QuietLibraries();
  m_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_stateChanged = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if ((!m_ended || !m_stateChanged) && phr) *phr = E_OUTOFMEMORY;
  m_pin = new (std::nothrow) CVideoFileSourcePin(phr, this);
  if (!m_pin && phr) *phr = E_OUTOFMEMORY;
}

CVideoFileSource::~CVideoFileSource() {
  // The pin first: its worker has ended with the last stop.
  delete m_pin;
  m_pin = nullptr;
  if (m_ended) CloseHandle(m_ended);
  if (m_stateChanged) CloseHandle(m_stateChanged);
}

REFERENCE_TIME CVideoFileSource::FrameDuration() const { return FrameStart(1, m_fps); }

LONG CVideoFileSource::Stride() const { return m_padded ? LONG(PaddedRowBytes24(m_width)) : m_width * 3; }

STDMETHODIMP CVideoFileSource::Pause() {
  CAutoLock lock(pStateLock());
  if (IsStopped()) {
    ResetEvent(m_ended);
    m_streamResult = S_OK;
    m_endTime = kNoEndTime;
    m_liveLast = kNoTime;
    if (m_input) m_input->Interrupt(false);
  }
  const HRESULT hr = CSource::Pause();
  SetEvent(m_stateChanged);
  return hr;
}

STDMETHODIMP CVideoFileSource::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(pStateLock());
  const HRESULT hr = CSource::Run(tStart);
  SetEvent(m_stateChanged);
  return hr;
}

STDMETHODIMP CVideoFileSource::Stop() {
  // A device's read that waits for a frame ends, so that the worker sees the stop.
  if (m_live && m_input) m_input->Interrupt(true);
  const HRESULT hr = CSource::Stop();
  // The streaming thread has gone: nothing more comes for the writer.
  if (m_relay) m_relay->End();
  return hr;
}

HRESULT CVideoFileSource::SetRange(REFERENCE_TIME start, REFERENCE_TIME duration) {
  CAutoLock lock(pStateLock());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!m_input) return Fail(E_UNEXPECTED, "no input open");
  if (start < 0 || duration < 0) return Fail(E_INVALIDARG, "a cut starts and lasts 0 s or more");
  std::string error;
  const HRESULT hr = m_input->Cut(start, duration, &error);
  return FAILED(hr) ? Fail(hr, error) : hr;
}

HRESULT CVideoFileSource::SetScale(LONG width, LONG height, bool fit) {
  CAutoLock lock(pStateLock());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!m_input) return Fail(E_UNEXPECTED, "no input open");
  if (m_pin && m_pin->IsConnected()) return Fail(VFW_E_ALREADY_CONNECTED, "the source is connected already");
  LONG w = 0, h = 0;
  ScaledSize(m_width, m_height, width, height, fit, &w, &h);
  if (!orv::media::FrameFits(w, h))
    return Fail(E_INVALIDARG, "cannot scale to " + std::to_string(w) + "x" + std::to_string(h));
  if (w == m_width && h == m_height) return S_OK;
  std::string error;
  const HRESULT hr = m_input->Scale(w, h, &error);
  if (FAILED(hr)) return Fail(hr, error);
  m_width = w;
  m_height = h;
  return S_OK;
}

LONGLONG CVideoFileSource::PacketsRead() const { return m_input ? m_input->PacketsRead() : 0; }

HRESULT CVideoFileSource::SetRelay(CStreamRelay* relay) {
  CAutoLock lock(pStateLock());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!m_input || !relay) return S_OK;
  m_relay = relay;
  m_input->Keep(relay);
  return S_OK;
}

// The streaming thread: the stream of this run is over.
void CVideoFileSource::EndStream(HRESULT hr) {
  if (FAILED(hr)) m_streamResult = hr;
  if (m_relay) {
    m_input->EndRelay(m_lastStop, SUCCEEDED(hr));
    m_relay->End(m_lastStop);
  }
  if (m_pacer) m_pacer->End(m_lane, m_lastStop);
  SetEvent(m_ended);
}

HRESULT CVideoFileSource::Take(std::unique_ptr<Input> input, LONG width, LONG height, const FrameRate& fps,
                               const VideoColour& colour) {
  m_input = std::move(input);
  m_live = false;
  m_colour = colour;
  m_width = width;
  m_height = height;
  m_fps = fps;
  return S_OK;
}

HRESULT CVideoFileSource::OpenRaw(const std::string& path, LONG width, LONG height, const FrameRate& fps) {
  CAutoLock lock(pStateLock());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!orv::media::FrameFits(width, height) || fps.num <= 0 || fps.den <= 0)
    return Fail(E_INVALIDARG, "invalid raw frame size or rate");
  std::unique_ptr<RawInput> raw(new (std::nothrow) RawInput());
  if (!raw) return E_OUTOFMEMORY;
  raw->fd = path == "-" ? STDIN_FILENO : orv::media::OpenForReading(path);
  if (raw->fd < 0) return Fail(HrFromErrno(errno), "cannot open " + path + ": " + strerror(errno));
  raw->own = path != "-";
  raw->width = width;
  raw->height = height;
  return Take(std::move(raw), width, height, fps);
}

HRESULT CVideoFileSource::OpenPattern(LONG width, LONG height, const FrameRate& fps) {
  CAutoLock lock(pStateLock());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!orv::media::FrameFits(width, height) || fps.num <= 0 || fps.den <= 0)
    return Fail(E_INVALIDARG, "invalid pattern size or rate");
  std::unique_ptr<PatternInput> pattern(new (std::nothrow) PatternInput());
  if (!pattern) return E_OUTOFMEMORY;
  pattern->width = width;
  pattern->height = height;
  return Take(std::move(pattern), width, height, fps);
}

HRESULT CVideoFileSource::OpenPresenter(LONG width, LONG height, const FrameRate& fps) {
  CAutoLock lock(pStateLock());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!orv::media::FrameFits(width, height) || fps.num <= 0 || fps.den <= 0)
    return Fail(E_INVALIDARG, "invalid presenter size or rate");
  std::unique_ptr<PresenterInput> presenter(new (std::nothrow) PresenterInput());
  if (!presenter) return E_OUTOFMEMORY;
  presenter->width = width;
  presenter->height = height;
  return Take(std::move(presenter), width, height, fps);
}

HRESULT CVideoFileSource::OpenFile(const std::string& path) {
  CAutoLock lock(pStateLock());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  std::unique_ptr<FileInput> in(new (std::nothrow) FileInput());
  if (!in) return E_OUTOFMEMORY;
  // The demuxers read the file through a descriptor of our own (a plain path
  // names a file even with a colon in it), so that a stop ends a read that
  // waits for a pipe; what the file holds may not send them to the network.
  in->fd = path == "-" ? STDIN_FILENO : orv::media::OpenForReading(path);
  if (in->fd < 0) return Fail(HrFromErrno(errno), "cannot open " + path + ": " + strerror(errno));
  in->ownFd = path != "-";
  struct stat st;
  const bool seekable = fstat(in->fd, &st) == 0 && S_ISREG(st.st_mode);
  const int bufferSize = 1 << 16;
  unsigned char* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
  in->io = buffer ? avio_alloc_context(buffer, bufferSize, 0, &in->fd, ReadInput, nullptr,
                                       seekable ? orv::media::SeekDescriptor : nullptr)
                  : nullptr;
  if (!in->io) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  in->format = avformat_alloc_context();
  if (!in->format) return E_OUTOFMEMORY;
  in->format->pb = in->io;
  const std::string url = path == "-" ? "pipe:0" : "file:" + path;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file,pipe", 0);
  int r = avformat_open_input(&in->format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (r < 0)
    return Fail(r == AVERROR_INVALIDDATA    ? VFW_E_UNKNOWN_FILE_TYPE
                : r == AVERROR(ECANCELED) ? E_ABORT
                                          : HrFromAv(r),
                "cannot open " + path + ": " + AvError(r));
  VideoColour colour;
  const HRESULT hr = OpenVideoStream(in.get(), path, &colour);
  if (FAILED(hr)) return hr;
  // A file is read ahead of the stream; a pipe is read as the stream goes,
  // so that a stream that ends early never waits for a pipe that stalls.
  const LONG width = in->width, height = in->height;
  const AVRational rate = in->rate;
  std::unique_ptr<Input> input;
  if (seekable)
    input.reset(new (std::nothrow) ReadAheadInput(std::move(in)));
  else
    input = std::move(in);
  if (!input) return E_OUTOFMEMORY;
  return Take(std::move(input), width, height, FrameRate{rate.num, rate.den}, colour);
}

HRESULT CVideoFileSource::OpenDevice(const CaptureDevice& device) {
  CAutoLock lock(pStateLock());
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  std::unique_ptr<FileInput> in(new (std::nothrow) FileInput());
  if (!in) return E_OUTOFMEMORY;
  std::string why;
  const HRESULT hr = OpenCaptureDevice(device, &in->format, FileInput::Interrupted, in.get(), &why);
  if (FAILED(hr)) return Fail(hr, why);
  in->live = true;
  VideoColour colour;
  const HRESULT opened = OpenVideoStream(in.get(), device.what, &colour);
  if (FAILED(opened)) return opened;
  // Read as the stream goes: a frame is never older than the read that gives it.
  const LONG width = in->width, height = in->height;
  const AVRational rate = in->rate;
  Take(std::move(in), width, height, FrameRate{rate.num, rate.den}, colour);
  m_live = true;
  return S_OK;
}

// The first video stream of the open input, its decoder and its colour.
HRESULT CVideoFileSource::OpenVideoStream(Input* input, const std::string& path, VideoColour* colour) {
  FileInput* in = static_cast<FileInput*>(input);
  int r = 0;
  // A device says what it gives when it opens; reading on would take its frames.
  const bool described =
      in->live && in->format->nb_streams > 0 && in->format->streams[0]->codecpar->width > 0;
  if (!described && (r = avformat_find_stream_info(in->format, nullptr)) < 0)
    return Fail(HrFromAv(r), "cannot read the streams of " + path + ": " + AvError(r));
  AVStream* video = nullptr;
  for (unsigned i = 0; i < in->format->nb_streams && !video; i++) {
    AVStream* s = in->format->streams[i];
    if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      video = s;
      in->stream = int(i);
    }
  }
  if (!video) return Fail(VFW_E_UNSUPPORTED_STREAM, path + " has no video stream");
  for (unsigned i = 0; i < in->format->nb_streams; i++) {
    in->hidden.push_back(in->format->streams[i]->discard == AVDISCARD_ALL);
    if (int(i) != in->stream) in->format->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodec* decoder = avcodec_find_decoder(video->codecpar->codec_id);
  if (!decoder)
    return Fail(VFW_E_NO_DECOMPRESSOR, "no decoder for the video of " + path + " (" +
                                           avcodec_get_name(video->codecpar->codec_id) + ")");
  in->codec = avcodec_alloc_context3(decoder);
  in->packet = av_packet_alloc();
  in->decoded = av_frame_alloc();
  in->ahead = av_frame_alloc();
  in->rgb = av_frame_alloc();
  if (!in->codec || !in->packet || !in->decoded || !in->ahead || !in->rgb) return E_OUTOFMEMORY;
  r = avcodec_parameters_to_context(in->codec, video->codecpar);
  if (r >= 0) {
    in->codec->pkt_timebase = video->time_base;
    in->threads = orv::media::CodecThreads(m_threads);
    in->codec->thread_count = in->threads;
    in->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    r = avcodec_open2(in->codec, decoder, nullptr);
  }
  if (r < 0) return Fail(HrFromAv(r), "cannot open the decoder for " + path + ": " + AvError(r));
  const LONG width = in->codec->width, height = in->codec->height;
  if (!orv::media::FrameFits(width, height))
    return Fail(VFW_E_UNSUPPORTED_VIDEO, "the video of " + path + " has an unsupported size " +
                                             std::to_string(width) + "x" + std::to_string(height));
  AVRational rate = video->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = video->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  in->width = width;
  in->height = height;
  in->period = FrameStart(1, FrameRate{rate.num, rate.den});
  in->rate = rate;
  // Every stream's times from the input's start, so that the video keeps
  // its place against the others.
  const int64_t start = in->format->start_time != AV_NOPTS_VALUE ? in->format->start_time
                        : video->start_time != AV_NOPTS_VALUE
                            ? av_rescale_q(video->start_time, video->time_base, AV_TIME_BASE_Q)
                            : 0;
  in->origin = av_rescale(start, 10, 1);
  const AVCodecParameters* p = video->codecpar;
  colour->matrix = orv::media::MatrixOf(p->color_space, width, height);
  colour->range = p->color_range == AVCOL_RANGE_JPEG || orv::media::IsJpegRange(AVPixelFormat(p->format)) ? AVCOL_RANGE_JPEG
                                                                                                : AVCOL_RANGE_MPEG;
  colour->primaries = p->color_primaries;
  colour->transfer = p->color_trc;
  colour->chromaLocation = p->chroma_location;
  in->matrix = AVColorSpace(colour->matrix);
  in->fullRange = colour->range == AVCOL_RANGE_JPEG;
  return S_OK;
}

void CVideoFileSource::StartReadAhead() {
  if (m_input) m_input->Start(size_t(Stride()), m_height);
}

void CVideoFileSource::StopReadAhead() {
  if (m_input) m_input->Stop();
}

// ---- CVideoFileSourcePin ----

CVideoFileSourcePin::CVideoFileSourcePin(HRESULT* phr, CVideoFileSource* filter)
    : CSourceStream(NAME("Video file source pin"), phr, filter, WSTR("Output")), m_source(filter) {}

HRESULT CVideoFileSourcePin::OnThreadCreate() {
  m_source->StartReadAhead();
  return NOERROR;
}

HRESULT CVideoFileSourcePin::OnThreadDestroy() {
  m_source->StopReadAhead();
  return NOERROR;
}

HRESULT CVideoFileSourcePin::GetMediaType(CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_source->pStateLock());
  if (!m_source->m_input) return VFW_E_NOT_CONNECTED;
  const LONG width = m_source->m_width, height = m_source->m_height;
  // The test source's type, with the rows as they are laid out.
  MakeRgb24Type(pmt, width, height, m_source->FrameDuration());
  VIDEOINFOHEADER* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->Format());
  if (!vih) return E_OUTOFMEMORY;
  const ULONG size = ULONG(m_source->Stride()) * ULONG(height);
  pmt->SetSampleSize(size);
  vih->bmiHeader.biSizeImage = size;
  const double bits = double(size) * 8 * m_source->m_fps.num / m_source->m_fps.den;
  vih->dwBitRate = bits > 4294967295.0 ? 0xFFFFFFFFu : DWORD(bits);
  return S_OK;
}

HRESULT CVideoFileSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pRequest, E_POINTER);
  const LONG frame = m_source->Stride() * m_source->m_height;
  ALLOCATOR_PROPERTIES want = *pRequest;
  if (want.cbBuffer < frame) want.cbBuffer = frame;
  if (want.cBuffers < 2) want.cBuffers = 2;
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  memset(&actual, 0, sizeof actual);
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < frame || actual.cBuffers < 1 ? E_FAIL : S_OK;
}

HRESULT CVideoFileSourcePin::FillBuffer(IMediaSample* pSample) {
  CVideoFileSource* s = m_source;
  if (s->m_frameCount > 0 && s->m_frame >= s->m_frameCount) return S_FALSE;
  const LONG size = s->Stride() * s->m_height;
  BYTE* data = nullptr;
  if (FAILED(pSample->GetPointer(&data)) || !data || pSample->GetSize() < size) return E_UNEXPECTED;
  REFERENCE_TIME start = FrameStart(s->m_frame, s->m_fps);
  std::string error, warning;
  HRESULT hr = s->m_input->Next(data, size_t(s->Stride()), &start, &error, &warning);
  if (!warning.empty()) s->m_warning.Set(S_OK, warning);
  if (hr == S_FALSE && s->m_frame == 0) {
    // Nothing to show is no video: the job that reads this input fails.
    const std::string why = s->m_warning.Get();
    hr = VFW_E_FILE_TOO_SHORT;
    error = "the input gave no frame" + (why.empty() ? std::string() : " (" + why + ")");
  }
  if (!error.empty()) s->Fail(hr, error);
  if (hr != S_OK) return hr;
  REFERENCE_TIME stop = start + s->FrameDuration();
  pSample->SetTime(&start, &stop);
  pSample->SetSyncPoint(TRUE);
  pSample->SetDiscontinuity(s->m_frame == 0);
  pSample->SetActualDataLength(size);
  s->m_frame++;
  s->m_delivered++;
  return S_OK;
}

bool CVideoFileSourcePin::WaitOrStop(HANDLE handle, DWORD ms) {
  for (;;) {
    const HANDLE handles[2] = {GetRequestHandle(), handle};
    const DWORD r = WaitForMultipleObjects(handle ? 2 : 1, handles, FALSE, ms);
    if (r != WAIT_OBJECT_0) return true;
    if (!TakeRunOrPause()) return false;
  }
}

bool CVideoFileSourcePin::TakeRunOrPause() {
  Command com;
  if (!CheckRequest(&com)) return true;
  if (com != CMD_RUN && com != CMD_PAUSE) return false;
  GetRequest();
  Reply(NOERROR);
  return true;
}

// S_OK: the sample may go; S_FALSE: a stop came first;
// VFW_E_SAMPLE_REJECTED_EOS: the stream ends before it.
HRESULT CVideoFileSourcePin::AwaitTurn(IMediaSample* sample) {
  CVideoFileSource* s = m_source;
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  if (s->m_live) {
    const HRESULT placed = PlaceCapture(sample, &start);
    if (placed != S_OK) return placed;
  }
  if (start >= s->m_endTime) return VFW_E_SAMPLE_REJECTED_EOS;
  if (s->m_pacer) {
    for (;;) {
      const HRESULT hr = s->m_pacer->AwaitTurn(s->m_lane, start, GetRequestHandle());
      if (hr == VFW_E_SAMPLE_REJECTED_EOS) return hr;
      if (hr != S_FALSE) break;
      if (!TakeRunOrPause()) return S_FALSE;
    }
  }
  // Stream time runs only while the filter runs; a paused filter holds its
  // sample until it runs.
  while (s->m_clockPaced) {
    DWORD ms = INFINITE;
    if (s->GetStateNow() == State_Running) {
      CRefTime now;
      if (FAILED(s->StreamTime(now)) || now.m_time >= start) break;
      const REFERENCE_TIME left = (start - now.m_time + 9999) / 10000;
      ms = left > 60000 ? 60000 : DWORD(left);
    }
    if (!WaitOrStop(s->m_stateChanged, ms)) return S_FALSE;
    // The end may have come while the sample waited for its time.
    if (start >= s->m_endTime) return VFW_E_SAMPLE_REJECTED_EOS;
  }
  return S_OK;
}

// A device's frame, stamped with its capture on CLOCK_MONOTONIC, placed in
// stream time: as long before now as it was captured. S_OK; S_FALSE when a
// stop came first; kSkipSample for a frame captured before the run started
// or no later than the one before.
HRESULT CVideoFileSourcePin::PlaceCapture(IMediaSample* sample, REFERENCE_TIME* start) {
  CVideoFileSource* s = m_source;
  while (s->GetStateNow() != State_Running)
    if (!WaitOrStop(s->m_stateChanged, INFINITE)) return S_FALSE;
  CRefTime now;
  if (FAILED(s->StreamTime(now))) return kSkipSample;
  const REFERENCE_TIME placed = now.m_time - (MonotonicNow() - *start);
  if (placed < 0 || (s->m_liveLast != CVideoFileSource::kNoTime && placed <= s->m_liveLast))
    return kSkipSample;
  s->m_liveLast = placed;
  REFERENCE_TIME stop = placed + s->FrameDuration();
  *start = placed;
  sample->SetTime(start, &stop);
  return S_OK;
}

// The kit's loop, with the sample's turn between filling and delivery.
HRESULT CVideoFileSourcePin::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  CVideoFileSource* s = m_source;
  for (;;) {
    Command com;
    if (CheckRequest(&com)) {
      if (!TakeRunOrPause()) return S_OK;
      continue;
    }
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      // Decommitted: a stop is on its way.
      if (!WaitOrStop(nullptr, 1)) return S_OK;
      continue;
    }
    hr = FillBuffer(sample);
    if (hr == S_OK) {
      const HRESULT turn = AwaitTurn(sample);
      if (turn == S_FALSE) {
        sample->Release();
        return S_OK;
      }
      if (turn == kSkipSample) {
        sample->Release();
        s->m_frame--;
        s->m_delivered--;
        continue;
      }
      if (turn != S_OK) hr = S_FALSE;  // the stream ends before this sample
    }
    if (hr == S_OK) {
      REFERENCE_TIME start = 0, stop = 0;
      sample->GetTime(&start, &stop);
      s->m_lastStart = start;
      s->m_lastStop = stop;
      hr = Deliver(sample);
      sample->Release();
      if (hr == S_OK) {
        // The next sample's time, when it is known now, lets the other inputs go on meanwhile.
        REFERENCE_TIME next = FrameStart(s->m_frame, s->m_fps);
        if (s->m_pacer && (s->m_frameCount == 0 || s->m_frame < s->m_frameCount) &&
            s->m_input->NextStart(&next))
          s->m_pacer->Announce(s->m_lane, next);
        continue;
      }
      // Downstream refused (and says why): nothing more goes out in this run.
      s->EndStream(S_OK);
      return S_OK;
    }
    sample->Release();
    // The stream's result first: downstream may complete on the end of stream.
    s->EndStream(hr == S_FALSE ? S_OK : hr);
    DeliverEndOfStream();
    if (FAILED(hr)) s->NotifyEvent(EC_ERRORABORT, hr, 0);
    return S_OK;
  }
}
