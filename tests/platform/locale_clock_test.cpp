// The local clock, its test hook and the file-time conversions.
#include <gtest/gtest.h>
#include <time.h>

#include "native/orvtest.h"
#include "orvwin.h"

namespace {

// Checks the conversions between SYSTEMTIME fields and 64-bit FILETIME values, and the local clock
// with its settable test time. Make builds field records, FromValue and ToValue move between a
// FILETIME and one 64-bit number, and SameFields compares records without the day of the week. The
// tests go from fixed pairs to the upper limit, a day-by-day walk and refused input. The clock
// test sets a fixed time and must hand the real clock back before it brackets GetLocalTime between
// two readings of the system clock.
SYSTEMTIME Make(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0, int dow = 0) {
  SYSTEMTIME st;
  st.wYear = WORD(y);
  st.wMonth = WORD(mo);
  st.wDayOfWeek = WORD(dow);
  st.wDay = WORD(d);
  st.wHour = WORD(h);
  st.wMinute = WORD(mi);
  st.wSecond = WORD(s);
  st.wMilliseconds = WORD(ms);
  return st;
}

// The cast comes before the shift, because shifting the 32-bit high half by 32 would be undefined.
uint64_t ToValue(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME FromValue(uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = DWORD(v);
  ft.dwHighDateTime = DWORD(v >> 32);
  return ft;
}

// wDayOfWeek is left out: Make sets it to 0 unless told otherwise, so tests check it on its own.
bool SameFields(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
         a.wMinute == b.wMinute && a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

struct KnownTime {
  SYSTEMTIME st;
  uint64_t value;
  int dayOfWeek;
};

TEST(LocaleClock, KnownFileTimesConvertBothWays) {
  // File times count 100 ns ticks from 1601-01-01, a Monday, so 1 ms is 10000. For 1970-01-01,
  // 134774 days of 864000000000 ticks give 116444736000000000, and 134774 % 7 = 3 days after
  // Monday is Thursday, 4. The last row takes off 5807 ticks to end on a whole millisecond.
  const KnownTime cases[] = {
      {Make(1601, 1, 1), 0, 1},
      {Make(1601, 1, 1, 0, 0, 0, 1), 10000, 1},
      {Make(1900, 3, 1), 94405824000000000ull, 4},  // 1900 has no 29 February
      {Make(1970, 1, 1), 116444736000000000ull, 4},
      {Make(2000, 2, 29, 12), 125962992000000000ull, 2},
      {Make(2025, 12, 17, 14, 5, 9, 123), 134104539091230000ull, 3},
      {Make(9999, 12, 31, 23, 59, 59, 999), 2650467743999990000ull, 5},
      {Make(30828, 9, 14, 2, 48, 5, 477), 0x7FFFFFFFFFFFFFFFull - 5807, 4},
  };
  for (const KnownTime& c : cases) {
    SCOPED_TRACE(testing::Message() << c.st.wYear << "-" << c.st.wMonth << "-" << c.st.wDay);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    EXPECT_EQ(ToValue(ft), c.value);
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_TRUE(SameFields(back, c.st));
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
  }
}

TEST(LocaleClock, LargestFileTimeConvertsAndOneMoreFails) {
  FILETIME ft = FromValue(0x7FFFFFFFFFFFFFFFull);
  SYSTEMTIME st;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
  EXPECT_TRUE(SameFields(st, Make(30828, 9, 14, 2, 48, 5, 477)));

  // Both values have the top bit set; the first is just one past the largest accepted time.
  for (uint64_t v : {0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull}) {
    ft = FromValue(v);
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
  // Past the largest file time, but with valid fields.
  SYSTEMTIME late = Make(30828, 9, 14, 2, 48, 5, 478);
  SetLastError(0);
  // 478 ms would need the value 9223372036854780000, which is 4193 more than 0x7FFFFFFFFFFFFFFF,
  // while 477 ms still fits.
  EXPECT_FALSE(SystemTimeToFileTime(&late, &ft));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// Walks day by day with a calendar of its own and checks both conversions.
TEST(LocaleClock, EveryDayFrom1601To10000RoundTrips) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int y = 1601, m = 1, d = 1, dow = 1;
  const uint64_t kDay = 864000000000ull;
  for (uint64_t day = 0; y < 10000; ++day) {
    // For day 0 this is 863999999999, which must read as 23:59:59.999. The 9999 ticks below a
    // millisecond are lost, so the way back gives 863999990000.
    FILETIME ft = FromValue(day * kDay + kDay - 1);  // last tick of the day
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    // ASSERT ends the walk at the first wrong day instead of reporting up to three million of
    // them.
    ASSERT_TRUE(SameFields(st, Make(y, m, d, 23, 59, 59, 999))) << y << "-" << m << "-" << d;
    ASSERT_EQ(st.wDayOfWeek, dow) << y << "-" << m << "-" << d;
    FILETIME again;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &again));
    ASSERT_EQ(ToValue(again), day * kDay + kDay - 10000);  // milliseconds precision

    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int inMonth = m == 2 && leap ? 29 : kDays[m - 1];
    dow = (dow + 1) % 7;
    if (++d > inMonth) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
}

TEST(LocaleClock, DayOfWeekIsIgnoredOnInput) {
  SYSTEMTIME right = Make(2025, 12, 17, 14, 5, 9, 0, 3);
  SYSTEMTIME wrong = right;
  wrong.wDayOfWeek = 6;
  FILETIME a, b;
  ASSERT_TRUE(SystemTimeToFileTime(&right, &a));
  ASSERT_TRUE(SystemTimeToFileTime(&wrong, &b));
  EXPECT_EQ(ToValue(a), ToValue(b));
  wrong.wDayOfWeek = 900;
  EXPECT_TRUE(SystemTimeToFileTime(&wrong, &b));
}

TEST(LocaleClock, InvalidFieldsFail) {
  // Each record is one step out of range in one field, so a failure points at a single check.
  const SYSTEMTIME bad[] = {
      Make(1600, 12, 31, 23, 59, 59, 999),
      Make(2025, 0, 1),
      Make(2025, 13, 1),
      Make(2025, 1, 0),
      Make(2025, 1, 32),
      Make(2025, 2, 29),
      Make(2024, 2, 30),
      Make(1900, 2, 29),
      Make(2025, 4, 31),
      Make(2025, 12, 17, 24),
      Make(2025, 12, 17, 0, 60),
      Make(2025, 12, 17, 0, 0, 60),
      Make(2025, 12, 17, 0, 0, 0, 1000),
  };
  for (const SYSTEMTIME& st : bad) {
    SCOPED_TRACE(testing::Message() << st.wYear << "-" << st.wMonth << "-" << st.wDay << " " << st.wHour
                                    << ":" << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds);
    // 42 is a marker: a refused conversion must leave the output as it was.
    FILETIME ft = FromValue(42);
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(ToValue(ft), 42u);
  }
  SYSTEMTIME st = Make(2024, 2, 29);
  FILETIME ft;
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  // st and ft hold a valid pair from the line above, so the null pointer alone causes each
  // refusal.
  EXPECT_FALSE(SystemTimeToFileTime(nullptr, &ft));
  EXPECT_FALSE(SystemTimeToFileTime(&st, nullptr));
  EXPECT_FALSE(FileTimeToSystemTime(nullptr, &st));
  EXPECT_FALSE(FileTimeToSystemTime(&ft, nullptr));
}

TEST(LocaleClock, TestClockReplacesTheRealOne) {
  SYSTEMTIME fixed = Make(2025, 12, 17, 14, 5, 9, 250, 3);
  OrvTestSetLocalTime(&fixed);
  SYSTEMTIME st;
  GetLocalTime(&st);
  EXPECT_TRUE(SameFields(st, fixed));
  EXPECT_EQ(st.wDayOfWeek, 3);
  GetLocalTime(&st);
  EXPECT_TRUE(SameFields(st, fixed));  // it does not run

  // Null returns to the real clock. It has to happen before the readings below, and it keeps the
  // fixed time from reaching later tests.
  OrvTestSetLocalTime(nullptr);
  // The precise clock on both sides: time() reads a coarse one that may lag
  // it by a tick across a second's boundary.
  auto now = [] {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
  };
  time_t before = now();
  GetLocalTime(&st);
  time_t after = now();
  struct tm lo, hi;
  localtime_r(&before, &lo);
  localtime_r(&after, &hi);
  FILETIME ft, ftLo, ftHi;
  // tm_year counts from 1900 and tm_mon from 0. The readings hold whole seconds, so the lower
  // bound takes 0 ms and the upper 999 ms to enclose the milliseconds in st.
  SYSTEMTIME sLo = Make(lo.tm_year + 1900, lo.tm_mon + 1, lo.tm_mday, lo.tm_hour, lo.tm_min, lo.tm_sec);
  SYSTEMTIME sHi = Make(hi.tm_year + 1900, hi.tm_mon + 1, hi.tm_mday, hi.tm_hour, hi.tm_min, hi.tm_sec, 999);
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  ASSERT_TRUE(SystemTimeToFileTime(&sLo, &ftLo));
  ASSERT_TRUE(SystemTimeToFileTime(&sHi, &ftHi));
  EXPECT_GE(ToValue(ft), ToValue(ftLo));
  EXPECT_LE(ToValue(ft), ToValue(ftHi));
  // If midnight falls between the readings, either day is right, so the value is compared with
  // itself and passes.
  EXPECT_EQ(st.wDayOfWeek, lo.tm_wday == hi.tm_wday ? lo.tm_wday : st.wDayOfWeek);
}

}  // namespace
