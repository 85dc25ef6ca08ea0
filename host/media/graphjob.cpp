// The stages every job runs in: prepare, build, connect, run, report.
#include "graphjob.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <new>

#include "filters.h"
#include "hostutil.h"
#include "mediainternal.h"

using orv::host::FirstPin;
using orv::host::SafeRelease;

// Runs one media job on a filter graph: the inputs and the output are opened first, then RunGraph
// builds, connects, starts and watches a graph that lives for that one run. Samples flow from the
// sources through the job's filters and a counting filter to the writer or a dropping sink, on
// streaming threads, while the job's thread takes events and looks at the cancel flag. The two
// sides share the frame count and the last start time under one lock. Stages hand failures on as
// JobError values, which Fail stores for the caller. Signal handling and the progress line stand
// beside the job and reach it through its cancel flag and callback.
const char kInterrupted[] = "interrupted; nothing written";

// A filter without a pin in the needed direction gives VFW_E_NOT_FOUND. The null media type leaves
// the choice to the two pins, and ConnectDirect puts no converter between them.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down) {
  IPin* out = FirstPin(up, PINDIR_OUTPUT);
  IPin* in = FirstPin(down, PINDIR_INPUT);
  HRESULT hr = out && in ? graph->ConnectDirect(out, in, nullptr) : VFW_E_NOT_FOUND;
  SafeRelease(out);
  SafeRelease(in);
  return hr;
}

// ---- CJobGraph ----

CJobGraph::~CJobGraph() {
  // Stopped before anything is released, because the counter's callback runs on a streaming thread
  // and uses the job. The control is null when Create failed early.
  if (control) control->Stop();
  SafeRelease(events);
  SafeRelease(control);
  SafeRelease(graph);
  SafeRelease(sink);
  SafeRelease(counter);
}

// On failure the members made so far stay set; the destructor releases them.
HRESULT CJobGraph::Create(bool dropOutput, std::string* error) {
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph));
  if (FAILED(hr)) {
    *error = "cannot create the filter graph";
    return hr;
  }
  if (FAILED(hr = graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) ||
      FAILED(hr = graph->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events)))) {
    *error = "the filter graph has no media control";
    return hr;
  }
  // The filters' constructors report failure through this variable, so it is tested as well as the
  // pointers.
  hr = S_OK;
  counter = new (std::nothrow) CGrabber(&hr);
  if (counter) counter->AddRef();
  if (dropOutput && counter && SUCCEEDED(hr)) {
    sink = new (std::nothrow) CTestSink(&hr);
    if (sink) {
      sink->AddRef();
      sink->SetCountOnly(true);
    }
  }
  if (!counter || (dropOutput && !sink)) hr = E_OUTOFMEMORY;
  if (FAILED(hr)) *error = "cannot make the graph's filters";
  return hr;
}

// ---- CGraphJob: prepare ----

CGraphJob::CGraphJob(int inputs, const char* head) : m_inputs(inputs), m_head(head) {}

CGraphJob::~CGraphJob() { Close(); }

// The relay goes last, since the writer and the sources were given plain pointers to it. LastError
// and Error keep their values.
void CGraphJob::Close() {
  SafeRelease(m_writer);
  SafeRelease(m_sources[0]);
  SafeRelease(m_sources[1]);
  m_relay.reset();
  m_driving = 0;
}

// Any number but 1 or 2 gives null, so a driving input of 0 is simply no source. The pointer is
// borrowed: no reference is added for the caller.
CVideoFileSource* CGraphJob::Source(int input) const {
  return input == 1 ? m_sources[0] : input == 2 ? m_sources[1] : nullptr;
}

// A result that is not a failure leaves the stored error as it was and is returned unchanged, so
// the last step of a run can pass through here either way.
HRESULT CGraphJob::Fail(const JobError& e) {
  if (!e.Failed()) return e.hr;
  m_error = e;
  m_text = Named(e.input, e.message);
  return e.hr;
}

