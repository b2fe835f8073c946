// Eye-corner step: the corners of a drawn eye come back around the eye, without a lean.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "common/test_pool.h"
#include "landmarks/qmfb_internal.h"
#include "landmarks/tavrel_imgproc.h"

namespace {

using namespace tvl;

// A light grainy crop with two dark almond eyes centred at (cx, cy) and (cx + gap, cy), half a
// wide and b high, drawn with 4 x 4 supersampling so that sub-pixel positions show in the pixels.
std::vector<uint8_t> DrawEyes(int w, int h, double cx, double cy, double gap, double a, double b) {
  std::mt19937 rng(7);
  std::vector<uint8_t> img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double dark = 0;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
          const double px = x + (i + 0.5) / 4, py = y + (j + 0.5) / 4;
          for (double ex : {cx, cx + gap}) {
            const double u = (px - ex) / a, v = (py - cy) / b;
            if (u * u + v * v < 1) dark += 1.0 / 16;
          }
        }
      const int grain = static_cast<int>(rng() % 17) - 8;  // a flat background has no corner response to rank
      img[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(190 - 150 * dark) + grain);
    }
  return img;
}

// Over eyes placed at every quarter pixel, the mean of each eye's two corners sits on the drawn
// centre, each corner at its end of the eye.
TEST(EyeCorners, CornersOfADrawnEyeCentreOnItWithoutALean) {
  constexpr int W = 160, H = 150;
  constexpr double gap = 56;
  double sx = 0, sy = 0;
  int n = 0;
  for (int qy = 0; qy < 4; ++qy)
    for (int qx = 0; qx < 4; ++qx) {
      const double cx = 52 + qx / 4.0, cy = 60 + qy / 4.0;
      std::vector<uint8_t> img = DrawEyes(W, H, cx, cy, gap, 13, 5);
      qfImage crop{QF_IMAGE_HEADER_SIZE, W, H, QF_DEPTH_8U, 1, W, img.data()};
      QVL_POINT P[12] = {};
      P[0] = {static_cast<int32_t>(std::lround(cx)), static_cast<int32_t>(std::lround(cy))};
      P[7] = {static_cast<int32_t>(std::lround(cx + gap)), P[0].y};
      P[8] = {P[0].x + 10, P[0].y + 62};
      P[10] = {P[7].x - 10, P[8].y};
      qmfb_RefineEyeCornersAndBrows(nullptr, P, &crop);
      const double centres[2][2] = {{cx, cy}, {cx + gap, cy}};
      const int corner[2][2] = {{0, 3}, {4, 7}};
      for (int e = 0; e < 2; ++e) {
        const QVL_POINT a = P[corner[e][0]], b = P[corner[e][1]];
        // Both corners lie at the ends of the drawn eye.
        EXPECT_NEAR(a.x, centres[e][0] - 13, 3) << qx << qy << e;
        EXPECT_NEAR(b.x, centres[e][0] + 13, 3) << qx << qy << e;
        sx += (a.x + b.x) / 2.0 - centres[e][0];
        sy += (a.y + b.y) / 2.0 - centres[e][1];
        ++n;
      }
    }
  // Truncating leaned the corners' mean about 1.4 pixels to the left here.
  EXPECT_NEAR(sx / n, 0, 0.75);
  EXPECT_NEAR(sy / n, 0, 1.0);
}

// The weighted centroid of the corner response is the nearest whole pixel, relative to the
// window: truncating it, and then the corner's crop position, leaned every corner half a patch
// pixel and half a crop pixel up and to the left.
TEST(EyeCorners, WeightedCentroidIsTheNearestPixel) {
  const struct {
    float first, second;  // response at columns (rows) 5 and 6 of the window
    int32_t want;         // centroid offset from the window's left (top)
  } cases[] = {{1.0f, 0.5f, 5}, {0.5f, 1.0f, 6}, {1.0f, 0.25f, 5}, {0.3f, 1.0f, 6}, {1.0f, 1.0f, 6}};
  for (const auto& c : cases)
    for (int axis = 0; axis < 2; ++axis) {
      constexpr int N = 12;
      std::vector<float> buf(N * N, 0.f);
      qfImage img{QF_IMAGE_HEADER_SIZE, N, N, QF_DEPTH_32F, 1, N * 4, reinterpret_cast<uint8_t*>(buf.data())};
      const int at[2][2] = {{7, 5}, {7, 6}};  // (x, y) before the axes are swapped
      for (int k = 0; k < 2; ++k) {
        const int x = axis == 0 ? at[k][1] : at[k][0], y = axis == 0 ? at[k][0] : at[k][1];
        buf[y * N + x] = k == 0 ? c.first : c.second;
      }
      QVL_POINT p{};
      qmfb_WeightedCentroid32f(&img, {0, 0, N - 1, N - 1}, &p);
      EXPECT_EQ(axis == 0 ? p.x : p.y, c.want) << c.first << " " << c.second << " axis " << axis;
      qmfb_WeightedCentroid32f(&img, {2, 1, N - 1, N - 1}, &p);
      EXPECT_EQ(axis == 0 ? p.x : p.y, c.want - (axis == 0 ? 2 : 1)) << c.first << " " << c.second << " axis " << axis;
    }
}

