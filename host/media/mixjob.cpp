// Runs a mixing job's graph: sources -> mixer -> counter -> writer or sink,
// pacing the sources and ending the output's stream for the mixer.
#include "mixjob.h"

#include <chrono>
#include <mutex>
#include <new>
#include <vector>

#include "hostutil.h"
#include "mediainternal.h"
#include "orvane/blendrafilter.h"
#include "filters.h"

using orvhost::SafeRelease;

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

CMixJob::~CMixJob() {
  SafeRelease(m_writer);
  SafeRelease(m_sources[0]);
  SafeRelease(m_sources[1]);
}

HRESULT CMixJob::Fail(HRESULT hr, const std::string& message) {
  m_error = message;
  return hr;
}

HRESULT CMixJob::Prepare(const VideoJobInput* in1, const VideoJobInput* in2, const VideoJobOutput& out,
                         LONGLONG frames, bool realtime) {
  SafeRelease(m_writer);
  SafeRelease(m_sources[0]);
  SafeRelease(m_sources[1]);
  m_driving = 0;
  if (!in1 && !in2) return Fail(E_INVALIDARG, "no input given");
  const VideoJobInput* inputs[2] = {in1, in2};
  for (int i = 0; i < 2; i++) {
    m_endless[i] = inputs[i] && IsEndless(*inputs[i]);
    if (!inputs[i]) continue;
    std::string why;
    HRESULT hr = OpenVideoSource(*inputs[i], &m_sources[i], &why);
    // A read that a cancel ended is no fault of the input.
    if (FAILED(hr) && Cancelled()) return Fail(E_ABORT, kInterrupted);
    if (FAILED(hr)) return Fail(hr, "input " + std::to_string(i + 1) + ": " + why);
    // The mixer's pictures have rows padded as device-independent bitmaps.
    m_sources[i]->SetPaddedRows(true);
  }
  m_driving = ChooseDrivingInput(m_sources[0] != nullptr, m_sources[0] ? m_sources[0]->FrameDuration() : 0,
                                 m_sources[1] != nullptr, m_sources[1] ? m_sources[1]->FrameDuration() : 0);
  if (frames > 0) m_sources[m_driving - 1]->SetFrameCount(frames);
  m_realtime = realtime;
  m_drop = out.path.empty() && out.rawFd < 0;
  HRESULT hr = OpenVideoWriter(out, &m_writer, &m_error);
  if (FAILED(hr) && Cancelled()) return Fail(E_ABORT, kInterrupted);
  if (FAILED(hr)) return hr;
  // The mixer's output has no frame rate of its own: its times are the driving input's.
  if (m_writer) m_writer->SetFrameDuration(m_sources[m_driving - 1]->FrameDuration());
  return S_OK;
}

