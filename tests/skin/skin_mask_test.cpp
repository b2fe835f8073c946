// Skin masks of real faces, the context life cycle and refused input.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qdm_fixture.h"
#include "skin/qdm_internal.h"
#include "common/sweep_random.h"
#include "common/test_pool.h"

namespace {

using namespace qdmtest;

QDM_IMG MaskView(const DM31_MASK& m) {
  QDM_IMG q{};
  q.i32Width = static_cast<int32_t>(m.i64Width), q.i32Height = static_cast<int32_t>(m.i64Height);
  q.i32Pitch = static_cast<int32_t>(m.i64Pitch), q.pu8Data = m.pu8Data;
  return q;
}

class PhotoMask : public ::testing::TestWithParam<const PhotoFace*> {};

// Before smoothing, the colour-seed mask follows the skin: cheeks and forehead are grown,
// eyes and mouth (excluded seeds, distant colours) stay well below them, the background empty.
TEST_P(PhotoMask, ColourSeedMaskCoversSkinAndLeavesOutEyesAndMouth) {
  const PhotoFace& f = *GetParam();
  Yuv444 p;
  ASSERT_TRUE(LoadPhoto(f.file, &p));
  Frame fr(QDM_IDX_YUYV, p);
  const DM31_IMG img = QDM_TransToInteriorImgFmt(fr.img());
  DM31_MASK m{};
  const int s = 4;
  ASSERT_EQ(DM31MaskCreate(nullptr, &m, fr.width() / s, fr.height() / s), 0);
  FaceOutline95 o{};
  std::copy(f.outline, f.outline + 16, o.pt);
  o.lPtNum = 16;
  ASSERT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img, &f.face, 1, nullptr, &o, s, s, &m), 0);
  const QDM_IMG q = MaskView(m);
  const double skin = std::min({MaskMean(q, s, f.leftCheek), MaskMean(q, s, f.rightCheek), MaskMean(q, s, f.forehead)});
  EXPECT_GT(skin, 150);
  const double notSkin = (MaskMean(q, s, f.leftEye) + MaskMean(q, s, f.rightEye) + MaskMean(q, s, f.mouth)) / 3;
  EXPECT_LT(notSkin, 0.7 * skin);
  EXPECT_EQ(MaskMean(q, s, f.background), 0);
  EXPECT_EQ(m.rcValid.right, m.i64Width);
  DM31MaskRelease(nullptr, &m);
}

// The detected (smoothed) mask covers cheeks and forehead, not the background, and is the
// same for every layout of the photo.
TEST_P(PhotoMask, DetectedMaskAgreesAcrossFormats) {
  const PhotoFace& f = *GetParam();
  Yuv444 p;
  ASSERT_TRUE(LoadPhoto(f.file, &p));
  std::vector<uint8_t> first;
  for (uint32_t idx : {QDM_IDX_YUYV, QDM_IDX_YUV420LP, QDM_IDX_YUV420VU, QDM_IDX_YUV420Planar, QDM_IDX_YUV422Planar}) {
    SCOPED_TRACE(idx);
    Frame fr(idx, p);
    Ctx c;
    QVL_POINT pts[16];
    std::copy(f.outline, f.outline + 16, pts);
    OutlineRef o{pts, 16};
    ASSERT_EQ(ResetOne(c, fr.img(), f.face, 0, &o), 0);
    QDM_IMG m{};
    ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), 0);
    ASSERT_EQ(m.i32Width, fr.width() / 4);
    ASSERT_EQ(m.u32FormatIndex, QDM_IDX_Y);
    for (const QVL_RECT& r : {f.leftCheek, f.rightCheek, f.forehead}) EXPECT_GT(MaskMean(m, 4, r), 100);
    EXPECT_EQ(MaskMean(m, 4, f.background), 0);
    std::vector<uint8_t> rows;
    for (int y = 0; y < m.i32Height; ++y) rows.insert(rows.end(), m.pu8Data + y * m.i32Pitch, m.pu8Data + y * m.i32Pitch + m.i32Width);
    if (first.empty()) first = rows;
    else EXPECT_EQ(rows, first);
  }
}

INSTANTIATE_TEST_SUITE_P(Photos, PhotoMask, ::testing::Values(&kAstronaut, &kHopper),
                         [](const auto& i) { return std::string(i.param == &kAstronaut ? "Astronaut" : "Hopper"); });

// A uniform skin-coloured frame with one face rectangle.
struct SkinFrame {
  Yuv444 p = Flat(320, 240, 150, 110, 155);
  Frame fr{QDM_IDX_YUYV, p};
  QVL_RECT face{100, 60, 200, 180};
};

TEST(SkinMaskDetect, CachesTheMaskUntilTheNextReset) {
  SkinFrame s;
  Ctx c;
  ASSERT_EQ(ResetOne(c, s.fr.img(), s.face), 0);
  QDM_IMG a{}, b{};
  ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &a), 0);
  EXPECT_EQ(a.i32Width, 160);  // 320 x 240 keeps scale 2
  EXPECT_GT(a.pu8Data[90 / 2 * a.i32Pitch / 1 + 0] + a.pu8Data[(120 / 2) * a.i32Pitch + 150 / 2], 0);
  // The second call ignores its image and hands out the same buffer.
  Frame other(QDM_IDX_YUYV, Flat(640, 480, 20, 128, 128));
  ASSERT_EQ(QDM_SkinMaskDetect(c, 0, other.img(), &b), 0);
  EXPECT_EQ(b.pu8Data, a.pu8Data);
  EXPECT_EQ(b.i32Width, 160);
  // A reset drops it: the next detection works on the new image.
  ASSERT_EQ(ResetOne(c, other.img(), s.face), 0);
  EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &b), DM31_ERR_NOSEED);
  EXPECT_EQ(b.i32Width, 160);  // 640 x 480: scale 4
  // A face without a skin seed leaves it empty in a whole mask, which is kept.
  ASSERT_NE(b.pu8Data, nullptr);
  EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &a), 0);
  EXPECT_EQ(a.pu8Data, b.pu8Data);
}

TEST(SkinMaskDetect, ScaleKeepsTheMaskWithin32768Pixels) {
  struct Case {
    int w, h, mw, mh;
  };
  for (const Case& k : {Case{1280, 720, 160, 90}, Case{640, 480, 160, 120}, Case{320, 240, 160, 120},
                        Case{512, 256, 256, 128}, Case{516, 256, 129, 64},
                        // A frame of two rows or two columns still has a mask row or column.
                        Case{64, 2, 32, 1}, Case{2, 64, 1, 32}}) {
    Frame fr(QDM_IDX_YUV420LP, Flat(k.w, k.h, 150, 110, 155));
    Ctx c(QDM_FLAG_ALLSKIN | QDM_FLAG_MATTING);
    QdmFaces none{nullptr, nullptr, nullptr, 0, 0};
    ASSERT_EQ(QDM_ResetFacesInImage(c, fr.img(), &none), 0);
    QDM_IMG m{};
    QDM_SkinMaskDetect(c, 0, nullptr, &m);
    EXPECT_EQ(m.i32Width, k.mw) << k.w;
    EXPECT_EQ(m.i32Height, k.mh) << k.w;
  }
}

