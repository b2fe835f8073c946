// BT.601 full-range conversion through the 24-bit B,G,R hub. One arithmetic (Q15) serves the
// per-pixel functions and every image converter; packed 4:2:2 layouts share one template.
#include "retouch_core/dm31_internal.h"

namespace {

using namespace dm31;

// Chroma is held as signed Q15 terms, before rounding and before the 128 offset, so a caller can
// add the terms of several pixels and round once.
struct Yuv1 {
  int y;
  int64_t cu, cv;
};
// The three luma weights add up to 32769, one above 1.0 in Q15, yet white gives 255 * 32769 +
// 16384 shifted by 15, which is 255, so y fits a byte without a clamp. The shift by 8 in the
// chroma terms drops the same surplus, and white gets a chroma of exactly 128.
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

// Byte positions inside one four-byte group of two pixels and their shared chroma. The two packed
// templates read them through L, so another layout needs a struct like this and no new loop.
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

// Six source bytes become four. Both pixels are converted before the group is written, so in a row
// that starts at the same address no unread source byte is overwritten.
template <class L>
void bgr_to_packed(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, uint32_t w, uint32_t h) {
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* s = src + int64_t{r} * sp;
    uint8_t* d = dst + int64_t{r} * dp;
    // k is even, so both conditions ask whether pixel k + 1 exists. With w = 5 the groups start at
    // pixels 0 and 2, and the fifth pixel's place in the destination is not written.
    for (uint32_t k = 0; k + 1 < w + 0 && 2 * (k / 2) + 1 < w; k += 2) {
      const Yuv1 a = from_bgr(s + 3 * int64_t{k}), b = from_bgr(s + 3 * int64_t{k} + 3);
      uint8_t* q = d + 2 * int64_t{k};
      q[L::y0] = static_cast<uint8_t>(a.y), q[L::y1] = static_cast<uint8_t>(b.y);
      // Each pixel's chroma is rounded to a byte before averaging, unlike DM31BGRIMG2Y8U4V4. Terms
      // 16384 and 0 become 129 and 128 and average to 129; rounding their sum once would give 128.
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
    // Group k sits at bytes 4k to 4k + 3 and its pixels go to 6k to 6k + 5. Going upwards in a
    // shared row, group 0 would overwrite bytes 4 and 5, the start of group 1, before they were
    // read.
    for (uint32_t k = pairs; k-- > 0;) {
      const uint8_t* q = s + 4 * int64_t{k};
      const int y0 = q[L::y0], y1 = q[L::y1], u = q[L::u], v = q[L::v];
      put_bgr(d + 6 * int64_t{k} + 3, y1, u, v);
      put_bgr(d + 6 * int64_t{k}, y0, u, v);
    }
  }
}

// Pixels go from left to right, with sbpp and dbpp as bytes per pixel. Offsets are formed in 64
// bits, so row number times pitch does not overflow. An f meant to work in place has to read its
// input before it writes.
template <class F>
void per_pixel(const uint8_t* src, int32_t sp, int sbpp, uint8_t* dst, int32_t dp, int dbpp, uint32_t w, uint32_t h,
               F f) {
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* s = src + int64_t{r} * sp;
    uint8_t* d = dst + int64_t{r} * dp;
    for (uint32_t x = 0; x < w; ++x) f(s + int64_t{sbpp} * x, d + int64_t{dbpp} * x);
  }
}

// 4:2:0 and 4:2:2 planar and semi-planar writers/readers, by chroma geometry.
enum class Chroma { k444P, k422P, k420P, k422LP, k420LP, k420VU };

