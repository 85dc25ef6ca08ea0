// Critical sections, events, semaphores, threads and waits.
#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <unordered_map>

#include "kernel/handles.h"
#include "kernel/utf.h"

namespace orv::kernel {

// A waiting thread sleeps on its own futex word, which a waker bumps and
// wakes under the kernel lock. (A condition variable would leave the kernel
// lock marked contended after every wait: one futile system call per wake.)
struct Waiter {
  // The count itself has no meaning; Block only checks whether it changed, so a bump left over
  // from an earlier wait does no harm.
  std::atomic<uint32_t> word{0};

  // The waker must hold the kernel lock and find this waiter in an object's list. A waiter takes
  // itself off those lists under the same lock, so the word still exists when it is bumped.
  void Wake() {
    // The bump comes before the system call: a thread that has read the word but is not yet asleep
    // then fails the futex's value check instead of missing the wake.
    word.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }
  // Called with the kernel lock held, which is released while sleeping.
  // Until the absolute monotonic deadline, or forever without one; false
  // when the deadline passed. Spurious returns are possible.
  bool Block(pthread_mutex_t* lock, const timespec* deadline) {
    // Read while the lock is still held. A Wake that slips in between the unlock and the futex
    // call changes the word, so the call returns at once with EAGAIN, which counts as a wake and
    // not as a time-out.
    uint32_t seen = word.load(std::memory_order_acquire);
    pthread_mutex_unlock(lock);
    // The bitset form takes an absolute CLOCK_MONOTONIC time, where plain FUTEX_WAIT takes a
    // relative one. A caller can therefore sleep again with the same deadline after a spurious
    // return without lengthening the wait.
    long rc = syscall(SYS_futex, &word, FUTEX_WAIT_BITSET_PRIVATE, seen, deadline, nullptr,
                      FUTEX_BITSET_MATCH_ANY);
    bool timedOut = rc != 0 && errno == ETIMEDOUT;
    pthread_mutex_lock(lock);
    return !timedOut;
  }
};

namespace {

// Guards the handle and name tables, reference counts, waiter lists and the state of every object.
// It is not recursive: code that holds it must not call NewHandle, Reference or CloseHandle, which
// take it themselves.
pthread_mutex_t g_kernelLock = PTHREAD_MUTEX_INITIALIZER;

// Handle values are never reused, so a stale handle is detected as invalid.
std::unordered_map<uintptr_t, Object*>& HandleTable() {
  // Allocated once and never freed, so threads still running while static objects are destroyed at
  // exit can go on using the table.
  static auto* table = new std::unordered_map<uintptr_t, Object*>();
  return *table;
}
// Grows by 4 under the kernel lock, so real handles are multiples of 4 and cannot equal the
// pseudo-handle -2.
uintptr_t g_nextHandle = 0x1000;

// Holds no reference of its own. An entry lives as long as its object, and DestroyLocked removes
// it just before the delete.
std::map<std::u16string, Object*>& NameTable() {
  static auto* table = new std::map<std::u16string, Object*>();
  return *table;
}

// A manual-reset event stays set until ResetEvent. An auto-reset one is cleared by Consume, so one
// SetEvent lets a single wait through.
struct Event : Object {
  Event(bool manualReset, bool initial) : Object(Kind::kEvent), manual(manualReset), set(initial) {}
  bool Signalled() const override { return set; }
  void Consume() override {
    if (!manual) set = false;
  }
  bool manual;
  bool set;
};

// The count stays within 0 and max: ReleaseSemaphore refuses to pass max, and a wait calls Consume
// only after Signalled returned true under the same hold of the lock.
struct Semaphore : Object {
  Semaphore(LONG initial, LONG maximum) : Object(Kind::kSemaphore), count(initial), max(maximum) {}
  bool Signalled() const override { return count > 0; }
  void Consume() override { --count; }
  LONG count;
  LONG max;
};

unsigned long long MonotonicNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (unsigned long long)t.tv_sec * 1000000000ULL + (unsigned long long)t.tv_nsec;
}

// Due at an absolute time of the monotonic clock; periodic timers move on by
// whole periods, so missed periods signal once.
struct Timer : Object {
  explicit Timer(bool manualReset) : Object(Kind::kTimer), manual(manualReset) {}
  // Nothing runs when a timer falls due. The state is worked out from the clock when somebody
  // asks, and since this method is const it leaves the recording to Latch.
  bool Signalled() const override { return signalled || (armed && MonotonicNs() >= due); }
  void Consume() override {
    // Latching first disarms a one-shot timer or moves a periodic one on. Without it the old due
    // time would still lie in the past and the timer would look signalled again straight after
    // being consumed.
    Latch(MonotonicNs());
    if (!manual) signalled = false;
  }
  // Zero tells the wait loop that there is no due time to sleep towards, because the timer is
  // unarmed or its signal is already recorded.
  unsigned long long DueNanoseconds() const override { return armed && !signalled ? due : 0; }
  // Records a due time that has passed.
  void Latch(unsigned long long now) {
    if (!armed || now < due) return;
    signalled = true;
    if (period == 0) {
      armed = false;
    } else {
      // Moves to the first due time after now. With due 100, period 30 and now 175, (75 / 30 + 1)
      // * 30 is 90, so due becomes 190 and the times 130 and 160 are merged into this one signal.
      // With now exactly 100 it becomes 130.
      due += ((now - due) / period + 1) * period;
    }
  }
  bool manual;
  bool signalled = false;
  bool armed = false;
  unsigned long long due = 0;
  // In nanoseconds; zero means one-shot.
  unsigned long long period = 0;
};

// Shared by the running thread and its handles, each owning a reference, so the exit code can
// still be read after the thread ends and the thread can outlive its last handle. There is no
// Consume here: a finished thread stays signalled.
struct Thread : Object {
  Thread() : Object(Kind::kThread) {}
  bool Signalled() const override { return done; }
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
  DWORD id = 0;
  DWORD exitCode = STILL_ACTIVE;
  bool done = false;
  // The new thread does not call its start routine until this is zero.
  DWORD suspendCount = 0;
  int priority = THREAD_PRIORITY_NORMAL;
};

std::atomic<DWORD> g_nextThreadId{1};
// Zero means no id yet. The counter starts at 1, and GetCurrentThreadId gives an id on first use
// to threads that did not come through ThreadMain.
thread_local DWORD t_threadId = 0;
thread_local int t_priority = THREAD_PRIORITY_NORMAL;  // threads not made by CreateThread
thread_local Thread* t_self = nullptr;                 // threads made by CreateThread

// Means "the calling thread" and is never in the handle table, so functions that accept it must
// test for it before any lookup.
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(LONG_PTR(-2));

timespec ToTimespec(unsigned long long ns) {
  timespec t;
  t.tv_sec = time_t(ns / 1000000000ULL);
  t.tv_nsec = long(ns % 1000000000ULL);
  return t;
}

// Makes an absolute time from a relative one. For 1500 ms at a clock of 10 s and 700000000 ns, the
// sum is 11 s and 1200000000 ns, which the carry turns into 12 s and 200000000 ns; the futex call
// rejects a nanosecond field of a full second or more.
timespec Deadline(DWORD milliseconds) {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  t.tv_sec += milliseconds / 1000;
  t.tv_nsec += long(milliseconds % 1000) * 1000000L;
  if (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    t.tv_sec += 1;
  }
  return t;
}

}  // namespace

