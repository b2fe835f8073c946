// Pyramid scan of the still detector: coarse-to-fine levels, skin-gated windows, sparse cascades
// with short prefixes, survivor carry on the fine band, and the orientation lock.
#include <cmath>
#include <cstring>

#include "detect/integral.h"
#include "detect/still/qfd_state.h"

namespace nce::qfd {

void PadLevel(qfImage* img, int32_t w, int32_t h) {
  const int32_t rb = img->rowBytes;
  auto P = [&](int32_t r, int32_t c) -> uint8_t& { return img->data[static_cast<ptrdiff_t>(r) * rb + c]; };
  for (int32_t y = h - 1; y >= 0; --y)
    for (int32_t x = w - 1; x >= 0; --x) P(y + 6, x + 6) = P(y, x);
  for (int32_t r = 0; r < 6; ++r)
    for (int32_t c = 6; c <= w + 5; ++c) {
      P(5 - r, c) = P(6 - r, c);
      P(h + 6 + r, c) = P(h + 5 + r, c);
    }
  for (int32_t r = 6; r <= h + 5; ++r) {
    for (int32_t c = 5; c >= 0; --c) P(r, c) = P(r, c + 1);
    for (int32_t c = w + 6; c <= w + 11; ++c) P(r, c) = P(r, c - 1);
  }
  for (int32_t r = 0; r < 6; ++r) {
    const uint8_t left = static_cast<uint8_t>((P(r, 6) + P(r + 6, 0)) >> 1);
    const uint8_t right = static_cast<uint8_t>((P(r, w) + P(r + 6, w + 6)) >> 1);
    for (int32_t c = 0; c < 6; ++c) P(r, c) = left;
    for (int32_t c = w + 6; c <= w + 11; ++c) P(r, c) = right;
  }
  for (int32_t r = h + 6; r <= h + 11; ++r) {
    const uint8_t left = static_cast<uint8_t>((P(r, 6) + P(r - 6, 0)) >> 1);
    const uint8_t right = static_cast<uint8_t>((P(r, w) + P(r - 6, w + 6)) >> 1);
    for (int32_t c = 0; c < 6; ++c) P(r, c) = left;
    for (int32_t c = w + 6; c <= w + 11; ++c) P(r, c) = right;
  }
}

namespace {

constexpr double kLevelStep = 0.8333333333333334;  // the double nearest 1 / 1.2
constexpr double kBandEps = 2.220446049250313e-16;

qfSeq* NewCandidateSeq(qfMemStorage* storage, MHandle h) {
  return fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(FDCandidate), storage, h);
}

bool Cycles(const FDState* s) { return s->orientMode == 2 || s->orientMode == 8; }

int32_t StoreRoom(const FDState* s, const qfSparseInvEntry* from) {
  const int64_t used = from - s->store;
  return used >= s->storeEntries ? 0 : static_cast<int32_t>(s->storeEntries - used);
}


bool WindowFits(const FDState* s, int32_t pos) {
  return (pos & 1023) <= s->levelWidth - kWindow && (pos >> 10) <= s->levelHeight - kWindow && pos >= 0;
}

// Box of a window in zoomed pixels; false when a padded level's clipped box is under 20 pixels.
bool WindowBox(const FDState* s, int32_t pos, FDCandidate* c) {
  const int32_t sc = s->scale1024, xi = pos & 1023, yi = pos >> 10;
  if (!s->padded) {
    c->x = (xi * sc + 512) >> 10;
    c->y = (yi * sc + 512) >> 10;
    c->w = c->h = (20 * sc + 512) >> 10;
    return true;
  }
  const int32_t X = ((xi - 6) * sc + 512) >> 10, Y = ((yi - 6) * sc + 512) >> 10, size = (20 * sc + 512) >> 10;
  const int32_t left = X > 0 ? X : 0, top = Y > 0 ? Y : 0;
  const int32_t right = X + size < s->zw - 1 ? X + size : s->zw - 1;
  const int32_t bottom = Y + size < s->zh - 1 ? Y + size : s->zh - 1;
  const int32_t w = right - left < bottom - top ? right - left : bottom - top;
  if (w < 20) return false;
  c->x = left;
  c->y = top;
  c->w = c->h = w;
  return true;
}

bool AppendHit(FDState* s, qfSeq* hits, int32_t pos, int32_t conf, int32_t model, int32_t o, MHandle h) {
  FDCandidate c{conf, model + 16 * o, 0, 0, 0, 0, 1};
  if (!WindowBox(s, pos, &c)) return false;
  if (fpqf_qfSeqPush(hits, &c, h)) return true;
  s->memoryShort = 1;
  return false;
}

// A passing window becomes a hit; its right neighbour (or, when that is a window of the list
// itself, the one below) is retested with the full cascade for a second hit.
void ConfirmSparseHitFD(MHandle h, const qfSparseInvEntry* entry, const qfSparseInvEntry* next, qfSparseCascade* c,
                        qfSeq* hits, int32_t conf, int32_t model, int32_t o, FDState* s) {
  if (!AppendHit(s, hits, entry->position, conf, model, o, h)) return;
  auto tryAt = [&](int32_t pos) {
    if (!WindowFits(s, pos)) return false;
    const qfSparseInvEntry e{pos, entry->inverse};
    int32_t cf = 0;
    if (runSparseClassifier_32shift(c, &e, o, &cf, 0) != 1) return false;
    AppendHit(s, hits, pos, cf, model, o, h);
    return true;
  };
  if (next && next->position == entry->position + 1) {
    tryAt(entry->position + kListRow);
  } else if (!tryAt(entry->position + 1)) {
    tryAt(entry->position + kListRow);
  }
}

// Whether the centre of the window at packed position p lies strictly inside face f.
bool WindowCentreInside(const FDCandidate& f, int32_t p) {
  const int32_t px = (p & 1023) + 10, py = (p >> 10) + 10;
  return f.x < px && px < f.x + f.w && f.y < py && py < f.y + f.h;
}

// The found faces of a scan step as boxes: the test of PointInFoundFacesFD for every window,
// without walking the sequence's blocks each time.
class FoundBoxes {
 public:
  explicit FoundBoxes(const qfSeq* faces) : faces_(faces), n_(SeqCount(faces)) {
    if (n_ > kMax) return;
    // The centre (x + 10, y + 10) of the window at x, y lies strictly inside box f when x - (f.x
    // - 9) < f.w - 1 and y - (f.y - 9) < f.h - 1 as unsigned numbers (never for a side below 2).
    for (int32_t i = 0; i < n_; ++i) {
      const FDCandidate& f = *CandAt(faces, i);
      box_[i] = {f.x - 9, f.y - 9, static_cast<uint32_t>(f.w > 1 ? f.w - 1 : 0),
                 static_cast<uint32_t>(f.h > 1 ? f.h - 1 : 0)};
    }
  }
  bool any() const { return n_ > 0; }
  bool holds(int32_t p) const {
    if (n_ > kMax) return PointInFoundFacesFD(faces_, p) != 0;
    const int32_t x = p & 1023, y = p >> 10;
    bool in = false;
    for (int32_t i = 0; i < n_; ++i)
      in |= (static_cast<uint32_t>(x - box_[i].x) < box_[i].w) & (static_cast<uint32_t>(y - box_[i].y) < box_[i].h);
    return in;
  }

