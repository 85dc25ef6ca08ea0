// The live job's graph: mixer and watermark on the video, the script stream
// source and a caption sink beside it; captions go in at their times and
// come back out of the script stream's samples onto the picture.
#include "livejob.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <thread>

#include "atomicfile.h"
#include "cuesink.h"
#include "hostutil.h"
#include "orvane/blendrafilter.h"
#include "orvane/stampfilter.h"
#include "scriptstream.h"

using orvhost::CCueSink;
using orvhost::FirstPin;
using orvhost::Narrow;
using orvhost::SafeRelease;
using orvhost::Widen;

namespace {

const int kMargin = 16;
const REFERENCE_TIME kMs = 10000;

// Everything the job creates; released in reverse order.
struct Filters {
  IBaseFilter* mixer = nullptr;
  IBlendra* blendra = nullptr;
  IBaseFilter* stamp = nullptr;
  IWatermark* watermark = nullptr;
  IBaseFilter* cues = nullptr;
  IScriptStreamSettings* script = nullptr;
  CCueSink* sink = nullptr;
  ~Filters() {
    SafeRelease(sink);
    SafeRelease(script);
    SafeRelease(cues);
    SafeRelease(watermark);
    SafeRelease(stamp);
    SafeRelease(blendra);
    SafeRelease(mixer);
  }
};

// A filter by its CLSID and its control interface.
template <typename I>
HRESULT Create(REFCLSID clsid, REFIID iid, IBaseFilter** filter, I** control) {
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(filter));
  if (FAILED(hr)) return hr;
  hr = (*filter)->QueryInterface(iid, reinterpret_cast<void**>(control));
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

// The captions' road: each cue goes to the script stream source once its
// time has come in the stream and the one before has come back out; each
// caption that comes out is shown until the next.
struct CaptionFlow {
  std::mutex lock;
  const std::vector<LiveCue>* cues = nullptr;
  REFERENCE_TIME end = 0;  // cues from here on lie beyond the run
  size_t next = 0;
  bool pending = false;
  LONGLONG sent = 0;
  std::vector<orvhost::Caption> received;
  IScriptStreamSettings* script = nullptr;
  IWatermark* watermark = nullptr;

  // On the script stream's streaming thread, for each sample.
  void OnSample(REFERENCE_TIME start, const std::u16string& type, const std::u16string& param) {
    std::lock_guard<std::mutex> hold(lock);
    if (!type.empty() || !param.empty()) {
      pending = false;
      if (type == u"CAPTION") {
        const std::string text = Narrow(param);
        received.push_back({start, text});
        watermark->SetText(Widen(CLiveJob::ShownText(text)).c_str());
      }
    }
    // The next sample, a millisecond on, carries a command handed over now.
    while (!pending && next < cues->size() && (*cues)[next].ms * kMs < end &&
           (*cues)[next].ms * kMs <= start + kMs) {
      const std::u16string text = Widen((*cues)[next].text);
      next++;
      if (SUCCEEDED(script->SetScriptCommand(u"CAPTION", text.c_str()))) {
        pending = true;
        sent++;
      }
    }
  }
};

// {0C1D00C3-7A31-4B8E-9A10-0011223344C3}
DEFINE_GUID(CLSID_OrvRunGate, 0x0C1D00C3, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0xC3);

// Once the clock is past the run's end, how long a live run waits for a
// frame to come before it ends without one.
const DWORD kQuietMs = 1000;

// Between the mixer and the watermark filter: lets the frames of the video
// through (CRunTimeline) and ends the stream at the run's end: after its last
// frame, at a frame past it, at the end of the mixer's stream or, going by
// the clock, when the clock is past the end and no frame has come for a
// while (a source whose times jump ahead waits for them).
class CRunGate : public CTransInPlaceFilter {
 public:
  CRunGate(HRESULT* phr, REFERENCE_TIME end, REFERENCE_TIME frameDuration, bool byClock)
      : CTransInPlaceFilter(NAME("Run gate"), nullptr, CLSID_OrvRunGate, phr),
        m_timeline(end),
        m_end(end),
        m_frameDuration(frameDuration),
        m_byClock(byClock),
        m_alarm(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        m_quit(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if ((!m_alarm || !m_quit) && phr) *phr = E_OUTOFMEMORY;
  }
  ~CRunGate() override {
    EndWatch();
    if (m_alarm) CloseHandle(m_alarm);
    if (m_quit) CloseHandle(m_quit);
  }

  HRESULT CheckInputType(const CMediaType* mt) override {
    CheckPointer(mt, E_POINTER);
    return *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample*) override { return S_OK; }

  // Under the receive lock, on the mixer's thread.
  HRESULT Receive(IMediaSample* sample) override {
    m_lastFrame = GetTickCount();
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) return CTransInPlaceFilter::Receive(sample);
    if (stop <= start) stop = start + m_frameDuration;
    const CRunTimeline::Verdict verdict = m_timeline.Take(start, stop);
    if (verdict == CRunTimeline::kDrop) return m_timeline.Ended() ? S_FALSE : S_OK;
    if (verdict == CRunTimeline::kEnd) {
      EndStream();
      return S_FALSE;
    }
    const HRESULT hr = CTransInPlaceFilter::Receive(sample);
    if (verdict == CRunTimeline::kPassAndEnd) EndStream();
    return hr;
  }
  // The mixer's stream ends (the job ends it when the driving input has).
  HRESULT EndOfStream() override {
    EndStream();
    return S_OK;
  }