// Timed waits wake within a few microseconds of their deadline: the kernel's
// default timer slack (50 us) is lowered once per thread.
void PreciseTimers() {
  thread_local bool done = false;
  if (!done) {
    // Slack belongs to the calling thread, so this has to run on the thread that will sleep. The
    // value is 1 ns because 0 would restore the default.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    done = true;
  }
}

namespace {

// One waiter per thread is enough, since a thread sleeps in one wait at a time. Its address is
// stored in objects' waiter lists, so it must be off all of them before the thread exits.
Waiter& ThreadWaiter() {
  thread_local Waiter waiter;
  return waiter;
}

// Erases a single entry. A wait that names the same object twice has queued the waiter twice and
// calls this once for each.
void RemoveWaiter(Object* object, Waiter* waiter) {
  auto& list = object->waiters;
  auto it = std::find(list.begin(), list.end(), waiter);
  if (it != list.end()) list.erase(it);
}

// Runs with the kernel lock held, once the last reference is gone. The name goes first, so that no
// later CreateNamed can find a deleted object.
void DestroyLocked(Object* object) {
  if (!object->name.empty()) {
    auto it = NameTable().find(object->name);
    if (it != NameTable().end() && it->second == object) NameTable().erase(it);
  }
  delete object;
}

// Creates or opens a named event or semaphore. Returns the handle, or null
// when the name belongs to an object of another kind.
template <typename Make>
HANDLE CreateNamed(const char16_t* name, Kind kind, Make make) {
  // A null name and an empty name both mean an unnamed object, which skips the name table.
  std::u16string key = name ? std::u16string(name) : std::u16string();
  Object* object = nullptr;
  {
    pthread_mutex_lock(&g_kernelLock);
    if (!key.empty()) {
      auto it = NameTable().find(key);
      if (it != NameTable().end()) {
        Object* existing = it->second;
        if (existing->kind != kind) {
          pthread_mutex_unlock(&g_kernelLock);
          SetLastError(ERROR_INVALID_HANDLE);
          return nullptr;
        }
        // The reference for the new handle is taken before the lock is dropped; otherwise another
        // thread could close the last handle and delete the object before NewHandle runs. The
        // arguments meant for a new object are ignored here, as make is not called.
        ++existing->refs;
        pthread_mutex_unlock(&g_kernelLock);
        HANDLE h = NewHandle(existing);
        if (h) SetLastError(ERROR_ALREADY_EXISTS);
        return h;
      }
    }
    // Runs under the same hold of the lock as the name search, so two threads creating the same
    // name cannot both make an object.
    object = make();
    if (!object) {
      pthread_mutex_unlock(&g_kernelLock);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    if (!key.empty()) {
      object->name = key;
      NameTable()[key] = object;
    }
    // NewHandle locks again, so the lock has to be released first.
    pthread_mutex_unlock(&g_kernelLock);
  }
  HANDLE h = NewHandle(object);
  // Clears the last error so that a caller can tell a new object from an opened one, which reports
  // ERROR_ALREADY_EXISTS along with a valid handle.
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

std::u16string Widen(const char* name) { return name ? orv::utf::ToUtf16(name) : std::u16string(); }

}  // namespace

// Lets other kernel code hold the lock that ReleaseLocked and WakeWaiters need.
pthread_mutex_t* KernelLock() { return &g_kernelLock; }

// Takes over one reference from the caller. On success the handle owns it until CloseHandle; on
// failure it is dropped here, which may delete the object, so the caller must not release it
// again.
HANDLE NewHandle(Object* object) {
  pthread_mutex_lock(&g_kernelLock);
  uintptr_t value = g_nextHandle;
  g_nextHandle += 4;
  try {
    HandleTable()[value] = object;
  } catch (const std::bad_alloc&) {
    ReleaseLocked(object);
    pthread_mutex_unlock(&g_kernelLock);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_mutex_unlock(&g_kernelLock);
  return reinterpret_cast<HANDLE>(value);
}

static Object* LookupLocked(HANDLE handle) {
  auto it = HandleTable().find(reinterpret_cast<uintptr_t>(handle));
  return it == HandleTable().end() ? nullptr : it->second;
}

// Adds a reference that keeps the object alive even if the handle is closed meanwhile. The caller
// gives it back with ReleaseLocked under the kernel lock.
Object* Reference(HANDLE handle) {
  pthread_mutex_lock(&g_kernelLock);
  Object* object = LookupLocked(handle);
  if (object) ++object->refs;
  pthread_mutex_unlock(&g_kernelLock);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Needs the kernel lock. The object may be gone on return, so the caller must not touch it unless
// it holds another reference.
void ReleaseLocked(Object* object) {
  if (--object->refs == 0) DestroyLocked(object);
}

// Needs the kernel lock. It wakes every waiter, not just one: each checks its own condition again
// after getting the lock back, the first to do so consumes an auto-reset signal, and the others go
// back to sleep.
void WakeWaiters(Object* object) {
  for (Waiter* w : object->waiters) w->Wake();
}

}  // namespace orv::kernel

using namespace orv::kernel;

// ---- Critical sections ----

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION().Opaque.Storage),
              "critical section storage");
// The mutex is built in place inside the caller's structure, so it must suit that structure in
// size and alignment.
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION), "critical section alignment");

