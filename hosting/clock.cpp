// The reference clock base: a monotonic time in 100 ns units and one-shot
// and periodic advises, fired by the clock's own thread.
#include <vector>

#include "streams.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// The pending advises of a clock, and the event that wakes its thread when
// they change.
//
// Lock: m_cs guards the advises. The advise thread holds it while it reads
// the clock's time and fires what is due, so once Remove has returned that
// advise never fires; with no advises left the thread reads no time until
// the next Add. Add and Remove take it from any thread; nothing else is
// taken under it except the clock's time source.
class CAMSchedule {
 public:
  struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME due;
    REFERENCE_TIME period;  // 0 for a one-shot advise
    HANDLE handle;
  };

  CAMSchedule() : m_nextCookie(1) { m_hWake = CreateEventW(NULL, FALSE, FALSE, NULL); }
  ~CAMSchedule() {
    if (m_hWake) CloseHandle(m_hWake);
  }

  HRESULT Add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle, DWORD_PTR* pCookie) {
    CAutoLock lock(&m_cs);
    Advise a = {m_nextCookie, due, period, handle};
    try {
      m_advises.push_back(a);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    m_nextCookie++;
    if (m_nextCookie == 0) m_nextCookie = 1;
    *pCookie = a.cookie;
    SetEvent(m_hWake);
    return S_OK;
  }

  HRESULT Remove(DWORD_PTR cookie) {
    CAutoLock lock(&m_cs);
    for (size_t i = 0; i < m_advises.size(); i++) {
      if (m_advises[i].cookie == cookie) {
        m_advises.erase(m_advises.begin() + (ptrdiff_t)i);
        return S_OK;
      }
    }
    return S_FALSE;
  }

  // Fires what is due at the clock's time, stored in *pNow. Periodic
  // advises keep their own grid of deadlines (start + n * period): a late
  // wake-up releases every period it missed, so lateness never adds up.
  // Returns the next deadline, or -1 when there is none (and then reads no
  // time).
  REFERENCE_TIME Fire(CBaseReferenceClock* pClock, REFERENCE_TIME* pNow) {
    CAutoLock lock(&m_cs);
    if (m_advises.empty()) return -1;
    const REFERENCE_TIME now = pClock->GetPrivateTime();
    *pNow = now;
    REFERENCE_TIME next = -1;
    for (size_t i = 0; i < m_advises.size();) {
      Advise& a = m_advises[i];
      if (a.due <= now) {
        if (a.period == 0) {
          SetEvent(a.handle);
          m_advises.erase(m_advises.begin() + (ptrdiff_t)i);
          continue;
        }
        LONGLONG missed = (now - a.due) / a.period + 1;
        LONG count = missed > 0x7FFFFFFF ? 0x7FFFFFFF : (LONG)missed;
        ReleaseSemaphore(a.handle, count, NULL);
        a.due += missed * a.period;
      }
      if (next < 0 || a.due < next) next = a.due;
      i++;
    }
    return next;
  }

  HANDLE WakeEvent() const { return m_hWake; }

 private:
  CCritSec m_cs;
  std::vector<Advise> m_advises;
  DWORD_PTR m_nextCookie;
  HANDLE m_hWake;
};

