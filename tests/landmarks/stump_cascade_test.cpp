// The stump cascade on small cascades built here: the loader's node forms and stage flags, the
// window evaluation's leaves and stage rule, the detector's modes, fallback, scores, merging and
// progress, and the nose and mouth step around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/sweep_random.h"
#include "landmarks/hid_cascade.h"
#include "landmarks/qmfb_internal.h"
#include "landmarks/tavrel_imgproc.h"

namespace {

using namespace tvl;

constexpr int64_t kOne = int64_t{1} << 40;  // a leaf of 1.0

struct Rect5 {
  uint8_t code, x, y, w, h;
};
struct StumpSpec {
  int64_t left, right;
  int32_t threshold;
  std::vector<Rect5> rects;  // one entry with only x set for the one-byte form
  bool oneByte = false;
};
struct StageSpec {
  int64_t threshold;
  std::vector<StumpSpec> stumps;
};

template <class T>
void put(std::vector<uint8_t>& b, T v) {
  const size_t at = b.size();
  b.resize(at + sizeof v);
  std::memcpy(b.data() + at, &v, sizeof v);
}

std::vector<uint8_t> blob_of(const std::vector<StageSpec>& stages, uint8_t w = 18, uint8_t h = 13) {
  std::vector<uint8_t> b;
  put<uint32_t>(b, 4096);
  b.push_back(static_cast<uint8_t>(stages.size()));
  b.push_back(w);
  b.push_back(h);
  for (const StageSpec& s : stages) {
    put<int32_t>(b, static_cast<int32_t>(s.stumps.size()));
    put<int64_t>(b, s.threshold);
    for (const StumpSpec& t : s.stumps) {
      put<int64_t>(b, t.left);
      put<int64_t>(b, t.right);
      b.push_back(0);
      b.push_back(255);
      put<int32_t>(b, t.threshold);
      b.push_back(0);
      if (t.oneByte) {
        b.push_back(1);
        b.push_back(t.rects[0].x);
        continue;
      }
      b.push_back(static_cast<uint8_t>(t.rects.size()));
      for (const Rect5& r : t.rects) b.insert(b.end(), {r.code, r.x, r.y, r.w, r.h});
    }
  }
  return b;
}

// Left half of the window against the whole: the left leaf when the left half is the darker.
const StumpSpec kLeftDark{kOne, -kOne, 0, {{255, 0, 0, 18, 13}, {2, 0, 0, 9, 13}}};
const StumpSpec kAlwaysPass{kOne, kOne, 0, {{255, 0, 0, 18, 13}, {2, 0, 0, 9, 13}}};
const StumpSpec kAlwaysFail{-kOne, -kOne, 0, {{255, 0, 0, 18, 13}, {2, 0, 0, 9, 13}}};

struct Grey {
  std::vector<uint8_t> px;
  qfImage img{};
  Grey(int w, int h, uint8_t v = 0) : px(static_cast<size_t>((w + 3) & ~3) * h, v) {
    img = {QF_IMAGE_HEADER_SIZE, w, h, QF_DEPTH_8U, 1, (w + 3) & ~3, px.data()};
  }
  uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * img.rowBytes + x]; }
};

struct Integrals {
  qfImage* sum;
  qfImage* sq;
  explicit Integrals(const qfImage& g) {
    sum = TAVREL_ecl_qfCreateImage({g.width + 1, g.height + 1}, QF_DEPTH_32S, 1, nullptr);
    sq = TAVREL_ecl_qfCreateImage({g.width + 1, g.height + 1}, QF_DEPTH_32S, 1, nullptr);
    TAVREL_qfIntegral(&g, sum, sq);
  }
  ~Integrals() {
    TAVREL_ecl_qfReleaseImage(&sum, nullptr);
    TAVREL_ecl_qfReleaseImage(&sq, nullptr);
  }
};

Grey noise(int w, int h, uint32_t seed) {
  Grey g(w, h);
  SweepRandom rnd(seed);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g.at(x, y) = static_cast<uint8_t>(rnd(20, 235));
  return g;
}

int progress_calls = 0;
int32_t progress_value = -1;
int32_t cancel(int32_t percent, int32_t, void*) {
  ++progress_calls;
  progress_value = percent;
  return 1;
}
int32_t go_on(int32_t percent, int32_t, void*) {
  ++progress_calls;
  progress_value = percent;
  return 0;
}

// One detector run with the cascade of blob b over g (and the mask, if any): whether it ran, its
// found flag (7 when left unset), the cascade's stage count after the run and the detections.
struct Scan {
  bool ran = false;
  int64_t found = 7;
  int32_t stages = 0;
  std::vector<qmfbHaarDetection> hits;
};

Scan RunScan(const std::vector<uint8_t>& b, const Grey& g, const Grey* mask, int mode, int64_t minSize, double scale) {
  Scan r;
  qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, b.data(), static_cast<uint32_t>(b.size()));
  qfMemStorage* st = TAVREL_qfCreateMemStorage(0, nullptr);
  if (c && st) {
    const qfSeq* out = qmfb_qfHaarDetectObjects(nullptr, &g.img, mask ? &mask->img : nullptr, c, st, mode, &r.found,
                                                nullptr, nullptr, minSize, scale);
    r.ran = out != nullptr;
    for (int32_t i = 0; out && i < out->total; ++i)
      r.hits.push_back(*static_cast<const qmfbHaarDetection*>(TAVREL_qfGetSeqElem(out, i, nullptr)));
    r.stages = c->stageCount;
  }
  if (st) TAVREL_qfReleaseMemStorage(&st, nullptr);
  if (c) qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
  return r;
}

}  // namespace

