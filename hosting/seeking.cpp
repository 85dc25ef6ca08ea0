// Seeking and position pass-through to the filter upstream of a pin.
#include "streams.h"

// ---- CMediaPosition ----

CMediaPosition::CMediaPosition(LPCTSTR pName, LPUNKNOWN pUnk) : CUnknown(pName, pUnk) {}

// phr is left untouched: nothing here can fail, so the caller's value stays as it was.
CMediaPosition::CMediaPosition(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/) : CUnknown(pName, pUnk) {}

// IMediaPosition derives from IDispatch, so both answers come from the same base. Everything else,
// IUnknown included, is left to CUnknown.
STDMETHODIMP CMediaPosition::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  if (riid == IID_IDispatch) return GetInterface(static_cast<IDispatch*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Succeeds with a count of 0, which tells an automation client that there is no type information
// to ask for.
STDMETHODIMP CMediaPosition::GetTypeInfoCount(UINT* pctinfo) {
  CheckPointer(pctinfo, E_POINTER);
  *pctinfo = 0;
  return S_OK;
}

STDMETHODIMP CMediaPosition::GetTypeInfo(UINT /*itinfo*/, LCID /*lcid*/, ITypeInfo** pptinfo) {
  CheckPointer(pptinfo, E_POINTER);
  *pptinfo = NULL;
  return E_NOTIMPL;
}

// Names are not resolved and Invoke runs nothing, so clients must call through the IMediaPosition
// vtable instead of by dispatch id.
STDMETHODIMP CMediaPosition::GetIDsOfNames(REFIID /*riid*/, LPOLESTR* /*rgszNames*/, UINT /*cNames*/,
                                           LCID /*lcid*/, DISPID* /*rgdispid*/) {
  return E_NOTIMPL;
}

STDMETHODIMP CMediaPosition::Invoke(DISPID /*dispidMember*/, REFIID /*riid*/, LCID /*lcid*/, WORD /*wFlags*/,
                                    DISPPARAMS* /*pdispparams*/, VARIANT* /*pvarResult*/,
                                    EXCEPINFO* /*pexcepinfo*/, UINT* /*puArgErr*/) {
  return E_NOTIMPL;
}

// ---- CPosPassThru ----

CPosPassThru::CPosPassThru(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CMediaPosition(pName, pUnk), m_pPin(pPin) {
  // The object is built even without a pin; the error only shows in phr. phr is written on failure
  // alone, so the caller must set it to S_OK first, as CreatePosPassThru does.
  if (pPin == NULL && phr) *phr = E_POINTER;
}

// IMediaSeeking is offered whether or not the upstream filter has it. A missing peer shows only
// later, as E_NOTIMPL from the single calls.
STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CMediaPosition::NonDelegatingQueryInterface(riid, ppv);
}

// Works from the next call on, because the peer is looked up each time and never cached. With
// NULL, the calls answer E_NOTIMPL. The pin must stay alive while it is set here, since no
// reference is taken.
HRESULT CPosPassThru::SetPin(IPin* pPin) {
  m_pPin = pPin;
  return S_OK;
}

// Goes from the own pin to the pin connected to it and asks that one for IMediaSeeking. On S_OK
// the caller owns a reference and must release it; on failure *ppMS is NULL. ppMS itself must not
// be null.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
  *ppMS = NULL;
  if (m_pPin == NULL) return E_NOTIMPL;
  IPin* pConnected = NULL;
  HRESULT hr = m_pPin->ConnectedTo(&pConnected);
  // An unconnected pin ends here: ConnectedTo fails, and its own error code is replaced by
  // E_NOTIMPL so that callers see one code for "no peer".
  if (FAILED(hr) || pConnected == NULL) return E_NOTIMPL;
  hr = pConnected->QueryInterface(IID_IMediaSeeking, (void**)ppMS);
  // The connected pin was needed only for the query; the interface just obtained carries its own
  // reference. Releasing before the check covers the failing path too.
  pConnected->Release();
  if (FAILED(hr)) {
    *ppMS = NULL;
    return E_NOTIMPL;
  }
  return S_OK;
}

// The same walk for IMediaPosition. The two lookups are independent: a peer with only
// IMediaSeeking still gives E_NOTIMPL here, and no call is translated from one interface to the
// other.
HRESULT CPosPassThru::GetPeer(IMediaPosition** ppMP) {
  *ppMP = NULL;
  if (m_pPin == NULL) return E_NOTIMPL;
  IPin* pConnected = NULL;
  HRESULT hr = m_pPin->ConnectedTo(&pConnected);
  if (FAILED(hr) || pConnected == NULL) return E_NOTIMPL;
  hr = pConnected->QueryInterface(IID_IMediaPosition, (void**)ppMP);
  pConnected->Release();
  if (FAILED(hr)) {
    *ppMP = NULL;
    return E_NOTIMPL;
  }
  return S_OK;
}

// Each call goes to the upstream interface of the same kind; without one,
// E_NOTIMPL.
#define ORV_PASS_SEEKING(call)       \
  IMediaSeeking* pMS = NULL;         \
  HRESULT hr = GetPeerSeeking(&pMS); \
  if (FAILED(hr)) return hr;         \
  hr = pMS->call;                    \
  pMS->Release();                    \
  return hr

