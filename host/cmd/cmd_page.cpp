// orvane page: the video mixer's settings page on a new mixer, headless. The
// mixer is created by its CLSID, its page by the CLSID the mixer lists; the
// page lives in a frame of ours, with a site, as a property frame holds it.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "cmdutil.h"
#include "commands.h"
#include "hostutil.h"
#include "orvane/blendrafilter.h"
#include "orvwin.h"

namespace {

using orv::host::Narrow;
using orv::host::SafeRelease;
using orv::host::Widen;

int Bad(const std::string& message) { return orv::host::BadArgument("page", message); }

int Failed(const std::string& what, HRESULT hr) { return orv::host::Failed("page", what, hr); }

struct Options {
  // A list of pairs and not a map: it keeps the order of the command line and lets the same
  // control be typed into twice.
  std::vector<std::pair<int, std::string>> typing;
  bool apply = false;
};

// The command line of orvane page, its options taken into *o.
orv::host::CommandLine Line(Options* o) {
  // The option handlers keep the pointer o, so the Options must outlive the returned CommandLine.
  return {
      "page",
      "[--type ID=TEXT]... [--apply]",
      "Opens the settings page of a new video mixer (\"Orvane Video Mixer\", registered, else loaded from orvane's "
      "own folder) without a display and prints its controls in dialog order: identifier, kind and text (a "
      "combo box: its items and selection). Then types each TEXT into the edit control ID, as a user would, "
      "applies the page when asked, and prints the nine settings the mixer then holds.",
      {
          {"--type", "ID=TEXT", "type TEXT into the edit control ID (in the order given)",
           [o](const orv::host::OptionArg& a) -> std::string {
             const char* eq = strchr(a.value, '=');
             char* end = nullptr;
             // strtol sets errno on overflow but does not clear it on success, so an older error
             // would otherwise refuse a good number.
             errno = 0;
             const long id = eq ? strtol(a.value, &end, 10) : 0;
             // The number has to end exactly at the first '=', so "12=a=b" gives control 12 and
             // the text "a=b", while "12x=a" and "=a" are refused. The range covers both readings
             // of a 16-bit identifier, signed as PrintControls shows it and unsigned.
             if (!eq || end != eq || eq == a.value || errno || id < -32768 || id > 65535)
               return std::string("--type needs ID=TEXT with a control identifier, not '") + a.value + "'";
             o->typing.emplace_back(int(id), std::string(eq + 1));
             return "";
           }},
          {"--apply", "", "apply the page after typing (without it, nothing reaches the mixer)",
           orv::host::SetFlag(&o->apply)},
          orv::host::NoFallbackOption(),
      }};
}

// The frame's side of the page: it hears when the page turns dirty.
class CPageSite : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *ppv = static_cast<IPropertyPageSite*>(this);
      // No AddRef before handing out the pointer, because the counts below are constants.
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the stack for longer than the page.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  // With fixed answers no Release can reach zero or delete the object, whose storage belongs to
  // Run.
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    // The flags are a bit mask, so the dirty bit is tested by itself. Once set, dirty stays set;
    // UsePage reads it after typing.
    if (flags & PROPPAGESTATUS_DIRTY) dirty = true;
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID* id) override {
    if (!id) return E_POINTER;
    *id = 0;
    return S_OK;
  }
  STDMETHODIMP GetPageContainer(IUnknown** unk) override {
    if (unk) *unk = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  bool dirty = false;
};

std::string TextOf(HWND hwnd) {
  WCHAR text[1024];
  // Leaves an empty string to convert if GetWindowTextW writes nothing. Text beyond 1023
  // characters is cut, as the last place is for the terminator.
  text[0] = 0;
  GetWindowTextW(hwnd, text, 1024);
  return Narrow(text);
}

std::string KindOf(HWND hwnd) {
  WCHAR name[64];
  name[0] = 0;
  GetClassNameW(hwnd, name, 64);
  const std::string cls = Narrow(name);
  // Push buttons, check boxes and group boxes share the class "Button"; the low four style bits
  // hold the type. Group boxes are told apart here, the others all print as "button".
  if (cls == "Button") return (GetWindowLongPtrW(hwnd, GWL_STYLE) & 0xF) == BS_GROUPBOX ? "group" : "button";
  if (cls == "ComboBox") return "combo";
  if (cls == "Edit") return "edit";
  if (cls == "Static") return "static";
  return cls;
}

