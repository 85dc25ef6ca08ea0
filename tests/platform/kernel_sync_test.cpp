// Events, semaphores, waitable timers, waits, critical sections and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "orvwin.h"

namespace {

// Closes a handle at the end of a scope.
struct Handle {
  // Takes ownership of the handle. Null is accepted, so a failed create can be wrapped first and
  // checked through h afterwards.
  explicit Handle(HANDLE h) : h(h) {}
  ~Handle() {
    if (h) CloseHandle(h);
  }
  // A copy would close the same handle a second time, so copying is ruled out.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Lets the wrapper be passed straight to API calls. Ownership stays here, so the returned value
  // is only good while the wrapper lives.
  operator HANDLE() const { return h; }
  HANDLE h;
};

// Both events start signalled. They differ only in the second argument of CreateEventW, which
// selects manual reset.
TEST(KernelEvent, AutoResetReleasesOneWaitManualResetStays) {
  Handle autoEvent(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  Handle manual(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  ASSERT_NE(autoEvent.h, nullptr);
  ASSERT_NE(manual.h, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  // The successful wait above reset the event, so the same call now times out.
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), (DWORD)WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(autoEvent));
  EXPECT_EQ(WaitForSingleObject(autoEvent, INFINITE), WAIT_OBJECT_0);
}

TEST(KernelEvent, TimeOutWaitsAtLeastItsTime) {
  Handle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(event, 50), (DWORD)WAIT_TIMEOUT);
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x22 gives
  // 0x32, which is 50.
  DWORD elapsed = GetTickCount() - start;
  // The lower bound allows one millisecond of rounding. The upper one is loose enough for a busy
  // machine but still catches a wait that overruns badly.
  EXPECT_GE(elapsed, 49u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(KernelEvent, SetFromAnotherThreadWakesAWaiter) {
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // The thread routine captures nothing, so that it converts to a plain function pointer. The
  // handle travels through the void pointer parameter instead.
  HANDLE h = event;
  Handle thread(CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        // Gives the main thread time to block first. If the set came earlier, the event would stay
        // signalled and the wait would still succeed.
        Sleep(20);
        SetEvent(static_cast<HANDLE>(p));
        return 0;
      },
      h, 0, nullptr));
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
}

// One handle is created through the wide call and the other through the ANSI call, so the name
// must match across both.
TEST(KernelEvent, NamedEventsShareOneObject) {
  Handle a(CreateEventW(nullptr, TRUE, FALSE, WSTR("orvane-test-event")));
  ASSERT_NE(a.h, nullptr);
  // An existing name still yields a valid handle and shows only in the last error, which must be
  // read before another API call changes it.
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
  Handle b(CreateEventA(nullptr, TRUE, FALSE, "orvane-test-event"));
  ASSERT_NE(b.h, nullptr);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
  // Setting through one handle and waiting through the other proves that both refer to one object.
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  // The name belongs to an event: a semaphore of that name is refused.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 1, "orvane-test-event"), nullptr);
}

TEST(KernelSemaphore, CountsAndRefusesPastTheMaximum) {
  Handle sem(CreateSemaphoreW(nullptr, 1, 3, nullptr));
  ASSERT_NE(sem.h, nullptr);
  LONG previous = -1;
  // The count goes from 1 to 3, the maximum, and previous receives the count from before the
  // release.
  EXPECT_TRUE(ReleaseSemaphore(sem, 2, &previous));
  EXPECT_EQ(previous, 1);
  // A fourth unit would pass the maximum. The release is refused as a whole, and the three waits
  // below show that the count is still 3.
  EXPECT_FALSE(ReleaseSemaphore(sem, 1, &previous));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_TOO_MANY_POSTS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(sem, 0), (DWORD)WAIT_TIMEOUT);
  // Invalid counts: a release of zero, an initial count above the maximum, and a maximum of zero.
  EXPECT_FALSE(ReleaseSemaphore(sem, 0, nullptr));
  EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 0, nullptr), nullptr);
}

