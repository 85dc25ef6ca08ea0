// Helpers shared by the kit's sources, not part of the kit's interface:
// wide strings and the IUnknown of the kit's objects that are not CUnknowns
// (enumerators, samples, the class factory).
#pragma once

#include "unknown.h"

namespace orvkit {

inline size_t WideLength(LPCWSTR s) {
  size_t n = 0;
  if (s)
    while (s[n]) n++;
  return n;
}

// A copy with new[], NULL for NULL or when out of memory.
inline WCHAR* CopyWide(LPCWSTR s) {
  if (s == NULL) return NULL;
  size_t n = WideLength(s);
  WCHAR* p = new (std::nothrow) WCHAR[n + 1];
  if (p) memcpy(p, s, (n + 1) * sizeof(WCHAR));
  return p;
}

inline bool WideEqual(LPCWSTR a, LPCWSTR b) {
  if (a == NULL || b == NULL) return a == b;
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

// Copies into a fixed array of size characters, always terminated.
inline void CopyWideTruncated(WCHAR* dst, size_t size, LPCWSTR src) {
  size_t i = 0;
  if (src)
    for (; i + 1 < size && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
}

// A task-allocator copy, as QueryId and QueryVendorInfo hand out.
inline HRESULT AllocWide(LPCWSTR s, LPWSTR* out) {
  CheckPointer(out, E_POINTER);
  *out = NULL;
  size_t n = WideLength(s);
  LPWSTR p = (LPWSTR)CoTaskMemAlloc((n + 1) * sizeof(WCHAR));
  if (p == NULL) return E_OUTOFMEMORY;
  if (n) memcpy(p, s, n * sizeof(WCHAR));
  p[n] = 0;
  *out = p;
  return S_OK;
}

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

}  // namespace orvkit
