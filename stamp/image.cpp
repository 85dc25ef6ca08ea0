// The watermark image: the built-in logo or a picture file, scaled to the
// image rectangle when it is loaded, and its blend onto each frame.
#include <string.h>

#include <algorithm>

#include "overlay.h"
#include "picture.h"
#include "stamp.h"

namespace {

// The module that holds this code, whose resources hold the logo.
HINSTANCE ThisModule() {
  HMODULE module = NULL;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&ThisModule)), &module);
  return module;
}

// Reads the bitmap's rows as packed 24-bit rows (width x 3 bytes each) into
// pixels; returns the number of rows read.
int ReadRows(HBITMAP bitmap, int width, int height, BYTE* pixels) {
  const size_t padded = size_t(PaddedRowBytes24(width)), packed = size_t(width) * 3;
  std::unique_ptr<BYTE[]> rows(new (std::nothrow) BYTE[padded * size_t(height)]);
  HDC screen = GetDC(NULL);
  int read = 0;
  if (rows && screen) {
    BITMAPINFO bi = PictureInfo24(width, height);
    read = GetDIBits(screen, bitmap, 0, UINT(height), rows.get(), &bi, DIB_RGB_COLORS);
    if (read < 0) read = 0;
    if (read > height) read = height;
    for (int y = 0; y < read; y++) memcpy(pixels + size_t(y) * packed, rows.get() + size_t(y) * padded, packed);
  }
  if (screen) ReleaseDC(NULL, screen);
  return read;
}

}  // namespace

void CStampFilter::ReleaseImage() {
  m_imagePixels.reset();
  m_pixelsWidth = 0;
  m_pixelsHeight = 0;
}

int CStampFilter::LoadBuiltInImage() {
  HBITMAP bitmap = static_cast<HBITMAP>(
      LoadImageA(ThisModule(), MAKEINTRESOURCEA(IDB_STAMP_LOGO), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR));
  if (bitmap == NULL) return kOverlayBitmapLoad;
  BITMAP bm;
  memset(&bm, 0, sizeof(bm));
  GetObjectA(bitmap, sizeof(bm), &bm);
  const int width = bm.bmWidth, height = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
  m_builtInWidth = width;
  m_builtInHeight = height;
  m_imageWidth = width;
  m_imageHeight = height;
  if (width <= 0 || height <= 0) {
    DeleteObject(bitmap);
    return kOverlayBitmapEmpty;
  }
  ReleaseImage();
  m_imagePixels.reset(new (std::nothrow) BYTE[size_t(width) * size_t(height) * 3]());
  int read = 0;
  if (m_imagePixels) {
    m_pixelsWidth = width;
    m_pixelsHeight = height;
    read = ReadRows(bitmap, width, height, m_imagePixels.get());
  }
  DeleteObject(bitmap);
  return read == height ? kOverlayOk : kOverlayReadBack;
}

void CStampFilter::LoadImageFile(LPCWSTR fileName) {
  const int width = m_imageWidth, height = m_imageHeight;
  if (width == 0 || height == 0) return;
  ReleaseImage();
  // A rectangle that cannot be a picture leaves no image.
  if (width < 0 || height < 0 || LONGLONG(width) * height > 64LL * 1024 * 1024) return;
  m_imagePixels.reset(new (std::nothrow) BYTE[size_t(width) * size_t(height) * 3]());
  if (!m_imagePixels) return;
  m_pixelsWidth = width;
  m_pixelsHeight = height;
  // A picture that does not load or scale leaves the cleared (black) image.
  HBITMAP picture = LoadPictureBitmap(fileName);
  if (picture == NULL) return;
  HBITMAP scaled = ScaleBitmap(picture, width, height);
  DeleteObject(picture);
  if (scaled == NULL) return;
  ReadRows(scaled, width, height, m_imagePixels.get());
  DeleteObject(scaled);
}

// The image over the frame where its rectangle lies, the frame keeping the
// weight of the transparency, pixels near the key colour left out. The image
// is read with the size it was made for, placed at the rectangle's corner.
void CStampFilter::BlendImage(BYTE* frame) {
  if (!m_imagePixels) return;
  // 64-bit arithmetic: transparency and tolerance are taken as given, so the
  // sums may leave the byte range (only their low 8 bits are stored).
  const LONGLONG a = LONGLONG(float(m_imageTransparency / 100.0) * 255.0);
  const LONGLONG kb = (m_imageKeyColor >> 16) & 0xFF, kg = (m_imageKeyColor >> 8) & 0xFF,
                 kr = m_imageKeyColor & 0xFF;
  const LONGLONG t = m_imageKeyTolerance;
  const LONGLONG W = FrameWidth(), H = FrameHeight();
  const LONGLONG x0 = m_imageX, y0 = m_imageY;
  const LONGLONG xEnd = std::min(x0 + m_pixelsWidth, W), yEnd = std::min(y0 + m_pixelsHeight, H);
  for (LONGLONG y = std::max<LONGLONG>(y0, 0); y < yEnd; y++) {
    const BYTE* src = m_imagePixels.get() + size_t((y - y0) * m_pixelsWidth) * 3;
    BYTE* dst = frame + size_t(y * W) * 3;
    for (LONGLONG x = std::max<LONGLONG>(x0, 0); x < xEnd; x++) {
      const BYTE* p = src + size_t(x - x0) * 3;
      if (kb - t < p[0] && p[0] < kb + t && kg - t < p[1] && p[1] < kg + t && kr - t < p[2] && p[2] < kr + t)
        continue;
      BYTE* q = dst + size_t(x) * 3;
      for (int k = 0; k < 3; k++) q[k] = BYTE((q[k] * a + p[k] * (255 - a)) >> 8);
    }
  }
}
