// Source filters: output pins with a worker thread that fills and delivers
// samples while the filter is active.
#include "streams.h"

// ---- CSource ----

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* /*phr*/)
    : CSource(pName, lpunk, clsid) {}

// The base is constructed before m_cStateLock, so it receives only the lock's address; the lock
// cannot be taken until the member exists.
CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid), m_iPins(0), m_paStreams(NULL) {}

// Pins still here are deleted; each takes itself out of the array.
CSource::~CSource() {
  while (m_iPins != 0) delete m_paStreams[m_iPins - 1];
  // Removing the last pin has already freed the array and set it to NULL, so this normally deletes
  // nothing.
  delete[] m_paStreams;
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return m_iPins;
}

// The pin comes back without an added reference; a caller that hands it on must add one, as
// FindPin does.
CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n >= 0 && n < m_iPins) return m_paStreams[n];
  return NULL;
}

// Builds the larger array first, so the old one stays intact when memory runs out. With two pins,
// the new one lands at index 2 and QueryId calls it "3".
HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  CSourceStream** paStreams = new (std::nothrow) CSourceStream*[m_iPins + 1];
  if (paStreams == NULL) return E_OUTOFMEMORY;
  for (int i = 0; i < m_iPins; i++) paStreams[i] = m_paStreams[i];
  paStreams[m_iPins] = pStream;
  delete[] m_paStreams;
  m_paStreams = paStreams;
  m_iPins++;
  IncrementPinVersion();
  return S_OK;
}

// Later pins move down one place, so their numbers change: after the first of three goes, "3"
// becomes "2". S_FALSE means the pin was not in the array, as after a failed AddPin.
HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; i++) {
    if (m_paStreams[i] != pStream) continue;
    for (int j = i + 1; j < m_iPins; j++) m_paStreams[j - 1] = m_paStreams[j];
    m_iPins--;
    if (m_iPins == 0) {
      delete[] m_paStreams;
      m_paStreams = NULL;
    }
    IncrementPinVersion();
    return S_OK;
  }
  return S_FALSE;
}

STDMETHODIMP CSource::FindPin(LPCWSTR Id, IPin** ppPin) {
  CheckPointer(ppPin, E_POINTER);
  CheckPointer(Id, E_POINTER);
  // Pins are found by name, or by their 1-based number as QueryId gives it.
  HRESULT hr = CBaseFilter::FindPin(Id, ppPin);
  if (SUCCEEDED(hr)) return hr;
  int n = 0;
  const WCHAR* p = Id;
  if (*p == 0) return VFW_E_NOT_FOUND;
  for (; *p; p++) {
    // The limit is tested before the multiplication, so n ends at 1000009 at most and cannot
    // overflow.
    if (*p < '0' || *p > '9' || n > 100000) return VFW_E_NOT_FOUND;
    n = n * 10 + (*p - '0');
  }
  // "12" gives n = 12 and index 11. "0" gives index -1, which GetPin answers with NULL.
  CBasePin* pPin = GetPin(n - 1);
  if (pPin == NULL) return VFW_E_NOT_FOUND;
  *ppPin = pPin;
  pPin->AddRef();
  return S_OK;
}

// Returns the 0-based index, or -1. The cast matters because IPin is not the first base of
// CSourceStream, so the raw object address could differ from iPin.
int CSource::FindPinNumber(IPin* iPin) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; i++)
    if (static_cast<IPin*>(m_paStreams[i]) == iPin) return i;
  return -1;
}

// ---- CSourceStream ----

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* ps, LPCWSTR pPinName)
    : CAMThread(phr), CBaseOutputPin(pObjectName, ps, ps->pStateLock(), phr, pPinName), m_pFilter(ps) {
  HRESULT hr = m_pFilter->AddPin(this);
  if (FAILED(hr) && phr) *phr = hr;
}

