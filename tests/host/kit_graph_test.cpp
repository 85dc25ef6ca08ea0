// The kit's filters in real graphs: connection negotiation and its
// refusals, allocators, streaming through run, pause and stop, in-place
// transforms that share or copy buffers, and the source worker.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "graph_fixture.h"

namespace {

const REFERENCE_TIME kFrame = 400000;  // 25 frames a second

// Fixture for the graph tests. GraphTest supplies m_graph, m_control and m_events. A test sets up
// its filters, adds them to the graph, connects them, then drives the graph through m_control and
// reads results back from the filters or from m_events.
class KitGraph : public GraphTest {
 protected:
  // Connects the source to the sink and runs the graph until the stream completes.
  void RunToCompletion(CRgbSource* source, CTestSink* sink) {
    // A failed ASSERT returns from this helper only, not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on to inspect a graph
    // that never ran.
    Add(source, WSTR("source"));
    Add(sink, WSTR("sink"));
    ASSERT_EQ(S_OK, ConnectFilters(source, sink));
    ASSERT_EQ(S_OK, m_control->Run());
    LONG code = 0;
    // Waits at most 10 seconds. Completion does not stop the graph, so a test that needs it
    // stopped calls Stop itself.
    ASSERT_EQ(S_OK, m_events->WaitForCompletion(10000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
  }
};

TEST_F(KitGraph, ConnectsWithTheSourceType) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  // An odd width makes the row padding visible: 641 pixels of 3 bytes are 1923 bytes, which round
  // up to 1924 for the 4-byte row alignment of a DIB. A width of 640 would give 1920 with or
  // without padding.
  source->SetFormat(641, 480, kFrame);
  Add(source.get(), WSTR("source"));
  Add(sink.get(), WSTR("sink"));
  ASSERT_EQ(S_OK, ConnectFilters(source, sink));
  CMediaType mt = sink->ConnectedType();
  EXPECT_EQ(MEDIASUBTYPE_RGB24, *mt.Subtype());
  EXPECT_EQ(ULONG(1924 * 480), mt.GetSampleSize());
  const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
  EXPECT_EQ(641, vih->bmiHeader.biWidth);
  EXPECT_EQ(kFrame, vih->AvgTimePerFrame);
}

// Each refusal leaves both pins unconnected; Connect reports no connection,
// ConnectDirect the reason.
TEST_F(KitGraph, RefusedConnectionsLeaveNothingConnected) {
  struct Case {
    const char* what;
    GUID sinkSubtype;
    HRESULT bufferResult;
    // S_OK can stand for "any failure" because the loop has already required FAILED(direct) before
    // it looks at this field.
    HRESULT direct;  // expected from ConnectDirect; S_OK: any failure
  } cases[] = {
      {"wrong subtype", MEDIASUBTYPE_RGB32, S_OK, S_OK},
      {"DecideBufferSize fails", MEDIASUBTYPE_RGB24, E_OUTOFMEMORY, E_OUTOFMEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<CRgbSource> source;
    Ref<CTestSink> sink;
    sink->SetAcceptedSubtype(c.sinkSubtype);
    source->SetBufferSizeResult(c.bufferResult);
    Add(source.get(), WSTR("source"));
    Add(sink.get(), WSTR("sink"));
    // The third argument asks for ConnectDirect, which hands back the pin's own error. The call
    // without it further down goes through Connect, which reports VFW_E_CANNOT_CONNECT whatever
    // the cause.
    HRESULT direct = ConnectFilters(source, sink, true);
    EXPECT_TRUE(FAILED(direct));
    if (c.direct != S_OK) {
      EXPECT_EQ(c.direct, direct);
    }
    // The same two pins are tried again, so this also depends on the direct attempt having left
    // them free. A pin that still counted as connected would fail for another reason.
    EXPECT_EQ(VFW_E_CANNOT_CONNECT, ConnectFilters(source, sink));
    // FindPin returns a reference that belongs to the caller, hence the two Release calls below.
    IPin* out = FindPin(source, PINDIR_OUTPUT);
    IPin* in = FindPin(sink, PINDIR_INPUT);
    IPin* peer = nullptr;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, out->ConnectedTo(&peer));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, in->ConnectedTo(&peer));
    out->Release();
    in->Release();
    // Both cases use the same graph, so each one takes its filters out before the next adds new
    // ones under the same names.
    EXPECT_EQ(S_OK, m_graph->RemoveFilter(source));
    EXPECT_EQ(S_OK, m_graph->RemoveFilter(sink));
  }
}

TEST_F(KitGraph, AllocatorGrantsTheDownstreamRequirements) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFormat(64, 48, kFrame);
  // The fields are count, size, alignment and prefix: 5 buffers aligned to 16 bytes. The size of 0
  // asks for nothing, so the frame alone decides it: 64 * 3 = 192 bytes a row, 192 * 48 = 9216 a
  // buffer.
  ALLOCATOR_PROPERTIES want = {5, 0, 16, 0};
  sink->SetRequirements(want);
  Add(source.get(), WSTR("source"));
  Add(sink.get(), WSTR("sink"));
  ASSERT_EQ(S_OK, ConnectFilters(source, sink));
  ALLOCATOR_PROPERTIES granted = source->Granted();
  // Count and size are lower bounds because an allocator may grant more than it was asked for.
  EXPECT_GE(granted.cBuffers, 5);
  EXPECT_GE(granted.cbBuffer, LONG(PaddedRowBytes24(64)) * 48);
  EXPECT_EQ(16, granted.cbAlign);
  ALLOCATOR_PROPERTIES actual;
  // The source's record of the grant must match what the allocator held by the sink reports. A
  // difference would mean that the two ends use different allocators or that the record is stale.
  ASSERT_EQ(S_OK, sink->Allocator()->GetProperties(&actual));
  EXPECT_EQ(granted.cBuffers, actual.cBuffers);
  EXPECT_EQ(granted.cbBuffer, actual.cbBuffer);
}

