// orvane mix: mixes one or two videos through the video mixer, created by
// its CLSID and steered through IBlendra: sources -> BlendraFilter ->
// [[stream clock ->] StampFilter for --clock ->] writer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>
#include <vector>

#include "cmdutil.h"
#include "commands.h"
#include "hostutil.h"
#include "mixjob.h"
#include "orvane/blendrafilter.h"
#include "orvgraph.h"
#include "orvwin.h"
#include "pictures.h"
#include "textoptions.h"

namespace {

using orv::host::Heading;
using orv::host::OptionArg;
using orv::host::ParseInts;
using orv::host::SetFlag;
using orv::host::Widen;

// Apply passes a key to the mixer only when `on` is set, which ParseKey does once a value has
// parsed. The other defaults never reach the mixer.
struct Key {
  bool on = false;
  int b = 0, g = 255, r = 0, tolerance = 20, dominance = 0;
};

// Filled by the option handlers while the command line is parsed, then completed by Parse. Arrays
// hold input 1 at index 0 and input 2 at index 1, while mainInput and streamsFrom keep the user's
// 1 or 2.
struct Options {
  std::string in[2];
  bool haveIn[2] = {false, false};
  bool haveRaw[2] = {false, false};
  VideoJobInput input[2];
  orv::host::Position place[2];  // default 0,0
  // Worked out by Apply in its own copy of the options, because a place can depend on the input's
  // size, known only once the job has opened its sources.
  int pos[2][2] = {{0, 0}, {0, 0}};  // where place puts each input
  Key key[2];
  int mainInput = 1;
  LONG width = 0, height = 0;
  bool haveSize = false;
  VideoJobOutput out;
  bool haveOut = false, haveCodec = false;
  orv::host::StreamOptions streams;
  int streamsFrom = 0;  // 0: the driving input
  std::string needsEncoder;  // the first option given that only an encoder takes
  std::string background;
  LONGLONG frames = 0;
  bool realtime = false;
  int clock = -1;  // --clock: a text mode of the watermark, or kClockStream; -1 none
  orv::host::TextStyle textStyle;
};

// Of the options of one input ("--in1", "--key2"): 0 for input 1, 1 for input 2.
int Input(const OptionArg& a) { return a.name.back() == '2' ? 1 : 0; }

// COLOUR,TOL[,DOMINANCE] of --key1 and --key2. The old B,G,R,TOL[,D] form
// is refused with its spelling in the new one.
std::string ParseKey(const OptionArg& a, Key* key) {
  const std::string value = a.value;
  const size_t comma = value.find(',');
  COLORREF colour = 0;
  int k[2] = {0, 0}, count = 0;
  // The new form is tried first. An old value of four or five numbers cannot pass as one, since
  // three or four numbers would follow its first comma and at most two are accepted here.
  if (comma != std::string::npos && orv::host::ParseColour(value.substr(0, comma).c_str(), &colour) &&
      ParseInts(value.c_str() + comma + 1, 1, 2, -100000, 100000, k, &count)) {
    *key = {true, GetBValue(colour), GetGValue(colour), GetRValue(colour), k[0], count == 2 ? k[1] : 0};
    return "";
  }
  const std::string needs = a.name + " needs COLOUR,TOL[,DOMINANCE], the colour red first (RRGGBB, #RRGGBB or "
                                     "a CSS name): " + a.name + " lime,40";
  // Only a value that fits the old form completely, with its three colour parts at most 255, gets
  // the translated hint. Anything else gets the plain message.
  int old[5] = {0, 0, 0, 0, 0};
  if (!ParseInts(a.value, 4, 5, 0, 100000, old, &count) || old[0] > 255 || old[1] > 255 || old[2] > 255)
    return needs;
  char now[48];
  // The old order was blue, green, red, so the indexes run backwards: 255,0,0,40 becomes
  // 0000FF,40, and a fifth number is appended as the dominance. The temporary string behind
  // c_str() lives until the end of this statement, long enough for snprintf.
  snprintf(now, sizeof now, "%02X%02X%02X,%d%s", old[2], old[1], old[0], old[3],
           count == 5 ? ("," + std::to_string(old[4])).c_str() : "");
  return a.name + " " + value + ": the key's colour is no longer blue,green,red in decimal; " + needs +
         " (here " + a.name + " " + now + ")";
}

// The command line of orvane mix, its options taken into *o.
orv::host::CommandLine Line(Options* o) {
  using Arg = const OptionArg&;
  // The handlers below keep the pointer `o` and write through it when they run, so the Options
  // must outlive the returned line. A handler returns an empty string to accept its value, else
  // the message to show.
  orv::host::CommandLine line = {
      "mix",
      "[--in1 SRC] [--in2 SRC] --size WxH [--out FILE | --out -] [--format NAME] [--codec NAME] [options]",
      "Mixes one or two videos through the video mixer (\"Orvane Video Mixer\", registered, else loaded from orvane's "
      "own folder): the background, then each input at its position (the mixer draws it unscaled; --size1 and "
      "--size2 scale it before), the main input on top. The "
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
          {"--size1, --size2", "WxH|W:-1",
           "scale the input to WxH, or to W wide (-1:H: H high) keeping its aspect, with libswscale "
           "(bicubic); a pattern is drawn at that size",
           [o](Arg a) -> std::string {
             VideoJobInput& in = o->input[Input(a)];
             if (!ParseScaleSize(a.value, &in.scaleWidth, &in.scaleHeight))
               return a.name + " needs WxH, W:-1 or -1:H, sides 1 to 16384";
             return "";
           }},
          {"--frames", "N", "stop after N frames of the driving input",
           [o](Arg a) {
             return orv::host::ParseFrameCount(a.value, &o->frames) ? ""
                                                                  : "--frames needs a whole number above 0";
           }},
          Heading("output"),
          {"--size", "WxH",
           "the output frame size (a width that is not a multiple of 4 is mixed at the next one and the "
           "file cropped to it)",
           orv::host::TakeFrameSize(&o->width, &o->height, nullptr, &o->haveSize)},
          orv::host::OutOption(&o->out, &o->haveOut, "mixed"),
          orv::host::CodecOption(&o->out, &o->haveCodec),
          Heading("mixing"),
          {"--pos1, --pos2", "POS",
           std::string("where the input goes, at its size (default 0,0): ") + orv::host::kPositionHelp,
           [o](Arg a) { return orv::host::TakePosition(&o->place[Input(a)])(a); }},
          {"--key1, --key2", "COLOUR,TOL[,D]",
           "chroma key: pixels within TOL of the colour (red first: RRGGBB, #RRGGBB or a CSS name; lime,40) "
           "are left out; D nonzero leaves out only those whose strongest channel leads by more than 20",
           [o](Arg a) { return ParseKey(a, &o->key[Input(a)]); }},
          {"--main", "1|2", "the input drawn on top (default 1)",
           [o](Arg a) {
             const std::string m = a.value;
             // Anything but 2 is stored as 1 here, but the next line still refuses a value that is
             // neither 1 nor 2.
             o->mainInput = m == "2" ? 2 : 1;
             return m == "1" || m == "2" ? "" : "--main needs 1 or 2";
           }},
          {"--background", "FILE",
           "any picture FFmpeg's libraries decode (PNG, WebP, TIFF, BMP, JPEG, GIF, ...), stretched over the "
           "whole output; where it is transparent, the output's black shows through",
           [o](Arg a) {
             o->background = a.value;
             return *a.value ? "" : "--background needs a file name";
           }},
          Heading("clock (through the watermark filter, \"Orvane Watermark Filter\", after the mixer)"),
          orv::host::ClockOption(&o->clock),
          orv::host::TextOutlineOption(&o->textStyle),
          orv::host::TextBoxOption(&o->textStyle),
          Heading("pacing"),
          {"--realtime", "",
           "the inputs go by the clock, as capture devices do, and the mixer may skip frames (default: as "
           "fast as they mix, no frame skipped)",
           SetFlag(&o->realtime)},
          Heading("set-up"),
          orv::host::NoFallbackOption(),
      }};
  // These rows are shared with the job's output settings, so they are added after the literal
  // table is built. --streams-from follows them because it belongs to the same group.
  orv::host::AddStreamOptions(&line.options, &o->out, &o->streams);
  line.options.push_back({"--streams-from", "1|2",
                          "the input whose other streams the output keeps (default: the driving input, or "
                          "the other one when only that one is a file)",
                          [o](Arg a) {
                            const std::string m = a.value;
                            // Zero means both "not given" and "not understood" here. The second
                            // case is refused at once, so after parsing a zero can only mean the
                            // default.
                            o->streamsFrom = m == "1" ? 1 : m == "2" ? 2 : 0;
                            return o->streamsFrom ? "" : "--streams-from needs 1 or 2";
                          }});
  // The encoding rows are placed by the name of the --codec row, so renaming that row means
  // changing this call too. They are given both inputs as well as the output, and note in
  // needsEncoder the first option that needs an encoder.
  orv::host::InsertRows(&line.options, "--codec",
                      orv::host::EncodingOptions(&o->out, {&o->input[0], &o->input[1]}, &o->needsEncoder));
  return line;
}

