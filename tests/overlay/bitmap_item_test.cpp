// Building bitmap items from BMP files next to the program.
#include <filesystem>
#include <string>
#include <vector>

#include "bmp_writer.h"
#include "overlay_fixture.h"

namespace {

namespace fs = std::filesystem;
using orv::test::OverlayTest;
using orv::test::PixelAt;
using orv::test::Stamp;

fs::path ProgramDir() {
  char path[1024];
  const DWORD n = GetModuleFileNameA(GetModuleHandleA(nullptr), path, sizeof(path));
  // EXPECT, not ASSERT: an ASSERT returns without a value, so it does not compile in a function
  // that returns a path.
  EXPECT_GT(n, 0u);
  return fs::path(std::string(path, n)).parent_path();
}

// 0xRRGGBB as the packed value of a stored pixel.
DWORD Packed(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Each test writes its pictures with Write, loads one by its bare name with Build and compares the
// item's stored pixels. Pictures lie in real directories outside the test's control, so each path
// must be in m_written for TearDown to delete it.
class BitmapItemTest : public OverlayTest {
 protected:
  void TearDown() override {
    std::error_code ec;
    // remove_all, because an entry may be a folder with files in it. A path already gone with its
    // folder is no error, and the error_code form does not throw.
    for (const fs::path& p : m_written) fs::remove_all(p, ec);
    OverlayTest::TearDown();
  }
  // Writes name.bmp into dir (the program's directory by default).
  void Write(const std::string& name, const orv::test::Picture& picture, orv::test::BmpOptions options = {},
             const fs::path& dir = ProgramDir()) {
    // The extension is appended as text, so dots in the name survive: "." gives "..bmp".
    const fs::path file = dir / (name + ".bmp");
    ASSERT_TRUE(orv::test::WriteBmp(file.string(), picture, options)) << file;
    m_written.push_back(file);
  }
  // Places the item at x 7, y 9 and returns Initialize's code: 0 when loaded, -6 when the picture
  // is refused or cannot be read.
  int Build(const std::string& face) { return m_item.Initialize(("_BITMAP_-7-9-" + face).c_str(), Stamp()); }
  // Expects the image to be the picture, bottom row first, in packed rows.
  void ExpectPicture(const orv::test::Picture& picture, const orv::test::BmpOptions& options) {
    // The size comes first: a mismatch returns here, before the loop reads pixels by the picture's
    // dimensions.
    ASSERT_EQ(m_item.m_width, picture.width);
    ASSERT_EQ(m_item.m_height, picture.height);
    for (int r = 0; r < picture.height; ++r)
      for (int c = 0; c < picture.width; ++c)
        ASSERT_EQ(PixelAt(m_item, r, c), Packed(orv::test::BmpStoredColour(picture.At(c, r), options)))
            << r << "," << c;
  }
  // One item serves a whole test, so a second Build in the same test initialises an item that has
  // been used already.
  COverlayItem m_item;
  std::vector<fs::path> m_written;
};

TEST_F(BitmapItemTest, LoadsEveryDepthAsPackedRowsWithTheBottomLeftKey) {
  using orv::test::BmpFormat;
  // Fifteen different colours, few enough for a 16-entry palette. The largest, at x 4, y 2, is
  // 0x50A0F0 + 0x0A0C0E = 0x5AACFE, so no channel carries into the next.
  const orv::test::Picture many = orv::test::MakePicture(
      5, 3, [](int x, int y) { return uint32_t(0x102030 * (x + 1) + 0x050607 * y) & 0xFFFFFFu; });
  const orv::test::Picture two =
      orv::test::MakePicture(5, 3, [](int x, int y) { return (x + y) % 2 ? 0xFFFFFFu : 0x204060u; });
  const struct {
    const char* name;
    BmpFormat format;
  } cases[] = {
      {"rgb24", BmpFormat::kRgb24},   {"rgb32", BmpFormat::kRgb32}, {"bf565", BmpFormat::kBitfields565},
      {"rgb555", BmpFormat::kRgb555}, {"pal8", BmpFormat::kPal8},   {"pal4", BmpFormat::kPal4},
      {"pal1", BmpFormat::kPal1},     {"rle8", BmpFormat::kRle8},   {"rle4", BmpFormat::kRle4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const orv::test::BmpOptions options(c.format);
    // One bit per pixel can tell only two colours apart, hence the checkerboard.
    const orv::test::Picture& picture = c.format == BmpFormat::kPal1 ? two : many;
    const std::string name = std::string("overlay_test_") + c.name;
    Write(name, picture, options);
    ASSERT_EQ(Build(name), 0);
    EXPECT_EQ(m_item.m_x, 7);
    EXPECT_EQ(m_item.m_y, 9);
    // Compared with the colour as the format stores it, since 5- and 6-bit channels cannot hold
    // all 8 bits.
    ExpectPicture(picture, options);
    EXPECT_EQ(m_item.m_keyColor, Packed(orv::test::BmpStoredColour(picture.At(0, 0), options)));
  }
}

TEST_F(BitmapItemTest, TopDownFileIsStoredBottomRowFirst) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine's LoadImageA gives a black bitmap for a top-down file";
#endif
  const orv::test::Picture picture =
      orv::test::MakePicture(5, 3, [](int x, int y) { return uint32_t(0x102030 * (x + 1) + 0x050607 * y); });
  const orv::test::BmpOptions options(orv::test::BmpFormat::kRgb24, true);
  Write("overlay_test_topdown", picture, options);
  ASSERT_EQ(Build("overlay_test_topdown"), 0);
  ExpectPicture(picture, options);
  EXPECT_EQ(m_item.m_keyColor, Packed(picture.At(0, 0)));
}

TEST_F(BitmapItemTest, OddWidthIsRepackedWithoutSlant) {
  // 101 pixels: rows of 303 bytes, padded to 304 in the file and by the reader.
  const orv::test::Picture picture = orv::test::MakePicture(
      101, 4, [](int x, int y) { return uint32_t(x * 2 + 1) << 16 | uint32_t(y + 1) << 8; });
  Write("overlay_test_wide", picture);
  ASSERT_EQ(Build("overlay_test_wide"), 0);
  ExpectPicture(picture, {});
}

TEST_F(BitmapItemTest, BlackBottomLeftMakesBlackTransparent) {
  // The function's y counts from the top, unlike the rows of the item: (0, 1) is the bottom-left
  // pixel, which sets the key, and (2, 0) the top-right one.
  const orv::test::Picture picture = orv::test::MakePicture(
      3, 2, [](int x, int y) { return (x == 0 && y == 1) || (x == 2 && y == 0) ? 0u : 0xC08040u; });
  Write("overlay_test_black", picture);
  ASSERT_EQ(Build("overlay_test_black"), 0);
  EXPECT_EQ(m_item.m_keyColor, 0u);

  // Drawn at (0, 0) on a 3 x 2 frame: the two black pixels leave the frame alone.
  m_item.m_x = m_item.m_y = 0;
  // Three rows' worth of nothing is added: 18 bytes, rows packed without padding.
  std::vector<BYTE> frame(3 * 2 * 3, 0x11);
  ASSERT_EQ(m_item.Draw(3, 2, frame.data(), 255), 0);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 3; ++c) {
      const BYTE* p = &frame[size_t(r * 3 + c) * 3];
      const bool black = (r == 0 && c == 0) || (r == 1 && c == 2);
      // At opacity 255 the blend divides by 256, so 0x40 becomes 0x3F and 0xC0 becomes 0xBF; the
      // background adds nothing.
      EXPECT_EQ(p[0], black ? 0x11 : (0x40 * 255) >> 8) << r << "," << c;
      EXPECT_EQ(p[2], black ? 0x11 : (0xC0 * 255) >> 8) << r << "," << c;
    }
  }
}

