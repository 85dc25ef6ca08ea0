// Text drawing: colours, background mode and TextOutA.
#include <algorithm>
#include <new>

#include "gdi/font.h"

namespace orv::gdi {
namespace {

// Keeps glyph origins far outside any surface but away from overflow.
constexpr int64_t kFar = int64_t(1) << 26;
// The result fits an int: 3000000000 comes back as 67108864, while values within the limit pass
// unchanged.
int Clamp(int64_t v) { return int(std::min(std::max(v, -kFar), kFar)); }

// The position stays in 64 bits while advances are added up, and is narrowed by Clamp only when it
// is recorded or painted.
struct Placed {
  const Glyph* glyph;
  int64_t x;
};

}  // namespace
}  // namespace orv::gdi

using namespace orv::gdi;

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) {
  DC* dc = LookupAs<DC>(hdc, Kind::DC);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->textColor;
  // Dropping the top byte keeps the stored colour distinct from CLR_INVALID (0xFFFFFFFF) when a
  // later call returns it as the old one.
  dc->textColor = color & 0xFFFFFF;
  return old;
}

COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) {
  DC* dc = LookupAs<DC>(hdc, Kind::DC);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->bkColor;
  dc->bkColor = color & 0xFFFFFF;
  return old;
}

int WINAPI SetBkMode(HDC hdc, int mode) {
  DC* dc = LookupAs<DC>(hdc, Kind::DC);
  // Both accepted modes are nonzero, which leaves 0 free to mean failure.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  int old = dc->bkMode;
  dc->bkMode = mode;
  return old;
}

BOOL WINAPI TextOutA(HDC hdc, int x, int y, LPCSTR text, int count) {
  DC* dc = LookupAs<DC>(hdc, Kind::DC);
  if (!dc || count < 0 || (count > 0 && !text)) return FALSE;
  if (!dc->font || !dc->font->face) return FALSE;
  const std::shared_ptr<RealizedFont>& font = dc->font->face;
  const LOGFONTA& request = dc->font->request;
  try {
    std::vector<uint32_t> cps;
    DecodeAnsi(text, size_t(count), cps);
    std::vector<Placed> glyphs;
    glyphs.reserve(cps.size());
    int64_t pen = x;
    {
      std::lock_guard<std::mutex> hold(FontLock());
      for (uint32_t cp : cps) {
        const Glyph* g = GetGlyph(*font, cp);
        glyphs.push_back(Placed{g, pen});
        pen += g->advance;
      }
    }
    int64_t width = pen - x;
    // The y argument is the top of the text, while glyphs and lines hang on the baseline: y 20
    // with an ascent of 12 puts it at 32.
    int64_t baseline = int64_t(y) + font->ascent;

    // Underline and strike-out run across the advance.
    struct Box {
      int64_t top, thickness;
    } boxes[2];
    int nboxes = 0;
    if (request.lfUnderline) boxes[nboxes++] = {baseline + font->underlineTop, font->underlineThickness};
    if (request.lfStrikeOut) boxes[nboxes++] = {baseline + font->strikeTop, font->strikeThickness};

    // An open path takes the text in place of the bitmap, without background or colours. Glyphs
    // with no outline are skipped, but their advance still counts in the width of the lines.
    if (dc->pathState == PathState::Open) {
      for (const Placed& p : glyphs) {
        if (p.glyph->outline) dc->path.push_back(PathItem{font, p.glyph, Clamp(p.x), Clamp(baseline), 0, 0});
      }
      for (int i = 0; i < nboxes && width > 0; ++i) {
        dc->path.push_back(
            PathItem{font, nullptr, Clamp(x), Clamp(boxes[i].top), Clamp(width), Clamp(boxes[i].thickness)});
      }
      return TRUE;
    }
    Bitmap* bm = dc->bitmap;
    if (!bm) return TRUE;  // the screen shows nothing
    // The background covers the whole text cell, so it has to be filled before the glyphs or it
    // would hide them.
    if (dc->bkMode == OPAQUE) FillBox(bm, x, y, x + width, int64_t(y) + font->height, ToPixel(dc->bkColor));
    uint32_t color = ToPixel(dc->textColor);
    for (const Placed& p : glyphs) PaintMask(bm, p.glyph->text, Clamp(p.x), Clamp(baseline), color);
    for (int i = 0; i < nboxes; ++i) {
      FillBox(bm, x, boxes[i].top, x + width, boxes[i].top + boxes[i].thickness, color);
    }
    return TRUE;
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}
