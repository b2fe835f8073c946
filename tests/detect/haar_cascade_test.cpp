// LUT Haar cascades: scaled geometry goldens, per-orientation scaling against the upright feature
// on the rotated patch, a hand-made cascade on synthetic patterns, loader checks without leaks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "detect/cascade_writer.h"
#include "detect/haar_cascade.h"
#include "detect/haar_geometry.h"
#include "detect/integral.h"
#include "detect/qf_math.h"
#include "detect/sparse_cascade.h"
#include "common/test_pool.h"

namespace {

using nce::detect::HaarModel;
using nce::detect::HaarRect;
using nce::detect::HaarStageModel;
using nce::detect::HaarWeak;
using nce::detect::MVector;
using nce::detect::TableForm;

qfHaarFeature FeatureOf(const HaarWeak& w) {
  auto word = [](const HaarRect& r) {
    return qfRectWord(static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y), static_cast<uint32_t>(r.w), static_cast<uint32_t>(r.h));
  };
  return {{word(w.a), word(w.b), word(w.c)}};
}

// A random feature of `kind` that keeps to the kind's shape inside the 20 x 20 window.
HaarWeak RandomWeak(std::mt19937& rng, int kind) {
  auto r = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
  HaarWeak w;
  w.kind = kind;
  for (;;) {
    const int u = r(1, 5), v = r(1, 5);
    switch (kind) {
      case 0: w.a = {r(0, 20 - 2 * u), r(0, 20 - v), 2 * u, v}; w.b = {w.a.x, w.a.y, u, v}; break;
      case 1: w.a = {r(0, 20 - u), r(0, 20 - 2 * v), u, 2 * v}; w.b = {w.a.x, w.a.y, u, v}; break;
      case 2: w.a = {r(0, 20 - 3 * u), r(0, 20 - v), 3 * u, v}; w.b = {w.a.x + u, w.a.y, u, v}; break;
      case 3: w.a = {r(0, 20 - u), r(0, 20 - 3 * v), u, 3 * v}; w.b = {w.a.x, w.a.y + v, u, v}; break;
      case 4:
        w.a = {r(0, 20 - 2 * u), r(0, 20 - 2 * v), 2 * u, 2 * v};
        w.b = {w.a.x, w.a.y, u, v};
        w.c = {w.a.x + u, w.a.y + v, u, v};
        break;
      case 5:
        if (rng() % 2) {
          w.a = {r(0, 20 - u), r(0, 20 - 2 * v), u, v};
          w.b = {w.a.x, w.a.y + v, u, v};
        } else {
          w.a = {r(0, 20 - 2 * u), r(0, 20 - 2 * v), u, v};
          w.b = {w.a.x + u, w.a.y + v, u, v};
        }
        break;
      case 6:
        if (u == v) continue;
        w.a = {r(0, 20 - u - v), r(0, 20 - u - v), u, v};
        w.b = {w.a.x + u, w.a.y + v, v, u};
        break;
      case 7: w.a = {r(0, 20 - 3 * u), r(0, 20 - v), 3 * u, v}; w.b = {w.a.x + static_cast<int>(rng() % 2) * 2 * u, w.a.y, u, v}; break;
      case 8: w.a = {r(0, 20 - u), r(0, 20 - 3 * v), u, 3 * v}; w.b = {w.a.x, w.a.y + static_cast<int>(rng() % 2) * 2 * v, u, v}; break;
      case 9: w.a = {r(0, 20 - 4 * u), r(0, 20 - v), 4 * u, v}; w.b = {w.a.x + static_cast<int>(rng() % 2) * 3 * u, w.a.y, u, v}; break;
      default: w.a = {r(0, 20 - u), r(0, 20 - 4 * v), u, 4 * v}; w.b = {w.a.x, w.a.y + static_cast<int>(rng() % 2) * 3 * v, u, v}; break;
    }
    // Keep to features whose scaled rectangles stay inside the scaled window at every scale.
    bool inside = true;
    for (int k = 0; k < 5 && inside; ++k) {
      int32_t S, M;
      qfHaarScaleOf(k, 5, 20, &S, &M, nullptr);
      qfHaarUpright g;
      qfHaarScaleFeature(FeatureOf(w), kind, S, &g);
      for (int i = 0; i < g.rects; ++i)
        inside = inside && g.x[i] >= 0 && g.y[i] >= 0 && g.x[i] + g.w[i] <= M + 1 && g.y[i] + g.h[i] <= M + 1;
    }
    if (inside) break;
  }
  w.t = -static_cast<int32_t>(4188272 + rng() % 500000000);
  w.scale = 1239 + static_cast<int32_t>(rng() % 200000);
  for (auto& e : w.lut) e = static_cast<int16_t>(static_cast<int>(rng() % 65535) - 32767);
  return w;
}

// 50 x 50 patch with its 51 x 51 integrals.
struct Patch {
  qfMemManager* arena = fpqf_qfCreateMemManager(1 << 20, nullptr);
  qfImage* img = fpqf_qfCreateImage({50, 50}, QF_DEPTH_8U, 1, arena);
  qfImage* sum = fpqf_qfCreateImage({51, 51}, QF_DEPTH_32S, 1, arena);
  qfImage* sq = fpqf_qfCreateImage({51, 51}, QF_DEPTH_32S, 1, arena);
  explicit Patch(const std::vector<uint8_t>& g) {
    for (int y = 0; y < 50; ++y) std::memcpy(img->data + y * img->rowBytes, &g[static_cast<size_t>(y) * 50], 50);
    fpqf_qfIntegral_smallrect(img, sum, sq);
  }
  ~Patch() { fpqf_qfDestroyMemManager(&arena); }
  int px(int x, int y) const { return img->data[y * img->rowBytes + x]; }
  int64_t rect(int x, int y, int w, int h) const {
    int64_t s = 0;
    for (int yy = y; yy < y + h; ++yy)
      for (int xx = x; xx < x + w; ++xx) s += px(xx, yy);
    return s;
  }
};

