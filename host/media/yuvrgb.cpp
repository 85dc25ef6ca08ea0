#include "yuvrgb.h"

#include <math.h>

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

// The row loops are plain code for the compiler to vectorise; on x86-64 each
// is built for AVX-512, AVX2 and the baseline, the one the processor runs
// chosen when the program loads. Not in sanitizer builds: their runtimes are
// not up yet when the loader makes that choice.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORV_SANITIZED_CODE 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORV_SANITIZED_CODE 1
#endif
#if defined(__x86_64__) && !defined(ORV_SANITIZED_CODE) && \
    (defined(__GNUC__) && !defined(__clang__) || defined(__clang__) && __clang_major__ >= 14)
#define ORV_ROW_LOOP __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define ORV_ROW_LOOP
#endif

namespace orv::media {

// ---- BandPool ----

BandPool::BandPool(int threads) {
  m_threads = threads > 0 ? threads : std::min(8, std::max(1, int(std::thread::hardware_concurrency())));
  for (int i = 1; i < m_threads; i++) m_workers.emplace_back([this] { Loop(); });
}

BandPool::~BandPool() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_quit = true;
  }
  m_start.notify_all();
  for (std::thread& t : m_workers) t.join();
}

void BandPool::Take() {
  for (int piece; (piece = m_next.fetch_add(1)) < m_pieces;) (*m_work)(piece, m_pieces);
}

void BandPool::Run(int pieces, const std::function<void(int, int)>& work) {
  if (m_workers.empty() || pieces <= 1) {
    for (int piece = 0; piece < pieces; piece++) work(piece, pieces);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_work = &work;
    m_pieces = pieces;
    m_next = 0;
    m_generation++;
  }
  m_start.notify_all();
  Take();
  // Every piece is taken; those that workers took are done once none is busy.
  std::unique_lock<std::mutex> hold(m_lock);
  m_done.wait(hold, [this] { return m_busy == 0; });
  m_work = nullptr;
}

void BandPool::Loop() {
  unsigned seen = 0;
  std::unique_lock<std::mutex> hold(m_lock);
  for (;;) {
    m_start.wait(hold, [&] { return m_quit || m_generation != seen; });
    if (m_quit) return;
    seen = m_generation;
    if (!m_work) continue;  // woken after that run ended
    m_busy++;
    hold.unlock();
    Take();
    hold.lock();
    if (--m_busy == 0) m_done.notify_one();
  }
}

// ---- Coefficients ----

namespace {

constexpr int kShift = 16;
constexpr int32_t kHalf = 1 << (kShift - 1);

int32_t Fixed(double v) { return int32_t(lround(v * (1 << kShift))); }

}  // namespace

void MatrixWeights(int matrix, double* kr, double* kb) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
      *kr = 0.2126, *kb = 0.0722;
      break;
    case AVCOL_SPC_FCC:
      *kr = 0.30, *kb = 0.11;
      break;
    case AVCOL_SPC_SMPTE240M:
      *kr = 0.212, *kb = 0.087;
      break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      *kr = 0.2627, *kb = 0.0593;
      break;
    default:  // BT.601
      *kr = 0.299, *kb = 0.114;
      break;
  }
}

YuvCoefficients CoefficientsOf(int matrix, bool fullRange) {
  double kr = 0, kb = 0;
  MatrixWeights(matrix, &kr, &kb);
  const double kg = 1 - kr - kb;
  // Limited range: luma over 219 steps from 16, chroma over 224 about 128.
  const double ys = fullRange ? 1 : 255.0 / 219, cs = fullRange ? 1 : 255.0 / 224;
  YuvCoefficients c;
  c.yOffset = fullRange ? 0 : 16;
  c.y = Fixed(ys);
  c.rv = Fixed(cs * 2 * (1 - kr));
  c.bu = Fixed(cs * 2 * (1 - kb));
  c.gu = Fixed(-cs * 2 * (1 - kb) * kb / kg);
  c.gv = Fixed(-cs * 2 * (1 - kr) * kr / kg);
  const double ly = 1 / ys, lc = 1 / cs;
  c.lumaOffset = c.yOffset;
  c.yr = Fixed(ly * kr);
  c.yg = Fixed(ly * kg);
  c.yb = Fixed(ly * kb);
  c.ur = Fixed(-lc * kr / (2 * (1 - kb)));
  c.ug = Fixed(-lc * kg / (2 * (1 - kb)));
  c.ub = Fixed(lc / 2);
  c.vr = Fixed(lc / 2);
  c.vg = Fixed(-lc * kg / (2 * (1 - kr)));
  c.vb = Fixed(-lc * kb / (2 * (1 - kr)));
  return c;
}

