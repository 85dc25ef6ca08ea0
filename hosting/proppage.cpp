// Property pages over a dialog of the module's resources.
#include "proppage.h"

#include "widestring.h"

// Runs a property page as a dialog created from a resource template. SetObjects must have
// succeeded before Activate, which creates the window, lets OnActivate prepare it, then places and
// shows it; Deactivate destroys it. DialogProc finds the page through a pointer stored in the
// window and forwards messages to OnReceiveMessage. Apply calls OnApplyChanges only while the page
// is dirty and has both an object and a site.
CBasePropertyPage::CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk),
      m_hwnd(NULL),
      m_Dlg(NULL),
      m_pPageSite(NULL),
      m_bDirty(FALSE),
      m_bObjectSet(FALSE),
      m_TitleId(TitleId),
      m_DialogId(DialogId) {}

CBasePropertyPage::~CBasePropertyPage() {
  if (m_hwnd) DestroyWindow(m_hwnd);
  if (m_pPageSite) m_pPageSite->Release();
}

STDMETHODIMP CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HINSTANCE CBasePropertyPage::ResourceModule() {
  HMODULE module = NULL;
  // An address inside this code finds the module it is linked into, whether program or DLL. The
  // module's reference count is unchanged, so nothing has to be freed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&CBasePropertyPage::DialogProc)),
                     &module);
  return module;
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND /*hwnd*/, UINT /*uMsg*/, WPARAM /*wParam*/,
                                            LPARAM /*lParam*/) {
  return 0;
}

INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  CBasePropertyPage* pPage = NULL;
  if (uMsg == WM_INITDIALOG) {
    // lParam is the last argument of CreateDialogParamW: the page from Activate, or 0 from
    // GetPageInfo.
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    pPage = reinterpret_cast<CBasePropertyPage*>(lParam);
    if (pPage == NULL) return TRUE;  // a dialog made only to measure it
    // Set here as well as in Activate, because OnReceiveMessage gets WM_INITDIALOG before
    // CreateDialogParamW returns.
    pPage->m_Dlg = hwnd;
    pPage->m_hwnd = hwnd;
  } else {
    pPage = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    // Messages can arrive before WM_INITDIALOG, and a measuring dialog has no page; FALSE leaves
    // them to the default handling.
    if (pPage == NULL) return FALSE;
  }
  return pPage->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

STDMETHODIMP CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
  if (pPageSite) {
    // A site must be cleared with NULL before another can be set.
    if (m_pPageSite) return E_UNEXPECTED;
    m_pPageSite = pPageSite;
    m_pPageSite->AddRef();
  } else {
    if (m_pPageSite == NULL) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = NULL;
  }
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::Activate(HWND hwndParent, LPCRECT prect, BOOL /*fModal*/) {
  CheckPointer(prect, E_POINTER);
  if (!m_bObjectSet || m_hwnd != NULL) return E_UNEXPECTED;
  HWND hwnd = CreateDialogParamW(ResourceModule(), MAKEINTRESOURCEW(m_DialogId), hwndParent, DialogProc,
                                 reinterpret_cast<LPARAM>(this));
  if (hwnd == NULL) return E_OUTOFMEMORY;
  m_hwnd = m_Dlg = hwnd;
  HRESULT hr = OnActivate();
  // The window is destroyed again, so a later Activate is not refused for an existing one.
  if (FAILED(hr)) {
    DestroyWindow(m_hwnd);
    m_hwnd = m_Dlg = NULL;
    return hr;
  }
  Move(prect);
  return Show(SW_SHOWNORMAL);
}

STDMETHODIMP CBasePropertyPage::Deactivate() {
  if (m_hwnd == NULL) return E_UNEXPECTED;
  // Runs while the window still exists, so an override can read its controls. Its failure is
  // returned, but the window goes regardless.
  HRESULT hr = OnDeactivate();
  DestroyWindow(m_hwnd);
  m_hwnd = m_Dlg = NULL;
  return hr;
}

STDMETHODIMP CBasePropertyPage::GetPageInfo(LPPROPPAGEINFO pPageInfo) {
  CheckPointer(pPageInfo, E_POINTER);
  HINSTANCE module = ResourceModule();
  WCHAR title[256];
  // A missing title string gives an empty title rather than a failure.
  if (LoadStringW(module, (UINT)m_TitleId, title, 256) <= 0) title[0] = 0;
  LPOLESTR pszTitle = NULL;
  if (FAILED(orv::kit::AllocWide(title, &pszTitle))) return E_OUTOFMEMORY;

  // The dialog's size, from a dialog made and destroyed for it. Page dialogs
  // are child windows, which need a parent.
  SIZE size = {0, 0};
  HWND probe = CreateDialogParamW(module, MAKEINTRESOURCEW(m_DialogId), GetDesktopWindow(), DialogProc, 0);
  if (probe) {
    RECT rc;
    if (GetWindowRect(probe, &rc)) {
      // Edges at 100 and 352 give a width of 252. If no dialog can be made, the size stays 0 by 0
      // and the call still succeeds.
      size.cx = rc.right - rc.left;
      size.cy = rc.bottom - rc.top;
    }
    DestroyWindow(probe);
  }
  pPageInfo->cb = sizeof(PROPPAGEINFO);
  pPageInfo->pszTitle = pszTitle;
  pPageInfo->size = size;
  pPageInfo->pszDocString = NULL;
  pPageInfo->pszHelpFile = NULL;
  pPageInfo->dwHelpContext = 0;
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) {
  if (cObjects == 1) {
    if (ppUnk == NULL || *ppUnk == NULL) return E_POINTER;
    // Set before OnConnect, so the flag already holds during that call; a failure takes it back.
    m_bObjectSet = TRUE;
    HRESULT hr = OnConnect(*ppUnk);
    if (FAILED(hr)) m_bObjectSet = FALSE;
    return hr;
  }
  if (cObjects == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

STDMETHODIMP CBasePropertyPage::Show(UINT nCmdShow) {
  if (m_hwnd == NULL) return E_UNEXPECTED;
  if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) return E_INVALIDARG;
  ShowWindow(m_hwnd, (int)nCmdShow);
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::Move(LPCRECT prect) {
  CheckPointer(prect, E_POINTER);
  if (m_hwnd == NULL) return E_UNEXPECTED;
  // MoveWindow wants a width and height: left 10 and right 210 become x 10 and width 200.
  MoveWindow(m_hwnd, prect->left, prect->top, prect->right - prect->left, prect->bottom - prect->top, TRUE);
  return NOERROR;
}

STDMETHODIMP CBasePropertyPage::Apply() {
  // Checked before the dirty flag, so even an unchanged page fails without an object or a site.
  if (!m_bObjectSet || m_pPageSite == NULL) return E_UNEXPECTED;
  if (!m_bDirty) return NOERROR;
  HRESULT hr = OnApplyChanges();
  // After a failure the page stays dirty, so the next Apply tries again.
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}
