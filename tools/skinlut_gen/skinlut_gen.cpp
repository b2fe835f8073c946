// Writes g_pSkinLutYUV: skin probability per (Y >> 4, U >> 1, V >> 1) bin, estimated from the
// cheek pixels of labelled faces against the pixels of face-free scenes.
//
// usage: skinlut_gen <shared-data-dir> <out.cpp>
//
// The posterior of smoothed, normalised histograms is mapped to 0..255 by a power curve fixed
// at two reference colours (a typical skin tone saturates at 255, neutral mid grey gives 12),
// then the chroma bounds of the table are applied.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/imageio/image_io.h"
#include "tools/skinlut_gen/skin_samples.h"

namespace {

using namespace nce::skinlut;

constexpr int kYBins = 16, kCBins = 128, kSize = kYBins * kCBins * kCBins;

constexpr double kSkinPrior = 0.25;

int bin(int y, int u, int v) { return (y >> 4) << 14 | (u >> 1) << 7 | (v >> 1); }

// [1 2 1] along one axis, edges repeated.
void smooth_axis(std::vector<double>& h, int stride, int len) {
  std::vector<double> out(h.size());
  for (int i = 0; i < kSize; ++i) {
    const int pos = (i / stride) % len;
    const double l = h[pos > 0 ? i - stride : i];
    const double r = h[pos < len - 1 ? i + stride : i];
    out[i] = 0.25 * l + 0.5 * h[i] + 0.25 * r;
  }
  h.swap(out);
}

void smooth(std::vector<double>& h) {
  for (int pass = 0; pass < 2; ++pass) {
    smooth_axis(h, 1, kCBins);
    smooth_axis(h, kCBins, kCBins);
  }
  smooth_axis(h, kCBins * kCBins, kYBins);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <shared-data-dir> <out.cpp>\n", argv[0]);
    return 2;
  }
  const std::string data = argv[1];
  std::vector<double> skin(kSize, 0.0), other(kSize, 0.0);
  double nSkin = 0, nOther = 0;
  std::string err;

  const auto faces = read_landmarks(data + "/caltech-webfaces/landmarks.txt");
  std::string loaded;
  nce::imageio::RgbImage img;
  bool colourless = true;
  int usedFaces = 0, unreadable = 0, greyPhotos = 0;
  for (size_t i = 0; i < faces.size(); ++i) {
    if (held_out(i)) continue;
    if (faces[i].image != loaded) {
      loaded = faces[i].image;
      if (!nce::imageio::read_image(data + "/caltech-webfaces/images/" + loaded, &img, &err)) {
        img = {};
        ++unreadable;
        continue;
      }
      colourless = is_colourless(img);
      greyPhotos += colourless;
    }
    if (img.width == 0 || colourless) continue;
    double before = nSkin;
    for_each_cheek_pixel(img, faces[i], [&](int y, int u, int v) {
      skin[bin(y, u, v)] += 1.0;
      nSkin += 1.0;
    });
    usedFaces += nSkin > before;
  }

  const auto scenes = list_images(data + "/nonfaces");
  for (size_t i = 0; i < scenes.size(); ++i) {
    if (held_out(i)) continue;
    if (!nce::imageio::read_image(data + "/nonfaces/" + scenes[i], &img, &err)) continue;
    for_each_pixel(img, 2, [&](int y, int u, int v) {
      other[bin(y, u, v)] += 1.0;
      nOther += 1.0;
    });
  }
  if (nSkin == 0 || nOther == 0) {
    std::fprintf(stderr, "no samples under %s\n", data.c_str());
    return 1;
  }
  std::fprintf(stderr, "faces %d (photos unreadable %d, colourless %d), skin pixels %.0f, scene pixels %.0f\n",
               usedFaces, unreadable, greyPhotos, nSkin, nOther);

  // Posterior with a skin prior; the scene density has a floor so that colours seen on skin but
  // never in a scene stay finite, and colours never seen on skin are not skin.
  smooth(skin);
  smooth(other);
  const double floorO = 1.0 / nOther;
  std::vector<double> p(kSize);
  for (int i = 0; i < kSize; ++i) {
    const double s = kSkinPrior * skin[i] / nSkin, o = (1.0 - kSkinPrior) * (other[i] / nOther + floorO);
    p[i] = s / (s + o);
  }
  const double pSkin = p[bin(150, 110, 155)], pGrey = p[bin(128, 128, 128)];
  if (!(pGrey > 0 && pGrey < pSkin && pSkin < 1)) {
    std::fprintf(stderr, "reference colours out of order: skin %g grey %g\n", pSkin, pGrey);
    return 1;
  }
  const double gamma = std::log(12.0 / 255.0) / std::log(pGrey / pSkin);
  std::fprintf(stderr, "p(skin ref) %.4f p(grey) %.5f gamma %.4f\n", pSkin, pGrey, gamma);

  std::vector<unsigned char> lut(kSize);
  int nonZero = 0, high = 0;
  for (int i = 0; i < kSize; ++i) {
    const int ub = (i >> 7) & 127, vb = i & 127;
    int v = p[i] >= pSkin ? 255 : static_cast<int>(std::lround(255.0 * std::pow(p[i] / pSkin, gamma)));
    v = std::clamp(v, 0, 255);
    if (ub > 106 || vb < 15) v = 0;                               // never skin
    if (v >= 128 && (ub < 2 || ub > 99 || vb < 15 || vb > 119)) v = 127;  // strong only inside
    lut[i] = static_cast<unsigned char>(v);
    nonZero += v != 0;
    high += v >= 128;
  }
  std::fprintf(stderr, "non-zero %d (%.1f%%), >=128 %d\n", nonZero, 100.0 * nonZero / kSize, high);

  FILE* out = std::fopen(argv[2], "w");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::fprintf(out,
               "// Generated: cmake --build build --target skinlut_gen && build/tools/skinlut_gen/skinlut_gen "
               "../shared/data models/skin_lut_yuv.cpp\n");
  std::fprintf(out, "// Skin probability 0..255 per (Y >> 4, U >> 1, V >> 1); %d faces, %.0f skin and %.0f scene pixels.\n",
               usedFaces, nSkin, nOther);
  std::fprintf(out, "#include \"models/skin_lut_yuv.h\"\n\n");
  std::fprintf(out, "const uint8_t g_pSkinLutYUV[kSkinLutYUVSize] = {\n");
  for (int i = 0; i < kSize; i += 32) {
    for (int j = 0; j < 32; ++j) std::fprintf(out, "%d,", lut[i + j]);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