 private:
  struct Box {
    int32_t x, y;
    uint32_t w, h;
  };
  static constexpr int32_t kMax = 64;
  const qfSeq* faces_;
  int32_t n_;
  Box box_[kMax];
};

// Runs of a cascade by the row runner over windows of a list (ordered by position, inside the
// level), a piece at a time: the results and margins runSparseClassifier_32shift gives from stage
// `start` with the cascade's current stage count. Unusable without the runner or a pack holding
// those stages.
class RowRuns {
 public:
  static constexpr int32_t kPiece = 512;
  RowRuns(const FDState* s, const qfSparseCascade* c, int32_t model, int32_t o, int32_t start)
      : o_(o), start_(start), xLimit_(s->levelWidth - kWindow), yLimit_(s->levelHeight - kWindow) {
    const qfSparseRowPack* p = s->rowPacks[model];
    stages_ = c->stageCount < c->loadedStageCount ? c->stageCount : c->loadedStageCount;
    if (s->rowRun && p && stages_ <= p->stageCount) {
      run_ = s->rowRun;
      pack_ = p;
    }
  }
  bool usable() const { return run_ != nullptr; }
  // The stages run and the divisor of the confidence.
  int32_t stages() const { return stages_; }
  // Whether window p lies inside the level (only those are run).
  bool fits(int32_t p) const { return p >= 0 && (p & (kListRow - 1)) <= xLimit_ && (p >> 10) <= yLimit_; }
  // Windows [0, n) of win, n <= kPiece; margins may be null.
  void Run(const qfSparseInvEntry* win, int32_t n, int32_t* results, int32_t* margins) const {
    if (n > 0) run_(pack_, o_ - 1, start_, stages_, win, n, results, margins, nullptr);
  }
  // Only whether each window passes: bit i of passes[i / 64].
  void Passes(const qfSparseInvEntry* win, int32_t n, uint64_t* passes) const {
    if (n > 0) run_(pack_, o_ - 1, start_, stages_, win, n, nullptr, nullptr, passes);
  }

