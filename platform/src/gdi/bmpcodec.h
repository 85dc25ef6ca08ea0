// BMP file decoder of the native layer. Reads untrusted files: every read is bounds-checked, sizes are
// limited before allocation, and it never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv::bmp {

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first, width * height entries
};

// Decodes a whole BMP file (file header included). Handles the core (12-byte), info (40-byte) and
// V2-V5 (52, 56, 108, 124-byte) headers; 1, 4, 8, 16, 24 and 32 bits; palettes; BI_BITFIELDS for 16 and
// 32 bits; RLE8 and RLE4; bottom-up and top-down rows. Alpha is ignored. Returns false, leaving *out
// empty, on malformed, truncated, unsupported or oversized input, or when memory runs out.
bool Decode(const uint8_t* data, size_t size, Image* out);

}  // namespace orv::bmp
