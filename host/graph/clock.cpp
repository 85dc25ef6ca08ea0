// The system reference clock: the performance counter in 100 ns units, with
// one-shot and periodic advises fired by a thread of the clock's own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "util.h"

namespace orvgraph {
namespace {

REFERENCE_TIME Now() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);  // 10 MHz: already 100 ns units
  return count.QuadPart;
}

class CSystemClock final : public CSingleInterface<IReferenceClock, &IID_IReferenceClock> {
 public:

  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    std::lock_guard<std::mutex> hold(m_lock);
    REFERENCE_TIME t = Now();
    if (t < m_last) t = m_last;
    HRESULT hr = t == m_last ? S_FALSE : S_OK;
    m_last = t;
    *pTime = t;
    return hr;
  }

  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* pCookie) override {
    if (!pCookie) return E_POINTER;
    *pCookie = 0;
    if (!hEvent) return E_INVALIDARG;
    if (baseTime + streamTime <= 0) return E_INVALIDARG;
    return Add(baseTime + streamTime, 0, reinterpret_cast<HANDLE>(hEvent), false, pCookie);
  }

  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* pCookie) override {
    if (!pCookie) return E_POINTER;
    *pCookie = 0;
    if (!hSemaphore || startTime <= 0 || periodTime <= 0) return E_INVALIDARG;
    return Add(startTime, periodTime, reinterpret_cast<HANDLE>(hSemaphore), true, pCookie);
  }

  STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
    std::lock_guard<std::mutex> hold(m_lock);
    for (size_t i = 0; i < m_advises.size(); i++) {
      if (m_advises[i].cookie == cookie) {
        m_advises.erase(m_advises.begin() + long(i));
        m_wake.notify_all();
        return S_OK;
      }
    }
    return S_FALSE;
  }

 private:
  struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME due;
    REFERENCE_TIME period;
    HANDLE handle;
    bool periodic;
  };

  ~CSystemClock() {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_quit = true;
      m_wake.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
  }

  HRESULT Add(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle, bool periodic, DWORD_PTR* pCookie) {
    try {
      std::lock_guard<std::mutex> hold(m_lock);
      if (!m_thread.joinable()) m_thread = std::thread([this] { Loop(); });
      Advise a = {m_nextCookie++, due, period, handle, periodic};
      m_advises.push_back(a);
      *pCookie = a.cookie;
      m_wake.notify_all();
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

  void Loop() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_quit) {
      REFERENCE_TIME now = Now();
      REFERENCE_TIME next = -1;
      for (size_t i = 0; i < m_advises.size();) {
        Advise& a = m_advises[i];
        if (a.due <= now) {
          if (a.periodic) {
            ReleaseSemaphore(a.handle, 1, nullptr);
            a.due += a.period;
          } else {
            SetEvent(a.handle);
            m_advises.erase(m_advises.begin() + long(i));
            continue;
          }
        }
        if (next < 0 || a.due < next) next = a.due;
        i++;
      }
      if (next < 0) {
        m_wake.wait(hold);
      } else if (next > now) {
        m_wake.wait_for(hold, std::chrono::microseconds((next - now + 9) / 10));
      }
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::thread m_thread;
  std::vector<Advise> m_advises;
  DWORD_PTR m_nextCookie = 1;
  REFERENCE_TIME m_last = 0;
  bool m_quit = false;
};

}  // namespace

HRESULT CreateSystemClock(REFIID riid, void** ppv) {
  CSystemClock* clock = new (std::nothrow) CSystemClock();
  if (!clock) return E_OUTOFMEMORY;
  clock->AddRef();
  HRESULT hr = clock->QueryInterface(riid, ppv);
  clock->Release();
  return hr;
}

}  // namespace orvgraph
