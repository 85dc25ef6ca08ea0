// Paths of glyph outlines: recorded by TextOutA between BeginPath and EndPath,
// then filled with the brush and stroked with the pen.
#include <new>

#include "gdi/font.h"

using namespace orv::gdi;

// Moves a device context through a cycle of states: BeginPath opens a path from any state and
// drops what was recorded, EndPath accepts only an open one, and StrokeAndFillPath only a closed
// one. The items wait in the context until that last call takes them out and paints them.
BOOL WINAPI BeginPath(HDC hdc) {
  DC* dc = LookupAs<DC>(hdc, Kind::DC);
  if (!dc) return FALSE;
  dc->path.clear();
  dc->pathState = PathState::Open;
  return TRUE;
}

BOOL WINAPI EndPath(HDC hdc) {
  DC* dc = LookupAs<DC>(hdc, Kind::DC);
  if (!dc || dc->pathState != PathState::Open) return FALSE;
  dc->pathState = PathState::Closed;
  return TRUE;
}

BOOL WINAPI StrokeAndFillPath(HDC hdc) {
  DC* dc = LookupAs<DC>(hdc, Kind::DC);
  if (!dc || dc->pathState != PathState::Closed || !dc->brush || !dc->pen) return FALSE;
  std::vector<PathItem> path;
  // Emptying the context before any painting means the path is used up even when there is no
  // bitmap or memory runs out.
  path.swap(dc->path);
  dc->pathState = PathState::None;
  Bitmap* bm = dc->bitmap;
  if (!bm || path.empty()) return TRUE;
  int pen = dc->pen->width;
  try {
    std::vector<const Mask*> fills(path.size()), strokes(path.size());
    {
      std::lock_guard<std::mutex> hold(FontLock());
      for (size_t i = 0; i < path.size(); ++i) {
        const PathItem& p = path[i];
        if (p.glyph) {
          fills[i] = FillMask(*p.glyph);
          strokes[i] = StrokeMask(*p.glyph, pen);
        } else {
          strokes[i] = BoxStrokeMask(*p.font, p.w, p.h, pen);
        }
      }
    }
    uint32_t fill = dc->brush->color, outline = dc->pen->color;
    for (size_t i = 0; i < path.size(); ++i) {
      const PathItem& p = path[i];
      if (fills[i]) {
        PaintMask(bm, *fills[i], p.x, p.y, fill);
      } else {
        FillBox(bm, p.x, p.y, int64_t(p.x) + p.w, int64_t(p.y) + p.h, fill);
      }
    }
    // Strokes wait for a second pass so that the fill of a later item cannot cover the outline of
    // an earlier one it overlaps.
    for (size_t i = 0; i < path.size(); ++i) PaintMask(bm, *strokes[i], path[i].x, path[i].y, outline);
    return TRUE;
  } catch (const std::bad_alloc&) {
    return FALSE;
  }
}
