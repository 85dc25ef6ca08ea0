// The filter as COM and the graph see it: interfaces, type acceptance, the
// connection format, the initial settings and the library's registration.
#include <gtest/gtest.h>

#include "../common/library_fixture.h"
#include "../common/test_env.h"
#include "stamp_fixture.h"

namespace {

TEST(StampFilter, ExposesIWatermarkOnTheFiltersCount) {
  StampRef f;
  ASSERT_NE(f.wm, nullptr);
  CLSID clsid;
  EXPECT_EQ(f.base->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_StampFilter);
  IBaseFilter* back = NULL;
  ASSERT_EQ(f.wm->QueryInterface(IID_IBaseFilter, (void**)&back), S_OK);
  EXPECT_EQ(back, f.base);
  back->Release();
  const IID* iids[] = {&IID_IUnknown, &IID_IWatermark, &GUID_NULL};
  for (const IID* iid : iids) {
    EXPECT_EQ(f.filter->NonDelegatingQueryInterface(*iid, NULL), E_POINTER);
  }
}

TEST(StampFilter, AcceptsOnly24BitRgbVideoWithAVideoFormat) {
  struct Case {
    const char* what;
    GUID major, subtype;
    ULONG formatBytes;
    WORD bits;
    HRESULT expected;
  } cases[] = {
      {"24-bit RGB, 88-byte format", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 88, 24, S_OK},
      {"longer format block", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 200, 24, S_OK},
      {"32-bit RGB", MEDIATYPE_Video, MEDIASUBTYPE_RGB32, 88, 32, VFW_E_TYPE_NOT_ACCEPTED},
      {"RGB24 subtype saying 32 bits", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 88, 32, VFW_E_TYPE_NOT_ACCEPTED},
      {"format block too short", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 87, 24, VFW_E_TYPE_NOT_ACCEPTED},
      {"no format block", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, 0, 24, VFW_E_TYPE_NOT_ACCEPTED},
      {"audio", MEDIATYPE_Audio, MEDIASUBTYPE_RGB24, 88, 24, VFW_E_TYPE_NOT_ACCEPTED},
  };
  StampRef f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMediaType mt(&c.major);
    mt.SetSubtype(&c.subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    if (c.formatBytes) {
      BYTE* p = mt.AllocFormatBuffer(c.formatBytes);
      ASSERT_NE(p, nullptr);
      memset(p, 0, c.formatBytes);
      if (c.formatBytes >= 88) reinterpret_cast<VIDEOINFOHEADER*>(p)->bmiHeader.biBitCount = c.bits;
    }
    EXPECT_EQ(f.filter->CheckInputType(&mt), c.expected);
  }
}

TEST(StampFilter, StartsWithTheDocumentedSettings) {
  StampRef f;
  int x = -1, y = -1, w = -1, h = -1;
  EXPECT_EQ(f.wm->GetImageRect(&x, &y, &w, &h), S_OK);
  EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 0, 0}));
  int transparency = -1, tolerance = -1;
  COLORREF key = 1;
  EXPECT_EQ(f.wm->GetImageBlend(&transparency, &key, &tolerance), S_OK);
  EXPECT_EQ(transparency, 0);
  EXPECT_EQ(key, 0u);
  EXPECT_EQ(tolerance, 1);
  BSTR name = NULL;
  EXPECT_EQ(f.wm->GetImageFile(&name), S_OK);
  EXPECT_EQ(SysStringLen(name), 0u);
  SysFreeString(name);
  // Mode 0, position 0, 0, no face, size and weight 0, black, no style.
  EXPECT_EQ(f.filter->BuildDescription(), "_TIME_ -0-0--0-0-000000-");
  // Before any connection the frame size is 0 x 0 and nothing has been kept.
  EXPECT_EQ(f.wm->GetInputFrame(NULL, &w, &h), S_OK);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  int length = -1;
  BYTE buffer[4] = {7, 7, 7, 7};
  BYTE* p = buffer;
  w = h = -1;
  EXPECT_EQ(f.wm->GetRecentFrame(&p, &length, &w, &h), S_OK);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(buffer[0], 7);
}

TEST(StampFilter, OutputConnectionFixesTheFrameSizeAndKeepsTheOverlaySet) {
  StampRef f;
  struct Case {
    const char* what;
    GUID major;
    ULONG formatBytes;
    LONG pinWidth, pinHeight;
    int width, height;  // the frame size afterwards
  } cases[] = {
      {"video", MEDIATYPE_Video, 88, 64, 48, 64, 48},
      {"not video: nothing copied", MEDIATYPE_Audio, 88, 8, 8, 64, 48},
      {"short format: nothing copied", MEDIATYPE_Video, 40, 8, 8, 64, 48},
      {"video again, another size", MEDIATYPE_Video, 88, 32, 16, 32, 16},
  };
  f.filter->GetPin(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFormatPin pin(c.pinWidth, c.pinHeight, c.major, c.formatBytes);
    EXPECT_EQ(f.filter->CompleteConnect(PINDIR_OUTPUT, &pin), S_OK);
    int w = 0, h = 0;
    EXPECT_EQ(f.wm->GetInputFrame(NULL, &w, &h), S_OK);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
  }
  // The input direction changes nothing.
  CFormatPin input(8, 8);
  EXPECT_EQ(f.filter->CompleteConnect(PINDIR_INPUT, &input), S_OK);
  int w = 0, h = 0;
  f.wm->GetInputFrame(NULL, &w, &h);
  EXPECT_EQ(w, 32);
}

// Null out pointers are refused wherever the interface allows none.
TEST(StampFilter, NullOutPointersAreRefused) {
  StampRef f;
  int i = 0;
  COLORREF c = 0;
  BYTE* none = NULL;
  EXPECT_EQ(f.wm->GetImageRect(NULL, &i, &i, &i), E_POINTER);
  EXPECT_EQ(f.wm->GetImageRect(&i, &i, &i, NULL), E_POINTER);
  EXPECT_EQ(f.wm->GetImageFile(NULL), E_POINTER);
  EXPECT_EQ(f.wm->GetImageBlend(&i, NULL, &i), E_POINTER);
  EXPECT_EQ(f.wm->GetInputFrame(NULL, NULL, &i), E_POINTER);
  EXPECT_EQ(f.wm->GetInputFrame(&none, &i, &i), E_POINTER);  // an address holding no buffer
  EXPECT_EQ(f.wm->GetRecentFrame(NULL, NULL, NULL, NULL), E_POINTER);
  EXPECT_EQ(f.wm->GetRecentFrame(&none, &i, NULL, NULL), E_POINTER);
  EXPECT_EQ(f.wm->GetRecentFrame(NULL, &i, NULL, NULL), S_OK);
  (void)c;
}

// ---- The library ----

class StampLibrary : public orvtest::LibraryTest {
 protected:
  std::string LibraryFile() const override { return STAMP_MODULE; }
};

TEST_F(StampLibrary, ExportsOnlyTheEntryPoints) {
  ExpectExportsOnly({"AMovieDllRegisterServer2", "g_Templates", "FormatText"});
}

TEST_F(StampLibrary, RegistersItsClassAndTwoPins) {
  ExpectTransformRegistration(CLSID_StampFilter, WSTR("Orvane Watermark Filter"), IID_IWatermark);
}

}  // namespace
