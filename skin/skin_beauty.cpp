// Combined skin beauty: whitening and foundation in one pass, the skin mask interpolated per
// pixel, on one thread or in four strips on the worker pool.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "skin/qdm_internal.h"

namespace {

inline uint8_t sat(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

struct Beauty {
  int64_t W, R, f;
  int64_t Yt, Ut, Vt;
};

// Whitening, then the foundation's pull of luma towards the target.
inline int64_t luma_step(int64_t Y, int64_t v, const Beauty& p) {
  if (Y > 0) {
    const int64_t w = (v * p.W) >> 8;
    if (w > 0) {
      const int64_t t = (Y * w) >> 8;
      Y = sat((256 * t + Y * (256 - t)) >> 8);
    }
  }
  const int64_t w2 = (v * p.f) >> 8;
  if (w2 > 0) Y = sat(Y + (((p.Yt - Y) * ((Y * w2) >> 8) * (120 - std::llabs(Y - p.Yt))) >> 15));
  return Y;
}

inline int64_t chroma_step(int64_t C, int64_t Ct, int64_t b) {
  return b > 0 ? sat(C + (((Ct - C) * b * (120 - std::llabs(C - Ct))) >> 15)) : C;
}

// Bilinear mask weight of an image pixel. Mask coordinates count from the mask rectangle's
// origin (so a view of some rows keeps the image's coordinates), and the right and lower
// neighbours stop at the rectangle's last column and row.
class MaskWeights {
 public:
  MaskWeights(const DM31_MASK& m, int64_t s, const int64_t* quads) : m_(m), s_(s), q_(quads) {
    const QVL_RECT& o = m.rcValid;
    lastX_ = std::min<int64_t>(o.right, o.left + m.i64Width) - 1;
    lastY_ = std::min<int64_t>(o.bottom, o.top + m.i64Height) - 1;
    k_ = s > 64 ? 0 : 4096 / (s * s);  // past 64 the 4096 / s² factor is 0: every weight is 0
  }
  int64_t at(int64_t x, int64_t y) const {
    x = std::clamp<int64_t>(x, m_.rcValid.left, lastX_) - m_.rcValid.left;
    y = std::clamp<int64_t>(y, m_.rcValid.top, lastY_) - m_.rcValid.top;
    return m_.pu8Data[y * m_.i64Pitch + x];
  }
  int64_t operator()(int64_t x, int64_t y) const {
    if (k_ == 0) return 0;  // no table is made then
    const int64_t mx = x / s_, my = y / s_;
    const int64_t* w = q_ + 4 * ((y % s_) * s_ + x % s_);
    const int64_t a = at(mx, my), b = at(mx + 1, my), c = at(mx, my + 1), d = at(mx + 1, my + 1);
    return ((a * w[0] + b * w[1] + c * w[2] + d * w[3]) * k_) >> 12;
  }
  // The 1/256-fraction form used by the ruddy road.
  int64_t fine(int64_t x, int64_t y) const {
    const int64_t mx = x / s_, my = y / s_, fx = (x % s_) * 256 / s_, fy = (y % s_) * 256 / s_;
    const int64_t a = at(mx, my), b = at(mx + 1, my), c = at(mx, my + 1), d = at(mx + 1, my + 1);
    return a + (((c - a) * fy + (b - a) * fx + (((a - b - c + d) * fx * fy) >> 8)) >> 8);
  }

 private:
  const DM31_MASK& m_;
  int64_t s_, lastX_, lastY_, k_;
  const int64_t* q_;
};

// The byte addresses of one pixel pair (x even) in row y; u and v are null on rows without
// chroma (odd rows of 4:2:0).
struct Pair {
  uint8_t *y0, *y1, *u, *v;
};

bool has_pair_loop(uint32_t f) {
  return f == DM31_FMT_YUYV || f == DM31_FMT_UYVY || f == DM31_FMT_Y1VY0U || f == DM31_FMT_YUV422Planar ||
         f == DM31_FMT_YUV420Planar || f == DM31_FMT_YUV420VU || f == DM31_FMT_YUV420LP;
}

bool packed(uint32_t f) { return f == DM31_FMT_YUYV || f == DM31_FMT_UYVY || f == DM31_FMT_Y1VY0U; }

bool chroma_per_two_rows(uint32_t f) {
  return f == DM31_FMT_YUV420Planar || f == DM31_FMT_YUV420VU || f == DM31_FMT_YUV420LP;
}

Pair pair_at(const DM31_IMG& im, int64_t x, int64_t y) {
  if (packed(im.u32Format)) {
    uint8_t* p = im.pu8Data + y * im.i32Pitch + 2 * x;
    switch (im.u32Format) {
      case DM31_FMT_UYVY: return Pair{p + 1, p + 3, p, p + 2};
      case DM31_FMT_Y1VY0U: return Pair{p + 2, p, p + 3, p + 1};
      default: return Pair{p, p + 2, p + 1, p + 3};
    }
  }
  uint8_t* l = im.ppu8Plane[0] + y * im.pi32Pitch[0] + x;
  Pair p{l, l + 1, nullptr, nullptr};
  switch (im.u32Format) {
    case DM31_FMT_YUV422Planar:
      p.u = im.ppu8Plane[1] + y * im.pi32Pitch[1] + x / 2, p.v = im.ppu8Plane[2] + y * im.pi32Pitch[2] + x / 2;
      break;
    case DM31_FMT_YUV420Planar:
      if ((y & 1) == 0)
        p.u = im.ppu8Plane[1] + (y / 2) * im.pi32Pitch[1] + x / 2,
        p.v = im.ppu8Plane[2] + (y / 2) * im.pi32Pitch[2] + x / 2;
      break;
    default: {  // the semi-planar 4:2:0 pair, U first or V first
      if (y & 1) break;
      uint8_t* c = im.ppu8Plane[1] + (y / 2) * im.pi32Pitch[1] + x;
      const bool vu = im.u32Format == DM31_FMT_YUV420VU;
      p.u = vu ? c + 1 : c, p.v = vu ? c : c + 1;
      break;
    }
  }
  return p;
}

// Pixel pairs of the rectangle; each pair's chroma takes the mean of its two weights. Every
// pixel of the rectangle is written, unchanged where its weight is 0.
void pair_loop(const DM31_IMG& s, const DM31_IMG& d, const MaskWeights& mw, const Beauty& p, int64_t x0, int64_t x1,
               int64_t y0, int64_t y1) {
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x + 1 < x1; x += 2) {
      const Pair a = pair_at(s, x, y), b = pair_at(d, x, y);
      const int64_t v0 = mw(x, y), v1 = mw(x + 1, y);
      const int64_t Y0 = luma_step(*a.y0, v0, p), Y1 = luma_step(*a.y1, v1, p);
      if (a.u) {
        const int64_t bb = ((v0 + v1) >> 1) * p.f / 100;
        const int64_t U = chroma_step(*a.u, p.Ut, bb), V = chroma_step(*a.v, p.Vt, bb);
        *b.u = static_cast<uint8_t>(U), *b.v = static_cast<uint8_t>(V);
      }
      *b.y0 = static_cast<uint8_t>(Y0), *b.y1 = static_cast<uint8_t>(Y1);
    }
}

// Any format through the pixel accessors; with a ruddy level the U channel is first pushed
// towards the image's largest sampled U (at most 128).
void accessor_loop(const DM31_IMG& s, DM31_IMG& d, const DM31_MASK& m, int64_t sc, const MaskWeights& mw,
                   const Beauty& p, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  int64_t Um = 0;
  if (p.R != 0) {
    for (int64_t y = 0; y < m.i64Height && (m.rcValid.top + y) * sc < s.i32Height; ++y)
      for (int64_t x = 0; x < m.i64Width && (m.rcValid.left + x) * sc < s.i32Width; ++x)
        Um = std::max<int64_t>(Um, (DM31ImgGetPixel(&s, (m.rcValid.left + x) * sc, (m.rcValid.top + y) * sc) >> 8) & 0xFF);
    Um = std::min<int64_t>(Um, 128);
  }
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) {
      const int64_t v = p.R != 0 ? mw.fine(x, y) : mw(x, y);
      const uint32_t c = DM31ImgGetPixel(&s, x, y);
      const int64_t Y = luma_step((c >> 16) & 0xFF, v, p);
      int64_t U = (c >> 8) & 0xFF, V = c & 0xFF;
      if (p.R != 0) {
        const int64_t r = v * p.R / 100;
        U = sat(U + (((Um - U) * r * (64 - std::llabs(U - Um))) >> 15));
      }
      const int64_t b = v * p.f / 100;
      U = chroma_step(U, p.Ut, b), V = chroma_step(V, p.Vt, b);
      DM31ImgSetPixel(&d, x, y, static_cast<uint32_t>(Y << 16 | U << 8 | V));
    }
}

