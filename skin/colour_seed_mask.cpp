// Colour-seed face mask: seeds on a grid inside the face ellipse, a fixed skin colour box,
// eye/mouth exclusions from the outline, pruning by distance to the mean skin colour, and a
// region growth from each seed whose mask value is the colour similarity.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "skin/qdm_internal.h"

namespace {

constexpr int64_t kMaxSeeds = 256;

inline int cy(uint32_t c) { return (c >> 16) & 0xFF; }
inline int cu(uint32_t c) { return (c >> 8) & 0xFF; }
inline int cv(uint32_t c) { return c & 0xFF; }

int64_t colour_distance(uint32_t a, uint32_t b) {
  const int64_t dy = cy(a) - cy(b), du = cu(a) - cu(b), dv = cv(a) - cv(b);
  return 2 * du * du + ((dy * dy) >> 5) + 4 * dv * dv;
}

bool in_skin_box(uint32_t c) {
  const int y = cy(c), u = cu(c), v = cv(c);
  return u >= 75 && u <= 140 && v >= 128 && v <= 189 && u <= v && y >= 32;
}

// Smallest multiple of m (>= 1) not below v (>= 0); v + m - 1 could pass 64 bits.
int64_t round_up(int64_t v, int64_t m) { return v + (m - v % m) % m; }

using Seeds = DM31_SEEDLIST;
static_assert(sizeof(Seeds::colour) / sizeof(uint32_t) == kMaxSeeds);

void remove_marked(Seeds* s, const DM31_MASK& map, int64_t minx, int64_t miny) {
  int64_t k = 0;
  for (int64_t i = 0; i < s->n; ++i) {
    const int64_t x = s->pos[2 * i] - minx, y = s->pos[2 * i + 1] - miny;
    const bool inside = x >= 0 && y >= 0 && x < map.i64Width && y < map.i64Height;
    if (inside && map.pu8Data[y * map.i64Pitch + x] == 255) continue;
    s->pos[2 * k] = s->pos[2 * i], s->pos[2 * k + 1] = s->pos[2 * i + 1], s->colour[k] = s->colour[i];
    ++k;
  }
  s->n = k;
}

// Eyes, mouth and everything outside the nose-centred ellipse, from a 16- or 95-point outline.
// The map covers the outline's bounding box only where it meets the reduced crop (rw x rh): every
// seed lies in the crop, and one host point far outside must not size the map.
void exclude_by_outline(MHandle h, Seeds* s, const QVL_POINT* pts, int64_t n, int64_t rw, int64_t rh) {
  int64_t minx = pts[0].x, maxx = pts[0].x, miny = pts[0].y, maxy = pts[0].y;
  for (int64_t i = 1; i < n; ++i) {
    minx = std::min<int64_t>(minx, pts[i].x), maxx = std::max<int64_t>(maxx, pts[i].x);
    miny = std::min<int64_t>(miny, pts[i].y), maxy = std::max<int64_t>(maxy, pts[i].y);
  }
  minx = std::max<int64_t>(minx, 0), miny = std::max<int64_t>(miny, 0);
  maxx = std::min(maxx, rw - 1), maxy = std::min(maxy, rh - 1);
  if (maxx < minx || maxy < miny) return;  // no seed can lie on the box
  DM31_MASK map{};
  if (DM31MaskCreate(h, &map, maxx - minx + 1, maxy - miny + 1) != 0) {
    DM31MaskRelease(h, &map);
    return;
  }
  // Points left of or above the map may now lie below its origin: clamped, they stay outside it.
  auto mv = [&](QVL_POINT p) {
    constexpr int64_t lo = INT32_MIN, hi = INT32_MAX;
    return QVL_POINT{static_cast<int32_t>(std::clamp(p.x - minx, lo, hi)),
                     static_cast<int32_t>(std::clamp(p.y - miny, lo, hi))};
  };
  auto box = [&](QVL_POINT a, QVL_POINT b, QVL_POINT c, QVL_POINT d) {
    const QVL_POINT q[4] = {mv(a), mv(b), mv(c), mv(d)};
    DM31FillPointsBox(q, map.pu8Data, map.i64Pitch, map.i64Width, map.i64Height);
  };
  // In 64 bits: host outline points may lie anywhere in the 32-bit range.
  auto eye16 = [&](QVL_POINT a, QVL_POINT c) {
    const int64_t mx = (int64_t{a.x} + c.x) / 2, my = (int64_t{a.y} + c.y) / 2;
    const int64_t qx = (int64_t{c.y} - a.y) / 4, qy = (int64_t{a.x} - c.x) / 4;
    auto pt = [](int64_t x, int64_t y) {
      constexpr int64_t lo = INT32_MIN, hi = INT32_MAX;
      return QVL_POINT{static_cast<int32_t>(std::clamp(x, lo, hi)), static_cast<int32_t>(std::clamp(y, lo, hi))};
    };
    box(a, pt(mx + qx, my + qy), c, pt(mx - qx, my - qy));
  };
  QVL_POINT L, R, K;
  if (n == 95) {
    box(pts[39], pts[42], pts[45], pts[48]);
    box(pts[51], pts[54], pts[57], pts[60]);
    box(pts[75], pts[78], pts[81], pts[84]);
    L = pts[3], R = pts[15], K = QVL_POINT{static_cast<int32_t>((int64_t{pts[67].x} + pts[70].x) / 2),
                                           static_cast<int32_t>((int64_t{pts[67].y} + pts[70].y) / 2)};
  } else {
    eye16(pts[0], pts[3]);
    eye16(pts[4], pts[7]);
    box(pts[8], pts[9], pts[10], pts[11]);
    L = pts[12], R = pts[13], K = pts[15];
  }
  // 128-bit: the points can span the whole 32-bit range. Distances are taken before the move, and
  // the centre is moved in 64 bits, so a clamp never shifts the ellipse.
  using i128 = __int128;
  auto sq = [](QVL_POINT a, QVL_POINT b) {
    const i128 dx = int64_t{a.x} - b.x, dy = int64_t{a.y} - b.y;
    return dx * dx + dy * dy;
  };
  const int64_t kx = K.x - minx, ky = K.y - miny;
  const i128 d = std::min(sq(L, K), sq(R, K)), e = (3 * d) >> 1;
  if (d > 0 && e > 0) {
    i128 wx, wy, T;
    if (d < e) wx = 256 * e / d, wy = 256, T = 256 * e;
    else wx = 256, wy = 256 * d / e, T = 256 * d;
    for (int64_t y = 0; y < map.i64Height; ++y)
      for (int64_t x = 0; x < map.i64Width; ++x) {
        const int64_t dx = x - kx, dy = y - ky;
        if (wx * dx * dx + wy * dy * dy > T) map.pu8Data[y * map.i64Pitch + x] = 255;
      }
  }
  remove_marked(s, map, minx, miny);
  DM31MaskRelease(h, &map);
}

}  // namespace

