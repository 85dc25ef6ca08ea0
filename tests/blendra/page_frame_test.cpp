// The page in the platform's property frame, as a host shows it: the frame
// makes the page by its CLSID and the dialog from resource 102; a timer in
// the frame's message loop checks the controls, types into the page,
// applies it and presses OK.
#include <gtest/gtest.h>

#include "page.h"
#include "page_fixture.h"
#include "test_env.h"
// After the platform header.
#include <commctrl.h>

namespace {

using namespace orv::test;

// Drives the settings page from inside the frame's own modal loop. ShowFrame clears g_visit,
// registers a recording factory under the page's CLSID, starts a timer and blocks in
// OleCreatePropertyFrame; that call's message loop dispatches OnTimer, which finds the page, works
// on it and posts OK so the call can return. A timer callback gets no pointer from its caller, so
// results travel through g_visit and the page through g_factory. Only after ShowFrame returns do
// the tests read g_visit, with ExpectPageShown, and compare the settings the mixer ended up with.
struct FrameVisit {
  bool found = false;
  int ticks = 0;
  std::vector<Control> controls;
  // Neither default can pass for a result: the tests expect 2 items and a selection of CB_ERR,
  // which is -1, so a visit that never happened does not look right.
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
  // The counts are fixed because the object lives on ShowFrame's stack: COM's references neither
  // lengthen its life nor delete it.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    HRESULT hr = m_inner->CreateInstance(outer, riid, ppv);
    if (SUCCEEDED(hr)) {
      // The frame chooses riid, so the new object is asked for IPropertyPage here whatever
      // interface was requested.
      IPropertyPage* page = NULL;
      if (SUCCEEDED(static_cast<IUnknown*>(*ppv)->QueryInterface(IID_IPropertyPage,
                                                                 reinterpret_cast<void**>(&page)))) {
        // Kept without a reference, so that the recording does not prolong the page's life. The
        // pointer is good only while the frame holds the page, which is when OnTimer uses it.
        last = page;
        page->Release();
      }
    }
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override { return m_inner->LockServer(lock); }
  IPropertyPage* last = NULL;

