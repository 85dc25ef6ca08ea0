// orvane live on capture devices and sound sources, each real component
// started by the test on this machine and stopped at its end: an X server
// (Xvfb, no TCP, a cookie of the test's own) showing a picture a small X
// client draws; a PulseAudio server of the test's own (its runtime folder and
// socket in the test's folder, a null sink with a tone played into it). The
// output's pictures and its sound (the dominant frequency of its AAC track)
// are checked as ffmpeg decodes them. Devices that are not there give one
// line and exit 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "orvane_command.h"

#if defined(ORV_BLENDRA_FILTER) && defined(ORV_X11_QUADRANTS)

namespace {

using orv::test::CommandResult;
using orv::test::OrvaneProcess;
using orv::test::ReadFile;
using orv::test::ShellWord;

// A process of the test's, its standard output in a pipe; killed and awaited at the end.
class Helper {
 public:
  ~Helper() { End(); }
  // Starts argv[0] with the environment given beside the test's own; extra
  // descriptor `fd3` (when >= 0) becomes its descriptor 3.
  bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, int fd3 = -1) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    std::vector<std::string> all = env;
    for (char** e = environ; *e; e++) all.push_back(*e);
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (std::string& e : all) envp.push_back(&e[0]);
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      if (fd3 >= 0) dup2(fd3, 3);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    m_out = out[0];
    fcntl(m_out, F_SETFL, O_NONBLOCK);
    return m_pid > 0;
  }
  // Waits up to `seconds` for its output to hold `words`.
  bool AwaitOutput(const std::string& words, double seconds) {
    return OrvaneProcess::Within(seconds, [&] {
      char buffer[256];
      ssize_t got;
      while ((got = read(m_out, buffer, sizeof buffer)) > 0) m_text.append(buffer, size_t(got));
      return m_text.find(words) != std::string::npos;
    });
  }
  bool Running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }
  void End() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      if (!OrvaneProcess::Within(10, [&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; })) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
      }
    }
    m_pid = -1;
    if (m_out >= 0) close(m_out);
    m_out = -1;
  }
  const std::string& Text() const { return m_text; }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_text;
};

