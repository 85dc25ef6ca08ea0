// The local clock and the conversions between calendar fields and file times
// (100 ns since 1 January 1601, proleptic Gregorian, no time zone).
#include <time.h>

#include <mutex>

#include "locale/calendar.h"
#include "native/orvtest.h"
#include "native/winkernel.h"

namespace {

constexpr uint64_t kTicksPerMs = 10000;
constexpr uint64_t kTicksPerSecond = 1000 * kTicksPerMs;
constexpr uint64_t kTicksPerDay = 86400 * kTicksPerSecond;
// The largest signed 64-bit value; both conversions refuse anything above it.
constexpr uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

// Guards the two test clock variables below, which any thread may read through GetLocalTime.
std::mutex g_clockMutex;
bool g_testClockSet = false;
SYSTEMTIME g_testClock;

}  // namespace

namespace orv::locale {

// 1900 is not a leap year, 2000 is.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The month is tested before the day, and the day against the length of that month, so 29 February
// passes only in leap years. wDayOfWeek is not looked at.
bool IsValidDate(const SYSTEMTIME& st) {
  return st.wYear >= 1601 && st.wYear <= 30828 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= DaysInMonth(st.wYear, st.wMonth);
}

bool IsValidTime(const SYSTEMTIME& st) {
  return st.wHour <= 23 && st.wMinute <= 59 && st.wSecond <= 59 && st.wMilliseconds <= 999;
}

int64_t DaysSince1601(int year, int month, int day) {
  int64_t y = year - 1601;
  // Leap days in the whole years before this one. The plain divisions work because 1601 opens a
  // 400-year cycle: for 1 March 2000, y is 399 and the sum is 145635 + 99 - 3 + 0 = 145731, to
  // which January and February add 60.
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

// Meant for dates from 1601 on, since an earlier one could give a negative remainder. 1 March 2000
// is day 145791, and 145792 % 7 is 3, a Wednesday.
int DayOfWeek(int year, int month, int day) {
  // 1 January 1601 was a Monday; 0 is Sunday.
  return int((DaysSince1601(year, month, day) + 1) % 7);
}

}  // namespace orv::locale

void WINAPI GetLocalTime(LPSYSTEMTIME st) {
  if (!st) return;
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    // A test time is returned exactly as it was set and does not advance.
    if (g_testClockSet) {
      *st = g_testClock;
      return;
    }
  }
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  struct tm tm;
  // When the time cannot be converted, the caller gets Monday 1 January 1601, so the structure is
  // filled in any case.
  if (!localtime_r(&seconds, &tm)) {
    *st = SYSTEMTIME{1601, 1, 1, 1, 0, 0, 0, 0};
    return;
  }
  // struct tm counts years from 1900 and months from 0.
  st->wYear = WORD(tm.tm_year + 1900);
  st->wMonth = WORD(tm.tm_mon + 1);
  st->wDayOfWeek = WORD(tm.tm_wday);
  st->wDay = WORD(tm.tm_mday);
  st->wHour = WORD(tm.tm_hour);
  st->wMinute = WORD(tm.tm_min);
  // A leap second (tm_sec 60) is shown as the last second of its minute.
  st->wSecond = WORD(tm.tm_sec > 59 ? 59 : tm.tm_sec);
  st->wMilliseconds = WORD(ts.tv_nsec / 1000000);
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  if (!st || !ft || !orv::locale::IsValidDate(*st) || !orv::locale::IsValidTime(*st)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t days = uint64_t(orv::locale::DaysSince1601(st->wYear, st->wMonth, st->wDay));
  uint64_t ms = ((uint64_t(st->wHour) * 60 + st->wMinute) * 60 + st->wSecond) * 1000 + st->wMilliseconds;
  // Days up to 30828 fit easily in 64 bits unsigned; the signed range is the limit.
  uint64_t value = days * kTicksPerDay + ms * kTicksPerMs;
  // Needed although the date has been checked: year 30828 is accepted there, but the limit is
  // reached partway through that year.
  if (value > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ft->dwLowDateTime = DWORD(value);
  ft->dwHighDateTime = DWORD(value >> 32);
  return TRUE;
}

// Splits the value into days and a rest within the day, then peels off calendar cycles from the
// longest to the shortest. Anything finer than a millisecond is dropped.
BOOL WINAPI FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  if (!ft || !st) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t value = (uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  if (value > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t days = int64_t(value / kTicksPerDay);
  uint64_t rest = value % kTicksPerDay;

  // Whole 400-, 100-, 4- and 1-year cycles from 1601.
  int64_t n400 = days / 146097;
  days %= 146097;
  int64_t n100 = days / 36524;
  // A 400-year cycle has one day more than four centuries of 36524 days. For 31 December 2000,
  // days is 146096 and the division gives 4; held at 3, it leaves 36524 days, which the steps
  // below turn into 24 four-year cycles, 3 years and day 365.
  if (n100 == 4) n100 = 3;  // the last day of a 400-year cycle
  days -= n100 * 36524;
  int64_t n4 = days / 1461;
  days %= 1461;
  int64_t n1 = days / 365;
  // The leap year comes last in its group, so its final day, 1460, would otherwise count as the
  // start of a fifth year.
  if (n1 == 4) n1 = 3;  // the last day of a 4-year cycle
  days -= n1 * 365;
  int year = int(1601 + n400 * 400 + n100 * 100 + n4 * 4 + n1);
  int month = 1;
  // Days is now a zero-based day of the year, so the loop ends by December.
  while (days >= orv::locale::DaysInMonth(year, month)) {
    days -= orv::locale::DaysInMonth(year, month);
    ++month;
  }

  st->wYear = WORD(year);
  st->wMonth = WORD(month);
  st->wDay = WORD(days + 1);
  st->wDayOfWeek = WORD(orv::locale::DayOfWeek(year, month, st->wDay));
  st->wHour = WORD(rest / (3600 * kTicksPerSecond));
  rest %= 3600 * kTicksPerSecond;
  st->wMinute = WORD(rest / (60 * kTicksPerSecond));
  rest %= 60 * kTicksPerSecond;
  st->wSecond = WORD(rest / kTicksPerSecond);
  rest %= kTicksPerSecond;
  st->wMilliseconds = WORD(rest / kTicksPerMs);
  return TRUE;
}

// Null goes back to the real clock. The structure is copied, so the caller need not keep it.
void OrvTestSetLocalTime(const SYSTEMTIME* st) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_testClockSet = st != nullptr;
  if (st) g_testClock = *st;
}
