// Small helpers shared by the graph manager, the mapper and the clock.
#pragma once

#include <atomic>
#include <string>

#include "orvwin.h"

namespace orv::graph {

// Yields the braced text form of a GUID. That form is 38 characters plus the terminating zero, so
// 40 units hold it; a conversion that fails gives an empty string.
inline std::u16string GuidText(REFGUID g) {
  OLECHAR text[40];
  if (StringFromGUID2(g, text, 40) == 0) return std::u16string();
  return std::u16string(text);
}

// QueryInterface and reference counting for an object that offers one interface.
template <class Interface, const IID* kIid>
class CSingleInterface : public Interface {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == *kIid) {
      *ppv = static_cast<Interface*>(this);
      // The reference belongs to the caller, who must Release it.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG n = --m_cRef;
    if (n == 0) delete this;
    return n;
  }

 protected:
  virtual ~CSingleInterface() = default;

 private:
  // A new object starts at zero and belongs to nobody until the first AddRef or successful
  // QueryInterface makes it 1. The Release that brings it back to zero deletes it.
  std::atomic<ULONG> m_cRef{0};
};

// A class factory for one of the runtime's classes; static, never deleted.
class CRuntimeFactory : public IClassFactory {
 public:
  typedef HRESULT (*CreateFn)(REFIID riid, void** ppv);
  // Being constexpr, it lets the static factories in module.cpp be initialised before any code
  // runs, so they are ready when the library's load-time constructor registers them.
  constexpr explicit CRuntimeFactory(CreateFn create) : m_create(create) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed because the factory has static storage: Release must never delete it, and
  // QueryInterface above need not count.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Aggregation is refused after *ppv is cleared, so the caller is left with null.
    if (outer) return CLASS_E_NOAGGREGATION;
    return m_create(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }

 private:
  CreateFn m_create;
};

HRESULT CreateFilterGraph(REFIID riid, void** ppv);
HRESULT CreateFilterMapper(REFIID riid, void** ppv);
HRESULT CreateSystemClock(REFIID riid, void** ppv);

}  // namespace orv::graph
