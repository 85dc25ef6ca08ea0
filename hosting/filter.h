// Filter and pin bases, their enumerators, input and output pins.
#pragma once

#include "mediatype.h"
#include "sync.h"
#include "unknown.h"

class CBasePin;
class CBaseAllocator;
class CEnumPins;
class CEnumMediaTypes;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
  friend class CBasePin;

 public:
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
  CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist: the class identifier given at construction. Any thread, no lock.
  STDMETHODIMP GetClassID(CLSID* pClsID) override;
  // IMediaFilter
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
  // The state changes, host, taking the filter lock; an override takes it too and calls these.
  // Stop: every connected pin Inactive, the first failure reported.
  STDMETHODIMP Stop() override;
  // Pause: from stopped, every connected pin Active; on a failure those pins go Inactive again.
  STDMETHODIMP Pause() override;
  // Run: Pause from stopped, then every connected pin's Run with the start time.
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  // A pin by its name. Host, takes the filter lock; VFW_E_NOT_FOUND.
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;
  // IAMovieSetup
  STDMETHODIMP Register() override;
  STDMETHODIMP Unregister() override;

  // Current stream time: the sync source's time less the run start time.
  // Any thread; the clock is held by a reference of its own while it is read.
  virtual HRESULT StreamTime(CRefTime& rtStream);
  BOOL IsActive();
  // Read by streaming threads while a host thread changes the state.
  BOOL IsStopped() { return GetStateNow() == State_Stopped; }

  // The pins without an added reference: count, pin n (NULL out of range). Any thread, any lock; required.
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;
  // The pin list's version for enumerators. Any thread, no lock; default counts IncrementPinVersion calls.
  virtual LONG GetPinVersion();
  void IncrementPinVersion();

  // The registration data of IAMovieSetup's Register. Host, no lock; default NULL, nothing to register.
  virtual LPAMOVIESETUP_FILTER GetSetupData() { return NULL; }

 protected:
  // m_State is written under the filter lock and read by streaming threads
  // without it.
  FILTER_STATE GetStateNow() { return __atomic_load_n(&m_State, __ATOMIC_ACQUIRE); }
  void SetState(FILTER_STATE state) { __atomic_store_n(&m_State, state, __ATOMIC_RELEASE); }

 public:
  // Sends an event to the graph's event sink, from any thread; E_NOTIMPL
  // outside a graph.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  // Without an added reference: for code under the filter lock, which
  // JoinFilterGraph needs to change it.
  IFilterGraph* GetFilterGraph();
  HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

 protected:
  FILTER_STATE m_State;
  CRefTime m_tStart;
  CLSID m_clsid;
  // The filter lock (the filter's own, given at construction): state
  // changes, connections, SetSyncSource and JoinFilterGraph. Stop holds it
  // while it waits for streaming to end, so no streaming thread may wait
  // for it.
  CCritSec* m_pLock;

  // m_csLinks guards what the graph hands the filter: m_pClock, m_pGraph,
  // m_pSink and m_pName. Writers (SetSyncSource, JoinFilterGraph) take the
  // filter lock first, then m_csLinks; readers on any thread take m_csLinks
  // alone. It is the innermost lock of the filter: nothing else is taken
  // under it, and the one call made under it is the sink's Notify (which
  // only queues the event), so that once JoinFilterGraph has returned, the
  // sink it replaced is called no more. StreamTime holds it only to take a
  // reference on the clock.
  CCritSec m_csLinks;
  IReferenceClock* m_pClock;  // one reference of the filter's
  WCHAR* m_pName;
  IFilterGraph* m_pGraph;    // not reference-counted: the graph owns the filter
  IMediaEventSink* m_pSink;  // not reference-counted either
  LONG m_PinVersion;
};

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
           PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // A pin lives as long as its filter: its references are the filter's.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // IPin. Host; Connect, ReceiveConnection, Disconnect, ConnectedTo and ConnectionMediaType take the
  // pin's lock, and connecting runs the overridables below under it.
  STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Disconnect() override;
  STDMETHODIMP ConnectedTo(IPin** pPin) override;
  STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
  STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
  STDMETHODIMP QueryId(LPWSTR* Id) override;
  STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  // The end of the stream from upstream. Streaming, no lock; default S_OK.
  STDMETHODIMP EndOfStream() override;
  // A new segment from upstream. Streaming, no lock; default records it.
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  // IQualityControl. A quality message from downstream. Its thread, no lock; default E_NOTIMPL.
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
  STDMETHODIMP SetSink(IQualityControl* piqc) override;

  BOOL IsConnected() const { return m_Connected != NULL; }
  IPin* GetConnected() const { return m_Connected; }
  BOOL IsStopped() const { return m_pFilter->IsStopped(); }
  LPWSTR Name() const { return m_pName; }
  // The connection type itself, for code that no writer of it can race
  // (see m_csMediaType): connection code under the filter lock on an output
  // pin, or an input pin's own streaming thread. Elsewhere, a copy.
  CMediaType& CurrentMediaType() { return m_mt; }
  HRESULT CopyCurrentMediaType(CMediaType* pmt);
  bool CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
  void SetReconnectWhenActive(bool bCanReconnect) { m_bCanReconnectWhenActive = bCanReconnect; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  double CurrentRate() const { return m_dRate; }

  // Overridables of the connection process, in their order; host, the pin's lock held unless said.
  // S_OK when the pin takes the type; also via QueryAccept (any thread), type changes (streaming). Required.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  // Records the accepted type as the connection's, also streaming for a type change; overrides call it first.
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // Whether the peer pin may connect, before any type is tried; default: a pin of the other direction.
  virtual HRESULT CheckConnect(IPin* pPin);
  // Undoes what connecting set up, also after a failed step and at Disconnect; default S_OK.
  virtual HRESULT BreakConnect();
  // The last step, both pins having the type; a failure breaks the connection. Default S_OK.
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // Preferred types by position (VFW_S_NO_MORE_ITEMS past the end). Any thread, any lock; default none.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  // The type list's version for enumerators. Any thread, no lock; default counts IncrementTypeVersion calls.
  virtual LONG GetMediaTypeVersion();
  void IncrementTypeVersion();

  // State changes of the filter, for connected pins only; host, filter lock. When Active fails, the
  // filter calls Inactive on this pin and on those activated before it, so Inactive must undo a
  // part-way activation too.
  // Leaving stopped: commit allocators, start threads. Default S_OK.
  virtual HRESULT Active();
  // Stopping: decommit, end threads. Default clears the run-time error.
  virtual HRESULT Inactive();
  // From paused to running, with the stream's start time. Default S_OK.
  virtual HRESULT Run(REFERENCE_TIME tStart);

 protected:
  // The steps of Connect; host, pin's lock. A fully specified type is tried at once, else the peer's
  // types and then the pin's (the pin's first with m_bTryMyTypesFirst), each one through AttemptConnection.
  virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  // One type: CheckConnect, CheckMediaType, SetMediaType, the peer's ReceiveConnection, CompleteConnect.
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  // The types of one enumerator that match the partial type, until one connects.
  virtual HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  HRESULT DisconnectInternal();

  WCHAR* m_pName;
  IPin* m_Connected;
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  bool m_bRunTimeError;
  bool m_bCanReconnectWhenActive;
  bool m_bTryMyTypesFirst;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink;
  LONG m_TypeVersion;
  // m_csMediaType guards m_mt, which is written by connection on a host
  // thread (under the filter lock too) and by a sample that carries a type
  // change, on the streaming thread that delivers it (without the filter
  // lock, which Stop holds while waiting for that thread). SetMediaType
  // writes under it; ConnectionMediaType and CopyCurrentMediaType read under
  // it. It is held only to copy a type: nothing else is taken or called
  // under it.
  CCritSec m_csMediaType;
  CMediaType m_mt;
  CRefTime m_tStart;
  CRefTime m_tStop;
  double m_dRate;
};

