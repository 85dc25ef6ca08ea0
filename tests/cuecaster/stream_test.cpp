// The source streaming in a filter graph: pacing, timestamps across stops,
// commands sent once, and the burst of samples that a stop leaves behind.
#include <gtest/gtest.h>

#include <thread>

#include "../common/test_env.h"
#include "cue_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class CueGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    m_init = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    ASSERT_EQ(orv::test::RegisterGraphClasses(), S_OK);
    ASSERT_NE(src.base, nullptr);
    ASSERT_EQ(
        CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, (void**)&graph),
        S_OK);
    HRESULT hr = S_OK;
    sink = new CCueSink(&hr);
    ASSERT_EQ(hr, S_OK);
    sink->NonDelegatingQueryInterface(IID_IBaseFilter, (void**)&sinkBase);
    ASSERT_EQ(graph->AddFilter(src.base, WSTR("Cues")), S_OK);
    ASSERT_EQ(graph->AddFilter(sinkBase, WSTR("Sink")), S_OK);
    ASSERT_EQ(graph->ConnectDirect(src.Pin(), sink->m_pin, NULL), S_OK);
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, (void**)&control), S_OK);
  }
  void TearDown() override {
    if (control) {
      control->Stop();
      control->Release();
    }
    if (graph) graph->Release();
    if (sinkBase) sinkBase->Release();
    if (SUCCEEDED(m_init)) CoUninitialize();
  }
  void Run() { ASSERT_TRUE(SUCCEEDED(control->Run())); }
  void Stop() { ASSERT_EQ(control->Stop(), S_OK); }
  CCueSinkPin* Sink() { return sink->m_pin; }

  // Within one run every sample follows the one before and carries its flags.
  static void ExpectContiguous(const std::vector<Received>& s, size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
      ASSERT_EQ(s[i].timeResult, S_OK) << i;
      EXPECT_EQ(s[i].stop - s[i].start, 10000) << i;
      EXPECT_TRUE(s[i].sync && s[i].discontinuity) << i;
      if (i > from) {
        ASSERT_EQ(s[i].start, s[i - 1].stop) << i;
      }
    }
  }

  SourceRef src;
  IGraphBuilder* graph = NULL;
  CCueSink* sink = NULL;
  IBaseFilter* sinkBase = NULL;
  IMediaControl* control = NULL;
  HRESULT m_init = E_FAIL;
};

TEST_F(CueGraph, StreamsOneSamplePerMillisecond) {
  // The type the connection agreed on is the pin's own.
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(src.Pin()->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.majortype, WMMEDIATYPE_Script);
  EXPECT_EQ(mt.formattype, WMFORMAT_Script);
  FreeMediaType(mt);

  const Clock::time_point start = Clock::now();
  Run();
  ASSERT_TRUE(Sink()->WaitFor(200));
  const double elapsed = Ms(Clock::now() - start);
  Stop();
  std::vector<Received> s = Sink()->Samples();
  ASSERT_GE(s.size(), 200u);
  EXPECT_EQ(s[0].start, 0);
  ExpectContiguous(s, 0, s.size());
  for (const Received& r : s) EXPECT_EQ(r.actual, 0);
  // Paced by the clock: 200 samples need 199 ticks after the first.
  EXPECT_GE(elapsed, 150.0);
}

TEST_F(CueGraph, CommandSetWhileRunningGoesOutOnce) {
  Run();
  ASSERT_TRUE(Sink()->WaitFor(20));
  ASSERT_EQ(src.Set(WSTR("TEXT"), WSTR("Hello world")), S_OK);
  const size_t setAt = Sink()->Count();
  ASSERT_TRUE(Sink()->WaitFor(setAt + 100));
  Stop();
  std::vector<Received> s = Sink()->Samples();
  int commands = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i].actual == 0) continue;
    commands++;
    EXPECT_EQ(s[i].Type(), WSTR("TEXT"));
    EXPECT_EQ(s[i].Param(), WSTR("Hello world"));
    EXPECT_EQ(s[i].actual, 2 * (4 + 11) + 4);
    EXPECT_GE(i, setAt);
  }
  EXPECT_EQ(commands, 1);
}

TEST_F(CueGraph, StopAndRunContinueTheCountAndTheCommand) {
  // Set before the first run: the very first sample carries it.
  ASSERT_EQ(src.Set(WSTR("TEXT"), WSTR("first")), S_OK);
  Run();
  ASSERT_TRUE(Sink()->WaitFor(50));
  Stop();
  const size_t firstRun = Sink()->Count();
  ASSERT_EQ(src.Set(WSTR("TEXT"), WSTR("after stop")), S_OK);
  Run();
  ASSERT_TRUE(Sink()->WaitFor(firstRun + 50));
  Stop();

  std::vector<Received> s = Sink()->Samples();
  EXPECT_EQ(s[0].start, 0);
  EXPECT_EQ(s[0].Param(), WSTR("first"));
  ExpectContiguous(s, 0, firstRun);
  ExpectContiguous(s, firstRun, s.size());
  // No restart at 0; a sample filled as the graph stopped may have been refused.
  const REFERENCE_TIME gap = s[firstRun].start - s[firstRun - 1].stop;
  EXPECT_TRUE(gap == 0 || gap == 10000) << gap;
  EXPECT_EQ(s[firstRun].Param(), WSTR("after stop"));
  for (size_t i = 1; i < s.size(); i++)
    if (i != firstRun) {
      EXPECT_EQ(s[i].actual, 0) << i;
    }
}

TEST_F(CueGraph, TicksPileUpWhileStoppedAndComeOutInABurst) {
  Run();
  ASSERT_TRUE(Sink()->WaitFor(20));
  Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t before = Sink()->Count();
  Run();
  ASSERT_TRUE(Sink()->WaitFor(before + 201));
  Stop();
  std::vector<Received> s = Sink()->Samples();
  // At pace 200 samples take 200 ms; the backlog of about 300 ticks lets
  // them through as fast as the sink takes them.
  EXPECT_LT(Ms(s[before + 200].arrival - s[before].arrival), 100.0);
}

TEST_F(CueGraph, TicksPileUpWhileDeliveryIsHeld) {
  Run();
  ASSERT_TRUE(Sink()->WaitFor(10));
  Sink()->SetGate(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const size_t held = Sink()->Count();
  Sink()->SetGate(true);
  ASSERT_TRUE(Sink()->WaitFor(held + 200));
  Stop();
  std::vector<Received> s = Sink()->Samples();
  EXPECT_LT(Ms(s[held + 199].arrival - s[held].arrival), 100.0);
  ExpectContiguous(s, 0, s.size());
}

}  // namespace
