// orvane stamp and orvane export-read as a user runs them: help, bad
// arguments, failed jobs with their messages, the export section read by
// another process, and, with the watermark filter's library built, stamping
// a file that ffmpeg made.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "orvane_command.h"
#include "orvwin.h"

namespace {

using Result = orvtest::CommandResult;
using orvtest::ExitStatus;
using orvtest::ReadFile;

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// The pixels of a 24-bit BMP, bottom row first, rows packed.
bool ReadBmp(const std::string& path, int* w, int* h, std::vector<unsigned char>* pixels) {
  const std::string f = ReadFile(path);
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return false;
  auto le32 = [&](size_t at) {
    return uint32_t(uint8_t(f[at])) | uint32_t(uint8_t(f[at + 1])) << 8 | uint32_t(uint8_t(f[at + 2])) << 16 |
           uint32_t(uint8_t(f[at + 3])) << 24;
  };
  *w = int(le32(18));
  *h = int(le32(22));
  const size_t offset = le32(10), row = (size_t(*w) * 3 + 3) & ~size_t(3);
  if (*w <= 0 || *h <= 0 || f.size() < offset + row * size_t(*h)) return false;
  pixels->clear();
  for (int y = 0; y < *h; y++)
    pixels->insert(pixels->end(), &f[offset + row * y], &f[offset + row * y] + *w * 3);
  return true;
}

class StampCommand : public orvtest::OrvaneCommand {
 protected:
  // Starts export-read and returns once it has made the section.
  FILE* StartExportRead(const std::string& args) {
    const std::string cmd = "'" ORV_ORVANE "' export-read " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return nullptr;
    char line[256] = {};
    if (!fgets(line, sizeof line, p) || !strstr(line, "waiting")) {
      ADD_FAILURE() << "export-read said: " << line;
      pclose(p);
      return nullptr;
    }
    return p;
  }
  static int Finish(FILE* p) {
    char rest[256];
    while (fgets(rest, sizeof rest, p)) fputs(rest, stderr);
    return ExitStatus(pclose(p));
  }
};

TEST_F(StampCommand, HelpDescribesTheOptions) {
  Result r = Orvane("stamp --help");
  EXPECT_EQ(0, r.status);
  for (const char* word : {"usage: orvane stamp", "--pattern", "--codec", "--clock", "--image-blend",
                           "--snapshot-size", "--export", "--recent-frame"})
    EXPECT_NE(std::string::npos, r.out.find(word)) << word;
  r = Orvane("export-read --help");
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("usage: orvane export-read"));
}

TEST_F(StampCommand, BadArgumentsExitTwo) {
  const char* cases[] = {
      "stamp",
      "stamp --in a.mkv --pattern 8x8",
      "stamp --pattern 8x8 --raw 8x8",
      "stamp --pattern 0x8",
      "stamp --pattern 8x8@0",
      "stamp --pattern 8x8 --frames 0",
      "stamp --pattern 8x8 --frames x",
      "stamp --pattern 8x8 --codec ffv1",
      "stamp --pattern 8x8 --out - --codec ffv1",
      "stamp --pattern 8x8 --clock week",
      "stamp --pattern 8x8 --text-pos 1",
      "stamp --pattern 8x8 --text-color 12345G",
      "stamp --pattern 8x8 --text-opacity 101",
      "stamp --pattern 8x8 --font-weight 1001",
      "stamp --pattern 8x8 --image-rect 1,2,3",
      "stamp --pattern 8x8 --image-rect 0,0,-4,4",
      "stamp --pattern 8x8 --image-blend 30,FFFFFF",
      "stamp --pattern 8x8 --image-blend 101,FFFFFF,1",
      "stamp --pattern 8x8 --builtin-image --passthrough",
      "stamp --pattern 8x8 --builtin-image --image logo.bmp",
      "stamp --pattern 8x8 --passthrough --input-frame f.bmp",
      "stamp --pattern 8x8 --snapshot-size 15x16",
      "stamp --pattern 8x8 --snapshot-size 1921x1081",
      "stamp --pattern 8x8 --bogus",
      "stamp --pattern",
      "export-read --out x.bmp",
      "export-read --size 8x8",
      "export-read --size 8x8 --timeout 0 --out x.bmp",
      "export-read --size 8 --out x.bmp",
  };
  for (const char* args : cases) {
    Result r = Orvane(args);
    EXPECT_EQ(2, r.status) << args;
    EXPECT_NE(std::string::npos, r.err.find("orvane ")) << args;
  }
}

TEST_F(StampCommand, FailedJobsExitOneAndSayWhy) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=black:size=16x16:rate=10 -frames:v 2 -c:v ffv1 '" +
                     m_dir.File("in.mkv") + "'"));
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"stamp --in '" + m_dir.File("missing.mkv") + "'", "cannot open"},
      {"stamp --in '" + m_dir.File("in.mkv") + "' --out '" + m_dir.File("o.mkv") + "' --codec nonesuch",
       "unknown encoder 'nonesuch'"},
      {"stamp --in '" + m_dir.File("in.mkv") + "' --out /dev/null", "not a regular file"},
      {"stamp --in '" + m_dir.File("in.mkv") + "' --image '" + m_dir.File("missing.bmp") + "'",
       "cannot open"},
      // Nothing is registered in the test's registry.
      {"stamp --in '" + m_dir.File("in.mkv") + "' --out '" + m_dir.File("o.mkv") + "'", "orvane register"},
  };
  for (const auto& c : cases) {
    Result r = Orvane(c.args);
    EXPECT_EQ(1, r.status) << c.args;
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << c.args << ": " << r.err;
  }
  EXPECT_FALSE(Exists(m_dir.File("o.mkv")));
}

