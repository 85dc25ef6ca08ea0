// A stand-in for a running live job behind the control page: it keeps every
// command line it is given, answers them as the job's control does, and
// makes up figures that grow with the time.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "controlpage.h"

namespace orv::test {

// Backend() hands out callbacks that point back to this object, so it must stay in place and
// outlive the page that uses them. The callbacks record under m_lock and the getters read under
// it, so a test can look while the page is serving. picture and onLine are read without the lock,
// so set them before the page starts.
class CFakeJob {
 public:
  using Jpeg = std::vector<unsigned char>;

  // The JPEG the preview and snapshots give (the time in seconds since start).
  std::function<Jpeg(double seconds)> picture = [](double) { return Jpeg{0xff, 0xd8, 0xff, 0xd9}; };

  orv::controlpage::Backend Backend() {
    orv::controlpage::Backend b;
    b.command = [this](const std::string& line) { return Command(line); };
    b.status = [this](orv::controlpage::Status* s) {
      const double t = Seconds();
      std::lock_guard<std::mutex> hold(m_lock);
      s->running = true;
      // The figures follow from the time alone: after 10 seconds 300 frames are in, 2 are dropped
      // and the second output's last figure is 1.
      s->in = (long long)(t * 30);
      s->mixed = s->in;
      s->stamped = s->in;
      s->dropped = (long long)(t / 4);
      s->seconds = t;
      s->video = t;
      s->captionsSent = m_captions;
      s->captionsReceived = m_captions;
      s->outputs = {{"live.mp4", 2400 + t, -1}, {"rtmp://127.0.0.1/live/show", 2500, (long long)(t / 10)}};
      m_statusCalls++;
      return true;
    };
    // The picture is made before the lock is taken, so a slow one does not hold up the other
    // calls.
    b.preview = [this](Jpeg* jpeg) {
      *jpeg = picture(Seconds());
      std::lock_guard<std::mutex> hold(m_lock);
      m_previews++;
      return true;
    };
    b.snapshot = [this](Jpeg* jpeg, std::string*) {
      *jpeg = picture(Seconds());
      std::lock_guard<std::mutex> hold(m_lock);
      m_snapshots++;
      return true;
    };
    // These are starting values only. Command never changes them, so the page has to keep track of
    // what was applied.
    b.settings = {{"logo", "on"},          {"clock", "time"},           {"camera", "top-right+16"},
                  {"key", "on"},           {"main", "camera"},          {"text", ""},
                  {"text-colour", "#ffffff"}, {"text-opacity", "100"}};
    return b;
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
  }
  int Snapshots() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_snapshots;
  }
  int Previews() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_previews;
  }
  int StatusCalls() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_statusCalls;
  }
  // Called with each line as it comes.
  std::function<void(const std::string&)> onLine;

 private:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
  }
  // onLine runs before the lock is taken, so it may call Lines() without a deadlock, but the line
  // is not in the list yet.
  std::string Command(const std::string& line) {
    if (onLine) onLine(line);
    std::lock_guard<std::mutex> hold(m_lock);
    // Recorded before it is judged, so refused lines are kept too.
    m_lines.push_back(line);
    const size_t space = line.find(' ');
    // Without a space the whole line is the word and the argument is empty, so "logo" alone is
    // refused below.
    const std::string word = line.substr(0, space), arg = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "caption") m_captions++;
    if ((word == "logo" || word == "key") && arg.empty()) return "error: " + word + " needs on or off";
    if (word == "main" && arg != "desktop" && arg != "camera") return "error: main needs desktop or camera";
    return "ok";
  }

  const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  std::mutex m_lock;
  std::vector<std::string> m_lines;
  long long m_captions = 0;
  int m_snapshots = 0, m_previews = 0, m_statusCalls = 0;
};

}  // namespace orv::test