// Feature value of the Parts' table on the upright patch, from brute-force rectangle sums.
int64_t ReferenceValue(const Patch& p, const HaarWeak& w, int32_t S, int ox, int oy) {
  qfHaarUpright g;
  qfHaarScaleFeature(FeatureOf(w), w.kind, S, &g);
  auto R = [&](int x, int y, int ww, int hh) { return p.rect(ox + x, oy + y, ww, hh); };
  const int x = g.x[0], y = g.y[0], u = g.unit;
  const bool vy = g.firstAxisY;
  auto unitRect = [&](int i, int n) {  // n units starting at unit i along the first axis
    return vy ? R(x, y + i * u, g.w[0], n * u) : R(x + i * u, y, n * u, g.h[0]);
  };
  switch (w.kind) {
    case 0:
    case 1: return unitRect(0, 1) - unitRect(1, 1);
    case 2:
    case 3: return 3 * unitRect(1, 1) - unitRect(0, 3);
    case 4: {
      const int v = g.second;
      return R(x, y, u, v) - R(x + u, y, u, v) - R(x, y + v, u, v) + R(x + u, y + v, u, v);
    }
    case 5:
    case 6: return R(g.x[1], g.y[1], g.w[1], g.h[1]) - R(g.x[0], g.y[0], g.w[0], g.h[0]);
    case 7:
    case 8:
    case 9: return 3 * R(g.x[1], g.y[1], g.w[1], g.h[1]) - R(x, y, g.w[0], g.h[0]);
    default: return 4 * R(g.x[1], g.y[1], g.w[1], g.h[1]) - R(x, y, g.w[0], g.h[0]);
  }
}

// A one-weak, one-stage model whose lookup table reads out the bin itself (lut[b] = b).
HaarModel SingleWeakModel(const HaarWeak& w) {
  HaarModel m;
  HaarStageModel st;
  st.threshold = -1000000;
  HaarWeak x = w;
  for (int b = 0; b < 48; ++b) x.lut[b] = static_cast<int16_t>(b);
  st.weaks.push_back(x);
  m.stages.push_back(st);
  return m;
}

struct LoadedHaar {
  MVector<uint32_t> words;
  qfHaarCascade* c = nullptr;
  explicit LoadedHaar(const HaarModel& m, TableForm form = TableForm::kFull, const qfHaarCascade* base = nullptr)
      : words(nce::detect::WriteHaarTable(m, form)) {
    c = fpqf_LoadLUTHidCascade(nullptr, base, words.data(), static_cast<uint32_t>(words.size()), 5);
  }
  ~LoadedHaar() { ReleaseHaarCascade(c, nullptr, 0, nullptr); }
};

int32_t StageSum(const qfHaarCascade* c, int o, int k, uint32_t inv, const Patch& p) {
  using Fn = int32_t (*)(const qfHaarStage*, const uint32_t*, uint32_t, const int32_t*);
  const Fn fns[4] = {qfComputeStageSum, qfComputeStageSum2, qfComputeStageSum3, qfComputeStageSum4};
  return fns[o - 1](&c->stages[0], c->stages[0].offsets[o - 1][k], inv, reinterpret_cast<const int32_t*>(p.sum->data));
}

std::vector<uint8_t> RandomPatch(std::mt19937& rng) {
  std::vector<uint8_t> g(2500);
  for (auto& v : g) v = static_cast<uint8_t>(rng());
  return g;
}

// The Z x Z window at (0, 0) of a 50 x 50 patch turned into orientation o (2: 90, 3: 270, 4: 180).
std::vector<uint8_t> Turn(const std::vector<uint8_t>& g, int Z, int o) {
  std::vector<uint8_t> out = g;
  for (int y = 0; y < Z; ++y)
    for (int x = 0; x < Z; ++x) {
      int c = x, r = y;
      if (o == 2) c = y, r = Z - 1 - x;
      if (o == 3) c = Z - 1 - y, r = x;
      if (o == 4) c = Z - 1 - x, r = Z - 1 - y;
      out[static_cast<size_t>(r) * 50 + c] = g[static_cast<size_t>(y) * 50 + x];
    }
  return out;
}

