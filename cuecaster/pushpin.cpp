// The output pin: one-millisecond script-command samples, paced by the
// pin's private clock.
#include "pushsource.h"

namespace {

// Code units before the terminator, or max when there is none within max.
int BoundedLength(const WCHAR* s, int max) {
  // The bound is tested before the character, so at most max units are read; an unterminated
  // string gives max itself, which SetScriptCommand refuses.
  int n = 0;
  while (n < max && s[n] != 0) n++;
  return n;
}

const size_t kCommandBytes = kMaxScriptString * sizeof(WCHAR);

}  // namespace

CPushPinDesktop::CPushPinDesktop(HRESULT* phr, CPushSourceDesktop* pFilter)
    : CSourceStream(NULL, phr, pFilter, WSTR("Out")),
      m_hrCreate(phr != NULL ? *phr : S_OK),
      m_bFirstFill(true),
      m_bTicking(false),
      m_rtNextStart(0),
      m_pClock(NULL),
      m_pType(NULL),
      m_pParam(NULL),
      m_hTick(NULL),
      m_dwAdviseCookie(0),
      m_pScriptFormat(NULL) {
  HRESULT hrClock = S_OK;
  m_pClock = new (std::nothrow) MyReferenceClock(NAME("ref_clock"), static_cast<IPin*>(this), &hrClock);
  if (m_pClock == NULL) {
    hrClock = E_OUTOFMEMORY;
  } else if (FAILED(hrClock)) {
    // A clock that could not set itself up never ticks.
    delete m_pClock;
    m_pClock = NULL;
  }
  // The trailing parentheses zero both buffers; an empty string means that no command is pending.
  m_pType = new (std::nothrow) WCHAR[kMaxScriptString]();
  m_pParam = new (std::nothrow) WCHAR[kMaxScriptString]();
  // Starting at zero makes a wait block until the clock ticks. Ticks that come while the stream is
  // busy are counted, so later waits return at once and it catches up.
  m_hTick = CreateSemaphoreW(NULL, 0, 0x7FFFFFFF, NULL);
  m_pScriptFormat = new (std::nothrow) WMSCRIPTFORMAT();

  HRESULT hr = S_OK;
  if (FAILED(hrClock)) {
    hr = hrClock;
  } else if (m_pType == NULL || m_pParam == NULL || m_pScriptFormat == NULL) {
    hr = E_OUTOFMEMORY;
  } else if (m_hTick == NULL) {
    DWORD err = GetLastError();
    // HRESULT_FROM_WIN32(0) would be S_OK and hide the failure, hence the fallback.
    hr = err != 0 ? HRESULT_FROM_WIN32(err) : E_OUTOFMEMORY;
  }
  // An earlier failure, such as the base class's, is kept over this one.
  if (SUCCEEDED(m_hrCreate)) m_hrCreate = hr;
  if (phr != NULL && SUCCEEDED(*phr) && FAILED(hr)) *phr = hr;
}

CPushPinDesktop::~CPushPinDesktop() {
  // The clock goes first, the semaphore last: the clock's thread releases m_hTick for as long as
  // the advise lives.
  if (m_pClock != NULL) {
    if (m_bTicking) m_pClock->Unadvise(m_dwAdviseCookie);
    delete m_pClock;  // ends the clock's thread: no release after this
  }
  delete[] m_pType;
  delete[] m_pParam;
  delete m_pScriptFormat;
  if (m_hTick != NULL) CloseHandle(m_hTick);
}

