// Hits into faces: grouping per orientation, association with the listed faces, clustering by
// overlap and admission by priority; the final pass and the last admission of strong hits.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "detect/still/qfd_state.h"

namespace nce::qfd {
namespace {

// Per-step scratch of n i32 from the aligned allocator; empty when it cannot be had.
struct Flags {
  // Entries start at zero, which the users read as unclaimed, not yet clustered or not admissible.
  // A count of zero or less allocates nothing, so ok() is false then as well as after a failed
  // allocation.
  Flags(int32_t n, MHandle h) : h_(h) {
    if (n > 0) p_ = static_cast<int32_t*>(fpqf_qfAlloc(static_cast<uint32_t>(sizeof(int32_t)) * static_cast<uint32_t>(n), h));
    if (p_) std::memset(p_, 0, sizeof(int32_t) * static_cast<size_t>(n));
  }
  ~Flags() {
    void* p = p_;
    fpqf_qfFree(&p, h_);
  }
  // The destructor frees p_, so a copy would free the same block twice.
  Flags(const Flags&) = delete;
  Flags& operator=(const Flags&) = delete;
  bool ok() const { return p_ != nullptr; }
  // Unchecked: ok() must be true and i must lie in 0..n-1.
  int32_t& operator[](int32_t i) { return p_[i]; }

