// The mixer's settings page over a stand-in mixer: its dialog and title,
// filling, typing, the dirty flag, apply, and connecting to objects that are
// not mixers. The page is made through its factory template, as COM makes it.
#include "page.h"

#include <gtest/gtest.h>
#include <limits.h>

#include "page_fixture.h"

CFactoryTemplate g_Templates[] = {
    {WSTR("Orvane Video Mixer Filter Properties"), &CLSID_BlendraFilterProperties,
     CBlendraFilterProperties::CreateInstance, NULL, NULL},
};
// DllGetClassObject of the DirectShow base classes looks classes up in g_Templates and takes the
// number of entries from here.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

using namespace orv::test;

// A top-level window for the page to live in, as a property frame gives it.
#ifdef _WIN32
HWND MakeFrame() {
  // STATIC is a class the system already has, so none needs registering. The window is never made
  // visible; it only serves as the dialog's parent.
  return CreateWindowExW(0, L"STATIC", L"frame", WS_OVERLAPPED, 0, 0, 600, 400, NULL, NULL, NULL, NULL);
}
#else
HWND MakeFrame() {
  static const DLGTEMPLATEW kFrame = {0, 0, 0, 400, 300, u"frame", nullptr, 0, 0, nullptr};
  return CreateDialogIndirectParamW(nullptr, &kFrame, nullptr, nullptr, 0);
}
#endif

// Returns null if the factory or the page cannot be made. Otherwise the caller owns the page's one
// reference; the factory is released at once, as the page does not need it.
IPropertyPage* CreatePage() {
  IClassFactory* factory = nullptr;
  if (FAILED(DllGetClassObject(CLSID_BlendraFilterProperties, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory))))
    return nullptr;
  IPropertyPage* page = nullptr;
  factory->CreateInstance(nullptr, IID_IPropertyPage, reinterpret_cast<void**>(&page));
  factory->Release();
  return page;
}

class SettingsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    m_page = CreatePage();
    ASSERT_NE(nullptr, m_page);
    m_frame = MakeFrame();
    ASSERT_NE(nullptr, m_frame) << "no window: under Wine the prefix needs a display driver (Graphics=null)";
  }
  // Runs after a failed SetUp too, hence the null checks. The dialog goes first, then site and
  // mixer, so the final Release must return 0 and both counts be back at 1. The window is
  // destroyed last because the dialog is its child.
  void TearDown() override {
    if (m_page) {
      if (m_dialog) m_page->Deactivate();
      m_page->SetPageSite(nullptr);
      m_page->SetObjects(0, nullptr);
      EXPECT_EQ(0u, m_page->Release());
    }
    EXPECT_EQ(1, m_mixer.refs) << "the page keeps the mixer";
    EXPECT_EQ(1, m_site.refs) << "the page keeps its site";
    if (m_frame) DestroyWindow(m_frame);
  }
  void Open() {
    IUnknown* unk = &m_mixer;
    ASSERT_EQ(S_OK, m_page->SetObjects(1, &unk));
    ASSERT_EQ(S_OK, m_page->SetPageSite(&m_site));
    Activate();
  }
  // Keeps the dialog's handle, found by the system's dialog class among the window's direct
  // children. A failed ASSERT in this helper or the others leaves the helper only, not the test
  // that called it.
  void Activate() {
    RECT rc = {0, 0, 420, 270};
    ASSERT_EQ(S_OK, m_page->Activate(m_frame, &rc, FALSE));
    m_dialog = FindWindowExW(m_frame, nullptr, WSTR("#32770"), nullptr);
    ASSERT_NE(nullptr, m_dialog);
  }
  void Deactivate() {
    ASSERT_EQ(S_OK, m_page->Deactivate());
    // A null handle tells TearDown that the page is not active, so it is not deactivated twice.
    m_dialog = nullptr;
  }
  HWND Item(int id) { return GetDlgItem(m_dialog, id); }
  WString Text(int id) { return TextOf(Item(id)); }
  // Replaces what the edit held: typing "-20" over "0" has to give -20.
  void Type(int id, const char* text) { ASSERT_TRUE(UserTypeText(Item(id), Widen(text).c_str())); }

  IPropertyPage* m_page = nullptr;
  HWND m_frame = nullptr;
  HWND m_dialog = nullptr;
  CStandInMixer m_mixer;
  CSite m_site;
};

