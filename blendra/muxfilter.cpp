// The mixer filter: its pins, interfaces, the output type and IBlendra.
#include <string.h>

#include "blendra.h"

CUnknown* CALLBACK CMuxFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CMuxFilter* pFilter = new (std::nothrow) CMuxFilter(pUnk, phr);
  if (pFilter == NULL && phr) *phr = E_OUTOFMEMORY;
  return pFilter;
}

CMuxFilter::CMuxFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseMux(NULL, pUnk, phr, CLSID_BlendraFilter), CPersistStream(pUnk, phr) {
  HRESULT hr = S_OK;
  m_pOutputPin = new (std::nothrow) CBaseMuxOutputPin(NULL, this, &hr, WSTR("OutStream"));
  if (m_pOutputPin != NULL && FAILED(hr)) {
    delete m_pOutputPin;
    m_pOutputPin = NULL;
  }
  if (m_pOutputPin == NULL && phr) *phr = E_OUTOFMEMORY;
  AddInputPin();
  AddInputPin();
}

CMuxFilter::~CMuxFilter() {}

STDMETHODIMP CMuxFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IBlendra) return GetInterface(static_cast<IBlendra*>(this), ppv);
  return CBaseMux::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMuxFilter::GetClassID(CLSID* pClsID) { return CBaseMux::GetClassID(pClsID); }

HRESULT CMuxFilter::OnInputCompleteConnect(CBaseMuxInputPin* /*pPin*/, IPin* /*pReceivePin*/) {
  return ChooseDrivingInput(NULL);
}

HRESULT CMuxFilter::OnInputBreakConnect(CBaseMuxInputPin* pPin) { return ChooseDrivingInput(pPin); }

// One type: bottom-up 24-bit RGB of the configured size, rows padded to 4
// bytes, no frame rate.
HRESULT CMuxFilter::GetOutputMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  const int width = m_pOutputPin ? m_pOutputPin->OutWidth() : 0;
  const int height = m_pOutputPin ? m_pOutputPin->OutHeight() : 0;
  return orv::kit::SetRgb24VideoType(pmt, PictureHeader24(width, height), 0);
}

STDMETHODIMP CMuxFilter::GetPages(CAUUID* pPages) {
  CheckPointer(pPages, E_POINTER);
  pPages->cElems = 0;
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pPages->pElems == NULL) return E_OUTOFMEMORY;
  pPages->cElems = 1;
  pPages->pElems[0] = CLSID_BlendraFilterProperties;
  return S_OK;
}

// After the header: x1, y1, x2, y2, taken only when all four are there.
// A stream that ends after the header changes nothing.
HRESULT CMuxFilter::ReadFromStream(IStream* pStream) {
  int values[4];
  for (int i = 0; i < 4; i++) {
    HRESULT hr = S_OK;
    values[i] = ReadInt(pStream, hr);
    if (FAILED(hr)) return i == 0 && hr == STG_E_READFAULT ? S_OK : hr;
  }
  CAutoLock lock(&m_csData);
  StoreRelaxed(m_settings.x1, values[0]);
  StoreRelaxed(m_settings.y1, values[1]);
  StoreRelaxed(m_settings.x2, values[2]);
  StoreRelaxed(m_settings.y2, values[3]);
  return S_OK;
}

// Nothing beyond the version header.
HRESULT CMuxFilter::WriteToStream(IStream* /*pStream*/) { return S_OK; }

// ---- IBlendra ----

namespace {

void StoreSettings(BlendraSettings* to, const BlendraSettings& from) {
  StoreRelaxed(to->x1, from.x1);
  StoreRelaxed(to->y1, from.y1);
  StoreRelaxed(to->width1, from.width1);
  StoreRelaxed(to->height1, from.height1);
  StoreRelaxed(to->x2, from.x2);
  StoreRelaxed(to->y2, from.y2);
  StoreRelaxed(to->width2, from.width2);
  StoreRelaxed(to->height2, from.height2);
  StoreRelaxed(to->mainInput, from.mainInput);
}

BlendraSettings LoadSettings(const BlendraSettings* from) {
  return BlendraSettings{
      LoadRelaxed(from->x1),      LoadRelaxed(from->y1),      LoadRelaxed(from->width1),
      LoadRelaxed(from->height1), LoadRelaxed(from->x2),      LoadRelaxed(from->y2),
      LoadRelaxed(from->width2),  LoadRelaxed(from->height2), LoadRelaxed(from->mainInput)};
}

// Up to the next multiple of 4, the remainder taken with the value's sign.
int RoundWidth(int v) {
  const int r = v % 4;
  return r == 0 ? v : int(LONGLONG(v) - r + 4);
}

}  // namespace

// Each value is read whole; a concurrent SetSettings may show part old,
// part new.
STDMETHODIMP CMuxFilter::GetSettings(BlendraSettings* settings) {
  CheckPointer(settings, E_POINTER);
  *settings = LoadSettings(&m_settings);
  return S_OK;
}

STDMETHODIMP CMuxFilter::SetSettings(int x1, int y1, int width1, int height1, int x2, int y2, int width2,
                                     int height2, int mainInput) {
  CAutoLock lock(&m_csData);
  const BlendraSettings s = {x1, y1, RoundWidth(width1), height1, x2, y2, RoundWidth(width2), height2, mainInput};
  StoreSettings(&m_settings, s);
  return S_OK;
}

STDMETHODIMP CMuxFilter::SetOutputSize(int width, int height) {
  if (m_pOutputPin) m_pOutputPin->SetOutputSize(width, height);
  return S_OK;
}

STDMETHODIMP CMuxFilter::SetBackgroundImage(LPCWSTR path) { return CBaseMux::SetBackgroundImage(path); }

STDMETHODIMP CMuxFilter::Reserved1(void* /*reserved*/) { return S_OK; }

// The start of the stored sample buffer, width x height x 3 bytes of it and
// never more than the store holds.
STDMETHODIMP CMuxFilter::CopyInputFrame(int input, int* width, int* height, BYTE** buffer) {
  CheckPointer(width, E_POINTER);
  CheckPointer(height, E_POINTER);
  if (input != 1 && input != 2) return S_OK;
  CAutoLock lock(&m_csData);
  const FrameStore& store = input == 1 ? m_frame1 : m_frame2;
  *width = store.width;
  *height = store.height;
  if (buffer != NULL && *buffer != NULL && store.bytes && store.width > 0 && store.height > 0) {
    const ULONGLONG wanted = ULONGLONG(store.width) * ULONGLONG(store.height) * 3;
    memcpy(*buffer, store.bytes.get(), size_t(wanted < store.size ? wanted : store.size));
  }
  return S_OK;
}

STDMETHODIMP CMuxFilter::SetChromaKey(int input, BOOL enabled, int key0, int key1, int key2, int tolerance,
                                      int dominance) {
  StoreKey(input == 1 ? &m_key1 : &m_key2, BYTE(enabled), key0, key1, key2, tolerance, dominance);
  return S_OK;
}

STDMETHODIMP CMuxFilter::Reserved2(int /*reserved*/) { return S_OK; }

STDMETHODIMP CMuxFilter::Reserved3() { return S_OK; }
