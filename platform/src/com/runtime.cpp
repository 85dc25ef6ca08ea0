// COM initialisation, class objects and in-process server libraries.
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "native/wincom.h"
#include "native/winreg.h"
#include "native/winsync.h"

namespace {

// ---- Apartments ----

std::atomic<int> g_mtaThreads{0};

// Per-thread state: count is the number of CoInitializeEx calls not yet balanced by
// CoUninitialize, and mta has meaning only while count is above 0.
struct Apartment {
  int count = 0;
  bool mta = false;
  ~Apartment() {
    // A thread that ends without CoUninitialize leaves the apartment.
    if (count > 0 && mta) g_mtaThreads.fetch_sub(1);
  }
};
thread_local Apartment t_apartment;

// A thread that never initialised COM itself still passes while another thread is in the
// multithreaded apartment.
bool Initialised() { return t_apartment.count > 0 || g_mtaThreads.load() > 0; }

// ---- Registered class objects ----

struct Registration {
  DWORD cookie;
  CLSID clsid;
  // Holds one reference, taken by CoRegisterClassObject and given up by CoRevokeClassObject.
  IUnknown* object;
  DWORD context;
};

// Built on first use and never destroyed: libraries register class objects
// from their load-time constructors, which may run before this file's own
// initialisers, and revoke them at exit after its destructors.
struct ClassTable {
  std::mutex lock;
  std::vector<Registration> classes;
  DWORD nextCookie = 1;
};

ClassTable& Classes() {
  static ClassTable* table = new ClassTable();
  return *table;
}

// ---- Server libraries ----

struct Library {
  HMODULE module = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  int busy = 0;  // calls into DllGetClassObject in progress
  // CoFreeUnusedLibrariesEx: when DllCanUnloadNow first said S_OK (0: not yet).
  ULONGLONG idleSince = 0;
};

// Loaded libraries by path; built on first use like the class table.
// Recursive lock: a library's constructors or DllCanUnloadNow may call back into COM.
struct LibraryTable {
  std::recursive_mutex lock;
  std::map<std::u16string, Library> libraries;
};

LibraryTable& Libraries() {
  static LibraryTable* table = new LibraryTable();
  return *table;
}

// Reads the default value of the class's InprocServer32 key; *path is set only on success.
HRESULT ServerPath(REFCLSID clsid, std::u16string* path) {
  OLECHAR text[39];
  StringFromGUID2(clsid, text, 39);
  std::u16string keyName = u"CLSID\\";
  keyName += text;
  keyName += u"\\InprocServer32";
  HKEY key;
  LONG r = RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (r == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  DWORD type = 0;
  DWORD size = 0;
  // The first query only measures the data, in bytes; the second fills a string of that size.
  r = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
  std::u16string value;
  if (r == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && size >= 2) {
    value.resize(size / 2);
    r = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&value[0]), &size);
    // Cuts the string to the size the second query reported, before the stored terminators are
    // stripped.
    value.resize(size / 2);
    while (!value.empty() && value.back() == 0) value.pop_back();
  }
  RegCloseKey(key);
  if (r == ERROR_FILE_NOT_FOUND || value.empty()) return REGDB_E_CLASSNOTREG;
  if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
  *path = value;
  return S_OK;
}

// The library loaded for path (loading it on first use), marked busy.
HRESULT AcquireLibrary(const std::u16string& path, Library** out) {
  LibraryTable& table = Libraries();
  // Held across the load, so two threads asking for the same path cannot both load it and add an
  // entry.
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  auto it = table.libraries.find(path);
  if (it == table.libraries.end()) {
    Library lib;
    lib.module = LoadLibraryW(path.c_str());
    if (!lib.module) {
      DWORD error = GetLastError();
      // An error code of 0 would convert to S_OK and pass for success with *out unset, hence the
      // substitute.
      return HRESULT_FROM_WIN32(error ? error : ERROR_MOD_NOT_FOUND);
    }
    lib.getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(
        reinterpret_cast<void*>(GetProcAddress(lib.module, "DllGetClassObject")));
    lib.canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(
        reinterpret_cast<void*>(GetProcAddress(lib.module, "DllCanUnloadNow")));
    // DllGetClassObject is required, while DllCanUnloadNow may be missing; FreeUnused then keeps
    // the library loaded.
    if (!lib.getClassObject) {
      FreeLibrary(lib.module);
      return CO_E_ERRORINDLL;
    }
    it = table.libraries.emplace(path, lib).first;
  }
  // The pointer handed out stays valid after the lock is dropped: map entries do not move when
  // others come or go, and FreeUnused skips an entry whose busy count is not 0. Each success needs
  // one ReleaseLibrary.
  ++it->second.busy;
  it->second.idleSince = 0;
  *out = &it->second;
  return S_OK;
}

void ReleaseLibrary(Library* lib) {
  std::lock_guard<std::recursive_mutex> hold(Libraries().lock);
  --lib->busy;
}

