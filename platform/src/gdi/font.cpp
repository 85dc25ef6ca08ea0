// Fonts: matching through fontconfig, realisation on FreeType, glyph and
// outline masks, measuring.
#include "gdi/font.h"

#include <fontconfig/fontconfig.h>
#include <string.h>

#include FT_OUTLINE_H
#include FT_SIZES_H
#include FT_BITMAP_H
#include FT_STROKER_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ORV_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_LSAN 1
#endif
#endif
#ifdef ORV_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace orv::gdi {
namespace {

constexpr int kDefaultHeight = 16;  // cell height of a request with height 0
constexpr int kMaxHeight = 4096;    // largest cell or em height realised
constexpr size_t kMaxFonts = 64;    // realisations kept without users
constexpr int kMaxPen = 1024;       // wider pens stroke at this width
// At one bit per pixel, the bitmap of the largest mask allowed takes about 8 MiB (64 Mi pixels /
// 8).
constexpr int64_t kMaxMaskPixels = 64ll * 1024 * 1024;
constexpr size_t kMaxFallbacks = 16;  // fallback faces of one font
constexpr size_t kMaxSorted = 64;     // requests whose fallback order is kept

struct FaceMatch {
  std::string file;
  int index = 0;
};

// Everything here is used with lock held. Faces are never closed once opened, so a RealizedFont
// can keep a bare FT_Face. The font sets in sorted belong to the map and must be destroyed when
// they leave it.
struct State {
  std::mutex lock;
  FT_Library lib = nullptr;
  bool fcReady = false;
  std::map<std::string, FaceMatch> matches;  // (name, bold, italic) -> face
  std::map<std::string, FT_Face> faces;      // (file, index) -> face
  // (name, bold, italic) -> every face, in fontconfig's order of preference
  std::map<std::string, FcFontSet*> sorted;
  std::map<std::string, std::shared_ptr<RealizedFont>> fonts;
};

// Never destroyed: fonts may be in use on other threads until exit.
State& S() {
  static State* s = new State;
  return *s;
}

// Call with the lock held. The two libraries are tracked apart, so if fontconfig fails, a later
// call tries it again without making a second FreeType library.
bool Init(State& s) {
  if (!s.lib && FT_Init_FreeType(&s.lib) != 0) {
    s.lib = nullptr;
    return false;
  }
  if (!s.fcReady) {
#ifdef ORV_LSAN
    // fontconfig loses a few blocks while it parses its configuration, once.
    __lsan_disable();
#endif
    s.fcReady = FcInit() == FcTrue;
#ifdef ORV_LSAN
    __lsan_enable();
#endif
  }
  return s.fcReady;
}

std::string FaceName(const LOGFONTA& lf) {
  // The name may fill the whole array with no terminating zero, so the scan stops at LF_FACESIZE.
  size_t n = strnlen(lf.lfFaceName, LF_FACESIZE);
  // Re-encode so that fontconfig always sees valid UTF-8.
  std::vector<uint32_t> cps;
  DecodeAnsi(lf.lfFaceName, n, cps);
  std::string out;
  for (uint32_t c : cps) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      // A lone byte 0xE9 decodes to U+00E9 and is written here as C3 A9: 0xC0 | 3, then 0x80 |
      // 0x29.
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The pattern of a request, with the configuration's substitutions applied.
FcPattern* RequestPattern(const std::string& name, bool bold, bool italic) {
  FcPattern* p = FcPatternCreate();
  if (!p) return nullptr;
  FcPatternAddString(p, FC_FAMILY,
                     reinterpret_cast<const FcChar8*>(name.empty() ? "sans-serif" : name.c_str()));
  FcPatternAddInteger(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(p, FC_SCALABLE, FcTrue);
  // Both substitutions have to be applied before the pattern is given to FcFontMatch or
  // FcFontSort. The caller destroys the returned pattern.
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  return p;
}

// The file and index of a font pattern.
bool GetFace(FcPattern* font, FaceMatch& out) {
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) return false;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  // The string belongs to the pattern, so it is copied before the caller destroys that pattern.
  out.file = reinterpret_cast<const char*>(file);
  out.index = index;
  return true;
}

// Asks fontconfig for the single best face. It answers with the nearest face it has, so a name
// that is not installed still yields a font. False means no pattern or no usable file.
bool Match(const std::string& name, bool bold, bool italic, FaceMatch& out) {
  FcPattern* p = RequestPattern(name, bold, italic);
  if (!p) return false;
  FcResult result;
  FcPattern* m = FcFontMatch(nullptr, p, &result);
  FcPatternDestroy(p);
  if (!m) return false;
  bool ok = GetFace(m, out);
  FcPatternDestroy(m);
  return ok;
}

// Returns the one shared FT_Face for a file and index, opening it on first use. Since all sizes of
// a font share it, code that loads glyphs must first activate its own FT_Size.
FT_Face OpenFace(State& s, const FaceMatch& m) {
  // The zero byte cannot occur in a path, so a file name ending in digits can't run into the index
  // and equal another key.
  std::string key = m.file + '\0' + std::to_string(m.index);
  auto it = s.faces.find(key);
  if (it != s.faces.end()) return it->second;
  FT_Face face = nullptr;
  if (FT_New_Face(s.lib, m.file.c_str(), m.index, &face) != 0) return nullptr;
  // SetMetrics divides by units_per_EM and the masks are built from outlines, so faces without
  // either are refused.
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
    FT_Done_Face(face);
    return nullptr;
  }
  FT_Select_Charmap(face, FT_ENCODING_UNICODE);
  s.faces.emplace(key, face);
  return face;
}

// Halves go away from zero: 1.5 gives 2 and -1.5 gives -2.
int Round(double v) { return int(std::lround(v)); }

// Sizes the face so that the cell height (win ascent + win descent, or
// ascender - descender without an OS/2 table) is the requested height, or,
// for a negative height, so that the em is that many pixels.
bool SetMetrics(RealizedFont& f, int64_t height) {
  FT_Face face = f.face;
  double upem = face->units_per_EM;
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  double asc = 0, desc = 0;
  // FreeType reports a missing OS/2 table as version 0xFFFF, so a non-null pointer alone does not
  // prove that the values are there.
  if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
    asc = os2->usWinAscent;
    desc = os2->usWinDescent;
  } else {
    asc = face->ascender;
    desc = -face->descender;
  }
  // A face with no usable vertical extent gets an 80/20 split of the em, which also keeps the
  // divisor below above zero.
  if (asc + desc <= 0) {
    asc = upem * 0.8;
    desc = upem * 0.2;
  }
  int ppem;
  // With 1000 units per em, ascent 900 and descent 300, a height of 24 gives ascent 18, descent 6
  // and ppem 20. Descent is the remainder, not rounded by itself, so the two always add up to the
  // requested height. A height of -20 reaches the same numbers through the other branch, where the
  // cell height is the sum.
  if (height > 0) {
    f.height = int(height);
    f.ascent = Round(height * asc / (asc + desc));
    f.descent = f.height - f.ascent;
    ppem = Round(height * upem / (asc + desc));
  } else {
    ppem = int(-height);
    f.ascent = Round(asc * ppem / upem);
    f.descent = Round(desc * ppem / upem);
    f.height = f.ascent + f.descent;
  }
  if (ppem < 1) ppem = 1;
  f.ppem = ppem;
  if (f.height < 1) {
    f.height = 1;
    f.ascent = 1;
    f.descent = 0;
  }
  if (FT_New_Size(face, &f.size) != 0) {
    f.size = nullptr;
    return false;
  }
  // FT_Set_Pixel_Sizes changes whichever size is active on the face. Without activating this
  // font's own size first, it would resize another font that shares the face. On failure the
  // destructor releases the size.
  if (FT_Activate_Size(f.size) != 0 || FT_Set_Pixel_Sizes(face, 0, FT_UInt(ppem)) != 0) return false;

