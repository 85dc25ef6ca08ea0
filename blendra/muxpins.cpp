// The mixer's pins: each hands its connection events to the filter's hooks;
// the inputs pass every sample to the filter's intake.
#include <string.h>

#include "blendra.h"

// ---- Input pin ----

CBaseMuxInputPin::CBaseMuxInputPin(LPCTSTR pObjectName, CBaseMux* pMux, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pObjectName, pMux, &pMux->m_csFilter, phr, pName),
      m_index(0),
      m_pMux(pMux),
      m_name(SysAllocString(pName)) {
  // Format() can be called before any type has been proposed and then returns an all-zero header.
  memset(&m_format, 0, sizeof(m_format));
  // SysAllocString gives NULL for a NULL name as well as when memory runs out, so both end as
  // E_OUTOFMEMORY.
  if (m_name == NULL && phr != NULL) *phr = E_OUTOFMEMORY;
}

CBaseMuxInputPin::~CBaseMuxInputPin() { SysFreeString(m_name); }

STDMETHODIMP CBaseMuxInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPinConnection) return GetInterface(static_cast<IPinConnection*>(this), ppv);
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

VIDEOINFOHEADER CBaseMuxInputPin::Format() {
  CAutoLock lock(&m_csFormat);
  return m_format;
}

// Bottom-up uncompressed 24-bit pictures in a VIDEOINFOHEADER format block;
// the GUIDs are not looked at. Each accepted proposal becomes the pin's format.
HRESULT CBaseMuxInputPin::CheckMediaType(const CMediaType* pmt) {
  // The length is tested before the copy below, which reads a whole VIDEOINFOHEADER; bytes after
  // it are ignored here.
  if (pmt == NULL || pmt->Format() == NULL || pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
    return VFW_E_TYPE_NOT_ACCEPTED;
  VIDEOINFOHEADER vih;
  memcpy(&vih, pmt->Format(), sizeof(vih));
  const BITMAPINFOHEADER& bih = vih.bmiHeader;
  // A height of 240 at 24 bits passes; -240, the mark of a top-down picture, is refused, and so is
  // 32-bit RGB.
  if (bih.biHeight < 0 || bih.biCompression != BI_RGB || bih.biBitCount != 24) return VFW_E_TYPE_NOT_ACCEPTED;
  {
    // The lock ends with this block, so the filter's hook runs without m_csFormat held and no lock
    // order between the two can arise.
    CAutoLock lock(&m_csFormat);
    m_format = vih;
  }
  return m_pMux->OnInputCheckMediaType(pmt);
}

HRESULT CBaseMuxInputPin::SetMediaType(const CMediaType* pmt) {
  // The base records the type in m_mt first; the filter hears only of types that were recorded,
  // and its answer becomes the pin's.
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pMux->OnInputSetMediaType(this, pmt);
}

HRESULT CBaseMuxInputPin::BreakConnect() {
  HRESULT hr = CBaseInputPin::BreakConnect();
  if (FAILED(hr)) return hr;
  // The base classes also call BreakConnect when a connection attempt fails part-way, so this hook
  // can run without a matching OnInputCompleteConnect.
  return m_pMux->OnInputBreakConnect(this);
}

HRESULT CBaseMuxInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  // A failure returned by the filter here makes the base class undo the connection.
  return m_pMux->OnInputCompleteConnect(this, pReceivePin);
}

STDMETHODIMP CBaseMuxInputPin::Receive(IMediaSample* pSample) {
  if (pSample != NULL) m_pMux->OnInputSample(this, pSample, m_name);
  // S_OK tells the upstream filter to go on sending, whatever the intake did with the sample; a
  // null sample is skipped.
  return S_OK;
}

STDMETHODIMP CBaseMuxInputPin::EndOfStream() { return S_OK; }

STDMETHODIMP CBaseMuxInputPin::BeginFlush() {
  HRESULT hr = CBaseInputPin::BeginFlush();
  return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CBaseMuxInputPin::EndFlush() {
  HRESULT hr = CBaseInputPin::EndFlush();
  return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CBaseMuxInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  return CBasePin::NewSegment(tStart, tStop, dRate);
}

// Drops the connection from this side and lets the pin connect again while
// the graph is active; the proposed type is not looked at.
STDMETHODIMP CBaseMuxInputPin::DynamicQueryAccept(const AM_MEDIA_TYPE* /*pmt*/) {
  CAutoLock lock(m_pLock);
  if (m_Connected != NULL) {
    // Runs while m_Connected is still set, so the peer can still be reached from the filter's
    // hook; on failure the pointer is kept.
    HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    // Gives up the reference held since connecting; clearing the pointer keeps a later disconnect
    // from releasing it twice.
    m_Connected->Release();
    m_Connected = NULL;
  }
  SetReconnectWhenActive(true);
  return S_OK;
}

STDMETHODIMP CBaseMuxInputPin::NotifyEndOfStream(HANDLE /*hNotifyEvent*/) { return S_OK; }

STDMETHODIMP CBaseMuxInputPin::IsEndPin() { return S_OK; }

STDMETHODIMP CBaseMuxInputPin::DynamicDisconnect() { return S_OK; }

// ---- Output pin ----

CBaseMuxOutputPin::CBaseMuxOutputPin(LPCTSTR pObjectName, CBaseMux* pMux, HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pMux, &pMux->m_csFilter, phr, pName),
      m_pMux(pMux),
      m_pPosition(NULL),
      m_outWidth(0),
      m_outHeight(0) {}

CBaseMuxOutputPin::~CBaseMuxOutputPin() {
  if (m_pPosition) m_pPosition->Release();
}

// Seeking goes upstream through the first input pin.
STDMETHODIMP CBaseMuxOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
    // Without the lock, two threads asking at once could each create a helper, and one would leak.
    CAutoLock lock(m_pLock);
    if (m_pPosition == NULL) {
      CBaseMuxInputPin* pFirst = m_pMux->InputPin(0);
      // The helper is aggregated with the pin as owner: references taken on its seeking interfaces
      // count on the pin, while m_pPosition is the inner unknown that the destructor releases.
      HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, pFirst ? static_cast<IPin*>(pFirst) : NULL,
                                     &m_pPosition);
      if (FAILED(hr)) {
        // Cleared so that the next query tries again instead of using a leftover pointer.
        m_pPosition = NULL;
        *ppv = NULL;
        return hr;
      }
    }
    return m_pPosition->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseMuxOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == NULL) return E_POINTER;
  return m_pMux->OnOutputCheckMediaType(pmt);
}

HRESULT CBaseMuxOutputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pMux->OnOutputSetMediaType(pmt);
}

HRESULT CBaseMuxOutputPin::BreakConnect() {
  HRESULT hr = CBaseOutputPin::BreakConnect();
  if (FAILED(hr)) return hr;
  return m_pMux->OnOutputBreakConnect();
}

HRESULT CBaseMuxOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return m_pMux->OnOutputCompleteConnect(pReceivePin);
}

HRESULT CBaseMuxOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  return m_pMux->GetOutputMediaType(iPosition, pMediaType);
}

HRESULT CBaseMuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  return m_pMux->DecideOutputBufferSize(pAlloc, pRequest);
}

STDMETHODIMP CBaseMuxOutputPin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) { return S_OK; }
