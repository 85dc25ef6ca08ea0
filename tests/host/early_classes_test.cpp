// Class objects registered while libraries are loaded, before the platform
// library has run its own initialisers, are kept and found.
#include <gtest/gtest.h>

#include "orvwin.h"

DEFINE_GUID(CLSID_OrvEarlyClass, 0x5E0A61C3, 0x9B27, 0x4D1F, 0xA3, 0xC4, 0x2B, 0x7E, 0x90, 0xD1, 0xF6, 0xA5);

extern "C" HRESULT OrvEarlyRegistration(void);

namespace {

TEST(ClassTable, KeepsClassObjectsRegisteredAtLoadTime) {
  EXPECT_EQ(S_OK, OrvEarlyRegistration());
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  IClassFactory* factory = nullptr;
  EXPECT_EQ(S_OK, CoGetClassObject(CLSID_OrvEarlyClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  ASSERT_NE(nullptr, factory);
  void* object = &object;
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, factory->CreateInstance(nullptr, IID_IUnknown, &object));
  EXPECT_EQ(nullptr, object);
  factory->Release();
  CoUninitialize();
}

}  // namespace
