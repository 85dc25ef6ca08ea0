// The operator's control page of a running live job: an HTTP server in the
// job's own process that serves the page (embedded in the binary) and its
// API. The page steers the job only through control command lines, the same
// lines the job's other control front ends take, and watches it through the
// status, the preview and the job's HLS output.
//
// Security: bound to loopback unless an address is given; a random token,
// made at start, is part of the URL to open. Opening the URL sets the token
// as an HttpOnly, SameSite=Strict cookie; the page's API calls send it in the
// X-Orvane-Token header. Any request without it, or whose Host header names
// neither the bound address nor localhost (with the port), is answered 403.
// Changes are POST only; bodies are bounded; command lines are checked for
// length and shape before the job sees them.
//
// Routes (all behind the token):
//   GET  /                 the page (the URL's ?token= sets the cookie)
//   GET  /page.css, /page.js, /hls.min.js   its assets
//   GET  /hls/NAME         a file of the job's HLS output folder
//   GET  /api/status       the job's figures, applied settings, captions sent
//   GET  /api/preview.jpg  the latest stamped frame
//   POST /api/command      one control line in the body; its answer line back
//   POST /api/snapshot     a snapshot now, as image/jpeg
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "livelimits.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orv::controlpage {

// One output's figures; -1: not known.
struct OutputFigures {
  std::string name;
  double kbps = -1;
  long long reconnects = -1;
};

// What the running job has done so far.
struct Status {
  bool running = false;
  long long in = 0;       // frames the driving input delivered
  long long mixed = 0;    // frames mixed for the video
  long long stamped = 0;  // frames through the watermark filter
  long long dropped = 0;
  double seconds = 0;     // run time
  double video = 0;       // seconds of video so far
  long long captionsSent = 0;
  long long captionsReceived = 0;
  std::vector<OutputFigures> outputs;
};

// What the page needs of the running job. Every callback may be called from
// any of the server's threads, several at once.
struct Backend {
  // One control line (without its line end) in, its answer line out: "ok",
  // "ok ..." or "error: WHY".
  std::function<std::string(const std::string& line)> command;
  // The figures so far; false when they cannot be had.
  std::function<bool(Status* status)> status;
  // The watermark filter's latest once-a-second stamped copy as a JPEG;
  // false when there is none yet.
  std::function<bool(std::vector<unsigned char>* jpeg)> preview;
  // A snapshot of the next frame as a JPEG; false with *why set.
  std::function<bool(std::vector<unsigned char>* jpeg, std::string* why)> snapshot;
  // The job's HLS playlist (a path); "": no HLS output.
  std::string hlsPlaylist;
  // The controls' settings at start, by command word ("logo" -> "on",
  // "camera" -> "top-right+16", ...): shown until the page changes them.
  std::map<std::string, std::string> settings;
};

// Limits of the command lines the page sends, those of the job's control.
const size_t kMaxLine = orv::live::kMaxLine;         // bytes, without the line end
const size_t kMaxText = size_t(orv::live::kMaxText);  // UTF-16 units of a caption or a text
const size_t kMaxBody = 4096;  // bytes of any request body

// The command words the page may send; "snapshot" and "quit" are not among
// them (the page's snapshot has its own route, and a file name of its own).
bool PageCommand(const std::string& word);
// A command line as the page may send it: one line of UTF-8 without
// control characters, a word the page sends, the text within kMaxText.
// "" when fine, else why not.
std::string CheckLine(const std::string& line);
// "[ADDR:]PORT" (ADDR an IPv4 address, [IPv6] or localhost; default
// 127.0.0.1; PORT 0 takes a free one): false with *why set.
bool ParseListen(const std::string& text, std::string* address, int* port, std::string* why);
// a == b in a time that depends on their lengths only.
bool SameSecret(const std::string& a, const std::string& b);

class CControlPage {
 public:
  CControlPage();
  ~CControlPage();
  CControlPage(const CControlPage&) = delete;
  CControlPage& operator=(const CControlPage&) = delete;

  // Makes the token and serves on address:port from a thread of its own;
  // false with *why set (address in use, no random source, ...).
  bool Start(const std::string& address, int port, Backend backend, std::string* why);
  // Ends the server; waits for its threads.
  void Stop();

  int Port() const { return m_port; }
  const std::string& Token() const { return m_token; }
  // The URL to open: http://ADDR:PORT/?token=TOKEN.
  std::string Url() const;

 private:
  struct CaptionSent {
    double at;  // seconds since start
    std::string text;
    std::string answer;
  };
  bool HostAllowed(const std::string& host) const;
  bool Authorised(const httplib::Request& req, bool headerOnly) const;
  void Route(const httplib::Request& req, httplib::Response& res);
  void ServeAsset(const std::string& name, httplib::Response& res) const;
  void ServeHls(const std::string& name, httplib::Response& res) const;
  void Command(const std::string& line, httplib::Response& res);
  std::string StatusJson();

  std::unique_ptr<httplib::Server> m_server;
  std::thread m_thread;
  Backend m_backend;
  std::string m_address;  // as bound
  int m_port = 0;
  std::string m_token;
  std::chrono::steady_clock::time_point m_start;
  // m_commandLock keeps one command at a time, so that the settings are
  // recorded in the order the job took them; it comes before m_lock.
  // m_lock guards the applied settings and the captions sent; it is never
  // held across a backend call.
  std::mutex m_commandLock;
  std::mutex m_lock;
  std::map<std::string, std::string> m_settings;
  std::deque<CaptionSent> m_captions;  // the latest first
  long long m_captionCount = 0;
};

}  // namespace orv::controlpage
