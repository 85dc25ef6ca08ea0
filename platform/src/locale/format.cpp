// GetDateFormatA and GetTimeFormatA for the system locale.
#include <string.h>

#include "locale/calendar.h"
#include "locale/locale_data.h"
#include "native/orvtest.h"
#include "native/winkernel.h"
#include "native/winnls.h"

namespace {

using orv::locale::LocaleData;

// Collects the output: writes what fits into the caller's buffer and counts
// the whole length.
class Sink {
 public:
  // The buffer may be null when capacity is 0, because Put then copies nothing; Format measures a
  // picture this way.
  Sink(char* out, size_t capacity) : m_out(out), m_capacity(capacity) {}

  // The length grows by all of n even when only part of it fits, so it can pass the capacity. That
  // is why the comparison comes before the subtraction, whose unsigned result would otherwise
  // wrap. With capacity 4 and length 3, putting "Mon" copies one byte and leaves the length at 6.
  void Put(const char* text, size_t n) {
    if (m_length < m_capacity) {
      size_t room = m_capacity - m_length;
      memcpy(m_out + m_length, text, n < room ? n : room);
    }
    m_length += n;
  }
  void Put(const std::string& text) { Put(text.data(), text.size()); }
  void Put(char c) { Put(&c, 1); }

  // Digits come out lowest first, are padded with zeros and then reversed: 5 with minDigits 2 is
  // collected as 5, 0 and put as "05". Padding never shortens, so 2024 with minDigits 1 stays
  // "2024". minDigits must not exceed the 12 places of the arrays.
  void PutNumber(unsigned value, int minDigits) {
    char digits[12];
    int n = 0;
    do {
      digits[n++] = char('0' + value % 10);
      value /= 10;
    } while (value);
    while (n < minDigits) digits[n++] = '0';
    char text[12];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    Put(text, size_t(n));
  }

  size_t Length() const { return m_length; }