TEST_F(KitGraph, StreamsFramesWithTimesFlagsAndData) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFormat(32, 8, kFrame);
  source->SetFrameCount(6);
  sink->SetKeepData(true);
  ASSERT_NO_FATAL_FAILURE(RunToCompletion(source.get(), sink.get()));
  std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_EQ(6u, got.size());
  for (size_t n = 0; n < got.size(); n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(S_OK, got[n].timeResult);
    // Times follow from the frame index alone. Frame 2 runs from 800000 to 1200000, and each stop
    // equals the next start, so the stream has no gaps.
    EXPECT_EQ(REFERENCE_TIME(n) * kFrame, got[n].start);
    EXPECT_EQ(REFERENCE_TIME(n + 1) * kFrame, got[n].stop);
    EXPECT_TRUE(got[n].syncPoint);
    // Only the first sample after the start marks a break in the stream.
    EXPECT_EQ(n == 0, got[n].discontinuity);
    // This is an ASSERT because the check below indexes into the data. Rows of 32 pixels are 96
    // bytes and need no padding, so a frame is 768 bytes.
    ASSERT_EQ(LONG(PaddedRowBytes24(32)) * 8, got[n].length);
    // Compares one byte from inside the frame: pixel 5 of row 3, channel 1, at offset 3 * 96 + 3 *
    // 5 + 1 = 304. The pattern also takes the frame number, which ties the data to its sample.
    EXPECT_EQ(CRgbSource::PatternByte(5, 3, 1, LONGLONG(n)),
              got[n].data[3 * PaddedRowBytes24(32) + 3 * 5 + 1]);
  }
  EXPECT_EQ(1, sink->EndOfStreamCount());
}

