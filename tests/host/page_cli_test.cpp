// orvane page as a user runs it: help, bad arguments, no mixer registered,
// and, with the mixer's library built, the page on a new mixer: its
// controls, typing, applying.
#include <gtest/gtest.h>

#include <string>

#include "orvane_command.h"

namespace {

using Result = orv::test::CommandResult;
using PageCommand = orv::test::OrvaneCommand;

// Usage errors exit with status 2 and a message on stderr, which sets them apart from the status 1
// of a well-formed command that cannot be carried out.
TEST_F(PageCommand, HelpAndBadArguments) {
  Result r = Orvane("page --help");
  EXPECT_EQ(0, r.status);
  for (const char* word : {"usage: orvane page", "--type ID=TEXT", "--apply"})
    EXPECT_NE(std::string::npos, r.out.find(word)) << word;
  // In order: no value, no '=', an empty ID, an ID of letters, digits followed by a letter, a
  // number beyond 32 bits, an unknown option, and an assignment without --type.
  for (const char* args : {"page --type", "page --type 1000", "page --type =5", "page --type x=5",
                           "page --type 10x=5", "page --type 99999999999=1", "page --bogus", "page 1000=5"}) {
    r = Orvane(args);
    EXPECT_EQ(2, r.status) << args;
    EXPECT_NE(std::string::npos, r.err.find("orvane page: ")) << args;
  }
}

TEST_F(PageCommand, WithoutTheMixerRegisteredSaysSo) {
  Result r = Orvane("page --type 1000=5 --apply --no-fallback");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("orvane register")) << r.err;
  EXPECT_EQ("", r.out);
}

#ifdef ORV_BLENDRA_FILTER
class PageEndToEnd : public PageCommand {
 protected:
  // The macro must expand to a string literal, since it is joined to its neighbours at compile
  // time. A failed assertion here keeps the test body from running.
  void SetUp() override { ASSERT_EQ(0, Orvane("register '" ORV_BLENDRA_FILTER "'").status); }
};

// Expected both as the end of the full listing and after typing without --apply, so a changed
// default shows up in both tests.
const char kNewMixer[] =
    "settings: x1=0 y1=0 width1=300 height1=300 x2=0 y2=0 width2=800 height2=600 mainInput=1\n";

TEST_F(PageEndToEnd, ShowsTheControlsOfANewMixer) {
  Result r = Orvane("page");
  ASSERT_EQ(0, r.status) << r.err;
  // The whole output is compared, so the order of controls, the spacing and the two blanks before
  // X all count. The std::string is needed because two char arrays cannot be added.
  EXPECT_EQ(std::string("page \"Main Settings\"\n"
                        "    -1  group   \"Video 1\"\n"
                        "    -1  static  \"start drawing from  X\"\n"
                        "  1000  edit    \"0\"\n"
                        "    -1  static  \"start drawing from Y\"\n"
                        "  1001  edit    \"0\"\n"
                        "    -1  group   \"Video 2\"\n"
                        "    -1  static  \"start drawing from  X\"\n"
                        "  1002  edit    \"0\"\n"
                        "    -1  static  \"start drawing from Y\"\n"
                        "  1003  edit    \"0\"\n"
                        "    -1  group   \"\"\n"
                        "    -1  static  \"Main Input is\"\n"
                        "  1016  combo   \"\" items \"1\" \"2\", no selection\n") +
                kNewMixer,
            r.out);
}

TEST_F(PageEndToEnd, TypedPositionsReachTheMixerWhenApplied) {
  // Leading digits count and the rest is dropped: 12abc gives y1=12, while abc gives x2=0, the
  // same as its starting value.
  Result r = Orvane("page --type 1000=-20 --type 1001=12abc --type 1002=abc --type 1003=480 --apply");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("page dirty\napplied\n")) << r.out;
  EXPECT_NE(std::string::npos,
            r.out.find("settings: x1=-20 y1=12 width1=300 height1=300 x2=0 y2=480 width2=800 height2=600 "
                       "mainInput=1\n"))
      << r.out;

  // Not applied, nothing reaches the mixer.
  r = Orvane("page --type 1000=5");
  ASSERT_EQ(0, r.status) << r.err;
  // Searching for both lines as one string also proves that no "applied" line stands between them.
  EXPECT_NE(std::string::npos, r.out.find("page dirty\n" + std::string(kNewMixer))) << r.out;
}

TEST_F(PageEndToEnd, OnlyTheEditsOfThePageTakeText) {
  // Both arguments parse well; they fail only against the page's own controls, yet still exit with
  // 2 and print no page.
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"page --type 4242=1 --apply", "no control 4242"},
      {"page --type 1016=2 --apply", "control 1016 is a combo, not an edit"},
  };
  for (const auto& c : cases) {
    Result r = Orvane(c.args);
    EXPECT_EQ(2, r.status) << c.args;
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    EXPECT_EQ("", r.out);
  }
}
#else
// A plain TEST, because the fixture of this name exists only in the other branch; the suite then
// shows as skipped instead of vanishing.
TEST(PageEndToEnd, NeedsTheMixerLibrary) {
  GTEST_SKIP() << "the BlendraFilter library is not part of this build (no CMake target BlendraFilter)";
}
#endif

}  // namespace
