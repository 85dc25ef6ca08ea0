// Picture decoders behind OleLoadPicture. Every decoder reads untrusted data: sizes are checked
// before anything is allocated for the pixels, and failures leave *out empty.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gdi/bmpcodec.h"
#include "gdi/gdiobj.h"

namespace orv::ole {

enum class PictureFormat { kUnknown, kBmp, kJpeg, kGif, kIcon, kMetafile, kEnhMetafile };

// The format named by the data's signature.
PictureFormat SniffPicture(const uint8_t* data, size_t size);

// maxPixels lowers the largest picture accepted (never above gdi::kMaxPixels); fuzzers use it to keep
// each run short. Pixels are 0x00RRGGBB, top row first.
bool DecodeJpeg(const uint8_t* data, size_t size, bmp::Image* out, int64_t maxPixels = gdi::kMaxPixels);
bool DecodeGif(const uint8_t* data, size_t size, bmp::Image* out, int64_t maxPixels = gdi::kMaxPixels);

// Sniffs and decodes a bitmap, JPEG or GIF file; false for anything else.
bool DecodePicture(const uint8_t* data, size_t size, bmp::Image* out, int64_t maxPixels = gdi::kMaxPixels);

// Whether a picture of w x h is within both the layer's surface limit and maxPixels.
inline bool PictureSizeAllowed(int64_t w, int64_t h, int64_t maxPixels) {
  return gdi::SizeAllowed(w, h) && w * h <= maxPixels;
}

}  // namespace orv::ole
