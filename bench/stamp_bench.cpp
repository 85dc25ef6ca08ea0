// The watermark filter's per-frame work on 1920x1080 RGB24 frames, beside a
// memcpy of one frame: the time text (Arial 24, weight 700) and the 320x100
// built-in image, without and with the export of every frame into the shared
// section. Frames stream source -> filter -> sink in the native graph; the
// source leaves its buffers as they are, so the figure is the filter's own
// cost (the kit's share is under a thousandth of a frame copy, see kit_bench).
#include <string>
#include <thread>

#include "orvane/stampfilter.h"
#include "orvgraph.h"
#include "hostutil.h"
#include "ratio.h"
#include "testfilters.h"

namespace {

using orvhost::FirstPin;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3;

// The filter from its library, as a host makes it.
IBaseFilter* LoadStampFilter(HMODULE* module) {
  *module = LoadLibraryA(STAMP_MODULE);
  if (!*module) return nullptr;
  auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(*module, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  if (!getClassObject || FAILED(getClassObject(CLSID_StampFilter, IID_IClassFactory, (void**)&factory)))
    return nullptr;
  IBaseFilter* filter = nullptr;
  factory->CreateInstance(nullptr, IID_IBaseFilter, (void**)&filter);
  factory->Release();
  return filter;
}

void StampFrames(benchmark::State& state, bool exportFrames) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  OrvGraphRegisterClasses();
  HMODULE module = nullptr;
  IBaseFilter* stamp = LoadStampFilter(&module);
  IWatermark* wm = nullptr;
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  if (!stamp || FAILED(stamp->QueryInterface(IID_IWatermark, (void**)&wm)) ||
      FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&graph)))) {
    state.SkipWithError("no filter or no graph");
    return;
  }
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
  wm->UseBuiltInImage(TRUE);  // the 320x100 logo at the bottom-left corner
  wm->SetTextMode(0);
  wm->SetFontName(WSTR("Arial"));
  wm->SetFontSize(24);
  wm->SetFontWeight(700);
  wm->SetTextColor(RGB(255, 255, 255));
  wm->SetTextOpacity(100);
  wm->SetTextPosition(20, 120);
  wm->ShowText(TRUE);
  wm->EnableFrameExport(exportFrames);
  // The section another process would create; the filter only opens it.
  HANDLE section = exportFrames ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                     DWORD(kFrameBytes), "Global\\MyFileMappingObject")
                                : nullptr;

  HRESULT hr = S_OK;
  CRgbSource* source = new CRgbSource(&hr);
  CTestSink* sink = new CTestSink(&hr);
  source->SetFormat(kWidth, kHeight, 333333);
  source->SetFill(CRgbSource::kStamp);
  source->SetBufferCount(3);
  sink->SetCountOnly(true);
  graph->AddFilter(source, WSTR("source"));
  graph->AddFilter(stamp, WSTR("stamp"));
  graph->AddFilter(sink, WSTR("sink"));
  bool ok = !exportFrames || section != nullptr;
  auto connect = [&](IBaseFilter* up, IBaseFilter* down) {
    IPin* out = FirstPin(up, PINDIR_OUTPUT);
    IPin* in = FirstPin(down, PINDIR_INPUT);
    ok = ok && out && in && SUCCEEDED(graph->Connect(out, in));
    if (out) out->Release();
    if (in) in->Release();
  };
  connect(source, stamp);
  connect(stamp, sink);
  if (!ok || FAILED(control->Run())) {
    state.SkipWithError("graph does not run");
  } else {
    LONGLONG target = sink->SampleCount() + 1;
    while (sink->SampleCount() < target) std::this_thread::yield();  // the first frame loads the font
    for (auto _ : state) {
      target++;
      while (sink->SampleCount() < target) std::this_thread::yield();
      if (exportFrames) wm->ExportFrame();
    }
    control->Stop();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  wm->Release();
  control->Release();
  graph->Release();  // the graph held the only other references to the filters
  stamp->Release();
  if (section) CloseHandle(section);
  CoUninitialize();
  // The library stays loaded: the process ends soon, and the graph runtime
  // may still hold class objects of it.
}

void BM_StampTextImage(benchmark::State& state) { StampFrames(state, false); }
void BM_StampTextImageExport(benchmark::State& state) { StampFrames(state, true); }
BENCHMARK(BM_StampTextImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StampTextImageExport)->Unit(benchmark::kMillisecond);

ORV_RATIO("BM_StampTextImage", "BM_FrameMemcpy", 1.5);
ORV_RATIO("BM_StampTextImageExport", "BM_FrameMemcpy", 2.5);

}  // namespace