 private:
  MHandle h_;
  int32_t* p_ = nullptr;
};

// Running totals of one partition class. The block is zeroed before use, so count == 0 marks a
// class without a hit of the wanted orientation, and the maximum in conf starts from 0.
struct GroupAcc {
  int32_t conf, code, sx, sy, sw, count;
  FDCandidate first;
};

// Six codes per orientation: 15..20 for o = 1, 31..36 for o = 2 and 47..52 for o = 3.
bool InOrientation(int32_t code, int32_t o) { return code >= 16 * o - 1 && code <= 16 * o + 4; }

// Box (l, t, r, b) widened by d below the face's chin for its orientation.
void Extend(int32_t o, int32_t d, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
  (void)t;
  // Only one side moves: the bottom for 1, the right for 2, the left for 3. With another o the box
  // stays as it is.
  if (o == 1) *b += d;
  else if (o == 2) *r += d;
  else if (o == 3) *l -= d;
}

// All four edges count as inside, so a centre lying exactly on r or b is accepted.
bool Inside(int32_t x, int32_t y, int32_t l, int32_t t, int32_t r, int32_t b) { return x >= l && x <= r && y >= t && y <= b; }

int64_t Area(const FDCandidate& c) { return static_cast<int64_t>(c.w) * c.h; }

// Right and bottom are exclusive here (x + w), so boxes that merely touch overlap by 0. Two 10 by
// 10 boxes shifted by 5 columns give l = 5, r = 10 and an overlap of 50.
int64_t Overlap(const FDCandidate& a, const FDCandidate& b) {
  const int32_t l = a.x > b.x ? a.x : b.x, t = a.y > b.y ? a.y : b.y;
  const int32_t r = a.x + a.w < b.x + b.w ? a.x + a.w : b.x + b.w;
  const int32_t bo = a.y + a.h < b.y + b.h ? a.y + a.h : b.y + b.h;
  return (r > l && bo > t) ? static_cast<int64_t>(r - l) * (bo - t) : 0;
}

bool OverlapJoins(const FDCandidate& a, const FDCandidate& b, int32_t factor) {
  const int64_t aa = Area(a), ab = Area(b);
  const int64_t big = aa > ab ? aa : ab, small = aa > ab ? ab : aa;
  // The guard avoids dividing by an empty box; its overlap is 0, so the strict comparisons below
  // reject the pair.
  const int64_t ratio = small == 0 ? 0 : big / small;
  const int64_t ov = Overlap(a, b);
  // The overlap must exceed 3 / factor of both areas: 60 percent with factor 5, 75 percent with
  // factor 4. Cross-multiplying keeps this exact in integers.
  return ratio < 5 && factor * ov > 3 * aa && factor * ov > 3 * ab;
}

// Clusters of `set` by overlap into num (1, 2, ...); returns the number of clusters.
int32_t ClusterByOverlap(const qfSeq* set, Flags& num, int32_t factor) {
  // num must hold a zeroed entry for each member of the set, since a nonzero entry is skipped as
  // already clustered.
  const int32_t n = SeqCount(set);
  int32_t clusters = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (num[j]) continue;
    num[j] = ++clusters;
    // Membership is transitive, so passes repeat until one adds nothing. If 0 joins 2 and 2 joins
    // 1, the first pass reaches member 1 only after the scan has gone by it; the second pass then
    // tries the neighbours of 1.
    bool added = true;
    while (added) {
      added = false;
      for (int32_t m = 0; m < n; ++m) {
        if (num[m] != clusters) continue;
        for (int32_t q = 0; q < n; ++q)
          if (!num[q] && OverlapJoins(*CandAt(set, m), *CandAt(set, q), factor)) {
            num[q] = clusters;
            added = true;
          }
      }
    }
  }
  return clusters;
}

// One representative per cluster into out, then into set the representatives that no much larger
// representative holds strictly inside; false when one could not be appended.
bool Representatives(qfSeq* set, Flags& num, int32_t clusters, qfSeq* out, int32_t o, MHandle h) {
  // out must be a different sequence from set: best points into set until it is pushed, and set is
  // then cleared and refilled from out.
  const int32_t n = SeqCount(set);
  bool all = true;
  for (int32_t c = 1; c <= clusters; ++c) {
    const FDCandidate* best = nullptr;
    for (int32_t j = 0; j < n; ++j) {
      if (num[j] != c) continue;
      const FDCandidate* m = CandAt(set, j);
      if (!best || m->count > best->count) {
        best = m;
      } else if (m->count == best->count) {
        // Ties on count: for orientation 1 a later member narrower than 25 replaces the current
        // best whatever its confidence; for the others the higher confidence wins and the earlier
        // member stays when those are equal too.
        if (o == 1 ? m->w < 25 : m->conf > best->conf) best = m;
      }
    }
    if (best) all = fpqf_qfSeqPush(out, best, h) && all;
  }
  fpqf_qfClearSeq(set);
  const int32_t r = SeqCount(out);
  // The new representatives are the last entries of out, whatever it held before. The start is
  // clamped at 0 because failed pushes can leave fewer than clusters entries.
  for (int32_t i = r - clusters < 0 ? 0 : r - clusters; i < r; ++i) {
    const FDCandidate& a = *CandAt(out, i);
    bool held = false;
    for (int32_t j = r - clusters < 0 ? 0 : r - clusters; j < r && !held; ++j) {
      if (j == i) continue;
      const FDCandidate& q = *CandAt(out, j);
      // The area must be more than four times as large and all four sides strictly outside. A 20
      // by 20 box within a 40 by 40 one stays (1600 is not above 1600); within a 41 by 41 one it
      // goes. Two boxes can never drop each other.
      held = Area(q) > 4 * Area(a) && q.x < a.x && q.y < a.y && a.x + a.w < q.x + q.w && a.y + a.h < q.y + q.h;
    }
    if (!held) all = fpqf_qfSeqPush(set, &a, h) && all;
  }
  return all;
}

// Index of the next entry to admit by priority among `admissible`, or -1.
int32_t PickByPriority(const qfSeq* set, Flags& admissible, const FDState* s) {
  // Entries of 0 or below are passed over, so callers retire an entry by lowering its flag. The
  // set itself is not changed.
  int32_t best = -1;
  int64_t bestKey = 0;
  for (int32_t j = 0; j < SeqCount(set); ++j) {
    if (admissible[j] <= 0) continue;
    const FDCandidate& c = *CandAt(set, j);
    int64_t key;
    // Larger keys win: the width for priority 2, the negated distance to the middle of the zw by
    // zh area for priority 1, otherwise the confidence. In a 320 by 240 area, a box at (100, 100)
    // of width 40 has centre (120, 120) and key -40.
    if (s->priority == 2) key = c.w;
    else if (s->priority == 1)
      key = -(std::llabs(c.x + (c.w >> 1) - (s->zw >> 1)) + std::llabs(c.y + (c.w >> 1) - (s->zh >> 1)));
    else key = c.conf;
    // The first admissible entry is taken whatever its key, as priority 1 gives negative ones;
    // after that only a larger key replaces it, so ties go to the earlier entry.
    if (best < 0 || key > bestKey) {
      best = j;
      bestKey = key;
    }
  }
  return best;
}

// The caller must have checked that count is below maxFaces; nothing is checked here. The face
// starts unverified, and callers that consider it checked set verified afterwards.
void Admit(FDFaceList* list, const FDCandidate& c) {
  const int32_t i = list->count;
  list->admitted[i] = 1;
  list->verified[i] = 0;
  // List rectangles have inclusive right and bottom: x = 10 with w = 20 is stored as 10..29. Code
  // that reads them back adds 1 to get the width.
  list->rects[i] = {c.x, c.y, c.x + c.w - 1, c.y + c.h - 1};
  list->codes[i] = c.code;
  list->count = i + 1;
}

void Notify(FDFaceList* list, FDState* s, FaceDetectResult* output, QfdResultCallback cb, void* user) {
  if (!cb || !output) return;
  // The host receives frame pixels, as the final result does.
  fpqf_qfFDExpSmooth(output, list, s);
  // The zoom as a fixed-point factor with 10 fraction bits: 1.5 becomes 1536, and a left edge of
  // 100 becomes (1536 * 100) >> 10 = 150. The products are taken in 64 bits so that they cannot
  // overflow.
  const int32_t k = static_cast<int32_t>(s->zoom * 1024.0f);
  for (int32_t i = 0; i < output->i32Count; ++i) {
    QVL_RECT& r = output->pRects[i];
    r = {static_cast<int32_t>((static_cast<int64_t>(k) * r.left) >> 10),
         static_cast<int32_t>((static_cast<int64_t>(k) * r.top) >> 10),
         static_cast<int32_t>((static_cast<int64_t>(k) * r.right) >> 10),
         static_cast<int32_t>((static_cast<int64_t>(k) * r.bottom) >> 10)};
  }
  cb(output, user);
}

}  // namespace

