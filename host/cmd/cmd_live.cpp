// orvane live: the live job. A desktop and a camera go into the video mixer,
// the mixed picture through the watermark filter into an H.264 file, and the
// script stream source carries the captions beside it; see livejob.h.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#include "captionfile.h"
#include "cmdutil.h"
#include "commands.h"
#include "hostutil.h"
#include "livecontrol.h"
#include "livejob.h"
#include "livepage.h"
#include "orvgraph.h"
#include "orvwin.h"
#include "subrip.h"
#include "textoptions.h"

namespace {

using orv::host::OptionArg;
using orv::host::SetFlag;

// Turns the command line into a LiveSettings, runs it as one CLiveJob and reports how it went.
// CmdLive collects the raw options in Options, then settles the sources, the sound, the captions
// and the outputs, in an order where later choices rest on earlier ones. Live surrounds the job
// with signal handling, a command server and an optional control page, which all steer it through
// the job's control object. They are shut down before the summary is printed from the job's
// report. This table holds the captions used when no file is given, as milliseconds and text.
const LiveCue kDefaultCaptions[] = {
    {500, "Welcome to the live stream"},
    {2000, "Desktop and camera, mixed as they come"},
    {3500, "The presenter is keyed off a green screen"},
    {5500, "Captions travel in the script stream"},
    {7500, "Clock, logo and captions stamped on every frame"},
    {9000, "Thanks for watching"},
};

// The clock's and captions' look by default: a box of black, 60% opaque, 4
// pixels beyond the text's margin, so that they can be read on any picture.
orv::host::TextStyle CaptionStyle() {
  orv::host::TextStyle style;
  style.box = true;
  style.boxColor = RGB(0, 0, 0);
  style.boxOpacity = 60;
  style.boxPadding = 4;
  return style;
}

// The options as given, before defaults that depend on each other are settled. The have flags tell
// a value the user gave from a default, which the values alone cannot: an explicit 10 s holds with
// a capture device, the default 10 s does not.
struct Options {
  std::string desktop, camera, captions, audio;
  bool haveDesktop = false, haveCamera = false, haveAudio = false, loop = false;
  double seconds = 10;  // 0: until stopped
  bool haveSeconds = false;
  std::string control;  // --control: a socket's path, or "-" for standard input
  std::string pageAddress;  // --control-http; "": no page
  // 0 is a valid request for a free port, so pageAddress alone tells whether a page is wanted.
  int pagePort = 0;
  LONG width = 1280, height = 720;
  LONG desktopSize[2] = {0, 0}, cameraSize[2] = {0, 0};  // 0 x 0: the desktop fitted, the camera as it is
  std::vector<std::string> outs;  // as given; none: live.mp4
  bool noOutput = false;          // --out none
  // 0 keeps all segments.
  int hlsWindow = 0;
  // A stem: the summary adds ".jpg" when it names the file. Empty means no thumbnail.
  std::string thumbnail = "live-thumb";
  bool haveThumbnail = false;  // --thumbnail PATH: its absence fails the run
  bool offline = false;
  orv::host::Position cameraPlace = {true, 16, 0, 1, 1};  // top-right+16
  // Says the same as cameraPlace in words; the two defaults must be changed together, or the page
  // would show another place than the one used.
  std::string cameraPos = "top-right+16";                 // as given, for the control page
  orv::host::TextStyle captionStyle = CaptionStyle();
};

// For mistakes in the arguments, where Failed is for things that go wrong in use. ReadCues and
// ChooseSound pass its result on as an exit status, so it must not be negative: -1 tells their
// caller to go on.
int Bad(const std::string& message) { return orv::host::BadArgument("live", message); }

int Failed(const std::string& what) {
  fprintf(stderr, "orvane live: %s\n", what.c_str());
  return 1;
}

// SRC of --desktop or --camera into the job's input: false with *why set.
bool ParseSource(const std::string& src, VideoJobInput* in, std::string* why) {
  // Three outcomes: negative for a device that is named wrongly, with *why set, positive for a
  // device, and 0 for text that is not a device at all and is tried as the other kinds below.
  const int device = ParseVideoDevice(src, &in->device, why);
  if (device < 0) return false;
  if (device > 0) {
    in->kind = VideoJobInput::kDevice;
    return true;
  }
  for (const char* stem : {"pattern:", "presenter:"}) {
    const size_t n = strlen(stem);
    if (src.compare(0, n, stem) != 0) continue;
    // Only what follows the stem is parsed: "640x480@25" of "pattern:640x480@25".
    if (!ParseFrameSize(src.c_str() + n, &in->width, &in->height, &in->fps)) {
      *why = std::string(stem) + "WxH[@FPS] needs sides 1 to 16384, FPS above 0 up to 1000";
      return false;
    }
    // Both stems begin with p, so the second letter tells them apart: a in pattern, r in
    // presenter. A third stem would need another test.
    in->kind = stem[1] == 'a' ? VideoJobInput::kPattern : VideoJobInput::kPresenter;
    return true;
  }
  if (src.empty()) {
    *why = "needs a file name, pattern:WxH, presenter:WxH, x11:DISPLAY, v4l2:DEVICE or device:FORMAT:URL";
    return false;
  }
  // Whatever matched nothing above is a file name. It is not opened here, so a missing file shows
  // up later. "-" lands here too, and ReadsStdin looks for it.
  in->kind = VideoJobInput::kFile;
  in->path = src;
  return true;
}

// The cues of the file, or the built-in ones; -1 to go on, else the exit status.
int ReadCues(const std::string& path, std::vector<LiveCue>* cues) {
  if (path.empty()) {
    cues->assign(std::begin(kDefaultCaptions), std::end(kDefaultCaptions));
    return -1;
  }
  std::string text, why;
  // A file that cannot be read is a failure of the run, while one with bad content is reported
  // below as a bad argument with its line.
  if (!orv::host::ReadCaptionsFile(path, false, &text, &why)) return Failed(why);
  std::vector<orv::host::TimedCaption> captions;
  int line = 0;
  if (!orv::host::ParseCaptions(text, &captions, &line, &why))
    return Bad(path + ":" + std::to_string(line) + ": " + why);
  for (const orv::host::TimedCaption& c : captions) {
    // The limit counts UTF-16 units, not the bytes of the file: an accented letter of two UTF-8
    // bytes counts as one, an emoji outside the basic plane as two.
    if (orv::host::Widen(c.text).size() > size_t(CLiveJob::kMaxCaption))
      return Bad(path + ":" + std::to_string(c.line) + ": the caption is longer than " +
                 std::to_string(CLiveJob::kMaxCaption) + " characters");
    // Times are not compared with the length of the run here, unlike in orvane cues.
    cues->push_back({c.ms, c.text});
  }
  return -1;
}

// An option's value kept, and that it was given.
orv::host::OptionHandler Given(std::string* value, bool* given) {
  // The handler keeps both pointers, so what they point to must live until the command line has
  // been parsed.
  return [value, given](const OptionArg& a) {
    *value = a.value;
    *given = true;
    return "";
  };
}

// The command line of orvane live, its options taken into *o.
orv::host::CommandLine Line(Options* o) {
  using Arg = const OptionArg&;
  // The handlers below write through o, which must therefore outlive the returned value. Each
  // gives back an empty string to accept its argument, or the message that refuses it.
  return {
      "live",
      "[--desktop SRC] [--camera SRC] [--audio SRC [--loop]] [--captions FILE] "
      "[--seconds TIME | --seconds unlimited] [--size WxH] [--out FILE | --out none] [--control PATH | --control -] "
      "[--control-http [ADDR:]PORT] "
      "[--thumbnail PATH | --thumbnail none] [--text-outline COLOUR[,WIDTH]] [--text-box COLOUR[,OPACITY[,PADDING]] "
      "| --text-box none] [--offline]",
      "The live job, in one graph of the three filters (registered, else loaded from orvane's own folder): "
      "the desktop and "
      "the camera go into the video mixer (\"Orvane Video Mixer\"), the camera keyed on pure green at the "
      "top-right; the mixed picture goes through the watermark filter (\"Orvane Watermark Filter\": the "
      "built-in logo at the top-left, the clock and the caption of the moment at the bottom-left on a box, a "
      "thumbnail 3 s in) into an H.264 file. The script stream source carries each caption at its time; the "
      "captions are read back from its stream, shown on the picture until the next one, and written as "
      "SubRip subtitles beside the video. The sources go by the clock, as capture devices do; a frame the "
      "mixer cannot keep up with is dropped and counted.\n"
      "The first Ctrl-C (or q on the terminal, or the command quit) ends the run cleanly: the outputs are "
      "finished and installed, the summary printed; a second one aborts, leaving nothing behind. While it "
      "runs, the job takes commands, one a line, each answered with one line (ok, or error: WHY): on "
      "standard input when it is not a terminal, and on the socket of --control: caption TEXT, text [TEXT], "
      "clock time|date|both|off (on: time), text-colour COLOUR, text-opacity N (0 to 100), logo on|off, "
      "camera POS, key on|off|COLOUR,TOL, main desktop|camera, snapshot PATH (named as --thumbnail names "
      "it), stats, quit. With --control-http the same controls, the figures and a preview are on a page in "
      "the browser.\n"
      "At the end a summary on stderr: frames mixed, stamped and dropped, captions sent and received, the "
      "thumbnail, the time taken and the speed against real time; a caption that could not be sent makes the "
      "exit status 1. The outputs replace earlier files all together or not at all.",
      {
          {"--desktop", "SRC",
           "a video file, pattern:WxH[@FPS] (moving colour bars), presenter:WxH[@FPS], a capture device: "
           "x11:DISPLAY[+X,Y][@WxH] (the X screen, 30 fps), v4l2:/dev/videoN[@WxH[@FPS]] (a camera) or "
           "device:FORMAT:URL[?OPTION=VALUE&...] (any input device of FFmpeg's libraries, the options its "
           "own) (default pattern: at the output size, 30 fps)",
           Given(&o->desktop, &o->haveDesktop)},
          {"--camera", "SRC", "the same kinds (default presenter:320x240@30, a presenter on pure green)",
           Given(&o->camera, &o->haveCamera)},
          {"--audio", "SRC",
           "the sound of the outputs, encoded once to AAC: pulse[:SOURCE] (PulseAudio, "
           "its default source without one), alsa:DEVICE, device:FORMAT:URL[?OPTION=VALUE&...], a file "
           "(its first audio stream), tone (a " +
               std::to_string(CLiveSound::kToneHz) +
               " Hz test tone) or none. Default: the camera file's own audio when the camera is a file "
               "(--audio, when given, wins over it), the tone when both sources are synthetic, else none",
           Given(&o->audio, &o->haveAudio)},
          {"--loop", "", "the --audio file starts again at its end", SetFlag(&o->loop)},
          {"--desktop-size", "WxH|W:-1",
           "scale the desktop to WxH, or to W wide (-1:H: H high) keeping its aspect (default: the largest "
           "size that fits the output keeping the aspect, centred, black around it); a pattern is drawn at "
           "that size",
           [o](Arg a) {
             // Without this option both sides stay 0, which CmdLive takes as the wish to fit the
             // desktop to the output.
             return ParseScaleSize(a.value, &o->desktopSize[0], &o->desktopSize[1])
                        ? ""
                        : "--desktop-size needs WxH, W:-1 or -1:H, sides 1 to 16384";
           }},
          {"--camera-size", "WxH|W:-1", "scale the camera the same way (default: its own size)",
           [o](Arg a) {
             return ParseScaleSize(a.value, &o->cameraSize[0], &o->cameraSize[1])
                        ? ""
                        : "--camera-size needs WxH, W:-1 or -1:H, sides 1 to 16384";
           }},
          {"--camera-pos", "POS",
           std::string("where the camera goes (default top-right+16): ") + orv::host::kPositionHelp,
           [o, take = orv::host::TakePosition(&o->cameraPlace)](Arg a) {
             // The text is kept only once the position has been parsed, so cameraPos and
             // cameraPlace stay in step.
             std::string why = take(a);
             if (why.empty()) o->cameraPos = a.value;
             return why;
           }},
          {"--captions", "FILE",
           std::string(orv::host::kCaptionsFileHelp) + "; captions of at most " +
               std::to_string(CLiveJob::kMaxCaption) + " characters (default: a few built-in lines)",
           [o](Arg a) {
             o->captions = a.value;
             return *a.value ? "" : "--captions needs a file name";
           }},
          {"--seconds", "TIME",
           "length of the run in video time, seconds or [[HH:]MM:]SS[.mmm], above 0, at most 24 hours; "
           "unlimited: until it is stopped (default 10; unlimited when a source is a capture device)",
           [o, take = orv::host::TakeSeconds(&o->seconds, false, 86400)](Arg a) {
             o->haveSeconds = true;
             // The word is caught before the number parser sees it. That parser takes only times
             // above 0, which leaves 0 free to mean no limit.
             if (strcmp(a.value, "unlimited") != 0) return take(a);
             o->seconds = 0;
             return std::string();
           }},
          {"--control", "PATH",
           "also take commands on a Unix socket at PATH, made for this user only (mode 0600) and removed at "
           "the end; a path that exists is refused unless it is a socket of this user that nothing answers "
           "on. --control -: commands on standard input even when it is a terminal",
           [o](Arg a) {
             o->control = a.value;
             return *a.value ? "" : "--control needs a socket's path or '-'";
           }},
          {"--control-http", "[ADDR:]PORT",
           "serve the control room, a page that steers and watches the run, on ADDR (default 127.0.0.1; an "
           "IPv4 address, [IPv6] or localhost) at PORT (0: a free one). Its URL, printed once on stderr, "
           "holds a token made for this run that every request must carry",
           [o](Arg a) {
             std::string why;
             return orv::controlpage::ParseListen(a.value, &o->pageAddress, &o->pagePort, &why)
                        ? ""
                        : a.name + " " + why;
           }},
          {"--size", "WxH",
           "the output size (default 1280x720); a width that is not a multiple of 4 is mixed at the next one "
           "and the video cropped to it",
           orv::host::TakeFrameSize(&o->width, &o->height)},
          {"-o, --out", "OUT",
           "where the video goes, H.264 (libx264) encoded once for all; given again for more outputs "
           "(default live.mp4): a file in the container of its extension (.mp4, .mkv, .ts, .flv), written "
           "under a temporary name and renamed when complete; rtmp://HOST/APP/KEY or rtmps:// (FLV), "
           "srt://HOST:PORT or udp://HOST:PORT (MPEG-TS), streamed, reconnected with backoff when the "
           "server drops it; or a .m3u8 playlist (HLS: segments and a WebVTT subtitle playlist beside it). "
           "The captions go in each output that holds text subtitles (MP4, MKV, HLS) and as FILE.srt beside "
           "the first file. --out none: frames are mixed, stamped and dropped (a file named 'none': ./none)",
           [o](Arg a) {
             if (!*a.value) return a.name + " needs a file name, a URL or 'none'";
             if (orv::host::IsNoOutput(a.value))
               o->noOutput = true;
             else
               o->outs.push_back(a.value);
             // Tested after every --out, so the clash is found in either order: none and then a
             // file, or a file and then none.
             return o->noOutput && !o->outs.empty() ? std::string("--out none goes alone") : std::string();
           }},
          {"--hls-window", "N",
           "an HLS playlist keeps the last N segments of 2 s, older ones deleted (default 0: all of them)",
           [o](Arg a) {
             char* end = nullptr;
             const long n = strtol(a.value, &end, 10);
             o->hlsWindow = int(n);
             // No digits, trailing text and negative numbers are refused. A number too big for
             // long comes back from strtol as LONG_MAX and fails the upper bound.
             return end == a.value || *end || n < 0 || n > 100000 ? "--hls-window needs a number of segments, 0 or more"
                                                                   : "";
           }},
          {"--thumbnail", "PATH",
           "the thumbnail 3 s in, written to PATH.jpg, or to PATH when it ends in .jpg (default "
           "live-thumb.jpg); a run that ends first fails (exit 1); --thumbnail none: no thumbnail",
           [o](Arg a) {
             // "none" clears both the flag and the stem. A path sets the flag, which later makes a
             // missing thumbnail fail the run.
             o->haveThumbnail = strcmp(a.value, "none") != 0;
             o->thumbnail = o->haveThumbnail ? orv::host::SnapshotStem(a.value) : "";
             return *a.value ? "" : "--thumbnail needs a path or 'none'";
           }},
          orv::host::TextOutlineOption(&o->captionStyle),
          orv::host::TextBoxOption(&o->captionStyle, "000000,60,4"),
          {"--offline", "",
           "the sources go as fast as the frames are mixed, none dropped (for measuring the graph's work); "
           "the captions follow the video's time",
           SetFlag(&o->offline)},
          orv::host::NoFallbackOption(),
      }};
}

bool IsSynthetic(const VideoJobInput& in) {
  // Both kinds are drawn by the program and bring no sound of their own, which is why ChooseSound
  // gives them the tone.
  return in.kind == VideoJobInput::kPattern || in.kind == VideoJobInput::kPresenter;
}

// The sound: --audio when given (over the camera file's own), else the
// camera file's audio, else the tone for synthetic sources. -1 to go on,
// else the exit status.
int ChooseSound(const Options& o, LiveSettings& s, std::string* why) {
  // Without --audio there is nothing to repeat; the camera file's own audio is not looped by this
  // option.
  if (o.loop && !o.haveAudio) return Bad("--loop goes with an --audio file");
  if (o.haveAudio) {
    if (!ParseSoundSource(o.audio, &s.sound, why)) return Bad("--audio " + *why);
    // Needs the kind that ParseSoundSource has just found, so it cannot be joined with the test
    // above.
    if (o.loop && s.sound.kind != LiveSoundSource::kFile) return Bad("--loop goes with an --audio file");
    s.sound.loop = o.loop;
    // Returning here leaves cameraSound unset, which is how --audio wins over the camera file's
    // own audio.
    return -1;
  }
  if (s.camera.kind == VideoJobInput::kFile) {
    // s.sound is left at its default; this flag alone asks for the camera file's audio.
    s.cameraSound = true;
    s.out.subtitles = false;
  } else if (IsSynthetic(s.desktop) && IsSynthetic(s.camera)) {
    // Both sources must be synthetic. An X screen beside the default presenter gets no tone.
    s.sound.kind = LiveSoundSource::kTone;
  }
  return -1;
}

// The subtitle file beside the video: its extension replaced by .srt.
std::string SubRipPath(const std::string& video) {
  const size_t slash = video.rfind('/');
  const size_t dot = video.rfind('.');
  // The dot must lie in the last part of the path and not begin it: "out/live.mp4" gives
  // "out/live.srt", "dir.v1/live" gives "dir.v1/live.srt" and "out/.live" gives "out/.live.srt".
  const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExt ? video.substr(0, dot) : video) + ".srt";
}

