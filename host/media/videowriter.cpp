// The video file writer: RGB24 samples encoded into a container under a
// temporary name, renamed over the target once complete; or raw BGR24
// frames, top-down, to a descriptor.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include "atomicfile.h"
#include "mediainternal.h"
#include "yuvrgb.h"
#include "filters.h"
#include "videomedia.h"

using orv::media::AvError;
using orv::media::HrFromAv;
using orv::media::HrFromErrno;
using orv::media::WriteAll;

namespace {

const AVRational kHundredNs = {1, 10000000};

// Refuses a target that exists and is not a regular file (a device, a folder,
// a link, a pipe): the writer only ever replaces a file.
bool TargetIsReplaceable(const std::string& target, std::string* why) {
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *why = strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  *why = "not a regular file";
  return false;
}

// The encoder of the name, or the container's default; *missing says that
// the libraries have no video encoder of the name given. Without a container
// (a sink's output) the name is needed and nothing else is checked.
const AVCodec* ChooseEncoder(const AVOutputFormat* format, const std::string& name, std::string* why,
                             bool* missing) {
  const AVCodec* codec = nullptr;
  *missing = false;
  if (!name.empty()) {
    codec = avcodec_find_encoder_by_name(name.c_str());
    *missing = !codec || codec->type != AVMEDIA_TYPE_VIDEO;
    if (!codec) {
      *why = "unknown encoder '" + name + "'";
      return nullptr;
    }
    if (codec->type != AVMEDIA_TYPE_VIDEO) {
      *why = "'" + name + "' is not a video encoder";
      return nullptr;
    }
  } else {
    if (!format) return *why = "no video encoder named", nullptr;
    if (format->video_codec == AV_CODEC_ID_NONE) {
      *why = std::string("the ") + format->name + " container has no default video encoder; choose one";
      return nullptr;
    }
    codec = avcodec_find_encoder(format->video_codec);
    if (!codec) {
      *why = std::string("no encoder for the ") + format->name + " container's default video codec (" +
             avcodec_get_name(format->video_codec) + ")";
      return nullptr;
    }
  }
  if (format && avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
    *why = std::string("the ") + format->name + " container cannot hold " + codec->name;
    return nullptr;
  }
  return codec;
}

// ---- The relayed streams ----

bool Named(const AVOutputFormat* format, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (!strcmp(format->name, n)) return true;
  return false;
}

bool Mp4Family(const AVOutputFormat* format) {
  return Named(format, {"mp4", "mov", "ipod", "3gp", "3g2", "ismv", "f4v"});
}

// The container takes the stream's codec as it is. MP4 and MOV write Opus,
// Vorbis and FLAC only as extensions that most players do not read: those
// are encoded to AAC there.
bool TakesCodec(const AVOutputFormat* format, const RelayStream& s) {
  const AVCodecID id = s.parameters->codec_id;
  if (s.type == AVMEDIA_TYPE_ATTACHMENT) return Named(format, {"matroska"});
  if (s.type == AVMEDIA_TYPE_AUDIO && Mp4Family(format) &&
      (id == AV_CODEC_ID_OPUS || id == AV_CODEC_ID_VORBIS || id == AV_CODEC_ID_FLAC))
    return false;
  // Containers that do not say (a negative answer) are given the stream.
  return id != AV_CODEC_ID_NONE && avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) != 0;
}

// The container's usual audio encoder.
const char* UsualAudioEncoder(const AVOutputFormat* format) {
  return Named(format, {"webm", "matroska"}) ? "libopus" : "aac";
}

// The container's text subtitle format; AV_CODEC_ID_NONE when it has none.
AVCodecID UsualSubtitles(const AVOutputFormat* format) {
  if (Mp4Family(format)) return AV_CODEC_ID_MOV_TEXT;
  if (Named(format, {"webm"})) return AV_CODEC_ID_WEBVTT;
  return format->subtitle_codec;
}

// Stream metadata as copied: what named the input's encoder is not ours.
void CopyMetadata(AVDictionary** to, const AVDictionary* from) {
  av_dict_copy(to, from, 0);
  av_dict_set(to, "encoder", nullptr, 0);
  av_dict_set(to, "duration", nullptr, 0);
}

// A stream as a message names it: "stream #1 (audio, opus)".
std::string StreamName(const RelayStream& s) {
  const char* type = av_get_media_type_string(s.type);
  return "stream #" + std::to_string(s.inputIndex) + " (" + (type ? type : "unknown") + ", " +
         avcodec_get_name(s.parameters->codec_id) + ")";
}

// ---- The video encoder ----

// An encoder that keeps every bit: RGB stays RGB for it.
bool IsLossless(const AVCodec* encoder) {
  const AVCodecDescriptor* d = avcodec_descriptor_get(encoder->id);
  return d && (d->props & AV_CODEC_PROP_LOSSLESS) && !(d->props & AV_CODEC_PROP_LOSSY);
}

bool Takes(const AVCodec* encoder, AVPixelFormat format) {
  if (!encoder->pix_fmts) return true;
  for (const AVPixelFormat* f = encoder->pix_fmts; *f != AV_PIX_FMT_NONE; f++)
    if (*f == format) return true;
  return false;
}

// The encoder's pixel format when none is asked for: what players play for
// a lossy codec (4:2:0; full range for JPEG's), RGB for a lossless one (BGR24
// when it takes it, else the nearest).
AVPixelFormat DefaultPixelFormat(const AVCodec* encoder) {
  const AVPixelFormat* formats = encoder->pix_fmts;
  if (!formats || Takes(encoder, AV_PIX_FMT_BGR24)) return AV_PIX_FMT_BGR24;
  if (!IsLossless(encoder)) {
    const bool jpeg = encoder->id == AV_CODEC_ID_MJPEG;
    for (AVPixelFormat f : {jpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12})
      if (Takes(encoder, f)) return f;
  }
  return avcodec_find_best_pix_fmt_of_list(formats, AV_PIX_FMT_BGR24, 0, nullptr);
}

// "a, b, c": the pixel formats the encoder takes.
std::string PixelFormatsOf(const AVCodec* encoder) {
  std::string names;
  for (const AVPixelFormat* f = encoder->pix_fmts; f && *f != AV_PIX_FMT_NONE; f++) {
    const char* name = av_get_pix_fmt_name(*f);
    if (name) names += (names.empty() ? "" : ", ") + std::string(name);
  }
  return names;
}

}  // namespace

// One relayed stream in the output: copied, or decoded and encoded again.
struct RelayedStream {
  enum How { kCopy, kAudio, kSubtitle };
  How how = kCopy;
  AVStream* stream = nullptr;  // the output's
  int sinkIndex = -1;          // the sink's number for it
  AVRational from = {1, 1};    // the relay's time base of its packets
  AVCodecContext* decoder = nullptr;
  AVCodecContext* encoder = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* decoded = nullptr;
  AVFrame* converted = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int64_t next = AV_NOPTS_VALUE;  // the next encoded sample's time, in the encoder's time base
  // Where a sink's encoded packets go (in the encoder's time base, as added);
  // empty: into `stream` of the muxer.
  std::function<int(AVPacket*)> toSink;

  ~RelayedStream() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_frame_free(&converted);
    av_frame_free(&decoded);
    if (fifo) av_audio_fifo_free(fifo);
    swr_free(&resampler);
    avcodec_free_context(&encoder);
    avcodec_free_context(&decoder);
  }
};

// ---- The output ----

