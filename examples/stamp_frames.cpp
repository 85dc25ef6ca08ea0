// A program that stamps frames of its own: its frames go through the
// watermark filter in a native graph and come back by callback, with the
// built-in logo and a line of text of its own. Builds against the installed
// headers and libraries:
//
//   c++ -std=c++17 stamp_frames.cpp $(pkg-config --cflags --libs orvane-filters) -o stamp_frames
//
// The watermark filter must be registered (`orvane register LIB`). It checks
// what comes back: the frame untouched outside the logo and the text, and
// both drawn; with an argument it writes the last frame there as a 24-bit BMP.
// Exit status 0 when the frames came back stamped.
#include <stdio.h>
#include <string.h>

#include <orvane/stampfilter.h>

#include <vector>

#include "frames_host.h"

const char kProgram[] = "stamp_frames";

namespace {

const LONG kWidth = 320, kHeight = 240;
const int kFrames = 10;
const REFERENCE_TIME kDuration = 400000;  // 25 frames a second
// The logo's rectangle (UseBuiltInImage) and the band of the text line.
const LONG kLogoHeight = 100;
const LONG kTextRow = 150, kTextTop = 200;

// The program's own picture: a gradient that moves with the frame number.
BYTE Pixel(LONG x, LONG y, int c, int n) { return BYTE(c == 0 ? x + n * 4 : c == 1 ? y : 128); }

struct Result {
  int frames = 0;
  long untouchedWrong = 0;  // bytes changed outside the logo and the text
  long logoChanged = 0, textChanged = 0;
  std::vector<BYTE> last;   // the last frame, rows bottom first
};

void STDMETHODCALLTYPE OnFrame(BYTE* frame, LONG stride, LONG width, LONG height, REFERENCE_TIME start,
                               REFERENCE_TIME, void* user) {
  Result* r = static_cast<Result*>(user);
  const int n = int(start / kDuration);
  r->last.assign(size_t(width) * 3 * size_t(height), 0);
  for (LONG y = 0; y < height; y++)
    for (LONG x = 0; x < width; x++)
      for (int c = 0; c < 3; c++) {
        const BYTE got = frame[y * stride + x * 3 + c];
        r->last[(size_t(y) * size_t(width) + size_t(x)) * 3 + c] = got;
        const bool changed = got != Pixel(x, y, c, n);
        if (y < kLogoHeight)
          r->logoChanged += changed;
        else if (y >= kTextRow - 10 && y < kTextTop)
          r->textChanged += changed;
        else
          r->untouchedWrong += changed;
      }
  r->frames++;
}

bool WriteBmp(const char* path, const std::vector<BYTE>& rows, LONG width, LONG height) {
  const unsigned data = unsigned(rows.size()), file = 54 + data;  // rows of a width that is a multiple of 4
  BYTE header[54] = {'B', 'M'};
  auto put = [&](int at, unsigned v) {
    for (int i = 0; i < 4; i++) header[at + i] = BYTE(v >> (8 * i));
  };
  put(2, file);
  put(10, 54);
  put(14, 40);
  put(18, unsigned(width));
  put(22, unsigned(height));
  header[26] = 1;
  header[28] = 24;
  put(34, data);
  FILE* f = fopen(path, "wb");
  if (!f) return false;
  bool ok = fwrite(header, 1, sizeof header, f) == sizeof header && fwrite(rows.data(), 1, data, f) == data;
  return fclose(f) == 0 && ok;
}

int Run(const char* bmp) {
  Graph graph;
  IBaseFilter *source = nullptr, *stamp = nullptr, *sink = nullptr;
  IWatermark* wm = nullptr;
  Result result;
  bool ok = graph.Create() &&
            Check(CreateFilter(CLSID_StampFilter, &stamp), "creating the watermark filter (is it registered?)") &&
            Check(stamp->QueryInterface(IID_IWatermark, reinterpret_cast<void**>(&wm)), "IWatermark") &&
            Check(OrvFrameSourceCreate(kWidth, kHeight, kDuration, &source), "creating the frame source") &&
            Check(OrvFrameSinkCreate(OnFrame, &result, &sink), "creating the frame sink") &&
            Check(graph.builder->AddFilter(source, ORV_TEXT("frames in")), "adding the source") &&
            Check(graph.builder->AddFilter(stamp, ORV_TEXT("watermark")), "adding the watermark filter") &&
            Check(graph.builder->AddFilter(sink, ORV_TEXT("frames out")), "adding the sink") &&
            Check(graph.Connect(source, ORV_TEXT("Output"), stamp, ORV_TEXT("Input")), "connecting the source") &&
            Check(graph.Connect(stamp, ORV_TEXT("Output"), sink, ORV_TEXT("Input")), "connecting the sink");
  if (ok) {
    // The logo at the bottom-left, and a white line of text above it.
    wm->UseBuiltInImage(TRUE);
    wm->SetTextMode(WATERMARK_TEXT_OWN);
    wm->SetText(ORV_TEXT("Orvane frames"));
    wm->SetTextPosition(10, kTextRow);
    wm->SetFontSize(24);
    wm->SetTextColor(RGB(255, 255, 255));
    wm->SetTextOpacity(100);
    wm->ShowText(TRUE);
    ok = Check(graph.control->Run(), "running the graph");
  }
  std::vector<BYTE> frame(size_t(kWidth) * 3 * kHeight);
  for (int n = 0; ok && n < kFrames; n++) {
    for (LONG y = 0; y < kHeight; y++)
      for (LONG x = 0; x < kWidth; x++)
        for (int c = 0; c < 3; c++) frame[(size_t(y) * kWidth + size_t(x)) * 3 + c] = Pixel(x, y, c, n);
    ok = Check(OrvFrameSourcePush(source, frame.data(), kWidth * 3, n * kDuration, (n + 1) * kDuration),
               "pushing a frame");
  }
  LONG code = 0;
  ok = ok && Check(OrvFrameSourceEndOfStream(source), "ending the stream") &&
       Check(graph.events->WaitForCompletion(10000, &code), "waiting for the end");
  if (graph.control) graph.control->Stop();
  ReleaseAll({wm, stamp, source, sink});
  if (!ok) return 1;

  printf("stamp_frames: %d frames back; %ld bytes changed under the logo, %ld in the text band, %ld elsewhere\n",
         result.frames, result.logoChanged, result.textChanged, result.untouchedWrong);
  if (bmp && !WriteBmp(bmp, result.last, kWidth, kHeight)) {
    fprintf(stderr, "stamp_frames: cannot write %s\n", bmp);
    return 1;
  }
  // Every frame back; the logo and the text on each, nothing else touched.
  return result.frames == kFrames && result.untouchedWrong == 0 && result.logoChanged >= kFrames * 1000 &&
                 result.textChanged >= kFrames * 50
             ? 0
             : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  const int status = Run(argc > 1 ? argv[1] : nullptr);
  CoUninitialize();
  return status;
}
