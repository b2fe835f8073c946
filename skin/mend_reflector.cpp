// Mend, reflector and the combined skin beauty: filters that interpolate the low-resolution
// skin mask per pixel instead of building band masks.
#include <algorithm>
#include <cstdlib>

#include "skin/qdm_internal.h"

namespace {

inline uint8_t sat(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Walks the YUYV pixel pairs of the mask's bounding rectangle (image pixels, columns to
// multiples of 4) with each pixel's mask weight interpolated bilinearly from the mask.
template <class F>
int32_t for_weighted_pairs(DM31_IMG& d, const DM31_MASK& m, int64_t s, F&& pair) {
  if (!m.pu8Data) return DM31_ERR_ARG;
  if (d.u32Format != DM31_FMT_YUYV || s < 1) return 0;
  if (!d.pu8Data) return DM31_ERR_ARG;
  // The weights are scaled by 4096 / s^2: past 64 every one is 0 and nothing would change.
  if (s > 64) return 0;
  const QVL_RECT r = DM31MaskValidRect(&m, 0);
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  const QVL_RECT& o = m.rcValid;
  // A rectangle reaching before the image (origin below 0) starts the walk at the image edge.
  const int64_t x0 = std::max<int64_t>((r.left * s) & ~int64_t{3}, 0);
  const int64_t x1 = std::min<int64_t>((r.right * s + 3) & ~int64_t{3}, d.i32Width & ~1);
  const int64_t y0 = std::max<int64_t>(r.top * s, 0), y1 = std::min<int64_t>(r.bottom * s, d.i32Height);
  // Reads stay on the plane even for an empty rectangle (a fresh mask's), which has no last
  // column or row of its own.
  const int64_t lastX = std::max<int64_t>(std::min<int64_t>(int64_t{o.right} - o.left - 1, m.i64Width - 1), 0);
  const int64_t lastY = std::max<int64_t>(std::min<int64_t>(int64_t{o.bottom} - o.top - 1, m.i64Height - 1), 0);
  auto M = [&](int64_t x, int64_t y) -> int64_t {
    x = std::clamp<int64_t>(x - o.left, 0, lastX);
    y = std::clamp<int64_t>(y - o.top, 0, lastY);
    return m.pu8Data[y * m.i64Pitch + x];
  };
  const int64_t k = 4096 / (s * s);
  auto weight = [&](int64_t x, int64_t y) {
    const int64_t mx = x / s, my = y / s, j = x % s, i = y % s;
    const int64_t a = M(mx, my), b = M(mx + 1, my), c = M(mx, my + 1), e = M(mx + 1, my + 1);
    return (((s - i) * (s - j) * a + (s - i) * j * b + i * (s - j) * c + i * j * e) * k) >> 12;
  };
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* p = d.pu8Data + y * d.i32Pitch;
    for (int64_t x = x0; x + 1 < x1; x += 2) {
      const int64_t v0 = weight(x, y), v1 = weight(x + 1, y);
      if (v0 > 0 || v1 > 0) pair(p + 2 * x, v0, v1);
    }
  }
  return 0;
}

int32_t entry(QdmSkinCtx* c, const QDM_IMG* pSrc, QDM_IMG* pDst, int64_t level, DM31_IMG* s, DM31_IMG* d) {
  if (!c) return DM31_ERR_ARG;
  if (const int32_t rc = qdm::convert_pair(pSrc, pDst, s, d); rc != 0) return rc;
  if (pSrc != pDst) return DM31_ERR_ARG;
  if (level <= 0) return 1;
  DM31ImgChunky2Plannar(s);
  DM31ImgChunky2Plannar(d);
  s->i32Width &= ~1, s->i32Height &= ~1, d->i32Width &= ~1, d->i32Height &= ~1;
  // A face without a skin seed leaves the mask of the faces before it: the filter works through it.
  const auto rc = static_cast<int32_t>(QDM_SkinMaskDetect(c, 0, nullptr, nullptr));
  return rc == DM31_ERR_NOSEED ? 0 : rc;
}

// The context-level checks of mend and reflector, then the kernel on a copy of the mask.
template <class Kernel>
int32_t by_context(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst, int64_t level, Kernel&& kernel) {
  if (!ctx || !src || !dst) return DM31_ERR_ARG;
  if (src->i32Width != dst->i32Width || src->i32Height != dst->i32Height) return DM31_ERR_SIZE;
  if (src->u32Format != dst->u32Format) return DM31_ERR_FORMAT;
  if (!ctx->mask.pu8Data || ctx->scale < 1) return DM31_ERR_ARG;  // no mask built yet
  const DM31_MASK m = ctx->mask;
  return kernel(ctx->hMemMgr, src, dst, &m, ctx->scale, level);
}

}  // namespace

