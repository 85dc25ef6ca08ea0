// The GDI handle table and the plain objects: bitmaps, brushes, pens.
#include "gdi/gdiobj.h"

#include <string.h>

#include <deque>
#include <mutex>
#include <new>

namespace orv::gdi {
namespace {

static_assert(sizeof(uintptr_t) == 8, "handles carry a 32-bit generation above the slot index");

// A handle is (generation << 32) | ((slot + 1) << 4) | kTag; a freed slot's
// generation changes, so a stale handle no longer matches.
constexpr uintptr_t kTag = 0x8;
// Freed slots wait in a queue of at least this many before reuse.
constexpr size_t kReuseDelay = 256;

struct Slot {
  std::unique_ptr<Object> obj;
  uint32_t gen = 1;
};

// free holds the indexes of emptied slots, oldest first. Slots may move when the vector grows, so
// a Slot pointer is good only while the lock is held; the objects themselves stay where they are.
struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  std::deque<uint32_t> free;
};

Table& TheTable() {
  static Table* t = new Table;  // never destroyed: handles may be used until exit
  return *t;
}

HGDIOBJ Encode(uint32_t index, uint32_t gen) {
  // Slot 0 in generation 1 gives 0x100000018. Adding 1 to the index keeps the slot part from being
  // 0.
  return reinterpret_cast<HGDIOBJ>((uintptr_t(gen) << 32) | (uintptr_t(index + 1) << 4) | kTag);
}

// Undoes Encode and checks each part: the tag, the slot range, that the slot is filled and that
// the generation matches. Needs the lock.
Slot* Find(Table& t, HGDIOBJ h) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if ((v & 0xF) != kTag) return nullptr;
  uintptr_t index = ((v & 0xFFFFFFFFu) >> 4);
  if (index == 0 || index > t.slots.size()) return nullptr;
  Slot& s = t.slots[index - 1];
  if (!s.obj || s.gen != uint32_t(v >> 32)) return nullptr;
  return &s;
}

}  // namespace

std::mutex& TableLock() { return TheTable().lock; }

Object* LookupLocked(HGDIOBJ h) {
  Slot* s = Find(TheTable(), h);
  return s ? s->obj.get() : nullptr;
}