  STDMETHODIMP Run(REFERENCE_TIME tStart) override {
    CAutoLock lock(&m_csFilter);
    const HRESULT hr = CTransInPlaceFilter::Run(tStart);
    if (FAILED(hr) || !m_byClock || m_clock || !m_pClock) return hr;
    m_clock = m_pClock;
    m_clock->AddRef();
    ResetEvent(m_quit);
    if (FAILED(m_clock->AdviseTime(m_tStart, m_end, reinterpret_cast<HEVENT>(m_alarm), &m_cookie))) {
      m_cookie = 0;
      return hr;
    }
    m_lastFrame = GetTickCount();
    m_watch = std::thread([this] {
      const HANDLE handles[2] = {m_quit, m_alarm};
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
      // Frames still coming (behind the clock) end the stream themselves.
      for (DWORD quiet; (quiet = GetTickCount() - m_lastFrame) < kQuietMs;)
        if (WaitForSingleObject(m_quit, kQuietMs - quiet) == WAIT_OBJECT_0) return;
      CAutoLock hold(&m_csReceive);
      if (!IsStopped()) EndStream();
    });
    return hr;
  }
  STDMETHODIMP Stop() override {
    EndWatch();
    return CTransInPlaceFilter::Stop();
  }

  // Once the graph has stopped.
  LONGLONG Frames() {
    CAutoLock hold(&m_csReceive);
    return m_timeline.Frames();
  }
  REFERENCE_TIME VideoEnd() {
    CAutoLock hold(&m_csReceive);
    return m_timeline.VideoEnd();
  }

 private:
  // Under the receive lock: the end of the stream goes downstream, once.
  void EndStream() {
    if (m_timeline.Ended()) return;
    m_timeline.End();
    if (m_pOutput->IsConnected()) m_pOutput->DeliverEndOfStream();
  }
  void EndWatch() {
    if (m_quit) SetEvent(m_quit);
    if (m_watch.joinable()) m_watch.join();
    if (m_clock) {
      if (m_cookie) m_clock->Unadvise(m_cookie);
      m_clock->Release();
    }
    m_clock = nullptr;
    m_cookie = 0;
  }

