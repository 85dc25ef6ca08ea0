// What the settings page's tests share: a stand-in mixer that answers
// IBlendra as the filter does, and, from the common page helpers, a page site
// that records what it hears and what a user does with the keyboard and mouse.
#pragma once

#include <string>
#include <vector>

#include "../common/page_user.h"
#include "orvane/blendrafilter.h"
#include "orvwin.h"

namespace orv::test {

using WString = std::basic_string<WCHAR>;

// IBlendra with the filter's defaults and its SetSettings rounding of the
// widths; it records every SetSettings.
class CStandInMixer : public IBlendra {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IBlendra) {
      *ppv = static_cast<IBlendra*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }

  STDMETHODIMP GetSettings(BlendraSettings* s) override {
    if (!s) return E_POINTER;
    *s = settings;
    return S_OK;
  }
  STDMETHODIMP SetSettings(int x1, int y1, int width1, int height1, int x2, int y2, int width2, int height2,
                           int mainInput) override {
    settings = {x1, y1, width1, height1, x2, y2, width2, height2, mainInput};
    sent.push_back(settings);
    settings.width1 = RoundUp4(width1);
    settings.width2 = RoundUp4(width2);
    return S_OK;
  }
  STDMETHODIMP SetOutputSize(int, int) override { return S_OK; }
  STDMETHODIMP SetBackgroundImage(LPCWSTR) override { return S_OK; }
  STDMETHODIMP Reserved1(void*) override { return S_OK; }
  STDMETHODIMP CopyInputFrame(int, int*, int*, BYTE**) override { return S_OK; }
  STDMETHODIMP SetChromaKey(int, BOOL, int, int, int, int, int) override { return S_OK; }
  STDMETHODIMP Reserved2(int) override { return S_OK; }
  STDMETHODIMP Reserved3() override { return S_OK; }

  static int RoundUp4(int v) { return v % 4 ? v - v % 4 + 4 : v; }

  BlendraSettings settings = {0, 0, 300, 300, 0, 0, 800, 600, 1};
  std::vector<BlendraSettings> sent;
  int refs = 1;
};

// An object that is not a mixer.
class CNotAMixer : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }
  int refs = 1;
};

using orv::test::CSite;
using orv::test::TextOf;
using orv::test::UserSelectItem;
using orv::test::UserTypeText;

inline WString Widen(const char* s) {
  WString w;
  for (; *s; s++) w.push_back(WCHAR(*s));
  return w;
}

// One control of a dialog, as the tests and the host print it.
struct Control {
  std::string kind;  // "group", "static", "edit", "combo" or the class name
  int id;
  WString text;
};

inline std::string KindOf(HWND hwnd) {
  WCHAR name[64];
  name[0] = 0;
  GetClassNameW(hwnd, name, 64);
  std::string cls;
  for (const WCHAR* p = name; *p; p++) cls.push_back(char(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p));
  if (cls == "button" && (GetWindowLongPtrW(hwnd, GWL_STYLE) & 0xF) == BS_GROUPBOX) return "group";
  if (cls == "combobox") return "combo";
  return cls;
}

// The dialog's controls in dialog order.
inline std::vector<Control> ControlsOf(HWND dialog) {
  std::vector<Control> out;
  for (HWND c = FindWindowExW(dialog, nullptr, nullptr, nullptr); c;
       c = FindWindowExW(dialog, c, nullptr, nullptr)) {
    if (KindOf(c) == "#32770") continue;
    out.push_back({KindOf(c), int(short(GetDlgCtrlID(c))), TextOf(c)});
  }
  return out;
}

}  // namespace orv::test
