// Stage-by-stage cascade training with bootstrapped negatives and per-stage checkpoints.
#include "tools/cascade_trainer/cascade_trainer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>

#include "detect/cascade_validator.h"
#include "detect/cascade_writer.h"
#include "detect/still/qfd_state.h"
#include "tools/cascade_trainer/climb.h"
#include "tools/cascade_trainer/engine_scan.h"
#include "tools/cascade_trainer/eval_match.h"

namespace nce::trainer {

using detect::CascadeLayout;
using detect::HaarModel;
using detect::HaarStageModel;
using detect::SparseModel;
using detect::SparseStageModel;

namespace {

// Stage thresholds are placed in the range the engine's tables use (a shift of the lookup
// entries moves them without changing a decision).
constexpr int32_t kSparseThresholdRange[2] = {-69404, -24574};
constexpr int32_t kHaarThresholdRange[2] = {-68303, -24242};

// Spreads `total` over slots in proportion to `weights`, each slot within [lo_i, hi_i].
MVector<int32_t> Distribute(int64_t total, const MVector<int32_t>& weights, const MVector<int32_t>& lo,
                            const MVector<int32_t>& hi) {
  // Works in one left-to-right pass that rounds the running share, then a second pass that uses up
  // what the bounds refused. weights, lo and hi must have one entry per slot. If the bounds cannot
  // hold total, the slots end at their limits and their sum differs from total.
  const size_t n = weights.size();
  MVector<int32_t> out(n, 0);
  int64_t wsum = 0, left = total;
  for (size_t i = 0; i < n; ++i) wsum += weights[i];
  double acc = 0;
  int64_t given = 0;
  for (size_t i = 0; i < n; ++i) {
    // The cumulative share is rounded, not each slot's own, so rounding errors do not pile up. A
    // total of 10 over weights 1, 1, 1 gives running shares 3.33, 6.67 and 10, rounded to 3, 7 and
    // 10, so the slots get 3, 4 and 3. Because given counts what was really handed out, a slot cut
    // short by its bound passes the shortfall to the next one.
    acc += wsum > 0 ? static_cast<double>(total) * weights[i] / wsum : 0;
    const int64_t upto = std::llround(acc);
    out[i] = static_cast<int32_t>(std::clamp<int64_t>(upto - given, lo[i], hi[i]));
    given += out[i];
  }
  // Positive when upper bounds held slots down, negative when lower bounds pushed them up; the
  // loop below moves slots towards hi or lo accordingly, starting from the first slot.
  left = total - given;
  // Whatever the clamps left over goes where there is room.
  for (size_t i = 0; i < n && left != 0; ++i) {
    const int64_t room = left > 0 ? hi[i] - out[i] : lo[i] - out[i];
    const int64_t d = left > 0 ? std::min(left, room) : std::max(left, room);
    out[i] += static_cast<int32_t>(d);
    left -= d;
  }
  return out;
}

RoundPlan SlotRound(int32_t slot) {
  RoundPlan r;
  r.slot = slot;
  return r;
}

// Marks `count` of n rounds evenly.
bool Spread(int32_t r, int32_t count, int32_t n) {
  // A round is marked when the integer part of (r + 1) * count / n steps up. For count 2 and n 5
  // the values after each round are 0, 0, 1, 1, 2, so rounds 2 and 4 are marked. With count no
  // larger than n, exactly count rounds in 0..n-1 are marked. The products are taken in 64 bits.
  return n > 0 && (static_cast<int64_t>(r + 1) * count / n) > (static_cast<int64_t>(r) * count / n);
}

Candidate PinnedHaarCandidate(const detect::PinnedHaarWeak& p) {
  Candidate c;
  c.kind = p.kind;
  c.a = p.a;
  c.b = p.b;
  c.c = p.c;
  return c;
}

// Searches the layouts for the one that names this table as its base. Null means that the table
// has no mirror, which PlanFromLayout and TrainTable both treat as a normal case.
const CascadeLayout* MirrorOf(const std::string& name) {
  int32_t n = 0;
  const CascadeLayout* all = detect::CascadeLayouts(&n);
  for (int32_t i = 0; i < n; ++i)
    if (all[i].baseName && name == all[i].baseName) return &all[i];
  return nullptr;
}

// Matches on part of the name, and leaving off the first letter lets "Roll30" and "roll30" both
// match. A name with neither mark counts as frontal.
Pose PoseOf(const std::string& name) {
  if (name.find("oll30") != std::string::npos) return Pose::kRoll30;
  if (name.find("yaw60") != std::string::npos) return Pose::kYaw60;
  return Pose::kFrontal;
}

}  // namespace

// Works backwards from the layout: the table's byte size and weak counts tell how many pairs or
// special Haar kinds the table must hold, and these are then dealt out to stages and rounds. *plan
// is written only on success and *error only on failure.
bool PlanFromLayout(const std::string& name, TablePlan* plan, std::string* error) {
  const CascadeLayout* L = detect::FindCascadeLayout(name.c_str());
  if (!L) {
    *error = "unknown table " + name;
    return false;
  }
  if (L->form != detect::TableForm::kFull) {
    *error = name + " is a mirror: it is derived when its base " + (L->baseName ? L->baseName : "") + " is finished";
    return false;
  }
  TablePlan p;
  p.name = name;
  p.layout = L;
  p.kind = L->kind == detect::CascadeKind::kSparse ? SampleKind::kSparse : SampleKind::kHaar;
  p.pose = PoseOf(name);
  const int32_t N = L->stageCount;
  int64_t sumN = 0;
  for (int32_t s = 0; s < N; ++s) sumN += L->weakCounts[s];
  const int64_t words = L->bytes / 4;
  p.stages.resize(N);

  if (p.kind == SampleKind::kSparse) {
    // A full sparse table takes 4 words, 6 per stage, 26 per weak and one per point pair, so the
    // rest of the size is the number of pairs. With 2 stages, 10 weaks and 300 words that leaves
    // 300 - 4 - 12 - 260 = 24 pairs.
    const int64_t pairWords = words - 4 - 6 * N - 26 * sumN;
    MVector<int32_t> w(N), lo(N), hi(N);
    for (int32_t s = 0; s < N; ++s) {
      // Stages share the pairs in proportion to their weak counts, and the bounds keep each weak
      // at one to four pairs on average.
      w[s] = L->weakCounts[s];
      lo[s] = L->weakCounts[s];
      hi[s] = 4 * L->weakCounts[s];
    }
    int64_t fixed0 = 0;
    if (L->stage0Counts) {
      // Entry k counts the weaks with k + 1 pairs, so counts of 1, 2, 0, 0 make 1 + 4 = 5 pairs.
      // That sum is taken off the total before the other stages share the remainder.
      for (int32_t k = 0; k < 4; ++k) fixed0 += (k + 1) * L->stage0Counts[k];
      lo[0] = hi[0] = static_cast<int32_t>(fixed0);
      w[0] = 0;
    }
    // Stage 0 is fixed or free like the rest.
    MVector<int32_t> P = Distribute(pairWords - (L->stage0Counts ? fixed0 : 0),
                                    MVector<int32_t>(w.begin() + (L->stage0Counts ? 1 : 0), w.end()),
                                    MVector<int32_t>(lo.begin() + (L->stage0Counts ? 1 : 0), lo.end()),
                                    MVector<int32_t>(hi.begin() + (L->stage0Counts ? 1 : 0), hi.end()));
    // Distribute was run without stage 0 here, so its count goes back in front to make P line up
    // with the stage index again.
    if (L->stage0Counts) P.insert(P.begin(), static_cast<int32_t>(fixed0));
    for (int32_t s = 0; s < N; ++s) {
      const int32_t n = L->weakCounts[s];
      StagePlan& sp = p.stages[s];
      if (s == 0 && L->stage0Counts) {
        for (int32_t k = 1; k <= 4; ++k)
          for (int32_t j = 0; j < L->stage0Counts[k - 1]; ++j) sp.rounds.push_back(SlotRound(k));
      } else {
        // The stage's pairs are split into a base per weak plus a remainder spread over the
        // rounds. With 11 pairs and 4 weaks the base is 2 and the remainder 3, which gives 2, 3,
        // 3, 3. The division needs a stage with at least one weak.
        const int32_t base = P[s] / n, extra = P[s] % n;
        for (int32_t r = 0; r < n; ++r) sp.rounds.push_back(SlotRound(base + (Spread(r, extra, n) ? 1 : 0)));
      }
    }
    if (L->pinSparseWeak0) {
      // The first weak classifier in table order: the first of the smallest pair count.
      RoundPlan& r0 = p.stages[0].rounds[0];
      // Only the quantisation is pinned; the feature of this round is still searched for. Round 0
      // does hold the smallest pair count: a fixed stage lists its slots in rising order, and in a
      // free stage Spread does not mark round 0 because the remainder is below n.
      r0.fixedQuant = true;
      r0.quant = Quant{L->sparseWeak0Offset, L->sparseWeak0Scale};
    }
  } else {
    // A full Haar table takes 4 words, 13 per stage and 28 per weak, plus one more for each weak
    // of kind 4. What remains of the size is therefore the number of kind-4 weaks.
    const int64_t c4Total = words - 4 - 13 * N - 28 * sumN;
    const CascadeLayout* M = MirrorOf(name);
    const bool c0Fixed = M != nullptr;
    // The mirror's size gives the kind-0 count: it takes 4 words per weak, one more per kind-4
    // weak, and 24 more for each weak of kind 0 or 4. With 1 stage, 10 weaks, 2 of kind 4 and a
    // mirror of 179 words, (179 - 4 - 13 - 40 - 2) / 24 = 5, less 2 leaves 3 of kind 0.
    const int64_t c0Total = c0Fixed ? (static_cast<int64_t>(M->bytes / 4) - 4 - 13 * N - 4 * sumN - c4Total) / 24 - c4Total : 0;
    // Stage 0 counts of kinds 0 and 4 when the layout fixes them (or its pins imply them).
    int64_t s0c0 = 0, s0c4 = 0;
    const bool s0Fixed = L->stage0Counts != nullptr;
    if (s0Fixed) {
      s0c0 = L->stage0Counts[0];
      s0c4 = L->stage0Counts[4];
    } else {
      for (int32_t i = 0; i < L->haarPinCount; ++i) {
        if (L->haarPins[i].kind == 0) ++s0c0;
        if (L->haarPins[i].kind == 4) ++s0c4;
      }
    }
    MVector<int32_t> w(N - 1), lo(N - 1, 0), hi(N - 1);
    for (int32_t s = 1; s < N; ++s) {
      w[s - 1] = L->weakCounts[s];
      hi[s - 1] = L->weakCounts[s];
    }
    // Stage 0 is settled separately, so its kind-4 weaks come off the total and the arrays start
    // at stage 1. That is why they are indexed with s - 1.
    const MVector<int32_t> c4 = Distribute(c4Total - s0c4, w, lo, hi);
    MVector<int32_t> hi0(N - 1);
    // Kind 0 may use only the rounds that kind 4 left free in a stage. This bound is what lets the
    // placing loops further down always find enough rounds.
    for (int32_t s = 1; s < N; ++s) hi0[s - 1] = L->weakCounts[s] - c4[s - 1];
    const MVector<int32_t> c0 = c0Fixed ? Distribute(c0Total - s0c0, w, lo, hi0) : MVector<int32_t>(N - 1, 0);
    // Stage 0.
    {
      StagePlan& sp = p.stages[0];
      const int32_t n = L->weakCounts[0];
      if (s0Fixed) {
        for (int32_t k = 0; k < detect::kHaarKinds; ++k)
          for (int32_t j = 0; j < L->stage0Counts[k]; ++j) sp.rounds.push_back(SlotRound(k));
      } else {
        // Pins lead the stage in table order; the rest keep behind them (kinds above the pins').
        int32_t minKind = 0;
        // Despite its name this ends up as the highest kind among the pins, or 0 without pins.
        for (int32_t i = 0; i < L->haarPinCount; ++i) minKind = std::max(minKind, L->haarPins[i].kind);
        // The stage is first filled with one general slot so that the pins can then be put at
        // their own table positions by index.
        for (int32_t r = 0; r < n; ++r) sp.rounds.push_back(SlotRound(minKind >= 4 ? kSlotHaarAbove4 : kSlotHaarOther));
        for (int32_t i = 0; i < L->haarPinCount; ++i) sp.rounds[L->haarPins[i].index].slot = L->haarPins[i].kind;
      }
      // Runs for fixed and free stage 0 alike: a pin overrides the slot at its index, fixes the
      // feature there, and fixes the quantisation too when it comes with parameters.
      for (int32_t i = 0; i < L->haarPinCount; ++i) {
        const detect::PinnedHaarWeak& pin = L->haarPins[i];
        RoundPlan& r = sp.rounds[pin.index];
        r.slot = pin.kind;
        r.fixedFeature = true;
        r.feature = PinnedHaarCandidate(pin);
        if (pin.hasParams) {
          r.fixedQuant = true;
          // The pin stores t, while Quant wants 8192 - t, so a t of 1000 becomes 7192. The
          // subtraction is done in 64 bits and then narrowed.
          r.quant = Quant{static_cast<int32_t>(8192 - static_cast<int64_t>(pin.t)), pin.scale};
        }
      }
    }
    for (int32_t s = 1; s < N; ++s) {
      StagePlan& sp = p.stages[s];
      const int32_t n = L->weakCounts[s];
      // Kind-0 and kind-4 rounds spread evenly through the stage.
      for (int32_t r = 0; r < n; ++r) sp.rounds.push_back(SlotRound(c0Fixed ? kSlotHaarOther : kSlotHaarAnyBut4));
      int32_t placed4 = 0, placed0 = 0;
      // Kind 4 is placed first because kind 0 must work around it. With 6 rounds, two of kind 4
      // and two of kind 0, kind 4 takes rounds 2 and 5, and kind 0 then takes rounds 1 and 3.
      for (int32_t r = 0; r < n; ++r) {
        if (Spread(r, c4[s - 1], n)) {
          sp.rounds[r].slot = 4;
          ++placed4;
        }
      }
      for (int32_t r = 0; r < n && placed0 < c0[s - 1]; ++r)
        if (sp.rounds[r].slot != 4 && Spread(r, c0[s - 1], n - c4[s - 1] > 0 ? n : 1)) {
          sp.rounds[r].slot = 0;
          ++placed0;
        }
      // The even spread can land on rounds that kind 4 already holds. With 4 rounds, two of kind 4
      // and one of kind 0, kind 4 sits at 1 and 3, and the spread for kind 0 also picks 1 and 3.
      // This pass then fills the count from the front, here at round 0, so the table size still
      // comes out right.
      for (int32_t r = 0; r < n && placed0 < c0[s - 1]; ++r)
        if (sp.rounds[r].slot != 4 && sp.rounds[r].slot != 0) {
          sp.rounds[r].slot = 0;
          ++placed0;
        }
      (void)placed4;
    }
  }
  // A pinned threshold applies to stage 0 alone; BoostStage shifts the finished lookup entries to
  // reach it.
  if (L->pinThreshold) {
    p.stages[0].pinThreshold = true;
    p.stages[0].threshold = L->stage0Threshold;
  }
  *plan = std::move(p);
  return true;
}

// Builds a plan from bare weak counts, with no layout to meet. Sparse rounds cycle through 1, 2, 3
// and 4 pairs, and every third Haar round is of kind 4. As no layout is set here, TrainTable has
// nothing to validate against and writes sources only for plans that carry one.
TablePlan SmallPlan(const std::string& name, SampleKind kind, Pose pose, const MVector<int32_t>& weakCounts) {
  TablePlan p;
  p.name = name;
  p.kind = kind;
  p.pose = pose;
  for (int32_t n : weakCounts) {
    StagePlan sp;
    for (int32_t r = 0; r < n; ++r)
      sp.rounds.push_back(SlotRound(kind == SampleKind::kSparse ? 1 + r % 4 : (r % 3 == 2 ? 4 : kSlotHaarAnyBut4)));
    p.stages.push_back(std::move(sp));
  }
  return p;
}

// ---- checkpoints -------------------------------------------------------------------------------

namespace {

constexpr uint32_t kCheckpointMagic = 0x3154434Eu;  // "NCT1"

// Values go out as raw memory, so the file follows this machine's byte order and the in-memory
// layout of each type. StageStats is written whole this way: changing its fields changes the file
// format, and old checkpoints no longer line up.
template <class T>
void Put(std::ofstream& o, const T& v) {
  o.write(reinterpret_cast<const char*>(&v), sizeof v);
}
// False on a short read, which is how a truncated file is noticed. The value may then be partly
// overwritten and must not be used.
template <class T>
bool Get(std::ifstream& i, T* v) {
  return static_cast<bool>(i.read(reinterpret_cast<char*>(v), sizeof *v));
}

void PutRect(std::ofstream& o, const detect::HaarRect& r) {
  Put(o, r.x);
  Put(o, r.y);
  Put(o, r.w);
  Put(o, r.h);
}
// Reads in the order PutRect writes; the two must change together.
bool GetRect(std::ifstream& i, detect::HaarRect* r) { return Get(i, &r->x) && Get(i, &r->y) && Get(i, &r->w) && Get(i, &r->h); }

// A point the sample rows hold: level 0..3, and x, y inside that level's span of positions.
bool SparsePointValid(uint16_t code) {
  // The code packs x in bits 0-4, y in bits 5-9 and the level in bits 10-15. 1057 = 1024 + 32 + 1
  // is level 1 at x 1, y 1. The level is tested before it is used as a shift, since six bits could
  // ask for a shift of up to 63.
  const uint32_t x = code & 31u, y = (code >> 5) & 31u, L = (code >> 10) & 63u;
  if (L > 3) return false;
  // A point at level L covers 2^L pixels per side, so fewer start positions fit as L grows: kWin
  // at level 0, kWin - 7 at level 3.
  const uint32_t span = static_cast<uint32_t>(kWin + 1 - (1 << L));
  return x < span && y < span;
}

// Bounded first so the validator's sums cannot overflow on a damaged file.
bool HaarRectSmall(const detect::HaarRect& r) {
  return r.x >= 0 && r.y >= 0 && r.w >= 0 && r.h >= 0 && r.x <= kWin && r.y <= kWin && r.w <= kWin && r.h <= kWin;
}

// The third rectangle is bounded only for kind 4, the kind for which it matters here. The Quant is
// needed for the conversion call and then dropped.
bool HaarWeakValid(const detect::HaarWeak& w) {
  if (!HaarRectSmall(w.a) || !HaarRectSmall(w.b) || (w.kind == 4 && !HaarRectSmall(w.c))) return false;
  Quant q;
  return HaarCandidateValid(FromHaarWeak(w, &q));
}

}  // namespace

// The non-null model decides the kind; haar is read without a test when sparse is null, so one of
// the two must be given. The data goes to a temporary file, and the inner block closes it before
// the rename.
bool SaveStage(const std::string& path, const SparseStageModel* sparse, const HaarStageModel* haar, const StageStats& st) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    if (!o) return false;
    Put(o, kCheckpointMagic);
    // LoadStage compares this flag with the kind its caller expects, so a sparse stage is not read
    // as a Haar one.
    Put(o, static_cast<uint32_t>(sparse ? 1 : 0));
    Put(o, st);
    if (sparse) {
      Put(o, sparse->threshold);
      Put(o, static_cast<uint32_t>(sparse->weaks.size()));
      for (const detect::SparseWeak& w : sparse->weaks) {
        Put(o, w.pairCount);
        // The whole point array is written whatever pairCount says, which keeps the records at one
        // fixed size.
        o.write(reinterpret_cast<const char*>(w.points), sizeof w.points);
        Put(o, w.offset);
        Put(o, w.scale);
        o.write(reinterpret_cast<const char*>(w.lut), sizeof w.lut);
      }
    } else {
      Put(o, haar->threshold);
      Put(o, static_cast<uint32_t>(haar->weaks.size()));
      for (const detect::HaarWeak& w : haar->weaks) {
        Put(o, w.kind);
        PutRect(o, w.a);
        PutRect(o, w.b);
        PutRect(o, w.c);
        Put(o, w.t);
        Put(o, w.scale);
        o.write(reinterpret_cast<const char*>(w.lut), sizeof w.lut);
      }
    }
    if (!o) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);  // a stage file appears whole or not at all
  return !ec;
}

