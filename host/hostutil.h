// Small helpers of the host's commands and filters: UTF-8 and the platform's
// wide text, releasing interfaces, pin lookup.
#pragma once

#include <string>

#include "orvwin.h"

namespace orvhost {

inline std::u16string Widen(const std::string& text) {
  if (text.empty()) return std::u16string();
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  if (n <= 0) return std::u16string();
  std::u16string wide(size_t(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], n);
  return wide;
}

inline std::string Narrow(const std::u16string& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &narrow[0], n, nullptr, nullptr);
  return narrow;
}

// Releases and clears an interface pointer.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The first pin of the filter that points the given way, with a reference.
inline IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION dir) {
  IEnumPins* e = nullptr;
  if (FAILED(filter->EnumPins(&e)) || !e) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  ULONG got = 0;
  while (!found && e->Next(1, &pin, &got) == S_OK && got == 1) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == dir)
      found = pin;
    else
      pin->Release();
  }
  e->Release();
  return found;
}

}  // namespace orvhost
