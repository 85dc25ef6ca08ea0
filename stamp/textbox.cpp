// The box behind the text: a rectangle blended onto the frame under each
// item of the overlay set, before the set draws its items over it.
#include <algorithm>

#include "stamp.h"

namespace {

// Whether the item's image holds a drawn pixel (one not of the key colour).
bool HasInk(const COverlayItem& item) {
  const size_t pixels = size_t(item.m_width) * size_t(item.m_height);
  for (size_t i = 0; i < pixels; i++) {
    const BYTE* p = item.m_pixels + i * 3;
    if ((DWORD(p[0]) << 16 | DWORD(p[1]) << 8 | DWORD(p[2])) != item.m_keyColor) return true;
  }
  return false;
}

}  // namespace

// The box covers the item's image (the character cell and its margins, the
// width rounded up as the engine rounds it), grown by the padding; the
// frame's rows are exactly W x 3 bytes, as the overlay set draws them.
void CStampFilter::DrawTextBoxes(BYTE* frame) {
  const LONGLONG W = m_overlay->GetFrameWidth(), H = m_overlay->GetFrameHeight();
  const int a = int(LONGLONG(m_boxOpacity) * 255 / 100), b = 255 - a;
  const BYTE box[3] = {GetBValue(m_boxColor), GetGValue(m_boxColor), GetRValue(m_boxColor)};
  const LONGLONG pad = m_boxPadding;
  if (a == 0) return;  // a box that does not show leaves the frame alone
  for (size_t i = 0; i < m_overlay->GetItemCount(); i++) {
    const COverlayItem& item = *m_overlay->GetItem(i);
    // An item the set does not draw gets no box.
    if (!item.m_pixels || item.m_x < 0 || item.m_x >= W || item.m_y < 0 || item.m_y >= H) continue;
    if (!HasInk(item)) continue;
    const LONGLONG x0 = std::max<LONGLONG>(0, item.m_x - pad);
    const LONGLONG x1 = std::min<LONGLONG>(W, LONGLONG(item.m_x) + item.m_width + pad);
    const LONGLONG y0 = std::max<LONGLONG>(0, item.m_y - pad);
    const LONGLONG y1 = std::min<LONGLONG>(H, LONGLONG(item.m_y) + item.m_height + pad);
    for (LONGLONG y = y0; y < y1; y++) {
      BYTE* p = frame + size_t(y * W + x0) * 3;
      for (LONGLONG x = x0; x < x1; x++, p += 3)
        for (int c = 0; c < 3; c++) p[c] = BYTE((b * p[c] + a * box[c]) >> 8);
    }
  }
}
