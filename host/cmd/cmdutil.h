// Pieces the commands share: the table of options that makes both the
// parsing and --help, option values, messages under the command's name,
// creating a filter by its class and steering it, running its job, COM.
#pragma once

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "orvgraph.h"
#include "orvwin.h"
#include "videojob.h"

namespace orv::host {

// An option as the command line gives it: the name it was given by, and its
// argument (nullptr for a flag).
struct OptionArg {
  std::string name;
  const char* value;
};

// Takes an option's argument into the command's options: "" when it does,
// else why it does not (said as a bad argument).
using OptionHandler = std::function<std::string(const OptionArg&)>;

// One row of a command's table of options.
struct Option {
  // Its names, ", " between them ("--in1, --in2"; aliases: "-i, --in"). A
  // name without a leading '-' ("LIB") stands for a word of the command line
  // that is no option; such rows take those words one each, in table order.
  // Empty: a heading of --help, its title in `help`.
  std::string names;
  std::string argument;  // the argument's name in --help ("FILE"); empty for a flag
  std::string help;      // one line, wrapped by --help
  OptionHandler handle;
};

// A heading of --help over the rows that follow it ("input and output").
inline Option Heading(const std::string& title) { return {"", "", title, nullptr}; }

// Handlers of the common kinds: a flag that is set, an argument taken as it stands.
inline OptionHandler SetFlag(bool* flag) {
  return [flag](const OptionArg&) {
    *flag = true;
    return "";
  };
}
template <class Text>  // std::string or const char*
OptionHandler TakeText(Text* text) {
  return [text](const OptionArg& a) {
    *text = a.value;
    return "";
  };
}

// Takes WxH (sides 1 to 16384) and, with fps given, an optional "@FPS"; sets
// *given when there is one.
OptionHandler TakeFrameSize(LONG* width, LONG* height, FrameRate* fps = nullptr, bool* given = nullptr);
// The width the mixer makes for an output `width` wide: the next multiple
// of 4 (its rows are), cropped back to `width` by the writer.
inline LONG MixedWidth(LONG width) { return (width + 3) / 4 * 4; }

// The rows of a video job's output: -o, --out FILE, or '-' for raw frames on
// standard output (with --out none or without --out the frames are `done` and
// dropped), and
// --codec NAME; each sets *given.
Option OutOption(VideoJobOutput* out, bool* given, const std::string& done);
Option CodecOption(VideoJobOutput* out, bool* given);

// A bit rate: a number above 0 with an optional k, M or G ("128k", "2.5M").
bool ParseBitRate(const char* text, int64_t* bitsPerSecond);

// What the options of the input's other streams set: the cut of the inputs
// and the output's streams, and which of them were given.
struct StreamOptions {
  REFERENCE_TIME start = 0, duration = 0;
  bool cut = false;           // --start or --duration
  bool audioEncoder = false;  // --audio-codec or --audio-bitrate
};
// The rows --no-audio, --no-subtitles, --start, --duration, --audio-codec
// and --audio-bitrate, under their heading, added to a table.
void AddStreamOptions(std::vector<Option>* rows, VideoJobOutput* out, StreamOptions* streams);
// The rows of how a video job's output is encoded, in ffmpeg's words:
// --format, --crf, --preset, --bitrate, --pix-fmt, --gop, --codec-opt and
// --threads (the encoder's and each input's decoder threads). They fill
// out->encoding; *needsEncoder is set to the first given that only an
// encoder takes (all but --format and --threads).
std::vector<Option> EncodingOptions(VideoJobOutput* out, const std::vector<VideoJobInput*>& inputs,
                                    std::string* needsEncoder);
// The rows put into the command's table after the row named `after`.
void InsertRows(std::vector<Option>* table, const std::string& after, const std::vector<Option>& rows);
// Why the output rows do not go together ("" when they do): --codec or an
// encoder's option without an encoded output (--out FILE, or --out - with
// --format), --format without --out, --audio-codec or --audio-bitrate
// (audioEncoder) without a container.
std::string OutputProblem(const VideoJobOutput& out, bool haveOut, bool haveCodec, const std::string& needsEncoder,
                          bool audioEncoder);

// A command's usage and table of options.
struct CommandLine {
  std::string name;         // "stamp"
  std::string synopsis;     // what follows "usage: orvane NAME "
  std::string description;  // what the command does, '\n' between paragraphs
  std::vector<Option> options;
  bool usageWithErrors = false;  // the usage follows every bad argument, not only an unknown one
};

// Parses argv[1] to argv[argc - 1] by the table, in order; an option's
// argument is the word after it, whatever it looks like. -1 to go on, else
// the exit status: 0 once --help (or -h) has written the usage on stdout or
// --version the version, 2
// once a bad argument has been said (BadArgument): an unknown option or a
// word no row takes ("unexpected argument", always with the usage), an
// option without its argument, an argument its handler refuses.
int ParseCommandLine(const CommandLine& line, int argc, char** argv);

// The usage: synopsis, description and the table, wrapped to 100 columns.
void PrintUsage(const CommandLine& line, FILE* out);

// "orvane NAME: message" on stderr, then the usage when asked or where the
// command shows it with every bad argument; 2.
int BadArgument(const CommandLine& line, const std::string& message, bool withUsage = false);

// Comma-separated whole numbers from lo to hi, minCount to maxCount of them.
bool ParseInts(const char* text, int minCount, int maxCount, long lo, long hi, int* out, int* count);

// Exactly count comma-separated whole numbers from lo to hi.
inline bool ParseInts(const char* text, int count, long lo, long hi, int* out) {
  int got = 0;
  return ParseInts(text, count, count, lo, hi, out, &got);
}

// A number of frames: a whole number above 0.
bool ParseFrameCount(const char* text, LONGLONG* frames);

// "orvane COMMAND: message" on stderr; the exit status of a bad argument, 2.
int BadArgument(const char* command, const std::string& message);

// "orvane COMMAND: what (HRESULT 0x...)" on stderr; the exit status of a failed run, 1.
int Failed(const char* command, const std::string& what, HRESULT hr);

// 0 when a file can be made at path (its folder exists and can be written,
// and what is there already is a regular file); else says why and returns 1.
// For files that are written after a run, checked before it.
int CheckWritable(const char* command, const std::string& path);

// Why the filter of a class that `library` registers could not be created
// (`what` names it: "the video mixer"), and what to do: "cannot create WHAT"
// followed by what is wrong with the registry file when it cannot be used
// (damaged, unreadable, open to others), else by the advice to register the
// library.
std::string CreateFailure(const char* what, const char* library);

// A filter class of ours and the interface it is steered through.
struct FilterClass {
  const CLSID& clsid;
  const char* what;     // "the video mixer"
  const char* library;  // that registers the class: "libBlendraFilter.so"
  const IID& iid;
  const char* iface;  // "IBlendra"
};
extern const FilterClass kWatermarkFilter;     // CLSID_StampFilter, IWatermark
extern const FilterClass kVideoMixer;          // CLSID_BlendraFilter, IBlendra
extern const FilterClass kScriptStreamSource;  // CLSID_Cuecaster, IScriptStreamSettings

// Creates the filter by its CLSID and queries its steering interface. S_OK,
// or the failure with *why saying what failed (CreateFailure, or "WHAT has no
// IFACE interface") and both pointers null.
HRESULT CreateFilter(const FilterClass& c, IBaseFilter** filter, void** steering, std::string* why);
template <class I>
HRESULT CreateFilter(const FilterClass& c, IBaseFilter** filter, I** steering, std::string* why) {
  return CreateFilter(c, filter, reinterpret_cast<void**>(steering), why);
}

// The first of a series of interface calls that failed: each call is made
// and its result recorded; the first failure is kept with the call's name.
class CFirstFailure {
 public:
  void Record(const char* call, HRESULT hr) {
    if (SUCCEEDED(m_hr) && FAILED(hr)) {
      m_hr = hr;
      m_call = call;
    }
  }
  bool Failed() const { return FAILED(m_hr); }
  HRESULT Result() const { return m_hr; }
  // "WHO refused CALL", who being what was called ("the mixer").
  std::string Refusal(const char* who) const { return std::string(who) + " refused " + m_call; }