 private:
  int32_t o_, start_;
  int32_t xLimit_, yLimit_;  // the last window column and row of the level
  int32_t stages_ = 0;
  qfSparseRowRunFn run_ = nullptr;
  const qfSparseRowPack* pack_ = nullptr;
};

// The runs of a list's windows from stage `start` on, with their confidence, one window at a
// time or by the row runner a piece ahead; windows are asked for in list order.
class ListRuns {
 public:
  ListRuns(const FDState* s, const qfSparseCascade* c, int32_t model, int32_t o, const qfSparseInvEntry* win,
           int32_t count, int32_t start)
      : rows_(s, c, model, o, start), c_(c), o_(o), win_(win), count_(count), start_(start) {}
  // Window i's result; *conf its confidence when the result is 1.
  int32_t at(int32_t i, int32_t* conf) {
    const qfSparseInvEntry& e = win_[i];
    if (!rows_.usable()) return runSparseClassifier_32shift(c_, &e, o_, conf, start_);
    if (i >= end_) Fill(i);
    const int32_t slot = slot_[i - begin_];
    if (slot < 0) return runSparseClassifier_32shift(c_, &e, o_, conf, start_);
    const int32_t k = rows_.stages();
    *conf = k > start_ ? margins_[slot] / (k - start_) : 0;
    return results_[slot];
  }

 private:
  // The windows of the next piece from i on that fit the level go to the runner.
  void Fill(int32_t i) {
    begin_ = i;
    end_ = count_ - i < RowRuns::kPiece ? count_ : i + RowRuns::kPiece;
    int32_t n = 0;
    for (int32_t j = begin_; j < end_; ++j) {
      const bool fits = rows_.fits(win_[j].position);
      slot_[j - begin_] = fits ? n : -1;
      if (fits) piece_[n++] = win_[j];
    }
    rows_.Run(piece_, n, results_, margins_);
  }

