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

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "livelimits.h"
#include "liveoutputs.h"
#include "livesound.h"
#include "livetarget.h"
#include "mixjob.h"
#include "subrip.h"
#include "textoptions.h"

struct LiveCue {
  long long ms = 0;  // time in the run
  std::string text;  // UTF-8, at most kMaxCaption UTF-16 units
};

struct LiveSettings {
  VideoJobInput desktop, camera;
  LONG width = 1280, height = 720;  // the output; the width a multiple of 4
  double seconds = 10;              // of stream time; 0: until stopped (CLiveJob::Control)
  std::vector<LiveCue> cues;        // in time order
  VideoJobOutput out;               // the encoder; path "" and no outputs: the frames are dropped
  // Where the video goes, each once encoded (CLiveOutputs: files, rtmp://,
  // srt://, udp://, .m3u8); empty: out.path alone.
  std::vector<std::string> outputs;
  int hlsWindow = 0;                // segments an HLS playlist keeps; 0: all
  std::string subtitles;            // the SubRip file of the captions; "": none
  std::string thumbnail;            // the snapshot path without ".jpg"; "": none
  int thumbnailDelay = 3;           // seconds of stream time
  bool offline = false;
  // The camera's bottom-left corner for a camera of w x h in the output of
  // W x H; empty: at the top-right, 16 pixels in.
  std::function<void(LONG W, LONG H, LONG w, LONG h, int* x, int* y)> placeCamera;
  // The desktop's the same way; empty: at the bottom-left.
  std::function<void(LONG W, LONG H, LONG w, LONG h, int* x, int* y)> placeDesktop;
  orv::host::TextStyle captionStyle;  // the clock's and captions' outline and box
  // The sound of a file output: a source of its own, encoded as out.audioCodec
  // says; else, with cameraSound, the camera file's own audio; else none.
  LiveSoundSource sound;
  bool cameraSound = false;
};

// A caption that could not be sent, and why.
struct LiveUnsentCue {
  long long ms = 0;
  HRESULT refused = S_OK;  // the source's answer when it refused the caption
  bool lost = false;       // handed over, never seen in a sample; else the run ended first
};

struct LiveReport {
  MixJobReport mix;
  int driving = 0;            // the input whose frames drive the output: 1 desktop, 2 camera
  LONGLONG frames = 0;        // frames of the video
  LONGLONG cuesDue = 0;       // cues that lie within the video
  LONGLONG cuesSent = 0;      // of those, handed to the script stream source
  std::vector<orv::host::Caption> received;  // of those, read back from its samples
  std::vector<LiveUnsentCue> unsent;       // of those, the ones that never came back
  REFERENCE_TIME end = 0;     // the stream time the video ends at
  bool thumbnail = false;     // the thumbnail file was written
  std::vector<LiveOutputStats> outputs;  // in the order given
  long long soundPackets = 0;  // of the sound source, handed to the writer
  std::string soundError;      // why the sound source stopped before the run did
};

// The captions' road through the script stream source, which holds one
// command at a time: each cue is handed over once the one before has come
// back out of a sample, and each caption that comes out is shown until the
// next and kept for the subtitles. Live, a cue is handed over when the script
// stream's time reaches it and keeps its sample's time; offline the video
// hands them over, so that each shows from the frame its time falls in and
// keeps that frame's start.
class CLiveCaptions {
 public:
  // Hands a caption to the source (its SetScriptCommand of type "CAPTION").
  using Send = std::function<HRESULT(const std::u16string& text)>;
  // Shows a caption on the picture.
  using Show = std::function<void(const std::string& text)>;
  // A caption has come out at its time (stream time), as it is kept.
  using Received = std::function<void(REFERENCE_TIME at, const std::string& text)>;

  // Cues in time order; those at or after `end` lie beyond the run.
  CLiveCaptions(const std::vector<LiveCue>& cues, REFERENCE_TIME end, bool byVideo, Send send, Show show);

