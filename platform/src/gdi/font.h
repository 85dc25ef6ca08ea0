// Realised fonts on FreeType and fontconfig, with their glyph caches.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "gdi/gdiobj.h"

namespace orv::gdi {

// One glyph of a realised font. Immutable once made, except for the lazily
// added path masks; lives as long as its font.
struct Glyph {
  ~Glyph();
  int advance = 0;                                // hinted advance in pixels
  Mask text;                                      // monochrome rendering, origin on the baseline
  FT_Glyph outline = nullptr;                     // hinted (and synthesised) outline, for paths
  mutable std::unique_ptr<Mask> fill;             // outline filled with the even-odd rule
  mutable std::unordered_map<int, Mask> strokes;  // outline stroked, by pen width
};

// A face at one size with synthesised styles, as GDI realises a logical font.
// Shared by every font object made from an equal request.
struct RealizedFont {
  ~RealizedFont();
  FT_Face face = nullptr;             // shared per file and index, never released
  FT_Size size = nullptr;             // this font's own size object on the face
  std::string family;                 // the requested face name, as fontconfig sees it
  bool bold = false, italic = false;  // the requested styles
  bool embolden = false;
  bool oblique = false;
  int ppem = 1;                                  // em height, pixels
  int ascent = 0, descent = 0, height = 0;       // character cell, pixels
  int underlineTop = 0, underlineThickness = 1;  // below the baseline (positive down)
  int strikeTop = 0, strikeThickness = 1;
  Glyph* ascii[256] = {};
  std::unordered_map<uint32_t, Glyph*> byCodePoint;
  std::unordered_map<FT_UInt, std::unique_ptr<Glyph>> byIndex;
  std::map<std::tuple<int, int, int>, Mask> boxStrokes;  // (w, h, pen) -> mask
  // Other faces at the same em height, for the characters this face lacks
  // (as GDI links fonts); kept as long as this font, like its glyphs.
  std::vector<std::unique_ptr<RealizedFont>> fallbacks;
};

// Guards every use of FreeType, fontconfig and the caches above.
std::mutex& FontLock();

// The cached realisation of a request (takes the lock itself); nullptr when no
// face can be found or made.
std::shared_ptr<RealizedFont> RealizeFont(const LOGFONTA& lf);

// The following need FontLock() held; the returned pointers stay valid while
// the font lives.
// The glyph of a character: the face's own, else that of the first face in
// fontconfig's order of preference for the request that has it, else the
// face's missing-glyph box.
const Glyph* GetGlyph(RealizedFont& f, uint32_t codePoint);
const Mask* FillMask(const Glyph& g);
const Mask* StrokeMask(const Glyph& g, int pen);
// Stroke of a w x h rectangle whose top-left is the mask's origin.
const Mask* BoxStrokeMask(RealizedFont& f, int w, int h, int pen);

// 8-bit text in the ANSI code page (UTF-8) to code points; a byte that does
// not start a valid sequence stands for its Latin-1 code point.
void DecodeAnsi(const char* text, size_t bytes, std::vector<uint32_t>& out);

}  // namespace orv::gdi