// The power of `hz` in mono samples at `rate` (Goertzel).
double Power(const std::vector<int16_t>& samples, double hz, int rate) {
  const double k = 2 * std::cos(2 * M_PI * hz / rate);
  double s1 = 0, s2 = 0;
  for (int16_t x : samples) {
    const double s = x + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

class Capture : public orv::test::OrvaneCommand {
 protected:
  void SetUp() override {
    for (const char* lib : {ORV_BLENDRA_FILTER, ORV_STAMP_FILTER, ORV_CUECASTER})
      ASSERT_EQ(0, Orvane(std::string("register '") + lib + "'").status) << lib;
  }
  std::string P(const char* name) { return m_dir.File(name); }
  CommandResult Live(const std::string& args, const std::string& prefix = "") {
    OrvaneProcess p;
    if (!p.StartShell("live --seconds 2 --thumbnail none " + args, m_dir.Dir(), prefix, 120))
      return CommandResult();
    return p.Finish();
  }
  // The codec of the first audio stream.
  std::string AudioCodec(const std::string& path) {
    std::string probe = ORV_FFMPEG;
    probe.replace(probe.rfind("ffmpeg"), 6, "ffprobe");
    FILE* p = popen(("'" + probe +
                     "' -v error -select_streams a:0 -show_entries stream=codec_name "
                     "-of csv=p=0 '" +
                     path + "'")
                        .c_str(),
                    "r");
    char line[128] = {0};
    if (!p || !fgets(line, sizeof line, p)) line[0] = 0;
    if (p) pclose(p);
    std::string s = line;
    while (!s.empty() && (s.back() == '\n' || s.back() == ',')) s.pop_back();
    return s;
  }
  // The frequency, in steps of 10 Hz from 100 Hz to 4 kHz, that is strongest
  // in the first audio stream (decoded to 48 kHz mono), and its length in
  // seconds; 0 without one.
  double Dominant(const std::string& path, double* seconds) {
    if (!Ffmpeg("-i '" + path + "' -map 0:a:0 -ac 1 -ar 48000 -f s16le '" + P("sound.raw") + "'")) return 0;
    const std::string raw = ReadFile(P("sound.raw"));
    std::vector<int16_t> samples(raw.size() / 2);
    memcpy(samples.data(), raw.data(), samples.size() * 2);
    *seconds = double(samples.size()) / 48000;
    // A second from the middle, past the encoder's start.
    if (samples.size() > 72000)
      samples = std::vector<int16_t>(samples.begin() + 24000, samples.begin() + 72000);
    double best = 0, bestHz = 0;
    for (double hz = 100; hz <= 4000; hz += 10) {
      const double power = Power(samples, hz, 48000);
      if (power > best) {
        best = power;
        bestHz = hz;
      }
    }
    return bestHz;
  }
};

// The devices that are not there: one line, exit 1, nothing written.
TEST_F(Capture, MissingDevicesGiveOneLine) {
  const struct {
    const char* args;
    const char* words;
  } cases[] = {
      {"--camera v4l2:/dev/video9", "camera: cannot open the camera /dev/video9"},
      {"--desktop x11::4093", "desktop: cannot open the X display :4093"},
      {"--camera v4l2:/dev/video9 --desktop x11::4093", "cannot open"},
      {"--audio pulse:nowhere --out a.mp4", "sound: cannot open the PulseAudio source nowhere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // No PulseAudio server to be found, nor one to start.
    CommandResult r = Live(std::string(c.args), "PULSE_SERVER=unix:" + ShellWord(P("no-socket")) +
                                                    " PULSE_RUNTIME_PATH=" + ShellWord(P("no-run")) + " ");
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.words)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_EQ(std::vector<std::string>{}, orv::test::FolderEntries(m_dir.Dir()));
  }
}

TEST_F(Capture, BadSourcesExitTwo) {
  for (const char* args :
       {"--desktop x11:", "--desktop x11:nodisplay", "--desktop x11::1+a,0", "--desktop x11::1@0x0",
        "--camera v4l2:", "--camera v4l2:/dev/video0@640x480@0", "--camera device:nosuch:x",
        "--camera device:lavfi", "--camera device:lavfi:color?novalue", "--audio alsa:", "--audio ''",
        "--audio device:x11grab::0", "--loop", "--audio tone --loop", "--desktop x11::1 --offline"}) {
    SCOPED_TRACE(args);
    CommandResult r = Live(args);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("orvane live: ")) << r.err;
  }
}

// An X server of the test's own, shown four colours by an X client: the
// output shows them in the desktop's place.
TEST_F(Capture, ScreenCaptureShowsTheDesktop) {
  // A cookie of the test's own, as an authority record for any display.
  std::string cookie(16, '\0');
  std::random_device random;
  for (char& c : cookie) c = char(random());
  {
    std::ofstream auth(P("xauth"), std::ios::binary);
    const std::string name = "MIT-MAGIC-COOKIE-1";
    auto field = [&](const std::string& s) {
      auth.put(char(s.size() >> 8)).put(char(s.size() & 0xFF)).write(s.data(), std::streamsize(s.size()));
    };
    auth.put('\xFF').put('\xFF');  // any family, any address, any display
    field("");
    field("");
    field(name);
    field(cookie);
  }
  chmod(P("xauth").c_str(), 0600);
  int fd[2];
  ASSERT_EQ(0, pipe(fd));
  Helper x;
  ASSERT_TRUE(x.Start(
      {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-auth", P("xauth"), "-screen", "0", "640x480x24"}, {},
      fd[1]));
  close(fd[1]);
  // The server writes its display number once it takes clients.
  std::string number;
  ASSERT_TRUE(OrvaneProcess::Within(30, [&] {
    char c = 0;
    if (read(fd[0], &c, 1) == 1) number += c;
    return !number.empty() && number.back() == '\n';
  }));
  close(fd[0]);
  number.pop_back();
  const std::string display = ":" + number;
  Helper client;
  ASSERT_TRUE(client.Start({ORV_X11_QUADRANTS}, {"DISPLAY=" + display, "XAUTHORITY=" + P("xauth")}));
  ASSERT_TRUE(client.AwaitOutput("drawn", 30));

  CommandResult r =
      Live("--desktop x11:" + display + " --camera presenter:64x48@15 --size 640x480 --out desk.mp4",
           "XAUTHORITY=" + ShellWord(P("xauth")) + " ");
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_TRUE(Ffmpeg("-i '" + P("desk.mp4") +
                     "' -vf 'select=eq(n\\,20)' -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + P("frame.rgb") +
                     "'"));
  const std::string rgb = ReadFile(P("frame.rgb"));
  ASSERT_EQ(size_t(640 * 480 * 3), rgb.size());
  // Blocks of each quadrant clear of the logo, the clock and the camera.
  const struct {
    int x, y, r, g, b;
  } quadrants[] = {
      {100, 170, 255, 0, 0}, {450, 170, 0, 255, 0}, {100, 300, 0, 0, 255}, {450, 300, 255, 255, 255}};
  for (const auto& q : quadrants) {
    SCOPED_TRACE(std::to_string(q.x) + "," + std::to_string(q.y));
    int near = 0;
    for (int y = q.y; y < q.y + 20; y++)
      for (int x = q.x; x < q.x + 20; x++) {
        const unsigned char* p =
            reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y) * 640 + x) * 3;
        near += std::abs(p[0] - q.r) < 40 && std::abs(p[1] - q.g) < 40 && std::abs(p[2] - q.b) < 40;
      }
    EXPECT_GT(near, 380);
  }
  EXPECT_TRUE(x.Running());
}

