// The padded 24-bit row and the picture header that the filters, the host and the benchmarks share.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "picture.h"

namespace {

TEST(PictureLayout, PaddedRowBytes) {
  const struct {
    LONGLONG width;
    ULONGLONG bytes;
  } cases[] = {
      {1, 4},      {2, 8},
      {3, 12},     {4, 12},
      {5, 16},     {350, 1052},
      {640, 1920}, {641, 1924},
      {0, 0},      {-1, 0},
      {-350, 0},   {0x7FFFFFFF, 6442450944ULL},  // past 32 bits: sizes are checked in 64 bits on every target
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(PaddedRowBytes24(c.width), c.bytes);
  }
}

TEST(PictureLayout, Header) {
  const struct {
    LONG width, height;
    DWORD image;
  } cases[] = {{5, 3, 48}, {641, 480, 1924 * 480}, {8, 1, 24}, {5, 0, 0}, {5, -3, 0}, {0, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const BITMAPINFO bi = PictureInfo24(c.width, c.height);
    const BITMAPINFOHEADER& h = bi.bmiHeader;
    EXPECT_EQ(h.biSize, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(h.biWidth, c.width);
    EXPECT_EQ(h.biHeight, c.height);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biCompression, DWORD(BI_RGB));
    EXPECT_EQ(h.biSizeImage, c.image);
    EXPECT_EQ(h.biXPelsPerMeter, 0);
    EXPECT_EQ(h.biYPelsPerMeter, 0);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(h.biClrImportant, 0u);
    const BITMAPINFOHEADER alone = PictureHeader24(c.width, c.height);
    EXPECT_EQ(memcmp(&h, &alone, sizeof h), 0);
    const RGBQUAD none = {0, 0, 0, 0};
    EXPECT_EQ(memcmp(&bi.bmiColors[0], &none, sizeof none), 0);
  }
}

// The platform lays out bitmap rows as the header and the padded row say: a picture 5 pixels wide
// (one filler byte a row) written and read back with them keeps every pixel in its place.
TEST(PictureLayout, BitmapRowsRoundTrip) {
  const int w = 5, h = 3;
  const size_t row = size_t(PaddedRowBytes24(w));
  std::vector<BYTE> in(row * h, 0), out(row * h, 0xEE);
  for (int y = 0; y < h; y++)
    for (int i = 0; i < w * 3; i++) in[size_t(y) * row + size_t(i)] = BYTE(1 + y * 40 + i);
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
  ASSERT_NE(bitmap, nullptr);
  BITMAPINFO bi = PictureInfo24(w, h);
  EXPECT_EQ(SetDIBits(screen, bitmap, 0, UINT(h), in.data(), &bi, DIB_RGB_COLORS), h);
  bi = PictureInfo24(w, h);
  EXPECT_EQ(GetDIBits(screen, bitmap, 0, UINT(h), out.data(), &bi, DIB_RGB_COLORS), h);
  DeleteObject(bitmap);
  ReleaseDC(nullptr, screen);
  for (int y = 0; y < h; y++) {
    SCOPED_TRACE(y);
    EXPECT_EQ(memcmp(&in[size_t(y) * row], &out[size_t(y) * row], size_t(w) * 3), 0);
  }
}

}  // namespace
