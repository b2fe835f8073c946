// Sparse LUT cascades: hand-made cascades on synthetic patterns, exact bins against a reference,
// orientation and mirror invariance, 16- and 32-bit binding, loader refusals without leaks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "detect/cascade_writer.h"
#include "detect/integral.h"
#include "detect/qf_math.h"
#include "detect/sparse_cascade.h"
#include "common/test_pool.h"

namespace {

using nce::detect::MVector;
using nce::detect::SparseModel;
using nce::detect::SparseStageModel;
using nce::detect::SparseWeak;
using nce::detect::TableForm;

using Grey = std::vector<uint8_t>;  // W x H, row-major, no padding

// Scan images of one grey image: 16-bit integral (rows of `rowEntries`), 32-bit squared sum,
// the level image and its three block-mean images as one block.
struct ScanSet {
  qfMemManager* arena = nullptr;
  qfImage* sum = nullptr;
  qfImage* sq = nullptr;
  qfImage* levels[4] = {};
  ScanSet(const Grey& g, int W, int H, int rowEntries) {
    arena = fpqf_qfCreateMemManager(8 << 20, nullptr);
    sum = fpqf_qfCreateImage({rowEntries, H + 3}, QF_DEPTH_16S, 1, arena);
    sq = fpqf_qfCreateImage({rowEntries, H + 3}, QF_DEPTH_32S, 1, arena);
    const int rb = (W + 3) & ~3;
    auto* block = static_cast<uint8_t*>(fpqf_qfAllocMem(static_cast<uint32_t>(4 * rb * H), arena));
    std::memset(block, 0, static_cast<size_t>(4 * rb * H));
    for (int L = 0; L < 4; ++L) levels[L] = fpqf_qfCreateImageHeader({W, H}, QF_DEPTH_8U, 1, block + L * rb * H, arena);
    for (int y = 0; y < H; ++y) std::memcpy(levels[0]->data + y * rb, &g[static_cast<size_t>(y) * W], static_cast<size_t>(W));
    iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift(levels[0]->data, rb, reinterpret_cast<uint16_t*>(sum->data), sum->rowBytes,
                                                  reinterpret_cast<uint32_t*>(sq->data), sq->rowBytes, {W, H});
    for (uint32_t L = 1; L < 4; ++L) fpqf_ComputeimgpyramidbasedonIntegral(levels[L], sum, W, H, L, 0, 0);
  }
  ~ScanSet() { fpqf_qfDestroyMemManager(&arena); }
};

// Block mean of level L at (x, y), from the grey image directly.
int BlockMean(const Grey& g, int W, int x, int y, int L) {
  const int s = 1 << L;
  int t = 0;
  for (int yy = 0; yy < s; ++yy)
    for (int xx = 0; xx < s; ++xx) t += g[static_cast<size_t>(y + yy) * W + x + xx];
  return t / (s * s);
}

uint32_t BruteInverse(const Grey& g, int W, int x0, int y0) {
  int64_t s = 0, q = 0;
  for (int y = 1; y < 19; ++y)
    for (int x = 1; x < 19; ++x) {
      const int64_t v = g[static_cast<size_t>(y0 + y) * W + x0 + x];
      s += v;
      q += v * v;
    }
  return qfInverseDeviation(324 * q - s * s);
}

int32_t ReferenceStageSum(const SparseStageModel& st, const Grey& g, int W, int x0, int y0, uint32_t inv) {
  int32_t sum = 0;
  for (int k = 1; k <= 4; ++k)
    for (const SparseWeak& w : st.weaks) {
      if (w.pairCount != k) continue;
      int32_t F = 0;
      for (int p = 0; p < 2 * k; ++p) {
        const uint32_t c = w.points[p];
        const int v = BlockMean(g, W, x0 + qfSparsePointX(c), y0 + qfSparsePointY(c), qfSparsePointLevel(c));
        F += p < k ? v : -v;
      }
      sum += w.lut[qfLutBin(w.offset, F, inv, w.scale)];
    }
  return sum;
}

SparseModel RandomModel(std::mt19937& rng, int stages, int weaksPerStage) {
  SparseModel m;
  for (int s = 0; s < stages; ++s) {
    SparseStageModel st;
    st.threshold = -static_cast<int32_t>(rng() % 20000);
    for (int j = 0; j < weaksPerStage; ++j) {
      SparseWeak w;
      w.pairCount = 1 + static_cast<int>(rng() % 4);
      for (int p = 0; p < 2 * w.pairCount; ++p) {
        const int L = static_cast<int>(rng() % 4), span = 20 - (1 << L) + 1;
        w.points[p] = static_cast<uint16_t>(qfSparsePoint(rng() % span, rng() % span, static_cast<uint32_t>(L)));
      }
      w.offset = 234419 + static_cast<int32_t>(rng() % 51000000);
      w.scale = 21635 + static_cast<int32_t>(rng() % 3000000);
      for (int b = 0; b < 48; ++b) w.lut[b] = static_cast<int16_t>(static_cast<int>(rng() % 65535) - 32767);
      st.weaks.push_back(w);
    }
    m.stages.push_back(std::move(st));
  }
  return m;
}

Grey RandomGrey(std::mt19937& rng, int W, int H) {
  Grey g(static_cast<size_t>(W) * H);
  for (auto& v : g) v = static_cast<uint8_t>(rng());
  return g;
}

Grey Transform(const Grey& g, int W, int o) {  // window-sized images only
  Grey out(g.size());
  for (int y = 0; y < W; ++y)
    for (int x = 0; x < W; ++x) {
      int c = x, r = y;
      if (o == 2) c = y, r = W - 1 - x;
      if (o == 3) c = W - 1 - y, r = x;
      if (o == 4) c = W - 1 - x, r = W - 1 - y;
      if (o == 5) c = W - 1 - x, r = y;  // left-right mirror
      out[static_cast<size_t>(r) * W + c] = g[static_cast<size_t>(y) * W + x];
    }
  return out;
}

struct Loaded {
  MVector<uint32_t> words;
  qfSparseCascade* c = nullptr;
  Loaded(const SparseModel& m, TableForm form = TableForm::kFull, const qfSparseCascade* base = nullptr, int scales = 3)
      : words(nce::detect::WriteSparseTable(m, form)) {
    c = fpqf_LoadLUTHidSparseCascade(nullptr, base, words.data(), static_cast<uint32_t>(words.size()), scales);
  }
  ~Loaded() { ReleaseSparseCascade(c, nullptr, 0, nullptr); }
};

int32_t StageSumAt(const qfSparseCascade* c, const ScanSet& set, int s, int o, uint32_t inv, int x, int y) {
  const uint8_t* window = set.levels[0]->data + x + y * set.levels[0]->rowBytes;
  return qfComputeSparseStageSum(&c->stages[s], c->stages[s].scanOffsets[o - 1], inv, window);
}


void Bind16(qfSparseCascade* c, ScanSet& set) {
  ASSERT_EQ(fpqf_InitialSparseCascade(c, set.sum, set.sq, set.sum, set.levels, set.levels), QF_CASCADE_OK);
  qfSetImagesForSparseClassifierCascade(c, 0, 1.0);
}

TEST(SparseCascade, StageSumsMatchTheReferenceInEveryOrientation) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    SparseModel m = RandomModel(rng, 3, 6);
    Loaded L(m);
    ASSERT_NE(L.c, nullptr);
    const Grey g = RandomGrey(rng, 20, 20);
    for (int o = 1; o <= 4; ++o) {
      const Grey r = Transform(g, 20, o);
      ScanSet set(r, 20, 20, 256);
      Bind16(L.c, set);
      const uint32_t inv = BruteInverse(g, 20, 0, 0);
      qfSparseInvEntry e{0, -1};
      fpqf_ComputeSparseInvVar(L.c, L.c->scaleCount - 1, &e, 1);
      ASSERT_EQ(static_cast<uint32_t>(e.inverse), inv);
      for (int s = 0; s < 3; ++s)
        ASSERT_EQ(StageSumAt(L.c, set, s, o, inv, 0, 0), ReferenceStageSum(m.stages[s], g, 20, 0, 0, inv))
            << "round " << round << " orientation " << o << " stage " << s;
    }
  }
}