class CEnumPins : public IEnumPins {
 public:
  CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
  virtual ~CEnumPins();
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cPins) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumPins** ppEnum) override;

 private:
  BOOL AreWeOutOfSync() { return m_pFilter->GetPinVersion() != m_Version; }

  int m_Position;
  int m_PinCount;
  CBaseFilter* m_pFilter;
  LONG m_Version;
  volatile LONG m_cRef;
};

class CEnumMediaTypes : public IEnumMediaTypes {
 public:
  CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
  virtual ~CEnumMediaTypes();
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHODIMP Skip(ULONG cMediaTypes) override;
  STDMETHODIMP Reset() override;
  STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

 private:
  BOOL AreWeOutOfSync() { return m_pPin->GetMediaTypeVersion() != m_Version; }

  int m_Position;
  CBasePin* m_pPin;
  LONG m_Version;
  volatile LONG m_cRef;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin, called by the upstream pin.
  // The allocator offered upstream. Host, takes the pin's lock; default a memory allocator of the pin's.
  STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
  // The allocator upstream chose, and whether its samples are read-only. Host, takes the pin's lock.
  STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  // The pin's buffer needs. Host, no lock; default E_NOTIMPL, none.
  STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  // One sample. Streaming, no lock; default checks the streaming state and a type change carried by
  // the sample (S_OK: go on); an override calls it first.
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  // Receive for each sample in turn, up to the first that does not give S_OK.
  STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  // Whether Receive may block: S_OK without output pins or when one downstream can. Any thread, no lock.
  STDMETHODIMP ReceiveCanBlock() override;
  // IPin. Flushing on and off, from upstream. Host, takes the pin's lock; default sets the flushing state.
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  // IQualityControl
  STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

