#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "models/skin_lut_yuv.h"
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
