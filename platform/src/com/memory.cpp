// The task allocator, BSTR strings and GUID text.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kernel/utf.h"
#include "native/wincom.h"
#include "native/winreg.h"

// Task memory here is plain C heap memory, and the strings and GUID texts below are built on it. A
// BSTR points four bytes into its block, so the length readers and SysFreeString step back by four
// to reach the count that AllocBytes stored. StringFromGUID2 writes the braced 38-character form
// that ParseGuid reads back. CLSIDFromString also takes a name without a brace and looks up its
// braced text in the registry.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T size) { return malloc(size ? size : 1); }

LPVOID WINAPI CoTaskMemRealloc(LPVOID block, SIZE_T size) {
  // A null result means failure except here, where the block has been freed; a null block with
  // size 0 yields a one-byte block instead.
  if (block && size == 0) {
    free(block);
    return nullptr;
  }
  return realloc(block, size ? size : 1);
}

void WINAPI CoTaskMemFree(LPVOID block) { free(block); }

// ---- BSTR ----

namespace {

// A BSTR of byteLength bytes: the count, the bytes, a null WCHAR.
BSTR AllocBytes(const void* bytes, UINT byteLength) {
  if (byteLength > 0xFFFFFFF0u - 6) return nullptr;
  BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(SIZE_T(byteLength) + 6));
  if (!block) return nullptr;
  uint32_t count = byteLength;
  memcpy(block, &count, 4);
  if (bytes) {
    memcpy(block + 4, bytes, byteLength);
  } else {
    memset(block + 4, 0, byteLength);
  }
  // The terminator is written as two single bytes because byteLength may be odd: for 3 bytes the
  // text fills offsets 4 to 6 and the zeros go to 7 and 8 of a 9-byte block.
  block[4 + byteLength] = 0;
  block[5 + byteLength] = 0;
  return reinterpret_cast<BSTR>(block + 4);
}

uint32_t ByteCount(BSTR bstr) {
  uint32_t count;
  memcpy(&count, reinterpret_cast<BYTE*>(bstr) - 4, 4);
  return count;
}

}  // namespace

BSTR WINAPI SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  size_t length = orv::utf::Length16(text);
  // Keeps the doubled length within 32 bits: 0x7FFFFFF0 characters make 0xFFFFFFE0 bytes, which
  // AllocBytes still accepts.
  if (length > 0x7FFFFFF0u) return nullptr;
  return AllocBytes(text, UINT(length * 2));
}

BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > 0x7FFFFFF0u) return nullptr;
  return AllocBytes(text, length * 2);
}

BSTR WINAPI SysAllocStringByteLen(LPCSTR bytes, UINT length) { return AllocBytes(bytes, length); }

INT WINAPI SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  // The copy is made before the old string is freed, so text may point into *bstr, and a failed
  // allocation leaves the old string in place.
  BSTR fresh = SysAllocString(text ? text : u"");
  if (!fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

// An odd byte count rounds down: 3 bytes count as 1 character.
UINT WINAPI SysStringLen(BSTR bstr) { return bstr ? ByteCount(bstr) / 2 : 0; }
UINT WINAPI SysStringByteLen(BSTR bstr) { return bstr ? ByteCount(bstr) : 0; }

void WINAPI SysFreeString(BSTR bstr) {
  if (bstr) CoTaskMemFree(reinterpret_cast<BYTE*>(bstr) - 4);
}

// ---- GUID text ----

namespace {

const char16_t kDigits[] = u"0123456789ABCDEF";

// Writes the highest digit first, zero-padded, and advances the caller's pointer: 0x1F with 4
// digits gives 001F.
void PutHex(uint32_t value, int digits, char16_t** out) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *(*out)++ = kDigits[(value >> shift) & 0xF];
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
bool ParseGuid(LPCOLESTR text, GUID* guid) {
  static const char kPattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  uint8_t nibbles[32];
  int n = 0;
  for (int i = 0; kPattern[i]; ++i) {
    // A text that is too short fails here at its terminator, which matches no pattern character,
    // so nothing beyond it is read.
    char16_t c = text[i];
    if (kPattern[i] == 'x') {
      int v = HexValue(c);
      if (v < 0) return false;
      nibbles[n++] = uint8_t(v);
    } else if (c != char16_t(kPattern[i])) {
      return false;
    }
  }
  if (text[38] != 0) return false;
  auto take = [&](int from, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 4) | nibbles[from + i];
    return v;
  };
  // The GUID is written only once the whole text has matched, so a failed parse leaves the
  // caller's value untouched.
  guid->Data1 = take(0, 8);
  guid->Data2 = uint16_t(take(8, 4));
  guid->Data3 = uint16_t(take(12, 4));
  for (int i = 0; i < 8; ++i) guid->Data4[i] = uint8_t(take(16 + 2 * i, 2));
  return true;
}

}  // namespace

int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  if (!buffer || size < 39) return 0;
  char16_t* p = buffer;
  *p++ = u'{';
  PutHex(guid.Data1, 8, &p);
  *p++ = u'-';
  PutHex(guid.Data2, 4, &p);
  *p++ = u'-';
  PutHex(guid.Data3, 4, &p);
  *p++ = u'-';
  PutHex(guid.Data4[0], 2, &p);
  PutHex(guid.Data4[1], 2, &p);
  *p++ = u'-';
  for (int i = 2; i < 8; ++i) PutHex(guid.Data4[i], 2, &p);
  *p++ = u'}';
  *p = 0;
  return 39;
}

HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (!*text) return E_OUTOFMEMORY;
  StringFromGUID2(clsid, *text, 39);
  return S_OK;
}

HRESULT WINAPI StringFromIID(REFIID iid, LPOLESTR* text) { return StringFromCLSID(iid, text); }

HRESULT WINAPI IIDFromString(LPCOLESTR text, LPIID iid) {
  if (!iid) return E_INVALIDARG;
  if (!text) {
    *iid = GUID_NULL;
    return S_OK;
  }
  return ParseGuid(text, iid) ? S_OK : E_INVALIDARG;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text) {
    *clsid = GUID_NULL;
    return S_OK;
  }
  // A leading brace settles the form: malformed GUID text is refused, not retried as a registry
  // name.
  if (text[0] == u'{') return ParseGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
  // A programmatic identifier: HKEY_CLASSES_ROOT\<ProgID>\CLSID.
  std::u16string path = text;
  // A backslash would let the name reach into a deeper key.
  if (path.empty() || path.size() > 255 || path.find(u'\\') != path.npos) return CO_E_CLASSSTRING;
  path += u"\\CLSID";
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return CO_E_CLASSSTRING;
  }
  OLECHAR value[40] = {};
  // Offers 78 of the 80 zeroed bytes, just enough for 38 characters and a null, so the value stays
  // terminated even if the stored data has no null.
  DWORD size = sizeof(value) - sizeof(OLECHAR);
  DWORD type = 0;
  LONG r = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ || !ParseGuid(value, clsid)) return CO_E_CLASSSTRING;
  return S_OK;
}