TEST(SkinMaskDetect, NoFaceCodesFollowTheFlags) {
  SkinFrame s;
  QdmFaces none{nullptr, nullptr, nullptr, 0, 0};
  {
    Ctx c;
    ASSERT_EQ(QDM_ResetFacesInImage(c, s.fr.img(), &none), 0);
    QDM_IMG m{};
    m.i32Width = 77;
    EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), QDM_ERR_NOFACE);
    EXPECT_EQ(m.i32Width, 77);  // refused before any work, out untouched
  }
  {
    // All-skin growth without a face mask: -2, and no mask is kept. Every later call answers
    // -2 again (the mask's size, without data), and so do the filters that need the mask,
    // until a reset or a handed-in mask.
    Ctx c(QDM_FLAG_ALLSKIN);
    ASSERT_EQ(QDM_ResetFacesInImage(c, s.fr.img(), &none), 0);
    for (int call = 0; call < 2; ++call) {
      QDM_IMG m{};
      EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), DM31_ERR_ARG) << call;
      EXPECT_EQ(m.pu8Data, nullptr) << call;
      EXPECT_EQ(m.i32Width, 160) << call;
    }
    EXPECT_EQ(QDM_SkinSoften(c, s.fr.img(), s.fr.img()), DM31_ERR_ARG);
    EXPECT_EQ(QDM_SkinComplexion(c, s.fr.img(), s.fr.img()), DM31_ERR_ARG);
    ASSERT_EQ(ResetOne(c, s.fr.img(), s.face), 0);
    QDM_IMG m{};
    EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), 0);
    EXPECT_NE(m.pu8Data, nullptr);
    ASSERT_EQ(QDM_ResetFacesInImage(c, s.fr.img(), &none), 0);
    EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, nullptr), DM31_ERR_ARG);
    std::vector<uint8_t> hand(160 * 120, 200);
    QDM_IMG h{};
    h.i32Width = 160, h.i32Height = 120, h.i32Pitch = 160, h.pu8Data = hand.data();
    ASSERT_EQ(QDM_SkinMaskSet(c, &h), 0);
    EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), 0);
    ASSERT_NE(m.pu8Data, nullptr);
    EXPECT_EQ(m.pu8Data[0], 200);
  }
}

// A matting build refused by the image's format, after the mask was made: every call answers
// the refusal (no mask data), and so do the filters, instead of success over an empty mask.
TEST(SkinMaskDetect, AMattingBuildThatFailsIsAnsweredAgainAndFailsTheFilters) {
  SkinFrame s;
  Frame i420(QDM_IDX_YUV420Planar, s.p);
  struct Case {
    uint64_t flags;
    int64_t faces;
    int32_t want;
  };
  for (const Case& k : {Case{QDM_FLAG_MATTING, 1, VMSKD_ERR_FORMAT},
                        Case{QDM_FLAG_MATTING | QDM_FLAG_ALLSKIN, 0, DM31_ERR_FORMAT}}) {
    SCOPED_TRACE(k.flags);
    Ctx c(k.flags);
    QdmFaces fs{&s.face, nullptr, nullptr, k.faces, 0};
    ASSERT_EQ(QDM_ResetFacesInImage(c, i420.img(), &fs), 0);
    for (int call = 0; call < 2; ++call) {
      QDM_IMG m{};
      EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), k.want) << call;
      EXPECT_EQ(m.pu8Data, nullptr) << call;
      EXPECT_EQ(m.i32Width, 160) << call;
    }
    EXPECT_EQ(QDM_SkinSoften(c, i420.img(), i420.img()), k.want);
    EXPECT_EQ(QDM_SkinComplexion(c, i420.img(), i420.img()), k.want);
  }
}

// A host mask set after the build failed replaces the failure with it: the detection hands it
// out and the filters work through it, as on a context that never tried to build one.
TEST(SkinMaskDetect, AHostMaskSetAfterAFailedBuildIsTheMaskTheFiltersUse) {
  SkinFrame s;
  Yuv444 noisy = s.p;
  for (size_t i = 0; i < noisy.y.size(); ++i) noisy.y[i] = uint8_t(130 + i * 7919 % 41);
  std::vector<uint8_t> host(160 * 120, 255);
  QDM_IMG hm{};
  hm.i32Width = 160, hm.i32Height = 120, hm.i32Pitch = 160, hm.pu8Data = host.data();
  auto run = [&](bool buildFirst) {
    Frame i420(QDM_IDX_YUV420Planar, noisy);
    Ctx c(QDM_FLAG_MATTING);
    EXPECT_EQ(ResetOne(c, i420.img(), s.face), 0);
    if (buildFirst) {
      EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, nullptr), VMSKD_ERR_FORMAT);
    }
    EXPECT_EQ(QDM_SkinMaskSet(c, &hm), 0);
    QDM_IMG m{};
    EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), 0);
    EXPECT_NE(m.pu8Data, nullptr);
    QDM_SetSoftenLevel(c, 80);
    EXPECT_EQ(QDM_SkinSoften(c, i420.img(), i420.img()), 0);
    return i420.Bytes();
  };
  const std::vector<uint8_t> want = run(false);
  EXPECT_NE(want, Frame(QDM_IDX_YUV420Planar, noisy).Bytes()) << "the host mask softens the frame";
  EXPECT_TRUE(run(true) == want);
}

// An index the reset accepts but no builder knows is a format refusal, so the filters that need
// the mask do not report the missing mask as success.
TEST(SkinMaskDetect, AnIndexWithoutALayoutIsRefusedAsAFormat) {
  std::vector<uint8_t> buf(64 * 64 * 2, 128);
  for (uint32_t idx : {11u, 16u})
    for (uint64_t flags : {uint64_t{0}, uint64_t{QDM_FLAG_ALLSKIN}}) {
      Ctx c(flags);
      QDM_IMG im{};
      im.i32Width = 64, im.i32Height = 64, im.u32FormatIndex = idx, im.i32Pitch = 128, im.pu8Data = buf.data();
      QVL_RECT r{8, 8, 56, 56};
      QdmFaces fs{&r, nullptr, nullptr, 1, 0};
      ASSERT_EQ(QDM_ResetFacesInImage(c, &im, &fs), 0);
      EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, nullptr), DM31_ERR_FORMAT) << idx << " " << flags;
      EXPECT_EQ(QDM_SkinSoften(c, &im, &im), DM31_ERR_FORMAT) << idx << " " << flags;
    }
}

