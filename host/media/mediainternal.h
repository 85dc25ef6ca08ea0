// What the media filters share inside host/media: FFmpeg's headers, error
// texts and their HRESULTs.
#pragma once

#include <errno.h>
#include <string.h>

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
