// orvane stamp and orvane mix keep the input's other streams: audio,
// subtitles, attachments, with their languages, dispositions, chapters and
// the container's metadata, copied where the container takes them, encoded
// to its usual codecs where it does not, left out with a line where it can
// carry nothing of the kind; --start and --duration cut every stream
// together. Inputs are short files that ffmpeg makes; outputs are read back
// with ffprobe.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orvane_command.h"

namespace {

using Result = orv::test::CommandResult;

// One stream as ffprobe reads it.
struct Stream {
  std::string type, codec, language, title;
  bool isDefault = false, comment = false;
  double start = NAN;
};

// What ffprobe says of a file: its streams, chapters and container.
struct Probe {
  std::vector<Stream> streams;
  std::vector<std::string> chapterTitles;
  std::vector<double> chapterStarts;
  std::string title;
  double duration = NAN;
  int StreamsOf(const std::string& type) const {
    int n = 0;
    for (const Stream& s : streams) n += s.type == type;
    return n;
  }
  const Stream* First(const std::string& type) const {
    for (const Stream& s : streams)
      if (s.type == type) return &s;
    return nullptr;
  }
};

std::string Ffprobe() {
  std::string probe = ORV_FFMPEG;
  probe.replace(probe.rfind("ffmpeg"), 6, "ffprobe");
  return probe;
}

// The standard output of a shell command.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, got);
  pclose(p);
  return out;
}

// ffprobe's flat output: "streams.stream.0.codec_name=\"h264\"" lines.
std::map<std::string, std::string> Flat(const std::string& args) {
  std::map<std::string, std::string> values;
  const std::string text = Output("'" + Ffprobe() + "' -v error -of flat " + args);
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) {
      std::string value = line.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
      values[line.substr(0, eq)] = value;
    }
    at = end + 1;
  }
  return values;
}

double Number(const std::map<std::string, std::string>& v, const std::string& key) {
  const auto it = v.find(key);
  return it == v.end() || it->second.empty() || it->second == "N/A" ? NAN
                                                                    : strtod(it->second.c_str(), nullptr);
}

std::string Text(const std::map<std::string, std::string>& v, const std::string& key) {
  const auto it = v.find(key);
  return it == v.end() ? "" : it->second;
}

Probe Read(const std::string& path) {
  const auto v = Flat("-show_streams -show_format -show_chapters '" + path + "'");
  Probe p;
  for (int i = 0;; i++) {
    const std::string k = "streams.stream." + std::to_string(i) + ".";
    if (!v.count(k + "index")) break;
    Stream s;
    s.type = Text(v, k + "codec_type");
    // MP4's chapters come as a data stream too: they are read as chapters.
    if (s.type == "data") continue;
    s.codec = Text(v, k + "codec_name");
    s.language = Text(v, k + "tags.language");
    s.title = Text(v, k + "tags.title");
    s.isDefault = Text(v, k + "disposition.default") == "1";
    s.comment = Text(v, k + "disposition.comment") == "1";
    s.start = Number(v, k + "start_time");
    p.streams.push_back(s);
  }
  for (int i = 0;; i++) {
    const std::string k = "chapters.chapter." + std::to_string(i) + ".";
    if (!v.count(k + "id")) break;
    p.chapterTitles.push_back(Text(v, k + "tags.title"));
    p.chapterStarts.push_back(Number(v, k + "start_time"));
  }
  p.title = Text(v, "format.tags.title");
  p.duration = Number(v, "format.duration");
  return p;
}

// The first packet's time of the file's first stream of the type ("v", "a").
double FirstPacket(const std::string& path, const char* type) {
  const auto v = Flat(std::string("-select_streams ") + type +
                      ":0 -read_intervals %+#1 -show_entries packet=pts_time '" + path + "'");
  return Number(v, "packets.packet.0.pts_time");
}

// The MD5 of the data of the file's Nth audio stream, copied as it is.
std::string AudioDigest(const std::string& path, int n) {
  const std::string out = Output("'" ORV_FFMPEG "' -nostdin -v error -i '" + path +
                                 "' -map 0:a:" + std::to_string(n) + " -c copy -f md5 -");
  return out.substr(0, out.find('\n'));
}

