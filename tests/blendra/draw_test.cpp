// Output frames composed as the worker composes them: placement and
// clipping, chroma key and dominance, the size gates, the main input, the
// bounds of stores and output buffers, and the background picture.
#include <limits.h>

#include <fstream>

#include "../common/bmp_writer.h"
#include "../common/test_env.h"
#include "blendra_fixture.h"

namespace {

const BYTE kTag = 200;  // red byte of every pattern pixel: never black

struct Probe {
  int ox, oy;  // output pixel
  int px, py;  // picture pixel shown there; px < 0: black
};

struct PlacementCase {
  const char* name;
  int pictureWidth, pictureHeight;
  int x, y;
  bool keyed;
  std::vector<Probe> probes;
};

// Output 640 x 480; the picture is Video 2 and, in a second pass, Video 1.
TEST(MixerDraw, PlacementAndClipping) {
  const PlacementCase cases[] = {
      {"overhang moved left", 320, 240, 400, 300, false,
       {{320, 300, 0, 0}, {639, 479, 319, 179}, {400, 300, 80, 0}, {319, 300, -1, 0}, {320, 299, -1, 0}}},
      {"overhang cut when keyed", 320, 240, 400, 300, true,
       {{400, 300, 0, 0}, {639, 479, 239, 179}, {399, 300, -1, 0}, {400, 299, -1, 0}}},
      {"negative position drawn from the edge", 320, 240, -50, -10, false,
       {{0, 0, 0, 0}, {319, 239, 319, 239}, {320, 0, -1, 0}, {0, 240, -1, 0}}},
      {"wider than the output", 700, 100, 30, 0, false, {{0, 0, 0, 0}, {639, 99, 639, 99}, {0, 100, -1, 0}}},
      {"wider than the output, keyed", 700, 100, 30, 0, true, {{30, 0, 0, 0}, {639, 0, 609, 0}, {29, 0, -1, 0}}},
      {"at the right edge, unkeyed", 320, 240, 640, 0, false, {{320, 0, 0, 0}, {639, 239, 319, 239}}},
      {"at the right edge, keyed", 320, 240, 640, 0, true, {{639, 0, -1, 0}, {320, 0, -1, 0}}},
      {"above the top", 320, 240, 0, 480, false, {{0, 479, -1, 0}, {0, 0, -1, 0}}},
  };
  for (int input = 1; input <= 2; input++) {
    for (const PlacementCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", input " + std::to_string(input));
      Mixer m;
      m.blendra->SetOutputSize(640, 480);
      if (input == 1)
        m.blendra->SetSettings(c.x, c.y, 0, 0, 0, 0, 0, 0, 1);
      else
        m.blendra->SetSettings(0, 0, 0, 0, c.x, c.y, 0, 0, 2);
      // Tolerance 0: keying on, yet no pixel is near the key.
      m.blendra->SetChromaKey(input, c.keyed, 0, 255, 0, 0, 0);
      Picture picture(c.pictureWidth, c.pictureHeight);
      picture.Pattern(kTag);
      m.Show(input, picture);
      Picture out = m.Compose(640, 480);
      for (const Probe& p : c.probes) {
        SCOPED_TRACE(std::to_string(p.ox) + "," + std::to_string(p.oy));
        EXPECT_EQ(out.Bgr(p.ox, p.oy), p.px < 0 ? Bgr(0, 0, 0) : picture.Bgr(p.px, p.py));
      }
    }
  }
}

struct KeyCase {
  int key0, key1, key2, tolerance, dominance;
  BYTE b, g, r;
  bool drawn;
};