// The colour-seed builder writes each face's crop into the mask at image position / scale and
// keeps its positions in 16 bits: a mask smaller than that, or a crop past 32768 samples, is a
// size refusal instead of a write outside the mask.
TEST(SkinMaskDetect, ColourSeedBuilderRefusesMasksAndCropsItCannotHold) {
  struct Case {
    int w, h, s, maskW, maskH;
    int32_t rc;
  };
  const Case cases[] = {
      {64, 64, 2, 32, 32, 0},
      {64, 64, 2, 8, 8, DM31_ERR_SIZE},
      {64, 64, 2, 32, 31, DM31_ERR_SIZE},
      {65538, 4, 2, 32769, 2, DM31_ERR_SIZE},
      {65536, 4, 2, 32768, 2, 0},
  };
  for (const Case& k : cases) {
    Frame fr(QDM_IDX_YUYV, Flat(k.w, k.h, 150, 110, 155));
    const DM31_IMG img = QDM_TransToInteriorImgFmt(fr.img());
    DM31_MASK m{};
    ASSERT_EQ(DM31MaskCreate(nullptr, &m, k.maskW, k.maskH), 0);
    const QVL_RECT face{0, 0, k.w, k.h};
    EXPECT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img, &face, 1, nullptr, nullptr, k.s, k.s, &m), k.rc)
        << k.w << "x" << k.h << " mask " << k.maskW << "x" << k.maskH;
    DM31MaskRelease(nullptr, &m);
  }
}

// Growth takes a pixel at 255 - d >= 64, d its colour distance to the seed: 191 is taken (64),
// 192 is not. The patch lies between the seed grid's rows and columns (every 10 from 20).
TEST(SkinMaskDetect, ColourSeedGrowthTakesPixelsFromValueSixtyFourOn) {
  const struct { uint8_t y, u, v, want; } cases[] = {
      {185, 112, 161, 65},  // d = 8 + 38 + 144 = 190
      {188, 111, 161, 64},  // d = 2 + 45 + 144 = 191
      {186, 112, 161, 0},   // d = 8 + 40 + 144 = 192
  };
  for (const auto& c : cases) {
    Yuv444 p = Flat(160, 160, 150, 110, 155);
    for (int y = 21; y <= 29; ++y)
      for (int x = 22; x <= 29; ++x) {
        const size_t i = size_t(y) * 160 + x;
        p.y[i] = c.y, p.u[i] = c.u, p.v[i] = c.v;
      }
    Frame fr(QDM_IDX_YUYV, p);
    const DM31_IMG img = QDM_TransToInteriorImgFmt(fr.img());
    DM31_MASK m{};
    ASSERT_EQ(DM31MaskCreate(nullptr, &m, 160, 160), 0);
    const QVL_RECT face{0, 0, 160, 160};
    ASSERT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img, &face, 1, nullptr, nullptr, 1, 1, &m), 0);
    EXPECT_EQ(m.pu8Data[25 * m.i64Pitch + 25], c.want) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    EXPECT_EQ(m.pu8Data[80 * m.i64Pitch + 80], 255);
    DM31MaskRelease(nullptr, &m);
  }
}

TEST(SkinMaskDetect, AllSkinGrowthCoversSkinOutsideTheFace) {
  // Skin colour everywhere but a grey band and a band of the skin's chroma far brighter (another
  // quarter of the luma range): the growth spreads the face's colour to the whole frame and
  // leaves both bands out.
  Yuv444 p = Flat(320, 240, 150, 110, 155);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 60; ++x) p.u[y * 320 + x] = 128, p.v[y * 320 + x] = 128, p.y[y * 320 + x] = 90;
  for (int y = 0; y < 50; ++y)
    for (int x = 100; x < 320; ++x) p.y[y * 320 + x] = 240;
  Frame fr(QDM_IDX_YUYV, p);
  Ctx c(QDM_FLAG_ALLSKIN);
  ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{150, 60, 230, 160}), 0);
  QDM_IMG m{};
  ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), 0);
  EXPECT_GT(MaskMean(m, 2, QVL_RECT{260, 190, 310, 230}), 150);  // far from the face
  EXPECT_EQ(MaskMean(m, 2, QVL_RECT{0, 0, 40, 240}), 0);
  EXPECT_EQ(MaskMean(m, 2, QVL_RECT{120, 0, 300, 24}), 0);
  // NV21 is refused by the growth step.
  Frame vu(QDM_IDX_YUV420VU, p);
  Ctx c2(QDM_FLAG_ALLSKIN);
  ASSERT_EQ(ResetOne(c2, vu.img(), QVL_RECT{150, 60, 230, 160}), 0);
  EXPECT_EQ(QDM_SkinMaskDetect(c2, 0, nullptr, &m), DM31_ERR_FORMAT);
}

TEST(SkinMaskDetect, NeckFadeRunsLinearlyAwayFromTheChin) {
  // Roll 90 without points: the mouth line is the rectangle's right edge and the fade walks
  // rightwards through the skin that continues beyond it.
  Yuv444 p = Flat(320, 240, 150, 110, 155);
  Frame fr(QDM_IDX_YUYV, p);
  Ctx faded, plain;
  QVL_RECT face{60, 60, 160, 180};
  OutlineRef none{nullptr, 0};
  ASSERT_EQ(ResetOne(faded, fr.img(), face, 90, &none), 0);
  ASSERT_EQ(ResetOne(plain, fr.img(), face, 90), 0);
  QDM_IMG a{}, b{};
  ASSERT_EQ(QDM_SkinMaskDetect(faded, 0, nullptr, &a), 0);
  ASSERT_EQ(QDM_SkinMaskDetect(plain, 0, nullptr, &b), 0);
  const int row = 60;  // mask row through the face centre
  EXPECT_EQ(a.pu8Data[row * a.i32Pitch + 50], b.pu8Data[row * b.i32Pitch + 50]);  // face side untouched
  int prev = 256, lower = 0;
  for (int x = 82; x < 100; ++x) {
    const int v = a.pu8Data[row * a.i32Pitch + x];
    EXPECT_LE(v, prev + 2) << x;  // fading (smoothing may add a little)
    prev = v;
    lower += v < b.pu8Data[row * b.i32Pitch + x];
  }
  EXPECT_GT(lower, 8);
}

