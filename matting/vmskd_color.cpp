// Colour converters of the matting library: full-range BT.601 in Q15 through a 24-bit B,G,R
// hub, the same arithmetic, units of work and edge coverage as the retouching core's, so that
// a colour converted here matches theirs byte for byte. Packed 4:2:2 layouts share one
// template, planar and semi-planar ones another.
#include <cstdint>

#include "norvale/vmskd.h"

namespace {

inline int clamp_u8(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }
inline int64_t luma_sum(int64_t r, int64_t g, int64_t b) { return 9798 * r + 19235 * g + 3736 * b; }
inline int luma_of_sum(int64_t s) { return static_cast<int>((s + 16384) >> 15); }
inline int64_t chroma_u_term(int64_t b, int64_t s) { return ((b * 128 - (s >> 8)) * 18492) >> 7; }
inline int64_t chroma_v_term(int64_t r, int64_t s) { return ((r * 128 - (s >> 8)) * 23372) >> 7; }
inline int chroma_of_term(int64_t t) { return clamp_u8(((t + 16384) >> 15) + 128); }
inline void yuv_to_rgb(int y, int u8, int v8, int* r, int* g, int* b) {
  const int64_t u = u8 - 128, v = v8 - 128, q = int64_t{y} * 32768;
  *r = clamp_u8((q + 45941 * v + 16384) >> 15);
  *g = clamp_u8((q - 11277 * u - 23401 * v + 16384) >> 15);
  *b = clamp_u8((q + 58065 * u + 16384) >> 15);
}

}  // namespace

namespace {


struct Yuv1 {
  int y;
  int64_t cu, cv;
};
inline Yuv1 from_bgr(const uint8_t* p) {
  const int64_t s = luma_sum(p[2], p[1], p[0]);
  return Yuv1{luma_of_sum(s), chroma_u_term(p[0], s), chroma_v_term(p[2], s)};
}
inline void put_bgr(uint8_t* d, int y, int u, int v) {
  int r, g, b;
  yuv_to_rgb(y, u, v, &r, &g, &b);
  d[0] = static_cast<uint8_t>(b), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(r);
}
inline uint8_t avg2(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

struct P_YUYV {
  static constexpr int y0 = 0, y1 = 2, u = 1, v = 3;
};
struct P_UYVY {
  static constexpr int y0 = 1, y1 = 3, u = 0, v = 2;
};
struct P_Y1VY0U {
  static constexpr int y0 = 2, y1 = 0, u = 3, v = 1;
};
struct P_YYUV {
  static constexpr int y0 = 0, y1 = 1, u = 2, v = 3;
};

template <class L>
void bgr_to_packed(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, uint32_t w, uint32_t h) {
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* s = src + int64_t{r} * sp;
    uint8_t* d = dst + int64_t{r} * dp;
    for (uint32_t k = 0; k + 1 < w + 0 && 2 * (k / 2) + 1 < w; k += 2) {
      const Yuv1 a = from_bgr(s + 3 * k), b = from_bgr(s + 3 * k + 3);
      uint8_t* q = d + 2 * k;
      q[L::y0] = static_cast<uint8_t>(a.y), q[L::y1] = static_cast<uint8_t>(b.y);
      q[L::u] = avg2(chroma_of_term(a.cu), chroma_of_term(b.cu));
      q[L::v] = avg2(chroma_of_term(a.cv), chroma_of_term(b.cv));
    }
  }
}

// Backwards, so that a BGR destination over the source's own bytes gives the same result.
template <class L>
void packed_to_bgr(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, uint32_t w, uint32_t h) {
  const uint32_t pairs = w / 2;
  for (uint32_t r = h; r-- > 0;) {
    const uint8_t* s = src + int64_t{r} * sp;
    uint8_t* d = dst + int64_t{r} * dp;
    for (uint32_t k = pairs; k-- > 0;) {
      const uint8_t* q = s + 4 * k;
      const int y0 = q[L::y0], y1 = q[L::y1], u = q[L::u], v = q[L::v];
      put_bgr(d + 6 * k + 3, y1, u, v);
      put_bgr(d + 6 * k, y0, u, v);
    }
  }
}

template <class F>
void per_pixel(const uint8_t* src, int32_t sp, int sbpp, uint8_t* dst, int32_t dp, int dbpp, uint32_t w, uint32_t h,
               F f) {
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* s = src + int64_t{r} * sp;
    uint8_t* d = dst + int64_t{r} * dp;
    for (uint32_t x = 0; x < w; ++x) f(s + sbpp * x, d + dbpp * x);
  }
}