// In a job of two inputs, input 2 with "no video" gives "input 2: no video"; input 0, or a job of
// one input, gives the bare text.
std::string CGraphJob::Named(int input, const std::string& text) const {
  return input > 0 && m_inputs > 1 ? "input " + std::to_string(input) + ": " + text : text;
}

namespace {

// A setting the source refused: the source goes, the reason stays.
JobError Refused(CVideoFileSource* s, HRESULT hr, int input) {
  // Copied first, since the release may destroy the source that holds the text.
  const std::string why = s->Error();
  s->Release();
  return JobError(JobError::kPrepare, hr, why, input);
}

}  // namespace

// The slot is filled only after every setting has been accepted, so a failure leaves it null, even
// if an earlier source was there. The input number must be 1 or 2: it indexes the array unchecked.
JobError CGraphJob::OpenInput(int input, const VideoJobInput& in) {
  CVideoFileSource*& slot = m_sources[input - 1];
  SafeRelease(slot);
  HRESULT hr = S_OK;
  CVideoFileSource* s = new (std::nothrow) CVideoFileSource(&hr);
  if (!s) return JobError(JobError::kPrepare, E_OUTOFMEMORY, "out of memory", input);
  s->AddRef();
  if (FAILED(hr)) {
    s->Release();
    return JobError(JobError::kPrepare, hr, "cannot make the video source", input);
  }
  s->SetThreads(in.threads);
  switch (in.kind) {
    case VideoJobInput::kFile:
      hr = s->OpenFile(in.path);
      break;
    case VideoJobInput::kRaw:
      hr = s->OpenRaw(in.path, in.width, in.height, in.fps);
      break;
    case VideoJobInput::kPattern:
      hr = s->OpenPattern(in.width, in.height, in.fps);
      break;
    case VideoJobInput::kPresenter:
      hr = s->OpenPresenter(in.width, in.height, in.fps);
      break;
    case VideoJobInput::kDevice:
      hr = s->OpenDevice(in.device);
      break;
  }
  if (FAILED(hr)) {
    const std::string why = s->Error();
    s->Release();
    // A read that a cancel ended is no fault of the input.
    if (Cancelled()) return JobError(JobError::kPrepare, E_ABORT, kInterrupted);
    return JobError(JobError::kPrepare, hr, why, input);
  }
  s->SetFrameCount(in.frames);
  // A side of -1 counts as set and reaches SetScale; only 0 x 0 skips it.
  if ((in.scaleWidth || in.scaleHeight) && FAILED(hr = s->SetScale(in.scaleWidth, in.scaleHeight, in.fitScale)))
    return Refused(s, hr, input);
  // Either value is enough: start 0 with duration 50,000,000 cuts the first 5 seconds.
  if ((in.start > 0 || in.duration > 0) && FAILED(hr = s->SetRange(in.start, in.duration)))
    return Refused(s, hr, input);
  slot = s;
  return JobError();
}

// Succeeds without doing anything when the output made no relay or the input was not opened.
JobError CGraphJob::KeepStreams(int input) {
  CVideoFileSource* s = Source(input);
  if (!m_relay || !s) return JobError();
  const HRESULT hr = s->SetRelay(m_relay.get());
  if (FAILED(hr)) return JobError(JobError::kPrepare, hr, s->Error(), input);
  return JobError();
}

