// The reference clock and its advise thread.
#pragma once

#include "sync.h"
#include "unknown.h"

class CAMSchedule;

// Advises are timed on GetPrivateTime, read by the clock's advise thread
// (started by the first advise). The thread ends before a clock released
// for the last time is destroyed; a clock deleted directly (as an owner
// does with an aggregated one) must have no advise left by then, since the
// thread may call GetPrivateTime until the last Unadvise returns.
//
// Locks: the clock's own (the CCritSec base) guards the last time handed out
// and the thread's start; the schedule's lock guards the advises (see
// CAMSchedule). Neither is taken under the other.
class CBaseReferenceClock : public CUnknown, public IReferenceClock, public CCritSec {
 public:
  CBaseReferenceClock(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CAMSchedule* pSched = NULL);
  ~CBaseReferenceClock() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The last release ends the advise thread before the object is destroyed.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

  // 100 ns units, never going back; S_FALSE when unchanged since the last call.
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override;
  // Sets the event once at baseTime + streamTime.
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pdwAdviseCookie) override;
  // Releases the semaphore at startTime and then once per period, each
  // release due at startTime + n * periodTime (late wake-ups catch up).
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pdwAdviseCookie) override;
  // S_OK when the advise was cancelled, S_FALSE when it was not found.
  STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override;

  // The time source of GetTime and of the advises, in 100 ns units. Any thread: GetTime's under the
  // clock's lock, the advise thread under the schedule's; default the performance counter.
  virtual REFERENCE_TIME GetPrivateTime();
  CAMSchedule* GetSchedule() const { return m_pSchedule; }

 private:
  static DWORD WINAPI AdviseThreadFunction(LPVOID p);
  DWORD AdviseThread();
  void EndAdviseThread();
  HRESULT AddAdvise(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle, bool periodic,
                    DWORD_PTR* pdwAdviseCookie);

  REFERENCE_TIME m_rtLastGotTime;
  CAMSchedule* m_pSchedule;
  bool m_bOwnSchedule;
  HANDLE m_hThread;
  volatile LONG m_bAbort;
};
