// COM object bases, class factories and registration.
#pragma once

#include "basics.h"

interface INonDelegatingUnknown {
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) PURE;
  STDMETHOD_(ULONG, NonDelegatingAddRef)() PURE;
  STDMETHOD_(ULONG, NonDelegatingRelease)() PURE;

 protected:
  ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Counts the kit's objects of this module, for DllCanUnloadNow.
class CBaseObject {
 public:
  CBaseObject(LPCTSTR pName);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  static LONG ObjectsActive();
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);
  CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  virtual ~CUnknown();

  // The controlling unknown: the aggregating object, or this object's own
  // non-delegating unknown.
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // This object's non-delegating unknown as an IUnknown, as an aggregating
  // object keeps it.
  LPUNKNOWN GetNonDelegatingUnknown() { return &m_inner; }

  // Its interfaces: each class answers its own, its base the rest. Any thread, no lock; default IUnknown.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // The reference count, the last release deleting the object. Any thread, no lock.
  STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

 protected:
  volatile LONG m_cRef;

 private:
  class CInner : public IUnknown {
   public:
    explicit CInner(CUnknown* owner) : m_owner(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      return m_owner->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_owner->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_owner->NonDelegatingRelease(); }

   private:
    CUnknown* m_owner;
  };
  CInner m_inner;
  const LPUNKNOWN m_pUnknown;
};

// Hands out an interface pointer with a reference added.
STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv);

#define DECLARE_IUNKNOWN                                                  \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {         \
    return GetOwner()->QueryInterface(riid, ppv);                         \
  }                                                                       \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); } \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// Setup data of a filter: its pins and their types, as the filter mapper takes them.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE, *PAMOVIESETUP_MEDIATYPE, *LPAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN, *PAMOVIESETUP_PIN, *LPAMOVIESETUP_PIN;
typedef struct _AMOVIESETUP_FILTER {
  const CLSID* clsID;
  const WCHAR* strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
} AMOVIESETUP_FILTER, *PAMOVIESETUP_FILTER, *LPAMOVIESETUP_FILTER;

typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Defined by each library: its factory templates.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The COM entry points of the library (DllRegisterServer and
// DllUnregisterServer are the library's own, usually calling
// AMovieDllRegisterServer2).
ORV_API HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv);
ORV_API HRESULT STDAPICALLTYPE DllCanUnloadNow(void);
// TRUE: registers every template's class as an in-process server
// (ThreadingModel "Both") and every template's setup data with the filter
// mapper; FALSE removes both.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
