// The frame source and the frame sink behind include/orvane/frames.h.
#pragma once

#include <condition_variable>
#include <mutex>

#include "orvane/frames.h"
#include "picture.h"
#include "streams.h"

// Bytes of one row of a 24-bit frame in a sample: 3 x width, padded to a multiple of 4.
inline LONG FrameRowBytes(LONG width) { return LONG(PaddedRowBytes24(width)); }

// Answered by QueryInterface with the object itself, so that the C functions
// know their own filters from any other IBaseFilter.
DEFINE_GUID(IID_COrvFrameSource, 0x2A61F0C4, 0x5B7E, 0x4D3A, 0x8E, 0x19, 0x6C, 0x42, 0xD0, 0x7B, 0x91, 0x01);
// The filters' class identifiers, for GetClassID; they are never registered.
DEFINE_GUID(CLSID_OrvFrameSink, 0x2A61F0C4, 0x5B7E, 0x4D3A, 0x8E, 0x19, 0x6C, 0x42, 0xD0, 0x7B, 0x91, 0x02);
DEFINE_GUID(CLSID_OrvFrameSource, 0x2A61F0C4, 0x5B7E, 0x4D3A, 0x8E, 0x19, 0x6C, 0x42, 0xD0, 0x7B, 0x91, 0x03);

// Hands a filter just made (hr what its constructor said) to the caller with
// one reference, or deletes it: the end of each Create function.
template <class F>
HRESULT HandOver(F* filter, HRESULT hr, IBaseFilter** out) {
  if (!filter) return E_OUTOFMEMORY;
  filter->NonDelegatingAddRef();
  if (FAILED(hr)) {
    filter->NonDelegatingRelease();
    return hr;
  }
  *out = filter;
  return S_OK;
}

class CFrameSource;

class CFrameSourcePin : public CBaseOutputPin {
 public:
  CFrameSourcePin(CFrameSource* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

 private:
  CFrameSource* m_source;
};

class CFrameSource : public CBaseFilter {
  friend class CFrameSourcePin;

 public:
  CFrameSource(LONG width, LONG height, REFERENCE_TIME frameDuration, HRESULT* phr);
  ~CFrameSource() override;
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

  HRESULT Push(const BYTE* frame, LONG stride, REFERENCE_TIME start, REFERENCE_TIME stop);
  HRESULT EndOfStream();

 private:
  // Waits until the pin is active and the stream has not ended.
  HRESULT WaitUntilStreaming();
  HRESULT CopyAndDeliver(const BYTE* frame, LONG stride, REFERENCE_TIME start, REFERENCE_TIME stop);

  const LONG m_width;
  const LONG m_height;
  const REFERENCE_TIME m_duration;
  CCritSec m_filterLock;  // the kit's filter lock: state changes and connections
  CFrameSourcePin* m_pin = nullptr;

  // Taken by a push for the whole delivery and by EndOfStream to send the end
  // after it, so that the stream's samples and its end go down one at a time.
  // Taken before m_stateLock, never under the filter lock.
  std::mutex m_deliverLock;
  // Guards the four fields below; m_stateChanged tells a waiting push.
  std::mutex m_stateLock;
  std::condition_variable m_stateChanged;
  bool m_active = false;  // between the pin's Active and Inactive
  bool m_ended = false;   // the program ended the stream; cleared when the pin is next active
  bool m_first = true;    // the next sample is the first of a stream (a discontinuity)
  unsigned m_cancels = 0;  // EndOfStream calls while stopped, each ending the pushes that wait
};

class CFrameSink;

class CFrameSinkPin : public CBaseInputPin {
 public:
  CFrameSinkPin(CFrameSink* filter, CCritSec* lock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;

 private:
  CFrameSink* m_sink;
  // The connection's frame, set while connecting, read by Receive.
  LONG m_width = 0;
  LONG m_height = 0;  // negative for a top-down frame
};

// The graph manager waits for EC_COMPLETE from the filters that say through
// IAMFilterMiscFlags that they are renderers.
class CFrameSink : public CBaseFilter, public IAMFilterMiscFlags {
  friend class CFrameSinkPin;

 public:
  CFrameSink(OrvFrameCallback callback, void* user, HRESULT* phr);
  ~CFrameSink() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP Stop() override;

 private:
  const OrvFrameCallback m_callback;
  void* const m_user;
  CCritSec m_filterLock;  // the kit's filter lock
  CFrameSinkPin* m_pin = nullptr;
  // The end of stream came while paused: EC_COMPLETE is reported at Run.
  // Guarded by m_completeLock.
  std::mutex m_completeLock;
  bool m_pendingComplete = false;
};
