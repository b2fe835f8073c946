// Colour-histogram mean shift for tracks that detection did not find again, and the small table
// routines around it (occlusion test, dark test, duplicate removal, dark-frame pruning).
#include <cstring>

#include "track/track_ops.h"
#include "track/track_tables.h"

namespace nce::track {
namespace {

inline int32_t DarkChroma(int32_t v) {
  const int32_t c = (v - 108) >> 2;
  return c < 0 ? 0 : (c > 10 ? 10 : c);
}

// Writes the low byte of weight[bin] of every pixel of r into the weight image; Kind 0 colour
// bins, 1 dark-mode bins, 2 luma-only bins (U and V not read).
template <int Kind>
void BackProjectRows(const QVL_RECT& r, int32_t wPitch, uint8_t* w, const uint32_t* weights, int32_t uPitch,
                     const uint8_t* u, int32_t vPitch, const uint8_t* v, int32_t yPitch, const uint8_t* luma) {
  if (r.right < r.left || r.bottom < r.top) return;
  for (int32_t y = r.top; y <= r.bottom; ++y) {
    const uint8_t* yr = luma + static_cast<intptr_t>(y) * yPitch;
    const uint8_t* ur = Kind != 2 ? u + static_cast<intptr_t>(y >> 1) * uPitch : nullptr;
    const uint8_t* vr = Kind != 2 ? v + static_cast<intptr_t>(y >> 1) * vPitch : nullptr;
    uint8_t* d = w + static_cast<intptr_t>(y) * wPitch;
    for (int32_t x = r.left; x <= r.right; ++x) {
      int32_t bin;
      if constexpr (Kind == 2) bin = yr[x] >> 2;
      else if constexpr (Kind == 1) bin = qfHistBinTab[yr[x] >> 3] + 11 * DarkChroma(ur[x >> 1]) + DarkChroma(vr[x >> 1]);
      else bin = qfHistBinTab[yr[x] >> 3] + qfHistBinTab[32 + (ur[x >> 1] >> 3)] + qfHistBinTab[64 + (vr[x >> 1] >> 3)];
      d[x] = static_cast<uint8_t>(weights[bin]);
    }
  }
}

void BackProject(const QVL_RECT& r, qfImage* wimg, const uint32_t* weights, const qfImage* Y, const qfImage* U,
                 const qfImage* V, int32_t kind) {
  if (kind == 2)
    BackProjectRect_MONOmode(r, wimg->rowBytes, wimg->data, weights, Y->rowBytes, Y->data);
  else if (kind == 1)
    BackProjectRect_Darkmode(r, wimg->rowBytes, wimg->data, weights, U->rowBytes, U->data, V->rowBytes, V->data,
                             Y->rowBytes, Y->data);
  else
    BackProjectRect(r, wimg->rowBytes, wimg->data, weights, U->rowBytes, U->data, V->rowBytes, V->data, Y->rowBytes,
                    Y->data);
}

QVL_RECT Limit(QVL_RECT r, int32_t W, int32_t H) {
  if (r.left < 0) r.left = 0;
  if (r.top < 0) r.top = 0;
  if (r.right > W - 1) r.right = W - 1;
  if (r.bottom > H - 1) r.bottom = H - 1;
  return r;
}

}  // namespace

void BackProjectRect(const QVL_RECT& r, int32_t wPitch, uint8_t* w, const uint32_t* weights, int32_t uPitch,
                     const uint8_t* u, int32_t vPitch, const uint8_t* v, int32_t yPitch, const uint8_t* y) {
  BackProjectRows<0>(r, wPitch, w, weights, uPitch, u, vPitch, v, yPitch, y);
}

void BackProjectRect_Darkmode(const QVL_RECT& r, int32_t wPitch, uint8_t* w, const uint32_t* weights, int32_t uPitch,
                              const uint8_t* u, int32_t vPitch, const uint8_t* v, int32_t yPitch, const uint8_t* y) {
  BackProjectRows<1>(r, wPitch, w, weights, uPitch, u, vPitch, v, yPitch, y);
}

void BackProjectRect_MONOmode(const QVL_RECT& r, int32_t wPitch, uint8_t* w, const uint32_t* weights, int32_t yPitch,
                              const uint8_t* y) {
  BackProjectRows<2>(r, wPitch, w, weights, 0, nullptr, 0, nullptr, yPitch, y);
}

void qfMoments_00_10_01(const qfImage* img, const QVL_RECT& r, uint32_t* m00, uint32_t* m10, uint32_t* m01) {
  uint32_t a = 0, b = 0, c = 0;
  for (int32_t y = r.top; y <= r.bottom; ++y) {
    const uint8_t* p = img->data + static_cast<intptr_t>(y) * img->rowBytes;
    const uint32_t j = static_cast<uint32_t>(y - r.top + 1);
    uint32_t rs = 0, ri = 0;
    for (int32_t x = r.left; x <= r.right; ++x) {
      rs += p[x];
      ri += static_cast<uint32_t>(x - r.left + 1) * p[x];
    }
    a += rs;
    b += ri;
    c += j * rs;
  }
  *m00 = a;
  *m10 = b;
  *m01 = c;
}

int32_t MeanShiftTrackFace(TrackTable* t, QVL_RECT* box, int32_t slot1, TrackEngineState* s, int32_t i, int32_t view) {
  const int32_t W = s->grayImage->width, H = s->grayImage->height;
  qfImage *Y, *U, *V;
  ColourSources(s, &Y, &U, &V);
  const qfImage* luma = Y;
  if (t->logModel[i]) {
    LogTransform(Y, s->logImage, 2);
    luma = s->logImage;
  } else if ((t->darkModel[i] & 1) && !s->darkApplied) {
    if (!s->logImageReady) {
      LogTransform(Y, s->logImage, 2);
      s->logImageReady = 1;
    }
    luma = s->logImage;
  }
  const bool darkFlag = (t->darkModel[i] & 1) != 0;
  const int32_t o = (s->orientation >= 1 && s->orientation <= 4) ? s->orientation : 1;
  const QVL_RECT in = *box;
  QVL_RECT win = in;
  const int32_t w = in.right - in.left + 1, e = w >> 2;
  int32_t g = 0, h = 0;
  if (!s->darkApplied) {
    // Grow on the chin side, stopping at the border.
    switch (o) {
      case 1: g = win.bottom + e > H - 1 ? (H - 1 - win.bottom) : e; g = g < 0 ? 0 : g; win.bottom += g; break;
      case 2: g = win.right + e > W - 1 ? (W - 1 - win.right) : e; g = g < 0 ? 0 : g; win.right += g; break;
      case 3: g = win.left - e < 0 ? win.left : e; g = g < 0 ? 0 : g; win.left -= g; break;
      default: g = win.top - e < 0 ? win.top : e; g = g < 0 ? 0 : g; win.top -= g; break;
    }
    if (view == 1 || view == 2) {
      // Direction of the shift: -1 left/up, +1 right/down, along x (orientations 1, 4) or y.
      const bool alongX = (o == 1 || o == 4);
      int32_t dir;
      if (view == 1) dir = (o == 1 || o == 4) ? -1 : (o == 2 ? 1 : -1);
      else dir = (o == 1 || o == 4) ? 1 : (o == 2 ? -1 : 1);
      int32_t lo = alongX ? win.left : win.top, hi = alongX ? win.right : win.bottom;
      const int32_t lim = (alongX ? W : H) - 1;
      h = e;
      if (dir < 0 && lo - h < 0) h = lo;
      if (dir > 0 && hi + h > lim) h = lim - hi;
      if (h < 0) h = 0;
      lo += dir * h;
      hi += dir * h;
      if (alongX) { win.left = lo; win.right = hi; } else { win.top = lo; win.bottom = hi; }
    }
  }
  win = Limit(win, W, H);
  const int32_t ww = win.right - win.left + 1, wh = win.bottom - win.top + 1;
  if (ww < 1 || wh < 1) return 0;
  qfImage* wimg = s->spareGray;
  const QVL_RECT clr = Limit({win.left - ww, win.top - ww, win.right + ww, win.bottom + ww}, W, H);
  for (int32_t y = clr.top; y <= clr.bottom; ++y)
    std::memset(wimg->data + static_cast<intptr_t>(y) * wimg->rowBytes + clr.left, 0, static_cast<size_t>(clr.right - clr.left + 1));
  const int32_t kind = s->monoMode ? 2 : ((!s->darkApplied && !darkFlag) ? 0 : 1);
  const uint32_t* weights = SlotWeights(t, slot1);
  BackProject(win, wimg, weights, luma, U, V, kind);
  int32_t DX = 0, DY = 0;
  for (int step = 0; step < 5; ++step) {
    uint32_t m00, m10, m01;
    qfMoments_00_10_01(wimg, win, &m00, &m10, &m01);
    if (m00 < 1) break;
    const int32_t dx = static_cast<int32_t>(static_cast<float>(m10) / static_cast<float>(m00) - (ww + 1) * 0.5f);
    const int32_t dy = static_cast<int32_t>(static_cast<float>(m01) / static_cast<float>(m00) - (wh + 1) * 0.5f);
    QVL_RECT nw = {win.left + dx, win.top + dy, win.right + dx, win.bottom + dy};
    if (nw.left < 0) { nw.left = 0; nw.right = ww - 1; }
    if (nw.right >= W) { nw.left = W - ww; nw.right = W - 1; }
    if (nw.top < 0) { nw.top = 0; nw.bottom = wh - 1; }
    if (nw.bottom >= H) { nw.top = H - wh; nw.bottom = H - 1; }
    const int32_t ddx = nw.left - win.left, ddy = nw.top - win.top;
    if (ddx == 0 && ddy == 0) break;
    DX += ddx;
    DY += ddy;
    if (DX * DX + DY * DY > ((ww * ww) >> 2)) break;
    BackProject(nw, wimg, weights, luma, U, V, kind);
    win = nw;
  }
  switch (o) {
    case 1: win.bottom -= g; break;
    case 2: win.right -= g; break;
    case 3: win.left += g; break;
    default: win.top += g; break;
  }
  const int32_t k = (win.right - win.left + 1) >> 3;
  QVL_RECT test;
  switch (o) {
    case 1: test = {win.left + k, win.top + k, win.right - k, win.bottom + 2 * k}; break;
    case 2: test = {win.left + k, win.top + k, win.right + 2 * k, win.bottom - k}; break;
    case 3: test = {win.left - 2 * k, win.top + k, win.right - k, win.bottom - k}; break;
    default: test = {win.left + k, win.top - 2 * k, win.right - k, win.bottom - k}; break;
  }
  test = Limit(test, W, H);
  const int32_t n = s->monoMode ? kMonoBins : kHistBins;
  std::memset(t->ringHist, 0, sizeof(uint32_t) * kHistBins);
  if (s->monoMode) fpqf_qfGetRectHistogram_MONOmode(&test, t->ringHist, luma);
  else if (s->darkApplied || darkFlag) fpqf_qfGetRectHistogram_Darkmode(&test, t->ringHist, luma, U, V);
  else fpqf_qfGetRectHistogram(&test, t->ringHist, luma, U, V);
  const uint32_t* model = SlotModel(t, slot1);
  uint64_t I = 0;
  for (int32_t b = 0; b < n; ++b) I += t->ringHist[b] < model[b] ? t->ringHist[b] : model[b];
  const int64_t A = (test.right >= test.left && test.bottom >= test.top)
                        ? int64_t{test.right - test.left + 1} * (test.bottom - test.top + 1) : 0;
  int32_t F = 7;
  if (s->monoMode) {
    const int32_t span = win.right - win.left;
    F = span < 20 ? 6 : (span < 32 ? 7 : 8);
  }
  if (static_cast<int64_t>(I) * 10 <= A * F) return 0;
  if ((view == 1 || view == 2) && !s->darkApplied && h > 0) {
    const bool alongX = (o == 1 || o == 4);
    int32_t dir;  // direction to undo
    if (view == 1) dir = alongX ? 1 : (o == 2 ? -1 : 1);
    else dir = alongX ? -1 : (o == 2 ? 1 : -1);
    if (alongX) {
      win.left += dir * h;
      if (win.left + w - 1 > W - 1) win.left = W - w;
      if (win.left < 0) win.left = 0;
    } else {
      win.top += dir * h;
      if (win.top + w - 1 > H - 1) win.top = H - w;
      if (win.top < 0) win.top = 0;
    }
  }
  const int32_t dl = win.left - in.left, dt = win.top - in.top;
  if ((dl < 0 ? -dl : dl) + (dt < 0 ? -dt : dt) > 1) {
    QVL_RECT nb = {win.left, win.top, win.left + w - 1, win.top + w - 1};
    if (nb.right > W - 1) nb.right = W - 1;
    if (nb.bottom > H - 1) nb.bottom = H - 1;
    *box = nb;
  }
  return 1;
}

int32_t IsTrackUnoccluded(const QVL_RECT& b, const TrackTable* t, int32_t i, int32_t f) {
  const QVL_RECT c = {RoundQ10(b.left, f), RoundQ10(b.top, f), RoundQ10(b.right, f), RoundQ10(b.bottom, f)};
  const int64_t area = int64_t{c.right - c.left + 1} * (c.bottom - c.top + 1);
  for (int32_t j = 0; j < t->count; ++j) {
    if (j == i || !t->updated[j]) continue;
    const QVL_RECT& o = t->box[j];
    const int32_t l = c.left > o.left ? c.left : o.left, r = c.right < o.right ? c.right : o.right;
    const int32_t tp = c.top > o.top ? c.top : o.top, bt = c.bottom < o.bottom ? c.bottom : o.bottom;
    if (l > r || tp > bt) continue;
    if (3 * int64_t{r - l + 1} * (bt - tp + 1) > area) return 0;
  }
  return 1;
}

int32_t GetHistMode(const TrackEngineState* s, int32_t x, int32_t y, int32_t sz) {
  if (s->darkApplied) return 1;
  if (sz == 0) return 0;
  const qfImage* I = s->patchIntegral;
  const int32_t stride = I->rowBytes / 2;
  auto at = [&](int32_t row, int32_t col) -> int32_t {
    return reinterpret_cast<const uint16_t*>(I->data)[static_cast<intptr_t>(row) * stride + col];
  };
  const int32_t x0 = x + 1, x1 = x + sz - 1, y0 = y + 1, ym = y + ((sz - 1) >> 1), y1 = y + sz - 1;
  const int32_t top = (at(y0, x0) - at(y0, x1) - at(ym, x0) + at(ym, x1)) & 0xFFFF;
  const int32_t bottom = (at(ym, x0) - at(ym, x1) - at(y1, x0) + at(y1, x1)) & 0xFFFF;
  const int64_t sum = int64_t{top} + bottom;
  return sum < 65 * int64_t{sz - 2} * (sz - 2) ? 1 : 0;
}

bool MeanShiftUpdateTrack(TrackTable* t, TrackEngineState* s, int32_t i, bool keepUnmoved) {
  const QVL_RECT old = t->box[i];
  QVL_RECT b = {RoundQ10(old.left, s->zoomInvStep), RoundQ10(old.top, s->zoomInvStep), RoundQ10(old.right, s->zoomInvStep),
                RoundQ10(old.bottom, s->zoomInvStep)};
  const int32_t limit = t->verified[i] ? 1073741822 : 536870911;
  if (t->misses[i] > limit || t->histSlot[i] < 1 || t->histSlot[i] > t->capacity) {
    DropTrack(t, i);
    return false;
  }
  const QVL_RECT conv = b;
  if (!MeanShiftTrackFace(t, &b, t->histSlot[i], s, i, t->view[i]) || !IsTrackUnoccluded(b, t, i, s->zoomStep)) {
    DropTrack(t, i);
    return false;
  }
  const int32_t w = BoxW(old), cx = BoxCx(old), cy = BoxCy(old);
  QVL_RECT nb;
  if (keepUnmoved && b.left == conv.left && b.top == conv.top && b.right == conv.right && b.bottom == conv.bottom) {
    nb = {cx - (w >> 1), cy - (w >> 1), cx + (w >> 1), cy + (w >> 1)};
  } else {
    nb = {RoundQ10(b.left, s->zoomStep), RoundQ10(b.top, s->zoomStep), RoundQ10(b.right, s->zoomStep),
          RoundQ10(b.bottom, s->zoomStep)};
  }
  t->updated[i] = 1;
  AddHit(t, i);
  ++t->misses[i];
  if (t->hits[i] == 2) {
    t->sizeTrend[i] = BoxW(nb) - w;
    t->cxTrend[i] = BoxCx(nb) - cx;
    t->cyTrend[i] = BoxCy(nb) - cy;
  }
  ShiftMotion(t, i);
  t->box[i] = nb;
  return true;
}

void UpdateTracksByHistogram(TrackTable* t, TrackEngineState* s) {
  for (int32_t i = 0; i < s->maxFaces; ++i) t->updated[i] = 0;
  for (int32_t i = 0; i < t->count; ++i) MeanShiftUpdateTrack(t, s, i);
  for (int32_t a = 0; a < t->count; ++a) {
    if (!t->updated[a]) continue;
    for (int32_t b = a + 1; b < t->count; ++b)
      // A duplicate is dropped, not just left un-updated, so its histogram slot is freed.
      if (t->updated[b] && RectOverlapClass(t->box[b], t->box[a]) == 2) DropTrack(t, b);
  }
  CompactTrackTable(t, s->maxFaces);
}

void fpqf_PostProcessDarkMode(TrackTable* t, TrackEngineState* s) {
  if (t->count == 0 || !s->darkApplied) return;
  for (int32_t i = 0; i < s->maxFaces; ++i) t->updated[i] = 0;
  for (int32_t i = 0; i < t->count; ++i) {
    const QVL_RECT& b = t->box[i];
    const bool border = b.left < 3 || b.top < 3 || b.right >= s->frameWidth - 2 || b.bottom >= s->frameHeight - 2;
    if (border && t->misses[i] > 20) DropTrack(t, i);
    else t->updated[i] = 1;
  }
  CompactTrackTable(t, s->maxFaces);
}

}  // namespace nce::track
