// orvane live into several outputs at once: files, an HLS playlist, and
// streams to servers the tests start on 127.0.0.1 (nginx with its RTMP
// module, ffmpeg as an SRT or UDP listener), each with a configuration of
// the test's own, on a free port, stopped at the end. What the outputs hold
// is checked in what ffprobe and ffmpeg decode of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvane_command.h"

namespace {

using Result = orv::test::CommandResult;
using orv::test::OrvaneProcess;
using orv::test::ReadFile;

// A free port of 127.0.0.1 for TCP or UDP, as the system gives one.
int FreePort(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = -1;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// Something listens on the TCP port of 127.0.0.1.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// A UDP port of 127.0.0.1 is bound (by a listener that waits for packets).
bool UdpBound(int port) {
  std::ifstream f("/proc/net/udp");
  char want[16];
  snprintf(want, sizeof want, "0100007F:%04X", port);
  std::string line;
  while (std::getline(f, line))
    if (line.find(want) != std::string::npos) return true;
  return false;
}

// A server the test runs: its output in a file of the test's, stopped
// (SIGTERM, then SIGKILL after a bound) when the test ends.
class Server {
 public:
  ~Server() { Stop(); }
  bool Start(const std::vector<std::string>& args, const std::string& log) {
    m_pid = fork();
    if (m_pid == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      const int null = open("/dev/null", O_RDONLY);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
      }
      if (null >= 0) dup2(null, STDIN_FILENO);
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    return m_pid > 0;
  }
  bool Running() { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
  // Waits up to `seconds` for it to end by itself.
  bool Ended(double seconds) {
    int status = 0;
    const bool ended = OrvaneProcess::Within(seconds, [&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; });
    if (ended) m_pid = -1;
    return ended;
  }
  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    if (!Ended(10)) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
};

// nginx with its RTMP module, as the test's own process in a folder of the
// test's: an application "live" that records every stream it receives, each
// publication into a file of its own.
class RtmpServer {
 public:
  bool Start(const std::string& dir, int port) {
    m_dir = dir;
    m_port = port;
    std::filesystem::create_directories(dir + "/rec");
    std::filesystem::create_directories(dir + "/logs");
    std::ofstream(dir + "/nginx.conf")
        << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
           "daemon off;\nmaster_process off;\n"
        << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/logs/error.log;\n"
        << "events { worker_connections 64; }\n"
           "rtmp { server { listen 127.0.0.1:"
        << port << ";\n  application live { live on; record all; record_unique on; record_path " << dir
        << "/rec; } } }\n";
    return Restart();
  }
  bool Restart() {
    if (!m_server.Start({"nginx", "-p", m_dir, "-c", m_dir + "/nginx.conf"}, m_dir + "/nginx.out")) return false;
    return OrvaneProcess::Within(20, [&] { return Accepts(m_port); });
  }
  void Stop() { m_server.Stop(); }
  // The recordings, in the order they were made.
  std::vector<std::string> Recordings() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(m_dir + "/rec")) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
  }

 private:
  Server m_server;
  std::string m_dir;
  int m_port = 0;
};

class LiveOutputs : public orv::test::OrvaneCommand {
 protected:
  void SetUp() override {
    for (const char* lib : {ORV_BLENDRA_FILTER, ORV_STAMP_FILTER, ORV_CUECASTER})
      ASSERT_EQ(0, Orvane(std::string("register '") + lib + "'").status) << lib;
    std::ofstream(File("in-captions.txt")) << "300 one\n1200 two | 2\n2100 three\n";
  }
  std::string File(const std::string& name) { return m_dir.File(name.c_str()); }