// The caller passes a target for the kind it wants and null for the other. On false the targets
// may be half filled, so TrainTable gives each call fresh objects.
bool LoadStage(const std::string& path, SparseStageModel* sparse, HaarStageModel* haar, StageStats* st) {
  std::ifstream i(path, std::ios::binary);
  uint32_t magic = 0, isSparse = 0, n = 0;
  if (!i || !Get(i, &magic) || magic != kCheckpointMagic || !Get(i, &isSparse) || (isSparse != 0) != (sparse != nullptr) ||
      !Get(i, st))
    return false;
  if (sparse) {
    // The count is bounded before memory is reserved for it, so a damaged file cannot ask for a
    // huge allocation.
    if (!Get(i, &sparse->threshold) || !Get(i, &n) || n > 100000) return false;
    sparse->weaks.assign(n, detect::SparseWeak{});
    for (detect::SparseWeak& w : sparse->weaks) {
      if (!Get(i, &w.pairCount) || !i.read(reinterpret_cast<char*>(w.points), sizeof w.points) || !Get(i, &w.offset) ||
          !Get(i, &w.scale) || !i.read(reinterpret_cast<char*>(w.lut), sizeof w.lut) || w.pairCount < 1 || w.pairCount > 4)
        return false;
      // Only the points in use are checked, two per pair. pairCount was confirmed to be 1 to 4
      // just above, which bounds this loop.
      for (int32_t p = 0; p < 2 * w.pairCount; ++p)
        if (!SparsePointValid(w.points[p])) return false;
    }
  } else {
    if (!Get(i, &haar->threshold) || !Get(i, &n) || n > 100000) return false;
    haar->weaks.assign(n, detect::HaarWeak{});
    for (detect::HaarWeak& w : haar->weaks) {
      // The tests run left to right: all fields are read first, then the kind is limited to 0..10,
      // and only then is the geometry checked by HaarWeakValid.
      if (!Get(i, &w.kind) || !GetRect(i, &w.a) || !GetRect(i, &w.b) || !GetRect(i, &w.c) || !Get(i, &w.t) ||
          !Get(i, &w.scale) || !i.read(reinterpret_cast<char*>(w.lut), sizeof w.lut) || w.kind < 0 || w.kind > 10 ||
          !HaarWeakValid(w))
        return false;
    }
  }
  return true;
}

