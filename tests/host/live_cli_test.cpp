// orvane live as a user runs it: help, bad arguments, the errors a user
// meets (with nothing left behind) and, with the three filter libraries
// built, live runs on the defaults and on files that ffmpeg made, checked
// in what ffmpeg decodes of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvane_command.h"
#include "rgb_picture.h"

namespace {

using Result = orv::test::CommandResult;
using orv::test::ReadFile;

class LiveCommand : public orv::test::OrvaneCommand {
 protected:
  // The files a run writes, none of which a failed run may leave.
  std::vector<std::string> Outputs() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Dir())) {
      const std::string name = e.path().filename().string();
      if (name != "registry" && name != "registry.lock" && name != "stdout" && name != "stderr" &&
          name.rfind("in-", 0) != 0)
        found.push_back(name);
    }
    return found;
  }
  // A file of the test's directory, unquoted.
  std::string F(const char* name) { return m_dir.File(name); }
  // Hidden files: the temporary files and backups of a run.
  std::vector<std::string> Hidden() const {
    std::vector<std::string> found;
    for (const std::string& name : Outputs())
      if (name[0] == '.') found.push_back(name);
    return found;
  }

  // Polls the test's directory until a file name passes the test; false
  // after a minute without one.
  bool AwaitFile(const std::function<bool(const std::string&)>& test) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
      for (const std::string& name : Outputs())
        if (test(name)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST_F(LiveCommand, HelpDescribesTheOptions) {
  Result r = Orvane("live --help");
  EXPECT_EQ(0, r.status);
  for (const char* word : {"usage: orvane live", "--desktop", "--camera", "presenter:WxH", "--captions",
                           "--seconds", "--size", "--out none", "--thumbnail", "--offline", ".srt",
                           "--text-outline", "--text-box", "000000,60,4", "--seconds unlimited",
                           "--control PATH", "caption TEXT", "Ctrl-C"})
    EXPECT_NE(std::string::npos, r.out.find(word)) << word;
  r = Orvane("--help");
  EXPECT_NE(std::string::npos, r.out.find("live "));
}

TEST_F(LiveCommand, BadArgumentsExitTwo) {
  std::ofstream(F("in-long.txt")) << "100 " << std::string(114, 'x') << "\n";
  std::ofstream(F("in-notime.txt")) << "# a comment\n\nsoon Hello\n";
  std::ofstream(F("in-empty.txt")) << "100   \n";
  const std::string cases[] = {
      "live --seconds 0",
      "live --seconds x",
      "live --seconds 86401",
      "live --size 1280x",
      "live --seconds forever",
      "live --control ''",
      "live --desktop - --control -",
      "live --size 0x720",
      "live --desktop pattern:0x8",
      "live --camera presenter:8x8@0",
      "live --camera ''",
      "live --out ''",
      "live --text-box 000000,101",
      "live --text-box nothing",
      "live --text-outline 000000,0",
      "live --frames 3",
      "live extra",
      "live --captions '" + F("in-long.txt") + "'",
      "live --captions '" + F("in-notime.txt") + "'",
      "live --captions '" + F("in-empty.txt") + "'",
  };
  for (const std::string& args : cases) {
    Result r = Orvane(args);
    EXPECT_EQ(2, r.status) << args;
    EXPECT_NE(std::string::npos, r.err.find("orvane live: ")) << args << ": " << r.err;
  }
  Result r = Orvane("live --captions '" + F("in-notime.txt") + "'");
  EXPECT_NE(std::string::npos, r.err.find("in-notime.txt:3:")) << r.err;
  EXPECT_TRUE(Outputs().empty());
}

// One line on stderr, exit 1, and no file written. Nothing is registered
// in the test's registry, and nothing is loaded without it.
TEST_F(LiveCommand, ErrorsLeaveNothingBehind) {
  Result r = Orvane("live --seconds 1 --no-fallback");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("register libBlendraFilter.so")) << r.err;
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  r = Orvane("live --captions '" + F("in-missing.txt") + "'");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("cannot open")) << r.err;
  r = Orvane("live --thumbnail '" + F("no-folder/thumb") + "'");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("cannot write the thumbnail into")) << r.err;
  EXPECT_TRUE(Outputs().empty());
}

// A control socket's path that holds something else than a socket of ours
// is refused before anything runs, and left as it is.
TEST_F(LiveCommand, AControlPathThatIsNotOursIsRefused) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* refusal;
    bool root;
  } cases[] = {
      {"a regular file", [](const std::string& p) { std::ofstream(p) << "keep me"; }, "exists and is not a socket", false},
      {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); }, "exists and is not a socket", false},
      {"a socket of another user",
       [](const std::string& p) {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr = {};
         addr.sun_family = AF_UNIX;
         snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
         ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
         close(fd);
         const passwd* nobody = getpwnam("nobody");
         ASSERT_NE(nullptr, nobody);
         ASSERT_EQ(0, lchown(p.c_str(), nobody->pw_uid, nobody->pw_gid));
       },
       "is a socket of another user", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.root && geteuid() != 0) {
      printf("skipped (needs root): %s\n", c.what);
      continue;
    }
    const std::string path = F("in-ctl");
    std::filesystem::remove_all(path);
    c.make(path);
    struct stat before = {}, after = {};
    ASSERT_EQ(0, lstat(path.c_str(), &before));
    Result r = Orvane("live --seconds 1 --control in-ctl");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(std::string("orvane live: --control in-ctl ") + c.refusal)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    ASSERT_EQ(0, lstat(path.c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_uid, after.st_uid);
    EXPECT_TRUE(Outputs().empty());
  }
}

