/* A host written in C: the mixer's class object from the library, the filter
 * from it, and IBlendra through its table of methods. The library's path is
 * the first argument; the exit status is the number of failures. */
#define INITGUID
#include <stdio.h>
#include <string.h>

#include "orvane/blendrafilter.h"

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

int main(int argc, char** argv) {
  HMODULE module;
  GetClassObjectFn getClassObject;
  IClassFactory* factory = NULL;
  IUnknown* filter = NULL;
  IBlendra* mixer = NULL;
  BlendraSettings s;
  int w = -1, h = -1;
  BYTE* buffer = NULL;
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

  CHECK(getClassObject(&CLSID_BlendraFilter, &IID_IClassFactory, (void**)&factory) == S_OK);
  if (factory == NULL) return g_failures;
  CHECK(factory->lpVtbl->CreateInstance(factory, NULL, &IID_IUnknown, (void**)&filter) == S_OK);
  factory->lpVtbl->Release(factory);
  if (filter == NULL) return g_failures;
  CHECK(filter->lpVtbl->QueryInterface(filter, &IID_IBlendra, (void**)&mixer) == S_OK);
  if (mixer == NULL) return g_failures;

  /* Every slot, first to last. */
  CHECK(mixer->lpVtbl->GetSettings(mixer, &s) == S_OK);
  CHECK(s.x1 == 0 && s.width1 == 300 && s.height1 == 300 && s.width2 == 800 && s.height2 == 600 &&
        s.mainInput == 1);
  CHECK(mixer->lpVtbl->SetSettings(mixer, 1, 2, 321, 4, 5, 6, 640, 8, 2) == S_OK);
  CHECK(mixer->lpVtbl->GetSettings(mixer, &s) == S_OK);
  CHECK(s.x1 == 1 && s.y1 == 2 && s.width1 == 324 && s.height1 == 4 && s.x2 == 5 && s.y2 == 6 &&
        s.width2 == 640 && s.height2 == 8 && s.mainInput == 2);
  CHECK(mixer->lpVtbl->GetSettings(mixer, NULL) == E_POINTER);
  CHECK(mixer->lpVtbl->SetOutputSize(mixer, 641, 480) == S_OK);
  CHECK(mixer->lpVtbl->SetBackgroundImage(mixer, WSTR("no-such-picture.bmp")) == E_FAIL);
  CHECK(mixer->lpVtbl->SetBackgroundImage(mixer, NULL) == S_OK);
  CHECK(mixer->lpVtbl->Reserved1(mixer, NULL) == S_OK);
  CHECK(mixer->lpVtbl->CopyInputFrame(mixer, 1, &w, &h, &buffer) == S_OK);
  CHECK(w == 0 && h == 0);
  w = h = 7;
  CHECK(mixer->lpVtbl->CopyInputFrame(mixer, 3, &w, &h, NULL) == S_OK);
  CHECK(w == 7 && h == 7);
  CHECK(mixer->lpVtbl->CopyInputFrame(mixer, 2, NULL, &h, NULL) == E_POINTER);
  CHECK(mixer->lpVtbl->SetChromaKey(mixer, 2, TRUE, 0, 255, 0, 20, 1) == S_OK);
  CHECK(mixer->lpVtbl->Reserved2(mixer, 0) == S_OK);
  CHECK(mixer->lpVtbl->Reserved3(mixer) == S_OK);

  CHECK(mixer->lpVtbl->Release(mixer) > 0);
  CHECK(filter->lpVtbl->Release(filter) == 0);
  FreeLibrary(module);
  CoUninitialize();
  if (g_failures == 0) printf("C client: all checks passed\n");
  return g_failures;
}