// With a 16-point outline the fade line is the mouth (points 8 and 10) moved down to the chin
// (point 14): here image row 150, mask row 75, well above the rectangle's lower edge (mask row
// 90) where the fade of the same face without points starts. A 95-point outline takes them from
// points 75, 81 and 9 (its other points here sit on the upper right cheek).
TEST(SkinMaskDetect, NeckFadeStartsAtTheOutlinesChin) {
  Yuv444 p = Flat(320, 240, 150, 110, 155);
  Frame fr(QDM_IDX_YUYV, p);
  const QVL_RECT face{60, 60, 160, 180};
  QVL_POINT pts[16] = {{75, 95},   {80, 88},   {95, 88},   {100, 95},  {120, 95},  {125, 88},  {140, 88},  {145, 95},
                       {90, 130},  {110, 126}, {130, 130}, {110, 135}, {65, 120},  {155, 120}, {110, 150}, {110, 115}};
  std::vector<QVL_POINT> pts95(95, QVL_POINT{130, 100});
  pts95[75] = pts[8], pts95[81] = pts[10], pts95[9] = pts[14];
  OutlineRef none{nullptr, 0};
  Ctx b;
  ASSERT_EQ(ResetOne(b, fr.img(), face, 0, &none), 0);
  QDM_IMG mb{};
  ASSERT_EQ(QDM_SkinMaskDetect(b, 0, nullptr, &mb), 0);
  for (OutlineRef with : {OutlineRef{pts, 16}, OutlineRef{pts95.data(), 95}}) {
    SCOPED_TRACE(testing::Message() << with.lCount << " points");
    Ctx a;
    ASSERT_EQ(ResetOne(a, fr.img(), face, 0, &with), 0);
    QDM_IMG ma{};
    ASSERT_EQ(QDM_SkinMaskDetect(a, 0, nullptr, &ma), 0);
    const int col = 55;  // below the chin
    auto at = [&](const QDM_IMG& m, int row) { return int(m.pu8Data[row * m.i32Pitch + col]); };
    EXPECT_EQ(at(ma, 70), 255);
    EXPECT_EQ(at(mb, 70), 255);
    for (int row = 80; row <= 88; ++row) EXPECT_LT(at(ma, row), at(mb, row) - 20) << row;
  }
}

// The fade's component stack is the largest block a detection asks for (eight bytes per mask
// pixel). A pool that holds everything else but not the stack must fail the detection with the
// memory code: it used to answer 0 with the neck left unfaded, and the filters then softened
// through that mask as if it were whole.
TEST(SkinMaskDetect, NeckFadeWithoutRoomForItsStackFailsTheDetection) {
  Yuv444 p = Flat(320, 240, 150, 110, 155);
  Frame fr(QDM_IDX_YUYV, p);
  const QVL_RECT face{60, 60, 160, 180};
  OutlineRef none{nullptr, 0};
  auto rows = [](const QDM_IMG& m) {
    std::vector<uint8_t> r;
    for (int y = 0; y < m.i32Height; ++y) r.insert(r.end(), m.pu8Data + y * m.i32Pitch, m.pu8Data + y * m.i32Pitch + m.i32Width);
    return r;
  };
  std::vector<uint8_t> want;
  {
    Ctx c;
    ASSERT_EQ(ResetOne(c, fr.img(), face, 90, &none), 0);
    QDM_IMG m{};
    ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), 0);
    want = rows(m);
  }
  int refused = 0, built = 0;
  for (uint64_t leave = 8192; leave <= 262144; leave += 2048) {
    Pool pool(16 << 20);
    Ctx c(0, pool.handle());
    ASSERT_EQ(c.initCode, 0);
    ASSERT_EQ(ResetOne(c, fr.img(), face, 90, &none), 0);
    QDM_IMG m{};
    const int64_t rc = [&] {
      PoolCut cut(pool, leave);
      return QDM_SkinMaskDetect(c, 0, nullptr, &m);
    }();
    ASSERT_TRUE(rc == 0 || rc == DM31_ERR_MEMORY) << leave << " bytes left: " << rc;
    if (rc == 0) {
      ++built;
      EXPECT_TRUE(rows(m) == want) << leave << " bytes left";
    } else {
      ++refused;
      EXPECT_EQ(m.pu8Data, nullptr) << leave;
      // With the memory back the code stands, or the whole mask is built; never a partial one.
      const int64_t again = QDM_SkinMaskDetect(c, 0, nullptr, &m);
      EXPECT_TRUE(again == DM31_ERR_MEMORY || (again == 0 && rows(m) == want)) << leave << ": " << again;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(built, 0);
}

TEST(QdmContext, ResetCopiesFacesAndRefusesBadSets) {
  SkinFrame s;
  Ctx c;
  QVL_RECT rects[2] = {s.face, {10, 10, 60, 60}};
  int64_t rolls[2] = {0, 0};
  QVL_POINT pts[16] = {};
  OutlineRef outl[2] = {{pts, 16}, {nullptr, 0}};
  QdmFaces f{rects, rolls, outl, 2, 7};
  ASSERT_EQ(QDM_ResetFacesInImage(c, s.fr.img(), &f), 0);
  rects[0] = QVL_RECT{0, 0, 0, 0};  // deep copies: the caller's arrays may change afterwards
  EXPECT_EQ(c.c->rects[0].left, s.face.left);
  EXPECT_NE(c.c->outlines[0].pPoints, pts);
  EXPECT_EQ(c.c->outlines[1].pPoints, nullptr);
  EXPECT_EQ(c.c->callerWord, 7u);

  struct Bad {
    const char* what;
    QdmFaces faces;
  };
  QVL_POINT many[95] = {};
  OutlineRef wrong{many, 17}, missing{nullptr, 4};
  QVL_RECT lots[QVL_MAX_FACES + 1] = {};
  for (const Bad& b : {Bad{"count beyond the slots", {lots, nullptr, nullptr, QVL_MAX_FACES + 1, 0}},
                       Bad{"negative count", {rects, nullptr, nullptr, -1, 0}},
                       Bad{"no rectangles", {nullptr, nullptr, nullptr, 1, 0}},
                       Bad{"outline of 17 points", {rects, nullptr, &wrong, 1, 0}},
                       Bad{"outline without points", {rects, nullptr, &missing, 1, 0}}}) {
    EXPECT_EQ(QDM_ResetFacesInImage(c, s.fr.img(), &b.faces), DM31_ERR_ARG) << b.what;
    EXPECT_EQ(c.c->faceNum, 0) << b.what;  // nothing half-kept
    EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, nullptr), QDM_ERR_NOFACE) << b.what;
  }
  EXPECT_EQ(QDM_ResetFacesInImage(nullptr, s.fr.img(), &f), DM31_ERR_ARG);
  EXPECT_EQ(QDM_ResetFacesInImage(c, nullptr, &f), DM31_ERR_ARG);
  EXPECT_EQ(QDM_ResetFacesInImage(c, s.fr.img(), nullptr), DM31_ERR_ARG);
  EXPECT_EQ(QDM_SkinMaskDetect(nullptr, 0, nullptr, nullptr), DM31_ERR_ARG);
}