extern "C" {

int32_t DM31ReflectorEffectEx(MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst, const DM31_MASK* m, int64_t s,
                              int64_t L) {
  if (!src || !dst || !m) return DM31_ERR_ARG;
  if (src->i32Width != dst->i32Width || src->i32Height != dst->i32Height) return DM31_ERR_ARG;
  // The filter works on dst's pixels: another image there would be filtered in place of src.
  if (!qdm::same_pixels(*src, *dst)) return DM31_ERR_ARG;
  if (L <= 0) return 0;
  // From 2^30 on every pixel off the curve saturates; capped, the products fit in 64 bits.
  L = std::min<int64_t>(L, int64_t{1} << 30);
  int64_t cv[256];
  DM31CurveFromBezier(hMemMgr, 0, QVL_POINT{50, 170}, QVL_POINT{255, 210}, cv);
  return for_weighted_pairs(*dst, *m, s, [&](uint8_t* p, int64_t v0, int64_t v1) {
    for (int q = 0; q < 2; ++q) {
      uint8_t& Y = p[2 * q];
      const int64_t v = q ? v1 : v0;
      if (Y > 0 && v > 0) Y = sat((((25600 - v * L) * Y + v * L * cv[Y]) * 163) >> 22);
    }
  });
}

int32_t DM31SkinMendByMaskEx(MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst, const DM31_MASK* m, int64_t s,
                             int64_t L) {
  if (!src || !dst || !m) return DM31_ERR_ARG;
  if (src->i32Width != dst->i32Width || src->i32Height != dst->i32Height) return DM31_ERR_ARG;
  // The filter works on dst's pixels: another image there would be filtered in place of src.
  if (!qdm::same_pixels(*src, *dst)) return DM31_ERR_ARG;
  if (L <= 0) return 0;
  // From 2^33 on both the luma lift and the blue blend saturate; capped, the products fit.
  L = std::min<int64_t>(L, int64_t{1} << 33);
  int64_t cv[256];
  DM31CurveFromBezier(hMemMgr, 0, QVL_POINT{25, 255}, QVL_POINT{50, 255}, cv);
  for (int i = 50; i < 256; ++i) cv[i] = 256;
  const auto a1 = static_cast<int64_t>(1.6 * static_cast<double>(L)), a2 = static_cast<int64_t>(0.6 * static_cast<double>(L));
  return for_weighted_pairs(*dst, *m, s, [&](uint8_t* p, int64_t v0, int64_t v1) {
    int64_t U = p[1], V = p[3];
    for (int q = 0; q < 2; ++q) {
      int64_t Y = p[2 * q];
      const int64_t v = q ? v1 : v0, t = (v * a1) >> 8;
      if (t > 0 && Y > 0) {
        const int64_t t2 = (Y * t) >> 8;
        Y = sat((256 * t2 + Y * (256 - t2)) >> 8);
      }
      uint32_t rgb = 0;
      DM31YUV2RGB(static_cast<uint32_t>(Y << 16 | U << 8 | V), &rgb);
      const int64_t R = (rgb >> 16) & 0xFF, G = (rgb >> 8) & 0xFF, B0 = rgb & 0xFF;
      const int64_t w = (v * a2 * cv[std::llabs(G - B0)]) >> 8;
      const int64_t B = sat(((G * w + B0 * (25600 - w)) * 163 + (q == 0 ? (int64_t{1} << 21) : 0)) >> 22);
      uint32_t yuv = 0;
      DM31RGB2YUV(static_cast<uint32_t>(R << 16 | G << 8 | B), &yuv);
      p[2 * q] = static_cast<uint8_t>(yuv >> 16);
      U = (yuv >> 8) & 0xFF, V = yuv & 0xFF;
    }
    p[1] = static_cast<uint8_t>(U), p[3] = static_cast<uint8_t>(V);
  });
}

int32_t DM31SkinMendByMask(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst) {
  return by_context(ctx, src, dst, ctx ? ctx->mend : 0, DM31SkinMendByMaskEx);
}

int32_t DM31ReflectorEffect(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst) {
  return by_context(ctx, src, dst, ctx ? ctx->reflector : 0, DM31ReflectorEffectEx);
}

int32_t QDM_SkinMend(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst) {
  DM31_IMG s, d;
  int32_t rc = entry(pCtx, pSrc, pDst, pCtx ? pCtx->mend : 0, &s, &d);
  if (rc == 0) rc = DM31SkinMendByMask(pCtx, &s, &d);
  if (rc == 1 || rc == DM31_ERR_NOSEED) return 0;
  return rc;
}

int32_t QDM_ReflectorEffect(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst) {
  DM31_IMG s, d;
  int32_t rc = entry(pCtx, pSrc, pDst, pCtx ? pCtx->reflector : 0, &s, &d);
  if (rc == 0) rc = DM31ReflectorEffect(pCtx, &s, &d);
  if (rc == 1 || rc == DM31_ERR_NOSEED) return 0;
  return rc;
}

}  // extern "C"