TEST(StumpCascadeModel, NodeFormsAndTwoRectangleStages) {
  StumpSpec one{3, -3, 11, {{0, 7, 0, 0, 0}}, true};
  StumpSpec three{5, -5, -12, {{255, 1, 1, 16, 11}, {2, 1, 1, 8, 5}, {3, 9, 6, 8, 5}}};
  const auto b = blob_of({{-100, {one}}, {-200, {kLeftDark, three}}, {-300, {kLeftDark, kAlwaysPass}}});
  qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, b.data(), static_cast<uint32_t>(b.size()));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->stageCount, 3);
  EXPECT_EQ(c->curWidth, 18);
  EXPECT_EQ(c->curHeight, 13);
  EXPECT_EQ(c->scale, 1.0);
  const HidStump& s0 = c->stages[0].stumps[0];
  EXPECT_EQ(s0.k, 1);
  EXPECT_EQ(s0.r[0].x, 7);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(s0.r[k].y | s0.r[k].w | s0.r[k].h | s0.r[k].code, 0) << k;
    if (k) {
      EXPECT_EQ(s0.r[k].x, 0) << k;
    }
  }
  EXPECT_EQ(s0.left, 3);
  EXPECT_EQ(s0.right, -3);
  EXPECT_EQ(s0.threshold, 11);
  EXPECT_EQ(s0.leftChild, 0);
  EXPECT_EQ(s0.rightChild, 255);
  const HidStump& s3 = c->stages[1].stumps[1];
  EXPECT_EQ(s3.k, 3);
  EXPECT_EQ(s3.r[2].x, 9);
  EXPECT_EQ(s3.r[2].code, 3);
  EXPECT_EQ(s3.threshold, -12);
  const int32_t flags[3] = {c->stages[0].twoRects, c->stages[1].twoRects, c->stages[2].twoRects};
  EXPECT_EQ(flags[0], 0);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 1);
  EXPECT_EQ(c->stages[1].count, 2);
  EXPECT_EQ(c->stages[2].threshold, -300);
  qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);

  // Rectangles outside the window or with no width or no height, a second first-rectangle code
  // and empty stages are refused.
  StumpSpec outside{1, -1, 0, {{255, 0, 0, 18, 13}, {2, 10, 0, 9, 13}}};
  StumpSpec noWidth{1, -1, 0, {{255, 0, 0, 18, 13}, {2, 0, 0, 0, 13}}};
  StumpSpec noHeight{1, -1, 0, {{255, 0, 0, 18, 13}, {2, 0, 0, 9, 0}}};
  StumpSpec twoFirsts{1, -1, 0, {{255, 0, 0, 18, 13}, {255, 0, 0, 9, 13}}};
  for (const auto& bad : {blob_of({{0, {outside}}}), blob_of({{0, {noWidth}}}), blob_of({{0, {noHeight}}}),
                          blob_of({{0, {twoFirsts}}}), blob_of({{0, {}}})})
    EXPECT_EQ(qmfb_LoadHidCascade(nullptr, bad.data(), static_cast<uint32_t>(bad.size())), nullptr);
}

TEST(StumpCascadeModel, WindowsTakeTheLeafOfTheirFeatureAndFailAtTheirStage) {
  // Vertical stripes nine columns wide: windows at multiples of 18 have their dark half left.
  Grey g(72, 30);
  SweepRandom rnd(4110);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 72; ++x) g.at(x, y) = static_cast<uint8_t>(((x % 18) < 9 ? 40 : 200) + rnd(0, 9));
  Integrals in(g.img);
  Grey flat(72, 30, 128);
  Integrals fl(flat.img);
  const auto b = blob_of({{0, {kLeftDark}}, {0, {kAlwaysPass}}, {0, {kAlwaysFail}}});
  qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, b.data(), static_cast<uint32_t>(b.size()));
  ASSERT_NE(c, nullptr);
  qmfb_SetImagesForHaarCascade(c, in.sum, in.sq, 0, 1.0);
  const struct { int x, y, first, want; } rows[] = {
      {0, 0, 0, -2},  // stages 0 and 1 pass, stage 2 fails
      {18, 10, 0, -2},
      {9, 4, 0, 0},   // the left half is the bright one: stage 0 fails
      {27, 17, 0, 0},
      {9, 4, 1, -2},  // from stage 1 on, stage 0 is not asked
      {0, 0, 3, 1},   // no stage left to fail
  };
  for (const auto& r : rows)
    EXPECT_EQ(qmfb_RunHaarClassifierCascade(c, r.x, r.y, r.first), r.want) << r.x << "," << r.y << " from " << r.first;
  c->stageCount = 2;
  EXPECT_EQ(qmfb_RunHaarClassifierCascade(c, 36, 0, 0), 1);
  c->stageCount = 3;
  qmfb_SetImagesForHaarCascade(c, fl.sum, fl.sq, 0, 1.0);
  for (int first : {0, 1, 3}) EXPECT_EQ(qmfb_RunHaarClassifierCascade(c, 5, 5, first), -1) << "flat, from " << first;
  // A scale of 0 or below leaves the bindings alone.
  const double before = c->scale;
  EXPECT_EQ(qmfb_SetImagesForHaarCascade(c, in.sum, in.sq, 0, 0.0), 0);
  EXPECT_EQ(c->scale, before);
  qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
}