extern "C" {

int32_t DM31FillPointsBox(const QVL_POINT pts[4], uint8_t* plane, int64_t pitch, int64_t width, int64_t height) {
  int64_t minx = pts[0].x, maxx = pts[0].x, miny = pts[0].y, maxy = pts[0].y;
  for (int i = 1; i < 4; ++i) {
    minx = std::min<int64_t>(minx, pts[i].x), maxx = std::max<int64_t>(maxx, pts[i].x);
    miny = std::min<int64_t>(miny, pts[i].y), maxy = std::max<int64_t>(maxy, pts[i].y);
  }
  minx = std::max<int64_t>(minx, 0), miny = std::max<int64_t>(miny, 0);
  maxx = std::min(maxx, width), maxy = std::min(maxy, height);
  for (int64_t y = miny; y < maxy; ++y)
    for (int64_t x = minx; x < maxx; ++x) plane[y * pitch + x] = 255;
  return 0;
}

void DM31SortSeedsByKey(int16_t* pos, uint32_t* colours, int64_t* keys, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    int64_t best = i;
    for (int64_t j = i + 1; j < n; ++j)
      if (keys[j] < keys[best]) best = j;
    if (best == i) continue;
    std::swap(keys[i], keys[best]);
    std::swap(colours[i], colours[best]);
    std::swap(pos[2 * i], pos[2 * best]);
    std::swap(pos[2 * i + 1], pos[2 * best + 1]);
  }
}