TEST(MixerDraw, ChromaKeyAndDominance) {
  const KeyCase cases[] = {
      {0, 255, 0, 20, 0, 10, 240, 10, false},
      {0, 255, 0, 20, 0, 10, 235, 10, true},  // 235 is not above 235
      {0, 255, 0, 20, 0, 20, 240, 10, true},  // 20 is not below 20
      {0, 255, 0, 0, 0, 0, 255, 0, true},     // tolerance 0: nothing is near
      {0, 255, 0, -5, 0, 0, 255, 0, true},
      {0, 255, 0, 200, 1, 150, 160, 150, true},  // near, but green leads by 10 only
      {0, 255, 0, 200, 0, 150, 160, 150, false},
      {0, 255, 0, 20, 1, 10, 240, 10, false},  // near and green leads
      {255, 255, 0, 100, 1, 250, 200, 10, false},  // a tie: blue and green dominant, blue leads
      {255, 255, 0, 100, 1, 200, 200, 10, true},   // neither leads
      {-5, 255, 0, 10, 0, 4, 255, 0, false},       // signed bounds
      {-5, 255, 0, 10, 0, 5, 255, 0, true},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, 0, 1, 1, 1, false},  // bounds beyond 32 bits
      {INT_MIN, 0, 0, INT_MAX, 0, 0, 0, 0, true},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.key0) + " " + std::to_string(c.key1) + " " + std::to_string(c.key2) + " t" +
                 std::to_string(c.tolerance) + " d" + std::to_string(c.dominance) + " pixel " +
                 std::to_string(c.b) + "," + std::to_string(c.g) + "," + std::to_string(c.r));
    for (int input = 1; input <= 2; input++) {
      Mixer m;
      m.blendra->SetOutputSize(64, 64);
      m.blendra->SetSettings(0, 0, 0, 0, 0, 0, 0, 0, input);
      m.blendra->SetChromaKey(input, TRUE, c.key0, c.key1, c.key2, c.tolerance, c.dominance);
      Picture picture(32, 32);
      for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) picture.Set(x, y, c.b, c.g, c.r);
      m.Show(input, picture);
      Picture out = m.Compose(64, 64);
      EXPECT_EQ(out.Bgr(5, 5), c.drawn ? Bgr(c.b, c.g, c.r) : Bgr(0, 0, 0)) << "input " << input;
    }
  }
}

// Video 1 is left out when small both ways, Video 2 when small either way.
TEST(MixerDraw, SizeGates) {
  struct Case {
    int w, h;
    bool drawn1, drawn2;
  } cases[] = {{20, 10, true, false}, {10, 20, true, false}, {16, 16, false, false}, {17, 17, true, true},
               {17, 16, true, false}};
  for (const Case& c : cases) {
    for (int input = 1; input <= 2; input++) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " input " + std::to_string(input));
      Mixer m;
      m.blendra->SetOutputSize(64, 64);
      m.blendra->SetSettings(0, 0, 0, 0, 0, 0, 0, 0, input);
      Picture picture(c.w, c.h, 0x77);
      m.Show(input, picture);
      EXPECT_EQ(m.Compose(64, 64).Bgr(0, 0)[0], (input == 1 ? c.drawn1 : c.drawn2) ? 0x77 : 0);
    }
  }
}

TEST(MixerDraw, MainInputOnTop) {
  struct Case {
    int main;
    BYTE shown;
  } cases[] = {{1, 0x11}, {2, 0x22}, {0, 0}, {3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.main);
    Mixer m;
    m.blendra->SetOutputSize(64, 64);
    m.blendra->SetSettings(0, 0, 0, 0, 0, 0, 0, 0, c.main);
    Picture one(40, 40, 0x11), two(40, 40, 0x22);
    m.Show(1, one);
    m.Show(2, two);
    EXPECT_EQ(m.Compose(64, 64).Bgr(10, 10), Bgr(c.shown, c.shown, c.shown));
  }
}

// Rows of 1052 bytes (two filler bytes) on an output of 1200-byte rows.
TEST(MixerDraw, PaddedRowsWithoutShear) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed);
    Mixer m;
    m.blendra->SetOutputSize(400, 30);
    m.blendra->SetSettings(0, 0, 0, 0, 10, 5, 0, 0, 2);
    m.blendra->SetChromaKey(2, keyed, 0, 255, 0, 0, 0);
    Picture picture(350, 20);
    ASSERT_EQ(picture.bytes.size(), 1052u * 20);
    picture.Pattern(kTag);
    m.Show(2, picture);
    Picture out = m.Compose(400, 30);
    int wrong = 0;
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 350; x++) wrong += out.Bgr(10 + x, 5 + y) != picture.Bgr(x, y);
    EXPECT_EQ(wrong, 0);
  }
}