TEST(SparseCascade, MirrorOnBaseGivesTheSameSumsOnTheMirroredImage) {
  std::mt19937 rng(5);
  SparseModel m = RandomModel(rng, 4, 8);
  Loaded base(m);
  Loaded mirror(nce::detect::MirrorSparseModel(m), TableForm::kMirror, base.c);
  ASSERT_NE(mirror.c, nullptr);
  EXPECT_EQ(mirror.c->stages[2].luts, base.c->stages[2].luts);
  for (int round = 0; round < 10; ++round) {
    const Grey g = RandomGrey(rng, 20, 20);
    const uint32_t inv = BruteInverse(g, 20, 0, 0);
    for (int o = 1; o <= 4; ++o) {
      // The window is mirrored before it is turned into orientation o.
      ScanSet a(Transform(g, 20, o), 20, 20, 256), b(Transform(Transform(g, 20, 5), 20, o), 20, 20, 256);
      Bind16(base.c, a);
      Bind16(mirror.c, b);
      for (int s = 0; s < 4; ++s) EXPECT_EQ(StageSumAt(base.c, a, s, o, inv, 0, 0), StageSumAt(mirror.c, b, s, o, inv, 0, 0));
    }
  }
}

// One stage, one weak classifier: centre block minus corner block; bins from 24 up vote +1000.
SparseModel BrightSquareModel() {
  SparseModel m;
  SparseStageModel st;
  st.threshold = 0;
  SparseWeak w;
  w.pairCount = 1;
  w.points[0] = static_cast<uint16_t>(qfSparsePoint(8, 8, 2));
  w.points[1] = static_cast<uint16_t>(qfSparsePoint(0, 0, 2));
  w.offset = 24 * (1 << 21) - (1 << 20);  // z = 0 lands exactly at the start of bin 24
  w.scale = 1 << 14;
  for (int b = 0; b < 48; ++b) w.lut[b] = static_cast<int16_t>(b >= 24 ? 1000 + b : -1000);
  st.weaks.push_back(w);
  m.stages.push_back(st);
  m.stages.push_back(st);
  return m;
}

Grey Pattern(int W, int H, int bx, int by, uint8_t back, uint8_t square) {
  Grey g(static_cast<size_t>(W) * H, back);
  for (int y = by + 6; y < by + 14; ++y)
    for (int x = bx + 6; x < bx + 14; ++x) g[static_cast<size_t>(y) * W + x] = square;
  return g;
}

