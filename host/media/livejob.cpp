// The live job's graph: mixer and watermark on the video, the script stream
// source and a caption sink beside it; captions go in at their times and
// come back out of the script stream's samples onto the picture.
#include "livejob.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "atomicfile.h"
#include "cmdutil.h"
#include "cuesink.h"
#include "hostutil.h"
#include "orvane/blendrafilter.h"
#include "orvane/scriptstream.h"
#include "orvane/stampfilter.h"

using orv::host::CCueSink;
using orv::host::Narrow;
using orv::host::SafeRelease;
using orv::host::Widen;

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

// {0C1D00C3-7A31-4B8E-9A10-0011223344C3}
DEFINE_GUID(CLSID_OrvRunGate, 0x0C1D00C3, 0x7A31, 0x4B8E, 0x9A, 0x10, 0x00, 0x11, 0x22, 0x33, 0x44, 0xC3);

// Once the clock is past the run's end, how long a live run waits for a
// frame to come before it ends without one.
const DWORD kQuietMs = 1000;

// The end of a run that goes until it is stopped.
const REFERENCE_TIME kUntilStopped = REFERENCE_TIME(1) << 60;

// Between the mixer and the watermark filter: lets the frames of the video
// through (CRunTimeline), has the captions handed over for each, and ends the
// stream at the run's end: after its last frame, at a frame past it, at the
// end of the mixer's stream or, going by the clock, when the clock is past
// the end and no frame has come for a while (a source whose times jump
// ahead waits for them). A stop asked for (RequestEnd) ends it after the
// frame that has passed, from the next frame or, by the clock, at once.
class CRunGate : public CTransInPlaceFilter {
 public:
  CRunGate(HRESULT* phr, REFERENCE_TIME end, REFERENCE_TIME frameDuration, bool byClock,
           CLiveCaptions* captions)
      : CTransInPlaceFilter(NAME("Run gate"), nullptr, CLSID_OrvRunGate, phr),
        m_timeline(end),
        m_end(end),
        m_frameDuration(frameDuration),
        m_byClock(byClock),
        m_captions(captions),
        m_alarm(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
        m_quit(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        m_endNowEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if ((!m_alarm || !m_quit || !m_endNowEvent) && phr) *phr = E_OUTOFMEMORY;
  }
  ~CRunGate() override {
    EndWatch();
    for (HANDLE h : {m_alarm, m_quit, m_endNowEvent})
      if (h) CloseHandle(h);
  }

  // From any thread: the video ends after the frames that have passed.
  void RequestEnd() {
    m_endNow = true;
    SetEvent(m_endNowEvent);
  }
  // From any thread while it runs: the frames let through, those the
  // watermark filter and the output took, and where the video has come to.
  LONGLONG Kept() const { return m_kept.load(); }
  LONGLONG Stamped() const { return m_stamped.load(); }
  REFERENCE_TIME Reached() const { return m_reached.load(); }

  HRESULT CheckInputType(const CMediaType* mt) override {
    CheckPointer(mt, E_POINTER);
    return *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample*) override { return S_OK; }
  // Once set, the stream ends at the next frame (before the run).
  void SetStopRequest(const std::atomic<bool>* stop) { m_stopRequest = stop; }

  // Under the receive lock, on the mixer's thread.
  HRESULT Receive(IMediaSample* sample) override {
    m_lastFrame = GetTickCount();
    if (m_endNow && m_timeline.Frames() > 0) {
      EndStream();
      return S_FALSE;
    }
    REFERENCE_TIME start = 0, stop = 0;
    if (FAILED(sample->GetTime(&start, &stop))) return CTransInPlaceFilter::Receive(sample);
    if (stop <= start) stop = start + m_frameDuration;
    if (m_stopRequest && m_stopRequest->load()) {
      EndStream();
      return S_FALSE;
    }
    const CRunTimeline::Verdict verdict = m_timeline.Take(start, stop);
    if (verdict == CRunTimeline::kDrop) return m_timeline.Ended() ? S_FALSE : S_OK;
    if (verdict == CRunTimeline::kEnd) {
      EndStream();
      return S_FALSE;
    }
    m_kept = m_timeline.Frames();
    m_reached = m_timeline.VideoEnd();
    m_captions->BeforeFrame(start, stop);
    const HRESULT hr = CTransInPlaceFilter::Receive(sample);
    if (hr == S_OK) m_stamped++;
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
    if (FAILED(hr) || !m_byClock || m_watch.joinable() || !m_pClock) return hr;
    ResetEvent(m_quit);
    // A run until stopped has no end to be woken at.
    bool alarmed = false;
    if (m_end < kUntilStopped) {
      m_clock = m_pClock;
      m_clock->AddRef();
      alarmed = SUCCEEDED(m_clock->AdviseTime(m_tStart, m_end, reinterpret_cast<HEVENT>(m_alarm), &m_cookie));
      if (!alarmed) m_cookie = 0;
    }
    m_lastFrame = GetTickCount();
    m_watch = std::thread([this, alarmed] {
      const HANDLE handles[3] = {m_quit, m_endNowEvent, m_alarm};
      const DWORD woken = WaitForMultipleObjects(alarmed ? 3 : 2, handles, FALSE, INFINITE);
      if (woken == WAIT_OBJECT_0 + 2) {
        // Frames still coming (behind the clock) end the stream themselves.
        for (DWORD quiet; (quiet = GetTickCount() - m_lastFrame) < kQuietMs;)
          if (WaitForSingleObject(m_quit, kQuietMs - quiet) == WAIT_OBJECT_0) return;
      } else if (woken != WAIT_OBJECT_0 + 1) {
        return;
      }
      CAutoLock hold(&m_csReceive);
      // Asked to stop before any frame: the first one to come ends it.
      if (!IsStopped() && (woken == WAIT_OBJECT_0 + 2 || m_timeline.Frames() > 0)) EndStream();
    });
    return hr;
  }
  STDMETHODIMP Stop() override {
    m_captions->Stop();  // a wait for the captions ends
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
  // Under the receive lock: the captions of the video have their turn, then
  // the end of the stream goes downstream, once.
  void EndStream() {
    if (m_timeline.Ended()) return;
    m_timeline.End();
    m_captions->Finish(m_timeline.VideoEnd());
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

  // The kit's receive lock guards the timeline. Receive (the mixer's
  // thread), EndOfStream (the mixing job's, which ends the mixer's stream)
  // and the watch thread, when it ends the stream, hold it; it comes before
  // the captions' lock (BeforeFrame, EndStream). Stop ends the captions'
  // waits, then the watch, before the kit's Stop takes it.
  CRunTimeline m_timeline;
  const REFERENCE_TIME m_end;
  const REFERENCE_TIME m_frameDuration;
  const bool m_byClock;
  CLiveCaptions* const m_captions;
  const std::atomic<bool>* m_stopRequest = nullptr;
  // The watch for the clock, made by Run and ended by Stop (under the filter lock).
  HANDLE m_alarm;
  HANDLE m_quit;
  IReferenceClock* m_clock = nullptr;
  DWORD_PTR m_cookie = 0;
  std::thread m_watch;
  std::atomic<DWORD> m_lastFrame{0};  // the tick count when a frame last came
  const HANDLE m_endNowEvent;
  std::atomic<bool> m_endNow{false};
  std::atomic<LONGLONG> m_kept{0}, m_stamped{0};
  std::atomic<REFERENCE_TIME> m_reached{0};
};

// Removes the temporary files it holds, unless they were handed on.
struct Temporaries {
  std::string thumbnail;  // the file the watermark filter writes
  std::vector<std::string> videos;  // the outputs' finished files
  ~Temporaries() {
    if (!thumbnail.empty()) unlink(thumbnail.c_str());
    for (const std::string& name : videos) unlink(name.c_str());
  }
};

}  // namespace

// ---- CLiveCaptions ----

CLiveCaptions::CLiveCaptions(const std::vector<LiveCue>& cues, REFERENCE_TIME end, bool byVideo, Send send,
                             Show show)
    : m_cues(cues),
      m_byVideo(byVideo),
      m_send(std::move(send)),
      m_show(std::move(show)),
      m_limit(end),
      m_state(cues.size(), kWaiting),
      m_refusal(cues.size(), S_OK) {}

REFERENCE_TIME CLiveCaptions::CueTime(size_t cue) const { return m_cues[cue].ms * kMs; }

void CLiveCaptions::HandOver(size_t cue) {
  const HRESULT hr = m_send(Widen(m_cues[cue].text));
  if (FAILED(hr)) {
    m_state[cue] = kRefused;
    m_refusal[cue] = hr;
    return;
  }
  m_state[cue] = kHanded;
  m_pending = cue;
}

void CLiveCaptions::OnSample(REFERENCE_TIME start, const std::u16string& type, const std::u16string& param) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_lastSample = start;
  if (!type.empty() || !param.empty()) {
    if (m_pending != SIZE_MAX && type == u"CAPTION") {
      const std::string text = Narrow(param);
      m_state[m_pending] = kReceived;
      m_received.push_back({m_pending, {m_byVideo ? m_frameStart : start, text}});
      m_show(text);
      if (m_onReceived) m_onReceived(m_received.back().second.start, text);
    }
    m_pending = SIZE_MAX;
  }
  // The next sample, a millisecond on, carries a command handed over now.
  if (!m_byVideo)
    while (m_pending == SIZE_MAX && m_next < m_cues.size() && CueTime(m_next) < m_limit &&
           CueTime(m_next) <= start + kMs)
      HandOver(m_next++);
  m_changed.notify_all();
}

void CLiveCaptions::Drain(std::unique_lock<std::mutex>& hold, REFERENCE_TIME until) {
  for (;;) {
    if (m_stopping) return;
    const bool left = m_next < m_cues.size() && CueTime(m_next) < std::min(until, m_limit);
    if (m_pending == SIZE_MAX) {
      if (!left) return;
      if (m_byVideo) {
        HandOver(m_next++);
        continue;
      }
    }
    // Live, the next cue goes when the script stream's time reaches it.
    const REFERENCE_TIME ahead =
        !m_byVideo && left ? std::max<REFERENCE_TIME>(0, CueTime(m_next) - m_lastSample) : 0;
    const size_t next = m_next, pending = m_pending;
    const bool moved = m_changed.wait_for(hold, std::chrono::milliseconds(kPatienceMs + ahead / kMs), [&] {
      return m_stopping || m_next != next || m_pending != pending;
    });
    if (moved) continue;
    // Nothing came back in all that time: the stream has stalled.
    if (m_pending == SIZE_MAX) return;
    m_pending = SIZE_MAX;  // given up: that caption is lost
  }
}

void CLiveCaptions::BeforeFrame(REFERENCE_TIME start, REFERENCE_TIME stop) {
  if (!m_byVideo) return;
  std::unique_lock<std::mutex> hold(m_lock);
  m_frameStart = start;
  Drain(hold, stop);
}

void CLiveCaptions::Finish(REFERENCE_TIME end) {
  std::unique_lock<std::mutex> hold(m_lock);
  m_limit = std::min(m_limit, end);
  Drain(hold, m_limit);
}

void CLiveCaptions::Stop() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
  }
  m_changed.notify_all();
}

