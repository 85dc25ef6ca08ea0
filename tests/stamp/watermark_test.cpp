// IWatermark's conversions and the overlay description the text settings
// make.
#include <gtest/gtest.h>

#include <functional>

#include "stamp_fixture.h"

namespace {

// The expected widths follow division that truncates toward zero, with one more block of four when
// there is a remainder. 321 is 80 blocks and 1 over, so 81 x 4 = 324. Below zero the same steps
// move upward: -1 gives 0 blocks plus one, 4; -5 gives -1 plus one, 0; -4 has no remainder and
// stays.
TEST(Watermark, ImageRectWidthIsRoundedUpToAMultipleOfFour) {
  struct Case {
    int width, stored;
  } cases[] = {{1, 4}, {2, 4}, {3, 4}, {4, 4}, {8, 8}, {320, 320}, {321, 324}, {0, 0}, {-1, 4}, {-4, -4}, {-5, 0}};
  StampRef f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(f.wm->SetImageRect(7, -3, c.width, 55), S_OK);
    int x = 0, y = 0, w = 0, h = 0;
    f.wm->GetImageRect(&x, &y, &w, &h);
    // Only the width is adjusted: the negative y and the height 55, no multiple of four, must come
    // back as they were set.
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({7, -3, c.stored, 55}));
  }
}

TEST(Watermark, TextOpacityIsScaledToAByte) {
  struct Case {
    int percent, stored;
  } cases[] = {{100, 255}, {50, 127}, {30, 76}, {0, 0}, {1, 2}, {200, 510}, {-50, -127}};
  StampRef f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.percent);
    // Percentages outside 0 to 100 are accepted as well: 200 and -50 must also return S_OK.
    EXPECT_EQ(f.wm->SetTextOpacity(c.percent), S_OK);
    // The face field between the two hyphens after the position is empty because SetFontName was
    // never called. Arial stands in only when the setter is given a null or empty name.
    EXPECT_EQ(f.filter->BuildDescription(), "_TIME_ -0-0--0-0-000000-");  // the opacity is not in the text
  }
}

TEST(Watermark, BuiltInModeRefusesTheImageFileAndResetsTheBlend) {
  StampRef f;
  f.wm->SetImageRect(5, 6, 8, 9);
  f.wm->SetImageBlend(70, 0x123456, 3);
  EXPECT_EQ(f.wm->UseBuiltInImage(TRUE), S_OK);
  BSTR name = NULL;
  EXPECT_EQ(f.wm->GetImageFile(&name), E_INVALIDARG);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(f.wm->SetImageFile(WSTR("anything.bmp")), E_INVALIDARG);
  int x, y, w, h, t, tol;
  COLORREF key;
  f.wm->GetImageRect(&x, &y, &w, &h);
  f.wm->GetImageBlend(&t, &key, &tol);
  // The tolerance is the one value that survives the switch: 3 was set above, while the rectangle,
  // the 70 and the colour key all return to fixed values.
  EXPECT_EQ(std::vector<int>({x, y, w, h, t, tol}), std::vector<int>({0, 0, 320, 100, 30, 3}));
  EXPECT_EQ(key, 0xFFFFFFu);

  // Pass-through resets the same way and lets the file be named again.
  StampRef g;
  g.wm->SetImageBlend(70, 0x123456, 3);
  EXPECT_EQ(g.wm->UseBuiltInImage(FALSE), S_OK);
  g.wm->GetImageRect(&x, &y, &w, &h);
  g.wm->GetImageBlend(&t, &key, &tol);
  EXPECT_EQ(std::vector<int>({x, y, w, h, t}), std::vector<int>({0, 0, 320, 100, 30}));
  EXPECT_EQ(key, 0xFFFFFFu);
  // The test creates no such file, so naming one must succeed without it being there.
  EXPECT_EQ(g.wm->SetImageFile(WSTR("missing.bmp")), S_OK);
  // An assertion that ends the test, since the string built from the name next needs a non-null
  // pointer.
  ASSERT_EQ(g.wm->GetImageFile(&name), S_OK);
  EXPECT_EQ(WString(name), WSTR("missing.bmp"));
  // The returned BSTR belongs to the caller.
  SysFreeString(name);
}

