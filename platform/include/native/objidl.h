// Native persistence interfaces: IPersist and IPersistStream (IStream itself
// is declared with the OLE streams).
#pragma once

#include "wincom.h"
#include "winole.h"

// Declares how an object names its class and moves its state through a stream. IPersist is a
// method list, so other lists can build on it; IPersistStream derives from it in C++ only.
DEFINE_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

#define ORV_METHODS_IPersist(M, V, T) M(HRESULT, GetClassID, T, (CLSID * pClassID))
#define ORV_ALL_IPersist(M, V, T) ORV_ALL_IUnknown(M, V, T) ORV_METHODS_IPersist(M, V, T)
typedef interface IPersist IPersist;
ORV_INTERFACE(IPersist, IUnknown);
typedef IPersist* LPPERSIST;

#ifdef __cplusplus
DEFINE_GUID(IID_IPersistStream, 0x00000109, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

// IsDirty answers S_OK for changed and S_FALSE for unchanged; both pass SUCCEEDED, so compare with
// S_OK.
interface IPersistStream : public IPersist {
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Load)(IStream* pStm) PURE;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) PURE;

 protected:
  ~IPersistStream() = default;
};
typedef IPersistStream* LPPERSISTSTREAM;
#endif
