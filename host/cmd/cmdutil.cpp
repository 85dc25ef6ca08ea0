/*
 * Turns the words of an orvane command line into job settings by way of a table of Option rows,
 * each holding names, help and a handler, so that parsing and the usage text come from the same
 * table. The functions that make rows give their handlers raw pointers into the caller's
 * structures, which must outlive the table. ParseCommandLine runs the handlers in the order of the
 * words, and the first non-empty string one returns ends the parse. What depends on several
 * options together is left to OutputProblem, which needs the values and flags the handlers have
 * set. The remaining helpers parse numbers, report errors with a status of 1 or 2, and create
 * filters with messages that tell why one could not be made.
 */
#include "cmdutil.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "atomicfile.h"
#include "hostutil.h"
#include "orvane/blendrafilter.h"
#include "orvane/scriptstream.h"
#include "orvane/stampfilter.h"

namespace orv::host {

namespace {

const size_t kWidth = 100;      // of --help
const size_t kNameColumn = 26;  // where the help of an option starts, at the most

// The names of a row, split at ", ".
std::vector<std::string> NamesOf(const Option& o) {
  std::vector<std::string> names;
  // "-o, --out" gives "-o" and then "--out": the comma is found at 2, and the next name starts two
  // further on, past the space.
  for (size_t at = 0; at < o.names.size();) {
    const size_t comma = o.names.find(", ", at);
    names.push_back(o.names.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    at = comma == std::string::npos ? o.names.size() : comma + 2;
  }
  return names;
}

// A lone "-" counts as an option too, so it is found only as a row's name; as the value of --out
// it never gets here. An empty word is no option.
bool IsOption(const char* word) { return word[0] == '-'; }

// The row that takes the word: an option's by its name, else the next of
// the rows that take words (`taken` words so far); nullptr when none does.
const Option* RowOf(const CommandLine& line, const char* word, size_t taken) {
  for (const Option& o : line.options) {
    // A row without names is a heading and takes nothing. The first character of a row's names
    // tells whether it is an option or takes plain words, so the two kinds can be mixed in a
    // table.
    if (o.names.empty() || IsOption(o.names.c_str()) != IsOption(word)) continue;
    if (!IsOption(word)) {
      // Counts down over the rows for plain words: with one word taken, the first such row brings
      // the count to 0 and the second is returned. Each of these rows therefore takes exactly one
      // word.
      if (taken-- == 0) return &o;
      continue;
    }
    // Names must match whole: neither a shortened name nor "--out=FILE" is found.
    for (const std::string& name : NamesOf(o))
      if (name == word) return &o;
  }
  return nullptr;
}

// The text, going on from column `first`, broken at spaces into lines of at
// most kWidth columns (a longer word stands alone), each line after the first
// indented by `indent`. With `wholeGroups`, spaces inside brackets and
// parentheses do not break ("[--out FILE | --out -]" stays on one line).
std::string Wrap(const std::string& text, size_t first, size_t indent, bool wholeGroups = false) {
  // Starts with one empty word to append to. A space opens a new word only when the last one has
  // text, so runs of spaces collapse into one break.
  std::vector<std::string> words(1);
  int depth = 0;
  for (char c : text) {
    if (c == '[' || c == '(') depth++;
    if (c == ']' || c == ')') depth--;
    if (c != ' ' || (wholeGroups && depth > 0))
      words.back() += c;
    else if (!words.back().empty())
      words.emplace_back();
  }
  std::string out;
  size_t column = first;
  for (const std::string& w : words) {
    if (w.empty()) continue;
    // The 1 is the space before the word: at column 95 a word of 4 just fits (100), one of 5 goes
    // to the next line. The first word is never moved, as nothing has been written yet.
    if (!out.empty() && column + 1 + w.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
    } else if (!out.empty()) {
      out += ' ';
      column++;
    }
    out += w;
    column += w.size();
  }
  return out;
}

// "  --in1, --in2 SRC": a row's names and argument as --help shows them.
std::string LeftOf(const Option& o) { return "  " + o.names + (o.argument.empty() ? "" : " " + o.argument); }

}  // namespace

// The handler keeps copies of the pointers. A null fps also picks the error text that leaves out
// the rate, and given may be null when the caller does not care whether the option was there.
OptionHandler TakeFrameSize(LONG* width, LONG* height, FrameRate* fps, bool* given) {
  return [=](const OptionArg& a) {
    if (given) *given = true;
    if (ParseFrameSize(a.value, width, height, fps)) return std::string();
    return a.name + (fps ? " needs WxH or WxH@FPS, sides 1 to 16384, FPS above 0 up to 1000"
                         : " needs WxH, sides 1 to 16384");
  };
}

Option OutOption(VideoJobOutput* out, bool* given, const std::string& done) {
  return {"-o, --out", "FILE",
          "container from the extension (.mkv, .avi, .mp4, ...) or --format; written under a temporary name "
          "and renamed when complete. --out -: raw BGR24 frames, top-down, on standard output; with --format, "
          "that container on standard output. --out none (or no --out): frames are " +
              done + " and dropped (a file named 'none': ./none)",
          [out, given](const OptionArg& a) {
            // The last --out wins: "--out a.mkv --out none" clears both the path and the flag
            // again.
            const bool none = IsNoOutput(a.value);
            out->path = none ? "" : a.value;
            *given = !none;
            return *a.value ? "" : a.name + " needs a file name, '-' or none";
          }};
}

Option CodecOption(VideoJobOutput* out, bool* given) {
  return {"--codec", "NAME",
          "encoder (ffv1, libx264, libx265, libvpx-vp9, rawvideo, ...; default: the container's)",
          [out, given](const OptionArg& a) {
            out->codec = a.value;
            *given = true;
            return *a.value ? "" : "--codec needs an encoder name";
          }};
}

// Reads a number with an optional k, K, M or G, in powers of 1000: "2500k" gives 2500000. The
// result is written only on success.
bool ParseBitRate(const char* text, int64_t* bitsPerSecond) {
  char* end = nullptr;
  errno = 0;
  const double value = strtod(text, &end);
  // The first character must be a digit, which keeps out what strtod would take by itself: leading
  // spaces, signs, "inf" and "nan". The negated comparison refuses zero, and errno catches a
  // number too large for a double.
  if (end == text || errno || !(value > 0) || !isdigit(static_cast<unsigned char>(text[0]))) return false;
  double scale = 1;
  if (*end == 'k' || *end == 'K')
    scale = 1e3, end++;
  else if (*end == 'M')
    scale = 1e6, end++;
  else if (*end == 'G')
    scale = 1e9, end++;
  // Whatever follows the one suffix letter is refused, so "6Mb" fails, and so does "6m", as only k
  // may be in either case. The limits apply after scaling: 1 to 1e12 bits a second, then rounded
  // to the nearest whole bit.
  const double bits = value * scale;
  if (*end || bits < 1 || bits > 1e12) return false;
  *bitsPerSecond = int64_t(bits + 0.5);
  return true;
}

void AddStreamOptions(std::vector<Option>* rows, VideoJobOutput* out, StreamOptions* streams) {
  rows->push_back(
      Heading("the input's other streams (audio, subtitles, data, attachments; kept in a container)"));
  rows->push_back({"--no-audio", "", "leave the audio out", [out](const OptionArg&) {
                     out->audio = false;
                     return "";
                   }});
  rows->push_back({"--no-subtitles", "", "leave the subtitles out", [out](const OptionArg&) {
                     out->subtitles = false;
                     return "";
                   }});
  rows->push_back({"-ss, --start", "TIME",
                   "begin at TIME into the input (seconds or HH:MM:SS[.mmm]), sought to the key frame before it and "
                   "decoded from there; every stream is cut there",
                   [streams](const OptionArg& a) {
                     // Set before the time is parsed; a bad time ends the parse anyway, so the
                     // flag is not used with it.
                     streams->cut = true;
                     return ParseTime(a.value, &streams->start)
                                ? ""
                                : "--start needs a time: seconds (12.5) or HH:MM:SS[.mmm]";
                   }});
  rows->push_back({"-t, --duration", "TIME", "end every stream TIME after the start (seconds or HH:MM:SS[.mmm])",
                   [streams](const OptionArg& a) {
                     streams->cut = true;
                     // ParseTime alone would let a zero through, which makes sense for a start but
                     // not for a length.
                     return ParseTime(a.value, &streams->duration) && streams->duration > 0
                                ? ""
                                : "--duration needs a time above 0: seconds (12.5) or HH:MM:SS[.mmm]";
                   }});
  rows->push_back({"--audio-codec", "NAME",
                   "encode the audio with this encoder (aac, libopus, flac, ...; copy: copy it as it is; "
                   "default: copied when the container takes it, else AAC, Opus in WebM)",
                   [out, streams](const OptionArg& a) {
                     out->audioCodec = a.value;
                     // Set for any name, "copy" included, so OutputProblem asks for a container in
                     // that case too.
                     streams->audioEncoder = true;
                     return *a.value ? "" : "--audio-codec needs an encoder name";
                   }});
  rows->push_back({"--audio-bitrate", "RATE",
                   "the audio encoder's bit rate (128k, 2500k, 6M); encodes the audio",
                   [out, streams](const OptionArg& a) {
                     streams->audioEncoder = true;
                     return ParseBitRate(a.value, &out->audioBitRate)
                                ? ""
                                : "--audio-bitrate needs a bit rate above 0: 128k, 2500k, 6M";
                   }});
}

// The handlers keep their own copy of the inputs' pointers, so the vector may go away but the
// inputs themselves must stay. An input added to the caller's vector later does not get the
// --threads value.
std::vector<Option> EncodingOptions(VideoJobOutput* out, const std::vector<VideoJobInput*>& inputs,
                                    std::string* needsEncoder) {
  VideoEncoding* e = &out->encoding;
  // An encoder's option: taken in order, its row named as needing an encoder.
  auto option = [e, needsEncoder](const std::string& name, const std::string& key, const std::string& value) {
    // Only the first such option is kept, enough for OutputProblem to name one in its message.
    // Options given twice are both stored, in the order of the command line.
    if (needsEncoder->empty()) *needsEncoder = name;
    e->options.emplace_back(key, value);
  };
  using Arg = const OptionArg&;
  return {
      {"--format", "NAME",
       "the container by its ffmpeg name (nut, matroska, mpegts, mp4, webm, ...) instead of the extension; "
       "with --out -, written to standard output",
       [e](Arg a) {
         e->format = a.value;
         return *a.value ? "" : "--format needs a container name";
       }},
      {"--crf", "N", "constant quality of libx264, libx265, libvpx-vp9, ... (lower is better; libx264's default 23)",
       [option](Arg a) {
         char* end = nullptr;
         const double v = strtod(a.value, &end);
         // Written as a negation so that NaN is refused as well. The text itself is passed on, not
         // the parsed number.
         if (end == a.value || *end || !(v >= 0)) return "--crf needs a number, 0 or more";
         option("--crf", "crf", a.value);
         return "";
       }},
      {"--preset", "NAME", "the encoder's preset (libx264: ultrafast ... veryslow; default medium)",
       [option](Arg a) {
         if (!*a.value) return "--preset needs a name";
         option("--preset", "preset", a.value);
         return "";
       }},
      {"--bitrate", "RATE", "target bits a second (2500k, 6M)",
       [option](Arg a) {
         int64_t bits = 0;
         if (!ParseBitRate(a.value, &bits)) return "--bitrate needs a rate above 0 such as 2500k or 6M";
         // The encoder gets plain digits: "2500k" is stored as "2500000".
         option("--bitrate", "b", std::to_string(bits));
         return "";
       }},
      {"--pix-fmt", "NAME",
       "the encoder's pixel format (yuv420p, yuv444p, ...; default: yuv420p for lossy encoders, RGB for "
       "lossless ones)",
       [e, needsEncoder](Arg a) {
         if (!*a.value) return "--pix-fmt needs a pixel format name";
         // The format goes to a field of its own, not to the option list, so this handler has to
         // name itself as needing an encoder.
         if (needsEncoder->empty()) *needsEncoder = "--pix-fmt";
         e->pixelFormat = a.value;
         return "";
       }},
      {"--gop", "N", "at most N frames from one key frame to the next",
       [option](Arg a) {
         LONGLONG frames = 0;
         // Keeps the count within a signed 32-bit integer.
         if (!ParseFrameCount(a.value, &frames) || frames > 0x7FFFFFFF) return "--gop needs a whole number above 0";
         option("--gop", "g", a.value);
         return "";
       }},
      {"--codec-opt", "KEY=VALUE", "any option of the encoder (tune=film, x264-params=aq-mode=2); repeatable",
       [option](Arg a) {
         const char* eq = strchr(a.value, '=');
         // Splits at the first '=' only: "x264-params=aq-mode=2" gives the key "x264-params" and
         // the value "aq-mode=2". An empty key is refused, an empty value is not.
         if (!eq || eq == a.value) return "--codec-opt needs KEY=VALUE";
         option("--codec-opt", std::string(a.value, eq), eq + 1);
         return "";
       }},
      {"--threads", "N", "threads of each decoder and of the encoder (default 0: automatic)",
       [e, inputs](Arg a) {
         int n = 0;
         if (!ParseInts(a.value, 1, 0, 1024, &n)) return "--threads needs 0 (automatic) to 1024";
         // Does not name itself as needing an encoder, since it also sets the decoders' threads
         // and so has a use without an encoded output.
         e->threads = n;
         for (VideoJobInput* in : inputs) in->threads = n;
         return "";
       }},
  };
}

// `after` must be the whole names text of a row, such as "-o, --out"; if no row has it, the new
// rows go to the end. The rows must not be the table itself, as insert may not read from the
// vector it grows.
void InsertRows(std::vector<Option>* table, const std::string& after, const std::vector<Option>& rows) {
  auto at = std::find_if(table->begin(), table->end(), [&](const Option& o) { return o.names == after; });
  table->insert(at == table->end() ? at : at + 1, rows.begin(), rows.end());
}

// For use after the parse, since options may come in any order and --crf may stand before the
// --out it needs. Returns the first problem found, or an empty string.
std::string OutputProblem(const VideoJobOutput& out, bool haveOut, bool haveCodec, const std::string& needsEncoder,
                          bool audioEncoder) {
  // Raw frames on standard output count as an output but not as an encoded one, so --codec with a
  // plain "--out -" is refused.
  const bool encoded = haveOut && WritesContainer(out);
  if (haveCodec && !encoded)
    return "--codec needs --out FILE, or --out - with --format (standard output takes raw frames)";
  if (!needsEncoder.empty() && !encoded)
    return needsEncoder + " needs an encoded output: --out FILE, or --out - with --format";
  if (!out.encoding.format.empty() && !haveOut) return "--format needs --out FILE or --out -";
  if (audioEncoder && !encoded)
    return "--audio-codec and --audio-bitrate need a container: --out FILE, or --out - with --format";
  return "";
}

// Returns -1 when all words were taken and the command should go on; any other value is the status
// to end with: 0 after --help or --version, 2 after a bad argument. Handlers of earlier words have
// already run by then.
int ParseCommandLine(const CommandLine& line, int argc, char** argv) {
  size_t taken = 0;  // words that are no option
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      PrintUsage(line, stdout);
      return 0;
    }
    if (!strcmp(a, "--version")) {
      printf("orvane %s\n", Version());
      return 0;
    }
    const Option* row = RowOf(line, a, taken);
    if (!row) return BadArgument(line, std::string("unexpected argument '") + a + "'", true);
    // The value stays null for an option without an argument, so the handler of such a row must
    // not read it. The name is the word as typed, so a message says "-o" or "--out" as the user
    // did; for a plain word it is the row's name.
    OptionArg arg = {a, nullptr};
    if (!IsOption(a)) {
      arg = {row->names, a};
      taken++;
    } else if (!row->argument.empty()) {
      if (i + 1 >= argc) return BadArgument(line, std::string(a) + " needs " + row->argument);
      // The next word is taken whatever it looks like, which lets "--out -" work; it also means
      // that "--out --help" names a file and shows no help.
      arg.value = argv[++i];
    }
    const std::string why = row->handle(arg);
    if (!why.empty()) return BadArgument(line, why);
  }
  return -1;
}

