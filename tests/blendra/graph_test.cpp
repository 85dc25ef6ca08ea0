// The mixer from its library in a filter graph between two of the kit's test
// sources and its test sink: one mixed-frame event per output frame, output
// times from the driving input, stops that end the worker, and host calls
// from other threads while frames stream.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../common/bmp_writer.h"
#include "../host/graph_fixture.h"
#include "orvane/blendrafilter.h"

namespace {

IPin* PinNamed(IBaseFilter* filter, LPCWSTR name) {
  IPin* pin = nullptr;
  filter->FindPin(name, &pin);
  return pin;
}

// The mixer made by COM from its class identifier: natively the library is
// registered in the test's registry first; on Windows regsvr32 registered it.
class MixGraph : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
#ifndef _WIN32
    m_module = LoadLibraryA(BLENDRA_MODULE);
    ASSERT_NE(m_module, nullptr);
    auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(void)>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllRegisterServer")));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
#endif
    NewMixer();
  }
  // A fresh graph with a fresh mixer in it.
  void NewMixer() {
    NewGraph();
    SafeRelease(&m_blendra);
    SafeRelease(&m_mixer);
    ASSERT_EQ(CoCreateInstance(CLSID_BlendraFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               (void**)&m_mixer),
              S_OK);
    ASSERT_EQ(m_mixer->QueryInterface(IID_IBlendra, (void**)&m_blendra), S_OK);
    ASSERT_EQ(m_graph->AddFilter(m_mixer, WSTR("mixer")), S_OK);
  }
  void TearDown() override {
    ReleaseGraph();
    SafeRelease(&m_blendra);
    SafeRelease(&m_mixer);
    GraphTest::TearDown();
    if (m_module) FreeLibrary(m_module);
  }
  HRESULT ConnectPins(IBaseFilter* up, IBaseFilter* down, LPCWSTR downPin) {
    IPin* out = FindPin(up, PINDIR_OUTPUT);
    IPin* in = downPin ? PinNamed(down, downPin) : FindPin(down, PINDIR_INPUT);
    HRESULT hr = out && in ? m_graph->ConnectDirect(out, in, nullptr) : E_FAIL;
    if (out) out->Release();
    if (in) in->Release();
    return hr;
  }
  // source1 -> DesktopVideo, source2 -> CamVideo (either may be null), mixer -> sink.
  void Build(CRgbSource* source1, CRgbSource* source2, CTestSink* sink, int w, int h) {
    ASSERT_EQ(m_blendra->SetOutputSize(w, h), S_OK);
    if (source1) {
      Add(source1, WSTR("source1"));
      ASSERT_EQ(ConnectPins(source1, m_mixer, WSTR("DesktopVideo")), S_OK);
    }
    if (source2) {
      Add(source2, WSTR("source2"));
      ASSERT_EQ(ConnectPins(source2, m_mixer, WSTR("CamVideo")), S_OK);
    }
    Add(sink, WSTR("sink"));
    ASSERT_EQ(ConnectPins(m_mixer, sink, nullptr), S_OK);
  }
  // Events queued so far with that code.
  int CountEvents(LONG wanted) {
    int n = 0;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      if (code == wanted) {
        EXPECT_EQ(p1, 0);
        EXPECT_EQ(p2, 0);
        n++;
      }
      m_events->FreeEventParams(code, p1, p2);
    }
    return n;
  }

  orv::test::TempRegistry m_registry;  // natively: the user's own registry is left alone
  HMODULE m_module = nullptr;
  IBaseFilter* m_mixer = nullptr;
  IBlendra* m_blendra = nullptr;
};

