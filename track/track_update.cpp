// Settles the track table after a full detection: tracks take the best detection inside them,
// follow their colour otherwise, or are dropped; unclaimed detections may open new tracks.
#include <cstring>

#include "track/track_ops.h"

namespace nce::track {

bool ClusterCandidates(qfSeq* work, qfSeq* scratch, int32_t orientation, MHandle h);
int32_t PickByPriority(qfSeq* seq, const int32_t* flags, TrackEngineState* s);

namespace {

TrackCandidate* Elem(qfSeq* s, int32_t i) { return static_cast<TrackCandidate*>(fpqf_qfGetSeqElem(s, i, nullptr)); }

bool CentreIn(const TrackCandidate& c, const QVL_RECT& z) {
  const int32_t x = c.x + c.width / 2, y = c.y + c.height / 2;
  return x >= z.left && x <= z.right && y >= z.top && y <= z.bottom;
}

void Claim(qfSeq* cand, int32_t* marks, const QVL_RECT& z) {
  for (int32_t k = 0; k < cand->total; ++k)
    if (!marks[k] && CentreIn(*Elem(cand, k), z)) marks[k] = 1;
}

}  // namespace

void UpdateTracksWithDetections(MHandle h, qfSeq* cand, qfSeq* work, TrackTable* t, TrackEngineState* s) {
  const int32_t nc = cand->total;
  int32_t* marks = static_cast<int32_t*>(fpqf_qfAlloc(static_cast<uint32_t>(nc) * 4 + 4, h));
  if (!marks) {  // without marks the table stays as the scan left it
    s->memoryShort = 1;
    return;
  }
  std::memset(marks, 0, static_cast<size_t>(nc) * 4 + 4);
  const int32_t o = s->orientation;
  const int32_t FW = s->frameWidth, FH = s->frameHeight;
  for (int32_t i = 0; i < t->count; ++i) {
    const QVL_RECT b = t->box[i];
    const int32_t w = BoxW(b);
    if (t->updated[i]) {
      Claim(cand, marks, ClaimZone(b, w / 3, o));
      continue;
    }
    if (!t->verified[i]) continue;
    int32_t win = -1, best = 0;
    for (int32_t k = 0; k < nc; ++k) {
      if (marks[k]) continue;
      const TrackCandidate& c = *Elem(cand, k);
      if (!CentreIn(c, b)) continue;
      marks[k] = 1;
      const float f = static_cast<float>(c.width) * static_cast<float>(c.width) / (static_cast<float>(w) * static_cast<float>(w)) - 1.0f;
      const int32_t score = static_cast<int32_t>((1.0f - f * f / 5.0f) * static_cast<float>(c.confidence));
      if (score > 0 && (win < 0 || score > best)) {
        win = k;
        best = score;
      }
    }
    if (win >= 0) {
      TrackCandidate G = *Elem(cand, win);
      const int64_t gw2 = int64_t{G.width} * G.width, w2 = int64_t{w} * w;
      if (2 * gw2 < w2 || 2 * w2 < gw2) {
        G.x = (G.x + (G.width >> 1)) - (w >> 1);
        G.y = (G.y + (G.height >> 1)) - (w >> 1);
        G.width = G.height = w;
        if (G.x < 0) G.x = 0;
        if (G.y < 0) G.y = 0;
        if (G.x + w - 1 > FW - 1) G.x = FW - w;
        if (G.y + w - 1 > FH - 1) G.y = FH - w;
      }
      t->updated[i] = 1;
      t->misses[i] = 0;
      AddHit(t, i);
      t->view[i] = G.view;
      if (t->hits[i] == 2) t->sizeTrend[i] = t->cxTrend[i] = t->cyTrend[i] = 0;
      ShiftMotion(t, i);
      t->box[i] = {G.x, G.y, G.x + G.width - 1, G.y + G.height - 1};
      Claim(cand, marks, ClaimZone(t->box[i], G.width / 2, o));
    } else if (MeanShiftUpdateTrack(t, s, i, false)) {
      Claim(cand, marks, t->box[i]);
    }
  }
  CompactTrackTable(t, s->maxFaces);
  if (t->count >= s->maxFaces || (s->framesSinceFull != 0 && t->count != 0)) {
    fpqf_qfFree(reinterpret_cast<void**>(&marks), h);
    return;
  }
  fpqf_qfClearSeq(work);
  for (int32_t k = 0; k < nc; ++k)
    if (!marks[k]) fpqf_qfSeqPush(work, Elem(cand, k), h);
  fpqf_qfFree(reinterpret_cast<void**>(&marks), h);
  if (work->total == 0) {
    fpqf_qfClearSeq(cand);
    return;
  }
  if (!ClusterCandidates(work, cand, o, h)) s->memoryShort = 1;
  const int32_t nw = work->total;
  int32_t* flags = static_cast<int32_t*>(fpqf_qfAlloc(static_cast<uint32_t>(nw) * 4 + 4, h));
  fpqf_qfClearSeq(cand);
  if (!flags) {
    s->memoryShort = 1;
    return;
  }
  for (int32_t k = 0; k < nw; ++k) {
    const TrackCandidate& c = *Elem(work, k);
    flags[k] = (c.count > 1 || c.confidence > 115) ? 2 : 1;
  }
  while (t->count < s->maxFaces) {
    const int32_t k = PickByPriority(work, flags, s);
    if (k < 0) break;
    flags[k] = 0;
    const TrackCandidate& c = *Elem(work, k);
    const QVL_RECT K = {c.x, c.y, c.x + c.width - 1, c.y + c.height - 1};
    const int64_t ka = int64_t{c.width} * c.height;
    bool belongs = false;
    for (int32_t i = 0; i < t->count && !belongs; ++i) {
      const QVL_RECT& b = t->box[i];
      const int32_t ix0 = K.left > b.left ? K.left : b.left, ix1 = K.right < b.right ? K.right : b.right;
      const int32_t iy0 = K.top > b.top ? K.top : b.top, iy1 = K.bottom < b.bottom ? K.bottom : b.bottom;
      if (!(ix0 < ix1 && iy0 < iy1)) continue;
      const int64_t inter2 = 2 * int64_t{ix1 - ix0 + 1} * (iy1 - iy0 + 1);
      const int64_t ta = int64_t{b.right - b.left + 1} * (b.bottom - b.top + 1);
      if (inter2 > ta || inter2 > ka) {
        belongs = true;
        if (t->misses[i] != 0) t->box[i] = K;
      }
    }
    if (belongs) continue;
    OpenTrack(t, t->count, K, c.view, GetHistMode(s, 0, 0, 0));
    ++t->count;
  }
  for (int32_t k = 0; k < nw; ++k)
    if (flags[k]) fpqf_qfSeqPush(cand, Elem(work, k), h);
  fpqf_qfFree(reinterpret_cast<void**>(&flags), h);
}

}  // namespace nce::track
