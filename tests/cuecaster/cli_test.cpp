// orvane cues: the source registered, run in a graph, commands printed once
// at their times.
#include <gtest/gtest.h>

#ifdef ORV_ORVANE
#include <stdio.h>

#include <sstream>
#include <string>
#include <vector>

#include "orvane_command.h"

namespace {

using Result = orv::test::CommandResult;

class CuesCommand : public orv::test::OrvaneCommand {
 protected:
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(CuesCommand, PrintsEachCommandOnceAtItsTime) {
  ASSERT_EQ(Orvane("register '" CUECASTER_MODULE "'").status, 0);
  const std::string tooLong(121, 'x');
  Result r = Orvane(
      "cues --seconds 0.6 --command 300:URL:http://a:b --command 100:TEXT:Hello --command 200:" + tooLong +
      ":y");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  long ms[2];
  char rest[2][64];
  ASSERT_EQ(sscanf(lines[0].c_str(), "%ld\t%63[^\n]", &ms[0], rest[0]), 2) << lines[0];
  ASSERT_EQ(sscanf(lines[1].c_str(), "%ld\t%63[^\n]", &ms[1], rest[1]), 2) << lines[1];
  EXPECT_EQ(std::string(rest[0]), "TEXT\tHello");
  EXPECT_EQ(std::string(rest[1]), "URL\thttp://a:b");
  // Sample times count milliseconds from the first sample, which comes as the run starts.
  EXPECT_GE(ms[0], 80);
  EXPECT_LT(ms[0], 200);
  EXPECT_GE(ms[1], 280);
  EXPECT_LT(ms[1], 400);
  long samples = 0, given = 0, sent = 0, late = 0;
  ASSERT_EQ(sscanf(lines[2].c_str(), "%ld samples, %ld commands given, %ld sent, %ld late", &samples, &given,
                   &sent, &late),
            4)
      << lines[2];
  EXPECT_EQ(given, 3);
  EXPECT_EQ(sent, 2);
  EXPECT_GE(samples, 300);
  EXPECT_LE(samples, 800);
  EXPECT_NE(r.err.find("command at 200 ms refused (HRESULT 0x80070057)"), std::string::npos) << r.err;
}

// The source keeps one pending command: commands a millisecond apart queue
// in the host, and each goes out once, in order, none lost.
TEST_F(CuesCommand, LosesNoCommandsOneMillisecondApart) {
  ASSERT_EQ(Orvane("register '" CUECASTER_MODULE "'").status, 0);
  const int kCommands = 300;
  std::string args = "cues --seconds 2";
  for (int i = 0; i < kCommands; i++) args += " --command " + std::to_string(i) + ":T:" + std::to_string(i);
  Result r = Orvane(args);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), size_t(kCommands) + 1) << r.err;
  long last = -1;
  for (int i = 0; i < kCommands; i++) {
    long ms = 0;
    char param[16] = {};
    ASSERT_EQ(sscanf(lines[size_t(i)].c_str(), "%ld\tT\t%15s", &ms, param), 2) << lines[size_t(i)];
    EXPECT_EQ(std::string(param), std::to_string(i));
    EXPECT_GT(ms, last);  // one command per sample
    last = ms;
  }
  long samples = 0, given = 0, sent = 0, late = 0;
  ASSERT_EQ(sscanf(lines.back().c_str(), "%ld samples, %ld commands given, %ld sent, %ld late", &samples,
                   &given, &sent, &late),
            4)
      << lines.back();
  EXPECT_EQ(given, kCommands);
  EXPECT_EQ(sent, kCommands);
  // Each late command is reported with its delay.
  long reported = 0;
  for (const std::string& line : Lines(r.err)) {
    long ms = 0, delay = 0;
    if (sscanf(line.c_str(), "orvane cues: command at %ld ms handed over %ld ms late", &ms, &delay) == 2) {
      reported++;
      EXPECT_GE(delay, 1) << line;
    }
  }
  EXPECT_GT(late, 0);
  EXPECT_EQ(reported, late) << r.err;
}

TEST_F(CuesCommand, FailsWithoutRegistrationAndOnBadArguments) {
  Result r = Orvane("cues --seconds 0.1 --no-fallback");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("orvane register"), std::string::npos) << r.err;
  const struct {
    const char* args;
    const char* message;
  } bad[] = {
      {"cues --seconds 0", "--seconds"},
      {"cues --seconds x", "--seconds"},
      {"cues --command 10", "MS:TYPE:PARAM"},
      {"cues --command x:T:P", "MS:TYPE:PARAM"},
      {"cues --command -5:T:P", "MS:TYPE:PARAM"},
      {"cues --bogus", "unexpected argument"},
      // Never sent by the source, which stores them all the same.
      {"cues --command 250:TEXT:", "must not be empty"},
      {"cues --command 250::x", "must not be empty"},
      // Times the run never reaches, or that overflow on the way to it.
      {"cues --seconds 1 --command 1000:T:P", "not within the run"},
      {"cues --command 5000:T:P", "not within the run"},
      {"cues --command 9223372036855:TEXT:x", "not within the run"},
      {"cues --command 99999999999999999999:T:P", "beyond any run"},
  };
  for (const auto& b : bad) {
    r = Orvane(b.args);
    EXPECT_EQ(r.status, 2) << b.args;
    EXPECT_NE(r.err.find(b.message), std::string::npos) << b.args << ": " << r.err;
  }
  r = Orvane("cues --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: orvane cues"), std::string::npos);
}

}  // namespace
#endif
