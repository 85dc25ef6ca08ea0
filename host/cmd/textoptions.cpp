// The watermark's text options that several commands share.
#include "textoptions.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "streamclock.h"

namespace orv::host {

namespace {

// The comma-separated parts of the text.
std::vector<std::string> Parts(const char* text) {
  std::vector<std::string> parts(1);
  for (const char* c = text; *c; c++) {
    if (*c == ',')
      parts.emplace_back();
    else
      parts.back() += *c;
  }
  return parts;
}

// A whole number from lo to hi.
bool ParseNumber(const std::string& text, long lo, long hi, int* out) {
  int v = 0;
  if (text.empty() || !isdigit(static_cast<unsigned char>(text[0])) ||
      !ParseInts(text.c_str(), 1, lo, hi, &v))
    return false;
  *out = v;
  return true;
}

// A row of the style: 'none' switches the part `on` off; anything else is
// read into a copy of the style (the part on, its defaults first), which
// replaces the style when all of it reads.
Option StyleOption(const char* name, const char* argument, const std::string& help, TextStyle* style,
                   bool TextStyle::*on, bool (*read)(const std::vector<std::string>& parts, TextStyle* s),
                   const char* needs) {
  return {name, argument, help, [=](const OptionArg& a) -> std::string {
            if (strcmp(a.value, "none") == 0) {
              style->*on = false;
              return "";
            }
            TextStyle s = *style;
            s.*on = true;
            if (!read(Parts(a.value), &s)) return needs;
            *style = s;
            return "";
          }};
}

}  // namespace

Option TextOutlineOption(TextStyle* style, const std::string& byDefault) {
  return StyleOption(
      "--text-outline", "COLOUR[,WIDTH]",
      "outline the text's glyphs in COLOUR (as --text-color) with a pen WIDTH pixels wide, 1 to 8 "
      "(default 1); none: no outline (default " +
          byDefault + ")",
      style, &TextStyle::outline,
      [](const std::vector<std::string>& p, TextStyle* s) {
        s->outlineWidth = 1;
        return p.size() <= 2 && ParseColour(p[0].c_str(), &s->outlineColor) &&
               (p.size() < 2 || ParseNumber(p[1], 1, 8, &s->outlineWidth));
      },
      "--text-outline needs COLOUR[,WIDTH]: a colour (RRGGBB, #RRGGBB or a CSS name), a width of 1 to 8 "
      "pixels; or none");
}

Option TextBoxOption(TextStyle* style, const std::string& byDefault) {
  return StyleOption(
      "--text-box", "COLOUR[,OPACITY[,PADDING]]",
      "a box of COLOUR (as --text-color) behind the text, OPACITY percent opaque (0 to 100, '50' or "
      "'50%', default 100), reaching PADDING pixels beyond the text's margin of 2 (0 to 64, default 2); none: no box (default " +
          byDefault + ")",
      style, &TextStyle::box,
      [](const std::vector<std::string>& p, TextStyle* s) {
        s->boxOpacity = 100;
        s->boxPadding = 2;
        return p.size() <= 3 && ParseColour(p[0].c_str(), &s->boxColor) &&
               (p.size() < 2 || ParsePercent(p[1].c_str(), 0, 100, &s->boxOpacity)) &&
               (p.size() < 3 || ParseNumber(p[2], 0, 64, &s->boxPadding));
      },
      "--text-box needs COLOUR[,OPACITY[,PADDING]]: a colour (RRGGBB, #RRGGBB or a CSS name), an opacity "
      "of 0 to 100 percent, a padding of 0 to 64 pixels; or none");
}

void ApplyTextStyle(IWatermark* w, const TextStyle& style, CFirstFailure* calls) {
  if (!style.outline && !style.box) return;  // the text as IWatermark alone draws it
  IWatermarkTextStyle* s = nullptr;
  const HRESULT hr = w->QueryInterface(IID_IWatermarkTextStyle, reinterpret_cast<void**>(&s));
  calls->Record("QueryInterface(IWatermarkTextStyle)", hr);
  if (FAILED(hr) || !s) return;
  calls->Record("SetTextOutline", s->SetTextOutline(style.outline, style.outlineColor, style.outlineWidth));
  calls->Record("SetTextBox", s->SetTextBox(style.box, style.boxColor, style.boxOpacity, style.boxPadding));
  s->Release();
}

Option ClockOption(int* mode) {
  return {"--clock", "time|date|datetime|stream",
          "show the local time, date or both; stream: the video's own time, HH:MM:SS.mmm from each frame's "
          "start",
          [mode](const OptionArg& a) {
            const std::string c = a.value;
            *mode = c == "time"       ? WATERMARK_TEXT_TIME
                    : c == "date"     ? WATERMARK_TEXT_DATE
                    : c == "datetime" ? WATERMARK_TEXT_DATE_TIME
                    : c == "stream"   ? kClockStream
                                      : -2;
            return *mode == -2 ? "--clock needs time, date, datetime or stream" : "";
          }};
}

void SetClock(IWatermark* w, int mode, IBaseFilter** clock, CFirstFailure* calls) {
  *clock = nullptr;
  if (mode != kClockStream) {
    calls->Record("SetTextMode", w->SetTextMode(mode));
    return;
  }
  calls->Record("SetTextMode", w->SetTextMode(WATERMARK_TEXT_OWN));
  calls->Record("SetText", w->SetText(u""));
  HRESULT hr = S_OK;
  CStreamClock* c = new (std::nothrow) CStreamClock(w, &hr);
  if (!c) hr = E_OUTOFMEMORY;
  if (c) c->AddRef();
  if (FAILED(hr) && c) c->Release();
  calls->Record("the stream clock", hr);
  if (SUCCEEDED(hr)) *clock = c;
}

}  // namespace orv::host