struct CVideoFileWriter::Output {
  // Raw output.
  int fd = -1;
  bool ownFd = false;
  std::vector<BYTE> rows;
  // Encoded output.
  std::string temporary;
  const AVOutputFormat* format = nullptr;
  const AVCodec* encoder = nullptr;
  AVFormatContext* muxer = nullptr;
  CPacketSink* sink = nullptr;  // instead of the muxer
  int sinkVideo = -1;           // the video's number in the sink
  HRESULT sinkResult = S_OK;    // of the sink's last failed call
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* input = nullptr;  // wraps each sample for the scaler
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  // The common formats' own conversion (in place of the scaler) and its bands.
  std::unique_ptr<orv::media::BandPool> bands;
  orv::media::YuvCoefficients coefficients;
  AVPixelFormat pixelFormat = AV_PIX_FMT_BGR24;  // the encoder's
  bool seekable = true;                          // a regular file
  int64_t lastPts = AV_NOPTS_VALUE;
  int64_t count = 0;
  bool headerWritten = false;
  REFERENCE_TIME lastStop = 0;  // of the last sample written
  // The relayed streams, and by the relay's number the index among them (-1: left out).
  std::vector<std::unique_ptr<RelayedStream>> relayed;
  std::vector<int> relayedOf;
  AVPacket* relayPacket = nullptr;
  // Frames converted for the encoder, encoded and written on a thread of
  // their own while the stream goes on to its next sample.
  static constexpr size_t kEncodeDepth = 2;
  struct Pending {
    AVFrame* frame = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
  };
  std::thread encodingThread;
  std::mutex encodeLock;  // what follows
  std::condition_variable encodeChanged;
  std::deque<Pending> pending;
  std::vector<AVFrame*> idle;  // frames encoded, to convert into again
  bool encoding = false;       // the thread has a frame
  bool quit = false;
  bool unreported = false;  // the thread failed: the next sample says so

  // Waits until every frame given is encoded and written, then ends the thread.
  void StopEncoder(bool drain) {
    {
      std::unique_lock<std::mutex> hold(encodeLock);
      if (drain) encodeChanged.wait(hold, [this] { return pending.empty() && !encoding; });
      quit = true;
    }
    encodeChanged.notify_all();
    if (encodingThread.joinable()) encodingThread.join();
  }

  ~Output() {
    StopEncoder(false);
    for (Pending& p : pending) av_frame_free(&p.frame);
    for (AVFrame*& f : idle) av_frame_free(&f);
    av_packet_free(&relayPacket);
    relayed.clear();
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_frame_free(&input);
    avcodec_free_context(&codec);
    if (muxer) {
      if (muxer->pb) {
        av_freep(&muxer->pb->buffer);
        avio_context_free(&muxer->pb);
      }
      avformat_free_context(muxer);
    }
    if (ownFd && fd >= 0) close(fd);
    if (!temporary.empty()) unlink(temporary.c_str());
  }
};

// ---- CVideoFileWriter ----

CVideoFileWriter::CVideoFileWriter(HRESULT* phr)
    : CBaseFilter(NAME("Video file writer"), nullptr, &m_lock, CLSID_OrvVideoFileWriter) {
  orv::media::QuietLibraries();
  m_pin = new (std::nothrow) CVideoFileWriterPin(this, &m_lock, phr);
  if (!m_pin && phr) *phr = E_OUTOFMEMORY;
}

CVideoFileWriter::~CVideoFileWriter() {
  delete m_pin;
  EndOutput(false);
  // A finished file nobody took.
  const std::string finished = TakeFinishedFile();
  if (!finished.empty()) unlink(finished.c_str());
}

STDMETHODIMP CVideoFileWriter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CVideoFileWriter::GetPin(int n) { return n == 0 ? m_pin : nullptr; }

HRESULT CVideoFileWriter::SetRawDescriptor(int fd) {
  CAutoLock lock(&m_lock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (fd < 0) return E_INVALIDARG;
  EndOutput(false);
  m_target.clear();
  m_codec.clear();
  m_sink = nullptr;
  m_rawFd = fd;
  return S_OK;
}

HRESULT CVideoFileWriter::SetFile(const std::string& path, const std::string& codec) {
  m_encoderMissing = false;
  if (path == "-" && m_encoding.format.empty()) {
    if (!codec.empty())
      return Fail(E_INVALIDARG, "standard output takes raw BGR24 frames: no encoder without a container format");
    return SetRawDescriptor(STDOUT_FILENO);
  }
  CAutoLock lock(&m_lock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (path.empty()) return Fail(E_INVALIDARG, "no output file named");
  EndOutput(false);
  m_target.clear();
  m_sink = nullptr;
  m_rawFd = -1;
  const HRESULT hr = PrepareFile(path, codec);
  if (SUCCEEDED(hr)) {
    m_target = path;
    m_codec = codec;
  }
  return hr;
}

HRESULT CVideoFileWriter::PrepareFile(const std::string& path, const std::string& codec) {
  std::string why;
  const bool toStdout = path == "-";
  if (!toStdout && !TargetIsReplaceable(path, &why))
    return Fail(HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME), "cannot write " + path + ": " + why);
  const AVOutputFormat* format = m_encoding.format.empty()
                                     ? av_guess_format(nullptr, path.c_str(), nullptr)
                                     : av_guess_format(m_encoding.format.c_str(), nullptr, nullptr);
  if (!format && !m_encoding.format.empty())
    return Fail(VFW_E_UNKNOWN_FILE_TYPE, "unknown container format '" + m_encoding.format +
                                             "' (try nut, matroska, mpegts, mp4)");
  if (!format)
    return Fail(VFW_E_UNKNOWN_FILE_TYPE, "no container for the name " + path + " (try .mkv, .avi, .mp4)");
  if (format->flags & AVFMT_NOFILE)
    return Fail(VFW_E_UNKNOWN_FILE_TYPE, std::string("the ") + format->name +
                                             " container writes files of its own; choose a video container");
  const AVCodec* encoder = nullptr;
  const HRESULT chosen = ChooseEncoding(format, codec, &encoder);
  if (FAILED(chosen)) return chosen;
  std::unique_ptr<Output> out(new (std::nothrow) Output());
  if (!out) return E_OUTOFMEMORY;
  if (toStdout) {
    out->fd = STDOUT_FILENO;
    struct stat st;
    out->seekable = fstat(out->fd, &st) == 0 && S_ISREG(st.st_mode);
  } else {
    intptr_t fd = -1;
    if (!CreateTemporaryBeside(path, ".part", &fd, &out->temporary, &why)) {
      const int e = errno;
      return Fail(HrFromErrno(e), "cannot create a file in " + FolderOf(path) + ": " + why);
    }
    out->fd = int(fd);
    out->ownFd = true;
  }
  out->format = format;
  return TakeOutput(std::move(out), encoder);
}

HRESULT CVideoFileWriter::ChooseEncoding(const AVOutputFormat* format, const std::string& codec,
                                         const AVCodec** encoder) {
  std::string why;
  *encoder = ChooseEncoder(format, codec, &why, &m_encoderMissing);
  if (!*encoder) return Fail(VFW_E_UNSUPPORTED_VIDEO, why);
  why = EncodingProblem(*encoder);
  return why.empty() ? S_OK : Fail(E_INVALIDARG, why);
}

HRESULT CVideoFileWriter::TakeOutput(std::unique_ptr<Output> out, const AVCodec* encoder) {
  out->encoder = encoder;
  out->pixelFormat = m_encoding.pixelFormat.empty() ? DefaultPixelFormat(encoder)
                                                    : av_get_pix_fmt(m_encoding.pixelFormat.c_str());
  CAutoLock hold(&m_writeLock);
  m_output = std::move(out);
  return S_OK;
}

HRESULT CVideoFileWriter::SetPacketSink(CPacketSink* sink, const std::string& codec) {
  CAutoLock lock(&m_lock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (!sink) return E_POINTER;
  EndOutput(false);
  m_target.clear();
  m_rawFd = -1;
  m_sink = sink;
  m_codec = codec.empty() ? "libx264" : codec;
  const HRESULT hr = PrepareSink();
  if (FAILED(hr)) m_sink = nullptr;
  return hr;
}

HRESULT CVideoFileWriter::PrepareSink() {
  const AVCodec* encoder = nullptr;
  const HRESULT chosen = ChooseEncoding(nullptr, m_codec, &encoder);
  if (FAILED(chosen)) return chosen;
  std::unique_ptr<Output> out(new (std::nothrow) Output());
  if (!out) return E_OUTOFMEMORY;
  out->sink = m_sink;
  return TakeOutput(std::move(out), encoder);
}

bool CVideoFileWriter::EncoderOptions(std::vector<std::pair<std::string, std::string>>* options,
                                      std::string* why) const {
  options->clear();
  AVDictionary* parsed = nullptr;
  if (!m_encoderOptions.empty() && av_dict_parse_string(&parsed, m_encoderOptions.c_str(), "=", ":", 0) < 0) {
    av_dict_free(&parsed);
    *why = "invalid encoder options " + m_encoderOptions;
    return false;
  }
  for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(parsed, "", e, AV_DICT_IGNORE_SUFFIX));)
    options->emplace_back(e->key, e->value);
  av_dict_free(&parsed);
  options->insert(options->end(), m_encoding.options.begin(), m_encoding.options.end());
  return true;
}

