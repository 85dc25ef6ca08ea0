// orvane picture: load a picture file, scale it and write it as a 24-bit BMP.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "bmpfile.h"
#include "cmdutil.h"
#include "commands.h"
#include "hostutil.h"
#include "orvwin.h"
#include "picture.h"

namespace {

using orv::host::Widen;

// Reads the text in one pass: the first strtol must stop at x or X and the second at the end of
// the text. "640X480" gives 640 and 480; "640x" fails because the second call finds no digits.
bool ParseSize(const char* text, int* width, int* height) {
  char* end = nullptr;
  long w = strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  const char* rest = end + 1;
  long h = strtol(rest, &end, 10);
  if (end == rest || *end) return false;
  // Also catches overflow, since strtol then returns LONG_MAX or LONG_MIN. The outputs are written
  // after this test, so a refused text leaves them unchanged.
  if (w < 1 || h < 1 || w > 0xFFFF || h > 0xFFFF) return false;
  *width = int(w);
  *height = int(h);
  return true;
}


// Gives the height without its sign, so a bitmap described as -480 rows high counts as 480.
bool Size(HBITMAP bitmap, int* width, int* height) {
  BITMAP bm;
  memset(&bm, 0, sizeof bm);
  if (!GetObjectA(bitmap, sizeof bm, &bm)) return false;
  *width = bm.bmWidth;
  *height = bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight;
  return true;
}

// Writes the bitmap as a 24-bit BMP.
bool Save(HBITMAP bitmap, int width, int height, const char* path, std::string* error) {
  std::vector<BYTE> rows;
  if (!ReadBitmapRows24(bitmap, width, height, &rows)) {
    *error = "cannot read the scaled picture";
    return false;
  }
  return WriteBmp24(path, width, height, rows.data(), error);
}

}  // namespace

int CmdPicture(int argc, char** argv) {
  const char* in = nullptr;
  const char* out = nullptr;
  const char* size = nullptr;
  bool fit = false;
  const orv::host::CommandLine line = {
      "picture",
      "--in FILE --size WxH [--fit] --out FILE.bmp",
      "Loads a bitmap, JPEG or GIF picture, scales it to W x H pixels and writes it as a 24-bit BMP.",
      {
          {"-i, --in", "FILE", "the picture file", orv::host::TakeText(&in)},
          {"--size", "WxH", "the new size, 1 to 65535 each way (the picture is stretched)",
           orv::host::TakeText(&size)},
          {"--fit", "",
           "allow a size that grows along one axis and shrinks along the other: the picture is scaled in two "
           "steps, the height first, then the width",
           orv::host::SetFlag(&fit)},
          {"-o, --out", "FILE", "the BMP file to write; --out none: load and scale, write nothing",
           orv::host::TakeText(&out)},
      }};
  const int parsed = orv::host::ParseCommandLine(line, argc, argv);
  if (parsed >= 0) return parsed;
  // The parser does not insist on these options; a pointer that is still null shows that its
  // option was not given.
  if (!in || !out || !size) return orv::host::BadArgument(line, "--in, --size and --out are required", true);
  int width = 0, height = 0;
  if (!ParseSize(size, &width, &height))
    return orv::host::BadArgument(line, std::string("bad size '") + size + "' (expected WxH, 1 to 65535 each)");

  const std::u16string wide = Widen(in);
  HBITMAP picture = wide.empty() ? nullptr : LoadPictureBitmap(reinterpret_cast<LPCWSTR>(wide.c_str()));
  if (!picture) {
    fprintf(stderr, "orvane picture: cannot load the picture '%s'\n", in);
    return 1;
  }
  int oldWidth = 0, oldHeight = 0;
  Size(picture, &oldWidth, &oldHeight);
  // Strict comparisons: 200x100 to 100x200 is mixed, while 200x100 to 200x50 is not, because an
  // unchanged axis neither grows nor shrinks.
  const bool mixed = (oldWidth > width && oldHeight < height) || (oldWidth < width && oldHeight > height);
  if (mixed && !fit) {
    fprintf(stderr,
            "orvane picture: %dx%d to %dx%d grows along one axis and shrinks along the other; "
            "use --fit to scale one axis at a time\n",
            oldWidth, oldHeight, width, height);
    DeleteObject(picture);
    return 1;
  }
  HBITMAP scaled = nullptr;
  // With --fit both steps run even for a size that is not mixed. Going from 200x100 to 100x200
  // passes through 200x200, so each step changes one axis and none grows one while shrinking the
  // other.
  if (fit) {
    HBITMAP tall = ScaleBitmap(picture, oldWidth, height);
    if (tall) {
      scaled = ScaleBitmap(tall, width, height);
      // The intermediate bitmap is freed whether or not the second scaling worked.
      DeleteObject(tall);
    }
  } else {
    scaled = ScaleBitmap(picture, width, height);
  }
  DeleteObject(picture);
  if (!scaled) {
    fprintf(stderr, "orvane picture: cannot scale the picture to %dx%d\n", width, height);
    return 1;
  }
  std::string error;
  // For --out none the || stops before Save, so saved is true and no file is made. The bitmap is
  // freed before the result is looked at, which covers both exits.
  const bool saved = orv::host::IsNoOutput(out) || Save(scaled, width, height, out, &error);
  DeleteObject(scaled);
  if (!saved) {
    fprintf(stderr, "orvane picture: cannot write '%s': %s\n", out, error.c_str());
    return 1;
  }
  return 0;
}
