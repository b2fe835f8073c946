// Bilinear resizers of 24-bit RGB and packed 4:2:2 frames (Q7 fractions, two cached rows).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/mmem/mmem_ptr.hpp"
#include "norvale/knt.h"
#include "reshape/knt_format.h"

namespace nce::reshape {
namespace {

enum class Out { Same, Bgr24, LumaOnly };

// Source index and Q7 fraction of destination coordinate d; past the last index the
// coordinate is held there with no fraction.
void map_axis(int64_t srcN, int64_t dstN, int32_t* idx, int32_t* frac) {
  const float ratio = static_cast<float>(srcN) / static_cast<float>(dstN);
  bool held = false;
  for (int64_t d = 0; d < dstN; ++d) {
    const double s = static_cast<double>(ratio) * (static_cast<double>(d) + 0.5) - 0.5;
    int32_t i = 0;
    float f = 0;
    if (s > 0) {
      i = static_cast<int32_t>(s);
      f = static_cast<float>(s - i);
    }
    if (held || i >= srcN - 1) {
      held = true;
      i = static_cast<int32_t>(srcN - 1);
      f = 0;
    }
    idx[d] = i;
    frac[d] = static_cast<int32_t>(std::lround(f * 128.0f));
  }
}

// One source row, channel c of ch per element at byte offset off(x), into values x 128.
template <class Get>
void kntResizeRow_BL(int64_t dstW, const int32_t* ix, const int32_t* fx, Get get, int32_t* out) {
  for (int64_t x = 0; x < dstW; ++x) {
    const int32_t f = fx[x];
    const int32_t a = get(ix[x]);
    out[x] = f == 0 ? a * 128 : a * (128 - f) + get(ix[x] + 1) * f;
  }
}

inline uint8_t vblend(int32_t up, int32_t lo, int32_t fy, bool sameRow) {
  const int32_t v = sameRow ? (up * 128 + 8192) >> 14 : (fy * (lo - up) + up * 128 + 8192) >> 14;
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

inline uint8_t clamp8(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Byte of pixel x's luma in a packed row of n pixels. 0x506 holds a pair as Y1 V Y0 U; the lone
// last pixel of an odd row sits at 2x, the one luma byte such a row holds there.
inline int64_t luma_byte(int64_t x, int64_t n, bool y1First) {
  if (!y1First || ((x & 1) == 0 && x + 1 == n)) return 2 * x;
  return y1vy0u_luma_byte(x);
}

int32_t resize(MHandle mem, const QSVL_OFFSCREEN* src, uint8_t* dst, int64_t dstW, int64_t dstH, int64_t dstPitch,
               Out mode) {
  if (!src || !dst || !src->ppu8Plane[0] || dstW < 1 || dstH < 1 || src->i32Width < 1 || src->i32Height < 1)
    return KNT_ERR_ARGUMENT;
  const uint32_t fmt = src->u32PixelArrayFormat;
  const bool rgb = fmt == 0x201 || fmt == 0x204, packed = fmt == 0x501 || fmt == 0x506, y1First = fmt == 0x506;
  if (!(rgb || packed) || (mode == Out::LumaOnly && !packed)) return KNT_ERR_UNSUPPORTED;
  const int64_t sw = src->i32Width, sh = src->i32Height, sp = src->pi32Pitch[0];
  // Chroma comes from whole pixel pairs; a one-pixel packed row has none.
  if (packed && mode != Out::LumaOnly && sw < 2) return KNT_ERR_ARGUMENT;
  const uint8_t* s = src->ppu8Plane[0];
  // Maps of both axes and two cached rows of three channels take 8 x dstW + 2 x dstH words,
  // more than the usual block of 15 x dstW + dstH once dstH is above 7 x dstW.
  constexpr int64_t kMaxSide = int64_t{1} << 40;  // beyond any block that can be had
  if (dstW > kMaxSide || dstH > kMaxSide) return KNT_ERR_MEMORY;
  auto block = mmem_array<int32_t>(mem, static_cast<size_t>(std::max(15 * dstW + dstH, 8 * dstW + 2 * dstH)));
  if (!block) return KNT_ERR_MEMORY;
  int32_t* ix = block.get();
  int32_t* fx = ix + dstW;
  int32_t* iy = fx + dstW;
  int32_t* fy = iy + dstH;
  int32_t* rows = fy + dstH;  // two rows x three channels (values x 128)
  map_axis(sw, dstW, ix, fx);
  map_axis(sh, dstH, iy, fy);
  const int nc = 3;
  auto fill = [&](int64_t sy, int32_t* r) {
    const uint8_t* row = s + sy * sp;
    for (int c = 0; c < nc; ++c) {
      if (rgb) {
        // The byte offset in 64 bits: 3x passes 32 bits in a row of more than 2^31 / 3 pixels.
        auto channel = [&](int32_t x) { return static_cast<int32_t>(row[3 * int64_t{x} + c]); };
        kntResizeRow_BL(dstW, ix, fx, channel, r + c * dstW);
      } else if (c == 0) {
        auto luma = [&](int32_t x) { return static_cast<int32_t>(row[luma_byte(x, sw, y1First)]); };
        kntResizeRow_BL(dstW, ix, fx, luma, r);
      }
    }
  };
  int64_t have[2] = {-1, -1};
  int32_t* buf[2] = {rows, rows + nc * dstW};
  for (int64_t y = 0; y < dstH; ++y) {
    const int64_t y0 = iy[y], y1 = std::min<int64_t>(y0 + 1, sh - 1);
    const bool sameRow = fy[y] == 0 || y0 == y1;
    // Reuse or swap the cached rows when the next destination row needs them.
    if (have[0] != y0) {
      if (have[1] == y0) {
        std::swap(buf[0], buf[1]);
        std::swap(have[0], have[1]);
      } else {
        fill(y0, buf[0]);
        have[0] = y0;
      }
    }
    if (!sameRow && have[1] != y1) {
      fill(y1, buf[1]);
      have[1] = y1;
    }
    uint8_t* o = dst + y * dstPitch;
    const uint8_t* r0 = s + y0 * sp;
    const uint8_t* r1 = s + y1 * sp;
    for (int64_t x = 0; x < dstW; ++x) {
      if (rgb) {
        for (int c = 0; c < 3; ++c) o[3 * x + c] = vblend(buf[0][c * dstW + x], buf[1][c * dstW + x], fy[y], sameRow);
        continue;
      }
      const uint8_t Y = vblend(buf[0][x], buf[1][x], fy[y], sameRow);
      // Chroma: the rounded mean of the nearest two (one row) or four (two rows) samples. The
      // last pixel of an odd row has no pair of its own and takes the last whole pair's.
      const int64_t lastPair = (sw >> 1) - 1;
      const int64_t k0 = std::min<int64_t>(ix[x] >> 1, lastPair), k1 = std::min<int64_t>(k0 + 1, lastPair);
      auto chroma = [&](int b) {
        const int32_t a = r0[4 * k0 + b] + r0[4 * k1 + b];
        if (sameRow) return (a + 1) >> 1;
        return (a + r1[4 * k0 + b] + r1[4 * k1 + b] + 2) >> 2;
      };
      if (mode == Out::Bgr24) {
        // 0x501 carries U at byte 1 and V at byte 3; the other packed layout the reverse.
        const int32_t u = chroma(fmt == 0x501 ? 1 : 3) - 128, v = chroma(fmt == 0x501 ? 3 : 1) - 128;
        o[3 * x + 0] = clamp8((Y * 16384 + 29049 * u + 8192) >> 14);
        o[3 * x + 1] = clamp8((Y * 16384 - 5636 * u - 11698 * v + 8192) >> 14);
        o[3 * x + 2] = clamp8((Y * 16384 + 22987 * v + 8192) >> 14);
        continue;
      }
      // Packed output keeps the source's byte order.
      o[luma_byte(x, dstW, y1First)] = Y;
      if (mode == Out::Same && (x & 1) == 0) {
        o[2 * x + 1] = static_cast<uint8_t>(chroma(1));
        if (x + 1 < dstW) o[2 * x + 3] = static_cast<uint8_t>(chroma(3));
      }
    }
  }
  return KNT_OK;
}

}  // namespace
}  // namespace nce::reshape

using nce::reshape::Out;

extern "C" {

int32_t kntImageResize_BL(MHandle mem, const QSVL_OFFSCREEN* src, uint8_t* dst, int64_t w, int64_t h, int64_t pitch) {
  return nce::reshape::resize(mem, src, dst, w, h, pitch, Out::Same);
}

int32_t ImageResize_BL_ToBGR24(MHandle mem, const QSVL_OFFSCREEN* src, uint8_t* dst, int64_t w, int64_t h,
                               int64_t pitch) {
  return nce::reshape::resize(mem, src, dst, w, h, pitch, Out::Bgr24);
}

int32_t ImageResize_BL_Y(MHandle mem, const QSVL_OFFSCREEN* src, uint8_t* dst, int64_t w, int64_t h, int64_t pitch) {
  return nce::reshape::resize(mem, src, dst, w, h, pitch, Out::LumaOnly);
}

}  // extern "C"
