// GetDateFormatA and GetTimeFormatA in the C locale: pictures, quotes,
// return values, buffer sizes and invalid input.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "native/orvtest.h"
#include "orvwin.h"

namespace {

// Checks GetDateFormatA and GetTimeFormatA in the C locale, where the expected text is known
// exactly. The fixture sets that locale before each test, and its Date and Time helpers format a
// record and check the returned length on the way, so many tests are tables of picture and
// expected text. Other tests call the functions directly to check error codes, buffer limits, the
// fixed local clock and formatting in threads while the locale is set again.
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

// The single-digit minute and second show zero padding, and the hour past noon shows the 12-hour
// clock.
const SYSTEMTIME kExample = Make(2025, 12, 17, 14, 5, 9, 0, 3);

class LocaleFormat : public testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running in some other locale.
  void SetUp() override { ASSERT_TRUE(OrvTestSetLocale("C")); }
  // Runs even when a test stops at an ASSERT, so a fixed time does not outlive the test that set
  // it.
  void TearDown() override { OrvTestSetLocalTime(nullptr); }

  // A return of 0 becomes "<failed>", which differs from an empty result: that returns 1 for the
  // terminator alone. The count must include the terminator, so "17.12.2025" gives 11.
  static std::string Date(const SYSTEMTIME& st, const char* picture) {
    char out[1024];
    int n = GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &st, picture, out, sizeof out);
    if (n == 0) return "<failed>";
    EXPECT_EQ(size_t(n), strlen(out) + 1);
    return out;
  }
  static std::string Time(const SYSTEMTIME& st, const char* picture) {
    char out[1024];
    int n = GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, &st, picture, out, sizeof out);
    if (n == 0) return "<failed>";
    EXPECT_EQ(size_t(n), strlen(out) + 1);
    return out;
  }
};

TEST_F(LocaleFormat, DefaultPicturesAndExamples) {
  EXPECT_EQ(Date(kExample, nullptr), "12/17/2025");
  EXPECT_EQ(Time(kExample, nullptr), "2:05:09 PM");
  EXPECT_EQ(Date(kExample, "dd.MM.yyyy"), "17.12.2025");
  EXPECT_EQ(Time(kExample, "HH:mm"), "14:05");
  EXPECT_EQ(Date(Make(2005, 3, 7), nullptr), "3/7/2005");
  EXPECT_EQ(Time(Make(2005, 3, 7, 0, 0, 0), nullptr), "12:00:00 AM");
}

struct PictureCase {
  const char* picture;
  const char* expected;
};

TEST_F(LocaleFormat, DatePictureElements) {
  // wDayOfWeek stays 0, Sunday, so the expected Monday can only come from the date itself.
  const SYSTEMTIME st = Make(2005, 3, 7, 9, 8, 7);  // a Monday
  // A run of more than four d, M or y counts as four, and three y count as two. Quoted text is
  // copied, and two quotes in a row give one apostrophe: in "'''d'''" the first opens, a pair
  // gives ', d is copied, a pair gives ' and the last closes. A quote that is not closed runs to
  // the end.
  const PictureCase cases[] = {
      {"d", "7"},
      {"dd", "07"},
      {"ddd", "Mon"},
      {"dddd", "Monday"},
      {"ddddd", "Monday"},
      {"M", "3"},
      {"MM", "03"},
      {"MMM", "Mar"},
      {"MMMM", "March"},
      {"MMMMMM", "March"},
      {"y", "5"},
      {"yy", "05"},
      {"yyy", "05"},
      {"yyyy", "2005"},
      {"yyyyy", "2005"},
      {"g", "A.D."},
      {"gg", "A.D."},
      {"dddd, MMMM d, yyyy gg", "Monday, March 7, 2005 A.D."},
      {"d/M/yy", "7/3/05"},
      {"dMy", "735"},
      {"", ""},
      // Time letters, other case and other characters are copied.
      {"h:mm:ss tt H", "h:mm:ss tt H"},
      {"D m Y G", "D m Y G"},
      {"Mon\xC3\xA4t%_-", "3on\xC3\xA4t%_-"},
      // Quotes.
      {"'d'd", "d7"},
      {"'dd MM yyyy'", "dd MM yyyy"},
      {"''", "'"},
      {"d''M", "7'3"},
      {"'abc''bar'", "abc'bar"},
      {"'''d'''", "'d'"},
      {"'open d", "open d"},
      {"yyyy 'year'", "2005 year"},
  };
  for (const PictureCase& c : cases) {
    EXPECT_EQ(Date(st, c.picture), c.expected) << "picture \"" << c.picture << "\"";
  }
}

