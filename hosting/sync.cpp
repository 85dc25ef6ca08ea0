// Events and the request-driven worker thread.
#include "streams.h"

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT* phr) {
  m_hEvent = CreateEventW(NULL, fManualReset, FALSE, NULL);
  if (m_hEvent == NULL && phr != NULL && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
}

CAMEvent::~CAMEvent() {
  if (m_hEvent) CloseHandle(m_hEvent);
}

// m_EventSend is manual-reset, so CheckRequest can look at a request without taking it;
// m_EventComplete is auto-reset, so one reply releases one CallWorker.
CAMThread::CAMThread(HRESULT* phr)
    : m_hThread(NULL), m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr), m_dwParam(0), m_dwReturnVal(0) {}

CAMThread::~CAMThread() { Close(); }

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
  CAMThread* pThread = static_cast<CAMThread*>(pv);
  return pThread->ThreadProc();
}

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (ThreadExists()) return FALSE;
  DWORD threadId = 0;
  m_hThread = CreateThread(NULL, 0, CAMThread::InitialThreadProc, this, 0, &threadId);
  return m_hThread != NULL;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return (DWORD)E_FAIL;
  m_dwParam = dwParam;
  m_EventSend.Set();
  // The reply, or the thread's end if it quits without one.
  HANDLE handles[2] = {m_EventComplete, m_hThread};
  // If both handles are signalled the lower index wins, so a reply sent just before the thread
  // ended still counts.
  DWORD w = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (w != WAIT_OBJECT_0) {
    m_EventSend.Reset();
    return (DWORD)E_FAIL;
  }
  return m_dwReturnVal;
}

// Waits without asking the thread to end, so ThreadProc must already be on its way out.
void CAMThread::Close() {
  HANDLE hThread = m_hThread;
  if (hThread) {
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
    m_hThread = NULL;
  }
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  // Clearing the event takes the request. m_dwParam cannot change yet, as its sender waits in
  // CallWorker for Reply.
  m_EventSend.Reset();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  if (!m_EventSend.Check()) return FALSE;
  if (pParam) *pParam = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD dw) {
  // The value must be in place before the event wakes its reader.
  m_dwReturnVal = dw;
  m_EventComplete.Set();
}