std::string CLiveCaptions::Add(const std::string& text) {
  std::lock_guard<std::mutex> hold(m_lock);
  // Its time is the stream's now: live the script stream's, offline the video's.
  const REFERENCE_TIME now = m_byVideo ? m_frameStart : m_lastSample;
  if (m_stopping || now >= m_limit) return "the run is ending";
  const auto at = std::upper_bound(m_cues.begin() + ptrdiff_t(m_next), m_cues.end(), now / kMs,
                                   [](long long ms, const LiveCue& c) { return ms < c.ms; });
  const size_t cue = size_t(at - m_cues.begin());
  m_cues.insert(at, LiveCue{now / kMs, text});
  m_state.insert(m_state.begin() + ptrdiff_t(cue), kWaiting);
  m_refusal.insert(m_refusal.begin() + ptrdiff_t(cue), S_OK);
  if (!m_byVideo && m_pending == SIZE_MAX && cue == m_next) {
    HandOver(m_next++);
    if (m_state[cue] == kRefused) {
      // Refused: as if it had never been asked for.
      char code[16];
      snprintf(code, sizeof code, "0x%08X", unsigned(m_refusal[cue]));
      m_cues.erase(m_cues.begin() + ptrdiff_t(cue));
      m_state.erase(m_state.begin() + ptrdiff_t(cue));
      m_refusal.erase(m_refusal.begin() + ptrdiff_t(cue));
      m_next--;
      return std::string("the script stream source refused it (HRESULT ") + code + ")";
    }
  }
  m_changed.notify_all();
  return "";
}

