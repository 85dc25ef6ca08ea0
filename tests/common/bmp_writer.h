// BMP fixture writer for tests, every format a reader may meet. Header-only.
//
// Include it as "../common/bmp_writer.h" from a test folder (or as "common/bmp_writer.h" with tests/ on
// the include path); it brings the picture type (rgb_picture.h).
//
//   // A picture: colours 0xRRGGBB, drawn top row first.
//   orv::test::Picture pic =
//       orv::test::MakePicture(5, 3, [](int x, int y) { return x == y ? 0xFF0000u : 0u; });
//
//   // 24-bit, bottom-up, rows padded to 4 bytes:
//   orv::test::WriteBmp(path, pic);
//   // 4-bit with a palette of the colours used:
//   orv::test::WriteBmp(path, pic, orv::test::BmpFormat::kPal4);
//   // Format, top-down (negative height), header size:
//   orv::test::WriteBmp(path, pic, {orv::test::BmpFormat::kRle8, false, 124});
//   // The file in memory (empty when it cannot be encoded that way):
//   orv::test::BmpOptions o(orv::test::BmpFormat::kBitfields565, true);
//   std::vector<uint8_t> bytes = orv::test::EncodeBmp(pic, o);
//
// Formats: kRgb24, kRgb32 (BI_RGB), kBitfields32 (BI_BITFIELDS, standard or custom masks), kRgb555 (16-bit
// BI_RGB), kBitfields555, kBitfields565, kPal8, kPal4, kPal1 (palette of the distinct colours, in order of
// first appearance; too many colours for the depth gives an empty result), kRle8, kRle4 (palette as above,
// runs and absolute runs, always bottom-up). Header sizes: 40 (default), 108 and 124 (masks inside the
// header), 12 (the old core header, RGB-triple palette, 1/4/8/24 bits only, bottom-up only).
// 16-bit formats drop low bits: BmpStoredColour() gives the colour a reader gets back.
//
// For hand-made or damaged files: EncodeBmpRaw() writes the headers and a verbatim pixel stream (e.g. an RLE
// stream with deltas), and PutLe16/PutLe32 with the kBmp* offsets patch fields of an encoded file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rgb_picture.h"
#include "test_env.h"

