// The filter class kit: media types, connection, allocators, streaming
// through source, transforms and sink, the source worker, the clock, COM
// identity and the library entry points.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "test_env.h"
#include "test_filters.h"

// The library's templates, as a filter library declares them.
static CUnknown* CALLBACK CreateFailing(LPUNKNOWN pUnk, HRESULT* phr) {
  // The sink is really built, so the class factory receives a live pointer together with a failure
  // code and has to delete the object itself. FailedConstructionDeletesTheObject checks that
  // through the library's object count.
  CUnknown* p = CTestSink::CreateInstance(pUnk, phr);
  *phr = E_ACCESSDENIED;  // construction reports a failure after the object exists
  return p;
}

// The major type is read back by CFakeMapper::RegisterFilter, so a change here has to be followed
// in the registration test.
static const AMOVIESETUP_MEDIATYPE kPinTypes = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
static const AMOVIESETUP_PIN kSinkPins[] = {
    {(LPWSTR)WSTR("Input"), FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, NULL, 1, &kPinTypes}};
// The only setup data in the table below, which is why the registration test expects exactly one
// filter at the mapper.
static const AMOVIESETUP_FILTER kSinkSetup = {&CLSID_KitTestSink, WSTR("Kit Test Sink"), MERIT_DO_NOT_USE, 1,
                                              kSinkPins};

// The class factory and the registration both work from this table. An entry whose last field is
// NULL can still be created and gets its registry keys, but is not passed to the filter mapper.
CFactoryTemplate g_Templates[] = {
    {WSTR("Kit Test Sink"), &CLSID_KitTestSink, CTestSink::CreateInstance, NULL, &kSinkSetup},
    {WSTR("Kit Test Source"), &CLSID_KitTestSource, CTestSource::CreateInstance, NULL, NULL},
    {WSTR("Kit Test Failing"), &CLSID_KitTestFailing, CreateFailing, NULL, NULL},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

// Polls until cond holds or two seconds pass.
template <class F>
bool WaitFor(F cond) {
  // Sleep(1) may take longer than a millisecond, so two seconds is the shortest time before giving
  // up, not an exact limit.
  for (int i = 0; i < 2000; i++) {
    if (cond()) return true;
    Sleep(1);
  }
  // One more look, since the condition may have come true during the last sleep.
  return cond();
}

// ---- Media types ----

TEST(KitMediaType, FreshTypeAndFormatBlock) {
  // A new type describes fixed samples of one byte and has no major type, which is what makes it
  // invalid.
  CMediaType mt;
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 1u);
  EXPECT_FALSE(mt.IsTemporalCompressed());
  EXPECT_EQ(mt.Format(), nullptr);
  EXPECT_FALSE(mt.IsValid());

  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB24);
  mt.SetFormatType(&FORMAT_VideoInfo);
  // 88 bytes is the size of a VIDEOINFOHEADER. The filling need not make sense as one, because
  // copying and comparing treat the block as plain bytes.
  BYTE* p = mt.AllocFormatBuffer(88);
  ASSERT_NE(p, nullptr);
  memset(p, 7, 88);
  EXPECT_EQ(mt.FormatLength(), 88u);

  CMediaType copy(mt);
  EXPECT_TRUE(copy == mt);
  EXPECT_NE(copy.Format(), mt.Format());  // a deep copy
  // One changed byte in the copy's block must make the types differ, which shows that the
  // comparison covers the format's contents and not just its length.
  copy.Format()[10] = 8;
  EXPECT_TRUE(copy != mt);

  // Replaces the copy's 88 bytes by a shorter block; the length has to shrink with it.
  BYTE block[4] = {1, 2, 3, 4};
  ASSERT_TRUE(copy.SetFormat(block, 4));
  EXPECT_EQ(copy.FormatLength(), 4u);
  EXPECT_EQ(memcmp(copy.Format(), block, 4), 0);

  // CreateMediaType allocates the structure and its format block, and DeleteMediaType frees both.
  // FreeMediaType, used on the local structure, frees the block only and clears its pointer and
  // length.
  AM_MEDIA_TYPE* created = CreateMediaType(&mt);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->cbFormat, 88u);
  EXPECT_NE(created->pbFormat, mt.pbFormat);
  AM_MEDIA_TYPE plain;
  ASSERT_EQ(CopyMediaType(&plain, created), S_OK);
  EXPECT_EQ(memcmp(plain.pbFormat, mt.pbFormat, 88), 0);
  FreeMediaType(plain);
  EXPECT_EQ(plain.pbFormat, nullptr);
  EXPECT_EQ(plain.cbFormat, 0u);
  DeleteMediaType(created);

  copy = mt;
  EXPECT_TRUE(copy == mt);
  // Only the major type is set here. What a partial type leaves open matches anything, so the
  // RGB24 type fits it.
  CMediaType partial(&MEDIATYPE_Video);
  EXPECT_TRUE(mt.MatchesPartial(&partial));
  CMediaType audio(&MEDIATYPE_Audio);
  EXPECT_FALSE(mt.MatchesPartial(&audio));
}

// The RGB24 video type around a picture header, on a fresh type and on one
// that held another type and a larger format block.
TEST(KitMediaType, Rgb24VideoType) {
  // The image sizes count rows rounded up to four bytes: 641 * 3 = 1923 becomes 1924, while 320 *
  // 3 = 960 stays as it is.
  const struct {
    const char* name;
    LONG width, height;
    DWORD image;
    REFERENCE_TIME duration;
    bool reused;
  } cases[] = {
      {"641 x 480 at 30 frames a second", 641, 480, 1924 * 480, 333333, false},
      {"no size: fixed samples of 0 bytes", 0, 0, 0, 0, false},
      {"over an audio type", 320, 240, 960 * 240, 400000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BITMAPINFOHEADER picture;
    memset(&picture, 0, sizeof picture);
    picture.biSize = sizeof picture;
    picture.biWidth = c.width;
    picture.biHeight = c.height;
    picture.biPlanes = 1;
    picture.biBitCount = 24;
    picture.biSizeImage = c.image;
    CMediaType mt;
    // Leaves every property in a state the call has to undo: compressed, variable size, and a
    // format block of 200 bytes that are not zero.
    if (c.reused) {
      mt.SetType(&MEDIATYPE_Audio);
      mt.SetFormatType(&FORMAT_WaveFormatEx);
      mt.SetTemporalCompression(TRUE);
      mt.SetVariableSize();
      ASSERT_NE(mt.AllocFormatBuffer(200), nullptr);
      memset(mt.Format(), 0x5A, 200);
    }
    ASSERT_EQ(orv::kit::SetRgb24VideoType(&mt, picture, c.duration), S_OK);
    EXPECT_TRUE(*mt.Type() == MEDIATYPE_Video);
    EXPECT_TRUE(*mt.Subtype() == MEDIASUBTYPE_RGB24);
    EXPECT_TRUE(*mt.FormatType() == FORMAT_VideoInfo);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), c.image);
    EXPECT_FALSE(mt.IsTemporalCompressed());
    ASSERT_EQ(mt.FormatLength(), sizeof(VIDEOINFOHEADER));
    // Cleared first because memcmp looks at the whole block: the rectangles and bit rates the
    // function was not given must come out as zero, with nothing left of the 0x5A bytes.
    VIDEOINFOHEADER want;
    memset(&want, 0, sizeof want);
    want.AvgTimePerFrame = c.duration;
    want.bmiHeader = picture;
    EXPECT_EQ(memcmp(mt.Format(), &want, sizeof want), 0);
  }
  EXPECT_EQ(orv::kit::SetRgb24VideoType(NULL, BITMAPINFOHEADER(), 0), E_POINTER);
}

