// Boosting core; every bin comes from the vision core's qfLutBin.
#include "tools/cascade_trainer/lut_boost.h"

#include <algorithm>
#include <cmath>

#include "detect/qf_math.h"

namespace nce::trainer {

// Fits lookup-table weak classifiers to weighted samples and works out stage thresholds.
// ChooseQuant derives the offset and scale that ComputeBins hands to qfLutBin, Accumulate gathers
// the resulting bins into a histogram, and ScoreOf and FitLut read that histogram. StageThreshold
// and ShiftLuts work on whole stages, one from the positives' sums, the other on the tables
// themselves. Nothing is kept between calls, and ChooseQuant needs a count of at least 1.
Quant ChooseQuant(const int32_t* values, const uint32_t* inverse, const int32_t* subsample, int32_t count) {
  MVector<int64_t> z(count);
  for (int32_t i = 0; i < count; ++i)
    z[i] = static_cast<int64_t>(values[subsample[i]]) * static_cast<int64_t>(inverse[subsample[i]]);
  // For 1000 samples lo is 10 and hi is 989; below 100 samples nothing is trimmed.
  const int32_t lo = count / 100, hi = std::max(lo, count - 1 - count / 100);
  std::nth_element(z.begin(), z.begin() + lo, z.end());
  const int64_t zlo = z[lo];
  std::nth_element(z.begin(), z.begin() + hi, z.end());
  int64_t zhi = z[hi];
  // At least one unit of the shifted value per bin.
  zhi = std::max(zhi, zlo + (int64_t{48} << 14));
  Quant q;
  q.offset = static_cast<int32_t>(std::clamp<int64_t>(-zlo, -2147483647, 2147483647));
  // 34359738368 is 2^35, so (zhi - zlo) * scale / 2^35 comes to 47, the last bin.
  const double scale = 47.0 * 34359738368.0 / static_cast<double>(zhi - zlo);
  q.scale = static_cast<int32_t>(std::clamp(std::llround(scale), 1LL, 2147483647LL));
  return q;
}

void ComputeBins(const int32_t* values, const uint32_t* inverse, int32_t n, Quant q, uint8_t* bins) {
  for (int32_t i = 0; i < n; ++i) bins[i] = static_cast<uint8_t>(qfLutBin(q.offset, values[i], inverse[i], q.scale));
}

void Accumulate(const uint8_t* bins, const int8_t* label, const double* weight, int32_t n, Histogram* h) {
  // Adds to what h already holds, so a new count needs a zeroed histogram.
  for (int32_t i = 0; i < n; ++i) (label[i] > 0 ? h->pos : h->neg)[bins[i]] += weight[i];
}

double ScoreOf(const Histogram& h) {
  double z = 0;
  // A bin with one class only adds nothing, so full separation scores 0.
  for (int32_t b = 0; b < kBins; ++b) z += std::sqrt(h.pos[b] * h.neg[b]);
  return 2 * z;
}

void FitLut(const Histogram& h, int16_t lut[kBins]) {
  double tp = 0, tn = 0;
  for (int32_t b = 0; b < kBins; ++b) {
    tp += h.pos[b];
    tn += h.neg[b];
  }
  // Keeps the logarithm finite where a bin lacks one class; the 1e-12 floor covers a class with no
  // weight at all.
  const double eps = 1e-4 * std::max(1e-12, std::min(tp, tn)) / kBins;
  for (int32_t b = 0; b < kBins; ++b) {
    // [1 2 1] smoothing: neighbouring bins are close values of the same feature.
    auto sm = [&](const double* v) {
      const double l = v[b > 0 ? b - 1 : b], r = v[b < kBins - 1 ? b + 1 : b];
      return 0.25 * l + 0.5 * v[b] + 0.25 * r;
    };
    const double hb = std::clamp(0.5 * std::log((sm(h.pos) + eps) / (sm(h.neg) + eps)), -5.0, 5.0);
    // Entries saturate once hb reaches about 2, a weight ratio near 55, well before the clamp at
    // 5.
    lut[b] = static_cast<int16_t>(std::clamp(std::lround(kLutUnit * hb), -32767L, 32767L));
  }
}

int32_t StageThreshold(const int64_t* positiveSums, int32_t n, double hitRate) {
  if (n <= 0) return 0;
  MVector<int64_t> s(positiveSums, positiveSums + n);
  // (1 - 0.8) * 5 comes out just below 1, and the 1e-9 still makes k 1; sums 10, 20, 30, 40, 50
  // then give threshold 19.
  const int32_t k = std::clamp(static_cast<int32_t>(std::floor((1.0 - hitRate) * n + 1e-9)), 0, n - 1);
  std::nth_element(s.begin(), s.begin() + k, s.end());
  return static_cast<int32_t>(std::clamp<int64_t>(s[k] - 1, -2147483647, 2147483647));
}

int64_t ShiftLuts(int16_t* const* luts, int32_t count, int64_t wanted) {
  int64_t done = 0;
  for (int32_t j = 0; j < count && done != wanted; ++j) {
    int32_t mn = 32767, mx = -32767;
    for (int32_t b = 0; b < kBins; ++b) {
      mn = std::min<int32_t>(mn, luts[j][b]);
      mx = std::max<int32_t>(mx, luts[j][b]);
    }
    const int64_t rest = wanted - done;
    // The share is taken from what is still left, so later tables make up for clamped ones: 10000
    // over two tables, the first with room for 2767, moves them by 2767 and 7233.
    const int64_t share = rest / (count - j) + (j == count - 1 ? rest % (count - j) : 0);
    const int64_t d = std::clamp<int64_t>(share, -32767 - mn, 32767 - mx);
    for (int32_t b = 0; b < kBins; ++b) luts[j][b] = static_cast<int16_t>(luts[j][b] + d);
    done += d;
  }
  // A second pass takes what the clamped ones could not.
  for (int32_t j = 0; j < count && done != wanted; ++j) {
    int32_t mn = 32767, mx = -32767;
    for (int32_t b = 0; b < kBins; ++b) {
      mn = std::min<int32_t>(mn, luts[j][b]);
      mx = std::max<int32_t>(mx, luts[j][b]);
    }
    const int64_t d = std::clamp<int64_t>(wanted - done, -32767 - mn, 32767 - mx);
    for (int32_t b = 0; b < kBins; ++b) luts[j][b] = static_cast<int16_t>(luts[j][b] + d);
    done += d;
  }
  return done;
}

}  // namespace nce::trainer