TEST(SparseCascade, FiresOnABrightSquareWithExactConfidence) {
  Loaded L(BrightSquareModel());
  ASSERT_NE(L.c, nullptr);
  struct Case {
    uint8_t back, square;
    int32_t result;     // pass runner: a flat window has inverse 0 and reads the bin of z = 0
    int32_t oneWindow;  // one-window runner: a flat window is refused before any stage
  } cases[] = {{40, 200, 1, 1}, {200, 40, 0, 0}, {90, 90, 1, 0}};
  for (const Case& k : cases) {
    const Grey g = Pattern(64, 48, 13, 9, k.back, k.square);
    ScanSet set(g, 64, 48, 256);
    Bind16(L.c, set);
    qfSparseInvEntry e{9 * 256 + 13, 0};
    fpqf_ComputeSparseInvVar(L.c, L.c->scaleCount - 1, &e, 1);
    EXPECT_EQ(static_cast<uint32_t>(e.inverse), BruteInverse(g, 64, 13, 9));
    int32_t conf = -77;
    EXPECT_EQ(fpqf_runSparseClassifier(L.c, &e, 1, &conf, 0), k.result) << int(k.back);
    const SparseModel model = BrightSquareModel();
    const SparseWeak& w = model.stages[0].weaks[0];
    const int F = k.square - k.back;
    const int32_t m = w.lut[qfLutBin(w.offset, F, static_cast<uint32_t>(e.inverse), w.scale)];
    EXPECT_EQ(conf, k.result == 1 ? 2 * (m >> 10) / 2 : 0);  // two equal stages, divided by 2
    // The one-window runner on the same image as its patch: flat windows answer 0, confidence 0.
    qfPoint p{13, 9};
    conf = -77;
    const int32_t one = fpqf_qfRunLUTSparseClassifierCascade(L.c, p, 1, &conf);
    EXPECT_EQ(one, k.oneWindow);
    if (k.back == k.square) {
      EXPECT_EQ(conf, 0);
    }
    // Start at or past the count: accepted with confidence 0.
    EXPECT_EQ(fpqf_runSparseClassifier(L.c, &e, 1, &conf, 2), 1);
    EXPECT_EQ(conf, 0);
  }
}

TEST(SparseCascade, ThresholdsAtTheEndsOfTheirRangeDecideByTheTrueMargin) {
  // Both stages sum one lookup entry: 1000 + bin on the bright square, -1000 on the dark one.
  const struct {
    uint8_t back, square;
    int32_t first, second;
    int32_t result;
  } cases[] = {{40, 200, 0, INT32_MIN, 1},
               {200, 40, INT32_MIN, INT32_MIN, 1},
               {200, 40, INT32_MAX, 0, 0},
               {40, 200, INT32_MIN, INT32_MAX, -1}};
  for (const auto& k : cases) {
    SparseModel m = BrightSquareModel();
    m.stages[0].threshold = k.first;
    m.stages[1].threshold = k.second;
    Loaded narrow(m), wide(m, TableForm::kFull, nullptr, 5);
    const Grey g = Pattern(64, 48, 13, 9, k.back, k.square);
    ScanSet s16(g, 64, 48, 256), s32(g, 64, 48, 1024);
    Bind16(narrow.c, s16);
    ASSERT_EQ(qfInitialSparseCascade_32shift(wide.c, nullptr, s32.sq, s32.sum, s32.levels), QF_CASCADE_OK);
    qfSetImagesForSparseClassifierCascade(wide.c, 0, 1.0);
    qfSparseInvEntry e16{9 * 256 + 13, 0}, e32{9 * 1024 + 13, 0};
    fpqf_ComputeSparseInvVar(narrow.c, narrow.c->scaleCount - 1, &e16, 1);
    fpqf_ComputeSparseInvVar_32shift(wide.c, wide.c->scaleCount - 1, &e32, 1);
    const SparseWeak& w = m.stages[0].weaks[0];
    const int64_t sum = w.lut[qfLutBin(w.offset, k.square - k.back, static_cast<uint32_t>(e16.inverse), w.scale)];
    int64_t acc = 0;
    for (int s = 0; s < 2 && sum - m.stages[static_cast<size_t>(s)].threshold >= 1; ++s)
      acc += (sum - m.stages[static_cast<size_t>(s)].threshold) >> 10;
    const int32_t conf = static_cast<int32_t>(acc / 2);
    int32_t c16 = -77, c32 = -77, cOne = -77;
    EXPECT_EQ(fpqf_runSparseClassifier(narrow.c, &e16, 1, &c16, 0), k.result) << k.first << " " << k.second;
    EXPECT_EQ(runSparseClassifier_32shift(wide.c, &e32, 1, &c32, 0), k.result) << k.first << " " << k.second;
    EXPECT_EQ(fpqf_qfRunLUTSparseClassifierCascade(narrow.c, {13, 9}, 1, &cOne), k.result) << k.first << " " << k.second;
    EXPECT_EQ(c16, conf);
    EXPECT_EQ(c32, conf);
    EXPECT_EQ(cOne, conf);
  }
}

TEST(SparseCascade, RejectionStageCodesAndLoweredStageCount) {
  SparseModel m = BrightSquareModel();
  m.stages[1].threshold = 5000;  // the second stage can never pass
  Loaded L(m);
  const Grey g = Pattern(40, 40, 0, 0, 40, 200);
  ScanSet set(g, 40, 40, 256);
  Bind16(L.c, set);
  qfSparseInvEntry e{0, 0};
  fpqf_ComputeSparseInvVar(L.c, 2, &e, 1);
  int32_t conf = 0;
  EXPECT_EQ(fpqf_runSparseClassifier(L.c, &e, 1, &conf, 0), -1);
  L.c->stageCount = 1;
  EXPECT_EQ(fpqf_runSparseClassifier(L.c, &e, 1, &conf, 0), 1);
  L.c->stageCount = 2;
}

// A loaded cascade reads no image before it is bound: every runner answers 0 and the inverse
// pass writes inverse 0.
TEST(SparseCascade, BeforeItsBindingACascadeReadsNoImage) {
  Loaded L(BrightSquareModel());
  ASSERT_NE(L.c, nullptr);
  qfSparseInvEntry e[2] = {{0, 77}, {5, 77}};
  int32_t conf = -9;
  EXPECT_EQ(fpqf_runSparseClassifier(L.c, &e[0], 1, &conf, 0), 0);
  EXPECT_EQ(runSparseClassifier_32shift(L.c, &e[0], 1, &conf, 0), 0);
  EXPECT_EQ(fpqf_qfRunLUTSparseClassifierCascade(L.c, qfPoint{0, 0}, 1, &conf), 0);
  EXPECT_EQ(fpqf_qfRunLUTSparseClassifierCascade_32shift(L.c, qfPoint{0, 0}, 1, &conf), 0);
  fpqf_ComputeSparseInvVar(L.c, 0, e, 2);
  EXPECT_EQ(e[0].inverse, 0);
  EXPECT_EQ(e[1].inverse, 0);
  e[0].inverse = e[1].inverse = 77;
  fpqf_ComputeSparseInvVar_32shift(L.c, 0, e, 2);
  EXPECT_EQ(e[0].inverse, 0);
  EXPECT_EQ(e[1].inverse, 0);
}

