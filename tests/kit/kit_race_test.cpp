// What host threads change while samples stream: a filter's sync source and
// event sink, the pins' connection types (changed by the samples
// themselves) and the state between paused and running. Samples go from a
// source through an in-place filter, which reads the clock and sends an
// event for each, to a sink, while the test thread changes and reads all
// of it round after round. Under ThreadSanitizer every field read without
// the lock its writer holds is reported.
#include <gtest/gtest.h>

#include "test_filters.h"

// No classes of its own to serve.
CFactoryTemplate g_Templates[1] = {{WSTR(""), &CLSID_NULL, NULL, NULL, NULL}};
int g_cTemplates = 0;

namespace {

const LONG kProbeEvent = EC_USER + 1;
const int kRounds = 1000;
const DWORD kPatience = 10000;  // ms: only a hang runs into it

// Reads the stream time and sends an event from the streaming thread, then
// sets m_sampled.
class CStreamingProbe : public CTestInPlace {
 public:
  CStreamingProbe(LPUNKNOWN pUnk, HRESULT* phr) : CTestInPlace(pUnk, phr) {}
  HRESULT Transform(IMediaSample* pSample) override {
    CRefTime now;
    StreamTime(now);
    NotifyEvent(kProbeEvent, 0, 0);
    HRESULT hr = CTestInPlace::Transform(pSample);
    m_sampled.Set();
    return hr;
  }
  CAMEvent m_sampled;
};

TEST(KitRaces, ClockSinkTypeAndStateChangeWhileSamplesStream) {
  CTestSource* src = Make<CTestSource>();
  CStreamingProbe* probe = Make<CStreamingProbe>();
  CTestSink* sink = Make<CTestSink>();
  src->m_pin->m_pace = 0;
  src->m_pin->m_typeChangeEvery = 4;
  sink->m_pin->m_delta = 1;
  CBasePin* in = probe->GetPin(0);
  CBasePin* out = probe->GetPin(1);
  ASSERT_EQ(ConnectPins(src->m_pin, in), S_OK);
  ASSERT_EQ(ConnectPins(out, sink->m_pin), S_OK);
  const std::vector<IBaseFilter*> chain = {sink, probe, src};
  CBasePin* typed[] = {in, out, sink->m_pin};
  CEventGraph graph;
  CMediaType offered;
  TypeChangeType(&offered, 1);

  PauseAll(chain);
  RunAll(chain, 0);
  for (int round = 0; round < kRounds; round++) {
    // A new clock each round (none every third), held by the filters alone,
    // so that the one replaced goes away while a sample may be reading it.
    CTestClock* clock = round % 3 ? Make<CTestClock>() : NULL;
    for (IBaseFilter* f : chain) ASSERT_EQ(f->SetSyncSource(clock), S_OK);
    Drop(clock);

    bool joined = round % 2 == 0;
    ASSERT_EQ(probe->JoinFilterGraph(joined ? &graph : NULL, joined ? WSTR("probe") : NULL), S_OK);
    size_t events = graph.Count();

    // The types that samples change, read from here.
    for (CBasePin* pin : typed) {
      AM_MEDIA_TYPE mt;
      ASSERT_EQ(pin->ConnectionMediaType(&mt), S_OK);
      FreeMediaType(mt);
    }
    out->QueryAccept(&offered);
    IEnumMediaTypes* types = NULL;
    ASSERT_EQ(out->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* pmt = NULL;
    if (types->Next(1, &pmt, NULL) == S_OK) DeleteMediaType(pmt);
    types->Release();

    if (round % 5 == 0) PauseAll(chain);  // samples go on while paused
    if (round % 5 == 1) RunAll(chain, 0);

    probe->m_sampled.Reset();
    ASSERT_TRUE(probe->m_sampled.Wait(kPatience)) << "round " << round;
    // A sink left is never called again.
    if (!joined) {
      EXPECT_EQ(graph.Count(), events) << "round " << round;
    }
  }
  StopAll(chain);

  EXPECT_EQ(sink->m_pin->m_badSamples, 0);
  EXPECT_GT(graph.Count(), 0u);
  for (auto& e : graph.Events()) EXPECT_EQ(e.first, kProbeEvent);
  // The types came through to the sink.
  AM_MEDIA_TYPE mt;
  ASSERT_EQ(sink->m_pin->ConnectionMediaType(&mt), S_OK);
  CMediaType last(mt);
  FreeMediaType(mt);
  CMediaType first;
  TypeChangeType(&first, 0);
  EXPECT_TRUE(last == first || last == offered);
  EXPECT_GT(src->m_pin->m_filled.load(), 4 * 2);

  for (CBasePin* pin : {static_cast<CBasePin*>(src->m_pin), in, out, static_cast<CBasePin*>(sink->m_pin)})
    pin->Disconnect();
  Drop(sink);
  Drop(probe);
  Drop(src);
}

}  // namespace
