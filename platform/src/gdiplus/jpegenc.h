// The JPEG encoder behind the GDI+ subset.
#pragma once

#include <cstdint>
#include <vector>

#include "gdi/bmpcodec.h"

namespace orv::gdiplus {

// Encodes the picture (0x00RRGGBB, top row first) at quality 0 to 100.
bool EncodeJpeg(const bmp::Image& image, int quality, std::vector<uint8_t>* out);

}  // namespace orv::gdiplus