// Parses the arguments: -1 to go on, else the exit status.
int Parse(int argc, char** argv, Options* o) {
  const orv::host::CommandLine line = Line(o);
  const int parsed = orv::host::ParseCommandLine(line, argc, argv);
  // A status of 0 or more means the run ends here with that exit status. Only a negative one goes
  // on to the checks that involve several options, which no single handler can make because
  // options come in any order.
  if (parsed >= 0) return parsed;
  auto bad = [&line](const std::string& message) { return orv::host::BadArgument(line, message); };
  if (!o->haveIn[0] && !o->haveIn[1]) return bad("give at least one input: --in1 SRC or --in2 SRC");
  // Standard input is one stream and cannot feed two readers.
  if (o->haveIn[0] && o->haveIn[1] && o->in[0] == "-" && o->in[1] == "-")
    return bad("only one input can be standard input");
  if (!o->haveSize) return bad("give the output size: --size WxH");
  // The width as asked for, not rounded to a multiple of 4, so that the writer knows where to crop
  // the mixer's wider rows.
  o->out.width = o->width;
  const std::string output = orv::host::OutputProblem(o->out, o->haveOut, o->haveCodec, o->needsEncoder,
                                                           o->streams.audioEncoder);
  if (!output.empty()) return bad(output.c_str());
  if (o->clock < 0 && (o->textStyle.outline || o->textStyle.box))
    return bad("--text-outline and --text-box are the clock's: give --clock");
  // streamsFrom counts from 1, so the index is one less. The zero test comes first and keeps the
  // index from becoming -1.
  if (o->streamsFrom && !o->haveIn[o->streamsFrom - 1])
    return bad("--streams-from " + std::to_string(o->streamsFrom) + " names an input not given");
  bool files = false;
  for (int i = 0; i < 2; i++) {
    const std::string n = std::to_string(i + 1);
    VideoJobInput& in = o->input[i];
    // Tested before inputs not given are skipped, otherwise a --raw2 without --in2 would be
    // ignored silently.
    if (o->haveRaw[i] && !o->haveIn[i]) return bad("--raw" + n + " describes the frames of --in" + n);
    if (!o->haveIn[i]) continue;
    const std::string& src = o->in[i];
    // Only a name that starts with these 8 characters is a pattern, so ./pattern:x is still opened
    // as a file.
    if (src.compare(0, 8, "pattern:") == 0) {
      if (o->haveRaw[i]) return bad("--raw" + n + " describes a file, not a pattern");
      // The size goes into the same fields that --raw fills, which is why the two are refused
      // together just above.
      if (!ParseFrameSize(src.c_str() + 8, &in.width, &in.height, &in.fps))
        return bad("--in" + n + " pattern:WxH[@FPS] needs sides 1 to 16384, FPS above 0 up to 1000");
      in.kind = VideoJobInput::kPattern;
    } else {
      in.path = src;
      in.kind = o->haveRaw[i] ? VideoJobInput::kRaw : VideoJobInput::kFile;
    }
    // The cut applies to each video file.
    if (in.kind == VideoJobInput::kFile) {
      files = true;
      in.start = o->streams.start;
      in.duration = o->streams.duration;
    }
  }
  // One video file is enough: with a file and a pattern, the cut applies to the file and the
  // pattern runs uncut.
  if (o->streams.cut && !files) return bad("--start and --duration cut video files (--in1/--in2 FILE)");
  return -1;
}

