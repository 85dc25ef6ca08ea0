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

#include <vector>

#include "graphjob.h"
#include "samplepacer.h"

// The input that drives a mixer whose inputs have these frame durations
// (100 ns units), as the mixer chooses it (BlendraDrivingInput).
int ChooseDrivingInput(bool connected1, REFERENCE_TIME period1, bool connected2, REFERENCE_TIME period2);

using MixJobReport = JobReport;

class CMixJob : public CGraphJob {
 public:
  CMixJob() : CGraphJob(2, "the mixer") {}
  // Opens the inputs (null: that input is not given; at least one is) and
  // prepares the output. `frames` (0: all) limits the driving input. Fails
  // before anything runs for an unreadable input or an output that cannot
  // be written.
  HRESULT Prepare(const VideoJobInput* in1, const VideoJobInput* in2, const VideoJobOutput& out,
                  LONGLONG frames, bool realtime);
  // With an endless driving input (a pattern without a frame count) and an
  // input that ends (a file), the run ends with the end of that input's last
  // frame, or earlier at the frame count. Off: only the frame count ends it.
  void EndWithFiniteInput(bool on) { m_endWithFinite = on; }
  // In-place RGB24 filters between the mixer and the counter, in their order
  // (none: the mixer's output goes straight on); the job's end of the stream
  // goes through them. Not owned.
  void SetAfterMixer(std::vector<IBaseFilter*> filters) { m_after = std::move(filters); }
  // The input whose other streams (audio, subtitles, ...) the output keeps
  // (0: the driving one, or the other one when only that one is a file; -1,
  // the default: none); set before Prepare.
  void KeepStreamsOf(int input) { m_streamsFrom = input; }
  // Connects sources -> mixer -> counter -> output and runs to the end of
  // the driving input.
  HRESULT Run(IBaseFilter* mixer, MixJobReport* report);

 private:
  JobError ConnectInputs(IGraphBuilder* graph, IBaseFilter* head) override;
  JobError BeforeRun(const CJobGraph& g, const std::vector<Link>& chain) override;
  void OnEvent(LONG code) override;
  Next Step(HRESULT* aborted) override;
  void WaitHandles(std::vector<HANDLE>* handles) override;
  void AfterRun() override;
  LONGLONG FramesMade() override { return m_mixed; }
  // The driving input has ended and its last frame has been mixed.
  bool DrivingDone();

  bool m_endless[2] = {false, false};
  bool m_endWithFinite = false;
  bool m_realtime = false;
  int m_streamsFrom = -1;
  CSamplePacer m_pacer{2};
  std::vector<IBaseFilter*> m_after;
  // One run, on the job's thread: the other input when the endless driving
  // one ends with it, where the job ends the mixer's output stream, and how
  // far the run has come.
  CVideoFileSource* m_bound = nullptr;
  IPin* m_streamEnd = nullptr;
  LONGLONG m_mixed = 0;
  bool m_boundSet = false;
  bool m_drivingEnded = false;
  bool m_streamEnded = false;
};
