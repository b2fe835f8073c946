// 3-D colour histograms of foreground and background split by a mask value, plain or with
// trilinear voting.
#include <bit>
#include <cstdint>
#include <cstring>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

namespace nce::vmskd {

// Spreads one vote over up to eight cells around the colour and returns the largest cell it
// touched. Cells only grow under positive weights, so the maximum of these results over a scan is
// the peak of the whole array. An unsupported shape returns 0 and leaves the counts alone.
int64_t _HistVoteTriLinear(uint32_t colour, int64_t* counts, int64_t weight, const VmskdHist3* shape) {
  const int64_t bins[3] = {shape->bins0, shape->bins1, shape->bins2};
  int64_t w[3];
  for (int k = 0; k < 3; ++k) {
    if (bins[k] <= 0) return 0;
    w[k] = 256 / bins[k];
    if (w[k] == 0) return 0;
  }
  const uint64_t prod = static_cast<uint64_t>(w[0] * w[1] * w[2]);
  // The final division is a shift, so the bin widths must multiply to a power of two. 4 x 16 x 16
  // bins give 64 * 16 * 16 = 16384 and s = 14; 10 bins give a width of 25 and are refused.
  if (!std::has_single_bit(prod)) return 0;
  const int s = std::countr_zero(prod);
  const int64_t c[3] = {(colour >> 16) & 255, (colour >> 8) & 255, colour & 255};
  // Per component: up to two neighbours (lower first), their bin index and factor.
  int n[3];
  int64_t idx[3][2], fac[3][2];
  for (int k = 0; k < 3; ++k) {
    // L and U are the bin centres on either side of the component. With 16 bins and a value of
    // 100, w is 16, L = (108 / 16) * 16 - 8 = 88 and U = 104, which are bins 5 and 6.
    const int64_t L = ((c[k] + w[k] / 2) / w[k]) * w[k] - w[k] / 2, U = L + w[k];
    n[k] = 0;
    // Near the ends one centre lies outside the range and its share is dropped, not moved to the
    // other bin. A value of 5 with 16 bins has L = -8, so only bin 0 gets a vote, with factor 13
    // of 16.
    if (L > 0) {
      idx[k][n[k]] = (L * bins[k]) >> 8;
      // The factor is the distance to the opposite centre, so the nearer bin gets more: 100 gives
      // 104 - 100 = 4 to bin 5 and 100 - 88 = 12 to bin 6. The two add up to the bin width.
      fac[k][n[k]++] = U - c[k];
    }
    if (U < 256) {
      idx[k][n[k]] = (U * bins[k]) >> 8;
      fac[k][n[k]++] = c[k] - L;
    }
  }
  int64_t peak = 0;
  for (int a = 0; a < n[0]; ++a)
    for (int b = 0; b < n[1]; ++b)
      for (int d = 0; d < n[2]; ++d) {
        int64_t& cell = counts[(idx[0][a] * bins[1] + idx[1][b]) * bins[2] + idx[2][d]];
        // The factors along each axis sum to its width, so the shift by s brings the eight shares
        // back to about weight in total. Each share is rounded down separately, so the sum can
        // fall slightly short.
        cell += (weight * fac[0][a] * fac[1][b] * fac[2][d]) >> s;
        if (cell > peak) peak = cell;
      }
  return peak;
}

}  // namespace nce::vmskd

using namespace nce::vmskd;