// Pair test handed to fpqf_qfPartitionSeq, with the same answer for either order of its arguments.
// Centres may differ by a quarter of the larger width on each axis, and that width must stay below
// 1.5 times the smaller. Widths 40 and 30 pass (40 < 45) with centres up to 10 apart.
int32_t IsSameFaceFD(const void* pa, const void* pb, void*) {
  const auto* a = static_cast<const FDCandidate*>(pa);
  const auto* b = static_cast<const FDCandidate*>(pb);
  const int32_t ax = a->x + (a->w >> 1), ay = a->y + (a->w >> 1);
  const int32_t bx = b->x + (b->w >> 1), by = b->y + (b->w >> 1);
  const FDCandidate* L = a->w > b->w ? a : b;
  const FDCandidate* S = a->w > b->w ? b : a;
  const int32_t d = L->w >> 2;
  return std::abs(ax - bx) <= d && std::abs(ay - by) <= d && L->w < ((3 * S->w) >> 1);
}

// The box comes in level coordinates and the mask is addressed at half of them, hence the shifts.
void CutMaskFD(FDState* s, int32_t x, int32_t y, int32_t w) {
  qfImage* mask = s->mask;
  const int32_t x0 = (x >> 1) > 0 ? x >> 1 : 0, y0 = (y >> 1) > 0 ? y >> 1 : 0;
  int32_t side = w >> 1;
  // Keeps the columns inside the mask: with width 160, x0 = 150 and side 20, side becomes 9 and
  // columns 150..158 are cleared. A start beyond the right edge makes side zero or negative, which
  // returns before any write.
  if (x0 + side >= mask->width) side = mask->width - 1 - x0;
  int32_t y1 = y0 + side;
  if (y1 >= mask->height) y1 = mask->height - 1;
  if (side <= 0) return;
  for (int32_t r = y0; r <= y1 - 2; ++r)
    std::memset(mask->data + static_cast<ptrdiff_t>(r) * mask->rowBytes + x0, 0, static_cast<size_t>(side));
}

