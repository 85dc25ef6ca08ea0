// The in-process test server built as the com_testserver module.
#pragma once

#include "orvwin.h"

// {6A1F3C2E-9B7D-4E21-8C55-0D3E7A9B1F40}: objects implementing ITestValue.
DEFINE_GUID(CLSID_TestValue, 0x6A1F3C2E, 0x9B7D, 0x4E21, 0x8C, 0x55, 0x0D, 0x3E, 0x7A, 0x9B, 0x1F, 0x40);
// {6A1F3C2E-9B7D-4E21-8C55-0D3E7A9B1F41}: registered, but the server does not serve it.
DEFINE_GUID(CLSID_TestMissing, 0x6A1F3C2E, 0x9B7D, 0x4E21, 0x8C, 0x55, 0x0D, 0x3E, 0x7A, 0x9B, 0x1F, 0x41);
// {0C4B8E7A-52D1-4F6B-9A3E-7D21C6F08B19}
DEFINE_GUID(IID_ITestValue, 0x0C4B8E7A, 0x52D1, 0x4F6B, 0x9A, 0x3E, 0x7D, 0x21, 0xC6, 0xF0, 0x8B, 0x19);

interface ITestValue : public IUnknown {
  STDMETHOD_(LONG, Value)() PURE;
  // The server's module handle, as it finds it from its own address.
  STDMETHOD_(HMODULE, Module)() PURE;

 protected:
  ~ITestValue() = default;
};
