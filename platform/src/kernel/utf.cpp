// UTF-16 <-> UTF-8 conversion.
#include "kernel/utf.h"

namespace orv::utf {

// Counts 16-bit units, not characters, up to the terminating zero. The text must not be null.
size_t Length16(const char16_t* text) {
  size_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Expects a value up to 0x10FFFF that is no surrogate, as AppendUtf8 ensures. U+20AC takes the
// three-byte branch and gives E2 82 AC.
static void PutUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(char(c));
  } else if (c < 0x800) {
    out->push_back(char(0xC0 | (c >> 6)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(char(0xE0 | (c >> 12)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else {
    out->push_back(char(0xF0 | (c >> 18)));
    out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  }
}

bool AppendUtf8(const char16_t* text, size_t length, std::string* out) {
  bool clean = true;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries 10 bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is
      // 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
      clean = false;
    }
    PutUtf8(c, out);
  }
  return clean;
}

bool AppendUtf16(const char* text, size_t length, std::u16string* out) {
  bool clean = true;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    unsigned char b = s[i];
    uint32_t c;
    size_t need;
    uint32_t min;
    if (b < 0x80) {
      out->push_back(char16_t(b));
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      c = b & 0x1F;
      need = 1;
      min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      c = b & 0x0F;
      need = 2;
      min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      c = b & 0x07;
      need = 3;
      min = 0x10000;
    } else {
      out->push_back(char16_t(0xFFFD));
      clean = false;
      ++i;
      continue;
    }
    size_t j = 1;
    // Stops at the first byte that is no continuation. Afterwards j counts the bytes read with the
    // lead byte, and j <= need means the sequence was cut short.
    for (; j <= need && i + j < length && (s[i + j] & 0xC0) == 0x80; ++j) c = (c << 6) | (s[i + j] & 0x3F);
    if (j <= need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // A truncated, overlong or out-of-range sequence: one replacement for
      // the bytes read so far.
      out->push_back(char16_t(0xFFFD));
      clean = false;
      // The byte that broke the sequence is read again as a new start: E2 82 41 gives one U+FFFD
      // and then the letter A.
      i += j;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      // The reverse of the pairing in AppendUtf8: 0x1F600 less 0x10000 is 0xF600, which splits
      // into D83D and DE00.
      out->push_back(char16_t(0xD800 + (c >> 10)));
      out->push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(char16_t(c));
    }
    i += need + 1;
  }
  return clean;
}

}  // namespace orv::utf
