// Re-detection of one tracked face in a small zoomed patch cut around it, and the tracking step
// of frames without full detection.
#include <cstring>

#include "detect/integral.h"
#include "track/track_ops.h"
#include "track/zoom_family.h"

namespace nce::track {
namespace {

struct Attempt {
  float divisor, d, step;
};
const Attempt kSchedule[11] = {{20.0f, 1.2f, 1.0f},  {24.0f, 1.44f, 1.0f}, {16.67f, 1.0f, 1.5f}, {28.8f, 1.0f, 1.0f},
                               {13.89f, 1.0f, 1.0f}, {34.56f, 1.0f, 1.0f}, {11.57f, 1.0f, 1.0f}, {41.47f, 1.0f, 1.0f},
                               {9.64f, 1.0f, 1.0f},  {49.76f, 1.0f, 1.0f}, {8.03f, 1.0f, 1.0f}};

}  // namespace

int32_t LocalRedetectFace(MHandle h, qfSparseCascade* cascade, TrackTable* t, TrackEngineState* s, int32_t i, int32_t cx,
                          int32_t cy, int32_t size, int32_t mode) {
  const WindowZoomFn nn = WindowZoomForFormat(s->format);
  if (!nn || !cascade) return 0;
  const int32_t L = mode == 0 ? 1 : 2;
  if (s->seqGroup->total) fpqf_qfClearSeq(s->seqGroup);
  const int32_t savedStages = cascade->stageCount;
  s->nextGroupLabel = 1;
  int32_t found = 0;
  const int32_t attempts = mode == 0 ? 11 : 3;
  qfImage* P = s->patchImages[0];
  const bool planar = s->format == 0x601 || s->format == 0x603 || s->format == 0x605 || (s->format >= 0x801 && s->format <= 0x803);
  for (int32_t a = 0; a < attempts && !found; ++a) {
    const Attempt& at = kSchedule[a];
    const float f = static_cast<float>(size) / at.divisor;
    if (f < 1.0f && size <= 20) continue;
    std::memset(P->data, 0, static_cast<size_t>(P->rowBytes) * P->height);
    if (mode == 0) {
      const int32_t pitch = s->frame->pitch[0];
      nn(P->data, P->rowBytes, s->frame->plane[0], pitch, s->frameWidth, s->frameHeight, kPatchSide, kPatchSide, f, cx, cy);
      (void)planar;
    } else {
      const qfImage* G = s->grayImage;
      ZoomYUV420Y_bilinear_rect(P->data, P->rowBytes, G->data, G->rowBytes, G->width, G->height, kPatchSide, kPatchSide, f, cx, cy);
    }
    if (t->logModel[i] && s->lowLightPhase == 0) LogTransform(P, P, t->logModel[i]);
    iqfIntegralImage_8u16u_32s_C1R_SPARSE_FT(P->data, P->rowBytes, reinterpret_cast<uint16_t*>(s->patchIntegral->data),
                                             s->patchIntegral->rowBytes, reinterpret_cast<uint32_t*>(s->integralImage->data),
                                             s->integralImage->rowBytes, qfSize{kPatchSide, kPatchSide});
    for (uint32_t l = 1; l <= 3; ++l)
      fpqf_ComputeimgpyramidbasedonIntegral(s->patchImages[l], s->patchIntegral, kPatchSide, kPatchSide, l, 0, 0);
    const int32_t D = static_cast<int32_t>(at.d * 20.0f);
    int32_t lo = 20 - (D >> L) - (D >> 1) + 1, hi = 20 + (D >> L) + (D >> 1);
    lo = lo < 0 ? 0 : lo;
    hi = hi > kPatchSide - 20 ? kPatchSide - 20 : hi;
    // The first tracking attempt runs a short prefix, never more stages than the cascade has.
    cascade->stageCount = (a == 0 && mode == 0) ? (savedStages < 10 ? savedStages : 10) : savedStages;
    const int32_t step = static_cast<int32_t>(at.step * 1024.0f);
    for (int32_t vy = lo << 10; vy < (hi << 10) && !found; vy += step) {
      const int32_t y = (vy + 512) >> 10;
      for (int32_t vx = lo << 10; vx < (hi << 10) && !found; vx += step) {
        const int32_t x = (vx + 512) >> 10;
        if (x > kPatchSide - 20 || y > kPatchSide - 20) continue;
        int32_t conf = 0;
        if (fpqf_qfRunLUTSparseClassifierCascade(cascade, qfPoint{x, y}, s->orientation, &conf) < 1) continue;
        const TrackCandidate c = {conf, t->view[i], x, y, 20, 0, 1};
        if (!fpqf_qfSeqPush(s->seqGroup, &c, h)) {
          fpqf_qfClearSeq(s->seqGroup);
          cascade->stageCount = savedStages;
          return 0;
        }
        TrackCandidate g;
        if (!GroupSeqElement(h, s->seqGroup, s, &g)) continue;
        const int32_t k = static_cast<int32_t>(f * 1024.0);
        const int32_t X = cx + (((g.x - 20) * k + 512) >> 10), Y = cy + (((g.y - 20) * k + 512) >> 10);
        int32_t sz = (k * g.width + 512) >> 10, hh = (k * g.width + 512) >> 11;
        int32_t ccx = X + hh, ccy = Y + hh;
        if (mode == 1) {
          int32_t ox, oy, os;
          TransformDetectionCoordinatestoImageCoordinates(X + hh, Y + hh, sz, s, &ox, &oy, &os);
          ccx = ox;
          ccy = oy;
          sz = os;
          hh = os >> 1;
        }
        const QVL_RECT box = {ccx - hh, ccy - hh, ccx + hh, ccy + hh};
        bool clash = false;
        for (int32_t j = 0; j < t->count && !clash; ++j)
          clash = j != i && t->updated[j] && RectOverlapClass(box, t->box[j]) == 2;
        if (clash) continue;
        const int32_t dark = GetHistMode(s, g.x, g.y, 20);
        if (mode == 0) {
          t->misses[i] = 0;
          t->updated[i] = 1;
          AddHit(t, i);
          if (t->hits[i] == 2) t->sizeTrend[i] = t->cxTrend[i] = t->cyTrend[i] = 0;
          ShiftMotion(t, i);
          t->darkModel[i] = (dark == (t->darkModel[i] & 1)) ? (t->darkModel[i] & 1) : dark + 2;
        } else {
          t->darkModel[i] = dark;
        }
        const int32_t half = sz >> 1;
        QVL_RECT nb = {ccx - half, ccy - half, ccx + half, ccy + half};
        if (s->lowLightPhase) t->logModel[i] = s->lowLightPhase;
        nb.left = nb.left < 0 ? 0 : nb.left;
        nb.top = nb.top < 0 ? 0 : nb.top;
        nb.right = nb.right > s->frameWidth - 1 ? s->frameWidth - 1 : nb.right;
        nb.bottom = nb.bottom > s->frameHeight - 1 ? s->frameHeight - 1 : nb.bottom;
        t->box[i] = nb;
        found = 1;
      }
    }
  }
  if (s->seqGroup->total) fpqf_qfClearSeq(s->seqGroup);
  cascade->stageCount = savedStages;
  return found;
}

int32_t fpqf_LocalSparseFaceDetect(MHandle h, TrackTable* t, TrackEngineState* s, qfMemStorage* storage,
                                   QftAbortCallback abort, void* abortParam) {
  for (int32_t i = 0; i < s->maxFaces; ++i) t->updated[i] = 0;
  qfMemStorage* child = fpqf_qfCreateChildMemStorage(storage, h);
  if (!child) return kQftMemory;
  qfSeq* first = fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(TrackCandidate), child, h);
  s->seqGroup = first ? fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(TrackCandidate), child, h) : nullptr;
  if (!first || !s->seqGroup) {
    s->seqGroup = nullptr;
    fpqf_qfReleaseMemStorage(&child, h);
    return kQftMemory;
  }
  int32_t rc = kQftOk;
  if (s->trackingFaceLevel != 0 && t->count > 0) {
    const int32_t n = t->count;
    const bool all = n < 4 || s->trackingFaceLevel == 2;
    const int32_t howMany = all ? n : 3;
    const int32_t start = all ? 0 : s->redetectNext % n;
    if (!FormatInFamily(s->format)) {
      rc = kQftArg;
    } else {
      int32_t done = 0;
      for (int32_t k = 0; k < howMany; ++k) {
        const int32_t i = (start + k) % n;
        const QVL_RECT b = t->box[i];
        LocalRedetectFace(h, CascadeOfView(s, t->view[i]), t, s, i, BoxCx(b), BoxCy(b), BoxW(b), 0);
        done = k + 1;
        if (abort && abort(nullptr, abortParam)) {
          s->cancelled = 1;
          break;
        }
      }
      if (done) s->redetectNext = (start + done) % n;
    }
  }
  if (rc == kQftOk) {
    for (int32_t i = 0; i < t->count; ++i)
      if (!t->updated[i]) MeanShiftUpdateTrack(t, s, i);
    CompactTrackTable(t, s->maxFaces);
  }
  fpqf_qfClearSeq(first);
  fpqf_qfClearSeq(s->seqGroup);
  s->seqGroup = nullptr;
  fpqf_qfReleaseMemStorage(&child, h);
  return rc;
}

}  // namespace nce::track
