// The host's conversions between 1920 x 1080 yuv420p (BT.709, limited range)
// and BGR24, each beside libswscale doing the same conversion with the flags
// the host used it with (the chroma repeated to RGB, averaged back by area,
// accurate rounding), one thread each, on the same buffers.
#include <vector>

#include "mediainternal.h"
#include "ratio.h"
#include "yuvrgb.h"

namespace {

constexpr int kW = 1920, kH = 1080;

// A picture of the format with varied samples.
AVFrame* Picture(AVPixelFormat format) {
  AVFrame* f = av_frame_alloc();
  f->format = format;
  f->width = kW;
  f->height = kH;
  if (av_frame_get_buffer(f, 0) < 0) return f;
  for (int p = 0; p < 4 && f->data[p]; p++) {
    const int rows = p == 0 || format == AV_PIX_FMT_BGR24 ? kH : kH / 2;
    for (int y = 0; y < rows; y++)
      for (int x = 0; x < f->linesize[p]; x++) f->data[p][y * f->linesize[p] + x] = uint8_t(x * 7 + y * 13 + p * 50);
  }
  return f;
}

SwsContext* Scaler(AVPixelFormat from, AVPixelFormat to, int flags) {
  SwsContext* s = orv::media::MakeScaler(kW, kH, from, kW, kH, to, flags, 1);
  if (!s) return nullptr;
  const bool toRgb = to == AV_PIX_FMT_BGR24;
  const int* bt709 = orv::media::SwsCoefficients(AVCOL_SPC_BT709);
  const int* rgb = sws_getCoefficients(SWS_CS_DEFAULT);
  sws_setColorspaceDetails(s, toRgb ? bt709 : rgb, !toRgb, toRgb ? rgb : bt709, toRgb, 0, 1 << 16, 1 << 16);
  return s;
}

void RunSws(benchmark::State& state, AVPixelFormat from, AVPixelFormat to, int flags) {
  AVFrame* in = Picture(from);
  AVFrame* out = Picture(to);
  SwsContext* s = Scaler(from, to, flags);
  if (!s || !in->data[0] || !out->data[0]) state.SkipWithError("libswscale refuses the conversion");
  for (auto _ : state) {
    if (!s) break;
    sws_scale(s, in->data, in->linesize, 0, kH, out->data, out->linesize);
    benchmark::DoNotOptimize(out->data[0]);
    benchmark::ClobberMemory();
  }
  state.SetLabel("libswscale");
  sws_freeContext(s);
  av_frame_free(&in);
  av_frame_free(&out);
}

void BM_YuvToBgr(benchmark::State& state) {
  AVFrame* in = Picture(AV_PIX_FMT_YUV420P);
  std::vector<uint8_t> out(size_t(kW) * kH * 3);
  const orv::media::YuvCoefficients c = orv::media::CoefficientsOf(AVCOL_SPC_BT709, false);
  orv::media::BandPool pool(int(state.range(0)));
  for (auto _ : state) {
    // Bottom-up, as the source delivers its samples.
    orv::media::YuvToBgr(in, c, out.data() + size_t(kH - 1) * kW * 3, -ptrdiff_t(kW) * 3, &pool);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  av_frame_free(&in);
}

void BM_SwsYuvToBgr(benchmark::State& state) {
  RunSws(state, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGR24, orv::media::kSwsToRgb);
}

void BM_BgrToYuv(benchmark::State& state) {
  AVFrame* in = Picture(AV_PIX_FMT_BGR24);
  AVFrame* out = Picture(AV_PIX_FMT_YUV420P);
  const orv::media::YuvCoefficients c = orv::media::CoefficientsOf(AVCOL_SPC_BT709, false);
  orv::media::BandPool pool(int(state.range(0)));
  for (auto _ : state) {
    orv::media::BgrToYuv(in->data[0], in->linesize[0], c, out, &pool);
    benchmark::DoNotOptimize(out->data[0]);
    benchmark::ClobberMemory();
  }
  av_frame_free(&in);
  av_frame_free(&out);
}

void BM_SwsBgrToYuv(benchmark::State& state) {
  RunSws(state, AV_PIX_FMT_BGR24, AV_PIX_FMT_YUV420P, orv::media::kSwsFromRgb);
}

}  // namespace

// One band is the figure against libswscale's one thread; four show how the bands share the work.
BENCHMARK(BM_YuvToBgr)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_SwsYuvToBgr)->UseRealTime();
BENCHMARK(BM_BgrToYuv)->Arg(1)->Arg(4)->UseRealTime();
BENCHMARK(BM_SwsBgrToYuv)->UseRealTime();

ORV_RATIO("BM_YuvToBgr/1/real_time", "BM_SwsYuvToBgr/real_time", 1);
ORV_RATIO("BM_BgrToYuv/1/real_time", "BM_SwsBgrToYuv/real_time", 1);
