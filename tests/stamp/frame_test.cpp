// Frames through Transform directly, on kit samples: the image blend, the
// image modes, the text, and the copies made before and after stamping.
#include <gtest/gtest.h>

#include "../common/bmp_writer.h"
#include "../common/test_env.h"
#include "stamp_fixture.h"

namespace {

WString WidePath(const std::string& path) { return WString(path.begin(), path.end()); }

// A filter connected for w x h frames whose own image is a picture file of
// exactly the rectangle's size (so it is copied unscaled).
class StampFrames : public ::testing::Test {
 protected:
  void Connect(int w, int h) { ASSERT_EQ(m.Connect(w, h), S_OK); }
  // An image of width x height pixels of colour 0xRRGGBB (or per pixel).
  void LoadImage(int x, int y, int width, int height, const std::function<uint32_t(int, int)>& colour) {
    const std::string path = m_dir.File("image" + std::to_string(m_files++) + ".bmp");
    orv::test::WriteBmp(path, orv::test::MakePicture(width, height, colour));
    ASSERT_EQ(m.wm->SetImageRect(x, y, width, height), S_OK);
    ASSERT_EQ(m.wm->SetImageFile(WidePath(path).c_str()), S_OK);
  }
  void LoadImage(int x, int y, int width, int height, uint32_t rgb) {
    LoadImage(x, y, width, height, [rgb](int, int) { return rgb; });
  }

  orv::test::TempDir m_dir;
  int m_files = 0;
  StampRef m;
};

// The frame keeps the weight of the transparency; the sum is shifted by 8.
TEST_F(StampFrames, BlendArithmetic) {
  struct Case {
    int transparency;
    BYTE frame, image, expected;
  } cases[] = {
      {0, 200, 255, 254},   {100, 200, 0, 199}, {30, 100, 200, 169}, {50, 0, 255, 127},
      {100, 0, 255, 0},     {0, 1, 0, 0},       {150, 200, 100, 248}, {-20, 200, 100, 79},
  };
  Connect(8, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transparency);
    LoadImage(0, 0, 4, 2, 0x010101u * c.image);
    m.wm->SetImageBlend(c.transparency, 0x123456, 0);
    Frame f(8, 4, c.frame);
    EXPECT_EQ(m.filter->Transform(&f.sample), S_OK);
    EXPECT_EQ(f.Bgr(3, 1), Bgr(c.expected, c.expected, c.expected));
    EXPECT_EQ(f.Bgr(4, 1), Bgr(c.frame, c.frame, c.frame));  // outside the rectangle
  }
}

TEST_F(StampFrames, KeyColourTolerance) {
  struct Case {
    int tolerance;
    uint32_t pixel;  // 0xRRGGBB of the image
    bool drawn;
  } cases[] = {
      {1, 0xFFFFFF, false}, {1, 0xFFFFFE, true},  {1, 0xFEFFFF, true}, {0, 0xFFFFFF, true},
      {-3, 0xFFFFFF, true}, {3, 0xFDFEFF, false}, {3, 0xFCFFFF, true},
  };
  Connect(4, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolerance);
    LoadImage(0, 0, 4, 4, c.pixel);
    m.wm->SetImageBlend(0, 0xFFFFFF, c.tolerance);
    Frame f(4, 4, 10);
    m.filter->Transform(&f.sample);
    EXPECT_EQ(f.Bgr(2, 2) != Bgr(10, 10, 10), c.drawn);
  }
}