// Integrals wrap modulo 2^32 (those of a large bright image pass 31 bits): a window's contrast
// is the same wherever its corners lie about the wrap. Shifting every entry by one constant
// leaves each window's sums as they were, and so must leave its norm.
TEST(StumpCascadeModel, WindowNormsDoNotDependOnWhereTheIntegralsWrap) {
  Grey g = noise(40, 30, 4112);
  Integrals in(g.img);
  const auto b = blob_of({{0, {kAlwaysPass}}});
  qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, b.data(), static_cast<uint32_t>(b.size()));
  ASSERT_NE(c, nullptr);
  qmfb_SetImagesForHaarCascade(c, in.sum, in.sq, 0, 1.0);
  const int64_t L = in.sum->rowBytes / 4;
  std::vector<int32_t> want;
  for (int y = 0; y + 13 <= 30; y += 3)
    for (int x = 0; x + 18 <= 40; x += 3) want.push_back(qmfb_WindowNorm(c, x + y * L));
  ASSERT_GT(*std::max_element(want.begin(), want.end()), 0);
  const int64_t entries = L * in.sum->height;
  for (const uint32_t shift : {0x7FFFF000u, 0x80000000u, 0xFFFFF000u}) {
    Integrals moved(g.img);
    for (qfImage* m : {moved.sum, moved.sq}) {
      auto* e = reinterpret_cast<uint32_t*>(m->data);
      for (int64_t i = 0; i < entries; ++i) e[i] += shift;
    }
    qmfb_SetImagesForHaarCascade(c, moved.sum, moved.sq, 0, 1.0);
    size_t k = 0;
    for (int y = 0; y + 13 <= 30; y += 3)
      for (int x = 0; x + 18 <= 40; x += 3, ++k)
        ASSERT_EQ(qmfb_WindowNorm(c, x + y * L), want[k]) << "shift " << shift << " at " << x << "," << y;
  }
  qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
}

TEST(StumpCascadeModel, ExtremeLeavesAndThresholdsSaturateInsteadOfWrapping) {
  // A host's model can carry any 64-bit values; sums past the range must keep their sign.
  constexpr int64_t kMax = INT64_MAX, kMin = INT64_MIN;
  auto with = [](int64_t leaf) { return StumpSpec{leaf, leaf, 0, kAlwaysPass.rects}; };
  const struct { const char* what; StageSpec stage; int32_t want; } rows[] = {
      {"two largest leaves", {0, {with(kMax), with(kMax)}}, 1},
      {"two smallest leaves", {-kOne, {with(kMin), with(kMin)}}, 0},
      {"smallest threshold", {kMin, {with(kOne), with(kOne)}}, 1},
      {"largest threshold", {kMax, {with(kMax), with(kOne)}}, 0},
  };
  Grey g = noise(40, 30, 4111);
  Integrals in(g.img);
  for (const auto& r : rows) {
    const auto b = blob_of({r.stage});
    qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, b.data(), static_cast<uint32_t>(b.size()));
    ASSERT_NE(c, nullptr) << r.what;
    qmfb_SetImagesForHaarCascade(c, in.sum, in.sq, 0, 1.0);
    EXPECT_EQ(qmfb_RunHaarClassifierCascade(c, 4, 4, 0), r.want) << r.what;
    qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
  }
}

TEST(StumpCascadeModel, DetectorModesFoundFlagAndDeepestStageFallback) {
  const Grey g = noise(64, 48, 41101);
  const auto passing = blob_of({{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}});
  const auto failing = blob_of({{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysFail}}});
  const struct { int mode; bool last; int64_t found; bool empty; } rows[] = {
      {1, true, 1, false}, {2, true, 1, false}, {3, true, 1, false},
      {1, false, 0, false},  // nothing passes: the windows that reached stage 2 come back
      {2, false, 0, false}, {3, false, 0, true},  // mode 3 keeps no map of stages
  };
  for (const auto& r : rows) {
    const Scan out = RunScan(r.last ? passing : failing, g, nullptr, r.mode, 0, 1.3);
    ASSERT_TRUE(out.ran) << r.mode;
    EXPECT_EQ(out.found, r.found) << r.mode << " " << r.last;
    EXPECT_EQ(out.hits.empty(), r.empty) << r.mode << " " << r.last;
    for (const qmfbHaarDetection& d : out.hits) {
      EXPECT_GE(d.x, 0);
      EXPECT_GE(d.y, 0);
      EXPECT_GE(d.width, 18);
      EXPECT_GE(d.height, 13);
      EXPECT_LE(d.x + d.width, 64) << r.mode;
      EXPECT_LE(d.y + d.height, 48) << r.mode;
      EXPECT_GE(d.neighbours, 1);
    }
    EXPECT_EQ(out.stages, 3) << "the first pass gives the stage count back";
  }
}