TEST(QdmContext, ResetWithChangingFaceCountsAndFacesOutsideTheFrame) {
  SkinFrame s;
  Ctx c;
  const QVL_RECT outside[3] = {{-400, -300, -200, -100}, {900, 50, 1100, 200}, {100, 60, 200, 180}};
  for (int64_t n : {3, 1, 0, 2, 3}) {
    SCOPED_TRACE(n);
    QdmFaces f{const_cast<QVL_RECT*>(n == 3 ? outside : &outside[2]), nullptr, nullptr, n == 3 ? 3 : std::min<int64_t>(n, 1), 0};
    ASSERT_EQ(QDM_ResetFacesInImage(c, s.fr.img(), &f), 0);
    QDM_IMG m{};
    const int32_t rc = QDM_SkinMaskDetect(c, 0, nullptr, &m);
    if (f.lFaceNum == 0) {
      EXPECT_EQ(rc, QDM_ERR_NOFACE);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_GT(MaskMean(m, 2, QVL_RECT{130, 100, 170, 140}), 100);
  }
}

// Host face rectangles and outline points anywhere in the 32-bit range: the margins, the
// growth ellipse and the eye boxes are worked out without overflow; the face's part inside
// the frame still gets skin, or there is no seed.
TEST(QdmContext, FacesAndOutlinesAtTheEndsOfThe32BitRange) {
  constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
  struct Case {
    const char* name;
    QVL_RECT face;
    int64_t roll;
    int64_t points;  // outline of that many points, all at (lo, lo)
    bool skin;
  } cases[] = {
      {"tall face", {100, 10, 200, 300000000}, 0, 0, true},
      {"wide face on its side", {100, 10, 250000000, 200}, 90, 0, false},
      {"face wider than the frame on both sides", {-1070000000, 50, 1070000000, 200}, 0, 0, true},
      {"outline at the minimum", {100, 60, 200, 180}, 0, 16, true},
      {"left edge at the minimum", {lo, 100, 200, 220}, 0, 0, false},
      {"right edge at the maximum", {-100, 60, hi, 180}, 0, 0, false},
      {"95-point outline at the minimum", {100, 60, 200, 180}, 0, 95, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SkinFrame s;
    Ctx c;
    QVL_RECT r = k.face;
    int64_t roll = k.roll;
    std::vector<QVL_POINT> pts(95, QVL_POINT{lo, lo});
    OutlineRef o{pts.data(), k.points};
    QdmFaces f{&r, &roll, k.points ? &o : nullptr, 1, 0};
    ASSERT_EQ(QDM_ResetFacesInImage(c, s.fr.img(), &f), 0);
    QDM_IMG m{};
    const int32_t rc = QDM_SkinMaskDetect(c, 0, nullptr, &m);
    if (!k.skin) {
      EXPECT_TRUE(rc == 0 || rc == DM31_ERR_NOSEED) << rc;
      continue;
    }
    ASSERT_EQ(rc, 0);
    int nz = 0;
    for (int y = 0; y < m.i32Height; ++y)
      for (int x = 0; x < m.i32Width; ++x) nz += m.pu8Data[y * m.i32Pitch + x] != 0;
    EXPECT_GT(nz, 0);
  }
}

TEST(QdmContext, MaskSetAdoptsOwnViewAndCopiesForeignMasks) {
  SkinFrame s;
  Ctx c;
  ASSERT_EQ(ResetOne(c, s.fr.img(), s.face), 0);
  QDM_IMG m{};
  ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), 0);
  QDM_IMG v = m;
  v.i32Width = 80;
  ASSERT_EQ(QDM_SkinMaskSet(c, &v), 0);
  EXPECT_EQ(c.c->mask.pu8Data, m.pu8Data);
  EXPECT_EQ(c.c->mask.i64Width, 80);
  EXPECT_EQ(c.c->mask.rcValid.right, 80);
  EXPECT_EQ(c.c->scale, 4);
  v.i32Height = 1000;  // beyond the buffer it would read: refused
  EXPECT_EQ(QDM_SkinMaskSet(c, &v), DM31_ERR_ARG);
  std::vector<uint8_t> foreign(40 * 30, 9);
  QDM_IMG g{};
  g.i32Width = 40, g.i32Height = 30, g.i32Pitch = 40, g.pu8Data = foreign.data();
  ASSERT_EQ(QDM_SkinMaskSet(c, &g), 0);
  EXPECT_NE(c.c->mask.pu8Data, foreign.data());
  EXPECT_EQ(c.c->mask.pu8Data[29 * c.c->mask.i64Pitch + 39], 9);
  EXPECT_EQ(c.c->scale, 8);
  EXPECT_EQ(QDM_SkinMaskSet(c, nullptr), DM31_ERR_ARG);  // refused, and the mask kept
  EXPECT_EQ(c.c->mask.pu8Data[29 * c.c->mask.i64Pitch + 39], 9);
  EXPECT_EQ(QDM_SkinMaskSet(nullptr, &g), DM31_ERR_ARG);
}

// A host mask of the context's mask size goes into the buffer a view handed out points at, so
// the view stays readable and shows the adopted mask. Another size, or rows lying inside that
// buffer, still get a buffer of their own (the rows copied before the old one goes).
TEST(QdmContext, MaskSetOfTheSameSizeKeepsTheHandedOutBuffer) {
  enum Source { kHost, kInsideOwn };
  const struct {
    const char* what;
    int w, h, pitch;
    Source src;
    bool keeps;
  } cases[] = {
      {"same size", 161, 120, 161, kHost, true},
      {"same size, wider host rows", 161, 120, 170, kHost, true},
      {"other size", 80, 60, 80, kHost, false},
      {"same size inside the own buffer", 161, 120, 161, kInsideOwn, false},
  };
  for (const auto& k : cases) {
    Frame fr(QDM_IDX_YUYV, Flat(322, 240, 150, 110, 155));  // a 161 x 120 mask, rows 164 apart
    Ctx c;
    ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{100, 60, 200, 180}), 0);
    QDM_IMG view{};
    ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &view), 0);
    ASSERT_EQ(view.i32Width, 161);
    ASSERT_EQ(view.i32Pitch, 164);
    std::vector<uint8_t> host(static_cast<size_t>(k.pitch) * k.h, 0xEE);
    // Three bytes in, the rows overlap the ones they would be copied to.
    uint8_t* rows = k.src == kHost ? host.data() : view.pu8Data + 3;
    std::vector<uint8_t> want;
    for (int y = 0; y < k.h; ++y)
      for (int x = 0; x < k.w; ++x) {
        const auto v = static_cast<uint8_t>(x * 7 + y * 13 + 1);
        rows[y * k.pitch + x] = v;
        want.push_back(v);
      }
    QDM_IMG m{};
    m.i32Width = k.w, m.i32Height = k.h, m.i32Pitch = k.pitch, m.pu8Data = rows;
    ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0) << k.what;
    const DM31_MASK& got = c.c->mask;
    ASSERT_EQ(got.i64Width, k.w) << k.what;
    ASSERT_EQ(got.i64Height, k.h) << k.what;
    std::vector<uint8_t> held;
    for (int y = 0; y < k.h; ++y)
      held.insert(held.end(), got.pu8Data + y * got.i64Pitch, got.pu8Data + y * got.i64Pitch + k.w);
    EXPECT_EQ(held, want) << k.what;
    EXPECT_EQ(got.rcValid.left, 0) << k.what;
    EXPECT_EQ(got.rcValid.top, 0) << k.what;
    EXPECT_EQ(got.rcValid.right, k.w) << k.what;
    EXPECT_EQ(got.rcValid.bottom, k.h) << k.what;
    EXPECT_EQ(c.c->scale, 322 / k.w) << k.what;
    EXPECT_EQ(got.pu8Data == view.pu8Data, k.keeps) << k.what;
    if (k.keeps) {
      std::vector<uint8_t> seen;
      for (int y = 0; y < k.h; ++y)
        seen.insert(seen.end(), view.pu8Data + y * view.i32Pitch, view.pu8Data + y * view.i32Pitch + k.w);
      EXPECT_EQ(seen, want) << k.what << ": the handed-out view";
    }
  }
}

