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

using fixtures::Picture;

struct BitmapDeleter {
  void operator()(HBITMAP__* b) const { DeleteObject(b); }
};
using Bitmap = std::unique_ptr<HBITMAP__, BitmapDeleter>;

Bitmap Load(const std::string& path) {
  return Bitmap(LoadPictureBitmap(reinterpret_cast<LPCWSTR>(fixtures::Wide(path).c_str())));
}

// Red, green, blue and white quadrants of 16 x 16 (aligned to every chroma block size).
Picture Quadrants() {
  return fixtures::MakePicture(32, 32, [](int x, int y) -> uint32_t {
    static const uint32_t c[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    return c[(y / 16) * 2 + x / 16];
  });
}

Picture Pattern(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  return fixtures::MakePicture(w, h, [&](int, int) { return uint32_t(rng()) & 0xFFFFFF; });
}

class PictureFiles : public testing::Test {
 protected:
  fixtures::TempDir m_dir;
};

TEST_F(PictureFiles, BitmapsLoadExactlyWithTheTopRowOnTop) {
  const Picture pic =
      fixtures::MakePicture(5, 3, [](int x, int y) { return uint32_t(0x102030 * (x + 1) + y); });
  for (orvtest::BmpFormat f : {orvtest::BmpFormat::kRgb24, orvtest::BmpFormat::kPal8}) {
    orvtest::BmpOptions o;
    o.format = f;
    Bitmap bm = Load(m_dir.Write("p.bmp", orvtest::EncodeBmp(pic, o)));
    ASSERT_TRUE(bm);
    Picture got = fixtures::ReadBitmap(bm.get());
    EXPECT_EQ(got.width, 5);
    EXPECT_EQ(got.height, 3);
    EXPECT_EQ(got.pixels, pic.pixels);
  }
}

TEST_F(PictureFiles, JpegVariants) {
  struct Case {
    const char* name;
    fixtures::JpegOptions o;
  };
  auto opts = [](int h, int v, bool progressive) {
    fixtures::JpegOptions o;
    o.hSamp = h;
    o.vSamp = v;
    o.progressive = progressive;
    return o;
  };
  fixtures::JpegOptions cmyk;
  cmyk.cmyk = true;
  const Case cases[] = {
      {"4:4:4", opts(1, 1, false)},
      {"4:2:2", opts(2, 1, false)},
      {"4:2:0", opts(2, 2, false)},
      {"4:4:0", opts(1, 2, false)},
      {"4:1:1", opts(4, 1, false)},
      {"progressive 4:2:0", opts(2, 2, true)},
      {"progressive 4:4:4", opts(1, 1, true)},
      {"CMYK", cmyk},
  };
  const Picture pic = Quadrants();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap bm = Load(m_dir.Write("p.jpg", fixtures::EncodeJpeg(pic, c.o)));
    ASSERT_TRUE(bm);
    Picture got = fixtures::ReadBitmap(bm.get());
    ASSERT_EQ(got.width, 32);
    ASSERT_EQ(got.height, 32);
    for (int y = 4; y < 32; y += 16)
      for (int x = 4; x < 32; x += 16)
        EXPECT_LE(fixtures::ChannelDistance(got.At(x + 4, y + 4), pic.At(x + 4, y + 4)), 12) << x << "," << y;
  }
}

TEST_F(PictureFiles, GreyscaleJpeg) {
  const Picture pic =
      fixtures::MakePicture(24, 8, [](int x, int) { return uint32_t(x / 8 * 0x606060 + 0x202020); });
  fixtures::JpegOptions o;
  o.grey = true;
  Bitmap bm = Load(m_dir.Write("g.jpg", fixtures::EncodeJpeg(pic, o)));
  ASSERT_TRUE(bm);
  Picture got = fixtures::ReadBitmap(bm.get());
  for (int x = 4; x < 24; x += 8) {
    const uint32_t p = got.At(x, 4);
    EXPECT_EQ(p >> 16, (p >> 8) & 255);  // grey stays grey
    EXPECT_EQ(p >> 16, p & 255);
    EXPECT_LE(fixtures::ChannelDistance(p, pic.At(x, 4)), 4);
  }
}

