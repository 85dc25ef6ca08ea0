// The script stream source filter and its control interface.
#include "pushsource.h"

// Creates the script source for the class factory and exposes its control interface. The
// constructor makes the single output pin, and SetScriptCommand passes a command to it, to be
// taken up by the pin's next FillBuffer.
CUnknown* CALLBACK CPushSourceDesktop::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  CPushSourceDesktop* pFilter = new (std::nothrow) CPushSourceDesktop(pUnk, phr);
  if (pFilter == NULL && phr) *phr = E_OUTOFMEMORY;
  return pFilter;
}

CPushSourceDesktop::CPushSourceDesktop(LPUNKNOWN pUnk, HRESULT* phr)
    : CSource(NULL, pUnk, CLSID_Cuecaster, phr), m_pPin(NULL) {
  // The pin enters itself into the base's pin array.
  m_pPin = new (std::nothrow) CPushPinDesktop(phr, this);
  if (m_pPin == NULL && phr) *phr = E_OUTOFMEMORY;
}

// The pin must go before the base class does, because its destructor removes it from the base's
// pin array.
CPushSourceDesktop::~CPushSourceDesktop() { delete m_pPin; }

STDMETHODIMP CPushSourceDesktop::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IScriptStreamSettings) return GetInterface(static_cast<IScriptStreamSettings*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CPushSourceDesktop::SetScriptCommand(const WCHAR* type, const WCHAR* param) {
  if (m_pPin == NULL) return E_UNEXPECTED;
  return m_pPin->SetScriptCommand(type, param);
}
