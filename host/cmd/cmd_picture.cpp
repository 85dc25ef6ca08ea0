// orvane picture: load a picture file, scale it and write it as a 24-bit BMP.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

#include "bmpfile.h"
#include "commands.h"
#include "orvwin.h"
#include "picture.h"
#include "hostutil.h"

namespace {

using orvhost::Widen;

void Usage(FILE* out) {
  fprintf(out,
          "usage: orvane picture --in FILE --size WxH [--fit] --out FILE.bmp\n"
          "\n"
          "Loads a bitmap, JPEG or GIF picture, scales it to W x H pixels and writes it as a 24-bit BMP.\n"
          "\n"
          "  --in FILE     the picture file\n"
          "  --size WxH    the new size, 1 to 65535 each way (the picture is stretched)\n"
          "  --fit         allow a size that grows along one axis and shrinks along the other: the\n"
          "                picture is scaled in two steps, the height first, then the width\n"
          "  --out FILE    the BMP file to write\n");
}

bool ParseSize(const char* text, int* width, int* height) {
  char* end = nullptr;
  long w = strtol(text, &end, 10);
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  const char* rest = end + 1;
  long h = strtol(rest, &end, 10);
  if (end == rest || *end) return false;
  if (w < 1 || h < 1 || w > 0xFFFF || h > 0xFFFF) return false;
  *width = int(w);
  *height = int(h);
  return true;
}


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
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      Usage(stdout);
      return 0;
    }
    if (!strcmp(a, "--fit")) {
      fit = true;
      continue;
    }
    const char** target = !strcmp(a, "--in")     ? &in
                          : !strcmp(a, "--out")  ? &out
                          : !strcmp(a, "--size") ? &size
                                                 : nullptr;
    if (!target) {
      fprintf(stderr, "orvane picture: unknown argument '%s'\n", a);
      Usage(stderr);
      return 2;
    }
    if (i + 1 >= argc) {
      fprintf(stderr, "orvane picture: %s needs a value\n", a);
      return 2;
    }
    *target = argv[++i];
  }
  if (!in || !out || !size) {
    fprintf(stderr, "orvane picture: --in, --size and --out are required\n");
    Usage(stderr);
    return 2;
  }
  int width = 0, height = 0;
  if (!ParseSize(size, &width, &height)) {
    fprintf(stderr, "orvane picture: bad size '%s' (expected WxH, 1 to 65535 each)\n", size);
    return 2;
  }

  const std::u16string wide = Widen(in);
  HBITMAP picture = wide.empty() ? nullptr : LoadPictureBitmap(reinterpret_cast<LPCWSTR>(wide.c_str()));
  if (!picture) {
    fprintf(stderr, "orvane picture: cannot load the picture '%s'\n", in);
    return 1;
  }
  int oldWidth = 0, oldHeight = 0;
  Size(picture, &oldWidth, &oldHeight);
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
  if (fit) {
    HBITMAP tall = ScaleBitmap(picture, oldWidth, height);
    if (tall) {
      scaled = ScaleBitmap(tall, width, height);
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
  const bool saved = Save(scaled, width, height, out, &error);
  DeleteObject(scaled);
  if (!saved) {
    fprintf(stderr, "orvane picture: cannot write '%s': %s\n", out, error.c_str());
    return 1;
  }
  return 0;
}
