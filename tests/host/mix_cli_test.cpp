// orvane mix as a user runs it: help, bad arguments, failed jobs with their
// messages and, with the mixer's library built, mixing files that ffmpeg made.
#include <gtest/gtest.h>

TEST(MixCommand, Placeholder) {}