namespace orv::test {

enum class BmpFormat {
  kRgb24,
  kRgb32,
  kBitfields32,
  kRgb555,
  kBitfields555,
  kBitfields565,
  kPal8,
  kPal4,
  kPal1,
  kRle8,
  kRle4,
};

struct BmpOptions {
  BmpOptions(BmpFormat f = BmpFormat::kRgb24, bool td = false, int header = 40)
      : format(f), topDown(td), headerSize(header) {}
  BmpFormat format;
  bool topDown;              // negative height; refused (empty result) for RLE and the core header
  int headerSize;            // 12, 40, 108 or 124
  bool fullPalette = false;  // 2^bits palette entries and biClrUsed 0; else only the colours used
  // Bitfield masks; all three 0 takes the format's standard masks.
  uint32_t redMask = 0, greenMask = 0, blueMask = 0;
};

// Offsets of header fields in a file (the info header starts at 14).
constexpr size_t kBmpOffBits = 10;
constexpr size_t kBmpInfoSize = 14;
constexpr size_t kBmpWidth = 18;
constexpr size_t kBmpHeight = 22;
constexpr size_t kBmpPlanes = 26;
constexpr size_t kBmpBitCount = 28;
constexpr size_t kBmpCompression = 30;
constexpr size_t kBmpSizeImage = 34;
constexpr size_t kBmpClrUsed = 46;

// Compression values.
constexpr uint32_t kBmpBiRgb = 0, kBmpBiRle8 = 1, kBmpBiRle4 = 2, kBmpBiBitfields = 3;

inline void PutLe16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

namespace bmpdetail {

inline int MaskShift(uint32_t m) {
  int s = 0;
  while (m && !(m & 1u)) {
    m >>= 1;
    ++s;
  }
  return s;
}
inline int MaskLength(uint32_t m) {
  m >>= MaskShift(m);
  int n = 0;
  while (m) {
    m >>= 1;
    ++n;
  }
  return n;
}
// Places an 8-bit channel into a mask (its top bits when the mask is narrower).
inline uint32_t Place(uint32_t c, uint32_t mask) {
  if (!mask) return 0;
  int len = MaskLength(mask), sh = MaskShift(mask);
  uint64_t v = len >= 8 ? uint64_t(c) << (len - 8) : uint64_t(c) >> (8 - len);
  return uint32_t((v << sh) & mask);
}
// What a reader makes of the channel stored in a mask: its top bits, widened by bit replication.
inline uint32_t Widen(uint32_t c, uint32_t mask) {
  if (!mask) return 0;
  int len = MaskLength(mask);
  if (len >= 8) return c;
  uint32_t v = c >> (8 - len), out = 0;
  for (int s = 8 - len; s > -len; s -= len) out |= s >= 0 ? v << s : v >> -s;
  return out & 0xFFu;
}

struct Masks {
  uint32_t r, g, b;
};
inline Masks MasksFor(BmpFormat f, const BmpOptions& o) {
  if (o.redMask || o.greenMask || o.blueMask) return {o.redMask, o.greenMask, o.blueMask};
  switch (f) {
    case BmpFormat::kRgb555:
    case BmpFormat::kBitfields555:
      return {0x7C00u, 0x03E0u, 0x001Fu};
    case BmpFormat::kBitfields565:
      return {0xF800u, 0x07E0u, 0x001Fu};
    default:
      return {0xFF0000u, 0x00FF00u, 0x0000FFu};
  }
}

inline int BitsOf(BmpFormat f) {
  switch (f) {
    case BmpFormat::kRgb24:
      return 24;
    case BmpFormat::kRgb32:
    case BmpFormat::kBitfields32:
      return 32;
    case BmpFormat::kRgb555:
    case BmpFormat::kBitfields555:
    case BmpFormat::kBitfields565:
      return 16;
    case BmpFormat::kPal8:
    case BmpFormat::kRle8:
      return 8;
    case BmpFormat::kPal4:
    case BmpFormat::kRle4:
      return 4;
    case BmpFormat::kPal1:
      return 1;
  }
  return 0;
}

inline uint32_t CompressionOf(BmpFormat f) {
  switch (f) {
    case BmpFormat::kBitfields32:
    case BmpFormat::kBitfields555:
    case BmpFormat::kBitfields565:
      return kBmpBiBitfields;
    case BmpFormat::kRle8:
      return kBmpBiRle8;
    case BmpFormat::kRle4:
      return kBmpBiRle4;
    default:
      return kBmpBiRgb;
  }
}

inline void Append16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Append32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// One row of palette indices as an RLE8 or RLE4 stream (without the end-of-line marker).
inline void RleRow(const std::vector<uint8_t>& idx, int bits, std::vector<uint8_t>& out) {
  size_t n = idx.size(), i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 255 && idx[i + run] == idx[i]) ++run;
    if (run >= 2) {
      out.push_back(uint8_t(run));
      out.push_back(bits == 8 ? idx[i] : uint8_t(idx[i] << 4 | idx[i]));
      i += run;
      continue;
    }
    // A literal stretch: up to the next pair of equal pixels.
    size_t j = i + 1;
    while (j < n && j - i < 255 && !(j + 1 < n && idx[j] == idx[j + 1])) ++j;
    size_t len = j - i;
    if (len < 3) {  // absolute mode needs 3 or more; write single-pixel runs
      for (size_t k = i; k < j; ++k) {
        out.push_back(1);
        out.push_back(bits == 8 ? idx[k] : uint8_t(idx[k] << 4));
      }
    } else {
      out.push_back(0);
      out.push_back(uint8_t(len));
      size_t bytes = 0;
      if (bits == 8) {
        for (size_t k = i; k < j; ++k) out.push_back(idx[k]);
        bytes = len;
      } else {
        for (size_t k = i; k < j; k += 2) {
          uint8_t hi = idx[k], lo = k + 1 < j ? idx[k + 1] : 0;
          out.push_back(uint8_t(hi << 4 | lo));
        }
        bytes = (len + 1) / 2;
      }
      if (bytes & 1) out.push_back(0);  // absolute runs end on a 16-bit boundary
    }
    i = j;
  }
}

}  // namespace bmpdetail