HRESULT CPushPinDesktop::SetScriptCommand(const WCHAR* type, const WCHAR* param) {
  CheckPointer(type, E_POINTER);
  CheckPointer(param, E_POINTER);
  if (m_pType == NULL || m_pParam == NULL) return E_UNEXPECTED;
  const int t = BoundedLength(type, kMaxScriptString);
  const int p = BoundedLength(param, kMaxScriptString);
  // A type of 20 and a parameter of 100 characters just pass: 2 * 120 + 4 = 244 bytes, one whole
  // sample.
  if (t >= kMaxScriptString || p >= kMaxScriptString || t + p > kMaxScriptCommand) return E_INVALIDARG;

  CAutoLock lock(&m_csCommand);
  // The extra unit copies the terminator. A command not yet sent is replaced, and one with an
  // empty string on either side leaves nothing to send.
  memcpy(m_pType, type, (t + 1) * sizeof(WCHAR));
  memcpy(m_pParam, param, (p + 1) * sizeof(WCHAR));
  return S_OK;
}

HRESULT CPushPinDesktop::StartTicking() {
  if (m_bTicking) return S_OK;
  if (FAILED(m_hrCreate)) return m_hrCreate;
  if (m_pClock == NULL || m_hTick == NULL) return E_UNEXPECTED;
  REFERENCE_TIME now = 0;
  // The advise starts at the present time, so the first tick is due at once.
  m_pClock->GetTime(&now);
  DWORD_PTR cookie = 0;
  HRESULT hr = m_pClock->AdvisePeriodic(now, kSamplePeriod, (HSEMAPHORE)m_hTick, &cookie);
  if (FAILED(hr)) return hr;
  m_dwAdviseCookie = cookie;
  // Set only with a valid cookie in place, since the destructor calls Unadvise on the strength of
  // this flag.
  m_bTicking = true;
  return S_OK;
}

HRESULT CPushPinDesktop::FillBuffer(IMediaSample* pSample) {
  if (m_bFirstFill) {
    OutputDebugStringW(WSTR("First sample for script command\n"));
    m_bFirstFill = false;
    m_rtNextStart = 0;
  }
  // Without ticks the wait below would never end, and a stop of the graph
  // waits for this thread: fail the stream instead.
  HRESULT hr = StartTicking();
  if (FAILED(hr)) return hr;
  CheckPointer(pSample, E_POINTER);

  BYTE* pData = NULL;
  hr = pSample->GetPointer(&pData);
  LONG cbBuffer = pSample->GetSize();
  // With size zero the sample still goes out, timed but empty, and a pending command waits.
  if (FAILED(hr) || pData == NULL || cbBuffer < 0) cbBuffer = 0;
  // The zeros also serve as the terminators of both strings, which the copies below leave out.
  if (cbBuffer > 0) memset(pData, 0, (size_t)cbBuffer);

  LONG cbActual = 0;
  {
    CAutoLock lock(&m_csCommand);
    if (m_pType[0] != 0 && m_pParam[0] != 0) {
      const int t = BoundedLength(m_pType, kMaxScriptString - 1);
      const int p = BoundedLength(m_pParam, kMaxScriptString - 1);
      // For 3 and 5 characters this is 2 * 8 + 4 = 20 bytes: the parameter starts at byte 8, and
      // its terminator fills bytes 18 and 19.
      const LONG cbCommand = 2 * (t + p) + 4;
      // SetScriptCommand keeps commands within one sample of the requested
      // size; a smaller buffer keeps the command pending rather than cut it.
      if (cbCommand <= cbBuffer) {
        memcpy(pData, m_pType, t * sizeof(WCHAR));
        memcpy(pData + (t + 1) * sizeof(WCHAR), m_pParam, p * sizeof(WCHAR));
        cbActual = cbCommand;
        // Cleared under the same lock as the copy, so a command is sent once and a newly set one
        // cannot be wiped unsent.
        memset(m_pType, 0, kCommandBytes);
        memset(m_pParam, 0, kCommandBytes);
      }
    }
  }
  if (cbActual > 0) OutputDebugStringW(WSTR("Set TEXT\n"));

  pSample->SetActualDataLength(cbActual);
  // Times are counted from sample to sample, not read from the clock: 0 to 10000, then 10000 to
  // 20000, in 100 ns units.
  REFERENCE_TIME rtStart = m_rtNextStart;
  REFERENCE_TIME rtStop = rtStart + kSamplePeriod;
  pSample->SetTime(&rtStart, &rtStop);
  pSample->SetMediaTime(NULL, NULL);
  m_rtNextStart = rtStop;
  pSample->SetSyncPoint(TRUE);
  pSample->SetDiscontinuity(TRUE);

  // The command lock is already released here, so SetScriptCommand is not held up by the wait.
  WaitForSingleObject(m_hTick, INFINITE);
  return S_OK;
}

