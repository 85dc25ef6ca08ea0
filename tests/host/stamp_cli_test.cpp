// orvane stamp and orvane export-read as a user runs them: help, bad
// arguments, failed jobs with their messages, the export section read by
// another process, and, with the watermark filter's library built, stamping
// a file that ffmpeg made.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bmp_writer.h"
#include "orvane_command.h"
#include "orvwin.h"

namespace {

using Result = orv::test::CommandResult;
using orv::test::ReadFile;

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

using orv::test::FolderEntries;

class StampCommand : public orv::test::OrvaneCommand {
 protected:
  // Starts export-read in a folder of its own and returns once it has made
  // the section.
  bool StartExportRead(const std::vector<std::string>& args, orv::test::OrvaneProcess* p) {
    std::vector<std::string> words = {"export-read"};
    words.insert(words.end(), args.begin(), args.end());
    if (!p->Start(words, m_reader.Dir())) return false;
    if (!p->AwaitFirstLine("waiting", 20)) {
      ADD_FAILURE() << "export-read said: " << p->Stderr();
      return false;
    }
    return true;
  }
  // Its exit status, with what it said after the first line shown.
  static int Finish(orv::test::OrvaneProcess* p) {
    const orv::test::CommandResult r = p->Finish(30);
    fputs(r.err.substr(std::min(r.err.size(), r.err.find('\n') + 1)).c_str(), stderr);
    return r.status;
  }
  orv::test::TempDir m_reader;
};

TEST_F(StampCommand, HelpDescribesTheOptions) {
  Result r = Orvane("stamp --help");
  EXPECT_EQ(0, r.status);
  for (const char* word : {"usage: orvane stamp", "--pattern", "--codec", "--clock", "--image-blend",
                           "--snapshot-size", "--export", "--recent-frame", "time|date|datetime|stream",
                           "--text-outline", "--text-box"})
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
      "stamp --pattern 8x8 --clock streams",
      "stamp --pattern 8x8 --text-outline 12345G",
      "stamp --pattern 8x8 --text-outline 000000,0",
      "stamp --pattern 8x8 --text-outline 000000,9",
      "stamp --pattern 8x8 --text-outline 000000,1,1",
      "stamp --pattern 8x8 --text-box 00000",
      "stamp --pattern 8x8 --text-box 000000,101",
      "stamp --pattern 8x8 --text-box 000000,-1",
      "stamp --pattern 8x8 --text-box 000000,50%%",
      "stamp --pattern 8x8 --text-box 000000,50,65",
      "stamp --pattern 8x8 --text-box 000000,50,4,1",
      "stamp --pattern 8x8 --text-box 000000,",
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
      // Nothing is registered in the test's registry, and nothing is loaded without it.
      {"stamp --in '" + m_dir.File("in.mkv") + "' --no-fallback --out '" + m_dir.File("o.mkv") + "'",
       "orvane register"},
  };
  for (const auto& c : cases) {
    Result r = Orvane(c.args);
    EXPECT_EQ(1, r.status) << c.args;
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << c.args << ": " << r.err;
  }
  EXPECT_FALSE(Exists(m_dir.File("o.mkv")));
}

// Refused before the run, the target keeping what it held: pictures the
// filter would not load (saying nothing, or waiting on a FIFO), and files
// that are written after the run and could not be.
TEST_F(StampCommand, PicturesAndFilesRefusedBeforeTheRun) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=black:size=16x16:rate=10 -frames:v 2 -c:v ffv1 " + F("in.mkv")));
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=red:size=20000x8 -frames:v 1 " + F("huge.jpg")));
  orv::test::WriteBmp(m_dir.File("wide.bmp"), orv::test::MakePicture(100, 50, [](int, int) { return 0xFF0000u; }));
  std::ofstream(m_dir.File("empty.bmp")).flush();
  std::ofstream(m_dir.File("garbage.bmp")) << "not a picture";
  std::ofstream(m_dir.File("old.mkv")) << "old";
  ASSERT_EQ(0, mkdir(m_dir.File("folder").c_str(), 0700));
  ASSERT_EQ(0, mkfifo(m_dir.File("fifo.bmp").c_str(), 0600));
  const std::vector<std::string> before = FolderEntries(m_dir.Dir());
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"--image empty.bmp", "empty.bmp does not decode as a picture"},
      {"--image garbage.bmp", "garbage.bmp does not decode as a picture"},
      {"--image folder", "folder is not a regular file"},
      {"--image fifo.bmp", "fifo.bmp is not a regular file"},
      {"--image huge.jpg", "huge.jpg is a 20000x8 JPEG picture, larger than the filters take"},
      {"--image wide.bmp --image-rect 0,0,80,80", "grow it along one side and shrink it along the other"},
      {"--snapshot missing/thumb", "cannot write missing/thumb.jpg"},
      {"--input-frame missing/in.bmp", "cannot write missing/in.bmp"},
      {"--recent-frame folder", "cannot write folder: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Orvane(std::string("stamp --in in.mkv --out old.mkv ") + c.args, 20);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
  }
  EXPECT_EQ("old", ReadFile(m_dir.File("old.mkv")));
  EXPECT_EQ(before, FolderEntries(m_dir.Dir()));
}

