// Device contexts: the screen's and memory contexts, and object selection.
#include <string.h>

#include <mutex>
#include <new>

#include "gdi/gdiobj.h"
#include "native/winkernel.h"

namespace orv::gdi {
namespace {

// The desktop window is a fixed token: nothing is ever drawn on the screen.
char g_desktop;
HWND Desktop() { return reinterpret_cast<HWND>(&g_desktop); }

template <class T>
void Select(T*& slot, HGDIOBJ& slotHandle, Object* o, HGDIOBJ h) {
  if (slot) --slot->selected;
  slot = static_cast<T*>(o);
  slotHandle = h;
  if (slot) ++slot->selected;
}

// A new context with the default font, brush and pen selected, and for a
// memory context its own 1 x 1 black bitmap.
HDC NewDC(bool memory) {
  HGDIOBJ font = StockFont(), brush = StockBrush(), pen = StockPen();
  std::unique_ptr<DC> dc(new (std::nothrow) DC(memory));
  if (!dc || !brush || !pen) return nullptr;
  DC* raw = dc.get();
  HGDIOBJ bitmap = nullptr;
  if (memory) {
    bitmap = NewBitmap(1, 1);
    if (!bitmap) return nullptr;
  }
  HGDIOBJ h = Register(std::move(dc));
  std::lock_guard<std::mutex> hold(TableLock());
  if (!h) {
    if (bitmap) RemoveLocked(bitmap);
    return nullptr;
  }
  if (bitmap) {
    Object* b = LookupLocked(bitmap);
    b->stock = true;  // owned by the context
    raw->defaultBitmap = bitmap;
    Select(raw->bitmap, raw->bitmapHandle, b, bitmap);
  }
  Select(raw->font, raw->fontHandle, LookupLocked(font), font);
  Select(raw->brush, raw->brushHandle, LookupLocked(brush), brush);
  Select(raw->pen, raw->penHandle, LookupLocked(pen), pen);
  return static_cast<HDC>(h);
}

// Deselects everything and removes the context and its default bitmap.
// DeleteDC frees memory contexts and those of CreateDCA, ReleaseDC the others.
BOOL FreeDC(HDC hdc, bool deleting) {
  std::unique_ptr<Object> gone, goneBitmap;
  {
    std::lock_guard<std::mutex> hold(TableLock());
    Object* o = LookupLocked(hdc);
    if (!o || o->kind != Kind::DC) return FALSE;
    DC* dc = static_cast<DC*>(o);
    if ((dc->memory || dc->created) != deleting) return FALSE;
    Select(dc->bitmap, dc->bitmapHandle, nullptr, nullptr);
    Select(dc->font, dc->fontHandle, nullptr, nullptr);
    Select(dc->brush, dc->brushHandle, nullptr, nullptr);
    Select(dc->pen, dc->penHandle, nullptr, nullptr);
    if (dc->defaultBitmap) {
      Object* b = LookupLocked(dc->defaultBitmap);
      if (b && b->selected == 0) {
        goneBitmap = RemoveLocked(dc->defaultBitmap);
      } else if (b) {
        b->stock = false;  // selected elsewhere: now an ordinary bitmap
      }
    }
    gone = RemoveLocked(hdc);
  }
  return TRUE;
}

}  // namespace
}  // namespace orv::gdi

using namespace orv::gdi;

HWND WINAPI GetDesktopWindow(void) { return Desktop(); }

HDC WINAPI GetDC(HWND hwnd) {
  if (hwnd && hwnd != Desktop()) return nullptr;
  return NewDC(false);
}

int WINAPI ReleaseDC(HWND hwnd, HDC hdc) {
  if (hwnd && hwnd != Desktop()) return 0;
  return FreeDC(hdc, false) ? 1 : 0;
}

HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void* mode) {
  // The display only: a context like the screen's, freed with DeleteDC.
  if (!driver || strcmp(driver, "DISPLAY") != 0 || device || output || mode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HDC hdc = NewDC(false);
  std::lock_guard<std::mutex> hold(TableLock());
  if (DC* dc = static_cast<DC*>(LookupLocked(hdc))) dc->created = true;
  return hdc;
}

HDC WINAPI CreateCompatibleDC(HDC hdc) {
  if (hdc && !LookupAs<DC>(hdc, Kind::DC)) return nullptr;
  return NewDC(true);
}

BOOL WINAPI DeleteDC(HDC hdc) { return FreeDC(hdc, true); }

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ obj) {
  std::lock_guard<std::mutex> hold(TableLock());
  Object* d = LookupLocked(hdc);
  Object* o = LookupLocked(obj);
  if (!d || d->kind != Kind::DC || !o) return nullptr;
  DC* dc = static_cast<DC*>(d);
  HGDIOBJ previous = nullptr;
  switch (o->kind) {
    case Kind::Bitmap:
      if (!dc->memory) return nullptr;
      if (o == dc->bitmap) return obj;
      if (o->selected > 0) return nullptr;  // a bitmap lives in one context at a time
      previous = dc->bitmapHandle;
      Select(dc->bitmap, dc->bitmapHandle, o, obj);
      break;
    case Kind::Font:
      previous = dc->fontHandle;
      Select(dc->font, dc->fontHandle, o, obj);
      break;
    case Kind::Brush:
      previous = dc->brushHandle;
      Select(dc->brush, dc->brushHandle, o, obj);
      break;
    case Kind::Pen:
      previous = dc->penHandle;
      Select(dc->pen, dc->penHandle, o, obj);
      break;
    case Kind::DC:
      return nullptr;
  }
  return previous;
}