// Every pixel of the rectangle counts, its last column and row included: a lone response at the
// rectangle's far corner is the centroid.
TEST(EyeCorners, WeightedCentroidReachesTheRectanglesLastColumnAndRow) {
  constexpr int N = 12;
  std::vector<float> buf(N * N, 0.f);
  qfImage img{QF_IMAGE_HEADER_SIZE, N, N, QF_DEPTH_32F, 1, N * 4, reinterpret_cast<uint8_t*>(buf.data())};
  buf[9 * N + 10] = 1.f;
  QVL_POINT p{};
  qmfb_WeightedCentroid32f(&img, {3, 2, 10, 9}, &p);
  EXPECT_EQ(p.x, 7);
  EXPECT_EQ(p.y, 7);
}

// Eyes less than four pixels apart skip the corner search; the brows and lips still come from
// their ratios of k, 0.3 of the eye-to-mouth height (k = 30 here: offsets 33, 27, 10 and 20), and
// every point stays inside the crop.
TEST(EyeCorners, CloseEyesGetBrowsAndLipsFromTheRatiosAlone) {
  std::vector<uint8_t> img(240 * 260, 128);
  qfImage crop{QF_IMAGE_HEADER_SIZE, 240, 260, QF_DEPTH_8U, 1, 240, img.data()};
  QVL_POINT P[12] = {};
  P[0] = P[3] = {120, 100};
  P[7] = P[4] = {123, 100};
  P[8] = {110, 200}, P[10] = {136, 200};
  qmfb_RefineEyeCornersAndBrows(nullptr, P, &crop);
  const struct {
    int i;
    QVL_POINT want;
  } cases[] = {{0, {120, 100}}, {3, {120, 100}}, {4, {123, 100}}, {7, {123, 100}},
               {1, {110, 67}},  {2, {130, 73}},  {5, {113, 73}},  {6, {133, 67}},
               {9, {123, 190}}, {11, {123, 220}}, {8, {110, 200}}, {10, {136, 200}}};
  for (const auto& c : cases) {
    EXPECT_EQ(P[c.i].x, c.want.x) << "P" << c.i;
    EXPECT_EQ(P[c.i].y, c.want.y) << "P" << c.i;
  }
  // Near the top-left corner the brows would leave the crop: they are held on its edge.
  P[0] = P[3] = {3, 20};
  P[7] = P[4] = {6, 20};
  P[8] = {1, 120}, P[10] = {9, 120};
  qmfb_RefineEyeCornersAndBrows(nullptr, P, &crop);
  EXPECT_EQ(P[1].x, 1);  // 3 - 20 / 10
  EXPECT_EQ(P[1].y, 0);  // 20 - 33, held at the edge
  EXPECT_EQ(P[6].y, 0);
  EXPECT_EQ(P[11].y, 140);
  // Near the bottom-right corner the outer right brow end and the lower lip are held on its edges.
  P[0] = P[3] = {230, 200};
  P[7] = P[4] = {233, 200};
  P[8] = {225, 255}, P[10] = {239, 258};
  qmfb_RefineEyeCornersAndBrows(nullptr, P, &crop);
  EXPECT_EQ(P[6].x, 239);   // 233 + 200 / 10, held at the edge
  EXPECT_EQ(P[11].y, 259);  // 256 + 2 x (16 / 3), held at the last row
}