TEST_F(KitGraph, RunPauseStopHundredTimes) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFormat(16, 16, kFrame);
  // No frame count is set, so the source must keep delivering for as long as each pass lasts, and
  // the sink only counts what arrives.
  sink->SetCountOnly(true);
  Add(source.get(), WSTR("source"));
  Add(sink.get(), WSTR("sink"));
  ASSERT_EQ(S_OK, ConnectFilters(source, sink));
  for (int i = 0; i < 100; i++) {
    SCOPED_TRACE(i);
    // The target below is relative to this count, so samples from earlier passes cannot satisfy
    // the wait. Each pass has to stream at least two new ones.
    LONGLONG before = sink->SampleCount();
    ASSERT_EQ(S_OK, m_control->Run());
    // Starting from -1, which is no filter state, shows that GetState really wrote a value.
    OAFilterState fs = -1;
    // State changes may finish asynchronously. GetState waits up to a second, and S_OK, unlike
    // VFW_S_STATE_INTERMEDIATE, means the change is complete.
    EXPECT_EQ(S_OK, m_control->GetState(1000, &fs));
    EXPECT_EQ(State_Running, fs);
    ASSERT_TRUE(sink->WaitForSamples(before + 2, 5000));
    ASSERT_EQ(S_OK, m_control->Pause());
    EXPECT_EQ(S_OK, m_control->GetState(1000, &fs));
    EXPECT_EQ(State_Paused, fs);
    ASSERT_EQ(S_OK, m_control->Stop());
    EXPECT_EQ(S_OK, m_control->GetState(1000, &fs));
    EXPECT_EQ(State_Stopped, fs);
  }
}

TEST_F(KitGraph, SourceWorkerRunsOnlyWhileActiveAndRestartsAtZero) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFormat(16, 16, kFrame);
  Add(source.get(), WSTR("source"));
  Add(sink.get(), WSTR("sink"));
  ASSERT_EQ(S_OK, ConnectFilters(source, sink));
  ASSERT_EQ(S_OK, m_control->Run());
  ASSERT_TRUE(sink->WaitForSamples(3, 5000));
  ASSERT_EQ(S_OK, m_control->Stop());
  // Read after Stop has returned. A worker that was still alive would raise the counter during the
  // sleep, and the comparison would fail.
  const LONGLONG stopped = source->FramesDelivered();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(stopped, source->FramesDelivered());

  // Empties the kept samples so that got[0] below is the first sample of the second run. The count
  // is read after this, so the wait holds whether or not clearing resets it.
  sink->ClearSamples();
  const LONGLONG count = sink->SampleCount();
  ASSERT_EQ(S_OK, m_control->Run());
  ASSERT_TRUE(sink->WaitForSamples(count + 1, 5000));
  ASSERT_EQ(S_OK, m_control->Stop());
  std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_FALSE(got.empty());
  // A second run is a new stream: times begin at 0 again and the first sample is marked as a
  // discontinuity, as if the source had never run.
  EXPECT_EQ(0, got[0].start);
  EXPECT_TRUE(got[0].discontinuity);
}

TEST_F(KitGraph, EndOfStreamWhilePausedCompletesAtRun) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFormat(16, 16, kFrame);
  source->SetFrameCount(2);
  Add(source.get(), WSTR("source"));
  Add(sink.get(), WSTR("sink"));
  ASSERT_EQ(S_OK, ConnectFilters(source, sink));
  ASSERT_EQ(S_OK, m_control->Pause());
  // The end of stream arrives while the graph is only paused, so both frames have to pass through
  // to the sink without waiting for Run.
  ASSERT_TRUE(sink->WaitForEndOfStream(5000));
  // The loop polls with a timeout of 0 until the queue is empty. Other events may be queued, but
  // completion must not be announced before the graph runs.
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) EXPECT_NE(EC_COMPLETE, code);
  ASSERT_EQ(S_OK, m_control->Run());
  ASSERT_EQ(S_OK, m_events->WaitForCompletion(5000, &code));
  EXPECT_EQ(EC_COMPLETE, code);
}

// Picking the default clock at the first pause, and every SetSyncSource,
// is announced to the application.
TEST_F(KitGraph, ClockChangesAreAnnounced) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFormat(16, 16, kFrame);
  Add(source.get(), WSTR("source"));
  Add(sink.get(), WSTR("sink"));
  ASSERT_EQ(S_OK, ConnectFilters(source, sink));
  // Empties the event queue and counts the clock changes in it, so each call reports only what
  // happened since the previous one.
  auto clockChanges = [this] {
    int n = 0;
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      if (code == EC_CLOCK_CHANGED) n++;
      // Some events carry strings or interface pointers in their parameters. This call releases
      // them, and it is due for every event taken with GetEvent.
      m_events->FreeEventParams(code, p1, p2);
    }
    return n;
  };
  // Baseline: adding and connecting filters does not touch the clock. It also leaves the queue
  // empty for the counts that follow.
  EXPECT_EQ(0, clockChanges());
  ASSERT_EQ(S_OK, m_control->Pause());
  ASSERT_EQ(S_OK, m_control->Stop());
  EXPECT_EQ(1, clockChanges());
  ASSERT_EQ(S_OK, m_control->Pause());  // the clock stays
  ASSERT_EQ(S_OK, m_control->Stop());
  EXPECT_EQ(0, clockChanges());
  IMediaFilter* mf = nullptr;
  ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf)));
  // Taking the clock away is a change too, and is announced like setting one.
  ASSERT_EQ(S_OK, mf->SetSyncSource(nullptr));
  mf->Release();
  EXPECT_EQ(1, clockChanges());
}

