// CBasePin: connection, media-type negotiation and state; its type enumerator.
#include "internal.h"
#include "streams.h"

using namespace orv::kit;

// Negotiates a connection between two pins and keeps its state. Connect goes through
// AgreeMediaType, which tries a full type directly or walks both pins' enumerators in
// TryMediaTypes; each candidate ends in AttemptConnection, which calls the peer's
// ReceiveConnection. Overridable steps (CheckConnect, CheckMediaType, SetMediaType,
// CompleteConnect) run in that order on both sides, with BreakConnect as the undo. The connection
// calls hold m_pLock, and m_csMediaType separately covers the stored type. The enumerator lists
// GetMediaType by index and checks the pin's type version to notice a changed list.
CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : m_Position(0), m_pPin(pPin), m_Version(0), m_cRef(0) {
  m_pPin->AddRef();
  if (pEnumMediaTypes) {
    m_Position = pEnumMediaTypes->m_Position;
    // A clone takes its source's version rather than the pin's present one, so it does not hide a
    // change made since the source was created or reset.
    m_Version = pEnumMediaTypes->m_Version;
  } else {
    m_Version = m_pPin->GetMediaTypeVersion();
  }
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) { return QueryOne<IEnumMediaTypes>(this, IID_IEnumMediaTypes, riid, ppv); }

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return AddRefCount(&m_cRef); }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() { return ReleaseCount(&m_cRef, this); }

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  CheckPointer(ppMediaTypes, E_POINTER);
  // Without pcFetched the caller could not tell how many of several types arrived.
  if (pcFetched == NULL && cMediaTypes > 1) return E_INVALIDARG;
  if (pcFetched) *pcFetched = 0;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cMediaTypes) {
    CMediaType cmt;
    // Any result but S_OK ends the list. The base GetMediaType returns E_UNEXPECTED, so a pin that
    // does not override it has an empty list.
    if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) break;
    AM_MEDIA_TYPE* pmt = CreateMediaType(&cmt);
    if (pmt == NULL) break;
    // Advances only once the copy exists, so a type lost to a failed allocation is offered again
    // by the next call.
    m_Position++;
    ppMediaTypes[fetched++] = pmt;
  }
  if (pcFetched) *pcFetched = fetched;
  // Asking for 5 when 2 are left stores 2, sets *pcFetched to 2 and returns S_FALSE.
  return fetched == cMediaTypes ? S_OK : S_FALSE;
}

// Fetches each skipped type to learn whether it exists. From position 1 in a list of 3, Skip(5)
// stops at position 3 and returns S_FALSE.
STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  for (; cMediaTypes > 0; cMediaTypes--) {
    CMediaType cmt;
    if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) return S_FALSE;
    m_Position++;
  }
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  // Adopts the present version, which makes an enumerator usable again after the pin's types
  // changed.
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  if (AreWeOutOfSync()) {
    *ppEnum = NULL;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  CEnumMediaTypes* p = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  *ppEnum = p;
  if (p == NULL) return E_OUTOFMEMORY;
  // The constructor leaves the count at 0; this is the caller's reference.
  p->AddRef();
  return S_OK;
}

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, NULL),
      m_pName(CopyWide(pName)),
      m_Connected(NULL),
      m_dir(dir),
      m_pLock(pLock),
      m_bRunTimeError(false),
      m_bCanReconnectWhenActive(false),
      m_bTryMyTypesFirst(false),
      m_pFilter(pFilter),
      m_pQSink(NULL),
      m_TypeVersion(1),
      m_tStart(),
      m_tStop(MAX_TIME),
      m_dRate(1.0) {
  // *phr is written only on failure, so it must hold a success code on entry.
  if (pName != NULL && m_pName == NULL && phr != NULL) *phr = E_OUTOFMEMORY;
}

CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
  delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// References to the pin are counted on its filter, so a held pin keeps the filter alive and
// releasing a pin does not delete it by itself.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pReceivePin, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr;
  if (pmt) {
    CMediaType cmt;
    hr = cmt.Set(*pmt);
    if (FAILED(hr)) return hr;
    hr = AgreeMediaType(pReceivePin, &cmt);
  } else {
    hr = AgreeMediaType(pReceivePin, NULL);
  }
  if (FAILED(hr)) {
    DisconnectInternal();
    return hr;
  }
  return S_OK;
}

namespace {

// A failure that says more than "the type was refused" (a buffer decision,
// a connection check): it is the one reported.
bool IsTypeRefusal(HRESULT hr) { return hr == VFW_E_NO_ACCEPTABLE_TYPES || hr == VFW_E_TYPE_NOT_ACCEPTED; }

}  // namespace

