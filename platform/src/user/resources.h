// Module resources filed with the layer, for the other areas of the layer.
#pragma once

#include <cstdint>
#include <vector>

#include "native/wintypes.h"

namespace orv::user {

// A copy of the module's bitmap resource (a BMP file); false when it has none.
bool CopyBitmapResource(HINSTANCE module, UINT id, std::vector<uint8_t>* bmpFile);

}  // namespace orv::user
