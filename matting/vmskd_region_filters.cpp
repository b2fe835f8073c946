// Older region filters of the matting library: the neck cut by row spans, short-run erasing,
// face and head region pickers, vertical gap ramps, and removal or growth of mask pixels by a
// colour histogram or a Gaussian colour model of the mask's region.
#include <algorithm>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace {

// A plane counts as usable only with both its pixel block and its row table, because the accessors
// below go through rows without checking it.
bool usable(const VmskdPlane* p) { return p && p->data && p->rows; }
bool sameSize(const VmskdPlane* a, const VmskdPlane* b) { return a->width == b->width && a->height == b->height; }
// Steps by channels in bytes, so it fits 8-bit channels only and yields the first one. The
// reference is writable even through a pointer to a const plane.
uint8_t& at(const VmskdPlane* p, int64_t x, int64_t y) { return p->rows[y][x * p->channels]; }
int32_t lab(const VmskdPlane* p, int64_t x, int64_t y) { return reinterpret_cast<const int32_t*>(p->rows[y])[x]; }

// Copies the first channel only, over src's size, so dst must be at least as large. Planes that
// share their data are left alone, which lets callers pass the same plane as input and output.
void copyPlane(const VmskdPlane* src, VmskdPlane* dst) {
  if (src->data == dst->data) return;
  for (int64_t y = 0; y < src->height; ++y)
    for (int64_t x = 0; x < src->width; ++x) at(dst, x, y) = at(src, x, y);
}

// exp(-d) below every threshold these filters use is 0 for them; the series would take d
// steps to say so.
float expNeg(double d) { return d > 50.0 ? 0.0f : FEXP(static_cast<float>(-d)); }

// Labels of a byte mask's non-zero pixels (8-connected): count, or a negative code.
int32_t labelMask(MHandle h, const VmskdPlane* mask, VmskdPlane* labels, VmskdRegion** regions) {
  // The labelling takes 32-bit input, so the byte mask is widened into a work plane that lives
  // only for this call. A null labels plane, from a failed allocation in the caller, is reported
  // here as a memory error.
  PlanePtr work(h, mask->width, mask->height, 32, 1);
  if (!work || !labels) return VMSKD_ERR_MEMORY;
  qfvideomskd_U1to_I32(mask, work.get());
  return qfvideomskd_Connectivity_labeling2(h, work.get(), 0, labels, regions);
}

// Clears the pixels of out whose label is marked in `removed` (labels 1..n).
void clearRemoved(const VmskdPlane* labels, const uint8_t* removed, int32_t n, VmskdPlane* out) {
  for (int64_t y = 0; y < labels->height; ++y)
    for (int64_t x = 0; x < labels->width; ++x) {
      // Label l is looked up at removed[l - 1], so the callers rely on regions[k] describing label
      // k + 1. Background and out-of-range labels leave the pixel as it is.
      const int32_t l = lab(labels, x, y);
      if (l >= 1 && l <= n && removed[l - 1]) at(out, x, y) = 0;
    }
}

// The mask may be larger than the image but not smaller, as the loops run over the image's size
// and index the mask with the same x and y.
bool colourPlanes(const VmskdPlane* img, const VmskdPlane* mask) {
  return usable(img) && usable(mask) && img->channels >= 3 && img->width <= mask->width && img->height <= mask->height;
}

