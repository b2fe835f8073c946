// Combined skin beauty: worker pool against one thread over every dedicated layout, in place
// and over two images, the worked whitening value, and the accessor road against the pair loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "qdm_fixture.h"
#include "skin/qdm_internal.h"

namespace {

using namespace qdmtest;

// A packed 4:2:2 copy of a YUYV frame in another byte order (UYVY or Y1VY0U).
struct Packed {
  std::vector<uint8_t> buf;
  DM31_IMG img{};
  Packed(const Frame& f, uint32_t code) {
    const int w = f.width(), h = f.height(), pitch = 2 * w + 8;
    buf.assign(size_t(pitch) * h, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; x += 2) {
        uint8_t* p = &buf[size_t(y) * pitch + 2 * x];
        const uint8_t Y0 = f.Y(x, y), Y1 = f.Y(x + 1, y), U = f.U(x, y), V = f.V(x, y);
        if (code == DM31_FMT_UYVY) p[0] = U, p[1] = Y0, p[2] = V, p[3] = Y1;
        else p[0] = Y1, p[1] = V, p[2] = Y0, p[3] = U;
      }
    img.i32Width = w, img.i32Height = h, img.u32Format = code, img.i32Pitch = pitch, img.pu8Data = buf.data();
  }
};

// A context holding the detected mask of the Hopper photo (scale 4, several strips of rows).
struct MaskedCtx {
  Yuv444 photo;
  Ctx c;
  MaskedCtx() {
    EXPECT_TRUE(LoadPhoto(kHopper.file, &photo));
    Frame fr(QDM_IDX_YUYV, photo);
    QVL_POINT pts[16];
    std::copy(kHopper.outline, kHopper.outline + 16, pts);
    OutlineRef o{pts, 16};
    EXPECT_EQ(ResetOne(c, fr.img(), kHopper.face, 0, &o), 0);
    EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, nullptr), 0);
    QDM_SetSkinComplexionLevel(c, 70, 80);
  }
};

// Runs the beauty on `src` into `dst` (the same record for in place) with the pool on or off.
std::vector<uint8_t> Beautify(MaskedCtx& m, bool threads, bool inPlace, uint32_t index, uint32_t packedCode = 0) {
  Frame src(index, m.photo), dst(index, Flat(m.photo.w, m.photo.h, 60, 100, 170));
  QDM_EnableMultiThread(m.c, threads);
  if (packedCode) {
    Packed a(src, packedCode), b(dst, packedCode);
    EXPECT_EQ(DM31SkinBeautyByMask(m.c, &a.img, inPlace ? &a.img : &b.img), 0);
    return inPlace ? a.buf : b.buf;
  }
  DM31_IMG s = QDM_TransToInteriorImgFmt(src.img()), d = QDM_TransToInteriorImgFmt(dst.img());
  EXPECT_EQ(DM31SkinBeautyByMask(m.c, &s, inPlace ? &s : &d), 0);
  return inPlace ? src.Bytes() : dst.Bytes();
}

TEST(SkinBeauty, WorkerPoolGivesTheOneThreadBytes) {
  MaskedCtx m;
  struct Case {
    uint32_t index, packed;
  };
  for (const Case& k : {Case{QDM_IDX_YUYV, 0}, Case{QDM_IDX_YUYV, DM31_FMT_UYVY}, Case{QDM_IDX_YUYV, DM31_FMT_Y1VY0U},
                        Case{QDM_IDX_YUV422Planar, 0}, Case{QDM_IDX_YUV420Planar, 0}, Case{QDM_IDX_YUV420LP, 0},
                        Case{QDM_IDX_YUV420VU, 0}})
    for (bool inPlace : {true, false}) {
      SCOPED_TRACE(::testing::Message() << k.index << " " << std::hex << k.packed << " in place " << inPlace);
      const auto one = Beautify(m, false, inPlace, k.index, k.packed);
      const auto pool = Beautify(m, true, inPlace, k.index, k.packed);
      EXPECT_EQ(one, pool);
      Frame orig(k.index, m.photo);
      if (inPlace && !k.packed) {
        EXPECT_NE(one, orig.Bytes());  // the skin did change
      }
    }
}