void CLiveCaptions::Counts(LONGLONG* sent, LONGLONG* received) {
  std::lock_guard<std::mutex> hold(m_lock);
  *sent = LONGLONG(std::count_if(m_state.begin(), m_state.end(),
                                 [](State s) { return s == kHanded || s == kReceived; }));
  *received = LONGLONG(m_received.size());
}

void CLiveCaptions::Report(LiveReport* report) {
  std::lock_guard<std::mutex> hold(m_lock);
  size_t due = 0;
  while (due < m_cues.size() && CueTime(due) < m_limit) due++;
  report->cuesDue = LONGLONG(due);
  report->cuesSent = 0;
  report->received.clear();
  report->unsent.clear();
  for (size_t i = 0; i < due; i++) {
    if (m_state[i] == kHanded || m_state[i] == kReceived) report->cuesSent++;
    if (m_state[i] != kReceived)
      report->unsent.push_back({m_cues[i].ms, m_refusal[i], m_state[i] == kHanded});
  }
  for (const auto& r : m_received)
    if (r.first < due) report->received.push_back(r.second);
}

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

std::string CLiveJob::ShownText(const std::string& caption) { return LiveLineText(kClockTime, "", caption); }

void CLiveJob::ThumbnailSize(LONG width, LONG height, int* tw, int* th) {
  // The largest of the output's shape within 320x240 (76,800 pixels, the
  // watermark filter's usual thumbnail area).
  const double scale = std::min(320.0 / width, 240.0 / height);
  *tw = std::max(16, int(std::lround(width * scale)));
  *th = std::max(16, int(std::lround(height * scale)));
}

