/*
 * Checks that picture files become the right bitmaps, that unusable ones give none, and that
 * bitmaps scale as the resampler does. Most tests write fixture bytes into a temporary directory,
 * load them by path and compare the pixels read back with the source picture, exactly for BMP and
 * GIF and within a tolerance for JPEG. Two tests call OleLoadPicture on a stream instead, to look
 * at the picture object itself. The bad files come from one table whose damaged flag decides which
 * of two tests takes them. Under Windows builds, tests are skipped or expect other values where
 * Wine's decoders differ.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "picture.h"

namespace {

using orv::test::Picture;

struct BitmapDeleter {
  void operator()(HBITMAP__* b) const { DeleteObject(b); }
};
using Bitmap = std::unique_ptr<HBITMAP__, BitmapDeleter>;

// The caller owns the bitmap through the returned pointer, which is empty when the load fails.
Bitmap Load(const std::string& path) { return Bitmap(LoadPictureBitmap(orv::test::WidePath(path).c_str())); }

using orv::test::Pattern;

class PictureFiles : public testing::Test {
 protected:
  orv::test::TempDir m_dir;
};

TEST_F(PictureFiles, BitmapsLoadExactlyWithTheTopRowOnTop) {
  // All 15 colours differ, so a flipped, shifted or swapped pixel shows, and they fit an eight-bit
  // palette. The largest, 0x5090F0 in pattern terms of x = 4, has room for y without a carry
  // between channels.
  const Picture pic =
      orv::test::MakePicture(5, 3, [](int x, int y) { return uint32_t(0x102030 * (x + 1) + y); });
  for (orv::test::BmpFormat f : {orv::test::BmpFormat::kRgb24, orv::test::BmpFormat::kPal8}) {
    orv::test::BmpOptions o;
    o.format = f;
    Bitmap bm = Load(m_dir.Write("p.bmp", orv::test::EncodeBmp(pic, o)));
    ASSERT_TRUE(bm);
    Picture got = orv::test::ReadBitmap(bm.get());
    EXPECT_EQ(got.width, 5);
    EXPECT_EQ(got.height, 3);
    EXPECT_EQ(got.Colours(), pic.Colours());
  }
}

TEST_F(PictureFiles, JpegVariants) {
  // Sampling 4:4:4, 4:2:2, 4:2:0, 4:4:0 and 4:1:1, baseline and progressive, and Adobe CMYK. Decoders
  // may differ in their inverse DCT and chroma upsampling; one chroma block of 4:1:1 spans both
  // quadrants, so its colours spread furthest.
  int count = 0;
  for (const orv::test::JpegFile& j : orv::test::JpegFiles()) {
    // The grey and pattern files are left out, as their pictures have no quadrants to sample.
    if (std::string(j.name).rfind("quadrants-", 0) != 0) continue;
    SCOPED_TRACE(j.name);
    ++count;
    Bitmap bm = Load(m_dir.Write("p.jpg", orv::test::Data(j.name)));
    ASSERT_TRUE(bm);
    Picture got = orv::test::ReadBitmap(bm.get());
    ASSERT_EQ(got.width, 32);
    ASSERT_EQ(got.height, 32);
    for (int y = 4; y < 32; y += 16)
      for (int x = 4; x < 32; x += 16) {
        // With x and y at 4 or 20, the samples lie at columns 8 and 24 and rows 23 and 7, the
        // middle of each 16 x 16 quadrant and away from the edges where JPEG colours bleed.
        const int row = 31 - (y + 4);  // y + 4 rows from the top
        EXPECT_LE(orv::test::ChannelDistance(got.At(x + 4, row), j.picture.At(x + 4, row)),
                  j.options.hSamp == 4 ? 32 : 12)
            << x << "," << y;
      }
  }
  // Guards the name filter: if files were renamed or dropped, the loop could otherwise pass having
  // checked too little.
  EXPECT_EQ(count, 8);
}

TEST_F(PictureFiles, GreyscaleJpeg) {
  const Picture pic = orv::test::GreyBars();
  Bitmap bm = Load(m_dir.Write("g.jpg", orv::test::Data("grey.jpg")));
  ASSERT_TRUE(bm);
  Picture got = orv::test::ReadBitmap(bm.get());
  // Columns 4, 12 and 20 are the middles of the bars 0x20, 0x80 and 0xE0. Each bar fills whole 8 x
  // 8 blocks, so no block holds an edge and the tolerance can be small.
  for (int x = 4; x < 24; x += 8) {
    const int row = pic.height - 1 - 4;  // the fifth from the top
    const uint32_t p = got.At(x, row);
    EXPECT_EQ(p >> 16, (p >> 8) & 255);  // grey stays grey
    EXPECT_EQ(p >> 16, p & 255);
    EXPECT_LE(orv::test::ChannelDistance(p, pic.At(x, row)), 4);
  }
}

// What a decoder should show for the GIF: its screen, background-filled, with the frame on it.
Picture Expected(const orv::test::GifImage& g) {
  // Here y counts from the top, like the GIF's own rows. For offset.gif the frame covers columns 6
  // to 10 and rows 3 to 6 of a 12 x 10 screen; the rest is 0x123456.
  return orv::test::MakePicture(g.screenWidth, g.screenHeight, [&](int x, int y) {
    const int fx = x - g.left, fy = y - g.top;
    if (fx < 0 || fy < 0 || fx >= g.width || fy >= g.height) return g.palette[size_t(g.background)];
    const int i = g.indices[size_t(fy) * size_t(g.width) + size_t(fx)];
    return i == g.transparent ? g.palette[size_t(g.background)] : g.palette[size_t(i)];
  });
}

// A frame smaller than its screen, or a transparent colour: where Wine and our decoder part.
bool ScreenOrTransparency(const orv::test::GifImage& g) {
  return g.transparent >= 0 || g.left || g.top || g.width != g.screenWidth || g.height != g.screenHeight;
}

// Loads only the GIFs whose ScreenOrTransparency equals the flag, so that the group on which the
// platforms differ can be skipped on its own.
void ExpectGifsLoad(orv::test::TempDir* dir, bool screenOrTransparency) {
  int count = 0;
  for (const orv::test::GifFile& g : orv::test::GifFiles()) {
    if (ScreenOrTransparency(g.image) != screenOrTransparency) continue;
    SCOPED_TRACE(g.name);
    ++count;
    const std::vector<uint8_t> bytes = orv::test::Data(g.name);
    // Data gives an empty vector for an unknown name; stopping here keeps a missing fixture from
    // looking like a decoder failure.
    ASSERT_FALSE(bytes.empty());
    Bitmap bm = Load(dir->Write("p.gif", bytes));
    ASSERT_TRUE(bm);
    Picture want = Expected(g.image), got = orv::test::ReadBitmap(bm.get());
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.Colours(), want.Colours());
  }
  // The plain group has three files and the other two, so a filter that lets nothing through
  // cannot pass.
  EXPECT_GE(count, 2);
}

TEST_F(PictureFiles, GifVariants) { ExpectGifsLoad(&m_dir, false); }  // plain and interlaced

TEST_F(PictureFiles, GifScreenAndTransparentColour) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine's GIF decoder gives the first frame at its own size, not the logical screen, "
                  "and keeps the palette colour under the transparent index";
#endif
  ExpectGifsLoad(&m_dir, true);
}

// Offset of a JPEG's frame header (the byte after the SOFn marker).
size_t FrameHeader(const std::vector<uint8_t>& j) {
  // Starts after the two-byte start marker and takes the first baseline (C0) or progressive (C2)
  // marker. The bound keeps the size fields, up to i + 8, inside the data. Zero means none was
  // found, as a real result is at least 4.
  for (size_t i = 2; i + 9 < j.size(); ++i)
    if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) return i + 2;
  return 0;
}

std::vector<uint8_t> JpegSized(const std::vector<uint8_t>& j, int w, int h) {
  std::vector<uint8_t> b = j;
  const size_t f = FrameHeader(b);
  // From f come two length bytes and one of precision, then height and width, high byte first: a
  // width of 16385 is stored as 0x40, 0x01. The data must have a frame header, which BadFiles
  // checks beforehand.
  b[f + 3] = uint8_t(h >> 8);
  b[f + 4] = uint8_t(h);
  b[f + 5] = uint8_t(w >> 8);
  b[f + 6] = uint8_t(w);
  return b;
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> b, size_t keep) {
  // The minimum keeps resize from lengthening short data with zeros.
  b.resize(std::min(keep, b.size()));
  return b;
}

// A 16 x 16 32-bit icon (type 1) or cursor (type 2) file with one image.
std::vector<uint8_t> IconFile(int type) {
  std::vector<uint8_t> f = {0, 0, uint8_t(type), 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0};
  // That is 40 + 1024 + 64 = 1128 bytes; a mask row of 16 bits is padded to four bytes. The image
  // starts at 22, after the 6-byte file header and one 16-byte entry.
  const uint32_t image = 40 + 16 * 16 * 4 + 16 * 4;  // header, colours, AND mask
  orv::test::PutLe32(f, 14, image);
  orv::test::PutLe32(f, 18, 22);
  orv::test::PutLe32(f, 22, 40);
  orv::test::PutLe32(f, 26, 16);
  orv::test::PutLe32(f, 30, 32);  // twice the height: colours and mask
  orv::test::PutLe16(f, 34, 1);
  orv::test::PutLe16(f, 36, 32);
  f.resize(22 + image, 0);
  for (size_t i = 22 + 40; i < 22 + 40 + 16 * 16 * 4; i += 4) f[i + 2] = f[i + 3] = 0xFF;  // opaque red
  return f;
}

struct BadFile {
  const char* name;
  std::vector<uint8_t> bytes;
  bool damaged;  // damaged data or sizes beyond it: our decoders refuse it, Wine's make a picture
};

// 64-bit Wine's bitmap decoder makes a picture of a file cut inside its header, depending on what the
// process allocated before; 32-bit Wine refuses it.
#ifdef _WIN64
constexpr bool kHeaderCutDamaged = true;
#else
// False keeps the cut header among the files that must give no bitmap, so 32-bit Windows builds
// check it too.
constexpr bool kHeaderCutDamaged = false;
#endif

// Builds each bad file by altering a good one or from scratch. An empty result means that the
// fixtures lack the layout the patches below rely on, so callers must assert that it is not empty.
std::vector<BadFile> BadFiles() {
  const Picture pic = Pattern(40, 30, 3);
  const std::vector<uint8_t> bmp = orv::test::EncodeBmp(pic);
  const std::vector<uint8_t> jpeg = orv::test::Data("pattern.jpg");
  const std::vector<uint8_t> progressive = orv::test::Data("pattern-progressive.jpg");
  const std::vector<uint8_t> gif = orv::test::Data("stripes-40x30.gif");
  if (gif.size() < 64 || !FrameHeader(jpeg) || !FrameHeader(progressive)) return {};

  std::vector<uint8_t> hugeBmp = bmp;
  // Only the header changes; the pixel data is still that of 40 x 30.
  orv::test::PutLe32(hugeBmp, orv::test::kBmpWidth, 20000);
  orv::test::PutLe32(hugeBmp, orv::test::kBmpHeight, 20000);
  // 13 bytes of signature and screen descriptor plus 24 of palette: the copy stops right before
  // the image descriptor. The palette has 8 entries because its five colours are padded to a power
  // of two.
  std::vector<uint8_t> hugeGif = gif, zeroFrameGif = gif, noImageGif(gif.begin(), gif.begin() + 13 + 3 * 8);
  hugeGif[6] = hugeGif[8] = 0x20;  // 20000 (0x4E20) both ways
  hugeGif[7] = hugeGif[9] = 0x4E;
  const size_t frame = 13 + 3 * 8;  // screen descriptor, 8-entry palette, then the image descriptor
  // 0x2C introduces an image descriptor. Anything else at this offset would make the frame patches
  // below hit the wrong bytes.
  if (gif[frame] != 0x2C) return {};
  zeroFrameGif[frame + 5] = zeroFrameGif[frame + 6] = 0;
  // 0x3B is the GIF trailer, so this file ends properly and lacks nothing but an image.
  noImageGif.push_back(0x3B);
  std::vector<uint8_t> wideGif = gif;  // a frame placed beyond every allowed screen
  // These two bytes are the frame's left position, low byte first, giving 65535.
  wideGif[frame + 1] = 0xFF;
  wideGif[frame + 2] = 0xFF;
  std::vector<uint8_t> metafile = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 100, 0, 100, 0, 0x60, 0};
  std::vector<uint8_t> garbage(1000);
  // The fixed seed gives the same garbage on every run.
  std::mt19937 rng(9);
  for (uint8_t& b : garbage) b = uint8_t(rng());
  std::vector<uint8_t> corruptJpeg = jpeg;
  // Only the second half is altered, and the last two bytes, the end marker, stay. The headers
  // remain readable, so the fault appears in the compressed data.
  for (size_t i = corruptJpeg.size() / 2; i < corruptJpeg.size() - 2; i += 7) corruptJpeg[i] = 0xFF;

  return {
      {"empty", {}, false},
      {"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}, false},
      {"garbage", garbage, false},
      {"truncated bitmap", Truncated(bmp, bmp.size() / 2), true},
      {"bitmap header only", Truncated(bmp, 30), kHeaderCutDamaged},
      {"bitmap of 20000 x 20000", hugeBmp, false},
      {"truncated JPEG", Truncated(jpeg, jpeg.size() / 2), false},
      {"truncated progressive JPEG", Truncated(progressive, progressive.size() * 3 / 4), false},
      {"JPEG without its end", Truncated(jpeg, jpeg.size() - 2), false},
      {"corrupt JPEG", corruptJpeg, true},
      {"JPEG of 0 x 30", JpegSized(jpeg, 0, 30), false},
      {"JPEG of 16385 x 30", JpegSized(jpeg, 16385, 30), true},
      {"JPEG of 9000 x 9000", JpegSized(jpeg, 9000, 9000), true},
      {"JPEG of 65535 x 65535", JpegSized(progressive, 65535, 65535), false},
      {"JPEG signature only", std::vector<uint8_t>{0xFF, 0xD8, 0xFF}, false},
      {"truncated GIF", Truncated(gif, gif.size() / 2), false},
      {"GIF without an image", noImageGif, false},
      {"GIF screen of 20000 x 20000", hugeGif, true},
      {"GIF frame of 0 x 0", zeroFrameGif, true},
      {"GIF frame at x 65535", wideGif, true},
      {"icon", IconFile(1), false},
      {"cursor", IconFile(2), false},
      {"metafile", metafile, false},
  };
}

TEST_F(PictureFiles, BadFilesGiveNoBitmap) {
  const std::vector<BadFile> files = BadFiles();
  ASSERT_FALSE(files.empty());
  for (const BadFile& f : files) {
    if (f.damaged) continue;
    SCOPED_TRACE(f.name);
    EXPECT_FALSE(Load(m_dir.Write("bad.pic", f.bytes)));
  }
  // These fail without any picture data: a path that does not exist, a directory and a null path.
  EXPECT_FALSE(Load(m_dir.File("missing.jpg")));
  EXPECT_FALSE(Load(m_dir.Dir()));
  EXPECT_FALSE(LoadPictureBitmap(nullptr));
}

TEST_F(PictureFiles, DamagedFilesGiveNoBitmap) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine's decoders make pictures of truncated and corrupt data and of sizes beyond it";
#endif
  // Takes the entries that BadFilesGiveNoBitmap passes over, so together the two tests cover the
  // whole table.
  const std::vector<BadFile> files = BadFiles();
  ASSERT_FALSE(files.empty());
  for (const BadFile& f : files) {
    if (!f.damaged) continue;
    SCOPED_TRACE(f.name);
    EXPECT_FALSE(Load(m_dir.Write("bad.pic", f.bytes)));
  }
}

TEST_F(PictureFiles, IconsLoadAsPictures) {
  const std::vector<uint8_t> icon = IconFile(1);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(stream->Write(icon.data(), ULONG(icon.size()), nullptr), S_OK);
  // Writing leaves the stream position at the end, and the loader reads from the current position,
  // so it must go back to the start.
  LARGE_INTEGER zero{};
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  IPicture* picture = nullptr;
  ASSERT_EQ(OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(&picture)), S_OK);
  SHORT type = 0;
  // Starts at 1 so that a zero afterwards can only have come from get_Handle.
  OLE_HANDLE handle = 1;
  EXPECT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_ICON);
  EXPECT_EQ(picture->get_Handle(&handle), S_OK);
#ifdef _WIN32
  EXPECT_NE(handle, OLE_HANDLE(0));  // an HICON, not a bitmap
#else
  EXPECT_EQ(handle, OLE_HANDLE(0));  // our layer has no icon objects
#endif
  EXPECT_EQ(picture->Release(), 0u);
  EXPECT_EQ(stream->Release(), 0u);
}

TEST_F(PictureFiles, OleLoadPictureGivesABitmapPicture) {
  const Picture pic = Pattern(30, 20, 5);
  const std::vector<uint8_t> bmp = orv::test::EncodeBmp(pic);
  const std::string path = m_dir.Write("p.bmp", bmp);
  IStream* stream = nullptr;
  ASSERT_EQ(
      SHCreateStreamOnFileW(orv::test::WidePath(path).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, &stream),
      S_OK);
  IUnknown* unknown = nullptr;
  // An interface the picture does not have is refused and the out pointer stays null. The stream
  // is not rewound before the next load, so this call must not use up its data.
  EXPECT_EQ(OleLoadPicture(stream, 0, FALSE, IID_IStream, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  EXPECT_EQ(unknown, nullptr);
  IPicture* picture = nullptr;
  ASSERT_EQ(OleLoadPicture(stream, LONG(bmp.size()), FALSE, IID_IPicture, reinterpret_cast<void**>(&picture)),
            S_OK);
  SHORT type = 0;
  OLE_HANDLE handle = 0;
  OLE_XSIZE_HIMETRIC w = 0;
  OLE_YSIZE_HIMETRIC h = 0;
  EXPECT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_BITMAP);
  EXPECT_EQ(picture->get_Width(&w), S_OK);
  EXPECT_EQ(picture->get_Height(&h), S_OK);
  EXPECT_EQ(w, 794);  // 30 pixels at 96 per inch, in 0.01 mm
  // 20 * 2540 / 96 is 529.17, rounded down; the width's 793.75 rounds up.
  EXPECT_EQ(h, 529);
  ASSERT_EQ(picture->get_Handle(&handle), S_OK);
  // The picture owns this bitmap, so it is not put in a Bitmap, and it is read before the Release
  // below.
  Picture got = orv::test::ReadBitmap(reinterpret_cast<HBITMAP>(UINT_PTR(handle)));
  EXPECT_EQ(got.Colours(), pic.Colours());
  EXPECT_EQ(picture->Release(), 0u);
  EXPECT_EQ(stream->Release(), 0u);
}

// The bitmap as a resampler picture (24-bit, padded rows, bottom row first).
std::vector<BYTE> Dib24(HBITMAP bm, int w, int h) {
  std::vector<BYTE> bits(PaddedRowBytes24(w) * size_t(h));
  BITMAPINFO bi;
  memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(dc, bm, 0, UINT(h), bits.data(), &bi, DIB_RGB_COLORS), h);
  ReleaseDC(nullptr, dc);
  for (int y = 0; y < h; ++y)  // padding bytes carry nothing
    for (size_t i = size_t(w) * 3; i < PaddedRowBytes24(w); ++i)
      bits[size_t(y) * PaddedRowBytes24(w) + i] = 0;
  return bits;
}

// The expected pixels come from calling the resampler directly on the same source bytes, so this
// checks the choice of filter and the conversions around it, not the quality of the filter.
TEST_F(PictureFiles, ScaleBitmap) {
  const Picture pic = Pattern(100, 50, 11);
  Bitmap original = Load(m_dir.Write("p.bmp", orv::test::EncodeBmp(pic)));
  ASSERT_TRUE(original);
  const std::vector<BYTE> src = Dib24(original.get(), 100, 50);

  struct Case {
    int w, h;
    bool enlarge;
  };
  // Besides growing or shrinking both axes, the cases keep one axis as it is: 100 x 90 still
  // counts as enlarging and 60 x 50 as shrinking. The original size goes through the shrink
  // filter.
  for (const Case& c : {Case{160, 120, true}, Case{40, 20, false}, Case{100, 50, false}, Case{100, 90, true},
                        Case{60, 50, false}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Bitmap scaled(ScaleBitmap(original.get(), c.w, c.h));
    ASSERT_TRUE(scaled);
    int w = 0, h = 0;
    ASSERT_TRUE(orv::test::BitmapSize(scaled.get(), &w, &h));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    std::vector<BYTE> want(PaddedRowBytes24(c.w) * size_t(c.h), 0);
    if (c.enlarge)
      ASSERT_TRUE(EnlargePicture24(src.data(), want.data(), 100, 50, WORD(c.w), WORD(c.h)));
    else
      ASSERT_TRUE(ShrinkPicture24(src.data(), want.data(), 100, 50, WORD(c.w), WORD(c.h)));
    for (int y = 0; y < c.h; ++y)
      for (size_t i = size_t(c.w) * 3; i < PaddedRowBytes24(c.w); ++i)
        want[size_t(y) * PaddedRowBytes24(c.w) + i] = 0;
    EXPECT_EQ(Dib24(scaled.get(), c.w, c.h), want);
  }
  // Its own size is an exact copy, and the original stays as it was.
  Bitmap same(ScaleBitmap(original.get(), 100, 50));
  EXPECT_EQ(orv::test::ReadBitmap(same.get()).Colours(), pic.Colours());
  EXPECT_EQ(orv::test::ReadBitmap(original.get()).Colours(), pic.Colours());

  // Growing along one axis and shrinking along the other is refused; in two calls it works.
  EXPECT_FALSE(Bitmap(ScaleBitmap(original.get(), 160, 20)));
  EXPECT_FALSE(Bitmap(ScaleBitmap(original.get(), 20, 120)));
  // The height grows first, to 100 x 120, then the width shrinks to 20, so neither call mixes
  // directions.
  Bitmap tall(ScaleBitmap(original.get(), 100, 120));
  ASSERT_TRUE(tall);
  Bitmap fitted(ScaleBitmap(tall.get(), 20, 120));
  int w = 0, h = 0;
  ASSERT_TRUE(orv::test::BitmapSize(fitted.get(), &w, &h));
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 120);

  EXPECT_FALSE(Bitmap(ScaleBitmap(original.get(), 0, 50)));
  // 70000 does not fit the 16-bit sizes the resampler takes; cut down to a WORD it would become
  // 4464.
  EXPECT_FALSE(Bitmap(ScaleBitmap(original.get(), 100, 70000)));
#ifndef _WIN64
  // A surface the platform cannot hold (a 64-bit Windows process can hold this one).
  EXPECT_FALSE(Bitmap(ScaleBitmap(original.get(), 16385, 16385)));
#endif
  EXPECT_FALSE(Bitmap(ScaleBitmap(nullptr, 10, 10)));
}

}  // namespace