// Bits per pixel of a format.
inline int BmpBitCount(BmpFormat f) { return bmpdetail::BitsOf(f); }

// The colour a reader gets back from a pixel stored in the given format (16-bit formats and narrow
// custom masks keep only the top bits of each channel, widened by bit replication).
inline uint32_t BmpStoredColour(uint32_t colour, const BmpOptions& o) {
  using namespace bmpdetail;
  int bits = BitsOf(o.format);
  if (bits != 16 && o.format != BmpFormat::kBitfields32) return colour & 0xFFFFFFu;
  Masks m = MasksFor(o.format, o);
  uint32_t r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  return Widen(r, m.r) << 16 | Widen(g, m.g) << 8 | Widen(b, m.b);
}

// A file made of headers and a verbatim pixel stream.
struct BmpRaw {
  int width = 0;
  int height = 0;  // negative: top-down
  int bitCount = 24;
  uint32_t compression = kBmpBiRgb;
  int headerSize = 40;             // 12, 40, 108 or 124
  std::vector<uint32_t> palette;   // 0xRRGGBB entries, written as they stand
  uint32_t clrUsed = 0xFFFFFFFFu;  // written as biClrUsed; the default writes the palette's size
  uint32_t redMask = 0, greenMask = 0, blueMask = 0;  // written for BI_BITFIELDS
  std::vector<uint8_t> bits;
};

inline std::vector<uint8_t> EncodeBmpRaw(const BmpRaw& r) {
  using namespace bmpdetail;
  std::vector<uint8_t> b;
  bool core = r.headerSize == 12;
  if (r.headerSize != 12 && r.headerSize != 40 && r.headerSize != 108 && r.headerSize != 124) return b;
  bool bitfields = r.compression == kBmpBiBitfields;
  size_t masksAfter = (!core && r.headerSize == 40 && bitfields) ? 12 : 0;
  size_t palBytes = r.palette.size() * (core ? 3 : 4);
  size_t off = 14 + size_t(r.headerSize) + masksAfter + palBytes;
  // File header.
  b.push_back('B');
  b.push_back('M');
  Append32(b, uint32_t(off + r.bits.size()));
  Append32(b, 0);
  Append32(b, uint32_t(off));
  // Info header.
  Append32(b, uint32_t(r.headerSize));
  if (core) {
    Append16(b, uint32_t(r.width));
    Append16(b, uint32_t(r.height));
    Append16(b, 1);
    Append16(b, uint32_t(r.bitCount));
  } else {
    Append32(b, uint32_t(r.width));
    Append32(b, uint32_t(r.height));
    Append16(b, 1);
    Append16(b, uint32_t(r.bitCount));
    Append32(b, r.compression);
    Append32(b, uint32_t(r.bits.size()));
    Append32(b, 2835);  // 72 dpi
    Append32(b, 2835);
    Append32(b, r.clrUsed == 0xFFFFFFFFu ? uint32_t(r.palette.size()) : r.clrUsed);
    Append32(b, 0);
    if (r.headerSize >= 108) {
      Append32(b, bitfields ? r.redMask : 0);
      Append32(b, bitfields ? r.greenMask : 0);
      Append32(b, bitfields ? r.blueMask : 0);
      // Alpha mask, colour space 'sRGB', end points and gamma; V5: intent, profile, reserved.
      Append32(b, 0);
      Append32(b, 0x73524742);
      for (int i = 0; i < 9 + 3; ++i) Append32(b, 0);
      if (r.headerSize == 124)
        for (int i = 0; i < 4; ++i) Append32(b, 0);
    }
  }
  if (masksAfter) {
    Append32(b, r.redMask);
    Append32(b, r.greenMask);
    Append32(b, r.blueMask);
  }
  for (uint32_t c : r.palette) {
    b.push_back(uint8_t(c));
    b.push_back(uint8_t(c >> 8));
    b.push_back(uint8_t(c >> 16));
    if (!core) b.push_back(0);
  }
  b.insert(b.end(), r.bits.begin(), r.bits.end());
  return b;
}

