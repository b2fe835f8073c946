// Foundation (skin pulled toward a colour) and bronzer (darker, more contrasted skin luma):
// per-band kernels on packed YUYV weighted by an image-resolution band mask.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "skin/qdm_internal.h"

namespace {

// Changes packed YUYV pixels in place, weighting each by its byte in a mask read one to one with
// the image. Both ByMaskEx entries check their arguments, return early for a level below 1, sort
// out the format and clip to the smaller of image and mask. The foundation moves Y, U and V
// towards a target colour. The bronzer builds two 256-entry tables and sends luma first through
// the one that pulls towards a dark value, then through the contrast one; chroma stays as it was.
inline uint8_t sat(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// 0: change YUYV; 1: accepted and left alone; -101 otherwise.
int32_t format_class(uint32_t f) {
  if (f == DM31_FMT_YUYV) return 0;
  switch (f) {
    case DM31_FMT_YUV422Planar:
    case DM31_FMT_YUV420Planar:
    case DM31_FMT_UYVY:
    case DM31_FMT_Y1VY0U:
    case DM31_FMT_YUV422LP:
    case DM31_FMT_YUV420LP:
    case DM31_FMT_YUV420VU: return 1;
    default: return DM31_ERR_FORMAT;
  }
}

}  // namespace

extern "C" {

int32_t _SkinFoundationByMask_YUYV(MHandle, uint8_t* data, int64_t pitch, const uint8_t* mask, int64_t mpitch,
                                   int64_t width, int64_t height, int64_t f, uint32_t target) {
  // A negative strength also changes nothing: both weights below come out under 1, so no sample is
  // written.
  if (f == 0) return 0;
  // From 2^44 on every pixel the foundation reaches saturates; capped, the products fit.
  f = std::clamp<int64_t>(f, -(int64_t{1} << 44), int64_t{1} << 44);
  const int64_t Yt = (target >> 16) & 0xFF, Ut = (target >> 8) & 0xFF, Vt = target & 0xFF;
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* p = data + y * pitch;
    const uint8_t* m = mask + y * mpitch;
    // Four bytes hold two pixels as Y U Y V, hence the step by pairs; with an odd width the last
    // column has no partner and stays unchanged.
    for (int64_t x = 0; x + 1 < width; x += 2, p += 4) {
      const int64_t m0 = m[x], m1 = m[x + 1];
      if (!m0 && !m1) continue;
      for (int k = 0; k < 2; ++k) {
        // The luma weight also scales with Yk, so dark pixels move less. With Yk 100, Yt 160, mask
        // 255 and f 50, a is 49, the scaled weight 19, and 60 * 19 * 60 >> 15 adds 2.
        const int64_t Yk = p[2 * k], a = ((k ? m1 : m0) * f) >> 8;
        if (a >= 1) p[2 * k] = sat(Yk + ((((Yt - Yk) * ((Yk * a) >> 8)) * (120 - std::llabs(Yk - Yt))) >> 15));
      }
      // The pair shares one U and one V, so their weight uses the mean of both mask bytes. Two
      // bytes of 255 with f 50 give b = 127; U 110 with target 130 then gains 20 * 127 * 100 >> 15
      // = 7.
      const int64_t b = (((m0 + m1) >> 1) * f) / 100;
      if (b >= 1) {
        const int64_t U = p[1], V = p[3];
        p[1] = sat(U + (((Ut - U) * b * (120 - std::llabs(U - Ut))) >> 15));
        p[3] = sat(V + (((Vt - V) * b * (120 - std::llabs(V - Vt))) >> 15));
      }
    }
  }
  return 0;
}

int32_t DM31SkinFoundationByMaskEx(MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst, const DM31_MASK* band,
                                   int64_t f, uint32_t colour) {
  if (!src || !dst || !band) return DM31_ERR_ARG;
  if (src->i32Width != dst->i32Width || src->i32Height != dst->i32Height) return DM31_ERR_ARG;
  // The kernel works on dst's pixels: another image there would be tinted in place of src.
  if (!qdm::same_pixels(*src, *dst)) return DM31_ERR_ARG;
  // This comes before the format check, so a strength below 1 succeeds even for a format that
  // would be refused.
  if (f < 1) return 0;
  uint32_t yuv = 0;
  // The lowest and third bytes of the colour trade places before the conversion: 0x0000FF goes in
  // as 0xFF0000. The kernel reads the result as Y, U, V from bit 16 downwards.
  DM31RGB2YUV((colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF), &yuv);
  const int32_t cls = format_class(dst->u32Format);
  if (cls != 0) return cls == 1 ? 0 : cls;
  if (!dst->pu8Data || !band->pu8Data) return DM31_ERR_ARG;
  return _SkinFoundationByMask_YUYV(hMemMgr, dst->pu8Data, dst->i32Pitch, band->pu8Data, band->i64Pitch,
                                    std::min<int64_t>(dst->i32Width, band->i64Width),
                                    std::min<int64_t>(dst->i32Height, band->i64Height), f, yuv);
}

// Fills both halves at once: i loses d and its mirror 255 - i gains it, with d zero at i = 0. At L
// = 100 entry 64 becomes 32 and entry 191 becomes 223; at L = 50 they become 48 and 207.
int32_t _EnhanceContrast(int64_t L, uint8_t* table) {
  for (int i = 0; i < 128; ++i) {
    const float q = static_cast<float>(i) / 256.0f;
    const float d = (static_cast<float>(i) - 2.0f * q * q * 256.0f) * static_cast<float>(L) / 100.0f;
    table[i] = sat(static_cast<int64_t>(std::trunc(static_cast<float>(i) - d)));
    table[255 - i] = sat(static_cast<int64_t>(std::trunc(static_cast<float>(255 - i) + d)));
  }
  return 0;
}

// A cubic curve that is flat around T, so values gather there while the far ends stay nearly
// fixed. With T = 10, entry 0 stays 0, 5 becomes 9, 133 becomes 41 and 255 becomes 253.
void _GetObjNearValue(int64_t T, uint8_t* table, int64_t) {
  const float p = static_cast<float>(T) / 256.0f;
  if (T > 0) {
    for (int64_t i = 0; i <= T && i < 256; ++i) {
      const float q = p - static_cast<float>(i) / 256.0f;
      table[i] = sat(static_cast<int64_t>(std::trunc(256.0f * (p - q * q * q / (p * p)) + 0.5f)));
    }
    // The first loop has then filled the whole table, and at T = 256 the division below would be
    // by zero. The T > 0 test likewise keeps p * p from being zero.
    if (T >= 255) return;
  }
  const float inv = 1.0f / ((1.0f - p) * (1.0f - p));
  for (int64_t i = std::max<int64_t>(T, 0); i < 256; ++i) {
    const double t = static_cast<double>(i) / 256.0 - static_cast<double>(p);
    table[i] = sat(T + static_cast<int64_t>(std::trunc(256.0 * t * t * t * static_cast<double>(inv) + 0.5)));
  }
}

int32_t DM31SkinBronzerByMaskEx(MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst, const DM31_MASK* band,
                                int64_t L) {
  if (!src || !dst || !band) return DM31_ERR_ARG;
  if (src->i32Width != dst->i32Width || src->i32Height != dst->i32Height) return DM31_ERR_ARG;
  if (!qdm::same_pixels(*src, *dst)) return DM31_ERR_ARG;  // as the foundation
  if (L < 1) return 0;
  const int32_t cls = format_class(dst->u32Format);
  if (cls != 0) return cls == 1 ? 0 : cls;
  if (!dst->pu8Data || !band->pu8Data) return DM31_ERR_ARG;
  auto* E = static_cast<uint8_t*>(MMemAlloc(hMemMgr, 256));
  auto* N = static_cast<uint8_t*>(MMemAlloc(hMemMgr, 256));
  if (!E || !N) {
    MMemFree(hMemMgr, E);
    MMemFree(hMemMgr, N);
    return DM31_ERR_MEMORY;
  }
  std::memset(E, 0, 256), std::memset(N, 0, 256);
  // Only the contrast table caps the level at 100; the blend weight a below goes on growing with
  // L.
  _EnhanceContrast(std::min<int64_t>(L, 100), E);
  _GetObjNearValue(10, N, 0);
  // Past level 160 the weight passes 256 and the blend leaves 0..255: it is held at the ends
  // rather than wrapped round, so a stronger level never lightens. 128 bits hold a x 255.
  const __int128 a = __int128{L} * 160 / 100;
  const int64_t w = std::min<int64_t>(dst->i32Width, band->i64Width), h = std::min<int64_t>(dst->i32Height, band->i64Height);
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* p = dst->pu8Data + y * dst->i32Pitch;
    const uint8_t* m = band->pu8Data + y * band->i64Pitch;
    for (int64_t x = 0; x + 1 < w; x += 2)
      for (int k = 0; k < 2; ++k) {
        const int64_t mk = m[x + k];
        if (!mk) continue;
        uint8_t& Y = p[2 * x + 2 * k];
        // At L = 100, a is 160: Y 133 has N = 41, so the blend is (34048 - 14720) >> 8 = 75, and E
        // turns that into 43.
        const __int128 blend = (__int128{Y} * 256 + a * (int64_t{N[Y]} - Y)) >> 8;
        const int64_t v = E[static_cast<int>(std::clamp<__int128>(blend, 0, 255))];
        // Mixes the result with the old luma by the mask: for 43 over 133, a mask byte of 128
        // gives 88 and 255 gives 43.
        Y = static_cast<uint8_t>(std::min<int64_t>(255, (v * mk + Y * (256 - mk)) >> 8));
      }
  }
  MMemFree(hMemMgr, E);
  MMemFree(hMemMgr, N);
  return 0;
}

}  // extern "C"