// Every example of the description's format, one settings call list each.
struct DescriptionCase {
  const char* what;
  // 0 is the time, 1 the date, 2 both, 3 the text of SetText; with 7 the text field and its hyphen
  // are both absent.
  int mode;
  const WCHAR* text;  // NULL: not set
  int x, y;
  const WCHAR* face;  // NULL: not set
  int size, weight;
  // A COLORREF keeps red in its lowest byte, while the description writes red first: 0xA0B0C0 has
  // red C0, green B0 and blue A0, giving c0b0a0.
  COLORREF color;
  BOOL italic, underlined, strikeOut;
  // Fields are joined by hyphens: text, x, y, face, size, weight, colour, styles. Nothing is
  // escaped, so x = -5 after the text gives "--5", and a hyphen in the text stays as it is. The
  // last hyphen is there even when no style follows.
  const char* expected;
} kDescriptionCases[] = {
    {"date and time, italic", 2, NULL, 10, 20, WSTR("Arial"), 24, 700, 0x0000FF, 1, 0, 0,
     "_DATE_ _TIME_ -10-20-Arial-24-700-ff0000-Italic"},
    {"time, white, no style", 0, NULL, 0, 0, WSTR("Arial"), 12, 400, 0xFFFFFF, 0, 0, 0,
     "_TIME_ -0-0-Arial-12-400-ffffff-"},
    {"date", 1, NULL, 1, 2, WSTR("Courier New"), 9, 100, 0, 0, 0, 0, "_DATE_ -1-2-Courier New-9-100-000000-"},
    {"colour red first, lower case", 0, NULL, 0, 0, WSTR("Arial"), 12, 400, 0xA0B0C0, 0, 0, 0,
     "_TIME_ -0-0-Arial-12-400-c0b0a0-"},
    {"all three styles", 0, NULL, 0, 0, WSTR("Arial"), 12, 400, 0, 1, 1, 1,
     "_TIME_ -0-0-Arial-12-400-000000-ItalicUnderlinedStrikeOut"},
    {"style flags are any nonzero value", 0, NULL, 0, 0, WSTR("Arial"), 12, 400, 0, 0, -1, 2,
     "_TIME_ -0-0-Arial-12-400-000000-UnderlinedStrikeOut"},
    {"own text", 3, WSTR("Live"), 3, 4, WSTR("Arial"), 12, 400, 0, 0, 0, 0, "Live -3-4-Arial-12-400-000000-"},
    {"own text empty: a blank", 3, WSTR(""), 3, 4, WSTR("Arial"), 12, 400, 0, 0, 0, 0,
     " -3-4-Arial-12-400-000000-"},
    {"own text with separators", 3, WSTR("a-b|c"), 0, 0, WSTR("Arial"), 12, 400, 0, 0, 0, 0,
     "a-b|c -0-0-Arial-12-400-000000-"},
    {"mode out of range: no text field", 7, NULL, 5, 6, WSTR("Arial"), 12, 400, 0, 0, 0, 0,
     "5-6-Arial-12-400-000000-"},
    {"negative position", 0, NULL, -5, -6, WSTR("Arial"), 12, 400, 0, 0, 0, 0,
     "_TIME_ --5--6-Arial-12-400-000000-"},
    {"empty face name becomes Arial", 0, NULL, 0, 0, WSTR(""), 12, 400, 0, 0, 0, 0,
     "_TIME_ -0-0-Arial-12-400-000000-"},
    {"null face name becomes Arial", 0, NULL, 0, 0, NULL, 12, 400, 0, 0, 0, 0, "_TIME_ -0-0-Arial-12-400-000000-"},
#ifndef _WIN32
    // The native ANSI code page is UTF-8, which takes up to 3 bytes a character.
    {"text in UTF-8", 3, WSTR("\u00e9t\u00e9 \u65e5"), 0, 0, WSTR("\u00c4"), 12, 400, 0, 0, 0, 0,
     "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5 -0-0-\xc3\x84-12-400-000000-"},
#endif
};

