// CBaseFilter and its pin enumerator.
#include "internal.h"
#include "streams.h"

using namespace orv::kit;

// The filter starts stopped, outside a graph and without a clock. The lock belongs to the caller
// and must outlive the filter. pName goes only to the base class; the name that QueryFilterInfo
// reports comes from JoinFilterGraph.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk),
      m_State(State_Stopped),
      m_clsid(clsid),
      m_pLock(pLock),
      m_pClock(NULL),
      m_pName(NULL),
      m_pGraph(NULL),
      m_pSink(NULL),
      m_PinVersion(1) {}

// Nothing in this construction can fail, so the result pointer is left untouched.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* /*phr*/)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

// Only the name and the clock are owned. The graph and its sink are held without a reference, so
// they are not released here.
CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  CheckPointer(pClsID, E_POINTER);
  *pClsID = m_clsid;
  return S_OK;
}

// The timeout is ignored: the current state is returned at once.
STDMETHODIMP CBaseFilter::GetState(DWORD /*dwMSecs*/, FILTER_STATE* State) {
  CheckPointer(State, E_POINTER);
  *State = GetStateNow();
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // The new clock is referenced before the old one is released, so setting the same clock again
  // cannot destroy it.
  if (pClock) pClock->AddRef();
  IReferenceClock* pOld;
  {
    // Held for the swap alone; the old clock is released outside it, so a clock's destructor never
    // runs under m_csLinks.
    CAutoLock links(&m_csLinks);
    pOld = m_pClock;
    m_pClock = pClock;
  }
  // A streaming thread still reading the old clock holds its own reference.
  if (pOld) pOld->Release();
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  CheckPointer(pClock, E_POINTER);
  // Only the links lock is taken, so this does not wait for a state change that holds the filter
  // lock.
  CAutoLock links(&m_csLinks);
  *pClock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

// Every connected pin goes inactive; the first failure is reported.
STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  if (GetStateNow() != State_Stopped) {
    int n = GetPinCount();
    for (int i = 0; i < n; i++) {
      CBasePin* pPin = GetPin(i);
      if (pPin == NULL || !pPin->IsConnected()) continue;
      HRESULT hrTmp = pPin->Inactive();
      if (FAILED(hrTmp) && SUCCEEDED(hr)) hr = hrTmp;
    }
  }
  // The state becomes stopped even when a pin failed, so a second Stop does not call the pins
  // again.
  SetState(State_Stopped);
  return hr;
}

// From stopped, every connected pin becomes active. When one fails, the
// pins up to it, that one included (it may have got part way), go inactive
// again, last first: the filter stays stopped with nothing committed or
// running, as Stop would find nothing to undo.
STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // From running, no pin is called and only the state changes.
  if (GetStateNow() == State_Stopped) {
    int n = GetPinCount();
    for (int i = 0; i < n; i++) {
      CBasePin* pPin = GetPin(i);
      if (pPin == NULL || !pPin->IsConnected()) continue;
      HRESULT hr = pPin->Active();
      if (FAILED(hr)) {
        for (int j = i; j >= 0; j--) {
          CBasePin* pActive = GetPin(j);
          if (pActive != NULL && pActive->IsConnected()) pActive->Inactive();
        }
        return hr;
      }
    }
  }
  SetState(State_Paused);
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  // Streaming threads read the start time without the filter lock (StreamTime).
  __atomic_store_n(&m_tStart.m_time, tStart, __ATOMIC_RELEASE);
  // Pause takes m_pLock again on this thread, so the lock must allow nested entry. The start time
  // is stored before this because streaming may begin as soon as the pins become active.
  if (GetStateNow() == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // A Run while already running only moves the start time.
  if (GetStateNow() != State_Running) {
    int n = GetPinCount();
    for (int i = 0; i < n; i++) {
      CBasePin* pPin = GetPin(i);
      if (pPin == NULL || !pPin->IsConnected()) continue;
      HRESULT hr = pPin->Run(tStart);
      // The state stays paused here, so a later Stop still makes every connected pin inactive.
      if (FAILED(hr)) return hr;
    }
  }
  SetState(State_Running);
  return S_OK;
}

