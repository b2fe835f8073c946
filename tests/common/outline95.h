// A 95-point outline made from 16 feature points with the 16-to-95 index map: the points the two
// layouts share, and the nostrils either side of the nose tip.
#pragma once

#include <vector>

#include "norvale/qvl_types.h"

namespace outlines {

inline std::vector<QVL_POINT> Outline95From16(const QVL_POINT* p) {
  static constexpr int kMap[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  std::vector<QVL_POINT> o(95, QVL_POINT{0, 0});
  for (int k = 0; k < 15; ++k) o[kMap[k]] = p[k];
  const int wx = (p[7].x - p[0].x) / 8, wy = (p[7].y - p[0].y) / 8;
  o[67] = QVL_POINT{p[15].x - wx, p[15].y - wy};
  o[70] = QVL_POINT{p[15].x + wx, p[15].y + wy};
  return o;
}

}  // namespace outlines
