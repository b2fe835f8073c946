// Colour converters of the matting library: full-range BT.601 in Q15, the same arithmetic as
// the retouching core's converters so that a colour computed here matches theirs.
#include <cstdint>

#include "norvale/vmskd.h"

namespace {

inline int64_t clamp255(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct Chroma {
  int64_t y, cu, cv;
};

inline Chroma toYuvTerms(int64_t r, int64_t g, int64_t b) {
  const int64_t s = 9798 * r + 19235 * g + 3736 * b;
  Chroma c;
  c.y = (s + 16384) >> 15;
  c.cu = ((b * 128 - (s >> 8)) * 18492) >> 7;
  c.cv = ((r * 128 - (s >> 8)) * 23372) >> 7;
  return c;
}

inline int64_t chromaByte(int64_t term) { return clamp255(((term + 16384) >> 15) + 128); }

inline void toRgb(int64_t y, int64_t u, int64_t v, uint8_t* r, uint8_t* g, uint8_t* b) {
  const int64_t q = y * 32768;
  u -= 128;
  v -= 128;
  *r = static_cast<uint8_t>(clamp255((q + 45941 * v + 16384) >> 15));
  *g = static_cast<uint8_t>(clamp255((q - 11277 * u - 23401 * v + 16384) >> 15));
  *b = static_cast<uint8_t>(clamp255((q + 58065 * u + 16384) >> 15));
}

}  // namespace

extern "C" {

void qfvideomskd_RGB2YUV(uint32_t rgb, uint32_t* yuv) {
  const Chroma c = toYuvTerms((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255);
  *yuv = static_cast<uint32_t>(c.y << 16 | chromaByte(c.cu) << 8 | chromaByte(c.cv));
}

void qfvideomskd_YUV2RGB(uint32_t yuv, uint32_t* rgb) {
  uint8_t r, g, b;
  toRgb((yuv >> 16) & 255, (yuv >> 8) & 255, yuv & 255, &r, &g, &b);
  *rgb = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

void qfvideomskd_RGB2Y(uint8_t r, uint8_t g, uint8_t b, uint8_t* y) {
  *y = static_cast<uint8_t>(toYuvTerms(r, g, b).y);
}

void qfvideomskd_BGRIMG2YUV(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                            uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<int64_t>(y) * srcPitch;
    uint8_t* d = dst + static_cast<int64_t>(y) * dstPitch;
    for (uint32_t x = 0; x < width; ++x, s += 3, d += 3) {
      const Chroma c = toYuvTerms(s[2], s[1], s[0]);
      d[0] = static_cast<uint8_t>(c.y);
      d[1] = static_cast<uint8_t>(chromaByte(c.cu));
      d[2] = static_cast<uint8_t>(chromaByte(c.cv));
    }
  }
}

void qfvideomskd_YUVIMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                            uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<int64_t>(y) * srcPitch;
    uint8_t* d = dst + static_cast<int64_t>(y) * dstPitch;
    for (uint32_t x = 0; x < width; ++x, s += 3, d += 3) toRgb(s[0], s[1], s[2], &d[2], &d[1], &d[0]);
  }
}

void qfvideomskd_BGRIMG2YUYV(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                             uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<int64_t>(y) * srcPitch;
    uint8_t* d = dst + static_cast<int64_t>(y) * dstPitch;
    for (uint32_t x = 0; x + 1 < width; x += 2, s += 6, d += 4) {
      const Chroma a = toYuvTerms(s[2], s[1], s[0]);
      const Chroma b = toYuvTerms(s[5], s[4], s[3]);
      d[0] = static_cast<uint8_t>(a.y);
      d[1] = static_cast<uint8_t>((chromaByte(a.cu) + chromaByte(b.cu) + 1) >> 1);
      d[2] = static_cast<uint8_t>(b.y);
      d[3] = static_cast<uint8_t>((chromaByte(a.cv) + chromaByte(b.cv) + 1) >> 1);
    }
  }
}

void qfvideomskd_YUYVIMG2BGR(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width,
                             uint32_t height) {
  // Backwards, last pair of the last row first, so that a destination laid over the source
  // with a pitch at least as wide still reads every pair before overwriting it.
  const uint32_t pairs = width / 2;
  for (uint32_t yy = height; yy-- > 0;) {
    const uint8_t* s = src + static_cast<int64_t>(yy) * srcPitch;
    uint8_t* d = dst + static_cast<int64_t>(yy) * dstPitch;
    for (uint32_t p = pairs; p-- > 0;) {
      const uint8_t y0 = s[4 * p], u = s[4 * p + 1], y1 = s[4 * p + 2], v = s[4 * p + 3];
      uint8_t* o = d + 6 * p;
      toRgb(y1, u, v, &o[5], &o[4], &o[3]);
      toRgb(y0, u, v, &o[2], &o[1], &o[0]);
    }
  }
}

}  // extern "C"