// Stream time is the clock's time minus the start time: a clock at 50,000,000 and a start of
// 30,000,000 give 20,000,000, or 2 seconds. Before the start it is negative. The clock is called
// on a reference of its own and outside the lock, so SetSyncSource can replace it meanwhile.
HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
  IReferenceClock* pClock;
  {
    CAutoLock links(&m_csLinks);
    pClock = m_pClock;
    if (pClock) pClock->AddRef();
  }
  if (pClock == NULL) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = pClock->GetTime(&now);
  pClock->Release();
  if (FAILED(hr)) return hr;
  rtStream = now - __atomic_load_n(&m_tStart.m_time, __ATOMIC_ACQUIRE);
  return S_OK;
}

BOOL CBaseFilter::IsActive() {
  // Waits for a state change in progress on another thread.
  CAutoLock lock(m_pLock);
  FILTER_STATE state = GetStateNow();
  return state == State_Paused || state == State_Running;
}

LONG CBaseFilter::GetPinVersion() { return m_PinVersion; }

// To be called when the set of pins changes: an enumerator keeps the version it read when it was
// created or last reset.
void CBaseFilter::IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  CEnumPins* p = new (std::nothrow) CEnumPins(this, NULL);
  *ppEnum = p;
  if (p == NULL) return E_OUTOFMEMORY;
  // The enumerator is created with a count of 0; this is the caller's reference.
  p->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  CheckPointer(Id, E_POINTER);
  CAutoLock lock(m_pLock);
  int n = GetPinCount();
  for (int i = 0; i < n; i++) {
    CBasePin* pPin = GetPin(i);
    // The first pin with this name wins, and the caller must release it.
    if (pPin && WideEqual(pPin->Name(), Id)) {
      *ppPin = pPin;
      pPin->AddRef();
      return S_OK;
    }
  }
  *ppPin = NULL;
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  CheckPointer(pInfo, E_POINTER);
  CAutoLock links(&m_csLinks);
  // A name longer than the fixed array is cut short. The graph pointer below carries a reference
  // that the caller must release.
  CopyWideTruncated(pInfo->achName, MAX_FILTER_NAME, m_pName);
  pInfo->pGraph = m_pGraph;
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

// Out of memory for the name, the filter stays as it was.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  WCHAR* pNewName = NULL;
  if (pName) {
    // Copied before any member changes, so a failure has nothing to undo.
    pNewName = CopyWide(pName);
    if (pNewName == NULL) return E_OUTOFMEMORY;
  }
  IMediaEventSink* pSink = NULL;
  if (pGraph && SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, (void**)&pSink)) && pSink)
    pSink->Release();  // the graph outlives its filters' membership
  else
    pSink = NULL;
  WCHAR* pOldName;
  {
    // Graph, sink and name change together, so a reader holding this lock never sees a mix of old
    // and new. The graph is queried before the lock is taken and the old name freed after it,
    // which keeps the locked part short.
    CAutoLock links(&m_csLinks);
    m_pGraph = pGraph;
    m_pSink = pSink;
    pOldName = m_pName;
    m_pName = pNewName;
  }
  delete[] pOldName;
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* /*pVendorInfo*/) { return E_NOTIMPL; }

// Under m_csLinks, so that the sink cannot be left while it is called.
HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  // A completion event without a sender is given this filter's IBaseFilter, so the receiver can
  // tell which filter has finished.
  if (EventCode == EC_COMPLETE && EventParam2 == 0) EventParam2 = (LONG_PTR) static_cast<IBaseFilter*>(this);
  CAutoLock links(&m_csLinks);
  if (m_pSink == NULL) return E_NOTIMPL;
  return m_pSink->Notify(EventCode, EventParam1, EventParam2);
}

