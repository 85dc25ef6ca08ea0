// libFuzzer target for the BMP decoder.
#include <cstddef>
#include <cstdint>

#include "gdi/bmpcodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv::bmp::Image img;
  if (orv::bmp::Decode(data, size, &img)) {
    // Touch every pixel so that a short buffer shows up under ASan.
    uint32_t acc = 0;
    for (uint32_t p : img.pixels) acc ^= p;
    if (img.pixels.size() != size_t(img.width) * size_t(img.height) || (acc >> 24) != 0) __builtin_trap();
  }
  return 0;
}
