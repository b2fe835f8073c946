// The two feature families the cascades use, as the trainer sees them: a candidate, its values
// over a sample set, random candidates that keep to the table rules, and the conversion into the
// table's weak classifier records.
#pragma once

#include <cstdint>

#include "detect/cascade_model.h"
#include "tools/cascade_trainer/lut_boost.h"
#include "tools/cascade_trainer/parallel.h"
#include "tools/cascade_trainer/samples.h"

namespace nce::trainer {

// Slot classes of a boosting round. Sparse: the pair count 1..4. Haar: a kind 0..10, or one of
// the groups below.
enum : int32_t {
  kSlotHaarOther = -1,      // any kind but 0 and 4
  kSlotHaarAnyBut4 = -2,    // any kind but 4 (kind 0 unconstrained)
  kSlotHaarAbove4 = -3,     // kinds 5..10
};

struct Candidate {
  int32_t kind = 1;  // sparse: pair count; Haar: feature kind
  uint16_t points[8] = {};
  detect::HaarRect a, b, c;
};

// Feature value per sample: sparse F = added points - subtracted points; Haar the kind's value.
void CandidateValues(SampleKind kind, const SampleSet& set, const Candidate& c, int32_t* out);
void RandomCandidate(SampleKind kind, Rng& rng, int32_t slot, Candidate* c);
// A sparse candidate whose added and subtracted points are the same multiset (always 0).
bool SparseConstant(const Candidate& c);
// Sparse candidate c (up to three pairs) with the single pair `pair` added: its value is c's plus
// the pair's.
Candidate WithPair(const Candidate& c, const Candidate& pair);
// A sparse candidate with its point p moved by one pixel or one level (a feature that is always
// 0 left out).
MVector<Candidate> SparseNeighbours(const Candidate& c, int32_t p);
// True when a Haar candidate keeps to its kind's shape and stays inside the window at all five
// prepared scales (the rules the table validator applies).
bool HaarCandidateValid(const Candidate& c);

detect::SparseWeak ToSparseWeak(const Candidate& c, Quant q, const int16_t* lut);
detect::HaarWeak ToHaarWeak(const Candidate& c, Quant q, const int16_t* lut);
Candidate FromSparseWeak(const detect::SparseWeak& w, Quant* q);
Candidate FromHaarWeak(const detect::HaarWeak& w, Quant* q);

}  // namespace nce::trainer