HRESULT CMixJob::Run(IBaseFilter* mixer, MixJobReport* report) {
  if (!m_driving) return Fail(E_UNEXPECTED, "no input prepared");
  if (!mixer) return Fail(E_POINTER, "no mixer");
  if (Cancelled()) return Fail(E_ABORT, kInterrupted);
  CVideoFileSource* driving = m_sources[m_driving - 1];
  // The other input, when the driving one is endless and ends with it.
  CVideoFileSource* bound = m_sources[2 - m_driving];
  if (!m_endWithFinite || !m_endless[m_driving - 1] || !bound || m_endless[2 - m_driving]) bound = nullptr;

  // The output frames as the counter sees them: in real time, the job ends
  // once the frame with the driving input's last start time has been mixed.
  struct Seen {
    std::mutex lock;
    LONGLONG frames = 0;
    REFERENCE_TIME lastStart = 0;
  } seen;
  CJobGraph g;
  HRESULT hr = g.Create(m_drop, &m_error);
  if (FAILED(hr)) return hr;
  g.counter->SetCallback([&seen](IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    std::lock_guard<std::mutex> hold(seen.lock);
    seen.frames++;
    if (timed) seen.lastStart = start;
    return S_OK;
  });
  IBaseFilter* end = m_drop ? static_cast<IBaseFilter*>(g.sink) : m_writer;

  const char16_t* names[2] = {u"Input 1", u"Input 2"};
  for (int i = 0; i < 2; i++)
    if (m_sources[i] && FAILED(hr = g.graph->AddFilter(m_sources[i], names[i])))
      return Fail(hr, "cannot add the filters to the graph");
  hr = g.graph->AddFilter(mixer, u"Mixer");
  for (size_t i = 0; i < m_after.size() && SUCCEEDED(hr); i++)
    hr = g.graph->AddFilter(m_after[i], (u"After Mixer " + std::u16string(1, char16_t(u'1' + i))).c_str());
  if (FAILED(hr) || FAILED(hr = g.graph->AddFilter(g.counter, u"Counter")) ||
      FAILED(hr = g.graph->AddFilter(end, u"Output")))
    return Fail(hr, "cannot add the filters to the graph");

  std::vector<IPin*> inputs = InputPins(mixer);
  hr = inputs.size() >= 2 ? S_OK : VFW_E_NOT_FOUND;
  for (int i = 0; i < 2 && SUCCEEDED(hr); i++) {
    if (!m_sources[i]) continue;
    IPin* out = orvhost::FirstPin(m_sources[i], PINDIR_OUTPUT);
    hr = out ? g.graph->ConnectDirect(out, inputs[size_t(i)], nullptr) : VFW_E_NOT_FOUND;
    SafeRelease(out);
    if (FAILED(hr)) {
      for (IPin* p : inputs) p->Release();
      return Fail(hr, "the mixer does not take input " + std::to_string(i + 1) + "'s RGB24 video");
    }
  }
  for (IPin* p : inputs) p->Release();
  if (FAILED(hr)) return Fail(hr, "the mixer has no two input pins");
  IBaseFilter* last = mixer;
  for (IBaseFilter* after : m_after) {
    if (FAILED(hr = ConnectFilters(g.graph, last, after)))
      return Fail(hr, "the filter after the mixer does not take its RGB24 video");
    last = after;
  }
  if (FAILED(hr = ConnectFilters(g.graph, last, g.counter)))
    return Fail(hr, "cannot connect the mixer's output");
  if (FAILED(hr = ConnectFilters(g.graph, g.counter, end))) return Fail(hr, "cannot connect the output");
  if (m_branches) {
    if (FAILED(hr = m_branches(g.graph, &m_error))) return hr;
    // Renderers of the other branches never complete: the video output's
    // completion alone ends the run.
    g.events->CancelDefaultHandling(EC_COMPLETE);
  }
  // Where the job ends the mixer's output stream.
  IPin* streamEnd = orvhost::FirstPin(m_after.empty() ? g.counter : m_after[0], PINDIR_INPUT);
  if (!streamEnd) return Fail(VFW_E_NOT_FOUND, "the filter after the mixer has no input pin");

  m_pacer.Start(m_driving - 1, bound != nullptr);
  for (int i = 0; i < 2; i++) {
    if (!m_sources[i]) {
      m_pacer.End(i);
      continue;
    }
    m_sources[i]->SetPacer(m_realtime ? nullptr : &m_pacer, i);
    m_sources[i]->SetClockPacing(m_realtime);
  }
  HANDLE graphEvent = nullptr;
  g.events->GetEventHandle(reinterpret_cast<OAEVENT*>(&graphEvent));

  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
  hr = g.control->Run();
  if (FAILED(hr)) {
    streamEnd->Release();
    std::string why = m_writer ? m_writer->Error() : std::string();
    return Fail(hr, "cannot run the graph" + (why.empty() ? std::string() : ": " + why));
  }

  LONGLONG mixed = 0;
  bool drivingEnded = false, streamEnded = false, complete = false, cancelled = false;
  // In real time the job ends the driving input where the other one ended;
  // offline the pacer does.
  bool boundSet = !m_realtime || !bound;
  HRESULT aborted = S_OK;
  double lastProgress = 0;
  for (;;) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (g.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      if (code == EC_MIXED_FRAME) {
        mixed++;
        m_pacer.FrameMixed();
      } else if (code == EC_COMPLETE) {
        complete = true;
      } else if (code == EC_ERRORABORT || code == EC_USERABORT) {
        aborted = FAILED(HRESULT(p1)) ? HRESULT(p1) : E_FAIL;
      }
      g.events->FreeEventParams(code, p1, p2);
    }
    if (FAILED(aborted) || complete) break;
    if (Cancelled()) {
      cancelled = true;
      break;
    }
    if (!boundSet && WaitForSingleObject(bound->EndEvent(), 0) == WAIT_OBJECT_0) {
      driving->SetEndTime(bound->LastStop());
      boundSet = true;
    }
    if (!drivingEnded && WaitForSingleObject(driving->EndEvent(), 0) == WAIT_OBJECT_0) drivingEnded = true;
    if (drivingEnded && FAILED(driving->StreamResult())) break;
    if (drivingEnded && !streamEnded) {
      bool done = false;
      if (!m_realtime) {
        done = m_pacer.DrivingDone();
      } else if (driving->FramesDelivered() == 0) {
        done = true;
      } else {
        std::lock_guard<std::mutex> hold(seen.lock);
        done = seen.frames > 0 && seen.lastStart == driving->LastStart() && mixed >= seen.frames;
      }
      if (done) {
        // The writer completes the file and reports EC_COMPLETE.
        streamEnded = true;
        const HRESULT eos = streamEnd->EndOfStream();
        if (FAILED(eos)) {
          aborted = eos;
          break;
        }
        continue;
      }
    }
    const double now = elapsed();
    if (m_progress && now - lastProgress >= 0.5) {
      lastProgress = now;
      m_progress(mixed, now);
    }
    HANDLE handles[3] = {graphEvent};
    DWORD count = 1;
    if (!drivingEnded) handles[count++] = driving->EndEvent();
    if (!boundSet) handles[count++] = bound->EndEvent();
    WaitForMultipleObjects(count, handles, FALSE, 500);
  }
  streamEnd->Release();
  // A cancel ends what waits for a pipe, so that the graph can stop.
  cancelled = cancelled || Cancelled();
  if (cancelled) orvmedia::RequestIoStop();
  const double seconds = elapsed();
  const bool failed = cancelled || !complete || FAILED(driving->StreamResult()) ||
                      (m_writer && FAILED(m_writer->StreamResult()));
  if (failed && m_writer) m_writer->Abandon();
  g.control->Stop();
  if (cancelled) orvmedia::ResetIoStop();
  if (report) {
    report->frames = mixed;
    report->seconds = seconds;
    report->delivered = driving->FramesDelivered();
    {
      std::lock_guard<std::mutex> hold(seen.lock);
      report->passed = seen.frames;
    }
    AM_MEDIA_TYPE mt = {};
    IPin* out = orvhost::FirstPin(mixer, PINDIR_OUTPUT);
    if (out && SUCCEEDED(out->ConnectionMediaType(&mt))) {
      if (mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
        const BITMAPINFOHEADER& bmi = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
        report->width = bmi.biWidth;
        report->height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
      }
      FreeMediaType(mt);
    }
    SafeRelease(out);
    report->warning.clear();
    for (int i = 0; i < 2; i++) {
      CVideoFileSource* s = m_sources[i];
      if (!s || FAILED(s->StreamResult()) || s->Warning().empty()) continue;
      report->warning += (report->warning.empty() ? "input " : "; input ") + std::to_string(i + 1) + ": " +
                         s->Warning();
    }
  }
  if (cancelled) return Fail(E_ABORT, kInterrupted);
  for (int i = 0; i < 2; i++)
    if (m_sources[i] && FAILED(m_sources[i]->StreamResult()))
      return Fail(m_sources[i]->StreamResult(),
                  "input " + std::to_string(i + 1) + ": " + m_sources[i]->Error());
  if (m_writer && FAILED(m_writer->StreamResult())) return Fail(m_writer->StreamResult(), m_writer->Error());
  if (FAILED(aborted)) return Fail(aborted, "the graph stopped with an error");
  if (!complete) return Fail(E_FAIL, "the graph ended without completing the stream");
  return S_OK;
}