void DM31ReduceImage(const DM31_IMG* src, DM31_IMG* dst, int64_t sx, int64_t sy) {
  if (!src || !dst || !dst->pu8Data || sx < 1 || sy < 1) return;
  const uint32_t f = src->u32Format;
  const bool packed = (f & 0xE0000000u) == 0x20000000u && (f & 0x10000000u) == 0;
  const bool averaged = f == DM31_FMT_UYVY || f == DM31_FMT_Y1VY0U;
  // dst is sized src / (sx, sy): a larger one is filled only where the source has whole blocks
  // (the averaged rows are read without bounds, and x * sx must stay inside the source).
  int64_t w = std::min<int64_t>(dst->i32Width, src->i32Width / sx);
  const int64_t h = std::min<int64_t>(dst->i32Height, src->i32Height / sy);
  if (packed && (w & 1)) --w;  // pixels of a packed pair come from consecutive blocks
  // Nothing to fill; past here sx <= src width and sy <= src height, so sx * sy fits.
  if (w < 1 || h < 1) return;
  if (f == DM31_FMT_YUYV && dst->u32Format == DM31_FMT_YUYV) {
    // Averaged: each luma over its block, the pair's chroma over the pairs of both blocks.
    const int64_t n = sx * sy;
    for (int64_t y = 0; y < h; ++y) {
      uint8_t* out = dst->pu8Data + y * dst->i32Pitch;
      for (int64_t x = 0; x < w; x += 2) {
        int64_t Y[2] = {0, 0}, U = 0, V = 0;
        for (int64_t j = 0; j < sy; ++j) {
          const uint8_t* row = src->pu8Data + (y * sy + j) * src->i32Pitch;
          for (int64_t i = 0; i < 2 * sx; ++i) {
            const int64_t c = x * sx + i;
            Y[i / sx] += row[2 * c];
            if ((c & 1) == 0) U += row[2 * c + 1], V += row[2 * c + 3];
          }
        }
        out[2 * x] = static_cast<uint8_t>(Y[0] / n), out[2 * x + 2] = static_cast<uint8_t>(Y[1] / n);
        out[2 * x + 1] = static_cast<uint8_t>(U / n), out[2 * x + 3] = static_cast<uint8_t>(V / n);
      }
    }
    return;
  }
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* out = dst->pu8Data + y * dst->i32Pitch;
    for (int64_t x = 0; x < w; ++x) {
      uint32_t c;
      if (averaged) {
        int64_t s[3] = {0, 0, 0};
        for (int64_t j = 0; j < sy; ++j)
          for (int64_t i = 0; i < sx; ++i) {
            const uint32_t p = DM31ImgGetPixel(src, x * sx + i, y * sy + j);
            s[0] += cy(p), s[1] += cu(p), s[2] += cv(p);
          }
        const int64_t a = sx * sy;
        c = static_cast<uint32_t>((s[0] / a) << 16 | (s[1] / a) << 8 | (s[2] / a));
      } else {
        c = DM31ImgGetPixel(src, x * sx, y * sy);
        if (f == DM31_FMT_BGR) c = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        if (f == DM31_FMT_RGB || f == DM31_FMT_BGR || f == DM31_FMT_RGB565) {
          uint32_t yuv = 0;
          DM31RGB2YUV(c, &yuv);
          c = yuv;
        }
      }
      out[3 * x] = static_cast<uint8_t>(cy(c));
      out[3 * x + 1] = static_cast<uint8_t>(cu(c));
      out[3 * x + 2] = static_cast<uint8_t>(cv(c));
    }
  }
}

