// Samples per second through source -> in-place transform -> sink with
// 1920x1080 RGB24 frames, beside a memcpy of one frame: what the kit and the
// graph cost per sample when nothing is copied.
#include <string.h>

#include <thread>
#include <vector>

#include "orvgraph.h"
#include "hostutil.h"
#include "ratio.h"
#include "filters.h"

namespace {

using orv::host::FirstPin;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3;

// One iteration: one more sample has reached the sink. The source's worker
// delivers as fast as it can; its frames are left as they are (only a
// frame number is written), so the figure is the kit's own cost.
void BM_KitSample(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  OrvGraphRegisterClasses();
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph)))) {
    state.SkipWithError("no filter graph");
    return;
  }
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  HRESULT hr = S_OK;
  CRgbSource* source = new CRgbSource(&hr);
  CGrabber* grabber = new CGrabber(&hr);
  CTestSink* sink = new CTestSink(&hr);
  source->SetFormat(kWidth, kHeight, 333333);
  source->SetFill(CRgbSource::kStamp);
  source->SetBufferCount(3);
  sink->SetCountOnly(true);
  graph->AddFilter(source, u"source");
  graph->AddFilter(grabber, u"grabber");
  graph->AddFilter(sink, u"sink");
  bool ok = true;
  auto connect = [&](IBaseFilter* up, IBaseFilter* down) {
    IPin* out = FirstPin(up, PINDIR_OUTPUT);
    IPin* in = FirstPin(down, PINDIR_INPUT);
    ok = ok && out && in && SUCCEEDED(graph->Connect(out, in));
    if (out) out->Release();
    if (in) in->Release();
  };
  connect(source, grabber);
  connect(grabber, sink);
  if (!ok || !grabber->InPlace() || FAILED(control->Run())) {
    state.SkipWithError("graph does not run in place");
  } else {
    LONGLONG target = sink->SampleCount();
    for (auto _ : state) {
      target++;
      while (sink->SampleCount() < target) std::this_thread::yield();
    }
    control->Stop();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  control->Release();
  graph->Release();  // the graph held the only references to the filters
  CoUninitialize();
}

}  // namespace

BENCHMARK(BM_KitSample);

ORV_RATIO("BM_KitSample", "BM_FrameMemcpy", 0.1);