// Each option tried on an encoder context of its own, with the libraries'
// messages held back (ours says it in one line), then the pixel format.
std::string CVideoFileWriter::EncodingProblem(const AVCodec* encoder) const {
  std::vector<std::pair<std::string, std::string>> options;
  std::string why;
  if (!EncoderOptions(&options, &why)) return why;
  AVCodecContext* trial = options.empty() ? nullptr : avcodec_alloc_context3(encoder);
  if (!options.empty() && !trial) return "out of memory";
  const int level = av_log_get_level();
  if (trial) av_log_set_level(AV_LOG_QUIET);
  for (const auto& kv : options) {
    const int r = av_opt_set(trial, kv.first.c_str(), kv.second.c_str(), AV_OPT_SEARCH_CHILDREN);
    if (r == AVERROR_OPTION_NOT_FOUND) {
      why = std::string("the encoder ") + encoder->name + " has no option '" + kv.first + "'";
    } else if (r < 0) {
      why = std::string("the encoder ") + encoder->name + " does not take " + kv.first + "=" + kv.second + " (" +
            AvError(r) + ")";
    }
    if (!why.empty()) break;
  }
  if (trial) av_log_set_level(level);
  avcodec_free_context(&trial);
  if (!why.empty() || m_encoding.pixelFormat.empty()) return why;
  const AVPixelFormat f = av_get_pix_fmt(m_encoding.pixelFormat.c_str());
  if (f == AV_PIX_FMT_NONE) return "unknown pixel format '" + m_encoding.pixelFormat + "'";
  if (!Takes(encoder, f))
    return std::string("the encoder ") + encoder->name + " does not take the pixel format " +
           m_encoding.pixelFormat + " (it takes " + PixelFormatsOf(encoder) + ")";
  return "";
}

std::string CVideoFileWriter::TargetName() const { return m_target == "-" ? "standard output" : m_target; }

// Ends the output: a complete file is installed over the target when kept
// (or left for the caller to install); anything else is removed.
void CVideoFileWriter::EndOutput(bool keep) {
  CAutoLock hold(&m_writeLock);
  if (!m_output) return;
  // The encoding thread reaches the output through m_output: it ends first.
  m_output->StopEncoder(false);
  if (keep && m_finished && !m_output->temporary.empty()) {
    std::string why;
    if (!TargetIsReplaceable(m_target, &why)) {
      m_streamResult = Fail(HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME), "cannot write " + m_target + ": " + why);
    } else if (m_commitByCaller) {
      if (!m_finishedFile.empty()) unlink(m_finishedFile.c_str());  // one of an earlier run, never taken
      m_finishedFile = m_output->temporary;
      m_output->temporary.clear();
    } else {
      if (!InstallFiles({{m_output->temporary, m_target}}, &why))
        m_streamResult = Fail(E_FAIL, "cannot rename the finished file to " + m_target + ": " + why);
      m_output->temporary.clear();  // installed, or removed by InstallFiles
    }
  }
  m_output.reset();
}

std::string CVideoFileWriter::TakeFinishedFile() {
  CAutoLock hold(&m_writeLock);
  std::string file;
  file.swap(m_finishedFile);
  return file;
}