// ---- The live job's stages ----

namespace {

// What one run holds, released in reverse order: the gate first, the
// temporary files last, once nothing writes them.
struct LiveRun {
  explicit LiveRun(const LiveSettings& settings) : s(settings) {}
  ~LiveRun() {
    SafeRelease(sound);
    SafeRelease(gate);
  }
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  const LiveSettings& s;
  Temporaries temporaries;
  PendingFile thumbnail;  // its target; its temporary file once it is to be installed
  CAtomicFile subtitles;
  std::unique_ptr<CLiveOutputs> outputs;  // null: the frames are dropped; outlives the writer
  Filters f;
  // The sound source's road to the writer, when it has one (before the job, whose writer reads it).
  CStreamRelay soundRelay;
  CMixJob job;
  std::optional<CLiveCaptions> captions;
  CRunGate* gate = nullptr;
  CLiveSound* sound = nullptr;
  CLiveLine line;
  int cameraX = 0, cameraY = 0;
};

// Every output is looked at, and its temporary file made, before anything
// runs; the writer does so for the video (PrepareMix).
JobError PrepareOutputs(LiveRun& run) {
  const LiveSettings& s = run.s;
  std::string reason;
  if (!s.thumbnail.empty()) {
    const std::string jpg = s.thumbnail + ".jpg";
    if (!CheckTarget(jpg, &run.thumbnail.target, &reason))
      return JobError(JobError::kPrepare, HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME),
                      "cannot write the thumbnail " + jpg + ": " + reason);
    // The filter writes the file it is given, with ".jpg" appended: a file of our own.
    intptr_t fd = -1;
    if (!CreateTemporaryBeside(run.thumbnail.target, ".part.jpg", &fd, &run.temporaries.thumbnail, &reason))
      return JobError(JobError::kPrepare, E_ACCESSDENIED,
                      "cannot write the thumbnail into " + FolderOf(run.thumbnail.target) + ": " + reason);
    close(int(fd));
  }
  if (!s.subtitles.empty() && !run.subtitles.Open(s.subtitles, &reason))
    return JobError(JobError::kPrepare, HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME),
                    "cannot write " + s.subtitles + ": " + reason);
  std::vector<std::string> targets = s.outputs;
  if (targets.empty() && !s.out.path.empty()) targets.push_back(s.out.path);
  if (targets.empty()) return JobError();
  run.outputs.reset(new (std::nothrow) CLiveOutputs());
  if (!run.outputs) return JobError(JobError::kPrepare, E_OUTOFMEMORY, "out of memory");
  run.outputs->SetHlsWindow(s.hlsWindow);
  run.outputs->EnableCaptions();
  for (size_t i = 0; i < targets.size(); i++) {
    if (!run.outputs->Add(targets[i], &reason)) {
      JobError e(JobError::kPrepare, HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME), reason);
      e.output = int(i) + 1;
      return e;
    }
  }
  return JobError();
}

