// Compositing one item onto a frame: arithmetic, key colour and clipping.
#include <functional>
#include <vector>

#include "overlay_fixture.h"

namespace {

// Gives item a w x h image; colour(row, column) is the packed pixel value.
void SetImage(COverlayItem& item, int w, int h, const std::function<DWORD(int, int)>& colour) {
  // The old array is released first so that an item can be given a second image. The replacement
  // has to come from new[] as well, to match this delete[].
  delete[] item.m_pixels;
  item.m_pixels = new BYTE[size_t(w) * size_t(h) * 3];
  item.m_width = w;
  item.m_height = h;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const DWORD v = colour(r, c);
      // Rows follow each other without padding, so a row is exactly w * 3 bytes.
      BYTE* p = item.m_pixels + (size_t(r) * size_t(w) + size_t(c)) * 3;
      // The packed value has blue in its high byte and red in its low byte, the layout of a
      // COLORREF: 0xFD02FE is stored as FD, 02, FE.
      p[0] = BYTE(v >> 16);
      p[1] = BYTE(v >> 8);
      p[2] = BYTE(v);
    }
  }
}

struct Blend {
  int opacity;
  BYTE source;
  BYTE destination;
  BYTE result;
};

// The weights add up to 255 but the shift divides by 256, so results come out slightly low. Full
// opacity turns 255 into 65025 >> 8 = 254, and opacity 0 still darkens 200 to 51000 >> 8 = 199. An
// exact division by 255 would fail these cases.
TEST(DrawTest, BlendsWithAShiftByEight) {
  const Blend cases[] = {
      {255, 255, 0, 254}, {255, 0, 255, 0},   {255, 100, 50, 99}, {0, 255, 200, 199}, {0, 0, 1, 0},
      {128, 255, 0, 127}, {128, 0, 255, 126}, {300, 255, 0, 254}, {-5, 77, 200, 199}, {64, 200, 100, 124},
  };
  for (const Blend& b : cases) {
    COverlayItem item;
    // Three channels of different weight so that a swapped byte shows.
    SetImage(item, 1, 1, [&](int, int) { return DWORD(b.source) << 16 | DWORD(b.source / 2) << 8 | 3; });
    // A packed pixel has only 24 bits, so it cannot equal this key and the pixel is always
    // blended.
    item.m_keyColor = 0xFFFFFFFF;
    BYTE frame[3] = {b.destination, b.destination, b.destination};
    ASSERT_EQ(item.Draw(1, 1, frame, b.opacity), 0);
    // Opacities outside 0 to 255 are clamped, so 300 acts as 255 and -5 as 0. The first channel is
    // checked against the numbers in the table, the other two against the formula.
    const unsigned a = b.opacity > 255 ? 255 : b.opacity < 0 ? 0 : unsigned(b.opacity);
    EXPECT_EQ(frame[0], b.result) << b.opacity << " " << int(b.source) << " " << int(b.destination);
    EXPECT_EQ(frame[1], BYTE(((255 - a) * b.destination + a * (b.source / 2)) >> 8));
    EXPECT_EQ(frame[2], BYTE(((255 - a) * b.destination + a * 3) >> 8));
  }
}

TEST(DrawTest, SkipsExactlyTheKeyColour) {
  COverlayItem item;
  const DWORD key = 0xFD02FE;
  // The neighbours differ from the key in the lowest bit of one channel, red in 0xFD02FF and blue
  // in 0xFC02FE, so a comparison with any tolerance would fail.
  SetImage(item, 3, 1, [&](int, int c) { return c == 0 ? key : c == 1 ? key ^ 1 : key ^ 0x10000; });
  item.m_keyColor = key;
  std::vector<BYTE> frame(3 * 3, 10);
  ASSERT_EQ(item.Draw(3, 1, frame.data(), 255), 0);
  // The frame starts at 10 because a blended key pixel would read 252, 1, 253 and could not be
  // mistaken for an untouched one.
  EXPECT_EQ(frame[0], 10);
  EXPECT_EQ(frame[1], 10);
  EXPECT_EQ(frame[2], 10);
  EXPECT_EQ(frame[3], (0xFD * 255) >> 8);
  EXPECT_EQ(frame[5], (0xFF * 255) >> 8);  // red 0xFE ^ 1
  EXPECT_EQ(frame[6], (0xFC * 255) >> 8);  // blue 0xFD ^ 1
}

