/*
 * Builds 24-bit bottom-up BMP files in memory, passes them on to be written whole, and reads a GDI
 * bitmap back into padded rows of the same layout. Both write functions go through EncodeBmp24, so
 * a picture it refuses never reaches the disk. Sizes are checked before the buffer is allocated,
 * and running out of memory there becomes a false return.
 */
#include "bmpfile.h"

#include <string.h>

#include <new>
#include <vector>

#include "atomicfile.h"

namespace {

void Put16(std::vector<BYTE>& out, size_t at, uint32_t v) {
  out[at] = BYTE(v);
  out[at + 1] = BYTE(v >> 8);
}
void Put32(std::vector<BYTE>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = BYTE(v >> (8 * i));
}

}  // namespace

bool EncodeBmp24(int width, int height, const BYTE* rows, size_t stride, std::vector<BYTE>* out,
                 std::string* error) {
  if (width <= 0 || height <= 0 || stride < size_t(width) * 3) {
    *error = "invalid picture size";
    return false;
  }
  // Rows in the file are padded to 4 bytes whatever the source stride: a width of 5 has 15 bytes
  // of pixels and takes 16.
  const size_t row = size_t(PaddedRowBytes24(width));
  const size_t image = row * size_t(height);
  const size_t headers = 14 + 40;
  if (image > 0xFFFFFFFFu - headers) {
    *error = "picture too large for BMP";
    return false;
  }
  std::vector<BYTE>& file = *out;
  try {
    // The zeros remain as row padding and as the header fields not set below, such as the
    // compression, where 0 means none.
    file.assign(headers + image, 0);
  } catch (const std::bad_alloc&) {
    *error = "out of memory";
    return false;
  }
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 2, uint32_t(file.size()));
  Put32(file, 10, uint32_t(headers));
  Put32(file, 14, 40);
  Put32(file, 18, uint32_t(width));
  // A positive height marks the rows as bottom-up.
  Put32(file, 22, uint32_t(height));
  Put16(file, 26, 1);
  Put16(file, 28, 24);
  Put32(file, 34, uint32_t(image));
  Put32(file, 38, 2835);  // 72 dpi
  Put32(file, 42, 2835);
  for (int y = 0; y < height; ++y)
    memcpy(&file[headers + row * size_t(y)], rows + stride * size_t(y), size_t(width) * 3);
  return true;
}

bool WriteBmp24(const char* path, int width, int height, const BYTE* rows, size_t stride,
                std::string* error) {
  std::vector<BYTE> file;
  return EncodeBmp24(width, height, rows, stride, &file, error) &&
         WriteFileAtomically(path, file.data(), file.size(), error);
}

bool WriteBmp24(const char* path, int width, int height, const BYTE* bottomUpPaddedRows, std::string* error) {
  return WriteBmp24(path, width, height, bottomUpPaddedRows, size_t(PaddedRowBytes24(width)), error);
}

bool ReadBitmapRows24(HBITMAP bitmap, int width, int height, std::vector<BYTE>* rows) {
  if (width <= 0 || height <= 0) return false;
  try {
    rows->assign(size_t(PaddedRowBytes24(width)) * size_t(height), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  BITMAPINFO bmi = PictureInfo24(width, height);
  HDC screen = GetDC(nullptr);
  const int got = GetDIBits(screen, bitmap, 0, UINT(height), rows->data(), &bmi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  // GetDIBits returns the number of rows copied, so a partial copy fails too.
  return got == height;
}