// Merges the hits of one orientation. Classes of two or more go to out as averages; single hits
// and those of other orientations are returned in hits. False means that memory ran out, and the
// sequences may then be only partly updated.
bool GroupCandidatesFD(MHandle h, qfSeq* hits, qfSeq* out, const int32_t* orientation, qfSeq** setAside) {
  const int32_t n = SeqCount(hits);
  // This return comes before setAside is cleared, so with no hits it keeps its previous content.
  if (n == 0) return true;
  const int32_t o = *orientation;
  bool all = true;
  fpqf_qfClearSeq(*setAside);
  // Hits of other orientations are saved first because hits is cleared further down; the last
  // append puts them back.
  for (int32_t i = 0; i < n; ++i)
    if (!InOrientation(CandAt(hits, i)->code, o)) all = fpqf_qfSeqPush(*setAside, CandAt(hits, i), h) && all;
  qfSeq* labels = nullptr;
  const int32_t classes = fpqf_qfPartitionSeq(h, hits, nullptr, &labels, IsSameFaceFD, nullptr, 0);
  // The partition of a non-empty sequence fails only for want of memory.
  if (!labels || classes < 1) return false;
  const uint32_t bytes = static_cast<uint32_t>(sizeof(GroupAcc)) * static_cast<uint32_t>(classes);
  auto* acc = static_cast<GroupAcc*>(fpqf_qfAlloc(bytes, h));
  if (!acc) return false;
  std::memset(acc, 0, bytes);
  for (int32_t i = 0; i < n; ++i) {
    const FDCandidate& c = *CandAt(hits, i);
    // The partition ran over all hits, so a class can mix orientations or hold none of this one;
    // foreign members must not enter the sums.
    if (!InOrientation(c.code, o)) continue;
    GroupAcc& g = acc[*static_cast<int32_t*>(fpqf_qfGetSeqElem(labels, i, nullptr))];
    if (g.count == 0) g.first = c;
    ++g.count;
    g.sx += c.x;
    g.sy += c.y;
    g.sw += c.w;
    if (c.conf > g.conf) g.conf = c.conf;
    // Code 16 * o is recorded as 16 * o - 1, and once that value is set it stays; otherwise the
    // last hit's code wins. For o = 2, codes 33, 32, 34 give 33, then 31, then still 31.
    if (g.code != 16 * o - 1) g.code = c.code == 16 * o ? 16 * o - 1 : c.code;
  }
  fpqf_qfClearSeq(labels);
  // Safe to clear only now: the accumulators hold sums and a copy of the first hit, not pointers
  // into the sequence.
  fpqf_qfClearSeq(hits);
  for (int32_t k = 0; k < classes; ++k) {
    const GroupAcc& g = acc[k];
    if (g.count >= 2) {
      // Means rounded to nearest: (count + 2 * sum) / (2 * count). Three hits at x = 10, 11, 11
      // give (3 + 64) / 6 = 11, where plain division would give 10. The height is set to the mean
      // width, so merged boxes are square.
      const int32_t c2 = 2 * g.count;
      const int32_t w = (g.count + 2 * g.sw) / c2;
      const FDCandidate c{g.conf, g.code, (g.count + 2 * g.sx) / c2, (g.count + 2 * g.sy) / c2, w, w, g.count};
      all = fpqf_qfSeqPush(out, &c, h) && all;
    } else if (g.count == 1) {
      const FDCandidate c{g.conf, g.code, g.first.x, g.first.y, g.first.w, g.first.w, 1};
      all = fpqf_qfSeqPush(hits, &c, h) && all;
    }
  }
  void* p = acc;
  fpqf_qfFree(&p, h);
  // The append stands first so that it runs even when an earlier push failed.
  return AppendSeq(hits, *setAside, h) && all;
}

