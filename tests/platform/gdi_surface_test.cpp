// Surfaces, objects and device-independent bits of the native GDI layer.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "orvwin.h"

namespace {

// A memory context with a w x h surface selected, released on every path.
struct Surface {
  // Keeps the bitmap that SelectObject hands back, because the destructor has to select it again
  // before it can delete its own.
  Surface(int w, int h) : width(w), height(h) {
    screen = GetDC(GetDesktopWindow());
    dc = CreateCompatibleDC(screen);
    bitmap = CreateCompatibleBitmap(screen, w, h);
    old = SelectObject(dc, bitmap);
  }
  // The order matters: DeleteObject refuses a bitmap that is still selected, so the old one goes
  // back first. The memory context is deleted, while the screen context is released to the window
  // it came from.
  ~Surface() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(GetDesktopWindow(), screen);
  }
  // The right and bottom edges are exclusive, so Fill(x, y, x + 1, y + 1, c) sets one pixel. The
  // brush is passed to FillRect and not selected, so it can be deleted at once.
  void Fill(int x0, int y0, int x1, int y1, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    RECT r{x0, y0, x1, y1};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  // Every pixel as 0x00RRGGBB, top row first.
  std::vector<uint32_t> Pixels() {
    std::vector<uint32_t> px(size_t(width) * height);
    BITMAPINFO bi{};
    // The negative height asks for rows from the top down, and 32 bits per pixel leaves no row
    // padding, so pixel (x, y) lands at index y * width + x.
    bi.bmiHeader = Header(width, -height, 32);
    EXPECT_EQ(GetDIBits(dc, bitmap, 0, UINT(height), px.data(), &bi, DIB_RGB_COLORS), height);
    return px;
  }
  uint32_t At(int x, int y) { return Pixels()[size_t(y) * width + x]; }
  // The sign of h selects the row order: positive is bottom-up, negative top-down. The image size
  // stays 0, which is allowed for BI_RGB.
  static BITMAPINFOHEADER Header(int w, int h, int bits) {
    BITMAPINFOHEADER hd{};
    hd.biSize = sizeof hd;
    hd.biWidth = w;
    hd.biHeight = h;
    hd.biPlanes = 1;
    hd.biBitCount = WORD(bits);
    hd.biCompression = BI_RGB;
    return hd;
  }
  int width, height;
  HDC screen, dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

// Distinct colour of pixel (x, y), as COLORREF and as 0x00RRGGBB.
COLORREF Ref(int x, int y) { return RGB(10 + x, 100 + y, 200 + x + y); }
// COLORREF keeps red in the low byte, while a 32-bit pixel keeps blue there. Pixel (1, 2) has red
// 11, green 102 and blue 203, so Ref gives 0xCB660B and Rgb gives 0x0B66CB.
uint32_t Rgb(int x, int y) { return uint32_t(10 + x) << 16 | uint32_t(100 + y) << 8 | uint32_t(200 + x + y); }

// Gives each pixel its own colour, so a shifted, flipped or mirrored copy shows up in a
// comparison. The blue channel is 200 + x + y and must stay below 256, which holds for the small
// surfaces used here: at 5 x 3 it reaches 206.
void Paint(Surface& s) {
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) s.Fill(x, y, x + 1, y + 1, Ref(x, y));
}

TEST(GdiSurface, FillReadsBackExactly) {
  // The first and last colours differ in their red and blue bytes, so swapped channels would fail;
  // black and white test the ends of the range.
  for (COLORREF c : {COLORREF(0xFD02FE), COLORREF(0x000000), COLORREF(0xFFFFFF), COLORREF(0x010203)}) {
    Surface s(8, 4);
    s.Fill(0, 0, 8, 4, c);
    BITMAPINFO bi{};
    bi.bmiHeader = Surface::Header(8, 4, 24);
    std::vector<BYTE> bits(8 * 3 * 4);
    ASSERT_EQ(GetDIBits(s.dc, s.bitmap, 0, 4, bits.data(), &bi, DIB_RGB_COLORS), 4);
    for (size_t i = 0; i < bits.size(); i += 3) {
      // Memory holds blue, green, red. Putting the first byte highest gives the COLORREF layout,
      // which compares directly with c. Rows are 8 * 3 = 24 bytes, already a multiple of 4, so
      // stepping by 3 meets no padding.
      uint32_t packed = uint32_t(bits[i]) << 16 | uint32_t(bits[i + 1]) << 8 | bits[i + 2];
      ASSERT_EQ(packed, c) << "byte " << i;
    }
  }
}

TEST(GdiSurface, FillRectIsClipped) {
  Surface s(4, 4);
  s.Fill(0, 0, 4, 4, 0);
  // Clipped to the surface, this leaves rows 2 and 3, which are indexes 8 to 15 of the 16 pixels.
  s.Fill(-10, 2, 100, 100, RGB(255, 0, 0));
  s.Fill(3, 0, 1, 4, RGB(0, 255, 0));  // empty: right < left
  std::vector<uint32_t> px = s.Pixels();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(px[i], i < 8 ? 0u : 0xFF0000u) << i;
}

TEST(GdiSurface, GetDIBits24BottomUpPadsRows) {
  Surface s(5, 3);
  Paint(s);
  BITMAPINFO bi{};
  bi.bmiHeader = Surface::Header(5, 3, 24);
  const int stride = 16;  // 15 bytes padded to 16
  // The buffer starts as 0xAA so that a zero in the padding byte proves the call wrote it.
  std::vector<BYTE> bits(stride * 3, 0xAA);
  ASSERT_EQ(GetDIBits(s.dc, s.bitmap, 0, 3, bits.data(), &bi, DIB_RGB_COLORS), 3);
  for (int scan = 0; scan < 3; ++scan) {
    int y = 2 - scan;  // first row in memory is the bottom row
    for (int x = 0; x < 5; ++x) {
      const BYTE* p = &bits[scan * stride + x * 3];
      EXPECT_EQ(uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0], Rgb(x, y)) << x << "," << y;
    }
    EXPECT_EQ(bits[scan * stride + 15], 0) << "padding of scan " << scan;
  }
}

