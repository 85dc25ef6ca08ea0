// Source filters: output pins with a worker thread that fills samples.
#pragma once

#include "filter.h"
#include "sync.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid);
  ~CSource() override;

  // The pins in the order they were made; take the state lock.
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  CCritSec* pStateLock() { return &m_cStateLock; }
  // A pin enters and leaves the array itself, from its constructor and destructor.
  HRESULT AddPin(CSourceStream* pStream);
  HRESULT RemovePin(CSourceStream* pStream);
  // By name, or by the 1-based number that the pin's QueryId gives.
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  int FindPinNumber(IPin* iPin);

 protected:
  int m_iPins;
  CSourceStream** m_paStreams;
  // The state lock, the filter lock of the filter and of its pins: state changes, connections, the
  // pins' media types (the kit's GetMediaType and CheckMediaType take it) and the pin array. Never
  // taken by a worker: Inactive holds it while it waits for the worker to end. Taken first: the
  // filter's m_csLinks, the pins' m_csMediaType and the allocators' locks come after it.
  CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  ~CSourceStream() override;

 protected:
  CSource* m_pFilter;

  // Fills a sample: S_OK delivers it, S_FALSE ends the stream, an error ends
  // it and reports EC_ERRORABORT. Worker, no lock; required.
  virtual HRESULT FillBuffer(IMediaSample* pSamp) = 0;
  // The worker has started; a failure ends it and fails the activation. Worker, no lock; default NOERROR.
  virtual HRESULT OnThreadCreate() { return NOERROR; }
  // The worker is about to end, also after OnThreadCreate failed. Worker, no lock; default NOERROR.
  virtual HRESULT OnThreadDestroy() { return NOERROR; }
  // Streaming starts or starts again (each pause or run). Worker, no lock; default NOERROR.
  virtual HRESULT OnThreadStartPlay() { return NOERROR; }

 public:
  // Starts the worker when the filter leaves the stopped state, ends it when
  // it stops. Host, filter lock (taken again).
  HRESULT Active() override;
  HRESULT Inactive() override;

  using CBaseOutputPin::Run;  // the pin's state change, beside the worker request below
  enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
  HRESULT Init() { return (HRESULT)CallWorker(CMD_INIT); }
  HRESULT Exit() { return (HRESULT)CallWorker(CMD_EXIT); }
  HRESULT Run() { return (HRESULT)CallWorker(CMD_RUN); }
  HRESULT Pause() { return (HRESULT)CallWorker(CMD_PAUSE); }
  HRESULT Stop() { return (HRESULT)CallWorker(CMD_STOP); }

  // The pin's 1-based number among the filter's pins.
  STDMETHODIMP QueryId(LPWSTR* Id) override;

 protected:
  Command GetRequest() { return (Command)CAMThread::GetRequest(); }
  BOOL CheckRequest(Command* pCom);
  // The worker: OnThreadCreate, then the requests, streaming on pause and run, until CMD_EXIT.
  DWORD ThreadProc() override;
  // Takes a sample, FillBuffer, delivers, until a request comes or the stream ends. Worker, no lock;
  // override to pace or order the samples otherwise.
  virtual HRESULT DoBufferProcessingLoop();

  // By default the pin offers the one type of GetMediaType(CMediaType*); both take the state lock.
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // The pin's one type for the two above. Any thread, state lock; default E_UNEXPECTED, required unless
  // both are overridden.
  virtual HRESULT GetMediaType(CMediaType* /*pMediaType*/) { return E_UNEXPECTED; }
};
