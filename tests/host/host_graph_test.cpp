// The native graph manager and filter mapper through their COM interfaces:
// filters and names, connections and their misuse, state changes in order,
// the default clock, events and completion, registration of a filter
// library, a damaged registry, and the orvane registration commands.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "filterdata.h"
#include "graph_fixture.h"
#include "orvane_command.h"

// The same value as in tests/host/filterlib.cpp. The tests reach the library's filter by this ID,
// so the two must stay equal, and so must the text forms in ReadFilterData and
// RegisterListUnregister.
DEFINE_GUID(CLSID_OrvTestLibFilter, 0x9B1E4C70, 0x2D5A, 0x4F63, 0x8E, 0x21, 0x7C, 0x4B, 0x0A, 0x9D, 0x3E,
            0x01);

namespace {

// In units of 100 ns: 400000 is 40 ms, or 25 frames a second.
const REFERENCE_TIME kFrame = 400000;

class HostGraph : public GraphTest {};

// A grabber that logs its state changes into a shared list.
class CProbe : public CGrabber {
 public:
  // Both pointers are kept as given, so the list and the name must outlive the probe.
  CProbe(HRESULT* phr, std::vector<std::string>* log, const char* name)
      : CGrabber(phr), m_log(log), m_name(name) {}
  // The entry is made before the base class acts, here and in Run and Stop, so the list shows the
  // order in which the graph makes its calls.
  STDMETHODIMP Pause() override {
    m_log->push_back(std::string("pause ") + m_name);
    return CGrabber::Pause();
  }
  STDMETHODIMP Run(REFERENCE_TIME t) override {
    m_log->push_back(std::string("run ") + m_name);
    return CGrabber::Run(t);
  }
  STDMETHODIMP Stop() override {
    m_log->push_back(std::string("stop ") + m_name);
    return CGrabber::Stop();
  }

 private:
  std::vector<std::string>* m_log;
  const char* m_name;
};

TEST_F(HostGraph, NamesFiltersAndFindsThem) {
  Ref<CTestSink> a;
  Ref<CTestSink> b;
  Ref<CTestSink> c;
  EXPECT_EQ(S_OK, m_graph->AddFilter(a, u"sink"));
  // A name already taken is no failure: the code is a success code, and the filter joins under
  // another name, which is read back below.
  EXPECT_EQ(VFW_S_DUPLICATE_NAME, m_graph->AddFilter(b, u"sink"));
  EXPECT_EQ(S_OK, m_graph->AddFilter(c, nullptr));
  // The name is new but the filter is in the graph already, and that alone must make the call
  // fail.
  EXPECT_TRUE(FAILED(m_graph->AddFilter(a, u"again")));
  EXPECT_EQ(E_POINTER, m_graph->AddFilter(nullptr, u"x"));

  FILTER_INFO info;
  ASSERT_EQ(S_OK, b->QueryFilterInfo(&info));
  // QueryFilterInfo hands out pGraph with a reference, so it is released once the name has been
  // copied.
  EXPECT_EQ(static_cast<IFilterGraph*>(m_graph), info.pGraph);
  std::u16string bName = info.achName;
  info.pGraph->Release();
  EXPECT_NE(u"sink", bName);

  IBaseFilter* found = nullptr;
  ASSERT_EQ(S_OK, m_graph->FindFilterByName(u"sink", &found));
  EXPECT_EQ(static_cast<IBaseFilter*>(a), found);
  found->Release();
  ASSERT_EQ(S_OK, m_graph->FindFilterByName(bName.c_str(), &found));
  EXPECT_EQ(static_cast<IBaseFilter*>(b), found);
  found->Release();
  // found still holds the pointer released above, so the null seen next shows that a failed search
  // clears it.
  EXPECT_EQ(VFW_E_NOT_FOUND, m_graph->FindFilterByName(u"none", &found));
  EXPECT_EQ(nullptr, found);

  IEnumFilters* e = nullptr;
  ASSERT_EQ(S_OK, m_graph->EnumFilters(&e));
  IBaseFilter* list[4] = {};
  ULONG got = 0;
  // Four are asked for and three are there: the enumerator returns S_FALSE, yet the three it did
  // hand out carry references that must be released.
  EXPECT_EQ(S_FALSE, e->Next(4, list, &got));
  EXPECT_EQ(3u, got);
  for (ULONG i = 0; i < got; i++) list[i]->Release();
  e->Release();

  EXPECT_EQ(S_OK, m_graph->RemoveFilter(b));
  EXPECT_EQ(VFW_E_NOT_FOUND, m_graph->RemoveFilter(b));
  // Outside a graph pGraph is null, so this time there is no reference to give back.
  ASSERT_EQ(S_OK, b->QueryFilterInfo(&info));
  EXPECT_EQ(nullptr, info.pGraph);
}

TEST_F(HostGraph, RefusesMisusedConnections) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  Ref<CTestSink> outside;
  Add(source.get(), u"source");
  Add(sink.get(), u"sink");
  IPin* out = FindPin(source, PINDIR_OUTPUT);
  IPin* in = FindPin(sink, PINDIR_INPUT);
  IPin* foreign = FindPin(outside, PINDIR_INPUT);
  // The arguments are swapped on purpose: the output pin has to come first.
  EXPECT_EQ(VFW_E_INVALID_DIRECTION, m_graph->ConnectDirect(in, out, nullptr));
  // The third filter was not added to the graph, so its pin is refused by the direct and by the
  // intelligent connect alike.
  EXPECT_EQ(VFW_E_NOT_IN_GRAPH, m_graph->ConnectDirect(out, foreign, nullptr));
  EXPECT_EQ(VFW_E_NOT_IN_GRAPH, m_graph->Connect(out, foreign));
  ASSERT_EQ(S_OK, m_graph->Connect(out, in));
  EXPECT_EQ(VFW_E_ALREADY_CONNECTED, m_graph->Connect(out, in));
  ASSERT_EQ(S_OK, m_control->Run());
  // Connections may change only while the graph is stopped; the same call succeeds after Stop.
  EXPECT_EQ(VFW_E_NOT_STOPPED, m_graph->Disconnect(in));
  ASSERT_EQ(S_OK, m_control->Stop());
  EXPECT_EQ(S_OK, m_graph->Disconnect(in));
  // Disconnect acts on one end, so a full separation takes a call for each pin. The output's
  // ConnectedTo then confirms that no peer is left.
  EXPECT_EQ(S_OK, m_graph->Disconnect(out));
  IPin* peer = nullptr;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, out->ConnectedTo(&peer));
  out->Release();
  in->Release();
  foreign->Release();
}

