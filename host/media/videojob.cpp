// Runs a video job's graph: source -> filter -> counter -> writer or sink.
#include "videojob.h"

#include <chrono>
#include <new>

#include "testfilters.h"
#include "hostutil.h"

namespace {

using orvhost::SafeRelease;
using orvhost::FirstPin;



HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down) {
  IPin* out = FirstPin(up, PINDIR_OUTPUT);
  IPin* in = FirstPin(down, PINDIR_INPUT);
  HRESULT hr = out && in ? graph->ConnectDirect(out, in, nullptr) : VFW_E_NOT_FOUND;
  SafeRelease(out);
  SafeRelease(in);
  return hr;
}

// What one run holds; released in reverse order.
struct Graph {
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* events = nullptr;
  CGrabber* counter = nullptr;
  CTestSink* sink = nullptr;
  ~Graph() {
    if (control) control->Stop();
    SafeRelease(events);
    SafeRelease(control);
    SafeRelease(graph);
    SafeRelease(sink);
    SafeRelease(counter);
  }
};

}  // namespace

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
  HRESULT hr = S_OK;
  m_source = new (std::nothrow) CVideoFileSource(&hr);
  if (!m_source) return Fail(E_OUTOFMEMORY, "out of memory");
  m_source->AddRef();
  if (FAILED(hr)) return Fail(hr, "cannot make the video source");
  switch (in.kind) {
    case VideoJobInput::kFile:
      hr = m_source->OpenFile(in.path);
      break;
    case VideoJobInput::kRaw:
      hr = m_source->OpenRaw(in.path, in.width, in.height, in.fps);
      break;
    case VideoJobInput::kPattern:
      hr = m_source->OpenPattern(in.width, in.height, in.fps);
      break;
  }
  if (FAILED(hr)) return Fail(hr, m_source->Error());
  m_source->SetFrameCount(in.frames);

  m_drop = out.path.empty() && out.rawFd < 0;
  if (m_drop) return S_OK;
  m_writer = new (std::nothrow) CVideoFileWriter(&hr);
  if (!m_writer) return Fail(E_OUTOFMEMORY, "out of memory");
  m_writer->AddRef();
  if (FAILED(hr)) return Fail(hr, "cannot make the video writer");
  hr = out.rawFd >= 0 ? m_writer->SetRawDescriptor(out.rawFd) : m_writer->SetFile(out.path, out.codec);
  if (FAILED(hr)) return Fail(hr, m_writer->Error());
  return S_OK;
}

HRESULT CVideoJob::Run(IBaseFilter* filter, VideoJobReport* report) {
  if (!m_source) return Fail(E_UNEXPECTED, "no input prepared");
  Graph g;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&g.graph));
  if (FAILED(hr)) return Fail(hr, "cannot create the filter graph");
  if (FAILED(hr = g.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g.control))) ||
      FAILED(hr = g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&g.events))))
    return Fail(hr, "the filter graph has no media control");
  hr = S_OK;
  g.counter = new (std::nothrow) CGrabber(&hr);
  if (!g.counter) return Fail(E_OUTOFMEMORY, "out of memory");
  g.counter->AddRef();
  if (m_onFrame) {
    std::function<void()> onFrame = m_onFrame;
    g.counter->SetCallback([onFrame](IMediaSample*) {
      onFrame();
      return S_OK;
    });
  }
  IBaseFilter* end = m_writer;
  if (m_drop) {
    g.sink = new (std::nothrow) CTestSink(&hr);
    if (!g.sink) return Fail(E_OUTOFMEMORY, "out of memory");
    g.sink->AddRef();
    g.sink->SetCountOnly(true);
    end = g.sink;
  }
  if (FAILED(hr)) return Fail(hr, "cannot make the graph's filters");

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
  bool cancelled = false;
  for (;;) {
    hr = g.events->WaitForCompletion(500, &code);
    if (hr == S_OK) break;
    if (hr != E_ABORT) return Fail(hr, "the graph stopped unexpectedly");
    if (m_cancel && m_cancel->load()) {
      cancelled = true;
      break;
    }
    if (m_progress) m_progress(g.counter->Count(), elapsed());
  }
  const double seconds = elapsed();
  const bool failed = cancelled || code != EC_COMPLETE || FAILED(m_source->StreamResult()) ||
                      (m_writer && FAILED(m_writer->StreamResult()));
  if (failed && m_writer) m_writer->Abandon();
  g.control->Stop();
  if (report) {
    report->frames = g.counter->Count();
    report->width = m_source->Width();
    report->height = m_source->Height();
    report->seconds = seconds;
    if (SUCCEEDED(m_source->StreamResult())) report->warning = m_source->Error();
  }
  if (cancelled) return Fail(E_ABORT, "interrupted; nothing written");
  if (FAILED(m_source->StreamResult())) return Fail(m_source->StreamResult(), m_source->Error());
  if (m_writer && FAILED(m_writer->StreamResult())) return Fail(m_writer->StreamResult(), m_writer->Error());
  if (code != EC_COMPLETE) return Fail(E_FAIL, "the graph ended without completing the stream");
  return S_OK;
}
