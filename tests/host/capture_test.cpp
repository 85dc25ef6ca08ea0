// The names of capture devices and sound sources, and what the device
// library is given for each.
#include "capture.h"

#include <gtest/gtest.h>

#include "livesound.h"

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// Each name is parsed afresh and compared with its row. A result of 1 means a device was
// described, 0 that the name is no device name (clip.mkv, pattern:64x48), and -1 that it is one
// but cannot be used.
TEST(CaptureNames, VideoDevices) {
  const struct {
    const char* src;
    int result;
    const char* format;
    const char* url;
    // Compared as a vector, so the order counts: video_size comes before framerate. An x11 name
    // without a rate still gets framerate 30, while a v4l2 name gets a rate only when it states
    // one, @15 becoming 15/1.
    Options options;
  } cases[] = {
      {"x11::0", 1, "x11grab", ":0", {{"framerate", "30"}}},
      {"x11::1.0+100,50@1280x720",
       1,
       "x11grab",
       ":1.0+100,50",
       {{"video_size", "1280x720"}, {"framerate", "30"}}},
      {"x11:host:2@640x480", 1, "x11grab", "host:2", {{"video_size", "640x480"}, {"framerate", "30"}}},
      {"v4l2:/dev/video0", 1, "v4l2", "/dev/video0", {}},
      {"v4l2:/dev/video2@640x480@15",
       1,
       "v4l2",
       "/dev/video2",
       {{"video_size", "640x480"}, {"framerate", "15/1"}}},
      {"v4l2:/dev/video2@1280x720", 1, "v4l2", "/dev/video2", {{"video_size", "1280x720"}}},
      {"device:lavfi:testsrc2=size=64x48?graph_file=&x=1",
       1,
       "lavfi",
       "testsrc2=size=64x48",
       {{"graph_file", ""}, {"x", "1"}}},
      {"device:x11grab::5", 1, "x11grab", ":5", {}},
      {"clip.mkv", 0, "", "", {}},
      {"pattern:64x48", 0, "", "", {}},
      {"x11:", -1, "", "", {}},
      {"x11:0", -1, "", "", {}},
      {"x11::0+1", -1, "", "", {}},
      {"x11::0+1,y", -1, "", "", {}},
      {"x11::0@64", -1, "", "", {}},
      {"v4l2:", -1, "", "", {}},
      {"v4l2:/dev/video0@64x48@x", -1, "", "", {}},
      {"device:", -1, "", "", {}},
      {"device:pulse:default", -1, "", "", {}},  // a sound device, not a video one
      {"device:lavfi:color?=1", -1, "", "", {}},
      {"device:lavfi:color?a=1&b", -1, "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    CaptureDevice d;
    std::string why;
    EXPECT_EQ(c.result, ParseVideoDevice(c.src, &d, &why));
    // A reason is given exactly when the result is negative; a result of 0 must leave it empty,
    // since the name may still be valid as something else.
    EXPECT_EQ(c.result < 0, !why.empty()) << why;
    // The other rows hold empty fillers, so the device is compared only after a result of 1.
    if (c.result != 1) continue;
    EXPECT_EQ(c.format, d.format);
    EXPECT_EQ(c.url, d.url);
    EXPECT_EQ(c.options, d.options);
  }
}

// Only the first colon ends the format, so alsa:hw:1,0 keeps hw:1,0 whole. A bare pulse means its
// default device, and talk.wav, with no known prefix, is a file.
TEST(CaptureNames, SoundSources) {
  const struct {
    const char* src;
    bool ok;
    LiveSoundSource::Kind kind;
    const char* format;
    const char* url;
  } cases[] = {
      {"none", true, LiveSoundSource::kNone, "", ""},
      {"tone", true, LiveSoundSource::kTone, "", ""},
      {"pulse", true, LiveSoundSource::kDevice, "pulse", "default"},
      {"pulse:sink.monitor", true, LiveSoundSource::kDevice, "pulse", "sink.monitor"},
      {"alsa:hw:1,0", true, LiveSoundSource::kDevice, "alsa", "hw:1,0"},
      {"device:pulse:x", true, LiveSoundSource::kDevice, "pulse", "x"},
      {"talk.wav", true, LiveSoundSource::kFile, "", ""},
      {"", false, LiveSoundSource::kNone, "", ""},
      {"alsa:", false, LiveSoundSource::kNone, "", ""},
      {"device:x11grab::0", false, LiveSoundSource::kNone, "", ""},  // a video device
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    LiveSoundSource s;
    std::string why;
    ASSERT_EQ(c.ok, ParseSoundSource(c.src, &s, &why)) << why;
    if (!c.ok) continue;
    EXPECT_EQ(c.kind, s.kind);
    EXPECT_EQ(c.format, s.device.format);
    EXPECT_EQ(c.url, s.device.url);
    // The path is the source's own text for a file and must stay empty for every other kind.
    EXPECT_EQ(c.kind == LiveSoundSource::kFile ? c.src : "", s.path);
  }
}

// Stamps of the wall clock and of the monotonic clock come out as captures
// on the monotonic clock; a clock of the device's own is tied to the first read.
TEST(CaptureClock, PlacesStampsOfEachClock) {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  // Units of 100 ns: 2 s and 500 ns give 20000005.
  const REFERENCE_TIME real = REFERENCE_TIME(t.tv_sec) * 10000000 + t.tv_nsec / 100;
  const REFERENCE_TIME mono = MonotonicNow();
  const REFERENCE_TIME ms = 10000;
  const struct {
    const char* what;
    REFERENCE_TIME first, second;  // two stamps 40 ms apart, the first 100 ms old
  } cases[] = {
      {"wall clock", real - 100 * ms, real - 60 * ms},
      {"monotonic", mono - 100 * ms, mono - 60 * ms},
      {"its own", 5 * ms, 45 * ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new clock for each row, so that what the first stamp settles does not carry over to the
    // next row.
    CCaptureClock clock;
    const REFERENCE_TIME a = clock.Capture(c.first), b = clock.Capture(c.second);
    // Exact, with no tolerance: both stamps must be shifted by the same amount.
    EXPECT_EQ(40 * ms, b - a);
    const REFERENCE_TIME age = MonotonicNow() - a;
    // Its own clock's first stamp is taken as now.
    EXPECT_NEAR(c.first == 5 * ms ? 0.0 : double(100 * ms), double(age), double(50 * ms));
  }
}

}  // namespace
