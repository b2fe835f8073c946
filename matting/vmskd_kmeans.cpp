// Colour clustering and grey thresholds: two- and three-class k-means seeded from the centre
// third, k-class k-means with quantile seeds, and Otsu's threshold over a mask or a rectangle.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace {

// Splits the pixels of a plane into classes by colour or by grey level and writes the result into
// a mask or label plane. The exported functions mostly check their arguments and pass a pixel
// test, `inside`, to shared templates, so the whole-image and masked forms run the same loops. The
// k-class path takes its first centres from a grey histogram and then refines them until the total
// error settles. The Otsu path first fills a histogram with its count and sum, then searches that
// for a threshold, and only then writes the output. Scratch arrays come from the caller's memory
// handle, and nothing is kept between calls.
uint8_t& at(VmskdPlane* p, int64_t x, int64_t y, int64_t k = 0) { return p->rows[y][x * p->channels + k]; }
uint8_t at(const VmskdPlane* p, int64_t x, int64_t y, int64_t k = 0) { return p->rows[y][x * p->channels + k]; }
// Integer thirds, upper bound excluded: a width of 10 gives columns 3 to 5, a width of 2 gives
// column 0, and a width of 1 gives none.
bool inCentre(int64_t x, int64_t y, int64_t W, int64_t H) { return x >= W / 3 && x < 2 * W / 3 && y >= H / 3 && y < 2 * H / 3; }
int64_t sq(int64_t v) { return v * v; }

// Two-class k-means over the pixels where `inside` holds; the mask is cleared and seeded from
// the centre third. Returns -2 for an empty seed or one covering every pixel.
template <class Inside>
int32_t kmeans2(const VmskdPlane* img, VmskdPlane* mask, Inside inside) {
  // T and total cover all the inside pixels and stay fixed; S and n cover the foreground only. The
  // background sums are always T - S, so no second accumulator is needed.
  const int64_t W = img->width, H = img->height;
  int64_t T[3] = {0, 0, 0}, S[3] = {0, 0, 0}, total = 0, n = 0;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      // Cleared before the test, so pixels outside the region end as 0 as well.
      at(mask, x, y) = 0;
      if (!inside(x, y)) continue;
      ++total;
      for (int k = 0; k < 3; ++k) T[k] += at(img, x, y, k);
      if (inCentre(x, y, W, H)) {
        at(mask, x, y) = 255, ++n;
        for (int k = 0; k < 3; ++k) S[k] += at(img, x, y, k);
      }
    }
  // Both counts divide just below, so neither class may start empty.
  if (n == 0 || n == total) return VMSKD_ERR_ARG;
  int64_t fg[3], bg[3];
  for (int k = 0; k < 3; ++k) fg[k] = S[k] / n, bg[k] = (T[k] - S[k]) / (total - n);
  int64_t prevChanges = 0, prevSmooth = 0;
  for (;;) {
    int64_t changes = 0;
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) {
        if (!inside(x, y)) continue;
        int64_t d = 0;
        // Only the sign of the difference of squared distances matters: negative means nearer the
        // foreground mean. At exactly 0 neither branch below fires and the pixel keeps its class,
        // so ties cannot flip back and forth.
        for (int k = 0; k < 3; ++k) d += sq(at(img, x, y, k) - fg[k]) - sq(at(img, x, y, k) - bg[k]);
        uint8_t& m = at(mask, x, y);
        if (d < 0 && m == 0) m = 255, ++changes;
        else if (d >= 1 && m == 255) m = 0, ++changes;
      }
    // The change count is averaged with the previous pass, and the loop ends once that average
    // moves by less than 5. It measures steadiness, not zero changes: a first pass with 9 changes
    // gives 4 and stops, one with 10 gives 5 and goes on.
    const int64_t smooth = (changes + prevChanges) >> 1;
    prevChanges = changes;
    if ((smooth > prevSmooth ? smooth - prevSmooth : prevSmooth - smooth) < 5) break;
    prevSmooth = smooth;
    int64_t cnt = 0;
    std::fill(S, S + 3, 0);
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x)
        if (inside(x, y) && at(mask, x, y) == 255) {
          ++cnt;
          for (int k = 0; k < 3; ++k) S[k] += at(img, x, y, k);
        }
    // If one class has taken every pixel, the old means stay, which avoids a division by zero.
    if (cnt > 0 && cnt < total)
      for (int k = 0; k < 3; ++k) fg[k] = S[k] / cnt, bg[k] = (T[k] - S[k]) / (total - cnt);
  }
  return VMSKD_OK;
}

