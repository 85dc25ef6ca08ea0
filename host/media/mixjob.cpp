// Runs a mixing job's graph: sources -> mixer -> counter -> writer or sink,
// pacing the sources and ending the output's stream for the mixer.
#include "mixjob.h"

#include <vector>

#include "filters.h"
#include "hostutil.h"
#include "orvane/blendrafilter.h"

using orv::host::SafeRelease;

namespace {

// The mixer's input pins in their order, each with a reference.
std::vector<IPin*> InputPins(IBaseFilter* filter) {
  std::vector<IPin*> inputs;
  IEnumPins* e = nullptr;
  if (FAILED(filter->EnumPins(&e)) || !e) return inputs;
  IPin* pin = nullptr;
  ULONG got = 0;
  while (e->Next(1, &pin, &got) == S_OK && got == 1) {
    PIN_DIRECTION d = PINDIR_OUTPUT;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == PINDIR_INPUT)
      inputs.push_back(pin);
    else
      pin->Release();
  }
  e->Release();
  return inputs;
}

}  // namespace

int ChooseDrivingInput(bool connected1, REFERENCE_TIME period1, bool connected2, REFERENCE_TIME period2) {
  return BlendraDrivingInput(connected1, period1, connected2, period2);
}

HRESULT CMixJob::Prepare(const VideoJobInput* in1, const VideoJobInput* in2, const VideoJobOutput& out,
                         LONGLONG frames, bool realtime) {
  Close();
  if (!in1 && !in2) return Fail(JobError(JobError::kPrepare, E_INVALIDARG, "no input given"));
  const VideoJobInput* inputs[2] = {in1, in2};
  for (int i = 0; i < 2; i++) {
    m_endless[i] = inputs[i] && IsEndless(*inputs[i]);
    if (!inputs[i]) continue;
    const JobError e = OpenInput(i + 1, *inputs[i]);
    if (e.Failed()) return Fail(e);
    // The mixer's pictures have rows padded as device-independent bitmaps.
    m_sources[i]->SetPaddedRows(true);
  }
  const int driving =
      ChooseDrivingInput(m_sources[0] != nullptr, m_sources[0] ? m_sources[0]->FrameDuration() : 0,
                         m_sources[1] != nullptr, m_sources[1] ? m_sources[1]->FrameDuration() : 0);
  CVideoFileSource* source = Source(driving);
  if (frames > 0) source->SetFrameCount(frames);
  m_realtime = realtime;
  const JobError e = OpenOutput(out);
  if (e.Failed()) return Fail(e);
  // The mixer's output has no frame rate of its own: its times are the driving input's.
  if (m_writer) m_writer->SetFrameDuration(source->FrameDuration());
  // The driving input's other streams, or the other input's when only that one is a file.
  const bool file[2] = {in1 && in1->kind == VideoJobInput::kFile, in2 && in2->kind == VideoJobInput::kFile};
  if (m_streamsFrom >= 0) {
    const JobError kept = KeepStreams(m_streamsFrom                             ? m_streamsFrom
                                      : !file[driving - 1] && file[2 - driving] ? 3 - driving
                                                                                : driving);
    if (kept.Failed()) return Fail(kept);
  }
  m_driving = driving;
  return S_OK;
}

HRESULT CMixJob::Run(IBaseFilter* mixer, MixJobReport* report) {
  if (!m_driving) return Fail(JobError(JobError::kRun, E_UNEXPECTED, "no input prepared"));
  if (!mixer) return Fail(JobError(JobError::kRun, E_POINTER, "no mixer"));
  std::vector<Link> chain = {{mixer, u"Mixer"}};
  for (size_t i = 0; i < m_after.size(); i++)
    chain.push_back({m_after[i], u"After Mixer " + std::u16string(1, char16_t(u'1' + i))});
  return RunGraph(chain, report);
}

