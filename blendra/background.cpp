// The background picture: decoded once per path, stretched to the output
// size and copied under every output frame.
#include <string.h>

#include <algorithm>

#include "blendra.h"

// A new path is checked to open, kept, and built at once; the empty path
// turns the background off, the current one reloads nothing. The check opens
// the file as the decoder does, for reading with readers only beside it, so a
// file held open for writing is refused and changes nothing.
HRESULT CBaseMux::SetBackgroundImage(LPCWSTR path) {
  if (path == NULL) path = WSTR("");
  CAutoLock lock(&m_csData);
  const bool load = path[0] != 0 && !orv::kit::WideEqual(path, m_backgroundPath);
  if (load) {
    IStream* stream = NULL;
    if (FAILED(SHCreateStreamOnFileW(path, STGM_READ | STGM_SHARE_DENY_WRITE, &stream)) || stream == NULL)
      return E_FAIL;
    stream->Release();
  }
  BSTR copy = SysAllocString(path);
  if (copy == NULL) return E_OUTOFMEMORY;
  SysFreeString(m_backgroundPath);
  m_backgroundPath = copy;
  return load ? LoadBackground(path) : S_OK;
}

// Builds the pixels for the current output size: the picture, or black when
// it does not decode or fit. Without an output size nothing is built yet.
HRESULT CBaseMux::LoadBackground(LPCWSTR path) {
  const int width = m_pOutputPin ? m_pOutputPin->OutWidth() : 0;
  const int height = m_pOutputPin ? m_pOutputPin->OutHeight() : 0;
  if (width <= 0 || height <= 0) return S_OK;
  ReleaseBackground();
  const ULONGLONG bytes = PaddedRowBytes24(width) * ULONGLONG(height);
  if (bytes > ULONGLONG(SIZE_MAX)) return E_OUTOFMEMORY;
  m_background.reset(new (std::nothrow) BYTE[size_t(bytes)]());
  if (!m_background) return E_OUTOFMEMORY;
  m_backgroundSize = size_t(bytes);
  m_backgroundWidth = width;
  m_backgroundHeight = height;
  HBITMAP fitted = FitPicture(path, width, height, m_background.get());
  if (fitted == NULL) return E_FAIL;
  DeleteObject(fitted);
  return S_OK;
}

// The picture stretched to width x height and read into buffer as bottom-up
// 24-bit rows. A picture that would grow one way and shrink the other is
// stretched in two steps, the height first.
HBITMAP CBaseMux::FitPicture(LPCWSTR path, int width, int height, BYTE* buffer) {
  HBITMAP picture = LoadPictureBitmap(path);
  if (picture == NULL) return NULL;
  HBITMAP fitted = ScaleBitmap(picture, width, height);
  if (fitted == NULL) {
    BITMAP bm;
    memset(&bm, 0, sizeof(bm));
    HBITMAP tall = GetObjectA(picture, sizeof(bm), &bm) ? ScaleBitmap(picture, bm.bmWidth, height) : NULL;
    if (tall != NULL) {
      fitted = ScaleBitmap(tall, width, height);
      DeleteObject(tall);
    }
  }
  DeleteObject(picture);
  if (fitted == NULL) return NULL;

  BITMAPINFO bi = PictureInfo24(width, height);
  HDC screen = GetDC(NULL);
  HDC dc = screen ? CreateCompatibleDC(screen) : NULL;
  const int lines = dc ? GetDIBits(dc, fitted, 0, UINT(height), buffer, &bi, DIB_RGB_COLORS) : 0;
  if (dc) DeleteDC(dc);
  if (screen) ReleaseDC(NULL, screen);
  if (lines != height) {
    // What could not be read stays black.
    memset(buffer, 0, size_t(PaddedRowBytes24(width) * ULONGLONG(height)));
    DeleteObject(fitted);
    return NULL;
  }
  return fitted;
}

bool CBaseMux::BackgroundReady(int width, int height) {
  if (m_backgroundPath == NULL || m_backgroundPath[0] == 0) return false;
  const bool resized = width > 0 && height > 0 && (width != m_backgroundWidth || height != m_backgroundHeight);
  if (!m_background || resized) LoadBackground(m_backgroundPath);
  return m_background && width > 0 && height > 0;
}

// Within the buffer, the frame and the background's own size.
size_t CBaseMux::CopyBackground(BYTE* frame, size_t size, int width, int height) {
  if (!BackgroundReady(width, height)) return 0;
  const ULONGLONG frameBytes = PaddedRowBytes24(width) * ULONGLONG(height);
  const size_t n = size_t(std::min<ULONGLONG>({ULONGLONG(m_backgroundSize), ULONGLONG(size), frameBytes}));
  memcpy(frame, m_background.get(), n);
  return n;
}

void CBaseMux::ReleaseBackground() {
  m_background.reset();
  m_backgroundSize = 0;
  m_backgroundWidth = m_backgroundHeight = 0;
}