// DM31MaskValidRect grown by one mask pixel inside the mask rectangle; false when empty.
bool grown_rect(const DM31_MASK& m, QVL_RECT* out) {
  const QVL_RECT r = DM31MaskValidRect(&m, 0);
  if (r.right <= r.left || r.bottom <= r.top) return false;
  QVL_RECT g{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
  g = DM31RectIntersect(&g, &m.rcValid);
  *out = g;
  return g.right > g.left && g.bottom > g.top;
}

struct BeautyTask {
  MHandle mem;
  const DM31_IMG* src;
  DM31_IMG* dst;
  DM31_MASK mask;
  int64_t scale, W, f;
  uint32_t colour;
  int64_t result;
};

int32_t DM31SkinBeautyTask(void* a) {
  auto* t = static_cast<BeautyTask*>(a);
  t->result = DM31SkinBeautyByMaskEx(t->mem, t->src, t->dst, &t->mask, t->scale, t->W, 0, t->f, t->colour);
  return 0;
}

// A view of mask rows [y, y + rows) that keeps the image's coordinates.
DM31_MASK row_view(const DM31_MASK& m, int64_t y, int64_t rows) {
  DM31_MASK v = m;
  v.pu8Data = m.pu8Data + (y - m.rcValid.top) * m.i64Pitch;
  v.i64Height = rows;
  v.rcValid.top = static_cast<int32_t>(y);
  v.rcValid.bottom = static_cast<int32_t>(y + rows);
  return v;
}

DM31_IMG rows_of(const DM31_IMG& im, int64_t y, int64_t rows) {
  DM31_IMG v = im;
  DM31ImgOffset(&v, 0, y);
  v.i32Height = static_cast<int32_t>(rows);
  return v;
}

}  // namespace