STDMETHODIMP CVideoFileWriter::Pause() {
  CAutoLock lock(&m_lock);
  if (m_State == State_Stopped) {
    const HRESULT hr = StartOutput();
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

// Leaving stopped, under the filter lock: a new run's output, for the
// connected size and rate.
HRESULT CVideoFileWriter::StartOutput() {
  CAutoLock hold(&m_writeLock);
  m_finished = false;
  m_abandoned = false;
  m_streamResult = S_OK;
  if (!m_pin->IsConnected()) return Fail(VFW_E_NOT_CONNECTED, "the writer's input is not connected");
  if (m_rawFd >= 0) {
    m_output.reset(new (std::nothrow) Output());
    if (!m_output) return E_OUTOFMEMORY;
    m_output->fd = m_rawFd;
    return S_OK;
  }
  // A second run writes the file anew.
  if (!m_output && (!m_target.empty() || m_sink)) {
    const HRESULT hr = m_sink ? PrepareSink() : PrepareFile(m_target, m_codec);
    if (FAILED(hr)) return hr;
  }
  if (!m_output) return Fail(E_UNEXPECTED, "no output file set");
  HRESULT hr = m_sink ? S_OK : OpenContainer();
  if (SUCCEEDED(hr)) hr = OpenEncoder();
  if (SUCCEEDED(hr)) hr = OpenStream();
  if (SUCCEEDED(hr)) hr = OpenRelayedStreams();
  if (SUCCEEDED(hr)) hr = WriteHeader();
  return hr;
}

// The muxer, writing through our own descriptor.
HRESULT CVideoFileWriter::OpenContainer() {
  Output* o = m_output.get();
  const int r = avformat_alloc_output_context2(&o->muxer, o->format, nullptr, m_target.c_str());
  if (r < 0) return Fail(HrFromAv(r), "cannot make the container: " + AvError(r));
  o->muxer->pb = orv::media::DescriptorOutput(&o->fd, o->seekable);
  if (!o->muxer->pb) return E_OUTOFMEMORY;
  o->muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
  return S_OK;
}

// The encoder, opened with its options for the connected size and rate, in
// its pixel format, the pictures' colour described as they are converted.
HRESULT CVideoFileWriter::OpenEncoder() {
  Output* o = m_output.get();
  o->codec = avcodec_alloc_context3(o->encoder);
  if (!o->codec) return E_OUTOFMEMORY;
  int num = 1, den = 25;
  const REFERENCE_TIME duration = m_frameDuration > 0 ? m_frameDuration : m_defaultDuration;
  if (duration > 0) av_reduce(&num, &den, duration, 10000000, 65535);
  AVCodecContext* c = o->codec;
  c->width = m_width;
  c->height = m_height;
  c->time_base = AVRational{num, den};
  c->framerate = AVRational{den, num};
  c->sample_aspect_ratio = AVRational{1, 1};
  c->pix_fmt = o->pixelFormat;
  c->thread_count = orv::media::CodecThreads(m_encoding.threads);
  c->color_primaries = AVColorPrimaries(m_colour.primaries);
  c->color_trc = AVColorTransferCharacteristic(m_colour.transfer);
  if (orv::media::IsYuv(c->pix_fmt)) {
    // JPEG's pictures are BT.601's whatever their size.
    c->colorspace = o->encoder->id == AV_CODEC_ID_MJPEG ? AVCOL_SPC_BT470BG
                                                        : orv::media::MatrixOf(m_colour.matrix, m_width, m_height);
    c->color_range = orv::media::IsJpegRange(c->pix_fmt) || m_colour.range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG
                                                                                     : AVCOL_RANGE_MPEG;
    c->chroma_sample_location = AVChromaLocation(m_colour.chromaLocation);
  }
  if (o->sink ? o->sink->WantsGlobalHeader() : (o->muxer->oformat->flags & AVFMT_GLOBALHEADER))
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  std::vector<std::pair<std::string, std::string>> options;
  std::string why;
  if (!EncoderOptions(&options, &why)) return Fail(E_INVALIDARG, why);
  for (const auto& kv : options) {
    const int r = av_opt_set(c, kv.first.c_str(), kv.second.c_str(), AV_OPT_SEARCH_CHILDREN);
    if (r < 0)
      return Fail(E_INVALIDARG, std::string("the encoder ") + o->encoder->name + " does not take " + kv.first +
                                    "=" + kv.second + " (" + AvError(r) + ")");
  }
  const int r = avcodec_open2(c, o->encoder, nullptr);
  if (r < 0) return Fail(r == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_UNSUPPORTED_VIDEO, EncoderRefusal(r));
  return S_OK;
}

// The stream of the open encoder, the frame and the conversion into its
// pixel format.
HRESULT CVideoFileWriter::OpenStream() {
  Output* o = m_output.get();
  o->frame = av_frame_alloc();
  o->input = av_frame_alloc();
  o->packet = av_packet_alloc();
  if (!o->frame || !o->input || !o->packet) return E_OUTOFMEMORY;
  int r = 0;
  if (o->sink) {
    AVCodecParameters* p = avcodec_parameters_alloc();
    if (!p) return E_OUTOFMEMORY;
    r = avcodec_parameters_from_context(p, o->codec);
    if (r >= 0) o->sinkVideo = o->sink->AddStream(p, o->codec->time_base);
    avcodec_parameters_free(&p);
    if (r < 0) return Fail(HrFromAv(r), "cannot describe the stream: " + AvError(r));
    if (o->sinkVideo < 0) return Fail(E_FAIL, o->sink->Error());
  } else {
    o->stream = avformat_new_stream(o->muxer, nullptr);
    if (!o->stream) return E_OUTOFMEMORY;
    r = avcodec_parameters_from_context(o->stream->codecpar, o->codec);
    if (r < 0) return Fail(HrFromAv(r), "cannot describe the stream: " + AvError(r));
    o->stream->time_base = o->codec->time_base;
    o->stream->avg_frame_rate = o->codec->framerate;
  }
  o->frame->format = o->codec->pix_fmt;
  o->frame->colorspace = o->codec->colorspace;
  o->frame->color_range = o->codec->color_range;
  o->frame->color_primaries = o->codec->color_primaries;
  o->frame->color_trc = o->codec->color_trc;
  o->frame->chroma_location = o->codec->chroma_sample_location;
  o->frame->width = m_width;
  o->frame->height = m_height;
  r = av_frame_get_buffer(o->frame, 0);
  if (r < 0) return Fail(HrFromAv(r), "cannot make a frame buffer: " + AvError(r));
  if (orv::media::ConvertsFromBgr(o->codec->pix_fmt)) {
    o->coefficients =
        orv::media::CoefficientsOf(o->codec->colorspace, o->codec->color_range == AVCOL_RANGE_JPEG);
    o->bands.reset(new orv::media::BandPool(orv::media::CodecThreads(m_encoding.threads)));
    return S_OK;
  }
  o->scaler = orv::media::MakeScaler(m_width, m_height, AV_PIX_FMT_BGR24, m_width, m_height, o->codec->pix_fmt,
                                   orv::media::kSwsFromRgb, orv::media::CodecThreads(m_encoding.threads));
  if (!o->scaler) return Fail(VFW_E_UNSUPPORTED_VIDEO, "cannot convert RGB24 for the encoder");
  if (orv::media::IsYuv(o->codec->pix_fmt))
    sws_setColorspaceDetails(o->scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             orv::media::SwsCoefficients(o->codec->colorspace),
                             o->codec->color_range == AVCOL_RANGE_JPEG, 0, 1 << 16, 1 << 16);
  return S_OK;
}

HRESULT CVideoFileWriter::SetAudioEncoder(const std::string& name, int64_t bitRate) {
  CAutoLock lock(&m_lock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (bitRate < 0) return Fail(E_INVALIDARG, "an audio bit rate is above 0");
  if (!name.empty() && name != "copy") {
    const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
    if (!codec) return Fail(E_INVALIDARG, "unknown audio encoder '" + name + "'");
    if (codec->type != AVMEDIA_TYPE_AUDIO)
      return Fail(E_INVALIDARG, "'" + name + "' is not an audio encoder");
  }
  if (name == "copy" && bitRate > 0) return Fail(E_INVALIDARG, "copied audio keeps its bit rate");
  m_audioCodec = name;
  m_audioBitRate = bitRate;
  return S_OK;
}

namespace {

// The encoder's sample rate nearest to the input's (its own when it takes
// it, else 48 kHz when it takes that, else its first).
int ChooseSampleRate(const AVCodec* e, int rate) {
  if (!e->supported_samplerates) return rate > 0 ? rate : 48000;
  for (const int* r = e->supported_samplerates; *r; r++)
    if (*r == rate) return rate;
  for (const int* r = e->supported_samplerates; *r; r++)
    if (*r == 48000) return 48000;
  return e->supported_samplerates[0];
}

// The input's channel layout when the encoder takes it, else stereo or its first.
void ChooseLayout(const AVCodec* e, const AVChannelLayout& in, AVChannelLayout* out) {
  AVChannelLayout want = {};
  if (in.order == AV_CHANNEL_ORDER_NATIVE)
    av_channel_layout_copy(&want, &in);
  else
    av_channel_layout_default(&want, in.nb_channels > 0 ? in.nb_channels : 2);
  if (e->ch_layouts) {
    bool found = false;
    for (const AVChannelLayout* l = e->ch_layouts; l->nb_channels && !found; l++)
      found = !av_channel_layout_compare(l, &want);
    if (!found) {
      const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      bool stereoTaken = false;
      for (const AVChannelLayout* l = e->ch_layouts; l->nb_channels; l++)
        stereoTaken = stereoTaken || !av_channel_layout_compare(l, &stereo);
      av_channel_layout_uninit(&want);
      av_channel_layout_copy(&want, stereoTaken ? &stereo : &e->ch_layouts[0]);
    }
  }
  *out = want;
}

}  // namespace

// An output stream for each of the relay's streams: copied, encoded to the
// container's usual codec, or left out with a note.
HRESULT CVideoFileWriter::OpenRelayedStreams() {
  Output* o = m_output.get();
  m_notes.Set(S_OK, "");
  if (!m_relay) return S_OK;
  o->relayPacket = av_packet_alloc();
  if (!o->relayPacket) return E_OUTOFMEMORY;
  std::string notes;
  const AVOutputFormat* format = o->format;
  const bool reencodeAudio = (!m_audioCodec.empty() && m_audioCodec != "copy") || m_audioBitRate > 0;
  for (const RelayStream& in : m_relay->Streams()) {
    o->relayedOf.push_back(-1);
    std::unique_ptr<RelayedStream> r(new (std::nothrow) RelayedStream());
    if (!r) return E_OUTOFMEMORY;
    r->from = in.timeBase;
    // A sink's outputs take what each can carry, as it is; sound that is not
    // AAC (a capture device's samples) or is to be encoded again is encoded
    // once, for all of them.
    if (o->sink) {
      if (in.type == AVMEDIA_TYPE_ATTACHMENT) continue;
      if (in.type == AVMEDIA_TYPE_AUDIO && (reencodeAudio || in.parameters->codec_id != AV_CODEC_ID_AAC)) {
        std::string why;
        r->how = RelayedStream::kAudio;
        const HRESULT hr = OpenAudioEncoding(in, r.get(), &why);
        if (FAILED(hr)) return Fail(hr, StreamName(in) + ": " + why);
        if (hr == S_FALSE) {
          notes += (notes.empty() ? "" : "; ") + StreamName(in) + " is left out: " + why;
          continue;
        }
        AVCodecParameters* encoded = avcodec_parameters_alloc();
        if (!encoded || avcodec_parameters_from_context(encoded, r->encoder) < 0) {
          avcodec_parameters_free(&encoded);
          return E_OUTOFMEMORY;
        }
        r->sinkIndex = o->sink->AddStream(encoded, r->encoder->time_base);
        avcodec_parameters_free(&encoded);
        r->toSink = [this](AVPacket* packet) { return Emit(packet); };
      } else {
        r->sinkIndex = o->sink->AddStream(in.parameters, in.timeBase);
      }
      if (r->sinkIndex < 0) return Fail(E_FAIL, StreamName(in) + ": " + o->sink->Error());
      o->relayedOf.back() = int(o->relayed.size());
      o->relayed.push_back(std::move(r));
      continue;
    }
    const bool takes = TakesCodec(format, in);
    std::string why;
    HRESULT hr = S_OK;
    if (in.type == AVMEDIA_TYPE_AUDIO && (reencodeAudio || (!takes && m_audioCodec != "copy"))) {
      r->how = RelayedStream::kAudio;
      hr = OpenAudioEncoding(in, r.get(), &why);
    } else if (in.type == AVMEDIA_TYPE_SUBTITLE && !takes) {
      r->how = RelayedStream::kSubtitle;
      hr = OpenSubtitleEncoding(in, r.get(), &why);
    } else if (!takes) {
      hr = S_FALSE;
      why = std::string("the ") + format->name + " container cannot carry it";
    }
    if (FAILED(hr)) return Fail(hr, StreamName(in) + ": " + why);
    if (hr == S_FALSE) {
      notes += (notes.empty() ? "" : "; ") + StreamName(in) + " is left out: " + why;
      continue;
    }
    r->stream = avformat_new_stream(o->muxer, nullptr);
    if (!r->stream) return E_OUTOFMEMORY;
    int e = r->encoder ? avcodec_parameters_from_context(r->stream->codecpar, r->encoder)
                       : avcodec_parameters_copy(r->stream->codecpar, in.parameters);
    if (e < 0) return Fail(HrFromAv(e), "cannot describe " + StreamName(in) + ": " + AvError(e));
    // The muxer chooses its own tag for the codec.
    r->stream->codecpar->codec_tag = 0;
    r->stream->time_base = r->encoder ? r->encoder->time_base : in.timeBase;
    if (in.type == AVMEDIA_TYPE_VIDEO) r->stream->avg_frame_rate = in.frameRate;
    CopyMetadata(&r->stream->metadata, in.metadata);
    r->stream->disposition = in.disposition;
    o->relayedOf.back() = int(o->relayed.size());
    o->relayed.push_back(std::move(r));
  }
  m_notes.Set(S_OK, notes);
  return S_OK;
}

namespace {

// The decoder of a stream that is encoded again.
HRESULT OpenDecoder(const RelayStream& in, const AVCodec* decoder, RelayedStream* r, std::string* why) {
  r->decoder = avcodec_alloc_context3(decoder);
  if (!r->decoder) return E_OUTOFMEMORY;
  int e = avcodec_parameters_to_context(r->decoder, in.parameters);
  if (e >= 0) {
    r->decoder->pkt_timebase = in.timeBase;
    e = avcodec_open2(r->decoder, decoder, nullptr);
  }
  if (e < 0) return *why = "cannot open its decoder: " + AvError(e), HrFromAv(e);
  return S_OK;
}

}  // namespace

// The decoder, resampler and encoder of an audio stream: the encoder named
// for the output, else the container's usual one. S_FALSE when the stream is
// to be left out (no decoder for it), with why.
HRESULT CVideoFileWriter::OpenAudioEncoding(const RelayStream& in, RelayedStream* r, std::string* why) {
  const AVOutputFormat* format = m_output->format;
  // A sink's outputs (no format of their own) take AAC.
  const std::string name = !m_audioCodec.empty() && m_audioCodec != "copy" ? m_audioCodec
                           : format                                         ? UsualAudioEncoder(format)
                                                                            : "aac";
  const AVCodec* encoder = avcodec_find_encoder_by_name(name.c_str());
  if (!encoder) return *why = "no audio encoder " + name, E_FAIL;
  if (format && avformat_query_codec(format, encoder->id, FF_COMPLIANCE_NORMAL) == 0)
    return *why = std::string("the ") + format->name + " container cannot hold " + encoder->name +
                  " audio; choose another --audio-codec",
           VFW_E_UNSUPPORTED_AUDIO;
  const AVCodec* decoder = avcodec_find_decoder(in.parameters->codec_id);
  if (!decoder) return *why = "there is no decoder for it to encode it again", S_FALSE;
  r->encoder = avcodec_alloc_context3(encoder);
  r->decoded = av_frame_alloc();
  r->converted = av_frame_alloc();
  r->frame = av_frame_alloc();
  r->packet = av_packet_alloc();
  if (!r->encoder || !r->decoded || !r->converted || !r->frame || !r->packet) return E_OUTOFMEMORY;
  const HRESULT hr = OpenDecoder(in, decoder, r, why);
  if (FAILED(hr)) return hr;
  AVCodecContext* c = r->encoder;
  int e = 0;
  c->sample_rate = ChooseSampleRate(encoder, in.parameters->sample_rate);
  ChooseLayout(encoder, in.parameters->ch_layout, &c->ch_layout);
  c->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
  c->time_base = AVRational{1, c->sample_rate};
  if (m_audioBitRate > 0) c->bit_rate = m_audioBitRate;
  if (format ? (format->flags & AVFMT_GLOBALHEADER) : m_sink->WantsGlobalHeader())
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  e = avcodec_open2(c, encoder, nullptr);
  if (e < 0) {
    char text[200];
    snprintf(text, sizeof text, "the audio encoder %s does not take %d Hz, %d channels%s", encoder->name,
             c->sample_rate, c->ch_layout.nb_channels,
             m_audioBitRate > 0 ? (" at " + std::to_string(m_audioBitRate) + " bit/s").c_str() : "");
    return *why = text, VFW_E_UNSUPPORTED_AUDIO;
  }
  r->fifo = av_audio_fifo_alloc(c->sample_fmt, c->ch_layout.nb_channels, 1024);
  return r->fifo ? S_OK : E_OUTOFMEMORY;
}

// A text subtitle stream into the container's text format. S_FALSE when it
// is to be left out (a picture subtitle, a container without text ones).
HRESULT CVideoFileWriter::OpenSubtitleEncoding(const RelayStream& in, RelayedStream* r, std::string* why) {
  const AVOutputFormat* format = m_output->format;
  const AVCodecID target = UsualSubtitles(format);
  const AVCodecDescriptor* d = avcodec_descriptor_get(in.parameters->codec_id);
  const AVCodec* decoder = avcodec_find_decoder(in.parameters->codec_id);
  const AVCodec* encoder = target != AV_CODEC_ID_NONE ? avcodec_find_encoder(target) : nullptr;
  if (!d || !(d->props & AV_CODEC_PROP_TEXT_SUB) || !decoder || !encoder ||
      avformat_query_codec(format, target, FF_COMPLIANCE_NORMAL) == 0) {
    *why = std::string("the ") + format->name + " container cannot carry it" +
           (encoder && d && !(d->props & AV_CODEC_PROP_TEXT_SUB) ? " (it takes text subtitles only)" : "");
    return S_FALSE;
  }
  r->encoder = avcodec_alloc_context3(encoder);
  r->packet = av_packet_alloc();
  if (!r->encoder || !r->packet) return E_OUTOFMEMORY;
  const HRESULT hr = OpenDecoder(in, decoder, r, why);
  if (FAILED(hr)) return hr;
  AVCodecContext* c = r->encoder;
  int e = 0;
  c->time_base = AV_TIME_BASE_Q;
  c->width = m_width;
  c->height = m_height;
  if (r->decoder->subtitle_header) {
    c->subtitle_header = static_cast<uint8_t*>(av_mallocz(size_t(r->decoder->subtitle_header_size) + 1));
    if (!c->subtitle_header) return E_OUTOFMEMORY;
    memcpy(c->subtitle_header, r->decoder->subtitle_header, size_t(r->decoder->subtitle_header_size));
    c->subtitle_header_size = r->decoder->subtitle_header_size;
  }
  e = avcodec_open2(c, encoder, nullptr);
  if (e < 0)
    return *why = std::string("cannot open the ") + encoder->name + " encoder: " + AvError(e), HrFromAv(e);
  return S_OK;
}

// The container's and the video's metadata, the chapters, and the header.
HRESULT CVideoFileWriter::WriteHeader() {
  Output* o = m_output.get();
  if (o->sink) {
    const HRESULT hr = o->sink->Begin();
    return FAILED(hr) ? Fail(hr, o->sink->Error()) : S_OK;
  }
  if (m_relay) {
    CopyMetadata(&o->muxer->metadata, m_relay->ContainerMetadata());
    CopyMetadata(&o->stream->metadata, m_relay->VideoMetadata());
    o->stream->disposition = m_relay->VideoDisposition();
    for (const CStreamRelay::Chapter& c : m_relay->Chapters()) {
      AVChapter* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
      AVChapter** grown = chapter ? static_cast<AVChapter**>(av_realloc_array(
                                        o->muxer->chapters, o->muxer->nb_chapters + 1, sizeof(AVChapter*)))
                                  : nullptr;
      if (!grown) {
        av_free(chapter);
        return E_OUTOFMEMORY;
      }
      o->muxer->chapters = grown;
      o->muxer->chapters[o->muxer->nb_chapters++] = chapter;
      chapter->id = int64_t(o->muxer->nb_chapters);
      chapter->time_base = kHundredNs;
      chapter->start = c.start;
      chapter->end = c.end;
      av_dict_copy(&chapter->metadata, c.metadata, 0);
    }
  }
  const int r = avformat_write_header(o->muxer, nullptr);
  if (r < 0) return Fail(MuxerFailure(r), MuxerError(r));
  o->headerWritten = true;
  return S_OK;
}

namespace {

// Encodes the frame (null: the end) and writes its packets.
int EncodeAndWrite(AVFormatContext* muxer, RelayedStream* r, AVFrame* frame) {
  int e = avcodec_send_frame(r->encoder, frame);
  while (e >= 0) {
    e = avcodec_receive_packet(r->encoder, r->packet);
    if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return 0;
    if (e < 0) return e;
    if (r->toSink) {
      // The encoder's priming comes before the outputs' time 0, where live
      // outputs (FLV, a stream's connection) have no place for it.
      if (r->packet->pts != AV_NOPTS_VALUE && r->packet->pts < 0) {
        av_packet_unref(r->packet);
        continue;
      }
      r->packet->stream_index = r->sinkIndex;
      e = r->toSink(r->packet);
      continue;
    }
    av_packet_rescale_ts(r->packet, r->encoder->time_base, r->stream->time_base);
    r->packet->stream_index = r->stream->index;
    e = av_interleaved_write_frame(muxer, r->packet);
  }
  return e;
}

// Encodes whole frames of the encoder's size from the FIFO (all of it, the
// last frame shorter, at the end).
int EncodeFromFifo(AVFormatContext* muxer, RelayedStream* r, bool atEnd) {
  AVCodecContext* c = r->encoder;
  const int size = c->frame_size > 0 ? c->frame_size : 1024;
  while (av_audio_fifo_size(r->fifo) >= size || (atEnd && av_audio_fifo_size(r->fifo) > 0)) {
    av_frame_unref(r->frame);
    r->frame->nb_samples = std::min(size, av_audio_fifo_size(r->fifo));
    r->frame->format = c->sample_fmt;
    r->frame->sample_rate = c->sample_rate;
    int e = av_channel_layout_copy(&r->frame->ch_layout, &c->ch_layout);
    if (e >= 0) e = av_frame_get_buffer(r->frame, 0);
    if (e < 0) return e;
    av_audio_fifo_read(r->fifo, reinterpret_cast<void**>(r->frame->extended_data), r->frame->nb_samples);
    r->frame->pts = r->next;
    r->next += r->frame->nb_samples;
    e = EncodeAndWrite(muxer, r, r->frame);
    if (e < 0) return e;
  }
  return 0;
}

// Resamples a decoded frame (null: what the resampler holds) into the FIFO.
int Resample(RelayedStream* r, AVFrame* in) {
  AVCodecContext* c = r->encoder;
  if (!r->resampler) {
    if (!in) return 0;
    int e = swr_alloc_set_opts2(&r->resampler, &c->ch_layout, c->sample_fmt, c->sample_rate, &in->ch_layout,
                                AVSampleFormat(in->format), in->sample_rate, 0, nullptr);
    if (e >= 0) e = swr_init(r->resampler);
    if (e < 0) return e;
  }
  if (r->next == AV_NOPTS_VALUE)
    r->next = in && in->pts != AV_NOPTS_VALUE ? av_rescale_q(in->pts, r->from, c->time_base) : 0;
  const int room = swr_get_out_samples(r->resampler, in ? in->nb_samples : 0);
  if (room <= 0) return 0;
  av_frame_unref(r->converted);
  r->converted->nb_samples = room;
  r->converted->format = c->sample_fmt;
  r->converted->sample_rate = c->sample_rate;
  int e = av_channel_layout_copy(&r->converted->ch_layout, &c->ch_layout);
  if (e >= 0) e = av_frame_get_buffer(r->converted, 0);
  if (e < 0) return e;
  const int got =
      swr_convert(r->resampler, r->converted->extended_data, room,
                  in ? const_cast<const uint8_t**>(in->extended_data) : nullptr, in ? in->nb_samples : 0);
  if (got < 0) return got;
  return av_audio_fifo_write(r->fifo, reinterpret_cast<void**>(r->converted->extended_data), got) < 0
             ? AVERROR(ENOMEM)
             : 0;
}

// Decodes a packet (null: the end) of an audio stream that is encoded again.
int Transcode(AVFormatContext* muxer, RelayedStream* r, const AVPacket* packet) {
  int e = avcodec_send_packet(r->decoder, packet);
  // A damaged packet is skipped, as players do.
  if (e < 0 && e != AVERROR_EOF && e != AVERROR(ENOMEM)) return 0;
  while (e >= 0) {
    e = avcodec_receive_frame(r->decoder, r->decoded);
    if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) break;
    if (e == AVERROR(ENOMEM)) return e;
    if (e < 0) return 0;
    e = Resample(r, r->decoded);
    av_frame_unref(r->decoded);
    if (e < 0) return e;
    e = EncodeFromFifo(muxer, r, false);
    if (e < 0) return e;
  }
  if (packet) return 0;
  if ((e = Resample(r, nullptr)) < 0 || (e = EncodeFromFifo(muxer, r, true)) < 0) return e;
  return EncodeAndWrite(muxer, r, nullptr);
}

// A text subtitle decoded and encoded into the output's text format.
int Resubtitle(AVFormatContext* muxer, RelayedStream* r, AVPacket* packet) {
  AVSubtitle sub = {};
  int got = 0;
  int e = avcodec_decode_subtitle2(r->decoder, &sub, &got, packet);
  if (e < 0 || !got) return 0;  // a damaged cue is skipped
  const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  sub.pts = av_rescale_q(at == AV_NOPTS_VALUE ? 0 : at, r->from, AV_TIME_BASE_Q) +
            av_rescale(sub.start_display_time, AV_TIME_BASE, 1000);
  const uint32_t shown = sub.end_display_time - sub.start_display_time;
  sub.end_display_time = shown;
  sub.start_display_time = 0;
  const int64_t pts = sub.pts;
  std::vector<uint8_t> text(1 << 16);
  e = avcodec_encode_subtitle(r->encoder, text.data(), int(text.size()), &sub);
  avsubtitle_free(&sub);
  if (e < 0) return e;
  AVPacket* out = r->packet;
  av_packet_unref(out);
  if ((e = av_new_packet(out, e)) < 0) return e;
  memcpy(out->data, text.data(), size_t(out->size));
  out->pts = out->dts = av_rescale_q(pts, AV_TIME_BASE_Q, r->stream->time_base);
  out->duration = av_rescale_q(shown, AVRational{1, 1000}, r->stream->time_base);
  out->stream_index = r->stream->index;
  return av_interleaved_write_frame(muxer, out);
}

}  // namespace

// One packet from the relay into its output stream; taken either way.
HRESULT CVideoFileWriter::WriteRelayed(AVPacket* packet) {
  Output* o = m_output.get();
  const int index = packet->stream_index;
  const int k = index >= 0 && size_t(index) < o->relayedOf.size() ? o->relayedOf[size_t(index)] : -1;
  int e = 0;
  if (k >= 0) {
    RelayedStream* r = o->relayed[size_t(k)].get();
    if (r->how == RelayedStream::kCopy && o->sink) {
      packet->stream_index = r->sinkIndex;
      packet->pos = -1;
      e = Emit(packet);
    } else if (r->how == RelayedStream::kCopy) {
      av_packet_rescale_ts(packet, r->from, r->stream->time_base);
      packet->stream_index = r->stream->index;
      packet->pos = -1;
      e = Emit(packet);
    } else if (r->how == RelayedStream::kAudio) {
      e = Transcode(o->muxer, r, packet);
    } else {
      e = Resubtitle(o->muxer, r, packet);
    }
  }
  av_packet_unref(packet);
  if (e < 0)
    return m_streamResult = Fail(MuxerFailure(e), "cannot write the input's other streams: " + AvError(e));
  return S_OK;
}

// After the video's last packet: the rest of the relay, then what the
// encoders of the relayed streams hold. A source that has ended its stream
// has ended the relay already, with all its input has for them; when the
// video ends before its source does (a job that ends the stream itself),
// the other streams end with the video's last frame.
HRESULT CVideoFileWriter::FinishRelayed() {
  Output* o = m_output.get();
  if (!m_relay) return S_OK;
  m_relay->End(o->lastStop);
  while (m_relay->Pop(o->relayPacket)) {
    const HRESULT hr = WriteRelayed(o->relayPacket);
    if (FAILED(hr)) return hr;
  }
  for (const std::unique_ptr<RelayedStream>& r : o->relayed) {
    if (r->how != RelayedStream::kAudio) continue;
    const int e = Transcode(o->muxer, r.get(), nullptr);
    if (e < 0)
      return m_streamResult = Fail(MuxerFailure(e), "cannot write the input's other streams: " + AvError(e));
  }
  return S_OK;
}

STDMETHODIMP CVideoFileWriter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_lock);
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  if (m_sink && m_output) m_sink->SetClock(m_pClock, tStart);
  if (m_pendingComplete) {
    m_pendingComplete = false;
    NotifyEvent(EC_COMPLETE, S_OK, 0);
  }
  return S_OK;
}

