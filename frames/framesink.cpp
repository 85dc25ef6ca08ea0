// The frame sink: every frame it receives goes to the program's callback.
#include <new>

#include "framefilters.h"

// ---- CFrameSinkPin ----

CFrameSinkPin::CFrameSinkPin(CFrameSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("Frame sink pin"), filter, lock, phr, WSTR("Input")), m_sink(filter) {}

// The format block's length and pointer are tested before it is read as a VIDEOINFOHEADER, so a
// short or missing block is refused, not read past its end.
HRESULT CFrameSinkPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (*pmt->Type() != MEDIATYPE_Video || *pmt->Subtype() != MEDIASUBTYPE_RGB24 ||
      *pmt->FormatType() != FORMAT_VideoInfo || pmt->FormatLength() < sizeof(VIDEOINFOHEADER) || !pmt->Format())
    return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader;
  const LONG height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  if (bmi.biBitCount != 24 || bmi.biWidth < 1 || bmi.biWidth > 65536 || height < 1 || height > 65536)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Keeps the size for Receive. The cast relies on CheckMediaType, which the kit runs on a type
// before setting it.
HRESULT CFrameSinkPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader;
  m_width = bmi.biWidth;
  m_height = bmi.biHeight;
  return S_OK;
}

// Runs on the upstream thread and returns once the callback has. Results other than S_OK, such as
// S_FALSE during a flush, go back upstream without a callback.
STDMETHODIMP CFrameSinkPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  const LONG width = m_width;
  const LONG height = m_height < 0 ? -m_height : m_height;
  const LONG row = FrameRowBytes(width);
  BYTE* data = nullptr;
  // The product is 64-bit: 65536 x 65536 needs 196608 x 65536 bytes, beyond a LONG. A sample too
  // short for the frame is skipped with S_OK, so the stream goes on.
  if (FAILED(pSample->GetPointer(&data)) || !data || pSample->GetActualDataLength() < LONGLONG(row) * height)
    return S_OK;
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(pSample->GetTime(&start, &stop))) start = stop = 0;
  // A top-down frame: its bottom row is the last in memory.
  BYTE* bottom = m_height < 0 ? data + size_t(height - 1) * size_t(row) : data;
  // The callback gets the bottom row and the step to the row above. For a top-down 5 x 3 frame,
  // row is 16, so bottom is data + 32 and the stride -16. The pixels belong to the sample, so the
  // pointer holds only during the call.
  m_sink->m_callback(bottom, m_height < 0 ? -row : row, width, height, start, stop, m_sink->m_user);
  return S_OK;
}

STDMETHODIMP CFrameSinkPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  FILTER_STATE state = State_Stopped;
  m_sink->GetState(0, &state);
  {
    std::lock_guard<std::mutex> hold(m_sink->m_completeLock);
    // CheckStreaming has already turned away a stopped pin, so this is the paused case.
    if (state != State_Running) {
      m_sink->m_pendingComplete = true;
      return S_OK;
    }
  }
  m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

// ---- CFrameSink ----

CFrameSink::CFrameSink(OrvFrameCallback callback, void* user, HRESULT* phr)
    : CBaseFilter(NAME("Frame sink"), nullptr, &m_filterLock, CLSID_OrvFrameSink, phr),
      m_callback(callback),
      m_user(user) {
  m_pin = new (std::nothrow) CFrameSinkPin(this, &m_filterLock, phr);
  if (!m_pin && phr) *phr = E_OUTOFMEMORY;
}

// The pin points at this filter and its lock, both still alive while the destructor's body runs.
CFrameSink::~CFrameSink() { delete m_pin; }

STDMETHODIMP CFrameSink::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFrameSink::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_filterLock);
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  bool complete;
  {
    // Read and cleared together, so a later Run does not report the same end again.
    std::lock_guard<std::mutex> hold(m_completeLock);
    complete = m_pendingComplete;
    m_pendingComplete = false;
  }
  if (complete) NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

STDMETHODIMP CFrameSink::Stop() {
  CAutoLock lock(&m_filterLock);
  {
    std::lock_guard<std::mutex> hold(m_completeLock);
    // An end held back from this stream must not complete the next one.
    m_pendingComplete = false;
  }
  return CBaseFilter::Stop();
}

// ---- The C function ----

ORV_API HRESULT OrvFrameSinkCreate(OrvFrameCallback callback, void* user, IBaseFilter** sink) {
  CheckPointer(sink, E_POINTER);
  *sink = nullptr;
  // Receive calls the callback without testing it, so null is refused here.
  CheckPointer(callback, E_POINTER);
  HRESULT hr = S_OK;
  CFrameSink* filter = new (std::nothrow) CFrameSink(callback, user, &hr);
  return HandOver(filter, hr, sink);
}

// The kit's class table: the library is no COM server, its filters are made
// by the functions above.
CFactoryTemplate g_Templates[1] = {};
// The array has one empty element because C++ allows no empty array; the count of 0 keeps the kit
// from using it.
int g_cTemplates = 0;
