// Colour-seed members no mask depends on: a block-mean seed grid, the median skin colour, seed
// filtering with spacing, moving a face mask to its central component, and RGB histograms of
// the central half of a face.
#include <algorithm>
#include <cstring>

#include "skin/qdm_internal.h"

namespace {

inline int64_t cy(uint32_t c) { return (c >> 16) & 0xFF; }
inline int64_t cu(uint32_t c) { return (c >> 8) & 0xFF; }
inline int64_t cv(uint32_t c) { return c & 0xFF; }

bool in_skin_box(uint32_t c) {
  const int64_t y = cy(c), u = cu(c), v = cv(c);
  return u >= 75 && u <= 140 && v >= 128 && v <= 189 && u <= v && y >= 32;
}

int64_t colour_distance(uint32_t a, uint32_t b) {
  const int64_t dy = cy(a) - cy(b), du = cu(a) - cu(b), dv = cv(a) - cv(b);
  return 2 * du * du + ((dy * dy) >> 5) + 4 * dv * dv;
}

bool rgb_format(uint32_t f) { return f == DM31_FMT_RGB || f == DM31_FMT_BGR || f == DM31_FMT_RGB565; }

// Packed R << 16 | G << 8 | B of a pixel of any format.
uint32_t rgb_at(const DM31_IMG& im, int64_t x, int64_t y) {
  uint32_t c = DM31ImgGetPixel(&im, x, y);
  if (im.u32Format == DM31_FMT_BGR) return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
  if (rgb_format(im.u32Format)) return c;
  uint32_t rgb = 0;
  DM31YUV2RGB(c, &rgb);
  return rgb;
}

void copy_seed(DM31_SEEDLIST* s, int64_t to, int64_t from) {
  s->pos[2 * to] = s->pos[2 * from], s->pos[2 * to + 1] = s->pos[2 * from + 1];
  s->colour[to] = s->colour[from], s->key[to] = s->key[from];
}

// Central half of a face rectangle, clipped to the image; false when empty.
bool central_half(const DM31_IMG& im, const QVL_RECT& r, QVL_RECT* out) {
  const int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
  QVL_RECT c{static_cast<int32_t>(r.left + w / 4), static_cast<int32_t>(r.top + h / 4),
             static_cast<int32_t>(r.right - w / 4), static_cast<int32_t>(r.bottom - h / 4)};
  DM31RectTrim(&c, 0, 0, im.i32Width, im.i32Height);
  *out = c;
  return c.right > c.left && c.bottom > c.top;
}

void cumulate(int64_t* hist) {
  for (int c = 0; c < 3; ++c)
    for (int v = 1; v < 256; ++v) hist[256 * c + v] += hist[256 * c + v - 1];
}

}  // namespace

