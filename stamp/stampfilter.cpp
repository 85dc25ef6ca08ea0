// The filter object: creation, interfaces, type acceptance, the connection
// format and the order of the work on each frame.
#include <string.h>

#include "stamp.h"

CUnknown* CALLBACK CStampFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CStampFilter* pFilter = new (std::nothrow) CStampFilter(pUnk, phr);
  if (pFilter == NULL && phr) *phr = E_OUTOFMEMORY;
  return pFilter;
}

CStampFilter::CStampFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CTransInPlaceFilter(NULL, pUnk, CLSID_StampFilter, phr, true) {
  memset(&m_videoInfo, 0, sizeof(m_videoInfo));
}

CStampFilter::~CStampFilter() {}

STDMETHODIMP CStampFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IWatermark) return GetInterface(static_cast<IWatermark*>(this), ppv);
  if (riid == IID_IWatermarkTextStyle) return GetInterface(static_cast<IWatermarkTextStyle*>(this), ppv);
  return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

CStampFilter::Mode CStampFilter::ImageMode() const {
  if (!m_imageModeSet) return kOwnImage;
  return m_useBuiltInImage ? kBuiltInImage : kPassThrough;
}

// 24-bit RGB video with a format block that holds a VIDEOINFOHEADER.
HRESULT CStampFilter::CheckInputType(const CMediaType* mtIn) {
  if (mtIn == NULL) return VFW_E_TYPE_NOT_ACCEPTED;
  if (*mtIn->Type() != MEDIATYPE_Video || *mtIn->Subtype() != MEDIASUBTYPE_RGB24) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mtIn->Format() == NULL || mtIn->FormatLength() < sizeof(VIDEOINFOHEADER)) return VFW_E_TYPE_NOT_ACCEPTED;
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mtIn->Format());
  return vih->bmiHeader.biBitCount == 24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The output connection fixes the frame format; the first video one also
// brings the overlay set into being.
HRESULT CStampFilter::CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) {
  if (direction == PINDIR_OUTPUT && pReceivePin != NULL) {
    AM_MEDIA_TYPE mt;
    memset(&mt, 0, sizeof(mt));
    if (SUCCEEDED(pReceivePin->ConnectionMediaType(&mt))) {
      if (mt.majortype == MEDIATYPE_Video && mt.pbFormat != NULL && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        CAutoLock lock(&m_csSettings);
        memcpy(&m_videoInfo, mt.pbFormat, sizeof(VIDEOINFOHEADER));
        // Without memory for the set the text stays off; the connection goes on.
        if (!m_overlay) m_overlay.reset(new (std::nothrow) COverlay());
      }
      FreeMediaType(mt);
    }
  }
  return CTransInPlaceFilter::CompleteConnect(direction, pReceivePin);
}

HRESULT CStampFilter::Transform(IMediaSample* pSample) {
  if (pSample == NULL) return S_OK;
  CAutoLock lock(&m_csSettings);
  if (ImageMode() == kPassThrough) return S_OK;

  BYTE* frame = NULL;
  const LONG size = pSample->GetSize();
  if (FAILED(pSample->GetPointer(&frame)) || frame == NULL || size <= 0) return S_OK;
  const size_t length = size_t(size);
  // The steps that address pixels by the format's width and height need a
  // buffer that holds them all; a shorter one is only copied.
  const LONGLONG width = FrameWidth(), height = FrameHeight();
  const bool whole = width <= 0 || height <= 0 || width * height <= LONGLONG(length / 3);

  if (m_snapshotEnabled) SnapshotTiming(pSample, whole ? frame : NULL);
  m_inputFrame.Assign(frame, length);
  if (whole) BlendImage(frame);
  if (m_showText && m_overlay && whole) {
    try {
      m_overlay->SetFrameSize(FrameWidth(), FrameHeight());
      const std::string description = BuildDescription();
      m_overlay->SetDescription(description.c_str(), m_textOpacity);
      if (m_box) DrawTextBoxes(frame);
      m_overlay->Render(frame);
    } catch (const std::bad_alloc&) {
      // This frame goes on without its text.
    }
  }
  if (m_exportFrames) {
    m_exportBuffer.Assign(frame, length);
  } else {
    m_exportBuffer.Release();
  }
  GrabRecentFrame(frame, length);
  return S_OK;
}