fixtures::GifImage Gif(int w, int h) {
  fixtures::GifImage g;
  g.screenWidth = g.width = w;
  g.screenHeight = g.height = h;
  g.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x123456};
  g.background = 4;
  g.indices.resize(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g.indices[size_t(y) * size_t(w) + size_t(x)] = uint8_t((x + 2 * y) % 4);
  return g;
}

// What a decoder should show for the GIF: its screen, background-filled, with the frame on it.
Picture Expected(const fixtures::GifImage& g) {
  return fixtures::MakePicture(g.screenWidth, g.screenHeight, [&](int x, int y) {
    const int fx = x - g.left, fy = y - g.top;
    if (fx < 0 || fy < 0 || fx >= g.width || fy >= g.height) return g.palette[size_t(g.background)];
    const int i = g.indices[size_t(fy) * size_t(g.width) + size_t(fx)];
    return i == g.transparent ? g.palette[size_t(g.background)] : g.palette[size_t(i)];
  });
}

TEST_F(PictureFiles, GifVariants) {
  struct Case {
    const char* name;
    fixtures::GifImage g;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", Gif(9, 6)});
  fixtures::GifImage interlaced = Gif(7, 19);
  interlaced.interlace = true;
  cases.push_back({"interlaced", interlaced});
  fixtures::GifImage transparent = Gif(8, 8);
  transparent.transparent = 2;
  cases.push_back({"transparent", transparent});
  fixtures::GifImage offset = Gif(5, 4);
  offset.screenWidth = 12;
  offset.screenHeight = 10;
  offset.left = 6;
  offset.top = 3;
  cases.push_back({"frame inside a larger screen", offset});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = fixtures::EncodeGif(c.g);
    ASSERT_FALSE(bytes.empty());
    Bitmap bm = Load(m_dir.Write("p.gif", bytes));
    ASSERT_TRUE(bm);
    Picture want = Expected(c.g), got = fixtures::ReadBitmap(bm.get());
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.pixels, want.pixels);
  }
}

// Offset of a JPEG's frame header (the byte after the SOFn marker).
size_t FrameHeader(const std::vector<uint8_t>& j) {
  for (size_t i = 2; i + 9 < j.size(); ++i)
    if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) return i + 2;
  return 0;
}

std::vector<uint8_t> JpegSized(const std::vector<uint8_t>& j, int w, int h) {
  std::vector<uint8_t> b = j;
  const size_t f = FrameHeader(b);
  b[f + 3] = uint8_t(h >> 8);
  b[f + 4] = uint8_t(h);
  b[f + 5] = uint8_t(w >> 8);
  b[f + 6] = uint8_t(w);
  return b;
}

std::vector<uint8_t> Truncated(std::vector<uint8_t> b, size_t keep) {
  b.resize(std::min(keep, b.size()));
  return b;
}