extern "C" {

int32_t DM31GenerateSeeds(const DM31_IMG* image, const QVL_RECT* rect, DM31_SEEDLIST* seeds, int64_t margin) {
  if (!image || !rect || !seeds) return DM31_ERR_ARG;
  seeds->n = 0;
  const int64_t sx = (int64_t{rect->right} - rect->left + 15) / 16, sy = (int64_t{rect->bottom} - rect->top + 15) / 16;
  if (sx < 1 || sy < 1) return 0;
  // Only the grid points whose 4 x 4 block lies inside the image are walked: a grid reaching far
  // past the frame costs no more than the frame. 128-bit: margin x step may pass 64 bits.
  using i128 = __int128;
  auto walk = [](i128 from, i128 to, int64_t step, int64_t extent, int64_t* first, int64_t* stop) {
    if (from < 0) from += (-from + step - 1) / step * step;  // first grid point >= 0
    const i128 end = std::max<i128>(std::min<i128>(to, i128{extent} - 3), 0);
    *stop = static_cast<int64_t>(end);
    *first = static_cast<int64_t>(std::min(from, end));
  };
  int64_t x0, x1, y0, y1;
  walk(i128{rect->left} + i128{margin} * sx, i128{rect->right} - i128{margin} * sx, sx, image->i32Width, &x0, &x1);
  walk(i128{rect->top} + i128{margin} * sy, i128{rect->bottom} - i128{margin} * sy, sy, image->i32Height, &y0, &y1);
  bool sampled = false;
  for (int64_t y = y0; y < y1; y += sy)
    for (int64_t x = x0; x < x1 && seeds->n < 256; x += sx) {
      sampled = true;
      int64_t sum[3] = {0, 0, 0};
      for (int64_t j = 0; j < 4; ++j)
        for (int64_t i = 0; i < 4; ++i) {
          const uint32_t c = rgb_format(image->u32Format) ? rgb_at(*image, x + i, y + j) : DM31ImgGetPixel(image, x + i, y + j);
          sum[0] += cy(c), sum[1] += cu(c), sum[2] += cv(c);
        }
      uint32_t c = static_cast<uint32_t>(((sum[0] + 8) >> 4) << 16 | ((sum[1] + 8) >> 4) << 8 | ((sum[2] + 8) >> 4));
      if (rgb_format(image->u32Format)) {
        uint32_t yuv = 0;
        DM31RGB2YUV(c, &yuv);
        c = yuv;
      }
      if (!in_skin_box(c)) continue;
      seeds->pos[2 * seeds->n] = static_cast<int16_t>(x), seeds->pos[2 * seeds->n + 1] = static_cast<int16_t>(y);
      seeds->colour[seeds->n] = c, seeds->key[seeds->n] = 0;
      ++seeds->n;
    }
  return sampled && seeds->n == 0 ? DM31_ERR_NOSEED : 0;
}

uint32_t DM31MidColor(MHandle hMemMgr, const uint32_t* colours, int64_t n) {
  if (!colours || n < 1 || n > 0x7FFFFFFF) return 0;
  auto* ys = static_cast<uint8_t*>(MMemAlloc(hMemMgr, static_cast<uint64_t>(n)));
  if (!ys) return 0;
  int64_t bu[64] = {}, bv[64] = {};
  for (int64_t i = 0; i < n; ++i) {
    ys[i] = static_cast<uint8_t>(cy(colours[i]));
    ++bu[cu(colours[i]) >> 2], ++bv[cv(colours[i]) >> 2];
  }
  const int32_t my = DM31FindMidian(ys, static_cast<int32_t>(n), DM31_TYPE_U8);
  MMemFree(hMemMgr, ys);
  const int64_t u = std::max_element(bu, bu + 64) - bu, v = std::max_element(bv, bv + 64) - bv;
  return static_cast<uint32_t>(std::max(my, 0)) << 16 | static_cast<uint32_t>(4 * u + 2) << 8 | static_cast<uint32_t>(4 * v + 2);
}

int32_t DM31FilterSeeds(MHandle, uint32_t colour, DM31_SEEDLIST* seeds, int64_t spacing) {
  if (!seeds || seeds->n < 0 || seeds->n > 256) return DM31_ERR_ARG;
  const int64_t total = seeds->n;
  for (int64_t i = 0; i < total; ++i) seeds->key[i] = colour_distance(seeds->colour[i], colour);
  DM31SortSeedsByKey(seeds->pos, seeds->colour, seeds->key, total);
  int64_t n = (9 * total) / 10;
  if (spacing > 0) {
    int64_t kept = 0;
    for (int64_t i = 0; i < n; ++i)
      if (seeds->key[i] >= kept * spacing) copy_seed(seeds, kept++, i);
    n = kept;
  }
  int64_t k = 0;
  for (int64_t j = n - 1; j >= 0; --j)
    if (seeds->key[j] <= 512) {
      k = j;
      break;
    }
  int64_t p = k;
  for (int64_t j = k; j < n; ++j)
    if (cy(seeds->colour[j]) > 240) copy_seed(seeds, p++, j);
  // Entries 0 .. p stay, as in the builder (a single seed among them); never more than were given.
  seeds->n = std::min(p + 1, total);
  return 0;
}

int32_t DM31MoveFaceMask(MHandle hMemMgr, const DM31_MASK* src, DM31_MASK* dst, const QVL_RECT* rect) {
  if (!src || !dst || !rect || !src->pu8Data || !dst->pu8Data) return DM31_ERR_ARG;
  if (src->i64Width != dst->i64Width || src->i64Height != dst->i64Height) return DM31_ERR_SIZE;
  const int64_t w = src->i64Width, h = src->i64Height;
  // 64-bit centre and half sides, 128-bit squares: the rectangle may span the whole 32-bit range.
  using i128 = __int128;
  const int64_t cx = (int64_t{rect->left} + rect->right) / 2, cyy = (int64_t{rect->top} + rect->bottom) / 2;
  const int64_t hw = (int64_t{rect->right} - rect->left) / 2, hh = (int64_t{rect->bottom} - rect->top) / 2;
  const int64_t R = std::max(hw, hh);
  const int64_t ax = std::max<int64_t>(hw / 2, 1), ay = std::max<int64_t>(hh / 2, 1);
  const i128 ax2 = i128{ax} * ax, ay2 = i128{ay} * ay, reach = 2 * i128{R} * R;
  auto at = [&](int64_t x, int64_t y) { return src->pu8Data[y * src->i64Pitch + x]; };
  auto candidate = [&](int64_t x, int64_t y) {
    const i128 dx = x - cx, dy = y - cyy;
    return at(x, y) >= 15 && dx * dx + dy * dy <= reach;
  };
  auto* seen = static_cast<uint8_t*>(MMemAlloc(hMemMgr, static_cast<uint64_t>(w * h)));
  auto* stack = static_cast<QVL_POINT*>(MMemAlloc(hMemMgr, static_cast<uint64_t>(w * h) * sizeof(QVL_POINT)));
  if (!seen || !stack) {
    MMemFree(hMemMgr, seen);
    MMemFree(hMemMgr, stack);
    return DM31_ERR_MEMORY;
  }
  std::memset(seen, 0, static_cast<size_t>(w * h));
  int64_t n = 0;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const i128 dx = x - cx, dy = y - cyy;
      if (dx * dx * ay2 + dy * dy * ax2 <= ax2 * ay2 && candidate(x, y))
        seen[y * w + x] = 1, stack[n++] = QVL_POINT{static_cast<int32_t>(x), static_cast<int32_t>(y)};
    }
  while (n > 0) {
    const QVL_POINT p = stack[--n];
    const QVL_POINT nb[4] = {{p.x - 1, p.y}, {p.x + 1, p.y}, {p.x, p.y - 1}, {p.x, p.y + 1}};
    for (const QVL_POINT& q : nb)
      if (q.x >= 0 && q.x < w && q.y >= 0 && q.y < h && !seen[q.y * w + q.x] && candidate(q.x, q.y))
        seen[q.y * w + q.x] = 1, stack[n++] = q;
  }
  int64_t l = w, t = h, r = -1, b = -1;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const bool keep = seen[y * w + x] != 0;
      dst->pu8Data[y * dst->i64Pitch + x] = keep ? at(x, y) : 0;
      if (keep) l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
    }
  MMemFree(hMemMgr, seen);
  MMemFree(hMemMgr, stack);
  if (r < 0) {
    dst->rcValid = QVL_RECT{0, 0, 0, 0};
    return -1003;
  }
  dst->rcValid = QVL_RECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r + 1),
                          static_cast<int32_t>(b + 1)};
  return 0;
}

