// Building text items: image size, margin, key colour, box and outline.
#include <string.h>

#include <set>
#include <string>

#include "overlay_fixture.h"

namespace {

using orv::test::OverlayTest;
using orv::test::PixelAt;
using orv::test::Stamp;

// The value of image pixels on which neither text, box nor outline was drawn; Draw leaves the
// frame unchanged there.
const DWORD kKey = kOverlayTextKeyColor;

// The measured advance and cell height of text in the font of description.
SIZE Measure(const char* description, const char* text) {
  // Only the font fields of the description matter here. The string to measure is passed
  // separately, so a test can measure an expanded text that the description does not contain.
  OverlayItemFields fields;
  EXPECT_EQ(ParseItemDescription(description, &fields), 0);
  LOGFONTA request;
  MakeFontRequest(fields, &request);
  HDC screen = GetDC(GetDesktopWindow());
  HDC dc = CreateCompatibleDC(screen);
  HFONT font = CreateFontIndirectA(&request);
  HGDIOBJ old = SelectObject(dc, font);
  // Starts at -1 so that a failed measurement cannot pass for the 0 x 0 of an empty string.
  SIZE size = {-1, -1};
  EXPECT_TRUE(GetTextExtentPoint32A(dc, text, int(strlen(text)), &size));
  // The font must be selected out before it is deleted, since GDI objects may not be deleted while
  // a device context holds them.
  SelectObject(dc, old);
  DeleteObject(font);
  DeleteDC(dc);
  ReleaseDC(GetDesktopWindow(), screen);
  return size;
}

// Collects the distinct values of the whole image, margin and rounding columns included, so a
// single stray pixel changes the set.
std::set<DWORD> Colors(const COverlayItem& item) {
  std::set<DWORD> colors;
  for (int r = 0; r < item.m_height; ++r)
    for (int c = 0; c < item.m_width; ++c) colors.insert(PixelAt(item, r, c));
  return colors;
}

class TextItemTest : public OverlayTest {
 protected:
  // Builds description; fails the test when the build fails.
  void Build(const std::string& description) {
    // A failed ASSERT leaves only this helper. The calling test is marked as failed but carries on
    // with its next line.
    ASSERT_EQ(m_item.Initialize(description.c_str(), Stamp()), 0) << description;
    ASSERT_NE(m_item.m_pixels, nullptr);
  }
  COverlayItem m_item;
};

TEST_F(TextItemTest, SizeIsMeasuredTextPlusMarginRoundedToEight) {
  for (const char* text : {"", "i", "HH", "Hello, world", "WWWWWWWWW", "a b c d e f g"}) {
    COverlayItem item;
    const std::string description = std::string(text) + "-3-4-Arial-24-400-ffffff-";
    ASSERT_EQ(item.Initialize(description.c_str(), Stamp()), 0) << text;
    const SIZE cell = Measure(description.c_str(), text);
    // The 4 is a margin of 2 pixels on each side, and the rest rounds up to a multiple of 8: a
    // text 5 pixels wide gives 9 and then 16. With such widths a row of 3-byte pixels is a
    // multiple of 4 bytes, so a 24-bit bitmap needs no row padding.
    EXPECT_EQ(item.m_width, (cell.cx + 4 + 7) / 8 * 8) << text;
    EXPECT_EQ(item.m_width % 8, 0) << text;
    EXPECT_EQ(item.m_height, cell.cy + 4) << text;
    // An empty string measures 0 x 0, a text at least its cell.
    EXPECT_EQ(cell.cy > 0, text[0] != '\0') << text;
    EXPECT_EQ(item.m_x, 3);
    EXPECT_EQ(item.m_y, 4);
    EXPECT_EQ(item.m_keyColor, kKey);
  }
  // An empty text is 8 x 4 pixels of margin and shows nothing but its box.
  COverlayItem empty;
  ASSERT_EQ(empty.Initialize("-0-0-Arial-24-", Stamp()), 0);
  EXPECT_EQ(empty.m_width, 8);
  EXPECT_EQ(empty.m_height, 4);
  // An image of nothing but key pixels is still a successful build; drawing it changes nothing.
  EXPECT_EQ(Colors(empty), std::set<DWORD>{kKey});
  ASSERT_EQ(empty.Initialize("-0-0-Arial-24-400-ffffff--102030", Stamp()), 0);
  EXPECT_EQ(Colors(empty), std::set<DWORD>{RGB(0x10, 0x20, 0x30)});
}

TEST_F(TextItemTest, MeasuresTheExpandedText) {
  Build("_DATE_ _TIME_-0-0-Arial-20-700-");
  // The "x" is a placeholder text. Font, size and weight must match those of the built item, or
  // the two widths are not comparable.
  const SIZE cell = Measure("x-0-0-Arial-20-700-", "12/17/2025 2:05:09 PM");
  EXPECT_EQ(m_item.m_width, (cell.cx + 4 + 7) / 8 * 8);
}

TEST_F(TextItemTest, PlainTextIsExactlyTheTextColourInsideTheMargin) {
  Build("HH-0-0-Arial-24-400-ff8000-");
  const DWORD text = RGB(0xFF, 0x80, 0x00);
  // Exactly two values: a smoothed edge would add shades between text and key colour.
  EXPECT_EQ(Colors(m_item), (std::set<DWORD>{kKey, text}));
  const SIZE cell = Measure("x-0-0-Arial-24-", "HH");
  for (int r = 0; r < m_item.m_height; ++r) {
    for (int c = 0; c < m_item.m_width; ++c) {
      // Rows are stored bottom row first: the cell covers rows 2 to cy + 1 from either edge.
      const bool margin = r < 2 || r >= m_item.m_height - 2 || c < 2 || c >= cell.cx + 2;
      // The right limit comes from the measured width, not from m_width - 2, so the columns added
      // by rounding must stay empty too.
      if (margin) {
        EXPECT_EQ(PixelAt(m_item, r, c), kKey) << r << "," << c;
      }
    }
  }
}

TEST_F(TextItemTest, TextInTheKeyColourIsTransparent) {
  // The digits give red FE, green 02 and blue FD, which packs to the key colour itself. The glyphs
  // are drawn but cannot be told from the empty image.
  Build("HH-0-0-Arial-24-400-fe02fd-");
  EXPECT_EQ(Colors(m_item), std::set<DWORD>{kKey});
}

TEST_F(TextItemTest, BackgroundBoxCoversTheWholeImage) {
  Build("HH-0-0-Arial-24-400-ffffff--000080");
  // The key colour is missing from the set, so the box fills the margin and the rounding columns
  // as well; the two corners confirm it.
  EXPECT_EQ(Colors(m_item), (std::set<DWORD>{RGB(0, 0, 0x80), RGB(255, 255, 255)}));
  EXPECT_EQ(PixelAt(m_item, 0, 0), RGB(0, 0, 0x80));
  EXPECT_EQ(PixelAt(m_item, m_item.m_height - 1, m_item.m_width - 1), RGB(0, 0, 0x80));

  COverlayItem nearlyWhite;
  ASSERT_EQ(nearlyWhite.Initialize("HH-0-0-Arial-24-400-000000--FFFFFE", Stamp()), 0);
  EXPECT_EQ(Colors(nearlyWhite), (std::set<DWORD>{RGB(255, 255, 254), RGB(0, 0, 0)}));
}

TEST_F(TextItemTest, WhiteBackgroundMeansNoBox) {
  // The text is black so that any white pixel found would have to come from a box.
  for (const char* d : {"HH-0-0-Arial-24-400-000000--ffffff", "HH-0-0-Arial-24-400-000000--FFFFFF"}) {
    COverlayItem item;
    ASSERT_EQ(item.Initialize(d, Stamp()), 0);
    EXPECT_EQ(Colors(item), (std::set<DWORD>{kKey, RGB(0, 0, 0)})) << d;
  }
}

// The outline is added around glyphs that stay filled, so white must survive beside red, and width
// 0 must still leave red pixels. The image size is that of the plain item, because the stroke is
// not counted in the measurement.
TEST_F(TextItemTest, OutlineStrokesInTheOutlineColour) {
  const DWORD red = RGB(255, 0, 0), white = RGB(255, 255, 255);
  COverlayItem plain;
  ASSERT_EQ(plain.Initialize("HH-0-0-Arial-40-400-ffffff-", Stamp()), 0);
  for (const char* width : {"2", "0", "1"}) {
    COverlayItem item;
    const std::string d = std::string("HH-0-0-Arial-40-400-ffffff---ff0000-") + width;
    ASSERT_EQ(item.Initialize(d.c_str(), Stamp()), 0) << d;
    EXPECT_EQ(Colors(item), (std::set<DWORD>{kKey, white, red})) << d;
    EXPECT_EQ(item.m_width, plain.m_width);
    EXPECT_EQ(item.m_height, plain.m_height);
  }
  // A pen far wider than the margin is cut at the image border.
  COverlayItem wide;
  ASSERT_EQ(wide.Initialize("HH-0-0-Arial-40-400-ffffff---ff0000-30", Stamp()), 0);
  EXPECT_EQ(wide.m_width, plain.m_width);
  EXPECT_EQ(wide.m_height, plain.m_height);
  // Only red is required here: a stroke this wide may cover the white filling and the whole
  // margin.
  EXPECT_EQ(Colors(wide).count(red), 1u);
}

TEST_F(TextItemTest, StyleAndWeightKeepTheColours) {
  // The second description has an empty face, size 0 and weight 0, and the third names a face that
  // is not installed. Both must fall back to some font and still draw text.
  for (const char* d : {"Hg-0-0-Arial-30-700-00ff00-ItalicUnderlinedStrikeOut", "Hg-0-0--0-0-00ff00-",
                        "Hg-0-0-NoSuchFace-30-400-00ff00-"}) {
    COverlayItem item;
    ASSERT_EQ(item.Initialize(d, Stamp()), 0) << d;
    EXPECT_EQ(Colors(item), (std::set<DWORD>{kKey, RGB(0, 255, 0)})) << d;
  }
}

#ifndef _WIN32
// Natively, characters the face lacks come from a face that has them (under
// Wine that is up to its own font linking and the fonts it finds).
TEST_F(TextItemTest, CaptionsInOtherScriptsDrawNoBoxes) {
  const std::string box = "\xF4\x8F\xBF\xBD";  // private use: no face has it
  auto image = [](const COverlayItem& item) {
    return std::string(reinterpret_cast<const char*>(item.m_pixels),
                       size_t(item.m_width) * item.m_height * 3);
  };
  for (const char* style : {"-0-0-Arial-30-400-ffffff-", "-0-0-Arial-30-400-ffffff---ff0000-2"}) {
    COverlayItem missing;
    // The image of a character without a glyph serves as the reference for what a missing
    // character looks like in the same style.
    ASSERT_EQ(missing.Initialize((box + style).c_str(), Stamp()), 0);
    for (const char* ch : {"日", "本", "語", "☺", "😀", "🚀"}) {
      SCOPED_TRACE(std::string(ch) + style);
      Build(ch + std::string(style));
      EXPECT_TRUE(m_item.m_width != missing.m_width || image(m_item) != image(missing)) << "drawn as a box";
      // Needed besides the comparison above, since a blank image also differs from the box.
      EXPECT_GT(Colors(m_item).size(), 1u) << "nothing drawn";
    }
  }
}
#endif

TEST_F(TextItemTest, FailedBuildsReportACode) {
  COverlayItem item;
  // The parser's -1 is passed on, and a new item that fails this early has no image.
  EXPECT_EQ(item.Initialize("Hello-10-20", Stamp()), -1);
  EXPECT_EQ(item.m_pixels, nullptr);
  // Cells far beyond any surface the screen can make.
  int code = item.Initialize("HH-0-0-Arial-40000-", Stamp());
  // Either code is accepted: the test fixes that an image this large fails, not at which step.
  EXPECT_TRUE(code == -8 || code == -9) << code;
#ifdef _WIN32
  // GTEST_SKIP returns from the test, so only the checks below it are left out.
  GTEST_SKIP() << "Wine realises Arial of height 100000 with a 1-pixel cell";
#endif
  code = item.Initialize("HH-0-0-Arial-100000-", Stamp());
  EXPECT_TRUE(code == -8 || code == -9) << code;
}

// The same item is built twice. The second build has a longer text and a box, so a leftover of the
// first image would show as an old width or as key pixels.
TEST_F(TextItemTest, RebuildReplacesTheImage) {
  Build("HH-0-0-Arial-24-400-ffffff-");
  const int narrow = m_item.m_width;
  Build("HHHHHHHH-5-6-Arial-24-400-ffffff--000000");
  EXPECT_GT(m_item.m_width, narrow);
  EXPECT_EQ(m_item.m_x, 5);
  EXPECT_EQ(Colors(m_item).count(kKey), 0u);
}

}  // namespace
