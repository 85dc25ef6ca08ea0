// How orvane stamp and mix encode, as a user runs them on small files that
// ffmpeg makes: the pixel formats of the defaults, each output option read
// back from the file, a container on a pipe, the colours kept, and the
// errors of an encoder, option, pixel format or container that cannot be.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane_command.h"

namespace {

using Result = orv::test::CommandResult;
using orv::test::ReadFile;

// ffprobe beside the ffmpeg that makes the inputs.
std::string FfprobeProgram() {
  std::string p = ORV_FFMPEG;
  const size_t at = p.rfind("ffmpeg");
  return at == std::string::npos ? "ffprobe" : p.replace(at, 6, "ffprobe");
}

// What the shell command prints on standard output.
std::string Output(const std::string& command) { return orv::test::CommandOutput(command); }

// The first video stream of the file as ffprobe's JSON describes it.
std::string ProbeVideo(const std::string& file) {
  return Output("'" + FfprobeProgram() + "' -v error -select_streams v:0 -show_streams -of json '" + file + "'");
}

// The value of a field of ffprobe's JSON ("" when it is not there).
std::string Field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\": ";
  const size_t at = json.find(key);
  if (at == std::string::npos) return "";
  size_t from = at + key.size(), to = 0;
  if (json[from] == '"') {
    to = json.find('"', ++from);
  } else {
    to = json.find_first_of(",\n}", from);
  }
  return json.substr(from, to - from);
}

// libx264's settings as it writes them into the stream ("cabac=1 ref=3 ...").
std::string X264Settings(const std::string& file) {
  const std::string bytes = ReadFile(file);
  const size_t at = bytes.find("options: ");
  if (at == std::string::npos) return "";
  return " " + bytes.substr(at + 9, bytes.find('\0', at) - at - 9) + " ";
}

using orv::test::FolderEntries;

#ifdef ORV_STAMP_FILTER

class EncodeCommand : public orv::test::OrvaneCommand {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, Orvane("register '" ORV_STAMP_FILTER "'").status);
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=10 -frames:v 12 -pix_fmt yuv420p -c:v libx264 " +
                       F("in.mp4")));
  }
  // orvane stamp of in.mp4, untouched, with the arguments.
  Result Stamp(const std::string& args) { return Orvane("stamp --in " + F("in.mp4") + " --passthrough " + args); }
  // Whether the libraries have the encoder.
  static bool HasEncoder(const std::string& name) {
    return Output("'" ORV_FFMPEG "' -hide_banner -encoders 2>/dev/null").find(" " + name + " ") != std::string::npos;
  }
};

