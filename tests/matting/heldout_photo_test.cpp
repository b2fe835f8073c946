// Still-mode matte on held-out face photos of the shared data (labelled web faces, one per
// photo): the mask covers the skin between the eyes and the mouth and leaves out the
// background beyond the face box. Skips when the data is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "matting_test_util.h"
#include "norvale/qse.h"

using namespace matting_test;

namespace {

struct Label {
  std::string image;
  double lx, ly, rx, ry, nx, ny, mx, my;
};

// Photos with exactly one labelled face whose eyes are at least 40 pixels apart, every
// `stride`-th of them in file order.
std::vector<Label> pickFaces(const std::filesystem::path& dir, size_t stride) {
  std::ifstream in(dir / "landmarks.txt");
  std::map<std::string, std::vector<Label>> byImage;
  std::vector<std::string> order;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    Label l;
    if (!(ls >> l.image >> l.lx >> l.ly >> l.rx >> l.ry >> l.nx >> l.ny >> l.mx >> l.my)) continue;
    if (!byImage.count(l.image)) order.push_back(l.image);
    byImage[l.image].push_back(l);
  }
  std::vector<Label> out;
  size_t seen = 0;
  for (const std::string& name : order) {
    const auto& v = byImage[name];
    if (v.size() != 1 || v[0].rx - v[0].lx < 40) continue;
    if (seen++ % stride == 0) out.push_back(v[0]);
  }
  return out;
}

TEST(HeldOutPhotos, StillMatteCoversFaceSkinAndLeavesTheBackground) {
  const std::filesystem::path dir = std::filesystem::path(NCE_SHARED_DATA_DIR) / "caltech-webfaces";
  if (!std::filesystem::exists(dir / "landmarks.txt")) GTEST_SKIP() << "no labelled face photos under " << dir;
  const std::vector<Label> faces = pickFaces(dir, 25);
  ASSERT_GE(faces.size(), 20u);
  double coverSum = 0, outSum = 0;
  std::vector<double> covers;
  int run = 0, graphCut = 0, greyPhotos = 0, noSeed = 0;
  for (const Label& l : faces) {
    nce::imageio::RgbImage rgb;
    std::string err;
    if (!nce::imageio::read_image((dir / "images" / l.image).string(), &rgb, &err)) continue;
    // Grey photos carry no skin colour: their initial region has no chroma spread to keep.
    bool grey = true;
    for (size_t i = 0; grey && i + 2 < rgb.rgb.size(); i += 3) grey = rgb.rgb[i] == rgb.rgb[i + 1] && rgb.rgb[i] == rgb.rgb[i + 2];
    if (grey) {
      ++greyPhotos;
      continue;
    }
    const int W = rgb.width & ~1, H = rgb.height & ~1;
    nce::imageio::RgbImage even;
    even.width = W, even.height = H;
    even.rgb.resize(static_cast<size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y)
      std::copy_n(rgb.pixel(0, y), static_cast<size_t>(W) * 3, &even.rgb[static_cast<size_t>(y) * W * 3]);
    YuvPlanes p = fromRgb(even);
    // A detector-like box from the landmarks.
    const double d = l.rx - l.lx, cx = (l.lx + l.rx) / 2, eyeY = (l.ly + l.ry) / 2;
    QVL_RECT r{static_cast<int32_t>(std::max(0.0, cx - d)), static_cast<int32_t>(std::max(0.0, eyeY - 0.9 * d)),
               static_cast<int32_t>(std::min<double>(W, cx + d)), static_cast<int32_t>(std::min<double>(H, l.my + 0.6 * d))};
    int64_t roll = 0;
    VmskdFaceList list{&r, &roll, nullptr, 1};
    int s = 2;
    while ((W / s) * (H / s) >= 32769) s *= 2;
    Frame f = makeYuyv(p);
    QseHandle* h = nullptr;
    ASSERT_EQ(QSE_Create(nullptr, &h), 0);
    Mask m(W / s, H / s);
    const int32_t rc = QSE_Image_SkinExtract(h, &f.img, &list, &m.m);
    QSE_Release(h);
    // No skin-coloured seed, or a face region whose chroma has no spread (a tinted photo):
    // the extractor reports it and gives no matte.
    if (rc == VMSKD_ERR_NO_SEED || rc == VMSKD_ERR_ZERO_SCALE) {
      ++noSeed;
      continue;
    }
    ASSERT_EQ(rc, 0) << l.image;
    graphCut += int64_t{W} * H <= 16 * int64_t{r.right - r.left} * (r.bottom - r.top);
    long skin = 0, skinOn = 0, out = 0, outOn = 0;
    const double gx = 0.15 * (r.right - r.left), gy = 0.15 * (r.bottom - r.top), drop = l.my - eyeY;
    for (int y = 0; y < m.m.height; ++y)
      for (int x = 0; x < m.m.width; ++x) {
        const double px = (x + 0.5) * s, py = (y + 0.5) * s;
        const bool on = m.at(x, y) >= 128;
        const bool nearEye = std::hypot(px - l.lx, py - l.ly) < d / 3 || std::hypot(px - l.rx, py - l.ry) < d / 3;
        if (py > eyeY + 0.28 * drop && py < l.my - 0.28 * drop && px > l.lx && px < l.rx && !nearEye) ++skin, skinOn += on;
        if (px < r.left - gx || px > r.right + gx || py < r.top - gy || py > r.bottom + gy) ++out, outOn += on;
      }
    if (skin == 0) continue;
    const double cover = double(skinOn) / skin, outside = out ? double(outOn) / out : 0;
    covers.push_back(cover);
    coverSum += cover, outSum += outside, ++run;
  }
  ASSERT_GE(run, 15);
  EXPECT_LT(noSeed, run / 10 + 1);
  std::sort(covers.begin(), covers.end());
  const double mean = coverSum / run, median = covers[covers.size() / 2], outMean = outSum / run;
  const double atLeastHalf =
      double(std::count_if(covers.begin(), covers.end(), [](double c) { return c >= 0.5; })) / covers.size();
  std::printf("[ held-out ] %d faces (%d by graph cut; %d grey and %d without a colour model left out): skin covered mean "
              "%.3f, median %.3f, >= 0.5 in %.0f %%; beyond face box mean %.4f\n",
              run, graphCut, greyPhotos, noSeed, mean, median, 100 * atLeastHalf, outMean);
  EXPECT_GT(median, 0.8);
  EXPECT_GT(atLeastHalf, 0.8);
  EXPECT_LT(outMean, 0.03);
}

}  // namespace
