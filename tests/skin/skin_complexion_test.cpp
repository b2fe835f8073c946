// Complexion, ruddiness, foundation and bronzer on a real face and the worked values of their
// curves and kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "qdm_fixture.h"
#include "skin/qdm_internal.h"

extern "C" int32_t _SkinFoundationByMask_YUYV(MHandle, uint8_t* data, int64_t pitch, const uint8_t* mask, int64_t mpitch,
                                              int64_t width, int64_t height, int64_t f, uint32_t target);

namespace {

using namespace qdmtest;

struct Tinted {
  Yuv444 photo;
  std::vector<uint8_t> before;
  double y = 0, u = 0, v = 0;  // means over the cheek patches after the call
  int32_t rc = 0;
};

// One call of QDM_SkinComplexion on a photo with its mask; levels set by `set`.
template <class F>
Tinted Complexion(uint32_t index, F&& set) {
  Tinted r;
  EXPECT_TRUE(LoadPhoto(kHopper.file, &r.photo));
  Frame fr(index, r.photo);
  Ctx c;
  QVL_POINT pts[16];
  std::copy(kHopper.outline, kHopper.outline + 16, pts);
  OutlineRef o{pts, 16};
  EXPECT_EQ(ResetOne(c, fr.img(), kHopper.face, 0, &o), 0);
  QDM_SetSkinComplexionLevel(c, 0, 0);
  set(c.c);
  r.before = fr.Bytes();
  r.rc = QDM_SkinComplexion(c, fr.img(), fr.img());
  int n = 0;
  for (const QVL_RECT& q : {kHopper.leftCheek, kHopper.rightCheek})
    for (int y = q.top; y < q.bottom; ++y)
      for (int x = q.left; x < q.right; ++x) r.y += fr.Y(x, y), r.u += fr.U(x, y), r.v += fr.V(x, y), ++n;
  r.y /= n, r.u /= n, r.v /= n;
  if (fr.Bytes() == r.before) r.before.clear();  // marks "unchanged"
  return r;
}

TEST(SkinComplexion, WhitenRaisesSkinLumaWithTheLevel) {
  for (uint32_t index : {QDM_IDX_YUYV, QDM_IDX_YUV420LP, QDM_IDX_YUV420VU}) {
    SCOPED_TRACE(index);
    double prev = Complexion(index, [](QdmSkinCtx*) {}).y;
    for (int64_t level : {20, 50, 80, 100}) {
      const Tinted r = Complexion(index, [&](QdmSkinCtx* c) { QDM_SetSkinComplexionLevel(c, level, 0); });
      ASSERT_EQ(r.rc, 0);
      EXPECT_GT(r.y, prev + 1) << level;
      prev = r.y;
    }
  }
}

TEST(SkinComplexion, RuddyAndFoundationMoveChromaTowardTheirColours) {
  const Tinted base = Complexion(QDM_IDX_YUYV, [](QdmSkinCtx*) {});
  const Tinted ruddy = Complexion(QDM_IDX_YUYV, [](QdmSkinCtx* c) { QDM_SetSkinRuddyLevel(c, 100); });
  // The push lifts blue far more than red on skin: less yellow.
  EXPECT_GT(ruddy.u, base.u + 0.5);
  EXPECT_GE(ruddy.v, base.v - 1.0);
  // Foundation toward a blue-ish colour and toward a warm one: chroma follows.
  uint32_t yuv = 0;
  for (uint32_t colour : {0xE08040u, 0x4080E0u}) {
    const Tinted f = Complexion(QDM_IDX_YUYV, [&](QdmSkinCtx* c) {
      QDM_SetSkinComplexionColor(c, colour);
      QDM_SetSkinComplexionLevel(c, 0, 100);
    });
    DM31RGB2YUV((colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16), &yuv);
    const double ut = (yuv >> 8) & 0xFF, vt = yuv & 0xFF;
    EXPECT_LT(std::abs(f.u - ut), std::abs(base.u - ut) - 1) << std::hex << colour;
    EXPECT_LT(std::abs(f.v - vt), std::abs(base.v - vt) - 1) << std::hex << colour;
  }
}

TEST(SkinComplexion, LevelsZeroAndUnchangedFormats) {
  EXPECT_TRUE(Complexion(QDM_IDX_YUYV, [](QdmSkinCtx*) {}).before.empty());
  const Tinted planar = Complexion(QDM_IDX_YUV420Planar, [](QdmSkinCtx* c) { QDM_SetSkinComplexionLevel(c, 80, 80); });
  EXPECT_EQ(planar.rc, 0);
  EXPECT_TRUE(planar.before.empty());
}

TEST(SkinComplexion, RefusesRecordsAndFramesSmallerThanTheMask) {
  Frame a(QDM_IDX_YUYV, Flat(320, 240, 150, 110, 155));
  Ctx c;
  EXPECT_EQ(QDM_SkinComplexion(nullptr, a.img(), a.img()), DM31_ERR_ARG);
  Frame a2(QDM_IDX_YUYV, Flat(320, 240, 150, 110, 155));
  EXPECT_EQ(QDM_SkinComplexion(c, a.img(), a2.img()), DM31_ERR_ARG);  // not the same record
  ASSERT_EQ(ResetOne(c, a.img(), QVL_RECT{100, 60, 200, 180}), 0);
  ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, nullptr), 0);
  // The mask was made from a 320 x 240 frame; a frame narrower or lower than that is refused,
  // not overrun.
  struct Size {
    int w, h;
  };
  for (const Size& k : {Size{160, 120}, Size{318, 240}, Size{320, 238}}) {
    Frame b(QDM_IDX_YUYV, Flat(k.w, k.h, 150, 110, 155));
    const auto before = b.Bytes();
    EXPECT_EQ(QDM_SkinComplexion(c, b.img(), b.img()), DM31_ERR_ARG) << k.w << "x" << k.h;
    EXPECT_EQ(b.Bytes(), before) << k.w << "x" << k.h;
  }
}