// A sample shorter than its format says, and output buffers shorter than
// the configured size: nothing is read or written past either (the
// sanitizer builds check), and what fits is drawn.
TEST(MixerDraw, StoresAndBuffersBoundTheCopies) {
  for (bool keyed : {false, true}) {
    SCOPED_TRACE(keyed);
    Mixer m;
    m.blendra->SetOutputSize(320, 240);
    m.blendra->SetSettings(0, 0, 0, 0, 0, 0, 0, 0, 2);
    m.blendra->SetChromaKey(2, keyed, 0, 255, 0, 0, 0);
    m.Accept(2, 320, 240);
    Picture shortSample(320, 2, 0x33, 960 * 2 + 100);  // two rows and a bit
    m.Feed(2, shortSample);
    Picture out = m.Compose(320, 240);
    EXPECT_EQ(out.Bgr(319, 1), Bgr(0x33, 0x33, 0x33));
    EXPECT_EQ(out.Bgr(32, 2), Bgr(0x33, 0x33, 0x33));
    EXPECT_EQ(out.Bgr(33, 2), Bgr(0, 0, 0));
    EXPECT_EQ(out.Bgr(0, 3), Bgr(0, 0, 0));

    Picture full(320, 240, 0x44);
    m.Feed(2, full);
    Picture small = m.Compose(320, 2, 960 + 500);  // the buffer ends inside the second row
    EXPECT_EQ(small.bytes[960 + 497], 0x44);
    EXPECT_EQ(small.bytes[960 + 498], 0);  // a pixel that does not fit is not drawn
  }
}

// CopyInputFrame takes width x height x 3 bytes, never more than the store holds.
TEST(MixerDraw, CopyInputFrameIsBoundedByTheStore) {
  Mixer m;
  m.Accept(2, 320, 240);
  Picture tiny(10, 10, 0x55, 1000);
  m.Feed(2, tiny);
  std::vector<BYTE> copy(320 * 240 * 3, 0xEE);
  BYTE* p = copy.data();
  int w = 0, h = 0;
  ASSERT_EQ(m.blendra->CopyInputFrame(2, &w, &h, &p), S_OK);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_EQ(copy[999], 0x55);
  EXPECT_EQ(copy[1000], 0xEE);
  Picture full(320, 240, 0x66);
  m.Feed(2, full);
  ASSERT_EQ(m.blendra->CopyInputFrame(2, &w, &h, &p), S_OK);
  EXPECT_EQ(copy[320 * 240 * 3 - 1], 0x66);
}

// A store is replaced when the input's size changes, and survives a sample
// of the same size.
TEST(MixerDraw, StoreFollowsTheInputSize) {
  Mixer m;
  m.blendra->SetOutputSize(100, 100);
  m.blendra->SetSettings(0, 0, 0, 0, 0, 0, 0, 0, 1);
  Picture first(40, 40, 0x10);
  m.Show(1, first);
  Picture second(60, 50, 0x20);
  m.Show(1, second);
  int w = 0, h = 0;
  m.blendra->CopyInputFrame(1, &w, &h, NULL);
  EXPECT_EQ(w, 60);
  EXPECT_EQ(h, 50);
  Picture out = m.Compose(100, 100);
  EXPECT_EQ(out.Bgr(59, 49), Bgr(0x20, 0x20, 0x20));
  EXPECT_EQ(out.Bgr(60, 0), Bgr(0, 0, 0));
}

// ---- Background ----

WString Wide(const std::string& s) {
  std::string t = orv::test::TargetPath(s);
  return WString(t.begin(), t.end());
}

class MixerBackground : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(NULL, COINIT_MULTITHREADED))); }
  void TearDown() override { CoUninitialize(); }
  // A picture whose top half is one colour and bottom half another (0xRRGGBB).
  WString Write(const std::string& name, int w, int h, uint32_t top, uint32_t bottom) {
    const std::string path = m_dir.File(name);
    orv::test::WriteBmp(path, orv::test::MakePicture(w, h, [&](int, int y) { return y < h / 2 ? top : bottom; }));
    return Wide(path);
  }
  orv::test::TempDir m_dir;
};

bool Close(const std::vector<BYTE>& got, const std::vector<BYTE>& want) {
  for (int c = 0; c < 3; c++)
    if (got[c] + 2 < want[c] || got[c] > want[c] + 2) return false;
  return true;
}

const uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kWhite = 0xFFFFFF;

