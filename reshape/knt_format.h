// Pixel layouts of the YUV formats the warps accept. Each warp is one template over these traits,
// so the arithmetic is shared and only where luma and chroma sit differs. RGB views (24-bit and
// 5-6-5) have no luma plane and are sampled channel by channel through RgbSampler.
#pragma once

#include <algorithm>
#include <cstdint>

#include "norvale/qvl_types.h"

namespace nce::reshape {

// A view: plane pointers and pitches of a w x h block.
struct Planes {
  uint8_t* p[3];
  int64_t pitch[3];
  int w;
  int h;
};

inline Planes planes_of(const QSVL_OFFSCREEN& v) {
  return Planes{{v.ppu8Plane[0], v.ppu8Plane[1], v.ppu8Plane[2]},
                {v.pi32Pitch[0], v.pi32Pitch[1], v.pi32Pitch[2]},
                v.i32Width,
                v.i32Height};
}

enum class Family { Packed, Planar, SemiPlanar };

// 0x501: Y0 U Y1 V.
struct FmtYuyv {
  static constexpr Family kFamily = Family::Packed;
  static constexpr bool kChromaHalfHeight = false;
  static uint8_t* luma(const Planes& v, int x, int y) { return v.p[0] + y * v.pitch[0] + 2 * x; }
  static void copy_chroma(const Planes& d, int xd, int yd, const Planes& s, int xs, int ys) {
    uint8_t* o = d.p[0] + yd * d.pitch[0] + 4 * (xd >> 1);
    const uint8_t* i = s.p[0] + ys * s.pitch[0] + 4 * (xs >> 1);
    o[1] = i[1];
    o[3] = i[3];
  }
};

// 0x506: Y1 V Y0 U; luma of pixel 2k at byte 4k + 2, of pixel 2k + 1 at byte 4k.
inline int64_t y1vy0u_luma_byte(int64_t x) { return 2 * x + ((x & 1) ? -2 : 2); }

struct FmtY1vy0u {
  static constexpr Family kFamily = Family::Packed;
  static constexpr bool kChromaHalfHeight = false;
  static uint8_t* luma(const Planes& v, int x, int y) { return v.p[0] + y * v.pitch[0] + y1vy0u_luma_byte(x); }
  static void copy_chroma(const Planes& d, int xd, int yd, const Planes& s, int xs, int ys) {
    FmtYuyv::copy_chroma(d, xd, yd, s, xs, ys);
  }
};

// Planar, chroma at half width; 4:2:0 (0x601, 0x605) or full height (0x603).
template <bool kHalfHeight>
struct FmtPlanar {
  static constexpr Family kFamily = Family::Planar;
  static constexpr bool kChromaHalfHeight = kHalfHeight;
  static uint8_t* luma(const Planes& v, int x, int y) { return v.p[0] + y * v.pitch[0] + x; }
  static void copy_chroma(const Planes& d, int xd, int yd, const Planes& s, int xs, int ys) {
    const int rd = kHalfHeight ? yd >> 1 : yd;
    const int rs = kHalfHeight ? ys >> 1 : ys;
    d.p[1][rd * d.pitch[1] + (xd >> 1)] = s.p[1][rs * s.pitch[1] + (xs >> 1)];
    d.p[2][rd * d.pitch[2] + (xd >> 1)] = s.p[2][rs * s.pitch[2] + (xs >> 1)];
  }
};

// Semi-planar, interleaved chroma pairs; 4:2:0 (0x801, 0x802) or full height (0x803).
template <bool kHalfHeight>
struct FmtSemi {
  static constexpr Family kFamily = Family::SemiPlanar;
  static constexpr bool kChromaHalfHeight = kHalfHeight;
  static uint8_t* luma(const Planes& v, int x, int y) { return v.p[0] + y * v.pitch[0] + x; }
  static void copy_chroma(const Planes& d, int xd, int yd, const Planes& s, int xs, int ys) {
    const int rd = kHalfHeight ? yd >> 1 : yd;
    const int rs = kHalfHeight ? ys >> 1 : ys;
    uint8_t* o = d.p[1] + rd * d.pitch[1] + (xd & ~1);
    const uint8_t* i = s.p[1] + rs * s.pitch[1] + (xs & ~1);
    o[0] = i[0];
    o[1] = i[1];
  }
};

using FmtI420 = FmtPlanar<true>;
using FmtI422H = FmtPlanar<false>;
using FmtNv = FmtSemi<true>;
using FmtLp422 = FmtSemi<false>;

// Runs f.template operator()<Traits>() for the layout of format; false for formats without one.
template <class F>
bool with_layout(uint32_t format, F&& f) {
  switch (format) {
    case 0x501: f.template operator()<FmtYuyv>(); return true;
    case 0x506: f.template operator()<FmtY1vy0u>(); return true;
    case 0x601:
    case 0x605: f.template operator()<FmtI420>(); return true;
    case 0x603: f.template operator()<FmtI422H>(); return true;
    case 0x801:
    case 0x802: f.template operator()<FmtNv>(); return true;
    case 0x803: f.template operator()<FmtLp422>(); return true;
    default: return false;
  }
}

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Bilinear in Q15: u0, u1 on the first row, z0, z1 on the second; always 0..255.
inline int bilinear(int u0, int u1, int z0, int z1, int64_t fx, int64_t fy) {
  const int64_t top = (u1 - u0) * fx + u0 * int64_t{32768};
  const int64_t bottom = (z1 - z0) * fx + z0 * int64_t{32768};
  return static_cast<int>((top + (((bottom - top) * fy) >> 15)) >> 15);
}

// Luma bilinear over columns c0, c1 and rows r0, r1; indexes are held inside the view so that
// positions the model pushes past the block never read outside the planes.
template <class T>
inline int sample_luma(const Planes& v, int c0, int c1, int r0, int r1, int64_t fx, int64_t fy) {
  c0 = clampi(c0, 0, v.w - 1);
  c1 = clampi(c1, 0, v.w - 1);
  r0 = clampi(r0, 0, v.h - 1);
  r1 = clampi(r1, 0, v.h - 1);
  return bilinear(*T::luma(v, c0, r0), *T::luma(v, c1, r0), *T::luma(v, c0, r1), *T::luma(v, c1, r1), fx, fy);
}

// Bytes per pixel of the RGB views: 3 for 24-bit (0x201, 0x204), 2 for 5-6-5 (0x101, 0x105), 0
// for every other format.
inline int rgb_bpp(uint32_t f) {
  if (f == 0x201 || f == 0x204) return 3;
  return f == 0x101 || f == 0x105 ? 2 : 0;
}

// One pixel of an RGB view: 24-bit pixels byte by byte; 5-6-5 words (little-endian) field by
// field, scaled to 8 bits and rounded back to the field's step.
struct RgbSampler {
  const uint8_t* s;
  int64_t sp;
  uint8_t* d;
  int64_t dp;
  int bpp;  // 3 or 2