// 4:2:0 and 4:2:2 planar and semi-planar writers/readers, by chroma geometry.
enum class Chroma { k444P, k422P, k420P, k422LP, k420LP, k420VU };

template <Chroma C>
void bgr_to_planes(const uint8_t* src, int32_t sp, uint8_t* const* P, const int32_t* pp, uint32_t w, uint32_t h) {
  constexpr bool v2 = C == Chroma::k420P || C == Chroma::k420LP || C == Chroma::k420VU;
  constexpr bool h2 = C != Chroma::k444P;
  const uint32_t bw = h2 ? w / 2 : w, bh = v2 ? h / 2 : h;
  for (uint32_t by = 0; by < bh; ++by) {
    for (uint32_t bx = 0; bx < bw; ++bx) {
      const int nx = h2 ? 2 : 1, ny = v2 ? 2 : 1;
      int64_t su = 0, sv = 0;
      int cu = 0, cv = 0;
      for (int dy = 0; dy < ny; ++dy) {
        const uint32_t y = by * ny + dy;
        for (int dx = 0; dx < nx; ++dx) {
          const uint32_t x = bx * nx + dx;
          const Yuv1 p = from_bgr(src + int64_t{y} * sp + 3 * x);
          P[0][int64_t{y} * pp[0] + x] = static_cast<uint8_t>(p.y);
          su += p.cu, sv += p.cv;
          cu += chroma_of_term(p.cu), cv += chroma_of_term(p.cv);
        }
      }
      const int n = nx * ny;
      uint8_t U, V;
      if (C == Chroma::k420LP || C == Chroma::k420VU) {
        U = static_cast<uint8_t>(clamp_u8(((su + 65536) >> 17) + 128));
        V = static_cast<uint8_t>(clamp_u8(((sv + 65536) >> 17) + 128));
      } else {
        U = static_cast<uint8_t>((cu + n / 2) / n), V = static_cast<uint8_t>((cv + n / 2) / n);
      }
      if (C == Chroma::k444P || C == Chroma::k422P || C == Chroma::k420P) {
        P[1][int64_t{by} * pp[1] + bx] = U;
        P[2][int64_t{by} * pp[2] + bx] = V;
      } else {
        uint8_t* q = P[1] + int64_t{by} * pp[1] + 2 * bx;
        q[C == Chroma::k420VU ? 1 : 0] = U, q[C == Chroma::k420VU ? 0 : 1] = V;
      }
    }
  }
}

template <Chroma C>
void planes_to_bgr(uint8_t* const* P, const int32_t* pp, uint8_t* dst, int32_t dp, uint32_t w, uint32_t h) {
  constexpr bool v2 = C == Chroma::k420P || C == Chroma::k420LP || C == Chroma::k420VU;
  constexpr bool h2 = C != Chroma::k444P;
  const uint32_t ew = h2 ? w & ~1u : w, eh = v2 ? h & ~1u : h;
  for (uint32_t y = 0; y < eh; ++y) {
    const uint32_t cy = v2 ? y / 2 : y;
    for (uint32_t x = 0; x < ew; ++x) {
      const uint32_t cx = h2 ? x / 2 : x;
      int u, v;
      if (C == Chroma::k444P || C == Chroma::k422P || C == Chroma::k420P) {
        u = P[1][int64_t{cy} * pp[1] + cx], v = P[2][int64_t{cy} * pp[2] + cx];
      } else {
        const uint8_t* q = P[1] + int64_t{cy} * pp[1] + 2 * cx;
        u = q[C == Chroma::k420VU ? 1 : 0], v = q[C == Chroma::k420VU ? 0 : 1];
      }
      put_bgr(dst + int64_t{y} * dp + 3 * x, P[0][int64_t{y} * pp[0] + x], u, v);
    }
  }
}

}  // namespace