void PrintUsage(const CommandLine& line, FILE* out) {
  const std::string usage = "usage: orvane " + line.name + (line.synopsis.empty() ? "" : " ");
  std::string text = usage + Wrap(line.synopsis, usage.size(), usage.size(), true) + "\n";
  for (size_t at = 0; at < line.description.size();) {
    // Each line of the description is wrapped as a paragraph of its own. Without a further
    // newline, find gives npos, which min turns into the end of the text.
    const size_t end = std::min(line.description.find('\n', at), line.description.size());
    text += (at == 0 ? "\n" : "") + Wrap(line.description.substr(at, end - at), 0, 0) + "\n";
    at = end + 1;
  }
  // The help column is the widest left part plus two spaces, but at most kNameColumn, so one long
  // name cannot push all the help to the right. "  --codec-opt KEY=VALUE" has 23 characters and
  // asks for column 25.
  size_t column = 0;
  for (const Option& o : line.options)
    if (!o.names.empty()) column = std::max(column, std::min(LeftOf(o).size() + 2, kNameColumn));
  bool headed = false;
  for (const Option& o : line.options) {
    if (o.names.empty()) {
      text += "\n" + o.help + ":\n";
      headed = true;
      continue;
    }
    if (!headed) text += "\n";
    headed = true;
    std::string left = LeftOf(o);
    // A left part too wide for the column gets a line to itself, and its help starts on the next
    // line at the same column.
    if (left.size() + 2 > column)
      left += "\n" + std::string(column, ' ');
    else
      left += std::string(column - left.size(), ' ');
    text += left + Wrap(o.help, column, column) + "\n";
  }
  text += "\n--help: this usage; --version: orvane's version.\n";
  fputs(text.c_str(), out);
}