// Takes the filter's state lock, so the filter must outlive its pins.
CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) {
  CheckPointer(Id, E_POINTER);
  int n = m_pFilter->FindPinNumber(this);
  if (n < 0) return VFW_E_NOT_FOUND;
  n++;
  WCHAR digits[12];
  int len = 0;
  // Digits come out last first: index 11 becomes n = 12, stored as '2', '1' and copied in reverse.
  // Ten digits hold any positive int. The caller frees the string with CoTaskMemFree.
  do {
    digits[len++] = (WCHAR)('0' + n % 10);
    n /= 10;
  } while (n > 0);
  *Id = (LPWSTR)CoTaskMemAlloc((len + 1) * sizeof(WCHAR));
  if (*Id == NULL) return E_OUTOFMEMORY;
  for (int i = 0; i < len; i++) (*Id)[i] = digits[len - 1 - i];
  (*Id)[len] = 0;
  return S_OK;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType mt;
  HRESULT hr = GetMediaType(&mt);
  // Whatever error the pin's own GetMediaType gives, the default E_UNEXPECTED included, becomes
  // E_FAIL.
  if (FAILED(hr)) return E_FAIL;
  return mt == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) return E_INVALIDARG;
  // This is a success code, so a caller walking the positions must compare with S_OK; SUCCEEDED
  // would not end its loop.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(pMediaType);
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  // Must be called while the filter still counts as stopped; otherwise no worker is started.
  if (m_pFilter->IsActive()) return S_FALSE;
  if (!IsConnected()) return NOERROR;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (ThreadExists()) return E_UNEXPECTED;
  if (!Create()) return E_FAIL;
  hr = Init();
  if (FAILED(hr)) {
    // The worker could not start: it has ended already.
    Close();
    return hr;
  }
  // The worker replies before it streams, so this returns without waiting for the first sample.
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return NOERROR;
  // Decommitting first wakes a worker waiting for a buffer.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  if (ThreadExists()) {
    hr = Stop();
    if (FAILED(hr)) return hr;
    hr = Exit();
    if (FAILED(hr)) return hr;
    // The reply to Exit comes before OnThreadDestroy has run; Close waits for the real end.
    Close();
  }
  return NOERROR;
}

BOOL CSourceStream::CheckRequest(Command* pCom) {
  DWORD param = 0;
  BOOL b = CAMThread::CheckRequest(&param);
  if (b && pCom) *pCom = (Command)param;
  return b;
}

DWORD CSourceStream::ThreadProc() {
  Command com;
  do {
    com = GetRequest();
    // Each request needs a reply, even a refused one, or its sender would stay blocked in
    // CallWorker.
    if (com != CMD_INIT) Reply((DWORD)E_UNEXPECTED);
  } while (com != CMD_INIT);

  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    // Cleanup comes before the reply, so it is complete when Init returns the failure.
    OnThreadDestroy();
    Reply((DWORD)hr);
    return 1;
  }
  Reply(NOERROR);

  Command cmd;
  do {
    cmd = GetRequest();
    switch (cmd) {
      case CMD_EXIT:
        Reply(NOERROR);
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        // Replying after the loop would keep the sender, and the locks it holds, blocked for the
        // whole stream, and no stop could be sent.
        Reply(NOERROR);
        DoBufferProcessingLoop();
        break;
      case CMD_STOP:
        Reply(NOERROR);
        break;
      default:
        Reply((DWORD)E_NOTIMPL);
        break;
    }
  } while (cmd != CMD_EXIT);

  OnThreadDestroy();
  return 0;
}

// Fills and delivers samples until a request comes: pause and run keep it
// going, anything else is left for the thread's request loop.
HRESULT CSourceStream::DoBufferProcessingLoop() {
  // Runs once per entry; a pause or run that arrives during streaming continues below without it.
  OnThreadStartPlay();
  for (;;) {
    Command com;
    while (!CheckRequest(&com)) {
      IMediaSample* pSample = NULL;
      HRESULT hr = GetDeliveryBuffer(&pSample, NULL, NULL, 0);
      if (FAILED(hr)) {
        // Decommitted: a stop is on its way.
        Sleep(1);
        // Goes back to the request check instead of returning, so the coming request is seen
        // there.
        continue;
      }
      hr = FillBuffer(pSample);
      if (hr == S_OK) {
        hr = Deliver(pSample);
        pSample->Release();
        if (hr != S_OK) return S_OK;  // downstream refused: wait for the next request
      } else if (hr == S_FALSE) {
        pSample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        pSample->Release();
        DeliverEndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    // CheckRequest only looked at the request; GetRequest takes it, and then it is answered.
    if (com == CMD_RUN || com == CMD_PAUSE) {
      GetRequest();
      Reply(NOERROR);
      continue;
    }
    // A stop or exit stays pending for ThreadProc. Taking it here would leave its sender without a
    // reply.
    return S_OK;
  }
}
