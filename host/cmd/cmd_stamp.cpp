// orvane stamp: runs a video through the watermark filter, created by its
// CLSID, steered through IWatermark and IWatermarkTextStyle: source ->
// [stream clock ->] StampFilter -> writer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "bmpfile.h"
#include "cmdutil.h"
#include "commands.h"
#include "hostutil.h"
#include "orvane/stampfilter.h"
#include "orvgraph.h"
#include "overlay.h"
#include "orvwin.h"
#include "pictures.h"
#include "textoptions.h"
#include "videojob.h"

namespace {

using orv::host::Heading;
using orv::host::OptionArg;
using orv::host::ParseInts;
using orv::host::SetFlag;
using orv::host::TakeFrameSize;
using orv::host::TakeText;
using orv::host::Widen;

struct Options {
  VideoJobInput in;
  bool haveIn = false, havePattern = false, haveRaw = false;
  VideoJobOutput out;
  bool haveOut = false, haveCodec = false;
  orv::host::StreamOptions streams;
  std::string needsEncoder;  // the first option given that only an encoder takes
  int textMode = -1;  // 0 time, 1 date, 2 date and time, 3 the text, kClockStream the video's time
  std::string text;
  orv::host::Position textPlace = {true, 10, 0, -1, 1};  // top-left+10, clear of the image at 0,0
  int textPos[2] = {10, 10};                          // where textPlace puts the text
  std::string font = "Arial";
  int fontSize = 24, fontWeight = 400;
  bool italic = false, underlined = false, strikeOut = false;
  COLORREF textColor = RGB(255, 255, 255);
  int textOpacity = 100;
  orv::host::TextStyle textStyle;
  bool haveRect = false;
  orv::host::Position rectPlace;
  int rect[4] = {0, 0, 0, 0};  // its corner where rectPlace puts it
  std::string image;
  bool haveBlend = false;
  int blendTransparency = 0, blendTolerance = 1;
  COLORREF blendKey = 0;
  bool builtIn = false, passthrough = false;
  std::string snapshot;  // the thumbnail's path without ".jpg"
  bool haveSnapshot = false;
  double snapshotSeconds = 10;  // as given
  int snapshotDelay = 10;       // as the filter takes it: whole seconds
  LONG snapshotWidth = 160, snapshotHeight = 120;
  bool exportFrames = false;
  std::string inputFrame, recentFrame;
};

// POS,W,H of --image-rect: the last two numbers are the size, what comes
// before them the corner's position.
bool ParseRect(const char* text, Options* o) {
  const char* h = strrchr(text, ',');
  const char* w = h && h > text ? static_cast<const char*>(memrchr(text, ',', size_t(h - text))) : nullptr;
  if (!w || !orv::host::ParsePosition(std::string(text, w).c_str(), &o->rectPlace)) return false;
  int size[2];
  if (!ParseInts(w + 1, 2, 0, 100000, size)) return false;
  o->rect[2] = size[0];
  o->rect[3] = size[1];
  return true;
}

// The command line of orvane stamp, its options taken into *o.
orv::host::CommandLine Line(Options* o) {
  using Arg = const OptionArg&;
  orv::host::CommandLine line = {"stamp",
          "(--in FILE [--raw WxH[@FPS]] | --pattern WxH[@FPS]) [--frames N] "
          "[--out FILE | --out -] [--format NAME] [--codec NAME] [options]",
          "Runs a video through the watermark filter (\"Orvane Watermark Filter\", registered, else loaded from orvane's "
          "own folder): source -> filter -> writer. Prints 'N frames, WxH, T s, F fps' on stderr.",
          {
              Heading("input and output"),
              {"-i, --in", "FILE", "any video file FFmpeg's libraries read; '-' for standard input",
               [o](Arg a) {
                 o->in.path = a.value;
                 o->haveIn = true;
                 return "";
               }},
              {"--raw", "WxH[@FPS]", "the input is raw BGR24 frames, top-down (default 25 fps)",
               TakeFrameSize(&o->in.width, &o->in.height, &o->in.fps, &o->haveRaw)},
              {"--pattern", "WxH[@FPS]", "a moving synthetic picture instead of an input (default 25 fps)",
               TakeFrameSize(&o->in.width, &o->in.height, &o->in.fps, &o->havePattern)},
              {"--frames", "N", "stop after N frames",
               [o](Arg a) {
                 return orv::host::ParseFrameCount(a.value, &o->in.frames)
                            ? ""
                            : "--frames needs a whole number above 0";
               }},
              orv::host::OutOption(&o->out, &o->haveOut, "stamped"),
              orv::host::CodecOption(&o->out, &o->haveCodec),
              Heading("text"),
              orv::host::ClockOption(&o->textMode),
              {"--text", "STRING", "show the text ('-', '|' and line breaks are drawn as look-alikes)",
               [o](Arg a) {
                 o->text = a.value;
                 o->textMode = 3;
                 return "";
               }},
              {"--text-pos", "POS",
               std::string("where the text goes (default top-left+10, clear of the image's default place): ") +
                   orv::host::kPositionHelp + "; a place fits the text as the filter draws it",
               orv::host::TakePosition(&o->textPlace)},
              {"--font", "NAME", "the font's face (default Arial)", TakeText(&o->font)},
              {"--font-size", "N", "the font's cell height in pixels (default 24)",
               [o](Arg a) {
                 return ParseInts(a.value, 1, 1, 4096, &o->fontSize) ? "" : "--font-size needs 1 to 4096";
               }},
              {"--font-weight", "N", "weight, 0 to 1000 (default 400)",
               [o](Arg a) {
                 return ParseInts(a.value, 1, 0, 1000, &o->fontWeight) ? "" : "--font-weight needs 0 to 1000";
               }},
              {"--italic", "", "italic", SetFlag(&o->italic)},
              {"--underlined", "", "underlined", SetFlag(&o->underlined)},
              {"--strikeout", "", "struck out", SetFlag(&o->strikeOut)},
              {"--text-color", "COLOUR",
               "the text's colour, red first: RRGGBB, #RRGGBB or a CSS name (default white)",
               orv::host::TakeColour(&o->textColor)},
              {"--text-opacity", "PCT", "the text's opacity, 0 to 100 or 0% to 100% (default 100)",
               [o](Arg a) {
                 return orv::host::ParsePercent(a.value, 0, 100, &o->textOpacity)
                            ? ""
                            : "--text-opacity needs 0 to 100 (or 0% to 100%)";
               }},
              orv::host::TextOutlineOption(&o->textStyle),
              orv::host::TextBoxOption(&o->textStyle),
              Heading("image"),
              {"--image-rect", "POS,W,H",
               "where the image goes and its size (W is rounded up to a multiple of 4; default: the "
               "picture's own size at the bottom-left); POS as --text-pos: 10,10,320,100 or "
               "top-right+10,320,100",
               [o](Arg a) {
                 o->haveRect = true;
                 return ParseRect(a.value, o) ? ""
                                              : "--image-rect needs POS,W,H (X,Y,W,H or PLACE[+MARGIN],W,H) "
                                                "with W and H not negative";
               }},
              {"--image", "FILE",
               "any picture FFmpeg's libraries decode (PNG, WebP, TIFF, BMP, JPEG, GIF, ...), scaled to "
               "the rectangle. Its pixels under 50% alpha are keyed out (made --image-blend's key colour, "
               "else one the picture does not use), the others drawn fully: partial alpha becomes fully "
               "drawn or fully keyed",
               [o](Arg a) {
                 o->image = a.value;
                 return *a.value ? "" : "--image needs a file name";
               }},
              {"--image-blend", "PCT,COLOUR,TOL",
               "transparency (0 to 100, or with %), key colour (as --text-color), key tolerance",
               [o](Arg a) {
                 const char* c1 = strchr(a.value, ',');
                 const char* c2 = c1 ? strchr(c1 + 1, ',') : nullptr;
                 if (!c1 || !c2 ||
                     !orv::host::ParsePercent(std::string(a.value, c1).c_str(), 0, 100, &o->blendTransparency) ||
                     !orv::host::ParseColour(std::string(c1 + 1, c2).c_str(), &o->blendKey) ||
                     !ParseInts(c2 + 1, 1, 0, 255, &o->blendTolerance))
                   return "--image-blend needs PCT,COLOUR,TOL: transparency 0 to 100 (or with %), a key "
                          "colour (RRGGBB, #RRGGBB or a CSS name), tolerance 0 to 255";
                 o->haveBlend = true;
                 return "";
               }},
              {"--builtin-image", "", "the built-in logo (320x100 at 0,0, 30% transparent, white keyed)",
               SetFlag(&o->builtIn)},
              {"--passthrough", "", "leave every frame untouched", SetFlag(&o->passthrough)},
              Heading("snapshot"),
              {"--snapshot", "PATH",
               "one JPEG thumbnail, written to PATH.jpg, or to PATH when it ends in .jpg; a video that ends "
               "before the delay fails the job",
               [o](Arg a) {
                 o->snapshot = orv::host::SnapshotStem(a.value);
                 o->haveSnapshot = true;
                 return *a.value ? "" : "--snapshot needs a path";
               }},
              {"--snapshot-delay", "TIME",
               "stream time before it, seconds or [[HH:]MM:]SS[.mmm], rounded to whole seconds (default 10)",
               orv::host::TakeSeconds(&o->snapshotSeconds, true, 86400)},
              {"--snapshot-size", "WxH", "thumbnail size, at least 16x16 (default 160x120)",
               [o](Arg a) {
                 return ParseFrameSize(a.value, &o->snapshotWidth, &o->snapshotHeight, nullptr) &&
                                o->snapshotWidth >= 16 && o->snapshotHeight >= 16 &&
                                o->snapshotWidth * o->snapshotHeight <= 1920 * 1080
                            ? ""
                            : "--snapshot-size needs WxH, each at least 16, at most 1920x1080 pixels in all";
               }},
              Heading("frames"),
              {"--export", "",
               "write each stamped frame into the section Global\\MyFileMappingObject "
               "(made by 'orvane export-read')",
               SetFlag(&o->exportFrames)},
              {"--input-frame", "FILE.bmp", "the last frame as it arrived, written at the end",
               TakeText(&o->inputFrame)},
              {"--recent-frame", "FILE.bmp", "the filter's once-a-second stamped copy, written at the end",
               TakeText(&o->recentFrame)},
              Heading("set-up"),
              orv::host::NoFallbackOption(),
          }};
  orv::host::AddStreamOptions(&line.options, &o->out, &o->streams);
  orv::host::InsertRows(&line.options, "--codec", orv::host::EncodingOptions(&o->out, {&o->in}, &o->needsEncoder));
  return line;
}

// Parses the arguments: -1 to go on, else the exit status.
int Parse(int argc, char** argv, Options* o) {
  const orv::host::CommandLine line = Line(o);
  const int parsed = orv::host::ParseCommandLine(line, argc, argv);
  if (parsed >= 0) return parsed;
  auto bad = [&line](const char* message) { return orv::host::BadArgument(line, message); };
  if (o->haveIn == o->havePattern) return bad("give one input: --in FILE or --pattern WxH");
  if (o->haveRaw && !o->haveIn) return bad("--raw describes the frames of --in");
  const std::string output = orv::host::OutputProblem(o->out, o->haveOut, o->haveCodec, o->needsEncoder,
                                                           o->streams.audioEncoder);
  if (!output.empty()) return bad(output.c_str());
  if (o->streams.cut && (!o->haveIn || o->haveRaw))
    return bad("--start and --duration cut a video file (--in FILE)");
  o->snapshotDelay = int(std::lround(o->snapshotSeconds));
  if (o->snapshotDelay != o->snapshotSeconds)
    fprintf(stderr,
            "orvane stamp: --snapshot-delay %g s is rounded to %d s: the watermark filter takes whole "
            "seconds\n",
            o->snapshotSeconds, o->snapshotDelay);
  o->in.start = o->streams.start;
  o->in.duration = o->streams.duration;
  if (o->builtIn && o->passthrough) return bad("--builtin-image and --passthrough exclude each other");
  if (o->builtIn && !o->image.empty()) return bad("--image cannot be set with --builtin-image");
  if (o->passthrough && (!o->inputFrame.empty() || !o->recentFrame.empty()))
    return bad("--passthrough keeps no frame copies for --input-frame or --recent-frame");
  o->in.kind = o->havePattern ? VideoJobInput::kPattern
               : o->haveRaw   ? VideoJobInput::kRaw
                              : VideoJobInput::kFile;
  return -1;
}

int Failed(const std::string& what, HRESULT hr) { return orv::host::Failed("stamp", what, hr); }

// The thumbnail as the filter writes it (it appends ".jpg"), renamed to
// PATH.jpg once the run has succeeded.
std::string ThumbnailTemp(const Options& o) { return o.snapshot + ".part"; }

// The width the filter gives the image rectangle: rounded up to a multiple of 4.
int ImageRectWidth(int width) { return width % 4 ? width - width % 4 + 4 : width; }

// The size of the text as the filter draws it: its description built as the
// filter builds it, read, expanded (a clock at the time of now) and measured
// in its font by the overlay engine's own steps, with the engine's margin of
// 2 pixels about it. The blank the description puts after the text, and the
// transparent columns that round the item's width up to 8, are left out, so
// that a text placed at the right ends at its margin.
void MeasureText(const Options& o, long* width, long* height) {
  const int kEngineMargin = 2;
  const char* const fields[] = {"_TIME_ ", "_DATE_ ", "_DATE_ _TIME_ "};
  char colour[8];
  snprintf(colour, sizeof colour, "%2.2x%2.2x%2.2x", GetRValue(o.textColor), GetGValue(o.textColor),
           GetBValue(o.textColor));
  // The stream clock's text is as wide as any of its times (the face's digits share one width).
  const std::string text = o.textMode == orv::host::kClockStream ? std::string("00:00:00.000 ")
                           : o.textMode == WATERMARK_TEXT_OWN  ? orv::host::WatermarkText(o.text, "stamp") + " "
                                                               : std::string(fields[o.textMode]);
  const std::string description = text + "-0-0-" + o.font +
                                  "-" + std::to_string(o.fontSize) + "-" + std::to_string(o.fontWeight) + "-" +
                                  colour + "-" + (o.italic ? "Italic" : "") + (o.underlined ? "Underlined" : "") +
                                  (o.strikeOut ? "StrikeOut" : "");
  *width = *height = 0;
  OverlayItemFields item;
  if (ParseItemDescription(description.c_str(), &item) != 0) return;
  ExpandDateTime(item.text, sizeof item.text, OverlayLocalTime());
  size_t length = strlen(item.text);
  while (length > 0 && item.text[length - 1] == ' ') length--;
  LOGFONTA request;
  MakeFontRequest(item, &request);
  HDC screen = GetDC(GetDesktopWindow());
  HDC dc = screen ? CreateCompatibleDC(screen) : nullptr;
  HFONT font = dc ? CreateFontIndirectA(&request) : nullptr;
  if (font) {
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent = {0, 0};
    if (GetTextExtentPoint32A(dc, item.text, int(length), &extent)) {
      *width = extent.cx + 2 * kEngineMargin;
      *height = extent.cy + 2 * kEngineMargin;
    }
    SelectObject(dc, old);
    DeleteObject(font);
  }
  if (dc) DeleteDC(dc);
  if (screen) ReleaseDC(GetDesktopWindow(), screen);
}

// The text's and the image's places in a frame of W x H.
void Place(Options* o, long W, long H) {
  if (o->textMode >= 0) {
    long w = 0, h = 0;
    if (o->textPlace.keyword) MeasureText(*o, &w, &h);
    o->textPlace.Place(W, H, w, h, &o->textPos[0], &o->textPos[1]);
  }
  if (o->haveRect) o->rectPlace.Place(W, H, ImageRectWidth(o->rect[2]), o->rect[3], &o->rect[0], &o->rect[1]);
}

// The settings of the options, in the order the filter needs them: the image
// mode first (it resets the rectangle and the blend), the rectangle before the
// image file. *clock: the stream clock to go ahead of the filter, or null.
// `why` says what failed.
HRESULT Apply(IWatermark* w, const Options& o, IBaseFilter** clock, std::string* why) {
  orv::host::CFirstFailure calls;
  if (o.builtIn || o.passthrough)
    calls.Record("UseBuiltInImage", w->UseBuiltInImage(o.builtIn ? TRUE : FALSE));
  if (o.haveRect) calls.Record("SetImageRect", w->SetImageRect(o.rect[0], o.rect[1], o.rect[2], o.rect[3]));
  if (o.haveBlend)
    calls.Record("SetImageBlend", w->SetImageBlend(o.blendTransparency, o.blendKey, o.blendTolerance));
  if (!o.image.empty()) calls.Record("SetImageFile", w->SetImageFile(Widen(o.image).c_str()));
  if (o.textMode >= 0) {
    orv::host::SetClock(w, o.textMode, clock, &calls);
    if (o.textMode == WATERMARK_TEXT_OWN)
      calls.Record("SetText", w->SetText(Widen(orv::host::WatermarkText(o.text, "stamp")).c_str()));
    calls.Record("SetTextPosition", w->SetTextPosition(o.textPos[0], o.textPos[1]));
    calls.Record("SetFontName", w->SetFontName(Widen(o.font).c_str()));
    calls.Record("SetFontSize", w->SetFontSize(o.fontSize));
    calls.Record("SetFontWeight", w->SetFontWeight(o.fontWeight));
    calls.Record("SetItalic", w->SetItalic(o.italic));
    calls.Record("SetUnderlined", w->SetUnderlined(o.underlined));
    calls.Record("SetStrikeOut", w->SetStrikeOut(o.strikeOut));
    calls.Record("SetTextColor", w->SetTextColor(o.textColor));
    calls.Record("SetTextOpacity", w->SetTextOpacity(o.textOpacity));
    orv::host::ApplyTextStyle(w, o.textStyle, &calls);
    calls.Record("ShowText", w->ShowText(TRUE));
  }
  if (o.haveSnapshot) {
    calls.Record("SetSnapshotDelay", w->SetSnapshotDelay(o.snapshotDelay));
    calls.Record("SetSnapshotWidth", w->SetSnapshotWidth(o.snapshotWidth));
    calls.Record("SetSnapshotHeight", w->SetSnapshotHeight(o.snapshotHeight));
    calls.Record("SetSnapshotFile", w->SetSnapshotFile(Widen(ThumbnailTemp(o)).c_str()));
    calls.Record("EnableSnapshot", w->EnableSnapshot(TRUE));
  }
  if (o.exportFrames) calls.Record("EnableFrameExport", w->EnableFrameExport(TRUE));
  if (calls.Failed()) *why = calls.Refusal("the filter");
  return calls.Result();
}

// The two frame copies the filter keeps, as BMP files.
HRESULT WriteCopies(IWatermark* w, const Options& o, std::string* why) {
  std::string error;
  if (!o.inputFrame.empty()) {
    int width = 0, height = 0;
    HRESULT hr = w->GetInputFrame(nullptr, &width, &height);
    if (FAILED(hr)) return *why = "GetInputFrame failed", hr;
    if (width <= 0 || height <= 0) return *why = "no input frame to write", E_FAIL;
    std::vector<BYTE> frame(size_t(width) * 3 * size_t(height));
    BYTE* buffer = frame.data();
    hr = w->GetInputFrame(&buffer, &width, &height);
    if (FAILED(hr)) return *why = "GetInputFrame failed", hr;
    if (!WriteBmp24(o.inputFrame.c_str(), width, height, frame.data(), size_t(width) * 3, &error))
      return *why = "cannot write " + o.inputFrame + ": " + error, E_FAIL;
  }
  if (!o.recentFrame.empty()) {
    int length = 0, width = 0, height = 0;
    HRESULT hr = w->GetRecentFrame(nullptr, &length, nullptr, nullptr);
    if (FAILED(hr)) return *why = "GetRecentFrame failed", hr;
    if (length <= 0) return *why = "no recent frame to write", E_FAIL;
    std::vector<BYTE> frame(static_cast<size_t>(length));
    BYTE* buffer = frame.data();
    hr = w->GetRecentFrame(&buffer, &length, &width, &height);
    if (FAILED(hr)) return *why = "GetRecentFrame failed", hr;
    if (width <= 0 || height <= 0 || int64_t(width) * 3 * height > length)
      return *why = "the recent frame does not hold its size", E_FAIL;
    if (!WriteBmp24(o.recentFrame.c_str(), width, height, frame.data(), size_t(width) * 3, &error))
      return *why = "cannot write " + o.recentFrame + ": " + error, E_FAIL;
  }
  return S_OK;
}

// The files beside the video, once its stream is complete and before it is
// kept: the thumbnail that was asked for must be there, the frame copies are
// written, then the thumbnail takes its name.
HRESULT WriteSideFiles(IWatermark* w, const Options& o, REFERENCE_TIME lastStart, std::string* why) {
  const std::string thumbnail = o.snapshot + ".jpg", made = ThumbnailTemp(o) + ".jpg";
  if (o.haveSnapshot && access(made.c_str(), F_OK) != 0) {
    char text[200];
    if (lastStart <= REFERENCE_TIME(o.snapshotDelay) * 10000000)
      snprintf(text, sizeof text,
               "no thumbnail: the video's last frame starts at %.2f s, before the snapshot delay of %d s is past; "
               "give a shorter --snapshot-delay",
               double(lastStart) / 1e7, o.snapshotDelay);
    else
      snprintf(text, sizeof text, "no thumbnail: the filter could not write it");
    *why = text + std::string(" (") + thumbnail + " not written)";
    return E_FAIL;
  }
  HRESULT hr = WriteCopies(w, o, why);
  if (FAILED(hr)) return hr;
  if (o.haveSnapshot && rename(made.c_str(), thumbnail.c_str()) != 0)
    return *why = "cannot write " + thumbnail + ": " + strerror(errno), E_FAIL;
  return S_OK;
}

// The picture of --image made ready for the filter (*picture holds the file
// it decodes): without --image-rect at its own size, its transparency keyed.
// 0, else says why it is refused and returns 1.
int TakePicture(Options* o, orv::host::CFilterPicture* picture) {
  std::string problem = picture->Open(o->image);
  if (problem.empty()) {
    if (!o->haveRect) {
      o->haveRect = true;
      o->rect[2] = picture->Width();
      o->rect[3] = picture->Height();
    }
    problem = picture->Ready(orv::host::CFilterPicture::kKeyed, o->haveBlend ? &o->blendKey : nullptr,
                             ImageRectWidth(o->rect[2]), o->rect[3]);
  }
  if (!problem.empty()) {
    fprintf(stderr, "orvane stamp: %s\n", problem.c_str());
    return 1;
  }
  if (picture->Keyed() && !o->haveBlend) {
    o->haveBlend = true;
    o->blendTransparency = 0;
    o->blendKey = picture->Key();
    o->blendTolerance = 1;
  }
  o->image = picture->File();
  return 0;
}

int Stamp(Options o) {
  CVideoJob job;
  // Before the output's temporary file and the picture's copy are made.
  orv::host::CJobCancel cancel(job);
  orv::host::CFilterPicture picture;
  if (!o.image.empty() && TakePicture(&o, &picture)) return 1;
  HRESULT hr = job.Prepare(o.in, o.out);
  if (FAILED(hr)) return Failed(job.Error(), hr);
  Place(&o, job.Source(1)->Width(), job.Source(1)->Height());

  IBaseFilter* filter = nullptr;
  IWatermark* w = nullptr;
  std::string why;
  hr = orv::host::CreateFilter(orv::host::kWatermarkFilter, &filter, &w, &why);
  if (FAILED(hr)) return Failed(why, hr);
  int status = 0;
  IBaseFilter* clock = nullptr;
  hr = Apply(w, o, &clock, &why);
  if (FAILED(hr)) status = Failed(why, hr);
  if (clock) job.SetBeforeFilter({clock});

  const std::string thumbnail = ThumbnailTemp(o) + ".jpg";
  if (o.haveSnapshot) remove(thumbnail.c_str());
  if (status == 0) {
    if (o.exportFrames) job.SetFrameCallback([w] { w->ExportFrame(); });
    job.SetBeforeKeep([w, &o](REFERENCE_TIME lastStart, std::string* why) {
      return WriteSideFiles(w, o, lastStart, why);
    });
    VideoJobReport report;
    status = orv::host::RunJob("stamp", job, filter, "frames", &report);
  }
  if (o.haveSnapshot) remove(thumbnail.c_str());
  orv::host::SafeRelease(clock);
  w->Release();
  filter->Release();
  return status;
}

}  // namespace

int CmdStamp(int argc, char** argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  if (parsed >= 0) return parsed;
  // The filter says nothing of a file it cannot write, and the frame copies
  // are written after the run: check them here (the picture, which it does
  // not report either, is checked when the run starts).
  for (const std::string& file : {o.haveSnapshot ? o.snapshot + ".jpg" : "", o.inputFrame, o.recentFrame})
    if (!file.empty() && orv::host::CheckWritable("stamp", file)) return 1;
  return orv::host::WithGraphClasses([&] { return Stamp(o); });
}
