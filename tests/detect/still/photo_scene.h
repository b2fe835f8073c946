// A photo as the luma and chroma planes of a test scene, for the tests that give one picture in
// each frame format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "still_fixtures.h"
#include "tools/imageio/image_io.h"

namespace stilltest {

// The photo's luma, with the chroma of each 2 x 2 block's first pixel over the whole block, so
// that 4:2:0 and 4:2:2 frames carry the same chroma samples; with neutralChroma every pixel is
// grey (U = V = 128), so an RGB frame made from it carries the luma exactly.
inline Scene PhotoScene(const nce::imageio::RgbImage& im, bool neutralChroma) {
  Scene s;
  s.w = im.width;
  s.h = im.height;
  const size_t n = static_cast<size_t>(s.w) * s.h;
  s.y.resize(n);
  s.u.resize(n);
  s.v.resize(n);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const uint8_t* p = im.pixel(x, y);
      const uint8_t* q = im.pixel(x & ~1, y & ~1);
      uint8_t Y, U, V, unused;
      nce::imageio::rgb_to_yuv(q[0], q[1], q[2], &unused, &U, &V);
      nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &unused, &unused);
      const size_t i = static_cast<size_t>(y) * s.w + x;
      s.y[i] = Y;
      s.u[i] = neutralChroma ? 128 : U;
      s.v[i] = neutralChroma ? 128 : V;
    }
  return s;
}

}  // namespace stilltest