// The grabber's callback writes into each frame: downstream sees the change,
// in the very buffers the source filled when they share an allocator, in
// copies when the sink takes only its own.
TEST_F(KitGraph, InPlaceTransformSharesOrCopies) {
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "in place");
    // Each case in a graph of its own: Wine's graph, given new filters
    // after removing others, starts the source before the sink.
    NewGraph();
    Ref<CRgbSource> source;
    Ref<CGrabber> grabber;
    Ref<CTestSink> sink;
    source->SetFormat(16, 4, kFrame);
    source->SetFrameCount(4);
    sink->SetKeepData(true);
    // A sink that insists on its own allocator cannot share the source's buffers, so the grabber
    // has to copy each frame. The flag is set before connecting because allocators are settled
    // during the connection.
    sink->SetOwnAllocatorOnly(copy);
    grabber->SetCallback([](IMediaSample* s) {
      BYTE* p = nullptr;
      s->GetPointer(&p);
      p[0] = 0xAB;
      return S_OK;
    });
    Add(source.get(), WSTR("source"));
    Add(grabber.get(), WSTR("grabber"));
    Add(sink.get(), WSTR("sink"));
    ASSERT_EQ(S_OK, ConnectFilters(source, grabber));
    ASSERT_EQ(S_OK, ConnectFilters(grabber, sink));
    EXPECT_EQ(!copy, grabber->InPlace());
    ASSERT_EQ(S_OK, m_control->Run());
    LONG code = 0;
    ASSERT_EQ(S_OK, m_events->WaitForCompletion(10000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    ASSERT_EQ(S_OK, m_control->Stop());
    std::vector<ReceivedSample> got = sink->Samples();
    ASSERT_EQ(4u, got.size());
    for (size_t n = 0; n < got.size(); n++) {
      // Byte 0 is what the callback wrote. Byte 3, the first byte of pixel 1, was left alone and
      // must still carry the source's pattern, which in the copy case shows that the whole frame
      // was carried over and not just the edit.
      EXPECT_EQ(0xAB, got[n].data[0]);
      EXPECT_EQ(CRgbSource::PatternByte(1, 0, 0, LONGLONG(n)), got[n].data[3]);
      EXPECT_EQ(REFERENCE_TIME(n) * kFrame, got[n].start);
    }
    EXPECT_EQ(4, grabber->Count());
    // Lets go of this case's graph before the next pass builds its own.
    ReleaseGraph();
  }
}

TEST_F(KitGraph, GrabberDropsWhatItsCallbackRefuses) {
  Ref<CRgbSource> source;
  Ref<CGrabber> grabber;
  Ref<CTestSink> sink;
  source->SetFormat(8, 8, kFrame);
  source->SetFrameCount(6);
  // Numbers the callback's calls. Calls 0, 2 and 4 return S_OK and pass; calls 1, 3 and 5 return
  // S_FALSE and are dropped, so 3 of 6 frames arrive. S_FALSE drops a single frame without ending
  // the stream, which still completes.
  LONGLONG n = 0;
  grabber->SetCallback([&n](IMediaSample*) { return (n++ % 2) ? S_FALSE : S_OK; });
  Add(source.get(), WSTR("source"));
  Add(grabber.get(), WSTR("grabber"));
  Add(sink.get(), WSTR("sink"));
  ASSERT_EQ(S_OK, ConnectFilters(source, grabber));
  ASSERT_EQ(S_OK, ConnectFilters(grabber, sink));
  ASSERT_EQ(S_OK, m_control->Run());
  LONG code = 0;
  ASSERT_EQ(S_OK, m_events->WaitForCompletion(10000, &code));
  std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(0, got[0].start);
  // The second sample to arrive is frame 2. It keeps its own start of 800000; the gap left by
  // frame 1 is not closed.
  EXPECT_EQ(2 * kFrame, got[1].start);
}

