// Captions files, times and thumbnail names as users write them, looked at
// in what the commands give back: the captions a run sends and the
// subtitles it writes, the length of the video, the thumbnail's file, the
// message and the exit status.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvane_command.h"

namespace {

using Result = orv::test::CommandResult;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One caption: when it shows, for how long, what it says.
struct Entry {
  long long startMs = 0, endMs = 0;
  std::string text;
};

// The entries of a SubRip file as orvane writes it: number, times, one line
// of text, a blank line.
std::vector<Entry> SubRip(const std::string& text) {
  std::vector<Entry> entries;
  std::istringstream in(text);
  std::string number, times, line, blank;
  while (std::getline(in, number) && std::getline(in, times) && std::getline(in, line)) {
    std::getline(in, blank);
    int h[2], m[2], s[2], ms[2];
    if (sscanf(times.c_str(), "%d:%d:%d,%d --> %d:%d:%d,%d", &h[0], &m[0], &s[0], &ms[0], &h[1], &m[1], &s[1],
               &ms[1]) != 8)
      break;
    auto at = [&](int i) { return ((h[i] * 60LL + m[i]) * 60 + s[i]) * 1000 + ms[i]; };
    entries.push_back({at(0), at(1), line});
  }
  return entries;
}

// The commands orvane cues printed: "START_MS<tab>TYPE<tab>PARAM".
std::vector<Entry> Printed(const std::string& out) {
  std::vector<Entry> commands;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t tab = line.find('\t'), tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
    if (tab2 == std::string::npos) continue;
    commands.push_back({std::stoll(line.substr(0, tab)), 0,
                        line.substr(tab + 1, tab2 - tab - 1) + ":" + line.substr(tab2 + 1)});
  }
  return commands;
}

// The number before `what` on the summary line that holds it ("45 frames mixed").
long long Count(const std::string& err, const std::string& what) {
  const size_t at = err.find(what);
  size_t from = at == std::string::npos ? 0 : at;
  while (from > 0 && isdigit(static_cast<unsigned char>(err[from - 1]))) from--;
  return from == at || at == std::string::npos ? -1 : std::stoll(err.substr(from, at - from));
}

void ExpectSameTimes(const std::vector<Entry>& expected, const std::vector<Entry>& got, long long slackMs,
                     bool ends) {
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); i++) {
    SCOPED_TRACE(got[i].text);
    EXPECT_EQ(expected[i].text, got[i].text);
    EXPECT_NEAR(double(expected[i].startMs), double(got[i].startMs), double(slackMs));
    if (ends) {
      EXPECT_NEAR(double(expected[i].endMs), double(got[i].endMs), double(slackMs));
    }
  }
}

class CaptionsAndTimes : public orv::test::OrvaneCommand {
 protected:
  void Write(const char* name, const std::string& text) { std::ofstream(m_dir.File(name)) << text; }
  bool Exists(const char* name) { return std::filesystem::exists(m_dir.File(name)); }
  // orvane live, offline and small: the captions follow the video's time line.
  Result Live(const std::string& options) {
    return Orvane("live --offline --size 160x120 --camera presenter:64x48@30 " + options);
  }
};

// The same three captions as each kind of file: markup, character
// references and an entry of two lines give the text a TIME TEXT line holds.
// The first two entries end where the next starts, the last past the run.
const struct {
  const char* name;
  const char* text;
} kSameCaptions[] = {
    {"lines.txt", "# the same captions\n200 Hello there\n00:00.6 Fish & chips\n\n1s Two lines joined\n"},
    {"subrip.srt",
     "\xEF\xBB\xBF"
     "1\r\n00:00:00,200 --> 00:00:00,600\r\n<i>Hello</i> there\r\n\r\n"
     "2\r\n00:00:00,600 --> 00:00:01,000\r\n{\\an8}Fish & chips\r\n\r\n"
     "3\r\n00:00:01,000 --> 00:00:05,000\r\nTwo lines\r\njoined\r\n"},
    {"webvtt.vtt",
     "WEBVTT - the same captions\n\nNOTE every entry\nends where the next starts\n\n"
     "STYLE\n::cue { color: yellow }\n\n"
     "first\n00:00.200 --> 00:00.600 align:start\n<v Ann>Hello</v> there\n\n"
     "00:00.600 --> 00:01.000\nFish &amp; chips\n\n"
     "00:00:01.000 --> 00:00:05.000\nTwo <c.loud>lines</c>\njoined\n"},
};

