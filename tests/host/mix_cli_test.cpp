// orvane mix as a user runs it: help, bad arguments, failed jobs with their
// messages and, with the mixer's library built, mixing files that ffmpeg made.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bmp_writer.h"
#include "orvane_command.h"
#include "videomedia.h"

namespace {

using Result = orv::test::CommandResult;
using MixCommand = orv::test::OrvaneCommand;
using orv::test::ReadFile;

TEST_F(MixCommand, HelpDescribesTheOptions) {
  Result r = Orvane("mix --help");
  EXPECT_EQ(0, r.status);
  // Each word is looked up by itself, so the order and layout of the help text may change freely.
  // A failure names the word that is gone.
  for (const char* word : {"usage: orvane mix", "--in1", "--raw2", "pattern:WxH", "--pos1", "--key2",
                           "--main", "--background", "--frames", "--realtime", "--codec",
                           "time|date|datetime|stream", "--text-outline", "--text-box"})
    EXPECT_NE(std::string::npos, r.out.find(word)) << word;
  // The top-level help must list the command too. The trailing space keeps a word such as "mixer"
  // from passing for it.
  r = Orvane("--help");
  EXPECT_NE(std::string::npos, r.out.find("mix "));
}

TEST_F(MixCommand, BadArgumentsExitTwo) {
  // Most lines add one mistake to a command that is otherwise complete, so the refusal can be put
  // down to that mistake. The limits are tried just outside the range: 16385 as a width, 0 as a
  // size or rate, 256 as a colour component.
  const char* cases[] = {
      "mix",
      "mix --size 8x8",
      "mix --in1 pattern:8x8",
      "mix --in1 pattern:8x8 --size 0x8",
      "mix --in1 pattern:8x8 --size 8x8@25",
      "mix --in1 pattern:8x8 --size 16385x8",
      "mix --in1 pattern:0x8 --size 8x8",
      "mix --in1 pattern:8x8@0 --size 8x8",
      "mix --in1 pattern:8x8 --raw1 8x8 --size 8x8",
      "mix --in2 pattern:8x8 --raw1 8x8 --size 8x8",
      "mix --in1 a.bgr --raw1 8 --size 8x8",
      "mix --in1 pattern:8x8 --size 8x8 --pos1 1",
      "mix --in1 pattern:8x8 --size 8x8 --pos2 1,2,3",
      "mix --in1 pattern:8x8 --size 8x8 --key1 00FF00",
      "mix --in1 pattern:8x8 --size 8x8 --key2 0,256,0,20",
      "mix --in1 pattern:8x8 --size 8x8 --key2 00FF00,20,1,2",
      "mix --in1 pattern:8x8 --size 8x8 --main 3",
      "mix --in1 pattern:8x8 --size 8x8 --frames 0",
      "mix --in1 pattern:8x8 --size 8x8 --codec ffv1",
      "mix --in1 pattern:8x8 --size 8x8 --out - --codec ffv1",
      "mix --in1 pattern:8x8 --size 8x8 --in3 x",
      "mix --in1 pattern:8x8 --size",
      "mix --in1 '' --size 8x8",
      "mix --in1 - --in2 - --size 8x8",
      "mix --in1 pattern:8x8 --size 8x8 --clock week",
      "mix --in1 pattern:8x8 --size 8x8 --clock stream --text-box 000000,101",
      "mix --in1 pattern:8x8 --size 8x8 --clock stream --text-outline 000000,9",
      "mix --in1 pattern:8x8 --size 8x8 --text-box 000000",
  };
  for (const char* args : cases) {
    Result r = Orvane(args);
    // Status 2 is for a command line that is refused, while a job that starts and fails gives 1.
    // The prefix checked next shows that mix itself reported the error.
    EXPECT_EQ(2, r.status) << args;
    EXPECT_NE(std::string::npos, r.err.find("orvane mix: ")) << args;
  }
}

TEST_F(MixCommand, FailedJobsExitOneAndSayWhy) {
  // A real, readable input, so that each case below can fail only for the reason it names.
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=black:size=16x16:rate=10 -frames:v 2 -c:v ffv1 " + F("in.mkv")));
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"mix --in1 " + F("in.mkv") + " --in2 " + F("missing.mkv") + " --size 8x8 --out " + F("o.mkv"),
       "input 2: cannot open"},
      {"mix --in1 " + F("in.mkv") + " --size 8x8 --out " + F("o.mkv") + " --codec nonesuch",
       "unknown encoder 'nonesuch'"},
      {"mix --in1 " + F("in.mkv") + " --size 8x8 --background " + F("missing.bmp"), "cannot open"},
      // Nothing is registered in the test's registry, and nothing is loaded without it.
      {"mix --in1 " + F("in.mkv") + " --size 8x8 --no-fallback --out " + F("o.mkv"), "orvane register"},
  };
  // The cases run in turn in one directory and three of them name the same o.mkv. One look after
  // the loop is therefore enough to catch an output left by any of them.
  for (const auto& c : cases) {
    Result r = Orvane(c.args);
    EXPECT_EQ(1, r.status) << c.args;
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << c.args << ": " << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir.File("o.mkv")));
}

