// CBaseInputPin: allocator agreement, receiving and flushing.
#include "internal.h"
#include "streams.h"

using namespace orv::kit;

CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT),
      m_pAllocator(NULL),
      m_bReadOnly(FALSE),
      m_bFlushing(FALSE) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  CheckPointer(ppAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  // Created on the first request and kept, so later calls hand out the same allocator until
  // another is notified or the connection is broken.
  if (m_pAllocator == NULL) {
    HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
    if (FAILED(hr)) {
      *ppAllocator = NULL;
      return hr;
    }
  }
  *ppAllocator = m_pAllocator;
  // The pin keeps one reference and the caller gets a second.
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  CheckPointer(pAllocator, E_POINTER);
  CAutoLock lock(m_pLock);
  // AddRef comes before Release because upstream may notify the allocator already held, whose last
  // reference could be the pin's.
  pAllocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  // Reduced to 0 or 1 before the cast; a nonzero BOOL such as 256 would otherwise become 0 in a
  // BYTE.
  m_bReadOnly = (BYTE)(bReadOnly != FALSE);
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* /*pProps*/) { return E_NOTIMPL; }

// The order sets which answer wins: stopped before flushing, flushing before an earlier stream
// error. The flags are read atomically because other threads set them without a lock shared with
// this one.
HRESULT CBaseInputPin::CheckStreaming() {
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (__atomic_load_n(&m_bFlushing, __ATOMIC_ACQUIRE)) return S_FALSE;
  if (__atomic_load_n(&m_bRunTimeError, __ATOMIC_ACQUIRE)) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
  CheckPointer(pSample, E_POINTER);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE* pmt = NULL;
  if (pSample->GetMediaType(&pmt) == S_OK && pmt != NULL) {
    // The upstream filter changes the type with this sample.
    CMediaType cmt;
    HRESULT hrSet = cmt.Set(*pmt);
    // Freed before the result of Set is looked at, so that a failure does not leak it.
    DeleteMediaType(pmt);
    hr = SUCCEEDED(hrSet) ? CheckMediaType(&cmt) : hrSet;
    if (hr != S_OK) {
      // From here CheckStreaming refuses further samples with VFW_E_RUNTIME_ERROR, until EndFlush
      // or Inactive clears the flag.
      __atomic_store_n(&m_bRunTimeError, true, __ATOMIC_RELEASE);
      EndOfStream();
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
    // Recorded before returning S_OK, so an override that calls this first handles the sample
    // under its new type.
    hr = SetMediaType(&cmt);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  CheckPointer(pSamples, E_POINTER);
  CheckPointer(nSamplesProcessed, E_POINTER);
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  // The count doubles as the index. If the third of five samples gives S_FALSE, the count is 2 and
  // S_FALSE is returned; with no samples the result is S_OK and 0.
  while (nSamples-- > 0) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    (*nSamplesProcessed)++;
  }
  return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
  // A filter can block when it has no output pin (it renders) or when a
  // connected downstream pin can.
  int n = m_pFilter->GetPinCount();
  int outputs = 0;
  for (int i = 0; i < n; i++) {
    CBasePin* pPin = m_pFilter->GetPin(i);
    PIN_DIRECTION pd;
    if (pPin == NULL || FAILED(pPin->QueryDirection(&pd)) || pd != PINDIR_OUTPUT) continue;
    outputs++;
    IPin* pConnected = pPin->GetConnected();
    // An unconnected output still counts as an output, but has nothing behind it that could block.
    if (pConnected == NULL) continue;
    IMemInputPin* pInput = NULL;
    if (SUCCEEDED(pConnected->QueryInterface(IID_IMemInputPin, (void**)&pInput))) {
      HRESULT hr = pInput->ReceiveCanBlock();
      pInput->Release();
      // Only a clear S_FALSE rules out blocking; an error is taken as a yes, as is a peer without
      // IMemInputPin.
      if (hr != S_FALSE) return S_OK;
    } else {
      return S_OK;
    }
  }
  return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  // Set atomically because CheckStreaming reads it without the pin's lock.
  __atomic_store_n(&m_bFlushing, (BYTE)TRUE, __ATOMIC_RELEASE);
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  __atomic_store_n(&m_bFlushing, (BYTE)FALSE, __ATOMIC_RELEASE);
  // The stream error ends with the flush too, so samples are accepted again after a refused type.
  __atomic_store_n(&m_bRunTimeError, false, __ATOMIC_RELEASE);
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) { return E_NOTIMPL; }

// A sink set on the pin takes precedence; otherwise the message goes to the connected upstream
// pin, if it has IQualityControl.
HRESULT CBaseInputPin::PassNotify(Quality& q) {
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  if (m_Connected == NULL) return VFW_E_NOT_FOUND;
  IQualityControl* pQC = NULL;
  HRESULT hr = m_Connected->QueryInterface(IID_IQualityControl, (void**)&pQC);
  if (FAILED(hr)) return VFW_E_NOT_FOUND;
  hr = pQC->Notify(m_pFilter, q);
  pQC->Release();
  return hr;
}

HRESULT CBaseInputPin::BreakConnect() {
  // There may be no allocator when an earlier step of connecting failed. Clearing the pointer
  // makes a second call harmless.
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = NULL;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  // Cleared ahead of the allocator check, so the error goes even when VFW_E_NO_ALLOCATOR is
  // returned.
  __atomic_store_n(&m_bRunTimeError, false, __ATOMIC_RELEASE);
  if (m_pAllocator == NULL) return VFW_E_NO_ALLOCATOR;
  __atomic_store_n(&m_bFlushing, (BYTE)FALSE, __ATOMIC_RELEASE);
  return m_pAllocator->Decommit();
}