TEST_F(KitGraph, RealTimeSourceWaitsForStreamTime) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFormat(8, 8, 100000);  // 100 frames a second
  source->SetFrameCount(5);
  source->SetRealTime(true);
  Add(source.get(), WSTR("source"));
  Add(sink.get(), WSTR("sink"));
  ASSERT_EQ(S_OK, ConnectFilters(source, sink));
  // Taken before Run, so the measured time includes the start-up and can only be longer than the
  // stream time. That keeps the lower bound valid. No upper bound is checked, as a busy machine
  // may be slow.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(S_OK, m_control->Run());
  LONG code = 0;
  ASSERT_EQ(S_OK, m_events->WaitForCompletion(10000, &code));
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(EC_COMPLETE, code);
  EXPECT_EQ(5, sink->SampleCount());
  // The fifth frame starts 40 ms into the stream.
  EXPECT_GE(ms, 40);
}

TEST_F(KitGraph, RawFileSourceEndsWithTheFile) {
  TempRegistry dir;  // only for its directory
  std::string path = dir.Dir() + "/frames.bgr";
  // The file holds 2 * 18 + 5 = 41 bytes, each with its own offset as its value, so a byte in a
  // sample tells which place in the file it came from.
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  // Two 3 x 2 frames, packed rows; the third is cut short.
  for (int i = 0; i < 2 * 18 + 5; i++) fputc(i, f);
  // Closing flushes the buffered bytes to disk before the source reads the file.
  fclose(f);
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFormat(3, 2, kFrame);
  source->SetFile(path);
  sink->SetKeepData(true);
  ASSERT_NO_FATAL_FAILURE(RunToCompletion(source.get(), sink.get()));
  std::vector<ReceivedSample> got = sink->Samples();
  // The 5 bytes left over do not fill a frame of 18. They end the stream instead of arriving as a
  // partial sample.
  ASSERT_EQ(2u, got.size());
  // Rows of 9 bytes padded to 12.
  EXPECT_EQ(18, got[1].data[0]);
  // The second row starts at offset 12 in the sample but at 9 within the packed frame, so it holds
  // file byte 18 + 9 = 27. Offset 8 below is the last byte of a first row, just before its
  // padding.
  EXPECT_EQ(18 + 9, got[1].data[12]);
  EXPECT_EQ(8, got[0].data[8]);
}

// Reads the file in binary mode, so no line endings are translated. A file that cannot be opened
// gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The sink's output file changes only when it is closed, and then holds
// every sample whole; nothing else is left in its folder.
TEST_F(KitGraph, SinkOutputFileIsReplacedWholeWhenClosed) {
  orv::test::TempDir dir;
  const std::string path = dir.File("frames.bgr");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fputs("old", f);
  fclose(f);
  EXPECT_FALSE(Ref<CTestSink>()->SetOutputFile(dir.Dir()));  // a folder
  EXPECT_FALSE(Ref<CTestSink>()->CloseOutputFile());         // nothing set

  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFormat(3, 2, kFrame);
  source->SetFrameCount(3);
  // The kept samples supply the expected contents of the file further down.
  sink->SetKeepData(true);
  ASSERT_TRUE(sink->SetOutputFile(path));
  ASSERT_NO_FATAL_FAILURE(RunToCompletion(source.get(), sink.get()));
  ASSERT_EQ(S_OK, m_control->Stop());
  // Neither the end of the stream nor Stop may touch the old file; CloseOutputFile alone replaces
  // it.
  EXPECT_EQ("old", ReadAll(path));

  ASSERT_TRUE(sink->CloseOutputFile());
  std::string expected;
  for (const ReceivedSample& s : sink->Samples()) expected.append(s.data.begin(), s.data.end());
  // Three frames of two 12-byte rows make 72 bytes. Checking this first keeps two empty strings
  // from passing as equal.
  EXPECT_EQ(3u * 12 * 2, expected.size());  // rows of 9 bytes padded to 12
  EXPECT_EQ(expected, ReadAll(path));
  size_t files = 0;
  // Counts whatever lies beside the output file, so a temporary file left behind by the
  // replacement would show up.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Dir()))
    files += entry.path() != path ? 1 : 0;
  EXPECT_EQ(0u, files);
}

