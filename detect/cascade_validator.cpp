// Cascade table validator.
#include "detect/cascade_validator.h"

#include "detect/cascade_writer.h"
#include "detect/haar_cascade.h"
#include "detect/haar_geometry.h"
#include "detect/sparse_cascade.h"

namespace nce::detect {
namespace {

constexpr int32_t kScaleCount = 5;  // the scales the still detector prepares
constexpr int32_t kMaxStageWeaks = 65536;  // 65536 entries of at most 2^15 in magnitude fit an i32

CascadeIssue Issue(int32_t code, int32_t stage, int32_t weak, const char* what) { return {code, stage, weak, what}; }

// Structural walk: truncation, count sums and trailing words, before the table is read.
CascadeIssue WalkHaar(const uint32_t* w, std::size_t count, TableForm form) {
  if (count < 4) return Issue(kCascadeTruncated, -1, -1, "no header");
  std::size_t pos = 4;
  for (uint32_t s = 0; s < w[1] && s < 4096; ++s) {
    if (pos + QF_HAAR_STAGE_HEADER_WORDS > count) return Issue(kCascadeTruncated, static_cast<int32_t>(s), -1, "stage header");
    uint64_t sum = 0, words = 0;
    for (int k = 0; k < kHaarKinds; ++k) {
      sum += w[pos + 1 + k];
      words += static_cast<uint64_t>(w[pos + 1 + k]) * (k == 4 ? 5 : 4);
    }
    if (sum != w[pos]) return Issue(kCascadeKindCounts, static_cast<int32_t>(s), -1, "kind counts");
    const uint64_t luts = form == TableForm::kFull ? w[pos] : static_cast<uint64_t>(w[pos + 1]) + w[pos + 5];
    pos += QF_HAAR_STAGE_HEADER_WORDS + words + luts * (kLutBins / 2);
    if (pos > count) return Issue(kCascadeTruncated, static_cast<int32_t>(s), -1, "stage body");
  }
  if (pos != count) return Issue(kCascadeByteSize, -1, -1, "trailing words");
  return {};
}

CascadeIssue WalkSparse(const uint32_t* w, std::size_t count, TableForm form) {
  if (count < 4) return Issue(kCascadeTruncated, -1, -1, "no header");
  std::size_t pos = 4;
  for (uint32_t s = 0; s < w[1] && s < 4096; ++s) {
    if (pos + QF_SPARSE_STAGE_HEADER_WORDS > count) return Issue(kCascadeTruncated, static_cast<int32_t>(s), -1, "stage header");
    const uint64_t n = w[pos];
    if (static_cast<uint64_t>(w[pos + 2]) + w[pos + 3] + w[pos + 4] + w[pos + 5] != n)
      return Issue(kCascadeKindCounts, static_cast<int32_t>(s), -1, "pair counts");
    const uint64_t pairs = static_cast<uint64_t>(w[pos + 2]) + 2ull * w[pos + 3] + 3ull * w[pos + 4] + 4ull * w[pos + 5];
    pos += QF_SPARSE_STAGE_HEADER_WORDS + pairs + (form == TableForm::kFull ? n * (2 + kLutBins / 2) : 0);
    if (pos > count) return Issue(kCascadeTruncated, static_cast<int32_t>(s), -1, "stage body");
  }
  if (pos != count) return Issue(kCascadeByteSize, -1, -1, "trailing words");
  return {};
}

bool Inside(const HaarRect& r, int32_t W, int32_t H) {
  return r.w >= 1 && r.h >= 1 && r.x >= 0 && r.y >= 0 && r.x + r.w <= W && r.y + r.h <= H;
}

qfHaarFeature FeatureOf(const HaarWeak& w) {
  auto word = [](const HaarRect& r) {
    return qfRectWord(static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), static_cast<uint32_t>(r.w), static_cast<uint32_t>(r.h));
  };
  return {{word(w.a), word(w.b), word(w.c)}};
}

CascadeIssue CheckLayout(const CascadeLayout* layout, std::size_t count, int32_t stages,
                         const MVector<int32_t>& weakCounts) {
  if (!layout) return {};
  if (stages != layout->stageCount) return Issue(kCascadeStageCount, -1, -1, "stage count");
  for (int32_t s = 0; s < stages; ++s)
    if (weakCounts[static_cast<std::size_t>(s)] != layout->weakCounts[s]) return Issue(kCascadeWeakCount, s, -1, "weak count");
  if (count * 4 != layout->bytes) return Issue(kCascadeByteSize, -1, -1, "byte size");
  return {};
}

bool PointOk(uint32_t code, int32_t W, int32_t H) {
  const int32_t L = qfSparsePointLevel(code);
  return L <= QF_SPARSE_MAX_LEVEL && qfSparsePointX(code) + (1 << L) <= W && qfSparsePointY(code) + (1 << L) <= H;
}

// What both kinds check before their own checks: the walk, the header, a mirror's base, the
// models read from both, and the layout's counts.
struct TableHead {
  TableForm form;
  int32_t N, W, H;
  bool haveBase;
};

template <class Model, class Walk, class Read>
CascadeIssue ReadModels(const uint32_t* words, std::size_t count, const CascadeLayout* layout, const uint32_t* baseWords,
                        std::size_t baseCount, int32_t maxWindow, Walk walk, Read read, TableHead* head, Model* base,
                        Model* m) {
  const TableForm form = layout ? layout->form : (baseWords ? TableForm::kMirror : TableForm::kFull);
  if (!words) return Issue(kCascadeTruncated, -1, -1, "no table");
  CascadeIssue walked = walk(words, count, form);
  if (walked.code) return walked;
  const int32_t N = static_cast<int32_t>(words[1]), W = static_cast<int32_t>(words[2]), H = static_cast<int32_t>(words[3]);
  if (N < 1 || W != H || W < 3 || W > maxWindow || (layout && W != kWindow)) return Issue(kCascadeBadHeader, -1, -1, "header");
  const bool haveBase = form == TableForm::kMirror && baseWords;
  if (form == TableForm::kMirror && !baseWords) return Issue(kCascadeMirror, -1, -1, "mirror without base");
  if (haveBase && !read(baseWords, baseCount, TableForm::kFull, nullptr, base))
    return Issue(kCascadeMirror, -1, -1, "unreadable base");
  if (!read(words, count, form, haveBase ? base : nullptr, m)) return Issue(kCascadeMirror, -1, -1, "unreadable");
  MVector<int32_t> weakCounts;
  for (const auto& st : m->stages) weakCounts.push_back(static_cast<int32_t>(st.weaks.size()));
  // The runners add a stage's lookup entries (i16) in a 32-bit sum.
  for (std::size_t s = 0; s < weakCounts.size(); ++s)
    if (weakCounts[s] > kMaxStageWeaks) return Issue(kCascadeWeakCount, static_cast<int32_t>(s), -1, "weak count");
  CascadeIssue lay = CheckLayout(layout, count, N, weakCounts);
  if (lay.code) return lay;
  *head = {form, N, W, H, haveBase};
  return {};
}

// A mirror keeps its base's stage count and header.
template <class Model>
CascadeIssue MirrorHeader(const Model& base, const Model& m) {
  if (base.stages.size() != m.stages.size()) return Issue(kCascadeMirror, -1, -1, "stage count");
  if (base.word0 != m.word0 || base.width != m.width || base.height != m.height) return Issue(kCascadeMirror, -1, -1, "header");
  return {};
}

}  // namespace

