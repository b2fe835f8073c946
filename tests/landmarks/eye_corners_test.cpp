// Eye-corner step: the corners of a drawn eye come back around the eye, without a lean.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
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

// Level found by adding histogram bins from 0 while fewer than target pixels are counted.
int32_t LevelBelowRef(const std::vector<int32_t>& hist, int32_t target) {
  int32_t count = 0, t = -1;
  for (int32_t lv = 0; lv < 256 && count < target; ++lv) count += hist[lv], t = lv;
  return t;
}

// The corners of one eye before the lean check, from the steps of the search: the patch (moved
// back inside the crop near its far edges) resized to 32 columns, the log and one-percent
// stretches, the smoothed corner map above its median, the darkest 30 % less those corners, the
// region grown from the mask pixel nearest the centre (squares of growing size, row by row), its
// first and last columns, and the weighted centroids of the corner map in windows reaching a
// fifth of the patch width around the outer corner and 0.15 of it around the inner one, mapped
// back to the nearest crop pixel.
std::pair<QVL_POINT, QVL_POINT> EyeCornersRef(const qfImage& crop, QVL_POINT c, int eye, int pw, int ph) {
  const double s = pw * 0.03125;
  const int W = 32, H = std::max(static_cast<int>(ph / s), 1);
  int ox = std::max(eye == 0 ? c.x - (5 * pw) / 9 : c.x - (4 * pw) / 9, 0);
  int oy = std::max(c.y - (4 * ph) / 9, 0);
  ox = std::min(ox, crop.width - pw), oy = std::min(oy, crop.height - ph);
  qfImage patch{QF_IMAGE_HEADER_SIZE, pw, ph, QF_DEPTH_8U, 1, crop.rowBytes, crop.data + oy * crop.rowBytes + ox};
  qfImage* Q = TAVREL_qfCreateImage({W, H}, QF_DEPTH_8U, 1, nullptr);
  qfImage* E = TAVREL_qfCreateImage({W, H}, QF_DEPTH_32F, 1, nullptr);
  TAVREL_qfResize(nullptr, &patch, Q, 0);
  auto q = [&](int x, int y) -> uint8_t& { return Q->data[y * Q->rowBytes + x]; };
  auto e = [&](int x, int y) { return reinterpret_cast<const float*>(E->data + y * E->rowBytes)[x]; };
  int bmin = INT32_MAX, bmax = INT32_MIN;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) bmin = std::min(bmin, qfLogTab[q(x, y)]), bmax = std::max(bmax, qfLogTab[q(x, y)]);
  std::vector<int32_t> hist(256);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      q(x, y) = static_cast<uint8_t>(std::clamp<int64_t>(int64_t{qfLogTab[q(x, y)] - bmin} * 255 / std::max(bmax - bmin, 1), 0, 255));
      ++hist[q(x, y)];
    }
  const int t = static_cast<int>(W * 0.01 * H);
  int lo = 0, hi = 255;
  for (int lv = 0, acc = 0; lv < 256; ++lv)
    if ((acc += hist[lv]) > t) {
      lo = lv;
      break;
    }
  for (int lv = 255, acc = 0; lv >= 0; --lv)
    if ((acc += hist[lv]) > t) {
      hi = lv;
      break;
    }
  std::fill(hist.begin(), hist.end(), 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int v = q(x, y);
      q(x, y) = v <= lo ? 0 : v >= hi ? 255 : static_cast<uint8_t>((v - lo) * 255 / (hi - lo));
      ++hist[q(x, y)];
    }
  TAVREL_qfCornerMinEigenVal(nullptr, Q, E, 3, 3);
  TAVREL_qfSmooth(nullptr, E, E, QF_GAUSSIAN, 3, 3);
  float emin = e(0, 0), emax = e(0, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) emin = std::min(emin, e(x, y)), emax = std::max(emax, e(x, y));
  const double erange = emax - emin == 0 ? 1.0 : static_cast<double>(emax) - emin;
  std::vector<int32_t> nh(256);
  std::vector<int> N(W * H), M(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ++nh[N[y * W + x] = std::clamp(static_cast<int>((e(x, y) - emin) * 255.0 / erange), 0, 255)];
  const int nLevel = LevelBelowRef(nh, static_cast<int>(W * H * 0.5)) - 1, mLevel = LevelBelowRef(hist, static_cast<int>(W * H * 0.3));
  for (int i = 0; i < W * H; ++i) M[i] = N[i] > nLevel ? 0 : (Q->data[(i / W) * Q->rowBytes + i % W] > mLevel ? 255 : 0);
  QVL_POINT cc{(W - 1) / 2, (H - 1) / 2};
  for (int side = 3; M[cc.y * W + cc.x] != 0 && side <= 2 * std::max(W, H) + 1; side += 2) {
    const int r = side / 2;
    bool hit = false;
    for (int y = std::max(cc.y - r, 0); !hit && y <= std::min(cc.y + r, H - 1); ++y)
      for (int x = std::max(cc.x - r, 0); !hit && x <= std::min(cc.x + r, W - 1); ++x)
        if (M[y * W + x] == 0) cc = {x, y}, hit = true;
  }
  M[cc.y * W + cc.x] = 1;
  std::vector<bool> done(W * H);
  for (bool changed = true; changed;) {
    changed = false;
    for (int y = 1; y <= H - 2; ++y)
      for (int x = 1; x <= W - 2; ++x) {
        if (M[y * W + x] != 1 || done[y * W + x]) continue;
        done[y * W + x] = changed = true;
        for (int j = -1; j <= 1; ++j)
          for (int i = -1; i <= 1; ++i)
            if (M[(y + j) * W + x + i] == 0) M[(y + j) * W + x + i] = 1;
      }
  }
  auto grown = [&](int x) {
    for (int y = 0; y < H; ++y)
      if (M[y * W + x] == 1) return true;
    return false;
  };
  int xl = cc.x, xr = cc.x;
  for (int x = 0; x < cc.x; ++x)
    if (grown(x)) {
      xl = x;
      break;
    }
  for (int x = W - 1; x > cc.x; --x)
    if (grown(x)) {
      xr = x;
      break;
    }
  const int u = static_cast<int>(W / 1.2), outer = static_cast<int>(u * 0.2), inner = static_cast<int>(u * 0.15);
  auto corner = [&](int x, int reach) {
    const QVL_RECT win{std::max(x - reach, 0), 0, std::min(x + reach, W - 1), H - 1};
    QVL_POINT p;
    qmfb_WeightedCentroid32f(E, win, &p);
    return QVL_POINT{ox + static_cast<int>((win.left + p.x) * s + 0.5), oy + static_cast<int>(p.y * s + 0.5)};
  };
  const std::pair<QVL_POINT, QVL_POINT> out{corner(xl, eye == 0 ? outer : inner), corner(xr, eye == 0 ? inner : outer)};
  TAVREL_qfReleaseImage(&Q, nullptr);
  TAVREL_qfReleaseImage(&E, nullptr);
  return out;
}