TEST(HaarScaling, GeometryGoldens) {
  int32_t S, M;
  const int32_t wantS[5] = {2123, 1769, 1474, 1228, 1024}, wantM[5] = {40, 34, 28, 23, 19};
  for (int k = 0; k < 5; ++k) {
    qfHaarScaleOf(k, 5, 20, &S, &M, nullptr);
    EXPECT_EQ(S, wantS[k]);
    EXPECT_EQ(M, wantM[k]);
  }
  HaarWeak w;
  w.kind = 0;
  w.a = {4, 6, 6, 4};
  w.b = {4, 6, 3, 4};
  qfHaarUpright g;
  qfHaarScaleFeature(FeatureOf(w), 0, 1228, &g);
  EXPECT_EQ(g.x[0], 4);
  EXPECT_EQ(g.unit, 4);
  EXPECT_EQ(g.y[0], 7);
  EXPECT_EQ(g.h[0], 5);
  // Kind 9: the first rectangle is the three quarters that B leaves, on the side away from B.
  struct Quarters {
    int32_t S, bx;
    int32_t x0, w0, x1, w1;
  } quarters[] = {{1024, 4, 6, 6, 4, 2}, {1024, 10, 4, 6, 10, 2}, {1228, 4, 7, 6, 5, 2}, {1228, 10, 5, 6, 12, 2}};
  for (const Quarters& c : quarters) {
    w.kind = 9;
    w.a = {4, 6, 8, 4};
    w.b = {c.bx, 6, 2, 4};
    qfHaarScaleFeature(FeatureOf(w), 9, c.S, &g);
    EXPECT_EQ(g.x[0], c.x0) << c.S << " B at " << c.bx;
    EXPECT_EQ(g.w[0], c.w0) << c.S << " B at " << c.bx;
    EXPECT_EQ(g.x[1], c.x1) << c.S << " B at " << c.bx;
    EXPECT_EQ(g.w[1], c.w1) << c.S << " B at " << c.bx;
  }
  // At scale 1.0 every kind reproduces its stored rectangles.
  std::mt19937 rng(4);
  for (int kind = 0; kind < 11; ++kind) {
    const HaarWeak r = RandomWeak(rng, kind);
    qfHaarScaleFeature(FeatureOf(r), kind, 1024, &g);
    if (kind <= 4 || kind == 7 || kind == 8 || kind == 10) {
      EXPECT_EQ(g.x[0], r.a.x) << kind;
      EXPECT_EQ(g.w[0], r.a.w) << kind;
      EXPECT_EQ(g.h[0], r.a.h) << kind;
    }
    if (kind >= 5) {
      EXPECT_EQ(g.x[1], r.b.x) << kind;
      EXPECT_EQ(g.y[1], r.b.y) << kind;
      EXPECT_EQ(g.w[1] * g.h[1], r.b.w * r.b.h) << kind;
    }
  }
}

TEST(HaarScaling, EveryKindMatchesTheReferenceAndIsTheSameInEveryOrientation) {
  std::mt19937 rng(9);
  for (int round = 0; round < 12; ++round) {
    for (int kind = 0; kind < 11; ++kind) {
      const HaarWeak w = RandomWeak(rng, kind);
      LoadedHaar L(SingleWeakModel(w));
      ASSERT_NE(L.c, nullptr);
      const std::vector<uint8_t> g = RandomPatch(rng);
      for (int k = 0; k < 5; ++k) {
        int32_t S, M;
        qfHaarScaleOf(k, 5, 20, &S, &M, nullptr);
        Patch up(g);
        ASSERT_EQ(fpqf_qfInitialCascade(L.c, up.sum, up.sq, nullptr), QF_CASCADE_OK);
        const uint32_t inv = 1u << 16;
        const int64_t ref = ReferenceValue(up, w, S, 0, 0);
        const int32_t refBin = qfLutBin(8192 - w.t, static_cast<int32_t>(ref), inv, w.scale);
        ASSERT_EQ(StageSum(L.c, 1, k, inv, up), refBin) << "kind " << kind << " scale " << k;
        for (int o = 2; o <= 4; ++o) {
          Patch turned(Turn(g, M + 1, o));
          ASSERT_EQ(fpqf_qfInitialCascade(L.c, turned.sum, turned.sq, nullptr), QF_CASCADE_OK);
          ASSERT_EQ(StageSum(L.c, o, k, inv, turned), refBin) << "kind " << kind << " scale " << k << " orientation " << o;
        }
      }
    }
  }
}

// Offset words per weak classifier: an outer corner and two steps for kinds 0 to 4, a second
// corner for kinds 5 and 7 to 10, a second corner with its own two steps for kind 6.
TEST(HaarLoader, OffsetWordsPerKind) {
  const int32_t words[11] = {3, 3, 3, 3, 3, 4, 6, 4, 4, 4, 4};
  for (int kind = 0; kind < 11; ++kind) EXPECT_EQ(qfHaarOffsetWords(kind), words[kind]) << kind;
}

TEST(HaarLoader, ScaleAreasOffsetsAndCorners) {
  HaarWeak w;
  w.kind = 5;
  w.a = {2, 5, 17, 2};
  w.b = {2, 8, 17, 2};
  w.t = -60456980;
  w.scale = 12163;
  LoadedHaar L(SingleWeakModel(w));
  ASSERT_NE(L.c, nullptr);
  const uint32_t want[5] = {1369, 961, 676, 484, 324};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(L.c->scaleArea[k], want[k]);
  EXPECT_EQ(L.c->stages[0].weakParams[0].offset, 60465172);
  Patch p(std::vector<uint8_t>(2500, 255));
  fpqf_qfInitialCascade(L.c, p.sum, p.sq, nullptr);
  qfSetImagesForHaarClassifierCascade(L.c, 1.0);
  EXPECT_EQ(L.c->sumCorners[0], p.sum->data + p.sum->rowBytes + 4);
  EXPECT_EQ(L.c->sumCorners[3], p.sum->data + 19 * p.sum->rowBytes + 19 * 4);
  qfSetImagesForHaarClassifierCascade(L.c, 2.0736);
  EXPECT_EQ(L.c->sumCorners[0], p.sum->data + 2 * p.sum->rowBytes + 8);
  EXPECT_EQ(L.c->sumCorners[3], p.sum->data + 39 * p.sum->rowBytes + 39 * 4);
  uint8_t* before = L.c->sumCorners[0];
  qfSetImagesForHaarClassifierCascade(L.c, 0.0);
  EXPECT_EQ(L.c->sumCorners[0], before);
  // A constant patch is a flat window.
  int32_t conf = 5;
  EXPECT_EQ(qfRunLUTHaarClassifierCascade(L.c, {0, 0}, 1, 0, &conf), 0);
  EXPECT_EQ(conf, 0);
}

