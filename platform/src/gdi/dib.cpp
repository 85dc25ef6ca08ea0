// Rectangles, block copies and device-independent bits of surfaces.
#include <string.h>

#include <algorithm>

#include "gdi/gdiobj.h"

using namespace orv::gdi;

namespace {

// The layout a BITMAPINFOHEADER describes, when it is one we read and write:
// 24- or 32-bit BI_RGB, rows padded to 4 bytes, bottom-up unless the height is
// negative.
struct Layout {
  int64_t width = 0, height = 0, stride = 0;
  int bytesPerPixel = 0;
  bool topDown = false;
};

bool GetLayout(const BITMAPINFOHEADER& h, Layout& out) {
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biCompression != BI_RGB) return false;
  if (h.biBitCount != 24 && h.biBitCount != 32) return false;
  if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
  out.width = h.biWidth;
  out.height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
  out.topDown = h.biHeight < 0;
  out.bytesPerPixel = h.biBitCount / 8;
  out.stride = (out.width * h.biBitCount + 31) / 32 * 4;
  return true;
}

// The bitmap row of a scan line: scan 0 is the bottom row of a bottom-up
// layout and the top row of a top-down one.
int RowOfScan(const Bitmap& bm, const Layout& l, int64_t scan) {
  return int(l.topDown ? scan : bm.height - 1 - scan);
}

// Clips [start, start + lines) to the scans both the bitmap and the layout
// hold; false when nothing remains.
bool ClipScans(const Bitmap& bm, const Layout& l, UINT start, UINT lines, int64_t& first, int64_t& end) {
  int64_t scans = std::min<int64_t>(bm.height, l.height);
  first = start;
  end = std::min<int64_t>(int64_t(start) + lines, scans);
  return first < end;
}

}  // namespace

int WINAPI FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  DC* dc = LookupAs<DC>(hdc, Kind::DC);
  Brush* b = LookupAs<Brush>(brush, Kind::Brush);
  if (!dc || !b || !rect) return 0;
  if (dc->bitmap) FillBox(dc->bitmap, rect->left, rect->top, rect->right, rect->bottom, b->color);
  return 1;
}

int WINAPI GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO bmi,
                     UINT usage) {
  Bitmap* bm = LookupAs<Bitmap>(hbm, Kind::Bitmap);
  if (!LookupAs<DC>(hdc, Kind::DC) || !bm || !bmi || usage != DIB_RGB_COLORS) return 0;
  BITMAPINFOHEADER& h = bmi->bmiHeader;
  if (!bits) {
    if (h.biSize < sizeof(BITMAPINFOHEADER)) return 0;
    if (h.biBitCount == 0) {
      // Describe the bitmap itself.
      h.biWidth = bm->width;
      h.biHeight = bm->height;
      h.biPlanes = 1;
      h.biBitCount = 32;
      h.biCompression = BI_RGB;
      h.biSizeImage = DWORD(int64_t(bm->width) * 4 * bm->height);
      h.biXPelsPerMeter = h.biYPelsPerMeter = 0;
      h.biClrUsed = h.biClrImportant = 0;
      return bm->height;
    }
    Layout l;
    if (!GetLayout(h, l) || l.stride * l.height > UINT32_MAX) return 0;
    h.biSizeImage = DWORD(l.stride * l.height);
    return bm->height;
  }
  Layout l;
  int64_t first, end;
  if (!GetLayout(h, l) || !ClipScans(*bm, l, start, lines, first, end)) return 0;
  int64_t columns = std::min<int64_t>(bm->width, l.width);
  BYTE* out = static_cast<BYTE*>(bits);
  for (int64_t scan = first; scan < end; ++scan) {
    BYTE* dst = out + (scan - first) * l.stride;
    const uint32_t* src = bm->Row(RowOfScan(*bm, l, scan));
    if (l.bytesPerPixel == 4) {
      memcpy(dst, src, size_t(columns) * 4);  // 0x00RRGGBB is B, G, R, 0 in memory
      memset(dst + columns * 4, 0, size_t(l.stride - columns * 4));
    } else {
      BYTE* d = dst;
      for (int64_t x = 0; x < columns; ++x, d += 3) {
        uint32_t p = src[x];
        d[0] = BYTE(p);
        d[1] = BYTE(p >> 8);
        d[2] = BYTE(p >> 16);
      }
      memset(d, 0, size_t(l.stride - columns * 3));
    }
  }
  return int(end - first);
}

int WINAPI SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* bmi,
                     UINT usage) {
  Bitmap* bm = LookupAs<Bitmap>(hbm, Kind::Bitmap);
  if (!LookupAs<DC>(hdc, Kind::DC) || !bm || !bmi || !bits || usage != DIB_RGB_COLORS) return 0;
  Layout l;
  int64_t first, end;
  if (!GetLayout(bmi->bmiHeader, l) || !ClipScans(*bm, l, start, lines, first, end)) return 0;
  int64_t columns = std::min<int64_t>(bm->width, l.width);
  const BYTE* in = static_cast<const BYTE*>(bits);
  for (int64_t scan = first; scan < end; ++scan) {
    const BYTE* src = in + (scan - first) * l.stride;
    uint32_t* dst = bm->Row(RowOfScan(*bm, l, scan));
    int step = l.bytesPerPixel;
    for (int64_t x = 0; x < columns; ++x, src += step) {
      dst[x] = uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16;
    }
  }
  return int(end - first);
}

BOOL WINAPI BitBlt(HDC hdst, int x, int y, int cx, int cy, HDC hsrc, int x1, int y1, DWORD rop) {
  DC* dst = LookupAs<DC>(hdst, Kind::DC);
  DC* src = LookupAs<DC>(hsrc, Kind::DC);
  if (!dst || !src || rop != SRCCOPY || cx < 0 || cy < 0) return FALSE;
  if (!src->bitmap) return FALSE;  // nothing to read from the screen
  if (!dst->bitmap) return TRUE;
  Bitmap* s = src->bitmap;
  Bitmap* d = dst->bitmap;
  int64_t sx = x1, sy = y1, dx = x, dy = y, w = cx, h = cy;
  // Clip to both surfaces, moving source and destination together.
  if (sx < 0) dx -= sx, w += sx, sx = 0;
  if (sy < 0) dy -= sy, h += sy, sy = 0;
  if (dx < 0) sx -= dx, w += dx, dx = 0;
  if (dy < 0) sy -= dy, h += dy, dy = 0;
  w = std::min({w, s->width - sx, d->width - dx});
  h = std::min({h, s->height - sy, d->height - dy});
  if (w <= 0 || h <= 0) return TRUE;
  auto copyRow = [&](int64_t r) {
    memmove(d->Row(int(dy + r)) + dx, s->Row(int(sy + r)) + sx, size_t(w) * 4);
  };
  if (s == d && dy > sy) {
    for (int64_t r = h - 1; r >= 0; --r) copyRow(r);
  } else {
    for (int64_t r = 0; r < h; ++r) copyRow(r);
  }
  return TRUE;
}