const std::vector<Entry> kExpected = {
    {200, 600, "Hello there"}, {600, 1000, "Fish & chips"}, {1000, 1500, "Two lines joined"}};

TEST_F(CaptionsAndTimes, EachKindOfCaptionsFileSendsTheSameCaptions) {
  std::string firstSrt;
  for (const auto& file : kSameCaptions) {
    SCOPED_TRACE(file.name);
    Write(file.name, file.text);
    // cues sends them as TEXT commands at their times, and writes back what it received.
    Result r = Orvane(std::string("cues --seconds 1.5 --from ") + file.name + " --srt back.srt");
    ASSERT_EQ(0, r.status) << r.err;
    std::vector<Entry> typed = kExpected;
    for (Entry& e : typed) e.text = "TEXT:" + e.text;
    ExpectSameTimes(typed, Printed(r.out), 40, false);
    ExpectSameTimes(kExpected, SubRip(orv::test::ReadFile(m_dir.File("back.srt"))), 40, true);
    // live shows them and writes them beside the video, at the frames they fall in.
    r = Live(std::string("--seconds 1.5 --thumbnail none --captions ") + file.name + " --out v.mkv");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(Has(r.err, "3 of 3 captions sent, 3 received, written to v.srt")) << r.err;
    const std::string srt = orv::test::ReadFile(m_dir.File("v.srt"));
    ExpectSameTimes(kExpected, SubRip(srt), 34, true);
    if (firstSrt.empty()) firstSrt = srt;
    EXPECT_EQ(firstSrt, srt);
  }
}

// An entry that ends before the next starts ends there: its end goes as a
// blank caption, which the subtitles written back take for its end.
TEST_F(CaptionsAndTimes, AnEntryEndsAtItsEnd) {
  Write("gaps.srt", "1\n00:00:00,200 --> 00:00:00,500\nShort\n\n2\n00:00:01,000 --> 00:00:01,200\nLater\n");
  const std::vector<Entry> expected = {{200, 500, "Short"}, {1000, 1200, "Later"}};
  Result r = Orvane("cues --seconds 1.5 --from - --srt back.srt < gaps.srt");
  ASSERT_EQ(0, r.status) << r.err;
  ExpectSameTimes({{200, 0, "TEXT:Short"}, {500, 0, "TEXT: "}, {1000, 0, "TEXT:Later"}, {1200, 0, "TEXT: "}},
                  Printed(r.out), 40, false);
  ExpectSameTimes(expected, SubRip(orv::test::ReadFile(m_dir.File("back.srt"))), 40, true);
  r = Live("--seconds 1.5 --thumbnail none --captions gaps.srt --out v.mkv");
  ASSERT_EQ(0, r.status) << r.err;
  ExpectSameTimes(expected, SubRip(orv::test::ReadFile(m_dir.File("v.srt"))), 34, true);
}

// cues --srt writes every command it received: captions as their text, the
// rest as TYPE: PARAM, the last until the run's end.
TEST_F(CaptionsAndTimes, CuesWritesWhatItReceivedAsSubRip) {
  const Result r = Orvane(
      "cues --seconds 0.6 --command 100:TEXT:One --command 300:URL:http://a --command "
      "'400:CAPTION:Two: more' --srt back.srt");
  ASSERT_EQ(0, r.status) << r.err;
  ExpectSameTimes({{100, 300, "One"}, {300, 400, "URL: http://a"}, {400, 600, "Two: more"}},
                  SubRip(orv::test::ReadFile(m_dir.File("back.srt"))), 40, true);
}

