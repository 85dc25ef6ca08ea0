// Fuzzes the item description reader and the whole build of a text item
// (date and time pictures, font request, measuring, drawing, read-back).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "overlay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string description(reinterpret_cast<const char*>(data), size);

  OverlayItemFields fields;
  if (ParseItemDescription(description.c_str(), &fields) != 0) return 0;
  ParseColor(fields.face);

  // Bitmap items only look for a file next to this program; fonts and pens
  // far larger than any overlay are a question of resources, not of memory
  // safety, and only slow the search down.
  if (fields.isBitmap) return 0;
  if (fields.size > 200 || fields.size < -200 || fields.outlineWidth > 64 || fields.outlineWidth < -64)
    return 0;

  const FILETIME stamp = {0x273A1880u, 0x01DC6F5Eu};  // 17 December 2025, 14:05:09
  COverlayItem item;
  if (item.Initialize(description.c_str(), stamp) == 0) {
    if (item.m_pixels == nullptr || item.m_width <= 0 || item.m_height <= 0 || item.m_width % 8 != 0) {
      __builtin_trap();
    }
    BYTE frame[32 * 16 * 3] = {};
    item.m_x %= 32;
    item.m_y %= 16;
    item.Draw(32, 16, frame, 128);
  }
  return 0;
}
