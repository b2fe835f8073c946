// Cascade table writer: turns a HaarModel / SparseModel into table words (full or mirror form),
// reads table words back, derives mirror models, and renders a table as a generated C++ source.
#pragma once

#include <cstdint>

#include "detect/cascade_model.h"

namespace nce::detect {

// Words of a table. Weak classifiers are written grouped by kind (Haar) or pair count (sparse),
// keeping their order within a group; the mirror form leaves out what a mirror does not carry
// (Haar: the lookup tables of kinds 1-3, 5-10; sparse: offsets, scales and lookup tables).
MVector<uint32_t> WriteHaarTable(const HaarModel& model, TableForm form);
MVector<uint32_t> WriteSparseTable(const SparseModel& model, TableForm form);

// Table words back into a model, in table order. A mirror table takes the parameters it does not
// carry from `base` (may be null: they stay 0). False for a truncated or inconsistent table.
bool ReadHaarTable(const uint32_t* words, std::size_t count, TableForm form, const HaarModel* base, HaarModel* out);
bool ReadSparseTable(const uint32_t* words, std::size_t count, TableForm form, const SparseModel* base,
                     SparseModel* out);

// Left-right mirror of a model. Every rectangle's x becomes W - x - w; kinds 0 and 4 keep B (and C)
// in their canonical places, so their value changes sign: their lookup tables are reversed and
// their t is re-centred so that the mirrored feature lands in the mirrored bin. Sparse points get
// x = W - 2^L - x.
HaarModel MirrorHaarModel(const HaarModel& base);
SparseModel MirrorSparseModel(const SparseModel& base);

// The bin a kind-0/4 mirror classifier should use: t' for the same scale so that a value -v lands
// in bin 47 - bin(v) (up to the rounding at bin edges).
int32_t MirroredHaarT(int32_t t, int32_t scale);

// A generated source defining `extern "C" const uint32_t <name>[<words>]`, first line naming the
// command that regenerates it.
MString TableSourceText(const char* tableName, const MVector<uint32_t>& words, const char* regenerateCommand,
                        const char* includeHeader);

}  // namespace nce::detect
