// Helpers of the script stream source tests: a sink that records every
// sample it receives, a scripted allocator, and text helpers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "../common/filter_ref.h"
#include "pushsource.h"

DEFINE_GUID(CLSID_CueTestSink, 0x0C1D00C1, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0xC1);

// Text in the platform's wide characters.
typedef std::basic_string<WCHAR> WString;

// What the sink saw of one sample.
struct Received {
  HRESULT timeResult = E_FAIL;
  REFERENCE_TIME start = -1, stop = -1;
  HRESULT mediaTimeResult = S_OK;
  bool sync = false, discontinuity = false;
  LONG actual = -1, size = -1;
  std::vector<BYTE> bytes;  // the whole buffer
  std::chrono::steady_clock::time_point arrival;

  // The two strings of a command sample; empty strings for an empty sample.
  WString Type() const { return String(0); }
  WString Param() const { return String(Type().size() + 1); }

 private:
  WString String(size_t from) const {
    WString s;
    for (size_t i = from; 2 * i + 1 < (size_t)(actual > 0 ? actual : 0); i++) {
      WCHAR c = (WCHAR)(bytes[2 * i] | bytes[2 * i + 1] << 8);
      if (c == 0) break;
      s += c;
    }
    return s;
  }
};

class CCueSink;

class CCueSinkPin : public CBaseInputPin {
 public:
  CCueSinkPin(CCueSink* pFilter, CCritSec* pLock, HRESULT* phr);

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == WMMEDIATYPE_Script ? S_OK : S_FALSE;
  }

  STDMETHODIMP Receive(IMediaSample* pSample) override {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    Received r;
    r.arrival = std::chrono::steady_clock::now();
    r.timeResult = pSample->GetTime(&r.start, &r.stop);
    LONGLONG m0 = 0, m1 = 0;
    r.mediaTimeResult = pSample->GetMediaTime(&m0, &m1);
    r.sync = pSample->IsSyncPoint() == S_OK;
    r.discontinuity = pSample->IsDiscontinuity() == S_OK;
    r.actual = pSample->GetActualDataLength();
    r.size = pSample->GetSize();
    BYTE* p = NULL;
    if (SUCCEEDED(pSample->GetPointer(&p)) && p && r.size > 0) r.bytes.assign(p, p + r.size);
    std::unique_lock<std::mutex> hold(m_lock);
    m_samples.push_back(std::move(r));
    m_changed.notify_all();
    // A closed gate holds delivery, as a busy downstream filter would.
    m_changed.wait(hold, [this] { return m_open; });
    return S_OK;
  }

  // Waits until at least n samples have come; false on time-out.
  bool WaitFor(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_samples.size() >= n; });
  }
  std::vector<Received> Samples() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_samples;
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_samples.size();
  }
  void SetGate(bool open) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_open = open;
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Received> m_samples;
  bool m_open = true;
};

class CCueSink : public CBaseFilter {
 public:
  CCueSink(HRESULT* phr) : CBaseFilter(NAME("Cue sink"), NULL, &m_csFilter, CLSID_CueTestSink) {
    m_pin = new (std::nothrow) CCueSinkPin(this, &m_csFilter, phr);
  }
  ~CCueSink() override { delete m_pin; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : NULL; }
  // A stop must not leave the streaming thread stuck in the gate.
  STDMETHODIMP Stop() override {
    m_pin->SetGate(true);
    return CBaseFilter::Stop();
  }

  CCritSec m_csFilter;
  CCueSinkPin* m_pin;
};

inline CCueSinkPin::CCueSinkPin(CCueSink* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(NAME("Cue sink pin"), pFilter, pLock, phr, WSTR("In")) {}

// An allocator that grants what it is told to and records the request.
class CScriptedAllocator : public IMemAllocator {
 public:
  LONG grantBytes = kScriptSampleBytes;
  HRESULT result = S_OK;
  ALLOCATOR_PROPERTIES request = {};
  int calls = 0;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
      *ppv = static_cast<IMemAllocator*>(this);
      return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    calls++;
    request = *pRequest;
    if (FAILED(result)) return result;
    *pActual = *pRequest;
    pActual->cbBuffer = grantBytes;
    return S_OK;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit() override { return E_NOTIMPL; }
  STDMETHODIMP Decommit() override { return E_NOTIMPL; }
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
};

// A filter made through its creation function, with one reference held.
struct SourceRef : orv::test::FilterRef<CPushSourceDesktop, IScriptStreamSettings> {
  IScriptStreamSettings*& settings = control;

  SourceRef() : FilterRef(IID_IScriptStreamSettings) {}
  CPushPinDesktop* Pin() const { return filter->OutputPin(); }
  HRESULT Set(const WString& type, const WString& param) {
    return settings->SetScriptCommand(type.c_str(), param.c_str());
  }
};