TEST(GdiSurface, GetDIBitsStartAndLines) {
  Surface s(2, 4);
  Paint(s);
  struct Case {
    UINT start, lines;
    // Start counts scans from the bottom row, and the result is the number of rows delivered.
    // Start 1 with 2 lines gives y = 2 and then y = 1. Start 2 with 10 lines is cut to the 2 rows
    // that remain, and start 4 is past the end and gives 0.
    int rows;
  } cases[] = {{0, 4, 4}, {1, 2, 2}, {2, 10, 2}, {3, 1, 1}, {4, 1, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    BITMAPINFO bi{};
    bi.bmiHeader = Surface::Header(2, 4, 32);
    std::vector<uint32_t> bits(8, 0xDEADBEEF);
    ASSERT_EQ(GetDIBits(s.dc, s.bitmap, c.start, c.lines, bits.data(), &bi, DIB_RGB_COLORS), c.rows)
        << c.start << "+" << c.lines;
    for (int i = 0; i < c.rows; ++i) {
      int y = 3 - int(c.start) - i;
      EXPECT_EQ(bits[i * 2], Rgb(0, y));
      EXPECT_EQ(bits[i * 2 + 1], Rgb(1, y));
    }
    if (c.rows < 4) {
      // The marker has to survive right after the last delivered row. With all 4 rows delivered
      // there is no such element, hence the condition.
      EXPECT_EQ(bits[c.rows * 2], 0xDEADBEEF) << "row past the delivered ones";
    }
  }
}

TEST(GdiSurface, GetDIBits32TopDown) {
  Surface s(3, 2);
  Paint(s);
  std::vector<uint32_t> px = s.Pixels();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(px[y * 3 + x], Rgb(x, y));
}

TEST(GdiSurface, GetDIBitsHeaderQuery) {
  Surface s(7, 5);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // A null buffer and a zero bit count turn the call into a query that fills in the header. The
  // image size becomes 7 * 4 * 5 = 140 bytes.
  EXPECT_NE(GetDIBits(s.dc, s.bitmap, 0, 5, nullptr, &bi, DIB_RGB_COLORS), 0);
  EXPECT_EQ(bi.bmiHeader.biWidth, 7);
  EXPECT_EQ(bi.bmiHeader.biHeight, 5);
  EXPECT_EQ(bi.bmiHeader.biPlanes, 1);
  EXPECT_EQ(bi.bmiHeader.biBitCount, 32);
  EXPECT_EQ(bi.bmiHeader.biCompression, DWORD(BI_RGB));
  EXPECT_EQ(bi.bmiHeader.biSizeImage, 7u * 4 * 5);
}

// The cases cover unsupported depths, compressions other than BI_RGB, a zero width or height, and
// a header size of 12. The 256-byte buffer is larger than a 4 x 4 image at 32 bits needs (64), so
// its size is no reason for a refusal. Reading and writing must both refuse.
TEST(GdiSurface, DIBitsRefuseOtherFormats) {
  Surface s(4, 4);
  std::vector<BYTE> bits(256);
  struct Case {
    WORD bits;
    DWORD compression;
    LONG width, height;
    DWORD size;
  } cases[] = {{8, BI_RGB, 4, 4, 40},   {16, BI_RGB, 4, 4, 40}, {32, BI_BITFIELDS, 4, 4, 40},
               {24, BI_RLE8, 4, 4, 40}, {24, BI_RGB, 0, 4, 40}, {24, BI_RGB, 4, 0, 40},
               {24, BI_RGB, 4, 4, 12}};
  for (const Case& c : cases) {
    BITMAPINFO bi{};
    bi.bmiHeader = Surface::Header(c.width, c.height, c.bits);
    bi.bmiHeader.biCompression = c.compression;
    bi.bmiHeader.biSize = c.size;
    EXPECT_EQ(GetDIBits(s.dc, s.bitmap, 0, 4, bits.data(), &bi, DIB_RGB_COLORS), 0) << c.bits;
    EXPECT_EQ(SetDIBits(s.dc, s.bitmap, 0, 4, bits.data(), &bi, DIB_RGB_COLORS), 0) << c.bits;
  }
}

TEST(GdiSurface, SetDIBitsRoundTrip) {
  struct Case {
    int bits;
    bool topDown;
  } cases[] = {{24, false}, {24, true}, {32, false}, {32, true}};
  const int w = 5, h = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << (c.topDown ? " top-down" : " bottom-up"));
    // Rows are rounded up to a multiple of 4 bytes. For 5 pixels, 24 bits give 15, then (15 + 3) &
    // ~3 = 16; 32 bits give 20, which stays 20.
    int bpp = c.bits / 8, stride = (w * bpp + 3) & ~3;
    std::vector<BYTE> in(size_t(stride) * h, 0);
    for (int scan = 0; scan < h; ++scan) {
      int y = c.topDown ? scan : h - 1 - scan;
      for (int x = 0; x < w; ++x) {
        BYTE* p = &in[scan * stride + x * bpp];
        uint32_t v = Rgb(x, y);
        p[0] = BYTE(v), p[1] = BYTE(v >> 8), p[2] = BYTE(v >> 16);
        if (bpp == 4) p[3] = 0x7F;  // the reserved byte is ignored
      }
    }
    Surface s(w, h);
    BITMAPINFO bi{};
    bi.bmiHeader = Surface::Header(w, c.topDown ? -h : h, c.bits);
    ASSERT_EQ(SetDIBits(s.dc, s.bitmap, 0, UINT(h), in.data(), &bi, DIB_RGB_COLORS), h);
    std::vector<uint32_t> px = s.Pixels();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(px[y * w + x], Rgb(x, y)) << x << "," << y;
    // Starting from 0xAA makes the comparison cover padding as well: the output must hold zeros
    // there, like the input.
    std::vector<BYTE> out(in.size(), 0xAA);
    ASSERT_EQ(GetDIBits(s.dc, s.bitmap, 0, UINT(h), out.data(), &bi, DIB_RGB_COLORS), h);
    // The fourth byte went in as 0x7F but reads back as 0, so the expected data is changed to
    // match before the comparison.
    if (bpp == 4) {
      for (size_t i = 3; i < in.size(); i += 4) in[i] = 0;
    }
    EXPECT_EQ(out, in);
  }
}

