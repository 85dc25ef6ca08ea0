// LoadImageA on BMP files of every depth and layout, read back through GetObjectA and GetDIBits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/bmp_writer.h"
#include "../common/picture_file.h"
#include "../common/test_env.h"
#include "orvwin.h"

namespace {

using orv::test::BmpFormat;
using orv::test::BmpOptions;
using orv::test::BmpRaw;
using orv::test::Picture;

// A bitmap read back: ok when it loaded and read whole.
struct Loaded : Picture {
  // Stays false in the value that Load returns for a file that did not load, so tests assert it
  // before they look at pixels.
  bool ok = false;
};

Loaded ReadBack(HBITMAP bm) {
  Loaded out;
  out.ok = orv::test::ReadBitmap(bm, &out);
  return out;
}

// Carries a file image through the whole path: Write stores it, LoadBytes loads it as a bitmap,
// and Load reads the bitmap back and deletes it. Tests of good files use Load and compare pixels;
// tests of refused files use LoadBytes, which shows the null handle.
class BmpFiles : public ::testing::Test {
 protected:
  std::string Write(const std::vector<uint8_t>& bytes) {
    // A new name for each call, so a test that loads hundreds of variants never reads a file left
    // by an earlier one.
    std::string path = m_dir.File("f" + std::to_string(m_files++) + ".bmp");
    // EXPECT and not ASSERT, because an ASSERT cannot leave a function that returns a value.
    EXPECT_TRUE(orv::test::WriteBytes(path, bytes));
    return path;
  }
  // Returns null when the load fails; otherwise the caller owns the bitmap. Sizes of 0 ask for the
  // picture's own size.
  HBITMAP LoadBytes(const std::vector<uint8_t>& bytes) {
    return HBITMAP(LoadImageA(nullptr, Write(bytes).c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
  }
  Loaded Load(const std::vector<uint8_t>& bytes) {
    HBITMAP bm = LoadBytes(bytes);
    if (!bm) return {};
    Loaded l = ReadBack(bm);
    // The pixels have been copied out by now, so the result outlives the bitmap.
    EXPECT_TRUE(DeleteObject(bm));
    return l;
  }
  orv::test::TempDir m_dir;
  int m_files = 0;
};

// Names parameterised tests after their case.
struct ByName {
  // Works for any case type with a name member, so both tables below share it. GoogleTest accepts
  // only letters, digits and underscores in such names and wants them unique within a suite, which
  // is why the table names have no spaces.
  template <class P>
  std::string operator()(const ::testing::TestParamInfo<P>& i) const {
    return i.param.name;
  }
};

// Pictures for the round trips: every pixel different, and few-colour ones for the palette formats.
Picture Colourful(int w, int h) {
  return orv::test::MakePicture(w, h,
                              [](int x, int y) { return uint32_t(x * 0x2B1D07 + y * 0x0731AB) ^ 0x5A5A5Au; });
}
// Expects colours to be no more than the palette can hold. The pattern mixes runs with single
// pixels to give the run-length formats both kinds of data: with 16 colours row 0 starts 0 1 0 7 7
// 8 14 14 14 6.
Picture FewColours(int w, int h, int colours) {
  return orv::test::MakePicture(w, h, [colours](int x, int y) {
    int k = ((x / 3) * 7 + y * 5 + (x % 4 == 1)) % colours;  // runs and single pixels
    return uint32_t(k * 0x1F2F3F + 0x102030) & 0xFFFFFFu;
  });
}

// One way of writing a file. The masks are in the order red, green, blue, and an entry with {}
// leaves all three at zero.
struct RoundTrip {
  const char* name;
  BmpFormat format;
  int headerSize;
  bool topDown;
  bool fullPalette;
  uint32_t masks[3];
};

// clang-format off
const RoundTrip kRoundTrips[] = {
    {"Rgb24", BmpFormat::kRgb24, 40, false, false, {}},
    {"Rgb24TopDown", BmpFormat::kRgb24, 40, true, false, {}},
    {"Rgb24V5", BmpFormat::kRgb24, 124, false, false, {}},
    {"Rgb24Core", BmpFormat::kRgb24, 12, false, false, {}},
    {"Rgb32", BmpFormat::kRgb32, 40, false, false, {}},
    {"Rgb32TopDown", BmpFormat::kRgb32, 40, true, false, {}},
    {"Bitfields32", BmpFormat::kBitfields32, 40, false, false, {}},
    {"Bitfields32V4", BmpFormat::kBitfields32, 108, true, false, {}},
    {"Bitfields32Rgbx", BmpFormat::kBitfields32, 40, false, false, {0xFFu, 0xFF00u, 0xFF0000u}},
    {"Bitfields32V5Wide", BmpFormat::kBitfields32, 124, false, false, {0xFFC00000u, 0x003FF000u, 0x00000FFCu}},
    {"Rgb555", BmpFormat::kRgb555, 40, false, false, {}},
    {"Rgb555TopDown", BmpFormat::kRgb555, 40, true, false, {}},
    {"Bitfields555", BmpFormat::kBitfields555, 40, false, false, {}},
    {"Bitfields565", BmpFormat::kBitfields565, 40, false, false, {}},
    {"Bitfields565V5", BmpFormat::kBitfields565, 124, true, false, {}},
    {"Bitfields444", BmpFormat::kBitfields555, 40, false, false, {0x0F00u, 0x00F0u, 0x000Fu}},
    {"Pal8", BmpFormat::kPal8, 40, false, false, {}},
    {"Pal8FullPalette", BmpFormat::kPal8, 40, true, true, {}},
    {"Pal8Core", BmpFormat::kPal8, 12, false, false, {}},
    {"Pal4", BmpFormat::kPal4, 40, false, false, {}},
    {"Pal4TopDownV4", BmpFormat::kPal4, 108, true, false, {}},
    {"Pal4Core", BmpFormat::kPal4, 12, false, false, {}},
    {"Pal1", BmpFormat::kPal1, 40, false, false, {}},
    {"Pal1FullPalette", BmpFormat::kPal1, 40, true, true, {}},
    {"Pal1Core", BmpFormat::kPal1, 12, false, false, {}},
    {"Rle8", BmpFormat::kRle8, 40, false, false, {}},
    {"Rle8FullPaletteV5", BmpFormat::kRle8, 124, false, true, {}},
    {"Rle4", BmpFormat::kRle4, 40, false, false, {}},
    {"Rle4FullPalette", BmpFormat::kRle4, 40, false, true, {}},
};
// clang-format on

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class BmpRoundTrip : public BmpFiles, public ::testing::WithParamInterface<RoundTrip> {};

// Writes a picture in the given format, loads it and compares each pixel with the colour that the
// format can hold, not with the original, because 16-bit pixels drop the low bits of each channel.
TEST_P(BmpRoundTrip, EveryPixelReadsBack) {
  const RoundTrip& c = GetParam();
  BmpOptions o;
  o.format = c.format;
  o.headerSize = c.headerSize;
  o.topDown = c.topDown;
  o.fullPalette = c.fullPalette;
  o.redMask = c.masks[0];
  o.greenMask = c.masks[1];
  o.blueMask = c.masks[2];
  const int depth = orv::test::BmpBitCount(c.format);
  // Odd widths exercise the row padding; 101 pixels of 24 bits make 303-byte rows.
  for (int w : {1, 3, 6, 101}) {
    for (int h : {1, 4}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      // The picture must fit the palette: 2 colours at 1 bit, 16 at 4 bits and 40 at 8 bits.
      // Deeper formats take the picture with as many colours as pixels.
      Picture pic = depth > 8 ? Colourful(w, h) : FewColours(w, h, depth == 1 ? 2 : depth == 4 ? 16 : 40);
      std::vector<uint8_t> bytes = orv::test::EncodeBmp(pic, o);
      ASSERT_FALSE(bytes.empty());
      Loaded l = Load(bytes);
      ASSERT_TRUE(l.ok);
      ASSERT_EQ(l.width, w);
      ASSERT_EQ(l.height, h);
      const std::vector<uint32_t> want = pic.Colours(), got = l.Colours();
      for (size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(got[i], orv::test::BmpStoredColour(want[i], o))
            << "pixel " << i % size_t(w) << "," << i / size_t(w);
    }
  }
}

// Without this the TEST_P above has no cases to run. The last argument puts the case name into the
// test name instead of an index.
INSTANTIATE_TEST_SUITE_P(Formats, BmpRoundTrip, ::testing::ValuesIn(kRoundTrips), ByName());

// Hand-made files whose pixels are known independently of the writer. Palette: index 0 white, 1 red,
// 2 green, 3 blue; expected pictures use w, r, g, b and k for black (pixels never written, or an index
// past the palette), rows top first separated by '/'.
constexpr uint32_t kPalette[] = {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF};

// Characters without a colour are skipped, so the '/' between rows is only for the reader and adds
// no pixel.
std::vector<uint32_t> Pixels(const std::string& rows) {
  static const std::string kLetters = "wrgbk";
  static const uint32_t kColours[] = {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x000000};
  std::vector<uint32_t> out;
  for (char ch : rows)
    if (kLetters.find(ch) != std::string::npos) out.push_back(kColours[kLetters.find(ch)]);
  return out;
}

// The data are the pixel bytes as they stand in the file, so rows come bottom first there but top
// first in the expected string.
struct RawCase {
  const char* name;
  int width, height, bits;
  uint32_t compression;
  std::vector<uint8_t> data;
  std::string expected;
};

// clang-format off
const RawCase kRawCases[] = {
    // Uncompressed bit orders; rows bottom-up.
    {"OneBitMostSignificantFirst", 9, 1, 1, BI_RGB, {0xC1, 0x80, 0, 0}, "rrwwwwwrr"},
    {"FourBitHighNibbleFirst", 3, 2, 4, BI_RGB, {0x12, 0x30, 0, 0, 0x33, 0x20, 0, 0}, "bbg/rgb"},
    {"EightBitIndexPastPaletteIsBlack", 3, 1, 8, BI_RGB, {3, 4, 255, 0}, "bkk"},
    // RLE8
    {"Rle8RunsAndEndOfLine", 4, 3, 8, BI_RLE8, {2, 1, 2, 2, 0, 0, 4, 3, 0, 0, 1, 0, 3, 1, 0, 1}, "wrrr/bbbb/rrgg"},
    {"Rle8DeltaLeavesBlack", 4, 3, 8, BI_RLE8, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}, "kkkk/kkkg/rkkk"},
    {"Rle8EarlyEndOfLineAndBitmap", 4, 3, 8, BI_RLE8, {1, 3, 0, 0, 1, 2, 0, 1}, "kkkk/gkkk/bkkk"},
    {"Rle8AbsoluteRunPadded", 4, 2, 8, BI_RLE8, {0, 3, 1, 2, 3, 0, 1, 1, 0, 0, 0, 4, 3, 2, 1, 0, 0, 1},
     "bgrw/rgbr"},
    {"Rle8RunPastRightEdgeDropped", 4, 2, 8, BI_RLE8, {6, 2, 1, 1, 0, 0, 0, 1}, "kkkk/gggg"},
    {"Rle8AbsoluteRunPastRightEdgeDropped", 2, 2, 8, BI_RLE8, {0, 3, 1, 2, 3, 0, 0, 0, 1, 3, 0, 1}, "bk/rg"},
    {"Rle8IndexPastPaletteIsBlack", 3, 1, 8, BI_RLE8, {2, 9, 1, 1, 0, 1}, "kkr"},
    {"Rle8DeltaPastTopEnds", 4, 2, 8, BI_RLE8, {1, 1, 0, 2, 0, 5, 1, 2}, "kkkk/rkkk"},
    {"Rle8NoEndMarkerAfterLastRow", 2, 2, 8, BI_RLE8, {2, 1, 0, 0, 2, 2, 0, 0}, "gg/rr"},
    // RLE4
    {"Rle4RunAlternatesNibbles", 5, 1, 4, BI_RLE4, {5, 0x12, 0, 1}, "rgrgr"},
    {"Rle4AbsoluteRunPadded", 5, 2, 4, BI_RLE4, {0, 5, 0x12, 0x30, 0x10, 0, 0, 0, 2, 0x33, 0, 1}, "bbkkk/rgbwr"},
    {"Rle4DeltaLeavesBlack", 3, 2, 4, BI_RLE4, {1, 0x10, 0, 2, 1, 1, 1, 0x30, 0, 1}, "kkb/rkk"},
};
// clang-format on

void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class BmpStream : public BmpFiles, public ::testing::WithParamInterface<RawCase> {};

// Gives each case the same four-colour palette, so any index from 4 up lies past its end. As an
// example, in Rle8DeltaLeavesBlack 1,1 writes one red pixel at the bottom left, 0,2,2,1 moves two
// right and one up to column 3, and 1,2 writes a green one there. The pixels jumped over stay
// black, which gives kkkk/kkkg/rkkk.
TEST_P(BmpStream, DecodesAsExpected) {
  const RawCase& c = GetParam();
  BmpRaw r;
  r.width = c.width;
  r.height = c.height;
  r.bitCount = c.bits;
  r.compression = c.compression;
  r.palette.assign(std::begin(kPalette), std::end(kPalette));
  r.bits = c.data;
  Loaded l = Load(orv::test::EncodeBmpRaw(r));
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l.width, c.width);
  ASSERT_EQ(l.height, c.height);
  EXPECT_EQ(l.Colours(), Pixels(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Streams, BmpStream, ::testing::ValuesIn(kRawCases), ByName());

// A channel is widened by repeating its top bits below it, so that full scale becomes 255 and not
// 248. For 5 bits, 16 gives 16 * 8 + 16 / 4 = 132, or 0x84, and 31 gives 248 + 7 = 255.
TEST_F(BmpFiles, SixteenBitChannelsWidenByBitReplication) {
  // 5-5-5: 0x7FFF white, 0x0001 blue 1 -> 8, 0x4210 (each channel 16) -> 0x84; 5-6-5: green 1 -> 4.
  BmpRaw r;
  r.width = 4;
  r.height = 1;
  r.bitCount = 16;
  // Each pixel is two bytes, low byte first, so 0x10, 0x42 is 0x4210.
  r.bits = {0xFF, 0x7F, 0x01, 0x00, 0x10, 0x42, 0x00, 0x00};
  EXPECT_EQ(Load(orv::test::EncodeBmpRaw(r)).Colours(),
            (std::vector<uint32_t>{0xFFFFFF, 0x000008, 0x848484, 0}));
  r.compression = BI_BITFIELDS;
  r.redMask = 0xF800;
  r.greenMask = 0x07E0;
  r.blueMask = 0x001F;
  // Under the new masks these are 0xFFFF, 0x0020 with the lowest green bit, 0xF800 with full red,
  // and black.
  r.bits = {0xFF, 0xFF, 0x20, 0x00, 0x00, 0xF8, 0x00, 0x00};
  EXPECT_EQ(Load(orv::test::EncodeBmpRaw(r)).Colours(),
            (std::vector<uint32_t>{0xFFFFFF, 0x000400, 0xFF0000, 0}));
}

TEST_F(BmpFiles, ThirtyTwoBitAlphaIsIgnored) {
  BmpRaw r;
  r.width = 2;
  r.height = 1;
  r.bitCount = 32;
  // The bytes of a pixel are blue, green, red and a fourth that must not affect the colour. The
  // two pixels have different fourth bytes, 0xFF and 0x80, and both are dropped.
  r.bits = {0x30, 0x20, 0x10, 0xFF, 0x01, 0x02, 0x03, 0x80};
  EXPECT_EQ(Load(orv::test::EncodeBmpRaw(r)).Colours(), (std::vector<uint32_t>{0x102030, 0x030201}));
}

TEST_F(BmpFiles, PaletteShorterThanDepthAndLimitedByPixelOffset) {
  // biClrUsed 2 on a 4-bit file: index 2 and 3 lie past the palette even though the file holds them.
  BmpRaw r;
  r.width = 4;
  r.height = 1;
  r.bitCount = 4;
  r.palette.assign(std::begin(kPalette), std::end(kPalette));
  r.clrUsed = 2;
  // Indexes 0, 1, 2 and 3, high half first, followed by two bytes that pad the row to four. The
  // same pixels serve both halves of the test, so only the palette length changes the result.
  r.bits = {0x01, 0x23, 0, 0};
  EXPECT_EQ(Load(orv::test::EncodeBmpRaw(r)).Colours(), Pixels("wrkk"));
  // biClrUsed far too large: the palette ends where the pixel data starts.
  r.clrUsed = 0xFFFFFFF0u;
  EXPECT_EQ(Load(orv::test::EncodeBmpRaw(r)).Colours(), Pixels("wrgb"));
}

TEST_F(BmpFiles, LastRowWithoutPaddingLoads) {
  Picture pic = Colourful(3, 2);
  std::vector<uint8_t> bytes = orv::test::EncodeBmp(pic);
  bytes.resize(bytes.size() - 3);  // 9 pixel bytes + 3 padding in the top row
  Loaded l = Load(bytes);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.Colours(), pic.Colours());
  // Rows are stored bottom first, so this takes the red byte of the top right pixel. A file with
  // one incomplete pixel is refused as a whole.
  bytes.pop_back();
  EXPECT_EQ(LoadBytes(bytes), nullptr);
}

TEST_F(BmpFiles, EveryTruncationFails) {
  // Width 8: rows without padding at every depth, so any byte less is a missing pixel. RLE may lose its
  // end-of-bitmap marker after the last end of line.
  Picture few = FewColours(8, 3, 4);
  // Slack is the number of bytes at the end that a file can lose and still load, which is why the
  // loop below stops before that length.
  struct {
    BmpOptions opt;
    size_t slack;
  } cases[] = {{{BmpFormat::kRgb24}, 0}, {{BmpFormat::kBitfields565, false, 124}, 0},
               {{BmpFormat::kPal4}, 0},  {{BmpFormat::kPal8, false, 12}, 0},
               {{BmpFormat::kRle8}, 2},  {{BmpFormat::kRle4}, 2}};
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = orv::test::EncodeBmp(few, c.opt);
    ASSERT_FALSE(bytes.empty());
    ASSERT_NE(LoadBytes(bytes), nullptr);  // the whole file loads (leaked handle is fine in a test)
    // Tries each shorter length from the empty file up, so the cut falls once at every place in
    // the headers, the palette and the pixels.
    for (size_t n = 0; n + c.slack < bytes.size(); ++n) {
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
      // Clears the error of the previous round; otherwise a load that failed without setting one
      // would still pass the check.
      SetLastError(0);
      EXPECT_EQ(LoadBytes(cut), nullptr) << "format " << int(c.opt.format) << ", " << n << " bytes";
      EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
    }
  }
}

TEST_F(BmpFiles, MalformedAndAbsurdHeadersFail) {
  // Both files load as they stand and each patch below changes a single field, apart from the
  // pixel-count case, which changes two. The size of 4 x 2 gives 24-bit rows of 12 bytes, with no
  // padding.
  const std::vector<uint8_t> good = orv::test::EncodeBmp(Colourful(4, 2));
  const std::vector<uint8_t> rle = orv::test::EncodeBmp(FewColours(4, 2, 4), {BmpFormat::kRle8});
  struct Patch {
    const char* name;
    bool rleFile;
    size_t at;
    int width;  // 2 or 4 bytes
    uint32_t value;
  } patches[] = {
      {"magic", false, 0, 2, 0x4D42 + 1},
      {"header size 0", false, orv::test::kBmpInfoSize, 4, 0},
      {"header size 41", false, orv::test::kBmpInfoSize, 4, 41},
      {"header size 64 (OS/2 2)", false, orv::test::kBmpInfoSize, 4, 64},
      {"header size past the file", false, orv::test::kBmpInfoSize, 4, 0x7FFFFFF0},
      {"width 0", false, orv::test::kBmpWidth, 4, 0},
      {"negative width", false, orv::test::kBmpWidth, 4, uint32_t(-4)},
      {"height 0", false, orv::test::kBmpHeight, 4, 0},
      {"width over 16384", false, orv::test::kBmpWidth, 4, 16385},
      {"height over 16384", false, orv::test::kBmpHeight, 4, 16385},
      {"top-down height over 16384", false, orv::test::kBmpHeight, 4, uint32_t(-16385)},
      {"most negative height", false, orv::test::kBmpHeight, 4, 0x80000000u},
      {"over 64 megapixels", false, orv::test::kBmpWidth, 4, 16384},  // with the height below
      {"bit count 0", false, orv::test::kBmpBitCount, 2, 0},
      {"bit count 2", false, orv::test::kBmpBitCount, 2, 2},
      {"bit count 64", false, orv::test::kBmpBitCount, 2, 64},
      {"JPEG compression", false, orv::test::kBmpCompression, 4, 4},
      {"PNG compression", false, orv::test::kBmpCompression, 4, 5},
      {"RLE8 on 24 bits", false, orv::test::kBmpCompression, 4, BI_RLE8},
      {"bitfields on 24 bits", false, orv::test::kBmpCompression, 4, BI_BITFIELDS},
      {"pixel offset past the file", false, orv::test::kBmpOffBits, 4, 0x7FFFFFFF},
      {"pixel offset inside the headers", false, orv::test::kBmpOffBits, 4, 20},
      {"RLE top-down", true, orv::test::kBmpHeight, 4, uint32_t(-2)},
      {"RLE4 on 8 bits", true, orv::test::kBmpCompression, 4, BI_RLE4},
  };
  for (const Patch& p : patches) {
    // Starts from a fresh copy each time, so an earlier patch cannot be the reason for a refusal.
    std::vector<uint8_t> bytes = p.rleFile ? rle : good;
    if (p.width == 2)
      orv::test::PutLe16(bytes, p.at, p.value);
    else
      orv::test::PutLe32(bytes, p.at, p.value);
    // This case needs both sides changed: 16384 x 4097 is 67125248 pixels, just over 64 * 1024 *
    // 1024 = 67108864, while neither side exceeds the limit of 16384 by itself.
    if (std::string(p.name) == "over 64 megapixels") orv::test::PutLe32(bytes, orv::test::kBmpHeight, 4097);
    SetLastError(0);
    EXPECT_EQ(LoadBytes(bytes), nullptr) << p.name;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA)) << p.name;
  }
  // Broken RLE streams.
  for (const std::vector<uint8_t>& stream :
       std::vector<std::vector<uint8_t>>{{2, 1},           // no end and rows left
                                         {0, 5, 1, 2},     // absolute run cut short
                                         {0, 3, 1, 2, 3},  // absolute run without its padding byte
                                         {0, 2, 1},        // delta cut short
                                         {}}) {
    // The header and palette are the same valid ones for each stream, so the refusal comes from
    // the stream alone.
    BmpRaw r;
    r.width = 4;
    r.height = 2;
    r.bitCount = 8;
    r.compression = BI_RLE8;
    r.palette.assign(std::begin(kPalette), std::end(kPalette));
    r.bits = stream;
    EXPECT_EQ(LoadBytes(orv::test::EncodeBmpRaw(r)), nullptr) << stream.size() << "-byte stream";
  }
}

