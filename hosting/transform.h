// Transform filters: one input, one output; the in-place variant.
#pragma once

#include "filter.h"

class CTransformFilter;

// The pins hand each step to the filter's overridable of the same name,
// with their direction, under the same thread and lock.
class CTransformInputPin : public CBaseInputPin {
  friend class CTransformFilter;

 public:
  CTransformInputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);

  // "In".
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // CheckInputType, then CheckTransform against the output's type when the output is connected.
  HRESULT CheckMediaType(const CMediaType* mtIn) override;
  HRESULT SetMediaType(const CMediaType* mt) override;

  // Takes the receive lock; the filter's EndOfStream while streaming.
  STDMETHODIMP EndOfStream() override;
  // Take the filter lock; the filter's flush with both pins connected.
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  // Under the filter's receive lock: the base checks, then the filter's Receive.
  STDMETHODIMP Receive(IMediaSample* pSample) override;

 protected:
  CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
  friend class CTransformFilter;

 public:
  CTransformOutputPin(LPCTSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);
  ~CTransformOutputPin() override;

  // IMediaSeeking and IMediaPosition pass upstream through the input.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // "Out".
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  // The input must be connected first (else E_UNEXPECTED).
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  // CheckTransform against the input's connection type.
  HRESULT CheckMediaType(const CMediaType* mtOut) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  // The filter's types while the input is connected, none before.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // AlterQuality, and on S_FALSE the message goes upstream.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

 protected:
  CTransformFilter* m_pTransformFilter;
  IUnknown* m_pPosition;  // seeking pass-through to the input, made on first request
};

class CTransformFilter : public CBaseFilter {
  friend class CTransformInputPin;
  friend class CTransformOutputPin;

 public:
  CTransformFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid);
  ~CTransformFilter() override;

  // Two pins: 0 the input, 1 the output.
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  // "In" and "Out" as well as the pins' names.
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  // The input inactive, the sample in progress finished, the output inactive, then StopStreaming.
  STDMETHODIMP Stop() override;
  // From stopped with both pins connected: StartStreaming, then the pins activated.
  STDMETHODIMP Pause() override;

  // Filter-specific work: the output sample is the input transformed (S_OK delivers it, S_FALSE
  // drops it). Streaming, receive lock; default E_UNEXPECTED, required unless Receive is replaced.
  virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
  // S_OK when the input takes the type. Host, filter lock; also via QueryAccept and type changes; required.
  virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
  // S_OK when the two types go together. Host, filter lock; also via QueryAccept and type changes; required.
  virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
  // The output's buffers on its allocator (CBaseOutputPin::DecideBufferSize). Host, filter lock; required.
  virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
  // The output's types by position, asked only with the input connected. Any thread, any lock; required.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;
  // Makes the two pins, called once, under the filter lock, by the first
  // GetPin. A failure in either constructor (a null pin or a failed *phr)
  // leaves the filter without pins. Default "XForm In" and "XForm Out".
  virtual void CreatePins(HRESULT* phr, CTransformInputPin** ppInput, CTransformOutputPin** ppOutput);

  // From stopped, before the pins are activated; a failure keeps the filter stopped. Host, filter and
  // receive locks; default S_OK.
  virtual HRESULT StartStreaming();
  // At the stop, once no sample is in progress, and when activating the pins failed after
  // StartStreaming. Host, filter and receive locks; default S_OK.
  virtual HRESULT StopStreaming();
  // A quality message from downstream; S_FALSE passes it upstream. Its thread, no lock; default S_FALSE.
  virtual HRESULT AlterQuality(Quality q);
  // A pin's connection type is set. Host, filter lock, or streaming for a type change; default S_OK.
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
  // A pin's CheckConnect, before the base's. Host, filter lock; default S_OK.
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);
  // A pin's BreakConnect, before the base's; the result is not looked at. Host, filter lock; default S_OK.
  virtual HRESULT BreakConnect(PIN_DIRECTION dir);
  // A pin's CompleteConnect, before the base's. Host, filter lock; default S_OK.
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);
  // One input sample, after the input pin's checks: an output sample, Transform, delivery. Streaming,
  // receive lock; override for filters that deliver otherwise.
  virtual HRESULT Receive(IMediaSample* pSample);
  // The input's end of stream. Streaming, receive lock; default passes it downstream.
  virtual HRESULT EndOfStream();
  // The input's flush. Host, filter lock; default passes it downstream.
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  // The input's new segment. Streaming, no lock; default passes it downstream.
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  CCritSec* pStateLock() { return &m_csFilter; }

 protected:
  // An output sample with the input sample's properties.
  HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

  BOOL m_bEOSDelivered;  // under the filter lock
  // The streaming thread's, under the receive lock.
  BOOL m_bSampleSkipped;
  BOOL m_bQualityChanged;
  // The filter lock: state, connections, flushing, the sync source and the
  // graph. Taken first of the filter's locks.
  CCritSec m_csFilter;
  // The receive lock, held by the streaming thread for the whole of each
  // sample and end of stream; that thread never takes the filter lock.
  // Stop takes it under the filter lock, once the input is inactive, to
  // wait for the sample in progress; Pause takes it only from stopped.
  // Order: filter lock, receive lock, then the filter's m_csLinks and the
  // pins' m_csMediaType, which are innermost.
  CCritSec m_csReceive;
  CTransformInputPin* m_pInput;
  CTransformOutputPin* m_pOutput;
};

class CTransInPlaceFilter;

class CTransInPlaceInputPin : public CTransformInputPin {
 public:
  CTransInPlaceInputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr, LPCWSTR pName);

  // With the output connected, the downstream allocator and types.
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  // CheckInputType, and with the output connected the downstream pin's QueryAccept.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  // Passes the upstream allocator on downstream, unless its samples are read-only and the filter
  // modifies them.
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;

 protected:
  CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
 public:
  CTransInPlaceOutputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr, LPCWSTR pName);

  // The output offers and accepts only the input's connection type.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // Offers the input's allocator downstream first, so that samples pass
  // through unchanged; otherwise the usual decision.
  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;

 protected:
  CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceFilter : public CTransformFilter {
  friend class CTransInPlaceInputPin;
  friend class CTransInPlaceOutputPin;

 public:
  CTransInPlaceFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr, bool bModifiesData = true);

  // The output's one type: the input's.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // An allocator of the output's own, when it cannot share: as many and as large buffers as the input's.
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;
  // S_OK: the output pin itself accepts only the input's type.
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  // A connection that leaves the two pins' types different has the graph reconnect the other pin.
  HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* pReceivePin) override;
  // The sample itself, or a copy when the two sides' allocators differ, through Transform and on.
  HRESULT Receive(IMediaSample* pSample) override;

  // The in-place work on a writable sample of the connected type: S_OK
  // delivers it, S_FALSE drops it. Streaming, receive lock; required.
  virtual HRESULT Transform(IMediaSample* pSample) = 0;

  CTransInPlaceInputPin* InputPin() const { return (CTransInPlaceInputPin*)m_pInput; }
  CTransInPlaceOutputPin* OutputPin() const { return (CTransInPlaceOutputPin*)m_pOutput; }
  BOOL TypesMatch();
  BOOL UsingDifferentAllocators() const;

 protected:
  // The in-place pins.
  void CreatePins(HRESULT* phr, CTransformInputPin** ppInput, CTransformOutputPin** ppOutput) override;
  // A copy of the sample in a buffer of the output's allocator.
  IMediaSample* Copy(IMediaSample* pSource);

  bool m_bModifiesData;

 private:
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
};