// Dark bar across the eyes: the upper band minus the band below, thresholded at bin 24.
HaarModel DarkBarModel(int32_t secondThreshold, int32_t firstThreshold = 0) {
  HaarWeak w;
  w.kind = 1;
  w.a = {2, 4, 16, 8};
  w.b = {2, 4, 16, 4};
  w.scale = 1 << 14;
  w.t = 8192 - (24 * (1 << 21) - (1 << 20));  // value 0 starts bin 24
  for (int b = 0; b < 48; ++b) w.lut[b] = static_cast<int16_t>(b < 24 ? 3000 : -3000);
  HaarModel m;
  HaarStageModel st;
  st.threshold = firstThreshold;
  st.weaks.push_back(w);
  m.stages.push_back(st);
  st.threshold = secondThreshold;
  m.stages.push_back(st);
  return m;
}

TEST(HaarRunner, FiresOnADarkBarInEveryOrientationWithExactConfidence) {
  for (int o = 1; o <= 4; ++o) {
    std::vector<uint8_t> g(2500, 170);
    for (int y = 4; y < 8; ++y)
      for (int x = 2; x < 18; ++x) g[static_cast<size_t>(y) * 50 + x] = 30;
    g[19 * 50 + 19] = 120;
    const std::vector<uint8_t> turned = Turn(g, 20, o);
    LoadedHaar L(DarkBarModel(0));
    Patch p(turned);
    fpqf_qfInitialCascade(L.c, p.sum, p.sq, nullptr);
    qfSetImagesForHaarClassifierCascade(L.c, 1.0);
    int32_t conf = -1;
    EXPECT_EQ(qfRunLUTHaarClassifierCascade(L.c, {0, 0}, o, 4, &conf), 1) << o;
    EXPECT_EQ(conf, 3000 >> 10);
    // Inverting the pattern rejects at stage 0 and leaves the confidence alone.
    std::vector<uint8_t> inv = turned;
    for (auto& v : inv) v = static_cast<uint8_t>(255 - v);
    Patch q(inv);
    fpqf_qfInitialCascade(L.c, q.sum, q.sq, nullptr);
    qfSetImagesForHaarClassifierCascade(L.c, 1.0);
    conf = 77;
    EXPECT_EQ(qfRunLUTHaarClassifierCascade(L.c, {0, 0}, o, 4, &conf), 0);
    EXPECT_EQ(conf, 77);
    // A second stage that cannot pass rejects with -1.
    LoadedHaar L2(DarkBarModel(5000));
    fpqf_qfInitialCascade(L2.c, p.sum, p.sq, nullptr);
    qfSetImagesForHaarClassifierCascade(L2.c, 1.0);
    EXPECT_EQ(qfRunLUTHaarClassifierCascade(L2.c, {0, 0}, o, 4, &conf), -1);
  }
}

// Squared sums of element type i64 are read as 64-bit entries: the runner decides and scores
// every window as it does over the 32-bit squared sums of the same patch.
TEST(HaarRunner, SixtyFourBitSquaredSumsScoreAsThirtyTwoBitOnes) {
  std::mt19937 rng(64);
  for (int kind = 0; kind < 11; ++kind) {
    HaarModel m = SingleWeakModel(RandomWeak(rng, kind));
    m.stages[0].threshold = 0;
    for (int b = 0; b < 48; ++b) m.stages[0].weaks[0].lut[b] = static_cast<int16_t>(640 * (b + 1));
    LoadedHaar narrow(m), wide(m);
    ASSERT_NE(narrow.c, nullptr);
    ASSERT_NE(wide.c, nullptr);
    Patch p(RandomPatch(rng));
    qfImage* sum = fpqf_qfCreateImage({51, 51}, QF_DEPTH_32S, 1, p.arena);
    qfImage* sq64 = fpqf_qfCreateImage({51, 51}, QF_DEPTH_64S, 1, p.arena);
    ASSERT_EQ(fpqf_qfIntegral(p.img, sum, sq64), QF_INTEGRAL_OK);
    ASSERT_EQ(fpqf_qfInitialCascade(narrow.c, p.sum, p.sq, nullptr), QF_CASCADE_OK);
    ASSERT_EQ(fpqf_qfInitialCascade(wide.c, sum, sq64, nullptr), QF_CASCADE_OK);
    const double scales[5] = {2.0736, 1.728, 1.44, 1.2, 1.0};
    for (int k = 0; k < 5; ++k) {
      qfSetImagesForHaarClassifierCascade(narrow.c, scales[k]);
      qfSetImagesForHaarClassifierCascade(wide.c, scales[k]);
      for (const qfPoint at : {qfPoint{0, 0}, qfPoint{3, 7}, qfPoint{9, 9}})
        for (int o = 1; o <= 4; ++o) {
          int32_t c32 = -1, c64 = -2;
          const int32_t r32 = qfRunLUTHaarClassifierCascade(narrow.c, at, o, k, &c32);
          ASSERT_EQ(qfRunLUTHaarClassifierCascade(wide.c, at, o, k, &c64), r32) << kind << " scale " << k;
          ASSERT_EQ(r32, 1);
          EXPECT_EQ(c64, c32) << kind << " scale " << k << " orientation " << o;
        }
    }
  }
  // A flat patch stays a flat window.
  LoadedHaar L(DarkBarModel(0));
  Patch flat(std::vector<uint8_t>(2500, 90));
  qfImage* sum = fpqf_qfCreateImage({51, 51}, QF_DEPTH_32S, 1, flat.arena);
  qfImage* sq64 = fpqf_qfCreateImage({51, 51}, QF_DEPTH_64S, 1, flat.arena);
  ASSERT_EQ(fpqf_qfIntegral(flat.img, sum, sq64), QF_INTEGRAL_OK);
  ASSERT_EQ(fpqf_qfInitialCascade(L.c, sum, sq64, nullptr), QF_CASCADE_OK);
  qfSetImagesForHaarClassifierCascade(L.c, 1.0);
  int32_t conf = 5;
  EXPECT_EQ(qfRunLUTHaarClassifierCascade(L.c, {0, 0}, 1, 4, &conf), 0);
  EXPECT_EQ(conf, 0);
}

