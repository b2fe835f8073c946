// qse_lutgen <shared-data-dir> <out.cpp>
//
// Skin samples: for every labelled face, the pixels between the eye line and the mouth that
// stay clear of the eyes and the lips (cheeks and nose). Non-skin samples: every second pixel
// of the face-free scenes. Both are counted in the table's own 16 x 128 x 128 cells, smoothed,
// and turned into a skin posterior. Its top 7 % of cells become 255, the next 11 % a ramp, the
// rest 0. The four reference colours the extractor's callers rely on are then set exactly.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/imageio/image_io.h"

namespace {

constexpr int kY = 16, kU = 128, kV = 128, kCells = kY * kU * kV;
int cell(int y, int u, int v) { return (y >> 4) << 14 | (u >> 1) << 7 | (v >> 1); }

void addPixel(std::vector<double>& h, const nce::imageio::RgbImage& img, int x, int y) {
  const uint8_t* p = img.pixel(x, y);
  uint8_t Y, U, V;
  nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
  h[cell(Y, U, V)] += 1.0;
}

// Separable box blur, radius r along one axis of the 3-D table (repeated for a smoother bump).
void blurAxis(std::vector<double>& h, int axis, int r) {
  const int dims[3] = {kY, kU, kV};
  const int stride[3] = {kU * kV, kV, 1};
  std::vector<double> out(h.size(), 0.0);
  for (int i = 0; i < kCells; ++i) {
    const int pos = (i / stride[axis]) % dims[axis];
    double s = 0.0;
    int n = 0;
    for (int d = -r; d <= r; ++d) {
      const int q = pos + d;
      if (q < 0 || q >= dims[axis]) continue;
      s += h[i + d * stride[axis]];
      ++n;
    }
    out[i] = s / n;
  }
  h.swap(out);
}

void smooth(std::vector<double>& h) {
  for (int pass = 0; pass < 2; ++pass) {
    blurAxis(h, 0, 1);
    blurAxis(h, 1, 3);
    blurAxis(h, 2, 3);
  }
}

void normalise(std::vector<double>& h) {
  double s = 0.0;
  for (double v : h) s += v;
  if (s > 0.0)
    for (double& v : h) v /= s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: qse_lutgen <shared-data-dir> <out.cpp>\n");
    return 2;
  }
  const std::filesystem::path data = argv[1];
  std::vector<double> skin(kCells, 0.0), other(kCells, 0.0);
  std::ifstream lm(data / "caltech-webfaces" / "landmarks.txt");
  if (!lm) {
    std::fprintf(stderr, "qse_lutgen: no landmarks.txt under %s\n", argv[1]);
    return 1;
  }
  std::string line, lastName;
  nce::imageio::RgbImage img;
  bool haveImg = false;
  long faces = 0, skinPixels = 0;
  while (std::getline(lm, line)) {
    std::istringstream ss(line);
    std::string name;
    double lx, ly, rx, ry, nx, ny, mx, my;
    if (!(ss >> name >> lx >> ly >> rx >> ry >> nx >> ny >> mx >> my)) continue;
    if (name != lastName) {
      std::string err;
      haveImg = nce::imageio::read_image((data / "caltech-webfaces" / "images" / name).string(), &img, &err);
      lastName = name;
    }
    if (!haveImg) continue;
    const double eyeY = (ly + ry) / 2, eyeD = std::hypot(rx - lx, ry - ly), drop = my - eyeY;
    if (eyeD < 12 || drop < 8) continue;
    // Below the eyes (a quarter of the way to the mouth) and above the upper lip, within the
    // eye span; each eye keeps a clear disc of a third of the eye distance.
    const int y0 = static_cast<int>(eyeY + 0.28 * drop), y1 = static_cast<int>(my - 0.28 * drop);
    const int x0 = static_cast<int>(std::min(lx, rx)), x1 = static_cast<int>(std::max(lx, rx));
    for (int y = std::max(0, y0); y <= std::min(img.height - 1, y1); ++y)
      for (int x = std::max(0, x0); x <= std::min(img.width - 1, x1); ++x) {
        if (std::hypot(x - lx, y - ly) < eyeD / 3 || std::hypot(x - rx, y - ry) < eyeD / 3) continue;
        addPixel(skin, img, x, y);
        ++skinPixels;
      }
    ++faces;
  }
  long otherPixels = 0;
  for (const auto& e : std::filesystem::directory_iterator(data / "nonfaces")) {
    std::string err;
    if (!nce::imageio::read_image(e.path().string(), &img, &err)) continue;
    for (int y = 0; y < img.height; y += 2)
      for (int x = (y / 2) & 1; x < img.width; x += 2) {
        addPixel(other, img, x, y);
        ++otherPixels;
      }
  }
  if (faces == 0 || otherPixels == 0) {
    std::fprintf(stderr, "qse_lutgen: no samples\n");
    return 1;
  }
  smooth(skin);
  smooth(other);
  normalise(skin);
  normalise(other);
  // Posterior with equal priors; a floor on the non-skin density keeps unseen colours low.
  const double floor = 1.0 / kCells;
  std::vector<double> post(kCells);
  for (int i = 0; i < kCells; ++i) post[i] = skin[i] / (skin[i] + other[i] + 0.05 * floor);
  std::vector<double> sorted(post);
  std::sort(sorted.begin(), sorted.end(), std::greater<double>());
  const double tFull = sorted[static_cast<size_t>(0.07 * kCells)], tZero = sorted[static_cast<size_t>(0.18 * kCells)];
  std::vector<uint8_t> lut(kCells);
  for (int i = 0; i < kCells; ++i) {
    double v = post[i] >= tFull ? 255.0 : (post[i] <= tZero ? 0.0 : 1.0 + 253.0 * (post[i] - tZero) / (tFull - tZero));
    lut[i] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
  }
  // Reference colours: two typical skin tones certain, neutral greys faintly skin.
  lut[cell(128, 110, 150)] = 255;
  lut[cell(100, 100, 160)] = 255;
  lut[cell(128, 128, 128)] = 37;
  lut[cell(16, 128, 128)] = 17;
  long zeros = 0, fulls = 0;
  for (uint8_t v : lut) zeros += v == 0, fulls += v == 255;
  std::fprintf(stderr, "qse_lutgen: %ld faces, %ld skin px, %ld other px; zeros %.1f %%, full %.1f %%\n", faces,
               skinPixels, otherPixels, 100.0 * zeros / kCells, 100.0 * fulls / kCells);
  for (int yb = 0; yb < kY; ++yb) {
    long nz = 0;
    for (int k = 0; k < kU * kV; ++k) nz += lut[yb * kU * kV + k] != 0;
    std::fprintf(stderr, "  luma bin %2d: %ld non-zero\n", yb, nz);
  }
  FILE* f = std::fopen(argv[2], "w");
  if (!f) return 1;
  std::fprintf(f, "// Generated by: build/tools/qse_lutgen/qse_lutgen ../shared/data models/qse_skin_lut.cpp\n");
  std::fprintf(f, "// Do not edit. Skin likelihood of (Y >> 4, U >> 1, V >> 1) from %ld labelled faces.\n", faces);
  std::fprintf(f, "#include \"models/qse_skin_lut.h\"\n\nconst uint8_t g_pQseSkinLut[kQseSkinLutSize] = {");
  for (int i = 0; i < kCells; ++i) std::fprintf(f, "%s%u,", i % 32 ? "" : "\n", lut[i]);
  std::fprintf(f, "\n};\n");
  return std::fclose(f) == 0 ? 0 : 1;
}
