// The frame source and frame sink through the public C functions, in a graph
// of the native graph manager: frames and times in and out, the errors, the
// end of the stream and the waits of a push.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "orvane/frames.h"
#include "orvgraph.h"

namespace {

// In units of 100 ns this is 40 ms, or 25 frames a second.
const REFERENCE_TIME kFrame = 400000;

struct Received {
  std::vector<BYTE> rows;  // the frame's rows, bottom first, width x 3 bytes each
  LONG stride, width, height;
  REFERENCE_TIME start, stop;
};

struct Collector {
  std::mutex lock;
  std::vector<Received> frames;

  // The rows are copied one by one without their filler, because the buffer is the sink's and is
  // read only during the call. The user pointer is the Collector given when the sink was created.
  static void STDMETHODCALLTYPE Callback(BYTE* frame, LONG stride, LONG width, LONG height, REFERENCE_TIME start,
                                         REFERENCE_TIME stop, void* user) {
    Collector* self = static_cast<Collector*>(user);
    Received r{{}, stride, width, height, start, stop};
    for (LONG y = 0; y < height; y++) {
      const BYTE* row = frame + ptrdiff_t(y) * stride;
      r.rows.insert(r.rows.end(), row, row + size_t(width) * 3);
    }
    // The lock is taken only after the pixels are copied. It's needed because frames arrive on
    // whichever thread pushes, which in some tests isn't the one that reads the list.
    std::lock_guard<std::mutex> hold(self->lock);
    self->frames.push_back(std::move(r));
  }
  size_t Count() {
    std::lock_guard<std::mutex> hold(lock);
    return frames.size();
  }
};

// Returns the filter's first pin, with a reference that the caller must release, or null if there
// is none.
IPin* PinOf(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  IPin* pin = nullptr;
  if (SUCCEEDED(filter->EnumPins(&pins))) {
    if (pins->Next(1, &pin, nullptr) != S_OK) pin = nullptr;
    pins->Release();
  }
  return pin;
}

// A graph of a frame source of w x h and a frame sink, connected unless asked not to.
class FramesGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(OrvGraphRegisterClasses(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&m_graph)),
              S_OK);
    ASSERT_EQ(m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)), S_OK);
    ASSERT_EQ(m_graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_events)), S_OK);
  }
  void TearDown() override {
    // The graph is stopped before the references go. Null members are skipped, since a test may
    // end before Build has made the filters, and COM is closed last, once no object is held.
    if (m_control) m_control->Stop();
    for (IUnknown* p : {static_cast<IUnknown*>(m_source), static_cast<IUnknown*>(m_sink),
                        static_cast<IUnknown*>(m_events), static_cast<IUnknown*>(m_control),
                        static_cast<IUnknown*>(m_graph)})
      if (p) p->Release();
    CoUninitialize();
  }
  // A new graph, nothing received.
  void Reset() {
    TearDown();
    // TearDown leaves the members pointing at released objects. They must be null before SetUp,
    // because the test framework runs TearDown once more at the end and would release them twice
    // if SetUp failed halfway.
    m_source = m_sink = nullptr;
    m_graph = nullptr;
    m_control = nullptr;
    m_events = nullptr;
    m_got.frames.clear();
    SetUp();
  }
  void Build(LONG width, LONG height, bool connect = true) {
    ASSERT_EQ(OrvFrameSourceCreate(width, height, kFrame, &m_source), S_OK);
    // The sink keeps the address of m_got for its callbacks, so the collector must outlive it. As
    // a fixture member it does, because TearDown releases the sink first.
    ASSERT_EQ(OrvFrameSinkCreate(Collector::Callback, &m_got, &m_sink), S_OK);
    ASSERT_EQ(m_graph->AddFilter(m_source, ORV_TEXT("source")), S_OK);
    ASSERT_EQ(m_graph->AddFilter(m_sink, ORV_TEXT("sink")), S_OK);
    if (!connect) return;
    IPin* out = PinOf(m_source);
    IPin* in = PinOf(m_sink);
    ASSERT_TRUE(out && in);
    EXPECT_EQ(m_graph->ConnectDirect(out, in, nullptr), S_OK);
    out->Release();
    in->Release();
  }
  // Frame n lasts from n to n + 1 frame times, so frame 2 runs from 800000 to 1200000. The offset
  // moves the start to the bottom row when the stride is negative.
  HRESULT Push(const std::vector<BYTE>& frame, LONG stride, LONGLONG n, ptrdiff_t offset = 0) {
    return OrvFrameSourcePush(m_source, frame.data() + offset, stride, n * kFrame, (n + 1) * kFrame);
  }

  IGraphBuilder* m_graph = nullptr;
  IMediaControl* m_control = nullptr;
  IMediaEvent* m_events = nullptr;
  IBaseFilter* m_source = nullptr;
  IBaseFilter* m_sink = nullptr;
  Collector m_got;
};

