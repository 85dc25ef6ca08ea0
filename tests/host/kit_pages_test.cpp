// The kit's stream persistence and property pages: the version header
// around a filter's own data, and a page over a headless dialog with its
// site, dirty flag and Apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/page_user.h"
#include "persist.h"
#include "proppage.h"

namespace {

using WString = std::basic_string<WCHAR>;

DEFINE_GUID(CLSID_PersistProbe, 0x1D9A6C20, 0x4B31, 0x4A7E, 0x92, 0x0C, 0x55, 0x6E, 0x8F, 0x13, 0x27, 0x40);

// ---- CPersistStream ----

class CPersistProbe : public CUnknown, public CPersistStream {
 public:
  // The probe stands alone: no outer object for CUnknown, and neither a controlling unknown nor a
  // result pointer for CPersistStream.
  CPersistProbe() : CUnknown(NAME("Persist probe"), nullptr), CPersistStream(nullptr, nullptr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // CUnknown does not know this interface, so it must be answered here. GetInterface stores the
    // pointer and adds the reference that the caller releases.
    if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    *clsid = CLSID_PersistProbe;
    return S_OK;
  }
  // Save writes this number as the header. Load compares the header with it and refuses a higher
  // one, so version 1 still loads here and version 3 does not.
  DWORD GetSoftwareVersion() override { return 2; }
  HRESULT WriteToStream(IStream* s) override {
    HRESULT hr = WriteInt(s, m_a);
    return SUCCEEDED(hr) ? WriteInt(s, m_b) : hr;
  }
  // A stream that ends after the header leaves the values as they are.
  HRESULT ReadFromStream(IStream* s) override {
    // ReadInt reports failure through hr. If the first value is missing, the stream is accepted as
    // it is; if only the second is missing, the error is returned. The members are assigned after
    // both reads, so a failure never leaves one new value beside an old one.
    HRESULT hr = S_OK;
    int a = ReadInt(s, hr);
    if (FAILED(hr)) return S_OK;
    int b = ReadInt(s, hr);
    if (FAILED(hr)) return hr;
    m_a = a;
    m_b = b;
    return S_OK;
  }
  // Two values of 4 bytes. GetSizeMax adds 4 for the version header, which makes the 12 the test
  // expects.
  int SizeMax() override { return 8; }
  DWORD FileVersion() const { return mPS_dwFileVersion; }

  int m_a = 1;
  int m_b = 2;
};

// Returns a stream positioned at its start, ready for Load. The caller owns the reference, and
// TRUE ties the memory to the stream, so the last Release frees both.
IStream* StreamWith(const std::vector<BYTE>& bytes) {
  IStream* s = nullptr;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
  ULONG written = 0;
  if (!bytes.empty()) s->Write(bytes.data(), ULONG(bytes.size()), &written);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return s;
}

// Reads from the start, at most 64 bytes, and trims the result to what was there. The stream is
// left at the end of the data, so a caller must seek back before loading from it.
std::vector<BYTE> Contents(IStream* s) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::vector<BYTE> out(64);
  ULONG read = 0;
  s->Read(out.data(), ULONG(out.size()), &read);
  out.resize(read);
  return out;
}

