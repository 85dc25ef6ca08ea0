// A picture file read back with the picture helpers (BMP, JPEG, GIF) into
// 24-bit bottom-up rows, for tests that check what a filter wrote.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "picture.h"

namespace orvtest {

// A path of plain ASCII characters as the platform's wide text.
inline std::basic_string<WCHAR> WidePath(const std::string& s) { return std::basic_string<WCHAR>(s.begin(), s.end()); }

struct DecodedPicture {
  int width = 0, height = 0;
  size_t stride = 0;  // bytes a row, padded to 4
  std::vector<BYTE> rows;
  // Pixel (x, y), y counted from the bottom row: blue, green, red.
  const BYTE* Pixel(int x, int y) const { return &rows[size_t(y) * stride + size_t(x) * 3]; }
};

inline bool DecodePictureFile(const std::string& path, DecodedPicture* out) {
  HBITMAP bitmap = LoadPictureBitmap(WidePath(path).c_str());
  if (!bitmap) return false;
  BITMAP bm;
  memset(&bm, 0, sizeof bm);
  GetObjectA(bitmap, sizeof bm, &bm);
  out->width = bm.bmWidth;
  out->height = bm.bmHeight;
  out->stride = PaddedRowBytes24(bm.bmWidth);
  out->rows.assign(out->stride * size_t(bm.bmHeight), 0);
  BITMAPINFO bi;
  memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = bm.bmWidth;
  bi.bmiHeader.biHeight = bm.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  HDC screen = GetDC(NULL);
  const int got = GetDIBits(screen, bitmap, 0, UINT(bm.bmHeight), out->rows.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(NULL, screen);
  DeleteObject(bitmap);
  return got == bm.bmHeight;
}

}  // namespace orvtest
