// Transform filters: one input, one output, the output sample made from the
// input sample.
#include "streams.h"

// ---- CTransformInputPin ----

CTransformInputPin::CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

// The caller frees the string with CoTaskMemFree, so it must come from the COM task allocator;
// three WCHARs hold two letters and the terminator.
STDMETHODIMP CTransformInputPin::QueryId(LPWSTR* Id) {
  CheckPointer(Id, E_POINTER);
  *Id = (LPWSTR)CoTaskMemAlloc(3 * sizeof(WCHAR));
  if (*Id == NULL) return E_OUTOFMEMORY;
  (*Id)[0] = 'I';
  (*Id)[1] = 'n';
  (*Id)[2] = 0;
  return S_OK;
}

// The filter can refuse first; its failure ends the attempt before the base looks at the other
// pin.
HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

// Also on the streaming thread, for a sample that changes the type.
HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) {
  HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
  // S_FALSE also means refused, so the test is against S_OK and not FAILED.
  if (hr != S_OK) return hr;
  CTransformOutputPin* pOut = m_pTransformFilter->m_pOutput;
  // Without a connected output there is no second type to agree with; the output pin makes the
  // same CheckTransform check when it connects.
  if (pOut == NULL || !pOut->IsConnected()) return S_OK;
  CMediaType mtOut;
  hr = pOut->CopyCurrentMediaType(&mtOut);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->CheckTransform(pmt, &mtOut);
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
  // The base goes first, so the filter hears only of types that the base has accepted.
  HRESULT hr = CBasePin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
  // Waiting for the receive lock keeps the end of stream behind the sample in progress.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
  return hr;
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
  // Only the filter lock is taken: the streaming thread may hold the receive lock while it waits
  // downstream, and the flush is what ends that wait. Taking the receive lock here could deadlock.
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The input starts refusing samples before downstream is flushed; EndFlush runs the other way
  // round, so that samples are accepted again only once downstream has left the flush.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Only S_OK lets the sample through. Another result of the base, S_FALSE included, goes back
  // upstream with the sample untouched.
  if (hr == S_OK) hr = m_pTransformFilter->Receive(pSample);
  return hr;
}

// ---- CTransformOutputPin ----

CTransformOutputPin::CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter,
                                         HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter),
      m_pPosition(NULL) {}

CTransformOutputPin::~CTransformOutputPin() {
  // Null when nobody asked for seeking.
  if (m_pPosition) m_pPosition->Release();
}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    if (m_pPosition == NULL) {
      // Created with the pin's owner as its outer unknown, so the pass-through shares the pin's
      // identity and reference count. FALSE says that this is not a renderer. Later requests for
      // either interface reuse the object.
      HRESULT hr = CreatePosPassThru(GetOwner(), FALSE, m_pTransformFilter->m_pInput, &m_pPosition);
      if (FAILED(hr)) {
        *ppv = NULL;
        return hr;
      }
    }
    return m_pPosition->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTransformOutputPin::QueryId(LPWSTR* Id) {
  CheckPointer(Id, E_POINTER);
  *Id = (LPWSTR)CoTaskMemAlloc(4 * sizeof(WCHAR));
  if (*Id == NULL) return E_OUTOFMEMORY;
  (*Id)[0] = 'O';
  (*Id)[1] = 'u';
  (*Id)[2] = 't';
  (*Id)[3] = 0;
  return S_OK;
}

// The input must be connected first: the output's types follow from it.
HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
  // The filter is called before the base because the base's CompleteConnect negotiates the
  // allocator, which leads to DecideBufferSize; what an override sets up here is ready by then.
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmtOut) {
  CTransformInputPin* pIn = m_pTransformFilter->m_pInput;
  if (!pIn->IsConnected()) return E_INVALIDARG;
  CMediaType mtIn;  // samples may change it meanwhile
  HRESULT hr = pIn->CopyCurrentMediaType(&mtIn);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->CheckTransform(&mtIn, pmtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmtOut) {
  HRESULT hr = CBasePin::SetMediaType(pmtOut);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmtOut);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  // A success code that ends the enumeration, so an unconnected input reads as an empty list and
  // not as an error.
  if (!m_pTransformFilter->m_pInput->IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter* /*pSender*/, Quality q) {
  HRESULT hr = m_pTransformFilter->AlterQuality(q);
  // S_OK and failures both end the message here; only S_FALSE sends it on.
  if (hr != S_FALSE) return hr;
  return m_pTransformFilter->m_pInput->PassNotify(q);
}

// ---- CTransformFilter ----

CTransformFilter::CTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid),
      m_bEOSDelivered(FALSE),
      m_bSampleSkipped(FALSE),
      m_bQualityChanged(FALSE),
      m_pInput(NULL),
      m_pOutput(NULL) {}

