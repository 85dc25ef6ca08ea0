// The GDI+ subset: start-up, the encoder list, bitmaps from HBITMAPs, JPEG
// pictures through streams and files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../common/test_env.h"
#include "orvwin.h"

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// Drives the flat GDI+ calls from start-up to disposal and checks their status codes and the bytes
// they produce. The fixture starts GDI+ before each of its tests and shuts it down afterwards,
// while the start-up test runs without it because it needs the library uninitialised. Pictures
// begin as one-colour HBITMAPs, become GDI+ bitmaps, and are encoded with the CLSID taken from the
// encoder list into a memory stream or a file. What was written is then loaded again or examined
// on disk. Images have to be disposed before the token is shut down.
class Gdip : public ::testing::Test {
 protected:
  void SetUp() override {
    GdiplusStartupInput input;
    // A fatal failure here makes gtest skip the test body, so the tests can take a started GDI+
    // for granted.
    ASSERT_EQ(GdiplusStartup(&m_token, &input, NULL), Ok);
  }
  void TearDown() override { GdiplusShutdown(m_token); }

  // A w x h bitmap of one colour (COLORREF).
  HBITMAP Bitmap(int w, int h, COLORREF colour) {
    HDC screen = GetDC(NULL);
    HDC dc = CreateCompatibleDC(screen);
    // Made compatible with the screen, not with dc: in Win32 a new memory DC holds a monochrome
    // bitmap, and a bitmap compatible with it would lose the colour.
    HBITMAP bm = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(dc, bm);
    HBRUSH brush = CreateSolidBrush(colour);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    // The bitmap is selected out again before the DC goes, so that the caller gets one that no DC
    // holds. The caller owns it and must call DeleteObject.
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(NULL, screen);
    return bm;
  }
  // Asks for the sizes first, then fetches the list into one buffer that holds both the entries
  // and their strings. The CLSID is returned by value, so it outlives that buffer. Taking entry 0
  // relies on the list holding only the JPEG encoder, which ListsOneJpegEncoder checks.
  CLSID JpegEncoder() {
    UINT count = 0, size = 0;
    EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
    std::vector<BYTE> buffer(size);
    ImageCodecInfo* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    EXPECT_EQ(GdipGetImageEncoders(count, size, codecs), Ok);
    return codecs[0].Clsid;
  }
  // Bytes written to a memory stream by the JPEG encoder at the quality given (-1: none).
  std::vector<BYTE> Encode(GpImage* image, int quality) {
    IStream* stream = NULL;
    // TRUE ties the memory block to the stream: the last Release frees it, so the bytes have to be
    // copied out before that.
    EXPECT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &stream), S_OK);
    CLSID jpeg = JpegEncoder();
    ULONG q = ULONG(quality);
    EncoderParameters params;
    params.Count = 1;
    params.Parameter[0].Guid = EncoderQuality;
    params.Parameter[0].NumberOfValues = 1;
    params.Parameter[0].Type = EncoderParameterValueTypeLong;
    // The parameter holds only a pointer, so q must live until the save returns. For quality -1 q
    // is meaningless, but then NULL is passed in place of params.
    params.Parameter[0].Value = &q;
    EXPECT_EQ(GdipSaveImageToStream(image, stream, &jpeg, quality < 0 ? NULL : &params), Ok);
    HGLOBAL mem = NULL;
    GetHGlobalFromStream(stream, &mem);
    STATSTG st;
    // The length comes from the stream because the memory block may be larger than what was
    // written. Flag 1 asks for no name, so there is no string to free.
    stream->Stat(&st, 1);
    const BYTE* p = static_cast<const BYTE*>(GlobalLock(mem));
    std::vector<BYTE> bytes(p, p + st.cbSize.QuadPart);
    GlobalUnlock(mem);
    stream->Release();
    return bytes;
  }

  ULONG_PTR m_token = 0;
};

TEST(GdipStartup, NeedsVersionOneAndComesFirst) {
  UINT count = 7, size = 7;
  EXPECT_EQ(GdipGetImageEncodersSize(&count, &size), GdiplusNotInitialized);
  GdiplusStartupInput input;
  // The input's constructor sets version 1; any other version has to be turned down.
  input.GdiplusVersion = 2;
  ULONG_PTR token = 0;
  EXPECT_EQ(GdiplusStartup(&token, &input, NULL), UnsupportedGdiplusVersion);
  // The version is still 2 here, so this result also shows that a null token is reported ahead of
  // a wrong version.
  EXPECT_EQ(GdiplusStartup(NULL, &input, NULL), InvalidParameter);
}

