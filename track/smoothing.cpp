// Level-and-trend smoothing of the measured boxes into the reported ones, and admission of new
// faces into a full table by priority.
#include <cmath>
#include <cstdlib>

#include "track/track_ops.h"

namespace nce::track {
namespace {

// Drops ten fractional bits, rounding halves upwards: 1536 becomes 2 and -1536 becomes -1.
inline int32_t Q10(int64_t v) { return static_cast<int32_t>((v + 512) >> 10); }

void SmoothTrack(TrackTable* t, int32_t i) {
  const QVL_RECT& b = t->box[i];
  const int32_t w = b.right - b.left + 1, cx = BoxCx(b), cy = BoxCy(b);
  // The first hit has no past to blend with, so the measurement becomes the level as it stands.
  if (t->hits[i] == 1) {
    t->sizeLevel[i] = w;
    t->cxLevel[i] = cx;
    t->cyLevel[i] = cy;
    return;
  }
  const int32_t* m = t->motion[i];
  // A quarter of the sum, with the current width counted twice: 96, 100 and 104 give (96 + 200 +
  // 104) / 4 = 100.
  const int32_t S = Q10(int64_t{m[4] + 2 * w + m[5]} * 256);
  // About 70% prediction and 30% measurement; 717 + 307 = 1024. Level 100, trend 0 and S = 110
  // give 103.
  const int32_t L = Q10(int64_t{t->sizeLevel[i] + t->sizeTrend[i]} * 717 + int64_t{S} * 307);
  // Needs the old level, so it has to run before the level is overwritten. In the same example the
  // rise of 3 makes the trend 1.
  t->sizeTrend[i] = Q10(int64_t{t->sizeTrend[i]} * 614 + int64_t{L - t->sizeLevel[i]} * 410);
  t->sizeLevel[i] = L;
  const int32_t a = t->alpha, be = t->beta;
  // 341/1024 is just under a third: three centres of 1000 average to 999.
  const int32_t X = Q10(int64_t{cx + m[0] + m[1]} * 341);
  const int32_t Cx = Q10(int64_t{1024 - a} * (t->cxLevel[i] + t->cxTrend[i]) + int64_t{a} * X);
  t->cxTrend[i] = Q10(int64_t{1024 - be} * t->cxTrend[i] + int64_t{Cx - t->cxLevel[i]} * be);
  t->cxLevel[i] = Cx;
  const int32_t Y = Q10(int64_t{cy + m[2] + m[3]} * 341);
  const int32_t Cy = Q10(int64_t{1024 - a} * (t->cyLevel[i] + t->cyTrend[i]) + int64_t{a} * Y);
  t->cyTrend[i] = Q10(int64_t{1024 - be} * t->cyTrend[i] + int64_t{Cy - t->cyLevel[i]} * be);
  t->cyLevel[i] = Cy;
}

}  // namespace

void fpqf_qfExpSmooth(FaceTrackResult* result, TrackTable* t, TrackEngineState* s) {
  int32_t k = 0;
  const int32_t longer = s->frameWidth > s->frameHeight ? s->frameWidth : s->frameHeight;
  for (int32_t i = 0; i < t->count; ++i) {
    if (t->updated[i] == 1) {
      // Marks the measurement as used, so another call before the next update does not smooth it
      // in twice.
      t->updated[i] = 2;
      SmoothTrack(t, i);
    }
    if (t->hits[i] < 1 || !t->verified[i]) continue;
    const int32_t h = t->sizeLevel[i] >> 1;
    QVL_RECT B = {t->cxLevel[i] - h, t->cyLevel[i] - h, t->cxLevel[i] + h, t->cyLevel[i] + h};
    const QVL_RECT& P = t->shownBox[i];
    const int64_t pw = int64_t{P.right} - P.left + 1;
    const int64_t dx = std::llabs(int64_t{BoxCx(P)} - t->cxLevel[i]);
    const int64_t dy = std::llabs(int64_t{BoxCy(P)} - t->cyLevel[i]);
    // Large faces must move more than a tenth of the shown width before the box follows, smaller
    // ones more than a twentieth. With pw = 100 and f = 20, a shift of 5 is held and 6 is shown.
    const int64_t f = (5 * int64_t{t->sizeLevel[i]} > longer) ? 10 : 20;
    const bool moved = pw < f * dx || pw < f * dy;
    // A size change must exceed a fifth: from 100, a size of 120 is held and 121 is shown.
    const bool resized = pw < 5 * std::llabs(pw - t->sizeLevel[i]);
    if (moved || resized) t->shownBox[i] = B;
    else B = t->shownBox[i];
    if (t->view[i] == 5) {
      const int32_t ccx = BoxCx(B), ccy = BoxCy(B);
      // Widens the reported copy only; shownBox keeps the unwidened box. A width of 101 gives half
      // = 65 and a new width of 131.
      const int32_t half = static_cast<int32_t>(((B.right - B.left + 1) >> 1) * 1.3 + 0.5);
      B = {ccx - half, ccy - half, ccx + half, ccy + half};
    }
    const int32_t hw = (B.right - B.left + 1) >> 1;
    const QVL_RECT& A = s->outputArea;
    if (B.left < A.left) B.left = A.left;
    if (B.top < A.top) B.top = A.top;
    if (B.right > A.right) B.right = A.right;
    if (B.bottom > A.bottom) B.bottom = A.bottom;
    // Not a break: the remaining tracks still need their smoothing and shown boxes brought up to
    // date.
    if (k >= s->maxFaces) continue;
    result->rects[k] = B;
    // The entry counts if clipping left more than half the box each way; otherwise the next face
    // overwrites it. With hw = 50 and left = 0, right = 60 stays and right = 50 goes.
    if (hw + B.left < B.right && hw + B.top < B.bottom) ++k;
  }
  result->count = k;
  if (k > 0) result->orientation = s->orientation;
  if (result->count > s->outNumber) result->count = s->outNumber;
}

void AdmitNewFacesByPriority(qfSeq* cands, TrackTable* t, TrackEngineState* s) {
  const int32_t fx = s->frameWidth >> 1, fy = s->frameHeight >> 1;
  for (int32_t e = 0; e < cands->total; ++e) {
    const auto* c = static_cast<const TrackCandidate*>(fpqf_qfGetSeqElem(cands, e, nullptr));
    const QVL_RECT box = {c->x, c->y, c->x + c->width - 1, c->y + c->height - 1};
    if (t->count < s->maxFaces) {
      OpenTrack(t, t->count, box, c->view, GetHistMode(s, 0, 0, 0));
      ++t->count;
      continue;
    }
    const bool central = (s->outPriority & 1) != 0;
    // A higher score is worse: distance from the frame centre, or the negated width so that small
    // faces lose.
    auto trackScore = [&](int32_t i) -> int64_t {
      const QVL_RECT& b = t->box[i];
      return central ? int64_t{std::abs(BoxCx(b) - fx)} + std::abs(BoxCy(b) - fy) : -int64_t{BoxW(b)};
    };
    const int64_t cs = central ? int64_t{std::abs(c->x + (c->width >> 1) - fx)} + std::abs(c->y + (c->height >> 1) - fy)
                               : -int64_t{c->width};
    int32_t worst = -1;
    // Starting from the candidate's own score means that a tie keeps the track. A 50-wide
    // candidate against tracks of 40 and 60 scores -50 and replaces the 40, which scores -40.
    int64_t worstScore = cs;
    for (int32_t i = 0; i < t->count; ++i) {
      const int64_t sc = trackScore(i);
      if (sc > worstScore) {
        worstScore = sc;
        worst = i;
      }
    }
    if (worst < 0) continue;
    // A new face: it takes the candidate's view and the frame's colour mode, not those of the
    // track it replaces; that track's colour slot goes back.
    OpenTrack(t, worst, box, c->view, GetHistMode(s, 0, 0, 0));
  }
}

}  // namespace nce::track
