// Picture files into bitmaps, and bitmaps to a new size.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <type_traits>

#include "picture.h"

namespace {

// Loads a picture file into a screen-compatible bitmap and resizes bitmaps by area weighting.
// LoadPictureBitmap lets OLE decode the file and has CopyBitmap duplicate the decoded bitmap.
// ScaleBitmap reads the pixels into padded 24-bit rows, runs one of the two resamplers and writes
// the result into a new bitmap. Both take the source size from BitmapSize, and both return null
// when a step fails.
bool BitmapSize(HBITMAP bitmap, int* width, int* height) {
  BITMAP bm;
  memset(&bm, 0, sizeof bm);
  if (!bitmap || GetObjectA(bitmap, sizeof bm, &bm) == 0) return false;
  *width = bm.bmWidth;
  *height = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
  return *width > 0 && *height > 0;
}

// A new screen-compatible copy of the bitmap (width x height), through two memory device contexts.
HBITMAP CopyBitmap(HBITMAP source, int width, int height) {
  HDC screen = GetDC(nullptr);
  if (!screen) return nullptr;
  HBITMAP copy = nullptr;
  HDC from = CreateCompatibleDC(screen);
  HDC to = CreateCompatibleDC(screen);
  // Made from the screen context: a new memory context holds a monochrome bitmap, and a bitmap
  // compatible with that would lose the colours.
  if (from && to) copy = CreateCompatibleBitmap(screen, width, height);
  if (copy) {
    HGDIOBJ oldFrom = SelectObject(from, source);
    HGDIOBJ oldTo = SelectObject(to, copy);
    const bool ok = oldFrom && oldTo && BitBlt(to, 0, 0, width, height, from, 0, 0, SRCCOPY);
    if (oldFrom) SelectObject(from, oldFrom);
    if (oldTo) SelectObject(to, oldTo);
    if (!ok) {
      DeleteObject(copy);
      copy = nullptr;
    }
  }
  if (to) DeleteDC(to);
  if (from) DeleteDC(from);
  ReleaseDC(nullptr, screen);
  return copy;
}

}  // namespace

HBITMAP LoadPictureBitmap(LPCWSTR fileName) {
  if (!fileName) return nullptr;
  IStream* stream = nullptr;
  if (FAILED(SHCreateStreamOnFileW(fileName, STGM_READ | STGM_SHARE_DENY_WRITE, &stream)) || !stream)
    return nullptr;
  IPicture* picture = nullptr;
  HRESULT hr = OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(&picture));
  stream->Release();
  if (FAILED(hr) || !picture) return nullptr;

  HBITMAP result = nullptr;
  SHORT type = PICTYPE_NONE;
  OLE_HANDLE handle = 0;
  if (SUCCEEDED(picture->get_Type(&type)) && type == PICTYPE_BITMAP &&
      SUCCEEDED(picture->get_Handle(&handle)) && handle) {
    // A 32-bit OLE_HANDLE in a 64-bit process holds the handle's low half, which widens with its sign.
    HBITMAP bitmap = reinterpret_cast<HBITMAP>(LONG_PTR(std::make_signed_t<OLE_HANDLE>(handle)));
    int width = 0, height = 0;
    // The picture object owns its bitmap and deletes it on its final Release, so the copy has to
    // be finished before that.
    if (BitmapSize(bitmap, &width, &height)) result = CopyBitmap(bitmap, width, height);
  }
  picture->Release();
  return result;
}

HBITMAP ScaleBitmap(HBITMAP bitmap, int width, int height) {
  // The resamplers take sizes as WORD, so a value above 65535 would be cut by the casts below.
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return nullptr;
  int oldWidth = 0, oldHeight = 0;
  if (!BitmapSize(bitmap, &oldWidth, &oldHeight) || oldWidth > 0xFFFF || oldHeight > 0xFFFF) return nullptr;
  // Never shrunk along one axis and enlarged along the other.
  if ((oldWidth > width && oldHeight < height) || (oldWidth < width && oldHeight > height)) return nullptr;

  HDC screen = GetDC(nullptr);
  if (!screen) return nullptr;
  // The new bitmap first: the layer refuses sizes it cannot hold before anything large is allocated.
  HBITMAP result = CreateCompatibleBitmap(screen, width, height);
  std::unique_ptr<BYTE[]> in, out;
  if (result) {
    in.reset(new (std::nothrow) BYTE[PaddedRowBytes24(oldWidth) * size_t(oldHeight)]);
    out.reset(new (std::nothrow) BYTE[PaddedRowBytes24(width) * size_t(height)]);
  }
  // Both buffers are still null when no bitmap could be made, so this one test covers that failure
  // too.
  bool ok = in && out;
  if (ok) {
    BITMAPINFO bi = PictureInfo24(oldWidth, oldHeight);
    ok = GetDIBits(screen, bitmap, 0, UINT(oldHeight), in.get(), &bi, DIB_RGB_COLORS) == oldHeight;
  }
  if (ok) {
    // Mixed directions are already ruled out, so a case that fails this test shrinks on neither
    // axis: 640 x 480 to 640 x 600 enlarges, while an unchanged size goes through the shrink.
    if (oldWidth >= width && oldHeight >= height)
      ok = ShrinkPicture24(in.get(), out.get(), WORD(oldWidth), WORD(oldHeight), WORD(width), WORD(height));
    else
      ok = EnlargePicture24(in.get(), out.get(), WORD(oldWidth), WORD(oldHeight), WORD(width), WORD(height));
  }
  if (ok) {
    BITMAPINFO bi = PictureInfo24(width, height);
    ok = SetDIBits(screen, result, 0, UINT(height), out.get(), &bi, DIB_RGB_COLORS) == height;
  }
  ReleaseDC(nullptr, screen);
  if (!ok && result) {
    DeleteObject(result);
    result = nullptr;
  }
  return result;
}