// The widest window the lookup-table loader takes.
constexpr int32_t kMaxHaarWindow = 255;

CascadeIssue ValidateHaarTable(const uint32_t* words, std::size_t count, const CascadeLayout* layout,
                               const uint32_t* baseWords, std::size_t baseCount) {
  TableHead head{};
  HaarModel base, m;
  CascadeIssue read = ReadModels(words, count, layout, baseWords, baseCount, kMaxHaarWindow, WalkHaar, ReadHaarTable, &head, &base, &m);
  if (read.code) return read;
  const int32_t N = head.N, W = head.W, H = head.H;
  const bool haveBase = head.haveBase;
  for (int32_t s = 0; s < N; ++s) {
    const auto& st = m.stages[static_cast<std::size_t>(s)];
    for (std::size_t j = 0; j < st.weaks.size(); ++j) {
      const HaarWeak& w = st.weaks[j];
      const int32_t jj = static_cast<int32_t>(j);
      if (!Inside(w.a, W, H) || !Inside(w.b, W, H) || (w.kind == 4 && !Inside(w.c, W, H)))
        return Issue(kCascadeRectOutside, s, jj, "rectangle outside the window");
      const qfHaarFeature f = FeatureOf(w);
      if (!qfHaarFeatureShapeOk(f, w.kind)) return Issue(kCascadeFeatureShape, s, jj, "feature shape");
      if (!qfHaarFeatureScalesInside(f, w.kind, W, kScaleCount))
        return Issue(kCascadeFeatureScaling, s, jj, "scaled rectangle outside the window");
      if (w.scale <= 0) return Issue(kCascadeValueRange, s, jj, "scale");
    }
  }
  if (haveBase) {
    CascadeIssue header = MirrorHeader(base, m);
    if (header.code) return header;
    const HaarModel want = MirrorHaarModel(base);
    for (int32_t s = 0; s < N; ++s) {
      const auto &a = want.stages[static_cast<std::size_t>(s)], &b = m.stages[static_cast<std::size_t>(s)];
      if (a.threshold != b.threshold || a.weaks.size() != b.weaks.size()) return Issue(kCascadeMirror, s, -1, "stage");
      for (std::size_t j = 0; j < a.weaks.size(); ++j) {
        const HaarWeak &x = a.weaks[j], &y = b.weaks[j];
        const bool own = x.kind == 0 || x.kind == 4;
        if (x.kind != y.kind || !(x.a == y.a) || !(x.b == y.b) || (x.kind == 4 && !(x.c == y.c)) ||
            (!own && (x.t != y.t || x.scale != y.scale)))
          return Issue(kCascadeMirror, s, static_cast<int32_t>(j), "feature not the base's mirror");
      }
    }
  }
  if (layout && !m.stages.empty()) {
    const auto& st0 = m.stages[0];
    if (layout->pinThreshold && st0.threshold != layout->stage0Threshold) return Issue(kCascadePinnedRow, 0, -1, "threshold");
    if (layout->stage0Counts)
      for (int k = 0; k < kHaarKinds; ++k) {
        int32_t c = 0;
        for (const auto& w : st0.weaks) c += w.kind == k;
        if (c != layout->stage0Counts[k]) return Issue(kCascadePinnedRow, 0, -1, "kind counts");
      }
    for (int32_t i = 0; i < layout->haarPinCount; ++i) {
      const PinnedHaarWeak& p = layout->haarPins[i];
      if (p.index >= static_cast<int32_t>(st0.weaks.size())) return Issue(kCascadePinnedRow, 0, p.index, "pinned weak");
      const HaarWeak& w = st0.weaks[static_cast<std::size_t>(p.index)];
      if (w.kind != p.kind || !(w.a == p.a) || !(w.b == p.b) || (p.kind == 4 && !(w.c == p.c)) ||
          (p.hasParams && (w.t != p.t || w.scale != p.scale)))
        return Issue(kCascadePinnedRow, 0, p.index, "pinned weak");
    }
  }
  return {};
}