const double kFrame = 1.0 / 30;             // of the inputs' video
const double kAudioFrame = 1024.0 / 48000;  // one AAC frame, the longest of the inputs' audio frames

// The inputs, made once: an MP4 of H.264, AAC and a mov_text track with
// languages, two chapters and a title; a WebM of VP8, Opus and WebVTT; an
// MKV whose video starts after its two audio tracks (AAC and Opus, the
// second a commentary) and that holds an attachment.
class StreamsCommand : public orv::test::OrvaneCommand {
 protected:
  static void SetUpTestSuite() {
    s_inputs = new orv::test::TempDir();
    const std::string d = s_inputs->Dir() + "/";
    FILE* f = fopen((d + "cues.srt").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("1\n00:00:00,200 --> 00:00:00,900\nHello there\n\n2\n00:00:01,000 --> 00:00:01,800\nSecond line\n",
          f);
    fclose(f);
    f = fopen((d + "meta.txt").c_str(), "w");
    ASSERT_TRUE(f);
    fputs(
        ";FFMETADATA1\ntitle=Test Talk\n\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Intro\n\n"
        "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Main\n",
        f);
    fclose(f);
    f = fopen((d + "notes.txt").c_str(), "w");
    ASSERT_TRUE(f);
    fputs("notes beside the video\n", f);
    fclose(f);
    const std::string video = "-f lavfi -i testsrc2=size=64x48:rate=30:duration=2 ";
    const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 ";
    ASSERT_TRUE(
        orv::test::Ffmpeg(video + tone + "-i '" + d + "cues.srt' -i '" + d + "meta.txt' " +
                        "-map 0 -map 1 -map 2 -map_metadata 3 -map_chapters 3 -c:v libx264 -preset ultrafast "
                        "-pix_fmt yuv420p -c:a aac -b:a 64k -c:s mov_text -metadata:s:a:0 language=eng "
                        "-metadata:s:s:0 language=fra '" +
                        d + "talk.mp4'"));
    ASSERT_TRUE(orv::test::Ffmpeg(video + tone + "-i '" + d + "cues.srt' " +
                                "-map 0 -map 1 -map 2 -c:v libvpx -b:v 200k -c:a libopus -c:s webvtt "
                                "-metadata:s:a:0 language=deu '" +
                                d + "clip.webm'"));
    ASSERT_TRUE(
        orv::test::Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=30:duration=2 " + tone +
                        "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=2 "
                        "-map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                        "-c:a:0 aac -c:a:1 libopus -metadata:s:a:0 language=eng -metadata:s:a:1 language=spa "
                        "-metadata:s:a:1 title=Commentary -disposition:a:1 comment "
                        "-attach '" +
                        d + "notes.txt' -metadata:s:t mimetype=text/plain '" + d + "two.mkv'"));
  }
  static void TearDownTestSuite() {
    delete s_inputs;
    s_inputs = nullptr;
  }
  void SetUp() override {
#ifdef ORV_STAMP_FILTER
    ASSERT_EQ(0, Orvane("register '" ORV_STAMP_FILTER "'").status);
#else
    GTEST_SKIP() << "the watermark filter's library is not built";
#endif
  }
  static std::string In(const char* name) { return s_inputs->Dir() + "/" + name; }
  std::string Out(const std::string& name) { return m_dir.File(name.c_str()); }
  // No file of the output's name, finished or not, is left in the test's folder.
  bool NothingLeft() {
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Dir())) {
      const std::string name = e.path().filename().string();
      if (name.compare(0, 4, "out.") == 0) return false;
    }
    return true;
  }
  static orv::test::TempDir* s_inputs;
};

orv::test::TempDir* StreamsCommand::s_inputs = nullptr;

struct KeepCase {
  const char* what;
  const char* input;
  const char* output;
  std::vector<std::string> codecs;     // each stream's, in order
  std::vector<std::string> languages;  // each stream's
  std::vector<int> copiedAudio;        // audio streams whose data is the input's, bit for bit
};

