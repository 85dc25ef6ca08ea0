// The watermark filter: an in-place transform of 24-bit RGB video that blends
// a picture, draws a line of text, keeps copies of frames and takes a
// one-time JPEG thumbnail, steered through IWatermark.
#pragma once

#include <memory>
#include <string>

#include "orvane/stampfilter.h"
#include "overlay.h"
#include "streams.h"

// Identifier of the built-in logo's bitmap resource.
#include "resource.h"

// printf-style formatting into an 8-bit string (empty for a null format).
std::string FormatText(const char* format, ...);

// A copy of a frame's buffer: allocated at first use, grown when a larger
// frame comes, never shrunk.
class CFrameCopy {
 public:
  // Copies length bytes; on allocation failure the copy is empty.
  void Assign(const BYTE* frame, size_t length);
  void Release();
  const BYTE* Data() const { return m_data.get(); }
  size_t Length() const { return m_length; }

 private:
  std::unique_ptr<BYTE[]> m_data;
  size_t m_capacity = 0;
  size_t m_length = 0;
};

class CStampFilter : public CTransInPlaceFilter, public IWatermark, public IWatermarkTextStyle {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) override;
  HRESULT Transform(IMediaSample* pSample) override;

  // IWatermark, in slot order.
  STDMETHODIMP GetImageRect(int* x, int* y, int* width, int* height) override;
  STDMETHODIMP SetImageRect(int x, int y, int width, int height) override;
  STDMETHODIMP GetImageFile(BSTR* name) override;
  STDMETHODIMP SetImageFile(LPCWSTR name) override;
  STDMETHODIMP GetImageBlend(int* transparency, COLORREF* keyColor, int* keyTolerance) override;
  STDMETHODIMP SetImageBlend(int transparency, COLORREF keyColor, int keyTolerance) override;
  STDMETHODIMP UseBuiltInImage(BOOL use) override;
  STDMETHODIMP GetInputFrame(BYTE** buffer, int* width, int* height) override;
  STDMETHODIMP ShowText(BOOL show) override;
  STDMETHODIMP SetTextPosition(int x, int y) override;
  STDMETHODIMP SetText(LPCWSTR text) override;
  STDMETHODIMP SetFontName(LPCWSTR faceName) override;
  STDMETHODIMP SetFontSize(int size) override;
  STDMETHODIMP SetItalic(BOOL italic) override;
  STDMETHODIMP SetUnderlined(BOOL underlined) override;
  STDMETHODIMP SetStrikeOut(BOOL strikeOut) override;
  STDMETHODIMP SetFontWeight(int weight) override;
  STDMETHODIMP SetTextMode(int mode) override;
  STDMETHODIMP SetTextColor(COLORREF color) override;
  STDMETHODIMP SetTextOpacity(int percent) override;
  STDMETHODIMP EnableFrameExport(BOOL enable) override;
  STDMETHODIMP ExportFrame() override;
  STDMETHODIMP EnableSnapshot(BOOL enable) override;
  STDMETHODIMP SetSnapshotDelay(int seconds) override;
  STDMETHODIMP SetSnapshotWidth(int width) override;
  STDMETHODIMP SetSnapshotHeight(int height) override;
  STDMETHODIMP SetSnapshotFile(LPCWSTR path) override;
  STDMETHODIMP GetRecentFrame(BYTE** buffer, int* length, int* width, int* height) override;

  // IWatermarkTextStyle, in slot order.
  STDMETHODIMP SetTextOutline(BOOL show, COLORREF color, int width) override;
  STDMETHODIMP GetTextOutline(BOOL* show, COLORREF* color, int* width) override;
  STDMETHODIMP SetTextBox(BOOL show, COLORREF color, int opacity, int padding) override;
  STDMETHODIMP GetTextBox(BOOL* show, COLORREF* color, int* opacity, int* padding) override;

  // The overlay description of the current text settings (under m_csSettings).
  std::string BuildDescription();

  // Name of the section that ExportFrame writes into.
  static const char kExportSection[];
  // The largest thumbnail, in pixels.
  static const LONGLONG kMaxThumbnailPixels = 1920LL * 1080;

 protected:
  CStampFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CStampFilter() override;

 private:
  enum Mode { kOwnImage, kBuiltInImage, kPassThrough };
  Mode ImageMode() const;

  // Frame width and height of the connection format.
  int FrameWidth() const { return m_videoInfo.bmiHeader.biWidth; }
  int FrameHeight() const { return m_videoInfo.bmiHeader.biHeight; }

  // The watermark image (image.cpp). Codes as the overlay items' loaders.
  int LoadBuiltInImage();
  void LoadImageFile(LPCWSTR fileName);
  void BlendImage(BYTE* frame);
  void ReleaseImage();

  // The box behind each text item the overlay set holds (textbox.cpp).
  void DrawTextBoxes(BYTE* frame);

  // The once-a-second copy (copies.cpp); length is the sample's buffer size.
  void GrabRecentFrame(const BYTE* frame, size_t length);

  // The thumbnail (snapshot.cpp); a null frame cannot be reduced.
  void SnapshotTiming(IMediaSample* pSample, const BYTE* frame);
  HRESULT TakeSnapshot(const BYTE* frame);
  HBITMAP MakeThumbnail(const BYTE* frame, int width, int height);
  int SaveJpeg(HBITMAP bitmap);
  static int FindEncoder(const WCHAR* mimeType, CLSID* encoder);

  // Locks, in this order after the kit's locks (the filter lock for
  // connections, the receive lock around Transform): m_csSettings, then
  // m_csGrab; nothing takes them the other way round.
  //
  // m_csSettings guards every field below but the recent-frame copy: each
  // setting, the image, the input and export copies, the snapshot state, the
  // connection format and the overlay set. Transform holds it for a whole
  // frame, every IWatermark method but GetRecentFrame while it reads or
  // writes them (loading an image included), CompleteConnect while it
  // stores the format.
  CCritSec m_csSettings;
  // m_csGrab guards the recent-frame copy (m_recent...). Transform takes it
  // inside m_csSettings to write the copy; GetRecentFrame takes it alone.
  CCritSec m_csGrab;

  VIDEOINFOHEADER m_videoInfo;
  int m_imageX = 0, m_imageY = 0, m_imageWidth = 0, m_imageHeight = 0;
  orv::kit::WString m_imageFile;
  int m_imageTransparency = 0;
  COLORREF m_imageKeyColor = 0;
  int m_imageKeyTolerance = 1;
  // The watermark image: m_pixelsWidth x m_pixelsHeight pixels of 3 bytes,
  // the size it was made for; none when null.
  std::unique_ptr<BYTE[]> m_imagePixels;
  int m_pixelsWidth = 0, m_pixelsHeight = 0;
  int m_builtInWidth = 0, m_builtInHeight = 0;
  BOOL m_useBuiltInImage = 0;
  BOOL m_imageModeSet = 0;
  CFrameCopy m_inputFrame;
  bool m_exportFrames = false;
  bool m_snapshotEnabled = false;
  int m_snapshotDelay = 10;
  int m_snapshotWidth = 160, m_snapshotHeight = 120;
  int m_textMode = 0;
  bool m_showText = false;
  int m_textX = 0, m_textY = 0;
  std::string m_text;
  std::string m_fontName;
  BOOL m_italic = 0, m_underlined = 0, m_strikeOut = 0;
  int m_fontSize = 0, m_fontWeight = 0;
  COLORREF m_textColor = 0;
  int m_textOpacity = 0;
  // IWatermarkTextStyle: the outline goes into the description, the box is
  // drawn by the filter under the text.
  BOOL m_outline = 0;
  COLORREF m_outlineColor = 0;
  int m_outlineWidth = 1;
  BOOL m_box = 0;
  COLORREF m_boxColor = 0;
  int m_boxOpacity = 100;
  int m_boxPadding = 0;
  std::unique_ptr<COverlay> m_overlay;
  CFrameCopy m_exportBuffer;  // its length is the export length
  // Guarded by m_csGrab; m_recentTick is written by Transform only.
  CFrameCopy m_recentFrame;
  int m_recentLength = 0;
  DWORD m_recentTick = 0;
  int m_recentWidth = 0, m_recentHeight = 0;
  BOOL m_snapshotTaken = 0;
  BOOL m_snapshotFirstPending = 1;
  REFERENCE_TIME m_snapshotStart = 0;
  orv::kit::WString m_snapshotFile;
};