TEST(PersistStream, SavesHeaderThenDataAndLoadsThemBack) {
  CPersistProbe* saved = new CPersistProbe();
  // A CUnknown object is created with a count of 0. This takes it to 1, and the matching
  // NonDelegatingRelease deletes it.
  saved->NonDelegatingAddRef();
  saved->m_a = 5;
  saved->m_b = -7;
  saved->SetDirty(TRUE);
  EXPECT_EQ(S_OK, saved->IsDirty());
  ULARGE_INTEGER max;
  ASSERT_EQ(S_OK, saved->GetSizeMax(&max));
  EXPECT_EQ(12u, max.QuadPart);
  IStream* s = StreamWith({});
  // TRUE asks Save to clear the dirty flag once the data is written.
  ASSERT_EQ(S_OK, saved->Save(s, TRUE));
  EXPECT_EQ(S_FALSE, saved->IsDirty());
  // Little-endian values of 4 bytes: version 2, then 5, then -7, which is 0xFFFFFFF9.
  std::vector<BYTE> want = {2, 0, 0, 0, 5, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(want, Contents(s));

  CPersistProbe* loaded = new CPersistProbe();
  loaded->NonDelegatingAddRef();
  // Marked dirty beforehand so that the S_FALSE checked below can only come from Load clearing the
  // flag.
  loaded->SetDirty(TRUE);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  ASSERT_EQ(S_OK, loaded->Load(s));
  EXPECT_EQ(5, loaded->m_a);
  EXPECT_EQ(-7, loaded->m_b);
  EXPECT_EQ(2u, loaded->FileVersion());
  EXPECT_EQ(S_FALSE, loaded->IsDirty());
  s->Release();
  saved->NonDelegatingRelease();
  loaded->NonDelegatingRelease();
}

TEST(PersistStream, LoadKeepsTheValuesOfStreamsItCannotUse) {
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    HRESULT result;
  } cases[] = {
      {"empty", {}, STG_E_READFAULT},
      {"short header", {2, 0}, STG_E_READFAULT},
      {"newer version", {3, 0, 0, 0, 9, 0, 0, 0, 9, 0, 0, 0}, VFW_E_INVALID_FILE_VERSION},
      {"header only", {1, 0, 0, 0}, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CPersistProbe* p = new CPersistProbe();
    p->NonDelegatingAddRef();
    IStream* s = StreamWith(c.bytes);
    // The first three streams fail at the header, before ReadFromStream is called. The last passes
    // with version 1 and leaves ReadFromStream nothing to read, which counts as success.
    EXPECT_EQ(c.result, p->Load(s));
    // The values from construction must survive in every case. The newer stream carries two 9s,
    // which would show here if its data were read despite the version.
    EXPECT_EQ(1, p->m_a);
    EXPECT_EQ(2, p->m_b);
    s->Release();
    p->NonDelegatingRelease();
  }
}

// ---- CBasePropertyPage ----

const int kDialogId = 200;
const int kTitleId = 3;
const int kEditX = 1000, kEditY = 1001, kCombo = 1016;

// The dialog and title: natively registered here, on Windows compiled from
// kit_pages_test.rc into the program.
#ifndef _WIN32
const DLGITEMTEMPLATEW kItems[] = {
    {u"BUTTON", -1, u"Position", BS_GROUPBOX, 5, 3, 128, 62},
    {u"STATIC", -1, u"X", 0, 14, 17, 65, 8},
    {u"EDIT", kEditX, u"", WS_TABSTOP | ES_AUTOHSCROLL, 86, 15, 40, 12},
    {u"EDIT", kEditY, u"", WS_TABSTOP | ES_AUTOHSCROLL, 86, 31, 40, 12},
    {u"COMBOBOX", kCombo, nullptr, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP, 121, 91, 48, 52},
};
const DLGTEMPLATEW kDialog = {WS_CHILD | DS_SETFONT,
                              0,
                              0,
                              200,
                              100,
                              nullptr,
                              u"MS Sans Serif",
                              8,
                              sizeof(kItems) / sizeof(kItems[0]),
                              kItems};
// Registered under the same ids that CProbePage passes to its base class, which is how the page
// finds its template and title.
ORV_DIALOG_RESOURCE(kDialogId, kDialog);
ORV_STRING_RESOURCE(kTitleId, u"Probe Settings");
#endif

using orv::test::CSite;
using orv::test::TextOf;
using orv::test::UserSelectItem;
using orv::test::UserTypeText;

// Skips spaces, takes one optional sign, then digits up to the first other character: "12abc"
// gives 12 and "-3" gives -3. Text without digits gives 0.
int ParseInt(const WCHAR* s) {
  while (*s == ' ') s++;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') s++;
  int v = 0;
  for (; *s >= '0' && *s <= '9'; s++) v = v * 10 + (*s - '0');
  return negative ? -v : v;
}

// A page with two numbers and a combo box. The base class calls the hooks: OnConnect from
// SetObjects, OnActivate once Activate has created the dialog, OnReceiveMessage for its messages,
// OnApplyChanges from Apply when the page is dirty, and OnDeactivate before the dialog is
// destroyed. The public counters let the tests see which hooks ran.
class CProbePage : public CBasePropertyPage {
 public:
  CProbePage() : CBasePropertyPage(NAME("Probe page"), nullptr, kDialogId, kTitleId) {}

  HRESULT OnConnect(IUnknown* unk) override {
    // Kept without a reference of its own, so it is good only for as long as the object lives;
    // OnDisconnect clears it.
    connected = unk;
    return unk ? S_OK : E_NOINTERFACE;
  }
  HRESULT OnDisconnect() override {
    connected = nullptr;
    return S_OK;
  }
  HRESULT OnActivate() override {
    WCHAR text[16];
    Format(m_x, text);
    // Setting the text makes the edit control send EN_CHANGE to the dialog. m_filled is still
    // false at this point, so OnReceiveMessage does not take it for a change by the user.
    SetWindowTextW(GetDlgItem(m_Dlg, kEditX), text);
    Format(m_y, text);
    SetWindowTextW(GetDlgItem(m_Dlg, kEditY), text);
    // Fills the list only when it is empty, so that activation never doubles the entries.
    if (SendDlgItemMessageW(m_Dlg, kCombo, CB_GETCOUNT, 0, 0) == 0) {
      // Index -1 appends. CB_INSERTSTRING ignores the CBS_SORT style, so the entries stay in the
      // order given.
      SendDlgItemMessageW(m_Dlg, kCombo, CB_INSERTSTRING, WPARAM(-1), LPARAM(WSTR("1")));
      SendDlgItemMessageW(m_Dlg, kCombo, CB_INSERTSTRING, WPARAM(-1), LPARAM(WSTR("2")));
    }
    // Must come after all the controls are filled; from here on, change notifications make the
    // page dirty.
    m_filled = true;
    return S_OK;
  }
  HRESULT OnDeactivate() override {
    m_filled = false;
    deactivated++;
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    applied++;
    // Returns before the controls are read, so m_x and m_y keep their values. The base class
    // clears the dirty flag only on success.
    if (failApply) return E_FAIL;
    WCHAR text[257];
    GetWindowTextW(GetDlgItem(m_Dlg, kEditX), text, 257);
    m_x = ParseInt(text);
    GetWindowTextW(GetDlgItem(m_Dlg, kEditY), text, 257);
    m_y = ParseInt(text);
    return S_OK;
  }
  INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == WM_INITDIALOG) initDialogs++;
    if (msg == WM_COMMAND) {
      // The high word of wParam carries the notification code. Edits and combo selections count as
      // changes, but only once the page is filled and while it is still clean, so a run of
      // keystrokes tells the site once.
      WORD code = HIWORD(wParam);
      // The site hears when the page turns dirty.
      if (m_filled && !m_bDirty && (code == EN_CHANGE || code == CBN_SELCHANGE)) {
        m_bDirty = TRUE;
        if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
      }
      return 1;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
  }
  HWND Dialog() const { return m_Dlg; }

  IUnknown* connected = nullptr;
  int initDialogs = 0, applied = 0, deactivated = 0;
  bool failApply = false;
  int m_x = 7, m_y = -3;

 private:
  // The output must hold 12 characters, enough for "-2147483648" and its terminator; the callers
  // pass 16. The digits are ASCII, so each char widens directly to a WCHAR.
  static void Format(int v, WCHAR* out) {
    char digits[16];
    snprintf(digits, sizeof digits, "%d", v);
    int i = 0;
    for (; digits[i]; i++) out[i] = WCHAR(digits[i]);
    out[i] = 0;
  }
  // True between the end of OnActivate and OnDeactivate, the only time when control notifications
  // count as user changes.
  bool m_filled = false;
};

