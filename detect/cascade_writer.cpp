// Cascade table writer, reader and mirror derivation.
#include "detect/cascade_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "detect/haar_cascade.h"
#include "detect/sparse_cascade.h"

namespace nce::detect {
namespace {

uint32_t RectWord(const HaarRect& r) {
  return qfRectWord(static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), static_cast<uint32_t>(r.w),
                    static_cast<uint32_t>(r.h));
}
HaarRect RectOf(uint32_t w) { return {qfRectX(w), qfRectY(w), qfRectW(w), qfRectH(w)}; }

void PushLut(MVector<uint32_t>& out, const int16_t* lut) {
  for (int i = 0; i < kLutBins; i += 2) {
    const uint32_t lo = static_cast<uint16_t>(lut[i]), hi = static_cast<uint16_t>(lut[i + 1]);
    out.push_back(lo | (hi << 16));
  }
}
void ReadLut(const uint32_t* w, int16_t* lut) {
  for (int i = 0; i < kLutBins; i += 2) {
    lut[i] = static_cast<int16_t>(w[i / 2] & 0xFFFFu);
    lut[i + 1] = static_cast<int16_t>(w[i / 2] >> 16);
  }
}

template <class Weak, class Key>
MVector<const Weak*> Grouped(const MVector<Weak>& weaks, int32_t groups, Key key) {
  MVector<const Weak*> out;
  for (int32_t g = 0; g < groups; ++g)
    for (const Weak& w : weaks)
      if (key(w) == g) out.push_back(&w);
  return out;
}

}  // namespace

MVector<uint32_t> WriteHaarTable(const HaarModel& m, TableForm form) {
  MVector<uint32_t> out{m.word0, static_cast<uint32_t>(m.stages.size()), static_cast<uint32_t>(m.width),
                        static_cast<uint32_t>(m.height)};
  for (const HaarStageModel& st : m.stages) {
    auto order = Grouped(st.weaks, kHaarKinds, [](const HaarWeak& w) { return w.kind; });
    out.push_back(static_cast<uint32_t>(order.size()));
    for (int32_t k = 0; k < kHaarKinds; ++k)
      out.push_back(static_cast<uint32_t>(std::count_if(st.weaks.begin(), st.weaks.end(), [&](const HaarWeak& w) { return w.kind == k; })));
    out.push_back(static_cast<uint32_t>(st.threshold));
    for (const HaarWeak* w : order) {
      out.push_back(RectWord(w->a));
      out.push_back(RectWord(w->b));
      if (w->kind == 4) out.push_back(RectWord(w->c));
      out.push_back(static_cast<uint32_t>(w->t));
      out.push_back(static_cast<uint32_t>(w->scale));
    }
    for (int32_t k : {0, 4})
      for (const HaarWeak* w : order)
        if (w->kind == k) PushLut(out, w->lut);
    if (form == TableForm::kFull)
      for (const HaarWeak* w : order)
        if (w->kind != 0 && w->kind != 4) PushLut(out, w->lut);
  }
  return out;
}

MVector<uint32_t> WriteSparseTable(const SparseModel& m, TableForm form) {
  MVector<uint32_t> out{m.word0, static_cast<uint32_t>(m.stages.size()), static_cast<uint32_t>(m.width),
                        static_cast<uint32_t>(m.height)};
  for (const SparseStageModel& st : m.stages) {
    auto order = Grouped(st.weaks, 5, [](const SparseWeak& w) { return w.pairCount; });
    out.push_back(static_cast<uint32_t>(order.size()));
    out.push_back(static_cast<uint32_t>(st.threshold));
    for (int32_t k = 1; k <= 4; ++k)
      out.push_back(static_cast<uint32_t>(std::count_if(order.begin(), order.end(), [&](const SparseWeak* w) { return w->pairCount == k; })));
    for (const SparseWeak* w : order)
      for (int32_t p = 0; p < w->pairCount; ++p)
        out.push_back(static_cast<uint32_t>(w->points[2 * p]) | (static_cast<uint32_t>(w->points[2 * p + 1]) << 16));
    if (form == TableForm::kFull) {
      for (const SparseWeak* w : order) {
        out.push_back(static_cast<uint32_t>(w->offset));
        out.push_back(static_cast<uint32_t>(w->scale));
      }
      for (const SparseWeak* w : order) PushLut(out, w->lut);
    }
  }
  return out;
}

