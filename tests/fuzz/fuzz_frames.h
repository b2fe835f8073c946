// Pictures for the engine's fuzz targets: a crop of a test photo turned, mirrored, tiled and lit,
// laid out in any frame layout with the pitches the input picks. Each plane is its own allocation,
// so the sanitizers see its exact end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "norvale/qvl_types.h"
#include "tests/fuzz/fuzz_common.h"
#include "tools/imageio/image_io.h"

// Both colour forms of a picture at full resolution, row by row without padding, so pixel (x, y)
// is at y * w + x in all six vectors. Build picks from them what a layout needs.
struct Src {
  int w = 0, h = 0;
  std::vector<uint8_t> r, g, b, y, u, v;
};

// The crop (cx, cy, cw, ch) is in photo pixels and may reach past the photo. rot counts quarter
// turns, tx and ty must be at least 1, a gain of 64 is neutral, and a nonzero flat cuts the
// contrast to an eighth.
struct Scene {
  int photo, cx, cy, cw, ch, rot, mirror, tx, ty, gain, bias, flat;
};

// A w x h picture: the crop of the photo turned, mirrored, tiled tx x ty, with gain and bias.
inline Src MakeSrc(const Scene& s, int w, int h) {
  const nce::imageio::RgbImage& im = Photos()[s.photo];
  Src o;
  o.w = w, o.h = h;
  const size_t n = size_t(w) * h;
  o.r.resize(n), o.g.resize(n), o.b.resize(n), o.y.resize(n), o.u.resize(n), o.v.resize(n);
  // Kept at 1 or more, since the pixel loop takes remainders by them and divides by them. If the
  // width doesn't divide evenly, a partial tile follows: w 5 with tx 2 gives tiles of 2 and a last
  // column that starts a third.
  const int64_t tw = std::max(1, w / s.tx), th = std::max(1, h / s.ty);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t lx = x % tw, ly = y % th;
      // Mirrors within the tile and before the turn, so left and right are those of the finished
      // picture.
      if (s.mirror) lx = tw - 1 - lx;
      int64_t u, v;
      // Maps a tile pixel back to the crop, stretching the crop to fill the tile; turns 1 and 3
      // swap the axes. With rot 1, a 100 x 50 tile and a 200 x 400 crop, the top left pixel reads
      // u = 0, v = 99 * 400 / 100 = 396, near the crop's bottom left: a clockwise turn.
      switch (s.rot) {
        default:
        case 0: u = lx * s.cw / tw; v = ly * s.ch / th; break;
        case 1: u = ly * s.cw / th; v = (tw - 1 - lx) * s.ch / tw; break;
        case 2: u = (tw - 1 - lx) * s.cw / tw; v = (th - 1 - ly) * s.ch / th; break;
        case 3: u = (th - 1 - ly) * s.cw / th; v = lx * s.ch / tw; break;
      }
      // A crop that hangs over the photo repeats its border pixels instead of reading outside it.
      const int sx = int(std::clamp<int64_t>(s.cx + u, 0, im.width - 1));
      const int sy = int(std::clamp<int64_t>(s.cy + v, 0, im.height - 1));
      const uint8_t* p = im.pixel(sx, sy);
      // Flattening comes first, then gain, then bias. With flat set, gain 96 and bias 10, 200
      // becomes 128 + 72 / 8 = 137, then 205, then 215. The clamp keeps bright values from
      // wrapping round to dark ones.
      auto adj = [&](int c) {
        if (s.flat) c = 128 + (c - 128) / 8;
        return uint8_t(std::clamp(c * s.gain / 64 + s.bias, 0, 255));
      };
      const uint8_t R = adj(p[0]), G = adj(p[1]), B = adj(p[2]);
      const size_t i = size_t(y) * w + x;
      o.r[i] = R, o.g[i] = G, o.b[i] = B;
      // Converted from the adjusted colours, so RGB and YUV layouts of a scene show the same
      // light.
      nce::imageio::rgb_to_yuv(R, G, B, &o.y[i], &o.u[i], &o.v[i]);
    }
  return o;
}

// The plane pointers in f point into the vectors of the same object. A copied Frame would still
// point at the planes of the first one, so frames are filled through a pointer.
struct Frame {
  QSVL_OFFSCREEN f{};
  std::vector<uint8_t> plane[4];
  int64_t rowBytes[4]{};  // image bytes of a row of each plane
  int64_t rows[4]{};      // 0: plane unused
};

// A test on the range of the format codes: any code between the two ends, except 0x505, counts as
// packed 4:2:2.
inline bool Packed(uint32_t fmt) { return fmt >= QSVL_FMT_YUYV && fmt <= QSVL_FMT_Y1VY0U && fmt != 0x505; }