// MP4 keeps no title of a stream (as ffmpeg writes it); the others do.
bool KeepsTitles(const std::string& output) { return output.find(".mp4") == std::string::npos; }

TEST_F(StreamsCommand, KeepsEveryStreamOfTheInput) {
  const KeepCase cases[] = {
      {"MP4 into MP4: all copied",
       "talk.mp4",
       "out.mp4",
       {"h264", "aac", "mov_text"},
       {"und", "eng", "fra"},
       {0}},
      {"MP4 into MKV: mov_text becomes the container's text",
       "talk.mp4",
       "out.mkv",
       {"h264", "aac", "ass"},
       {"", "eng", "fra"},
       {0}},
      {"WebM into MP4: Opus encoded to AAC, WebVTT to mov_text",
       "clip.webm",
       "out.mp4",
       {"h264", "aac", "mov_text"},
       {"und", "deu", "und"},
       {}},
      {"WebM into WebM: all copied", "clip.webm", "out.webm", {"", "opus", "webvtt"}, {"", "deu", ""}, {0}},
      {"MKV into MKV: both audio tracks and the attachment copied",
       "two.mkv",
       "out.mkv",
       {"h264", "aac", "opus", ""},
       {"", "eng", "spa", ""},
       {0, 1}},
      {"MKV into MP4: AAC copied, Opus encoded to AAC",
       "two.mkv",
       "out.mp4",
       {"h264", "aac", "aac"},
       {"und", "eng", "spa"},
       {0}},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(Out(c.output));
    const Result r = Orvane("stamp --in '" + In(c.input) + "' --out " + F(c.output) + " --clock time");
    ASSERT_EQ(0, r.status) << r.err;
    const Probe in = Read(In(c.input)), out = Read(Out(c.output));
    ASSERT_EQ(c.codecs.size(), out.streams.size()) << r.err;
    for (size_t i = 0; i < out.streams.size(); i++) {
      SCOPED_TRACE("stream " + std::to_string(i));
      EXPECT_EQ(in.streams[i].type, out.streams[i].type);
      if (!c.codecs[i].empty()) {
        EXPECT_EQ(c.codecs[i], out.streams[i].codec);
      }
      EXPECT_EQ(c.languages[i], out.streams[i].language);
      if (KeepsTitles(c.output)) {
        EXPECT_EQ(in.streams[i].title, out.streams[i].title);
      }
      EXPECT_EQ(in.streams[i].comment, out.streams[i].comment);
    }
    EXPECT_EQ(in.chapterTitles, out.chapterTitles);
    EXPECT_EQ(in.title, out.title);
    EXPECT_NEAR(in.duration, out.duration, kFrame);
    for (int a : c.copiedAudio) {
      EXPECT_EQ(AudioDigest(In(c.input), a), AudioDigest(Out(c.output), a)) << "audio " << a;
    }
    // The video keeps its place against the audio.
    EXPECT_NEAR(FirstPacket(In(c.input), "v") - FirstPacket(In(c.input), "a"),
                FirstPacket(Out(c.output), "v") - FirstPacket(Out(c.output), "a"), kAudioFrame);
  }
}

TEST_F(StreamsCommand, AStreamTheContainerCannotCarryIsLeftOutWithALine) {
  const Result r = Orvane("stamp --in '" + In("two.mkv") + "' --out " + F("out.mp4") + " --passthrough");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("stream #3 (attachment, none) is left out: the mp4 container cannot carry it"))
      << r.err;
  const Probe out = Read(Out("out.mp4"));
  EXPECT_EQ(0, out.StreamsOf("attachment"));
  EXPECT_EQ(2, out.StreamsOf("audio"));
}