 private:
  char* m_out;
  size_t m_capacity;
  size_t m_length = 0;
};

// The first character of a UTF-8 string.
std::string FirstCharacter(const std::string& text) {
  if (text.empty()) return text;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so they are taken along with the first
  // byte; a single 't' then never splits a multi-byte marker.
  size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return text.substr(0, n);
}

// The month is used as an array index here without a check, so Format validates the date before
// any element is put.
void PutDateElement(char letter, size_t count, const SYSTEMTIME& st, const LocaleData& loc, Sink& sink) {
  switch (letter) {
    case 'd':
      if (count <= 2) {
        sink.PutNumber(st.wDay, int(count));
      } else {
        // The weekday is worked out from the date; wDayOfWeek in the caller's structure is
        // ignored.
        int dow = orv::locale::DayOfWeek(st.wYear, st.wMonth, st.wDay);
        sink.Put(count == 3 ? loc.dayAbbrev[dow] : loc.dayName[dow]);
      }
      break;
    case 'M':
      if (count <= 2) {
        sink.PutNumber(st.wMonth, int(count));
      } else {
        sink.Put(count == 3 ? loc.monthAbbrev[st.wMonth - 1] : loc.monthName[st.wMonth - 1]);
      }
      break;
    case 'y':
      // 'y' is the last two digits without a leading zero, 'yy' and 'yyy'
      // the last two digits, four or more the whole year.
      if (count >= 4) {
        sink.PutNumber(st.wYear, 1);
      } else {
        // For 2005, 'y' gives "5" and 'yy' gives "05".
        sink.PutNumber(st.wYear % 100, count == 1 ? 1 : 2);
      }
      break;
    case 'g':
      sink.Put("A.D.", 4);
      break;
  }
}

void PutTimeElement(char letter, size_t count, const SYSTEMTIME& st, const LocaleData& loc, Sink& sink) {
  int digits = count >= 2 ? 2 : 1;
  switch (letter) {
    case 'h':
      // Hours 0 and 12 both show as 12, and 13 shows as 1.
      sink.PutNumber(st.wHour % 12 == 0 ? 12 : st.wHour % 12, digits);
      break;
    case 'H':
      sink.PutNumber(st.wHour, digits);
      break;
    case 'm':
      sink.PutNumber(st.wMinute, digits);
      break;
    case 's':
      sink.PutNumber(st.wSecond, digits);
      break;
    case 't': {
      // Midnight (0) takes the AM marker and noon (12) the PM marker. A locale may have empty
      // markers, in which case nothing is put.
      const std::string& marker = st.wHour < 12 ? loc.am : loc.pm;
      sink.Put(count == 1 ? FirstCharacter(marker) : marker);
      break;
    }
  }
}

// Case matters: 'M' is the month, 'm' the minute. Letters of the other kind are plain text, so
// "HH" in a date picture is copied as "HH".
bool IsDateLetter(char c) { return c == 'd' || c == 'M' || c == 'y' || c == 'g'; }
bool IsTimeLetter(char c) { return c == 'h' || c == 'H' || c == 'm' || c == 's' || c == 't'; }

// Expands a picture: runs of picture letters become elements, text between
// apostrophes is copied ('' is one apostrophe), everything else is copied.
void FormatPicture(const char* picture, bool time, const SYSTEMTIME& st, const LocaleData& loc, Sink& sink) {
  const char* p = picture;
  while (*p) {
    char c = *p;
    if (c == '\'') {
      if (p[1] == '\'') {
        sink.Put('\'');
        p += 2;
        continue;
      }
      ++p;
      // Copies up to the closing apostrophe, or to the end of the picture if there is none. For
      // 15:00, "h 'o''clock'" gives "3 o'clock": the doubled apostrophe yields one and the quote
      // stays open.
      while (*p) {
        if (*p == '\'') {
          if (p[1] != '\'') {
            ++p;
            break;
          }
          ++p;  // '' inside quotes: one apostrophe
        }
        sink.Put(*p++);
      }
      continue;
    }
    if (time ? IsTimeLetter(c) : IsDateLetter(c)) {
      size_t count = 1;
      while (p[count] == c) ++count;
      if (time) {
        PutTimeElement(c, count, st, loc, sink);
      } else {
        PutDateElement(c, count, st, loc, sink);
      }
      p += count;
      continue;
    }
    sink.Put(c);
    ++p;
  }
}

// Returns the bytes needed including the terminator, or 0 with the last error set. Size 0 only
// measures: "yyyy" for 2024 returns 5, and a buffer of 4 then fails while one of 5 succeeds.
int Format(bool time, LCID locale, DWORD flags, const SYSTEMTIME* when, LPCSTR picture, LPSTR out, int size) {
  if (size < 0 || (size > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  if (locale != LOCALE_SYSTEM_DEFAULT && locale != LOCALE_USER_DEFAULT && locale != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  SYSTEMTIME st;
  if (when) {
    st = *when;
  } else {
    GetLocalTime(&st);
  }
  if (time ? !orv::locale::IsValidTime(st) : !orv::locale::IsValidDate(st)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const LocaleData& loc = orv::locale::CurrentLocale();
  // The pointer stays usable even if another thread reloads the locale meanwhile, because old
  // locales are kept.
  if (!picture) picture = time ? loc.timePicture.c_str() : loc.datePicture.c_str();

  Sink sink(out, size_t(size));
  FormatPicture(picture, time, st, loc, sink);
  size_t needed = sink.Length() + 1;
  if (needed > size_t(0x7FFFFFFF)) {
    if (size > 0) out[0] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (size == 0) return int(needed);
  if (needed > size_t(size)) {
    // The sink has already filled the buffer without a terminator, so it is turned into an empty
    // string before failing.
    out[0] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  out[needed - 1] = '\0';
  return int(needed);
}

}  // namespace

int WINAPI GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR picture, LPSTR out,
                          int size) {
  return Format(false, locale, flags, date, picture, out, size);
}

int WINAPI GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR picture, LPSTR out,
                          int size) {
  return Format(true, locale, flags, time, picture, out, size);
}

BOOL OrvTestSetLocale(const char* name) { return orv::locale::ReloadLocale(name) ? TRUE : FALSE; }
