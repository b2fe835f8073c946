// Detector input: bilinear 16.16 zoom of the frame to grey with a half-size skin mask, the
// per-level resample of the zoomed image, and the 50 x 50 face patch of the Haar check.
#include <algorithm>
#include <cstring>

#include "detect/still/qfd_state.h"
#include "detect/still/zoom_rows.h"

namespace nce::qfd {
namespace {

// Pixel pair and fraction of a 16.16 coordinate over n pixels: left of the first pixel reads
// pixel 0, at or past the last usable pixel reads that pixel (fraction 65536).
struct Tap {
  int32_t i0, i1, frac;
};

Tap TapOf(int64_t p, int32_t n) {
  const int64_t ip = p >> 16;
  if (n < 2) return {0, 0, 0};
  if (ip < 0) return {0, 1, 0};
  if (ip >= n - 1) return {n - 2, n - 1, 65536};
  return {static_cast<int32_t>(ip), static_cast<int32_t>(ip) + 1, static_cast<int32_t>(p & 0xFFFF)};
}

inline int32_t Bilinear(int32_t a, int32_t b, int32_t c, int32_t d, int32_t fx, int32_t fy) {
  const int32_t top = (a * 65536 + (b - a) * fx) >> 16;
  const int32_t bottom = (c * 65536 + (d - c) * fx) >> 16;
  return (top * 65536 + (bottom - top) * fy) >> 16;
}

// Taps of outputs 0..n-1 at origin o and step s over a source of `size` pixels.
void FillTaps(Tap* taps, int32_t n, int32_t o, int32_t s, int32_t size) {
  for (int32_t i = 0; i < n; ++i) taps[i] = TapOf(o + static_cast<int64_t>(i) * s, size);
}

// A sampled plane: element (x, y) at data + y * pitch + x * stride + offset.
struct PlaneView {
  const uint8_t* data;
  int64_t pitch;
  int32_t stride;
  int32_t offset;
  int32_t At(int32_t x, int32_t y) const { return data[y * pitch + static_cast<int64_t>(x) * stride + offset]; }
  int32_t Sample(const Tap& tx, const Tap& ty) const {
    return Bilinear(At(tx.i0, ty.i0), At(tx.i1, ty.i0), At(tx.i0, ty.i1), At(tx.i1, ty.i1), tx.frac, ty.frac);
  }
};

constexpr int32_t kMaxSide = 1024;

void ResampleGrey(uint8_t* dst, int64_t dstPitch, int32_t dw, int32_t dh, const PlaneView& src, int32_t sw, int32_t sh,
                  int32_t s) {
  const int32_t o = (s >> 1) - 32768;
  Tap cols[kMaxSide];
  FillTaps(cols, dw, o, s, sw);
  // The taps as byte distances along a source row, so that a pixel costs four plain loads.
  int32_t left[kMaxSide], right[kMaxSide], fx[kMaxSide];
  for (int32_t i = 0; i < dw; ++i) {
    left[i] = cols[i].i0 * src.stride;
    right[i] = cols[i].i1 * src.stride;
    fx[i] = cols[i].frac;
  }
  const ZoomRowFn zoomRow = ZoomRowKernel();
  const int32_t readable = (sw - 1) * src.stride + 1;  // from a row's first sample to its last
  for (int32_t j = 0; j < dh; ++j) {
    const Tap ty = TapOf(o + static_cast<int64_t>(j) * s, sh);
    const uint8_t* r0 = src.data + ty.i0 * src.pitch + src.offset;
    const uint8_t* r1 = src.data + ty.i1 * src.pitch + src.offset;
    zoomRow(r0, r1, left, right, fx, ty.frac, dw, readable, dst + j * dstPitch);
  }
}

void SetMaskAll(qfImage* mask) {
  std::memset(mask->data, 1, static_cast<size_t>(mask->rowBytes) * static_cast<size_t>(mask->height));
}

// Mask pixel (i, j) from chroma planes u and v: columns at (o + i * s), rows at rowO + j * rowS.
void MaskFromChroma(qfImage* mask, const PlaneView& u, const PlaneView& v, int32_t cw, int32_t ch, int32_t s,
                    int64_t rowS) {
  const int32_t o = (s >> 1) - 32768;
  Tap cols[kMaxSide];
  FillTaps(cols, mask->width, o, s, cw);
  // The taps as byte distances along each plane's rows, so that a sample costs four plain loads.
  int32_t uLeft[kMaxSide], uRight[kMaxSide], vLeft[kMaxSide], vRight[kMaxSide], fx[kMaxSide];
  for (int32_t i = 0; i < mask->width; ++i) {
    uLeft[i] = cols[i].i0 * u.stride;
    uRight[i] = cols[i].i1 * u.stride;
    vLeft[i] = cols[i].i0 * v.stride;
    vRight[i] = cols[i].i1 * v.stride;
    fx[i] = cols[i].frac;
  }
  // A bilinear sample stays between its taps, so the rows' bytes hold U and V exactly.
  const ZoomRowFn zoomRow = ZoomRowKernel();
  const int32_t uReadable = (cw - 1) * u.stride + 1, vReadable = (cw - 1) * v.stride + 1;
  uint8_t U[kMaxSide], V[kMaxSide];
  for (int32_t j = 0; j < mask->height; ++j) {
    const Tap ty = TapOf(o + static_cast<int64_t>(j) * rowS, ch);
    const uint8_t* u0 = u.data + ty.i0 * u.pitch + u.offset;
    const uint8_t* u1 = u.data + ty.i1 * u.pitch + u.offset;
    const uint8_t* v0 = v.data + ty.i0 * v.pitch + v.offset;
    const uint8_t* v1 = v.data + ty.i1 * v.pitch + v.offset;
    zoomRow(u0, u1, uLeft, uRight, fx, ty.frac, mask->width, uReadable, U);
    zoomRow(v0, v1, vLeft, vRight, fx, ty.frac, mask->width, vReadable, V);
    uint8_t* row = mask->data + static_cast<ptrdiff_t>(j) * mask->rowBytes;
    for (int32_t i = 0; i < mask->width; ++i)
      if (!IsSkin(U[i], V[i])) row[i] = 0;
  }
}

// YUV422H chroma: half-width rows sampled at c = (o >> 1) + i * (s >> 1), bytes 2 * (c >> 16) and
// the next one; the pair never passes the row's last byte.
void MaskFrom422H(qfImage* mask, const PlaneView& u, const PlaneView& v, int32_t cw, int32_t ch, int32_t s) {
  const int32_t o = (s >> 1) - 32768;
  for (int32_t j = 0; j < mask->height; ++j) {
    const Tap ty = TapOf(o + 2 * static_cast<int64_t>(j) * s, ch);
    uint8_t* row = mask->data + static_cast<ptrdiff_t>(j) * mask->rowBytes;
    for (int32_t i = 0; i < mask->width; ++i) {
      const int64_t c = (o >> 1) + static_cast<int64_t>(i) * (s >> 1);
      Tap tx{static_cast<int32_t>(std::max<int64_t>(0, 2 * (c >> 16))), 0, static_cast<int32_t>(c & 0xFFFF)};
      if (c < 0) tx.frac = 0;
      if (tx.i0 + 1 > cw - 1) tx = {std::max(cw - 2, 0), cw - 1, 65536};
      else tx.i1 = tx.i0 + 1;
      if (!IsSkin(u.Sample(tx, ty), v.Sample(tx, ty))) row[i] = 0;
    }
  }
}

// Packed 4:2:2 with luma at even bytes: grey on every row; on even rows and columns also the
// chroma of the sampled luma's pair, blended with the next pair and row by the luma's fractions.
void ZoomYuyv(FDState* st, const QSVL_OFFSCREEN& f, int32_t s) {
  const int32_t W = f.i32Width, H = f.i32Height;
  const int32_t o = (s >> 1) - 32768;
  const PlaneView y{f.ppu8Plane[0], f.pi32Pitch[0], 2, 0};
  Tap cols[kMaxSide], evenCols[kMaxSide];
  FillTaps(cols, st->zw, o, s, W);
  FillTaps(evenCols, st->zw, o, s, W - 1);
  const int32_t pairs = W / 2;
  qfImage* mask = st->mask;
  for (int32_t j = 0; j < st->zh; ++j) {
    const Tap ty = TapOf(o + static_cast<int64_t>(j) * s, H);
    uint8_t* row = st->zoomed->data + static_cast<ptrdiff_t>(j) * st->zoomed->rowBytes;
    const bool evenRow = (j & 1) == 0;
    const Tap* taps = evenRow ? evenCols : cols;
    for (int32_t i = 0; i < st->zw; ++i) {
      row[i] = static_cast<uint8_t>(y.Sample(taps[i], ty));
      if (!evenRow || (i & 1) || (i >> 1) >= mask->width || (j >> 1) >= mask->height) continue;
      const int32_t g0 = std::min(taps[i].i0 >> 1, pairs - 1), g1 = std::min(g0 + 1, pairs - 1);
      const Tap tg{g0, g1, taps[i].frac};
      const PlaneView u{f.ppu8Plane[0], f.pi32Pitch[0], 4, 1}, v{f.ppu8Plane[0], f.pi32Pitch[0], 4, 3};
      if (!IsSkin(u.Sample(tg, ty), v.Sample(tg, ty)))
        mask->data[static_cast<ptrdiff_t>(j >> 1) * mask->rowBytes + (i >> 1)] = 0;
    }
  }
}

}  // namespace

int32_t ResampleStep(double f) {
  return static_cast<int32_t>(static_cast<double>(static_cast<float>(f * 65536.0)) + 0.5);
}

bool IsSkin(int32_t u, int32_t v) { return !(-1437 * v + 1816 * u > 48512 || 1437 * v + 587 * u < 259072); }

bool FormatSupported(uint32_t format) {
  switch (format) {
    case 0x601: case 0x603: case 0x501: case 0x801: case 0x802: case 0x803: case 0x201: return true;
    default: return false;
  }
}

bool FramePlanesUsable(const QSVL_OFFSCREEN& f) {
  const int64_t W = f.i32Width, H = f.i32Height;
  if (W < 2 || H < 2 || !f.ppu8Plane[0]) return false;
  const int64_t lumaBytes = f.u32PixelArrayFormat == 0x501 ? 2 * W : (f.u32PixelArrayFormat == 0x201 ? 3 * W : W);
  if (f.pi32Pitch[0] < lumaBytes) return false;
  switch (f.u32PixelArrayFormat) {
    case 0x601: case 0x603:
      return f.ppu8Plane[1] && f.ppu8Plane[2] && f.pi32Pitch[1] >= W / 2 && f.pi32Pitch[2] >= W / 2;
    case 0x801: case 0x802: case 0x803:
      return f.ppu8Plane[1] && f.pi32Pitch[1] >= 2 * (W / 2);
    case 0x501: case 0x201: return true;
    default: return false;
  }
}

void B8G8R8ToYUV420_Bistretch(uint8_t* dst, int32_t dstPitch, uint32_t dstW, uint32_t dstH, const uint8_t* src,
                              int32_t srcPitch, int32_t srcW, int32_t srcH, qfImage* mask, uint32_t step) {
  const int32_t s = static_cast<int32_t>(step);
  const int32_t o = (s >> 1) - 32768;
  const int32_t dw = static_cast<int32_t>(std::min<uint32_t>(dstW, kMaxSide));
  Tap cols[kMaxSide];
  FillTaps(cols, dw, o, s, srcW);
  const PlaneView b{src, srcPitch, 3, 0}, g{src, srcPitch, 3, 1}, r{src, srcPitch, 3, 2};
  for (int32_t j = 0; j < static_cast<int32_t>(dstH); ++j) {
    const Tap ty = TapOf(o + static_cast<int64_t>(j) * s, srcH);
    uint8_t* row = dst + static_cast<ptrdiff_t>(j) * dstPitch;
    for (int32_t i = 0; i < dw; ++i) {
      const int32_t B = b.Sample(cols[i], ty), G = g.Sample(cols[i], ty), R = r.Sample(cols[i], ty);
      const int32_t Y = (306 * R + 601 * G + 117 * B) >> 10;
      row[i] = static_cast<uint8_t>(Y);
      if ((j & 1) || (i & 1) || !mask) continue;
      const int32_t mi = i >> 1, mj = j >> 1;
      if (mi >= mask->width || mj >= mask->height) continue;
      const int32_t cb = std::clamp(((B - Y) * 578 + 131072) >> 10, 0, 255);
      const int32_t cr = std::clamp(((R - Y) * 730 + 131072) >> 10, 0, 255);
      if (!IsSkin(cb, cr)) mask->data[static_cast<ptrdiff_t>(mj) * mask->rowBytes + mi] = 0;
    }
  }
}

void ZoomFDAndToGray_YUV422(FDState* st, FDFaceList*, int32_t mode) {
  if (mode == 0) {
    const int32_t s = ResampleStep(st->scale);
    const PlaneView z{st->zoomed->data, st->zoomed->rowBytes, 1, 0};
    ResampleGrey(st->level->data, st->level->rowBytes, st->levelWidth, st->levelHeight, z, st->zw, st->zh, s);
    return;
  }
  const QSVL_OFFSCREEN& f = *st->frame;
  const int32_t W = f.i32Width, H = f.i32Height;
  const int32_t s = ResampleStep(st->zoom);
  SetMaskAll(st->mask);
  uint8_t* const dst = st->zoomed->data;
  const int32_t dp = st->zoomed->rowBytes;
  const PlaneView luma{f.ppu8Plane[0], f.pi32Pitch[0], 1, 0};
  switch (f.u32PixelArrayFormat) {
    case 0x601:
      ResampleGrey(dst, dp, st->zw, st->zh, luma, W, H, s);
      MaskFromChroma(st->mask, {f.ppu8Plane[1], f.pi32Pitch[1], 1, 0}, {f.ppu8Plane[2], f.pi32Pitch[2], 1, 0}, W / 2,
                     H / 2, s, s);
      break;
    case 0x603:
      ResampleGrey(dst, dp, st->zw, st->zh, luma, W, H, s);
      MaskFrom422H(st->mask, {f.ppu8Plane[1], f.pi32Pitch[1], 1, 0}, {f.ppu8Plane[2], f.pi32Pitch[2], 1, 0}, W / 2, H,
                   s);
      break;
    case 0x801: case 0x802: {
      ResampleGrey(dst, dp, st->zw, st->zh, luma, W, H, s);
      const bool nv12 = f.u32PixelArrayFormat == 0x801;
      MaskFromChroma(st->mask, {f.ppu8Plane[1], f.pi32Pitch[1], 2, nv12 ? 0 : 1},
                     {f.ppu8Plane[1], f.pi32Pitch[1], 2, nv12 ? 1 : 0}, W / 2, H / 2, s, s);
      break;
    }
    case 0x803:
      ResampleGrey(dst, dp, st->zw, st->zh, luma, W, H, s);
      MaskFromChroma(st->mask, {f.ppu8Plane[1], f.pi32Pitch[1], 2, 0}, {f.ppu8Plane[1], f.pi32Pitch[1], 2, 1}, W / 2, H,
                     s, 2 * static_cast<int64_t>(s));
      break;
    case 0x501: ZoomYuyv(st, f, s); break;
    case 0x201:
      B8G8R8ToYUV420_Bistretch(dst, dp, static_cast<uint32_t>(st->zw), static_cast<uint32_t>(st->zh), f.ppu8Plane[0],
                               f.pi32Pitch[0], W, H, st->mask, static_cast<uint32_t>(s));
      break;
    default: break;  // refused before the zoom
  }
}

void ZoomFDYUV420Y_bilinear_rect(float f, uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                                 int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t cx, int32_t cy) {
  if (srcW < 1 || srcH < 1) return;
  const int32_t k = static_cast<int32_t>(f * 1024.0f);
  const int32_t inv = static_cast<int32_t>(1024.0f / f);
  const int32_t half = (dstW * k + 512) >> 11;
  int32_t x0 = 0, y0 = 0, x1 = dstW, y1 = dstH;
  if (cx - half < 0) x0 = (((inv + (half - cx) * inv + 512) >> 10) + 3) & ~3;
  if (cy - half < 0) y0 = (inv + (half - cy) * inv + 512) >> 10;
  if (cx + half >= srcW) x1 = dstW - ((inv + (cx + half - srcW) * inv + 512) >> 10);
  if (cy + half >= srcH) y1 = dstH - ((inv + (cy + half - srcH) * inv + 512) >> 10);
  x0 = std::clamp(x0, 0, dstW);
  y0 = std::clamp(y0, 0, dstH);
  x1 = std::clamp(x1, x0, dstW);
  y1 = std::clamp(y1, y0, dstH);
  const int32_t colBase = cx - ((((dstW >> 1) * k) + 512) >> 10);
  const int32_t rowBase = cy - ((((dstH >> 1) * k) + 512) >> 10);
  for (int32_t y = y0; y < y1; ++y) {
    const int32_t sy = (k >> 1) - 512 + y * k;
    // The rounded edges of the computed range may still touch one pixel past the image: clamp.
    const int32_t r0 = std::clamp(rowBase + (sy >> 10), 0, srcH - 1), r1 = std::min(r0 + 1, srcH - 1);
    const int32_t fy = sy & 1023;
    const uint8_t* a0 = src + static_cast<ptrdiff_t>(r0) * srcPitch;
    const uint8_t* a1 = src + static_cast<ptrdiff_t>(r1) * srcPitch;
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstPitch;
    for (int32_t x = x0; x < x1; ++x) {
      const int32_t sx = (k >> 1) - 512 + x * k;
      const int32_t c0 = std::clamp(colBase + (sx >> 10), 0, srcW - 1), c1 = std::min(c0 + 1, srcW - 1);
      const int32_t fx = sx & 1023;
      const int32_t a = a0[c0], b = a0[c1], c = a1[c0], d = a1[c1];
      const int32_t top = a * 1024 + (b - a) * fx;
      const int32_t bottom = c * 1024 + (d - c) * fx;
      out[x] = static_cast<uint8_t>((top * 1024 + (bottom - top) * fy) >> 20);
    }
  }
}

}  // namespace nce::qfd