  double scale = ppem / upem;
  double thick = face->underline_thickness > 0 ? face->underline_thickness : upem / 14;
  f.underlineThickness = std::max(1, Round(thick * scale));
  // FreeType gives the centre of the line, negative below the baseline, so half the thickness is
  // taken off to get the top. Position -100 and thickness 50 at 1000 units per em and ppem 20 give
  // 2 - 0.5 = 1.5, so top 2.
  f.underlineTop = Round(-face->underline_position * scale - f.underlineThickness / 2.0);
  if (f.underlineTop < 1) f.underlineTop = 1;
  // Moves the underline up so that it ends at the bottom of the cell, but not above the baseline.
  // With descent 1 and thickness 1, a top of 2 becomes 0.
  if (f.underlineTop + f.underlineThickness > f.descent) {
    f.underlineTop = std::max(0, f.descent - f.underlineThickness);
  }
  if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
    f.strikeThickness = std::max(1, Round(os2->yStrikeoutSize * scale));
    // Offsets are positive downwards, so a strikeout above the baseline has a negative top.
    f.strikeTop = -Round(os2->yStrikeoutPosition * scale);
  } else {
    f.strikeThickness = f.underlineThickness;
    f.strikeTop = -Round(f.ascent * 0.3) - f.strikeThickness / 2;
  }
  return true;
}

