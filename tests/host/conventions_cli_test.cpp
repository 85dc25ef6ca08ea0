// The conventions every orvane command speaks, looked at where the user
// sees them: places of text, pictures and mixer inputs in the frames that
// come out, colours by each spelling, percentages, the -i and -o aliases,
// --version, --out none, and filters loaded from orvane's own build tree
// when their classes are not registered.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bmp_writer.h"
#include "orvane_command.h"

#ifndef ORV_VERSION
#error "ORV_VERSION is the project's version"
#endif

namespace {

using orv::test::Picture;
using Result = orv::test::CommandResult;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The text with each run of blanks and line breaks made one blank, as --help
// reads once its wrapping is undone.
std::string Flat(const std::string& text) {
  std::string flat;
  for (char c : text)
    if (!(c == ' ' || c == '\n') || (!flat.empty() && flat.back() != ' ')) flat += c == '\n' ? ' ' : c;
  return flat;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Frame n of raw top-down BGR24 frames of w x h, as a picture (y from the bottom).
Picture Frame(const std::string& raw, int w, int h, int n = 0) {
  Picture p(w, h);
  const size_t frame = size_t(w) * 3 * size_t(h);
  if (raw.size() < frame * size_t(n + 1)) return Picture();
  for (int y = 0; y < h; y++)
    std::copy_n(raw.data() + frame * size_t(n) + size_t(h - 1 - y) * size_t(w) * 3, size_t(w) * 3, p.Pixel(0, y));
  return p;
}

// The smallest rectangle around the pixels that are lit (not black), or
// near a colour; empty (x1 < x0) when there are none.
struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool Empty() const { return x1 < x0; }
};
Box Around(const Picture& p, const std::function<bool(uint32_t)>& counts) {
  Box b;
  for (int y = 0; y < p.height; y++)
    for (int x = 0; x < p.width; x++)
      if (counts(p.At(x, y))) b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
  return b;
}
bool Lit(uint32_t c) { return c != 0; }
// Within 2 of the colour in each channel: the watermark filter blends a
// picture at full strength as 255/256 of it.
std::function<bool(uint32_t)> Near(uint32_t colour) {
  return [colour](uint32_t c) { return orv::test::ChannelDistance(c, colour) <= 2; };
}

class Conventions : public orv::test::OrvaneCommand {
 protected:
  // A raw file of `frames` frames of w x h in one colour (0xRRGGBB).
  std::string RawFile(const char* name, int w, int h, uint32_t colour, int frames = 2) {
    std::string bytes;
    const char bgr[3] = {char(colour), char(colour >> 8), char(colour >> 16)};
    for (int i = 0; i < w * h * frames; i++) bytes.append(bgr, 3);
    std::ofstream(m_dir.File(name), std::ios::binary) << bytes;
    return F(name);
  }
  // A BMP of w x h in one colour.
  std::string BmpFile(const char* name, int w, int h, uint32_t colour) {
    EXPECT_TRUE(orv::test::WriteBmp(m_dir.File(name), orv::test::MakePicture(w, h, [=](int, int) { return colour; })));
    return F(name);
  }
  // orvane stamp on one black frame of kW x kH with the options; the frame
  // that comes out.
  Picture Stamped(const std::string& options, Result* r) {
    *r = Orvane("stamp --in " + RawFile("black.bgr", kW, kH, 0, 1) + " --raw " + std::to_string(kW) + "x" +
                std::to_string(kH) + " " + options + " --out -");
    return Frame(r->out, kW, kH);
  }
  // The files the commands left in the test's folder, without the runner's own
  // and the inputs.
  std::vector<std::string> Written() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_dir.Dir())) {
      const std::string name = e.path().filename().string();
      if (name != "stdout" && name != "stderr" && name.compare(0, 8, "registry") != 0 && name != "black.bgr" &&
          name != "in.bmp")
        names.push_back(name);
    }
    return names;
  }
  static constexpr int kW = 240, kH = 160;
};

// The places and their margins, as the text, a picture and a mixer input
// each meet them: the text by the box around its drawn pixels (the filter's
// item has a few pixels of margin and a width rounded up to 8), a picture
// and an input exactly.
struct Place {
  const char* pos;
  int across, up;  // -1 left or bottom, 0 centre, 1 right or top
  int margin;
};
const Place kPlaces[] = {
    {"top-left", -1, 1, 0},      {"top", 0, 1, 0},           {"top-right+12", 1, 1, 12},
    {"left+7", -1, 0, 7},        {"center", 0, 0, 0},        {"right", 1, 0, 0},
    {"bottom-left+20", -1, -1, 20}, {"bottom+5", 0, -1, 5}, {"bottom-right", 1, -1, 0},
};

// Where an item of w x h goes in a frame of W x H: its bottom-left corner.
void Expected(const Place& p, int W, int H, int w, int h, int* x, int* y) {
  *x = p.across < 0 ? p.margin : p.across > 0 ? W - w - p.margin : (W - w) / 2;
  *y = p.up < 0 ? p.margin : p.up > 0 ? H - h - p.margin : (H - h) / 2;
}