// A mask set by hand can have an odd scale; a skin box whose first column falls on an odd
// image column must still pair each luma with its own U and V.
TEST(SkinComplexion, FoundationKeepsChromaPairsWhateverTheMaskColumn) {
  for (int scale : {1, 3}) {
    uint8_t u[2] = {}, v[2] = {};
    for (int odd : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " left column odd " << odd);
      Frame fr(QDM_IDX_YUYV, Flat(240, 160, 150, 110, 155));
      Ctx c;
      ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{60, 40, 180, 120}), 0);
      const int mw = 240 / scale, mh = 160 / scale, left = (mw / 4) | 1;
      std::vector<uint8_t> mask(size_t(mw) * mh, 0);
      for (int y = mh / 4; y < 3 * mh / 4; ++y)
        for (int x = left - 1 + odd; x < 3 * mw / 4; ++x) mask[size_t(y) * mw + x] = 255;
      QDM_IMG m{};
      m.i32Width = mw, m.i32Height = mh, m.i32Pitch = mw, m.pu8Data = mask.data();
      ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0);
      QDM_SetSkinComplexionLevel(c, 0, 100);
      QDM_SetSkinComplexionColor(c, 0x0000FF);
      ASSERT_EQ(QDM_SkinComplexion(c, fr.img(), fr.img()), 0);
      u[odd] = fr.U(120, 80), v[odd] = fr.V(120, 80);
    }
    EXPECT_NE(v[0], 155) << scale;  // the foundation reached the pixel
    EXPECT_EQ(u[1], u[0]) << scale;
    EXPECT_EQ(v[1], v[0]) << scale;
  }
}

// The filtered rows are rounded out to whole groups of four: whatever row the skin ends on,
// its last row is tinted and the rows below it are not.
TEST(SkinComplexion, FoundationReachesTheLastSkinRowWhereverItEnds) {
  for (int bottom = 57; bottom <= 64; ++bottom) {
    SCOPED_TRACE(testing::Message() << "skin rows 40 .. " << bottom - 1);
    Frame fr(QDM_IDX_YUYV, Flat(240, 160, 150, 110, 155));
    Ctx c;
    ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{60, 40, 180, 120}), 0);
    std::vector<uint8_t> mask(size_t(240) * 160, 0);
    for (int y = 40; y < bottom; ++y)
      for (int x = 60; x < 180; ++x) mask[size_t(y) * 240 + x] = 255;
    QDM_IMG m{};
    m.i32Width = 240, m.i32Height = 160, m.i32Pitch = 240, m.pu8Data = mask.data();
    ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0);
    QDM_SetSkinComplexionLevel(c, 0, 100);
    QDM_SetSkinComplexionColor(c, 0x0000FF);
    ASSERT_EQ(QDM_SkinComplexion(c, fr.img(), fr.img()), 0);
    EXPECT_NE(fr.V(120, bottom - 1), 155);
    EXPECT_EQ(fr.V(120, bottom - 1), fr.V(120, 40));
    for (int y = bottom; y < 160; ++y) ASSERT_EQ(fr.V(120, y), 155) << y;
  }
}

// The foundation level F reaches the kernel as the weight F x F / 250 + 20, and not at all while
// that is 20 (F below 16): every skin pixel then comes out as the kernel alone gives it.
TEST(SkinComplexion, FoundationLevelSetsTheKernelWeight) {
  for (int64_t F : {15, 16, 22, 23, 100}) {
    SCOPED_TRACE(F);
    Frame fr(QDM_IDX_YUYV, Flat(240, 160, 150, 110, 155));
    Ctx c;
    ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{60, 40, 180, 120}), 0);
    std::vector<uint8_t> mask(size_t(240) * 160, 255);
    QDM_IMG m{};
    m.i32Width = 240, m.i32Height = 160, m.i32Pitch = 240, m.pu8Data = mask.data();
    ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0);
    QDM_SetSkinComplexionLevel(c, 0, F);
    QDM_SetSkinComplexionColor(c, 0x0000FF);
    ASSERT_EQ(QDM_SkinComplexion(c, fr.img(), fr.img()), 0);
    uint8_t px[4] = {150, 110, 150, 155};
    const uint8_t mk[2] = {255, 255};
    DM31_IMG img{};
    img.i32Width = 2, img.i32Height = 1, img.u32Format = DM31_FMT_YUYV, img.i32Pitch = 4, img.pu8Data = px;
    const DM31_MASK band{const_cast<uint8_t*>(mk), 2, 2, 1, {0, 0, 2, 1}};
    const int64_t f = F * F / 250 + 20;
    if (f > 20) {
      ASSERT_EQ(DM31SkinFoundationByMaskEx(nullptr, &img, &img, &band, f, 0x0000FF), 0);
    }
    for (const QVL_POINT q : {QVL_POINT{0, 0}, QVL_POINT{121, 80}, QVL_POINT{239, 159}}) {
      EXPECT_EQ(fr.Y(q.x, q.y), px[0]) << q.x << "," << q.y;
      EXPECT_EQ(fr.U(q.x, q.y), px[1]) << q.x << "," << q.y;
      EXPECT_EQ(fr.V(q.x, q.y), px[3]) << q.x << "," << q.y;
    }
  }
}

// Skin that reaches the bottom of a mask whose height is not a multiple of four is tinted down
// to the frame's last row, as whitening already is: a 720p frame's mask of 90 rows at scale 8
// once left a 16-row band at the bottom untouched by bronzer and foundation.
TEST(SkinComplexion, BronzerAndFoundationReachTheMasksLastRows) {
  const struct {
    int w, h, scale, skinTop;  // skinTop in mask rows
  } cases[] = {{240, 162, 1, 120}, {240, 162, 1, 159}, {1280, 720, 8, 60}, {320, 200, 4, 40}};
  for (const auto& c : cases) {
    for (const bool bronzer : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " at scale " << c.scale
                                      << (bronzer ? ", bronzer" : ", foundation"));
      Frame fr(QDM_IDX_YUYV, Flat(c.w, c.h, 150, 110, 155));
      Ctx ctx;
      ASSERT_EQ(ResetOne(ctx, fr.img(), QVL_RECT{c.w / 4, c.h / 4, 3 * c.w / 4, 3 * c.h / 4}), 0);
      const int mw = c.w / c.scale, mh = c.h / c.scale;
      std::vector<uint8_t> mask(size_t(mw) * mh, 0);
      for (int y = c.skinTop; y < mh; ++y)
        for (int x = mw / 4; x < 3 * mw / 4; ++x) mask[size_t(y) * mw + x] = 255;
      QDM_IMG m{};
      m.i32Width = mw, m.i32Height = mh, m.i32Pitch = mw, m.pu8Data = mask.data();
      ASSERT_EQ(QDM_SkinMaskSet(ctx, &m), 0);
      if (bronzer)
        QDM_SetSkinBronzerLevel(ctx, 80);
      else
        QDM_SetSkinComplexionLevel(ctx, 0, 100), QDM_SetSkinComplexionColor(ctx, 0x0000FF);
      ASSERT_EQ(QDM_SkinComplexion(ctx, fr.img(), fr.img()), 0);
      const int x = c.w / 2, top = c.skinTop * c.scale;
      const int first = bronzer ? fr.Y(x, top) : fr.V(x, top);
      EXPECT_NE(first, bronzer ? 150 : 155);
      for (int y = top; y < c.h; ++y) ASSERT_EQ(bronzer ? fr.Y(x, y) : fr.V(x, y), first) << "row " << y;
    }
  }
}