TEST_F(Gdip, ListsOneJpegEncoder) {
  UINT count = 0, size = 0;
  ASSERT_EQ(GdipGetImageEncodersSize(&count, &size), Ok);
  ASSERT_EQ(count, 1u);
  // The size exceeds one entry because the strings that the entry points to are counted in it.
  ASSERT_GT(size, sizeof(ImageCodecInfo));
  std::vector<BYTE> buffer(size);
  ImageCodecInfo* codecs = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  // One byte too few is refused outright rather than filled in part.
  EXPECT_EQ(GdipGetImageEncoders(count, size - 1, codecs), InvalidParameter);
  ASSERT_EQ(GdipGetImageEncoders(count, size, codecs), Ok);
  EXPECT_EQ(std::u16string(codecs[0].MimeType), u"image/jpeg");
  // The strings lie in the caller's buffer.
  EXPECT_GE(reinterpret_cast<const BYTE*>(codecs[0].MimeType), buffer.data());
  EXPECT_LT(reinterpret_cast<const BYTE*>(codecs[0].MimeType), buffer.data() + size);
}

TEST_F(Gdip, BitmapThroughAStreamAndBackIntoAFile) {
  HBITMAP bm = Bitmap(64, 32, RGB(200, 40, 10));
  GpBitmap* bitmap = NULL;
  ASSERT_EQ(GdipCreateBitmapFromHBITMAP(bm, NULL, &bitmap), Ok);
  DeleteObject(bm);  // the bitmap keeps its own copy
  const std::vector<BYTE> jpeg = Encode(bitmap, -1);
  ASSERT_GT(jpeg.size(), 4u);
  // FF D8 is the start-of-image marker that opens a JPEG.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // Lower quality, smaller file.
  EXPECT_LT(Encode(bitmap, 5).size(), Encode(bitmap, 100).size());

  IStream* stream = NULL;
  ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &stream), S_OK);
  ULONG written = 0;
  stream->Write(jpeg.data(), ULONG(jpeg.size()), &written);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  // Writing left the position at the end; without the rewind the loader would find nothing to
  // read.
  stream->Seek(zero, STREAM_SEEK_SET, NULL);
  GpImage* image = NULL;
  ASSERT_EQ(GdipLoadImageFromStream(stream, &image), Ok);
  // The image must stay usable without our reference to the stream, since it is saved to a file
  // further down.
  stream->Release();

  orv::test::TempDir tmp;
  ASSERT_FALSE(tmp.Dir().empty());
  const std::string path = tmp.File("out.jpg");
  // Widens byte by byte, which is right only for an ASCII path.
  const std::u16string wide(path.begin(), path.end());
  CLSID jpegEncoder = JpegEncoder();
  ASSERT_EQ(GdipSaveImageToFile(image, wide.c_str(), &jpegEncoder, NULL), Ok);
  IStream* file = NULL;
  // The file is read back through OLE rather than GDI+, so that a second reader has to accept it
  // as well.
  ASSERT_EQ(SHCreateStreamOnFileW(wide.c_str(), STGM_READ, &file), S_OK);
  IPicture* picture = NULL;
  ASSERT_EQ(OleLoadPicture(file, 0, FALSE, IID_IPicture, (void**)&picture), S_OK);
  // The width is in units of 0.01 mm and depends on the resolution assumed, so it is only checked
  // to be positive, not compared with 64.
  OLE_XSIZE_HIMETRIC w = 0;
  EXPECT_EQ(picture->get_Width(&w), S_OK);
  EXPECT_GT(w, 0);
  picture->Release();
  file->Release();

  // Unknown encoders, missing folders and stale images are refused.
  CLSID other = jpegEncoder;
  // Flipping one bit yields a CLSID that differs from the one encoder listed.
  other.Data1 ^= 1;
  EXPECT_EQ(GdipSaveImageToFile(image, wide.c_str(), &other, NULL), UnknownImageFormat);
  // Cuts the 7 characters of "out.jpg" and puts a folder that does not exist in between.
  const std::u16string missing = wide.substr(0, wide.size() - 7) + u"/none/out.jpg";
  EXPECT_NE(GdipSaveImageToFile(image, missing.c_str(), &jpegEncoder, NULL), Ok);
  EXPECT_EQ(GdipDisposeImage(image), Ok);
  // A disposed image is recognised as such: a second disposal and a later save both report
  // InvalidParameter.
  EXPECT_EQ(GdipDisposeImage(image), InvalidParameter);
  EXPECT_EQ(GdipSaveImageToFile(image, wide.c_str(), &jpegEncoder, NULL), InvalidParameter);
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
}

