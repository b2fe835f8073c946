// Fixed-size grey windows cut around a point of a frame or grey image at a free scale, for
// local re-detection; and the whole-image bilinear shrink of the detection pyramid.
#include <cmath>

#include "track/zoom_family.h"

namespace nce::track {
namespace {

// Needs lo <= hi. The samplers pass a size minus one as hi, so they return early when a source
// dimension is below 1.
inline int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Q10 factors, where 1024 means 1.0: s is source pixels per window pixel, inv is window pixels per
// source pixel, and half is half the window's width in whole source pixels.
struct Fixed {
  int32_t s, inv, half;
};
// The shift by 11 drops the 10 fraction bits and halves in one step. Scale 2.0 with dstWidth 20
// gives s = 2048, inv = 512 and half = (40960 + 512) >> 11 = 20.
Fixed ScaleQ10(float scale, int32_t dstWidth) {
  Fixed f;
  f.s = static_cast<int32_t>(static_cast<double>(scale) * 1024.0);
  f.inv = static_cast<int32_t>(1024.0 / static_cast<double>(scale));
  f.half = (dstWidth * f.s + 512) >> 11;
  return f;
}

// The weights add up to 1024, so after the shift white stays 255 and the result always fits a
// byte.
struct R888 { static int32_t grey(const u8* r, int64_t x) { const u8* p = r + 3 * x; return (306 * p[0] + 601 * p[1] + 117 * p[2]) >> 10; } };
struct B888 { static int32_t grey(const u8* r, int64_t x) { const u8* p = r + 3 * x; return (117 * p[0] + 601 * p[1] + 306 * p[2]) >> 10; } };
struct B8888 { static int32_t grey(const u8* r, int64_t x) { const u8* p = r + 4 * x; return (117 * p[0] + 601 * p[1] + 306 * p[2]) >> 10; } };
template <bool RedHigh>
struct W565 {
  // The pixel is read low byte first. Each field is shifted to the top of a byte with its low bits
  // left zero, so full white comes out as 250, not 255.
  static int32_t grey(const u8* r, int64_t x) {
    const int32_t v = r[2 * x] | (r[2 * x + 1] << 8);
    const int32_t hi = (v >> 8) & 0xF8, g = (v >> 3) & 0xFC, lo = (v & 31) << 3;
    return RedHigh ? (306 * hi + 601 * g + 117 * lo) >> 10 : (306 * lo + 601 * g + 117 * hi) >> 10;
  }
};
struct Yuyv { static int32_t grey(const u8* r, int64_t x) { return r[2 * x]; } };
struct Uyvy { static int32_t grey(const u8* r, int64_t x) { return r[2 * x + 1]; } };
struct NegUyvy { static int32_t grey(const u8* r, int64_t x) { return 255 - r[2 * x + 1]; } };
struct Plane { static int32_t grey(const u8* r, int64_t x) { return r[x]; } };

// Window pixels outside [x0, x1) by [y0, y1) are not written, so dst keeps its old content there.
template <class F>
void NearestWindow(u8* dst, int32_t dstPitch, const void* srcv, int32_t srcPitch, int32_t srcWidth, int32_t srcHeight,
                   int32_t dstWidth, int32_t dstHeight, float scale, int32_t cx, int32_t cy) {
  // Written as a negated comparison so that a NaN scale is turned away too.
  if (srcWidth < 1 || srcHeight < 1 || !(scale > 0.0f)) return;
  const u8* src = static_cast<const u8*>(srcv);
  const Fixed f = ScaleQ10(scale, dstWidth);
  int32_t x0 = 0, y0 = 0, x1 = dstWidth, y1 = dstHeight;
  // The overhang in source pixels, plus one, is converted to window columns, then moved up to the
  // next multiple of 4, even from an exact multiple. With scale 2.0, dstWidth 20 and cx 5, the
  // overhang is 15, which gives 8 columns and x0 = 12.
  if (cx - f.half < 0) x0 = (((((f.half - cx) * f.inv + f.inv + 512) >> 10) + 4)) & ~3;
  if (cy - f.half < 0) y0 = (((f.half - cy) * f.inv + f.inv + 512) >> 10) + 1;
  if (cx + f.half >= srcWidth) x1 = dstWidth - (((cx + f.half - srcWidth) * f.inv + f.inv + 512) >> 10) - 1;
  if (cy + f.half >= srcHeight) y1 = dstHeight - (((cy + f.half - srcHeight) * f.inv + f.inv + 512) >> 10) - 1;
  if (y0 >= y1 || x0 >= x1) return;
  // Subtracts the same rounded term that the loop adds at x = dstWidth >> 1, so that column
  // samples exactly cx; oy does the same for cy.
  const int32_t ox = cx - (((dstWidth >> 1) * f.s + 512) >> 10);
  const int32_t oy = cy - (((dstHeight >> 1) * f.s + 512) >> 10);
  for (int32_t y = y0; y < y1; ++y) {
    // The multiplication is widened to 64 bits first. The clamp is still needed because the bounds
    // above come from the truncated inv and are only approximate.
    const int64_t row = Clamp(oy + ((int64_t{y} * f.s + 512) >> 10), 0, srcHeight - 1);
    const u8* r = src + row * srcPitch;
    u8* d = dst + static_cast<intptr_t>(y) * dstPitch;
    for (int32_t x = x0; x < x1; ++x) d[x] = static_cast<u8>(F::grey(r, Clamp(ox + ((int64_t{x} * f.s + 512) >> 10), 0, srcWidth - 1)));
  }
}

// fx and fy are Q10 weights from 0 to 1023. Each row blend is Q10 and the column blend makes it
// Q20, hence the final shift by 20, which truncates. Beyond an edge both neighbours clamp to the
// same pixel, so the border value repeats.
inline int32_t Bilinear(const u8* src, int64_t pitch, int64_t w, int64_t h, int64_t col, int64_t row, int32_t fx, int32_t fy) {
  const int64_t c0 = Clamp(col, 0, w - 1), c1 = Clamp(col + 1, 0, w - 1);
  const int64_t r0 = Clamp(row, 0, h - 1), r1 = Clamp(row + 1, 0, h - 1);
  const u8* a = src + r0 * pitch;
  const u8* c = src + r1 * pitch;
  const int64_t top = static_cast<int64_t>(a[c1] - a[c0]) * fx + (static_cast<int64_t>(a[c0]) << 10);
  const int64_t bottom = static_cast<int64_t>(c[c1] - c[c0]) * fx + (static_cast<int64_t>(c[c0]) << 10);
  return static_cast<int32_t>(((bottom - top) * fy + (top << 10)) >> 20);
}

}  // namespace

// Stamps out plain functions with one shared signature, so that WindowZoomForFormat can return any
// of them as the same pointer type.
#define NCE_NN_MEMBER(name, reader)                                                                         \
  void name(u8* d, int32_t dp, const void* s, int32_t sp, int32_t sw, int32_t sh, int32_t dw, int32_t dh, float sc, \
            int32_t cx, int32_t cy) {                                                                       \
    NearestWindow<reader>(d, dp, s, sp, sw, sh, dw, dh, sc, cx, cy);                                        \
  }
NCE_NN_MEMBER(ZoomR8G8B8Y_NN_rect, R888)
NCE_NN_MEMBER(ZoomB8G8R8Y_NN_rect, B888)
NCE_NN_MEMBER(ZoomB8G8R8A8Y_NN_rect, B8888)
NCE_NN_MEMBER(ZoomR5G6B5Y_NN_rect, W565<true>)
NCE_NN_MEMBER(ZoomB5G6R5Y_NN_rect, W565<false>)
NCE_NN_MEMBER(ZoomYUV422Y_NN_rect, Yuyv)
NCE_NN_MEMBER(ZoomUYV422Y_NN_rect, Uyvy)
NCE_NN_MEMBER(ZoomNEGUYV422Y_NN_rect, NegUyvy)
NCE_NN_MEMBER(ZoomYUV420Y_NN_rect, Plane)
#undef NCE_NN_MEMBER

void ZoomYUV420Y_bilinear_rect(u8* dst, int32_t dstPitch, const void* srcv, int32_t srcPitch, int32_t srcWidth,
                               int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, float scale, int32_t cx,
                               int32_t cy) {
  if (srcWidth < 1 || srcHeight < 1 || !(scale > 0.0f)) return;
  const u8* src = static_cast<const u8*>(srcv);
  const Fixed f = ScaleQ10(scale, dstWidth);
  int32_t x0 = 0, y0 = 0, x1 = dstWidth, y1 = dstHeight;
  // Unlike the nearest version, this keeps a count that is already a multiple of 4: 8 stays 8.
  if (cx - f.half < 0) x0 = ((((f.half - cx) * f.inv + f.inv + 512) >> 10) + 3) & ~3;
  if (cy - f.half < 0) y0 = ((f.half - cy) * f.inv + f.inv + 512) >> 10;
  if (cx + f.half >= srcWidth) x1 = dstWidth - (((cx + f.half - srcWidth) * f.inv + f.inv + 512) >> 10);
  if (cy + f.half >= srcHeight) y1 = dstHeight - (((cy + f.half - srcHeight) * f.inv + f.inv + 512) >> 10);
  if (y0 >= y1 || x0 >= x1) return;
  const int32_t ox = cx - (((dstWidth >> 1) * f.s + 512) >> 10);
  const int32_t oy = cy - (((dstHeight >> 1) * f.s + 512) >> 10);
  for (int32_t y = y0; y < y1; ++y) {
    // Maps pixel centres, (y + 0.5) * scale - 0.5 in Q10. At scale 1.0 the fraction is 0 and
    // pixels are copied; at 2.0, y = 0 gives 512, an even mix of two rows.
    const int64_t py = (f.s >> 1) - 512 + int64_t{y} * f.s;
    u8* d = dst + static_cast<intptr_t>(y) * dstPitch;
    for (int32_t x = x0; x < x1; ++x) {
      const int64_t px = (f.s >> 1) - 512 + int64_t{x} * f.s;
      d[x] = static_cast<u8>(Bilinear(src, srcPitch, srcWidth, srcHeight, ox + (px >> 10), oy + (py >> 10), static_cast<int32_t>(px & 1023),
                                    static_cast<int32_t>(py & 1023)));
    }
  }
}

// step is the Q10 source distance per output pixel, used on both axes. Only four source pixels
// feed each output, so a large step skips some: at 4096 the first output column mixes columns 1
// and 2 and ignores 0 and 3.
void ZoomYUV420Y_bilinear(u8* dst, int32_t srcPitch, int32_t step, int32_t dstPitch, const u8* src, int32_t width,
                          int32_t height, int32_t srcWidth, int32_t srcHeight) {
  if (srcWidth < 1 || srcHeight < 1) return;
  for (int32_t j = 0; j < height; ++j) {
    const int64_t py = (step >> 1) - 512 + int64_t{j} * step;
    u8* d = dst + static_cast<intptr_t>(j) * dstPitch;
    for (int32_t i = 0; i < width; ++i) {
      // Below step 1024 this starts negative. Step 512 gives -256, which the shift and mask split
      // into column -1 and weight 768, and the clamp turns that into column 0.
      const int64_t px = (step >> 1) - 512 + int64_t{i} * step;
      // At step 1024 the right and lower neighbours of the last pixel carry weight 0; the
      // clamp keeps their read inside the image.
      d[i] = static_cast<u8>(Bilinear(src, srcPitch, srcWidth, srcHeight, px >> 10, py >> 10, static_cast<int32_t>(px & 1023),
                                 static_cast<int32_t>(py & 1023)));
    }
  }
}

// Returns nullptr for a format not listed, so test the result before calling it. The choice is
// always a nearest-neighbour sampler, never the bilinear one.
WindowZoomFn WindowZoomForFormat(uint32_t format) {
  switch (format) {
    case 0x503: case 0xA01: return ZoomUYV422Y_NN_rect;
    case 0x201: return ZoomB8G8R8Y_NN_rect;
    case 0x101: return ZoomR5G6B5Y_NN_rect;
    case 0x105: return ZoomB5G6R5Y_NN_rect;
    case 0x302: return ZoomB8G8R8A8Y_NN_rect;
    case 0x501: return ZoomYUV422Y_NN_rect;
    case 0x204: return ZoomR8G8B8Y_NN_rect;
    case 0x601: case 0x603: case 0x605: case 0x801: case 0x802: case 0x803: return ZoomYUV420Y_NN_rect;
    case 0x901: return ZoomNEGUYV422Y_NN_rect;
    default: return nullptr;
  }
}

}  // namespace nce::track
