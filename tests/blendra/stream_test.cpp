// The mixer's worker and pins with filters connected pin to pin, without a
// graph: when the worker starts, a stop while the output's one buffer is
// held downstream, and an input reconnected while the filter is active.
#include <thread>

#include "blendra_fixture.h"
#include "filters.h"

namespace {

class CHoldSink;

// Keeps every sample it receives until told to let go.
class CHoldPin : public CBaseInputPin {
 public:
  CHoldPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
      : CBaseInputPin(NAME("hold pin"), filter, lock, phr, WSTR("Input")) {}
  ~CHoldPin() override { LetGo(); }
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP Receive(IMediaSample* pSample) override {
    pSample->AddRef();
    CAutoLock lock(&m_held);
    m_samples.push_back(pSample);
    return S_OK;
  }
  size_t Held() {
    CAutoLock lock(&m_held);
    return m_samples.size();
  }
  void LetGo() {
    CAutoLock lock(&m_held);
    for (IMediaSample* s : m_samples) s->Release();
    m_samples.clear();
  }

 private:
  CCritSec m_held;
  std::vector<IMediaSample*> m_samples;
};

class CHoldSink : public CBaseFilter {
 public:
  explicit CHoldSink(HRESULT* phr) : CBaseFilter(NAME("hold sink"), NULL, &m_lock, GUID_NULL), m_pin(this, &m_lock, phr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : NULL; }
  CHoldPin* Pin() { return &m_pin; }

