// The 4:2:0 <-> BGR24 converters against the matrices computed in double
// precision, over bands of threads, odd sizes and both layouts of the rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <vector>

#include "yuvreference.h"
#include "yuvrgb.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

using orv::media::BandPool;

using orv::test::Nearest;
using orv::test::ReferenceRgb;
using orv::test::WeightsOf;

// A frame of the format and size, filled from the seed.
struct Picture {
  // Owned by the Picture and freed in its destructor, so a Picture must not be copied: two copies
  // would free the same frame.
  AVFrame* f = av_frame_alloc();
  Picture(AVPixelFormat format, int width, int height) {
    f->format = format;
    f->width = width;
    f->height = height;
    // Alignment 0 lets libavutil choose the row padding, so linesize can exceed the width; that is
    // why the code below steps rows by linesize.
    EXPECT_EQ(0, av_frame_get_buffer(f, 0));
  }
  ~Picture() { av_frame_free(&f); }
  // The same seed gives the same bytes on every run. They span 0 to 255, so limited-range cases
  // also get luma below 16 and above 235, which makes the results clamp.
  void Fill(unsigned seed) {
    std::mt19937 random(seed);
    const int planes = f->format == AV_PIX_FMT_NV12 ? 2 : 3;
    for (int p = 0; p < planes; p++) {
      const int rows = p == 0 ? f->height : (f->height + 1) / 2;
      // Chroma rounds up on odd sizes: a picture 7 wide has 4 samples a row, which is 8 bytes
      // interleaved in NV12 or 4 in each planar plane.
      const int bytes = p == 0 ? f->width : f->format == AV_PIX_FMT_NV12 ? 2 * ((f->width + 1) / 2) : (f->width + 1) / 2;
      for (int y = 0; y < rows; y++)
        for (int x = 0; x < bytes; x++) f->data[p][y * f->linesize[p] + x] = uint8_t(random());
    }
  }
  int Luma(int x, int y) const { return f->data[0][y * f->linesize[0] + x]; }
  // Takes luma coordinates and halves them. In NV12 the pair's start is x / 2 * 2, so x = 5 reads
  // U at byte 4 and V at byte 5.
  int U(int x, int y) const {
    return f->format == AV_PIX_FMT_NV12 ? f->data[1][y / 2 * f->linesize[1] + x / 2 * 2]
                                        : f->data[1][y / 2 * f->linesize[1] + x / 2];
  }
  int V(int x, int y) const {
    return f->format == AV_PIX_FMT_NV12 ? f->data[1][y / 2 * f->linesize[1] + x / 2 * 2 + 1]
                                        : f->data[2][y / 2 * f->linesize[2] + x / 2];
  }
};

struct Case {
  int matrix;
  bool full;
  int width, height;
  int bands;
};

// Odd widths and heights leave chroma samples with fewer than four pixels; 40x6 with 8 bands and
// 9x1 with 3 have more bands than rows.
const Case kCases[] = {
    {AVCOL_SPC_SMPTE170M, false, 64, 8, 3}, {AVCOL_SPC_SMPTE170M, true, 64, 8, 1},
    {AVCOL_SPC_BT709, false, 7, 5, 4},      {AVCOL_SPC_BT709, true, 33, 9, 2},
    {AVCOL_SPC_BT2020_NCL, false, 40, 6, 8}, {AVCOL_SPC_FCC, false, 16, 2, 2},
    {AVCOL_SPC_SMPTE240M, true, 9, 1, 3},
};

TEST(YuvToBgr, EveryChannelWithinOneOfTheMatrix) {
  for (const Case& c : kCases)
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12})
      for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(testing::Message() << "matrix " << c.matrix << (c.full ? " full" : " limited") << " "
                                        << c.width << "x" << c.height << " " << av_get_pix_fmt_name(format)
                                        << (bottomUp ? " bottom-up" : " top-down"));
        Picture in(format, c.width, c.height);
        // The seed depends on the size alone, so both row layouts are tested on the same picture.
        in.Fill(unsigned(c.width * 131 + c.height));
        const size_t stride = size_t(c.width) * 3 + 5;  // padding left alone
        std::vector<uint8_t> out(stride * size_t(c.height), 0xAB);
        // Bottom-up, the picture's first row is the last in memory and the stride is negative: for
        // 7x5 the stride is 26, so row 0 starts at byte 104 and row 4 at byte 0.
        uint8_t* top = bottomUp ? out.data() + stride * size_t(c.height - 1) : out.data();
        BandPool pool(c.bands);
        orv::media::YuvToBgr(in.f, orv::media::CoefficientsOf(c.matrix, c.full), top,
                             bottomUp ? -ptrdiff_t(stride) : ptrdiff_t(stride), &pool);
        const orv::test::LumaWeights w = WeightsOf(c.matrix);
        int off = 0, channels = 0, worst = 0;
        for (int y = 0; y < c.height; y++) {
          const uint8_t* row = top + (bottomUp ? -1 : 1) * ptrdiff_t(stride) * y;
          for (int x = 0; x < c.width; x++) {
            int rgb[3];
            ReferenceRgb(w, c.full, in.Luma(x, y), in.U(x, y), in.V(x, y), rgb);
            for (int k = 0; k < 3; k++) {
              // The output is B, G, R and the reference R, G, B, so k = 0 (red) is byte 2 of the
              // pixel.
              const int d = std::abs(row[3 * x + 2 - k] - rgb[k]);
              worst = std::max(worst, d);
              off += d != 0;
              channels++;
            }
          }
          for (size_t p = size_t(c.width) * 3; p < stride; p++) ASSERT_EQ(0xAB, row[p]);
        }
        EXPECT_LE(worst, 1);
        // Rounded to the nearest: only values within a hair of a half miss.
        EXPECT_LE(off * 50, channels) << off << " of " << channels << " off by one";
      }
}