// Class counts beyond 32 bits would overflow the sizes of the per-class arrays.
constexpr int64_t kMaxClasses = INT32_MAX;

// Quantile seeds over the pixels where `inside` holds.
template <class Inside>
int32_t kmeansInitial(MHandle h, const VmskdPlane* img, const VmskdPlane* mask, int64_t k, int32_t* centres,
                      Inside inside) {
  if (k > kMaxClasses) return VMSKD_ERR_VALUE;
  uint32_t hist[256];
  const int32_t rc = mask ? qfvideomskd_Histgram_Grey_Local(h, img, mask, hist) : qfvideomskd_Histgram_Grey(h, img, hist);
  if (rc != VMSKD_OK) return rc;
  // With k = 1 there are no thresholds, but the array still gets one element; the loops below then
  // leave every pixel in class 0.
  auto thr = nce::mmem_array<int64_t>(h, static_cast<size_t>(std::max<int64_t>(1, k - 1)));
  auto sums = nce::mmem_array<int64_t>(h, static_cast<size_t>(4 * k));
  if (!thr || !sums) return VMSKD_ERR_MEMORY;
  int64_t T = 0;
  for (uint32_t c : hist) T += c;
  // Thresholds the walk never reaches stay at 256, above every grey level: their class stays empty.
  std::fill(thr.get(), thr.get() + std::max<int64_t>(1, k - 1), int64_t{256});
  int64_t cum = 0, i = 0;
  for (int g = 0; g < 256 && i < k - 1; ++g) {
    cum += hist[g];
    // Threshold i is the first grey level at which the running count reaches (i + 1) / k of the
    // total. Each level sets at most one threshold: with k = 3 and all pixels at grey 50, the
    // thresholds are 50 and 51, so every pixel falls in class 1 and classes 0 and 2 stay empty.
    if (cum >= (i + 1) * T / k) thr.get()[i++] = g;
  }
  std::memset(sums.get(), 0, static_cast<size_t>(4 * k) * sizeof(int64_t));
  std::memset(centres, 0, static_cast<size_t>(3 * k) * sizeof(int32_t));
  for (int64_t y = 0; y < img->height; ++y)
    for (int64_t x = 0; x < img->width; ++x) {
      if (!inside(x, y)) continue;
      // The weights add up to 65535, not 65536, so a pixel of three 255s gives grey 254.
      const int64_t g = img->channels >= 3
                            ? (at(img, x, y, 0) * 7471 + at(img, x, y, 1) * 38469 + at(img, x, y, 2) * 19595) >> 16
                            : at(img, x, y);
      int64_t c = 0;
      // Thresholds rise with j, so searching from the top finds the highest one not above g; its
      // class is one further up. Below all thresholds the class stays 0.
      for (int64_t j = k - 2; j >= 0; --j)
        if (g >= thr.get()[j]) {
          c = j + 1;
          break;
        }
      int64_t* s = sums.get() + 4 * c;
      ++s[3];
      // A plane with fewer than three channels repeats its last one, so the centres always have
      // three components.
      for (int ch = 0; ch < 3; ++ch) s[ch] += at(img, x, y, std::min<int64_t>(ch, img->channels - 1));
    }
  // A class without pixels keeps the centre (0, 0, 0) from the clearing above.
  for (int64_t c = 0; c < k; ++c)
    if (const int64_t* s = sums.get() + 4 * c; s[3] > 0)
      for (int ch = 0; ch < 3; ++ch) centres[3 * c + ch] = static_cast<int32_t>(s[ch] / s[3]);
  return VMSKD_OK;
}