// A binding without a patch integral leaves the one-window runners nothing to read, also after
// a binding that had one: they answer 0 as before any binding, not from the earlier patch.
TEST(SparseCascade, ARebindingWithoutAPatchReadsNoPatch) {
  Loaded L(BrightSquareModel());
  ASSERT_NE(L.c, nullptr);
  const Grey g = Pattern(40, 40, 10, 10, 20, 200);
  ScanSet set(g, 40, 40, 256);
  Bind16(L.c, set);
  int32_t conf = 0;
  ASSERT_NE(fpqf_qfRunLUTSparseClassifierCascade_32shift(L.c, qfPoint{10, 10}, 1, &conf), 0);
  ASSERT_EQ(qfInitialSparseCascade_32shift(L.c, nullptr, set.sq, set.sum, set.levels), QF_CASCADE_OK);
  qfSetImagesForSparseClassifierCascade(L.c, 0, 1.0);
  for (const auto run : {fpqf_qfRunLUTSparseClassifierCascade, fpqf_qfRunLUTSparseClassifierCascade_32shift})
    EXPECT_EQ(run(L.c, qfPoint{10, 10}, 1, &conf), 0);
}

TEST(SparseCascade, ThirtyTwoBitBindingAgreesWithSixteenBit) {
  std::mt19937 rng(21);
  SparseModel m = RandomModel(rng, 5, 7);
  for (auto& st : m.stages) st.threshold = -200000;  // everything passes: confidences compare
  Loaded a(m), b(m, TableForm::kFull, nullptr, 5);
  const Grey g = RandomGrey(rng, 60, 50);
  ScanSet s16(g, 60, 50, 256), s32(g, 60, 50, 1024);
  Bind16(a.c, s16);
  ASSERT_EQ(qfInitialSparseCascade_32shift(b.c, nullptr, s32.sq, s32.sum, s32.levels), QF_CASCADE_OK);
  qfSetImagesForSparseClassifierCascade(b.c, 0, 1.0);
  for (int y = 0; y + 20 <= 50; y += 3)
    for (int x = 0; x + 20 <= 60; x += 4) {
      qfSparseInvEntry e16{y * 256 + x, 0}, e32{y * 1024 + x, 0};
      fpqf_ComputeSparseInvVar(a.c, a.c->scaleCount - 1, &e16, 1);
      fpqf_ComputeSparseInvVar_32shift(b.c, b.c->scaleCount - 1, &e32, 1);
      ASSERT_EQ(e16.inverse, e32.inverse);
      ASSERT_EQ(static_cast<uint32_t>(e16.inverse), BruteInverse(g, 60, x, y));
      for (int o = 1; o <= 4; ++o) {
        int32_t c16 = 0, c32 = 0;
        ASSERT_EQ(fpqf_runSparseClassifier(a.c, &e16, o, &c16, 0), runSparseClassifier_32shift(b.c, &e32, o, &c32, 0));
        ASSERT_EQ(c16, c32);
      }
    }
  int32_t conf = 9;
  qfSparseInvEntry e{0, 1000};
  EXPECT_EQ(runSparseClassifier_32shift(b.c, &e, 1, &conf, 5), 1);
  EXPECT_EQ(conf, 0);
}

// Squared sums of element type i64 are read as 64-bit entries, in the inverse-deviation pass and
// in the one-window runner alike.
TEST(SparseCascade, SixtyFourBitSquaredSumsGiveTheSameInverses) {
  std::mt19937 rng(64);
  const int W = 48, H = 40;
  const Grey g = RandomGrey(rng, W, H);
  ScanSet set(g, W, H, 256);
  qfImage* sum = fpqf_qfCreateImage({W + 1, H + 1}, QF_DEPTH_32S, 1, set.arena);
  qfImage* sq64 = fpqf_qfCreateImage({W + 1, H + 1}, QF_DEPTH_64S, 1, set.arena);
  ASSERT_EQ(fpqf_qfIntegral(set.levels[0], sum, sq64), QF_INTEGRAL_OK);
  SparseModel m = RandomModel(rng, 3, 4);
  for (auto& st : m.stages) st.threshold = -200000;  // everything passes: confidences compare
  Loaded narrow(m), wide(m);
  ASSERT_NE(narrow.c, nullptr);
  ASSERT_NE(wide.c, nullptr);
  Bind16(narrow.c, set);
  ASSERT_EQ(fpqf_InitialSparseCascade(wide.c, set.sum, sq64, set.sum, set.levels, set.levels), QF_CASCADE_OK);
  qfSetImagesForSparseClassifierCascade(wide.c, 0, 1.0);
  std::vector<qfSparseInvEntry> e;
  for (int y = 0; y + 20 <= H; y += 5)
    for (int x = 0; x + 20 <= W; x += 7) e.push_back({y * 256 + x, -1});
  fpqf_ComputeSparseInvVar(wide.c, wide.c->scaleCount - 1, e.data(), static_cast<int32_t>(e.size()));
  for (const qfSparseInvEntry& en : e) {
    const int x = en.position & 255, y = en.position >> 8;
    EXPECT_EQ(static_cast<uint32_t>(en.inverse), BruteInverse(g, W, x, y)) << x << "," << y;
    for (int o = 1; o <= 4; ++o) {
      int32_t c16 = -1, c64 = -2;
      const int32_t r16 = fpqf_qfRunLUTSparseClassifierCascade(narrow.c, {x, y}, o, &c16);
      EXPECT_EQ(fpqf_qfRunLUTSparseClassifierCascade(wide.c, {x, y}, o, &c64), r16) << x << "," << y;
      EXPECT_EQ(c64, c16) << x << "," << y << " orientation " << o;
    }
  }
}