TEST_F(SettingsPage, DialogAndTitleFromTheResources) {
  PROPPAGEINFO info;
  // Title and size are available before a mixer or site is connected.
  ASSERT_EQ(S_OK, m_page->GetPageInfo(&info));
  EXPECT_EQ(WSTR("Main Settings"), WString(info.pszTitle));
  EXPECT_GT(info.size.cx, info.size.cy);
  EXPECT_GT(info.size.cy, 0);
  // The caller frees the title, which GetPageInfo allocated.
  CoTaskMemFree(info.pszTitle);

  Open();
  const struct {
    const char* kind;
    // Controls without an id of their own have the 16-bit id 0xFFFF, which ControlsOf reads as -1.
    int id;
    const char* text;
  } want[] = {
      {"group", -1, "Video 1"},
      {"static", -1, "start drawing from  X"},
      {"edit", 1000, "0"},
      {"static", -1, "start drawing from Y"},
      {"edit", 1001, "0"},
      {"group", -1, "Video 2"},
      {"static", -1, "start drawing from  X"},
      {"edit", 1002, "0"},
      {"static", -1, "start drawing from Y"},
      {"edit", 1003, "0"},
      {"group", -1, ""},
      {"static", -1, "Main Input is"},
      {"combo", 1016, ""},
  };
  std::vector<Control> got = ControlsOf(m_dialog);
  ASSERT_EQ(sizeof want / sizeof want[0], got.size());
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].kind, got[i].kind);
    EXPECT_EQ(want[i].id, got[i].id);
    EXPECT_EQ(Widen(want[i].text), got[i].text);
  }
  const LONG_PTR comboStyle = GetWindowLongPtrW(Item(1016), GWL_STYLE);
  // The low two bits are one number, the kind of combo box: 1 simple, 2 drop-down, 3 drop-down
  // list. Testing a single bit would accept the wrong kind, so the whole value is compared.
  EXPECT_EQ(CBS_DROPDOWNLIST, comboStyle & 0x3);
  EXPECT_TRUE(comboStyle & CBS_SORT);
  EXPECT_TRUE(comboStyle & WS_TABSTOP);
}

TEST_F(SettingsPage, OpensOnANewMixerWithZeroPositionsAndNoMainInputChosen) {
  Open();
  for (int id : {1000, 1001, 1002, 1003}) EXPECT_EQ(WSTR("0"), Text(id)) << id;
  ASSERT_EQ(2, SendDlgItemMessageW(m_dialog, 1016, CB_GETCOUNT, 0, 0));
  WCHAR item[8];
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(1, SendDlgItemMessageW(m_dialog, 1016, CB_GETLBTEXT, WPARAM(i), LPARAM(item)));
    // Item 0 is "1" and item 1 is "2".
    EXPECT_EQ(WString(1, WCHAR('1' + i)), WString(item));
  }
  // The mixer's main input is 1, yet the page selects nothing.
  EXPECT_EQ(CB_ERR, SendDlgItemMessageW(m_dialog, 1016, CB_GETCURSEL, 0, 0));
  // Filling the edits notifies the dialog; that does not make the page dirty.
  EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
  EXPECT_TRUE(m_site.changes.empty());
  EXPECT_TRUE(m_mixer.sent.empty());

  // Opened again, the list is not filled twice.
  Deactivate();
  Activate();
  EXPECT_EQ(2, SendDlgItemMessageW(m_dialog, 1016, CB_GETCOUNT, 0, 0));
}

TEST_F(SettingsPage, ShowsTheMixersPositions) {
  m_mixer.settings = {-5, 7, 300, 300, 640, -480, 800, 600, 2};
  Open();
  EXPECT_EQ(WSTR("-5"), Text(1000));
  EXPECT_EQ(WSTR("7"), Text(1001));
  EXPECT_EQ(WSTR("640"), Text(1002));
  EXPECT_EQ(WSTR("-480"), Text(1003));
}

TEST_F(SettingsPage, TypedTextBecomesANumber) {
  // Leading blanks and a sign are accepted, digits count up to the first other character, no
  // digits give 0, and values beyond an int stop at its limits: 99999999999 becomes 2147483647.
  // All cases run on one page, so "abc" follows an applied 12 and must still give 0 rather than
  // keep the old number.
  const struct {
    const char* typed;
    int value;
  } cases[] = {
      {"-20", -20},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"  +7", 7},
      {"1 2", 1},
      {"-", 0},
      {"2147483647", INT_MAX},
      {"99999999999", INT_MAX},
      {"-2147483648", INT_MIN},
      {"-99999999999", INT_MIN},
  };
  Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Type(1000, c.typed);
    ASSERT_EQ(S_OK, m_page->Apply());
    ASSERT_FALSE(m_mixer.sent.empty());
    EXPECT_EQ(c.value, m_mixer.sent.back().x1);
    // The edit shows the number that was applied.
    EXPECT_EQ(Widen(std::to_string(c.value).c_str()), Text(1000));
  }
}

TEST_F(SettingsPage, NotificationsMarkThePageDirtyOnceFilled) {
  Open();
  // Every notification tells the site (Windows' edits send several a keystroke).
  Type(1002, "15");
  EXPECT_EQ(S_OK, m_page->IsPageDirty());
  ASSERT_FALSE(m_site.changes.empty());
  for (DWORD c : m_site.changes) EXPECT_EQ(DWORD(PROPPAGESTATUS_DIRTY), c);

  // Applying refills the edits without making the page dirty again.
  size_t heard = m_site.changes.size();
  ASSERT_EQ(S_OK, m_page->Apply());
  EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
  EXPECT_EQ(heard, m_site.changes.size());

  // Any notification of a control counts, the combo box's too.
  ASSERT_TRUE(UserSelectItem(Item(1016), 1));
  EXPECT_EQ(S_OK, m_page->IsPageDirty());
  EXPECT_EQ(heard + 1, m_site.changes.size());
  ASSERT_EQ(S_OK, m_page->Apply());
  // Sent by hand to get exactly one notification. The total of two over the baseline also shows
  // that the Apply just before added none.
  SendMessageW(m_dialog, WM_COMMAND, MAKEWPARAM(1003, EN_CHANGE), LPARAM(Item(1003)));
  EXPECT_EQ(S_OK, m_page->IsPageDirty());
  EXPECT_EQ(heard + 2, m_site.changes.size());
}

