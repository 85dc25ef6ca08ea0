// Fonts, text and glyph-outline paths of the native GDI layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orvwin.h"

namespace {

// Surface and text colours each exist in two byte orders: one for pixels read back, one for GDI
// calls. Red and blue differ in both colours, so a channel swap cannot go unnoticed.
constexpr uint32_t kBack = 0x123456;  // surface colour, 0x00RRGGBB
constexpr COLORREF kBackRef = RGB(0x12, 0x34, 0x56);
constexpr uint32_t kText = 0xFE02FD;  // RGB(0xFE, 0x02, 0xFD) as a pixel
constexpr COLORREF kTextRef = RGB(0xFE, 0x02, 0xFD);

// The field order matters, because the tests fill this by position, as in {"Arial", 20, 700,
// true}. A positive height is the cell height, a negative one the em height, and 0 selects the
// default.
struct FontSpec {
  std::string face;
  int height = 16;
  int weight = 0;
  bool italic = false, underline = false, strikeOut = false;
};

// Without antialiasing each pixel is either text or background, which the exact colour counts
// depend on. The structure starts zeroed and at most LF_FACESIZE - 1 bytes are copied, so the face
// name stays terminated even when it is cut.
HFONT MakeFont(const FontSpec& s) {
  LOGFONTA lf{};
  lf.lfHeight = s.height;
  lf.lfWeight = s.weight;
  lf.lfItalic = s.italic;
  lf.lfUnderline = s.underline;
  lf.lfStrikeOut = s.strikeOut;
  lf.lfQuality = NONANTIALIASED_QUALITY;
  strncpy(lf.lfFaceName, s.face.c_str(), LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

// A memory context with a surface filled with kBack and a font selected.
struct Canvas {
  // The default spec is Arial with a 16-pixel cell. The brush can go right after the fill because
  // it was never selected.
  Canvas(int w, int h, const FontSpec& spec = FontSpec{"Arial"}) : width(w), height(h) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(dc, w, h);
    oldBitmap = SelectObject(dc, bitmap);
    font = MakeFont(spec);
    oldFont = SelectObject(dc, font);
    HBRUSH b = CreateSolidBrush(kBackRef);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  // The original bitmap and font go back first, since a selected object refuses deletion.
  ~Canvas() {
    SelectObject(dc, oldBitmap);
    SelectObject(dc, oldFont);
    DeleteObject(bitmap);
    DeleteObject(font);
    DeleteDC(dc);
  }
  SIZE Extent(const std::string& s) {
    // The size starts at -1, a value no real extent has, so a call that reports success without
    // writing is noticed.
    SIZE size{-1, -1};
    EXPECT_TRUE(GetTextExtentPoint32A(dc, s.data(), int(s.size()), &size));
    return size;
  }
  // Colour and mode are set on each call, so earlier drawing on the canvas does not affect the
  // result. A failed ASSERT here leaves only this helper, not the test that called it.
  void Text(int x, int y, const std::string& s, int mode = TRANSPARENT) {
    SetTextColor(dc, kTextRef);
    SetBkMode(dc, mode);
    ASSERT_TRUE(TextOutA(dc, x, y, s.data(), int(s.size())));
  }
  // Glyph outlines of s at (x, y), filled with fill and stroked with a pen.
  void Outlined(int x, int y, const std::string& s, COLORREF fill, int penWidth, COLORREF outline) {
    // Between BeginPath and EndPath the text is recorded as outlines and not drawn.
    // StrokeAndFillPath then paints the closed path with the selected brush and pen and uses it
    // up, so each call records a new one.
    ASSERT_TRUE(BeginPath(dc));
    ASSERT_TRUE(TextOutA(dc, x, y, s.data(), int(s.size())));
    ASSERT_TRUE(EndPath(dc));
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN pen = CreatePen(PS_SOLID, penWidth, outline);
    // The brush fills and the pen strokes, so both have to be selected before the path is painted.
    // They are swapped out again afterwards because they could not be deleted while selected.
    HGDIOBJ oldBrush = SelectObject(dc, brush), oldPen = SelectObject(dc, pen);
    EXPECT_TRUE(StrokeAndFillPath(dc));
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(brush);
    DeleteObject(pen);
  }
  std::vector<uint32_t> Pixels() {
    std::vector<uint32_t> px(size_t(width) * height);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, UINT(height), px.data(), &bi, DIB_RGB_COLORS), height);
    return px;
  }
  // Counts exact matches only; a blended colour would be counted nowhere.
  size_t Count(uint32_t colour) {
    std::vector<uint32_t> px = Pixels();
    return size_t(std::count(px.begin(), px.end(), colour));
  }
  int width, height;
  HDC dc;
  HBITMAP bitmap;
  HFONT font;
  HGDIOBJ oldBitmap, oldFont;
};

const char kSample[] = "Hamburgefonstiv 0123";

// The fixed canvas size and text position make two renderings comparable as whole vectors: equal
// vectors mean identical pictures.
std::vector<uint32_t> Render(const FontSpec& spec, const std::string& text = kSample) {
  Canvas c(400, 80, spec);
  c.Text(4, 4, text);
  return c.Pixels();
}

TEST(GdiFont, FacesMatchByName) {
  std::vector<uint32_t> arial = Render({"Arial"});
  EXPECT_EQ(arial, Render({"Liberation Sans"})) << "Arial is Liberation Sans";
  EXPECT_NE(arial, Render({"DejaVu Sans"}));
  EXPECT_NE(arial, Render({"Liberation Serif"}));
  EXPECT_EQ(Render({"Times New Roman"}), Render({"Liberation Serif"}));
  // An unknown and an empty face both fall back to the default face.
  std::vector<uint32_t> fallback = Render({""});
  EXPECT_EQ(Render({"No Such Face Anywhere"}), fallback);
  // Guards the comparisons above: two blank pictures would also be equal.
  EXPECT_GT(std::count(fallback.begin(), fallback.end(), kText), 100);
}

TEST(GdiFont, CellHeightIsTheRequestedHeight) {
  for (const char* face : {"Arial", "Liberation Serif", "DejaVu Sans", "Courier New", ""}) {
    for (int height : {1, 8, 13, 16, 20, 33, 72, 200}) {
      // Measuring draws nothing, so an 8 x 8 surface is enough even for a cell 200 pixels high.
      Canvas c(8, 8, {face, height});
      EXPECT_EQ(c.Extent("Hg").cy, height) << face << " " << height;
    }
    Canvas defaults(8, 8, {face, 0});
    EXPECT_EQ(defaults.Extent("x").cy, 16) << face;
    // A negative height is the em height: the cell is taller.
    Canvas em(8, 8, {face, -20});
    EXPECT_GT(em.Extent("x").cy, 20) << face;
    EXPECT_LT(em.Extent("x").cy, 30) << face;
  }
}

TEST(GdiFont, ExtentIsTheSumOfAdvances) {
  Canvas c(8, 8, {"Arial", 20});
  EXPECT_EQ(c.Extent("").cx, 0);
  // Empty text has no height either, although a font is selected.
  EXPECT_EQ(c.Extent("").cy, 0);
  // "AV" is a pair that kerning would normally pull together, so an equal sum shows that plain
  // advances are added.
  EXPECT_EQ(c.Extent("AV").cx, c.Extent("A").cx + c.Extent("V").cx) << "no kerning";
  EXPECT_EQ(c.Extent("12:41").cx, 4 * c.Extent("1").cx + c.Extent(":").cx) << "tabular digits";
  SIZE size;
  EXPECT_FALSE(GetTextExtentPoint32A(c.dc, "a", -1, &size));
  EXPECT_FALSE(GetTextExtentPoint32A(c.dc, nullptr, 1, &size));
  EXPECT_FALSE(GetTextExtentPoint32A(c.dc, "a", 1, nullptr));
}

TEST(GdiFont, WeightAndItalicChooseTheFace) {
  // Liberation Sans has bold and italic faces; DejaVu Sans Light has neither,
  // so they are synthesised.
  for (const char* face : {"Arial", "DejaVu Sans Light"}) {
    SCOPED_TRACE(face);
    Canvas regular(8, 8, {face, 20}), bold(8, 8, {face, 20, 700}), italic(8, 8, {face, 20, 0, true});
    EXPECT_GT(bold.Extent(kSample).cx, regular.Extent(kSample).cx);
    EXPECT_EQ(bold.Extent(kSample).cy, 20);
    EXPECT_EQ(italic.Extent(kSample).cy, 20);
    std::vector<uint32_t> normal = Render({face, 20});
    // Weight comes down to two choices with the border at 600: 599 draws like the normal weight,
    // and 600 draws like 700.
    EXPECT_EQ(Render({face, 20, 599}), normal);
    EXPECT_EQ(Render({face, 20, 0}), normal) << "weight 0 is normal";
    EXPECT_EQ(Render({face, 20, 600}), Render({face, 20, 700}));
    EXPECT_NE(Render({face, 20, 0, true}), normal);
    EXPECT_NE(Render({face, 20, 700, true}), Render({face, 20, 700}));
  }
}

TEST(GdiFont, FontObjectKeepsTheRequest) {
  LOGFONTA lf{};
  lf.lfHeight = 23;
  lf.lfWeight = 700;
  lf.lfItalic = 1;
  strcpy(lf.lfFaceName, "Arial");
  HFONT f = CreateFontIndirectA(&lf);
  ASSERT_NE(f, nullptr);
  LOGFONTA back{};
  EXPECT_EQ(GetObjectA(f, sizeof back, &back), int(sizeof back));
  // Comparing raw bytes works because both structures were zeroed first, which also fixes the
  // unused tail of the face name.
  EXPECT_EQ(memcmp(&back, &lf, sizeof lf), 0);
  EXPECT_EQ(GetObjectA(f, 0, nullptr), int(sizeof back));
  EXPECT_TRUE(DeleteObject(f));
  EXPECT_EQ(CreateFontIndirectA(nullptr), nullptr);
}

TEST(GdiText, TransparentTextChangesOnlyGlyphPixels) {
  Canvas c(200, 40, {"Arial", 20});
  SIZE extent = c.Extent("Wg|0");
  c.Text(10, 5, "Wg|0");
  std::vector<uint32_t> px = c.Pixels();
  size_t ink = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      uint32_t p = px[size_t(y) * c.width + x];
      ASSERT_TRUE(p == kBack || p == kText) << std::hex << p << " at " << std::dec << x << "," << y;
      if (p == kText) {
        ++ink;
        EXPECT_GE(x, 10);
        // Two extra pixels are allowed on the right, as a slanted or wide glyph may reach past its
        // advance. Above and below there is no allowance: ink stays inside the cell.
        EXPECT_LT(x, 10 + extent.cx + 2);
        EXPECT_GE(y, 5);
        EXPECT_LT(y, 5 + extent.cy);
      }
    }
  }
  EXPECT_GT(ink, 50u);
}