// Mode 0 reports progress once, two thirds through its first sweep, also when that sweep is the
// one scale 2 (38 rows: 37 / 18 is just over 2); a cancel there leaves the result empty.
TEST(StumpCascadeModel, MaskedModeReportsProgressOnceAndStopsEmptyWhenCancelled) {
  const auto b = blob_of({{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}});
  for (const auto& [W, H] : {std::pair{160, 120}, std::pair{80, 38}})
    for (bool stop : {true, false}) {
      const Grey g = noise(W, H, 41102);
      const Grey mask(W / 2, H / 2, 255);
      qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, b.data(), static_cast<uint32_t>(b.size()));
      qfMemStorage* st = TAVREL_qfCreateMemStorage(0, nullptr);
      ASSERT_TRUE(c && st);
      progress_calls = 0;
      progress_value = -1;
      int64_t found = 7;
      qfSeq* out = qmfb_qfHaarDetectObjects(nullptr, &g.img, &mask.img, c, st, 0, &found, stop ? cancel : go_on,
                                            nullptr, 100, 1.2);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(progress_calls, 1) << W << " x " << H << " " << stop;
      EXPECT_EQ(progress_value, 25);
      if (stop) {
        EXPECT_EQ(out->total, 0);
        EXPECT_EQ(found, 0);
      }
      for (int32_t i = 0; i < out->total; ++i) {
        const auto* d = static_cast<const qmfbHaarDetection*>(TAVREL_qfGetSeqElem(out, i, nullptr));
        EXPECT_LE(d->x + d->width, W);
        EXPECT_LE(d->y + d->height, H);
      }
      TAVREL_qfReleaseMemStorage(&st, nullptr);
      qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
    }
}

// A 36 x 26 nose patch in mode 2 scans scale 1.0 at 8 x 6 positions two pixels apart (and 1.3 at
// the same places); with stage 2 failing everywhere the fallback returns all of them, merged
// into one element at their mean.
TEST(StumpCascadeModel, NosePatchScanGeometryThroughTheFallback) {
  const Grey g = noise(36, 26, 41103);
  const Scan out = RunScan(blob_of({{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysFail}}}), g, nullptr, 2, 0, 1.3);
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(out.found, 0);
  ASSERT_EQ(out.hits.size(), 1u);
  const qmfbHaarDetection& d = out.hits[0];
  EXPECT_EQ(d.neighbours, 48);
  EXPECT_EQ(d.x, 7);  // mean of columns 0, 2, ..., 14
  EXPECT_EQ(d.y, 5);  // mean of rows 0, 2, ..., 10
  EXPECT_EQ(d.width, 18);
  EXPECT_EQ(d.height, 13);
}

// The fallback returns only the windows of the deepest stage, each at the size it was scanned
// at: on the nose patch whose two top rows are bright over a ramp that lightens downwards, the
// windows of row 0 fail at stage 0 (their top rows are not the darker) and those of rows 2 to 10
// reach stage 2, merged at their mean.
TEST(StumpCascadeModel, FallbackTakesTheDeepestWindowsAtTheirOwnSize) {
  Grey g(36, 26);
  for (int y = 0; y < 26; ++y)
    for (int x = 0; x < 36; ++x) g.at(x, y) = static_cast<uint8_t>(y < 2 ? 230 : 40 + 6 * y + x % 3);
  const StumpSpec topDark{kOne, -kOne, 0, {{255, 0, 0, 18, 13}, {2, 0, 0, 18, 2}}};
  const Scan out = RunScan(blob_of({{0, {topDark}}, {0, {kAlwaysPass}}, {0, {kAlwaysFail}}}), g, nullptr, 2, 0, 1.3);
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(out.found, 0);
  ASSERT_EQ(out.hits.size(), 1u);
  const qmfbHaarDetection& d = out.hits[0];
  EXPECT_EQ(d.neighbours, 40);
  EXPECT_EQ(d.x, 7);
  EXPECT_EQ(d.y, 6);  // mean of rows 2, 4, ..., 10
  EXPECT_EQ(d.width, 18);
  EXPECT_EQ(d.height, 13);
}

