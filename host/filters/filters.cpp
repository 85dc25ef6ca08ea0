// The host's own filters: RGB24 source, sinks, counter and in-place grabber.
#include "filters.h"

#include <string.h>

#include <chrono>
#include <new>

#include "atomicfile.h"

namespace {
// The sink's setup data, so that registration has a filter to hand the mapper.
const AMOVIESETUP_MEDIATYPE kSinkTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const AMOVIESETUP_PIN kSinkPins[] = {
    {const_cast<LPWSTR>(WSTR("Input")), TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kSinkTypes}};
// MERIT_DO_NOT_USE keeps the graph builder from trying the sink by itself when it renders a pin.
const AMOVIESETUP_FILTER kSinkSetup = {&CLSID_OrvTestSink, WSTR("Orvane Test Sink"), MERIT_DO_NOT_USE, 1,
                                       kSinkPins};
}  // namespace

// The kit's factory templates for the programs that link these filters.
CFactoryTemplate g_Templates[] = {
    {WSTR("Orvane RGB24 Source"), &CLSID_OrvRgbSource, CRgbSource::CreateInstance, nullptr, nullptr},
    {WSTR("Orvane Test Sink"), &CLSID_OrvTestSink, CTestSink::CreateInstance, nullptr, &kSinkSetup},
    {WSTR("Orvane Grabber"), &CLSID_OrvGrabber, CGrabber::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

void MakeRgb24Type(CMediaType* mt, LONG width, LONG height, REFERENCE_TIME frameDuration) {
  orv::kit::SetRgb24VideoType(mt, PictureHeader24(width, height), frameDuration);
}

// ---- CRgbSource ----

CRgbSource::CRgbSource(HRESULT* phr) : CSource(NAME("RGB24 source"), nullptr, CLSID_OrvRgbSource) {
  // The pin adds itself to CSource, whose destructor deletes it. By then the members of CRgbSource
  // are gone, so ~CRgbSourcePin must not use m_source.
  m_pin = new (std::nothrow) CRgbSourcePin(phr, this);
  if (!m_pin && phr) *phr = E_OUTOFMEMORY;
}

// The object comes back without a reference, and also when its constructor left a failure in phr,
// so a caller has to look at both.
CUnknown* CALLBACK CRgbSource::CreateInstance(LPUNKNOWN, HRESULT* phr) {
  CRgbSource* s = new (std::nothrow) CRgbSource(phr);
  if (!s && phr) *phr = E_OUTOFMEMORY;
  return s;
}

// The pin reads these members directly for its type, its buffer size and each frame. A change
// after the connection would leave FillBuffer with another size than the one agreed downstream.
void CRgbSource::SetFormat(LONG width, LONG height, REFERENCE_TIME frameDuration) {
  CAutoLock lock(pStateLock());
  m_width = width;
  m_height = height;
  m_duration = frameDuration;
}

// A bar is 16 columns wide and the pattern repeats after 128; 1024 is a multiple of that, so the
// wrap of n causes no jump. Each of the three bits of the bar number saturates one channel. Column
// 20 of frame 0 lies in bar 1: channel 0 is 0xFF, channel 1 is 20, channel 2 is 0.
BYTE CRgbSource::PatternByte(LONG x, LONG y, int channel, LONGLONG n) {
  // Eight vertical bars that move one column per frame, a gradient down.
  const LONG bar = ((x + LONG(n % 1024)) / 16) & 7;
  switch (channel) {
    case 0:
      return (bar & 1) ? 0xFF : BYTE(y);
    case 1:
      return (bar & 2) ? 0xFF : BYTE(x);
    default:
      return (bar & 4) ? 0xFF : BYTE(n);
  }
}

// ---- CRgbSourcePin ----

CRgbSourcePin::CRgbSourcePin(HRESULT* phr, CRgbSource* filter)
    : CSourceStream(NAME("RGB24 source pin"), phr, filter, WSTR("Output")), m_source(filter) {}

CRgbSourcePin::~CRgbSourcePin() {
  if (m_file) fclose(m_file);
}

HRESULT CRgbSourcePin::GetMediaType(CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  MakeRgb24Type(pmt, m_source->m_width, m_source->m_height, m_source->m_duration);
  return pmt->Format() ? S_OK : E_OUTOFMEMORY;
}

HRESULT CRgbSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pRequest, E_POINTER);
  if (FAILED(m_source->m_bufferSizeResult)) return m_source->m_bufferSizeResult;
  ALLOCATOR_PROPERTIES want = *pRequest;
  // One frame with its row padding: 960 * 240 = 230400 bytes at the default size. The request is
  // only raised to this, so a larger wish from downstream stands.
  const LONG frame = LONG(PaddedRowBytes24(m_source->m_width)) * m_source->m_height;
  if (want.cbBuffer < frame) want.cbBuffer = frame;
  if (want.cBuffers < m_source->m_buffers) want.cBuffers = m_source->m_buffers;
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  memset(&actual, 0, sizeof actual);
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed and still grant less than was asked. Fewer buffers than m_buffers
  // will do, a smaller one will not.
  if (actual.cbBuffer < frame || actual.cBuffers < 1) return E_FAIL;
  m_source->m_granted = actual;
  return S_OK;
}