CascadeIssue ValidateSparseTable(const uint32_t* words, std::size_t count, const CascadeLayout* layout,
                                 const uint32_t* baseWords, std::size_t baseCount) {
  TableHead head{};
  SparseModel base, m;
  CascadeIssue read = ReadModels(words, count, layout, baseWords, baseCount, 32, WalkSparse, ReadSparseTable, &head, &base, &m);
  if (read.code) return read;
  const TableForm form = head.form;
  const int32_t N = head.N, W = head.W, H = head.H;
  const bool haveBase = head.haveBase;
  for (int32_t s = 0; s < N; ++s) {
    const auto& st = m.stages[static_cast<std::size_t>(s)];
    for (std::size_t j = 0; j < st.weaks.size(); ++j) {
      const SparseWeak& w = st.weaks[j];
      for (int32_t p = 0; p < 2 * w.pairCount; ++p)
        if (!PointOk(w.points[p], W, H)) return Issue(kCascadePointCode, s, static_cast<int32_t>(j), "point code");
      if (form == TableForm::kFull && w.scale <= 0) return Issue(kCascadeValueRange, s, static_cast<int32_t>(j), "scale");
    }
  }
  if (haveBase) {
    CascadeIssue header = MirrorHeader(base, m);
    if (header.code) return header;
    const SparseModel want = MirrorSparseModel(base);
    for (int32_t s = 0; s < N; ++s) {
      const auto &a = want.stages[static_cast<std::size_t>(s)], &b = m.stages[static_cast<std::size_t>(s)];
      if (a.threshold != b.threshold || a.weaks.size() != b.weaks.size()) return Issue(kCascadeMirror, s, -1, "stage");
      for (std::size_t j = 0; j < a.weaks.size(); ++j) {
        const SparseWeak &x = a.weaks[j], &y = b.weaks[j];
        bool same = x.pairCount == y.pairCount;
        for (int32_t p = 0; same && p < 2 * x.pairCount; ++p) same = x.points[p] == y.points[p];
        if (!same) return Issue(kCascadeMirror, s, static_cast<int32_t>(j), "points not the base's mirror");
      }
    }
  }
  if (layout && !m.stages.empty()) {
    const auto& st0 = m.stages[0];
    if (layout->pinThreshold && st0.threshold != layout->stage0Threshold) return Issue(kCascadePinnedRow, 0, -1, "threshold");
    if (layout->stage0Counts)
      for (int k = 0; k < 4; ++k) {
        int32_t c = 0;
        for (const auto& w : st0.weaks) c += w.pairCount == k + 1;
        if (c != layout->stage0Counts[k]) return Issue(kCascadePinnedRow, 0, -1, "pair counts");
      }
    if (layout->pinSparseWeak0 &&
        (st0.weaks.empty() || st0.weaks[0].offset != layout->sparseWeak0Offset || st0.weaks[0].scale != layout->sparseWeak0Scale))
      return Issue(kCascadePinnedRow, 0, 0, "first weak classifier");
  }
  return {};
}

const char* CascadeCheckName(int32_t code) {
  static const char* const kNames[] = {"valid",          "truncated",       "bad header",         "stage count",
                                       "weak count",     "kind counts",     "byte size",          "rectangle outside",
                                       "feature shape",  "feature scaling", "point code",         "mirror",
                                       "pinned row",     "value range"};
  return code >= 0 && code <= kCascadeValueRange ? kNames[code] : "unknown";
}

}  // namespace nce::detect
