// Captions as a SubRip (.srt) file: each line shown from its start time until
// the next line starts, the last until the end of the video.
#pragma once

#include <string>
#include <vector>

#include "orvwin.h"

namespace orv::host {

struct Caption {
  REFERENCE_TIME start = 0;  // 100 ns units
  std::string text;          // UTF-8
};

// "HH:MM:SS,mmm" of a time in 100 ns units (negative times count as 0).
std::string SubRipTime(REFERENCE_TIME t);

// The file's text: entries numbered from 1, in the order given (times that go
// backwards are kept in order and end where the next one starts, never before
// their own start); line breaks inside a caption become spaces, empty
// captions end the one before without an entry of their own.
std::string SubRipText(const std::vector<Caption>& captions, REFERENCE_TIME end);

}  // namespace orv::host
