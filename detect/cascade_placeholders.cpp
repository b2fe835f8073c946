// Placeholder cascade models: every stage rejects every window (all lookup entries are the most
// negative value, below every threshold), while counts, sizes and stage-0 rows are the binding ones.
#include "detect/cascade_placeholders.h"

#include <cstring>

#include "detect/cascade_writer.h"
#include "detect/sparse_cascade.h"

namespace nce::detect {
namespace {

constexpr int16_t kReject = -32767;
constexpr int32_t kThreshold = -24242;
// Equal to the parameters pinned for the first frontal Haar classifier; the sparse pair below
// likewise equals the pinned sparse offset and scale. The sparse builder relies on this, as it has
// no separate step for that pin.
constexpr int32_t kT = -60456980, kScale = 12163;
constexpr int32_t kSparseOffset = 7468727, kSparseScale = 115008;

// Looks the relation up backwards, since a mirror names its base but a base does not name its
// mirror. Returns null for a base without one, such as qfFaceModelTable.
const CascadeLayout* MirrorOf(const CascadeLayout& base) {
  int32_t n = 0;
  const CascadeLayout* all = CascadeLayouts(&n);
  for (int32_t i = 0; i < n; ++i)
    if (all[i].baseName && std::strcmp(all[i].baseName, base.name) == 0) return &all[i];
  return nullptr;
}

int64_t TotalWeaks(const CascadeLayout& l) {
  int64_t n = 0;
  for (int32_t s = 0; s < l.stageCount; ++s) n += l.weakCounts[s];
  return n;
}

// Placeholder feature of `kind`, shifted by (dx, dy) in 0..2; inside the window at every scale.
HaarWeak PlaceholderWeak(int32_t kind, int32_t dx, int32_t dy) {
  HaarWeak w;
  w.kind = kind;
  const int32_t x = 4 + dx, y = 4 + dy;
  switch (kind) {
    case 0: w.a = {x, y, 8, 6}; w.b = {x, y, 4, 6}; break;
    case 1: w.a = {x, y, 6, 8}; w.b = {x, y, 6, 4}; break;
    case 2: w.a = {x, y, 9, 6}; w.b = {x + 3, y, 3, 6}; break;
    case 3: w.a = {x, y, 6, 9}; w.b = {x, y + 3, 6, 3}; break;
    case 4: w.a = {x, y, 8, 6}; w.b = {x, y, 4, 3}; w.c = {x + 4, y + 3, 4, 3}; break;
    case 5: w.a = {x, y, 6, 4}; w.b = {x, y + 6, 6, 4}; break;
    case 6: w.a = {x, y, 6, 4}; w.b = {x + 6, y + 4, 4, 6}; break;
    case 7: w.a = {x, y, 9, 6}; w.b = {x, y, 3, 6}; break;
    case 8: w.a = {x, y, 6, 9}; w.b = {x, y, 6, 3}; break;
    case 9: w.a = {x, y, 8, 6}; w.b = {x, y, 2, 6}; break;
    default: w.a = {x, y, 6, 8}; w.b = {x, y, 6, 2}; break;
  }
  w.t = kT;
  w.scale = kScale;
  for (auto& e : w.lut) e = kReject;
  return w;
}

}  // namespace

bool PlaceholderHaarModel(const CascadeLayout& l, HaarModel* out) {
  if (l.kind != CascadeKind::kHaar || l.form != TableForm::kFull || !out) return false;
  // Solves HaarTableBytes for the kind-4 count. For qfFaceModelTable, 73752 bytes are 18438 words;
  // taking off 4, 13 * 13 and 28 * 650 leaves 65 classifiers of kind 4.
  const int64_t n = TotalWeaks(l);
  // Full size fixes the kind-4 total; a mirror's size fixes kind 0 + kind 4.
  const int64_t kind4 = static_cast<int64_t>(l.bytes) / 4 - 4 - 13 * l.stageCount - 28 * n;
  int64_t kind0 = 0;
  if (const CascadeLayout* m = MirrorOf(l)) {
    // For the yaw60 base, the mirror's 6179 words less 4 + 182 + 3172 + 61 leave 2760, and 2760 /
    // 24 = 115. Less the 61 of kind 4, that makes 54 of kind 0. A remainder means the two sizes
    // contradict each other.
    const int64_t rest = static_cast<int64_t>(m->bytes) / 4 - 4 - 13 * l.stageCount - 4 * n - kind4;
    if (rest % 24 != 0) return false;
    kind0 = rest / 24 - kind4;
  } else {
    kind0 = n / 10;  // free: a tenth of the weak classifiers
  }
  if (kind4 < 0 || kind0 < 0 || kind0 + kind4 > n) return false;
  HaarModel m;
  // What is still owed of each kind, and the slots left including the current one. Pinned
  // classifiers are charged against these totals as well.
  int64_t left4 = kind4, left0 = kind0, slotsLeft = n;
  int32_t cycle = 0;
  static constexpr int32_t kOthers[] = {1, 2, 3, 5, 6, 7, 8, 9, 10};
  for (int32_t s = 0; s < l.stageCount; ++s) {
    HaarStageModel st;
    st.threshold = (s == 0 && l.pinThreshold) ? l.stage0Threshold : kThreshold;
    for (int32_t j = 0; j < l.weakCounts[s]; ++j) {
      int32_t kind = -1;
      HaarWeak w;
      bool pinned = false;
      if (s == 0) {
        for (int32_t p = 0; p < l.haarPinCount; ++p)
          if (l.haarPins[p].index == j) {
            const PinnedHaarWeak& pin = l.haarPins[p];
            // The placeholder supplies the rejecting lookup entries and default parameters; the
            // pin then replaces the rectangles and, if it has them, the parameters.
            w = PlaceholderWeak(pin.kind, 0, 0);
            w.a = pin.a;
            w.b = pin.b;
            w.c = pin.c;
            if (pin.hasParams) {
              w.t = pin.t;
              w.scale = pin.scale;
            }
            pinned = true;
          }
        if (!pinned && l.stage0Counts) {
          // Unpinned slots of a pinned kind mix take the kinds still missing, in kind order.
          int32_t have[kHaarKinds] = {};
          for (const auto& x : st.weaks) have[x.kind]++;
          for (int32_t p = 0; p < l.haarPinCount; ++p)
            if (l.haarPins[p].index > j) have[l.haarPins[p].kind]++;
          for (int32_t k = 0; k < kHaarKinds && kind < 0; ++k)
            if (have[k] < l.stage0Counts[k]) kind = k;
        }
      }
      // Table order is kind order: stage-0 slots after a pinned leading kind take later kinds.
      if (!pinned && kind < 0 && s == 0 && l.haarPinCount > 0) kind = 5 + j % 6;
      if (!pinned) {
        // The first two tests force an owed kind once the remaining slots get tight; the next two
        // scatter it while there is room. The first yaw60 stage comes out as kinds 1, 4 and 0.
        if (kind < 0) {
          // Spread the kind-0 and kind-4 totals evenly over the remaining slots.
          if (left4 > 0 && left4 * 2 >= slotsLeft - left0) kind = 4;
          else if (left0 > 0 && (left0 + left4) * 3 >= slotsLeft) kind = 0;
          else if (left4 > 0 && (j % 3 == 1)) kind = 4;
          else if (left0 > 0 && (j % 5 == 2)) kind = 0;
          else kind = kOthers[cycle++ % 9];
        }
        w = PlaceholderWeak(kind, j % 3, (j / 3) % 3);
      }
      if (w.kind == 4) --left4;
      if (w.kind == 0) --left0;
      --slotsLeft;
      st.weaks.push_back(w);
    }
    m.stages.push_back(std::move(st));
  }
  // Any total not spent exactly would give a table of the wrong size, so the model is dropped and
  // out stays untouched.
  if (left4 != 0 || left0 != 0) return false;
  *out = std::move(m);
  return true;
}

bool PlaceholderSparseModel(const CascadeLayout& l, SparseModel* out) {
  if (l.kind != CascadeKind::kSparse || l.form != TableForm::kFull || !out) return false;
  const int64_t n = TotalWeaks(l);
  // Solves SparseTableBytes for the pair words. The frontal table has 37671 words; less 4 + 108
  // and 26 * 1353 this leaves 2381.
  const int64_t pairWords = static_cast<int64_t>(l.bytes) / 4 - 4 - 6 * l.stageCount - 26 * n;
  SparseModel m;
  int64_t assigned = 0;
  for (int32_t s = 0; s < l.stageCount; ++s) {
    SparseStageModel st;
    st.threshold = (s == 0 && l.pinThreshold) ? l.stage0Threshold : -24574;
    for (int32_t j = 0; j < l.weakCounts[s]; ++j) {
      SparseWeak w;
      w.pairCount = 1;
      if (s == 0 && l.stage0Counts) {
        // Walks the cumulative pair counts to find the group that slot j falls in. With {0, 1, 0,
        // 2} the slots get 2, 4 and 4 pairs. The counts must add up to the stage's classifiers, or
        // k would run to 4 and give 5 pairs.
        int32_t k = 0, seen = 0;
        while (k < 4 && seen + l.stage0Counts[k] <= j) seen += l.stage0Counts[k++];
        w.pairCount = k + 1;
      }
      w.offset = kSparseOffset;
      w.scale = kSparseScale;
      for (auto& e : w.lut) e = kReject;
      assigned += w.pairCount;
      st.weaks.push_back(w);
    }
    m.stages.push_back(std::move(st));
  }
  // Raise pair counts round-robin over the unpinned classifiers until the pair-word total fits.
  for (bool grew = true; assigned < pairWords && grew;) {
    grew = false;
    for (int32_t s = 0; s < l.stageCount && assigned < pairWords; ++s) {
      if (s == 0 && l.stage0Counts) continue;
      for (auto& w : m.stages[static_cast<std::size_t>(s)].weaks)
        if (assigned < pairWords && w.pairCount < 4) {
          ++w.pairCount;
          ++assigned;
          grew = true;
        }
    }
  }
  // Catches both a total too small for one pair each and one too large for four each.
  if (assigned != pairWords) return false;
  for (int32_t s = 0; s < l.stageCount; ++s) {
    int32_t j = 0;
    for (auto& w : m.stages[static_cast<std::size_t>(s)].weaks) {
      for (int32_t p = 0; p < 2 * w.pairCount; ++p) {
        // Points are set after the pair counts are final, since those decide how many are used.
        // The span keeps x + 2^L within the window: for L = 3 it is 13, so x is at most 12 and 12
        // + 8 = 20.
        const int32_t L = (j + p + s) % 4, span = kWindow - (1 << L) + 1;
        const int32_t x = (3 * j + 5 * p + s) % span, y = (7 * j + 3 * p + 2 * s) % span;
        w.points[p] = static_cast<uint16_t>(qfSparsePoint(static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(L)));
      }
      ++j;
    }
  }
  *out = std::move(m);
  return true;
}

bool PlaceholderTableWords(const CascadeLayout& l, MVector<uint32_t>* words) {
  if (!words) return false;
  // A mirror has no model of its own, so it is built from its base and mirrored before writing.
  const CascadeLayout* full = l.form == TableForm::kFull ? &l : FindCascadeLayout(l.baseName);
  if (!full) return false;
  if (l.kind == CascadeKind::kHaar) {
    HaarModel m;
    if (!PlaceholderHaarModel(*full, &m)) return false;
    *words = l.form == TableForm::kFull ? WriteHaarTable(m, TableForm::kFull) : WriteHaarTable(MirrorHaarModel(m), TableForm::kMirror);
  } else {
    SparseModel m;
    if (!PlaceholderSparseModel(*full, &m)) return false;
    *words = l.form == TableForm::kFull ? WriteSparseTable(m, TableForm::kFull)
                                        : WriteSparseTable(MirrorSparseModel(m), TableForm::kMirror);
  }
  // The last check on the written size. On a mismatch words has already been replaced, so callers
  // must go by the return value.
  return words->size() * 4 == l.bytes;
}

}  // namespace nce::detect
