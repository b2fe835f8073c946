// Radial model runner: per-view steps, then the slender-face driver of the layout, the eye bubble,
// or the generic path that samples RGB views through the model's update callback.
#include <algorithm>

#include "reshape/knt_format.h"
#include "reshape/knt_internal.h"

namespace nce::reshape {
namespace {

bool rgb_format(uint32_t f) { return rgb_bpp(f) != 0; }

// Scan by the mirror flag: 1 = the right half, mirrored onto the left; a flag with bit 2 (and
// not 1) = the lower half, mirrored onto the upper; otherwise every pixel. Mirroring maps
// column x to w - 1 - x (the scan's normalised coordinate xn to -xn) and reflects the sampled
// position the same way, so each callback serves two pixels.
int32_t generic_path(const QSVL_OFFSCREEN& src, const QSVL_OFFSCREEN& dst, const KntModelState& m) {
  if (!m.update || !src.ppu8Plane[0] || !dst.ppu8Plane[0]) return KNT_ERR_ARGUMENT;
  const int w = src.i32Width, h = src.i32Height;
  const uint32_t f = src.u32PixelArrayFormat;
  const RgbSampler px{src.ppu8Plane[0], src.pi32Pitch[0], dst.ppu8Plane[0], dst.pi32Pitch[0], rgb_bpp(f)};
  const bool mirrorX = m.mirror == 1, mirrorY = !mirrorX && (m.mirror & 2) != 0;
  const int x0 = mirrorX ? w >> 1 : 0, y0 = mirrorY ? h >> 1 : 0;
  const int64_t xStart = mirrorX ? m.stepX >> 1 : -32768;
  const int64_t yStart = mirrorY ? m.stepY >> 1 : -32768;
  int64_t yn = yStart;
  for (int y = y0; y < h; ++y, yn += m.stepY) {
    const int64_t yy = (yn * yn) >> 15;
    int64_t xn = xStart;
    for (int x = x0; x < w; ++x, xn += m.stepX) {
      const int64_t xx = (xn * xn) >> 15;
      int64_t r2 = xx + yy;
      if (r2 >= 32768) continue;
      r2 = std::max<int64_t>(r2, 0x4000);
      if (xx >= 0x199B && xx <= 0x2665 && yy < 0x6D3) r2 += ((0x6D3 - yy) * (0x2666 - xx)) >> 16;
      int64_t sx = xn, sy = yn;
      m.update(r2, &sx, &sy, &m);
      const int64_t ox = (sx - xStart) * m.invX, oy = (sy - yStart) * m.invY;
      const int64_t c = x0 + (ox >> 30), r = y0 + (oy >> 30);
      if (c < 0 || c > w - 2 || r < 0 || r > h - 2) continue;
      const int64_t fx = (ox >> 15) & 0x7fff, fy = (oy >> 15) & 0x7fff;
      const int ci = static_cast<int>(c), ri = static_cast<int>(r);
      px.put(x, y, ci, ri, fx, fy);
      if (mirrorX && w - 1 - x != x) px.put(w - 1 - x, y, w - 2 - ci, ri, 32768 - fx, fy);
      if (mirrorY && h - 1 - y != y) px.put(x, h - 1 - y, ci, h - 2 - ri, fx, 32768 - fy);
    }
  }
  return KNT_OK;
}

}  // namespace

int32_t kntCallForModel(MHandle mem, KntModelState* model, const QVL_RECT* region, QSVL_OFFSCREEN* src,
                        QSVL_OFFSCREEN* dst, int64_t, int64_t kind, int64_t quality, int64_t, uint32_t format) {
  if (!model || !src) return KNT_ERR_ARGUMENT;
  // A destination is written at the source's positions; a different size would be overrun.
  if (dst && (dst->i32Width != src->i32Width || dst->i32Height != src->i32Height)) return KNT_ERR_ARGUMENT;
  knt_set_steps(model, src->i32Width, src->i32Height);
  if (rgb_format(format)) return dst ? generic_path(*src, *dst, *model) : KNT_ERR_ARGUMENT;
  if (kind == 2) {
    if (!dst) return KNT_ERR_ARGUMENT;
    knt_bubble(*src, *dst, *model);
    return KNT_OK;
  }
  if (kind != 1) return KNT_OK;
  const int64_t w = src->i32Width, h = src->i32Height, code = model->orient;
  uint8_t* const* s = src->ppu8Plane;
  const int32_t* sp = src->pi32Pitch;
  uint8_t* const* d = dst ? dst->ppu8Plane : nullptr;
  const int32_t* dp = dst ? dst->pi32Pitch : nullptr;
  switch (format) {
    case 0x501:
    case 0x506:
      return kntDistortSlimface_YUVChunky(mem, model, s[0], w, h, sp[0], d ? d[0] : nullptr, d ? dp[0] : 0, code,
                                          format == 0x506 ? 1 : 0, nullptr, 0, 0);
    case 0x601:
    case 0x603:
    case 0x605:
      return kntDistortSlimface_YUVPlanar(mem, model, s[0], sp[0], s[1], s[2], sp[1], w, h, format,
                                          d ? d[0] : nullptr, d ? dp[0] : 0, d ? d[1] : nullptr, d ? d[2] : nullptr,
                                          d ? dp[1] : 0, code, nullptr, 0, 0);
    case 0x801:
    case 0x802:
    case 0x803:
      return kntDistortSlimface_YUV_LP(mem, model, region, s[0], sp[0], s[1], sp[1], w, h, format,
                                       d ? d[0] : nullptr, d ? dp[0] : 0, d ? d[1] : nullptr, d ? dp[1] : 0, code,
                                       quality);
    default:
      return KNT_OK;
  }
}

}  // namespace nce::reshape