// Sets *found apart from the result, so the caller can tell an unregistered class from an object
// that refused the interface.
HRESULT RegisteredClassObject(REFCLSID clsid, DWORD context, REFIID riid, LPVOID* ppv, bool* found) {
  IUnknown* object = nullptr;
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> hold(table.lock);
    // Searches from the back, so the latest of several matching registrations wins.
    for (auto it = table.classes.rbegin(); it != table.classes.rend(); ++it) {
      if (it->clsid == clsid && (it->context & context)) {
        object = it->object;
        // The reference is taken under the lock; otherwise a concurrent CoRevokeClassObject could
        // release the object before it is used.
        object->AddRef();
        break;
      }
    }
  }
  *found = object != nullptr;
  if (!object) return REGDB_E_CLASSNOTREG;
  // Runs after the lock is dropped, because the object's code may call back into the class table
  // and this mutex is not recursive.
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

}  // namespace

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD coInit) {
  bool mta = (coInit & COINIT_APARTMENTTHREADED) == 0;
  Apartment& a = t_apartment;
  if (a.count > 0) {
    // The count is left alone, so this failed call must not be matched by a CoUninitialize.
    if (a.mta != mta) return RPC_E_CHANGED_MODE;
    ++a.count;
    // S_FALSE is still a success that needs its own CoUninitialize.
    return S_FALSE;
  }
  a.count = 1;
  a.mta = mta;
  if (mta) g_mtaThreads.fetch_add(1);
  return S_OK;
}

HRESULT WINAPI CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void WINAPI CoUninitialize(void) {
  Apartment& a = t_apartment;
  if (a.count == 0) return;
  if (--a.count == 0 && a.mta) g_mtaThreads.fetch_sub(1);
}

HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO*, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!Initialised()) return CO_E_NOTINITIALIZED;
  DWORD inproc = clsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER);
  if (!inproc) return REGDB_E_CLASSNOTREG;
  try {
    bool found = false;
    HRESULT hr = RegisteredClassObject(clsid, inproc, riid, ppv, &found);
    // A registered object settles the request even if its QueryInterface failed; the registry is
    // tried only when none matched.
    if (found) return hr;
    if (!(clsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    std::u16string path;
    hr = ServerPath(clsid, &path);
    if (FAILED(hr)) return hr;
    Library* lib = nullptr;
    hr = AcquireLibrary(path, &lib);
    if (FAILED(hr)) return hr;
    // Called without the library lock, so other threads can use COM meanwhile; the busy count
    // keeps the library loaded until ReleaseLibrary.
    hr = lib->getClassObject(clsid, riid, ppv);
    ReleaseLibrary(lib);
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr =
      CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT WINAPI CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN object, DWORD clsContext, DWORD,
                                     LPDWORD cookie) {
  if (!object || !cookie) return E_INVALIDARG;
  *cookie = 0;
  if (!Initialised()) return CO_E_NOTINITIALIZED;
  try {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> hold(table.lock);
    Registration r = {table.nextCookie, clsid, object, clsContext ? clsContext : DWORD(CLSCTX_INPROC_SERVER)};
    // The entry goes in before AddRef and before the cookie advances, so a failed allocation
    // leaves neither a stray reference nor a used cookie.
    table.classes.push_back(r);
    object->AddRef();
    *cookie = table.nextCookie++;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT WINAPI CoRevokeClassObject(DWORD cookie) {
  IUnknown* object = nullptr;
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> hold(table.lock);
    for (auto it = table.classes.begin(); it != table.classes.end(); ++it) {
      if (it->cookie == cookie) {
        object = it->object;
        table.classes.erase(it);
        break;
      }
    }
  }
  if (!object) return E_INVALIDARG;
  // Released outside the lock, since this may destroy the object and run code that registers or
  // revokes other classes.
  object->Release();
  return S_OK;
}

// Unloads the libraries whose DllCanUnloadNow has said S_OK for at least delay
// milliseconds (0: unload at once).
static void FreeUnused(DWORD delay) {
  LibraryTable& table = Libraries();
  std::lock_guard<std::recursive_mutex> hold(table.lock);
  ULONGLONG now = GetTickCount64() + 1;  // never 0
  for (auto it = table.libraries.begin(); it != table.libraries.end();) {
    Library& lib = it->second;
    // The busy test comes first, so a library is not asked while a call to its DllGetClassObject
    // is in progress.
    bool idle = lib.busy == 0 && lib.canUnloadNow && lib.canUnloadNow() == S_OK;
    if (!idle) {
      // Any answer but S_OK restarts the wait from the beginning.
      lib.idleSince = 0;
    } else if (lib.idleSince == 0 && delay > 0) {
      lib.idleSince = now;
    }
    // With a delay of 600000, an idle library first seen at tick 1000 gets idleSince 1001 and
    // stays; at tick 601000 the difference reaches 600000 and it is unloaded. A delay of 0 needs
    // no earlier visit.
    if (idle && (delay == 0 || now - lib.idleSince >= delay)) {
      HMODULE module = lib.module;
      // The module handle was copied out because erasing destroys lib. The entry goes before
      // FreeLibrary, so code run during the unload no longer finds it in the table.
      it = table.libraries.erase(it);
      FreeLibrary(module);
    } else {
      ++it;
    }
  }
}

static const DWORD kDefaultUnloadDelay = 10 * 60 * 1000;

// Without a delay in single-threaded apartments; elsewhere a library's code may
// still run on another thread right after its last object went away.
void WINAPI CoFreeUnusedLibraries(void) {
  // A thread that has not initialised COM counts as not single-threaded and gets the delay.
  bool sta = t_apartment.count > 0 && !t_apartment.mta;
  FreeUnused(sta ? 0 : kDefaultUnloadDelay);
}

void WINAPI CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD) {
  FreeUnused(unloadDelay == INFINITE ? kDefaultUnloadDelay : unloadDelay);
}