// The model below works out each destination pixel on its own. For {-2, 1, 4, 4, 1, 0},
// destination (0, 1) reads source (3, 0), while (1, 1) would read column 4, outside the source,
// and stays black. A copy that is empty or wholly clipped away still reports success.
TEST(GdiSurface, BitBltCopiesAndClips) {
  struct Case {
    int x, y, cx, cy, x1, y1;
  } cases[] = {
      {0, 0, 4, 4, 0, 0},   {1, 1, 2, 2, 0, 0},   {2, -1, 4, 4, 0, 0}, {-2, 1, 4, 4, 1, 0},
      {0, 0, 4, 4, -1, -2}, {3, 3, 10, 10, 2, 2}, {0, 0, 0, 4, 0, 0},  {5, 0, 4, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.cx << "x" << c.cy << " from " << c.x1
                                    << "," << c.y1);
    Surface src(4, 4), dst(4, 4);
    Paint(src);
    dst.Fill(0, 0, 4, 4, 0);
    ASSERT_TRUE(BitBlt(dst.dc, c.x, c.y, c.cx, c.cy, src.dc, c.x1, c.y1, SRCCOPY));
    std::vector<uint32_t> px = dst.Pixels();
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        int sx = x - c.x + c.x1, sy = y - c.y + c.y1;
        bool copied = x >= c.x && x < c.x + c.cx && y >= c.y && y < c.y + c.cy && sx >= 0 && sx < 4 &&
                      sy >= 0 && sy < 4;
        EXPECT_EQ(px[y * 4 + x], copied ? Rgb(sx, sy) : 0u) << x << "," << y;
      }
    }
  }
}

