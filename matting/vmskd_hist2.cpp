// Two-class colour histograms (plain and trilinear), the rolled size of a face box and the 95-to-16 point map.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"

#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace {

// Counts pixels per colour bin for two mask values. The record's bins field is input; the totals
// and arrays are written only at the end, so a failure leaves the record as it was. Arrays already
// held by the record are replaced without being freed, and the new ones pass to the caller.
int32_t twoClass(MHandle h, const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg, VmskdHist2* hist,
                 bool yuyv) {
  const int64_t n = hist->bins;
  if (n < 0 || n > 256) return VMSKD_ERR_VALUE;
  // The mask may be larger than the image, but not smaller, because it is read at image
  // coordinates.
  if (mask->width < img->width || mask->height < img->height || !img->plane[0]) return VMSKD_ERR_VALUE;
  const int64_t cells = n * n * n;
  int64_t *f = nullptr, *b = nullptr;
  // Zero bins is accepted: the call succeeds with null arrays and zero totals.
  if (cells > 0) {
    f = static_cast<int64_t*>(MMemAlloc(h, static_cast<uint64_t>(cells) * sizeof(int64_t)));
    if (!f) return VMSKD_ERR_MEMORY;
    b = static_cast<int64_t*>(MMemAlloc(h, static_cast<uint64_t>(cells) * sizeof(int64_t)));
    if (!b) {
      MMemFree(h, f);
      return VMSKD_ERR_MEMORY;
    }
    std::memset(f, 0, static_cast<size_t>(cells) * sizeof(int64_t));
    std::memset(b, 0, static_cast<size_t>(cells) * sizeof(int64_t));
  }
  int64_t tf = 0, tb = 0;
  auto add = [&](int64_t c0, int64_t c1, int64_t c2, uint8_t mv) {
    if (cells <= 0) return;
    // c * n >> 8 maps 0..255 to 0..n-1. With n = 16, the colour 200, 100, 150 falls in bins 12, 6
    // and 9, so idx = 12 * 256 + 6 * 16 + 9 = 3177.
    const int64_t idx = ((c0 * n) >> 8) * n * n + ((c1 * n) >> 8) * n + ((c2 * n) >> 8);
    // If fg and bg are equal, every matching pixel counts as foreground. Other mask values are
    // ignored.
    if (mv == fg) f[idx]++, tf++;
    else if (mv == bg) b[idx]++, tb++;
  };
  forEachMaskedPixel(img, mask, yuyv, add);
  hist->fgTotal = tf;
  hist->bgTotal = tb;
  hist->fgCounts = f;
  hist->bgCounts = b;
  return VMSKD_OK;
}

}  // namespace