// Row bytes and rows of each plane. Packed 4:2:2 rows hold whole pixel pairs, also for odd widths.
inline void Geometry(uint32_t fmt, int w, int h, int64_t rb[4], int64_t rows[4]) {
  // Rounded up so that an odd last column or row still has chroma: 5 pixels need 3 samples, and a
  // packed row of 5 takes 12 bytes.
  const int64_t hw = (w + 1) / 2, hh = (h + 1) / 2;
  for (int k = 0; k < 4; ++k) rb[k] = rows[k] = 0;
  if (Packed(fmt)) {
    rb[0] = hw * 4, rows[0] = h;
    return;
  }
  switch (fmt) {
    case QSVL_FMT_I420: case QSVL_FMT_I420_SWAPPED: case QSVL_FMT_602:
      rb[0] = w, rows[0] = h, rb[1] = rb[2] = hw, rows[1] = rows[2] = hh; break;
    case QSVL_FMT_YUV422H:
      rb[0] = w, rows[0] = h, rb[1] = rb[2] = hw, rows[1] = rows[2] = h; break;
    case QSVL_FMT_YUV444Planar:
      rb[0] = rb[1] = rb[2] = w, rows[0] = rows[1] = rows[2] = h; break;
    case QSVL_FMT_NV12: case QSVL_FMT_NV21:
      rb[0] = w, rows[0] = h, rb[1] = hw * 2, rows[1] = hh; break;
    case QSVL_FMT_YUV422LP:
      rb[0] = w, rows[0] = h, rb[1] = hw * 2, rows[1] = h; break;
    case QSVL_FMT_B8G8R8: case QSVL_FMT_R8G8B8: case QSVL_FMT_YUV:
      rb[0] = 3 * int64_t(w), rows[0] = h; break;
    case QSVL_FMT_R5G6B5: case QSVL_FMT_B5G6R5:
      rb[0] = 2 * int64_t(w), rows[0] = h; break;
    case QSVL_FMT_GRAY:
      rb[0] = w, rows[0] = h; break;
    // Also catches any layout not listed above, so a new one needs its own case here and in Build.
    default:  // QSVL_FMT_B8G8R8A8
      rb[0] = 4 * int64_t(w), rows[0] = h; break;
  }
}

// Fills each plane before Build writes the picture, so afterwards it remains just in the bytes
// between rows.
constexpr uint8_t kPad = 0xA5;

// A frame whose pitches are its rows plus pad[k]; lastRowCut: each plane ends at its last image byte.
inline void Alloc(Frame* fr, uint32_t fmt, int w, int h, const int pad[4], bool lastRowCut, uint8_t fill) {
  Geometry(fmt, w, h, fr->rowBytes, fr->rows);
  fr->f = QSVL_OFFSCREEN{};
  fr->f.u32PixelArrayFormat = fmt;
  fr->f.i32Width = w;
  fr->f.i32Height = h;
  for (int k = 0; k < 4; ++k) {
    fr->plane[k].clear();
    // An unused plane keeps the null pointer and zero pitch from the reset of f above.
    if (!fr->rows[k]) continue;
    const int64_t pitch = fr->rowBytes[k] + pad[k];
    // With rows of 12 bytes, a padding of 4 and 3 rows, the plane takes 48 bytes, or 32 + 12 = 44
    // when cut.
    const size_t bytes = size_t(pitch * (fr->rows[k] - 1) + (lastRowCut ? fr->rowBytes[k] : pitch));
    fr->plane[k].assign(bytes, fill);
    fr->f.ppu8Plane[k] = fr->plane[k].data();
    fr->f.pi32Pitch[k] = int32_t(pitch);
  }
}