JobError CGraphJob::OpenOutput(const VideoJobOutput& out) {
  SafeRelease(m_writer);
  m_relay.reset();
  // Frames are dropped only when no path, descriptor or packet sink is given; then there is no
  // writer and no relay.
  m_drop = out.path.empty() && out.rawFd < 0 && !out.sink;
  m_cropWidth = out.width;
  if (m_drop) return JobError();
  HRESULT hr = S_OK;
  CVideoFileWriter* w = new (std::nothrow) CVideoFileWriter(&hr);
  // Prepared ahead for both failure exits; the later one replaces the code and the message.
  JobError e(JobError::kPrepare, E_OUTOFMEMORY, "out of memory");
  e.output = 1;
  if (!w) return e;
  w->AddRef();
  w->SetEncoderOptions(out.options);
  w->SetEncoding(out.encoding);
  w->SetCropWidth(out.width);
  // The pictures coded as those of the first input were.
  if (CVideoFileSource* s = m_sources[0] ? m_sources[0] : m_sources[1]) w->SetColour(s->Colour());
  // A packet sink wins over a descriptor, and a descriptor over the path. A failure of the
  // constructor is still in hr and skips this and the steps below.
  if (SUCCEEDED(hr))
    hr = out.sink ? w->SetPacketSink(out.sink, out.codec)
         : out.rawFd >= 0 ? w->SetRawDescriptor(out.rawFd) : w->SetFile(out.path, out.codec);
  // The sink is tested apart because WritesContainer looks only at the descriptor, the path and
  // the format.
  const bool container = out.sink || WritesContainer(out);
  if (SUCCEEDED(hr) && container && (!out.audioCodec.empty() || out.audioBitRate > 0))
    hr = w->SetAudioEncoder(out.audioCodec, out.audioBitRate);
  if (SUCCEEDED(hr) && container) {
    m_relay.reset(new (std::nothrow) CStreamRelay());
    if (!m_relay) hr = E_OUTOFMEMORY;
  }
  if (SUCCEEDED(hr)) {
    if (m_relay) {
      m_relay->KeepKinds(out.audio, out.subtitles);
      // The writer gets a plain pointer; the job keeps ownership of the relay.
      w->SetRelay(m_relay.get());
    }
    m_writer = w;
    return JobError();
  }
  // The code, text and missing-encoder flag are all taken before the writer is released.
  e.hr = hr;
  e.message = w->Error().empty() ? "cannot make the video writer" : w->Error();
  e.encoderMissing = w->EncoderMissing();
  w->Release();
  if (Cancelled()) return JobError(JobError::kPrepare, E_ABORT, kInterrupted);
  return e;
}

// ---- CGraphJob: the run ----

HRESULT CGraphJob::RunGraph(const std::vector<Link>& chain, JobReport* report) {
  if (Cancelled()) return Fail(JobError(JobError::kRun, E_ABORT, kInterrupted));
  // Destroyed on return, so the graph outlives Finish, which still reads its counter.
  CJobGraph g;
  JobError e = Build(g, chain);
  if (!e.Failed()) e = Connect(g, chain);
  if (!e.Failed()) e = BeforeRun(g, chain);
  if (!e.Failed()) e = Start(g);
  if (e.Failed()) {
    // Also reached when BeforeRun was never called, so an override of AfterRun cannot count on it.
    AfterRun();
    return Fail(e);
  }
  const Outcome o = Await(g);
  // The graph has not been stopped yet at this point; Finish does that.
  AfterRun();
  return Finish(g, o, report);
}

IBaseFilter* CGraphJob::Output(const CJobGraph& g) const {
  return m_drop ? static_cast<IBaseFilter*>(g.sink) : m_writer;
}

// The graph and its filters: the sources, the chain, the counter, the output.
JobError CGraphJob::Build(CJobGraph& g, const std::vector<Link>& chain) {
  std::string why;
  HRESULT hr = g.Create(m_drop, &why);
  if (FAILED(hr)) return JobError(JobError::kBuild, hr, why);
  {
    // A job may run again, so the figures of an earlier run are cleared before the counter can add
    // to them.
    std::lock_guard<std::mutex> hold(m_passedLock);
    m_passed = 0;
    m_lastStart = 0;
  }
  g.counter->SetCallback([this](IMediaSample* sample) {
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    {
      std::lock_guard<std::mutex> hold(m_passedLock);
      m_passed++;
      // A sample without a time is counted but leaves the last known start in place.
      if (timed) m_lastStart = start;
    }
    // Called outside the lock: a callback that led to Passed would otherwise deadlock on the same
    // mutex.
    if (m_onFrame) m_onFrame();
    return S_OK;
  });
  for (int i = 0; i < 2 && SUCCEEDED(hr); i++) {
    if (!m_sources[i]) continue;
    // The digit is made from the index, so index 1 becomes "Input 2".
    const std::u16string name =
        m_inputs == 1 ? u"Video Source" : u"Input " + std::u16string(1, char16_t(u'1' + i));
    hr = g.graph->AddFilter(m_sources[i], name.c_str());
  }
  for (size_t i = 0; i < chain.size() && SUCCEEDED(hr); i++)
    hr = g.graph->AddFilter(chain[i].filter, chain[i].name.c_str());
  if (SUCCEEDED(hr)) hr = g.graph->AddFilter(g.counter, u"Counter");
  if (SUCCEEDED(hr)) hr = g.graph->AddFilter(Output(g), u"Output");
  if (FAILED(hr)) return JobError(JobError::kBuild, hr, "cannot add the filters to the graph");
  return JobError();
}