TEST(KernelWait, WaitAnyGivesTheLowestSignalledIndex) {
  Handle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle b(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  Handle c(CreateEventW(nullptr, FALSE, TRUE, nullptr));
  HANDLE all[3] = {a, b, c};
  // Index 0 is unsignalled while 1 and 2 are both ready. The lower one wins and only its count is
  // taken, so the next call finds index 2 still signalled.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  // Both signals are used up by now, and the manual-reset event was never set.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 10), (DWORD)WAIT_TIMEOUT);
}

TEST(KernelWait, WaitAllConsumesOnlyWhenEveryObjectIsSignalled) {
  Handle sem(CreateSemaphoreW(nullptr, 1, 5, nullptr));
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  HANDLE both[2] = {sem, event};
  // The semaphore is ready but the event is not, so the wait must time out without taking
  // anything.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), (DWORD)WAIT_TIMEOUT);
  // The semaphore was not consumed by the failed wait.
  LONG previous = -1;
  // Release is used here to read the count: previous is 1 if the wait left it alone, and the count
  // then becomes 2.
  ReleaseSemaphore(sem, 1, &previous);
  EXPECT_EQ(previous, 1);
  SetEvent(event);
  // Takes both objects together: the semaphore drops from 2 to 1 and the auto-reset event is
  // cleared.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 1000), WAIT_OBJECT_0);
  ReleaseSemaphore(sem, 1, &previous);
  EXPECT_EQ(previous, 1);  // one of the two was consumed
  EXPECT_EQ(WaitForSingleObject(event, 0), (DWORD)WAIT_TIMEOUT);
}

TEST(KernelWait, WaitAllCompletesWhenTheLastObjectArrives) {
  Handle a(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle b(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE pair[2] = {a, b};
  // The thread reads this array through a pointer, so it must outlive the thread. The wait on the
  // thread at the end ensures that.
  HANDLE events[2] = {a, b};
  Handle thread(CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        HANDLE* e = static_cast<HANDLE*>(p);
        SetEvent(e[0]);
        // Leaves a gap in which only the first event is set, so the wait has to carry on with one
        // object still to come.
        Sleep(30);
        SetEvent(e[1]);
        return 0;
      },
      events, 0, nullptr));
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
}

TEST(KernelWait, BadArgumentsFail) {
  Handle event(CreateEventW(nullptr, TRUE, TRUE, nullptr));
  HANDLE twice[2] = {event, event};
  // The same handle twice is refused when waiting for all, yet the wait for any below accepts it.
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  HANDLE bogus = reinterpret_cast<HANDLE>(uintptr_t(0x12345670));
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(bogus));
  EXPECT_FALSE(CloseHandle(bogus));
  // Held as a raw handle because the test closes it itself; the wrapper would close it once more.
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_TRUE(CloseHandle(closed));
  EXPECT_FALSE(CloseHandle(closed));
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
}

TEST(KernelWait, HandleClosedDuringAWaitKeepsTheWaitAlive) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The routine returns the result of its wait, so the thread's exit code tells the test how that
  // wait ended.
  Handle thread(CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 300); }, event,
      0, nullptr));
  // Lets the thread enter its wait before the handle is closed. In the other order the wait would
  // start on an invalid handle.
  Sleep(20);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  // A time-out rather than WAIT_FAILED shows that the wait kept its object after the last handle
  // was gone.
  EXPECT_EQ(code, (DWORD)WAIT_TIMEOUT);
}

TEST(KernelThread, ExitCodeAndStillActive) {
  Handle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  HANDLE g = gate;
  DWORD id = 0;
  Handle thread(CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        // Holds the thread at the gate, so the checks for a running thread cannot race with its
        // exit.
        WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
        return 7;
      },
      g, 0, &id));
  ASSERT_NE(thread.h, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(GetThreadId(thread), id);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  // STILL_ACTIVE is an ordinary number, 259, so a thread that returned 259 would look as if it
  // were running.
  EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), (DWORD)WAIT_TIMEOUT);
  SetEvent(gate);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  // A finished thread stays signalled.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
}

TEST(KernelThread, SuspendedThreadRunsAfterResume) {
  // Static so that the routine can use it without a capture. It is cleared below because a static
  // keeps its value if the test is repeated in one process.
  static std::atomic<int> ran{0};
  ran = 0;
  Handle thread(CreateThread(
      nullptr, 0,
      [](LPVOID) -> DWORD {
        ran = 1;
        return GetCurrentThreadId();
      },
      nullptr, CREATE_SUSPENDED, nullptr));
  // Gives a thread that had wrongly started 30 ms to finish and be noticed.
  EXPECT_EQ(WaitForSingleObject(thread, 30), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(ran.load(), 0);
  // The result is the suspend count before the call: 1 drops to 0 and the thread runs.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(ran.load(), 1);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  // The thread returned its own id, which must equal the id seen from outside through the handle.
  EXPECT_EQ(code, GetThreadId(thread));
}

TEST(KernelThread, PrioritiesAreRemembered) {
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
  // Restores the normal priority, since later tests run on this same thread.
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_FAILED);
}

