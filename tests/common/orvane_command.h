// Running the orvane program as a user does, natively: in a directory of the
// test's own, which is its working directory (where outputs named without a
// folder go) and holds its registry ("registry") and what it writes to its
// standard error ("stderr") and, when not a pipe of the test's, its standard
// output ("stdout").
//
//   RunOrvane(dir, "stamp --pattern 8x8 --frames 1 --out -")
//       a whole run from a line of shell words, both outputs and the exit
//       status kept; OrvaneCommand is the fixture that gives each test a
//       directory and Orvane() for it.
//   OrvaneProcess::Start(args, dir)
//       a run the test acts on while it goes: its standard input and output
//       are pipes the test holds, signals go to it by its id, its end is
//       awaited with a bound.
//
// The program is ORV_ORVANE (see orv_runs_orvane in tests/CMakeLists.txt);
// ORV_FFMPEG, where defined, is the ffmpeg that makes the tests' inputs.
#pragma once

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_env.h"

#ifndef ORV_ORVANE
#error "ORV_ORVANE names the orvane program to run"
#endif

extern char** environ;

namespace orv::test {

struct CommandResult {
  int status = -1;  // the exit status, -1 when the program did not exit
  std::string out, err;
};

// The exit status of a wait status, -1 when the program did not exit.
inline int ExitStatus(int rc) { return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1; }

// A single-quoted shell word of the text.
inline std::string ShellWord(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

class OrvaneProcess {
 public:
  OrvaneProcess() = default;
  OrvaneProcess(const OrvaneProcess&) = delete;
  OrvaneProcess& operator=(const OrvaneProcess&) = delete;
  ~OrvaneProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_in, m_out})
      if (fd >= 0) close(fd);
  }

  // Starts orvane with the argument words in `dir`, its standard input and
  // output pipes of the test's; false when it cannot.
  bool Start(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> argv = {ORV_ORVANE};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, dir, true);
  }

  // Starts orvane through the shell in `dir`: `args` are shell words, run
  // after the shell commands of `prefix` (which may also wrap the program:
  // "unshare -m sh -c '...; exec \"$0\" \"$@\"' "); with a time limit in
  // seconds, it is killed when it runs longer (exit status 137). Its standard
  // input is the test's, its standard output the file "stdout".
  bool StartShell(const std::string& args, const std::string& dir, const std::string& prefix = "",
                  int seconds = 0) {
    const std::string limit = seconds > 0 ? "timeout -s KILL " + std::to_string(seconds) + " " : "";
    const std::string line =
        prefix + limit + ShellWord(ORV_ORVANE) + " " + args + " >" + ShellWord(dir + "/stdout");
    return Spawn({"/bin/sh", "-c", line}, dir, false);
  }

  int Stdin() const { return m_in; }
  int Stdout() const { return m_out; }
  bool Signal(int signal) const { return m_pid > 0 && kill(m_pid, signal) == 0; }
  std::string Stderr() const { return ReadFile(m_dir + "/stderr"); }

  // Polls, for up to `seconds`, until `ready` is true.
  template <class Ready>
  static bool Within(double seconds, Ready ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end) return false;
      poll(nullptr, 0, 5);
    }
    return true;
  }

  // The process catches the signal: its handler is installed.
  bool Catches(int signal) const {
    std::ifstream f("/proc/" + std::to_string(m_pid) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.compare(0, 7, "SigCgt:") == 0)
        return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
  }

  // The signal is pending: sent, not yet taken by the process.
  bool Pending(int signal) const {
    std::ifstream f("/proc/" + std::to_string(m_pid) + "/status");
    std::string line;
    while (std::getline(f, line))
      if (line.compare(0, 7, "ShdPnd:") == 0 || line.compare(0, 7, "SigPnd:") == 0)
        if ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) return true;
    return false;
  }

  // Bytes waiting in its standard output, and what that pipe holds at most.
  int Waiting() const {
    int n = 0;
    return ioctl(m_out, FIONREAD, &n) == 0 ? n : -1;
  }
  int Capacity() const { return fcntl(m_out, F_GETPIPE_SZ); }

  // Waits up to `seconds` for the process to end; true with its wait status.
  bool Wait(double seconds, int* status) {
    const bool ended = Within(seconds, [&] { return waitpid(m_pid, status, WNOHANG) == m_pid; });
    if (ended) m_pid = -1;
    return ended;
  }

  // Waits up to `seconds` for the first line of its standard error; true
  // when that line holds `words`.
  bool AwaitFirstLine(const std::string& words, double seconds) {
    std::string err;
    Within(seconds, [&] { return (err = Stderr()).find('\n') != std::string::npos; });
    return err.substr(0, err.find('\n')).find(words) != std::string::npos;
  }

  // Waits for its end, up to `seconds` when not 0: its exit status and what
  // it wrote to the files of its directory; status -1 if it is still running.
  CommandResult Finish(double seconds = 0) {
    CommandResult r;
    int status = 0;
    if (seconds > 0 ? Wait(seconds, &status) : BlockingWait(&status)) r.status = ExitStatus(status);
    r.out = ReadFile(m_dir + "/stdout");
    r.err = Stderr();
    return r;
  }

 private:
  bool BlockingWait(int* status) {
    pid_t got;
    while ((got = waitpid(m_pid, status, 0)) < 0 && errno == EINTR) {
    }
    if (got != m_pid) return false;
    m_pid = -1;
    return true;
  }
  // args[0] is the program; `pipes`: its standard input and output are pipes
  // of the test's, else they are the test's own (a shell line redirects the
  // output).
  bool Spawn(const std::vector<std::string>& args, const std::string& dir, bool pipes) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) {
      for (int fd : {in[0], in[1]})
        if (fd >= 0) close(fd);
      return false;
    }
    m_dir = dir;
    std::vector<std::string> env = {"ORVANE_REGISTRY=" + dir + "/registry"};
    for (char** e = environ; *e; e++)
      if (strncmp(*e, "ORVANE_REGISTRY=", 16) != 0) env.push_back(*e);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (std::string& e : env) envp.push_back(&e[0]);
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const std::string errFile = dir + "/stderr";
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_pid = fork();
    if (m_pid == 0) {
      // Only calls that are safe after a fork, until exec.
      if (pipes) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
      }
      dup2(err, STDERR_FILENO);
      for (int s : {SIGINT, SIGTERM, SIGPIPE}) signal(s, SIG_DFL);
      if (chdir(dir.c_str()) == 0) execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (err >= 0) close(err);
    if (pipes) {
      close(in[0]);
      close(out[1]);
      if (m_pid > 0) {
        m_in = in[1];
        m_out = out[0];
      } else {
        close(in[1]);
        close(out[0]);
      }
    }
    return m_pid > 0;
  }

  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  std::string m_dir;
};

