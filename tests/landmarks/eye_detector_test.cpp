// Open-eye LUT cascade and the eye-centre engine: square roots, scan geometry, loader checks,
// validation and the dark-bar fallback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/test_pool.h"
#include "frames.h"
#include "landmarks/eye_cascade.h"
#include "landmarks/eye_center.h"
#include "models/landmarks/landmark_models.h"
#include "norvale/tavrel.h"

namespace {

using namespace tvl;

TEST(EyeCascade, SquareRoots) {
  EXPECT_EQ(TAVREL_ecl_qfSqrt_32(0), 0u);
  EXPECT_EQ(TAVREL_ecl_qfSqrt_32(15), 3u);
  EXPECT_EQ(TAVREL_ecl_qfSqrt_32(0xFFFFFFFFu), 65535u);
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t x = rng();
    const uint64_t r = TAVREL_ecl_qfSqrt_32(x);
    ASSERT_LE(r * r, x);
    ASSERT_GT((r + 1) * (r + 1), x);
  }
}

TEST(EyeCascade, ScaleLadderOfTheEnginePatch) {
  double f[ECL_MAX_SCALES];
  int32_t fq[ECL_MAX_SCALES];
  ASSERT_EQ(EclScaleFactors(3, f, fq), 3);
  const int32_t wantFq[3] = {2059, 1790, 1557}, wantWin[3] = {40, 35, 30}, wantPos[3] = {13, 16, 18};
  eclLUTHidCascade* c =
      TAVREL_ecl_LoadLUTHidCascade(nullptr, cascade_open_eye_tavrel, cascade_open_eye_tavrelSize, 3, 1);
  ASSERT_NE(c, nullptr);
  const int64_t wantArea[3] = {1296, 961, 729};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fq[i], wantFq[i]);
    const int32_t st = static_cast<int32_t>(std::max(f[i], 2.0) * 1024), ww = static_cast<int32_t>(20 * f[i] + 0.5);
    EXPECT_EQ(ww, wantWin[i]);
    EXPECT_EQ(((68 - ww) * 1024 - st / 2) / st, wantPos[i]);
    EXPECT_EQ(c->areas[i], wantArea[i]);
  }
  TAVREL_ecl_ReleaseLUTHidCascade(&c, nullptr);
}

TEST(EyeCascade, SmallPatchesGiveAnEmptyResult) {
  eclLUTHidCascade* c =
      TAVREL_ecl_LoadLUTHidCascade(nullptr, cascade_open_eye_tavrel, cascade_open_eye_tavrelSize, 3, 1);
  qfMemStorage* s = TAVREL_ecl_qfCreateMemStorage(0, nullptr);
  ASSERT_TRUE(c && s);
  qfImage* img = TAVREL_ecl_qfCreateImage({32, 68}, QF_DEPTH_8U, 1, nullptr);
  qfSeq* r = TAVREL_ecl_HaarDetectObjects(img, c, s, nullptr, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->total, 0);
  TAVREL_ecl_qfReleaseImage(&img, nullptr);
  TAVREL_ecl_qfReleaseMemStorage(&s, nullptr);
  TAVREL_ecl_ReleaseLUTHidCascade(&c, nullptr);
}

// Feature values of kinds built on thirds and on equal halves, at each of the engine's three Q10
// factors, against sums over the pixels: coordinates scale as (v x fq + 512) >> 10, a third of a
// scaled height is rounded to the nearest row, and kind 5's rectangles are half the scaled double
// size, rounded up, placed by where B lies from A.
TEST(EyeCascade, ScaledFeaturesAreTheirRectangleSums) {
  constexpr int W = 68;
  std::mt19937 rng(5112);
  std::vector<uint8_t> px(W * W);
  for (uint8_t& v : px) v = static_cast<uint8_t>(rng() % 256);
  qfImage img{QF_IMAGE_HEADER_SIZE, W, W, QF_DEPTH_8U, 1, W, px.data()};
  qfImage* sum = TAVREL_ecl_qfCreateImage({W + 1, W + 1}, QF_DEPTH_32S, 1, nullptr);
  ASSERT_NE(sum, nullptr);
  TAVREL_ecl_qfIntegral(&img, sum, nullptr);
  const int64_t L = sum->rowBytes / 4;
  const int32_t* I = reinterpret_cast<const int32_t*>(sum->data);
  auto box = [&](int x, int y, int w, int h) {
    int64_t s = 0;
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) s += px[j * W + i];
    return s;
  };
  const struct {
    int32_t kind;
    EclRect A, B;
  } weaks[] = {
      {3, {3, 2, 8, 9}, {3, 5, 8, 3}},  // 3 x the middle third of A minus A, thirds down
      {8, {3, 2, 8, 9}, {3, 5, 8, 3}},  // 3 x B minus A, B a third of A's height
      {5, {2, 3, 6, 4}, {2, 9, 6, 4}},  // B minus A, of equal sizes: B below A
      {5, {2, 3, 6, 4}, {5, 5, 6, 4}},  // B half of A's height down: at its own place
      {5, {2, 3, 6, 4}, {8, 8, 6, 4}},  // B right of and below A: next to A's far corner
      {5, {8, 3, 6, 4}, {2, 8, 6, 4}},  // B left of and below A: A moved right by the height
  };
  for (int32_t fq : {2059, 1790, 1557}) {
    auto r = [fq](int v) { return (v * fq + 512) >> 10; };
    for (const auto& wk : weaks) {
      EclScaledFeature f;
      ASSERT_TRUE(EclScaleFeature(wk.kind, wk.A, wk.B, fq, L, &f)) << wk.kind;
      for (const auto& [ox, oy] : {std::pair{0, 0}, std::pair{11, 7}, std::pair{20, 25}}) {
        int64_t want = 0;
        if (wk.kind == 5) {
          const int w = (r(2 * wk.A.w) + 1) / 2, h = (r(2 * wk.A.h) + 1) / 2;
          int ax = r(wk.A.x), ay = r(wk.A.y), bx = r(wk.B.x), by = r(wk.B.y);
          if (wk.B.x != wk.A.x && wk.B.y != wk.A.y && wk.B.y - wk.A.y != wk.A.h / 2) {
            if (wk.B.x > wk.A.x) bx = ax + w, by = ay + h;
            else ax = bx + h, by = ay + h;
          }
          want = box(ox + bx, oy + by, w, h) - box(ox + ax, oy + ay, w, h);
        } else {
          const int third = (r(wk.A.h) + 1) / 3, y3 = wk.kind == 3 ? r(wk.A.y) + third : r(wk.B.y);
          want = 3 * box(ox + r(wk.A.x), oy + y3, r(wk.B.w), third) -
                 box(ox + r(wk.A.x), oy + r(wk.A.y), r(wk.B.w), 3 * third);
        }
        EXPECT_EQ(EclFeatureValue(wk.kind, f, I, ox + oy * L), want)
            << "kind " << wk.kind << " fq " << fq << " at " << ox << "," << oy;
      }
    }
  }
  TAVREL_ecl_qfReleaseImage(&sum, nullptr);
}

