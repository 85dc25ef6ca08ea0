// Locks, events and the request-reply worker thread.
#pragma once

#include "basics.h"

class CCritSec {
 public:
  CCritSec() { InitializeCriticalSection(&m_CritSec); }
  ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() { EnterCriticalSection(&m_CritSec); }
  void Unlock() { LeaveCriticalSection(&m_CritSec); }

 private:
  CRITICAL_SECTION m_CritSec;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 protected:
  CCritSec* m_pLock;
};

class CAMEvent {
 public:
  CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = NULL);
  ~CAMEvent();
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  operator HANDLE() const { return m_hEvent; }
  void Set() { SetEvent(m_hEvent); }
  BOOL Wait(DWORD dwTimeout = INFINITE) { return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0; }
  void Reset() { ResetEvent(m_hEvent); }
  BOOL Check() { return Wait(0); }

 protected:
  HANDLE m_hEvent;
};

// A worker thread that takes one request at a time from its creator and
// replies to it.
class CAMThread {
 public:
  CAMThread(HRESULT* phr = NULL);
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  CCritSec m_AccessLock;  // serialises the requests of several client threads
  CCritSec m_WorkerLock;  // for the worker's own use

  static DWORD WINAPI InitialThreadProc(LPVOID pv);
  BOOL Create();
  // Sends a request and waits for the worker's reply; E_FAIL without a worker.
  DWORD CallWorker(DWORD dwParam);
  // Waits for the thread to end and closes its handle.
  void Close();
  BOOL ThreadExists() const { return m_hThread != NULL; }
  // The worker's body, on the new thread, no lock; its result ends the thread. Required.
  virtual DWORD ThreadProc() = 0;

  // Worker side: GetRequest waits for and takes the next request, CheckRequest
  // tells whether one is waiting (and which) without taking it.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* pParam);
  void Reply(DWORD dw);
  HANDLE GetRequestHandle() const { return m_EventSend; }
  DWORD GetRequestParam() const { return m_dwParam; }

 protected:
  HANDLE m_hThread;

 private:
  CAMEvent m_EventSend;  // manual reset: set while a request waits
  CAMEvent m_EventComplete;
  DWORD m_dwParam;
  DWORD m_dwReturnVal;
};