// A file that cannot be read as any kind is refused before the run, at the
// line at fault; one the run does not reach, with the caption's place.
TEST_F(CaptionsAndTimes, CaptionsFilesThatAreWrongAreNamedAtTheLine) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"1\n00:00:01,000 --> 00:00:02,000\nOne\n\n2\n00:00:03,000 -> 00:00:04,000\nTwo\n",
       "bad.txt:6: needs a SubRip entry"},
      {"1\n00:00:02,000 --> 00:00:01,000\nBackwards\n", "bad.txt:2: the entry ends before it starts"},
      {"WEBVTT\n\n00:01.000 --> 00:02.000\nOne\n\nTwo without times\n", "bad.txt:6: needs a WebVTT entry"},
      {"100 One\n1.5 Two\n", "bad.txt:2: needs 'TIME TEXT'"},
      {"100 One\n25:00:00 Late\n", "bad.txt:2: the time is beyond any run"},
      {"00:01 \n", "bad.txt:1: the caption text is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Write("bad.txt", c.text);
    for (const char* command : {"cues --from bad.txt", "live --captions bad.txt"}) {
      SCOPED_TRACE(command);
      const Result r = Orvane(command);
      EXPECT_EQ(2, r.status);
      EXPECT_TRUE(Has(r.err, c.says)) << r.err;
    }
  }
  Write("late.srt", "1\n00:00:00,100 --> 00:00:00,200\nIn\n\n2\n00:00:07,000 --> 00:00:08,000\nOut\n");
  const Result r = Orvane("cues --from late.srt");
  EXPECT_EQ(2, r.status);
  EXPECT_TRUE(Has(r.err, "the caption at 7000 ms (late.srt:6) is not within the run of 5 s")) << r.err;
}

// Each form of a time reaches the job: the length of the video, the bound of
// a run, the cut of a file, a wait.
TEST_F(CaptionsAndTimes, EachTimeFormReachesTheJob) {
  for (const char* seconds : {"1.5", "1500ms", "00:01.5", "0:00:01.500"}) {
    SCOPED_TRACE(seconds);
    const Result r = Live(std::string("--thumbnail none --out none --seconds ") + seconds);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(45, Count(r.err, " frames mixed")) << r.err;  // 30 fps, 1.5 s
  }
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v ffv1 " + F("in.mkv")));
  for (const char* command : {"stamp --in in.mkv --text a", "mix --in1 in.mkv --size 64x48"}) {
    SCOPED_TRACE(command);
    const Result r = Orvane(std::string(command) + " --start 0:00:00.5 --duration 00:00.8 --out none");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(8, Count(r.err, " frames")) << r.err;  // from 0.5 s to 1.3 s at 10 fps
  }
  Result r = Orvane("cues --seconds 0:00.3 --command 350:TEXT:late");
  EXPECT_EQ(2, r.status);
  EXPECT_TRUE(Has(r.err, "the command at 350 ms is not within the run of 0.3 s")) << r.err;
  r = Orvane("export-read --size 8x8 --timeout 00:00:00.2 --out none");
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(Has(r.err, "no frame came within 0.2 s")) << r.err;
  // Times that are none, or beyond a day.
  for (const char* bad :
       {"live --seconds 1:75", "live --seconds 25:00:00", "live --seconds -1", "cues --seconds 0",
        "stamp --pattern 8x8 --snapshot-delay 1:2:3:4", "export-read --timeout x"}) {
    SCOPED_TRACE(bad);
    r = Orvane(bad);
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(Has(r.err, "needs a time")) << r.err;
    EXPECT_TRUE(Has(r.err, "[[HH:]MM:]SS[.mmm]")) << r.err;
  }
}