TEST_F(HostGraph, ChangesStateDownstreamFirst) {
  // TearDown stops the graph once more, when this list is already gone. A probe still in the graph
  // by then would write into a destroyed vector.
  std::vector<std::string> log;
  HRESULT hr = S_OK;
  // Made by hand because Ref passes just the HRESULT to the constructor, and a probe needs its log
  // and name as well. The AddRef calls below stand in for Ref's.
  CProbe* a = new CProbe(&hr, &log, "a");
  CProbe* b = new CProbe(&hr, &log, "b");
  a->AddRef();
  b->AddRef();
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFormat(8, 8, kFrame);
  source->SetFrameCount(1);
  // Added in an order that is not the stream's.
  Add(b, u"b");
  Add(source.get(), u"source");
  Add(a, u"a");
  Add(sink.get(), u"sink");
  ASSERT_EQ(S_OK, ConnectFilters(source, a));
  ASSERT_EQ(S_OK, ConnectFilters(a, b));
  ASSERT_EQ(S_OK, ConnectFilters(b, sink));
  // Drops whatever was logged while connecting, so that the comparison covers just Run and Stop.
  log.clear();
  ASSERT_EQ(S_OK, m_control->Run());
  ASSERT_EQ(S_OK, m_control->Stop());
  // The stream runs source, a, b, sink, so b comes before a in each step: a receiver is ready
  // before its sender starts. Run from the stopped state passes through pause first, hence three
  // pairs for two calls.
  std::vector<std::string> want = {"pause b", "pause a", "run b", "run a", "stop b", "stop a"};
  EXPECT_EQ(want, log);
  // The log goes with this test: the probes leave the graph first.
  EXPECT_EQ(S_OK, m_graph->RemoveFilter(a));
  EXPECT_EQ(S_OK, m_graph->RemoveFilter(b));
  // RemoveFilter gave up the graph's reference; this gives up the test's own.
  a->Release();
  b->Release();
}