template <Chroma C>
void bgr_to_planes(const uint8_t* src, int32_t sp, uint8_t* const* P, const int32_t* pp, uint32_t w, uint32_t h) {
  constexpr bool v2 = C == Chroma::k420P || C == Chroma::k420LP || C == Chroma::k420VU;
  constexpr bool h2 = C != Chroma::k444P;
  // Halving drops an odd last column or row from all planes, luma included: a 5 x 3 image in 4:2:0
  // gives 2 x 1 blocks and 4 x 2 luma samples. 4:2:2 halves the width only, so an odd height is
  // kept.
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
          const Yuv1 p = from_bgr(src + int64_t{y} * sp + 3 * int64_t{x});
          P[0][int64_t{y} * pp[0] + x] = static_cast<uint8_t>(p.y);
          // Two sums are kept because the layouts round differently: su and sv add raw Q15 terms,
          // cu and cv add chroma already rounded to bytes.
          su += p.cu, sv += p.cv;
          cu += chroma_of_term(p.cu), cv += chroma_of_term(p.cv);
        }
      }
      const int n = nx * ny;
      uint8_t U, V;
      // The shift by 17 is 15 for Q15 plus 2 for the four pixels, and 65536 is the rounding half.
      // Terms 16384, 16384, 0, 0 give 128 here, whereas the byte average below gives (514 + 2) / 4
      // = 129. Four pure red pixels give V 256, which the clamp brings to 255.
      if (C == Chroma::k420LP || C == Chroma::k420VU) {
        U = static_cast<uint8_t>(clamp_u8(((su + 65536) >> 17) + 128));
        V = static_cast<uint8_t>(clamp_u8(((sv + 65536) >> 17) + 128));
      } else {
        // n is 1, 2 or 4, and n / 2 makes halves round up. 4:2:2 semi-planar comes this way too,
        // so its chroma equals that of 4:2:2 planar.
        U = static_cast<uint8_t>((cu + n / 2) / n), V = static_cast<uint8_t>((cv + n / 2) / n);
      }
      if (C == Chroma::k444P || C == Chroma::k422P || C == Chroma::k420P) {
        P[1][int64_t{by} * pp[1] + bx] = U;
        P[2][int64_t{by} * pp[2] + bx] = V;
      } else {
        uint8_t* q = P[1] + int64_t{by} * pp[1] + 2 * int64_t{bx};
        q[C == Chroma::k420VU ? 1 : 0] = U, q[C == Chroma::k420VU ? 0 : 1] = V;
      }
    }
  }
}

// Chroma is repeated, not interpolated: the pixels of one block get the same u and v and differ in
// luma alone. As in the writer, an odd last column of a subsampled layout, and an odd last row in
// 4:2:0, is left untouched in the destination.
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
        const uint8_t* q = P[1] + int64_t{cy} * pp[1] + 2 * int64_t{cx};
        u = q[C == Chroma::k420VU ? 1 : 0], v = q[C == Chroma::k420VU ? 0 : 1];
      }
      put_bgr(dst + int64_t{y} * dp + 3 * int64_t{x}, P[0][int64_t{y} * pp[0] + x], u, v);
    }
  }
}

}  // namespace

