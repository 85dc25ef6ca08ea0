// Waitable timers: due times, periods, cancelling, and waits that end at a
// timer's due time.
#include <gtest/gtest.h>

#include <thread>

#include "orvwin.h"

namespace {

// Owns one handle and closes it at the end of the scope. Copying is ruled out because two owners
// would close it twice, and null is skipped so that a failed create can be held and checked.
struct Handle {
  explicit Handle(HANDLE h) : h(h) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  operator HANDLE() const { return h; }
  HANDLE h;
};

LONGLONG Now100ns() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  // The raw count serves as 100 ns units, which holds only for a performance counter running at 10
  // MHz.
  return t.QuadPart;
}

BOOL SetRelative(HANDLE timer, LONGLONG units, LONG periodMs = 0) {
  LARGE_INTEGER due;
  // The minus sign makes the due time relative to now: 10000 units become -10000, meaning 1 ms
  // ahead. The period uses milliseconds instead.
  due.QuadPart = -units;
  return SetWaitableTimer(timer, &due, periodMs, nullptr, nullptr, FALSE);
}

// Lets the given time pass, on a timer of its own.
void Pass(LONGLONG units) {
  Handle other(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  // An assertion that fails here leaves only this helper, so the caller continues after a pause
  // that may have been cut short.
  ASSERT_TRUE(SetRelative(other, units));
  ASSERT_EQ(WaitForSingleObject(other, INFINITE), WAIT_OBJECT_0);
}

TEST(KernelTimer, NotSignalledBeforeItsDueTimeAndWaitsEndThere) {
  // A due time of a few milliseconds, well below any wait's own time-out:
  // the wait ends because of the timer, and never before it is due.
  for (LONGLONG units : {LONGLONG(25000), LONGLONG(120000)}) {
    Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
    ASSERT_NE(timer.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(timer, 0), (DWORD)WAIT_TIMEOUT);  // never set: not signalled
    // Taken ahead of the set call; a later reading could make the elapsed time come out shorter
    // than the due time.
    const LONGLONG start = Now100ns();
    ASSERT_TRUE(SetRelative(timer, units));
    EXPECT_EQ(WaitForSingleObject(timer, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
    EXPECT_GE(Now100ns() - start, units);
    // A synchronization timer is consumed by the wait; one-shot: no more.
    EXPECT_EQ(WaitForSingleObject(timer, 0), (DWORD)WAIT_TIMEOUT);
  }
}

TEST(KernelTimer, ManualResetStaysSignalledUntilSetAgain) {
  Handle timer(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET, TIMER_ALL_ACCESS));
  ASSERT_NE(timer.h, nullptr);
  ASSERT_TRUE(SetRelative(timer, 10000));
  EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  // Setting a timer again clears its signal, even one of the manual-reset kind that waits leave in
  // place.
  ASSERT_TRUE(SetRelative(timer, 100000000));  // ten seconds: unsignalled again
  EXPECT_EQ(WaitForSingleObject(timer, 0), (DWORD)WAIT_TIMEOUT);
}

TEST(KernelTimer, PeriodicSignalsEveryPeriodAndMissedPeriodsOnce) {
  Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  ASSERT_NE(timer.h, nullptr);
  const LONGLONG start = Now100ns();
  // First due after 1 ms, then every 2 ms, so five waits end no earlier than 1 + 4 * 2 = 9 ms, or
  // 90000 units.
  ASSERT_TRUE(SetRelative(timer, 10000, 2));
  for (int i = 0; i < 5; i++) EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
  // The fifth signal is due at 1 ms + 4 periods of 2 ms.
  EXPECT_GE(Now100ns() - start, 90000);
  // Several periods pass unwatched: one signal for all of them.
  Pass(100000);
  // The 10 ms pause spans about five periods, yet they leave a single signal for this wait to
  // take.
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timer, 0), (DWORD)WAIT_TIMEOUT);
  EXPECT_TRUE(CancelWaitableTimer(timer));
}

TEST(KernelTimer, CancelStopsAPendingDueTimeButKeepsOneThatPassed) {
  Handle pending(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  Handle passed(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  // Due in 20 ms, well after the 1 ms pause, so the cancel finds it still pending. The other timer
  // has already fired by then.
  ASSERT_TRUE(SetRelative(pending, 200000));
  ASSERT_TRUE(SetRelative(passed, 1));
  Pass(10000);
  EXPECT_TRUE(CancelWaitableTimer(pending));
  EXPECT_TRUE(CancelWaitableTimer(passed));
  EXPECT_EQ(WaitForSingleObject(pending, 40), (DWORD)WAIT_TIMEOUT);
  // Cancelling does not clear a signal already given, and manual reset keeps it until this wait.
  EXPECT_EQ(WaitForSingleObject(passed, 0), WAIT_OBJECT_0);
}

TEST(KernelTimer, AbsoluteDueTimeInThePastIsDueAtOnce) {
  Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  LARGE_INTEGER due;
  due.QuadPart = 1;  // 1601
  ASSERT_TRUE(SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
}

TEST(KernelTimer, SettingTheTimerReschedulesAWaitInProgress) {
  Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  Handle ready(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(SetRelative(timer, 600000000));  // a minute
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] {
    SetEvent(ready);
    // Gives up after 30 s, before the original minute is over, so only the shortened due time can
    // yield WAIT_OBJECT_0.
    result = WaitForSingleObject(timer, 30000);
  });
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(SetRelative(timer, 20000));
  // The join must come before result is read, as the waiter writes it without a lock.
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST(KernelTimer, RefusedCalls) {
  Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  LARGE_INTEGER due;
  due.QuadPart = -10000;
  // Captures nothing, so it converts to the function pointer that the completion routine parameter
  // takes.
  auto routine = [](LPVOID, DWORD, DWORD) {};
  SetLastError(0);
  EXPECT_FALSE(SetWaitableTimer(timer, &due, 0, routine, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(SetWaitableTimer(timer, nullptr, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetWaitableTimer(timer, &due, -1, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // An event handle is valid in itself but not a timer, so both the set and the cancel call refuse
  // it.
  EXPECT_FALSE(SetWaitableTimer(event, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CancelWaitableTimer(event));
  EXPECT_EQ(CreateWaitableTimerExW(nullptr, nullptr, 0x80, TIMER_ALL_ACCESS), nullptr);
}

}  // namespace
