// The library's COM entry points, its class factory and registration.
// They come with AMovieDllRegisterServer2, which every library's
// DllRegisterServer calls.
#include "internal.h"
#include "streams.h"

namespace {

// The number of LockServer(TRUE) calls not yet balanced by LockServer(FALSE). While it is not
// zero, DllCanUnloadNow answers S_FALSE even if no object is left.
volatile LONG g_cServerLocks = 0;
// 1 once the init routines have been claimed, 0 before that and again after the exit routines.
// Both sides change it by compare-exchange, so DllMain and DllGetClassObject can both ask for the
// routines and only the first gets them run.
volatile LONG g_initDone = 0;

class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  // The count starts at 0, so the creator must take a reference before it calls anything that
  // could release one. The template is borrowed from g_Templates and is not freed here.
  explicit CClassFactory(const CFactoryTemplate* pTemplate)
      : CBaseObject(NAME("Class factory")), m_cRef(0), m_pTemplate(pTemplate) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return orv::kit::QueryOne<IClassFactory>(this, IID_IClassFactory, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return orv::kit::AddRefCount(&m_cRef); }
  STDMETHODIMP_(ULONG) Release() override { return orv::kit::ReleaseCount(&m_cRef, this); }

  STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
    CheckPointer(ppv, E_POINTER);
    *ppv = NULL;
    // An aggregated object hands its outer object only its own IUnknown.
    if (pUnkOuter != NULL && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    // Starts as success, so a constructor needs to write it only on failure. A NULL object with hr
    // still S_OK is then reported as E_OUTOFMEMORY.
    HRESULT hr = S_OK;
    CUnknown* pObj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    if (pObj == NULL) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      // Nobody holds a reference yet, so the half-built object is deleted directly instead of
      // released.
      delete pObj;
      return hr;
    }
    // This reference keeps the object alive during the query. After a successful query the release
    // leaves just the caller's reference; after a failed one it destroys the object. The
    // non-delegating calls are needed because the ordinary ones would go to the outer object when
    // there is one.
    pObj->NonDelegatingAddRef();
    hr = pObj->NonDelegatingQueryInterface(riid, ppv);
    pObj->NonDelegatingRelease();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL fLock) override {
    if (fLock)
      InterlockedIncrement(&g_cServerLocks);
    else
      InterlockedDecrement(&g_cServerLocks);
    return S_OK;
  }

 private:
  volatile LONG m_cRef;
  const CFactoryTemplate* m_pTemplate;
};

// Once per process, before the first class object: the templates' routines.
void RunInitRoutines() {
  // The flag is set before the loop, so a routine that leads back here does not start the loop
  // again.
  if (InterlockedCompareExchange(&g_initDone, 1, 0) != 0) return;
  for (int i = 0; i < g_cTemplates; i++) {
    if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
  }
}

#ifdef _WIN32
// The templates' routines again, as the library leaves the process.
void RunExitRoutines() {
  // Nothing runs unless the init routines did, and a second call finds 0 and returns.
  if (InterlockedCompareExchange(&g_initDone, 0, 1) != 1) return;
  for (int i = 0; i < g_cTemplates; i++) {
    if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(FALSE, g_Templates[i].m_ClsID);
  }
}
#endif

// The full path of the library that holds this code.
bool ModulePath(WCHAR* path, DWORD size) {
  HMODULE module = NULL;
  // An address inside this library identifies its module; a NULL module name would give the path
  // of the program instead. The reference count is left unchanged, so there is no handle to free.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&RunInitRoutines), &module))
    return false;
  DWORD n = GetModuleFileNameW(module, path, size);
  // 0 means failure, and a path that did not fit is reported as size. Both are refused, so a
  // truncated path never reaches the registry.
  return n > 0 && n < size;
}

// Registry strings are sized in bytes with their terminator: with two-byte characters, "Both"
// gives (4 + 1) * 2 = 10.
DWORD WideBytes(const WCHAR* s) { return DWORD((orv::kit::WideLength(s) + 1) * sizeof(WCHAR)); }

// The destination must already be terminated and have room for the source and its terminator,
// since nothing is checked here.
void Append(WCHAR* dst, const WCHAR* src) {
  while (*dst) dst++;
  while ((*dst++ = *src++) != 0) {
  }
}

// HKEY_CLASSES_ROOT\CLSID\{clsid}: the class name and its in-process server.
HRESULT RegisterServer(const CFactoryTemplate& t, const WCHAR* modulePath) {
  // The zero fill makes this an empty string, which the first Append needs. "CLSID\" (6) and a
  // braced GUID (38) plus the terminator take 45 of the 80 characters.
  WCHAR key[80] = {0};
  Append(key, WSTR("CLSID\\"));
  WCHAR guid[40];
  if (StringFromGUID2(*t.m_ClsID, guid, 40) == 0) return E_FAIL;
  Append(key, guid);
  HKEY hkClass = NULL;
  LSTATUS rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key, 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL,
                               &hkClass, NULL);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  if (t.m_Name) rc = RegSetValueExW(hkClass, NULL, 0, REG_SZ, (const BYTE*)t.m_Name, WideBytes(t.m_Name));
  HKEY hkServer = NULL;
  // Each step runs only if rc is still success, so rc keeps the first error and the keys opened so
  // far are closed on either path.
  if (rc == ERROR_SUCCESS)
    rc = RegCreateKeyExW(hkClass, WSTR("InprocServer32"), 0, NULL, REG_OPTION_NON_VOLATILE, KEY_WRITE, NULL,
                         &hkServer, NULL);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExW(hkServer, NULL, 0, REG_SZ, (const BYTE*)modulePath, WideBytes(modulePath));
    // "Both" lets COM create the object directly in a single-threaded or a multithreaded
    // apartment.
    const WCHAR* model = WSTR("Both");
    if (rc == ERROR_SUCCESS)
      rc = RegSetValueExW(hkServer, WSTR("ThreadingModel"), 0, REG_SZ, (const BYTE*)model, WideBytes(model));
    RegCloseKey(hkServer);
  }
  RegCloseKey(hkClass);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

