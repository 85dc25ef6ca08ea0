// libFuzzer target for the JPEG decoder behind OleLoadPicture.
#include <cstddef>
#include <cstdint>

#include "ole/decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv::bmp::Image img;
  // A lower size limit keeps each run short; the checks are the same.
  if (orv::ole::DecodeJpeg(data, size, &img, 4 * 1024 * 1024)) {
    uint32_t acc = 0;
    for (uint32_t p : img.pixels) acc |= p;
    if (img.pixels.size() != size_t(img.width) * size_t(img.height) || (acc >> 24) != 0) __builtin_trap();
  }
  return 0;
}
