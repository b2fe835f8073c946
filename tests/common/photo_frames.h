// Test frames made from RGB photos: the photo turned as a scan window turns in each orientation,
// and its NV21 planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "portraits.h"
#include "norvale/qvl_types.h"
#include "tools/imageio/image_io.h"

namespace photo_frames {

using nce::imageio::RgbImage;
using portraits::Pt;

// A photo of the tests' data folder; the test fails when it cannot be read.
inline RgbImage TestPhoto(const std::string& name) {
  RgbImage im;
  std::string err;
  EXPECT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + name, &im, &err)) << err;
  return im;
}

// Turns the image as a window turns in orientation o: a point (x, y) of the upright image lies
// at column y, row W-1-x in orientation 2, at column H-1-y, row x in 3, and at (W-1-x, H-1-y) in 4.
inline Pt Turn(Pt p, int W, int H, int o) {
  switch (o) {
    case 2: return {p.y, W - 1 - p.x};
    case 3: return {H - 1 - p.y, p.x};
    case 4: return {W - 1 - p.x, H - 1 - p.y};
    default: return p;
  }
}

inline RgbImage TurnImage(const RgbImage& in, int o) {
  RgbImage out;
  const bool swap = o == 2 || o == 3;
  out.width = swap ? in.height : in.width;
  out.height = swap ? in.width : in.height;
  out.rgb.resize(in.rgb.size());
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const Pt q = Turn({x, y}, in.width, in.height, o);
      const uint8_t* s = in.pixel(x, y);
      uint8_t* d = out.rgb.data() + (static_cast<size_t>(q.y) * out.width + q.x) * 3;
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  return out;
}

// NV21 planes of an RGB image (even-cut chroma).
struct Nv21 {
  std::vector<uint8_t> y, vu;
  QSVL_OFFSCREEN f{};
};

inline Nv21 ToNv21(const RgbImage& im) {
  Nv21 n;
  const int W = im.width, H = im.height, cw = W / 2 * 2;
  n.y.resize(static_cast<size_t>(W) * H);
  n.vu.assign(static_cast<size_t>(cw) * (H / 2) + 2, 128);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = im.pixel(x, y);
      uint8_t Y, U, V;
      nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
      n.y[static_cast<size_t>(y) * W + x] = Y;
      if (!(x & 1) && !(y & 1) && y / 2 < H / 2 && x + 1 < W) {
        n.vu[static_cast<size_t>(y / 2) * cw + x] = V;
        n.vu[static_cast<size_t>(y / 2) * cw + x + 1] = U;
      }
    }
  n.f.u32PixelArrayFormat = 0x802;
  n.f.i32Width = W;
  n.f.i32Height = H;
  n.f.ppu8Plane[0] = n.y.data();
  n.f.ppu8Plane[1] = n.f.ppu8Plane[2] = n.vu.data();
  n.f.pi32Pitch[0] = W;
  n.f.pi32Pitch[1] = n.f.pi32Pitch[2] = cw;
  return n;
}

// The w x h cut of the image at (x0, y0), which must lie inside it.
inline RgbImage Crop(const RgbImage& im, int x0, int y0, int w, int h) {
  RgbImage out;
  out.width = w;
  out.height = h;
  out.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) std::memcpy(out.rgb.data() + static_cast<size_t>(y) * w * 3, im.pixel(x0, y0 + y), static_cast<size_t>(w) * 3);
  return out;
}

// Nearest-neighbour stretch to w x h (the benchmark's capture of a portrait).
inline RgbImage Stretch(const RgbImage& im, int w, int h) {
  RgbImage out;
  out.width = w;
  out.height = h;
  out.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      std::memcpy(out.rgb.data() + (static_cast<size_t>(y) * w + x) * 3,
                  im.pixel(static_cast<int>(int64_t{x} * im.width / w), static_cast<int>(int64_t{y} * im.height / h)), 3);
  return out;
}

// A w x h frame of grey 120 with the photo stretched to a square of the shorter side in its
// middle (the portraits are square, so they keep their shape).
inline RgbImage CentredSquare(const RgbImage& im, int w, int h) {
  RgbImage out;
  out.width = w;
  out.height = h;
  out.rgb.assign(static_cast<size_t>(w) * h * 3, 120);
  const int side = w < h ? w : h, x0 = (w - side) / 2, y0 = (h - side) / 2;
  const RgbImage s = Stretch(im, side, side);
  for (int y = 0; y < side; ++y)
    std::memcpy(out.rgb.data() + (static_cast<size_t>(y0 + y) * w + x0) * 3, s.pixel(0, y), static_cast<size_t>(side) * 3);
  return out;
}

}  // namespace photo_frames