// Rows and columns outside the frame are left out; nothing wraps to the
// next row.
TEST_F(StampFrames, ImageIsClippedAtEveryEdge) {
  struct Case {
    const char* what;
    int x, y;
    std::vector<std::pair<int, int>> drawn, untouched;
  } cases[] = {
      {"right edge", 13, 0, {{13, 0}, {15, 3}}, {{0, 1}, {12, 0}}},
      {"top edge", 0, 6, {{0, 6}, {3, 7}}, {{4, 6}, {0, 5}}},
      {"left of the frame", -2, 1, {{0, 1}, {1, 4}}, {{2, 1}, {15, 0}}},
      {"below the frame", 3, -3, {{3, 0}, {4, 0}}, {{3, 1}, {7, 0}}},
      {"wholly outside", 16, 0, {}, {{0, 0}, {15, 0}, {0, 1}}},
  };
  Connect(16, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadImage(c.x, c.y, 4, 4, 0x0000FF);
    Frame f(16, 8, 0);
    m.filter->Transform(&f.sample);
    for (auto p : c.drawn) EXPECT_EQ(f.Bgr(p.first, p.second), Bgr(254, 0, 0)) << p.first << "," << p.second;
    for (auto p : c.untouched)
      EXPECT_EQ(f.Bgr(p.first, p.second), Bgr(0, 0, 0)) << p.first << "," << p.second;
  }
}

// The picture's first stored row goes onto the rectangle's first row, and a
// later rectangle change neither shears it nor reads past it.
TEST_F(StampFrames, ImageKeepsTheSizeItWasLoadedFor) {
  Connect(16, 8);
  // Row 0 of the picture file is its top row; stored bottom-up it is image row 3.
  LoadImage(2, 1, 4, 4, [](int x, int y) { return uint32_t(y * 4 + x + 1); });
  Frame f(16, 8, 0);
  m.filter->Transform(&f.sample);
  EXPECT_EQ(f.Bgr(2, 1)[0], 254 * 13 / 255 + 0);  // bottom-left: value 13, blended at transparency 0
  m.wm->SetImageRect(2, 1, 12, 7);
  Frame g(16, 8, 0);
  m.filter->Transform(&g.sample);
  EXPECT_EQ(g.Bgr(2, 1), f.Bgr(2, 1));
  EXPECT_EQ(g.Bgr(5, 4), f.Bgr(5, 4));
  EXPECT_EQ(g.Bgr(6, 1), Bgr(0, 0, 0));
  EXPECT_EQ(g.Bgr(2, 5), Bgr(0, 0, 0));
}