// Reports the first option that fails and leaves *error alone when all pass. The hit rate is
// tested as a negated range, so a NaN is refused as well. The upper bound on candidates keeps the
// tripled count in BoostStage within int32_t.
bool CheckTrainOptions(const TrainOptions& opt, std::string* error) {
  // A round multiplies the candidate count by up to 3.
  if (opt.candidates < 1 || opt.candidates > std::numeric_limits<int32_t>::max() / 3)
    *error = "--candidates must be at least 1, got " + std::to_string(opt.candidates);
  else if (opt.negatives < 0)
    *error = "--negatives must not be negative, got " + std::to_string(opt.negatives);
  else if (!(opt.hitRate > 0 && opt.hitRate <= 1))
    *error = "--hit-rate must be in (0, 1], got " + std::to_string(opt.hitRate);
  else if (opt.stopAfter < 0)
    *error = "--stop-after must not be negative, got " + std::to_string(opt.stopAfter);
  else
    return true;
  return false;
}

// ---- training ----------------------------------------------------------------------------------

namespace {

// One form for both kinds of weak, so StageSums needs no case split. lut points into the stage
// model, which must stay alive and keep its weaks in place while the view is used.
struct WeakView {
  Candidate feature;
  Quant quant;
  const int16_t* lut;
};

MVector<WeakView> ViewsOf(const SparseStageModel* sp, const HaarStageModel* hs) {
  MVector<WeakView> v;
  if (sp)
    for (const detect::SparseWeak& w : sp->weaks) {
      WeakView x;
      x.feature = FromSparseWeak(w, &x.quant);
      x.lut = w.lut;
      v.push_back(x);
    }
  if (hs)
    for (const detect::HaarWeak& w : hs->weaks) {
      WeakView x;
      x.feature = FromHaarWeak(w, &x.quant);
      x.lut = w.lut;
      v.push_back(x);
    }
  return v;
}

// Stage sums of every sample, in the trainer's evaluation (feature values + the core's bins).
MVector<int64_t> StageSums(SampleKind kind, const SampleSet& set, const MVector<WeakView>& weaks, int32_t workers) {
  // Each weak is one task that bins all samples in its own buffers and takes the lock just to add
  // its entries. Integer addition gives the same sums in whatever order the tasks finish.
  MVector<int64_t> sums(set.count, 0);
  std::mutex mu;
  ParallelFor(static_cast<int64_t>(weaks.size()), workers, [&](int64_t j, int32_t) {
    MVector<int32_t> values(set.count);
    MVector<uint8_t> bins(set.count);
    CandidateValues(kind, set, weaks[j].feature, values.data());
    ComputeBins(values.data(), set.inverse.data(), set.count, weaks[j].quant, bins.data());
    std::lock_guard<std::mutex> lock(mu);
    for (int32_t i = 0; i < set.count; ++i) sums[i] += weaks[j].lut[bins[i]];
  });
  return sums;
}

// Levels with a side shorter than this are padded before mining. PadLikeDetector adds 12 to both
// sides, so a 24 x 40 level becomes 36 x 52.
constexpr int32_t kPadBelow = 25;

void PadLikeDetector(GreyImage* level) {
  const int32_t w = level->width, h = level->height, W = w + 12, H = h + 12;
  // The rows are copied one at a time because the stride grows from w to W. PadLevel gets the
  // inner size w x h and works on pix directly, so pix is moved into the level only after that
  // call.
  MVector<uint8_t> pix(static_cast<size_t>(W) * H, 0);
  for (int32_t y = 0; y < h; ++y) std::memcpy(pix.data() + static_cast<size_t>(y) * W, level->pix.data() + static_cast<size_t>(y) * w, w);
  qfImage img{32, W, H, 8, 1, W, pix.data()};
  qfd::PadLevel(&img, w, h);
  level->width = W;
  level->height = H;
  level->pix = std::move(pix);
}

// One unit of mining work. Transforms 0-7 use the scene as it is, 8-15 the scene rolled one way,
// 16-23 rolled the other way; phase shifts the scale steps.
struct Variant {
  int32_t scene, transform, phase;
};

// scanned and passed count the whole scan, while windows holds no more than the wanted number.
// TrainTable reports the two counts to show how much of the pool the cascade still lets through.
struct Mined {
  MVector<Window> windows;
  int64_t scanned = 0, passed = 0;
};

// Scene windows the cascade so far accepts (all windows when words is empty), about `wanted` of
// them drawn evenly over every scene, transform and level.
// Transforms 8 and up are the eight turns of the scene rolled by +sceneRoll, then by -sceneRoll.
// The images from `turnedFrom` on are face photos already turned off upright: only as they are.
Mined MineNegatives(SampleKind kind, const MVector<uint32_t>& words, const MVector<GreyImage>& scenes, int32_t wanted,
                    double sceneRoll, uint64_t seed, int32_t workers, int32_t turnedFrom) {
  Mined out;
  const int32_t transforms = sceneRoll > 0 ? 24 : 8;
  // The first try uses one scale series. If a non-empty cascade accepts too few windows, the work
  // is repeated with three series, whose first factors are 1, about 1.063 and about 1.129, so
  // scales between the usual steps of 1.2 are searched too.
  for (int32_t phases : {1, 3}) {
    MVector<Variant> vars;
    for (int32_t s = 0; s < static_cast<int32_t>(scenes.size()); ++s)
      for (int32_t t = 0; t < (s < turnedFrom ? transforms : 1); ++t)
        for (int32_t ph = 0; ph < phases; ++ph) vars.push_back({s, t, ph});
    // One scanner per worker, built on first use and reused for its later variants. Workers never
    // share one, so scanning needs no lock.
    MVector<std::unique_ptr<EngineScanner>> scanners(workers);
    // Scans one variant over its whole scale series, calls onAccept for each accepted window and
    // returns how many were scanned. Both passes go through it, so the second visits the windows
    // that the first counted.
    auto scanVariant = [&](const Variant& v, int32_t worker, auto&& onAccept) -> int64_t {
      if (!scanners[worker])
        scanners[worker] = std::make_unique<EngineScanner>(kind, words.empty() ? nullptr : words.data(),
                                                           static_cast<uint32_t>(words.size()));
      EngineScanner& sc = *scanners[worker];
      if (!sc.Ok()) return 0;
      GreyImage t, level;
      if (v.transform < 8) {
        TransformScene(scenes[v.scene], v.transform, &t);
      } else {
        GreyImage rolled;
        RollScene(scenes[v.scene], v.transform < 16 ? sceneRoll : -sceneRoll, &rolled);
        TransformScene(rolled, v.transform % 8, &t);
      }
      int64_t n = 0;
      int32_t k = 0;
      for (double f = std::pow(1.2, static_cast<double>(v.phase) / phases);; f *= 1.2, ++k) {
        // The image shrinks by 1.2 per step until a side is below one window, which ends the loop.
        // A width of 100 at factor 1.2 gives a level 83 wide.
        const int32_t lw = static_cast<int32_t>(t.width / f), lh = static_cast<int32_t>(t.height / f);
        if (lw < kWin || lh < kWin) break;
        ResampleLevel(t, f, std::min(lw, kScanSide), std::min(lh, kScanSide), &level);
        // The detector scans its coarsest levels with a border of copied edges: so are they mined.
        if (lw < kPadBelow || lh < kPadBelow) PadLikeDetector(&level);
        sc.SetLevel(level);
        n += sc.ScanLevel([&](int32_t x, int32_t y) { onAccept(level, k, x, y); });
      }
      return n;
    };
    // Copies one window out row by row, using the width of the level, padded or not, as the
    // stride. It has to run inside the callback, because the level buffer is refilled at the next
    // scale.
    auto cut = [](const GreyImage& level, int32_t x, int32_t y) {
      Window win;
      for (int32_t r = 0; r < kWin; ++r)
        std::memcpy(win.pix + r * kWin, level.pix.data() + static_cast<size_t>(y + r) * level.width + x, kWin);
      return win;
    };
    // Pass 1: how many windows the cascade accepts. Deep cascades accept few: those are kept at
    // once (up to a small number per variant), which saves the second pass.
    constexpr int64_t kKeepPerVariant = 96;
    // Each variant writes to its own entry, so the tasks need no lock, and the results are later
    // joined in variant order whatever the thread timing.
    MVector<int64_t> scanned(vars.size(), 0), passed(vars.size(), 0);
    MVector<MVector<Window>> early(vars.size());
    ParallelFor(static_cast<int64_t>(vars.size()), workers, [&](int64_t i, int32_t w) {
      int64_t p = 0;
      scanned[i] = scanVariant(vars[i], w, [&](const GreyImage& level, int32_t, int32_t x, int32_t y) {
        if (!words.empty() && p < kKeepPerVariant) early[i].push_back(cut(level, x, y));
        // Counts past the number kept, so the code below can tell whether a variant had more
        // windows than were stored.
        ++p;
      });
      passed[i] = p;
    });
    out.scanned = out.passed = 0;
    // Stays true only if no variant overflowed its early store. With an empty cascade every window
    // is accepted and nothing is stored early, so the second pass is always needed.
    bool allKept = !words.empty();
    for (size_t i = 0; i < vars.size(); ++i) {
      out.scanned += scanned[i];
      out.passed += passed[i];
      allKept = allKept && passed[i] <= kKeepPerVariant;
    }
    // Starts again with three phases when fewer than twice the wanted windows came through, for
    // example under 2000 for 1000 wanted. The counts of the first try are replaced, not added to.
    if (out.passed < 2 * static_cast<int64_t>(wanted) && phases == 1 && !words.empty()) continue;
    if (allKept && out.passed <= wanted) {
      for (auto& v : early) out.windows.insert(out.windows.end(), v.begin(), v.end());
      break;
    }
    early.clear();
    // Pass 2: keep each accepted window with the same chance.
    const double p = std::min(1.0, 1.15 * wanted / std::max<double>(1.0, static_cast<double>(out.passed)));
    // Turns the chance into a limit on a 64-bit hash. The chance aims 15% above the goal so that
    // there is usually something to trim: 1000 wanted out of 10000 accepted gives 0.115, about
    // 1150 windows. A chance of 1 is handled apart, as its product would not fit in 64 bits.
    const uint64_t keepCut = p >= 1.0 ? ~0ull : static_cast<uint64_t>(p * 18446744073709551615.0);
    MVector<MVector<Window>> per(vars.size());
    ParallelFor(static_cast<int64_t>(vars.size()), workers, [&](int64_t i, int32_t w) {
      scanVariant(vars[i], w, [&](const GreyImage& level, int32_t k, int32_t x, int32_t y) {
        // The choice depends only on the seed, the variant, the level and the position, not on
        // which worker got there first. The same seed thus picks the same windows with any number
        // of workers.
        const uint64_t h = HashMix(seed ^ (static_cast<uint64_t>(i) << 20), (static_cast<uint64_t>(k) << 40) | (static_cast<uint64_t>(y) << 20) | x);
        if (h > keepCut) return;
        per[i].push_back(cut(level, x, y));
      });
    });
    for (auto& v : per) out.windows.insert(out.windows.end(), v.begin(), v.end());
    if (static_cast<int32_t>(out.windows.size()) > wanted) {
      // A partial shuffle: each of the first wanted places swaps with a random place at or after
      // it, and the rest is cut off. Cutting without the swaps would favour the first scenes,
      // since the list is in variant order.
      Rng rng(seed * 7 + 3);
      for (int32_t i = 0; i < wanted; ++i) std::swap(out.windows[i], out.windows[i + rng.Below(static_cast<int32_t>(out.windows.size()) - i)]);
      out.windows.resize(wanted);
    }
    break;
  }
  return out;
}

// Only the model of the trained kind is filled. sums has one entry per sample in set order and
// includes the final shift, so sums[i] - threshold >= 1 means that the stage accepts sample i.
struct TrainedStage {
  SparseStageModel sparse;
  HaarStageModel haar;
  MVector<int64_t> sums;
};

TrainedStage BoostStage(SampleKind kind, const SampleSet& set, const StagePlan& plan, const TrainOptions& opt,
                        uint64_t seed, int32_t workers, int32_t stageIndex) {
  // The code below relies on the positives taking the first P places of the set and the negatives
  // following them.
  const int32_t n = set.count, P = set.positives, Nn = n - P;
  MVector<double> weight(n);
  // Each class starts with half of the total weight whatever its size: 100 faces get 0.005 each
  // and 400 non-faces 0.00125 each. The max avoids dividing by zero when a class is empty.
  for (int32_t i = 0; i < n; ++i) weight[i] = set.label[i] > 0 ? 0.5 / std::max(1, P) : 0.5 / std::max(1, Nn);
  MVector<int64_t> sums(n, 0);
  // Quantisation subsample: balanced between faces and non-faces.
  MVector<int32_t> sub;
  {
    Rng rng(seed ^ 0x5157);
    // A class of up to 1500 samples is used whole; a larger one gives 1500 random draws, which may
    // repeat.
    const int32_t half = 1500;
    for (int32_t i = 0; i < std::min(half, P); ++i) sub.push_back(P <= half ? i : rng.Below(P));
    for (int32_t i = 0; i < std::min(half, Nn); ++i) sub.push_back(P + (Nn <= half ? i : rng.Below(Nn)));
  }
  MVector<Candidate> feats;
  MVector<Quant> quants;
  MVector<std::array<int16_t, kBins>> luts;
  MVector<MVector<uint8_t>> roundBins;  // bins of every sample per round, to recompute sums
  // Each worker has its own buffers, so candidates are evaluated in parallel without locks or
  // fresh allocations.
  MVector<MVector<int32_t>> vbuf(workers, MVector<int32_t>(n));
  MVector<MVector<uint8_t>> bbuf(workers, MVector<uint8_t>(n));
  for (size_t r = 0; r < plan.rounds.size(); ++r) {
    const RoundPlan& rp = plan.rounds[r];
    // Short stages are cheap to search more widely, and they decide most windows.
    const int32_t C = rp.fixedFeature ? 1 : opt.candidates * (plan.rounds.size() <= 20 ? 3 : 1);
    MVector<Candidate> cands(C);
    for (int32_t c = 0; c < C; ++c) {
      if (rp.fixedFeature) {
        cands[c] = rp.feature;
      } else {
        // Each candidate has its own generator, seeded from the round and its index, so its draw
        // does not depend on the others.
        Rng rng(HashMix(seed, (static_cast<uint64_t>(r) << 32) | static_cast<uint64_t>(c)));
        RandomCandidate(kind, rng, rp.slot, &cands[c]);
      }
    }
    // Lower scores are better, so this huge value stands for "not evaluated" and loses to any real
    // score.
    MVector<double> score(C, 1e300);
    MVector<Quant> cq(C);
    // Scores one candidate under the current sample weights. The quantisation is chosen on the
    // balanced subsample unless it is pinned, while the histogram uses all samples. The buffers
    // belong to worker w, so two calls with the same w must not overlap.
    auto evaluate = [&](const Candidate& cand, int32_t w, Quant* q) {
      int32_t* values = vbuf[w].data();
      uint8_t* bins = bbuf[w].data();
      CandidateValues(kind, set, cand, values);
      *q = rp.fixedQuant ? rp.quant : ChooseQuant(values, set.inverse.data(), sub.data(), static_cast<int32_t>(sub.size()));
      ComputeBins(values, set.inverse.data(), n, *q, bins);
      Histogram h;
      Accumulate(bins, set.label.data(), weight.data(), n, &h);
      return ScoreOf(h);
    };
    ParallelFor(C, workers, [&](int64_t c, int32_t w) { score[c] = evaluate(cands[c], w, &cq[c]); });
    if (kind == SampleKind::kSparse && !rp.fixedFeature && rp.slot >= 2 && opt.growSeeds > 0 && opt.growPairs > 0) {
      // Random many-pair features seldom combine pairs that each tell faces apart: some are grown
      // instead, from the best single pairs, one best-fitting pair at a time.
      const int32_t C1 = std::min(C, opt.candidates);
      MVector<Candidate> singles(C1);
      MVector<double> s1(C1, 1e300);
      MVector<Quant> q1(C1);
      for (int32_t c = 0; c < C1; ++c) {
        // The seed is altered so that these single pairs come from a different random stream than
        // the candidates above.
        Rng rng(HashMix(seed ^ 0x6a09e667f3bcc908ull, (static_cast<uint64_t>(r) << 32) | static_cast<uint64_t>(c)));
        RandomCandidate(kind, rng, 1, &singles[c]);
      }
      ParallelFor(C1, workers, [&](int64_t c, int32_t w) { s1[c] = evaluate(singles[c], w, &q1[c]); });
      // T seeds get R tries for every added pair. With 4 seeds, 50 tries and a slot of 3 pairs,
      // that is 200 evaluations for the second pair and 200 for the third.
      const int32_t T = std::min(opt.growSeeds, C1), R = opt.growPairs;
      MVector<int32_t> order(C1);
      LeadingCandidates(s1.data(), C1, T, order.data());
      MVector<Candidate> grown(T);
      for (int32_t t = 0; t < T; ++t) grown[t] = singles[order[t]];
      MVector<double> grownScore(T);
      MVector<Quant> grownQuant(T);
      MVector<Candidate> tries(static_cast<size_t>(T) * R);
      MVector<double> ts(tries.size(), 1e300);
      MVector<Quant> tq(tries.size());
      // Each step adds a pair even if the score gets worse, because the slot asks for exactly that
      // many pairs. The condition on the slot above makes this run at least once, which is what
      // fills the grown scores.
      for (int32_t k = 2; k <= rp.slot; ++k) {
        for (size_t i = 0; i < tries.size(); ++i) {
          Rng rng(HashMix(seed ^ 0xbb67ae8584caa73bull, (static_cast<uint64_t>(r) << 40) | (static_cast<uint64_t>(k) << 32) | i));
          Candidate pair;
          RandomCandidate(kind, rng, 1, &pair);
          // Tries are grouped by seed in blocks of R: with R 50, try 120 extends seed 2.
          tries[i] = WithPair(grown[i / R], pair);
        }
        ParallelFor(static_cast<int64_t>(tries.size()), workers, [&](int64_t i, int32_t w) {
          // A feature that SparseConstant reports is not evaluated and gets the losing score.
          ts[i] = SparseConstant(tries[i]) ? 1e300 : evaluate(tries[i], w, &tq[i]);
        });
        // Each seed keeps its best extension, with the score and quantisation made for it.
        for (int32_t t = 0; t < T; ++t) {
          const double* b = ts.data() + static_cast<size_t>(t) * R;
          const size_t j = static_cast<size_t>(t) * R + static_cast<size_t>(std::min_element(b, b + R) - b);
          grown[t] = tries[j];
          grownScore[t] = ts[j];
          grownQuant[t] = tq[j];
        }
      }
      // The grown features compete with the random ones on equal terms. All three lists must be
      // extended together, since one index is used for candidate, score and quantisation.
      cands.insert(cands.end(), grown.begin(), grown.end());
      score.insert(score.end(), grownScore.begin(), grownScore.end());
      cq.insert(cq.end(), grownQuant.begin(), grownQuant.end());
    }
    if (kind == SampleKind::kSparse && !rp.fixedFeature && opt.refine > 0) {
      // Random points rarely sit on the best pixel: the leading candidates climb point by point.
      const int32_t all = static_cast<int32_t>(cands.size());
      MVector<int32_t> order(all);
      const int32_t K = std::min(opt.refine, all);
      LeadingCandidates(score.data(), all, K, order.data());
      ParallelFor(K, workers, [&](int64_t k, int32_t w) {
        const int32_t c = order[k];
        // Climb is handed the candidate, its score and its quantisation by address, so an
        // improvement has to keep the three in step. For sparse features kind is the pair count,
        // hence twice as many points to move.
        Climb(&cands[c], &score[c], &cq[c], 2 * cands[c].kind, SparseNeighbours,
              [&](const Candidate& next, Quant* q) { return evaluate(next, w, q); });
      });
    }
    // On equal scores the lowest index wins, which keeps the choice repeatable.
    const int32_t best = static_cast<int32_t>(std::min_element(score.begin(), score.end()) - score.begin());
    // The winner's bins are computed afresh, because the worker buffers hold whichever candidate
    // came last. Buffer 0 is free again once the parallel loops have returned.
    int32_t* values = vbuf[0].data();
    uint8_t* bins = bbuf[0].data();
    CandidateValues(kind, set, cands[best], values);
    ComputeBins(values, set.inverse.data(), n, cq[best], bins);
    Histogram h;
    Accumulate(bins, set.label.data(), weight.data(), n, &h);
    std::array<int16_t, kBins> lut{};
    FitLut(h, lut.data());
    double total = 0;
    for (int32_t i = 0; i < n; ++i) {
      sums[i] += lut[bins[i]];
      // Samples the new weak gets right lose weight and those it gets wrong gain it, which steers
      // the next round. An entry equal to kLutUnit scales a sample labelled +1 by about 0.37 and
      // one labelled -1 by about 2.72.
      weight[i] *= std::exp(-set.label[i] * lut[bins[i]] / kLutUnit);
      total += weight[i];
    }
    for (double& w : weight) w /= total;
    feats.push_back(cands[best]);
    quants.push_back(cq[best]);
    luts.push_back(lut);
    // Kept so that the sums can be rebuilt from changed lookup entries without computing feature
    // values again.
    roundBins.emplace_back(bins, bins + n);
    (void)stageIndex;
  }
  // Threshold for the hit rate, then moved into the tables' range (or onto the pinned value). A
  // pinned value the entries have no room for is reached by narrowing the stage's entries first
  // (every sum scales alike; the threshold is then chosen again on the new sums).
  const int32_t* range = kind == SampleKind::kSparse ? kSparseThresholdRange : kHaarThresholdRange;
  int32_t threshold = 0;
  // With the scene pool exhausted a stage has nothing to reject: it keeps every positive rather
  // than dropping its share of faces for nothing.
  const double hitRate = Nn > 0 ? opt.hitRate : 1.0;
  for (int32_t attempt = 0;; ++attempt) {
    threshold = StageThreshold(sums.data(), P, hitRate);
    // An unpinned threshold moves only as far as the nearest end of the range. A sparse threshold
    // of -20000 goes to -24574, a shift of -4574; a sum of -19000 becomes -23574 and still clears
    // the threshold by 1000.
    const int64_t wanted = plan.pinThreshold ? plan.threshold : std::clamp(threshold, range[0], range[1]);
    // The shift is tried on a copy, so the unshifted entries are still there to be narrowed if it
    // falls short.
    MVector<std::array<int16_t, kBins>> trial = luts;
    MVector<int16_t*> ptrs;
    for (auto& l : trial) ptrs.push_back(l.data());
    const int64_t moved = ShiftLuts(ptrs.data(), static_cast<int32_t>(ptrs.size()), wanted - threshold);
    // Stops when the full shift fitted, when nothing is pinned and a partial shift will do, or
    // after 40 narrowings. The threshold and the sums both move by what was really shifted, so no
    // decision changes.
    if (moved == wanted - threshold || !plan.pinThreshold || attempt >= 40) {
      luts = trial;
      threshold = static_cast<int32_t>(threshold + moved);
      for (int64_t& s : sums) s += moved;
      break;
    }
    // Narrowing leaves more room inside int16_t for the shift: an entry of 1000 becomes 900, then
    // 810.
    for (auto& l : luts)
      for (int16_t& e : l) e = static_cast<int16_t>(std::lround(e * 0.9));
    // The sums are added up again from the rounded entries instead of being scaled, so they match
    // the tables exactly.
    std::fill(sums.begin(), sums.end(), 0);
    for (size_t j = 0; j < luts.size(); ++j)
      for (int32_t i = 0; i < n; ++i) sums[i] += luts[j][roundBins[j][i]];
  }
  TrainedStage out;
  out.sums = std::move(sums);
  if (kind == SampleKind::kSparse) {
    out.sparse.threshold = threshold;
    for (size_t j = 0; j < feats.size(); ++j) out.sparse.weaks.push_back(ToSparseWeak(feats[j], quants[j], luts[j].data()));
  } else {
    out.haar.threshold = threshold;
    for (size_t j = 0; j < feats.size(); ++j) out.haar.weaks.push_back(ToHaarWeak(feats[j], quants[j], luts[j].data()));
  }
  return out;
}

// Serialises the stages so far in full form. Mining and the engine check both read these words, so
// they see the cascade as it will be written out.
MVector<uint32_t> WordsOf(SampleKind kind, const SparseModel& sm, const HaarModel& hm) {
  return kind == SampleKind::kSparse ? detect::WriteSparseTable(sm, detect::TableForm::kFull)
                                     : detect::WriteHaarTable(hm, detect::TableForm::kFull);
}

}  // namespace