  // On the script stream's streaming thread, for each sample (type and
  // parameter empty for one without a command).
  void OnSample(REFERENCE_TIME start, const std::u16string& type, const std::u16string& param);
  // On the video's streaming thread, before the frame [start, stop) is
  // stamped. Offline it hands over each cue that falls before the frame's
  // end and waits until it has come back out; live it does nothing.
  void BeforeFrame(REFERENCE_TIME start, REFERENCE_TIME stop);
  // The video ends at `end`: waits until every cue before it has come back
  // out (live, each at its time), or the script stream has kept one longer
  // than it ever should.
  void Finish(REFERENCE_TIME end);
  // The run stops: every wait ends.
  void Stop();
  // Called under the captions' lock, before the run.
  void SetOnReceived(Received received) { m_onReceived = std::move(received); }
  // A caption now, from any thread: handed over at once when the stream
  // holds none, else after the one it holds; "" or why it cannot go.
  std::string Add(const std::string& text);

  // The captions handed over and those read back so far, from any thread.
  void Counts(LONGLONG* sent, LONGLONG* received);
  // What came of the cues before the video's end (the run's end before Finish).
  void Report(LiveReport* report);

  // The longest a handed-over caption may take to come back out.
  static const int kPatienceMs = 2000;

 private:
  enum State : char { kWaiting, kHanded, kReceived, kRefused };
  void HandOver(size_t cue);
  // Has every cue before `until` handed over and waits until it has come
  // back out; gives up a caption that the stream keeps longer than the
  // patience (past its time, live), and the rest when it sends nothing.
  void Drain(std::unique_lock<std::mutex>& hold, REFERENCE_TIME until);
  REFERENCE_TIME CueTime(size_t cue) const;

  std::vector<LiveCue> m_cues;  // grows by Add, in time order
  const bool m_byVideo;
  const Send m_send;
  const Show m_show;
  Received m_onReceived;
  // m_lock guards everything below. It is taken on the script stream's
  // streaming thread (OnSample, through the caption sink), the video's
  // (BeforeFrame, Finish: under the gate's receive lock) and the host's
  // (Stop, Report). Send and Show are called under it, so it comes before
  // the source's command lock and the watermark filter's settings lock;
  // the waits for a caption release it.
  std::mutex m_lock;
  std::condition_variable m_changed;
  REFERENCE_TIME m_limit;       // cues from here on are not sent
  size_t m_next = 0;            // the next cue to hand over
  size_t m_pending = SIZE_MAX;  // handed over, not yet back
  REFERENCE_TIME m_lastSample = 0;
  REFERENCE_TIME m_frameStart = 0;  // offline: the frame the captions go with
  bool m_stopping = false;
  std::vector<State> m_state;
  std::vector<HRESULT> m_refusal;
  std::vector<std::pair<size_t, orv::host::Caption>> m_received;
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
  static const int kMaxCaption = orv::live::kMaxText;

  // Called about twice a second while the job runs, with the frames so far.
  void SetProgress(std::function<void(LONGLONG frames, double seconds)> cb) { m_progress = std::move(cb); }
  void SetCancel(const std::atomic<bool>* cancel) { m_cancel = cancel; }
  // What each output has done so far, from any thread while the job runs
  // (empty when it does not).
  std::vector<LiveOutputStats> OutputStats();
  // The commands of live control act on the run through this, from any
  // thread; before the run and after it they are refused. Its RequestStop
  // ends the run cleanly, the outputs finished and installed.
  CLiveRunControl* Control() { return &m_control; }
  // Checks every output, builds and runs the graph, then replaces the
  // outputs (video, thumbnail, subtitles) all together. On failure every
  // output is as it was, and Error() says why in one line.
  HRESULT Run(const LiveSettings& settings, LiveReport* report);
  const JobError& LastError() const { return m_error; }
  const std::string& Error() const { return m_error.message; }

  // What the watermark shows for a caption: the clock, then the caption with
  // the characters that would split the overlay description replaced by
  // look-alikes (orv::host::WatermarkText).
  static std::string ShownText(const std::string& caption);
  // The thumbnail's size for an output size: the output's shape, as large as
  // fits 320x240, at least 16 a side.
  static void ThumbnailSize(LONG width, LONG height, int* tw, int* th);

 private:
  std::function<void(LONGLONG, double)> m_progress;
  const std::atomic<bool>* m_cancel = nullptr;
  JobError m_error;
  std::mutex m_outputsLock;
  CLiveOutputs* m_outputs = nullptr;  // the run's, while it runs
  CLiveRunControl m_control;
};
