// The watermark filter's per-frame text pattern on a 1920x1080 BGR24 frame:
// SetFrameSize + SetDescription (a full rebuild) + Render, beside libavfilter's
// drawtext writing the same date and time in the same face and size on the
// same frame, in place, in the same run, single-threaded.
#include <string.h>

#include <vector>

#include "overlay.h"
#include "peer.h"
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

// drawtext of the local date and time at (10, 10) of the frame's rows, white, in the face Arial
// resolves to; Arial 24 is a character cell of 24 pixels, an em of 21. The frame goes into the
// graph and comes back drawn on, each time the same buffer.
void RunDrawtext(benchmark::State& state, std::vector<std::pair<const char*, std::string>> more) {
  const std::string font = orv::bench::FontFile("Arial:bold");
  std::vector<std::pair<const char*, std::string>> options = {
      {"fontfile", font}, {"text", "%{localtime:%x %X}"},
      {"fontsize", "21"}, {"fontcolor", "white"},
      {"x", "10"},        {"y", "10"}};
  options.insert(options.end(), more.begin(), more.end());
  orv::bench::CFilterPeer peer;
  AVFrame* frame = orv::bench::NewFrame(kWidth, kHeight, AV_PIX_FMT_BGR24);
  if (!frame || font.empty() ||
      !peer.Build({kWidth, kHeight, AV_PIX_FMT_BGR24}, {{"drawtext", std::move(options)}})) {
    state.SkipWithError(frame && !font.empty() ? peer.Error().c_str() : "no frame or no font");
    av_frame_free(&frame);
    return;
  }
  for (int y = 0; y < kHeight; y++)
    memset(frame->data[0] + size_t(y) * size_t(frame->linesize[0]), 0x40, kWidth * 3);
  const uint8_t* const buffer = frame->data[0];
  AVFrame* before = orv::bench::NewFrame(kWidth, kHeight, AV_PIX_FMT_BGR24);
  if (before) av_frame_copy(before, frame);
  // The first frame loads the face.
  if (!before || !peer.Send(0, frame, false) || !peer.Receive(frame)) {
    state.SkipWithError(before ? peer.Error().c_str() : "no frame");
  } else if (frame->data[0] != buffer) {
    state.SkipWithError("drawtext does not draw in place");
  } else if (!orv::bench::FramesDiffer(before, frame)) {
    state.SkipWithError("drawtext draws nothing");
  } else {
    for (auto _ : state) {
      if (!peer.Send(0, frame, false) || !peer.Receive(frame)) {
        state.SkipWithError(peer.Error().c_str());
        break;
      }
      benchmark::DoNotOptimize(frame->data[0]);
    }
  }
  state.SetLabel("libavfilter drawtext, bgr24");
  av_frame_free(&before);
  av_frame_free(&frame);
}

void BM_DrawtextPlain(benchmark::State& state) { RunDrawtext(state, {}); }
// The item's background colour is a box 2 pixels beyond the text, its outline a border of 2 pixels.
void BM_DrawtextOutlined(benchmark::State& state) {
  RunDrawtext(
      state,
      {{"box", "1"}, {"boxcolor", "black"}, {"boxborderw", "2"}, {"borderw", "2"}, {"bordercolor", "black"}});
}

}  // namespace

BENCHMARK(BM_OverlayPlain);
BENCHMARK(BM_DrawtextPlain);
BENCHMARK(BM_OverlayOutlined);
BENCHMARK(BM_DrawtextOutlined);

ORV_RATIO("BM_OverlayPlain", "BM_DrawtextPlain", 1);
ORV_RATIO("BM_OverlayOutlined", "BM_DrawtextOutlined", 1);
