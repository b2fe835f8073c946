// Haar check of weakly supported new faces: the face is zoomed to about 29 pixels into a 50 x 50
// patch, the Haar cascade of its model runs at five scales around the centre, and two hits that
// are the same face confirm it; otherwise it is removed. Also the bar-response map of the patch.
#include <cstring>

#include "detect/integral.h"
#include "detect/still/qfd_state.h"

namespace nce::qfd {
namespace {

struct HaarTrial {
  double scale;
  int32_t index;  // the cascade's scale index (entry k: 1.2^(4 - k))
  int32_t ws;     // window side trunc(20 * scale + 0.5)
  int32_t step;   // Q10
};

// The likely size first: the face is zoomed to the window of scale 1.44.
constexpr HaarTrial kTrials[5] = {
    {1.44, 2, 29, 1024}, {1.728, 1, 35, 1536}, {1.2, 3, 24, 1024}, {2.0736, 0, 41, 1536}, {1.0, 4, 20, 1024}};

qfHaarCascade* CascadeOfModel(FDState* s, int32_t model) {
  switch (model) {
    case kModelFrontal: case kModelSmall: return s->haar[0];
    case kModelYaw60: return s->haar[1];
    case kModelYawn60: return s->haar[2];
    case kModelRoll30: return s->haar[3];
    case kModelRolln30: return s->haar[4];
    default: return nullptr;
  }
}

}  // namespace

int32_t FDGroupSeqElement(MHandle, qfSeq* hits, FDState* s, FDCandidate* rec) {
  const int32_t total = SeqCount(hits);
  if (total < 1) return 0;
  FDCandidate* n = CandAt(hits, total - 1);
  if (total < 2) {
    n->h = s->pairTag++;
    return 0;
  }
  FDCandidate* e = nullptr;
  for (int32_t i = total - 2; i >= 0 && !e; --i)
    if (IsSameFaceFD(CandAt(hits, i), n, nullptr)) e = CandAt(hits, i);
  if (!e || e->h == 0) {
    n->h = s->pairTag++;
    return 0;
  }
  if (e->h == -1) {
    n->h = -1;
    return 0;
  }
  e->h = n->h = -1;
  const int32_t w = ((e->w + n->w) * 2 + 2) >> 2;
  *rec = {e->conf > n->conf ? e->conf : n->conf, e->code, ((e->x + n->x) * 2 + 2) >> 2, ((e->y + n->y) * 2 + 2) >> 2,
          w, w, 2};
  return 1;
}

void fpqf_GetHaarEdgeSumMap(FDState* s, int32_t mode) {
  if (!s) return;
  const bool horizontal = mode < 2;
  qfImage* map = s->edgeMap[horizontal ? 0 : 1];
  qfImage* mapSum = s->edgeMapSum[horizontal ? 0 : 1];
  qfMat src{};
  if (!map || !mapSum || !map->data || map->depth != QF_DEPTH_8U || map->channels != 1 || !s->patchSum ||
      !fpqf_qfGetMat(s->patchSum, &src, nullptr) || (src.type & QF_MAT_TYPE_MASK) != QF_32S)
    return;
  // Across the bar the box holds three sampled intervals of 3 pixels, along it two of 2.
  constexpr int32_t kAcross = 9, kAlong = 4, kThird = 3;
  const int32_t boxW = horizontal ? kAlong : kAcross, boxH = horizontal ? kAcross : kAlong;
  const int32_t stepX = horizontal ? 2 : 3, stepY = horizontal ? 3 : 2;
  const int32_t W = src.cols - 1, H = src.rows - 1;  // pixels the integral covers
  const int32_t nx = W >= boxW ? (W - boxW) / stepX + 1 : 0, ny = H >= boxH ? (H - boxH) / stepY + 1 : 0;
  auto I = [&src](int32_t row, int32_t col) {
    return *reinterpret_cast<const uint32_t*>(src.data + static_cast<ptrdiff_t>(row) * src.step + 4 * col);
  };
  // Sums of the patch stay far below 2^31: differences modulo 2^32 are exact.
  auto box = [&I](int32_t x, int32_t y, int32_t w, int32_t h) {
    return static_cast<int32_t>(I(y, x) - I(y, x + w) - I(y + h, x) + I(y + h, x + w));
  };
  for (int32_t j = 0; j < map->height; ++j) {
    uint8_t* row = map->data + static_cast<ptrdiff_t>(j) * map->rowBytes;
    for (int32_t i = 0; i < map->width; ++i) {
      int32_t v = 0;
      if (i < nx && j < ny) {
        const int32_t x = stepX * i, y = stepY * j;
        const int32_t middle = horizontal ? box(x, y + kThird, boxW, kThird) : box(x + kThird, y, kThird, boxH);
        v = (box(x, y, boxW, boxH) - 3 * middle) >> 4;
        v = v < 0 ? 0 : (v > 255 ? 255 : v);
      }
      row[i] = static_cast<uint8_t>(v);
    }
  }
  fpqf_qfIntegral(map, mapSum, nullptr);
}

void VerifyFacesByHaarFD(MHandle h, FDFaceList* list, FDState* s) {
  int32_t o = s->orientation;
  qfSeq* hits = s->candidates[o - 1];
  fpqf_qfClearSeq(hits);
  for (int32_t i = 0; i < list->count; ++i) {
    if (!list->admitted[i] || list->verified[i]) continue;
    int32_t model = list->codes[i] - 16 * o;
    int32_t runO = o;
    qfHaarCascade* c = CascadeOfModel(s, model);
    if (!c) {
      // A face listed under another orientation is checked in its own.
      runO = (list->codes[i] + 1) >> 4;
      model = list->codes[i] - 16 * runO;
      c = (runO >= 1 && runO <= 4) ? CascadeOfModel(s, model) : nullptr;
    }
    QVL_RECT& box = list->rects[i];
    bool confirmed = false;
    if (c) {
      float f = static_cast<float>(box.right - box.left + 1) / 29.0f;
      if (f < 1.0f) f = 1.0f;
      const int32_t cx = (box.left + box.right + 1) >> 1, cy = (box.top + box.bottom + 1) >> 1;
      // The zoom writes only where the face's surroundings lie inside the image; the rest of the
      // patch must not keep the face checked before this one.
      std::memset(s->patch->data, 0, static_cast<size_t>(s->patch->rowBytes) * s->patch->height);
      ZoomFDYUV420Y_bilinear_rect(f, s->patch->data, s->patch->rowBytes, s->zoomed->data, s->zoomed->rowBytes, s->zw,
                                  s->zh, kPatchSide, kPatchSide, cx, cy);
      fpqf_qfIntegral_smallrect(s->patch, s->patchSum, s->patchSquare);
      const int32_t k = static_cast<int32_t>(f * 1024.0f);
      s->pairTag = 1;
      for (const HaarTrial& t : kTrials) {
        if (confirmed) break;
        qfSetImagesForHaarClassifierCascade(c, t.scale);
        const int32_t cc = kPatchSide / 2;
        int32_t start = cc - (t.ws >> 2) - (t.ws >> 1) + 1;
        start = start < 0 ? 0 : start;
        const int32_t end = cc + (t.ws >> 2) - (t.ws >> 1) < kPatchSide - t.ws ? cc + (t.ws >> 2) - (t.ws >> 1)
                                                                               : kPatchSide - t.ws;
        bool failed = false;
        for (int32_t Y = start * 1024; Y < end * 1024 && !confirmed && !failed; Y += t.step) {
          for (int32_t X = start * 1024; X < end * 1024 && !confirmed && !failed; X += t.step) {
            const int32_t px = (X + 512) >> 10, py = (Y + 512) >> 10;
            int32_t conf = 0;
            if (qfRunLUTHaarClassifierCascade(c, qfPoint{px, py}, runO, t.index, &conf) < 1) continue;
            int32_t x = cx + ((k * (px - cc) + 512) >> 10), y = cy + ((k * (py - cc) + 512) >> 10);
            int32_t size = (t.ws * k + 512) >> 10;
            if (x < 0) x = 0;
            if (x + size >= s->zw) size = s->zw - 1 - x;
            if (y < 0) y = 0;
            if (y + size >= s->zh && s->zh - 1 - y < size) size = s->zh - 1 - y;
            const FDCandidate hit{conf, model + 16 * runO, x, y, size, 0, 1};
            if (!fpqf_qfSeqPush(hits, &hit, h)) {
              s->memoryShort = 1;
              failed = true;
              break;
            }
            FDCandidate pair{};
            if (!FDGroupSeqElement(h, hits, s, &pair)) continue;
            CutMaskFD(s, pair.x, pair.y, pair.w);
            const int32_t side = 2 * (pair.w >> 1);
            // The confirmed box stays inside the zoomed image.
            box = {pair.x < 0 ? 0 : pair.x, pair.y < 0 ? 0 : pair.y,
                   pair.x + side > s->zw - 1 ? s->zw - 1 : pair.x + side,
                   pair.y + side > s->zh - 1 ? s->zh - 1 : pair.y + side};
            confirmed = true;
          }
        }
        if (failed) break;
      }
    }
    fpqf_qfClearSeq(hits);
    if (!confirmed) {
      list->admitted[i] = 0;
      box = {0, 0, 0, 0};
    }
    list->verified[i] = 1;
  }
}

}  // namespace nce::qfd