TEST(EyeCascade, InconsistentBlobsAreRefused) {
  std::vector<uint8_t> blob(cascade_open_eye_tavrel, cascade_open_eye_tavrel + cascade_open_eye_tavrelSize);
  EXPECT_EQ(TAVREL_ecl_LoadLUTHidCascade(nullptr, blob.data(), static_cast<uint32_t>(blob.size() - 1), 3, 1), nullptr)
      << "a truncated model must not load as if whole";
  std::vector<uint8_t> bad = blob;
  const int32_t wrongCount = 9999;
  std::memcpy(bad.data() + 16, &wrongCount, 4);  // stage 0 weak count no longer matches its kinds
  EXPECT_EQ(TAVREL_ecl_LoadLUTHidCascade(nullptr, bad.data(), static_cast<uint32_t>(bad.size()), 3, 1), nullptr);
  EXPECT_EQ(TAVREL_ecl_LoadLUTHidCascade(nullptr, blob.data(), ECL_BLOB_HEADER_BYTES - 1, 3, 1), nullptr)
      << "shorter than its header";
  EXPECT_EQ(TAVREL_ecl_LoadLUTHidCascade(nullptr, nullptr, 0, 3, 1), nullptr);
  // Stage counts run from 1 to ECL_MAX_STAGES: a header claiming none, or more, is refused even
  // when the blob holds that many stages.
  for (const int32_t stages : {0, ECL_MAX_STAGES + 1}) {
    int32_t own = 0;
    std::memcpy(&own, blob.data() + 4, 4);
    std::vector<uint8_t> counted = blob;
    for (int32_t have = own; have < stages; have += own)  // the model's stages once more
      counted.insert(counted.end(), blob.begin() + ECL_BLOB_HEADER_BYTES, blob.end());
    std::memcpy(counted.data() + 4, &stages, 4);
    eclLUTHidCascade* m =
        TAVREL_ecl_LoadLUTHidCascade(nullptr, counted.data(), static_cast<uint32_t>(counted.size()), 3, 1);
    EXPECT_EQ(m, nullptr) << stages << " stages";
    TAVREL_ecl_ReleaseLUTHidCascade(&m, nullptr);
  }
}

// One weak classifier of kind 0 (left half of A against its right half): its table entries by
// bin, and the bin offset t and bin scale of its record.
struct EyeWeak {
  uint32_t a, b;  // rectangle words
  std::vector<std::pair<int, int32_t>> lut;
  int32_t binOffset, binScale;
};

uint32_t EyeRect(uint32_t x, uint32_t y, uint32_t w, uint32_t h) { return x | y << 8 | w << 16 | h << 24; }

// A one-stage cascade of kind-0 weaks over a w x h window.
std::vector<uint8_t> EyeBlob(uint32_t w, uint32_t h, int32_t stageThreshold, const std::vector<EyeWeak>& weaks) {
  std::vector<uint8_t> b;
  auto put = [&b](uint32_t v) {
    const size_t at = b.size();
    b.resize(at + 4);
    std::memcpy(b.data() + at, &v, 4);
  };
  for (uint32_t v : {0u, 1u, w, h}) put(v);  // size word, stage count, window
  put(static_cast<uint32_t>(weaks.size()));
  for (int k = 0; k < ECL_KINDS; ++k) put(k == 0 ? static_cast<uint32_t>(weaks.size()) : 0);
  put(static_cast<uint32_t>(stageThreshold));
  for (const EyeWeak& wk : weaks) {
    put(wk.a);
    put(wk.b);
    for (int i = 0; i < ECL_BINS; ++i) {
      int32_t v = 0;
      for (const auto& [bin, value] : wk.lut)
        if (bin == i) v = value;
      put(static_cast<uint32_t>(v));
    }
    put(static_cast<uint32_t>(wk.binOffset));
    put(static_cast<uint32_t>(wk.binScale));
  }
  return b;
}

// One weak over the middle of a 20 x 20 window whose bin scale is 0, so that every window falls
// in bin 0; its table entry decides whether all windows pass or none.
std::vector<uint8_t> OneWeakEyeBlob(int32_t binZero, int32_t stageThreshold) {
  return EyeBlob(20, 20, stageThreshold, {{EyeRect(2, 2, 16, 16), EyeRect(2, 2, 8, 16), {{0, binZero}}, 0, 0}});
}

// With minNeighbours 0 the result is every raw hit in scan order, largest scale first: on the
// engine's 68 x 68 patch, windows 40, 35 and 30 at 13, 16 and 18 rows of (i x step + 512) >> 10,
// steps 2059, 2048 and 2048, and along each row every second column, as a hit moves the scan two
// positions on. A cascade that fails everywhere gives nothing.
TEST(EyeCascade, WindowsThatPassComeBackInScanOrderWithoutGrouping) {
  std::mt19937 rng(5113);
  std::vector<uint8_t> px(ECL_PATCH * ECL_PATCH);
  for (uint8_t& v : px) v = static_cast<uint8_t>(20 + rng() % 200);  // no flat window
  qfImage patch{QF_IMAGE_HEADER_SIZE, ECL_PATCH, ECL_PATCH, QF_DEPTH_8U, 1, ECL_PATCH, px.data()};
  std::vector<EclHit> every;
  const int32_t steps[3] = {2059, 2048, 2048}, windows[3] = {40, 35, 30}, positions[3] = {13, 16, 18};
  for (int s = 0; s < 3; ++s)
    for (int32_t i = 0; i < positions[s]; ++i)
      for (int32_t j = 0; j < positions[s]; j += 2)
        every.push_back({(j * steps[s] + 512) >> 10, (i * steps[s] + 512) >> 10, windows[s], windows[s], 0, 0});
  for (const bool pass : {true, false}) {
    const std::vector<uint8_t> blob = OneWeakEyeBlob(pass ? 1000 : -1000, 0);
    eclLUTHidCascade* c = TAVREL_ecl_LoadLUTHidCascade(nullptr, blob.data(), static_cast<uint32_t>(blob.size()), 3, 1);
    qfMemStorage* s = TAVREL_ecl_qfCreateMemStorage(0, nullptr);
    ASSERT_TRUE(c && s) << "a one-stage model loads";
    qfSeq* r = TAVREL_ecl_HaarDetectObjects(&patch, c, s, nullptr, 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->total, pass ? static_cast<int32_t>(every.size()) : 0) << pass;
    for (int32_t i = 0; i < r->total; ++i) {
      const auto* h = static_cast<const EclHit*>(TAVREL_ecl_qfGetSeqElem(r, i, nullptr));
      const EclHit& w = every[static_cast<size_t>(i)];
      ASSERT_TRUE(h->x == w.x && h->y == w.y && h->width == w.width && h->height == w.height)
          << "hit " << i << ": " << h->x << "," << h->y << " " << h->width << " wanted " << w.x << "," << w.y << " "
          << w.width;
    }
    TAVREL_ecl_qfReleaseMemStorage(&s, nullptr);
    TAVREL_ecl_ReleaseLUTHidCascade(&c, nullptr);
  }
}

// The window's sides run from 3 to 255 pixels.
TEST(EyeCascade, WindowSidesRunFromThreeTo255Pixels) {
  const struct {
    uint32_t w, h;
    bool loads;
  } cases[] = {{3, 3, true}, {255, 255, true}, {2, 3, false}, {3, 2, false}, {256, 20, false}, {20, 256, false}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> blob = EyeBlob(c.w, c.h, 0, {{EyeRect(0, 0, 2, 2), EyeRect(0, 0, 1, 2), {}, 0, 0}});
    eclLUTHidCascade* m = TAVREL_ecl_LoadLUTHidCascade(nullptr, blob.data(), static_cast<uint32_t>(blob.size()), 3, 1);
    EXPECT_EQ(m != nullptr, c.loads) << c.w << " x " << c.h;
    TAVREL_ecl_ReleaseLUTHidCascade(&m, nullptr);
  }
}