TEST_F(HostGraph, DefaultClockDrivesStreamTime) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  Add(source.get(), u"source");
  Add(sink.get(), u"sink");
  ASSERT_EQ(S_OK, ConnectFilters(source, sink));
  ASSERT_EQ(S_OK, m_control->Run());
  IMediaFilter* mf = nullptr;
  // The clock is reached through the graph's IMediaFilter. The test set none, so a clock found
  // here was supplied by the graph.
  ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&mf)));
  IReferenceClock* graphClock = nullptr;
  ASSERT_EQ(S_OK, mf->GetSyncSource(&graphClock));
  ASSERT_NE(nullptr, graphClock);
  // Both filters must hold the very clock the graph reports, compared by pointer. GetSyncSource
  // adds a reference, released in each round.
  for (IBaseFilter* f : {static_cast<IBaseFilter*>(source), static_cast<IBaseFilter*>(sink)}) {
    IReferenceClock* c = nullptr;
    ASSERT_EQ(S_OK, f->GetSyncSource(&c));
    EXPECT_EQ(graphClock, c);
    if (c) c->Release();
  }
  // Stream time starts a little after Run and then follows the clock.
  CRefTime t1, t2;
  ASSERT_EQ(S_OK, sink->StreamTime(t1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(S_OK, sink->StreamTime(t2));
  EXPECT_GT(t2.m_time, t1.m_time);
  // Run sets the start slightly ahead, so stream time may still be negative here. The bound is
  // -200000 units of 100 ns, which is 20 ms before the start.
  EXPECT_GT(t1.m_time, -20 * 10000);
  // The clock cannot be swapped under a running graph, so the change to none below waits for Stop.
  EXPECT_EQ(VFW_E_NOT_STOPPED, mf->SetSyncSource(nullptr));
  ASSERT_EQ(S_OK, m_control->Stop());

  // Without a clock the graph runs too, and the filters have none.
  ASSERT_EQ(S_OK, mf->SetSyncSource(nullptr));
  ASSERT_EQ(S_OK, m_control->Run());
  // Starts as a pointer that is not null, so that the null found afterwards must have been written
  // by GetSyncSource.
  IReferenceClock* c = graphClock;
  EXPECT_EQ(S_OK, sink->GetSyncSource(&c));
  EXPECT_EQ(nullptr, c);
  // The count is taken with the graph running, so one more sample proves that frames still flow
  // with no clock to time them.
  const LONGLONG n = sink->SampleCount();
  EXPECT_TRUE(sink->WaitForSamples(n + 1, 5000));
  ASSERT_EQ(S_OK, m_control->Stop());
  graphClock->Release();
  mf->Release();
}

// Two separate streams in one graph: the fast one ends after 2 frames, the slow one after 20
// frames of 10 ms, about 200 ms. A single EC_COMPLETE is due, after the slower of them.
TEST_F(HostGraph, CompletesOnceEveryRendererHasFinished) {
  Ref<CRgbSource> fast;
  Ref<CTestSink> fastSink;
  Ref<CRgbSource> slow;
  Ref<CTestSink> slowSink;
  fast->SetFormat(8, 8, kFrame);
  fast->SetFrameCount(2);
  slow->SetFormat(8, 8, 100000);
  slow->SetFrameCount(20);
  slow->SetRealTime(true);
  Add(fast.get(), u"fast");
  Add(fastSink.get(), u"fast sink");
  Add(slow.get(), u"slow");
  Add(slowSink.get(), u"slow sink");
  ASSERT_EQ(S_OK, ConnectFilters(fast, fastSink));
  ASSERT_EQ(S_OK, ConnectFilters(slow, slowSink));
  ASSERT_EQ(S_OK, m_control->Run());
  ASSERT_TRUE(fastSink->WaitForEndOfStream(5000));
  // If the slow sink has ended too, EC_COMPLETE may rightly be in the queue, so the check is left
  // out. Otherwise the queue is read with a zero timeout until it is empty, and none of its events
  // may be a completion.
  if (slowSink->EndOfStreamCount() == 0) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) EXPECT_NE(EC_COMPLETE, code);
  }
  LONG code = 0;
  ASSERT_EQ(S_OK, m_events->WaitForCompletion(10000, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  EXPECT_EQ(1, slowSink->EndOfStreamCount());
  EXPECT_EQ(20, slowSink->SampleCount());
}

// A filter that says through IAMFilterMiscFlags that it renders nothing is
// not waited for, whatever its pins.
TEST_F(HostGraph, CountsTheRenderersTheirFlagsName) {
  Ref<CRgbSource> fast;
  Ref<CTestSink> renderer;
  Ref<CRgbSource> slow;
  Ref<CTestSink> bystander;
  fast->SetFormat(8, 8, kFrame);
  fast->SetFrameCount(2);
  slow->SetFormat(8, 8, 100000);
  // 50 frames of 100000 units, 10 ms each, keep this stream going for half a second, well past the
  // end of the fast one.
  slow->SetFrameCount(50);
  slow->SetRealTime(true);
  // Zero clears the renderer flag. The sink has an input pin and no output, so without its flags
  // it would pass for a renderer.
  bystander->SetMiscFlags(0);
  Add(fast.get(), u"fast");
  Add(renderer.get(), u"renderer");
  Add(slow.get(), u"slow");
  Add(bystander.get(), u"bystander");
  ASSERT_EQ(S_OK, ConnectFilters(fast, renderer));
  ASSERT_EQ(S_OK, ConnectFilters(slow, bystander));
  ASSERT_EQ(S_OK, m_control->Run());
  LONG code = 0;
  // The wait is longer than the slow stream, so a graph that counted the bystander would complete
  // as well. The bystander's end-of-stream count of 0 is what tells the two apart.
  ASSERT_EQ(S_OK, m_events->WaitForCompletion(5000, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  EXPECT_EQ(1, renderer->EndOfStreamCount());
  EXPECT_EQ(0, bystander->EndOfStreamCount());  // half a second of frames still to come
}

TEST_F(HostGraph, WaitForCompletionNeedsARunningGraphAndTimesOut) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  Add(source.get(), u"source");
  Add(sink.get(), u"sink");
  ASSERT_EQ(S_OK, ConnectFilters(source, sink));
  // Starts as -1, so that the 0 checked at the end must have been written by a call and is not
  // left over.
  LONG code = -1;
  // A stopped graph cannot complete, so the call is refused at once and does not count as a
  // timeout.
  EXPECT_EQ(VFW_E_WRONG_STATE, m_events->WaitForCompletion(0, &code));
  ASSERT_EQ(S_OK, m_control->Run());
  EXPECT_EQ(E_ABORT, m_events->WaitForCompletion(30, &code));
  EXPECT_EQ(0, code);
}

TEST_F(HostGraph, QueuesEventsBehindItsHandle) {
  IMediaEventSink* sinkIf = nullptr;
  ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sinkIf)));
  OAEVENT handle = 0;
  ASSERT_EQ(S_OK, m_events->GetEventHandle(&handle));
  // The handle belongs to the graph, so the test waits on it but does not close it.
  HANDLE h = reinterpret_cast<HANDLE>(handle);
  // A zero timeout makes the wait a plain look at the handle: unset while the queue is empty, set
  // once Notify has queued an event.
  EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(h, 0));
  ASSERT_EQ(S_OK, sinkIf->Notify(EC_USER + 1, 5, 6));
  EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(h, 0));
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(S_OK, m_events->GetEvent(&code, &p1, &p2, 0));
  EXPECT_EQ(EC_USER + 1, code);
  EXPECT_EQ(5, p1);
  EXPECT_EQ(6, p2);
  EXPECT_EQ(S_OK, m_events->FreeEventParams(code, p1, p2));
  // Reading the last event unset the handle again, so it follows the state of the queue and not
  // the number of Notify calls.
  EXPECT_EQ(DWORD(WAIT_TIMEOUT), WaitForSingleObject(h, 0));
  // On an empty queue GetEvent waits out its 10 ms and returns E_ABORT.
  EXPECT_EQ(E_ABORT, m_events->GetEvent(&code, &p1, &p2, 10));
  sinkIf->Release();
}