// In the 32-bit form the squared sums are indexed by the packed position itself (rows of 1024
// entries): there too, 64-bit entries give the inverses that 32-bit ones give, the brute-force ones.
TEST(SparseCascade, SixtyFourBitSquaredSumsOfTheThirtyTwoBitFormGiveTheSameInverses) {
  std::mt19937 rng(65);
  const int W = 48, H = 40;
  const Grey g = RandomGrey(rng, W, H);
  ScanSet set(g, W, H, 1024);
  qfImage* sum = fpqf_qfCreateImage({1024, H + 1}, QF_DEPTH_32S, 1, set.arena);
  qfImage* sq64 = fpqf_qfCreateImage({1024, H + 1}, QF_DEPTH_64S, 1, set.arena);
  ASSERT_EQ(fpqf_qfIntegral(set.levels[0], sum, sq64), QF_INTEGRAL_OK);
  const SparseModel m = RandomModel(rng, 2, 3);
  Loaded narrow(m), wide(m);
  ASSERT_NE(narrow.c, nullptr);
  ASSERT_NE(wide.c, nullptr);
  ASSERT_EQ(qfInitialSparseCascade_32shift(narrow.c, nullptr, set.sq, set.sum, set.levels), QF_CASCADE_OK);
  ASSERT_EQ(qfInitialSparseCascade_32shift(wide.c, nullptr, sq64, set.sum, set.levels), QF_CASCADE_OK);
  std::vector<qfSparseInvEntry> e32, e64;
  for (int y = 0; y + 20 <= H; y += 5)
    for (int x = 0; x + 20 <= W; x += 7) e32.push_back({y * 1024 + x, -1});
  e64 = e32;
  for (auto* c : {narrow.c, wide.c}) qfSetImagesForSparseClassifierCascade(c, 0, 1.0);
  fpqf_ComputeSparseInvVar_32shift(narrow.c, narrow.c->scaleCount - 1, e32.data(), static_cast<int32_t>(e32.size()));
  fpqf_ComputeSparseInvVar_32shift(wide.c, wide.c->scaleCount - 1, e64.data(), static_cast<int32_t>(e64.size()));
  for (size_t i = 0; i < e32.size(); ++i) {
    const int x = e32[i].position & 1023, y = e32[i].position >> 10;
    EXPECT_EQ(static_cast<uint32_t>(e32[i].inverse), BruteInverse(g, W, x, y)) << x << "," << y;
    EXPECT_EQ(e64[i].inverse, e32[i].inverse) << x << "," << y;
  }
}

TEST(SparseCascade, ScaleAreasAndCorners) {
  Loaded L(BrightSquareModel(), TableForm::kFull, nullptr, 5);
  const uint32_t want[5] = {37 * 37, 31 * 31, 26 * 26, 22 * 22, 324};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(L.c->scaleArea[k], want[k]);
  const Grey g(40 * 40, 1);
  ScanSet set(g, 40, 40, 256);
  Bind16(L.c, set);
  EXPECT_EQ(L.c->scanCorners[0], set.sum->data + set.sum->rowBytes + 2);
  EXPECT_EQ(L.c->scanCorners[3], set.sum->data + 19 * set.sum->rowBytes + 2 * 19);
  // A scale of 0 or below changes no corner.
  const auto* scan0 = L.c->scanCorners[0];
  const auto* square3 = L.c->squareCorners[3];
  for (const double f : {0.0, -1.0}) {
    EXPECT_EQ(qfSetImagesForSparseClassifierCascade(L.c, 0, f), L.c);
    EXPECT_EQ(L.c->scanCorners[0], scan0) << f;
    EXPECT_EQ(L.c->squareCorners[3], square3) << f;
  }
}

// Scale areas are 32-bit: a scale count whose largest area would wrap is refused, the last
// count that fits keeps its exact largest area.
TEST(SparseLoader, RefusesScaleCountsWhoseAreasPassThirtyTwoBits) {
  struct Case {
    int32_t window, scales;
    int64_t largest;  // scaleArea[0], or -1 for a refused load
  } cases[] = {
      {20, 0, -1}, {20, -1, -1}, {20, 45, 3009509881}, {20, 46, -1}, {20, 64, -1}, {32, 43, 4031488036}, {32, 44, -1}, {3, 61, 3175097104}, {3, 62, -1},
  };
  for (const Case& k : cases) {
    SparseModel m;
    m.width = m.height = k.window;
    SparseStageModel st;
    SparseWeak w;
    w.points[0] = static_cast<uint16_t>(qfSparsePoint(0, 0, 0));
    w.points[1] = static_cast<uint16_t>(qfSparsePoint(1, 1, 0));
    w.scale = 1;
    st.weaks.push_back(w);
    m.stages.push_back(st);
    Loaded L(m, TableForm::kFull, nullptr, k.scales);
    if (k.largest < 0) {
      EXPECT_EQ(L.c, nullptr) << k.window << " x " << k.scales;
      continue;
    }
    ASSERT_NE(L.c, nullptr) << k.window << " x " << k.scales;
    EXPECT_EQ(L.c->scaleArea[0], static_cast<uint32_t>(k.largest)) << k.window << " x " << k.scales;
    EXPECT_EQ(L.c->scaleArea[k.scales - 1], static_cast<uint32_t>((k.window - 2) * (k.window - 2)));
  }
}

