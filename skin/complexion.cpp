// Complexion: a whitening tone curve anchored at the face's skin colour with a ruddy push on
// skin, then bronzer and foundation, band by band through an image-resolution band mask.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "skin/qdm_internal.h"

namespace {

constexpr int64_t kBandPixels = 3145728;
constexpr uint32_t kDefaultReference = 0x968064;

inline uint8_t sat(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

struct Rgb {
  int64_t r, g, b;
};
Rgb to_rgb(int64_t y, int64_t u, int64_t v) {
  uint32_t c = 0;
  DM31YUV2RGB(static_cast<uint32_t>(y << 16 | u << 8 | v), &c);
  return Rgb{(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF};
}
uint32_t to_yuv(int64_t r, int64_t g, int64_t b) {
  uint32_t c = 0;
  DM31RGB2YUV(static_cast<uint32_t>(r << 16 | g << 8 | b), &c);
  return c;
}

// Per-kernel whitening tables.
struct WhitenTables {
  int64_t bz[256], tr[256], tg[256], tb[256];
  int64_t gr;
};

int32_t build_tables(MHandle h, int64_t W, int64_t R, uint32_t ref, WhitenTables* t) {
  if (const int32_t rc = DM31CurveFromBezier(h, 0, QVL_POINT{100, 250}, QVL_POINT{250, 255}, t->bz); rc != 0) return rc;
  // From 100 on both weights are 255; compared first, the products cannot overflow. Far below
  // 0 the gain is worked out in 128 bits.
  const __int128 r = R >= 100 ? 255 : __int128{R} * 255 / 100;
  const float g = DM31FPOW(static_cast<float>(r) / 255.0f, 0.7f);
  t->gr = static_cast<int64_t>(g * 255.0f);
  // A level far below 0 takes c past 64 bits: the table sums are worked out in 128 bits (the
  // last one modulo 2^128), exact wherever they fit.
  using i128 = __int128;
  using u128 = unsigned __int128;
  const i128 c = W >= 100 ? 255 : i128{W} * 255 / 100;
  const float k = 1.0f + 0.6f * static_cast<float>(W) / 255.0f;
  const auto K = static_cast<int64_t>(256.0f * k);
  const int64_t ch[3] = {(ref >> 16) & 0xFF, (ref >> 8) & 0xFF, ref & 0xFF};
  int64_t* out[3] = {t->tr, t->tg, t->tb};
  for (int q = 0; q < 3; ++q) {
    const auto o = static_cast<int64_t>(static_cast<float>(ch[q]) * (1.0f - k));
    for (int64_t i = 0; i < 256; ++i) {
      const i128 tt = (i * (256 - c) + c * t->bz[i]) >> 8;
      const i128 X = std::clamp<i128>(o + ((tt * K) >> 8), 0, 255);
      out[q][i] = static_cast<int64_t>(static_cast<i128>(u128(tt) * u128(256 - c) + u128(X) * u128(c)) >> 8);
    }
  }
  return 0;
}

// One pixel: tone curves everywhere, the ruddy push by the mask weight.
uint32_t whiten_pixel(const WhitenTables& t, int64_t Y, int64_t U, int64_t V, int64_t m) {
  Rgb p = to_rgb(Y, U, V);
  const int64_t w = (m * t.gr) >> 8;
  if (w > 0 && p.g < p.r && p.b < p.r && p.b > 20) {
    const int64_t e = std::clamp<int64_t>(((p.g - p.b) * 715) >> 8, 0, 200);
    const int64_t kr = (20 * w) >> 8, kb = (e * w) >> 8;
    p.r = (kr * t.bz[p.r] + p.r * (256 - kr)) >> 8;
    p.b = (kb * t.bz[p.b] + p.b * (256 - kb)) >> 8;
  }
  return to_yuv(t.tr[p.r], t.tg[p.g], t.tb[p.b]);
}

bool accepted_unchanged(uint32_t f) {
  return f == DM31_FMT_YUV422Planar || f == DM31_FMT_YUV420Planar || f == DM31_FMT_UYVY || f == DM31_FMT_Y1VY0U ||
         f == DM31_FMT_YUV422LP;
}

// ---- the four-slice parallel family

enum class Kernel { kWhiten, kFoundation, kBronzer };

struct SliceTask {
  MHandle mem;
  DM31_IMG src, dst;
  DM31_MASK mask;
  Kernel kind;
  int64_t a, b;
  uint32_t colour;
  int64_t result;
};

int32_t slice_task(void* arg) {
  auto* t = static_cast<SliceTask*>(arg);
  switch (t->kind) {
    case Kernel::kWhiten: t->result = DM31SkinWhitenByMaskEx(t->mem, &t->src, &t->dst, &t->mask, t->a, t->b, t->colour); break;
    case Kernel::kFoundation: t->result = DM31SkinFoundationByMaskEx(t->mem, &t->src, &t->dst, &t->mask, t->a, t->colour); break;
    case Kernel::kBronzer: t->result = DM31SkinBronzerByMaskEx(t->mem, &t->src, &t->dst, &t->mask, t->a); break;
  }
  return 0;
}

int32_t run_sliced(DM31_THREAD* pool, MHandle h, const DM31_IMG& src, const DM31_IMG& dst, const DM31_MASK& band,
                   Kernel kind, int64_t a, int64_t b, uint32_t colour) {
  if (src.i32Width != dst.i32Width || src.i32Height != dst.i32Height) return DM31_ERR_ARG;
  if ((kind == Kernel::kWhiten && a <= 0 && b <= 0) || (kind != Kernel::kWhiten && a <= 0)) return 0;
  const int N = std::clamp(DM31Thread_GetCounts(), 1, 16);
  constexpr int64_t kPool = 1 << 20;
  auto* block = static_cast<uint8_t*>(MMemAlloc(h, static_cast<uint64_t>(N) * kPool));
  if (!block) return DM31_ERR_MEMORY;
  SliceTask tasks[16];
  void* args[16];
  int64_t row = 0;
  for (int i = 0; i < N; ++i) {
    const int64_t rows = ((dst.i32Height - row) / (N - i)) & ~int64_t{1};
    SliceTask& t = tasks[i];
    t = SliceTask{MMemMgrCreate(block + i * kPool, kPool), src, dst, band, kind, a, b, colour, 0};
    DM31ImgOffset(&t.src, 0, row);
    DM31ImgOffset(&t.dst, 0, row);
    t.src.i32Height = t.dst.i32Height = static_cast<int32_t>(rows);
    t.mask.pu8Data += row * band.i64Pitch;
    t.mask.i64Height = rows;
    args[i] = &t;
    row += rows;
  }
  DM31DoWork_Parallel(pool, slice_task, args, N);
  int32_t rc = 0;
  for (int i = 0; i < N; ++i) {
    if (rc == 0) rc = static_cast<int32_t>(tasks[i].result);
    MMemMgrDestroy(tasks[i].mem);
  }
  MMemFree(h, block);
  return rc;
}

uint32_t reference_colour(const QdmSkinCtx* c, const DM31_IMG& img) {
  if (c->faceNum < 1 || !c->rects || (img.u32Format != DM31_FMT_YUYV && img.u32Format != DM31_FMT_YUV420VU))
    return kDefaultReference;
  // Sides of host rectangles reach 2^32: their product needs more than 64 bits.
  int64_t best = 0;
  __int128 area = -1;
  for (int64_t i = 0; i < c->faceNum; ++i) {
    const QVL_RECT& r = c->rects[i];
    const __int128 a = static_cast<__int128>(int64_t{r.right} - r.left) * (int64_t{r.bottom} - r.top);
    if (a > area) area = a, best = i;
  }
  const QVL_RECT& r = c->rects[best];
  const int64_t l = r.left & ~3, rr = (int64_t{r.right} + 3) & ~int64_t{3}, s = c->scale;
  if (!(rr <= img.i32Width && r.bottom <= img.i32Height && r.top >= 0 && r.top < r.bottom && r.left >= 0 && l < rr))
    return kDefaultReference;
  const DM31_MASK& m = c->mask;
  int64_t sum[3] = {0, 0, 0}, n = 0;
  DM31_IMG v = img;
  DM31ImgChunky2Plannar(&v);
  for (int64_t y = r.top / s; y < r.bottom / s; ++y)
    for (int64_t x = l / s; x < rr / s; ++x) {
      const int64_t mx = x - m.rcValid.left, my = y - m.rcValid.top;
      if (mx < 0 || my < 0 || mx >= m.i64Width || my >= m.i64Height) continue;
      if (m.pu8Data[my * m.i64Pitch + mx] <= 149) continue;
      const uint32_t p = DM31ImgGetPixel(&v, x * s, y * s);
      sum[0] += (p >> 16) & 0xFF, sum[1] += (p >> 8) & 0xFF, sum[2] += p & 0xFF, ++n;
    }
  if (n == 0) return kDefaultReference;
  const Rgb q = to_rgb(sum[0] / n, sum[1] / n, sum[2] / n);
  return static_cast<uint32_t>(std::clamp<int64_t>(q.r, 30, 230) << 16 | std::clamp<int64_t>(q.g, 25, 225) << 8 |
                               std::clamp<int64_t>(q.b, 20, 210));
}

// Runs bands of mask rows [top, bottom) over image columns [x0, x0 + w); full bands on the
// pool, the last short band on this thread, and in all-skin mode a remainder band that fades
// the last mask row out.
template <class Pool, class Here>
int32_t for_bands(QdmSkinCtx* c, const DM31_IMG& src, const DM31_IMG& dst, int64_t left, int64_t right, int64_t top,
                  int64_t bottom, int64_t x0, int64_t w, int64_t Hb, Pool&& onPool, Here&& here) {
  const int64_t s = c->scale;
  MHandle h = c->hMemMgr;
  const bool allSkin = (c->flags & QDM_FLAG_ALLSKIN) != 0;
  int64_t y = top;
  int32_t rc = 0;
  auto band = [&](int64_t y0, int64_t rows, int64_t iy, int64_t imgRows, bool pooled) -> int32_t {
    DM31_MASK bm{};
    if (const int32_t e = DM31MaskCreate(h, &bm, w, imgRows); e != 0) {
      DM31MaskRelease(h, &bm);
      return e;
    }
    int32_t e = DM31MaskUpscale(h, &c->mask, QVL_POINT{static_cast<int32_t>(left), static_cast<int32_t>(y0)},
                                QVL_POINT{static_cast<int32_t>(right), static_cast<int32_t>(y0 + rows)}, s, &bm);
    if (e == 0) {
      DM31_IMG sv = src, dv = dst;
      DM31ImgOffset(&sv, x0, iy);
      DM31ImgOffset(&dv, x0, iy);
      sv.i32Width = dv.i32Width = static_cast<int32_t>(w);
      sv.i32Height = dv.i32Height = static_cast<int32_t>(imgRows);
      e = pooled ? onPool(sv, dv, bm) : here(sv, dv, bm);
    }
    DM31MaskRelease(h, &bm);
    return e;
  };
  while (rc == 0 && y < bottom) {
    const int64_t n = std::min<int64_t>((bottom - y) & ~int64_t{3}, Hb);
    if (n > 0) {
      rc = band(y, n, y * s, n * s, true);
      y += n;
    } else {
      rc = band(y, bottom - y, y * s, (bottom - y) * s, false);
      y = bottom;
    }
  }
  // With an odd scale the bands can end on an odd row. The 2 x 2 blocks of 4:2:0 left that
  // band's last row alone; the fade starts on it, so that its blocks meet their chroma rows.
  const bool pairedRows = dst.u32Format == DM31_FMT_YUV420LP || dst.u32Format == DM31_FMT_YUV420VU;
  const int64_t done = pairedRows ? (y * s) & ~int64_t{1} : y * s, evenH = dst.i32Height & ~1;
  if (rc == 0 && allSkin && done < evenH) rc = band(y, 0, done, evenH - done, false);
  return rc;
}

int32_t whiten_by_mask(QdmSkinCtx* c, const DM31_IMG& src, DM31_IMG& dst) {
  if (src.i32Width != dst.i32Width || src.i32Height != dst.i32Height) return DM31_ERR_SIZE;
  const DM31_MASK& m = c->mask;
  if (src.i32Width < m.i64Width * c->scale || src.i32Height < m.i64Height * c->scale) return DM31_ERR_ARG;
  if (src.u32Format != dst.u32Format) return DM31_ERR_FORMAT;
  if (c->complexion < 1 && c->ruddy < 1) return 0;
  const uint32_t ref = reference_colour(c, src);
  if (m.i64Width < 1 || m.i64Height < 1) return 0;
  const auto W = static_cast<int64_t>(__int128{c->complexion} * 60 / 100);
  const auto R = static_cast<int64_t>(__int128{c->ruddy} * 60 / 100);
  const int64_t w = (c->flags & QDM_FLAG_ALLSKIN) ? src.i32Width : m.i64Width * c->scale;
  const int64_t Hb = (std::min<int64_t>(kBandPixels / w, src.i32Height) / c->scale) & ~int64_t{3};
  return for_bands(
      c, src, dst, 0, m.i64Width, 0, m.i64Height, 0, w, Hb,
      [&](const DM31_IMG& s, const DM31_IMG& d, const DM31_MASK& b) {
        return run_sliced(c->pool, c->hMemMgr, s, d, b, Kernel::kWhiten, W, R, ref);
      },
      [&](const DM31_IMG& s, DM31_IMG d, const DM31_MASK& b) {
        return DM31SkinWhitenByMaskEx(c->hMemMgr, &s, &d, &b, W, R, ref);
      });
}

}  // namespace

extern "C" {

int32_t DM31CurveFromBezier(MHandle, int64_t, QVL_POINT p1, QVL_POINT p2, int64_t* e) {
  if (!e) return DM31_ERR_ARG;
  bool marked[256] = {};
  for (int64_t i = 0; i < 256; ++i) e[i] = i;
  // Coordinates are 32-bit: their products are formed in 64 bits.
  const int64_t x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
  for (int64_t i = 0; i < 256; ++i) {
    const int64_t x = (512 * x1 * i + (x2 - 2 * x1) * i * i + 32768) >> 16;
    if (x < 0 || x > 255) continue;
    marked[x] = true;
    const int64_t y = (512 * y1 * i + (y2 - 2 * y1) * i * i + 32768) >> 16;
    if (y >= 0 && y <= 255) e[x] = y;
  }
  for (int64_t p = 1; p < 256; ++p) {
    if (marked[p]) continue;
    int64_t j = p + 1;
    while (j < 256 && !marked[j]) ++j;
    if (j == 256) {
      for (int64_t q = p; q < 256; ++q) e[q] = e[p - 1];
      break;
    }
    for (int64_t k = 0; k < j - p; ++k) e[p + k] = (e[j] * (k + 1) + e[p - 1] * (j - p - k)) / (j - p + 1);
    p = j;
  }
  return 0;
}

int32_t DM31MaskUpscale(MHandle, const DM31_MASK* m, QVL_POINT p0, QVL_POINT p1, int64_t s, DM31_MASK* band) {
  if (!m || !band || !m->pu8Data || !band->pu8Data || s < 1) return DM31_ERR_ARG;
  using i128 = __int128;
  const int64_t x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y, Wm = m->i64Width, Hm = m->i64Height;
  // The range lies on the mask (rows [Hm, Hm) being the fade below its last row), and the fills
  // have a column and a row to start from.
  if (x0 < 0 || x0 > x1 || x1 > Wm || y0 < 0 || y0 > y1 || y1 > Hm) return DM31_ERR_ARG;
  if ((y0 < y1 && x1 < 1) || (y0 == y1 && x0 < x1 && Hm < 1)) return DM31_ERR_ARG;
  if (i128{x1 - x0} * s > band->i64Width || i128{y1 - y0} * s > band->i64Height) return DM31_ERR_ARG;
  auto M = [&](int64_t x, int64_t y) -> int64_t { return m->pu8Data[y * m->i64Pitch + x]; };
  auto B = [&](int64_t x, int64_t y) -> uint8_t& { return band->pu8Data[y * band->i64Pitch + x]; };
  // The Q16 and Q12 scales reach 0 once s^2 passes 65536 or s q passes 4096: such pixels are 0.
  const int64_t inv = s > 256 ? 0 : 65536 / (s * s);
  auto fillScale = [&](int64_t q) { return static_cast<int64_t>(4096 / (i128{s} * q)); };
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) {
      const int64_t a = M(x, y), b = x + 1 < Wm ? M(x + 1, y) : a, c = y + 1 < Hm ? M(x, y + 1) : a;
      const int64_t d = (x + 1 < Wm && y + 1 < Hm) ? M(x + 1, y + 1) : b;
      for (int64_t i = 0; i < s; ++i)
        for (int64_t j = 0; j < s; ++j) {
          const int64_t v = inv ? a * (s - i) * (s - j) + b * (s - i) * j + c * i * (s - j) + d * i * j : 0;
          B((x - x0) * s + j, (y - y0) * s + i) = static_cast<uint8_t>((v * inv) >> 16);
        }
    }
  const int64_t bw = (x1 - x0) * s, bh = (y1 - y0) * s;
  if (y0 < y1 && bw < band->i64Width) {
    const int64_t q = band->i64Width - bw, k = fillScale(q);
    for (int64_t y = y0; y < y1; ++y) {
      const int64_t a = M(x1 - 1, y), c = y + 1 < Hm ? M(x1 - 1, y + 1) : 0;
      for (int64_t i = 0; i < s; ++i)
        for (int64_t j = 0; j < q; ++j)
          B(bw + j, (y - y0) * s + i) = k ? sat((k * (q - j) * (a * s + i * (c - a))) >> 12) : 0;
    }
  }
  if (bh < band->i64Height) {
    const int64_t q = band->i64Height - bh, k = fillScale(q);
    const int64_t row = y0 < y1 ? y1 - 1 : Hm - 1;
    for (int64_t x = x0; x < x1; ++x) {
      const int64_t a = M(x, row), b = x + 1 < Wm ? M(x + 1, row) : 0;
      for (int64_t i = 0; i < q; ++i)
        for (int64_t j = 0; j < s; ++j) B((x - x0) * s + j, bh + i) = k ? sat((k * (q - i) * (a * s + j * (b - a))) >> 12) : 0;
    }
  }
  return 0;
}

int32_t DM31SkinWhitenByMaskEx(MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst, const DM31_MASK* band, int64_t W,
                               int64_t R, uint32_t ref) {
  if (!src || !dst || !band) return DM31_ERR_ARG;
  if (W == 0 && R == 0) return 0;
  if (src->i32Width != dst->i32Width || src->i32Height != dst->i32Height) return DM31_ERR_ARG;
  // The curves work on dst's pixels: another image there would be whitened in place of src.
  if (!qdm::same_pixels(*src, *dst)) return DM31_ERR_ARG;
  const uint32_t f = dst->u32Format;
  if (accepted_unchanged(f)) return 0;
  if (f != DM31_FMT_YUYV && f != DM31_FMT_YUV420LP && f != DM31_FMT_YUV420VU) return DM31_ERR_FORMAT;
  if (src->u32Format != f) return DM31_ERR_ARG;
  // A missing plane is refused (a frame of no pixels reads none).
  if ((!band->pu8Data || !qdm::image_has_planes(*dst)) && dst->i32Width > 0 && dst->i32Height > 0) return DM31_ERR_ARG;
  auto* t = static_cast<WhitenTables*>(MMemAlloc(hMemMgr, sizeof(WhitenTables)));
  if (!t) return DM31_ERR_MEMORY;
  int32_t rc = build_tables(hMemMgr, W, R, ref, t);
  const int64_t w = std::min<int64_t>(dst->i32Width, band->i64Width), h = std::min<int64_t>(dst->i32Height, band->i64Height);
  auto mv = [&](int64_t x, int64_t y) -> int64_t { return band->pu8Data[y * band->i64Pitch + x]; };
  if (rc == 0 && f == DM31_FMT_YUYV) {
    for (int64_t y = 0; y < h; ++y) {
      uint8_t* p = dst->pu8Data + y * dst->i32Pitch;
      for (int64_t x = 0; x + 1 < w; x += 2, p += 4) {
        const uint32_t a = whiten_pixel(*t, p[0], p[1], p[3], mv(x, y));
        const uint32_t b = whiten_pixel(*t, p[2], p[1], p[3], mv(x + 1, y));
        p[0] = static_cast<uint8_t>(a >> 16), p[2] = static_cast<uint8_t>(b >> 16);
        p[1] = static_cast<uint8_t>((((a >> 8) & 0xFF) + ((b >> 8) & 0xFF)) / 2);
        p[3] = static_cast<uint8_t>(((a & 0xFF) + (b & 0xFF)) / 2);
      }
    }
  } else if (rc == 0) {
    DM31_IMG d = *dst;
    DM31ImgChunky2Plannar(&d);
    const bool vu = f == DM31_FMT_YUV420VU;
    for (int64_t y = 0; y + 1 < h; y += 2) {
      uint8_t* c = d.ppu8Plane[1] + (y / 2) * d.pi32Pitch[1];
      for (int64_t x = 0; x + 1 < w; x += 2) {
        const int64_t U = c[x + (vu ? 1 : 0)], V = c[x + (vu ? 0 : 1)];
        int64_t su = 0, sv = 0;
        for (int q = 0; q < 4; ++q) {
          uint8_t& Y = d.ppu8Plane[0][(y + q / 2) * d.pi32Pitch[0] + x + (q & 1)];
          const uint32_t o = whiten_pixel(*t, Y, U, V, mv(x + (q & 1), y + q / 2));
          Y = static_cast<uint8_t>(o >> 16), su += (o >> 8) & 0xFF, sv += o & 0xFF;
        }
        c[x + (vu ? 1 : 0)] = static_cast<uint8_t>(su >> 2), c[x + (vu ? 0 : 1)] = static_cast<uint8_t>(sv >> 2);
      }
    }
  }
  MMemFree(hMemMgr, t);
  return rc;
}

int32_t DM31SkinComplexion(QdmSkinCtx* c, const DM31_IMG* src, DM31_IMG* dst) {
  if (!c || !src || !dst) return DM31_ERR_ARG;
  if (src->i32Width != dst->i32Width || src->i32Height != dst->i32Height) return DM31_ERR_SIZE;
  if (src->u32Format != dst->u32Format) return DM31_ERR_FORMAT;
  const DM31_MASK& m = c->mask;
  // Bands are cut by the mask grid; a frame smaller than that grid (a frame other than the
  // one the mask was made from) would be written past its end.
  if (!m.pu8Data || c->scale < 1 || dst->i32Width < m.i64Width * c->scale || dst->i32Height < m.i64Height * c->scale)
    return DM31_ERR_ARG;
  if (!qdm::image_has_planes(*dst)) return DM31_ERR_ARG;
  // Past 2^26 the foundation saturates every pixel it reaches: capped, F * F fits.
  const int64_t F = std::clamp<int64_t>(c->foundation, -(int64_t{1} << 26), int64_t{1} << 26);
  const int64_t fs = F * F / 250 + 20, f = fs > 20 ? fs : 0;
  if (const int32_t rc = whiten_by_mask(c, *src, *dst); rc != 0) return rc;
  const bool allSkin = (c->flags & QDM_FLAG_ALLSKIN) != 0;
  QVL_RECT r;
  if (allSkin) {
    r = QVL_RECT{0, 0, static_cast<int32_t>(m.i64Width), static_cast<int32_t>(m.i64Height)};
  } else {
    r = DM31MaskValidRect(&m, 0);
    r.top &= ~3;
    // Rounding down at the mask's bottom would leave its last rows untinted though whitened: the
    // short last band takes them instead.
    const int32_t up = (r.bottom + 3) & ~3;
    r.bottom = up > m.i64Height ? static_cast<int32_t>(m.i64Height) : up;
  }
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  const int64_t s = c->scale;
  // A set mask can have an odd scale: an odd first image column would split the chroma pairs.
  if (!allSkin && (r.left * s) % 2 != 0) r.left -= 1;
  const int64_t x0 = allSkin ? 0 : r.left * s, w = allSkin ? dst->i32Width : (r.right - r.left) * s;
  const int64_t Hb = (std::min<int64_t>(kBandPixels / w, dst->i32Height) / s) & ~int64_t{3};
  MHandle h = c->hMemMgr;
  return for_bands(
      c, *src, *dst, r.left, r.right, r.top, r.bottom, x0, w, Hb,
      [&](const DM31_IMG& sv, const DM31_IMG& dv, const DM31_MASK& b) {
        int32_t e = run_sliced(c->pool, h, sv, dv, b, Kernel::kBronzer, c->bronzer, 0, 0);
        if (e == 0) e = run_sliced(c->pool, h, sv, dv, b, Kernel::kFoundation, f, 0, c->colour);
        return e;
      },
      [&](const DM31_IMG& sv, DM31_IMG dv, const DM31_MASK& b) {
        int32_t e = DM31SkinBronzerByMaskEx(h, &sv, &dv, &b, c->bronzer);
        if (e == 0) e = DM31SkinFoundationByMaskEx(h, &sv, &dv, &b, f, c->colour);
        return e;
      });
}

int32_t QDM_SkinComplexion(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst) {
  if (!pCtx) return DM31_ERR_ARG;
  DM31_IMG s, d;
  if (const int32_t rc = qdm::convert_pair(pSrc, pDst, &s, &d); rc != 0) return rc;
  if (pSrc != pDst) return DM31_ERR_ARG;
  if (pCtx->complexion <= 0 && pCtx->ruddy <= 0 && pCtx->foundation <= 0 && pCtx->bronzer <= 0) return 0;
  DM31ImgChunky2Plannar(&s);
  DM31ImgChunky2Plannar(&d);
  s.i32Width &= ~1, s.i32Height &= ~1, d.i32Width &= ~1, d.i32Height &= ~1;
  // A face without a skin seed leaves the mask of the faces before it, which every later call
  // works through: so does this one.
  int32_t rc = static_cast<int32_t>(QDM_SkinMaskDetect(pCtx, 0, nullptr, nullptr));
  if (rc == 0 || rc == DM31_ERR_NOSEED) rc = DM31SkinComplexion(pCtx, &s, &d);
  return rc == DM31_ERR_NOSEED ? 0 : rc;
}

}  // extern "C"