TEST_F(StampFrames, ImageFileNamesThatLoadNothing) {
  Connect(8, 8);
  LoadImage(0, 0, 4, 4, 0x808080);
  // A missing file keeps the image; so does a rectangle of 0 x 0.
  EXPECT_EQ(m.wm->SetImageFile(WSTR("/nonexistent/file.bmp")), S_OK);
  Frame a(8, 8, 0);
  m.filter->Transform(&a.sample);
  EXPECT_EQ(a.Bgr(0, 0), Bgr(127, 127, 127));
  const std::string other = m_dir.File("other.bmp");
  orv::test::WriteBmp(other, orv::test::MakePicture(4, 4, [](int, int) { return 0xFFFFFFu; }));
  m.wm->SetImageRect(0, 0, 0, 0);
  EXPECT_EQ(m.wm->SetImageFile(WidePath(other).c_str()), S_OK);
  Frame a2(8, 8, 0);
  m.filter->Transform(&a2.sample);
  EXPECT_EQ(a2.Bgr(0, 0), Bgr(127, 127, 127));
  // A file that is no picture: a black rectangle (black is not the key here).
  m.wm->SetImageBlend(0, 0x123456, 1);
  const std::string junk = m_dir.File("junk.bmp");
  FILE* fp = fopen(junk.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fputs("not a picture", fp);
  fclose(fp);
  m.wm->SetImageRect(0, 0, 4, 4);
  EXPECT_EQ(m.wm->SetImageFile(WidePath(junk).c_str()), S_OK);
  Frame b(8, 8, 100);
  m.filter->Transform(&b.sample);
  EXPECT_EQ(b.Bgr(1, 1), Bgr(0, 0, 0));
  // An empty name removes the image.
  EXPECT_EQ(m.wm->SetImageFile(WSTR("")), S_OK);
  Frame c(8, 8, 100);
  m.filter->Transform(&c.sample);
  EXPECT_EQ(c.Bgr(1, 1), Bgr(100, 100, 100));
}

TEST_F(StampFrames, PicturesAreScaledToTheRectangleWhenLoaded) {
  struct Case {
    const char* what;
    int width, height;
    bool black;  // refused: a cleared image
  } cases[] = {{"enlarged", 160, 120, false}, {"shrunk", 40, 20, false}, {"one axis each way", 160, 20, true}};
  Connect(200, 150);
  const std::string path = m_dir.File("picture.bmp");
  orv::test::WriteBmp(path, orv::test::MakePicture(100, 50, [](int, int) { return 0x00FF00u; }));
  m.wm->SetImageBlend(0, 0x123456, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.wm->SetImageRect(0, 0, c.width, c.height);
    m.wm->SetImageFile(WidePath(path).c_str());
    Frame f(200, 150, 50);
    m.filter->Transform(&f.sample);
    // Area averaging may lose a step before the blend loses one.
    const std::vector<BYTE> corner = f.Bgr(c.width - 1, c.height - 1);
    EXPECT_EQ(corner[0], 0);
    EXPECT_EQ(corner[2], 0);
    if (c.black) {
      EXPECT_EQ(corner[1], 0);
    } else {
      EXPECT_GE(corner[1], 253);
    }
    EXPECT_EQ(f.Bgr(c.width, 0), Bgr(50, 50, 50));
  }
}

// Only UseBuiltInImage(FALSE) stops the stamping; frames then pass untouched
// and no copy changes.
TEST_F(StampFrames, PassThroughLeavesFramesAndCopiesAlone) {
  Connect(8, 4);
  LoadImage(0, 0, 4, 4, 0x0000FF);
  m.wm->ShowText(TRUE);
  Frame a(8, 4, 9);
  m.filter->Transform(&a.sample);
  EXPECT_NE(a.Bgr(0, 0), Bgr(9, 9, 9));
  ASSERT_EQ(m.wm->UseBuiltInImage(FALSE), S_OK);
  Frame b(8, 4, 33);
  EXPECT_EQ(m.filter->Transform(&b.sample), S_OK);
  EXPECT_EQ(b.bytes, std::vector<BYTE>(b.bytes.size(), 33));
  std::vector<BYTE> input(8 * 4 * 3, 0);
  BYTE* p = input.data();
  int w = 0, h = 0;
  m.wm->GetInputFrame(&p, &w, &h);
  EXPECT_EQ(input[0], 9);  // still the frame before pass-through
}

// The input copy is the frame as it came, the recent copy the stamped one;
// both hold the whole buffer, and the input copy hands out W x H x 3 bytes.
TEST_F(StampFrames, CopiesBeforeAndAfterStamping) {
  Connect(8, 4);
  LoadImage(0, 0, 4, 4, 0x0000FF);
  Frame f(8, 4, 20, 10);  // ten filler bytes after the frame
  f.bytes[8 * 4 * 3 + 9] = 77;
  m.filter->Transform(&f.sample);
  std::vector<BYTE> input(8 * 4 * 3 + 10, 0xEE);
  BYTE* p = input.data();
  int w = -1, h = -1;
  EXPECT_EQ(m.wm->GetInputFrame(&p, &w, &h), S_OK);
  EXPECT_EQ(w, -1);  // not written with a buffer
  EXPECT_EQ(input[0], 20);
  EXPECT_EQ(input[8 * 4 * 3 - 1], 20);
  EXPECT_EQ(input[8 * 4 * 3], 0xEE);

  int length = 0;
  EXPECT_EQ(m.wm->GetRecentFrame(NULL, &length, &w, &h), S_OK);
  EXPECT_EQ(length, 8 * 4 * 3 + 10);
  EXPECT_EQ(w, -1);  // only the length without a buffer
  std::vector<BYTE> recent(size_t(length), 0);
  p = recent.data();
  EXPECT_EQ(m.wm->GetRecentFrame(&p, &length, &w, &h), S_OK);
  EXPECT_EQ(recent, f.bytes);
  EXPECT_EQ(recent[0], 254);
  EXPECT_EQ(recent[8 * 4 * 3 + 9], 77);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 4);
}