// A PulseAudio server of the test's own with a tone played into its null
// sink: the output's AAC track has the tone's frequency.
TEST_F(Capture, PulseAudioSoundIsTheTone) {
  const std::string socket = P("pulse.sock");
  mkdir(P("run").c_str(), 0700);
  const std::vector<std::string> env = {"HOME=" + m_dir.Dir(), "PULSE_RUNTIME_PATH=" + P("run"),
                                        "PULSE_STATE_PATH=" + P("run"), "XDG_CONFIG_HOME=" + P("run")};
  Helper pulse;
  ASSERT_TRUE(pulse.Start({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--disable-shm=yes",
                           "--use-pid-file=no", "--system=no", "--load=module-null-sink sink_name=orvtest",
                           "--load=module-sine sink=orvtest frequency=660",
                           "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                          env));
  const std::string server = "PULSE_SERVER=unix:" + ShellWord(socket) + " ";
  ASSERT_TRUE(OrvaneProcess::Within(30, [&] {
    return system((server + "pactl info >/dev/null 2>&1").c_str()) == 0;
  })) << "no PulseAudio server";

  CommandResult r = Live("--audio pulse:orvtest.monitor --size 320x240 --out pulse.mp4", server);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("sound from the PulseAudio source orvtest.monitor\n")) << r.err;
  double seconds = 0;
  EXPECT_EQ("aac", AudioCodec(P("pulse.mp4")));
  EXPECT_NEAR(660, Dominant(P("pulse.mp4"), &seconds), 15) << r.err;
  // The sound lasts most of the run: the job waits for the device's first
  // sound (up to 3 s; a loaded machine may take longer to start PulseAudio's).
  EXPECT_GT(seconds, 1.0) << r.err;
  EXPECT_TRUE(pulse.Running());
}

// The tone by default for the synthetic sources, and a file's sound looped.
TEST_F(Capture, ToneAndFileSound) {
  ASSERT_TRUE(
      Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.7 '" + P("in-a440.wav") + "'"));
  // A camera file with its own sound, 2.5 kHz.
  ASSERT_TRUE(
      Ffmpeg("-f lavfi -i color=c=0x00FF00:size=64x48:rate=15:duration=3 -f lavfi -i "
             "sine=frequency=2500:sample_rate=48000:duration=3 -c:v ffv1 -c:a aac '" +
             P("in-cam.mkv") + "'"));
  const struct {
    const char* args;
    const char* out;
    const char* said;
    double hz;
  } cases[] = {
      {"--size 320x240 --out tone.mp4", "tone.mp4", "sound from the tone (1000 Hz)", 1000},
      {"--size 320x240 --audio in-a440.wav --loop --out file.mkv", "file.mkv",
       "sound from the file in-a440.wav, looped", 440},
      {"--size 320x240 --camera in-cam.mkv --out cam.mp4", "cam.mp4", "wrote cam.mp4", 2500},
      // --audio wins over the camera's own.
      {"--size 320x240 --camera in-cam.mkv --audio tone --out cam-tone.mp4", "cam-tone.mp4",
       "sound from the tone", 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    CommandResult r = Live(c.args);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.said)) << r.err;
    double seconds = 0;
    EXPECT_EQ("aac", AudioCodec(P(c.out)));
    EXPECT_NEAR(c.hz, Dominant(P(c.out), &seconds), 15);
    // Looped, the 0.7 s file lasts the run.
    EXPECT_GT(seconds, 1.8) << c.out;
  }
  // No sound asked for: no audio track.
  CommandResult r = Live("--size 320x240 --audio none --out quiet.mp4");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", AudioCodec(P("quiet.mp4")));
}

}  // namespace

#endif
