// The page in the platform's property frame, as a host shows it: the frame
// makes the page by its CLSID and the dialog from resource 102; a timer in
// the frame's message loop checks the controls, types into the page,
// applies it and presses OK.
#include <gtest/gtest.h>

#include "page.h"
#include "page_fixture.h"
// After the platform header.
#include <commctrl.h>

namespace {

using namespace pagetest;

struct FrameVisit {
  bool found = false;
  int ticks = 0;
  std::vector<Control> controls;
  int comboItems = -1, comboSelection = 0;
  WString tab, shownAfterApply;
  bool dirty = false;
  HRESULT applied = E_FAIL;
};
FrameVisit g_visit;

// Hands out the pages the kit's factory makes, keeping the last.
class CRecordingFactory : public IClassFactory {
 public:
  explicit CRecordingFactory(IClassFactory* inner) : m_inner(inner) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    HRESULT hr = m_inner->CreateInstance(outer, riid, ppv);
    if (SUCCEEDED(hr)) {
      IPropertyPage* page = NULL;
      if (SUCCEEDED(static_cast<IUnknown*>(*ppv)->QueryInterface(IID_IPropertyPage,
                                                                 reinterpret_cast<void**>(&page)))) {
        last = page;
        page->Release();
      }
    }
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override { return m_inner->LockServer(lock); }
  IPropertyPage* last = NULL;

 private:
  IClassFactory* m_inner;
};
CRecordingFactory* g_factory;

HWND g_pageDialog;
BOOL CALLBACK FindPage(HWND hwnd, LPARAM) {
  if (GetDlgItem(hwnd, IDC_BLENDRA_X1) && GetDlgItem(hwnd, IDC_BLENDRA_MAIN)) {
    g_pageDialog = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND g_frame;
BOOL CALLBACK FindFrame(HWND hwnd, LPARAM) {
  g_pageDialog = NULL;
  EnumChildWindows(hwnd, FindPage, 0);
  if (g_pageDialog) {
    g_frame = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CloseAll(HWND hwnd, LPARAM) {
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return TRUE;
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  FrameVisit& v = g_visit;
  g_frame = NULL;
  EnumThreadWindows(GetCurrentThreadId(), FindFrame, 0);
  if (!g_frame) {
    // The frame shows at once; give up after a while rather than hang.
    if (++v.ticks > 500) {
      KillTimer(NULL, id);
      EnumThreadWindows(GetCurrentThreadId(), CloseAll, 0);
    }
    return;
  }
  KillTimer(NULL, id);
  v.found = true;
  HWND page = g_pageDialog;
  v.controls = ControlsOf(page);
  v.comboItems = int(SendDlgItemMessageW(page, IDC_BLENDRA_MAIN, CB_GETCOUNT, 0, 0));
  v.comboSelection = int(SendDlgItemMessageW(page, IDC_BLENDRA_MAIN, CB_GETCURSEL, 0, 0));
  HWND tabs = FindWindowExW(g_frame, NULL, WC_TABCONTROLW, NULL);
  if (tabs) {
    WCHAR text[64] = {0};
    TCITEMW item = {};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 64;
    if (SendMessageW(tabs, TCM_GETITEMW, 0, LPARAM(&item))) v.tab = text;
  }
  UserTypeText(GetDlgItem(page, IDC_BLENDRA_X1), L"-20");
  UserTypeText(GetDlgItem(page, IDC_BLENDRA_Y2), L"12abc");
  v.dirty = g_factory->last && g_factory->last->IsPageDirty() == S_OK;
  // Wine's frame closes on OK without applying its pages: apply as a frame does.
  v.applied = g_factory->last ? g_factory->last->Apply() : E_POINTER;
  v.shownAfterApply = TextOf(GetDlgItem(page, IDC_BLENDRA_Y2));
  PostMessageW(g_frame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(g_frame, IDOK)));
}

TEST(SettingsPageFrame, ShowsTheDialogAndAppliesOnOk) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL)));
  IClassFactory* factory = NULL;
  ASSERT_EQ(S_OK, DllGetClassObject(CLSID_BlendraFilterProperties, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)));
  DWORD cookie = 0;
  CRecordingFactory recording(factory);
  g_factory = &recording;
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_BlendraFilterProperties, &recording, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie));
  CStandInMixer mixer;
  mixer.settings = {5, 6, 301, 300, 7, 8, 800, 600, 2};
  IUnknown* unk = &mixer;
  CLSID pageClsid = CLSID_BlendraFilterProperties;
  const UINT_PTR timer = SetTimer(NULL, 0, USER_TIMER_MINIMUM, OnTimer);
  ASSERT_NE(0u, timer);
  const HRESULT hr =
      OleCreatePropertyFrame(NULL, 0, 0, L"Orvane Video Mixer", 1, &unk, 1, &pageClsid, 0, 0, NULL);
  KillTimer(NULL, timer);
  CoRevokeClassObject(cookie);
  factory->Release();

  EXPECT_EQ(S_OK, hr);
  ASSERT_TRUE(g_visit.found) << "the frame did not show the page";
  const char* ids[] = {"group", "static", "edit", "static", "edit",   "group", "static",
                       "edit",  "static", "edit", "group",  "static", "combo"};
  ASSERT_EQ(13u, g_visit.controls.size());
  for (size_t i = 0; i < 13; i++) EXPECT_EQ(ids[i], g_visit.controls[i].kind) << i;
  EXPECT_EQ(L"Video 1", g_visit.controls[0].text);
  EXPECT_EQ(L"start drawing from  X", g_visit.controls[1].text);
  EXPECT_EQ(1000, g_visit.controls[2].id);
  EXPECT_EQ(L"5", g_visit.controls[2].text);
  EXPECT_EQ(L"6", g_visit.controls[4].text);
  EXPECT_EQ(L"7", g_visit.controls[7].text);
  EXPECT_EQ(1003, g_visit.controls[9].id);
  EXPECT_EQ(L"8", g_visit.controls[9].text);
  EXPECT_EQ(L"Main Input is", g_visit.controls[11].text);
  EXPECT_EQ(1016, g_visit.controls[12].id);
  EXPECT_EQ(2, g_visit.comboItems);
  EXPECT_EQ(CB_ERR, g_visit.comboSelection);
  EXPECT_EQ(L"Main Settings", g_visit.tab);

  EXPECT_TRUE(g_visit.dirty);
  EXPECT_EQ(S_OK, g_visit.applied);
  EXPECT_EQ(L"12", g_visit.shownAfterApply);
  // The page applied: all nine settings, the typed ones parsed.
  ASSERT_EQ(1u, mixer.sent.size());
  const BlendraSettings& s = mixer.sent[0];
  EXPECT_EQ(-20, s.x1);
  EXPECT_EQ(6, s.y1);
  EXPECT_EQ(301, s.width1);
  EXPECT_EQ(7, s.x2);
  EXPECT_EQ(12, s.y2);
  EXPECT_EQ(2, s.mainInput);
  EXPECT_EQ(1, mixer.refs) << "the frame's page keeps the mixer";
  CoUninitialize();
}

}  // namespace