// ---- Registration through the platform's filter mapper ----

WString ReadText(const WString& path, LPCWSTR value, DWORD* type = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return WSTR("<none>");
  BYTE data[2048];
  // Holds back one WCHAR because registry strings may be stored without a terminator. At the
  // largest size, 2046, the two zero bytes written below land at 2046 and 2047, the end of the
  // buffer.
  DWORD size = sizeof data - sizeof(WCHAR), t = 0;
  LSTATUS rc = RegQueryValueExW(key, value, nullptr, &t, data, &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return WSTR("<none>");
  if (type) *type = t;
  if (t != REG_SZ) return WSTR("<binary>");
  data[size] = data[size + 1] = 0;
  return WString(reinterpret_cast<const WCHAR*>(data));
}

// Changes ASCII letters only, which is enough for the hex digits of a GUID, so the comparison does
// not depend on the case in which it was stored.
WString Upper(WString s) {
  for (WCHAR& c : s)
    if (c >= 'a' && c <= 'z') c = WCHAR(c - 'a' + 'A');
  return s;
}

// The test filters' setup data goes into the registry through the
// CLSID_FilterMapper2 of the process (the platform's on Windows) and comes
// out again.
TEST(KitRegistration, RoundTripThroughTheFilterMapper) {
  TempRegistry registry;
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ASSERT_EQ(S_OK, orv::test::RegisterGraphClasses());
  const WString server = WSTR("CLSID\\{5D3C2B10-7A41-4E0B-9C61-2F106A3D8102}");
  const WString instance =
      WSTR("CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{5D3C2B10-7A41-4E0B-9C61-2F106A3D8102}");

  // Registers every class in the program's g_Templates table, then hands the filter setup data to
  // the filter mapper.
  ASSERT_EQ(S_OK, AMovieDllRegisterServer2(TRUE));
  WCHAR self[1024];
  // A null module means the running program, which is the server here, so its own path must appear
  // under InprocServer32.
  GetModuleFileNameW(nullptr, self, 1024);
  EXPECT_EQ(WString(self), ReadText(server + WSTR("\\InprocServer32"), nullptr));
  EXPECT_EQ(WSTR("Both"), ReadText(server + WSTR("\\InprocServer32"), WSTR("ThreadingModel")));
  EXPECT_EQ(WSTR("Orvane Test Sink"), ReadText(instance, WSTR("FriendlyName")));
  EXPECT_EQ(WSTR("{5D3C2B10-7A41-4E0B-9C61-2F106A3D8102}"), Upper(ReadText(instance, WSTR("CLSID"))));
  // FilterData is a packed binary block, so only its type is checked. Type starts at 0 and stays
  // there if the value is missing, which then fails the comparison.
  DWORD type = 0;
  ReadText(instance, WSTR("FilterData"), &type);
  EXPECT_EQ(DWORD(REG_BINARY), type);
  // Templates without setup data register only their server.
  EXPECT_EQ(WSTR("Orvane Grabber"), ReadText(WSTR("CLSID\\{5D3C2B10-7A41-4E0B-9C61-2F106A3D8103}"), nullptr));

  // Unregistering must remove the server entries, the mapper's instance and the entry of the class
  // that has no setup data.
  ASSERT_EQ(S_OK, AMovieDllRegisterServer2(FALSE));
  EXPECT_EQ(WSTR("<none>"), ReadText(server + WSTR("\\InprocServer32"), nullptr));
  EXPECT_EQ(WSTR("<none>"), ReadText(instance, WSTR("FriendlyName")));
  EXPECT_EQ(WSTR("<none>"), ReadText(WSTR("CLSID\\{5D3C2B10-7A41-4E0B-9C61-2F106A3D8103}"), nullptr));
  CoUninitialize();
}

}  // namespace
