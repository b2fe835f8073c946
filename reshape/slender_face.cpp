// Slender face: the sharp-chin radial inverse warp, Q15, rows worked from the centre outwards
// together with their mirror rows, so every row read is still unwritten.
#include <algorithm>

#include "reshape/knt_format.h"
#include "reshape/knt_internal.h"

namespace nce::reshape {
namespace {

// Per-view constants of the radial model.
struct Radial {
  int64_t stepX, stepY, invX, invY, k1;
  int64_t A, B;  // strengths after the driver's conversion to pixels along one axis
  int w, h, w2, h2;
};

// Extra radius of the upright kernels in the band beside the centre line, where the model's
// floor would otherwise flatten the cheeks.
inline int64_t upright_radius(int64_t r2, int64_t xx, int64_t yy) {
  int64_t r = std::max<int64_t>(r2, 19661);
  if (xx >= 6555 && xx <= 9829 && yy <= 1746) r += (9830 - xx) >> 1;
  return r;
}

// Chroma rows of 4:2:0 layouts are written once per row pair: from the even row below the
// centre and from the odd mirror row above it.
template <class T>
inline bool owns_chroma_row(int y, bool lowerHalf) {
  if constexpr (!T::kChromaHalfHeight) return true;
  return lowerHalf ? (y & 1) == 0 : (y & 1) == 1;
}

// Codes 1 and 4 for packed and planar layouts: horizontal and vertical displacement, bilinear.
template <class T>
void slender_upright(const Planes& v, const Radial& g, int64_t code) {
  const int w = g.w, h = g.h, w2 = g.w2, h2 = g.h2;
  for (int y = h2; y < h - 1; ++y) {
    const int m = h - 1 - y;
    const int64_t yn = g.stepY * (y - h2 + 1);
    const int64_t yy = (yn * yn) >> 15;
    const int64_t rowOff = ((yn - g.stepY) * g.invY) >> 15;
    const int64_t yB = (g.B * yn) >> 15;
    const int64_t yBase = yB + rowOff;
    const int64_t aPlus = (((g.A * ((yn >> 1) + 19661)) >> 15) * g.invX) >> 15;
    const int64_t aMinus = (((g.A * (((-yn) >> 1) + 19661)) >> 15) * g.invX) >> 15;
    const int64_t ay = code == 4 ? aMinus : aPlus;
    const int64_t am = code == 4 ? aPlus : aMinus;
    const bool chromaY = owns_chroma_row<T>(y, true);
    const bool chromaM = owns_chroma_row<T>(m, false);
    for (int x = w2; x < w - 1; ++x) {
      const int64_t xn = g.stepX * (x - w2 + 1);
      const int64_t xx = (xn * xn) >> 15;
      const int64_t r2 = yy + xx;
      if (r2 > 32767) break;
      const int64_t rr = upright_radius(r2, xx, yy);
      const int64_t xOff = g.k1 * (x - w2);
      const int64_t t = ((32768 - rr) * xn) >> 15;
      const int64_t sy = yBase - ((rr * yB) >> 15);
      const int64_t sY = xOff + ((t * ay) >> 15);
      const int64_t sM = xOff + ((t * am) >> 15);
      const int c = w2 + static_cast<int>(sY >> 15);
      const int64_t fx = sY & 0x7fff;
      const int r = h2 + static_cast<int>(sy >> 15);
      const int64_t fy = sy & 0x7fff;
      const int cm = w2 + static_cast<int>(sM >> 15);
      const int64_t fxm = sM & 0x7fff;
      const int R = h2 + static_cast<int>((-sy) >> 15);
      const int xl = w - x;
      *T::luma(v, x, y) = static_cast<uint8_t>(sample_luma<T>(v, c, c + 1, r, r + 1, fx, fy));
      *T::luma(v, xl, y) = static_cast<uint8_t>(sample_luma<T>(v, w - c - 1, w - c, r, r + 1, 32768 - fx, fy));
      *T::luma(v, x, m) = static_cast<uint8_t>(sample_luma<T>(v, cm, cm + 1, R, R - 1, fxm, fy));
      *T::luma(v, xl, m) = static_cast<uint8_t>(sample_luma<T>(v, w - cm - 1, w - cm, R, R - 1, 32768 - fxm, fy));
      if (x & 1) {
        if (chromaY) sample_chroma<T>(v, x, y, v, c, r);
        if (chromaM) sample_chroma<T>(v, x, m, v, cm, R);
      }
      if (xl & 1) {
        if (chromaY) sample_chroma<T>(v, xl, y, v, w - c - 1, r);
        if (chromaM) sample_chroma<T>(v, xl, m, v, w - cm - 1, R);
      }
    }
  }
}

// Codes 2 and 3 (the face's vertical axis along the rows), packed and planar: both displacements.
template <class T>
void slender_rotated(const Planes& v, const Radial& g, int64_t code) {
  const int w = g.w, h = g.h, w2 = g.w2, h2 = g.h2;
  for (int y = h2; y < h - 1; ++y) {
    const int m = h - 1 - y;
    const int64_t yn = g.stepY * (y - h2 + 1);
    const int64_t yy = (yn * yn) >> 15;
    const int64_t rowOff = ((yn - g.stepY) * g.invY) >> 15;
    const int64_t bT = (((g.B * yn) >> 15) * g.invY) >> 15;
    const bool chromaY = owns_chroma_row<T>(y, true);
    const bool chromaM = owns_chroma_row<T>(m, false);
    for (int x = w2; x < w - 1; ++x) {
      const int64_t xn = g.stepX * (x - w2 + 1);
      const int64_t r2 = yy + ((xn * xn) >> 15);
      if (r2 > 32767) break;
      const int64_t xOff = g.k1 * (x - w2);
      const int64_t t = ((32768 - r2) * xn) >> 15;
      const int64_t sx = xOff + ((t * g.A) >> 15);
      const int64_t e = ((32768 - r2) * bT) >> 15;
      const int64_t sPlus = rowOff + ((((xn >> 1) + 19661) * e) >> 15);
      const int64_t sMinus = sPlus - ((t * bT) >> 15);
      const int64_t sR = code == 2 ? sPlus : sMinus;  // right pixel x
      const int64_t sL = code == 2 ? sMinus : sPlus;  // left pixel w - x
      const int c = w2 + static_cast<int>(sx >> 15);
      const int64_t fx = sx & 0x7fff;
      const int cl = w2 - 1 - static_cast<int>(sx >> 15);
      const int64_t fxl = (-sx) & 0x7fff;
      const int xl = w - x;
      const int rR = h2 + static_cast<int>(sR >> 15), rL = h2 + static_cast<int>(sL >> 15);
      const int mR = h2 - 1 + static_cast<int>((-sR) >> 15), mL = h2 - 1 + static_cast<int>((-sL) >> 15);
      *T::luma(v, x, y) = static_cast<uint8_t>(sample_luma<T>(v, c, c + 1, rR, rR + 1, fx, sR & 0x7fff));
      *T::luma(v, xl, y) = static_cast<uint8_t>(sample_luma<T>(v, cl, cl + 1, rL, rL + 1, fxl, sL & 0x7fff));
      *T::luma(v, x, m) = static_cast<uint8_t>(sample_luma<T>(v, c, c + 1, mR, mR + 1, fx, (-sR) & 0x7fff));
      *T::luma(v, xl, m) = static_cast<uint8_t>(sample_luma<T>(v, cl, cl + 1, mL, mL + 1, fxl, (-sL) & 0x7fff));
      if (x & 1) {
        if (chromaY) sample_chroma<T>(v, x, y, v, c, rR);
        if (chromaM) sample_chroma<T>(v, x, m, v, c, mR);
      }
      if (xl & 1) {
        if (chromaY) sample_chroma<T>(v, xl, y, v, cl, rL);
        if (chromaM) sample_chroma<T>(v, xl, m, v, cl, mL);
      }
    }
  }
}

// Semi-planar, codes 1 and 4: horizontal displacement only; linear at quality 2, nearest at 1.
template <class T>
void slender_semi_upright(const Planes& v, const Radial& g, int64_t code, int64_t quality) {
  const int w = g.w, h = g.h, w2 = g.w2, h2 = g.h2;
  auto put = [&](int xd, int row, int c0, int c1, int64_t f, int cn) {
    if (quality >= 2) {
      *T::luma(v, xd, row) = static_cast<uint8_t>(sample_luma<T>(v, c0, c1, row, row, f, 0));
    } else {
      *T::luma(v, xd, row) = *T::luma(v, clampi(cn, 0, w - 1), row);
    }
  };
  for (int y = h2; y < h - 1; ++y) {
    const int m = h - 1 - y;
    const int64_t yn = g.stepY * (y - h2 + 1);
    const int64_t yy = (yn * yn) >> 15;
    const int64_t aPlus = (((g.A * ((yn >> 1) + 19661)) >> 15) * g.invX) >> 15;
    const int64_t aMinus = (((g.A * (((-yn) >> 1) + 19661)) >> 15) * g.invX) >> 15;
    const int64_t ay = code == 4 ? aMinus : aPlus;
    const int64_t am = code == 4 ? aPlus : aMinus;
    const bool chromaY = owns_chroma_row<T>(y, true);
    const bool chromaM = owns_chroma_row<T>(m, false);
    for (int x = w2; x < w - 1; ++x) {
      const int64_t xn = g.stepX * (x - w2 + 1);
      const int64_t r2 = yy + ((xn * xn) >> 15);
      if (r2 > 32767) break;
      const int64_t xOff = g.k1 * (x - w2);
      const int64_t t = ((32768 - r2) * xn) >> 15;
      const int64_t sY = xOff + ((t * ay) >> 15);
      const int64_t sM = xOff + ((t * am) >> 15);
      const int c = w2 + static_cast<int>(sY >> 15), cm = w2 + static_cast<int>(sM >> 15);
      const int64_t fx = sY & 0x7fff, fxm = sM & 0x7fff;
      const int xl = w - x;
      put(x, y, c, c + 1, fx, c);
      put(xl, y, w - c - 1, w - c, 32768 - fx, w - c - 1);
      put(x, m, cm, cm + 1, fxm, cm);
      put(xl, m, w - cm - 1, w - cm, 32768 - fxm, w - cm - 1);
      // Quality 2 carries the chroma pair of the source column to every column, quality 1 to odd ones.
      if (quality >= 2 || (x & 1)) {
        if (chromaY) sample_chroma<T>(v, x, y, v, c, y);
        if (chromaM) sample_chroma<T>(v, x, m, v, cm, m);
      }
      if (quality >= 2 || (xl & 1)) {
        if (chromaY) sample_chroma<T>(v, xl, y, v, w - c - 1, y);
        if (chromaM) sample_chroma<T>(v, xl, m, v, w - cm - 1, m);
      }
    }
  }
}

// Semi-planar, codes 2 and 3: vertical displacement only; nearest rows for 4:2:0 video frames.
template <class T>
void slender_semi_rotated(const Planes& v, const Radial& g, int64_t code, bool nearest) {
  const int w = g.w, h = g.h, w2 = g.w2, h2 = g.h2;
  auto put = [&](int xd, int row, int r0, int r1, int64_t f) {
    if (nearest) {
      *T::luma(v, xd, row) = *T::luma(v, xd, clampi(r0, 0, h - 1));
    } else {
      *T::luma(v, xd, row) = static_cast<uint8_t>(sample_luma<T>(v, xd, xd, r0, r1, 0, f));
    }
  };
  for (int y = h2; y < h - 1; ++y) {
    const int m = h - 1 - y;
    const int64_t yn = g.stepY * (y - h2 + 1);
    const int64_t yy = (yn * yn) >> 15;
    const int64_t rowOff = ((yn - g.stepY) * g.invY) >> 15;
    const int64_t bT = (((g.B * yn) >> 15) * g.invY) >> 15;
    const bool chromaY = owns_chroma_row<T>(y, true);
    const bool chromaM = owns_chroma_row<T>(m, false);
    for (int x = w2; x < w - 1; ++x) {
      const int64_t xn = g.stepX * (x - w2 + 1);
      const int64_t r2 = yy + ((xn * xn) >> 15);
      if (r2 > 32767) break;
      const int64_t t = ((32768 - r2) * xn) >> 15;
      const int64_t e = ((32768 - r2) * bT) >> 15;
      const int64_t sPlus = rowOff + ((((xn >> 1) + 19661) * e) >> 15);
      const int64_t sMinus = sPlus - ((t * bT) >> 15);
      const int64_t sR = code == 2 ? sPlus : sMinus;
      const int64_t sL = code == 2 ? sMinus : sPlus;
      const int xl = w - x;
      const int rR = h2 + static_cast<int>(sR >> 15), rL = h2 + static_cast<int>(sL >> 15);
      const int mR = h2 - 1 + static_cast<int>((-sR) >> 15), mL = h2 - 1 + static_cast<int>((-sL) >> 15);
      put(x, y, rR, rR + 1, sR & 0x7fff);
      put(xl, y, rL, rL + 1, sL & 0x7fff);
      put(x, m, mR, mR + 1, (-sR) & 0x7fff);
      put(xl, m, mL, mL + 1, (-sL) & 0x7fff);
      if (x & 1) {
        if (chromaY) sample_chroma<T>(v, x, y, v, x, rR);
        if (chromaM) sample_chroma<T>(v, x, m, v, x, mR);
      }
      if (xl & 1) {
        if (chromaY) sample_chroma<T>(v, xl, y, v, xl, rL);
        if (chromaM) sample_chroma<T>(v, xl, m, v, xl, mL);
      }
    }
  }
}

}  // namespace

void kntInitSharpChin(int64_t level, KntModelState* m) {
  const int64_t k = (level << 15) / 125;
  if (m->orient == 2 || m->orient == 3) {
    m->strengthA = k;
    m->strengthB = k >> 1;
  } else {
    m->strengthA = k >> 1;
    m->strengthB = k;
  }
}

void kntGetCenterSharpChin(int64_t* x, int64_t* y, const KntModelState*) {
  *x = 0;
  *y = 6554;
}

void kntUpdateValueSharpChin(int64_t r2, int64_t* px, int64_t* py, const KntModelState* m) {
  const int64_t x = *px, y = *py, A = m->strengthA, B = m->strengthB;
  *py = (y * (((B - ((B * r2) >> 15)) >> 5) + 32768)) >> 15;
  *px = x + ((((((((32768 - r2) * ((y >> 1) + 19661)) >> 15) + 32768) * x) >> 15) - x) * A >> 15);
}

// Writes the Q15 steps of a w x h view and their reciprocals into the model.
void knt_set_steps(KntModelState* m, int64_t w, int64_t h) {
  m->stepX = (w > 0 ? 0x10000 / w : 0) + 1;
  m->stepY = (h > 0 ? 0x10000 / h : 0) + 1;
  m->invX = KNT_Inverse(m->stepX);
  m->invY = KNT_Inverse(m->stepY);
}

int32_t run_slender(KntContext* ctx, QSVL_OFFSCREEN* view, int64_t level) {
  // RGB views belong to the generic path, which writes only into a destination; the slender
  // warp works in place and has none to give it.
  const uint32_t f = view->u32PixelArrayFormat;
  if (f == 0x101 || f == 0x105 || f == 0x201 || f == 0x204) return KNT_ERR_ARGUMENT;
  KntModelState* m = ctx->model;
  kntInitSharpChin(level, m);
  m->update = kntUpdateValueSharpChin;
  knt_set_steps(m, view->i32Width, view->i32Height);
  const Planes v = planes_of(*view);
  Radial g{m->stepX, m->stepY, m->invX, m->invY, (m->invX * m->stepX) >> 15, m->strengthA, m->strengthB,
           v.w, v.h, v.w >> 1, v.h >> 1};
  const int64_t code = m->orient;
  if (code == 1 || code == 4) {
    g.B = (g.invY * g.B) >> 20;
  } else {
    g.A = (g.invX * g.A) >> 20;
  }
  const int64_t quality = ctx->quality;
  const uint32_t fmt = view->u32PixelArrayFormat;
  with_layout(fmt, [&]<class T>() {
    if constexpr (T::kFamily == Family::SemiPlanar) {
      if (code == 1 || code == 4) {
        slender_semi_upright<T>(v, g, code, quality);
      } else {
        slender_semi_rotated<T>(v, g, code, quality == 1 && (fmt == 0x801 || fmt == 0x802));
      }
    } else if (code == 1 || code == 4) {
      slender_upright<T>(v, g, code);
    } else {
      slender_rotated<T>(v, g, code);
    }
  });
  return KNT_OK;
}

}  // namespace nce::reshape
