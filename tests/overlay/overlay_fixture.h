// Shared helpers of the overlay tests: the C locale and a fixed local time.
// On Windows the system locale is en-US, whose short date and time formats
// are those of the C locale, and the clock is the real one.
#pragma once

#include <gtest/gtest.h>

#include "orvwin.h"
#include "overlay.h"
#ifndef _WIN32
#include "native/orvtest.h"
#endif

namespace orv::test {

inline SYSTEMTIME MakeTime(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  SYSTEMTIME st = {};
  st.wYear = WORD(year);
  st.wMonth = WORD(month);
  st.wDay = WORD(day);
  st.wHour = WORD(hour);
  st.wMinute = WORD(minute);
  st.wSecond = WORD(second);
  st.wMilliseconds = WORD(ms);
  return st;
}

inline FILETIME ToFileTime(const SYSTEMTIME& st) {
  FILETIME ft = {0, 0};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return ft;
}

// 17 December 2025, 14:05:09 local time.
inline FILETIME Stamp() { return ToFileTime(MakeTime(2025, 12, 17, 14, 5, 9)); }

// The C locale ("M/d/yyyy", "h:mm:ss tt") and, natively, a clock held at
// Stamp() that tests may move; on Windows the real clock runs.
class OverlayTest : public ::testing::Test {
 protected:
#ifndef _WIN32
  void SetUp() override {
    ASSERT_TRUE(OrvTestSetLocale("C"));
    SetClock(MakeTime(2025, 12, 17, 14, 5, 9));
  }
  void TearDown() override {
    OrvTestSetLocalTime(nullptr);
    OrvTestSetLocale(nullptr);
  }
  static void SetClock(const SYSTEMTIME& st) { OrvTestSetLocalTime(&st); }
  static void UseRealClock() { OrvTestSetLocalTime(nullptr); }
#else
  void SetUp() override {
    const SYSTEMTIME st = MakeTime(2025, 12, 17, 14, 5, 9);
    char date[32] = "", time[32] = "";
    GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &st, nullptr, date, sizeof(date));
    GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, &st, nullptr, time, sizeof(time));
    ASSERT_STREQ(date, "12/17/2025") << "needs the en-US system locale (under Wine: LC_ALL=en_US.UTF-8)";
    ASSERT_STREQ(time, "2:05:09 PM") << "needs the en-US system locale (under Wine: LC_ALL=en_US.UTF-8)";
  }
  static void UseRealClock() {}
#endif
};

// Packed value of a stored pixel (blue, green, red bytes).
inline DWORD PixelAt(const COverlayItem& item, int row, int column) {
  const BYTE* p = item.m_pixels + (size_t(row) * size_t(item.m_width) + size_t(column)) * 3;
  return DWORD(p[0]) << 16 | DWORD(p[1]) << 8 | DWORD(p[2]);
}

}  // namespace orv::test