int BadArgument(const CommandLine& line, const std::string& message, bool withUsage) {
  BadArgument(line.name.c_str(), message);
  if (withUsage || line.usageWithErrors) PrintUsage(line, stderr);
  return 2;
}

// Reads minCount to maxCount numbers separated by commas, each from lo to hi, which must
// themselves fit an int. "1,2" with a maxCount of 2 gives a count of 2; "1,2,3" runs out of the
// loop and fails, as does a trailing comma. On failure, out may already hold the numbers read
// before the bad one.
bool ParseInts(const char* text, int minCount, int maxCount, long lo, long hi, int* out, int* count) {
  const char* p = text;
  for (int i = 0; i < maxCount; i++) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(p, &end, 10);
    if (end == p || errno || v < lo || v > hi) return false;
    out[i] = int(v);
    if (!*end) {
      *count = i + 1;
      // The count is set even when there are too few numbers.
      return *count >= minCount;
    }
    if (*end != ',') return false;
    p = end + 1;
  }
  return false;
}

bool ParseFrameCount(const char* text, LONGLONG* frames) {
  char* end = nullptr;
  errno = 0;
  const long long f = strtoll(text, &end, 10);
  if (end == text || *end || errno || f < 1) return false;
  *frames = f;
  return true;
}

int BadArgument(const char* command, const std::string& message) {
  fprintf(stderr, "orvane %s: %s\n", command, message.c_str());
  return 2;
}

