// The watermark's text options that several commands share: the text's
// outline and box (IWatermarkTextStyle), and the clock, the video's own time
// among its kinds (a stream clock ahead of the watermark filter).
#pragma once

#include <string>

#include "cmdutil.h"
#include "orvane/stampfilter.h"
#include "orvwin.h"

namespace orv::host {

// The text's outline and box, as IWatermarkTextStyle takes them.
struct TextStyle {
  bool outline = false;
  COLORREF outlineColor = RGB(0, 0, 0);
  int outlineWidth = 1;
  bool box = false;
  COLORREF boxColor = RGB(0, 0, 0);
  int boxOpacity = 100;
  int boxPadding = 2;
};

// --text-outline COLOUR[,WIDTH] and --text-box COLOUR[,OPACITY[,PADDING]],
// each also 'none'. `byDefault` ends the row's help ("none", "000000,60").
Option TextOutlineOption(TextStyle* style, const std::string& byDefault = "none");
Option TextBoxOption(TextStyle* style, const std::string& byDefault = "none");

// Sets the style through the filter's IWatermarkTextStyle, each call recorded.
void ApplyTextStyle(IWatermark* w, const TextStyle& style, CFirstFailure* calls);

// The kinds of --clock: the text modes of the local clock, and the video's own time.
constexpr int kClockStream = WATERMARK_TEXT_OWN + 1;
// --clock time|date|datetime|stream into *mode (WATERMARK_TEXT_TIME, _DATE,
// _DATE_TIME, kClockStream).
Option ClockOption(int* mode);

// The watermark's text mode for a --clock kind; with kClockStream the host's
// text, and *clock (one reference, the caller's) the stream clock that sets
// it on each frame: to go ahead of the watermark filter in the job's chain.
// Otherwise *clock stays null. Calls recorded; *clock is null on failure.
void SetClock(IWatermark* w, int mode, IBaseFilter** clock, CFirstFailure* calls);

}  // namespace orv::host
