// Drawing an input's stored frame onto the output frame: unscaled at its
// position, clipped to the output, copied whole or with the pixels near its
// key colour left out.
#include <string.h>

#include <algorithm>

#include "blendra.h"

namespace {

// A key's decision per pixel: near when each byte lies strictly within the
// tolerance of the key's byte (bounds clamped to just outside 0 to 255, so
// that any int values compare as in unbounded arithmetic), and with dominance on
// only left out when the key's dominant channel leads by more than 20.
class KeyTest {
 public:
  explicit KeyTest(const ChromaKey& key) : m_dominance(key.dominance != 0) {
    const LONGLONG k[3] = {key.key0, key.key1, key.key2};
    const LONGLONG t = key.tolerance;
    for (int c = 0; c < 3; c++) {
      // lo < v < hi, for v in 0..255: v - (lo + 1) below hi - lo - 1, unsigned.
      const LONGLONG lo = std::min<LONGLONG>(std::max<LONGLONG>(k[c] - t, -1), 256);
      const LONGLONG hi = std::min<LONGLONG>(std::max<LONGLONG>(k[c] + t, -1), 256);
      m_from[c] = int(lo + 1);
      m_span[c] = hi > lo + 1 ? unsigned(hi - lo - 1) : 0;
      m_dominant[c] = k[c] >= k[(c + 1) % 3] && k[c] >= k[(c + 2) % 3];
    }
  }
  bool Dominance() const { return m_dominance; }
  bool Near(const BYTE* p) const {
    return (unsigned(p[0] - m_from[0]) < m_span[0]) & (unsigned(p[1] - m_from[1]) < m_span[1]) &
           (unsigned(p[2] - m_from[2]) < m_span[2]);
  }
  bool Leads(const BYTE* p) const {
    for (int c = 0; c < 3; c++) {
      const int lead = p[c] - 20;
      if (m_dominant[c] && lead > p[(c + 1) % 3] && lead > p[(c + 2) % 3]) return true;
    }
    return false;
  }

 private:
  int m_from[3];
  unsigned m_span[3];
  bool m_dominant[3];
  bool m_dominance;
};

// The drawn pixels of a row go in runs, each one block copy.
template <bool kDominance>
void KeyedRow(BYTE* dst, const BYTE* src, size_t pixels, const KeyTest& test) {
  auto left = [&](size_t i) {
    const BYTE* p = src + 3 * i;
    return test.Near(p) && (!kDominance || test.Leads(p));
  };
  size_t i = 0;
  while (i < pixels) {
    size_t j = i;
    while (j < pixels && !left(j)) j++;
    if (j > i) memcpy(dst + 3 * i, src + 3 * i, 3 * (j - i));
    while (j < pixels && left(j)) j++;
    i = j;
  }
}

// The picture's bottom-left pixel goes to (x, y), a negative position
// counting as 0. Unkeyed, a picture overhanging the right edge is moved left
// to meet it; keyed, it is cut there. Rows at or above the top are not drawn.
// Reads stay within the store, writes within the output buffer.
void DrawPicture(const FrameStore& store, LONGLONG x, LONGLONG y, const ChromaKey& key, BYTE* out,
                 size_t outSize, LONGLONG width, LONGLONG height) {
  const LONGLONG w = store.width, h = store.height;
  if (!store.bytes || w <= 0 || h <= 0 || width <= 0 || height <= 0) return;
  LONGLONG x0 = std::max<LONGLONG>(x, 0);
  const LONGLONG y0 = std::max<LONGLONG>(y, 0);
  if (y0 >= height) return;
  if (!key.enabled && x0 + w > width) x0 = std::max<LONGLONG>(width - w, 0);
  const LONGLONG columns = std::min(w, width - x0);
  if (columns <= 0) return;
  const LONGLONG rows = std::min(h, height - y0);
  const ULONGLONG srcStride = PaddedRowBytes24(w), dstStride = PaddedRowBytes24(width);
  const ULONGLONG srcSize = store.size, dstSize = outSize;
  const KeyTest* test = NULL;
  KeyTest keyTest(key.enabled ? key : ChromaKey{0, 0, 0, 0, 0, 0});
  if (key.enabled) test = &keyTest;

  for (LONGLONG r = 0; r < rows; r++) {
    const ULONGLONG row = ULONGLONG(y0 + r);
    if (ULONGLONG(r) > srcSize / srcStride || row > dstSize / dstStride) break;
    const ULONGLONG src = ULONGLONG(r) * srcStride;
    const ULONGLONG dst = row * dstStride + 3 * ULONGLONG(x0);
    if (src >= srcSize || dst >= dstSize) break;
    const ULONGLONG pixels = std::min({ULONGLONG(columns), (srcSize - src) / 3, (dstSize - dst) / 3});
    if (pixels == 0) break;
    const BYTE* from = store.bytes.get() + size_t(src);
    BYTE* to = out + size_t(dst);
    if (test == NULL)
      memcpy(to, from, size_t(pixels) * 3);
    else if (test->Dominance())
      KeyedRow<true>(to, from, size_t(pixels), *test);
    else
      KeyedRow<false>(to, from, size_t(pixels), *test);
  }
}

}  // namespace

