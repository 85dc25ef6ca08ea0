// Live control: the commands, their front ends and the live job's signals.
#include "livecontrol.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "atomicfile.h"
#include "hostutil.h"
#include "livejob.h"

namespace {

// Takes command lines from standard input and a Unix socket, has the live job act on them and
// writes one answer line for each. A single thread in CControlServer::Loop polls every descriptor,
// Take cuts the bytes into lines, and Answer passes each line through CLiveControl::Execute to
// Run, which checks it before calling the target. The sources are set up before Start, because the
// thread uses the client list without a lock. Signals arrive through a pipe polled by the same
// loop, so the stop callback runs on that thread and not inside a signal handler.
const char kCommands[] =
    "caption, text, clock, text-colour, text-opacity, logo, camera, key, main, snapshot, stats, quit";

// "on" or "off" into *on; false for anything else.
bool OnOff(const std::string& word, bool* on) {
  if (word != "on" && word != "off") return false;
  *on = word == "on";
  return true;
}

// Why TEXT cannot go on the picture and into the captions, or "".
std::string TextFault(const std::string& text) {
  // The bytes are taken as unsigned so that those of UTF-8 beyond ASCII, 0x80 and up, pass; as
  // signed chars they would be negative and count as control characters. Tabs are refused too. The
  // length below is measured in UTF-16 units, so a character outside the basic plane counts as
  // two.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return "TEXT holds a control character";
  // What the script stream carries beside its type.
  if (orv::host::Widen(text).size() > size_t(CLiveJob::kMaxCaption))
    return "TEXT is longer than " + std::to_string(CLiveJob::kMaxCaption) + " characters";
  return "";
}

// COLOUR,TOL of key: false when it is not one.
bool ParseKey(const std::string& arg, COLORREF* colour, int* tolerance) {
  // The last comma splits the argument, so a colour that has commas itself stays whole:
  // "0,255,0,20" gives the colour "0,255,0" and the tolerance 20. Whether that colour is
  // acceptable is left to ParseColour.
  const size_t comma = arg.rfind(',');
  if (comma == std::string::npos || comma + 1 >= arg.size()) return false;
  const std::string tol = arg.substr(comma + 1);
  // At most three digits and nothing else keeps std::stoi from throwing; what is left, up to 999,
  // is held to 255 below.
  if (tol.size() > 3 || tol.find_first_not_of("0123456789") != std::string::npos) return false;
  *tolerance = std::stoi(tol);
  return *tolerance <= 255 && orv::host::ParseColour(arg.substr(0, comma).c_str(), colour);
}

// Loops because one send may take only part of the text. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE.
void WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    // Answers to standard input's commands may go to a pipe, a file or a terminal, where send
    // fails with ENOTSOCK; the same bytes are then given to write.
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t w = write(fd, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      done += size_t(w);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a client that does not read loses its answer
    done += size_t(n);
  }
}

}  // namespace

std::string LiveStatusText(const LiveStatus& s) {
  char figures[256];
  // The speed is seconds of video per second of run: 30 s of video after 20 s gives 1.50x. Before
  // any time has passed it is 0, which avoids the division by zero.
  snprintf(figures, sizeof figures, "in=%lld mixed=%lld stamped=%lld dropped=%lld video=%.2f speed=%.2fx",
           (long long)s.in, (long long)s.mixed, (long long)s.stamped, (long long)s.dropped, s.video,
           s.seconds > 0 ? s.video / s.seconds : 0.0);
  std::string text = figures;
  // Each output's own figures, as far as it counts them.
  for (const LiveOutputFigures& o : s.outputs) {
    text += " out=" + o.name;
    // A negative figure means not known and its field is left out, while a known zero is shown: an
    // output with reconnects 0 and the rest unknown gives " out=NAME reconnects=0".
    if (o.kbps >= 0) text += " kbps=" + std::to_string(std::llround(o.kbps));
    if (o.reconnects >= 0) text += " reconnects=" + std::to_string(o.reconnects);
    if (o.dropped >= 0) text += " packets-dropped=" + std::to_string(o.dropped);
  }
  return text;
}