TEST_F(LocaleFormat, TimePictureElements) {
  const SYSTEMTIME st = Make(2005, 3, 7, 9, 8, 7);
  // Runs longer than two letters act like two. One t gives the first character of the marker. In
  // "'It''s' h" the doubled quote stays inside the quoted text, and the h outside it becomes 9.
  const PictureCase cases[] = {
      {"h", "9"},
      {"hh", "09"},
      {"hhh", "09"},
      {"H", "9"},
      {"HH", "09"},
      {"HHHH", "09"},
      {"m", "8"},
      {"mm", "08"},
      {"mmm", "08"},
      {"s", "7"},
      {"ss", "07"},
      {"sss", "07"},
      {"t", "A"},
      {"tt", "AM"},
      {"ttt", "AM"},
      {"hh:mm:ss tt", "09:08:07 AM"},
      {"", ""},
      // Date letters, other case and other characters are copied.
      {"d M y g", "d M y g"},
      {"S T", "S T"},
      {"H.mm.ss,000", "9.08.07,000"},
      // Quotes.
      {"'h'h", "h9"},
      {"HH'h'mm", "09h08"},
      {"''", "'"},
      {"'It''s' h", "It's 9"},
      {"'hh:mm", "hh:mm"},
  };
  for (const PictureCase& c : cases) {
    EXPECT_EQ(Time(st, c.picture), c.expected) << "picture \"" << c.picture << "\"";
  }
}

TEST_F(LocaleFormat, TwelveAndTwentyFourHourClocks) {
  struct HourCase {
    int hour;
    const char* twelve;
    const char* twentyFour;
  };
  // The 12-hour clock has no hour 0: hours 0 and 12 both show as 12, and the marker tells them
  // apart; 13 becomes 1.
  const HourCase cases[] = {
      {0, "12 AM A", "00"},  {1, "1 AM A", "01"},  {11, "11 AM A", "11"},
      {12, "12 PM P", "12"}, {13, "1 PM P", "13"}, {23, "11 PM P", "23"},
  };
  for (const HourCase& c : cases) {
    // The other time fields are at their maximum, so rounding up would show as the wrong hour.
    SYSTEMTIME st = Make(2025, 12, 17, c.hour, 59, 59, 999);
    EXPECT_EQ(Time(st, "h tt t"), c.twelve) << c.hour;
    EXPECT_EQ(Time(st, "HH"), c.twentyFour) << c.hour;
  }
}

TEST_F(LocaleFormat, DaysMonthsAndYears) {
  const char* const days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  for (int i = 0; i < 7; ++i) {
    // 14 December 2025 is a Sunday, so i is also the index into days.
    SYSTEMTIME st = Make(2025, 12, 14 + i);
    EXPECT_EQ(Date(st, "dddd"), days[i]);
    EXPECT_EQ(Date(st, "ddd"), std::string(days[i], 3));
  }
  const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November", "December"};
  for (int i = 0; i < 12; ++i) {
    SYSTEMTIME st = Make(2025, i + 1, 1);
    EXPECT_EQ(Date(st, "MMMM"), months[i]);
    EXPECT_EQ(Date(st, "MMM"), std::string(months[i], 3));
  }
  // y and yy take the year modulo 100: 1601 gives 1, and 2000 gives 00 and 0. yyyy is not cut to
  // four digits, so 12345 stays whole.
  EXPECT_EQ(Date(Make(1601, 1, 1), "dddd d.M.yyyy y"), "Monday 1.1.1601 1");
  EXPECT_EQ(Date(Make(2000, 2, 29), "dddd yy y"), "Tuesday 00 0");
  EXPECT_EQ(Date(Make(12345, 6, 7), "yyyy yy"), "12345 45");
}

// Each formatter checks the fields of its own half and must accept nonsense in the other.
TEST_F(LocaleFormat, IgnoresDayOfWeekAndTheOtherHalfOfTheRecord) {
  SYSTEMTIME st = kExample;
  st.wDayOfWeek = 6;  // wrong: 17 December 2025 is a Wednesday
  st.wHour = 99;      // not looked at by the date formatter
  EXPECT_EQ(Date(st, "dddd dd"), "Wednesday 17");
  st = kExample;
  st.wMonth = 13;  // not looked at by the time formatter
  st.wDay = 0;
  EXPECT_EQ(Time(st, "HH:mm:ss"), "14:05:09");
}

TEST_F(LocaleFormat, InvalidDatesAndTimesFail) {
  const SYSTEMTIME badDates[] = {Make(1600, 12, 31), Make(2025, 0, 1),  Make(2025, 13, 1), Make(2025, 1, 0),
                                 Make(2025, 1, 32),  Make(2025, 2, 29), Make(2025, 6, 31), Make(1900, 2, 29)};
  for (const SYSTEMTIME& st : badDates) {
    // This text must survive a refusal of bad fields. A buffer that is too small is a different
    // case and gets an empty string.
    char out[64] = "untouched";
    SetLastError(0);
    EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &st, nullptr, out, sizeof out), 0)
        << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_STREQ(out, "untouched");
  }
  const SYSTEMTIME badTimes[] = {Make(2025, 12, 17, 24), Make(2025, 12, 17, 0, 60),
                                 Make(2025, 12, 17, 0, 0, 60), Make(2025, 12, 17, 0, 0, 0, 1000)};
  for (const SYSTEMTIME& st : badTimes) {
    char out[64] = "untouched";
    SetLastError(0);
    EXPECT_EQ(GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, &st, nullptr, out, sizeof out), 0)
        << st.wHour << ":" << st.wMinute << ":" << st.wSecond << "." << st.wMilliseconds;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_STREQ(out, "untouched");
  }
}