void CBaseMux::StoreKey(ChromaKey* key, BYTE enabled, int key0, int key1, int key2, int tolerance,
                        int dominance) {
  StoreRelaxed(key->enabled, enabled);
  StoreRelaxed(key->key0, key0);
  StoreRelaxed(key->key1, key1);
  StoreRelaxed(key->key2, key2);
  StoreRelaxed(key->tolerance, tolerance);
  StoreRelaxed(key->dominance, dominance);
}

ChromaKey CBaseMux::LoadKey(const ChromaKey* key) {
  return ChromaKey{LoadRelaxed(key->enabled), LoadRelaxed(key->key0),      LoadRelaxed(key->key1),
                   LoadRelaxed(key->key2),    LoadRelaxed(key->tolerance), LoadRelaxed(key->dominance)};
}

// Video 1 is left out only when it is small both ways, Video 2 when it is
// small either way.
MuxLayer CBaseMux::Layer(int input) {
  const FrameStore& store = input == 1 ? m_frame1 : m_frame2;
  const bool gated = input == 1 ? store.width <= 16 && store.height <= 16 : store.width <= 16 || store.height <= 16;
  MuxLayer layer;
  layer.store = store.bytes && !gated ? &store : NULL;
  layer.x = input == 1 ? m_settings.x1 : m_settings.x2;
  layer.y = input == 1 ? m_settings.y1 : m_settings.y2;
  layer.key = LoadKey(input == 1 ? &m_key1 : &m_key2);
  return layer;
}

void CBaseMux::DrawLayer(const MuxLayer& layer, BYTE* frame, size_t size, int width, int height) {
  if (layer.store) DrawPicture(*layer.store, layer.x, layer.y, layer.key, frame, size, width, height);
}

// An unkeyed picture at least the frame's size drawn from its bottom row,
// whole in its store, onto rows without filler bytes writes every pixel that
// fits in the buffer.
size_t CBaseMux::CoveredBy(const MuxLayer& layer, size_t size, int width, int height) {
  const FrameStore* store = layer.store;
  if (store == NULL || layer.key.enabled || width <= 0 || height <= 0 || layer.y > 0) return 0;
  if (store->width < width || store->height < height) return 0;
  const ULONGLONG row = ULONGLONG(width) * 3;
  if (PaddedRowBytes24(width) != row) return 0;
  if (ULONGLONG(height - 1) * PaddedRowBytes24(store->width) + row > store->size) return 0;
  const ULONGLONG frameBytes = std::min<ULONGLONG>(row * ULONGLONG(height), size);
  return size_t(frameBytes - frameBytes % 3);
}