// A caption file that is not a regular file is refused at once: a FIFO
// would block the run until a writer came, a folder would read as empty.
TEST_F(LiveCommand, CaptionsThatAreNotAFileAreRefused) {
  ASSERT_EQ(0, mkfifo(F("in-fifo").c_str(), 0600));
  std::filesystem::create_directory(F("in-folder"));
  for (const char* name : {"in-fifo", "in-folder"}) {
    SCOPED_TRACE(name);
    Result r = Orvane(std::string("live --captions ") + name);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(std::string("cannot read ") + name + ": not a regular file"))
        << r.err;
  }
  EXPECT_TRUE(Outputs().empty());
}

#if defined(ORV_BLENDRA_FILTER) && defined(ORV_STAMP_FILTER) && defined(ORV_CUECASTER)

// A w x h frame as ffmpeg decodes it (RGB, rows top first) as a picture.
orv::test::Picture FromRgb(int w, int h, const std::string& rgb) {
  orv::test::Picture p(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const unsigned char* q = reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y) * w + x) * 3;
      p.Set(x, h - 1 - y, q[2], q[1], q[0]);
    }
  return p;
}

// Red, green and blue of pixel (x, y), y counted from the top.
template <typename Test>
bool Passes(const orv::test::Picture& p, int x, int yFromTop, Test test) {
  const uint8_t* q = p.Pixel(x, p.height - 1 - yFromTop);
  return test(q[2], q[1], q[0]);
}

// Pixels of the rectangle (left, top, width, height) that pass the test.
template <typename Test>
int Count(const orv::test::Picture& p, int x0, int y0, int w, int h, Test test) {
  int n = 0;
  for (int y = y0; y < y0 + h; y++)
    for (int x = x0; x < x0 + w; x++) n += Passes(p, x, y, test) ? 1 : 0;
  return n;
}

bool Green(int r, int g, int b) { return g > 200 && r < 60 && b < 60; }
bool White(int r, int g, int b) { return r > 200 && g > 200 && b > 200; }

class LiveEndToEnd : public LiveCommand {
 protected:
  void SetUp() override {
    for (const char* lib : {ORV_BLENDRA_FILTER, ORV_STAMP_FILTER, ORV_CUECASTER})
      ASSERT_EQ(0, Orvane(std::string("register '") + lib + "'").status) << lib;
  }
  // The last frame of a video, or a picture, as RGB; false if ffmpeg fails.
  bool DecodeLast(const std::string& path, long long frames, std::string* rgb) {
    return Decode(path, frames > 1 ? std::vector<int>{int(frames - 1)} : std::vector<int>{}, rgb);
  }
  // The frames of a video with these numbers (none: every frame), as RGB one after the other.
  bool Decode(const std::string& path, const std::vector<int>& numbers, std::string* rgb) {
    std::string select;
    for (int n : numbers)
      select += (select.empty() ? "-vf 'select=" : "+") + std::string("eq(n\\,") + std::to_string(n) + ")";
    if (!select.empty()) select += "' ";
    if (!Ffmpeg("-i '" + path + "' " + select + "-fps_mode passthrough -f rawvideo -pix_fmt rgb24 '" +
                F("decoded.rgb") + "'"))
      return false;
    *rgb = ReadFile(F("decoded.rgb"));
    std::filesystem::remove(F("decoded.rgb"));
    return true;
  }
  std::string Probe(const std::string& path, const std::string& what) {
    std::string probe = ORV_FFMPEG;
    probe.replace(probe.rfind("ffmpeg"), 6, "ffprobe");
    FILE* p = popen(("'" + probe + "' -v error -select_streams v:0 " + what + " -of csv=s=x:p=0 '" + path + "'").c_str(),
                    "r");
    if (!p) return "";
    char line[64] = {0};
    if (!fgets(line, sizeof line, p)) line[0] = 0;
    pclose(p);
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  // The number of frames of a video as decoded.
  long long Frames(const std::string& path) {
    const std::string n = Probe(path, "-count_frames -show_entries stream=nb_read_frames");
    return n.empty() ? -1 : std::stoll(n);
  }
  // "WIDTHxHEIGHT" of the first video stream.
  std::string Size(const std::string& path) { return Probe(path, "-show_entries stream=width,height"); }
  // The number just before the words in the summary; -1 when it is not there.
  static long long Figure(const std::string& err, const std::string& words) {
    return orv::test::SummaryFigure(err, words);
  }
  struct Entry {
    long long startMs;
    std::string text;
  };
  // The entries of a SubRip file: number, "HH:MM:SS,mmm --> ...", one line of text, a blank line.
  std::vector<Entry> SubRip(const std::string& path) {
    std::vector<Entry> entries;
    std::istringstream in(ReadFile(path));
    std::string number, times, text, blank;
    while (std::getline(in, number) && std::getline(in, times) && std::getline(in, text)) {
      std::getline(in, blank);
      int h = 0, m = 0, sec = 0, ms = 0;
      if (sscanf(times.c_str(), "%d:%d:%d,%d --> ", &h, &m, &sec, &ms) != 4) break;
      entries.push_back({((h * 60LL + m) * 60 + sec) * 1000 + ms, text});
    }
    return entries;
  }
  // The seconds the run took and the seconds of video, from the summary.
  static bool Times(const std::string& err, double* took, double* video) {
    const size_t at = err.find(" s for ");
    const size_t line = at == std::string::npos ? at : err.rfind('\n', at);
    return at != std::string::npos && sscanf(err.c_str() + (line == std::string::npos ? 0 : line + 1),
                                             "orvane live: %lf s for %lf s of video", took, video) == 2;
  }
  unsigned Mode(const char* name) {
    struct stat st;
    return stat(F(name).c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0;
  }
  // The files of an earlier run, each holding "earlier NAME".
  void EarlierFiles(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      std::filesystem::remove_all(F(name));
      std::ofstream(F(name)) << "earlier " << name;
    }
  }
  std::string Earlier(const char* name) { return std::string("earlier ") + name; }
};

// The built-in sources: 4 s at 30 fps, 1280x720, the three files written.
TEST_F(LiveEndToEnd, Defaults) {
  Result r = Orvane("live --seconds 4");
  ASSERT_EQ(0, r.status) << r.err;
  const long long mixed = Figure(r.err, "frames mixed"), delivered = Figure(r.err, "delivered by");
  EXPECT_EQ(120, delivered) << r.err;
  EXPECT_EQ(delivered - mixed, Figure(r.err, "dropped")) << r.err;
  EXPECT_EQ(mixed, Figure(r.err, "stamped")) << r.err;
  EXPECT_EQ(Figure(r.err, "stamped"), Frames(F("live.mp4"))) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("3 of 3 captions sent, 3 received, written to live.srt")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("thumbnail live-thumb.jpg written")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("real time")) << r.err;

