// The mixer filter object: pins and their names, type acceptance, the
// output type and buffer, the driving input, IBlendra's values and
// refusals, the interfaces it answers, its persistence part, and its library.
#include <string.h>

#include "../common/library_fixture.h"
#include "../common/test_env.h"
#include "blendra_fixture.h"

namespace {

// QueryPinInfo hands back the owning filter with a reference added, so it is released here;
// otherwise each name lookup would leak one. Zeroing the struct first keeps pFilter null and the
// name empty if the call fills nothing in.
WString PinName(IPin* pin) {
  PIN_INFO info;
  memset(&info, 0, sizeof(info));
  pin->QueryPinInfo(&info);
  if (info.pFilter) info.pFilter->Release();
  return WString(info.achName);
}

TEST(MixerFilter, PinsAndNames) {
  Mixer m;
  ASSERT_NE(m.filter, nullptr);
  // Pin 0 is the output and pins 1 and 2 are the inputs, so an input's number equals its pin
  // index. The cases table below follows that order.
  ASSERT_EQ(m.filter->GetPinCount(), 3);
  struct Case {
    const WCHAR* name;
    PIN_DIRECTION dir;
  } cases[] = {{WSTR("OutStream"), PINDIR_OUTPUT}, {WSTR("DesktopVideo"), PINDIR_INPUT}, {WSTR("CamVideo"), PINDIR_INPUT}};
  for (int n = 0; n < 3; n++) {
    CBasePin* pin = m.filter->GetPin(n);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(PinName(pin), WString(cases[n].name));
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    EXPECT_EQ(dir, cases[n].dir);
  }
  EXPECT_EQ(m.filter->GetPin(3), nullptr);
  EXPECT_EQ(m.filter->GetPin(-1), nullptr);
  // The same through IBaseFilter.
  IEnumPins* e = nullptr;
  ASSERT_EQ(m.base->EnumPins(&e), S_OK);
  // There is room for four pins where three exist, so Next must report S_FALSE together with the
  // count it did deliver. Each delivered pin carries a reference, released in the loop below.
  IPin* pins[4] = {};
  ULONG got = 0;
  EXPECT_EQ(e->Next(4, pins, &got), S_FALSE);
  EXPECT_EQ(got, 3u);
  for (ULONG i = 0; i < got; i++) pins[i]->Release();
  e->Release();
  IPin* found = nullptr;
  ASSERT_EQ(m.base->FindPin(WSTR("CamVideo"), &found), S_OK);
  // The cast picks the IPin part of the pin object, whose address can differ from that of the
  // CBasePin. FindPin adds a reference for its caller, hence the Release that follows, while the
  // pins from GetPin are used without one.
  EXPECT_EQ(found, static_cast<IPin*>(m.filter->GetPin(2)));
  found->Release();
  // A third input would be "DesktopVideo" again, a fourth "CamVideo".
  ASSERT_EQ(m.filter->AddInputPin(), 0);
  ASSERT_EQ(m.filter->AddInputPin(), 0);
  EXPECT_EQ(PinName(m.filter->GetPin(3)), WString(WSTR("DesktopVideo")));
  EXPECT_EQ(PinName(m.filter->GetPin(4)), WString(WSTR("CamVideo")));
  // The third input sits at pin index 3 because the output takes index 0, and m_index keeps the
  // same number.
  EXPECT_EQ(m.filter->InputPin(3)->m_index, 3);
  EXPECT_EQ(m.filter->CreateInputPin(NULL, WSTR("x")), -1);
}

TEST(MixerFilter, InputTypes) {
  struct Case {
    const char* name;
    LONG height;
    WORD bits;
    DWORD compression;
    GUID major;
    // A full VIDEOINFOHEADER is 88 bytes: 48 before the bitmap header and 40 for the header
    // itself. 87 is therefore the longest block that is still too short.
    ULONG formatBytes;
    bool accepted;
  } cases[] = {
      {"bottom-up 24-bit", 240, 24, BI_RGB, MEDIATYPE_Video, 88, true},
      {"height 0", 0, 24, BI_RGB, MEDIATYPE_Video, 88, true},
      {"top-down", -240, 24, BI_RGB, MEDIATYPE_Video, 88, false},
      {"32-bit", 240, 32, BI_RGB, MEDIATYPE_Video, 88, false},
      {"compressed", 240, 24, BI_BITFIELDS, MEDIATYPE_Video, 88, false},
      {"any major type", 240, 24, BI_RGB, MEDIATYPE_Audio, 88, true},
      {"short format block", 240, 24, BI_RGB, MEDIATYPE_Video, 87, false},
      {"no format block", 240, 24, BI_RGB, MEDIATYPE_Video, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer m;
    CMediaType mt;
    MakeVideoType(&mt, 320, c.height, 400000, c.bits, c.compression);
    // The major type is replaced after the video type has been built, so the audio row still
    // carries a valid 24-bit video format. Its acceptance shows that the input check does not look
    // at the major type.
    mt.SetType(&c.major);
    if (c.formatBytes == 0)
      mt.ResetFormatBuffer();
    else if (c.formatBytes < 88)
      mt.cbFormat = c.formatBytes;
    for (int input = 1; input <= 2; input++) {
      // The check itself stores an accepted format in the pin, with no connection made. Asking a
      // pin about a type therefore changes what Format() returns afterwards.
      const HRESULT hr = m.Input(input)->CheckMediaType(&mt);
      EXPECT_EQ(hr, c.accepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED);
      // A refused type is not kept: the format stays all zero.
      const VIDEOINFOHEADER format = m.Input(input)->Format();
      // In the height 0 row biHeight is 0 whether or not the type was kept, so the biSize of 40 is
      // what shows that it was stored.
      EXPECT_EQ(format.bmiHeader.biSize, c.accepted ? 40u : 0u);
      EXPECT_EQ(format.bmiHeader.biHeight, c.accepted ? c.height : 0);
    }
    if (c.formatBytes < 88) mt.cbFormat = 88;  // the buffer is freed at its own size
  }
}

TEST(MixerFilter, OutputTypes) {
  struct Case {
    const char* name;
    GUID major;
    WORD bits;
    bool format;
    HRESULT expected;
  } cases[] = {
      {"24-bit video", MEDIATYPE_Video, 24, true, S_OK},     {"not video", MEDIATYPE_Audio, 24, true, E_FAIL},
      {"no format", MEDIATYPE_Video, 24, false, E_UNEXPECTED}, {"32-bit", MEDIATYPE_Video, 32, true, E_UNEXPECTED},
  };
  Mixer m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMediaType mt;
    // The accepted row is 123 x 45 although this mixer's output size was never set, so the output
    // check does not compare picture dimensions. A wrong major type has its own error code,
    // E_FAIL, apart from the E_UNEXPECTED for format faults.
    MakeVideoType(&mt, 123, 45, 0, c.bits);
    mt.SetType(&c.major);
    if (!c.format) mt.ResetFormatBuffer();
    EXPECT_EQ(m.filter->OutputPin()->CheckMediaType(&mt), c.expected);
  }
}

// Fixed-size samples of the padded frame size, also for a size of 0 (a new
// filter's 0 x 0 among them).
TEST(MixerFilter, OutputTypeOfTheConfiguredSize) {
  struct Case {
    const char* name;
    int width, height;
    // Bytes in one frame, with each row padded to a multiple of 4. For 641 x 480 a row is 641 * 3
    // = 1923 bytes, padded to 1924, which makes 923520 in all.
    ULONG size;
  } cases[] = {
      {"new filter", -1, -1, 0},
      {"641 x 480", 641, 480, 1924 * 480},
      {"0 x 0", 0, 0, 0},
      {"640 x 0", 640, 0, 0},
      {"0 x 480", 0, 480, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer m;
    CBaseMuxOutputPin* out = m.filter->OutputPin();
    // A negative width marks the row that leaves the size untouched, so the values of a newly made
    // filter are seen; the checks below expect 0 for it.
    if (c.width >= 0) {
      ASSERT_EQ(m.blendra->SetOutputSize(c.width, c.height), S_OK);
    }
    CMediaType mt;
    ASSERT_EQ(out->GetMediaType(0, &mt), S_OK);
    EXPECT_EQ(*mt.Type(), MEDIATYPE_Video);
    EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_RGB24);
    EXPECT_EQ(*mt.FormatType(), FORMAT_VideoInfo);
    // In the DirectShow base classes SetSampleSize(0) turns a type into a variable-size one. The
    // flag and lSampleSize are therefore checked separately, so that the zero-sized rows must
    // still be marked as fixed.
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(mt.lSampleSize, c.size);
    EXPECT_FALSE(mt.IsTemporalCompressed());
    ASSERT_EQ(mt.FormatLength(), 88u);
    const VIDEOINFOHEADER* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
    EXPECT_EQ(vih->AvgTimePerFrame, 0);
    EXPECT_EQ(vih->bmiHeader.biSize, 40u);
    EXPECT_EQ(vih->bmiHeader.biWidth, c.width < 0 ? 0 : c.width);
    EXPECT_EQ(vih->bmiHeader.biHeight, c.height < 0 ? 0 : c.height);
    EXPECT_EQ(vih->bmiHeader.biPlanes, 1);
    EXPECT_EQ(vih->bmiHeader.biBitCount, 24);
    EXPECT_EQ(vih->bmiHeader.biCompression, DWORD(BI_RGB));
    EXPECT_EQ(vih->bmiHeader.biSizeImage, c.size);
    // The pin has to accept the type it offers, including the zero-sized ones.
    EXPECT_EQ(out->CheckMediaType(&mt), S_OK);
  }

  Mixer m;
  CBaseMuxOutputPin* out = m.filter->OutputPin();
  CMediaType other;
  // VFW_S_NO_MORE_ITEMS is a success code, so a test for failure would miss it; the exact value is
  // compared. Position 0 holds the one type on offer.
  EXPECT_EQ(out->GetMediaType(1, &other), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(out->GetMediaType(-1, &other), E_INVALIDARG);
  // The base class's own offer: video of a fixed sample size.
  EXPECT_EQ(m.filter->CBaseMux::GetOutputMediaType(0, &other), S_OK);
  // 0x80000 is 524288 bytes, independent of the configured picture size. GetSampleSize returns 0
  // for variable-size types, so this value also proves the type is fixed-size.
  EXPECT_EQ(other.GetSampleSize(), 0x80000u);
}

// An allocator that grants what it is asked for, less what the test takes off.
class CGrudgingAllocator : public IMemAllocator {
 public:
  // A copy of the request, taken before the shortfalls are subtracted, so the test can check what
  // the pin asked for apart from what it was granted.
  ALLOCATOR_PROPERTIES asked = {0, 0, 0, 0};
  LONG fewerBuffers = 0, smallerBuffer = 0, smallerAlign = 0;
  HRESULT result = S_OK;
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = NULL;
    return E_NOINTERFACE;
  }
  // The object lives on the test's stack, so the counts are constants and Release deletes nothing.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  // The shortfalls and the returned code are independent: a case can report success while granting
  // too little, or fail while granting everything.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override {
    asked = *pRequest;
    *pActual = *pRequest;
    pActual->cBuffers -= fewerBuffers;
    pActual->cbBuffer -= smallerBuffer;
    pActual->cbAlign -= smallerAlign;
    return result;
  }
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit() override { return E_NOTIMPL; }
  STDMETHODIMP Decommit() override { return E_NOTIMPL; }
  STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
};

