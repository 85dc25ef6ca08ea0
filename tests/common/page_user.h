// A property page's tests on both targets: a page site that records what it
// hears, and what a user does at the keyboard and with the mouse.
#pragma once

#include <string>
#include <vector>

#include "orvwin.h"

namespace orv::test {

// The frame's side of a page; it records every status change.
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

// A window's text, up to 256 characters.
inline std::basic_string<WCHAR> TextOf(HWND hwnd) {
  WCHAR text[257];
  text[0] = 0;
  GetWindowTextW(hwnd, text, 257);
  return text;
}

}  // namespace orv::test
