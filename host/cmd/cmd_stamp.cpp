// orvane stamp: runs a video through the watermark filter, created by its
// CLSID, steered through IWatermark: source -> StampFilter -> writer.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "bmpfile.h"
#include "cmdutil.h"
#include "commands.h"
#include "hostutil.h"
#include "orvane/stampfilter.h"
#include "orvgraph.h"
#include "orvwin.h"
#include "videojob.h"

namespace {

using orvhost::ParseInts;
using orvhost::Widen;

void Usage(FILE* out) {
  fprintf(out,
          "usage: orvane stamp (--in FILE [--raw WxH[@FPS]] | --pattern WxH[@FPS]) [--frames N]\n"
          "                    [--out FILE | --out -] [--codec NAME] [options]\n"
          "\n"
          "Runs a video through the watermark filter (\"Orvane Watermark Filter\", registered with\n"
          "'orvane register'): source -> filter -> writer. Prints 'N frames, WxH, T s, F fps' on stderr.\n"
          "\n"
          "input and output:\n"
          "  --in FILE            any video file FFmpeg's libraries read; '-' for standard input\n"
          "  --raw WxH[@FPS]      the input is raw BGR24 frames, top-down (default 25 fps)\n"
          "  --pattern WxH[@FPS]  a moving synthetic picture instead of an input (default 25 fps)\n"
          "  --frames N           stop after N frames\n"
          "  --out FILE           container from the extension (.mkv, .avi, .mp4, ...); written under a\n"
          "                       temporary name and renamed when complete\n"
          "  --out -              raw BGR24 frames, top-down, on standard output\n"
          "                       (no --out: frames are stamped and dropped)\n"
          "  --codec NAME         encoder for --out FILE (ffv1, libx264, rawvideo, ...; default: the\n"
          "                       container's)\n"
          "text:\n"
          "  --clock time|date|datetime  show the local time, date or both\n"
          "  --text STRING        show the text ('-' and '|' split the overlay description)\n"
          "  --text-pos X,Y       bottom-left corner from the frame's bottom-left (default 10,10)\n"
          "  --font NAME          face (default Arial)\n"
          "  --font-size N        cell height in pixels (default 24)\n"
          "  --font-weight N      0 to 1000 (default 400)\n"
          "  --italic, --underlined, --strikeout\n"
          "  --text-color RRGGBB  (default FFFFFF)\n"
          "  --text-opacity PCT   0 to 100 (default 100)\n"
          "image:\n"
          "  --image-rect X,Y,W,H where the image goes (W is rounded up to a multiple of 4)\n"
          "  --image FILE         BMP, JPEG or GIF picture, scaled to the rectangle\n"
          "  --image-blend PCT,RRGGBB,TOL  transparency, key colour, key tolerance\n"
          "  --builtin-image      the built-in logo (320x100 at 0,0, 30%% transparent, white keyed)\n"
          "  --passthrough        leave every frame untouched\n"
          "snapshot:\n"
          "  --snapshot PATH      one JPEG thumbnail, written to PATH.jpg\n"
          "  --snapshot-delay S   seconds of stream time before it (default 10)\n"
          "  --snapshot-size WxH  thumbnail size, at least 16x16 (default 160x120)\n"
          "frames:\n"
          "  --export             write each stamped frame into the section Global\\MyFileMappingObject\n"
          "                       (made by 'orvane export-read')\n"
          "  --input-frame FILE.bmp   the last frame as it arrived, written at the end\n"
          "  --recent-frame FILE.bmp  the filter's once-a-second stamped copy, written at the end\n");
}

bool ParseColor(const char* text, COLORREF* color) {
  if (strlen(text) != 6 || strspn(text, "0123456789abcdefABCDEF") != 6) return false;
  const unsigned long v = strtoul(text, nullptr, 16);
  *color = RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return true;
}

struct Options {
  VideoJobInput in;
  bool haveIn = false, havePattern = false, haveRaw = false;
  VideoJobOutput out;
  bool haveOut = false, haveCodec = false;
  int textMode = -1;  // 0 time, 1 date, 2 date and time, 3 the text
  std::string text;
  int textPos[2] = {10, 10};
  std::string font = "Arial";
  int fontSize = 24, fontWeight = 400;
  bool italic = false, underlined = false, strikeOut = false;
  COLORREF textColor = RGB(255, 255, 255);
  int textOpacity = 100;
  bool haveRect = false;
  int rect[4] = {0, 0, 0, 0};
  std::string image;
  bool haveBlend = false;
  int blendTransparency = 0, blendTolerance = 1;
  COLORREF blendKey = 0;
  bool builtIn = false, passthrough = false;
  std::string snapshot;
  bool haveSnapshot = false;
  int snapshotDelay = 10;
  LONG snapshotWidth = 160, snapshotHeight = 120;
  bool exportFrames = false;
  std::string inputFrame, recentFrame;
};

int Bad(const char* message) { return orvhost::BadArgument("stamp", message); }

// Parses the arguments: -1 to go on, else the exit status.
int Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    }
    // Flags first, then the options with a value.
    if (a == "--italic") {
      o->italic = true;
    } else if (a == "--underlined") {
      o->underlined = true;
    } else if (a == "--strikeout") {
      o->strikeOut = true;
    } else if (a == "--builtin-image") {
      o->builtIn = true;
    } else if (a == "--passthrough") {
      o->passthrough = true;
    } else if (a == "--export") {
      o->exportFrames = true;
    } else if (a.compare(0, 2, "--") == 0 && i + 1 < argc) {
      const char* v = argv[++i];
      int n[4];
      if (a == "--in") {
        o->in.path = v;
        o->haveIn = true;
      } else if (a == "--raw") {
        if (!ParseFrameSize(v, &o->in.width, &o->in.height, &o->in.fps))
          return Bad("--raw needs WxH or WxH@FPS, sides 1 to 16384, FPS above 0 up to 1000");
        o->haveRaw = true;
      } else if (a == "--pattern") {
        if (!ParseFrameSize(v, &o->in.width, &o->in.height, &o->in.fps))
          return Bad("--pattern needs WxH or WxH@FPS, sides 1 to 16384, FPS above 0 up to 1000");
        o->havePattern = true;
      } else if (a == "--frames") {
        if (!orvhost::ParseFrameCount(v, &o->in.frames)) return Bad("--frames needs a whole number above 0");
      } else if (a == "--out") {
        o->out.path = v;
        o->haveOut = true;
        if (!*v) return Bad("--out needs a file name or '-'");
      } else if (a == "--codec") {
        o->out.codec = v;
        o->haveCodec = true;
        if (!*v) return Bad("--codec needs an encoder name");
      } else if (a == "--clock") {
        const std::string c = v;
        o->textMode = c == "time" ? 0 : c == "date" ? 1 : c == "datetime" ? 2 : -2;
        if (o->textMode == -2) return Bad("--clock needs time, date or datetime");
      } else if (a == "--text") {
        o->text = v;
        o->textMode = 3;
      } else if (a == "--text-pos") {
        if (!ParseInts(v, 2, -100000, 100000, o->textPos)) return Bad("--text-pos needs X,Y");
      } else if (a == "--font") {
        o->font = v;
      } else if (a == "--font-size") {
        if (!ParseInts(v, 1, 1, 4096, &o->fontSize)) return Bad("--font-size needs 1 to 4096");
      } else if (a == "--font-weight") {
        if (!ParseInts(v, 1, 0, 1000, &o->fontWeight)) return Bad("--font-weight needs 0 to 1000");
      } else if (a == "--text-color") {
        if (!ParseColor(v, &o->textColor)) return Bad("--text-color needs RRGGBB (six hexadecimal digits)");
      } else if (a == "--text-opacity") {
        if (!ParseInts(v, 1, 0, 100, &o->textOpacity)) return Bad("--text-opacity needs 0 to 100");
      } else if (a == "--image-rect") {
        if (!ParseInts(v, 4, -100000, 100000, o->rect) || o->rect[2] < 0 || o->rect[3] < 0)
          return Bad("--image-rect needs X,Y,W,H with W and H not negative");
        o->haveRect = true;
      } else if (a == "--image") {
        o->image = v;
        if (!*v) return Bad("--image needs a file name");
      } else if (a == "--image-blend") {
        const char* c1 = strchr(v, ',');
        const char* c2 = c1 ? strchr(c1 + 1, ',') : nullptr;
        if (!c1 || !c2 || !ParseInts(std::string(v, c1).c_str(), 1, 0, 100, &n[0]) ||
            !ParseColor(std::string(c1 + 1, c2).c_str(), &o->blendKey) ||
            !ParseInts(c2 + 1, 1, 0, 255, &n[1]))
          return Bad(
              "--image-blend needs PCT,RRGGBB,TOL: transparency 0 to 100, key colour, tolerance 0 to 255");
        o->blendTransparency = n[0];
        o->blendTolerance = n[1];
        o->haveBlend = true;
      } else if (a == "--snapshot") {
        if (!*v) return Bad("--snapshot needs a path");
        o->snapshot = v;
        o->haveSnapshot = true;
      } else if (a == "--snapshot-delay") {
        if (!ParseInts(v, 1, 0, 86400, &o->snapshotDelay))
          return Bad("--snapshot-delay needs 0 to 86400 seconds");
      } else if (a == "--snapshot-size") {
        if (!ParseFrameSize(v, &o->snapshotWidth, &o->snapshotHeight, nullptr) || o->snapshotWidth < 16 ||
            o->snapshotHeight < 16 || o->snapshotWidth * o->snapshotHeight > 1920 * 1080)
          return Bad("--snapshot-size needs WxH, each at least 16, at most 1920x1080 pixels in all");
      } else if (a == "--input-frame") {
        o->inputFrame = v;
      } else if (a == "--recent-frame") {
        o->recentFrame = v;
      } else {
        fprintf(stderr, "orvane stamp: unexpected argument '%s'\n", a.c_str());
        return 2;
      }
    } else {
      fprintf(stderr, "orvane stamp: unexpected argument '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    }
  }
  if (o->haveIn == o->havePattern) return Bad("give one input: --in FILE or --pattern WxH");
  if (o->haveRaw && !o->haveIn) return Bad("--raw describes the frames of --in");
  if (o->haveCodec && (!o->haveOut || o->out.path == "-"))
    return Bad("--codec needs --out FILE (standard output takes raw frames)");
  if (o->builtIn && o->passthrough) return Bad("--builtin-image and --passthrough exclude each other");
  if (o->builtIn && !o->image.empty()) return Bad("--image cannot be set with --builtin-image");
  if (o->passthrough && (!o->inputFrame.empty() || !o->recentFrame.empty()))
    return Bad("--passthrough keeps no frame copies for --input-frame or --recent-frame");
  o->in.kind = o->havePattern ? VideoJobInput::kPattern
               : o->haveRaw   ? VideoJobInput::kRaw
                              : VideoJobInput::kFile;
  return -1;
}

