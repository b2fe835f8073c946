// The skin filters at the edges of their arguments: mask rectangles that are empty or start
// before the plane, scales so large that every weight is 0, mask ranges outside the mask,
// missing planes, and coordinates or levels whose products pass 32 or 64 bits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "qdm_fixture.h"
#include "skin/qdm_internal.h"

namespace {

using Filter = int32_t (*)(MHandle, const DM31_IMG*, DM31_IMG*, const DM31_MASK*, int64_t, int64_t);

// A 16 x 16 YUYV frame of one grey.
struct Yuyv16 {
  std::vector<uint8_t> px = std::vector<uint8_t>(32 * 16, 200);
  DM31_IMG img{};
  Yuyv16() {
    img.i32Width = 16, img.i32Height = 16, img.u32Format = DM31_FMT_YUYV, img.i32Pitch = 32;
    img.pu8Data = px.data();
  }
};

// An 8 x 8 mask of 255 on the heap, so that a read outside it is caught.
struct FullMask {
  std::vector<uint8_t> data = std::vector<uint8_t>(8 * 8, 255);
  DM31_MASK m{data.data(), 8, 8, 8, {0, 0, 8, 8}};
};

std::vector<uint8_t> Filtered(Filter f, QVL_RECT valid, int64_t s, int32_t* rc) {
  Yuyv16 fr;
  FullMask fm;
  fm.m.rcValid = valid;
  *rc = f(nullptr, &fr.img, &fr.img, &fm.m, s, 50);
  return fr.px;
}

TEST(MendReflectorBounds, MaskRectanglesAndScalesAtTheEdges) {
  const struct {
    const char* name;
    Filter f;
  } filters[] = {{"mend", DM31SkinMendByMaskEx}, {"reflector", DM31ReflectorEffectEx}};
  for (const auto& fl : filters) {
    SCOPED_TRACE(fl.name);
    int32_t rc = -1;
    const std::vector<uint8_t> input = Yuyv16().px, full = Filtered(fl.f, QVL_RECT{0, 0, 8, 8}, 2, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_NE(full, input);

    // A mask fresh from DM31MaskCreate has the rectangle (0, 0, 0, 0): the reads stay on the
    // plane and give the weights of its first pixel (here those of the full mask).
    EXPECT_EQ(Filtered(fl.f, QVL_RECT{0, 0, 0, 0}, 2, &rc), full);
    EXPECT_EQ(rc, 0);

    // Origin (-4, -4): mask columns and rows 4..7 cover image pixels 0..7; nothing is written
    // before the image and the rest of the frame keeps its bytes.
    const std::vector<uint8_t> neg = Filtered(fl.f, QVL_RECT{-4, -4, 4, 4}, 2, &rc);
    EXPECT_EQ(rc, 0);
    for (int y = 0; y < 16; ++y)
      for (int b = 0; b < 32; ++b) {
        const size_t i = size_t(y) * 32 + b;
        ASSERT_EQ(neg[i], (y < 8 && b < 16) ? full[i] : input[i]) << y << "," << b;
      }

    // Beyond a scale of 64 every bilinear weight is 0: success, nothing changed.
    for (int64_t s : {int64_t{65}, int64_t{1} << 32, int64_t{INT64_MAX}}) {
      EXPECT_EQ(Filtered(fl.f, QVL_RECT{0, 0, 8, 8}, s, &rc), input) << s;
      EXPECT_EQ(rc, 0) << s;
    }
    EXPECT_NE(Filtered(fl.f, QVL_RECT{0, 0, 8, 8}, 64, &rc), input);  // the last scale that still weighs
  }
}

TEST(SkinFilterBounds, MissingPlanesAreArgumentErrors) {
  uint8_t bandData[16 * 16];
  std::fill(std::begin(bandData), std::end(bandData), 255);
  const DM31_MASK band{bandData, 16, 16, 16, {0, 0, 16, 16}};
  FullMask fm;
  struct Case {
    const char* name;
    bool nullImage, nullMask;
    uint32_t format;
    int32_t (*call)(DM31_IMG*, const DM31_MASK*, const DM31_MASK*);
  } cases[] = {
      {"mend, image", true, false, DM31_FMT_YUYV,
       [](DM31_IMG* d, const DM31_MASK* m, const DM31_MASK*) { return DM31SkinMendByMaskEx(nullptr, d, d, m, 2, 50); }},
      {"mend, mask", false, true, DM31_FMT_YUYV,
       [](DM31_IMG* d, const DM31_MASK* m, const DM31_MASK*) { return DM31SkinMendByMaskEx(nullptr, d, d, m, 2, 50); }},
      {"reflector, image", true, false, DM31_FMT_YUYV,
       [](DM31_IMG* d, const DM31_MASK* m, const DM31_MASK*) { return DM31ReflectorEffectEx(nullptr, d, d, m, 2, 50); }},
      {"reflector, mask", false, true, DM31_FMT_YUYV,
       [](DM31_IMG* d, const DM31_MASK* m, const DM31_MASK*) { return DM31ReflectorEffectEx(nullptr, d, d, m, 2, 50); }},
      {"whiten, image", true, false, DM31_FMT_YUYV,
       [](DM31_IMG* d, const DM31_MASK*, const DM31_MASK* b) {
         return DM31SkinWhitenByMaskEx(nullptr, d, d, b, 30, 0, 0x968064);
       }},
      {"whiten NV12, image", true, false, DM31_FMT_YUV420LP,
       [](DM31_IMG* d, const DM31_MASK*, const DM31_MASK* b) {
         return DM31SkinWhitenByMaskEx(nullptr, d, d, b, 30, 0, 0x968064);
       }},
      {"whiten, band", false, true, DM31_FMT_YUYV,
       [](DM31_IMG* d, const DM31_MASK*, const DM31_MASK* b) {
         return DM31SkinWhitenByMaskEx(nullptr, d, d, b, 30, 0, 0x968064);
       }},
      {"foundation, image", true, false, DM31_FMT_YUYV,
       [](DM31_IMG* d, const DM31_MASK*, const DM31_MASK* b) {
         return DM31SkinFoundationByMaskEx(nullptr, d, d, b, 30, 0xABD7EF);
       }},
      {"foundation, band", false, true, DM31_FMT_YUYV,
       [](DM31_IMG* d, const DM31_MASK*, const DM31_MASK* b) {
         return DM31SkinFoundationByMaskEx(nullptr, d, d, b, 30, 0xABD7EF);
       }},
      {"bronzer, image", true, false, DM31_FMT_YUYV,
       [](DM31_IMG* d, const DM31_MASK*, const DM31_MASK* b) { return DM31SkinBronzerByMaskEx(nullptr, d, d, b, 50); }},
      {"bronzer, band", false, true, DM31_FMT_YUYV,
       [](DM31_IMG* d, const DM31_MASK*, const DM31_MASK* b) { return DM31SkinBronzerByMaskEx(nullptr, d, d, b, 50); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> px(16 * 32, 150);
    DM31_IMG img{};
    img.i32Width = 16, img.i32Height = 16, img.u32Format = k.format;
    img.i32Pitch = k.format == DM31_FMT_YUYV ? 32 : 16;
    img.pi32Pitch[0] = img.pi32Pitch[1] = 16;
    img.pu8Data = k.nullImage ? nullptr : px.data();
    DM31_MASK m = fm.m, b = band;
    if (k.nullMask) m.pu8Data = nullptr, b.pu8Data = nullptr;
    const std::vector<uint8_t> before = px;
    EXPECT_EQ(k.call(&img, &m, &b), DM31_ERR_ARG);
    EXPECT_EQ(px, before);
  }
}

// The filters that take a source, a destination and a mask record.
using RecordCall = int32_t (*)(const DM31_IMG*, DM31_IMG*, const DM31_MASK*);
struct RecordFilter {
  const char* name;
  RecordCall call;
};
const RecordFilter kRecordFilters[] = {
    {"mend", [](const DM31_IMG* s, DM31_IMG* d, const DM31_MASK* m) { return DM31SkinMendByMaskEx(nullptr, s, d, m, 2, 50); }},
    {"reflector",
     [](const DM31_IMG* s, DM31_IMG* d, const DM31_MASK* m) { return DM31ReflectorEffectEx(nullptr, s, d, m, 2, 50); }},
    {"whiten",
     [](const DM31_IMG* s, DM31_IMG* d, const DM31_MASK* m) {
       return DM31SkinWhitenByMaskEx(nullptr, s, d, m, 30, 40, 0x968064);
     }},
    {"foundation",
     [](const DM31_IMG* s, DM31_IMG* d, const DM31_MASK* m) {
       return DM31SkinFoundationByMaskEx(nullptr, s, d, m, 30, 0xABD7EF);
     }},
    {"bronzer",
     [](const DM31_IMG* s, DM31_IMG* d, const DM31_MASK* m) { return DM31SkinBronzerByMaskEx(nullptr, s, d, m, 50); }},
};

// A missing source, destination or mask record is refused before any of them is read.
TEST(SkinFilterBounds, MissingRecordsAreArgumentErrors) {
  for (const auto& f : kRecordFilters) {
    SCOPED_TRACE(f.name);
    Yuyv16 fr;
    FullMask fm;
    const std::vector<uint8_t> before = fr.px;
    EXPECT_EQ(f.call(nullptr, &fr.img, &fm.m), DM31_ERR_ARG);
    EXPECT_EQ(f.call(&fr.img, nullptr, &fm.m), DM31_ERR_ARG);
    EXPECT_EQ(f.call(&fr.img, &fr.img, nullptr), DM31_ERR_ARG);
    EXPECT_EQ(fr.px, before);
  }
}

// These filters work on the destination's pixels: a destination other than the source would
// be filtered from its own old content, so it is refused and left as it was. A second record
// of the same pixels is the same image and is filtered.
TEST(SkinFilterBounds, ADestinationOtherThanTheSourceIsRefused) {
  for (const auto& f : kRecordFilters) {
    SCOPED_TRACE(f.name);
    Yuyv16 src, dst;
    for (size_t i = 0; i < src.px.size(); ++i) src.px[i] = i % 2 == 0 ? 150 : i % 4 == 1 ? 110 : 155;
    FullMask fm;
    const std::vector<uint8_t> srcBefore = src.px, dstBefore = dst.px;
    EXPECT_EQ(f.call(&src.img, &dst.img, &fm.m), DM31_ERR_ARG);
    EXPECT_EQ(src.px, srcBefore);
    EXPECT_EQ(dst.px, dstBefore);
    DM31_IMG alias = src.img;
    EXPECT_EQ(f.call(&src.img, &alias, &fm.m), 0);
    EXPECT_NE(src.px, srcBefore);
  }
}

TEST(MaskUpscaleBounds, RangesOutsideTheMaskAreRefused) {
  std::vector<uint8_t> md(4 * 4, 100);
  md[3 * 4 + 0] = 200;  // last row: 200 100 100 100
  const DM31_MASK m{md.data(), 4, 4, 4, {0, 0, 4, 4}};
  constexpr int64_t kHuge = int64_t{1} << 62;
  const struct Case {
    const char* name;
    QVL_POINT p0, p1;
    int64_t s;
    int32_t rc;
  } cases[] = {
      {"columns reversed", {3, 0}, {1, 2}, 2, DM31_ERR_ARG},
      {"rows past the mask", {0, 0}, {4, 20}, 2, DM31_ERR_ARG},
      {"columns past the mask", {2, 0}, {5, 1}, 2, DM31_ERR_ARG},
      {"column before the mask", {-1, 0}, {2, 2}, 2, DM31_ERR_ARG},
      {"row before the mask", {0, -1}, {2, 2}, 2, DM31_ERR_ARG},
      {"rows reversed", {0, 3}, {2, 1}, 2, DM31_ERR_ARG},
      {"rows without a column", {0, 0}, {0, 2}, 2, DM31_ERR_ARG},
      {"band size past 64 bits", {0, 0}, {4, 4}, kHuge, DM31_ERR_ARG},
      {"no cell, scale 2^32", {0, 0}, {0, 0}, int64_t{1} << 32, 0},
      {"no cell, scale past 64 bits squared", {0, 0}, {0, 0}, kHuge, 0},
      {"whole mask", {0, 0}, {4, 4}, 2, 0},
      {"remainder band under the last row", {0, 4}, {4, 4}, 2, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> out(64 * 64, 7);
    DM31_MASK band{out.data(), 64, 64, 64, {0, 0, 64, 64}};
    const std::vector<uint8_t> before = out;
    ASSERT_EQ(DM31MaskUpscale(nullptr, &m, k.p0, k.p1, k.s, &band), k.rc);
    if (k.rc != 0) {
      EXPECT_EQ(out, before);
    }
  }
  // The remainder band fades the last mask row: its first row is that row at scale 2, its
  // last row close to 0.
  std::vector<uint8_t> out(64 * 8, 7);
  DM31_MASK band{out.data(), 64, 8, 8, {0, 0, 8, 8}};
  ASSERT_EQ(DM31MaskUpscale(nullptr, &m, QVL_POINT{0, 4}, QVL_POINT{4, 4}, 2, &band), 0);
  EXPECT_EQ(out[0], 200);
  EXPECT_EQ(out[1], 150);
  EXPECT_EQ(out[2], 100);
  EXPECT_EQ(out[7], 50);  // the last column fades toward 0
  EXPECT_LT(out[7 * 64 + 0], 30);
}

TEST(ComplexionCurves, ControlPointsPastThirtyTwoBits) {
  // Each point's x and y are worked out over 64 bits; the answers follow from the curve's
  // formula by hand.
  std::vector<int64_t> zeros(256, 0), identity(256);
  for (int i = 0; i < 256; ++i) identity[i] = i;
  identity[255] = 254;  // x = 255 is never reached: it takes its left neighbour
  identity[0] = 0;
  const struct Case {
    const char* name;
    QVL_POINT p1, p2;
    const std::vector<int64_t>* want;
  } cases[] = {
      // x(i) = 65536 i + ...: only i = 0 lands on the table, with y = 0, and fills the rest.
      {"512 x1 past 32 bits", {(1 << 23) + 1, 100}, {(1 << 24) + 255, 255}, &zeros},
      {"2 x1 past 32 bits", {1 << 30, 7}, {INT32_MAX, 9}, &zeros},
      // x(i) is i or i - 1; y(i) leaves the table for every i > 0, so the entries keep i.
      {"512 y1 past 32 bits", {128, (1 << 23) + 1}, {255, (1 << 24) + 255}, &identity},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<int64_t> e(256, -1);
    ASSERT_EQ(DM31CurveFromBezier(nullptr, 0, k.p1, k.p2, e.data()), 0);
    EXPECT_EQ(e, *k.want);
  }
}

TEST(ComplexionKernels, RuddyLevelsFarBelowZeroGiveOneTable) {
  // Every negative ruddy level gives the same gain; the lowest one must not overflow on the way.
  auto run = [](int64_t R) {
    std::vector<uint8_t> px(16 * 4);
    for (size_t i = 0; i < px.size(); i += 4) px[i] = 150, px[i + 1] = 110, px[i + 2] = 160, px[i + 3] = 170;
    std::vector<uint8_t> mk(8 * 4, 255);
    DM31_IMG img{};
    img.i32Width = 8, img.i32Height = 4, img.u32Format = DM31_FMT_YUYV, img.i32Pitch = 16, img.pu8Data = px.data();
    DM31_MASK band{mk.data(), 8, 8, 4, {0, 0, 8, 4}};
    EXPECT_EQ(DM31SkinWhitenByMaskEx(nullptr, &img, &img, &band, 30, R, 0x968064), 0);
    return px;
  };
  const std::vector<uint8_t> low = run(-1000);
  for (int64_t R : {int64_t{INT64_MIN}, int64_t{INT64_MIN} / 200, int64_t{INT64_MIN} / 255}) EXPECT_EQ(run(R), low) << R;
}

// The reference colour comes from the face of the largest area, worked out in 128 bits: a face
// spanning the whole 32-bit range outweighs a small one, fails the checks and leaves the default
// colour, as does a wide face whose width still fits 32 bits.
TEST(SkinComplexion, LargestFaceAreaPastThirtyTwoBits) {
  using namespace qdmtest;
  auto run = [](std::vector<QVL_RECT> faces) {
    Frame fr(QDM_IDX_YUYV, Flat(64, 64, 170, 100, 170));
    Ctx c;
    std::vector<int64_t> rolls(faces.size(), 0);
    QdmFaces f{faces.data(), rolls.data(), nullptr, static_cast<int64_t>(faces.size()), 0};
    EXPECT_EQ(QDM_ResetFacesInImage(c, fr.img(), &f), 0);
    std::vector<uint8_t> ones(32 * 32, 255);
    QDM_IMG m{};
    m.i32Width = 32, m.i32Height = 32, m.i32Pitch = 32, m.pu8Data = ones.data();
    EXPECT_EQ(QDM_SkinMaskSet(c, &m), 0);
    QDM_SetSkinComplexionLevel(c, 50, 0);
    EXPECT_EQ(QDM_SkinComplexion(c, fr.img(), fr.img()), 0);
    return fr.Bytes();
  };
  const QVL_RECT small{0, 0, 32, 32};
  const auto fromSmall = run({small});
  const auto wideFits = run({small, QVL_RECT{-(1 << 30), 0, (1 << 30) - 1, 10}});
  ASSERT_NE(wideFits, fromSmall);
  EXPECT_EQ(run({small, QVL_RECT{INT32_MIN, 0, INT32_MAX, 10}}), wideFits);
  EXPECT_EQ(run({small, QVL_RECT{0, INT32_MIN, 10, INT32_MAX}}), wideFits);
  // Both sides near 2^32: the area needs more than 64 bits.
  EXPECT_EQ(run({small, QVL_RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}), wideFits);
}

}  // namespace