// Each pass labels pixels by the nearest centre, moves the centres to the class means, then
// measures the squared error against the moved centres. The image needs three channels, which the
// exported callers check.
template <class Inside>
int32_t kmeansK(MHandle h, const VmskdPlane* img, const VmskdPlane* mask, int64_t k, VmskdPlane* labels, Inside inside) {
  if (k > kMaxClasses) return VMSKD_ERR_VALUE;
  auto centres = nce::mmem_array<int32_t>(h, static_cast<size_t>(3 * k));
  auto sums = nce::mmem_array<int64_t>(h, static_cast<size_t>(4 * k));
  if (!centres || !sums) return VMSKD_ERR_MEMORY;
  int32_t rc = kmeansInitial(h, img, mask, k, centres.get(), inside);
  if (rc != VMSKD_OK) return rc;
  uint32_t prevE = 0;
  for (;;) {
    std::memset(sums.get(), 0, static_cast<size_t>(4 * k) * sizeof(int64_t));
    uint32_t E = 0;
    for (int64_t y = 0; y < img->height; ++y)
      for (int64_t x = 0; x < img->width; ++x) {
        if (!inside(x, y)) continue;
        // The largest possible distance is 3 * 255 * 255 = 195075, so the starting value always
        // loses to class 0. The strict comparison gives ties to the lower class number.
        int64_t best = 10000000, lab = 0;
        for (int64_t c = 0; c < k; ++c) {
          int64_t d = 0;
          for (int ch = 0; ch < 3; ++ch) d += sq(at(img, x, y, ch) - centres.get()[3 * c + ch]);
          if (d < best) best = d, lab = c;
        }
        at(labels, x, y) = static_cast<uint8_t>(lab);
        int64_t* s = sums.get() + 4 * lab;
        ++s[3];
        for (int ch = 0; ch < 3; ++ch) s[ch] += at(img, x, y, ch);
      }
    // A class that lost all its pixels keeps its previous centre and may win pixels again later.
    for (int64_t c = 0; c < k; ++c)
      if (const int64_t* s = sums.get() + 4 * c; s[3] > 0)
        for (int ch = 0; ch < 3; ++ch) centres.get()[3 * c + ch] = static_cast<int32_t>(s[ch] / s[3]);
    for (int64_t y = 0; y < img->height; ++y)
      for (int64_t x = 0; x < img->width; ++x) {
        if (!inside(x, y)) continue;
        const int64_t c = at(labels, x, y);
        for (int ch = 0; ch < 3; ++ch) E += static_cast<uint32_t>(sq(at(img, x, y, ch) - centres.get()[3 * c + ch]));
      }
    // The values are unsigned, so the smaller is subtracted from the larger. prevE starts at 0,
    // hence a first error of 99 or less ends the loop at once.
    const uint32_t diff = E > prevE ? E - prevE : prevE - E;
    prevE = E;
    if (diff <= 99) break;
  }
  return VMSKD_OK;
}

// Histogram of the grey values under the mask's 255 pixels inside [x0, x1] x [y0, y1].
void maskedHistogram(const VmskdPlane* grey, const VmskdPlane* mask, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                     int64_t* h, int64_t* N, int64_t* S) {
  std::fill(h, h + 256, int64_t{0});
  *N = *S = 0;
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x)
      if (at(mask, x, y) > 254) {
        const uint8_t g = at(grey, x, y);
        ++h[g], ++*N, *S += g;
      }
}

// Tries each split into levels 0..t and t + 1..255 and scores it by p(1 - p) times the squared
// difference of the class means. N must not be 0. Ten pixels at 50 and ten at 200 score 0.25 *
// 22500 = 5625 at t = 50; later equal scores do not replace it, so the result is 51.
int64_t otsuThreshold(const int64_t* h, int64_t N, int64_t S, int64_t* score) {
  int64_t w0 = 0, s0 = 0, m0 = 0, m1 = 0, best = 0, thr = -1;
  for (int t = 0; t < 255; ++t) {
    w0 += h[t], s0 += int64_t{t} * h[t];
    const int64_t w1 = N - w0, s1 = S - s0;
    // An empty class leaves its mean stale, which does no harm: p is then 0 or 1 and the score is
    // 0.
    if (w0 > 0) m0 = s0 / w0;
    if (w1 > 0) m1 = s1 / w1;
    const int64_t d = m0 - m1;
    const float p = static_cast<float>(w0) / static_cast<float>(N);
    // The kept best is truncated; comparing the truncated score keeps a plateau of equal
    // fractional scores from dragging the threshold up to its far end.
    const int64_t sc = static_cast<int64_t>(p * (1 - p) * static_cast<float>(d * d));
    if (sc > best) {
      best = sc;
      // Means closer than 6 levels may still raise the score but leave the threshold alone, so it
      // stays -1 if no split separates the classes enough.
      if (d >= 6 || d <= -6) thr = t + 1;
    }
  }
  *score = best;
  return thr;
}

}  // namespace