int Failed(const std::string& what, HRESULT hr) { return orv::host::Failed("mix", what, hr); }

// The mixer's settings from the options; the background (the file the
// mixer decodes, `background`) last, once the output size is set, so that
// the mixer builds it here. `why` says what failed.
HRESULT Apply(IBlendra* b, Options o, const CMixJob& job, const std::string& background, std::string* why) {
  // Each call below is made even if an earlier one failed. The first failure is kept and looked at
  // once, after the last setting.
  orv::host::CFirstFailure calls;
  // The mixer's rows are whole multiples of 4 pixels; the writer crops to the width asked for.
  calls.Record("SetOutputSize", b->SetOutputSize(orv::host::MixedWidth(o.width), o.height));
  // The stored sizes are the inputs' (the mixer draws each at its own size).
  CVideoFileSource* s1 = job.Source(1);
  CVideoFileSource* s2 = job.Source(2);
  for (int i = 0; i < 2; i++) {
    const CVideoFileSource* s = i == 0 ? s1 : s2;
    // Places are reckoned in the width asked for, not the mixed one. For a width of 1918 the mixer
    // works at 1920 and the file is cropped, so an input placed against the right edge must end at
    // 1918. An input not given counts as 0 by 0.
    o.place[i].Place(o.width, o.height, s ? s->Width() : 0, s ? s->Height() : 0, &o.pos[i][0], &o.pos[i][1]);
  }
  // SetSettings takes the sizes of both inputs at once, so for an input not given the mixer's
  // present size is read and handed back unchanged.
  BlendraSettings now = {};
  calls.Record("GetSettings", b->GetSettings(&now));
  calls.Record("SetSettings",
               b->SetSettings(o.pos[0][0], o.pos[0][1], s1 ? s1->Width() : now.width1,
                              s1 ? s1->Height() : now.height1, o.pos[1][0], o.pos[1][1],
                              s2 ? s2->Width() : now.width2, s2 ? s2->Height() : now.height2, o.mainInput));
  for (int i = 0; i < 2; i++) {
    const Key& k = o.key[i];
    // An input without a key keeps whatever the mixer starts with. The mixer numbers its inputs
    // from 1.
    if (k.on)
      calls.Record("SetChromaKey", b->SetChromaKey(i + 1, TRUE, k.b, k.g, k.r, k.tolerance, k.dominance));
  }
  if (calls.Failed()) {
    *why = calls.Refusal("the mixer");
    return calls.Result();
  }
  HRESULT hr = S_OK;
  if (!background.empty()) {
    hr = b->SetBackgroundImage(Widen(background).c_str());
    // It decoded before the run: what failed is the stretching.
    if (FAILED(hr))
      *why = o.background + " cannot be stretched to the output's " + std::to_string(o.width) + "x" +
             std::to_string(o.height) + ": too large for the mixer to resample; make the picture smaller";
  }
  return hr;
}