// Each weak bins its own feature value v, normalised by the window's contrast: bin
// (((8192 - t + v x norm) >> 14) x scale + 2^20) >> 21, kept within 0..47. On a patch graded by
// rows a kind-0 value is 0 in every window, so the bin comes from the weak's offset t and scale
// alone; on one graded by columns the value is large, and with a scale of 2^14 its sign picks
// the last bin or the first. A flat window has no contrast to normalise by: it is skipped, even
// by a cascade that passes everywhere.
TEST(EyeCascade, EachWeakBinsItsOwnNormalisedValue) {
  const auto rows = [](int, int y) { return 20 + 3 * y; };
  const auto brightLeft = [](int x, int) { return 230 - 3 * x; };
  const auto brightRight = [](int x, int) { return 29 + 3 * x; };
  const auto flat = [](int, int) { return 120; };
  const uint32_t A = EyeRect(2, 2, 16, 16), B = EyeRect(2, 2, 8, 16);
  const EyeWeak inBin5{A, B, {{5, 600}}, 8192 - (1 << 14), 5 << 21}, inBin9{A, B, {{9, 600}}, 8192 - (1 << 14), 9 << 21};
  const EyeWeak bySign{A, B, {{0, -1000}, {47, 1000}}, 0, 1 << 14};
  const struct {
    const char* what;
    int (*patch)(int, int);
    std::vector<uint8_t> blob;
    bool all;
  } cases[] = {
      {"two weaks, each on its own bin", rows, EyeBlob(20, 20, 1200, {inBin5, inBin9}), true},
      {"left half brighter", brightLeft, EyeBlob(20, 20, 0, {bySign}), true},
      {"right half brighter", brightRight, EyeBlob(20, 20, 0, {bySign}), false},
      {"flat", flat, OneWeakEyeBlob(1000, 0), false},
  };
  int32_t windows = 0;
  for (int32_t positions : {13, 16, 18}) windows += positions * ((positions + 1) / 2);  // every second column
  for (const auto& c : cases) {
    std::vector<uint8_t> px(ECL_PATCH * ECL_PATCH);
    for (int y = 0; y < ECL_PATCH; ++y)
      for (int x = 0; x < ECL_PATCH; ++x) px[y * ECL_PATCH + x] = static_cast<uint8_t>(c.patch(x, y));
    qfImage patch{QF_IMAGE_HEADER_SIZE, ECL_PATCH, ECL_PATCH, QF_DEPTH_8U, 1, ECL_PATCH, px.data()};
    eclLUTHidCascade* m =
        TAVREL_ecl_LoadLUTHidCascade(nullptr, c.blob.data(), static_cast<uint32_t>(c.blob.size()), 3, 1);
    qfMemStorage* s = TAVREL_ecl_qfCreateMemStorage(0, nullptr);
    ASSERT_TRUE(m && s) << c.what;
    qfSeq* r = TAVREL_ecl_HaarDetectObjects(&patch, m, s, nullptr, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->total, c.all ? windows : 0) << c.what;
    TAVREL_ecl_qfReleaseMemStorage(&s, nullptr);
    TAVREL_ecl_ReleaseLUTHidCascade(&m, nullptr);
  }
}

// The squared-sum integral of a bright image passes 31 bits after 2^31 / 255^2 = 33,025 pixels
// and wraps; window sums taken from it are still exact, so a flat image of any size has no
// contrast anywhere and gives nothing, even to a cascade that passes everywhere.
TEST(EyeCascade, FlatImagesPastTheIntegralsWrapHaveNoWindows) {
  const std::vector<uint8_t> blob = OneWeakEyeBlob(1000, 0);
  eclLUTHidCascade* m = TAVREL_ecl_LoadLUTHidCascade(nullptr, blob.data(), static_cast<uint32_t>(blob.size()), 3, 1);
  ASSERT_NE(m, nullptr);
  for (const int side : {68, 200, 300}) {
    for (const uint8_t level : {uint8_t{128}, uint8_t{255}}) {
      std::vector<uint8_t> px(static_cast<size_t>(side) * side, level);
      qfImage img{QF_IMAGE_HEADER_SIZE, side, side, QF_DEPTH_8U, 1, side, px.data()};
      qfMemStorage* s = TAVREL_ecl_qfCreateMemStorage(0, nullptr);
      ASSERT_NE(s, nullptr);
      qfSeq* r = TAVREL_ecl_HaarDetectObjects(&img, m, s, nullptr, 0);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->total, 0) << side << " x " << side << " of " << int{level};
      TAVREL_ecl_qfReleaseMemStorage(&s, nullptr);
    }
  }
  TAVREL_ecl_ReleaseLUTHidCascade(&m, nullptr);
}

TEST(EyeGrouping, SimilarRectsUsesTheFirstRectanglesTolerance) {
  const EclHit a{100, 100, 30, 30, 0, 0};
  EclHit b{106, 94, 36, 30, 0, 0};
  EXPECT_TRUE(TAVREL_ecl_SimilarRects(&a, &b, nullptr));
  b.x = 107;
  EXPECT_FALSE(TAVREL_ecl_SimilarRects(&a, &b, nullptr));
  b = {100, 100, 37, 30, 0, 0};
  EXPECT_FALSE(TAVREL_ecl_SimilarRects(&a, &b, nullptr));
}

// The last filter of the grouping: a class inside another's margin goes when the other outweighs
// it (more than three members and more than it) or it has fewer than three members; classes
// already dropped still hold others.
TEST(EyeGrouping, ClassesInsideAnotherMarginAreDropped) {
  const EclHit a{2, 13, 30, 30, 2, 0}, b{8, 7, 30, 30, 2, 0};  // each inside the other's margin
  const EclHit outer{0, 0, 60, 60, 2, 0}, inner{10, 10, 30, 30, 2, 0};
  const EclHit outer4{0, 0, 40, 40, 4, 0}, inner4{5, 5, 30, 30, 4, 0};
  const EclHit outer3{0, 0, 40, 40, 3, 0}, inner3{5, 5, 30, 30, 3, 0};
  struct Case {
    std::vector<EclHit> cls;
    std::vector<bool> dropped;
  } cases[] = {
      {{a, b}, {true, true}},
      {{b, a}, {true, true}},
      {{outer, inner}, {false, true}},
      {{inner, outer}, {true, false}},
      {{outer4, inner4}, {false, false}},  // four members each: both stay
      {{outer3, inner3}, {false, false}},  // three each: neither has fewer than three, nor does the other outweigh it
  };
  for (const Case& c : cases) {
    bool dropped[8];
    EclDropContainedClasses(c.cls.data(), static_cast<int32_t>(c.cls.size()), dropped);
    for (size_t i = 0; i < c.cls.size(); ++i)
      EXPECT_EQ(dropped[i], c.dropped[i]) << "class " << i << " at " << c.cls[i].x << "," << c.cls[i].y;
  }
}

struct GreyFrame {
  std::vector<uint8_t> px;
  QSVL_OFFSCREEN f{};
  GreyFrame(int w, int h, uint8_t v) : px(static_cast<size_t>(w) * h, v) {
    f.u32PixelArrayFormat = 0x701;
    f.i32Width = w;
    f.i32Height = h;
    f.ppu8Plane[0] = px.data();
    f.pi32Pitch[0] = w;
  }
};

TEST(EyeEngine, ValidationRefusesBadFacesWithoutWriting) {
  QX_TAVREL_ENGINE* e = nullptr;
  ASSERT_EQ(QX_TAVREL_InitialEngine(nullptr, &e), 0);
  GreyFrame g(120, 120, 128);
  QVL_RECT r{0, 0, 99, 99};
  int32_t code = 1;
  QX_TAVREL_FACES faces{&r, &code, 1};
  QX_TAVREL_EYES eyes{};
  struct Case {
    QVL_RECT rect;
    int32_t code, count;
  };
  for (const Case& c : {Case{{0, 0, 99, 99}, 1, 0}, Case{{0, 0, 99, 99}, 1, 16}, Case{{0, 0, 120, 99}, 1, 1},
                        Case{{0, 0, 99, 99}, 13, 1}, Case{{50, 0, 50, 99}, 1, 1}, Case{{0, 40, 99, 40}, 1, 1}}) {
    r = c.rect, code = c.code, faces.lFaceNum = c.count;
    EXPECT_EQ(QX_TAVREL_EyeCenterLocation(e, &g.f, &faces, &eyes, nullptr, nullptr), 2);
    EXPECT_EQ(eyes.pEyes, nullptr);
  }
  r = {0, 0, 99, 99}, code = 1, faces.lFaceNum = 1;
  GreyFrame noPlane(120, 120, 128);
  noPlane.f.ppu8Plane[0] = nullptr;
  EXPECT_EQ(QX_TAVREL_EyeCenterLocation(e, &noPlane.f, &faces, &eyes, nullptr, nullptr), 2) << "no plane 0";
  EXPECT_EQ(eyes.pEyes, nullptr);
  EXPECT_EQ(QX_TAVREL_EyeCenterLocation(nullptr, &g.f, &faces, &eyes, nullptr, nullptr), 2);
  EXPECT_EQ(QX_TAVREL_InitialEngine(nullptr, nullptr), 2);
  EXPECT_EQ(QX_TAVREL_UnInitialEngine(nullptr), 2);
  EXPECT_EQ(QX_TAVREL_UnInitialEngine(e), 0);
}

