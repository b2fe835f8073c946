// Nose tip and wings from the nose cascade in a box laid out from the eye line (a ratio of the
// eye distance when it finds nothing); mouth box from the mouth cascade checked against a
// nose-derived box; mouth centre and corners from dark-bar maps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "landmarks/qmfb_internal.h"
#include "landmarks/tavrel_imgproc.h"

namespace tvl {
namespace {

// Rounds to the nearest integer for values from zero up. Below zero the cast truncates towards
// zero, so -1.6 gives -1.
inline int32_t Rnd(double v) { return static_cast<int32_t>(v + 0.5); }

// img is owned by whoever holds the patch and must be released. f is the number of crop pixels per
// patch pixel, needed to carry results back to the crop.
struct Patch {
  qfImage* img = nullptr;
  double f = 1.0;
};

Patch MakePatch(MHandle hMemMgr, const qfImage* crop, const QVL_RECT& b, int32_t N, bool* noMemory) {
  Patch p;
  p.img = qmfb_MakeBoxPatch(hMemMgr, crop, b, N, &p.f, noMemory);
  return p;
}

}  // namespace

// Cuts the inclusive box b out of the crop and resizes it to N columns, keeping its proportions. A
// box of 72 x 90 with N = 36 gives a factor of 2 and a patch of 36 x 45. The caller releases the
// patch.
qfImage* qmfb_MakeBoxPatch(MHandle hMemMgr, const qfImage* crop, const QVL_RECT& b, int32_t N, double* factor,
                           bool* noMemory) {
  struct {
    qfImage* img = nullptr;
    double f = 1.0;
  } p;
  const int32_t bw = b.right - b.left + 1, bh = b.bottom - b.top + 1;
  *factor = 1.0;
  if (noMemory) *noMemory = false;
  // An empty box gives null with *noMemory false, so callers can treat it as nothing found and not
  // as a failure.
  if (bw < 1 || bh < 1) return nullptr;
  p.f = static_cast<double>(bw) / N;
  const int32_t pw = static_cast<int32_t>(bw / p.f + 0.5), ph = static_cast<int32_t>(bh / p.f + 0.5);
  if (pw < 1 || ph < 1) return nullptr;
  // Holds one copy of the box with rows padded to 4 bytes, so 70 columns take 72, plus room for
  // bookkeeping.
  qfMemManager* arena = TAVREL_qfCreateMemManager(((b.right - b.left + 4) & ~3) * bh + 64, hMemMgr);
  if (!arena) {
    if (noMemory) *noMemory = true;
    return nullptr;
  }
  qfImage* copy = TAVREL_qfGetImageROI(crop, b, arena);
  // The patch is not taken from the arena, because it has to outlive the arena's destruction
  // below.
  qfMemManager empty = TAVREL_EmptyMemManager(hMemMgr);
  if (copy) p.img = TAVREL_qfCreateImage({pw, ph}, QF_DEPTH_8U, 1, &empty);
  // A patch left black for want of the resize's column table is no patch.
  if (p.img && !qfResizeRan(hMemMgr, copy, p.img, 0)) TAVREL_qfReleaseImage(&p.img, hMemMgr);
  if (!p.img && noMemory) *noMemory = true;
  TAVREL_qfReleaseImage(&copy, hMemMgr);  // a separate block if the arena had no room
  TAVREL_qfDestroyMemManager(&arena);
  *factor = p.f;
  return p.img;
}

namespace {

// Each edge is limited on its own side only, so a box wholly outside the crop comes back with
// right below left or bottom below top. Callers must allow for that.
QVL_RECT Clamped(QVL_RECT r, int32_t cw, int32_t ch) {
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, cw - 1);
  r.bottom = std::min(r.bottom, ch - 1);
  return r;
}

// Corner search in the two-level map K (W3 x H3) from a start point, walking left or right.
QVL_POINT FindCorner(const qfImage* K, int32_t sx, int32_t sy, bool left) {
  const int32_t W3 = K->width, H3 = K->height;
  auto set = [&](int32_t x, int32_t y) { return K->data[y * K->rowBytes + x] != 0; };
  // Looks for a set cell near the start, first in its own column and then in columns to the right
  // and left, up to a third of the width away. Each column is searched outwards from row sy, with
  // the lower cell first at equal distance.
  int32_t seedX = -1, seedY = -1;
  for (int32_t i = 0; i < W3 / 3 && seedX < 0; ++i) {
    const int32_t cols[2] = {sx + i, sx - i};
    for (int32_t t = 0; t < 2 && seedX < 0; ++t) {
      const int32_t x = cols[t];
      if (t == 0 ? x >= W3 : x <= 0) continue;
      if (x < 0) continue;
      for (int32_t j = 0; j < H3 / 2 && seedX < 0; ++j) {
        if (sy + j < H3 && set(x, sy + j)) seedX = x, seedY = sy + j;
        else if (sy - j >= 0 && set(x, sy - j)) seedX = x, seedY = sy - j;
      }
    }
  }
  // An empty neighbourhood leaves the start point as the answer.
  if (seedX < 0) return {sx, sy};
  // The span from top to bot is the run of set cells through the seed; the walk below treats it as
  // the stroke being followed.
  int32_t top = seedY, bot = seedY;
  while (top > 0 && set(seedX, top - 1)) --top;
  while (bot < H3 - 1 && set(seedX, bot + 1)) ++bot;
  int32_t x = seedX;
  // Alternates two moves: step sideways while the next column has a set cell within the span, then
  // stretch the span along the column reached. A stretch may open the way further, which lets the
  // walk follow a sloping stroke; it ends once the span stops growing.
  for (int32_t guard = 0; guard <= W3 + H3; ++guard) {
    for (;;) {
      const int32_t nx = left ? x - 1 : x + 1;
      if (nx < 0 || nx > W3 - 1) break;
      bool any = false;
      for (int32_t y = top; y <= bot && !any; ++y) any = set(nx, y);
      if (!any) break;
      x = nx;
    }
    bool grew = false;
    while (top > 0 && set(x, top - 1)) --top, grew = true;
    while (bot < H3 - 1 && set(x, bot + 1)) ++bot, grew = true;
    if (!grew) break;
  }
  int64_t sumY = 0, n = 0;
  // The corner's row is the mean of the set rows in the last column, which places it mid-stroke
  // and not at an edge.
  for (int32_t y = top; y <= bot; ++y)
    if (set(x, y)) sumY += y, ++n;
  return {x, n ? static_cast<int32_t>(sumY / n) : seedY};
}

}  // namespace

