// A filter library under test: loaded by path, its entry points called by
// name, and what its registration wrote read back from the registry.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "test_env.h"

namespace orvtest {

typedef std::basic_string<WCHAR> WideText;

inline WideText GuidText(const GUID& g) {
  WCHAR text[40];
  StringFromGUID2(g, text, 40);
  return text;
}

// A text value under HKEY_CLASSES_ROOT, or "<no key>" / "<no value>".
inline WideText QueryClassesText(const WideText& key, const WCHAR* value) {
  HKEY k = NULL;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return WSTR("<no key>");
  WCHAR text[1024] = {0};
  DWORD type = 0, size = sizeof(text) - sizeof(WCHAR);
  LSTATUS rc = RegQueryValueExW(k, value, NULL, &type, (BYTE*)text, &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_SZ ? WideText(text) : WideText(WSTR("<no value>"));
}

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
    if (m_module) FreeLibrary(m_module);
    if (SUCCEEDED(m_init)) CoUninitialize();
  }
  // An entry point without arguments; E_NOTIMPL when the library lacks it.
  HRESULT Call(const char* entry) {
    FARPROC f = GetProcAddress(m_module, entry);
    if (f == NULL) return E_NOTIMPL;
    return reinterpret_cast<HRESULT(STDAPICALLTYPE*)(void)>(reinterpret_cast<void*>(f))();
  }
  TempRegistry m_registry;
  HMODULE m_module = NULL;
  HRESULT m_init = E_FAIL;
};

}  // namespace orvtest