// Integrals whose headers cannot be read are refused. A cascade not yet bound to readable ones,
// a missing cascade or a scale index outside the prepared scales scores 0 with confidence 0,
// where the bound cascade fires on the same window.
TEST(HaarRunner, RefusedIntegralsAndScalesOutOfRangeScoreNothing) {
  std::vector<uint8_t> g(2500, 170);
  for (int y = 4; y < 8; ++y)
    for (int x = 2; x < 18; ++x) g[static_cast<size_t>(y) * 50 + x] = 30;
  LoadedHaar L(DarkBarModel(0));
  ASSERT_NE(L.c, nullptr);
  Patch p(g);
  const uint32_t unreadable[16] = {};
  const struct {
    const void* sum;
    const void* sq;
  } refused[] = {{nullptr, p.sq}, {p.sum, nullptr}, {unreadable, p.sq}, {p.sum, unreadable}};
  for (const auto& r : refused) EXPECT_EQ(fpqf_qfInitialCascade(L.c, r.sum, r.sq, nullptr), QF_CASCADE_ERR_ARG);
  qfSetImagesForHaarClassifierCascade(L.c, 1.0);
  int32_t conf = 77;
  EXPECT_EQ(qfRunLUTHaarClassifierCascade(L.c, {0, 0}, 1, 4, &conf), 0);
  EXPECT_EQ(conf, 0);
  ASSERT_EQ(fpqf_qfInitialCascade(L.c, p.sum, p.sq, nullptr), QF_CASCADE_OK);
  qfSetImagesForHaarClassifierCascade(L.c, 1.0);
  EXPECT_EQ(qfRunLUTHaarClassifierCascade(L.c, {0, 0}, 1, 4, &conf), 1);
  EXPECT_EQ(conf, 3000 >> 10);
  // A binding refused for any one of its images leaves the bound ones in place, also the readable
  // images of a flat patch given with it: the cascade still fires on the bar.
  std::vector<uint8_t> flat(2500, 170);
  Patch q(flat);
  const struct {
    const void *sum, *sq, *narrow;
  } partly[] = {{q.sum, nullptr, nullptr}, {q.sum, unreadable, nullptr}, {q.sum, q.sq, unreadable}};
  for (const auto& r : partly) {
    EXPECT_EQ(fpqf_qfInitialCascade(L.c, r.sum, r.sq, r.narrow), QF_CASCADE_ERR_ARG);
    qfSetImagesForHaarClassifierCascade(L.c, 1.0);
    conf = 77;
    EXPECT_EQ(qfRunLUTHaarClassifierCascade(L.c, {0, 0}, 1, 4, &conf), 1);
    EXPECT_EQ(conf, 3000 >> 10);
  }
  for (const int32_t scale : {-1, 5}) {
    conf = 77;
    EXPECT_EQ(qfRunLUTHaarClassifierCascade(L.c, {0, 0}, 1, scale, &conf), 0) << scale;
    EXPECT_EQ(conf, 0) << scale;
  }
  conf = 77;
  EXPECT_EQ(qfRunLUTHaarClassifierCascade(nullptr, {0, 0}, 1, 4, &conf), 0);
  EXPECT_EQ(conf, 0);
}