// ---- CLiveControl ----

std::string CLiveControl::Execute(const std::string& line) {
  std::lock_guard<std::mutex> hold(m_lock);
  // The limit is applied to the line as it came, before Run trims it, so trailing blanks count.
  if (line.size() > kMaxLine) return "error: the line is longer than " + std::to_string(kMaxLine) + " bytes";
  return Run(line);
}

// Splits the line into a word and the rest: "  text  a  b \r" gives "text" and "a  b", with the
// inner blanks kept. Each branch either returns its own refusal before the target is called, or
// leaves the target's reason in why, where empty means done.
std::string CLiveControl::Run(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  const size_t begin = line.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string("error: no command; the commands: ") + kCommands;
  const size_t end = line.find_first_of(" \t", begin);
  const std::string word = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  // The line's end is already trimmed, so a blank after the word means that an argument follows.
  const size_t at = end == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", end);
  const std::string arg = at == std::string::npos ? std::string() : line.substr(at);

  std::string why;
  bool on = false;
  if (word == "caption" || word == "text") {
    // Only caption insists on a text; an empty one is valid for text, where it clears what is
    // shown.
    if (word == "caption" && arg.empty()) return "error: caption needs TEXT";
    why = TextFault(arg);
    if (why.empty()) why = word == "caption" ? m_target->Caption(arg) : m_target->Text(arg);
  } else if (word == "clock") {
    static const struct {
      const char* word;
      LiveClock mode;
    } kModes[] = {{"time", kClockTime}, {"on", kClockTime}, {"date", kClockDate}, {"both", kClockBoth},
                  {"off", kClockOff}};
    const auto mode = std::find_if(std::begin(kModes), std::end(kModes), [&](const auto& m) { return arg == m.word; });
    if (mode == std::end(kModes)) return "error: clock needs time, date, both or off (on: time)";
    why = m_target->Clock(mode->mode);
  } else if (word == "text-colour") {
    COLORREF colour = 0;
    if (arg.empty() || !orv::host::ParseColour(arg.c_str(), &colour))
      return "error: " + orv::host::ColourNeeded(word);
    why = m_target->TextColour(colour);
  } else if (word == "text-opacity") {
    int percent = 0;
    if (arg.empty() || !orv::host::ParsePercent(arg.c_str(), 0, 100, &percent))
      return "error: text-opacity needs a percentage from 0 to 100 (50 or 50%)";
    why = m_target->TextOpacity(percent);
  } else if (word == "logo") {
    if (!OnOff(arg, &on)) return "error: logo needs on or off";
    why = m_target->Logo(on);
  } else if (word == "camera") {
    orv::host::Position position;
    if (arg.empty() || !orv::host::ParsePosition(arg.c_str(), &position))
      return std::string("error: camera needs a position: ") + orv::host::kPositionHelp;
    why = m_target->Camera(position);
  } else if (word == "key") {
    COLORREF colour = 0;
    int tolerance = 0;
    // The words on and off are tried first, and OnOff leaves its result alone when it fails, so
    // anything else can go on to ParseKey. For both words keep is true and the zeros carry no new
    // colour or tolerance.
    if (OnOff(arg, &on))
      why = m_target->Key(on, true, 0, 0);
    else if (ParseKey(arg, &colour, &tolerance))
      why = m_target->Key(true, false, colour, tolerance);
    else
      return "error: key needs on, off or COLOUR,TOL (a colour and a tolerance 0 to 255)";
  } else if (word == "main") {
    if (arg != "desktop" && arg != "camera") return "error: main needs desktop or camera";
    // The numbers are those of the job's inputs: 1 the desktop, 2 the camera.
    why = m_target->Main(arg == "desktop" ? 1 : 2);
  } else if (word == "snapshot") {
    if (arg.empty()) return "error: snapshot needs a PATH";
    why = m_target->Snapshot(arg);
  } else if (word == "stats" || word == "quit") {
    if (!arg.empty()) return "error: " + word + " takes nothing after it";
    if (word == "quit") {
      why = m_target->Quit();
    } else {
      LiveStatus status;
      why = m_target->Status(&status);
      if (why.empty()) return "ok " + LiveStatusText(status);
    }
  } else {
    return "error: unknown command '" + word + "'; the commands: " + kCommands;
  }
  return why.empty() ? "ok" : "error: " + why;
}

