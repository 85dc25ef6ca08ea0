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
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  int64_t lastPts = AV_NOPTS_VALUE;
  int64_t count = 0;
  bool headerWritten = false;

  ~Output() {
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&frame);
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
  if (path == "-") {
    if (!codec.empty()) return Fail(E_INVALIDARG, "standard output takes raw BGR24 frames: no encoder");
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
  if (!TargetIsReplaceable(path, &why))
    return Fail(HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME), "cannot write " + path + ": " + why);
  const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
  if (!format)
    return Fail(VFW_E_UNKNOWN_FILE_TYPE, "no container for the name " + path + " (try .mkv, .avi, .mp4)");
  if (format->flags & AVFMT_NOFILE)
    return Fail(VFW_E_UNKNOWN_FILE_TYPE, std::string("the ") + format->name +
                                             " container writes files of its own; choose a video container");
  const AVCodec* encoder = ChooseEncoder(format, codec, &why, &m_encoderMissing);
  if (!encoder) return Fail(VFW_E_UNSUPPORTED_VIDEO, why);
  std::unique_ptr<Output> out(new (std::nothrow) Output());
  if (!out) return E_OUTOFMEMORY;
  intptr_t fd = -1;
  if (!CreateTemporaryBeside(path, ".part", &fd, &out->temporary, &why)) {
    const int e = errno;
    return Fail(HrFromErrno(e), "cannot create a file in " + FolderOf(path) + ": " + why);
  }
  out->fd = int(fd);
  out->ownFd = true;
  out->format = format;
  out->encoder = encoder;
  CAutoLock hold(&m_writeLock);
  m_output = std::move(out);
  return S_OK;
}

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
      buffer ? avio_alloc_context(buffer, bufferSize, 1, &o->fd, nullptr, write, orvmedia::SeekDescriptor) : nullptr;
  if (!o->muxer->pb) {
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  o->muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
  return S_OK;
}

// The encoder, opened with its options for the connected size and rate, in
// BGR24 when it takes it, else in the pixel format nearest to it.
HRESULT CVideoFileWriter::OpenEncoder() {
  Output* o = m_output.get();
  o->codec = avcodec_alloc_context3(o->encoder);
  if (!o->codec) return E_OUTOFMEMORY;
  int num = 1, den = 25;
  const REFERENCE_TIME duration = m_frameDuration > 0 ? m_frameDuration : m_defaultDuration;
  if (duration > 0) av_reduce(&num, &den, duration, 10000000, 65535);
  o->codec->width = m_width;
  o->codec->height = m_height;
  o->codec->time_base = AVRational{num, den};
  o->codec->framerate = AVRational{den, num};
  o->codec->sample_aspect_ratio = AVRational{1, 1};
  const AVPixelFormat* formats = o->encoder->pix_fmts;
  AVPixelFormat chosen = AV_PIX_FMT_BGR24;
  if (formats) {
    bool hasBgr = false;
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; f++)
      hasBgr = hasBgr || *f == AV_PIX_FMT_BGR24;
    if (!hasBgr) chosen = avcodec_find_best_pix_fmt_of_list(formats, AV_PIX_FMT_BGR24, 0, nullptr);
  }
  o->codec->pix_fmt = chosen;
  if (o->muxer->oformat->flags & AVFMT_GLOBALHEADER) o->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  int r = 0;
  if (!m_encoderOptions.empty() &&
      (r = av_dict_parse_string(&options, m_encoderOptions.c_str(), "=", ":", 0)) < 0) {
    av_dict_free(&options);
    return Fail(HrFromAv(r), "invalid encoder options " + m_encoderOptions);
  }
  r = avcodec_open2(o->codec, o->encoder, &options);
  av_dict_free(&options);
  if (r < 0) return Fail(r == AVERROR(ENOMEM) ? E_OUTOFMEMORY : VFW_E_UNSUPPORTED_VIDEO, EncoderRefusal(r));
  return S_OK;
}

// The stream of the open encoder, the frame and the conversion into its
// pixel format, and the container's header.
HRESULT CVideoFileWriter::OpenStream() {
  Output* o = m_output.get();
  o->frame = av_frame_alloc();
  o->packet = av_packet_alloc();
  o->stream = avformat_new_stream(o->muxer, nullptr);
  if (!o->frame || !o->packet || !o->stream) return E_OUTOFMEMORY;
  int r = avcodec_parameters_from_context(o->stream->codecpar, o->codec);
  if (r < 0) return Fail(HrFromAv(r), "cannot describe the stream: " + AvError(r));
  o->stream->time_base = o->codec->time_base;
  o->stream->avg_frame_rate = o->codec->framerate;
  o->frame->format = o->codec->pix_fmt;
  o->frame->width = m_width;
  o->frame->height = m_height;
  r = av_frame_get_buffer(o->frame, 0);
  if (r < 0) return Fail(HrFromAv(r), "cannot make a frame buffer: " + AvError(r));
  o->scaler = sws_getContext(m_width, m_height, AV_PIX_FMT_BGR24, m_width, m_height, o->codec->pix_fmt,
                             SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!o->scaler) return Fail(VFW_E_UNSUPPORTED_VIDEO, "cannot convert RGB24 for the encoder");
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
  const uint8_t* planes[4] = {top, nullptr, nullptr, nullptr};
  const int strides[4] = {int(step), 0, 0, 0};
  sws_scale(o->scaler, planes, strides, 0, m_height, o->frame->data, o->frame->linesize);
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
  const std::string options = m_encoderOptions.empty() ? "" : " with the options " + m_encoderOptions;
  if ((e->capabilities & AV_CODEC_CAP_HARDWARE) || avcodec_get_hw_config(e, 0))
    return std::string("the encoder ") + e->name + " did not open" + options +
           ": it needs its hardware device, which this machine lacks or cannot give it now; choose a software "
           "encoder with --codec (libx264, ffv1, ...)";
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
  if (o->muxer->pb && o->muxer->pb->error < 0) return "cannot write " + m_target + ": " + AvError(o->muxer->pb->error);
  if (r == AVERROR(ENOMEM)) return "out of memory writing " + m_target;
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
    if (fsync(o->fd) != 0)
      return m_streamResult = Fail(HrFromErrno(errno), "cannot finish " + m_target + ": " + strerror(errno));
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