// Runs of set pixels of a monochrome bitmap whose top-left pixel is at
// (left, -top) relative to the origin (y grows downwards).
void ToSpans(const FT_Bitmap& bm, int left, int top, Mask& out) {
  for (unsigned r = 0; r < bm.rows; ++r) {
    // A negative pitch means the bottom row is stored first, so the row index is mirrored.
    const unsigned char* row = bm.pitch >= 0 ? bm.buffer + size_t(r) * size_t(bm.pitch)
                                             : bm.buffer + size_t(bm.rows - 1 - r) * size_t(-bm.pitch);
    int start = -1;
    // The loop runs one column past the width, where the pixel counts as off, to close a run that
    // touches the right edge. The end of a span is exclusive: bits 01101 with left 2 give the
    // spans 3..5 and 6..7.
    for (unsigned c = 0; c <= bm.width; ++c) {
      bool on = c < bm.width && (row[c >> 3] & (0x80 >> (c & 7)));
      if (on && start < 0) {
        start = int(c);
      } else if (!on && start >= 0) {
        out.push_back(Span{int32_t(r) - top, left + start, left + int(c)});
        start = -1;
      }
    }
  }
}

// Renders an outline (26.6, y up) without antialiasing into a mask.
Mask RenderOutline(FT_Outline* o, bool evenOdd) {
  Mask m;
  if (o->n_points == 0) return m;
  FT_BBox box;
  FT_Outline_Get_CBox(o, &box);
  // Rounds the box outwards to whole pixels. An x range of -10 to 130 in 1/64 pixel becomes -1 to
  // 3, four pixels wide.
  FT_Pos x0 = box.xMin >> 6, y0 = box.yMin >> 6, x1 = (box.xMax + 63) >> 6, y1 = (box.yMax + 63) >> 6;
  int64_t w = x1 - x0, h = y1 - y0;
  // Empty and oversized outlines both give an empty mask, which callers cache like any other.
  if (w <= 0 || h <= 0 || w * h > kMaxMaskPixels) return m;
  FT_Bitmap bm;
  FT_Bitmap_Init(&bm);
  std::vector<unsigned char> buffer(size_t((w + 7) / 8) * size_t(h), 0);
  bm.rows = unsigned(h);
  bm.width = unsigned(w);
  bm.pitch = int((w + 7) / 8);
  bm.pixel_mode = FT_PIXEL_MODE_MONO;
  bm.num_grays = 2;
  bm.buffer = buffer.data();
  int flags = o->flags;
  if (evenOdd) {
    o->flags |= FT_OUTLINE_EVEN_ODD_FILL;
  } else {
    o->flags &= ~FT_OUTLINE_EVEN_ODD_FILL;
  }
  // The bitmap's lower left corner is (0, 0), so the outline is moved there for drawing. It may be
  // a glyph's cached outline, so the move and the fill flag are undone afterwards, also when
  // rendering fails.
  FT_Outline_Translate(o, -x0 * 64, -y0 * 64);
  FT_Error err = FT_Outline_Get_Bitmap(S().lib, o, &bm);
  FT_Outline_Translate(o, x0 * 64, y0 * 64);
  o->flags = flags;
  if (err == 0) ToSpans(bm, int(x0), int(y1), m);
  return m;
}

