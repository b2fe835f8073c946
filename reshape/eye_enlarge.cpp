// Eye enlargement: a radial bubble inside the ellipse around each eye, warped into a temporary
// block of the eye's size, then (full quality) the enlarged luma's edges are sharpened.
#include <algorithm>

#include "engine/mmem/mmem_ptr.hpp"
#include "reshape/knt_format.h"
#include "reshape/knt_internal.h"

namespace nce::reshape {

bool knt_alloc_block(MHandle mem, uint32_t fmt, int64_t w, int64_t h, QSVL_OFFSCREEN* out, MMemPtr<uint8_t>* hold);

namespace {

// Bubble from src (the eye view) into dst (its temporary copy), both w x h.
template <class T>
void bubble(const Planes& s, const Planes& d, const KntModelState& m) {
  const int w = s.w, h = s.h, w2 = w >> 1;
  const int64_t k = m.strengthA, stepX = m.stepX, stepY = m.stepY, invX = m.invX, invY = m.invY;
  const int rows = T::kFamily == Family::Packed ? h : h - 1;
  for (int y = 0; y < rows; ++y) {
    const int64_t yn = -32768 + y * stepY;
    const int64_t yy = (yn * yn) >> 15;
    // Planar and semi-planar chroma is carried on odd rows (both chroma rows of a 4:2:2 pair);
    // packed rows carry their own.
    const bool chroma = T::kFamily == Family::Packed || (y & 1);
    for (int x = w2; x < w - 1; ++x) {
      const int64_t xn = (stepX >> 1) + (x - w2) * stepX;
      const int64_t r2 = yy + ((xn * xn) >> 15);
      if (r2 >= 32768) break;
      const int64_t rr = std::max<int64_t>(r2, 0x599A);
      const int64_t sc = ((k * rr) >> 15) + 32768 - k;
      const int64_t sx = (((sc * xn) >> 15) - (stepX >> 1)) * invX;
      const int c = w2 + static_cast<int>(sx >> 30);
      const int64_t fx = (sx >> 15) & 0x7fff;
      const int64_t sy = (((sc * yn) >> 15) + 32768) * invY;
      const int r = static_cast<int>(sy >> 30);
      const int64_t fy = (sy >> 15) & 0x7fff;
      const int xl = w - x;
      *T::luma(d, x, y) = static_cast<uint8_t>(sample_luma<T>(s, c, c + 1, r, r + 1, fx, fy));
      *T::luma(d, xl, y) = static_cast<uint8_t>(sample_luma<T>(s, w - c - 1, w - c, r, r + 1, 32768 - fx, fy));
      if (!chroma) continue;
      auto carry = [&](int xd, int xs) {
        sample_chroma<T>(d, xd, y, s, xs, r);
        if constexpr (T::kFamily != Family::Packed && !T::kChromaHalfHeight) sample_chroma<T>(d, xd, y - 1, s, xs, r);
      };
      if (x & 1) carry(x, c);
      if (xl & 1) carry(xl, w - c - 1);
    }
  }
}

// Luma edge sharpening of the warped eye (src) into the eye view (dst).
template <class T>
void sharpen(float strength, const Planes& s, const Planes& d) {
  const int64_t g = static_cast<int64_t>(strength * 4096.0f / 14.0f + 0.5f);
  const int w = s.w, h = s.h;
  auto Y = [&](int x, int y) -> int { return *T::luma(s, x, y); };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int c = Y(x, y);
      int out = c;
      if (y >= 4 && y < h - 4 && x >= 4 && x < w - 4) {
        const int L = Y(x - 1, y), R = Y(x + 1, y), U = Y(x, y - 1), D = Y(x, y + 1);
        if ((std::abs(L - R) | std::abs(U - D)) > 5) {
          const int64_t lap = 14 * c - 2 * (L + R + U + D) - (Y(x - 2, y) + Y(x + 2, y) + Y(x, y - 2) + Y(x, y + 2)) -
                              (Y(x - 3, y) + Y(x + 3, y));
          out = std::clamp<int>(static_cast<int>(c + ((lap * g) >> 12)), 0, 255);
        }
      }
      *T::luma(d, x, y) = static_cast<uint8_t>(out);
    }
  }
}

}  // namespace