// Video 1 at 30 frames a second drives, Video 2 at 10 is drawn on top of it.
TEST_F(MixGraph, OneEventPerMixedFrame) {
  Ref<CRgbSource> one, two;
  Ref<CTestSink> sink;
  one->SetFormat(320, 240, 333333);
  one->SetFrameCount(30);
  two->SetFormat(160, 120, 1000000);
  two->SetFrameCount(10);
  sink->SetKeepData(true);
  Build(one.get(), two.get(), sink.get(), 320, 240);
  ASSERT_EQ(m_blendra->SetSettings(0, 0, 0, 0, 100, 50, 0, 0, 2), S_OK);
  ASSERT_EQ(m_control->Run(), S_OK);
  ASSERT_TRUE(sink->WaitForSamples(1, 20000));
  while (one->FramesDelivered() < 30 || two->FramesDelivered() < 10) std::this_thread::yield();
  // The mixer first, while the sink still takes every frame it delivers.
  ASSERT_EQ(m_mixer->Stop(), S_OK);
  ASSERT_EQ(m_control->Stop(), S_OK);
  const std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_GE(got.size(), 1u);
  ASSERT_LE(got.size(), 30u);
  EXPECT_EQ(CountEvents(EC_MIXED_FRAME), int(got.size()));
  REFERENCE_TIME last = -1;
  for (const ReceivedSample& s : got) {
    ASSERT_EQ(s.timeResult, S_OK);
    EXPECT_EQ(s.start % 333333, 0);
    EXPECT_EQ(s.stop - s.start, 333333);
    // A driving sample that comes while the worker is being woken for the
    // one before gives two frames of its times.
    EXPECT_GE(s.start, last);
    last = s.start;
    EXPECT_TRUE(s.syncPoint);
    EXPECT_FALSE(s.discontinuity);
    ASSERT_EQ(s.length, 320 * 240 * 3);
  }
  // Both stores hold their input's last frame.
  int w = 0, h = 0;
  ASSERT_EQ(m_blendra->CopyInputFrame(1, &w, &h, nullptr), S_OK);
  EXPECT_EQ(w * 1000 + h, 320240);
  ASSERT_EQ(m_blendra->CopyInputFrame(2, &w, &h, nullptr), S_OK);
  EXPECT_EQ(w * 1000 + h, 160120);
}

// One input alone drives.
TEST_F(MixGraph, OneInputDrives) {
  for (int input = 1; input <= 2; input++) {
    SCOPED_TRACE(input);
    NewMixer();
    Ref<CRgbSource> source;
    Ref<CTestSink> sink;
    source->SetFormat(64, 48, 400000);
    source->SetFrameCount(5);
    sink->SetCountOnly(true);
    Build(input == 1 ? source.get() : nullptr, input == 2 ? source.get() : nullptr, sink.get(), 64, 48);
    ASSERT_EQ(m_control->Run(), S_OK);
    EXPECT_TRUE(sink->WaitForSamples(1, 20000));
    ASSERT_EQ(m_control->Stop(), S_OK);
  }
}

// Only the desktop is connected when the graph runs, but the camera's pin
// had a connection or a type before, from a camera faster than the desktop:
// the desktop drives, and its frames make the output.
TEST_F(MixGraph, TheOneConnectedInputDrives) {
  enum Camera { kRemoved, kDisconnectedFirst, kQueried };
  struct Case {
    const char* name;
    Camera camera;
  } cases[] = {
      {"camera connected, then removed from the graph", kRemoved},
      {"camera connected and disconnected before the desktop", kDisconnectedFirst},
      {"camera pin only asked whether it accepts a type", kQueried},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewMixer();
    Ref<CRgbSource> desktop, camera;
    Ref<CTestSink> sink;
    desktop->SetFormat(64, 48, 400000);
    desktop->SetFrameCount(5);
    camera->SetFormat(32, 24, 333333);
    sink->SetCountOnly(true);
    ASSERT_EQ(m_blendra->SetOutputSize(64, 48), S_OK);
    Add(desktop.get(), WSTR("desktop"));
    switch (c.camera) {
      case kRemoved:
        ASSERT_EQ(ConnectPins(desktop, m_mixer, WSTR("DesktopVideo")), S_OK);
        Add(camera.get(), WSTR("camera"));
        ASSERT_EQ(ConnectPins(camera, m_mixer, WSTR("CamVideo")), S_OK);
        ASSERT_EQ(m_graph->RemoveFilter(camera), S_OK);
        break;
      case kDisconnectedFirst: {
        Add(camera.get(), WSTR("camera"));
        ASSERT_EQ(ConnectPins(camera, m_mixer, WSTR("CamVideo")), S_OK);
        IPin* out = FindPin(camera, PINDIR_OUTPUT);
        IPin* in = PinNamed(m_mixer, WSTR("CamVideo"));
        EXPECT_EQ(m_graph->Disconnect(out), S_OK);
        EXPECT_EQ(m_graph->Disconnect(in), S_OK);
        out->Release();
        in->Release();
        ASSERT_EQ(ConnectPins(desktop, m_mixer, WSTR("DesktopVideo")), S_OK);
        break;
      }
      case kQueried: {
        IPin* in = PinNamed(m_mixer, WSTR("CamVideo"));
        CMediaType mt;
        MakeRgb24Type(&mt, 32, 24, 333333);
        EXPECT_EQ(in->QueryAccept(&mt), S_OK);
        in->Release();
        ASSERT_EQ(ConnectPins(desktop, m_mixer, WSTR("DesktopVideo")), S_OK);
        break;
      }
    }
    Add(sink.get(), WSTR("sink"));
    ASSERT_EQ(ConnectPins(m_mixer, sink, nullptr), S_OK);
    ASSERT_EQ(m_control->Run(), S_OK);
    EXPECT_TRUE(sink->WaitForSamples(1, 20000));
    ASSERT_EQ(m_control->Stop(), S_OK);
  }
}

