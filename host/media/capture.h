// Capture devices through FFmpeg's device library (libavdevice): the names
// the live job takes for them, their opening, and the clock their frames and
// sound are stamped on. A device opens what its name says (a display, a
// device node, a sound source) itself: nothing goes through a shell.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "orvwin.h"

struct AVFormatContext;

struct CaptureDevice {
  std::string format;  // the device by FFmpeg's name: "x11grab", "v4l2", "pulse", "alsa", ...
  std::string url;     // what the device opens
  std::vector<std::pair<std::string, std::string>> options;  // the device's own, in order
  std::string what;  // for messages: "the X display :1", "the camera /dev/video0"
};

// A video source that names a device: "x11:DISPLAY[+X,Y][@WxH]" (screen
// capture, 30 frames a second), "v4l2:/dev/videoN[@WxH[@FPS]]" (a camera) or
// "device:FORMAT:URL[?OPTION=VALUE[&OPTION=VALUE...]]" (any video input
// device of the libraries). 1 when it is one, 0 when the source names no
// device, -1 when it is malformed (*why says how).
int ParseVideoDevice(const std::string& src, CaptureDevice* device, std::string* why);
// A sound source that names a device: "pulse[:SOURCE]" (PulseAudio, the
// server's default source without one), "alsa:DEVICE", or "device:" as
// above for any audio input device. Same results.
int ParseAudioDevice(const std::string& src, CaptureDevice* device, std::string* why);

// The device opened: its demuxer in *format (the caller's to close), its
// blocking calls ended once interrupt(opaque) answers non-zero. On failure
// one line in *why that names the device; an option the device does not
// have fails it.
HRESULT OpenCaptureDevice(const CaptureDevice& device, AVFormatContext** format, int (*interrupt)(void*),
                          void* opaque, std::string* why);

// Now on CLOCK_MONOTONIC, in 100 ns units.
REFERENCE_TIME MonotonicNow();

// A device's time stamps as capture times on CLOCK_MONOTONIC (100 ns units).
// Devices stamp with the wall clock (screen capture, PulseAudio), the
// monotonic clock (most cameras) or a clock of their own; the first stamp
// tells which, and a clock of its own is tied to the moment that first
// stamp is read.
class CCaptureClock {
 public:
  REFERENCE_TIME Capture(REFERENCE_TIME stamp);
  void Reset() { m_known = false; }

 private:
  bool m_known = false;
  REFERENCE_TIME m_offset = 0;
};