// The masked second pass scores a window by its smallest stage margin (sum - threshold) over
// stages 2 on, and a class by the sum of its members' scores; three stages already take two
// passes.
TEST(StumpCascadeModel, MaskedScoreIsTheSmallestStageMargin) {
  const Grey g = noise(160, 120, 41102);
  Grey mask(80, 60, 255);
  const struct {
    std::vector<StageSpec> stages;
    int64_t margin;
    bool found = true;
  } rows[] = {
      {{{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass, kAlwaysPass}}}, 2 * kOne},
      {{{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass, kAlwaysPass}}, {0, {kAlwaysPass}}}, kOne},
      {{{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {-kOne, {kAlwaysPass}}}, kOne},
      // A stage may fall short of its threshold by the slack and one more, and scores that.
      {{{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {kOne + kHidStageSlack + 1, {kAlwaysPass}}}, -kHidStageSlack - 1},
      // One further short it fails, and nothing is found.
      {{{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {kOne + kHidStageSlack + 2, {kAlwaysPass}}}, 0, false},
  };
  for (const auto& r : rows) {
    const Scan out = RunScan(blob_of(r.stages), g, &mask, 0, 100, 1.2);
    ASSERT_TRUE(out.ran);
    EXPECT_EQ(!out.hits.empty(), r.found) << r.stages.size() << " stages, margin " << r.margin;
    for (size_t i = 0; i < out.hits.size(); ++i)
      EXPECT_EQ(out.hits[i].score, out.hits[i].neighbours * r.margin) << r.stages.size() << " stages, element " << i;
  }
}

namespace {

// Passes where the window's top-left 2 x 2 pixels are darker than the window (windows 20 x 13).
const StumpSpec kDarkCorner{kOne, -kOne, 0, {{255, 0, 0, 20, 13}, {2, 0, 0, 2, 2}}};

// A 36 x 22 patch (or w x 22), one scale only ((22 - 1) / 20 is below 1.3), light with dark 2 x 2
// spots: the windows whose corner lies on a spot are the hits.
Grey Spots(std::initializer_list<std::pair<int, int>> at, int w = 36) {
  Grey g(w, 22, 180);
  for (const auto& p : at)
    for (int y = p.second; y < p.second + 2; ++y)
      for (int x = p.first; x < p.first + 2; ++x) g.at(x, y) = 20;
  return g;
}

}  // namespace

// Grouped detections merge when their top-left corners lie closer than two fifths of their mean
// width: for windows 20 wide, 6 pixels apart merge and 8 apart stay two, wherever they lie. A
// cascade of two stages is scanned in one pass and gives the same.
TEST(StumpCascadeModel, DetectionsMergeWithinTwoFifthsOfTheirWidth) {
  const struct {
    int first, apart;
    std::vector<int> xs;
  } rows[] = {{0, 6, {3}}, {0, 8, {0, 8}}, {6, 6, {9}}, {4, 8, {4, 12}}};
  const std::vector<uint8_t> blobs[] = {blob_of({{0, {kDarkCorner}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}}, 20, 13),
                                        blob_of({{0, {kDarkCorner}}, {0, {kAlwaysPass}}}, 20, 13)};
  for (const auto& b : blobs)
    for (const auto& r : rows) {
      const Grey g = Spots({{r.first, 0}, {r.first + r.apart, 0}});
      const Scan out = RunScan(b, g, nullptr, 3, 0, 1.3);
      ASSERT_TRUE(out.ran);
      EXPECT_EQ(out.found, 1);
      ASSERT_EQ(out.hits.size(), r.xs.size()) << r.apart << " apart, " << out.stages << " stages";
      for (size_t i = 0; i < out.hits.size(); ++i) {
        const qmfbHaarDetection& d = out.hits[i];
        EXPECT_EQ(d.x, r.xs[i]) << r.apart << " apart";
        EXPECT_EQ(d.y, 0);
        EXPECT_EQ(d.width, 20);
        EXPECT_EQ(d.neighbours, 3 - static_cast<int32_t>(out.hits.size()));
      }
    }
}

// Of the detections the two with the most neighbours are kept, most first: a later one with more
// neighbours moves the earlier one to second place.
TEST(NoseAndMouth, BestObjectsKeepTheTwoWithTheMostNeighbours) {
  const auto b = blob_of({{0, {kDarkCorner}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}}, 20, 13);
  // The window at (0, 0) is scanned first; those at (10, 6) and (12, 6) group into one of two.
  const Grey g = Spots({{0, 0}, {10, 6}, {12, 6}});
  qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, b.data(), static_cast<uint32_t>(b.size()));
  ASSERT_NE(c, nullptr);
  QVL_RECT out[2] = {};
  ASSERT_EQ(qmfb_DetectBestObjects(nullptr, &g.img, nullptr, c, out, 3), 2);
  const QVL_RECT want[2] = {{11, 6, 31, 19}, {0, 0, 20, 13}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(out[i].left, want[i].left) << i;
    EXPECT_EQ(out[i].top, want[i].top) << i;
    EXPECT_EQ(out[i].right, want[i].right) << i;
    EXPECT_EQ(out[i].bottom, want[i].bottom) << i;
  }
  qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
}