bool ConvertsToBgr(AVPixelFormat f) {
  return f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVJ420P || f == AV_PIX_FMT_NV12;
}

bool ConvertsFromBgr(AVPixelFormat f) { return f == AV_PIX_FMT_YUV420P || f == AV_PIX_FMT_YUVJ420P; }

// ---- The row loops ----

namespace {

inline uint8_t Byte(int32_t fixed) { return uint8_t(std::min(255, std::max(0, fixed >> kShift))); }

// One row of chroma as each pixel's share of red, green and blue (with the
// rounding's half), each value twice: the two columns it covers.
ORV_ROW_LOOP void ChromaTerms(const uint8_t* __restrict u, const uint8_t* __restrict v, int columns,
                              const YuvCoefficients& c, int32_t* __restrict r, int32_t* __restrict g,
                              int32_t* __restrict b) {
  const int32_t rv = c.rv, gu = c.gu, gv = c.gv, bu = c.bu;
  for (int i = 0; i < columns; i++) {
    const int32_t du = u[i] - 128, dv = v[i] - 128;
    const int32_t tr = rv * dv + kHalf, tg = gu * du + gv * dv + kHalf, tb = bu * du + kHalf;
    r[2 * i] = r[2 * i + 1] = tr;
    g[2 * i] = g[2 * i + 1] = tg;
    b[2 * i] = b[2 * i + 1] = tb;
  }
}

// The same from interleaved chroma (U, V, U, V...).
ORV_ROW_LOOP void InterleavedChromaTerms(const uint8_t* __restrict uv, int columns, const YuvCoefficients& c,
                                         int32_t* __restrict r, int32_t* __restrict g, int32_t* __restrict b) {
  const int32_t rv = c.rv, gu = c.gu, gv = c.gv, bu = c.bu;
  for (int i = 0; i < columns; i++) {
    const int32_t du = uv[2 * i] - 128, dv = uv[2 * i + 1] - 128;
    const int32_t tr = rv * dv + kHalf, tg = gu * du + gv * dv + kHalf, tb = bu * du + kHalf;
    r[2 * i] = r[2 * i + 1] = tr;
    g[2 * i] = g[2 * i + 1] = tg;
    b[2 * i] = b[2 * i + 1] = tb;
  }
}

ORV_ROW_LOOP void LumaRow(const uint8_t* __restrict y, const int32_t* __restrict r, const int32_t* __restrict g,
                          const int32_t* __restrict b, int width, int32_t scale, int32_t offset,
                          uint8_t* __restrict out) {
  for (int x = 0; x < width; x++) {
    const int32_t t = scale * (y[x] - offset);
    out[3 * x] = Byte(t + b[x]);
    out[3 * x + 1] = Byte(t + g[x]);
    out[3 * x + 2] = Byte(t + r[x]);
  }
}

// One BGR24 row into planes of blue, green and red, and its luma; an odd
// width's last pixel is repeated, so that its chroma is its own.
ORV_ROW_LOOP void PlanesAndLuma(const uint8_t* __restrict in, int width, const YuvCoefficients& c,
                                int32_t* __restrict b, int32_t* __restrict g, int32_t* __restrict r,
                                uint8_t* __restrict luma) {
  const int32_t yr = c.yr, yg = c.yg, yb = c.yb, offset = (c.lumaOffset << kShift) + kHalf;
  for (int x = 0; x < width; x++) {
    b[x] = in[3 * x];
    g[x] = in[3 * x + 1];
    r[x] = in[3 * x + 2];
  }
  for (int x = 0; x < width; x++) luma[x] = Byte(yr * r[x] + yg * g[x] + yb * b[x] + offset);
  if (width & 1) b[width] = b[width - 1], g[width] = g[width - 1], r[width] = r[width - 1];
}

// The chroma of two rows' planes: each value from the 2x2 pixels' sum.
ORV_ROW_LOOP void ChromaRow(const int32_t* __restrict b0, const int32_t* __restrict g0,
                            const int32_t* __restrict r0, const int32_t* __restrict b1,
                            const int32_t* __restrict g1, const int32_t* __restrict r1, int columns,
                            const YuvCoefficients& c, uint8_t* __restrict u, uint8_t* __restrict v) {
  constexpr int s = 2;  // four pixels summed
  const int32_t ur = c.ur, ug = c.ug, ub = c.ub, vr = c.vr, vg = c.vg, vb = c.vb;
  const int32_t offset = (128 << (kShift + s)) + (1 << (kShift + s - 1));
  for (int i = 0; i < columns; i++) {
    const int32_t sb = b0[2 * i] + b0[2 * i + 1] + b1[2 * i] + b1[2 * i + 1];
    const int32_t sg = g0[2 * i] + g0[2 * i + 1] + g1[2 * i] + g1[2 * i + 1];
    const int32_t sr = r0[2 * i] + r0[2 * i + 1] + r1[2 * i] + r1[2 * i + 1];
    u[i] = uint8_t(std::min(255, std::max(0, (ur * sr + ug * sg + ub * sb + offset) >> (kShift + s))));
    v[i] = uint8_t(std::min(255, std::max(0, (vr * sr + vg * sg + vb * sb + offset) >> (kShift + s))));
  }
}

// Rows of chroma [first, last) of `piece` among `pieces`.
void BandRows(int chromaRows, int piece, int pieces, int* first, int* last) {
  *first = int(int64_t(chromaRows) * piece / pieces);
  *last = int(int64_t(chromaRows) * (piece + 1) / pieces);
}

// Pieces of a picture for the threads: a few each, of 8 rows of chroma or more.
int PiecesOf(int chromaRows, const BandPool& pool) {
  return std::max(1, std::min(4 * pool.Threads(), chromaRows / 8));
}

}  // namespace