// The three filters, by their CLSIDs.
JobError CreateFilters(Filters* f) {
  std::string why;
  HRESULT hr = orv::host::CreateFilter(orv::host::kVideoMixer, &f->mixer, &f->blendra, &why);
  if (SUCCEEDED(hr)) hr = orv::host::CreateFilter(orv::host::kWatermarkFilter, &f->stamp, &f->watermark, &why);
  if (SUCCEEDED(hr)) hr = orv::host::CreateFilter(orv::host::kScriptStreamSource, &f->cues, &f->script, &why);
  if (FAILED(hr)) return JobError(JobError::kBuild, hr, why);
  return JobError();
}

// The desktop and the camera opened, each as long as the run, and the
// video's writer, which leaves its finished file for the outputs to go in
// together. A source that does not open is named as it was given (--desktop,
// --camera); a missing encoder says what to install.
JobError PrepareMix(LiveRun& run, LiveReport* report) {
  const LiveSettings& s = run.s;
  CMixJob& job = run.job;
  if (s.cameraSound) job.KeepStreamsOf(2);
  VideoJobOutput out = s.out;
  out.sink = run.outputs.get();
  if (!out.sink) out.path.clear();
  if (FAILED(job.Prepare(&s.desktop, &s.camera, out, 0, !s.offline))) {
    JobError e = job.LastError();
    if (e.input)
      e.message = (e.input == 1 ? "desktop: " : "camera: ") + e.message;
    else if (e.encoderMissing)
      e.message = "the H.264 encoder " + s.out.codec +
                  " is not in FFmpeg's libraries here; install them with it, or drop the output (--out none)";
    return e;
  }
  // A device runs until the run's end: its frames are as many as it captures.
  for (int input : {1, 2}) {
    CVideoFileSource* src = job.Source(input);
    if (src->IsLive() || s.seconds <= 0) continue;
    src->SetFrameCount(std::max<LONGLONG>(1, std::llround(s.seconds * 1e7 / double(src->FrameDuration()))));
  }
  report->driving = job.DrivingInput();
  // A key frame every 2 s, where a player joining a stream or a playlist
  // starts and where a reconnected stream goes on, unless the options say.
  if (CVideoFileWriter* writer = job.Writer()) {
    const std::string& options = s.out.options;
    if (options.compare(0, 2, "g=") != 0 && options.find(":g=") == std::string::npos) {
      const REFERENCE_TIME frame = job.Source(job.DrivingInput())->FrameDuration();
      const long long gop = std::max<long long>(1, std::llround(2e7 / double(std::max<REFERENCE_TIME>(1, frame))));
      writer->SetEncoderOptions(options + (options.empty() ? "" : ":") + "g=" + std::to_string(gop));
    }
  }
  return JobError();
}

// The sound source, its stream described for the writer of the outputs.
JobError PrepareSound(LiveRun& run) {
  CVideoFileWriter* writer = run.job.Writer();
  if (run.s.sound.kind == LiveSoundSource::kNone || !writer || !run.outputs) return JobError();
  HRESULT hr = S_OK;
  run.sound = new (std::nothrow) CLiveSound(&hr);
  if (!run.sound) return JobError(JobError::kPrepare, E_OUTOFMEMORY, "out of memory");
  run.sound->AddRef();
  hr = run.sound->Open(run.s.sound, &run.soundRelay);
  if (FAILED(hr)) return JobError(JobError::kPrepare, hr, "sound: " + run.sound->Error());
  writer->SetRelay(&run.soundRelay);
  return JobError();
}