// What draws the clock after the mixer: the watermark filter with the text
// of orvane stamp's defaults (Arial 24, white, at 10,10) and, for the
// video's own time, the stream clock ahead of it.
struct Clock {
  // The references taken by Make are held here and released by the destructor, also when Make
  // fails halfway. `stamp` and `w` come from the same creation, and `stream` stays null unless
  // SetClock provides one.
  IBaseFilter* stamp = nullptr;
  IWatermark* w = nullptr;
  IBaseFilter* stream = nullptr;
  ~Clock() {
    orv::host::SafeRelease(stream);
    orv::host::SafeRelease(w);
    orv::host::SafeRelease(stamp);
  }
  // The filters in their order after the mixer; `why` says what failed.
  HRESULT Make(const Options& o, std::vector<IBaseFilter*>* after, std::string* why) {
    HRESULT hr = orv::host::CreateFilter(orv::host::kWatermarkFilter, &stamp, &w, why);
    if (FAILED(hr)) return hr;
    orv::host::CFirstFailure calls;
    orv::host::SetClock(w, o.clock, &stream, &calls);
    calls.Record("SetTextPosition", w->SetTextPosition(10, 10));
    calls.Record("SetFontName", w->SetFontName(u"Arial"));
    calls.Record("SetFontSize", w->SetFontSize(24));
    calls.Record("SetTextColor", w->SetTextColor(RGB(255, 255, 255)));
    calls.Record("SetTextOpacity", w->SetTextOpacity(100));
    orv::host::ApplyTextStyle(w, o.textStyle, &calls);
    calls.Record("ShowText", w->ShowText(TRUE));
    if (calls.Failed()) {
      *why = calls.Refusal("the watermark filter");
      return calls.Result();
    }
    // The order in the vector is the order in the graph, so the stream clock must come before the
    // filter that draws its time. The pointers are added without a reference of their own, so this
    // Clock has to outlive their use by the job.
    if (stream) after->push_back(stream);
    after->push_back(stamp);
    return S_OK;
  }
};