extern "C" {

// The result holds Y in bits 16 to 23, U in 8 to 15 and V in 0 to 7; the top input byte is
// ignored. Pure red 0xFF0000 gives Y 76 and U 85, while V rounds to 256 and is clamped to 255, so
// the word is 0x4C55FF.
void DM31RGB2YUV(uint32_t rgb, uint32_t* yuv) {
  if (!yuv) return;
  const int64_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  const int64_t s = luma_sum(r, g, b);
  *yuv = uint32_t(luma_of_sum(s)) << 16 | uint32_t(chroma_of_term(chroma_u_term(b, s))) << 8 |
         uint32_t(chroma_of_term(chroma_v_term(r, s)));
}

// A round trip may be off by one: 0x4C55FF, the code of pure red, comes back as 0xFE0000.
void DM31YUV2RGB(uint32_t yuv, uint32_t* rgb) {
  if (!rgb) return;
  int r, g, b;
  yuv_to_rgb((yuv >> 16) & 0xFF, (yuv >> 8) & 0xFF, yuv & 0xFF, &r, &g, &b);
  *rgb = uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

void DM31RGB2Y(uint8_t r, uint8_t g, uint8_t b, uint8_t* y) {
  if (y) *y = static_cast<uint8_t>(luma_of_sum(luma_sum(r, g, b)));
}

void DM31YUVIMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 3, d, dp, 3, w, h, [](const uint8_t* p, uint8_t* q) { put_bgr(q, p[0], p[1], p[2]); });
}
void DM31BGRIMG2YUV(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 3, d, dp, 3, w, h, [](const uint8_t* p, uint8_t* q) {
    const Yuv1 c = from_bgr(p);
    q[0] = static_cast<uint8_t>(c.y), q[1] = static_cast<uint8_t>(chroma_of_term(c.cu)),
    q[2] = static_cast<uint8_t>(chroma_of_term(c.cv));
  });
}
// Red takes the top five bits, and the low byte is stored first whatever the host's byte order. R
// 255, G 128, B 8 becomes 0xFC01, stored as 01 then FC.
void DM31BGRIMG2RGB565(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 3, d, dp, 2, w, h, [](const uint8_t* p, uint8_t* q) {
    const uint32_t v = ((p[2] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[0] >> 3);
    q[0] = static_cast<uint8_t>(v), q[1] = static_cast<uint8_t>(v >> 8);
  });
}
void DM31RGBIMG2RGB565(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 3, d, dp, 2, w, h, [](const uint8_t* p, uint8_t* q) {
    const uint32_t v = ((p[0] >> 3) << 11) | ((p[1] >> 2) << 5) | (p[2] >> 3);
    q[0] = static_cast<uint8_t>(v), q[1] = static_cast<uint8_t>(v >> 8);
  });
}
// The freed low bits are filled with zeros, so white comes back as 248, 252, 248. The output
// outgrows the input from left to right, so the two buffers must not share their start.
void DM31RGB565IMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 2, d, dp, 3, w, h, [](const uint8_t* p, uint8_t* q) {
    const uint32_t v = p[0] | (uint32_t{p[1]} << 8);
    q[0] = static_cast<uint8_t>((v & 31) << 3), q[1] = static_cast<uint8_t>(((v >> 5) & 63) << 2),
    q[2] = static_cast<uint8_t>((v >> 11) << 3);
  });
}
void DM31BGRIMG2Y(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 3, d, dp, 1, w, h,
            [](const uint8_t* p, uint8_t* q) { q[0] = static_cast<uint8_t>(luma_of_sum(luma_sum(p[2], p[1], p[0]))); });
}
// The three bytes are saved first, so the swap also works on the image itself.
void DM31BGRIMG2RGB(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  per_pixel(s, sp, 3, d, dp, 3, w, h, [](const uint8_t* p, uint8_t* q) {
    const uint8_t a = p[0], b = p[1], c = p[2];
    q[0] = c, q[1] = b, q[2] = a;
  });
}
void DM31RGBIMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {
  DM31BGRIMG2RGB(s, sp, d, dp, w, h);
}