JobError CMixJob::ConnectInputs(IGraphBuilder* graph, IBaseFilter* mixer) {
  std::vector<IPin*> inputs = InputPins(mixer);
  HRESULT hr = inputs.size() >= 2 ? S_OK : VFW_E_NOT_FOUND;
  JobError e;
  for (int i = 0; i < 2 && SUCCEEDED(hr); i++) {
    if (!m_sources[i]) continue;
    IPin* out = orv::host::FirstPin(m_sources[i], PINDIR_OUTPUT);
    hr = out ? graph->ConnectDirect(out, inputs[size_t(i)], nullptr) : VFW_E_NOT_FOUND;
    SafeRelease(out);
    if (FAILED(hr))
      e = JobError(JobError::kConnect, hr,
                   "the mixer does not take input " + std::to_string(i + 1) + "'s RGB24 video");
  }
  for (IPin* p : inputs) p->Release();
  if (FAILED(hr) && !e.Failed()) e = JobError(JobError::kConnect, hr, "the mixer has no two input pins");
  return e;
}

// The pacing of the sources, and where the run ends the mixer's stream.
JobError CMixJob::BeforeRun(const CJobGraph& g, const std::vector<Link>& chain) {
  SafeRelease(m_streamEnd);
  m_streamEnd = orv::host::FirstPin(chain.size() > 1 ? chain[1].filter : g.counter, PINDIR_INPUT);
  if (!m_streamEnd)
    return JobError(JobError::kConnect, VFW_E_NOT_FOUND, "the filter after the mixer has no input pin");
  // The other input, when the driving one is endless and ends with it.
  m_bound = m_sources[2 - m_driving];
  if (!m_endWithFinite || !m_endless[m_driving - 1] || !m_bound || m_endless[2 - m_driving])
    m_bound = nullptr;
  // In real time the job ends the driving input where the other one ended;
  // offline the pacer does.
  m_boundSet = !m_realtime || !m_bound;
  m_mixed = 0;
  m_drivingEnded = m_streamEnded = false;
  m_pacer.Start(m_driving - 1, m_bound != nullptr);
  for (int i = 0; i < 2; i++) {
    if (!m_sources[i]) {
      m_pacer.End(i);
      continue;
    }
    m_sources[i]->SetPacer(m_realtime ? nullptr : &m_pacer, i);
    m_sources[i]->SetClockPacing(m_realtime);
  }
  return JobError();
}

void CMixJob::OnEvent(LONG code) {
  if (code != EC_MIXED_FRAME) return;
  m_mixed++;
  m_pacer.FrameMixed();
}

bool CMixJob::DrivingDone() {
  if (!m_realtime) return m_pacer.DrivingDone();
  CVideoFileSource* driving = Source(m_driving);
  if (driving->FramesDelivered() == 0) return true;
  // In real time the mixer may skip frames: the run is done once the frame
  // with the driving input's last start time has been mixed.
  LONGLONG passed = 0;
  REFERENCE_TIME lastStart = 0;
  Passed(&passed, &lastStart);
  return passed > 0 && lastStart == driving->LastStart() && m_mixed >= passed;
}

// Ends the driving input with the other one, and the mixer's stream once
// the driving input is done with.
CGraphJob::Next CMixJob::Step(HRESULT* aborted) {
  CVideoFileSource* driving = Source(m_driving);
  if (!m_boundSet && WaitForSingleObject(m_bound->EndEvent(), 0) == WAIT_OBJECT_0) {
    driving->SetEndTime(m_bound->LastStop());
    m_boundSet = true;
  }
  if (!m_drivingEnded && WaitForSingleObject(driving->EndEvent(), 0) == WAIT_OBJECT_0) m_drivingEnded = true;
  if (!m_drivingEnded) return kWait;
  if (FAILED(driving->StreamResult())) return kStopWaiting;
  if (m_streamEnded || !DrivingDone()) return kWait;
  // The writer completes the file and reports EC_COMPLETE.
  m_streamEnded = true;
  const HRESULT eos = m_streamEnd->EndOfStream();
  if (FAILED(eos)) {
    *aborted = eos;
    return kStopWaiting;
  }
  return kLookAgain;
}

void CMixJob::WaitHandles(std::vector<HANDLE>* handles) {
  if (!m_drivingEnded) handles->push_back(Source(m_driving)->EndEvent());
  if (!m_boundSet) handles->push_back(m_bound->EndEvent());
}

void CMixJob::AfterRun() { SafeRelease(m_streamEnd); }