// The picture in the frame's layout.
inline void Build(Frame* fr, const Src& s, uint32_t fmt, const int pad[4], bool lastRowCut) {
  const int w = s.w, h = s.h;
  Alloc(fr, fmt, w, h, pad, lastRowCut, kPad);
  auto P = [&](int k, int64_t x, int64_t y) -> uint8_t& { return fr->plane[k][size_t(y * fr->f.pi32Pitch[k] + x)]; };
  // Repeats the last column or row where a chroma pair or block reaches past an odd edge: at width
  // 5, the pair that starts at column 4 takes column 4 again as its second pixel.
  auto at = [&](const std::vector<uint8_t>& c, int x, int y) {
    return c[size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)];
  };
  const int hw = (w + 1) / 2;
  if (Packed(fmt)) {
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < hw; ++i) {
        // The pair's chroma is that of its left pixel, not a mean of the two.
        const uint8_t y0 = at(s.y, 2 * i, y), y1 = at(s.y, 2 * i + 1, y), U = at(s.u, 2 * i, y), V = at(s.v, 2 * i, y);
        uint8_t q[4];
        switch (fmt) {
          case QSVL_FMT_YUYV: q[0] = y0, q[1] = U, q[2] = y1, q[3] = V; break;
          case QSVL_FMT_502: q[0] = y0, q[1] = V, q[2] = y1, q[3] = U; break;
          case QSVL_FMT_UYVY: q[0] = U, q[1] = y0, q[2] = V, q[3] = y1; break;
          case QSVL_FMT_504: q[0] = V, q[1] = y0, q[2] = U, q[3] = y1; break;
          default: q[0] = y1, q[1] = V, q[2] = y0, q[3] = U; break;  // QSVL_FMT_Y1VY0U
        }
        for (int j = 0; j < 4; ++j) P(0, 4 * i + j, y) = q[j];
      }
    return;
  }
  switch (fmt) {
    case QSVL_FMT_I420: case QSVL_FMT_I420_SWAPPED: case QSVL_FMT_602: case QSVL_FMT_YUV422H:
    case QSVL_FMT_YUV444Planar: {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) P(0, x, y) = s.y[size_t(y) * w + x];
      const bool full = fmt == QSVL_FMT_YUV444Planar;
      // Steps between chroma samples; each sample comes from the top left pixel of its block.
      // 4:2:0 steps by 2 both ways, 4:2:2 by 2 across only, and 4:4:4 by 1.
      const int sx = full ? 1 : 2, sy = (fmt == QSVL_FMT_YUV422H || full) ? 1 : 2;
      // The two planes are always 1 and 2, so 3 - ku is the one left for V.
      const int ku = fmt == QSVL_FMT_I420_SWAPPED ? 2 : 1, kv = 3 - ku;
      for (int y = 0; y < int(fr->rows[1]); ++y)
        for (int x = 0; x < int(fr->rowBytes[1]); ++x) {
          P(ku, x, y) = at(s.u, x * sx, y * sy);
          P(kv, x, y) = at(s.v, x * sx, y * sy);
        }
      break;
    }
    case QSVL_FMT_NV12: case QSVL_FMT_NV21: case QSVL_FMT_YUV422LP: {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) P(0, x, y) = s.y[size_t(y) * w + x];
      // YUV422LP has chroma for every row; the other two have it for every second one.
      const int sy = fmt == QSVL_FMT_YUV422LP ? 1 : 2;
      for (int y = 0; y < int(fr->rows[1]); ++y)
        for (int i = 0; i < hw; ++i) {
          const uint8_t U = at(s.u, 2 * i, y * sy), V = at(s.v, 2 * i, y * sy);
          P(1, 2 * i, y) = fmt == QSVL_FMT_NV21 ? V : U;
          P(1, 2 * i + 1, y) = fmt == QSVL_FMT_NV21 ? U : V;
        }
      break;
    }
    case QSVL_FMT_B8G8R8: case QSVL_FMT_R8G8B8: case QSVL_FMT_YUV: case QSVL_FMT_B8G8R8A8:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t i = size_t(y) * w + x;
          const int bp = fmt == QSVL_FMT_B8G8R8A8 ? 4 : 3;
          // a, b and c are the first three bytes of a pixel in memory order: blue, green, red
          // unless a line below changes them.
          uint8_t a = s.b[i], b = s.g[i], c = s.r[i];
          if (fmt == QSVL_FMT_R8G8B8) a = s.r[i], c = s.b[i];
          if (fmt == QSVL_FMT_YUV) a = s.y[i], b = s.u[i], c = s.v[i];
          P(0, bp * x, y) = a, P(0, bp * x + 1, y) = b, P(0, bp * x + 2, y) = c;
          if (bp == 4) P(0, bp * x + 3, y) = 255;
        }
      break;
    case QSVL_FMT_R5G6B5: case QSVL_FMT_B5G6R5:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t i = size_t(y) * w + x;
          // Keeps the top 5, 6 and 5 bits. R 200, G 100, B 50 become 25, 25 and 6, which pack to
          // 0xCB26.
          uint16_t r = s.r[i] >> 3, g = s.g[i] >> 2, b = s.b[i] >> 3;
          if (fmt == QSVL_FMT_B5G6R5) std::swap(r, b);
          const uint16_t q = uint16_t(r << 11 | g << 5 | b);
          // Low byte first, written byte by byte, so the layout doesn't depend on the host and an
          // odd pitch needs no aligned access.
          P(0, 2 * x, y) = uint8_t(q), P(0, 2 * x + 1, y) = uint8_t(q >> 8);
        }
      break;
    default:  // QSVL_FMT_GRAY
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) P(0, x, y) = s.y[size_t(y) * w + x];
      break;
  }
}

// The image bytes of a frame, plane by plane, without the padding.
inline std::vector<uint8_t> Image(const Frame& fr) {
  // With the pitch gone, two frames with the same picture but different padding give equal
  // results. Unused planes have no rows and add nothing.
  std::vector<uint8_t> o;
  for (int k = 0; k < 4; ++k)
    for (int64_t y = 0; y < fr.rows[k]; ++y) {
      const uint8_t* p = fr.plane[k].data() + y * fr.f.pi32Pitch[k];
      o.insert(o.end(), p, p + fr.rowBytes[k]);
    }
  return o;
}