// The picture: the desktop at the bottom-left, the camera keyed at the
// top-right on top of it; the logo at the top-left, the clock and the
// caption at the bottom-left; the thumbnail into its temporary file.
JobError Configure(LiveRun& run) {
  const LiveSettings& s = run.s;
  const Filters& f = run.f;
  const CVideoFileSource* desktop = run.job.Source(1);
  const CVideoFileSource* camera = run.job.Source(2);
  const LONG W = s.width, H = s.height;
  int cx = int(std::max<LONG>(0, W - camera->Width() - kMargin));
  int cy = int(std::max<LONG>(0, H - camera->Height() - kMargin));
  if (s.placeCamera) s.placeCamera(W, H, camera->Width(), camera->Height(), &cx, &cy);
  int dx = 0, dy = 0;
  if (s.placeDesktop) s.placeDesktop(W, H, desktop->Width(), desktop->Height(), &dx, &dy);
  run.cameraX = cx;
  run.cameraY = cy;
  orv::host::CFirstFailure calls;
  calls.Record("SetOutputSize", f.blendra->SetOutputSize(W, H));
  calls.Record("SetSettings", f.blendra->SetSettings(dx, dy, desktop->Width(), desktop->Height(), cx, cy,
                                                     camera->Width(), camera->Height(), 2));
  calls.Record("SetChromaKey", f.blendra->SetChromaKey(2, TRUE, 0, 255, 0, 20, 0));
  calls.Record("UseBuiltInImage", f.watermark->UseBuiltInImage(TRUE));
  if (W >= 320 + 2 * kMargin && H >= 100 + 2 * kMargin)
    calls.Record("SetImageRect", f.watermark->SetImageRect(kMargin, H - 100 - kMargin, 320, 100));
  calls.Record("SetTextMode", f.watermark->SetTextMode(WATERMARK_TEXT_OWN));
  calls.Record("SetText", f.watermark->SetText(Widen(CLiveJob::ShownText("")).c_str()));
  calls.Record("SetTextPosition", f.watermark->SetTextPosition(kMargin, kMargin));
  calls.Record("SetFontName", f.watermark->SetFontName(u"Arial"));
  calls.Record("SetFontSize", f.watermark->SetFontSize(int(std::max<LONG>(16, H / 24))));
  calls.Record("SetFontWeight", f.watermark->SetFontWeight(700));
  calls.Record("SetTextColor", f.watermark->SetTextColor(RGB(255, 255, 255)));
  calls.Record("SetTextOpacity", f.watermark->SetTextOpacity(100));
  orv::host::ApplyTextStyle(f.watermark, s.captionStyle, &calls);
  calls.Record("ShowText", f.watermark->ShowText(TRUE));
  if (!s.thumbnail.empty()) {
    int tw = 0, th = 0;
    CLiveJob::ThumbnailSize(W, H, &tw, &th);
    const std::string& temp = run.temporaries.thumbnail;
    calls.Record("SetSnapshotDelay", f.watermark->SetSnapshotDelay(s.thumbnailDelay));
    calls.Record("SetSnapshotWidth", f.watermark->SetSnapshotWidth(tw));
    calls.Record("SetSnapshotHeight", f.watermark->SetSnapshotHeight(th));
    calls.Record("SetSnapshotFile",
                 f.watermark->SetSnapshotFile(Widen(temp.substr(0, temp.size() - 4)).c_str()));
    calls.Record("EnableSnapshot", f.watermark->EnableSnapshot(TRUE));
  }
  if (calls.Failed()) return JobError(JobError::kBuild, calls.Result(), calls.Refusal("the filters"));
  return JobError();
}