  EXPECT_EQ("1280x720", Size(F("live.mp4")));
  // Live, a loaded machine drops frames: each one is counted, and the file
  // holds exactly the frames mixed.
  ASSERT_GT(mixed, 0);
  EXPECT_EQ(mixed, Frames(F("live.mp4")));
  std::string video;
  ASSERT_TRUE(DecodeLast(F("live.mp4"), mixed, &video));
  ASSERT_EQ(size_t(1280 * 720 * 3), video.size());
  // The presenter at the top-right: the skin of the face shows.
  const orv::test::Picture last = FromRgb(1280, 720, video);
  EXPECT_GT(Count(last, 944, 16, 320, 240,
                  [](int r, int g, int b) {
                    return std::abs(r - 230) < 25 && std::abs(g - 180) < 25 && std::abs(b - 150) < 25;
                  }),
            1000);
  EXPECT_EQ("320x180", Size(F("live-thumb.jpg")));
  const std::vector<Entry> captions = SubRip(F("live.srt"));
  ASSERT_EQ(3u, captions.size()) << ReadFile(F("live.srt"));
  EXPECT_EQ("Welcome to the live stream", captions[0].text);
  EXPECT_EQ(std::vector<std::string>({"live-thumb.jpg", "live.mp4", "live.srt"}), [&] {
    std::vector<std::string> o = Outputs();
    std::sort(o.begin(), o.end());
    return o;
  }());
}