TEST(GdiSurface, BitBltWithinOneSurface) {
  Surface s(4, 4);
  Paint(s);
  // Source and destination overlap, with the destination one pixel down and right. A plain forward
  // copy would read pixels it had already overwritten and spread pixel (0, 0) along the diagonal.
  ASSERT_TRUE(BitBlt(s.dc, 1, 1, 3, 3, s.dc, 0, 0, SRCCOPY));
  std::vector<uint32_t> px = s.Pixels();
  for (int y = 1; y < 4; ++y)
    for (int x = 1; x < 4; ++x) EXPECT_EQ(px[y * 4 + x], Rgb(x - 1, y - 1));
  EXPECT_FALSE(BitBlt(s.dc, 0, 0, 1, 1, s.dc, 0, 0, 0x00EE0086));  // only SRCCOPY
}

TEST(GdiSurface, BitmapSizes) {
  HDC screen = GetDC(nullptr);
  struct Case {
    int w, h;
    bool ok;
  } cases[] = {{1, 1, true},   {250, 40, true},   {16384, 1, true},  {0, 0, false},        {0, 5, false},
               {5, -1, false}, {16385, 1, false}, {1, 16385, false}, {16384, 16384, false}};
  for (const Case& c : cases) {
    HBITMAP bm = CreateCompatibleBitmap(screen, c.w, c.h);
    EXPECT_EQ(bm != nullptr, c.ok) << c.w << "x" << c.h;
    if (!bm) continue;
    BITMAP info{};
    EXPECT_EQ(GetObjectA(bm, sizeof info, &info), int(sizeof info));
    EXPECT_EQ(info.bmType, 0);
    EXPECT_EQ(info.bmWidth, c.w);
    EXPECT_EQ(info.bmHeight, c.h);
    EXPECT_EQ(info.bmWidthBytes, c.w * 4);
    EXPECT_EQ(info.bmPlanes, 1);
    EXPECT_EQ(info.bmBitsPixel, 32);
    // A size of 0 with a null buffer asks how many bytes are needed. A buffer one byte short gets
    // nothing and returns 0.
    EXPECT_EQ(GetObjectA(bm, 0, nullptr), int(sizeof info));
    EXPECT_EQ(GetObjectA(bm, sizeof info - 1, &info), 0);
    EXPECT_TRUE(DeleteObject(bm));
  }
  ReleaseDC(nullptr, screen);
}