// The value depends on column, row, colour and frame, so swapped rows, colours or frames show up
// as differences. It wraps at 256; for example, x 1, y 2, colour 1 in frame 0 gives 7 + 26 + 61 =
// 94.
BYTE Pixel(LONG x, LONG y, int c, LONGLONG n) { return BYTE(x * 7 + y * 13 + c * 61 + n * 29); }

TEST_F(FramesGraph, HandsEveryFrameBackWithItsPixelsAndTimes) {
  // How the program's buffer holds its rows: bottom-up packed or with filler
  // bytes, or top-down (a negative stride from the bottom row).
  const struct {
    const char* name;
    LONG width, height, extra;
    bool topDown;
  } cases[] = {
      {"packed rows, width a multiple of 4", 8, 6, 0, false},
      {"filler after each row", 8, 6, 5, false},
      {"rows padded in the sample", 5, 3, 0, false},
      {"one pixel", 1, 1, 0, false},
      {"top-down buffer", 6, 4, 2, true},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // Each case needs a new graph, since the frame size is fixed when the source is created.
    Reset();
    Build(t.width, t.height);
    ASSERT_EQ(m_control->Run(), S_OK);
    const LONG pitch = t.width * 3 + t.extra;
    const int kFrames = 3;
    for (LONGLONG n = 0; n < kFrames; n++) {
      // Filler bytes keep the value 0xEE, so a copy that took them for pixels would be noticed.
      std::vector<BYTE> buffer(size_t(pitch) * size_t(t.height), 0xEE);
      for (LONG y = 0; y < t.height; y++) {
        // Row y from the bottom lies at row height-1-y of a top-down buffer.
        const LONG at = t.topDown ? t.height - 1 - y : y;
        for (LONG x = 0; x < t.width; x++)
          for (int c = 0; c < 3; c++) buffer[size_t(at) * size_t(pitch) + size_t(x) * 3 + c] = Pixel(x, y, c, n);
      }
      // The pointer passed is that of the bottom row in both layouts. In the top-down case of 6 x
      // 4 with 2 extra bytes, the pitch is 20, so the push starts at byte 60 with a stride of -20.
      if (t.topDown)
        ASSERT_EQ(Push(buffer, -pitch, n, ptrdiff_t(t.height - 1) * pitch), S_OK);
      else
        ASSERT_EQ(Push(buffer, pitch, n), S_OK);
    }
    // Delivered on the pushing thread: every frame is back already.
    ASSERT_EQ(m_got.Count(), size_t(kFrames));
    for (LONGLONG n = 0; n < kFrames; n++) {
      const Received& r = m_got.frames[size_t(n)];
      EXPECT_EQ(r.width, t.width);
      EXPECT_EQ(r.height, t.height);
      // Rows in the sample are padded to a multiple of 4 bytes, whatever the pushed pitch was:
      // width 5 gives 15 bytes and a stride of 16, while width 8 stays at 24.
      EXPECT_EQ(r.stride, (t.width * 3 + 3) & ~3);
      EXPECT_EQ(r.start, n * kFrame);
      EXPECT_EQ(r.stop, (n + 1) * kFrame);
      // Mismatches are counted rather than checked one by one, so a broken frame gives one failure
      // instead of one for each byte.
      size_t wrong = 0;
      for (LONG y = 0; y < t.height; y++)
        for (LONG x = 0; x < t.width; x++)
          for (int c = 0; c < 3; c++)
            if (r.rows[(size_t(y) * size_t(t.width) + size_t(x)) * 3 + c] != Pixel(x, y, c, n)) wrong++;
      EXPECT_EQ(wrong, 0u) << "frame " << n;
    }
  }
}