// One output in the summary: what it wrote, and for a stream what it lost.
std::string OutputLine(const LiveOutputStats& o, bool live) {
  char text[256];
  // Units are decimal: 12,500,000 bytes print as 12.5 MB, and 2,500,000 bits a second as 2500
  // kbit/s.
  snprintf(text, sizeof text, "%s %s: %lld packets, %.1f MB, %.0f kbit/s", o.network ? "streamed" : "wrote",
           o.name.c_str(), o.packets, double(o.bytes) / 1e6, o.bitRate / 1e3);
  std::string line = text;
  if (o.network)
    line += ", " + std::to_string(o.reconnects) + " reconnect" + (o.reconnects == 1 ? "" : "s") + ", " +
            std::to_string(o.dropped) + " dropped";
  // Offline the sources do not keep to the clock, so a latency would mean nothing; without samples
  // there is no median to print.
  if (live && o.latencySamples > 0) {
    snprintf(text, sizeof text, ", latency %.0f ms median, %.0f ms p99", o.latencyMedianMs, o.latencyP99Ms);
    line += text;
  }
  // An error on a file is always shown. On a stream it is shown only if nothing was sent or the
  // connection is down at the end; one it has recovered from is left out, as the reconnects
  // already tell of it.
  if (!o.error.empty() && (o.network ? o.packets == 0 || !o.connected : true)) line += " (" + o.error + ")";
  return line;
}