// A flat face gives the dark-bar clusters no mass: both would meet at the band's corner as one
// eye twice, so the clusters' starting centres (a quarter and three quarters across the band,
// half down) stand in for the eyes.
TEST(EyeEngine, UniformFaceFallsBackToTheClustersStartingCentres) {
  QX_TAVREL_ENGINE* e = nullptr;
  ASSERT_EQ(QX_TAVREL_InitialEngine(nullptr, &e), 0);
  GreyFrame g(120, 120, 128);
  QVL_RECT r{0, 0, 99, 99};
  int32_t code = 1;
  QX_TAVREL_FACES faces{&r, &code, 1};
  QX_TAVREL_EYES eyes{};
  ASSERT_EQ(QX_TAVREL_EyeCenterLocation(e, &g.f, &faces, &eyes, nullptr, nullptr), 0);
  EXPECT_EQ(eyes.lTwoEyeNum, 1);
  ASSERT_EQ(eyes.pEyes[0].lBoxNum, 2);
  for (int k = 0; k < 2; ++k) {
    // band origin (left + w/10, top + 4h/25) = (9, 15), band 79 wide
    EXPECT_EQ(eyes.pEyes[0].box[k][0], k == 0 ? 9 + 19 : 9 + 59);
    EXPECT_EQ(eyes.pEyes[0].box[k][1], 15 + 17);
    EXPECT_EQ(eyes.pEyes[0].box[k][2], 1);
  }
  EXPECT_EQ(QX_TAVREL_UnInitialEngine(e), 0);
}

// Faces one or two pixels across (codes 2 and 3 lay that width along the frame's rows) on a
// flat frame. Their eye band is 4/5 of a column wide, so both starting centres fell on its one
// column and the face came back with one eye twice as its pair. Two pixels give the eyes the
// face's two columns, the second right of the first in the upright face; one pixel holds no two
// eyes and leaves the face without a pair.
TEST(EyeEngine, FacesOneOrTwoPixelsAcrossNeverGetOneEyeTwice) {
  struct Case {
    int32_t across, code;
    bool pair;
    int32_t box[2][2];  // frame (x, y) of each one-pixel box when paired
  };
  const Case cases[] = {
      {2, 1, true, {{10, 19}, {11, 19}}}, {2, 2, true, {{19, 12}, {19, 11}}}, {2, 3, true, {{31, 10}, {31, 11}}},
      {2, 4, true, {{12, 31}, {11, 31}}}, {1, 1, false, {}},                  {1, 2, false, {}},
      {1, 3, false, {}},                  {1, 4, false, {}},
  };
  QX_TAVREL_ENGINE* e = nullptr;
  ASSERT_EQ(QX_TAVREL_InitialEngine(nullptr, &e), 0);
  GreyFrame g(64, 64, 128);
  for (const Case& c : cases) {
    const bool turned = c.code == 2 || c.code == 3;
    QVL_RECT r = turned ? QVL_RECT{10, 10, 40, 10 + c.across} : QVL_RECT{10, 10, 10 + c.across, 40};
    int32_t code = c.code;
    QX_TAVREL_FACES faces{&r, &code, 1};
    QX_TAVREL_EYES eyes{};
    const std::string at = std::to_string(c.across) + " across, code " + std::to_string(c.code);
    ASSERT_EQ(QX_TAVREL_EyeCenterLocation(e, &g.f, &faces, &eyes, nullptr, nullptr), 0) << at;
    const QX_TAVREL_EYERESULT& res = eyes.pEyes[0];
    if (!c.pair) {
      EXPECT_EQ(eyes.lTwoEyeNum, 0) << at;
      EXPECT_EQ(eyes.plFlags[0], 0) << at;
      EXPECT_EQ(res.lBoxNum, 0) << at;
      continue;
    }
    EXPECT_EQ(eyes.lTwoEyeNum, 1) << at;
    EXPECT_EQ(eyes.plFlags[0], 1) << at;
    ASSERT_EQ(res.lBoxNum, 2) << at;
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(res.box[k][0], c.box[k][0]) << at << " eye " << k;
      EXPECT_EQ(res.box[k][1], c.box[k][1]) << at << " eye " << k;
      EXPECT_EQ(res.box[k][2], 1) << at;
      EXPECT_EQ(res.box[k][3], 1) << at;
      EXPECT_TRUE(res.box[k][0] >= r.left && res.box[k][0] <= r.right && res.box[k][1] >= r.top &&
                  res.box[k][1] <= r.bottom)
          << at << " eye " << k << " outside the face";
    }
  }
  EXPECT_EQ(QX_TAVREL_UnInitialEngine(e), 0);
}

TEST(EyeEngine, TwoDarkBarsGiveTwoSeparateEyes) {
  QX_TAVREL_ENGINE* e = nullptr;
  ASSERT_EQ(QX_TAVREL_InitialEngine(nullptr, &e), 0);
  GreyFrame g(200, 200, 180);
  // Two dark horizontal bars where the eyes of a face (20, 20, 170, 170) sit.
  for (int y = 76; y < 82; ++y)
    for (int x = 0; x < 200; ++x)
      if ((x > 50 && x < 80) || (x > 110 && x < 140)) g.px[y * 200 + x] = 40;
  for (int32_t code : {1, 2, 3, 4}) {
    QVL_RECT r{20, 20, 170, 170};
    QX_TAVREL_FACES faces{&r, &code, 1};
    QX_TAVREL_EYES eyes{};
    ASSERT_EQ(QX_TAVREL_EyeCenterLocation(e, &g.f, &faces, &eyes, nullptr, nullptr), 0);
    ASSERT_EQ(eyes.pEyes[0].lBoxNum, 2);
    for (int k = 0; k < 2; ++k) {
      const int32_t* b = eyes.pEyes[0].box[k];
      EXPECT_GE(b[0], 0);
      EXPECT_LT(b[0] + b[2], 200);
      EXPECT_GE(b[1], 0);
      EXPECT_LT(b[1] + b[3], 200);
    }
  }
  EXPECT_EQ(QX_TAVREL_UnInitialEngine(e), 0);
}

// The two means start a quarter and three quarters across the band, half down: a bar just right
// of the middle goes to the second cluster, and each centre lands on its own bar. Without room
// for any of its three images the call answers false and gives every block back.
TEST(EyeEngine, TwoBarCentresGiveEachBarItsOwnCluster) {
  std::vector<uint8_t> px(ECL_BAND_W * ECL_BAND_H, 180);
  for (int y = 21; y < 24; ++y)
    for (int x = 0; x < ECL_BAND_W; ++x)
      if ((x >= 6 && x < 20) || (x >= 52 && x < 61)) px[y * ECL_BAND_W + x] = 40;
  qfImage band{QF_IMAGE_HEADER_SIZE, ECL_BAND_W, ECL_BAND_H, QF_DEPTH_8U, 1, ECL_BAND_W, px.data()};
  int32_t c[2][2] = {};
  ASSERT_TRUE(TAVREL_ecl_TwoBarCentres(nullptr, &band, c));
  EXPECT_NEAR(c[0][0], 12.5, 1.5);
  EXPECT_NEAR(c[1][0], 56, 1.5);
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(c[k][1], 22, 1.5) << k;
  Pool pool(1 << 17);
  const RoomSweep n = SweepPoolRoom(pool, [&](MHandle h) {
    int32_t d[2][2] = {};
    if (!TAVREL_ecl_TwoBarCentres(h, &band, d)) return RoomAnswer::kRefused;
    return std::memcmp(c, d, sizeof c) == 0 ? RoomAnswer::kWhole : RoomAnswer::kWrong;
  });
  EXPECT_GT(n.refused, 0);
  EXPECT_EQ(n.wrong, 0);
  EXPECT_TRUE(n.whole);
  EXPECT_TRUE(n.poolKeptWhole);
}