  static std::string Run(const std::string& command) { return orv::test::CommandOutput(command); }
  static std::string Ffprobe() {
    std::string probe = ORV_FFMPEG;
    return probe.replace(probe.rfind("ffmpeg"), 6, "ffprobe");
  }
  // The streams of a file or playlist, "video:h264 subtitle:mov_text".
  static std::string Streams(const std::string& path) {
    // Lines "INDEX,NAME,TYPE"; a program lists its streams again.
    std::istringstream lines(Run("'" + Ffprobe() + "' -v error -show_entries stream=index,codec_type,codec_name -of "
                                 "csv=p=0 '" + path + "' 2>/dev/null"));
    std::string line, all;
    std::vector<std::string> seen;
    while (std::getline(lines, line)) {
      const size_t first = line.find(','), second = line.find(',', first + 1);
      if (second == std::string::npos || std::count(seen.begin(), seen.end(), line.substr(0, first))) continue;
      seen.push_back(line.substr(0, first));
      all += (all.empty() ? "" : " ") + line.substr(second + 1) + ":" + line.substr(first + 1, second - first - 1);
    }
    return all;
  }
  // The seconds of the video the run made: its frames mixed (a loaded
  // machine drops some) at 30 fps.
  static double MixedSeconds(const std::string& err) { return double(Figure(err, "frames mixed")) / 30; }
  // The seconds of video decoded (frames over 30 fps); -1 when nothing decodes.
  static double VideoSeconds(const std::string& path) {
    const std::string n = Run("'" + Ffprobe() + "' -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames -of csv=p=0 '" + path + "' 2>/dev/null");
    return n.empty() || !isdigit(static_cast<unsigned char>(n[0])) ? -1 : std::stod(n) / 30;
  }
  // The first subtitle stream of a file or playlist as "MS TEXT" lines (its start in milliseconds).
  std::vector<std::string> Captions(const std::string& path) {
    const std::string srt = File("decoded.srt");
    std::vector<std::string> found;
    if (!Ffmpeg("-i '" + path + "' -map 0:s:0 -f srt '" + srt + "'")) return found;
    // Blocks of a number, the times and the text's lines, a blank line after
    // each; a playlist's segments may bring their headers into the text.
    std::istringstream in(ReadFile(srt));
    std::string number, times, text, more;
    while (std::getline(in, number) && std::getline(in, times) && std::getline(in, text)) {
      while (std::getline(in, more) && !more.empty() && more != "\r") {
      }
      if (!text.empty() && text.back() == '\r') text.pop_back();
      int h = 0, m = 0, s = 0, ms = 0;
      if (sscanf(times.c_str(), "%d:%d:%d,%d", &h, &m, &s, &ms) != 4) break;
      found.push_back(std::to_string(((h * 60 + m) * 60 + s) * 1000 + ms) + " " + text);
    }
    std::filesystem::remove(srt);
    return found;
  }
  // The captions of in-captions.txt, each within a frame and a half of its time.
  static void ExpectEveryCaption(const std::vector<std::string>& got) {
    const std::vector<std::pair<int, std::string>> want = {{300, "one"}, {1200, "two | 2"}, {2100, "three"}};
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); i++) {
      SCOPED_TRACE(got[i]);
      const size_t space = got[i].find(' ');
      EXPECT_NEAR(want[i].first, std::stoi(got[i].substr(0, space)), 50);
      EXPECT_EQ(want[i].second, got[i].substr(space + 1));
    }
  }
  // The number just before the words in the summary; -1 when it is not there.
  static long long Figure(const std::string& err, const std::string& words) {
    return orv::test::SummaryFigure(err, words);
  }
  static const char* kLive;  // the sources and captions of every run
};

const char* LiveOutputs::kLive =
    "live --size 320x180 --desktop pattern:320x180@30 --camera presenter:80x60@30 --captions in-captions.txt "
    "--thumbnail none";

TEST_F(LiveOutputs, BadOutputsExitTwo) {
  for (const char* out : {"--out http://127.0.0.1/x", "--out ftp://h/x.mp4", "--out notes.txt", "--out rtmp://",
                          "--out none --out a.mp4", "--hls-window -1", "--hls-window x"}) {
    SCOPED_TRACE(out);
    const Result r = Orvane(std::string("live --seconds 1 ") + out);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("orvane live: ")) << r.err;
  }
  EXPECT_EQ(std::vector<std::string>{"in-captions.txt"}, orv::test::FolderEntries(m_dir.Dir()));
}

// One encoding into files of four containers and a playlist: each holds the
// whole video, and those that can hold text hold every caption at its time.
TEST_F(LiveOutputs, FilesAndAPlaylistFromOneEncoding) {
  std::filesystem::create_directories(File("hls"));
  const Result r = Orvane(std::string(kLive) + " --seconds 3 --out a.mp4 --out b.mkv --out c.ts --out d.flv "
                                               "--out hls/live.m3u8");
  ASSERT_EQ(0, r.status) << r.err;
  const struct {
    const char* path;
    const char* streams;
  } outputs[] = {
      {"a.mp4", "video:h264 audio:aac subtitle:mov_text"},
      {"b.mkv", "video:h264 audio:aac subtitle:subrip"},
      {"c.ts", "video:h264 audio:aac"},
      {"d.flv", "video:h264 audio:aac"},
      {"hls/live.m3u8", "video:h264 audio:aac"},
      {"hls/live_vtt.m3u8", "subtitle:webvtt"},
  };
  for (const auto& o : outputs) {
    SCOPED_TRACE(o.path);
    EXPECT_EQ(o.streams, Streams(File(o.path)));
    const std::string streams = o.streams;
    if (streams.find("video") != std::string::npos) {
      EXPECT_NEAR(MixedSeconds(r.err), VideoSeconds(File(o.path)), 0.01);
      EXPECT_NE(std::string::npos, r.err.find(std::string("wrote ") + o.path + ": ")) << r.err;
    }
    if (streams.find("subtitle") != std::string::npos) ExpectEveryCaption(Captions(File(o.path)));
  }
  // The SubRip file beside the first file stays.
  EXPECT_TRUE(std::filesystem::exists(File("a.srt")));
  EXPECT_NE(std::string::npos, ReadFile(File("hls/live.m3u8")).find("#EXT-X-ENDLIST"));
  // No temporary file is left.
  for (const std::string& name : orv::test::FolderEntries(m_dir.Dir())) EXPECT_NE('.', name[0]) << name;
}