// A binding without the 16-bit integral leaves the list inverse pass nothing to read, also after
// a binding that had one: its windows get inverse 0 rather than those of the earlier image.
TEST(HaarListInverse, ARebindingWithoutTheNarrowIntegralGivesInverseZero) {
  std::mt19937 rng(12);
  std::vector<uint8_t> g(2500);
  for (uint8_t& v : g) v = static_cast<uint8_t>(rng());
  LoadedHaar L(DarkBarModel(0));
  ASSERT_NE(L.c, nullptr);
  Patch p(g);
  // Rows of 256 entries (positions y * 256 + x), then the column sums' scratch rows.
  qfImage* narrow = fpqf_qfCreateImage({256, 53}, QF_DEPTH_16S, 1, p.arena);
  ASSERT_NE(narrow, nullptr);
  iqfIntegralImage_8u16u_32s_C1R_SPARSE_FT(p.img->data, p.img->rowBytes, reinterpret_cast<uint16_t*>(narrow->data),
                                           narrow->rowBytes, nullptr, 0, {50, 50});
  ASSERT_EQ(fpqf_qfInitialCascade(L.c, p.sum, p.sq, narrow), QF_CASCADE_OK);
  qfSetImagesForHaarClassifierCascade(L.c, 1.0);
  qfSparseInvEntry e{3 * 256 + 4, 0};
  ComputeInvVar_FT(L.c, 0, &e, 1);
  ASSERT_GT(e.inverse, 0);
  ASSERT_EQ(fpqf_qfInitialCascade(L.c, p.sum, p.sq, nullptr), QF_CASCADE_OK);
  qfSetImagesForHaarClassifierCascade(L.c, 1.0);
  for (const auto pass : {ComputeInvVar_FT, ComputeInvVar_FD}) {
    e.inverse = -7;
    pass(L.c, 0, &e, 1);
    EXPECT_EQ(e.inverse, 0);
  }
}

TEST(HaarRunner, ThresholdsAtTheEndsOfTheirRangeDecideByTheTrueMargin) {
  // The bar's stage sum is +3000, the inverted bar's -3000.
  const struct {
    int32_t first, second;
    bool inverted;
    int32_t result, conf;
  } cases[] = {
      {0, INT32_MIN, false, 1, ((3000 >> 10) + static_cast<int32_t>((3000 + (int64_t{1} << 31)) >> 10)) / 2},
      {INT32_MIN, INT32_MIN, true, 1, static_cast<int32_t>((-3000 + (int64_t{1} << 31)) >> 10)},
      {INT32_MAX, 0, true, 0, 77},
      {0, INT32_MAX, false, -1, 77},
  };
  std::vector<uint8_t> g(2500, 170);
  for (int y = 4; y < 8; ++y)
    for (int x = 2; x < 18; ++x) g[static_cast<size_t>(y) * 50 + x] = 30;
  g[19 * 50 + 19] = 120;
  std::vector<uint8_t> inv = g;
  for (auto& v : inv) v = static_cast<uint8_t>(255 - v);
  for (const auto& k : cases) {
    LoadedHaar L(DarkBarModel(k.second, k.first));
    Patch p(k.inverted ? inv : g);
    fpqf_qfInitialCascade(L.c, p.sum, p.sq, nullptr);
    qfSetImagesForHaarClassifierCascade(L.c, 1.0);
    int32_t conf = 77;
    EXPECT_EQ(qfRunLUTHaarClassifierCascade(L.c, {0, 0}, 1, 4, &conf), k.result) << k.first << " " << k.second;
    EXPECT_EQ(conf, k.conf) << k.first << " " << k.second;
  }
}

TEST(HaarLoader, MirrorSharesTheBaseTablesAndMirrorsItsRectangles) {
  std::mt19937 rng(13);
  HaarModel m;
  HaarStageModel st;
  st.threshold = -30000;
  for (int kind = 0; kind < 11; ++kind) st.weaks.push_back(RandomWeak(rng, kind));
  m.stages.push_back(st);
  m.stages.push_back(st);
  LoadedHaar base(m);
  const HaarModel mm = nce::detect::MirrorHaarModel(m);
  LoadedHaar mirror(mm, TableForm::kMirror, base.c);
  ASSERT_NE(mirror.c, nullptr);
  EXPECT_EQ(mirror.c->stages[1].lutsRest, base.c->stages[1].lutsRest);
  EXPECT_NE(mirror.c->stages[1].luts04, base.c->stages[1].luts04);
  for (int j = 0; j < 11; ++j) {
    const uint32_t a = base.c->stages[0].features[j].rect[0], b = mirror.c->stages[0].features[j].rect[0];
    EXPECT_EQ(qfRectX(b), 20 - qfRectX(a) - qfRectW(a));
    EXPECT_EQ(qfRectY(b), qfRectY(a));
    const int kind = j;  // one feature per kind, in kind order
    if (kind != 0 && kind != 4) {
      EXPECT_EQ(mirror.c->stages[0].weakParams[j].offset, base.c->stages[0].weakParams[j].offset);
    }
  }
  // The mirrored feature on the mirrored patch: kinds other than 0 and 4 read the same bin.
  const std::vector<uint8_t> g = RandomPatch(rng);
  std::vector<uint8_t> flipped = g;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) flipped[static_cast<size_t>(y) * 50 + 19 - x] = g[static_cast<size_t>(y) * 50 + x];
  for (int kind : {1, 2, 3, 5, 6, 7, 8, 9, 10}) {
    LoadedHaar b1(SingleWeakModel(m.stages[0].weaks[kind]));
    LoadedHaar m1(SingleWeakModel(mm.stages[0].weaks[kind]));
    Patch p(g), q(flipped);
    fpqf_qfInitialCascade(b1.c, p.sum, p.sq, nullptr);
    fpqf_qfInitialCascade(m1.c, q.sum, q.sq, nullptr);
    EXPECT_EQ(StageSum(b1.c, 1, 4, 1u << 16, p), StageSum(m1.c, 1, 4, 1u << 16, q)) << kind;
  }
}

