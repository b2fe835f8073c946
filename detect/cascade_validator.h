// Cascade table validator: header words, stage and weak counts, byte size, feature shapes inside
// the window and the rules of each kind (at every prepared scale), point codes in range, mirror
// tables consistent with their base, and the stage-0 rows of the layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "detect/cascade_layouts.h"
#include "detect/cascade_model.h"

namespace nce::detect {

enum CascadeCheck : int32_t {
  kCascadeValid = 0,
  kCascadeTruncated = 1,      // the words end inside a block
  kCascadeBadHeader = 2,      // window other than 20 x 20, or no stages
  kCascadeStageCount = 3,
  kCascadeWeakCount = 4,      // other than the layout's, or more than a 32-bit stage sum holds
  kCascadeKindCounts = 5,     // kind or pair counts do not add up to the weak count
  kCascadeByteSize = 6,       // trailing words, or a size other than the layout's
  kCascadeRectOutside = 7,    // a rectangle leaves the window
  kCascadeFeatureShape = 8,   // a feature breaks the rule of its kind
  kCascadeFeatureScaling = 9, // a scaled rectangle leaves the scaled window at some scale
  kCascadePointCode = 10,     // a point outside the window or above level 3
  kCascadeMirror = 11,        // a mirror inconsistent with its base
  kCascadePinnedRow = 12,     // a stage-0 row differs from the layout
  kCascadeValueRange = 13,    // a non-positive scale
};

struct CascadeIssue {
  int32_t code = kCascadeValid;
  int32_t stage = -1;
  int32_t weak = -1;
  const char* what = "";
};

// Structure and kind rules of one table. layout (optional) adds counts, size and pins; base
// (required for mirrors) is the table the mirror is checked against.
CascadeIssue ValidateHaarTable(const uint32_t* words, std::size_t count, const CascadeLayout* layout,
                               const uint32_t* baseWords, std::size_t baseCount);
CascadeIssue ValidateSparseTable(const uint32_t* words, std::size_t count, const CascadeLayout* layout,
                                 const uint32_t* baseWords, std::size_t baseCount);

// Readable one-line description of an issue.
const char* CascadeCheckName(int32_t code);

}  // namespace nce::detect
