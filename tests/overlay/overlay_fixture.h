// Shared helpers of the overlay tests: the C locale and a fixed local time.
#pragma once

#include <gtest/gtest.h>

#include "native/orvtest.h"
#include "orvwin.h"
#include "overlay.h"

namespace overlaytest {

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

// The C locale ("M/d/yyyy", "h:mm:ss tt") and a clock held at Stamp().
class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OrvTestSetLocale("C"));
    SetClock(MakeTime(2025, 12, 17, 14, 5, 9));
  }
  void TearDown() override {
    OrvTestSetLocalTime(nullptr);
    OrvTestSetLocale(nullptr);
  }
  static void SetClock(const SYSTEMTIME& st) { OrvTestSetLocalTime(&st); }
};

// Packed value of a stored pixel (blue, green, red bytes).
inline DWORD PixelAt(const COverlayItem& item, int row, int column) {
  const BYTE* p = item.m_pixels + (size_t(row) * size_t(item.m_width) + size_t(column)) * 3;
  return DWORD(p[0]) << 16 | DWORD(p[1]) << 8 | DWORD(p[2]);
}

}  // namespace overlaytest