int64_t EngineMismatches(SampleKind kind, const MVector<uint32_t>& words, const SparseModel& sm, const HaarModel& hm,
                         const MVector<Window>& windows, int32_t workers) {
  // The windows are laid as tiles on a single scan level, so no more than kTiles * kTiles of them
  // can be compared; any beyond that are ignored.
  constexpr int32_t kTiles = kScanSide / kWin;
  const int32_t count = std::min<int32_t>(static_cast<int32_t>(windows.size()), kTiles * kTiles);
  if (count == 0) return 0;
  MVector<Window> sel(windows.begin(), windows.begin() + count);
  // Trainer side.
  SampleSet set = BuildSamples(kind, sel, {}, workers, /*dropFlat=*/false);
  const size_t stages = kind == SampleKind::kSparse ? sm.stages.size() : hm.stages.size();
  // Holds the runner's expected return value: 1 for a window that passes all stages, otherwise
  // minus the index of the stage that rejects it.
  MVector<int32_t> expect(count, 1);
  MVector<uint8_t> alive(count, 1);
  for (size_t s = 0; s < stages; ++s) {
    const auto views = kind == SampleKind::kSparse ? ViewsOf(&sm.stages[s], nullptr) : ViewsOf(nullptr, &hm.stages[s]);
    const int32_t thr = kind == SampleKind::kSparse ? sm.stages[s].threshold : hm.stages[s].threshold;
    const MVector<int64_t> sums = StageSums(kind, set, views, workers);
    for (int32_t i = 0; i < count; ++i)
      if (alive[i] && sums[i] - thr < 1) {
        alive[i] = 0;
        // alive makes sure that the first rejecting stage is the one recorded. A reject by stage 3
        // gives -3 and one by stage 0 gives 0.
        expect[i] = -static_cast<int32_t>(s);
      }
  }
  // For Haar a window whose inverse is 0 is expected to return 0, whatever its stage sums say.
  if (kind == SampleKind::kHaar)
    for (int32_t i = 0; i < count; ++i)
      if (set.inverse[i] == 0) expect[i] = 0;
  // Engine side.
  EngineScanner sc(kind, words.data(), static_cast<uint32_t>(words.size()));
  // If the scanner cannot be set up, each window counts as a mismatch, so the failure is not taken
  // for agreement.
  if (!sc.Ok()) return count;
  GreyImage level;
  level.width = level.height = kScanSide;
  level.pix.assign(static_cast<size_t>(kScanSide) * kScanSide, 0);
  for (int32_t i = 0; i < count; ++i) {
    // Tile i sits in column i % kTiles and row i / kTiles. RunAt below uses the same formula, so
    // result i belongs to window i.
    const int32_t tx = (i % kTiles) * kWin, ty = (i / kTiles) * kWin;
    for (int32_t r = 0; r < kWin; ++r) std::memcpy(&level.pix[static_cast<size_t>(ty + r) * kScanSide + tx], sel[i].pix + r * kWin, kWin);
  }
  sc.SetLevel(level);
  int64_t bad = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t conf = 0;
    const int32_t r = sc.RunAt((i % kTiles) * kWin, (i / kTiles) * kWin, &conf);
    if (r != expect[i]) ++bad;
  }
  return bad;
}

