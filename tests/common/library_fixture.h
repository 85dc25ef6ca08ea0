// A filter library under test: loaded by path, its entry points called by
// name, and what its registration wrote read back from the registry.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "test_env.h"
#if !defined(_WIN32) && __has_include("filterdata.h")
// Our mapper's record of a filter, to read back the registration.
#include "filterdata.h"
#define ORVTEST_HAS_FILTERDATA 1
#endif

namespace orv::test {

typedef std::basic_string<WCHAR> WideText;

inline WideText GuidText(const GUID& g) {
  WCHAR text[40];
  StringFromGUID2(g, text, 40);
  return text;
}

// A text value under HKEY_CLASSES_ROOT, or "<no key>" / "<no value>".
inline WideText QueryClassesText(const WideText& key, const WCHAR* value) {
  HKEY k = NULL;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
    return WSTR("<no key>");
  WCHAR text[1024] = {0};
  DWORD type = 0, size = sizeof(text) - sizeof(WCHAR);
  LSTATUS rc = RegQueryValueExW(k, value, NULL, &type, (BYTE*)text, &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_SZ ? WideText(text) : WideText(WSTR("<no value>"));
}

#ifdef ORVTEST_HAS_FILTERDATA
// The mapper's record (FilterData) under a filter's instance key.
inline bool ReadFilterData(const WideText& key, orv::graph::FilterData* fd) {
  HKEY k = NULL;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  std::vector<BYTE> data(4096);
  DWORD type = 0, size = (DWORD)data.size();
  LSTATUS rc = RegQueryValueExW(k, WSTR("FilterData"), NULL, &type, data.data(), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && orv::graph::DecodeFilterData(data.data(), size, fd);
}

// A transform's record: not used for automatic graph building, an "Input"
// and an "Output" pin of any type.
inline void ExpectInputAndOutputPinsOfAnyType(const orv::graph::FilterData& fd) {
  EXPECT_EQ(fd.merit, (uint32_t)MERIT_DO_NOT_USE);
  ASSERT_EQ(fd.pins.size(), 2u);
  EXPECT_EQ(fd.pins[0].name, WSTR("Input"));
  EXPECT_EQ(fd.pins[0].flags, 0u);
  EXPECT_EQ(fd.pins[1].name, WSTR("Output"));
  EXPECT_EQ(fd.pins[1].flags, (uint32_t)REG_PINFLAG_B_OUTPUT);
  for (const auto& pin : fd.pins) {
    ASSERT_EQ(pin.types.size(), 1u);
    EXPECT_EQ(pin.types[0].major, GUID_NULL);
    EXPECT_EQ(pin.types[0].minor, GUID_NULL);
  }
}
#endif

// COM, the graph's classes, a registry of the test's own (natively) and the
// library at the path the subclass names.
class LibraryTest : public ::testing::Test {
 protected:
  virtual std::string LibraryFile() const = 0;
  void SetUp() override {
    m_init = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    ASSERT_EQ(RegisterGraphClasses(), S_OK);
    m_module = LoadLibraryA(TargetPath(LibraryFile()).c_str());
    ASSERT_NE(m_module, nullptr) << LibraryFile();
  }
  void TearDown() override {
    // A test that unregistered the library and stopped early leaves it registered.
    if (m_reregister) {
      EXPECT_EQ(Call("DllRegisterServer"), S_OK);
    }
    if (m_module) FreeLibrary(m_module);
    if (SUCCEEDED(m_init)) CoUninitialize();
  }
  // An entry point without arguments; E_NOTIMPL when the library lacks it.
  HRESULT Call(const char* entry) {
    FARPROC f = GetProcAddress(m_module, entry);
    if (f == NULL) return E_NOTIMPL;
    return reinterpret_cast<HRESULT(STDAPICALLTYPE*)(void)>(reinterpret_cast<void*>(f))();
  }
  // The library exports the entry points of an in-process server and none of
  // the hidden names.
  void ExpectExportsOnly(std::initializer_list<const char*> hidden) {
    for (const char* name :
         {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"})
      EXPECT_NE(GetProcAddress(m_module, name), nullptr) << name;
    for (const char* name : hidden) EXPECT_EQ(GetProcAddress(m_module, name), nullptr) << name;
  }
  // Registers the library and checks what it wrote of a filter with one input
  // and one output pin: its class under the friendly name, free threaded,
  // among the filters and, natively, its pins; then a filter created by COM,
  // with its steering interface, which keeps the library in use; then the
  // class gone with the library unregistered (on Windows registered again).
  void ExpectTransformRegistration(REFCLSID clsid, const WCHAR* name, REFIID steering) {
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);
    const WideText classKey = WSTR("CLSID\\") + GuidText(clsid);
    EXPECT_EQ(QueryClassesText(classKey, NULL), name);
    EXPECT_EQ(QueryClassesText(classKey + WSTR("\\InprocServer32"), WSTR("ThreadingModel")), WSTR("Both"));
    const WideText instance =
        WSTR("CLSID\\") + GuidText(CLSID_LegacyAmFilterCategory) + WSTR("\\Instance\\") + GuidText(clsid);
    EXPECT_EQ(QueryClassesText(instance, WSTR("FriendlyName")), name);
#ifdef ORVTEST_HAS_FILTERDATA
    orv::graph::FilterData fd;
    ASSERT_TRUE(ReadFilterData(instance, &fd));
    ExpectInputAndOutputPinsOfAnyType(fd);
#endif
    IBaseFilter* filter = NULL;
    ASSERT_EQ(CoCreateInstance(clsid, NULL, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)&filter), S_OK);
    IUnknown* control = NULL;
    EXPECT_EQ(filter->QueryInterface(steering, (void**)&control), S_OK);
    if (control) control->Release();
    EXPECT_EQ(Call("DllCanUnloadNow"), S_FALSE);
    filter->Release();
    EXPECT_EQ(Call("DllCanUnloadNow"), S_OK);
    ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
    EXPECT_EQ(QueryClassesText(classKey, NULL), WSTR("<no key>"));
#ifdef _WIN32
    // The prefix's registration, which later suites use, is put back.
    EXPECT_EQ(Call("DllRegisterServer"), S_OK);
#endif
  }
  TempRegistry m_registry;  // natively; on Windows the prefix's
  HMODULE m_module = NULL;
  HRESULT m_init = E_FAIL;
  bool m_reregister = false;
};

}  // namespace orv::test