int32_t DM31FaceMaskFromFaceRect(MHandle hMemMgr, const DM31_IMG* image, const QVL_RECT* rects, int64_t count,
                                 const int64_t* rolls, const FaceOutline95* outlines, int64_t sx, int64_t sy,
                                 DM31_MASK* mask) {
  if (!image || !mask || !mask->pu8Data || (count > 0 && !rects) || sx < 1 || sy < 1) return DM31_ERR_ARG;
  // The face crops are written into the mask at image position / scale.
  if (mask->i64Width < image->i32Width / sx || mask->i64Height < image->i32Height / sy) return DM31_ERR_SIZE;
  auto seeds = nce::mmem_new<Seeds>(hMemMgr);
  auto* pts = static_cast<QVL_POINT*>(MMemAlloc(hMemMgr, 95 * sizeof(QVL_POINT)));
  if (!seeds || !pts) {
    nce::mmem_delete(hMemMgr, seeds);
    MMemFree(hMemMgr, pts);
    return DM31_ERR_MEMORY;
  }
  const int64_t w = mask->i64Width, h = mask->i64Height, W = image->i32Width, H = image->i32Height;
  DM31MaskSet(mask, 0);
  mask->rcValid = QVL_RECT{0, 0, static_cast<int32_t>(w - 1), static_cast<int32_t>(h - 1)};
  DM31_IMG planar = *image;
  DM31ImgChunky2Plannar(&planar);
  DM31_IMG reduced{};
  int32_t rc = 0;
  // A scale past the frame leaves no face a crop (and would overflow the rounding below).
  const int64_t faces = sx > W || sy > H ? 0 : count;
  for (int64_t i = 0; i < faces && rc == 0; ++i) {
    const QVL_RECT& f = rects[i];
    const int64_t roll = rolls ? rolls[i] : 0;
    const int64_t fw = int64_t{f.right} - f.left, fh = int64_t{f.bottom} - f.top;
    int64_t mx, my;
    if (roll == 90 || roll == 270) mx = (fw * 10) / 32, my = fh / 8;
    else mx = fw / 8, my = (fh * 10) / 32;
    int64_t x0 = round_up(round_up(std::max<int64_t>(f.left - mx, 0), sx), 2);
    const int64_t y0 = round_up(round_up(std::max<int64_t>(f.top - my, 0), sy), 2);
    // The crop must start on a whole packing group; the power-of-two scale still divides x0.
    if (image->u32Format == DM31_FMT_Y8U4V4) x0 = round_up(x0, 8);
    const int64_t xe = (std::min<int64_t>(int64_t{f.right} + mx, W) / sx * sx) & ~int64_t{1};
    const int64_t ye = (std::min<int64_t>(int64_t{f.bottom} + my, H) / sy * sy) & ~int64_t{1};
    const int64_t rw = (xe - x0) / sx, rh = (ye - y0) / sy;
    // A face (partly) outside the frame may leave nothing to crop: it has no mask then.
    if (rw < 1 || rh < 1) continue;
    // Seed and growth positions are 16-bit.
    if (rw > 32768 || rh > 32768) {
      rc = DM31_ERR_SIZE;
      break;
    }
    DM31_IMG crop = planar;
    DM31ImgOffset(&crop, x0, y0);
    crop.i32Width = static_cast<int32_t>(xe - x0);
    crop.i32Height = static_cast<int32_t>(ye - y0);
    DM31ImgRelease(hMemMgr, &reduced);
    if ((rc = DM31ImgCreate(hMemMgr, &reduced, DM31_FMT_YUV, rw, rh)) != 0) break;
    std::memset(reduced.pu8Data, 0, static_cast<size_t>(reduced.i32Pitch) * rh);
    DM31ReduceImage(&crop, &reduced, sx, sy);
    const int64_t rl = (f.left - x0) / sx, rt = (f.top - y0) / sy, rr = (f.right - x0) / sx,
                  rb = (f.bottom - y0) / sy;
    int64_t np = 0;
    if (outlines) {
      np = std::clamp<int64_t>(outlines[i].lPtNum, 0, 95);
      for (int64_t k = 0; k < np; ++k)
        pts[k] = QVL_POINT{static_cast<int32_t>((outlines[i].pt[k].x - x0) / sx),
                           static_cast<int32_t>((outlines[i].pt[k].y - y0) / sy)};
    }
    // Seed grid inside the face ellipse.
    const int64_t stx = (rr - rl + 15) / 16, sty = (rb - rt + 15) / 16;
    const int64_t xs = rl + 2 * stx, xe2 = rr - 2 * stx;
    const int64_t cx = (xs + xe2) / 2, hx = xe2 - cx, cyy = (rt + rb) / 2, hy = rb - cyy;
    if (hx < 1 || hy < 1 || stx < 1 || sty < 1) continue;
    const int64_t kx = (int64_t{1} << 30) / (hx * hx), ky = (int64_t{1} << 30) / (hy * hy);
    Seeds& s = *seeds;
    s.n = 0;
    for (int64_t y = rt; y < rb; y += sty)
      for (int64_t x = xs; x < xe2 && s.n < kMaxSeeds; x += stx) {
        if (kx * (x - cx) * (x - cx) + ky * (y - cyy) * (y - cyy) > (int64_t{1} << 30)) continue;
        const uint32_t c = DM31ImgGetPixel(&reduced, x, y);
        if (!in_skin_box(c)) continue;
        s.pos[2 * s.n] = static_cast<int16_t>(x), s.pos[2 * s.n + 1] = static_cast<int16_t>(y);
        s.colour[s.n++] = c;
      }
    if (s.n == 0) {
      rc = DM31_ERR_NOSEED;
      break;
    }
    int64_t sum[3] = {0, 0, 0}, m = 0;
    for (int pass = 0; pass < 2 && m == 0; ++pass)
      for (int64_t k = 0; k < s.n; ++k)
        if (pass == 1 || cy(s.colour[k]) < 220) sum[0] += cy(s.colour[k]), sum[1] += cu(s.colour[k]),
                                                 sum[2] += cv(s.colour[k]), ++m;
    const uint32_t mean = static_cast<uint32_t>((sum[0] / m) << 16 | (sum[1] / m) << 8 | (sum[2] / m));
    if (np == 16 || np == 95) exclude_by_outline(hMemMgr, &s, pts, np, rw, rh);
    for (int64_t k = 0; k < s.n; ++k) s.key[k] = colour_distance(s.colour[k], mean);
    DM31SortSeedsByKey(s.pos, s.colour, s.key, s.n);
    if (s.n == 0) continue;
    const int64_t n2 = (9 * s.n) / 10;
    int64_t kk = 0;
    for (int64_t j = n2 - 1; j >= 0; --j)
      if (s.key[j] <= 512) {
        kk = j;
        break;
      }
    int64_t p = kk;
    for (int64_t j = kk; j < n2; ++j)
      if (cy(s.colour[j]) > 240) {
        s.pos[2 * p] = s.pos[2 * j], s.pos[2 * p + 1] = s.pos[2 * j + 1], s.colour[p] = s.colour[j];
        s.key[p] = s.key[j];
        ++p;
      }
    const int64_t kept = p + 1;
    // Growth ellipse: the inscribed ellipse stretched by sqrt(2) along the face's vertical.
    const int64_t ex = static_cast<int16_t>((rl + rr) / 2), ey = static_cast<int16_t>((rt + rb) / 2);
    const bool sideways = (roll >= 46 && roll <= 135) || (roll >= 226 && roll <= 315);
    // 128-bit: a face rectangle far beyond the frame makes these squares exceed 64 bits.
    using i128 = __int128;
    const i128 A = sideways ? 2 * i128{rr - ex} * (rr - ex) : i128{rr - ex} * (rr - ex);
    const i128 B = sideways ? i128{rb - ey} * (rb - ey) : 2 * i128{rb - ey} * (rb - ey);
    i128 wx, wy, T;
    if (A > B) wx = 64, wy = B ? 64 * A / B : 0, T = 64 * A;
    else wx = A ? 64 * B / A : 0, wy = 64, T = 64 * B;
    const int64_t npix = rw * rh;
    auto* stack = static_cast<int16_t*>(MMemAlloc(hMemMgr, static_cast<uint64_t>(npix) * 2 * sizeof(int16_t)));
    DM31_MASK visited{};
    const int32_t vrc = DM31MaskCreate(hMemMgr, &visited, rw, rh);
    if (!stack || vrc != 0) {
      MMemFree(hMemMgr, stack);
      DM31MaskRelease(hMemMgr, &visited);
      rc = vrc != 0 ? vrc : DM31_ERR_MEMORY;
      break;
    }
    const int64_t ox = x0 / sx, oy = y0 / sy;
    int64_t lastVisited = 2;
    for (int64_t k = 0; k < kept; ++k) {
      if (lastVisited > 1) DM31MaskSet(&visited, 0);
      lastVisited = 0;
      const uint32_t sc = s.colour[k];
      int64_t top = 0;
      stack[0] = s.pos[2 * k], stack[1] = s.pos[2 * k + 1], top = 1;
      while (top > 0) {
        --top;
        const int64_t x = stack[2 * top], y = stack[2 * top + 1];
        uint8_t& vis = visited.pu8Data[y * visited.i64Pitch + x];
        if (vis) continue;
        uint8_t& mval = mask->pu8Data[(y + oy) * mask->i64Pitch + (x + ox)];
        vis = 255;
        ++lastVisited;
        if (mval >= 220) continue;
        if (wx * (x - ex) * (x - ex) + wy * (y - ey) * (y - ey) >= T) continue;
        const int64_t v = 255 - colour_distance(DM31ImgGetPixel(&reduced, x, y), sc);
        if (v < mval || v < 64) continue;
        mval = static_cast<uint8_t>(v);
        if (top >= npix - 4) continue;
        auto push = [&](int64_t px, int64_t py) {
          if (visited.pu8Data[py * visited.i64Pitch + px]) return;
          stack[2 * top] = static_cast<int16_t>(px), stack[2 * top + 1] = static_cast<int16_t>(py), ++top;
        };
        if (y + 1 < rh) push(x, y + 1);
        if (x > 0) push(x - 1, y);
        if (x + 1 < rw) push(x + 1, y);
        if (y > 0) push(x, y - 1);
      }
    }
    MMemFree(hMemMgr, stack);
    DM31MaskRelease(hMemMgr, &visited);
  }
  if (rc == 0) mask->rcValid = QVL_RECT{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  DM31ImgRelease(hMemMgr, &reduced);
  nce::mmem_delete(hMemMgr, seeds);
  MMemFree(hMemMgr, pts);
  return rc;
}

}  // extern "C"
