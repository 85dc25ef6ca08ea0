// Small helpers of the host's commands and filters: UTF-8 and the platform's
// wide text, releasing interfaces, pin lookup.
#pragma once

#include <string>

#include "orvwin.h"
#include "widestring.h"

namespace orvhost {

// The host's 8-bit text is UTF-8.
inline std::u16string Widen(const std::string& text) {
  return orvkit::WidenText(text.data(), text.size(), CP_UTF8);
}
inline std::string Narrow(const std::u16string& text) {
  return orvkit::NarrowText(text.data(), text.size(), CP_UTF8);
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