class PropertyPage : public ::testing::Test {
 protected:
  void SetUp() override {
    m_page = new CProbePage();
    // Takes the count from 0 to 1 for the fixture, which gives it up in TearDown.
    m_page->NonDelegatingAddRef();
    // The page doubles as the object it is connected to. The pointer is borrowed and stays valid
    // until TearDown releases the page.
    m_unk = m_page->GetNonDelegatingUnknown();
  }
  void TearDown() override { m_page->NonDelegatingRelease(); }
  void Open() {
    // The object has to be set before Activate, which otherwise returns E_UNEXPECTED. The site
    // comes before it too, so that it is in place when the first change is reported.
    ASSERT_EQ(S_OK, m_page->SetObjects(1, &m_unk));
    ASSERT_EQ(S_OK, m_page->SetPageSite(&m_site));
    RECT rc = {0, 0, 300, 200};
    // The page is a child dialog; the desktop stands in for the property frame.
    ASSERT_EQ(S_OK, m_page->Activate(GetDesktopWindow(), &rc, FALSE))
        << "no dialog: under Wine the prefix needs a display driver (Graphics=null)";
  }
  CProbePage* m_page = nullptr;
  IUnknown* m_unk = nullptr;
  CSite m_site;
};

TEST_F(PropertyPage, DescribesItselfFromItsResources) {
  PROPPAGEINFO info;
  ASSERT_EQ(S_OK, m_page->GetPageInfo(&info));
  EXPECT_EQ(WSTR("Probe Settings"), WString(info.pszTitle));
  EXPECT_GT(info.size.cx, 0) << "no dialog: under Wine the prefix needs a display driver (Graphics=null)";
  EXPECT_GT(info.size.cy, 0);
  // GetPageInfo allocates the title with the COM allocator and leaves it to the caller to free.
  CoTaskMemFree(info.pszTitle);
  RECT rc = {0, 0, 10, 10};
  EXPECT_EQ(E_UNEXPECTED, m_page->Activate(nullptr, &rc, FALSE));  // no object yet
}

