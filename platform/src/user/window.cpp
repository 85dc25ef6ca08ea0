// Headless dialogs: windows that hold texts, identifiers, combo box lists
// and a dialog procedure, created from templates in memory.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "native/winkernel.h"
#include "native/winuser.h"
#include "user/resources.h"

namespace {

// Imitates a small part of the Windows dialog API without a screen. Templates, registered per
// module or passed directly, become a dialog record with its controls, and a handle is simply the
// address of such a record, valid while it is in g_windows. Messages enter through SendMessageW:
// dialogs pass most of them to their procedure, while controls are handled in ControlMessage,
// which may notify the dialog with WM_COMMAND. One recursive lock guards windows and resources,
// and it is released around calls to dialog procedures, so window pointers must be looked up again
// after such a call. The two OrvUser functions act as a user would, changing a control and then
// notifying its dialog.
enum class Kind { kDialog, kEdit, kCombo, kStatic, kButton, kOther };

// One record serves dialogs and controls alike. A control has no children and no procedure; its
// parent is the dialog that owns it and frees it.
struct Window {
  Kind kind = Kind::kOther;
  Window* parent = nullptr;
  std::vector<Window*> children;  // a dialog's controls, owned
  int id = -1;
  DWORD style = 0;
  std::u16string text;
  RECT rect = {0, 0, 0, 0};
  bool visible = false;
  DLGPROC proc = nullptr;
  LONG_PTR userData = 0;
  LONG_PTR dlgUser = 0;
  LONG_PTR msgResult = 0;
  // Counted in UTF-16 units. OrvUserTypeText applies it; WM_SETTEXT stores longer texts whole.
  size_t limit = 30000;               // edit controls
  std::vector<std::u16string> items;  // combo boxes
  // An index into items, or CB_ERR (-1) for none. Code that inserts or removes items must move it
  // along, because WM_GETTEXT uses it as an index without a further range check.
  int selection = CB_ERR;
  // Set before WM_DESTROY is sent. From then on a second DestroyWindow fails, control
  // notifications stop and FindWindowExW no longer lists the dialog.
  bool destroying = false;
  unsigned long long serial = 0;  // creation order, for FindWindowExW
};

// Every live window; handles are validated against it.
std::recursive_mutex g_lock;
// Allocated and never deleted, so it is still usable by calls made while static objects are being
// destroyed.
std::set<Window*>* g_windows = new std::set<Window*>();
unsigned long long g_serial = 0;

// A shared_ptr<void> made from a shared_ptr<TemplateCopy> remembers how to destroy the real type,
// so the template type can be declared further down.
struct Resources {
  std::map<UINT, std::shared_ptr<void>> dialogs;  // owned copies (TemplateCopy)
  std::map<UINT, std::u16string> strings;
  std::map<UINT, std::vector<uint8_t>> bitmaps;  // BMP files
};
std::map<HINSTANCE, Resources>* g_resources = new std::map<HINSTANCE, Resources>();

// A template with its own strings and items.
struct TemplateCopy {
  // Its caption, font and items pointers lead into the members below, so a filled TemplateCopy
  // must not be copied, nor its strings or vectors changed.
  DLGTEMPLATEW header;
  std::u16string caption, font;
  std::vector<DLGITEMTEMPLATEW> items;
  std::vector<std::u16string> classes, texts;
};

std::u16string Text(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// Compares the address with the live set without reading through it, so a handle to a freed window
// can be tested. The caller must hold g_lock for as long as it uses the result.
Window* Lookup(HWND hwnd) {
  Window* w = reinterpret_cast<Window*>(hwnd);
  return g_windows->count(w) ? w : nullptr;
}

HWND Handle(Window* w) { return reinterpret_cast<HWND>(w); }

// Only a is folded, so b must be given in upper case. Both must end together: "Edit" matches
// "EDIT", while "EditX" does not.
bool SameClass(LPCWSTR a, const char* b) {
  if (!a) return false;
  for (; *a && *b; a++, b++) {
    char16_t c = *a >= u'a' && *a <= u'z' ? char16_t(*a - 32) : *a;
    if (c != char16_t(*b)) return false;
  }
  return *a == 0 && *b == 0;
}

Kind KindOf(LPCWSTR className) {
  if (SameClass(className, "EDIT")) return Kind::kEdit;
  if (SameClass(className, "COMBOBOX")) return Kind::kCombo;
  if (SameClass(className, "STATIC")) return Kind::kStatic;
  if (SameClass(className, "BUTTON")) return Kind::kButton;
  return Kind::kOther;
}

// The class name Windows gives each kind.
const char* ClassName(Kind kind) {
  switch (kind) {
    case Kind::kDialog:
      return "#32770";
    case Kind::kEdit:
      return "Edit";
    case Kind::kCombo:
      return "ComboBox";
    case Kind::kStatic:
      return "Static";
    case Kind::kButton:
      return "Button";
    case Kind::kOther:
      break;
  }
  return "";
}

// Whether the window is of the named class (any class for a null name).
bool OfClass(const Window* w, LPCWSTR className) {
  if (!className) return true;
  if (w->kind == Kind::kDialog) return SameClass(className, "#32770");
  // A control of an unrecognised class does not keep its class name, so it is found only when no
  // class is asked for.
  return w->kind != Kind::kOther && KindOf(className) == w->kind;
}

bool Sorted(const Window* w) { return (w->style & CBS_SORT) != 0; }

// Compares as upper case, ASCII only. A prefix sorts first, so "ab" comes before "ABC". Two texts
// are equal when neither is less than the other, which the exact search relies on.
bool LessNoCase(const std::u16string& a, const std::u16string& b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; i++) {
    char16_t ca = a[i] >= u'a' && a[i] <= u'z' ? char16_t(a[i] - 32) : a[i];
    char16_t cb = b[i] >= u'a' && b[i] <= u'z' ? char16_t(b[i] - 32) : b[i];
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

// Calls the dialog procedure of w's dialog with a notification, unlocked.
void NotifyParent(Window* control, WORD code) {
  Window* dialog = control->parent;
  // A dialog being destroyed gets no more notifications from its controls.
  if (!dialog || !dialog->proc || dialog->destroying) return;
  DLGPROC proc = dialog->proc;
  HWND hDialog = Handle(dialog);
  // The low word is the control's id and the high word the code: id 5 with EN_CHANGE (0x0300)
  // gives 0x03000005.
  WPARAM wParam = MAKEWPARAM(WORD(control->id), code);
  LPARAM lParam = LPARAM(Handle(control));
  // This undoes one level of the recursive lock, so callers must hold it exactly once for other
  // threads to get in. The procedure may destroy the dialog and this control with it, so callers
  // must not touch the control afterwards.
  g_lock.unlock();
  proc(hDialog, WM_COMMAND, wParam, lParam);
  g_lock.lock();
}

// Copies text into a caller's buffer of size chars; returns the count copied.
LRESULT CopyOut(const std::u16string& text, WCHAR* buffer, size_t size) {
  // A size of 4 and the text "hello" give "hel" plus the null, and 3 is returned.
  if (!buffer || size == 0) return 0;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  for (size_t i = 0; i < n; i++) buffer[i] = text[i];
  buffer[n] = 0;
  return LRESULT(n);
}

// A control's own handling of a message; g_lock held (released around notifications).
LRESULT ControlMessage(Window* w, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SETTEXT:
      w->text = Text(reinterpret_cast<LPCWSTR>(lParam));
      // Sent after the text is stored, so the procedure reads the new text when it asks for it.
      if (w->kind == Kind::kEdit) NotifyParent(w, EN_CHANGE);
      return TRUE;
    case WM_GETTEXT:
      // The low two style bits hold the combo type as a number, so they are compared as a whole
      // instead of testing one bit. A drop-down list has no text of its own and reports its
      // selected item, or an empty text with no selection.
      if (w->kind == Kind::kCombo && (w->style & 0x3) == CBS_DROPDOWNLIST)
        return CopyOut(w->selection >= 0 ? w->items[size_t(w->selection)] : std::u16string(),
                       reinterpret_cast<WCHAR*>(lParam), size_t(wParam));
      return CopyOut(w->text, reinterpret_cast<WCHAR*>(lParam), size_t(wParam));
    case WM_GETTEXTLENGTH:
      if (w->kind == Kind::kCombo && (w->style & 0x3) == CBS_DROPDOWNLIST)
        return w->selection >= 0 ? LRESULT(w->items[size_t(w->selection)].size()) : 0;
      return LRESULT(w->text.size());
  }
  if (w->kind == Kind::kEdit) {
    if (msg == EM_LIMITTEXT) {
      // Zero asks for the largest limit. Text already in the control is not shortened.
      w->limit = wParam ? size_t(wParam) : size_t(0x7FFFFFFE);
      return 0;
    }
    if (msg == EM_GETLIMITTEXT) return LRESULT(w->limit);
  }
  if (w->kind == Kind::kCombo) {
    // Taken before any change, which is why a deletion reports count - 1.
    const int count = int(w->items.size());
    switch (msg) {
      case CB_ADDSTRING: {
        std::u16string s = Text(reinterpret_cast<LPCWSTR>(lParam));
        size_t at = w->items.size();
        if (Sorted(w)) {
          // Stops at the first item greater than s, so equal texts keep their order of arrival.
          // Adding "b" to "A", "C" gives position 1.
          at = 0;
          while (at < w->items.size() && !LessNoCase(s, w->items[at])) at++;
        }
        w->items.insert(w->items.begin() + long(at), s);
        // Keeps the same item selected when one goes in at or before it. With no selection the
        // value is -1, below every position, and stays as it is.
        if (w->selection >= int(at)) w->selection++;
        return LRESULT(at);
      }
      case CB_INSERTSTRING: {
        int at = int(wParam);
        // Position -1 appends. The sort style is not applied to an explicit insertion.
        if (at == -1) at = count;
        if (at < 0 || at > count) return CB_ERR;
        w->items.insert(w->items.begin() + at, Text(reinterpret_cast<LPCWSTR>(lParam)));
        if (w->selection >= at) w->selection++;
        return at;
      }
      case CB_DELETESTRING: {
        int at = int(wParam);
        if (at < 0 || at >= count) return CB_ERR;
        // Removing an item before the selected one shifts the selection down: with item 2
        // selected, deleting item 0 leaves 1. Deleting the selected item clears the selection.
        w->items.erase(w->items.begin() + at);
        if (w->selection == at)
          w->selection = CB_ERR;
        else if (w->selection > at)
          w->selection--;
        return count - 1;
      }
      case CB_RESETCONTENT:
        w->items.clear();
        w->selection = CB_ERR;
        return TRUE;
      case CB_GETCOUNT:
        return count;
      case CB_GETCURSEL:
        return w->selection;
      case CB_SETCURSEL: {
        int at = int(wParam);
        // An index out of range, including the usual -1, clears the selection and returns CB_ERR.
        // No notification is sent from here, in contrast to OrvUserSelectItem.
        if (at < 0 || at >= count) {
          w->selection = CB_ERR;
          return CB_ERR;
        }
        w->selection = at;
        return at;
      }
      case CB_GETLBTEXTLEN:
        return int(wParam) >= 0 && int(wParam) < count ? LRESULT(w->items[wParam].size()) : CB_ERR;
      case CB_GETLBTEXT: {
        if (int(wParam) < 0 || int(wParam) >= count || !lParam) return CB_ERR;
        const std::u16string& s = w->items[wParam];
        WCHAR* out = reinterpret_cast<WCHAR*>(lParam);
        // The message carries no buffer size; the caller must provide room for the length from
        // CB_GETLBTEXTLEN plus one for the null.
        for (size_t i = 0; i < s.size(); i++) out[i] = s[i];
        out[s.size()] = 0;
        return LRESULT(s.size());
      }
      case CB_FINDSTRINGEXACT: {
        std::u16string s = Text(reinterpret_cast<LPCWSTR>(lParam));
        int start = int(wParam);
        for (int k = 1; k <= count; k++) {
          // The search starts after the given item and wraps, so that item is tried last. With 3
          // items and start 1 the order is 2, 0, 1; a negative start searches from item 0.
          int i = (start + k) % (count ? count : 1);
          if (start < 0) i = k - 1;
          if (!LessNoCase(s, w->items[size_t(i)]) && !LessNoCase(w->items[size_t(i)], s)) return i;
        }
        return CB_ERR;
      }
    }
  }
  return 0;
}

// Needs g_lock held. Controls go first, and each window leaves the live set before its memory is
// freed, so its handle fails Lookup from then on.
void FreeWindow(Window* w) {
  for (Window* c : w->children) FreeWindow(c);
  g_windows->erase(w);
  // Dialogs made with it as their parent outlive it without one.
  if (w->kind == Kind::kDialog)
    for (Window* d : *g_windows)
      if (d->parent == w) d->parent = nullptr;
  delete w;
}

// Dialog units to pixels with the usual 8-point base units (6 x 13).
LONG DluX(int v) { return LONG(v) * 6 / 4; }
// Division drops the fraction: 14 units give 182 / 8 = 22 pixels.
LONG DluY(int v) { return LONG(v) * 13 / 8; }

// Both dialog creation functions end here. Texts are copied into the windows, so the template need
// not outlive the call. A parent handle that is not a live window gives a dialog without a parent.
HWND Create(LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc, LPARAM init) {
  if (!tmpl || (tmpl->cItems && !tmpl->items)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // As on Windows, a child window needs a parent.
  if ((tmpl->style & WS_CHILD) && !parent) {
    SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
    return nullptr;
  }
  Window* dialog = nullptr;
  HWND first = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    try {
      std::unique_ptr<Window> d(new Window());
      d->kind = Kind::kDialog;
      d->style = tmpl->style;
      d->text = Text(tmpl->caption);
      // The far edges are converted from the sum, so rectangles that touch in dialog units also
      // touch in pixels. With x = 1 and cx = 1 the right edge is 2 * 6 / 4 = 3, where converting
      // the parts separately would give 1 + 1 = 2.
      d->rect = {DluX(tmpl->x), DluY(tmpl->y), DluX(tmpl->x + tmpl->cx), DluY(tmpl->y + tmpl->cy)};
      d->visible = (tmpl->style & WS_VISIBLE) != 0;
      d->proc = proc;
      d->parent = Lookup(parent);
      d->serial = ++g_serial;
      for (UINT i = 0; i < tmpl->cItems; i++) {
        const DLGITEMTEMPLATEW& it = tmpl->items[i];
        std::unique_ptr<Window> c(new Window());
        c->kind = KindOf(it.className);
        c->parent = d.get();
        c->id = it.id;
        c->style = it.style;
        c->text = Text(it.text);
        c->rect = {DluX(it.x), DluY(it.y), DluX(it.x + it.cx), DluY(it.y + it.cy)};
        c->visible = true;
        // The vector receives the pointer before c gives it up, so a push_back that throws still
        // frees this control.
        d->children.push_back(c.get());
        c.release();
      }
      g_windows->insert(d.get());
      for (Window* c : d->children) g_windows->insert(c);
      dialog = d.release();
      if (!dialog->children.empty()) first = Handle(dialog->children[0]);
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  HWND h = Handle(dialog);
  // Called with the lock released and the dialog already registered, so the procedure can look up
  // and fill its controls. It gets the first control, or null, in wParam; its result is ignored.
  if (proc) proc(h, WM_INITDIALOG, WPARAM(first), init);
  return h;
}

}  // namespace

// Makes a deep copy, so the caller's template may go away after the call. Registering an id again
// replaces the entry, while a creation already using the old copy keeps it alive.
BOOL WINAPI OrvRegisterDialogResource(HINSTANCE module, UINT id, LPCDLGTEMPLATEW tmpl) {
  if (!tmpl || (tmpl->cItems && !tmpl->items)) return FALSE;
  try {
    auto copy = std::make_shared<TemplateCopy>();
    copy->header = *tmpl;
    copy->caption = Text(tmpl->caption);
    copy->font = Text(tmpl->fontFace);
    copy->classes.reserve(tmpl->cItems);
    copy->texts.reserve(tmpl->cItems);
    for (UINT i = 0; i < tmpl->cItems; i++) {
      copy->classes.push_back(Text(tmpl->items[i].className));
      copy->texts.push_back(Text(tmpl->items[i].text));
    }
    // A second pass, because pointers may be taken only once classes and texts are complete. Short
    // strings can hold their characters inside the string object, so a vector that moved its
    // elements would leave such pointers dangling.
    for (UINT i = 0; i < tmpl->cItems; i++) {
      DLGITEMTEMPLATEW it = tmpl->items[i];
      it.className = copy->classes[i].c_str();
      it.text = tmpl->items[i].text ? copy->texts[i].c_str() : nullptr;
      copy->items.push_back(it);
    }
    copy->header.caption = tmpl->caption ? copy->caption.c_str() : nullptr;
    copy->header.fontFace = tmpl->fontFace ? copy->font.c_str() : nullptr;
    // Set after the loop, since items may move its storage while it grows.
    copy->header.items = copy->items.empty() ? nullptr : copy->items.data();
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    (*g_resources)[module].dialogs[id] = copy;
    return TRUE;
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}

BOOL WINAPI OrvRegisterStringResource(HINSTANCE module, UINT id, LPCWSTR text) {
  if (!text) return FALSE;
  try {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    (*g_resources)[module].strings[id] = text;
    return TRUE;
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}

BOOL WINAPI OrvRegisterBitmapResource(HINSTANCE module, UINT id, const void* bmpFile, SIZE_T bytes) {
  if (!bmpFile || bytes == 0) return FALSE;
  try {
    const uint8_t* p = static_cast<const uint8_t*>(bmpFile);
    // Copied before the lock is taken. The swap below leaves the old bytes in this vector, and
    // they are freed after the lock is released because it was declared first.
    std::vector<uint8_t> copy(p, p + bytes);
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    (*g_resources)[module].bitmaps[id].swap(copy);
    return TRUE;
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}

bool orv::user::CopyBitmapResource(HINSTANCE module, UINT id, std::vector<uint8_t>* bmpFile) {
  try {
    // Held while the bytes are copied, so the module cannot be unregistered halfway; the caller's
    // copy is independent afterwards.
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    auto m = g_resources->find(module);
    if (m == g_resources->end()) return false;
    auto b = m->second.bitmaps.find(id);
    if (b == m->second.bitmaps.end()) return false;
    *bmpFile = b->second;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Dialogs already created keep working, since they hold their own copies of the texts.
void WINAPI OrvUnregisterResources(HINSTANCE module) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  g_resources->erase(module);
}

HWND WINAPI CreateDialogParamW(HINSTANCE module, LPCWSTR templateName, HWND parent, DLGPROC proc,
                               LPARAM init) {
  // Shares ownership of the template, so it stays valid after the lock is released even if the
  // module is unregistered meanwhile.
  std::shared_ptr<void> found;
  {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    auto m = g_resources->find(module);
    // Only integer ids can be found; a template named by a string ends in the not-found error.
    if (IS_INTRESOURCE(templateName) && m != g_resources->end()) {
      auto d = m->second.dialogs.find(UINT(ULONG_PTR(templateName)));
      if (d != m->second.dialogs.end()) found = d->second;
    }
  }
  if (!found) {
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
    return nullptr;
  }
  // The cast holds because OrvRegisterDialogResource, the one place that fills the map, stores
  // TemplateCopy objects.
  return Create(&static_cast<TemplateCopy*>(found.get())->header, parent, proc, init);
}

HWND WINAPI CreateDialogIndirectParamW(HINSTANCE, LPCDLGTEMPLATEW tmpl, HWND parent, DLGPROC proc,
                                       LPARAM init) {
  return Create(tmpl, parent, proc, init);
}

BOOL WINAPI DestroyWindow(HWND hwnd) {
  std::unique_lock<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(hwnd);
  if (!w || w->destroying) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A control goes with its dialog.
  if (w->kind != Kind::kDialog) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Must be set before the lock is released, so that a DestroyWindow call from within the
  // procedure, or from another thread, fails instead of freeing the window twice.
  w->destroying = true;
  DLGPROC proc = w->proc;
  if (proc) {
    hold.unlock();
    proc(hwnd, WM_DESTROY, 0, 0);
    hold.lock();
  }
  // The lock was released during WM_DESTROY, so the handle is checked again. The controls are
  // still present while the procedure handles that message.
  if (Lookup(hwnd)) FreeWindow(w);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  return Lookup(hwnd) != nullptr;
}

BOOL WINAPI IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(hwnd);
  return w && w->visible;
}

// Returns the earlier visibility, not success. Every command other than SW_HIDE simply shows the
// window.
BOOL WINAPI ShowWindow(HWND hwnd, int cmdShow) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(hwnd);
  if (!w) return FALSE;
  BOOL was = w->visible;
  w->visible = cmdShow != SW_HIDE;
  return was;
}

BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(hwnd);
  if (!w) return FALSE;
  // Stored as edges, not as a size: x = 10 and width = 100 give a right edge of 110. Controls are
  // not moved along with their dialog.
  w->rect = {x, y, x + width, y + height};
  return TRUE;
}

BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->rect;
  return TRUE;
}

HWND WINAPI GetParent(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(hwnd);
  return w ? Handle(w->parent) : nullptr;
}

HWND WINAPI FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* p = Lookup(parent);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // A dialog's controls in template order, then the dialogs made with it as
  // their parent in the order they were made.
  std::vector<Window*> children = p->children;
  std::vector<Window*> dialogs;
  for (Window* w : *g_windows)
    if (w->kind == Kind::kDialog && w->parent == p && !w->destroying) dialogs.push_back(w);
  // The live set is ordered by address, which says nothing about age, so the serial restores the
  // creation order.
  std::sort(dialogs.begin(), dialogs.end(),
            [](const Window* a, const Window* b) { return a->serial < b->serial; });
  children.insert(children.end(), dialogs.begin(), dialogs.end());
  // Passing each result back as childAfter walks through all matches. A childAfter that is not in
  // the list ends the search with null.
  size_t i = 0;
  if (childAfter) {
    while (i < children.size() && Handle(children[i]) != childAfter) i++;
    if (i == children.size()) return nullptr;
    i++;
  }
  for (; i < children.size(); i++) {
    Window* c = children[i];
    // The class ignores ASCII case, but the window name must match exactly.
    if (OfClass(c, className) && (!windowName || c->text == windowName)) return Handle(c);
  }
  return nullptr;
}

int WINAPI GetClassNameW(HWND hwnd, LPWSTR className, int maxCount) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const char* name = ClassName(w->kind);
  std::u16string wide(name, name + strlen(name));
  // A maxCount of zero or less copies nothing. A buffer of 4 receives "Edi" for an edit control,
  // and 3 is returned.
  return int(CopyOut(wide, className, maxCount > 0 ? size_t(maxCount) : 0));
}

HWND WINAPI GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* d = Lookup(dialog);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // When several controls share an id, the first in template order wins.
  for (Window* c : d->children)
    if (c->id == id) return Handle(c);
  SetLastError(1421);  // ERROR_CONTROL_ID_NOT_FOUND
  return nullptr;
}

