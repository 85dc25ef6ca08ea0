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
#include <libswscale/swscale.h>
}

#include "orvwin.h"

namespace orvmedia {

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

// FFmpeg's own messages: errors only, so that a command's output stays its own.
inline void QuietLibraries() {
  static const bool once = [] {
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)once;
}

// The largest frame the filters take: a sample's size is a 32-bit count.
constexpr LONG kMaxSide = 16384;
inline bool FrameFits(LONG width, LONG height) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         int64_t(width) * height * 3 <= 0x7FFFFFFF;
}

}  // namespace orvmedia
