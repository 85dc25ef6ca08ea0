/* What the tests that host a filter library from C share: counted checks,
 * the library's path as the program opens it, and the steps from the library
 * to an interface of a new filter and back. */
#pragma once

#include <stdio.h>
#include <string.h>

#include "orvwin.h"

static int g_failures = 0;

#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      g_failures++;                                                      \
    }                                                                    \
  } while (0)

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);

/* The library's path as this program opens it: under Wine a Unix path is
 * reached through the Z: drive. */
static const char* TargetPath(const char* path, char* buffer, size_t size) {
#ifdef _WIN32
  size_t i, n = strlen(path);
  if (path[0] != '/' || n + 3 > size) return path;
  buffer[0] = 'Z';
  buffer[1] = ':';
  for (i = 0; i <= n; i++) buffer[i + 2] = path[i] == '/' ? '\\' : path[i];
  return buffer;
#else
  (void)buffer;
  (void)size;
  return path;
#endif
}

/* COM, the library at the path, a filter of the class from the library's
 * class object and its interface iid. Nonzero when all of them are there;
 * else the failures are counted and the caller returns g_failures. */
static int OpenFilter(const char* library, REFCLSID clsid, REFIID iid, HMODULE* module, IUnknown** filter,
                      void** iface) {
  GetClassObjectFn getClassObject;
  IClassFactory* factory = NULL;
  char path[1024];
  HRESULT hr;

  *filter = NULL;
  *iface = NULL;
  hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
  CHECK(SUCCEEDED(hr));
  *module = LoadLibraryA(TargetPath(library, path, sizeof path));
  CHECK(*module != NULL);
  if (*module == NULL) return 0;
  getClassObject = (GetClassObjectFn)(void*)GetProcAddress(*module, "DllGetClassObject");
  CHECK(getClassObject != NULL);
  if (getClassObject == NULL) return 0;

  CHECK(getClassObject(clsid, &IID_IClassFactory, (void**)&factory) == S_OK);
  if (factory == NULL) return 0;
  CHECK(factory->lpVtbl->CreateInstance(factory, NULL, &IID_IUnknown, (void**)filter) == S_OK);
  factory->lpVtbl->Release(factory);
  if (*filter == NULL) return 0;
  CHECK((*filter)->lpVtbl->QueryInterface(*filter, iid, iface) == S_OK);
  return *iface != NULL;
}

/* Releases the interface and the filter, which goes with its last reference,
 * frees the library and leaves COM; the exit status, the number of failures. */
static int CloseFilter(HMODULE module, IUnknown* filter, void* iface) {
  IUnknown* unknown = (IUnknown*)iface;
  CHECK(unknown->lpVtbl->Release(unknown) > 0);
  CHECK(filter->lpVtbl->Release(filter) == 0);
  FreeLibrary(module);
  CoUninitialize();
  if (g_failures == 0) printf("C client: all checks passed\n");
  return g_failures;
}