int WINAPI GetDlgCtrlID(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(hwnd);
  return w && w->kind != Kind::kDialog ? w->id : 0;
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND hwnd, int index) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(hwnd);
  if (!w) return 0;
  if (index == GWLP_USERDATA) return w->userData;
  if (index == GWL_STYLE) return LONG_PTR(w->style | (w->visible ? WS_VISIBLE : 0));
  // These two slots exist for dialogs only; asking a control for them gives 0.
  if (w->kind == Kind::kDialog && index == DWLP_USER) return w->dlgUser;
  if (w->kind == Kind::kDialog && index == DWLP_MSGRESULT) return w->msgResult;
  return 0;
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(hwnd);
  if (!w) return 0;
  LONG_PTR* slot = nullptr;
  if (index == GWLP_USERDATA)
    slot = &w->userData;
  else if (w->kind == Kind::kDialog && index == DWLP_USER)
    slot = &w->dlgUser;
  else if (w->kind == Kind::kDialog && index == DWLP_MSGRESULT)
    slot = &w->msgResult;
  // An index without a slot stores nothing and returns 0, the same result as for an old value of
  // 0.
  if (!slot) return 0;
  LONG_PTR old = *slot;
  *slot = value;
  return old;
}

LRESULT WINAPI SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::unique_lock<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(hwnd);
  if (!w) return 0;
  // The three text messages are answered here and do not reach the dialog procedure. Everything
  // else goes to it, and its return value is passed straight back.
  if (w->kind == Kind::kDialog) {
    if (msg == WM_SETTEXT) {
      w->text = Text(reinterpret_cast<LPCWSTR>(lParam));
      return TRUE;
    }
    if (msg == WM_GETTEXT) return CopyOut(w->text, reinterpret_cast<WCHAR*>(lParam), size_t(wParam));
    if (msg == WM_GETTEXTLENGTH) return LRESULT(w->text.size());
    DLGPROC proc = w->proc;
    if (!proc) return 0;
    // Released so that the procedure can wait for other threads that use windows. After this line
    // w must not be used, which is why proc was copied first.
    hold.unlock();
    return proc(hwnd, msg, wParam, lParam);
  }
  return ControlMessage(w, msg, wParam, lParam);
}

LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The lock is released between finding the item and sending to it; SendMessageW checks the
  // handle again.
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessageW(item, msg, wParam, lParam) : 0;
}

BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR text) {
  // SendMessageW returns 0 for a dead handle without setting an error, so the check is made here
  // to report one.
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return SendMessageW(hwnd, WM_SETTEXT, 0, LPARAM(text ? text : u"")) != 0;
}

int WINAPI GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount) {
  if (!text || maxCount <= 0) return 0;
  // Leaves an empty text in the buffer even when the handle is not valid and SendMessageW writes
  // nothing.
  text[0] = 0;
  return int(SendMessageW(hwnd, WM_GETTEXT, WPARAM(maxCount), LPARAM(text)));
}

int WINAPI GetWindowTextLengthW(HWND hwnd) { return int(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0)); }

BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item ? SetWindowTextW(item, text) : FALSE;
}

UINT WINAPI GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) {
    if (text && maxCount > 0) text[0] = 0;
    return 0;
  }
  return UINT(GetWindowTextW(item, text, maxCount));
}

BOOL WINAPI SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // Room enough for the longest result, "-2147483648", with its null. The value 0xFFFFFFFF gives
  // "-1" when signed and "4294967295" when not.
  char digits[16];
  if (isSigned)
    snprintf(digits, sizeof digits, "%d", int(value));
  else
    snprintf(digits, sizeof digits, "%u", value);
  WCHAR wide[16];
  int i = 0;
  for (; digits[i]; i++) wide[i] = WCHAR(digits[i]);
  wide[i] = 0;
  return SetDlgItemTextW(dialog, id, wide);
}

