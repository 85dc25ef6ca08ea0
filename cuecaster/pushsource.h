// The script stream source: the filter, its output pin and the pin's
// private pacing clock.
#pragma once

#include <string>

#include "orvane/scriptstream.h"
#include "streams.h"

class CPushSourceDesktop;

// Releases the pin's tick semaphore once per period; never offered to the graph.
class MyReferenceClock : public CBaseReferenceClock {
 public:
  MyReferenceClock(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~MyReferenceClock() override;
};

class CPushPinDesktop : public CSourceStream {
 public:
  // Duration of every sample and period of the clock's advise: 1 ms.
  static const REFERENCE_TIME kSamplePeriod = 10000;

  CPushPinDesktop(HRESULT* phr, CPushSourceDesktop* pFilter);
  ~CPushPinDesktop() override;

  // Fills one sample with the pending command (or none), then waits for the
  // next clock tick.
  HRESULT FillBuffer(IMediaSample* pSample) override;

  using CSourceStream::GetMediaType;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT SetMediaType(const CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  // The pin takes no quality messages.
  STDMETHODIMP Notify(IBaseFilter* pSelf, Quality q) override;

  HRESULT SetScriptCommand(const WCHAR* type, const WCHAR* param);

 private:
  // Starts the periodic advise on the first fill (again after a failed try).
  HRESULT StartTicking();

  HRESULT m_hrCreate;  // the first failure of construction
  bool m_bFirstFill;
  bool m_bTicking;
  REFERENCE_TIME m_rtNextStart;
  CCritSec m_csCommand;  // guards the two command buffers
  MyReferenceClock* m_pClock;
  WCHAR* m_pType;   // kMaxScriptString code units
  WCHAR* m_pParam;  // kMaxScriptString code units
  HANDLE m_hTick;
  DWORD_PTR m_dwAdviseCookie;
  WMSCRIPTFORMAT* m_pScriptFormat;
};

class CPushSourceDesktop : public IScriptStreamSettings, public CSource {
 public:
  static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP SetScriptCommand(const WCHAR* type, const WCHAR* param) override;

  CPushPinDesktop* OutputPin() const { return m_pPin; }

 protected:
  CPushSourceDesktop(LPUNKNOWN pUnk, HRESULT* phr);
  ~CPushSourceDesktop() override;

 private:
  CPushPinDesktop* m_pPin;
};
