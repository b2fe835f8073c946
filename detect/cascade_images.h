// Pieces both cascade kinds share: freeing their aligned blocks (some of which may lie inside the
// caller's table) and binding the corners of a scaled window to the integral images.
#pragma once

#include <cstdint>

#include "detect/fpqf_core.h"

namespace qf_detail {

inline void FreeAligned(void* p, MHandle h) { fpqf_qfFree(&p, h); }

// p points into [rangeBase, rangeBase + rangeSize]: the block belongs to the caller's table.
inline bool InRange(const void* p, uint32_t rangeSize, const void* rangeBase) {
  if (!rangeBase || rangeSize == 0) return false;
  const auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(rangeBase);
  return a >= b && a <= b + rangeSize;
}

// The inner corners of a window of w x h at a scale: d = round(scale) from the window's origin,
// right and bottom (w - 2) and (h - 2) scaled pixels further.
struct WindowCorners {
  int32_t d, right, bottom;
};

inline WindowCorners ScaledWindowCorners(int32_t w, int32_t h, double scale) {
  const int32_t d = static_cast<int32_t>(scale + 0.5);
  return {d, d + static_cast<int32_t>((w - 2) * scale + 0.5), d + static_cast<int32_t>((h - 2) * scale + 0.5)};
}

// Bytes per entry of an integral image: 2, 4 or 8.
inline int32_t EntrySize(const qfMat& m) {
  const int32_t t = fpqf_qfMatElemType(m);
  return t == QF_64S || t == QF_64F ? 8 : (t == QF_16S ? 2 : 4);
}

// Pointers to the four corners in an integral image; none for an image the binding left out, so
// that no reader follows corners into an image bound before.
inline void SetCorners(uint8_t* corners[4], const qfMat& m, const WindowCorners& w) {
  if (!m.data) {
    for (int k = 0; k < 4; ++k) corners[k] = nullptr;
    return;
  }
  const int64_t e = EntrySize(m);
  const int64_t step = m.step;
  corners[0] = m.data + w.d * step + w.d * e;
  corners[1] = m.data + w.d * step + w.right * e;
  corners[2] = m.data + w.bottom * step + w.d * e;
  corners[3] = m.data + w.bottom * step + w.right * e;
}

}  // namespace qf_detail