// ---- Wide strings ----

TEST(KitWideString, Comparison) {
  // NULL equals only NULL and not the empty string, a prefix is not a match, and case counts.
  const struct {
    LPCWSTR a, b;
    bool equal;
  } cases[] = {
      {NULL, NULL, true},
      {NULL, WSTR(""), false},
      {WSTR(""), WSTR(""), true},
      {WSTR("In"), WSTR("In"), true},
      {WSTR("In"), WSTR("Input"), false},
      {WSTR("Input"), WSTR("In"), false},
      {WSTR("in"), WSTR("In"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.a ? "text" : "NULL") << " " << orv::kit::WideLength(c.a) << " / "
                                    << (c.b ? "text" : "NULL") << " " << orv::kit::WideLength(c.b));
    EXPECT_EQ(orv::kit::WideEqual(c.a, c.b), c.equal);
    // The same pair the other way round, so that a comparison which stops at the end of its first
    // argument is found out.
    EXPECT_EQ(orv::kit::WideEqual(c.b, c.a), c.equal);
  }
}

// UTF-8 both ways, by length: nothing lost at the ends, a zero code unit
// inside kept, characters beyond 16 bits as surrogate pairs.
TEST(KitWideString, Utf8BothWays) {
  // Given with its length wherever it is used, since a zero-terminated reading would end after the
  // first character.
  const WCHAR inner[] = {'a', 0, 'b'};
  const struct {
    const char* name;
    // The pair D83C DFA5 is U+1F3A5: 0x10000 + (0x3C << 10) + 0x3A5. In UTF-8 that is the four
    // bytes F0 9F 8E A5.
    orv::kit::WString wide;
    std::string narrow;
  } cases[] = {
      {"ASCII", WSTR("Caption 1"), "Caption 1"},
      {"two-byte characters", orv::kit::WString({0xE9, 't', 0xE9}), "\xC3\xA9t\xC3\xA9"},
      {"a surrogate pair", orv::kit::WString({0xD83C, 0xDFA5}), "\xF0\x9F\x8E\xA5"},
      {"a zero inside", orv::kit::WString(inner, 3), std::string("a\0b", 3)},
      {"empty", orv::kit::WString(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(orv::kit::NarrowText(c.wide.data(), c.wide.size(), CP_UTF8), c.narrow);
    EXPECT_EQ(orv::kit::WidenText(c.narrow.data(), c.narrow.size(), CP_UTF8), c.wide);
  }
  EXPECT_EQ(orv::kit::NarrowText(WSTR("zero-terminated"), CP_UTF8), "zero-terminated");
  EXPECT_EQ(orv::kit::NarrowText(NULL, CP_UTF8), "");
  // A NULL text gives an empty string even when the length passed with it is not zero.
  EXPECT_EQ(orv::kit::WidenText(NULL, 4, CP_UTF8), orv::kit::WString());
  EXPECT_EQ(orv::kit::WideString(NULL), orv::kit::WString());
  EXPECT_EQ(orv::kit::WideString(WSTR("x")), orv::kit::WString(WSTR("x")));
}

// ---- Connection ----

class KitConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    src = Make<CTestSource>();
    sink = Make<CTestSink>();
  }
  // Each pin is disconnected for itself, because Disconnect ends only the side it is called on,
  // and before the filters are dropped, because a connected pin holds a reference to its peer.
  void TearDown() override {
    src->m_pin->Disconnect();
    sink->m_pin->Disconnect();
    Drop(src);
    Drop(sink);
  }
  CTestSource* src = NULL;
  CTestSink* sink = NULL;
};

TEST_F(KitConnect, NegotiatesTypeAndAllocator) {
  ASSERT_EQ(ConnectPins(src->m_pin, sink->m_pin), S_OK);
  IPin* peer = NULL;
  ASSERT_EQ(src->m_pin->ConnectedTo(&peer), S_OK);
  EXPECT_EQ(peer, static_cast<IPin*>(sink->m_pin));
  // ConnectedTo hands out a reference of its own, which has to be given back.
  peer->Release();

  AM_MEDIA_TYPE mt;
  ASSERT_EQ(sink->m_pin->ConnectionMediaType(&mt), S_OK);
  EXPECT_TRUE(mt.majortype == MEDIATYPE_Video);
  EXPECT_TRUE(mt.subtype == MEDIASUBTYPE_RGB24);
  EXPECT_EQ(mt.cbFormat, sizeof(VIDEOINFOHEADER));
  FreeMediaType(mt);

  // The sink's allocator was chosen and holds what the source asked for.
  IMemAllocator* alloc = sink->m_pin->PeekAllocator();
  ASSERT_NE(alloc, nullptr);
  // Both ends must hold the same object, or the source would fill buffers that the sink did not
  // agree to.
  EXPECT_EQ(alloc, src->m_pin->PeekAllocator());
  ALLOCATOR_PROPERTIES props;
  ASSERT_EQ(alloc->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 3);
  // One picture of 8 x 4 pixels at three bytes each, 96 bytes; the rows of 24 bytes need no
  // padding.
  EXPECT_EQ(props.cbBuffer, 8 * 3 * 4);
  EXPECT_EQ(src->m_pin->m_granted.cBuffers, 3);

  // Disconnecting both sides leaves them free for a new connection.
  EXPECT_EQ(src->m_pin->Disconnect(), S_OK);
  EXPECT_EQ(sink->m_pin->Disconnect(), S_OK);
  // S_FALSE, a success code, tells that there was nothing left to disconnect.
  EXPECT_EQ(src->m_pin->Disconnect(), S_FALSE);
  EXPECT_EQ(ConnectPins(src->m_pin, sink->m_pin), S_OK);
}