// ---- CControlServer ----

CControlServer::CControlServer() {
  if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) m_wake[0] = m_wake[1] = -1;
}

CControlServer::~CControlServer() {
  // The thread is joined before the wake pipe is closed, since Loop polls that pipe until it
  // returns.
  End();
  for (int fd : m_wake)
    if (fd >= 0) close(fd);
}

bool CControlServer::Listen(const std::string& path, std::string* error) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the memcpy below copies along with
  // it.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    *error = "the socket's path needs 1 to " + std::to_string(sizeof addr.sun_path - 1) + " bytes";
    return false;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  struct stat st;
  // lstat looks at the name itself, so a symbolic link is refused as not a socket, even when it
  // points to one.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = path + " exists and is not a socket";
      return false;
    }
    if (st.st_uid != geteuid()) {
      *error = path + " is a socket of another user";
      return false;
    }
    // Ours: in use when something answers on it, else left by a run that ended.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool answered = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // errno is kept before close can change it; the test below depends on why the connection
    // failed.
    const int why = errno;
    if (probe >= 0) close(probe);
    if (answered) {
      *error = path + " is in use by another run";
      return false;
    }
    // ECONNREFUSED means that the socket file is there but nobody listens on it. With another
    // error, such as a lack of permission, the file may still be in use, so it stays.
    if (why != ECONNREFUSED || unlink(path.c_str()) != 0) {
      *error = "cannot replace " + path + ": " + strerror(why != ECONNREFUSED ? why : errno);
      return false;
    }
  } else if (errno != ENOENT) {
    *error = "cannot use " + path + ": " + strerror(errno);
    return false;
  }
  // Non-blocking, so that accept4 returns at once when a client has gone between the poll and the
  // accept, instead of holding up the whole loop.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::string("cannot make a socket: ") + strerror(errno);
    return false;
  }
  // Made 0600 from the start: no moment in which another user may connect.
  const mode_t mask = umask(0177);
  // bind creates the file with the mask applied: 0777 without 0177 is 0600. The mask belongs to
  // the whole process, so it is put back straight after.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const int bindError = errno;
  umask(mask);
  if (!bound || listen(fd, 8) != 0 || lstat(path.c_str(), &st) != 0) {
    *error = "cannot listen on " + path + ": " + strerror(bound ? errno : bindError);
    if (bound) unlink(path.c_str());
    close(fd);
    return false;
  }
  // The members are set only once everything has worked, so after a refused Listen there is
  // nothing for End to close or remove. The device and inode let End recognise this very file
  // later.
  m_listen = fd;
  m_path = path;
  m_dev = st.st_dev;
  m_ino = st.st_ino;
  return true;
}

void CControlServer::ReadLines(int fd, int answerFd) {
  Client c;
  c.in = fd;
  c.out = answerFd;
  // The descriptor belongs to the caller: neither Loop nor End closes it.
  c.own = false;
  m_clients.push_back(c);
}

void CControlServer::ReadKeys(int fd) {
  struct termios mode;
  // Only a terminal of which we are in the foreground: a read in the background would stop us.
  if (tcgetpgrp(fd) != getpgrp() || tcgetattr(fd, &mode) != 0) return;
  m_terminal = mode;
  m_haveTerminal = true;
  // The old mode is handed to the signal handler before the terminal is changed, so a second
  // signal arriving in between can still restore it.
  CLiveSignals::KeepTerminal(fd, mode);
  // Line editing and echo go off, but ISIG is left as it was, so where it is set Ctrl-C still
  // raises SIGINT. With VMIN 1 and VTIME 0 a read returns as soon as one key is there.
  mode.c_lflag &= tcflag_t(~(ICANON | ECHO));
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &mode);
  m_keys = fd;
}