// Lossy encoders write 4:2:0, which players play; lossless ones keep RGB.
TEST_F(EncodeCommand, DefaultPixelFormatsPlayEverywhere) {
  struct Case {
    const char* codec;  // "": the container's default
    const char* file;
    const char* pixFmt;
    const char* profile;  // "": any
  } cases[] = {
      {"", "default.mp4", "yuv420p", "High"},
      {"libx264", "x264.mkv", "yuv420p", "High"},
      {"libx265", "x265.mp4", "yuv420p", "Main"},
      {"libvpx-vp9", "vp9.webm", "yuv420p", "Profile 0"},
      {"mpeg4", "mpeg4.avi", "yuv420p", ""},
      {"ffv1", "ffv1.mkv", "bgr0", ""},
      {"rawvideo", "raw.nut", "bgr24", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (*c.codec && !HasEncoder(c.codec)) continue;
    const Result r = Stamp("--out " + F(c.file) + (*c.codec ? std::string(" --codec ") + c.codec : ""));
    ASSERT_EQ(0, r.status) << r.err;
    const std::string probe = ProbeVideo(m_dir.File(c.file));
    EXPECT_EQ(c.pixFmt, Field(probe, "pix_fmt")) << probe;
    if (*c.profile) {
      EXPECT_EQ(c.profile, Field(probe, "profile")) << probe;
    }
  }
}

// Each option as the encoder took it: libx264 writes its settings into the
// stream, ffprobe reads the rest.
TEST_F(EncodeCommand, EachOptionReachesTheEncoder) {
  struct Case {
    const char* args;
    const char* x264;     // in libx264's settings ("" none)
    const char* field;    // of ffprobe's stream ("" none)
    const char* value;
  } cases[] = {
      {"--crf 31", "crf=31.0", "", ""},
      {"--preset ultrafast", "cabac=0", "", ""},
      {"--gop 5", "keyint=5", "", ""},
      {"--bitrate 300k", "bitrate=300", "", ""},
      {"--threads 3", "threads=3", "", ""},
      {"--codec-opt x264-params=aq-mode=2", "aq=2:", "", ""},
      {"--codec-opt tune=zerolatency --codec-opt bf=0", "bframes=0", "", ""},
      {"--pix-fmt yuv444p", "", "pix_fmt", "yuv444p"},
      {"--pix-fmt yuv422p", "", "profile", "High 4:2:2"},
      {"--crf 20 --format matroska", "crf=20.0", "codec_name", "h264"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Stamp("--out " + F("o.mp4") + " --codec libx264 " + c.args);
    ASSERT_EQ(0, r.status) << r.err;
    const std::string settings = X264Settings(m_dir.File("o.mp4"));
    if (*c.x264) {
      EXPECT_NE(std::string::npos, settings.find(c.x264)) << settings;
    }
    if (*c.field) {
      EXPECT_EQ(c.value, Field(ProbeVideo(m_dir.File("o.mp4")), c.field));
    }
  }
  // Key frames every 5 frames, as ffprobe finds them.
  ASSERT_EQ(0, Stamp("--out " + F("gop.mp4") + " --gop 5 --codec-opt bf=0").status);
  const std::string frames = Output("'" + FfprobeProgram() +
                                    "' -v error -select_streams v:0 -show_entries frame=key_frame -of csv " +
                                    F("gop.mp4"));
  std::string keys;
  for (size_t at = 0; (at = frames.find("frame,", at)) != std::string::npos; at += 6) keys += frames[at + 6];
  EXPECT_EQ("100001000010", keys) << frames;
}

// --out - with --format: a container on a pipe that ffprobe reads without
// being told the size or rate.
TEST_F(EncodeCommand, ContainerOnAPipe) {
  for (const char* format : {"nut", "matroska", "mpegts"}) {
    SCOPED_TRACE(format);
    const Result r = Stamp(std::string("--out - --format ") + format + " --codec libx264 | cat");
    EXPECT_NE(std::string::npos, r.err.find("12 frames")) << r.err;
    const std::string probe = ProbeVideo(m_dir.File("stdout"));
    EXPECT_EQ("h264", Field(probe, "codec_name")) << probe;
    EXPECT_EQ("64", Field(probe, "width"));
    EXPECT_EQ("48", Field(probe, "height"));
    EXPECT_EQ("10/1", Field(probe, "r_frame_rate"));
  }
  // Without --format, standard output stays raw BGR24 frames.
  const Result raw = Stamp("--out -");
  EXPECT_EQ(0, raw.status) << raw.err;
  EXPECT_EQ(size_t(12 * 64 * 48 * 3), raw.out.size());
}

// What the encoder or container cannot take: one line that says so, exit 1,
// nothing left in the folder.
TEST_F(EncodeCommand, RefusalsFailInOneLineAndLeaveNothing) {
  struct Case {
    const char* args;
    const char* message;
    int lines;  // on stderr: ours, after the lines of a muxer or encoder that says why first
  } cases[] = {
      {"--out o.mp4 --codec nosuchencoder", "unknown encoder 'nosuchencoder'", 1},
      {"--out o.mp4 --codec libx264 --codec-opt nosuchoption=1", "the encoder libx264 has no option 'nosuchoption'",
       1},
      {"--out o.mp4 --codec libx264 --codec-opt crf=-5", "the encoder libx264 does not take crf=-5", 1},
      {"--out o.mp4 --codec libx264 --codec-opt preset=nosuchpreset", "the encoder libx264 did not open", 3},
      {"--out o.mkv --codec ffv1 --crf 20", "the encoder ffv1 has no option 'crf'", 1},
      {"--out o.mp4 --codec libx264 --pix-fmt rgb24", "the encoder libx264 does not take the pixel format rgb24", 1},
      {"--out o.mp4 --pix-fmt nosuchformat", "unknown pixel format 'nosuchformat'", 1},
      {"--out o.webm --codec libx264", "the webm container cannot hold libx264", 1},
      {"--out o.mkv --format webm --codec libx264", "the webm container cannot hold libx264", 1},
      {"--out o.mp4 --format nosuchformat", "unknown container format 'nosuchformat'", 1},
      {"--out - --format mp4 --codec libx264 | cat", "the mp4 container cannot be written to standard output", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Stamp(c.args);
    // A pipe's status is its reader's.
    if (std::string(c.args).find("| cat") == std::string::npos) {
      EXPECT_EQ(1, r.status);
    }
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    EXPECT_EQ(c.lines, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_EQ(std::vector<std::string>{"in.mp4"}, FolderEntries(m_dir.Dir()));
    for (const std::string& name : FolderEntries(m_dir.Dir()))
      if (name != "in.mp4") std::filesystem::remove(m_dir.File(name.c_str()));
  }
}

// Encoding options without an encoder to take them are bad arguments.
TEST_F(EncodeCommand, EncodingOptionsNeedAnEncodedOutput) {
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"--crf 20", "--crf needs an encoded output"},
      {"--out - --preset fast", "--preset needs an encoded output"},
      {"--out - --codec libx264", "--codec needs --out FILE, or --out - with --format"},
      {"--format nut", "--format needs --out"},
      {"--out o.mp4 --crf high", "--crf needs a number"},
      {"--out o.mp4 --bitrate 6X", "--bitrate needs a rate"},
      {"--out o.mp4 --gop 0", "--gop needs a whole number above 0"},
      {"--out o.mp4 --codec-opt tune", "--codec-opt needs KEY=VALUE"},
      {"--out o.mp4 --threads -1", "--threads needs 0 (automatic) to 1024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Stamp(c.args);
    EXPECT_EQ(2, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
  }
}

// The part of the picture the filter leaves untouched comes back close to
// the source, in the source's matrix and range, and the output says which.
TEST_F(EncodeCommand, ColoursKeptThroughTheFilters) {
  struct Case {
    const char* matrix;  // ffmpeg's name, as the input is made and tagged
    const char* range;
  } cases[] = {{"smpte170m", "tv"}, {"bt709", "tv"}, {"bt709", "pc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.matrix) + " " + c.range);
    const std::string m = c.matrix, range = c.range;
    ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=640x240:rate=10 -frames:v 10 -vf hue=s=0.5,scale=out_color_matrix=" +
                       m + ":out_range=" + range + " -pix_fmt yuv420p -colorspace " + m + " -color_range " + range +
                       " -c:v libx264 -crf 12 " + F("colour.mp4")));
    const Result r = Orvane("stamp --in " + F("colour.mp4") + " --builtin-image --crf 12 --out " + F("o.mp4"));
    ASSERT_EQ(0, r.status) << r.err;
    const std::string probe = ProbeVideo(m_dir.File("o.mp4"));
    EXPECT_EQ(m, Field(probe, "color_space")) << probe;
    EXPECT_EQ(range, Field(probe, "color_range")) << probe;
    // The right half: the built-in logo (320x100) is at the left.
    const std::string psnr =
        Output("'" ORV_FFMPEG "' -nostdin -hide_banner -i " + F("o.mp4") + " -i " + F("colour.mp4") +
               " -filter_complex '[0:v]crop=iw/2:ih:iw/2:0[a];[1:v]crop=iw/2:ih:iw/2:0[b];[a][b]psnr' -f null - 2>&1");
    const size_t at = psnr.find("average:");
    ASSERT_NE(std::string::npos, at) << psnr;
    EXPECT_GT(atof(psnr.c_str() + at + 8), 40.0) << psnr;
  }
}

#else

TEST(EncodeCommand, NeedsTheWatermarkFilter) {
  GTEST_SKIP() << "the StampFilter library is not part of this build (no CMake target StampFilter)";
}

#endif

}  // namespace