// A single detection is kept alone (count 1); of two later ones with equal neighbours, fewer than
// the first's, the earlier keeps second place and the later drops out (neighbours 3, 2 and 2).
TEST(NoseAndMouth, BestObjectsKeepTheEarlierOfEqualNeighbours) {
  const auto b = blob_of({{0, {kDarkCorner}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}}, 20, 13);
  const struct {
    Grey g;
    int32_t count;
    QVL_RECT want[2];
  } cases[] = {
      {Spots({{8, 4}}), 1, {{8, 4, 28, 17}, {}}},
      // Three windows grouped at (2, 0), then two pairs at (15, 0) and (29, 0).
      {Spots({{0, 0}, {2, 0}, {4, 0}, {14, 0}, {16, 0}, {28, 0}, {30, 0}}, 60), 2, {{2, 0, 22, 13}, {15, 0, 35, 13}}},
  };
  for (const auto& c : cases) {
    qmfbHidCascade* cascade = qmfb_LoadHidCascade(nullptr, b.data(), static_cast<uint32_t>(b.size()));
    ASSERT_NE(cascade, nullptr);
    QVL_RECT out[2] = {};
    ASSERT_EQ(qmfb_DetectBestObjects(nullptr, &c.g.img, nullptr, cascade, out, 3), c.count);
    for (int i = 0; i < c.count; ++i) {
      EXPECT_EQ(out[i].left, c.want[i].left) << c.count << " " << i;
      EXPECT_EQ(out[i].top, c.want[i].top) << c.count << " " << i;
      EXPECT_EQ(out[i].right, c.want[i].right) << c.count << " " << i;
      EXPECT_EQ(out[i].bottom, c.want[i].bottom) << c.count << " " << i;
    }
    qmfb_qfReleaseHidHaarClassifierCascade(&cascade, nullptr);
  }
}

// In mode 0 a window is looked at only where the half-resolution mask is set at
// ((x >> 1) + (ww >> 2), (y >> 1) + (wh >> 2)): with the mask set over one block alone, every
// detection (a mean of such windows) has its mask point in that block.
TEST(StumpCascadeModel, MaskedModeLooksOnlyWhereTheMaskIsSet) {
  const Grey g = noise(160, 120, 41102);
  Grey mask(80, 60, 0);
  for (int y = 20; y < 36; ++y)
    for (int x = 40; x < 60; ++x) mask.at(x, y) = 255;
  const Scan out = RunScan(blob_of({{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}}), g, &mask, 0, 100, 1.2);
  ASSERT_TRUE(out.ran);
  EXPECT_FALSE(out.hits.empty());
  for (const qmfbHaarDetection& d : out.hits) {
    const int32_t mx = (d.x >> 1) + (d.width >> 2), my = (d.y >> 1) + (d.height >> 2);
    EXPECT_TRUE(mx >= 39 && mx <= 60 && my >= 19 && my <= 36) << "detection at " << d.x << "," << d.y << " " << d.width;
  }
}

namespace {

// 160 x 100 rows lightening downwards, crossed by dark bars four rows high every twelve rows.
Grey BarredRows(bool upsideDown) {
  Grey g(160, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 160; ++x) {
      const int row = upsideDown ? 99 - y : y;
      const bool bar = row % 12 >= 4 && row % 12 < 8;
      g.at(x, y) = static_cast<uint8_t>(40 + (3 * row) / 2 - (bar ? 12 : 0) + (7 * x + 3 * y) % 5);
    }
  return g;
}

}  // namespace

// In mode 0 a window is scanned only where it shows a face's layout: lower cells brighter than
// the upper ones, a middle column not darker than its sides, and some but not too much
// dark-bar response inside it. The barred rows show it; the same picture upside down does not,
// whatever the cascade.
TEST(StumpCascadeModel, MaskedModeScansOnlyWindowsWithAFaceLayout) {
  const auto b = blob_of({{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}});
  for (const bool upsideDown : {false, true}) {
    const Grey g = BarredRows(upsideDown);
    const Grey mask(80, 50, 255);
    const Scan out = RunScan(b, g, &mask, 0, 100, 1.2);
    ASSERT_TRUE(out.ran);
    EXPECT_EQ(!out.hits.empty(), !upsideDown) << out.hits.size() << " detections, upside down: " << upsideDown;
    EXPECT_EQ(out.found, upsideDown ? 0 : 1);
  }
}

// When the first sweep of mode 0 (factors 1.2 down to 2) finds nothing, the finer second one
// (factors 1.1) is scanned. With the mask set on one 2 x 2 block at its corner, the barred rows'
// windows there fail the layout at the first sweep's sizes; the 40 x 29 window of scale 2.2 at
// the image's corner passes.
TEST(StumpCascadeModel, MaskedModeScansTheFinerSweepWhenTheFirstFindsNothing) {
  const auto b = blob_of({{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}});
  const Grey g = BarredRows(false);
  Grey mask(80, 50, 0);
  for (int y = 6; y < 8; ++y)
    for (int x = 9; x < 11; ++x) mask.at(x, y) = 255;
  const Scan out = RunScan(b, g, &mask, 0, 100, 1.2);
  ASSERT_TRUE(out.ran);
  EXPECT_EQ(out.found, 1);
  ASSERT_EQ(out.hits.size(), 1u);
  EXPECT_EQ(out.hits[0].x, 0);
  EXPECT_EQ(out.hits[0].y, 0);
  EXPECT_EQ(out.hits[0].width, 40);
  EXPECT_EQ(out.hits[0].height, 29);
}

