// The filter as COM and the graph see it: interfaces, type acceptance, the
// connection format, the initial settings and the library's registration.
#include <gtest/gtest.h>

#include <functional>

#include "../common/library_fixture.h"
#include "../common/test_env.h"
#include "stamp_fixture.h"

namespace {

// Asking the IWatermark pointer for IBaseFilter has to give the very pointer the fixture holds as
// base, so both interfaces belong to one object. A successful QueryInterface adds a reference,
// hence the Release once the pointers are compared.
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
  // GUID_NULL names no interface, yet it is expected to give E_POINTER like the two real ones: the
  // null out pointer is refused before the identifier is looked at.
  const IID* iids[] = {&IID_IUnknown, &IID_IWatermark, &GUID_NULL};
  for (const IID* iid : iids) {
    EXPECT_EQ(f.filter->NonDelegatingQueryInterface(*iid, NULL), E_POINTER);
  }
}

// The size limit of 88 bytes is that of a VIDEOINFOHEADER: two 16-byte rectangles, two 4-byte
// rates, an 8-byte frame time and the 40-byte bitmap header. The subtype and biBitCount are judged
// separately, which is why one row pairs RGB24 with 32 bits and is refused.
TEST(StampFilter, AcceptsOnly24BitRgbVideoWithAVideoFormat) {
  struct Case {
    const char* what;
    GUID major, subtype;
    // Zero means that no format block is allocated at all, which differs from a block that is too
    // short.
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
      // The header is written only where it fits as a whole; the 87-byte block stays zeroed.
      if (c.formatBytes >= 88) reinterpret_cast<VIDEOINFOHEADER*>(p)->bmiHeader.biBitCount = c.bits;
    }
    EXPECT_EQ(f.filter->CheckInputType(&mt), c.expected);
  }
}

// The out variables start at values other than the expected defaults, such as 1 for the key colour
// that should read 0, so a getter that returns S_OK without writing is noticed.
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
  // SysStringLen gives 0 for a null BSTR as well as for an empty one, and SysFreeString accepts
  // null, so either form of "no file" passes.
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
  // Set back to -1 so that the zeros checked next have to come from GetRecentFrame itself.
  w = h = -1;
  EXPECT_EQ(f.wm->GetRecentFrame(&p, &length, &w, &h), S_OK);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  // The buffer was offered to the call; its first byte still being 7 shows that nothing was copied
  // into it.
  EXPECT_EQ(buffer[0], 7);
}

// One filter goes through all the rows, so their order matters: the second and third rows expect
// the 64 x 48 left by the first, and the last one replaces it with 32 x 16. A connection whose
// format is not taken over still returns S_OK.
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
  // The result is dropped because the call is made for its effect: the DirectShow transform base
  // classes create their pins on the first GetPin.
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
  // This pin offers 8 x 8, but the width read afterwards is still the 32 from the last row.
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
  // A valid address whose content is null, to tell a missing buffer from a missing argument.
  BYTE* none = NULL;
  EXPECT_EQ(f.wm->GetImageRect(NULL, &i, &i, &i), E_POINTER);
  EXPECT_EQ(f.wm->GetImageRect(&i, &i, &i, NULL), E_POINTER);
  EXPECT_EQ(f.wm->GetImageFile(NULL), E_POINTER);
  EXPECT_EQ(f.wm->GetImageBlend(&i, NULL, &i), E_POINTER);
  EXPECT_EQ(f.wm->GetInputFrame(NULL, NULL, &i), E_POINTER);
  EXPECT_EQ(f.wm->GetInputFrame(&none, &i, &i), E_POINTER);  // an address holding no buffer
  EXPECT_EQ(f.wm->GetRecentFrame(NULL, NULL, NULL, NULL), E_POINTER);
  EXPECT_EQ(f.wm->GetRecentFrame(&none, &i, NULL, NULL), E_POINTER);
  // No buffer but a place for the length is a valid question for the size alone, the first step
  // before allocating a buffer and calling again.
  EXPECT_EQ(f.wm->GetRecentFrame(NULL, &i, NULL, NULL), S_OK);
  (void)c;
}