 private:
  HRESULT m_hr = S_OK;
  const char* m_call = "";
};

// What a command holds from before it prepares its job to the end: SIGINT
// and SIGTERM cancel the job (CJobSignals).
class CJobCancel {
 public:
  template <class Job>
  explicit CJobCancel(Job& job) : m_signals(&m_cancel) {
    job.SetCancel(&m_cancel);
  }

 private:
  std::atomic<bool> m_cancel{false};
  CJobSignals m_signals;
};

// Runs the prepared job with the filter and its progress on the terminal,
// then says the job's warning and, when it ran, the line "N <frames>, WxH,
// T s, F fps". 0, or says why the job failed and returns 1.
template <class Job, class Report>
int RunJob(const char* command, Job& job, IBaseFilter* filter, const char* frames, Report* report) {
  job.SetProgress(TerminalProgress(frames));
  const HRESULT hr = job.Run(filter, report);
  ClearProgress();
  if (!report->warning.empty()) fprintf(stderr, "orvane %s: %s\n", command, report->warning.c_str());
  if (FAILED(hr)) return Failed(command, job.Error(), hr);
  fprintf(stderr, "%lld %s, %ldx%ld, %.2f s, %.1f fps\n", (long long)report->frames, frames,
          (long)report->width, (long)report->height, report->seconds,
          report->seconds > 0 ? report->frames / report->seconds : 0.0);
  return 0;
}

// Runs the command's work in COM with the graph's classes registered.
template <class Run>
int WithGraphClasses(Run run) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  OrvGraphRegisterClasses();
  const int status = run();
  if (SUCCEEDED(init)) CoUninitialize();
  return status;
}

}  // namespace orv::host

