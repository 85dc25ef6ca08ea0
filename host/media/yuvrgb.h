// The common conversions between 8-bit 4:2:0 pictures and the filters' BGR24,
// written to vectorise and run in horizontal bands over a few threads: each
// chroma sample repeated over the 2x2 pixels it covers on the way to RGB, the
// four pixels' average on the way back, rounded to the nearest in both
// directions. Every other format, depth or size change goes through
// libswscale.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace orv::media {

// Runs work cut in pieces over a few threads, the caller's among them: each
// thread takes the next piece left until none is, so that a thread the
// system runs late leaves its share to the others. One Run at a time.
class BandPool {
 public:
  // `threads`: those that take pieces, the caller's included; 0: one a
  // processor, up to 8.
  explicit BandPool(int threads);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;
  int Threads() const { return m_threads; }
  // work(piece, pieces) once for each piece; returns once all are done.
  void Run(int pieces, const std::function<void(int, int)>& work);

 private:
  void Loop();
  void Take();
  int m_threads = 1;
  std::vector<std::thread> m_workers;
  std::mutex m_lock;  // what follows
  std::condition_variable m_start, m_done;
  const std::function<void(int, int)>* m_work = nullptr;  // null between runs
  int m_pieces = 0;
  std::atomic<int> m_next{0};  // the next piece to take
  unsigned m_generation = 0;
  int m_busy = 0;  // workers taking pieces of this run
  bool m_quit = false;
};

// The fixed-point coefficients of one matrix and range, both directions.
struct YuvCoefficients {
  // To RGB: (y * (Y - yOffset) + rv * (V - 128)) >> kShift, and so on.
  int32_t y = 0, rv = 0, gu = 0, gv = 0, bu = 0, yOffset = 0;
  // From RGB: luma and the two chroma from red, green and blue.
  int32_t yr = 0, yg = 0, yb = 0, ur = 0, ug = 0, ub = 0, vr = 0, vg = 0, vb = 0;
  int32_t lumaOffset = 0;  // 16 or 0
};
// `matrix`: an AVColorSpace that MatrixOf gives (BT.601 for any other).
YuvCoefficients CoefficientsOf(int matrix, bool fullRange);
// The luma and red, blue weights of the matrix (Kr, Kb).
void MatrixWeights(int matrix, double* kr, double* kb);

// The formats taken here: yuv420p, yuvj420p and nv12 to BGR24; yuv420p and
// yuvj420p from it.
bool ConvertsToBgr(AVPixelFormat format);
bool ConvertsFromBgr(AVPixelFormat format);

// The picture into BGR24 rows of `width` x 3 bytes, the top row at `top` and
// each next row `step` bytes on (negative: bottom-up).
void YuvToBgr(const AVFrame* from, const YuvCoefficients& c, uint8_t* top, ptrdiff_t step, BandPool* pool);
// BGR24 rows (as above) into the picture's planes; the picture has its
// format, width and height set and buffers to write.
void BgrToYuv(const uint8_t* top, ptrdiff_t step, const YuvCoefficients& c, AVFrame* to, BandPool* pool);

}  // namespace orv::media