TEST_F(StampCommand, ExportReadWritesTheFirstFrameOfTheSection) {
  orv::test::OrvaneProcess reader;
  ASSERT_TRUE(StartExportRead({"--size", "3x2", "--timeout", "20", "--out", m_dir.File("e.bmp")}, &reader));
  HANDLE section = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, "Global\\MyFileMappingObject");
  ASSERT_NE(nullptr, section);
  BYTE* view = static_cast<BYTE*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(nullptr, view);
  const unsigned char frame[18] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  memcpy(view, frame, sizeof frame);
  UnmapViewOfFile(view);
  CloseHandle(section);
  EXPECT_EQ(0, Finish(&reader));
  orv::test::Picture bmp;
  ASSERT_TRUE(orv::test::ReadBmp(m_dir.File("e.bmp"), &bmp));
  EXPECT_EQ(3, bmp.width);
  EXPECT_EQ(2, bmp.height);
  EXPECT_EQ(std::vector<unsigned char>(frame, frame + 18), bmp.Packed());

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

  orv::test::Picture bmp;
  ASSERT_TRUE(orv::test::ReadBmp(m_dir.File("in.bmp"), &bmp));
  EXPECT_EQ(64, bmp.width);
  EXPECT_EQ(48, bmp.height);
  EXPECT_TRUE(AllZero(bmp.Packed())) << "the input frame is stamped";
  ASSERT_TRUE(orv::test::ReadBmp(m_dir.File("recent.bmp"), &bmp));
  EXPECT_EQ(64, bmp.width);
  EXPECT_FALSE(AllZero(bmp.Packed())) << "the recent frame is not stamped";
}

// A job that makes nothing fails, and keeps the target as it was: an input
// without a frame, a thumbnail that was asked for and not taken.
TEST_F(StampEndToEnd, FailedRunsKeepTheTarget) {
  std::ofstream(m_dir.File("old.mkv")) << "old";
  std::ofstream(m_dir.File("empty.bgr")).flush();
  std::ofstream(m_dir.File("short.bgr")) << std::string(100, 'x');
  // A file cut inside its only frame.
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10 -frames:v 1 -c:v ffv1 " + F("one.mkv")));
  const std::string one = ReadFile(m_dir.File("one.mkv"));
  std::ofstream(m_dir.File("cut.mkv"), std::ios::binary) << one.substr(0, one.size() / 2);
  const std::vector<std::string> before = FolderEntries(m_dir.Dir());
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"--in empty.bgr --raw 8x8", "the input gave no frame"},
      {"--in short.bgr --raw 8x8", "the input gave no frame"},
      {"--in cut.mkv", "the input gave no frame"},
      // Four frames 0.1 s apart: none is ten seconds in.
      {"--in in.mkv --snapshot thumb", "no thumbnail: the video's last frame starts at 0.30 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Orvane(std::string("stamp --out old.mkv --codec ffv1 ") + c.args, 60);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find(" frames, ")) << r.err;
  }
  EXPECT_EQ("old", ReadFile(m_dir.File("old.mkv")));
  EXPECT_EQ(before, FolderEntries(m_dir.Dir()));
}

TEST_F(StampEndToEnd, ThumbnailTakesItsNameWithTheVideo) {
  Result r = Orvane("stamp --in in.mkv --snapshot thumb --snapshot-delay 0 --out out.mkv --codec ffv1");
  ASSERT_EQ(0, r.status) << r.err;
  const std::string jpeg = ReadFile(m_dir.File("thumb.jpg"));
  ASSERT_GE(jpeg.size(), 2u);
  EXPECT_EQ("\xFF\xD8", jpeg.substr(0, 2));
  EXPECT_EQ((std::vector<std::string>{"in.mkv", "out.mkv", "thumb.jpg"}), FolderEntries(m_dir.Dir()));
}