// Lays a box along the perpendicular to the line from P[0] to P[7], from 0.2 to 1.1 of its length
// d below the midpoint and half a length to each side. For (40, 50) and (100, 50), d is 60 and the
// box spans columns 40 to 100 and rows 62 to 116 before clamping.
QVL_RECT qmfb_NoseBox(const QVL_POINT* P, int32_t cw, int32_t ch) {
  const int32_t x0 = P[0].x, y0 = P[0].y, x7 = P[7].x, y7 = P[7].y;
  const int32_t dx = x7 - x0, dy = y7 - y0;
  const int32_t d = static_cast<int32_t>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  const int32_t mx = (x0 + x7) / 2, my = (y0 + y7) / 2;
  const double th = dy == 0 ? M_PI / 2 : std::atan(std::fabs(static_cast<double>(dx)) / std::fabs(static_cast<double>(dy)));
  const double c = std::cos(th), s = std::sin(th);
  int32_t a, b;
  // The angle is taken from absolute differences, so the sign of dy decides to which side a tilted
  // line shifts the box.
  if (dy >= 0) {
    a = Rnd(mx - 0.2 * d * c);
    b = Rnd(mx - 1.1 * d * c);
  } else {
    a = Rnd(mx + 0.2 * d * c);
    b = Rnd(mx + 1.1 * d * c);
  }
  QVL_RECT nb{Rnd(std::min(a, b) - 0.5 * d * s), Rnd(Rnd(my + 0.2 * d * s) - 0.5 * d * c),
              Rnd(std::max(a, b) + 0.5 * d * s), Rnd(Rnd(my + 1.1 * d * s) + 0.5 * d * c)};
  nb = Clamped(nb, cw, ch);
  return nb;
}