// A capture device is among the sources: the run then goes until it is
// stopped unless --seconds says otherwise. Any kind but these is a device.
bool HasDevice(const LiveSettings& s) { return IsLiveDevice(s.desktop) || IsLiveDevice(s.camera); }

bool ReadsStdin(const VideoJobInput& in) {
  // "-" means standard input only for these two kinds. The answer is used twice: to refuse
  // --control - and to keep the command server from taking bytes that belong to the input.
  return (in.kind == VideoJobInput::kFile || in.kind == VideoJobInput::kRaw) && in.path == "-";
}

// The progress line on a terminal: the run's figures.
std::function<void(LONGLONG, double)> LiveProgress(CLiveJob* job) {
  // Without a terminal there is no callback at all, so a log file gets no progress lines.
  if (!isatty(STDERR_FILENO)) return nullptr;
  return [job](LONGLONG, double seconds) {
    LiveStatus status;
    // A text returned by Status is an error; this update is then skipped and the line on the
    // screen stays.
    if (!job->Control()->Status(&status).empty()) return;
    std::string outputs;
    char text[160];
    for (const LiveOutputStats& o : job->OutputStats()) {
      snprintf(text, sizeof text, " | %s %.0f kbit/s", o.name.c_str(), o.bitRate / 1e3);
      outputs += text;
      if (o.network)
        outputs += std::string(o.connected ? "" : " down") + ", " + std::to_string(o.reconnects) + " reconn., " +
                   std::to_string(o.dropped) + " dropped";
    }
    // The carriage return and the escape sequence go back to the start of the line and clear it,
    // so a shorter line leaves no rest of a longer one.
    fprintf(stderr, "\r\033[K%.1f s: %s%s", seconds, LiveStatusText(status).c_str(), outputs.c_str());
    fflush(stderr);
  };
}