TEST_F(SettingsPage, ApplySendsAllNineSettingsAndTakesTheRoundedWidthsBack) {
  // Widths as the filter may hold them before it rounds them.
  m_mixer.settings = {1, 2, 301, 299, 3, 4, 641, 601, 2};
  Open();
  Type(1000, "-20");
  Type(1003, "40");
  // The combo box's choice is never read: the main input stays the filter's.
  ASSERT_TRUE(UserSelectItem(Item(1016), 0));
  ASSERT_EQ(S_OK, m_page->Apply());
  ASSERT_EQ(1u, m_mixer.sent.size());
  const BlendraSettings& s = m_mixer.sent[0];
  const int got[9] = {s.x1, s.y1, s.width1, s.height1, s.x2, s.y2, s.width2, s.height2, s.mainInput};
  const int want[9] = {-20, 2, 301, 299, 3, 40, 641, 601, 2};
  for (int i = 0; i < 9; i++) EXPECT_EQ(want[i], got[i]) << "setting " << i;

  // The next apply sends the widths as the filter rounded them.
  Type(1001, "9");
  ASSERT_EQ(S_OK, m_page->Apply());
  ASSERT_EQ(2u, m_mixer.sent.size());
  // The first apply sent 301; 304 here means the page read the settings back from the mixer after
  // applying.
  EXPECT_EQ(304, m_mixer.sent[1].width1);
  EXPECT_EQ(644, m_mixer.sent[1].width2);
  EXPECT_EQ(9, m_mixer.sent[1].y1);
  EXPECT_EQ(-20, m_mixer.sent[1].x1);
}

TEST_F(SettingsPage, ClosingKeepsTypedValuesUntilApplied) {
  Open();
  Type(1002, "77");
  Deactivate();
  EXPECT_TRUE(m_mixer.sent.empty());
  Activate();
  // The mixer's x2 is still 0, so 77 can only come from the page, which keeps its values and its
  // dirty flag while it has no dialog.
  EXPECT_EQ(WSTR("77"), Text(1002));
  EXPECT_EQ(S_OK, m_page->IsPageDirty());
  ASSERT_EQ(S_OK, m_page->Apply());
  ASSERT_EQ(1u, m_mixer.sent.size());
  EXPECT_EQ(77, m_mixer.sent[0].x2);
}

TEST_F(SettingsPage, ObjectsThatAreNotMixersAreRefused) {
  CNotAMixer other;
  IUnknown* unk = &other;
  EXPECT_EQ(E_NOINTERFACE, m_page->SetObjects(1, &unk));
  // Asking for the missing interface must leave no reference behind.
  EXPECT_EQ(1, other.refs);
  RECT rc = {0, 0, 420, 270};
  // Called on the page itself, since the fixture's Activate insists on success. Without a mixer
  // there must be no dialog either.
  EXPECT_EQ(E_UNEXPECTED, m_page->Activate(m_frame, &rc, FALSE));
  EXPECT_EQ(nullptr, FindWindowExW(m_frame, nullptr, WSTR("#32770"), nullptr));

  // A mixer afterwards is taken; connecting again lets go of the first.
  CStandInMixer first;
  unk = &first;
  ASSERT_EQ(S_OK, m_page->SetObjects(1, &unk));
  EXPECT_EQ(2, first.refs);
  // Set before connecting, so the text 33 at the end tells this mixer from the first, whose x1 is
  // 0.
  m_mixer.settings.x1 = 33;
  unk = &m_mixer;
  ASSERT_EQ(S_OK, m_page->SetObjects(1, &unk));
  // The first mixer is a local that dies before TearDown, so the page must not hold it any longer.
  EXPECT_EQ(1, first.refs);
  ASSERT_EQ(S_OK, m_page->SetPageSite(&m_site));
  Activate();
  EXPECT_EQ(WSTR("33"), Text(1000));
}

TEST_F(SettingsPage, ReleasedWithoutDisconnectLetsGoOfTheMixer) {
  IUnknown* unk = &m_mixer;
  ASSERT_EQ(S_OK, m_page->SetObjects(1, &unk));
  EXPECT_EQ(2, m_mixer.refs);
  // The page is released while still connected, so its destruction has to give back the mixer's
  // reference.
  EXPECT_EQ(0u, m_page->Release());
  // Keeps TearDown from using the deleted page; its check of the mixer's count, back to 1,
  // completes this test.
  m_page = nullptr;
}

}  // namespace