extern "C" {

// Null arguments give VMSKD_ERR_VALUE here, not the VMSKD_ERR_NULL of the YUYV functions.
int32_t qfvideomskd_Histgram_3Chnls(MHandle h, const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg,
                                    VmskdHist2* hist) {
  if (!img || !mask || !hist) return VMSKD_ERR_VALUE;
  if (img->format != VMSKD_FMT_BGR && img->format != VMSKD_FMT_YUV) return VMSKD_ERR_VALUE;
  return twoClass(h, img, mask, fg, bg, hist, false);
}

int32_t qfvideomskd_Histo_YUYV(MHandle h, const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg,
                               VmskdHist2* hist) {
  if (!img || !mask || !hist) return VMSKD_ERR_NULL;
  if (img->format != VMSKD_FMT_YUYV) return VMSKD_ERR_VALUE;
  return twoClass(h, img, mask, fg, bg, hist, true);
}

// Fills the same record as qfvideomskd_Histo_YUYV, but each total is the largest value returned by
// a vote, not a pixel count. Code that divides by the totals must know which function built the
// record.
int32_t qfvideomskd_Histo_YUYV_Trilinear(MHandle h, const VmskdImage* img, const VmskdPlane* mask, uint8_t fg,
                                        uint8_t bg, VmskdHist2* hist) {
  if (!img || !mask || !hist) return VMSKD_ERR_NULL;
  // The vote is fixed to 32 bins; any other count would index outside the record's arrays.
  if (img->format != VMSKD_FMT_YUYV || hist->bins != 32) return VMSKD_ERR_VALUE;
  if (mask->width < img->width || mask->height < img->height || !img->plane[0]) return VMSKD_ERR_VALUE;
  constexpr size_t kCells = 32 * 32 * 32;
  // The owning pointers free whichever array was obtained if the other allocation fails.
  auto f = nce::mmem_array<int64_t>(h, kCells), b = nce::mmem_array<int64_t>(h, kCells);
  if (!f || !b) return VMSKD_ERR_MEMORY;
  std::memset(f.get(), 0, kCells * sizeof(int64_t));
  std::memset(b.get(), 0, kCells * sizeof(int64_t));
  int64_t pf = 0, pb = 0;
  auto vote = [&](uint32_t y, uint32_t u, uint32_t v, uint8_t m) {
    const uint32_t colour = y << 16 | u << 8 | v;
    if (m == fg) pf = std::max(pf, _HistVoteTriLinearStep8(colour, f.get()));
    else if (m == bg) pb = std::max(pb, _HistVoteTriLinearStep8(colour, b.get()));
  };
  forEachMaskedPixel(img, mask, true, vote);
  hist->fgTotal = pf;
  hist->bgTotal = pb;
  // Ownership passes to the record only now, when nothing can fail any more.
  hist->fgCounts = f.release();
  hist->bgCounts = b.release();
  return VMSKD_OK;
}

int32_t qfvideomskd_GetHistgram(MHandle h, const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg,
                                VmskdHist2* hist) {
  if (!img || !mask || !hist) return VMSKD_ERR_NULL;
  if (img->format == VMSKD_FMT_BGR || img->format == VMSKD_FMT_YUV)
    return qfvideomskd_Histgram_3Chnls(h, img, mask, fg, bg, hist);
  if (img->format == VMSKD_FMT_YUYV) return qfvideomskd_Histo_YUYV(h, img, mask, fg, bg, hist);
  return VMSKD_ERR_FORMAT;
}

// Size of the upright box that encloses a w x hgt box turned by roll degrees. The sides are
// measured between corner pixels, so with roll 0 a box of 101 x 51 gives 100 x 50.
int32_t qfvideomskd_GetRolledSize(int64_t w, int64_t hgt, int64_t roll, int64_t* ow, int64_t* oh) {
  if (!ow || !oh) return VMSKD_ERR_NULL;
  // w - 1 in double: it has no 64-bit form for the smallest w.
  const float a = static_cast<float>(static_cast<double>(w) - 1.0) / 2.0f, b = static_cast<float>(static_cast<double>(hgt) - 1.0) / 2.0f;
  const float theta = static_cast<float>(roll) * kPi / 180.0f;
  const float c = FCOS(theta), s = FSIN(theta);
  // Two corners are enough: the other two are their mirror images through the centre and have the
  // same absolute extents.
  const float w1 = std::fabs(a * c - b * s), w2 = std::fabs(a * c + b * s);
  const float h1 = std::fabs(a * s + b * c), h2 = std::fabs(b * c - a * s);
  // Extents past the 64-bit range are held at its top rather than cast out of range.
  auto round = [](float v) {
    // Written as a negated test so that a NaN also ends up as 0.
    if (!(v >= 0.0f)) return int64_t{0};
    // The bound is 2^63, which a float holds exactly; INT64_MAX itself does not fit a float.
    return v >= 9223372036854775808.0f ? INT64_MAX : static_cast<int64_t>(v);
  };
  *ow = round(2.0f * (w1 > w2 ? w1 : w2) + 0.5f);
  *oh = round(2.0f * (h1 > h2 ? h1 : h2) + 0.5f);
  return VMSKD_OK;
}

int32_t qfvideomskd_Trans95ptsTo16pts(const QVL_POINT* p95, QVL_POINT* p16, int64_t W, int64_t H) {
  if (!p95 || !p16) return VMSKD_ERR_NULL;
  // The position in the table is the output index: p16[0] comes from p95[39]. The largest entry is
  // 84, so p95 needs at least 85 points. p16 needs 16, as slot 15 is computed separately below.
  static constexpr int kMap[15] = {39, 19, 24, 45, 51, 29, 34, 57, 75, 78, 81, 84, 3, 15, 9};
  for (int k = 0; k < 15; ++k) p16[k] = p95[kMap[k]];
  for (int k = 0; k < 15; ++k) {
    p16[k].x = static_cast<int32_t>(clampCoord(p16[k].x, W));
    p16[k].y = static_cast<int32_t>(clampCoord(p16[k].y, H));
  }
  // The nose midpoint is summed in 64 bits: two far points would overflow 32.
  p16[15].x = static_cast<int32_t>(clampCoord((int64_t{p95[67].x} + p95[70].x) / 2, W));
  // The halving truncates towards zero, so 11 and 14 give 12.
  p16[15].y = static_cast<int32_t>(clampCoord((int64_t{p95[67].y} + p95[70].y) / 2, H));
  return VMSKD_OK;
}

}  // extern "C"