UINT WINAPI GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  // Stays FALSE on every early return, so a caller can tell a real 0 from a text that is not a
  // number.
  if (translated) *translated = FALSE;
  WCHAR wide[64];
  if (!GetDlgItemTextW(dialog, id, wide, 64)) return 0;
  const WCHAR* p = wide;
  while (*p == ' ' || *p == '\t') p++;
  bool negative = false;
  // A sign is taken only for signed reads; otherwise "-5" fails at the digit check that follows.
  if (isSigned && (*p == '-' || *p == '+')) negative = *p++ == '-';
  if (*p < '0' || *p > '9') return 0;
  unsigned long long v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + unsigned(*p - '0');
    // Checked after each digit, so v stays small enough that the next multiplication by ten cannot
    // overflow.
    if (v > 0xFFFFFFFFull) return 0;
  }
  while (*p == ' ' || *p == '\t') p++;
  // Blanks may follow the number, but anything else rejects it: "12 " gives 12 and "12a" fails.
  if (*p) return 0;
  // The negative range reaches one further: -2147483648 is accepted, 2147483648 is not.
  if (isSigned && (negative ? v > 0x80000000ull : v > 0x7FFFFFFFull)) return 0;
  if (translated) *translated = TRUE;
  return negative ? UINT(-(long long)v) : UINT(v);
}