void PrintControls(HWND dialog) {
  // Each call takes the previous child and returns the next sibling. The null class and title
  // match every window, and null ends the walk.
  for (HWND c = FindWindowExW(dialog, nullptr, nullptr, nullptr); c;
       c = FindWindowExW(dialog, c, nullptr, nullptr)) {
    const std::string kind = KindOf(c);
    // The cast to short prints an identifier of 65535 as -1, the usual number of a label nobody
    // addresses.
    printf("%6d  %-6s  \"%s\"", int(short(GetDlgCtrlID(c))), kind.c_str(), TextOf(c).c_str());
    if (kind == "combo") {
      const int count = int(SendMessageW(c, CB_GETCOUNT, 0, 0));
      printf(" items");
      for (int i = 0; i < count; i++) {
        WCHAR item[256];
        item[0] = 0;
        // The length leaves out the terminator, so 255 is the longest text that fits item. A
        // longer one is not fetched and prints as an empty string.
        if (SendMessageW(c, CB_GETLBTEXTLEN, WPARAM(i), 0) < 256)
          SendMessageW(c, CB_GETLBTEXT, WPARAM(i), LPARAM(item));
        printf(" \"%s\"", Narrow(item).c_str());
      }
      const int selected = int(SendMessageW(c, CB_GETCURSEL, 0, 0));
      // CB_GETCURSEL answers CB_ERR, which is -1, when nothing is selected.
      if (selected < 0)
        printf(", no selection");
      else
        printf(", selected %d", selected);
    }
    printf("\n");
  }
}

void PrintSettings(const BlendraSettings& s) {
  printf("settings: x1=%d y1=%d width1=%d height1=%d x2=%d y2=%d width2=%d height2=%d mainInput=%d\n", s.x1,
         s.y1, s.width1, s.height1, s.x2, s.y2, s.width2, s.height2, s.mainInput);
}

// Types into the page's edits, applies when asked and prints the settings.
int UsePage(IPropertyPage* page, HWND dialog, CPageSite* site, IBlendra* blendra, const Options& o) {
  // Checks every target before anything is printed or typed, so a wrong identifier in the last
  // --type does not leave the earlier ones half done.
  for (const auto& t : o.typing) {
    HWND edit = GetDlgItem(dialog, t.first);
    if (!edit) return Bad("the page has no control " + std::to_string(t.first));
    if (KindOf(edit) != "edit")
      return Bad("control " + std::to_string(t.first) + " is a " + KindOf(edit) + ", not an edit");
  }
  PROPPAGEINFO info;
  if (SUCCEEDED(page->GetPageInfo(&info))) {
    printf("page \"%s\"\n", Narrow(info.pszTitle ? info.pszTitle : u"").c_str());
    // The title is task memory that GetPageInfo hands over to its caller.
    CoTaskMemFree(info.pszTitle);
  }
  PrintControls(dialog);
  for (const auto& t : o.typing) {
    if (!OrvUserTypeText(GetDlgItem(dialog, t.first), Widen(t.second).c_str()))
      return Failed("typing into control " + std::to_string(t.first) + " failed", E_FAIL);
  }
  // Says dirty when both sides agree: the site was notified and the page itself answers S_OK. This
  // comes before Apply, which may reset the page's answer.
  if (!o.typing.empty()) printf("page %s\n", site->dirty && page->IsPageDirty() == S_OK ? "dirty" : "clean");
  if (o.apply) {
    const HRESULT hr = page->Apply();
    if (FAILED(hr)) return Failed("the page refused to apply", hr);
    printf("applied\n");
  }
  BlendraSettings s;
  // Read from the mixer and not from the edit controls, so the line shows what really arrived
  // there.
  const HRESULT hr = blendra->GetSettings(&s);
  if (FAILED(hr)) return Failed("GetSettings failed", hr);
  PrintSettings(s);
  return 0;
}

