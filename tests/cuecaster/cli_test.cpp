// orvane cues: the source registered, run in a graph, commands printed once
// at their times.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

class CuesCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/cue_cli_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  void TearDown() override {
    for (const char* f : {"/registry", "/registry.lock", "/out", "/err"}) remove((m_dir + f).c_str());
    rmdir(m_dir.c_str());
  }
  Result Orvane(const std::string& args) {
    const std::string cmd = "ORVANE_REGISTRY='" + m_dir + "/registry' '" ORVANE_PROGRAM "' " + args + " >'" +
                            m_dir + "/out' 2>'" + m_dir + "/err'";
    Result r;
    const int rc = system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = Read(m_dir + "/out");
    r.err = Read(m_dir + "/err");
    return r;
  }
  static std::string Read(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
  }
  std::string m_dir;
};

TEST_F(CuesCommand, PrintsEachCommandOnceAtItsTime) {
  ASSERT_EQ(Orvane("register '" CUECASTER_MODULE "'").status, 0);
  const std::string tooLong(121, 'x');
  Result r = Orvane(
      "cues --seconds 0.6 --command 300:URL:http://a:b --command 100:TEXT:Hello --command 200:" + tooLong +
      ":y --command 250:TEXT:");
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
  long samples = 0, commands = 0;
  ASSERT_EQ(sscanf(lines[2].c_str(), "%ld samples, %ld commands", &samples, &commands), 2) << lines[2];
  EXPECT_EQ(commands, 2);
  EXPECT_GE(samples, 300);
  EXPECT_LE(samples, 800);
  EXPECT_NE(r.err.find("command at 200 ms refused (HRESULT 0x80070057)"), std::string::npos) << r.err;
}

TEST_F(CuesCommand, FailsWithoutRegistrationAndOnBadArguments) {
  Result r = Orvane("cues --seconds 0.1");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("orvane register"), std::string::npos) << r.err;
  for (const char* args : {"cues --seconds 0", "cues --seconds x", "cues --command 10",
                           "cues --command x:T:P", "cues --command -5:T:P", "cues --bogus"})
    EXPECT_EQ(Orvane(args).status, 2) << args;
  r = Orvane("cues --help");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("usage: orvane cues"), std::string::npos);
}

}  // namespace
#endif