// The captions' road beside the video (the script stream source into the
// caption sink) and the gate after the mixer that keeps the video within
// the run.
JobError AddCaptions(LiveRun& run) {
  const LiveSettings& s = run.s;
  Filters* f = &run.f;
  const REFERENCE_TIME end = s.seconds > 0 ? std::llround(s.seconds * 1e7) : kUntilStopped;
  run.line.Attach(f->watermark);
  CLiveLine* line = &run.line;
  CLiveCaptions* captions = &run.captions.emplace(
      s.cues, end, s.offline,
      [f](const std::u16string& text) { return f->script->SetScriptCommand(u"CAPTION", text.c_str()); },
      [line](const std::string& text) { line->Caption(text); });
  if (CLiveOutputs* outputs = run.outputs.get())
    captions->SetOnReceived([outputs](REFERENCE_TIME at, const std::string& text) { outputs->Caption(at, text); });
  HRESULT made = S_OK;
  f->sink = new (std::nothrow)
      CCueSink([captions](REFERENCE_TIME start, const std::u16string& type,
                          const std::u16string& param) { captions->OnSample(start, type, param); },
               &made);
  if (!f->sink) return JobError(JobError::kBuild, E_OUTOFMEMORY, "out of memory");
  f->sink->AddRef();
  if (FAILED(made)) return JobError(JobError::kBuild, made, "cannot make the caption sink");
  const REFERENCE_TIME frame = run.job.Source(run.job.DrivingInput())->FrameDuration();
  run.gate = new (std::nothrow) CRunGate(&made, end, frame, !s.offline, captions);
  if (!run.gate) return JobError(JobError::kBuild, E_OUTOFMEMORY, "out of memory");
  run.gate->AddRef();
  if (FAILED(made)) return JobError(JobError::kBuild, made, "cannot make the live run's gate");
  if (run.outputs) run.gate->SetStopRequest(run.outputs->StopRequest());
  run.job.SetAfterMixer({run.gate, f->stamp});
  run.job.SetBranches([f, sound = run.sound](IGraphBuilder* graph, std::string* error) {
    if (sound && FAILED(graph->AddFilter(sound, u"Live Sound"))) {
      *error = "cannot add the sound source to the graph";
      return E_FAIL;
    }
    HRESULT r = graph->AddFilter(f->cues, u"Script Stream Source");
    if (SUCCEEDED(r)) r = graph->AddFilter(f->sink, u"Caption Sink");
    if (FAILED(r)) {
      *error = "cannot add the script stream to the graph";
      return r;
    }
    r = ConnectFilters(graph, f->cues, f->sink);
    if (FAILED(r)) *error = "cannot connect the script stream source to the caption sink";
    return r;
  });
  return JobError();
}

// What live control reaches of the run while it goes.
LiveRunParts ControlParts(LiveRun& run) {
  LiveRunParts p;
  p.watermark = run.f.watermark;
  p.blendra = run.f.blendra;
  p.captions = &*run.captions;
  p.line = &run.line;
  p.width = run.s.width;
  p.height = run.s.height;
  p.desktopWidth = run.job.Source(1)->Width();
  p.desktopHeight = run.job.Source(1)->Height();
  p.cameraWidth = run.job.Source(2)->Width();
  p.cameraHeight = run.job.Source(2)->Height();
  p.cameraX = run.cameraX;
  p.cameraY = run.cameraY;
  CRunGate* gate = run.gate;
  p.endStream = [gate] { gate->RequestEnd(); };
  const CVideoFileSource* driving = run.job.Source(run.job.DrivingInput());
  const std::string out = run.s.out.path.empty() ? "none" : run.s.out.path;
  const auto started = std::chrono::steady_clock::now();
  CLiveCaptions* captions = &*run.captions;
  p.status = [gate, driving, out, started, captions](LiveStatus* st) {
    st->running = true;
    st->in = driving->FramesDelivered();
    st->mixed = gate->Kept();
    st->stamped = gate->Stamped();
    st->dropped = std::max<LONGLONG>(0, st->in - st->mixed);
    st->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    st->video = double(gate->Reached()) / 1e7;
    captions->Counts(&st->captionsSent, &st->captionsReceived);
    // Each output's figures go here, one entry an output.
    LiveOutputFigures file;
    file.name = out;
    st->outputs.push_back(file);
  };
  return p;
}

