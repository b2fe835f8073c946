// Never-accepting placeholder models with the binding layout of each compiled-in table (stage and
// weak counts, byte size, stage-0 rows), written until trained tables replace them.
#pragma once

#include "detect/cascade_layouts.h"
#include "detect/cascade_model.h"

namespace nce::detect {

// For a full layout. Mirrors are derived with MirrorHaarModel / MirrorSparseModel of the base.
// The counts that the byte sizes fix (kind-0/kind-4 totals, pair words) come from the layout of
// the table and, for bases, of their mirror.
bool PlaceholderHaarModel(const CascadeLayout& layout, HaarModel* out);
bool PlaceholderSparseModel(const CascadeLayout& layout, SparseModel* out);

// Words of any of the eleven tables as the placeholder writer emits them.
bool PlaceholderTableWords(const CascadeLayout& layout, MVector<uint32_t>* words);

}  // namespace nce::detect