  RowRuns rows_;
  const qfSparseCascade* c_;
  int32_t o_;
  const qfSparseInvEntry* win_;
  int32_t count_, start_;
  int32_t begin_ = 0, end_ = 0;
  int32_t slot_[RowRuns::kPiece];
  qfSparseInvEntry piece_[RowRuns::kPiece];
  int32_t results_[RowRuns::kPiece];
  int32_t margins_[RowRuns::kPiece];
};

// The tested windows of a word from its chain bits (bit j: window j lies right next to window
// j - 1, which was rejected) and whether the window before the word was tested: window j is
// tested unless its chain bit is set and window j - 1 was tested. In a run of chain bits that
// starts at j, the windows j, j + 2, ... are passed over (starting at j + 1 when the run goes on
// from an untested window before the word); adding a run's start bit to the chain clears just
// that run, which parts the runs by their starts' parity.
uint64_t TestedOf(uint64_t chain, uint64_t carry) {
  constexpr uint64_t kEven = 0x5555555555555555ull;
  const uint64_t starts = chain & ~((chain << 1) | (carry ^ 1));
  const uint64_t fromEven = chain & ~(chain + (starts & kEven));
  const uint64_t fromOdd = chain & ~fromEven;
  return ~chain | (fromEven & ~kEven) | (fromOdd & kEven);
}

// The windows of a list that the prefix rule may test, in list order, and bit j of next[j / 64]:
// window j of them lies right next to window j - 1 (the first to a window at -1).
struct PrefixWindows {
  const qfSparseInvEntry* win = nullptr;
  const uint64_t* next = nullptr;
  int32_t count = 0;
};

// Into out and next: the windows of the list not flat when skipFlat is set and outside the found
// faces. Every window is written and the kept ones counted, without a branch per window.
template <bool AnyFound>
int32_t GatherWindows(const qfSparseInvEntry* win, int32_t count, const FoundBoxes& found, bool skipFlat,
                      qfSparseInvEntry* out, uint64_t* next) {
  const int32_t flat = skipFlat ? 0 : 1;  // inverse | flat is 0 only for a flat window to pass over
  int32_t n = 0, lastPos = -1;
  uint64_t word = 0;  // the bits of word n / 64 so far
  for (int32_t i = 0; i < count; ++i) {
    const qfSparseInvEntry e = win[i];
    const bool keep = ((e.inverse | flat) != 0) & !(AnyFound && found.holds(e.position));
    out[n] = e;
    word = ((n & 63) == 0 ? 0 : word) | (static_cast<uint64_t>(keep & (e.position == lastPos + 1)) << (n & 63));
    next[n >> 6] = word;
    lastPos = keep ? e.position : lastPos;
    n += keep;
  }
  return n;
}

// The windows of a list that the prefix rule may test, gathered once for the five cascades of a
// pass over it (the found faces do not change in between); none without the row runner.
PrefixWindows GatherPrefixWindows(MHandle h, FDState* s, const FDFaceList* list, const qfSparseInvEntry* win,
                                  int32_t count, bool skipFlat) {
  if (!s->rowRun || !s->takeList || count <= 0) return {};
  if (!PushFacesAsRectsFD(s->scaleF, h, list, s->foundFaces)) s->memoryShort = 1;
  const FoundBoxes found(s->foundFaces);
  const int32_t n = found.any() ? GatherWindows<true>(win, count, found, skipFlat, s->takeList, s->takeNext)
                                : GatherWindows<false>(win, count, found, skipFlat, s->takeList, s->takeNext);
  return {s->takeList, s->takeNext, n};
}

// The windows of a list that the prefix run tests and that pass it, in list order, into out (at
// most cap of them); the cascade's stage count is the prefix's. A window is passed over inside a
// found face, with a zero inverse deviation when skipFlat is set, and when it lies right next to
// the last tested window and that one was rejected in one of its first `rejectStages` stages.
int32_t PrefixSurvivors(const FDState* s, const qfSparseCascade* c, int32_t model, int32_t o,
                        const qfSparseInvEntry* win, int32_t count, const FoundBoxes& found, bool skipFlat,
                        const PrefixWindows& take, int32_t rejectStages, qfSparseInvEntry* out, int32_t cap) {
  const bool anyFound = found.any();
  const auto rejected = [rejectStages](int32_t r) {
    return static_cast<uint32_t>(-r) < static_cast<uint32_t>(rejectStages);
  };
  int32_t n = 0, lastPos = -1;
  bool lastRejected = true;  // the initial last result counts as 0
  const RowRuns rows(s, c, model, o, 0);
  if (!rows.usable() || !take.win) {
    for (int32_t i = 0; i < count; ++i) {
      const qfSparseInvEntry e = win[i];
      if (skipFlat && e.inverse == 0) continue;
      if (anyFound && found.holds(e.position)) continue;
      if (e.position == lastPos + 1 && lastRejected) continue;
      // The prefix's confidence is never read: the survivors' run sets its own.
      const int32_t r = runSparseClassifier_32shift(c, &e, o, nullptr, 0);
      lastPos = e.position;
      lastRejected = rejected(r);
      if (r == 1 && n < cap) out[n++] = e;
    }
    return n;
  }
  // The runner takes the windows the rule may test a piece at a time; the rule then picks from
  // their results the ones it tests. The prefix's result is 1 or a rejection within its stages.
  uint64_t carry = 1;    // whether the window before the word was tested
  uint64_t lastRej = 1;  // whether it was rejected (the initial last result counts as 0)
  uint64_t passes[RowRuns::kPiece / 64];
  static_assert(RowRuns::kPiece % 64 == 0, "a piece's words are words of the gathered windows");
  for (int32_t i = 0; i < take.count; i += RowRuns::kPiece) {
    const qfSparseInvEntry* piece = take.win + i;
    const int32_t m = take.count - i < RowRuns::kPiece ? take.count - i : RowRuns::kPiece;
    rows.Passes(piece, m, passes);
    // The rule over words of 64 windows: window j is passed over when it lies right next to
    // window j - 1 and that one was tested and rejected.
    for (int32_t j0 = 0; j0 < m; j0 += 64) {
      const int32_t k = m - j0 < 64 ? m - j0 : 64;
      const uint64_t pass = passes[j0 >> 6];
      const uint64_t chain = take.next[(i + j0) >> 6] & ~((pass << 1) | (lastRej ^ 1));
      const uint64_t tested = TestedOf(chain, carry);
      carry = (tested >> (k - 1)) & 1;
      lastRej = ((pass >> (k - 1)) & 1) ^ 1;
      for (uint64_t hit = tested & pass; hit && n < cap; hit &= hit - 1) out[n++] = piece[j0 + __builtin_ctzll(hit)];
    }
  }
  return n;
}

void ScanSparseCoarseFD(MHandle h, FDFaceList* list, qfSparseCascade* c, qfSparseInvEntry* win, int32_t o,
                        int32_t count, qfSeq* hits, FDState* s, int32_t model, const PrefixWindows& take) {
  if (count <= 0) return;
  const int32_t saved = c->stageCount;
  c->stageCount = saved < 2 ? saved : 2;
  if (!PushFacesAsRectsFD(s->scaleF, h, list, s->foundFaces)) s->memoryShort = 1;
  const FoundBoxes found(s->foundFaces);
  qfSparseInvEntry* surv = win + count;
  // Passed over after a rejection in the first two stages (result -1 or 0).
  const int32_t n = PrefixSurvivors(s, c, model, o, win, count, found, false, take, 2, surv, StoreRoom(s, surv));
  c->stageCount = saved;
  int32_t conf = 0;
  ListRuns runs(s, c, model, o, surv, n, 2);
  for (int32_t j = 0; j < n; ++j) {
    if (runs.at(j, &conf) == 1)
      ConfirmSparseHitFD(h, &surv[j], j + 1 < n ? &surv[j + 1] : nullptr, c, hits, conf, model, o, s);
  }
}

void ScanSparseScaleFD(MHandle h, FDFaceList* list, qfSparseCascade* c, qfSparseInvEntry* win, int32_t o,
                       int32_t count, qfSeq* hits, FDState* s, int32_t model, const PrefixWindows& take) {
  if (count <= 0) return;
  int64_t offset = count;
  for (int32_t oo = 0; oo < o - 1; ++oo)
    for (int32_t m = 0; m < kSparseModels; ++m) offset += s->survivors[oo][m];
  for (int32_t m = 0; m < model; ++m) offset += s->survivors[o - 1][m];
  if (offset > s->storeEntries) return;
  qfSparseInvEntry* block = win + offset;
  int32_t& counter = s->survivors[o - 1][model];
  if (!PushFacesAsRectsFD(s->scaleF, h, list, s->foundFaces)) s->memoryShort = 1;
  const FoundBoxes found(s->foundFaces);
  const bool anyFound = found.any();
  int32_t conf = 0;
  if (!s->alternation) {
    const int32_t saved = c->stageCount;
    c->stageCount = saved < 3 ? saved : 3;
    qfSparseInvEntry* copy = block + counter;
    // Passed over after a rejection in the first three stages (result -2, -1 or 0).
    const int32_t n = PrefixSurvivors(s, c, model, o, win, count, found, true, take, 3, copy, StoreRoom(s, copy));
    c->stageCount = saved;
    int32_t carried = 0;
    // A copy's run reads only copies not yet overwritten: the carried ones go to earlier places.
    ListRuns runs(s, c, model, o, copy, n, 3);
    for (int32_t j = 0; j < n; ++j) {
      const qfSparseInvEntry e = copy[j];
      const int32_t r = runs.at(j, &conf);
      if (r == 1) ConfirmSparseHitFD(h, &e, j + 1 < n ? &copy[j + 1] : nullptr, c, hits, conf, model, o, s);
      if (r == 1 || r <= -11) {
        // The window as it lies on the next level (x 1.2, rounded, 2 pixels in).
        const int32_t x = ((( e.position & 1023) * 0x13333 + 0x8000) >> 16) + 2;
        const int32_t y = (((e.position >> 10) * 0x13333 + 0x8000) >> 16) + 2;
        if (x + kWindow <= kListRow) copy[carried++] = {y * kListRow + x, e.inverse};
      }
    }
    counter += carried;
    return;
  }
  ListRuns runs(s, c, model, o, block, counter, 3);
  for (int32_t j = 0; j < counter; ++j) {
    const qfSparseInvEntry e = block[j];
    if (anyFound && found.holds(e.position)) continue;
    if (!WindowFits(s, e.position)) continue;
    if (runs.at(j, &conf) == 1)
      ConfirmSparseHitFD(h, &e, j + 1 < counter ? &block[j + 1] : nullptr, c, hits, conf, model, o, s);
  }
}

void PrepareWindows(FDState* s, qfSparseInvEntry* win, int32_t* count, int32_t step) {
  for (qfSparseCascade* c : s->sparse) qfSetImagesForSparseClassifierCascade(c, 0, 1.0);
  // The survivor blocks follow the windows: keep a quarter of the room for them.
  const int32_t room = StoreRoom(s, win);
  CollectCandidateWindowsFD(s, win, count, (s->levelHeight - kWindow) << 10, step, (s->levelWidth - kWindow) << 10,
                            room - room / 4);
  fpqf_ComputeSparseInvVar_32shift(s->sparse[0], 4, win, *count);
}

void ScanOrientation(MHandle h, FDState* s, FDFaceList* list, int32_t o, QfdResultCallback cb, void* user) {
  const int32_t step = s->scale1024 <= 1843.2 ? 1536 : 1024;
  const bool limitsOk = s->levelHeight - kWindow >= 0 && s->levelWidth - kWindow >= 0;
  qfSeq* cand = s->candidates[o - 1];
  if (s->scale <= s->bandLimit) {
    const bool collect = !s->alternation && (o == 1 || s->lockState != 0 || !Cycles(s));
    bool scan = true;
    if (collect) {
      if (!limitsOk) {
        scan = false;
      } else {
        std::memset(s->survivors, 0, sizeof s->survivors);
        s->windowCounts[0] = 0;
        PrepareWindows(s, s->store, &s->windowCounts[0], step);
      }
    }
    if (scan) {
      const PrefixWindows take =
          s->alternation ? PrefixWindows{} : GatherPrefixWindows(h, s, list, s->store, s->windowCounts[0], true);
      for (int32_t m = 0; m < kSparseModels; ++m)
        ScanSparseScaleFD(h, list, s->sparse[m], s->store, o, s->windowCounts[0], s->hits, s, m, take);
      if (!GroupCandidatesFD(h, s->hits, cand, &o, &s->setAside)) s->memoryShort = 1;
    }
  } else if (limitsOk) {
    for (int32_t m = 0; m < kSparseModels; ++m) s->survivors[o - 1][m] = 0;
    s->windowCounts[o - 1] = 0;
    qfSparseInvEntry* win = s->store + static_cast<ptrdiff_t>(o - 1) * s->listEntries;
    PrepareWindows(s, win, &s->windowCounts[o - 1], step);
    const PrefixWindows take = GatherPrefixWindows(h, s, list, win, s->windowCounts[o - 1], false);
    for (int32_t m = 0; m < kSparseModels; ++m) {
      qfSeq* seq = m == 0 ? s->hits : s->poseHits[m - 1];
      ScanSparseCoarseFD(h, list, s->sparse[m], win, o, s->windowCounts[o - 1], seq, s, m, take);
      if (!GroupCandidatesFD(h, seq, cand, &o, &s->setAside)) s->memoryShort = 1;
    }
  }
  // The last coarse level: the fine band's alternation starts in phase.
  const double v = std::fma(s->bandLimit, 1.2, -s->scale);
  if (v > -kBandEps && v < kBandEps) {
    const int32_t last = s->orientMode == 8 ? 4 : (s->orientMode == 2 ? 3 : 0);
    if ((s->orientMode >= 3 && s->orientMode <= 7) || o == last || SeqCount(cand) > 0) s->alternation ^= 1;
  }
  AssociateAndAdmitFD(list, s, cand, s->setAside, h, &s->output, cb, user);
  VerifyFacesByHaarFD(h, list, s);
}

bool AllZero(const int32_t* v, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (v[i]) return false;
  return true;
}

}  // namespace

