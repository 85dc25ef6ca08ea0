// A program that mixes two streams of its own: two frame sources into the
// video mixer in a native graph, the mixed frames back by callback. Video 1
// (a gradient) fills the output; Video 2 (a smaller picture that changes
// colour with each frame) lies on top at a position of its own. Builds against
// the installed headers and libraries:
//
//   c++ -std=c++17 mix_frames.cpp $(pkg-config --cflags --libs orvane-filters) -o mix_frames
//
// The mixer must be registered (`orvane register LIB`). It checks every mixed
// frame: Video 2's frame of the same time at its position, Video 1's around
// it. Exit status 0 when every frame came back mixed so.
#include <stdio.h>

#include <orvane/blendrafilter.h>

#include <mutex>
#include <vector>

#include "frames_host.h"

const char kProgram[] = "mix_frames";

namespace {

const LONG kWidth = 320, kHeight = 240;          // the output and Video 1
const LONG kCamWidth = 64, kCamHeight = 48;      // Video 2
const LONG kCamX = 200, kCamY = 150;             // Video 2's bottom-left corner in the output
const int kFrames = 8;
const REFERENCE_TIME kDuration = 400000;

BYTE Desktop(LONG x, LONG y, int c, int n) { return BYTE(c == 0 ? x : c == 1 ? y : n * 20); }
BYTE Camera(int c, int n) { return BYTE(c == 2 ? 255 - n * 16 : c == 1 ? n * 16 : 40); }

struct Result {
  std::mutex lock;  // the callback runs on the mixer's thread
  int frames = 0;
  long wrong = 0;
};

void STDMETHODCALLTYPE OnFrame(BYTE* frame, LONG stride, LONG width, LONG height, REFERENCE_TIME start,
                               REFERENCE_TIME, void* user) {
  Result* r = static_cast<Result*>(user);
  const int n = int(start / kDuration);
  long wrong = width == kWidth && height == kHeight ? 0 : 1;
  for (LONG y = 0; !wrong && y < height; y++)
    for (LONG x = 0; x < width; x++) {
      const bool cam = x >= kCamX && x < kCamX + kCamWidth && y >= kCamY && y < kCamY + kCamHeight;
      for (int c = 0; c < 3; c++)
        wrong += frame[y * stride + x * 3 + c] != (cam ? Camera(c, n) : Desktop(x, y, c, n));
    }
  std::lock_guard<std::mutex> hold(r->lock);
  r->frames++;
  r->wrong += wrong;
}

// Waits for the mixer's event of one delivered frame, so that each frame of
// Video 2 (the driving input) makes one output frame.
bool WaitForMixedFrame(IMediaEventEx* events) {
  for (;;) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (FAILED(events->GetEvent(&code, &p1, &p2, 10000))) return false;
    events->FreeEventParams(code, p1, p2);
    if (code == EC_MIXED_FRAME) return true;
  }
}

int Run() {
  Graph graph;
  IBaseFilter *desktop = nullptr, *camera = nullptr, *mixer = nullptr, *sink = nullptr;
  IBlendra* blendra = nullptr;
  Result result;
  bool ok = graph.Create() && Check(CreateFilter(CLSID_BlendraFilter, &mixer), "creating the mixer (is it registered?)") &&
            Check(mixer->QueryInterface(IID_IBlendra, reinterpret_cast<void**>(&blendra)), "IBlendra") &&
            Check(OrvFrameSourceCreate(kWidth, kHeight, kDuration, &desktop), "creating source 1") &&
            Check(OrvFrameSourceCreate(kCamWidth, kCamHeight, kDuration, &camera), "creating source 2") &&
            Check(OrvFrameSinkCreate(OnFrame, &result, &sink), "creating the frame sink") &&
            Check(graph.builder->AddFilter(desktop, ORV_TEXT("desktop")), "adding source 1") &&
            Check(graph.builder->AddFilter(camera, ORV_TEXT("camera")), "adding source 2") &&
            Check(graph.builder->AddFilter(mixer, ORV_TEXT("mixer")), "adding the mixer") &&
            Check(graph.builder->AddFilter(sink, ORV_TEXT("frames out")), "adding the sink") &&
            // The output size before the output connects; Video 2 on top.
            Check(blendra->SetOutputSize(kWidth, kHeight), "SetOutputSize") &&
            Check(blendra->SetSettings(0, 0, kWidth, kHeight, kCamX, kCamY, kCamWidth, kCamHeight, 2),
                  "SetSettings") &&
            Check(graph.Connect(desktop, ORV_TEXT("Output"), mixer, ORV_TEXT("DesktopVideo")), "connecting source 1") &&
            Check(graph.Connect(camera, ORV_TEXT("Output"), mixer, ORV_TEXT("CamVideo")), "connecting source 2") &&
            Check(graph.Connect(mixer, ORV_TEXT("OutStream"), sink, ORV_TEXT("Input")), "connecting the sink") &&
            Check(graph.control->Run(), "running the graph");

  std::vector<BYTE> frame1(size_t(kWidth) * 3 * kHeight), frame2(size_t(kCamWidth) * 3 * kCamHeight);
  for (int n = 0; ok && n < kFrames; n++) {
    for (LONG y = 0; y < kHeight; y++)
      for (LONG x = 0; x < kWidth; x++)
        for (int c = 0; c < 3; c++) frame1[(size_t(y) * kWidth + size_t(x)) * 3 + c] = Desktop(x, y, c, n);
    for (size_t i = 0; i < frame2.size(); i++) frame2[i] = Camera(int(i % 3), n);
    const REFERENCE_TIME start = n * kDuration, stop = start + kDuration;
    // Video 1 first: the frame of Video 2 that drives the output then finds it.
    ok = Check(OrvFrameSourcePush(desktop, frame1.data(), kWidth * 3, start, stop), "pushing to source 1") &&
         Check(OrvFrameSourcePush(camera, frame2.data(), kCamWidth * 3, start, stop), "pushing to source 2") &&
         WaitForMixedFrame(graph.events);
  }
  // The mixer never ends its stream: the program stops the graph.
  if (graph.control) graph.control->Stop();
  ReleaseAll({blendra, mixer, desktop, camera, sink});
  if (!ok) return 1;
  printf("mix_frames: %d frames mixed, %ld bytes wrong\n", result.frames, result.wrong);
  return result.frames == kFrames && result.wrong == 0 ? 0 : 1;
}

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  const int status = Run();
  CoUninitialize();
  return status;
}