// Runs on the worker thread as it starts, so a run after a stop begins again at frame 0 and at the
// beginning of the file.
HRESULT CRgbSourcePin::OnThreadCreate() {
  m_frame = 0;
  if (m_file) {
    fclose(m_file);
    m_file = nullptr;
  }
  if (m_source->m_fill == CRgbSource::kFile) {
    m_file = fopen(m_source->m_path.c_str(), "rb");
    if (!m_file) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  return S_OK;
}

HRESULT CRgbSourcePin::FillBuffer(IMediaSample* pSample) {
  const LONGLONG limit = m_source->m_frameCount;
  // S_FALSE makes the kit's loop send the end of stream; it is not an error.
  if (limit > 0 && m_frame >= limit) return S_FALSE;
  const LONG width = m_source->m_width;
  const LONG height = m_source->m_height;
  const LONG stride = LONG(PaddedRowBytes24(width));
  const LONG size = stride * height;
  BYTE* data = nullptr;
  if (FAILED(pSample->GetPointer(&data)) || !data || pSample->GetSize() < size) return E_UNEXPECTED;

  switch (m_source->m_fill) {
    case CRgbSource::kPattern:
      for (LONG y = 0; y < height; y++) {
        BYTE* row = data + size_t(y) * size_t(stride);
        for (LONG x = 0; x < width; x++)
          for (int c = 0; c < 3; c++) row[3 * x + c] = CRgbSource::PatternByte(x, y, c, m_frame);
      }
      break;
    case CRgbSource::kStamp:
      if (size >= 8) memcpy(data, &m_frame, 8);
      break;
    case CRgbSource::kFile: {
      // Rows in the file have no padding, so each is read to the start of a padded row and the
      // padding bytes keep what the buffer held. A short read ends the stream, and an incomplete
      // last frame is not delivered.
      const size_t packed = size_t(width) * 3;
      for (LONG y = 0; y < height; y++) {
        if (fread(data + size_t(y) * size_t(stride), 1, packed, m_file) != packed) return S_FALSE;
      }
      break;
    }
  }

  const REFERENCE_TIME duration = m_source->m_duration;
  // Computed from the frame number, in units of 100 ns: at the default duration frame 3 lasts from
  // 1200000 to 1600000.
  REFERENCE_TIME start = m_frame * duration;
  REFERENCE_TIME stop = start + duration;
  if (m_source->m_realTime) {
    // Stream time runs only while the graph runs: wait for that (the worker
    // starts before the filter has left the stopped state), then for the
    // frame's time, waking early for a request of the filter.
    for (;;) {
      FILTER_STATE state = State_Stopped;
      m_pFilter->GetState(0, &state);
      DWORD ms = 5;
      if (state == State_Running) {
        CRefTime now;
        // Without a clock StreamTime fails, and the frame goes out at once.
        if (FAILED(m_pFilter->StreamTime(now)) || now.m_time >= start) break;
        // From 100 ns units to milliseconds, plus one so that the wait does not fall short: 150000
        // left gives 16 ms.
        ms = DWORD((start - now.m_time) / 10000) + 1;
      }
      // This only notices the request. The sample is still completed, and the kit's loop answers
      // the request afterwards.
      if (WaitForSingleObject(GetRequestHandle(), ms) == WAIT_OBJECT_0) break;
    }
  }
  pSample->SetTime(&start, &stop);
  pSample->SetSyncPoint(TRUE);
  pSample->SetDiscontinuity(m_frame == 0);
  pSample->SetActualDataLength(size);
  // m_frame starts again with each thread, while m_delivered runs on over restarts.
  m_frame++;
  m_source->m_delivered++;
  return S_OK;
}

// ---- CTestSink ----

CTestSink::CTestSink(HRESULT* phr)
    : CBaseFilter(NAME("Test sink"), nullptr, &m_lock, CLSID_OrvTestSink), m_subtype(MEDIASUBTYPE_RGB24) {
  m_pin = new (std::nothrow) CTestSinkPin(this, &m_lock, phr);
  if (!m_pin && phr) *phr = E_OUTOFMEMORY;
}

// Defined here because deleting m_output needs the complete CAtomicFile.
CTestSink::~CTestSink() {
  delete m_pin;
  CloseOutputFile();
}

CUnknown* CALLBACK CTestSink::CreateInstance(LPUNKNOWN, HRESULT* phr) {
  CTestSink* s = new (std::nothrow) CTestSink(phr);
  if (!s && phr) *phr = E_OUTOFMEMORY;
  return s;
}

bool CTestSink::SetOutputFile(const std::string& path) {
  // Comes before the lock below, since CloseOutputFile takes m_dataLock itself and a std::mutex is
  // not recursive. An earlier output is committed by this call.
  CloseOutputFile();
  std::lock_guard<std::mutex> hold(m_dataLock);
  m_output.reset(new (std::nothrow) CAtomicFile());
  std::string error;
  if (m_output && m_output->Open(path, &error)) return true;
  m_output.reset();
  return false;
}

bool CTestSink::CloseOutputFile() {
  std::lock_guard<std::mutex> hold(m_dataLock);
  if (!m_output) return false;
  std::string error;
  const bool written = m_output->Commit(&error);
  m_output.reset();
  return written;
}

STDMETHODIMP CTestSink::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_lock);
  // The state changes before the flag is read. EndOfStream reads the state and sets the flag under
  // one hold of m_dataLock, so an end of stream that still sees the pause leaves its flag in time,
  // and a later one sees the running state and notifies by itself.
  HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  bool complete = false;
  {
    std::lock_guard<std::mutex> hold(m_dataLock);
    complete = m_pendingComplete;
    m_pendingComplete = false;
  }
  if (complete) NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