// The video and the captions of the run, as they came; live control acts on
// it meanwhile.
JobError RunMix(LiveRun& run, const std::function<void(LONGLONG, double)>& progress,
                const std::atomic<bool>* cancel, CLiveRunControl* control, LiveReport* report) {
  run.job.SetProgress(progress);
  run.job.SetCancel(cancel);
  control->Attach(ControlParts(run));
  const HRESULT hr = run.job.Run(run.f.mixer, &report->mix);
  control->Detach();
  report->frames = run.gate->Frames();
  report->end = run.gate->VideoEnd();
  run.captions->Report(report);
  if (run.sound) {
    report->soundPackets = run.sound->Packets();
    report->soundError = run.sound->Error();
  }
  if (FAILED(hr)) {
    JobError e = run.job.LastError();
    e.message = run.job.Error();
    return e;
  }
  if (cancel && cancel->load()) return JobError(JobError::kRun, E_ABORT, kInterrupted);
  return JobError();
}

// The outputs replace the files they name all together, or none does.
JobError InstallOutputs(LiveRun& run, LiveReport* report) {
  const LiveSettings& s = run.s;
  std::vector<PendingFile> outputs;
  std::string failure;
  if (run.outputs) {
    report->outputs = run.outputs->Stats();
    failure = run.outputs->FileFailure();
    outputs = run.outputs->TakeFinishedFiles();
    for (const PendingFile& video : outputs) run.temporaries.videos.push_back(video.temp);
  }
  struct stat st;
  const std::string& thumbnail = run.temporaries.thumbnail;
  if (!thumbnail.empty() && stat(thumbnail.c_str(), &st) == 0 && st.st_size > 0) {
    run.thumbnail.temp = thumbnail;
    outputs.push_back(run.thumbnail);
  }
  std::string reason;
  if (run.subtitles.IsOpen()) {
    const std::string text = orv::host::SubRipText(report->received, report->end);
    PendingFile srt;
    run.subtitles.Write(text.data(), text.size());  // a failed write fails Finish
    if (!run.subtitles.Finish(&srt, &reason))
      return JobError(JobError::kReport, E_FAIL, "cannot write " + s.subtitles + ": " + reason);
    outputs.push_back(srt);
  }
  size_t failed = 0;
  const bool installed = InstallFiles(outputs, &reason, &failed);
  // Each of the outputs is installed, or removed.
  if (!run.thumbnail.temp.empty()) run.temporaries.thumbnail.clear();
  run.temporaries.videos.clear();
  if (!installed)
    return JobError(JobError::kReport, E_FAIL, "cannot write " + outputs[failed].target + ": " + reason);
  report->thumbnail = !run.thumbnail.temp.empty();
  // A file output that failed ended the run; the others are complete.
  if (!failure.empty())
    return JobError(JobError::kRun, E_FAIL,
                    failure + (outputs.empty() ? "" : "; the run ended there, the other files are complete"));
  return JobError();
}

}  // namespace

std::vector<LiveOutputStats> CLiveJob::OutputStats() {
  std::lock_guard<std::mutex> hold(m_outputsLock);
  return m_outputs ? m_outputs->Stats() : std::vector<LiveOutputStats>();
}

HRESULT CLiveJob::Run(const LiveSettings& s, LiveReport* report) {
  *report = LiveReport();
  LiveRun run(s);
  JobError e = PrepareOutputs(run);
  {
    std::lock_guard<std::mutex> hold(m_outputsLock);
    m_outputs = run.outputs.get();
  }
  struct Unpublish {
    CLiveJob* job;
    ~Unpublish() {
      std::lock_guard<std::mutex> hold(job->m_outputsLock);
      job->m_outputs = nullptr;
    }
  } unpublish{this};
  if (!e.Failed()) e = CreateFilters(&run.f);
  if (!e.Failed()) e = PrepareMix(run, report);
  if (!e.Failed()) e = PrepareSound(run);
  if (!e.Failed()) e = Configure(run);
  if (!e.Failed()) e = AddCaptions(run);
  if (!e.Failed()) e = RunMix(run, m_progress, m_cancel, &m_control, report);
  if (!e.Failed()) e = InstallOutputs(run, report);
  if (e.Failed()) m_error = e;
  return e.hr;
}