 private:
  CCritSec m_lock;
  CHoldPin m_pin;
};

template <class F>
struct Held {
  F* p;
  HRESULT hr = S_OK;
  Held() : p(new F(&hr)) { p->AddRef(); }
  ~Held() { p->Release(); }
  F* operator->() { return p; }
};

class MixerStream : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(NULL, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
  static HRESULT Link(CBasePin* out, CBasePin* in) { return out->Connect(in, NULL); }
  // Connected pins hold references on each other's filters: undone before they go.
  static void Unlink(CBasePin* out, CBasePin* in) {
    EXPECT_TRUE(SUCCEEDED(out->Disconnect()));
    EXPECT_TRUE(SUCCEEDED(in->Disconnect()));
  }
};

TEST_F(MixerStream, WorkerStartsFromStoppedWithAnInputConnected) {
  Held<CRgbSource> source;
  Mixer m;
  EXPECT_EQ(m.base->Pause(), S_OK);
  EXPECT_FALSE(m.filter->WorkerRunning());  // no input connected
  source->SetFormat(64, 48, 400000);
  ASSERT_EQ(m.Input(1)->DynamicQueryAccept(NULL), S_OK);  // connectable while paused
  ASSERT_EQ(Link(source->GetPin(0), m.Input(1)), S_OK);
  EXPECT_EQ(m.base->Pause(), S_OK);
  EXPECT_FALSE(m.filter->WorkerRunning());  // only a stop, then a pause, starts it
  EXPECT_EQ(m.base->Stop(), S_OK);
  EXPECT_EQ(m.base->Run(0), S_OK);
  EXPECT_TRUE(m.filter->WorkerRunning());  // the worker waits for a sample
  EXPECT_EQ(m.base->Stop(), S_OK);
  EXPECT_FALSE(m.filter->WorkerRunning());
  EXPECT_EQ(m.base->Stop(), S_OK);
  Unlink(source->GetPin(0), m.Input(1));
}

// The output has one buffer and the sink keeps it: the worker waits for
// another while holding the data lock, and the stop still ends it.
TEST_F(MixerStream, StopWhileTheOutputBufferIsHeld) {
  Held<CRgbSource> source;
  Held<CHoldSink> sink;
  Mixer m;
  m.blendra->SetOutputSize(64, 48);
  source->SetFormat(64, 48, 400000);
  ASSERT_EQ(Link(source->GetPin(0), m.Input(1)), S_OK);
  ASSERT_EQ(Link(m.filter->OutputPin(), sink->Pin()), S_OK);
  ASSERT_EQ(sink->Pause(), S_OK);
  ASSERT_EQ(m.base->Pause(), S_OK);
  ASSERT_EQ(source->Pause(), S_OK);
  while (sink->Pin()->Held() < 1 || source->FramesDelivered() < 3) std::this_thread::yield();
  EXPECT_EQ(m.base->Stop(), S_OK);
  EXPECT_FALSE(m.filter->WorkerRunning());
  EXPECT_EQ(sink->Pin()->Held(), 1u);
  EXPECT_EQ(source->Stop(), S_OK);
  sink->Pin()->LetGo();
  EXPECT_EQ(sink->Stop(), S_OK);
  Unlink(source->GetPin(0), m.Input(1));
  Unlink(m.filter->OutputPin(), sink->Pin());
}

// DynamicQueryAccept drops the input's connection and lets another source
// connect while the mixer is running; its frames are then stored.
TEST_F(MixerStream, DynamicQueryAcceptReconnects) {
  Held<CRgbSource> first, second;
  Mixer m;
  first->SetFormat(64, 48, 400000);
  second->SetFormat(80, 60, 400000);
  ASSERT_EQ(Link(first->GetPin(0), m.Input(2)), S_OK);
  IPinConnection* connection = NULL;
  ASSERT_EQ(m.Input(2)->QueryInterface(IID_IPinConnection, (void**)&connection), S_OK);
  ASSERT_EQ(m.base->Run(0), S_OK);
  // Connections are refused while active, until the pin is made reconnectable.
  EXPECT_TRUE(FAILED(Link(second->GetPin(0), m.Input(1))));
  CMediaType mt;
  MakeVideoType(&mt, 80, 60);
  EXPECT_EQ(connection->DynamicQueryAccept(&mt), S_OK);
  EXPECT_FALSE(m.Input(2)->IsConnected());
  EXPECT_TRUE(m.Input(2)->CanReconnectWhenActive());
  // The first source was left connected on its side only.
  EXPECT_EQ(first->GetPin(0)->Disconnect(), S_OK);
  ASSERT_EQ(Link(second->GetPin(0), m.Input(2)), S_OK);
  ASSERT_EQ(second->Run(0), S_OK);
  int w = 0, h = 0;
  while (w != 80) {
    m.blendra->CopyInputFrame(2, &w, &h, NULL);
    std::this_thread::yield();
  }
  EXPECT_EQ(h, 60);
  EXPECT_EQ(second->Stop(), S_OK);
  EXPECT_EQ(m.base->Stop(), S_OK);
  // On an input that is not connected it only marks it reconnectable.
  EXPECT_FALSE(m.Input(1)->CanReconnectWhenActive());
  IPinConnection* other = NULL;
  ASSERT_EQ(m.Input(1)->QueryInterface(IID_IPinConnection, (void**)&other), S_OK);
  EXPECT_EQ(other->DynamicQueryAccept(NULL), S_OK);
  EXPECT_TRUE(m.Input(1)->CanReconnectWhenActive());
  other->Release();
  connection->Release();
  Unlink(second->GetPin(0), m.Input(2));
}

// Which input drives follows the inputs' connections, decided again as each
// connects or disconnects: one connected input drives alone, whatever type
// the other pin accepted before; of two, the faster (Video 2 on a tie).
TEST_F(MixerStream, DrivingInputFollowsTheConnections) {
  enum Op { kConnect, kConnectOtherSubtype, kDisconnect, kPropose, kFailedConnect, kDropForReconnection };
  struct Step {
    Op op;
    int input;
    REFERENCE_TIME period;
  };
  const REFERENCE_TIME k25 = 400000, k30 = 333333;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    int expected;
  } cases[] = {
      {"none", {}, 1},
      {"desktop alone", {{kConnect, 1, k25}}, 1},
      {"camera alone", {{kConnect, 2, k25}}, 2},
      {"camera alone, with a subtype other than RGB24", {{kConnectOtherSubtype, 2, k25}}, 2},
      {"both, desktop faster", {{kConnect, 2, k25}, {kConnect, 1, k30}}, 1},
      {"both, camera faster", {{kConnect, 1, k25}, {kConnect, 2, k30}}, 2},
      {"both, equal periods", {{kConnect, 2, k25}, {kConnect, 1, k25}}, 2},
      {"camera connected, then removed", {{kConnect, 1, k25}, {kConnect, 2, k30}, {kDisconnect, 2, 0}}, 1},
      {"camera connected once before the desktop",
       {{kConnect, 2, k30}, {kDisconnect, 2, 0}, {kConnect, 1, k25}},
       1},
      {"camera pin only offered a type", {{kPropose, 2, k30}, {kConnect, 1, k25}}, 1},
      {"camera's connection failed upstream", {{kConnect, 1, k25}, {kFailedConnect, 2, k30}}, 1},
      {"camera dropped for a reconnection",
       {{kConnect, 1, k25}, {kConnect, 2, k30}, {kDropForReconnection, 2, 0}},
       1},
      {"desktop removed, camera left", {{kConnect, 1, k30}, {kConnect, 2, k25}, {kDisconnect, 1, 0}}, 2},
      {"camera removed and connected again",
       {{kConnect, 1, k25}, {kConnect, 2, k30}, {kDisconnect, 2, 0}, {kConnect, 2, k30}},
       2},
      {"desktop offered a faster type while connected, camera reconnected",
       {{kConnect, 1, k25}, {kConnect, 2, k25}, {kPropose, 1, k30}, {kDisconnect, 2, 0}, {kConnect, 2, k25}},
       2},
      {"both removed", {{kConnect, 2, k25}, {kConnect, 1, k30}, {kDisconnect, 1, 0}, {kDisconnect, 2, 0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held<CRgbSource> sources[2];
    Mixer m;
    for (const Step& step : c.steps) {
      CRgbSource* source = sources[step.input - 1].p;
      CBasePin* out = source->GetPin(0);
      CBaseMuxInputPin* in = m.Input(step.input);
      switch (step.op) {
        case kConnect:
          source->SetFormat(64, 48, step.period);
          ASSERT_EQ(Link(out, in), S_OK);
          break;
        case kConnectOtherSubtype: {
          // The pin takes a type by its format block alone.
          CMediaType mt;
          MakeVideoType(&mt, 64, 48, step.period);
          mt.SetSubtype(&MEDIASUBTYPE_RGB32);
          ASSERT_EQ(in->ReceiveConnection(out, &mt), S_OK);
          break;
        }
        case kDisconnect:
          Unlink(out, in);
          break;
        case kPropose: {
          CMediaType mt;
          MakeVideoType(&mt, 64, 48, step.period);
          EXPECT_EQ(in->QueryAccept(&mt), S_OK);
          break;
        }
        case kFailedConnect:
          // The mixer's pin takes the type; the source's buffers then fail.
          source->SetFormat(64, 48, step.period);
          source->SetBufferSizeResult(E_FAIL);
          EXPECT_TRUE(FAILED(Link(out, in)));
          EXPECT_FALSE(in->IsConnected());
          EXPECT_EQ(in->Format().AvgTimePerFrame, step.period);
          break;
        case kDropForReconnection: {
          IPinConnection* connection = NULL;
          ASSERT_EQ(in->QueryInterface(IID_IPinConnection, (void**)&connection), S_OK);
          EXPECT_EQ(connection->DynamicQueryAccept(NULL), S_OK);
          connection->Release();
          EXPECT_EQ(out->Disconnect(), S_OK);  // what the graph does on the other side
          break;
        }
      }
    }
    EXPECT_EQ(m.filter->DrivingInput(), c.expected);
    for (int input = 1; input <= 2; input++)
      if (m.Input(input)->IsConnected()) Unlink(sources[input - 1]->GetPin(0), m.Input(input));
  }
}

}  // namespace