TEST_F(PictureFiles, BadFilesGiveNoBitmap) {
  const Picture pic = Pattern(40, 30, 3);
  const std::vector<uint8_t> bmp = orvtest::EncodeBmp(pic);
  const std::vector<uint8_t> jpeg = fixtures::EncodeJpeg(pic);
  fixtures::JpegOptions po;
  po.progressive = true;
  const std::vector<uint8_t> progressive = fixtures::EncodeJpeg(pic, po);
  const std::vector<uint8_t> gif = fixtures::EncodeGif(Gif(40, 30));
  ASSERT_TRUE(FrameHeader(jpeg) && FrameHeader(progressive));

  std::vector<uint8_t> hugeBmp = bmp;
  orvtest::PutLe32(hugeBmp, orvtest::kBmpWidth, 20000);
  orvtest::PutLe32(hugeBmp, orvtest::kBmpHeight, 20000);
  std::vector<uint8_t> hugeGif = gif, zeroFrameGif = gif, noImageGif(gif.begin(), gif.begin() + 13 + 3 * 8);
  hugeGif[6] = hugeGif[8] = 0x20;  // 20000 (0x4E20) both ways
  hugeGif[7] = hugeGif[9] = 0x4E;
  const size_t frame = 13 + 3 * 8;  // screen descriptor, 8-entry palette, then the image descriptor
  ASSERT_EQ(gif[frame], 0x2C);
  zeroFrameGif[frame + 5] = zeroFrameGif[frame + 6] = 0;
  noImageGif.push_back(0x3B);
  std::vector<uint8_t> wideGif = gif;  // a frame placed beyond every allowed screen
  wideGif[frame + 1] = 0xFF;
  wideGif[frame + 2] = 0xFF;
  std::vector<uint8_t> icon = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0};
  icon.resize(22 + 40, 0);
  std::vector<uint8_t> cursor = icon;
  cursor[2] = 2;
  std::vector<uint8_t> metafile = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 100, 0, 100, 0, 0x60, 0};
  std::vector<uint8_t> garbage(1000);
  std::mt19937 rng(9);
  for (uint8_t& b : garbage) b = uint8_t(rng());
  std::vector<uint8_t> corruptJpeg = jpeg;
  for (size_t i = corruptJpeg.size() / 2; i < corruptJpeg.size() - 2; i += 7) corruptJpeg[i] = 0xFF;

  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"empty", {}},
      {"text", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}},
      {"garbage", garbage},
      {"truncated bitmap", Truncated(bmp, bmp.size() / 2)},
      {"bitmap header only", Truncated(bmp, 30)},
      {"bitmap of 20000 x 20000", hugeBmp},
      {"truncated JPEG", Truncated(jpeg, jpeg.size() / 2)},
      {"truncated progressive JPEG", Truncated(progressive, progressive.size() * 3 / 4)},
      {"JPEG without its end", Truncated(jpeg, jpeg.size() - 2)},
      {"corrupt JPEG", corruptJpeg},
      {"JPEG of 0 x 30", JpegSized(jpeg, 0, 30)},
      {"JPEG of 16385 x 30", JpegSized(jpeg, 16385, 30)},
      {"JPEG of 9000 x 9000", JpegSized(jpeg, 9000, 9000)},
      {"JPEG of 65535 x 65535", JpegSized(progressive, 65535, 65535)},
      {"JPEG signature only", std::vector<uint8_t>{0xFF, 0xD8, 0xFF}},
      {"truncated GIF", Truncated(gif, gif.size() / 2)},
      {"GIF without an image", noImageGif},
      {"GIF screen of 20000 x 20000", hugeGif},
      {"GIF frame of 0 x 0", zeroFrameGif},
      {"GIF frame at x 65535", wideGif},
      {"icon", icon},
      {"cursor", cursor},
      {"metafile", metafile},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Load(m_dir.Write("bad.pic", bytes)));
  }
  EXPECT_FALSE(Load(m_dir.File("missing.jpg")));
  EXPECT_FALSE(Load("/"));
  EXPECT_FALSE(LoadPictureBitmap(nullptr));
}

TEST_F(PictureFiles, IconsLoadAsPicturesWithoutABitmap) {
  std::vector<uint8_t> icon = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 40, 0, 0, 0, 22, 0, 0, 0};
  icon.resize(62, 0);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ASSERT_EQ(stream->Write(icon.data(), ULONG(icon.size()), nullptr), S_OK);
  LARGE_INTEGER zero{};
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  IPicture* picture = nullptr;
  ASSERT_EQ(OleLoadPicture(stream, 0, FALSE, IID_IPicture, reinterpret_cast<void**>(&picture)), S_OK);
  SHORT type = 0;
  OLE_HANDLE handle = 1;
  EXPECT_EQ(picture->get_Type(&type), S_OK);
  EXPECT_EQ(type, PICTYPE_ICON);
  EXPECT_EQ(picture->get_Handle(&handle), S_OK);
  EXPECT_EQ(handle, OLE_HANDLE(0));
  EXPECT_EQ(picture->Release(), 0u);
  EXPECT_EQ(stream->Release(), 0u);
}