int Failed(const std::string& what, HRESULT hr) { return orvhost::Failed("stamp", what, hr); }

// The thumbnail as the filter writes it (it appends ".jpg"), renamed to
// PATH.jpg once the run has succeeded.
std::string ThumbnailTemp(const Options& o) { return o.snapshot + ".part"; }

// The width the filter gives the image rectangle: rounded up to a multiple of 4.
int ImageRectWidth(int width) { return width % 4 ? width - width % 4 + 4 : width; }

// The settings of the options, in the order the filter needs them: the image
// mode first (it resets the rectangle and the blend), the rectangle before the
// image file.
HRESULT Apply(IWatermark* w, const Options& o, std::string* step) {
  HRESULT hr = S_OK;
  auto call = [&](const char* name, HRESULT r) {
    if (SUCCEEDED(hr) && FAILED(r)) {
      hr = r;
      *step = name;
    }
  };
  if (o.builtIn || o.passthrough) call("UseBuiltInImage", w->UseBuiltInImage(o.builtIn ? TRUE : FALSE));
  if (o.haveRect) call("SetImageRect", w->SetImageRect(o.rect[0], o.rect[1], o.rect[2], o.rect[3]));
  if (o.haveBlend) call("SetImageBlend", w->SetImageBlend(o.blendTransparency, o.blendKey, o.blendTolerance));
  if (!o.image.empty()) call("SetImageFile", w->SetImageFile(Widen(o.image).c_str()));
  if (o.textMode >= 0) {
    call("SetTextMode", w->SetTextMode(o.textMode));
    if (o.textMode == 3) call("SetText", w->SetText(Widen(o.text).c_str()));
    call("SetTextPosition", w->SetTextPosition(o.textPos[0], o.textPos[1]));
    call("SetFontName", w->SetFontName(Widen(o.font).c_str()));
    call("SetFontSize", w->SetFontSize(o.fontSize));
    call("SetFontWeight", w->SetFontWeight(o.fontWeight));
    call("SetItalic", w->SetItalic(o.italic));
    call("SetUnderlined", w->SetUnderlined(o.underlined));
    call("SetStrikeOut", w->SetStrikeOut(o.strikeOut));
    call("SetTextColor", w->SetTextColor(o.textColor));
    call("SetTextOpacity", w->SetTextOpacity(o.textOpacity));
    call("ShowText", w->ShowText(TRUE));
  }
  if (o.haveSnapshot) {
    call("SetSnapshotDelay", w->SetSnapshotDelay(o.snapshotDelay));
    call("SetSnapshotWidth", w->SetSnapshotWidth(o.snapshotWidth));
    call("SetSnapshotHeight", w->SetSnapshotHeight(o.snapshotHeight));
    call("SetSnapshotFile", w->SetSnapshotFile(Widen(ThumbnailTemp(o)).c_str()));
    call("EnableSnapshot", w->EnableSnapshot(TRUE));
  }
  if (o.exportFrames) call("EnableFrameExport", w->EnableFrameExport(TRUE));
  return hr;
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

int Stamp(const Options& o) {
  CVideoJob job;
  // Before the output's temporary file is made.
  orvhost::CJobCancel cancel(job);
  HRESULT hr = job.Prepare(o.in, o.out);
  if (FAILED(hr)) return Failed(job.Error(), hr);

  IBaseFilter* filter = nullptr;
  IWatermark* w = nullptr;
  if (orvhost::CreateFilter("stamp", CLSID_StampFilter, "the watermark filter", "libStampFilter.so",
                            IID_IWatermark, "IWatermark", &filter, reinterpret_cast<void**>(&w)))
    return 1;
  int status = 0;
  std::string step;
  hr = Apply(w, o, &step);
  if (FAILED(hr)) status = Failed("the filter refused " + step, hr);

  const std::string thumbnail = ThumbnailTemp(o) + ".jpg";
  if (o.haveSnapshot) remove(thumbnail.c_str());
  if (status == 0) {
    if (o.exportFrames) job.SetFrameCallback([w] { w->ExportFrame(); });
    job.SetBeforeKeep([w, &o](REFERENCE_TIME lastStart, std::string* why) {
      return WriteSideFiles(w, o, lastStart, why);
    });
    VideoJobReport report;
    status = orvhost::RunJob("stamp", job, filter, "frames", &report);
  }
  if (o.haveSnapshot) remove(thumbnail.c_str());
  w->Release();
  filter->Release();
  return status;
}

}  // namespace

int CmdStamp(int argc, char** argv) {
  Options o;
  const int parsed = Parse(argc, argv, &o);
  if (parsed >= 0) return parsed;
  // The filter says nothing of a picture it cannot load or a file it cannot
  // write, and the frame copies are written after the run: check them here.
  const bool sized = o.haveRect && o.rect[2] > 0 && o.rect[3] > 0;
  if (!o.image.empty() &&
      orvhost::CheckPicture("stamp", o.image, sized ? ImageRectWidth(o.rect[2]) : 0, sized ? o.rect[3] : 0))
    return 1;
  for (const std::string& file : {o.haveSnapshot ? o.snapshot + ".jpg" : "", o.inputFrame, o.recentFrame})
    if (!file.empty() && orvhost::CheckWritable("stamp", file)) return 1;
  return orvhost::WithGraphClasses([&] { return Stamp(o); });
}