// A background the mixer would not load is refused before the run, with
// what is wrong: not a regular file (a FIFO would hold the command), not a
// picture at all, or too large for it.
TEST_F(MixCommand, BackgroundsRefusedBeforeTheRun) {
  // Only the width is excessive. At 8 rows the picture stays cheap to make, and it is still a
  // valid JPEG, so the refusal has to come from its dimensions and not from a decoding error.
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=red:size=20000x8 -frames:v 1 " + F("huge.jpg")));
  // The temporary stream is destroyed at the end of the statement, which writes and closes the
  // file before the command runs.
  std::ofstream(m_dir.File("garbage.bmp")) << "not a picture";
  ASSERT_EQ(0, mkdir(m_dir.File("folder").c_str(), 0700));
  // Nothing ever opens the other end of this FIFO, so a plain open for reading would block.
  ASSERT_EQ(0, mkfifo(m_dir.File("fifo.bmp").c_str(), 0600));
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"garbage.bmp", "garbage.bmp does not decode as a picture"},
      {"folder", "folder is not a regular file"},
      {"fifo.bmp", "fifo.bmp is not a regular file"},
      {"huge.jpg", "huge.jpg is a 20000x8 JPEG picture, larger than the filters take"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The background is given by its bare name, which works because the command runs in the test's
    // directory. Everything else in the command is valid and a single frame is asked for, so a
    // background that slipped through would show as status 0.
    Result r = Orvane(std::string("mix --in1 pattern:8x8 --size 8x8 --frames 1 --out o.mkv --background ") + c.file, 20);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(m_dir.File("o.mkv")));
}

#ifdef ORV_BLENDRA_FILTER
// The padding must not reach the raw output: a frame there is 81 * 61 * 3 = 14823 bytes, with rows
// of 243. The size checks and Pixel() rely on that.
const int kW = 81, kH = 61;  // output rows of 244 bytes: padded

// Gives every mixing test the same two small inputs and the command that combines them. The const
// members are initialised when the fixture is constructed, before SetUp(), so SetUp() may use the
// colours and kMix may already call F().
class MixEndToEnd : public MixCommand {
 protected:
  void SetUp() override {
    // The mixer has to be registered before any run that mixes. The macro must be a string
    // literal, since it is joined to its neighbours at compile time. A failed ASSERT here keeps
    // the test body from running.
    ASSERT_EQ(0, Orvane("register '" ORV_BLENDRA_FILTER "'").status);
    // Input 1: 63x47 of one colour at 10 fps; input 2: 30x20 on pure green
    // with a red 10x20 band at its left, at 5 fps. Lossless RGB files.
    std::string one, two;
    for (int i = 0; i < 63 * 47; i++) one += kColour1;
    for (int y = 0; y < 20; y++)
      for (int x = 0; x < 30; x++) two += x < 10 ? kRed : kGreen;
    std::ofstream(m_dir.File("in1.bgr"), std::ios::binary) << one;
    std::ofstream(m_dir.File("in2.bgr"), std::ios::binary) << two;
    // -stream_loop counts the repeats after the first pass, so 5 gives 6 frames at 10 fps, and 2
    // below gives 3 frames at 5 fps. Both inputs thus last 0.6 s. FFV1 on bgr0 is lossless, which
    // lets the tests compare colours exactly.
    ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt bgr24 -s 63x47 -r 10 -stream_loop 5 -i " + F("in1.bgr") +
                       " -pix_fmt bgr0 -c:v ffv1 " + F("in1.mkv")));
    ASSERT_TRUE(Ffmpeg("-f rawvideo -pix_fmt bgr24 -s 30x20 -r 5 -stream_loop 2 -i " + F("in2.bgr") +
                       " -pix_fmt bgr0 -c:v ffv1 " + F("in2.mkv")));
  }
  // Pixel (x, y from the bottom) of frame n of raw top-down BGR24 output.
  static std::string Pixel(const std::string& frames, int n, int x, int y) {
    // Positions count from the bottom while rows are stored from the top, so (0, 0) of frame 0 is
    // row 60, at byte 60 * 81 * 3 = 14580. substr() throws when the start lies past the end, so
    // callers assert the output's size first.
    return frames.substr(size_t(n) * kW * kH * 3 + (size_t(kH - 1 - y) * kW + size_t(x)) * 3, 3);
  }
  // Bytes are in the order blue, green, red. The explicit length is needed because a zero byte
  // would otherwise end the string early.
  const std::string kColour1 = std::string("\x0A\x14\x1E", 3), kRed = std::string("\x00\x00\xFF", 3),
                    kBlack = std::string(3, '\0'), kBlue = std::string("\xFF\x00\x00", 3),
                    kGreen = std::string("\x00\xFF\x00", 3);
  // Input 2 covers x 50 to 79 and y 30 to 49, and overlaps input 1 (x 0 to 62, y 0 to 46) in its
  // upper right corner. --out is left for each test to append.
  const std::string kMix = "mix --in1 " + F("in1.mkv") + " --in2 " + F("in2.mkv") +
                           " --size 81x61 --pos2 50,30 --key2 00FF00,20 --main 2";
};