namespace {

int64_t cellCount(const VmskdHist3* h) { return h->bins0 * h->bins1 * h->bins2; }

// Must pass before cellCount is used for a size: it bounds the product at 256 * 256 * 256 and
// rules out zero or negative counts.
bool shapeOk(const VmskdHist3* h) {
  return h->bins0 > 0 && h->bins1 > 0 && h->bins2 > 0 && h->bins0 <= 256 && h->bins1 <= 256 && h->bins2 <= 256;
}

// Shared scan: calls sample(colour word, is-foreground) for every pixel whose mask is fg or bg.
template <class F>
void scanPixels(const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg, bool yuyv, F&& sample) {
  // The colour word carries the first component in bits 16 to 23, the order that both the vote and
  // the plain binning unpack.
  forEachMaskedPixel(img, mask, yuyv, [&](uint8_t c0, uint8_t c1, uint8_t c2, uint8_t mv) {
    const uint32_t colour = static_cast<uint32_t>(c0) << 16 | static_cast<uint32_t>(c1) << 8 | c2;
    if (mv == fg) sample(colour, true);
    else if (mv == bg) sample(colour, false);
  });
}

// Common body of the four public builders. The records must arrive with bins set and counts
// allocated, as qfvideomskd_HistCreate leaves them. Nothing is written until every check has
// passed.
int32_t buildHist(const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg, VmskdHist3* fh,
                  VmskdHist3* bh, uint64_t format, bool trilinear) {
  if (!img || !mask || !fh || !bh) return VMSKD_ERR_NULL;
  if (img->format != format || !fh->counts || !bh->counts || !shapeOk(fh)) return VMSKD_ERR_VALUE;
  // Both arrays are cleared and filled with the foreground's shape: a smaller background
  // record would be overrun.
  if (bh->bins0 != fh->bins0 || bh->bins1 != fh->bins1 || bh->bins2 != fh->bins2) return VMSKD_ERR_VALUE;
  // One count array for both would hold the two classes' votes mixed.
  const int64_t n = cellCount(fh);
  const uintptr_t f0 = reinterpret_cast<uintptr_t>(fh->counts), b0 = reinterpret_cast<uintptr_t>(bh->counts);
  const uintptr_t bytes = static_cast<uintptr_t>(n) * sizeof(int64_t);
  // Two half-open byte ranges overlap exactly when each starts before the other ends, so partial
  // overlap is refused as well as identical pointers.
  if (f0 < b0 + bytes && b0 < f0 + bytes) return VMSKD_ERR_VALUE;
  if (mask->width < img->width || mask->height < img->height || !img->plane[0]) return VMSKD_ERR_VALUE;
  // Counts start from zero on each call, so a record can be reused but does not accumulate over
  // several images.
  std::memset(fh->counts, 0, static_cast<size_t>(n) * sizeof(int64_t));
  std::memset(bh->counts, 0, static_cast<size_t>(n) * sizeof(int64_t));
  const bool yuyv = format == VMSKD_FMT_YUYV;
  int64_t fgTotal = 0, bgTotal = 0;
  if (trilinear) {
    // The weight is what a pixel lying exactly on a bin centre adds to that one cell, so it sets
    // the scale of counts and of the peak.
    const int64_t weight = yuyv ? 255 : 800;
    scanPixels(img, mask, fg, bg, yuyv, [&](uint32_t colour, bool isFg) {
      // A shape that the vote refuses returns 0 each time, so the totals stay 0 while the call
      // still succeeds.
      const int64_t v = _HistVoteTriLinear(colour, isFg ? fh->counts : bh->counts, weight, fh);
      int64_t& peak = isFg ? fgTotal : bgTotal;
      if (v > peak) peak = v;
    });
  } else {
    scanPixels(img, mask, fg, bg, yuyv, [&](uint32_t colour, bool isFg) {
      const int64_t k0 = (((colour >> 16) & 255) * fh->bins0) >> 8;
      const int64_t k1 = (((colour >> 8) & 255) * fh->bins1) >> 8;
      const int64_t k2 = ((colour & 255) * fh->bins2) >> 8;
      (isFg ? fh->counts : bh->counts)[(k0 * fh->bins1 + k1) * fh->bins2 + k2] += 1;
      ++(isFg ? fgTotal : bgTotal);
    });
  }
  // The meaning of total depends on the mode: the peak cell after trilinear voting, the number of
  // pixels in the class after plain counting.
  fh->total = fgTotal;
  bh->total = bgTotal;
  return VMSKD_OK;
}

}  // namespace

extern "C" {

// The caller sets the three bin counts first. A pointer already in counts is overwritten without
// being freed, so release the record before creating it again.
int32_t qfvideomskd_HistCreate(MHandle h, VmskdHist3* hist) {
  if (!hist) return VMSKD_ERR_NULL;
  if (!shapeOk(hist)) return VMSKD_ERR_VALUE;
  hist->counts = static_cast<int64_t*>(MMemAlloc(h, static_cast<uint64_t>(cellCount(hist)) * sizeof(int64_t)));
  if (!hist->counts) return VMSKD_ERR_MEMORY;
  std::memset(hist->counts, 0, static_cast<size_t>(cellCount(hist)) * sizeof(int64_t));
  return VMSKD_OK;
}

void qfvideomskd_HistRelease(MHandle h, VmskdHist3* hist) {
  if (!hist) return;
  MMemFree(h, hist->counts);
  // Cleared so that buildHist rejects a released record; the bins stay set, so the record can be
  // created again.
  hist->counts = nullptr;
}

int32_t qfvideomskd_Hist_YUYV_TriLinear(const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg,
                                        VmskdHist3* fh, VmskdHist3* bh) {
  return buildHist(img, mask, fg, bg, fh, bh, VMSKD_FMT_YUYV, true);
}
int32_t qfvideomskd_Hist_YUYV(const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg, VmskdHist3* fh,
                              VmskdHist3* bh) {
  return buildHist(img, mask, fg, bg, fh, bh, VMSKD_FMT_YUYV, false);
}
int32_t qfvideomskd_Histo_BGR_TriLinear(const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg,
                                        VmskdHist3* fh, VmskdHist3* bh) {
  return buildHist(img, mask, fg, bg, fh, bh, VMSKD_FMT_BGR, true);
}
int32_t qfvideomskd_Histo_BGR(const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg, VmskdHist3* fh,
                              VmskdHist3* bh) {
  return buildHist(img, mask, fg, bg, fh, bh, VMSKD_FMT_BGR, false);
}
// Plain counting chosen by image format; the builders check the remaining arguments. A format
// other than BGR or YUYV returns VMSKD_OK with both records untouched.
int32_t qfvideomskd_CalcHistogram(const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg,
                                  VmskdHist3* fh, VmskdHist3* bh) {
  if (!img) return VMSKD_ERR_NULL;
  if (img->format == VMSKD_FMT_BGR) return qfvideomskd_Histo_BGR(img, mask, fg, bg, fh, bh);
  if (img->format == VMSKD_FMT_YUYV) return qfvideomskd_Hist_YUYV(img, mask, fg, bg, fh, bh);
  return VMSKD_OK;
}

}  // extern "C"