TEST_F(Conventions, TextGoesToEachPlaceInsideTheFrame) {
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.pos);
    Result r;
    const Picture frame = Stamped(std::string("--text Hi --font-size 24 --text-pos ") + p.pos, &r);
    ASSERT_EQ(0, r.status) << r.err;
    const Box b = Around(frame, Lit);
    ASSERT_FALSE(b.Empty());
    // The glyphs lie a few pixels inside the margin (the engine's margin, the
    // glyphs' bearings, the font's leading and descent), or about the middle.
    auto inside = [&](int side, int first, int last, int frameSize) {
      SCOPED_TRACE("glyphs from " + std::to_string(first) + " to " + std::to_string(last));
      if (side < 0) {
        EXPECT_GE(first - p.margin, 0);
        EXPECT_LE(first - p.margin, 8);
      } else if (side > 0) {
        EXPECT_GE(frameSize - 1 - p.margin - last, 0);
        EXPECT_LE(frameSize - 1 - p.margin - last, 8);
      } else {
        EXPECT_NEAR((frameSize - 1) / 2.0, (first + last) / 2.0, 3);
      }
    };
    inside(p.across, b.x0, b.x1, kW);
    inside(p.up, b.y0, b.y1, kH);
  }
  // X,Y counts from the bottom-left, as the filter does.
  Result r;
  const Box b = Around(Stamped("--text Hi --font-size 24 --text-pos 30,40", &r), Lit);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_NEAR(32, b.x0, 4);
  EXPECT_NEAR(48, b.y0, 8);
}

TEST_F(Conventions, PicturesAndMixerInputsGoToEachPlaceExactly) {
  const std::string image = BmpFile("red.bmp", 40, 20, 0xFF0000);
  const std::string in1 = RawFile("in1.bgr", 96, 64, 0), in2 = RawFile("in2.bgr", 24, 20, 0x0000FF);
  for (const Place& p : kPlaces) {
    SCOPED_TRACE(p.pos);
    Result r;
    const Picture stamped = Stamped(std::string("--image ") + image + " --image-rect " + p.pos + ",40,20", &r);
    ASSERT_EQ(0, r.status) << r.err;
    Box b = Around(stamped, Near(0xFF0000));
    int x = 0, y = 0;
    Expected(p, kW, kH, 40, 20, &x, &y);
    EXPECT_EQ(x, b.x0);
    EXPECT_EQ(y, b.y0);
    EXPECT_EQ(x + 39, b.x1);
    EXPECT_EQ(y + 19, b.y1);

    r = Orvane("mix --in1 " + in1 + " --raw1 96x64 --in2 " + in2 + " --raw2 24x20 --size 96x64 --main 2 --pos2 " +
               p.pos + " --out -");
    ASSERT_EQ(0, r.status) << r.err;
    b = Around(Frame(r.out, 96, 64), Near(0x0000FF));
    Expected(p, 96, 64, 24, 20, &x, &y);
    EXPECT_EQ(x, b.x0);
    EXPECT_EQ(y, b.y0);
    EXPECT_EQ(x + 23, b.x1);
    EXPECT_EQ(y + 19, b.y1);
  }
  // X,Y of the rectangle is its bottom-left corner from the frame's bottom-left.
  Result r;
  const Box b = Around(Stamped("--image " + image + " --image-rect 5,7,40,20", &r), Near(0xFF0000));
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(5, b.x0);
  EXPECT_EQ(7, b.y0);
}

TEST_F(Conventions, TheCameraOfTheLiveJobGoesToItsPlace) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=black:size=640x360:rate=10 -t 1 -c:v ffv1 " + F("desktop.mkv")));
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=blue:size=64x48:rate=10 -t 1 -c:v ffv1 " + F("camera.mkv")));
  const struct {
    const char* option;
    int x, y;  // the camera's bottom-left corner
  } cases[] = {
      {"", 640 - 64 - 16, 360 - 48 - 16},
      {"--camera-pos bottom-right+8", 640 - 64 - 8, 8},
      {"--camera-pos center", (640 - 64) / 2, (360 - 48) / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    Result r = Orvane("live --offline --seconds 0.5 --size 640x360 --thumbnail none --desktop " + F("desktop.mkv") +
                      " --camera " + F("camera.mkv") + " " + c.option + " -o " + F("live.mkv"));
    ASSERT_EQ(0, r.status) << r.err;
    ASSERT_TRUE(Ffmpeg("-i " + F("live.mkv") + " -frames:v 1 -pix_fmt bgr24 " + F("live.bmp")));
    Picture frame;
    ASSERT_TRUE(orv::test::ReadBmp(m_dir.File("live.bmp"), &frame));
    // Inside the camera's picture (away from its edges, which the encoder blurs) blue, beside it black.
    for (int dx : {6, 32, 57})
      for (int dy : {6, 24, 41}) EXPECT_LE(orv::test::ChannelDistance(0x0000FF, frame.At(c.x + dx, c.y + dy)), 40);
    EXPECT_LE(orv::test::ChannelDistance(0, frame.At(c.x - 6, c.y + 24)), 40);
    EXPECT_LE(orv::test::ChannelDistance(0, frame.At(c.x + 32, c.y - 6)), 40);
  }
}

// The built-in logo, and a picture without --image-rect, drawn at its own
// size with its width rounded up to a multiple of 4: both at the
// bottom-left, below the default text.
TEST_F(Conventions, TheDefaultTextAndPictureDoNotOverlap) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=red:size=37x90,format=rgb24 -frames:v 1 " + F("tall.png")));
  const struct {
    std::string image;
    int top;    // the picture's top row
    int right;  // its right column, or -1 not to look
  } cases[] = {
      {"--builtin-image", 99, -1},
      {"--image " + F("tall.png"), 89, 39},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    Result r;
    const Picture frame = Stamped(c.image + " --text Overlapping --font-size 32", &r);
    ASSERT_EQ(0, r.status) << r.err;
    // The text is white; the logo, 30% transparent over black, never is.
    const Box text = Around(frame, Near(0xFFFFFF));
    ASSERT_FALSE(text.Empty());
    EXPECT_GT(text.y0, c.top) << "the text reaches into the picture";
    if (c.right < 0) continue;
    const Box red = Around(frame, Near(0xFF0000));
    EXPECT_EQ(0, red.x0);
    EXPECT_EQ(0, red.y0);
    EXPECT_EQ(c.right, red.x1);
    EXPECT_EQ(c.top, red.y1);
  }
}