// Fitted in one step, or in two when the picture would grow one way and
// shrink the other; the picture's bottom row lands on the frame's first.
TEST_F(MixerBackground, FillsTheFrame) {
  struct Case {
    int w, h;
  } cases[] = {{320, 240}, {1000, 300}, {1280, 720}, {300, 1000}, {640, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Mixer m;
    m.blendra->SetOutputSize(640, 480);
    ASSERT_EQ(m.blendra->SetBackgroundImage(Write("bg.bmp", c.w, c.h, kRed, kBlue).c_str()), S_OK);
    Picture out = m.Compose(640, 480);
    // The resamplers' fixed point may lose a step of the full value.
    EXPECT_TRUE(Close(out.Bgr(0, 0), Bgr(0xFF, 0, 0)));  // blue at the bottom
    EXPECT_TRUE(Close(out.Bgr(639, 100), Bgr(0xFF, 0, 0)));
    EXPECT_TRUE(Close(out.Bgr(0, 479), Bgr(0, 0, 0xFF)));  // red at the top
    EXPECT_TRUE(Close(out.Bgr(639, 400), Bgr(0, 0, 0xFF)));
  }
}

TEST_F(MixerBackground, FailuresAndPaths) {
  Mixer m;
  m.blendra->SetOutputSize(64, 64);
  const WString green = Write("green.bmp", 64, 64, kGreen, kGreen);
  ASSERT_EQ(m.blendra->SetBackgroundImage(green.c_str()), S_OK);
  // A missing file: refused, the background stays.
  EXPECT_EQ(m.blendra->SetBackgroundImage(Wide(m_dir.File("missing.bmp")).c_str()), E_FAIL);
  EXPECT_EQ(m.Compose(64, 64).Bgr(1, 1), Bgr(0, 0xFF, 0));
  // The same path again reloads nothing, even though the file changed.
  Write("green.bmp", 64, 64, kWhite, kWhite);
  EXPECT_EQ(m.blendra->SetBackgroundImage(green.c_str()), S_OK);
  EXPECT_EQ(m.Compose(64, 64).Bgr(1, 1), Bgr(0, 0xFF, 0));
  // The empty path turns it off; the old path again reads the file anew.
  EXPECT_EQ(m.blendra->SetBackgroundImage(WSTR("")), S_OK);
  EXPECT_EQ(m.Compose(64, 64).Bgr(1, 1), Bgr(0, 0, 0));
  EXPECT_EQ(m.blendra->SetBackgroundImage(NULL), S_OK);
  EXPECT_EQ(m.blendra->SetBackgroundImage(green.c_str()), S_OK);
  EXPECT_EQ(m.Compose(64, 64).Bgr(1, 1), Bgr(0xFF, 0xFF, 0xFF));
  // A file that is no picture: refused, and frames start black from then on.
  const std::string text = m_dir.File("notes.bmp");
  std::ofstream(text) << "not a picture";
  EXPECT_EQ(m.blendra->SetBackgroundImage(Wide(text).c_str()), E_FAIL);
  Picture out = m.Compose(64, 64);
  EXPECT_EQ(out.Bgr(1, 1), Bgr(0, 0, 0));
  EXPECT_EQ(out.Bgr(63, 63), Bgr(0, 0, 0));
}

// A picture file that another stream holds open for writing is refused as
// one that cannot be opened: the background stays as it was, and once the
// writer has gone the same path loads. Readers do not stand in the way.
TEST_F(MixerBackground, FileHeldOpenByAnotherStream) {
  struct Case {
    const char* name;
    DWORD mode;
    bool refused;
  } cases[] = {
      {"writer sharing all", STGM_READWRITE | STGM_SHARE_DENY_NONE, true},
      {"write-only writer sharing all", STGM_WRITE | STGM_SHARE_DENY_NONE, true},
      {"writer refusing other writers", STGM_WRITE | STGM_SHARE_DENY_WRITE, true},
      {"exclusive writer", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, true},
      {"reader sharing all", STGM_READ | STGM_SHARE_DENY_NONE, false},
      {"reader refusing writers", STGM_READ | STGM_SHARE_DENY_WRITE, false},
  };
  const WString green = Write("green.bmp", 64, 64, kGreen, kGreen);
  const WString white = Write("white.bmp", 64, 64, kWhite, kWhite);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer m;
    m.blendra->SetOutputSize(64, 64);
    ASSERT_EQ(m.blendra->SetBackgroundImage(green.c_str()), S_OK);
    IStream* other = NULL;
    ASSERT_EQ(SHCreateStreamOnFileW(white.c_str(), c.mode, &other), S_OK);
    EXPECT_EQ(m.blendra->SetBackgroundImage(white.c_str()), c.refused ? E_FAIL : S_OK);
    EXPECT_EQ(m.Compose(64, 64).Bgr(1, 1), c.refused ? Bgr(0, 0xFF, 0) : Bgr(0xFF, 0xFF, 0xFF));
    other->Release();
    EXPECT_EQ(m.blendra->SetBackgroundImage(white.c_str()), S_OK);
    EXPECT_EQ(m.Compose(64, 64).Bgr(1, 1), Bgr(0xFF, 0xFF, 0xFF));
  }
}