TEST_F(LocaleFormat, ReturnValuesAndBufferSizes) {
  typedef int(WINAPI * Formatter)(LCID, DWORD, const SYSTEMTIME*, LPCSTR, LPSTR, int);
  struct Case {
    Formatter format;
    const char* expected;
  };
  const Case cases[] = {{GetDateFormatA, "12/17/2025"}, {GetTimeFormatA, "2:05:09 PM"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Both results have 10 characters, so needed is 11, with the terminator.
    const int needed = int(strlen(c.expected)) + 1;
    EXPECT_EQ(c.format(LOCALE_SYSTEM_DEFAULT, 0, &kExample, nullptr, nullptr, 0), needed);
    char out[32];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(c.format(LOCALE_SYSTEM_DEFAULT, 0, &kExample, nullptr, out, 0), needed);
    EXPECT_EQ(out[0], 'x');  // size 0 writes nothing

    memset(out, 'x', sizeof out);
    EXPECT_EQ(c.format(LOCALE_SYSTEM_DEFAULT, 0, &kExample, nullptr, out, needed), needed);
    EXPECT_STREQ(out, c.expected);
    // The x after the terminator shows that nothing was written past the size given.
    EXPECT_EQ(out[needed], 'x');

    // 1 leaves room for the terminator alone, and needed - 1 is exactly one short.
    for (int size : {1, needed - 1}) {
      memset(out, 'x', sizeof out);
      SetLastError(0);
      EXPECT_EQ(c.format(LOCALE_SYSTEM_DEFAULT, 0, &kExample, nullptr, out, size), 0) << size;
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
      EXPECT_EQ(out[0], '\0');  // nothing unterminated left behind
      EXPECT_EQ(out[size], 'x');
    }

    // A negative size, or a null buffer with a size above 0, is a bad parameter; a size of 0 is
    // what asks for the length.
    SetLastError(0);
    EXPECT_EQ(c.format(LOCALE_SYSTEM_DEFAULT, 0, &kExample, nullptr, out, -1), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(c.format(LOCALE_SYSTEM_DEFAULT, 0, &kExample, nullptr, nullptr, 10), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(c.format(LOCALE_SYSTEM_DEFAULT, 1, &kExample, nullptr, out, sizeof out), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FLAGS));

    for (LCID same : {LCID(0), LCID(LOCALE_USER_DEFAULT)}) {
      memset(out, 'x', sizeof out);
      EXPECT_EQ(c.format(same, 0, &kExample, nullptr, out, sizeof out), needed);
      EXPECT_STREQ(out, c.expected);
    }
    // An identifier outside the accepted ones is refused instead of being treated as the default.
    SetLastError(0);
    EXPECT_EQ(c.format(0x0409, 0, &kExample, nullptr, out, sizeof out), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  }
}

TEST_F(LocaleFormat, LongResultsAreCountedWhole) {
  std::string picture;
  // The picture of 400 characters grows to 760 in the result, more than small holds but within the
  // 1024 bytes in Date. The size query must return 761, the whole length and not what some fixed
  // buffer would hold.
  for (int i = 0; i < 40; ++i) picture += "dddd MMMM ";
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "Wednesday December ";
  EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &kExample, picture.c_str(), nullptr, 0),
            int(expected.size()) + 1);
  char small[256];
  EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &kExample, picture.c_str(), small, sizeof small), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(Date(kExample, picture.c_str()), expected);
}

TEST_F(LocaleFormat, NullRecordMeansTheCurrentLocalTime) {
  SYSTEMTIME fixed = Make(2024, 2, 29, 23, 4, 5, 6, 4);
  OrvTestSetLocalTime(&fixed);
  char out[64];
  ASSERT_GT(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, "dddd yyyy-MM-dd", out, sizeof out), 0);
  EXPECT_STREQ(out, "Thursday 2024-02-29");
  ASSERT_GT(GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, nullptr, out, sizeof out), 0);
  EXPECT_STREQ(out, "11:04:05 PM");

  // With the real clock the text cannot be predicted, so just success is checked.
  OrvTestSetLocalTime(nullptr);
  EXPECT_GT(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, nullptr, out, sizeof out), 0);
  EXPECT_GT(GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, nullptr, out, sizeof out), 0);
}

TEST_F(LocaleFormat, FormattingWhileTheLocaleIsReread) {
  std::vector<std::thread> threads;
  // One counter for each thread, so no two threads write the same int; the main thread reads them
  // after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      char out[64];
      for (int i = 0; i < 5000; ++i) {
        if (GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &kExample, nullptr, out, sizeof out) != 11 ||
            strcmp(out, "12/17/2025") != 0) {
          ++wrong[t];
        }
      }
    });
  }
  // POSIX is another name of the C locale, so the text must stay the same through each switch. The
  // last round, i = 49, sets C again.
  for (int i = 0; i < 50; ++i) OrvTestSetLocale(i % 2 ? "C" : "POSIX");
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0);
}

}  // namespace