static pthread_mutex_t* Mutex(LPCRITICAL_SECTION cs) {
  return reinterpret_cast<pthread_mutex_t*>(cs->Opaque.Storage);
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // A thread may enter a section it already owns, which would deadlock on a default mutex. It must
  // leave as many times as it entered.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(Mutex(cs), &attr);
  pthread_mutexattr_destroy(&attr);
}

// The spin count is ignored; the section behaves the same as one made without it.
BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(Mutex(cs)); }
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(Mutex(cs)) == 0; }
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(Mutex(cs)); }
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(Mutex(cs)); }

// ---- Handles ----

BOOL WINAPI CloseHandle(HANDLE handle) {
  // The pseudo-handle owns no reference, so there is nothing to release.
  if (handle == kCurrentThread) return TRUE;
  pthread_mutex_lock(&g_kernelLock);
  auto it = HandleTable().find(reinterpret_cast<uintptr_t>(handle));
  if (it == HandleTable().end()) {
    pthread_mutex_unlock(&g_kernelLock);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Object* object = it->second;
  // The handle is invalid from here on, but the object lives on while other handles, waits or a
  // running thread still refer to it.
  HandleTable().erase(it);
  ReleaseLocked(object);
  pthread_mutex_unlock(&g_kernelLock);
  return TRUE;
}

// ---- Events and semaphores ----

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateNamed(name, Kind::kEvent, [&]() -> Object* {
    return new (std::nothrow) Event(manualReset != 0, initialState != 0);
  });
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCSTR name) {
  std::u16string wide = Widen(name);
  return CreateEventW(attributes, manualReset, initialState, name ? wide.c_str() : nullptr);
}