  CRunTimeline m_timeline;  // under the receive lock
  const REFERENCE_TIME m_end;
  const REFERENCE_TIME m_frameDuration;
  const bool m_byClock;
  // The watch for the clock, made by Run and ended by Stop (under the filter lock).
  HANDLE m_alarm;
  HANDLE m_quit;
  IReferenceClock* m_clock = nullptr;
  DWORD_PTR m_cookie = 0;
  std::thread m_watch;
  std::atomic<DWORD> m_lastFrame{0};  // the tick count when a frame last came
};

// Removes the temporary files it holds, unless they were handed on.
struct Temporaries {
  std::string thumbnail;  // the file the watermark filter writes
  std::string video;      // the writer's finished file
  ~Temporaries() {
    for (const std::string* name : {&thumbnail, &video})
      if (!name->empty()) unlink(name->c_str());
  }
};

}  // namespace

// ---- CRunTimeline ----

CRunTimeline::Verdict CRunTimeline::Take(REFERENCE_TIME start, REFERENCE_TIME stop) {
  if (m_ended) return kDrop;
  if (start >= m_end) return kEnd;
  if (m_frames > 0 && start <= m_lastStart) return kDrop;
  m_frames++;
  m_lastStart = start;
  m_videoEnd = std::max(m_videoEnd, std::min(stop, m_end));
  return stop >= m_end ? kPassAndEnd : kPass;
}

// ---- CLiveJob ----

std::string CLiveJob::ShownText(const std::string& caption) {
  std::string shown = "_TIME_";
  if (caption.empty()) return shown;
  shown += ' ';
  for (char c : caption) shown += c == '-' ? '~' : c == '|' ? '/' : (c == '\r' || c == '\n') ? ' ' : c;
  return shown;
}

void CLiveJob::ThumbnailSize(LONG width, LONG height, int* tw, int* th) {
  // The largest of the output's shape within 320x240 (76,800 pixels, the
  // watermark filter's usual thumbnail area).
  const double scale = std::min(320.0 / width, 240.0 / height);
  *tw = std::max(16, int(std::lround(width * scale)));
  *th = std::max(16, int(std::lround(height * scale)));
}

