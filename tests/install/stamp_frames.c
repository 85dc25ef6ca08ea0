/* A host in C on the installed headers and libraries only: frames of its own
 * through the watermark filter in a native graph and back, with a picture of
 * its own blended opaque at a rectangle; every pixel of every frame checked.
 * The filters must be registered (orvane register). Argument: a folder for
 * the picture file. Exit status 0 when every check passed. */
#define INITGUID
#include <orvane/frames.h>
#include <orvane/stampfilter.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Both widths are multiples of four, so 24-bit rows of 96 * 3 = 288 and 16 * 3 = 48 bytes end on a
   four-byte boundary. The frame buffer and the BMP writer leave out row padding because of that;
   another width would need it. */
enum { kWidth = 96, kHeight = 64, kFrames = 4, kPicture = 16 };
/* In units of 100 ns: 400000 is 40 ms, or 25 frames a second. */
static const REFERENCE_TIME kDuration = 400000;
/* The picture's rectangle: left column, bottom row, width and height. */
enum { kRectX = 40, kRectY = 20, kRectW = 32, kRectH = 24 };
/* The picture's one colour, and what an opaque blend stores for each byte. */
static const BYTE kPictureBgr[3] = {40, 80, 200};
/* Scaling by 255 / 256 and cutting off the fraction takes one from every byte but zero: 40 becomes
   10200 >> 8 = 39, 80 becomes 79 and 200 becomes 199. */
#define BLENDED(b) ((BYTE)(((unsigned)(b)*255u) >> 8))

/* Counts failures of CHECK only; what OnFrame finds goes into Received and is checked at the end
   of main. */
static int g_failures = 0;
#define CHECK(cond)                                                      \
  do {                                                                   \
    if (!(cond)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      g_failures++;                                                      \
    }                                                                    \
  } while (0)

/* The sum wraps at 256: x = 95, y = 63, c = 2, n = 3 gives 773, stored as 5. Main and OnFrame both
   call this, so no frame has to be kept for comparison. */
static BYTE FrameByte(LONG x, LONG y, int c, int n) { return (BYTE)(x * 3 + y * 5 + c * 70 + n * 11); }

typedef struct {
  /* Counts frames whose size and times were right, even when some of their bytes were not. */
  int frames;
  /* Goes up by one for a frame refused outright, otherwise by one for each byte that differs. */
  int wrong;
  REFERENCE_TIME lastStart;
} Received;

static void STDMETHODCALLTYPE OnFrame(BYTE* frame, LONG stride, LONG width, LONG height, REFERENCE_TIME start,
                                      REFERENCE_TIME stop, void* user) {
  Received* got = (Received*)user;
  /* The frame number comes from the start time. The division cuts off, so a start of 400001 also
     gives 1; the comparison with n * kDuration below catches it. */
  const int n = (int)(start / kDuration);
  LONG x, y;
  int c;
  /* A frame of another size is left before the pixel loop, which would otherwise index the buffer
     by dimensions the expected picture does not have. */
  if (width != kWidth || height != kHeight || stop != start + kDuration || start != n * kDuration) {
    got->wrong++;
    return;
  }
  for (y = 0; y < height; y++)
    for (x = 0; x < width; x++)
      for (c = 0; c < 3; c++) {
        /* Half-open ranges: columns 40 to 71 and rows 20 to 43, with y counted in the order the
           rows lie in memory. */
        const int inside = x >= kRectX && x < kRectX + kRectW && y >= kRectY && y < kRectY + kRectH;
        const BYTE want = inside ? BLENDED(kPictureBgr[c]) : FrameByte(x, y, c, n);
        if (frame[y * stride + x * 3 + c] != want) got->wrong++;
      }
  got->frames++;
  got->lastStart = start;
}

/* A 24-bit BMP of kPicture x kPicture pixels of the picture's colour. */
static int WritePicture(const char* path) {
  /* 48 * 16 = 768 bytes of pixels after 54 bytes of headers (14 for the file, 40 for the bitmap)
     make 822. */
  enum { kRow = kPicture * 3, kData = kRow * kPicture, kFile = 54 + kData };
  BYTE file[kFile];
  int i;
  memset(file, 0, sizeof file);
  file[0] = 'B';
  file[1] = 'M';
  /* Little-endian: 822 is 0x336, stored as 0x36 and 0x03. The upper two bytes of the size stay
     zero from the memset. */
  file[2] = (BYTE)(kFile & 0xFF);
  file[3] = (BYTE)(kFile >> 8);
  file[10] = 54;
  file[14] = 40;
  /* Width and height are written as their low byte only, which holds while kPicture is below 256. */
  file[18] = kPicture;
  file[22] = kPicture;
  file[26] = 1;
  file[28] = 24;
  for (i = 0; i < kData; i++) file[54 + i] = kPictureBgr[i % 3];
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  /* The result is kept so that the file is closed after a short write too; a failing fclose also
     counts, since buffered data may only be written then. */
  i = fwrite(file, 1, sizeof file, f) == sizeof file;
  return fclose(f) == 0 && i;
}

/* The caller owns the reference returned; NULL means the pin was not found and a failure has been
   counted. */
static IPin* Pin(IBaseFilter* filter, LPCWSTR name) {
  IPin* pin = NULL;
  CHECK(filter->lpVtbl->FindPin(filter, name, &pin) == S_OK);
  return pin;
}

