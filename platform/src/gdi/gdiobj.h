// Internal GDI object model shared by the GDI sources of the native layer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "native/wingdi.h"

namespace orv::gdi {

enum class Kind { Bitmap, Font, Brush, Pen, DC };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
  // Number of device contexts the object is selected into (guarded by the
  // handle table's lock); a selected object is never deleted.
  int selected = 0;
  // Owned by the layer (the default objects of device contexts): DeleteObject
  // succeeds without deleting it.
  bool stock = false;
};

// A surface of 32-bit pixels 0x00RRGGBB, top row first; holds 24-bit colour exactly.
struct Bitmap : Object {
  Bitmap(int w, int h) : Object(Kind::Bitmap), width(w), height(h), pixels(size_t(w) * size_t(h), 0) {}
  int width;
  int height;
  std::vector<uint32_t> pixels;
  uint32_t* Row(int y) { return pixels.data() + size_t(y) * size_t(width); }
};

// Registers a new object and returns its handle; nullptr on allocation failure.
HGDIOBJ Register(std::unique_ptr<Object> obj);
// The live object behind a handle, or nullptr when the handle is not one of
// ours or is of another kind. Never crashes on a stale or foreign handle.
Object* Lookup(HGDIOBJ h);
template <class T>
T* LookupAs(HGDIOBJ h, Kind k) {
  Object* o = Lookup(h);
  return o && o->kind == k ? static_cast<T*>(o) : nullptr;
}

// Makes a bitmap object of w x h (w, h > 0, within the size limit); nullptr on failure.
HBITMAP NewBitmap(int w, int h);

// Largest surface the layer makes: 16384 on a side and 64 megapixels.
constexpr int kMaxSide = 16384;
constexpr int64_t kMaxPixels = 64ll * 1024 * 1024;
inline bool SizeAllowed(int64_t w, int64_t h) {
  return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

struct RealizedFont;
struct Glyph;

struct Font : Object {
  Font() : Object(Kind::Font) {}
  LOGFONTA request{};                  // as given to CreateFontIndirectA
  std::shared_ptr<RealizedFont> face;  // shared, cached realisation
};

struct Brush : Object {
  explicit Brush(uint32_t c) : Object(Kind::Brush), color(c) {}
  uint32_t color;  // 0x00RRGGBB
};

struct Pen : Object {
  Pen(int w, uint32_t c) : Object(Kind::Pen), width(w), color(c) {}
  int width;       // 0 draws one pixel wide
  uint32_t color;  // 0x00RRGGBB
};

// One element of a recorded path: a glyph outline at an integer origin
// (pen position on the baseline), or a filled rectangle (underline, strike-out).
struct PathItem {
  std::shared_ptr<RealizedFont> font;
  const Glyph* glyph = nullptr;  // nullptr: rectangle
  int x = 0, y = 0;              // glyph origin, or the rectangle's top-left
  int w = 0, h = 0;              // rectangle size
};

enum class PathState { None, Open, Closed };

struct DC : Object {
  explicit DC(bool mem) : Object(Kind::DC), memory(mem) {}
  const bool memory;  // false: a screen context, which has no surface
  bool created = false;  // a screen context of CreateDCA (freed by DeleteDC)
  Bitmap* bitmap = nullptr;
  HGDIOBJ bitmapHandle = nullptr;
  HGDIOBJ defaultBitmap = nullptr;  // the memory context's own 1 x 1 bitmap
  Font* font = nullptr;
  HGDIOBJ fontHandle = nullptr;
  Brush* brush = nullptr;
  HGDIOBJ brushHandle = nullptr;
  Pen* pen = nullptr;
  HGDIOBJ penHandle = nullptr;
  COLORREF textColor = 0;
  COLORREF bkColor = 0xFFFFFF;
  int bkMode = OPAQUE;
  PathState pathState = PathState::None;
  std::vector<PathItem> path;
};

// The table's lock, for changes that must be atomic with lookups (selection).
std::mutex& TableLock();
// Lookup and removal with TableLock() held; the removed object is the caller's.
Object* LookupLocked(HGDIOBJ h);
std::unique_ptr<Object> RemoveLocked(HGDIOBJ h);

// The layer's shared default objects: font, white brush, black pen.
HGDIOBJ StockFont();
HGDIOBJ StockBrush();
HGDIOBJ StockPen();

// 0x00BBGGRR to the surface's 0x00RRGGBB.
inline uint32_t ToPixel(COLORREF c) { return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu); }

// A 1-bit coverage mask as horizontal runs, relative to an origin.
struct Span {
  int32_t y, x0, x1;  // row, [x0, x1)
};
using Mask = std::vector<Span>;

// Sets every pixel of the mask, placed at (ox, oy), to color, clipped to the bitmap.
inline void PaintMask(Bitmap* bm, const Mask& m, int ox, int oy, uint32_t color) {
  for (const Span& s : m) {
    int64_t y = int64_t(oy) + s.y;
    if (y < 0 || y >= bm->height) continue;
    int64_t x0 = int64_t(ox) + s.x0, x1 = int64_t(ox) + s.x1;
    if (x0 < 0) x0 = 0;
    if (x1 > bm->width) x1 = bm->width;
    uint32_t* row = bm->Row(int(y));
    for (int64_t x = x0; x < x1; ++x) row[x] = color;
  }
}

// Fills [x0, x1) x [y0, y1), clipped to the bitmap.
void FillBox(Bitmap* bm, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t color);

}  // namespace orv::gdi
