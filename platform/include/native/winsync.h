// Native kernel objects: critical sections, events, semaphores, threads,
// waits, interlocked counters, timers and named file mappings.
#pragma once

#include "winkernel.h"
#include "wintypes.h"

// ---- Critical sections ----
// Recursive locks. The record only holds storage for the native mutex; it
// must not be copied or moved while initialised.
typedef struct _RTL_CRITICAL_SECTION {
  union {
    void* Align;
    LONGLONG Align64;
    BYTE Storage[64];
  } Opaque;
} RTL_CRITICAL_SECTION, CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

ORV_API void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION cs);
ORV_API BOOL WINAPI InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
ORV_API void WINAPI EnterCriticalSection(LPCRITICAL_SECTION cs);
ORV_API BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION cs);
ORV_API void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION cs);
ORV_API void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION cs);

// ---- Events and semaphores ----
// Named objects share one namespace per process (natively a name is not seen
// by other processes); opening an existing name sets ERROR_ALREADY_EXISTS.
ORV_API HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                                   LPCSTR name);
ORV_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                                   LPCWSTR name);
ORV_API BOOL WINAPI SetEvent(HANDLE event);
ORV_API BOOL WINAPI ResetEvent(HANDLE event);

ORV_API HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                                       LPCSTR name);
ORV_API HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                                       LPCWSTR name);
// Fails with ERROR_TOO_MANY_POSTS, leaving the count alone, past the maximum.
ORV_API BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

// ---- Threads ----
// A thread's handle is signalled when its start routine returns; there is no
// forced termination. Priorities are accepted and remembered, not applied.
typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID parameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;
#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000
#define STILL_ACTIVE 259
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

ORV_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                                   LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                   LPDWORD threadId);
ORV_API DWORD WINAPI ResumeThread(HANDLE thread);
ORV_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
ORV_API DWORD WINAPI GetCurrentThreadId(void);
ORV_API DWORD WINAPI GetThreadId(HANDLE thread);
// A pseudo-handle for the calling thread: usable with the priority functions,
// not waitable, and CloseHandle on it does nothing.
ORV_API HANDLE WINAPI GetCurrentThread(void);
ORV_API DWORD WINAPI GetCurrentProcessId(void);
ORV_API BOOL WINAPI SetThreadPriority(HANDLE thread, int priority);
ORV_API int WINAPI GetThreadPriority(HANDLE thread);

// ---- Waits ----
// Time-outs in milliseconds against the monotonic clock. Waiting on an
// auto-reset event or a semaphore consumes it; a wait for all consumes only
// once every object is signalled at the same time.
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_ABANDONED_0 0x00000080L
#define WAIT_TIMEOUT 258L
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
#define MAXIMUM_WAIT_OBJECTS 64

ORV_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
ORV_API DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                            DWORD milliseconds);
ORV_API void WINAPI Sleep(DWORD milliseconds);

// ---- Waitable timers ----
// Due times in 100 ns units: negative is relative to now (against the
// monotonic clock), positive an absolute UTC file time. The period is in
// milliseconds, 0 for a one-shot timer. A manual-reset timer stays signalled
// once due until it is set again; a synchronization timer is consumed by the
// wait it satisfies. No completion routines.
#define CREATE_WAITABLE_TIMER_MANUAL_RESET 0x00000001
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#define TIMER_ALL_ACCESS 0x001F0003
typedef void(WINAPI* PTIMERAPCROUTINE)(LPVOID argument, DWORD timerLowValue, DWORD timerHighValue);

ORV_API HANDLE WINAPI CreateWaitableTimerW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, LPCWSTR name);
ORV_API HANDLE WINAPI CreateWaitableTimerExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags,
                                             DWORD desiredAccess);
ORV_API BOOL WINAPI SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* dueTime, LONG period,
                                     PTIMERAPCROUTINE completionRoutine, LPVOID argument, BOOL resume);
ORV_API BOOL WINAPI CancelWaitableTimer(HANDLE timer);

// ---- Clocks ----
// Milliseconds of the monotonic clock (wrapping at 2^32); the performance
// counter counts at 10 MHz.
ORV_API DWORD WINAPI GetTickCount(void);
ORV_API ULONGLONG WINAPI GetTickCount64(void);
ORV_API BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count);
ORV_API BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency);

typedef UINT MMRESULT;
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97
ORV_API DWORD WINAPI timeGetTime(void);
// Accepted for compatibility; the native clocks already have 1 ms resolution.
ORV_API MMRESULT WINAPI timeBeginPeriod(UINT period);
ORV_API MMRESULT WINAPI timeEndPeriod(UINT period);

// ---- Interlocked counters ----
inline LONG InterlockedIncrement(LONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) {
  return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchange64(LONGLONG volatile* target, LONGLONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedCompareExchange64(LONGLONG volatile* destination, LONGLONG exchange,
                                             LONGLONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* destination, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, 0, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// ---- Named file mappings ----
// POSIX shared memory. A name "Global\N" or "Local\N" (or plain "N") is the
// shared-memory object "/orvane.<uid>.N", <uid> the effective user id in
// decimal (characters of N outside [A-Za-z0-9._-] become '_'), so every
// process of the same user reaches the same section by name. Objects are
// created with mode 0600; an existing object that another user owns, that
// group or others may access, or (for CreateFileMapping) that is smaller than
// the size asked for is refused with ERROR_ACCESS_DENIED. A new section's
// pages are reserved when it is made: one larger than the room left in the
// shared-memory folder (/dev/shm) fails with ERROR_COMMITMENT_LIMIT.
// Only sections backed by the paging file (INVALID_HANDLE_VALUE) are supported.
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define FILE_MAP_COPY 0x0001
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004
#define FILE_MAP_ALL_ACCESS 0x000F001F
ORV_API HANDLE WINAPI CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                         DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
ORV_API HANDLE WINAPI CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                                         DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
ORV_API HANDLE WINAPI OpenFileMappingA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
ORV_API HANDLE WINAPI OpenFileMappingW(DWORD desiredAccess, BOOL inheritHandle, LPCWSTR name);
// Length 0 maps the whole section; a view outlives the handle it came from.
ORV_API LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow,
                                    SIZE_T bytes);
ORV_API BOOL WINAPI UnmapViewOfFile(LPCVOID base);
// Natively only: the file of the shared-memory object behind a section name
// ("/dev/shm/orvane.<uid>.N"), for messages about it. Copies as much of it
// as fits into buffer, null-terminated when size is above 0, and returns the
// length of the whole name (0 for an empty one).
ORV_API DWORD WINAPI OrvSectionFileName(LPCSTR name, LPSTR buffer, DWORD size);

// The region of a mapped view that holds an address (RegionSize = bytes from
// the address's page to the view's end); 0 for any other address.
typedef struct _MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;
#define MEM_COMMIT 0x00001000
#define MEM_MAPPED 0x00040000
ORV_API SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length);