// orvane run to its end in `dir`, as OrvaneProcess::StartShell starts it.
inline CommandResult RunOrvane(const std::string& dir, const std::string& args,
                               const std::string& prefix = "", int seconds = 0) {
  OrvaneProcess p;
  if (!p.StartShell(args, dir, prefix, seconds)) return CommandResult();
  return p.Finish();
}

// The folder's files, sorted, without those of the command runner (its
// output, its registry).
inline std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "stdout" && name != "stderr" && name.compare(0, 8, "registry") != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What the shell command prints on standard output.
inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
  pclose(p);
  return out;
}

// The number just before the words in a summary ("12 dropped"); -1 when it is not there.
inline long long SummaryFigure(const std::string& text, const std::string& words) {
  for (size_t at = text.find(" " + words); at != std::string::npos; at = text.find(" " + words, at + 1)) {
    size_t begin = at;
    while (begin > 0 && isdigit(static_cast<unsigned char>(text[begin - 1]))) begin--;
    if (begin < at) return std::stoll(text.substr(begin, at - begin));
  }
  return -1;
}

#ifdef ORV_FFMPEG
// ffmpeg with the arguments (shell words), quietly, overwriting its outputs.
inline bool Ffmpeg(const std::string& args) {
  return system(("'" ORV_FFMPEG "' -nostdin -loglevel error -y " + args).c_str()) == 0;
}
#endif

class OrvaneCommand : public ::testing::Test {
 protected:
  // orvane with the arguments (shell words), run in the test's directory; with
  // a time limit in seconds, killed when it runs longer (status 137).
  CommandResult Orvane(const std::string& args, int seconds = 0) {
    return RunOrvane(m_dir.Dir(), args, "", seconds);
  }
#ifdef ORV_FFMPEG
  static bool Ffmpeg(const std::string& args) { return orv::test::Ffmpeg(args); }
#endif
  // A file of the test's directory, quoted for the shell.
  std::string F(const char* name) { return "'" + m_dir.File(name) + "'"; }
  TempDir m_dir;
};

// A run whose pipe stalls: its arguments, what it gets on standard input
// first, and when it waits for its pipe.
struct StalledRun {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  std::function<bool(OrvaneProcess&)> waits;
};

// Starts the run in `dir` and returns once it has its handler for SIGINT
// and waits for its pipe.
inline void StartStalled(const std::string& dir, const StalledRun& run, OrvaneProcess* p) {
  ASSERT_TRUE(p->Start(run.args, dir));
  ASSERT_TRUE(p->Within(20, [&] { return p->Catches(SIGINT); })) << "no handler for SIGINT";
  if (!run.input.empty()) {
    ASSERT_EQ(ssize_t(run.input.size()), write(p->Stdin(), run.input.data(), run.input.size()));
  }
  ASSERT_TRUE(p->Within(20, [&] { return run.waits(*p); })) << "it does not wait for its pipe";
}

// Stalled, the run ends on SIGINT at once: exit status 1, nothing written.
inline void ExpectSignalStops(const std::string& dir, const StalledRun& run) {
  SCOPED_TRACE(run.what);
  OrvaneProcess p;
  StartStalled(dir, run, &p);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(p.Signal(SIGINT));
  int status = 0;
  // The bound is for a run that hangs; a race-detector build under load takes seconds to stop.
  ASSERT_TRUE(p.Wait(30, &status)) << "still running after SIGINT";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(std::string::npos, p.Stderr().find("interrupted; nothing written")) << p.Stderr();
}

}  // namespace orv::test