extern "C" {

int32_t DM31SkinBeautyByMaskEx(MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst, const DM31_MASK* mask,
                               int64_t scale, int64_t W, int64_t R, int64_t f, uint32_t colour) {
  if (!src || !dst || !mask || !mask->pu8Data || scale < 1) return DM31_ERR_ARG;
  if (src->i32Width != dst->i32Width || src->i32Height != dst->i32Height) return DM31_ERR_ARG;
  if (src->u32Format != dst->u32Format) return DM31_ERR_FORMAT;
  // Rows are stored while rows below them are still to be loaded.
  if (qdm::overlaps_apart(*src, *dst))
    return qdm::on_copy(hMemMgr, *src, [&](const DM31_IMG* s) {
      return DM31SkinBeautyByMaskEx(hMemMgr, s, dst, mask, scale, W, R, f, colour);
    });
  QVL_RECT g;
  if (!grown_rect(*mask, &g)) return 0;
  uint32_t yuv = 0;
  DM31RGB2YUV((colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF), &yuv);
  const Beauty p{W, R, f, (yuv >> 16) & 0xFF, (yuv >> 8) & 0xFF, yuv & 0xFF};
  if (W == 0 && f == 0 && R == 0) return 0;
  DM31_IMG s = *src, d = *dst;
  if (!packed(s.u32Format)) DM31ImgChunky2Plannar(&s), DM31ImgChunky2Plannar(&d);
  const int64_t x0 = (int64_t{g.left} * scale) & ~int64_t{3};
  const int64_t x1 = std::min<int64_t>((int64_t{g.right} * scale + 3) & ~int64_t{3}, s.i32Width);
  const int64_t y0 = int64_t{g.top} * scale, y1 = std::min<int64_t>(int64_t{g.bottom} * scale, s.i32Height);
  if (x1 <= x0 || y1 <= y0) return 0;
  // Past scale 64 every weight is 0 and the table (4 s² entries) is never read.
  int64_t* quads = nullptr;
  if (scale <= 64) {
    quads = static_cast<int64_t*>(MMemAlloc(hMemMgr, static_cast<uint64_t>(4 * scale * scale) * sizeof(int64_t)));
    if (!quads) return DM31_ERR_MEMORY;
  }
  for (int64_t i = 0; quads && i < scale; ++i)
    for (int64_t j = 0; j < scale; ++j) {
      int64_t* q = quads + 4 * (i * scale + j);
      q[0] = (scale - i) * (scale - j), q[1] = (scale - i) * j, q[2] = i * (scale - j), q[3] = i * j;
    }
  const MaskWeights mw(*mask, scale, quads);
  if (R == 0 && has_pair_loop(s.u32Format)) pair_loop(s, d, mw, p, x0, x1 & ~int64_t{1}, y0, y1);
  else accessor_loop(s, d, *mask, scale, mw, p, x0, x1, y0, y1);
  if (quads) MMemFree(hMemMgr, quads);
  return 0;
}

int32_t DM31SkinBeauty_Parallel(DM31_THREAD* pool, MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst,
                                const DM31_MASK* mask, int64_t scale, int64_t W, int64_t f, uint32_t colour) {
  if (!src || !dst || !mask || !mask->pu8Data || scale < 1) return DM31_ERR_ARG;
  if (src->i32Width != dst->i32Width || src->i32Height != dst->i32Height) return DM31_ERR_ARG;
  if (src->u32Format != dst->u32Format) return DM31_ERR_FORMAT;
  // The strips store while others still load; the copy of the grown rectangle into a separate
  // dst would overwrite rows not yet copied.
  if (qdm::overlaps_apart(*src, *dst))
    return qdm::on_copy(hMemMgr, *src, [&](const DM31_IMG* s) {
      return DM31SkinBeauty_Parallel(pool, hMemMgr, s, dst, mask, scale, W, f, colour);
    });
  QVL_RECT g;
  if (!grown_rect(*mask, &g) || (W == 0 && f == 0)) return 0;
  const int N = std::min(DM31Thread_GetCounts(), 16);  // the task records below hold 16
  if (N < 1) return -1;
  const int64_t rows = g.bottom - g.top, per = rows / N;
  // With 4:2:0 chroma a boundary band starting on an odd row, or cut to an odd height, would
  // pair its rows with the wrong chroma rows: such frames take the one-thread road.
  const bool oddBands = chroma_per_two_rows(src->u32Format) && ((scale & 1) != 0 || (src->i32Height & 1) != 0);
  if (per < 1 || oddBands) return DM31SkinBeautyByMaskEx(hMemMgr, src, dst, mask, scale, W, 0, f, colour);
  const int64_t budget = qdm::block_budget(int64_t{src->i32Width} * src->i32Height);
  auto* buffer = static_cast<uint8_t*>(MMemAlloc(hMemMgr, static_cast<uint64_t>(N) * budget));
  if (!buffer) return DM31_ERR_MEMORY;
  BeautyTask tasks[16] = {};
  void* args[16];
  DM31_IMG saved[16] = {};  // source rows above each inner strip boundary
  bool made[16] = {};
  int32_t rc = 0;
  DM31_IMG s = *src, d = *dst;
  if (!packed(s.u32Format)) DM31ImgChunky2Plannar(&s), DM31ImgChunky2Plannar(&d);
  const int64_t H = s.i32Height;
  // Over two images the strips write only their own rectangles: start from a copy of the
  // whole one so the pixels between them match the one-thread result.
  const int64_t gx0 = (int64_t{g.left} * scale) & ~int64_t{3};
  const int64_t gx1 = std::min<int64_t>((int64_t{g.right} * scale + 3) & ~int64_t{3}, s.i32Width) & ~int64_t{1};
  const int64_t gy0 = int64_t{g.top} * scale, gy1 = std::min<int64_t>(int64_t{g.bottom} * scale, H);
  const bool inPlace = packed(s.u32Format) ? s.pu8Data == d.pu8Data : s.ppu8Plane[0] == d.ppu8Plane[0];
  if (!inPlace && gx1 > gx0 && gy1 > gy0) {
    DM31_IMG a = rows_of(s, gy0, gy1 - gy0), b = rows_of(d, gy0, gy1 - gy0);
    DM31ImgOffset(&a, gx0, 0), DM31ImgOffset(&b, gx0, 0);
    a.i32Width = b.i32Width = static_cast<int32_t>(gx1 - gx0);
    DM31ImgCpy(&a, &b);
  }
  for (int k = 0; k < N; ++k) {
    const int64_t y = g.top + k * per, n = k == N - 1 ? g.bottom - y : per;
    BeautyTask& t = tasks[k];
    t = BeautyTask{MMemMgrCreate(buffer + k * budget, budget), &s, &d, row_view(*mask, y, n), scale, W, f, colour, 0};
    args[k] = &t;
    if (k == 0) continue;
    // The last mask row of the strip above interpolates towards this strip's first row.
    const int64_t top = (y - 1) * scale, h = std::min<int64_t>(scale, H - top);
    if (h <= 0) continue;
    if ((rc = DM31ImgCreate(hMemMgr, &saved[k], s.u32Format, s.i32Width, h)) != 0) break;
    made[k] = true;
    const DM31_IMG from = rows_of(s, top, h);
    DM31ImgCpy(&from, &saved[k]);
  }
  if (rc == 0) {
    DM31DoWork_Parallel(pool, DM31SkinBeautyTask, args, N);
    for (int k = 0; k < N && rc == 0; ++k) rc = static_cast<int32_t>(tasks[k].result);
  }
  for (int k = 1; k < N && rc == 0; ++k) {
    if (!made[k]) continue;
    const int64_t y = g.top + k * per, top = (y - 1) * scale;
    DM31_IMG out = rows_of(d, top, saved[k].i32Height);
    const DM31_MASK two = row_view(*mask, y - 1, 2);
    DM31_MASK local = two;
    local.rcValid.top = 0, local.rcValid.bottom = 2;
    // In place a pixel may read what its pair neighbour has just written (shared chroma), so
    // the band is filtered into itself as the one-thread pass does, then copied out.
    if (!inPlace) {
      rc = DM31SkinBeautyByMaskEx(hMemMgr, &saved[k], &out, &local, scale, W, 0, f, colour);
    } else if ((rc = DM31SkinBeautyByMaskEx(hMemMgr, &saved[k], &saved[k], &local, scale, W, 0, f, colour)) == 0) {
      rc = DM31ImgCpy(&saved[k], &out);
    }
  }
  for (int k = 0; k < N; ++k) {
    MMemMgrDestroy(tasks[k].mem);
    if (made[k]) DM31ImgRelease(hMemMgr, &saved[k]);
  }
  MMemFree(hMemMgr, buffer);
  return rc;
}

int32_t DM31SkinBeautyByMask(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst) {
  if (!ctx || !src || !dst) return DM31_ERR_ARG;
  if (src->i32Width != dst->i32Width || src->i32Height != dst->i32Height) return DM31_ERR_SIZE;
  if (src->u32Format != dst->u32Format) return DM31_ERR_FORMAT;
  if (!ctx->mask.pu8Data || ctx->scale < 1) return DM31_ERR_ARG;  // no mask built yet
  if (!qdm::image_has_planes(*src) || !qdm::image_has_planes(*dst)) return DM31_ERR_ARG;
  // The setters clamp nothing. Past 134 the whitening weight is at its 256, every negative level
  // whitens nothing as -1 does, and past 2^26 the foundation saturates every pixel it reaches:
  // capped there, no product below overflows.
  const int64_t W = std::min<int64_t>(std::clamp<int64_t>(ctx->complexion, -1, 134) * 96 / 50, 256);
  const int64_t F = std::clamp<int64_t>(ctx->foundation, -(int64_t{1} << 26), int64_t{1} << 26);
  const int64_t f = F * F / 250 + 20 > 20 ? F * F / 250 + 20 : 0;
  const DM31_MASK m = ctx->mask;
  if (ctx->multiThread)
    return DM31SkinBeauty_Parallel(ctx->pool, ctx->hMemMgr, src, dst, &m, ctx->scale, W, f, ctx->colour);
  return DM31SkinBeautyByMaskEx(ctx->hMemMgr, src, dst, &m, ctx->scale, W, 0, f, ctx->colour);
}

}  // extern "C"
