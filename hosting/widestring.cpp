// Conversions between wide and 8-bit text.
#include "widestring.h"

#include <limits.h>

namespace orv::kit {

std::string NarrowText(const WCHAR* text, size_t length, UINT codePage) {
  // The conversion takes an int length, so a larger size_t would be cut or turn negative in the
  // cast.
  if (text == NULL || length == 0 || length > size_t(INT_MAX)) return std::string();
  // With no buffer this call only measures; the explicit length keeps a terminator out of n.
  const int n = WideCharToMultiByte(codePage, 0, text, int(length), NULL, 0, NULL, NULL);
  if (n <= 0) return std::string();
  std::string narrow(size_t(n), '\0');
  if (WideCharToMultiByte(codePage, 0, text, int(length), &narrow[0], n, NULL, NULL) != n)
    return std::string();
  return narrow;
}

WString WidenText(const char* text, size_t length, UINT codePage) {
  if (text == NULL || length == 0 || length > size_t(INT_MAX)) return WString();
  const int n = MultiByteToWideChar(codePage, 0, text, int(length), NULL, 0);
  if (n <= 0) return WString();
  // n counts UTF-16 units, not characters: four UTF-8 bytes for one emoji give 2.
  WString wide(size_t(n), WCHAR(0));
  if (MultiByteToWideChar(codePage, 0, text, int(length), &wide[0], n) != n) return WString();
  return wide;
}

}  // namespace orv::kit