// The thumbnail's delay is rounded to the whole seconds the filter takes,
// said on stderr; on a video of 25 frames at 10 fps (the last at 2.4 s) a
// delay rounded to 2 gives the thumbnail, one rounded to 3 fails the job.
TEST_F(CaptionsAndTimes, TheSnapshotDelayIsRoundedAndSaid) {
  const struct {
    const char* delay;
    const char* said;  // "" when nothing is rounded
    bool taken;
  } cases[] = {
      {"2.4", "--snapshot-delay 2.4 s is rounded to 2 s", true},
      {"0:02", "", true},
      {"2.6", "--snapshot-delay 2.6 s is rounded to 3 s", false},
      {"00:00:03", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    std::filesystem::remove(m_dir.File("thumb.jpg"));
    const Result r =
        Orvane(std::string("stamp --pattern 64x48@10 --frames 25 --snapshot thumb --snapshot-delay ") +
               c.delay + " --out none");
    EXPECT_EQ(c.taken ? 0 : 1, r.status) << r.err;
    EXPECT_EQ(c.taken, Exists("thumb.jpg"));
    EXPECT_EQ(*c.said != 0, Has(r.err, "rounded")) << r.err;
    if (*c.said) {
      EXPECT_TRUE(Has(r.err, c.said)) << r.err;
    }
    if (!c.taken) {
      EXPECT_TRUE(Has(r.err, "before the snapshot delay of 3 s is past")) << r.err;
    }
  }
}

// The file a thumbnail is written to, and a run too short for it.
TEST_F(CaptionsAndTimes, ThumbnailNames) {
  const struct {
    std::string args;
    int status;
    std::vector<std::string> written;  // the .jpg files in the folder afterwards
    const char* says;
  } cases[] = {
      {"stamp --pattern 64x48@10 --frames 12 --snapshot-delay 1 --out none --snapshot thumb.jpg",
       0,
       {"thumb.jpg"},
       ""},
      {"stamp --pattern 64x48@10 --frames 12 --snapshot-delay 1 --out none --snapshot thumb",
       0,
       {"thumb.jpg"},
       ""},
      {"live --offline --size 160x120 --camera presenter:64x48@30 --seconds 3.5 --out none --thumbnail t.jpg",
       0,
       {"t.jpg"},
       "thumbnail t.jpg written"},
      {"live --offline --size 160x120 --camera presenter:64x48@30 --seconds 1 --out none --thumbnail t.jpg",
       1,
       {},
       "no thumbnail: the video ends before 3 s"},
      // The default thumbnail was not asked for: said, and the run succeeds.
      {"live --offline --size 160x120 --camera presenter:64x48@30 --seconds 1 --out none",
       0,
       {},
       "no thumbnail: the video ends before 3 s"},
      {"stamp --pattern 64x48@10 --frames 5 --out none --snapshot thumb.jpg",
       1,
       {},
       "no thumbnail: the video's last frame starts at 0.40 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Dir()))
      if (e.path().extension() == ".jpg") std::filesystem::remove(e.path());
    const Result r = Orvane(c.args);
    EXPECT_EQ(c.status, r.status) << r.err;
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Dir()))
      if (e.path().extension() == ".jpg") written.push_back(e.path().filename().string());
    EXPECT_EQ(c.written, written);
    EXPECT_TRUE(Has(r.err, c.says)) << r.err;
  }
}

TEST_F(CaptionsAndTimes, HelpShowsThem) {
  const struct {
    const char* command;
    std::vector<const char*> words;
  } cases[] = {
      {"live",
       {"--captions FILE", "SubRip", "WebVTT", "--seconds TIME", "[[HH:]MM:]SS[.mmm]", "ends in .jpg"}},
      {"cues", {"--from FILE", "'-' reads standard input", "SubRip", "--srt FILE", "--seconds TIME"}},
      {"stamp", {"--snapshot-delay TIME", "rounded to whole seconds", "ends in .jpg", "--start TIME"}},
      {"mix", {"--start TIME", "--duration TIME"}},
      {"export-read", {"--timeout TIME"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Result r = Orvane(std::string(c.command) + " --help");
    ASSERT_EQ(0, r.status);
    std::string flat;  // the help with its wrapping undone
    for (char ch : r.out)
      if (!(ch == ' ' || ch == '\n') || (!flat.empty() && flat.back() != ' ')) flat += ch == '\n' ? ' ' : ch;
    for (const char* word : c.words) EXPECT_TRUE(Has(flat, word)) << word;
  }
}

}  // namespace