// A plain blue desktop and a camera of a red box on pure green, both files,
// with captions of a file: each piece of the picture where it was asked.
TEST_F(LiveEndToEnd, FilesFfmpegMade) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=0x2040A0:size=640x360:rate=30 -frames:v 150 -c:v ffv1 '" +
                     F("in-desktop.mkv") + "'"));
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=0x00FF00:size=160x120:rate=30 -f lavfi -i color=c=0xFF0000:size=40x40 "
                     "-filter_complex '[0][1]overlay=60:40:shortest=1' -frames:v 150 -c:v ffv1 '" +
                     F("in-camera.mkv") + "'"));
  std::ofstream(F("in-captions.txt")) << "# times in ms\n3000 third | last\n250 first-one\n1500 second\n";
  Result r = Orvane("live --seconds 4 --size 640x360 --desktop in-desktop.mkv --camera in-camera.mkv "
                    "--captions in-captions.txt --out show.mkv --thumbnail thumb");
  ASSERT_EQ(0, r.status) << r.err;
  const long long mixed = Figure(r.err, "frames mixed");
  EXPECT_EQ(120, Figure(r.err, "delivered by")) << r.err;
  EXPECT_EQ(120 - mixed, Figure(r.err, "dropped")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("3 of 3 captions sent, 3 received, written to show.srt")) << r.err;

  EXPECT_EQ("640x360", Size(F("show.mkv")));
  EXPECT_EQ(mixed, Frames(F("show.mkv")));
  std::string video;
  ASSERT_TRUE(DecodeLast(F("show.mkv"), mixed, &video));
  ASSERT_EQ(size_t(640 * 360 * 3), video.size());
  const orv::test::Picture last = FromRgb(640, 360, video);
  // The camera at the top-right, 16 pixels in: its backdrop keyed away, the
  // box on the desktop's blue.
  const int camX = 640 - 160 - 16, camY = 16;
  EXPECT_EQ(0, Count(last, camX, camY, 160, 120, Green));
  EXPECT_GT(Count(last, camX + 64, camY + 44, 32, 32,
                  [](int r, int g, int b) { return r > 200 && g < 60 && b < 60; }),
            900);
  EXPECT_GT(Count(last, camX + 4, camY + 4, 40, 20,
                  [](int r, int g, int b) {
                    return std::abs(r - 0x20) < 24 && std::abs(g - 0x40) < 24 && std::abs(b - 0xA0) < 24;
                  }),
            700);
  // The logo at the top-left, the clock and caption in white at the bottom-left,
  // the rest of the bottom rows plain.
  auto notBlue = [](int r, int g, int b) { return std::abs(r - 0x20) + std::abs(g - 0x40) + std::abs(b - 0xA0) > 90; };
  EXPECT_GT(Count(last, 16, 16, 320, 100, notBlue), 1000);
  EXPECT_GT(Count(last, 16, 360 - 16 - 20, 200, 20, White), 100);
  EXPECT_EQ(0, Count(last, 400, 300, 240, 60, White));
  EXPECT_EQ(0, Count(last, 0, 150, 640, 40, notBlue)) << "the middle rows are the desktop's";

  // The thumbnail is the picture before the stamp: no logo, no text, the camera keyed.
  EXPECT_EQ("320x180", Size(F("thumb.jpg")));
  std::string thumb;
  ASSERT_TRUE(DecodeLast(F("thumb.jpg"), 1, &thumb));
  ASSERT_EQ(size_t(320 * 180 * 3), thumb.size());
  const orv::test::Picture t = FromRgb(320, 180, thumb);
  EXPECT_EQ(0, Count(t, 10, 10, 150, 45, notBlue)) << "the logo is in the thumbnail";
  EXPECT_EQ(0, Count(t, 8, 180 - 20, 100, 12, White)) << "the text is in the thumbnail";
  EXPECT_EQ(0, Count(t, 232, 8, 80, 60, Green));

  // Each caption once, at its time within a frame, "-" and "|" kept.
  const std::vector<Entry> captions = SubRip(F("show.srt"));
  ASSERT_EQ(3u, captions.size()) << ReadFile(F("show.srt"));
  const Entry expected[] = {{250, "first-one"}, {1500, "second"}, {3000, "third | last"}};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(expected[i].text, captions[i].text);
    EXPECT_NEAR(double(expected[i].startMs), double(captions[i].startMs), 34.0) << captions[i].text;
  }
}

// On a white desktop the clock and caption are read on their box: dark
// behind the white text by default, gone with --text-box none, and an
// outline draws dark only around the glyphs.
TEST_F(LiveEndToEnd, CaptionsHaveABoxByDefault) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=white:size=640x360:rate=30 -frames:v 30 -c:v ffv1 '" + F("in-white.mkv") +
                     "'"));
  // The dark pixels of the bottom-left, where the clock and the first caption are.
  auto dark = [&](const std::string& style) {
    Result r = Orvane("live --offline --seconds 1 --size 640x360 --desktop in-white.mkv "
                      "--camera presenter:80x60@30 --out v.mkv --thumbnail none " + style);
    EXPECT_EQ(0, r.status) << r.err;
    std::string video;
    if (!DecodeLast(F("v.mkv"), Frames(F("v.mkv")), &video) || video.size() != size_t(640 * 360 * 3))
      return -1;
    const orv::test::Picture last = FromRgb(640, 360, video);
    return Count(last, 8, 360 - 44, 220, 36, [](int r, int g, int b) { return r + g + b < 3 * 140; });
  };
  const int boxed = dark(""), plain = dark("--text-box none"), outlined = dark("--text-box none --text-outline 000000");
  EXPECT_GT(boxed, 2000);
  EXPECT_LT(plain, 50);
  EXPECT_GT(outlined, 100);
  EXPECT_LT(outlined, boxed);
}

// The options for measuring: no output, sources unpaced, nothing dropped.
TEST_F(LiveEndToEnd, OfflineWithTheOutputDropped) {
  Result r = Orvane("live --seconds 2 --size 320x180 --camera presenter:160x120@30 --offline --out none "
                    "--thumbnail none");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(60, Figure(r.err, "frames mixed")) << r.err;
  EXPECT_EQ(0, Figure(r.err, "dropped")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("output dropped")) << r.err;
  EXPECT_TRUE(Outputs().empty());
  // A source that does not open: one line, nothing written.
  r = Orvane("live --seconds 1 --desktop in-missing.mkv");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("desktop: ")) << r.err;
  EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
  EXPECT_TRUE(Outputs().empty());
}

const char kQuickRun[] =
    "live --offline --seconds 4 --size 320x180 --camera presenter:160x120@30 --out v.mkv --thumbnail t";