FT_Stroker NewStroker(int pen) {
  FT_Stroker st = nullptr;
  if (FT_Stroker_New(S().lib, &st) != 0) return nullptr;
  if (pen < 1) pen = 1;
  if (pen > kMaxPen) pen = kMaxPen;
  // FreeType takes the radius in 1/64 pixel, hence 64 / 2 = 32 per pixel of width. A pen of 3
  // gives 96, or 1.5 pixels. Width 0 has already become 1.
  FT_Stroker_Set(st, FT_Fixed(pen) * 32, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
  return st;
}

// Loads a glyph of this face by index, or returns the cached one; never null. If loading fails, an
// empty glyph with advance 0 is cached, so the load isn't tried again. The font owns the glyph,
// and its address stays fixed while the map grows.
Glyph* LoadGlyph(RealizedFont& f, FT_UInt index) {
  auto it = f.byIndex.find(index);
  if (it != f.byIndex.end()) return it->second.get();
  std::unique_ptr<Glyph> g(new Glyph);
  FT_Face face = f.face;
  // Another font on the same face may have been used last, so its size could still be active.
  FT_Activate_Size(f.size);
  if (FT_Load_Glyph(face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_MONO) == 0) {
    FT_GlyphSlot slot = face->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      if (f.oblique) FT_GlyphSlot_Oblique(slot);
      if (f.embolden) {
        // Widen horizontally by whole pixels, as GDI's synthetic bold does;
        // the height stays.
        FT_Pos strength = std::max<FT_Pos>(64, (face->size->metrics.x_ppem * 64 / 24 + 32) & ~63);
        FT_Outline_EmboldenXY(&slot->outline, strength, 0);
        slot->advance.x += strength;
      }
    }
    g->advance = int((slot->advance.x + 32) >> 6);
    if (g->advance < 0) g->advance = 0;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      // The outline has to be copied before FT_Render_Glyph, which turns the slot into a bitmap.
      // It is taken after slanting and widening, so paths match the drawn text.
      if (FT_Get_Glyph(slot, &g->outline) != 0) g->outline = nullptr;
      if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) == 0 && slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        ToSpans(slot->bitmap, slot->bitmap_left, slot->bitmap_top, g->text);
      }
    }
  }
  Glyph* raw = g.get();
  f.byIndex.emplace(index, std::move(g));
  return raw;
}

std::string FontKey(const std::string& name, bool bold, bool italic) {
  return name + '\0' + char(bold ? 'b' : 'r') + char(italic ? 'i' : 'n');
}

// Styles the face lacks are synthesised (fontconfig's match may already
// claim the requested ones).
void SetStyles(RealizedFont& f, bool bold, bool italic) {
  const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f.face, FT_SFNT_OS2));
  // Looks at the opened face itself instead of the match. The limit of 600 is the same one
  // RealizeFont uses to call a request bold.
  bool faceBold = (f.face->style_flags & FT_STYLE_FLAG_BOLD) ||
                  (os2 && os2->version != 0xFFFF && os2->usWeightClass >= 600);
  f.bold = bold;
  f.italic = italic;
  f.embolden = bold && !faceBold;
  f.oblique = italic && !(f.face->style_flags & FT_STYLE_FLAG_ITALIC);
}

// Every face fontconfig knows for the request, best first; nullptr when it
// cannot sort them. Cached, as sorting reads every font's properties.
FcFontSet* SortedFaces(State& s, const RealizedFont& f) {
  std::string key = FontKey(f.family, f.bold, f.italic);
  auto it = s.sorted.find(key);
  if (it != s.sorted.end()) return it->second;
  FcPattern* p = RequestPattern(f.family, f.bold, f.italic);
  if (!p) return nullptr;
  FcResult result;
  // FcFalse turns trimming off, so faces that add no new characters to those before them stay in
  // the list too.
  FcFontSet* set = FcFontSort(nullptr, p, FcFalse, nullptr, &result);
  FcPatternDestroy(p);
  if (!set) return nullptr;
  // Clearing comes before the new set is added, so the set being returned survives. Callers use it
  // under the lock and do not keep it.
  if (s.sorted.size() >= kMaxSorted) {
    for (auto& e : s.sorted) FcFontSetDestroy(e.second);
    s.sorted.clear();
  }
  s.sorted.emplace(key, set);
  return set;
}

// Control characters keep the face's own glyph; no other face is asked.
bool MayFallBack(uint32_t cp) { return cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0); }