TEST_F(LiveOutputs, AnHlsWindowKeepsTheLastSegments) {
  std::filesystem::create_directories(File("hls"));
  const Result r = Orvane(std::string(kLive) + " --seconds 7 --out hls/w.m3u8 --hls-window 2");
  ASSERT_EQ(0, r.status) << r.err;
  const std::string playlist = ReadFile(File("hls/w.m3u8"));
  // The last two segments of the 7 s, 2 s and 1 s (by their times: a loaded machine drops frames).
  size_t entries = 0;
  double listed = 0;
  for (size_t at = playlist.find("#EXTINF:"); at != std::string::npos; at = playlist.find("#EXTINF:", at + 1)) {
    entries++;
    listed += atof(playlist.c_str() + at + 8);
  }
  EXPECT_EQ(2u, entries) << playlist;
  EXPECT_GT(listed, 2.5) << playlist;
  // The muxer keeps one segment more on disk for players still reading it.
  size_t segments = 0;
  for (const auto& e : std::filesystem::directory_iterator(File("hls")))
    segments += e.path().extension() == ".ts";
  EXPECT_EQ(3u, segments);
  EXPECT_EQ(std::string::npos, playlist.find("w0.ts")) << playlist;
  EXPECT_GT(VideoSeconds(File("hls/w.m3u8")), 0);
}

// A full disk under one file output ends the run with one line; the other
// outputs are finished and installed. A small tmpfs where the test may mount
// one, else a limit on the size of the process's files (which the playlist's
// small segments stay under).
TEST_F(LiveOutputs, AFullDiskEndsTheRunWithTheOtherFilesFinished) {
  std::filesystem::create_directories(File("full"));
  std::filesystem::create_directories(File("hls"));
  const bool mounted = mount("tmpfs", File("full").c_str(), "tmpfs", 0, "size=64k") == 0;
  const std::string prefix = mounted ? "" : "trap '' XFSZ; ulimit -f 64; ";
  // On the tmpfs, a file before it (which keeps the SubRip file beside it) is finished too.
  const std::string full = mounted ? "full/a.mkv" : "a.mkv";
  const std::string outs = mounted ? "--out b.mkv --out " + full : "--out " + full;
  const Result r = orv::test::RunOrvane(
      m_dir.Dir(), std::string(kLive) + " --seconds 20 " + outs + " --out hls/live.m3u8", prefix);
  if (mounted) umount2(File("full").c_str(), MNT_DETACH);
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("cannot write " + full + ": ")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(mounted ? "No space left on device" : "File too large")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("the other files are complete")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(File(full)));
  if (mounted) {
    EXPECT_EQ("video:h264 audio:aac subtitle:subrip", Streams(File("b.mkv")));
    EXPECT_GT(VideoSeconds(File("b.mkv")), 0.5);
  }
  // The playlist was finished where the run ended, well before its 20 s.
  const std::string playlist = ReadFile(File("hls/live.m3u8"));
  EXPECT_NE(std::string::npos, playlist.find("#EXT-X-ENDLIST")) << playlist;
  const double seconds = VideoSeconds(File("hls/live.m3u8"));
  EXPECT_GT(seconds, 0.5);
  EXPECT_LT(seconds, 15);
}

// A stream whose server is not there does not hold up the run: the file is
// whole, and the summary says the stream sent nothing and why.
TEST_F(LiveOutputs, AStreamWithoutItsServerLeavesTheFileWhole) {
  const int port = FreePort(SOCK_STREAM);
  const Result r = Orvane(std::string(kLive) + " --seconds 2 --out rec.mkv --out rtmp://127.0.0.1:" +
                          std::to_string(port) + "/live/key");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NEAR(MixedSeconds(r.err), VideoSeconds(File("rec.mkv")), 0.01);
  EXPECT_NE(std::string::npos, r.err.find("/live/****: 0 packets")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("(cannot connect: ")) << r.err;
  EXPECT_GT(Figure(r.err.substr(r.err.find("streamed")), "dropped"), 0) << r.err;
}

