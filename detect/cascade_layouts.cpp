// The binding layouts of the compiled-in cascade tables.
#include "detect/cascade_layouts.h"

#include <cstring>

namespace nce::detect {
namespace {

// Describes the cascade tables as constant data and computes how many bytes a table of given
// counts takes. The arrays here hold the weak classifiers per stage; kLayouts ties them to a name,
// a size and optional stage-0 pins, and the two lookup functions hand out pointers into it. The
// byte formulas and the sizes in kLayouts must agree, because the placeholder builder works back
// from a size to the counts that are not listed.
constexpr int32_t kFrontalHaar[] = {3, 10, 15, 20, 30, 45, 55, 65, 75, 83, 85, 82, 82};
constexpr int32_t kYawHaar[] = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100, 100};
constexpr int32_t kRollHaar[] = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 100};
constexpr int32_t kFrontalSparse[] = {3, 10, 15, 20, 30, 45, 55, 65, 75, 85, 90, 100, 110, 120, 135, 150, 128, 117};
constexpr int32_t kSmallSparse[] = {3, 10, 15, 20, 30, 40, 52, 65, 75, 85, 90, 100};
constexpr int32_t kYawSparse[] = {3, 10, 15, 20, 30, 45, 55, 65, 67, 85, 90, 100, 110, 120};
constexpr int32_t kRollSparse[] = {3, 10, 15, 20, 30, 45, 51, 65, 75, 85, 90, 100, 110};

// Indexed by kind: two of kind 5 and one of kind 9, which together make the 3 weak classifiers of
// stage 0.
constexpr int32_t kFrontalHaarKinds[] = {0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0};
constexpr PinnedHaarWeak kFrontalHaarPins[] = {
    {0, 5, {2, 5, 17, 2}, {2, 8, 17, 2}, {}, true, -60456980, 12163},
    {2, 9, {0, 0, 12, 18}, {0, 0, 3, 18}, {}, false, 0, 0},
};
constexpr PinnedHaarWeak kRollHaarPins[] = {
    {0, 4, {4, 4, 8, 6}, {4, 4, 4, 3}, {8, 7, 4, 3}, false, 0, 0},
};
// Entry k counts the stage-0 classifiers with k + 1 point pairs: here one with 2 pairs and two
// with 4, again 3 in total.
constexpr int32_t kFrontalSparsePairs[] = {0, 1, 0, 2};
constexpr int32_t kSmallSparsePairs[] = {0, 0, 0, 3};

// Takes the stage count from the array's type, so it cannot drift from the list. Passing a pointer
// does not compile.
template <std::size_t N>
constexpr int32_t Count(const int32_t (&)[N]) {
  return static_cast<int32_t>(N);
}

// Fields are filled by position, in the order CascadeLayout declares them. A mirror names its base
// and reuses the base's weak counts. Changing a count list means changing the byte size too, for
// the base and its mirror.
const CascadeLayout kLayouts[] = {
    {"qfFaceModelTable", CascadeKind::kHaar, TableForm::kFull, nullptr, 73752, Count(kFrontalHaar), kFrontalHaar, true,
     -61973, kFrontalHaarKinds, kFrontalHaarPins, 2, false, 0, 0},
    {"qfFaceModelTableyaw60", CascadeKind::kHaar, TableForm::kFull, nullptr, 89804, Count(kYawHaar), kYawHaar, false, 0,
     nullptr, nullptr, 0, false, 0, 0},
    {"qfFaceModelTableyawn60", CascadeKind::kHaar, TableForm::kMirror, "qfFaceModelTableyaw60", 24716, Count(kYawHaar),
     kYawHaar, false, 0, nullptr, nullptr, 0, false, 0, 0},
    {"qfFaceModelTableRoll30", CascadeKind::kHaar, TableForm::kFull, nullptr, 78600, Count(kRollHaar), kRollHaar, false, 0,
     nullptr, kRollHaarPins, 1, false, 0, 0},
    {"qfFaceModelTableRolln30", CascadeKind::kHaar, TableForm::kMirror, "qfFaceModelTableRoll30", 22056, Count(kRollHaar),
     kRollHaar, false, 0, nullptr, nullptr, 0, false, 0, 0},
    {"qfFaceSparseModelTable", CascadeKind::kSparse, TableForm::kFull, nullptr, 150684, Count(kFrontalSparse),
     kFrontalSparse, true, -52596, kFrontalSparsePairs, nullptr, 0, true, 7468727, 115008},
    {"qfSmallFaceSparseModelTable", CascadeKind::kSparse, TableForm::kFull, nullptr, 66812, Count(kSmallSparse),
     kSmallSparse, true, -65316, kSmallSparsePairs, nullptr, 0, false, 0, 0},
    {"qfFaceSparseModelTableyaw60", CascadeKind::kSparse, TableForm::kFull, nullptr, 91660, Count(kYawSparse), kYawSparse,
     false, 0, nullptr, nullptr, 0, false, 0, 0},
    {"qfFaceSparseModelTableyawn60", CascadeKind::kSparse, TableForm::kMirror, "qfFaceSparseModelTableyaw60", 6900,
     Count(kYawSparse), kYawSparse, false, 0, nullptr, nullptr, 0, false, 0, 0},
    {"qfFaceSparseModelTableRoll30", CascadeKind::kSparse, TableForm::kFull, nullptr, 79028, Count(kRollSparse),
     kRollSparse, false, 0, nullptr, nullptr, 0, false, 0, 0},
    {"qfFaceSparseModelTableRolln30", CascadeKind::kSparse, TableForm::kMirror, "qfFaceSparseModelTableRoll30", 6332,
     Count(kRollSparse), kRollSparse, false, 0, nullptr, nullptr, 0, false, 0, 0},
};

}  // namespace

const CascadeLayout* CascadeLayouts(int32_t* count) {
  if (count) *count = static_cast<int32_t>(sizeof kLayouts / sizeof kLayouts[0]);
  return kLayouts;
}

// Accepts null and returns null for it, so a full table's empty baseName can be passed in. The
// result points to static data and is not to be freed.
const CascadeLayout* FindCascadeLayout(const char* name) {
  if (!name) return nullptr;
  for (const CascadeLayout& l : kLayouts)
    if (std::strcmp(l.name, name) == 0) return &l;
  return nullptr;
}

// A full table spends 28 words per weak classifier and one more for kind 4. A mirror spends 4,
// plus 24 for each of kind 0 and kind 4, which is the size of 48 lookup entries of 16 bits. For
// qfFaceModelTableyawn60: 4 + 182 + 3172 + 61 + 24 * 115 = 6179 words, or 24716 bytes.
uint32_t HaarTableBytes(int32_t stages, int64_t weaks, int64_t kind4, int64_t kind0, TableForm form) {
  const int64_t words = form == TableForm::kFull ? 4 + 13 * stages + 28 * weaks + kind4
                                                 : 4 + 13 * stages + 4 * weaks + kind4 + 24 * (kind0 + kind4);
  return static_cast<uint32_t>(4 * words);
}

// Both forms hold the pair words; just the full form adds 26 words per weak classifier. With 14
// stages and 1637 pair words a mirror takes 4 + 84 + 1637 = 1725 words, or 6900 bytes.
uint32_t SparseTableBytes(int32_t stages, int64_t weaks, int64_t pairWords, TableForm form) {
  const int64_t words = 4 + 6 * stages + pairWords + (form == TableForm::kFull ? 26 * weaks : 0);
  return static_cast<uint32_t>(4 * words);
}

}  // namespace nce::detect