// Frames whose format says more than the buffer holds, and top-down frames,
// get no stamping, but their copies are kept.
TEST_F(StampFrames, FramesThatCannotBeAddressedAreOnlyCopied) {
  struct Case {
    const char* what;
    LONG width, height;
    int bufferWidth, bufferHeight;
    bool handedOut;  // GetInputFrame copies (W x H x 3 positive)
  } cases[] = {{"buffer shorter than the format", 64, 64, 8, 4, true}, {"top-down", 8, -4, 8, 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StampRef s;
    ASSERT_EQ(s.Connect(c.width, c.height), S_OK);
    const std::string path = m_dir.File(std::string(c.what) + ".bmp");
    orv::test::WriteBmp(path, orv::test::MakePicture(4, 4, [](int, int) { return 0xFFu; }));
    s.wm->SetImageRect(0, 0, 4, 4);
    s.wm->SetImageFile(WidePath(path).c_str());
    s.wm->SetFontName(WSTR("Arial"));
    s.wm->SetFontSize(30);
    s.wm->ShowText(TRUE);
    Frame f(c.bufferWidth, c.bufferHeight, 5);
    EXPECT_EQ(s.filter->Transform(&f.sample), S_OK);
    EXPECT_EQ(f.bytes, std::vector<BYTE>(f.bytes.size(), 5));
    int length = 0;
    s.wm->GetRecentFrame(NULL, &length, NULL, NULL);
    EXPECT_EQ(length, LONG(f.bytes.size()));
    // The input copy hands out what it holds at most, nothing for a
    // negative size.
    std::vector<BYTE> input(64 * 64 * 3, 0xEE);
    BYTE* p = input.data();
    int w = 0, h = 0;
    s.wm->GetInputFrame(&p, &w, &h);
    EXPECT_EQ(input[f.bytes.size() - 1], c.handedOut ? 5 : 0xEE);
    EXPECT_EQ(input[f.bytes.size()], 0xEE);
  }
}

TEST_F(StampFrames, TextIsDrawnWithItsOpacity) {
  Connect(160, 40);
  m.wm->SetTextMode(3);
  m.wm->SetText(WSTR("HH"));
  m.wm->SetFontName(WSTR("Arial"));
  m.wm->SetFontSize(30);
  m.wm->SetFontWeight(700);
  m.wm->SetTextColor(0xFFFFFF);
  m.wm->SetTextPosition(4, 4);
  struct Case {
    int opacity;
    BYTE brightest;
  } cases[] = {{100, 254}, {50, 126}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opacity);
    m.wm->SetTextOpacity(c.opacity);
    m.wm->ShowText(TRUE);
    Frame f(160, 40, 0);
    m.filter->Transform(&f.sample);
    BYTE brightest = 0;
    for (BYTE b : f.bytes) brightest = std::max(brightest, b);
    EXPECT_EQ(brightest, c.brightest);
  }
  m.wm->ShowText(FALSE);
  Frame off(160, 40, 0);
  m.filter->Transform(&off.sample);
  EXPECT_EQ(off.bytes, std::vector<BYTE>(off.bytes.size(), 0));
}

// The built-in logo: white is its key, so only the drawing covers the
// frame's bottom-left 320 x 100 pixels, at 30 percent transparency.
TEST_F(StampFrames, BuiltInLogoLiesAtTheBottomLeft) {
  Connect(400, 120);
  ASSERT_EQ(m.wm->UseBuiltInImage(TRUE), S_OK);
  Frame f(400, 120, 0);
  m.filter->Transform(&f.sample);
  int inside = 0, outside = 0, logoBlue = 0;
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < 400; x++) {
      if (f.Bgr(x, y) == Bgr(0, 0, 0)) continue;
      (x < 320 && y < 100 ? inside : outside)++;
      if (f.Bgr(x, y) == Bgr(147 * 179 >> 8, 62 * 179 >> 8, 27 * 179 >> 8)) logoBlue++;
    }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 2000);
  EXPECT_GT(logoBlue, 1000);  // the lettering's blue (147, 62, 27 in the logo)
  EXPECT_EQ(f.Bgr(0, 0), Bgr(0, 0, 0));  // the logo's white corner is keyed out
}