TEST(GdiText, OpaqueTextFillsTheCellWithTheBackground) {
  Canvas c(100, 40, {"Arial", 20});
  SIZE extent = c.Extent("ab");
  c.Text(10, 5, "ab", OPAQUE);
  std::vector<uint32_t> px = c.Pixels();
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      // The cell starts at the text position, is as large as the measured extent, and excludes its
      // right and bottom edges. Inside it, pixels without ink take the background colour; outside
      // it nothing may change.
      bool cell = x >= 10 && x < 10 + extent.cx && y >= 5 && y < 5 + extent.cy;
      uint32_t p = px[size_t(y) * c.width + x];
      if (cell) {
        ASSERT_TRUE(p == 0xFFFFFF || p == kText) << x << "," << y;
      } else {
        ASSERT_EQ(p, kBack) << x << "," << y;
      }
    }
  }
  // The default mode is opaque with a white background.
  Canvas d(100, 40, {"Arial", 20});
  SetTextColor(d.dc, kTextRef);
  ASSERT_TRUE(TextOutA(d.dc, 0, 0, "ab", 2));
  EXPECT_GT(d.Count(0xFFFFFF), 100u);
  // The setter returns the previous colour, which confirms the white default. The same text is
  // then drawn over the same cell, so no white pixel may remain.
  EXPECT_EQ(SetBkColor(d.dc, RGB(1, 2, 3)), COLORREF(0xFFFFFF));
  ASSERT_TRUE(TextOutA(d.dc, 0, 0, "ab", 2));
  EXPECT_EQ(d.Count(0xFFFFFF), 0u);
  EXPECT_GT(d.Count(0x010203), 100u);
  EXPECT_EQ(SetBkMode(d.dc, TRANSPARENT), OPAQUE);
  // An unknown mode is refused with 0, while a valid call returns the previous mode.
  EXPECT_EQ(SetBkMode(d.dc, 7), 0);
}

