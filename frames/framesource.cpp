// The frame source: frames pushed by the program, delivered on its thread.
#include <string.h>

#include <new>

#include "framefilters.h"

namespace {
// Keeps frame sizes within a LONG: at most 49152 x 16384 = 805306368 bytes, so the products in
// DecideBufferSize and CopyAndDeliver cannot overflow.
const LONG kMaxSide = 16384;
}  // namespace

// ---- CFrameSourcePin ----

CFrameSourcePin::CFrameSourcePin(CFrameSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(NAME("Frame source pin"), filter, lock, phr, WSTR("Output")), m_source(filter) {}

// Offers one type, at position 0. VFW_S_NO_MORE_ITEMS is a success code, so FAILED does not catch
// it.
HRESULT CFrameSourcePin::GetMediaType(int iPosition, CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  const LONG width = m_source->m_width;
  const LONG height = m_source->m_height;
  return orv::kit::SetRgb24VideoType(pmt, PictureHeader24(width, height), m_source->m_duration);
}

// Builds the offered type afresh and compares, format block included, so a peer cannot negotiate
// another size.
HRESULT CFrameSourcePin::CheckMediaType(const CMediaType* pmt) {
  CheckPointer(pmt, E_POINTER);
  CMediaType ours;
  HRESULT hr = GetMediaType(0, &ours);
  if (FAILED(hr)) return hr;
  return *pmt == ours ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Raises the downstream pin's wishes to what a frame needs and never lowers them. For a 5 x 3
// frame (16 x 3 = 48 bytes), a request of 0 becomes 48 and one of 100 stays.
HRESULT CFrameSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  CheckPointer(pAlloc, E_POINTER);
  CheckPointer(pRequest, E_POINTER);
  const LONG frame = FrameRowBytes(m_source->m_width) * m_source->m_height;
  ALLOCATOR_PROPERTIES want = *pRequest;
  if (want.cbBuffer < frame) want.cbBuffer = frame;
  if (want.cBuffers < ORV_FRAME_SOURCE_BUFFERS) want.cBuffers = ORV_FRAME_SOURCE_BUFFERS;
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual;
  memset(&actual, 0, sizeof actual);
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties can succeed with less than was asked. One buffer is enough, but it must hold a
  // whole frame.
  return actual.cbBuffer >= frame && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

// The base class commits the allocator first, so a push woken by m_active finds buffers to take.
HRESULT CFrameSourcePin::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> hold(m_source->m_stateLock);
  m_source->m_active = true;
  m_source->m_ended = false;
  m_source->m_first = true;
  m_source->m_stateChanged.notify_all();
  return hr;
}

HRESULT CFrameSourcePin::Inactive() {
  {
    std::lock_guard<std::mutex> hold(m_source->m_stateLock);
    // Cleared before the decommit: a push that then fails with VFW_E_NOT_COMMITTED goes back to
    // waiting instead of spinning in Push's loop.
    m_source->m_active = false;
    m_source->m_stateChanged.notify_all();
  }
  // Decommits the allocator, which releases a push waiting for a buffer.
  return CBaseOutputPin::Inactive();
}

// ---- CFrameSource ----

CFrameSource::CFrameSource(LONG width, LONG height, REFERENCE_TIME frameDuration, HRESULT* phr)
    : CBaseFilter(NAME("Frame source"), nullptr, &m_filterLock, CLSID_OrvFrameSource, phr),
      m_width(width),
      m_height(height),
      m_duration(frameDuration) {
  m_pin = new (std::nothrow) CFrameSourcePin(this, &m_filterLock, phr);
  if (!m_pin && phr) *phr = E_OUTOFMEMORY;
}

CFrameSource::~CFrameSource() { delete m_pin; }

STDMETHODIMP CFrameSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_COrvFrameSource) {
    *ppv = this;
    NonDelegatingAddRef();
    return S_OK;
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFrameSource::WaitUntilStreaming() {
  std::unique_lock<std::mutex> hold(m_stateLock);
  // Only a change from this value counts, so a cancel ends a push already waiting, not later ones.
  // If it waits with 2 and EndOfStream makes it 3, it returns VFW_E_WRONG_STATE; the next push
  // starts from 3 and waits.
  const unsigned cancels = m_cancels;
  m_stateChanged.wait(hold, [&] { return m_active || m_ended || m_cancels != cancels; });
  return m_ended || m_cancels != cancels ? VFW_E_WRONG_STATE : S_OK;
}

// Blocks while the graph is stopped, and then for as long as delivery takes.
HRESULT CFrameSource::Push(const BYTE* frame, LONG stride, REFERENCE_TIME start, REFERENCE_TIME stop) {
  CheckPointer(frame, E_POINTER);
  // Negated in 64 bits, since the lowest LONG has no positive counterpart. The stride needs no
  // padding and may be negative: for width 5, 15 and -16 pass, 14 does not.
  if ((stride < 0 ? -LONGLONG(stride) : LONGLONG(stride)) < 3LL * m_width || stop < start) return E_INVALIDARG;
  std::lock_guard<std::mutex> deliver(m_deliverLock);
  for (;;) {
    // Tested on each round, because the pin may have been disconnected during a stop.
    if (!m_pin->IsConnected()) return VFW_E_NOT_CONNECTED;
    HRESULT hr = WaitUntilStreaming();
    if (FAILED(hr)) return hr;
    hr = CopyAndDeliver(frame, stride, start, stop);
    // A stop between the wait and the buffer: wait for the graph again.
    if (hr != VFW_E_NOT_COMMITTED) return hr;
  }
}

HRESULT CFrameSource::CopyAndDeliver(const BYTE* frame, LONG stride, REFERENCE_TIME start, REFERENCE_TIME stop) {
  IMediaSample* sample = nullptr;
  // Waits for a free buffer with m_stateLock not held, so Active, Inactive and EndOfStream can
  // still change the state.
  HRESULT hr = m_pin->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  const LONG row = FrameRowBytes(m_width);
  const LONG size = row * m_height;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || !data || sample->GetSize() < size) {
    sample->Release();
    return E_UNEXPECTED;
  }
  const size_t packed = size_t(m_width) * 3;
  for (LONG y = 0; y < m_height; y++) {
    BYTE* dst = data + size_t(y) * size_t(row);
    // With a negative stride, frame points at the row copied first and later rows lie lower in
    // memory: at -16, row 2 is read from frame - 32.
    memcpy(dst, frame + ptrdiff_t(y) * stride, packed);
    // Buffers are reused, so the padding is zeroed rather than sent with old bytes: one byte a row
    // for width 5.
    memset(dst + packed, 0, size_t(row) - packed);
  }
  bool first;
  {
    // Taken only once the buffer is filled, so an attempt that failed earlier leaves the
    // discontinuity mark for the next sample.
    std::lock_guard<std::mutex> hold(m_stateLock);
    first = m_first;
    m_first = false;
  }
  sample->SetTime(&start, &stop);
  // Uncompressed frames do not depend on one another, so each is a sync point.
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(first);
  sample->SetActualDataLength(size);
  // The downstream result becomes Push's result. The release below gives up only our reference.
  hr = m_pin->Deliver(sample);
  sample->Release();
  return hr;
}

