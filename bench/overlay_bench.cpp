// The watermark filter's per-frame text pattern on a 1920x1080 frame:
// SetFrameSize + SetDescription (a full rebuild) + Render, beside a memcpy of the frame.
#include <string.h>

#include <vector>

#include "overlay.h"
#include "ratio.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3;

void RunOverlay(benchmark::State& state, const char* description) {
  std::vector<BYTE> frame(kFrameBytes, 0x40);
  COverlay overlay;
  // One frame first: the process's first font match and face load are not per-frame work.
  overlay.SetFrameSize(kWidth, kHeight);
  overlay.SetDescription(description, 255);
  overlay.Render(frame.data());
  for (auto _ : state) {
    overlay.SetFrameSize(kWidth, kHeight);
    overlay.SetDescription(description, 255);
    overlay.Render(frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
}

void BM_OverlayPlain(benchmark::State& state) { RunOverlay(state, "_DATE_ _TIME_ -10-10-Arial-24-700-ffffff-"); }
void BM_OverlayOutlined(benchmark::State& state) {
  RunOverlay(state, "_DATE_ _TIME_ -10-10-Arial-24-700-ffffff--000000-000000-2");
}

}  // namespace

BENCHMARK(BM_OverlayPlain);
BENCHMARK(BM_OverlayOutlined);

ORV_RATIO("BM_OverlayPlain", "BM_FrameMemcpy", 0.25);
ORV_RATIO("BM_OverlayOutlined", "BM_FrameMemcpy", 0.5);