// Set before the output size: built at the first frame after it; built
// again when the output size changes.
TEST_F(MixerBackground, FollowsTheOutputSize) {
  Mixer m;
  ASSERT_EQ(m.blendra->SetBackgroundImage(Write("bg.bmp", 100, 80, kRed, kBlue).c_str()), S_OK);
  EXPECT_EQ(m.Compose(4, 4).Bgr(0, 0), Bgr(0, 0, 0));  // no output size yet: black
  m.blendra->SetOutputSize(320, 240);
  Picture first = m.Compose(320, 240);
  EXPECT_TRUE(Close(first.Bgr(319, 239), Bgr(0, 0, 0xFF)));
  m.blendra->SetOutputSize(641, 480);
  Picture second = m.Compose(641, 480);
  EXPECT_EQ(second.bytes.size(), 1924u * 480);
  for (int y : {0, 100, 230}) EXPECT_TRUE(Close(second.Bgr(640, y), Bgr(0xFF, 0, 0))) << y;
  for (int y : {250, 400, 479}) EXPECT_TRUE(Close(second.Bgr(640, y), Bgr(0, 0, 0xFF))) << y;
}

// Rows of 1924 bytes are copied as they are: a picture of one white column
// keeps it straight.
TEST_F(MixerBackground, PaddedRowsWithoutShear) {
  const std::string path = m_dir.File("column.bmp");
  orv::test::WriteBmp(path, orv::test::MakePicture(641, 480, [](int x, int) { return x == 640 ? kWhite : 0u; }));
  Mixer m;
  m.blendra->SetOutputSize(641, 480);
  ASSERT_EQ(m.blendra->SetBackgroundImage(Wide(path).c_str()), S_OK);
  Picture out = m.Compose(641, 480);
  int wrong = 0;
  for (int y = 0; y < 480; y++) {
    wrong += out.Bgr(640, y) != Bgr(0xFF, 0xFF, 0xFF);
    wrong += out.Bgr(639, y) != Bgr(0, 0, 0);
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace

namespace {

// Layers over a background: an input covering the whole frame hides the
// background and what else lies under it, and nothing else.
TEST_F(MixerBackground, InputsOverTheBackground) {
  struct Case {
    const char* name;
    int main;
    int x1, y1;
    bool keyed1;
    size_t sampleBytes;  // of Video 1; 0: whole
    size_t extraOut;     // output buffer bytes beyond the frame
    int px, py;
    char shows;  // 'b' background, '1' Video 1, '2' Video 2, '0' black
  } cases[] = {
      {"Video 1 covers, Video 2 on top", 2, 0, 0, false, 0, 0, 300, 200, '1'},
      {"Video 1 covers, Video 2 on top, inside Video 2", 2, 0, 0, false, 0, 0, 10, 10, '2'},
      {"Video 1 on top covers Video 2", 1, -5, 0, false, 0, 0, 10, 10, '1'},
      {"one row up", 2, 0, 1, false, 0, 0, 300, 0, 'b'},
      {"one row up, above", 2, 0, 1, false, 0, 0, 300, 1, '1'},
      {"keyed Video 1 lets the background through", 2, 0, 0, true, 0, 0, 300, 200, 'b'},
      {"a short sample does not cover", 2, 0, 0, false, 320 * 3 * 10, 0, 300, 200, 'b'},
      {"a longer buffer: the rest black", 2, 0, 0, false, 0, 7, -1, -1, '0'},
  };
  const WString bg = Write("bg.bmp", 320, 240, kWhite, kWhite);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mixer m;
    m.blendra->SetOutputSize(320, 240);
    ASSERT_EQ(m.blendra->SetBackgroundImage(bg.c_str()), S_OK);
    m.blendra->SetSettings(c.x1, c.y1, 0, 0, 0, 0, 0, 0, c.main);
    // Keyed on its own colour: every pixel of Video 1 is left out.
    m.blendra->SetChromaKey(1, c.keyed1, 0x11, 0x11, 0x11, 5, 0);
    m.Accept(1, 320, 240);
    Picture one(320, 240, 0x11, c.sampleBytes);
    m.Feed(1, one);
    Picture two(40, 40, 0x22);
    m.Show(2, two);
    Picture out = m.Compose(320, 240, 320 * 240 * 3 + c.extraOut);
    if (c.px < 0) {
      for (size_t i = 0; i < c.extraOut; i++) EXPECT_EQ(out.bytes[320 * 240 * 3 + i], 0) << i;
      continue;
    }
    const BYTE v = c.shows == '1' ? 0x11 : c.shows == '2' ? 0x22 : c.shows == '0' ? 0 : 0xFF;
    EXPECT_TRUE(Close(out.Bgr(c.px, c.py), Bgr(v, v, v)));
  }
}

}  // namespace