TEST_F(MixEndToEnd, BothInputsAtTheirPlacesWithTheKey) {
  // With --out - the frames go to standard output and the messages to standard error, so r.out
  // holds nothing but pixels.
  Result r = Orvane(kMix + " --out -");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("input 1 (DesktopVideo, 63x47, 10.000 fps) drives")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("6 frames mixed, 81x61, ")) << r.err;
  ASSERT_EQ(size_t(6 * kW * kH * 3), r.out.size());
  // Both inputs are still pictures, so every frame must look the same, including those for which
  // the slower input 2 has no new frame.
  for (int n = 0; n < 6; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(kColour1, Pixel(r.out, n, 0, 0));
    // The last pixel of input 1 at its upper right corner. The two checks after it are one step
    // outside, to the right and above, where nothing is drawn.
    EXPECT_EQ(kColour1, Pixel(r.out, n, 62, 46));
    EXPECT_EQ(kBlack, Pixel(r.out, n, 63, 0));
    EXPECT_EQ(kBlack, Pixel(r.out, n, 0, 47));
    // Input 2's red band on top, its green keyed out.
    EXPECT_EQ(kRed, Pixel(r.out, n, 50, 30));
    // The upper right corner of the red band, which spans x 50 to 59. At x 60 the keyed green
    // begins: input 1 shows through at (60, 35), but (70, 35) is beyond input 1 and stays black.
    // (50, 50) is one row above input 2.
    EXPECT_EQ(kRed, Pixel(r.out, n, 59, 49));
    EXPECT_EQ(kColour1, Pixel(r.out, n, 60, 35));
    EXPECT_EQ(kBlack, Pixel(r.out, n, 70, 35));
    EXPECT_EQ(kBlack, Pixel(r.out, n, 50, 50));
  }
  // Without the key, the green shows; with input 1 on top, the band is under it.
  r = Orvane("mix --in1 " + F("in1.mkv") + " --in2 " + F("in2.mkv") + " --size 81x61 --pos2 50,30 --out -");
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ(size_t(6 * kW * kH * 3), r.out.size());
  // This point is in both inputs and shows which one is on top. The next, at x 70, is in input 2
  // only, so its green is seen whatever the order.
  EXPECT_EQ(kColour1, Pixel(r.out, 0, 50, 30));
  EXPECT_EQ(kGreen, Pixel(r.out, 0, 70, 35));
}