TEST(GdiSurface, MemoryContextStartsWithOnePixelBitmap) {
  // Both contexts and bitmaps here are made without a screen context. The initial 1 x 1 bitmap
  // belongs to the context, so the test must not delete it, and its handle is dead once DeleteDC
  // returns.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(dc, 3, 3);
  HGDIOBJ first = SelectObject(dc, bm);
  ASSERT_NE(first, nullptr);
  BITMAP info{};
  ASSERT_EQ(GetObjectA(first, sizeof info, &info), int(sizeof info));
  EXPECT_EQ(info.bmWidth, 1);
  EXPECT_EQ(info.bmHeight, 1);
  EXPECT_EQ(SelectObject(dc, first), bm);  // the previous bitmap comes back
  EXPECT_TRUE(DeleteObject(bm));
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(GetObjectA(first, sizeof info, &info), 0) << "the default bitmap goes with its context";
}

TEST(GdiSurface, SelectedObjectsAreNotDeleted) {
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTA lf{};
  lf.lfHeight = 12;
  HGDIOBJ objects[] = {CreateCompatibleBitmap(dc, 2, 2), CreateFontIndirectA(&lf), CreateSolidBrush(0),
                       CreatePen(PS_SOLID, 1, 0)};
  std::vector<HGDIOBJ> previous;
  for (HGDIOBJ o : objects) {
    ASSERT_NE(o, nullptr);
    previous.push_back(SelectObject(dc, o));
    ASSERT_NE(previous.back(), nullptr);
    // The refusal must leave the object whole, because the same handle is deleted successfully
    // further down.
    EXPECT_FALSE(DeleteObject(o));
  }
  // Each object replaces the selected one of its own kind, so the four can be restored in any
  // order.
  for (HGDIOBJ o : previous) SelectObject(dc, o);
  for (HGDIOBJ o : objects) {
    EXPECT_TRUE(DeleteObject(o));
    EXPECT_FALSE(DeleteObject(o)) << "deleted twice";
  }
  // A context releases its selection when deleted.
  HBITMAP bm = CreateCompatibleBitmap(dc, 2, 2);
  SelectObject(dc, bm);
  EXPECT_TRUE(DeleteDC(dc));
  // Deleting the context only ends the selection; the bitmap is still alive and its creator has to
  // delete it.
  EXPECT_TRUE(DeleteObject(bm));
}

TEST(GdiSurface, BitmapLivesInOneContext) {
  HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(a, 2, 2);
  HGDIOBJ oldA = SelectObject(a, bm);
  // A bitmap already selected in one context cannot enter a second. Selecting it again where it
  // already is succeeds and returns the bitmap itself.
  EXPECT_EQ(SelectObject(b, bm), nullptr);
  EXPECT_EQ(SelectObject(a, bm), bm);
  SelectObject(a, oldA);
  HGDIOBJ oldB = SelectObject(b, bm);
  EXPECT_NE(oldB, nullptr);
  SelectObject(b, oldB);
  DeleteObject(bm);
  DeleteDC(a);
  DeleteDC(b);
}