namespace {

// 100 ns units of the performance counter.
REFERENCE_TIME PerformanceTime() {
  LARGE_INTEGER count, freq;
  if (!QueryPerformanceFrequency(&freq) || freq.QuadPart <= 0 || !QueryPerformanceCounter(&count))
    return (REFERENCE_TIME)GetTickCount64() * (UNITS / MILLISECONDS);
  LONGLONG c = count.QuadPart, f = freq.QuadPart;
  return (c / f) * UNITS + (c % f) * UNITS / f;
}

// The advise thread's timer: high resolution where the system has it.
HANDLE CreateAdviseTimer() {
  HANDLE timer = CreateWaitableTimerExW(NULL, NULL, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (timer == NULL) timer = CreateWaitableTimerW(NULL, FALSE, NULL);
  return timer;
}

}  // namespace

CBaseReferenceClock::CBaseReferenceClock(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CAMSchedule* pSched)
    : CUnknown(pName, pUnk),
      m_rtLastGotTime(0),
      m_pSchedule(pSched),
      m_bOwnSchedule(pSched == NULL),
      m_hThread(NULL),
      m_bAbort(0) {
  if (m_pSchedule == NULL) m_pSchedule = new (std::nothrow) CAMSchedule();
  if (m_pSchedule == NULL || m_pSchedule->WakeEvent() == NULL) {
    if (phr) *phr = E_OUTOFMEMORY;
    return;
  }
  m_rtLastGotTime = PerformanceTime();
}

CBaseReferenceClock::~CBaseReferenceClock() {
  EndAdviseThread();
  if (m_bOwnSchedule) delete m_pSchedule;
}

void CBaseReferenceClock::EndAdviseThread() {
  if (m_hThread == NULL) return;
  InterlockedExchange(&m_bAbort, 1);
  SetEvent(m_pSchedule->WakeEvent());  // m_hThread exists only with a schedule
  WaitForSingleObject(m_hThread, INFINITE);
  CloseHandle(m_hThread);
  m_hThread = NULL;
}

STDMETHODIMP_(ULONG) CBaseReferenceClock::NonDelegatingRelease() {
  LONG n = InterlockedDecrement(&m_cRef);
  if (n != 0) return (ULONG)(n > 0 ? n : 1);
  m_cRef = 1;  // a release from inside the destructor must not delete twice
  EndAdviseThread();
  delete this;
  return 0;
}

STDMETHODIMP CBaseReferenceClock::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

REFERENCE_TIME CBaseReferenceClock::GetPrivateTime() { return PerformanceTime(); }

STDMETHODIMP CBaseReferenceClock::GetTime(REFERENCE_TIME* pTime) {
  CheckPointer(pTime, E_POINTER);
  CAutoLock lock(this);
  REFERENCE_TIME now = GetPrivateTime();
  if (now > m_rtLastGotTime) {
    m_rtLastGotTime = now;
    *pTime = now;
    return S_OK;
  }
  *pTime = m_rtLastGotTime;
  return S_FALSE;
}

HRESULT CBaseReferenceClock::AddAdvise(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle,
                                       bool /*periodic*/, DWORD_PTR* pdwAdviseCookie) {
  if (m_pSchedule == NULL || m_pSchedule->WakeEvent() == NULL) return E_OUTOFMEMORY;
  {
    // The advise thread starts with the first advise, when the object is
    // complete.
    CAutoLock lock(this);
    if (m_hThread == NULL) {
      DWORD threadId = 0;
      m_hThread = CreateThread(NULL, 0, AdviseThreadFunction, this, 0, &threadId);
      if (m_hThread == NULL) return E_FAIL;
      SetThreadPriority(m_hThread, THREAD_PRIORITY_TIME_CRITICAL);
    }
  }
  return m_pSchedule->Add(due, period, handle, pdwAdviseCookie);
}

STDMETHODIMP CBaseReferenceClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                             HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) {
  CheckPointer(pdwAdviseCookie, E_POINTER);
  *pdwAdviseCookie = 0;
  REFERENCE_TIME due = baseTime + streamTime;
  if (hEvent == 0 || due <= 0 || streamTime < 0) return E_INVALIDARG;
  return AddAdvise(due, 0, (HANDLE)hEvent, false, pdwAdviseCookie);
}

STDMETHODIMP CBaseReferenceClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                                 HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) {
  CheckPointer(pdwAdviseCookie, E_POINTER);
  *pdwAdviseCookie = 0;
  if (hSemaphore == 0 || startTime < 0 || periodTime <= 0) return E_INVALIDARG;
  return AddAdvise(startTime, periodTime, (HANDLE)hSemaphore, true, pdwAdviseCookie);
}

STDMETHODIMP CBaseReferenceClock::Unadvise(DWORD_PTR dwAdviseCookie) {
  if (m_pSchedule == NULL) return S_FALSE;
  return m_pSchedule->Remove(dwAdviseCookie);
}

DWORD WINAPI CBaseReferenceClock::AdviseThreadFunction(LPVOID p) {
  return static_cast<CBaseReferenceClock*>(p)->AdviseThread();
}

DWORD CBaseReferenceClock::AdviseThread() {
  const REFERENCE_TIME unitsPerMs = UNITS / MILLISECONDS;
  // Sleeps end at the next deadline itself, through a timer; without one
  // they are rounded up to whole milliseconds (late wake-ups cost nothing,
  // the deadlines stay on their grid; early ones would spin).
  HANDLE timer = CreateAdviseTimer();
  HANDLE handles[2] = {m_pSchedule->WakeEvent(), timer};
  while (InterlockedCompareExchange(&m_bAbort, 0, 0) == 0) {
    REFERENCE_TIME now = 0;
    REFERENCE_TIME next = m_pSchedule->Fire(this, &now);
    if (next < 0) {
      WaitForSingleObject(handles[0], INFINITE);
      continue;
    }
    REFERENCE_TIME left = next - now;
    if (left <= 0) continue;
    if (timer != NULL) {
      LARGE_INTEGER due;
      due.QuadPart = -left;
      if (SetWaitableTimer(timer, &due, 0, NULL, NULL, FALSE)) {
        WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        continue;
      }
    }
    LONGLONG ms = (left + unitsPerMs - 1) / unitsPerMs;
    WaitForSingleObject(handles[0], ms > 0x7FFFFFF0 ? 0x7FFFFFF0 : (DWORD)ms);
  }
  if (timer != NULL) CloseHandle(timer);
  return 0;
}
