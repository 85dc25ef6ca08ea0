// The one-time JPEG thumbnail: when it is taken, its size and picture, and
// the file, decoded back.
#include <gtest/gtest.h>

#include <filesystem>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "../common/bmp_writer.h"
#include "../common/picture_file.h"
#include "../common/test_env.h"
#include "picture.h"
#include "stamp_fixture.h"

namespace {


// A decoded JPEG file: its size and 24-bit bottom-up rows.
using Decoded = orv::test::Picture;

bool Decode(const std::string& path, Decoded* out) { return orv::test::DecodePictureFile(path, out); }

// Whether a colour is within a few steps of grey level v (JPEG is lossy).
bool Near(const std::vector<BYTE>& c, int v) {
  const BYTE grey[3] = {BYTE(v), BYTE(v), BYTE(v)};
  return orv::test::ChannelDistance(c.data(), grey) <= 4;
}

class Snapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    m_base = m_dir.File("thumb");
    m_file = m_base + ".jpg";
  }
  void Arm(int delay) {
    m.wm->SetSnapshotDelay(delay);
    m.wm->SetSnapshotFile(orv::test::WidePath(m_base).c_str());
    m.wm->EnableSnapshot(TRUE);
  }
  // Two 640x480 frames of grey level v, 40 ms apart from time 0: armed with
  // a delay of 0, the second one makes the thumbnail.
  static void TwoFrames(StampRef& s, BYTE v) {
    for (int n = 0; n < 2; n++) {
      Frame f(640, 480, v);
      f.SetTime(n * 400000);
      s.filter->Transform(&f.sample);
    }
  }
  bool Written() const { return std::filesystem::exists(m_file); }
  // What the folder holds besides the thumbnail.
  size_t Leftovers() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Dir()))
      if (e.path().string() != m_file) n++;
    return n;
  }

  orv::test::TempDir m_dir;
  std::string m_base, m_file;
  StampRef m;
};

