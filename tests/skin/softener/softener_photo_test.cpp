#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "norvale/qeg.h"

namespace {

using nce::test::Frame;
using nce::test::Planes444;

// 4 x 4 means of a plane: the scale the softener filters at (its 1/4 and 1/8 levels).
std::vector<uint8_t> Quarter(const std::vector<uint8_t>& y, int w, int h) {
  std::vector<uint8_t> q(size_t(w / 4) * (h / 4));
  for (int r = 0; r < h / 4; ++r)
    for (int x = 0; x < w / 4; ++x) {
      int sum = 0;
      for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx) sum += y[size_t(4 * r + dy) * w + 4 * x + dx];
      q[size_t(r) * (w / 4) + x] = uint8_t(sum / 16);
    }
  return q;
}

// Mean squared 4-neighbour Laplacian of the luma over the pixels where `pick` holds.
template <class F>
double DetailEnergy(const std::vector<uint8_t>& y, int w, int h, F pick) {
  double e = 0;
  long n = 0;
  for (int r = 1; r < h - 1; ++r)
    for (int x = 1; x < w - 1; ++x) {
      if (!pick(x, r)) continue;
      const int c = y[size_t(r) * w + x];
      const int l = 4 * c - y[size_t(r) * w + x - 1] - y[size_t(r) * w + x + 1] - y[size_t(r - 1) * w + x] -
                    y[size_t(r + 1) * w + x];
      e += double(l) * l;
      ++n;
    }
  return n ? e / n : 0;
}

// Both photos at the preview size: the detail of the skin at the scale the softener works on
// drops more at every higher level, while the strong edges outside the skin (eyes, hair, background) keep most of theirs.
TEST(SkinSoftenPhotos, SkinDetailDropsWithLevelAndEdgesStay) {
  for (const char* name : {"astronaut.png", "grace_hopper.jpg"}) {
    const Planes444 photo = nce::test::LoadPhoto(std::string(NCE_TEST_DATA_DIR) + "/" + name);
    ASSERT_GT(photo.width, 0) << name;
    const Planes444 p = nce::test::Resize(photo, 1280, 720);
    const int W = p.width, H = p.height;
    const Frame ref(QSVL_FMT_NV21, p);
    const std::vector<uint8_t> y0 = ref.lumaPlane();
    QegSoftener* s = QEG_SkinSoften_Init(nullptr);
    // Plainly skin-coloured pixels, and strong edges elsewhere.
    std::vector<uint8_t> skin(size_t(W) * H), edge(size_t(W) * H);
    for (int r = 0; r < H; ++r)
      for (int x = 0; x < W; ++x) {
        const size_t i = size_t(r) * W + x;
        const uint8_t uu = p.u[i], vv = p.v[i];
        skin[i] = uu < 120 && vv > 135;  // plainly skin-coloured, well inside the table
        if (x > 0 && r > 0 && x < W - 1 && r < H - 1) {
          const int gx = y0[i + 1] - y0[i - 1], gy = y0[i + W] - y0[i - W];
          edge[i] = !skin[i] && (std::abs(gx) + std::abs(gy)) > 60;
        }
      }
    auto skinQ = [&](int x, int r) { return skin[size_t(4 * r + 2) * W + 4 * x + 2] != 0; };
    double last = DetailEnergy(Quarter(y0, W, H), W / 4, H / 4, skinQ);
    const double edges0 = DetailEnergy(y0, W, H, [&](int x, int r) { return edge[size_t(r) * W + x] != 0; });
    std::printf("%s: skin detail %.1f", name, last);
    for (uint32_t level : {30u, 60u, 100u}) {
      std::vector<uint8_t> y1;
      for (int frame = 0; frame < 3; ++frame) {  // let the mask average settle
        Frame g = ref;
        QEGSoftenParams prm = {0, 0, level * 80 / 100, 1, 0, 0};
        ASSERT_EQ(QEG_SkinSoften(s, g.rec(), nullptr, nullptr, &prm, 0), 0);
        y1 = g.lumaPlane();
      }
      const double e = DetailEnergy(Quarter(y1, W, H), W / 4, H / 4, skinQ);
      const double edges = DetailEnergy(y1, W, H, [&](int x, int r) { return edge[size_t(r) * W + x] != 0; });
      std::printf(" -> %u: %.1f (edges %.0f of %.0f)", level, e, edges, edges0);
      EXPECT_LT(e, last) << name << " level " << level;
      EXPECT_GT(edges, 0.8 * edges0) << name << " level " << level;
      last = e;
    }
    std::printf("\n");
    QEG_SkinSoften_UnInit(s);
  }
}

}  // namespace
