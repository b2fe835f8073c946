// Full detection: the sparse cascades over a pyramid of the detection image, in one or more
// orientations, with hits handed to the association as they arrive.
#include <cstring>
#include <initializer_list>

#include "detect/integral.h"
#include "detect/qf_math.h"
#include "track/track_ops.h"
#include "track/zoom_family.h"

namespace nce::track {
namespace {

// Cost of one classified window by 1 - result. The last entry covers a rejection at the final
// frontal stage (result -14), which the shorter table did not reach.
const int32_t qf_workload[16] = {793, 3, 13, 28, 48, 78, 123, 178, 243, 318, 403, 493, 593, 693, 793, 793};
// Budget in qf_workload units. Going over it ends the scan of a frame as long as no track exists.
constexpr int32_t kWorkLimit = 1183000;
constexpr double kShrink = 0.8333333333333334;

// A rejection costs more the further below zero it lies. Result 1 maps to entry 0 (793), 0 to
// entry 1 (3) and -14 to entry 15; the clamp keeps other values inside the table.
int32_t WorkCost(int32_t r) {
  int32_t idx = 1 - r;
  idx = idx < 0 ? 0 : (idx > 15 ? 15 : idx);
  return qf_workload[idx];
}

// pos packs row * 256 + column of a window's corner; adding 10 tests its centre. A centre on a
// rectangle's left or top edge counts as outside.
int32_t PointInDetectedRects(qfSeq* seq, int32_t pos) {
  const int32_t x = (pos & 255) + 10, y = (pos >> 8) + 10;
  for (int32_t i = 0; i < seq->total; ++i) {
    const auto* r = static_cast<const TrackCandidate*>(fpqf_qfGetSeqElem(seq, i, nullptr));
    if (r->x < x && x < r->x + r->width && r->y < y && y < r->y + r->height) return 1;
  }
  return 0;
}

// Lays a grid of 3 by 4 integral-image corners, 4 pixels apart, turned to match orientation o.
// Index 6 (r = 1, c = 2) is x = 12, y = 8 for orientation 1, and x = 8, y = 12 for orientation 2.
// Reversing both axes swaps a cell's first and last corner, so one sum formula serves all four.
void SetSparsePointOffsets(int32_t off[12], int32_t rowLength, int32_t o) {
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 4; ++c) {
      int32_t x, y;
      switch (o) {
        case 1: x = 4 + 4 * c; y = 4 + 4 * r; break;
        case 2: x = 4 + 4 * r; y = 4 + 4 * c; break;
        case 3: x = 16 - 4 * r; y = 16 - 4 * c; break;
        default: x = 16 - 4 * c; y = 16 - 4 * r; break;
      }
      off[4 * r + c] = x + rowLength * y;
    }
}

void CollectCandidateWindows(TrackEngineState* s, qfSparseInvEntry* list, int32_t* count, int32_t capacity,
                             const int32_t off[12], int32_t y0, int32_t y1, int32_t step, int32_t x0, int32_t x1, bool pose) {
  *count = 0;
  if (y0 >= y1) return;
  const uint16_t* I = reinterpret_cast<const uint16_t*>(s->sparseIntegral->data);
  const qfImage* m = s->maskImage;
  const int32_t q = s->levelScaleQ10;
  // Works modulo 65536, so corner values that have wrapped still give the right difference as long
  // as the true sum fits 16 bits. The largest cell, 12 by 8 pixels, reaches at most 96 * 255 =
  // 24480.
  auto cell = [&](int32_t p, int32_t a, int32_t b, int32_t c, int32_t d) -> int32_t {
    return (I[p + off[a]] - I[p + off[b]] - I[p + off[c]] + I[p + off[d]]) & 0xFFFF;
  };
  for (int32_t y = y0; y < y1; y += step) {
    // Positions run in Q10 so that fractional steps are possible. A step of 1536 visits 0, 2, 3,
    // 5, 6.
    const int32_t ry = (y + 512) >> 10;
    for (int32_t x = x0; x < x1; x += step) {
      const int32_t rx = (x + 512) >> 10;
      int32_t my, mx;
      // Both branches find the mask cell under the window's centre. On a bordered level the
      // 10-pixel frame cancels the 10 pixels from corner to centre. With q = 2048 and ry = 30 the
      // cell row is 30 when bordered and 40 when not.
      if (s->borderedLevel) {
        my = (ry * q) >> 11;
        mx = (rx * q) >> 11;
      } else {
        my = ((ry + 10) * q) >> 11;
        mx = ((5 * q) >> 10) + ((rx * q) >> 11);
      }
      if (my < 0 || mx < 0 || my >= m->height || mx >= m->width) continue;
      // Exactly 1 is needed: 0 is closed background and higher values are track labels.
      if (m->data[static_cast<intptr_t>(my) * m->rowBytes + mx] != 1) continue;
      const int32_t p = ry * 256 + rx;
      // Eyes not brighter than the cells below them; middle column bright enough.
      const int32_t b00 = cell(p, 0, 1, 4, 5), b02 = cell(p, 2, 3, 6, 7), b10 = cell(p, 4, 5, 8, 9), b12 = cell(p, 6, 7, 10, 11);
      if (b00 + b02 > b10 + b12) continue;
      // Skipped when tilted or turned faces are sought. Otherwise the middle of three columns must
      // hold at least a third of the sum of all three.
      if (!pose) {
        const int32_t S = cell(p, 0, 3, 8, 11), M = cell(p, 1, 2, 9, 10);
        if (S > 3 * M) continue;
      }
      if (*count >= capacity) return;  // the list's own room bounds the collection
      list[*count].position = p;
      // Filled in afterwards by fpqf_ComputeSparseInvVar; an entry still at 0 is passed over by
      // the scan.
      list[*count].inverse = 0;
      ++*count;
    }
  }
}

struct ScanCtx {
  MHandle h;
  TrackEngineState* s;
  TrackTable* t;
  FaceTrackResult* out;
  QftResultCallback cb;
  void* param;
  int32_t listCapacity;  // entries in one orientation's buffer
};

// Runs one view's cascade over the windows of orientation o. A scanning level also writes the
// promising windows, rescaled, behind the list; the following carry level classifies just those.
// Returns 1 when the frame should stop.
int32_t ScanSparseScale(const ScanCtx& cx, qfSparseCascade* cascade, qfSparseInvEntry* list, int32_t n, int32_t view,
                        int32_t o) {
  TrackEngineState* s = cx.s;
  TrackTable* t = cx.t;
  auto done = [&]() { return (s->workTotal > kWorkLimit && t->count == 0) ? 1 : 0; };
  if (n == 0 && !s->carryLevel) return done();
  // Has to come before any classification, because the windows are checked against seqRects to
  // skip faces already found.
  PushTracksAsRects(cx.h, t, s);
  int32_t Tc, Te;
  bool suppress0 = true;
  // Rejections below Tc came late enough to be retried at the next level. Those above Te came so
  // early that neighbouring windows are skipped too.
  if (s->yawOn) { Tc = -8; Te = -2; }
  else if (s->rollOn) { Tc = -8; Te = -1; }
  else { Tc = -9; Te = -2; }
  if (s->burstActive && s->scaleParam >= 16) { Tc = -8; Te = 0; suppress0 = false; }
  int32_t* counts = s->carryCounts[o - 1];
  // The buffer holds the n windows first, then one carry block per view in view order. With n =
  // 100 and counts of 5 and 3, view 2 starts at 108. Views must therefore run in ascending order,
  // with n unchanged on the carry level.
  int32_t base = n;
  for (int32_t v = 0; v < view; ++v) base += counts[v];
  auto classify = [&](qfSparseInvEntry* e, const qfSparseInvEntry* next) -> int32_t {
    int32_t conf = 0;
    const int32_t r = fpqf_runSparseClassifier(cascade, e, o, &conf, 0);
    s->workTotal += WorkCost(r);
    if (r > 0) ConfirmSparseHit(cx.h, e, next, cascade, conf, view, o, s, t, cx.out, cx.cb, cx.param);
    return r;
  };
  if (s->carryLevel) {
    const int32_t cnt = counts[view];
    for (int32_t k = 0; k < cnt; ++k) {
      qfSparseInvEntry* e = &list[base + k];
      const int32_t x = e->position & 255, y = e->position >> 8;
      // Carried positions that would not fit this level's window are not classified.
      if (x > s->levelWidth - 21 || y > s->levelHeight - 21) continue;
      if (s->seqRects->total && PointInDetectedRects(s->seqRects, e->position)) continue;
      classify(e, k + 1 < cnt ? &list[base + k + 1] : nullptr);
    }
    return done();
  }
  int32_t written = 0;
  // Limits carried entries so that windows and carries together stay within windowListCapacity;
  // bufferEnd guards the buffer itself.
  int32_t room = s->windowListCapacity - n;
  const int32_t bufferEnd = cx.listCapacity;
  auto visit = [&](int32_t idx, int32_t nextOwn, int32_t nextPartner) {
    qfSparseInvEntry* v = &list[idx];
    if (v->inverse == 0) return;
    // A negative value means skip once: an earlier neighbour suppressed this window for the
    // current view. Restoring the sign makes it available to the next view, whereas 0 removes it
    // for all later ones.
    if (v->inverse < 0) {
      v->inverse = -v->inverse;
      return;
    }
    if (s->seqRects->total && PointInDetectedRects(s->seqRects, v->position)) return;
    const int32_t r = classify(v, nextOwn >= 0 ? &list[nextOwn] : nullptr);
    if ((r > 0 || r < Tc) && room > 0 && base + written < bufferEnd) {
      const int32_t x = v->position & 255, y = v->position >> 8;
      // The next level is 1.2 times larger, and 78643 is 1.2 in Q16. Scaling about the window's
      // centre gives 1.2 * (x + 10) - 10 = 1.2x + 2, so x = 50 becomes 62.
      const int32_t nx = ((x * 78643 + 32768) >> 16) + 2, ny = ((y * 78643 + 32768) >> 16) + 2;
      // The column has eight bits in a packed position; 256 would spill into the row.
      if (nx < 256) {
        list[base + written].position = ny * 256 + nx;
        list[base + written].inverse = v->inverse;
        ++written;
        --room;
      }
    }
    // An early rejection also rules out the window one pixel to the right and, for view 0, the one
    // directly below. View 0 zeroes them for good, while other views negate the right one so that
    // it is skipped once.
    if (Te < r && r <= 0) {
      if (nextOwn >= 0 && list[nextOwn].position == v->position + 1) {
        if (view != 0) {
          if (list[nextOwn].inverse > 0) list[nextOwn].inverse = -list[nextOwn].inverse;
        } else if (suppress0) {
          list[nextOwn].inverse = 0;
        }
      }
      if (view == 0 && suppress0 && nextPartner >= 0 && list[nextPartner].position == v->position + 256)
        list[nextPartner].inverse = 0;
    }
    // Every view shares this list, so zeroing here spares the later views a window that the
    // frontal cascade accepted or threw out early.
    if (view == 0 && ((r >= -2 && s->yawOn) || (r >= -1 && s->rollOn))) v->inverse = 0;
  };
  // Takes adjacent rows in pairs. Lower-row windows left of the upper one go first, so the upper
  // result is known before the window directly below is reached. With 1290 above and 1545 and 1546
  // below, the order is 1545, 1290, 1546. A row without a listed neighbour is handled alone.
  int32_t i = 0;
  while (i < n) {
    const int32_t row = list[i].position >> 8;
    int32_t aEnd = i;
    while (aEnd < n && (list[aEnd].position >> 8) == row) ++aEnd;
    int32_t bBeg = aEnd, bEnd = aEnd;
    while (bEnd < n && (list[bEnd].position >> 8) == row + 1) ++bEnd;
    int32_t b = bBeg;
    for (int32_t a = i; a < aEnd; ++a) {
      while (b < bEnd && list[b].position < list[a].position + 256) {
        visit(b, b + 1 < bEnd ? b + 1 : -1, -1);
        ++b;
      }
      visit(a, a + 1 < aEnd ? a + 1 : -1, b < bEnd ? b : -1);
    }
    while (b < bEnd) {
      visit(b, b + 1 < bEnd ? b + 1 : -1, -1);
      ++b;
    }
    i = bEnd;
  }
  // Read by the carry level, and by later views on this level when they work out their own base.
  counts[view] = written;
  return done();
}

// Scans orientation o at the current level; returns non-zero when the frame must stop.
int32_t ScanOrientation(const ScanCtx& cx, int32_t o, bool firstLevel) {
  TrackEngineState* s = cx.s;
  TrackTable* t = cx.t;
  const int32_t k = o - 1;
  if (t->count == 0) {
    // One sequence serves all orientations, so the groups this orientation had gathered at earlier
    // levels are put back before it continues. They are saved again at the end of this function.
    fpqf_qfClearSeq(s->seqCand);
    for (int32_t i = 0; i < s->carriedCounts[k]; ++i) fpqf_qfSeqPush(s->seqCand, &s->carriedGroups[k][i], cx.h);
  } else {
    // Once a track exists, groups saved while searching are out of date for every orientation.
    for (int32_t& c : s->carriedCounts) c = 0;
  }
  if (firstLevel) AssociateOrientationCandidates(cx.h, t, s, o, cx.out);
  qfSparseInvEntry* list = s->windowLists[k];
  int32_t stop = 0;
  bool scan = true;
  if (!s->carryLevel) {
    const bool pose = s->yawOn || s->rollOn;
    // The limits are scales 3.5 and 1.8 in Q10. Between them windows are 1.5 pixels apart, above
    // them 1; below, the step is 1.5 for pose scans and 1 otherwise.
    const int32_t step = s->levelScaleQ10 > 3584 ? 1024 : (s->levelScaleQ10 > 1843 ? 1536 : (pose ? 1536 : 1024));
    int32_t y0, y1, x0, x1;
    const int32_t W = s->levelWidth, H = s->levelHeight;
    if (s->borderedLevel) {
      y0 = 0; y1 = H - 21; x0 = 0; x1 = W - 21;
    } else {
      // Scales fineRegion to this level and shifts from window centres to corners. At scale 2 kk
      // is 512, so left = 100 gives x0 = 41 and right = 199 gives x1 = 89, before the limits.
      const int32_t kk = static_cast<int32_t>(1024.0 / s->levelScale);
      const QVL_RECT& f = s->fineRegion;
      y0 = ((kk * f.top) >> 10) - 9; y0 = y0 < 0 ? 0 : y0;
      y1 = ((kk * f.bottom) >> 10) - 10; y1 = y1 > H - 21 ? H - 21 : y1;
      x0 = ((kk * f.left) >> 10) - 9; x0 = x0 < 0 ? 0 : x0;
      x1 = ((kk * f.right) >> 10) - 10; x1 = x1 > W - 21 ? W - 21 : x1;
    }
    for (qfSparseCascade* c : {s->frontalCascade, s->yaw60Cascade, s->yawn60Cascade, s->roll30Cascade, s->rolln30Cascade, s->smallCascade})
      qfSetImagesForSparseClassifierCascade(c, 0, 1.0);
    int32_t off[12];
    // The row length of 256 matches the packing of a position, so an offset can be added straight
    // to it.
    SetSparsePointOffsets(off, 256, o);
    int32_t n = 0;
    if (y0 < y1 && x0 < x1)
      CollectCandidateWindows(s, list, &n, cx.listCapacity, off, y0 << 10, y1 << 10, step, x0 << 10, x1 << 10, pose);
    else
      scan = false;
    s->windowCounts[k] = n;
    if (n) fpqf_ComputeSparseInvVar(s->frontalCascade, s->frontalCascade->scaleCount - 1, list, n);
    // Carries from the previous pair of levels are finished with, and stale counts would shift the
    // blocks of the new ones.
    for (int32_t v = 0; v < 6; ++v) s->carryCounts[k][v] = 0;
  }
  if (scan) {
    const int32_t n = s->windowCounts[k];
    struct V { int32_t view; qfSparseCascade* c; bool on; };
    // The order follows the view numbers because ScanSparseScale derives each carry block from the
    // counts of lower views.
    const V views[6] = {{0, s->frontalCascade, true}, {1, s->yaw60Cascade, s->yawOn != 0}, {2, s->yawn60Cascade, s->yawOn != 0},
                        {3, s->roll30Cascade, s->rollOn != 0}, {4, s->rolln30Cascade, s->rollOn != 0}, {5, s->smallCascade, true}};
    for (const V& v : views) {
      if (!v.on) continue;
      if (ScanSparseScale(cx, v.c, list, n, v.view, o)) {
        stop = 1;
        break;
      }
    }
  }
  // Stored at the last scales, or on an early stop, so that DriverCommon can compare orientations
  // by their best confidence after the scan.
  if (s->levelScale < 1.2000000000000002 || stop) StoreOrientationCandidates(s, o);
  if (t->count == 0) {
    s->carriedCounts[k] = 0;
    for (int32_t i = 0; i < s->seqCand->total && s->carriedCounts[k] < 2 * s->maxFaces; ++i) {
      const auto* c = static_cast<const TrackCandidate*>(fpqf_qfGetSeqElem(s->seqCand, i, nullptr));
      // Groups whose height is -1 are left behind, and the loop stops at twice maxFaces saved
      // entries.
      if (c->height != -1) s->carriedGroups[k][s->carriedCounts[k]++] = *c;
    }
  }
  return stop;
}

void ZoomLevel(TrackEngineState* s, bool bordered, int32_t w, int32_t h) {
  qfImage* L = s->levelImages[0];
  const qfImage* G = s->grayImage;
  if (!bordered) {
    ZoomYUV420Y_bilinear(L->data, G->rowBytes, s->levelScaleQ10, L->rowBytes, G->data, w, h, G->width, G->height);
    return;
  }
  // The level is written 10 rows down and 10 columns in, leaving room for the frame on all sides.
  uint8_t* d = L->data + 10 * L->rowBytes + 10;
  ZoomYUV420Y_bilinear(d, G->rowBytes, s->levelScaleQ10, L->rowBytes, G->data, w, h, G->width, G->height);
  // The 10-pixel frame repeats the level's edge pixels, so windows cut by the edge see the face
  // continued rather than stale memory.
  for (int32_t y = 10; y < h + 10; ++y) {
    uint8_t* r = L->data + static_cast<intptr_t>(y) * L->rowBytes;
    std::memset(r, r[10], 10);
    std::memset(r + 10 + w, r[9 + w], 10);
  }
  // Copies whole rows of w + 20 bytes, so the side columns must be filled first; the corners get
  // their pixels from them.
  for (int32_t y = 0; y < 10; ++y) {
    std::memcpy(L->data + static_cast<intptr_t>(y) * L->rowBytes, L->data + 10 * L->rowBytes, static_cast<size_t>(w + 20));
    std::memcpy(L->data + static_cast<intptr_t>(h + 10 + y) * L->rowBytes, L->data + static_cast<intptr_t>(h + 9) * L->rowBytes,
                static_cast<size_t>(w + 20));
  }
}

// Shifts m right by pairs of bits until it fits the 256-entry table, then undoes half that shift.
// The shift by 4 at k = 0 shows entries scaled by 16. For m = 10000, k is 3 and the index 156; an
// entry of 199 would give 99. Negative input returns -1.
int32_t IntSqrt(int64_t m) {
  if (m < 0) return -1;
  int32_t k = 0;
  while ((m >> (2 * k)) > 255) ++k;
  const int32_t r = qfSquareRootTable[m >> (2 * k)];
  return k < 4 ? r >> (4 - k) : (k == 4 ? r : r << (k - 4));
}

}  // namespace