CTransformFilter::~CTransformFilter() {
  // The filter owns both pins. They are still null if GetPin never made them, and deleting null
  // does nothing.
  delete m_pInput;
  delete m_pOutput;
}

int CTransformFilter::GetPinCount() { return 2; }

void CTransformFilter::CreatePins(HRESULT* phr, CTransformInputPin** ppInput, CTransformOutputPin** ppOutput) {
  *ppInput = new (std::nothrow) CTransformInputPin(NAME("Transform input pin"), this, phr, WSTR("XForm In"));
  *ppOutput = new (std::nothrow) CTransformOutputPin(NAME("Transform output pin"), this, phr, WSTR("XForm Out"));
}

// Pins are made on first demand because a virtual call from the constructor would not reach a
// derived class's CreatePins. The pointer returned carries no added reference; an index other than
// 0 or 1 gives NULL.
CBasePin* CTransformFilter::GetPin(int n) {
  CAutoLock lock(&m_csFilter);
  if (m_pInput == NULL) {
    HRESULT hr = S_OK;
    CTransformInputPin* pInput = NULL;
    CTransformOutputPin* pOutput = NULL;
    CreatePins(&hr, &pInput, &pOutput);
    // Both pins or neither: the members are set only after this test, so a non-null m_pInput
    // implies a non-null m_pOutput, which the other methods rely on. After a failure both stay
    // null and the next call tries again.
    if (FAILED(hr) || pInput == NULL || pOutput == NULL) {
      delete pInput;
      delete pOutput;
      return NULL;
    }
    m_pInput = pInput;
    m_pOutput = pOutput;
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return NULL;
}

STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  CheckPointer(Id, E_POINTER);
  static const WCHAR kIn[] = {'I', 'n', 0};
  static const WCHAR kOut[] = {'O', 'u', 't', 0};
  *ppPin = NULL;
  // These are the strings the pins' QueryId returns, so an identifier saved from QueryId finds its
  // pin again.
  if (orv::kit::WideEqual(Id, kIn))
    *ppPin = GetPin(0);
  else if (orv::kit::WideEqual(Id, kOut))
    *ppPin = GetPin(1);
  else
    return CBaseFilter::FindPin(Id, ppPin);  // the pins' names find them too
  // GetPin gives NULL when the pins could not be made.
  if (*ppPin == NULL) return VFW_E_NOT_FOUND;
  (*ppPin)->AddRef();
  return S_OK;
}

// The input goes inactive first so that no new sample starts, then, with
// the sample in progress finished, the output.
STDMETHODIMP CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (GetStateNow() == State_Stopped) return S_OK;
  // Pause calls StartStreaming only with both pins connected, so there is no StopStreaming to pair
  // here.
  if (m_pInput == NULL || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    SetState(State_Stopped);
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  m_pInput->Inactive();
  CAutoLock lockReceive(&m_csReceive);
  m_pOutput->Inactive();
  HRESULT hr = StopStreaming();
  // An override that fails keeps the state from changing to stopped, and its error goes to the
  // caller.
  if (SUCCEEDED(hr)) {
    SetState(State_Stopped);
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

// From stopped: StartStreaming, then the pins' activation; when that fails,
// StopStreaming undoes the start and the filter stays stopped.
STDMETHODIMP CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  if (GetStateNow() == State_Stopped) {
    // The streaming thread's own flags, reset where no sample is in progress
    // (from running, samples go on through the pause).
    CAutoLock lockReceive(&m_csReceive);
    m_bSampleSkipped = FALSE;
    m_bQualityChanged = FALSE;
  }
  HRESULT hr = S_OK;
  if (GetStateNow() == State_Paused) {
    // nothing to do
  } else if (m_pInput == NULL || !m_pInput->IsConnected()) {
    // Nothing will come in: tell downstream at once.
    if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = TRUE;
    }
    SetState(State_Paused);
  } else if (!m_pOutput->IsConnected()) {
    // The state changes without StartStreaming or activation of the pins, as there is nowhere to
    // deliver to.
    SetState(State_Paused);
  } else {
    bool started = false;
    // From running, streaming is already under way and StartStreaming must not be called again.
    if (GetStateNow() == State_Stopped) {
      CAutoLock lockReceive(&m_csReceive);
      hr = StartStreaming();
      started = SUCCEEDED(hr);
    }
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    // Undoes only a start made by this call. The result of StopStreaming is dropped so that the
    // caller sees the error that caused the undo.
    if (FAILED(hr) && started) {
      CAutoLock lockReceive(&m_csReceive);
      StopStreaming();
    }
  }
  return hr;
}