int Mix(const Options& o) {
  CMixJob job;
  // Before the output's temporary file and the background's copy are made.
  orv::host::CJobCancel cancel(job);
  // The background as the mixer takes it, held to the end of the run: the
  // mixer builds it again when the output size changes.
  orv::host::CFilterPicture background;
  // The picture is opened and decoded before the job is prepared, so a bad one ends the command
  // before the output is touched. Both steps report trouble as a message, and an empty one means
  // success.
  if (!o.background.empty()) {
    std::string problem = background.Open(o.background);
    if (problem.empty()) problem = background.Ready(orv::host::CFilterPicture::kOverBlack, nullptr, 0, 0);
    if (!problem.empty()) {
      fprintf(stderr, "orvane mix: %s\n", problem.c_str());
      return 1;
    }
  }
  // The run ends with the file inputs, not with an endless pattern that drives.
  job.EndWithFiniteInput(true);
  // Zero leaves the choice to the job. This is set before Prepare, which opens the inputs and the
  // output.
  job.KeepStreamsOf(o.streamsFrom);
  // A null pointer stands for an input not given. Apply and the report further down ask the job
  // for its sources, so they can only come after this has succeeded.
  HRESULT hr = job.Prepare(o.haveIn[0] ? &o.input[0] : nullptr, o.haveIn[1] ? &o.input[1] : nullptr, o.out,
                           o.frames, o.realtime);
  if (FAILED(hr)) return Failed(job.Error(), hr);

  IBaseFilter* filter = nullptr;
  IBlendra* b = nullptr;
  std::string why;
  hr = orv::host::CreateFilter(orv::host::kVideoMixer, &filter, &b, &why);
  if (FAILED(hr)) return Failed(why, hr);
  // From here on failures are kept in `status` instead of returned, so that every path reaches the
  // two Release calls at the end.
  int status = 0;
  hr = Apply(b, o, job, o.background.empty() ? "" : background.File(), &why);
  if (FAILED(hr)) status = Failed(why, hr);
  // Declared outside the block that fills it, so its filters stay alive while the job runs.
  Clock clock;
  std::vector<IBaseFilter*> after;
  if (status == 0 && o.clock >= 0) {
    hr = clock.Make(o, &after, &why);
    if (FAILED(hr)) status = Failed(why, hr);
    job.SetAfterMixer(after);
  }

  if (status == 0) {
    const int d = job.DrivingInput();
    const CVideoFileSource* s = job.Source(d);
    // The period is in units of 100 nanoseconds: 400000 gives 1e7 / 400000 = 25 fps. A source
    // without a known period is shown as 0 rather than divided by zero.
    const REFERENCE_TIME period = s->FrameDuration();
    fprintf(stderr, "orvane mix: input %d (%s, %ldx%ld, %.3f fps) drives the output\n", d,
            d == 1 ? "DesktopVideo" : "CamVideo", long(s->Width()), long(s->Height()),
            period > 0 ? 1e7 / double(period) : 0.0);
    MixJobReport report;
    status = orv::host::RunJob("mix", job, filter, "frames mixed", &report);
  }
  // `b` and `filter` are separate references from the same creation, so each needs its own
  // Release.
  b->Release();
  filter->Release();
  return status;
}

}  // namespace

// Arguments are checked before WithGraphClasses is entered, so a usage error or a help request
// ends without any of that set-up. Otherwise the exit status is the one Mix returns through it.
int CmdMix(int argc, char** argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  if (parsed >= 0) return parsed;
  return orv::host::WithGraphClasses([&] { return Mix(o); });
}
