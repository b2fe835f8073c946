// The stump cascade on small cascades built here: the loader's node forms and stage flags, the
// window evaluation's leaves and stage rule, and the detector's modes, fallback and progress.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/sweep_random.h"
#include "landmarks/hid_cascade.h"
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

  // Rectangles outside the window, a second first-rectangle code and empty stages are refused.
  StumpSpec outside{1, -1, 0, {{255, 0, 0, 18, 13}, {2, 10, 0, 9, 13}}};
  StumpSpec twoFirsts{1, -1, 0, {{255, 0, 0, 18, 13}, {255, 0, 0, 9, 13}}};
  for (const auto& bad : {blob_of({{0, {outside}}}), blob_of({{0, {twoFirsts}}}), blob_of({{0, {}}})})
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
    const auto& b = r.last ? passing : failing;
    qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, b.data(), static_cast<uint32_t>(b.size()));
    qfMemStorage* st = TAVREL_qfCreateMemStorage(0, nullptr);
    ASSERT_TRUE(c && st);
    int64_t found = 7;
    qfSeq* out = qmfb_qfHaarDetectObjects(nullptr, &g.img, nullptr, c, st, r.mode, &found, nullptr, nullptr, 0, 1.3);
    ASSERT_NE(out, nullptr) << r.mode;
    EXPECT_EQ(found, r.found) << r.mode << " " << r.last;
    EXPECT_EQ(out->total == 0, r.empty) << r.mode << " " << r.last;
    for (int32_t i = 0; i < out->total; ++i) {
      const auto* d = static_cast<const qmfbHaarDetection*>(TAVREL_qfGetSeqElem(out, i, nullptr));
      EXPECT_GE(d->x, 0);
      EXPECT_GE(d->y, 0);
      EXPECT_GE(d->width, 18);
      EXPECT_GE(d->height, 13);
      EXPECT_LE(d->x + d->width, 64) << r.mode;
      EXPECT_LE(d->y + d->height, 48) << r.mode;
      EXPECT_GE(d->neighbours, 1);
    }
    EXPECT_EQ(c->stageCount, 3) << "the first pass gives the stage count back";
    TAVREL_qfReleaseMemStorage(&st, nullptr);
    qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
  }
}

TEST(StumpCascadeModel, MaskedModeReportsProgressOnceAndStopsEmptyWhenCancelled) {
  const Grey g = noise(160, 120, 41102);
  Grey mask(80, 60, 255);
  const auto b = blob_of({{0, {kAlwaysPass}}, {0, {kAlwaysPass}}, {0, {kAlwaysPass}}});
  for (bool stop : {true, false}) {
    qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, b.data(), static_cast<uint32_t>(b.size()));
    qfMemStorage* st = TAVREL_qfCreateMemStorage(0, nullptr);
    ASSERT_TRUE(c && st);
    progress_calls = 0;
    progress_value = -1;
    int64_t found = 7;
    qfSeq* out = qmfb_qfHaarDetectObjects(nullptr, &g.img, &mask.img, c, st, 0, &found, stop ? cancel : go_on,
                                          nullptr, 100, 1.2);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(progress_calls, 1) << stop;
    EXPECT_EQ(progress_value, 25);
    if (stop) {
      EXPECT_EQ(out->total, 0);
      EXPECT_EQ(found, 0);
    }
    for (int32_t i = 0; i < out->total; ++i) {
      const auto* d = static_cast<const qmfbHaarDetection*>(TAVREL_qfGetSeqElem(out, i, nullptr));
      EXPECT_LE(d->x + d->width, 160);
      EXPECT_LE(d->y + d->height, 120);
    }
    TAVREL_qfReleaseMemStorage(&st, nullptr);
    qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
  }
}
