/*
 * Checks the fixed-point weight tables, the 24-bit shrink and enlarge functions built on them, and
 * the copy that picks every n-th pixel into the middle of a destination. Small cases have results
 * worked out by hand, while random pictures are compared with slow reference versions that use the
 * same tables. The resamplers work on rows padded to PaddedRowBytes24, whereas the decimated copy
 * takes and gives tight rows, so the two groups build their pictures with different helpers.
 * Expected values depend on truncation, so a change of rounding in the library shows up here even
 * where the picture looks the same.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "picture.h"

namespace {

// Turns a table into pairs that can be compared with a literal. A refused size gives an empty
// vector, which equals none of the expected tables.
std::vector<std::pair<LONG, LONG>> Table(int n, int m, bool normalise) {
  std::vector<std::pair<LONG, LONG>> out;
  std::unique_ptr<ResampleWeight[]> t = BuildResampleWeights(n, m, normalise);
  if (t)
    for (int k = 0; k < n; ++k) out.emplace_back(t[size_t(k)].w0, t[size_t(k)].w1);
  return out;
}

TEST(ResampleWeights, Tables) {
  using W = std::vector<std::pair<LONG, LONG>>;
  // Weights are in units of 1/4096. A cell adds w0 to the current bucket; a positive w1 is its
  // share of the next bucket, -1 ends the bucket with nothing left over, and 0 leaves it open.
  // With 3 cells in 2 buckets each bucket spans one and a half cells, so the middle cell is split
  // in halves. Normalising scales by 2/3: 8192 / 3 = 2730 for a whole cell and 1365 for a half,
  // and each bucket totals 4095.
  const LONG unit = (2 * 4096) / 3;
  EXPECT_EQ(Table(3, 2, true), (W{{unit, 0}, {1365, 1365}, {unit, -1}}));
  EXPECT_EQ(Table(3, 2, false), (W{{4096, 0}, {2048, 2048}, {4096, -1}}));
  EXPECT_EQ(Table(4, 2, false), (W{{4096, 0}, {4096, -1}, {4096, 0}, {4096, -1}}));
  EXPECT_EQ(Table(5, 5, true), (W(5, {4096, -1})));
  // Sizes the table is not made for.
  EXPECT_FALSE(BuildResampleWeights(0, 0, TRUE));
  // There must be at least as many cells as buckets, since a cell can reach into one further
  // bucket at most.
  EXPECT_FALSE(BuildResampleWeights(2, 3, TRUE));
  EXPECT_FALSE(BuildResampleWeights(4, 0, FALSE));
}

TEST(ResampleWeights, EveryBucketEndsAndTheLastCellClosesIt) {
  for (int n : {1, 7, 100, 1920, 65535})
    for (int m : {1, 3, 64, 99, 1080}) {
      if (m > n) continue;
      std::unique_ptr<ResampleWeight[]> t = BuildResampleWeights(n, m, FALSE);
      ASSERT_TRUE(t);
      int buckets = 0;
      // Both -1 and a positive share end a bucket, so counting the non-zero w1 values counts the
      // buckets.
      for (int k = 0; k < n; ++k) buckets += t[size_t(k)].w1 != 0;
      EXPECT_EQ(buckets, m) << n << " " << m;
      // The last cell must not share with a next bucket, because there is none; a positive value
      // here would send a resampler past its last row or column.
      EXPECT_EQ(t[size_t(n - 1)].w1, -1) << n << " " << m;
    }
}

// A picture of w x h whose channels are given per pixel as blue, green, red.
std::vector<BYTE> Picture24(int w, int h, const std::vector<BYTE>& bgr) {
  // The padding gets 0xEE instead of zero, so a resampler that takes padding for pixels changes
  // the result.
  std::vector<BYTE> p(PaddedRowBytes24(w) * size_t(h), 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      memcpy(&p[size_t(y) * PaddedRowBytes24(w) + size_t(x) * 3],
             &bgr[(size_t(y) * size_t(w) + size_t(x)) * 3], 3);
  return p;
}

// Gives all three channels the same value, so a one-row case can be written as one number per
// pixel and Row0 need read only one channel.
std::vector<BYTE> Grey(const std::vector<int>& values) {
  std::vector<BYTE> bgr;
  for (int v : values) bgr.insert(bgr.end(), 3, BYTE(v));
  return bgr;
}

// The first channel of each pixel of row 0.
std::vector<int> Row0(const std::vector<BYTE>& pic, int w) {
  std::vector<int> out;
  for (int x = 0; x < w; ++x) out.push_back(pic[size_t(x) * 3]);
  return out;
}

struct RowCase {
  std::vector<int> in;
  int outWidth;
  std::vector<int> out;
};

// The results are truncated, not rounded. For 0, 255, 255 into two pixels the first sum is 255 *
// 1365 = 348075, and divided by 4096 that is 84.98, so 84. The second is 255 * 4095 / 4096 =
// 254.94, so 254. Where the sizes divide evenly the weights total 4096 and white stays 255.
TEST(ShrinkPicture24, OneRow) {
  const RowCase cases[] = {
      {{0, 255, 255}, 2, {84, 254}},
      {{10, 20, 30, 40}, 2, {15, 35}},
      {{255, 255, 255, 255}, 2, {255, 255}},
  };
  for (const RowCase& c : cases) {
    const int w = int(c.in.size());
    std::vector<BYTE> src = Picture24(w, 1, Grey(c.in));
    std::vector<BYTE> dst(PaddedRowBytes24(c.outWidth), 0);
    ASSERT_TRUE(ShrinkPicture24(src.data(), dst.data(), WORD(w), 1, WORD(c.outWidth), 1));
    EXPECT_EQ(Row0(dst, c.outWidth), c.out);
  }
}

// In the first case the middle output pixel lies half on each source pixel: (2048 * 0 + 2048 *
// 255) / 4096 = 127.5, cut to 127. In the second each source pixel covers exactly two outputs, so
// nothing is mixed.
TEST(EnlargePicture24, OneRow) {
  const RowCase cases[] = {
      {{0, 255}, 3, {0, 127, 255}},
      {{0, 100}, 4, {0, 0, 100, 100}},
  };
  for (const RowCase& c : cases) {
    const int w = int(c.in.size());
    std::vector<BYTE> src = Picture24(w, 1, Grey(c.in));
    std::vector<BYTE> dst(PaddedRowBytes24(c.outWidth), 0);
    ASSERT_TRUE(EnlargePicture24(src.data(), dst.data(), WORD(w), 1, WORD(c.outWidth), 1));
    EXPECT_EQ(Row0(dst, c.outWidth), c.out);
  }
}

// The standard fixes the sequence of mt19937 for a given seed, so a failing picture is the same on
// each run and platform.
std::vector<BYTE> RandomPicture(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<BYTE> bgr(size_t(w) * size_t(h) * 3);
  for (BYTE& b : bgr) b = BYTE(rng());
  return Picture24(w, h, bgr);
}

// Compares the pixels only (row padding is not part of the picture).
void ExpectSamePixels(const std::vector<BYTE>& a, const std::vector<BYTE>& b, int w, int h) {
  // ASSERT_EQ only leaves this helper, so one call reports one bad row at most and the test goes
  // on.
  for (int y = 0; y < h; ++y)
    ASSERT_EQ(0,
              memcmp(&a[size_t(y) * PaddedRowBytes24(w)], &b[size_t(y) * PaddedRowBytes24(w)], size_t(w) * 3))
        << "row " << y;
}

// At equal sizes each weight is 4096 on both axes, so a byte is multiplied by 2^24 and shifted
// back by 24 bits without loss. Even 255 * 2^24 still fits in 32 unsigned bits.
TEST(Resamplers, EqualSizesCopyExactly) {
  for (auto [w, h] : {std::pair{1, 1}, {5, 3}, {37, 21}, {320, 100}}) {
    std::vector<BYTE> src = RandomPicture(w, h, unsigned(w * h));
    std::vector<BYTE> a(src.size(), 0), b(src.size(), 0);
    ASSERT_TRUE(ShrinkPicture24(src.data(), a.data(), WORD(w), WORD(h), WORD(w), WORD(h)));
    ASSERT_TRUE(EnlargePicture24(src.data(), b.data(), WORD(w), WORD(h), WORD(w), WORD(h)));
    ExpectSamePixels(a, src, w, h);
    ExpectSamePixels(b, src, w, h);
  }
}

TEST(EnlargePicture24, DoublingOneAxisRepeatsPixelsAlongItOnly) {
  // Seven pixels take 21 bytes, not a multiple of four, so confusing the row length in pixels with
  // the padded one would show. Unequal sides reveal swapped axes.
  const int w = 7, h = 5;
  std::vector<BYTE> src = RandomPicture(w, h, 42);
  std::vector<BYTE> wide(PaddedRowBytes24(2 * w) * h), tall(PaddedRowBytes24(w) * 2 * h);
  ASSERT_TRUE(EnlargePicture24(src.data(), wide.data(), w, h, 2 * w, h));
  ASSERT_TRUE(EnlargePicture24(src.data(), tall.data(), w, h, w, 2 * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const BYTE* s = &src[size_t(y) * PaddedRowBytes24(w) + size_t(x) * 3];
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(0, memcmp(s, &wide[size_t(y) * PaddedRowBytes24(2 * w) + size_t(2 * x + k) * 3], 3));
        EXPECT_EQ(0, memcmp(s, &tall[size_t(2 * y + k) * PaddedRowBytes24(w) + size_t(x) * 3], 3));
      }
    }
}

TEST(ShrinkPicture24, HalvingAveragesBlocks) {
  // 4x2 -> 2x1: each output is the mean of a 2x2 block; three cells into one come out a step low.
  std::vector<BYTE> src = Picture24(4, 2, Grey({0, 100, 200, 200, 40, 60, 200, 200}));
  std::vector<BYTE> dst(PaddedRowBytes24(2), 0);
  ASSERT_TRUE(ShrinkPicture24(src.data(), dst.data(), 4, 2, 2, 1));
  // The first block is (0 + 100 + 40 + 60) / 4 = 50, exact because the weights of 2048 lose
  // nothing.
  EXPECT_EQ(Row0(dst, 2), (std::vector<int>{50, 200}));
  std::vector<BYTE> three = Picture24(3, 1, Grey({255, 255, 255})), one(4, 0);
  ASSERT_TRUE(ShrinkPicture24(three.data(), one.data(), 3, 1, 1, 1));
  // Each of the three cells weighs 4096 / 3 = 1365, in total 4095, so 255 comes out as 254.
  EXPECT_EQ(one[0], 254);
}

TEST(Resamplers, RefuseTheWrongDirectionAndEmptySizes) {
  std::vector<BYTE> src = RandomPicture(8, 8, 1), dst(PaddedRowBytes24(16) * 16, 0x5A);
  const std::vector<BYTE> before = dst;
  // One axis grows and the other shrinks in this call and the next. Neither function takes such a
  // mix, and the final comparison shows that a refusal leaves the destination as it was.
  EXPECT_FALSE(ShrinkPicture24(src.data(), dst.data(), 8, 8, 16, 4));
  EXPECT_FALSE(EnlargePicture24(src.data(), dst.data(), 8, 8, 4, 16));
  EXPECT_FALSE(ShrinkPicture24(src.data(), dst.data(), 8, 8, 0, 4));
  EXPECT_FALSE(EnlargePicture24(src.data(), dst.data(), 0, 8, 16, 16));
  EXPECT_EQ(dst, before);
}

// Pixel-by-pixel forms of both resamplers, each weight product applied to each pixel as it comes;
// the library sums columns first and reuses rows, which must give the same bytes.
std::vector<BYTE> ReferenceShrink(const std::vector<BYTE>& src, int sw, int sh, int dw, int dh) {
  // Normalised weights keep each bucket's total at 4096 or just below on both axes. The sum for
  // one output channel is therefore at most 255 * 4096 * 4096 = 4278190080, which fits in
  // uint32_t.
  auto h = BuildResampleWeights(sw, dw, TRUE), v = BuildResampleWeights(sh, dh, TRUE);
  std::vector<BYTE> dst(PaddedRowBytes24(dw) * size_t(dh), 0);
  // Sums for the output row being filled and for the one after it, which receives the share of a
  // source row lying across the border. The extra column keeps the index col + 1 inside the buffer
  // for the last pixel.
  std::vector<uint32_t> cur(size_t(dw + 1) * 3, 0), next(size_t(dw + 1) * 3, 0);
  int row = 0;
  for (int y = 0; y < sh && row < dh; ++y) {
    const uint32_t y0 = uint32_t(v[size_t(y)].w0);
    const LONG y1 = v[size_t(y)].w1;
    int col = 0;
    for (int x = 0; x < sw && col < dw; ++x) {
      const uint32_t h0 = uint32_t(h[size_t(x)].w0);
      const LONG h1 = h[size_t(x)].w1;
      for (int k = 0; k < 3; ++k) {
        const uint32_t s = src[size_t(y) * PaddedRowBytes24(sw) + size_t(x) * 3 + size_t(k)];
        cur[size_t(col) * 3 + size_t(k)] += y0 * h0 * s;
        // The sign must be tested before the cast: -1 only marks the end of a bucket and would
        // become a huge factor as an unsigned number.
        if (h1 > 0) cur[size_t(col + 1) * 3 + size_t(k)] += y0 * uint32_t(h1) * s;
        if (y1 > 0) {
          next[size_t(col) * 3 + size_t(k)] += uint32_t(y1) * h0 * s;
          if (h1 > 0) next[size_t(col + 1) * 3 + size_t(k)] += uint32_t(y1) * uint32_t(h1) * s;
        }
      }
      // Any non-zero value ends the output pixel, whether or not this source pixel had a share in
      // the next one.
      if (h1 != 0) ++col;
    }
    if (y1 != 0) {
      for (int i = 0; i < dw * 3; ++i)
        dst[size_t(row) * PaddedRowBytes24(dw) + size_t(i)] = BYTE(cur[size_t(i)] >> 24);
      // The finished sums are cleared before the swap. Then cur holds what has already spilled
      // into the next row and next starts from zero; the other order would throw the spilled part
      // away.
      std::fill(cur.begin(), cur.end(), 0);
      std::swap(cur, next);
      ++row;
    }
  }
  return dst;
}

std::vector<BYTE> ReferenceEnlarge(const std::vector<BYTE>& src, int sw, int sh, int dw, int dh) {
  // The sizes trade places here: output pixels are the cells and source pixels the buckets. The
  // weights are not normalised, since the shares of one output pixel already total 4096.
  auto h = BuildResampleWeights(dw, sw, FALSE), v = BuildResampleWeights(dh, sh, FALSE);
  std::vector<BYTE> dst(PaddedRowBytes24(dw) * size_t(dh), 0);
  auto S = [&](int row, int col, int k) -> uint32_t {
    return src[size_t(row) * PaddedRowBytes24(sw) + size_t(col) * 3 + size_t(k)];
  };
  int current = 0;
  for (int y = 0; y < dh; ++y) {
    const uint32_t y0 = uint32_t(v[size_t(y)].w0);
    const LONG y1 = v[size_t(y)].w1;
    int col = 0;
    for (int x = 0; x < dw; ++x) {
      const uint32_t h0 = uint32_t(h[size_t(x)].w0);
      const LONG h1 = h[size_t(x)].w1;
      for (int k = 0; k < 3; ++k) {
        // Blends up to four source pixels, the current one and its neighbours to the right, below
        // and diagonally. A neighbour is read only for a positive share, and as the last cell of a
        // table has -1, no read goes past the right or bottom edge.
        uint32_t sum = y0 * h0 * S(current, col, k);
        if (h1 > 0) sum += y0 * uint32_t(h1) * S(current, col + 1, k);
        if (y1 > 0) sum += uint32_t(y1) * h0 * S(current + 1, col, k);
        if (h1 > 0 && y1 > 0) sum += uint32_t(y1) * uint32_t(h1) * S(current + 1, col + 1, k);
        dst[size_t(y) * PaddedRowBytes24(dw) + size_t(x) * 3 + size_t(k)] = BYTE(sum >> 24);
      }
      // Moves on after the output pixel that reaches the end of a source pixel. For 2 pixels made
      // 3, output 1 mixes columns 0 and 1, then col becomes 1 for output 2.
      if (h1 != 0) ++col;
    }
    if (y1 != 0) ++current;
  }
  return dst;
}

TEST(Resamplers, MatchThePixelByPixelForm) {
  struct Size {
    int sw, sh, dw, dh;
  };
  // Each entry is used both ways, from the first size down to the second and from the second up to
  // the first. The list includes an axis that keeps its size, a reduction to a single pixel and
  // equal sizes.
  const Size sizes[] = {{7, 5, 3, 2},     {100, 50, 40, 20}, {97, 61, 96, 13}, {1920, 45, 320, 7},
                        {33, 17, 33, 16}, {255, 3, 1, 1},    {64, 64, 64, 64}};
  for (const Size& z : sizes) {
    SCOPED_TRACE(testing::Message() << z.sw << "x" << z.sh << " <-> " << z.dw << "x" << z.dh);
    std::vector<BYTE> big = RandomPicture(z.sw, z.sh, unsigned(z.sw + z.sh));
    std::vector<BYTE> small = RandomPicture(z.dw, z.dh, unsigned(z.dw * z.dh));
    std::vector<BYTE> shrunk(PaddedRowBytes24(z.dw) * size_t(z.dh), 0),
        grown(PaddedRowBytes24(z.sw) * size_t(z.sh), 0);
    ASSERT_TRUE(ShrinkPicture24(big.data(), shrunk.data(), WORD(z.sw), WORD(z.sh), WORD(z.dw), WORD(z.dh)));
    ASSERT_TRUE(EnlargePicture24(small.data(), grown.data(), WORD(z.dw), WORD(z.dh), WORD(z.sw), WORD(z.sh)));
    ExpectSamePixels(shrunk, ReferenceShrink(big, z.sw, z.sh, z.dw, z.dh), z.dw, z.dh);
    ExpectSamePixels(grown, ReferenceEnlarge(small, z.dw, z.dh, z.sw, z.sh), z.sw, z.sh);
  }
}

// ---- Decimated copy ----

struct Placement {
  int srcW, srcH;
  // Size of the block that must be written, and the distance in source pixels between two
  // neighbouring pixels of it.
  int cols, rows, step;
  int top, left;  // block position in the 160 x 120 destination
};

// A frame whose every pixel tells where it came from: blue = x & 255, green = y & 255, red = x >> 8 |
// (y >> 8) << 4.
std::vector<BYTE> Frame(int w, int h) {
  std::vector<BYTE> f(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* p = &f[(size_t(y) * size_t(w) + size_t(x)) * 3];
      p[0] = BYTE(x);
      p[1] = BYTE(y);
      // Keeps the bits that the other two bytes lose. Column 700 has blue 188 and 2 in the low
      // half of red, since 2 * 256 + 188 = 700, so positions up to 4095 can be told apart on each
      // axis.
      p[2] = BYTE((x >> 8) | ((y >> 8) << 4));
    }
  return f;
}

// Works out for each destination pixel which source pixel it should hold and compares the
// coordinates stored in it. The source is 24-bit in both modes; is24 selects only the
// destination's pixel size.
void ExpectPlacement(const Placement& c, bool is24, bool flip) {
  const int dw = 160, dh = 120, px = is24 ? 3 : 4;
  std::vector<BYTE> src = Frame(c.srcW, c.srcH);
  std::vector<BYTE> dst(size_t(dw) * dh * size_t(px), 0xAB);
  CopyDecimatedCentred(src.data(), dst.data(), c.srcW, c.srcH, dw, dh, flip, is24);
  int written = 0;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const BYTE* d = &dst[(size_t(y) * dw + size_t(x)) * size_t(px)];
      const bool inside = y >= c.top && y < c.top + c.rows && x >= c.left && x < c.left + c.cols;
      if (!inside) {
        for (int k = 0; k < px; ++k) ASSERT_EQ(d[k], 0xAB) << "outside the block at " << x << "," << y;
        continue;
      }
      ++written;
      const int sx = (x - c.left) * c.step;
      // A flipped copy starts from the last source row, so rows dropped by cropping are then the
      // first ones. For 480 rows, step 4 and 106 output rows it goes from row 479 up to row 59.
      const int sy = flip ? c.srcH - 1 - (y - c.top) * c.step : (y - c.top) * c.step;
      ASSERT_EQ(d[0], BYTE(sx)) << x << "," << y;
      ASSERT_EQ(d[1], BYTE(sy)) << x << "," << y;
      ASSERT_EQ(d[2], BYTE((sx >> 8) | ((sy >> 8) << 4))) << x << "," << y;
      if (!is24) {
        ASSERT_EQ(d[3], 0);
      }
    }
  // Catches an expected block that would reach outside the 160 x 120 destination, which the loop
  // alone would not notice.
  EXPECT_EQ(written, c.cols * c.rows);
}

// The larger of width / 160 and height / 120 decides the scale. For 720 x 480 that is 4.5, which
// gives 480 / 4.5 = 106 rows and a top margin of (120 - 106) / 2 = 7, while pixels are still taken
// 4 apart. For 1280 x 720 it is 8, giving 160 x 90 with a margin of 15.
TEST(CopyDecimatedCentred, Placements) {
  const Placement cases[] = {
      {640, 480, 160, 120, 4, 0, 0},    {1280, 720, 160, 90, 8, 15, 0},
      {480, 360, 120, 90, 4, 15, 20},  // quotient 3 made 4
      {720, 480, 160, 106, 4, 7, 0},   // r = 4.5, step 4: the first 640 columns and 424 rows
      {352, 288, 146, 120, 2, 0, 7},   // r = 2.4, step 2: the first 292 columns and 240 rows
      {1920, 1080, 160, 90, 12, 15, 0}, {320, 120, 160, 60, 2, 30, 0},  // quotient 2 in width
  };
  for (const Placement& c : cases) {
    for (bool is24 : {true, false})
      for (bool flip : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << (is24 ? " 24-bit" : " 32-bit")
                                        << (flip ? " flipped" : ""));
        ExpectPlacement(c, is24, flip);
      }
  }
}

TEST(CopyDecimatedCentred, SmallerSourceIsCopiedUnscaledInTheMiddle) {
  // Both axes smaller: step 1, the frame as it is, centred; a tight source buffer shows any overread
  // under AddressSanitizer.
  const Placement cases[] = {
      {100, 50, 100, 50, 1, 35, 30},
      {159, 119, 159, 119, 1, 0, 0},
      {1, 1, 1, 1, 1, 59, 79},
      {200, 100, 100, 50, 2, 35, 30},  // wider than the destination: quotient 1 made 2
  };
  // Odd margins round down, so the spare row or column is at the bottom or right: a 1 x 1 source
  // lands at row 119 / 2 = 59 and column 159 / 2 = 79.
  for (const Placement& c : cases)
    for (bool flip : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH);
      ExpectPlacement(c, false, flip);
    }
}

TEST(CopyDecimatedCentred, EmptySizesWriteNothing) {
  std::vector<BYTE> src = Frame(8, 8), dst(16 * 16 * 4, 0xAB);
  // A zero source width, a zero destination height and a null source must each return without
  // touching the destination.
  CopyDecimatedCentred(src.data(), dst.data(), 0, 8, 16, 16, FALSE, FALSE);
  CopyDecimatedCentred(src.data(), dst.data(), 8, 8, 16, 0, FALSE, FALSE);
  CopyDecimatedCentred(nullptr, dst.data(), 8, 8, 16, 16, FALSE, FALSE);
  EXPECT_EQ(dst, std::vector<BYTE>(16 * 16 * 4, 0xAB));
}

}  // namespace