// A level block past 16-bit offsets (level 2 starts 72000 bytes in) is bound with wide scan
// offsets: every window, in every orientation, classifies as it does alone in a small image.
// Pairs of a level-0 point and a level-3 point: on a large level block only the second offset of
// each pair passes 16 bits.
SparseModel NearAndFarPairs(std::mt19937& rng) {
  SparseModel m;
  SparseStageModel st;
  st.threshold = -20000;
  for (int j = 0; j < 4; ++j) {
    SparseWeak w;
    w.pairCount = 1;
    w.points[0] = static_cast<uint16_t>(qfSparsePoint(2 + 3 * j, 3 + j, 0));
    w.points[1] = static_cast<uint16_t>(qfSparsePoint(5 + j, 6 + 2 * j, 3));
    w.offset = 234419 + static_cast<int32_t>(rng() % 51000000);
    w.scale = 21635 + static_cast<int32_t>(rng() % 3000000);
    for (int b = 0; b < 48; ++b) w.lut[b] = static_cast<int16_t>(static_cast<int>(rng() % 65535) - 32767);
    st.weaks.push_back(w);
  }
  m.stages.push_back(st);
  return m;
}

TEST(SparseCascade, SixteenBitBindingWidensOffsetsItCannotHold) {
  std::mt19937 rng(17);
  const SparseModel random = RandomModel(rng, 3, 6);
  std::mt19937 rng2(18);
  const SparseModel nearFar = NearAndFarPairs(rng2);
  const int W = 300, H = 120;
  const Grey g = RandomGrey(rng, W, H);
  ScanSet big(g, W, H, 512), patch(RandomGrey(rng, 41, 41), 41, 41, 256);
  // A single offset past 16 bits widens the binding as well as a pair of them.
  for (const SparseModel* m : {&random, &nearFar}) {
    Loaded L(*m);
    ASSERT_NE(L.c, nullptr);
    // The re-detection patch stays small: only the scan levels outgrow 16 bits.
    ASSERT_EQ(fpqf_InitialSparseCascade(L.c, big.sum, big.sq, big.sum, big.levels, patch.levels), QF_CASCADE_OK);
    EXPECT_EQ(L.c->scanWide, 1);
    const int spots[][2] = {{0, 0}, {131, 57}, {235, 99}, {200, 100}};
    int32_t results[4][4], confs[4][4];
    for (int k = 0; k < 4; ++k)
      for (int o = 1; o <= 4; ++o) {
        const qfSparseInvEntry e{spots[k][1] * 256 + spots[k][0], static_cast<int32_t>(BruteInverse(g, W, spots[k][0], spots[k][1]))};
        results[k][o - 1] = fpqf_runSparseClassifier(L.c, &e, o, &confs[k][o - 1], 0);
      }
    for (int k = 0; k < 4; ++k) {
      Grey w(400);
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) w[static_cast<size_t>(y) * 20 + x] = g[static_cast<size_t>(spots[k][1] + y) * W + spots[k][0] + x];
      ScanSet small(w, 20, 20, 256);
      Bind16(L.c, small);
      EXPECT_EQ(L.c->scanWide, 0);
      for (int o = 1; o <= 4; ++o) {
        const qfSparseInvEntry e{0, static_cast<int32_t>(BruteInverse(w, 20, 0, 0))};
        int32_t conf = 0;
        EXPECT_EQ(fpqf_runSparseClassifier(L.c, &e, o, &conf, 0), results[k][o - 1]) << "spot " << k << " orientation " << o;
        EXPECT_EQ(conf, confs[k][o - 1]) << "spot " << k << " orientation " << o;
      }
    }
  }
}

// The 16-bit form holds offsets up to 65535. Level images 516 wide: the level-1 point (0, 3)
// turned by 90 degrees lies 516 x 109 + 516 x 18 + 3 = 65535 bytes into a block of levels of 109
// rows, and 516 bytes further with 110 rows. Either point of a pair may be the far one; the scan
// levels are then bound in the wide form and the patch levels, which have no wide form, refused.
TEST(SparseCascade, SixteenBitOffsetsHoldUpTo65535) {
  const uint16_t nearPoint = static_cast<uint16_t>(qfSparsePoint(1, 1, 0));
  const uint16_t farPoint = static_cast<uint16_t>(qfSparsePoint(0, 3, 1));
  std::mt19937 rng(65);
  ScanSet small(RandomGrey(rng, 20, 20), 20, 20, 256);
  for (const bool farSecond : {true, false})
    for (const int H : {109, 110}) {
      SparseModel m;
      SparseStageModel st;
      SparseWeak w;
      w.pairCount = 1;
      w.points[0] = farSecond ? nearPoint : farPoint;
      w.points[1] = farSecond ? farPoint : nearPoint;
      w.scale = 1;
      st.weaks.push_back(w);
      m.stages.push_back(st);
      Loaded L(m);
      ASSERT_NE(L.c, nullptr);
      ScanSet big(RandomGrey(rng, 516, H), 516, H, 1024);
      const bool fits = H == 109;
      ASSERT_EQ(fpqf_InitialSparseCascade(L.c, big.sum, big.sq, big.sum, big.levels, small.levels), QF_CASCADE_OK);
      EXPECT_EQ(L.c->scanWide, fits ? 0 : 1) << H << (farSecond ? " rows, far point second" : " rows, far point first");
      EXPECT_EQ(fpqf_InitialSparseCascade(L.c, small.sum, small.sq, small.sum, small.levels, big.levels),
                fits ? QF_CASCADE_OK : QF_CASCADE_ERR_ARG)
          << H << (farSecond ? " rows, far point second" : " rows, far point first");
    }
}

