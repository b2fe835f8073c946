#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <vector>

#include "models/skin_lut_yuv.h"
#include "norvale/mcv.h"
#include "norvale/qeg.h"
#include "skin/softener/lut_skin_extract.h"
#include "tools/imageio/image_io.h"
#include "tools/skinlut_gen/skin_samples.h"

namespace {

TEST(SkinLutYUV, MeetsTheReferenceColoursAndBounds) {
  EXPECT_EQ(g_pSkinLutYUV[SkinLutYUVIndex(0, 0, 0)], 0);
  EXPECT_EQ(g_pSkinLutYUV[SkinLutYUVIndex(128, 128, 128)], 12);
  EXPECT_EQ(g_pSkinLutYUV[SkinLutYUVIndex(150, 110, 155)], 255);
  EXPECT_EQ(SkinLutYUVIndex(255, 255, 255), kSkinLutYUVSize - 1);
  int nonZero = 0;
  for (int i = 0; i < kSkinLutYUVSize; ++i) {
    const int ub = (i >> 7) & 127, vb = i & 127, v = g_pSkinLutYUV[i];
    nonZero += v != 0;
    if (v != 0) {
      ASSERT_LE(ub, 106) << i;
      ASSERT_GE(vb, 15) << i;
    }
    if (v >= 128) {  // every U and V of the bin inside 4..200 and 30..240
      ASSERT_TRUE(2 * ub >= 4 && 2 * ub + 1 <= 200) << i;
      ASSERT_TRUE(2 * vb >= 30 && 2 * vb + 1 <= 240) << i;
    }
  }
  EXPECT_GT(nonZero, kSkinLutYUVSize / 20);
  EXPECT_LT(nonZero, kSkinLutYUVSize / 4);
}

// Faces and scenes the generator held out: the table marks most cheek pixels as skin
// (>= 128) and few pixels of face-free scenes.
TEST(SkinLutYUV, MarksHeldOutCheeksAndFewScenePixels) {
  const std::string data = NCE_SHARED_DATA_DIR;
  struct stat st;
  if (stat((data + "/caltech-webfaces/landmarks.txt").c_str(), &st) != 0) GTEST_SKIP() << "no shared data";
  using namespace nce::skinlut;
  const auto faces = read_landmarks(data + "/caltech-webfaces/landmarks.txt");
  long cheek = 0, cheekSkin = 0;
  nce::imageio::RgbImage img;
  std::string loaded, err;
  bool colourless = true;
  int used = 0;
  for (size_t i = 0; i < faces.size() && used < 300; ++i) {
    if (!held_out(i)) continue;
    if (faces[i].image != loaded) {
      loaded = faces[i].image;
      if (!nce::imageio::read_image(data + "/caltech-webfaces/images/" + loaded, &img, &err)) continue;
      colourless = is_colourless(img);
    }
    if (colourless) continue;
    ++used;
    for_each_cheek_pixel(img, faces[i], [&](int y, int u, int v) {
      ++cheek;
      cheekSkin += g_pSkinLutYUV[SkinLutYUVIndex(y, u, v)] >= 128;
    });
  }
  long scene = 0, sceneSkin = 0;
  const auto scenes = list_images(data + "/nonfaces");
  for (size_t i = 0; i < scenes.size(); ++i) {
    if (!held_out(i) || !nce::imageio::read_image(data + "/nonfaces/" + scenes[i], &img, &err)) continue;
    for_each_pixel(img, 2, [&](int y, int u, int v) {
      ++scene;
      sceneSkin += g_pSkinLutYUV[SkinLutYUVIndex(y, u, v)] >= 128;
    });
  }
  ASSERT_GT(cheek, 10000);
  ASSERT_GT(scene, 10000);
  const double cheekShare = double(cheekSkin) / cheek, sceneShare = double(sceneSkin) / scene;
  std::printf("cheek pixels marked as skin %.1f%%, scene pixels %.1f%% (%d faces, %ld scene pixels)\n",
              100 * cheekShare, 100 * sceneShare, used, scene);
  EXPECT_GT(cheekShare, 0.6);
  EXPECT_LT(sceneShare, 0.1);
}

}  // namespace

