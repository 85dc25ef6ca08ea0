// The mixer's work per output frame: a 1920x1080 output with a background
// picture, a 1920x1080 Video 1 and a keyed 640x480 Video 2 on top (half of
// its pixels near the key colour). The frame is composed by the worker's own
// composition step over an output buffer, with the inputs stored through the
// pins' Receive. Beside it, in the same run, libavfilter's colorkey and
// overlay compose the same inputs, single-threaded, from frames the caller
// keeps as they are, as the mixer keeps its stores (Video 2 as BGRA, the
// closest format colorkey takes).
#include <string.h>

#include <string>
#include <vector>

#include "../tests/common/bmp_writer.h"
#include "../tests/common/test_env.h"
#include "blendra.h"
#include "peer.h"
#include "ratio.h"

namespace {

// One input's frame in a kit sample, accepted and received by the pin.
void Feed(CBaseMuxInputPin* pin, int w, int h, const std::vector<BYTE>& bytes) {
  CMediaType mt;
  orv::kit::SetRgb24VideoType(&mt, PictureHeader24(w, h), 333333);
  pin->CheckMediaType(&mt);
  pin->SetMediaType(&mt);
  HRESULT hr = S_OK;
  CMediaSample sample(NAME("frame"), NULL, &hr, const_cast<BYTE*>(bytes.data()), LONG(bytes.size()));
  pin->Receive(&sample);
}

// Video 1 and Video 2 in the mixer's store layout: bottom-up rows of PaddedRowBytes24(w) bytes.
struct Inputs {
  std::vector<BYTE> one, two;
  Inputs() : one(PaddedRowBytes24(1920) * 1080), two(PaddedRowBytes24(640) * 480) {
    for (size_t i = 0; i < one.size(); i++) one[i] = BYTE(i * 13 >> 4);
    for (int y = 0; y < 480; y++)
      for (int x = 0; x < 640; x++) {
        BYTE* p = &two[size_t(y) * PaddedRowBytes24(640) + size_t(x) * 3];
        const int dx = x - 320, dy = y - 240;
        const bool person = dx * dx + dy * dy < 190 * 190;  // about half the picture
        p[0] = person ? BYTE(x) : 10;
        p[1] = person ? BYTE(y) : 240;
        p[2] = person ? 200 : 12;
      }
  }
};

void BM_MixFrame(benchmark::State& state) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  orv::test::TempDir dir;
  const std::string bmp = dir.File("background.bmp");
  orv::test::WriteBmp(bmp, orv::test::MakePicture(960, 540, [](int x, int y) { return uint32_t(x * 7 + y * 3); }));
  std::basic_string<WCHAR> path(bmp.begin(), bmp.end());

  HRESULT hr = S_OK;
  CMuxFilter* mixer = static_cast<CMuxFilter*>(CMuxFilter::CreateInstance(nullptr, &hr));
  mixer->NonDelegatingAddRef();
  IBlendra* blendra = nullptr;
  mixer->NonDelegatingQueryInterface(IID_IBlendra, (void**)&blendra);
  blendra->SetOutputSize(1920, 1080);
  if (blendra->SetBackgroundImage(path.c_str()) != S_OK) state.SkipWithError("no background");
  blendra->SetSettings(0, 0, 1920, 1080, 1200, 500, 640, 480, 2);
  blendra->SetChromaKey(2, TRUE, 0, 255, 0, 40, 0);

  const Inputs inputs;
  Feed(mixer->InputPin(0), 1920, 1080, inputs.one);
  Feed(mixer->InputPin(1), 640, 480, inputs.two);

  std::vector<BYTE> out(PaddedRowBytes24(1920) * 1080);
  for (auto _ : state) {
    CAutoLock lock(mixer->DataLock());
    mixer->ComposeFrame(out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
  blendra->Release();
  mixer->NonDelegatingRelease();
  CoUninitialize();
}

// Video 2 keyed on green (tolerance 40 of 255 per channel, about a distance of 0.16) and laid
// over Video 1 at the same rows and columns of the buffer; Video 1 covers the background, which
// the mixer leaves out then too. Both inputs are handed over anew for each frame.
void BM_LavfiColorkeyOverlay(benchmark::State& state) {
  const Inputs inputs;
  orv::bench::CFilterPeer peer;
  AVFrame* one = orv::bench::NewFrame(1920, 1080, AV_PIX_FMT_BGR24);
  AVFrame* two = orv::bench::NewFrame(640, 480, AV_PIX_FMT_BGRA);
  const orv::bench::PeerInput side = {640, 480, AV_PIX_FMT_BGRA};
  if (!one || !two) {
    state.SkipWithError("no frames");
  } else if (!peer.Build({1920, 1080, AV_PIX_FMT_BGR24},
                         {{"overlay", {{"x", "1200"}, {"y", "500"}, {"format", "rgb"}, {"eval", "init"}}}},
                         &side,
                         {{"colorkey", {{"color", "0x00FF00"}, {"similarity", "0.16"}, {"blend", "0"}}}})) {
    state.SkipWithError(peer.Error().c_str());
  } else {
    for (int y = 0; y < 1080; y++)
      memcpy(one->data[0] + size_t(y) * size_t(one->linesize[0]),
             &inputs.one[size_t(y) * PaddedRowBytes24(1920)], 1920 * 3);
    for (int y = 0; y < 480; y++)
      for (int x = 0; x < 640; x++) {
        BYTE* q = two->data[0] + size_t(y) * size_t(two->linesize[0]) + size_t(x) * 4;
        memcpy(q, &inputs.two[size_t(y) * PaddedRowBytes24(640) + size_t(x) * 3], 3);
        q[3] = 255;
      }
    orv::bench::TimeFrames(state, peer, [&] { return peer.Send(1, two, true) && peer.Send(0, one, true); }, one);
  }
  state.SetLabel("libavfilter colorkey + overlay, bgr24 and bgra");
  av_frame_free(&two);
  av_frame_free(&one);
}

BENCHMARK(BM_MixFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LavfiColorkeyOverlay)->Unit(benchmark::kMillisecond);

ORV_RATIO("BM_MixFrame", "BM_LavfiColorkeyOverlay", 1);

}  // namespace
