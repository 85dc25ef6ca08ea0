// Live control: the commands as the job gets them, and the socket they come
// on (its path checked, made for its user only, its clients answered line
// by line, removed at the end).
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "livecontrol.h"
#include "livetarget.h"
#include "test_env.h"

namespace {

// A target that writes down each call, and refuses a caption "late".
class RecordingTarget : public ILiveTarget {
 public:
  std::string calls;
  std::string Caption(const std::string& t) override {
    return t == "late" ? "the run is ending" : Call("caption(" + t + ")");
  }
  std::string Text(const std::string& t) override { return Call("text(" + t + ")"); }
  std::string Clock(int mode) override { return Call("clock(" + std::to_string(mode) + ")"); }
  std::string TextColour(COLORREF c) override {
    char text[32];
    snprintf(text, sizeof text, "text-colour(%06X)", unsigned(c));
    return Call(text);
  }
  std::string TextOpacity(int percent) override { return Call("text-opacity(" + std::to_string(percent) + ")"); }
  std::string Logo(bool on) override { return Call(on ? "logo(1)" : "logo(0)"); }
  std::string Camera(const orv::host::Position& p) override {
    int x = 0, y = 0;
    p.Place(640, 360, 160, 120, &x, &y);
    return Call("camera(" + std::to_string(x) + "," + std::to_string(y) + ")");
  }
  std::string Key(bool on, bool keep, COLORREF c, int tol) override {
    char text[64];
    snprintf(text, sizeof text, "key(%d,%d,%06X,%d)", on, keep, unsigned(c), tol);
    return Call(text);
  }
  std::string Main(int input) override { return Call("main(" + std::to_string(input) + ")"); }
  std::string Snapshot(const std::string& path) override { return Call("snapshot(" + path + ")"); }
  std::string Status(LiveStatus* s) override {
    s->in = 30;
    s->mixed = 29;
    s->stamped = 28;
    s->dropped = 1;
    s->seconds = 2;
    s->video = 1;
    s->outputs.push_back({"live.mp4", -1, -1, -1});
    s->outputs.push_back({"rtmp://127.0.0.1/live", 2500, 1, 0});
    return Call("stats");
  }
  std::string Quit() override { return Call("quit"); }