// Histogram rule shared by the three histogram filters: region histogram of the mask's 255
// pixels in 32 bins per channel, then `visit` per pixel with the share of its bin.
template <class F>
int32_t byHistogram(MHandle h, const VmskdPlane* img, VmskdPlane* mask, F&& visit) {
  // The histogram is finished before the first visit, so pixels that visit changes in the mask do
  // not alter the counts seen by later pixels.
  if (!colourPlanes(img, mask)) return VMSKD_ERR_NULL;
  VmskdHist3 hist{32, 32, 32, 0, nullptr};
  const int32_t rc = qfvideomskd_Region_Histgram(h, img, mask, 255, &hist);
  if (rc != VMSKD_OK) return rc;
  // Takes over the counts array that the histogram call allocated and frees it when the function
  // returns.
  nce::MMemPtr<int64_t> owner(hist.counts, nce::MMemDeleter{h});
  const double total = static_cast<double>(hist.total);
  for (int64_t y = 0; y < img->height; ++y)
    for (int64_t x = 0; x < img->width; ++x) {
      const uint8_t* p = img->rows[y] + x * img->channels;
      // Eight neighbouring values share a bin in each channel. A pixel (100, 50, 200) falls in 12
      // + 32 * 6 + 1024 * 25 = 25804.
      const int64_t bin = p[0] / 8 + 32 * (p[1] / 8) + 1024 * (p[2] / 8);
      visit(x, at(mask, x, y), static_cast<double>(hist.counts[bin]), total);
    }
  return VMSKD_OK;
}

// Keeps a mask pixel only if each channel's squared distance from the region's mean is below F
// times that channel's variance. With F null, every non-zero mask pixel within the image's area is
// cleared.
int32_t removeOutsideVariance(const VmskdPlane* img, VmskdPlane* mask, const int64_t* F) {
  if (!colourPlanes(img, mask)) return VMSKD_ERR_NULL;
  VmskdGauss g{};
  const int32_t rc = qfvideomskd_Region_Gaussian_BGR(img, mask, 255, &g);
  if (rc != VMSKD_OK) return rc;
  const int64_t M[3] = {g.mean0, g.mean1, g.mean2}, V[3] = {g.var0, g.var1, g.var2};
  for (int64_t y = 0; y < img->height; ++y)
    for (int64_t x = 0; x < img->width; ++x) {
      if (!at(mask, x, y)) continue;
      const uint8_t* p = img->rows[y] + x * img->channels;
      bool inside = F != nullptr;
      // With factor 3 and variance 100 the limit is 300: a distance of 17 (289) stays, 18 (324)
      // goes. The comparison is strict, so a channel with zero variance rejects even a pixel equal
      // to the mean.
      for (int c = 0; c < 3 && inside; ++c) inside = (p[c] - M[c]) * (p[c] - M[c]) < F[c] * V[c];
      if (!inside) at(mask, x, y) = 0;
    }
  return VMSKD_OK;
}

}  // namespace

