// The mux filter base: its pin list, the hooks' defaults, the state changes
// and the worker thread's start and end.
#include <string.h>

#include "blendra.h"

CBaseMux::CBaseMux(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid),
      m_pOutputPin(NULL),
      m_bStopping(0),
      m_settings{0, 0, 300, 300, 0, 0, 800, 600, 1},
      m_backgroundPath(SysAllocString(WSTR(""))),
      m_hFrameEvent(CreateEventW(NULL, FALSE, FALSE, NULL)),
      m_hWorker(NULL),
      m_workerId(0),
      m_backgroundSize(0),
      m_backgroundWidth(0),
      m_backgroundHeight(0),
      m_tStart(0),
      m_tStop(0),
      m_drivingInput(1),
      m_key1{0, 0, 255, 0, 20, 0},
      m_key2{0, 0, 255, 0, 20, 0} {
  if ((m_backgroundPath == NULL || m_hFrameEvent == NULL) && phr != NULL) *phr = E_OUTOFMEMORY;
}

CBaseMux::~CBaseMux() {
  StopWorker();  // a filter released without a stop
  delete m_pOutputPin;
  DeleteInputPins();
  if (m_hFrameEvent) CloseHandle(m_hFrameEvent);
  SysFreeString(m_backgroundPath);
}

int CBaseMux::GetPinCount() {
  CAutoLock lock(&m_csFilter);
  return int(m_inputPins.size()) + (m_pOutputPin ? 1 : 0);
}

CBasePin* CBaseMux::GetPin(int n) {
  CAutoLock lock(&m_csFilter);
  if (n < 0) return NULL;
  if (m_pOutputPin) {
    if (n == 0) return m_pOutputPin;
    n--;
  }
  return n < int(m_inputPins.size()) ? m_inputPins[size_t(n)] : NULL;
}

CBaseMuxInputPin* CBaseMux::InputPin(int n) {
  CAutoLock lock(&m_csFilter);
  return n >= 0 && n < int(m_inputPins.size()) ? m_inputPins[size_t(n)] : NULL;
}

// The kit's stop decommits the output allocator first, so a worker waiting
// for an output buffer is released before it is joined.
STDMETHODIMP CBaseMux::Stop() {
  CAutoLock lock(&m_csFilter);
  if (GetStateNow() != State_Stopped) {
    SetStopping(true);
    CBaseFilter::Stop();
    StopWorker();
  }
  return S_OK;
}

STDMETHODIMP CBaseMux::Pause() {
  CAutoLock lock(&m_csFilter);
  const FILTER_STATE previous = GetStateNow();
  if (previous == State_Paused) return S_OK;
  SetStopping(false);
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  if (previous == State_Stopped) {
    bool connected = false;
    for (CBaseMuxInputPin* pin : m_inputPins) connected = connected || pin->IsConnected();
    if (connected) StartWorker();
  }
  return S_OK;
}

STDMETHODIMP CBaseMux::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_csFilter);
  if (GetStateNow() == State_Running) return S_OK;
  HRESULT hr = CBaseFilter::Run(tStart);
  return FAILED(hr) ? hr : S_OK;
}

int CBaseMux::CreateInputPin(CBaseMuxInputPin** ppPin, LPCWSTR pName) {
  if (ppPin == NULL) return -1;
  HRESULT hr = S_OK;
  CBaseMuxInputPin* pPin = new (std::nothrow) CBaseMuxInputPin(NAME("MuxPin"), this, &hr, pName);
  if (pPin != NULL && FAILED(hr)) {
    delete pPin;
    pPin = NULL;
  }
  *ppPin = pPin;
  return pPin ? 0 : -1;
}