// A pipe that stalls does not hold a job that is to stop: the first SIGINT
// ends it at once, keeping nothing; a second signal ends the process.
TEST_F(StampEndToEnd, SignalsStopAJobWhosePipeStalls) {
  std::ofstream(m_dir.File("old.mkv")) << "old";
  const std::vector<std::string> before = FolderEntries(m_dir.Dir());
  const std::string frame(8 * 8 * 3, '\x40');
  auto temporaryMade = [&] {
    for (const std::string& name : FolderEntries(m_dir.Dir()))
      if (name.find(".part") != std::string::npos) return true;
    return false;
  };
  using orv::test::OrvaneProcess;
  const orv::test::StalledRun runs[] = {
      {"a file on standard input", {"stamp", "--in", "-", "--out", "old.mkv"}, "",
       [](OrvaneProcess&) { return true; }},
      {"raw frames on standard input, into a file", {"stamp", "--in", "-", "--raw", "8x8", "--out", "old.mkv"},
       frame, [&](OrvaneProcess&) { return temporaryMade(); }},
      {"raw frames on standard input, a frame out", {"stamp", "--in", "-", "--raw", "8x8", "--out", "-"}, frame,
       [&](OrvaneProcess& p) { return p.Waiting() >= int(frame.size()); }},
      {"a reader that stopped", {"stamp", "--pattern", "320x240", "--out", "-"}, "",
       [](OrvaneProcess& p) { return p.Waiting() >= p.Capacity(); }},
  };
  for (const auto& run : runs) orv::test::ExpectSignalStops(m_dir.Dir(), run);
  EXPECT_EQ("old", ReadFile(m_dir.File("old.mkv")));
  EXPECT_EQ(before, FolderEntries(m_dir.Dir()));

  // Stopped, it gets two signals; going on, the second ends it.
  OrvaneProcess p;
  orv::test::StartStalled(m_dir.Dir(), runs[2], &p);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(p.Signal(SIGSTOP));
  ASSERT_TRUE(p.Signal(SIGINT));
  ASSERT_TRUE(p.Signal(SIGTERM));
  ASSERT_TRUE(p.Signal(SIGCONT));
  int status = 0;
  ASSERT_TRUE(p.Wait(10, &status));
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
}

TEST_F(StampEndToEnd, PassthroughLeavesFramesAlone) {
  Result r = Orvane("stamp --in '" + m_dir.File("in.mkv") + "' --text Hi --passthrough --out -");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(size_t(4 * 64 * 48 * 3), r.out.size());
  EXPECT_TRUE(AllZero(r.out));
}

TEST_F(StampEndToEnd, ExportedFrameReachesTheReader) {
  orv::test::OrvaneProcess reader;
  ASSERT_TRUE(StartExportRead({"--size", "64x48", "--timeout", "20", "--out", m_dir.File("e.bmp")}, &reader));
  Result r = Orvane("stamp --in '" + m_dir.File("in.mkv") + "' --text Hi --font-size 20 --export");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0, Finish(&reader));
  orv::test::Picture bmp;
  ASSERT_TRUE(orv::test::ReadBmp(m_dir.File("e.bmp"), &bmp));
  EXPECT_EQ(48, bmp.height);
  EXPECT_FALSE(AllZero(bmp.Packed()));
}
// Raw top-down BGR24 frames, as orvane writes them to standard output.
struct RawFrames {
  const std::string& bytes;
  int w, h;
  size_t Count() const { return bytes.size() / (size_t(w) * h * 3); }
  std::string Frame(size_t n) const { return bytes.substr(n * w * h * 3, size_t(w) * h * 3); }
  const unsigned char* Pixel(size_t n, int x, int y) const {
    return reinterpret_cast<const unsigned char*>(bytes.data()) + ((n * h + y) * w + x) * 3;
  }
};

int Luma(const unsigned char* bgr) { return (29 * bgr[0] + 150 * bgr[1] + 77 * bgr[2]) >> 8; }

// How white text stands out on the columns [x0, x1) of a frame: how far
// the mean luma of its pixels (white drawn opaque is 254) lies from that of
// the pixels beside them that are not text (the box, the outline, or the
// picture itself). -1 when there is no text there.
int TextContrast(const RawFrames& f, size_t n, int x0, int x1) {
  long long text = 0, around = 0, texts = 0, arounds = 0;
  auto isText = [&](int x, int y) {
    const unsigned char* p = f.Pixel(n, x, y);
    return p[0] == 254 && p[1] == 254 && p[2] == 254;
  };
  for (int y = 1; y + 1 < f.h; y++)
    for (int x = std::max(1, x0); x < std::min(f.w - 1, x1); x++) {
      if (!isText(x, y)) continue;
      texts++;
      text += 254;
      for (auto d : {std::make_pair(1, 0), std::make_pair(-1, 0), std::make_pair(0, 1), std::make_pair(0, -1)})
        if (!isText(x + d.first, y + d.second)) {
          arounds++;
          around += Luma(f.Pixel(n, x + d.first, y + d.second));
        }
    }
  if (texts == 0 || arounds == 0) return -1;
  return int(std::llabs(text / texts - around / arounds));
}