extern "C" {

void qfvideomskd_RGB2YUV(uint32_t rgb, uint32_t* yuv) {
  if (!yuv) return;
  const int64_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  const int64_t s = luma_sum(r, g, b);
  *yuv = uint32_t(luma_of_sum(s)) << 16 | uint32_t(chroma_of_term(chroma_u_term(b, s))) << 8 |
         uint32_t(chroma_of_term(chroma_v_term(r, s)));
}

void qfvideomskd_YUV2RGB(uint32_t yuv, uint32_t* rgb) {
  if (!rgb) return;
  int r, g, b;
  yuv_to_rgb((yuv >> 16) & 0xFF, (yuv >> 8) & 0xFF, yuv & 0xFF, &r, &g, &b);
  *rgb = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

void qfvideomskd_RGB2Y(uint8_t r, uint8_t g, uint8_t b, uint8_t* y) {
  if (y) *y = static_cast<uint8_t>(luma_of_sum(luma_sum(r, g, b)));
}

void qfvideomskd_YUVIMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 3, d, dp, 3, w, h, [](const uint8_t* p, uint8_t* q) { put_bgr(q, p[0], p[1], p[2]); });
}
void qfvideomskd_BGRIMG2YUV(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 3, d, dp, 3, w, h, [](const uint8_t* p, uint8_t* q) {
    const Yuv1 c = from_bgr(p);
    q[0] = static_cast<uint8_t>(c.y), q[1] = static_cast<uint8_t>(chroma_of_term(c.cu)),
    q[2] = static_cast<uint8_t>(chroma_of_term(c.cv));
  });
}
void qfvideomskd_BGRIMG2RGB565(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 3, d, dp, 2, w, h, [](const uint8_t* p, uint8_t* q) {
    const uint32_t v = ((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3);
    q[0] = static_cast<uint8_t>(v), q[1] = static_cast<uint8_t>(v >> 8);
  });
}
void qfvideomskd_RGBIMG2RGB565(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 3, d, dp, 2, w, h, [](const uint8_t* p, uint8_t* q) {
    const uint32_t v = ((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3);
    q[0] = static_cast<uint8_t>(v), q[1] = static_cast<uint8_t>(v >> 8);
  });
}
void qfvideomskd_RGB565IMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 2, d, dp, 3, w, h, [](const uint8_t* p, uint8_t* q) {
    const uint32_t v = p[0] | (uint32_t{p[1]} << 8);
    q[0] = static_cast<uint8_t>((v & 31) << 3), q[1] = static_cast<uint8_t>(((v >> 5) & 63) << 2),
    q[2] = static_cast<uint8_t>((v >> 11) << 3);
  });
}
void qfvideomskd_BGRIMG2Y(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 3, d, dp, 1, w, h,
            [](const uint8_t* p, uint8_t* q) { q[0] = static_cast<uint8_t>(luma_of_sum(luma_sum(p[2], p[1], p[0]))); });
}
void qfvideomskd_BGRIMG2RGB(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 3, d, dp, 3, w, h, [](const uint8_t* p, uint8_t* q) {
    const uint8_t a = p[0], b = p[1], c = p[2];
    q[0] = c, q[1] = b, q[2] = a;
  });
}
void qfvideomskd_RGBIMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  qfvideomskd_BGRIMG2RGB(s, sp, d, dp, w, h);
}