  // Decommits and drops the allocator.
  HRESULT BreakConnect() override;
  // Decommits the allocator and ends the flushing state.
  HRESULT Inactive() override;
  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return __atomic_load_n(&m_bFlushing, __ATOMIC_ACQUIRE); }
  // S_OK while samples may be received; VFW_E_WRONG_STATE when stopped, S_FALSE while flushing,
  // VFW_E_RUNTIME_ERROR after a stream error. Streaming, no lock.
  virtual HRESULT CheckStreaming();
  HRESULT PassNotify(Quality& q);
  // The allocator agreed with the upstream pin, without an added reference.
  IMemAllocator* PeekAllocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator;
  BYTE m_bReadOnly;
  BYTE m_bFlushing;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  // Decides the allocator (DecideAllocator).
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // The peer must be an IMemInputPin (else VFW_E_NO_TRANSPORT).
  HRESULT CheckConnect(IPin* pPin) override;
  // Decommits and drops the allocator and the peer's IMemInputPin.
  HRESULT BreakConnect() override;
  // Commits the allocator; Inactive decommits it, which wakes a GetDeliveryBuffer waiting.
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Chooses the allocator: the downstream pin's if it takes it with the
  // sizes of DecideBufferSize, else one of our own. Host, pin's lock, from CompleteConnect.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  // An allocator of the pin's own, when downstream offers none. Host, pin's lock; default a memory allocator.
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
  // Sets the buffer count and size on the allocator and checks what it grants. Host, pin's lock; required.
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  // An empty sample, waiting for one unless AM_GBF_NOWAIT. Streaming or worker, no lock;
  // VFW_E_NOT_COMMITTED while inactive.
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  // A sample to the downstream pin's Receive. Streaming or worker, no lock.
  virtual HRESULT Deliver(IMediaSample* pSample);
  // The stream notifications, passed to the downstream pin; VFW_E_NOT_CONNECTED without one.
  // The thread that passes them on, no lock.
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // An output pin takes no stream notifications from downstream.
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  IMemInputPin* ConnectedIMemInputPin() const { return m_pInputPin; }
  IMemAllocator* PeekAllocator() const { return m_pAllocator; }
  // Replaces the pin's allocator (adds a reference to the new one).
  void SetAllocator(IMemAllocator* pAllocator);

 protected:
  IMemAllocator* m_pAllocator;
  IMemInputPin* m_pInputPin;
};