// With no reader, a frame event per frame fills the queue: past 1024 events
// only completion, aborts and errors are queued; what is dropped is freed.
TEST_F(HostGraph, FullEventQueueDropsAllButCompletionAndErrors) {
  const LONG kMixedFrame = 0x464;
  const size_t kLimit = 1024;
  IMediaEventSink* sinkIf = nullptr;
  ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sinkIf)));
  // Completion goes straight to the queue, not through the renderer count.
  ASSERT_EQ(S_OK, m_events->CancelDefaultHandling(EC_COMPLETE));
  LONG code = 0;
  // An event already in the queue would take one of the 1024 places and upset the count below.
  LONG_PTR p1 = 0, p2 = 0;
  while (m_events->GetEvent(&code, &p1, &p2, 0) == S_OK) m_events->FreeEventParams(code, p1, p2);

  // Fills the queue exactly to the limit. The index travels as the first parameter, so the reading
  // loop can check both order and completeness.
  for (size_t i = 0; i < kLimit; i++) ASSERT_EQ(S_OK, sinkIf->Notify(kMixedFrame, LONG_PTR(i), 0));
  const struct {
    LONG code;
    bool kept;
  } cases[] = {
      {kMixedFrame, false},
      {EC_COMPLETE, true},
      {EC_OLE_EVENT, false},
      {EC_USERABORT, true},
      {EC_ERRORABORT, true},
      {0x45 /* EC_ERRORABORTEX */, true},
      {EC_CLOCK_CHANGED, false},
      {EC_STREAM_ERROR_STOPPED, true},
      {EC_STREAM_ERROR_STILLPLAYING, true},
      {EC_ERROR_STILLPLAYING, true},
      {EC_USER + 1, false},
      {kMixedFrame, false},
  };
  // The codes that should get in although the queue is full, in the order sent: seven of the
  // twelve cases.
  std::vector<LONG> kept;
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    LONG_PTR param = LONG_PTR(1000 + i);
    // A dropped OLE event's strings are freed with it (the leak checker sees them otherwise).
    if (cases[i].code == EC_OLE_EVENT) param = LONG_PTR(SysAllocString(u"dropped"));
    // Notify returns S_OK for a dropped event too, so the sender cannot tell. The parameters of an
    // OLE event are strings to be freed, so the second one must be null here and not the marker 7.
    ASSERT_EQ(S_OK, sinkIf->Notify(cases[i].code, param, cases[i].code == EC_OLE_EVENT ? 0 : 7));
    if (cases[i].kept) kept.push_back(cases[i].code);
  }

  // The first 1024 events come back untouched: a full queue turns away newcomers and does not push
  // out what it holds.
  for (size_t i = 0; i < kLimit; i++) {
    ASSERT_EQ(S_OK, m_events->GetEvent(&code, &p1, &p2, 0)) << i;
    EXPECT_EQ(kMixedFrame, code);
    EXPECT_EQ(LONG_PTR(i), p1);
  }
  // The seven kept events follow in order, so the queue had grown past its limit to 1031.
  for (LONG want : kept) {
    ASSERT_EQ(S_OK, m_events->GetEvent(&code, &p1, &p2, 0)) << want;
    EXPECT_EQ(want, code);
    EXPECT_EQ(7, p2);
  }
  // An empty queue at this point shows that the other five events were dropped and not merely
  // delayed.
  EXPECT_EQ(E_ABORT, m_events->GetEvent(&code, &p1, &p2, 0));

  // Once read, the queue takes every event again.
  EXPECT_EQ(S_OK, sinkIf->Notify(kMixedFrame, 1, 2));
  sinkIf->Release();
  ASSERT_EQ(S_OK, m_events->GetEvent(&code, &p1, &p2, 0));
  EXPECT_EQ(kMixedFrame, code);
}