// In all-skin mode the rows below the mask get a fading band of their own. A host mask can
// give an odd scale, so that the mask's rows end on an odd frame row: on 4:2:0 frames that row
// is whitened with the band below, in the 2 x 2 blocks of its chroma row, like every other row.
TEST(SkinComplexion, AllSkinRowsBelowAnOddScaleMaskAreWhitenedAlike) {
  const struct {
    uint32_t index;
    int scale;
  } cases[] = {{QDM_IDX_YUV420LP, 3}, {QDM_IDX_YUV420VU, 3}, {QDM_IDX_YUV420LP, 5}, {QDM_IDX_YUYV, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " at scale " << c.scale);
    const int mw = 4, mh = 5;  // mask rows end on frame row 5 x scale, an odd one
    Frame fr(c.index, Flat(mw * c.scale + 1, mh * c.scale + 5, 128, 128, 128));
    Ctx ctx(QDM_FLAG_ALLSKIN);
    const QdmFaces none{nullptr, nullptr, nullptr, 0, 0};
    ASSERT_EQ(QDM_ResetFacesInImage(ctx, fr.img(), &none), 0);
    std::vector<uint8_t> mask(size_t(mw) * mh, 255);
    QDM_IMG m{};
    m.i32Width = mw, m.i32Height = mh, m.i32Pitch = mw, m.pu8Data = mask.data();
    ASSERT_EQ(QDM_SkinMaskSet(ctx, &m), 0);
    QDM_SetSkinComplexionLevel(ctx, 50, 0);
    ASSERT_EQ(QDM_SkinComplexion(ctx, fr.img(), fr.img()), 0);
    // Complexion 50 takes grey 128 to 150 wherever the band mask is full, the fade included
    // (the tone curves do not depend on the mask).
    for (int y = 0; y < fr.height(); ++y) ASSERT_EQ(fr.Y(0, y), 150) << "row " << y;
  }
}

// Levels far past 0..100 from a host: every filter answers 0 without overflowing, and where
// its output has saturated (all but the whitening and bronzer curves) the bytes are those of
// a level that was already large enough.
TEST(SkinServices, LevelsFarPastTheRangeSaturate) {
  using Setter = void (*)(QdmSkinCtx*, int64_t);
  using Filter = int32_t (*)(QdmSkinCtx*, const QDM_IMG*, QDM_IMG*);
  const Filter soften = [](QdmSkinCtx* c, const QDM_IMG* s, QDM_IMG* d) { return QDM_SkinSoften(c, s, d); };
  const Filter complexion = [](QdmSkinCtx* c, const QDM_IMG* s, QDM_IMG* d) { return QDM_SkinComplexion(c, s, d); };
  const Filter mend = [](QdmSkinCtx* c, const QDM_IMG* s, QDM_IMG* d) { return QDM_SkinMend(c, s, d); };
  const Filter reflector = [](QdmSkinCtx* c, const QDM_IMG* s, QDM_IMG* d) { return QDM_ReflectorEffect(c, s, d); };
  constexpr int64_t kMax = INT64_MAX;
  struct Case {
    const char* name;
    Setter set;
    Filter run;
    int64_t level, saturated;  // saturated 0: only the result is checked
  } cases[] = {
      {"soften", [](QdmSkinCtx* c, int64_t v) { QDM_SetSoftenLevel(c, v); }, soften, kMax, int64_t{1} << 21},
      {"soften 1e8", [](QdmSkinCtx* c, int64_t v) { QDM_SetSoftenLevel(c, v); }, soften, 100000000, int64_t{1} << 21},
      {"white", [](QdmSkinCtx* c, int64_t v) { QDM_SetSkinWhiteLevel(c, v); }, soften, kMax, 1000},
      {"black", [](QdmSkinCtx* c, int64_t v) { QDM_SetSkinBlackLevel(c, v); }, soften, kMax, 1000},
      {"soften far below 0", [](QdmSkinCtx* c, int64_t v) { QDM_SetSoftenLevel(c, v), QDM_SetSkinWhiteLevel(c, 20); },
       soften, INT64_MIN, 0},
      // A negative white or black gain changes nothing; the soften level keeps the call going.
      {"white far below 0", [](QdmSkinCtx* c, int64_t v) { QDM_SetSoftenLevel(c, 40), QDM_SetSkinWhiteLevel(c, v); },
       soften, INT64_MIN, -1},
      {"black far below 0", [](QdmSkinCtx* c, int64_t v) { QDM_SetSoftenLevel(c, 40), QDM_SetSkinBlackLevel(c, v); },
       soften, INT64_MIN, -1},
      {"complexion", [](QdmSkinCtx* c, int64_t v) { QDM_SetSkinComplexionLevel(c, v, 0); }, complexion, kMax, 0},
      {"complexion far below 0", [](QdmSkinCtx* c, int64_t v) { QDM_SetSkinComplexionLevel(c, v, 0), QDM_SetSkinRuddyLevel(c, 50); },
       complexion, INT64_MIN, 0},
      {"ruddy", [](QdmSkinCtx* c, int64_t v) { QDM_SetSkinRuddyLevel(c, v); }, complexion, kMax, 1000},
      {"foundation", [](QdmSkinCtx* c, int64_t v) { QDM_SetSkinComplexionLevel(c, 0, v); }, complexion, kMax, int64_t{1} << 27},
      {"foundation 1e9", [](QdmSkinCtx* c, int64_t v) { QDM_SetSkinComplexionLevel(c, 0, v); }, complexion, 1000000000, int64_t{1} << 27},
      {"bronzer", [](QdmSkinCtx* c, int64_t v) { QDM_SetSkinBronzerLevel(c, v); }, complexion, kMax, 0},
      {"mend", [](QdmSkinCtx* c, int64_t v) { QDM_SetSkinMendLevel(c, v); }, mend, kMax, int64_t{1} << 34},
      {"reflector", [](QdmSkinCtx* c, int64_t v) { QDM_SetReflectorLevel(c, v); }, reflector, kMax, int64_t{1} << 31},
      {"reflector 1e17", [](QdmSkinCtx* c, int64_t v) { QDM_SetReflectorLevel(c, v); }, reflector, 100000000000000000, int64_t{1} << 31},
  };
  Yuv444 pic = Flat(320, 240, 150, 110, 155);
  uint32_t r = 99;
  for (auto& y : pic.y) r = r * 1103515245u + 12345u, y = uint8_t(120 + ((r >> 16) % 61));
  auto run = [&](const Case& k, int64_t level) {
    Frame fr(QDM_IDX_YUYV, pic);
    Ctx c;
    EXPECT_EQ(ResetOne(c, fr.img(), QVL_RECT{100, 50, 250, 200}), 0);
    QDM_SetSoftenLevel(c, 0);
    QDM_SetSkinComplexionLevel(c, 0, 0);
    k.set(c, level);
    EXPECT_EQ(k.run(c, fr.img(), fr.img()), 0);
    return fr.Bytes();
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto far = run(k, k.level);
    if (k.saturated) {
      EXPECT_EQ(far, run(k, k.saturated));
    }
  }
}