extern "C" {

// Both planes must exist and the image needs three channels. The image pointer comes back whatever
// the clustering returns; an image one pixel wide or high has no centre third, and its mask is
// left all 0.
const VmskdPlane* qfvideomskd_Kmeans(const VmskdPlane* img, VmskdPlane* mask) {
  kmeans2(img, mask, [](int64_t, int64_t) { return true; });
  return img;
}

int32_t qfvideomskd_Kmeans_local(const VmskdPlane* img, const VmskdPlane* region, VmskdPlane* mask) {
  if (!img || !region || !mask) return VMSKD_ERR_ARG;
  // The output is cleared as the region is read: one plane for both could never seed, and
  // would lose the region.
  if (region->data == mask->data) return VMSKD_ERR_ARG;
  return kmeans2(img, mask, [&](int64_t x, int64_t y) { return at(region, x, y) > 254; });
}

int32_t qfvideomskd_Kmeans3(const VmskdPlane* img, VmskdPlane* labels) {
  const int64_t W = img->width, H = img->height;
  // Seeds: the centre third is 255, the rows above it 128, and the sides and bottom 0.
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) at(labels, x, y) = inCentre(x, y, W, H) ? 255 : (y < H / 3 ? 128 : 0);
  const uint8_t cls[3] = {255, 128, 0};
  int64_t mean[3][3];
  auto means = [&]() {
    int64_t s[3][4] = {};
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) {
        const uint8_t l = at(labels, x, y);
        const int c = l == 255 ? 0 : (l == 128 ? 1 : 2);
        ++s[c][3];
        for (int k = 0; k < 3; ++k) s[c][k] += at(img, x, y, k);
      }
    // An empty class gets mean 0 here rather than keeping its old one.
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) mean[c][k] = s[c][3] ? s[c][k] / s[c][3] : 0;
  };
  means();
  for (;;) {
    int64_t changes = 0;
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) {
        uint32_t d[3];
        for (int c = 0; c < 3; ++c) {
          int64_t s = 0;
          for (int k = 0; k < 3; ++k) s += sq(at(img, x, y, k) - mean[c][k]);
          d[c] = LSQRT(static_cast<uint32_t>(s));
        }
        for (int c = 0; c < 3; ++c)
          if (d[c] < d[(c + 1) % 3] && d[c] < d[(c + 2) % 3] && at(labels, x, y) != cls[c]) {
            at(labels, x, y) = cls[c];
            ++changes;
          }
      }
    if (changes < 5) break;
    means();
  }
  return VMSKD_OK;
}

// `centres` must have room for 3 * k values, three per class in class order.
int32_t qfvideomskd_KmeansInitial(MHandle h, const VmskdPlane* img, int64_t k, int32_t* centres) {
  if (!img || !img->data || !centres || k < 1) return VMSKD_ERR_VALUE;
  return kmeansInitial(h, img, nullptr, k, centres, [](int64_t, int64_t) { return true; });
}

int32_t qfvideomskd_KmeansInitial_local(MHandle h, const VmskdPlane* img, const VmskdPlane* mask, int64_t k,
                                        int32_t* centres) {
  if (!img || !img->data || !mask || !mask->data || !centres || k < 1) return VMSKD_ERR_VALUE;
  return kmeansInitial(h, img, mask, k, centres, [&](int64_t x, int64_t y) { return at(mask, x, y) == 255; });
}

int32_t qfvideomskd_KmeansNew(MHandle h, const VmskdPlane* img, int64_t k, VmskdPlane* labels) {
  // One class would leave nothing to separate, and the clustering reads three channels per pixel,
  // unlike the seeding alone, which also takes fewer.
  if (!img || !img->data || !labels || !labels->data || k < 2 || img->channels < 3) return VMSKD_ERR_VALUE;
  // Every pixel's label is written at the pixel's place: a smaller label plane would overflow.
  if (labels->width != img->width || labels->height != img->height) return VMSKD_ERR_VALUE;
  return kmeansK(h, img, nullptr, k, labels, [](int64_t, int64_t) { return true; });
}