// ---- Servers ----

// The server's recording and the file both hold the whole video; the stream
// key is never shown.
TEST_F(LiveOutputs, AnRtmpServerReceivesWhileAFileRecords) {
  const int port = FreePort(SOCK_STREAM);
  RtmpServer server;
  ASSERT_TRUE(server.Start(File("nginx"), port));
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s3cr3t-key";
  const Result r = Orvane(std::string(kLive) + " --seconds 3 --out rec.mp4 --out " + url);
  server.Stop();
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::string::npos, r.err.find("s3cr3t")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("rtmp://127.0.0.1:" + std::to_string(port) + "/live/****: ")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("0 reconnects, 0 dropped")) << r.err;
  const std::vector<std::string> recordings = server.Recordings();
  ASSERT_EQ(1u, recordings.size());
  for (const std::string& path : {recordings[0], File("rec.mp4")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(0u, Streams(path).find("video:h264 audio:aac"));
    EXPECT_NEAR(MixedSeconds(r.err), VideoSeconds(path), 0.01);
  }
}

// The server stops for 5 s in the middle and starts again: the run goes on,
// the file is whole, the stream comes back into a new recording, and the
// summary counts one reconnect.
TEST_F(LiveOutputs, AnRtmpServerThatStopsAndComesBack) {
  const int port = FreePort(SOCK_STREAM);
  RtmpServer server;
  ASSERT_TRUE(server.Start(File("nginx"), port));
  const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/key";
  OrvaneProcess job;
  std::vector<std::string> args;
  std::istringstream words(std::string(kLive) + " --seconds 14 --out rec.mp4 --out " + url);
  for (std::string w; words >> w;) args.push_back(w);
  ASSERT_TRUE(job.Start(args, m_dir.Dir()));
  // Stopped once the recording has a few seconds in it.
  ASSERT_TRUE(OrvaneProcess::Within(30, [&] {
    const std::vector<std::string> rec = server.Recordings();
    return !rec.empty() && std::filesystem::file_size(rec[0]) > 60000;
  }));
  server.Stop();
  // The 5 s the server is away: the job goes on all that time.
  int status = 0;
  EXPECT_FALSE(job.Wait(5, &status)) << job.Stderr();
  ASSERT_TRUE(server.Restart());
  const Result r = job.Finish(60);
  server.Stop();
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("/live/****: ")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find(" 1 reconnect, ")) << r.err;
  EXPECT_GT(Figure(r.err.substr(r.err.find("streamed")), "dropped"), 0) << r.err;
  EXPECT_NEAR(MixedSeconds(r.err), VideoSeconds(File("rec.mp4")), 0.01);
  const std::vector<std::string> recordings = server.Recordings();
  ASSERT_EQ(2u, recordings.size());
  for (const std::string& path : recordings) {
    SCOPED_TRACE(path);
    EXPECT_EQ(0u, Streams(path).find("video:h264"));
    EXPECT_GT(VideoSeconds(path), 0.5);
  }
}

// ffmpeg listening for SRT and for UDP on 127.0.0.1 receives the MPEG-TS stream whole.
TEST_F(LiveOutputs, SrtAndUdpListenersReceive) {
  const struct {
    const char* scheme;
    const char* listen;  // ffmpeg's input options
    double loss;         // seconds of video the transport may lose
  } cases[] = {
      {"srt", "?mode=listener", 0.01},
      // The end: 3 s without a packet. UDP loses what a busy receiver does not take in time.
      {"udp", "?localaddr=127.0.0.1&timeout=3000000", 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    const int port = FreePort(SOCK_DGRAM);
    const std::string address = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port);
    const std::string got = File(std::string("got-") + c.scheme + ".ts");
    Server listener;
    ASSERT_TRUE(listener.Start({ORV_FFMPEG, "-nostdin", "-loglevel", "error", "-y", "-i", address + c.listen, "-c",
                                "copy", "-f", "mpegts", got},
                               File(std::string("listener-") + c.scheme + ".log")));
    ASSERT_TRUE(OrvaneProcess::Within(20, [&] { return UdpBound(port); }));
    const Result r = Orvane(std::string(kLive) + " --seconds 3 --out " + address);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("streamed " + address + ": ")) << r.err;
    EXPECT_TRUE(listener.Ended(30));
    EXPECT_EQ("video:h264 audio:aac", Streams(got));
    EXPECT_NEAR(MixedSeconds(r.err), VideoSeconds(got), c.loss);
  }
}

}  // namespace
