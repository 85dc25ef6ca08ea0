// What live control reaches of a live run: the line of text on the picture
// (clock, the operator's text, the caption of the moment) and the commands
// acted out through the filters' control interfaces while the graph runs.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "livecontrol.h"
#include "orvane/blendrafilter.h"
#include "orvane/stampfilter.h"

class CLiveCaptions;

// The watermark's line: the clock's fields ("_TIME_", "_DATE_" or both) as
// its mode has them, the text, the caption, each drawable
// (orv::host::WatermarkText); "" when all are off.
std::string LiveLineText(int clock, const std::string& text, const std::string& caption);

// The line as it shows, set through IWatermark from any thread. Its lock
// comes after the captions' (a caption shown) and before the watermark
// filter's settings lock.
class CLiveLine {
 public:
  void Attach(IWatermark* watermark);
  void Caption(const std::string& caption);
  void Text(const std::string& text);
  void Clock(int mode);  // a LiveClock

 private:
  void Show();
  std::mutex m_lock;
  IWatermark* m_watermark = nullptr;
  int m_clock = kClockTime;
  std::string m_text, m_caption;
};

// The parts of a run that the commands act on, given while it runs.
struct LiveRunParts {
  IWatermark* watermark = nullptr;
  IBlendra* blendra = nullptr;
  CLiveCaptions* captions = nullptr;
  CLiveLine* line = nullptr;
  LONG width = 0, height = 0;              // the output
  LONG desktopWidth = 0, desktopHeight = 0;
  LONG cameraWidth = 0, cameraHeight = 0;
  int cameraX = 0, cameraY = 0;            // where the camera is now
  std::function<void()> endStream;         // the video ends after the next frame
  std::function<void(LiveStatus*)> status; // the run's figures
};

// The live job's side of the commands: refused before the run and after it.
class CLiveRunControl : public ILiveTarget {
 public:
  void Attach(const LiveRunParts& parts);
  void Detach();
  // The run is to end cleanly: at once when it runs, else as soon as it does.
  void RequestStop();
  bool StopRequested();

  std::string Caption(const std::string& text) override;
  std::string Text(const std::string& text) override;
  std::string Clock(int mode) override;
  std::string TextColour(COLORREF colour) override;
  std::string TextOpacity(int percent) override;
  std::string Logo(bool on) override;
  std::string Camera(const orv::host::Position& position) override;
  std::string Key(bool on, bool keep, COLORREF colour, int tolerance) override;
  std::string Main(int input) override;
  std::string Snapshot(const std::string& path) override;
  std::string Status(LiveStatus* status) override;
  std::string Quit() override;

  // The watermark filter's latest once-a-second stamped copy (GetRecentFrame):
  // bottom-up rows of 3 bytes a pixel, blue first, `stride` bytes apart; ""
  // or why there is none.
  std::string RecentFrame(std::vector<unsigned char>* pixels, int* width, int* height, int* stride);

 private:
  // "" when a run is attached, else why the command cannot be done.
  std::string NotRunning() const;
  std::string Place();

  std::mutex m_lock;  // guards everything below; taken before the captions' lock
  bool m_attached = false, m_ended = false, m_stop = false;
  LiveRunParts m_parts;
  int m_main = 2;
  COLORREF m_key = RGB(0, 255, 0);
  int m_tolerance = 20;
  // The logo's blend as the run set it, for logo on.
  bool m_haveBlend = false;
  int m_transparency = 0, m_blendTolerance = 0;
  COLORREF m_blendKey = 0;
};