// Rows (from the top of the cell) that are text-coloured across the whole
// advance, and the first and last rows with any ink.
struct Rows {
  std::vector<int> full;
  int first = -1, last = -1;
};
// Draws at (0, 0), so a row number is also the distance from the top of the cell. A row is full
// when each pixel from 0 up to the advance has the text colour. The text must not be empty, since
// a zero advance would make each row count as full, and its advance must fit the 200-pixel canvas.
Rows InkRows(const FontSpec& spec, const std::string& text) {
  Canvas c(200, 60, spec);
  SIZE e = c.Extent(text);
  c.Text(0, 0, text);
  std::vector<uint32_t> px = c.Pixels();
  Rows rows;
  for (int y = 0; y < c.height; ++y) {
    int ink = 0;
    for (int x = 0; x < c.width; ++x) ink += px[size_t(y) * c.width + x] == kText;
    if (ink && rows.first < 0) rows.first = y;
    if (ink) rows.last = y;
    bool full = true;
    for (int x = 0; x < e.cx; ++x) full = full && px[size_t(y) * c.width + x] == kText;
    if (full) rows.full.push_back(y);
  }
  return rows;
}

TEST(GdiText, UnderlineAndStrikeOutAreLinesAcrossTheAdvance) {
  const std::string text = "ace";  // no descenders, nothing above the x-height
  for (int height : {12, 30, 61}) {
    SCOPED_TRACE(height);
    FontSpec plain{"Arial", height};
    Rows p = InkRows(plain, text);
    // Without decoration no row is full, so the full rows found below can come only from the added
    // lines.
    ASSERT_TRUE(p.full.empty());
    ASSERT_GT(p.last, p.first);
    FontSpec under = plain, strike = plain;
    under.underline = true;
    strike.strikeOut = true;
    Rows u = InkRows(under, text), s = InkRows(strike, text);
    ASSERT_FALSE(u.full.empty());
    ASSERT_FALSE(s.full.empty());
    // Below the glyphs (which sit on the baseline), inside the cell.
    for (int row : u.full) {
      // The underline may share the lowest row of the glyphs but may not rise above it, and it may
      // not leave the cell.
      EXPECT_GE(row, p.last);
      EXPECT_LT(row, height);
    }
    // Across the x-height.
    for (int row : s.full) {
      EXPECT_GT(row, p.first);
      EXPECT_LT(row, p.last);
    }
  }
}