// Tries a fully specified type directly, else the other pin's types and
// then ours (or ours first when asked).
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  // A full type gets a single attempt; when it is refused, the enumerators are not consulted.
  if (pmt != NULL && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int i = 0; i < 2; i++) {
    // With m_bTryMyTypesFirst false, round 0 gives false (the peer's types) and round 1 gives true
    // (ours); with it true the order is reversed.
    bool mine = (i == 0) == m_bTryMyTypesFirst;
    IEnumMediaTypes* pEnum = NULL;
    HRESULT hr = mine ? EnumMediaTypes(&pEnum) : pReceivePin->EnumMediaTypes(&pEnum);
    if (FAILED(hr) || pEnum == NULL) continue;
    hr = TryMediaTypes(pReceivePin, pmt, pEnum);
    pEnum->Release();
    if (SUCCEEDED(hr)) return S_OK;
    // The first failure that is not a plain refusal is kept. If round 0 ends in E_OUTOFMEMORY and
    // round 1 in VFW_E_TYPE_NOT_ACCEPTED, the caller gets E_OUTOFMEMORY.
    if (IsTypeRefusal(hrFailure)) hrFailure = hr;
  }
  return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT hr = pEnum->Reset();
  if (FAILED(hr)) return hr;
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* pMediaType = NULL;
    ULONG fetched = 0;
    hr = pEnum->Next(1, &pMediaType, &fetched);
    if (hr != S_OK || fetched != 1 || pMediaType == NULL) {
      if (pMediaType) DeleteMediaType(pMediaType);
      break;
    }
    CMediaType cmt;
    HRESULT hrSet = cmt.Set(*pMediaType);
    // Freed before the result of the copy is checked, so the early return does not leak the
    // record.
    DeleteMediaType(pMediaType);
    if (FAILED(hrSet)) return hrSet;
    // Types that contradict the partial request are passed over without involving the peer.
    if (pmt != NULL && !cmt.MatchesPartial(pmt)) continue;
    hr = AttemptConnection(pReceivePin, &cmt);
    if (SUCCEEDED(hr)) return hr;
    if (IsTypeRefusal(hrFailure)) hrFailure = hr;
  }
  return hrFailure;
}

// Runs with m_pLock held by Connect. After a failure m_Connected is NULL again and BreakConnect
// has run, so the next type can be tried.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  // CheckMediaType must return exactly S_OK; S_FALSE is a refusal as well.
  if (hr != S_OK) {
    BreakConnect();
    return VFW_E_TYPE_NOT_ACCEPTED;  // our own refusal
  }
  // Set before the type and the peer are dealt with, so overrides of SetMediaType and
  // CompleteConnect can already use m_Connected.
  m_Connected = pReceivePin;
  m_Connected->AddRef();
  hr = SetMediaType(pmt);
  if (SUCCEEDED(hr)) {
    hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
    if (SUCCEEDED(hr)) {
      hr = CompleteConnect(pReceivePin);
      if (SUCCEEDED(hr)) return hr;
      // The peer has already accepted by now and must drop its side too.
      pReceivePin->Disconnect();
    }
  }
  // Tested again because the calls above may have cleared the member.
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = NULL;
  }
  BreakConnect();
  return hr;
}

// The accepting half of AttemptConnection: it runs the same steps on this pin but makes no call to
// the connector's ReceiveConnection.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pConnector, E_POINTER);
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType cmt;
  hr = cmt.Set(*pmt);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(&cmt);
  if (hr != S_OK) {
    BreakConnect();
    // Passes on a failure code from CheckMediaType and turns a success other than S_OK, such as
    // S_FALSE, into a refusal.
    return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(&cmt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = NULL;
  BreakConnect();
  return hr;
}

// Undoes this pin's side only; the other pin needs its own Disconnect. The filter must be stopped,
// even when m_bCanReconnectWhenActive is set.
STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
  if (m_Connected == NULL) return S_FALSE;
  // Runs while m_Connected is still held, so an override can use the peer; if it fails, the pin
  // stays connected.
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = NULL;
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  CheckPointer(pPin, E_POINTER);
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  if (m_Connected == NULL) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock lock(m_pLock);
  if (m_Connected == NULL) {
    // Leaves a record without pointers, so the caller may pass it to FreeMediaType after this
    // failure too.
    memset(pmt, 0, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  // The type lock is taken inside m_pLock; taking them in the opposite order elsewhere could
  // deadlock.
  CAutoLock type(&m_csMediaType);
  return CopyMediaType(pmt, &m_mt);
}

// Needs only the type lock, so a caller can get a consistent copy without waiting for a connection
// call that holds m_pLock.
HRESULT CBasePin::CopyCurrentMediaType(CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  CAutoLock type(&m_csMediaType);
  return pmt->Set(m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  pInfo->pFilter = m_pFilter;
  // The caller receives this reference and must release pInfo->pFilter.
  if (m_pFilter) m_pFilter->AddRef();
  pInfo->dir = m_dir;
  CopyWideTruncated(pInfo->achName, MAX_PIN_NAME, m_pName);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  CheckPointer(pPinDir, E_POINTER);
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) { return AllocWide(m_pName, Id); }

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  CheckPointer(pmt, E_POINTER);
  CMediaType cmt;
  // A failed copy is reported as "not accepted", like any failure of CheckMediaType.
  if (FAILED(cmt.Set(*pmt))) return S_FALSE;
  HRESULT hr = CheckMediaType(&cmt);
  return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  CEnumMediaTypes* p = new (std::nothrow) CEnumMediaTypes(this, NULL);
  *ppEnum = p;
  if (p == NULL) return E_OUTOFMEMORY;
  p->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock lock(m_pLock);
  m_pQSink = piqc;  // not reference-counted, as the sink outlives the pin's use of it
  return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
  CAutoLock type(&m_csMediaType);
  // If the copy fails, the previous type stays in place and the connection attempt fails with this
  // result.
  return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION pd;
  HRESULT hr = pPin->QueryDirection(&pd);
  if (FAILED(hr)) return hr;
  // An input can only be joined to an output; overrides call this base check first, as
  // CBaseOutputPin does.
  if (pd == m_dir) return VFW_E_INVALID_DIRECTION;
  return S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) { return S_OK; }

HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) { return E_UNEXPECTED; }

LONG CBasePin::GetMediaTypeVersion() { return m_TypeVersion; }

// To be called after the list behind GetMediaType changes, so that enumerators holding the older
// number can tell.
void CBasePin::IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() {
  // The release store makes this thread's earlier writes visible to a thread that reads the
  // cleared flag with acquire order.
  __atomic_store_n(&m_bRunTimeError, false, __ATOMIC_RELEASE);
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) { return S_OK; }
