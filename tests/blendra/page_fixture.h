// What the settings page's tests share: a stand-in mixer that answers
// IBlendra as the filter does, a page site that records what it hears, and
// what a user does with the keyboard and mouse on both targets.
#pragma once

#include <string>
#include <vector>

#include "orvane/blendrafilter.h"
#include "orvwin.h"

namespace pagetest {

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

class CSite : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--refs); }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    changes.push_back(flags);
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID* id) override {
    *id = 0;
    return S_OK;
  }
  STDMETHODIMP GetPageContainer(IUnknown** unk) override {
    *unk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  int refs = 1;
  std::vector<DWORD> changes;
};

// Typing replaces an edit's text; choosing an item selects it and notifies.
#ifdef _WIN32
inline bool UserTypeText(HWND edit, LPCWSTR text) {
  if (!IsWindow(edit)) return false;
  SendMessageW(edit, EM_SETSEL, 0, -1);
  if (!*text) SendMessageW(edit, WM_CHAR, WPARAM(VK_BACK), 1);
  for (; *text; text++) SendMessageW(edit, WM_CHAR, WPARAM(*text), 1);
  return true;
}
inline bool UserSelectItem(HWND combo, int index) {
  if (SendMessageW(combo, CB_SETCURSEL, WPARAM(index), 0) != index) return false;
  SendMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE), LPARAM(combo));
  return true;
}
#else
inline bool UserTypeText(HWND edit, LPCWSTR text) { return OrvUserTypeText(edit, text); }
inline bool UserSelectItem(HWND combo, int index) { return OrvUserSelectItem(combo, index); }
#endif

inline WString TextOf(HWND hwnd) {
  WCHAR text[257];
  text[0] = 0;
  GetWindowTextW(hwnd, text, 257);
  return text;
}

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

}  // namespace pagetest