TEST_F(KitConnect, Refusals) {
  // A type the sink refuses.
  src->m_pin->m_bits = 32;
  // Neither side may be left half connected after a refusal, so both pins are looked at.
  EXPECT_TRUE(FAILED(ConnectPins(src->m_pin, sink->m_pin)));
  EXPECT_FALSE(src->m_pin->IsConnected());
  EXPECT_FALSE(sink->m_pin->IsConnected());

  // A buffer decision that fails.
  src->m_pin->m_bits = 24;
  src->m_pin->m_failDecide = true;
  // The source's own error has to come through unchanged. The buffers are decided on after the
  // sink has received the connection, so the sink must be released again too.
  EXPECT_EQ(ConnectPins(src->m_pin, sink->m_pin), E_FAIL);
  EXPECT_FALSE(src->m_pin->IsConnected());
  EXPECT_FALSE(sink->m_pin->IsConnected());

  // A fully specified type that the sink refuses, through ReceiveConnection.
  src->m_pin->m_failDecide = false;
  // With this set the sink takes RGB32 as well, and the audio type below is still refused.
  sink->m_pin->m_acceptRgb32 = true;
  CMediaType rgb32;
  MakeRgbType(&rgb32, 8, 4, 32);
  EXPECT_EQ(sink->m_pin->QueryAccept(&rgb32), S_OK);
  CMediaType wrong(&MEDIATYPE_Audio);
  wrong.SetSubtype(&MEDIASUBTYPE_RGB24);
  wrong.SetFormatType(&FORMAT_WaveFormatEx);
  // The same refusal has two forms: an error from ReceiveConnection, but S_FALSE from QueryAccept,
  // which only answers a question.
  EXPECT_EQ(sink->m_pin->ReceiveConnection(src->m_pin, &wrong), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_EQ(sink->m_pin->QueryAccept(&wrong), S_FALSE);

  // Same direction, and a pin already taken.
  CTestSource* other = Make<CTestSource>();
  EXPECT_EQ(ConnectPins(src->m_pin, other->m_pin), VFW_E_INVALID_DIRECTION);
  ASSERT_EQ(ConnectPins(src->m_pin, sink->m_pin), S_OK);
  EXPECT_EQ(ConnectPins(other->m_pin, sink->m_pin), VFW_E_ALREADY_CONNECTED);
  Drop(other);

  // No disconnection while active.
  sink->Pause();
  // The pause makes the sink active even though the source is still stopped. It is stopped again
  // below, or TearDown could not disconnect it.
  EXPECT_EQ(sink->m_pin->Disconnect(), VFW_E_NOT_STOPPED);
  sink->Stop();
}

// ---- Streaming ----

class KitStream : public ::testing::Test {
 protected:
  // Stops first, since a pin of an active filter refuses to disconnect. A test that ends early at
  // a failed ASSERT is cleaned up here too, and the transforms a test did not make are still NULL.
  void TearDown() override {
    for (IBaseFilter* f : chain) f->Stop();
    for (CBasePin* p : pins) p->Disconnect();
    Drop(src);
    Drop(sink);
    Drop(inplace);
    Drop(copy);
  }
  CTestSource* src = Make<CTestSource>();
  CTestSink* sink = Make<CTestSink>();
  CTestInPlace* inplace = NULL;
  CTestCopy* copy = NULL;
  std::vector<IBaseFilter*> chain;  // downstream first
  std::vector<CBasePin*> pins;
};

TEST_F(KitStream, SourceToSinkRunPauseStopCycles) {
  ASSERT_EQ(ConnectPins(src->m_pin, sink->m_pin), S_OK);
  chain = {sink, src};
  pins = {src->m_pin, sink->m_pin};
  for (int cycle = 0; cycle < 100; cycle++) {
    // The sink's count runs on from cycle to cycle, so each cycle waits for two samples more than
    // it began with.
    LONG before = sink->m_pin->m_received;
    PauseAll(chain);
    FILTER_STATE st;
    src->GetState(0, &st);
    ASSERT_EQ(st, State_Paused);
    RunAll(chain, 0);
    ASSERT_TRUE(WaitFor([&] { return sink->m_pin->m_received >= before + 2; })) << "cycle " << cycle;
    // Odd cycles stop from paused and even ones straight from running, so both ways down are taken
    // fifty times.
    if (cycle % 2) PauseAll(chain);  // running to paused keeps streaming
    StopAll(chain);
    src->GetState(0, &st);
    ASSERT_EQ(st, State_Stopped);
  }
  EXPECT_EQ(sink->m_pin->m_badSamples, 0);
  // One worker per activation, each ended by its stop.
  EXPECT_EQ(src->m_pin->m_threadsCreated, 100);
  EXPECT_EQ(src->m_pin->m_threadsDestroyed, 100);
  // Nothing is filled once stopped.
  LONG filled = src->m_pin->m_filled;
  // Gives a worker that outlived its stop the time to fill another buffer and be noticed.
  Sleep(20);
  EXPECT_EQ(src->m_pin->m_filled, filled);
}

// A transform between the source and the sink, in place or copying: what a
// case sets up or checks before connecting, what it checks once connected
// and after five samples. The chain's pieces are the fixture's.
struct TransformChain {
  // Passed to the case's functions because they are plain function pointers: their lambdas can
  // capture nothing and so cannot reach the fixture. Of inplace and copy, one is NULL in each
  // case.
  CTestSource* src;
  CTestSink* sink;
  CTestInPlace* inplace;  // the transform when in place
  CTestCopy* copy;        // the transform when copying
  CBasePin* in;
  CBasePin* out;
};

struct TransformCase {
  const char* name;
  bool copying;
  void (*before)(TransformChain& c);  // before connecting
  void (*connected)(TransformChain& c);
  LONG delta;  // the sink's step between sample bytes
  void (*streamed)(TransformChain& c);
};

// GoogleTest finds this by its name and argument types and prints the case's name instead of the
// bytes of the structure.
void PrintTo(const TransformCase& c, std::ostream* os) { *os << c.name; }

const TransformCase kTransformCases[] = {
    {"InPlaceSharesTheAllocator", false,
     [](TransformChain& c) {
       // Tried before anything is connected: an in-place transform's output has no type to offer
       // until its input has one.
       EXPECT_TRUE(FAILED(c.out->Connect(c.sink->m_pin, NULL)));  // the input comes first
       EXPECT_FALSE(c.out->IsConnected());
     },
     [](TransformChain& c) {
       // In place the picture cannot change its format, so both pins carry one type, and one
       // allocator serves the whole chain.
       EXPECT_TRUE(c.out->CurrentMediaType() == c.in->CurrentMediaType());
       EXPECT_FALSE(c.inplace->UsingDifferentAllocators());
     },
     1,
     [](TransformChain& c) {
       // The sample that was transformed is the one that arrived.
       EXPECT_EQ(c.sink->m_pin->m_lastBuffer.load(), c.inplace->m_lastBuffer.load());
     }},
    {"InPlaceCopiesWhenDownstreamKeepsItsAllocator", false,
     [](TransformChain& c) { c.sink->m_pin->m_ownAllocatorOnly = true; },
     [](TransformChain& c) {
       // The sink insists on its own allocator here, so the samples have to be copied from the
       // input's buffers to the output's.
       EXPECT_TRUE(c.inplace->UsingDifferentAllocators());
       // The output's own buffers are as large as the input's.
       ALLOCATOR_PROPERTIES props;
       ASSERT_EQ(static_cast<CBaseInputPin*>(c.sink->m_pin)->PeekAllocator()->GetProperties(&props), S_OK);
       EXPECT_GE(props.cbBuffer, 8 * 3 * 4);
     },
     1, [](TransformChain& c) { EXPECT_GE(c.inplace->m_transformed, 5); }},
    {"InPlaceCopiesAReadOnlySample", false, [](TransformChain& c) { c.src->m_pin->m_readOnly = true; },
     [](TransformChain& c) {
       // The upstream buffers may not be written: the output has buffers of its own.
       EXPECT_TRUE(c.inplace->UsingDifferentAllocators());
       // The input stays on the source's allocator while the sink's pin has another one, so the
       // transform never writes to the read-only buffers.
       EXPECT_EQ(static_cast<CBaseInputPin*>(c.in)->PeekAllocator(), c.src->m_pin->PeekAllocator());
       EXPECT_NE(c.sink->m_pin->PeekAllocator(), c.src->m_pin->PeekAllocator());
     },
     1, [](TransformChain&) {}},
    {"CopyingTransform", true, [](TransformChain&) {}, [](TransformChain&) {}, 2,
     [](TransformChain& c) { EXPECT_NE(c.sink->m_pin->m_lastBuffer.load(), c.copy->m_inBuffer.load()); }},
};

class KitTransform : public KitStream, public ::testing::WithParamInterface<TransformCase> {};

TEST_P(KitTransform, StreamsFromSourceToSink) {
  const TransformCase& t = GetParam();
  IBaseFilter* filter;
  // Sets the fixture's member as well as the local pointer, so that TearDown drops the filter.
  if (t.copying)
    filter = copy = Make<CTestCopy>();
  else
    filter = inplace = Make<CTestInPlace>();
  CBasePin* in = t.copying ? copy->GetPin(0) : inplace->GetPin(0);
  CBasePin* out = t.copying ? copy->GetPin(1) : inplace->GetPin(1);
  TransformChain c = {src, sink, inplace, copy, in, out};
  t.before(c);
  // An ASSERT inside a case's function returns from that function only, so the test has to ask
  // whether it failed and stop here.
  if (HasFatalFailure()) return;
  // The input goes first, because the in-place transform's output refuses a connection before
  // that.
  ASSERT_EQ(ConnectPins(src->m_pin, in), S_OK);
  ASSERT_EQ(ConnectPins(out, sink->m_pin), S_OK);
  chain = {sink, filter, src};
  pins = {src->m_pin, in, out, sink->m_pin};
  t.connected(c);
  if (HasFatalFailure()) return;
  // Set while everything is stopped, before the streaming thread starts to compare samples with
  // it.
  sink->m_pin->m_delta = t.delta;

  PauseAll(chain);
  RunAll(chain, 0);
  ASSERT_TRUE(WaitFor([&] { return sink->m_pin->m_received >= 5; }));
  // The last buffers are compared only after the stop, when no further sample can replace them
  // between two reads.
  StopAll(chain);
  EXPECT_EQ(sink->m_pin->m_badSamples, 0);
  t.streamed(c);
}

INSTANTIATE_TEST_SUITE_P(Transforms, KitTransform, ::testing::ValuesIn(kTransformCases),
                         [](const ::testing::TestParamInfo<TransformCase>& i) {
                           // Becomes part of the test's name, so it may hold only letters, digits
                           // and underscores, and no two cases may share one.
                           return std::string(i.param.name);
                         });

TEST_F(KitStream, SourceEndsTheStreamOnSFalseAndOnError) {
  // Lives on this test's stack and is gone before TearDown runs, so the source has to leave it at
  // the end of the body.
  CEventGraph graph;
  ASSERT_EQ(src->JoinFilterGraph(&graph, WSTR("source")), S_OK);
  FILTER_INFO info;
  ASSERT_EQ(src->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
  EXPECT_EQ(WString(info.achName), WSTR("source"));
  info.pGraph->Release();

  ASSERT_EQ(ConnectPins(src->m_pin, sink->m_pin), S_OK);
  chain = {sink, src};
  pins = {src->m_pin, sink->m_pin};
  // The pin ends its stream after four samples; the sink must get those four and one end of
  // stream, and the graph no event from the source.
  src->m_pin->m_stopAfter = 4;
  PauseAll(chain);
  RunAll(chain, 0);
  ASSERT_TRUE(WaitFor([&] { return sink->m_pin->m_eos == 1; }));
  EXPECT_EQ(sink->m_pin->m_received, 4);
  StopAll(chain);
  EXPECT_TRUE(graph.Events().empty());

  // A failure ends the stream too and is reported to the graph.
  src->m_pin->m_stopAfter = 6;
  src->m_pin->m_fillResult = E_ACCESSDENIED;
  PauseAll(chain);
  RunAll(chain, 0);
  // The end-of-stream count is kept over both runs, so the second end makes it two.
  ASSERT_TRUE(WaitFor([&] { return sink->m_pin->m_eos == 2; }));
  // Waited for separately, since the end of stream reaching the sink does not tell whether the
  // event has been sent yet.
  ASSERT_TRUE(WaitFor([&] { return !graph.Events().empty(); }));
  StopAll(chain);
  auto events = graph.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, EC_ERRORABORT);
  EXPECT_EQ(events[0].second, (LONG_PTR)E_ACCESSDENIED);
  // Takes the graph away from the filter. An event sent afterwards has no receiver, which
  // NotifyEvent reports as E_NOTIMPL.
  src->JoinFilterGraph(NULL, NULL);
  EXPECT_EQ(src->NotifyEvent(EC_COMPLETE, 0, 0), E_NOTIMPL);
}

// ---- A failed pause ----

// Whether the allocator hands out buffers at all (a wait for one is no answer).
bool IsCommitted(IMemAllocator* alloc) {
  // Without waiting, a committed allocator answers with a buffer or, when all are out, with
  // VFW_E_TIMEOUT; both count as committed. A buffer obtained is returned at once, so the check
  // leaves nothing outstanding.
  IMediaSample* s = NULL;
  HRESULT hr = alloc->GetBuffer(&s, NULL, NULL, AM_GBF_NOWAIT);
  if (s) s->Release();
  return hr != VFW_E_NOT_COMMITTED;
}

class CTwoPinSource : public CSource {
 public:
  CTwoPinSource(LPUNKNOWN pUnk, HRESULT* phr) : CSource(NAME("Two-pin source"), pUnk, CLSID_KitTestSource) {
    m_pins[0] = new CTestSourcePin(phr, this, WSTR("Out 1"));
    m_pins[1] = new CTestSourcePin(phr, this, WSTR("Out 2"));
    for (CTestSourcePin* pin : m_pins) pin->m_pace = 0;
  }
  // Deletes the pins in the reverse order of their creation, before the base class is destroyed.
  ~CTwoPinSource() override {
    delete m_pins[1];
    delete m_pins[0];
  }
  CTestSourcePin* m_pins[2];
};

// A pin that fails to activate, before or after its own activation, leaves
// the filter stopped with no allocator committed and no worker, and the
// next pause works.
TEST(KitFailedPause, SourceUndoesEveryPin) {
  // Covers each pin failing before and after its worker has started, so that the undoing has to
  // deal with the failing pin itself and with the one beside it.
  struct Case {
    int failing;
    bool afterStart;
  } cases[] = {{0, false}, {0, true}, {1, false}, {1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "pin " << c.failing << (c.afterStart ? " after" : " before") << " starting");
    CTwoPinSource* src = Make<CTwoPinSource>();
    CTestSink* sinks[2] = {Make<CTestSink>(), Make<CTestSink>()};
    for (int i = 0; i < 2; i++) ASSERT_EQ(ConnectPins(src->m_pins[i], sinks[i]->m_pin), S_OK);
    // Used after the failed pause and again after the final stop, as both must leave the same
    // state. Comparing threads created with threads destroyed also finds a worker that was started
    // and lost sight of.
    auto expectClean = [&] {
      FILTER_STATE st;
      src->GetState(0, &st);
      EXPECT_EQ(st, State_Stopped);
      for (CTestSourcePin* pin : src->m_pins) {
        EXPECT_FALSE(IsCommitted(pin->PeekAllocator()));
        EXPECT_FALSE(pin->ThreadExists());
        EXPECT_EQ(pin->m_threadsCreated, pin->m_threadsDestroyed);
      }
    };

    CTestSourcePin* bad = src->m_pins[c.failing];
    bad->m_activeResult = E_ACCESSDENIED;
    bad->m_failAfterStart = c.afterStart;
    // Pause has to return the pin's own error, not a general one.
    EXPECT_EQ(src->Pause(), E_ACCESSDENIED);
    expectClean();
    // Stopping a filter that never got to paused is still a success.
    EXPECT_EQ(src->Stop(), S_OK);

    // Only the result is put back. Both pins must now start, which fails if the first attempt left
    // a worker or a committed allocator behind.
    bad->m_activeResult = S_OK;
    EXPECT_EQ(src->Pause(), S_OK);
    for (CTestSourcePin* pin : src->m_pins) {
      EXPECT_TRUE(IsCommitted(pin->PeekAllocator()));
      EXPECT_TRUE(pin->ThreadExists());
    }
    EXPECT_EQ(src->Stop(), S_OK);
    expectClean();

    // A worker left running would keep its pin's destructor waiting: end it,
    // so that a failure above is reported rather than hung on.
    for (CTestSourcePin* pin : src->m_pins)
      if (pin->ThreadExists()) pin->Inactive();
    // The filter is stopped by now, so its pins can be disconnected and the sinks dropped one
    // after the other.
    for (int i = 0; i < 2; i++) {
      src->m_pins[i]->Disconnect();
      sinks[i]->m_pin->Disconnect();
      Drop(sinks[i]);
    }
    Drop(src);
  }
}

// A copying transform whose input (0) or output (1) fails once activated;
// it counts its streaming starts and stops.
class CFailingCopy : public CTestCopy {
 public:
  // One template serves both directions, as Base is the input pin's class or the output pin's.
  template <class Base>
  class CFailingPin : public Base {
   public:
    CFailingPin(CFailingCopy* pFilter, HRESULT* phr, LPCWSTR pName, int index)
        : Base(NAME("Failing pin"), pFilter, phr, pName), m_pOwner(pFilter), m_index(index) {}
    HRESULT Active() override {
      // The base class goes first, so the pin is truly active when the error is returned and there
      // is something to undo. A failure of the base class itself is passed on unchanged.
      HRESULT hr = Base::Active();
      return SUCCEEDED(hr) && m_pOwner->m_failing == m_index ? E_ACCESSDENIED : hr;
    }

   private:
    CFailingCopy* m_pOwner;
    int m_index;
  };

  CFailingCopy(LPUNKNOWN pUnk, HRESULT* phr) : CTestCopy(pUnk, phr) {}
  void CreatePins(HRESULT* phr, CTransformInputPin** ppInput, CTransformOutputPin** ppOutput) override {
    *ppInput = new (std::nothrow) CFailingPin<CTransformInputPin>(this, phr, WSTR("In"), 0);
    *ppOutput = new (std::nothrow) CFailingPin<CTransformOutputPin>(this, phr, WSTR("Out"), 1);
  }
  HRESULT StartStreaming() override {
    // Starts and stops are counted apart so that the test can see every start paired with one
    // stop.
    m_starts++;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    m_stops++;
    return S_OK;
  }

  // The index of the pin that fails, 0 for the input and 1 for the output; -1 matches neither, and
  // both activate normally.
  int m_failing = -1;
  int m_starts = 0;
  int m_stops = 0;
};

TEST(KitFailedPause, TransformUndoesPinsAndStreaming) {
  for (int failing : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "pin " << failing);
    CTestSource* src = Make<CTestSource>();
    CFailingCopy* xform = Make<CFailingCopy>();
    CTestSink* sink = Make<CTestSink>();
    CBasePin* in = xform->GetPin(0);
    CBaseOutputPin* out = static_cast<CBaseOutputPin*>(xform->GetPin(1));
    ASSERT_EQ(ConnectPins(src->m_pin, in), S_OK);
    ASSERT_EQ(ConnectPins(out, sink->m_pin), S_OK);
    FILTER_STATE st;

    xform->m_failing = failing;
    // Only the transform is paused. The source and the sink stay stopped, so no samples flow and
    // the counts depend on the pause alone.
    EXPECT_EQ(xform->Pause(), E_ACCESSDENIED);
    xform->GetState(0, &st);
    EXPECT_EQ(st, State_Stopped);
    EXPECT_FALSE(IsCommitted(out->PeekAllocator()));
    // StartStreaming had already been called when the pin failed, so the failed pause must call
    // StopStreaming once in return.
    EXPECT_EQ(xform->m_starts, 1);
    EXPECT_EQ(xform->m_stops, 1);

    xform->m_failing = -1;
    EXPECT_EQ(xform->Pause(), S_OK);
    EXPECT_TRUE(IsCommitted(out->PeekAllocator()));
    // The counters are not reset: this is the second start, and the Stop below brings the second
    // stop.
    EXPECT_EQ(xform->m_starts, 2);
    EXPECT_EQ(xform->Stop(), S_OK);
    EXPECT_FALSE(IsCommitted(out->PeekAllocator()));
    EXPECT_EQ(xform->m_stops, 2);

    for (CBasePin* p : {static_cast<CBasePin*>(src->m_pin), in, static_cast<CBasePin*>(out),
                        static_cast<CBasePin*>(sink->m_pin)})
      p->Disconnect();
    Drop(sink);
    Drop(xform);
    Drop(src);
  }
}

