// BMP decoder: every offset is checked against the buffer before it is read, sizes are checked against
// the surface limit before anything large is allocated, and arithmetic on file values is done in 64 bits.
//
// Choices where files leave it open:
// - A palette index past the end of the palette gives black.
// - Pixels that an RLE stream never writes (skipped by a delta, an early end of line or end of bitmap)
//   are black, as they are on a freshly made screen-compatible bitmap.
// - The palette is read from the end of the headers, at most biClrUsed entries (0: 2^bits), and never
//   past the start of the pixel data given by bfOffBits.
// - The last row of an uncompressed bitmap may lack its padding bytes; anything shorter is truncated.
// - RLE pixels beyond the right edge are dropped; an RLE stream that runs out before its end-of-bitmap
//   marker is truncated unless every row has been passed.
#include "gdi/bmpcodec.h"

#include <algorithm>
#include <new>

#include "gdi/gdiobj.h"

namespace orv::bmp {
namespace {

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// One colour channel of a bitfield mask, widened to 8 bits (narrow channels by bit replication,
// wide ones keep their top 8 bits).
class Channel {
 public:
  explicit Channel(uint32_t mask) : m_mask(mask) {
    if (!mask) return;
    while (!((mask >> m_shift) & 1u)) ++m_shift;
    uint32_t m = mask >> m_shift;
    while (m) {
      m >>= 1;
      ++m_len;
    }
    if (m_len < 8) {
      for (uint32_t v = 0; v < (1u << m_len); ++v) {
        uint32_t out = 0;
        for (int s = 8 - m_len; s > -m_len; s -= m_len) out |= s >= 0 ? v << s : v >> -s;
        m_lut[v] = uint8_t(out);
      }
    }
  }
  uint32_t Get(uint32_t px) const {
    if (!m_mask) return 0;
    uint32_t v = (px & m_mask) >> m_shift;
    return m_len >= 8 ? (v >> (m_len - 8)) & 0xFFu : m_lut[v];
  }