// On success it returns with the kernel lock held and the caller must unlock it; on failure it
// returns null with the lock already released. The kind check is what makes the downcast valid, so
// T and kind must match.
template <typename T>
static T* LockObject(HANDLE handle, Kind kind) {
  pthread_mutex_lock(&g_kernelLock);
  Object* object = LookupLocked(handle);
  if (!object || object->kind != kind) {
    pthread_mutex_unlock(&g_kernelLock);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<T*>(object);
}

static BOOL ChangeEvent(HANDLE handle, bool set) {
  Event* e = LockObject<Event>(handle, Kind::kEvent);
  if (!e) return FALSE;
  e->set = set;
  // Only setting can satisfy a wait, so a reset wakes nobody.
  if (set) WakeWaiters(e);
  pthread_mutex_unlock(&g_kernelLock);
  return TRUE;
}

BOOL WINAPI SetEvent(HANDLE event) { return ChangeEvent(event, true); }
BOOL WINAPI ResetEvent(HANDLE event) { return ChangeEvent(event, false); }

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateNamed(name, Kind::kSemaphore,
                     [&]() -> Object* { return new (std::nothrow) Semaphore(initialCount, maximumCount); });
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                               LPCSTR name) {
  std::u16string wide = Widen(name);
  return CreateSemaphoreW(attributes, initialCount, maximumCount, name ? wide.c_str() : nullptr);
}

// All or nothing: when the whole release does not fit, the count stays as it was and previousCount
// is not written.
BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Semaphore* s = LockObject<Semaphore>(semaphore, Kind::kSemaphore);
  if (!s) return FALSE;
  // Written as a subtraction because count + releaseCount could overflow a LONG. With max 5 and
  // count 3, a release of 2 is accepted and 3 is refused.
  if (releaseCount > s->max - s->count) {
    pthread_mutex_unlock(&g_kernelLock);
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount) *previousCount = s->count;
  s->count += releaseCount;
  // Wakes all waiters even for a release of 1; those that find the count back at zero sleep again.
  WakeWaiters(s);
  pthread_mutex_unlock(&g_kernelLock);
  return TRUE;
}