// The picture as a BMP file in memory; empty when it cannot be encoded in that form.
inline std::vector<uint8_t> EncodeBmp(const Picture& pic, const BmpOptions& o = {}) {
  using namespace bmpdetail;
  const int w = pic.width, h = pic.height;
  const int bits = BitsOf(o.format);
  const uint32_t comp = CompressionOf(o.format);
  const bool rle = comp == kBmpBiRle8 || comp == kBmpBiRle4;
  const bool core = o.headerSize == 12;
  if (w <= 0 || h <= 0 || pic.bytes.size() < pic.stride * size_t(h) || pic.stride < size_t(w) * 3) return {};
  const std::vector<uint32_t> pixels = pic.Colours();  // top row first
  if ((rle || core) && o.topDown) return {};
  if (core && (bits == 16 || bits == 32 || rle)) return {};

  BmpRaw r;
  r.width = w;
  r.height = o.topDown ? -h : h;
  r.bitCount = bits;
  r.compression = comp;
  r.headerSize = o.headerSize;
  Masks m = MasksFor(o.format, o);
  if (comp == kBmpBiBitfields) {
    r.redMask = m.r;
    r.greenMask = m.g;
    r.blueMask = m.b;
  }

  // Palette and indices for the palette formats.
  std::vector<uint8_t> idx;
  if (bits <= 8) {
    const size_t cap = size_t(1) << bits;
    idx.reserve(pixels.size());
    for (uint32_t c : pixels) {
      size_t k = 0;
      while (k < r.palette.size() && r.palette[k] != c) ++k;
      if (k == r.palette.size()) {
        if (k == cap) return {};
        r.palette.push_back(c);
      }
      idx.push_back(uint8_t(k));
    }
    if (o.fullPalette || core) r.palette.resize(cap, 0);
    r.clrUsed = (o.fullPalette || core) ? 0 : uint32_t(r.palette.size());
  }

  // Rows in file order.
  for (int fy = 0; fy < h; ++fy) {
    const int y = o.topDown ? fy : h - 1 - fy;
    const size_t row0 = size_t(y) * size_t(w);
    if (rle) {
      std::vector<uint8_t> rowIdx(idx.begin() + long(row0), idx.begin() + long(row0 + size_t(w)));
      RleRow(rowIdx, bits, r.bits);
      r.bits.push_back(0);
      r.bits.push_back(0);  // end of line
      continue;
    }
    const size_t start = r.bits.size();
    if (bits <= 8) {
      uint32_t acc = 0;
      int filled = 0;
      for (int x = 0; x < w; ++x) {
        acc = acc << bits | idx[row0 + size_t(x)];
        filled += bits;
        if (filled == 8) {
          r.bits.push_back(uint8_t(acc));
          acc = 0;
          filled = 0;
        }
      }
      if (filled) r.bits.push_back(uint8_t(acc << (8 - filled)));
    } else {
      for (int x = 0; x < w; ++x) {
        uint32_t c = pixels[row0 + size_t(x)];
        uint32_t cr = (c >> 16) & 0xFF, cg = (c >> 8) & 0xFF, cb = c & 0xFF;
        if (bits == 24) {
          r.bits.push_back(uint8_t(cb));
          r.bits.push_back(uint8_t(cg));
          r.bits.push_back(uint8_t(cr));
        } else {
          uint32_t v = Place(cr, m.r) | Place(cg, m.g) | Place(cb, m.b);
          if (bits == 16)
            Append16(r.bits, v);
          else
            Append32(r.bits, v);
        }
      }
    }
    while ((r.bits.size() - start) % 4) r.bits.push_back(0);
  }
  if (rle) {
    r.bits.push_back(0);
    r.bits.push_back(1);  // end of bitmap
  }
  return EncodeBmpRaw(r);
}

// Writes the picture as a BMP file; false when it cannot be encoded or written.
inline bool WriteBmp(const std::string& path, const Picture& pic, const BmpOptions& o = {}) {
  std::vector<uint8_t> bytes = EncodeBmp(pic, o);
  return !bytes.empty() && WriteBytes(path, bytes);
}

}  // namespace orv::test
