// IWatermark: the host's settings, each under the settings lock.
#include "stamp.h"

namespace {

// The wide text in the thread's ANSI code page, sized for the converted text
// (UTF-8 natively takes up to three bytes a character); empty when it cannot
// be converted.
std::string Narrow(LPCWSTR text) { return orvkit::NarrowText(text, CP_THREAD_ACP); }

}  // namespace

STDMETHODIMP CStampFilter::GetImageRect(int* x, int* y, int* width, int* height) {
  CheckPointer(x, E_POINTER);
  CheckPointer(y, E_POINTER);
  CheckPointer(width, E_POINTER);
  CheckPointer(height, E_POINTER);
  CAutoLock lock(&m_csSettings);
  *x = m_imageX;
  *y = m_imageY;
  *width = m_imageWidth;
  *height = m_imageHeight;
  return S_OK;
}

// The width becomes a multiple of 4 (rounded up, by the remainder's sign).
STDMETHODIMP CStampFilter::SetImageRect(int x, int y, int width, int height) {
  const int r = width % 4;
  if (r != 0) width = int((LONGLONG)width - r + 4);
  CAutoLock lock(&m_csSettings);
  m_imageX = x;
  m_imageY = y;
  m_imageWidth = width;
  m_imageHeight = height;
  return S_OK;
}

STDMETHODIMP CStampFilter::GetImageFile(BSTR* name) {
  CheckPointer(name, E_POINTER);
  CAutoLock lock(&m_csSettings);
  if (m_useBuiltInImage) return E_INVALIDARG;
  *name = SysAllocString(m_imageFile.c_str());
  return S_OK;
}

STDMETHODIMP CStampFilter::SetImageFile(LPCWSTR name) {
  CAutoLock lock(&m_csSettings);
  if (m_useBuiltInImage) return E_INVALIDARG;
  try {
    m_imageFile = orvkit::WideString(name);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (m_imageFile.empty()) {
    ReleaseImage();
    return S_OK;
  }
  // Loaded only if it can be opened for reading with others reading too.
  IStream* stream = NULL;
  if (SUCCEEDED(SHCreateStreamOnFileW(m_imageFile.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, &stream)) &&
      stream != NULL) {
    stream->Release();
    LoadImageFile(m_imageFile.c_str());
  }
  return S_OK;
}

STDMETHODIMP CStampFilter::GetImageBlend(int* transparency, COLORREF* keyColor, int* keyTolerance) {
  CheckPointer(transparency, E_POINTER);
  CheckPointer(keyColor, E_POINTER);
  CheckPointer(keyTolerance, E_POINTER);
  CAutoLock lock(&m_csSettings);
  *transparency = m_imageTransparency;
  *keyColor = m_imageKeyColor;
  *keyTolerance = m_imageKeyTolerance;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetImageBlend(int transparency, COLORREF keyColor, int keyTolerance) {
  CAutoLock lock(&m_csSettings);
  m_imageTransparency = transparency;
  m_imageKeyColor = keyColor;
  m_imageKeyTolerance = keyTolerance;
  return S_OK;
}

STDMETHODIMP CStampFilter::UseBuiltInImage(BOOL use) {
  CAutoLock lock(&m_csSettings);
  m_imageModeSet = 1;
  m_useBuiltInImage = use;
  if (use) LoadBuiltInImage();
  m_imageX = 0;
  m_imageY = 0;
  m_imageWidth = 320;
  m_imageHeight = 100;
  m_imageTransparency = 30;
  m_imageKeyColor = 0xFFFFFF;
  return S_OK;
}

STDMETHODIMP CStampFilter::ShowText(BOOL show) {
  CAutoLock lock(&m_csSettings);
  m_showText = show != 0;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetTextPosition(int x, int y) {
  CAutoLock lock(&m_csSettings);
  m_textX = x;
  m_textY = y;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetText(LPCWSTR text) {
  try {
    std::string narrow = Narrow(text);
    CAutoLock lock(&m_csSettings);
    m_text.swap(narrow);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP CStampFilter::SetFontName(LPCWSTR faceName) {
  try {
    std::string narrow = Narrow(faceName);
    if (narrow.empty()) narrow = "Arial";
    CAutoLock lock(&m_csSettings);
    m_fontName.swap(narrow);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

STDMETHODIMP CStampFilter::SetFontSize(int size) {
  CAutoLock lock(&m_csSettings);
  m_fontSize = size;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetItalic(BOOL italic) {
  CAutoLock lock(&m_csSettings);
  m_italic = italic;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetUnderlined(BOOL underlined) {
  CAutoLock lock(&m_csSettings);
  m_underlined = underlined;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetStrikeOut(BOOL strikeOut) {
  CAutoLock lock(&m_csSettings);
  m_strikeOut = strikeOut;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetFontWeight(int weight) {
  CAutoLock lock(&m_csSettings);
  m_fontWeight = weight;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetTextMode(int mode) {
  CAutoLock lock(&m_csSettings);
  m_textMode = mode;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetTextColor(COLORREF color) {
  CAutoLock lock(&m_csSettings);
  m_textColor = color;
  return S_OK;
}

// Percent to 0-255: the product in 32 bits, then divided in double precision.
STDMETHODIMP CStampFilter::SetTextOpacity(int percent) {
  const int product = int(unsigned(percent) * 255u);
  CAutoLock lock(&m_csSettings);
  m_textOpacity = int(product / 100.0);
  return S_OK;
}

STDMETHODIMP CStampFilter::EnableFrameExport(BOOL enable) {
  CAutoLock lock(&m_csSettings);
  m_exportFrames = enable != 0;
  return S_OK;
}

STDMETHODIMP CStampFilter::EnableSnapshot(BOOL enable) {
  CAutoLock lock(&m_csSettings);
  m_snapshotTaken = 0;
  m_snapshotStart = 0;
  m_snapshotFirstPending = 1;
  m_snapshotEnabled = enable != 0;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetSnapshotDelay(int seconds) {
  CAutoLock lock(&m_csSettings);
  m_snapshotDelay = seconds;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetSnapshotWidth(int width) {
  CAutoLock lock(&m_csSettings);
  m_snapshotWidth = width;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetSnapshotHeight(int height) {
  CAutoLock lock(&m_csSettings);
  m_snapshotHeight = height;
  return S_OK;
}

STDMETHODIMP CStampFilter::SetSnapshotFile(LPCWSTR path) {
  try {
    orvkit::WString file = orvkit::WideString(path) + WSTR(".jpg");
    CAutoLock lock(&m_csSettings);
    m_snapshotFile.swap(file);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
