// The overlay description of the text settings: one item with fields 1 to 8,
// and 9 to 11 for an outline.
#include <stdarg.h>
#include <stdio.h>

#include "stamp.h"

std::string FormatText(const char* format, ...) {
  if (format == NULL) return std::string();
  // A counted formatter into a cleared buffer, the limit doubled until the
  // text fits.
  for (size_t limit = 256; limit <= (size_t(1) << 30); limit *= 2) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[limit + 1]());
    if (!buffer) return std::string();
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer.get(), limit + 1, format, args);
    va_end(args);
    if (n < 0) return std::string();  // an encoding error: nothing to show
    if (size_t(n) <= limit) return std::string(buffer.get());
  }
  return std::string();
}

std::string CStampFilter::BuildDescription() {
  std::string d;
  switch (m_textMode) {
    case 0:
      d = "_TIME_ -";
      break;
    case 1:
      d = "_DATE_ -";
      break;
    case 2:
      d = "_DATE_ _TIME_ -";
      break;
    case 3:
      d = m_text + " -";
      break;
    default:
      break;
  }
  d += FormatText("%d-%d-", m_textX, m_textY);
  d += m_fontName + "-";
  d += FormatText("%d-", m_fontSize);
  d += FormatText("%d-", m_fontWeight);
  d += FormatText("%2.2x%2.2x%2.2x-", unsigned(m_textColor & 0xFF), unsigned((m_textColor >> 8) & 0xFF),
                  unsigned((m_textColor >> 16) & 0xFF));
  if (m_italic) d += "Italic";
  if (m_underlined) d += "Underlined";
  if (m_strikeOut) d += "StrikeOut";
  // The outline: an empty background field (the filter draws the box
  // itself), then the outline's colour and width.
  if (m_outline)
    d += FormatText("--%2.2x%2.2x%2.2x-%d", unsigned(m_outlineColor & 0xFF), unsigned((m_outlineColor >> 8) & 0xFF),
                    unsigned((m_outlineColor >> 16) & 0xFF), m_outlineWidth);
  return d;
}