// ---- The conventions of the command line: times, colours, percentages,
// positions, thumbnail names, the output dropped, the version, and filters
// loaded without registration.
namespace orv::host {

// A time option's handler: *seconds from a time (ParseTime, hostutil.h)
// above 0, or 0 or more with zero, at most `most` seconds.
OptionHandler TakeSeconds(double* seconds, bool zero, double most);

// The path the watermark filter is given for a thumbnail that is to be
// PATH: without a trailing ".jpg", which the filter appends itself.
std::string SnapshotStem(const std::string& path);

// A colour as users write it, red first: RRGGBB, #RRGGBB or a CSS colour
// name (white, lime, rebeccapurple; any case). False when it is none.
bool ParseColour(const char* text, COLORREF* colour);
// "NAME needs a colour: RRGGBB, #RRGGBB or a CSS name (white, lime, ...)".
std::string ColourNeeded(const std::string& name);
OptionHandler TakeColour(COLORREF* colour);

// A percentage from lo to hi: "50" or "50%".
bool ParsePercent(const char* text, int lo, int hi, int* percent);

// A position: X,Y counted as the filters count it, from the frame's
// bottom-left corner to the item's bottom-left corner, or a keyword
// (top-left, top, top-right, left, center, right, bottom-left, bottom,
// bottom-right) with an optional margin in pixels ("top-right+20").
struct Position {
  bool keyword = false;
  int x = 0, y = 0;  // X,Y; with a keyword, the margin in x
  int across = 0;    // with a keyword: -1 left, 0 centre, 1 right
  int up = 0;        // -1 bottom, 0 centre, 1 top
  // X,Y of an item of w x h in a frame of W x H; a keyword keeps the item
  // inside the frame from its left and bottom edges (never below 0).
  void Place(long W, long H, long w, long h, int* outX, int* outY) const;
};
bool ParsePosition(const char* text, Position* position);
// The one line --help gives every position.
extern const char kPositionHelp[];
OptionHandler TakePosition(Position* position);

// The output spelled "none": the frames are made and dropped (a file named
// "none" is ./none).
inline bool IsNoOutput(const char* path) { return strcmp(path, "none") == 0; }

// orvane's version, as the build names it.
const char* Version();

// The command whose messages these are ("stamp"), set once by main.
void SetCommandName(const char* name);

// Filters whose classes are not registered are loaded from the filter
// folder of orvane's own installation or build tree unless this is off.
void SetLoadUnregistered(bool on);
// The --no-fallback row of the commands that create filters.
Option NoFallbackOption();

// An object of a class that `library` serves: through the registry, else,
// when the class is not registered and loading such classes is on, from the
// library in orvane's own filter folder (said once on stderr).
HRESULT CreateServedObject(const CLSID& clsid, const char* library, const IID& iid, void** object);

}  // namespace orv::host