// Two dark bars, 4 % of the face's height, at 38..42 % down an upright face and across 10..45 % and
// 55..90 % of its width, drawn into the frame turned by the face's code. (u, v) are upright face
// pixels; the helper gives the frame pixel a code puts them on.
struct TurnedFace {
  QVL_RECT r;
  int32_t code;
  int32_t uw() const { return code == 2 || code == 3 ? r.bottom - r.top : r.right - r.left; }
  int32_t uh() const { return code == 2 || code == 3 ? r.right - r.left : r.bottom - r.top; }
  void ToFrame(int64_t u, int64_t v, int64_t* X, int64_t* Y) const {
    switch (code) {
      case 2: *X = r.left + v, *Y = r.bottom - u; break;
      case 3: *X = r.right - v, *Y = r.top + u; break;
      case 4: *X = r.right - u, *Y = r.bottom - v; break;
      default: *X = r.left + u, *Y = r.top + v;
    }
  }
  // Which bar (0 first, 1 second) the upright point lies on, or -1.
  int Bar(int64_t u, int64_t v) const {
    if (v * 100 < 38LL * uh() || v * 100 >= 42LL * uh()) return -1;
    if (u * 100 > 10LL * uw() && u * 100 < 45LL * uw()) return 0;
    if (u * 100 > 55LL * uw() && u * 100 < 90LL * uw()) return 1;
    return -1;
  }
  void Draw(std::vector<uint8_t>& px, int32_t W) const {
    for (int64_t v = 0; v <= uh(); ++v)
      for (int64_t u = 0; u <= uw(); ++u)
        if (Bar(u, v) >= 0) {
          int64_t X, Y;
          ToFrame(u, v, &X, &Y);
          px[static_cast<size_t>(Y) * W + X] = 30;
        }
  }
};

// Faces far wider than tall and turned faces: whether the eyes come from the detector or the
// bar fallback, each lands on its own bar, the first on the upright face's left one. The
// fallback once mapped band rows by the band's width (a 400 x 200 face put the eyes on row 128,
// a 4000 x 200 one outside the frame), read an unfilled band for faces 40960 or more across
// (regions from 43691 on), and for codes 2..4 sampled the band turned but placed and mapped it
// back as upright, missing one bar or both.
TEST(EyeEngine, EyesLandOnTheirBarsForWideAndTurnedFaces) {
  const TurnedFace cases[] = {
      {{0, 0, 400, 200}, 1},     {{0, 0, 4000, 200}, 1},    {{0, 0, 40960, 200}, 1}, {{0, 0, 41000, 200}, 1},
      {{0, 0, 50000, 200}, 1},   {{0, 0, 200, 400}, 1},     {{20, 20, 220, 220}, 2}, {{20, 20, 220, 220}, 3},
      {{20, 20, 220, 220}, 4},   {{10, 30, 230, 170}, 2},   {{10, 30, 230, 170}, 3}, {{10, 30, 230, 170}, 4},
      {{30, 10, 170, 230}, 2},   {{30, 10, 170, 230}, 3},   {{30, 10, 170, 230}, 4}, {{0, 0, 200, 4000}, 2},
  };
  QX_TAVREL_ENGINE* e = nullptr;
  ASSERT_EQ(QX_TAVREL_InitialEngine(nullptr, &e), 0);
  for (const TurnedFace& c : cases) {
    const int32_t W = c.r.right + 11, H = c.r.bottom + 11;
    GreyFrame g(W, H, 180);
    c.Draw(g.px, W);
    QVL_RECT r = c.r;
    int32_t code = c.code;
    QX_TAVREL_FACES faces{&r, &code, 1};
    QX_TAVREL_EYES eyes{};
    ASSERT_EQ(QX_TAVREL_EyeCenterLocation(e, &g.f, &faces, &eyes, nullptr, nullptr), 0);
    ASSERT_EQ(eyes.pEyes[0].lBoxNum, 2);
    for (int k = 0; k < 2; ++k) {
      const int32_t* b = eyes.pEyes[0].box[k];
      const int64_t X = b[0] + (b[2] >> 1), Y = b[1] + (b[3] >> 1);
      // Back to upright face pixels, by the inverse of the turn.
      int64_t u, v;
      switch (c.code) {
        case 2: u = c.r.bottom - Y, v = X - c.r.left; break;
        case 3: u = Y - c.r.top, v = c.r.right - X; break;
        case 4: u = c.r.right - X, v = c.r.bottom - Y; break;
        default: u = X - c.r.left, v = Y - c.r.top;
      }
      EXPECT_EQ(c.Bar(u, v), k) << "face " << c.r.right - c.r.left << " x " << c.r.bottom - c.r.top << " code "
                                << c.code << " eye " << k << " at (" << X << ", " << Y << ")";
    }
  }
  EXPECT_EQ(QX_TAVREL_UnInitialEngine(e), 0);
}

// Sizes for faces over 119 M pixels across or down are formed in 64 bits (18 x w passed 32 bits).
// A face one row or column thin has no region and an empty band, so its eyes fall back to the
// clusters' starting centres in the band, and nothing of the frame is read: the plane is a token
// buffer. An upright face one column across has room for one eye only and gets no pair; turned
// (code 2) the same box is one row high and 120 M pixels across.
TEST(EyeEngine, FacesOverAHundredMillionPixelsLongFallBackToTheClustersStartingCentres) {
  struct Case {
    int32_t W, H;
    QVL_RECT r;
    int32_t code;
    bool pair;
    int32_t bx[2], by[2];
  };
  const Case cases[] = {
      {120000001, 2, {0, 0, 120000000, 1}, 1, true, {36000000, 84000000}, {0, 0}},
      {2, 120000001, {0, 0, 1, 120000000}, 1, false, {}, {}},
      {2, 120000001, {0, 0, 1, 120000000}, 2, true, {0, 0}, {84000000, 36000000}},
  };
  static uint8_t token[64];
  QX_TAVREL_ENGINE* e = nullptr;
  ASSERT_EQ(QX_TAVREL_InitialEngine(nullptr, &e), 0);
  for (const Case& c : cases) {
    QSVL_OFFSCREEN f{};
    f.u32PixelArrayFormat = 0x701;
    f.i32Width = c.W, f.i32Height = c.H, f.ppu8Plane[0] = token, f.pi32Pitch[0] = c.W;
    QVL_RECT r = c.r;
    int32_t code = c.code;
    QX_TAVREL_FACES faces{&r, &code, 1};
    QX_TAVREL_EYES eyes{};
    ASSERT_EQ(QX_TAVREL_EyeCenterLocation(e, &f, &faces, &eyes, nullptr, nullptr), 0);
    EXPECT_EQ(eyes.lTwoEyeNum, c.pair ? 1 : 0) << c.W << " code " << c.code;
    ASSERT_EQ(eyes.pEyes[0].lBoxNum, c.pair ? 2 : 0) << c.W << " code " << c.code;
    for (int k = 0; k < eyes.pEyes[0].lBoxNum; ++k) {
      EXPECT_EQ(eyes.pEyes[0].box[k][0], c.bx[k]) << c.W << " code " << c.code;
      EXPECT_EQ(eyes.pEyes[0].box[k][1], c.by[k]) << c.W << " code " << c.code;
    }
  }
  EXPECT_EQ(QX_TAVREL_UnInitialEngine(e), 0);
}

// Frame position sampled by patch position (c, r) of a region, as the sampler steps.
void PatchToFrame(int32_t code, int32_t x0, int32_t y0, int32_t rw, int32_t rh, double c, double r, double* X,
                  double* Y) {
  const bool turned = code == 2 || code == 3;
  const double xs = static_cast<double>(((static_cast<int64_t>(turned ? rh : rw)) << 16) / ECL_PATCH) / 65536;
  const double ys = static_cast<double>(((static_cast<int64_t>(turned ? rw : rh)) << 16) / ECL_PATCH) / 65536;
  switch (code) {
    case 2: *X = x0 + r * ys, *Y = y0 + rh - c * xs; break;
    case 3: *X = x0 + rw - r * ys, *Y = y0 + c * xs; break;
    case 4: *X = x0 + rw - c * xs, *Y = y0 + rh - r * ys; break;
    default: *X = x0 + c * xs, *Y = y0 + r * ys;
  }
}