STDMETHODIMP CTestSink::Stop() {
  CAutoLock lock(&m_lock);
  {
    std::lock_guard<std::mutex> hold(m_dataLock);
    // Otherwise the next run would report the completion of a stream that was stopped.
    m_pendingComplete = false;
  }
  return CBaseFilter::Stop();
}

std::vector<ReceivedSample> CTestSink::Samples() {
  std::lock_guard<std::mutex> hold(m_dataLock);
  return m_samples;
}

void CTestSink::ClearSamples() {
  std::lock_guard<std::mutex> hold(m_dataLock);
  m_samples.clear();
}

bool CTestSink::WaitForSamples(LONGLONG n, DWORD ms) {
  std::unique_lock<std::mutex> hold(m_dataLock);
  // Receive raises the count and signals under m_dataLock, so no sample slips by between the test
  // and the wait. False means that the time ran out.
  return m_arrived.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_count.load() >= n; });
}

bool CTestSink::WaitForEndOfStream(DWORD ms) {
  std::unique_lock<std::mutex> hold(m_dataLock);
  return m_arrived.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_eos.load() > 0; });
}

// ---- CTestSinkPin ----

CTestSinkPin::CTestSinkPin(CTestSink* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin(NAME("Test sink pin"), filter, lock, phr, WSTR("Input")), m_sink(filter) {}

CTestSinkPin::~CTestSinkPin() {
  if (m_own) m_own->Release();
}

HRESULT CTestSinkPin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (*pmt->Type() != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  if (m_sink->m_subtype != GUID_NULL && *pmt->Subtype() != m_sink->m_subtype) return VFW_E_TYPE_NOT_ACCEPTED;
  // The length check lets a reader of the connected type treat the format block as a
  // VIDEOINFOHEADER.
  if (*pmt->FormatType() != FORMAT_VideoInfo || pmt->FormatLength() < sizeof(VIDEOINFOHEADER))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

STDMETHODIMP CTestSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
  CheckPointer(pProps, E_POINTER);
  if (!m_sink->m_hasRequirements) return E_NOTIMPL;
  *pProps = m_sink->m_requirements;
  return S_OK;
}

STDMETHODIMP CTestSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
  HRESULT hr = CBaseInputPin::GetAllocator(ppAllocator);
  if (SUCCEEDED(hr)) {
    CAutoLock lock(m_pLock);
    // The base class may hand out the same allocator again; the caller's reference in *ppAllocator
    // keeps it alive through this Release.
    if (m_own) m_own->Release();
    m_own = *ppAllocator;
    m_own->AddRef();
  }
  return hr;
}

