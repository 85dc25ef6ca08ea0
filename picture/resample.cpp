// Fixed-point resamplers and the decimated copy.
#include <string.h>

#include <algorithm>
#include <new>
#include <utility>

#include "picture.h"

std::unique_ptr<ResampleWeight[]> BuildResampleWeights(int n, int m, BOOL normalise) {
  if (n <= 0 || m <= 0 || m > n || n > 65535) return nullptr;
  std::unique_ptr<ResampleWeight[]> table(new (std::nothrow) ResampleWeight[size_t(n)]);
  if (!table) return nullptr;
  const LONG unit = normalise ? LONG((m * 4096) / n) : 4096;
  const LONG divisor = normalise ? n : m;
  LONG acc = 0;
  for (int k = 0; k < n; ++k) {
    LONG e = acc + m;
    ResampleWeight& w = table[size_t(k)];
    if (e > n) {
      w.w0 = ((n - acc) * 4096) / divisor;
      e -= n;
      w.w1 = (e * 4096) / divisor;
    } else {
      w.w0 = unit;
      if (e == n) {
        w.w1 = -1;
        e = 0;
      } else {
        w.w1 = 0;
      }
    }
    acc = e;
  }
  return table;
}

namespace {

// sums[i] += weight * row[i]; the buffers never overlap.
void AddWeightedRow(uint32_t* __restrict sums, const BYTE* __restrict row, uint32_t weight, size_t n) {
  for (size_t i = 0; i < n; ++i) sums[i] += weight * row[i];
}

}  // namespace

// The sums are taken along columns first: cur[x] collects y0 * s for every source column x of the
// current destination row (and next[x] the spill y1 * s into the following one); once the row is
// complete each destination pixel is the h-weighted sum of its columns. By distributivity this equals
// summing y0 * h0 * s pixel by pixel, and no partial sum can exceed the final one, which fits in 32
// bits: a destination pixel's weights y * h add up to at most 4096 * 4096, times 255.
BOOL ShrinkPicture24(const BYTE* src, BYTE* dst, WORD srcWidth, WORD srcHeight, WORD dstWidth,
                     WORD dstHeight) {
  if (!src || !dst || !srcWidth || !srcHeight || !dstWidth || !dstHeight || dstWidth > srcWidth ||
      dstHeight > srcHeight)
    return FALSE;
  std::unique_ptr<ResampleWeight[]> h = BuildResampleWeights(srcWidth, dstWidth, TRUE);
  std::unique_ptr<ResampleWeight[]> v = BuildResampleWeights(srcHeight, dstHeight, TRUE);
  const size_t cells = size_t(srcWidth) * 3;
  std::unique_ptr<uint32_t[]> sums(new (std::nothrow) uint32_t[2 * cells]());
  if (!h || !v || !sums) return FALSE;
  uint32_t* current = sums.get();
  uint32_t* next = current + cells;
  const size_t srcRow = PaddedRowBytes24(srcWidth), dstRow = PaddedRowBytes24(dstWidth);

  int row = 0;
  for (int y = 0; y < srcHeight && row < dstHeight; ++y) {
    const uint32_t y0 = uint32_t(v[size_t(y)].w0);
    const LONG y1 = v[size_t(y)].w1;
    AddWeightedRow(current, src + size_t(y) * srcRow, y0, cells);
    if (y1 > 0) AddWeightedRow(next, src + size_t(y) * srcRow, uint32_t(y1), cells);
    if (y1 == 0) continue;

    // The row is complete: weigh its columns into destination pixels.
    BYTE* d = dst + size_t(row) * dstRow;
    uint32_t b = 0, g = 0, r = 0;
    int col = 0;
    for (int x = 0; x < srcWidth && col < dstWidth; ++x) {
      const uint32_t h0 = uint32_t(h[size_t(x)].w0);
      const LONG h1 = h[size_t(x)].w1;
      const uint32_t* c = current + size_t(x) * 3;
      b += h0 * c[0];
      g += h0 * c[1];
      r += h0 * c[2];
      if (h1 == 0) continue;
      BYTE* o = d + size_t(col) * 3;
      o[0] = BYTE(b >> 24);
      o[1] = BYTE(g >> 24);
      o[2] = BYTE(r >> 24);
      ++col;
      if (h1 > 0) {
        const uint32_t h1u = uint32_t(h1);
        b = h1u * c[0];
        g = h1u * c[1];
        r = h1u * c[2];
      } else {
        b = g = r = 0;
      }
    }
    memset(current, 0, cells * sizeof(uint32_t));
    std::swap(current, next);
    ++row;
  }
  return TRUE;
}

