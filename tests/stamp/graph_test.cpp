// The library's filter in a graph between the kit's test source and sink:
// the stamping on the streaming thread, and host calls from another thread
// while frames stream.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../host/graph_fixture.h"
#include "orvane/stampfilter.h"

namespace {

const REFERENCE_TIME kFrame = 400000;

std::string LibraryPath() { return orv::test::TargetPath(STAMP_MODULE); }

// The filter made by the library's class object (so its resources are the
// library's own), with the test's reference.
class StampGraph : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    m_module = LoadLibraryA(LibraryPath().c_str());
    ASSERT_NE(m_module, nullptr);
    auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(m_module, "DllGetClassObject")));
    ASSERT_NE(getClassObject, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject(CLSID_StampFilter, IID_IClassFactory, (void**)&factory), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, (void**)&m_stamp), S_OK);
    factory->Release();
    ASSERT_EQ(m_stamp->QueryInterface(IID_IWatermark, (void**)&m_wm), S_OK);
    ASSERT_EQ(m_graph->AddFilter(m_stamp, WSTR("stamp")), S_OK);
  }
  void TearDown() override {
    ReleaseGraph();
    SafeRelease(&m_wm);
    SafeRelease(&m_stamp);
    GraphTest::TearDown();
    if (m_module) FreeLibrary(m_module);
  }
  // source -> stamp -> sink, for frames of w x h.
  void Build(CRgbSource* source, CTestSink* sink, LONG w, LONG h) {
    source->SetFormat(w, h, kFrame);
    Add(source, WSTR("source"));
    Add(sink, WSTR("sink"));
    ASSERT_EQ(ConnectFilters(source, m_stamp), S_OK);
    ASSERT_EQ(ConnectFilters(m_stamp, sink), S_OK);
  }
  void RunToCompletion() {
    ASSERT_EQ(m_control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(m_events->WaitForCompletion(20000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
  }

  HMODULE m_module = nullptr;
  IBaseFilter* m_stamp = nullptr;
  IWatermark* m_wm = nullptr;
};

TEST_F(StampGraph, StampsTheLogoOfTheLibraryOnEveryFrame) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFrameCount(3);
  sink->SetKeepData(true);
  Build(source.get(), sink.get(), 352, 128);
  ASSERT_EQ(m_wm->UseBuiltInImage(TRUE), S_OK);
  RunToCompletion();
  std::vector<ReceivedSample> got = sink->Samples();
  ASSERT_EQ(got.size(), 3u);
  for (size_t n = 0; n < got.size(); n++) {
    SCOPED_TRACE(n);
    int changedInside = 0, changedOutside = 0;
    for (LONG y = 0; y < 128; y++)
      for (LONG x = 0; x < 352; x++)
        for (int c = 0; c < 3; c++) {
          if (got[n].data[size_t(y * 352 + x) * 3 + c] == CRgbSource::PatternByte(x, y, c, LONGLONG(n))) continue;
          (x < 320 && y < 100 ? changedInside : changedOutside)++;
        }
    EXPECT_GT(changedInside, 2000);
    EXPECT_EQ(changedOutside, 0);
  }
}

// A host thread changes every setting and reads the copies, a bounded
// number of times, while the streaming thread stamps frames with them.
TEST_F(StampGraph, HostCallsWhileFramesStream) {
  Ref<CRgbSource> source;
  Ref<CTestSink> sink;
  source->SetFrameCount(60);
  sink->SetCountOnly(true);
  Build(source.get(), sink.get(), 160, 120);
  m_wm->SetFontName(WSTR("Arial"));
  m_wm->SetFontSize(20);
  m_wm->ShowText(TRUE);
  m_wm->EnableFrameExport(TRUE);
  std::atomic<bool> done{false};
  std::thread host([&] {
    std::vector<BYTE> frame(160 * 120 * 3);
    BYTE* p = frame.data();
    for (int i = 0; i < 300 && !done.load(); i++) {
      m_wm->SetTextMode(i % 4);
      m_wm->SetText(i % 2 ? WSTR("one") : WSTR("two-|three"));
      m_wm->SetTextPosition(i % 50, i % 30);
      m_wm->SetTextOpacity(i % 101);
      m_wm->SetTextColor(COLORREF(i * 0x010203));
      m_wm->SetItalic(i & 1);
      m_wm->SetImageRect(i % 40, i % 20, 16 + i % 8, 8);
      m_wm->SetImageBlend(i % 100, 0xFFFFFF, i % 3);
      m_wm->EnableFrameExport(i % 3 != 0);
      m_wm->ExportFrame();
      int w = 0, h = 0, length = 0;
      m_wm->GetInputFrame(nullptr, &w, &h);
      m_wm->GetInputFrame(&p, &w, &h);
      m_wm->GetRecentFrame(nullptr, &length, nullptr, nullptr);
      if (length > 0 && size_t(length) <= frame.size()) m_wm->GetRecentFrame(&p, &length, &w, &h);
      m_wm->EnableSnapshot(i % 5 == 0);
      if (i == 150) m_wm->UseBuiltInImage(TRUE);
    }
  });
  RunToCompletion();
  done = true;
  host.join();
  EXPECT_EQ(sink->SampleCount(), 60);
}

}  // namespace