// Takes the middle 70 percent of the columns, starting half an eye distance below the eye line.
// With cw = 200, ch = 240, extraRows = 40, d = 60 and a midpoint row of 50, the box spans columns
// 30 to 170 and rows 80 to 207, the bottom coming from Lr because 50 + 108 is less.
QVL_RECT qmfb_MouthBox(const QVL_POINT* P, int32_t cw, int32_t ch, int32_t extraRows) {
  const int32_t dx = P[7].x - P[0].x, dy = P[7].y - P[0].y;
  const int32_t d = static_cast<int32_t>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  const int32_t my = (P[0].y + P[7].y) / 2;
  const int32_t cc = ch - extraRows;
  const int32_t Lr = Rnd(0.806 * cc) + Rnd(0.875 * (Rnd(0.3 * cw) / 2)) + Rnd(0.1 * cc);
  QVL_RECT mb{(3 * cw) / 20, my + d / 2, (17 * cw) / 20, std::max(my + (18 * d) / 10, Lr)};
  // A top in the lowest quarter of the crop would leave too little height to search, so the box
  // starts at mid-height instead.
  if (mb.top >= (75 * ch) / 100) mb.top = ch / 2;
  if (mb.bottom >= ch) mb.bottom = ch - 1;
  mb = Clamped(mb, cw, ch);
  return mb;
}

// Returns the number of boxes written to out, at most two. The count is negative when they come
// from the best-stage fallback and not from windows that passed the cascade, so callers must check
// the sign before relying on a box. The right and bottom edges are position plus size.
int32_t qmfb_DetectBestObjects(MHandle hMemMgr, const qfImage* image, const qfImage* mask, qmfbHidCascade* cascade,
                               QVL_RECT out[2], int32_t mode, bool* noMemory) {
  if (noMemory) *noMemory = false;
  if (!cascade || !image) return 0;
  qfMemStorage* storage = TAVREL_qfCreateMemStorage(0, hMemMgr);
  if (!storage) {
    if (noMemory) *noMemory = true;
    return 0;
  }
  TAVREL_qfClearMemStorage(storage, hMemMgr);
  const double factor = mode == 1 ? 1.5 : (mode >= 2 && mode <= 4 ? 1.3 : 1.2);
  int64_t found = 0;
  qfSeq* seq =
      qmfb_qfHaarDetectObjects(hMemMgr, image, mask, cascade, storage, mode, &found, nullptr, nullptr, 0, factor, noMemory);
  int32_t count = 0;
  if (seq && seq->total > 0) {
    const qmfbHaarDetection* kept[2] = {nullptr, nullptr};
    for (int32_t i = 0; i < seq->total; ++i) {
      const auto* d = static_cast<const qmfbHaarDetection*>(TAVREL_qfGetSeqElem(seq, i, nullptr));
      // Mode 0 keeps one box, the one with the highest score. The other modes rank by the number
      // of merged hits and keep the best two; on a tie the earlier one stays ahead.
      if (mode == 0) {
        if (!kept[0] || d->score > kept[0]->score) kept[0] = d;
      } else if (!kept[0] || d->neighbours > kept[0]->neighbours) {
        kept[1] = kept[0];
        kept[0] = d;
      } else if (!kept[1] || d->neighbours > kept[1]->neighbours) {
        kept[1] = d;
      }
    }
    // The kept pointers refer to elements inside the storage, so the boxes are copied out before
    // it is released.
    for (int32_t i = 0; i < 2 && kept[i]; ++i) {
      out[i] = {kept[i]->x, kept[i]->y, kept[i]->x + kept[i]->width, kept[i]->y + kept[i]->height};
      ++count;
    }
    if (found == 0) count = -count;
  }
  TAVREL_qfReleaseMemStorage(&storage, hMemMgr);
  return count;
}

