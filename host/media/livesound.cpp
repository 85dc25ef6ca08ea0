// The live job's sound source: tone, file or device, into the relay on the
// graph's clock.
#include "livesound.h"

#include <chrono>
#include <cmath>
#include <new>

#include "mediainternal.h"

using orv::media::AvError;
using orv::media::HrFromAv;

namespace {

const AVRational kHundredNs = {1, 10000000};
// A file's and the tone's packets go this far ahead of the clock.
const REFERENCE_TIME kLead = 2000000;  // 200 ms

}  // namespace

std::string LiveSoundSource::Describe() const {
  switch (kind) {
    case kNone:
      return "none";
    case kTone:
      return "the tone (" + std::to_string(CLiveSound::kToneHz) + " Hz)";
    case kFile:
      return "the file " + path + (loop ? ", looped" : "");
    case kDevice:
      return device.what;
  }
  return "";
}

bool ParseSoundSource(const std::string& src, LiveSoundSource* s, std::string* why) {
  *s = LiveSoundSource();
  if (src.empty()) {
    *why = "needs none, tone, pulse[:SOURCE], alsa:DEVICE, device:FORMAT:URL or a file name";
    return false;
  }
  if (src == "none") return true;
  if (src == "tone") {
    s->kind = LiveSoundSource::kTone;
    return true;
  }
  const int device = ParseAudioDevice(src, &s->device, why);
  if (device < 0) return false;
  if (device > 0) {
    s->kind = LiveSoundSource::kDevice;
    return true;
  }
  s->kind = LiveSoundSource::kFile;
  s->path = src;
  return true;
}

// ---- The inputs ----

struct CLiveSound::Input {
  virtual ~Input() = default;
  // The next packet into *packet, in the stream's time base, and its time
  // in 100 ns units: for a device its capture on CLOCK_MONOTONIC, else from
  // the source's start. S_FALSE at the end.
  virtual HRESULT Next(AVPacket* packet, REFERENCE_TIME* at, std::string* error) = 0;
  virtual bool Live() const { return false; }
  // From any thread: a read that waits ends (on), or reads may wait again (off).
  virtual void Interrupt(bool) {}
  const AVStream* stream = nullptr;  // what the relay is told
};

namespace {

// A sine at a quarter of full scale, 48 kHz mono 16-bit, in packets of 1024 samples.
struct ToneInput : CLiveSound::Input {
  AVFormatContext* holder = nullptr;  // holds the stream's description
  int64_t n = 0;                      // the next sample
  ~ToneInput() override { avformat_free_context(holder); }
  HRESULT Make() {
    holder = avformat_alloc_context();
    AVStream* s = holder ? avformat_new_stream(holder, nullptr) : nullptr;
    if (!s) return E_OUTOFMEMORY;
    s->time_base = AVRational{1, CLiveSound::kToneRate};
    AVCodecParameters* p = s->codecpar;
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = AV_CODEC_ID_PCM_S16LE;
    p->format = AV_SAMPLE_FMT_S16;
    p->sample_rate = CLiveSound::kToneRate;
    av_channel_layout_default(&p->ch_layout, 1);
    p->bits_per_coded_sample = 16;
    p->block_align = 2;
    stream = s;
    return S_OK;
  }
  HRESULT Next(AVPacket* packet, REFERENCE_TIME* at, std::string*) override {
    const int count = 1024;
    const int r = av_new_packet(packet, count * 2);
    if (r < 0) return E_OUTOFMEMORY;
    for (int i = 0; i < count; i++) {
      const double phase = 2 * M_PI * double(CLiveSound::kToneHz) * double((n + i) % CLiveSound::kToneRate) /
                           CLiveSound::kToneRate;
      const int16_t v = int16_t(std::lround(8192 * std::sin(phase)));
      packet->data[2 * i] = uint8_t(v & 0xFF);
      packet->data[2 * i + 1] = uint8_t((v >> 8) & 0xFF);
    }
    packet->pts = packet->dts = n;
    packet->duration = count;
    *at = av_rescale_q(n, stream->time_base, kHundredNs);
    n += count;
    return S_OK;
  }
};

// The first audio stream of a file or device, its packets as they are.
struct DemuxedInput : CLiveSound::Input {
  AVFormatContext* format = nullptr;
  int index = -1;
  bool live = false;
  bool loop = false;
  std::string name;
  CCaptureClock clock;
  std::atomic<bool> interrupted{false};
  // A file's times from its start, each loop following the one before.
  REFERENCE_TIME origin = 0, shift = 0, end = 0;
  bool any = false;  // a packet came since the last start

  ~DemuxedInput() override { avformat_close_input(&format); }
  static int Interrupted(void* self) { return static_cast<DemuxedInput*>(self)->interrupted.load() ? 1 : 0; }
  bool Live() const override { return live; }
  void Interrupt(bool on) override { interrupted = on; }

