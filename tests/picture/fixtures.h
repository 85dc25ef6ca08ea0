// Picture fixtures of the tests: BMP files made at test time through the shared writer, the JPEG and GIF
// files of tests/picture/data (built into the test program, see fixture_encoders.h for how they are
// made); temporary files and bitmaps read back come from the shared toolkit.
#pragma once

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../common/bmp_writer.h"
#include "../common/picture_file.h"
#include "../common/test_env.h"
#include "orvwin.h"

namespace orv::test {

using orv::test::MakePicture;
using orv::test::Picture;

// Red, green, blue and white quadrants of 16 x 16 (aligned to every chroma block size).
inline Picture Quadrants() {
  return MakePicture(32, 32, [](int x, int y) -> uint32_t {
    static const uint32_t c[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    return c[(y / 16) * 2 + x / 16];
  });
}

// Three grey bars of 8 x 8.
inline Picture GreyBars() {
  return MakePicture(24, 8, [](int x, int) { return uint32_t(x / 8 * 0x606060 + 0x202020); });
}

// Random colours, the same for the same seed everywhere.
inline Picture Pattern(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  return MakePicture(w, h, [&](int, int) { return uint32_t(rng()) & 0xFFFFFF; });
}

struct JpegOptions {
  int quality = 95;
  bool progressive = false;
  bool grey = false;
  bool cmyk = false;         // written as Adobe (inverted) CMYK
  int hSamp = 1, vSamp = 1;  // luma sampling factors: 2x2 is 4:2:0, 2x1 is 4:2:2
};

struct GifImage {
  int screenWidth = 0, screenHeight = 0;
  int background = 0;             // index into the global palette
  std::vector<uint32_t> palette;  // global palette, 0xRRGGBB (padded to a power of two)
  int left = 0, top = 0, width = 0, height = 0;
  bool interlace = false;
  int transparent = -1;
  std::vector<uint8_t> indices;  // width * height, top row first
};

// A w x h GIF of diagonal stripes of four colours, the fifth palette entry its background.
inline GifImage StripedGif(int w, int h) {
  GifImage g;
  g.screenWidth = g.width = w;
  g.screenHeight = g.height = h;
  g.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456};
  g.background = 4;
  g.indices.resize(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g.indices[size_t(y) * size_t(w) + size_t(x)] = uint8_t((x + 2 * y) % 4);
  return g;
}

// The JPEG and GIF files of tests/picture/data, by file name, and what each was made from.
struct JpegFile {
  const char* name;
  Picture picture;
  JpegOptions options;
};
struct GifFile {
  const char* name;
  GifImage image;
};

inline std::vector<JpegFile> JpegFiles() {
  auto sampled = [](int h, int v, bool progressive) {
    JpegOptions o;
    o.hSamp = h;
    o.vSamp = v;
    o.progressive = progressive;
    return o;
  };
  JpegOptions cmyk, grey, progressive;
  cmyk.cmyk = true;
  grey.grey = true;
  progressive.progressive = true;
  return {
      {"quadrants-444.jpg", Quadrants(), sampled(1, 1, false)},
      {"quadrants-422.jpg", Quadrants(), sampled(2, 1, false)},
      {"quadrants-420.jpg", Quadrants(), sampled(2, 2, false)},
      {"quadrants-440.jpg", Quadrants(), sampled(1, 2, false)},
      {"quadrants-411.jpg", Quadrants(), sampled(4, 1, false)},
      {"quadrants-progressive-420.jpg", Quadrants(), sampled(2, 2, true)},
      {"quadrants-progressive-444.jpg", Quadrants(), sampled(1, 1, true)},
      {"quadrants-cmyk.jpg", Quadrants(), cmyk},
      {"grey.jpg", GreyBars(), grey},
      {"pattern.jpg", Pattern(40, 30, 3), JpegOptions()},
      {"pattern-progressive.jpg", Pattern(40, 30, 3), progressive},
  };
}

inline std::vector<GifFile> GifFiles() {
  GifImage interlaced = StripedGif(7, 19);
  interlaced.interlace = true;
  GifImage transparent = StripedGif(8, 8);
  transparent.transparent = 2;
  GifImage offset = StripedGif(5, 4);
  offset.screenWidth = 12;
  offset.screenHeight = 10;
  offset.left = 6;
  offset.top = 3;
  return {
      {"plain.gif", StripedGif(9, 6)},           {"interlaced.gif", interlaced},
      {"transparent.gif", transparent},          {"offset.gif", offset},
      {"stripes-40x30.gif", StripedGif(40, 30)},
  };
}

// The files of tests/picture/data as built into the program (fixture_data.cpp, generated).
struct DataFile {
  const char* name;
  const uint8_t* bytes;
  size_t size;
};
extern const DataFile kDataFiles[];
extern const size_t kDataFileCount;

// The named data file's bytes; empty when there is none of that name.
inline std::vector<uint8_t> Data(const std::string& name) {
  for (size_t i = 0; i < kDataFileCount; ++i)
    if (name == kDataFiles[i].name)
      return std::vector<uint8_t>(kDataFiles[i].bytes, kDataFiles[i].bytes + kDataFiles[i].size);
  return {};
}

inline bool BitmapSize(HBITMAP bm, int* w, int* h) {
  BITMAP info;
  memset(&info, 0, sizeof info);
  if (!bm || !GetObjectA(bm, sizeof info, &info)) return false;
  *w = info.bmWidth;
  *h = info.bmHeight;
  return true;
}

}  // namespace orv::test
