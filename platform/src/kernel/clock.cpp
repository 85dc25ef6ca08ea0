// Monotonic clocks and Sleep.
#include <errno.h>
#include <sched.h>
#include <time.h>

#include <atomic>

#include "kernel/handles.h"
#include "native/orvtest.h"
#include "native/winsync.h"

// Derives the tick counts and the performance counter from one monotonic reading in nanoseconds,
// so setting the wall clock does not move them. A test can override GetTickCount, and no other
// function here. Sleep waits for an absolute deadline on the same clock.
static ULONGLONG MonotonicNanoseconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return ULONGLONG(t.tv_sec) * 1000000000ULL + ULONGLONG(t.tv_nsec);
}

// The tick count a test has set, while g_testTickSet.
static std::atomic<bool> g_testTickSet{false};
static std::atomic<DWORD> g_testTick{0};

void OrvTestSetTickCount(const DWORD* tick) {
  // The value is stored before the flag, so a reader that sees the flag newly set also gets the
  // new tick.
  if (tick) g_testTick = *tick;
  g_testTickSet = tick != nullptr;
}

DWORD WINAPI GetTickCount(void) {
  if (g_testTickSet) return g_testTick;
  return DWORD(MonotonicNanoseconds() / 1000000ULL);
}
ULONGLONG WINAPI GetTickCount64(void) { return MonotonicNanoseconds() / 1000000ULL; }
DWORD WINAPI timeGetTime(void) { return DWORD(MonotonicNanoseconds() / 1000000ULL); }
MMRESULT WINAPI timeBeginPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }
MMRESULT WINAPI timeEndPeriod(UINT period) { return period == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR; }

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  count->QuadPart = LONGLONG(MonotonicNanoseconds() / 100ULL);
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Must agree with the division by 100 in QueryPerformanceCounter: one count is 100 ns.
  frequency->QuadPart = 10000000;
  return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    for (;;) {
      timespec t = {3600, 0};
      nanosleep(&t, nullptr);
    }
  }
  orv::kernel::PreciseTimers();
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += milliseconds / 1000;
  deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
  // Carries into the seconds, as nanoseconds must stay below one billion: 900000000 plus 250 ms
  // becomes 150000000 and one more second.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    deadline.tv_sec += 1;
  }
  // The deadline is absolute, so resuming after a signal does not lengthen the sleep.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}