 private:
  uint32_t m_mask;
  int m_shift = 0;
  int m_len = 0;
  uint8_t m_lut[128] = {};
};

struct Layout {
  int64_t width = 0, height = 0;  // height > 0; rows in the file bottom-up unless topDown
  bool topDown = false;
  int bits = 0;
  uint32_t compression = kBiRgb;
  uint32_t masks[3] = {0, 0, 0};  // red, green, blue
  uint32_t palette[256] = {};     // 0x00RRGGBB; entries not in the file stay black
  size_t dataStart = 0;
};

bool ParseHeaders(const uint8_t* d, size_t size, Layout* L) {
  if (size < 18 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32_t offBits = Le32(d + 10);
  const uint32_t hdrSize = Le32(d + 14);
  const bool core = hdrSize == 12;
  if (!core && hdrSize != 40 && hdrSize != 52 && hdrSize != 56 && hdrSize != 108 && hdrSize != 124)
    return false;
  if (size - 14 < hdrSize) return false;

  uint32_t clrUsed = 0;
  if (core) {
    L->width = Le16(d + 18);
    L->height = Le16(d + 20);
    L->bits = int(Le16(d + 24));
  } else {
    L->width = int32_t(Le32(d + 18));
    L->height = int32_t(Le32(d + 22));
    L->bits = int(Le16(d + 28));
    L->compression = Le32(d + 30);
    clrUsed = Le32(d + 46);
  }
  if (L->height < 0) {
    L->topDown = true;
    L->height = -L->height;  // 64-bit: INT32_MIN negates safely
  }
  if (!orv::gdi::SizeAllowed(L->width, L->height)) return false;

  switch (L->bits) {
    case 1:
      if (L->compression != kBiRgb) return false;
      break;
    case 4:
      if (L->compression != kBiRgb && L->compression != kBiRle4) return false;
      break;
    case 8:
      if (L->compression != kBiRgb && L->compression != kBiRle8) return false;
      break;
    case 16:
    case 32:
      if (core || (L->compression != kBiRgb && L->compression != kBiBitfields)) return false;
      break;
    case 24:
      if (L->compression != kBiRgb) return false;
      break;
    default:
      return false;
  }
  const bool rle = L->compression == kBiRle8 || L->compression == kBiRle4;
  if (rle && L->topDown) return false;

  size_t hdrEnd = 14 + size_t(hdrSize);
  if (L->compression == kBiBitfields) {
    // Masks inside the V2 and later headers, else the three DWORDs after the 40-byte header.
    size_t at = 14 + 40;
    if (hdrSize == 40) {
      if (size < at + 12) return false;
      hdrEnd = at + 12;
    }
    for (int i = 0; i < 3; ++i) L->masks[i] = Le32(d + at + 4 * size_t(i));
  } else if (L->bits == 16) {
    L->masks[0] = 0x7C00u, L->masks[1] = 0x03E0u, L->masks[2] = 0x001Fu;
  } else if (L->bits == 32) {
    L->masks[0] = 0xFF0000u, L->masks[1] = 0x00FF00u, L->masks[2] = 0x0000FFu;
  }

  if (offBits < hdrEnd || offBits > size) return false;
  L->dataStart = offBits;

  if (L->bits <= 8) {
    const size_t entry = core ? 3 : 4;
    const uint32_t full = 1u << L->bits;
    size_t count = clrUsed == 0 ? full : std::min(clrUsed, full);
    count = std::min(count, (offBits - hdrEnd) / entry);
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = d + hdrEnd + i * entry;
      L->palette[i] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
    }
  }
  return true;
}

uint64_t Stride(const Layout& L) { return (uint64_t(L.width) * uint64_t(L.bits) + 31) / 32 * 4; }

// Whether the file holds every row of an uncompressed bitmap (checked before the picture is allocated).
bool RowsFit(size_t size, const Layout& L) {
  const uint64_t lastRow = (uint64_t(L.width) * uint64_t(L.bits) + 7) / 8;
  return Stride(L) * uint64_t(L.height - 1) + lastRow <= size - L.dataStart;
}

void DecodeUncompressed(const uint8_t* d, const Layout& L, uint32_t* pix) {
  const int64_t w = L.width, h = L.height;
  const uint64_t stride = Stride(L);

  const Channel r(L.masks[0]), g(L.masks[1]), b(L.masks[2]);
  const bool plain32 =
      L.bits == 32 && L.masks[0] == 0xFF0000u && L.masks[1] == 0xFF00u && L.masks[2] == 0xFFu;
  for (int64_t fy = 0; fy < h; ++fy) {
    const uint8_t* src = d + L.dataStart + size_t(fy) * size_t(stride);
    uint32_t* dst = pix + size_t(L.topDown ? fy : h - 1 - fy) * size_t(w);
    switch (L.bits) {
      case 1:
      case 4:
      case 8: {
        const int per = 8 / L.bits;
        const uint32_t mask = (1u << L.bits) - 1;
        for (int64_t x = 0; x < w; ++x) {
          const int slot = int(x % per);
          const uint32_t idx = (src[x / per] >> (8 - L.bits * (slot + 1))) & mask;
          dst[x] = L.palette[idx];
        }
        break;
      }
      case 16:
        for (int64_t x = 0; x < w; ++x) {
          const uint32_t px = Le16(src + 2 * x);
          dst[x] = r.Get(px) << 16 | g.Get(px) << 8 | b.Get(px);
        }
        break;
      case 24:
        for (int64_t x = 0; x < w; ++x, src += 3)
          dst[x] = uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | uint32_t(src[0]);
        break;
      case 32:
        for (int64_t x = 0; x < w; ++x) {
          const uint32_t px = Le32(src + 4 * x);
          dst[x] = plain32 ? px & 0xFFFFFFu : r.Get(px) << 16 | g.Get(px) << 8 | b.Get(px);
        }
        break;
    }
  }
}

bool DecodeRle(const uint8_t* d, size_t size, const Layout& L, uint32_t* pix) {
  const int64_t w = L.width, h = L.height;
  const bool four = L.compression == kBiRle4;
  size_t pos = L.dataStart;
  int64_t x = 0, y = 0;  // y counts rows from the bottom
  // Writes pixel x of the current row if it lies inside the picture.
  auto put = [&](uint32_t idx) {
    if (x < w) pix[size_t(h - 1 - y) * size_t(w) + size_t(x)] = L.palette[idx];
    ++x;
  };
  while (y < h) {
    if (size - pos < 2) return false;  // ran out before the end-of-bitmap marker
    const uint32_t n = d[pos], v = d[pos + 1];
    pos += 2;
    if (n > 0) {  // a run of n pixels: one index, or two alternating ones for RLE4
      const uint32_t drawn = uint32_t(std::min<int64_t>(n, std::max<int64_t>(w - x, 0)));
      for (uint32_t i = 0; i < drawn; ++i) put(four ? ((i & 1) ? v & 0x0F : v >> 4) : v);
      x += n - drawn;
      continue;
    }
    if (v == 0) {  // end of line
      x = 0;
      ++y;
    } else if (v == 1) {  // end of bitmap
      break;
    } else if (v == 2) {  // delta: move right and up
      if (size - pos < 2) return false;
      x += d[pos];
      y += d[pos + 1];
      pos += 2;
    } else {  // absolute run of v indices, padded to a 16-bit boundary
      const size_t bytes = four ? (v + 1) / 2 : v;
      const size_t padded = bytes + (bytes & 1);
      if (size - pos < padded) return false;
      for (uint32_t i = 0; i < v; ++i) {
        const uint32_t byte = d[pos + (four ? i / 2 : i)];
        put(four ? ((i & 1) ? byte & 0x0F : byte >> 4) : byte);
      }
      pos += padded;
    }
  }
  return true;
}

}  // namespace

bool Decode(const uint8_t* data, size_t size, Image* out) {
  if (!out) return false;
  out->width = out->height = 0;
  out->pixels.clear();
  if (!data) return false;

  Layout L;
  if (!ParseHeaders(data, size, &L)) return false;
  const bool rle = L.compression == kBiRle8 || L.compression == kBiRle4;
  if (!rle && !RowsFit(size, L)) return false;

  std::vector<uint32_t> pixels;
  try {
    pixels.assign(size_t(L.width) * size_t(L.height), 0u);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (rle) {
    if (!DecodeRle(data, size, L, pixels.data())) return false;
  } else {
    DecodeUncompressed(data, L, pixels.data());
  }
  out->width = int(L.width);
  out->height = int(L.height);
  out->pixels.swap(pixels);
  return true;
}

}  // namespace orv::bmp
