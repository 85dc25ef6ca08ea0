// A host of the Orvane filters: creates each filter by its class identifier,
// asks it for its control interface and counts its pins. Builds against the
// installed headers and platform library:
//
//   c++ -std=c++17 create_filters.cpp $(pkg-config --cflags --libs orvane-filters) -o create_filters
//
// On Windows, examples/windows/CMakeLists.txt builds it with Visual Studio or
// mingw-w64. The filters must be registered first (natively `orvane register
// LIB`, on Windows `regsvr32` or the setup program). Arguments name the
// filters to create (StampFilter, BlendraFilter, Cuecaster); without any, all
// of them. Exit status 1 when one cannot be created, 2 for an unknown name.
#include <stdio.h>
#include <string.h>

#include <orvane/blendrafilter.h>
#include <orvane/scriptstream.h>
#include <orvane/stampfilter.h>

namespace {

struct Filter {
  const char* name;
  const CLSID* clsid;
  const IID* control;
  const char* controlName;
};

const Filter kFilters[] = {
    {"StampFilter", &CLSID_StampFilter, &IID_IWatermark, "IWatermark"},
    {"BlendraFilter", &CLSID_BlendraFilter, &IID_IBlendra, "IBlendra"},
    {"Cuecaster", &CLSID_Cuecaster, &IID_IScriptStreamSettings, "IScriptStreamSettings"},
};

int CountPins(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins)) || !pins) return -1;
  int count = 0;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    pin->Release();
    ++count;
  }
  pins->Release();
  return count;
}

bool Create(const Filter& f) {
  IBaseFilter* filter = nullptr;
  HRESULT hr = CoCreateInstance(*f.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter));
  if (FAILED(hr) || !filter) {
    fprintf(stderr, "%s: not created (0x%08X); is it registered?\n", f.name, unsigned(hr));
    return false;
  }
  IUnknown* control = nullptr;
  hr = filter->QueryInterface(*f.control, reinterpret_cast<void**>(&control));
  if (SUCCEEDED(hr)) control->Release();
  const int pins = CountPins(filter);
  filter->Release();
  if (FAILED(hr)) {
    fprintf(stderr, "%s: no %s (0x%08X)\n", f.name, f.controlName, unsigned(hr));
    return false;
  }
  printf("%s: created, %s, %d pins\n", f.name, f.controlName, pins);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const Filter* chosen[sizeof kFilters / sizeof kFilters[0]];
  size_t n = 0;
  for (int i = 1; i < argc; ++i) {
    const Filter* found = nullptr;
    for (const Filter& f : kFilters)
      if (strcmp(argv[i], f.name) == 0) found = &f;
    if (!found || n == sizeof chosen / sizeof chosen[0]) {
      fprintf(stderr, "create_filters: unknown filter %s (StampFilter, BlendraFilter, Cuecaster)\n", argv[i]);
      return 2;
    }
    chosen[n++] = found;
  }
  if (argc == 1)
    for (const Filter& f : kFilters) chosen[n++] = &f;

  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
    fprintf(stderr, "create_filters: COM cannot start\n");
    return 1;
  }
  int status = 0;
  for (size_t i = 0; i < n; ++i)
    if (!Create(*chosen[i])) status = 1;
  CoUninitialize();
  return status;
}