// Without a corner search (eyes closer than four pixels, or no memory for the search) the
// inner corners of a fresh working set once stayed at the crop's origin, and the brows were
// laid out from there. Each eye now keeps its centre for both corners.
TEST(EyeCorners, UnsearchedEyesKeepTheirCentreForTheInnerCorner) {
  std::vector<uint8_t> img = DrawEyes(240, 260, 100, 100, 40, 10, 5);
  qfImage crop{QF_IMAGE_HEADER_SIZE, 240, 260, QF_DEPTH_8U, 1, 240, img.data()};
  Pool tiny(4096);  // too small for the search's first arena
  ASSERT_NE(tiny.handle(), nullptr);
  const struct {
    QVL_POINT left, right;
    MHandle h;
  } cases[] = {{{120, 100}, {121, 100}, nullptr}, {{120, 100}, {120, 100}, nullptr}, {{100, 100}, {140, 100}, tiny.handle()}};
  for (const auto& c : cases) {
    QVL_POINT P[12] = {};
    P[0] = c.left, P[7] = c.right;
    P[8] = {110, 200}, P[10] = {136, 200};
    qmfb_RefineEyeCornersAndBrows(c.h, P, &crop);
    const QVL_POINT want[] = {c.left, c.left, c.right, c.right};
    const int idx[] = {0, 3, 4, 7};
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(P[idx[j]].x, want[j].x) << "P" << idx[j] << " eyes at x " << c.left.x << ", " << c.right.x;
      EXPECT_EQ(P[idx[j]].y, want[j].y) << "P" << idx[j] << " eyes at x " << c.left.x << ", " << c.right.x;
    }
    EXPECT_EQ(P[2].x, c.left.x + c.left.y / 10);  // inner brow end beside the inner corner
    EXPECT_EQ(P[5].x, c.right.x - c.right.y / 10);
  }
}

// The lean check compares each corner pair with the eye line's reference angle. On a flat crop
// both corners of an eye come out on one patch row, a pair that does not lean at all: beside a
// level eye line it stands, beside a steep one it gives way to the points on the extended eye
// line. Eyes one column apart (a tenth of their extended line rounds to none) once took a
// level reference and kept their corners; that line is upright, so the reference is too.
TEST(EyeCorners, LevelCornerPairsGiveWayBesideASteepEyeLine) {
  std::vector<uint8_t> img(200 * 200, 128);
  qfImage crop{QF_IMAGE_HEADER_SIZE, 200, 200, QF_DEPTH_8U, 1, 200, img.data()};
  const struct {
    QVL_POINT left, right;
    bool fallback;
  } cases[] = {{{60, 80}, {120, 80}, false},   // level line: the level pair stands
               {{60, 80}, {120, 110}, true},   // reference atan(23 / 27), about 40 degrees
               {{60, 80}, {61, 120}, true},    // one column apart: upright reference
               {{60, 120}, {61, 80}, true}};   // the same, rising
  for (const auto& c : cases) {
    QVL_POINT P[12] = {};
    P[0] = c.left, P[7] = c.right;
    P[8] = {50, 190}, P[10] = {130, 190};
    qmfb_RefineEyeCornersAndBrows(nullptr, P, &crop);
    const int32_t dx = c.right.x - c.left.x, dy = c.right.y - c.left.y;
    const int32_t x0 = c.left.x - (dx + 2) / 4, y0 = c.left.y - (dy + 2) / 4;
    const int32_t x7 = c.right.x + (dx + 2) / 4, y7 = c.right.y + (dy + 2) / 4;
    const int32_t L = x7 - x0, ymid = (y0 + y7) / 2;
    const QVL_POINT line[4] = {{x0, y0}, {x0 + (3 * L) / 10, ymid}, {(7 * L) / 10 + x0, ymid}, {x7, y7}};
    const int idx[4] = {0, 3, 4, 7};
    for (int j = 0; j < 4; ++j) {
      const bool onLine = P[idx[j]].x == line[j].x && P[idx[j]].y == line[j].y;
      EXPECT_EQ(onLine, c.fallback) << "P" << idx[j] << " = (" << P[idx[j]].x << ", " << P[idx[j]].y
                                    << ") for eyes at (" << c.left.x << ", " << c.left.y << ") and ("
                                    << c.right.x << ", " << c.right.y << ")";
    }
    if (!c.fallback) {  // the level pair: both corners of each eye on one row
      EXPECT_EQ(P[0].y, P[3].y);
      EXPECT_EQ(P[4].y, P[7].y);
    }
  }
}

}  // namespace
