// Small helpers of the host's commands and filters: UTF-8 and the platform's
// wide text, the watermark's text, releasing interfaces, pin lookup.
#pragma once

#include <stdio.h>

#include <atomic>
#include <string>

#include "orvwin.h"
#include "widestring.h"

namespace orv::host {

// The host's 8-bit text is UTF-8.
inline std::u16string Widen(const std::string& text) {
  return orv::kit::WidenText(text.data(), text.size(), CP_UTF8);
}
inline std::string Narrow(const std::u16string& text) {
  return orv::kit::NarrowText(text.data(), text.size(), CP_UTF8);
}

// A text for the watermark filter (IWatermark::SetText) as it can be drawn:
// the filter's one-line overlay description splits at '-' and '|', so these
// become look-alikes the default face draws, U+2010 HYPHEN and U+01C0 (a
// vertical bar), and line breaks become blanks. The first text of the process
// that needs it says so on stderr, under the command's name ("stamp").
inline std::string WatermarkText(const std::string& text, const char* command) {
  std::string drawn;
  bool replaced = false;
  for (char c : text) {
    const char* instead = c == '-' ? "\xE2\x80\x90" : c == '|' ? "\xC7\x80" : c == '\r' || c == '\n' ? " " : nullptr;
    replaced = replaced || instead;
    if (instead)
      drawn += instead;
    else
      drawn += c;
  }
  static std::atomic<bool> said{false};
  if (replaced && !said.exchange(true))
    fprintf(stderr,
            "orvane %s: the watermark's text cannot hold '-', '|' or line breaks; they are drawn as "
            "\xE2\x80\x90 (U+2010), \xC7\x80 (U+01C0) and blanks\n",
            command);
  return drawn;
}

// A time as users write one, as ffmpeg takes it: [[HH:]MM:]SS[.mmm]
// ("1:30", "00:01:30.5") or seconds ("90", "1.5", with an optional unit "s",
// "ms" or "us"); 0 or more, at most 10^9 s, in 100 ns units. The one parser
// of every time the commands take (conventions.cpp).
bool ParseTime(const char* text, REFERENCE_TIME* time);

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

}  // namespace orv::host