// Every output is looked at before the run: one that cannot be written fails
// the job before anything runs, and the files of an earlier run stay.
TEST_F(LiveEndToEnd, AnOutputThatCannotBeWrittenFailsBeforeTheRun) {
  const struct {
    const char* blocked;
    const char* said;
  } cases[] = {
      {"v.srt", "cannot write v.srt: not a regular file (a directory)"},
      {"t.jpg", "cannot write the thumbnail t.jpg: not a regular file (a directory)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blocked);
    EarlierFiles({"v.mkv", "t.jpg", "v.srt"});
    std::filesystem::remove(F(c.blocked));
    std::filesystem::create_directory(F(c.blocked));
    Result r = Orvane(kQuickRun);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.said)) << r.err;
    for (const char* name : {"v.mkv", "t.jpg", "v.srt"}) {
      if (strcmp(name, c.blocked) == 0) continue;
      EXPECT_EQ(Earlier(name), ReadFile(F(name))) << name;
    }
    EXPECT_TRUE(Hidden().empty());
  }
}

// An output that cannot be installed at the end (here the thumbnail's name
// turns into a folder while the run goes on) leaves every earlier file as
// it was: the outputs go in all together or not at all.
TEST_F(LiveEndToEnd, AnOutputThatCannotBeInstalledLeavesTheEarlierFiles) {
  EarlierFiles({"v.mkv", "t.jpg", "v.srt"});
  orv::test::OrvaneProcess run;
  ASSERT_TRUE(run.Start({"live", "--seconds", "4", "--size", "320x180", "--camera", "presenter:160x120@30",
                         "--out", "v.mkv", "--thumbnail", "t"},
                        m_dir.Dir()));
  ASSERT_TRUE(AwaitFile([](const std::string& name) { return name.rfind(".v.mkv.", 0) == 0; }));
  std::filesystem::remove(F("t.jpg"));
  std::filesystem::create_directory(F("t.jpg"));
  std::ofstream(F("t.jpg") + "/inside") << "x";
  Result r = run.Finish(600);
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.err.find("cannot write t.jpg: not a regular file (a directory)")) << r.err;
  EXPECT_EQ(Earlier("v.mkv"), ReadFile(F("v.mkv")));
  EXPECT_EQ(Earlier("v.srt"), ReadFile(F("v.srt")));
  EXPECT_TRUE(Hidden().empty());
}

// The arguments of a run until stopped at 320x180.
const std::vector<std::string> kUnlimited = {"live", "--seconds", "unlimited", "--size", "320x180", "--camera",
                                             "presenter:160x120@30", "--out", "v.mkv", "--thumbnail", "t"};

// Ctrl-C once a run until stopped has taken its thumbnail (3 s of stream
// time in): the run ends cleanly, every file finished, installed and whole.
TEST_F(LiveEndToEnd, InterruptedOnceEndsTheRunWithEveryFileWritten) {
  orv::test::OrvaneProcess run;
  ASSERT_TRUE(run.Start(kUnlimited, m_dir.Dir()));
  ASSERT_TRUE(AwaitFile([&](const std::string& name) {
    return name[0] == '.' && name.size() > 9 && name.compare(name.size() - 9, 9, ".part.jpg") == 0 &&
           [&] {
             std::error_code ec;
             const auto size = std::filesystem::file_size(F(name.c_str()), ec);
             return !ec && size > 0;
           }();
  }));
  run.Signal(SIGINT);
  Result r = run.Finish(600);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("stopping; Ctrl-C again aborts")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("thumbnail t.jpg written")) << r.err;
  const double duration = std::stod(Probe(F("v.mkv"), "-show_entries format=duration"));
  EXPECT_GT(duration, 2.9);
  EXPECT_LT(duration, 6.0);
  EXPECT_EQ(Figure(r.err, "frames mixed"), Frames(F("v.mkv"))) << r.err;
  const std::vector<Entry> captions = SubRip(F("v.srt"));
  ASSERT_GE(captions.size(), 2u) << ReadFile(F("v.srt"));
  EXPECT_EQ("Welcome to the live stream", captions[0].text);
  EXPECT_EQ("320x180", Size(F("t.jpg")));
  EXPECT_TRUE(Hidden().empty());
}

