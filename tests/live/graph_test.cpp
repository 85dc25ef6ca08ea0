// The live host's graph, built in the platform's filter graph manager from
// the three filter libraries, each created by class identifier through the
// registry: a "desktop" and a "camera" test source, both paced by the graph's
// clock, into the mixer, the watermark filter and a test sink; beside them the
// script stream source into a sink that decodes its samples. The test
// registers the libraries as regsvr32 does: under Wine in the prefix's
// registry, natively in a registry of its own.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "../host/graph_fixture.h"
#include "cuesink.h"
#include "orvane/blendrafilter.h"
#include "orvane/stampfilter.h"
#include "../common/picture_file.h"
#include "picture.h"
#include "orvane/scriptstream.h"

namespace {

using orv::host::CCueSink;

const REFERENCE_TIME kMs = 10000;
const REFERENCE_TIME kFrame = 333333;     // the desktop, 30 frames a second, drives the mixer
const REFERENCE_TIME kCamFrame = 666666;  // the camera, 15 a second
const int kFrames = 60;                   // two seconds of output
const DWORD kWaitMs = 20000;              // time-out of every wait on the graph

// Rectangles in pixels, rows counted from the bottom (pictures are bottom-up).
struct Rect {
  int x0, y0, x1, y1;
  bool Has(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

const int kW = 640, kH = 360;
// The camera picture and where the mixer places it.
const int kCamW = 192, kCamH = 144;
const Rect kCamera = {440, 80, 440 + kCamW, 80 + kCamH};
// The presenter inside the camera picture; everything else is pure green.
const Rect kTorso = {56, 0, 136, 100}, kHead = {76, 104, 116, 140};
const BYTE kTorsoBgr[3] = {40, 80, 200}, kHeadBgr[3] = {150, 180, 230}, kGreen[3] = {0, 255, 0};
// What the watermark filter draws: the built-in logo at the bottom left, and
// the text (its item's extent depends on the font) to the right of it.
const Rect kLogo = {0, 0, 320, 100};
const int kTextX = 340, kTextY = 16;
const Rect kText = {kTextX - 4, kTextY - 6, kW, kTextY + 60};

// Camera pixel (x, y) of the picture, blue first.
const BYTE* CameraPixel(int x, int y) {
  if (kTorso.Has(x, y)) return kTorsoBgr;
  if (kHead.Has(x, y)) return kHeadBgr;
  return kGreen;
}

// A raw BGR24 file of the camera's frames, packed rows, bottom row first.
bool WriteCameraFile(const std::string& path, int frames) {
  std::vector<BYTE> frame(size_t(kCamW) * kCamH * 3);
  for (int y = 0; y < kCamH; y++)
    for (int x = 0; x < kCamW; x++) memcpy(&frame[(size_t(y) * kCamW + x) * 3], CameraPixel(x, y), 3);
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  for (int n = 0; n < frames && ok; n++) ok = fwrite(frame.data(), 1, frame.size(), f) == frame.size();
  return fclose(f) == 0 && ok;
}

// The mixed picture before stamping: the desktop's frame n, the camera keyed
// over it (when it has come).
BYTE MixedByte(int x, int y, int c, LONGLONG n, bool withCamera) {
  if (withCamera && kCamera.Has(x, y)) {
    const BYTE* p = CameraPixel(x - kCamera.x0, y - kCamera.y0);
    if (p != kGreen) return p[c];
  }
  return CRgbSource::PatternByte(x, y, c, n);
}

// How one output frame differs from the mixed picture of desktop frame n.
struct FrameCheck {
  int strayPixels = 0;  // changed outside the logo and the text
  int logoPixels = 0;   // changed inside the logo's rectangle
  int textPixels = 0;   // changed inside the text's
  int greenPixels = 0;  // pure green left in the camera's rectangle
};

FrameCheck CheckFrame(const BYTE* frame, LONGLONG n, bool withCamera) {
  FrameCheck r;
  for (int y = 0; y < kH; y++)
    for (int x = 0; x < kW; x++) {
      const BYTE* p = frame + (size_t(y) * kW + x) * 3;
      if (kCamera.Has(x, y) && memcmp(p, kGreen, 3) == 0) r.greenPixels++;
      bool changed = false;
      for (int c = 0; c < 3; c++) changed = changed || p[c] != MixedByte(x, y, c, n, withCamera);
      if (!changed) continue;
      if (kLogo.Has(x, y))
        r.logoPixels++;
      else if (kText.Has(x, y))
        r.textPixels++;
      else
        r.strayPixels++;
    }
  return r;
}

using orv::test::WidePath;

// A picture file decoded into 24-bit bottom-up rows.
using Decoded = orv::test::Picture;

bool DecodePicture(const std::string& path, Decoded* out) { return orv::test::DecodePictureFile(path, out); }

// Whether each byte of a is within d of b's.
bool Near(const BYTE* a, const BYTE* b, int d) { return orv::test::ChannelDistance(a, b) <= d; }

// A script command that came in a sample.
struct Cue {
  REFERENCE_TIME start;
  std::u16string type, param;
};

// The captions of the run: milliseconds of stream time, text.
struct Caption {
  int ms;
  const char* text;
};
const Caption kCaptions[] = {
    {250, "Good evening"},
    {700, "Tonight in the studio"},
    {1150, "Our guest"},
    {1600, "Back after the break"},
};

class LiveGraph : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    // Registered afresh: the library suites unregister their classes and
    // may leave them so.
    for (const char* module : {STAMP_MODULE, BLENDRA_MODULE, CUECASTER_MODULE}) {
      HMODULE m = LoadLibraryA(orv::test::TargetPath(module).c_str());
      ASSERT_NE(m, nullptr) << module;
      m_modules.push_back(m);
      auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(void)>(
          reinterpret_cast<void*>(GetProcAddress(m, "DllRegisterServer")));
      ASSERT_NE(reg, nullptr) << module;
      ASSERT_EQ(reg(), S_OK) << module;
    }
    ASSERT_EQ(Create(CLSID_BlendraFilter, IID_IBlendra, &m_mixer, &m_blendra), S_OK);
    ASSERT_EQ(Create(CLSID_StampFilter, IID_IWatermark, &m_stamp, &m_wm), S_OK);
    ASSERT_EQ(Create(CLSID_Cuecaster, IID_IScriptStreamSettings, &m_cuecaster, &m_script), S_OK);
    m_cueSink = new CCueSink(
        [this](REFERENCE_TIME start, const std::u16string& type, const std::u16string& param) {
          if (type.empty()) return;
          std::lock_guard<std::mutex> hold(m_cueLock);
          m_cues.push_back({start, type, param});
          m_cueArrived.notify_all();
        },
        nullptr);
    m_cueSink->AddRef();
  }
  void TearDown() override {
    ReleaseGraph();
    SafeRelease(&m_script);
    SafeRelease(&m_cuecaster);
    SafeRelease(&m_wm);
    SafeRelease(&m_stamp);
    SafeRelease(&m_blendra);
    SafeRelease(&m_mixer);
    SafeRelease(&m_cueSink);
    SafeRelease(&m_clock);
    GraphTest::TearDown();
    for (HMODULE m : m_modules) FreeLibrary(m);
  }
  template <class I>
  HRESULT Create(REFCLSID clsid, REFIID iid, IBaseFilter** filter, I** control) {
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, (void**)filter);
    if (FAILED(hr)) return hr;
    return (*filter)->QueryInterface(iid, (void**)control);
  }
  HRESULT Connect(IBaseFilter* up, IBaseFilter* down, LPCWSTR downPin = nullptr) {
    IPin* out = FindPin(up, PINDIR_OUTPUT);
    IPin* in = nullptr;
    if (downPin)
      down->FindPin(downPin, &in);
    else
      in = FindPin(down, PINDIR_INPUT);
    const HRESULT hr = out && in ? m_graph->ConnectDirect(out, in, nullptr) : E_FAIL;
    SafeRelease(&out);
    SafeRelease(&in);
    return hr;
  }
  // Waits until the graph's clock reaches stream time t.
  bool WaitForStreamTime(REFERENCE_TIME runStart, REFERENCE_TIME t) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD_PTR cookie = 0;
    const bool advised = event && SUCCEEDED(m_clock->AdviseTime(runStart, t, HEVENT(event), &cookie));
    const bool reached = advised && WaitForSingleObject(event, kWaitMs) == WAIT_OBJECT_0;
    if (advised && !reached) m_clock->Unadvise(cookie);
    if (event) CloseHandle(event);
    return reached;
  }
  std::vector<Cue> Cues() {
    std::lock_guard<std::mutex> hold(m_cueLock);
    return m_cues;
  }
  bool WaitForCues(size_t n) {
    std::unique_lock<std::mutex> hold(m_cueLock);
    return m_cueArrived.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                                 [&] { return m_cues.size() >= n; });
  }

  TempRegistry m_registry;
  std::vector<HMODULE> m_modules;
  IBaseFilter* m_mixer = nullptr;
  IBlendra* m_blendra = nullptr;
  IBaseFilter* m_stamp = nullptr;
  IWatermark* m_wm = nullptr;
  IBaseFilter* m_cuecaster = nullptr;
  IScriptStreamSettings* m_script = nullptr;
  CCueSink* m_cueSink = nullptr;
  IReferenceClock* m_clock = nullptr;
  std::mutex m_cueLock;
  std::condition_variable m_cueArrived;
  std::vector<Cue> m_cues;
};