int WINAPI LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int maxCount) {
  if (!buffer) return 0;
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  auto m = g_resources->find(module);
  const std::u16string* s = nullptr;
  if (m != g_resources->end()) {
    auto it = m->second.strings.find(id);
    if (it != m->second.strings.end()) s = &it->second;
  }
  if (!s) {
    if (maxCount > 0) buffer[0] = 0;
    SetLastError(1814);
    return 0;
  }
  // With a count of 0, buffer is really the address of a pointer, which receives the stored text
  // itself instead of a copy. That pointer lasts until the string is registered again or the
  // module is unregistered.
  if (maxCount == 0) {
    *reinterpret_cast<const WCHAR**>(buffer) = s->c_str();
    return int(s->size());
  }
  return int(CopyOut(*s, buffer, size_t(maxCount)));
}

BOOL WINAPI OrvUserTypeText(HWND edit, LPCWSTR text) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(edit);
  if (!w || w->kind != Kind::kEdit) return FALSE;
  std::u16string t = Text(text);
  // Cuts the text as an edit control does for typing: with a limit of 3, "hello" becomes "hel".
  // The new text replaces the old one entirely, and a null text empties the control.
  if (t.size() > w->limit) t.resize(w->limit);
  w->text = t;
  // Kept last because the dialog procedure may free w. The lock is held once here, as NotifyParent
  // needs.
  NotifyParent(w, EN_CHANGE);
  return TRUE;
}

BOOL WINAPI OrvUserSelectItem(HWND combo, int index) {
  std::lock_guard<std::recursive_mutex> hold(g_lock);
  Window* w = Lookup(combo);
  if (!w || w->kind != Kind::kCombo || index < 0 || index >= int(w->items.size())) return FALSE;
  w->selection = index;
  // Sent even when the item was already selected. The selection is stored first, so the procedure
  // sees the new item through CB_GETCURSEL.
  NotifyParent(w, CBN_SELCHANGE);
  return TRUE;
}