// Views handed out stay readable until the next reset however the mask is replaced: by rows
// inside the context's own buffer or by a host mask of another size. The buffer replaced last
// keeps its bytes; a kept buffer may be taken again for a later mask, its views then show that
// one. Buffers no view reached are freed at once, and a host that takes a view and hands in a
// larger mask over and over keeps a few buffers alive, not one per round.
TEST(QdmContext, ReplacedMasksStayReadableForTheirViewsUntilTheNextReset) {
  const auto rows = [](const QDM_IMG& v) {
    std::vector<uint8_t> out;
    for (int y = 0; y < v.i32Height; ++y)
      out.insert(out.end(), v.pu8Data + y * v.i32Pitch, v.pu8Data + y * v.i32Pitch + v.i32Width);
    return out;
  };
  const auto kept = [](const QdmSkinCtx* c) {
    int64_t n = 0, bytes = 0;
    for (const QdmRetiredMask* r = c->retired; r; r = r->next) ++n, bytes += r->bytes;
    return std::pair<int64_t, int64_t>{n, bytes};
  };
  const auto set = [](QdmSkinCtx* c, std::vector<uint8_t>* px, int w, int h, uint8_t v) {
    px->assign(static_cast<size_t>(w) * h, v);
    QDM_IMG g{};
    g.i32Width = w, g.i32Height = h, g.i32Pitch = w, g.pu8Data = px->data();
    return QDM_SkinMaskSet(c, &g);
  };
  SkinFrame s;
  Ctx c;
  ASSERT_EQ(ResetOne(c, s.fr.img(), s.face), 0);
  QDM_IMG first{};
  ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &first), 0);
  const std::vector<uint8_t> firstRows = rows(first);
  int64_t largest = first.i32Pitch * int64_t{first.i32Height};

  QDM_IMG crop = first;
  crop.pu8Data += 3, crop.i32Width -= 10, crop.i32Height -= 20;
  const std::vector<uint8_t> cropRows = rows(crop);
  ASSERT_EQ(QDM_SkinMaskSet(c, &crop), 0);
  EXPECT_NE(c.c->mask.pu8Data, first.pu8Data);
  EXPECT_EQ(rows(first), firstRows) << "the view of the replaced buffer";
  QDM_IMG second{};
  ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &second), 0);
  EXPECT_EQ(rows(second), cropRows);
  std::vector<uint8_t> px;
  ASSERT_EQ(set(c, &px, 7, 5, 0xA5), 0);
  EXPECT_EQ(rows(second), cropRows);
  (void)rows(first);
  // Rows handed in from inside a retired buffer with room are copied out of it, not into it:
  // its view keeps its bytes.
  QDM_IMG inner = second;
  inner.pu8Data += second.i32Pitch + 1, inner.i32Width -= 4, inner.i32Height -= 2;
  const std::vector<uint8_t> innerRows = rows(inner);
  ASSERT_EQ(QDM_SkinMaskSet(c, &inner), 0);
  EXPECT_EQ(rows(second), cropRows);
  QDM_IMG third{};
  ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &third), 0);
  EXPECT_EQ(rows(third), innerRows);

  // A mask larger than every kept buffer gets a new one; replaced before any view of it was
  // taken, that one is freed and nothing more is kept.
  ASSERT_EQ(set(c, &px, 300, 200, 1), 0);
  const auto before = kept(c);
  ASSERT_EQ(set(c, &px, 400, 300, 2), 0);
  EXPECT_EQ(kept(c).first, before.first);
  largest = 400 * 300;

  std::vector<QDM_IMG> views;
  std::vector<uint8_t> last;
  for (int i = 0; i < 60; ++i) {
    QDM_IMG v{};
    ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &v), 0);
    views.push_back(v);
    last = rows(v);
    const int w = 400 + 3 * i, h = 300 + 2 * i;
    ASSERT_EQ(set(c, &px, w, h, static_cast<uint8_t>(i)), 0) << i;
    largest = std::max<int64_t>(largest, int64_t{(w + 3) & ~3} * h);
  }
  EXPECT_EQ(rows(views.back()), last);
  for (const QDM_IMG& v : views) (void)rows(v);
  (void)rows(first), (void)rows(second);
  const auto [n, bytes] = kept(c);
  EXPECT_LE(n, 8);
  EXPECT_LE(bytes, 4 * largest);

  ASSERT_EQ(ResetOne(c, s.fr.img(), s.face), 0);
  EXPECT_EQ(c.c->retired, nullptr);
}

TEST(QdmContext, InitDefaultsAndVideoExtractor) {
  Ctx plain(0), video(QDM_FLAG_VIDEO);
  ASSERT_EQ(plain.initCode, 0);
  EXPECT_EQ(plain.c->qse, nullptr);
  EXPECT_NE(plain.c->pool, nullptr);
  EXPECT_EQ(plain.c->softenModel, 0x103);
  EXPECT_EQ(plain.c->colour, 0xABD7EFu);
  EXPECT_EQ(plain.c->multiThread, 1);
  if (video.initCode == 0) EXPECT_NE(video.c->qse, nullptr);
  else EXPECT_NE(video.c, nullptr);  // handed out for release even when the extractor failed
  // Setters: previous values, -1 keeps, negative ruddy ignored.
  EXPECT_EQ(QDM_SetSoftenLevel(plain, 70), 50);
  EXPECT_EQ(QDM_SetSoftenLevel(plain, 10), 70);
  EXPECT_EQ(QDM_SetSoftenModel(plain, 0), 0x103);
  EXPECT_EQ(QDM_SetSkinComplexionLevel(plain, -1, 80), 0);
  EXPECT_EQ(plain.c->complexion, 30);
  EXPECT_EQ(plain.c->foundation, 80);
  EXPECT_EQ(QDM_SetSkinRuddyLevel(plain, -5), 0);
  EXPECT_EQ(plain.c->ruddy, 0);
  EXPECT_EQ(QDM_SetSoftenLevel(nullptr, 1), DM31_ERR_ARG);
  QDM_UnInit(nullptr);
}

