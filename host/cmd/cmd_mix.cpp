// orvane mix: mixes one or two videos through the video mixer, created by
// its CLSID and steered through IBlendra: sources -> BlendraFilter -> writer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "cmdutil.h"
#include "commands.h"
#include "hostutil.h"
#include "mixjob.h"
#include "orvane/blendrafilter.h"
#include "orvgraph.h"
#include "orvwin.h"

namespace {

using orvhost::ParseInts;
using orvhost::Widen;

void Usage(FILE* out) {
  fprintf(out,
          "usage: orvane mix [--in1 SRC] [--in2 SRC] --size WxH [--out FILE | --out -] [--codec NAME]\n"
          "                  [options]\n"
          "\n"
          "Mixes one or two videos through the video mixer (\"Orvane Video Mixer\", registered with\n"
          "'orvane register'): the background, then each input unscaled at its position, the main\n"
          "input on top. The input with the shorter frame period drives: each of its frames makes one\n"
          "output frame, with its times, showing the other input's latest frame. Prints which input\n"
          "drives and, at the end, 'N frames mixed, WxH, T s, F fps' on stderr.\n"
          "\n"
          "inputs (at least one):\n"
          "  --in1 SRC, --in2 SRC   input 1 (\"DesktopVideo\") and input 2 (\"CamVideo\"): a video file\n"
          "                         FFmpeg's libraries read ('-' for standard input), raw frames with\n"
          "                         --raw1/--raw2, or pattern:WxH[@FPS], a moving synthetic picture\n"
          "                         (a file of that name: ./pattern:...)\n"
          "  --raw1 WxH[@FPS], --raw2 WxH[@FPS]\n"
          "                         the input is raw BGR24 frames, top-down (default 25 fps)\n"
          "  --frames N             stop after N frames of the driving input\n"
          "output:\n"
          "  --size WxH             the output frame size\n"
          "  --out FILE             container from the extension (.mkv, .avi, .mp4, ...); written under\n"
          "                         a temporary name and renamed when complete\n"
          "  --out -                raw BGR24 frames, top-down, on standard output\n"
          "                         (no --out: frames are mixed and dropped)\n"
          "  --codec NAME           encoder for --out FILE (ffv1, libx264, rawvideo, ...; default: the\n"
          "                         container's)\n"
          "mixing:\n"
          "  --pos1 X,Y, --pos2 X,Y where the input's bottom-left corner goes, counted from the\n"
          "                         output's bottom-left corner (default 0,0)\n"
          "  --key1 B,G,R,TOL[,D], --key2 B,G,R,TOL[,D]\n"
          "                         chroma key: pixels within TOL of the colour (blue, green, red) are\n"
          "                         left out; D nonzero leaves out only those whose strongest channel\n"
          "                         leads by more than 20\n"
          "  --main 1|2             the input drawn on top (default 1)\n"
          "  --background FILE      BMP, JPEG or GIF picture stretched over the whole output\n"
          "pacing:\n"
          "  --realtime             the inputs go by the clock, as capture devices do, and the mixer may\n"
          "                         skip frames (default: as fast as they mix, no frame skipped)\n");
}

struct Key {
  bool on = false;
  int b = 0, g = 255, r = 0, tolerance = 20, dominance = 0;
};

struct Options {
  std::string in[2];
  bool haveIn[2] = {false, false};
  bool haveRaw[2] = {false, false};
  VideoJobInput input[2];
  int pos[2][2] = {{0, 0}, {0, 0}};
  Key key[2];
  int mainInput = 1;
  LONG width = 0, height = 0;
  bool haveSize = false;
  VideoJobOutput out;
  bool haveOut = false, haveCodec = false;
  std::string background;
  LONGLONG frames = 0;
  bool realtime = false;
};

int Bad(const std::string& message) { return orvhost::BadArgument("mix", message); }

// Input number of "--in1" style options: 1, 2, or 0 for another option.
int Which(const std::string& a, const char* stem) {
  const size_t n = strlen(stem);
  if (a.size() != n + 1 || a.compare(0, n, stem) != 0) return 0;
  return a[n] == '1' ? 1 : a[n] == '2' ? 2 : 0;
}

// Parses the arguments: -1 to go on, else the exit status.
int Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    }
    if (a == "--realtime") {
      o->realtime = true;
      continue;
    }
    if (a.compare(0, 2, "--") != 0 || i + 1 >= argc) {
      fprintf(stderr, "orvane mix: unexpected argument '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    }
    const char* v = argv[++i];
    int n = 0;
    if ((n = Which(a, "--in"))) {
      if (!*v) return Bad(a + " needs a file name, '-' or pattern:WxH");
      o->in[n - 1] = v;
      o->haveIn[n - 1] = true;
    } else if ((n = Which(a, "--raw"))) {
      VideoJobInput& in = o->input[n - 1];
      if (!ParseFrameSize(v, &in.width, &in.height, &in.fps))
        return Bad(a + " needs WxH or WxH@FPS, sides 1 to 16384, FPS above 0 up to 1000");
      o->haveRaw[n - 1] = true;
    } else if ((n = Which(a, "--pos"))) {
      int count = 0;
      if (!ParseInts(v, 2, 2, -100000, 100000, o->pos[n - 1], &count)) return Bad(a + " needs X,Y");
    } else if ((n = Which(a, "--key"))) {
      int k[5] = {0, 0, 0, 0, 0}, count = 0;
      if (!ParseInts(v, 4, 5, -100000, 100000, k, &count) || k[0] < 0 || k[0] > 255 || k[1] < 0 ||
          k[1] > 255 || k[2] < 0 || k[2] > 255)
        return Bad(a + " needs B,G,R,TOL[,DOMINANCE] with B, G and R from 0 to 255");
      Key& key = o->key[n - 1];
      key.on = true;
      key.b = k[0];
      key.g = k[1];
      key.r = k[2];
      key.tolerance = k[3];
      key.dominance = count == 5 ? k[4] : 0;
    } else if (a == "--main") {
      const std::string m = v;
      if (m != "1" && m != "2") return Bad("--main needs 1 or 2");
      o->mainInput = m == "1" ? 1 : 2;
    } else if (a == "--size") {
      if (!ParseFrameSize(v, &o->width, &o->height, nullptr))
        return Bad("--size needs WxH, sides 1 to 16384");
      o->haveSize = true;
    } else if (a == "--out") {
      if (!*v) return Bad("--out needs a file name or '-'");
      o->out.path = v;
      o->haveOut = true;
    } else if (a == "--codec") {
      if (!*v) return Bad("--codec needs an encoder name");
      o->out.codec = v;
      o->haveCodec = true;
    } else if (a == "--background") {
      if (!*v) return Bad("--background needs a file name");
      o->background = v;
    } else if (a == "--frames") {
      if (!orvhost::ParseFrameCount(v, &o->frames)) return Bad("--frames needs a whole number above 0");
    } else {
      fprintf(stderr, "orvane mix: unexpected argument '%s'\n", a.c_str());
      return 2;
    }
  }
  if (!o->haveIn[0] && !o->haveIn[1]) return Bad("give at least one input: --in1 SRC or --in2 SRC");
  if (o->haveIn[0] && o->haveIn[1] && o->in[0] == "-" && o->in[1] == "-")
    return Bad("only one input can be standard input");
  if (!o->haveSize) return Bad("give the output size: --size WxH");
  if (o->haveCodec && (!o->haveOut || o->out.path == "-"))
    return Bad("--codec needs --out FILE (standard output takes raw frames)");
  for (int i = 0; i < 2; i++) {
    const std::string n = std::to_string(i + 1);
    VideoJobInput& in = o->input[i];
    if (o->haveRaw[i] && !o->haveIn[i]) return Bad("--raw" + n + " describes the frames of --in" + n);
    if (!o->haveIn[i]) continue;
    const std::string& src = o->in[i];
    if (src.compare(0, 8, "pattern:") == 0) {
      if (o->haveRaw[i]) return Bad("--raw" + n + " describes a file, not a pattern");
      if (!ParseFrameSize(src.c_str() + 8, &in.width, &in.height, &in.fps))
        return Bad("--in" + n + " pattern:WxH[@FPS] needs sides 1 to 16384, FPS above 0 up to 1000");
      in.kind = VideoJobInput::kPattern;
    } else {
      in.path = src;
      in.kind = o->haveRaw[i] ? VideoJobInput::kRaw : VideoJobInput::kFile;
    }
  }
  return -1;
}