TEST(GdiText, AnsiTextIsUtf8WithLatin1Fallback) {
  FontSpec f{"Arial", 20};
  // The exclamation mark also ends the hex escape; a following digit or a letter from a to f would
  // be read as part of it.
  std::vector<uint32_t> latin1 = Render(f, "caf\xE9!");  // a lone byte: its Latin-1 code point
  EXPECT_EQ(latin1, Render(f, "caf\xC3\xA9!"));
  EXPECT_NE(latin1, Render(f, "cafe!"));
  // A lead byte with nothing after it is taken as U+00C3, whose UTF-8 form is C3 83.
  EXPECT_EQ(Render(f, "\xC3"), Render(f, "\xC3\x83")) << "truncated sequence";
  // These three bytes would decode to the surrogate U+D800. They are read one by one instead, as
  // U+00ED, U+00A0 and U+0080.
  EXPECT_EQ(Render(f, "\xED\xA0\x80"), Render(f, "\xC3\xAD\xC2\xA0\xC2\x80")) << "surrogates are not UTF-8";
  Canvas c(8, 8, f);
  EXPECT_EQ(c.Extent("\xE2\x82\xAC").cx, c.Extent("\xE2\x82\xAC").cx);
  // The euro sign is one glyph, so its advance must differ from that of its three bytes taken as
  // separate characters.
  EXPECT_NE(c.Extent("\xE2\x82\xAC").cx, c.Extent("\xE2").cx + c.Extent("\x82").cx + c.Extent("\xAC").cx);
}

TEST(GdiText, TextIsClippedToTheSurface) {
  // The cell runs from row -10 to row 30 on a surface 20 rows high, so it is cut at the top and
  // the bottom. The last two positions are about a billion pixels away, where sums of coordinates
  // get close to the limit of a 32-bit integer. No pixels are compared; the calls only have to
  // succeed without a crash.
  for (int x : {-30, -5, 90, 1 << 30, -(1 << 30)}) {
    Canvas c(100, 20, {"Arial", 40, 700, true, true, true});
    c.Text(x, -10, "Wide Italic", OPAQUE);
    c.Outlined(x, -10, "Wide Italic", kTextRef, 9, 0);
  }
}

