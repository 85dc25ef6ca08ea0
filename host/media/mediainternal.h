// What the media filters share inside host/media: FFmpeg's headers, error
// texts and their HRESULTs, I/O that a stop interrupts.
#pragma once

#include <errno.h>
#include <string.h>
#include <sys/types.h>

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "orvwin.h"

namespace orv::media {

inline std::string AvError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

inline HRESULT HrFromErrno(int e) {
  switch (e) {
    case ENOENT:
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EACCES:
    case EPERM:
    case EROFS:
      return E_ACCESSDENIED;
    case ENOMEM:
      return E_OUTOFMEMORY;
    default:
      return E_FAIL;
  }
}

inline HRESULT HrFromAv(int err) {
  if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
  if (err == AVERROR_INVALIDDATA) return VFW_E_INVALID_FILE_FORMAT;
  if (err < 0 && err > -4096) return HrFromErrno(-err);
  return E_FAIL;
}

// Stopping I/O that waits. The filters' reads, and their writes of anything
// but a regular file, wait for their descriptor beside a process-wide stop:
// once RequestIoStop has been called (safe in a signal handler too), each
// such wait ends at once, the call failing with errno ECANCELED, until
// ResetIoStop. A descriptor that is ready is still read or written, so only
// a pipe or terminal that has stalled is given up.
void RequestIoStop();
void ResetIoStop();
// Waits until fd has data or its end; false (ECANCELED) on a stop.
bool AwaitReadable(int fd);
// read(), after waiting as AwaitReadable; -1 with errno ECANCELED on a stop.
ssize_t ReadSome(int fd, void* buffer, size_t size);
// Every byte, or false with errno set (ECANCELED on a stop).
bool WriteAll(int fd, const void* data, size_t size);
// Opens a file for reading without waiting for a FIFO's writer (its reads
// wait instead, where a stop ends them); -1 with errno set.
int OpenForReading(const std::string& path);
// AVIO's seek of the descriptor that `opaque` points to (an int).
int64_t SeekDescriptor(void* opaque, int64_t offset, int whence);
// A muxer's output into the descriptor *fd (WriteAll), seeking when it is
// seekable; null without memory. Freed with av_freep(&pb->buffer) and
// avio_context_free.
AVIOContext* DescriptorOutput(int* fd, bool seekable);

// FFmpeg's own messages: errors only, so that a command's output stays its own.
inline void QuietLibraries() {
  static const bool once = [] {
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)once;
}

// The threads of a decoder, an encoder or a conversion for the number asked
// (0: automatic). Sanitizer builds make 0 two, since each of FFmpeg's threads
// costs them many times its work.
inline int CodecThreads(int asked) {
#ifdef ORV_SANITIZED_THREADS
  return asked > 0 ? asked : ORV_SANITIZED_THREADS;
#else
  return asked;
#endif
}

// The matrix pictures of the size are coded with: the one given, else (none,
// or RGB's) BT.709 from 1280 columns or above 576 lines, BT.601 below.
inline AVColorSpace MatrixOf(int matrix, int width, int height) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return AVColorSpace(matrix);
    default:
      return width >= 1280 || height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  }
}

// libswscale's coefficients of the matrix (one of MatrixOf's).
inline const int* SwsCoefficients(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
      return sws_getCoefficients(SWS_CS_ITU709);
    case AVCOL_SPC_FCC:
      return sws_getCoefficients(SWS_CS_FCC);
    case AVCOL_SPC_SMPTE240M:
      return sws_getCoefficients(SWS_CS_SMPTE240M);
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return sws_getCoefficients(SWS_CS_BT2020);
    default:
      return sws_getCoefficients(SWS_CS_ITU601);
  }
}

// The conversions between the pictures' YUV and the filters' RGB24: accurate
// rounding and chroma at full resolution both ways; each chroma sample
// repeated over the pixels it covers and averaged back by area. The pair is
// each other's inverse, so that what the filters leave alone comes back as
// it was (up to RGB24's rounding), and the repeat is the cheapest enlargement
// of the chroma (a Lanczos filter costs five times as much and keeps less).
constexpr int kSwsToRgb = SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
// Pictures scaled to another size: bicubic, as ffmpeg's scale filter by default.
constexpr int kSwsScaled = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;
constexpr int kSwsFromRgb = SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP;

// A scaler from one size and format to another with the flags, its work
// shared among slice threads (0: one for each processor) when it runs
// through sws_scale_frame; nullptr when libswscale cannot make it.
inline SwsContext* MakeScaler(int srcW, int srcH, AVPixelFormat src, int dstW, int dstH, AVPixelFormat dst,
                              int flags, int threads) {
  SwsContext* c = sws_alloc_context();
  if (!c) return nullptr;
  av_opt_set_int(c, "srcw", srcW, 0);
  av_opt_set_int(c, "srch", srcH, 0);
  av_opt_set_int(c, "src_format", src, 0);
  av_opt_set_int(c, "dstw", dstW, 0);
  av_opt_set_int(c, "dsth", dstH, 0);
  av_opt_set_int(c, "dst_format", dst, 0);
  av_opt_set_int(c, "sws_flags", flags, 0);
  av_opt_set_int(c, "threads", threads, 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  return c;
}

// A pixel format of luma and chroma (or grey), not RGB.
inline bool IsYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL));
}

// The full-range formats of JPEG, which say their range by their name.
inline bool IsJpegRange(AVPixelFormat f) {
  return f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P ||
         f == AV_PIX_FMT_YUVJ440P || f == AV_PIX_FMT_YUVJ411P;
}

// The largest frame the filters take: a sample's size is a 32-bit count.
constexpr LONG kMaxSide = 16384;
inline bool FrameFits(LONG width, LONG height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         int64_t(width) * height * 3 <= 0x7FFFFFFF;
}

}  // namespace orv::media