TEST_F(PictureFiles, OleLoadPictureGivesABitmapPicture) {
  const Picture pic = Pattern(30, 20, 5);
  const std::vector<uint8_t> bmp = orvtest::EncodeBmp(pic);
  const std::string path = m_dir.Write("p.bmp", bmp);
  IStream* stream = nullptr;
  ASSERT_EQ(SHCreateStreamOnFileW(reinterpret_cast<LPCWSTR>(fixtures::Wide(path).c_str()),
                                  STGM_READ | STGM_SHARE_DENY_WRITE, &stream),
            S_OK);
  IUnknown* unknown = nullptr;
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
  EXPECT_EQ(h, 529);
  ASSERT_EQ(picture->get_Handle(&handle), S_OK);
  Picture got = fixtures::ReadBitmap(reinterpret_cast<HBITMAP>(UINT_PTR(handle)));
  EXPECT_EQ(got.pixels, pic.pixels);
  EXPECT_EQ(picture->Release(), 0u);
  EXPECT_EQ(stream->Release(), 0u);
}

// The bitmap as a resampler picture (24-bit, padded rows, bottom row first).
std::vector<BYTE> Dib24(HBITMAP bm, int w, int h) {
  std::vector<BYTE> bits(PictureRowBytes(w) * size_t(h));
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
    for (size_t i = size_t(w) * 3; i < PictureRowBytes(w); ++i) bits[size_t(y) * PictureRowBytes(w) + i] = 0;
  return bits;
}

TEST_F(PictureFiles, ScaleBitmap) {
  const Picture pic = Pattern(100, 50, 11);
  Bitmap original = Load(m_dir.Write("p.bmp", orvtest::EncodeBmp(pic)));
  ASSERT_TRUE(original);
  const std::vector<BYTE> src = Dib24(original.get(), 100, 50);

  struct Case {
    int w, h;
    bool enlarge;
  };
  for (const Case& c : {Case{160, 120, true}, Case{40, 20, false}, Case{100, 50, false}, Case{100, 90, true},
                        Case{60, 50, false}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    Bitmap scaled(ScaleBitmap(original.get(), c.w, c.h));
    ASSERT_TRUE(scaled);
    int w = 0, h = 0;
    ASSERT_TRUE(fixtures::BitmapSize(scaled.get(), &w, &h));
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    std::vector<BYTE> want(PictureRowBytes(c.w) * size_t(c.h), 0);
    if (c.enlarge)
      ASSERT_TRUE(EnlargePicture24(src.data(), want.data(), 100, 50, WORD(c.w), WORD(c.h)));
    else
      ASSERT_TRUE(ShrinkPicture24(src.data(), want.data(), 100, 50, WORD(c.w), WORD(c.h)));
    for (int y = 0; y < c.h; ++y)
      for (size_t i = size_t(c.w) * 3; i < PictureRowBytes(c.w); ++i)
        want[size_t(y) * PictureRowBytes(c.w) + i] = 0;
    EXPECT_EQ(Dib24(scaled.get(), c.w, c.h), want);
  }
  // Its own size is an exact copy, and the original stays as it was.
  Bitmap same(ScaleBitmap(original.get(), 100, 50));
  EXPECT_EQ(fixtures::ReadBitmap(same.get()).pixels, pic.pixels);
  EXPECT_EQ(fixtures::ReadBitmap(original.get()).pixels, pic.pixels);

  // Growing along one axis and shrinking along the other is refused; in two calls it works.
  EXPECT_FALSE(Bitmap(ScaleBitmap(original.get(), 160, 20)));
  EXPECT_FALSE(Bitmap(ScaleBitmap(original.get(), 20, 120)));
  Bitmap tall(ScaleBitmap(original.get(), 100, 120));
  ASSERT_TRUE(tall);
  Bitmap fitted(ScaleBitmap(tall.get(), 20, 120));
  int w = 0, h = 0;
  ASSERT_TRUE(fixtures::BitmapSize(fitted.get(), &w, &h));
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 120);

  EXPECT_FALSE(Bitmap(ScaleBitmap(original.get(), 0, 50)));
  EXPECT_FALSE(Bitmap(ScaleBitmap(original.get(), 100, 70000)));
  EXPECT_FALSE(Bitmap(ScaleBitmap(original.get(), 16385, 16385)));
  EXPECT_FALSE(Bitmap(ScaleBitmap(nullptr, 10, 10)));
}

}  // namespace
