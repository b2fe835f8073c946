// Colour models of the tracks: face and ring histograms, weight tables, slot upkeep, and the
// start of the acquisition burst when faces appear.
#include <cstring>

#include "track/track_ops.h"
#include "track/track_tables.h"

namespace nce::track {
namespace {

inline int32_t DarkChroma(int32_t v) {
  const int32_t c = (v - 108) >> 2;
  return c < 0 ? 0 : (c > 10 ? 10 : c);
}

template <class Bin>
void CountRect(const QVL_RECT* r, uint32_t* hist, const qfImage* Y, const qfImage* U, const qfImage* V, Bin bin) {
  const int32_t l = r->left < 0 ? 0 : r->left, t = r->top < 0 ? 0 : r->top;
  const int32_t rr = r->right >= Y->width ? Y->width - 1 : r->right;
  const int32_t b = r->bottom >= Y->height ? Y->height - 1 : r->bottom;
  if (rr < l || b < t) return;
  for (int32_t y = t; y <= b; ++y) {
    const uint8_t* yr = Y->data + static_cast<intptr_t>(y) * Y->rowBytes;
    const uint8_t* ur = U ? U->data + static_cast<intptr_t>(y >> 1) * U->rowBytes : nullptr;
    const uint8_t* vr = V ? V->data + static_cast<intptr_t>(y >> 1) * V->rowBytes : nullptr;
    for (int32_t x = l; x <= rr; ++x) {
      // Chroma columns are paired from the rectangle's left edge.
      const int32_t c = (l >> 1) + ((x - l) >> 1);
      ++hist[bin(yr[x], ur ? ur[c] : 0, vr ? vr[c] : 0)];
    }
  }
}

}  // namespace

void fpqf_qfGetRectHistogram(const QVL_RECT* r, uint32_t* h, const qfImage* Y, const qfImage* U, const qfImage* V) {
  CountRect(r, h, Y, U, V, [](int32_t y, int32_t u, int32_t v) {
    return qfHistBinTab[y >> 3] + qfHistBinTab[32 + (u >> 3)] + qfHistBinTab[64 + (v >> 3)];
  });
}
void fpqf_qfGetRectHistogram_Darkmode(const QVL_RECT* r, uint32_t* h, const qfImage* Y, const qfImage* U, const qfImage* V) {
  CountRect(r, h, Y, U, V, [](int32_t y, int32_t u, int32_t v) { return qfHistBinTab[y >> 3] + 11 * DarkChroma(u) + DarkChroma(v); });
}
void fpqf_qfGetRectHistogram_MONOmode(const QVL_RECT* r, uint32_t* h, const qfImage* Y) {
  CountRect(r, h, Y, nullptr, nullptr, [](int32_t y, int32_t, int32_t) { return y >> 2; });
}

int32_t UpdateHistogramNor(int32_t n, int32_t k, uint32_t* ring, const uint32_t* model) {
  if (n < 1) return 0;
  uint32_t best = 0;
  for (int32_t b = 0; b < n; ++b) {
    const uint64_t a = (uint64_t{ring[b]} * static_cast<uint32_t>(k)) >> 10;
    const uint64_t f = model[b];
    uint32_t w;
    if (a >= f) w = 0;
    else if (f >= 16 * (a + 1)) w = 2048;
    else w = static_cast<uint32_t>(((f + 1) * 128) / (a + 1));
    ring[b] = w;
    best = w > best ? w : best;
  }
  return static_cast<int32_t>(best);
}

void UpdateHistogramPro(int32_t scale, int32_t n, int32_t, uint32_t* weights, uint32_t* table, int32_t average) {
  for (int32_t b = 0; b < n; ++b) {
    const uint32_t w = static_cast<uint32_t>((uint64_t{weights[b]} * static_cast<uint32_t>(scale)) >> 11);
    table[b] = average ? (table[b] + w) >> 1 : w;
  }
}

void ColourSources(const TrackEngineState* s, qfImage** Y, qfImage** U, qfImage** V) {
  if (s->searchMode == 0 && (s->lowLightPhase == 0 || !s->fullDetection || s->darkApplied)) {
    *Y = s->grayImage;
    *U = s->workU;
    *V = s->workV;
  } else {
    *Y = s->colorY;
    *U = s->colorU;
    *V = s->colorV;
  }
}

namespace {

// Face rectangle offsets (dl, dt, dr, db) in units of d, by view and orientation.
const int8_t kFaceOffsets[3][4][4] = {
    {{-1, 1, -3, 2}, {1, 3, 2, 1}, {-2, -1, -1, -3}, {-1, -2, -3, -1}},  // yaw +60
    {{3, 1, 1, 2}, {1, -1, 2, -3}, {-2, 3, -1, 1}, {3, -2, 1, -1}},      // yaw -60
    {{1, 1, -1, 2}, {1, 1, 2, -1}, {-2, 1, -1, -1}, {1, -2, -1, -1}},    // other views
};

QVL_RECT ClampRect(QVL_RECT r, int32_t w, int32_t h) {
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > w - 1) r.right = w - 1;
  if (r.bottom > h - 1) r.bottom = h - 1;
  return r;
}

// Counts the face model and the ring of track i; returns k (area factor, Q10).
int32_t CountModel(TrackEngineState* s, TrackTable* t, int32_t i, uint32_t* model, const qfImage* Y, const qfImage* U,
                   const qfImage* V, bool dark) {
  const QVL_RECT& fb = t->box[i];
  const int32_t l = RoundQ10(fb.left, s->zoomInvStep), tp = RoundQ10(fb.top, s->zoomInvStep);
  const int32_t r = RoundQ10(fb.right, s->zoomInvStep), b = RoundQ10(fb.bottom, s->zoomInvStep);
  const int32_t w = r - l + 1, d = w >> 3;
  const int32_t o = (s->orientation >= 1 && s->orientation <= 4) ? s->orientation - 1 : 0;
  const int32_t vi = t->view[i] == 1 ? 0 : (t->view[i] == 2 ? 1 : 2);
  const int8_t* off = kFaceOffsets[vi][o];
  const QVL_RECT face = ClampRect({l + off[0] * d, tp + off[1] * d, r + off[2] * d, b + off[3] * d}, Y->width, Y->height);
  std::memset(model, 0, sizeof(uint32_t) * kHistBins);
  std::memset(t->ringHist, 0, sizeof(uint32_t) * kHistBins);
  auto count = [&](const QVL_RECT& rc, uint32_t* hist) {
    if (s->monoMode) fpqf_qfGetRectHistogram_MONOmode(&rc, hist, Y);
    else if (dark) fpqf_qfGetRectHistogram_Darkmode(&rc, hist, Y, U, V);
    else fpqf_qfGetRectHistogram(&rc, hist, Y, U, V);
  };
  count(face, model);
  const int32_t h = w >> 1;
  const QVL_RECT in = ClampRect({l, tp, r, b}, Y->width, Y->height);
  const QVL_RECT out = ClampRect({l - h, tp - h, r + h, b + h}, Y->width, Y->height);
  count({out.left, out.top, out.right, in.top}, t->ringHist);
  count({out.left, in.bottom, out.right, out.bottom}, t->ringHist);
  count({out.left, in.top, in.left, in.bottom}, t->ringHist);
  count({in.right, in.top, out.right, in.bottom}, t->ringHist);
  const int64_t A = int64_t{out.right - out.left + 1} * (out.bottom - out.top + 1) -
                    int64_t{in.right - in.left - 1} * (in.bottom - in.top - 1);
  const int64_t fw = face.right - face.left + 1, fh = face.bottom - face.top + 1;
  const int64_t F = (fw > 0 && fh > 0) ? fw * fh : 0;
  return A > 0 ? static_cast<int32_t>(F * 1024 / A) : 0;
}

// The luma source of track i under the dark-model rule (logImage when the model is dark).
const qfImage* ModelLuma(TrackEngineState* s, TrackTable* t, int32_t i, const qfImage* Y) {
  if ((t->darkModel[i] & 1) && !s->darkApplied) {
    if (!s->logImageReady) {
      LogTransform(Y, s->logImage, 2);
      s->logImageReady = 1;
    }
    return s->logImage;
  }
  return Y;
}

}  // namespace

