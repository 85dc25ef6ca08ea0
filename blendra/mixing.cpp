// The mixing loop: the inputs' samples are stored per input, the driving
// input's samples wake the worker, and the worker composes, delivers and
// announces one output frame per wake.
#include <string.h>

#include "blendra.h"

namespace {

// The frame period of the pin's connection type, whose format block is a
// VIDEOINFOHEADER (the pin accepts no other).
LONGLONG ConnectionPeriod(CBaseMuxInputPin* pin) {
  const CMediaType& mt = pin->CurrentMediaType();
  VIDEOINFOHEADER vih;
  if (mt.Format() == NULL || mt.FormatLength() < sizeof(vih)) return 0;
  memcpy(&vih, mt.Format(), sizeof(vih));
  return vih.AvgTimePerFrame;
}

}  // namespace

void CBaseMux::OnInputSample(CBaseMuxInputPin* pPin, IMediaSample* pSample, LPCWSTR name) {
  if (Stopping() || pPin == NULL || pSample == NULL) return;
  BYTE* data = NULL;
  const LONG size = pSample->GetSize();
  if (FAILED(pSample->GetPointer(&data)) || data == NULL || size <= 0) return;
  int input = 0;
  if (orv::kit::WideEqual(name, WSTR("DesktopVideo")))
    input = 1;
  else if (orv::kit::WideEqual(name, WSTR("CamVideo")))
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

// A connected pin's frame period is that of its connection type, whatever
// it was asked to accept since. With no input connected Video 1 drives, as
// at first.
HRESULT CBaseMux::ChooseDrivingInput(CBaseMuxInputPin* pLeaving) {
  CAutoLock lock(&m_csFilter);
  BOOL connected[2];
  LONGLONG period[2];
  for (int n = 0; n < 2; n++) {
    CBaseMuxInputPin* pin = InputPin(n);
    connected[n] = pin != NULL && pin != pLeaving && pin->IsConnected();
    period[n] = connected[n] ? ConnectionPeriod(pin) : 0;
  }
  const int driving = BlendraDrivingInput(connected[0], period[0], connected[1], period[1]);
  StoreRelaxed(m_drivingInput, driving ? driving : 1);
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