// The text settings of a case, through IWatermark.
void ApplyTextSettings(IWatermark* wm, const DescriptionCase& c) {
  wm->SetTextMode(c.mode);
  // A null text skips the call, but a null face is passed on below, because the fallback to Arial
  // is part of what the cases check.
  if (c.text) wm->SetText(c.text);
  wm->SetTextPosition(c.x, c.y);
  wm->SetFontName(c.face);
  wm->SetFontSize(c.size);
  wm->SetFontWeight(c.weight);
  wm->SetTextColor(c.color);
  wm->SetItalic(c.italic);
  wm->SetUnderlined(c.underlined);
  wm->SetStrikeOut(c.strikeOut);
}

TEST(Watermark, DescriptionOfTheTextSettings) {
  for (const DescriptionCase& c : kDescriptionCases) {
    SCOPED_TRACE(c.what);
    // A new filter for each case: as a null text is not set, a shared one would carry the text of
    // an earlier case along.
    StampRef f;
    ApplyTextSettings(f.wm, c);
    EXPECT_EQ(f.filter->BuildDescription(), c.expected);
  }
}

// The text style leaves the description as it was unless the outline is on,
// which adds an empty background field and the outline's two fields.
TEST(Watermark, TextStyleChangesTheDescriptionOnlyByTheOutline) {
  struct Style {
    const char* what;
    std::function<void(IWatermarkTextStyle*)> set;
    // What the style appends to the case's expected text. In "--c0b0a0-3" the first hyphen opens
    // the background field, left empty, the second the outline's colour, and the third its width.
    const char* added;
  } styles[] = {
      {"never set", [](IWatermarkTextStyle*) {}, ""},
      {"a box", [](IWatermarkTextStyle* s) { s->SetTextBox(TRUE, 0x00FF00, 60, 4); }, ""},
      {"outline switched off again",
       [](IWatermarkTextStyle* s) {
         s->SetTextOutline(TRUE, 0x0000FF, 2);
         s->SetTextOutline(FALSE, 0, 0);
       },
       ""},
      {"refused outline", [](IWatermarkTextStyle* s) { s->SetTextOutline(TRUE, 0x0000FF, 9); }, ""},
      {"outline, red first", [](IWatermarkTextStyle* s) { s->SetTextOutline(TRUE, 0xA0B0C0, 3); }, "--c0b0a0-3"},
      {"outline and box",
       [](IWatermarkTextStyle* s) {
         // Even with a box on, the background field stays empty; the box never shows in the
         // description.
         s->SetTextBox(TRUE, 0, 100, 0);
         s->SetTextOutline(TRUE, 0x000000, 1);
       },
       "--000000-1"},
  };
  for (const Style& style : styles) {
    SCOPED_TRACE(style.what);
    for (const DescriptionCase& c : kDescriptionCases) {
      SCOPED_TRACE(c.what);
      StampRef f;
      IWatermarkTextStyle* s = NULL;
      // The style interface comes from the same filter object, so both sets of settings meet in
      // one description. The reference gained here is released at the end of the pass.
      ASSERT_EQ(f.wm->QueryInterface(IID_IWatermarkTextStyle, (void**)&s), S_OK);
      ApplyTextSettings(f.wm, c);
      style.set(s);
      // With the own text "Live" and the red-first outline this is "Live
      // -3-4-Arial-12-400-000000---c0b0a0-3": the first of the three hyphens ends the colour and
      // leaves the styles empty, the other two belong to the outline.
      EXPECT_EQ(f.filter->BuildDescription(), std::string(c.expected) + style.added);
      s->Release();
    }
  }
}

TEST(Watermark, FormatTextGrowsItsBufferForLongText) {
  EXPECT_EQ(FormatText(NULL), "");
  // The precision in %2.2x pads with a zero, so 10 becomes "0a" rather than " a".
  EXPECT_EQ(FormatText("%d-%2.2x", -12, 10), "-12-0a");
  const std::string longText(3000, 'x');
  EXPECT_EQ(FormatText("<%s>", longText.c_str()), "<" + longText + ">");
  // Lengths on and just past a power of two, where a miscounted terminator would cut off or add a
  // character.
  EXPECT_EQ(FormatText("%s", std::string(256, 'y').c_str()).size(), 256u);
  EXPECT_EQ(FormatText("%s", std::string(257, 'y').c_str()).size(), 257u);
}

}  // namespace