// Listed faces claim candidates first; the unclaimed ones are clustered and fill the free places
// by priority, and what is left returns in K. The result is 1 only when each unverified face took
// a candidate and the list is full. An empty K changes nothing and gives 0.
int32_t AssociateAndAdmitFD(FDFaceList* list, FDState* s, qfSeq* K, qfSeq* setAside, MHandle h,
                            FaceDetectResult* output, QfdResultCallback cb, void* user) {
  const int32_t nK = SeqCount(K);
  if (nK == 0) return 0;
  fpqf_qfClearSeq(setAside);
  Flags flag(nK, h);
  if (!flag.ok()) {
    s->memoryShort = 1;
    return 0;
  }
  bool all = true;  // every allocation and append of the step was granted
  const int32_t o = s->orientation;
  bool changed = false, allTook = true;
  for (int32_t i = 0; i < list->count; ++i) {
    const QVL_RECT box = list->rects[i];
    // An unverified face moves onto its best candidate; a verified one keeps its box and only
    // absorbs the candidates centred in it.
    if (!list->verified[i]) {
      const int32_t S = box.right - box.left + 1;
      const float S2 = static_cast<float>(static_cast<int64_t>(S) * S);
      int32_t best = -1, bestScore = 0;
      for (int32_t j = 0; j < nK; ++j) {
        const FDCandidate& c = *CandAt(K, j);
        if (flag[j] || !Inside(c.x + (c.w >> 1), c.y + (c.w >> 1), box.left, box.top, box.right, box.bottom)) continue;
        // Claimed even if the score below rejects it, so a candidate centred on a listed face
        // cannot come back as a new face.
        flag[j] = 1;
        // q is the relative area difference, and the confidence shrinks by q * q / 5. For S = 40,
        // a candidate of width 60 has q = 1.25 and keeps 0.6875 of its confidence, so 100 scores
        // 68.
        const float q = static_cast<float>(static_cast<int64_t>(c.w) * c.w) / S2 - 1.0f;
        const float f = (1.0f - q * q / 5.0f) * static_cast<float>(c.conf);
        // Only a positive truncation counts; a far larger candidate gives a float no int holds.
        if (!(f >= 1.0f)) continue;
        const int32_t score = f >= 2147483648.0f ? INT32_MAX : static_cast<int32_t>(f);
        if (score > bestScore) {
          best = j;
          bestScore = score;
        }
      }
      if (best < 0) {
        allTook = false;
        continue;
      }
      FDCandidate c = *CandAt(K, best);
      const int64_t w2 = static_cast<int64_t>(c.w) * c.w, s2 = static_cast<int64_t>(S) * S;
      // When the areas differ by more than a factor of two, only the position is taken: the old
      // side S is kept around the candidate's centre. For S = 40 and a candidate at x = 100 of
      // width 60 (3200 < 3600), x becomes 100 + 30 - 20 = 110.
      if (2 * w2 < s2 || 2 * s2 < w2) {
        c.x += (c.w >> 1) - (S >> 1);
        c.y += (c.w >> 1) - (S >> 1);
        c.w = c.h = S;
        if (c.x < 0) c.x = 0;
        if (c.y < 0) c.y = 0;
        if (c.x + S > s->zw) c.x = s->zw - S;
        if (c.y + S > s->zh) c.y = s->zh - S;
      }
      list->rects[i] = {c.x, c.y, c.x + c.w - 1, c.y + c.h - 1};
      list->admitted[i] = 1;
      changed = true;
      int32_t l = c.x, t = c.y, r = c.x + c.w, b = c.y + c.h;
      // The face also claims what lies around its new box, reaching a third of its width past the
      // chin; a verified face reaches only a twentieth.
      Extend(o, c.w / 3, &l, &t, &r, &b);
      for (int32_t j = 0; j < nK; ++j) {
        const FDCandidate& q = *CandAt(K, j);
        if (!flag[j] && Inside(q.x + q.w / 2, q.y + q.h / 2, l, t, r, b)) flag[j] = 1;
      }
    } else {
      int32_t l = box.left, t = box.top, r = box.right, b = box.bottom;
      Extend(o, (box.right - box.left + 1) / 20, &l, &t, &r, &b);
      for (int32_t j = 0; j < nK; ++j) {
        const FDCandidate& q = *CandAt(K, j);
        if (!flag[j] && Inside(q.x + q.w / 2, q.y + q.h / 2, l, t, r, b)) flag[j] = 1;
      }
    }
  }
  // Copied out before K is cleared, since K serves next as the output of the clustering.
  for (int32_t j = 0; j < nK; ++j)
    if (!flag[j]) all = fpqf_qfSeqPush(setAside, CandAt(K, j), h) && all;
  fpqf_qfClearSeq(K);
  if (list->count >= s->maxFaces) {
    all = AppendSeq(K, setAside, h) && all;
  } else if (SeqCount(setAside) > 0) {
    Flags num(SeqCount(setAside), h);
    all = num.ok() && all;
    if (num.ok()) {
      const int32_t clusters = ClusterByOverlap(setAside, num, 5);
      all = Representatives(setAside, num, clusters, K, o, h) && all;
      fpqf_qfClearSeq(K);
      const int32_t n = SeqCount(setAside);
      Flags admissible(n, h);
      // An empty set has nothing to admit and asks for no flags.
      all = (n == 0 || admissible.ok()) && all;
      if (admissible.ok()) {
        // Orientation 1 admits even single hits; the others need a representative merged from at
        // least two.
        for (int32_t j = 0; j < n; ++j) admissible[j] = (o == 1 || CandAt(setAside, j)->count >= 2) ? 1 : 0;
        while (list->count < s->maxFaces) {
          const int32_t j = PickByPriority(setAside, admissible, s);
          if (j < 0) break;
          admissible[j] = 0;
          const FDCandidate c = *CandAt(setAside, j);
          const int32_t i = list->count;
          Admit(list, c);
          changed = true;
          // Three or more merged hits count as proof enough: the face is verified at once and its
          // area zeroed in the mask. Others stay unverified.
          if (c.count > 2) {
            list->verified[i] = 1;
            CutMaskFD(s, c.x, c.y, c.w);
          }
          // Distinguishes a taken entry from one at 0, which was not admissible, and one still at
          // 1, left when the list filled up; both of those return to K.
          admissible[j] = -1;  // taken
        }
        for (int32_t j = 0; j < n; ++j)
          if (admissible[j] != -1) all = fpqf_qfSeqPush(K, CandAt(setAside, j), h) && all;
      }
    }
  }
  if (!all) s->memoryShort = 1;
  if (changed) Notify(list, s, output, cb, user);
  return allTook && list->count >= s->maxFaces ? 1 : 0;
}