TEST(ComplexionCurves, WorkedValues) {
  int64_t bz[256];
  ASSERT_EQ(DM31CurveFromBezier(nullptr, 0, QVL_POINT{100, 250}, QVL_POINT{250, 255}, bz), 0);
  struct Pair {
    int i, v;
  };
  for (const Pair& k : {Pair{16, 38}, Pair{64, 127}, Pair{128, 204}, Pair{200, 246}, Pair{255, 255}})
    EXPECT_EQ(bz[k.i], k.v) << k.i;
  // From x 143 on the curve steps over entries; each is interpolated between its neighbours, so the
  // curve never falls.
  for (int i = 1; i < 256; ++i) EXPECT_LE(bz[i - 1], bz[i]) << i;
  uint8_t E[256], N[256];
  _EnhanceContrast(50, E);
  for (const Pair& k : {Pair{32, 20}, Pair{64, 48}, Pair{100, 89}, Pair{127, 126}, Pair{128, 128}, Pair{160, 172},
                        Pair{192, 207}, Pair{224, 235}})
    EXPECT_EQ(E[k.i], k.v) << "E " << k.i;
  _GetObjNearValue(10, N, 0);
  for (const Pair& k : {Pair{0, 0}, Pair{5, 9}, Pair{10, 10}, Pair{20, 10}, Pair{50, 11}, Pair{100, 22},
                        Pair{128, 37}, Pair{200, 123}, Pair{255, 253}})
    EXPECT_EQ(N[k.i], k.v) << "N " << k.i;
}

// Foundation and bronzer change only YUYV; the other YUV layouts succeed untouched and any other
// format is refused.
TEST(ComplexionKernels, FoundationAndBronzerFormats) {
  struct Case {
    uint32_t format;
    int32_t rc;
    bool changes;
  };
  for (const Case& k : {Case{DM31_FMT_YUYV, 0, true}, Case{DM31_FMT_YUV420LP, 0, false}, Case{DM31_FMT_UYVY, 0, false},
                        Case{DM31_FMT_RGB, DM31_ERR_FORMAT, false}, Case{DM31_FMT_YUV, DM31_ERR_FORMAT, false}}) {
    for (int kernel = 0; kernel < 2; ++kernel) {
      SCOPED_TRACE(testing::Message() << std::hex << k.format << (kernel ? " bronzer" : " foundation"));
      std::vector<uint8_t> px(8 * 4, 150), mk(4 * 4, 255);
      DM31_IMG img{};
      img.i32Width = 4, img.i32Height = 4, img.u32Format = k.format, img.i32Pitch = 8, img.pu8Data = px.data();
      DM31_MASK band{mk.data(), 4, 4, 4, {0, 0, 4, 4}};
      const int32_t rc = kernel ? DM31SkinBronzerByMaskEx(nullptr, &img, &img, &band, 50)
                                : DM31SkinFoundationByMaskEx(nullptr, &img, &img, &band, 60, 0x2040C0);
      EXPECT_EQ(rc, k.rc);
      EXPECT_EQ(px != std::vector<uint8_t>(8 * 4, 150), k.changes);
    }
  }
}

// One YUYV pair of the given lumas under a mask of 255 through a kernel.
std::pair<int, int> PairThrough(int y0, int y1, int m0, int m1, int kernel, int64_t level, uint32_t colour = 0) {
  uint8_t px[4] = {static_cast<uint8_t>(y0), 128, static_cast<uint8_t>(y1), 128};
  uint8_t mk[4] = {static_cast<uint8_t>(m0), static_cast<uint8_t>(m1), 0, 0};
  DM31_IMG img{};
  img.i32Width = 2, img.i32Height = 1, img.u32Format = DM31_FMT_YUYV, img.i32Pitch = 4, img.pu8Data = px;
  DM31_MASK band{mk, 4, 2, 1, {0, 0, 2, 1}};
  if (kernel == 0) EXPECT_EQ(DM31SkinBronzerByMaskEx(nullptr, &img, &img, &band, level), 0);
  else if (kernel == 1) EXPECT_EQ(DM31SkinFoundationByMaskEx(nullptr, &img, &img, &band, level, colour), 0);
  else {
    EXPECT_EQ(DM31SkinWhitenByMaskEx(nullptr, &img, &img, &band, level, 0, 0x968064), 0);
    px[1] = px[3] = 128;
  }
  return {px[0], px[2]};
}