int32_t qfvideomskd_kmeansNew_local(MHandle h, const VmskdPlane* img, const VmskdPlane* mask, int64_t k,
                                    VmskdPlane* labels) {
  if (!img || !img->data || !mask || !mask->data || !labels || !labels->data || k < 2 || img->channels < 3)
    return VMSKD_ERR_VALUE;
  if (labels->width != img->width || labels->height != img->height) return VMSKD_ERR_VALUE;
  return kmeansK(h, img, mask, k, labels, [&](int64_t x, int64_t y) { return at(mask, x, y) == 255; });
}

int32_t qfvideomskd_Otsu_Local(MHandle h, const VmskdPlane* grey, const VmskdPlane* mask, VmskdPlane* out,
                               int64_t* score) {
  if (!grey || !mask || !out || !score || !grey->data || !mask->data || !out->data) return VMSKD_ERR_VALUE;
  auto hist = nce::mmem_array<int64_t>(h, 256);
  if (!hist) return VMSKD_ERR_MEMORY;
  int64_t N, S;
  maskedHistogram(grey, mask, 0, 0, grey->width - 1, grey->height - 1, hist.get(), &N, &S);
  // Otsu's search divides by N, so an empty mask has to leave here.
  if (N == 0) return VMSKD_ERR_ARG;
  const int64_t t = otsuThreshold(hist.get(), N, S, score);
  // With a threshold of -1, every masked pixel becomes 255.
  for (int64_t y = 0; y < grey->height; ++y)
    for (int64_t x = 0; x < grey->width; ++x) at(out, x, y) = at(mask, x, y) > 254 && at(grey, x, y) > t ? 255 : 0;
  return static_cast<int32_t>(t);
}

int32_t qfvideomskd_Otsu_Local_Rect(MHandle h, const VmskdPlane* grey, const VmskdPlane* mask, const QVL_RECT* r,
                                    int64_t mode, VmskdPlane* out, int64_t* score) {
  if (!grey || !mask || !r || !out || !score || !grey->data || !mask->data || !out->data) return VMSKD_ERR_ARG;
  // Rectangle edges are inclusive, and the last column and row are refused too: for a width of
  // 100, `right` may be at most 98. A reversed rectangle passes, but counts no pixels and is
  // refused below.
  if (r->left < 0 || r->top < 0 || r->right >= grey->width - 1 || r->bottom >= grey->height - 1) return VMSKD_ERR_ARG;
  auto hist = nce::mmem_array<int64_t>(h, 256);
  if (!hist) return VMSKD_ERR_MEMORY;
  int64_t N, S;
  maskedHistogram(grey, mask, r->left, r->top, r->right, r->bottom, hist.get(), &N, &S);
  if (N == 0) return VMSKD_ERR_ARG;
  const int64_t T = otsuThreshold(hist.get(), N, S, score);
  // A weak split returns the plain threshold and leaves `out` untouched. Since p(1 - p) is at most
  // 0.25, a score of 200 needs means at least 29 levels apart, so past this point T has been set.
  if (*score < 200) return static_cast<int32_t>(T);
  // Lowered by 8 levels so that borderline pixels count as high; 51 becomes 43.
  const int64_t t = T - 8;
  auto high = [&](int64_t x, int64_t y) { return at(mask, x, y) > 254 && at(grey, x, y) > t; };
  int64_t nh = 0, hx = 0, hy = 0, lx = 0, ly = 0;
  for (int64_t y = r->top; y <= r->bottom; ++y)
    for (int64_t x = r->left; x <= r->right; ++x)
      if (high(x, y)) ++nh, hx += x, hy += y;
      else lx += x, ly += y;  // every other rectangle pixel, divided by the low count in the mask
  const int64_t nl = N - nh;
  if (nh == 0 || nl == 0) return static_cast<int32_t>(t);
  // Mode 0 writes the output only if the offset between the two centres is mainly horizontal. The
  // integer quotient lets slopes just under 2 through: dy = 19 with dx = 10 gives 1 and passes, dy
  // = 20 gives 2 and returns early.
  if (mode == 0) {
    const int64_t dx = lx / nl - hx / nh, dy = ly / nl - hy / nh;
    if (dx == 0 || (dy / dx > 1 || dy / dx < -1)) return static_cast<int32_t>(t);
  }
  // Only the rectangle is written; the rest of `out` keeps its contents.
  for (int64_t y = r->top; y <= r->bottom; ++y)
    for (int64_t x = r->left; x <= r->right; ++x) at(out, x, y) = high(x, y) ? 255 : 0;
  return static_cast<int32_t>(t);
}

}  // extern "C"
