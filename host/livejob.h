// The live job: a desktop and a camera mixed by the video mixer, stamped by
// the watermark filter (logo, clock and the caption of the moment, a
// thumbnail a few seconds in) and written, with the script stream source
// carrying the captions beside the video into a sink that reads them back:
//
//   desktop, camera -> BlendraFilter -> gate -> StampFilter -> counter -> writer
//   Cuecaster -> caption sink
//
// in one graph on one clock. The three filters are created by their CLSIDs.
// Live, the sources go by the graph's clock as capture devices do and the
// mixer may drop frames; offline they go as fast as they are mixed. The gate
// keeps the video within the run's length, whatever the sources' times do.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "mixjob.h"
#include "subrip.h"

struct LiveCue {
  long long ms = 0;  // time in the run
  std::string text;  // UTF-8, at most kMaxCaption UTF-16 units
};

struct LiveSettings {
  VideoJobInput desktop, camera;
  LONG width = 1280, height = 720;  // the output; the width a multiple of 4
  double seconds = 10;              // of stream time
  std::vector<LiveCue> cues;        // in time order
  VideoJobOutput out;               // path "": the frames are dropped
  std::string subtitles;            // the SubRip file of the captions; "": none
  std::string thumbnail;            // the snapshot path without ".jpg"; "": none
  int thumbnailDelay = 3;           // seconds of stream time
  bool offline = false;
};

struct LiveReport {
  MixJobReport mix;
  int driving = 0;            // the input whose frames drive the output: 1 desktop, 2 camera
  LONGLONG frames = 0;        // frames of the video
  LONGLONG cuesDue = 0;       // cues that lie within the run
  LONGLONG cuesSent = 0;      // handed to the script stream source
  std::vector<orvhost::Caption> received;  // read back from its samples
  REFERENCE_TIME end = 0;     // the stream time the video ends at
  bool thumbnail = false;     // the thumbnail file was written
};

// Which mixed frames the video keeps: those that start before the run's end,
// each starting later than the one before (the mixer may mix an input frame
// twice when its frames come faster than it mixes). The frame that reaches
// the end is the last, and so is the one before a frame that starts past it.
class CRunTimeline {
 public:
  enum Verdict {
    kPass,        // a frame of the video
    kPassAndEnd,  // its last frame: the stream ends after it
    kDrop,        // not part of the video
    kEnd,         // past the end: dropped, and the stream ends
  };
  explicit CRunTimeline(REFERENCE_TIME end) : m_end(end) {}
  Verdict Take(REFERENCE_TIME start, REFERENCE_TIME stop);
  // The stream has ended: nothing more is kept.
  void End() { m_ended = true; }
  bool Ended() const { return m_ended; }
  LONGLONG Frames() const { return m_frames; }
  // Where the frames kept end (at most the run's end).
  REFERENCE_TIME VideoEnd() const { return m_videoEnd; }

 private:
  const REFERENCE_TIME m_end;
  bool m_ended = false;
  LONGLONG m_frames = 0;
  REFERENCE_TIME m_lastStart = 0;
  REFERENCE_TIME m_videoEnd = 0;
};

class CLiveJob {
 public:
  // The longest caption the script stream carries beside its type "CAPTION".
  static const int kMaxCaption = 113;

  // Called about twice a second while the job runs, with the frames so far.
  void SetProgress(std::function<void(LONGLONG frames, double seconds)> cb) { m_progress = std::move(cb); }
  void SetCancel(const std::atomic<bool>* cancel) { m_cancel = cancel; }
  // Checks every output, builds and runs the graph, then replaces the
  // outputs (video, thumbnail, subtitles) all together. On failure every
  // output is as it was, and Error() says why in one line.
  HRESULT Run(const LiveSettings& settings, LiveReport* report);
  const std::string& Error() const { return m_error; }

  // What the watermark shows for a caption: the clock, then the caption with
  // the characters that would split the overlay description replaced.
  static std::string ShownText(const std::string& caption);
  // The thumbnail's size for an output size: the output's shape, as large as
  // fits 320x240, at least 16 a side.
  static void ThumbnailSize(LONG width, LONG height, int* tw, int* th);

 private:
  HRESULT Fail(HRESULT hr, const std::string& message) {
    m_error = message;
    return hr;
  }

  std::function<void(LONGLONG, double)> m_progress;
  const std::atomic<bool>* m_cancel = nullptr;
  std::string m_error;
};