void DM31BGRIMG2UYVY(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { bgr_to_packed<P_UYVY>(s, sp, d, dp, w, h); }
void DM31BGRIMG2YUYV(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { bgr_to_packed<P_YUYV>(s, sp, d, dp, w, h); }
void DM31BGRIMG2Y1VY0U(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { bgr_to_packed<P_Y1VY0U>(s, sp, d, dp, w, h); }
void DM31BGRIMG2YYUV(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { bgr_to_packed<P_YYUV>(s, sp, d, dp, w, h); }
void DM31UYVYIMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { packed_to_bgr<P_UYVY>(s, sp, d, dp, w, h); }
void DM31YUYVIMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { packed_to_bgr<P_YUYV>(s, sp, d, dp, w, h); }
void DM31Y1VY0UIMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { packed_to_bgr<P_Y1VY0U>(s, sp, d, dp, w, h); }
void DM31YYUVIMG2BGR(const uint8_t* s, int32_t sp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) { packed_to_bgr<P_YYUV>(s, sp, d, dp, w, h); }

// Eight pixels take 16 bytes: 8 luma, then 4 U, then 4 V, each chroma shared by two neighbours.
// Only whole groups are written, so with w = 20 the last 4 pixels are left out.
void DM31BGRIMG2Y8U4V4(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, uint32_t w, uint32_t h) {
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* s = src + int64_t{r} * sp;
    uint8_t* d = dst + int64_t{r} * dp;
    for (uint32_t g = 0; g < w / 8; ++g) {
      const int64_t px = 8 * int64_t{g}, at = 16 * int64_t{g};
      for (int k = 0; k < 4; ++k) {
        const Yuv1 a = from_bgr(s + 3 * (px + 2 * k)), b = from_bgr(s + 3 * (px + 2 * k + 1));
        d[at + 2 * k] = static_cast<uint8_t>(a.y), d[at + 2 * k + 1] = static_cast<uint8_t>(b.y);
        // Adding two Q15 terms and shifting by 16 averages and rounds in one step, with 32768 as
        // the half. Two pure red pixels give V 256 before the clamp.
        d[at + 8 + k] = static_cast<uint8_t>(clamp_u8(((a.cu + b.cu + 32768) >> 16) + 128));
        d[at + 12 + k] = static_cast<uint8_t>(clamp_u8(((a.cv + b.cv + 32768) >> 16) + 128));
      }
    }
  }
}
void DM31Y8U4V4IMG2BGR(const uint8_t* src, int32_t sp, uint8_t* dst, int32_t dp, uint32_t w, uint32_t h) {
  for (uint32_t r = 0; r < h; ++r) {
    const uint8_t* s = src + int64_t{r} * sp;
    uint8_t* d = dst + int64_t{r} * dp;
    for (uint32_t x = 0; x < (w / 8) * 8; ++x) {
      const uint8_t* g = s + 16 * int64_t{x / 8};
      put_bgr(d + 3 * int64_t{x}, g[x % 8], g[8 + (x % 8) / 2], g[12 + (x % 8) / 2]);
    }
  }
}

#define DM31_PLANES(to, from, C)                                                                                   \
  void to(const uint8_t* s, int32_t sp, uint8_t* const* P, const int32_t* pp, uint32_t w, uint32_t h) {           \
    bgr_to_planes<C>(s, sp, P, pp, w, h);                                                                          \
  }                                                                                                                \
  void from(uint8_t* const* P, const int32_t* pp, uint8_t* d, int32_t dp, uint32_t w, uint32_t h) {               \
    planes_to_bgr<C>(P, pp, d, dp, w, h);                                                                          \
  }
DM31_PLANES(DM31BGRIMG2YUV420LP, DM31YUV420LPIMG2BGR, Chroma::k420LP)
DM31_PLANES(DM31BGRIMG2YUV420VU, DM31YUV420VUIMG2BGR, Chroma::k420VU)
DM31_PLANES(DM31BGRIMG2YUV422LP, DM31YUV422LPIMG2BGR, Chroma::k422LP)
DM31_PLANES(DM31BGRIMG2YUV444Planar, DM31YUV444PlanarIMG2BGR, Chroma::k444P)
DM31_PLANES(DM31BGRIMG2YUV422Planar, DM31YUV422PlanarIMG2BGR, Chroma::k422P)
DM31_PLANES(DM31BGRIMG2YUV420Planar, DM31YUV420PlanarIMG2BGR, Chroma::k420P)
#undef DM31_PLANES

int32_t DM31ImgFmtTrans(const DM31_IMG* src, DM31_IMG* dst) {
  if (!src || !dst) return DM31_ERR_ARG;
  const uint32_t sf = src->u32Format, df = dst->u32Format;
  // Equal codes are the copy's to judge: it takes the pixel functions' further codes as well.
  if (sf == df) return DM31ImgCpy(src, dst);
  if (!known_format(sf) || !known_format(df)) return DM31_ERR_FORMAT;
  // Planes are derived in local copies. Doing it in the caller's records would put pitches where a
  // three-plane record keeps pu8Data, and DM31ImgRelease would then not free the buffer.
  DM31_IMG s = *src, d = *dst;
  DM31ImgChunky2Plannar(&s);
  DM31ImgChunky2Plannar(&d);
  using CC = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, uint32_t, uint32_t);
  using PC = void (*)(uint8_t* const*, const int32_t*, uint8_t*, int32_t, uint32_t, uint32_t);
  using CP = void (*)(const uint8_t*, int32_t, uint8_t* const*, const int32_t*, uint32_t, uint32_t);
  CC cc = nullptr;
  PC pc = nullptr;
  CP cp = nullptr;
  // BGR is the hub: a pair without it has no converter, apart from RGB to RGB565, and the caller
  // must go through a BGR image. DM31_FMT_Y can be written from BGR but has no case as a source.
  if (df == DM31_FMT_BGR) {
    switch (sf) {
      case DM31_FMT_YUV: cc = DM31YUVIMG2BGR; break;
      case DM31_FMT_YUYV: cc = DM31YUYVIMG2BGR; break;
      case DM31_FMT_UYVY: cc = DM31UYVYIMG2BGR; break;
      case DM31_FMT_Y1VY0U: cc = DM31Y1VY0UIMG2BGR; break;
      case DM31_FMT_YYUV: cc = DM31YYUVIMG2BGR; break;
      case DM31_FMT_Y8U4V4: cc = DM31Y8U4V4IMG2BGR; break;
      case DM31_FMT_RGB: cc = DM31RGBIMG2BGR; break;
      case DM31_FMT_RGB565: cc = DM31RGB565IMG2BGR; break;
      case DM31_FMT_YUV420LP: pc = DM31YUV420LPIMG2BGR; break;
      case DM31_FMT_YUV420VU: pc = DM31YUV420VUIMG2BGR; break;
      case DM31_FMT_YUV422LP: pc = DM31YUV422LPIMG2BGR; break;
      case DM31_FMT_YUV444Planar: pc = DM31YUV444PlanarIMG2BGR; break;
      case DM31_FMT_YUV422Planar: pc = DM31YUV422PlanarIMG2BGR; break;
      case DM31_FMT_YUV420Planar: pc = DM31YUV420PlanarIMG2BGR; break;
      default: break;
    }
  } else if (sf == DM31_FMT_BGR) {
    switch (df) {
      case DM31_FMT_YUV: cc = DM31BGRIMG2YUV; break;
      case DM31_FMT_YUYV: cc = DM31BGRIMG2YUYV; break;
      case DM31_FMT_UYVY: cc = DM31BGRIMG2UYVY; break;
      case DM31_FMT_Y1VY0U: cc = DM31BGRIMG2Y1VY0U; break;
      case DM31_FMT_YYUV: cc = DM31BGRIMG2YYUV; break;
      case DM31_FMT_Y8U4V4: cc = DM31BGRIMG2Y8U4V4; break;
      case DM31_FMT_RGB: cc = DM31BGRIMG2RGB; break;
      case DM31_FMT_RGB565: cc = DM31BGRIMG2RGB565; break;
      case DM31_FMT_Y: cc = DM31BGRIMG2Y; break;
      case DM31_FMT_YUV420LP: cp = DM31BGRIMG2YUV420LP; break;
      case DM31_FMT_YUV420VU: cp = DM31BGRIMG2YUV420VU; break;
      case DM31_FMT_YUV422LP: cp = DM31BGRIMG2YUV422LP; break;
      case DM31_FMT_YUV444Planar: cp = DM31BGRIMG2YUV444Planar; break;
      case DM31_FMT_YUV422Planar: cp = DM31BGRIMG2YUV422Planar; break;
      case DM31_FMT_YUV420Planar: cp = DM31BGRIMG2YUV420Planar; break;
      default: break;
    }
  } else if (sf == DM31_FMT_RGB && df == DM31_FMT_RGB565) {
    cc = DM31RGBIMG2RGB565;
  }
  if (!cc && !pc && !cp) return DM31_ERR_FORMAT;
  // only a pair that converts is judged by size: an unconvertible one is refused whatever the sizes
  if (dst->i32Width < src->i32Width || dst->i32Height < src->i32Height) return DM31_ERR_SIZE;
  // both sides hold the source's size in their own layout, every plane present
  int32_t rc = check_planes(s, src->i32Width, src->i32Height);
  // The destination is measured against the source's size, because that is the area the converter
  // works on; a larger destination keeps its remaining pixels.
  if (rc == 0) rc = check_planes(d, src->i32Width, src->i32Height);
  if (rc != 0) return rc;
  // check_planes has refused sizes below 0, so these casts cannot wrap. A size of 0 passes, and
  // the converter's loops do nothing.
  const uint32_t w = static_cast<uint32_t>(src->i32Width), h = static_cast<uint32_t>(src->i32Height);
  if (cc) cc(s.pu8Data, s.i32Pitch, d.pu8Data, d.i32Pitch, w, h);
  else if (pc) pc(s.ppu8Plane, s.pi32Pitch, d.pu8Data, d.i32Pitch, w, h);
  else cp(s.pu8Data, s.i32Pitch, d.ppu8Plane, d.pi32Pitch, w, h);
  return 0;
}

}  // extern "C"
