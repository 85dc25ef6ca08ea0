// A mixing job: one or two video sources -> a mixer -> counter -> writer (or
// a sink that drops the frames), in a graph of the native graph manager.
//
// The mixer is any filter with an output pin and two RGB24 input pins (the
// first is input 1) that takes rows padded to a multiple of 4 bytes, makes
// one output frame per sample of its driving input and posts EC_MIXED_FRAME
// after each, and never ends its output's stream by itself.
//
// Offline (the default) the job paces the sources: their samples go out in
// the order of their start times, and the driving input's next sample only
// after the mixed frame of the one before, so that the output has exactly
// one frame per driving sample, showing the other input's latest frame that
// starts no later. In real time the sources go by the graph's clock, as
// capture devices do, and the mixer may skip frames. Either way the job ends
// the output's stream once the driving input has ended and its last frame
// has been mixed; an endless driving input (a pattern) may end with the
// other input instead (EndWithFiniteInput).
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "samplepacer.h"
#include "videojob.h"

// The input that drives a mixer whose inputs have these frame durations
// (100 ns units), as the mixer chooses it (BlendraDrivingInput).
int ChooseDrivingInput(bool connected1, REFERENCE_TIME period1, bool connected2, REFERENCE_TIME period2);

struct MixJobReport {
  LONGLONG frames = 0;  // output frames mixed
  LONG width = 0, height = 0;
  double seconds = 0;
  std::string warning;  // something a source noticed that did not fail the job
  LONGLONG delivered = 0;  // samples the driving input delivered
  LONGLONG passed = 0;     // output frames that reached the output, through any filter after the mixer
};

class CMixJob {
 public:
  ~CMixJob();
  // Opens the inputs (null: that input is not given; at least one is) and
  // prepares the output. `frames` (0: all) limits the driving input. Fails
  // before anything runs for an unreadable input or an output that cannot
  // be written.
  HRESULT Prepare(const VideoJobInput* in1, const VideoJobInput* in2, const VideoJobOutput& out,
                  LONGLONG frames, bool realtime);
  // 1 or 2, once prepared.
  int DrivingInput() const { return m_driving; }
  CVideoFileSource* Source(int input) const {
    return input == 1 ? m_sources[0] : input == 2 ? m_sources[1] : nullptr;
  }
  // Called about twice a second while the job runs, with the frames so far.
  void SetProgress(std::function<void(LONGLONG frames, double seconds)> cb) { m_progress = std::move(cb); }
  // Set from any thread (a signal handler too): the job stops, keeping
  // nothing. Given before Prepare, it also ends a Prepare that waits for its input.
  void SetCancel(const std::atomic<bool>* cancel) { m_cancel = cancel; }
  // With an endless driving input (a pattern without a frame count) and an
  // input that ends (a file), the run ends with the end of that input's last
  // frame, or earlier at the frame count. Off: only the frame count ends it.
  void EndWithFiniteInput(bool on) { m_endWithFinite = on; }
  // In-place RGB24 filters between the mixer and the counter, in their order
  // (none: the mixer's output goes straight on); the job's end of the stream
  // goes through them. Not owned.
  void SetAfterMixer(std::vector<IBaseFilter*> filters) { m_after = std::move(filters); }
  // Adds other branches to the graph once the video is connected, before it
  // runs (sources and sinks that never end their streams, on the same clock);
  // then only the video output's end of stream completes the run.
  void SetBranches(std::function<HRESULT(IGraphBuilder* graph, std::string* error)> add) {
    m_branches = std::move(add);
  }
  // Connects sources -> mixer -> counter -> output and runs to the end of
  // the driving input.
  HRESULT Run(IBaseFilter* mixer, MixJobReport* report);
  const std::string& Error() const { return m_error; }
  // The writer of a file output, once prepared (null when frames are dropped).
  CVideoFileWriter* Writer() const { return m_writer; }

 private:
  HRESULT Fail(HRESULT hr, const std::string& message);
  bool Cancelled() const { return m_cancel && m_cancel->load(); }

  CVideoFileSource* m_sources[2] = {nullptr, nullptr};
  bool m_endless[2] = {false, false};
  bool m_endWithFinite = false;
  CVideoFileWriter* m_writer = nullptr;
  bool m_drop = false;
  bool m_realtime = false;
  int m_driving = 0;
  CSamplePacer m_pacer{2};
  std::function<void(LONGLONG, double)> m_progress;
  std::vector<IBaseFilter*> m_after;
  std::function<HRESULT(IGraphBuilder*, std::string*)> m_branches;
  const std::atomic<bool>* m_cancel = nullptr;
  std::string m_error;
};
