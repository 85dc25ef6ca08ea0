// Kernel objects behind HANDLEs: a per-process handle table, one kernel lock
// for every waitable object's state, and waits on per-thread condition
// variables against the monotonic clock.
#pragma once

#include <pthread.h>

#include <string>
#include <vector>

#include "native/winsync.h"

namespace orv::kernel {

struct Waiter;

enum class Kind { kEvent, kSemaphore, kThread, kMapping, kTimer };

// All fields are guarded by the kernel lock (LockKernel).
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  int refs = 1;
  std::u16string name;           // named events and semaphores
  std::vector<Waiter*> waiters;  // threads waiting on the object
  virtual bool Waitable() const { return true; }
  virtual bool Signalled() const = 0;
  virtual void Consume() {}
  // Nanoseconds of the monotonic clock at which the object becomes
  // signalled by itself (timers), or 0.
  virtual unsigned long long DueNanoseconds() const { return 0; }
};

pthread_mutex_t* KernelLock();

// Handle table: new handles hold one reference each.
HANDLE NewHandle(Object* object);
// The object behind a handle with one more reference, or null (last error set).
Object* Reference(HANDLE handle);
// Drops a reference; call with the kernel lock held.
void ReleaseLocked(Object* object);
// Wakes every thread waiting on the object; call with the kernel lock held.
void WakeWaiters(Object* object);
// Lowers the calling thread's timer slack (once) before a timed wait.
void PreciseTimers();

}  // namespace orv::kernel
