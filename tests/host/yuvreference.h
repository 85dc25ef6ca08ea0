// The conversion of one pixel from Y'CbCr to R'G'B', in double precision from
// the matrix's red and blue weights, as a reference for the converters.
#pragma once

#include <math.h>

#include <algorithm>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace orv::test {

struct LumaWeights {
  double kr, kb, kg;
};

inline LumaWeights WeightsOf(int matrix) {
  double kr = 0.299, kb = 0.114;  // BT.601
  if (matrix == AVCOL_SPC_BT709) kr = 0.2126, kb = 0.0722;
  if (matrix == AVCOL_SPC_FCC) kr = 0.30, kb = 0.11;
  if (matrix == AVCOL_SPC_SMPTE240M) kr = 0.212, kb = 0.087;
  if (matrix == AVCOL_SPC_BT2020_NCL || matrix == AVCOL_SPC_BT2020_CL) kr = 0.2627, kb = 0.0593;
  return LumaWeights{kr, kb, 1 - kr - kb};
}

inline int Nearest(double v) { return int(std::min(255.0, std::max(0.0, floor(v + 0.5)))); }

// R, G, B of one pixel; limited range: luma over 219 steps from 16, chroma over 224 about 128.
inline void ReferenceRgb(const LumaWeights& w, bool full, int y, int u, int v, int rgb[3]) {
  const double l = full ? y : (y - 16) * 255.0 / 219;
  const double cb = (u - 128) * (full ? 1 : 255.0 / 224), cr = (v - 128) * (full ? 1 : 255.0 / 224);
  const double r = l + 2 * (1 - w.kr) * cr, b = l + 2 * (1 - w.kb) * cb;
  rgb[0] = Nearest(r);
  rgb[1] = Nearest((l - w.kr * r - w.kb * b) / w.kg);
  rgb[2] = Nearest(b);
}

}  // namespace orv::test