// The controls' settings at the run's start, by command word, for the control page.
std::map<std::string, std::string> StartSettings(const Options& o) {
  // Only the camera's place follows the options. The rest are fixed texts, so a change to how the
  // job starts has to be made here too.
  return {{"logo", "on"},   {"clock", "time"}, {"camera", o.cameraPos},       {"key", "on"},
          {"main", "camera"}, {"text", ""},      {"text-colour", "#ffffff"}, {"text-opacity", "100"}};
}

// The run; a thumbnail that was asked for (thumbnailAsked) and not written fails it.
int Live(const LiveSettings& s, const Options& o) {
  const std::string& control = o.control;
  const bool thumbnailAsked = o.haveThumbnail;
  // Declared outside the block below because the commands, the page and the stop callback there
  // hold its control object and must be gone before it.
  CLiveJob job;
  job.SetProgress(LiveProgress(&job));
  LiveReport r;
  HRESULT hr = S_OK;
  {
    // The block bounds the life of all that steers the run: it is set up before the job starts and
    // destroyed before the summary.
    CLiveSignals signals;
    CLiveControl commands(job.Control());
    CControlServer server;
    std::string why;
    // Listening starts before the run, so a path that cannot be used ends the command before any
    // output is begun.
    if (!control.empty() && control != "-" && !server.Listen(control, &why)) return Failed("--control " + why);
    CLivePage page;
    if (!o.pageAddress.empty()) {
      // The page's player plays the first HLS output.
      std::string hlsPlaylist, format, ignored;
      for (const std::string& out : s.outputs) {
        CLiveOutputs::Kind kind;
        // An output that cannot be classified is passed over quietly, since CmdLive has already
        // refused such a one. With no HLS output the playlist stays empty.
        if (CLiveOutputs::Classify(out, &kind, &format, &ignored) && kind == CLiveOutputs::kHls) {
          hlsPlaylist = out;
          break;
        }
      }
      if (!page.Start(o.pageAddress, o.pagePort, &commands, job.Control(), StartSettings(o), hlsPlaylist, &why))
        return Failed("--control-http " + why);
      // The URL holds the token: on stderr once, never in a file.
      fprintf(stderr, "orvane live: the control room: %s\n", page.Url().c_str());
    }
    // Standard input carries commands unless an input reads it; a terminal gives keys.
    const int answers = s.out.path == "-" ? STDERR_FILENO : STDOUT_FILENO;
    // This reads lines even from a terminal. CmdLive has already refused the combination with an
    // input that reads standard input.
    if (control == "-")
      server.ReadLines(STDIN_FILENO, answers);
    else if (!ReadsStdin(s.desktop) && !ReadsStdin(s.camera))
      isatty(STDIN_FILENO) ? server.ReadKeys(STDIN_FILENO) : server.ReadLines(STDIN_FILENO, answers);
    server.StopOn(signals.Fd());
    CLiveRunControl* run = job.Control();
    // The callback only asks for the stop; the main thread stays inside job.Run until the run is
    // over. The progress line is cleared first so that the message starts on an empty one.
    server.Start(&commands, [run] {
      ClearProgress();
      fprintf(stderr, "orvane live: stopping; Ctrl-C again aborts\n");
      run->RequestStop();
    });
    hr = job.Run(s, &r);
    // The page and the server both pass requests to commands, so both are shut down here while it
    // still exists.
    page.Stop();
    server.End();
  }
  ClearProgress();
  if (!r.mix.warning.empty()) fprintf(stderr, "orvane live: %s\n", r.mix.warning.c_str());
  // A failed run prints its warning and its error but no summary.
  if (FAILED(hr)) return Failed(job.Error());

  // 300 frames delivered and 297 mixed make 3 dropped. When more frames were mixed than the
  // driving source delivered, the difference is negative and 0 is shown.
  const LONGLONG dropped = std::max<LONGLONG>(0, r.mix.delivered - r.frames);
  fprintf(stderr, "orvane live: %lld frames mixed, %lld stamped, %ldx%ld; %lld dropped (%lld delivered by the %s)\n",
          (long long)r.frames, (long long)r.mix.passed, (long)r.mix.width, (long)r.mix.height, (long long)dropped,
          (long long)r.mix.delivered, r.driving == 1 ? "desktop" : "camera");
  fprintf(stderr, "orvane live: %lld of %lld captions sent, %lld received%s\n", (long long)r.cuesSent,
          (long long)r.cuesDue, (long long)r.received.size(),
          s.subtitles.empty() ? "" : (", written to " + s.subtitles).c_str());
  if (!s.thumbnail.empty()) {
    // The delay is in seconds and the end in units of 100 ns: 3 s is 30,000,000. A video that ends
    // exactly then still counts as too short.
    const bool tooShort = r.end <= REFERENCE_TIME(s.thumbnailDelay) * 10000000;
    // The joined strings are temporaries that live until the end of this statement, so their
    // c_str() pointers hold for the call.
    fprintf(stderr, "orvane live: %s\n",
            r.thumbnail ? ("thumbnail " + s.thumbnail + ".jpg written").c_str()
            : tooShort  ? ("no thumbnail: the video ends before " + std::to_string(s.thumbnailDelay) + " s").c_str()
                        : ("no thumbnail: the filter could not write " + s.thumbnail + ".jpg").c_str());
  }
  const double video = double(r.end) / 1e7;
  // 10 s of video made in 4 s is 2.50x; a measured time of 0 prints 0.00 and avoids the division.
  fprintf(stderr, "orvane live: %.2f s for %.2f s of video, %.2fx real time%s\n", r.mix.seconds, video,
          r.mix.seconds > 0 ? video / r.mix.seconds : 0.0, s.outputs.empty() ? "; output dropped" : "");
  // With no output the sound went nowhere, so nothing is said about it.
  if (!s.outputs.empty()) {
    if (s.sound.kind != LiveSoundSource::kNone)
      fprintf(stderr, "orvane live: sound from %s%s\n", s.sound.Describe().c_str(),
              r.soundPackets == 0 ? ": nothing came" : "");
    if (!r.soundError.empty())
      fprintf(stderr, "orvane live: the sound stopped early: %s\n", r.soundError.c_str());
  }
  for (const LiveOutputStats& out : r.outputs) fprintf(stderr, "orvane live: %s\n", OutputLine(out, !s.offline).c_str());
  // Captions that did not make it: the files are written without them, and the run says so.
  long long ended = 0, lost = 0;
  for (const LiveUnsentCue& cue : r.unsent) {
    // Each unsent caption is counted under one cause. A refusal comes first and gets a line of its
    // own with its code; the rest are added up as lost after the handover or as not sent before
    // the end.
    if (FAILED(cue.refused))
      fprintf(stderr, "orvane live: the caption at %lld ms was refused by the script stream source"
              " (HRESULT 0x%08X)\n", cue.ms, (unsigned)cue.refused);
    else
      (cue.lost ? lost : ended)++;
  }
  if (lost > 0)
    fprintf(stderr, "orvane live: %lld caption%s handed over never came out of the script stream\n", lost,
            lost == 1 ? "" : "s");
  if (ended > 0)
    fprintf(stderr, "orvane live: %lld caption%s not sent: the run ended first\n", ended,
            ended == 1 ? "" : "s");
  // An unsent caption of whatever cause gives 1. A missing thumbnail does so only when --thumbnail
  // named one; the default one may be absent, as in a run of 2 s.
  return r.unsent.empty() && (r.thumbnail || !thumbnailAsked) ? 0 : 1;
}

}  // namespace

