// The watermark filter's per-frame work on 1920x1080 RGB24 frames: the 320x100
// built-in image alone, with the time text (Arial 24, weight 700), and with
// the export of every frame into the shared section as well. Frames stream
// source -> filter -> sink in the native graph; the source leaves its buffers
// as they are, so the figure is the filter's own cost (the kit's share is
// under a thousandth of a frame copy, see kit_bench). The image, and the
// image with the text, stand beside libavfilter's overlay (and drawtext)
// doing the same stamping in the same process, single-threaded, on a frame
// the caller keeps as it was, as the filter keeps its input frame. The
// filter copies that frame (and the exported one twice more), so the figures
// with the text stand beside a memcpy of one frame as well.
#include <string.h>

#include <string>
#include <thread>

#include "../tests/common/picture_file.h"
#include "hostutil.h"
#include "orvane/stampfilter.h"
#include "orvgraph.h"
#include "peer.h"
#include "ratio.h"
#include "filters.h"

namespace {

using orv::host::FirstPin;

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

void StampFrames(benchmark::State& state, bool text, bool exportFrames) {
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
  wm->ShowText(text);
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

void BM_StampImage(benchmark::State& state) { StampFrames(state, false, false); }
void BM_StampTextImage(benchmark::State& state) { StampFrames(state, true, false); }
void BM_StampTextImageExport(benchmark::State& state) { StampFrames(state, true, true); }

// The logo as overlay takes it: BGRA, the key colour (white, tolerance 1:
// exactly white) transparent, the rest with the weight the filter gives the
// image at 30% transparency (255 - 76). Empty when the file does not load.
std::vector<BYTE> LogoBgra(int* width, int* height) {
  std::vector<BYTE> bgra;
  orv::test::Picture logo;
  if (!orv::test::DecodePictureFile(LOGO_FILE, &logo) || logo.width <= 0 || logo.height <= 0) return bgra;
  bgra.resize(size_t(logo.width) * size_t(logo.height) * 4);
  for (int y = 0; y < logo.height; y++)
    for (int x = 0; x < logo.width; x++) {
      const BYTE* p = logo.Pixel(x, y);
      BYTE* q = &bgra[(size_t(y) * size_t(logo.width) + size_t(x)) * 4];
      memcpy(q, p, 3);
      q[3] = p[0] == 255 && p[1] == 255 && p[2] == 255 ? 0 : 255 - 76;
    }
  *width = logo.width;
  *height = logo.height;
  return bgra;
}

// The logo blended at the first rows and columns of the frame, as the built-in image lies, and
// with text the time at (20, 120) in the face Arial resolves to (Arial 24 is a character cell of 24
// pixels, an em of 21). The logo is handed over once; overlay keeps using it.
void PeerFrames(benchmark::State& state, bool text) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int logoW = 0, logoH = 0;
  const std::vector<BYTE> logo = LogoBgra(&logoW, &logoH);
  const std::string font = orv::bench::FontFile("Arial:bold");
  std::vector<orv::bench::PeerFilter> chain = {
      {"overlay", {{"x", "0"}, {"y", "0"}, {"format", "rgb"}, {"eval", "init"}}}};
  if (text)
    chain.push_back({"drawtext",
                     {{"fontfile", font},
                      {"text", "%{localtime:%X}"},
                      {"fontsize", "21"},
                      {"fontcolor", "white"},
                      {"x", "20"},
                      {"y", "120"}}});
  const orv::bench::PeerInput side = {logoW, logoH, AV_PIX_FMT_BGRA};
  orv::bench::CFilterPeer peer;
  AVFrame* frame = orv::bench::NewFrame(kWidth, kHeight, AV_PIX_FMT_BGR24);
  AVFrame* picture = logo.empty() ? nullptr : orv::bench::NewFrame(logoW, logoH, AV_PIX_FMT_BGRA);
  if (!frame || !picture || font.empty()) {
    state.SkipWithError("no frames, no logo or no font");
  } else if (!peer.Build({kWidth, kHeight, AV_PIX_FMT_BGR24}, chain, &side)) {
    state.SkipWithError(peer.Error().c_str());
  } else {
    for (int y = 0; y < kHeight; y++)
      memset(frame->data[0] + size_t(y) * size_t(frame->linesize[0]), 0x40, size_t(kWidth) * 3);
    for (int y = 0; y < logoH; y++)
      memcpy(picture->data[0] + size_t(y) * size_t(picture->linesize[0]),
             &logo[size_t(y) * size_t(logoW) * 4], size_t(logoW) * 4);
    if (!peer.Send(1, picture, false) || !peer.Close(1))
      state.SkipWithError(peer.Error().c_str());
    else
      orv::bench::TimeFrames(state, peer, [&] { return peer.Send(0, frame, true); }, frame);
  }
  state.SetLabel(text ? "libavfilter overlay + drawtext, bgr24 and a bgra logo"
                      : "libavfilter overlay, bgr24 and a bgra logo");
  av_frame_free(&picture);
  av_frame_free(&frame);
  CoUninitialize();
}

void BM_LavfiOverlay(benchmark::State& state) { PeerFrames(state, false); }
void BM_LavfiOverlayDrawtext(benchmark::State& state) { PeerFrames(state, true); }

BENCHMARK(BM_StampImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LavfiOverlay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StampTextImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LavfiOverlayDrawtext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StampTextImageExport)->Unit(benchmark::kMillisecond);

ORV_RATIO("BM_StampImage", "BM_LavfiOverlay", 1);
ORV_RATIO("BM_StampTextImage", "BM_FrameMemcpy", 1.5);
ORV_RATIO("BM_StampTextImage", "BM_LavfiOverlayDrawtext", 1);
ORV_RATIO("BM_StampTextImageExport", "BM_FrameMemcpy", 2.5);

}  // namespace