// Every patch box maps to a frame box whose integer centre is the nearest pixel to where the
// sampler read the box's middle column and row, in all four orientations (truncating would pull
// it up and left).
TEST(EyeEngine, PatchBoxCentresMapToTheNearestFramePixel) {
  const struct {
    int32_t x0, y0, rw, rh;
  } regions[] = {{0, 0, 41, 41}, {23, 17, 47, 53}, {5, 9, 74, 74}, {100, 60, 150, 113}};
  for (const auto& g : regions)
    for (int32_t code = 1; code <= 4; ++code)
      for (int32_t p = 0; p < 48; p += 3)
        for (int32_t n : {20, 23, 30, 35, 40}) {
          const EclBox b{p, 47 - p, n, n + 1};
          const EclBox m = TAVREL_ecl_MapPatchBox(b, code, g.x0, g.y0, g.rw, g.rh);
          double X, Y;
          PatchToFrame(code, g.x0, g.y0, g.rw, g.rh, b.x + (b.w - 1) / 2.0, b.y + (b.h - 1) / 2.0, &X, &Y);
          ASSERT_LE(std::abs(m.x + (m.w >> 1) - X), 0.5 + 1e-9) << code << " " << p << " " << n;
          ASSERT_LE(std::abs(m.y + (m.h >> 1) - Y), 0.5 + 1e-9) << code << " " << p << " " << n;
          const bool turned = code == 2 || code == 3;
          EXPECT_NEAR(m.w, (turned ? b.h : b.w) * g.rw / 68.0, 0.51);
          EXPECT_NEAR(m.h, (turned ? b.w : b.h) * g.rh / 68.0, 0.51);
        }
}

// A dark spot rendered at a known frame position, sampled into the patch, found there and
// mapped back, lands within half a pixel of where it was drawn.
TEST(EyeEngine, SampledSpotMapsBackWithinHalfAPixel) {
  constexpr int32_t W = 160, H = 140, x0 = 23, y0 = 17, rw = 47, rh = 53;
  for (int32_t code = 1; code <= 4; ++code) {
    const double pc = 30, pr = 26;  // where the spot should appear in the patch
    double X, Y;
    PatchToFrame(code, x0, y0, rw, rh, pc, pr, &X, &Y);
    std::vector<uint8_t> img(W * H);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const double d2 = (x - X) * (x - X) + (y - Y) * (y - Y);
        img[y * W + x] = static_cast<uint8_t>(std::lround(200 - 160 * std::exp(-d2 / (2 * 2.5 * 2.5))));
      }
    QSVL_OFFSCREEN fr{};
    fr.u32PixelArrayFormat = 0x701;
    fr.i32Width = W, fr.i32Height = H, fr.ppu8Plane[0] = img.data(), fr.pi32Pitch[0] = W;
    qfImage* patch = TAVREL_ecl_qfCreateImage({ECL_PATCH, ECL_PATCH}, QF_DEPTH_8U, 1, nullptr);
    ASSERT_NE(patch, nullptr);
    ASSERT_EQ(TAVREL_ecl_ResampleLumaRegion(&fr, patch, x0, y0, rw, rh, 0, code), 0);
    double m = 0, mx = 0, my = 0;
    for (int32_t r = 0; r < ECL_PATCH; ++r)
      for (int32_t c = 0; c < ECL_PATCH; ++c) {
        const double v = std::max(0, 200 - patch->data[r * patch->rowBytes + c] - 2);
        m += v, mx += v * c, my += v * r;
      }
    TAVREL_ecl_qfReleaseImage(&patch, nullptr);
    ASSERT_GT(m, 0);
    EXPECT_NEAR(mx / m, pc, 0.3) << code;
    EXPECT_NEAR(my / m, pr, 0.3) << code;
    const int32_t cx = static_cast<int32_t>(std::lround(mx / m)), cy = static_cast<int32_t>(std::lround(my / m));
    const EclBox b = TAVREL_ecl_MapPatchBox({cx - 10, cy - 10, 21, 21}, code, x0, y0, rw, rh);
    EXPECT_LE(std::abs(b.x + (b.w >> 1) - X), 0.5) << code;
    EXPECT_LE(std::abs(b.y + (b.h >> 1) - Y), 0.5) << code;
  }
}

// A region sampled at twice its size: samples between the region's last column (row) and the
// one past it repeat the region's own pixel rather than blending in the frame beyond, whether
// that is a bright surround or the frame's own edge; the interior is interpolated.
TEST(EyeEngine, UpsampledRegionRepeatsItsLastColumnAndRow) {
  constexpr int32_t W = 100, H = 80, rw = ECL_PATCH / 2, rh = ECL_PATCH / 2;
  for (const QVL_POINT o : {QVL_POINT{20, 10}, QVL_POINT{W - rw, H - rh}})
    for (const int32_t mirror : {0, 1}) {
      std::vector<uint8_t> img(W * H, 250);
      auto at = [&](int32_t x, int32_t y) { return 20 + 2 * (x - o.x) + 3 * (y - o.y); };
      for (int32_t y = o.y; y < o.y + rh; ++y)
        for (int32_t x = o.x; x < o.x + rw; ++x) img[y * W + x] = static_cast<uint8_t>(at(x, y));
      QSVL_OFFSCREEN fr{};
      fr.u32PixelArrayFormat = 0x701;
      fr.i32Width = W, fr.i32Height = H, fr.ppu8Plane[0] = img.data(), fr.pi32Pitch[0] = W;
      qfImage* patch = TAVREL_ecl_qfCreateImage({ECL_PATCH, ECL_PATCH}, QF_DEPTH_8U, 1, nullptr);
      ASSERT_NE(patch, nullptr);
      ASSERT_EQ(TAVREL_ecl_ResampleLumaRegion(&fr, patch, o.x, o.y, rw, rh, mirror, 1), 0);
      for (int32_t r = 0; r < ECL_PATCH; ++r)
        for (int32_t c = 0; c < ECL_PATCH; ++c) {
          const int32_t got = patch->data[r * patch->rowBytes + (mirror ? ECL_PATCH - 1 - c : c)];
          // Patch (c, r) reads frame (x0 + c / 2, y0 + r / 2).
          const bool edge = c >= ECL_PATCH - 2 || r >= ECL_PATCH - 2;
          const int32_t want = edge ? at(o.x + c / 2, o.y + r / 2) : 20 + c + (3 * r) / 2;
          ASSERT_EQ(got, want) << o.x << "," << o.y << " mirror " << mirror << " at " << c << "," << r;
        }
      TAVREL_ecl_qfReleaseImage(&patch, nullptr);
    }
}

// One cascade scans both regions, the second mirrored, so a window that sits the same way on
// the eye in either patch must report the eye itself in both: the same hit maps to the frame
// position the sampler read for the shifted window's middle column, mirrored back for the second
// region. A centre taken at p + n / 2 is half a patch column off the other way in the mirrored
// region, which puts the two eyes a patch column (3 % of the eye distance) apart.
TEST(EyeEngine, MirroredRegionReportsTheSameWindowPlaceAsTheFirst) {
  const struct {
    int32_t x0, y0, rw, rh;
  } regions[] = {{40, 30, 180, 180}, {7, 11, 96, 90}, {0, 0, 150, 113}};
  for (const auto& g : regions)
    for (int32_t code = 1; code <= 4; ++code)
      for (int32_t region = 0; region < 2; ++region)
        for (int32_t hx : {4, 17, 30})
          for (int32_t n : {20, 23, 30}) {
            const EclBox hit{hx, 44 - hx, n, n};
            const EclBox m = TAVREL_ecl_DetectionToFrame(hit, region, code, g.x0, g.y0, g.rw, g.rh);
            double c = hit.x + ECL_PATCH / 30 + (n - 1) / 2.0;
            const double r = hit.y + ECL_PATCH / 40 + (n - 1) / 2.0;
            if (region == 1) c = ECL_PATCH - 1 - c;  // the sampler writes column c to 67 - c
            double X, Y;
            PatchToFrame(code, g.x0, g.y0, g.rw, g.rh, c, r, &X, &Y);
            ASSERT_LE(std::abs(m.x + (m.w >> 1) - X), 0.5 + 1e-9) << code << " " << region << " " << hx << " " << n;
            ASSERT_LE(std::abs(m.y + (m.h >> 1) - Y), 0.5 + 1e-9) << code << " " << region << " " << hx << " " << n;
          }
}