bool ReadHaarTable(const uint32_t* words, std::size_t count, TableForm form, const HaarModel* base, HaarModel* out) {
  if (!words || !out || count < 4) return false;
  HaarModel m;
  m.word0 = words[0];
  const uint32_t N = words[1];
  m.width = static_cast<int32_t>(words[2]);
  m.height = static_cast<int32_t>(words[3]);
  if (N > 4096 || (base && base->stages.size() != N)) return false;
  std::size_t pos = 4;
  for (uint32_t s = 0; s < N; ++s) {
    if (pos + QF_HAAR_STAGE_HEADER_WORDS > count) return false;
    const uint32_t* h = words + pos;
    const uint32_t n = h[0];
    uint64_t sum = 0;
    for (int k = 0; k < kHaarKinds; ++k) sum += h[1 + k];
    if (sum != n || n > 100000) return false;
    HaarStageModel st;
    st.threshold = static_cast<int32_t>(h[12]);
    pos += QF_HAAR_STAGE_HEADER_WORDS;
    for (int32_t k = 0; k < kHaarKinds; ++k)
      for (uint32_t j = 0; j < h[1 + k]; ++j) {
        const std::size_t len = k == 4 ? 5 : 4;
        if (pos + len > count) return false;
        HaarWeak w;
        w.kind = k;
        w.a = RectOf(words[pos]);
        w.b = RectOf(words[pos + 1]);
        if (k == 4) w.c = RectOf(words[pos + 2]);
        w.t = static_cast<int32_t>(words[pos + len - 2]);
        w.scale = static_cast<int32_t>(words[pos + len - 1]);
        st.weaks.push_back(w);
        pos += len;
      }
    const std::size_t lutWords = kLutBins / 2;
    for (int32_t k : {0, 4})
      for (HaarWeak& w : st.weaks)
        if (w.kind == k) {
          if (pos + lutWords > count) return false;
          ReadLut(words + pos, w.lut);
          pos += lutWords;
        }
    for (std::size_t j = 0; j < st.weaks.size(); ++j) {
      HaarWeak& w = st.weaks[j];
      if (w.kind == 0 || w.kind == 4) continue;
      if (form == TableForm::kFull) {
        if (pos + lutWords > count) return false;
        ReadLut(words + pos, w.lut);
        pos += lutWords;
      } else if (base) {
        if (base->stages[s].weaks.size() != st.weaks.size()) return false;
        std::memcpy(w.lut, base->stages[s].weaks[j].lut, sizeof w.lut);
      }
    }
    m.stages.push_back(std::move(st));
  }
  if (pos != count) return false;
  *out = std::move(m);
  return true;
}

bool ReadSparseTable(const uint32_t* words, std::size_t count, TableForm form, const SparseModel* base,
                     SparseModel* out) {
  if (!words || !out || count < 4) return false;
  SparseModel m;
  m.word0 = words[0];
  const uint32_t N = words[1];
  m.width = static_cast<int32_t>(words[2]);
  m.height = static_cast<int32_t>(words[3]);
  if (N > 4096 || (base && base->stages.size() != N)) return false;
  std::size_t pos = 4;
  for (uint32_t s = 0; s < N; ++s) {
    if (pos + QF_SPARSE_STAGE_HEADER_WORDS > count) return false;
    const uint32_t* h = words + pos;
    const uint32_t n = h[0];
    if (static_cast<uint64_t>(h[2]) + h[3] + h[4] + h[5] != n || n > 100000) return false;
    SparseStageModel st;
    st.threshold = static_cast<int32_t>(h[1]);
    pos += QF_SPARSE_STAGE_HEADER_WORDS;
    for (int32_t k = 1; k <= 4; ++k)
      for (uint32_t j = 0; j < h[1 + k]; ++j) {
        if (pos + k > count) return false;
        SparseWeak w;
        w.pairCount = k;
        for (int32_t p = 0; p < k; ++p) {
          w.points[2 * p] = static_cast<uint16_t>(words[pos + p] & 0xFFFFu);
          w.points[2 * p + 1] = static_cast<uint16_t>(words[pos + p] >> 16);
        }
        pos += static_cast<std::size_t>(k);
        st.weaks.push_back(w);
      }
    if (form == TableForm::kFull) {
      if (pos + 2 * st.weaks.size() + st.weaks.size() * (kLutBins / 2) > count) return false;
      for (SparseWeak& w : st.weaks) {
        w.offset = static_cast<int32_t>(words[pos]);
        w.scale = static_cast<int32_t>(words[pos + 1]);
        pos += 2;
      }
      for (SparseWeak& w : st.weaks) {
        ReadLut(words + pos, w.lut);
        pos += kLutBins / 2;
      }
    } else if (base) {
      if (base->stages[s].weaks.size() != st.weaks.size()) return false;
      for (std::size_t j = 0; j < st.weaks.size(); ++j) {
        const SparseWeak& b = base->stages[s].weaks[j];
        st.weaks[j].offset = b.offset;
        st.weaks[j].scale = b.scale;
        std::memcpy(st.weaks[j].lut, b.lut, sizeof b.lut);
      }
    }
    m.stages.push_back(std::move(st));
  }
  if (pos != count) return false;
  *out = std::move(m);
  return true;
}