HRESULT CLiveJob::Run(const LiveSettings& s, LiveReport* report) {
  *report = LiveReport();
  // Every output is looked at, and its temporary file made, before anything
  // runs; the writer does so for the video.
  std::string reason;
  Temporaries temporaries;
  PendingFile thumbnail;
  if (!s.thumbnail.empty()) {
    const std::string jpg = s.thumbnail + ".jpg";
    if (!CheckTarget(jpg, &thumbnail.target, &reason))
      return Fail(HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME), "cannot write the thumbnail " + jpg + ": " + reason);
    // The filter writes the file it is given, with ".jpg" appended: a file of our own.
    intptr_t fd = -1;
    if (!CreateTemporaryBeside(thumbnail.target, ".part.jpg", &fd, &temporaries.thumbnail, &reason))
      return Fail(E_ACCESSDENIED, "cannot write the thumbnail into " + FolderOf(thumbnail.target) + ": " + reason);
    close(int(fd));
  }
  CAtomicFile subtitles;
  if (!s.subtitles.empty() && !subtitles.Open(s.subtitles, &reason))
    return Fail(HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME), "cannot write " + s.subtitles + ": " + reason);

  Filters f;
  HRESULT hr = Create(CLSID_BlendraFilter, IID_IBlendra, &f.mixer, &f.blendra);
  if (FAILED(hr))
    return Fail(hr, "cannot create the video mixer; register libBlendraFilter.so with 'orvane register'");
  hr = Create(CLSID_StampFilter, IID_IWatermark, &f.stamp, &f.watermark);
  if (FAILED(hr))
    return Fail(hr, "cannot create the watermark filter; register libStampFilter.so with 'orvane register'");
  hr = Create(CLSID_Cuecaster, IID_IScriptStreamSettings, &f.cues, &f.script);
  if (FAILED(hr))
    return Fail(hr,
                "cannot create the script stream source; register libCuecaster.so with 'orvane register'");

  CMixJob job;
  hr = job.Prepare(&s.desktop, &s.camera, s.out, 0, !s.offline);
  if (FAILED(hr)) {
    const std::string& why = job.Error();
    if (why.compare(0, 7, "input 1") == 0) return Fail(hr, "desktop" + why.substr(7));
    if (why.compare(0, 7, "input 2") == 0) return Fail(hr, "camera" + why.substr(7));
    if (why.find("'" + s.out.codec + "'") != std::string::npos && !s.out.codec.empty())
      return Fail(hr, "the H.264 encoder " + s.out.codec +
                          " is not in FFmpeg's libraries here; install them with it, or drop the output (--out none)");
    return Fail(hr, why);
  }
  CVideoFileSource* desktop = job.Source(1);
  CVideoFileSource* camera = job.Source(2);
  for (CVideoFileSource* src : {desktop, camera})
    src->SetFrameCount(std::max<LONGLONG>(1, std::llround(s.seconds * 1e7 / double(src->FrameDuration()))));
  CVideoFileSource* driving = job.Source(job.DrivingInput());
  CVideoFileWriter* writer = job.Writer();
  // The video goes in with the thumbnail and the subtitles.
  if (writer) writer->SetCommitByCaller(true);
  report->driving = job.DrivingInput();

  // The picture: the desktop at the bottom-left, the camera keyed at the
  // top-right on top of it; the logo at the top-left, the clock and the
  // caption at the bottom-left.
  const LONG W = s.width, H = s.height;
  const int cx = int(std::max<LONG>(0, W - camera->Width() - kMargin));
  const int cy = int(std::max<LONG>(0, H - camera->Height() - kMargin));
  auto step = [&](const char* name, HRESULT r) {
    if (SUCCEEDED(hr) && FAILED(r)) {
      hr = r;
      m_error = std::string("the filters refused ") + name;
    }
  };
  step("SetOutputSize", f.blendra->SetOutputSize(W, H));
  step("SetSettings", f.blendra->SetSettings(0, 0, desktop->Width(), desktop->Height(), cx, cy,
                                             camera->Width(), camera->Height(), 2));
  step("SetChromaKey", f.blendra->SetChromaKey(2, TRUE, 0, 255, 0, 20, 0));
  step("UseBuiltInImage", f.watermark->UseBuiltInImage(TRUE));
  if (W >= 320 + 2 * kMargin && H >= 100 + 2 * kMargin)
    step("SetImageRect", f.watermark->SetImageRect(kMargin, H - 100 - kMargin, 320, 100));
  step("SetTextMode", f.watermark->SetTextMode(WATERMARK_TEXT_OWN));
  step("SetText", f.watermark->SetText(Widen(ShownText("")).c_str()));
  step("SetTextPosition", f.watermark->SetTextPosition(kMargin, kMargin));
  step("SetFontName", f.watermark->SetFontName(u"Arial"));
  step("SetFontSize", f.watermark->SetFontSize(int(std::max<LONG>(16, H / 24))));
  step("SetFontWeight", f.watermark->SetFontWeight(700));
  step("SetTextColor", f.watermark->SetTextColor(RGB(255, 255, 255)));
  step("SetTextOpacity", f.watermark->SetTextOpacity(100));
  step("ShowText", f.watermark->ShowText(TRUE));
  if (!s.thumbnail.empty()) {
    int tw = 0, th = 0;
    ThumbnailSize(W, H, &tw, &th);
    const std::string& temp = temporaries.thumbnail;
    step("SetSnapshotDelay", f.watermark->SetSnapshotDelay(s.thumbnailDelay));
    step("SetSnapshotWidth", f.watermark->SetSnapshotWidth(tw));
    step("SetSnapshotHeight", f.watermark->SetSnapshotHeight(th));
    step("SetSnapshotFile", f.watermark->SetSnapshotFile(Widen(temp.substr(0, temp.size() - 4)).c_str()));
    step("EnableSnapshot", f.watermark->EnableSnapshot(TRUE));
  }
  if (FAILED(hr)) return hr;

  const REFERENCE_TIME end = std::llround(s.seconds * 1e7);
  CaptionFlow flow;
  flow.cues = &s.cues;
  flow.end = end;
  flow.script = f.script;
  flow.watermark = f.watermark;
  f.sink = new (std::nothrow) CCueSink(
      [&flow](REFERENCE_TIME start, const std::u16string& type, const std::u16string& param) {
        flow.OnSample(start, type, param);
      });
  if (!f.sink) return Fail(E_OUTOFMEMORY, "out of memory");
  HRESULT made = S_OK;
  CRunGate* gate = new (std::nothrow) CRunGate(&made, end, driving->FrameDuration(), !s.offline);
  if (!gate) return Fail(E_OUTOFMEMORY, "out of memory");
  gate->AddRef();
  struct GateRef {
    CRunGate* gate;
    ~GateRef() { gate->Release(); }
  } gateRef{gate};
  if (FAILED(made)) return Fail(made, "cannot make the live run's gate");
  job.SetAfterMixer({gate, f.stamp});
  job.SetBranches([&f](IGraphBuilder* graph, std::string* error) {
    HRESULT r = graph->AddFilter(f.cues, u"Script Stream Source");
    if (SUCCEEDED(r)) r = graph->AddFilter(f.sink, u"Caption Sink");
    if (FAILED(r)) {
      *error = "cannot add the script stream to the graph";
      return r;
    }
    IPin* out = FirstPin(f.cues, PINDIR_OUTPUT);
    r = out ? graph->ConnectDirect(out, f.sink->Pin(), nullptr) : VFW_E_NOT_FOUND;
    SafeRelease(out);
    if (FAILED(r)) *error = "cannot connect the script stream source to the caption sink";
    return r;
  });
  job.SetProgress(m_progress);
  job.SetCancel(m_cancel);

  hr = job.Run(f.mixer, &report->mix);
  report->frames = gate->Frames();
  report->end = gate->VideoEnd();
  {
    std::lock_guard<std::mutex> hold(flow.lock);
    report->cuesSent = flow.sent;
    report->received = flow.received;
    for (const LiveCue& cue : s.cues)
      if (cue.ms * kMs < flow.end) report->cuesDue++;
  }
  if (FAILED(hr)) return Fail(hr, job.Error());
  if (m_cancel && m_cancel->load()) return Fail(E_ABORT, "interrupted; nothing written");

  // The outputs replace the files they name all together, or none does.
  std::vector<PendingFile> outputs;
  if (writer) {
    temporaries.video = writer->TakeFinishedFile();
    if (temporaries.video.empty()) return Fail(E_FAIL, "the video " + s.out.path + " was not finished");
    outputs.push_back({temporaries.video, s.out.path});
  }
  struct stat st;
  if (!temporaries.thumbnail.empty() && stat(temporaries.thumbnail.c_str(), &st) == 0 && st.st_size > 0) {
    thumbnail.temp = temporaries.thumbnail;
    outputs.push_back(thumbnail);
  }
  if (subtitles.IsOpen()) {
    const std::string text = orvhost::SubRipText(report->received, report->end);
    PendingFile srt;
    subtitles.Write(text.data(), text.size());  // a failed write fails Finish
    if (!subtitles.Finish(&srt, &reason)) return Fail(E_FAIL, "cannot write " + s.subtitles + ": " + reason);
    outputs.push_back(srt);
  }
  size_t failed = 0;
  const bool installed = InstallFiles(outputs, &reason, &failed);
  // Each of the outputs is installed, or removed.
  if (!thumbnail.temp.empty()) temporaries.thumbnail.clear();
  temporaries.video.clear();
  if (!installed) return Fail(E_FAIL, "cannot write " + outputs[failed].target + ": " + reason);
  report->thumbnail = !thumbnail.temp.empty();
  return S_OK;
}