void UpdateMaxFaceFactor(FDState* s, const FDFaceList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    const int32_t w = list->rects[i].right - list->rects[i].left + 1;
    if (w > s->widestFace) {
      s->widestFace = w;
      const double f = static_cast<float>(w * 0.4 * 0.05);
      if (f > s->lowestScale) s->lowestScale = f;
    }
  }
}

void CollectCandidateWindowsFD(FDState* s, qfSparseInvEntry* list, int32_t* count, int32_t yLimit, int32_t step,
                               int32_t xLimit, int32_t capacity) {
  const int32_t sc = s->scale1024;
  const qfImage* mask = s->mask;
  const int32_t mw = mask->width, mh = mask->height;
  *count = 0;
  if (mw < 1 || mh < 1) return;
  // The columns of a row's windows and of their centres in the mask, the same on every row.
  int32_t xs[kListRow], cols[kListRow];
  int32_t nx = 0;
  for (int32_t x = 512; x - 512 <= xLimit && nx < kListRow; x += step) {
    const int32_t xi = x >> 10;
    const int32_t col = s->padded ? (((xi - 6) * sc) >> 11) + ((5 * sc) >> 10) : ((xi * sc) >> 11) + ((5 * sc) >> 10);
    xs[nx] = xi;
    cols[nx++] = col < 0 ? 0 : (col >= mw ? mw - 1 : col);
  }
  int32_t n = 0;
  for (int32_t y = 512; y - 512 <= yLimit; y += step) {
    const int32_t yi = y >> 10;
    int32_t row = s->padded ? ((yi + 4) * sc) >> 11 : ((yi + 10) * sc) >> 11;
    row = row < 0 ? 0 : (row >= mh ? mh - 1 : row);
    const uint8_t* mrow = mask->data + static_cast<ptrdiff_t>(row) * mask->rowBytes;
    if (capacity - n >= nx) {
      // Room for the whole row: every window is written, the skin ones kept.
      for (int32_t k = 0; k < nx; ++k) {
        list[n] = {yi * kListRow + xs[k], 0};
        n += mrow[cols[k]] == 1;
      }
      continue;
    }
    for (int32_t k = 0; k < nx; ++k) {
      if (mrow[cols[k]] != 1) continue;
      // A full store drops the remaining windows rather than writing past it.
      if (n >= capacity) {
        *count = n;
        return;
      }
      list[n++] = {yi * kListRow + xs[k], 0};
    }
  }
  *count = n;
}

