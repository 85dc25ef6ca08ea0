// Live control of a running live job: one command line in, one answer line
// out. CLiveControl parses and checks each command and hands it to the job
// (ILiveTarget); the front ends (standard input, a Unix socket) only carry
// lines to it and answers back, so that any other front end calls the same
// class. CLiveSignals turns the first Ctrl-C into the same clean stop as
// `quit`.
//
// The commands:
//   caption TEXT            a caption now, through the script stream
//   text [TEXT]             the text beside the clock (none: cleared)
//   clock time|date|both|off  the clock on the picture (on: time)
//   text-colour COLOUR      the colour of the clock, the text and the caption
//   text-opacity N          their opacity, 0 to 100 (or N%)
//   logo on|off             the built-in logo
//   camera POSITION         where the camera goes (the positions of --camera-pos)
//   key on|off|COLOUR,TOL   the camera's chroma key
//   main desktop|camera     the input drawn on top
//   snapshot PATH           a thumbnail of the next frames (PATH.jpg, or PATH ending in .jpg)
//   stats                   the figures of the run
//   quit                    ends the run cleanly, as the first Ctrl-C does
#pragma once

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmdutil.h"
#include "livelimits.h"
#include "orvwin.h"

// One output's figures. An output that counts more (reconnects of a network
// output, packets dropped) fills them in; -1: not known.
struct LiveOutputFigures {
  std::string name;
  double kbps = -1;         // the bit rate written so far
  long long reconnects = -1;
  long long dropped = -1;
};

// What a running live job has done so far.
struct LiveStatus {
  bool running = false;
  LONGLONG in = 0;       // frames the driving input delivered
  LONGLONG mixed = 0;    // mixed frames kept for the video
  LONGLONG stamped = 0;  // of those, through the watermark filter to the output
  LONGLONG dropped = 0;  // frames of the driving input the video has not
  double seconds = 0;    // the run's time so far
  double video = 0;      // seconds of video so far
  LONGLONG captionsSent = 0;      // handed to the script stream source
  LONGLONG captionsReceived = 0;  // read back from its samples
  std::vector<LiveOutputFigures> outputs;
};

// "in=N mixed=N stamped=N dropped=N video=S speed=X.XXx" and each output's
// figures ("out=NAME kbps=N reconnects=N"): the stats answer and the
// progress line.
std::string LiveStatusText(const LiveStatus& status);

// What the clock shows on the picture.
enum LiveClock { kClockOff, kClockTime, kClockDate, kClockBoth };

// What the commands act on: the running job. Each returns "" when done, else
// why not (the answer's "error: ..." without the prefix); called one at a
// time.
class ILiveTarget {
 public:
  virtual ~ILiveTarget() = default;
  virtual std::string Caption(const std::string& text) = 0;
  virtual std::string Text(const std::string& text) = 0;
  virtual std::string Clock(int mode) = 0;  // a LiveClock
  virtual std::string TextColour(COLORREF colour) = 0;
  virtual std::string TextOpacity(int percent) = 0;  // 0 to 100
  virtual std::string Logo(bool on) = 0;
  virtual std::string Camera(const orv::host::Position& position) = 0;
  // key off: on false; key on: the key as it was (keep true); else COLOUR,TOL.
  virtual std::string Key(bool on, bool keep, COLORREF colour, int tolerance) = 0;
  virtual std::string Main(int input) = 0;  // 1 the desktop, 2 the camera
  virtual std::string Snapshot(const std::string& path) = 0;
  virtual std::string Status(LiveStatus* status) = 0;
  virtual std::string Quit() = 0;
};

class CLiveControl {
 public:
  // The longest command line, in bytes without its line end.
  static const size_t kMaxLine = orv::live::kMaxLine;

  explicit CLiveControl(ILiveTarget* target) : m_target(target) {}
  // One command line (without its line end) in, its answer line out: "ok",
  // "ok FIGURES" for stats, or "error: WHY"; a command refused changes
  // nothing. From any thread.
  std::string Execute(const std::string& line);

 private:
  std::string Run(const std::string& line);
  ILiveTarget* const m_target;
  std::mutex m_lock;  // one command at a time
};

// The front ends: a thread that reads command lines from standard input
// and from the clients of a Unix socket, and answers each on the way it
// came. A terminal on standard input gives keys instead: q ends the run.
class CControlServer {
 public:
  CControlServer();
  ~CControlServer();
  CControlServer(const CControlServer&) = delete;
  CControlServer& operator=(const CControlServer&) = delete;

  // The socket at path, made mode 0600; refused (false, *error) when the
  // path is something else than a socket of ours that nobody answers on,
  // which is replaced. Removed when the server ends.
  bool Listen(const std::string& path, std::string* error);
  // Command lines from fd, each answered on answerFd.
  void ReadLines(int fd, int answerFd);
  // Keys from the terminal fd, put in a mode that gives them at once (the
  // mode it had comes back at the end): q calls the stop.
  void ReadKeys(int fd);
  // A readable fd calls the stop (CLiveSignals::Fd).
  void StopOn(int fd) { m_stopFd = fd; }
  // Starts the thread: commands go to control, and the stop (a q key, the
  // stop fd) to stop.
  void Start(CLiveControl* control, std::function<void()> stop);
  // Ends the thread, closes the clients and removes the socket.
  void End();

 private:
  struct Client {
    int in = -1, out = -1;
    bool own = true;       // closed at the end
    std::string pending;   // a line begun
    bool overlong = false; // the line begun is past kMaxLine: skipped to its end
  };
  void Loop();
  void Accept();
  // Reads what a client has; false when it has gone.
  bool Take(Client& c);
  void Answer(Client& c, const std::string& line);

  CLiveControl* m_control = nullptr;
  std::function<void()> m_stop;
  std::thread m_thread;
  int m_wake[2] = {-1, -1};
  int m_listen = -1;
  std::string m_path;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  int m_keys = -1;
  int m_stopFd = -1;
  bool m_haveTerminal = false;
  struct termios m_terminal = {};
  std::vector<Client> m_clients;
};

// While the live job runs: the first SIGINT or SIGTERM asks for a clean stop
// (CControlServer calls its stop), the second removes the temporary files,
// puts the terminal back and ends the process as the signal would. SIGPIPE
// is ignored. One at a time.
class CLiveSignals {
 public:
  CLiveSignals();
  ~CLiveSignals();
  CLiveSignals(const CLiveSignals&) = delete;
  CLiveSignals& operator=(const CLiveSignals&) = delete;
  // Readable once the first signal has come.
  int Fd() const;
  // The terminal's mode to put back at the second signal.
  static void KeepTerminal(int fd, const struct termios& mode);

 private:
  struct sigaction m_old[3];
};
