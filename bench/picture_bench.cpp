// The picture resamplers and the decimated thumbnail copy, each beside libswscale doing the same
// scaling in the same run, single-threaded, on the same buffers: the area filter for the shrink
// (1920 x 1080 to 320 x 100), the bilinear one for the enlargement (320 x 100 to 1920 x 1080), the
// point one for the thumbnail (the 160 x 90 block of a 1920 x 1080 frame in a 160 x 120 picture of
// 32-bit pixels). libswscale reads and writes BGR24, and BGR0 for the thumbnail.
#include <string.h>

#include <vector>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "picture.h"
#include "ratio.h"

namespace {

constexpr int kBigW = 1920, kBigH = 1080, kSmallW = 320, kSmallH = 100;
constexpr int kThumbW = 160, kThumbH = 120;
// The block CopyDecimatedCentred fills from a 1920 x 1080 frame: a step of 12, centred.
constexpr int kBlockW = 160, kBlockH = 90;

std::vector<BYTE> Picture(int w, int h) {
  std::vector<BYTE> p(PaddedRowBytes24(w) * size_t(h));
  for (size_t i = 0; i < p.size(); ++i) p[i] = BYTE(i * 131 + (i >> 11));
  return p;
}

void BM_Shrink(benchmark::State& state) {
  const std::vector<BYTE> src = Picture(kBigW, kBigH);
  std::vector<BYTE> dst(PaddedRowBytes24(kSmallW) * kSmallH);
  for (auto _ : state) {
    ShrinkPicture24(src.data(), dst.data(), kBigW, kBigH, kSmallW, kSmallH);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

void BM_Enlarge(benchmark::State& state) {
  const std::vector<BYTE> src = Picture(kSmallW, kSmallH);
  std::vector<BYTE> dst(PaddedRowBytes24(kBigW) * kBigH);
  for (auto _ : state) {
    EnlargePicture24(src.data(), dst.data(), kSmallW, kSmallH, kBigW, kBigH);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

void BM_DecimateThumbnail32(benchmark::State& state) {
  const std::vector<BYTE> src = Picture(kBigW, kBigH);  // rows of exactly 1920 * 3 bytes
  std::vector<BYTE> dst(size_t(kThumbW) * kThumbH * 4, 0);
  for (auto _ : state) {
    CopyDecimatedCentred(src.data(), dst.data(), kBigW, kBigH, kThumbW, kThumbH, FALSE, FALSE);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

// libswscale scaling src (rows of srcStride bytes) into dst (rows of dstStride bytes), one thread.
void RunSws(benchmark::State& state, const char* label, int flags, const std::vector<BYTE>& src, int srcW,
            int srcH, int srcStride, BYTE* dst, int dstW, int dstH, AVPixelFormat dstFormat, int dstStride) {
  SwsContext* sws = sws_alloc_context();
  if (!sws || av_opt_set_int(sws, "srcw", srcW, 0) < 0 || av_opt_set_int(sws, "srch", srcH, 0) < 0 ||
      av_opt_set_pixel_fmt(sws, "src_format", AV_PIX_FMT_BGR24, 0) < 0 ||
      av_opt_set_int(sws, "dstw", dstW, 0) < 0 || av_opt_set_int(sws, "dsth", dstH, 0) < 0 ||
      av_opt_set_pixel_fmt(sws, "dst_format", dstFormat, 0) < 0 ||
      av_opt_set_int(sws, "sws_flags", flags, 0) < 0 || av_opt_set_int(sws, "threads", 1, 0) < 0 ||
      sws_init_context(sws, nullptr, nullptr) < 0) {
    sws_freeContext(sws);
    state.SkipWithError("libswscale refuses the conversion");
    return;
  }
  const uint8_t* const in[4] = {src.data(), nullptr, nullptr, nullptr};
  const int inStride[4] = {srcStride, 0, 0, 0};
  uint8_t* const out[4] = {dst, nullptr, nullptr, nullptr};
  const int outStride[4] = {dstStride, 0, 0, 0};
  for (auto _ : state) {
    sws_scale(sws, in, inStride, 0, srcH, out, outStride);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  sws_freeContext(sws);
  state.SetLabel(label);
}

void BM_SwsAreaShrink(benchmark::State& state) {
  const std::vector<BYTE> src = Picture(kBigW, kBigH);
  std::vector<BYTE> dst(PaddedRowBytes24(kSmallW) * kSmallH);
  RunSws(state, "libswscale area, bgr24", SWS_AREA, src, kBigW, kBigH, int(PaddedRowBytes24(kBigW)),
         dst.data(), kSmallW, kSmallH, AV_PIX_FMT_BGR24, int(PaddedRowBytes24(kSmallW)));
}

void BM_SwsBilinearEnlarge(benchmark::State& state) {
  const std::vector<BYTE> src = Picture(kSmallW, kSmallH);
  std::vector<BYTE> dst(PaddedRowBytes24(kBigW) * kBigH);
  RunSws(state, "libswscale bilinear, bgr24", SWS_BILINEAR, src, kSmallW, kSmallH,
         int(PaddedRowBytes24(kSmallW)), dst.data(), kBigW, kBigH, AV_PIX_FMT_BGR24,
         int(PaddedRowBytes24(kBigW)));
}

// Into the middle of the thumbnail picture, where CopyDecimatedCentred puts its block.
void BM_SwsPointThumbnail32(benchmark::State& state) {
  const std::vector<BYTE> src = Picture(kBigW, kBigH);
  std::vector<BYTE> dst(size_t(kThumbW) * kThumbH * 4, 0);
  BYTE* block = dst.data() + (size_t((kThumbH - kBlockH) / 2) * kThumbW + (kThumbW - kBlockW) / 2) * 4;
  RunSws(state, "libswscale point, bgr24 to bgr0", SWS_POINT, src, kBigW, kBigH, kBigW * 3, block, kBlockW,
         kBlockH, AV_PIX_FMT_BGR0, kThumbW * 4);
}

}  // namespace

BENCHMARK(BM_Shrink);
BENCHMARK(BM_SwsAreaShrink);
BENCHMARK(BM_Enlarge);
BENCHMARK(BM_SwsBilinearEnlarge);
BENCHMARK(BM_DecimateThumbnail32);
BENCHMARK(BM_SwsPointThumbnail32);

ORV_RATIO("BM_Shrink", "BM_SwsAreaShrink", 1);
ORV_RATIO("BM_Enlarge", "BM_SwsBilinearEnlarge", 1);
ORV_RATIO("BM_DecimateThumbnail32", "BM_SwsPointThumbnail32", 1);
