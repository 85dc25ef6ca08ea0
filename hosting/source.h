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

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  CCritSec* pStateLock() { return &m_cStateLock; }
  HRESULT AddPin(CSourceStream* pStream);
  HRESULT RemovePin(CSourceStream* pStream);
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  int FindPinNumber(IPin* iPin);

 protected:
  int m_iPins;
  CSourceStream** m_paStreams;
  CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  ~CSourceStream() override;

 protected:
  CSource* m_pFilter;

  // Fills a sample: S_OK delivers it, S_FALSE ends the stream, an error ends
  // it and reports EC_ERRORABORT.
  virtual HRESULT FillBuffer(IMediaSample* pSamp) = 0;
  virtual HRESULT OnThreadCreate() { return NOERROR; }
  virtual HRESULT OnThreadDestroy() { return NOERROR; }
  virtual HRESULT OnThreadStartPlay() { return NOERROR; }

 public:
  // Starts the worker when the filter leaves the stopped state, ends it when
  // it stops.
  HRESULT Active() override;
  HRESULT Inactive() override;

  using CBaseOutputPin::Run;  // the pin's state change, beside the worker request below
  enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
  HRESULT Init() { return (HRESULT)CallWorker(CMD_INIT); }
  HRESULT Exit() { return (HRESULT)CallWorker(CMD_EXIT); }
  HRESULT Run() { return (HRESULT)CallWorker(CMD_RUN); }
  HRESULT Pause() { return (HRESULT)CallWorker(CMD_PAUSE); }
  HRESULT Stop() { return (HRESULT)CallWorker(CMD_STOP); }

  STDMETHODIMP QueryId(LPWSTR* Id) override;

 protected:
  Command GetRequest() { return (Command)CAMThread::GetRequest(); }
  BOOL CheckRequest(Command* pCom);
  DWORD ThreadProc() override;
  virtual HRESULT DoBufferProcessingLoop();

  // By default the pin offers the one type of GetMediaType(CMediaType*).
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  virtual HRESULT GetMediaType(CMediaType* /*pMediaType*/) { return E_UNEXPECTED; }
};