TEST(ComplexionKernels, WorkedValues) {
  struct Case {
    const char* what;
    int kernel, y0, y1, m0, m1;
    int64_t level;
    int want0, want1;
  };
  // A colour whose luma is 200 for the foundation cases.
  uint32_t c200 = 0xC8C8C8;
  for (const Case& k : {Case{"bronzer 60/100", 0, 60, 100, 255, 255, 50, 30, 59},
                        Case{"bronzer 150/200", 0, 150, 200, 255, 255, 50, 116, 190},
                        Case{"bronzer own weight", 0, 150, 150, 0, 200, 50, 150, -1},
                        Case{"foundation f=30", 1, 150, 150, 255, 255, 30, 151, 151},
                        Case{"foundation f=60", 1, 100, 100, 255, 255, 60, 101, 101},
                        Case{"whiten 30 grey", 2, 128, 64, 0, 0, 30, 150, -2}}) {
    const auto got = PairThrough(k.y0, k.y1, k.m0, k.m1, k.kernel, k.level, c200);
    EXPECT_EQ(got.first, k.want0) << k.what;
    if (k.want1 >= 0) {
      EXPECT_EQ(got.second, k.want1) << k.what;
    } else if (k.want1 == -1) {
      EXPECT_NE(got.second, 150) << k.what;
    } else if (k.want1 == -2) {
      EXPECT_TRUE(got.second == 80 || got.second == 81) << k.what << got.second;
    }
  }
}

// Far past its range the bronzer's near-value blend leaves 0..255; it must saturate there, not
// wrap round to a bright value, so a stronger level never darkens skin less.
// Foundation chroma: both chroma bytes of a pair move toward the target by b = (mean of the two
// mask values) x f / 100. Target Y 200, U 100, V 150, from U = V = 128.
TEST(ComplexionKernels, FoundationChromaFollowsThePairsMeanWeight) {
  struct Case {
    uint8_t m0, m1;
    int64_t f;
    int u, v;
  };
  for (const Case& k : {Case{255, 255, 30, 122, 133}, Case{255, 0, 60, 122, 133}, Case{0, 200, 30, 125, 129},
                        Case{100, 101, 60, 123, 131}, Case{0, 0, 60, 128, 128}}) {
    SCOPED_TRACE(testing::Message() << int{k.m0} << "/" << int{k.m1} << " f " << k.f);
    uint8_t px[4] = {150, 128, 150, 128};
    const uint8_t mk[2] = {k.m0, k.m1};
    ASSERT_EQ(_SkinFoundationByMask_YUYV(nullptr, px, 4, mk, 2, 2, 1, k.f, 0xC86496), 0);
    EXPECT_EQ(px[1], k.u);
    EXPECT_EQ(px[3], k.v);
  }
  // Every strength from 1 on runs, toward the colour's YUV (red in bits 0-7): at f = 1 the
  // chroma weight is 2, enough to move a U 58 above the target's down by one.
  const uint32_t colour = 50u << 16 | 150u << 8 | 200u;  // red 200, green 150, blue 50
  uint32_t target = 0;
  DM31RGB2YUV(200u << 16 | 150u << 8 | 50u, &target);
  uint8_t viaEx[4] = {150, 128, 150, 128}, viaKernel[4] = {150, 128, 150, 128};
  uint8_t mk[2] = {255, 255};
  DM31_IMG img{};
  img.i32Width = 2, img.i32Height = 1, img.u32Format = DM31_FMT_YUYV, img.i32Pitch = 4, img.pu8Data = viaEx;
  DM31_MASK band{mk, 2, 2, 1, {0, 0, 2, 1}};
  ASSERT_EQ(DM31SkinFoundationByMaskEx(nullptr, &img, &img, &band, 1, colour), 0);
  ASSERT_EQ(_SkinFoundationByMask_YUYV(nullptr, viaKernel, 4, mk, 2, 2, 1, 1, target), 0);
  EXPECT_EQ(std::vector<uint8_t>(viaEx, viaEx + 4), std::vector<uint8_t>(viaKernel, viaKernel + 4));
  EXPECT_EQ(viaEx[1], 127) << "target U " << ((target >> 8) & 0xFF);
}

// The ruddy push alone (complexion 0 leaves the tone curves the identity) under a mask of 255:
// gr = trunc(255 x (r / 255)^0.7) with r = min(R x 255 / 100, 255), w = (255 gr) >> 8,
// kr = (20 w) >> 8 and kb = (e w) >> 8 with e = clamp(((G - B) x 715) >> 8, 0, 200); red and blue
// move toward the whitening curve, then the pixel goes back to YUV. Both levels 0: success,
// nothing touched.
TEST(ComplexionKernels, RuddyPushAloneMovesRedAndBlueTowardTheCurve) {
  int64_t bz[256];
  ASSERT_EQ(DM31CurveFromBezier(nullptr, 0, QVL_POINT{100, 250}, QVL_POINT{250, 255}, bz), 0);
  auto through = [](uint32_t yuv, int64_t W, int64_t R, int32_t* rc) {
    uint8_t px[4] = {uint8_t(yuv >> 16), uint8_t(yuv >> 8), uint8_t(yuv >> 16), uint8_t(yuv)};
    uint8_t mk[4] = {255, 255, 0, 0};
    DM31_IMG img{};
    img.i32Width = 2, img.i32Height = 1, img.u32Format = DM31_FMT_YUYV, img.i32Pitch = 4, img.pu8Data = px;
    DM31_MASK band{mk, 4, 2, 1, {0, 0, 2, 1}};
    *rc = DM31SkinWhitenByMaskEx(nullptr, &img, &img, &band, W, R, 0x968064);
    EXPECT_EQ(px[0], px[2]);
    return uint32_t{px[0]} << 16 | uint32_t{px[1]} << 8 | px[3];
  };
  struct Case {
    uint32_t rgb;
    int64_t ruddy;
  };
  for (const Case& k : {Case{0xC8A078, 100}, Case{0xE6B48C, 100}, Case{0x8D7234, 100}, Case{0xCC966B, 100},
                        Case{0xD3A881, 100}, Case{0xDA7234, 100}, Case{0xB7A88C, 100}, Case{0xD2966E, 40},
                        Case{0x867B32, 1}, Case{0x868446, 1}}) {
    SCOPED_TRACE(testing::Message() << std::hex << k.rgb << std::dec << " ruddy " << k.ruddy);
    uint32_t yuv = 0, rgb = 0;
    DM31RGB2YUV(k.rgb, &yuv);
    DM31YUV2RGB(yuv, &rgb);
    int64_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    const int64_t rr = std::min<int64_t>(k.ruddy * 255 / 100, 255);
    const auto gr = static_cast<int64_t>(DM31FPOW(static_cast<float>(rr) / 255.0f, 0.7f) * 255.0f);
    const int64_t w = (255 * gr) >> 8;
    if (w > 0 && g < r && b < r && b > 20) {
      const int64_t e = std::clamp<int64_t>(((g - b) * 715) >> 8, 0, 200), kr = (20 * w) >> 8, kb = (e * w) >> 8;
      r = (kr * bz[r] + r * (256 - kr)) >> 8;
      b = (kb * bz[b] + b * (256 - kb)) >> 8;
    }
    uint32_t want = 0;
    DM31RGB2YUV(static_cast<uint32_t>(r << 16 | g << 8 | b), &want);
    int32_t rc = -1;
    EXPECT_EQ(through(yuv, 0, k.ruddy, &rc), want);
    EXPECT_EQ(rc, 0);
  }
  int32_t rc = -1;
  const uint32_t skin = (150u << 16) | (110u << 8) | 155u;
  EXPECT_EQ(through(skin, 0, 0, &rc), skin);
  EXPECT_EQ(rc, 0);
}

