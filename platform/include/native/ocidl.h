// Native property page interfaces: ISpecifyPropertyPages, IPropertyPage and
// IPropertyPageSite with their records.
#pragma once

#include "wincom.h"

// The window message record; declared in full with the window services.
struct tagMSG;
// Declares the contract between an object with property pages, the pages, and the frame that shows
// them. GetPages yields the class identifiers of the pages; the frame hands each page a site and
// the objects to edit, then activates it. Edits flow back through OnStatusChange on the site and
// Apply on the page.
typedef struct tagMSG MSG;
typedef struct tagMSG* LPMSG;

// The callee allocates pElems with the COM task allocator, and the caller frees it with
// CoTaskMemFree.
typedef struct tagCAUUID {
  ULONG cElems;
  GUID* pElems;
} CAUUID, *LPCAUUID;

// The strings are task memory that passes to the caller of GetPageInfo.
typedef struct tagPROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;
  SIZE size;
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
} PROPPAGEINFO, *LPPROPPAGEINFO;

#define PROPPAGESTATUS_DIRTY 0x1
#define PROPPAGESTATUS_VALIDATE 0x2
#define PROPPAGESTATUS_CLEAN 0x4

#ifdef __cplusplus
DEFINE_GUID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
            0x07);
DEFINE_GUID(IID_IPropertyPage, 0xB196B28D, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IPropertyPageSite, 0xB196B28C, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
            0x07);

interface ISpecifyPropertyPages : public IUnknown {
  STDMETHOD(GetPages)(CAUUID* pPages) PURE;

 protected:
  ~ISpecifyPropertyPages() = default;
};
typedef ISpecifyPropertyPages* LPSPECIFYPROPERTYPAGES;

interface IPropertyPageSite : public IUnknown {
  STDMETHOD(OnStatusChange)(DWORD dwFlags) PURE;
  STDMETHOD(GetLocaleID)(LCID* pLocaleID) PURE;
  STDMETHOD(GetPageContainer)(IUnknown** ppUnk) PURE;
  STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;

 protected:
  ~IPropertyPageSite() = default;
};
typedef IPropertyPageSite* LPPROPERTYPAGESITE;

// SetPageSite and SetObjects come before Activate, which builds the window that Show and Move act
// on. SetObjects with a count of 0 makes the page release its objects, and SetPageSite with NULL
// its site.
interface IPropertyPage : public IUnknown {
  STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) PURE;
  STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) PURE;
  STDMETHOD(Deactivate)() PURE;
  STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) PURE;
  STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) PURE;
  STDMETHOD(Show)(UINT nCmdShow) PURE;
  STDMETHOD(Move)(LPCRECT pRect) PURE;
  STDMETHOD(IsPageDirty)() PURE;
  STDMETHOD(Apply)() PURE;
  STDMETHOD(Help)(LPCOLESTR pszHelpDir) PURE;
  STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;

 protected:
  ~IPropertyPage() = default;
};
typedef IPropertyPage* LPPROPERTYPAGE;
#endif