// Drawn eyes of several sizes, and grainy crops with no eye at all (whose centres mostly miss
// the mask, so that the square search runs), against the steps; the lean check is the one the
// other tests pin down, applied to the reference corners as the step does.
TEST(EyeCorners, CornerSearchFollowsItsSteps) {
  struct Case {
    int w, h;
    double cx, cy, gap, a, b;  // b = 0: grain only
    uint32_t seed;
    int top = -1;  // the crop's first row set to this grey, or -1
  } cases[] = {{160, 150, 52.25, 60.5, 56, 13, 5, 7}, {200, 180, 60, 70, 80, 18, 7, 7},
               {120, 100, 30, 40, 44, 9, 4, 7},       {160, 150, 52, 60, 56, 0, 0, 11},
               {160, 150, 40, 90, 70, 0, 0, 12},      {90, 80, 20, 25, 50, 8, 3, 7},
               {160, 150, 100, 120, 50, 12, 5, 7},
               {160, 150, 47, 67, 67, 0, 0, 97},   // a region reaching one column left of its seed
               {120, 100, 12, 5, 56, 9, 3, 7},     // patches at the crop's left and top edges
               {120, 100, 10, 4, 60, 0, 0, 31},
               {120, 100, 40, 40, 56, 0, 0, 50},   // 15 patch rows: the centre is row 7
               {120, 100, 12, 5, 56, 9, 3, 7, 250}};  // the patches' brightest row is their first
  for (const Case& c : cases) {
    std::vector<uint8_t> img;
    if (c.b > 0) {
      img = DrawEyes(c.w, c.h, c.cx, c.cy, c.gap, c.a, c.b);
    } else {
      std::mt19937 rng(c.seed);
      img.resize(static_cast<size_t>(c.w) * c.h);
      for (uint8_t& v : img) v = static_cast<uint8_t>(60 + rng() % 140);
    }
    if (c.top >= 0) std::fill_n(img.begin(), c.w, static_cast<uint8_t>(c.top));
    qfImage crop{QF_IMAGE_HEADER_SIZE, c.w, c.h, QF_DEPTH_8U, 1, c.w, img.data()};
    QVL_POINT P[12] = {};
    P[0] = {static_cast<int32_t>(std::lround(c.cx)), static_cast<int32_t>(std::lround(c.cy))};
    P[7] = {static_cast<int32_t>(std::lround(c.cx + c.gap)), P[0].y};
    P[8] = {P[0].x + 10, std::min(P[0].y + 40, c.h - 1)};
    P[10] = {P[7].x - 10, P[8].y};
    const QVL_POINT e0 = P[0], e7 = P[7];
    qmfb_RefineEyeCornersAndBrows(nullptr, P, &crop);
    const int32_t dx = e7.x - e0.x, half = dx / 2;  // a level eye line
    const int pw = std::min(static_cast<int>(half * 1.2), c.w), ph = std::min(static_cast<int>((half / 2) * 1.2), c.h);
    const int32_t x0 = e0.x - (dx + 2) / 4, x7 = e7.x + (dx + 2) / 4, L = x7 - x0;
    const QVL_POINT line[2][2] = {{{x0, e0.y}, {x0 + (3 * L) / 10, e0.y}}, {{(7 * L) / 10 + x0, e0.y}, {x7, e0.y}}};
    const int idx[2][2] = {{0, 3}, {4, 7}};
    for (int eye = 0; eye < 2; ++eye) {
      auto [first, second] = EyeCornersRef(crop, eye == 0 ? e0 : e7, eye, pw, ph);
      const double a = second.x != first.x ? std::atan(static_cast<double>(second.y - first.y) / (second.x - first.x))
                                           : (second.y >= first.y ? M_PI / 2 : -M_PI / 2);
      if (std::fabs(a) > 0.4363323129985824) first = line[eye][0], second = line[eye][1];  // level eye line
      EXPECT_EQ(P[idx[eye][0]].x, first.x) << c.w << "x" << c.h << " eye " << eye;
      EXPECT_EQ(P[idx[eye][0]].y, first.y) << c.w << "x" << c.h << " eye " << eye;
      EXPECT_EQ(P[idx[eye][1]].x, second.x) << c.w << "x" << c.h << " eye " << eye;
      EXPECT_EQ(P[idx[eye][1]].y, second.y) << c.w << "x" << c.h << " eye " << eye;
    }
  }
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

// Without a rectangle the extremes are those of the whole image and no more: the row below it in
// the buffer holds the largest value and its first pixel the smallest, and neither is seen.
TEST(EyeCorners, ExtremesOfTheWholeImageStayInsideIt) {
  constexpr int W = 5, H = 3;
  std::vector<float> buf(W * (H + 1), 0.5f);
  qfImage img{QF_IMAGE_HEADER_SIZE, W, H, QF_DEPTH_32F, 1, W * 4, reinterpret_cast<uint8_t*>(buf.data())};
  buf[1 * W + 0] = -2.f;  // the minimum, first pixel of row 1
  buf[2 * W + 4] = 3.f;   // the maximum, last pixel of the last row
  buf[H * W + 0] = 9.f;   // past the image
  buf[H * W + 1] = -9.f;
  double mn = 0, mx = 0;
  QVL_POINT at{-1, -1};
  qmfb_MinMaxLoc32f(&img, nullptr, &mn, &mx, &at);
  EXPECT_EQ(mn, -2.0);
  EXPECT_EQ(mx, 3.0);
  EXPECT_EQ(at.x, 0);
  EXPECT_EQ(at.y, 1);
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