// Builds the chain mixer, page list, page, frame, activated dialog, and lets UsePage work on it.
// Once the mixer exists, a failing step sets status and skips the later ones, and control still
// falls through to the shared clean-up at the end.
int Run(const Options& o) {
  IBaseFilter* filter = nullptr;
  IBlendra* blendra = nullptr;
  std::string why;
  HRESULT hr = orv::host::CreateFilter(orv::host::kVideoMixer, &filter, &blendra, &why);
  if (FAILED(hr)) return Failed(why, hr);
  ISpecifyPropertyPages* specify = nullptr;
  IPropertyPage* page = nullptr;
  HWND frame = nullptr;
  CPageSite site;
  CAUUID pages = {0, nullptr};
  int status = 0;
  // The || stops at the first failure, so GetPages is called on a valid pointer and hr keeps the
  // code of the call that failed.
  if (FAILED(hr = filter->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify))) ||
      FAILED(hr = specify->GetPages(&pages))) {
    status = Failed("the mixer lists no property pages", hr);
  } else if (pages.cElems < 1 || !pages.pElems) {
    // Here hr holds a success code, as the call worked but listed nothing, so E_FAIL is reported
    // instead.
    status = Failed("the mixer lists no property pages", E_FAIL);
  } else if (FAILED(hr = orv::host::CreateServedObject(pages.pElems[0], orv::host::kVideoMixer.library,
                                                    IID_IPropertyPage, reinterpret_cast<void**>(&page)))) {
    // A GUID in braces takes 38 characters and a terminator, which fit in 40.
    OLECHAR clsid[40];
    StringFromGUID2(pages.pElems[0], clsid, 40);
    status = Failed("cannot create the settings page " + Narrow(clsid), hr);
  } else {
    // The frame: a top-level dialog for the page to be a child of.
    static const DLGTEMPLATEW kFrame = {0, 0, 0, 300, 200, u"Orvane Video Mixer", nullptr, 0, 0, nullptr};
    frame = CreateDialogIndirectParamW(nullptr, &kFrame, nullptr, nullptr, 0);
    IUnknown* object = filter;
    RECT rc = {0, 0, 420, 270};
    HWND dialog = nullptr;
    if (!frame) {
      status = Failed("cannot make the page's frame", E_OUTOFMEMORY);
    } else if (FAILED(hr = page->SetObjects(1, &object))) {
      status = Failed("the page refused the mixer", hr);
    } else if (FAILED(hr = page->SetPageSite(&site)) || FAILED(hr = page->Activate(frame, &rc, FALSE)) ||
               !(dialog = FindWindowExW(frame, nullptr, u"#32770", nullptr))) {
      // hr can be a success code here, when Activate worked but no child of the dialog class
      // #32770 was found; E_FAIL stands in for it.
      status = Failed("cannot open the settings page", FAILED(hr) ? hr : E_FAIL);
    } else {
      status = UsePage(page, dialog, &site, blendra, o);
    }
    // dialog is set after a successful Activate, so Deactivate is not called on a page that was
    // not activated.
    if (dialog) page->Deactivate();
    // The site lives on this stack frame, so the page has to let go of it before Run returns. The
    // mixer is taken back next, ahead of the releases below.
    page->SetPageSite(nullptr);
    page->SetObjects(0, nullptr);
  }
  if (frame) DestroyWindow(frame);
  // GetPages allocates the array for its caller to free; pElems is still null if that step was not
  // reached.
  CoTaskMemFree(pages.pElems);
  SafeRelease(page);
  SafeRelease(specify);
  SafeRelease(blendra);
  SafeRelease(filter);
  return status;
}

}  // namespace

int CmdPage(int argc, char** argv) {
  Options o;
  const int parsed = orv::host::ParseCommandLine(Line(&o), argc, argv);
  if (parsed >= 0) return parsed;
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int status = Run(o);
  // Balances a CoInitializeEx that succeeded, and comes after Run has released its interfaces.
  if (SUCCEEDED(init)) CoUninitialize();
  return status;
}
