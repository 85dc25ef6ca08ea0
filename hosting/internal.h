// Helpers shared by the kit's sources, not part of the kit's interface: the
// IUnknown of the kit's objects that are not CUnknowns (enumerators,
// samples, the class factory).
#pragma once

#include "unknown.h"
#include "widestring.h"

namespace orv::kit {

// QueryInterface of an object that answers IUnknown and one interface.
template <class I>
HRESULT QueryOne(I* self, REFIID iid, REFIID riid, void** ppv) {
  CheckPointer(ppv, E_POINTER);
  if (riid == IID_IUnknown || riid == iid) return GetInterface(static_cast<IUnknown*>(self), ppv);
  *ppv = NULL;
  return E_NOINTERFACE;
}

inline ULONG AddRefCount(volatile LONG* count) { return (ULONG)InterlockedIncrement(count); }

// Drops a reference; the last one deletes the object.
template <class T>
ULONG ReleaseCount(volatile LONG* count, T* object) {
  LONG n = InterlockedDecrement(count);
  if (n == 0) delete object;
  return (ULONG)n;
}

}  // namespace orv::kit
