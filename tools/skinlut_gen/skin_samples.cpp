#include "tools/skinlut_gen/skin_samples.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace nce::skinlut {

std::vector<FaceLabel> read_landmarks(const std::string& path) {
  std::vector<FaceLabel> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    FaceLabel f;
    if (s >> f.image >> f.lex >> f.ley >> f.rex >> f.rey >> f.nx >> f.ny >> f.mx >> f.my) out.push_back(f);
  }
  return out;
}

bool is_colourless(const imageio::RgbImage& img) {
  long sum = 0, n = 0;
  for (int y = 0; y < img.height; y += 4) {
    for (int x = 0; x < img.width; x += 4) {
      const uint8_t* p = img.pixel(x, y);
      uint8_t Y, U, V;
      imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
      sum += std::abs(U - 128) + std::abs(V - 128);
      ++n;
    }
  }
  return n == 0 || sum < 4 * n;
}

void for_each_cheek_pixel(const imageio::RgbImage& img, const FaceLabel& f,
                          const std::function<void(int, int, int)>& fn) {
  const double ex = f.rex - f.lex, ey = f.rey - f.ley;
  const double d = std::hypot(ex, ey);
  if (d < 15.0) return;  // too small to place a cheek band reliably
  const double cx = 0.5 * (f.lex + f.rex), cy = 0.5 * (f.ley + f.rey);
  const double dx = f.mx - cx, dy = f.my - cy;  // eye line centre to mouth
  const double det = ex * dy - ey * dx;
  if (std::fabs(det) < 1e-6) return;
  // Band in (a, b): a across in eye distances from the centre, b down as a share of eye-to-mouth.
  constexpr double kA = 0.8, kB0 = 0.30, kB1 = 0.68, kNose = 0.14;
  double xs[4], ys[4];
  const double corners[4][2] = {{-kA, kB0}, {kA, kB0}, {-kA, kB1}, {kA, kB1}};
  for (int i = 0; i < 4; ++i) {
    xs[i] = cx + corners[i][0] * ex + corners[i][1] * dx;
    ys[i] = cy + corners[i][0] * ey + corners[i][1] * dy;
  }
  const int x0 = std::max(0, static_cast<int>(std::floor(*std::min_element(xs, xs + 4))));
  const int x1 = std::min(img.width - 1, static_cast<int>(std::ceil(*std::max_element(xs, xs + 4))));
  const int y0 = std::max(0, static_cast<int>(std::floor(*std::min_element(ys, ys + 4))));
  const int y1 = std::min(img.height - 1, static_cast<int>(std::ceil(*std::max_element(ys, ys + 4))));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double px = x - cx, py = y - cy;
      const double a = (px * dy - py * dx) / det;  // solve p = a e + b m
      const double b = (ex * py - ey * px) / det;
      // Eyes sit at a = +-0.5, b = 0: the band starts well below them; the outer half-eye
      // beyond each eye is skipped above b = 0.45 where hair and ears come in on small faces.
      if (b < kB0 || b > kB1 || std::fabs(a) > kA || std::fabs(a) < kNose) continue;
      if (std::fabs(a) > 0.65 && b < 0.45) continue;
      const uint8_t* p = img.pixel(x, y);
      uint8_t Y, U, V;
      imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
      fn(Y, U, V);
    }
  }
}

void for_each_pixel(const imageio::RgbImage& img, int step, const std::function<void(int, int, int)>& fn) {
  for (int y = 0; y < img.height; y += step) {
    for (int x = 0; x < img.width; x += step) {
      const uint8_t* p = img.pixel(x, y);
      uint8_t Y, U, V;
      imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
      fn(Y, U, V);
    }
  }
}

std::vector<std::string> list_images(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && (n.ends_with(".jpg") || n.ends_with(".png") || n.ends_with(".jpeg"))) names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace nce::skinlut
