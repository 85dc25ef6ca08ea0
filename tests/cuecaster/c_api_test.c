/* A host written in C: the script stream source's class object from the
 * library, the filter from it, and IScriptStreamSettings through its table
 * of methods, with the command limits of the header. The library's path is
 * the first argument; the exit status is the number of failures. */
#define INITGUID
#include "../common/c_client.h"
#include "orvane/scriptstream.h"

/* A string of n copies of c in buffer, which holds kMaxScriptString + 1 code units. */
static const WCHAR* Repeat(WCHAR* buffer, int n, WCHAR c) {
  int i;
  for (i = 0; i < n; i++) buffer[i] = c;
  buffer[n] = 0;
  return buffer;
}

int main(int argc, char** argv) {
  /* A null length stands for a null pointer. */
  enum { kNull = -1 };
  static const struct {
    int typeLength, paramLength;
    HRESULT expected;
  } cases[] = {
      {4, 5, S_OK},
      {kMaxScriptCommand - 1, 1, S_OK},
      {kMaxScriptCommand, 0, S_OK},
      {kMaxScriptCommand, 1, E_INVALIDARG},
      {0, kMaxScriptCommand + 1, E_INVALIDARG},
      {kMaxScriptString, 0, E_INVALIDARG},
      {kNull, 5, E_POINTER},
      {4, kNull, E_POINTER},
  };
  static WCHAR type[kMaxScriptString + 1], param[kMaxScriptString + 1];
  HMODULE module;
  IUnknown* filter;
  IScriptStreamSettings* settings;
  IScriptStreamSettings* again = NULL;
  size_t i;

  if (argc < 2) return 100;
  if (!OpenFilter(argv[1], &CLSID_Cuecaster, &IID_IScriptStreamSettings, &module, &filter, (void**)&settings))
    return g_failures;

  for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const WCHAR* t = cases[i].typeLength == kNull ? NULL : Repeat(type, cases[i].typeLength, 'T');
    const WCHAR* p = cases[i].paramLength == kNull ? NULL : Repeat(param, cases[i].paramLength, 'p');
    const HRESULT hr = settings->lpVtbl->SetScriptCommand(settings, t, p);
    if (hr != cases[i].expected)
      fprintf(stderr, "case %u (%d, %d): 0x%08X\n", (unsigned)i, cases[i].typeLength, cases[i].paramLength,
              (unsigned)hr);
    CHECK(hr == cases[i].expected);
  }

  /* The interface's IUnknown part is the filter's. */
  CHECK(settings->lpVtbl->QueryInterface(settings, &IID_IScriptStreamSettings, (void**)&again) == S_OK);
  CHECK(again == settings);
  if (again != NULL) again->lpVtbl->Release(again);

  return CloseFilter(module, filter, settings);
}