TEST(MixerFilter, OutputBufferSize) {
  Mixer m;
  m.blendra->SetOutputSize(641, 480);
  CMediaType mt;
  ASSERT_EQ(m.filter->OutputPin()->GetMediaType(0, &mt), S_OK);
  ASSERT_EQ(m.filter->OutputPin()->CBaseOutputPin::SetMediaType(&mt), S_OK);
  struct Case {
    // Amounts taken off the grant. The pin asks for one buffer with alignment 1, so a shortfall of
    // 1 leaves 0 of either, and one byte less leaves a buffer too small for the frame. Each must
    // end in E_FAIL even though the allocator reported success, while the allocator's own error is
    // passed on as it is.
    LONG fewer, smaller, align;
    HRESULT result, expected;
  } cases[] = {{0, 0, 0, S_OK, S_OK},         {1, 0, 0, S_OK, E_FAIL}, {0, 1, 0, S_OK, E_FAIL},
               {0, 0, 1, S_OK, E_FAIL},       {0, 0, 0, E_OUTOFMEMORY, E_OUTOFMEMORY}};
  for (const Case& c : cases) {
    CGrudgingAllocator alloc;
    alloc.fewerBuffers = c.fewer;
    alloc.smallerBuffer = c.smaller;
    alloc.smallerAlign = c.align;
    alloc.result = c.result;
    // All four starting values differ from those checked below, which proves that the pin
    // overwrites the whole request instead of raising or keeping the caller's numbers.
    ALLOCATOR_PROPERTIES request = {4, 100, 16, 8};
    EXPECT_EQ(m.filter->OutputPin()->DecideBufferSize(&alloc, &request), c.expected);
    EXPECT_EQ(alloc.asked.cBuffers, 1);
    EXPECT_EQ(alloc.asked.cbBuffer, 1924 * 480);
    EXPECT_EQ(alloc.asked.cbAlign, 1);
    EXPECT_EQ(alloc.asked.cbPrefix, 0);
  }
}

