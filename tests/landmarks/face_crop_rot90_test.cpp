// The upright crop of a face lying on its side (head toward the frame's left): size, the cut at
// the frame's right edge, the reduction of large faces, pixel by pixel against the mapping.
#include <gtest/gtest.h>

#include <vector>

#include "common/sweep_random.h"
#include "landmarks/qmfb_internal.h"

using namespace tvl;

TEST(FaceCropRot90, TurnsTheFaceUprightWithItsChinDown) {
  SweepRandom rnd(41010);
  const int W = 900, H = 700, pitch = W + 8;
  std::vector<uint8_t> grey(static_cast<size_t>(pitch) * H);
  for (auto& b : grey) b = static_cast<uint8_t>(rnd(0, 255));
  QSVL_OFFSCREEN f{};
  f.u32PixelArrayFormat = 0x701;
  f.i32Width = W;
  f.i32Height = H;
  f.ppu8Plane[0] = grey.data();
  f.pi32Pitch[0] = pitch;

  const struct {
    const char* name;
    QVL_RECT face;
    int cw, ch;
    float scale;
  } cases[] = {
      {"inside", {40, 30, 140, 110}, 80, 120, 1.0f},           // cw = height, ch = (width * 12) / 10
      {"chin past the right edge", {810, 30, 890, 110}, 80, 89, 1.0f},  // 810 + 96 > 900: W - 1 - left
      {"chin just inside", {804, 30, 884, 110}, 80, 96, 1.0f},          // 804 + 96 = 900 is not past it
      {"large: reduced", {100, 100, 600, 600}, 333, 400, 1.5f},         // 500 x 600 pixels
  };
  for (const auto& c : cases) {
    float scale = 0;
    qfImage* crop = qmfb_BuildFaceCropRot90(nullptr, &f, c.face, &scale);
    ASSERT_NE(crop, nullptr) << c.name;
    EXPECT_EQ(crop->width, c.cw) << c.name;
    EXPECT_EQ(crop->height, c.ch) << c.name;
    EXPECT_EQ(scale, c.scale) << c.name;
    const int step = static_cast<int>(c.scale * 1024);
    for (int y = 0; y < crop->height; ++y)
      for (int x = 0; x < crop->width; ++x) {
        const int sx = c.scale == 1.0f ? x : (512 + x * step) >> 10;
        const int sy = c.scale == 1.0f ? y : (512 + y * step) >> 10;
        // Crop columns run up the frame from the face's bottom, crop rows rightward from its left.
        const int X = c.face.left + sy, Y = c.face.bottom - sx;
        ASSERT_TRUE(X < W && Y >= 0) << c.name;
        ASSERT_EQ(crop->data[y * crop->rowBytes + x], grey[static_cast<size_t>(Y) * pitch + X])
            << c.name << " at " << x << "," << y;
      }
    TAVREL_qfReleaseImage(&crop, nullptr);
  }
}