constexpr uint32_t kFill = 0x00FF00, kOutline = 0x0000FF;
constexpr COLORREF kFillRef = RGB(0, 255, 0), kOutlineRef = RGB(0, 0, 255);

// Private-use characters that no installed face has.
const char kUncovered[] = "\xF4\x8F\xBF\xBD";   // U+10FFFD
const char kUncovered2[] = "\xF4\x8F\xBF\xBC";  // U+10FFFC

// The characters of a UTF-8 text, each as its own string.
std::vector<std::string> Characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 日 starts with E6 and takes 3 bytes, the rocket starts with
    // F0 and takes 4. The text must be well-formed, since continuation bytes are not checked.
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    out.push_back(text.substr(i, len));
    i += len;
  }
  return out;
}

std::string Describe(const FontSpec& f) {
  return f.face + " " + std::to_string(f.height) + " " + std::to_string(f.weight) +
         (f.italic ? " italic" : "");
}

// The selected faces lack these (Japanese from VL Gothic, the smiley of U+1F600
// from DejaVu Sans for Arial, the rocket and the fox from Symbola only).
TEST(GdiFont, GlyphsTheFaceLacksComeFromAFaceThatHasThem) {
  struct Case {
    FontSpec font;
    std::string text;
    bool fullWidth;  // every character one em wide
  };
  const Case cases[] = {
      {{"Arial", -24}, "日本語", true},
      {{"DejaVu Sans", -24}, "日本語", true},
      {{"Arial", -24, 700}, "日本語", true},
      {{"Arial", -24, 0, true}, "日本語", true},
      {{"Arial", 30}, "日本語", false},
      {{"Arial", -24}, "☺ 😀", false},
      {{"DejaVu Sans", -24}, "☺ 😀", false},
      {{"Arial", -24}, "🚀🦊", false},
      {{"Liberation Serif", -24, 700, true}, "🚀🦊", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.font) + " " + c.text);
    // What this font draws for a character no face has. Any picture that differs from it comes
    // from a real glyph.
    const std::vector<uint32_t> box = Render(c.font, kUncovered);
    std::vector<std::vector<uint32_t>> drawn;
    int64_t sum = 0;
    Canvas measure(8, 8, c.font);
    for (const std::string& ch : Characters(c.text)) {
      SCOPED_TRACE(ch);
      SIZE e = measure.Extent(ch);
      EXPECT_EQ(e.cy, measure.Extent("H").cy) << "the line keeps the selected face's cell";
      sum += e.cx;
      // A space leaves no ink to compare, but its advance is already in the sum.
      if (ch == " ") continue;
      std::vector<uint32_t> px = Render(c.font, ch);
      EXPECT_NE(px, box) << "drawn as the missing-glyph box";
      EXPECT_GT(std::count(px.begin(), px.end(), kText), 30);
      for (const std::vector<uint32_t>& other : drawn) EXPECT_NE(px, other) << "two characters, one glyph";
      drawn.push_back(px);
      EXPECT_GE(e.cx, 12) << "at the size of the request";
      if (c.fullWidth) {
        // An em of 24 pixels, with room for rounding and for the wider advance of synthesised
        // bold.
        EXPECT_GE(e.cx, 23);
        EXPECT_LE(e.cx, 26);
      }
      // Outlines come from the same face.
      Canvas outlined(400, 80, c.font), boxOutlined(400, 80, c.font);
      outlined.Outlined(4, 4, ch, kFillRef, 1, kOutlineRef);
      // The box is outlined with the same pen and position, so a difference between the two
      // pictures comes from the glyph alone.
      boxOutlined.Outlined(4, 4, kUncovered, kFillRef, 1, kOutlineRef);
      EXPECT_GT(outlined.Count(kFill) + outlined.Count(kOutline), 30u);
      EXPECT_NE(outlined.Pixels(), boxOutlined.Pixels());
    }
    EXPECT_EQ(measure.Extent(c.text).cx, sum) << "the line is as long as its glyphs";
  }
}