// Takes ownership in every case. If no slot can be had, the object is destroyed and null is
// returned.
HGDIOBJ Register(std::unique_ptr<Object> obj) {
  if (!obj) return nullptr;
  Table& t = TheTable();
  std::lock_guard<std::mutex> hold(t.lock);
  try {
    uint32_t index;
    // A slot is reused only when more than 256 are waiting, and the longest waiting goes first.
    if (t.free.size() > kReuseDelay) {
      index = t.free.front();
      t.free.pop_front();
    } else {
      // The index plus 1 is shifted up by 4 and must stay within the low 32 bits: 2^27 << 4 is
      // 2^31.
      if (t.slots.size() >= (1u << 27)) return nullptr;
      t.slots.emplace_back();
      index = uint32_t(t.slots.size() - 1);
    }
    Slot& s = t.slots[index];
    s.obj = std::move(obj);
    return Encode(index, s.gen);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Object* Lookup(HGDIOBJ h) {
  std::lock_guard<std::mutex> hold(TableLock());
  return LookupLocked(h);
}

// Empties the slot and hands the object to the caller, who can then destroy it after releasing the
// lock.
std::unique_ptr<Object> RemoveLocked(HGDIOBJ h) {
  Table& t = TheTable();
  Slot* s = Find(t, h);
  if (!s) return nullptr;
  std::unique_ptr<Object> obj = std::move(s->obj);
  // The handle goes stale here, before the slot is queued. After 0xFFFFFFFF the generation goes on
  // at 1, skipping 0.
  if (++s->gen == 0) s->gen = 1;
  uint32_t index = uint32_t(s - t.slots.data());
  try {
    t.free.push_back(index);
  } catch (const std::bad_alloc&) {
    // The slot is lost for reuse; nothing else suffers.
  }
  return obj;
}

HBITMAP NewBitmap(int w, int h) {
  if (!SizeAllowed(w, h)) return nullptr;
  std::unique_ptr<Bitmap> bm(new (std::nothrow) Bitmap(0, 0));
  if (!bm) return nullptr;
  try {
    bm->pixels.resize(size_t(w) * size_t(h), 0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The size is set only after the pixels exist, so the bitmap never claims more than it holds.
  // New pixels are 0.
  bm->width = w;
  bm->height = h;
  return static_cast<HBITMAP>(Register(std::move(bm)));
}

// Fills columns x0 to x1 - 1 and rows y0 to y1 - 1, clipped to the bitmap. On a bitmap 10 wide, x
// from -3 to 4 fills columns 0 to 3. An empty or reversed box draws nothing.
void FillBox(Bitmap* bm, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t color) {
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > bm->width) x1 = bm->width;
  if (y1 > bm->height) y1 = bm->height;
  if (x0 >= x1 || y0 >= y1) return;
  for (int64_t y = y0; y < y1; ++y) {
    uint32_t* row = bm->Row(int(y));
    for (int64_t x = x0; x < x1; ++x) row[x] = color;
  }
}

namespace {

HGDIOBJ MakeStock(std::unique_ptr<Object> o) {
  if (!o) return nullptr;
  // Marked before registration, so DeleteObject can't meet the object without its mark.
  o->stock = true;
  return Register(std::move(o));
}

}  // namespace

HGDIOBJ StockBrush() {
  static HGDIOBJ h = MakeStock(std::unique_ptr<Object>(new (std::nothrow) Brush(0xFFFFFF)));
  return h;
}

HGDIOBJ StockPen() {
  static HGDIOBJ h = MakeStock(std::unique_ptr<Object>(new (std::nothrow) Pen(0, 0)));
  return h;
}

}  // namespace orv::gdi

using namespace orv::gdi;

HBITMAP WINAPI CreateCompatibleBitmap(HDC hdc, int width, int height) {
  // The DC is only checked for being valid; the bitmap's format does not depend on it.
  if (!LookupAs<DC>(hdc, Kind::DC)) return nullptr;
  return NewBitmap(width, height);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
  std::unique_ptr<Object> b(new (std::nothrow) Brush(ToPixel(color)));
  return static_cast<HBRUSH>(Register(std::move(b)));
}

HPEN WINAPI CreatePen(int style, int width, COLORREF color) {
  if (style != PS_SOLID) return nullptr;
  // A negative width is stored as 0, which text strokes draw one pixel wide.
  std::unique_ptr<Object> p(new (std::nothrow) Pen(width < 0 ? 0 : width, ToPixel(color)));
  return static_cast<HPEN>(Register(std::move(p)));
}

BOOL WINAPI DeleteObject(HGDIOBJ obj) {
  // Declared outside the block so that the object is destroyed after the table lock is released.
  std::unique_ptr<Object> gone;
  {
    std::lock_guard<std::mutex> hold(TableLock());
    Object* o = LookupLocked(obj);
    // This test comes before the stock test, so a stock object that is selected gives FALSE. One
    // that isn't gives TRUE and stays in the table.
    if (!o || o->kind == Kind::DC || o->selected > 0) return FALSE;
    if (o->stock) return TRUE;
    gone = RemoveLocked(obj);
  }
  return TRUE;
}

int WINAPI GetObjectA(HANDLE obj, int size, LPVOID out) {
  // Held until the copy is done, so the object can't be deleted halfway.
  std::lock_guard<std::mutex> hold(TableLock());
  Object* o = LookupLocked(obj);
  if (!o) return 0;
  if (o->kind == Kind::Bitmap) {
    if (!out) return int(sizeof(BITMAP));
    if (size < int(sizeof(BITMAP))) return 0;
    const Bitmap* b = static_cast<const Bitmap*>(o);
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = b->width;
    bm.bmHeight = b->height;
    // Each pixel takes 4 bytes and rows have no padding: a width of 10 gives 40.
    bm.bmWidthBytes = b->width * 4;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = 32;
    bm.bmBits = nullptr;
    memcpy(out, &bm, sizeof bm);
    return int(sizeof bm);
  }
  if (o->kind == Kind::Font) {
    if (!out) return int(sizeof(LOGFONTA));
    if (size <= 0) return 0;
    // Unlike a bitmap, a font may be copied in part: a smaller buffer gets the first size bytes,
    // and the result says how many.
    int n = size < int(sizeof(LOGFONTA)) ? size : int(sizeof(LOGFONTA));
    memcpy(out, &static_cast<const Font*>(o)->request, size_t(n));
    return n;
  }
  return 0;
}