TEST_F(PropertyPage, FillingDoesNotDirtyButUserChangesDo) {
  Open();
  HWND dlg = m_page->Dialog();
  ASSERT_TRUE(IsWindow(dlg));
  EXPECT_EQ(1, m_page->initDialogs);
  EXPECT_EQ(m_unk, m_page->connected);
  EXPECT_EQ(WSTR("7"), TextOf(GetDlgItem(dlg, kEditX)));
  EXPECT_EQ(WSTR("-3"), TextOf(GetDlgItem(dlg, kEditY)));
  EXPECT_EQ(2, SendDlgItemMessageW(dlg, kCombo, CB_GETCOUNT, 0, 0));
  EXPECT_EQ(CB_ERR, SendDlgItemMessageW(dlg, kCombo, CB_GETCURSEL, 0, 0));
  EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
  // Neither the flag nor the site may have noticed the filling, though it set the text of both
  // edit fields.
  EXPECT_TRUE(m_site.changes.empty());

  // Nothing to apply yet.
  EXPECT_EQ(S_OK, m_page->Apply());
  // Apply on a clean page succeeds without calling OnApplyChanges.
  EXPECT_EQ(0, m_page->applied);

  // The field accepts letters, so the value comes from ParseInt, which stops at the "a" and gives
  // 12. The old value was 7, so the check on m_x shows that Apply read the control.
  ASSERT_TRUE(UserTypeText(GetDlgItem(dlg, kEditX), WSTR("12abc")));
  EXPECT_EQ(S_OK, m_page->IsPageDirty());
  ASSERT_EQ(1u, m_site.changes.size());
  EXPECT_EQ(DWORD(PROPPAGESTATUS_DIRTY), m_site.changes[0]);
  EXPECT_EQ(S_OK, m_page->Apply());
  EXPECT_EQ(1, m_page->applied);
  EXPECT_EQ(12, m_page->m_x);
  EXPECT_EQ(S_FALSE, m_page->IsPageDirty());

  // The page was clean again after Apply, so this shows that a combo selection makes it dirty just
  // as typing does. Index 1 is the entry "2".
  ASSERT_TRUE(UserSelectItem(GetDlgItem(dlg, kCombo), 1));
  EXPECT_EQ(S_OK, m_page->IsPageDirty());
  EXPECT_EQ(WSTR("2"), TextOf(GetDlgItem(dlg, kCombo)));

  // A failed apply keeps the changes pending.
  m_page->failApply = true;
  EXPECT_EQ(E_FAIL, m_page->Apply());
  EXPECT_EQ(S_OK, m_page->IsPageDirty());

  ASSERT_EQ(S_OK, m_page->Deactivate());
  EXPECT_EQ(1, m_page->deactivated);
  EXPECT_FALSE(IsWindow(dlg));
  // The dialog is gone after the first Deactivate, so a second one has nothing to close.
  EXPECT_EQ(E_UNEXPECTED, m_page->Deactivate());
  ASSERT_EQ(S_OK, m_page->SetPageSite(nullptr));
  EXPECT_EQ(E_UNEXPECTED, m_page->Apply());  // no site
  ASSERT_EQ(S_OK, m_page->SetObjects(0, nullptr));
  EXPECT_EQ(nullptr, m_page->connected);
  // Clearing the site made the page release every reference it had taken, which leaves only the
  // initial one.
  EXPECT_EQ(1, m_site.refs);
}