// The binding and the stage sums assume each kind's shape and scaled rectangles inside the scaled
// window: a feature that breaks either is refused (it would read outside the window), while the
// same kinds in their shape and inside the window load.
TEST(HaarLoader, RefusesFeaturesOutOfTheirShapeOrOutsideTheScaledWindow) {
  struct Case {
    const char* what;
    int kind;
    HaarRect a, b, c;
    int32_t scales;
    bool loads;
  } cases[] = {
      {"kind 0, B not the left half (vertical offsets far outside)", 0, {19, 19, 1, 1}, {0, 0, 20, 20}, {}, 5, false},
      {"kind 0, B shifted by one", 0, {4, 6, 6, 4}, {5, 6, 3, 4}, {}, 5, false},
      {"kind 0, odd width", 0, {4, 6, 5, 4}, {4, 6, 2, 4}, {}, 5, false},
      {"kind 4, C not the bottom-right quarter", 4, {4, 4, 8, 6}, {4, 4, 4, 3}, {7, 7, 4, 3}, 5, false},
      {"kind 5, sizes differ", 5, {2, 5, 17, 2}, {2, 8, 16, 2}, {}, 5, false},
      {"kind 6, square A", 6, {2, 2, 3, 3}, {5, 5, 3, 3}, {}, 5, false},
      {"kind 9, B not a quarter", 9, {0, 0, 12, 18}, {0, 0, 4, 18}, {}, 5, false},
      {"kind 2, B the left third", 2, {3, 4, 9, 5}, {3, 4, 3, 5}, {}, 5, false},
      {"kind 0 starting one pixel left of the window at scale 1.2", 0, {0, 0, 4, 4}, {0, 0, 2, 4}, {}, 5, false},
      {"kind 5 ending below the window at the 16th scale", 5, {0, 14, 1, 3}, {0, 17, 1, 3}, {}, 16, false},
      {"kind 5 inside the window at 5 scales", 5, {0, 14, 1, 3}, {0, 17, 1, 3}, {}, 5, true},
      {"kind 0 in its shape", 0, {4, 6, 6, 4}, {4, 6, 3, 4}, {}, 5, true},
      {"kind 4 in its shape", 4, {4, 4, 8, 6}, {4, 4, 4, 3}, {8, 7, 4, 3}, 5, true},
      {"kind 9 in its shape", 9, {0, 0, 12, 18}, {0, 0, 3, 18}, {}, 5, true},
      {"kind 2 in its shape", 2, {3, 4, 9, 5}, {6, 4, 3, 5}, {}, 5, true},
  };
  Pool pool(1 << 20);
  const uint64_t before = pool.largestFree();
  for (const Case& k : cases) {
    HaarWeak w;
    w.kind = k.kind;
    w.a = k.a;
    w.b = k.b;
    w.c = k.c;
    w.t = -60456980;
    w.scale = 12163;
    const auto words = nce::detect::WriteHaarTable(SingleWeakModel(w), TableForm::kFull);
    qfHaarCascade* c = fpqf_LoadLUTHidCascade(pool.handle(), nullptr, words.data(), static_cast<uint32_t>(words.size()), k.scales);
    EXPECT_EQ(c != nullptr, k.loads) << k.what;
    ReleaseHaarCascade(c, pool.handle(), 0, nullptr);
  }
  EXPECT_EQ(pool.largestFree(), before);
}