// The text style is a second interface of the same object: each interface
// gives the other, and both give the filter.
TEST(StampFilter, TextStyleIsASecondInterfaceOfTheFilter) {
  StampRef f;
  IWatermarkTextStyle* style = NULL;
  ASSERT_EQ(f.wm->QueryInterface(IID_IWatermarkTextStyle, (void**)&style), S_OK);
  ASSERT_NE(style, nullptr);
  IWatermark* back = NULL;
  ASSERT_EQ(style->QueryInterface(IID_IWatermark, (void**)&back), S_OK);
  EXPECT_EQ(back, f.wm);
  back->Release();
  // COM identity: IUnknown asked for through any interface of an object must be the same pointer,
  // while its other interface pointers may differ from one another.
  IUnknown* a = NULL;
  IUnknown* b = NULL;
  ASSERT_EQ(style->QueryInterface(IID_IUnknown, (void**)&a), S_OK);
  ASSERT_EQ(f.base->QueryInterface(IID_IUnknown, (void**)&b), S_OK);
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
  style->Release();
  EXPECT_EQ(f.filter->NonDelegatingQueryInterface(IID_IWatermarkTextStyle, NULL), E_POINTER);
}

// Starts with neither outline nor box; a value out of range is refused and
// changes nothing; switching off keeps the values that were set.
TEST(StampFilter, TextStyleChecksItsValues) {
  struct Outline {
    BOOL show;
    COLORREF color;
    int width;
  };
  struct Box {
    BOOL show;
    COLORREF color;
    int opacity, padding;
  };
  // Outline and box are both compared after each call, so a setter that disturbs the other group
  // of values fails its row too.
  struct Case {
    const char* what;
    // A function rather than plain arguments, so that a row can make several calls; the result of
    // the last one is what gets compared.
    std::function<HRESULT(IWatermarkTextStyle*)> call;
    HRESULT result;
    Outline outline;  // what the getters give afterwards
    Box box;
  } cases[] = {
      {"new filter", [](IWatermarkTextStyle*) { return S_OK; }, S_OK, {0, 0, 1}, {0, 0, 100, 0}},
      {"outline", [](IWatermarkTextStyle* s) { return s->SetTextOutline(TRUE, 0x123456, 8); }, S_OK,
       {1, 0x123456, 8}, {0, 0, 100, 0}},
      {"outline width 0", [](IWatermarkTextStyle* s) { return s->SetTextOutline(TRUE, 0x123456, 0); },
       E_INVALIDARG, {0, 0, 1}, {0, 0, 100, 0}},
      {"outline width 9", [](IWatermarkTextStyle* s) { return s->SetTextOutline(TRUE, 0x123456, 9); },
       E_INVALIDARG, {0, 0, 1}, {0, 0, 100, 0}},
      {"outline colour with its top byte", [](IWatermarkTextStyle* s) { return s->SetTextOutline(TRUE, 0x01000000, 1); },
       E_INVALIDARG, {0, 0, 1}, {0, 0, 100, 0}},
      {"outline off: nothing else looked at",
       [](IWatermarkTextStyle* s) {
         // The first call stores green and width 3. The second passes a colour and a width that
         // would be refused with TRUE, yet it succeeds and clears just the flag, leaving 0,
         // 0x00FF00, 3.
         s->SetTextOutline(TRUE, 0x00FF00, 3);
         return s->SetTextOutline(FALSE, 0xFFFFFFFF, -1);
       },
       S_OK, {0, 0x00FF00, 3}, {0, 0, 100, 0}},
      {"box", [](IWatermarkTextStyle* s) { return s->SetTextBox(TRUE, 0xFFFFFF, 0, 64); }, S_OK, {0, 0, 1},
       {1, 0xFFFFFF, 0, 64}},
      {"box opacity 101", [](IWatermarkTextStyle* s) { return s->SetTextBox(TRUE, 0, 101, 0); }, E_INVALIDARG,
       {0, 0, 1}, {0, 0, 100, 0}},
      {"box opacity -1", [](IWatermarkTextStyle* s) { return s->SetTextBox(TRUE, 0, -1, 0); }, E_INVALIDARG,
       {0, 0, 1}, {0, 0, 100, 0}},
      {"box padding 65", [](IWatermarkTextStyle* s) { return s->SetTextBox(TRUE, 0, 50, 65); }, E_INVALIDARG,
       {0, 0, 1}, {0, 0, 100, 0}},
      {"box padding -1", [](IWatermarkTextStyle* s) { return s->SetTextBox(TRUE, 0, 50, -1); }, E_INVALIDARG,
       {0, 0, 1}, {0, 0, 100, 0}},
      {"box colour with its top byte", [](IWatermarkTextStyle* s) { return s->SetTextBox(TRUE, 0xFF000000, 50, 1); },
       E_INVALIDARG, {0, 0, 1}, {0, 0, 100, 0}},
      {"box off: nothing else looked at",
       [](IWatermarkTextStyle* s) {
         // The same for the box: opacity 900 and padding -9 are neither checked nor stored when
         // switching off, so 40 and 5 remain.
         s->SetTextBox(TRUE, 0x0000FF, 40, 5);
         return s->SetTextBox(FALSE, 0xFF000000, 900, -9);
       },
       S_OK, {0, 0, 1}, {0, 0x0000FF, 40, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new filter for each row, which is why the refused calls expect the starting values: width
    // 1 for the outline and opacity 100 for the box.
    StampRef f;
    IWatermarkTextStyle* s = NULL;
    ASSERT_EQ(f.wm->QueryInterface(IID_IWatermarkTextStyle, (void**)&s), S_OK);
    EXPECT_EQ(c.call(s), c.result);
    // No row expects these values, so a field that a getter leaves unwritten shows up.
    Outline o = {-1, 1, -1};
    Box b = {-1, 1, -1, -1};
    EXPECT_EQ(s->GetTextOutline(&o.show, &o.color, &o.width), S_OK);
    EXPECT_EQ(s->GetTextBox(&b.show, &b.color, &b.opacity, &b.padding), S_OK);
    // LONGLONG holds the signed numbers and the unsigned COLORREF without narrowing, and comparing
    // whole vectors prints all the values when one is wrong.
    EXPECT_EQ(std::vector<LONGLONG>({o.show, o.color, o.width}),
              std::vector<LONGLONG>({c.outline.show, c.outline.color, c.outline.width}));
    EXPECT_EQ(std::vector<LONGLONG>({b.show, b.color, b.opacity, b.padding}),
              std::vector<LONGLONG>({c.box.show, c.box.color, c.box.opacity, c.box.padding}));
    s->Release();
  }
  StampRef f;
  IWatermarkTextStyle* s = NULL;
  ASSERT_EQ(f.wm->QueryInterface(IID_IWatermarkTextStyle, (void**)&s), S_OK);
  BOOL show = 0;
  COLORREF color = 0;
  int i = 0;
  // One null at a time among valid addresses, so each refusal can come only from that argument.
  // The same int may serve twice because its value is not read.
  EXPECT_EQ(s->GetTextOutline(NULL, &color, &i), E_POINTER);
  EXPECT_EQ(s->GetTextOutline(&show, &color, NULL), E_POINTER);
  EXPECT_EQ(s->GetTextBox(&show, NULL, &i, &i), E_POINTER);
  EXPECT_EQ(s->GetTextBox(&show, &color, &i, NULL), E_POINTER);
  s->Release();
}

// ---- The library ----

class StampLibrary : public orv::test::LibraryTest {
 protected:
  // The checks called below belong to the base fixture; this override ties them to the stamp
  // library.
  std::string LibraryFile() const override { return STAMP_MODULE; }
};

// The names are written out here, so this list has to change together with the library's exports.
TEST_F(StampLibrary, ExportsOnlyTheEntryPoints) {
  ExpectExportsOnly({"AMovieDllRegisterServer2", "g_Templates", "FormatText"});
}

// The class, its display name and its interface are spelled out as well, so changing the
// registered name means changing it here.
TEST_F(StampLibrary, RegistersItsClassAndTwoPins) {
  ExpectTransformRegistration(CLSID_StampFilter, WSTR("Orvane Watermark Filter"), IID_IWatermark);
}

}  // namespace