STDMETHODIMP CTestSinkPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  CheckPointer(pAllocator, E_POINTER);
  if (m_sink->m_ownOnly) {
    CAutoLock lock(m_pLock);
    // m_own is null until GetAllocator has been called, and until then every allocator is refused.
    if (pAllocator != m_own) return E_FAIL;
  }
  return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP CTestSinkPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // The base class answers S_FALSE during a flush; such a sample is neither written, recorded nor
  // counted.
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  const LONG length = pSample->GetActualDataLength();
  std::lock_guard<std::mutex> hold(m_sink->m_dataLock);
  if (m_sink->m_output && data && length > 0) m_sink->m_output->Write(data, size_t(length));
  if (!m_sink->m_countOnly) {
    // Copying the data may run out of memory, and no exception may leave a COM method.
    try {
      ReceivedSample r;
      r.timeResult = pSample->GetTime(&r.start, &r.stop);
      r.syncPoint = pSample->IsSyncPoint() == S_OK;
      r.discontinuity = pSample->IsDiscontinuity() == S_OK;
      r.preroll = pSample->IsPreroll() == S_OK;
      r.length = length;
      r.buffer = data;
      if (m_sink->m_keep && data && length > 0) r.data.assign(data, data + length);
      m_sink->m_samples.push_back(std::move(r));
    } catch (const std::bad_alloc&) {
      // The record is lost; the sample still counts.
    }
  }
  m_sink->m_count++;
  m_sink->m_arrived.notify_all();
  return S_OK;
}

STDMETHODIMP CTestSinkPin::EndOfStream() {
  bool notify = false;
  {
    std::lock_guard<std::mutex> hold(m_sink->m_dataLock);
    FILTER_STATE state;
    m_sink->GetState(0, &state);
    m_sink->m_eos++;
    m_sink->m_arrived.notify_all();
    if (state == State_Running)
      notify = true;
    else if (state == State_Paused)
      m_sink->m_pendingComplete = true;
  }
  // Sent with m_dataLock released, so that handling the event cannot block on it. In the stopped
  // state the end of stream is only counted.
  if (notify) m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

STDMETHODIMP CTestSinkPin::BeginFlush() { return CBaseInputPin::BeginFlush(); }

STDMETHODIMP CTestSinkPin::EndFlush() { return CBaseInputPin::EndFlush(); }

// ---- CGrabber ----

CGrabber::CGrabber(HRESULT* phr, bool modifiesData)
    : CTransInPlaceFilter(NAME("Grabber"), nullptr, CLSID_OrvGrabber, phr, modifiesData) {}

CUnknown* CALLBACK CGrabber::CreateInstance(LPUNKNOWN, HRESULT* phr) {
  CGrabber* g = new (std::nothrow) CGrabber(phr);
  if (!g && phr) *phr = E_OUTOFMEMORY;
  return g;
}

HRESULT CGrabber::CheckInputType(const CMediaType* mtIn) {
  CheckPointer(mtIn, E_POINTER);
  // Subtype and format are not looked at, so a callback that reads pixels has to know their
  // layout.
  return *mtIn->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CGrabber::Transform(IMediaSample* pSample) {
  // Counted before the callback decides, so dropped samples are included.
  m_count++;
  if (!m_callback) return S_OK;
  return m_callback(pSample);
}