int32_t PointInFoundFacesFD(const qfSeq* faces, int32_t p) {
  for (int32_t i = 0; i < SeqCount(faces); ++i)
    if (WindowCentreInside(*CandAt(faces, i), p)) return 1;
  return 0;
}

bool PushFacesAsRectsFD(float scale, MHandle h, const FDFaceList* list, qfSeq* faces) {
  fpqf_qfClearSeq(faces);
  bool all = true;
  const int32_t k = static_cast<int32_t>(1024.0f / scale);
  for (int32_t i = 0; i < list->count; ++i) {
    if (!list->admitted[i]) continue;
    const QVL_RECT& r = list->rects[i];
    const FDCandidate c{0, 0, (k * r.left) >> 10, (k * r.top) >> 10, ((r.right - r.left + 1) * k) >> 10,
                        ((r.bottom - r.top + 1) * k) >> 10, 0};
    all = fpqf_qfSeqPush(faces, &c, h) && all;
  }
  return all;
}

bool AppendSeq(qfSeq* dst, const qfSeq* src, MHandle h) {
  bool all = true;
  for (int32_t i = 0; i < SeqCount(src); ++i) all = fpqf_qfSeqPush(dst, CandAt(src, i), h) && all;
  return all;
}

int32_t fpqf_qfHaarDetectObjects(MHandle h, FDHandle* handle, qfMemStorage* storage, QfdResultCallback cb,
                                 void* user) {
  FDState* s = handle->pState;
  FDFaceList* list = handle->pFaceList;
  const int32_t mode = s->orientMode;
  const int32_t N = mode == 8 ? 4 : (mode == 2 ? 3 : 1);
  if (mode >= 3 && mode <= 6) s->orientation = mode - 2;
  int32_t rc = kOk;
  s->memoryShort = 0;
  s->hits = NewCandidateSeq(storage, h);
  s->foundFaces = NewCandidateSeq(storage, h);
  s->setAside = NewCandidateSeq(storage, h);
  bool ok = s->hits && s->foundFaces && s->setAside;
  for (int k = 0; k < 4; ++k) {
    s->candidates[k] = NewCandidateSeq(storage, h);
    s->poseHits[k] = NewCandidateSeq(storage, h);
    ok = ok && s->candidates[k] && s->poseHits[k];
  }
  if (!ok) {
    rc = kErrMemory;
  } else {
    std::memset(list->admitted, 0, sizeof(int32_t) * s->maxFaces);
    s->alternation = 0;
    std::memset(s->survivors, 0, sizeof s->survivors);
    std::memset(s->windowCounts, 0, sizeof s->windowCounts);
    s->pairTag = 1;
    s->lockState = 0;
    s->admittedTotal = 0;
    s->bandLimit = s->bandLimit > 0 ? s->bandLimit / 1.2 / 1.2 / 1.2 : s->scale / 1.2 / 1.2;
    const int32_t S = 20 * s->scaleParam;
    while (s->lowestScale <= s->scale) {
      UpdateMaxFaceFactor(s, list);
      s->scaleF = static_cast<float>(s->scale);
      s->scale1024 = static_cast<int32_t>(s->scale * 1024.0);
      s->levelWidth = static_cast<int32_t>(s->zw / s->scale);
      s->levelHeight = static_cast<int32_t>(s->zh / s->scale);
      if (s->levelWidth > S) s->levelWidth = S;
      if (s->levelHeight > S) s->levelHeight = S;
      ZoomFDAndToGray_YUV422(s, list, 0);
      s->padded = 0;
      // A border that would not fit the level image is left off (the level is scanned as it is).
      if ((s->levelWidth < 25 || s->levelHeight < 25) && s->levelWidth + 12 <= S && s->levelHeight + 12 <= S &&
          s->levelWidth > 0 && s->levelHeight > 0) {
        PadLevel(s->level, s->levelWidth, s->levelHeight);
        s->levelWidth += 12;
        s->levelHeight += 12;
        s->padded = 1;
      }
      if (s->levelWidth >= 4 && s->levelHeight >= 1) {
        uint32_t* sq = s->alternation ? nullptr : reinterpret_cast<uint32_t*>(s->squareSum->data);
        iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift(s->level->data, s->level->rowBytes,
                                                      reinterpret_cast<uint16_t*>(s->levelSum->data),
                                                      s->levelSum->rowBytes, sq, s->squareSum->rowBytes,
                                                      qfSize{s->levelWidth, s->levelHeight});
        for (uint32_t L = 1; L <= 3; ++L)
          fpqf_ComputeimgpyramidbasedonIntegral(s->pyramid[L - 1], s->levelSum, static_cast<uint32_t>(s->levelWidth),
                                                s->levelHeight, L, 0, 0);
      }
      int32_t o = s->orientation;
      for (int32_t i = 0; i < N; ++i) {
        if (Cycles(s)) o = s->lockState ? s->orientation : i + 1;
        else o = mode == 3 ? 1 : (mode == 4 ? 2 : (mode == 5 ? 3 : s->orientation));
        const bool wasLocked = s->lockState != 0;
        s->orientation = o;
        ScanOrientation(h, s, list, o, cb, user);
        for (int32_t f = 0; f < list->count; ++f) s->admittedTotal += list->admitted[f];
        if (Cycles(s) && s->lockState == 0 && list->count > 0 && s->admittedTotal > 0) {
          s->lockState = 1;
          break;
        }
        if (wasLocked) break;
      }
      if (s->lockState == 0) {
        if (Cycles(s)) s->orientation = 1;
        s->scale *= kLevelStep;
        if (s->scale <= s->bandLimit) s->alternation ^= 1;
        if (s->alternation && AllZero(&s->survivors[0][0], 20)) {
          s->scale *= kLevelStep;
          s->alternation = 0;
        }
      } else {
        s->scale *= kLevelStep;
        if (s->scale <= s->bandLimit) s->alternation ^= 1;
        if (s->alternation && AllZero(s->survivors[s->orientation - 1], kSparseModels)) {
          s->scale *= kLevelStep;
          s->alternation = 0;
        }
      }
    }
    rc = FinalPassFD(h, list, s, cb, user);
    FinalAdmissionFD(h, list, s);
    if (s->memoryShort) rc = kErrMemory;
  }
  qfSeq** seqs[] = {&s->hits, &s->foundFaces, &s->setAside, &s->candidates[0], &s->candidates[1], &s->candidates[2],
                    &s->candidates[3], &s->poseHits[0], &s->poseHits[1], &s->poseHits[2], &s->poseHits[3]};
  for (qfSeq** q : seqs) {
    fpqf_qfClearSeq(*q);
    *q = nullptr;
  }
  fpqf_qfReleaseMemStorage(&s->storage, h);
  return rc;
}

}  // namespace nce::qfd