// A second Ctrl-C right after the first (once the first has been taken)
// aborts: the files of an earlier run stay as they were, and no temporary
// file is left.
TEST_F(LiveEndToEnd, InterruptedTwiceLeavesNothingHalfWritten) {
  EarlierFiles({"v.mkv", "v.srt", "t.jpg"});
  orv::test::OrvaneProcess run;
  ASSERT_TRUE(run.Start(kUnlimited, m_dir.Dir()));
  ASSERT_TRUE(AwaitFile([](const std::string& name) { return name[0] == '.'; }));
  ASSERT_TRUE(orv::test::OrvaneProcess::Within(60, [&] { return run.Catches(SIGINT); }));
  run.Signal(SIGINT);
  ASSERT_TRUE(orv::test::OrvaneProcess::Within(60, [&] { return !run.Pending(SIGINT); }));
  run.Signal(SIGINT);
  int status = 0;
  ASSERT_TRUE(run.Wait(60, &status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << ": " << run.Stderr();
  for (const char* name : {"v.mkv", "v.srt", "t.jpg"}) EXPECT_EQ(Earlier(name), ReadFile(F(name))) << name;
  EXPECT_TRUE(Hidden().empty()) << Hidden().front();
}

TEST_F(LiveEndToEnd, ReplacedFilesKeepTheirModes) {
  const struct {
    const char* name;
    unsigned mode;
  } files[] = {{"v.mkv", 0600}, {"t.jpg", 0640}, {"v.srt", 0604}};
  for (const auto& f : files) {
    EarlierFiles({f.name});
    chmod(F(f.name).c_str(), f.mode);
  }
  Result r = Orvane(kQuickRun);
  ASSERT_EQ(0, r.status) << r.err;
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_NE(Earlier(f.name), ReadFile(F(f.name)));
    EXPECT_EQ(f.mode, Mode(f.name));
  }
}

// The thumbnail is written under a name of its own run: what lies at the
// name of an earlier run's (here a link planted there) is left alone.
TEST_F(LiveEndToEnd, TheThumbnailsTemporaryFileIsItsOwn) {
  std::ofstream(F("victim")) << "not a thumbnail";
  ASSERT_EQ(0, symlink("victim", F("t.part.jpg").c_str()));
  Result r = Orvane(kQuickRun);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("not a thumbnail", ReadFile(F("victim")));
  EXPECT_TRUE(std::filesystem::is_symlink(F("t.part.jpg")));
  EXPECT_EQ("320x180", Size(F("t.jpg")));
}

// --seconds bounds the run and its video whatever the sources' times do,
// live and offline: here the camera's times jump 20 s ahead one second in.
TEST_F(LiveEndToEnd, SecondsBoundTheRunWhateverTheSourcesTimesDo) {
  ASSERT_TRUE(
      Ffmpeg("-f lavfi -i color=c=0x00FF00:size=160x120:rate=30 -vf \"setpts='PTS+if(gte(N,30),20/TB,0)'\" "
             "-frames:v 150 -c:v ffv1 '" +
             F("in-jump.mkv") + "'"));
  for (const char* mode : {"", " --offline"}) {
    SCOPED_TRACE(mode);
    Result r = Orvane(
        std::string("live --seconds 3 --size 320x180 --camera in-jump.mkv --out v.mkv --thumbnail none") +
        mode);
    ASSERT_EQ(0, r.status) << r.err;
    const std::string probed = Probe(F("v.mkv"), "-show_entries format=duration");
    ASSERT_FALSE(probed.empty());
    const double duration = std::stod(probed);
    EXPECT_LE(duration, 3.0 + 1 / 30.0);
    double took = 0, video = 0;
    ASSERT_TRUE(Times(r.err, &took, &video)) << r.err;
    EXPECT_NEAR(duration, video, 1 / 30.0) << r.err;
    EXPECT_LT(took, 20.0) << "the run waited for the frames past the jump: " << r.err;
  }
}

// Offline the captions follow the video's time line: each is handed over
// when the video reaches it, every one is sent, shown and written, and the
// subtitles start with the frame that first shows each.
TEST_F(LiveEndToEnd, OfflineCaptionsFollowTheVideo) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=0x2040A0:size=640x360:rate=30 -frames:v 180 -c:v ffv1 '" +
                     F("in-desktop.mkv") + "'"));
  // Each caption longer than the one before, so that the text reaches further right.
  std::ofstream(F("in-captions.txt"))
      << "250 a\n1900 bbbbbbbb\n3010 cccccccccccccccc\n5990 dddddddddddddddddddddddd\n";
  Result r = Orvane(
      "live --offline --seconds 6 --size 640x360 --desktop in-desktop.mkv --captions in-captions.txt "
      "--out v.mkv --thumbnail none");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("4 of 4 captions sent, 4 received")) << r.err;
  const std::vector<Entry> captions = SubRip(F("v.srt"));
  ASSERT_EQ(4u, captions.size()) << ReadFile(F("v.srt"));
  // The frame each falls in, at 30 frames a second, and its start.
  const int first[] = {7, 57, 90, 179};
  const long long startMs[] = {233, 1900, 3000, 5966};
  std::vector<int> numbers;
  for (int n : first) {
    numbers.push_back(n - 1);
    numbers.push_back(n);
  }
  std::string decoded;
  ASSERT_TRUE(Decode(F("v.mkv"), numbers, &decoded));
  const size_t frameBytes = 640 * 360 * 3;
  ASSERT_EQ(8 * frameBytes, decoded.size());
  std::vector<std::string> frames;
  for (size_t at = 0; at < decoded.size(); at += frameBytes) frames.push_back(decoded.substr(at, frameBytes));
  // The rightmost white column of the text at the bottom-left.
  auto textEnd = [](const std::string& rgb) {
    const orv::test::Picture p = FromRgb(640, 360, rgb);
    int right = -1;
    for (int y = 360 - 40; y < 360 - 8; y++)
      for (int x = 0; x < 640; x++)
        if (Passes(p, x, y, White)) right = std::max(right, x);
    return right;
  };
  for (size_t i = 0; i < 4; i++) {
    SCOPED_TRACE(captions[i].text);
    EXPECT_EQ(startMs[i], captions[i].startMs);
    EXPECT_GT(textEnd(frames[2 * i + 1]), textEnd(frames[2 * i]) + 5)
        << "frame " << first[i] << " shows no new caption";
  }
}