  // Bilinear of columns c0, c0 + 1 and rows r0, r0 + 1 (the caller keeps them inside) into (x, y).
  void put(int x, int y, int c0, int r0, int64_t fx, int64_t fy) const {
    const uint8_t* a = s + r0 * sp + c0 * bpp;
    const uint8_t* b = a + sp;
    uint8_t* o = d + y * dp + x * bpp;
    if (bpp == 3) {
      for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(bilinear(a[k], a[3 + k], b[k], b[3 + k], fx, fy));
      return;
    }
    auto word = [](const uint8_t* p) { return static_cast<int>(p[0] | (p[1] << 8)); };
    const int u0 = word(a), u1 = word(a + 2), z0 = word(b), z1 = word(b + 2);
    auto field = [&](int shift, int mask, int scale) {
      auto f = [&](int v) { return ((v >> shift) & mask) * scale; };
      const int v = bilinear(f(u0), f(u1), f(z0), f(z1), fx, fy);
      const int step = scale == 8 ? 3 : 2;
      const int back = (v >> step) + ((v & (scale - 1)) >= (scale >> 1) ? 1 : 0);
      return std::min(back, mask) << shift;
    };
    const int out = field(11, 31, 8) | field(5, 63, 4) | field(0, 31, 8);
    o[0] = static_cast<uint8_t>(out);
    o[1] = static_cast<uint8_t>(out >> 8);
  }

  // Pixel (c, r) as it is into (x, y).
  void copy(int x, int y, int c, int r) const {
    const uint8_t* a = s + r * sp + c * bpp;
    uint8_t* o = d + y * dp + x * bpp;
    for (int k = 0; k < bpp; ++k) o[k] = a[k];
  }
};

template <class T>
inline void sample_chroma(const Planes& d, int xd, int yd, const Planes& s, int xs, int ys) {
  T::copy_chroma(d, xd, yd, s, clampi(xs, 0, s.w - 1), clampi(ys, 0, s.h - 1));
}

}  // namespace nce::reshape