int32_t SparseScanPyramid(TrackEngineState* s, MHandle h, TrackTable* t, FaceTrackResult* out, QftResultCallback cb,
                          void* param, double sc) {
  s->carryLevel = 0;
  s->workTotal = 0;
  std::memset(s->carryCounts, 0, sizeof(s->carryCounts));
  for (int32_t& c : s->carriedCounts) c = 0;
  // 0 until a track turns up, then 1 so that the next turn leaves the orientation loop, and 2 from
  // then on. If orientation 1 of four finds a face, the other three are skipped and later levels
  // scan s->orientation alone.
  int32_t lock = t->count == 0 ? 0 : 2;
  bool first = true;
  const double s0 = sc;
  const int32_t W = s->grayImage->width, H = s->grayImage->height;
  // Each orientation's buffer is taken to hold twice windowListCapacity entries, to fit windows
  // and carried positions.
  const ScanCtx cx{h, s, t, out, cb, param, 2 * s->windowListCapacity};
  while (sc > 0.9999999999999998) {
    s->levelScale = sc;
    s->levelScaleQ10 = static_cast<int32_t>(sc * 1024);
    int32_t lw = static_cast<int32_t>(W / sc), lh = static_cast<int32_t>(H / sc);
    // True for the first level and the one after it, in mode 0. Starting from 1.728 the limit is
    // 1.34, so 1.728 and 1.44 are bordered and 1.2 is not.
    const bool bordered = sc > s0 * kShrink - 0.1 && s->searchMode == 0;
    ZoomLevel(s, bordered, lw, lh);
    s->borderedLevel = bordered ? 1 : 0;
    if (bordered) {
      lw += 20;
      lh += 20;
    }
    s->levelWidth = lw;
    s->levelHeight = lh;
    qfImage* L0 = s->levelImages[0];
    // The pyramid images below are built from this sparse integral, so it comes first. The full
    // integral is left as it was on carry levels, where no new windows are collected.
    iqfIntegralImage_8u16u_32s_C1R_SPARSE_FT(L0->data, L0->rowBytes, reinterpret_cast<uint16_t*>(s->sparseIntegral->data),
                                             s->sparseIntegral->rowBytes,
                                             s->carryLevel ? nullptr : reinterpret_cast<uint32_t*>(s->integralImage->data),
                                             s->integralImage->rowBytes, qfSize{lw, lh});
    for (uint32_t l = 1; l <= 3; ++l) fpqf_ComputeimgpyramidbasedonIntegral(s->levelImages[l], s->sparseIntegral, lw, lh, l, 0, 0);
    if (!s->darkApplied && s->searchMode == 0 && s->meanGray < 0) {
      if (s->lowLightPhase && !s->stillMode) {
        s->meanGray = 255;
      } else if (!s->carryLevel) {
        const uint32_t* Q = reinterpret_cast<const uint32_t*>(s->integralImage->data);
        const int32_t qs = s->integralImage->rowBytes / 4;
        // The corner entry is the sum over the whole level; divided by the area and passed through
        // the root, it gives the brightness figure. A negative meanGray stands for not yet
        // measured.
        const int64_t m = static_cast<int64_t>(Q[static_cast<intptr_t>(lh) * qs + lw]) / (int64_t{lw} * lh);
        s->meanGray = IntSqrt(m);
      }
    }
    static const int32_t kModes12[] = {1, 2, 3}, k7[] = {1, 2, 3, 4}, k8[] = {1, 2};
    for (int32_t i = 0; i < 4; ++i) {
      int32_t o;
      bool last;
      if (t->count > 0) {
        if (lock == 1) {
          lock = 2;
          break;
        }
        o = s->orientation;
        last = true;
      } else {
        const int32_t* lst;
        int32_t len;
        int32_t single = 0;
        switch (s->orientMode) {
          case 1: case 2: lst = kModes12; len = 3; break;
          case 3: single = 1; lst = &single; len = 1; break;
          case 4: single = 2; lst = &single; len = 1; break;
          case 5: single = 3; lst = &single; len = 1; break;
          case 6: single = 4; lst = &single; len = 1; break;
          // Mode 8 switches with the low bit of viewPhase between orientations 1 and 2 alone and
          // all four.
          case 8: if (s->viewPhase & 1) { lst = k8; len = 2; } else { lst = k7; len = 4; } break;
          case 9: single = s->orientation; lst = &single; len = 1; break;
          default: lst = k7; len = 4; break;
        }
        if (i >= len) break;
        o = lst[i];
        last = i == len - 1;
        if (last && lock == 1) {
          lock = 2;
          break;
        }
        // Set before the scan, so a track found in it leaves its orientation behind for the later
        // levels.
        s->orientation = o;
      }
      if (ScanOrientation(cx, o, first)) return 0;
      if (t->count > 0 && lock == 0) {
        if (o == 4) lock = s->orientMode < 7 ? 1 : 2;
        else if (o == 3) lock = (s->orientMode == 1 || s->orientMode == 2) ? 2 : 1;
        else lock = 1;
      }
      if (t->count > 0)
        for (int32_t& c : s->carriedCounts) c = 0;
      if (last) break;
    }
    // Levels alternate between collecting windows and classifying what was carried.
    s->carryLevel ^= 1;
    sc *= kShrink;
    bool any = false;
    for (int32_t o = 0; o < 4; ++o)
      for (int32_t v = 0; v < 3; ++v) any = any || s->carryCounts[o][v] != 0;
    // With nothing carried in views 0 to 2, the coming carry level is passed over and the next one
    // collects again: from 1.728 the scan goes straight to 1.2.
    if (!any) {
      sc *= kShrink;
      s->carryLevel ^= 1;
    }
    if (sc < 1.0) break;
    first = false;
  }
  return 0;
}