TEST_F(KitStream, AllocatorWaitsForAFreeBufferAndFailsWhenDecommitted) {
  IMemAllocator* alloc = NULL;
  ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
  // One buffer of 100 bytes aligned to 16, without a prefix. With a single buffer, the second
  // request always has to wait.
  ALLOCATOR_PROPERTIES req = {1, 100, 16, 0}, actual;
  ASSERT_EQ(alloc->SetProperties(&req, &actual), S_OK);
  EXPECT_EQ(actual.cBuffers, 1);
  // 100 bytes need seven units of 16, so the size granted is 112.
  EXPECT_EQ(actual.cbBuffer, 112);  // rounded up to the alignment
  ALLOCATOR_PROPERTIES odd = {1, 100, 3, 0};
  // An alignment must be a power of two. The refused request leaves the earlier one in force, as
  // the pointer's alignment below shows.
  EXPECT_EQ(alloc->SetProperties(&odd, &actual), VFW_E_BADALIGN);

  IMediaSample* s1 = NULL;
  EXPECT_EQ(alloc->GetBuffer(&s1, NULL, NULL, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(alloc->Commit(), S_OK);
  // The properties are fixed while the allocator is committed.
  EXPECT_EQ(alloc->SetProperties(&req, &actual), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(alloc->GetBuffer(&s1, NULL, NULL, 0), S_OK);
  BYTE* p = NULL;
  s1->GetPointer(&p);
  EXPECT_EQ((UINT_PTR)p % 16, 0u);
  IMediaSample* s2 = NULL;
  // The only buffer is out, and AM_GBF_NOWAIT turns the wait into an immediate VFW_E_TIMEOUT.
  EXPECT_EQ(alloc->GetBuffer(&s2, NULL, NULL, AM_GBF_NOWAIT), VFW_E_TIMEOUT);

  // A waiter gets the buffer when it comes back, then fails after a decommit.
  std::atomic<HRESULT> waited{E_FAIL};
  std::thread waiter([&] {
    IMediaSample* s = NULL;
    waited = alloc->GetBuffer(&s, NULL, NULL, 0);
    if (s) s->Release();
  });
  // Time for the waiter to block. Should it come later, it finds the buffer free and gets the same
  // result, so the sleep affects what is exercised and not whether the test passes.
  Sleep(20);
  s1->Release();
  waiter.join();
  EXPECT_EQ(waited, S_OK);

  // The buffer is taken again so that the second waiter has nothing to get and can only be woken
  // by the decommit.
  ASSERT_EQ(alloc->GetBuffer(&s1, NULL, NULL, 0), S_OK);
  std::thread waiter2([&] {
    IMediaSample* s = NULL;
    waited = alloc->GetBuffer(&s, NULL, NULL, 0);
    if (s) s->Release();
  });
  Sleep(20);
  EXPECT_EQ(alloc->Decommit(), S_OK);
  waiter2.join();
  EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
  alloc->Release();  // the outstanding sample keeps the allocator alive
  REFERENCE_TIME t0 = 5, t1 = 9;
  // Uses the sample after the last outside reference to its allocator has gone; releasing the
  // sample below lets go of both.
  EXPECT_EQ(s1->SetTime(&t0, &t1), S_OK);
  s1->Release();
}

TEST(KitSample, PropertiesAndErrors) {
  IMemAllocator* alloc = NULL;
  ASSERT_EQ(CreateMemoryAllocator(&alloc), S_OK);
  ALLOCATOR_PROPERTIES req = {1, 64, 1, 0}, actual;
  ASSERT_EQ(alloc->SetProperties(&req, &actual), S_OK);
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* s = NULL;
  ASSERT_EQ(alloc->GetBuffer(&s, NULL, NULL, 0), S_OK);
  REFERENCE_TIME a = 0, b = 0;
  EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  a = 10;
  s->SetTime(&a, NULL);
  // With a start time only, the stop is reported as one unit later, here 10 + 1 = 11, along with a
  // success code that says it was not set.
  EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(b, 11);
  EXPECT_EQ(s->GetMediaTime(&a, &b), VFW_E_MEDIA_TIME_NOT_SET);
  // The buffer holds 64 bytes, so 65 is refused and 64 is the largest length allowed.
  EXPECT_EQ(s->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(64), S_OK);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  s->SetSyncPoint(TRUE);
  s->SetDiscontinuity(TRUE);
  AM_MEDIA_TYPE* pmt = NULL;
  EXPECT_EQ(s->GetMediaType(&pmt), S_FALSE);
  CMediaType mt;
  MakeRgbType(&mt, 2, 2);
  ASSERT_EQ(s->SetMediaType(&mt), S_OK);
  ASSERT_EQ(s->GetMediaType(&pmt), S_OK);
  EXPECT_TRUE(CMediaType(*pmt) == mt);
  // GetMediaType gives the caller a copy, which the caller has to delete.
  DeleteMediaType(pmt);
  s->Release();
  // A sample handed out again starts clean.
  ASSERT_EQ(alloc->GetBuffer(&s, NULL, NULL, 0), S_OK);
  // With one buffer in the allocator this is the same sample as before, so the flags, time and
  // type set above would show if they were not cleared.
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(s->GetMediaType(&pmt), S_FALSE);
  s->Release();
  alloc->Decommit();
  alloc->Release();
}

// ---- Clock ----

LONG Drain(HANDLE sem) {
  // A wait with a zero timeout takes one count if there is one and never blocks, so the number of
  // successful waits is what the semaphore held.
  LONG n = 0;
  while (WaitForSingleObject(sem, 0) == WAIT_OBJECT_0) n++;
  return n;
}

TEST(KitClock, AdvisePeriodicHoldsOneMillisecondPeriods) {
  HRESULT hr = S_OK;
  CTestClock* clock = new CTestClock(&hr);
  ASSERT_EQ(hr, S_OK);
  // The object starts without a reference. This one keeps it alive, and the NonDelegatingRelease
  // at the end destroys it.
  clock->NonDelegatingAddRef();
  // The maximum count is as high as possible, because a release beyond it would fail and that tick
  // would be missing from the result.
  HANDLE sem = CreateSemaphoreW(NULL, 0, 0x7FFFFFFF, NULL);
  REFERENCE_TIME t0 = 0, t1 = 0;
  clock->GetTime(&t0);
  DWORD_PTR cookie = 0;
  // The period is in units of 100 ns, so 10000 is one millisecond.
  ASSERT_EQ(clock->AdvisePeriodic(t0, 10000, (HSEMAPHORE)sem, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // The first release is at the start time itself.
  EXPECT_EQ(WaitForSingleObject(sem, 1000), WAIT_OBJECT_0);
  Sleep(2000);
  clock->GetTime(&t1);
  EXPECT_EQ(clock->Unadvise(cookie), S_OK);
  // Adds the release already taken by the wait above.
  LONG count = Drain(sem) + 1;
  // One release at the start and one per period after it: 2000 ms give about 2001, with one
  // percent, some 20 releases, allowed either way. The elapsed time is read from the clock itself,
  // so a sleep that runs long does no harm.
  double expected = (double)(t1 - t0) / 10000.0 + 1;
  EXPECT_GE(t1 - t0, 2000 * 10000);
  EXPECT_NEAR(count, expected, expected * 0.01);
  // Nothing more after Unadvise.
  Sleep(10);
  EXPECT_EQ(Drain(sem), 0);
  // The cookie is no longer known, which is S_FALSE and not an error.
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
  CloseHandle(sem);
  clock->NonDelegatingRelease();
}

TEST(KitClock, TimeAdviseTimeAndArguments) {
  HRESULT hr = S_OK;
  CTestClock* clock = new CTestClock(&hr);
  clock->NonDelegatingAddRef();
  REFERENCE_TIME a = 0, b = 0;
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&a)));
  Sleep(5);
  ASSERT_TRUE(SUCCEEDED(clock->GetTime(&b)));
  // At least 4 ms for a sleep of 5 ms, which leaves room for the timer's granularity; the upper
  // limit is one second.
  EXPECT_GE(b - a, 40000);  // 100 ns units
  EXPECT_LT(b - a, 10000000);

  HANDLE ev = CreateEventW(NULL, FALSE, FALSE, NULL);
  DWORD_PTR cookie = 0;
  // Base time plus offset: due 20 ms after b. The event must still be unset right after the call.
  ASSERT_EQ(clock->AdviseTime(b, 20 * 10000, (HEVENT)ev, &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(ev, 0), (DWORD)WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(ev, 2000), WAIT_OBJECT_0);
  REFERENCE_TIME c = 0;
  clock->GetTime(&c);
  // The event must not come early, so the clock has to show the due time or later.
  EXPECT_GE(c, b + 20 * 10000);
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);  // one-shot: already gone

  // A period of zero or less, a negative start and a missing handle are each refused.
  struct {
    REFERENCE_TIME start, period;
    bool withHandle;
    HRESULT expected;
  } periodic[] = {{a, 0, true, E_INVALIDARG},
                  {a, -1, true, E_INVALIDARG},
                  {-1, 10000, true, E_INVALIDARG},
                  {a, 10000, false, E_INVALIDARG}};
  for (auto& c2 : periodic) {
    EXPECT_EQ(clock->AdvisePeriodic(c2.start, c2.period, c2.withHandle ? (HSEMAPHORE)ev : 0, &cookie),
              c2.expected);
  }
  // Without a place for the cookie the advise could never be cancelled, so NULL is an error.
  EXPECT_EQ(clock->AdvisePeriodic(a, 10000, (HSEMAPHORE)ev, NULL), E_POINTER);
  EXPECT_EQ(clock->AdviseTime(0, 0, (HEVENT)ev, &cookie), E_INVALIDARG);
  CloseHandle(ev);

  IReferenceClock* rc = NULL;
  ASSERT_EQ(clock->NonDelegatingQueryInterface(IID_IReferenceClock, (void**)&rc), S_OK);
  rc->Release();
  clock->NonDelegatingRelease();
}

TEST(KitClock, FilterStreamTimeFollowsItsSyncSource) {
  HRESULT hr = S_OK;
  CTestClock* clock = new CTestClock(&hr);
  clock->NonDelegatingAddRef();
  CTestSink* sink = Make<CTestSink>();
  CRefTime t;
  EXPECT_EQ(sink->StreamTime(t), VFW_E_NO_CLOCK);
  ASSERT_EQ(sink->SetSyncSource(clock), S_OK);
  IReferenceClock* got = NULL;
  ASSERT_EQ(sink->GetSyncSource(&got), S_OK);
  EXPECT_EQ(got, static_cast<IReferenceClock*>(clock));
  got->Release();
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  // The start is set one second (10000000 units) into the past. Stream time is the clock's time
  // less the start, so it must read one second or a little more.
  sink->Run(now - 10000000);
  ASSERT_EQ(sink->StreamTime(t), S_OK);
  EXPECT_GE(t.m_time, 10000000);
  EXPECT_LT(t.m_time, 20000000);
  sink->Stop();
  // The sink gives up its reference to the clock before either of them is released.
  sink->SetSyncSource(NULL);
  Drop(sink);
  clock->NonDelegatingRelease();
}

// ---- COM identity, aggregation, entry points ----

// An outer object that aggregates a kit object and counts its own references.
class COuter : public IUnknown {
 public:
  // Answers IUnknown itself, so the pair has one identity, and passes every other interface on to
  // the inner object.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return m_inner ? m_inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  // Only counts and deletes nothing, as the object lives on the test's stack. The count starts at
  // one for the test itself.
  STDMETHODIMP_(ULONG) AddRef() override { return (ULONG)++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override { return (ULONG)--m_cRef; }
  LONG m_cRef = 1;
  IUnknown* m_inner = NULL;
};

TEST(KitCom, AggregationDelegatesToTheOuterObject) {
  IClassFactory* factory = NULL;
  ASSERT_EQ(DllGetClassObject(CLSID_KitTestSink, IID_IClassFactory, (void**)&factory), S_OK);
  COuter outer;
  IBaseFilter* wrong = NULL;
  // An aggregated object may be asked only for IUnknown at creation, because the outer object
  // needs the inner one's own, non-delegating interface.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, (void**)&wrong), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, (void**)&outer.m_inner), S_OK);
  factory->Release();

  IBaseFilter* filter = NULL;
  ASSERT_EQ(outer.QueryInterface(IID_IBaseFilter, (void**)&filter), S_OK);
  EXPECT_EQ(outer.m_cRef, 2);  // the inner interface counts on the outer object
  IUnknown* identity = NULL;
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, (void**)&identity), S_OK);
  // A query through the inner filter has to arrive back at the outer object, or COM's rule of a
  // single identity would be broken.
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  // The filter's pins count on the filter, and so on the outer object.
  IEnumPins* pins = NULL;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);
  IPin* pin = NULL;
  ASSERT_EQ(pins->Next(1, &pin, NULL), S_OK);
  LONG withPin = outer.m_cRef;
  EXPECT_GT(withPin, 2);
  pin->Release();
  pins->Release();
  filter->Release();
  // Every reference taken through the inner object's interfaces has been given back, so only the
  // initial count is left.
  EXPECT_EQ(outer.m_cRef, 1);

  // The outer count does not cover this pointer: it is the inner object's own reference, and
  // releasing it is what ends that object.
  outer.m_inner->Release();  // destroys the inner object
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(KitCom, DllCanUnloadNowCountsObjectsAndLocks) {
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  IClassFactory* factory = NULL;
  ASSERT_EQ(DllGetClassObject(CLSID_KitTestSource, IID_IClassFactory, (void**)&factory), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // the factory itself
  IBaseFilter* filter = NULL;
  ASSERT_EQ(factory->CreateInstance(NULL, IID_IBaseFilter, (void**)&filter), S_OK);
  // The lock belongs to the library and not to this factory, so it outlasts the factory's release
  // and is taken off below through another factory.
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  filter->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // locked
  ASSERT_EQ(DllGetClassObject(CLSID_KitTestSource, IID_IUnknown, (void**)&factory), S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  void* p = NULL;
  // The class is not in g_Templates. In the next check the class is known, but a factory does not
  // have the interface asked for.
  EXPECT_EQ(DllGetClassObject(CLSID_FilterGraph, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(DllGetClassObject(CLSID_KitTestSource, IID_IBaseFilter, &p), E_NOINTERFACE);
}

TEST(KitCom, FailedConstructionDeletesTheObject) {
  IClassFactory* factory = NULL;
  ASSERT_EQ(DllGetClassObject(CLSID_KitTestFailing, IID_IClassFactory, (void**)&factory), S_OK);
  IUnknown* obj = NULL;
  EXPECT_EQ(factory->CreateInstance(NULL, IID_IUnknown, (void**)&obj), E_ACCESSDENIED);
  // The caller must not be left with a pointer to the object that was deleted.
  EXPECT_EQ(obj, nullptr);
  factory->Release();
  // Fails if the half-made sink is still alive, as it would still be counted.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(KitCom, FilterAndPinInterfaces) {
  CTestInPlace* f = Make<CTestInPlace>();
  // A filter answers for the filter interfaces only; IPin and IMemInputPin belong to its pins.
  struct {
    const IID* iid;
    bool filter;
  } cases[] = {{&IID_IBaseFilter, true},  {&IID_IMediaFilter, true}, {&IID_IPersist, true},
               {&IID_IAMovieSetup, true}, {&IID_IPin, false},        {&IID_IMemInputPin, false}};
  for (auto& c : cases) {
    void* p = NULL;
    EXPECT_EQ(f->NonDelegatingQueryInterface(*c.iid, &p) == S_OK, c.filter);
    if (p) static_cast<IUnknown*>(p)->Release();
  }
  CLSID clsid;
  ASSERT_EQ(f->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_KitTestInPlace);

  IPin* pin = NULL;
  // The input is found as "In", although QueryPinInfo below gives its name as "Input".
  ASSERT_EQ(f->FindPin(WSTR("In"), &pin), S_OK);
  EXPECT_EQ(pin, static_cast<IPin*>(f->GetPin(0)));
  PIN_INFO info;
  ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(WString(info.achName), WSTR("Input"));
  EXPECT_EQ(info.dir, PINDIR_INPUT);
  // QueryPinInfo adds a reference to the filter it reports.
  info.pFilter->Release();
  IPin* byName = NULL;
  ASSERT_EQ(f->FindPin(WSTR("Output"), &byName), S_OK);
  EXPECT_EQ(byName, static_cast<IPin*>(f->GetPin(1)));
  byName->Release();
  EXPECT_EQ(f->FindPin(WSTR("Nothing"), &byName), VFW_E_NOT_FOUND);
  IMemInputPin* mem = NULL;
  EXPECT_EQ(pin->QueryInterface(IID_IMemInputPin, (void**)&mem), S_OK);
  mem->Release();
  pin->Release();

  // The output pin seeks through the input; with nothing upstream there is
  // nothing to ask.
  IPin* out = f->GetPin(1);
  IMediaSeeking* seeking = NULL;
  ASSERT_EQ(out->QueryInterface(IID_IMediaSeeking, (void**)&seeking), S_OK);
  IPin* back = NULL;
  ASSERT_EQ(seeking->QueryInterface(IID_IPin, (void**)&back), S_OK);
  // The seeking interface leads back to the very pin it came from.
  EXPECT_EQ(back, out);
  back->Release();
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL);
  seeking->Release();
  Drop(f);
}

// ---- Registration ----

// A filter mapper that records what registration asks of it.
class CFakeMapper : public IFilterMapper2, public IClassFactory {
 public:
  // One object is both the mapper and its class factory, told apart by the interface asked for. No
  // reference is added, since the test's stack owns the object.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IFilterMapper2)
      *ppv = static_cast<IFilterMapper2*>(this);
    else if (riid == IID_IClassFactory)
      *ppv = static_cast<IClassFactory*>(this);
    else {
      *ppv = NULL;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  // Fixed values: the object must not be deleted by a Release, and it outlives its registration
  // with COM.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // Hands out this same object each time, so whatever registration asks for is recorded where the
  // test can read it.
  STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    return QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  STDMETHODIMP CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  // Checks the category on the spot, and so does RegisterFilter, because neither keeps it for the
  // test.
  STDMETHODIMP UnregisterFilter(const CLSID* category, LPCOLESTR, REFCLSID filter) override {
    unregistered.push_back(filter);
    EXPECT_TRUE(*category == CLSID_LegacyAmFilterCategory);
    return S_OK;
  }
  STDMETHODIMP RegisterFilter(REFCLSID clsid, LPCWSTR name, IMoniker**, const CLSID* category, LPCOLESTR,
                              const REGFILTER2* rf2) override {
    // The names are copied into strings of their own and the media type by value, so the test does
    // not depend on the caller's data after the call. Reading the first pin and its first type
    // relies on the setup data having both, as kSinkSetup does.
    registered.push_back(clsid);
    lastName = name;
    lastMerit = rf2->dwMerit;
    lastPins = rf2->cPins;
    lastPinName = rf2->rgPins[0].strName;
    lastMajor = *rf2->rgPins[0].lpMediaType[0].clsMajorType;
    EXPECT_EQ(rf2->dwVersion, 1u);
    EXPECT_TRUE(*category == CLSID_LegacyAmFilterCategory);
    return S_OK;
  }
  STDMETHODIMP EnumMatchingFilters(IEnumMoniker**, DWORD, BOOL, DWORD, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*, BOOL, BOOL, DWORD, const GUID*,
                                   const REGPINMEDIUM*, const CLSID*) override {
    return E_NOTIMPL;
  }
  std::vector<CLSID> registered, unregistered;
  WString lastName, lastPinName;
  DWORD lastMerit = 0;
  ULONG lastPins = 0;
  GUID lastMajor = GUID_NULL;
};

WString ReadString(HKEY root, const WString& key, LPCWSTR value) {
  HKEY k = NULL;
  if (RegOpenKeyExW(root, (LPCWSTR)key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return WSTR("<none>");
  WCHAR buf[1024];
  // The size goes in as bytes, not characters.
  DWORD size = sizeof(buf), type = 0;
  LSTATUS rc = RegQueryValueExW(k, value, NULL, &type, (LPBYTE)buf, &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return WSTR("<none>");
  return WString(buf);
}

TEST(KitRegistration, RegistersAndRemovesServerAndFilter) {
  orv::test::TempRegistry registry;
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(NULL, COINIT_MULTITHREADED)));
  CFakeMapper mapper;
  DWORD reg = 0;
  // Makes the fake mapper what COM creates in this process for CLSID_FilterMapper2, so it has to
  // be in place before the registration runs.
  ASSERT_EQ(CoRegisterClassObject(CLSID_FilterMapper2, static_cast<IClassFactory*>(&mapper),
                                  CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &reg),
            S_OK);

  ASSERT_EQ(AMovieDllRegisterServer2(TRUE), S_OK);
  // The key of CLSID_KitTestSink, whose default value is the name from g_Templates.
  const WString key = WSTR("CLSID\\{0C1D0002-7A31-4B8E-9A10-001122334402}");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key, NULL), WSTR("Kit Test Sink"));
  WString server = ReadString(HKEY_CLASSES_ROOT, key + WSTR("\\InprocServer32"), NULL);
  WCHAR self[1024];
  // The kit is linked into the test program, so the server path registered must be that of the
  // running executable.
  GetModuleFileNameW(NULL, self, 1024);
  EXPECT_EQ(server, WString(self));
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + WSTR("\\InprocServer32"), WSTR("ThreadingModel")),
            WSTR("Both"));
  // The source has no setup data but is registered as a COM class all the same.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, WSTR("CLSID\\{0C1D0001-7A31-4B8E-9A10-001122334401}"), NULL),
            WSTR("Kit Test Source"));
  // Only templates with setup data reach the mapper.
  ASSERT_EQ(mapper.registered.size(), 1u);
  EXPECT_TRUE(mapper.registered[0] == CLSID_KitTestSink);
  EXPECT_EQ(mapper.lastName, WSTR("Kit Test Sink"));
  EXPECT_EQ(mapper.lastMerit, (DWORD)MERIT_DO_NOT_USE);
  EXPECT_EQ(mapper.lastPins, 1u);
  EXPECT_EQ(mapper.lastPinName, WSTR("Input"));
  EXPECT_TRUE(mapper.lastMajor == MEDIATYPE_Video);

  ASSERT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);
  // The class key itself must be gone as well as the server key below it.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key, NULL), WSTR("<none>"));
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + WSTR("\\InprocServer32"), NULL), WSTR("<none>"));
  ASSERT_EQ(mapper.unregistered.size(), 1u);
  EXPECT_TRUE(mapper.unregistered[0] == CLSID_KitTestSink);
  // Removing again finds nothing to remove and is no failure.
  EXPECT_EQ(AMovieDllRegisterServer2(FALSE), S_OK);

  // Revoked while COM is still initialised and before the mapper on the stack goes out of scope.
  CoRevokeClassObject(reg);
  CoUninitialize();
}

}  // namespace