// A later output connection keeps the overlay set and draws at its size.
TEST_F(StampFrames, ReconnectionDrawsAtTheNewSize) {
  m.wm->SetTextMode(3);
  m.wm->SetText(WSTR("HH"));
  m.wm->SetFontName(WSTR("Arial"));
  m.wm->SetFontSize(30);
  m.wm->SetTextColor(0xFFFFFF);
  m.wm->SetTextOpacity(100);
  m.wm->SetTextPosition(200, 2);
  m.wm->ShowText(TRUE);
  struct Case {
    int width;
    bool drawn;
  } cases[] = {{160, false}, {320, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Connect(c.width, 40);
    Frame f(c.width, 40, 0);
    m.filter->Transform(&f.sample);
    bool any = false;
    for (BYTE b : f.bytes) any = any || b != 0;
    EXPECT_EQ(any, c.drawn);
  }
}

}  // namespace

// ---- The text's outline and box ----

namespace {

// Frames whose text is "HH" at a position, white and opaque, with the text
// style interface at hand.
class StampTextStyle : public StampFrames {
 protected:
  void SetUp() override {
    ASSERT_EQ(m.wm->QueryInterface(IID_IWatermarkTextStyle, (void**)&style), S_OK);
    Connect(kWidth, kHeight);
    m.wm->SetTextMode(WATERMARK_TEXT_OWN);
    m.wm->SetText(WSTR("HH"));
    m.wm->SetFontName(WSTR("Arial"));
    m.wm->SetFontSize(24);
    m.wm->SetFontWeight(700);
    m.wm->SetTextColor(0xFFFFFF);
    m.wm->SetTextOpacity(100);
    m.wm->ShowText(TRUE);
  }
  void TearDown() override {
    if (style) style->Release();
  }
  // The size of the text's image as the overlay engine makes it.
  void TextImageSize(int* width, int* height) {
    COverlayItem item;
    ASSERT_EQ(item.Initialize(m.filter->BuildDescription().c_str(), OverlayLocalTime()), kOverlayOk);
    *width = item.m_width;
    *height = item.m_height;
  }
  static constexpr int kWidth = 160, kHeight = 60;
  IWatermarkTextStyle* style = NULL;
};

// The box covers the text's image grown by the padding, cut at the frame's
// edges, with the text's blend arithmetic; the text lies over it.
TEST_F(StampTextStyle, BoxCoversTheTextsImageGrownByThePadding) {
  struct Case {
    const char* what;
    int x, y, opacity, padding;
  } cases[] = {
      {"opaque, no padding", 40, 20, 100, 0},
      {"half, padded", 40, 20, 50, 3},
      {"cut at the bottom-left", 2, 1, 100, 10},
      {"cut at the top-right", 130, 40, 70, 12},
  };
  const COLORREF boxColor = RGB(30, 20, 10);
  const BYTE fill = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.wm->SetTextPosition(c.x, c.y);
    ASSERT_EQ(style->SetTextBox(TRUE, boxColor, c.opacity, c.padding), S_OK);
    int w = 0, h = 0;
    TextImageSize(&w, &h);
    Frame f(kWidth, kHeight, fill);
    ASSERT_EQ(m.filter->Transform(&f.sample), S_OK);
    const int a = c.opacity * 255 / 100;
    auto blend = [&](BYTE box) { return BYTE(((255 - a) * fill + a * box) >> 8); };
    const std::vector<BYTE> boxed = Bgr(blend(10), blend(20), blend(30));
    const int x0 = std::max(0, c.x - c.padding), x1 = std::min(kWidth, c.x + w + c.padding);
    const int y0 = std::max(0, c.y - c.padding), y1 = std::min(kHeight, c.y + h + c.padding);
    int inside = 0, outside = 0, text = 0;
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
        if (f.Bgr(x, y) == Bgr(254, 254, 254)) {
          text++;
          EXPECT_TRUE(in) << x << "," << y;
        } else if (in) {
          inside += f.Bgr(x, y) == boxed;
        } else {
          outside += f.Bgr(x, y) != Bgr(fill, fill, fill);
        }
      }
    EXPECT_GT(text, 50);
    EXPECT_EQ(inside + text, (x1 - x0) * (y1 - y0));
    EXPECT_EQ(outside, 0);
  }
}