TEST(GdiSurface, ForeignStaleAndMistypedHandlesAreRefused) {
  Surface s(4, 4);
  HBRUSH brush = CreateSolidBrush(0);
  HBITMAP stale = CreateCompatibleBitmap(s.dc, 2, 2);
  ASSERT_TRUE(DeleteObject(stale));
  int local = 0;
  // The values are null, the address of a local variable, an arbitrary number, a handle that was
  // valid once, and all bits set. No object is successfully created after stale is deleted, so its
  // value cannot come to name a live one.
  HGDIOBJ bad[] = {nullptr, &local, reinterpret_cast<HGDIOBJ>(uintptr_t(0x12345678)), stale,
                   reinterpret_cast<HGDIOBJ>(~uintptr_t(0))};
  // Exactly a 4 x 4 image at 32 bits: 4 * 4 * 4 = 64 bytes.
  std::vector<BYTE> bits(64);
  BITMAPINFO bi{};
  bi.bmiHeader = Surface::Header(4, 4, 32);
  RECT r{0, 0, 1, 1};
  SIZE size;
  for (HGDIOBJ h : bad) {
    HDC dc = static_cast<HDC>(h);
    // Each bad value is tried as the object and as the context, with the other argument valid, so
    // a failure can come only from the bad one.
    EXPECT_EQ(SelectObject(s.dc, h), nullptr);
    EXPECT_EQ(SelectObject(dc, brush), nullptr);
    EXPECT_FALSE(DeleteObject(h));
    EXPECT_FALSE(DeleteDC(dc));
    EXPECT_EQ(ReleaseDC(nullptr, dc), 0);
    EXPECT_EQ(GetObjectA(h, sizeof bits, bits.data()), 0);
    EXPECT_EQ(GetDIBits(s.dc, static_cast<HBITMAP>(h), 0, 4, bits.data(), &bi, DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(dc, s.bitmap, 0, 4, bits.data(), &bi, DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBits(s.dc, static_cast<HBITMAP>(h), 0, 4, bits.data(), &bi, DIB_RGB_COLORS), 0);
    EXPECT_EQ(FillRect(dc, &r, brush), 0);
    EXPECT_EQ(FillRect(s.dc, &r, static_cast<HBRUSH>(h)), 0);
    EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, s.dc, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(s.dc, 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
    EXPECT_EQ(CreateCompatibleBitmap(dc, 2, 2), nullptr);
    EXPECT_FALSE(TextOutA(dc, 0, 0, "a", 1));
    EXPECT_FALSE(GetTextExtentPoint32A(dc, "a", 1, &size));
    EXPECT_EQ(SetTextColor(dc, 0), CLR_INVALID);
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), 0);
    EXPECT_FALSE(BeginPath(dc));
    EXPECT_FALSE(EndPath(dc));
    EXPECT_FALSE(StrokeAndFillPath(dc));
  }
  // Objects of the wrong kind.
  EXPECT_EQ(FillRect(s.dc, &r, reinterpret_cast<HBRUSH>(s.bitmap)), 0);
  EXPECT_EQ(GetDIBits(s.dc, reinterpret_cast<HBITMAP>(brush), 0, 4, bits.data(), &bi, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SelectObject(s.dc, s.dc), nullptr);
  EXPECT_FALSE(DeleteObject(s.dc));
  EXPECT_FALSE(DeleteDC(s.screen)) << "a screen context is released, not deleted";
  EXPECT_EQ(ReleaseDC(nullptr, s.dc), 0) << "a memory context is deleted, not released";
  EXPECT_EQ(SelectObject(s.screen, s.bitmap), nullptr) << "the screen takes no bitmap";
  EXPECT_EQ(CreatePen(5, 1, 0), nullptr) << "only solid pens";
  DeleteObject(brush);
}

TEST(GdiSurface, ThreadsDrawOnTheirOwnSurfaces) {
  // Each thread draws only on surfaces it made itself and writes only its own flag. The seed fixes
  // the red channel, so pixels from another thread's surface would not match.
  auto work = [](int seed, bool* ok) {
    for (int i = 0; i < 200; ++i) {
      Surface s(16, 8);
      COLORREF c = RGB(seed, i % 256, 7);
      s.Fill(0, 0, 16, 8, c);
      Surface t(16, 8);
      BitBlt(t.dc, 0, 0, 16, 8, s.dc, 0, 0, SRCCOPY);
      uint32_t want = uint32_t(seed) << 16 | uint32_t(i % 256) << 8 | 7;
      for (uint32_t p : t.Pixels())
        if (p != want) *ok = false;
    }
  };
  // A plain array gives each thread a separate bool to write. A std::vector<bool> packs its flags
  // into shared storage, which would be a data race.
  bool ok[4] = {true, true, true, true};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) threads.emplace_back(work, 40 + k, &ok[k]);
  for (std::thread& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

}  // namespace