// Face boxes off the face, as a detector reports them now and then: the eye nearer the box's
// middle falls in the middle half of the face, where the two regions overlap, and both regions
// once kept it as their largest detection. The face then went on as found, with its two eyes
// a pixel apart. Box 1 must lie right of box 0 in the upright face, by a quarter of its width
// at least (the eyes of these faces lie further apart), in every orientation of the photo.
TEST(EyeEngine, FaceBoxesOffTheFaceStillGiveTwoSeparateEyes) {
  struct Case {
    const char* file;
    QVL_RECT r;  // in the upright photo
  } cases[] = {
      {"astronaut.png", {160, 66, 252, 158}},     {"astronaut.png", {170, 66, 262, 158}},
      {"astronaut.png", {140, 66, 232, 158}},     {"astronaut.png", {200, 66, 292, 158}},
      {"astronaut.png", {220, 66, 312, 158}},     {"grace_hopper.jpg", {120, 123, 323, 326}},
      {"grace_hopper.jpg", {109, 111, 296, 298}}, {"grace_hopper.jpg", {149, 111, 336, 298}},
      {"grace_hopper.jpg", {209, 111, 396, 298}}, {"grace_hopper.jpg", {229, 111, 416, 298}},
  };
  QX_TAVREL_ENGINE* e = nullptr;
  ASSERT_EQ(QX_TAVREL_InitialEngine(nullptr, &e), 0);
  for (const Case& c : cases) {
    nce::imageio::RgbImage up;
    std::string err;
    ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + c.file, &up, &err)) << err;
    for (int32_t code = 1; code <= 4; ++code) {
      const lmtest::Frame fr = lmtest::MakeFrame(lmtest::Turn(up, code), 0x701);
      QVL_RECT r = lmtest::TurnRect(c.r, up.width, up.height, code);
      int32_t orient = code;
      QX_TAVREL_FACES faces{&r, &orient, 1};
      QX_TAVREL_EYES eyes{};
      ASSERT_EQ(QX_TAVREL_EyeCenterLocation(e, &fr.f, &faces, &eyes, nullptr, nullptr), 0);
      ASSERT_EQ(eyes.pEyes[0].lBoxNum, 2);
      int64_t u[2];  // upright photo column of each centre
      for (int k = 0; k < 2; ++k) {
        const int32_t* b = eyes.pEyes[0].box[k];
        const int64_t X = b[0] + (b[2] >> 1), Y = b[1] + (b[3] >> 1);
        u[k] = code == 2 ? up.width - 1 - Y : code == 3 ? Y : code == 4 ? up.width - 1 - X : X;
      }
      EXPECT_GE(4 * (u[1] - u[0]), c.r.right - c.r.left)
          << c.file << " face (" << c.r.left << ", " << c.r.top << ") code " << code << ": eyes at columns " << u[0]
          << " and " << u[1];
    }
  }
  EXPECT_EQ(QX_TAVREL_UnInitialEngine(e), 0);
}

// Each orientation code lays its two eye regions over the same parts of the upright face, so
// the photo's eyes are found where the upright face has them, whichever way the frame is turned.
TEST(EyeEngine, TurnedFramesFindTheUprightEyes) {
  nce::imageio::RgbImage up;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &up, &err)) << err;
  const QVL_RECT face{180, 66, 272, 158};
  QX_TAVREL_ENGINE* e = nullptr;
  ASSERT_EQ(QX_TAVREL_InitialEngine(nullptr, &e), 0);
  int64_t ref[2][2] = {};
  for (int32_t code = 1; code <= 4; ++code) {
    const lmtest::Frame fr = lmtest::MakeFrame(lmtest::Turn(up, code), 0x701);
    QVL_RECT r = lmtest::TurnRect(face, up.width, up.height, code);
    int32_t orient = code;
    QX_TAVREL_FACES faces{&r, &orient, 1};
    QX_TAVREL_EYES eyes{};
    ASSERT_EQ(QX_TAVREL_EyeCenterLocation(e, &fr.f, &faces, &eyes, nullptr, nullptr), 0);
    ASSERT_EQ(eyes.pEyes[0].lBoxNum, 2) << code;
    for (int k = 0; k < 2; ++k) {
      const int32_t* b = eyes.pEyes[0].box[k];
      const int64_t X = b[0] + (b[2] >> 1), Y = b[1] + (b[3] >> 1);
      const int64_t u = code == 2 ? up.width - 1 - Y : code == 3 ? Y : code == 4 ? up.width - 1 - X : X;
      const int64_t v = code == 2 ? X : code == 3 ? up.height - 1 - X : code == 4 ? up.height - 1 - Y : Y;
      if (code == 1) ref[k][0] = u, ref[k][1] = v;
      EXPECT_NEAR(u, ref[k][0], 3) << "code " << code << " eye " << k;
      EXPECT_NEAR(v, ref[k][1], 3) << "code " << code << " eye " << k;
    }
  }
  EXPECT_EQ(QX_TAVREL_UnInitialEngine(e), 0);
}

// Faces of one call share the engine's cascade, storage and result buffers: each, whatever its
// code and size (the whole frame, a few pixels), gets what a call with it alone gives.
TEST(EyeEngine, FacesInOneCallGetWhatEachGetsAlone) {
  nce::imageio::RgbImage up;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &up, &err)) << err;
  QVL_RECT r[6] = {{180, 66, 272, 158}, {10, 10, 60, 60},   {170, 60, 290, 170},
                   {300, 300, 420, 430}, {0, 0, 511, 511}, {200, 100, 203, 104}};
  int32_t codes[6] = {1, 2, 3, 4, 2, 3};
  QX_TAVREL_ENGINE* e = nullptr;
  ASSERT_EQ(QX_TAVREL_InitialEngine(nullptr, &e), 0);
  for (uint32_t fmt : {0x701u, 0x801u, 0x601u}) {
    const lmtest::Frame fr = lmtest::MakeFrame(up, fmt);
    QX_TAVREL_FACES all{r, codes, 6};
    QX_TAVREL_EYES eyes{};
    ASSERT_EQ(QX_TAVREL_EyeCenterLocation(e, &fr.f, &all, &eyes, nullptr, nullptr), 0);
    const std::vector<QX_TAVREL_EYERESULT> together(eyes.pEyes, eyes.pEyes + 6);
    const std::vector<int32_t> flags(eyes.plFlags, eyes.plFlags + 6);
    const int32_t pairs = eyes.lTwoEyeNum;
    int32_t alonePairs = 0;
    for (int i = 5; i >= 0; --i) {
      QX_TAVREL_FACES one{&r[i], &codes[i], 1};
      QX_TAVREL_EYES alone{};
      ASSERT_EQ(QX_TAVREL_EyeCenterLocation(e, &fr.f, &one, &alone, nullptr, nullptr), 0);
      EXPECT_EQ(std::memcmp(&alone.pEyes[0], &together[i], sizeof(QX_TAVREL_EYERESULT)), 0)
          << std::hex << fmt << std::dec << " face " << i;
      EXPECT_EQ(alone.plFlags[0], flags[i]) << std::hex << fmt << std::dec << " face " << i;
      alonePairs += alone.lTwoEyeNum;
    }
    EXPECT_EQ(pairs, alonePairs) << std::hex << fmt;
  }
  EXPECT_EQ(QX_TAVREL_UnInitialEngine(e), 0);
}

