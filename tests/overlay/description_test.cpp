// Reading item descriptions: fields, defaults, colours and the font request.
#include <string.h>

#include <climits>
#include <string>

#include "overlay_fixture.h"

namespace {

// The first member is the input and the rest are what ParseItemDescription must store for it. A
// row without a box or an outline puts 0 for that colour as a filler that is never compared, but
// its outlineWidth is compared and must be the default 1.
struct Expected {
  const char* description;
  const char* text;
  int x, y;
  const char* face;
  int size, weight;
  COLORREF color;
  bool italic, underline, strikeOut;
  bool hasBackground;
  COLORREF background;  // checked only when hasBackground
  bool hasOutline;
  COLORREF outlineColor;  // checked only when hasOutline
  int outlineWidth;
  bool isBitmap;
};

// White plays two parts in the rows: it is the text colour when the colour field is absent, and as
// a background it stands for no box.
const COLORREF kWhite = RGB(255, 255, 255);

// Fields are told apart by position alone: text, x, y, face, size, weight, colour, styles,
// background, outline colour, outline width. "-" is always a separator, so a negative number
// cannot be written: "--0-0" splits into "", "", "0" and "0", which gives an empty text, x 0, y 0
// and the face "0". Whether a default applies depends on the separator before a field, not on its
// content: "Hello-10-20-Arial" would keep size 12, while "Hello-10-20-Arial-" has size 0.
const Expected kAccepted[] = {
    // Shortest accepted item: everything after field 3 at its default.
    {"Hello-10-20-", "Hello", 10, 20, "", 12, 400, kWhite, false, false, false, false, 0, false, 0, 1, false},
    {"Hello-10-20-Arial-24", "Hello", 10, 20, "Arial", 24, 400, kWhite, false, false, false, false, 0, false,
     0, 1, false},
    // A present but empty number reads as 0; an empty colour field as black.
    {"Hello-10-20-Arial-", "Hello", 10, 20, "Arial", 0, 400, kWhite, false, false, false, false, 0, false, 0,
     1, false},
    {"T-1-2-F-30--", "T", 1, 2, "F", 30, 0, RGB(0, 0, 0), false, false, false, false, 0, false, 0, 1, false},
    // The twelfth field is ignored.
    {"A-1-2-Arial-12-400-FF0000--000000-00FF00-2-anything", "A", 1, 2, "Arial", 12, 400, RGB(255, 0, 0),
     false, false, false, true, RGB(0, 0, 0), true, RGB(0, 255, 0), 2, false},
    // Text taken unchanged, blanks included; numbers as atoi reads them.
    {" two words -  +7-9z-", " two words ", 7, 9, "", 12, 400, kWhite, false, false, false, false, 0, false,
     0, 1, false},
    {"n-abc--", "n", 0, 0, "", 12, 400, kWhite, false, false, false, false, 0, false, 0, 1, false},
    {"n-99999999999-+-", "n", INT_MAX, 0, "", 12, 400, kWhite, false, false, false, false, 0, false, 0, 1,
     false},
    {"--0-0", "", 0, 0, "0", 12, 400, kWhite, false, false, false, false, 0, false, 0, 1, false},
    // Styles: case-sensitive substrings, possibly run together.
    {"s-0-0-f-12-400-ffffff-ItalicUnderlinedStrikeOut", "s", 0, 0, "f", 12, 400, kWhite, true, true, true,
     false, 0, false, 0, 1, false},
    {"s-0-0-f-12-400-ffffff-xxStrikeOutyyItalic", "s", 0, 0, "f", 12, 400, kWhite, true, false, true, false,
     0, false, 0, 1, false},
    {"s-0-0-f-12-400-ffffff-italic underlined", "s", 0, 0, "f", 12, 400, kWhite, false, false, false, false,
     0, false, 0, 1, false},
    // Background: white in either case means no box.
    {"b-0-0-f-12-400-ffffff--ffffff", "b", 0, 0, "f", 12, 400, kWhite, false, false, false, false, 0, false,
     0, 1, false},
    {"b-0-0-f-12-400-ffffff--FFFFFF", "b", 0, 0, "f", 12, 400, kWhite, false, false, false, false, 0, false,
     0, 1, false},
    {"b-0-0-f-12-400-ffffff--FFFFFE", "b", 0, 0, "f", 12, 400, kWhite, false, false, false, true,
     RGB(255, 255, 254), false, 0, 1, false},
    // Outline: present but empty is plain text; width "0" still outlines.
    {"o-0-0-f-12-400-ffffff---", "o", 0, 0, "f", 12, 400, kWhite, false, false, false, false, 0, false, 0, 1,
     false},
    {"o-0-0-f-12-400-ffffff---000000-0", "o", 0, 0, "f", 12, 400, kWhite, false, false, false, false, 0, true,
     RGB(0, 0, 0), 0, false},
    {"o-0-0-f-12-400-ffffff---102030-", "o", 0, 0, "f", 12, 400, kWhite, false, false, false, false, 0, true,
     RGB(0x10, 0x20, 0x30), 0, false},
    // The bitmap marker is exact and case-sensitive.
    {"_BITMAP_-5-6-logo", "_BITMAP_", 5, 6, "logo", 12, 400, kWhite, false, false, false, false, 0, false, 0,
     1, true},
    {"_BITMAP_ -5-6-logo", "_BITMAP_ ", 5, 6, "logo", 12, 400, kWhite, false, false, false, false, 0, false,
     0, 1, false},
    {"_bitmap_-5-6-logo", "_bitmap_", 5, 6, "logo", 12, 400, kWhite, false, false, false, false, 0, false, 0,
     1, false},
};

class ParseAccepted : public ::testing::TestWithParam<Expected> {};

TEST_P(ParseAccepted, YieldsFields) {
  const Expected& e = GetParam();
  // Nothing is filled in before the call, so the defaults that the rows expect have to come from
  // the parser or from the type itself.
  OverlayItemFields f;
  // ASSERT ends the test here, because the fields of a rejected description say nothing about the
  // row.
  ASSERT_EQ(ParseItemDescription(e.description, &f), 0);
  EXPECT_STREQ(f.text, e.text);
  EXPECT_EQ(f.isBitmap, e.isBitmap);
  EXPECT_EQ(f.x, e.x);
  EXPECT_EQ(f.y, e.y);
  EXPECT_STREQ(f.face, e.face);
  EXPECT_EQ(f.size, e.size);
  EXPECT_EQ(f.weight, e.weight);
  EXPECT_EQ(f.color, e.color);
  EXPECT_EQ(f.italic, e.italic);
  EXPECT_EQ(f.underline, e.underline);
  EXPECT_EQ(f.strikeOut, e.strikeOut);
  EXPECT_EQ(f.hasBackground, e.hasBackground);
  // A row with the background "ffffff" expects the flag to be false and leaves the stored colour
  // open.
  if (e.hasBackground) {
    EXPECT_EQ(f.background, e.background);
  }
  EXPECT_EQ(f.hasOutline, e.hasOutline);
  if (e.hasOutline) {
    EXPECT_EQ(f.outlineColor, e.outlineColor);
  }
  // Compared without a condition: "---000000-0" must store 0, while a row that ends before the
  // width field must keep 1.
  EXPECT_EQ(f.outlineWidth, e.outlineWidth);
}

// Every row runs as a test of its own, named by its index in kAccepted, so one bad row does not
// hide the others. A row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Descriptions, ParseAccepted, ::testing::ValuesIn(kAccepted));

// The third separator is required even when nothing follows it: "Hello-10-20" fails where
// "Hello-10-20-" is accepted. The bitmap marker earns no exception, and a null description gives
// the same -1.
TEST(ParseRejected, FewerThanThreeSeparators) {
  for (const char* d : {"", "Hello", "Hello-10-20", "-1-", "_BITMAP_-5-6"}) {
    OverlayItemFields f;
    EXPECT_EQ(ParseItemDescription(d, &f), -1) << d;
  }
  OverlayItemFields f;
  EXPECT_EQ(ParseItemDescription(nullptr, &f), -1);
}

TEST(ParseLength, OnlyTheFirst1023CharactersAreRead) {
  // The separators after character 1023 are not seen.
  std::string late(1019, 'a');
  // The separators land on characters 1020, 1022 and 1024. Only two of them are within the limit,
  // so the description fails as one with too few fields.
  late += "-1-2-Arial";
  OverlayItemFields f;
  EXPECT_EQ(ParseItemDescription(late.c_str(), &f), -1);

  std::string cut(1015, 'a');
  cut += "-1-2-Arial-24";  // characters 1021 to 1023 are "Ari"
  ASSERT_EQ(ParseItemDescription(cut.c_str(), &f), 0);
  EXPECT_EQ(strlen(f.text), 1015u);
  EXPECT_STREQ(f.face, "Ari");
  // The separator before "24" is character 1026, so the size field counts as absent and takes its
  // default instead of reading as 24 or 0.
  EXPECT_EQ(f.size, 12);
}

// The parser keeps all 40 characters in both cases. The cut happens later, in MakeFontRequest,
// because lfFaceName holds 32 bytes including the terminating zero and so has room for 31
// characters.
TEST(ParseFace, BitmapNameIsNeverCutButTheFontFaceIs) {
  const std::string face(40, 'F');
  OverlayItemFields f;
  ASSERT_EQ(ParseItemDescription(("_BITMAP_-0-0-" + face).c_str(), &f), 0);
  EXPECT_EQ(std::string(f.face), face);

  ASSERT_EQ(ParseItemDescription(("t-0-0-" + face + "-20-700-ffffff-Italic").c_str(), &f), 0);
  // Left uninitialised on purpose of the check: the zeros expected below must be written by
  // MakeFontRequest. A positive lfHeight asks for a cell height, and lfWidth 0 lets the font
  // mapper choose the width.
  LOGFONTA lf;
  MakeFontRequest(f, &lf);
  EXPECT_EQ(std::string(lf.lfFaceName), face.substr(0, 31));
  EXPECT_EQ(lf.lfHeight, 20);
  EXPECT_EQ(lf.lfWidth, 0);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(lf.lfUnderline, 0);
  EXPECT_EQ(lf.lfStrikeOut, 0);
  EXPECT_EQ(lf.lfCharSet, 0);
  // Smoothed glyph edges would mix the text colour with the key colour. Such pixels no longer
  // equal the key, so they would be drawn as a fringe around the text.
  EXPECT_EQ(lf.lfQuality, NONANTIALIASED_QUALITY);
}

// Two digits make one channel, and reading stops at the first pair that fails. "FFF" gives red 255
// and then a lone "F", which is 15. In "12zz56" the "zz" fails, so the readable "56" after it is
// not used and both green and blue stay 0.
TEST(ParseColor, HexadecimalPairsRedFirst) {
  const struct {
    const char* field;
    COLORREF color;
  } cases[] = {
      {"FF0000", RGB(255, 0, 0)},
      {"00ff00", RGB(0, 255, 0)},
      {"0000Ff", RGB(0, 0, 255)},
      {"c0b0a0", RGB(0xC0, 0xB0, 0xA0)},
      {"FF00FF00", RGB(255, 0, 255)},  // extra characters ignored
      {"ff 00 ff", RGB(255, 0, 255)},  // blanks before a pair skipped, as by scanf
      // What cannot be read is 0, and so is everything after it.
      {"", RGB(0, 0, 0)},
      {"FF", RGB(255, 0, 0)},
      {"FFF", RGB(255, 15, 0)},
      {"12zz56", RGB(0x12, 0, 0)},
      {"GG0000", RGB(0, 0, 0)},
      {"white", RGB(0, 0, 0)},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseColor(c.field), c.color) << c.field;
  EXPECT_EQ(ParseColor(nullptr), RGB(0, 0, 0));
}

}  // namespace
