// The tests' one picture type: 24-bit RGB as the filters, the platform's
// device-independent bitmaps and BMP files hold it, with 24-bit BMP files
// read back as the programs write them. Header-only, standard C++ only.
//
//   orv::test::Picture pic(64, 48);  // black, rows padded to 4 bytes
//   pic.Set(0, 0, 0xFF, 0, 0);     // the bottom-left pixel blue
//   orv::test::Picture drawn =
//       orv::test::MakePicture(5, 3, [](int x, int y) { return x == y ? 0xFF0000u : 0u; });
//   orv::test::Picture read;
//   if (orv::test::ReadBmp(path, &read) && read == drawn) ...
//
// Coordinates: (x, y) with y counted from the bottom row, as the rows lie in
// memory. MakePicture and Colours() go in reading order instead (top row
// first), as a picture is drawn or listed. The writer for every BMP format is
// bmp_writer.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace orv::test {

struct Picture {
  int width = 0, height = 0;
  size_t stride = 0;           // bytes a row
  std::vector<uint8_t> bytes;  // rows bottom first; each pixel blue, green, red

  // The bytes of a row of w pixels padded to a multiple of 4, as in a BMP file.
  static size_t PaddedStride(int w) { return (size_t(w) * 3 + 3) & ~size_t(3); }

  Picture() = default;
  // w x h pixels of the byte `fill`, rows of `stride` bytes (0: padded to 4);
  // `size` bytes in all when not 0 (a buffer larger or smaller than the rows).
  Picture(int w, int h, uint8_t fill = 0, size_t rowBytes = 0, size_t size = 0)
      : width(w),
        height(h),
        stride(rowBytes ? rowBytes : PaddedStride(w)),
        bytes(size ? size : stride * size_t(std::abs(h)), fill) {}

  // Pixel (x, y): blue, green, red.
  uint8_t* Pixel(int x, int y) { return &bytes[size_t(y) * stride + size_t(x) * 3]; }
  const uint8_t* Pixel(int x, int y) const { return &bytes[size_t(y) * stride + size_t(x) * 3]; }
  // A copy of pixel (x, y): blue, green, red.
  std::vector<uint8_t> Bgr(int x, int y) const { return std::vector<uint8_t>(Pixel(x, y), Pixel(x, y) + 3); }
  void Set(int x, int y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* p = Pixel(x, y);
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
  // Pixel (x, y) as 0xRRGGBB.
  uint32_t At(int x, int y) const {
    const uint8_t* p = Pixel(x, y);
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  void SetColour(int x, int y, uint32_t rgb) {
    Set(x, y, uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16));
  }

  // Every pixel as 0xRRGGBB in reading order: top row first, each left to right.
  std::vector<uint32_t> Colours() const {
    std::vector<uint32_t> out;
    out.reserve(size_t(width) * size_t(height));
    for (int y = height - 1; y >= 0; --y)
      for (int x = 0; x < width; ++x) out.push_back(At(x, y));
    return out;
  }
  // The rows bottom first without their padding.
  std::vector<uint8_t> Packed() const {
    std::vector<uint8_t> out;
    out.reserve(size_t(width) * size_t(height) * 3);
    for (int y = 0; y < height; ++y) out.insert(out.end(), Pixel(0, y), Pixel(0, y) + size_t(width) * 3);
    return out;
  }
};

// The same size and the same pixels; padding is not compared.
inline bool operator==(const Picture& a, const Picture& b) {
  return a.width == b.width && a.height == b.height && a.Colours() == b.Colours();
}
inline bool operator!=(const Picture& a, const Picture& b) { return !(a == b); }
inline void PrintTo(const Picture& p, std::ostream* os) { *os << p.width << "x" << p.height << " picture"; }

// A w x h picture, padded rows, of colour(x, y) as 0xRRGGBB, y counted from the top row.
inline Picture MakePicture(int width, int height, const std::function<uint32_t(int x, int y)>& colour) {
  Picture p(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.SetColour(x, height - 1 - y, colour(x, y));
  return p;
}

// The largest difference of one channel between two colours (0xRRGGBB, or
// blue, green, red bytes).
inline int ChannelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
  return d;
}
inline int ChannelDistance(const uint8_t* a, const uint8_t* b) {
  int d = 0;
  for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(a[c]) - int(b[c])));
  return d;
}

// A 24-bit BMP as the programs write one: a 40-byte info header, BI_RGB,
// rows bottom first padded to 4 bytes. False for anything else, or a file
// too short for its rows.
inline bool DecodeBmp(const std::vector<uint8_t>& file, Picture* out) {
  auto le32 = [&](size_t at) {
    return uint32_t(file[at]) | uint32_t(file[at + 1]) << 8 | uint32_t(file[at + 2]) << 16 |
           uint32_t(file[at + 3]) << 24;
  };
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M' || le32(14) != 40 ||
      (file[28] | file[29] << 8) != 24 || le32(30) != 0)
    return false;
  const int w = int(le32(18)), h = int(le32(22));
  const size_t offset = le32(10);
  if (w <= 0 || h <= 0 || offset > file.size() ||
      (file.size() - offset) / Picture::PaddedStride(w) < size_t(h))
    return false;
  Picture p(w, h);
  const auto rows = file.begin() + std::ptrdiff_t(offset);
  std::copy(rows, rows + std::ptrdiff_t(p.bytes.size()), p.bytes.begin());
  *out = std::move(p);
  return true;
}

inline bool ReadBmp(const std::string& path, Picture* out) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  return f.is_open() && DecodeBmp(file, out);
}

}  // namespace orv::test