// Samples 1/25 s apart (or without times): the thumbnail comes from the
// first frame strictly more than the delay after the first frame.
TEST_F(Snapshot, TakenOnceTheDelayHasPassed) {
  const REFERENCE_TIME kNone = -1;
  struct Case {
    const char* what;
    int delay;
    std::vector<REFERENCE_TIME> times;  // start times of the frames, kNone: no time
    int thumbnailFrame;                 // -1: none
  } cases[] = {
      {"delay 0: the second frame", 0, {0, 400000, 800000}, 1},
      {"delay 0, same time: the third", 0, {400000, 400000, 800000}, 2},
      {"no times: never", 0, {kNone, kNone, kNone, kNone}, -1},
      {"time appearing later", 0, {kNone, 400000}, 1},
      {"delay 1: after 1.04 s", 1, {0, 4000000, 10000000, 10400000, 10800000}, 3},
      {"start late: relative to the first", 1, {50000000, 60000000, 60400000}, 2},
      {"negative delay: the second", -5, {0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StampRef s;
    ASSERT_EQ(s.Connect(640, 480), S_OK);
    std::filesystem::remove(m_file);
    s.wm->SetSnapshotDelay(c.delay);
    s.wm->SetSnapshotFile(orv::test::WidePath(m_base).c_str());
    s.wm->EnableSnapshot(TRUE);
    int taken = -1;
    for (size_t n = 0; n < c.times.size(); n++) {
      Frame f(640, 480, BYTE(40 + 20 * n));
      if (c.times[n] != kNone) f.SetTime(c.times[n]);
      s.filter->Transform(&f.sample);
      if (taken < 0 && Written()) taken = int(n);
    }
    EXPECT_EQ(taken, c.thumbnailFrame);
    if (taken >= 0) {
      Decoded d;
      ASSERT_TRUE(Decode(m_file, &d));
      EXPECT_TRUE(Near(d.Bgr(80, 60), 40 + 20 * taken));
    }
  }
}

TEST_F(Snapshot, TenSecondsAtTwentyFiveFramesAreTenPointZeroFour) {
  ASSERT_EQ(m.Connect(64, 48), S_OK);
  Arm(10);
  int taken = -1;
  for (int n = 0; n <= 252 && taken < 0; n++) {
    Frame f(64, 48, BYTE(n));
    f.SetTime(REFERENCE_TIME(n) * 400000);
    m.filter->Transform(&f.sample);
    if (Written()) taken = n;
  }
  EXPECT_EQ(taken, 251);
}

// One arming gives one attempt; a failed one waits for the next arming.
TEST_F(Snapshot, OneAttemptPerArming) {
  ASSERT_EQ(m.Connect(640, 480), S_OK);
  m.wm->SetSnapshotWidth(15);
  Arm(0);
  for (int n = 0; n < 3; n++) {
    Frame f(640, 480, 50);
    f.SetTime(n * 400000);
    m.filter->Transform(&f.sample);
  }
  EXPECT_FALSE(Written());
  m.wm->SetSnapshotWidth(160);
  Frame later(640, 480, 50);
  later.SetTime(4000000);
  m.filter->Transform(&later.sample);
  EXPECT_FALSE(Written());  // not retried
  m.wm->EnableSnapshot(TRUE);
  for (int n = 0; n < 2; n++) {
    Frame f(640, 480, 50);
    f.SetTime(8000000 + n * 400000);
    m.filter->Transform(&f.sample);
  }
  EXPECT_TRUE(Written());
  EXPECT_EQ(Leftovers(), 0u);
}

// The thumbnail is the frame before stamping, reduced by an even step and
// centred, at the size asked for.
TEST_F(Snapshot, SizesAndPicture) {
  struct Case {
    const char* what;
    int frameWidth, frameHeight, width, height;
    bool written;
    int bandRows;  // black rows above and below the picture
  } cases[] = {
      {"default size, one pixel in four", 640, 480, 160, 120, true, 0},
      {"wide frame: bands", 1280, 720, 160, 120, true, 15},
      {"76,800 pixels", 640, 480, 320, 240, true, 0},
      {"above 76,800 pixels", 1280, 960, 640, 480, true, 0},
      {"1920 x 1080", 1920, 1080, 1920, 1080, true, 270},
      {"above 1920 x 1080", 1920, 1080, 1921, 1080, false, 0},
      {"height below 16", 640, 480, 160, 15, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StampRef s;
    ASSERT_EQ(s.Connect(c.frameWidth, c.frameHeight), S_OK);
    std::filesystem::remove(m_file);
    s.wm->SetSnapshotWidth(c.width);
    s.wm->SetSnapshotHeight(c.height);
    s.wm->SetSnapshotDelay(0);
    s.wm->SetSnapshotFile(orv::test::WidePath(m_base).c_str());
    s.wm->EnableSnapshot(TRUE);
    // Stamped red all over; the thumbnail shows the frame as it came.
    const std::string red = m_dir.File("red.bmp");
    orv::test::WriteBmp(red, orv::test::MakePicture(16, 16, [](int, int) { return 0xFF0000u; }));
    s.wm->SetImageRect(0, 0, c.frameWidth, c.frameHeight);
    s.wm->SetImageBlend(0, 0x123456, 0);
    s.wm->SetImageFile(orv::test::WidePath(red).c_str());
    for (int n = 0; n < 2; n++) {
      Frame f(c.frameWidth, c.frameHeight, 100);
      f.SetTime(n * 400000);
      s.filter->Transform(&f.sample);
      if (n == 1) {
        EXPECT_EQ(f.Bgr(0, 0), Bgr(0, 0, 254));
      }
    }
    ASSERT_EQ(Written(), c.written);
    EXPECT_EQ(Leftovers(), 1u);  // the picture file only
    if (!c.written) continue;
    Decoded d;
    ASSERT_TRUE(Decode(m_file, &d));
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, c.height);
    EXPECT_TRUE(Near(d.Bgr(c.width / 2, c.height / 2), 100));
    EXPECT_TRUE(Near(d.Bgr(c.width / 2, c.bandRows + 2), 100));
    if (c.bandRows > 0) {
      EXPECT_TRUE(Near(d.Bgr(c.width / 2, c.bandRows / 2), 0));
      EXPECT_TRUE(Near(d.Bgr(c.width / 2, c.height - 1 - c.bandRows / 2), 0));
    }
  }
}

// The file replaces an older one whole; a folder that does not exist gets
// nothing and nothing is left behind.
TEST_F(Snapshot, FileIsReplacedWholeOrNotAtAll) {
  ASSERT_EQ(m.Connect(640, 480), S_OK);
  FILE* old = fopen(m_file.c_str(), "wb");
  ASSERT_NE(old, nullptr);
  fputs("an older file", old);
  fclose(old);
  Arm(0);
  TwoFrames(m, 180);
  Decoded d;
  ASSERT_TRUE(Decode(m_file, &d));
  EXPECT_EQ(d.width, 160);
  EXPECT_EQ(Leftovers(), 0u);

  StampRef s;
  ASSERT_EQ(s.Connect(640, 480), S_OK);
  s.wm->SetSnapshotDelay(0);
  s.wm->SetSnapshotFile(orv::test::WidePath(m_dir.File("missing/thumb")).c_str());
  s.wm->EnableSnapshot(TRUE);
  for (int n = 0; n < 2; n++) {
    Frame f(640, 480, 180);
    f.SetTime(n * 400000);
    EXPECT_EQ(s.filter->Transform(&f.sample), S_OK);
  }
  EXPECT_EQ(Leftovers(), 0u);
}

#ifndef _WIN32
// Natively the thumbnail is encoded at quality 75: the file's first
// quantization table is the standard luminance table scaled for 75 (its DC
// step 16 becomes 8).
TEST_F(Snapshot, EncodedAtQuality75) {
  ASSERT_EQ(m.Connect(640, 480), S_OK);
  Arm(0);
  TwoFrames(m, 90);
  FILE* in = fopen(m_file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::vector<BYTE> bytes(1 << 16);
  bytes.resize(fread(bytes.data(), 1, bytes.size(), in));
  fclose(in);
  size_t at = 2;  // after the start-of-image marker
  int dcStep = -1;
  while (at + 4 < bytes.size() && bytes[at] == 0xFF) {
    const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (bytes[at + 1] == 0xDB && at + 5 < bytes.size()) {
      dcStep = bytes[at + 5];  // after the precision and table number
      break;
    }
    at += 2 + length;
  }
  EXPECT_EQ(dcStep, 8);
}

// Natively a thumbnail that replaces a file keeps that file's mode (one that
// is new gets 0666 less the umask), and a link that someone who may write the
// folder planted at a name of the process's (the temporary name an earlier
// version used) does not make the filter write into the link's target.
TEST_F(Snapshot, ReplacedFileKeepsItsModeAndPlantedLinksAreNotFollowed) {
  ASSERT_EQ(m.Connect(640, 480), S_OK);
  const std::string victim = m_dir.File("victim"), planted = m_file + "." + std::to_string(getpid()) + ".tmp";
  const struct {
    const char* what;
    mode_t oldMode;  // 0: no file before
    bool plant;
  } cases[] = {
      {"a new file", 0, false},
      {"a file of mode 0600", 0600, false},
      {"a file of mode 0640, a link planted beside it", 0640, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(m_file);
    std::filesystem::remove(planted);
    if (c.oldMode) {
      FILE* old = fopen(m_file.c_str(), "wb");
      ASSERT_NE(old, nullptr);
      fclose(old);
      ASSERT_EQ(chmod(m_file.c_str(), c.oldMode), 0);
    }
    if (c.plant) {
      FILE* v = fopen(victim.c_str(), "wb");
      ASSERT_NE(v, nullptr);
      fputs("keep", v);
      fclose(v);
      ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    }
    const mode_t mask = umask(022);
    umask(mask);
    Arm(0);
    TwoFrames(m, 120);
    Decoded d;
    ASSERT_TRUE(Decode(m_file, &d));
    struct stat st;
    ASSERT_EQ(stat(m_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.oldMode ? c.oldMode : 0666 & ~mask);
    if (c.plant) {
      EXPECT_EQ(std::filesystem::file_size(victim), 4u);  // "keep", untouched
    }
  }
}
#endif

}  // namespace