 private:
  std::string Call(const std::string& what) {
    calls += what + ";";
    return "";
  }
};

TEST(LiveControl, EachCommandReachesTheJobOrIsRefusedChangingNothing) {
  const std::string longText(114, 'x');
  const struct {
    std::string line;
    std::string answer;  // its start
    std::string calls;
  } cases[] = {
      {"caption Hello there", "ok", "caption(Hello there);"},
      {"  caption   spaced out \r", "ok", "caption(spaced out);"},
      {"caption " + std::string(113, 'x'), "ok", "caption(" + std::string(113, 'x') + ");"},
      {"caption " + longText, "error: TEXT is longer than 113", ""},
      {"caption", "error: caption needs TEXT", ""},
      {"caption a\x1b[2Jb", "error: TEXT holds a control character", ""},
      {"caption late", "error: the run is ending", ""},
      {"text Studio A", "ok", "text(Studio A);"},
      {"text", "ok", "text();"},
      {"clock off", "ok", "clock(0);"},
      {"clock time", "ok", "clock(1);"},
      {"clock on", "ok", "clock(1);"},
      {"clock date", "ok", "clock(2);"},
      {"clock both", "ok", "clock(3);"},
      {"clock maybe", "error: clock needs time, date, both or off", ""},
      {"clock", "error: clock needs time, date, both or off", ""},
      {"text-colour #ff8000", "ok", "text-colour(0080FF);"},  // COLORREF keeps red lowest
      {"text-colour yellow", "ok", "text-colour(00FFFF);"},
      {"text-colour ff800", "error: text-colour needs a colour", ""},
      {"text-colour", "error: text-colour needs a colour", ""},
      {"text-opacity 55", "ok", "text-opacity(55);"},
      {"text-opacity 50%", "ok", "text-opacity(50);"},
      {"text-opacity 0", "ok", "text-opacity(0);"},
      {"text-opacity 100", "ok", "text-opacity(100);"},
      {"text-opacity 101", "error: text-opacity needs a percentage", ""},
      {"text-opacity -1", "error: text-opacity needs a percentage", ""},
      {"text-opacity half", "error: text-opacity needs a percentage", ""},
      {"logo off", "ok", "logo(0);"},
      {"logo", "error: logo needs on or off", ""},
      {"camera bottom-left+8", "ok", "camera(8,8);"},
      {"camera 100,50", "ok", "camera(100,50);"},
      {"camera nowhere", "error: camera needs a position", ""},
      {"key off", "ok", "key(0,1,000000,0);"},
      {"key on", "ok", "key(1,1,000000,0);"},
      {"key 0000FF,40", "ok", "key(1,0,FF0000,40);"},  // blue: COLORREF keeps red lowest
      {"key lime,0", "ok", "key(1,0,00FF00,0);"},
      {"key 00FF00,256", "error: key needs", ""},
      {"key 00FF00", "error: key needs", ""},
      {"key notacolour,20", "error: key needs", ""},
      {"main desktop", "ok", "main(1);"},
      {"main camera", "ok", "main(2);"},
      {"main both", "error: main needs desktop or camera", ""},
      {"snapshot shots/now", "ok", "snapshot(shots/now);"},
      {"snapshot", "error: snapshot needs a PATH", ""},
      {"stats", "ok in=30 mixed=29 stamped=28 dropped=1 video=1.00 speed=0.50x out=live.mp4 "
                "out=rtmp://127.0.0.1/live kbps=2500 reconnects=1 packets-dropped=0",
       "stats;"},
      {"stats now", "error: stats takes nothing after it", ""},
      {"quit", "ok", "quit;"},
      {"quit please", "error: quit takes nothing after it", ""},
      {"Caption upper", "error: unknown command 'Caption'", ""},
      {"rm -rf /", "error: unknown command 'rm'", ""},
      {"", "error: no command", ""},
      {std::string(CLiveControl::kMaxLine + 1, 'c'), "error: the line is longer than 1024 bytes", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 60));
    RecordingTarget target;
    CLiveControl control(&target);
    const std::string answer = control.Execute(c.line);
    EXPECT_EQ(0u, answer.rfind(c.answer, 0)) << answer;
    EXPECT_EQ(std::string::npos, answer.find('\n'));
    EXPECT_EQ(c.calls, target.calls);
  }
}

// The clock's modes as the watermark's line has them, before the text and caption.
TEST(LiveControl, TheClockModesGiveTheirFields) {
  const struct {
    int mode;
    const char* text;
    const char* caption;
    const char* line;
  } cases[] = {
      {kClockTime, "", "", "_TIME_"},
      {kClockDate, "", "", "_DATE_"},
      {kClockBoth, "Studio", "Hi", "_DATE_ _TIME_ Studio Hi"},
      {kClockOff, "", "Hi", "Hi"},
      {kClockOff, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.line, LiveLineText(c.mode, c.text, c.caption));
  }
}

// A client of a Unix socket at path; -1 when it cannot connect.
int Connect(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A socket listening at path, as another program's.
int ListenAt(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  EXPECT_EQ(0, listen(fd, 1));
  return fd;
}

// The lines a client reads until `count` have come or a few seconds pass.
std::string ReadLines(int fd, int count) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::count(got.begin(), got.end(), '\n') < count && std::chrono::steady_clock::now() < until) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  return got;
}

class ControlSocket : public ::testing::Test {
 protected:
  std::string Path(const char* name) { return m_dir.File(name); }
  // The server on a socket at Path("ctl"), its commands going to m_target.
  void Serve(std::function<void()> stop = [] {}) {
    std::string why;
    ASSERT_TRUE(m_server.Listen(Path("ctl"), &why)) << why;
    m_server.Start(&m_control, std::move(stop));
  }
  orv::test::TempDir m_dir;
  RecordingTarget m_target;
  CLiveControl m_control{&m_target};
  CControlServer m_server;
};