TEST_F(MixEndToEnd, WritesAContainerWithOneFramePerDrivingSample) {
  // Four frames are fewer than the six the inputs hold, so the count proves that --frames ends the
  // run.
  Result r = Orvane(kMix + " --frames 4 --out " + F("out.mkv") + " --codec ffv1");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("4 frames mixed, 81x61, ")) << r.err;
  ASSERT_TRUE(Ffmpeg("-i " + F("out.mkv") + " -f rawvideo -pix_fmt bgr24 " + F("out.bgr")));
  const std::string frames = ReadFile(m_dir.File("out.bgr"));
  ASSERT_EQ(size_t(4 * kW * kH * 3), frames.size());
  // Frame 3 is the last one written. One point from each input shows that it was encoded whole.
  EXPECT_EQ(kRed, Pixel(frames, 3, 55, 35));
  EXPECT_EQ(kColour1, Pixel(frames, 3, 10, 10));
  // The driving input's rate: the mixer's output type has none of its own.
  HRESULT hr = S_OK;
  // The source is reference counted: the AddRef() takes the test's own reference and the Release()
  // below gives it back, after the last use of Error().
  CVideoFileSource* back = new CVideoFileSource(&hr);
  back->AddRef();
  EXPECT_EQ(S_OK, back->OpenFile(m_dir.File("out.mkv"))) << back->Error();
  // In units of 100 ns, 1000000 is 0.1 s, the frame time of input 1 at 10 fps.
  EXPECT_EQ(1000000, back->FrameDuration());
  back->Release();
  // Only the file: no temporary file beside it.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(m_dir.Dir()))
    entries += e.path().filename().string().find(".part") != std::string::npos;
  EXPECT_EQ(0, entries);
}

TEST_F(MixEndToEnd, OneInputAloneDrivesAndRealTimeEnds) {
  Result r = Orvane("mix --in2 " + F("in2.mkv") + " --size 40x30 --pos2 5,5 --out -");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("input 2 (CamVideo")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("3 frames mixed, 40x30")) << r.err;
  // Pixel() is tied to the 81x61 output, so the offset for this 40x30 one is worked out by hand:
  // 30 - 1 - 5 = 24 rows down, then byte (24 * 40 + 5) * 3 = 2895.
  ASSERT_EQ(size_t(3 * 40 * 30 * 3), r.out.size());
  // Row 5 from the bottom is top-down row 24; column 5.
  EXPECT_EQ(kRed, r.out.substr((24 * 40 + 5) * 3, 3));

  r = Orvane("mix --in1 pattern:32x24@50 --in2 " + F("in2.mkv") + " --size 40x30 --frames 10 --realtime");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("input 1 (DesktopVideo, 32x24, 50.000 fps) drives")) << r.err;
  // The number of frames is left open here; the run only has to finish well and report its size.
  EXPECT_NE(std::string::npos, r.err.find(" frames mixed, 40x30")) << r.err;
}

TEST_F(MixEndToEnd, BackgroundFillsTheFrameAndOneThatDoesNotDecodeFails) {
  // The picture is smaller than the output, so blue in the far corner (80, 60) shows that it is
  // made to cover the whole frame.
  orv::test::WriteBmp(m_dir.File("bg.bmp"), orv::test::MakePicture(40, 30, [](int, int) { return 0x0000FFu; }));
  Result r = Orvane(kMix + " --frames 1 --background " + F("bg.bmp") + " --out -");
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ(size_t(kW * kH * 3), r.out.size());
  EXPECT_EQ(kBlue, Pixel(r.out, 0, 80, 60));
  // Keyed green beyond input 1: where the mix without a background is black, the background shows.
  EXPECT_EQ(kBlue, Pixel(r.out, 0, 70, 35));
  EXPECT_EQ(kColour1, Pixel(r.out, 0, 0, 0));

  std::ofstream(m_dir.File("bad.bmp")) << "not a picture";
  r = Orvane(kMix + " --background " + F("bad.bmp") + " --out " + F("o.mkv"));
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("does not decode")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(m_dir.File("o.mkv")));
  for (const auto& e : std::filesystem::directory_iterator(m_dir.Dir()))
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".part")) << e.path();
}
// The run ends with the file input, even where an endless pattern drives;
// an input that gives no frame fails the run.
TEST_F(MixEndToEnd, RunsEndWithTheFileInputs) {
  // Opening the stream creates the file with no bytes in it, so not even one raw 30x20 frame of
  // 1800 bytes can be read.
  std::ofstream(m_dir.File("empty.bgr")).flush();
  // Input 1 lasts 0.6 s, which makes 6 frames when the pattern runs at 10 fps and 0.6 * 20 = 12
  // when it drives at 20. With --frames 5 the limit is reached before the file ends.
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"--in1 " + F("in1.mkv") + " --in2 pattern:30x20@10", 0, "6 frames mixed"},
      {"--in1 " + F("in1.mkv") + " --in2 pattern:30x20@20", 0, "12 frames mixed"},
      {"--in1 " + F("in1.mkv") + " --in2 pattern:30x20@20 --frames 5", 0, "5 frames mixed"},
      {"--in1 " + F("in1.mkv") + " --in2 empty.bgr --raw2 30x20", 1, "input 2: the input gave no frame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Orvane("mix --size 81x61 " + c.args, 60);
    EXPECT_EQ(c.status, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
  }
}