TEST_F(FramesGraph, RefusesBadArguments) {
  Build(8, 4);
  ASSERT_EQ(m_control->Run(), S_OK);
  std::vector<BYTE> frame(8 * 3 * 4);
  // Each refused row breaks one rule only. For the negative stride, byte 72 is the start of the
  // last of four 24-byte rows, so the pointer is right and just the stride is too short.
  const struct {
    const char* name;
    IBaseFilter* filter;
    const BYTE* frame;
    LONG stride;
    REFERENCE_TIME start, stop;
    HRESULT expected;
  } pushes[] = {
      {"no frame", m_source, nullptr, 24, 0, 1, E_POINTER},
      {"stride shorter than a row", m_source, frame.data(), 23, 0, 1, E_INVALIDARG},
      {"negative stride shorter than a row", m_source, frame.data() + 72, -23, 0, 1, E_INVALIDARG},
      {"stop before start", m_source, frame.data(), 24, 10, 9, E_INVALIDARG},
      {"no filter", nullptr, frame.data(), 24, 0, 1, E_INVALIDARG},
      {"a filter that is no frame source", m_sink, frame.data(), 24, 0, 1, E_INVALIDARG},
      {"a frame without duration", m_source, frame.data(), 24, 5, 5, S_OK},
  };
  for (const auto& t : pushes) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(OrvFrameSourcePush(t.filter, t.frame, t.stride, t.start, t.stop), t.expected);
  }
  // Of all the pushes only the one with equal start and stop was accepted, so exactly one frame
  // may have reached the sink.
  EXPECT_EQ(m_got.Count(), 1u);
  EXPECT_EQ(OrvFrameSourceEndOfStream(m_sink), E_INVALIDARG);
  EXPECT_EQ(OrvFrameSourceEndOfStream(nullptr), E_INVALIDARG);

  // The rows at 16384 and 16385 mark the upper limit from both sides, and a duration of 1 is the
  // shortest that passes.
  const struct {
    const char* name;
    LONG width, height;
    REFERENCE_TIME duration;
    HRESULT expected;
  } creations[] = {
      {"no width", 0, 4, kFrame, E_INVALIDARG},
      {"negative height", 4, -4, kFrame, E_INVALIDARG},
      {"too wide", 16385, 4, kFrame, E_INVALIDARG},
      {"no duration", 4, 4, 0, E_INVALIDARG},
      {"the largest", 16384, 16384, 1, S_OK},
  };
  for (const auto& t : creations) {
    SCOPED_TRACE(t.name);
    // The pointer starts as a non-null dummy that is never used as a filter. A failed creation has
    // to clear it, which the comparison below checks against the expected result.
    IBaseFilter* made = reinterpret_cast<IBaseFilter*>(&frame);
    EXPECT_EQ(OrvFrameSourceCreate(t.width, t.height, t.duration, &made), t.expected);
    EXPECT_EQ(made == nullptr, FAILED(t.expected));
    if (made) made->Release();
  }
  EXPECT_EQ(OrvFrameSourceCreate(4, 4, kFrame, nullptr), E_POINTER);
  IBaseFilter* sink = nullptr;
  EXPECT_EQ(OrvFrameSinkCreate(nullptr, nullptr, &sink), E_POINTER);
  EXPECT_EQ(sink, nullptr);
  EXPECT_EQ(OrvFrameSinkCreate(Collector::Callback, nullptr, nullptr), E_POINTER);
}