namespace {

// Removes windows whose inverse is 0. TrainTable does this to the positives up front because it
// later matches stage sums to positives by position, which would slip if BuildSamples left any of
// them out.
MVector<Window> DropFlat(SampleKind kind, const MVector<Window>& in, int32_t workers) {
  // One byte per window lets the tasks write their results side by side without a lock; the
  // survivors are then copied in their original order.
  MVector<uint8_t> keep(in.size(), 0);
  ParallelFor(static_cast<int64_t>(in.size()), workers, [&](int64_t i, int32_t) {
    uint32_t inv = 0;
    if (kind == SampleKind::kSparse) {
      uint8_t v[kSparsePoints];
      SparseWindowValues(in[i], v, &inv);
    } else {
      int32_t integral[kHaarEntries];
      HaarWindowValues(in[i], integral, &inv);
    }
    keep[i] = inv != 0;
  });
  MVector<Window> out;
  for (size_t i = 0; i < in.size(); ++i)
    if (keep[i]) out.push_back(in[i]);
  return out;
}

// Stage numbers start at 0 and are padded to two digits, so the eighth stage is stage_07.bin.
std::string StagePath(const std::string& dir, int32_t s) {
  char name[32];
  std::snprintf(name, sizeof name, "stage_%02d.bin", s);
  return dir + "/" + name;
}

bool WriteText(const std::string& path, const detect::MString& text) {
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(o);
}

}  // namespace