extern "C" {

// Erases horizontal runs of 255 shorter than minLength, in place. Other values end a run and are
// kept. The rectangle is only checked for null; the whole plane is processed.
int32_t qfvideomskd_Line_Erase_X(VmskdPlane* plane, const QVL_RECT* rect, int64_t minLength) {
  if (!usable(plane) || !rect) return VMSKD_ERR_NULL;
  for (int64_t y = 0; y < plane->height; ++y)
    for (int64_t x = 0; x < plane->width;) {
      if (at(plane, x, y) != 255) {
        ++x;
        continue;
      }
      const int64_t s = x;
      while (x < plane->width && at(plane, x, y) == 255) ++x;
      // A run of exactly minLength stays: with 7, columns 10 to 15 (six pixels) are erased and 10
      // to 16 are kept.
      if (x - s < minLength)
        for (int64_t k = s; k < x; ++k) at(plane, k, y) = 0;
    }
  return VMSKD_OK;
}

// Works in two passes. The first walks upwards from an eighth of the face height below its top and
// cuts everything above the row where the mask suddenly widens; the second erases short runs in
// the upper rows.
int32_t qfvideomskd_Shape_filter(const VmskdPlane* mask, const QVL_RECT* face, VmskdPlane* out) {
  if (!usable(mask) || !face || !usable(out) || !sameSize(mask, out)) return VMSKD_ERR_VALUE;
  const int64_t W = mask->width, H = mask->height;
  const int64_t t = face->top, h = int64_t{face->bottom} - face->top, w = int64_t{face->right} - face->left;
  copyPlane(mask, out);
  auto span = [&](int64_t y) {
    int64_t first = -1, last = -1;
    for (int64_t x = 0; x < W; ++x)
      if (at(mask, x, y) == 255) {
        if (first < 0) first = x;
        last = x;
      }
    // The distance between the outermost 255 pixels, gaps included. An empty row and a row with a
    // single pixel both give 0.
    return first < 0 ? 0 : last - first;
  };
  // Starting both earlier spans at W, which no span can reach, keeps the first two rows from
  // triggering a cut.
  int64_t cut = 0, s1 = W, s2 = W;
  for (int64_t y = std::min(t + h / 8, H - 1); y >= 0; y -= 2) {
    const int64_t s = span(y);
    // Cuts when the span grew by more than one pixel in two successive steps, as in 40, 42, 45, or
    // when it more than doubled over two steps: after 40 the limit is 2 * 41 = 82, so 83 cuts.
    if ((s > s1 + 1 && s1 > s2 + 1) || s > 2 * (s2 + 1)) {
      cut = y;
      break;
    }
    s2 = s1, s1 = s;
  }
  // Row cut itself stays. When no widening was found cut is 0 and nothing is cleared.
  for (int64_t y = 0; y < std::min(cut, H); ++y)
    for (int64_t x = 0; x < W; ++x) at(out, x, y) = 0;
  for (int64_t y = 0; y <= std::min(t + h / 10, H - 1); ++y)
    for (int64_t x = 0; x < W;) {
      if (at(mask, x, y) != 255) {
        ++x;
        continue;
      }
      const int64_t s = x;
      while (x < W && at(mask, x, y) == 255) ++x;
      // Runs narrower than a sixth of the face width go: for a face 120 wide, those below 20
      // pixels.
      if (x - s < w / 6)
        for (int64_t k = s; k < x; ++k) at(out, k, y) = 0;
    }
  return VMSKD_OK;
}

// Labels the mask's regions, marks those that do not fit the face, refines the rest by a local
// threshold and writes the result to out. The input mask is changed too: it loses its short runs
// and receives the thresholding. When labelling fails or finds no region, out is not written.
int32_t qfvideomskd_Face_Region_Filter(MHandle h, VmskdPlane* mask, const VmskdPlane* image, const QVL_RECT* face,
                                       VmskdPlane* out, int64_t x0, int64_t x1) {
  if (!usable(mask) || !usable(image) || !face || !usable(out) || !sameSize(mask, out) || !sameSize(mask, image))
    return VMSKD_ERR_NULL;
  const int64_t W = mask->width, H = mask->height;
  const int64_t l = face->left, t = face->top, r = face->right, b = face->bottom, w = r - l;
  qfvideomskd_Line_Erase_X(mask, face, 7);
  PlanePtr labels(h, W, H, 32, 1);
  VmskdRegion* regions = nullptr;
  const int32_t n = labelMask(h, mask, labels.get(), &regions);
  if (n < 0) return n;
  if (n == 0) return VMSKD_ERR_CREATE;
  nce::MMemPtr<VmskdRegion> owner(regions, nce::MMemDeleter{h});
  auto removed = nce::mmem_array<uint8_t>(h, static_cast<size_t>(n));
  auto counted = nce::mmem_array<uint8_t>(h, static_cast<size_t>(n));
  if (!removed || !counted) return VMSKD_ERR_MEMORY;
  std::memset(removed.get(), 0, static_cast<size_t>(n));
  std::memset(counted.get(), 0, static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    const VmskdRegion& g = regions[k];
    const int64_t dc = g.cx - (l + r) / 2;
    // A region must be centred within two fifths of the face width from the face's middle (80
    // pixels for a width of 200), cover less than a third of the plane, and start more than a
    // fifth of the face height below its top.
    if (!((dc < 0 ? -dc : dc) < 2 * w / 5 && g.area < W * H / 3 && g.top > t + (b - t) / 5)) {
      removed.get()[k] = 1;
      continue;
    }
    // Regions strictly between x0 and x1 need no pixel count.
    if (x0 < g.left && g.right < x1) continue;
    counted.get()[k] = 1;
    int64_t inBand = 0;
    for (int64_t y = g.top; y <= g.bottom; ++y)
      for (int64_t x = std::max<int64_t>(0, x0); x <= std::min(x1, W - 1); ++x) inBand += lab(labels.get(), x, y) == int32_t(g.label);
    // A region that reaches the band's limits stays only if more than 95% of its area lies inside:
    // of 200 pixels, at least 191.
    if (static_cast<double>(inBand) <= 0.95 * g.area) removed.get()[k] = 1;
  }
  for (int32_t k = 0; k < n; ++k) {
    const VmskdRegion& g = regions[k];
    // Regions wholly inside the middle 40% of the face width are kept as they are; for a width of
    // 200 that is from l + 60 to r - 60.
    if (removed.get()[k] || (g.left >= l + 3 * w / 10 && g.right <= r - 3 * w / 10)) continue;
    const QVL_RECT box{g.left, g.top, g.right, g.bottom};
    int64_t score = 0;
    qfvideomskd_Otsu_Local_Rect(h, image, mask, &box, counted.get()[k] ? 1 : 0, mask, &score);
  }
  // Clearing comes last and goes by the labels taken before the thresholding, so the rejected
  // regions are wiped whatever that step did to the mask.
  copyPlane(mask, out);
  clearRemoved(labels.get(), removed.get(), n, out);
  return VMSKD_OK;
}

// Drops regions that do not belong to the head and reports the horizontal extent of the largest
// one left. With a separate out, the input mask loses its short runs, while out keeps them: erased
// pixels have no label, so clearRemoved passes over them.
int32_t qfvideomskd_Head_Region_Filter(MHandle h, VmskdPlane* mask, const QVL_RECT* face, VmskdPlane* out,
                                       int64_t* leftOut, int64_t* rightOut) {
  if (!usable(mask) || !face || !usable(out) || !sameSize(mask, out) || !leftOut || !rightOut) return VMSKD_ERR_NULL;
  const int64_t W = mask->width, H = mask->height;
  const int64_t l = face->left, t = face->top, r = face->right, w = r - l, hh = int64_t{face->bottom} - face->top;
  // out keeps the mask as it was before the short runs are erased; when out is the mask itself,
  // the runs are erased on a copy.
  const bool inPlace = mask->data == out->data;
  PlanePtr copy(h, inPlace ? qfvideomskd_CreateImg(h, W, H, 8, 1) : nullptr);
  VmskdPlane* erased = mask;
  if (inPlace) {
    if (!copy) return VMSKD_ERR_MEMORY;
    copyPlane(mask, copy.get());
    erased = copy.get();
  }
  copyPlane(mask, out);
  qfvideomskd_Line_Erase_X(erased, face, 7);
  PlanePtr labels(h, W, H, 32, 1);
  VmskdRegion* regions = nullptr;
  const int32_t n = labelMask(h, erased, labels.get(), &regions);
  if (n < 0) return n;
  if (n == 0) return VMSKD_ERR_CREATE;
  nce::MMemPtr<VmskdRegion> owner(regions, nce::MMemDeleter{h});
  auto removed = nce::mmem_array<uint8_t>(h, static_cast<size_t>(n));
  if (!removed) return VMSKD_ERR_MEMORY;
  int32_t best = -1;
  for (int32_t k = 0; k < n; ++k) {
    const VmskdRegion& g = regions[k];
    // Drops small regions centred above the face's upper eighth, where small means under a
    // sixtieth of the plane (5120 pixels at 640 x 480), and regions that overlap the face's sides
    // by less than a tenth of its width. Of equally large survivors the first sets the extent.
    removed.get()[k] = (g.cy < t + hh / 8 && g.area < W * H / 60) || g.left > r - w / 10 || g.right < l + w / 10;
    if (!removed.get()[k] && (best < 0 || g.area > regions[best].area)) best = k;
  }
  *leftOut = best < 0 ? 0 : regions[best].left;
  *rightOut = best < 0 ? W : regions[best].right;
  clearRemoved(labels.get(), removed.get(), n, out);
  return VMSKD_OK;
}

// Fills the first dark gap of each column in the face's inner 80% with a vertical ramp between the
// values above and below it. Unusable input counts as success and changes nothing.
int32_t qfvideomskd_Hollow_Fill(VmskdPlane* plane, const QVL_RECT* face) {
  if (!usable(plane) || !face) return VMSKD_OK;
  const int64_t l = face->left, t = face->top, r = face->right, b = face->bottom, w = r - l, h = b - t;
  const int64_t y0 = t + h / 8, y1 = std::min(b - h / 2, plane->height);
  for (int64_t x = std::max<int64_t>(0, l + w / 10); x < std::min(r - w / 10, plane->width); ++x) {
    int64_t start = std::max<int64_t>(y0 + 9, 2);  // the top value sits two rows above the gap
    while (start < y1 && at(plane, x, start) >= 128) ++start;
    // A column without a gap, or whose gap does not close before y1, is left alone, since there is
    // no lower value to ramp to.
    if (start >= y1) continue;
    int64_t end = start + 1;
    while (end < y1 && at(plane, x, end) <= 128) ++end;
    if (end >= y1) continue;
    const float top = at(plane, x, start - 2), endValue = at(plane, x, end);
    // With top 200, endValue 180 and a gap of rows 50 to 53, k is 5 and the rows become 195, 190,
    // 185 and 180.
    const float k = (top - endValue) / static_cast<float>(end - start);
    for (int64_t yy = start; yy < end; ++yy)
      at(plane, x, yy) = static_cast<uint8_t>(static_cast<float>(end - 1 - yy) * k + endValue);
  }
  return VMSKD_OK;
}

// Removes mask pixels whose colour is rare in the region. At level 0 and 10000 region pixels, a
// bin with fewer than 40 goes. Higher levels remove more; levels outside 0 to 2 change nothing.
int32_t qfvideomskd_RemoveRegion_ByHistgram(MHandle h, const VmskdPlane* img, VmskdPlane* mask, int64_t level) {
  static constexpr double kShare[3] = {0.004, 0.006, 0.008};
  return byHistogram(h, img, mask, [&](int64_t, uint8_t& m, double count, double total) {
    if (level >= 0 && level <= 2 && m == 255 && count < kShare[level] * total) m = 0;
  });
}

// The same rule with higher shares, applied only at or left of xA and at or right of xB; the
// columns between them are not touched.
int32_t qfvideomskd_RemoveLocalRegion_ByHistgram(MHandle h, const VmskdPlane* img, VmskdPlane* mask, int64_t xA,
                                                 int64_t xB, int64_t level) {
  static constexpr double kShare[3] = {0.008, 0.012, 0.02};
  return byHistogram(h, img, mask, [&](int64_t x, uint8_t& m, double count, double total) {
    if (level >= 0 && level <= 2 && (x <= xA || x >= xB) && m == 255 && count < kShare[level] * total) m = 0;
  });
}

// Sets zero pixels to 255 where their bin holds more than 1% of the region, anywhere in the image
// and not just next to the region. Values between 0 and 255 stay.
int32_t qfvideomskd_ExtendRegion_ByHistgram(MHandle h, const VmskdPlane* img, VmskdPlane* mask) {
  return byHistogram(h, img, mask, [&](int64_t, uint8_t& m, double count, double total) {
    if (m == 0 && count > 0.01 * total) m = 255;
  });
}

int32_t qfvideomskd_RemoveRegion_ByGauss(const VmskdPlane* img, VmskdPlane* mask, int64_t level) {
  if (!colourPlanes(img, mask)) return VMSKD_ERR_NULL;
  VmskdGauss g{};
  const int32_t rc = qfvideomskd_Region_Gaussian_BGR(img, mask, 255, &g);
  if (rc != VMSKD_OK) return rc;
  // Checked after the model is built, so a failed model is reported even for a level that would
  // change nothing.
  if (level < 1 || level > 4) return VMSKD_OK;
  static constexpr float kFloor[5] = {0.0f, 0.008f, 0.015f, 0.05f, 0.1f};
  // Weights in units of 1/100000, the first channel at a tenth of the others' strength; the + 1
  // keeps a zero variance divisible. For var1 = 50 the weight is 1980: a distance of 10 gives
  // exp(-1.98), about 0.14, and stays at every level, while 20 gives exp(-7.92) and goes.
  const int64_t K[3] = {static_cast<int64_t>(0.2 / (2 * g.var0 + 1) * 100000), static_cast<int64_t>(2.0 / (2 * g.var1 + 1) * 100000),
                        static_cast<int64_t>(2.0 / (2 * g.var2 + 1) * 100000)};
  const int64_t M[3] = {g.mean0, g.mean1, g.mean2};
  for (int64_t y = 0; y < img->height; ++y)
    for (int64_t x = 0; x < img->width; ++x) {
      if (!at(mask, x, y)) continue;
      const uint8_t* p = img->rows[y] + x * img->channels;
      int64_t sum = 0;
      for (int c = 0; c < 3; ++c) sum += K[c] * (p[c] - M[c]) * (p[c] - M[c]);
      if (expNeg(static_cast<double>(sum) * 0.00001) < kFloor[level]) at(mask, x, y) = 0;
    }
  return VMSKD_OK;
}

// Higher levels narrow the accepted range, and the first channel is allowed at least twice the
// factor of the others. A level outside 0 to 3 passes null, which clears the mask's pixels within
// the image.
int32_t qfvideomskd_RemoveReg_byGauss_YUV(const VmskdPlane* img, VmskdPlane* mask, int64_t level) {
  static constexpr int64_t kF[4][3] = {{8, 4, 4}, {6, 3, 3}, {6, 2, 2}, {4, 2, 2}};
  return removeOutsideVariance(img, mask, level >= 0 && level <= 3 ? kF[level] : nullptr);
}

int32_t qfvideomskd_RemoveReg_byGauss_BGR(const VmskdPlane* img, VmskdPlane* mask) {
  static constexpr int64_t kF[3] = {3, 3, 3};
  return removeOutsideVariance(img, mask, kF);
}

// Adds pixels below the face that match the region's colour model, and removes none. Bad input or
// a failed model returns success with the mask unchanged.
int32_t qfvideomskd_ExtendRegionLocal_ByGauss(const VmskdPlane* img, VmskdPlane* mask, float spread, const QVL_RECT* face) {
  if (!colourPlanes(img, mask) || !face) return VMSKD_OK;
  VmskdGauss g{};
  if (qfvideomskd_Region_Gaussian_BGR(img, mask, 255, &g) != VMSKD_OK) return VMSKD_OK;
  const int64_t w = int64_t{face->right} - face->left, h = int64_t{face->bottom} - face->top;
  // For a face 200 wide and 240 high the window is the 160 rows from its bottom edge and the
  // columns from left + 50 to right - 50, limited to the image.
  const int64_t y0 = std::max<int64_t>(0, face->bottom), y1 = std::min(face->bottom + 2 * h / 3, img->height - 1);
  const int64_t x0 = std::max<int64_t>(0, face->left + w / 4), x1 = std::min(face->right - w / 4, img->width);
  const int64_t M[3] = {g.mean0, g.mean1, g.mean2};
  const double den[3] = {spread * static_cast<double>(g.var0) + 1, spread * static_cast<double>(g.var1) + 1,
                         spread * static_cast<double>(g.var2) + 1};
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) {
      const uint8_t* p = img->rows[y] + x * img->channels;
      double d = 0;
      for (int c = 0; c < 3; ++c) d += static_cast<double>((p[c] - M[c]) * (p[c] - M[c])) / den[c];
      // The floor 0.015 is passed at a distance d of about 4.2. With spread 2 and variance 49 the
      // divisor is 99, so a pixel off by 20 in one channel (4.04) is added and one off by 21
      // (4.45) is not.
      if (expNeg(d) > 0.015f) at(mask, x, y) = 255;
    }
  return VMSKD_OK;
}

}  // extern "C"