// Without room for more than two window widths on the short side, mode 0 scans the one scale
// 2 / 1.2 and no finer sweep. Barred rows 80 columns wide with a brighter band down columns 47 to
// 52: the 30 x 22 windows fail the layout; at 38 rows the first sweep has the 36 x 26 window of
// scale 2, which passes, but at 37 rows (36 = 2 x 18) that window is not looked at.
TEST(StumpCascadeModel, MaskedModeNeedsMoreThanTwoWindowWidthsForTheFinerSweep) {
  const auto b = blob_of({{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}});
  for (const int H : {37, 38}) {
    Grey g(80, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < 80; ++x) {
        const bool bar = (y + 6) % 12 >= 4 && (y + 6) % 12 < 8;
        g.at(x, y) = static_cast<uint8_t>(40 + (3 * y) / 2 - (bar ? 12 : 0) + (7 * x + 3 * y) % 5 +
                                          (x >= 47 && x <= 52 ? 25 : 0));
      }
    const Grey mask(40, H / 2, 255);
    const Scan out = RunScan(b, g, &mask, 0, 100, 1.2);
    ASSERT_TRUE(out.ran) << H;
    if (H == 37) {
      EXPECT_EQ(out.found, 0);
      EXPECT_TRUE(out.hits.empty()) << out.hits.size() << " detections";
    } else {
      EXPECT_EQ(out.found, 1);
      ASSERT_EQ(out.hits.size(), 1u);
      EXPECT_EQ(out.hits[0].x, 36);
      EXPECT_EQ(out.hits[0].y, 4);
      EXPECT_EQ(out.hits[0].width, 36);
      EXPECT_EQ(out.hits[0].height, 26);
    }
  }
}

// With cascades that never fire the nose falls back on the eye-distance ratio and the mouth on
// the nose-derived box; the dark-bar passes then find a drawn mouth bar and its two ends.
TEST(NoseAndMouth, FallbacksFindTheDrawnMouth) {
  const auto never = blob_of({{0, {kAlwaysFail}}, {0, {kAlwaysFail}}, {0, {kAlwaysFail}}});
  const QmfbModels models{nullptr, nullptr, never.data(), never.data()};
  const int32_t cw = 280, ch = 336;
  Grey crop = noise(cw, ch, 41021);  // no flat window for the best-stage fallback to return
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) crop.at(x, y) = static_cast<uint8_t>(180 + (crop.at(x, y) & 7));
  for (int y = 175; y < 177; ++y)
    for (int x = 116; x <= 164; ++x) crop.at(x, y) = 60;
  QVL_POINT P[QMFB_POINTS] = {};
  P[0] = {100, 100};
  P[7] = {180, 100};
  ASSERT_EQ(qmfb_LocateNoseAndMouth(nullptr, &models, &crop.img, P, ch - cw, nullptr, nullptr, 100), 0);
  // Nose 8/10 of the eye distance below the eyes' middle, its wings a tenth of it aside.
  const QVL_POINT nose[3] = {{140, 164}, {132, 164}, {148, 164}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(P[15 + i].x, nose[i].x) << 15 + i;
    EXPECT_EQ(P[15 + i].y, nose[i].y) << 15 + i;
  }
  // The mouth centre on the bar, in the middle of the nose-derived box (columns 129 to 151).
  EXPECT_NEAR(P[18].x, 140, 2);
  EXPECT_NEAR(P[18].y, 175.5, 1);
  // The corners at the bar's ends, on its rows, within the 2.5-pixel grain of the corner map.
  EXPECT_NEAR(P[8].x, 116, 2);
  EXPECT_NEAR(P[10].x, 164, 2);
  EXPECT_NEAR(P[8].y, 175.5, 2);
  EXPECT_NEAR(P[10].y, 175.5, 2);
}

// A nose found and a single mouth detection that covers under 0.4 of the box below the nose: the
// detection is not taken, and the mouth centre is looked for in that box. The crop darkens to the
// right and down, so that the dark-corner mouth cascade fires only on a bar drawn low on the left.
TEST(NoseAndMouth, ALoneMouthDetectionAwayFromTheNoseIsNotTaken) {
  const auto pass = blob_of({{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}});
  const auto corner = blob_of({{0, {kDarkCorner}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}}, 20, 13);
  const QmfbModels models{nullptr, nullptr, pass.data(), corner.data()};
  const int32_t cw = 280, ch = 336;
  Grey crop(cw, ch);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) crop.at(x, y) = static_cast<uint8_t>(230 - (x + y) / 4);
  for (int y = 230; y < 232; ++y)
    for (int x = 45; x < 75; ++x) crop.at(x, y) = 60;
  QVL_POINT P[QMFB_POINTS] = {};
  P[0] = {100, 100};
  P[7] = {180, 100};
  ASSERT_EQ(qmfb_LocateNoseAndMouth(nullptr, &models, &crop.img, P, ch - cw, nullptr, nullptr, 100), 0);
  // The box below the nose: 4/10 of 1.7 nose widths to either side, from 3/10 of a nose width
  // below the tip, 0.85 nose widths high.
  const int32_t nw = P[17].x - P[16].x + 1, hn = (17 * nw) / 10;
  EXPECT_GE(P[18].x, P[15].x - (4 * hn) / 10);
  EXPECT_LE(P[18].x, P[15].x + (4 * hn) / 10);
  EXPECT_GE(P[18].y, P[15].y + (3 * nw) / 10);
  EXPECT_LE(P[18].y, P[15].y + (3 * nw) / 10 + hn / 2);
}