TEST(QdmContext, ContextsComeAndGoWithTheirPools) {
  // Re-created as the framework does when the flags change; every release joins four workers.
  SkinFrame s;
  for (uint64_t flags : {0u, QDM_FLAG_ALLSKIN, 0u, QDM_FLAG_VIDEO, QDM_FLAG_MATTING}) {
    QdmSkinCtx* c[3] = {};
    for (auto*& k : c) QDM_Init(nullptr, flags, &k);
    for (auto* k : c) {
      ResetOne(k, s.fr.img(), s.face);
      QDM_SkinMaskDetect(k, 0, nullptr, nullptr);
    }
    for (auto* k : c) QDM_UnInit(k);
  }
}

TEST(QdmContext, IndexMapsToTheInteriorCode) {
  struct Case {
    uint32_t index, code;
  };
  for (const Case& k : {Case{0, DM31_FMT_Y}, Case{1, DM31_FMT_Y1VY0U}, Case{2, DM31_FMT_YUYV}, Case{3, DM31_FMT_YUV420LP},
                        Case{4, DM31_FMT_YUV420VU}, Case{5, DM31_FMT_YUV420Planar}, Case{6, DM31_FMT_YUV422Planar},
                        Case{9, DM31_FMT_YUV422LP}, Case{10, DM31_FMT_YUV444Planar}, Case{14, DM31_FMT_BGR},
                        Case{11, 11}, Case{16, 16}}) {
    QDM_IMG q{};
    q.u32FormatIndex = k.index;
    EXPECT_EQ(QDM_TransToInteriorImgFmt(&q).u32Format, k.code) << k.index;
  }
}

TEST(MaskToolkit, RegionsRectanglesAndFlags) {
  DM31_MASK m{}, r{};
  ASSERT_EQ(DM31MaskCreate(nullptr, &m, 5, 6), 0);
  EXPECT_EQ(m.i64Pitch, 8);
  ASSERT_EQ(DM31MaskCreate(nullptr, &r, 5, 6), 0);
  QVL_RECT e = DM31MaskValidRect(&m, 0);
  EXPECT_TRUE(e.right <= e.left || e.bottom <= e.top);
  m.pu8Data[3 * 8 + 2] = 200;
  e = DM31MaskValidRect(&m, 0);
  EXPECT_EQ(e.left, 2);
  EXPECT_EQ(e.top, 3);
  EXPECT_EQ(e.right, 3);
  EXPECT_EQ(e.bottom, 4);
  m.pu8Data[0] = 100, m.pu8Data[1] = 101;  // 101 is odd: taken
  m.rcValid = QVL_RECT{0, 0, 5, 6};
  int64_t row = 0, sum = 0;
  EXPECT_EQ(DM31CatchEachConnectedMask(nullptr, &m, &r, &row, &sum), 1);
  EXPECT_EQ(sum, 100);
  EXPECT_EQ(r.rcValid.right, 1);
  EXPECT_EQ(DM31CatchEachConnectedMask(nullptr, &m, &r, &row, &sum), 1);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(DM31CatchEachConnectedMask(nullptr, &m, &r, &row, &sum), 0);
  DM31ClearMaskFlag(&m);
  EXPECT_EQ(m.pu8Data[0], 100);
  EXPECT_EQ(m.pu8Data[1], 100);
  DM31MaskRelease(nullptr, &m);
  DM31MaskRelease(nullptr, &r);
}

// Smoothing into another record copies the source there first (rectangle included), then
// smooths the copy: the bytes of smoothing a copy in place, the source untouched. A record of
// another size is refused with the copy's code.
TEST(MaskToolkit, SmoothIntoAnotherMaskSmoothsACopy) {
  OwnedMask src(24, 20), dst(24, 20, 77), same(24, 20), small(20, 20);
  for (int y = 6; y < 12; ++y)
    for (int x = 5; x < 15; ++x) src.at(x, y) = same.at(x, y) = uint8_t(40 + 10 * ((x + y) % 5));
  src.m.rcValid = same.m.rcValid = QVL_RECT{5, 6, 15, 12};
  const std::vector<uint8_t> before = src.buf;
  ASSERT_EQ(DM31SmoothMask(nullptr, &same.m, &same.m, 8), 0);
  ASSERT_EQ(DM31SmoothMask(nullptr, &src.m, &dst.m, 8), 0);
  EXPECT_EQ(src.buf, before);
  EXPECT_EQ(dst.m.rcValid.left, same.m.rcValid.left);
  EXPECT_EQ(dst.m.rcValid.top, same.m.rcValid.top);
  EXPECT_EQ(dst.m.rcValid.right, same.m.rcValid.right);
  EXPECT_EQ(dst.m.rcValid.bottom, same.m.rcValid.bottom);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 24; ++x) EXPECT_EQ(dst.at(x, y), same.at(x, y)) << x << "," << y;
  EXPECT_EQ(DM31SmoothMask(nullptr, &src.m, &small.m, 8), DM31_ERR_SIZE);
}

// A copy between two views of one buffer, the destination some rows or samples off the
// source, gives the source's rows as they were before the copy (and its rectangle).
TEST(MaskToolkit, CopyBetweenOverlappingViewsGivesTheSourceRows) {
  const int w = 9, h = 7, pitch = 12;
  for (const int offset : {pitch, 1, pitch + 3, 2 * pitch - 1, -pitch, -1, -pitch - 2}) {
    SCOPED_TRACE(testing::Message() << "dst " << offset << " bytes from src");
    std::vector<uint8_t> buf(size_t(pitch) * (h + 4), 0);
    const size_t base = 2 * pitch;
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 37 + 11);
    DM31_MASK src{}, dst{};
    src.pu8Data = buf.data() + base, src.i64Pitch = pitch, src.i64Width = w, src.i64Height = h;
    src.rcValid = QVL_RECT{1, 2, 5, 6};
    dst = src;
    dst.pu8Data = buf.data() + ptrdiff_t(base) + offset, dst.rcValid = QVL_RECT{};
    std::vector<uint8_t> want;
    for (int y = 0; y < h; ++y) want.insert(want.end(), src.pu8Data + y * pitch, src.pu8Data + y * pitch + w);
    ASSERT_EQ(DM31MaskCpy(&src, &dst), 0);
    std::vector<uint8_t> got;
    for (int y = 0; y < h; ++y) got.insert(got.end(), dst.pu8Data + y * pitch, dst.pu8Data + y * pitch + w);
    EXPECT_EQ(got, want);
    EXPECT_EQ(dst.rcValid.left, 1);
    EXPECT_EQ(dst.rcValid.bottom, 6);
  }
}