int32_t DM31GetTheRGBHisto(MHandle, const DM31_IMG* image, const QVL_RECT* rect, int64_t* histograms) {
  if (!image || !rect || !histograms) return DM31_ERR_ARG;
  std::memset(histograms, 0, 3 * 256 * sizeof(int64_t));
  QVL_RECT c;
  if (!central_half(*image, *rect, &c)) return 0;
  const int64_t sx = (c.right - c.left + 127) / 128, sy = (c.bottom - c.top + 127) / 128;
  for (int64_t y = c.top; y < c.bottom; y += sy)
    for (int64_t x = c.left; x < c.right; x += sx) {
      const uint32_t p = rgb_at(*image, x, y);
      ++histograms[(p >> 16) & 0xFF], ++histograms[256 + ((p >> 8) & 0xFF)], ++histograms[512 + (p & 0xFF)];
    }
  cumulate(histograms);
  return 0;
}

int32_t DM31FaceRectRGBCumHisto(MHandle hMemMgr, const DM31_IMG* image, const QVL_RECT* rect, int64_t* histograms) {
  if (!image || !rect || !histograms) return DM31_ERR_ARG;
  std::memset(histograms, 0, 3 * 256 * sizeof(int64_t));
  QVL_RECT c;
  if (!central_half(*image, *rect, &c)) return 0;
  // The copy starts at the even corner, so that planar chroma starts on a sample, and ends on an
  // even one where the image allows, so that no pixel of the half is left out of a converter's
  // pixel pairs. Only the central half itself is counted.
  const int64_t l = c.left & ~1, t = c.top & ~1;
  const int64_t r = std::min<int64_t>(c.right + (c.right & 1), image->i32Width);
  const int64_t b = std::min<int64_t>(c.bottom + (c.bottom & 1), image->i32Height);
  DM31_IMG view = *image, bgr{};
  DM31ImgOffset(&view, l, t);
  view.i32Width = static_cast<int32_t>(r - l), view.i32Height = static_cast<int32_t>(b - t);
  int32_t rc = DM31ImgCreate(hMemMgr, &bgr, DM31_FMT_BGR, view.i32Width, view.i32Height);
  if (rc != 0) return rc;
  // A column or row that a converter cannot pair at an odd image edge is counted as 0, never as
  // whatever the new buffer held.
  std::memset(bgr.pu8Data, 0, static_cast<size_t>(bgr.i32Pitch) * static_cast<size_t>(bgr.i32Height));
  if ((rc = DM31ImgFmtTrans(&view, &bgr)) == 0) {
    for (int64_t y = c.top - t; y < c.bottom - t; ++y)
      for (int64_t x = c.left - l; x < c.right - l; ++x) {
        const uint8_t* p = bgr.pu8Data + y * bgr.i32Pitch + 3 * x;
        ++histograms[p[2]], ++histograms[256 + p[1]], ++histograms[512 + p[0]];
      }
    cumulate(histograms);
  }
  DM31ImgRelease(hMemMgr, &bgr);
  return rc;
}

}  // extern "C"