int Failed(const std::string& what, HRESULT hr) { return orvhost::Failed("mix", what, hr); }

// The mixer's settings from the options; the background last, once the
// output size is set, so that a picture that does not decode shows here.
// `why` says what failed.
HRESULT Apply(IBlendra* b, const Options& o, const CMixJob& job, std::string* why) {
  HRESULT hr = S_OK;
  auto call = [&](const char* name, HRESULT r) {
    if (SUCCEEDED(hr) && FAILED(r)) {
      hr = r;
      *why = std::string("the mixer refused ") + name;
    }
  };
  call("SetOutputSize", b->SetOutputSize(o.width, o.height));
  // The stored sizes are the inputs' (the mixer draws each at its own size).
  CVideoFileSource* s1 = job.Source(1);
  CVideoFileSource* s2 = job.Source(2);
  BlendraSettings now = {};
  call("GetSettings", b->GetSettings(&now));
  call("SetSettings",
       b->SetSettings(o.pos[0][0], o.pos[0][1], s1 ? s1->Width() : now.width1,
                      s1 ? s1->Height() : now.height1, o.pos[1][0], o.pos[1][1],
                      s2 ? s2->Width() : now.width2, s2 ? s2->Height() : now.height2, o.mainInput));
  for (int i = 0; i < 2; i++) {
    const Key& k = o.key[i];
    if (k.on) call("SetChromaKey", b->SetChromaKey(i + 1, TRUE, k.b, k.g, k.r, k.tolerance, k.dominance));
  }
  if (SUCCEEDED(hr) && !o.background.empty()) {
    hr = b->SetBackgroundImage(Widen(o.background).c_str());
    if (FAILED(hr)) {
      // It decoded before the run: what failed is the stretching.
      *why = orvhost::PictureProblem(o.background, 0, 0);
      if (why->empty())
        *why = o.background + " cannot be stretched to the output's " + std::to_string(o.width) + "x" +
               std::to_string(o.height) + ": too large for the mixer to resample; make the picture smaller";
    }
  }
  return hr;
}