// A refused binding leaves the cascade bound to the images it had: the runners and the inverse
// pass answer as before, whichever image or offset caused the refusal.
TEST(SparseCascade, ARefusedBindingLeavesTheCascadeBoundToItsImages) {
  std::mt19937 rng(44);
  SparseModel m = RandomModel(rng, 4, 6);
  for (auto& st : m.stages) st.threshold = -200000;  // everything passes: confidences compare
  const int W = 516, H = 110;  // scan levels past 16-bit offsets, as patch levels refused
  ScanSet big(RandomGrey(rng, W, H), W, H, 1024), small(RandomGrey(rng, 20, 20), 20, 20, 256);
  const uint32_t unreadable[16] = {};
  const int spots[][2] = {{0, 0}, {131, 57}, {400, 88}};
  // The 16-bit binding reads positions in rows of 256 entries, the 32-bit one in rows of 1024:
  // per spot its inverse, then result and confidence per orientation; then the patch runner's.
  auto answers = [&](qfSparseCascade* c, bool wide) {
    std::vector<int32_t> a;
    qfSetImagesForSparseClassifierCascade(c, 0, 1.0);
    for (const auto& spot : spots) {
      const int x = wide ? spot[0] : spot[0] % 200, y = spot[1];
      qfSparseInvEntry e{wide ? y * 1024 + x : y * 256 + x, 0};
      if (wide) fpqf_ComputeSparseInvVar_32shift(c, c->scaleCount - 1, &e, 1);
      else fpqf_ComputeSparseInvVar(c, c->scaleCount - 1, &e, 1);
      a.push_back(e.inverse);
      for (int o = 1; o <= 4; ++o) {
        int32_t conf = -1;
        a.push_back(wide ? runSparseClassifier_32shift(c, &e, o, &conf, 0) : fpqf_runSparseClassifier(c, &e, o, &conf, 0));
        a.push_back(conf);
      }
    }
    for (int o = 1; o <= 4; ++o) {
      int32_t conf = -1;
      a.push_back(fpqf_qfRunLUTSparseClassifierCascade(c, qfPoint{0, 0}, o, &conf));
      a.push_back(conf);
    }
    return a;
  };
  {
    Loaded L(m);
    ASSERT_NE(L.c, nullptr);
    ASSERT_EQ(fpqf_InitialSparseCascade(L.c, small.sum, big.sq, big.sum, big.levels, small.levels), QF_CASCADE_OK);
    ASSERT_EQ(L.c->scanWide, 1);
    const std::vector<int32_t> before = answers(L.c, false);
    const struct {
      const void *patchSum, *squareSum, *scanSum;
      qfImage* const* scan;
      qfImage* const* patch;
    } refused[] = {{small.sum, small.sq, small.sum, small.levels, big.levels},
                   {big.sum, small.sq, unreadable, small.levels, small.levels},
                   {big.sum, unreadable, small.sum, small.levels, small.levels}};
    for (const auto& r : refused) {
      EXPECT_EQ(fpqf_InitialSparseCascade(L.c, r.patchSum, r.squareSum, r.scanSum, r.scan, r.patch), QF_CASCADE_ERR_ARG);
      EXPECT_EQ(L.c->scanWide, 1);
      EXPECT_EQ(answers(L.c, false), before) << (&r - refused);
    }
  }
  {
    Loaded L(m, TableForm::kFull, nullptr, 5);
    ASSERT_NE(L.c, nullptr);
    ASSERT_EQ(qfInitialSparseCascade_32shift(L.c, nullptr, big.sq, big.sum, big.levels), QF_CASCADE_OK);
    const std::vector<int32_t> before = answers(L.c, true);
    EXPECT_EQ(qfInitialSparseCascade_32shift(L.c, small.sum, small.sq, unreadable, small.levels), QF_CASCADE_ERR_ARG);
    EXPECT_EQ(qfInitialSparseCascade_32shift(L.c, unreadable, small.sq, small.sum, small.levels), QF_CASCADE_ERR_ARG);
    EXPECT_EQ(answers(L.c, true), before);
  }
}

