// The live host's pieces: the SubRip file of the captions, what the picture
// shows of them, the thumbnail's size, which mixed frames make the video, the
// captions' road through the script stream, and outputs that are installed
// together.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "atomicfile.h"
#include "hostutil.h"
#include "livejob.h"
#include "subrip.h"
#include "test_env.h"

namespace {

using orv::host::Caption;
using orv::host::SubRipText;
using orv::host::SubRipTime;

const REFERENCE_TIME kMs = 10000;

TEST(SubRip, Times) {
  struct Case {
    REFERENCE_TIME t;
    const char* text;
  } cases[] = {
      {0, "00:00:00,000"},
      {1234 * kMs + 9999, "00:00:01,234"},  // below a millisecond is cut
      {(3600000LL + 61001) * kMs, "01:01:01,001"},
      {100LL * 3600000 * kMs, "100:00:00,000"},
      {-5, "00:00:00,000"},
  };
  for (const Case& c : cases) EXPECT_EQ(SubRipTime(c.t), c.text) << c.t;
}

TEST(SubRip, EachLineUntilTheNext) {
  const std::vector<Caption> captions = {
      {500 * kMs, "Hello"},
      {2000 * kMs, "two\nlines"},
      {3000 * kMs, ""},  // ends the one before
      {4000 * kMs, "last"},
  };
  EXPECT_EQ(SubRipText(captions, 10000 * kMs),
            "1\n00:00:00,500 --> 00:00:02,000\nHello\n\n"
            "2\n00:00:02,000 --> 00:00:03,000\ntwo lines\n\n"
            "3\n00:00:04,000 --> 00:00:10,000\nlast\n\n");
}

TEST(SubRip, NoCaptionsAndTimesGoingBack) {
  EXPECT_EQ(SubRipText({}, 10 * kMs), "");
  // A video that ends before the last caption and a caption out of order:
  // no entry ends before it starts.
  EXPECT_EQ(SubRipText({{2000 * kMs, "a"}, {1000 * kMs, "b"}}, 500 * kMs),
            "1\n00:00:02,000 --> 00:00:02,000\na\n\n"
            "2\n00:00:01,000 --> 00:00:01,000\nb\n\n");
}

// The caption goes into one field of the overlay description: the
// characters that split fields and items there must not reach it, and
// look-alikes take their places.
TEST(LiveCaption, ShownAfterTheClock) {
  const struct {
    const char* caption;
    const char* shown;
  } cases[] = {
      {"", "_TIME_"},
      {"Hello", "_TIME_ Hello"},
      {"first-one | two", "_TIME_ first\u2010one \u01c0 two"},
      {"a\r\nb", "_TIME_ a  b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, CLiveJob::ShownText(c.caption)) << c.caption;
}

TEST(LiveThumbnail, KeepsTheShapeWithinItsLimits) {
  const struct {
    LONG w, h;
    int tw, th;
  } cases[] = {
      {1280, 720, 320, 180}, {640, 480, 320, 240}, {720, 1280, 135, 240}, {4000, 100, 320, 16}, {100, 100, 240, 240},
  };
  for (const auto& c : cases) {
    int tw = 0, th = 0;
    CLiveJob::ThumbnailSize(c.w, c.h, &tw, &th);
    EXPECT_EQ(c.tw, tw) << c.w << "x" << c.h;
    EXPECT_EQ(c.th, th) << c.w << "x" << c.h;
  }
}

// The verdict for each frame as a letter: P kept, L kept as the last, D
// dropped, E past the end. The gate ends the stream at L and E.
TEST(LiveTimeline, KeepsEachFrameOnceWithinTheRun) {
  const REFERENCE_TIME end = 100;
  const struct {
    const char* name;
    std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> frames;
    const char* verdicts;
    LONGLONG kept;
    REFERENCE_TIME videoEnd;
  } cases[] = {
      {"to the end", {{0, 40}, {40, 80}, {80, 120}, {120, 160}}, "PPLD", 3, 100},
      {"the last frame mixed twice", {{0, 50}, {50, 100}, {50, 100}}, "PLD", 2, 100},
      {"a frame mixed twice on the way", {{0, 40}, {0, 40}, {40, 80}}, "PDP", 2, 80},
      {"times that go back", {{0, 20}, {40, 60}, {20, 40}, {60, 80}}, "PPDP", 3, 80},
      {"a jump past the end", {{0, 30}, {500, 530}, {530, 560}}, "PED", 1, 30},
      {"nothing before the end", {{100, 140}}, "E", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRunTimeline timeline(end);
    std::string verdicts;
    for (const auto& f : c.frames) {
      const CRunTimeline::Verdict v = timeline.Take(f.first, f.second);
      verdicts += "PLDE"[v];
      if (v == CRunTimeline::kPassAndEnd || v == CRunTimeline::kEnd) timeline.End();
    }
    EXPECT_EQ(c.verdicts, verdicts);
    EXPECT_EQ(c.kept, timeline.Frames());
    EXPECT_EQ(c.videoEnd, timeline.VideoEnd());
  }
}

// A script stream source for the captions: a command handed over comes out
// in the next sample, a millisecond on, as the real source sends it; texts
// in `refused` are refused.
class FakeScriptStream {
 public:
  explicit FakeScriptStream(std::vector<std::string> refused = {}) : m_refused(std::move(refused)) {}
  ~FakeScriptStream() { Stop(); }
  HRESULT Send(const std::u16string& text) {
    for (const std::string& r : m_refused)
      if (orv::host::Widen(r) == text) return E_INVALIDARG;
    std::lock_guard<std::mutex> hold(m_lock);
    m_pending = text;
    return S_OK;
  }
  void Start(CLiveCaptions* captions) {
    m_thread = std::thread([this, captions] {
      for (REFERENCE_TIME t = 0; !m_stop; t += kMs) {
        std::u16string text;
        {
          std::lock_guard<std::mutex> hold(m_lock);
          text.swap(m_pending);
        }
        captions->OnSample(t, text.empty() ? u"" : u"CAPTION", text);
        std::this_thread::yield();
      }
    });
  }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  std::vector<std::string> shown;  // on the sample thread, read after Stop

 private:
  const std::vector<std::string> m_refused;
  std::mutex m_lock;
  std::u16string m_pending;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// The captions' report once the video has done its part beside the stream.
LiveReport Captioned(FakeScriptStream* stream, CLiveCaptions* captions, const std::function<void()>& video) {
  stream->Start(captions);
  video();
  stream->Stop();
  LiveReport r;
  captions->Report(&r);
  return r;
}

// Offline the frames hand the captions over: each is shown from the frame
// its time falls in and written with that frame's start; one the source
// refuses is reported, and the cues after it still go.
TEST(LiveCaptions, OfflineEachGoesWithTheFrameItFallsIn) {
  const std::vector<LiveCue> cues = {
      {250, "a"}, {1900, "refused"}, {1910, "b"}, {3010, "c"}, {6000, "beyond"}};
  FakeScriptStream stream({"refused"});
  CLiveCaptions captions(
      cues, 6000 * kMs, true, [&](const std::u16string& t) { return stream.Send(t); },
      [&](const std::string& t) { stream.shown.push_back(t); });
  const REFERENCE_TIME frame = 333333;  // 30 frames a second
  const LiveReport r = Captioned(&stream, &captions, [&] {
    for (int n = 0; n < 180; n++) captions.BeforeFrame(n * frame, (n + 1) * frame);
    captions.Finish(180 * frame);
  });
  EXPECT_EQ(4, r.cuesDue);
  EXPECT_EQ(3, r.cuesSent);
  ASSERT_EQ(3u, r.received.size());
  const Caption expected[] = {{7 * frame, "a"}, {57 * frame, "b"}, {90 * frame, "c"}};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(expected[i].start, r.received[i].start) << i;
    EXPECT_EQ(expected[i].text, r.received[i].text) << i;
  }
  EXPECT_EQ(std::vector<std::string>({"a", "b", "c"}), stream.shown);
  ASSERT_EQ(1u, r.unsent.size());
  EXPECT_EQ(1900, r.unsent[0].ms);
  EXPECT_EQ(E_INVALIDARG, r.unsent[0].refused);
}

// Live the script stream's time hands them over, each once the one before
// has come out; the end of the video waits for the cues before it, and
// those after it are not sent.
TEST(LiveCaptions, LiveEveryCueBeforeTheEndComesOut) {
  std::vector<LiveCue> cues;
  for (int ms = 1; ms < 1100; ms += 2) cues.push_back({ms, "cue " + std::to_string(ms)});
  FakeScriptStream stream;
  CLiveCaptions captions(
      cues, 2000 * kMs, false, [&](const std::u16string& t) { return stream.Send(t); },
      [](const std::string&) {});
  const LiveReport r = Captioned(&stream, &captions, [&] { captions.Finish(1000 * kMs); });
  EXPECT_EQ(500, r.cuesDue);
  EXPECT_EQ(500, r.cuesSent);
  EXPECT_TRUE(r.unsent.empty());
  ASSERT_EQ(500u, r.received.size());
  for (size_t i = 0; i < r.received.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cues[i].text, r.received[i].text);
    EXPECT_GE(r.received[i].start, cues[i].ms * kMs);
  }
}

// Captions asked for while the run goes: each is handed over at once or,
// while the stream holds another, right after it, and is shown and reported
// with its sample's time; none is taken once the run stops.
TEST(LiveCaptions, AddedOnesGoAtTheStreamsTime) {
  FakeScriptStream stream;
  std::vector<std::string> shown;
  std::mutex shownLock;
  const REFERENCE_TIME end = 1000000000 * kMs;
  CLiveCaptions captions(
      {}, end, false, [&](const std::u16string& t) { return stream.Send(t); },
      [&](const std::string& t) {
        std::lock_guard<std::mutex> hold(shownLock);
        shown.push_back(t);
      });
  std::vector<std::string> answers;
  const LiveReport r = Captioned(&stream, &captions, [&] {
    answers.push_back(captions.Add("first"));
    answers.push_back(captions.Add("second"));  // the stream holds the first
    captions.Finish(end);
    captions.Stop();
    answers.push_back(captions.Add("too late"));
  });
  EXPECT_EQ(std::vector<std::string>({"", "", "the run is ending"}), answers);
  EXPECT_EQ(2, r.cuesSent);
  EXPECT_TRUE(r.unsent.empty());
  ASSERT_EQ(2u, r.received.size());
  EXPECT_EQ("first", r.received[0].text);
  EXPECT_EQ("second", r.received[1].text);
  EXPECT_GT(r.received[1].start, r.received[0].start);
  std::lock_guard<std::mutex> hold(shownLock);
  EXPECT_EQ(std::vector<std::string>({"first", "second"}), shown);
}

// Files that go together: all are installed, each keeping the mode of the
// file it replaces, or, when one cannot be, none, and every earlier file is
// as it was; no temporary file or backup is left either way.
class InstallFilesTest : public ::testing::Test {
 protected:
  static std::string Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::string Path(const char* name) { return m_dir.File(name); }
  void Write(const char* name, const std::string& text, unsigned mode) {
    std::ofstream(Path(name)) << text;
    chmod(Path(name).c_str(), mode);
  }
  // A finished temporary file for the target, holding text.
  PendingFile Temporary(const char* target, const std::string& text) {
    PendingFile f;
    intptr_t fd = -1;
    std::string why;
    EXPECT_TRUE(CreateTemporaryBeside(Path(target), ".part", &fd, &f.temp, &why)) << why;
    EXPECT_EQ(ssize_t(text.size()), write(int(fd), text.data(), text.size()));
    close(int(fd));
    f.target = Path(target);
    return f;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Dir()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  unsigned Mode(const char* name) {
    struct stat st;
    return stat(Path(name).c_str(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0;
  }
  orv::test::TempDir m_dir;
};

TEST_F(InstallFilesTest, AllReplacedKeepingTheirModes) {
  Write("video", "old video", 0600);
  Write("thumb", "old thumb", 0640);
  std::string why;
  ASSERT_TRUE(InstallFiles({Temporary("video", "new video"), Temporary("thumb", "new thumb"),
                            Temporary("subtitles", "new subtitles")},
                           &why))
      << why;
  EXPECT_EQ("new video", Read(Path("video")));
  EXPECT_EQ("new thumb", Read(Path("thumb")));
  EXPECT_EQ("new subtitles", Read(Path("subtitles")));
  EXPECT_EQ(0600u, Mode("video"));
  EXPECT_EQ(0640u, Mode("thumb"));
  EXPECT_EQ(std::vector<std::string>({"subtitles", "thumb", "video"}), Names());
}

TEST_F(InstallFilesTest, OneThatCannotBeInstalledLeavesAllAsTheyWere) {
  // Each of the three in turn is a folder with a file in it, which no file replaces.
  for (const char* blocked : {"video", "thumb", "subtitles"}) {
    SCOPED_TRACE(blocked);
    for (const char* name : {"video", "thumb", "subtitles"}) std::filesystem::remove_all(Path(name));
    Write("video", "old video", 0600);
    Write("subtitles", "old subtitles", 0644);
    std::filesystem::remove(Path(blocked));
    std::filesystem::create_directory(Path(blocked));
    std::ofstream(Path(blocked) + "/inside") << "x";
    const std::vector<PendingFile> files = {Temporary("video", "new video"), Temporary("thumb", "new thumb"),
                                            Temporary("subtitles", "new subtitles")};
    std::string why;
    size_t failed = 99;
    EXPECT_FALSE(InstallFiles(files, &why, &failed));
    EXPECT_EQ(Path(blocked), files[failed].target);
    EXPECT_FALSE(why.empty());
    for (const char* name : {"video", "subtitles"}) {
      if (strcmp(name, blocked) == 0) continue;
      EXPECT_EQ(std::string("old ") + name, Read(Path(name))) << name;
    }
    // The thumbnail was new: it is not there unless it is the folder.
    const bool thumb = strcmp(blocked, "thumb") == 0;
    EXPECT_EQ(thumb ? std::vector<std::string>({"subtitles", "thumb", "video"})
                    : std::vector<std::string>({"subtitles", "video"}),
              Names());
  }
}

}  // namespace
