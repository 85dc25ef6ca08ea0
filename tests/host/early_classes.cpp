// A library that registers a class object from its load-time constructor, as
// the graph library does. It calls into the platform library without linking
// it, and the test program names it after that library, so the loader runs
// this constructor before the platform's own initialisers.
#include "orvwin.h"

// {5E0A61C3-9B27-4D1F-A3C4-2B7E90D1F6A5}
DEFINE_GUID(CLSID_OrvEarlyClass, 0x5E0A61C3, 0x9B27, 0x4D1F, 0xA3, 0xC4, 0x2B, 0x7E, 0x90, 0xD1, 0xF6, 0xA5);

namespace {

// Lives as long as the process; its count is not tracked.
class CEarlyFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};

HRESULT g_registration = E_UNEXPECTED;

__attribute__((constructor)) void RegisterOnLoad() {
  static CEarlyFactory* factory = new CEarlyFactory();
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  DWORD cookie = 0;
  g_registration =
      CoRegisterClassObject(CLSID_OrvEarlyClass, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  if (SUCCEEDED(init)) CoUninitialize();
}

}  // namespace

// What the registration at load time returned.
extern "C" __attribute__((visibility("default"))) HRESULT OrvEarlyRegistration(void) { return g_registration; }