// The counter is a plain long guarded by cs, so updates made without exclusion could get lost and
// show in the total.
struct Shared {
  CRITICAL_SECTION cs;
  long counter = 0;
};

TEST(KernelCriticalSection, RecursiveAndExclusive) {
  Shared shared;
  InitializeCriticalSection(&shared.cs);
  EnterCriticalSection(&shared.cs);
  EnterCriticalSection(&shared.cs);
  // Third entry by the same thread; each one needs its own leave before another thread can get in.
  EXPECT_TRUE(TryEnterCriticalSection(&shared.cs));
  // Another thread cannot enter while this one holds it, at any depth.
  Handle probe(CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        Shared* s = static_cast<Shared*>(p);
        // Does not block, so the probe ends even while the lock is held and the infinite wait on
        // it returns.
        BOOL got = TryEnterCriticalSection(&s->cs);
        if (got) LeaveCriticalSection(&s->cs);
        return got;
      },
      &shared, 0, nullptr));
  WaitForSingleObject(probe, INFINITE);
  // Starts at 1 so that a failed query cannot pass for the expected 0.
  DWORD code = 1;
  GetExitCodeThread(probe, &code);
  EXPECT_EQ(code, 0u);
  // Undoes all three entries. With one left, the workers below would block and the infinite wait
  // would never end.
  for (int i = 0; i < 3; ++i) LeaveCriticalSection(&shared.cs);

  // Counting under the lock from several threads loses nothing.
  std::vector<HANDLE> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          Shared* s = static_cast<Shared*>(p);
          for (int i = 0; i < 10000; ++i) {
            EnterCriticalSection(&s->cs);
            ++s->counter;
            LeaveCriticalSection(&s->cs);
          }
          return 0;
        },
        &shared, 0, nullptr));
  }
  // All workers must be done before the counter is read and the section deleted. The total is 4
  // threads times 10000, or 40000.
  EXPECT_EQ(WaitForMultipleObjects(DWORD(threads.size()), threads.data(), TRUE, INFINITE), WAIT_OBJECT_0);
  for (HANDLE h : threads) CloseHandle(h);
  EXPECT_EQ(shared.counter, 40000);
  DeleteCriticalSection(&shared.cs);
}

TEST(KernelSemaphore, ProducerConsumerLosesNoRelease) {
  struct Work {
    HANDLE sem;
    // Atomic because the consumer thread writes it and the test thread reads it.
    std::atomic<int> consumed{0};
  } work;
  // The maximum is far above the 2000 releases, so none is refused even if the consumer has not
  // run yet.
  work.sem = CreateSemaphoreW(nullptr, 0, 100000, nullptr);
  HANDLE consumer = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        Work* w = static_cast<Work*>(p);
        for (int i = 0; i < 2000; ++i) {
          // The time-out turns a lost release into exit code 1 instead of a hang.
          if (WaitForSingleObject(w->sem, 10000) != WAIT_OBJECT_0) return 1;
          ++w->consumed;
        }
        return 0;
      },
      &work, 0, nullptr);
  for (int i = 0; i < 2000; ++i) ReleaseSemaphore(work.sem, 1, nullptr);
  EXPECT_EQ(WaitForSingleObject(consumer, 20000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeThread(consumer, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(work.consumed.load(), 2000);
  // 2000 releases less 2000 waits leaves a count of zero.
  EXPECT_EQ(WaitForSingleObject(work.sem, 0), (DWORD)WAIT_TIMEOUT);
  CloseHandle(consumer);
  CloseHandle(work.sem);
}

TEST(KernelClock, CountersAreMonotonic) {
  LARGE_INTEGER f, a, b;
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  // One count is therefore 100 ns, the same unit as a timer's due time. Now100ns relies on this.
  EXPECT_EQ(f.QuadPart, 10000000);
  QueryPerformanceCounter(&a);
  DWORD t0 = timeGetTime();
  Sleep(20);
  QueryPerformanceCounter(&b);
  // 19 * 10000000 / 1000 is 190000 counts, or 19 ms, one less than the sleep. Multiplying first
  // keeps the division exact.
  EXPECT_GE(b.QuadPart - a.QuadPart, 19 * f.QuadPart / 1000);
  EXPECT_GE(timeGetTime() - t0, 19u);
  EXPECT_EQ(timeBeginPeriod(1), (MMRESULT)TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(1), (MMRESULT)TIMERR_NOERROR);
}

// Increment and decrement return the new value, the exchange calls the old one. The variable goes
// 5, 6, 5, 9, 12, 12, 1.
TEST(KernelInterlocked, CountersReturnTheDocumentedValues) {
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 0), 12);  // no match: unchanged
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
}

// ---- Waitable timers ----

LONGLONG Now100ns() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  // Returned unscaled, which is right only while the counter runs at 10 MHz.
  return t.QuadPart;
}

BOOL SetRelative(HANDLE timer, LONGLONG units, LONG periodMs = 0) {
  LARGE_INTEGER due;
  // A negative due time is relative to now, in units of 100 ns, so 25000 units mean 2.5 ms. The
  // period is in milliseconds.
  due.QuadPart = -units;
  return SetWaitableTimer(timer, &due, periodMs, nullptr, nullptr, FALSE);
}

// Lets the given time pass, on a timer of its own.
void Pass(LONGLONG units) {
  Handle other(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  // A failed assertion in this helper returns from the helper only; the calling test carries on
  // with the failure recorded.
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
    // Read before the timer is set, so the measured span includes the whole due time.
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
  ASSERT_TRUE(SetRelative(timer, 100000000));  // ten seconds: unsignalled again
  EXPECT_EQ(WaitForSingleObject(timer, 0), (DWORD)WAIT_TIMEOUT);
}

TEST(KernelTimer, PeriodicSignalsEveryPeriodAndMissedPeriodsOnce) {
  Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  ASSERT_NE(timer.h, nullptr);
  const LONGLONG start = Now100ns();
  // Signals fall due at 1, 3, 5, 7 and 9 ms. The last is 90000 units after the start.
  ASSERT_TRUE(SetRelative(timer, 10000, 2));
  for (int i = 0; i < 5; i++) EXPECT_EQ(WaitForSingleObject(timer, INFINITE), WAIT_OBJECT_0);
  // The fifth signal is due at 1 ms + 4 periods of 2 ms.
  EXPECT_GE(Now100ns() - start, 90000);
  // Several periods pass unwatched: one signal for all of them.
  Pass(100000);
  EXPECT_EQ(WaitForSingleObject(timer, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timer, 0), (DWORD)WAIT_TIMEOUT);
  EXPECT_TRUE(CancelWaitableTimer(timer));
}

TEST(KernelTimer, CancelStopsAPendingDueTimeButKeepsOneThatPassed) {
  Handle pending(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  Handle passed(CreateWaitableTimerW(nullptr, TRUE, nullptr));
  ASSERT_TRUE(SetRelative(pending, 200000));
  // One unit is due almost at once, while the other timer has 20 ms to go. The 1 ms pause below
  // falls between the two.
  ASSERT_TRUE(SetRelative(passed, 1));
  Pass(10000);
  EXPECT_TRUE(CancelWaitableTimer(pending));
  EXPECT_TRUE(CancelWaitableTimer(passed));
  // Waits beyond the original 20 ms, so a cancel without effect would show as a signal.
  EXPECT_EQ(WaitForSingleObject(pending, 40), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(passed, 0), WAIT_OBJECT_0);
}

TEST(KernelTimer, AbsoluteDueTimeInThePastIsDueAtOnce) {
  Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  LARGE_INTEGER due;
  // A positive due time is absolute, counted in 100 ns units from the start of 1601.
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
    // Shorter than the timer's first due time of a minute, so success is possible only if the new
    // due time of 2 ms takes effect.
    result = WaitForSingleObject(timer, 30000);
  });
  ASSERT_EQ(WaitForSingleObject(ready, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(SetRelative(timer, 20000));
  waiter.join();
  // The waiter writes result without a lock; the join makes it readable here.
  EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST(KernelTimer, RefusedCalls) {
  Handle timer(CreateWaitableTimerW(nullptr, FALSE, nullptr));
  LARGE_INTEGER due;
  due.QuadPart = -10000;
  auto routine = [](LPVOID, DWORD, DWORD) {};
  // Clears the last error so that the code read below must come from the refused call.
  SetLastError(0);
  EXPECT_FALSE(SetWaitableTimer(timer, &due, 0, routine, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(SetWaitableTimer(timer, nullptr, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetWaitableTimer(timer, &due, -1, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  // The handle is valid but names an event, and the wrong kind of object is reported as an invalid
  // handle.
  EXPECT_FALSE(SetWaitableTimer(event, &due, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CancelWaitableTimer(event));
  EXPECT_EQ(CreateWaitableTimerExW(nullptr, nullptr, 0x80, TIMER_ALL_ACCESS), nullptr);
}

}  // namespace