int32_t HistogramMaintenance(TrackEngineState* s, TrackTable* t) {
  if (t->count == 0) {
    s->burstActive = 0;
    s->prevTrackCount = 0;
    return 0;
  }
  if (s->prevTrackCount == 0) {
    if (s->searchMode >= 0 && s->searchMode <= 3) {
      s->burstMode = s->searchMode;
      s->burstActive = 1;
      s->burstFrames = 0;
      if (s->searchMode == 2) s->sideFull = -1;
    } else {
      s->burstActive = 0;
    }
  }
  s->prevTrackCount = t->count;
  const int32_t n = s->monoMode ? kMonoBins : kHistBins;
  int32_t rc = 0;
  qfImage *Y, *U, *V;
  ColourSources(s, &Y, &U, &V);
  for (int32_t i = 0; i < t->count; ++i) {
    const bool build = t->hits[i] >= 1 && t->verified[i] && t->histSlot[i] < 1;
    const bool refresh = t->histSlot[i] >= 1 && t->misses[i] == 0;
    if (!build && !refresh) continue;
    const bool dark = !s->monoMode && (s->darkApplied || (t->darkModel[i] & 1));
    const qfImage* luma = Y;
    const qfImage* u = U;
    const qfImage* v = V;
    if (t->logModel[i]) {
      if (build) {
        if (s->searchMode == 0) {
          luma = s->grayImage;
          u = s->workU;
          v = s->workV;
        } else {
          LogTransform(s->colorY, s->logImage, 2);
          luma = s->logImage;
        }
        luma = ModelLuma(s, t, i, luma);
      } else {
        LogTransform(Y, s->logImage, 2);
        luma = s->logImage;
      }
    } else {
      luma = ModelLuma(s, t, i, Y);
    }
    if (build) {
      int32_t slot = 0;
      for (int32_t k = 0; k < t->capacity; ++k)
        if (!t->slotUsed[k]) {
          slot = k + 1;
          break;
        }
      if (slot == 0) {
        rc = 1;
        continue;
      }
      t->histSlot[i] = slot;
      t->slotUsed[slot - 1] = 1;
      uint32_t* model = SlotModel(t, slot);
      uint32_t* weights = SlotWeights(t, slot);
      const int32_t k = CountModel(s, t, i, model, luma, u, v, dark);
      uint32_t best = 0;
      for (int32_t b = 0; b < n; ++b) {
        const uint64_t ring = (uint64_t{t->ringHist[b]} * static_cast<uint32_t>(k)) >> 10;
        const uint64_t m = model[b];
        uint32_t w;
        if (ring > m) w = 0;
        else if (m >= 16 * (ring + 1)) w = 2048;
        else w = static_cast<uint32_t>(((m + 1) * 128) / (ring + 1));
        weights[b] = w;
        best = w > best ? w : best;
      }
      const uint32_t sc = best ? 522240u / best : 522240u;
      for (int32_t b = 0; b < n; ++b) weights[b] = static_cast<uint32_t>((uint64_t{weights[b]} * sc) >> 11);
    } else {
      const int32_t slot = t->histSlot[i];
      if (slot > t->capacity) continue;
      uint32_t* model = SlotModel(t, slot);
      const int32_t k = CountModel(s, t, i, model, luma, u, v, dark);
      const int32_t m = UpdateHistogramNor(n, k, t->ringHist, model);
      const int32_t sc = m ? 522240 / m : 522240;
      UpdateHistogramPro(sc, n, k, t->ringHist, SlotWeights(t, slot), t->darkModel[i] < 2);
    }
  }
  s->lowLightCount = 0;
  s->lowLightPhase = 0;
  return rc;
}

}  // namespace nce::track