// Not pure, so that a filter replacing Receive need not define it. If the default is reached,
// Receive hands the error upstream and delivers nothing.
HRESULT CTransformFilter::Transform(IMediaSample* /*pIn*/, IMediaSample* /*pOut*/) { return E_UNEXPECTED; }

HRESULT CTransformFilter::StartStreaming() { return S_OK; }

HRESULT CTransformFilter::StopStreaming() { return S_OK; }

// Unless overridden, quality messages therefore travel on upstream through the output pin's
// Notify.
HRESULT CTransformFilter::AlterQuality(Quality /*q*/) { return S_FALSE; }

HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION /*direction*/, const CMediaType* /*pmt*/) {
  return S_OK;
}

HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION /*dir*/, IPin* /*pPin*/) { return S_OK; }

HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION /*dir*/) { return S_OK; }

HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION /*direction*/, IPin* /*pReceivePin*/) { return S_OK; }

// On success the caller owns one reference to the output sample; on failure *ppOutSample is null.
// Times and flags are copied, but the data and its actual length are left to Transform.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
  *ppOutSample = NULL;
  DWORD dwFlags = 0;
  if (m_bSampleSkipped) dwFlags |= AM_GBF_PREVFRAMESKIPPED;
  if (pSample->IsSyncPoint() != S_OK) dwFlags |= AM_GBF_NOTASYNCPOINT;
  REFERENCE_TIME tStart = 0, tStop = 0;
  // Three outcomes: S_OK gives both times, another success code only the start, a failure neither.
  // A sample with start 400000 and no stop thus asks for its buffer with &tStart and NULL, and is
  // stamped the same way below.
  HRESULT hrTime = pSample->GetTime(&tStart, &tStop);
  IMediaSample* pOut = NULL;
  // May block until the allocator has a free buffer.
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&pOut, SUCCEEDED(hrTime) ? &tStart : NULL,
                                            hrTime == S_OK ? &tStop : NULL, dwFlags);
  if (FAILED(hr)) return hr;
  // Allocator buffers are reused, so missing times are cleared explicitly; otherwise those of an
  // earlier sample could remain.
  if (hrTime == S_OK)
    pOut->SetTime(&tStart, &tStop);
  else if (SUCCEEDED(hrTime))
    pOut->SetTime(&tStart, NULL);
  else
    pOut->SetTime(NULL, NULL);
  // These queries answer no with S_FALSE, which is a success code, hence the comparisons with
  // S_OK.
  pOut->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
  // A dropped sample leaves a gap even if the input itself is continuous. The flag is only read
  // here; Receive clears it after the delivery.
  pOut->SetDiscontinuity(m_bSampleSkipped || pSample->IsDiscontinuity() == S_OK);
  pOut->SetPreroll(pSample->IsPreroll() == S_OK);
  LONGLONG mStart = 0, mStop = 0;
  if (pSample->GetMediaTime(&mStart, &mStop) == S_OK)
    pOut->SetMediaTime(&mStart, &mStop);
  else
    pOut->SetMediaTime(NULL, NULL);
  *ppOutSample = pOut;
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
  if (!m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  IMediaSample* pOut = NULL;
  HRESULT hr = InitializeOutputSample(pSample, &pOut);
  if (FAILED(hr)) return hr;
  // With samples 1, 2 and 3 where Transform returns S_FALSE for 2, sample 2 sets m_bSampleSkipped,
  // and sample 3 goes out marked as a discontinuity and clears it. A failure leaves the flag as it
  // was and is returned upstream.
  hr = Transform(pSample, pOut);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(pOut);
    m_bSampleSkipped = FALSE;
  } else if (hr == S_FALSE) {
    // Dropped by the transform; the next delivered sample says so.
    m_bSampleSkipped = TRUE;
    // S_FALSE from Receive would tell upstream to stop sending, so a drop is reported as S_OK.
    hr = S_OK;
  }
  // Releases this method's reference on each path, delivered or not; a downstream filter that
  // keeps the sample holds its own.
  pOut->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  // Unlike a sample, an end of stream with nobody downstream is not an error.
  if (!m_pOutput->IsConnected()) return S_OK;
  return m_pOutput->DeliverEndOfStream();
}

// No connection test here or in EndFlush: the input pin has checked both pins under the filter
// lock before calling.
HRESULT CTransformFilter::BeginFlush() { return m_pOutput->DeliverBeginFlush(); }

HRESULT CTransformFilter::EndFlush() { return m_pOutput->DeliverEndFlush(); }

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (!m_pOutput->IsConnected()) return S_OK;
  return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}