TEST(DrawTest, NeedsAnImageAndAPositionInsideTheFrame) {
  COverlayItem item;
  BYTE frame[3 * 4 * 4] = {};
  EXPECT_EQ(item.Draw(4, 4, frame, 255), -1);
  SetImage(item, 1, 1, [](int, int) { return 0u; });
  // The image is black, packed value 0, so any other key keeps its pixel visible.
  item.m_keyColor = 1;
  EXPECT_EQ(item.Draw(4, 4, frame, 255), 0);
  EXPECT_EQ(item.Draw(0, 0, frame, 255), -2);    // before any frame size
  EXPECT_EQ(item.Draw(4, -4, frame, 255), -2);   // a top-down frame
  EXPECT_EQ(item.Draw(4, 4, nullptr, 255), -2);  // no frame at all
}

// Frame 6 x 5, item 3 x 3 of distinct colours at (x, y): exactly the covered
// pixels inside the frame change, each to its own image pixel.
struct Placement {
  int x, y;
  int result;
};

// At (4, 3) only columns 4 and 5 of rows 3 and 4 change; an unclipped third column would land in
// column 0 of the next row. A negative position is refused outright, not clipped: (-1, 0) gives -2
// although two item columns would lie inside.
TEST(DrawTest, ClipsAtEveryEdgeWithoutWrapping) {
  const int fw = 6, fh = 5, w = 3, h = 3;
  const Placement cases[] = {
      {0, 0, 0},  {1, 2, 0},  {5, 0, 0},   {0, 4, 0},   {4, 3, 0},      {5, 4, 0},
      {6, 0, -2}, {0, 5, -2}, {-1, 0, -2}, {0, -1, -2}, {100, 100, -2},
  };
  for (const Placement& p : cases) {
    COverlayItem item;
    SetImage(item, w, h, [](int r, int c) { return DWORD(0x100000 * (r + 1) + 0x10 * (c + 1) + 0x2000); });
    // Each image pixel has 0x20 in its green byte, so none equals key 0 and every covered pixel
    // must change.
    item.m_keyColor = 0;
    item.m_x = p.x;
    item.m_y = p.y;
    std::vector<BYTE> frame(size_t(fw * fh * 3), 0);
    ASSERT_EQ(item.Draw(fw, fh, frame.data(), 255), p.result) << p.x << "," << p.y;
    for (int i = 0; i < fh; ++i) {
      for (int j = 0; j < fw; ++j) {
        const bool covered = p.result == 0 && i >= p.y && i < p.y + h && j >= p.x && j < p.x + w;
        const BYTE* d = &frame[size_t(i * fw + j) * 3];
        if (!covered) {
          EXPECT_EQ(d[0] | d[1] | d[2], 0) << p.x << "," << p.y << " at " << i << "," << j;
          continue;
        }
        // Item and frame rows are counted in the same stored order, so image row 0 lands on frame
        // row p.y without a flip.
        const BYTE* s = item.m_pixels + size_t((i - p.y) * w + (j - p.x)) * 3;
        for (int k = 0; k < 3; ++k) EXPECT_EQ(d[k], (s[k] * 255) >> 8) << i << "," << j;
      }
    }
  }
}

// Only one of the 16 image pixels is inside, and it is the last pixel of the buffer. One column or
// row too many would write past the end.
TEST(DrawTest, OneColumnAtTheLastFrameColumn) {
  COverlayItem item;
  SetImage(item, 8, 2, [](int, int) { return 0xFFFFFFu; });
  item.m_keyColor = 0;
  item.m_x = 639;
  item.m_y = 479;
  std::vector<BYTE> frame(640 * 480 * 3, 0);
  ASSERT_EQ(item.Draw(640, 480, frame.data(), 255), 0);
  size_t changed = 0;
  // Counts bytes, not pixels: one white pixel blended over black changes three.
  for (BYTE b : frame) changed += b != 0;
  EXPECT_EQ(changed, 3u);
  EXPECT_EQ(frame[(479 * 640 + 639) * 3], 254);
  item.m_y = 500;
  EXPECT_EQ(item.Draw(640, 480, frame.data(), 255), -2);
}

}  // namespace