// Either tries orientations 1 to 3 in turn, while none is locked, or groups the hits of the
// current one; the Haar check follows. A memory shortage is reported through memoryShort, not the
// return value.
int32_t FinalPassFD(MHandle h, FDFaceList* list, FDState* s, QfdResultCallback cb, void* user) {
  const bool cycles = s->orientMode == 2 || s->orientMode == 8;
  if (cycles && s->lockState == 0) {
    qfSeq* sets[3] = {};
    for (qfSeq*& q : sets) {
      q = fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(FDCandidate), s->storage, h);
      if (!q) {
        s->memoryShort = 1;
        return kOk;
      }
    }
    for (int32_t i = 0; i < SeqCount(s->hits); ++i) {
      const FDCandidate* c = CandAt(s->hits, i);
      // The bounds 31 and 47 are 16 * o - 1 for orientations 2 and 3, the lowest codes
      // InOrientation accepts for them.
      qfSeq* dst = c->code < 31 ? sets[0] : (c->code < 47 ? sets[1] : sets[2]);
      if (!fpqf_qfSeqPush(dst, c, h)) {
        s->memoryShort = 1;
        return kOk;
      }
    }
    // Cleared only after each hit has been copied, so the early returns above leave the hits
    // intact.
    fpqf_qfClearSeq(s->hits);
    bool taken = false, all = true;
    for (int32_t k = 0; k < 3; ++k) {
      // Once an orientation is taken, the hits of the later ones go back without being grouped.
      if (taken) {
        all = AppendSeq(s->hits, sets[k], h) && all;
        continue;
      }
      int32_t o = k + 1;
      const int32_t before = s->orientation;
      // Must be set before AssociateAndAdmitFD, which reads the orientation from the state; it is
      // restored below when this one is not taken.
      s->orientation = o;
      qfSeq* cand = s->candidates[k];
      all = GroupCandidatesFD(h, sets[k], cand, &o, &s->setAside) && all;
      AssociateAndAdmitFD(list, s, cand, s->setAside, h, &s->output, cb, user);
      if (SeqCount(cand) > 0) {
        s->lockState = 2;
        taken = true;
        // The hits left over from the taken orientation wait in setAside and rejoin s->hits only
        // after the Haar check.
        fpqf_qfClearSeq(s->setAside);
        all = AppendSeq(s->setAside, sets[k], h) && all;
      } else {
        s->orientation = before;
        all = AppendSeq(s->hits, sets[k], h) && all;
      }
    }
    if (!all) s->memoryShort = 1;
  } else {
    int32_t o = s->orientation;
    bool all = true;
    fpqf_qfClearSeq(s->foundFaces);
    for (int32_t i = 0; i < SeqCount(s->hits); ++i) {
      const FDCandidate* c = CandAt(s->hits, i);
      if (c->code >= 16 * o - 1 && c->code <= 16 * o + 15) all = fpqf_qfSeqPush(s->foundFaces, c, h) && all;
    }
    qfSeq* cand = s->candidates[o - 1];
    all = GroupCandidatesFD(h, s->foundFaces, cand, &o, &s->setAside) && all;
    // Replaced by what grouping left in foundFaces: single hits and those it set aside. Hits
    // outside the code range above are dropped here.
    fpqf_qfClearSeq(s->hits);
    all = AppendSeq(s->hits, s->foundFaces, h) && all;
    if (!all) s->memoryShort = 1;
    AssociateAndAdmitFD(list, s, cand, s->setAside, h, &s->output, cb, user);
  }
  VerifyFacesByHaarFD(h, list, s);
  if (s->lockState == 2 && !AppendSeq(s->hits, s->setAside, h)) s->memoryShort = 1;
  return kOk;
}