// No box is drawn where no text is: text off, outside the frame, blank, or
// a box that does not show.
TEST_F(StampTextStyle, NoBoxWithoutText) {
  struct Case {
    const char* what;
    std::function<void(IWatermark*, IWatermarkTextStyle*)> set;
    bool boxed;
  } cases[] = {
      {"text and box", [](IWatermark*, IWatermarkTextStyle*) {}, true},
      {"text off", [](IWatermark* wm, IWatermarkTextStyle*) { wm->ShowText(FALSE); }, false},
      {"text outside the frame", [](IWatermark* wm, IWatermarkTextStyle*) { wm->SetTextPosition(kWidth, 0); },
       false},
      {"blank text", [](IWatermark* wm, IWatermarkTextStyle*) { wm->SetText(WSTR("  ")); }, false},
      {"opacity 0", [](IWatermark*, IWatermarkTextStyle* s) { s->SetTextBox(TRUE, RGB(0, 0, 255), 0, 5); }, false},
      {"box switched off", [](IWatermark*, IWatermarkTextStyle* s) { s->SetTextBox(FALSE, 0, 0, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.wm->ShowText(TRUE);
    m.wm->SetText(WSTR("HH"));
    m.wm->SetTextPosition(10, 10);
    style->SetTextBox(TRUE, RGB(0, 0, 255), 100, 4);
    c.set(m.wm, style);
    Frame f(kWidth, kHeight, 77);
    m.filter->Transform(&f.sample);
    int blue = 0, changed = 0;
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) {
        blue += f.Bgr(x, y) == Bgr(254, 0, 0);
        changed += f.Bgr(x, y) != Bgr(77, 77, 77) && f.Bgr(x, y) != Bgr(254, 254, 254);
      }
    EXPECT_EQ(blue > 0, c.boxed);
    EXPECT_EQ(changed, blue);  // only the box and the text's own pixels
  }
}

// The outline is drawn in its colour around the glyphs, the wider the pen
// the more of it; with the text's opacity.
TEST_F(StampTextStyle, OutlineTakesItsColourAndWidth) {
  m.wm->SetTextPosition(10, 10);
  auto count = [&](int width, int opacity, const std::vector<BYTE>& colour) {
    if (width > 0) EXPECT_EQ(style->SetTextOutline(TRUE, RGB(255, 0, 0), width), S_OK);
    else EXPECT_EQ(style->SetTextOutline(FALSE, 0, 0), S_OK);
    m.wm->SetTextOpacity(opacity);
    Frame f(kWidth, kHeight, 0);
    m.filter->Transform(&f.sample);
    int n = 0;
    for (int y = 0; y < kHeight; y++)
      for (int x = 0; x < kWidth; x++) n += f.Bgr(x, y) == colour;
    return n;
  };
  const std::vector<BYTE> red = Bgr(0, 0, 254), white = Bgr(254, 254, 254);
  EXPECT_EQ(count(0, 100, red), 0);
  const int plain = count(0, 100, white);
  const int one = count(1, 100, red), two = count(2, 100, red), four = count(4, 100, red);
  EXPECT_GT(one, 20);
  EXPECT_GT(two, one);
  EXPECT_GT(four, two);
  // The glyphs' insides stay the text's colour, fewer as the pen covers their edges.
  EXPECT_GT(count(1, 100, white), 0);
  EXPECT_LT(count(4, 100, white), plain);
  // Half opaque over black: the outline's red is halved too.
  EXPECT_EQ(count(2, 50, Bgr(0, 0, 126)), two);
}

}  // namespace
