// Date and time tokens of item texts, at a fixed time in the C locale.
#include <string.h>

#include <string>

#include "overlay_fixture.h"

namespace {

using orv::test::OverlayTest;
using orv::test::Stamp;

std::string Expand(const std::string& text, const FILETIME& stamp = Stamp()) {
  char buffer[kOverlayTextCapacity];
  memcpy(buffer, text.c_str(), text.size() + 1);
  ExpandDateTime(buffer, sizeof(buffer), stamp);
  return buffer;
}

// Pictures whose results are longer than 255 characters.
std::string Repeat(const char* piece, int count) {
  std::string picture;
  for (int i = 0; i < count; ++i) picture += piece;
  return picture;
}
const std::string kLongDate = Repeat("dddd ", 30);      // "Wednesday " thirty times
const std::string kLongTime = Repeat("HH:mm:ss ", 30);  // 270 characters

class ExpandTest : public OverlayTest {};

TEST_F(ExpandTest, ReplacesTokens) {
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"_DATE_ _TIME_ ", "12/17/2025 2:05:09 PM "},
      {"Live _DATEdd.MM.yyyy_ _TIMEHH:mm_", "Live 17.12.2025 14:05"},
      {"_TIME_x_DATE_", "2:05:09 PMx12/17/2025"},  // the date first, wherever it stands
      {"_DATE__", "12/17/2025_"},                  // the second "_" stays
      {"_DATE_ _DATE_ _TIME_ _TIME_", "12/17/2025 _DATE_ 2:05:09 PM _TIME_"},  // first occurrence only
      {"Day _DATE", "Day "},                                                   // empty picture at the end
      {"_TIMEHH:mm", "14:05"},  // no closing "_": the picture runs to the end
      {"at _TIMEHH:mm end", "at 14:05 end"},
      {"_DATE'Year' yyyy, dddd_", "Year 2025, Wednesday"},
      {"_date_ _time_ _Date_", "_date_ _time_ _Date_"},  // case-sensitive
      {"no tokens", "no tokens"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Expand(c.text), c.expanded) << c.text;
}

TEST_F(ExpandTest, FailedFormattingRemovesTheTokenOnly) {
  // A result over 255 characters becomes nothing, whichever token fails, and
  // the other token's result is never repeated in its place.
  EXPECT_EQ(Expand("A_DATE" + kLongDate + "_B_TIMEHH_"), "AB14");
  EXPECT_EQ(Expand("_DATEyyyy_ _TIME" + kLongTime + "_!"), "2025 !");
  // A time stamp that has no calendar date.
  const FILETIME invalid = {0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(Expand("a_DATE_b_TIME_c", invalid), "abc");
}

TEST_F(ExpandTest, ResultIsCutToTheBuffer) {
  char small[8] = "_DATE_";
  ExpandDateTime(small, sizeof(small), Stamp());
  EXPECT_STREQ(small, "12/17/2");

  char tail[16] = "x_DATE_tail";
  ExpandDateTime(tail, sizeof(tail), Stamp());
  EXPECT_STREQ(tail, "x12/17/2025tail");  // 15 characters: just fits
}

TEST_F(ExpandTest, LongestItemTextExpandsWhole) {
  // A 1023-character text whose tokens grow it past 1023 characters.
  std::string text = "_DATEdddd dddd dddd__TIME_";
  text += std::string(kOverlayItemMaxLength - text.size(), 'x');
  const std::string expanded = Expand(text);
  EXPECT_EQ(expanded.substr(0, 40), "Wednesday Wednesday Wednesday2:05:09 PMx");
  EXPECT_EQ(expanded.size(), kOverlayItemMaxLength + 9 + 4);
}

TEST_F(ExpandTest, CalendarFieldsComeFromTheStamp) {
  // Midnight of a leap day; half past noon on a Sunday.
  const FILETIME midnight = orv::test::ToFileTime(orv::test::MakeTime(2024, 2, 29, 0, 0, 0));
  EXPECT_EQ(Expand("_DATE_ _TIME_", midnight), "2/29/2024 12:00:00 AM");
  const FILETIME noon = orv::test::ToFileTime(orv::test::MakeTime(2024, 12, 1, 12, 30, 5));
  EXPECT_EQ(Expand("_DATEddd d MMM yy_ _TIMEh:m:s t_", noon), "Sun 1 Dec 24 12:30:5 P");
}

}  // namespace
