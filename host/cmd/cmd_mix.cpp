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

using orvhost::Heading;
using orvhost::OptionArg;
using orvhost::ParseInts;
using orvhost::SetFlag;
using orvhost::Widen;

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
  std::string needsEncoder;  // the first option given that only an encoder takes
  std::string background;
  LONGLONG frames = 0;
  bool realtime = false;
};

// Of the options of one input ("--in1", "--key2"): 0 for input 1, 1 for input 2.
int Input(const OptionArg& a) { return a.name.back() == '2' ? 1 : 0; }

// The command line of orvane mix, its options taken into *o.
orvhost::CommandLine Line(Options* o) {
  using Arg = const OptionArg&;
  orvhost::CommandLine line = {
      "mix",
      "[--in1 SRC] [--in2 SRC] --size WxH [--out FILE | --out -] [--format NAME] [--codec NAME] [options]",
      "Mixes one or two videos through the video mixer (\"Orvane Video Mixer\", registered with 'orvane "
      "register'): the background, then each input unscaled at its position, the main input on top. The "
      "input with the shorter frame period drives: each of its frames makes one output frame, with its "
      "times, showing the other input's latest frame. Prints which input drives and, at the end, 'N frames "
      "mixed, WxH, T s, F fps' on stderr.",
      {
          Heading("inputs (at least one)"),
          {"--in1, --in2", "SRC",
           "input 1 (\"DesktopVideo\") and input 2 (\"CamVideo\"): a video file FFmpeg's libraries read ('-' "
           "for standard input), raw frames with --raw1/--raw2, or pattern:WxH[@FPS], a moving synthetic "
           "picture (a file of that name: ./pattern:...)",
           [o](Arg a) -> std::string {
             if (!*a.value) return a.name + " needs a file name, '-' or pattern:WxH";
             o->in[Input(a)] = a.value;
             o->haveIn[Input(a)] = true;
             return "";
           }},
          {"--raw1, --raw2", "WxH[@FPS]", "the input is raw BGR24 frames, top-down (default 25 fps)",
           [o](Arg a) -> std::string {
             VideoJobInput& in = o->input[Input(a)];
             if (!ParseFrameSize(a.value, &in.width, &in.height, &in.fps))
               return a.name + " needs WxH or WxH@FPS, sides 1 to 16384, FPS above 0 up to 1000";
             o->haveRaw[Input(a)] = true;
             return "";
           }},
          {"--frames", "N", "stop after N frames of the driving input",
           [o](Arg a) {
             return orvhost::ParseFrameCount(a.value, &o->frames) ? ""
                                                                  : "--frames needs a whole number above 0";
           }},
          Heading("output"),
          {"--size", "WxH", "the output frame size",
           orvhost::TakeFrameSize(&o->width, &o->height, nullptr, &o->haveSize)},
          orvhost::OutOption(&o->out, &o->haveOut, "mixed"),
          orvhost::CodecOption(&o->out, &o->haveCodec),
          Heading("mixing"),
          {"--pos1, --pos2", "X,Y",
           "where the input's bottom-left corner goes, counted from the output's bottom-left corner "
           "(default 0,0)",
           [o](Arg a) -> std::string {
             int count = 0;
             return ParseInts(a.value, 2, 2, -100000, 100000, o->pos[Input(a)], &count)
                        ? ""
                        : a.name + " needs X,Y";
           }},
          {"--key1, --key2", "B,G,R,TOL[,D]",
           "chroma key: pixels within TOL of the colour (blue, green, red) are left out; D nonzero leaves "
           "out only those whose strongest channel leads by more than 20",
           [o](Arg a) -> std::string {
             int k[5] = {0, 0, 0, 0, 0}, count = 0;
             if (!ParseInts(a.value, 4, 5, -100000, 100000, k, &count) || k[0] < 0 || k[0] > 255 ||
                 k[1] < 0 || k[1] > 255 || k[2] < 0 || k[2] > 255)
               return a.name + " needs B,G,R,TOL[,DOMINANCE] with B, G and R from 0 to 255";
             o->key[Input(a)] = {true, k[0], k[1], k[2], k[3], count == 5 ? k[4] : 0};
             return "";
           }},
          {"--main", "1|2", "the input drawn on top (default 1)",
           [o](Arg a) {
             const std::string m = a.value;
             o->mainInput = m == "2" ? 2 : 1;
             return m == "1" || m == "2" ? "" : "--main needs 1 or 2";
           }},
          {"--background", "FILE", "BMP, JPEG or GIF picture stretched over the whole output",
           [o](Arg a) {
             o->background = a.value;
             return *a.value ? "" : "--background needs a file name";
           }},
          Heading("pacing"),
          {"--realtime", "",
           "the inputs go by the clock, as capture devices do, and the mixer may skip frames (default: as "
           "fast as they mix, no frame skipped)",
           SetFlag(&o->realtime)},
      }};
  orvhost::InsertRows(&line.options, "--codec",
                      orvhost::EncodingOptions(&o->out, {&o->input[0], &o->input[1]}, &o->needsEncoder));
  return line;
}