// The inputs into the head, each filter into the next, the last into the
// counter, the counter into the output; then the caller's branches.
JobError CGraphJob::Connect(CJobGraph& g, const std::vector<Link>& chain) {
  const std::string head = m_head;
  // Without filters the one input goes straight on.
  IBaseFilter* last = m_sources[0];
  HRESULT hr = S_OK;
  if (!chain.empty()) {
    // The derived job joins its sources to the head, as only it knows which input belongs to which
    // pin.
    JobError e = ConnectInputs(g.graph, chain[0].filter);
    if (e.Failed()) return e;
    for (size_t i = 1; i < chain.size(); i++)
      if (FAILED(hr = ConnectFilters(g.graph, chain[i - 1].filter, chain[i].filter)))
        return JobError(JobError::kConnect, hr,
                        "the filter after " + head + " does not take its RGB24 video");
    last = chain.back().filter;
  }
  if (FAILED(hr = ConnectFilters(g.graph, last, g.counter)))
    return JobError(JobError::kConnect, hr, "cannot connect " + head + "'s output");
  if (FAILED(hr = ConnectFilters(g.graph, g.counter, Output(g))))
    return JobError(JobError::kConnect, hr, "cannot connect the output");
  // Without branches the graph manager's own handling of the completion stays in force.
  if (!m_branches) return JobError();
  std::string why;
  if (FAILED(hr = m_branches(g.graph, &why))) return JobError(JobError::kConnect, hr, why);
  // Renderers of the other branches never complete: the video output's
  // completion alone ends the run.
  g.events->CancelDefaultHandling(EC_COMPLETE);
  return JobError();
}

double CGraphJob::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
}

JobError CGraphJob::Start(CJobGraph& g) {
  // Taken before Run, so the time the graph needs to start counts as elapsed.
  m_started = std::chrono::steady_clock::now();
  const HRESULT hr = g.control->Run();
  if (SUCCEEDED(hr)) return JobError();
  // The writer's reason comes first, then the first source that has one; with none the message
  // ends after "cannot run the graph".
  std::string why = m_writer ? m_writer->Error() : std::string();
  for (int i = 0; i < 2 && why.empty(); i++)
    if (m_sources[i]) why = m_sources[i]->Error();
  return JobError(JobError::kRun, hr, "cannot run the graph" + (why.empty() ? std::string() : ": " + why));
}

LONGLONG CGraphJob::FramesMade() {
  LONGLONG frames = 0;
  REFERENCE_TIME last = 0;
  Passed(&frames, &last);
  return frames;
}

// Both values are copied under one hold of the lock, so they come from the same moment.
void CGraphJob::Passed(LONGLONG* frames, REFERENCE_TIME* lastStart) {
  std::lock_guard<std::mutex> hold(m_passedLock);
  *frames = m_passed;
  *lastStart = m_lastStart;
}

// Takes the graph's events as they come, with the job's steps between,
// until the output's stream completes, the graph aborts, the job is
// cancelled or a step ends the run.
CGraphJob::Outcome CGraphJob::Await(CJobGraph& g) {
  Outcome o;
  HANDLE graphEvent = nullptr;
  g.events->GetEventHandle(reinterpret_cast<OAEVENT*>(&graphEvent));
  std::vector<HANDLE> handles;
  double lastProgress = 0;
  for (;;) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // The queue is emptied before anything is decided, so an abort queued behind a completion is
    // still recorded, and RunError then lets the abort win.
    while (g.events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      if (code == EC_COMPLETE)
        o.complete = true;
      else if (code == EC_ERRORABORT || code == EC_USERABORT)
        o.aborted = FAILED(HRESULT(p1)) ? HRESULT(p1) : E_FAIL;
      else
        OnEvent(code);
      g.events->FreeEventParams(code, p1, p2);
    }
    if (FAILED(o.aborted) || o.complete) break;
    if (Cancelled()) {
      o.cancelled = true;
      break;
    }
    const Next next = Step(&o.aborted);
    // If the step set no failure and the stream is not complete, RunError reports a run that ended
    // early.
    if (next == kStopWaiting) break;
    if (next == kLookAgain) continue;
    const double now = Elapsed();
    // The first call comes no sooner than 0.5 s. After one at 0.5 s, a wake at 0.7 s is skipped
    // and one at 1.0 s reports.
    if (m_progress && now - lastProgress >= 0.5) {
      lastProgress = now;
      m_progress(FramesMade(), now);
    }
    // Rebuilt on every pass, so the job's own handles do not pile up.
    handles.assign(1, graphEvent);
    WaitHandles(&handles);
    // Setting the cancel flag signals no handle; the 500 ms limit is what gets it noticed. The
    // result is not needed, as the loop looks at everything again.
    WaitForMultipleObjects(DWORD(handles.size()), handles.data(), FALSE, 500);
  }
  return o;
}

// A cancel comes first because it can make streams fail as a side effect. Sources and writer come
// before the graph's abort, as they carry a text of their own.
JobError CGraphJob::RunError(const Outcome& o, bool cancelled) {
  if (cancelled) return JobError(JobError::kRun, E_ABORT, kInterrupted);
  for (int i = 0; i < 2; i++)
    if (m_sources[i] && FAILED(m_sources[i]->StreamResult()))
      return JobError(JobError::kRun, m_sources[i]->StreamResult(), m_sources[i]->Error(), i + 1);
  if (m_writer && FAILED(m_writer->StreamResult())) {
    JobError e(JobError::kRun, m_writer->StreamResult(), m_writer->Error());
    e.output = 1;
    return e;
  }
  if (FAILED(o.aborted)) return JobError(JobError::kRun, o.aborted, "the graph stopped with an error");
  if (!o.complete) return JobError(JobError::kRun, E_FAIL, "the graph ended without completing the stream");
  return JobError();
}

// The report stage: the output kept only when the run succeeded and the
// caller's check agrees, the graph stopped, the figures.
HRESULT CGraphJob::Finish(CJobGraph& g, const Outcome& o, JobReport* report) {
  // A cancel ends what waits for a pipe, so that the graph can stop.
  const bool cancelled = o.cancelled || Cancelled();
  if (cancelled) orv::media::RequestIoStop();
  // Measured before the caller's check and the stop, so neither is part of the reported seconds.
  const double seconds = Elapsed();
  JobError e = RunError(o, cancelled);
  // Asked only after a clean run; its refusal is treated like any other failure from here on.
  if (!e.Failed() && m_beforeKeep) {
    LONGLONG frames = 0;
    REFERENCE_TIME last = 0;
    Passed(&frames, &last);
    std::string why;
    const HRESULT vetoed = m_beforeKeep(last, &why);
    if (FAILED(vetoed)) e = JobError(JobError::kReport, vetoed, why);
  }
  // Must precede Stop, so that the writer knows its output is unwanted before the graph stops it.
  if (e.Failed() && m_writer) m_writer->Abandon();
  g.control->Stop();
  // The stop request is global to the media filters; left set, it would end the waits of a later
  // job.
  if (cancelled) orv::media::ResetIoStop();
  // After Stop the counts no longer move, while the pins are still connected and can tell their
  // media type.
  if (report) Fill(g, seconds, report);
  return Fail(e);
}

void CGraphJob::Fill(CJobGraph& g, double seconds, JobReport* report) {
  report->frames = FramesMade();
  report->seconds = seconds;
  REFERENCE_TIME last = 0;
  Passed(&report->passed, &last);
  CVideoFileSource* driving = Source(m_driving);
  report->delivered = driving ? driving->FramesDelivered() : 0;
  // The size of the frames that reached the output.
  AM_MEDIA_TYPE mt = {};
  IPin* in = FirstPin(g.counter, PINDIR_INPUT);
  if (in && SUCCEEDED(in->ConnectionMediaType(&mt))) {
    if (mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const BITMAPINFOHEADER& bmi = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
      // A crop to 640 turns a width of 642 into 640 and leaves 320 alone; 0 means no crop.
      report->width = m_cropWidth > 0 && m_cropWidth < bmi.biWidth ? m_cropWidth : bmi.biWidth;
      // A negative height marks rows stored top down: -1080 is reported as 1080.
      report->height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
    }
    FreeMediaType(mt);
  }
  SafeRelease(in);
  report->warning.clear();
  for (int i = 0; i < 2; i++) {
    CVideoFileSource* s = m_sources[i];
    // A failed source is passed over: its error already explains the run.
    if (!s || FAILED(s->StreamResult()) || s->Warning().empty()) continue;
    report->warning += (report->warning.empty() ? "" : "; ") + Named(i + 1, s->Warning());
  }
  const std::string notes = m_writer ? m_writer->Notes() : std::string();
  if (!notes.empty()) report->warning += (report->warning.empty() ? "" : "; ") + notes;
}

// ---- What a command holds while it runs a job ----

namespace {
// A signal handler gets no context pointer, so the flag and the count are globals, atomic because
// a signal can arrive on any thread.
std::atomic<std::atomic<bool>*> g_cancelTarget{nullptr};
std::atomic<int> g_stopSignals{0};
void OnStopSignal(int signal) {
  // fetch_add gives the count before this signal: 0 for the first, 1 for the second. Both signals
  // share it, so SIGINT followed by SIGTERM also ends the process.
  if (g_stopSignals.fetch_add(1) > 0) {
    // The second: the process ends as the signal's default would end it.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    // The signal is blocked while its own handler runs, so this one takes effect when the handler
    // returns.
    raise(signal);
    return;
  }
  std::atomic<bool>* target = g_cancelTarget.load();
  if (target) target->store(true);
  orv::media::RequestIoStop();
}
}  // namespace

// The count, the target and the stop request are set before the handlers go in, so that an early
// signal finds them ready.
CJobSignals::CJobSignals(std::atomic<bool>* cancel) : m_old(new struct sigaction[3]()) {
  orv::media::ResetIoStop();
  g_stopSignals = 0;
  g_cancelTarget = cancel;
  struct sigaction action = {}, ignore = {};
  action.sa_handler = OnStopSignal;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &action, &m_old[0]);
  sigaction(SIGTERM, &action, &m_old[1]);
  sigaction(SIGPIPE, &ignore, &m_old[2]);
}

// The old handlers return before the target is cleared, so a later signal no longer comes here.
// The last reset drops a stop request that a signal left behind.
CJobSignals::~CJobSignals() {
  sigaction(SIGINT, &m_old[0], nullptr);
  sigaction(SIGTERM, &m_old[1], nullptr);
  sigaction(SIGPIPE, &m_old[2], nullptr);
  g_cancelTarget = nullptr;
  orv::media::ResetIoStop();
  delete[] m_old;
}

// Off a terminal the result is an empty function, which the run tests for before calling. The text
// is captured by value because the function outlives this call.
std::function<void(LONGLONG, double)> TerminalProgress(const std::string& what) {
  if (!isatty(STDERR_FILENO)) return nullptr;
  return [what](LONGLONG frames, double seconds) {
    fprintf(stderr, "\r%lld %s, %.1f s", (long long)frames, what.c_str(), seconds);
    fflush(stderr);
  };
}

void ClearProgress() {
  // Returns to the start of the line and erases to its end, so a shorter message leaves no remains
  // of the progress text.
  if (isatty(STDERR_FILENO)) fprintf(stderr, "\r\033[K");
}
