// Scaled upright geometry of a LUT Haar feature (Q10 rounding per kind) and the checks a feature
// must pass before it is scaled, shared by the cascade loader, its scaling and the table validator.
#pragma once

#include <cstdint>

#include "detect/haar_cascade.h"

struct qfHaarUpright {
  // Rectangle 0: the outer (kinds 0-4, 7, 8, 10), remaining (9) or A (5, 6) rectangle; its first
  // axis is split into `units` equal units of length `unit` (kinds 0-4, 7-10).
  // Rectangle 1: B (kinds 5-10).
  int32_t x[2], y[2], w[2], h[2];
  int32_t rects;
  int32_t firstAxisY;  // the first axis runs along y (vertical variants)
  int32_t unit;        // unit length along the first axis (kinds 0-4, 7-10)
  int32_t second;      // extent along the second axis (kind 4: the unit v)
};

// Upright rectangles of feature f of `kind` at Q10 scale S.
void qfHaarScaleFeature(const qfHaarFeature& f, int32_t kind, int32_t S, qfHaarUpright* out);

// Q10 scale and last pixel index of the scaled window for scale index k of n scales.
void qfHaarScaleOf(int32_t k, int32_t n, int32_t window, int32_t* S, int32_t* M, double* f);

// Whether f keeps to the stored shape of its kind (B, and C for kind 4, placed in A as the kind
// requires); the scaling and the stage sums assume it.
bool qfHaarFeatureShapeOk(const qfHaarFeature& f, int32_t kind);

// Whether every scaled rectangle of f lies inside the scaled window at each of scaleCount
// prepared scales of a window x window model.
bool qfHaarFeatureScalesInside(const qfHaarFeature& f, int32_t kind, int32_t window, int32_t scaleCount);