// The worker waits for the next driving sample when the graph stops; it is
// ended, and the next run starts a fresh one.
TEST_F(MixGraph, StopWhileTheWorkerWaits) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFormat(64, 48, 400000);
  source->SetFrameCount(2);
  sink->SetCountOnly(true);
  Build(source.get(), nullptr, sink.get(), 64, 48);
  for (int run = 1; run <= 3; run++) {
    SCOPED_TRACE(run);
    const LONGLONG before = sink->SampleCount();
    ASSERT_EQ(m_control->Run(), S_OK);
    ASSERT_TRUE(sink->WaitForSamples(before + 1, 20000));
    while (source->FramesDelivered() < 2 * run) std::this_thread::yield();
    ASSERT_EQ(m_control->Stop(), S_OK);
  }
  // Pausing and stopping again without samples.
  ASSERT_EQ(m_control->Pause(), S_OK);
  ASSERT_EQ(m_control->Stop(), S_OK);
}

// A host thread changes every setting, the output size and the background,
// and copies input frames, while both inputs stream.
TEST_F(MixGraph, HostCallsWhileStreaming) {
  orv::test::TempDir dir;
  const std::string bmp = dir.File("bg.bmp");
  orv::test::WriteBmp(bmp, orv::test::MakePicture(80, 60, [](int x, int y) { return uint32_t(x * 3 + y); }));
  const std::string target = orv::test::TargetPath(bmp);
  const WString path(target.begin(), target.end());
  Ref<CRgbSource> one, two;
  Ref<CTestSink> sink;
  one->SetFormat(320, 240, 333333);
  one->SetFrameCount(120);
  two->SetFormat(176, 144, 400000);
  two->SetFrameCount(120);
  sink->SetCountOnly(true);
  Build(one.get(), two.get(), sink.get(), 320, 240);
  std::atomic<bool> done{false};
  auto host = [&](int seed) {
    std::vector<BYTE> copy(320 * 240 * 3);
    BYTE* p = copy.data();
    for (int i = 0; i < 200 && !done.load(); i++) {
      const int k = i + seed;
      m_blendra->SetSettings(k % 50 - 10, k % 30, 320, 240, 200 - k % 250, k % 40, 176, 144, 1 + k % 3);
      BlendraSettings s;
      m_blendra->GetSettings(&s);
      m_blendra->SetChromaKey(1 + k % 2, k % 3 != 0, k % 256, 255 - k % 256, 0, k % 40, k % 2);
      const int sizes[][2] = {{320, 240}, {200, 100}, {400, 300}, {0, 0}};
      m_blendra->SetOutputSize(sizes[k % 4][0], sizes[k % 4][1]);
      if (k % 7 == 0) m_blendra->SetBackgroundImage(k % 2 ? path.c_str() : WSTR(""));
      int w = 0, h = 0;
      m_blendra->CopyInputFrame(1 + k % 2, &w, &h, &p);
    }
  };
  ASSERT_EQ(m_control->Run(), S_OK);
  std::thread a(host, 0), b(host, 13);
  ASSERT_TRUE(sink->WaitForSamples(10, 20000));
  done = true;
  a.join();
  b.join();
  ASSERT_EQ(m_mixer->Stop(), S_OK);
  ASSERT_EQ(m_control->Stop(), S_OK);
  EXPECT_EQ(CountEvents(EC_MIXED_FRAME), int(sink->SampleCount()));
}

}  // namespace
