// COM object bases: the object count of the module, CUnknown with its
// aggregation support, GetInterface.
#include "streams.h"

namespace {

volatile LONG g_cObjects = 0;

}  // namespace

CBaseObject::CBaseObject(LPCTSTR /*pName*/) { InterlockedIncrement(&g_cObjects); }

CBaseObject::~CBaseObject() { InterlockedDecrement(&g_cObjects); }

LONG CBaseObject::ObjectsActive() { return InterlockedCompareExchange(&g_cObjects, 0, 0); }

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName), m_cRef(0), m_inner(this), m_pUnknown(pUnk != NULL ? pUnk : &m_inner) {}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/) : CUnknown(pName, pUnk) {}

CUnknown::~CUnknown() {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IUnknown) return GetInterface(&m_inner, ppv);
  *ppv = NULL;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return (ULONG)InterlockedIncrement(&m_cRef); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  LONG n = InterlockedDecrement(&m_cRef);
  if (n == 0) {
    // Guards against a release from inside the destructor deleting twice.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return (ULONG)(n > 0 ? n : 1);
}

STDAPI GetInterface(LPUNKNOWN pUnk, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}