struct Yuv {
  int y, u, v;
};
// One pixel whitened (level 60, ruddy 40) under mask value m: a YUYV pair of two equal pixels
// under equal mask values, whose chroma mean is exact.
Yuv WhitenedPixel(int Y, int U, int V, int m) {
  uint8_t px[4] = {uint8_t(Y), uint8_t(U), uint8_t(Y), uint8_t(V)};
  uint8_t mk[2] = {uint8_t(m), uint8_t(m)};
  DM31_IMG img{};
  img.i32Width = 2, img.i32Height = 1, img.u32Format = DM31_FMT_YUYV, img.i32Pitch = 4, img.pu8Data = px;
  DM31_MASK band{mk, 2, 2, 1, {0, 0, 2, 1}};
  EXPECT_EQ(DM31SkinWhitenByMaskEx(nullptr, &img, &img, &band, 60, 40, 0x968064), 0);
  return Yuv{px[0], px[1], px[3]};
}

// YUYV frames are whitened pair by pair: each pixel goes through the curve and the ruddy push
// with its own luma and mask value and the pair's chroma, and each chroma byte becomes the mean
// of the two new values; an odd last column is left alone.
TEST(ComplexionKernels, YuyvPairsWhitenEachPixelWithItsOwnMaskValue) {
  uint32_t r = 11;
  auto rnd = [&](int lo, int hi) { return r = r * 1103515245u + 12345u, lo + int((r >> 16) % uint32_t(hi - lo + 1)); };
  for (int w : {10, 9}) {
    SCOPED_TRACE(w);
    const int h = 3, pitch = 2 * w + 6, mp = w + 3;
    std::vector<uint8_t> px(size_t(pitch) * h), mk(size_t(mp) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i % 4 == 1 ? rnd(90, 140) : i % 4 == 3 ? rnd(125, 185) : rnd(40, 230));
    // neighbours under different weights, 0 among them
    for (auto& v : mk) v = uint8_t(rnd(0, 2) == 0 ? 0 : rnd(1, 255));
    std::vector<uint8_t> want = px;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x + 1 < w; x += 2) {
        uint8_t* p = &want[size_t(y) * pitch + 2 * x];
        const Yuv a = WhitenedPixel(p[0], p[1], p[3], mk[size_t(y) * mp + x]);
        const Yuv b = WhitenedPixel(p[2], p[1], p[3], mk[size_t(y) * mp + x + 1]);
        p[0] = uint8_t(a.y), p[2] = uint8_t(b.y), p[1] = uint8_t((a.u + b.u) / 2), p[3] = uint8_t((a.v + b.v) / 2);
      }
    DM31_IMG img{};
    img.i32Width = w, img.i32Height = h, img.u32Format = DM31_FMT_YUYV, img.i32Pitch = pitch, img.pu8Data = px.data();
    DM31_MASK band{mk.data(), mp, w, h, {0, 0, w, h}};
    ASSERT_EQ(DM31SkinWhitenByMaskEx(nullptr, &img, &img, &band, 60, 40, 0x968064), 0);
    EXPECT_EQ(px, want);
  }
}

// 4:2:0 semi-planar frames are whitened in 2 x 2 blocks: each pixel goes through the curve and
// the ruddy push with its own luma and mask value and the block's chroma pair, its luma is
// written, and each chroma byte becomes the sum of the four new values >> 2 (V first for VU).
// An odd last row or column is left alone.
TEST(ComplexionKernels, SemiPlanarBlocksWhitenEachPixelAndAverageTheirChroma) {
  const auto pixel = WhitenedPixel;
  struct Case {
    uint32_t format;
    int w, h;
  };
  uint32_t r = 7;
  auto rnd = [&](int lo, int hi) { return r = r * 1103515245u + 12345u, lo + int((r >> 16) % uint32_t(hi - lo + 1)); };
  for (const Case& k : {Case{DM31_FMT_YUV420LP, 10, 8}, Case{DM31_FMT_YUV420VU, 10, 8}, Case{DM31_FMT_YUV420LP, 9, 7},
                        Case{DM31_FMT_YUV420VU, 7, 9}}) {
    SCOPED_TRACE(testing::Message() << std::hex << k.format << std::dec << " " << k.w << "x" << k.h);
    const int lp = k.w + 5, cp = 2 * ((k.w + 1) / 2) + 3, crows = (k.h + 1) / 2, mp = k.w + 2;
    std::vector<uint8_t> luma(size_t(lp) * k.h), chroma(size_t(cp) * crows), mk(size_t(mp) * k.h);
    for (auto& v : luma) v = uint8_t(rnd(40, 230));
    const int uo = k.format == DM31_FMT_YUV420VU ? 1 : 0, vo = 1 - uo;
    for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = uint8_t(int(i % 2) == uo ? rnd(90, 140) : rnd(125, 185));
    for (auto& v : mk) v = uint8_t(rnd(0, 3) == 0 ? 0 : rnd(1, 255));
    std::vector<uint8_t> wantY = luma, wantC = chroma;
    for (int y = 0; y + 1 < k.h; y += 2)
      for (int x = 0; x + 1 < k.w; x += 2) {
        uint8_t* c = &wantC[size_t(y / 2) * cp + x];
        int su = 0, sv = 0;
        for (int q = 0; q < 4; ++q) {
          const int px = x + (q & 1), py = y + q / 2;
          const Yuv o = pixel(luma[size_t(py) * lp + px], c[uo], c[vo], mk[size_t(py) * mp + px]);
          wantY[size_t(py) * lp + px] = uint8_t(o.y), su += o.u, sv += o.v;
        }
        c[uo] = uint8_t(su >> 2), c[vo] = uint8_t(sv >> 2);
      }
    DM31_IMG img{};
    img.i32Width = k.w, img.i32Height = k.h, img.u32Format = k.format;
    img.pi32Pitch[0] = lp, img.pi32Pitch[1] = cp, img.ppu8Plane[0] = luma.data(), img.ppu8Plane[1] = chroma.data();
    DM31_MASK band{mk.data(), mp, k.w, k.h, {0, 0, k.w, k.h}};
    ASSERT_EQ(DM31SkinWhitenByMaskEx(nullptr, &img, &img, &band, 60, 40, 0x968064), 0);
    EXPECT_EQ(luma, wantY);
    EXPECT_EQ(chroma, wantC);
  }
}

