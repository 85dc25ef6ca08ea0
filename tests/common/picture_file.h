// Bitmaps and picture files read back into the tests' picture type, for
// tests that check what the platform or a filter made: a bitmap through
// GetDIBits and, where the picture helpers are built in, any picture file
// they load (BMP, JPEG, GIF).
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "orvwin.h"
#include "rgb_picture.h"
#include "test_env.h"

#if __has_include("picture.h")
#include "picture.h"
#endif

namespace orv::test {

// The bitmap's pixels as 24-bit rows, bottom first, padded to 4 bytes; false
// when it cannot be read whole.
inline bool ReadBitmap(HBITMAP bitmap, Picture* out) {
  BITMAP bm;
  memset(&bm, 0, sizeof bm);
  if (!bitmap || GetObjectA(bitmap, sizeof bm, &bm) != int(sizeof bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0)
    return false;
  Picture p(bm.bmWidth, bm.bmHeight);
  BITMAPINFO bi;
  memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = bm.bmWidth;
  bi.bmiHeader.biHeight = bm.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(NULL);
  const int got = GetDIBits(screen, bitmap, 0, UINT(bm.bmHeight), p.bytes.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(NULL, screen);
  if (got != bm.bmHeight) return false;
  *out = std::move(p);
  return true;
}

// The same, an empty picture on failure.
inline Picture ReadBitmap(HBITMAP bitmap) {
  Picture p;
  return ReadBitmap(bitmap, &p) ? p : Picture();
}

#if __has_include("picture.h")
inline bool DecodePictureFile(const std::string& path, Picture* out) {
  HBITMAP bitmap = LoadPictureBitmap(WidePath(path).c_str());
  if (!bitmap) return false;
  const bool read = ReadBitmap(bitmap, out);
  DeleteObject(bitmap);
  return read;
}
#endif

}  // namespace orv::test
