// The live job's graph: mixer and watermark on the video, the script stream
// source and a caption sink beside it; captions go in at their times and
// come back out of the script stream's samples onto the picture.
#include "livejob.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>

#include "cuesink.h"
#include "hostutil.h"
#include "orvane/blendrafilter.h"
#include "orvane/stampfilter.h"
#include "orvane/scriptstream.h"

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

}  // namespace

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
  const LONGLONG drivingFrames = std::llround(s.seconds * 1e7 / double(driving->FrameDuration()));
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
  // The thumbnail is taken under a name of its own and renamed once the run
  // has succeeded.
  const std::string thumbTemp = s.thumbnail + ".part";
  if (!s.thumbnail.empty()) {
    int tw = 0, th = 0;
    ThumbnailSize(W, H, &tw, &th);
    step("SetSnapshotDelay", f.watermark->SetSnapshotDelay(s.thumbnailDelay));
    step("SetSnapshotWidth", f.watermark->SetSnapshotWidth(tw));
    step("SetSnapshotHeight", f.watermark->SetSnapshotHeight(th));
    step("SetSnapshotFile", f.watermark->SetSnapshotFile(Widen(thumbTemp).c_str()));
    step("EnableSnapshot", f.watermark->EnableSnapshot(TRUE));
  }
  if (FAILED(hr)) return hr;

  CaptionFlow flow;
  flow.cues = &s.cues;
  flow.end = std::llround(s.seconds * 1e7);
  flow.script = f.script;
  flow.watermark = f.watermark;
  f.sink = new (std::nothrow) CCueSink(
      [&flow](REFERENCE_TIME start, const std::u16string& type, const std::u16string& param) {
        flow.OnSample(start, type, param);
      });
  if (!f.sink) return Fail(E_OUTOFMEMORY, "out of memory");
  job.SetAfterMixer(f.stamp);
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

  const std::string thumbFile = thumbTemp + ".jpg", thumbFinal = s.thumbnail + ".jpg";
  remove(thumbFile.c_str());
  hr = job.Run(f.mixer, &report->mix);
  // The video ends where the run was to end, or earlier where the driving input did.
  report->end = report->mix.delivered >= drivingFrames ? std::llround(s.seconds * 1e7)
                                                       : report->mix.delivered * driving->FrameDuration();
  {
    std::lock_guard<std::mutex> hold(flow.lock);
    report->cuesSent = flow.sent;
    report->received = flow.received;
    for (const LiveCue& cue : s.cues)
      if (cue.ms * kMs < flow.end) report->cuesDue++;
  }
  if (FAILED(hr)) {
    remove(thumbFile.c_str());
    return Fail(hr, job.Error());
  }
  if (!s.thumbnail.empty() && access(thumbFile.c_str(), F_OK) == 0) {
    if (rename(thumbFile.c_str(), thumbFinal.c_str()) != 0) {
      remove(thumbFile.c_str());
      return Fail(E_FAIL, "cannot write the thumbnail " + thumbFinal);
    }
    report->thumbnail = true;
  }
  return S_OK;
}