namespace {

// The one-pass lookup gives the mask of the step-by-step work images (shrink, YUYV, lookup)
// in every format, for odd and even frame and mask sizes.
TEST(SkinLutExtract, DirectLookupEqualsTheWorkImageSteps) {
  std::mt19937 rng(21);
  const int64_t formats[] = {QSE_LUT_FMT_YUYV, QSE_LUT_FMT_YUV420VU, QSE_LUT_FMT_YUV420LP, QSE_LUT_FMT_YUV420Planar};
  QseLutState* st = nullptr;
  ASSERT_EQ(QSE_Create_LoopupTable(nullptr, &st), 0);
  for (int trial = 0; trial < 200; ++trial) {
    const int64_t fmt = formats[trial % 4];
    const int W = 2 + int(rng() % 120), H = 2 + int(rng() % 90), w = 1 + int(rng() % 40), h = 1 + int(rng() % 30);
    QseLutImage im{};
    im.i64Format = fmt, im.i64Width = W, im.i64Height = H;
    std::vector<uint8_t> planes[3];
    const int cw = (W + 1) / 2, ch = (H + 1) / 2;
    const int sizes[3][2] = {{fmt == QSE_LUT_FMT_YUYV ? 4 * cw : W, H},
                             {fmt == QSE_LUT_FMT_YUV420Planar ? cw : 2 * cw, ch},
                             {cw, ch}};
    const int count = fmt == QSE_LUT_FMT_YUYV ? 1 : (fmt == QSE_LUT_FMT_YUV420Planar ? 3 : 2);
    for (int p = 0; p < count; ++p) {
      const int pitch = sizes[p][0] + int(rng() % 3);
      planes[p].resize(size_t(pitch) * sizes[p][1]);
      // Skin-like chroma, so the table's non-zero part is reached.
      for (size_t i = 0; i < planes[p].size(); ++i)
        planes[p][i] = uint8_t(p == 0 && fmt != QSE_LUT_FMT_YUYV ? rng() : 100 + rng() % 70);
      im.pu8Plane[p] = planes[p].data();
      im.i64Pitch[p] = pitch;
    }
    const int64_t mp = w + int(rng() % 3);
    std::vector<uint8_t> a(size_t(mp) * h, 7), b(size_t(mp) * h, 9);
    QseLutMask ma{a.data(), mp, w, h}, mb{b.data(), mp, w, h};
    ASSERT_EQ(nce::qeg::ImageSkinLookup(st, &im, &ma, nullptr, false), 0);
    ASSERT_EQ(nce::qeg::ImageSkinLookup(st, &im, &mb, nullptr, true), 0);
    ASSERT_EQ(a, b) << "format " << fmt << " frame " << W << "x" << H << " mask " << w << "x" << h;
  }
  QseLutImage one{};
  std::vector<uint8_t> y(64), c(64), m(16);
  one = {QSE_LUT_FMT_YUV420LP, 8, 1, {y.data(), c.data()}, {8, 8}};
  QseLutMask mask{m.data(), 4, 4, 4};
  EXPECT_EQ(QSE_Image_AllSkinExtract_LoopupTable(st, &one, &mask, nullptr), 2) << "a 4:2:0 frame of one row";
  QSE_Release_LoopupTable(st);
}

// The video form's temporal average: output(t) = box17(average(output(t-1), lookup(t))). A
// state whose first-frame flag is set skips the average on its first call (no previous mask)
// and on its second; the third averages.
TEST(SkinLutExtract, VideoMaskAveragesWithThePreviousOutputFromTheThirdCall) {
  const int W = 128, H = 96, w = 16, h = 12;
  std::mt19937 rng(8);
  QseLutState* st = nullptr;
  ASSERT_EQ(QSE_Create_LoopupTable(nullptr, &st), 0);
  nce::qeg::resetToFirstFrame(st);
  std::vector<uint8_t> previous;
  for (int call = 0; call < 3; ++call) {
    std::vector<uint8_t> y(size_t(W) * H), uv(size_t(W) * H / 2);
    for (auto& v : y) v = uint8_t(rng());
    for (auto& v : uv) v = uint8_t(100 + rng() % 70);  // skin-like chroma reaches the table's non-zero part
    QseLutImage im{};
    im.i64Format = QSE_LUT_FMT_YUV420LP, im.i64Width = W, im.i64Height = H;
    im.pu8Plane[0] = y.data(), im.pu8Plane[1] = uv.data(), im.i64Pitch[0] = W, im.i64Pitch[1] = W;
    std::vector<uint8_t> want(size_t(w) * h), got(size_t(w) * h);
    QseLutMask lookup{want.data(), w, w, h}, mask{got.data(), w, w, h};
    ASSERT_EQ(QSE_Image_AllSkinExtract_LoopupTable(st, &im, &lookup, nullptr), 0);
    if (call == 2)
      for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t((want[i] + previous[i]) >> 1);
    std::vector<uint8_t> work(size_t(w) * (4 + 2 * 17));
    ASSERT_EQ(mcvFilterBoxu8(want.data(), want.data(), work.data(), 17, w, h, w), 0);
    ASSERT_EQ(QSE_Video_AllSkinExtract_LoopupTable(st, &im, &mask, nullptr), 0);
    EXPECT_EQ(got, want) << "call " << call;
    previous = got;
  }
  QSE_Release_LoopupTable(st);
}

}  // namespace