STDMETHODIMP CVideoFileWriter::Stop() {
  CAutoLock lock(&m_lock);
  m_pendingComplete = false;
  HRESULT hr = CBaseFilter::Stop();
  EndOutput(!m_abandoned && SUCCEEDED(m_streamResult.load()));
  return hr;
}

HRESULT CVideoFileWriter::WriteSample(IMediaSample* sample) {
  CAutoLock hold(&m_writeLock);
  Output* o = m_output.get();
  if (!o || m_finished || FAILED(m_streamResult.load())) return S_FALSE;
  BYTE* data = nullptr;
  const size_t row = size_t(m_width) * 3, stride = size_t(m_stride);
  const size_t size = row * size_t(m_height);
  // The last row needs no padding after it.
  const size_t needed = stride * size_t(m_height - 1) + row;
  if (FAILED(sample->GetPointer(&data)) || !data || size_t(sample->GetActualDataLength()) < needed)
    return m_streamResult = Fail(VFW_E_BUFFER_UNDERFLOW, "a sample holds less than one frame");
  // The first row of a bottom-up frame is its bottom row.
  const BYTE* top = m_bottomUp ? data + stride * size_t(m_height - 1) : data;
  const ptrdiff_t step = m_bottomUp ? -ptrdiff_t(stride) : ptrdiff_t(stride);
  if (!o->muxer && !o->sink) {
    o->rows.resize(size);
    for (LONG y = 0; y < m_height; y++) memcpy(&o->rows[size_t(y) * row], top + step * y, row);
    if (!WriteAll(o->fd, o->rows.data(), size))
      return m_streamResult =
                 Fail(HrFromErrno(errno), std::string("cannot write the frames: ") + strerror(errno));
    return S_OK;
  }
  // A frame to convert into, once the encoder's thread has room.
  AVFrame* frame = nullptr;
  {
    std::unique_lock<std::mutex> hold(o->encodeLock);
    o->encodeChanged.wait(hold, [o] { return o->quit || o->pending.size() < Output::kEncodeDepth; });
    if (o->quit) return S_FALSE;  // finished
    if (o->unreported) {
      o->unreported = false;
      return m_streamResult.load();
    }
    if (!o->idle.empty()) {
      frame = o->idle.back();
      o->idle.pop_back();
    }
  }
  if (!frame) {
    frame = av_frame_alloc();
    if (!frame || av_frame_copy_props(frame, o->frame) < 0) {
      av_frame_free(&frame);
      return m_streamResult = E_OUTOFMEMORY;
    }
    frame->format = o->frame->format;
    frame->width = o->frame->width;
    frame->height = o->frame->height;
  }
  int r = frame->buf[0] ? av_frame_make_writable(frame) : av_frame_get_buffer(frame, 0);
  if (r < 0) {
    av_frame_free(&frame);
    return m_streamResult = Fail(HrFromAv(r), "cannot make a frame buffer: " + AvError(r));
  }
  if (o->bands) {
    orv::media::BgrToYuv(top, step, o->coefficients, frame, o->bands.get());
  } else {
    // The sample as a frame of its own, top row first, for the scaler's threads.
    AVFrame* in = o->input;
    in->format = AV_PIX_FMT_BGR24;
    in->width = m_width;
    in->height = m_height;
    in->data[0] = const_cast<uint8_t*>(top);
    in->linesize[0] = int(step);
    // A buffer of the sample's memory, so that the scaler takes it without a copy.
    in->buf[0] = av_buffer_create(data, int(needed), [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
    if (!in->buf[0]) return m_streamResult = E_OUTOFMEMORY;
    r = sws_scale_frame(o->scaler, frame, in);
    av_buffer_unref(&in->buf[0]);
    in->data[0] = nullptr;
    if (r < 0) {
      av_frame_free(&frame);
      return m_streamResult = Fail(HrFromAv(r), "cannot convert RGB24 for the encoder: " + AvError(r));
    }
  }
  Output::Pending p;
  p.frame = frame;
  int64_t pts = o->count;
  if (SUCCEEDED(sample->GetTime(&p.start, &p.stop))) pts = av_rescale_q(p.start, kHundredNs, o->codec->time_base);
  if (o->lastPts != AV_NOPTS_VALUE && pts <= o->lastPts) pts = o->lastPts + 1;
  frame->pts = o->lastPts = pts;
  o->count++;
  {
    std::lock_guard<std::mutex> hold(o->encodeLock);
    o->pending.push_back(p);
  }
  o->encodeChanged.notify_all();
  if (!o->encodingThread.joinable()) o->encodingThread = std::thread([this, o] { EncodeFrames(o); });
  return S_OK;
}

// The encoder's thread: each frame given into the encoder, its packets and
// the other streams' up to it into the muxer. After a failure the frames
// are only taken, so that the stream never waits for room.
void CVideoFileWriter::EncodeFrames(Output* o) {
  std::unique_lock<std::mutex> hold(o->encodeLock);
  for (;;) {
    o->encodeChanged.wait(hold, [o] { return o->quit || !o->pending.empty(); });
    if (o->quit) return;
    Output::Pending p = o->pending.front();
    o->pending.pop_front();
    o->encoding = true;
    hold.unlock();
    const HRESULT hr = SUCCEEDED(m_streamResult.load()) ? EncodeFrame(o, p.frame, p.start, p.stop) : S_OK;
    hold.lock();
    if (FAILED(hr)) o->unreported = true;
    o->idle.push_back(p.frame);
    o->encoding = false;
    o->encodeChanged.notify_all();
  }
}

HRESULT CVideoFileWriter::EncodeFrame(Output* o, AVFrame* frame, REFERENCE_TIME start, REFERENCE_TIME stop) {
  int r = avcodec_send_frame(o->codec, frame);
  while (r >= 0) {
    r = avcodec_receive_packet(o->codec, o->packet);
    if (r == AVERROR(EAGAIN)) break;
    if (r < 0) return m_streamResult = Fail(HrFromAv(r), "cannot encode: " + AvError(r));
    r = EmitVideo(o->packet);
    if (r < 0) return m_streamResult = Fail(MuxerFailure(r), MuxerError(r));
  }
  if (r < 0 && r != AVERROR(EAGAIN))
    return m_streamResult = Fail(HrFromAv(r), "cannot encode: " + AvError(r));
  o->lastStop = stop > start ? stop : start + (m_frameDuration > 0 ? m_frameDuration : m_defaultDuration);
  // The other streams' packets up to this frame, interleaved by the muxer.
  while (m_relay && m_relay->PopBefore(start, o->relayPacket)) {
    const HRESULT hr = WriteRelayed(o->relayPacket);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

int CVideoFileWriter::EmitVideo(AVPacket* packet) {
  Output* o = m_output.get();
  if (o->sink) {
    packet->stream_index = o->sinkVideo;  // in the encoder's time base (one frame a tick), as added
    if (packet->duration <= 0) packet->duration = 1;
  } else {
    av_packet_rescale_ts(packet, o->codec->time_base, o->stream->time_base);
    packet->stream_index = o->stream->index;
  }
  return Emit(packet);
}

int CVideoFileWriter::Emit(AVPacket* packet) {
  Output* o = m_output.get();
  if (!o->sink) return av_interleaved_write_frame(o->muxer, packet);
  const HRESULT hr = o->sink->Write(packet);
  av_packet_unref(packet);
  if (FAILED(hr)) o->sinkResult = hr;
  return FAILED(hr) ? AVERROR_EXTERNAL : 0;
}

// The size and rate the encoder was opened for, "WxH at R fps".
std::string CVideoFileWriter::Shape() const {
  char text[64];
  const Output* o = m_output.get();
  const double fps = o && o->codec && o->codec->framerate.den > 0
                         ? double(o->codec->framerate.num) / o->codec->framerate.den
                         : 0.0;
  snprintf(text, sizeof text, "%ldx%ld at %g fps", long(m_width), long(m_height), fps);
  return text;
}

// Why the encoder did not open, in words of what to do: FFmpeg's error codes
// say little here (an encoder that refuses a size answers EINVAL, EPERM or
// worse), and its own line above says more.
std::string CVideoFileWriter::EncoderRefusal(int r) const {
  const AVCodec* e = m_output->encoder;
  if (r == AVERROR(ENOMEM)) return std::string("out of memory opening the encoder ") + e->name;
  std::vector<std::pair<std::string, std::string>> given;
  std::string why, options;
  EncoderOptions(&given, &why);
  for (const auto& kv : given) options += (options.empty() ? " with the options " : ":") + kv.first + "=" + kv.second;
  if ((e->capabilities & AV_CODEC_CAP_HARDWARE) || avcodec_get_hw_config(e, 0))
    return std::string("the encoder ") + e->name + " did not open" + options +
           ": it needs its hardware device, which this machine lacks or cannot give it now; choose a software "
           "encoder with --codec (libx264, ffv1, ...)";
  // Options of the user's own (each one the encoder has) may be what it refuses.
  if (!m_encoding.options.empty())
    return std::string("the encoder ") + e->name + " did not open for " + Shape() + options + " (" + AvError(r) +
           "); check the options";
  return std::string("the encoder ") + e->name + " does not take " + Shape() + options +
         "; choose another encoder with --codec (ffv1 takes any size and rate) or another size or rate";
}

// A failure of the muxer: a write of ours that failed, or a container that
// does not take the stream.
HRESULT CVideoFileWriter::MuxerFailure(int r) const {
  const Output* o = m_output.get();
  if (o->sink) return FAILED(o->sinkResult) ? o->sinkResult : E_FAIL;
  if (o->muxer->pb && o->muxer->pb->error < 0) return HrFromAv(o->muxer->pb->error);
  return r == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_UNSUPPORTED_VIDEO;
}

std::string CVideoFileWriter::MuxerError(int r) const {
  const Output* o = m_output.get();
  if (o->sink) return o->sink->Error();
  if (o->muxer->pb && o->muxer->pb->error < 0)
    return "cannot write " + TargetName() + ": " + AvError(o->muxer->pb->error);
  if (r == AVERROR(ENOMEM)) return "out of memory writing " + TargetName();
  if (!o->seekable)
    return std::string("the ") + o->format->name + " container cannot be written to " + TargetName() +
           " here (it seeks back); choose one that streams (nut, matroska, mpegts)";
  return std::string("the ") + o->format->name + " container does not take " + o->encoder->name + " video of " +
         Shape() + "; choose another container (.nut and .mkv take most encoders) or another encoder with --codec";
}

// The encoder's last packets, the container's trailer, the data on disk.
HRESULT CVideoFileWriter::FinishStream() {
  CAutoLock hold(&m_writeLock);
  Output* o = m_output.get();
  if (!o || m_finished) return S_OK;
  o->StopEncoder(true);
  if (FAILED(m_streamResult.load())) return m_streamResult;
  if (o->muxer || o->sink) {
    int r = avcodec_send_frame(o->codec, nullptr);
    while (r >= 0) {
      r = avcodec_receive_packet(o->codec, o->packet);
      if (r < 0) break;
      r = EmitVideo(o->packet);
      if (r < 0) return m_streamResult = Fail(MuxerFailure(r), MuxerError(r));
    }
    if (r != AVERROR_EOF) return m_streamResult = Fail(HrFromAv(r), "cannot encode: " + AvError(r));
    const HRESULT relayed = FinishRelayed();
    if (FAILED(relayed)) return relayed;
    if (o->sink) {
      const HRESULT ended = o->sink->End();
      if (FAILED(ended)) return m_streamResult = Fail(ended, o->sink->Error());
      m_finished = true;
      return S_OK;
    }
    r = av_write_trailer(o->muxer);
    if (r >= 0) {
      avio_flush(o->muxer->pb);
      r = o->muxer->pb->error;
    }
    if (r < 0) return m_streamResult = Fail(MuxerFailure(r), MuxerError(r));
    if (o->seekable && fsync(o->fd) != 0)
      return m_streamResult = Fail(HrFromErrno(errno), "cannot finish " + TargetName() + ": " + strerror(errno));
  }
  m_finished = true;
  return S_OK;
}

// ---- CVideoFileWriterPin ----

CVideoFileWriterPin::CVideoFileWriterPin(CVideoFileWriter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("Video file writer pin"), filter, lock, phr, WSTR("Input")), m_writer(filter) {}

// Uncompressed 24-bit RGB with a video format block, rows of width x 3 bytes
// or padded to a multiple of 4, as the image size says (none: packed).
HRESULT CVideoFileWriterPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (*pmt->Type() != MEDIATYPE_Video || *pmt->Subtype() != MEDIASUBTYPE_RGB24 ||
      *pmt->FormatType() != FORMAT_VideoInfo || pmt->FormatLength() < sizeof(VIDEOINFOHEADER) ||
      !pmt->Format())
    return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader;
  const LONG height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  if (bmi.biBitCount != 24 || bmi.biCompression != BI_RGB || !orv::media::FrameFits(bmi.biWidth, height))
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (bmi.biSizeImage != 0 && bmi.biSizeImage != DWORD(bmi.biWidth) * 3 * DWORD(height) &&
      bmi.biSizeImage != DWORD(PaddedRowBytes24(bmi.biWidth)) * DWORD(height))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVideoFileWriterPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
  m_writer->m_width = vih->bmiHeader.biWidth;
  m_writer->m_height = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
  const LONG padded = LONG(PaddedRowBytes24(m_writer->m_width));
  m_writer->m_stride = vih->bmiHeader.biSizeImage == DWORD(padded) * DWORD(m_writer->m_height)
                           ? padded
                           : m_writer->m_width * 3;
  if (m_writer->m_cropWidth > 0 && m_writer->m_cropWidth < m_writer->m_width)
    m_writer->m_width = m_writer->m_cropWidth;  // rows keep the stride of the frames' own width
  m_writer->m_bottomUp = vih->bmiHeader.biHeight > 0;
  m_writer->m_frameDuration = vih->AvgTimePerFrame;
  return S_OK;
}

STDMETHODIMP CVideoFileWriterPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  hr = m_writer->WriteSample(pSample);
  // A failure ends the job: the graph hears of it, upstream stops sending.
  if (FAILED(hr)) m_writer->NotifyEvent(EC_ERRORABORT, hr, 0);
  return hr;
}

STDMETHODIMP CVideoFileWriterPin::EndOfStream() {
  const HRESULT hr = m_writer->FinishStream();
  if (FAILED(hr)) {
    m_writer->NotifyEvent(EC_ERRORABORT, hr, 0);
    return S_OK;
  }
  CAutoLock lock(&m_writer->m_lock);
  FILTER_STATE state = State_Stopped;
  m_writer->GetState(0, &state);
  if (state == State_Running)
    m_writer->NotifyEvent(EC_COMPLETE, S_OK, 0);
  else if (state == State_Paused)
    m_writer->m_pendingComplete = true;
  return S_OK;
}
