// Native window services: headless dialogs. A dialog and its controls are
// made from a template in memory; nothing is drawn, but texts, combo box
// lists, identifiers and the dialog procedure's messages (WM_INITDIALOG,
// WM_COMMAND notifications, WM_DESTROY) behave as the filters rely on.
#pragma once

#include "winkernel.h"
#include "wintypes.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *PMSG, *LPMSG;

#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xFFFF))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)(((WORD)(l)) | ((DWORD)((WORD)(h))) << 16))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)(((WORD)(l)) | ((DWORD)((WORD)(h))) << 16))
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

// Messages
#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_USER 0x0400

// Edit controls
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5
#define EN_CHANGE 0x0300

// Combo boxes
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_FINDSTRINGEXACT 0x0158
#define CB_SETCURSEL 0x014E
#define CBN_SELCHANGE 1

// Styles
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_TABSTOP 0x00010000L
#define WS_VSCROLL 0x00200000L
#define WS_GROUP 0x00020000L
#define ES_AUTOHSCROLL 0x0080L
#define CBS_DROPDOWN 0x0002L
#define CBS_DROPDOWNLIST 0x0003L
#define CBS_SORT 0x0100L
#define BS_GROUPBOX 0x00000007L
#define DS_SETFONT 0x40L
#define DS_CONTROL 0x0400L

// ShowWindow
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

// Window data
#define GWL_STYLE (-16)
#define GWLP_USERDATA (-21)
#define DWLP_MSGRESULT 0
#define DWLP_USER 16

// A dialog template natively: controls by class name ("EDIT", "COMBOBOX",
// "STATIC", "BUTTON"), identifier (-1 for none), text, style and position
// in dialog units. The template and its strings must outlive the call that
// creates the dialog only; the dialog keeps copies.
typedef struct tagDLGITEMTEMPLATEW {
  LPCWSTR className;
  INT id;
  LPCWSTR text;
  DWORD style;
  SHORT x;
  SHORT y;
  SHORT cx;
  SHORT cy;
} DLGITEMTEMPLATEW;

typedef struct tagDLGTEMPLATEW {
  DWORD style;
  SHORT x;
  SHORT y;
  SHORT cx;
  SHORT cy;
  LPCWSTR caption;
  LPCWSTR fontFace;
  WORD pointSize;
  UINT cItems;
  const DLGITEMTEMPLATEW* items;
} DLGTEMPLATEW, *LPDLGTEMPLATEW;
typedef const DLGTEMPLATEW* LPCDLGTEMPLATEW;

// Resources natively: a module files its dialog templates and strings with
// the layer (usually from a static object of the module, see the macros
// below); FindResource-style lookups go by module and integer identifier.
ORV_API BOOL WINAPI OrvRegisterDialogResource(HINSTANCE module, UINT id, LPCDLGTEMPLATEW tmpl);
ORV_API BOOL WINAPI OrvRegisterStringResource(HINSTANCE module, UINT id, LPCWSTR text);
// A bitmap resource is a BMP file's bytes (copied); LoadImageA with the
// module and MAKEINTRESOURCEA(id) makes a bitmap of it.
ORV_API BOOL WINAPI OrvRegisterBitmapResource(HINSTANCE module, UINT id, const void* bmpFile, SIZE_T bytes);
ORV_API void WINAPI OrvUnregisterResources(HINSTANCE module);

// Creates the dialog, sends WM_INITDIALOG (wParam: the first control, lParam:
// init) and returns it; NULL when the template is not found. The dialog is
// never shown: WS_VISIBLE and ShowWindow only change what IsWindowVisible says.
ORV_API HWND WINAPI CreateDialogParamW(HINSTANCE module, LPCWSTR templateName, HWND parent, DLGPROC proc,
                                       LPARAM init);
ORV_API HWND WINAPI CreateDialogIndirectParamW(HINSTANCE module, LPCDLGTEMPLATEW tmpl, HWND parent,
                                               DLGPROC proc, LPARAM init);