TEST(ComplexionKernels, BronzerFarPastItsRangeNeverBrightens) {
  for (int y : {20, 60, 100, 150, 200, 250}) {
    SCOPED_TRACE(y);
    int prev = PairThrough(y, y, 255, 255, 0, 100).first;
    for (int64_t level : {int64_t{160}, int64_t{161}, int64_t{200}, int64_t{300}, int64_t{1000}, int64_t{100000},
                          int64_t{1} << 40, INT64_MAX}) {
      const int got = PairThrough(y, y, 255, 255, 0, level).first;
      EXPECT_LE(got, prev) << level;
      prev = got;
    }
  }
}

TEST(ComplexionKernels, MaskUpscaleInterpolatesAndFillsTheEdges) {
  uint8_t m[2 * 4] = {0, 200, 0, 0, 100, 100, 0, 0};
  DM31_MASK mask{m, 4, 2, 2, {0, 0, 2, 2}};
  std::vector<uint8_t> out(8 * 6, 0);
  DM31_MASK band{out.data(), 8, 8, 6, {0, 0, 8, 6}};
  ASSERT_EQ(DM31MaskUpscale(nullptr, &mask, QVL_POINT{0, 0}, QVL_POINT{2, 2}, 2, &band), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 100);        // half way to 200
  EXPECT_EQ(out[2 * 8 + 0], 100);
  EXPECT_EQ(out[2 * 8 + 3], 100);  // last column replicates its value
  EXPECT_EQ(out[5 * 8 + 7], 0);    // corner beyond both fills stays 0
  EXPECT_EQ(DM31MaskUpscale(nullptr, &mask, QVL_POINT{0, 0}, QVL_POINT{2, 4}, 2, &band), DM31_ERR_ARG);
}

// The band mask from the low-resolution mask: bilinear cells over the range, then the right
// fill fading each cell row's last value over the q columns left, and the bottom fill fading
// the last row over the q rows left (the whole band when the range has no rows); the corner
// right of and below both fills stays 0.
TEST(ComplexionKernels, MaskUpscaleFollowsTheCellsAndTheirFills) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 300; ++trial) {
    const int Wm = 1 + int(rng() % 6), Hm = 1 + int(rng() % 6), s = 1 << (rng() % 4);
    std::vector<uint8_t> m(size_t(Wm) * Hm);
    for (auto& v : m) v = rng() % 4 == 0 ? 0 : uint8_t(rng());
    DM31_MASK mask{m.data(), Wm, Wm, Hm, {0, 0, Wm, Hm}};
    const int x0 = int(rng() % Wm), x1 = x0 + 1 + int(rng() % (Wm - x0));
    const bool noRows = trial % 5 == 4;
    const int y0 = noRows ? Hm : int(rng() % Hm), y1 = noRows ? Hm : y0 + 1 + int(rng() % (Hm - y0));
    const int bw = (x1 - x0) * s + int(rng() % 3) * int(rng() % 5), bh = (y1 - y0) * s + 1 + int(rng() % 7);
    std::vector<uint8_t> out(size_t(bw) * bh, 0);
    DM31_MASK band{out.data(), bw, bw, bh, {0, 0, bw, bh}};
    ASSERT_EQ(DM31MaskUpscale(nullptr, &mask, QVL_POINT{x0, y0}, QVL_POINT{x1, y1}, s, &band), 0);
    auto M = [&](int x, int y) { return int64_t{m[size_t(y) * Wm + x]}; };
    std::vector<uint8_t> want(out.size(), 0);
    auto put = [&](int x, int y, int64_t v) { want[size_t(y) * bw + x] = uint8_t(std::clamp<int64_t>(v, 0, 255)); };
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const int64_t a = M(x, y), b = x + 1 < Wm ? M(x + 1, y) : a, c = y + 1 < Hm ? M(x, y + 1) : a;
        const int64_t d = x + 1 < Wm && y + 1 < Hm ? M(x + 1, y + 1) : b;
        for (int i = 0; i < s; ++i)
          for (int j = 0; j < s; ++j)
            put((x - x0) * s + j, (y - y0) * s + i,
                ((a * (s - i) * (s - j) + b * (s - i) * j + c * i * (s - j) + d * i * j) * (65536 / (s * s))) >> 16);
      }
    const int cw = (x1 - x0) * s, ch = (y1 - y0) * s;
    if (cw < bw) {
      const int q = bw - cw, k = 4096 / (s * q);
      for (int y = y0; y < y1; ++y) {
        const int64_t a = M(x1 - 1, y), c = y + 1 < Hm ? M(x1 - 1, y + 1) : 0;
        for (int i = 0; i < s; ++i)
          for (int j = 0; j < q; ++j) put(cw + j, (y - y0) * s + i, (k * (q - j) * (a * s + i * (c - a))) >> 12);
      }
    }
    if (ch < bh) {
      const int q = bh - ch, k = 4096 / (s * q), row = noRows ? Hm - 1 : y1 - 1;
      for (int x = x0; x < x1; ++x) {
        const int64_t a = M(x, row), b = x + 1 < Wm ? M(x + 1, row) : 0;
        for (int i = 0; i < q; ++i)
          for (int j = 0; j < s; ++j) put((x - x0) * s + j, ch + i, (k * (q - i) * (a * s + j * (b - a))) >> 12);
      }
    }
    ASSERT_EQ(out, want) << "trial " << trial << ": mask " << Wm << "x" << Hm << " scale " << s << ", columns " << x0
                         << ".." << x1 << ", rows " << y0 << ".." << y1 << ", band " << bw << "x" << bh;
  }
}

}  // namespace