// The dark-bar fallback on a box with nothing in it (a flat frame, or a small box on a plain part
// of the photo) once put both of its centres on one pixel and reported two eyes: its two eyes must
// lie apart across the upright face as well, by an eighth of its width at least.
TEST(EyeEngine, FallbackEyesLieApart) {
  nce::imageio::RgbImage up;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &up, &err)) << err;
  nce::imageio::RgbImage flat;
  flat.width = flat.height = 100;
  flat.rgb.assign(100 * 100 * 3, 128);
  struct Case {
    const nce::imageio::RgbImage* img;
    QVL_RECT r;  // in the upright picture
  } cases[] = {{&flat, {0, 0, 99, 99}}, {&up, {416, 288, 440, 312}}, {&up, {240, 224, 264, 248}}};
  QX_TAVREL_ENGINE* e = nullptr;
  ASSERT_EQ(QX_TAVREL_InitialEngine(nullptr, &e), 0);
  for (const Case& c : cases) {
    for (int32_t code = 1; code <= 4; ++code) {
      const lmtest::Frame fr = lmtest::MakeFrame(lmtest::Turn(*c.img, code), 0x701);
      QVL_RECT r = lmtest::TurnRect(c.r, c.img->width, c.img->height, code);
      int32_t orient = code;
      QX_TAVREL_FACES faces{&r, &orient, 1};
      QX_TAVREL_EYES eyes{};
      ASSERT_EQ(QX_TAVREL_EyeCenterLocation(e, &fr.f, &faces, &eyes, nullptr, nullptr), 0);
      if (eyes.pEyes[0].lBoxNum < 2) continue;
      int64_t u[2];
      for (int k = 0; k < 2; ++k) {
        const int32_t* b = eyes.pEyes[0].box[k];
        const int64_t X = b[0] + (b[2] >> 1), Y = b[1] + (b[3] >> 1);
        u[k] = code == 2 ? c.img->width - 1 - Y : code == 3 ? Y : code == 4 ? c.img->width - 1 - X : X;
      }
      EXPECT_GE(8 * (u[1] - u[0]), c.r.right - c.r.left)
          << "face (" << c.r.left << ", " << c.r.top << ") code " << code << ": eyes at columns " << u[0] << " and "
          << u[1];
    }
  }
  EXPECT_EQ(QX_TAVREL_UnInitialEngine(e), 0);
}

// Short of memory part way through a location, the engine answers 4 and gives back every block
// it took for the call; with room enough the same call succeeds. A hog block leaves only the
// room under test free in the pool.
TEST(EyeEngine, RunningOutOfMemoryAnswersFourAndLeaksNothing) {
  std::vector<uint8_t> buf(3u << 20);
  MHandle pool = MMemMgrCreate(buf.data(), buf.size());
  ASSERT_NE(pool, nullptr);
  const uint64_t empty = GetMaxAllocMemSize(pool);
  QX_TAVREL_ENGINE* e = nullptr;
  ASSERT_EQ(QX_TAVREL_InitialEngine(pool, &e), 0);
  GreyFrame g(200, 200, 180);
  for (int y = 76; y < 82; ++y)
    for (int x = 0; x < 200; ++x)
      if ((x > 50 && x < 80) || (x > 110 && x < 140)) g.px[y * 200 + x] = 40;
  QVL_RECT r[2] = {{20, 20, 170, 170}, {30, 10, 190, 180}};
  int32_t codes[2] = {1, 3};
  QX_TAVREL_FACES faces{r, codes, 2};
  const uint64_t engine = GetMaxAllocMemSize(pool);
  int failed = 0, done = 0;
  for (uint64_t room = 0; room < 400000; room += room < 20000 ? 1500 : 23000) {
    void* hog = room + 64 < engine ? MMemAlloc(pool, engine - room - 64) : nullptr;
    QX_TAVREL_EYES eyes{};
    const int32_t rc = QX_TAVREL_EyeCenterLocation(e, &g.f, &faces, &eyes, nullptr, nullptr);
    ASSERT_TRUE(rc == 0 || rc == 4) << room << " rc " << rc;
    failed += rc == 4;
    done += rc == 0;
    MMemFree(pool, hog);
    ASSERT_EQ(GetMaxAllocMemSize(pool), engine) << "blocks left after a call with " << room << " bytes free";
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(done, 0);
  EXPECT_EQ(QX_TAVREL_UnInitialEngine(e), 0);
  EXPECT_EQ(GetMaxAllocMemSize(pool), empty);
  // An engine that cannot be made leaves nothing behind either.
  for (uint64_t room : {1000u, 150000u, 306000u}) {
    void* hog = MMemAlloc(pool, empty - room);
    QX_TAVREL_ENGINE* none = reinterpret_cast<QX_TAVREL_ENGINE*>(&buf);
    EXPECT_EQ(QX_TAVREL_InitialEngine(pool, &none), 4) << room;
    EXPECT_EQ(none, nullptr);
    MMemFree(pool, hog);
    EXPECT_EQ(GetMaxAllocMemSize(pool), empty) << room;
  }
}


// A scan whose hits need more storage blocks than the pool can give answers with no result,
// with and without grouping, never with the hits it had room for: every window of the patch
// passes, so its 381 hits fill more than one block.
TEST(EyeCascade, AScanShortOfMemoryForItsHitsGivesNoResult) {
  std::mt19937 rng(7717);
  std::vector<uint8_t> px(ECL_PATCH * ECL_PATCH);
  for (uint8_t& v : px) v = static_cast<uint8_t>(20 + rng() % 200);
  qfImage patch{QF_IMAGE_HEADER_SIZE, ECL_PATCH, ECL_PATCH, QF_DEPTH_8U, 1, ECL_PATCH, px.data()};
  const std::vector<uint8_t> blob = OneWeakEyeBlob(1000, 0);
  eclLUTHidCascade* c = TAVREL_ecl_LoadLUTHidCascade(nullptr, blob.data(), static_cast<uint32_t>(blob.size()), 3, 1);
  ASSERT_NE(c, nullptr);
  auto hitsOf = [](const qfSeq* r) {
    std::vector<EclHit> v;
    for (int32_t i = 0; r && i < r->total; ++i) v.push_back(*static_cast<const EclHit*>(TAVREL_ecl_qfGetSeqElem(r, i, nullptr)));
    return v;
  };
  auto same = [](const std::vector<EclHit>& a, const std::vector<EclHit>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const EclHit& p, const EclHit& q) {
             return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height && p.w5 == q.w5;
           });
  };
  for (const int32_t minNeighbours : {0, 2}) {
    qfMemStorage* s = TAVREL_ecl_qfCreateMemStorage(0, nullptr);
    const std::vector<EclHit> want = hitsOf(TAVREL_ecl_HaarDetectObjects(&patch, c, s, nullptr, minNeighbours));
    TAVREL_ecl_qfReleaseMemStorage(&s, nullptr);
    ASSERT_FALSE(want.empty()) << minNeighbours;
    Pool pool(1u << 20);
    const RoomSweep n = SweepPoolRoom(pool, [&](MHandle h) {
      qfMemStorage* st = TAVREL_ecl_qfCreateMemStorage(0, h);
      if (!st) return RoomAnswer::kRefused;
      const qfSeq* r = TAVREL_ecl_HaarDetectObjects(&patch, c, st, h, minNeighbours);
      const RoomAnswer a = !r ? RoomAnswer::kRefused : same(hitsOf(r), want) ? RoomAnswer::kWhole : RoomAnswer::kWrong;
      TAVREL_ecl_qfReleaseMemStorage(&st, h);
      return a;
    });
    EXPECT_EQ(n.wrong, 0) << minNeighbours;
    EXPECT_GT(n.refused, 0) << minNeighbours;
    EXPECT_TRUE(n.whole) << minNeighbours;
    EXPECT_TRUE(n.poolKeptWhole) << minNeighbours;
  }
  TAVREL_ecl_ReleaseLUTHidCascade(&c, nullptr);
}

}  // namespace