// One picture in every dedicated layout: the luma steps read no chroma, so every layout gives
// the same luma, and the same chroma where all layouts hold the same sample (even rows and
// columns).
TEST(SkinBeauty, EveryLayoutOfOnePictureGivesTheSamePixels) {
  MaskedCtx m;
  struct Pixels {
    std::vector<uint8_t> y, uv;
  };
  auto pixels = [](const Frame& f) {
    Pixels p;
    for (int y = 0; y < f.height(); ++y)
      for (int x = 0; x < f.width(); ++x) {
        p.y.push_back(f.Y(x, y));
        if (!(x & 1) && !(y & 1)) p.uv.push_back(f.U(x, y)), p.uv.push_back(f.V(x, y));
      }
    return p;
  };
  auto run = [&](uint32_t index) {
    Frame f(index, m.photo);
    DM31_IMG s = QDM_TransToInteriorImgFmt(f.img());
    EXPECT_EQ(DM31SkinBeautyByMask(m.c, &s, &s), 0);
    return pixels(f);
  };
  QDM_EnableMultiThread(m.c, 0);
  const Pixels ref = run(QDM_IDX_YUV420LP);
  EXPECT_NE(ref.y, pixels(Frame(QDM_IDX_YUV420LP, m.photo)).y);  // the skin did change
  for (const uint32_t index : {QDM_IDX_YUV420VU, QDM_IDX_YUV420Planar, QDM_IDX_YUYV, QDM_IDX_YUV422Planar}) {
    SCOPED_TRACE(index);
    const Pixels p = run(index);
    EXPECT_EQ(p.y, ref.y);
    EXPECT_EQ(p.uv, ref.uv);
  }
}

TEST(SkinBeauty, FullMaskWhitensByTheWorkedValue) {
  for (bool threads : {false, true}) {
    Frame fr(QDM_IDX_YUYV, Flat(64, 64, 100, 128, 128));
    Ctx c;
    ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{0, 0, 64, 64}), 0);
    std::vector<uint8_t> full(32 * 32, 255);
    QDM_IMG m{};
    m.i32Width = 32, m.i32Height = 32, m.i32Pitch = 32, m.pu8Data = full.data();
    ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0);  // scale 2
    QDM_EnableMultiThread(c, threads);
    DM31_IMG d = QDM_TransToInteriorImgFmt(fr.img());
    QDM_SetSkinComplexionLevel(c, 0, 0);
    const auto before = fr.Bytes();
    ASSERT_EQ(DM31SkinBeautyByMask(c, &d, &d), 0);  // both levels 0: nothing
    EXPECT_EQ(fr.Bytes(), before);
    // Complexion 50: W = 96, weight 255 -> w = 95, t = 37, Y = (256 t + 100 (256 - t)) >> 8 = 122;
    // foundation 0 leaves chroma alone.
    QDM_SetSkinComplexionLevel(c, 50, 0);
    ASSERT_EQ(DM31SkinBeautyByMask(c, &d, &d), 0);
    for (int y : {0, 31, 63})
      for (int x : {0, 17, 63}) {
        EXPECT_EQ(fr.Y(x, y), 122) << x << "," << y;
        EXPECT_EQ(fr.U(x, y), 128);
        EXPECT_EQ(fr.V(x, y), 128);
      }
    // Foundation 100 (f = 60) pulls chroma towards the colour 0xABD7EF (U below 128, V above),
    // and luma 122 towards the colour's 217 (w2 = 59): 122 + (95 x 28 x 25) >> 15 = 124.
    QDM_SetSkinComplexionLevel(c, 0, 100);
    ASSERT_EQ(DM31SkinBeautyByMask(c, &d, &d), 0);
    EXPECT_LT(fr.U(20, 20), 128);
    EXPECT_GT(fr.V(20, 20), 128);
    EXPECT_EQ(fr.Y(20, 20), 124);
  }
}

// The setters clamp nothing: levels far past their range give the bytes of the level where the
// output has already saturated, without overflowing on the way.
TEST(SkinBeauty, ExtremeLevelsGiveTheSaturatedLevelsBytes) {
  struct Case {
    int64_t complexion, foundation, sameAsComplexion, sameAsFoundation;
  };
  const Case cases[] = {
      {INT64_MAX / 2, 0, 134, 0},
      {INT64_MIN, 0, -2, 0},  // -1 keeps the level set before
      {0, int64_t{1} << 33, 0, int64_t{1} << 26},
      {0, INT64_MIN, 0, -(int64_t{1} << 26)},
  };
  for (const Case& k : cases) {
    std::vector<uint8_t> got[2];
    for (int pass = 0; pass < 2; ++pass) {
      Frame fr(QDM_IDX_YUYV, Flat(64, 64, 100, 110, 150));
      Ctx c;
      ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{0, 0, 64, 64}), 0);
      std::vector<uint8_t> half(32 * 32, 128);
      QDM_IMG m{};
      m.i32Width = 32, m.i32Height = 32, m.i32Pitch = 32, m.pu8Data = half.data();
      ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0);
      if (pass == 0) QDM_SetSkinComplexionLevel(c, k.complexion, k.foundation);
      else QDM_SetSkinComplexionLevel(c, k.sameAsComplexion, k.sameAsFoundation);
      DM31_IMG d = QDM_TransToInteriorImgFmt(fr.img());
      ASSERT_EQ(DM31SkinBeautyByMask(c, &d, &d), 0);
      got[pass] = fr.Bytes();
    }
    EXPECT_EQ(got[0], got[1]) << k.complexion << " " << k.foundation;
  }
}