// Pictures in any format FFmpeg's libraries decode. Their private copies go
// to TMPDIR, a folder of the test's own.
class Pictures : public Conventions {
 protected:
  void SetUp() override {
    const char* tmp = getenv("TMPDIR");
    m_oldTmp = tmp ? tmp : "";
    m_hadTmp = tmp != nullptr;
    m_tmp = m_dir.File("tmp");
    ASSERT_EQ(0, mkdir(m_tmp.c_str(), 0700));
    setenv("TMPDIR", m_tmp.c_str(), 1);
  }
  void TearDown() override {
    if (m_hadTmp)
      setenv("TMPDIR", m_oldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // A picture of 40x20 in four bands of 10 columns, each with its alpha:
  // red opaque, blue at 200, lime at 60, white at 0. ffmpeg's arguments for
  // the format follow the frame.
  std::string Bands(const char* name, const std::string& format) {
    const std::string bands =
        "color=black:size=40x20,format=rgba,geq=r='255*lt(X,10)+255*gte(X,30)':"
        "g='255*gte(X,20)':b='255*gte(X,10)*lt(X,20)+255*gte(X,30)':"
        "a='if(lt(X,10),255,if(lt(X,20),200,if(lt(X,30),60,0)))'";
    EXPECT_TRUE(Ffmpeg("-f lavfi -i \"" + bands + "\" -frames:v 1 " + format + " " + F(name)));
    return F(name);
  }
  // What the commands left in TMPDIR.
  std::vector<std::string> LeftInTmp() { return orv::test::FolderEntries(m_tmp); }
  std::string m_tmp, m_oldTmp;
  bool m_hadTmp = false;
};

// Pixels under 50% alpha are keyed, showing the frame; the others are drawn
// at full strength, whatever their alpha.
TEST_F(Pictures, AlphaIsKeyedOrDrawnInEveryFormat) {
  const struct {
    const char* file;
    const char* format;
  } cases[] = {
      {"bands.png", "-pix_fmt rgba"},
      {"bands.webp", "-c:v libwebp -lossless 1 -pix_fmt bgra"},
      {"bands.tiff", "-pix_fmt rgba"},
  };
  const uint32_t grey = 0x404040;
  const std::string in = RawFile("grey.bgr", 64, 48, grey, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Result r =
        Orvane("stamp --in " + in + " --raw 64x48 --image " + Bands(c.file, c.format) + " --out -");
    ASSERT_EQ(0, r.status) << r.err;
    const Picture frame = Frame(r.out, 64, 48);
    ASSERT_EQ(64, frame.width);
    for (int y = 1; y < 19; y++) {
      EXPECT_TRUE(Near(0xFF0000)(frame.At(5, y))) << std::hex << frame.At(5, y);
      EXPECT_TRUE(Near(0x0000FF)(frame.At(15, y))) << std::hex << frame.At(15, y);
      EXPECT_EQ(grey, frame.At(25, y));
      EXPECT_EQ(grey, frame.At(35, y));
    }
    // At its own size: the frame beside it and above it.
    EXPECT_EQ(grey, frame.At(41, 5));
    EXPECT_EQ(grey, frame.At(5, 21));
    EXPECT_EQ(std::vector<std::string>(), LeftInTmp());
  }
  // With a key colour of the user's, the transparent pixels take it.
  Result keyed = Orvane("stamp --in " + in + " --raw 64x48 --image " + F("bands.png") +
                        " --image-blend 0,black,1 --out -");
  ASSERT_EQ(0, keyed.status) << keyed.err;
  Picture frame = Frame(keyed.out, 64, 48);
  EXPECT_TRUE(Near(0x0000FF)(frame.At(15, 10))) << std::hex << frame.At(15, 10);
  EXPECT_EQ(grey, frame.At(25, 10));
  EXPECT_EQ(grey, frame.At(35, 10));
  // Scaled to a rectangle, the keyed part stays keyed and leaves no key
  // colour at its edges: what is drawn is red, blue or between them (red and
  // blue adding up to full strength, not more as with a magenta key).
  const Result r = Orvane("stamp --in " + in + " --raw 64x48 --image-rect 4,4,60,30 --image " +
                          F("bands.png") + " --out -");
  ASSERT_EQ(0, r.status) << r.err;
  frame = Frame(r.out, 64, 48);
  for (uint32_t colour : frame.Colours())
    if (colour != grey) {
      EXPECT_LE((colour >> 16) + (colour & 0xFF), 255u + 24) << std::hex << colour;
    }
  EXPECT_EQ(grey, frame.At(4 + 50, 4 + 15));
  EXPECT_TRUE(Near(0xFF0000)(frame.At(4 + 5, 4 + 15)));
  EXPECT_TRUE(Near(0x0000FF)(frame.At(4 + 22, 4 + 15)));
}

// The mixer's background shows its transparency over the black of the frame.
TEST_F(Pictures, BackgroundIsDrawnOverBlack) {
  const Result r = Orvane("mix --in1 pattern:8x8 --pos1 top-right --size 96x64 --frames 1 --background " +
                          Bands("bands.png", "-pix_fmt rgba") + " --out -");
  ASSERT_EQ(0, r.status) << r.err;
  const Picture frame = Frame(r.out, 96, 64);
  ASSERT_EQ(96, frame.width);
  // The bands stretched to 24 columns each.
  const uint32_t expected[] = {0xFF0000, 0x0000C8, 0x003C00, 0x000000};
  for (int band = 0; band < 4; band++)
    for (int y : {5, 30, 50}) {
      SCOPED_TRACE("band " + std::to_string(band) + ", row " + std::to_string(y));
      const uint32_t got = frame.At(band * 24 + 12, y);
      EXPECT_LE(orv::test::ChannelDistance(expected[band], got), 3) << std::hex << got;
    }
  EXPECT_EQ(std::vector<std::string>(), LeftInTmp());
}

// What is no picture is refused before the run: a line that says so, exit 1,
// no output and no copy left.
TEST_F(Pictures, WhatIsNoPictureIsRefused) {
  std::ofstream(m_dir.File("garbage.png")) << "not a picture";
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=red:size=16x16:rate=5 -frames:v 2 -c:v ffv1 " + F("clip.mkv")));
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=red:size=20000x8 -frames:v 1 " + F("huge.png")));
  const struct {
    const char* file;
    const char* says;
  } cases[] = {
      {"garbage.png", "garbage.png does not decode as a picture"},
      {"clip.mkv", "clip.mkv does not decode as a picture"},
      {"huge.png", "huge.png is a 20000x8 PNG picture, larger than the filters take"},
  };
  for (const auto& c : cases)
    for (const char* command : {"stamp --pattern 32x16 --frames 2 --image ",
                                       "mix --in1 pattern:32x16 --size 32x16 --frames 2 --background "}) {
      SCOPED_TRACE(std::string(command) + c.file);
      const Result r = Orvane(std::string(command) + F(c.file) + " --out " + F("o.mkv"));
      EXPECT_EQ(1, r.status);
      EXPECT_EQ(1u, Count(r.err, c.says)) << r.err;
      EXPECT_FALSE(std::filesystem::exists(m_dir.File("o.mkv")));
      EXPECT_EQ(std::vector<std::string>(), LeftInTmp());
    }
}

// The copy is the user's alone while the run goes, and gone when Ctrl-C ends it.
TEST_F(Pictures, TheCopyIsPrivateAndGoesOnCtrlC) {
  const std::string bands = Bands("bands.png", "-pix_fmt rgba");
  orv::test::OrvaneProcess p;
  ASSERT_TRUE(p.Start({"stamp", "--pattern", "64x48", "--image", m_dir.File("bands.png"), "--out", "none"},
                      m_dir.Dir()));
  ASSERT_TRUE(p.Within(20, [&] { return p.Catches(SIGINT) && LeftInTmp().size() == 1; })) << p.Stderr();
  const std::string folder = m_tmp + "/" + LeftInTmp()[0];
  struct stat st;
  ASSERT_EQ(0, stat(folder.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  const std::vector<std::string> files = orv::test::FolderEntries(folder);
  ASSERT_EQ(1u, files.size());
  ASSERT_EQ(0, stat((folder + "/" + files[0]).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  ASSERT_TRUE(p.Signal(SIGINT));
  int status = 0;
  ASSERT_TRUE(p.Wait(30, &status)) << "still running after SIGINT";
  EXPECT_EQ(std::vector<std::string>(), LeftInTmp());
}

// Each spelling of a colour gives the same pixels, red first, wherever a
// colour is taken: the text, the image's key, the mixer's key.
TEST_F(Conventions, ColoursBySpelling) {
  const struct {
    const char* colour;
    uint32_t rgb;
  } texts[] = {
      {"FF8000", 0xFF8000}, {"'#ff8000'", 0xFF8000}, {"orange", 0xFFA500},
      {"RebeccaPurple", 0x663399}, {"lime", 0x00FF00}, {"navy", 0x000080},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.colour);
    Result r;
    const Picture frame = Stamped(std::string("--text Hi --text-color ") + c.colour, &r);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(Around(frame, Near(c.rgb)).Empty());
    // Nothing but the colour and the black frame.
    const std::vector<uint32_t> colours = frame.Colours();
    EXPECT_TRUE(std::all_of(colours.begin(), colours.end(), [&](uint32_t p) { return !Lit(p) || Near(c.rgb)(p); }));
  }
  // A key keys out its own colour only: blue, green and red reach the
  // filters in their order.
  const std::string blue = BmpFile("blue.bmp", 40, 20, 0x0000FF);
  const std::string in1 = RawFile("in1.bgr", 96, 64, 0), in2 = RawFile("in2.bgr", 24, 20, 0x0000FF);
  const struct {
    const char* image;  // --image-blend
    const char* key;    // --key2
    bool keyed;
  } keys[] = {
      {"0,blue,1", "blue,40", true},
      {"0,0000FF,1", "'#0000ff,40'", true},
      {"0%,'#0000FF',1", "0000FF,40,1", true},
      {"0,red,1", "red,40", false},
      {"0,FF0000,1", "FF0000,40", false},
      {"0,lime,1", "lime,40", false},
  };
  for (const auto& k : keys) {
    SCOPED_TRACE(std::string(k.image) + " " + k.key);
    Result r;
    const Picture stamped =
        Stamped("--image " + blue + " --image-rect 10,10,40,20 --image-blend " + k.image, &r);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(k.keyed, Around(stamped, Near(0x0000FF)).Empty());
    r = Orvane("mix --in1 " + in1 + " --raw1 96x64 --in2 " + in2 +
               " --raw2 24x20 --size 96x64 --main 2 --pos2 10,10 --key2 " + k.key + " --out -");
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(k.keyed, Around(Frame(r.out, 96, 64), Near(0x0000FF)).Empty());
  }
}

TEST_F(Conventions, ColoursThatAreNoneAreRefused) {
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"stamp --pattern 8x8 --text a --text-color 12345", "--text-color needs a colour, red first"},
      {"stamp --pattern 8x8 --text a --text-color notacolour", "--text-color needs a colour"},
      {"stamp --pattern 8x8 --text a --text-color '##FFFFFF'", "--text-color needs a colour"},
      {"stamp --pattern 8x8 --image-blend 0,blurple,1", "--image-blend needs PCT,COLOUR,TOL"},
      {"mix --in1 pattern:32x32 --size 32x32 --key2 lime", "--key2 needs COLOUR,TOL[,DOMINANCE]"},
      {"mix --in1 pattern:32x32 --size 32x32 --key2 blurple,40", "--key2 needs COLOUR,TOL[,DOMINANCE]"},
      // The old decimal blue,green,red form, with its spelling in the new one.
      {"mix --in1 pattern:32x32 --size 32x32 --key2 0,255,0,40",
       "no longer blue,green,red in decimal; --key2 needs COLOUR,TOL[,DOMINANCE]"},
      {"mix --in1 pattern:32x32 --size 32x32 --key2 0,255,0,40", "(here --key2 00FF00,40)"},
      {"mix --in1 pattern:32x32 --size 32x32 --key1 255,0,16,20,1", "(here --key1 1000FF,20,1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Result r = Orvane(c.args);
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(Has(r.err, c.says)) << r.err;
  }
}

TEST_F(Conventions, PercentagesWithOrWithoutTheSign) {
  const std::string image = BmpFile("red.bmp", 40, 20, 0xFF0000);
  const struct {
    std::string plain, percent;
    uint32_t full;  // what the item draws at full strength
  } cases[] = {
      {"--text Hi --text-opacity 50", "--text Hi --text-opacity 50%", 0xFFFFFF},
      {"--image-rect 10,10,40,20 --image " + image + " --image-blend 50,000000,1",
       "--image-rect 10,10,40,20 --image " + image + " --image-blend 50%,000000,1", 0xFF0000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    Result r;
    const Picture plain = Stamped(c.plain, &r);
    ASSERT_EQ(0, r.status) << r.err;
    const Picture percent = Stamped(c.percent, &r);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(plain, percent);
    // Half strength over black: drawn, and about half of the full colour.
    EXPECT_TRUE(Around(percent, Near(c.full)).Empty());
    const Box b = Around(percent, Lit);
    ASSERT_FALSE(b.Empty());
    bool half = false;
    for (int y = b.y0; y <= b.y1 && !half; y++)
      for (int x = b.x0; x <= b.x1 && !half; x++)
        half = percent.At(x, y) && orv::test::ChannelDistance(percent.At(x, y), (c.full >> 1) & 0x7F7F7F) <= 8;
    EXPECT_TRUE(half);
  }
  for (const char* bad : {"--text-opacity 101%", "--text-opacity 50%%", "--text-opacity %"}) {
    SCOPED_TRACE(bad);
    const Result r = Orvane(std::string("stamp --pattern 8x8 --text a ") + bad);
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(Has(r.err, "--text-opacity needs 0 to 100")) << r.err;
  }
}

// -i and -o for --in and --out, the same run either way.
TEST_F(Conventions, ShortInAndOut) {
  const std::string in = RawFile("in.bgr", 32, 16, 0x204060);
  const std::string bmp = BmpFile("in.bmp", 32, 16, 0x204060);
  const struct {
    std::string longForm, shortForm, output;  // output: the file both write, "" for stdout
  } cases[] = {
      {"stamp --in " + in + " --raw 32x16 --text a --out -", "stamp -i " + in + " --raw 32x16 --text a -o -", ""},
      {"overlay --in " + bmp + " --out " + F("o.bmp"), "overlay -i " + bmp + " -o " + F("o.bmp"), "o.bmp"},
      {"picture --in " + bmp + " --size 8x4 --out " + F("p.bmp"), "picture -i " + bmp + " --size 8x4 -o " + F("p.bmp"),
       "p.bmp"},
      {"mix --in1 " + in + " --raw1 32x16 --size 32x16 --out -", "mix --in1 " + in + " --raw1 32x16 --size 32x16 -o -",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortForm);
    Result r = Orvane(c.longForm);
    ASSERT_EQ(0, r.status) << r.err;
    const std::string longOut = c.output.empty() ? r.out : orv::test::ReadFile(m_dir.File(c.output.c_str()));
    std::filesystem::remove(m_dir.File(c.output.empty() ? "none" : c.output.c_str()));
    r = Orvane(c.shortForm);
    ASSERT_EQ(0, r.status) << r.err;
    const std::string shortOut = c.output.empty() ? r.out : orv::test::ReadFile(m_dir.File(c.output.c_str()));
    EXPECT_FALSE(shortOut.empty());
    EXPECT_EQ(longOut, shortOut);
  }
}

TEST_F(Conventions, VersionOfEveryCommand) {
  for (const char* command : {"", "stamp", "mix", "live", "cues", "overlay", "picture", "page", "export-read",
                              "register", "unregister", "filters"}) {
    SCOPED_TRACE(command);
    const Result r = Orvane(std::string(command) + " --version");
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("orvane " ORV_VERSION "\n", r.out);
    EXPECT_EQ("", r.err);
  }
}

// --out none: the job runs, nothing is written, in every command with --out.
TEST_F(Conventions, OutNoneDropsTheOutput) {
  const std::string bmp = BmpFile("in.bmp", 32, 16, 0x204060);
  const std::string runs[] = {
      "stamp --pattern 32x16 --frames 2 --text a --out none",
      "stamp --pattern 32x16 --frames 2 -o none",
      "mix --in1 pattern:32x32 --size 32x32 --frames 2 --out none",
      "live --offline --seconds 0.3 --size 320x240 --thumbnail none --out none",
      "overlay --in " + bmp + " --out none",
      "picture --in " + bmp + " --size 8x4 --out none",
  };
  for (const std::string& args : runs) {
    SCOPED_TRACE(args);
    const Result r = Orvane(args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_EQ(std::vector<std::string>(), Written());
  }
  // An encoder needs a file to write to.
  Result r = Orvane("stamp --pattern 32x16 --frames 2 --out none --codec ffv1");
  EXPECT_EQ(2, r.status);
  EXPECT_TRUE(Has(r.err, "--codec needs --out FILE")) << r.err;
  // A file named none is ./none.
  r = Orvane("overlay --in " + bmp + " --out ./none");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(std::vector<std::string>{"none"}, Written());
}

// Nothing registered: the commands load the filters from the build tree and
// say so once; --no-fallback fails as before; a registered class is used as
// registered, without a word.
TEST_F(Conventions, UnregisteredFiltersAreLoadedFromTheBuildTree) {
  const std::string said = "filters whose classes are not registered are loaded from orvane's build tree";
  const struct {
    std::string args;
    const char* library;
    const char* out;  // what the run prints on stdout, in part
  } cases[] = {
      {"stamp --pattern 32x16 --frames 2 --text a", "libStampFilter.so", ""},
      {"mix --in1 pattern:32x32 --size 32x32 --frames 2", "libBlendraFilter.so", ""},
      {"live --offline --seconds 0.3 --size 320x240 --thumbnail none --out none", "libBlendraFilter.so", ""},
      {"page --type 1000=7 --apply", "libBlendraFilter.so", "settings: x1=7"},
      {"cues --seconds 0.2 --command 10:TEXT:hi", "libCuecaster.so", "TEXT\thi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Result r = Orvane(c.args);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(1u, Count(r.err, said)) << r.err;
    EXPECT_TRUE(Has(r.err, "--no-fallback turns this off")) << r.err;
    EXPECT_TRUE(Has(r.out, c.out)) << r.out;
    r = Orvane(c.args + " --no-fallback");
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(Has(r.err, std::string("register ") + c.library + " with 'orvane register'")) << r.err;
    EXPECT_FALSE(Has(r.err, said)) << r.err;
  }
#ifdef ORV_STAMP_FILTER
  ASSERT_EQ(0, Orvane("register '" ORV_STAMP_FILTER "'").status);
  const Result r = Orvane("stamp --pattern 32x16 --frames 2 --text a --no-fallback");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_FALSE(Has(r.err, "not registered")) << r.err;
#endif
}

#if defined(ORV_CMAKE) && defined(ORV_BUILD_DIR)
// An installation finds its filters in its own lib/orvane, wherever its prefix lies.
TEST_F(Conventions, UnregisteredFiltersAreLoadedFromTheInstallation) {
  const std::string prefix = m_dir.File("prefix");
  ASSERT_EQ(0, system(("'" ORV_CMAKE "' --install '" ORV_BUILD_DIR "' --prefix '" + prefix + "' >/dev/null").c_str()));
  // The installed orvane on its own, with a registry of nothing: its exit status and stderr.
  auto installed = [&](const std::string& options, std::string* err) {
    const int status =
        system(("ORVANE_REGISTRY='" + m_dir.File("registry") + "' '" + prefix + "/bin/orvane' stamp --pattern " +
                "32x16 --frames 2 --text a " + options + " 2>'" + m_dir.File("err") + "'")
                   .c_str());
    *err = orv::test::ReadFile(m_dir.File("err"));
    return orv::test::ExitStatus(status);
  };
  std::string err;
  EXPECT_EQ(0, installed("", &err)) << err;
  EXPECT_TRUE(Has(err, "loaded from orvane's installation, " + prefix + "/")) << err;
  EXPECT_EQ(1, installed("--no-fallback", &err)) << err;
  EXPECT_TRUE(Has(err, "register libStampFilter.so")) << err;
}
#endif

// ---- Sizes ----

// A picture of four quadrants, as raw top-down BGR24 (and, encoded, a
// lossless RGB file): red at the top-left, lime at the top-right, blue at
// the bottom-left, white at the bottom-right.
const uint32_t kQuadrants[2][2] = {{0x0000FF, 0xFFFFFF}, {0xFF0000, 0x00FF00}};  // [top][right]

class Sizes : public Conventions {
 protected:
  // The quadrants of w x h as `name`.bgr, and as `name`.mkv with `encoded`;
  // the one asked for, quoted.
  std::string Quadrants(const std::string& name, int w, int h, bool encoded, int frames = 2) {
    std::string bytes;
    for (int n = 0; n < frames; n++)
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
          const uint32_t c = kQuadrants[y < h / 2][x >= w / 2];
          const char bgr[3] = {char(c), char(c >> 8), char(c >> 16)};
          bytes.append(bgr, 3);
        }
    std::ofstream(m_dir.File(name + ".bgr"), std::ios::binary) << bytes;
    const std::string raw = F((name + ".bgr").c_str());
    if (!encoded) return raw;
    const std::string file = F((name + ".mkv").c_str());
    EXPECT_TRUE(Ffmpeg("-f rawvideo -pix_fmt bgr24 -s " + std::to_string(w) + "x" + std::to_string(h) +
                       " -r 10 -i " + raw + " -c:v ffv1 -pix_fmt bgr0 " + file));
    return file;
  }
  // The first frame of a video file the command wrote.
  Picture FirstFrame(const char* video) {
    Picture frame;
    EXPECT_TRUE(Ffmpeg("-i " + F(video) + " -frames:v 1 -pix_fmt bgr24 " + F("first.bmp")));
    EXPECT_TRUE(orv::test::ReadBmp(m_dir.File("first.bmp"), &frame));
    return frame;
  }
};

// The middle of each quadrant of a picture of w x h whose bottom-left
// corner is at x, y holds its colour.
void ExpectQuadrants(const Picture& p, int x, int y, int w, int h, int tolerance) {
  for (int top : {0, 1})
    for (int right : {0, 1}) {
      const int px = x + w / 4 + right * (w / 2), py = y + h / 4 + top * (h / 2);
      SCOPED_TRACE("the quadrant around " + std::to_string(px) + "," + std::to_string(py));
      ASSERT_TRUE(px < p.width && py < p.height);
      EXPECT_LE(orv::test::ChannelDistance(kQuadrants[top][right], p.At(px, py)), tolerance);
    }
}

TEST_F(Sizes, MixScalesEachInputToTheSizeGiven) {
  const std::string raw = Quadrants("q", 64, 48, false), file = Quadrants("q", 64, 48, true);
  const struct {
    const char* option;
    bool file;
    int w, h;  // the input's size in the output
  } cases[] = {
      {"--size1 128x96", false, 128, 96}, {"--size1 32:-1", false, 32, 24},  {"--size1 -1:72", true, 96, 72},
      {"--size1 100x30", true, 100, 30},  {"--size1 160:-1", true, 160, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const Result r = Orvane("mix --in1 " + (c.file ? file : raw + " --raw1 64x48") + " " + c.option +
                            " --size 160x120 --out -");
    ASSERT_EQ(0, r.status) << r.err;
    const Picture frame = Frame(r.out, 160, 120);
    ASSERT_EQ(160, frame.width);
    // At the bottom-left, at its new size, black beyond it.
    const Box b = Around(frame, Lit);
    EXPECT_EQ(0, b.x0);
    EXPECT_EQ(0, b.y0);
    EXPECT_EQ(c.w - 1, b.x1);
    EXPECT_EQ(c.h - 1, b.y1);
    ExpectQuadrants(frame, 0, 0, c.w, c.h, 2);
  }
  // A pattern is drawn at the size, as if asked for at it.
  const Result scaled = Orvane("mix --in1 pattern:64x48 --size1 32:-1 --frames 2 --size 32x24 --out -");
  const Result drawn = Orvane("mix --in1 pattern:32x24 --frames 2 --size 32x24 --out -");
  ASSERT_EQ(0, scaled.status) << scaled.err;
  ASSERT_EQ(0, drawn.status) << drawn.err;
  EXPECT_EQ(drawn.out, scaled.out);
}

TEST_F(Sizes, LiveFitsTheDesktopToTheOutputCentred) {
  const struct {
    int w, h;            // the desktop's own size
    const char* option;  // none: fitted
    int x, y, sw, sh;    // where it goes in the 320x240 output, and its size there
  } cases[] = {
      {48, 64, "", 70, 0, 180, 240},                      // taller: bars at the sides
      {128, 48, "", 0, 60, 320, 120},                     // wider: bars above and below
      {64, 48, "", 0, 0, 320, 240},                       // the output's aspect: all of it
      {64, 48, "--desktop-size 160:-1", 80, 60, 160, 120},  // as asked, centred
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.option);
    const std::string desktop = Quadrants("desktop", c.w, c.h, true, 5);
    // A small camera at the bottom-right, clear of the bars' middles.
    const Result r = Orvane("live --offline --seconds 0.3 --size 320x240 --thumbnail none --desktop " + desktop +
                            " --camera presenter:32x24@10 --camera-pos bottom-right " + c.option + " -o " +
                            F("live.mkv"));
    ASSERT_EQ(0, r.status) << r.err;
    const Picture frame = FirstFrame("live.mkv");
    ASSERT_EQ(320, frame.width);
    ExpectQuadrants(frame, c.x, c.y, c.sw, c.sh, 40);
    // Black in the middle of the bars at the sides and at the top (the clock is at the bottom-left).
    if (c.x > 0) {
      EXPECT_LE(orv::test::ChannelDistance(0, frame.At(c.x / 2, 120)), 40);
      EXPECT_LE(orv::test::ChannelDistance(0, frame.At(319 - c.x / 2, 120)), 40);
    }
    if (c.y > 0) {
      EXPECT_LE(orv::test::ChannelDistance(0, frame.At(160, 239 - c.y / 2)), 40);
    }
  }
}

TEST_F(Sizes, AWidthOfNoMultipleOfFourIsWrittenAsAsked) {
  const std::string red = RawFile("red.bgr", 98, 64, 0xFF0000), blue = RawFile("blue.bgr", 24, 20, 0x0000FF);
  const std::string mix = "mix --in1 " + red + " --raw1 98x64 --in2 " + blue +
                          " --raw2 24x20 --size 98x64 --main 2 --pos2 right";
  // Raw frames of exactly 98 columns, the input to the last one, the right
  // place counted from the width asked for.
  Result r = Orvane(mix + " --out -");
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_EQ(size_t(2 * 98 * 64 * 3), r.out.size());
  EXPECT_TRUE(Has(r.err, "98x64")) << r.err;
  for (const Picture& frame : {Frame(r.out, 98, 64), Frame(r.out, 98, 64, 1)}) {
    EXPECT_EQ(0xFF0000u, frame.At(97, 0));
    const Box b = Around(frame, Near(0x0000FF));
    EXPECT_EQ(74, b.x0);
    EXPECT_EQ(97, b.x1);
    EXPECT_EQ(22, b.y0);
  }
  // The clock after the mixer is drawn as in a frame of whole multiples of
  // 4, where the watermark filter's rows lie as it addresses them.
  const std::string black = RawFile("black.bgr", 96, 64, 0);
  Box clock[2];
  for (int i : {0, 1}) {
    const int w = i == 0 ? 198 : 200;
    const Result c = Orvane("mix --in1 " + black + " --raw1 96x64 --clock stream --size " + std::to_string(w) +
                            "x64 --out -");
    ASSERT_EQ(0, c.status) << c.err;
    clock[i] = Around(Frame(c.out, w, 64), Near(0xFFFFFF));
  }
  ASSERT_FALSE(clock[0].Empty());
  EXPECT_EQ(clock[1].x0, clock[0].x0);
  EXPECT_EQ(clock[1].x1, clock[0].x1);
  EXPECT_EQ(clock[1].y0, clock[0].y0);
  EXPECT_EQ(clock[1].y1, clock[0].y1);
  // A file the same.
  r = Orvane(mix + " --codec ffv1 -o " + F("mix.mkv"));
  ASSERT_EQ(0, r.status) << r.err;
  const Picture mixed = FirstFrame("mix.mkv");
  EXPECT_EQ(98, mixed.width);
  EXPECT_EQ(64, mixed.height);
  EXPECT_EQ(0xFF0000u, mixed.At(97, 0));
  EXPECT_EQ(0x0000FFu, mixed.At(97, 32));
  // And the live job's video, its camera 16 pixels from the right edge asked for.
  ASSERT_TRUE(Ffmpeg("-f lavfi -i color=blue:size=40x30:rate=10 -t 1 -c:v ffv1 " + F("camera.mkv")));
  r = Orvane("live --offline --seconds 0.3 --size 322x180 --thumbnail none --camera " + F("camera.mkv") + " -o " +
             F("live.mkv"));
  ASSERT_EQ(0, r.status) << r.err;
  const Picture live = FirstFrame("live.mkv");
  EXPECT_EQ(322, live.width);
  EXPECT_EQ(180, live.height);
  EXPECT_LE(orv::test::ChannelDistance(0x0000FF, live.At(322 - 16 - 3, 180 - 16 - 3)), 40);
  EXPECT_GT(orv::test::ChannelDistance(0x0000FF, live.At(322 - 16 + 3, 180 - 16 - 3)), 100);
}

TEST_F(Sizes, BadSizesAreRefused) {
  const std::string in = RawFile("in.bgr", 16, 16, 0);
  const struct {
    const char* command;
    const char* option;
  } cases[] = {
      {"mix --size 32x32 --in1 IN --raw1 16x16", "--size1 0x10"},
      {"mix --size 32x32 --in2 IN --raw2 16x16", "--size2 -1:-1"},
      {"mix --size 32x32 --in1 IN --raw1 16x16", "--size1 20:"},
      {"mix --size 32x32 --in1 IN --raw1 16x16", "--size1 16385:-1"},
      {"live --out none", "--desktop-size 64x48@30"},
      {"live --out none", "--camera-size big"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    std::string command = c.command;
    command.replace(command.find("IN") == std::string::npos ? command.size() : command.find("IN"),
                    command.find("IN") == std::string::npos ? 0 : 2, in);
    const Result r = Orvane(command + " " + c.option);
    EXPECT_EQ(2, r.status);
    const std::string name = std::string(c.option).substr(0, std::string(c.option).find(' '));
    EXPECT_TRUE(Has(r.err, name + " needs WxH, W:-1 or -1:H")) << r.err;
  }
}

// ---- Times ----

// -ss and -t cut as --start and --duration do, in each command and time
// form: the frames from the one at the start, as many as the duration holds.
TEST_F(Sizes, ShortStartAndDurationCutAsTheLongOnes) {
  ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=64x48:rate=10 -t 3 -c:v ffv1 -pix_fmt bgr0 " + F("in.mkv")));
  ASSERT_TRUE(Ffmpeg("-i " + F("in.mkv") + " -vf 'select=eq(n\\,12)' -frames:v 1 -f rawvideo -pix_fmt bgr24 " +
                     F("twelve.bgr")));
  std::string twelve;
  {
    std::ifstream f(m_dir.File("twelve.bgr"), std::ios::binary);
    twelve.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(size_t(64 * 48 * 3), twelve.size());
  const char* commands[] = {"stamp --in IN", "mix --in1 IN --size 64x48"};
  const char* cuts[] = {"--start 1.2 --duration 0.5", "-ss 1.2 -t 0.5", "-ss 00:00:01.200 -t 0.5"};
  for (const char* command : commands)
    for (const char* cut : cuts) {
      SCOPED_TRACE(std::string(command) + " " + cut);
      std::string line = command;
      line.replace(line.find("IN"), 2, F("in.mkv"));
      const Result r = Orvane(line + " " + cut + " --out -");
      ASSERT_EQ(0, r.status) << r.err;
      EXPECT_EQ(size_t(5 * 64 * 48 * 3), r.out.size());
      EXPECT_TRUE(r.out.compare(0, twelve.size(), twelve) == 0) << "the first frame is not the input's 13th";
    }
}

// --help names the conventions where they apply.
TEST_F(Conventions, HelpShowsThem) {
  const struct {
    const char* command;
    std::vector<const char*> words;
  } cases[] = {
      {"stamp", {"-i, --in", "-o, --out", "--out none", "top-right+20", "bottom-left", "X,Y counts from the frame's",
                 "#RRGGBB or a CSS name", "--no-fallback", "--version", "-ss, --start", "-t, --duration",
                 "(PNG, WebP, TIFF, BMP, JPEG, GIF, ...)", "partial alpha becomes fully drawn or fully keyed",
                 "default: the picture's own size"}},
      {"mix", {"-o, --out", "--pos1, --pos2 POS", "COLOUR,TOL[,D]", "lime,40", "--no-fallback",
               "(PNG, WebP, TIFF, BMP, JPEG, GIF, ...)", "--size1, --size2 WxH|W:-1", "-ss, --start",
               "-t, --duration"}},
      {"live", {"-o, --out", "--camera-pos POS", "--out none", "--no-fallback", "--desktop-size WxH|W:-1",
                "--camera-size WxH|W:-1"}},
      {"overlay", {"-i, --in", "-o, --out", "--out none"}},
      {"page", {"--no-fallback"}},
      {"cues", {"--no-fallback"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const Result r = Orvane(std::string(c.command) + " --help");
    ASSERT_EQ(0, r.status);
    for (const char* word : c.words) EXPECT_TRUE(Has(Flat(r.out), word)) << word;
  }
}

}  // namespace
