// Registration of the runtime's classes when the library is loaded.
#include <mutex>

#include "orvgraph.h"
#include "util.h"

namespace {

orv::graph::CRuntimeFactory g_graphFactory(orv::graph::CreateFilterGraph);
orv::graph::CRuntimeFactory g_mapperFactory(orv::graph::CreateFilterMapper);
orv::graph::CRuntimeFactory g_clockFactory(orv::graph::CreateSystemClock);

std::mutex g_registerLock;
bool g_registered = false;

bool Registered(REFCLSID clsid) {
  // A class object is there when CoGetClassObject finds one in the process
  // without the registry.
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_HANDLER, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr) && factory) factory->Release();
  return SUCCEEDED(hr);
}

__attribute__((constructor)) void RegisterOnLoad() { OrvGraphRegisterClasses(); }

}  // namespace

HRESULT OrvGraphRegisterClasses(void) {
  std::lock_guard<std::mutex> hold(g_registerLock);
  // Registration needs COM on this thread; what was there is left as it was.
  HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  bool uninit = SUCCEEDED(init);
  HRESULT hr = S_OK;
  if (!g_registered || !Registered(CLSID_FilterGraph)) {
    const struct {
      const CLSID* clsid;
      IUnknown* factory;
    } classes[] = {{&CLSID_FilterGraph, &g_graphFactory},
                   {&CLSID_FilterMapper2, &g_mapperFactory},
                   {&CLSID_SystemClock, &g_clockFactory}};
    for (const auto& c : classes) {
      DWORD cookie = 0;
      // Both contexts, so that Registered() above can find them.
      HRESULT r = CoRegisterClassObject(*c.clsid, c.factory, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                        REGCLS_MULTIPLEUSE, &cookie);
      if (FAILED(r) && SUCCEEDED(hr)) hr = r;
    }
    g_registered = SUCCEEDED(hr);
  }
  if (uninit) CoUninitialize();
  return hr;
}