TEST(SkinBeauty, AccessorRoadGivesThePairLoopLuma) {
  MaskedCtx m;
  const int w = m.photo.w & ~1, h = m.photo.h & ~1;
  // Planar 4:4:4 has no dedicated loop: every pixel goes through the accessors.
  std::vector<uint8_t> planes[3];
  DM31_IMG p{};
  p.i32Width = w, p.i32Height = h, p.u32Format = DM31_FMT_YUV444Planar;
  for (int k = 0; k < 3; ++k) {
    const std::vector<uint8_t>& src = k == 0 ? m.photo.y : k == 1 ? m.photo.u : m.photo.v;
    planes[k].resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) planes[k][size_t(y) * w + x] = src[size_t(y) * m.photo.w + x];
    p.pi32Pitch[k] = w, p.ppu8Plane[k] = planes[k].data();
  }
  Frame fr(QDM_IDX_YUYV, m.photo);
  DM31_IMG d = QDM_TransToInteriorImgFmt(fr.img());
  const DM31_MASK mask = m.c.c->mask;
  ASSERT_EQ(DM31SkinBeautyByMaskEx(nullptr, &p, &p, &mask, m.c.c->scale, 96, 0, 30, 0xABD7EF), 0);
  ASSERT_EQ(DM31SkinBeautyByMaskEx(nullptr, &d, &d, &mask, m.c.c->scale, 96, 0, 30, 0xABD7EF), 0);
  int differ = 0, changed = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      differ += planes[0][size_t(y) * w + x] != fr.Y(x, y);
      changed += fr.Y(x, y) != m.photo.Y(x, y);
    }
  EXPECT_EQ(differ, 0);
  EXPECT_GT(changed, 1000);
}

// A ruddy level pulls U toward the largest U sampled on the mask grid (at most 128) by
// (v R / 100) (64 - |U - Um|) >> 15, whatever the layout; luma and V keep their values when
// whitening and foundation are off. Under a full mask v is 255 everywhere, at an odd scale
// too (where the 4096 / s² weights of the other roads fall short of 255).
TEST(SkinBeauty, RuddyPullsUTowardTheLargestSampledU) {
  struct Case {
    int s;
    int64_t R;
    int W, H;  // whole mask pixels
  };
  // At scale 3 and R 88, U 20, 32 or 44 below Um moves one level less with v = 254 than with 255.
  for (const Case& k : {Case{4, 60, 64, 32}, Case{3, 88, 48, 24}}) {
    const int s = k.s, W = k.W, H = k.H;
    const int64_t R = k.R, r = 255 * R / 100;
    for (uint32_t index : {QDM_IDX_YUYV, QDM_IDX_YUV420LP, QDM_IDX_YUV422Planar}) {
      for (int peak : {120, 180}) {
        SCOPED_TRACE(testing::Message() << "scale " << s << " R " << R << " index " << index << " peak " << peak);
        Yuv444 pic = Flat(W, H, 120, 90, 150);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) pic.u[size_t(y) * W + x] = uint8_t(70 + (x + 2 * y) % 50);
        pic.u[size_t(12) * W + 12] = uint8_t(peak);  // on the grid of either scale
        pic.u[size_t(13) * W + 13] = 250;            // between grid samples: never sampled
        Frame src(index, pic), dst(index, pic);
        DM31_IMG si = QDM_TransToInteriorImgFmt(src.img()), di = QDM_TransToInteriorImgFmt(dst.img());
        DM31_MASK m{};
        ASSERT_EQ(DM31MaskCreate(nullptr, &m, W / s, H / s), 0);
        DM31MaskSet(&m, 255);
        m.rcValid = QVL_RECT{0, 0, W / s, H / s};
        int64_t Um = 0;
        for (int y = 0; y < H; y += s)
          for (int x = 0; x < W; x += s) Um = std::max<int64_t>(Um, src.U(x, y));
        Um = std::min<int64_t>(Um, 128);
        ASSERT_EQ(DM31SkinBeautyByMaskEx(nullptr, &si, &di, &m, s, 0, R, 0, 0xABD7EF), 0);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            ASSERT_EQ(dst.Y(x, y), src.Y(x, y)) << x << "," << y;
            ASSERT_EQ(dst.V(x, y), src.V(x, y)) << x << "," << y;
            const int64_t U = src.U(x, y);
            const int64_t want = std::clamp<int64_t>(U + (((Um - U) * r * (64 - std::llabs(U - Um))) >> 15), 0, 255);
            ASSERT_EQ(dst.U(x, y), want) << x << "," << y << " Um " << Um;
          }
        DM31MaskRelease(nullptr, &m);
      }
    }
  }
}

