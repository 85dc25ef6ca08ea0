// orvane overlay: draws an overlay description onto one frame, as the
// watermark filter does on every frame, and writes the result as a BMP.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bmpfile.h"
#include "cmdutil.h"
#include "commands.h"
#include "overlay.h"

namespace {

// Date and time in several styles; no bitmap items, so nothing is read from disk.
const char kDefaultDescription[] =
    "_DATE_ _TIME_-12-440-Arial-28-700-FFFFFF-|"
    "Boxed _TIMEHH:mm:ss_-12-392-Arial-24-400-FFFF00--000080-|"
    "Outlined _DATEdddd_-12-336-Arial-36-700-FFFFFF---D02020-2|"
    "Italic _DATEd MMMM yyyy_-12-290-Liberation Serif-28-400-80FF80-Italic-|"
    "Underlined _TIMEh:mm tt_-12-248-DejaVu Sans-22-400-80C0FF-Underlined-|"
    "Boxed and outlined _DATEyyyy.MM.dd_-12-196-Arial-26-700-202020--F0F0F0-FF8000-1";

// Takes text that is a decimal number to its last character: for "12px" strtol stops at the p, so
// *end is not the terminator and the text is refused, and *out stays as it was. strtol turns an
// overflowing number into LONG_MAX or LONG_MIN, so with no errno check here it is the lo and hi
// bounds that have to refuse it.
bool ParseInt(const char* text, long lo, long hi, long* out) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // Text without digits leaves end at text, which would otherwise pass as the number 0.
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Splits at the first lower-case x and parses both halves, so "640x480" gives "640" and "480". The
// results are stored after both halves pass, so a refused text leaves *w and *h alone.
bool ParseSize(const char* text, int* w, int* h) {
  const char* x = strchr(text, 'x');
  if (!x) return false;
  std::string ws(text, x);
  long lw = 0, lh = 0;
  if (!ParseInt(ws.c_str(), 1, 16384, &lw) || !ParseInt(x + 1, 1, 16384, &lh)) return false;
  // The limits per side alone would let through 16384x16384. This caps the product at 67108864
  // pixels: 8192x8192 just passes, 16384x4097 does not.
  if (lw * lh > 64l * 1024 * 1024) return false;
  *w = int(lw);
  *h = int(lh);
  return true;
}

// Loads a BMP as 24-bit bottom-up rows of exactly width * 3 bytes.
bool LoadFrame(const char* path, int* width, int* height, std::vector<BYTE>* frame) {
  // With LR_LOADFROMFILE the path names a file rather than a resource, and the zero sizes keep the
  // picture's own dimensions.
  HBITMAP bm = static_cast<HBITMAP>(LoadImageA(nullptr, path, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  if (!bm) return false;
  BITMAP info = {};
  bool ok = GetObjectA(bm, sizeof(info), &info) != 0 && info.bmWidth > 0 && info.bmHeight > 0;
  std::vector<BYTE> rows;
  if (ok) ok = ReadBitmapRows24(bm, info.bmWidth, info.bmHeight, &rows);
  if (ok) {
    const int w = info.bmWidth, h = info.bmHeight;
    // The rows read back lie PaddedRowBytes24(w) bytes apart, while the frame has no gaps. For w =
    // 5 the copy takes 15 bytes from each row and puts row y at byte y * 15.
    const size_t padded = size_t(PaddedRowBytes24(w));
    frame->assign(size_t(w) * 3 * size_t(h), 0);
    for (int y = 0; y < h; ++y) memcpy(&(*frame)[size_t(y) * w * 3], &rows[size_t(y) * padded], size_t(w) * 3);
    *width = w;
    *height = h;
  }
  // Failures above clear ok instead of returning, so the bitmap is freed on every path that loaded
  // one.
  DeleteObject(bm);
  return ok;
}

}  // namespace

int CmdOverlay(int argc, char** argv) {
  std::string description = kDefaultDescription, out = "overlay.bmp";
  const char* in = nullptr;
  long opacity = 255;
  int width = 640, height = 480;
  bool sized = false;
  const orv::host::CommandLine line = {
      "overlay",
      "[--description TEXT] [--opacity N] [--size WxH | --in FILE.bmp] [--out FILE.bmp]",
      "Draws an overlay description onto one 24-bit frame, as the watermark filter does: SetFrameSize, "
      "SetDescription, Render. Items are separated by '|', fields by '-'.",
      {
          {"--description", "TEXT", "the overlay description (default: the date and time in several styles)",
           orv::host::TakeText(&description)},
          {"--opacity", "N", "overlay opacity, 0 to 255 (default 255)",
           [&opacity](const orv::host::OptionArg& a) {
             // The bounds are those of a 32-bit int, so the int(opacity) cast below keeps the
             // value. A number outside 0 to 255 is passed to SetDescription as given.
             return ParseInt(a.value, -2147483647l, 2147483647l, &opacity) ? ""
                                                                           : "--opacity takes an integer";
           }},
          {"--size", "WxH", "draw on a black frame of W x H pixels (default 640x480)",
           [&](const orv::host::OptionArg& a) {
             // Records that the option was given, which width and height cannot tell: a typed
             // 640x480 looks like the default.
             sized = true;
             return ParseSize(a.value, &width, &height)
                        ? ""
                        : "--size takes WxH, each 1 to 16384, at most 64 megapixels";
           }},
          {"-i, --in", "FILE.bmp", "draw on this picture instead (any BMP the loader reads)",
           orv::host::TakeText(&in)},
          {"-o, --out", "FILE.bmp",
           "where to write the 24-bit result (default overlay.bmp); --out none: draw, write nothing",
           orv::host::TakeText(&out)},
      },
      true};
  const int parsed = orv::host::ParseCommandLine(line, argc, argv);
  // A negative result means go on; zero or more is the exit status to return at once.
  if (parsed >= 0) return parsed;
  if (in && sized) return orv::host::BadArgument(line, "--size and --in exclude each other");

  std::vector<BYTE> frame;
  if (in) {
    if (!LoadFrame(in, &width, &height, &frame)) {
      fprintf(stderr, "orvane overlay: cannot read '%s': not a BMP picture the loader accepts\n", in);
      return 1;
    }
  } else {
    frame.assign(size_t(width) * 3 * size_t(height), 0);
  }

  COverlay overlay;
  overlay.SetFrameSize(width, height);
  overlay.SetDescription(description.c_str(), int(opacity));
  // Render draws into frame itself, so the same buffer is what WriteBmp24 writes below.
  overlay.Render(frame.data());

  // Tested after Render, so --out none still does the drawing.
  if (orv::host::IsNoOutput(out.c_str())) return 0;
  std::string error;
  if (!WriteBmp24(out.c_str(), width, height, frame.data(), size_t(width) * 3, &error)) {
    fprintf(stderr, "orvane overlay: cannot write '%s': %s\n", out.c_str(), error.c_str());
    return 1;
  }
  fprintf(stderr, "orvane overlay: wrote %s (%dx%d)\n", out.c_str(), width, height);
  return 0;
}