// The glyph of cp from the first face in the request's order of preference
// that has it, realised at f's em height; nullptr when no face has it.
// Taking the first face whose character set holds cp from the faces sorted
// by family, weight and slant chooses as fontconfig's match with that
// character set would, and one sort serves every character of the request.
Glyph* FallbackGlyph(RealizedFont& f, uint32_t cp) {
  State& s = S();
  FcFontSet* set = SortedFaces(s, f);
  if (!set) return nullptr;
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    FcCharSet* chars = nullptr;
    FcBool scalable = FcFalse, color = FcFalse;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) != FcResultMatch || !FcCharSetHasChar(chars, cp)) {
      continue;
    }
    // Outlines only: bitmap and colour faces are not drawn by this layer.
    if (FcPatternGetBool(font, FC_SCALABLE, 0, &scalable) != FcResultMatch || !scalable) continue;
    if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch && color) continue;
    FaceMatch m;
    if (!GetFace(font, m)) continue;
    FT_Face face = OpenFace(s, m);
    // The font's own face has already been asked and has no glyph for this character.
    if (!face || face == f.face) continue;
    FT_UInt index = FT_Get_Char_Index(face, cp);
    // The character set may list a character that the selected charmap can't reach, so the next
    // face is tried.
    if (index == 0) continue;
    RealizedFont* fb = nullptr;
    for (auto& r : f.fallbacks) {
      if (r->face == face) fb = r.get();
    }
    if (!fb) {
      // At the limit the character falls back to the missing-glyph box, even if a later face in
      // the list is already open.
      if (f.fallbacks.size() >= kMaxFallbacks) return nullptr;
      std::unique_ptr<RealizedFont> r(new RealizedFont);
      r->face = face;
      r->family = f.family;
      SetStyles(*r, f.bold, f.italic);
      // The negative height asks for an em of exactly f.ppem pixels, whatever the fallback's own
      // ascent and descent are.
      if (!SetMetrics(*r, -int64_t(f.ppem))) continue;
      fb = r.get();
      f.fallbacks.push_back(std::move(r));
    }
    return LoadGlyph(*fb, index);
  }
  return nullptr;
}

}  // namespace

Glyph::~Glyph() {
  if (outline) FT_Done_Glyph(outline);
}

// Runs under the font lock: RealizeFont keeps one reference in its cache and drops it only while
// holding the lock. The face is shared and stays open.
RealizedFont::~RealizedFont() {
  byIndex.clear();
  if (size) FT_Done_Size(size);
}

std::mutex& FontLock() { return S().lock; }