  HRESULT Choose(std::string* error) {
    const int r = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (r < 0) {
      *error = name + " has no audio stream";
      return VFW_E_UNSUPPORTED_STREAM;
    }
    // The first audio stream of the source.
    for (unsigned i = 0; i < format->nb_streams; i++)
      if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        index = int(i);
        break;
      }
    for (unsigned i = 0; i < format->nb_streams; i++)
      if (int(i) != index) format->streams[i]->discard = AVDISCARD_ALL;
    stream = format->streams[index];
    const int64_t start = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
    origin = av_rescale_q(start, AV_TIME_BASE_Q, kHundredNs);
    return S_OK;
  }

  HRESULT Next(AVPacket* packet, REFERENCE_TIME* at, std::string* error) override {
    for (;;) {
      const int r = av_read_frame(format, packet);
      if (r == AVERROR_EOF && loop && !live && any) {
        // Again from the start, after the end of the last packet.
        shift = end;
        any = false;
        if (avformat_seek_file(format, -1, INT64_MIN,
                               format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time, INT64_MAX,
                               0) < 0) {
          *error = "cannot loop " + name + ": it does not seek";
          return E_FAIL;
        }
        continue;
      }
      if (r == AVERROR_EOF) return S_FALSE;
      if (r < 0) {
        *error = "cannot read " + name + ": " + AvError(r);
        return r == AVERROR_EXIT ? E_ABORT : HrFromAv(r);
      }
      if (packet->stream_index != index) {
        av_packet_unref(packet);
        continue;
      }
      const AVRational base = stream->time_base;
      const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      const REFERENCE_TIME stamp = t == AV_NOPTS_VALUE ? 0 : av_rescale_q(t, base, kHundredNs);
      if (live) {
        *at = t == AV_NOPTS_VALUE ? MonotonicNow() : clock.Capture(stamp);
        return S_OK;
      }
      *at = stamp - origin + shift;
      end = std::max(end, *at + av_rescale_q(packet->duration, base, kHundredNs));
      any = true;
      return S_OK;
    }
  }
};

}  // namespace

// ---- CLiveSound ----

CLiveSound::CLiveSound(HRESULT* phr)
    : CBaseFilter(NAME("Live sound"), nullptr, &m_filterLock, CLSID_OrvLiveSound) {
  (void)phr;
  orv::media::QuietLibraries();
}

CLiveSound::~CLiveSound() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
  }
  m_changed.notify_all();
  if (m_input) m_input->Interrupt(true);
  if (m_reader.joinable()) m_reader.join();
}

std::string CLiveSound::Error() {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_error;
}

HRESULT CLiveSound::Open(const LiveSoundSource& source, CStreamRelay* relay) {
  CAutoLock lock(&m_filterLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  m_input.reset();
  m_relay = nullptr;
  std::string why;
  HRESULT hr = S_OK;
  if (source.kind == LiveSoundSource::kNone) return S_OK;
  if (source.kind == LiveSoundSource::kTone) {
    std::unique_ptr<ToneInput> tone(new (std::nothrow) ToneInput());
    if (!tone || FAILED(hr = tone->Make())) return E_OUTOFMEMORY;
    m_input = std::move(tone);
  } else {
    std::unique_ptr<DemuxedInput> in(new (std::nothrow) DemuxedInput());
    if (!in) return E_OUTOFMEMORY;
    if (source.kind == LiveSoundSource::kDevice) {
      in->live = true;
      in->name = source.device.what;
      hr = OpenCaptureDevice(source.device, &in->format, DemuxedInput::Interrupted, in.get(), &why);
    } else {
      in->name = source.path;
      in->loop = source.loop;
      // A plain path names a file, and what it holds cannot send the demuxer elsewhere.
      in->format = avformat_alloc_context();
      if (!in->format) return E_OUTOFMEMORY;
      in->format->interrupt_callback = {DemuxedInput::Interrupted, in.get()};
      AVDictionary* options = nullptr;
      av_dict_set(&options, "protocol_whitelist", "file", 0);
      const int r = avformat_open_input(&in->format, ("file:" + source.path).c_str(), nullptr, &options);
      int r2 = 0;
      av_dict_free(&options);
      if (r < 0) {
        why = "cannot open " + source.path + ": " + AvError(r);
        hr = r == AVERROR_INVALIDDATA ? VFW_E_UNKNOWN_FILE_TYPE : HrFromAv(r);
      } else if ((r2 = avformat_find_stream_info(in->format, nullptr)) < 0) {
        why = "cannot read the streams of " + source.path + ": " + AvError(r2);
        hr = HrFromAv(r2);
      }
    }
    if (SUCCEEDED(hr)) hr = in->Choose(&why);
    if (FAILED(hr)) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_error = why;
      return hr;
    }
    m_input = std::move(in);
  }
  m_relay = relay;
  m_relayIndex = relay->DescribeStream(m_input->stream, m_input->stream->time_base);
  if (m_relayIndex < 0) return E_FAIL;
  // A device may take a second or two to give its first sound (PulseAudio
  // settling its latency): its reading starts now, and the run waits for
  // that first sound a while, so that the sound starts with the video.
  if (m_input->Live()) {
    StartReading();
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::milliseconds(kFirstSoundMs), [this] { return m_heard; });
  }
  return S_OK;
}