void CControlServer::Start(CLiveControl* control, std::function<void()> stop) {
  m_control = control;
  m_stop = std::move(stop);
  m_thread = std::thread([this] { Loop(); });
}

// May be called more than once, as the destructor does after an explicit End: each part is done
// only if there is something to end. The thread is joined first, because the clients and the
// listening socket are in its use until then.
void CControlServer::End() {
  if (m_thread.joinable()) {
    const char wake = 'x';
    if (write(m_wake[1], &wake, 1) < 0) {
    }
    m_thread.join();
  }
  for (Client& c : m_clients)
    if (c.own) close(c.in);
  m_clients.clear();
  if (m_listen >= 0) {
    close(m_listen);
    m_listen = -1;
    // Only the socket made here: not whatever took its name since.
    struct stat st;
    if (lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino) unlink(m_path.c_str());
  }
  if (m_haveTerminal) {
    tcsetattr(m_keys, TCSANOW, &m_terminal);
    m_haveTerminal = false;
  }
  m_keys = -1;
}

void CControlServer::Loop() {
  const size_t kMaxClients = 16;
  int stopFd = m_stopFd;
  for (;;) {
    std::vector<pollfd> fds;
    // poll skips a negative descriptor and reports nothing for it, so a source not in use keeps
    // its place: indexes 0 to 3 are fixed and the clients start at 4. The list is built anew each
    // round because clients come and go.
    fds.push_back({m_wake[0], POLLIN, 0});
    fds.push_back({stopFd, POLLIN, 0});
    fds.push_back({m_listen, POLLIN, 0});
    fds.push_back({m_keys, POLLIN, 0});
    for (const Client& c : m_clients) fds.push_back({c.in, POLLIN, 0});
    if (poll(fds.data(), nfds_t(fds.size()), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents) {
      // The handler's byte is not read from the pipe, which therefore stays readable; without the
      // -1 every later poll would return at once and call the stop again.
      stopFd = -1;  // the first signal; the second ends the process
      if (m_stop) m_stop();
    }
    if (fds[2].revents & POLLIN) {
      if (m_clients.size() < kMaxClients) {
        Accept();
      } else {
        // The connection is accepted even though it is turned away: left in the queue, it would
        // keep the listening socket readable and the loop spinning.
        const int extra = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (extra >= 0) {
          WriteAll(extra, "error: too many clients\n");
          close(extra);
        }
      }
    }
    if (fds[3].revents) {
      char keys[64];
      const ssize_t n = read(m_keys, keys, sizeof keys);
      if (n <= 0) {
        m_keys = -1;
      } else if (std::find(keys, keys + n, 'q') != keys + n && m_stop) {
        m_stop();
      }
    }
    // The clients, by their descriptors: Accept may have added one not polled yet.
    for (size_t i = 4; i < fds.size(); i++) {
      if (!fds[i].revents) continue;
      // Accept runs before the closes below, so a descriptor number freed in this round cannot yet
      // belong to a new client.
      auto c = std::find_if(m_clients.begin(), m_clients.end(), [&](const Client& k) { return k.in == fds[i].fd; });
      if (c == m_clients.end() || Take(*c)) continue;
      if (c->own) close(c->in);
      m_clients.erase(c);
    }
  }
}

void CControlServer::Accept() {
  // The accepted socket does not inherit the listener's non-blocking mode, so a send on it can
  // wait; the send limit set below bounds that wait.
  const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  // Only our own user (or root) may steer the run.
  struct ucred peer = {};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || (peer.uid != geteuid() && peer.uid != 0)) {
    WriteAll(fd, "error: not the user of this run\n");
    close(fd);
    return;
  }
  // A client that stops reading gives up its answers rather than the server's time.
  struct timeval limit = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  Client c;
  c.in = c.out = fd;
  m_clients.push_back(c);
}