static HRESULT Connect(IGraphBuilder* graph, IBaseFilter* up, IBaseFilter* down) {
  IPin* out = Pin(up, ORV_TEXT("Output"));
  IPin* in = Pin(down, ORV_TEXT("Input"));
  HRESULT hr = out && in ? graph->lpVtbl->Connect(graph, out, in) : E_FAIL;
  if (out) out->lpVtbl->Release(out);
  if (in) in->lpVtbl->Release(in);
  return hr;
}

int main(int argc, char** argv) {
  char path[4096];
  WCHAR wide[4096];
  size_t i;
  IGraphBuilder* graph = NULL;
  IMediaControl* control = NULL;
  IMediaEventEx* events = NULL;
  IBaseFilter *source = NULL, *stamp = NULL, *sink = NULL;
  IWatermark* wm = NULL;
  Received got = {0, 0, -1};
  BYTE frame[kWidth * 3 * kHeight];
  LONG code = 0;
  int n;

  /* snprintf returns the length the whole text would need, so a value of at least the buffer's
     size means the path was cut off. */
  if (argc < 2 || snprintf(path, sizeof path, "%s/picture.bmp", argv[1]) >= (int)sizeof path) return 2;
  if (!WritePicture(path)) {
    fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  /* The path is known to be shorter than its buffer, and wide has as many elements, so the
     terminating zero fits as well. */
  for (i = 0; path[i]; i++) wide[i] = (WCHAR)(unsigned char)path[i]; /* an ASCII path */
  wide[i] = 0;

  if (FAILED(CoInitializeEx(NULL, COINIT_MULTITHREADED))) return 1;
  CHECK(CoCreateInstance(&CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, &IID_IGraphBuilder, (void**)&graph) ==
        S_OK);
  CHECK(CoCreateInstance(&CLSID_StampFilter, NULL, CLSCTX_INPROC_SERVER, &IID_IBaseFilter, (void**)&stamp) ==
        S_OK);
  CHECK(OrvFrameSourceCreate(kWidth, kHeight, kDuration, &source) == S_OK);
  CHECK(OrvFrameSinkCreate(OnFrame, &got, &sink) == S_OK);
  /* CHECK only counts and goes on, so the pointers are tested again before they are used. */
  if (!graph || !stamp || !source || !sink) return 1;
  CHECK(graph->lpVtbl->QueryInterface(graph, &IID_IMediaControl, (void**)&control) == S_OK);
  CHECK(graph->lpVtbl->QueryInterface(graph, &IID_IMediaEventEx, (void**)&events) == S_OK);
  CHECK(stamp->lpVtbl->QueryInterface(stamp, &IID_IWatermark, (void**)&wm) == S_OK);
  if (!control || !events || !wm) return 1;

  /* All three filters join the graph before their pins are connected, as the graph connects only
     pins of filters it holds. */
  CHECK(graph->lpVtbl->AddFilter(graph, source, ORV_TEXT("frames in")) == S_OK);
  CHECK(graph->lpVtbl->AddFilter(graph, stamp, ORV_TEXT("watermark")) == S_OK);
  CHECK(graph->lpVtbl->AddFilter(graph, sink, ORV_TEXT("frames out")) == S_OK);
  CHECK(Connect(graph, source, stamp) == S_OK);
  CHECK(Connect(graph, stamp, sink) == S_OK);

  /* The rectangle first, then the picture scaled to it; opaque, keyed on a
   * colour the picture does not have. */
  CHECK(wm->lpVtbl->SetImageRect(wm, kRectX, kRectY, kRectW, kRectH) == S_OK);
  CHECK(wm->lpVtbl->SetImageBlend(wm, 0, RGB(0, 255, 0), 1) == S_OK);
  CHECK(wm->lpVtbl->SetImageFile(wm, wide) == S_OK);

  CHECK(control->lpVtbl->Run(control) == S_OK);
  for (n = 0; n < kFrames; n++) {
    LONG x, y;
    int c;
    for (y = 0; y < kHeight; y++)
      for (x = 0; x < kWidth; x++)
        for (c = 0; c < 3; c++) frame[(y * kWidth + x) * 3 + c] = FrameByte(x, y, c, n);
    /* The times follow on without gaps: frame 2 runs from 800000 to 1200000. */
    CHECK(OrvFrameSourcePush(source, frame, kWidth * 3, n * kDuration, (n + 1) * kDuration) == S_OK);
  }
  CHECK(OrvFrameSourceEndOfStream(source) == S_OK);
  /* Waits up to ten seconds. On a timeout the code is not EC_COMPLETE, so the next check fails as
     well. */
  CHECK(events->lpVtbl->WaitForCompletion(events, 10000, &code) == S_OK);
  CHECK(code == EC_COMPLETE);
  CHECK(control->lpVtbl->Stop(control) == S_OK);

  /* Read after Stop, when the streaming is over and the callback no longer changes the counts. */
  CHECK(got.frames == kFrames);
  CHECK(got.wrong == 0);
  CHECK(got.lastStart == (kFrames - 1) * kDuration);
  printf("stamp_frames: %d frames stamped and read back, %d bytes wrong\n", got.frames, got.wrong);

  wm->lpVtbl->Release(wm);
  stamp->lpVtbl->Release(stamp);
  source->lpVtbl->Release(source);
  sink->lpVtbl->Release(sink);
  events->lpVtbl->Release(events);
  control->lpVtbl->Release(control);
  graph->lpVtbl->Release(graph);
  CoUninitialize();
  return g_failures ? 1 : 0;
}