// Finds or builds the font for a request. Height 0 becomes 16 before the key is made, so both
// requests share one entry, while 16 and -16 stay apart because one is a cell height and the other
// an em height. Failures are not cached.
std::shared_ptr<RealizedFont> RealizeFont(const LOGFONTA& lf) {
  State& s = S();
  int64_t height = lf.lfHeight == 0 ? kDefaultHeight : int64_t(lf.lfHeight);
  if (height > kMaxHeight || height < -kMaxHeight) return nullptr;
  int weight = lf.lfWeight == 0 ? FW_NORMAL : int(lf.lfWeight);
  bool bold = weight >= 600, italic = lf.lfItalic != 0;
  try {
    std::string name = FaceName(lf);
    std::string key = FontKey(name, bold, italic);
    std::string sizedKey = key + '\0' + std::to_string(height);
    std::lock_guard<std::mutex> hold(s.lock);
    auto found = s.fonts.find(sizedKey);
    if (found != s.fonts.end()) return found->second;
    if (!Init(s)) return nullptr;

    // The match does not depend on the height, so all sizes of a name and style share one
    // fontconfig lookup.
    auto m = s.matches.find(key);
    if (m == s.matches.end()) {
      FaceMatch match;
      if (!Match(name, bold, italic, match)) return nullptr;
      if (s.matches.size() >= 1024) s.matches.clear();
      m = s.matches.emplace(key, match).first;
    }
    auto f = std::make_shared<RealizedFont>();
    f->face = OpenFace(s, m->second);
    if (!f->face) return nullptr;
    f->family = name;
    SetStyles(*f, bold, italic);
    if (!SetMetrics(*f, height)) return nullptr;

    if (s.fonts.size() >= kMaxFonts) {
      // Only the cache holds these: no font object or path uses them.
      for (auto it = s.fonts.begin(); it != s.fonts.end();) {
        // Holding the lock keeps RealizeFont from handing out a new reference during this check.
        // If every font is in use, nothing is erased and the cache grows past kMaxFonts.
        it = it->second.use_count() == 1 ? s.fonts.erase(it) : std::next(it);
      }
    }
    s.fonts.emplace(sizedKey, f);
    return f;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Looks in the tables by character first, then in the face, then in the fallbacks. The answer is
// stored in f even if the glyph belongs to one of its fallbacks, or is the missing-glyph box, so
// the search runs once per character. Never returns null.
const Glyph* GetGlyph(RealizedFont& f, uint32_t cp) {
  if (cp < 256 && f.ascii[cp]) return f.ascii[cp];
  if (cp >= 256) {
    auto it = f.byCodePoint.find(cp);
    if (it != f.byCodePoint.end()) return it->second;
  }
  FT_UInt index = FT_Get_Char_Index(f.face, cp);
  Glyph* g = index == 0 && MayFallBack(cp) ? FallbackGlyph(f, cp) : nullptr;
  if (!g) g = LoadGlyph(f, index);
  if (cp < 256) {
    f.ascii[cp] = g;
  } else {
    f.byCodePoint.emplace(cp, g);
  }
  return g;
}

const Mask* FillMask(const Glyph& g) {
  // A null pointer means not made yet. A glyph without an outline, such as one that failed to
  // load, gets an empty mask, so it isn't tried again.
  if (!g.fill) {
    std::unique_ptr<Mask> m(new Mask);
    if (g.outline && g.outline->format == FT_GLYPH_FORMAT_OUTLINE) {
      *m = RenderOutline(&reinterpret_cast<FT_OutlineGlyph>(g.outline)->outline, true);
    }
    g.fill = std::move(m);
  }
  return g.fill.get();
}

const Mask* StrokeMask(const Glyph& g, int pen) {
  // Capped before the lookup, so all wider pens share one entry.
  if (pen > kMaxPen) pen = kMaxPen;
  auto it = g.strokes.find(pen);
  if (it != g.strokes.end()) return &it->second;
  Mask m;
  FT_Glyph copy = nullptr;
  FT_Stroker st = g.outline ? NewStroker(pen) : nullptr;
  if (st && FT_Glyph_Copy(g.outline, &copy) == 0) {
    // The final 1 lets FreeType replace the copy with its stroked form and free the old one;
    // g.outline stays untouched for other pens.
    if (FT_Glyph_Stroke(&copy, st, 1) == 0 && copy->format == FT_GLYPH_FORMAT_OUTLINE) {
      // The borders of a stroke can overlap, and the even-odd rule would leave holes there, so
      // this fill is non-zero.
      m = RenderOutline(&reinterpret_cast<FT_OutlineGlyph>(copy)->outline, false);
    }
    if (copy) FT_Done_Glyph(copy);
  }
  if (st) FT_Stroker_Done(st);
  return &g.strokes.emplace(pen, std::move(m)).first->second;
}

const Mask* BoxStrokeMask(RealizedFont& f, int w, int h, int pen) {
  if (pen > kMaxPen) pen = kMaxPen;
  auto key = std::make_tuple(w, h, pen);
  auto it = f.boxStrokes.find(key);
  if (it != f.boxStrokes.end()) return &it->second;
  Mask m;
  if (FT_Stroker st = NewStroker(pen)) {
    // Outlines have y pointing up, so a box that extends h pixels down from the origin has
    // negative y values.
    FT_Vector pts[4] = {{0, 0}, {FT_Pos(w) * 64, 0}, {FT_Pos(w) * 64, -FT_Pos(h) * 64}, {0, -FT_Pos(h) * 64}};
    char tags[4] = {FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON, FT_CURVE_TAG_ON};
    short ends[1] = {3};
    FT_Outline box{};
    box.n_contours = 1;
    box.n_points = 4;
    box.points = pts;
    box.tags = tags;
    box.contours = ends;
    FT_UInt points = 0, contours = 0;
    FT_Outline out{};
    if (FT_Stroker_ParseOutline(st, &box, 0) == 0 && FT_Stroker_GetCounts(st, &points, &contours) == 0 &&
        FT_Outline_New(S().lib, points, FT_Int(contours), &out) == 0) {
      // FT_Outline_New sets the counts to the full capacity, but FT_Stroker_Export appends after
      // the existing points, so they start from 0.
      out.n_points = 0;
      out.n_contours = 0;
      FT_Stroker_Export(st, &out);
      m = RenderOutline(&out, false);
      FT_Outline_Done(S().lib, &out);
    }
    FT_Stroker_Done(st);
  }
  if (f.boxStrokes.size() >= 256) f.boxStrokes.clear();
  return &f.boxStrokes.emplace(key, std::move(m)).first->second;
}

void DecodeAnsi(const char* text, size_t bytes, std::vector<uint32_t>& out) {
  out.clear();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < bytes) {
    unsigned b = s[i];
    // C0, C1 and F5 to FF never start valid UTF-8, and 80 to BF only continue it, so these get
    // length 1 and stand for themselves.
    int len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
    uint32_t cp = b;
    if (len > 1 && i + size_t(len) <= bytes) {
      unsigned b1 = s[i + 1];
      bool ok = (b1 & 0xC0) == 0x80;
      // These four checks refuse overlong forms (after E0 and F0), surrogates (after ED) and
      // values above U+10FFFF (after F4).
      if (b == 0xE0) ok = ok && b1 >= 0xA0;
      if (b == 0xED) ok = ok && b1 < 0xA0;
      if (b == 0xF0) ok = ok && b1 >= 0x90;
      if (b == 0xF4) ok = ok && b1 < 0x90;
      for (int k = 2; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
      if (ok) {
        // Keeps the payload bits of the first byte. E2 82 AC: E2 & 0F = 2, then 2 << 6 | 02 = 82,
        // then 82 << 6 | 2C = 20AC.
        cp = b & (0xFF >> (len + 1));
        for (int k = 1; k < len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
      } else {
        len = 1;
      }
    } else {
      // A sequence cut off by the end of the text is taken byte by byte: a final E2 82 gives
      // U+00E2 and U+0082.
      len = 1;
    }
    out.push_back(cp);
    i += size_t(len);
  }
}

HGDIOBJ StockFont() {
  // Made once, on first use. A failure is remembered too, and later calls return null again.
  static HGDIOBJ h = [] {
    std::unique_ptr<Font> f(new (std::nothrow) Font);
    if (!f) return HGDIOBJ(nullptr);
    f->request.lfWeight = FW_NORMAL;
    f->face = RealizeFont(f->request);
    if (!f->face) return HGDIOBJ(nullptr);
    f->stock = true;
    return Register(std::move(f));
  }();
  return h;
}

}  // namespace orv::gdi

using namespace orv::gdi;

HFONT WINAPI CreateFontIndirectA(const LOGFONTA* lf) {
  if (!lf) return nullptr;
  std::unique_ptr<Font> f(new (std::nothrow) Font);
  if (!f) return nullptr;
  f->request = *lf;
  // The face is realised before registration, so a request that finds no font never gets a handle.
  f->face = RealizeFont(*lf);
  if (!f->face) return nullptr;
  return static_cast<HFONT>(Register(std::move(f)));
}

BOOL WINAPI GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, LPSIZE size) {
  DC* dc = LookupAs<DC>(hdc, Kind::DC);
  if (!dc || !size || count < 0 || (count > 0 && !text)) return FALSE;
  if (!dc->font || !dc->font->face) return FALSE;
  RealizedFont& f = *dc->font->face;
  try {
    std::vector<uint32_t> cps;
    // count is in bytes, so there may be fewer characters than count.
    DecodeAnsi(text, size_t(count), cps);
    int64_t cx = 0;
    std::lock_guard<std::mutex> hold(FontLock());
    for (uint32_t cp : cps) cx += GetGlyph(f, cp)->advance;
    // The sum is kept in 64 bits and capped, so a very long text can't wrap to a negative width.
    size->cx = LONG(std::min<int64_t>(cx, INT32_MAX));
    // As on Windows, an empty string has no extent at all, not even a cell height.
    size->cy = count > 0 ? f.height : 0;
    return TRUE;
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}
