/* A host written in C: the filter's class object from the library, the
 * filter from it, and IWatermark through its table of methods. The library's
 * path is the first argument; the exit status is the number of failures. */
#define INITGUID
#include <stdio.h>
#include <string.h>

#include "orvane/stampfilter.h"

static int g_failures = 0;

#define CHECK(cond)                                                 \
  do {                                                              \
    if (!(cond)) {                                                  \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      g_failures++;                                                 \
    }                                                               \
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

int main(int argc, char** argv) {
  HMODULE module;
  GetClassObjectFn getClassObject;
  IClassFactory* factory = NULL;
  IUnknown* filter = NULL;
  IWatermark* wm = NULL;
  int x = -1, y = -1, w = -1, h = -1, transparency = -1, tolerance = -1;
  COLORREF key = 1;
  BSTR name = NULL;
  HRESULT hr;
  char path[1024];

  if (argc < 2) return 100;
  hr = CoInitializeEx(NULL, COINIT_MULTITHREADED);
  CHECK(SUCCEEDED(hr));
  module = LoadLibraryA(TargetPath(argv[1], path, sizeof path));
  CHECK(module != NULL);
  if (module == NULL) return g_failures;
  getClassObject = (GetClassObjectFn)(void*)GetProcAddress(module, "DllGetClassObject");
  CHECK(getClassObject != NULL);
  if (getClassObject == NULL) return g_failures;

  CHECK(getClassObject(&CLSID_StampFilter, &IID_IClassFactory, (void**)&factory) == S_OK);
  if (factory == NULL) return g_failures;
  CHECK(factory->lpVtbl->CreateInstance(factory, NULL, &IID_IUnknown, (void**)&filter) == S_OK);
  factory->lpVtbl->Release(factory);
  if (filter == NULL) return g_failures;
  CHECK(filter->lpVtbl->QueryInterface(filter, &IID_IWatermark, (void**)&wm) == S_OK);
  if (wm == NULL) return g_failures;

  /* Methods from the first, the middle and the last slots. */
  CHECK(wm->lpVtbl->SetImageRect(wm, 10, 20, 33, 40) == S_OK);
  CHECK(wm->lpVtbl->GetImageRect(wm, &x, &y, &w, &h) == S_OK);
  CHECK(x == 10 && y == 20 && w == 36 && h == 40);
  CHECK(wm->lpVtbl->SetImageBlend(wm, 25, 0x00FF00, 4) == S_OK);
  CHECK(wm->lpVtbl->GetImageBlend(wm, &transparency, &key, &tolerance) == S_OK);
  CHECK(transparency == 25 && key == 0x00FF00 && tolerance == 4);
  CHECK(wm->lpVtbl->SetImageFile(wm, WSTR("no-such-picture.bmp")) == S_OK);
  CHECK(wm->lpVtbl->GetImageFile(wm, &name) == S_OK);
  CHECK(name != NULL && SysStringLen(name) == 19 && name[0] == 'n');
  SysFreeString(name);
  CHECK(wm->lpVtbl->SetTextColor(wm, 0x0000FF) == S_OK);
  CHECK(wm->lpVtbl->ExportFrame(wm) == S_OK);
  CHECK(wm->lpVtbl->GetInputFrame(wm, NULL, &w, &h) == S_OK);
  CHECK(w == 0 && h == 0);
  CHECK(wm->lpVtbl->GetRecentFrame(wm, NULL, &w, NULL, NULL) == S_OK);
  CHECK(w == 0);
  CHECK(wm->lpVtbl->GetRecentFrame(wm, NULL, NULL, NULL, NULL) == E_POINTER);
  CHECK(wm->lpVtbl->UseBuiltInImage(wm, TRUE) == S_OK);
  CHECK(wm->lpVtbl->GetImageFile(wm, &name) == E_INVALIDARG);

  CHECK(wm->lpVtbl->Release(wm) > 0);
  CHECK(filter->lpVtbl->Release(filter) == 0);
  FreeLibrary(module);
  CoUninitialize();
  if (g_failures == 0) printf("C client: all checks passed\n");
  return g_failures;
}