TEST_F(HostGraph, CancelledDefaultHandlingPassesEachCompletion) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFrameCount(1);
  Add(source.get(), u"source");
  Add(sink.get(), u"sink");
  ASSERT_EQ(S_OK, ConnectFilters(source, sink));
  // By default the graph takes in the renderers' EC_COMPLETE events and posts one of its own when
  // the last has come. Cancelling lets the renderer's own event through to the queue.
  ASSERT_EQ(S_OK, m_events->CancelDefaultHandling(EC_COMPLETE));
  ASSERT_EQ(S_OK, m_control->Run());
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  do {
    // Starting the graph may queue a clock change first, so those events are skipped, with up to 5
    // seconds of waiting for each read.
    ASSERT_EQ(S_OK, m_events->GetEvent(&code, &p1, &p2, 5000));
  } while (code == EC_CLOCK_CHANGED);
  EXPECT_EQ(EC_COMPLETE, code);
  // The second parameter names the sender, which shows that the event came from the sink and was
  // not made by the graph.
  EXPECT_EQ(LONG_PTR(static_cast<IBaseFilter*>(sink)), p2);
}

// ---- Registration ----

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    ASSERT_EQ(S_OK, OrvGraphRegisterClasses());
  }
  void TearDown() override {
    // Lets COM unload filter libraries no longer in use while it is still initialised on this
    // thread.
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  typedef HRESULT(STDAPICALLTYPE* EntryFn)(void);
  // Calls an entry point of the test filter library.
  static HRESULT CallLibrary(const char* entry) {
    // Loads and frees the library around a single call. E_FAIL means that it did not load,
    // E_NOINTERFACE that the entry point is missing; otherwise the result is the entry point's
    // own.
    HMODULE module = LoadLibraryA(ORV_TEST_FILTERLIB);
    if (!module) return E_FAIL;
    EntryFn fn = reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
    HRESULT hr = fn ? fn() : E_NOINTERFACE;
    FreeLibrary(module);
    return hr;
  }
  // True if the filter's key exists and its FilterData is a binary value that decodes. The tests
  // also use a false result as proof that unregistering worked. The name is written only if
  // FriendlyName could be read as well.
  static bool ReadFilterData(orv::graph::FilterData* fd, std::u16string* name) {
    HKEY key = nullptr;
    // The first ID is the legacy filter category, where a filter registered without a category of
    // its own is filed; the second is the test filter.
    std::u16string path =
        u"CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\{9B1E4C70-2D5A-4F63-8E21-7C4B0A9D3E01}";
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    BYTE data[4096];
    DWORD size = sizeof data, type = 0;
    bool ok = RegQueryValueExW(key, u"FilterData", nullptr, &type, data, &size) == ERROR_SUCCESS &&
              type == REG_BINARY && orv::graph::DecodeFilterData(data, size, fd);
    WCHAR text[256];
    // size is both input and output: the first query left the length of FilterData in it, so it
    // must be set to the size of the new buffer.
    size = sizeof text;
    if (ok && RegQueryValueExW(key, u"FriendlyName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) ==
                  ERROR_SUCCESS)
      *name = text;
    RegCloseKey(key);
    return ok;
  }
  // As a member it is in place before SetUp registers the classes and goes after TearDown has
  // closed COM.
  TempRegistry m_registry;
};

TEST_F(Registration, RoundTripThroughTheRegistry) {
  ASSERT_EQ(S_OK, CallLibrary("DllRegisterServer"));
  orv::graph::FilterData fd;
  std::u16string name;
  ASSERT_TRUE(ReadFilterData(&fd, &name));
  EXPECT_EQ(u"Orvane Test Library Filter", name);
  // The value of MERIT_DO_NOT_USE, as given in the library's kFilter.
  EXPECT_EQ(0x200000u, fd.merit);
  ASSERT_EQ(2u, fd.pins.size());
  EXPECT_EQ(u"Input", fd.pins[0].name);
  EXPECT_EQ(0u, fd.pins[0].flags);
  EXPECT_EQ(u"Output", fd.pins[1].name);
  EXPECT_EQ(uint32_t(REG_PINFLAG_B_OUTPUT), fd.pins[1].flags);
  ASSERT_EQ(1u, fd.pins[1].types.size());
  EXPECT_EQ(MEDIASUBTYPE_RGB24, fd.pins[1].types[0].minor);

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_OrvTestLibFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&filter)));
  // A reference of the test's own keeps the library mapped, so that canUnload can still be called
  // after the filter is gone.
  HMODULE module = LoadLibraryA(ORV_TEST_FILTERLIB);
  ASSERT_NE(nullptr, module);
  EntryFn canUnload =
      reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(nullptr, canUnload);
  // The filter created above is still alive, so the library must refuse to be unloaded.
  EXPECT_EQ(S_FALSE, canUnload());

  // The library's filter works in a graph.
  {
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    Ref<CRgbSource> source;
    Ref<CTestSink> sink;
    source->SetFormat(8, 8, kFrame);
    source->SetFrameCount(3);
    graph->AddFilter(source, u"source");
    graph->AddFilter(filter, u"library filter");
    graph->AddFilter(sink, u"sink");
    IPin* o1 = FindPin(source, PINDIR_OUTPUT);
    IPin* i1 = FindPin(filter, PINDIR_INPUT);
    IPin* o2 = FindPin(filter, PINDIR_OUTPUT);
    IPin* i2 = FindPin(sink, PINDIR_INPUT);
    EXPECT_EQ(S_OK, graph->Connect(o1, i1));
    EXPECT_EQ(S_OK, graph->Connect(o2, i2));
    // The connections stay; these are just the references FindPin returned.
    for (IPin* p : {o1, i1, o2, i2}) p->Release();
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    ASSERT_EQ(S_OK, control->Run());
    LONG code = 0;
    EXPECT_EQ(S_OK, events->WaitForCompletion(10000, &code));
    // The source sends 3 frames, so 3 at the sink show that the library's filter passed on each of
    // them.
    EXPECT_EQ(3, sink->SampleCount());
    control->Stop();
    events->Release();
    control->Release();
    graph->Release();
  }
  // The graph has been released above, so this is the last reference to the filter, and the
  // library may go from here on.
  filter->Release();
  EXPECT_EQ(S_OK, canUnload());
  FreeLibrary(module);

  ASSERT_EQ(S_OK, CallLibrary("DllUnregisterServer"));
  EXPECT_FALSE(ReadFilterData(&fd, &name));
  // The library now agrees to be unloaded, so COM can let go of the copy it loaded for the first
  // creation before the class is asked for again.
  CoFreeUnusedLibraries();
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_OrvTestLibFilter, nullptr, CLSCTX_INPROC_SERVER,
                                                  IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
  // filter still held the address of the released object, so null shows that a failed creation
  // clears the pointer.
  EXPECT_EQ(nullptr, filter);
}

