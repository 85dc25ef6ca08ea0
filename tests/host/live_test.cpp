// The live host's pieces: the SubRip file of the captions, what the picture
// shows of them, the thumbnail's size.
#include <gtest/gtest.h>

#include "livejob.h"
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

// The caption goes into one field of the overlay description: the
// characters that split fields and items there must not reach it.
TEST(LiveCaption, ShownAfterTheClock) {
  const struct {
    const char* caption;
    const char* shown;
  } cases[] = {
      {"", "_TIME_"},
      {"Hello", "_TIME_ Hello"},
      {"first-one | two", "_TIME_ first~one / two"},
      {"a\r\nb", "_TIME_ a  b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, CLiveJob::ShownText(c.caption)) << c.caption;
}

TEST(LiveThumbnail, KeepsTheShapeWithinItsLimits) {
  const struct {
    LONG w, h;
    int tw, th;
  } cases[] = {
      {1280, 720, 320, 180}, {640, 480, 320, 240}, {720, 1280, 135, 240}, {4000, 100, 320, 16}, {100, 100, 240, 240},
  };
  for (const auto& c : cases) {
    int tw = 0, th = 0;
    CLiveJob::ThumbnailSize(c.w, c.h, &tw, &th);
    EXPECT_EQ(c.tw, tw) << c.w << "x" << c.h;
    EXPECT_EQ(c.th, th) << c.w << "x" << c.h;
  }
}

}  // namespace