// The order of the steps matters: the sources decide the sound and the default length, and the
// outputs decide the codec and the subtitle file.
int CmdLive(int argc, char** argv) {
  Options o;
  const int parsed = orv::host::ParseCommandLine(Line(&o), argc, argv);
  if (parsed >= 0) return parsed;
  LiveSettings s;
  std::string why;
  // The default desktop is drawn at the output size, so its text can be built only after --size
  // has been read.
  const std::string desktop =
      !o.haveDesktop ? "pattern:" + std::to_string(o.width) + "x" + std::to_string(o.height) + "@30" : o.desktop;
  if (!ParseSource(desktop, &s.desktop, &why)) return Bad("--desktop " + why);
  if (!ParseSource(!o.haveCamera ? "presenter:320x240@30" : o.camera, &s.camera, &why))
    return Bad("--camera " + why);
  if (o.offline && HasDevice(s))
    return Bad("--offline takes no capture device: a device gives its frames as they come");
  const int sound = ChooseSound(o, s, &why);
  if (sound >= 0) return sound;
  // Both sides 0 means --desktop-size was not given. The output size then serves as a box that the
  // desktop is fitted into with its aspect kept; a given size is used as it is, with -1 for a side
  // that follows.
  const bool fitDesktop = !o.desktopSize[0] && !o.desktopSize[1];
  s.desktop.scaleWidth = fitDesktop ? o.width : o.desktopSize[0];
  s.desktop.scaleHeight = fitDesktop ? o.height : o.desktopSize[1];
  s.desktop.fitScale = fitDesktop;
  s.camera.scaleWidth = o.cameraSize[0];
  s.camera.scaleHeight = o.cameraSize[1];
  if (o.control == "-" && (ReadsStdin(s.desktop) || ReadsStdin(s.camera)))
    return Bad("--control - cannot take standard input: an input reads it");
  const int cues = ReadCues(o.captions, &s.cues);
  if (cues >= 0) return cues;
  // Mixed at a width of whole multiples of 4, written at the width asked for;
  // the pictures placed within that width.
  s.width = orv::host::MixedWidth(o.width);
  s.height = o.height;
  s.out.width = o.width;
  // A length given by the user wins, including the 0 of unlimited. Otherwise a capture device runs
  // until stopped and other sources for 10 s.
  s.seconds = o.haveSeconds ? o.seconds : HasDevice(s) ? 0 : 10;
  // Applies only when --out was not given at all; with --out none the list stays empty, and
  // nothing is encoded.
  if (o.outs.empty() && !o.noOutput) o.outs.push_back("live.mp4");
  s.outputs = o.outs;
  s.hlsWindow = o.hlsWindow;
  for (const std::string& out : o.outs) {
    CLiveOutputs::Kind kind;
    std::string format;
    if (!CLiveOutputs::Classify(out, &kind, &format, &why)) return Bad("--out " + why);
    // The first plain file becomes the main output and names the subtitles. For a network stream,
    // a.mkv and b.mp4 that is a.mkv, with a.srt beside it.
    if (kind == CLiveOutputs::kFile && s.out.path.empty()) s.out.path = out;
  }
  if (!o.outs.empty()) {
    // A live encoder's settings: fast, and no frames held back.
    s.out.codec = "libx264";
    s.out.options = "preset=veryfast:tune=zerolatency";
    // A sound source of our own is encoded once, to AAC, which every output's container takes; the
    // camera file's audio is copied when it is AAC already.
    if (s.sound.kind != LiveSoundSource::kNone) s.out.audioCodec = "aac";
  }
  // With only streams or playlists there is no such file, and s.subtitles stays empty.
  if (!s.out.path.empty()) s.subtitles = SubRipPath(s.out.path);
  s.thumbnail = o.thumbnail;
  s.offline = o.offline;
  // The first argument, the mixed width, is ignored in favour of the width asked for; measured
  // from the mixed width, a camera at the right edge could reach into the columns that are cropped
  // off. Both values are captured by copy.
  s.placeCamera = [place = o.cameraPlace, shown = o.width](LONG, LONG H, LONG w, LONG h, int* x, int* y) {
    place.Place(shown, H, w, h, x, y);
  };
  // Centres the desktop: 960x720 in 1280x720 goes to x = 160, y = 0. A desktop larger than the
  // output gets 0, not a negative place, so its top-left part shows.
  s.placeDesktop = [shown = o.width](LONG, LONG H, LONG w, LONG h, int* x, int* y) {
    *x = int(std::max<LONG>(0, (shown - w) / 2));
    *y = int(std::max<LONG>(0, (H - h) / 2));
  };
  s.captionStyle = o.captionStyle;
  return orv::host::WithGraphClasses([&] { return Live(s, o); });
}