// Sends WM_DESTROY to the dialog procedure, then frees the dialog and its controls.
ORV_API BOOL WINAPI DestroyWindow(HWND hwnd);
ORV_API BOOL WINAPI IsWindow(HWND hwnd);
ORV_API BOOL WINAPI IsWindowVisible(HWND hwnd);
ORV_API BOOL WINAPI ShowWindow(HWND hwnd, int cmdShow);
ORV_API BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
ORV_API BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect);
ORV_API HWND WINAPI GetParent(HWND hwnd);
ORV_API HWND WINAPI GetDlgItem(HWND dialog, int id);
// The next child of parent after childAfter (the first for NULL) of the class
// and text asked for (NULL: any): a dialog's controls in template order, then
// the dialogs made with parent as theirs in the order they were made. The
// parent is a window of the layer (not NULL or the desktop).
ORV_API HWND WINAPI FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName);
// "#32770" for a dialog, else the control's class: "Edit", "ComboBox",
// "Static" or "Button" (group boxes too; GWL_STYLE tells them apart).
ORV_API int WINAPI GetClassNameW(HWND hwnd, LPWSTR className, int maxCount);
ORV_API int WINAPI GetDlgCtrlID(HWND hwnd);
// GWL_STYLE (the template's style, WS_VISIBLE while shown), GWLP_USERDATA,
// and for dialogs DWLP_USER and DWLP_MSGRESULT.
ORV_API LONG_PTR WINAPI GetWindowLongPtrW(HWND hwnd, int index);
ORV_API LONG_PTR WINAPI SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);

// Messages go straight to the dialog procedure (a dialog) or the control.
// Setting an edit control's text notifies its dialog with EN_CHANGE, as on
// Windows; a program's CB_SETCURSEL does not send CBN_SELCHANGE.
ORV_API LRESULT WINAPI SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
ORV_API LRESULT WINAPI SendDlgItemMessageW(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
ORV_API BOOL WINAPI SetWindowTextW(HWND hwnd, LPCWSTR text);
// Copies at most maxCount - 1 characters and a null; returns the count copied.
ORV_API int WINAPI GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount);
ORV_API int WINAPI GetWindowTextLengthW(HWND hwnd);
ORV_API BOOL WINAPI SetDlgItemTextW(HWND dialog, int id, LPCWSTR text);
ORV_API UINT WINAPI GetDlgItemTextW(HWND dialog, int id, LPWSTR text, int maxCount);
ORV_API BOOL WINAPI SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
ORV_API UINT WINAPI GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);

// LoadStringW: the string resource's text, at most maxCount - 1 characters
// and a null; with maxCount 0, *buffer receives a read-only pointer to it.
ORV_API int WINAPI LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int maxCount);

// What a user does natively, for tests of dialog code: typing replaces an
// edit control's text (up to its limit) and notifies EN_CHANGE; choosing an
// item selects it in a combo box and notifies CBN_SELCHANGE.
ORV_API BOOL WINAPI OrvUserTypeText(HWND edit, LPCWSTR text);
ORV_API BOOL WINAPI OrvUserSelectItem(HWND combo, int index);

#ifdef __cplusplus
// Files a dialog template or a string of the module that holds this code,
// for as long as the module is loaded. Use at namespace scope, once per id.
#define ORV_CONCAT_(a, b) a##b
#define ORV_CONCAT(a, b) ORV_CONCAT_(a, b)
#define ORV_DIALOG_RESOURCE(id, tmpl)                                                                \
  static const struct ORV_CONCAT(OrvDialogResource, __LINE__) {                                      \
    ORV_CONCAT(OrvDialogResource, __LINE__)() {                                                      \
      HMODULE m = NULL;                                                                              \
      if (GetModuleHandleExW(                                                                        \
              GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, \
              (LPCWSTR)(const void*)&(tmpl), &m))                                                    \
        OrvRegisterDialogResource(m, (id), &(tmpl));                                                 \
    }                                                                                                \
  } ORV_CONCAT(g_orvDialogResource, __LINE__)
#define ORV_STRING_RESOURCE(id, text)                                                                \
  static const struct ORV_CONCAT(OrvStringResource, __LINE__) {                                      \
    ORV_CONCAT(OrvStringResource, __LINE__)() {                                                      \
      static const WCHAR kText[] = text;                                                             \
      HMODULE m = NULL;                                                                              \
      if (GetModuleHandleExW(                                                                        \
              GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, \
              (LPCWSTR)(const void*)kText, &m))                                                      \
        OrvRegisterStringResource(m, (id), kText);                                                   \
    }                                                                                                \
  } ORV_CONCAT(g_orvStringResource, __LINE__)
#define ORV_BITMAP_RESOURCE(id, bytes, size)                                                         \
  static const struct ORV_CONCAT(OrvBitmapResource, __LINE__) {                                      \
    ORV_CONCAT(OrvBitmapResource, __LINE__)() {                                                      \
      HMODULE m = NULL;                                                                              \
      if (GetModuleHandleExW(                                                                        \
              GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, \
              (LPCWSTR)(const void*)(bytes), &m))                                                    \
        OrvRegisterBitmapResource(m, (id), (bytes), (size));                                         \
    }                                                                                                \
  } ORV_CONCAT(g_orvBitmapResource, __LINE__)
#endif