HRESULT CPushPinDesktop::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) return E_INVALIDARG;
  // This is a success code, so callers must compare with S_OK to know that they got a type.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  if (m_pScriptFormat == NULL) return E_OUTOFMEMORY;

  // Two types are nested: the outer format block holds a whole WM_MEDIA_TYPE, whose own format is
  // the pin's script record.
  WM_MEDIA_TYPE* pInner = (WM_MEDIA_TYPE*)pMediaType->AllocFormatBuffer(sizeof(WM_MEDIA_TYPE));
  if (pInner == NULL) return E_OUTOFMEMORY;
  m_pScriptFormat->scriptType = WMSCRIPTTYPE_TwoStrings;
  memset(pInner, 0, sizeof(WM_MEDIA_TYPE));
  pInner->majortype = WMMEDIATYPE_Script;
  pInner->formattype = WMFORMAT_Script;
  pInner->cbFormat = sizeof(WMSCRIPTFORMAT);
  // Meaningful only inside this process and while the pin exists.
  pInner->pbFormat = reinterpret_cast<BYTE*>(m_pScriptFormat);

  pMediaType->SetType(&WMMEDIATYPE_Script);
  pMediaType->SetSubtype(&GUID_NULL);
  pMediaType->SetFormatType(&WMFORMAT_Script);
  return S_OK;
}

HRESULT CPushPinDesktop::CheckMediaType(const CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  // Only the major type is tested here; SetMediaType examines the format block.
  return *pMediaType->Type() == WMMEDIATYPE_Script ? S_OK : E_INVALIDARG;
}

HRESULT CPushPinDesktop::SetMediaType(const CMediaType* pMediaType) {
  CheckPointer(pMediaType, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  // A type that could not be recorded must not pass on the strength of the
  // one recorded before.
  HRESULT hr = CSourceStream::SetMediaType(pMediaType);
  if (FAILED(hr)) return hr;
  const BYTE* pFormat = m_mt.Format();
  // 44 + 16 = 60 bytes with either pointer size, because the fields that differ come after
  // formattype.
  const size_t cbNeeded = offsetof(WM_MEDIA_TYPE, formattype) + sizeof(GUID);
  if (pFormat == NULL || m_mt.FormatLength() < cbNeeded) return E_INVALIDARG;
  if (memcmp(pFormat + offsetof(WM_MEDIA_TYPE, majortype), &WMMEDIATYPE_Script, sizeof(GUID)) != 0 ||
      memcmp(pFormat + offsetof(WM_MEDIA_TYPE, formattype), &WMFORMAT_Script, sizeof(GUID)) != 0)
    return E_INVALIDARG;
  return S_OK;
}

HRESULT CPushPinDesktop::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pRequest, E_POINTER);
  CAutoLock lock(m_pFilter->pStateLock());
  // With a single buffer, the next fill has to wait until downstream has released the previous
  // sample.
  pRequest->cBuffers = 1;
  pRequest->cbBuffer = kScriptSampleBytes;
  ALLOCATOR_PROPERTIES actual;
  memset(&actual, 0, sizeof(actual));
  HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed with less than was asked, and the longest command needs all 244
  // bytes.
  if (actual.cbBuffer < kScriptSampleBytes) return E_FAIL;
  return S_OK;
}

STDMETHODIMP CPushPinDesktop::Notify(IBaseFilter* /*pSelf*/, Quality /*q*/) { return E_FAIL; }
