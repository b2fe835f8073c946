// The slender-face warp's sampling positions, written from its formulas once for the tests'
// references of every layout: the strengths of a block, the terms of a destination row, and the
// source positions of a pixel and its mirrors (Q15 offsets from the block's centre).
#pragma once

#include <algorithm>
#include <cstdint>

#include "norvale/knt.h"

namespace knt_slender {

struct Warp {
  int w, h, w2, h2;
  int64_t code;
  bool upright;  // codes 1 and 4; codes 2 and 3 turn the face's axis along the rows
  int64_t stepX, stepY, invX, invY, k1, A, B;

  Warp(int width, int height, int64_t orientation, int64_t level)
      : w(width), h(height), w2(width >> 1), h2(height >> 1), code(orientation),
        upright(orientation == 1 || orientation == 4) {
    stepX = 0x10000 / w + 1, stepY = 0x10000 / h + 1;
    invX = KNT_Inverse(stepX), invY = KNT_Inverse(stepY);
    k1 = (invX * stepX) >> 15;
    const int64_t k = (level << 15) / 125;
    A = upright ? k >> 1 : k, B = upright ? k : k >> 1;
    if (upright) B = (invY * B) >> 20;
    else A = (invX * A) >> 20;
  }
};

// Destination row y of the lower half and its mirror row m.
struct Row {
  int y, m;
  int64_t yn, yy, rowOff, yB, yBase, aY, aM, bT;
};

inline Row row_terms(const Warp& W, int y) {
  Row r{};
  r.y = y, r.m = W.h - 1 - y;
  r.yn = W.stepY * (y - W.h2 + 1), r.yy = (r.yn * r.yn) >> 15;
  r.rowOff = ((r.yn - W.stepY) * W.invY) >> 15;
  r.yB = (W.B * r.yn) >> 15, r.yBase = r.yB + r.rowOff;
  const int64_t aPlus = (((W.A * ((r.yn >> 1) + 19661)) >> 15) * W.invX) >> 15;
  const int64_t aMinus = (((W.A * (((-r.yn) >> 1) + 19661)) >> 15) * W.invX) >> 15;
  r.aY = W.code == 4 ? aMinus : aPlus, r.aM = W.code == 4 ? aPlus : aMinus;
  r.bT = (((W.B * r.yn) >> 15) * W.invY) >> 15;
  return r;
}

// Destination column x of the right half on row r; the row ends where r2 passes the radius.
struct Col {
  int x, xl;  // xl = w - x, the mirror column
  int64_t xn, xx, r2, xOff;
};

inline Col col_terms(const Warp& W, const Row& r, int x) {
  Col c{};
  c.x = x, c.xl = W.w - x;
  c.xn = W.stepX * (x - W.w2 + 1), c.xx = (c.xn * c.xn) >> 15, c.r2 = r.yy + c.xx;
  c.xOff = W.k1 * (x - W.w2);
  return c;
}

// Upright kernels: the floor and the band beside the centre line; sy is the row offset of (x, y)
// (its mirror row samples at -sy), sY and sM the column offsets of rows y and m.
struct Upright {
  int64_t sy, sY, sM;
};

inline Upright upright_taps(const Row& r, const Col& c) {
  int64_t rr = std::max<int64_t>(c.r2, 19661);
  if (c.xx >= 6555 && c.xx <= 9829 && r.yy <= 1746) rr += (9830 - c.xx) >> 1;
  const int64_t tt = ((32768 - rr) * c.xn) >> 15;
  return {r.yBase - ((rr * r.yB) >> 15), c.xOff + ((tt * r.aY) >> 15), c.xOff + ((tt * r.aM) >> 15)};
}

// Turned kernels (codes 2 and 3): sx is the column offset of x (its mirror samples at -sx), sR and
// sL the row offsets of columns x and w - x.
struct Turned {
  int64_t sx, sR, sL;
};

inline Turned turned_taps(const Warp& W, const Row& r, const Col& c) {
  const int64_t tt = ((32768 - c.r2) * c.xn) >> 15, sx = c.xOff + ((tt * W.A) >> 15);
  const int64_t e = ((32768 - c.r2) * r.bT) >> 15;
  const int64_t sPlus = r.rowOff + ((((c.xn >> 1) + 19661) * e) >> 15), sMinus = sPlus - ((tt * r.bT) >> 15);
  return {sx, W.code == 2 ? sPlus : sMinus, W.code == 2 ? sMinus : sPlus};
}

}  // namespace knt_slender