// The only pixel is also the bottom-left one, so its colour becomes the key and it is left out of
// the drawing.
TEST_F(BitmapItemTest, OnePixelBitmapDrawsNothing) {
  Write("overlay_test_dot", orv::test::MakePicture(1, 1, [](int, int) { return 0x123456u; }));
  ASSERT_EQ(Build("overlay_test_dot"), 0);
  EXPECT_EQ(m_item.m_keyColor, RGB(0x12, 0x34, 0x56));
  m_item.m_x = m_item.m_y = 0;
  std::vector<BYTE> frame(2 * 2 * 3, 0x77);
  ASSERT_EQ(m_item.Draw(2, 2, frame.data(), 255), 0);
  EXPECT_EQ(frame, std::vector<BYTE>(2 * 2 * 3, 0x77));
}

TEST_F(BitmapItemTest, MissingOrDamagedFileIsCodeMinus6) {
  EXPECT_EQ(Build("overlay_test_missing"), -6);
  // The right signature, but only 5 bytes, less than the 14-byte BMP file header.
  std::vector<uint8_t> junk = {'B', 'M', 1, 2, 3};
  const fs::path file = ProgramDir() / "overlay_test_junk.bmp";
  ASSERT_TRUE(orv::test::WriteBytes(file.string(), junk));
  // Written without Write, so it has to be listed for removal here.
  m_written.push_back(file);
  EXPECT_EQ(Build("overlay_test_junk"), -6);
  EXPECT_EQ(m_item.m_pixels, nullptr);
}

TEST_F(BitmapItemTest, FacesThatLeaveTheProgramDirectoryAreRefused) {
  const orv::test::Picture picture = orv::test::MakePicture(2, 2, [](int, int) { return 0x00FF00u; });
  // Files the unsafe faces would reach.
  const fs::path sub = ProgramDir() / "overlay_test_sub";
  fs::create_directories(sub);
  // Listed before the file inside it; TearDown removes the folder whole and then finds that file
  // gone.
  m_written.push_back(sub);
  Write("inner", picture, {}, sub);
  // These files really exist, so a -6 for a face that leads to one cannot be put down to a missing
  // file.
  Write("overlay_test_up", picture, {}, ProgramDir().parent_path());
  Write(".", picture);   // the file "..bmp"
  Write("..", picture);  // the file "...bmp"
  for (const char* face : {"overlay_test_sub/inner", "overlay_test_sub\\inner", "../overlay_test_up",
                           "..\\overlay_test_up", "/etc/passwd", ".", ".."}) {
    EXPECT_EQ(Build(face), -6) << face;
    EXPECT_EQ(m_item.m_pixels, nullptr) << face;
  }
  // A name of its own with dots is fine.
  Write("overlay_test.v2", picture);
  EXPECT_EQ(Build("overlay_test.v2"), 0);
}

TEST_F(BitmapItemTest, PathLongerThanTheBufferIsNotRead) {
  // Directory, separator, name and ".bmp" must fit in 511 characters.
  EXPECT_EQ(Build(std::string(600, 'n')), -6);
  EXPECT_EQ(m_item.m_pixels, nullptr);
}

}  // namespace