TEST_F(StampCommand, ExportReadWritesTheFirstFrameOfTheSection) {
  FILE* reader = StartExportRead("--size 3x2 --timeout 20 --out '" + m_dir.File("e.bmp") + "'");
  ASSERT_NE(nullptr, reader);
  HANDLE section = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\MyFileMappingObject");
  ASSERT_NE(nullptr, section);
  BYTE* view = static_cast<BYTE*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(nullptr, view);
  const unsigned char frame[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  memcpy(view, frame, sizeof frame);
  UnmapViewOfFile(view);
  CloseHandle(section);
  EXPECT_EQ(0, Finish(reader));
  int w = 0, h = 0;
  std::vector<unsigned char> pixels;
  ASSERT_TRUE(ReadBmp(m_dir.File("e.bmp"), &w, &h, &pixels));
  EXPECT_EQ(3, w);
  EXPECT_EQ(2, h);
  EXPECT_EQ(std::vector<unsigned char>(frame, frame + 18), pixels);

  Result r = Orvane("export-read --size 4x4 --timeout 0.05 --out '" + m_dir.File("none.bmp") + "'");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("no frame came"));
  EXPECT_FALSE(Exists(m_dir.File("none.bmp")));
}

#ifdef ORV_STAMP_FILTER
bool AllZero(const std::string& data) { return data.find_first_not_of('\0') == std::string::npos; }
bool AllZero(const std::vector<unsigned char>& data) {
  for (unsigned char b : data)
    if (b) return false;
  return true;
}

class StampEndToEnd : public StampCommand {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Orvane("register '" ORV_STAMP_FILTER "'").status);
    ASSERT_TRUE(Ffmpeg("-f lavfi -i color=black:size=64x48:rate=10 -frames:v 4 -c:v ffv1 '" +
                       m_dir.File("in.mkv") + "'"));
  }
};

TEST_F(StampEndToEnd, StampsAFileFfmpegMade) {
  const std::string text = "--text Hi --font-size 20 --font-weight 700 --text-pos 2,2";
  Result r = Orvane("stamp --in '" + m_dir.File("in.mkv") + "' " + text + " --out '" + m_dir.File("out.mkv") +
                    "' --codec ffv1 --input-frame '" + m_dir.File("in.bmp") + "' --recent-frame '" +
                    m_dir.File("recent.bmp") + "'");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("4 frames, 64x48, ")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(" fps")) << r.err;

  // Decoded back: black above the text, the text near the bottom-left.
  ASSERT_TRUE(Ffmpeg("-i '" + m_dir.File("out.mkv") + "' -f rawvideo -pix_fmt bgr24 '" +
                     m_dir.File("out.bgr") + "'"));
  const std::string frames = ReadFile(m_dir.File("out.bgr"));
  ASSERT_EQ(size_t(4 * 64 * 48 * 3), frames.size());
  const std::string last = frames.substr(3 * 64 * 48 * 3);
  EXPECT_TRUE(AllZero(last.substr(0, 64 * 3 * 20))) << "the top rows are stamped";
  EXPECT_FALSE(AllZero(last.substr(64 * 3 * 24))) << "no text in the bottom rows";

  // The same run to standard output gives the same frames.
  r = Orvane("stamp --in '" + m_dir.File("in.mkv") + "' " + text + " --out -");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(frames, r.out);

  int w = 0, h = 0;
  std::vector<unsigned char> pixels;
  ASSERT_TRUE(ReadBmp(m_dir.File("in.bmp"), &w, &h, &pixels));
  EXPECT_EQ(64, w);
  EXPECT_EQ(48, h);
  EXPECT_TRUE(AllZero(pixels)) << "the input frame is stamped";
  ASSERT_TRUE(ReadBmp(m_dir.File("recent.bmp"), &w, &h, &pixels));
  EXPECT_EQ(64, w);
  EXPECT_FALSE(AllZero(pixels)) << "the recent frame is not stamped";
}

TEST_F(StampEndToEnd, PassthroughLeavesFramesAlone) {
  Result r = Orvane("stamp --in '" + m_dir.File("in.mkv") + "' --text Hi --passthrough --out -");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(size_t(4 * 64 * 48 * 3), r.out.size());
  EXPECT_TRUE(AllZero(r.out));
}

TEST_F(StampEndToEnd, ExportedFrameReachesTheReader) {
  FILE* reader = StartExportRead("--size 64x48 --timeout 20 --out '" + m_dir.File("e.bmp") + "'");
  ASSERT_NE(nullptr, reader);
  Result r = Orvane("stamp --in '" + m_dir.File("in.mkv") + "' --text Hi --font-size 20 --export");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0, Finish(reader));
  int w = 0, h = 0;
  std::vector<unsigned char> pixels;
  ASSERT_TRUE(ReadBmp(m_dir.File("e.bmp"), &w, &h, &pixels));
  EXPECT_EQ(48, h);
  EXPECT_FALSE(AllZero(pixels));
}
#else
TEST(StampEndToEnd, NeedsTheStampFilterLibrary) {
  GTEST_SKIP() << "the StampFilter library is not part of this build (no CMake target StampFilter)";
}
#endif

}  // namespace