// White text across a picture whose left half is white and right half
// black: plain, it cannot be read on the white half; its box or outline make
// it stand out on both.
TEST_F(StampEndToEnd, TextStyleMakesTheTextReadableOnAnyPicture) {
  const int w = 320, h = 64;
  std::string frame;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) frame += std::string(3, x < w / 2 ? '\xFF' : '\0');
  std::ofstream(m_dir.File("halves.bgr"), std::ios::binary) << frame << frame;
  const struct {
    const char* what;
    const char* style;
    bool readableOnWhite;
  } cases[] = {
      {"plain", "", false},
      {"opaque box", "--text-box 000000", true},
      {"box 60% opaque, padded", "--text-box 000000,60%,4", true},
      {"outline", "--text-outline 000000", true},
      {"outline and box", "--text-outline 000000,2 --text-box 202020,80", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = Orvane(std::string("stamp --in halves.bgr --raw 320x64 --text 'HHHH HHHH' --font-size 32 "
                                  "--font-weight 700 --text-pos 40,16 --out - ") +
                      c.style);
    ASSERT_EQ(0, r.status) << r.err;
    const RawFrames f{r.out, w, h};
    ASSERT_EQ(2u, f.Count());
    const int onWhite = TextContrast(f, 1, 0, w / 2), onBlack = TextContrast(f, 1, w / 2, w);
    EXPECT_NE(-1, onWhite);
    EXPECT_EQ(c.readableOnWhite, onWhite >= 128) << onWhite;
    EXPECT_GE(onBlack, 128);
    // Above the text the picture is as it was.
    EXPECT_EQ(frame.substr(0, size_t(w) * 3 * 8), f.Frame(1).substr(0, size_t(w) * 3 * 8));
  }
}

// --clock stream: each frame shows its own start time, as the same text set
// by hand draws it; the local clock would show the time of processing.
TEST_F(StampEndToEnd, StreamClockShowsEachFramesTime) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=black:size=320x48:rate=10 -frames:v 4 -c:v ffv1 " + F("wide.mkv")));
  Result clock = Orvane("stamp --in wide.mkv --clock stream --text-box 404040 --out -");
  ASSERT_EQ(0, clock.status) << clock.err;
  const RawFrames f{clock.out, 320, 48};
  ASSERT_EQ(4u, f.Count());
  const char* times[] = {"00:00:00.000", "00:00:00.100", "00:00:00.200", "00:00:00.300"};
  for (size_t n = 0; n < 4; n++) {
    SCOPED_TRACE(times[n]);
    Result byHand = Orvane(std::string("stamp --in wide.mkv --text ") + times[n] + " --text-box 404040 --out -");
    ASSERT_EQ(0, byHand.status) << byHand.err;
    const RawFrames g{byHand.out, 320, 48};
    ASSERT_EQ(4u, g.Count());
    EXPECT_TRUE(f.Frame(n) == g.Frame(n));
    if (n > 0) {
      EXPECT_FALSE(f.Frame(n) == f.Frame(n - 1));
    }
  }
}

// A text with the characters that split the filter's description is drawn
// whole, with look-alikes, as if they had been typed; said once.
TEST_F(StampEndToEnd, SeparatorsInTheTextAreDrawnAsLookAlikes) {
  const struct {
    const char* text;
    const char* drawnAs;
    bool said;
  } cases[] = {
      {"'a-b|c'", "'a\xE2\x80\x90" "b\xC7\x80" "c'", true},
      {"'two\nlines'", "'two lines'", true},
      {"'plain text'", "'plain text'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string run = "stamp --pattern 200x40 --frames 3 --font-size 20 --out - --text ";
    Result r = Orvane(run + c.text);
    ASSERT_EQ(0, r.status) << r.err;
    Result typed = Orvane(run + c.drawnAs);
    ASSERT_EQ(0, typed.status) << typed.err;
    EXPECT_TRUE(r.out == typed.out);
    size_t said = 0;
    for (size_t at = r.err.find("cannot hold"); at != std::string::npos; at = r.err.find("cannot hold", at + 1))
      said++;
    EXPECT_EQ(c.said ? 1u : 0u, said) << r.err;
    EXPECT_EQ(std::string::npos, typed.err.find("cannot hold")) << typed.err;
  }
  // Not only the piece after the last '|', as the description alone would draw it.
  Result whole = Orvane("stamp --pattern 200x40 --frames 1 --font-size 20 --out - --text 'a|c'");
  Result piece = Orvane("stamp --pattern 200x40 --frames 1 --font-size 20 --out - --text c");
  ASSERT_EQ(0, whole.status);
  ASSERT_EQ(0, piece.status);
  EXPECT_FALSE(whole.out == piece.out);
}
#else
TEST(StampEndToEnd, NeedsTheStampFilterLibrary) {
  GTEST_SKIP() << "the StampFilter library is not part of this build (no CMake target StampFilter)";
}
#endif

}  // namespace