namespace {

// Runs the pyramid scan, then re-detects each track near its last place, and finally updates the
// table from new evidence or, failing that, from histograms. The four sequences live in a child
// storage and exist for this call only.
int32_t DriverCommon(MHandle h, TrackTable* t, TrackEngineState* s, FaceTrackResult* out, qfMemStorage* storage,
                     QftResultCallback cb, void* cbParam, QftAbortCallback abort, void* abortParam, bool twoScale) {
  s->nothingNew = 1;
  qfMemStorage* child = fpqf_qfCreateChildMemStorage(storage, h);
  if (!child) return kQftMemory;
  qfSeq** seqs[4] = {&s->seqCand, &s->seqWork, &s->seqGroup, &s->seqRects};
  for (qfSeq** q : seqs) {
    *q = fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(TrackCandidate), child, h);
    if (!*q) {
      // Sequences already created belong to the child storage, so their pointers must not outlive
      // its release.
      for (qfSeq** r : seqs) *r = nullptr;
      fpqf_qfReleaseMemStorage(&child, h);
      return kQftMemory;
    }
  }
  for (int32_t i = 0; i < s->maxFaces; ++i) t->updated[i] = 0;
  s->nextGroupLabel = 1;
  const int32_t W = s->grayImage->width, H = s->grayImage->height;
  const QVL_RECT saved = s->fineRegion;
  double start;
  bool whole;
  if (twoScale) {
    // Finds the largest power of 1.2 below the number of 20-pixel windows along the shorter side.
    // For 160x120, q is 5.95 and the start about 5.16, which leaves a level 23 pixels high.
    const double q = ((W < H ? W : H) - 1) / 20.0;
    if (q > 1.0) {
      double f = 1.0;
      while (f < q) f *= 1.2;
      start = f / 1.2;
    } else {
      // Below 1, so the pyramid runs no level at all on so small an image.
      start = kShrink;
    }
    for (int32_t& c : s->storedCounts) c = 0;
    whole = !s->cancelled;
  } else {
    if (s->burstActive && s->scaleParam > 15) start = 1.728;
    else if (s->searchMode == 3) start = (s->yawOn || s->rollOn) ? 1.2 : 1.728;
    else start = s->lowLightPhase ? 1.728 : 1.2;
    whole = s->yawOn || s->rollOn;
  }
  // Widens the search to the full detection image for the scan; the saved region is put back
  // straight afterwards.
  if (whole) s->fineRegion = {0, 0, W - 1, H - 1};
  SparseScanPyramid(s, h, t, out, cb, cbParam, start);
  s->fineRegion = saved;
  int32_t rc = kQftOk;
  // The scan's unclaimed groups are the new faces the priority admission below may put in place
  // of worse tracks; the re-detection empties the group sequence, so they are held apart first.
  qfSeq* leftovers = nullptr;
  if (!cb && s->fullDetection && s->outPriority) {
    leftovers = fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(TrackCandidate), child, h);
    // If the sequence could not be created the loop does not run, and the frame goes on without
    // priority admission.
    for (int32_t k = 0; leftovers && k < s->seqGroup->total; ++k) {
      const auto* g = static_cast<const TrackCandidate*>(fpqf_qfGetSeqElem(s->seqGroup, k, nullptr));
      if (MayOpenTrack(*g, s->orientation)) fpqf_qfSeqPush(leftovers, g, h);
    }
  }
  fpqf_qfClearSeq(s->seqGroup);
  if (!FormatInFamily(s->format)) {
    rc = kQftArg;
  } else {
    for (int32_t i = 0; i < t->count; ++i) {
      const QVL_RECT b = t->box[i];
      qfSparseCascade* c = CascadeOfView(s, t->view[i]);
      const int32_t fcx = BoxCx(b), fcy = BoxCy(b), fw = BoxW(b);
      // Tracks the scan has just refreshed, but which hold no positive histogram slot, are
      // confirmed in detection coordinates and dropped if that fails. The rest are searched for in
      // frame coordinates and kept on failure.
      if (t->updated[i] && t->hits[i] > 0 && t->verified[i] && t->histSlot[i] <= 0) {
        int32_t dcx, dcy, dsz;
        TransformImageCoordinatestoDetectionCoordinates(fcx, fcy, fw, s, &dcx, &dcy, &dsz);
        if (!LocalRedetectFace(h, c, t, s, i, dcx, dcy, dsz, 1)) DropTrack(t, i);
      } else {
        const int32_t before = t->updated[i];
        LocalRedetectFace(h, c, t, s, i, fcx, fcy, fw, 0);
        if (t->updated[i] != before) s->nothingNew = 0;
        // An abort ends the re-detection loop alone; the table update and the release of the
        // storage below still take place.
        if (abort && abort(nullptr, abortParam)) {
          s->cancelled = 1;
          break;
        }
      }
    }
    if (s->nothingNew) {
      if (t->count) UpdateTracksByHistogram(t, s);
    } else {
      // Noted before the update, which may open tracks; the chosen orientation is kept if an empty
      // table gained one.
      const bool empty = t->count == 0;
      int32_t o = s->orientation;
      if (empty) {
        // The orientation with the highest stored confidence wins, a tie goes to the lower number,
        // and 1 stands when nothing was stored.
        o = 1;
        int32_t best = 0;
        for (int32_t k = 0; k < 4; ++k)
          for (int32_t i = 0; i < s->storedCounts[k]; ++i)
            if (s->storedCands[k][i].confidence > best) {
              best = s->storedCands[k][i].confidence;
              o = k + 1;
            }
      }
      AssociateOrientationCandidates(h, t, s, o, out);
      PurifyFaceSeqEle(h, s->seqCand, s->seqWork);
      UpdateTracksWithDetections(h, s->seqCand, s->seqWork, t, s);
      StoreOrientationCandidates(s, o);
      if (empty && t->count) s->orientation = o;
      // Only a frame with new evidence admits; without it the groups are last frame's.
      if (leftovers) AdmitNewFacesByPriority(leftovers, t, s);
    }
  }
  if (leftovers) fpqf_qfClearSeq(leftovers);
  for (qfSeq** q : seqs) {
    fpqf_qfClearSeq(*q);
    *q = nullptr;
  }
  fpqf_qfReleaseMemStorage(&child, h);
  return rc;
}

}  // namespace

