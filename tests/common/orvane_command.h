// Running the orvane program as a user does, natively: through the shell,
// with a registry file of the test's own, its output and exit status kept.
// The test defines ORV_ORVANE (and ORV_FFMPEG to make inputs with ffmpeg).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

#include "test_env.h"

namespace orvtest {

struct CommandResult {
  int status = -1;  // the exit status, -1 when the program did not exit
  std::string out, err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The exit status of what system() or pclose() ran, -1 when it did not exit.
inline int ExitStatus(int rc) { return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1; }

class OrvaneCommand : public ::testing::Test {
 protected:
  // orvane with the arguments (shell words), run in the test's directory
  // (where outputs named without a folder go), its registry there too; with
  // a time limit in seconds, killed when it runs longer (status 137).
  CommandResult Orvane(const std::string& args, int seconds = 0) {
    const std::string limit = seconds > 0 ? "timeout -s KILL " + std::to_string(seconds) + " " : "";
    const std::string cmd = "cd '" + m_dir.Dir() + "' && ORVANE_REGISTRY='" + m_dir.File("registry") + "' " +
                            limit + "'" ORV_ORVANE "' " + args + " >'" + m_dir.File("stdout") + "' 2>'" +
                            m_dir.File("stderr") + "'";
    CommandResult r;
    r.status = ExitStatus(system(cmd.c_str()));
    r.out = ReadFile(m_dir.File("stdout"));
    r.err = ReadFile(m_dir.File("stderr"));
    return r;
  }
#ifdef ORV_FFMPEG
  bool Ffmpeg(const std::string& args) {
    return system(("'" ORV_FFMPEG "' -nostdin -loglevel error -y " + args).c_str()) == 0;
  }
#endif
  // A file of the test's directory, quoted for the shell.
  std::string F(const char* name) { return "'" + m_dir.File(name) + "'"; }
  TempDir m_dir;
};

}  // namespace orvtest
