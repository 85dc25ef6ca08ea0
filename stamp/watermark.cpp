// IWatermark and IWatermarkTextStyle: the host's settings, each under the
// settings lock.
#include <new>
#include <type_traits>

#include "stamp.h"

namespace {

// The wide text in the thread's ANSI code page, sized for the converted text
// (UTF-8 natively takes up to three bytes a character); empty when it cannot
// be converted.
std::string Narrow(LPCWSTR text) { return orv::kit::NarrowText(text, CP_THREAD_ACP); }

// The body of an IWatermark method, run under the lock: S_OK, or the result
// the body returns; E_OUTOFMEMORY when it runs out of memory, which leaves
// the setting it was making as it was.
template <class Body>
HRESULT Locked(CCritSec* lock, Body body) {
  // The lock is taken inside the try block, so unwinding from a failed allocation releases it
  // before E_OUTOFMEMORY is returned. No exception of that kind reaches the host through the
  // interface.
  try {
    CAutoLock hold(lock);
    // Bodies that return nothing and bodies that return an HRESULT share this helper. The branch
    // that does not fit is discarded at compile time, and decltype does not run the body.
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      return S_OK;
    } else {
      return body();
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace

// The pointers are checked before the lock is taken and before anything is written, so one null
// pointer leaves the other outputs untouched.
STDMETHODIMP CStampFilter::GetImageRect(int* x, int* y, int* width, int* height) {
  CheckPointer(x, E_POINTER);
  CheckPointer(y, E_POINTER);
  CheckPointer(width, E_POINTER);
  CheckPointer(height, E_POINTER);
  return Locked(&m_csSettings, [&] {
    *x = m_imageX;
    *y = m_imageY;
    *width = m_imageWidth;
    *height = m_imageHeight;
  });
}

// The width becomes a multiple of 4 (rounded up, by the remainder's sign).
STDMETHODIMP CStampFilter::SetImageRect(int x, int y, int width, int height) {
  // A width of 321 leaves 1 and becomes 324, while 320 stays. For -5 the remainder is -1, so the
  // result is 0. The sum is made in 64 bits because near INT_MAX it passes the range of int.
  const int r = width % 4;
  if (r != 0) width = int((LONGLONG)width - r + 4);
  return Locked(&m_csSettings, [&] {
    m_imageX = x;
    m_imageY = y;
    m_imageWidth = width;
    m_imageHeight = height;
  });
}

// While the built-in image is in use there is no file name to report, and *name is not written.
// Otherwise the caller owns the string and frees it with SysFreeString.
STDMETHODIMP CStampFilter::GetImageFile(BSTR* name) {
  CheckPointer(name, E_POINTER);
  return Locked(&m_csSettings, [&]() -> HRESULT {
    if (m_useBuiltInImage) return E_INVALIDARG;
    *name = SysAllocString(m_imageFile.c_str());
    return S_OK;
  });
}

// The name is stored before the file is tried, so GetImageFile reports it even when the file
// cannot be opened. In that case the image already held stays, and the result is still S_OK.
STDMETHODIMP CStampFilter::SetImageFile(LPCWSTR name) {
  return Locked(&m_csSettings, [&]() -> HRESULT {
    if (m_useBuiltInImage) return E_INVALIDARG;
    m_imageFile = orv::kit::WideString(name);
    if (m_imageFile.empty()) {
      ReleaseImage();
      return S_OK;
    }
    // Loaded only if it can be opened for reading with others reading too.
    IStream* stream = NULL;
    if (SUCCEEDED(SHCreateStreamOnFileW(m_imageFile.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, &stream)) &&
        stream != NULL) {
      // The stream only tests access. It is released first so that its share mode is not in force
      // while the image is loaded by name.
      stream->Release();
      LoadImageFile(m_imageFile.c_str());
    }
    return S_OK;
  });
}

STDMETHODIMP CStampFilter::GetImageBlend(int* transparency, COLORREF* keyColor, int* keyTolerance) {
  CheckPointer(transparency, E_POINTER);
  CheckPointer(keyColor, E_POINTER);
  CheckPointer(keyTolerance, E_POINTER);
  return Locked(&m_csSettings, [&] {
    *transparency = m_imageTransparency;
    *keyColor = m_imageKeyColor;
    *keyTolerance = m_imageKeyTolerance;
  });
}

STDMETHODIMP CStampFilter::SetImageBlend(int transparency, COLORREF keyColor, int keyTolerance) {
  return Locked(&m_csSettings, [&] {
    m_imageTransparency = transparency;
    m_imageKeyColor = keyColor;
    m_imageKeyTolerance = keyTolerance;
  });
}

// The first call ends the own-image mode for good, as nothing here clears m_imageModeSet. From
// then on FALSE means pass-through: Transform returns at once, without text, copies or snapshot.
STDMETHODIMP CStampFilter::UseBuiltInImage(BOOL use) {
  return Locked(&m_csSettings, [&] {
    m_imageModeSet = 1;
    m_useBuiltInImage = use;
    if (use) LoadBuiltInImage();
    // These defaults replace the host's values for either argument, so a host that wants others
    // calls SetImageRect and SetImageBlend afterwards. The key tolerance is kept.
    m_imageX = 0;
    m_imageY = 0;
    m_imageWidth = 320;
    m_imageHeight = 100;
    m_imageTransparency = 30;
    m_imageKeyColor = 0xFFFFFF;
  });
}

STDMETHODIMP CStampFilter::ShowText(BOOL show) {
  return Locked(&m_csSettings, [&] { m_showText = show != 0; });
}

STDMETHODIMP CStampFilter::SetTextPosition(int x, int y) {
  // Transform holds the same lock for a whole frame, so no frame is drawn with the new x and the
  // old y.
  return Locked(&m_csSettings, [&] {
    m_textX = x;
    m_textY = y;
  });
}

STDMETHODIMP CStampFilter::SetText(LPCWSTR text) {
  return Locked(&m_csSettings, [&] { m_text = Narrow(text); });
}

STDMETHODIMP CStampFilter::SetFontName(LPCWSTR faceName) {
  return Locked(&m_csSettings, [&] {
    // The name is completed in a local string and then swapped in, which cannot fail, so running
    // out of memory keeps the old font.
    std::string name = Narrow(faceName);
    if (name.empty()) name = "Arial";
    m_fontName.swap(name);
  });
}

STDMETHODIMP CStampFilter::SetFontSize(int size) {
  return Locked(&m_csSettings, [&] { m_fontSize = size; });
}

STDMETHODIMP CStampFilter::SetItalic(BOOL italic) {
  return Locked(&m_csSettings, [&] { m_italic = italic; });
}

STDMETHODIMP CStampFilter::SetUnderlined(BOOL underlined) {
  return Locked(&m_csSettings, [&] { m_underlined = underlined; });
}

STDMETHODIMP CStampFilter::SetStrikeOut(BOOL strikeOut) {
  return Locked(&m_csSettings, [&] { m_strikeOut = strikeOut; });
}

STDMETHODIMP CStampFilter::SetFontWeight(int weight) {
  return Locked(&m_csSettings, [&] { m_fontWeight = weight; });
}

STDMETHODIMP CStampFilter::SetTextMode(int mode) {
  return Locked(&m_csSettings, [&] { m_textMode = mode; });
}

STDMETHODIMP CStampFilter::SetTextColor(COLORREF color) {
  return Locked(&m_csSettings, [&] { m_textColor = color; });
}

// Percent to 0-255: the product in 32 bits, then divided in double precision.
STDMETHODIMP CStampFilter::SetTextOpacity(int percent) {
  // 50 gives 12750, then 127.5, stored as 127; 100 gives 255. The unsigned product wraps for huge
  // values, where a signed one would be undefined.
  const int product = int(unsigned(percent) * 255u);
  return Locked(&m_csSettings, [&] { m_textOpacity = int(product / 100.0); });
}

// Turning export off frees nothing here; the next frame that Transform works on releases the
// export buffer.
STDMETHODIMP CStampFilter::EnableFrameExport(BOOL enable) {
  return Locked(&m_csSettings, [&] { m_exportFrames = enable != 0; });
}

// Each call, even one that repeats the current value, puts the snapshot state back to its initial
// values.
STDMETHODIMP CStampFilter::EnableSnapshot(BOOL enable) {
  return Locked(&m_csSettings, [&] {
    m_snapshotTaken = 0;
    m_snapshotStart = 0;
    m_snapshotFirstPending = 1;
    m_snapshotEnabled = enable != 0;
  });
}

STDMETHODIMP CStampFilter::SetSnapshotDelay(int seconds) {
  return Locked(&m_csSettings, [&] { m_snapshotDelay = seconds; });
}

STDMETHODIMP CStampFilter::SetSnapshotWidth(int width) {
  return Locked(&m_csSettings, [&] { m_snapshotWidth = width; });
}

STDMETHODIMP CStampFilter::SetSnapshotHeight(int height) {
  return Locked(&m_csSettings, [&] { m_snapshotHeight = height; });
}

STDMETHODIMP CStampFilter::SetSnapshotFile(LPCWSTR path) {
  // The extension is added whatever the path ends in: "shot" becomes "shot.jpg", and "shot.jpg"
  // becomes "shot.jpg.jpg".
  return Locked(&m_csSettings, [&] { m_snapshotFile = orv::kit::WideString(path) + WSTR(".jpg"); });
}

// ---- IWatermarkTextStyle ----

namespace {

// A colour reference whose top byte is clear.
bool IsRgb(COLORREF color) { return (color & 0xFF000000u) == 0; }

}  // namespace

STDMETHODIMP CStampFilter::SetTextOutline(BOOL show, COLORREF color, int width) {
  // The arguments are checked only when the outline is to be shown; hiding it accepts any colour
  // and width.
  if (show && (!IsRgb(color) || width < 1 || width > 8)) return E_INVALIDARG;
  return Locked(&m_csSettings, [&] {
    m_outline = show ? 1 : 0;
    // Hiding keeps the last colour and width, which GetTextOutline still reports. This return ends
    // only the body, and Locked then gives S_OK.
    if (!show) return;
    m_outlineColor = color;
    m_outlineWidth = width;
  });
}

STDMETHODIMP CStampFilter::GetTextOutline(BOOL* show, COLORREF* color, int* width) {
  CheckPointer(show, E_POINTER);
  CheckPointer(color, E_POINTER);
  CheckPointer(width, E_POINTER);
  return Locked(&m_csSettings, [&] {
    *show = m_outline;
    *color = m_outlineColor;
    *width = m_outlineWidth;
  });
}

STDMETHODIMP CStampFilter::SetTextBox(BOOL show, COLORREF color, int opacity, int padding) {
  // Opacity 0 is accepted, and DrawTextBoxes then leaves the frame alone. The bounds keep its
  // blend weight within 0 to 255: 50 percent gives 127.
  if (show && (!IsRgb(color) || opacity < 0 || opacity > 100 || padding < 0 || padding > 64)) return E_INVALIDARG;
  return Locked(&m_csSettings, [&] {
    m_box = show ? 1 : 0;
    if (!show) return;
    m_boxColor = color;
    m_boxOpacity = opacity;
    m_boxPadding = padding;
  });
}

STDMETHODIMP CStampFilter::GetTextBox(BOOL* show, COLORREF* color, int* opacity, int* padding) {
  CheckPointer(show, E_POINTER);
  CheckPointer(color, E_POINTER);
  CheckPointer(opacity, E_POINTER);
  CheckPointer(padding, E_POINTER);
  return Locked(&m_csSettings, [&] {
    *show = m_box;
    *color = m_boxColor;
    *opacity = m_boxOpacity;
    *padding = m_boxPadding;
  });
}