int32_t MirroredHaarT(int32_t t, int32_t scale) {
  // bin ~ (8192 - t + z) * scale / 2^35 + 1/2; for -z to land in 47 - bin the offset becomes
  // 47 * 2^35 / scale - offset.
  if (scale <= 0) return t;
  const double offset = 8192.0 - static_cast<double>(t);
  const double mirrored = 47.0 * 34359738368.0 / scale - offset;
  const double tm = std::llround(8192.0 - mirrored);
  return static_cast<int32_t>(std::clamp(tm, -2147483648.0, 2147483647.0));
}

HaarModel MirrorHaarModel(const HaarModel& base) {
  HaarModel m = base;
  const int32_t W = base.width;
  for (HaarStageModel& st : m.stages)
    for (HaarWeak& w : st.weaks) {
      auto flip = [&](HaarRect& r) { r.x = W - r.x - r.w; };
      flip(w.a);
      if (w.kind == 0) {
        w.b = {w.a.x, w.a.y, w.a.w / 2, w.a.h};
      } else if (w.kind == 4) {
        w.b = {w.a.x, w.a.y, w.a.w / 2, w.a.h / 2};
        w.c = {w.a.x + w.a.w / 2, w.a.y + w.a.h / 2, w.a.w / 2, w.a.h / 2};
      } else {
        flip(w.b);
      }
      if (w.kind == 0 || w.kind == 4) {
        std::reverse(std::begin(w.lut), std::end(w.lut));
        w.t = MirroredHaarT(w.t, w.scale);
      }
    }
  return m;
}

SparseModel MirrorSparseModel(const SparseModel& base) {
  SparseModel m = base;
  for (SparseStageModel& st : m.stages)
    for (SparseWeak& w : st.weaks)
      for (int32_t p = 0; p < 2 * w.pairCount; ++p) {
        const uint32_t c = w.points[p];
        const int32_t L = qfSparsePointLevel(c);
        const int32_t x = base.width - (1 << L) - qfSparsePointX(c);
        w.points[p] = static_cast<uint16_t>(qfSparsePoint(static_cast<uint32_t>(x), static_cast<uint32_t>(qfSparsePointY(c)),
                                                          static_cast<uint32_t>(L)));
      }
  return m;
}

MString TableSourceText(const char* tableName, const MVector<uint32_t>& words, const char* regenerateCommand,
                        const char* includeHeader) {
  MString s;
  char line[160];
  s += "// Generated by: ";
  s += regenerateCommand;
  s += "\n// Do not edit: cascade table words (little-endian u32).\n#include \"";
  s += includeHeader;
  s += "\"\n\nextern \"C\" const uint32_t ";
  s += tableName;
  std::snprintf(line, sizeof line, "[%zu] = {", words.size());
  s += line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::snprintf(line, sizeof line, "%s0x%08X,", i % 8 ? " " : "\n    ", words[i]);
    s += line;
  }
  s += "\n};\n";
  return s;
}

}  // namespace nce::detect
