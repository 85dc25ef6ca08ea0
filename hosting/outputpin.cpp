// CBaseOutputPin: allocator decision and delivery downstream.
#include "internal.h"
#include "streams.h"

using namespace orv::kit;

// Handles the output side of a connection. CheckConnect obtains the peer's IMemInputPin,
// CompleteConnect uses it to settle on an allocator, and BreakConnect lets go of both. Active
// commits the allocator and Inactive decommits it; in between, GetDeliveryBuffer draws samples
// from it and Deliver passes them to m_pInputPin. End of stream, flushes and segments go to the
// peer's IPin in m_Connected instead.
CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT),
      m_pAllocator(NULL),
      m_pInputPin(NULL) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
  // DecideAllocator overwrites the pointer it is given, so an allocator from an earlier connection
  // is released first.
  if (m_pAllocator) {
    m_pAllocator->Release();
    m_pAllocator = NULL;
  }
  return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  // Releases an interface left from an earlier check before the member is overwritten.
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = NULL;
  }
  hr = pPin->QueryInterface(IID_IMemInputPin, (void**)&m_pInputPin);
  if (FAILED(hr)) {
    m_pInputPin = NULL;
    return VFW_E_NO_TRANSPORT;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    HRESULT hr = m_pAllocator->Decommit();
    // Both members are kept when the decommit fails; DisconnectInternal then returns the failure
    // and stays connected.
    if (FAILED(hr)) return hr;
    m_pAllocator->Release();
    m_pAllocator = NULL;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = NULL;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  CheckPointer(pPin, E_POINTER);
  CheckPointer(ppAlloc, E_POINTER);
  *ppAlloc = NULL;
  ALLOCATOR_PROPERTIES prop;
  memset(&prop, 0, sizeof(prop));
  // The result is ignored: the properties were zeroed, so a peer that fills in nothing leaves
  // zeros, and an alignment of 0 becomes 1.
  pPin->GetAllocatorRequirements(&prop);
  if (prop.cbAlign == 0) prop.cbAlign = 1;

  // Sizes the allocator in *ppAlloc and offers it downstream; drops it when
  // either fails.
  auto agree = [&](HRESULT hr) {
    // A call that succeeds without giving an allocator counts as a failure.
    if (SUCCEEDED(hr) && *ppAlloc == NULL) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
    if (SUCCEEDED(hr)) return S_OK;
    if (*ppAlloc) {
      (*ppAlloc)->Release();
      *ppAlloc = NULL;
    }
    return hr;
  };
  // The peer's allocator is tried first and our own second. When both fail, the second failure is
  // the one returned.
  if (SUCCEEDED(agree(pPin->GetAllocator(ppAlloc)))) return S_OK;
  return agree(InitAllocator(ppAlloc));
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  CheckPointer(ppSample, E_POINTER);
  *ppSample = NULL;
  IMemAllocator* pAlloc = m_pAllocator;
  if (pAlloc == NULL) return E_NOINTERFACE;
  return pAlloc->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Takes neither a lock nor a reference, so the caller must keep the connection in place until
// Receive returns.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  IMemInputPin* pInput = m_pInputPin;
  if (pInput == NULL) return VFW_E_NOT_CONNECTED;
  return pInput->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  if (m_Connected == NULL) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  if (m_Connected == NULL) return VFW_E_NOT_CONNECTED;
  return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  if (m_Connected == NULL) return VFW_E_NOT_CONNECTED;
  return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_Connected == NULL) return VFW_E_NOT_CONNECTED;
  return m_Connected->NewSegment(tStart, tStop, dRate);
}

HRESULT CBaseOutputPin::Active() {
  if (m_pAllocator == NULL) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  // The error flag is cleared before the allocator test, so this happens on an unconnected pin
  // too.
  __atomic_store_n(&m_bRunTimeError, false, __ATOMIC_RELEASE);
  if (m_pAllocator == NULL) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

// These three notifications travel downstream, so an output pin refuses to receive them.
STDMETHODIMP CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }

STDMETHODIMP CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

void CBaseOutputPin::SetAllocator(IMemAllocator* pAllocator) {
  // Taking the new reference first keeps the allocator alive when it is the one already held.
  if (pAllocator) pAllocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = pAllocator;
}
