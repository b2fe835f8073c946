/*
 * Turns an RGB picture by quarter or half turns and packs it into one of several pixel layouts
 * behind a QSVL_OFFSCREEN header. Turn and TurnRect apply the same mapping, so a rectangle known
 * on the upright picture can be located on the turned one. MakeFrame packs the picture as given,
 * so turning comes first. The Frame it returns owns the buffers its header points into.
 */
#include "frames.h"

#include <algorithm>

namespace lmtest {

using nce::imageio::RgbImage;

RgbImage Turn(const RgbImage& img, int turn) {
  if (turn == 1) return img;
  RgbImage out;
  const int W = img.width, H = img.height;
  out.width = turn == 4 ? W : H;
  out.height = turn == 4 ? H : W;
  out.rgb.resize(static_cast<size_t>(W) * H * 3);
  for (int y2 = 0; y2 < out.height; ++y2)
    for (int x2 = 0; x2 < out.width; ++x2) {
      int x, y;
      // Maps each output pixel back to its source. With W = 10 and turn 2, output row 0 reads
      // source column 9.
      if (turn == 2) x = W - 1 - y2, y = x2;
      else if (turn == 3) x = y2, y = H - 1 - x2;
      else x = W - 1 - x2, y = H - 1 - y2;
      std::copy(img.pixel(x, y), img.pixel(x, y) + 3, out.rgb.begin() + (static_cast<size_t>(y2) * out.width + x2) * 3);
    }
  return out;
}

// Edges are inclusive, hence the - 1, and mirrored edges swap so that left <= right still holds.
// With W = 10 and turn 2, columns 2 to 4 become rows 5 to 7.
QVL_RECT TurnRect(QVL_RECT r, int W, int H, int turn) {
  switch (turn) {
    case 2: return {r.top, W - 1 - r.right, r.bottom, W - 1 - r.left};
    case 3: return {H - 1 - r.bottom, r.left, H - 1 - r.top, r.right};
    case 4: return {W - 1 - r.right, H - 1 - r.bottom, W - 1 - r.left, H - 1 - r.top};
    default: return r;
  }
}

Frame MakeFrame(const RgbImage& img, uint32_t fmt) {
  Frame fr;
  const int W = img.width, H = img.height;
  std::vector<uint8_t> Y(static_cast<size_t>(W) * H), U(Y.size()), V(Y.size());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = img.pixel(x, y);
      nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y[y * W + x], &U[y * W + x], &V[y * W + x]);
    }
  QSVL_OFFSCREEN& f = fr.f;
  f.u32PixelArrayFormat = fmt;
  f.i32Width = W;
  f.i32Height = H;
  switch (fmt) {
    case 0x501: case 0x502: case 0x503: case 0x504: {
      // Two pixels share four bytes, with chroma from the even one alone. W = 5 rounds up to a
      // pitch of 12, and the last pair's spare luma byte stays 128.
      const int pitch = ((W + 1) & ~1) * 2;
      fr.p0.assign(static_cast<size_t>(pitch) * H, 128);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          uint8_t* pair = &fr.p0[y * pitch + 4 * (x >> 1)];
          const bool lumaEven = fmt == 0x501 || fmt == 0x502;
          pair[(x & 1) * 2 + (lumaEven ? 0 : 1)] = Y[y * W + x];
          if (!(x & 1)) {
            // 0x502 and 0x504 carry the chroma bytes in the other order: Y V Y U and V Y U Y.
            const bool vFirst = fmt == 0x502 || fmt == 0x504;
            const int first = lumaEven ? 1 : 0, second = first + 2;
            const int u = vFirst ? second : first, v = vFirst ? first : second;
            pair[u] = U[y * W + x];
            pair[v] = V[y * W + x];
          }
        }
      f.pi32Pitch[0] = pitch;
      break;
    }
    case 0x201: {
      const int pitch = W * 3 + 1;
      fr.p0.assign(static_cast<size_t>(pitch) * H, 0);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const uint8_t* p = img.pixel(x, y);
          fr.p0[y * pitch + 3 * x] = p[2], fr.p0[y * pitch + 3 * x + 1] = p[1], fr.p0[y * pitch + 3 * x + 2] = p[0];
        }
      f.pi32Pitch[0] = pitch;
      break;
    }
    case 0xC01: {
      // Whole tiles, so that a side off the 16 grid (which the detector refuses) still fits.
      const int tilesX = (W + 15) >> 4, tilesY = (H + 15) >> 4;
      fr.p0.assign(static_cast<size_t>(tilesX) * tilesY * 512, 0);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          // Each tile takes 512 bytes, of which luma fills the first 256. With W = 40, three tiles
          // across, pixel (20, 18) lands in tile 4 at byte 4 * 512 + 2 * 16 + 4 = 2084.
          const int T = (x >> 4) + (y >> 4) * tilesX;
          fr.p0[static_cast<size_t>(T) * 512 + (y & 15) * 16 + (x & 15)] = Y[y * W + x];
        }
      f.pi32Pitch[0] = W;
      break;
    }
    default: {  // planar and semi-planar: luma plane plus chroma
      const int pitch = W + 3;
      fr.p0.assign(static_cast<size_t>(pitch) * H, 0);
      for (int y = 0; y < H; ++y) std::copy(&Y[y * W], &Y[y * W] + W, &fr.p0[y * pitch]);
      f.pi32Pitch[0] = pitch;
      if (fmt >= 0x801 && fmt <= 0x803) {
        // Rounding up makes room for the last sample of odd sizes: H = 5 gives 3 rows when halved,
        // the last taken from picture row 4.
        const int rows = fmt == 0x803 ? H : (H + 1) / 2, cp = ((W + 1) & ~1) + 2;
        fr.p1.assign(static_cast<size_t>(cp) * rows, 128);
        for (int r = 0; r < rows; ++r)
          for (int x = 0; x + 1 < W + 1 && x < W; x += 2) {
            const int sy = fmt == 0x803 ? r : 2 * r;
            const uint8_t u = U[sy * W + x], v = V[sy * W + x];
            fr.p1[r * cp + x] = fmt == 0x802 ? v : u;
            fr.p1[r * cp + x + 1] = fmt == 0x802 ? u : v;
          }
        f.ppu8Plane[1] = fr.p1.data();
        f.pi32Pitch[1] = cp;
      } else if (fmt >= 0x601 && fmt <= 0x603) {
        // Both planes stay at neutral 128, so these formats carry none of the picture's colour.
        fr.p1.assign(static_cast<size_t>(W) * H, 128);
        fr.p2.assign(static_cast<size_t>(W) * H, 128);
        f.ppu8Plane[1] = fr.p1.data();
        f.ppu8Plane[2] = fr.p2.data();
        f.pi32Pitch[1] = f.pi32Pitch[2] = W / 2;
      }
    }
  }
  // Returning fr keeps the vectors' storage, so the plane pointers stay valid; a copied Frame
  // would still point into the original's buffers.
  f.ppu8Plane[0] = fr.p0.data();
  return fr;
}

RgbImage Synthetic(int w, int h, uint8_t grey) {
  RgbImage img;
  img.width = w, img.height = h;
  img.rgb.assign(static_cast<size_t>(w) * h * 3, grey);
  return img;
}

}  // namespace lmtest
