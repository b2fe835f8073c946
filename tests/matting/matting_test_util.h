// Frames for the matting tests: photos and synthetic faces as YUYV, NV12 or NV21 images.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "norvale/vmskd.h"
#include "tools/imageio/image_io.h"

namespace matting_test {

// Owns the bytes behind a VmskdImage.
struct Frame {
  // img points into these vectors. Returning a Frame by value moves them and keeps their storage,
  // but a copy's img would still point at the first Frame's bytes. chroma stays empty for YUYV.
  std::vector<uint8_t> luma, chroma;
  VmskdImage img{};
};

// Both packed words put the first component in bits 16 to 23: R, G, B going in and Y, U, V coming
// out.
inline void toYuv(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* u, uint8_t* v) {
  uint32_t yuv;
  qfvideomskd_RGB2YUV(static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b, &yuv);
  *y = static_cast<uint8_t>(yuv >> 16), *u = static_cast<uint8_t>(yuv >> 8), *v = static_cast<uint8_t>(yuv);
}

// Per-pixel Y, U, V planes of a full-resolution picture.
struct YuvPlanes {
  int w = 0, h = 0;
  // The three planes hold w * h bytes without row padding, so one index serves them all.
  std::vector<uint8_t> y, u, v;
};

inline YuvPlanes fromRgb(const nce::imageio::RgbImage& rgb) {
  YuvPlanes p{rgb.width, rgb.height, {}, {}, {}};
  const size_t n = static_cast<size_t>(rgb.width) * rgb.height;
  p.y.resize(n), p.u.resize(n), p.v.resize(n);
  for (size_t i = 0; i < n; ++i) toYuv(rgb.rgb[3 * i], rgb.rgb[3 * i + 1], rgb.rgb[3 * i + 2], &p.y[i], &p.u[i], &p.v[i]);
  return p;
}

inline Frame makeYuyv(const YuvPlanes& p) {
  Frame f;
  const int pitch = 2 * p.w;
  // The loop below stops before an odd last column, so its two bytes per row keep this zero.
  f.luma.assign(static_cast<size_t>(pitch) * p.h, 0);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x + 1 < p.w; x += 2) {
      const size_t i = static_cast<size_t>(y) * p.w + x;
      uint8_t* d = &f.luma[static_cast<size_t>(y) * pitch + 2 * x];
      // The pair shares one U and one V, averaged with halves rounded up: 110 and 111 give 111.
      d[0] = p.y[i], d[1] = static_cast<uint8_t>((p.u[i] + p.u[i + 1] + 1) / 2), d[2] = p.y[i + 1],
      d[3] = static_cast<uint8_t>((p.v[i] + p.v[i + 1] + 1) / 2);
    }
  f.img.format = VMSKD_FMT_YUYV, f.img.width = p.w, f.img.height = p.h;
  f.img.plane[0] = f.luma.data(), f.img.pitch[0] = pitch;
  return f;
}

// NV12 (U first) or NV21 (V first).
inline Frame makeNv(const YuvPlanes& p, bool vFirst) {
  Frame f;
  f.luma = p.y;
  // A chroma row holds w / 2 pairs of two bytes, hence a pitch of w for even widths. An odd last
  // row has no chroma row.
  f.chroma.assign(static_cast<size_t>(p.w) * (p.h / 2), 0);
  for (int y = 0; y + 1 < p.h; y += 2)
    for (int x = 0; x + 1 < p.w; x += 2) {
      const size_t i = static_cast<size_t>(y) * p.w + x;
      // The mean of a 2 x 2 block; adding 2 before dividing by 4 rounds to nearest.
      const int u = (p.u[i] + p.u[i + 1] + p.u[i + p.w] + p.u[i + p.w + 1] + 2) / 4;
      const int v = (p.v[i] + p.v[i + 1] + p.v[i + p.w] + p.v[i + p.w + 1] + 2) / 4;
      uint8_t* d = &f.chroma[static_cast<size_t>(y / 2) * p.w + x];
      d[0] = static_cast<uint8_t>(vFirst ? v : u), d[1] = static_cast<uint8_t>(vFirst ? u : v);
    }
  f.img.format = vFirst ? VMSKD_FMT_YUV420VU : VMSKD_FMT_YUV420LP, f.img.width = p.w, f.img.height = p.h;
  f.img.plane[0] = f.luma.data(), f.img.pitch[0] = p.w;
  f.img.plane[1] = f.chroma.data(), f.img.pitch[1] = p.w;
  return f;
}

// A skin-coloured ellipse (Y 150, U 110, V 155, light noise) on a blue background.
inline YuvPlanes syntheticFace(int w, int h, int cx, int cy, int ax, int ay, unsigned seed = 5) {
  YuvPlanes p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h), std::vector<uint8_t>(static_cast<size_t>(w) * h),
              std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  // The fixed default seed makes the picture repeatable. Pixels draw noise for Y, U and V in turn,
  // so changing that order changes the picture.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-3, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double dx = double(x - cx) / ax, dy = double(y - cy) / ay;
      // Points exactly on the ellipse count as inside: x = cx + ax with y = cy gives 1.0.
      const bool in = dx * dx + dy * dy <= 1.0;
      const size_t i = static_cast<size_t>(y) * w + x;
      p.y[i] = static_cast<uint8_t>((in ? 150 : 70) + noise(rng));
      p.u[i] = static_cast<uint8_t>((in ? 110 : 180) + noise(rng));
      p.v[i] = static_cast<uint8_t>((in ? 155 : 100) + noise(rng));
    }
  return p;
}

// A caller's mask record at 1/s of the frame, as the skin-mask builder hands one in.
struct Mask {
  std::vector<uint8_t> buf;
  VmskdMask m{};
  Mask(int w, int h) {
    // Rounds the row up to a multiple of 4, so a width of 101 gives a pitch of 104 and rows must
    // be stepped by pitch, not width.
    const int pitch = (w + 3) & ~3;
    // A non-zero filler lets tests tell a written 0 from a byte that was left alone.
    buf.assign(static_cast<size_t>(pitch) * h, 0xAB);
    m.data = buf.data(), m.pitch = pitch, m.width = w, m.height = h;
  }
  uint8_t at(int x, int y) const { return buf[static_cast<size_t>(y) * m.pitch + x]; }
};

}  // namespace matting_test