void FinalAdmissionFD(MHandle h, FDFaceList* list, FDState* s) {
  qfSeq* H = s->hits;
  const int32_t n = SeqCount(H);
  const int32_t o = s->orientation;
  // At least one entry is requested, so that ok() fails only for want of memory and not because
  // there are no hits.
  Flags flag(n > 0 ? n : 1, h);
  if (!flag.ok()) s->memoryShort = 1;
  // Without the flags no hit can be taken, but the list is still compacted: a face the Haar
  // check dropped must not stay inside the count as an empty box.
  for (int32_t i = 0; i < list->count && flag.ok(); ++i) {
    int32_t l = list->rects[i].left, t = list->rects[i].top, r = list->rects[i].right, b = list->rects[i].bottom;
    if (list->admitted[i]) Extend(o, (r - l + 1) / 20, &l, &t, &r, &b);
    for (int32_t j = 0; j < n; ++j) {
      const FDCandidate& c = *CandAt(H, j);
      if (Inside(c.x + c.w / 2, c.y + c.h / 2, l, t, r, b)) flag[j] = 1;
    }
  }
  // Compaction: removed slots take the last later occupied slot.
  const int32_t slots = list->count < s->maxFaces ? list->count : s->maxFaces;
  int32_t occupied = 0;
  for (int32_t i = 0; i < slots; ++i) {
    if (!list->admitted[i]) {
      // Searching from the end closes gaps with few moves: occupancy 0, 1, 1 moves slot 2 into
      // slot 0, leaves slot 1 alone and ends with a count of 2. The order of faces may change.
      for (int32_t j = list->count - 1; j > i; --j) {
        if (!list->admitted[j]) continue;
        list->rects[i] = list->rects[j];
        list->admitted[i] = list->admitted[j];
        list->verified[i] = list->verified[j];
        list->codes[i] = list->codes[j];
        list->admitted[j] = 0;
        break;
      }
    }
    if (list->admitted[i]) ++occupied;
  }
  list->count = occupied;
  // With no place free, or without flags, the hits stay as they were.
  if (list->count >= s->maxFaces || !flag.ok()) return;
  fpqf_qfClearSeq(s->setAside);
  bool all = true;
  for (int32_t j = 0; j < n; ++j)
    if (!flag[j]) all = fpqf_qfSeqPush(s->setAside, CandAt(H, j), h) && all;
  const int32_t m = SeqCount(s->setAside);
  fpqf_qfClearSeq(H);
  if (!all) s->memoryShort = 1;
  if (m == 0) return;
  Flags num(m, h);
  if (!num.ok()) {
    s->memoryShort = 1;
    return;
  }
  // Factor 4 is stricter than the 5 used in AssociateAndAdmitFD: the overlap must exceed 75
  // percent of both boxes.
  const int32_t clusters = ClusterByOverlap(s->setAside, num, 4);
  if (!Representatives(s->setAside, num, clusters, H, o, h)) s->memoryShort = 1;
  const int32_t r = SeqCount(s->setAside);
  Flags admissible(r > 0 ? r : 1, h);
  if (!admissible.ok()) {
    s->memoryShort = 1;
    return;
  }
  // Only confidence decides here, not the number of merged hits. Any positive flag means
  // admissible to PickByPriority.
  for (int32_t j = 0; j < r; ++j) admissible[j] = CandAt(s->setAside, j)->conf >= 101 ? 2 : 0;
  while (list->count < s->maxFaces) {
    const int32_t j = PickByPriority(s->setAside, admissible, s);
    if (j < 0) break;
    // Without this the same entry would be picked again until the list was full.
    admissible[j] = 0;
    Admit(list, *CandAt(s->setAside, j));
    // No Haar check follows: such a face counts as checked.
    list->verified[list->count - 1] = 1;
  }
}

}  // namespace nce::qfd