TEST(HaarLoader, RefusesTruncatedAndInconsistentTablesWithoutLeaks) {
  Pool pool(4 << 20);
  const uint64_t before = pool.largestFree();
  std::mt19937 rng(3);
  HaarModel m;
  HaarStageModel st;
  st.threshold = -30000;
  for (int kind = 0; kind < 11; ++kind) st.weaks.push_back(RandomWeak(rng, kind));
  m.stages.push_back(st);
  m.stages.push_back(st);
  auto words = nce::detect::WriteHaarTable(m, TableForm::kFull);
  auto load = [&](const MVector<uint32_t>& w, const qfHaarCascade* base = nullptr) {
    return fpqf_LoadLUTHidCascade(pool.handle(), base, w.data(), static_cast<uint32_t>(w.size()), 5);
  };
  qfHaarCascade* ok = load(words);
  ASSERT_NE(ok, nullptr);
  for (size_t cut : {size_t{2}, size_t{10}, words.size() / 2, words.size() - 1}) {
    MVector<uint32_t> t(words.begin(), words.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_EQ(load(t), nullptr) << cut;
  }
  MVector<uint32_t> bad = words;
  bad[4 + 3] += 1;  // kind counts no longer add up
  EXPECT_EQ(load(bad), nullptr);
  bad = words;
  bad[4 + 13] = qfRectWord(15, 0, 8, 4);  // 15 + 8 > 20
  EXPECT_EQ(load(bad), nullptr);
  bad = words;
  bad[2] = 21;  // window no longer square
  EXPECT_EQ(load(bad), nullptr);
  for (const uint32_t side : {255u, 256u}) {  // the widest window the loader takes is 255
    bad = words;
    bad[2] = bad[3] = side;
    qfHaarCascade* wide = load(bad);
    EXPECT_EQ(wide != nullptr, side == 255u) << side;
    ReleaseHaarCascade(wide, pool.handle(), 0, nullptr);
  }
  HaarModel other = m;
  other.stages.pop_back();
  auto mirror = nce::detect::WriteHaarTable(nce::detect::MirrorHaarModel(other), TableForm::kMirror);
  EXPECT_EQ(load(mirror, ok), nullptr);  // stage count differs from the base
  HaarModel empty = m;
  empty.stages[1].weaks.clear();  // a stage without weak classifiers is still a stage
  const auto emptyWords = nce::detect::WriteHaarTable(empty, TableForm::kFull);
  qfHaarCascade* withEmpty = load(emptyWords);
  ASSERT_NE(withEmpty, nullptr);
  EXPECT_EQ(withEmpty->stageCount, 2);
  EXPECT_EQ(withEmpty->stages[1].weakCount, 0);
  ReleaseHaarCascade(withEmpty, pool.handle(), 0, nullptr);
  for (size_t poolBytes : {size_t{600}, size_t{3000}, size_t{9000}, size_t{40000}}) {
    Pool tiny(poolBytes);
    const uint64_t tinyBefore = tiny.largestFree();
    qfHaarCascade* c = fpqf_LoadLUTHidCascade(tiny.handle(), nullptr, words.data(), static_cast<uint32_t>(words.size()), 5);
    ReleaseHaarCascade(c, tiny.handle(), 0, nullptr);
    EXPECT_EQ(tiny.largestFree(), tinyBefore) << poolBytes;
  }
  ReleaseHaarCascade(ok, pool.handle(), 0, nullptr);
  ReleaseHaarCascade(nullptr, pool.handle(), 0, nullptr);
  EXPECT_EQ(pool.largestFree(), before);
}

// A release leaves the weak, packed and offset blocks that lie inside the given range to the
// range's owner and frees everything else; a range of no bytes holds nothing.
TEST(HaarLoader, ReleaseLeavesBlocksInsideTheRangeAlone) {
  Pool pool(1 << 20);
  const uint64_t before = pool.largestFree();
  const auto words = nce::detect::WriteHaarTable(DarkBarModel(0), TableForm::kFull);
  const struct {
    const char* what;
    void* (*block)(const qfHaarCascade*);
    uint32_t rangeSize;
    bool kept;
  } cases[] = {
      {"weak", [](const qfHaarCascade* c) -> void* { return c->stages[0].weakParams; }, 1, true},
      {"packed", [](const qfHaarCascade* c) -> void* { return c->stages[0].packed[0]; }, 1, true},
      {"offsets", [](const qfHaarCascade* c) -> void* { return c->stages[0].offsets[0][0]; }, 1, true},
      {"features", [](const qfHaarCascade* c) -> void* { return c->stages[0].features; }, 1, false},
      {"weak, empty range", [](const qfHaarCascade* c) -> void* { return c->stages[0].weakParams; }, 0, false},
  };
  for (const auto& k : cases) {
    qfHaarCascade* c = fpqf_LoadLUTHidCascade(pool.handle(), nullptr, words.data(), static_cast<uint32_t>(words.size()), 5);
    ASSERT_NE(c, nullptr);
    void* block = k.block(c);
    ReleaseHaarCascade(c, pool.handle(), k.rangeSize, block);
    EXPECT_EQ(pool.largestFree() == before, !k.kept) << k.what;
    if (k.kept) fpqf_qfFree(&block, pool.handle());
    EXPECT_EQ(pool.largestFree(), before) << k.what;
  }
}

// Whichever allocation of a load is refused, the load gives null and the pool is whole again; so
// is a mirror's load onto its base. (Three stages: every stage's own block can be the refused one.)
// The pool's free bytes hold stale data first, as they do once a pool has been used: a load must
// not count on fresh memory being zero.
TEST(HaarLoader, EveryRefusedAllocationLeavesThePoolWhole) {
  std::mt19937 rng(13);
  HaarModel m;
  HaarStageModel st;
  st.threshold = -30000;
  for (int kind = 0; kind < 11; ++kind) st.weaks.push_back(RandomWeak(rng, kind));
  for (int s = 0; s < 3; ++s) m.stages.push_back(st);
  const auto base = nce::detect::WriteHaarTable(m, TableForm::kFull);
  const auto mirror = nce::detect::WriteHaarTable(nce::detect::MirrorHaarModel(m), TableForm::kMirror);
  qfHaarCascade* loadedBase = fpqf_LoadLUTHidCascade(nullptr, nullptr, base.data(), static_cast<uint32_t>(base.size()), 5);
  ASSERT_NE(loadedBase, nullptr);
  qfHaarCascade* heapMirror =
      fpqf_LoadLUTHidCascade(nullptr, loadedBase, mirror.data(), static_cast<uint32_t>(mirror.size()), 5);
  ASSERT_NE(heapMirror, nullptr);
  ReleaseHaarCascade(heapMirror, nullptr, 0, nullptr);
  for (const bool onBase : {false, true}) {
    Pool pool(1 << 20);
    const RoomSweep n = SweepPoolRoom(pool, [&](MHandle h) {
      const uint64_t room = GetMaxAllocMemSize(h);
      if (void* stale = MMemAlloc(h, room)) {
        std::memset(stale, 0xA5, static_cast<size_t>(room));
        MMemFree(h, stale);
      }
      const auto& words = onBase ? mirror : base;
      qfHaarCascade* c = fpqf_LoadLUTHidCascade(h, onBase ? loadedBase : nullptr, words.data(),
                                                static_cast<uint32_t>(words.size()), 5);
      if (!c) return RoomAnswer::kRefused;
      ReleaseHaarCascade(c, h, 0, nullptr);
      return RoomAnswer::kWhole;
    });
    EXPECT_TRUE(n.whole) << onBase;
    EXPECT_GT(n.refused, 10) << onBase;
    EXPECT_TRUE(n.poolKeptWhole) << onBase;
  }
  ReleaseHaarCascade(loadedBase, nullptr, 0, nullptr);
}

}  // namespace