// Does a single read each time poll reports data, so that one client cannot keep the others
// waiting. A line may span reads: "sta" and then "ts\nquit\n" gives the commands stats and quit,
// in that order.
bool CControlServer::Take(Client& c) {
  char buffer[4096];
  const ssize_t n = read(c.in, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    // A last line without its line end still counts.
    if (!c.pending.empty() || c.overlong) Answer(c, c.pending);
    return false;
  }
  for (ssize_t i = 0; i < n; i++) {
    if (buffer[i] == '\n') {
      Answer(c, c.pending);
      c.pending.clear();
      c.overlong = false;
    } else if (!c.overlong) {
      c.pending += buffer[i];
      // A line of exactly kMaxLine bytes passes; one byte more drops what was gathered. The rest
      // is skipped up to the line end, so memory stays bounded and the line gets one error answer.
      if (c.pending.size() > CLiveControl::kMaxLine) {
        c.overlong = true;
        c.pending.clear();
      }
    }
  }
  return true;
}

void CControlServer::Answer(Client& c, const std::string& line) {
  const std::string answer =
      c.overlong ? "error: the line is longer than " + std::to_string(CLiveControl::kMaxLine) + " bytes"
                 : m_control->Execute(line);
  WriteAll(c.out, answer + "\n");
}

// ---- CLiveSignals ----

namespace {
// Kept outside the class because a signal handler is given no object; this is why only one
// CLiveSignals may exist at a time.
int g_signalPipe[2] = {-1, -1};
std::atomic<int> g_signals{0};
int g_terminalFd = -1;
struct termios g_terminalMode;

void OnLiveSignal(int signal) {
  // The handler may interrupt code that is about to look at errno, so the value is put back before
  // returning.
  const int saved = errno;
  // SIGINT and SIGTERM share the count: a Ctrl-C followed by a SIGTERM is already the second
  // signal.
  if (g_signals.fetch_add(1) == 0) {
    const char note = 's';
    if (write(g_signalPipe[1], &note, 1) < 0) {
    }
    errno = saved;
    return;
  }
  // The second: nothing half-written stays behind, and the process ends.
  RemoveTemporariesNow();
  if (g_terminalFd >= 0) tcsetattr(g_terminalFd, TCSANOW, &g_terminalMode);
  // With the default action back, the process dies of the signal itself and its parent sees that.
  // The signal is blocked while its handler runs, so the raise takes effect on return.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}
}  // namespace

CLiveSignals::CLiveSignals() : m_old() {
  // The pipe exists before the handlers are installed, so the first signal has somewhere to write
  // its byte.
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_signalPipe[0] = g_signalPipe[1] = -1;
  g_signals = 0;
  struct sigaction action = {}, ignore = {};
  action.sa_handler = OnLiveSignal;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &action, &m_old[0]);
  sigaction(SIGTERM, &action, &m_old[1]);
  sigaction(SIGPIPE, &ignore, &m_old[2]);
}

CLiveSignals::~CLiveSignals() {
  // The old handlers come back before the pipe is closed, so that a late signal does not write to
  // a descriptor number that may have been reused.
  sigaction(SIGINT, &m_old[0], nullptr);
  sigaction(SIGTERM, &m_old[1], nullptr);
  sigaction(SIGPIPE, &m_old[2], nullptr);
  g_terminalFd = -1;
  for (int& fd : g_signalPipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

int CLiveSignals::Fd() const { return g_signalPipe[0]; }

void CLiveSignals::KeepTerminal(int fd, const struct termios& mode) {
  // The mode is stored before the descriptor, which is what the handler tests to see whether there
  // is a terminal to restore.
  g_terminalMode = mode;
  g_terminalFd = fd;
}