// Declares locals and returns, so it must be the whole body of a method and can stand there only
// once. The peer is held just for the one call, and its result, success codes such as S_FALSE
// included, goes back unchanged.
#define ORV_PASS_POSITION(call) \
  IMediaPosition* pMP = NULL;   \
  HRESULT hr = GetPeer(&pMP);   \
  if (FAILED(hr)) return hr;    \
  hr = pMP->call;               \
  pMP->Release();               \
  return hr

// Arguments are not checked in these methods: a null pointer reaches the peer as it is, and
// without a peer the answer is E_NOTIMPL whatever the arguments are.
STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* pCapabilities) {
  ORV_PASS_SEEKING(GetCapabilities(pCapabilities));
}
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* pCapabilities) {
  ORV_PASS_SEEKING(CheckCapabilities(pCapabilities));
}
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* pFormat) {
  ORV_PASS_SEEKING(IsFormatSupported(pFormat));
}
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* pFormat) {
  ORV_PASS_SEEKING(QueryPreferredFormat(pFormat));
}
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* pFormat) { ORV_PASS_SEEKING(GetTimeFormat(pFormat)); }
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* pFormat) {
  ORV_PASS_SEEKING(IsUsingTimeFormat(pFormat));
}
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* pFormat) { ORV_PASS_SEEKING(SetTimeFormat(pFormat)); }
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* pDuration) { ORV_PASS_SEEKING(GetDuration(pDuration)); }
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* pStop) { ORV_PASS_SEEKING(GetStopPosition(pStop)); }
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
  ORV_PASS_SEEKING(GetCurrentPosition(pCurrent));
}
// No arithmetic is done here; the upstream filter converts, so the result depends on the formats
// it knows.
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
  ORV_PASS_SEEKING(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
// The caller's own pointers are handed on, so whatever the peer writes back to pCurrent and pStop
// reaches the caller directly.
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                        DWORD dwStopFlags) {
  ORV_PASS_SEEKING(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  ORV_PASS_SEEKING(GetPositions(pCurrent, pStop));
}
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  ORV_PASS_SEEKING(GetAvailable(pEarliest, pLatest));
}
STDMETHODIMP CPosPassThru::SetRate(double dRate) { ORV_PASS_SEEKING(SetRate(dRate)); }
STDMETHODIMP CPosPassThru::GetRate(double* pdRate) { ORV_PASS_SEEKING(GetRate(pdRate)); }
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* pllPreroll) { ORV_PASS_SEEKING(GetPreroll(pllPreroll)); }

// From here on times are REFTIME, a double in seconds, while the IMediaSeeking methods count in
// the current time format. Two and a half seconds are 2.5 here but 25000000 there when that format
// is 100 ns media time.
STDMETHODIMP CPosPassThru::get_Duration(REFTIME* plength) { ORV_PASS_POSITION(get_Duration(plength)); }
STDMETHODIMP CPosPassThru::put_CurrentPosition(REFTIME llTime) {
  ORV_PASS_POSITION(put_CurrentPosition(llTime));
}
STDMETHODIMP CPosPassThru::get_CurrentPosition(REFTIME* pllTime) {
  ORV_PASS_POSITION(get_CurrentPosition(pllTime));
}
STDMETHODIMP CPosPassThru::get_StopTime(REFTIME* pllTime) { ORV_PASS_POSITION(get_StopTime(pllTime)); }
STDMETHODIMP CPosPassThru::put_StopTime(REFTIME llTime) { ORV_PASS_POSITION(put_StopTime(llTime)); }
STDMETHODIMP CPosPassThru::get_PrerollTime(REFTIME* pllTime) { ORV_PASS_POSITION(get_PrerollTime(pllTime)); }
STDMETHODIMP CPosPassThru::put_PrerollTime(REFTIME llTime) { ORV_PASS_POSITION(put_PrerollTime(llTime)); }
STDMETHODIMP CPosPassThru::put_Rate(double dRate) { ORV_PASS_POSITION(put_Rate(dRate)); }
STDMETHODIMP CPosPassThru::get_Rate(double* pdRate) { ORV_PASS_POSITION(get_Rate(pdRate)); }
STDMETHODIMP CPosPassThru::CanSeekForward(LONG* pCanSeekForward) {
  ORV_PASS_POSITION(CanSeekForward(pCanSeekForward));
}
STDMETHODIMP CPosPassThru::CanSeekBackward(LONG* pCanSeekBackward) {
  ORV_PASS_POSITION(CanSeekBackward(pCanSeekBackward));
}

STDAPI CreatePosPassThru(LPUNKNOWN pAgg, BOOL /*bRenderer*/, IPin* pPin, IUnknown** ppPassThru) {
  CheckPointer(ppPassThru, E_POINTER);
  *ppPassThru = NULL;
  HRESULT hr = S_OK;
  CPosPassThru* p = new (std::nothrow) CPosPassThru(NAME("Seeking pass-through"), pAgg, &hr, pPin);
  if (p == NULL) return E_OUTOFMEMORY;
  // A null pPin arrives here as E_POINTER from the constructor. No reference has been handed out
  // yet, so a plain delete is right.
  if (FAILED(hr)) {
    delete p;
    return hr;
  }
  *ppPassThru = p->GetNonDelegatingUnknown();
  (*ppPassThru)->AddRef();
  return S_OK;
}