TEST(SparseLoader, RefusesTruncatedAndInconsistentTablesWithoutLeaks) {
  Pool pool(4 << 20);
  const uint64_t before = pool.largestFree();
  std::mt19937 rng(2);
  SparseModel m = RandomModel(rng, 3, 5);
  auto words = nce::detect::WriteSparseTable(m, TableForm::kFull);
  auto load = [&](const MVector<uint32_t>& w, const qfSparseCascade* base = nullptr) {
    return fpqf_LoadLUTHidSparseCascade(pool.handle(), base, w.data(), static_cast<uint32_t>(w.size()), 3);
  };
  qfSparseCascade* ok = load(words);
  ASSERT_NE(ok, nullptr);
  for (size_t cut : {size_t{3}, size_t{9}, words.size() / 2, words.size() - 1}) {
    MVector<uint32_t> t(words.begin(), words.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_EQ(load(t), nullptr) << cut;
  }
  MVector<uint32_t> bad = words;
  bad[4 + 2] += 1;  // pair counts no longer add up to the weak count
  EXPECT_EQ(load(bad), nullptr);
  bad = words;
  bad[4 + 6] = qfSparsePoint(17, 0, 2);  // 17 + 4 > 20
  EXPECT_EQ(load(bad), nullptr);
  bad = words;
  bad[4 + 6] = qfSparsePoint(0, 0, 4);  // no level 4 image
  EXPECT_EQ(load(bad), nullptr);
  bad = words;
  bad[2] = 24;  // 24 wide, 20 high: windows are square
  EXPECT_EQ(load(bad), nullptr);
  for (const uint32_t side : {32u, 33u}) {  // rotated offsets hold coordinates below 32
    bad = words;
    bad[2] = bad[3] = side;
    qfSparseCascade* wide = load(bad);
    EXPECT_EQ(wide != nullptr, side == 32u) << side;
    ReleaseSparseCascade(wide, pool.handle(), 0, nullptr);
  }
  bad = words;
  bad.push_back(0);
  EXPECT_EQ(load(bad), nullptr);
  // A mirror whose counts differ from its base.
  SparseModel other = RandomModel(rng, 3, 6);
  auto mirror = nce::detect::WriteSparseTable(other, TableForm::kMirror);
  EXPECT_EQ(load(mirror, ok), nullptr);
  // Running out of memory part way leaves nothing behind.
  Pool tiny(3000);
  const uint64_t tinyBefore = tiny.largestFree();
  EXPECT_EQ(fpqf_LoadLUTHidSparseCascade(tiny.handle(), nullptr, words.data(), static_cast<uint32_t>(words.size()), 3), nullptr);
  EXPECT_EQ(tiny.largestFree(), tinyBefore);
  ReleaseSparseCascade(ok, pool.handle(), 0, nullptr);
  ReleaseSparseCascade(nullptr, pool.handle(), 0, nullptr);
  EXPECT_EQ(pool.largestFree(), before);
}

// A stage without weak classifiers is its header alone: as the last stage it ends the table on
// its header's last word, in the full form and in a mirror's.
TEST(SparseLoader, ATableMayEndOnTheHeaderOfAStageWithoutWeaks) {
  std::mt19937 rng(5);
  SparseModel m = RandomModel(rng, 2, 3);
  m.stages.emplace_back();
  Loaded full(m);
  ASSERT_NE(full.c, nullptr);
  EXPECT_EQ(full.c->stageCount, 3);
  EXPECT_EQ(full.c->stages[2].weakCount, 0);
  Loaded mirror(nce::detect::MirrorSparseModel(m), TableForm::kMirror, full.c);
  ASSERT_NE(mirror.c, nullptr);
  EXPECT_EQ(mirror.c->stages[2].weakCount, 0);
}

// After a binding in the 16-bit offset form, the 32-bit runners read the offsets in that form:
// they give the 16-bit runners' answers instead of reading far outside the levels.
TEST(SparseCascade, OneWindowRunnersAgreeAfterASixteenBitBinding) {
  std::mt19937 rng(5);
  SparseModel m;
  for (int st = 0; st < 3; ++st) {
    SparseStageModel stage;
    stage.threshold = -30000;
    for (int j = 0; j < 6; ++j) {
      SparseWeak w;
      w.pairCount = 1 + j % 4;
      for (int p = 0; p < 2 * w.pairCount; ++p) {
        const int L = p % 4, span = 20 - (1 << L) + 1;
        w.points[p] = static_cast<uint16_t>(qfSparsePoint(rng() % span, rng() % span, L));
      }
      w.offset = 1000000;
      w.scale = 100000;
      for (int b = 0; b < 48; ++b) w.lut[b] = 1000;
      stage.weaks.push_back(w);
    }
    m.stages.push_back(stage);
  }
  auto words = nce::detect::WriteSparseTable(m, TableForm::kFull);
  qfSparseCascade* c = fpqf_LoadLUTHidSparseCascade(nullptr, nullptr, words.data(), static_cast<uint32_t>(words.size()), 3);
  ASSERT_NE(c, nullptr);
  const int W = 40, H = 40, RE = 256;
  qfMemManager* arena = fpqf_qfCreateMemManager(8 << 20, nullptr);
  qfImage* sum = fpqf_qfCreateImage({RE, H + 3}, QF_DEPTH_16S, 1, arena);
  qfImage* sq = fpqf_qfCreateImage({RE, H + 3}, QF_DEPTH_32S, 1, arena);
  std::vector<uint8_t> block(4 * W * H);
  for (uint8_t& b : block) b = static_cast<uint8_t>(rng());
  qfImage* lv[4];
  for (int L = 0; L < 4; ++L) lv[L] = fpqf_qfCreateImageHeader({W, H}, QF_DEPTH_8U, 1, block.data() + L * W * H, arena);
  iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift(lv[0]->data, W, reinterpret_cast<uint16_t*>(sum->data), sum->rowBytes,
                                                reinterpret_cast<uint32_t*>(sq->data), sq->rowBytes, {W, H});
  for (uint32_t L = 1; L < 4; ++L) fpqf_ComputeimgpyramidbasedonIntegral(lv[L], sum, W, H, L, 0, 0);
  ASSERT_EQ(fpqf_InitialSparseCascade(c, sum, sq, sum, lv, lv), 0);
  ASSERT_EQ(c->scanWide, 0);
  qfSetImagesForSparseClassifierCascade(c, 0, 1.0);
  int32_t c16 = -1, c32 = -2;
  const int32_t r16 = fpqf_qfRunLUTSparseClassifierCascade(c, qfPoint{3, 4}, 1, &c16);
  const int32_t r32 = fpqf_qfRunLUTSparseClassifierCascade_32shift(c, qfPoint{3, 4}, 1, &c32);
  EXPECT_EQ(r32, r16);
  EXPECT_EQ(c32, c16);
  // The list runners likewise, each window given in its own position code.
  qfSparseInvEntry e16{4 * 256 + 3, 0};
  fpqf_ComputeSparseInvVar(c, c->scaleCount - 1, &e16, 1);
  const qfSparseInvEntry e32{4 * 1024 + 3, e16.inverse};
  int32_t l16 = -1, l32 = -2;
  const int32_t s16 = fpqf_runSparseClassifier(c, &e16, 1, &l16, 0);
  EXPECT_EQ(runSparseClassifier_32shift(c, &e32, 1, &l32, 0), s16);
  EXPECT_EQ(l32, l16);
  ReleaseSparseCascade(c, nullptr, 0, nullptr);
  fpqf_qfDestroyMemManager(&arena);
}

}  // namespace