TEST_F(Registration, DamagedRegistryFailsCleanly) {
  {
    // The inner scope closes the stream, so the bytes are in the file before the library reads it.
    std::ofstream f(m_registry.File(), std::ios::binary);
    f << "\x01\x02garbage that is no registry\xff\xfe";
  }
  // ERROR_BADDB is 1009, or 0x3F1, which makes this 0x800703F1, the code ReportsFailuresClearly
  // looks for in the command's output.
  const HRESULT damaged = HRESULT_FROM_WIN32(ERROR_BADDB);
  EXPECT_EQ(damaged, CallLibrary("DllRegisterServer"));
  IBaseFilter* filter = nullptr;
  EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_OrvTestLibFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&filter))));
  IFilterMapper2* mapper = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                   reinterpret_cast<void**>(&mapper)));
  REGFILTER2 rf;
  // Zeroed, the version 1 record has no pins. It is the smallest valid one, so the failure must
  // come from the registry and not from the record.
  memset(&rf, 0, sizeof rf);
  rf.dwVersion = 1;
  rf.dwMerit = MERIT_NORMAL;
  EXPECT_EQ(damaged, mapper->RegisterFilter(CLSID_OrvTestLibFilter, u"x", nullptr, nullptr, nullptr, &rf));
  mapper->Release();
  // The runtime's own classes do not depend on the registry.
  IGraphBuilder* graph = nullptr;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  if (graph) graph->Release();
}

