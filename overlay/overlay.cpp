// COverlay: the set of items built from one overlay description.
#include "overlay.h"

#include <string.h>

#include <new>

namespace {

LONGLONG ToInt64(const FILETIME& ft) {
  // Widening before the shift matters: dwHighDateTime is 32 bits wide, and shifting it by 32
  // unwidened would be undefined.
  return LONGLONG((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

}  // namespace

// With m_lastTimedRebuild at 0, the first Render measures its elapsed time from the FILETIME
// epoch, 1601.
COverlay::COverlay() : m_frameWidth(0), m_frameHeight(0), m_lastTimedRebuild(0), m_opacity(255) {}

COverlay::~COverlay() { ClearItems(); }

void COverlay::SetFrameSize(int width, int height) {
  m_frameWidth = width;
  m_frameHeight = height;
}

int COverlay::SetDescription(const char* description, int opacity) {
  try {
    m_description.assign(description ? description : "");
  } catch (const std::bad_alloc&) {
    m_description.clear();  // no description, no items; the next call tries again
  }
  m_opacity = opacity;
  return Rebuild();
}

int COverlay::Rebuild() {
  ClearItems();
  char item[kOverlayItemMaxLength + 1];
  const char* p = m_description.c_str();
  for (;;) {
    const char* bar = strchr(p, '|');
    const size_t length = bar ? size_t(bar - p) : strlen(p);
    // Longer pieces are cut so that the terminator still fits in item.
    const size_t kept = length < kOverlayItemMaxLength ? length : kOverlayItemMaxLength;
    memcpy(item, p, kept);
    item[kept] = '\0';

    COverlayItem* built = new (std::nothrow) COverlayItem();
    if (built != nullptr) {
      if (built->Initialize(item, OverlayLocalTime()) == kOverlayOk) {
        try {
          m_items.push_back(built);
          // m_items owns the item now; the null keeps the delete below from freeing it, while a
          // failed Initialize or push_back leaves it to be freed there.
          built = nullptr;
        } catch (const std::bad_alloc&) {
        }
      }
      delete built;
    }
    // Checked after building, so "a|b" gives two passes and an empty description one, with an
    // empty item.
    if (bar == nullptr) break;
    p = bar + 1;
  }
  return 0;
}

int COverlay::Render(BYTE* frame) {
  const LONGLONG now = ToInt64(OverlayLocalTime());
  // Unsigned subtraction avoids signed overflow; the cast back makes a clock set backwards give a
  // negative value.
  const LONGLONG elapsed = LONGLONG(ULONGLONG(now) - ULONGLONG(m_lastTimedRebuild));
  if (elapsed > kOverlayRebuildInterval) {
    m_lastTimedRebuild = now;
    Rebuild();
  }
  for (COverlayItem* item : m_items) item->Draw(m_frameWidth, m_frameHeight, frame, m_opacity);
  return 0;
}

void COverlay::ClearItems() {
  for (COverlayItem* item : m_items) delete item;
  m_items.clear();
}