void YuvToBgr(const AVFrame* from, const YuvCoefficients& c, uint8_t* top, ptrdiff_t step, BandPool* pool) {
  const int width = from->width, height = from->height;
  const int columns = (width + 1) / 2, chromaRows = (height + 1) / 2;
  const bool interleaved = from->format == AV_PIX_FMT_NV12;
  pool->Run(PiecesOf(chromaRows, *pool), [&](int piece, int pieces) {
    int first = 0, last = 0;
    BandRows(chromaRows, piece, pieces, &first, &last);
    std::vector<int32_t> terms(size_t(columns) * 2 * 3);
    int32_t *r = terms.data(), *g = r + 2 * columns, *b = g + 2 * columns;
    for (int cy = first; cy < last; cy++) {
      if (interleaved)
        InterleavedChromaTerms(from->data[1] + ptrdiff_t(cy) * from->linesize[1], columns, c, r, g, b);
      else
        ChromaTerms(from->data[1] + ptrdiff_t(cy) * from->linesize[1],
                    from->data[2] + ptrdiff_t(cy) * from->linesize[2], columns, c, r, g, b);
      for (int y = 2 * cy; y < std::min(height, 2 * cy + 2); y++)
        LumaRow(from->data[0] + ptrdiff_t(y) * from->linesize[0], r, g, b, width, c.y, c.yOffset,
                top + step * y);
    }
  });
}

void BgrToYuv(const uint8_t* top, ptrdiff_t step, const YuvCoefficients& c, AVFrame* to, BandPool* pool) {
  const int width = to->width, height = to->height;
  const int columns = (width + 1) / 2, chromaRows = (height + 1) / 2;
  pool->Run(PiecesOf(chromaRows, *pool), [&](int piece, int pieces) {
    int first = 0, last = 0;
    BandRows(chromaRows, piece, pieces, &first, &last);
    const size_t plane = size_t(columns) * 2;
    std::vector<int32_t> planes(plane * 6);
    int32_t* p = planes.data();
    for (int cy = first; cy < last; cy++) {
      const int y0 = 2 * cy, y1 = std::min(height - 1, y0 + 1);
      PlanesAndLuma(top + step * y0, width, c, p, p + plane, p + 2 * plane, to->data[0] + ptrdiff_t(y0) * to->linesize[0]);
      // An odd height's last row is its own pair.
      if (y1 != y0)
        PlanesAndLuma(top + step * y1, width, c, p + 3 * plane, p + 4 * plane, p + 5 * plane,
                      to->data[0] + ptrdiff_t(y1) * to->linesize[0]);
      const size_t second = y1 != y0 ? 3 * plane : 0;
      ChromaRow(p, p + plane, p + 2 * plane, p + second, p + second + plane, p + second + 2 * plane, columns, c,
                to->data[1] + ptrdiff_t(cy) * to->linesize[1], to->data[2] + ptrdiff_t(cy) * to->linesize[2]);
    }
  });
}

}  // namespace orv::media
