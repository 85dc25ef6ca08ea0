// Capture devices: names, opening through libavdevice, and their clock.
#include "capture.h"

#include <stdlib.h>
#include <time.h>

#include <mutex>

extern "C" {
#include <libavdevice/avdevice.h>
}

#include "mediainternal.h"
#include "videomedia.h"

using orv::media::AvError;
using orv::media::HrFromAv;

namespace {

// Both the device lookup and the opening call this, possibly from several threads; call_once lets
// the registration run a single time.
void RegisterDevices() {
  static std::once_flag once;
  std::call_once(once, [] { avdevice_register_all(); });
}

// compare() clamps to the length of s, so a source shorter than the stem just compares unequal.
bool StartsWith(const std::string& s, const char* stem) { return s.compare(0, strlen(stem), stem) == 0; }

// Accepts 1 to 5 digits, 0 to 99999; a sign, a blank or an empty string fails.
bool AllDigits(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos && s.size() <= 5;
}

// A device the libraries know among their video (or audio) input devices.
bool KnownDevice(const std::string& name, bool video) {
  RegisterDevices();
  const AVInputFormat* f = nullptr;
  // Passing null asks for the first device, and passing the last one returns null, which ends the
  // loop.
  while ((f = video ? av_input_video_device_next(f) : av_input_audio_device_next(f)) != nullptr) {
    // A device may go by several names ("video4linux2,v4l2").
    const std::string names = f->name;
    size_t from = 0;
    for (;;) {
      const size_t comma = names.find(',', from);
      // The whole piece between commas must equal the name. In "video4linux2,v4l2" the first comma
      // is at 12, so the second piece starts at 13 and "v4l2" matches, while "v4l" does not.
      if (names.compare(from, comma == std::string::npos ? std::string::npos : comma - from, name) == 0)
        return true;
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
  }
  return false;
}

// "device:FORMAT:URL[?OPTION=VALUE[&OPTION=VALUE...]]"
int ParseGeneric(const std::string& src, bool video, CaptureDevice* d, std::string* why) {
  const std::string rest = src.substr(strlen("device:"));
  // Only the first colon splits, so the URL may hold more of them: "device:alsa:hw:1,0" gives
  // format "alsa" and URL "hw:1,0".
  const size_t colon = rest.find(':');
  if (colon == std::string::npos || colon == 0) {
    *why = "device: needs FORMAT:URL, FORMAT an input device of FFmpeg's libraries";
    return -1;
  }
  d->format = rest.substr(0, colon);
  if (!KnownDevice(d->format, video)) {
    *why = "device: '" + d->format + "' is no " + (video ? "video" : "audio") +
           " input device of FFmpeg's libraries here (ffmpeg -devices lists them)";
    return -1;
  }
  std::string url = rest.substr(colon + 1);
  const size_t query = url.find('?');
  if (query != std::string::npos) {
    const std::string options = url.substr(query + 1);
    url.resize(query);
    size_t from = 0;
    // Walks the pairs: "a=1&b=2" gives a=1, then b=2 from position 4. An empty pair, as after a
    // trailing '&', has no '=' and is an error. Only the first '=' splits, so a value may be empty
    // or hold further ones.
    for (;;) {
      const size_t amp = options.find('&', from);
      const std::string pair =
          options.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
      const size_t eq = pair.find('=');
      if (eq == std::string::npos || eq == 0) {
        *why = "device: each option is OPTION=VALUE, joined by '&'";
        return -1;
      }
      d->options.push_back({pair.substr(0, eq), pair.substr(eq + 1)});
      if (amp == std::string::npos) break;
      from = amp + 1;
    }
  }
  d->url = url;
  d->what = "the device " + d->format + (url.empty() ? "" : " " + url);
  return 1;
}

}  // namespace

// Returns 1 when d describes a device, 0 when src has none of the device prefixes, and -1 with
// *why set when the prefix fits but the rest does not. After -1, d may be partly filled.
int ParseVideoDevice(const std::string& src, CaptureDevice* d, std::string* why) {
  *d = CaptureDevice();
  if (StartsWith(src, "x11:")) {
    // DISPLAY[+X,Y][@WxH]; the display as X names it (":1", "host:0.1").
    std::string rest = src.substr(4);
    std::string size;
    // The size is cut off first, so that the offset checked below ends with Y.
    // "x11::1+0,0@1280x720" leaves ":1+0,0" in rest and "1280x720" in size.
    const size_t at = rest.find('@');
    if (at != std::string::npos) {
      size = rest.substr(at + 1);
      rest.resize(at);
    }
    std::string display = rest;
    const size_t plus = rest.find('+');
    if (plus != std::string::npos) {
      display = rest.substr(0, plus);
      const std::string offset = rest.substr(plus + 1);
      const size_t comma = offset.find(',');
      if (comma == std::string::npos || !AllDigits(offset.substr(0, comma)) ||
          !AllDigits(offset.substr(comma + 1))) {
        *why = "x11:DISPLAY+X,Y needs X and Y as whole numbers of pixels";
        return -1;
      }
    }
    if (display.empty() || display.find(':') == std::string::npos) {
      *why = "x11: needs a display as X names it (x11::0, x11::1+0,0@1280x720)";
      return -1;
    }
    LONG w = 0, h = 0;
    if (at != std::string::npos && !ParseFrameSize(size.c_str(), &w, &h, nullptr)) {
      *why = "x11:DISPLAY@WxH needs sides 1 to 16384";
      return -1;
    }
    d->format = "x11grab";
    // The URL keeps the offset, since x11grab reads it from there; display, without it, serves the
    // check and the messages.
    d->url = rest;
    if (at != std::string::npos) d->options.push_back({"video_size", size});
    d->options.push_back({"framerate", "30"});
    d->what = "the X display " + display;
    return 1;
  }
  if (StartsWith(src, "v4l2:")) {
    const std::string rest = src.substr(5);
    const size_t at = rest.find('@');
    // Without '@', at is npos and substr takes the whole rest as the device node.
    d->url = rest.substr(0, at);
    if (d->url.empty()) {
      *why = "v4l2: needs a device node (v4l2:/dev/video0[@WxH[@FPS]])";
      return -1;
    }
    if (at != std::string::npos) {
      LONG w = 0, h = 0;
      // A numerator still at 0 after parsing means that no rate was given; no framerate option is
      // then passed and the driver's own rate stands.
      FrameRate fps{0, 1};
      if (!ParseFrameSize(rest.c_str() + at + 1, &w, &h, &fps)) {
        *why = "v4l2:DEVICE@WxH[@FPS] needs sides 1 to 16384, FPS above 0 up to 1000";
        return -1;
      }
      d->options.push_back({"video_size", std::to_string(w) + "x" + std::to_string(h)});
      if (fps.num > 0)
        d->options.push_back({"framerate", std::to_string(fps.num) + "/" + std::to_string(fps.den)});
    }
    d->format = "v4l2";
    d->what = "the camera " + d->url;
    return 1;
  }
  if (StartsWith(src, "device:")) return ParseGeneric(src, true, d, why);
  return 0;
}

// Same results as ParseVideoDevice: 1 for a device, 0 for some other kind of source, -1 with *why
// set.
int ParseAudioDevice(const std::string& src, CaptureDevice* d, std::string* why) {
  *d = CaptureDevice();
  if (src == "pulse" || StartsWith(src, "pulse:")) {
    d->format = "pulse";
    // "pulse" and "pulse:" are at most 6 characters long and both mean the default source;
    // anything after the colon names another.
    d->url = src.size() > 6 ? src.substr(6) : "default";
    // Reads of 20 ms (48 kHz stereo 16-bit), not the server's default of seconds.
    d->options.push_back({"fragment_size", "3840"});
    d->what = "the PulseAudio source " + d->url;
    return 1;
  }
  if (StartsWith(src, "alsa:")) {
    d->url = src.substr(5);
    if (d->url.empty()) {
      *why = "alsa: needs a device (alsa:default, alsa:hw:1,0)";
      return -1;
    }
    d->format = "alsa";
    d->what = "the ALSA device " + d->url;
    return 1;
  }
  if (StartsWith(src, "device:")) return ParseGeneric(src, false, d, why);
  return 0;
}

// On success the caller owns *format and closes it with avformat_close_input; on failure it is
// null. interrupt and opaque stay in the context, so they must remain valid as long as it is in
// use.
HRESULT OpenCaptureDevice(const CaptureDevice& device, AVFormatContext** format, int (*interrupt)(void*),
                          void* opaque, std::string* why) {
  RegisterDevices();
  *format = nullptr;
  const AVInputFormat* f = av_find_input_format(device.format.c_str());
  if (!f) {
    *why = "cannot open " + device.what + ": FFmpeg's libraries here have no device " + device.format;
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  // PulseAudio's client library hands a recording over in the latency it
  // negotiates, which in a busy process grows to a fifth of a second a read,
  // less than real time: asked for 20 ms unless the user says otherwise.
  if (device.format == "pulse") setenv("PULSE_LATENCY_MSEC", "20", 0);
  // Allocated here rather than by avformat_open_input, so that the interrupt callback is already
  // in place while the opening itself may block.
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) return E_OUTOFMEMORY;
  ctx->interrupt_callback.callback = interrupt;
  ctx->interrupt_callback.opaque = opaque;
  AVDictionary* options = nullptr;
  for (const auto& o : device.options) av_dict_set(&options, o.first.c_str(), o.second.c_str(), 0);
  // The device's own complaints are worded here, in one line.
  const int level = av_log_get_level();
  // The log level is process-wide, so it is put back straight after the open.
  av_log_set_level(AV_LOG_QUIET);
  // Removes from options the entries it recognises and leaves the others. On failure it frees ctx
  // itself, which is why the error path below does not close it.
  const int r = avformat_open_input(&ctx, device.url.c_str(), f, &options);
  av_log_set_level(level);
  const AVDictionaryEntry* unknown = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  // The key is copied because av_dict_free() releases the entry it points into.
  const std::string left = unknown ? unknown->key : "";
  av_dict_free(&options);
  if (r < 0) {
    *why = "cannot open " + device.what + ": " + AvError(r);
    return HrFromAv(r);
  }
  // The device did open, but an option nobody took is treated as an error rather than ignored, so
  // a misspelt name is reported; the context must be closed here.
  if (!left.empty()) {
    avformat_close_input(&ctx);
    *why = "cannot open " + device.what + ": the device " + device.format + " has no option '" + left + "'";
    return E_INVALIDARG;
  }
  *format = ctx;
  return S_OK;
}

// In 100 ns units: 12 s and 345,678,900 ns give 120,000,000 + 3,456,789 = 123,456,789.
REFERENCE_TIME MonotonicNow() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return REFERENCE_TIME(t.tv_sec) * 10000000 + t.tv_nsec / 100;
}

// Turns a device's stamp into monotonic time. The first stamp decides which clock the device uses,
// and the offset found then serves all later stamps, so their spacing is kept even if the wall
// clock is set meanwhile.
REFERENCE_TIME CCaptureClock::Capture(REFERENCE_TIME stamp) {
  const REFERENCE_TIME mono = MonotonicNow();
  if (!m_known) {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    const REFERENCE_TIME real = REFERENCE_TIME(t.tv_sec) * 10000000 + t.tv_nsec / 100;
    const REFERENCE_TIME near = 100000000;  // 10 s
    // With the wall clock at 1,000,000 s and the monotonic one at 500 s, a stamp of 999,999 s is
    // within 10 s of the former and becomes 499 s. A stamp near 500 s is kept as it is. One near
    // neither, such as 0 s, is taken as captured now and becomes 500 s.
    if (llabs(stamp - real) < near)
      m_offset = mono - real;
    else if (llabs(stamp - mono) < near)
      m_offset = 0;
    else
      m_offset = mono - stamp;
    m_known = true;
  }
  return stamp + m_offset;
}