// Host valid rectangles reaching past the plane are cut to it, and growing one near the ends of
// the 32-bit range does not overflow.
TEST(MaskToolkit, ValidRectanglesPastThePlaneAreCutToIt) {
  const QVL_RECT rects[] = {{-8, 0, 16, 16}, {0, -8, 16, 16}, {0, 0, 40, 16}, {0, 0, 16, 40}, {-8, -8, 40, 40}};
  for (const QVL_RECT& rc : rects) {
    DM31_MASK m{}, region{};
    ASSERT_EQ(DM31MaskCreate(nullptr, &m, 16, 16), 0);
    ASSERT_EQ(DM31MaskCreate(nullptr, &region, 16, 16), 0);
    for (int i = 0; i < 7; ++i) m.pu8Data[15 * 16 + i] = 254;  // one small region on the last row
    m.rcValid = rc;
    int64_t row = 0, sum = 0;
    EXPECT_EQ(DM31CatchEachConnectedMask(nullptr, &m, &region, &row, &sum), 7);
    DM31ClearMaskFlag(&m);
    m.rcValid = rc;
    EXPECT_EQ(DM31RemoveSmallAreaMask(nullptr, &m), 0);
    EXPECT_EQ(m.pu8Data[15 * 16 + 3], 0) << "a small region is cleared";
    m.rcValid = QVL_RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    EXPECT_EQ(DM31SmoothMask(nullptr, &m, &m, 8), 0);
    EXPECT_EQ(m.rcValid.left, 0);
    EXPECT_EQ(m.rcValid.right, 16);
    DM31MaskRelease(nullptr, &m);
    DM31MaskRelease(nullptr, &region);
  }
}

TEST(MaskGrowth, SplatAndSmallRegions) {
  int64_t h[1024] = {};
  // U = 3: the low U centre is skipped; 11/16 of the weight reaches the U-centre-8 bins.
  DM31SkinHistoSpread((32u << 16) | (3u << 8) | 8u, h, 16384);
  int64_t total = 0;
  for (int64_t v : h) total += v;
  EXPECT_EQ(total, 16384 * 11 / 16);
  DM31_MASK m{};
  ASSERT_EQ(DM31MaskCreate(nullptr, &m, 16, 16), 0);
  m.rcValid = QVL_RECT{0, 0, 16, 16};
  for (int i = 0; i < 8; ++i) m.pu8Data[1 * 16 + i] = 255;          // 2040: kept
  for (int i = 0; i < 7; ++i) m.pu8Data[10 * 16 + i] = 255;         // 1785 + 254 = 2039: cleared
  m.pu8Data[10 * 16 + 7] = 254;
  ASSERT_EQ(DM31RemoveSmallAreaMask(nullptr, &m), 0);
  EXPECT_EQ(m.pu8Data[1 * 16 + 3], 255);
  EXPECT_EQ(m.pu8Data[10 * 16 + 3], 0);
  DM31MaskRelease(nullptr, &m);
}

}  // namespace

namespace {

// What a host may hand the skin services directly: context flags, faces anywhere with any roll,
// outlines of 4, 16 or 95 points or none, every level and soften model, on photo cuts of random
// sizes in the layouts the services take, with and without row padding. Every call answers a
// code; the planes are exact buffers, so the sanitizers see any stray access.
TEST(SkinServices, RandomFacesLevelsAndFramesStayInsideThePlanes) {
  using namespace qdmtest;
  Yuv444 photo;
  ASSERT_TRUE(LoadPhoto(kAstronaut.file, &photo));
  SweepRandom next(2718281u);
  const uint32_t indices[] = {QDM_IDX_YUYV, QDM_IDX_YUV420VU, QDM_IDX_YUV420LP, QDM_IDX_YUV420Planar,
                              QDM_IDX_YUV422Planar};
  const uint64_t flags[] = {0, QDM_FLAG_VIDEO, QDM_FLAG_MATTING, QDM_FLAG_MATTING | QDM_FLAG_VIDEO, QDM_FLAG_ALLSKIN};
  for (int round = 0; round < 200; ++round) {
    const int w = next(4, 300), h = next(4, 300), x0 = next(0, photo.w - w), y0 = next(0, photo.h - h);
    Yuv444 cut = Flat(w, h, 0, 0, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t d = size_t(y) * w + x, s = size_t(y0 + y) * photo.w + x0 + x;
        cut.y[d] = photo.y[s], cut.u[d] = photo.u[s], cut.v[d] = photo.v[s];
      }
    Frame src(indices[round % 5], cut, next(0, 1) ? 0 : next(1, 12)), dst(indices[round % 5], cut, 0);
    Ctx c(flags[next(0, 4)]);
    ASSERT_EQ(c.initCode, 0);
    const int n = next(0, 3);
    std::vector<QVL_RECT> rects(static_cast<size_t>(n ? n : 1));
    std::vector<int64_t> rolls(rects.size());
    std::vector<std::vector<QVL_POINT>> pts(rects.size());
    std::vector<OutlineRef> refs(rects.size());
    const int count = next(0, 3) == 0 ? 0 : (next(0, 2) == 0 ? 4 : (next(0, 1) ? 16 : 95));
    for (int k = 0; k < n; ++k) {
      const int l = next(-40, w), t = next(-40, h);
      rects[k] = QVL_RECT{l, t, l + next(-10, w), t + next(-10, h)};
      rolls[k] = 30 * next(0, 11);
      pts[k].resize(static_cast<size_t>(count ? count : 1));
      for (QVL_POINT& q : pts[k]) q = QVL_POINT{next(-50, w + 50), next(-50, h + 50)};
      refs[k] = OutlineRef{pts[k].data(), count};
    }
    QdmFaces faces{rects.data(), rolls.data(), count ? refs.data() : nullptr, n, 0};
    const int32_t reset = QDM_ResetFacesInImage(c, src.img(), &faces);
    if (reset != 0) continue;
    QDM_IMG mask{};
    const int32_t m = QDM_SkinMaskDetect(c, static_cast<uint64_t>(next(0, 1)), src.img(), &mask);
    EXPECT_GE(m, -99999) << "round " << round;
    QDM_SetSoftenModel(c, next(0, 1) ? 0x103 : next(0, 0x200));
    QDM_SetSoftenLevel(c, next(-5, 110));
    QDM_SetSkinWhiteLevel(c, next(-5, 110));
    QDM_SetSkinComplexionLevel(c, next(-5, 110), next(-5, 110));
    QDM_SetSkinRuddyLevel(c, next(-5, 110));
    QDM_SetSkinBlackLevel(c, next(0, 1) ? 0 : next(-5, 110));
    QDM_SetSkinBronzerLevel(c, next(-5, 110));
    QDM_SetSkinMendLevel(c, next(-5, 110));
    QDM_EnableEdgeLineFix(c, next(0, 1));
    QDM_EnableMultiThread(c, next(0, 1));
    QDM_IMG* out = next(0, 1) ? src.img() : dst.img();
    EXPECT_GE(QDM_SkinSoften(c, src.img(), out), -99999) << "round " << round;
    EXPECT_GE(QDM_SkinComplexion(c, out, out), -99999) << "round " << round;
  }
  Ctx last;
  QDM_EnableEdgeLineFix(last, 0);  // the library's default, for the tests after this one
}

}  // namespace