namespace {

TEST(MendReflector, ReflectorWorkedValueAndNoOps) {
  using namespace qdmtest;
  Frame fr(QDM_IDX_YUYV, Flat(64, 64, 255, 128, 128));
  Ctx c;
  QDM_IMG m{};
  m.i32Width = 32, m.i32Height = 32, m.i32Pitch = 32;
  std::vector<uint8_t> ones(32 * 32, 255);
  m.pu8Data = ones.data();
  ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{0, 0, 64, 64}), 0);
  ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0);  // a full mask at scale 2
  const auto before = fr.Bytes();
  EXPECT_EQ(QDM_ReflectorEffect(c, fr.img(), fr.img()), 0);  // level 0: nothing
  EXPECT_EQ(fr.Bytes(), before);
  QDM_SetReflectorLevel(c, 100);
  ASSERT_EQ(QDM_ReflectorEffect(c, fr.img(), fr.img()), 0);
  EXPECT_EQ(fr.Y(10, 10), 209);
  Frame nv(QDM_IDX_YUV420LP, Flat(64, 64, 255, 128, 128));
  const auto nb = nv.Bytes();
  EXPECT_EQ(QDM_ReflectorEffect(c, nv.img(), nv.img()), 0);  // not YUYV: success, unchanged
  EXPECT_EQ(nv.Bytes(), nb);
  QDM_SetSkinMendLevel(c, 60);
  Frame skin(QDM_IDX_YUYV, Flat(64, 64, 150, 110, 155));
  ASSERT_EQ(QDM_SkinMend(c, skin.img(), skin.img()), 0);
  EXPECT_GT(skin.Y(10, 10), 150);  // mend brightens skin luma
}

// A host mask wider than the frame has no scale (frame width / mask width is 0): mend and the
// reflector refuse it and leave the frame alone rather than report success.
TEST(MendReflector, AMaskWiderThanTheFrameIsRefused) {
  using namespace qdmtest;
  Frame fr(QDM_IDX_YUYV, Flat(64, 64, 150, 110, 155));
  Ctx c;
  ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{0, 0, 64, 64}), 0);
  std::vector<uint8_t> ones(128 * 32, 255);
  QDM_IMG m{};
  m.i32Width = 128, m.i32Height = 32, m.i32Pitch = 128, m.pu8Data = ones.data();
  ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0);
  QDM_SetReflectorLevel(c, 100);
  QDM_SetSkinMendLevel(c, 60);
  const auto before = fr.Bytes();
  EXPECT_EQ(QDM_ReflectorEffect(c, fr.img(), fr.img()), DM31_ERR_ARG);
  EXPECT_EQ(QDM_SkinMend(c, fr.img(), fr.img()), DM31_ERR_ARG);
  EXPECT_TRUE(fr.Bytes() == before);
}

// The reflector's weight is the mask interpolated per pixel: a 2 x 1 mask {0, 255} at scale 2
// gives weights 0, 127, 255, 255 along a row. A luma of 1 is lifted as well (Y > 0).
TEST(MendReflector, ReflectorFollowsTheInterpolatedWeight) {
  uint8_t px[2 * 8];
  const uint8_t row[8] = {200, 128, 255, 128, 1, 128, 255, 128};
  std::copy(row, row + 8, px), std::copy(row, row + 8, px + 8);
  uint8_t mk[4] = {0, 255, 0, 0};
  DM31_MASK m{mk, 4, 2, 1, {0, 0, 2, 1}};
  DM31_IMG img{};
  img.i32Width = 4, img.i32Height = 2, img.u32Format = DM31_FMT_YUYV, img.i32Pitch = 8, img.pu8Data = px;
  ASSERT_EQ(DM31ReflectorEffectEx(nullptr, &img, &img, &m, 2, 100), 0);
  const uint8_t want[8] = {200, 128, 231, 128, 3, 128, 209, 128};
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(px[8 * y + i], want[i]) << "row " << y << " byte " << i;
}

}  // namespace

namespace {

// A face without a skin seed answers -1001 but leaves the mask of the faces before it; every
// filter then works through that mask, whether or not the host asked for the mask first.
TEST(SkinFilters, ASeedlessFaceFiltersAlikeWithOrWithoutAnEarlierDetection) {
  using namespace qdmtest;
  Yuv444 halves = Flat(128, 64, 150, 110, 155);  // skin on the left, blue on the right
  for (int y = 0; y < 64; ++y)
    for (int x = 64; x < 128; ++x) halves.y[size_t(y) * 128 + x] = 90, halves.u[size_t(y) * 128 + x] = 150,
                                   halves.v[size_t(y) * 128 + x] = 110;
  struct Case {
    const char* name;
    void (*set)(QdmSkinCtx*);
    int32_t (*filter)(QdmSkinCtx*, const QDM_IMG*, QDM_IMG*);
  };
  for (const Case& k : {Case{"complexion", [](QdmSkinCtx* c) { QDM_SetSkinComplexionLevel(c, 50, 50); },
                             QDM_SkinComplexion},
                        Case{"mend", [](QdmSkinCtx* c) { QDM_SetSkinMendLevel(c, 60); }, QDM_SkinMend},
                        Case{"reflector", [](QdmSkinCtx* c) { QDM_SetReflectorLevel(c, 100); }, QDM_ReflectorEffect}}) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> out[2];
    for (int asked = 0; asked < 2; ++asked) {
      Frame fr(QDM_IDX_YUYV, halves);
      Ctx c;
      QVL_RECT faces[2] = {{8, 8, 56, 56}, {72, 8, 120, 56}};
      int64_t rolls[2] = {0, 0};
      QdmFaces f{faces, rolls, nullptr, 2, 0};
      ASSERT_EQ(QDM_ResetFacesInImage(c, fr.img(), &f), 0);
      k.set(c);
      if (asked) {
        ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, nullptr), DM31_ERR_NOSEED);
      }
      const auto before = fr.Bytes();
      EXPECT_EQ(k.filter(c, fr.img(), fr.img()), 0);
      out[asked] = fr.Bytes();
      EXPECT_TRUE(out[asked] != before) << asked;
    }
    EXPECT_TRUE(out[0] == out[1]);
  }
}

}  // namespace
