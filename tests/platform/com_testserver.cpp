// A minimal in-process COM server for the runtime tests: one class whose
// objects answer ITestValue, counted so that DllCanUnloadNow tells the truth.
#include "com_testserver.h"

#include <atomic>
#include <new>

// C linkage keeps the plain function name, and default visibility exports it even if the module is
// built with hidden symbols. The runtime finds the entry points by that name.
#define SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Together these two counters decide whether the library may be unloaded. They are atomic because
// objects are created and released from several threads.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

class TestValue : public ITestValue {
 public:
  TestValue() { ++g_objects; }
  virtual ~TestValue() { --g_objects; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITestValue) {
      *ppv = static_cast<ITestValue*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs_); }
  // The new count is kept in a local variable, since refs_ no longer exists once the object has
  // deleted itself.
  STDMETHODIMP_(ULONG) Release() override {
    long n = --refs_;
    if (n == 0) delete this;
    return ULONG(n);
  }
  STDMETHODIMP_(LONG) Value() override { return 42; }
  // The address of a variable in this library identifies the module. The unchanged-refcount flag
  // matters: an extra reference would keep the library loaded after its last object.
  STDMETHODIMP_(HMODULE) Module() override {
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&g_objects), &self);
    return self;
  }

 private:
  // The first reference belongs to the creator, here CreateInstance, which gives it up again.
  std::atomic<long> refs_{1};
};

class Factory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static; a reference to it locks the server.
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++g_locks); }
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--g_locks); }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    TestValue* object = new (std::nothrow) TestValue();
    if (!object) return E_OUTOFMEMORY;
    // Success takes the count to 2 and the release back to 1, the caller's. For an unknown
    // interface it goes from 1 to 0, which deletes the object.
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      ++g_locks;
    } else {
      --g_locks;
    }
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

SERVER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_TestValue) return CLASS_E_CLASSNOTAVAILABLE;
  // The reference returned here counts in g_locks, so the library stays loaded until the caller
  // releases the factory.
  return g_factory.QueryInterface(riid, ppv);
}

SERVER_EXPORT HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }
