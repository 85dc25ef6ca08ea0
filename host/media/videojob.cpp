// Runs a video job's graph: source -> filter -> counter -> writer or sink.
#include "videojob.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <new>

#include "hostutil.h"
#include "mediainternal.h"
#include "filters.h"

using orvhost::FirstPin;
using orvhost::SafeRelease;

HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down) {
  IPin* out = FirstPin(up, PINDIR_OUTPUT);
  IPin* in = FirstPin(down, PINDIR_INPUT);
  HRESULT hr = out && in ? graph->ConnectDirect(out, in, nullptr) : VFW_E_NOT_FOUND;
  SafeRelease(out);
  SafeRelease(in);
  return hr;
}

HRESULT OpenVideoSource(const VideoJobInput& in, CVideoFileSource** source, std::string* error) {
  *source = nullptr;
  HRESULT hr = S_OK;
  CVideoFileSource* s = new (std::nothrow) CVideoFileSource(&hr);
  if (!s) {
    *error = "out of memory";
    return E_OUTOFMEMORY;
  }
  s->AddRef();
  if (FAILED(hr)) {
    s->Release();
    *error = "cannot make the video source";
    return hr;
  }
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
  }
  if (FAILED(hr)) {
    *error = s->Error();
    s->Release();
    return hr;
  }
  s->SetFrameCount(in.frames);
  *source = s;
  return S_OK;
}

HRESULT OpenVideoWriter(const VideoJobOutput& out, CVideoFileWriter** writer, std::string* error) {
  *writer = nullptr;
  if (out.path.empty() && out.rawFd < 0) return S_OK;
  HRESULT hr = S_OK;
  CVideoFileWriter* w = new (std::nothrow) CVideoFileWriter(&hr);
  if (!w) {
    *error = "out of memory";
    return E_OUTOFMEMORY;
  }
  w->AddRef();
  w->SetEncoderOptions(out.options);
  if (SUCCEEDED(hr)) hr = out.rawFd >= 0 ? w->SetRawDescriptor(out.rawFd) : w->SetFile(out.path, out.codec);
  if (FAILED(hr)) {
    *error = w->Error().empty() ? "cannot make the video writer" : w->Error();
    w->Release();
    return hr;
  }
  *writer = w;
  return S_OK;
}

const char kInterrupted[] = "interrupted; nothing written";

namespace {
std::atomic<std::atomic<bool>*> g_cancelTarget{nullptr};
std::atomic<int> g_stopSignals{0};
void OnStopSignal(int signal) {
  if (g_stopSignals.fetch_add(1) > 0) {
    // The second: the process ends as the signal's default would end it.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    raise(signal);
    return;
  }
  std::atomic<bool>* target = g_cancelTarget.load();
  if (target) target->store(true);
  orvmedia::RequestIoStop();
}
}  // namespace

CJobSignals::CJobSignals(std::atomic<bool>* cancel) : m_old(new struct sigaction[3]()) {
  orvmedia::ResetIoStop();
  g_stopSignals = 0;
  g_cancelTarget = cancel;
  struct sigaction action = {}, ignore = {};
  action.sa_handler = OnStopSignal;
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &action, &m_old[0]);
  sigaction(SIGTERM, &action, &m_old[1]);
  sigaction(SIGPIPE, &ignore, &m_old[2]);
}

CJobSignals::~CJobSignals() {
  sigaction(SIGINT, &m_old[0], nullptr);
  sigaction(SIGTERM, &m_old[1], nullptr);
  sigaction(SIGPIPE, &m_old[2], nullptr);
  g_cancelTarget = nullptr;
  orvmedia::ResetIoStop();
  delete[] m_old;
}

std::function<void(LONGLONG, double)> TerminalProgress(const std::string& what) {
  if (!isatty(STDERR_FILENO)) return nullptr;
  return [what](LONGLONG frames, double seconds) {
    fprintf(stderr, "\r%lld %s, %.1f s", (long long)frames, what.c_str(), seconds);
    fflush(stderr);
  };
}

void ClearProgress() {
  if (isatty(STDERR_FILENO)) fprintf(stderr, "\r\033[K");
}

CJobGraph::~CJobGraph() {
  if (control) control->Stop();
  SafeRelease(events);
  SafeRelease(control);
  SafeRelease(graph);
  SafeRelease(sink);
  SafeRelease(counter);
}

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

CVideoJob::~CVideoJob() {
  SafeRelease(m_writer);
  SafeRelease(m_source);
}