int Mix(const Options& o) {
  CMixJob job;
  // Before the output's temporary file is made.
  orvhost::CJobCancel cancel(job);
  // The run ends with the file inputs, not with an endless pattern that drives.
  job.EndWithFiniteInput(true);
  HRESULT hr = job.Prepare(o.haveIn[0] ? &o.input[0] : nullptr, o.haveIn[1] ? &o.input[1] : nullptr, o.out,
                           o.frames, o.realtime);
  if (FAILED(hr)) return Failed(job.Error(), hr);

  IBaseFilter* filter = nullptr;
  IBlendra* b = nullptr;
  if (orvhost::CreateFilter("mix", CLSID_BlendraFilter, "the video mixer", "libBlendraFilter.so",
                            IID_IBlendra, "IBlendra", &filter, reinterpret_cast<void**>(&b)))
    return 1;
  int status = 0;
  std::string why;
  hr = Apply(b, o, job, &why);
  if (FAILED(hr)) status = Failed(why, hr);

  if (status == 0) {
    const int d = job.DrivingInput();
    const CVideoFileSource* s = job.Source(d);
    const REFERENCE_TIME period = s->FrameDuration();
    fprintf(stderr, "orvane mix: input %d (%s, %ldx%ld, %.3f fps) drives the output\n", d,
            d == 1 ? "DesktopVideo" : "CamVideo", long(s->Width()), long(s->Height()),
            period > 0 ? 1e7 / double(period) : 0.0);
    MixJobReport report;
    status = orvhost::RunJob("mix", job, filter, "frames mixed", &report);
  }
  b->Release();
  filter->Release();
  return status;
}

}  // namespace

int CmdMix(int argc, char** argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  if (parsed >= 0) return parsed;
  // The mixer only says that it failed: say why here, before the run.
  if (!o.background.empty() && orvhost::CheckPicture("mix", o.background, 0, 0)) return 1;
  return orvhost::WithGraphClasses([&] { return Mix(o); });
}