// Starts at a fixed scale of 1.2 or 1.728, unlike the TwoScale entry, which derives its start from
// the image size and clears the stored candidates first.
int32_t fpqf_qfSparseDetectObjects_FineScale(MHandle h, TrackTable* t, TrackEngineState* s, FaceTrackResult* out,
                                             qfMemStorage* storage, QftResultCallback cb, void* cbParam,
                                             QftAbortCallback abort, void* abortParam) {
  return DriverCommon(h, t, s, out, storage, cb, cbParam, abort, abortParam, false);
}
int32_t fpqf_qfSparseDetectObjects_TwoScale(MHandle h, TrackTable* t, TrackEngineState* s, FaceTrackResult* out,
                                            qfMemStorage* storage, QftResultCallback cb, void* cbParam,
                                            QftAbortCallback abort, void* abortParam) {
  return DriverCommon(h, t, s, out, storage, cb, cbParam, abort, abortParam, true);
}

// Must agree with the view table in ScanOrientation. View 5 and any unlisted number get
// smallCascade.
qfSparseCascade* CascadeOfView(const TrackEngineState* s, int32_t view) {
  switch (view) {
    case 0: return s->frontalCascade;
    case 1: return s->yaw60Cascade;
    case 2: return s->yawn60Cascade;
    case 3: return s->roll30Cascade;
    case 4: return s->rolln30Cascade;
    default: return s->smallCascade;
  }
}

bool FormatInFamily(uint32_t f) {
  switch (f) {
    case 0x101: case 0x105: case 0x201: case 0x204: case 0x302: case 0x501: case 0x503: case 0x601: case 0x603:
    case 0x605: case 0x801: case 0x802: case 0x803: case 0x901: case 0xA01: return true;
    default: return false;
  }
}

}  // namespace nce::track