TEST_F(FramesGraph, PushFailsOnAPinNotConnected) {
  Build(8, 4, false);
  std::vector<BYTE> frame(8 * 3 * 4);
  // The graph isn't running either, yet this returns at once: an unconnected pin is an error, not
  // something a push waits for.
  EXPECT_EQ(Push(frame, 24, 0), VFW_E_NOT_CONNECTED);
}

TEST_F(FramesGraph, EndOfStreamCompletesTheGraphAndAStopStartsANewStream) {
  Build(8, 4);
  std::vector<BYTE> frame(8 * 3 * 4, 0x40);
  ASSERT_EQ(m_control->Run(), S_OK);
  ASSERT_EQ(Push(frame, 24, 0), S_OK);
  ASSERT_EQ(OrvFrameSourceEndOfStream(m_source), S_OK);
  LONG code = 0;
  // The end of the stream has to travel through the sink to the graph before this event comes. The
  // limit of 10 seconds keeps a lost event from hanging the test.
  ASSERT_EQ(m_events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // Once the stream has ended, a push is refused even though the graph is still running.
  EXPECT_EQ(Push(frame, 24, 1), VFW_E_WRONG_STATE);

  ASSERT_EQ(m_control->Stop(), S_OK);
  EXPECT_EQ(Push(frame, 24, 1), VFW_E_WRONG_STATE);  // still the ended stream, and no graph running
  // Running again after the stop opens a new stream, so pushes are accepted and times may start
  // from 0 again. Both refused pushes left no frame, which is why the total is 2.
  ASSERT_EQ(m_control->Run(), S_OK);
  EXPECT_EQ(Push(frame, 24, 0), S_OK);
  EXPECT_EQ(m_got.Count(), 2u);
}

TEST_F(FramesGraph, APushBeforeTheGraphRunsWaitsForIt) {
  Build(8, 4);
  std::vector<BYTE> frame(8 * 3 * 4, 0x55);
  std::atomic<HRESULT> result{E_FAIL};
  // Either thread may get there first. Whether the push waits for Run or comes after it, the frame
  // must arrive. The result starts at E_FAIL, so S_OK can come only from the push.
  std::thread pusher([&] { result = Push(frame, 24, 0); });
  ASSERT_EQ(m_control->Run(), S_OK);
  // The join makes sure that the push has returned before its result and the collected frame are
  // read.
  pusher.join();
  EXPECT_EQ(result.load(), S_OK);
  ASSERT_EQ(m_got.Count(), 1u);
  EXPECT_EQ(m_got.frames[0].rows[0], 0x55);
}

TEST_F(FramesGraph, EndOfStreamReleasesAPushThatWaitsForAStoppedGraph) {
  Build(8, 4);
  std::vector<BYTE> frame(8 * 3 * 4);
  std::atomic<bool> done{false};
  std::atomic<HRESULT> result{E_FAIL};
  std::thread pusher([&] {
    // The result is stored before the flag, so once the loop below sees done, the result is final.
    result = Push(frame, 24, 0);
    done = true;
  });
  // Each call ends the pushes waiting at that moment: repeated until the
  // pusher has come to wait and gone.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A call made before the pusher waits releases nobody, so a single one could be too early. The
  // time limit turns a push that never returns into a failure at the check below.
  while (!done && std::chrono::steady_clock::now() < limit) {
    EXPECT_EQ(OrvFrameSourceEndOfStream(m_source), S_OK);
    std::this_thread::yield();
  }
  ASSERT_TRUE(done.load());
  pusher.join();
  // A push released in this way reports the wrong state and drops its frame, so nothing may reach
  // the sink.
  EXPECT_EQ(result.load(), VFW_E_WRONG_STATE);
  EXPECT_EQ(m_got.Count(), 0u);
}

}  // namespace