TEST_F(LiveGraph, MixesStampsAndCarriesCaptionsForTwoSeconds) {
  orv::test::TempDir dir;
  const std::string cameraFile = dir.File("camera.bgr");
  ASSERT_TRUE(WriteCameraFile(cameraFile, 45));
  const std::string thumbBase = orv::test::TargetPath(dir.File("thumb"));

  Ref<CRgbSource> desktop, camera;
  Ref<CTestSink> sink;
  desktop->SetFormat(kW, kH, kFrame);
  desktop->SetRealTime(true);
  camera->SetFormat(kCamW, kCamH, kCamFrame);
  camera->SetFile(orv::test::TargetPath(cameraFile));
  camera->SetRealTime(true);
  sink->SetKeepData(true);

  // The mixer: camera on top, keyed with the default green key.
  ASSERT_EQ(m_blendra->SetOutputSize(kW, kH), S_OK);
  ASSERT_EQ(m_blendra->SetSettings(0, 0, kW, kH, kCamera.x0, kCamera.y0, kCamW, kCamH, 2), S_OK);
  ASSERT_EQ(m_blendra->SetChromaKey(2, TRUE, 0, 255, 0, 20, 0), S_OK);
  // The watermark: the built-in logo, the host's text with the time, and a
  // thumbnail a second in.
  ASSERT_EQ(m_wm->UseBuiltInImage(TRUE), S_OK);
  m_wm->SetFontName(WSTR("Arial"));
  m_wm->SetFontSize(28);
  m_wm->SetFontWeight(700);
  m_wm->SetItalic(FALSE);
  m_wm->SetUnderlined(FALSE);
  m_wm->SetStrikeOut(FALSE);
  m_wm->SetTextColor(RGB(0x20, 0x10, 0x40));
  m_wm->SetTextOpacity(100);
  m_wm->SetTextPosition(kTextX, kTextY);
  m_wm->SetTextMode(WATERMARK_TEXT_OWN);
  m_wm->SetText(WSTR("LIVE _TIME_"));
  m_wm->ShowText(TRUE);
  m_wm->SetSnapshotDelay(1);
  m_wm->SetSnapshotFile(WidePath(thumbBase).c_str());
  m_wm->EnableSnapshot(TRUE);

  Add(desktop.get(), WSTR("desktop"));
  Add(camera.get(), WSTR("camera"));
  ASSERT_EQ(m_graph->AddFilter(m_mixer, WSTR("mixer")), S_OK);
  ASSERT_EQ(m_graph->AddFilter(m_stamp, WSTR("stamp")), S_OK);
  Add(sink.get(), WSTR("sink"));
  ASSERT_EQ(m_graph->AddFilter(m_cuecaster, WSTR("cuecaster")), S_OK);
  ASSERT_EQ(m_graph->AddFilter(m_cueSink, WSTR("captions")), S_OK);
  ASSERT_EQ(Connect(desktop.get(), m_mixer, WSTR("DesktopVideo")), S_OK);
  ASSERT_EQ(Connect(camera.get(), m_mixer, WSTR("CamVideo")), S_OK);
  ASSERT_EQ(Connect(m_mixer, m_stamp), S_OK);
  ASSERT_EQ(Connect(m_stamp, sink.get()), S_OK);
  ASSERT_EQ(Connect(m_cuecaster, m_cueSink), S_OK);

  // The run starts on the graph's clock now. The script stream's times count
  // from its first sample, which it fills when the graph pauses on the way to
  // running; a start that the graph picks itself may lie some way after that
  // (under Wine 200 ms), which would put the captions late against the video.
  IMediaFilter* graphFilter = nullptr;
  ASSERT_EQ(m_graph->QueryInterface(IID_IMediaFilter, (void**)&graphFilter), S_OK);
  HRESULT hr = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                (void**)&m_clock);
  if (SUCCEEDED(hr)) hr = graphFilter->SetSyncSource(m_clock);
  REFERENCE_TIME runStart = 0;
  if (SUCCEEDED(hr)) hr = m_clock->GetTime(&runStart);
  if (SUCCEEDED(hr)) hr = graphFilter->Run(runStart);
  graphFilter->Release();
  ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;

  // Each caption at its time; the host shows each line once it came back.
  for (size_t i = 0; i < std::size(kCaptions); i++) {
    SCOPED_TRACE(kCaptions[i].text);
    ASSERT_TRUE(WaitForStreamTime(runStart, kCaptions[i].ms * kMs));
    ASSERT_EQ(m_script->SetScriptCommand(WSTR("CAPTION"), WidePath(kCaptions[i].text).c_str()), S_OK);
    ASSERT_TRUE(WaitForCues(i + 1));
    m_wm->SetText(WidePath(std::string("LIVE _TIME_ ") + kCaptions[i].text).c_str());
  }
  ASSERT_TRUE(sink->WaitForSamples(kFrames, kWaitMs));
  ASSERT_EQ(m_control->Stop(), S_OK);

  // The captions, once each and in order, at their times.
  const std::vector<Cue> cues = Cues();
  ASSERT_EQ(cues.size(), std::size(kCaptions));
  for (size_t i = 0; i < cues.size(); i++) {
    SCOPED_TRACE(kCaptions[i].text);
    EXPECT_TRUE(cues[i].type == u"CAPTION");
    const std::string text(kCaptions[i].text);
    EXPECT_TRUE(cues[i].param == std::u16string(text.begin(), text.end()));
    EXPECT_NEAR(double(cues[i].start), double(kCaptions[i].ms * kMs), double(2 * kFrame));
  }

  // Every frame mixed and stamped.
  const std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_GE(got.size(), size_t(kFrames));
  REFERENCE_TIME last = -1;
  for (size_t i = 0; i < got.size(); i++) {
    const ReceivedSample& s = got[i];
    SCOPED_TRACE(testing::Message() << "frame " << i << " at " << s.start);
    ASSERT_EQ(s.timeResult, S_OK);
    ASSERT_EQ(s.start % kFrame, 0);
    EXPECT_EQ(s.stop - s.start, kFrame);
    EXPECT_GE(s.start, last);
    last = s.start;
    ASSERT_EQ(s.data.size(), size_t(kW) * kH * 3);
    FrameCheck r = CheckFrame(s.data.data(), s.start / kFrame, true);
    // At the start the camera's first frame may not have come yet.
    if (r.strayPixels > 0 && s.start < 2 * kCamFrame) r = CheckFrame(s.data.data(), s.start / kFrame, false);
    EXPECT_EQ(r.strayPixels, 0);
    EXPECT_EQ(r.greenPixels, 0);
    EXPECT_GT(r.logoPixels, 2000);
    EXPECT_GT(r.textPixels, 100);
    if (HasFailure()) break;
  }

  // The thumbnail: the mixed picture before stamping, 160 x 90 in the middle
  // of 160 x 120, one pixel in four each way.
  Decoded thumb;
  ASSERT_TRUE(DecodePicture(thumbBase + ".jpg", &thumb));
  ASSERT_EQ(thumb.width, 160);
  ASSERT_EQ(thumb.height, 120);
  const BYTE black[3] = {0, 0, 0};
  EXPECT_TRUE(Near(thumb.Pixel(80, 5), black, 16));
  EXPECT_TRUE(Near(thumb.Pixel(80, 114), black, 16));
  const int torsoX = (kCamera.x0 + (kTorso.x0 + kTorso.x1) / 2) / 4;
  const int torsoY = 15 + (kCamera.y0 + (kTorso.y0 + kTorso.y1) / 2) / 4;
  EXPECT_TRUE(Near(thumb.Pixel(torsoX, torsoY), kTorsoBgr, 24));
}

}  // namespace
