// Wide strings: the platform's zero-terminated UTF-16 text (WCHAR), compared,
// copied and converted to and from 8-bit text in a code page. Shared by the
// kit, the filters, the host and the benchmarks.
#pragma once

#include <string.h>

#include <string>

#include "basics.h"

namespace orv::kit {

typedef std::basic_string<WCHAR> WString;

// Code units before the terminator; 0 for NULL.
inline size_t WideLength(LPCWSTR s) {
  size_t n = 0;
  if (s)
    while (s[n]) n++;
  return n;
}

// Exact comparison, code unit by code unit; NULL equals only NULL.
inline bool WideEqual(LPCWSTR a, LPCWSTR b) {
  if (a == NULL || b == NULL) return a == b;
  while (*a && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

// The text as a string; empty for NULL.
inline WString WideString(LPCWSTR s) { return s ? WString(s) : WString(); }

// A copy with new[], NULL for NULL or when out of memory.
inline WCHAR* CopyWide(LPCWSTR s) {
  if (s == NULL) return NULL;
  size_t n = WideLength(s);
  WCHAR* p = new (std::nothrow) WCHAR[n + 1];
  if (p) memcpy(p, s, (n + 1) * sizeof(WCHAR));
  return p;
}

// Copies into a fixed array of size characters, always terminated.
inline void CopyWideTruncated(WCHAR* dst, size_t size, LPCWSTR src) {
  size_t i = 0;
  if (src)
    for (; i + 1 < size && src[i]; i++) dst[i] = src[i];
  dst[i] = 0;
}

// A copy from the COM task allocator, as QueryId, QueryVendorInfo and
// GetPageInfo hand out; NULL counts as empty.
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

// length code units of wide text as 8-bit text in the code page (CP_UTF8,
// CP_THREAD_ACP, ...), and back; empty when the text is empty or cannot be
// converted. They throw std::bad_alloc when out of memory.
std::string NarrowText(const WCHAR* text, size_t length, UINT codePage);
WString WidenText(const char* text, size_t length, UINT codePage);

// The same for zero-terminated wide text; NULL counts as empty.
inline std::string NarrowText(LPCWSTR text, UINT codePage) {
  return NarrowText(text, WideLength(text), codePage);
}

}  // namespace orv::kit
