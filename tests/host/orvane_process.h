// orvane as a child process of the test, for what a shell line cannot show:
// its standard input and output are pipes whose other ends the test holds
// (a writer that never writes, a reader that never reads), signals go to it
// by its id, and its end is awaited with a bound.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace orvtest {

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

  // Starts orvane with the arguments in `dir`, its registry and its standard
  // error there; false when it cannot.
  bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& dir) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    m_err = dir + "/stderr";
    std::vector<std::string> env = {"ORVANE_REGISTRY=" + dir + "/registry"};
    for (char** e = environ; *e; e++)
      if (strncmp(*e, "ORVANE_REGISTRY=", 16) != 0) env.push_back(*e);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())}, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (std::string& e : env) envp.push_back(&e[0]);
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    m_pid = fork();
    if (m_pid == 0) {
      // Only calls that are safe after a fork, until exec.
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      for (int s : {SIGINT, SIGTERM, SIGPIPE}) signal(s, SIG_DFL);
      if (chdir(dir.c_str()) == 0) execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err);
    m_in = in[1];
    m_out = out[0];
    return m_pid > 0;
  }

  int Stdin() const { return m_in; }
  int Stdout() const { return m_out; }
  bool Signal(int signal) const { return m_pid > 0 && kill(m_pid, signal) == 0; }
  std::string Stderr() const {
    std::ifstream f(m_err, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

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
      if (line.compare(0, 7, "SigCgt:") == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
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

 private:
  pid_t m_pid = -1;
  int m_in = -1, m_out = -1;
  std::string m_err;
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
inline void StartStalled(const std::string& program, const std::string& dir, const StalledRun& run,
                         OrvaneProcess* p) {
  ASSERT_TRUE(p->Start(program, run.args, dir));
  ASSERT_TRUE(p->Within(20, [&] { return p->Catches(SIGINT); })) << "no handler for SIGINT";
  if (!run.input.empty()) {
    ASSERT_EQ(ssize_t(run.input.size()), write(p->Stdin(), run.input.data(), run.input.size()));
  }
  ASSERT_TRUE(p->Within(20, [&] { return run.waits(*p); })) << "it does not wait for its pipe";
}

// Stalled, the run ends on SIGINT at once: exit status 1, nothing written.
inline void ExpectSignalStops(const std::string& program, const std::string& dir, const StalledRun& run) {
  SCOPED_TRACE(run.what);
  OrvaneProcess p;
  StartStalled(program, dir, run, &p);
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_TRUE(p.Signal(SIGINT));
  int status = 0;
  ASSERT_TRUE(p.Wait(10, &status)) << "still running after SIGINT";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(std::string::npos, p.Stderr().find("interrupted; nothing written")) << p.Stderr();
}

}  // namespace orvtest