HRESULT CFrameSource::EndOfStream() {
  {
    std::lock_guard<std::mutex> hold(m_stateLock);
    // Notifying before the change is fine: a woken push cannot test its condition until this lock
    // is released.
    m_stateChanged.notify_all();
    if (!m_active) {
      // No stream to end: only a push that waits for one returns.
      m_cancels++;
      return S_OK;
    }
    // Set before waiting for m_deliverLock, so pushes queued there fail instead of following the
    // end. The lock must be taken after m_stateLock is released: CopyAndDeliver takes them in the
    // other order, and holding both here could deadlock.
    m_ended = true;
  }
  std::lock_guard<std::mutex> deliver(m_deliverLock);
  if (m_pin->IsConnected()) m_pin->DeliverEndOfStream();
  return S_OK;
}

// ---- The C functions ----

namespace {

// The frame source behind a filter pointer, with a reference; null for any other filter.
CFrameSource* FrameSourceOf(IBaseFilter* filter) {
  if (!filter) return nullptr;
  void* self = nullptr;
  // The private identifier makes the cast below valid, as only CFrameSource answers it, with its
  // own pointer. The caller must release the reference.
  if (FAILED(filter->QueryInterface(IID_COrvFrameSource, &self))) return nullptr;
  return static_cast<CFrameSource*>(self);
}

}  // namespace

ORV_API HRESULT OrvFrameSourceCreate(LONG width, LONG height, REFERENCE_TIME frameDuration, IBaseFilter** source) {
  CheckPointer(source, E_POINTER);
  *source = nullptr;
  // Negative heights are refused too, so the loops and sizes above can take m_height as a row
  // count.
  if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide || frameDuration < 1) return E_INVALIDARG;
  HRESULT hr = S_OK;
  CFrameSource* filter = new (std::nothrow) CFrameSource(width, height, frameDuration, &hr);
  return HandOver(filter, hr, source);
}

ORV_API HRESULT OrvFrameSourcePush(IBaseFilter* source, const BYTE* frame, LONG stride, REFERENCE_TIME start,
                                   REFERENCE_TIME stop) {
  CFrameSource* filter = FrameSourceOf(source);
  if (!filter) return E_INVALIDARG;
  // The reference from FrameSourceOf keeps the filter alive while Push blocks, even if the program
  // releases its own meanwhile.
  HRESULT hr = filter->Push(frame, stride, start, stop);
  filter->NonDelegatingRelease();
  return hr;
}

ORV_API HRESULT OrvFrameSourceEndOfStream(IBaseFilter* source) {
  CFrameSource* filter = FrameSourceOf(source);
  if (!filter) return E_INVALIDARG;
  HRESULT hr = filter->EndOfStream();
  filter->NonDelegatingRelease();
  return hr;
}
