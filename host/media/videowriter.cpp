// The video file writer: RGB24 samples encoded into a container under a
// temporary name, renamed over the target once complete; or raw BGR24
// frames, top-down, to a descriptor.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <vector>

#include "atomicfile.h"
#include "mediainternal.h"
#include "filters.h"
#include "videomedia.h"

using orvmedia::AvError;
using orvmedia::HrFromAv;
using orvmedia::HrFromErrno;
using orvmedia::WriteAll;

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

// Output through libavformat into our own descriptor.
int WritePacket(void* opaque, const uint8_t* buf, int size) {
  return WriteAll(*static_cast<int*>(opaque), buf, size_t(size)) ? size : AVERROR(errno ? errno : EIO);
}
#if LIBAVFORMAT_VERSION_MAJOR < 61
int WritePacketMutable(void* opaque, uint8_t* buf, int size) { return WritePacket(opaque, buf, size); }
#endif
// The encoder of the name, or the container's default; *missing says that
// the libraries have no video encoder of the name given.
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
  if (avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
    *why = std::string("the ") + format->name + " container cannot hold " + codec->name;
    return nullptr;
  }
  return codec;
}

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
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* input = nullptr;  // wraps each sample for the scaler
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  AVPixelFormat pixelFormat = AV_PIX_FMT_BGR24;  // the encoder's
  bool seekable = true;                          // a regular file
  int64_t lastPts = AV_NOPTS_VALUE;
  int64_t count = 0;
  bool headerWritten = false;

  ~Output() {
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
  orvmedia::QuietLibraries();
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
  const AVCodec* encoder = ChooseEncoder(format, codec, &why, &m_encoderMissing);
  if (!encoder) return Fail(VFW_E_UNSUPPORTED_VIDEO, why);
  why = EncodingProblem(encoder);
  if (!why.empty()) return Fail(E_INVALIDARG, why);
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
  out->encoder = encoder;
  out->pixelFormat = m_encoding.pixelFormat.empty() ? DefaultPixelFormat(encoder)
                                                    : av_get_pix_fmt(m_encoding.pixelFormat.c_str());
  CAutoLock hold(&m_writeLock);
  m_output = std::move(out);
  return S_OK;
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
  if (!m_output && !m_target.empty()) {
    const HRESULT hr = PrepareFile(m_target, m_codec);
    if (FAILED(hr)) return hr;
  }
  if (!m_output) return Fail(E_UNEXPECTED, "no output file set");
  HRESULT hr = OpenContainer();
  if (SUCCEEDED(hr)) hr = OpenEncoder();
  if (SUCCEEDED(hr)) hr = OpenStream();
  return hr;
}