// The cast prints a failure code as its usual eight hex digits, 0x80004005 for E_FAIL.
int Failed(const char* command, const std::string& what, HRESULT hr) {
  fprintf(stderr, "orvane %s: %s (HRESULT 0x%08X)\n", command, what.c_str(), unsigned(hr));
  return 1;
}

// Lets a command refuse a bad path before it starts its work. Returns 0 when the path looks
// usable, else prints the reason and returns 1. A path that does not exist yet passes.
int CheckWritable(const char* command, const std::string& path) {
  const std::string folder = FolderOf(path);
  std::string why;
  struct stat st;
  // The order matters: each test relies on the one before it, and only the first failure is
  // reported. Making or renaming a file needs write and search permission on its folder, so that
  // is what is tested, not the permission of an existing file. The last test keeps a folder or a
  // device from being taken as the target.
  if (stat(folder.c_str(), &st) != 0)
    why = folder + ": " + strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    why = folder + " is not a folder";
  else if (access(folder.c_str(), W_OK | X_OK) != 0)
    why = folder + ": " + strerror(errno);
  else if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    why = "not a regular file";
  if (why.empty()) return 0;
  fprintf(stderr, "orvane %s: cannot write %s: %s\n", command, path.c_str(), why.c_str());
  return 1;
}