// Saving into a file replaces it whole, with a new file beside it that is
// renamed over it: the replaced file's mode stays, a new file gets 0666 less
// the umask. A name that holds anything but a regular file (a link someone
// planted there, a folder) is refused and left as it was, and so is what a
// link points at. Nothing else is left in the folder.
TEST_F(Gdip, SavingReplacesOnlyARegularFileAndKeepsItsMode) {
  HBITMAP bm = Bitmap(16, 16, RGB(0, 90, 200));
  GpBitmap* bitmap = NULL;
  ASSERT_EQ(GdipCreateBitmapFromHBITMAP(bm, NULL, &bitmap), Ok);
  DeleteObject(bm);
  CLSID jpeg = JpegEncoder();
  orv::test::TempDir tmp;
  ASSERT_FALSE(tmp.Dir().empty());
  const std::string dir = tmp.Dir();
  const std::string target = dir + "/thumb.jpg", victim = dir + "/victim";
  // A file that cannot be opened reads as an empty string, which the check of the victim below
  // relies on.
  auto read = [](const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  // The mode is set with chmod because the umask would take bits from the one given at creation.
  // The temporary stream is closed at the end of its statement, so "old" is in the file by then.
  auto put = [](const std::string& path, mode_t mode) {
    std::ofstream(path) << "old";
    chmod(path.c_str(), mode);
  };
  enum Kind { kNothing, kFile, kLinkToFile, kDanglingLink, kFolder };
  const struct {
    const char* what;
    Kind kind;
    mode_t mode;  // of the file there, else the umask
    bool saved;
  } cases[] = {
      {"a new file, umask 022", kNothing, 022, true},
      {"a new file, umask 077", kNothing, 077, true},
      {"a file of mode 0600", kFile, 0600, true},
      {"a file of mode 0640", kFile, 0640, true},
      {"a link to another file", kLinkToFile, 0600, false},
      {"a link to no file", kDanglingLink, 0, false},
      {"a folder", kFolder, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row may have left a folder, hence remove_all. It removes a link itself, not
    // what the link points at.
    std::filesystem::remove_all(target);
    std::filesystem::remove(victim);
    // The umask belongs to the whole process, so it is set for the row and put back right after
    // the save.
    mode_t umaskBefore = umask(c.kind == kNothing ? c.mode : 022);
    if (c.kind == kFile) put(target, c.mode);
    if (c.kind == kLinkToFile) put(victim, c.mode);
    const bool link = c.kind == kLinkToFile || c.kind == kDanglingLink;
    if (link) {
      ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
    }
    if (c.kind == kFolder) {
      ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    }
    const std::u16string wide(target.begin(), target.end());
    const GpStatus status = GdipSaveImageToFile(bitmap, wide.c_str(), &jpeg, NULL);
    umask(umaskBefore);

    struct stat st;
    // lstat looks at the name itself; stat would follow a link and fail on the dangling one.
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    if (c.saved) {
      EXPECT_EQ(status, Ok);
      ASSERT_TRUE(S_ISREG(st.st_mode));
      // For a new file, umask 022 gives 0666 & ~022 = 0644 and 077 gives 0600. An existing 0640
      // has to stay 0640.
      EXPECT_EQ(st.st_mode & 07777, c.kind == kNothing ? 0666 & ~c.mode : c.mode);
      const std::string written = read(target);
      ASSERT_GT(written.size(), 2u);
      EXPECT_EQ(written.substr(0, 2), "\xFF\xD8");
    } else {
      EXPECT_EQ(status, AccessDenied);
      EXPECT_EQ(S_ISLNK(st.st_mode), link);
      EXPECT_EQ(S_ISDIR(st.st_mode), c.kind == kFolder);
      // A save that followed the link would change "old", or create the victim in the dangling
      // case, where the read must give an empty string.
      EXPECT_EQ(read(victim), c.kind == kLinkToFile ? "old" : "");
    }
    std::set<std::string> names;
    // A temporary file left behind by either outcome would show up as an extra name.
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    std::set<std::string> expected = {"thumb.jpg"};
    if (c.kind == kLinkToFile) expected.insert("victim");
    EXPECT_EQ(names, expected);
  }
  EXPECT_EQ(GdipDisposeImage(bitmap), Ok);
}

TEST_F(Gdip, StreamsThatHoldNoPictureAreRefused) {
  IStream* stream = NULL;
  ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &stream), S_OK);
  ULONG written = 0;
  stream->Write("not a picture", 13, &written);
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  stream->Seek(zero, STREAM_SEEK_SET, NULL);
  // Starts as a non-null value so that the check for null proves the failed call cleared it.
  GpImage* image = reinterpret_cast<GpImage*>(1);
  EXPECT_EQ(GdipLoadImageFromStream(stream, &image), UnknownImageFormat);
  EXPECT_EQ(image, nullptr);
  stream->Release();
  GpBitmap* bitmap = NULL;
  // A made-up handle value has to be refused, not followed as a pointer.
  EXPECT_EQ(GdipCreateBitmapFromHBITMAP(reinterpret_cast<HBITMAP>(8), NULL, &bitmap), InvalidParameter);
}

}  // namespace