void CLiveSound::StartReading() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = false;
    m_running = false;
    m_error.clear();
  }
  m_packets = 0;
  m_input->Interrupt(false);
  m_reader = std::thread([this] { Read(); });
}

STDMETHODIMP CLiveSound::Pause() {
  CAutoLock lock(&m_filterLock);
  if (IsStopped() && m_input && m_relay && !m_reader.joinable()) StartReading();
  const HRESULT hr = CBaseFilter::Pause();
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_running = false;
  }
  m_changed.notify_all();
  return hr;
}

STDMETHODIMP CLiveSound::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_filterLock);
  const HRESULT hr = CBaseFilter::Run(tStart);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_running = SUCCEEDED(hr);
  }
  m_changed.notify_all();
  return hr;
}

STDMETHODIMP CLiveSound::Stop() {
  CAutoLock lock(&m_filterLock);
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
    m_running = false;
  }
  m_changed.notify_all();
  if (m_input) m_input->Interrupt(true);
  if (m_reader.joinable()) m_reader.join();
  // Nothing more comes for the writer.
  if (m_relay) m_relay->End();
  return CBaseFilter::Stop();
}

bool CLiveSound::StreamNow(REFERENCE_TIME* now) {
  std::unique_lock<std::mutex> hold(m_lock);
  m_changed.wait(hold, [this] { return m_stopping || m_running; });
  if (m_stopping) return false;
  hold.unlock();
  CRefTime t;
  if (FAILED(StreamTime(t))) return false;
  *now = t.m_time;
  return true;
}

bool CLiveSound::AwaitStreamTime(REFERENCE_TIME at) {
  for (;;) {
    REFERENCE_TIME now = 0;
    if (!StreamNow(&now)) return false;
    if (now >= at) return true;
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait_for(hold, std::chrono::milliseconds((at - now) / 10000 + 1),
                       [this] { return m_stopping || !m_running; });
  }
}

// The reading thread: packets into the relay, stamped in stream time.
void CLiveSound::Read() {
  AVPacket* packet = av_packet_alloc();
  if (!packet) return;
  const bool live = m_input->Live();
  const AVRational base = m_input->stream->time_base;
  REFERENCE_TIME last = -1, next = 0;
  bool heard = false;
  for (;;) {
    REFERENCE_TIME at = 0;
    std::string error;
    const HRESULT hr = m_input->Next(packet, &at, &error);
    if (hr != S_OK) {
      std::lock_guard<std::mutex> hold(m_lock);
      if (FAILED(hr) && !m_stopping) m_error = error;
      break;
    }
    REFERENCE_TIME place = at;
    if (live && !heard) {
      heard = true;
      std::lock_guard<std::mutex> hold(m_lock);
      m_heard = true;
      m_changed.notify_all();
    }
    if (live) {
      // While paused a device's sound is read and left out: it comes before the run.
      bool running = false;
      {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopping) {
          av_packet_unref(packet);
          break;
        }
        running = m_running;
      }
      REFERENCE_TIME now = 0;
      if (!running || !StreamNow(&now)) {
        av_packet_unref(packet);
        continue;
      }
      // The first packet by its capture; the rest follow on, sample by
      // sample, as the device's own stamps jitter with its buffering. A
      // device that lost a second or more is placed by its stamp again.
      const REFERENCE_TIME captured = now - (MonotonicNow() - at);
      place = last >= 0 && std::llabs(captured - next) < 10000000 ? next : captured;
      if (place < 0) {
        av_packet_unref(packet);
        continue;
      }
      const int samples = av_get_audio_frame_duration2(m_input->stream->codecpar, packet->size);
      next = place + (samples > 0 ? av_rescale(samples, 10000000, m_input->stream->codecpar->sample_rate)
                                  : av_rescale_q(packet->duration, base, kHundredNs));
    } else if (!AwaitStreamTime(at - kLead)) {
      av_packet_unref(packet);
      break;
    }
    if (place < 0 || place <= last) {
      av_packet_unref(packet);
      continue;
    }
    last = place;
    packet->pts = packet->dts = av_rescale_q(place, kHundredNs, base);
    packet->stream_index = m_relayIndex;
    m_relay->Push(packet);
    av_packet_unref(packet);
    m_packets++;
  }
  av_packet_free(&packet);
}
