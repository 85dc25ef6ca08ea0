// The mixing loop: the inputs' samples are stored per input, the driving
// input's samples wake the worker, and the worker composes, delivers and
// announces one output frame per wake.
#include <string.h>

#include "blendra.h"

namespace {

const LONGLONG kLongestPeriod = 100000000;  // ten seconds

}  // namespace

void CBaseMux::OnInputSample(CBaseMuxInputPin* pPin, IMediaSample* pSample, LPCWSTR name) {
  if (Stopping() || pPin == NULL || pSample == NULL) return;
  BYTE* data = NULL;
  const LONG size = pSample->GetSize();
  if (FAILED(pSample->GetPointer(&data)) || data == NULL || size <= 0) return;
  int input = 0;
  if (SameWide(name, WSTR("DesktopVideo")))
    input = 1;
  else if (SameWide(name, WSTR("CamVideo")))
    input = 2;
  else
    return;

  CAutoLock lock(&m_csData);
  StoreSample(input == 1 ? &m_frame1 : &m_frame2, pPin, data, size_t(size));
  if (DrivingInput() == input) {
    REFERENCE_TIME start = m_tStart, stop = m_tStop;
    pSample->GetTime(&start, &stop);
    m_tStart = start;
    m_tStop = stop;
    SetEvent(m_hFrameEvent);
  }
}

// The store is replaced when the pin's picture size changed or the sample
// outgrew it. Without memory for it the input has no store, and is not drawn.
void CBaseMux::StoreSample(FrameStore* store, CBaseMuxInputPin* pPin, const BYTE* data, size_t size) {
  const VIDEOINFOHEADER format = pPin->Format();
  const int width = format.bmiHeader.biWidth, height = format.bmiHeader.biHeight;
  if (store->bytes && (store->width != width || store->height != height || size > store->size)) store->Release();
  if (!store->bytes) {
    store->bytes.reset(new (std::nothrow) BYTE[size]);
    if (!store->bytes) return;
    store->size = size;
    store->width = width;
    store->height = height;
  }
  memcpy(store->bytes.get(), data, size);
}

// The input with the shorter frame period drives (Video 2 on a tie); a
// period outside 0 to ten seconds makes its input drive, Video 2's rule
// last. An input that has never accepted a format does not drive.
HRESULT CBaseMux::ChooseDrivingInput(CBaseMuxInputPin* /*pPin*/, const CMediaType* pmt) {
  if (pmt == NULL || *pmt->Type() != MEDIATYPE_Video || *pmt->Subtype() != MEDIASUBTYPE_RGB24) return S_OK;
  CBaseMuxInputPin* pin1 = InputPin(0);
  CBaseMuxInputPin* pin2 = InputPin(1);
  const bool has1 = pin1 && pin1->HasFormat(), has2 = pin2 && pin2->HasFormat();
  int driving;
  if (has1 != has2) {
    driving = has1 ? 1 : 2;
  } else {
    const LONGLONG a = pin1 ? pin1->Format().AvgTimePerFrame : 0;
    const LONGLONG b = pin2 ? pin2->Format().AvgTimePerFrame : 0;
    driving = a >= b ? 2 : 1;
    if (a < 0 || a > kLongestPeriod) driving = 1;
    if (b < 0 || b > kLongestPeriod) driving = 2;
  }
  __atomic_store_n(&m_drivingInput, driving, __ATOMIC_RELAXED);
  return S_OK;
}

// Ends between frames when stopping, and when no output buffer can be had
// (output not connected, allocator decommitted by a stop).
DWORD WINAPI CBaseMux::WorkerProc(LPVOID pv) {
  CBaseMux* mux = static_cast<CBaseMux*>(pv);
  while (!mux->Stopping()) {
    WaitForSingleObject(mux->m_hFrameEvent, INFINITE);
    if (mux->Stopping()) break;  // woken to end
    mux->m_csData.Lock();
    IMediaSample* sample = NULL;
    HRESULT hr = mux->m_pOutputPin->GetDeliveryBuffer(&sample, &mux->m_tStart, &mux->m_tStop, 0);
    if (FAILED(hr) || sample == NULL) {
      mux->m_csData.Unlock();
      break;
    }
    BYTE* frame = NULL;
    const LONG size = sample->GetSize();
    if (FAILED(sample->GetPointer(&frame)) || frame == NULL || size <= 0) {
      mux->m_csData.Unlock();
      sample->Release();
      break;
    }
    sample->SetTime(&mux->m_tStart, &mux->m_tStop);
    // An intake waiting for the lock gets its turn here.
    mux->m_csData.Unlock();
    mux->m_csData.Lock();
    mux->ComposeFrame(frame, size_t(size));
    sample->SetActualDataLength(size);
    sample->SetMediaTime(NULL, NULL);
    sample->SetDiscontinuity(FALSE);
    sample->SetSyncPoint(TRUE);
    mux->m_pOutputPin->Deliver(sample);
    mux->NotifyEvent(EC_MIXED_FRAME, 0, 0);
    mux->m_csData.Unlock();
    sample->Release();
  }
  return 0;
}

// The background, then the non-main input, then the main one. What an input
// that covers the whole frame lies on is not drawn: it could not be seen.
void CBaseMux::ComposeFrame(BYTE* frame, size_t size) {
  const int width = m_pOutputPin ? m_pOutputPin->OutWidth() : 0;
  const int height = m_pOutputPin ? m_pOutputPin->OutHeight() : 0;
  MuxLayer layers[2];
  int count = 0;
  if (m_settings.mainInput == 1) {
    layers[count++] = Layer(2);
    layers[count++] = Layer(1);
  } else if (m_settings.mainInput == 2) {
    layers[count++] = Layer(1);
    layers[count++] = Layer(2);
  }
  int first = 0;
  size_t covered = 0;
  for (int i = count - 1; i >= 0 && covered == 0; i--) {
    covered = CoveredBy(layers[i], size, width, height);
    if (covered) first = i;
  }
  if (covered)
    BackgroundReady(width, height);
  else
    covered = CopyBackground(frame, size, width, height);
  // Black is what the background or the covering input leaves.
  if (covered < size) memset(frame + covered, 0, size - covered);
  for (int i = first; i < count; i++) DrawLayer(layers[i], frame, size, width, height);
}