 private:
  // Borrowed, not counted: the caller of ShowFrame must keep its factory until ShowFrame returns.
  IClassFactory* m_inner;
};
CRecordingFactory* g_factory;

HWND g_pageDialog;
// Knows the page by its controls, not by its title or class: GetDlgItem looks at direct children
// only, so the window holding both ids is the dialog itself. Returning FALSE ends the enumeration.
BOOL CALLBACK FindPage(HWND hwnd, LPARAM) {
  if (GetDlgItem(hwnd, IDC_BLENDRA_X1) && GetDlgItem(hwnd, IDC_BLENDRA_MAIN)) {
    g_pageDialog = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND g_frame;
BOOL CALLBACK FindFrame(HWND hwnd, LPARAM) {
  // Cleared for each top-level window, so a page found earlier is not credited to this one.
  // EnumChildWindows also descends into nested children, so the page may sit at any depth.
  g_pageDialog = NULL;
  EnumChildWindows(hwnd, FindPage, 0);
  if (g_pageDialog) {
    g_frame = hwnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CloseAll(HWND hwnd, LPARAM) {
  // Posted rather than sent, so the windows close from the message loop after the timer callback
  // has returned.
  PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return TRUE;
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR id, DWORD) {
  FrameVisit& v = g_visit;
  // Forgets the window of an earlier visit, whose handle would otherwise pass for a frame found
  // now.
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
  // Stops the timer before touching the page, so that messages handled during the visit cannot
  // start a second one.
  KillTimer(NULL, id);
  v.found = true;
  HWND page = g_pageDialog;
  // Read before any typing, so the recorded texts are the positions the page took from the mixer.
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
  // Only X1 and Y2 are typed; the other seven settings must reach the mixer unchanged. "12abc"
  // also shows that Apply writes the parsed number back, as the edit then reads "12".
  UserTypeText(GetDlgItem(page, IDC_BLENDRA_X1), L"-20");
  UserTypeText(GetDlgItem(page, IDC_BLENDRA_Y2), L"12abc");
  // Asked before Apply, which clears the dirty flag.
  v.dirty = g_factory->last && g_factory->last->IsPageDirty() == S_OK;
  // Wine's frame closes on OK without applying its pages: apply as a frame does.
  v.applied = g_factory->last ? g_factory->last->Apply() : E_POINTER;
  v.shownAfterApply = TextOf(GetDlgItem(page, IDC_BLENDRA_Y2));
  // Posted, so the frame is not torn down under this callback while it still uses the page.
  PostMessageW(g_frame, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(g_frame, IDOK)));
}

// Shows the frame on the object with the page from the factory (registered
// for the frame's CoCreateInstance), visited by the timer.
HRESULT ShowFrame(IUnknown* object, IClassFactory* pages) {
  g_visit = FrameVisit();
  CRecordingFactory recording(pages);
  g_factory = &recording;
  DWORD cookie = 0;
  // The class is registered for this process, so the frame's CoCreateInstance reaches the
  // recording factory without a registry entry.
  HRESULT hr = CoRegisterClassObject(CLSID_BlendraFilterProperties, &recording, CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie);
  if (FAILED(hr)) return hr;
  CLSID pageClsid = CLSID_BlendraFilterProperties;
  // With no window the id argument is ignored and SetTimer returns a new one. Zero means failure,
  // and then the frame is not opened, since nothing would close it.
  const UINT_PTR timer = SetTimer(NULL, 0, USER_TIMER_MINIMUM, OnTimer);
  hr = timer
           ? OleCreatePropertyFrame(NULL, 0, 0, L"Orvane Video Mixer", 1, &object, 1, &pageClsid, 0, 0, NULL)
           : E_FAIL;
  // Normally OnTimer has already stopped the timer; this covers a frame that returned before any
  // visit.
  KillTimer(NULL, timer);
  // Revoked before the recording factory goes out of scope, or COM would keep a pointer into a
  // dead stack frame.
  CoRevokeClassObject(cookie);
  g_factory = NULL;
  return hr;
}

// What the timer saw of a page showing these positions.
void ExpectPageShown(const char* x1, const char* y1, const char* x2, const char* y2) {
  ASSERT_TRUE(g_visit.found) << "the frame did not show the page";
  const char* kinds[] = {"group", "static", "edit", "static", "edit",   "group", "static",
                         "edit",  "static", "edit", "group",  "static", "combo"};
  // Stops here on a wrong count, as the indexes below rely on 13 controls: the edits are at 2, 4,
  // 7 and 9, the combo box at 12.
  ASSERT_EQ(13u, g_visit.controls.size());
  for (size_t i = 0; i < 13; i++) EXPECT_EQ(kinds[i], g_visit.controls[i].kind) << i;
  EXPECT_EQ(L"Video 1", g_visit.controls[0].text);
  EXPECT_EQ(L"start drawing from  X", g_visit.controls[1].text);
  EXPECT_EQ(1000, g_visit.controls[2].id);
  EXPECT_EQ(Widen(x1), g_visit.controls[2].text);
  EXPECT_EQ(Widen(y1), g_visit.controls[4].text);
  EXPECT_EQ(Widen(x2), g_visit.controls[7].text);
  EXPECT_EQ(1003, g_visit.controls[9].id);
  EXPECT_EQ(Widen(y2), g_visit.controls[9].text);
  EXPECT_EQ(L"Main Input is", g_visit.controls[11].text);
  EXPECT_EQ(1016, g_visit.controls[12].id);
  EXPECT_EQ(2, g_visit.comboItems);
  EXPECT_EQ(CB_ERR, g_visit.comboSelection);
  EXPECT_EQ(L"Main Settings", g_visit.tab);
  EXPECT_TRUE(g_visit.dirty);
  EXPECT_EQ(S_OK, g_visit.applied);
  EXPECT_EQ(L"12", g_visit.shownAfterApply);
}

class SettingsPageFrame : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(NULL))); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(SettingsPageFrame, ShowsTheDialogAndAppliesOverAStandIn) {
  IClassFactory* factory = NULL;
  ASSERT_EQ(S_OK, DllGetClassObject(CLSID_BlendraFilterProperties, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)));
  CStandInMixer mixer;
  mixer.settings = {5, 6, 301, 300, 7, 8, 800, 600, 2};
  EXPECT_EQ(S_OK, ShowFrame(&mixer, factory));
  factory->Release();
  ExpectPageShown("5", "6", "7", "8");
  // All nine settings went out, the typed ones parsed.
  ASSERT_EQ(1u, mixer.sent.size());
  const BlendraSettings& s = mixer.sent[0];
  const int got[9] = {s.x1, s.y1, s.width1, s.height1, s.x2, s.y2, s.width2, s.height2, s.mainInput};
  const int want[9] = {-20, 6, 301, 300, 7, 12, 800, 600, 2};
  for (int i = 0; i < 9; i++) EXPECT_EQ(want[i], got[i]) << "setting " << i;
  // The count starts at 1 for the test's own reference; any more would be one the frame or page
  // never gave back.
  EXPECT_EQ(1, mixer.refs) << "the frame's page keeps the mixer";
}

#ifdef BLENDRA_MODULE
// The mixer's library, loaded by path: the mixer and the page it lists, with
// the page's dialog from the library's resources.
TEST_F(SettingsPageFrame, TheMixersLibraryShowsItsPageOnTheMixer) {
  HMODULE module = LoadLibraryA(orv::test::TargetPath(BLENDRA_MODULE).c_str());
  ASSERT_NE(nullptr, module);
  typedef HRESULT(STDAPICALLTYPE * GetClassObjectFn)(REFCLSID, REFIID, void**);
  GetClassObjectFn getClassObject = reinterpret_cast<GetClassObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  ASSERT_NE(nullptr, getClassObject);
  IClassFactory* mixers = NULL;
  ASSERT_EQ(S_OK, getClassObject(CLSID_BlendraFilter, IID_IClassFactory, reinterpret_cast<void**>(&mixers)));
  IUnknown* filter = NULL;
  ASSERT_EQ(S_OK, mixers->CreateInstance(NULL, IID_IUnknown, reinterpret_cast<void**>(&filter)));
  mixers->Release();
  ISpecifyPropertyPages* specify = NULL;
  ASSERT_EQ(S_OK, filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify)));
  CAUUID pages = {0, NULL};
  ASSERT_EQ(S_OK, specify->GetPages(&pages));
  specify->Release();
  ASSERT_EQ(1u, pages.cElems);
  EXPECT_TRUE(IsEqualCLSID(CLSID_BlendraFilterProperties, pages.pElems[0]));
  // The array was allocated by GetPages and belongs to the caller.
  CoTaskMemFree(pages.pElems);

  IClassFactory* library = NULL;
  ASSERT_EQ(S_OK, getClassObject(CLSID_BlendraFilterProperties, IID_IClassFactory,
                                 reinterpret_cast<void**>(&library)));
  EXPECT_EQ(S_OK, ShowFrame(filter, library));
  library->Release();
  ExpectPageShown("0", "0", "0", "0");
  IBlendra* blendra = NULL;
  ASSERT_EQ(S_OK, filter->QueryInterface(IID_IBlendra, reinterpret_cast<void**>(&blendra)));
  BlendraSettings s;
  ASSERT_EQ(S_OK, blendra->GetSettings(&s));
  const int got[9] = {s.x1, s.y1, s.width1, s.height1, s.x2, s.y2, s.width2, s.height2, s.mainInput};
  // Read back from the real filter, so rounding has been applied; 300 and 800 are multiples of 4
  // and stay as they were.
  const int want[9] = {-20, 0, 300, 300, 0, 12, 800, 600, 1};
  for (int i = 0; i < 9; i++) EXPECT_EQ(want[i], got[i]) << "setting " << i;
  blendra->Release();
  // The last references go before the library is unloaded, because Release runs code inside it.
  filter->Release();
  FreeLibrary(module);
}
#endif

}  // namespace
