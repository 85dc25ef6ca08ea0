// Property pages: IPropertyPage over a dialog made from the page's dialog
// resource, with the page site, the dirty flag and Apply. A page overrides
// the On... callbacks; the dialog's messages reach OnReceiveMessage.
#pragma once

#include "unknown.h"

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  // DialogId and TitleId name the dialog and string resources of the module
  // that holds this code.
  CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
  ~CBasePropertyPage() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // The callbacks run on the frame's thread (the one that owns the dialog), with no lock.
  // The object to edit, from SetObjects: keep its interfaces. Default NOERROR.
  virtual HRESULT OnConnect(IUnknown* /*pUnknown*/) { return NOERROR; }
  // SetObjects with none: release what OnConnect kept. Default NOERROR.
  virtual HRESULT OnDisconnect() { return NOERROR; }
  // The dialog exists (m_Dlg) and is not shown yet: fill its controls. Default NOERROR.
  virtual HRESULT OnActivate() { return NOERROR; }
  // The dialog is about to be destroyed. Default NOERROR.
  virtual HRESULT OnDeactivate() { return NOERROR; }
  // Apply with the page dirty: write the changes to the object; success makes it clean. Default NOERROR.
  virtual HRESULT OnApplyChanges() { return NOERROR; }
  // The dialog's messages; the default handles none of them (returns 0).
  virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  // IPropertyPage
  STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
  // Creates the dialog, then OnActivate, then moves and shows it.
  STDMETHODIMP Activate(HWND hwndParent, LPCRECT prect, BOOL fModal) override;
  // OnDeactivate, then the dialog is destroyed.
  STDMETHODIMP Deactivate() override;
  STDMETHODIMP GetPageInfo(LPPROPPAGEINFO pPageInfo) override;
  // One object: OnConnect with it; none: OnDisconnect.
  STDMETHODIMP SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) override;
  STDMETHODIMP Show(UINT nCmdShow) override;
  STDMETHODIMP Move(LPCRECT prect) override;
  STDMETHODIMP IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  // With changes: OnApplyChanges, and the page is clean when it succeeds.
  STDMETHODIMP Apply() override;
  STDMETHODIMP Help(LPCWSTR /*lpszHelpDir*/) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(LPMSG /*lpMsg*/) override { return E_NOTIMPL; }

  // The module whose resources the pages use.
  static HINSTANCE ResourceModule();

 protected:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

  HWND m_hwnd;
  HWND m_Dlg;
  IPropertyPageSite* m_pPageSite;
  BOOL m_bDirty;
  BOOL m_bObjectSet;
  int m_TitleId;
  int m_DialogId;
};