TEST_F(PropertyPage, ControlsBehaveLikeDialogControls) {
  Open();
  HWND dlg = m_page->Dialog();
  HWND edit = GetDlgItem(dlg, kEditY);
  EXPECT_EQ(kEditY, GetDlgCtrlID(edit));
  EXPECT_EQ(dlg, GetParent(edit));
  EXPECT_EQ(nullptr, GetDlgItem(dlg, 4242));
  // The limit applies to typed text, so the last two of the five characters are refused.
  SendMessageW(edit, EM_LIMITTEXT, 3, 0);
  UserTypeText(edit, WSTR("12345"));
  EXPECT_EQ(WSTR("123"), TextOf(edit));
  WCHAR small[3];
  // Three WCHARs hold two characters and the terminator. The result counts the characters copied,
  // without the terminator.
  EXPECT_EQ(2, GetWindowTextW(edit, small, 3));
  EXPECT_EQ(WSTR("12"), WString(small));

  const int combo = kCombo;
  SendDlgItemMessageW(dlg, combo, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(0, SendDlgItemMessageW(dlg, combo, CB_ADDSTRING, 0, LPARAM(WSTR("beta"))));
  // CB_ADDSTRING honours CBS_SORT and returns the index where the string landed. "Alpha" goes in
  // at 0 and moves "beta" to 1, the entry selected next.
  EXPECT_EQ(0, SendDlgItemMessageW(dlg, combo, CB_ADDSTRING, 0, LPARAM(WSTR("Alpha"))));  // sorted
  EXPECT_EQ(1, SendDlgItemMessageW(dlg, combo, CB_SETCURSEL, 1, 0));
  EXPECT_EQ(1, SendDlgItemMessageW(dlg, combo, CB_GETCURSEL, 0, 0));
  EXPECT_EQ(WSTR("beta"), TextOf(GetDlgItem(dlg, combo)));
  // With two entries, 5 is no valid selection, and 9 below is no valid place to insert.
  EXPECT_EQ(CB_ERR, SendDlgItemMessageW(dlg, combo, CB_SETCURSEL, 5, 0));
  EXPECT_EQ(CB_ERR, SendDlgItemMessageW(dlg, combo, CB_INSERTSTRING, 9, LPARAM(WSTR("x"))));
  ASSERT_EQ(S_OK, m_page->Deactivate());
  // Handles of a destroyed dialog are refused, never followed.
  EXPECT_EQ(0, GetWindowTextW(edit, small, 3));
  EXPECT_FALSE(SetWindowTextW(edit, WSTR("x")));
  m_page->SetPageSite(nullptr);
}

}  // namespace