// On the ruddy road the weight is the mask interpolated in 1/256 fractions: a 2 x 1 mask {0, 255}
// at scale 2 gives 0, 127, 255, 255 along each row (the lower neighbours repeat the last row).
// U 100 moves toward the sampled U 128 (frame pixel (0, 0), on the grid) by r = v x R / 100.
TEST(SkinBeauty, RuddyWeightsInterpolateTheMaskInFractions) {
  DM31_IMG img{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_YUV, 4, 2), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) DM31ImgSetPixel(&img, x, y, (120u << 16) | (x + y == 0 ? 128u : 100u) << 8 | 150u);
  uint8_t mk[4] = {0, 255, 0, 0};
  DM31_MASK m{mk, 4, 2, 1, {0, 0, 2, 1}};
  ASSERT_EQ(DM31SkinBeautyByMaskEx(nullptr, &img, &img, &m, 2, 0, 100, 0, 0xABD7EF), 0);
  // r = 127: ((128 - 100) x 127 x (64 - 28)) >> 15 = 3; r = 255: 7.
  const int want[2][4] = {{128, 103, 107, 107}, {100, 103, 107, 107}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint32_t c = DM31ImgGetPixel(&img, x, y);
      EXPECT_EQ((c >> 8) & 0xFF, uint32_t(want[y][x])) << x << "," << y;
      EXPECT_EQ(c >> 16, 120u) << x << "," << y;
      EXPECT_EQ(c & 0xFF, 150u) << x << "," << y;
    }
  DM31ImgRelease(nullptr, &img);
  // A 2 x 2 mask {255, 0 / 0, 255}: between its four samples (pixel (1, 1)) the cross term
  // ((a - b - c + d) fx fy) >> 8 brings the weight back up to 127.
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_YUV, 4, 4), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) DM31ImgSetPixel(&img, x, y, (120u << 16) | (x + y == 0 ? 128u : 100u) << 8 | 150u);
  uint8_t diag[4] = {255, 0, 0, 255};
  DM31_MASK dm{diag, 2, 2, 2, {0, 0, 2, 2}};
  ASSERT_EQ(DM31SkinBeautyByMaskEx(nullptr, &img, &img, &dm, 2, 0, 100, 0, 0xABD7EF), 0);
  // Weights 255, 127, 0, 0 / 127, 127, 127, 127 / 0, 127, 255, 255 / 0, 127, 255, 255.
  const int wantDiag[4][4] = {{128, 103, 100, 100}, {103, 103, 103, 103}, {100, 103, 107, 107}, {100, 103, 107, 107}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ((DM31ImgGetPixel(&img, x, y) >> 8) & 0xFF, uint32_t(wantDiag[y][x])) << x << "," << y;
  DM31ImgRelease(nullptr, &img);
}

TEST(SkinBeauty, RefusesBadRecords) {
  MaskedCtx m;
  Frame a(QDM_IDX_YUYV, m.photo), b(QDM_IDX_YUYV, Flat(64, 48, 1, 2, 3)), c(QDM_IDX_YUV420LP, m.photo);
  DM31_IMG s = QDM_TransToInteriorImgFmt(a.img()), small = QDM_TransToInteriorImgFmt(b.img()),
           nv = QDM_TransToInteriorImgFmt(c.img());
  EXPECT_EQ(DM31SkinBeautyByMask(nullptr, &s, &s), DM31_ERR_ARG);
  EXPECT_EQ(DM31SkinBeautyByMask(m.c, &s, &small), DM31_ERR_SIZE);
  EXPECT_EQ(DM31SkinBeautyByMask(m.c, &s, &nv), DM31_ERR_FORMAT);
  Ctx fresh;  // no mask built yet: refused, nothing read
  EXPECT_EQ(DM31SkinBeautyByMask(fresh, &s, &s), DM31_ERR_ARG);
  const DM31_MASK mask = m.c.c->mask;
  EXPECT_EQ(DM31SkinBeautyByMaskEx(nullptr, &s, &small, &mask, 4, 96, 0, 30, 0), DM31_ERR_ARG);
  // A mask record without data, or no record, is refused before anything is read.
  DM31_MASK empty = mask;
  empty.pu8Data = nullptr;
  const auto before = a.Bytes();
  EXPECT_EQ(DM31SkinBeautyByMaskEx(nullptr, &s, &s, &empty, 4, 96, 0, 30, 0), DM31_ERR_ARG);
  EXPECT_EQ(DM31SkinBeautyByMaskEx(nullptr, &s, &s, nullptr, 4, 96, 0, 30, 0), DM31_ERR_ARG);
  EXPECT_EQ(DM31SkinBeautyByMaskEx(nullptr, &s, &s, &mask, 0, 96, 0, 30, 0), DM31_ERR_ARG);
  EXPECT_EQ(a.Bytes(), before);
}

}  // namespace