TEST_F(StreamsCommand, StartAndDurationCutEveryStreamTogether) {
  const struct {
    const char* what;
    const char* args;
    const char* output;
    double duration;
    std::vector<double> chapterStarts;
  } cases[] = {
      {"seconds", "--start 0.5 --duration 1", "out.mp4", 1.0, {0.0, 0.5}},
      {"HH:MM:SS.mmm", "--start 00:00:00.500 --duration 0:01", "out.mp4", 1.0, {0.0, 0.5}},
      {"start only", "--start 1.2", "out.mp4", 0.8, {0.0}},
      {"duration only", "--duration 700ms", "out.mkv", 0.7, {0.0}},
      // No cut (the chapters and a cue shown already stay as they are): the
      // audio ends with the video's last frame all the same.
      {"a frame count", "--frames 15 --no-subtitles", "out.mkv", 0.5, {0.0, 1.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r =
        Orvane("stamp --in '" + In("talk.mp4") + "' --out " + F(c.output) + " --passthrough " + c.args);
    ASSERT_EQ(0, r.status) << r.err;
    const Probe out = Read(Out(c.output));
    EXPECT_EQ(1, out.StreamsOf("audio"));
    EXPECT_NEAR(c.duration, out.duration, kFrame);
    EXPECT_EQ(c.chapterStarts, out.chapterStarts);
    // In sync: the first audio within one audio frame of the first video.
    const double video = FirstPacket(Out(c.output), "v"), audio = FirstPacket(Out(c.output), "a");
    EXPECT_LE(std::abs(audio - video), kAudioFrame);
  }
}

TEST_F(StreamsCommand, StreamsLeftOutOnPurpose) {
  const struct {
    const char* args;
    int audio, subtitles;
  } cases[] = {
      {"--no-audio", 0, 1},
      {"--no-subtitles", 1, 0},
      {"--no-audio --no-subtitles", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r =
        Orvane("stamp --in '" + In("talk.mp4") + "' --out " + F("out.mkv") + " --passthrough " + c.args);
    ASSERT_EQ(0, r.status) << r.err;
    const Probe out = Read(Out("out.mkv"));
    EXPECT_EQ(1, out.StreamsOf("video"));
    EXPECT_EQ(c.audio, out.StreamsOf("audio"));
    EXPECT_EQ(c.subtitles, out.StreamsOf("subtitle"));
  }
}

// A container on standard output keeps the streams as a file does; raw
// frames keep none.
TEST_F(StreamsCommand, AContainerOnAPipeKeepsTheStreams) {
  const Result r = Orvane("stamp --in '" + In("talk.mp4") + "' --passthrough --out - --format matroska");
  ASSERT_EQ(0, r.status) << r.err;
  const Probe out = Read(m_dir.Write("out.mkv", std::vector<uint8_t>(r.out.begin(), r.out.end())));
  EXPECT_EQ(1, out.StreamsOf("video"));
  EXPECT_EQ(1, out.StreamsOf("audio"));
  EXPECT_EQ(1, out.StreamsOf("subtitle"));
}

TEST_F(StreamsCommand, AudioOptionsReachTheEncoder) {
  const struct {
    const char* args;
    const char* output;
    const char* codec;
    double bitRate;  // 0: not checked
  } cases[] = {
      {"--audio-codec libopus", "out.mkv", "opus", 0},
      {"--audio-bitrate 32k", "out.mp4", "aac", 32000},
      {"--audio-codec aac --audio-bitrate 96k", "out.mkv", "aac", 0},
      {"--audio-codec copy", "out.mp4", "aac", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r =
        Orvane("stamp --in '" + In("talk.mp4") + "' --out " + F(c.output) + " --passthrough " + c.args);
    ASSERT_EQ(0, r.status) << r.err;
    const auto v =
        Flat("-select_streams a:0 -show_entries stream=codec_name,bit_rate '" + Out(c.output) + "'");
    EXPECT_EQ(c.codec, Text(v, "streams.stream.0.codec_name"));
    if (c.bitRate > 0) {
      EXPECT_NEAR(c.bitRate, Number(v, "streams.stream.0.bit_rate"), c.bitRate * 0.3);
    }
  }
  // Copied, the audio is the input's; asked for a bit rate, it is encoded anew.
  EXPECT_EQ(AudioDigest(In("talk.mp4"), 0), AudioDigest(Out("out.mp4"), 0));
}

TEST_F(StreamsCommand, BadAudioSettingsFailWithOneLine) {
  const struct {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"--audio-codec nope --out " + F("out.mp4"), 1, "unknown audio encoder 'nope'"},
      {"--audio-codec libx264 --out " + F("out.mp4"), 1, "'libx264' is not an audio encoder"},
      {"--audio-codec libopus --out " + F("out.flv"), 1, "the flv container cannot hold libopus audio"},
      {"--audio-codec copy --audio-bitrate 64k --out " + F("out.mkv"), 1, "copied audio keeps its bit rate"},
      {"--audio-bitrate 12q --out " + F("out.mp4"), 2, "--audio-bitrate needs a bit rate above 0"},
      {"--audio-bitrate 0 --out " + F("out.mp4"), 2, "--audio-bitrate needs a bit rate above 0"},
      {"--audio-codec aac", 2, "--audio-codec and --audio-bitrate need a container"},
      {"--audio-codec aac --out -", 2, "--audio-codec and --audio-bitrate need a container"},
      {"--start 1:75 --out " + F("out.mp4"), 2, "--start needs a time"},
      {"--duration 0 --out " + F("out.mp4"), 2, "--duration needs a time above 0"},
      {"--start 10 --out " + F("out.mp4"), 1, "--start 10.000 s is not before the input's end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Orvane("stamp --in '" + In("talk.mp4") + "' --passthrough " + c.args);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_TRUE(NothingLeft());
  }
  const Result r = Orvane("stamp --pattern 8x8 --frames 2 --start 1 --out " + F("out.mkv"));
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.err.find("--start and --duration cut a video file")) << r.err;
}

// orvane mix keeps the streams of the driving input, or of the one named.
TEST_F(StreamsCommand, MixKeepsTheStreamsOfOneInput) {
#ifndef ORV_BLENDRA_FILTER
  GTEST_SKIP() << "the video mixer's library is not built";
#else
  ASSERT_EQ(0, Orvane("register '" ORV_BLENDRA_FILTER "'").status);
  const struct {
    const char* args;
    int audio, subtitles;
    const char* language;  // of the first audio stream
  } cases[] = {
      // Both run at 30 fps: input 2 drives on a tie.
      {"", 2, 0, "eng"},
      {"--streams-from 2", 2, 0, "eng"},
      {"--streams-from 1", 1, 1, "eng"},
      {"--streams-from 1 --no-subtitles", 1, 0, "eng"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Orvane("mix --in1 '" + In("talk.mp4") + "' --in2 '" + In("two.mkv") +
                            "' --size 64x48 --out " + F("out.mkv") + " " + c.args);
    ASSERT_EQ(0, r.status) << r.err;
    const Probe out = Read(Out("out.mkv"));
    EXPECT_EQ(c.audio, out.StreamsOf("audio"));
    EXPECT_EQ(c.subtitles, out.StreamsOf("subtitle"));
    ASSERT_TRUE(out.First("audio"));
    EXPECT_EQ(c.language, out.First("audio")->language);
    // The video's times are the driving input's, the other streams' those of
    // the input they come from: each input's own offset between its video and
    // audio adds to it.
    EXPECT_NEAR(2.0, out.duration, kFrame + kAudioFrame);
  }
  // A pattern that drives has no streams of its own: the file's are kept.
  Result r =
      Orvane("mix --in1 '" + In("talk.mp4") + "' --in2 pattern:64x48@60 --size 64x48 --out " + F("out.mkv"));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(1, Read(Out("out.mkv")).StreamsOf("audio"));
  r = Orvane("mix --in1 '" + In("talk.mp4") + "' --size 64x48 --out " + F("out.mkv") + " --streams-from 2");
  EXPECT_EQ(2, r.status);
  EXPECT_NE(std::string::npos, r.err.find("--streams-from 2 names an input not given")) << r.err;
#endif
}

}  // namespace
