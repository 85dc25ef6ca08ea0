// Bitmap resources of a module through LoadImageA, and the display context
// of CreateDCA.
#include <gtest/gtest.h>

#include <cstring>

#include "orvwin.h"

namespace {

// A 2 x 1 24-bit BMP file: a red pixel, then a blue one.
const unsigned char kTwoPixels[] = {
    'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,                           // file header
    40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 8, 0, 0, 0,  // info header
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                            // resolution, colours
    0, 0, 255, 255, 0, 0, 0, 0,                                                // B, G, R; B, G, R; padding
};
// Registers the whole file image under id 7. Its length is 14 + 40 + 8 = 62 bytes, the same number
// the file header states.
ORV_BITMAP_RESOURCE(7, kTwoPixels, sizeof kTwoPixels);

// Finds the module by an address inside it, here that of kTwoPixels, so the lookup needs no file
// name. The reference count stays as it was, so callers have nothing to free.
HMODULE ThisProgram() {
  HMODULE m = NULL;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     (LPCWSTR)(const void*)kTwoPixels, &m);
  return m;
}

TEST(GdiResources, BitmapResourceLoadsAtItsOwnSize) {
  HBITMAP bm = (HBITMAP)LoadImageA(ThisProgram(), MAKEINTRESOURCEA(7), IMAGE_BITMAP, 0, 0, LR_DEFAULTCOLOR);
  ASSERT_NE(bm, nullptr);
  BITMAP info;
  ASSERT_NE(GetObjectA(bm, sizeof info, &info), 0);
  EXPECT_EQ(info.bmWidth, 2);
  EXPECT_EQ(info.bmHeight, 1);
  BITMAPINFO bi;
  memset(&bi, 0, sizeof bi);
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = 2;
  bi.bmiHeader.biHeight = 1;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  // A row of two 24-bit pixels takes 6 bytes and is padded to 8. Only the first 6 are compared
  // below.
  BYTE px[8] = {0};
  HDC screen = GetDC(NULL);
  EXPECT_EQ(GetDIBits(screen, bm, 0, 1, px, &bi, DIB_RGB_COLORS), 1);
  ReleaseDC(NULL, screen);
  EXPECT_EQ(std::vector<BYTE>(px, px + 6), std::vector<BYTE>({0, 0, 255, 255, 0, 0}));
  DeleteObject(bm);

  // Id 8 was not registered, a null module does not stand for this program, and a string name is
  // not looked up: each yields null.
  EXPECT_EQ(LoadImageA(ThisProgram(), MAKEINTRESOURCEA(8), IMAGE_BITMAP, 0, 0, 0), nullptr);
  EXPECT_EQ(LoadImageA(NULL, MAKEINTRESOURCEA(7), IMAGE_BITMAP, 0, 0, 0), nullptr);
  EXPECT_EQ(LoadImageA(ThisProgram(), "named", IMAGE_BITMAP, 0, 0, 0), nullptr);
}

TEST(GdiResources, DisplayContextIsDeletedNotReleased) {
  HDC dc = CreateDCA("DISPLAY", NULL, NULL, NULL);
  ASSERT_NE(dc, nullptr);
  HBITMAP bm = CreateCompatibleBitmap(dc, 16, 16);
  EXPECT_NE(bm, nullptr);
  DeleteObject(bm);
  // The refused release must leave the context alive, since DeleteDC has to succeed on the next
  // line.
  EXPECT_EQ(ReleaseDC(NULL, dc), 0);
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_EQ(CreateDCA("PRINTER", NULL, NULL, NULL), nullptr);
  HDC screen = GetDC(NULL);
  // The reverse case: a context from GetDC refuses deletion and can still be released.
  EXPECT_FALSE(DeleteDC(screen));
  EXPECT_EQ(ReleaseDC(NULL, screen), 1);
}

}  // namespace