HRESULT CVideoJob::Fail(HRESULT hr, const std::string& message) {
  m_error = message;
  return hr;
}

HRESULT CVideoJob::Prepare(const VideoJobInput& in, const VideoJobOutput& out) {
  SafeRelease(m_writer);
  SafeRelease(m_source);
  HRESULT hr = OpenVideoSource(in, &m_source, &m_error);
  if (SUCCEEDED(hr)) {
    m_drop = out.path.empty() && out.rawFd < 0;
    hr = OpenVideoWriter(out, &m_writer, &m_error);
  }
  // A read that a cancel ended is no fault of the input.
  if (FAILED(hr) && Cancelled()) return Fail(E_ABORT, kInterrupted);
  return hr;
}

HRESULT CVideoJob::Run(IBaseFilter* filter, VideoJobReport* report) {
  if (!m_source) return Fail(E_UNEXPECTED, "no input prepared");
  if (Cancelled()) return Fail(E_ABORT, kInterrupted);
  CJobGraph g;
  HRESULT hr = g.Create(m_drop, &m_error);
  if (FAILED(hr)) return hr;
  if (m_onFrame) {
    std::function<void()> onFrame = m_onFrame;
    g.counter->SetCallback([onFrame](IMediaSample*) {
      onFrame();
      return S_OK;
    });
  }
  IBaseFilter* end = m_drop ? static_cast<IBaseFilter*>(g.sink) : m_writer;

  if (FAILED(hr = g.graph->AddFilter(m_source, u"Video Source")) ||
      (filter && FAILED(hr = g.graph->AddFilter(filter, u"Filter"))) ||
      FAILED(hr = g.graph->AddFilter(g.counter, u"Counter")) ||
      FAILED(hr = g.graph->AddFilter(end, u"Output")))
    return Fail(hr, "cannot add the filters to the graph");
  if (filter && FAILED(hr = ConnectFilters(g.graph, m_source, filter)))
    return Fail(hr, "the filter does not take the source's RGB24 video");
  if (FAILED(hr = ConnectFilters(g.graph, filter ? filter : static_cast<IBaseFilter*>(m_source), g.counter)))
    return Fail(hr, "cannot connect the filter's output");
  if (FAILED(hr = ConnectFilters(g.graph, g.counter, end))) return Fail(hr, "cannot connect the output");

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  hr = g.control->Run();
  if (FAILED(hr)) {
    std::string why = m_writer ? m_writer->Error() : std::string();
    if (why.empty()) why = m_source->Error();
    return Fail(hr, "cannot run the graph" + (why.empty() ? std::string() : ": " + why));
  }
  LONG code = 0;
  for (;;) {
    hr = g.events->WaitForCompletion(500, &code);
    if (hr == S_OK || Cancelled()) break;
    if (hr != E_ABORT) return Fail(hr, "the graph stopped unexpectedly");
    if (m_progress) m_progress(g.counter->Count(), elapsed());
  }
  // A cancel ends what waits for a pipe, so that the graph can stop.
  const bool cancelled = Cancelled();
  if (cancelled) orvmedia::RequestIoStop();
  const double seconds = elapsed();
  bool failed = cancelled || code != EC_COMPLETE || FAILED(m_source->StreamResult()) ||
                (m_writer && FAILED(m_writer->StreamResult()));
  HRESULT vetoed = S_OK;
  std::string why;
  if (!failed && m_beforeKeep) failed = FAILED(vetoed = m_beforeKeep(m_source->LastStart(), &why));
  if (failed && m_writer) m_writer->Abandon();
  g.control->Stop();
  if (cancelled) orvmedia::ResetIoStop();
  if (report) {
    report->frames = g.counter->Count();
    report->width = m_source->Width();
    report->height = m_source->Height();
    report->seconds = seconds;
    if (SUCCEEDED(m_source->StreamResult())) report->warning = m_source->Warning();
  }
  if (cancelled) return Fail(E_ABORT, kInterrupted);
  if (FAILED(m_source->StreamResult())) return Fail(m_source->StreamResult(), m_source->Error());
  if (m_writer && FAILED(m_writer->StreamResult())) return Fail(m_writer->StreamResult(), m_writer->Error());
  if (code != EC_COMPLETE) return Fail(E_FAIL, "the graph ended without completing the stream");
  if (FAILED(vetoed)) return Fail(vetoed, why);
  return S_OK;
}