// A pipe that stalls does not hold a job that is to stop: SIGINT ends it at
// once, keeping nothing.
TEST_F(MixEndToEnd, SignalsStopAJobWhosePipeStalls) {
  // An earlier output under the name the first job is to write. The stopped job must leave it as
  // it was.
  std::ofstream(m_dir.File("old.mkv")) << "old";
  const std::string frame(8 * 8 * 3, '\x40');
  using orv::test::OrvaneProcess;
  // The function in each entry tells when the job has reached its stall. The second waits until
  // one whole frame of 192 bytes has come out, so mixing is under way when the input dries up. The
  // third waits until the output pipe is full and further writes must block.
  const orv::test::StalledRun runs[] = {
      {"a file on standard input", {"mix", "--in1", "-", "--size", "8x8", "--out", "old.mkv"}, "",
       [](OrvaneProcess&) { return true; }},
      {"raw frames on standard input",
       {"mix", "--in1", "-", "--raw1", "8x8", "--in2", "pattern:8x8@1", "--size", "8x8", "--out", "-"}, frame,
       [&](OrvaneProcess& p) { return p.Waiting() >= int(frame.size()); }},
      {"a reader that stopped", {"mix", "--in1", "pattern:320x240", "--size", "320x240", "--out", "-"}, "",
       [](OrvaneProcess& p) { return p.Waiting() >= p.Capacity(); }},
  };
  for (const auto& run : runs) orv::test::ExpectSignalStops(m_dir.Dir(), run);
  EXPECT_EQ("old", ReadFile(m_dir.File("old.mkv")));
  for (const auto& e : std::filesystem::directory_iterator(m_dir.Dir()))
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".part")) << e.path();
}

#ifdef ORV_STAMP_FILTER
// --clock stream: the watermark filter after the mixer shows each mixed
// frame's own time, as orvane stamp draws the same text on the same picture.
TEST_F(MixEndToEnd, StreamClockShowsEachFramesTime) {
  // SetUp() has registered the mixer only; the clock needs this second filter.
  ASSERT_EQ(0, Orvane("register '" ORV_STAMP_FILTER "'").status);
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=black:size=320x48:rate=10 -frames:v 3 -pix_fmt bgr0 -c:v ffv1 " +
                     F("wide.mkv")));
  const size_t frame = 320 * 48 * 3;
  Result mixed = Orvane("mix --in1 wide.mkv --size 320x48 --clock stream --text-box 404040,50 --out -");
  ASSERT_EQ(0, mixed.status) << mixed.err;
  ASSERT_EQ(3 * frame, mixed.out.size());
  // At 10 fps the frames start 100 ms apart, from zero.
  const char* times[] = {"00:00:00.000", "00:00:00.100", "00:00:00.200"};
  for (size_t n = 0; n < 3; n++) {
    SCOPED_TRACE(times[n]);
    // stamp puts the same fixed text on all three frames, so only frame n of its output, the one
    // whose time this is, is compared.
    Result stamped = Orvane(std::string("stamp --in wide.mkv --text ") + times[n] + " --text-box 404040,50 --out -");
    ASSERT_EQ(0, stamped.status) << stamped.err;
    ASSERT_EQ(3 * frame, stamped.out.size());
    // Compared as a bool, because EXPECT_EQ would print both frames of 46080 bytes on a mismatch.
    // The check after it rules out that they agree merely because both are black, with no text
    // drawn.
    EXPECT_TRUE(mixed.out.substr(n * frame, frame) == stamped.out.substr(n * frame, frame));
    EXPECT_FALSE(mixed.out.substr(n * frame, frame) == std::string(frame, '\0'));
  }
}
#endif
#else
// Takes the place of the whole group in a build without the mixer, so that the gap appears as a
// skipped test. A plain TEST can use the group's name because the fixture class is not compiled in
// this branch.
TEST(MixEndToEnd, NeedsTheMixerLibrary) {
  GTEST_SKIP() << "the BlendraFilter library is not part of this build (no CMake target BlendraFilter)";
}
#endif

}  // namespace