// Destination rows that take one source row alone with the same weight are identical, so each such
// run is computed once and copied.
BOOL EnlargePicture24(const BYTE* src, BYTE* dst, WORD srcWidth, WORD srcHeight, WORD dstWidth,
                      WORD dstHeight) {
  if (!src || !dst || !srcWidth || !srcHeight || !dstWidth || !dstHeight || dstWidth < srcWidth ||
      dstHeight < srcHeight)
    return FALSE;
  std::unique_ptr<ResampleWeight[]> h = BuildResampleWeights(dstWidth, srcWidth, FALSE);
  std::unique_ptr<ResampleWeight[]> v = BuildResampleWeights(dstHeight, srcHeight, FALSE);
  if (!h || !v) return FALSE;
  const size_t srcRow = PaddedRowBytes24(srcWidth), dstRow = PaddedRowBytes24(dstWidth);
  const int lastCol = srcWidth - 1;

  int current = 0;
  // The last destination row computed from one source row alone: which row, with which weight.
  int plainRow = -1, plainSource = -1;
  uint32_t plainWeight = 0;
  for (int y = 0; y < dstHeight && current < srcHeight; ++y) {
    const uint32_t y0 = uint32_t(v[size_t(y)].w0);
    const LONG y1 = v[size_t(y)].w1;
    const bool blend = y1 > 0 && current + 1 < srcHeight;
    BYTE* d = dst + size_t(y) * dstRow;
    if (!blend && plainRow >= 0 && plainSource == current && plainWeight == y0) {
      memcpy(d, dst + size_t(plainRow) * dstRow, size_t(dstWidth) * 3);
      if (y1 != 0) ++current;
      continue;
    }
    const BYTE* cur = src + size_t(current) * srcRow;
    const BYTE* nxt = blend ? cur + srcRow : cur;
    const uint32_t y1u = blend ? uint32_t(y1) : 0;
    const ResampleWeight* hw = h.get();
    int col = 0;
    for (int x = 0; x < dstWidth && col < srcWidth; ++x, d += 3) {
      const uint32_t h0 = uint32_t(hw[x].w0);
      const LONG h1 = hw[x].w1;
      const BYTE* p = cur + size_t(col) * 3;
      const uint32_t a = y0 * h0;
      uint32_t b0 = a * p[0], g0 = a * p[1], r0 = a * p[2];
      const bool spill = h1 > 0 && col < lastCol;
      if (spill) {
        const uint32_t a1 = y0 * uint32_t(h1);
        b0 += a1 * p[3];
        g0 += a1 * p[4];
        r0 += a1 * p[5];
      }
      if (blend) {
        const BYTE* q = nxt + size_t(col) * 3;
        const uint32_t c = y1u * h0;
        b0 += c * q[0];
        g0 += c * q[1];
        r0 += c * q[2];
        if (spill) {
          const uint32_t c1 = y1u * uint32_t(h1);
          b0 += c1 * q[3];
          g0 += c1 * q[4];
          r0 += c1 * q[5];
        }
      }
      d[0] = BYTE(b0 >> 24);
      d[1] = BYTE(g0 >> 24);
      d[2] = BYTE(r0 >> 24);
      if (h1 != 0) ++col;
    }
    if (!blend) {
      plainRow = y;
      plainSource = current;
      plainWeight = y0;
    }
    if (y1 != 0) ++current;
  }
  return TRUE;
}

void CopyDecimatedCentred(const BYTE* src, BYTE* dst, int srcWidth, int srcHeight, int dstWidth,
                          int dstHeight, BOOL flip, BOOL is24) {
  if (!src || !dst || srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return;
  const double rx = double(srcWidth) / dstWidth, ry = double(srcHeight) / dstHeight;
  const int qx = srcWidth / dstWidth, qy = srcHeight / dstHeight;
  double r = rx;
  int q = qx;
  if (ry > rx) {
    r = ry;
    q = qy;
  }
  if (q == 0) {
    // The source is smaller than the destination on both axes: it is copied pixel for pixel,
    // centred, rather than stretched (a step of 0 would repeat its first pixel over the block).
    q = 1;
    r = 1.0;
  } else if (q & 1) {
    ++q;
    r = q;
  }
  // The block fits the destination and every sampled pixel lies inside the source.
  const int cols = std::min({int(srcWidth / r), dstWidth, (srcWidth - 1) / q + 1});
  const int rows = std::min({int(srcHeight / r), dstHeight, (srcHeight - 1) / q + 1});
  if (cols <= 0 || rows <= 0) return;

  const size_t pixel = is24 ? 3 : 4;
  const size_t srcRow = size_t(srcWidth) * 3, dstRow = size_t(dstWidth) * pixel;
  const size_t srcStep = size_t(q) * 3;
  BYTE* const block = dst + size_t((dstHeight - rows) / 2) * dstRow + size_t((dstWidth - cols) / 2) * pixel;
  for (int i = 0; i < rows; ++i) {
    const size_t sy = flip ? size_t(srcHeight - 1) - size_t(i) * size_t(q) : size_t(i) * size_t(q);
    const BYTE* s = src + sy * srcRow;
    BYTE* d = block + size_t(i) * dstRow;
    if (is24) {
      for (int x = 0; x < cols; ++x) {
        const BYTE* p = s + size_t(x) * srcStep;
        BYTE* o = d + size_t(x) * 3;
        o[0] = p[0];
        o[1] = p[1];
        o[2] = p[2];
      }
    } else {
      for (int x = 0; x < cols; ++x) {
        const BYTE* p = s + size_t(x) * srcStep;
        BYTE* o = d + size_t(x) * 4;
        o[0] = p[0];
        o[1] = p[1];
        o[2] = p[2];
        o[3] = 0;
      }
    }
  }
}