// Resumes from checkpoints, trains the missing stages one after another, and writes the table
// sources once the cascade is whole. Stopping early through stopAfter still returns ok, with
// complete left false.
TrainResult TrainTable(const TablePlan& plan, const TrainOptions& optIn) {
  TrainOptions opt = optIn;
  if (opt.workers <= 0) opt.workers = WorkerCount();
  auto log = [&](const std::string& s) {
    if (opt.log) opt.log(s);
  };
  TrainResult res;
  if (!CheckTrainOptions(opt, &res.error)) return res;
  const int32_t N = static_cast<int32_t>(plan.stages.size());
  std::error_code ec;
  std::filesystem::create_directories(opt.checkpointDir, ec);

  SparseModel sm;
  HaarModel hm;
  // Resume from the stages already in the checkpoint folder.
  int32_t done = 0;
  // Loading stops at the first stage that is absent or refused, and later files are ignored: each
  // stage was trained on what the stages before it let through, so a gap makes the rest useless.
  for (; done < N; ++done) {
    SparseStageModel ss;
    HaarStageModel hs;
    StageStats st;
    const bool sparse = plan.kind == SampleKind::kSparse;
    const std::string path = StagePath(opt.checkpointDir, done);
    if (!LoadStage(path, sparse ? &ss : nullptr, sparse ? nullptr : &hs, &st)) {
      std::error_code ec;
      if (std::filesystem::exists(path, ec)) log(path + ": damaged checkpoint, the stage is trained again");
      break;
    }
    const size_t n = sparse ? ss.weaks.size() : hs.weaks.size();
    // The test compares the number of weaks. Checkpoints made with other options but the same
    // counts are taken over as they are.
    if (n != plan.stages[done].rounds.size()) break;  // from another plan: trained again
    if (sparse) sm.stages.push_back(std::move(ss));
    else hm.stages.push_back(std::move(hs));
  }
  if (done > 0) log(plan.name + ": resuming after " + std::to_string(done) + " checkpointed stages");

  const auto t0 = std::chrono::steady_clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };

  // With all stages loaded no training data is read, and the run goes straight to validating and
  // writing the table.
  if (done < N) {
    MVector<FaceLabel> labels;
    std::string err;
    if (!ParseLandmarks(opt.dataDir + "/caltech-webfaces/landmarks.txt", &labels, &err)) {
      res.error = err;
      return res;
    }
    PositiveOptions po;
    po.pose = plan.pose;
    // The most-turned faces are few and not mirrored: more jittered copies of each.
    po.jittersPerFace = opt.jitters * (plan.pose == Pose::kYaw60 ? 4 : 1);
    po.yawQuantile = kYawQuantile;
    po.scaleJitter = opt.scaleJitter;
    po.shiftJitter = opt.shiftJitter;
    po.angleJitter = opt.angleJitter;
    po.seed = opt.seed;
    po.maxPhotos = opt.maxPhotos;
    // Declared outside the block below because po keeps a pointer to it until MakePositives has
    // run.
    std::set<std::string> copies;
    if (opt.skipCopies) {
      copies = TrainingCopiesOfHeldOut(opt.dataDir + "/caltech-webfaces", labels, opt.workers);
      po.skipPhotos = &copies;
      log(plan.name + ": " + std::to_string(copies.size()) + " training photos copy a held-out photo and are left out");
    }
    std::string plog;
    MVector<Window> pos = DropFlat(plan.kind, MakePositives(opt.dataDir + "/caltech-webfaces", labels, po, opt.workers, &plog),
                                   opt.workers);
    log(plan.name + ": " + plog + " (" + std::to_string(pos.size()) + " after flat windows)");
    MVector<GreyImage> scenes;
    {
      const MVector<std::string> names = ListScenes(opt.dataDir + "/nonfaces");
      MVector<std::string> train;
      for (size_t i = 0; i < names.size(); ++i)
        if (!IsHeldOutScene(i)) train.push_back(names[i]);
      // A limit of 0 means no limit. The list is cut before loading, so images over the limit are
      // never read.
      if (opt.maxScenes > 0 && train.size() > static_cast<size_t>(opt.maxScenes)) train.resize(opt.maxScenes);
      scenes.resize(train.size());
      // Each task fills the scene with its own index. One that fails to load leaves its slot as it
      // was created, and the erase afterwards removes images smaller than a window.
      ParallelFor(static_cast<int64_t>(train.size()), opt.workers, [&](int64_t i, int32_t) {
        GreyImage g;
        std::string e;
        if (LoadGrey(train[i], &g, &e)) ZoomToDetector(g, &scenes[i]);
      });
      scenes.erase(std::remove_if(scenes.begin(), scenes.end(), [](const GreyImage& g) { return g.width < kWin || g.height < kWin; }),
                   scenes.end());
      log(plan.name + ": " + std::to_string(scenes.size()) + " training scenes");
    }
    // Every face of a photo turned by a quarter or a half turn is off upright: the turned scans
    // of the detector see upright faces so, and a hit there locks the photo to that turn.
    const int32_t turnedFrom = static_cast<int32_t>(scenes.size());
    // turnedFrom was taken just before these images are appended, and that position is the only
    // mark that tells them apart from the scenes. MineNegatives gives those after it a single
    // transform.
    if (opt.turnedPhotos > 0) {
      for (GreyImage& g : TurnedFacePhotos(opt.dataDir + "/caltech-webfaces", labels, opt.turnedPhotos, opt.workers))
        if (g.width >= kWin && g.height >= kWin) scenes.push_back(std::move(g));
      log(plan.name + ": " + std::to_string(scenes.size() - turnedFrom) + " turned face photos");
    }
    if (pos.empty() || scenes.empty()) {
      res.error = "no training data";
      return res;
    }
    // Positives still accepted by the checkpointed stages.
    MVector<uint8_t> alive(pos.size(), 1);
    // Which positives survive is not stored in the checkpoints, so it is worked out again by
    // running the loaded stages. One failed stage is enough to drop a positive.
    if (done > 0) {
      SampleSet ps = BuildSamples(plan.kind, pos, {}, opt.workers);
      for (int32_t s = 0; s < done; ++s) {
        const auto views = plan.kind == SampleKind::kSparse ? ViewsOf(&sm.stages[s], nullptr) : ViewsOf(nullptr, &hm.stages[s]);
        const int32_t thr = plan.kind == SampleKind::kSparse ? sm.stages[s].threshold : hm.stages[s].threshold;
        const MVector<int64_t> sums = StageSums(plan.kind, ps, views, opt.workers);
        for (int32_t i = 0; i < ps.count; ++i)
          if (sums[i] - thr < 1) alive[i] = 0;
      }
    }
    int32_t trainedNow = 0;
    for (int32_t s = done; s < N; ++s) {
      // Counts the stages trained in this run; stages loaded from checkpoints do not use up the
      // limit.
      if (opt.stopAfter > 0 && trainedNow >= opt.stopAfter) break;
      const double ts = elapsed();
      MVector<Window> livePos;
      for (size_t i = 0; i < pos.size(); ++i)
        if (alive[i]) livePos.push_back(pos[i]);
      // Stage 0 has no cascade before it. The empty word list tells MineNegatives to accept all
      // windows, so its negatives are a plain sample of the scenes.
      const MVector<uint32_t> words = s == 0 ? MVector<uint32_t>{} : WordsOf(plan.kind, sm, hm);
      // The seed depends on the stage index and not on how many stages this run has trained, so a
      // resumed run draws as an unbroken one would. std::hash differs between standard libraries,
      // so results repeat only with the same one.
      const uint64_t stageSeed = HashMix(opt.seed, static_cast<uint64_t>(s) * 1000003 + std::hash<std::string>{}(plan.name));
      Mined neg = MineNegatives(plan.kind, words, scenes, opt.negatives, opt.sceneRoll, stageSeed, opt.workers,
                                turnedFrom);
      const double tm = elapsed() - ts;
      SampleSet set = BuildSamples(plan.kind, livePos, neg.windows, opt.workers);
      TrainedStage ts2 = BoostStage(plan.kind, set, plan.stages[s], opt, stageSeed, opt.workers, s);
      const int32_t thr = plan.kind == SampleKind::kSparse ? ts2.sparse.threshold : ts2.haar.threshold;
      StageStats st;
      st.stage = s;
      st.positives = set.positives;
      st.negatives = set.count - set.positives;
      st.poolWindows = neg.scanned;
      st.poolPasses = neg.passed;
      int64_t hp = 0, hn = 0;
      for (int32_t i = 0; i < set.count; ++i)
        if (ts2.sums[i] - thr >= 1) (set.label[i] > 0 ? hp : hn)++;
      st.hitRate = set.positives ? static_cast<double>(hp) / set.positives : 0;
      st.negPass = st.negatives ? static_cast<double>(hn) / st.negatives : 0;
      if (plan.kind == SampleKind::kSparse) sm.stages.push_back(ts2.sparse);
      else hm.stages.push_back(ts2.haar);
      // The same decisions through the vision core's runner.
      const MVector<uint32_t> wordsNow = WordsOf(plan.kind, sm, hm);
      // Positives go in first, so if the tiled level has no room for all of them it is negatives
      // that are left out.
      MVector<Window> check(livePos.begin(), livePos.begin() + std::min<size_t>(livePos.size(), 600));
      check.insert(check.end(), neg.windows.begin(), neg.windows.begin() + std::min<size_t>(neg.windows.size(), 300));
      st.engineMismatches = EngineMismatches(plan.kind, wordsNow, sm, hm, check, opt.workers);
      st.seconds = elapsed() - ts;
      // Positives of this stage: the alive ones that passed it (set order = livePos order).
      {
        // li counts only the positives that were alive when the stage began. If positions 0, 2 and
        // 5 were alive, they read sums 0, 1 and 2.
        size_t li = 0;
        for (size_t i = 0; i < pos.size(); ++i)
          if (alive[i]) {
            if (ts2.sums[li] - thr < 1) alive[i] = 0;
            ++li;
          }
      }
      if (!SaveStage(StagePath(opt.checkpointDir, s), plan.kind == SampleKind::kSparse ? &ts2.sparse : nullptr,
                     plan.kind == SampleKind::kSparse ? nullptr : &ts2.haar, st)) {
        res.error = "cannot write checkpoint " + StagePath(opt.checkpointDir, s);
        return res;
      }
      char line[400];
      std::snprintf(line, sizeof line,
                    "%s stage %d/%d: %zu weak, threshold %d, hit %.4f, negatives pass %.4f (%lld pos, %lld neg), "
                    "scene windows accepted so far %lld of %lld, runner mismatches %lld, mining %.1f s, stage %.1f s",
                    plan.name.c_str(), s + 1, N, plan.stages[s].rounds.size(), thr, st.hitRate, st.negPass,
                    static_cast<long long>(st.positives), static_cast<long long>(st.negatives),
                    static_cast<long long>(st.poolPasses), static_cast<long long>(st.poolWindows),
                    static_cast<long long>(st.engineMismatches), tm, st.seconds);
      log(line);
      res.stats.push_back(st);
      ++trainedNow;
      // Training stops here, since later stages would be mined with a runner whose decisions
      // differ from the ones the trainer worked with.
      if (st.engineMismatches != 0) {
        res.error = "the vision core's runner disagrees with the trainer";
        res.stagesDone = s + 1;
        return res;
      }
    }
  }
  res.stagesDone = static_cast<int32_t>(plan.kind == SampleKind::kSparse ? sm.stages.size() : hm.stages.size());
  res.complete = res.stagesDone == N;
  // Copied, not moved, because the models are serialised and mirrored again below.
  res.sparse = sm;
  res.haar = hm;
  res.ok = true;
  // Sources need a finished cascade, a layout to validate against and a target folder. Without one
  // of these the call ends with the trained models alone.
  if (res.complete && plan.layout && !opt.sourceDir.empty()) {
    const MVector<uint32_t> words = WordsOf(plan.kind, sm, hm);
    const detect::CascadeIssue is = plan.kind == SampleKind::kSparse
                                        ? detect::ValidateSparseTable(words.data(), words.size(), plan.layout, nullptr, 0)
                                        : detect::ValidateHaarTable(words.data(), words.size(), plan.layout, nullptr, 0);
    if (is.code != detect::kCascadeValid) {
      res.ok = false;
      res.error = plan.name + ": table refused by the validator: " + detect::CascadeCheckName(is.code) + " (stage " +
                  std::to_string(is.stage) + ", weak " + std::to_string(is.weak) + ") " + is.what;
      return res;
    }
    std::filesystem::create_directories(opt.sourceDir, ec);
    if (!WriteText(opt.sourceDir + "/" + plan.name + ".cpp",
                   detect::TableSourceText(plan.name.c_str(), words, opt.regenerate.c_str(), "models/cascades.h"))) {
      res.ok = false;
      res.error = "cannot write " + opt.sourceDir + "/" + plan.name + ".cpp";
      return res;
    }
    log(plan.name + ": table written (" + std::to_string(words.size() * 4) + " bytes)");
    // The mirror is derived from the finished model and not trained. Its table is validated
    // together with the base table's words, which is why the base comes first.
    if (const CascadeLayout* M = MirrorOf(plan.name)) {
      const MVector<uint32_t> mw = plan.kind == SampleKind::kSparse
                                       ? detect::WriteSparseTable(detect::MirrorSparseModel(sm), detect::TableForm::kMirror)
                                       : detect::WriteHaarTable(detect::MirrorHaarModel(hm), detect::TableForm::kMirror);
      const detect::CascadeIssue mi = plan.kind == SampleKind::kSparse
                                          ? detect::ValidateSparseTable(mw.data(), mw.size(), M, words.data(), words.size())
                                          : detect::ValidateHaarTable(mw.data(), mw.size(), M, words.data(), words.size());
      if (mi.code != detect::kCascadeValid) {
        res.ok = false;
        res.error = std::string(M->name) + ": mirror refused by the validator: " + detect::CascadeCheckName(mi.code);
        return res;
      }
      if (!WriteText(opt.sourceDir + "/" + M->name + ".cpp",
                     detect::TableSourceText(M->name, mw, opt.regenerate.c_str(), "models/cascades.h"))) {
        res.ok = false;
        res.error = std::string("cannot write mirror ") + M->name;
        return res;
      }
      log(std::string(M->name) + ": mirror table written (" + std::to_string(mw.size() * 4) + " bytes)");
    }
    // Reached only after the table, and its mirror if it has one, have been written; each failure
    // above returns before this point.
    res.sourcesWritten = true;
  }
  return res;
}

}  // namespace nce::trainer