TEST_F(Registration, MapperKeepsVersionTwoPinsAndRefusesBadRecords) {
  IFilterMapper2* mapper = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                   reinterpret_cast<void**>(&mapper)));
  const REGPINTYPES types[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
                               {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
  // 7 and 9 are arbitrary markers; the 9 is looked for again in dw2 after decoding.
  const REGPINMEDIUM medium = {MEDIATYPE_Stream, 7, 9};
  REGFILTERPINS2 pins[1];
  memset(pins, 0, sizeof pins);
  pins[0].dwFlags = REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_MANY;
  pins[0].cInstances = 2;
  pins[0].nMediaTypes = 2;
  pins[0].lpMediaType = types;
  pins[0].nMediums = 1;
  pins[0].lpMedium = &medium;
  REGFILTER2 rf;
  memset(&rf, 0, sizeof rf);
  // The version selects the union member that is read: with 2 these are cPins2 and rgPins2, with 1
  // the older pin records that carry names.
  rf.dwVersion = 2;
  rf.dwMerit = MERIT_UNLIKELY;
  rf.cPins2 = 1;
  rf.rgPins2 = pins;
  ASSERT_EQ(S_OK,
            mapper->RegisterFilter(CLSID_OrvTestLibFilter, u"Version two", nullptr, nullptr, nullptr, &rf));
  orv::graph::FilterData fd;
  std::u16string name;
  ASSERT_TRUE(ReadFilterData(&fd, &name));
  EXPECT_EQ(u"Version two", name);
  EXPECT_EQ(uint32_t(MERIT_UNLIKELY), fd.merit);
  ASSERT_EQ(1u, fd.pins.size());
  // A version 2 pin record has no name field, so the decoded pin must say that it has none.
  EXPECT_FALSE(fd.pins[0].hasName);
  EXPECT_EQ(2u, fd.pins[0].instances);
  ASSERT_EQ(2u, fd.pins[0].types.size());
  // RGB32 was listed before RGB24 and must still be first, so the order of the types survives the
  // round trip.
  EXPECT_EQ(MEDIASUBTYPE_RGB32, fd.pins[0].types[0].minor);
  ASSERT_EQ(1u, fd.pins[0].mediums.size());
  EXPECT_EQ(9u, fd.pins[0].mediums[0].dw2);

  // The rest of the record is still the valid one from above, so the refusal is down to the
  // version alone.
  rf.dwVersion = 3;
  EXPECT_EQ(E_INVALIDARG,
            mapper->RegisterFilter(CLSID_OrvTestLibFilter, u"x", nullptr, nullptr, nullptr, &rf));
  EXPECT_EQ(E_POINTER,
            mapper->RegisterFilter(CLSID_OrvTestLibFilter, u"x", nullptr, nullptr, nullptr, nullptr));
  // A null category stands for the same default category that the registration used.
  EXPECT_EQ(S_OK, mapper->UnregisterFilter(nullptr, nullptr, CLSID_OrvTestLibFilter));
  EXPECT_FALSE(ReadFilterData(&fd, &name));
  // The entry is gone by now, and removing it a second time is reported as a failure.
  EXPECT_TRUE(FAILED(mapper->UnregisterFilter(nullptr, nullptr, CLSID_OrvTestLibFilter)));
  mapper->Release();
}

// Works on bytes in memory, with no COM and no registry. The intact value must decode first, or
// the refusals below would prove nothing.
TEST(FilterData, RefusesTruncatedAndOversizedValues) {
  orv::graph::FilterData fd;
  fd.merit = 0x600000;
  orv::graph::PinData p;
  p.hasName = true;
  p.name = u"In";
  p.types.push_back({MEDIATYPE_Video, MEDIASUBTYPE_RGB24});
  fd.pins.push_back(p);
  std::vector<uint8_t> data = orv::graph::EncodeFilterData(fd);
  orv::graph::FilterData back;
  ASSERT_TRUE(orv::graph::DecodeFilterData(data.data(), data.size(), &back));
  EXPECT_EQ(u"In", back.pins[0].name);
  // Tries each shorter length, from no bytes up to one byte missing, so the decoder must notice a
  // cut inside whichever field it falls.
  for (size_t cut = 0; cut < data.size(); cut++)
    EXPECT_FALSE(orv::graph::DecodeFilterData(data.data(), cut, &back)) << cut;
  std::vector<uint8_t> huge = data;
  // The count is stored low byte first, so the 1 for the single pin turns into 0xFFFF, 65535 pins.
  huge[8] = 0xFF;  // a pin count far beyond the data
  huge[9] = 0xFF;
  EXPECT_FALSE(orv::graph::DecodeFilterData(huge.data(), huge.size(), &back));
}

// ---- orvane register / filters / unregister ----

struct Outcome {
  int status;
  std::string output;  // standard output, then standard error
};

// orvane's registration commands, with the registry in the test's directory;
// both outputs as one text.
class OrvaneCommands : public orv::test::OrvaneCommand {
 protected:
  Outcome Orvane(const std::string& args) {
    // The qualified name is needed: this method hides the base class's one of the same name.
    const orv::test::CommandResult r = OrvaneCommand::Orvane(args);
    return {r.status, r.out + r.err};
  }
};

TEST_F(OrvaneCommands, RegisterListUnregister) {
  const std::string lib = ORV_TEST_FILTERLIB;
  Outcome r = Orvane("register " + lib);
  ASSERT_EQ(0, r.status) << r.output;
  r = Orvane("filters");
  ASSERT_EQ(0, r.status) << r.output;
  // Compared as a whole, so a second filter in the list would fail the test. The merit is printed
  // as eight hex digits, here MERIT_DO_NOT_USE.
  EXPECT_EQ(
      "{9B1E4C70-2D5A-4F63-8E21-7C4B0A9D3E01} 0x00200000 Orvane Test Library Filter pins: \"Input\" in "
      "[Video/RGB24], \"Output\" out [Video/RGB24]\n",
      r.output);
  r = Orvane("unregister " + lib);
  ASSERT_EQ(0, r.status) << r.output;
  r = Orvane("filters");
  EXPECT_EQ(0, r.status);
  // An empty list is a success without output, not an error.
  EXPECT_EQ("", r.output);
}

TEST_F(OrvaneCommands, ReportsFailuresClearly) {
  // Status 2 stands for a wrong command line, answered with the usage; status 1 for a well-formed
  // command that failed. The graph library serves as one that loads but cannot register itself.
  struct Case {
    std::string args;
    int status;
    std::string needle;
  } cases[] = {
      {"register", 2, "usage: orvane register LIB"},
      {"register a b", 2, "usage"},
      {"filters extra", 2, "usage: orvane filters"},
      {"register /nonexistent/libnothing.so", 1, "/nonexistent/libnothing.so"},
      {"register " + std::string(ORV_GRAPHLIB), 1, "has no DllRegisterServer entry point"},
  };
  for (const Case& c : cases) {
    Outcome r = Orvane(c.args);
    EXPECT_EQ(c.status, r.status) << c.args << ": " << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.needle)) << c.args << ": " << r.output;
  }
  {
    // Spoils the registry after the table has run, so those cases are not touched by it. The scope
    // closes the file before the next command reads it.
    std::ofstream f(m_dir.File("registry"), std::ios::binary);
    f << "not a registry";
  }
  Outcome r = Orvane("register " + std::string(ORV_TEST_FILTERLIB));
  EXPECT_EQ(1, r.status);
  // ERROR_BADDB as an HRESULT: the message must carry the code as well as the library's path.
  EXPECT_NE(std::string::npos, r.output.find("0x800703F1")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find(ORV_TEST_FILTERLIB)) << r.output;
  r = Orvane("filters");
  EXPECT_EQ(1, r.status);
  // Listing fails too, and does not pass off an unreadable registry as an empty one.
  EXPECT_NE(std::string::npos, r.output.find("damaged")) << r.output;
}

}  // namespace