// The pointer is returned without a reference, so it must not be kept beyond the filter's stay in
// the graph.
IFilterGraph* CBaseFilter::GetFilterGraph() {
  CAutoLock links(&m_csLinks);
  return m_pGraph;
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* /*pmt*/) {
  IFilterGraph* pGraph = GetFilterGraph();
  if (pGraph == NULL) return E_NOINTERFACE;
  // m_csLinks is already free here, so the graph may call back into methods that take it.
  return pGraph->Reconnect(pPin);
}

STDMETHODIMP CBaseFilter::Register() {
  // Registration goes through the library's entry points; a filter on its
  // own has nothing to add.
  return GetSetupData() == NULL ? S_FALSE : AMovieDllRegisterServer2(TRUE);
}

STDMETHODIMP CBaseFilter::Unregister() {
  // This acts on every template of the library, not on this filter alone.
  return GetSetupData() == NULL ? S_FALSE : AMovieDllRegisterServer2(FALSE);
}

// A clone takes position, count and version from its source; a new enumerator starts at the first
// pin with the filter's current values. Either way it holds a reference to the filter until it is
// destroyed.
CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : m_Position(0), m_PinCount(0), m_pFilter(pFilter), m_Version(0), m_cRef(0) {
  m_pFilter->AddRef();
  if (pEnumPins) {
    m_Position = pEnumPins->m_Position;
    m_PinCount = pEnumPins->m_PinCount;
    m_Version = pEnumPins->m_Version;
  } else {
    m_PinCount = m_pFilter->GetPinCount();
    m_Version = m_pFilter->GetPinVersion();
  }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) { return QueryOne<IEnumPins>(this, IID_IEnumPins, riid, ppv); }

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return AddRefCount(&m_cRef); }

STDMETHODIMP_(ULONG) CEnumPins::Release() { return ReleaseCount(&m_cRef, this); }

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  CheckPointer(ppPins, E_POINTER);
  // Without a count the caller could not tell how many pins arrived, except when asking for one,
  // where S_OK or S_FALSE is enough.
  if (pcFetched == NULL && cPins > 1) return E_INVALIDARG;
  // Cleared before the version check, so a caller told to resynchronise does not read an old
  // count.
  if (pcFetched) *pcFetched = 0;
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG fetched = 0;
  while (fetched < cPins && m_Position < m_PinCount) {
    // The position moves on even when GetPin returns NULL, so such a pin is passed over without
    // using a slot in the result.
    CBasePin* pPin = m_pFilter->GetPin(m_Position++);
    if (pPin == NULL) continue;
    ppPins[fetched++] = pPin;
    pPin->AddRef();
  }
  if (pcFetched) *pcFetched = fetched;
  // With three pins and requests for two, the first call returns two and S_OK, the second one and
  // S_FALSE.
  return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
  // All or nothing: with three pins and position 1, Skip(3) returns S_FALSE and stays at 1, while
  // Skip(2) moves to 3.
  if ((ULONG)(m_PinCount - m_Position) < cPins) return S_FALSE;
  m_Position += (int)cPins;
  return S_OK;
}

// Brings an out-of-sync enumerator back into use by reading the pin count and version again.
STDMETHODIMP CEnumPins::Reset() {
  m_Position = 0;
  m_PinCount = m_pFilter->GetPinCount();
  m_Version = m_pFilter->GetPinVersion();
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  CheckPointer(ppEnum, E_POINTER);
  // A clone would copy the outdated version and be out of sync from the start, so it is refused.
  if (AreWeOutOfSync()) {
    *ppEnum = NULL;
    return VFW_E_ENUM_OUT_OF_SYNC;
  }
  CEnumPins* p = new (std::nothrow) CEnumPins(m_pFilter, this);
  *ppEnum = p;
  if (p == NULL) return E_OUTOFMEMORY;
  p->AddRef();
  return S_OK;
}