// What lies at the path decides: nothing, or a socket of ours that nobody
// answers on (left by a run that ended), is taken, made 0600 and removed at
// the end; anything else is left as it is and refused (the command's test
// has a regular file, a folder and another user's socket).
TEST_F(ControlSocket, ThePathIsOursOrRefused) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;  // null: nothing there
    const char* refusal;                          // null: taken
  } cases[] = {
      {"nothing", nullptr, nullptr},
      {"a stale socket of ours",
       [](const std::string& p) { close(ListenAt(p)); },
       nullptr},
      {"a link to a socket", [](const std::string& p) {
         close(ListenAt(p + ".target"));
         ASSERT_EQ(0, symlink((p + ".target").c_str(), p.c_str()));
       }, "is not a socket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = Path("ctl");
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(path + ".target");
    if (c.make) c.make(path);
    struct stat before = {};
    lstat(path.c_str(), &before);
    CControlServer server;
    std::string why;
    const bool taken = server.Listen(path, &why);
    struct stat st = {};
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    if (c.refusal) {
      EXPECT_FALSE(taken);
      EXPECT_NE(std::string::npos, why.find(c.refusal)) << why;
      EXPECT_EQ(before.st_ino, st.st_ino) << "what was there is left alone";
      server.End();
      EXPECT_EQ(0, lstat(path.c_str(), &st));
      continue;
    }
    ASSERT_TRUE(taken) << why;
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    server.End();
    EXPECT_NE(0, lstat(path.c_str(), &st)) << "removed at the end";
  }
}

TEST_F(ControlSocket, ASocketSomeoneAnswersOnIsInUse) {
  const std::string path = Path("ctl");
  const int other = ListenAt(path);
  CControlServer server;
  std::string why;
  EXPECT_FALSE(server.Listen(path, &why));
  EXPECT_NE(std::string::npos, why.find("in use")) << why;
  struct stat st;
  EXPECT_EQ(0, lstat(path.c_str(), &st));
  close(other);
}

// Lines from several clients, each answered on its own connection; a line
// too long is refused and the next one still taken; a last line without
// its line end counts.
TEST_F(ControlSocket, EachLineIsAnsweredOnTheConnectionItCameOn) {
  const std::string path = Path("ctl");
  std::atomic<int> stops{0};
  Serve([&] { stops++; });
  const int a = Connect(path), b = Connect(path);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const std::string longLine = "caption " + std::string(CLiveControl::kMaxLine * 3, 'x') + "\n";
  ASSERT_EQ(ssize_t(longLine.size()), write(a, longLine.data(), longLine.size()));
  ASSERT_EQ(12, write(a, "logo off\nbog", 12));
  ASSERT_EQ(7, write(b, "stats\n\n", 7));
  ASSERT_EQ(4, write(a, "us\nq", 4));
  shutdown(a, SHUT_WR);
  const std::string kCommandList =
      "caption, text, clock, text-colour, text-opacity, logo, camera, key, main, snapshot, stats, quit";
  EXPECT_EQ(
      "error: the line is longer than 1024 bytes\nok\n"
      "error: unknown command 'bogus'; the commands: " + kCommandList +
          "\nerror: unknown command 'q'; the commands: " + kCommandList + "\n",
      ReadLines(a, 4));
  const std::string answers = ReadLines(b, 2);
  EXPECT_EQ(0u, answers.rfind("ok in=30 ", 0)) << answers;
  EXPECT_NE(std::string::npos, answers.find("\nerror: no command")) << answers;
  close(a);
  close(b);
  m_server.End();
  EXPECT_EQ("logo(0);stats;", m_target.calls);
  EXPECT_EQ(0, stops.load());
}

// A client of another user is turned away: its line never reaches the job.
TEST_F(ControlSocket, AnotherUsersClientIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to connect as another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nullptr, nobody);
  // The folder lets the other user reach the socket; the socket's mode is not
  // what stops it here, the peer check is (root may connect to anything).
  chmod(m_dir.Dir().c_str(), 0755);
  const std::string path = Path("ctl");
  Serve();
  chmod(path.c_str(), 0666);
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
    const int fd = Connect(path);
    if (fd < 0) _exit(4);
    // The server may answer and close before the line is written.
    signal(SIGPIPE, SIG_IGN);
    (void)!write(fd, "quit\n", 5);
    const std::string answer = ReadLines(fd, 1);
    _exit(answer.find("error: not the user of this run") == 0 ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  m_server.End();
  EXPECT_EQ("", m_target.calls);
}

// A stop fd that becomes readable (the first signal) calls the stop once.
TEST_F(ControlSocket, TheStopFdCallsTheStop) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  m_server.StopOn(fds[0]);
  std::atomic<int> stops{0};
  m_server.Start(&m_control, [&] { stops++; });
  ASSERT_EQ(2, write(fds[1], "ss", 2));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (stops.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  m_server.End();
  EXPECT_EQ(1, stops.load());
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