// Marks pixels at the centre of a dark horizontal bar of about 2r/3 rows with brighter bands above
// and below. An image too small for the window, or missing working memory, gives a block of 255 in
// the central half instead, so later steps still have something to measure.
void qmfb_DarkBarResponse(const qfImage* src, qfImage* dst, qfMemManager* arena, int32_t r) {
  const int32_t W = src->width, H = src->height;
  for (int32_t y = 0; y < H; ++y) std::memset(dst->data + y * dst->rowBytes, 0, W);
  auto* resp = static_cast<int16_t*>(TAVREL_qfAllocMem(static_cast<uint32_t>(W * H * 2), arena));
  qfImage* sum = TAVREL_qfCreateImage({W + 1, H + 1}, QF_DEPTH_32S, 1, arena);
  // Pieces the arena had no room for are separate blocks, freed here; arena pieces stay.
  auto release = [&]() {
    const MHandle h = arena ? arena->hMemMgr : nullptr;
    void* p = resp;
    TAVREL_qfFree(&p, h);
    TAVREL_qfReleaseImage(&sum, h);
  };
  if (W >= 5 && H > 2 * r && resp && sum) {
    std::memset(resp, 0, static_cast<size_t>(W) * H * 2);
    TAVREL_qfIntegral(src, sum, nullptr);
    const int64_t L = sum->rowBytes / 4;
    const int32_t* I = reinterpret_cast<const int32_t*>(sum->data);
    auto S = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {  // half-open
      return I[y0 * L + x0] - I[y0 * L + x1] - I[y1 * L + x0] + I[y1 * L + x1];
    };
    const int32_t r3 = r / 3;
    int32_t mx = 0;
    for (int32_t y = r; y < H - r; ++y)
      for (int32_t x = 2; x <= W - 3; ++x) {
        const int32_t T = S(x - 2, y - r, x + 2, y - r3), M = S(x - 2, y - r3, x + 2, y + r3),
                      B = S(x - 2, y + r3, x + 2, y + r);
        // Works out to twice the darker outer band minus the middle one, so an edge with only one
        // bright side scores nothing. With T = 800, M = 320 and B = 960 it is 2080 - 960 - 160 =
        // 960.
        const int16_t v = static_cast<int16_t>((T + M + B) - 3 * M - std::abs(T - B));
        if (v > 0) {
          resp[y * W + x] = v;
          mx = std::max<int32_t>(mx, v);
        }
      }
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        // Stretches the strongest response to just under full scale: a maximum of 960 becomes 960
        // x 255 / 961 = 254. The added 1 also avoids dividing by zero when nothing responded.
        const int32_t v = static_cast<int16_t>(resp[y * W + x] * 255 / (mx + 1));
        dst->data[y * dst->rowBytes + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
    release();
    return;
  }
  release();
  for (int32_t y = H / 4; y < std::max(3 * H / 4, 1); ++y)
    for (int32_t x = W / 4; x < std::max(3 * W / 4, 1); ++x) dst->data[y * dst->rowBytes + x] = 255;
}

// Picks the lowest grey level at which at least 90 percent of the pixels have been counted and
// thresholds there. In a map where 90 of 100 pixels are 0, that level is 0.
void qmfb_ThresholdTopPercent(const qfImage* src, qfImage* dst, qfMemManager* arena) {
  auto* hist = static_cast<int32_t*>(TAVREL_qfAllocMem(256 * 4, arena));
  if (!hist) return;
  std::memset(hist, 0, 256 * 4);
  for (int32_t y = 0; y < src->height; ++y)
    for (int32_t x = 0; x < src->width; ++x) ++hist[src->data[y * src->rowBytes + x]];
  const int32_t target = static_cast<int32_t>(src->width * src->height * 0.9);
  int32_t count = 0, t = -1;
  for (int32_t lv = 0; lv < 256 && count < target; ++lv) count += hist[lv], t = lv;
  void* p = hist;
  TAVREL_qfFree(&p, arena ? arena->hMemMgr : nullptr);  // only if it is not an arena piece
  TAVREL_qfThreshold(src, dst, t, 255);
}

// Expects the eye line ends in P[0] and P[7] and fills P[15] to P[17] for the nose, P[18] for the
// mouth centre, and P[8] and P[10] for its corners. The mouth steps build on the nose points, so
// the order matters. After an error some of these points may already have been overwritten.
int32_t qmfb_LocateNoseAndMouth(MHandle hMemMgr, const QmfbModels* models, const qfImage* crop, QVL_POINT* P,
                                int32_t extraRows, QMFB_FNPROGRESS progress, void* user, int32_t total) {
  if (progress && progress(total * 3 / 4, 0, user)) return QMFB_ERR_CANCELLED;
  const int32_t cw = crop->width, ch = crop->height;
  const int32_t x0 = P[0].x, y0 = P[0].y, x7 = P[7].x, y7 = P[7].y;
  const int32_t dx = x7 - x0, dy = y7 - y0;
  const int32_t d = static_cast<int32_t>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
  const int32_t mx = (x0 + x7) / 2, my = (y0 + y7) / 2;

  qmfbHidCascade* nose = qmfb_LoadHidCascade(hMemMgr, models->pNoseModel, qmfb_ModelBytes(models->pNoseModel));
  if (!nose) return QMFB_ERR_NO_MEMORY;
  const QVL_RECT nb = qmfb_NoseBox(P, cw, ch);
  // A patch or a scan that lacked memory is not a face without a nose: the ratio guess would be
  // answered as found.
  bool lacked = false;
  Patch np = MakePatch(hMemMgr, crop, nb, 36, &lacked);
  QVL_RECT det[2] = {};
  const int32_t n = np.img ? qmfb_DetectBestObjects(hMemMgr, np.img, nullptr, nose, det, 2, &lacked) : 0;
  if (lacked) {
    TAVREL_qfReleaseImage(&np.img, hMemMgr);
    qmfb_qfReleaseHidHaarClassifierCascade(&nose, hMemMgr);
    return QMFB_ERR_NO_MEMORY;
  }
  // Fallback boxes, with a negative n, are accepted for the nose points as well. The sign counts
  // later, where the mouth box relies on the nose only if n is positive.
  if (n != 0) {
    const QVL_RECT& r = det[0];
    // Patch coordinates are scaled by the factor and moved by the box origin. With nb.left = 40, a
    // factor of 2 and a box from 10 to 22, the centre is 40 + 2 x 16.5 = 73.
    P[15] = {static_cast<int32_t>(nb.left + np.f * ((r.left + r.right) * 0.5 + 0.5)),
             static_cast<int32_t>(nb.top + np.f * ((r.top + r.bottom) * 0.5 + 0.5))};
    P[16] = {static_cast<int32_t>(nb.left + np.f * r.left), P[15].y};
    P[17] = {static_cast<int32_t>(nb.left + np.f * r.right), P[15].y};
  } else {
    // Without any detection the nose is guessed from the eye line: dx = 60 puts the tip 48 rows
    // below the midpoint and the wings 6 columns to each side.
    P[15] = {mx, my + (8 * dx) / 10};
    P[16] = {mx - dx / 10, P[15].y};
    P[17] = {mx + dx / 10, P[15].y};
  }
  P[15].y = std::min(P[15].y, ch - 1);
  P[16].x = std::max(P[16].x, 0);
  P[17].x = std::min(P[17].x, cw - 1);
  TAVREL_qfReleaseImage(&np.img, hMemMgr);
  qmfb_qfReleaseHidHaarClassifierCascade(&nose, hMemMgr);

  qmfbHidCascade* mouth = qmfb_LoadHidCascade(hMemMgr, models->pMouthModel, qmfb_ModelBytes(models->pMouthModel));
  if (!mouth) return QMFB_ERR_NO_MEMORY;
  const QVL_RECT mb = qmfb_MouthBox(P, cw, ch, extraRows);
  Patch mp = MakePatch(hMemMgr, crop, mb, 54, &lacked);
  const int32_t m = mp.img ? qmfb_DetectBestObjects(hMemMgr, mp.img, nullptr, mouth, det, 3, &lacked) : 0;
  if (lacked) {
    TAVREL_qfReleaseImage(&mp.img, hMemMgr);
    qmfb_qfReleaseHidHaarClassifierCascade(&mouth, hMemMgr);
    return QMFB_ERR_NO_MEMORY;
  }
  QVL_RECT M{};
  if (m != 0) {
    const QVL_RECT& r = det[0];
    // A provisional centre; the first pass below replaces it. What lasts from this detection is M,
    // its box in crop coordinates.
    P[18] = {static_cast<int32_t>(mb.left + mp.f * ((r.left + r.right) * 0.5 + 0.5)),
             static_cast<int32_t>(mb.top + mp.f * ((r.top + r.bottom) * 0.5 + 0.5))};
    M = {static_cast<int32_t>(mb.left + mp.f * r.left), static_cast<int32_t>(mb.top + mp.f * r.top),
         static_cast<int32_t>(mb.left + mp.f * r.right), static_cast<int32_t>(mb.top + mp.f * r.bottom)};
  }
  TAVREL_qfReleaseImage(&mp.img, hMemMgr);
  qmfb_qfReleaseHidHaarClassifierCascade(&mouth, hMemMgr);

  auto dist = [](QVL_POINT p, QVL_POINT q) {
    return std::sqrt(static_cast<double>(p.x - q.x) * (p.x - q.x) + static_cast<double>(p.y - q.y) * (p.y - q.y));
  };
  // Working size for the corner window: 1.2 times the mean distance from the nose tip to the two
  // eye points, or 0.9 of the eye distance when the nose was only guessed.
  const int32_t S = n != 0 ? static_cast<int32_t>((dist(P[15], P[0]) + dist(P[15], P[7])) * 0.5 * 1.2) : (9 * d) / 10;
  // The nose width sets the default mouth box. A width of 20 gives k = 6 and hn = 34, so the box
  // starts 6 rows below the tip, is 17 rows high and reaches 13 columns to each side.
  const int16_t nw = static_cast<int16_t>(P[17].x - P[16].x + 1);
  const int16_t k = static_cast<int16_t>((3 * nw) / 10), hn = static_cast<int16_t>((17 * nw) / 10);
  QVL_RECT nd;
  // The box is shortened or moved up when the tip lies too close to the bottom of the crop to
  // leave room for it.
  if (P[15].y + k < ch - 1) nd.top = P[15].y + k, nd.bottom = nd.top + hn / 2;
  else if (P[15].y < ch - 1) nd.top = P[15].y, nd.bottom = ch - 1;
  else if (k < ch - 1) nd.top = ch - 1 - k, nd.bottom = ch - 1;
  else nd.top = nd.bottom = ch - 1;
  nd.left = P[15].x - (4 * hn) / 10;
  nd.right = P[15].x + (4 * hn) / 10;
  // Enlarges a detected mouth by a quarter of its width on each side, 15 percent of its height
  // above and a quarter below. A box of 40 x 20 grows by 10 columns each way, 3 rows up and 5
  // down.
  auto adjust = [&](QVL_RECT r) {
    const int16_t hh = static_cast<int16_t>(r.bottom + 1 - r.top), q = static_cast<int16_t>((r.right + 1 - r.left) / 4);
    r.left -= q, r.right += q;
    r.top -= (3 * hh) / 20, r.bottom += hh / 4;
    r.left = std::max(r.left, 0), r.right = std::min(r.right, cw - 1);
    // A mouth cannot begin above the nose tip, so with a real nose detection the box slides down
    // to just below it, keeping its height.
    if (n > 0 && r.top < P[15].y) {
      const int32_t oldH = r.bottom + 1 - r.top;
      r.top = P[15].y + static_cast<int16_t>((P[17].x + 1 - P[16].x) / 5);
      r.bottom = r.top + oldH - 1;
    }
    r.top = std::max(r.top, 0), r.bottom = std::min(r.bottom, ch - 1);
    return r;
  };
  QVL_RECT box = nd;
  // When both cascades found something, the detected mouth is used only if it covers at least 40
  // percent of the box expected from the nose; otherwise the expected box stays. With a mouth but
  // no real nose there is nothing to check against. A fallback mouth is not used for the box.
  if (m > 0 && n > 0) {
    const QVL_RECT t{std::max(P[15].x - (4 * hn) / 10, 0), std::min(P[15].y + k, ch - 1),
                     std::min(P[15].x + (4 * hn) / 10, cw - 1), std::min(P[15].y + k + hn / 2, ch - 1)};
    const int64_t ow = std::min(t.right, M.right) - std::max(t.left, M.left);
    const int64_t oh = std::min(t.bottom, M.bottom) - std::max(t.top, M.top);
    const int64_t overlap = ow > 0 && oh > 0 ? ow * oh : 0;
    const double area = static_cast<double>(t.right - t.left) * (t.bottom - t.top);
    if (overlap >= 0.4 * area) box = adjust(M);
  } else if (m > 0) {
    box = adjust(M);
  }
  box = Clamped(box, cw, ch);
  // A box flattened by the clamps keeps one row and one column inside the crop.
  box.left = std::min(box.left, cw - 1), box.top = std::min(box.top, ch - 1);
  box.right = std::max(box.right, box.left), box.bottom = std::max(box.bottom, box.top);

  // Both passes take their images from one arena; blocks that do not fit are separate ones,
  // released after each pass.
  const int32_t bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
  const int32_t qw = std::min(cw, (12 * S) / 10 + 1), qh = std::min(ch, (7 * S) / 10 + 1);
  // Room for one pass: the 32-bit integral, three maps with padded rows, the copy of the box, the
  // 16-bit responses and some slack for bookkeeping.
  auto passBytes = [](int64_t a, int64_t b, int64_t boxW, int64_t boxH) {
    return 4 * (a + 1) * (b + 1) + 3 * ((a + 3) & ~3) * b + ((boxW + 3) & ~3) * boxH + ((2 * a * b + 3) & ~3) + 4 * 64;
  };
  // Both passes shrink their region to about 20 rows, so that the bar filter's fixed sizes suit
  // any face size. A box of 60 x 40 gives a factor of 2 and a map of 30 x 20.
  const double g1 = bh / 20.0;
  const int32_t a1 = std::max(static_cast<int32_t>(bw / g1), 1), b1 = std::max(static_cast<int32_t>(bh / g1), 1);
  const double gq = std::max(qh, 1) / 20.0;
  const int64_t a2 = std::max<int64_t>(static_cast<int64_t>(qw / gq), 1), b2 = 20;
  const int64_t arenaBytes = passBytes(a1, b1, bw, bh) + passBytes(a2, b2, qw, qh) + 2368;
  qfMemManager* arena = arenaBytes < 0x7FFFFFFF ? TAVREL_qfCreateMemManager(static_cast<int32_t>(arenaBytes), hMemMgr) : nullptr;
  if (!arena) return QMFB_ERR_NO_MEMORY;

  // The passes' images, resize tables, element and erosion state are their working set: without
  // any of them the step answers the memory code instead of a guessed mouth.
  // First pass: the mouth centre.
  {
    qfImage* A1 = TAVREL_qfCreateImage({a1, b1}, QF_DEPTH_8U, 1, arena);
    qfImage* R1 = TAVREL_qfCreateImage({a1, b1}, QF_DEPTH_8U, 1, arena);
    qfImage* K1 = TAVREL_qfCreateImage({a1, b1}, QF_DEPTH_8U, 1, arena);
    qfImage* copy = TAVREL_qfGetImageROI(crop, box, arena);
    if (!A1 || !R1 || !K1 || !copy || !qfResizeRan(hMemMgr, copy, A1, 0)) {
      for (qfImage** img : {&A1, &R1, &K1, &copy}) TAVREL_qfReleaseImage(img, hMemMgr);
      TAVREL_qfDestroyMemManager(&arena);
      return QMFB_ERR_NO_MEMORY;
    }
    qmfb_DarkBarResponse(A1, R1, arena, 3);
    qmfb_ThresholdTopPercent(R1, K1, arena);
    // The centre is the centroid of the cells kept by the threshold, scaled back to the crop. If
    // none were kept, the sums are zero and the box's top left corner results.
    int64_t sx = 0, sy = 0, cnt = 0;
    for (int32_t y = 0; y < b1; ++y)
      for (int32_t x = 0; x < a1; ++x)
        if (K1->data[y * K1->rowBytes + x]) sx += x, sy += y, ++cnt;
    if (cnt == 0) cnt = 1;
    P[18] = {static_cast<int32_t>(box.left + g1 * static_cast<double>(sx / cnt)),
             static_cast<int32_t>(box.top + g1 * static_cast<double>(sy / cnt))};
    for (qfImage** img : {&A1, &R1, &K1, &copy}) TAVREL_qfReleaseImage(img, hMemMgr);
  }
  // Second pass: the corners.
  QVL_RECT Q = Clamped({P[18].x - (6 * S) / 10, P[18].y - (3 * S) / 10, P[18].x + (6 * S) / 10, P[18].y + (4 * S) / 10},
                       cw, ch);
  // Clamping can cross the edges when the centre lies near the border. This keeps at least one
  // row, so the factor below is not zero.
  Q.right = std::max(Q.right, Q.left), Q.bottom = std::max(Q.bottom, Q.top);
  const double g2 = (Q.bottom - Q.top + 1) / 20.0;
  const int32_t W3 = std::max(static_cast<int32_t>((Q.right - Q.left + 1) / g2), 1);
  const int32_t H3 = std::max(static_cast<int32_t>((Q.bottom - Q.top + 1) / g2), 1);
  qfImage* A2 = TAVREL_qfCreateImage({W3, H3}, QF_DEPTH_8U, 1, arena);
  qfImage* R2 = TAVREL_qfCreateImage({W3, H3}, QF_DEPTH_8U, 1, arena);
  qfImage* K2 = TAVREL_qfCreateImage({W3, H3}, QF_DEPTH_8U, 1, arena);
  qfImage* copy2 = TAVREL_qfGetImageROI(crop, Q, arena);
  qfStructuringElement* el = TAVREL_qfCreateStructuringElementEx(hMemMgr, 1, 3, 0, 1, QF_SHAPE_RECT, nullptr);
  // Starting points for the corner search: 15 percent of the eye span inwards from each end and
  // 1.1 spans below, shifted by dy to follow the head's tilt. For x0 = 40, y0 = 50, dx = 60 and dy
  // = 0 the left one is (50, 116) in the crop, then converted to map cells.
  int32_t lx = static_cast<int32_t>((static_cast<int32_t>(x0 + 0.15 * dx + 0.5 - dy + 0.5) - Q.left) / g2);
  int32_t ly = static_cast<int32_t>((static_cast<int32_t>(y0 + 1.1 * dx + 0.5) - Q.top) / g2);
  int32_t rx = static_cast<int32_t>((static_cast<int32_t>(x7 - 0.15 * dx + 0.5 - dy + 0.5) - Q.left) / g2);
  int32_t ry = static_cast<int32_t>((static_cast<int32_t>(y7 + 1.1 * dx + 0.5) - Q.top) / g2);
  // Holds each start in its own third of the map, so the left and right searches do not begin on
  // the same side. For W3 = 34 that is 0 to 11 and 22 to 33. Rows outside the map fall back to the
  // middle.
  lx = std::clamp(lx, 0, W3 / 3);
  rx = std::clamp(rx, (2 * W3) / 3, W3 - 1);
  if (ly < 1 || ly >= H3) ly = H3 / 2;
  if (ry < 1 || ry >= H3) ry = H3 / 2;
  // Kept because the search overwrites lx and rx, and a rejected corner returns to its starting
  // column.
  const int32_t lx0 = lx, rx0 = rx;
  // The order of these tests matters: images and element are checked first, then the copy is
  // resized into A2, then A2 is eroded in place. The erosion takes local minima, which thickens
  // thin dark lines before the bar filter runs.
  if (!A2 || !R2 || !K2 || !copy2 || !el || !qfResizeRan(hMemMgr, copy2, A2, 0) ||
      !qfErodeRan(hMemMgr, A2, A2, el, 1)) {
    TAVREL_qfReleaseStructuringElement(&el, hMemMgr);
    for (qfImage** img : {&A2, &R2, &K2, &copy2}) TAVREL_qfReleaseImage(img, hMemMgr);
    TAVREL_qfDestroyMemManager(&arena);
    return QMFB_ERR_NO_MEMORY;
  }
  qmfb_DarkBarResponse(A2, R2, arena, 6);
  qmfb_ThresholdTopPercent(R2, K2, arena);
  int64_t sy = 0, cnt = 0;
  for (int32_t y = 0; y < H3; ++y)
    for (int32_t x = 0; x < W3; ++x)
      if (K2->data[y * K2->rowBytes + x]) sy += y, ++cnt;
  // Mean row of the kept cells, used below to judge which corner has strayed.
  const int32_t ybar = static_cast<int32_t>(sy / std::max<int64_t>(cnt, 1));
  const QVL_POINT lc = FindCorner(K2, lx, ly, true), rc = FindCorner(K2, rx, ry, false);
  lx = lc.x, ly = lc.y, rx = rc.x, ry = rc.y;
  const int32_t vx = rx - lx, vy = ry - ly;
  const int32_t vlen = static_cast<int32_t>(std::sqrt(static_cast<double>(vx) * vx + static_cast<double>(vy) * vy));
  // A zero eye distance or a zero-length corner line gives no ratio and fails the test.
  const bool parallel = d > 0 && vlen > 0 &&
                        std::fabs(static_cast<double>(vx) * dx + static_cast<double>(vy) * dy) /
                                (static_cast<double>(d) * vlen) > 0.99;
  // The corner line must run within about 8 degrees of the eye line, a cosine above 0.99. If it
  // does not, the corner further from the mean row is moved to its starting column on that row and
  // the other is kept; on a tie the right one is moved.
  if (!parallel) {
    if (std::abs(ly - ybar) > std::abs(ry - ybar)) lx = lx0, ly = ybar;
    else rx = rx0, ry = ybar;
  }
  TAVREL_qfReleaseStructuringElement(&el, hMemMgr);
  for (qfImage** img : {&A2, &R2, &K2, &copy2}) TAVREL_qfReleaseImage(img, hMemMgr);
  // Map cells go back to crop pixels through the factor and origin of Q, the reverse of the
  // conversion used for the starting points.
  P[8] = {static_cast<int32_t>(Q.left + g2 * lx), static_cast<int32_t>(Q.top + g2 * ly)};
  P[10] = {static_cast<int32_t>(Q.left + g2 * rx), static_cast<int32_t>(Q.top + g2 * ry)};
  TAVREL_qfDestroyMemManager(&arena);
  return QMFB_OK;
}

}  // namespace tvl