TEST_F(BmpFiles, LoadImageArguments) {
  const std::string path = Write(orv::test::EncodeBmp(Colourful(3, 3)));
  // Asking for a DIB section is allowed together with loading from a file and must not count as an
  // unknown flag.
  HANDLE h = LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(DeleteObject(h));

  // Each case departs from a working call in one respect. Arguments that are not supported give
  // ERROR_INVALID_PARAMETER, a path that does not exist ERROR_FILE_NOT_FOUND, and a path that
  // exists but holds no bitmap ERROR_INVALID_DATA.
  struct {
    const char* name;
    std::string file;
    UINT type, flags;
    int cx, cy;
    DWORD error;
  } cases[] = {
      {"no name", "", IMAGE_BITMAP, LR_LOADFROMFILE, 0, 0, ERROR_INVALID_PARAMETER},
      {"not a bitmap", path, 1, LR_LOADFROMFILE, 0, 0, ERROR_INVALID_PARAMETER},
      {"resource, not a file", path, IMAGE_BITMAP, 0, 0, 0, ERROR_INVALID_PARAMETER},
      {"scaled", path, IMAGE_BITMAP, LR_LOADFROMFILE, 16, 16, ERROR_INVALID_PARAMETER},
      {"missing file", m_dir.File("missing.bmp"), IMAGE_BITMAP, LR_LOADFROMFILE, 0, 0, ERROR_FILE_NOT_FOUND},
      {"a directory", m_dir.Dir(), IMAGE_BITMAP, LR_LOADFROMFILE, 0, 0, ERROR_INVALID_DATA},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    // The case without a file name passes a null pointer, not an empty string.
    EXPECT_EQ(LoadImageA(nullptr, c.file.empty() ? nullptr : c.file.c_str(), c.type, c.cx, c.cy, c.flags),
              nullptr)
        << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
}

TEST_F(BmpFiles, OversizedFileRefusedBeforeReading) {
  // A valid header on a sparse file of 301 MB.
  const std::string path = Write(orv::test::EncodeBmp(Colourful(2, 2)));
  // Growing the file only adds zeros after the complete 2 x 2 bitmap, so its contents would still
  // decode and the length is the only reason left to refuse it.
  std::filesystem::resize_file(path, 301ull * 1024 * 1024);
  SetLastError(0);
  EXPECT_EQ(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
}

}  // namespace