// Which input drives, from whether each input is connected and its frame
// period: the rule of the public header, which the filter and the host's
// mixing job follow. How the filter follows its pins' connections is in the
// stream tests, the job's input counts in its own.
TEST(MixerFilter, DrivingInput) {
  struct Case {
    const char* name;
    BOOL connected1;
    // Frame periods are in units of 100 nanoseconds: 333333 is about 30 frames a second, and
    // 100000000 is exactly ten seconds, the last value still in range.
    LONGLONG a;
    BOOL connected2;
    LONGLONG b;
    int expected;
  } cases[] = {
      {"Video 1 faster", TRUE, 333333, TRUE, 1000000, 1},
      {"Video 2 faster", TRUE, 1000000, TRUE, 333333, 2},
      {"equal periods", TRUE, 400000, TRUE, 400000, 2},
      {"Video 1 period 0", TRUE, 0, TRUE, 400000, 1},
      {"both periods 0", TRUE, 0, TRUE, 0, 2},
      {"Video 1 above ten seconds", TRUE, 100000001, TRUE, 400000, 1},
      {"Video 1 negative", TRUE, -1, TRUE, 400000, 1},
      {"Video 1 at ten seconds", TRUE, 100000000, TRUE, 400000, 2},
      {"Video 2 above ten seconds", TRUE, 400000, TRUE, 100000001, 2},
      {"Video 2 negative", TRUE, 400000, TRUE, -1, 2},
      {"both out of range: Video 2's rule last", TRUE, 100000001, TRUE, -5, 2},
      {"both negative", TRUE, -1, TRUE, -1, 2},
      {"only Video 1", TRUE, 400000, FALSE, 333333, 1},
      {"only Video 1, period 0", TRUE, 0, FALSE, 0, 1},
      {"only Video 1, out of range", TRUE, -1, FALSE, -1, 1},
      {"only Video 2", FALSE, 333333, TRUE, 400000, 2},
      {"only Video 2, out of range", FALSE, 0, TRUE, -1, 2},
      {"only Video 2, above ten seconds", FALSE, 0, TRUE, 200000000, 2},
      {"neither", FALSE, 333333, FALSE, 400000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With both inputs connected the shorter period drives and a tie goes to Video 2. A period
    // below 0 or above ten seconds then makes its own input drive, Video 2's check having the last
    // word: 400000 against 100000001 would give 1 by speed but gives 2. A period of 0 for Video 1
    // just counts as fastest. The period of an unconnected input is ignored.
    EXPECT_EQ(BlendraDrivingInput(c.connected1, c.a, c.connected2, c.b), c.expected);
  }
}

TEST(MixerFilter, SettingsValuesAndRefusals) {
  Mixer m;
  BlendraSettings s;
  ASSERT_EQ(m.blendra->GetSettings(&s), S_OK);
  const BlendraSettings defaults = {0, 0, 300, 300, 0, 0, 800, 600, 1};
  EXPECT_EQ(memcmp(&s, &defaults, sizeof(s)), 0);
  EXPECT_EQ(m.blendra->GetSettings(NULL), E_POINTER);

  struct Case {
    // Widths go up to the next multiple of 4, while exact multiples stay. Below zero the results
    // follow division that truncates toward zero, plus one step: -1 / 4 is 0, giving 4, and -5 / 4
    // is -1, giving 0.
    int in, out;
  } widths[] = {{5, 8}, {8, 8}, {301, 304}, {-1, 4}, {-5, 0}, {321, 324}, {640, 640}, {0, 0}, {-8, -8}};
  for (const Case& c : widths) {
    SCOPED_TRACE(c.in);
    // The same width goes into both pictures' slots, so one pass covers both. The positions 1, 2,
    // 5 and 6 must come back unrounded.
    ASSERT_EQ(m.blendra->SetSettings(1, 2, c.in, 4, 5, 6, c.in, 8, 2), S_OK);
    ASSERT_EQ(m.blendra->GetSettings(&s), S_OK);
    const BlendraSettings want = {1, 2, c.out, 4, 5, 6, c.out, 8, 2};
    EXPECT_EQ(memcmp(&s, &want, sizeof(s)), 0);
  }
  ASSERT_EQ(m.blendra->SetSettings(-3, -4, 321, 10, 7, 8, 640, 20, 7), S_OK);
  ASSERT_EQ(m.blendra->GetSettings(&s), S_OK);
  EXPECT_EQ(s.width1, 324);
  EXPECT_EQ(s.width2, 640);
  EXPECT_EQ(s.x1, -3);
  // The main input number is stored as given, even when it names neither input.
  EXPECT_EQ(s.mainInput, 7);

  // CopyInputFrame: before any sample 0 x 0; another input number writes
  // nothing; null width or height refused.
  int w = -1, h = -1;
  BYTE* p = NULL;
  EXPECT_EQ(m.blendra->CopyInputFrame(1, &w, &h, &p), S_OK);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  // The -1 values make a write visible: input numbers 3 and 0 return S_OK, so the return code
  // alone would not show that nothing was copied.
  w = h = -1;
  EXPECT_EQ(m.blendra->CopyInputFrame(3, &w, &h, &p), S_OK);
  EXPECT_EQ(m.blendra->CopyInputFrame(0, &w, &h, NULL), S_OK);
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(m.blendra->CopyInputFrame(1, NULL, &h, &p), E_POINTER);
  EXPECT_EQ(m.blendra->CopyInputFrame(1, &w, NULL, &p), E_POINTER);
  // The height was a valid pointer in the call with the null width, yet it still holds -1, so the
  // refusal comes before any output is written.
  EXPECT_EQ(h, -1);

  EXPECT_EQ(m.blendra->Reserved1(NULL), S_OK);
  EXPECT_EQ(m.blendra->Reserved2(5), S_OK);
  EXPECT_EQ(m.blendra->Reserved3(), S_OK);
  EXPECT_EQ(m.blendra->SetOutputSize(-1, 0), S_OK);
}

// Input 1 is Video 1's key; any other number is Video 2's. Seen through the
// drawing: a keyed picture overhanging the right edge is cut, an unkeyed one
// moved.
TEST(MixerFilter, ChromaKeyInputNumbers) {
  struct Case {
    int number;
    bool keysVideo1, keysVideo2;
  } cases[] = {{1, true, false}, {2, false, true}, {0, false, true}, {7, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Each number is tried against both inputs on a fresh mixer, which shows that it keys the
    // intended video and also leaves the other one unkeyed.
    for (int input = 1; input <= 2; input++) {
      Mixer m;
      m.blendra->SetOutputSize(100, 40);
      if (input == 1)
        m.blendra->SetSettings(80, 0, 0, 0, 0, 0, 0, 0, 1);
      else
        m.blendra->SetSettings(0, 0, 0, 0, 80, 0, 0, 0, 2);
      m.blendra->SetChromaKey(c.number, TRUE, 0, 255, 0, 0, 0);
      Picture picture(40, 20, 0x99);
      m.Show(input, picture);
      const bool keyed = input == 1 ? c.keysVideo1 : c.keysVideo2;
      // The 40-pixel picture is placed at x = 80 on a canvas 100 wide, so 20 pixels overhang.
      // Keyed, it is cut and covers 80 to 99, leaving column 60 at the background's 0. Unkeyed, it
      // is moved left to cover 60 to 99, so column 60 shows 0x99.
      EXPECT_EQ(m.Compose(100, 40).Bgr(60, 0)[0], keyed ? 0 : 0x99) << "input " << input;
    }
  }
}

TEST(MixerFilter, InterfacesAndPages) {
  Mixer m;
  struct Case {
    const GUID* iid;
    HRESULT expected;
  } cases[] = {{&IID_IBaseFilter, S_OK},           {&IID_IMediaFilter, S_OK},   {&IID_IPersist, S_OK},
               {&IID_IAMovieSetup, S_OK},          {&IID_IUnknown, S_OK},       {&IID_IBlendra, S_OK},
               {&IID_ISpecifyPropertyPages, S_OK}, {&IID_IPersistStream, E_NOINTERFACE}};
  for (const Case& c : cases) {
    // Starting from NULL lets the loop release just the interfaces that were granted; the refused
    // IPersistStream row must leave nothing to release.
    IUnknown* p = NULL;
    EXPECT_EQ(m.base->QueryInterface(*c.iid, (void**)&p), c.expected);
    if (p) p->Release();
  }
  EXPECT_EQ(m.filter->NonDelegatingQueryInterface(IID_IBlendra, NULL), E_POINTER);
  CLSID clsid;
  ASSERT_EQ(m.base->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_BlendraFilter);

  ISpecifyPropertyPages* pages = NULL;
  ASSERT_EQ(m.base->QueryInterface(IID_ISpecifyPropertyPages, (void**)&pages), S_OK);
  CAUUID list = {0, NULL};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_BlendraFilterProperties);
  // GetPages allocates the array with the COM task allocator and the caller owns it, so it is
  // freed here.
  CoTaskMemFree(list.pElems);
  EXPECT_EQ(pages->GetPages(NULL), E_POINTER);
  pages->Release();

  // The input pins answer IPinConnection; the output pin seeking, passed upstream.
  IPinConnection* connection = NULL;
  ASSERT_EQ(m.Input(2)->QueryInterface(IID_IPinConnection, (void**)&connection), S_OK);
  EXPECT_EQ(connection->IsEndPin(), S_OK);
  EXPECT_EQ(connection->NotifyEndOfStream(NULL), S_OK);
  EXPECT_EQ(connection->DynamicDisconnect(), S_OK);
  connection->Release();
  IMediaSeeking* seeking = NULL;
  ASSERT_EQ(m.filter->OutputPin()->QueryInterface(IID_IMediaSeeking, (void**)&seeking), S_OK);
  seeking->Release();
  // Streams end nowhere: end of stream and quality messages are taken.
  EXPECT_EQ(m.Input(1)->EndOfStream(), S_OK);
  Quality q = {Famine, 500, 0, 0};
  EXPECT_EQ(m.filter->OutputPin()->Notify(m.base, q), S_OK);
  EXPECT_EQ(m.Input(1)->BeginFlush(), S_OK);
  EXPECT_EQ(m.Input(1)->EndFlush(), S_OK);
}

// The persistence part, used directly: it writes the version header only and
// reads the positions after it; a stream that ends after the header changes
// nothing.
TEST(MixerFilter, PersistencePart) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(NULL, COINIT_MULTITHREADED)));
  {
    // The inner block makes the mixer's destructor run before CoUninitialize, so its COM objects
    // are gone while COM is still initialized on this thread.
    Mixer m;
    // The base class pointer is taken directly because the filter refuses IPersistStream through
    // QueryInterface.
    CPersistStream* persist = m.filter;
    m.blendra->SetSettings(10, 20, 300, 300, 30, 40, 800, 600, 1);
    IStream* stream = NULL;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &stream), S_OK);
    ASSERT_EQ(persist->Save(stream, TRUE), S_OK);
    STATSTG stat;
    memset(&stat, 0, sizeof(stat));
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 4u);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    // Save leaves the stream position behind the header, so it is rewound before loading. The load
    // then finds the header with no values after it, succeeds, and keeps the positions set above.
    stream->Seek(zero, STREAM_SEEK_SET, NULL);
    ASSERT_EQ(persist->Load(stream), S_OK);
    BlendraSettings s;
    m.blendra->GetSettings(&s);
    EXPECT_EQ(s.x1, 10);
    EXPECT_EQ(s.y2, 40);

    // Header and four values.
    IStream* full = NULL;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &full), S_OK);
    // The leading 0 is the version header; the rest are x1, y1, x2 and y2 in that order. Sizes and
    // main input are not in the stream, so the expected settings below keep 300, 300, 800, 600 and
    // 1.
    for (int v : {0, -7, 8, 9, 10}) WriteInt(full, v);
    full->Seek(zero, STREAM_SEEK_SET, NULL);
    ASSERT_EQ(persist->Load(full), S_OK);
    full->Release();
    m.blendra->GetSettings(&s);
    const BlendraSettings want = {-7, 8, 300, 300, 9, 10, 800, 600, 1};
    EXPECT_EQ(memcmp(&s, &want, sizeof(s)), 0);

    // Cut off inside the values: refused, nothing changed.
    IStream* partial = NULL;
    ASSERT_EQ(CreateStreamOnHGlobal(NULL, TRUE, &partial), S_OK);
    // The stream holds the header and two of the four positions. The 1 and 2 can be read but must
    // not reach the settings, so a load has to read all four values before it applies any.
    for (int v : {0, 1, 2}) WriteInt(partial, v);
    partial->Seek(zero, STREAM_SEEK_SET, NULL);
    EXPECT_EQ(persist->Load(partial), STG_E_READFAULT);
    m.blendra->GetSettings(&s);
    EXPECT_EQ(memcmp(&s, &want, sizeof(s)), 0);
    partial->Release();
    stream->Release();
  }
  CoUninitialize();
}

// ---- The library ----

class BlendraLibrary : public orv::test::LibraryTest {
 protected:
  // The graph tests load the mixer through this same macro, so both sets of tests look at one
  // library.
  std::string LibraryFile() const override { return BLENDRA_MODULE; }
};

TEST_F(BlendraLibrary, ExportsOnlyTheEntryPoints) {
  ExpectExportsOnly({"AMovieDllRegisterServer2", "g_Templates", "CreatePosPassThru"});
}

TEST_F(BlendraLibrary, RegistersTheFilterAndItsPins) {
  ExpectTransformRegistration(CLSID_BlendraFilter, WSTR("Orvane Video Mixer"), IID_IBlendra);
}

}  // namespace