TEST(GdiFont, FallbackGlyphsTakeTheRequestedStyle) {
  const FontSpec regular{"Arial", -24}, bold{"Arial", -24, 700}, italic{"Arial", -24, 0, true};
  for (const char* ch : {"語", "🚀"}) {
    SCOPED_TRACE(ch);
    std::vector<uint32_t> plain = Render(regular, ch);
    EXPECT_NE(Render(bold, ch), plain);
    EXPECT_NE(Render(italic, ch), plain);
    Canvas r(8, 8, regular), b(8, 8, bold);
    // The advance has to grow with the glyph, or bold characters from a fallback face would run
    // into each other.
    EXPECT_GT(b.Extent(ch).cx, r.Extent(ch).cx) << "synthesised bold widens the advance";
  }
}

TEST(GdiFont, CharactersNoFaceHasDrawTheMissingGlyphBox) {
  for (const char* face : {"Arial", "DejaVu Sans"}) {
    SCOPED_TRACE(face);
    const FontSpec f{face, 24};
    std::vector<uint32_t> box = Render(f, kUncovered);
    EXPECT_GT(std::count(box.begin(), box.end(), kText), 30) << "the box is drawn";
    // Two different characters give the same picture, so the box does not depend on the code
    // point.
    EXPECT_EQ(Render(f, kUncovered2), box);
    EXPECT_EQ(Render(f, "\x01"), box) << "control characters keep the face's own glyph";
    Canvas c(400, 80, f);
    const std::string three = std::string(kUncovered) + kUncovered + kUncovered;
    EXPECT_GT(c.Extent(kUncovered).cx, 0);
    EXPECT_EQ(c.Extent(three).cx, 3 * c.Extent(kUncovered).cx);
    // Mixed with characters another face has, as text and as outlines.
    const std::string mixed = std::string("a") + kUncovered + "日";
    EXPECT_EQ(c.Extent(mixed).cx, c.Extent("a").cx + c.Extent(kUncovered).cx + c.Extent("日").cx);
    c.Text(4, 4, mixed);
    // The text cell covers rows 4 to 27 and this one starts at row 40, so the two drawings do not
    // overlap and can be counted separately.
    c.Outlined(4, 40, mixed, kFillRef, 2, kOutlineRef);
    EXPECT_GT(c.Count(kText), 30u);
    EXPECT_GT(c.Count(kFill) + c.Count(kOutline), 30u);
  }
}

TEST(GdiPath, OutlinedTextIsFilledAndStroked) {
  Canvas c(200, 60, {"Arial", 40, 700});
  c.Outlined(4, 4, "OH8", kFillRef, 2, kOutlineRef);
  std::vector<uint32_t> px = c.Pixels();
  size_t fill = 0, outline = 0;
  // The outermost pixels are left out so that the four neighbours read below lie inside the
  // surface.
  for (int y = 1; y + 1 < c.height; ++y) {
    for (int x = 1; x + 1 < c.width; ++x) {
      uint32_t p = px[size_t(y) * c.width + x];
      ASSERT_TRUE(p == kBack || p == kFill || p == kOutline);
      if (p == kOutline) ++outline;
      if (p != kFill) continue;
      ++fill;
      // The outline separates the inside from the background.
      for (int d : {-1, 1}) {
        EXPECT_NE(px[size_t(y) * c.width + x + d], kBack) << x << "," << y;
        EXPECT_NE(px[size_t(y + d) * c.width + x], kBack) << x << "," << y;
      }
    }
  }
  EXPECT_GT(fill, 200u);
  EXPECT_GT(outline, 200u);
}

TEST(GdiPath, PenWidthSetsTheOutline) {
  auto outline = [](int pen) {
    Canvas c(200, 60, {"Arial", 40});
    c.Outlined(4, 4, "OH8", kFillRef, pen, kOutlineRef);
    return c.Pixels();
  };
  // The stroke lies on both sides of the contour, so a wider pen adds outline pixels and also
  // takes some from the fill, as the last check shows.
  std::vector<uint32_t> zero = outline(0), one = outline(1), three = outline(3), six = outline(6);
  EXPECT_EQ(zero, one) << "width 0 draws one pixel";
  auto count = [](const std::vector<uint32_t>& px) { return std::count(px.begin(), px.end(), kOutline); };
  EXPECT_GT(count(one), 100);
  EXPECT_GT(count(three), count(one) * 2);
  EXPECT_GT(count(six), count(three));
  EXPECT_LT(std::count(six.begin(), six.end(), kFill), std::count(one.begin(), one.end(), kFill));
}