std::string CreateFailure(const char* what, const char* library) {
  const std::string failed = std::string("cannot create ") + what;
  // The registry's own state tells its faults from a class that is not in it.
  HKEY root = nullptr;
  const LONG state = RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, KEY_READ, &root);
  if (root) RegCloseKey(root);
  // The first call asks for the length only. The second passes one more for the ending NUL, which
  // falls on the string's own terminator; this also works for an empty name.
  std::string file(OrvRegistryFileName(nullptr, 0), '\0');
  OrvRegistryFileName(&file[0], DWORD(file.size() + 1));
  const std::string registry = "the registry file " + file;
  struct stat st;
  switch (state) {
    case ERROR_SUCCESS:
      // The registry opens, so the class is taken to be just not registered.
      return failed + "; register " + library + " with 'orvane register'";
    case ERROR_BADDB:
      return failed + ": " + registry + " is damaged; move it aside, then register " + library +
             " and the other filter libraries you use again with 'orvane register'";
    case ERROR_ACCESS_DENIED:
      return failed + ": " + registry + " is not used: another user could change it (it or a folder on " +
             "its way belongs to someone other than you or root, or the group or others may write it); " +
             "make them yours and writable by you alone";
    // Other states do not tell the cause, so the file itself is examined below.
    default:
      break;
  }
  if (file.empty()) return failed + ": there is no registry file; set HOME, or ORVANE_REGISTRY to a file";
  // Stays as it is when the file exists, is regular and may be read, so the message then gives no
  // closer reason.
  std::string why = "cannot be read";
  if (stat(file.c_str(), &st) != 0)
    why += std::string(" (") + strerror(errno) + ")";
  else if (!S_ISREG(st.st_mode))
    why = "is not a regular file";
  else if (access(file.c_str(), R_OK) != 0)
    why += std::string(" (") + strerror(errno) + ")";
  return failed + ": " + registry + " " + why +
         "; make it a file you may read, or name another one with ORVANE_REGISTRY";
}