// Eyes low in the crop put the fallback nose below it: the tip is cut to the crop's last row, its
// wings keep the row before the cut, and the mouth centre and corners stay inside the crop. The
// mouth's centre is looked for in the 3/10 of the nose's width above the tip, and on the tip's row
// alone when that reaches the crop's first row; a dark bar drawn above that does not draw it up.
TEST(NoseAndMouth, ANoseBelowTheCropIsCutToItsLastRow) {
  const auto never = blob_of({{0, {kAlwaysFail}}, {0, {kAlwaysFail}}, {0, {kAlwaysFail}}});
  const QmfbModels models{nullptr, nullptr, never.data(), never.data()};
  const struct {
    int32_t ch;
    QVL_POINT left, right;
    int32_t wingRow, mouthTop;
  } cases[] = {
      {336, {100, 300}, {180, 300}, 364, 330},  // 300 + 64 before the cut; wings 17 wide
      {17, {5, 0}, {275, 0}, 216, 16},          // wings 55 wide: 3/10 of them pass the first row
  };
  const int32_t cw = 280;
  for (const auto& c : cases) {
    Grey crop = noise(cw, c.ch, 41021);
    for (int y = 0; y < c.ch; ++y)
      for (int x = 0; x < cw; ++x) crop.at(x, y) = static_cast<uint8_t>(180 + (crop.at(x, y) & 7));
    for (int y = c.mouthTop - 9; y < c.mouthTop - 7; ++y)
      for (int x = 100; x <= 180; ++x) crop.at(x, y) = 60;
    QVL_POINT P[QMFB_POINTS] = {};
    P[0] = c.left;
    P[7] = c.right;
    ASSERT_EQ(qmfb_LocateNoseAndMouth(nullptr, &models, &crop.img, P, c.ch - cw, nullptr, nullptr, 100), 0) << c.ch;
    EXPECT_EQ(P[15].x, 140) << c.ch;
    EXPECT_EQ(P[15].y, c.ch - 1) << c.ch;
    EXPECT_EQ(P[16].y, c.wingRow) << c.ch;
    EXPECT_EQ(P[17].y, c.wingRow) << c.ch;
    EXPECT_GE(P[18].y, c.mouthTop) << c.ch;
    for (int i : {8, 10, 18}) {
      EXPECT_TRUE(P[i].x >= 0 && P[i].x < cw && P[i].y >= 0 && P[i].y < c.ch)
          << c.ch << " " << i << ": " << P[i].x << "," << P[i].y;
    }
  }
}

// The nose box: around the points 0.2 and 1.1 eye distances d down the perpendicular of the eye
// line from its middle, reaching d/2 x the cosine of the line's tilt beyond them to either side
// and d/2 x its sine above and below, cut at the crop's last row.
TEST(NoseAndMouth, NoseBoxRules) {
  const struct {
    QVL_POINT left, right;
    QVL_RECT want;
  } cases[] = {
      {{60, 80}, {140, 80}, {60, 96, 140, 168}},    // level: d = 80
      {{40, 50}, {100, 80}, {7, 62, 94, 146}},      // right eye lower: d = 67, the nose to the left
      {{40, 80}, {100, 50}, {46, 62, 133, 146}},    // right eye higher: to the right
      {{10, 200}, {60, 200}, {10, 210, 60, 239}},   // past the last row of a 200 x 240 crop
  };
  for (const auto& c : cases) {
    QVL_POINT P[QMFB_POINTS] = {};
    P[0] = c.left;
    P[7] = c.right;
    const QVL_RECT n = qmfb_NoseBox(P, 200, 240);
    EXPECT_EQ(n.left, c.want.left) << c.left.y << " " << c.right.y;
    EXPECT_EQ(n.top, c.want.top) << c.left.y << " " << c.right.y;
    EXPECT_EQ(n.right, c.want.right) << c.left.y << " " << c.right.y;
    EXPECT_EQ(n.bottom, c.want.bottom) << c.left.y << " " << c.right.y;
  }
}

// The mouth box: 3/20 to 17/20 of the crop's width, from half an eye distance below the eyes
// (half the crop's height once that reaches 3/4 of it) to the larger of 1.8 eye distances below
// them and the face-height rule, cut at the crop's last row.
TEST(NoseAndMouth, MouthBoxRules) {
  // A 200 x 240 crop with 40 extra rows: the face-height rule gives 161 + 26 + 20 = 207.
  const struct {
    int32_t eyeY;
    QVL_RECT want;
  } rows[] = {
      {80, {30, 120, 170, 224}},
      {138, {30, 178, 170, 239}},  // top 178 stays, below 3/4 of 240
      {140, {30, 120, 170, 239}},  // top 180 reaches it
      {20, {30, 60, 170, 207}},    // 20 + 144 falls short of the face-height rule
  };
  for (const auto& r : rows) {
    QVL_POINT P[QMFB_POINTS] = {};
    P[0] = {60, r.eyeY};
    P[7] = {140, r.eyeY};
    const QVL_RECT m = qmfb_MouthBox(P, 200, 240, 40);
    EXPECT_EQ(m.left, r.want.left) << r.eyeY;
    EXPECT_EQ(m.top, r.want.top) << r.eyeY;
    EXPECT_EQ(m.right, r.want.right) << r.eyeY;
    EXPECT_EQ(m.bottom, r.want.bottom) << r.eyeY;
  }
}