// ---- Waitable timers ----

HANDLE WINAPI CreateWaitableTimerW(LPSECURITY_ATTRIBUTES, BOOL manualReset, LPCWSTR name) {
  return CreateNamed(name, Kind::kTimer, [&]() -> Object* { return new (std::nothrow) Timer(manualReset != 0); });
}

HANDLE WINAPI CreateWaitableTimerExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD) {
  // Unknown flags are refused rather than ignored.
  if (flags & ~DWORD(CREATE_WAITABLE_TIMER_MANUAL_RESET | CREATE_WAITABLE_TIMER_HIGH_RESOLUTION)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Every native timer has the monotonic clock's resolution.
  return CreateWaitableTimerW(attributes, (flags & CREATE_WAITABLE_TIMER_MANUAL_RESET) != 0, name);
}

BOOL WINAPI SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period,
                             PTIMERAPCROUTINE completionRoutine, LPVOID, BOOL) {
  if (!dueTime || period < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (completionRoutine) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const unsigned long long now = MonotonicNs();
  // Stays at now for a due time of zero or a UTC time already past, so the timer is signalled at
  // once.
  unsigned long long due = now;
  LONGLONG value = dueTime->QuadPart;
  if (value < 0) {
    // Relative, saturating far in the future.
    unsigned long long ns = value == LLONG_MIN ? ULLONG_MAX / 2 : (unsigned long long)(-value) * 100ULL;
    due = ns > ULLONG_MAX / 2 ? ULLONG_MAX / 2 : now + ns;
  } else if (value > 0) {
    // UTC file time: 100 ns units since 1601.
    timespec real;
    clock_gettime(CLOCK_REALTIME, &real);
    // The Unix epoch in file time units: 134774 days from 1601 to 1970, times 86400 seconds, times
    // 10000000.
    const LONGLONG kEpochDiff = 116444736000000000LL;
    LONGLONG nowFile = LONGLONG(real.tv_sec) * 10000000LL + real.tv_nsec / 100 + kEpochDiff;
    if (value > nowFile) due = now + (unsigned long long)(value - nowFile) * 100ULL;
  }
  Timer* t = LockObject<Timer>(timer, Kind::kTimer);
  if (!t) return FALSE;
  // Setting a timer again discards a signal that no wait has consumed.
  t->signalled = false;
  t->armed = true;
  t->due = due;
  // Milliseconds to nanoseconds, the unit of due.
  t->period = (unsigned long long)period * 1000000ULL;
  // Waiters recompute their deadline.
  WakeWaiters(t);
  pthread_mutex_unlock(&g_kernelLock);
  return TRUE;
}

BOOL WINAPI CancelWaitableTimer(HANDLE timer) {
  Timer* t = LockObject<Timer>(timer, Kind::kTimer);
  if (!t) return FALSE;
  // A due time already passed stays signalled.
  t->Latch(MonotonicNs());
  // Must follow Latch, which does nothing on an unarmed timer and leaves a periodic one armed for
  // its next period.
  t->armed = false;
  pthread_mutex_unlock(&g_kernelLock);
  return TRUE;
}

// ---- Threads ----

static void* ThreadMain(void* arg) {
  // This thread owns one of the two references set up in CreateThread, so self stays valid even if
  // the creator closes the handle at once.
  Thread* self = static_cast<Thread*>(arg);
  t_threadId = self->id;
  t_self = self;
  pthread_mutex_lock(&g_kernelLock);
  if (self->suspendCount > 0) {
    // The list is shared with threads waiting for this one to end, so either side may be woken for
    // the other's sake. Both loop on their own condition.
    self->waiters.push_back(&ThreadWaiter());
    while (self->suspendCount > 0) ThreadWaiter().Block(&g_kernelLock, nullptr);
    RemoveWaiter(self, &ThreadWaiter());
  }
  pthread_mutex_unlock(&g_kernelLock);

  DWORD code = self->start(self->parameter);

  pthread_mutex_lock(&g_kernelLock);
  // The exit code is stored under the same lock hold as done, so a thread whose wait on this one
  // succeeds reads the final value.
  self->exitCode = code;
  self->done = true;
  WakeWaiters(self);
  // Cleared before the release, which may delete the object it points to.
  t_self = nullptr;
  ReleaseLocked(self);
  pthread_mutex_unlock(&g_kernelLock);
  return nullptr;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Thread* t = new (std::nothrow) Thread();
  if (!t) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  t->start = start;
  t->parameter = parameter;
  t->id = g_nextThreadId.fetch_add(1);
  t->suspendCount = (flags & CREATE_SUSPENDED) ? 1 : 0;
  t->refs = 2;              // the handle and the running thread
  HANDLE h = NewHandle(t);  // on failure this drops one reference
  if (!h) {
    // Only the running thread's reference is left, and no such thread exists. No handle was
    // published, so nobody else can know the object.
    delete t;
    return nullptr;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the native thread. Waiting for its end goes through done and the waiter list
  // instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A requested stack above the native default is honoured; smaller requests
  // keep the default.
  size_t defaultSize = 0;
  pthread_attr_getstacksize(&attr, &defaultSize);
  if (stackSize > defaultSize) pthread_attr_setstacksize(&attr, stackSize);
  pthread_t thread;
  if (pthread_create(&thread, &attr, ThreadMain, t) != 0) {
    pthread_attr_destroy(&attr);
    pthread_mutex_lock(&g_kernelLock);
    // ThreadMain will not run to drop this reference. The handle still holds the other one, and
    // CloseHandle below then deletes the object.
    ReleaseLocked(t);  // the thread's reference
    pthread_mutex_unlock(&g_kernelLock);
    CloseHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  pthread_attr_destroy(&attr);
  if (threadId) *threadId = t->id;
  return h;
}

// Returns the count before the call, so 1 means the thread was just released and 0 that it was not
// suspended. The wake comes only when the count reaches zero.
DWORD WINAPI ResumeThread(HANDLE thread) {
  Thread* t = LockObject<Thread>(thread, Kind::kThread);
  if (!t) return DWORD(-1);
  DWORD previous = t->suspendCount;
  if (previous > 0 && --t->suspendCount == 0) WakeWaiters(t);
  pthread_mutex_unlock(&g_kernelLock);
  return previous;
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A thread that asks about itself is still running by definition.
  if (thread == kCurrentThread) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  Thread* t = LockObject<Thread>(thread, Kind::kThread);
  if (!t) return FALSE;
  *exitCode = t->exitCode;
  pthread_mutex_unlock(&g_kernelLock);
  return TRUE;
}

DWORD WINAPI GetCurrentThreadId(void) {
  // Draws from the same counter as CreateThread, so the ids of both sorts of thread do not clash.
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
  return t_threadId;
}

DWORD WINAPI GetThreadId(HANDLE thread) {
  if (thread == kCurrentThread) return GetCurrentThreadId();
  Thread* t = LockObject<Thread>(thread, Kind::kThread);
  if (!t) return 0;
  DWORD id = t->id;
  pthread_mutex_unlock(&g_kernelLock);
  return id;
}

HANDLE WINAPI GetCurrentThread(void) { return kCurrentThread; }
DWORD WINAPI GetCurrentProcessId(void) { return DWORD(getpid()); }

// The thread behind a handle or the pseudo-handle, with the kernel lock held;
// null (unlocked) when it is not a CreateThread thread.
static Thread* LockThread(HANDLE thread) {
  if (thread != kCurrentThread) return LockObject<Thread>(thread, Kind::kThread);
  // Both callers deal with this case before they call, using t_priority instead.
  if (!t_self) return nullptr;
  pthread_mutex_lock(&g_kernelLock);
  return t_self;
}

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
  bool valid = (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
               priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A thread that CreateThread did not make has no Thread object, so its priority lives in a
  // thread-local and needs no lock.
  if (thread == kCurrentThread && !t_self) {
    t_priority = priority;
    return TRUE;
  }
  Thread* t = LockThread(thread);
  if (!t) return FALSE;
  // The priority is only recorded for GetThreadPriority to report; no scheduler call is made here.
  t->priority = priority;
  pthread_mutex_unlock(&g_kernelLock);
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread) {
  if (thread == kCurrentThread && !t_self) return t_priority;
  Thread* t = LockThread(thread);
  if (!t) return THREAD_PRIORITY_ERROR_RETURN;
  int priority = t->priority;
  pthread_mutex_unlock(&g_kernelLock);
  return priority;
}

// ---- Waits ----

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Object* objects[MAXIMUM_WAIT_OBJECTS];
  pthread_mutex_lock(&g_kernelLock);
  // Every handle is checked before any reference is taken, so the error returns have nothing to
  // undo.
  for (DWORD i = 0; i < count; ++i) {
    Object* object = LookupLocked(handles[i]);
    if (!object || !object->Waitable()) {
      pthread_mutex_unlock(&g_kernelLock);
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (waitAll) {
      // A wait for all needs distinct objects. One semaphore with count 1 listed twice would pass
      // the test on both entries and then be consumed down to -1.
      for (DWORD j = 0; j < i; ++j) {
        if (objects[j] == object) {
          pthread_mutex_unlock(&g_kernelLock);
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    objects[i] = object;
  }
  // The references keep the objects alive should their handles be closed
  // while this thread waits.
  for (DWORD i = 0; i < count; ++i) ++objects[i]->refs;

  // Kept apart because milliseconds is overwritten with 0 after a time-out.
  bool infinite = milliseconds == INFINITE;
  if (!infinite && milliseconds > 0) PreciseTimers();
  timespec deadline = Deadline(infinite ? 0 : milliseconds);
  Waiter* waiter = &ThreadWaiter();
  bool registered = false;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (waitAll) {
      bool all = true;
      // Only looks. Nothing is consumed until every object is ready in the same pass, so a wait
      // that cannot finish takes no signal away from other threads.
      for (DWORD i = 0; i < count && all; ++i) all = objects[i]->Signalled();
      if (all) {
        for (DWORD i = 0; i < count; ++i) objects[i]->Consume();
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      // The lowest signalled index wins, and only that object is consumed.
      DWORD i = 0;
      while (i < count && !objects[i]->Signalled()) ++i;
      if (i < count) {
        objects[i]->Consume();
        result = WAIT_OBJECT_0 + i;
        break;
      }
    }
    // A zero time-out polls: the objects are tested once and the thread never joins a waiter list.
    if (milliseconds == 0) break;
    // Joined once and kept across wake-ups. The lock has been held since the test above, so no
    // signal can fall between the test and the joining.
    if (!registered) {
      for (DWORD i = 0; i < count; ++i) objects[i]->waiters.push_back(waiter);
      registered = true;
    }
    // A timer among the objects wakes the wait at its due time.
    unsigned long long timerDue = 0;
    for (DWORD i = 0; i < count; ++i) {
      unsigned long long due = objects[i]->DueNanoseconds();
      if (due != 0 && (timerDue == 0 || due < timerDue)) timerDue = due;
    }
    bool timerFirst = timerDue != 0 && (infinite || timerDue < (unsigned long long)deadline.tv_sec * 1000000000ULL +
                                                                     (unsigned long long)deadline.tv_nsec);
    if (timerFirst) {
      PreciseTimers();
      timespec due = ToTimespec(timerDue);
      waiter->Block(&g_kernelLock, &due);
    } else if (!waiter->Block(&g_kernelLock, infinite ? nullptr : &deadline)) {
      // One last look: a signal may have come with the time-out.
      milliseconds = 0;
    }
  }
  for (DWORD i = 0; i < count; ++i) {
    // Has to come before the release, which may delete the object along with its waiter list.
    if (registered) RemoveWaiter(objects[i], waiter);
    ReleaseLocked(objects[i]);
  }
  pthread_mutex_unlock(&g_kernelLock);
  return result;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}