void qfvideomskd_BGRIMG2UYVY(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { bgr_to_packed<P_UYVY>(s, sp, d, dp, w, h); }
void qfvideomskd_BGRIMG2YUYV(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { bgr_to_packed<P_YUYV>(s, sp, d, dp, w, h); }
void qfvideomskd_BGRIMG2Y1VY0U(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { bgr_to_packed<P_Y1VY0U>(s, sp, d, dp, w, h); }
void qfvideomskd_BGRIMG2YYUV(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { bgr_to_packed<P_YYUV>(s, sp, d, dp, w, h); }
void qfvideomskd_UYVYIMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { packed_to_bgr<P_UYVY>(s, sp, d, dp, w, h); }
void qfvideomskd_YUYVIMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { packed_to_bgr<P_YUYV>(s, sp, d, dp, w, h); }
void qfvideomskd_Y1VY0UIMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { packed_to_bgr<P_Y1VY0U>(s, sp, d, dp, w, h); }
void qfvideomskd_YYUVIMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { packed_to_bgr<P_YYUV>(s, sp, d, dp, w, h); }

void qfvideomskd_BGRIMG2Y8U4V4(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, uint32_t w, uint32_t h) {
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* s = src + int64_t{r} * sp;
    uint8_t* d = dst + int64_t{r} * dp;
    for (uint32_t g = 0; g < w / 8; ++g) {
      for (int k = 0; k < 4; ++k) {
        const Yuv1 a = from_bgr(s + 3 * (8 * g + 2 * k)), b = from_bgr(s + 3 * (8 * g + 2 * k + 1));
        d[16 * g + 2 * k] = static_cast<uint8_t>(a.y), d[16 * g + 2 * k + 1] = static_cast<uint8_t>(b.y);
        d[16 * g + 8 + k] = static_cast<uint8_t>(clamp_u8(((a.cu + b.cu + 32768) >> 16) + 128));
        d[16 * g + 12 + k] = static_cast<uint8_t>(clamp_u8(((a.cv + b.cv + 32768) >> 16) + 128));
      }
    }
  }
}
void qfvideomskd_Y8U4V4IMG2BGR(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, uint32_t w, uint32_t h) {
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* s = src + int64_t{r} * sp;
    uint8_t* d = dst + int64_t{r} * dp;
    for (uint32_t x = 0; x < (w / 8) * 8; ++x) {
      const uint8_t* g = s + 16 * (x / 8);
      put_bgr(d + 3 * x, g[x % 8], g[8 + (x % 8) / 2], g[12 + (x % 8) / 2]);
    }
  }
}

#define VMSKD_PLANES(to, from, C)                                                                                   \
  void to(const uint8_t* s, int32_t sp, uint8_t* const* P, const int32_t* pp, uint32_t w, uint32_t h) {           \
    bgr_to_planes<C>(s, sp, P, pp, w, h);                                                                          \
  }                                                                                                                \
  void from(uint8_t* const* P, const int32_t* pp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {               \
    planes_to_bgr<C>(P, pp, d, dp, w, h);                                                                          \
  }
VMSKD_PLANES(qfvideomskd_BGRIMG2YUV420LP, qfvideomskd_YUV420LPIMG2BGR, Chroma::k420LP)
VMSKD_PLANES(qfvideomskd_BGRIMG2YUV420VU, qfvideomskd_YUV420VUIMG2BGR, Chroma::k420VU)
VMSKD_PLANES(qfvideomskd_BGRIMG2YUV422LP, qfvideomskd_YUV422LPIMG2BGR, Chroma::k422LP)
VMSKD_PLANES(qfvideomskd_BGRIMG2YUV444Planar, qfvideomskd_YUV444PlanarIMG2BGR, Chroma::k444P)
VMSKD_PLANES(qfvideomskd_BGRIMG2YUV422Planar, qfvideomskd_YUV422PlanarIMG2BGR, Chroma::k422P)
VMSKD_PLANES(qfvideomskd_BGRIMG2YUV420Planar, qfvideomskd_YUV420PlanarIMG2BGR, Chroma::k420P)

}  // extern "C"