// Inputs are named "DesktopVideo" and "CamVideo" in turn.
int CBaseMux::AddInputPin() {
  CAutoLock lock(&m_csFilter);
  const size_t n = m_inputPins.size();
  CBaseMuxInputPin* pPin = NULL;
  if (CreateInputPin(&pPin, n % 2 == 0 ? WSTR("DesktopVideo") : WSTR("CamVideo")) != 0) return -1;
  pPin->m_index = int(n);
  try {
    m_inputPins.push_back(pPin);
  } catch (const std::bad_alloc&) {
    delete pPin;
    return -1;
  }
  IncrementPinVersion();
  return 0;
}

int CBaseMux::DeleteInputPins() {
  CAutoLock lock(&m_csFilter);
  for (CBaseMuxInputPin* pPin : m_inputPins) delete pPin;
  m_inputPins.clear();
  IncrementPinVersion();
  return 0;
}

HRESULT CBaseMux::OnInputCheckMediaType(const CMediaType* /*pmt*/) { return S_OK; }

HRESULT CBaseMux::OnInputSetMediaType(CBaseMuxInputPin* /*pPin*/, const CMediaType* /*pmt*/) { return S_OK; }

HRESULT CBaseMux::OnInputBreakConnect(CBaseMuxInputPin* /*pPin*/) { return S_OK; }

HRESULT CBaseMux::OnInputCompleteConnect(CBaseMuxInputPin* /*pPin*/, IPin* /*pReceivePin*/) { return S_OK; }

// Video with a 24-bit format block; size and subtype are not looked at.
HRESULT CBaseMux::OnOutputCheckMediaType(const CMediaType* pmt) {
  if (*pmt->Type() != MEDIATYPE_Video) return E_FAIL;
  if (pmt->Format() == NULL || pmt->FormatLength() < sizeof(VIDEOINFOHEADER)) return E_UNEXPECTED;
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format());
  return vih->bmiHeader.biBitCount == 24 ? S_OK : E_UNEXPECTED;
}

HRESULT CBaseMux::OnOutputSetMediaType(const CMediaType* /*pmt*/) { return S_OK; }

HRESULT CBaseMux::OnOutputCompleteConnect(IPin* /*pReceivePin*/) { return S_OK; }

HRESULT CBaseMux::OnOutputBreakConnect() { return S_OK; }

HRESULT CBaseMux::GetOutputMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSampleSize(0x80000);
  return S_OK;
}

// One buffer of the connection type's sample size; anything less fails the
// connection.
HRESULT CBaseMux::DecideOutputBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* /*pRequest*/) {
  CheckPointer(pAlloc, E_POINTER);
  ALLOCATOR_PROPERTIES want;
  want.cBuffers = 1;
  want.cbBuffer = LONG(m_pOutputPin ? m_pOutputPin->CurrentMediaType().GetSampleSize() : 0);
  want.cbAlign = 1;
  want.cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual;
  memset(&actual, 0, sizeof(actual));
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  if (actual.cBuffers < want.cBuffers || actual.cbBuffer < want.cbBuffer || actual.cbAlign < want.cbAlign)
    return E_FAIL;
  return S_OK;
}

int CBaseMux::StartWorker() {
  // A signal left from the last stop would make a frame of no sample.
  ResetEvent(m_hFrameEvent);
  m_hWorker = CreateThread(NULL, 0, WorkerProc, this, 0, &m_workerId);
  return 0;
}

// The worker is woken to see the stop flag and joined; it never holds a
// buffer it waits for, as the stop decommitted the output allocator first.
int CBaseMux::StopWorker() {
  SetStopping(true);
  SetEvent(m_hFrameEvent);
  if (m_hWorker != NULL) {
    WaitForSingleObject(m_hWorker, INFINITE);
    CloseHandle(m_hWorker);
    m_hWorker = NULL;
    m_workerId = 0;
  }
  return 0;
}

bool CBaseMux::WorkerRunning() {
  CAutoLock lock(&m_csFilter);
  return m_hWorker != NULL && WaitForSingleObject(m_hWorker, 0) == WAIT_TIMEOUT;
}
