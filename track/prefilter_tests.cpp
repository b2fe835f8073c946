// The sparse scan's eye-band prefilter as stand-alone tests on a 32-bit integral image, for hosts
// that scan on their own: 12 grid addresses as laid out for the scan's window orientation, plus an
// element offset p added to each.
#include <cstdint>

#include "norvale/qft.h"

namespace {

struct Grid {
  const int32_t* const* a;
  int32_t p;
  int64_t At(int k) const { return a[k][p]; }
  // 32-bit difference of four entries (wraps as the integral does).
  int64_t Box(int tl, int tr, int bl, int br) const {
    const uint32_t v = static_cast<uint32_t>(At(tl)) - static_cast<uint32_t>(At(tr)) - static_cast<uint32_t>(At(bl)) +
                       static_cast<uint32_t>(At(br));
    return static_cast<int32_t>(v);
  }
  int64_t Upper() const { return Box(0, 1, 4, 5) + Box(2, 3, 6, 7); }    // B(0,0) + B(0,2)
  int64_t Lower() const { return Box(4, 5, 8, 9) + Box(6, 7, 10, 11); }  // B(1,0) + B(1,2)
  int64_t Whole() const { return Box(0, 3, 8, 11); }
  int64_t Middle() const { return Box(1, 2, 9, 10); }
};

}  // namespace

extern "C" {

NCE_API int32_t qfSixSeg1_feature(const int32_t* const* addr, int32_t p) {
  if (!addr) return 0;
  const Grid g{addr, p};
  return g.Whole() <= 3 * g.Middle() && g.Upper() <= g.Lower() ? 1 : 0;
}

NCE_API int32_t qfSixSeg1_feature_Looser(const int32_t* const* addr, int32_t p) {
  if (!addr) return 0;
  const Grid g{addr, p};
  return g.Upper() <= g.Lower() ? 1 : 0;
}

NCE_API int32_t qfSixSeg23_feature_Looser(const int32_t* const* addr, int32_t p, int32_t orientation) {
  if (!addr) return 0;
  const Grid g{addr, p};
  return (orientation == 2 ? g.Lower() <= g.Upper() : g.Lower() >= g.Upper()) ? 1 : 0;
}

NCE_API int32_t qfSixSeg23_feature(const int32_t* const* addr, int32_t p, int32_t orientation) {
  if (!addr) return 0;
  const Grid g{addr, p};
  if (g.Whole() < 3 * g.Middle()) return 0;
  return qfSixSeg23_feature_Looser(addr, p, orientation);
}

}  // extern "C"