TEST(GdiPath, RecordingDrawsNothing) {
  Canvas c(100, 40, {"Arial", 20});
  ASSERT_TRUE(BeginPath(c.dc));
  // Opaque mode would normally paint the cell's background too; while a path is recorded, that
  // must not happen either.
  c.Text(2, 2, "abc", OPAQUE);
  EXPECT_EQ(c.Count(kBack), size_t(c.width * c.height));
  // The refusal must not discard the path, since it is closed and painted successfully just below.
  EXPECT_FALSE(StrokeAndFillPath(c.dc)) << "the path is still open";
  ASSERT_TRUE(EndPath(c.dc));
  // The path is already closed, so there is nothing to end. This failed call must leave it ready
  // for painting.
  EXPECT_FALSE(EndPath(c.dc));
  EXPECT_TRUE(StrokeAndFillPath(c.dc));
  EXPECT_GT(c.Count(kBack), 0u);
  EXPECT_LT(c.Count(kBack), size_t(c.width * c.height));
  EXPECT_FALSE(StrokeAndFillPath(c.dc)) << "the path is used up";
}

TEST(GdiPath, UnderlineIsPartOfThePath) {
  FontSpec f{"Arial", 30};
  Canvas plain(200, 40, f);
  plain.Outlined(2, 2, "ace", kFillRef, 1, kOutlineRef);
  f.underline = true;
  Canvas under(200, 40, f);
  under.Outlined(2, 2, "ace", kFillRef, 1, kOutlineRef);
  // The underline adds a long thin shape whose upper and lower edges each run the length of the
  // text. That is about twice the advance in outline pixels, with 10 pixels of slack.
  EXPECT_GT(under.Count(kOutline), plain.Count(kOutline) + 2 * under.Extent("ace").cx - 10);
}

// Several contexts draw text at once, as filter instances on their own threads.
TEST(GdiText, ThreadsDrawTextAtOnce) {
  const FontSpec specs[] = {{"Arial", 24, 700}, {"DejaVu Sans", 18}, {"Liberation Serif", 30, 0, true}};
  std::vector<std::vector<uint32_t>> plain, outlined;
  auto draw = [](const FontSpec& s, bool path) {
    Canvas c(300, 40, s);
    if (path) {
      c.Outlined(2, 2, "12/18/2026 9:41:10 AM", kFillRef, 2, kOutlineRef);
    } else {
      c.Text(2, 2, "12/18/2026 9:41:10 AM");
    }
    return c.Pixels();
  };
  // The reference pictures are drawn on one thread before the others start, and are only read
  // after that.
  for (const FontSpec& s : specs) {
    plain.push_back(draw(s, false));
    outlined.push_back(draw(s, true));
  }
  bool ok[6] = {true, true, true, true, true, true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the thread
    // runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 30; ++i) {
        // The remainders by 3 and by 2 together name one of six jobs. With six threads, equal
        // values of i give six different jobs: for t + i = 4 it is font 1 as a path, for 5 it is
        // font 2 as plain text.
        size_t k = size_t(t + i) % 3;
        bool path = (t + i) % 2 == 0;
        if (draw(specs[k], path) != (path ? outlined[k] : plain[k])) ok[t] = false;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

// Threads that first need the same fallback faces find them at once, and
// draw what one thread alone draws.
TEST(GdiText, ThreadsFindFallbackFacesAtOnce) {
  const std::string text = "日本語 ☺😀🚀";
  // No other test in this file uses these sizes, and the comparison pictures are drawn only after
  // the threads have finished. Drawing them first would let one thread find the faces before the
  // others needed them.
  const int heights[] = {-27, -29, -31};
  std::vector<std::vector<uint32_t>> results[4];
  auto draw = [&](int height, bool path) {
    Canvas c(400, 60, {"Liberation Mono", height});
    if (path) {
      c.Outlined(2, 2, text, kFillRef, 2, kOutlineRef);
    } else {
      c.Text(2, 2, text);
    }
    return c.Pixels();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads draw outlines and even ones plain text, so both ways of drawing look for
      // fallback faces together. Each thread appends only to its own vector, which needs no lock.
      for (int h : heights) results[t].push_back(draw(h, t % 2 == 1));
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    // Makes sure that all three pictures exist before they are indexed.
    ASSERT_EQ(results[t].size(), 3u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(results[t][k], draw(heights[k], t % 2 == 1)) << t << " " << k;
  }
}

}  // namespace