HRESULT UnregisterServer(const CFactoryTemplate& t) {
  WCHAR key[80] = {0};
  Append(key, WSTR("CLSID\\"));
  WCHAR guid[40];
  if (StringFromGUID2(*t.m_ClsID, guid, 40) == 0) return E_FAIL;
  Append(key, guid);
  LSTATUS rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
  // If the key itself is already gone by now, this returns ERROR_FILE_NOT_FOUND, which is turned
  // into success below.
  if (rc == ERROR_SUCCESS) rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, key);
  // Removing what is not there is no failure.
  if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

}  // namespace

#ifdef _WIN32
// The loader's entry: the templates' routines run as the library is loaded
// and unloaded (natively they run at the first DllGetClassObject).
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*reserved*/) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(hInstance);
    RunInitRoutines();
  } else if (dwReason == DLL_PROCESS_DETACH) {
    RunExitRoutines();
  }
  return TRUE;
}
#endif

ORV_API HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
  CheckPointer(pv, E_POINTER);
  *pv = NULL;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  // Does nothing where DllMain has already run them.
  RunInitRoutines();
  for (int i = 0; i < g_cTemplates; i++) {
    const CFactoryTemplate* t = &g_Templates[i];
    // An entry without a creation function is passed over and the search goes on.
    if (!t->IsClassID(rClsID) || t->m_lpfnNew == NULL) continue;
    CClassFactory* pFactory = new (std::nothrow) CClassFactory(t);
    if (pFactory == NULL) return E_OUTOFMEMORY;
    // Held across the query, as in CreateInstance: the release below leaves the caller's
    // reference, or destroys the factory if the interface was refused.
    pFactory->AddRef();
    HRESULT hr = pFactory->QueryInterface(riid, pv);
    pFactory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

ORV_API HRESULT STDAPICALLTYPE DllCanUnloadNow(void) {
  // The compare-exchange of 0 with 0 changes nothing and serves as an atomic read.
  return (InterlockedCompareExchange(&g_cServerLocks, 0, 0) == 0 && CBaseObject::ObjectsActive() == 0)
             ? S_OK
             : S_FALSE;
}

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
  WCHAR modulePath[MAX_PATH * 4];
  if (bRegister && !ModulePath(modulePath, MAX_PATH * 4)) return E_FAIL;

  // Kept apart from hr because a failure here does not end the work: a thread already in another
  // kind of apartment gets an error but can still use COM. Only a successful call is balanced by
  // CoUninitialize.
  HRESULT hrInit = CoInitializeEx(NULL, COINIT_MULTITHREADED);
  HRESULT hr = S_OK;
  if (bRegister) {
    // The first failure ends the loop and also skips the filter mapper below.
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); i++) hr = RegisterServer(g_Templates[i], modulePath);
  }

  if (SUCCEEDED(hr)) {
    IFilterMapper2* pMapper = NULL;
    hr = CoCreateInstance(CLSID_FilterMapper2, NULL, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          (void**)&pMapper);
    if (SUCCEEDED(hr)) {
      for (int i = 0; i < g_cTemplates; i++) {
        const AMOVIESETUP_FILTER* f = g_Templates[i].m_pAMovieSetup_Filter;
        if (f == NULL) continue;
        if (bRegister) {
          REGFILTER2 rf2;
          // Version 1 says that the pins are described by the cPins and rgPins members set below.
          rf2.dwVersion = 1;
          rf2.dwMerit = f->dwMerit;
          rf2.cPins = f->nPins;
          rf2.rgPins = f->lpPin;
          hr =
              pMapper->RegisterFilter(*f->clsID, f->strName, NULL, &CLSID_LegacyAmFilterCategory, NULL, &rf2);
          // Leaves only the loop, so the mapper is still released.
          if (FAILED(hr)) break;
        } else {
          // A filter that was never registered is no reason to keep the rest.
          pMapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, NULL, *f->clsID);
        }
      }
      pMapper->Release();
    }
  }

  // The server entries go even when the filter entries could not be removed;
  // the mapper's failure is still reported.
  if (!bRegister) {
    for (int i = 0; i < g_cTemplates; i++) {
      HRESULT hrU = UnregisterServer(g_Templates[i]);
      // Keeps the first failure while the remaining classes are still unregistered.
      if (FAILED(hrU) && SUCCEEDED(hr)) hr = hrU;
    }
  }
  if (SUCCEEDED(hrInit)) CoUninitialize();
  return hr;
}