// Parses the arguments: -1 to go on, else the exit status.
int Parse(int argc, char** argv, Options* o) {
  const orvhost::CommandLine line = Line(o);
  const int parsed = orvhost::ParseCommandLine(line, argc, argv);
  if (parsed >= 0) return parsed;
  auto bad = [&line](const std::string& message) { return orvhost::BadArgument(line, message); };
  if (!o->haveIn[0] && !o->haveIn[1]) return bad("give at least one input: --in1 SRC or --in2 SRC");
  if (o->haveIn[0] && o->haveIn[1] && o->in[0] == "-" && o->in[1] == "-")
    return bad("only one input can be standard input");
  if (!o->haveSize) return bad("give the output size: --size WxH");
  const std::string output = orvhost::OutputProblem(o->out, o->haveOut, o->haveCodec, o->needsEncoder);
  if (!output.empty()) return bad(output.c_str());
  for (int i = 0; i < 2; i++) {
    const std::string n = std::to_string(i + 1);
    VideoJobInput& in = o->input[i];
    if (o->haveRaw[i] && !o->haveIn[i]) return bad("--raw" + n + " describes the frames of --in" + n);
    if (!o->haveIn[i]) continue;
    const std::string& src = o->in[i];
    if (src.compare(0, 8, "pattern:") == 0) {
      if (o->haveRaw[i]) return bad("--raw" + n + " describes a file, not a pattern");
      if (!ParseFrameSize(src.c_str() + 8, &in.width, &in.height, &in.fps))
        return bad("--in" + n + " pattern:WxH[@FPS] needs sides 1 to 16384, FPS above 0 up to 1000");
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
  orvhost::CFirstFailure calls;
  calls.Record("SetOutputSize", b->SetOutputSize(o.width, o.height));
  // The stored sizes are the inputs' (the mixer draws each at its own size).
  CVideoFileSource* s1 = job.Source(1);
  CVideoFileSource* s2 = job.Source(2);
  BlendraSettings now = {};
  calls.Record("GetSettings", b->GetSettings(&now));
  calls.Record("SetSettings",
               b->SetSettings(o.pos[0][0], o.pos[0][1], s1 ? s1->Width() : now.width1,
                              s1 ? s1->Height() : now.height1, o.pos[1][0], o.pos[1][1],
                              s2 ? s2->Width() : now.width2, s2 ? s2->Height() : now.height2, o.mainInput));
  for (int i = 0; i < 2; i++) {
    const Key& k = o.key[i];
    if (k.on)
      calls.Record("SetChromaKey", b->SetChromaKey(i + 1, TRUE, k.b, k.g, k.r, k.tolerance, k.dominance));
  }
  if (calls.Failed()) {
    *why = calls.Refusal("the mixer");
    return calls.Result();
  }
  HRESULT hr = S_OK;
  if (!o.background.empty()) {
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
  std::string why;
  hr = orvhost::CreateFilter(orvhost::kVideoMixer, &filter, &b, &why);
  if (FAILED(hr)) return Failed(why, hr);
  int status = 0;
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