// The muxer, writing through our own descriptor.
HRESULT CVideoFileWriter::OpenContainer() {
  Output* o = m_output.get();
  const int r = avformat_alloc_output_context2(&o->muxer, o->format, nullptr, m_target.c_str());
  if (r < 0) return Fail(HrFromAv(r), "cannot make the container: " + AvError(r));
  const int bufferSize = 1 << 16;
  unsigned char* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
#if LIBAVFORMAT_VERSION_MAJOR < 61
  const auto write = WritePacketMutable;
#else
  const auto write = WritePacket;
#endif
  o->muxer->pb =
      buffer ? avio_alloc_context(buffer, bufferSize, 1, &o->fd, nullptr, write,
                                  o->seekable ? orvmedia::SeekDescriptor : nullptr)
             : nullptr;
  if (!o->muxer->pb) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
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
  c->thread_count = m_encoding.threads;
  c->color_primaries = AVColorPrimaries(m_colour.primaries);
  c->color_trc = AVColorTransferCharacteristic(m_colour.transfer);
  if (orvmedia::IsYuv(c->pix_fmt)) {
    // JPEG's pictures are BT.601's whatever their size.
    c->colorspace = o->encoder->id == AV_CODEC_ID_MJPEG ? AVCOL_SPC_BT470BG
                                                        : orvmedia::MatrixOf(m_colour.matrix, m_width, m_height);
    c->color_range = orvmedia::IsJpegRange(c->pix_fmt) || m_colour.range == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG
                                                                                     : AVCOL_RANGE_MPEG;
    c->chroma_sample_location = AVChromaLocation(m_colour.chromaLocation);
  }
  if (o->muxer->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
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
// pixel format, and the container's header.
HRESULT CVideoFileWriter::OpenStream() {
  Output* o = m_output.get();
  o->frame = av_frame_alloc();
  o->input = av_frame_alloc();
  o->packet = av_packet_alloc();
  o->stream = avformat_new_stream(o->muxer, nullptr);
  if (!o->frame || !o->input || !o->packet || !o->stream) return E_OUTOFMEMORY;
  int r = avcodec_parameters_from_context(o->stream->codecpar, o->codec);
  if (r < 0) return Fail(HrFromAv(r), "cannot describe the stream: " + AvError(r));
  o->stream->time_base = o->codec->time_base;
  o->stream->avg_frame_rate = o->codec->framerate;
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
  o->scaler = orvmedia::MakeScaler(m_width, m_height, AV_PIX_FMT_BGR24, m_width, m_height, o->codec->pix_fmt,
                                   orvmedia::kSwsFromRgb, m_encoding.threads);
  if (!o->scaler) return Fail(VFW_E_UNSUPPORTED_VIDEO, "cannot convert RGB24 for the encoder");
  if (orvmedia::IsYuv(o->codec->pix_fmt))
    sws_setColorspaceDetails(o->scaler, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             orvmedia::SwsCoefficients(o->codec->colorspace),
                             o->codec->color_range == AVCOL_RANGE_JPEG, 0, 1 << 16, 1 << 16);
  r = avformat_write_header(o->muxer, nullptr);
  if (r < 0) return Fail(MuxerFailure(r), MuxerError(r));
  o->headerWritten = true;
  return S_OK;
}

STDMETHODIMP CVideoFileWriter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_lock);
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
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
  if (!o->muxer) {
    o->rows.resize(size);
    for (LONG y = 0; y < m_height; y++) memcpy(&o->rows[size_t(y) * row], top + step * y, row);
    if (!WriteAll(o->fd, o->rows.data(), size))
      return m_streamResult =
                 Fail(HrFromErrno(errno), std::string("cannot write the frames: ") + strerror(errno));
    return S_OK;
  }
  int r = av_frame_make_writable(o->frame);
  if (r < 0) return m_streamResult = Fail(HrFromAv(r), "cannot make a frame buffer: " + AvError(r));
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
  r = sws_scale_frame(o->scaler, o->frame, in);
  av_buffer_unref(&in->buf[0]);
  in->data[0] = nullptr;
  if (r < 0) return m_streamResult = Fail(HrFromAv(r), "cannot convert RGB24 for the encoder: " + AvError(r));
  REFERENCE_TIME start = 0, stop = 0;
  int64_t pts = o->count;
  if (SUCCEEDED(sample->GetTime(&start, &stop))) pts = av_rescale_q(start, kHundredNs, o->codec->time_base);
  if (o->lastPts != AV_NOPTS_VALUE && pts <= o->lastPts) pts = o->lastPts + 1;
  o->frame->pts = o->lastPts = pts;
  o->count++;
  r = avcodec_send_frame(o->codec, o->frame);
  while (r >= 0) {
    r = avcodec_receive_packet(o->codec, o->packet);
    if (r == AVERROR(EAGAIN)) break;
    if (r < 0) return m_streamResult = Fail(HrFromAv(r), "cannot encode: " + AvError(r));
    av_packet_rescale_ts(o->packet, o->codec->time_base, o->stream->time_base);
    o->packet->stream_index = o->stream->index;
    r = av_interleaved_write_frame(o->muxer, o->packet);
    if (r < 0) return m_streamResult = Fail(MuxerFailure(r), MuxerError(r));
  }
  if (r < 0 && r != AVERROR(EAGAIN))
    return m_streamResult = Fail(HrFromAv(r), "cannot encode: " + AvError(r));
  return S_OK;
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
  if (o->muxer->pb && o->muxer->pb->error < 0) return HrFromAv(o->muxer->pb->error);
  return r == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_UNSUPPORTED_VIDEO;
}

std::string CVideoFileWriter::MuxerError(int r) const {
  const Output* o = m_output.get();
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
  if (FAILED(m_streamResult.load())) return m_streamResult;
  if (o->muxer) {
    int r = avcodec_send_frame(o->codec, nullptr);
    while (r >= 0) {
      r = avcodec_receive_packet(o->codec, o->packet);
      if (r < 0) break;
      av_packet_rescale_ts(o->packet, o->codec->time_base, o->stream->time_base);
      o->packet->stream_index = o->stream->index;
      r = av_interleaved_write_frame(o->muxer, o->packet);
      if (r < 0) return m_streamResult = Fail(MuxerFailure(r), MuxerError(r));
    }
    if (r != AVERROR_EOF) return m_streamResult = Fail(HrFromAv(r), "cannot encode: " + AvError(r));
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
  if (bmi.biBitCount != 24 || bmi.biCompression != BI_RGB || !orvmedia::FrameFits(bmi.biWidth, height))
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (bmi.biSizeImage != 0 && bmi.biSizeImage != DWORD(bmi.biWidth) * 3 * DWORD(height) &&
      bmi.biSizeImage != DWORD(RgbRowBytes(bmi.biWidth)) * DWORD(height))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CVideoFileWriterPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
  m_writer->m_width = vih->bmiHeader.biWidth;
  m_writer->m_height = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
  const LONG padded = RgbRowBytes(m_writer->m_width);
  m_writer->m_stride = vih->bmiHeader.biSizeImage == DWORD(padded) * DWORD(m_writer->m_height)
                           ? padded
                           : m_writer->m_width * 3;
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