// The descriptions carry their article because they go straight into messages: "cannot create the
// watermark filter", "the watermark filter has no IWatermark interface".
const FilterClass kWatermarkFilter = {CLSID_StampFilter, "the watermark filter", "libStampFilter.so",
                                      IID_IWatermark, "IWatermark"};
const FilterClass kVideoMixer = {CLSID_BlendraFilter, "the video mixer", "libBlendraFilter.so", IID_IBlendra,
                                 "IBlendra"};
const FilterClass kScriptStreamSource = {CLSID_Cuecaster, "the script stream source", "libCuecaster.so",
                                         IID_IScriptStreamSettings, "IScriptStreamSettings"};

// Gives the filter and, from the same object, the interface that steers it. On success the caller
// owns a reference to each and must release both; why is written only on failure.
HRESULT CreateFilter(const FilterClass& c, IBaseFilter** filter, void** steering, std::string* why) {
  *filter = nullptr;
  *steering = nullptr;
  HRESULT hr = CreateServedObject(c.clsid, c.library, IID_IBaseFilter, reinterpret_cast<void**>(filter));
  if (FAILED(hr)) {
    *why = CreateFailure(c.what, c.library);
    return hr;
  }
  hr = (*filter)->QueryInterface(c.iid, steering);
  if (FAILED(hr)) {
    // The filter is of no use without its steering interface, so its reference is given back and
    // the caller has nothing to release.
    SafeRelease(*filter);
    *steering = nullptr;
    *why = std::string(c.what) + " has no " + c.iface + " interface";
  }
  return hr;
}

}  // namespace orv::host