// Live, captions close together up to the end of the run all come, each at
// or after its time.
TEST_F(LiveEndToEnd, LiveCaptionsCloseTogetherAllCome) {
  std::ofstream cues(F("in-captions.txt"));
  for (int ms = 500; ms < 1000; ms += 2) cues << ms << " cue " << ms << "\n";
  cues.close();
  Result r = Orvane(
      "live --seconds 1 --size 320x180 --camera presenter:160x120@30 --captions in-captions.txt "
      "--out v.mkv --thumbnail none");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("250 of 250 captions sent, 250 received")) << r.err;
  const std::vector<Entry> captions = SubRip(F("v.srt"));
  ASSERT_EQ(250u, captions.size());
  for (size_t i = 0; i < captions.size(); i++) {
    SCOPED_TRACE(captions[i].text);
    EXPECT_EQ("cue " + std::to_string(500 + 2 * i), captions[i].text);
    EXPECT_GE(captions[i].startMs, 500 + 2 * long(i));
  }
}
// q on the terminal ends the run as the first Ctrl-C does; the terminal
// gets its mode back.
TEST_F(LiveEndToEnd, QOnTheTerminalEndsTheRunCleanly) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  const std::string terminal = ptsname(master);
  const int watch = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(watch, 0);
  std::vector<std::string> words = {ORV_ORVANE};
  words.insert(words.end(), kUnlimited.begin(), kUnlimited.end());
  words.back() = "none";  // no thumbnail: it stops before one is due
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  std::string registry = "ORVANE_REGISTRY=" + m_dir.Dir() + "/registry";
  std::vector<char*> envp = {&registry[0]};
  for (char** e = environ; *e; e++)
    if (strncmp(*e, "ORVANE_REGISTRY=", 16) != 0) envp.push_back(*e);
  envp.push_back(nullptr);
  const int err = open(F("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t child = fork();
  if (child == 0) {
    // A session of its own, the terminal its controlling one and its standard input and output.
    setsid();
    const int tty = open(terminal.c_str(), O_RDWR);
    if (tty < 0 || chdir(m_dir.Dir().c_str()) != 0) _exit(127);
    dup2(tty, STDIN_FILENO);
    dup2(tty, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(err);
  ASSERT_GT(child, 0);
  struct termios mode = {};
  // Keys come at once while it runs.
  EXPECT_TRUE(orv::test::OrvaneProcess::Within(60, [&] {
    return tcgetattr(watch, &mode) == 0 && !(mode.c_lflag & ICANON);
  }));
  ASSERT_TRUE(AwaitFile([](const std::string& name) { return name[0] == '.'; }));
  ASSERT_EQ(1, write(master, "q", 1));
  int status = 0;
  const bool ended = orv::test::OrvaneProcess::Within(60, [&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  const std::string stderrText = ReadFile(F("stderr"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << stderrText;
  EXPECT_NE(std::string::npos, stderrText.find("wrote v.mkv")) << stderrText;
  EXPECT_GT(Frames(F("v.mkv")), 0);
  ASSERT_EQ(0, tcgetattr(watch, &mode));
  EXPECT_TRUE(mode.c_lflag & ICANON) << "the terminal's mode is back";
  close(watch);
  close(master);
}

// A client of the job's control socket: one line out, its answer back.
class ControlClient {
 public:
  ~ControlClient() {
    if (m_fd >= 0) close(m_fd);
  }
  // Connects once the socket answers, within a minute.
  bool Connect(const std::string& path) {
    return orv::test::OrvaneProcess::Within(60, [&] {
      m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr = {};
      addr.sun_family = AF_UNIX;
      snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
      if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
      close(m_fd);
      m_fd = -1;
      return false;
    });
  }
  std::string Send(const std::string& line) { return Ask(m_fd, m_fd, line, &m_pending); }
  // The line's answer from `in`, the line written to `out`; "" after ten seconds without one.
  static std::string Ask(int out, int in, const std::string& line, std::string* pending) {
    const std::string text = line + "\n";
    if (write(out, text.data(), text.size()) != ssize_t(text.size())) return "";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pending->find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      pollfd p = {in, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[1024];
      const ssize_t n = read(in, buffer, sizeof buffer);
      if (n <= 0) break;
      pending->append(buffer, size_t(n));
    }
    const size_t end = pending->find('\n');
    if (end == std::string::npos) return "";
    const std::string answer = pending->substr(0, end);
    pending->erase(0, end + 1);
    return answer;
  }
  // The seconds of video so far, from stats; -1 without an answer.
  double Video() {
    const std::string answer = Send("stats");
    const size_t at = answer.find(" video=");
    return answer.rfind("ok ", 0) == 0 && at != std::string::npos ? std::stod(answer.substr(at + 7)) : -1;
  }
  // Waits until the video has reached `seconds`.
  bool AwaitVideo(double seconds) {
    return orv::test::OrvaneProcess::Within(60, [&] { return Video() >= seconds; });
  }

 private:
  int m_fd = -1;
  std::string m_pending;
};

// The socket drives the running job: each command answers one line and
// shows on the frames from about when it was answered (the logo off, a
// caption burned in and written to the subtitles, the camera moved); bad
// commands are refused and the run goes on. Standard input takes commands
// too.
TEST_F(LiveEndToEnd, ControlCommandsChangeTheRunningJob) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=c=0x2040A0:size=640x360:rate=30 -frames:v 600 -c:v ffv1 '" +
                     F("in-desktop.mkv") + "'"));
  std::ofstream(F("in-captions.txt")) << "# none planned\n";
  orv::test::OrvaneProcess run;
  ASSERT_TRUE(run.Start({"live", "--seconds", "unlimited", "--size", "640x360", "--desktop", "in-desktop.mkv",
                         "--camera", "presenter:160x120@30", "--captions", "in-captions.txt", "--out", "v.mkv",
                         "--thumbnail", "none", "--control", "in-ctl"},
                        m_dir.Dir()));
  ControlClient client;
  ASSERT_TRUE(client.Connect(F("in-ctl"))) << run.Stderr();
  ASSERT_TRUE(client.AwaitVideo(0.5)) << run.Stderr();
  std::string stdinPending;
  const std::string answer = ControlClient::Ask(run.Stdin(), run.Stdout(), "stats", &stdinPending);
  EXPECT_EQ(0u, answer.rfind("ok in=", 0)) << answer;

  // Each command between the video times before and after its answer.
  struct Step {
    std::string command;
    double before = 0, after = 0;
  };
  std::vector<Step> steps = {{"logo off"}, {"caption Control caption here"}, {"camera bottom-right+8"}};
  double at = 1.0;
  for (Step& step : steps) {
    ASSERT_TRUE(client.AwaitVideo(at)) << run.Stderr();
    step.before = client.Video();
    EXPECT_EQ("ok", client.Send(step.command)) << step.command;
    step.after = client.Video();
    at = step.after + 0.8;
  }
  for (const char* bad : {"bogus", "camera nowhere", "logo dim", "key 00FF00"})
    EXPECT_EQ(0u, client.Send(bad).rfind("error: ", 0)) << bad;
  ASSERT_TRUE(client.AwaitVideo(at)) << "the run went on after the bad commands";
  EXPECT_EQ("ok", client.Send("quit"));
  Result r = run.Finish(600);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("1 of 1 captions sent, 1 received")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(F("in-ctl"))) << "the socket is removed at the end";

  // The frame at a time of the video, as a picture.
  auto frameAt = [&](double seconds) {
    EXPECT_TRUE(Ffmpeg("-i '" + F("v.mkv") + "' -ss " + std::to_string(seconds) +
                       " -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + F("frame.rgb") + "'"));
    const std::string rgb = ReadFile(F("frame.rgb"));
    std::filesystem::remove(F("frame.rgb"));
    EXPECT_EQ(size_t(640 * 360 * 3), rgb.size());
    return FromRgb(640, 360, rgb.size() == 640 * 360 * 3 ? rgb : std::string(640 * 360 * 3, '\0'));
  };
  auto notDesktop = [](int r, int g, int b) { return std::abs(r - 32) + std::abs(g - 64) + std::abs(b - 160) > 60; };
  auto skin = [](int r, int g, int b) {
    return std::abs(r - 230) < 25 && std::abs(g - 180) < 25 && std::abs(b - 150) < 25;
  };
  // The rightmost white column of the text at the bottom-left.
  auto textEnd = [](const orv::test::Picture& p) {
    int right = -1;
    for (int y = 360 - 40; y < 360 - 8; y++)
      for (int x = 0; x < 640; x++)
        if (Passes(p, x, y, White)) right = std::max(right, x);
    return right;
  };
  struct Look {
    int logo, text, cameraTopRight, cameraBottomRight;
  };
  auto look = [&](double seconds) {
    const orv::test::Picture p = frameAt(seconds);
    return Look{Count(p, 16, 16, 320, 100, notDesktop), textEnd(p), Count(p, 464, 16, 160, 120, skin),
                Count(p, 472, 232, 160, 120, skin)};
  };
  const Look logoOn = look(steps[0].before - 0.25), logoOff = look(steps[0].after + 0.25);
  EXPECT_GT(logoOn.logo, 300);
  EXPECT_LT(logoOff.logo, 50);
  const Look noCaption = look(steps[1].before - 0.25), captioned = look(steps[1].after + 0.25);
  EXPECT_GT(captioned.text, noCaption.text + 50);
  const Look topRight = look(steps[2].before - 0.25), bottomRight = look(steps[2].after + 0.25);
  EXPECT_GT(topRight.cameraTopRight, 100);
  EXPECT_LT(topRight.cameraBottomRight, 10);
  EXPECT_LT(bottomRight.cameraTopRight, 10);
  EXPECT_GT(bottomRight.cameraBottomRight, 100);

  const std::vector<Entry> captions = SubRip(F("v.srt"));
  ASSERT_EQ(1u, captions.size()) << ReadFile(F("v.srt"));
  EXPECT_EQ("Control caption here", captions[0].text);
  EXPECT_GE(captions[0].startMs, std::llround((steps[1].before - 0.1) * 1000));
  EXPECT_LE(captions[0].startMs, std::llround((steps[1].after + 0.3) * 1000));
}

#else
TEST(LiveEndToEnd, NeedsTheThreeFilterLibraries) {
  GTEST_SKIP() << "the BlendraFilter, StampFilter and Cuecaster libraries are not all part of this build";
}
#endif

}  // namespace
