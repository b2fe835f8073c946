// Grouping of classifier hits into candidates and their association with the tracks, the
// candidate lists carried between frames, and the tracked boxes of the current level.
#include <cstring>

#include "norvale/mmem.h"
#include "track/track_ops.h"

namespace nce::track {
namespace {

TrackCandidate* Elem(qfSeq* s, int32_t i) { return static_cast<TrackCandidate*>(fpqf_qfGetSeqElem(s, i, nullptr)); }

// Confidence and view of a merged pair.
void MergeRule(const TrackCandidate& e, const TrackCandidate& n, TrackCandidate* g) {
  const int32_t hi = e.confidence > n.confidence ? e.confidence : n.confidence;
  if (e.view == n.view) {
    g->view = e.view;
    g->confidence = hi;
  } else if (e.view == 0 && e.confidence + 29 >= n.confidence) {
    g->view = 0;
    g->confidence = hi;
  } else if (n.view == 0 && n.confidence + 29 >= e.confidence) {
    g->view = 0;
    g->confidence = hi;
  } else if (n.confidence > e.confidence) {
    g->view = n.view;
    g->confidence = n.confidence;
  } else {
    g->view = e.view;
    g->confidence = e.confidence;
  }
}

void MergeGeometry(const TrackCandidate& e, const TrackCandidate& n, TrackCandidate* g) {
  g->x = ((e.x + n.x) * 2 + 2) >> 2;
  g->y = ((e.y + n.y) * 2 + 2) >> 2;
  g->width = g->height = ((e.width + n.width) * 2 + 2) >> 2;
  g->count = 2;
}

// Labels the newest hit; returns the index of its partner when it merges, else -1.
int32_t LabelNewest(qfSeq* seq, TrackEngineState* s) {
  const int32_t n = seq->total;
  TrackCandidate* N = Elem(seq, n - 1);
  if (n < 2) {
    N->height = s->nextGroupLabel++;
    return -1;
  }
  int32_t found = -1;
  for (int32_t k = n - 2; k >= 0; --k)
    if (IsSameFaceRect(*Elem(seq, k), *N)) {
      found = k;
      break;
    }
  if (found >= 0) N->height = Elem(seq, found)->height;
  if (N->height == 0) {
    N->height = s->nextGroupLabel++;
    return -1;
  }
  if (N->height == -1) return -1;
  return found;
}

bool InZone(const TrackCandidate& g, const QVL_RECT& z, bool useHeight) {
  const int32_t cx = g.x + g.width / 2, cy = g.y + (useHeight ? g.height : g.width) / 2;
  return cx >= z.left && cx <= z.right && cy >= z.top && cy <= z.bottom;
}

}  // namespace

// Clustering, representatives and containment shared by the association and the track update:
// reads `work`, leaves the survivors in `work` (seqOut is scratch). False when its labels could
// not be allocated (`work` is then left as it was).
bool ClusterCandidates(qfSeq* work, qfSeq* scratch, int32_t orientation, MHandle h) {
  const int32_t n = work->total;
  fpqf_qfClearSeq(scratch);
  if (n == 0) return true;
  int32_t* cl = static_cast<int32_t*>(fpqf_qfAlloc(static_cast<uint32_t>(n) * 4, h));
  if (!cl) return false;
  std::memset(cl, 0, static_cast<size_t>(n) * 4);
  int32_t clusters = 0;
  auto area = [](const TrackCandidate& c) { return int64_t{c.width} * c.height; };
  for (int32_t k = 0; k < n; ++k) {
    if (cl[k]) continue;
    cl[k] = ++clusters;
    bool changed = true;
    while (changed) {
      changed = false;
      for (int32_t b = 0; b < n; ++b) {
        if (cl[b]) continue;
        const TrackCandidate& B = *Elem(work, b);
        for (int32_t a = 0; a < n; ++a) {
          if (cl[a] != clusters) continue;
          const TrackCandidate& A = *Elem(work, a);
          const int64_t aa = area(A), ab = area(B);
          const int64_t big = aa > ab ? aa : ab, small = aa > ab ? ab : aa;
          if (small <= 0 || big / small >= 5) continue;
          const int32_t ix0 = A.x > B.x ? A.x : B.x, ix1 = (A.x + A.width) < (B.x + B.width) ? A.x + A.width : B.x + B.width;
          const int32_t iy0 = A.y > B.y ? A.y : B.y, iy1 = (A.y + A.height) < (B.y + B.height) ? A.y + A.height : B.y + B.height;
          const int64_t inter = (ix1 > ix0 && iy1 > iy0) ? int64_t{ix1 - ix0} * (iy1 - iy0) : 0;
          if (2 * inter > aa || 2 * inter > ab) {
            cl[b] = clusters;
            changed = true;
            break;
          }
        }
      }
    }
  }
  for (int32_t c = 1; c <= clusters; ++c) {
    int32_t best = -1;
    for (int32_t k = 0; k < n; ++k) {
      if (cl[k] != c) continue;
      if (best < 0) {
        best = k;
        continue;
      }
      const TrackCandidate& K = *Elem(work, k);
      const TrackCandidate& B = *Elem(work, best);
      if (K.count > B.count) best = k;
      else if (K.count == B.count) {
        if (orientation == 1 && K.width < 25) best = k;
        else if (K.confidence > B.confidence) best = k;
      }
    }
    fpqf_qfSeqPush(scratch, Elem(work, best), h);
  }
  fpqf_qfFree(reinterpret_cast<void**>(&cl), h);
  // Containment: drop groups swallowed by a much larger one.
  fpqf_qfClearSeq(work);
  const int32_t m = scratch->total;
  for (int32_t a = 0; a < m; ++a) {
    const TrackCandidate& A = *Elem(scratch, a);
    bool swallowed = false;
    for (int32_t b = 0; b < m && !swallowed; ++b) {
      if (a == b) continue;
      const TrackCandidate& B = *Elem(scratch, b);
      swallowed = int64_t{B.width} * B.height > 4 * int64_t{A.width} * A.height && B.x < A.x && B.y < A.y &&
                  A.x + A.width < B.x + B.width && A.y + A.height < B.y + B.height + B.width;
    }
    if (!swallowed) fpqf_qfSeqPush(work, &A, h);
  }
  return true;
}

int32_t PickByPriority(qfSeq* seq, const int32_t* flags, TrackEngineState* s) {
  int32_t best = -1;
  int64_t bestScore = 0;
  const int32_t fx = s->frameWidth >> 1, fy = s->frameHeight >> 1;
  for (int32_t k = 0; k < seq->total; ++k) {
    if (flags[k] != 2) continue;
    const TrackCandidate& c = *Elem(seq, k);
    int64_t score;
    if (s->outPriority & 1) {
      const int64_t dx = c.x + c.width / 2 - fx, dy = c.y + c.width / 2 - fy;
      score = -((dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy));
    } else if (s->outPriority == 0) {
      score = c.confidence;
    } else {
      score = c.width;
    }
    if (best < 0 || score > bestScore) {
      best = k;
      bestScore = score;
    }
  }
  return best;
}

int32_t GroupSeqEleandDataAssociation(MHandle h, TrackEngineState* s, TrackTable* t, FaceTrackResult* out,
                                      QftResultCallback cb, void* param) {
  qfSeq* cand = s->seqCand;
  const int32_t p = LabelNewest(cand, s);
  if (p < 0) return 0;
  TrackCandidate* E = Elem(cand, p);
  TrackCandidate* N = Elem(cand, cand->total - 1);
  TrackCandidate G{};
  MergeGeometry(*E, *N, &G);
  MergeRule(*E, *N, &G);
  const int32_t g = ((E->width + N->width) * 2 + 2) >> 3;
  E->height = N->height = -1;
  {
    int32_t cx, cy, sz;
    TransformImageCoordinatestoDetectionCoordinates(G.x + g, G.y + g, G.width, s, &cx, &cy, &sz);
    const int32_t m = (sz * 307) >> 11;
    int32_t left = ((cx - sz / 2) - m) >> 1, top = ((cy - sz / 2) - m) >> 1;
    left = left < 0 ? 0 : left;
    top = top < 0 ? 0 : top;
    qfImage* mask = s->maskImage;
    // The cleared area stays a square: its side is cut to the rows below its top, then to the
    // columns right of its left.
    int32_t c = (sz + 2 * m) >> 1;
    if (c > mask->height - top) c = mask->height - top;
    if (c > mask->width - left) c = mask->width - left;
    // A stored candidate from another search region may lie outside the mask: nothing to clear.
    if (c > 0)
      for (int32_t y = 0; y < c; ++y) std::memset(mask->data + static_cast<intptr_t>(top + y) * mask->rowBytes + left, 0, static_cast<size_t>(c));
  }
  fpqf_qfSeqPush(s->seqGroup, &G, h);
  fpqf_qfClearSeq(s->seqWork);
  const int32_t ng = s->seqGroup->total;
  int32_t* flags = static_cast<int32_t*>(fpqf_qfAlloc(static_cast<uint32_t>(ng) * 4 + 4, h));
  if (!flags) {
    s->memoryShort = 1;
    return 0;
  }
  std::memset(flags, 0, static_cast<size_t>(ng) * 4 + 4);
  bool allUpdated = true, touched = false;
  const int32_t o = s->orientation;
  for (int32_t i = 0; i < t->count; ++i) {
    const QVL_RECT b = t->box[i];
    const int32_t w = b.right - b.left + 1;
    if (t->updated[i]) {
      const QVL_RECT z = ClaimZone(b, w / 3, o);
      for (int32_t k = 0; k < ng; ++k)
        if (!flags[k] && InZone(*Elem(s->seqGroup, k), z, true)) flags[k] = 1;
      continue;
    }
    int32_t win = -1, bestScore = 0;
    for (int32_t k = 0; k < ng; ++k) {
      if (flags[k]) continue;
      const TrackCandidate& c = *Elem(s->seqGroup, k);
      if (!InZone(c, b, false)) continue;
      flags[k] = 1;
      const float f = static_cast<float>(c.width) * static_cast<float>(c.width) / (static_cast<float>(w) * static_cast<float>(w)) - 1.0f;
      const int32_t score = static_cast<int32_t>(static_cast<float>(c.confidence) * (1.0f - f * f / 5.0f));
      if (score > 0 && (win < 0 || score > bestScore)) {
        win = k;
        bestScore = score;
      }
    }
    if (win < 0) {
      allUpdated = false;
      continue;
    }
    const TrackCandidate W = *Elem(s->seqGroup, win);
    t->misses[i] = 0;
    t->updated[i] = 1;
    AddHit(t, i);
    t->view[i] = W.view;
    if (t->hits[i] == 2) {
      t->sizeTrend[i] = t->cxTrend[i] = t->cyTrend[i] = 0;
      const bool weak = !MayOpenTrack(W, o);
      if (weak) {
        if (!t->verified[i]) t->hits[i] = 1;
      } else {
        t->verified[i] = 1;
      }
    }
    ShiftMotion(t, i);
    t->box[i] = {W.x, W.y, W.x + W.width - 1, W.y + W.height - 1};
    touched = true;
    const QVL_RECT z = ClaimZone(t->box[i], W.width / 3, o);
    for (int32_t k = 0; k < ng; ++k)
      if (!flags[k] && InZone(*Elem(s->seqGroup, k), z, true)) flags[k] = 1;
  }
  for (int32_t k = 0; k < ng; ++k)
    if (!flags[k]) fpqf_qfSeqPush(s->seqWork, Elem(s->seqGroup, k), h);
  fpqf_qfClearSeq(s->seqGroup);
  if (t->count >= s->maxFaces) {
    for (int32_t k = 0; k < s->seqWork->total; ++k) fpqf_qfSeqPush(s->seqGroup, Elem(s->seqWork, k), h);
  } else {
    if (!ClusterCandidates(s->seqWork, s->seqGroup, o, h)) s->memoryShort = 1;
    fpqf_qfClearSeq(s->seqGroup);
    const int32_t nw = s->seqWork->total;
    int32_t* adm = static_cast<int32_t*>(fpqf_qfAlloc(static_cast<uint32_t>(nw) * 4 + 4, h));
    if (!adm) s->memoryShort = 1;
    if (adm) {
      for (int32_t k = 0; k < nw; ++k) {
        const TrackCandidate& c = *Elem(s->seqWork, k);
        adm[k] = MayOpenTrack(c, o) ? 2 : 1;
      }
      while (t->count < s->maxFaces) {
        const int32_t k = PickByPriority(s->seqWork, adm, s);
        if (k < 0) break;
        adm[k] = 0;
        const TrackCandidate& c = *Elem(s->seqWork, k);
        OpenTrack(t, t->count, {c.x, c.y, c.x + c.width - 1, c.y + c.height - 1}, c.view, t->darkModel[t->count]);
        ++t->count;
        touched = true;
      }
      for (int32_t k = 0; k < nw; ++k)
        if (adm[k]) fpqf_qfSeqPush(s->seqGroup, Elem(s->seqWork, k), h);
      fpqf_qfFree(reinterpret_cast<void**>(&adm), h);
    }
  }
  fpqf_qfFree(reinterpret_cast<void**>(&flags), h);
  if (touched && cb && !s->earlyDone) {
    fpqf_qfExpSmooth(out, t, s);
    s->earlyDone = 1;
    cb(out, param);
  }
  return (allUpdated && t->count >= s->maxFaces) ? 1 : 0;
}

int32_t GroupSeqElement(MHandle, qfSeq* seq, TrackEngineState* s, TrackCandidate* out) {
  const int32_t p = LabelNewest(seq, s);
  if (p < 0) return 0;
  TrackCandidate* E = Elem(seq, p);
  TrackCandidate* N = Elem(seq, seq->total - 1);
  MergeGeometry(*E, *N, out);
  out->view = E->view;
  out->confidence = E->confidence > N->confidence ? E->confidence : N->confidence;
  E->height = N->height = -1;
  return 1;
}

void AssociateOrientationCandidates(MHandle h, TrackTable* t, TrackEngineState* s, int32_t o, FaceTrackResult* out) {
  fpqf_qfClearSeq(s->seqCand);
  const int32_t k = o - 1;
  for (int32_t i = 0; i < s->storedCounts[k]; ++i) {
    if (!fpqf_qfSeqPush(s->seqCand, &s->storedCands[k][i], h)) break;
    GroupSeqEleandDataAssociation(h, s, t, out, nullptr, nullptr);
  }
}

void PurifyFaceSeqEle(MHandle h, qfSeq* cand, qfSeq* scratch) {
  fpqf_qfClearSeq(scratch);
  for (int32_t i = 0; i < cand->total; ++i) {
    TrackCandidate c = *Elem(cand, i);
    if (c.height == -1) continue;
    c.height = c.width;
    fpqf_qfSeqPush(scratch, &c, h);
  }
  fpqf_qfClearSeq(cand);
  for (int32_t i = 0; i < scratch->total; ++i) fpqf_qfSeqPush(cand, Elem(scratch, i), h);
}

void StoreOrientationCandidates(TrackEngineState* s, int32_t o) {
  const int32_t k = o - 1;
  s->storedCounts[k] = 0;
  for (int32_t i = 0; i < s->seqCand->total && s->storedCounts[k] < 2 * s->maxFaces; ++i) {
    const TrackCandidate& c = *Elem(s->seqCand, i);
    if (c.height == -1) continue;
    s->storedCands[k][s->storedCounts[k]++] = {c.confidence, c.view, c.x, c.y, c.width, 0, 1};
  }
}

void PushTracksAsRects(MHandle h, TrackTable* t, TrackEngineState* s) {
  const int32_t k = static_cast<int32_t>(1024.0 / s->levelScale);
  fpqf_qfClearSeq(s->seqRects);
  for (int32_t i = 0; i < t->count; ++i) {
    const QVL_RECT& b = t->box[i];
    int32_t cx, cy, sz;
    TransformImageCoordinatestoDetectionCoordinates((b.left + b.right + 1) / 2, (b.top + b.bottom + 1) / 2, b.right - b.left + 1, s,
                                                   &cx, &cy, &sz);
    TrackCandidate r{};
    r.x = (k * (cx - sz / 2)) >> 10;
    r.y = (k * (cy - sz / 2)) >> 10;
    r.width = r.height = (k * sz) >> 10;
    fpqf_qfSeqPush(s->seqRects, &r, h);
  }
}

void ConfirmSparseHit(MHandle h, const qfSparseInvEntry* entry, const qfSparseInvEntry* next, qfSparseCascade* cascade,
                      int32_t confidence, int32_t view, int32_t o, TrackEngineState* s, TrackTable* t,
                      FaceTrackResult* out, QftResultCallback cb, void* param) {
  auto push = [&](int32_t pos, int32_t conf) -> int32_t {
    int32_t x = pos & 255, y = pos >> 8;
    const int32_t q = s->levelScaleQ10, W = s->levelWidth, H = s->levelHeight;
    if (s->borderedLevel) {
      x -= 10;
      y -= 10;
      if (x < 0) {
        y -= x;
        x = 0;
      }
      if (y < 0) {
        x -= y;
        y = 0;
      }
    }
    int32_t sz = (20 * q + 512) >> 10;
    if (s->borderedLevel && !(x + 19 < W - 20 && y + 19 < H - 20))
      sz = (x - W > y - H) ? (((W - 20 - x) * q + 512) >> 10) : (((H - 20 - y) * q + 512) >> 10);
    int32_t X = 0, Y = 0, S = 0;
    TransformDetectionCoordinatestoImageCoordinates((sz >> 1) + ((x * q + 512) >> 10), (sz >> 1) + ((y * q + 512) >> 10), sz,
                                                   s, &X, &Y, &S);
    s->nothingNew = 0;
    const TrackCandidate c = {conf, view, X - (S >> 1), Y - (S >> 1), S, 0, 1};
    if (!fpqf_qfSeqPush(s->seqCand, &c, h)) return -1;
    return GroupSeqEleandDataAssociation(h, s, t, out, cb, param);
  };
  const int32_t ans = push(entry->position, confidence);
  if (ans < 0) return;
  if (ans == 1 && !(s->outPriority && !cb && s->fullDetection)) return;
  if (s->seqRects->total < t->count) {
    PushTracksAsRects(h, t, s);
    return;
  }
  if (next && next->position == entry->position + 1) return;
  int32_t conf2 = 0;
  qfSparseInvEntry nb = {entry->position + 1, entry->inverse};
  int32_t r = fpqf_runSparseClassifier(cascade, &nb, o, &conf2, 0);
  if (r < 1) {
    nb.position = entry->position + 256;
    r = fpqf_runSparseClassifier(cascade, &nb, o, &conf2, 0);
    if (r < 1) return;
  }
  push(nb.position, conf2);
  if (s->seqRects->total < t->count) PushTracksAsRects(h, t, s);
}

}  // namespace nce::track