void kntSharpenEdge(float strength, const QSVL_OFFSCREEN& src, const QSVL_OFFSCREEN& dst) {
  const Planes s = planes_of(src), d = planes_of(dst);
  with_layout(src.u32PixelArrayFormat, [&]<class T>() { sharpen<T>(strength, s, d); });
}

bool knt_bubble(const QSVL_OFFSCREEN& src, const QSVL_OFFSCREEN& dst, const KntModelState& model) {
  const Planes s = planes_of(src), d = planes_of(dst);
  return with_layout(src.u32PixelArrayFormat, [&]<class T>() { bubble<T>(s, d, model); });
}

void kntInitBubble(int64_t level, KntModelState* m) {
  const int64_t k = (level * 0x30000) / 1000;
  m->strengthA = m->strengthB = k;
}

void kntUpdateValueBubble(int64_t r2, int64_t* x, int64_t* y, const KntModelState* m) {
  const int64_t s = ((m->strengthA * r2) >> 15) + 32768 - m->strengthA;
  *x = (s * *x) >> 15;
  *y = (s * *y) >> 15;
}

void kntGetCenterBubble(int64_t* x, int64_t* y) {
  *x = 0;
  *y = 0;
}

int32_t run_eyes(KntContext* ctx, QSVL_OFFSCREEN* view, const QVL_RECT& face, int64_t level) {
  KntModelState* m = ctx->model;
  kntInitBubble(level, m);
  m->update = kntUpdateValueBubble;
  const uint32_t fmt = view->u32PixelArrayFormat;
  const int64_t bpp = knt_bpp(fmt);
  for (int e = 1; e <= 2; ++e) {
    // The eye block is held inside the face view it was built in.
    QVL_RECT r = ctx->regions->pRects[e];
    r.left = std::max(r.left, face.left);
    r.top = std::max(r.top, face.top);
    r.right = std::min(r.right, face.left + view->i32Width);
    r.bottom = std::min(r.bottom, face.top + view->i32Height);
    const int64_t ox = (r.left - face.left) & ~1, oy = (r.top - face.top) & ~1;
    const int64_t ew = (r.right - face.left - ox) & ~int64_t{1}, eh = r.bottom - face.top - oy;
    if (ew <= 2 || eh <= 2) continue;
    QSVL_OFFSCREEN eye{};
    kntFillOffscnData(&eye, view, ox, oy, bpp);
    eye.u32PixelArrayFormat = fmt;
    eye.i32Width = static_cast<int32_t>(ew);
    eye.i32Height = static_cast<int32_t>(eh);
    QSVL_OFFSCREEN tmp{};
    MMemPtr<uint8_t> block(nullptr, MMemDeleter{ctx->hMemMgr});
    if (!knt_alloc_block(ctx->hMemMgr, fmt, ew, eh, &tmp, &block)) return KNT_ERR_MEMORY;
    kntCopyOffscnData(&tmp, &eye, ew, eh, bpp);
    const int32_t rc = kntCallForModel(ctx->hMemMgr, m, &r, &eye, &tmp, bpp, 2, 2, level, fmt);
    if (rc != KNT_OK) return rc;
    // Sharpening knows only the YUV layouts; an RGB eye is copied back as warped.
    const bool yuv = with_layout(fmt, []<class>() {});
    if (ctx->quality == 2 && ew >= 9 && eh >= 9 && yuv) {
      // Mode 0 keeps the eye's chroma as it was; only the sharpened luma is written back.
      if (ctx->mode == 2) kntCopyOffscnData(&eye, &tmp, ew, eh, bpp);
      kntSharpenEdge(0.5f, tmp, eye);
    } else {
      kntCopyOffscnData(&eye, &tmp, ew, eh, bpp);
    }
  }
  return KNT_OK;
}

}  // namespace nce::reshape
