// UTF-16 <-> UTF-8 conversion shared by the kernel, COM and registry code.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace orv::utf {

// Appends the UTF-8 form of text[0..length) to out. An unpaired surrogate
// becomes U+FFFD; returns false when one was met.
bool AppendUtf8(const char16_t* text, size_t length, std::string* out);
// Appends the UTF-16 form of text[0..length) to out. A malformed sequence
// becomes U+FFFD; returns false when one was met.
bool AppendUtf16(const char* text, size_t length, std::u16string* out);

size_t Length16(const char16_t* text);

inline std::string ToUtf8(const char16_t* text) {
  std::string out;
  if (text) AppendUtf8(text, Length16(text), &out);
  return out;
}
inline std::u16string ToUtf16(const std::string& text) {
  std::u16string out;
  AppendUtf16(text.data(), text.size(), &out);
  return out;
}

}  // namespace orv::utf
