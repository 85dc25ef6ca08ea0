// Date and time tokens of item texts, and the local clock in file-time form.
#include <string.h>

#include "overlay.h"

namespace {

constexpr int kFormatBuffer = 256;

enum class TokenKind { kDate, kTime };

// Formats st into out (kFormatBuffer bytes) by picture, or by the locale's
// default when picture is null. Leaves out empty when formatting fails.
void Format(TokenKind kind, const SYSTEMTIME* st, const char* picture, char* out) {
  out[0] = '\0';
  if (st == nullptr) return;
  const int n = kind == TokenKind::kDate
                    ? GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, st, picture, out, kFormatBuffer)
                    : GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, st, picture, out, kFormatBuffer);
  if (n <= 0 || n > kFormatBuffer) {
    out[0] = '\0';
    return;
  }
  out[n - 1] = '\0';
}

// Replaces the first occurrence of the token name ("_DATE" or "_TIME") with
// its picture and closing "_" by the formatted result.
void ExpandToken(char* text, size_t capacity, const char* name, TokenKind kind, const SYSTEMTIME* st) {
  char* start = strstr(text, name);
  if (start == nullptr) return;
  char* picture = start + 5;
  char* close = strchr(picture, '_');
  char* after;  // first character kept after the token
  char result[kFormatBuffer];
  if (close == picture) {
    Format(kind, st, nullptr, result);
    after = close + 1;
  } else if (close != nullptr) {
    *close = '\0';  // terminate the picture in place for the formatter
    Format(kind, st, picture, result);
    *close = '_';
    after = close + 1;
  } else {
    Format(kind, st, picture, result);  // the picture runs to the end of the text
    after = picture + strlen(picture);
  }

  const size_t pos = size_t(start - text);
  const size_t room = capacity - 1 - pos;  // characters that fit from start on
  const size_t resultLength = strlen(result);
  const size_t tailLength = strlen(after);
  const size_t resultFit = resultLength < room ? resultLength : room;
  const size_t tailFit = tailLength < room - resultFit ? tailLength : room - resultFit;
  memmove(start + resultFit, after, tailFit);
  memcpy(start, result, resultFit);
  start[resultFit + tailFit] = '\0';
}

}  // namespace

void ExpandDateTime(char* text, size_t capacity, const FILETIME& stamp) {
  if (text == nullptr || capacity == 0) return;
  // Keep the text inside its buffer even when the caller's was not terminated.
  if (memchr(text, '\0', capacity) == nullptr) text[capacity - 1] = '\0';
  if (strstr(text, "_DATE") == nullptr && strstr(text, "_TIME") == nullptr) return;
  SYSTEMTIME st;
  const SYSTEMTIME* calendar = FileTimeToSystemTime(&stamp, &st) ? &st : nullptr;
  ExpandToken(text, capacity, "_DATE", TokenKind::kDate, calendar);
  ExpandToken(text, capacity, "_TIME", TokenKind::kTime, calendar);
}

FILETIME OverlayLocalTime() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  FILETIME ft = {0, 0};
  if (!SystemTimeToFileTime(&st, &ft)) ft = FILETIME{0, 0};
  return ft;
}
