/*
 * Builds .srt text in a single pass over the captions, formatting both ends of each entry through
 * SubRipTime.
 */
#include "subrip.h"

#include <stdio.h>

namespace orv::host {

std::string SubRipTime(REFERENCE_TIME t) {
  if (t < 0) t = 0;
  // Whole milliseconds, the rest cut off: 37230045000 gives 3723004 ms, printed as 01:02:03,004.
  const long long ms = t / 10000;
  char text[32];
  snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
           ms % 1000);
  return text;
}

std::string SubRipText(const std::vector<Caption>& captions, REFERENCE_TIME end) {
  std::string out;
  int number = 0;
  for (size_t i = 0; i < captions.size(); i++) {
    std::string text = captions[i].text;
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
    // Skipped before numbering, so entry numbers stay consecutive; its start has still ended the
    // entry before.
    if (text.find_first_not_of(' ') == std::string::npos) continue;
    const REFERENCE_TIME start = captions[i].start;
    REFERENCE_TIME stop = i + 1 < captions.size() ? captions[i + 1].start : end;
    if (stop < start) stop = start;
    out += std::to_string(++number) + "\n" + SubRipTime(start) + " --> " + SubRipTime(stop) + "\n" + text +
           "\n\n";
  }
  return out;
}

}  // namespace orv::host
