// The picture resamplers and the decimated thumbnail copy, each beside a memcpy of the larger picture
// (1920 x 1080, 24-bit) in the same run.
#include <string.h>

#include <vector>

#include "picture.h"
#include "ratio.h"

namespace {

constexpr int kBigW = 1920, kBigH = 1080, kSmallW = 320, kSmallH = 100;
constexpr int kThumbW = 160, kThumbH = 120;

std::vector<BYTE> Picture(int w, int h) {
  std::vector<BYTE> p(PictureRowBytes(w) * size_t(h));
  for (size_t i = 0; i < p.size(); ++i) p[i] = BYTE(i * 131 + (i >> 11));
  return p;
}

void BM_Shrink(benchmark::State& state) {
  const std::vector<BYTE> src = Picture(kBigW, kBigH);
  std::vector<BYTE> dst(PictureRowBytes(kSmallW) * kSmallH);
  for (auto _ : state) {
    ShrinkPicture24(src.data(), dst.data(), kBigW, kBigH, kSmallW, kSmallH);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
}

void BM_Enlarge(benchmark::State& state) {
  const std::vector<BYTE> src = Picture(kSmallW, kSmallH);
  std::vector<BYTE> dst(PictureRowBytes(kBigW) * kBigH);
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

}  // namespace

BENCHMARK(BM_Shrink);
BENCHMARK(BM_Enlarge);
BENCHMARK(BM_DecimateThumbnail32);

ORV_RATIO("BM_Shrink", "BM_FrameMemcpy", 15);
ORV_RATIO("BM_Enlarge", "BM_FrameMemcpy", 15);
ORV_RATIO("BM_DecimateThumbnail32", "BM_FrameMemcpy", 0.2);
