/*
 * Decodes a photo into full-resolution Y, U and V planes and resamples such planes to another
 * size; a photo that cannot be read gives empty planes of size 0 x 0.
 */
#include "frame_fixture.h"

#include "tools/imageio/image_io.h"

namespace nce::test {

Planes444 LoadPhoto(const std::string& path) {
  imageio::RgbImage img;
  std::string err;
  Planes444 p;
  if (!imageio::read_image(path, &img, &err)) return p;
  const int w = img.width & ~1, h = img.height & ~1;
  p = Planes444::Flat(w, h, 0, 0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* c = img.pixel(x, y);
      const size_t i = size_t(y) * w + x;
      imageio::rgb_to_yuv(c[0], c[1], c[2], &p.y[i], &p.u[i], &p.v[i]);
    }
  return p;
}

Planes444 Resize(const Planes444& p, int w, int h) {
  Planes444 o = Planes444::Flat(w, h, 0, 0, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The division rounds down: shrinking 4 rows to 2 picks rows 0 and 2, inside the source.
      const size_t s = size_t(y * p.height / h) * p.width + x * p.width / w, d = size_t(y) * w + x;
      o.y[d] = p.y[s], o.u[d] = p.u[s], o.v[d] = p.v[s];
    }
  return o;
}

}  // namespace nce::test