TEST(BgrToYuv, LumaAndTheFourPixelsChromaWithinOneOfTheMatrix) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "matrix " << c.matrix << (c.full ? " full" : " limited") << " " << c.width
                                    << "x" << c.height);
    std::mt19937 random(unsigned(c.width * 7 + c.height));
    const size_t stride = size_t(c.width) * 3 + 1;
    std::vector<uint8_t> in(stride * size_t(c.height));
    for (uint8_t& b : in) b = uint8_t(random());
    // Bottom-up rows, as the filters' samples are.
    const uint8_t* top = in.data() + stride * size_t(c.height - 1);
    auto pixel = [&](int x, int y, int k) { return double(top[-ptrdiff_t(stride) * y + 3 * x + 2 - k]); };
    Picture out(AV_PIX_FMT_YUV420P, c.width, c.height);
    BandPool pool(c.bands);
    orv::media::BgrToYuv(top, -ptrdiff_t(stride), orv::media::CoefficientsOf(c.matrix, c.full), out.f, &pool);
    const orv::test::LumaWeights w = WeightsOf(c.matrix);
    // Inverse of the scaling in ReferenceRgb: limited-range white gives 16 + 219 = 235, and chroma
    // spans 128 plus or minus 112.
    const double ls = c.full ? 1 : 219.0 / 255, cs = c.full ? 1 : 224.0 / 255, lo = c.full ? 0 : 16;
    auto luma = [&](double r, double g, double b) { return w.kr * r + w.kg * g + w.kb * b; };
    int worst = 0;
    for (int y = 0; y < c.height; y++)
      for (int x = 0; x < c.width; x++) {
        const double l = luma(pixel(x, y, 0), pixel(x, y, 1), pixel(x, y, 2));
        worst = std::max(worst, std::abs(out.Luma(x, y) - Nearest(lo + ls * l)));
      }
    for (int cy = 0; cy < (c.height + 1) / 2; cy++)
      for (int cx = 0; cx < (c.width + 1) / 2; cx++) {
        // The average of the pixels the sample covers within the picture.
        double r = 0, g = 0, b = 0;
        // Never zero, as 2 * cx and 2 * cy stay inside the picture. In 7x5 the corner sample
        // covers only pixel (6, 4), so n is 1.
        int n = 0;
        for (int y = 2 * cy; y < std::min(c.height, 2 * cy + 2); y++)
          for (int x = 2 * cx; x < std::min(c.width, 2 * cx + 2); x++, n++)
            r += pixel(x, y, 0), g += pixel(x, y, 1), b += pixel(x, y, 2);
        r /= n, g /= n, b /= n;
        const double l = luma(r, g, b);
        // The average is not rounded before the matrix is applied. Full-range pure blue gives 128
        // + 127.5, which Nearest clamps to 255.
        worst = std::max(worst, std::abs(out.U(2 * cx, 2 * cy) - Nearest(128 + cs * (b - l) / (2 * (1 - w.kb)))));
        worst = std::max(worst, std::abs(out.V(2 * cx, 2 * cy) - Nearest(128 + cs * (r - l) / (2 * (1 - w.kr)))));
      }
    EXPECT_LE(worst, 1);
  }
}

// One pool serves 30 runs in a row, with fewer, as many and more pieces than threads, so state
// left over from one run would show up in the next.
TEST(BandPool, EveryPieceRunsOnceARun) {
  for (int threads : {1, 2, 5})
    for (int pieces : {1, 3, 40}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, " << pieces << " pieces");
      BandPool pool(threads);
      ASSERT_EQ(threads, pool.Threads());
      for (int run = 0; run < 30; run++) {
        // Atomic because pieces may run on different threads. The counts are read, and the vector
        // destroyed, right after Run, so Run must not return before its last piece has ended.
        std::vector<std::atomic<int>> ran(static_cast<size_t>(pieces));
        pool.Run(pieces, [&](int piece, int count) {
          EXPECT_EQ(pieces, count);
          ran[size_t(piece)]++;
        });
        for (int p = 0; p < pieces; p++) EXPECT_EQ(1, ran[size_t(p)].load()) << p;
      }
    }
}

}  // namespace
