// Boosting core for lookup-table weak classifiers: the quantisation of a feature into the
// engine's 48 bins (computed with the engine's bin function), weighted bin histograms, the
// Real-AdaBoost score and lookup table, stage thresholds and the shift of lookup entries that
// moves a stage threshold without changing any decision.
#pragma once

#include <cstdint>

#include "detect/cascade_model.h"

namespace nce::trainer {

using detect::MVector;
constexpr int32_t kBins = detect::kLutBins;

// Loaded offset (the value qfLutBin adds) and scale of a weak classifier.
struct Quant {
  int32_t offset = 0;
  int32_t scale = 1;
};

// Bins spanning the 1st to the 99th percentile of value * inverse over the given samples.
Quant ChooseQuant(const int32_t* values, const uint32_t* inverse, const int32_t* subsample, int32_t count);

// Bins of every sample (engine arithmetic).
void ComputeBins(const int32_t* values, const uint32_t* inverse, int32_t n, Quant q, uint8_t* bins);

struct Histogram {
  double pos[kBins] = {};
  double neg[kBins] = {};
};
void Accumulate(const uint8_t* bins, const int8_t* label, const double* weight, int32_t n, Histogram* h);
// Real-AdaBoost normaliser Z = 2 sum sqrt(W+ W-): smaller is better.
double ScoreOf(const Histogram& h);

// Lookup entries K * 0.5 ln(W+ / W-), from lightly smoothed histograms, clamped to +-32767. K sets
// the scale of the runners' confidence (mean stage margin / 1024), which the detector and the
// tracker compare with fixed admission levels (101, 115).
constexpr double kLutUnit = 16384.0;
void FitLut(const Histogram& h, int16_t lut[kBins]);

// Threshold so that at least `hitRate` of the positive sums exceed it by 1 or more (a stage
// passes when sum - threshold >= 1).
int32_t StageThreshold(const int64_t* positiveSums, int32_t n, double hitRate);

// Adds constants to the lookup tables (no entry leaves +-32767) so that all stage sums move by the
// returned amount, as close to `wanted` as the entries allow.
int64_t ShiftLuts(int16_t* const* luts, int32_t count, int64_t wanted);

}  // namespace nce::trainer
