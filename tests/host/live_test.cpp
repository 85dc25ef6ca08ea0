// The live host's pieces: the SubRip file of the captions.
#include <gtest/gtest.h>

#include "subrip.h"

namespace {

using orvhost::Caption;
using orvhost::SubRipText;
using orvhost::SubRipTime;

const REFERENCE_TIME kMs = 10000;

TEST(SubRip, Times) {
  struct Case {
    REFERENCE_TIME t;
    const char* text;
  } cases[] = {
      {0, "00:00:00,000"},
      {1234 * kMs + 9999, "00:00:01,234"},  // below a millisecond is cut
      {(3600000LL + 61001) * kMs, "01:01:01,001"},
      {100LL * 3600000 * kMs, "100:00:00,000"},
      {-5, "00:00:00,000"},
  };
  for (const Case& c : cases) EXPECT_EQ(SubRipTime(c.t), c.text) << c.t;
}

TEST(SubRip, EachLineUntilTheNext) {
  const std::vector<Caption> captions = {
      {500 * kMs, "Hello"},
      {2000 * kMs, "two\nlines"},
      {3000 * kMs, ""},  // ends the one before
      {4000 * kMs, "last"},
  };
  EXPECT_EQ(SubRipText(captions, 10000 * kMs),
            "1\n00:00:00,500 --> 00:00:02,000\nHello\n\n"
            "2\n00:00:02,000 --> 00:00:03,000\ntwo lines\n\n"
            "3\n00:00:04,000 --> 00:00:10,000\nlast\n\n");
}

TEST(SubRip, NoCaptionsAndTimesGoingBack) {
  EXPECT_EQ(SubRipText({}, 10 * kMs), "");
  // A video that ends before the last caption and a caption out of order:
  // no entry ends before it starts.
  EXPECT_EQ(SubRipText({{2000 * kMs, "a"}, {1000 * kMs, "b"}}, 500 * kMs),
            "1\n00:00:02,000 --> 00:00:02,000\na\n\n"
            "2\n00:00:01,000 --> 00:00:01,000\nb\n\n");
}

}  // namespace
