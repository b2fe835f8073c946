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

// Per-row constants of row y (below the centre) and its mirror row m = h - 1 - y.
struct SlimRow {
  int y, m;
  int64_t yn, yy, rowOff;
  int64_t yB, yBase;  // upright: vertical term of the model
  int64_t ay, am;     // upright: horizontal coefficients of rows y and m
  int64_t bT;         // rotated: vertical term along the rows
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

// How a row kernel writes chroma. 4:2:0 kernels: each row its own sample, on the rows that own a
// chroma row. Full-height chroma is kept at half vertical resolution: packed layouts write luma
// only on odd rows and, on even rows, each sampled pair into its row and the row below; planar
// and semi-planar 4:2:2 do the same from the rows whose mirror row is odd.
enum class ChromaRule { OwnRow, LumaOnly, RowPairs };

// The rule of a planar or semi-planar 4:2:2 row pair: pairs when the mirror row is odd.
inline bool full_height_pair_row(const SlimRow& row) { return (row.m & 1) != 0; }

// The chroma of destination pixel (xd, yd), from source pixel (xs, ys), under rule R. own: the
// row owns its chroma (OwnRow). RowPairs also copies the pair into row yd + 1 unless that is the
// view's last row, which the warp leaves as it is.
template <class T, ChromaRule R>
inline void put_chroma(const Planes& d, int xd, int yd, bool own, const Planes& s, int xs, int ys) {
  if constexpr (R == ChromaRule::OwnRow) {
    if (own) sample_chroma<T>(d, xd, yd, s, xs, ys);
  } else if constexpr (R == ChromaRule::RowPairs) {
    sample_chroma<T>(d, xd, yd, s, xs, ys);
    if (yd + 1 < d.h - 1) T::copy_chroma(d, xd, yd + 1, d, xd, yd);
  }
}

// Codes 1 and 4 for packed and planar layouts: horizontal and vertical displacement, bilinear.
template <class T, ChromaRule Rule>
void slender_upright_row(const Planes& s, const Planes& d, const Radial& g, const SlimRow& row) {
  const int w = g.w, w2 = g.w2, h2 = g.h2, y = row.y, m = row.m;
  const int64_t yy = row.yy, yB = row.yB, yBase = row.yBase, ay = row.ay, am = row.am;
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
    *T::luma(d, x, y) = static_cast<uint8_t>(sample_luma<T>(s, c, c + 1, r, r + 1, fx, fy));
    *T::luma(d, xl, y) = static_cast<uint8_t>(sample_luma<T>(s, w - c - 1, w - c, r, r + 1, 32768 - fx, fy));
    *T::luma(d, x, m) = static_cast<uint8_t>(sample_luma<T>(s, cm, cm + 1, R, R - 1, fxm, fy));
    *T::luma(d, xl, m) = static_cast<uint8_t>(sample_luma<T>(s, w - cm - 1, w - cm, R, R - 1, 32768 - fxm, fy));
    if (x & 1) {
      put_chroma<T, Rule>(d, x, y, chromaY, s, c, r);
      put_chroma<T, Rule>(d, x, m, chromaM, s, cm, R);
    }
    if (xl & 1) {
      put_chroma<T, Rule>(d, xl, y, chromaY, s, w - c - 1, r);
      put_chroma<T, Rule>(d, xl, m, chromaM, s, w - cm - 1, R);
    }
  }
}

// Codes 2 and 3 (the face's vertical axis along the rows), packed and planar: both displacements.
template <class T, ChromaRule Rule>
void slender_rotated_row(const Planes& s, const Planes& d, const Radial& g, const SlimRow& row, int64_t code) {
  const int w = g.w, w2 = g.w2, h2 = g.h2, y = row.y, m = row.m;
  const int64_t yy = row.yy, rowOff = row.rowOff, bT = row.bT;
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
    *T::luma(d, x, y) = static_cast<uint8_t>(sample_luma<T>(s, c, c + 1, rR, rR + 1, fx, sR & 0x7fff));
    *T::luma(d, xl, y) = static_cast<uint8_t>(sample_luma<T>(s, cl, cl + 1, rL, rL + 1, fxl, sL & 0x7fff));
    *T::luma(d, x, m) = static_cast<uint8_t>(sample_luma<T>(s, c, c + 1, mR, mR + 1, fx, (-sR) & 0x7fff));
    *T::luma(d, xl, m) = static_cast<uint8_t>(sample_luma<T>(s, cl, cl + 1, mL, mL + 1, fxl, (-sL) & 0x7fff));
    if (x & 1) {
      put_chroma<T, Rule>(d, x, y, chromaY, s, c, rR);
      put_chroma<T, Rule>(d, x, m, chromaM, s, c, mR);
    }
    if (xl & 1) {
      put_chroma<T, Rule>(d, xl, y, chromaY, s, cl, rL);
      put_chroma<T, Rule>(d, xl, m, chromaM, s, cl, mL);
    }
  }
}

// Semi-planar, codes 1 and 4: horizontal displacement only; linear at quality 2, nearest at 1.
template <class T, ChromaRule Rule>
void kntProcessOneRow_YUV_LP_Slimface_0(const Planes& s, const Planes& d, const Radial& g, const SlimRow& row,
                                        int64_t quality) {
  const int w = g.w, w2 = g.w2, y = row.y, m = row.m;
  const int64_t yy = row.yy, ay = row.ay, am = row.am;
  auto put = [&](int xd, int rw, int c0, int c1, int64_t f, int cn) {
    if (quality >= 2) {
      *T::luma(d, xd, rw) = static_cast<uint8_t>(sample_luma<T>(s, c0, c1, rw, rw, f, 0));
    } else {
      *T::luma(d, xd, rw) = *T::luma(s, clampi(cn, 0, w - 1), rw);
    }
  };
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
      put_chroma<T, Rule>(d, x, y, chromaY, s, c, y);
      put_chroma<T, Rule>(d, x, m, chromaM, s, cm, m);
    }
    if (quality >= 2 || (xl & 1)) {
      put_chroma<T, Rule>(d, xl, y, chromaY, s, w - c - 1, y);
      put_chroma<T, Rule>(d, xl, m, chromaM, s, w - cm - 1, m);
    }
  }
}

// Semi-planar, codes 2 and 3: vertical displacement only; nearest rows for 4:2:0 video frames.
template <class T, ChromaRule Rule>
void slender_semi_rotated_row(const Planes& s, const Planes& d, const Radial& g, const SlimRow& row, int64_t code,
                              bool nearest) {
  const int w = g.w, h = g.h, w2 = g.w2, h2 = g.h2, y = row.y, m = row.m;
  const int64_t yy = row.yy, rowOff = row.rowOff, bT = row.bT;
  auto put = [&](int xd, int rw, int r0, int r1, int64_t f) {
    if (nearest) {
      *T::luma(d, xd, rw) = *T::luma(s, xd, clampi(r0, 0, h - 1));
    } else {
      *T::luma(d, xd, rw) = static_cast<uint8_t>(sample_luma<T>(s, xd, xd, r0, r1, 0, f));
    }
  };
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
      put_chroma<T, Rule>(d, x, y, chromaY, s, x, rR);
      put_chroma<T, Rule>(d, x, m, chromaM, s, x, mR);
    }
    if (xl & 1) {
      put_chroma<T, Rule>(d, xl, y, chromaY, s, xl, rL);
      put_chroma<T, Rule>(d, xl, m, chromaM, s, xl, mL);
    }
  }
}

// Strengths of the drivers: the model's vertical term (divided by 32) goes to pixels along the
// face's vertical axis; the other strength is used as it is.
Radial radial_of(const KntModelState& m, int w, int h, int64_t code) {
  Radial g{m.stepX, m.stepY, m.invX, m.invY, (m.invX * m.stepX) >> 15, m.strengthA, m.strengthB,
           w, h, w >> 1, h >> 1};
  if (code == 1 || code == 4) {
    g.B = (g.invY * g.B) >> 20;
  } else {
    g.A = (g.invX * g.A) >> 20;
  }
  return g;
}

SlimRow row_of(const Radial& g, int y, int64_t code) {
  SlimRow row{};
  row.y = y;
  row.m = g.h - 1 - y;
  row.yn = g.stepY * (y - g.h2 + 1);
  row.yy = (row.yn * row.yn) >> 15;
  row.rowOff = ((row.yn - g.stepY) * g.invY) >> 15;
  if (code == 1 || code == 4) {
    row.yB = (g.B * row.yn) >> 15;
    row.yBase = row.yB + row.rowOff;
    const int64_t aPlus = (((g.A * ((row.yn >> 1) + 19661)) >> 15) * g.invX) >> 15;
    const int64_t aMinus = (((g.A * (((-row.yn) >> 1) + 19661)) >> 15) * g.invX) >> 15;
    row.ay = code == 4 ? aMinus : aPlus;
    row.am = code == 4 ? aPlus : aMinus;
  } else {
    row.bT = (((g.B * row.yn) >> 15) * g.invY) >> 15;
  }
  return row;
}

// Progress after every h >> 4 rows: percent runs from lo towards hi of the range word as the rows
// move out from the centre; a non-zero answer cancels the warp.
bool progress_stops(KntProgressFn progress, int64_t user, int64_t range, int y, int h, int done) {
  const int every = h >> 4;
  if (!progress || every <= 0 || done % every != 0) return false;
  const int64_t lo = range & 0xffff, hi = range >> 16;
  return progress((lo + ((hi - lo) * (2 * int64_t{y} - h)) / h), user) != 0;
}

Planes planes3(uint8_t* p0, int64_t pitch0, uint8_t* p1, uint8_t* p2, int64_t pitch12, int w, int h) {
  return Planes{{p0, p1, p2}, {pitch0, pitch12, pitch12}, w, h};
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

namespace {

// Packed row kernels: First for odd rows (luma only), Second for even rows (luma, and chroma
// into the row pair).
using PackedKernel = void (*)(const Planes&, const Planes&, const Radial&, const SlimRow&);

void kntProcessOneRow_YUYV_SlimfaceFirst(const Planes& s, const Planes& d, const Radial& g, const SlimRow& r) {
  slender_upright_row<FmtYuyv, ChromaRule::LumaOnly>(s, d, g, r);
}
void kntProcessOneRow_YUYV_SlimfaceSecond(const Planes& s, const Planes& d, const Radial& g, const SlimRow& r) {
  slender_upright_row<FmtYuyv, ChromaRule::RowPairs>(s, d, g, r);
}
void kntProcessOneRow_YUYV_SlimfaceFirst_90(const Planes& s, const Planes& d, const Radial& g, const SlimRow& r) {
  slender_rotated_row<FmtYuyv, ChromaRule::LumaOnly>(s, d, g, r, 2);
}
void kntProcessOneRow_YUYV_SlimfaceSecond_90(const Planes& s, const Planes& d, const Radial& g, const SlimRow& r) {
  slender_rotated_row<FmtYuyv, ChromaRule::RowPairs>(s, d, g, r, 2);
}
void kntProcessOneRow_YUYV_SlimfaceFirst_270(const Planes& s, const Planes& d, const Radial& g, const SlimRow& r) {
  slender_rotated_row<FmtYuyv, ChromaRule::LumaOnly>(s, d, g, r, 3);
}
void kntProcessOneRow_YUYV_SlimfaceSecond_270(const Planes& s, const Planes& d, const Radial& g, const SlimRow& r) {
  slender_rotated_row<FmtYuyv, ChromaRule::RowPairs>(s, d, g, r, 3);
}
void kntProcessOneRow_YVYU_SlimfaceFirst(const Planes& s, const Planes& d, const Radial& g, const SlimRow& r) {
  slender_upright_row<FmtY1vy0u, ChromaRule::LumaOnly>(s, d, g, r);
}
void kntProcessOneRow_YVYU_SlimfaceSecond(const Planes& s, const Planes& d, const Radial& g, const SlimRow& r) {
  slender_upright_row<FmtY1vy0u, ChromaRule::RowPairs>(s, d, g, r);
}
void kntProcessOneRow_YVYU_SlimfaceFirst_90(const Planes& s, const Planes& d, const Radial& g, const SlimRow& r) {
  slender_rotated_row<FmtY1vy0u, ChromaRule::LumaOnly>(s, d, g, r, 2);
}
void kntProcessOneRow_YVYU_SlimfaceSecond_90(const Planes& s, const Planes& d, const Radial& g, const SlimRow& r) {
  slender_rotated_row<FmtY1vy0u, ChromaRule::RowPairs>(s, d, g, r, 2);
}
void kntProcessOneRow_YVYU_SlimfaceFirst_270(const Planes& s, const Planes& d, const Radial& g, const SlimRow& r) {
  slender_rotated_row<FmtY1vy0u, ChromaRule::LumaOnly>(s, d, g, r, 3);
}
void kntProcessOneRow_YVYU_SlimfaceSecond_270(const Planes& s, const Planes& d, const Radial& g, const SlimRow& r) {
  slender_rotated_row<FmtY1vy0u, ChromaRule::RowPairs>(s, d, g, r, 3);
}

// [byte order][upright, code 2, code 3][odd row, even row]
constexpr PackedKernel kPackedKernels[2][3][2] = {
    {{kntProcessOneRow_YUYV_SlimfaceFirst, kntProcessOneRow_YUYV_SlimfaceSecond},
     {kntProcessOneRow_YUYV_SlimfaceFirst_90, kntProcessOneRow_YUYV_SlimfaceSecond_90},
     {kntProcessOneRow_YUYV_SlimfaceFirst_270, kntProcessOneRow_YUYV_SlimfaceSecond_270}},
    {{kntProcessOneRow_YVYU_SlimfaceFirst, kntProcessOneRow_YVYU_SlimfaceSecond},
     {kntProcessOneRow_YVYU_SlimfaceFirst_90, kntProcessOneRow_YVYU_SlimfaceSecond_90},
     {kntProcessOneRow_YVYU_SlimfaceFirst_270, kntProcessOneRow_YVYU_SlimfaceSecond_270}},
};

// Row functions: choose the kernel of the layout and orientation for one row pair.
void kntDistortSlimfaceRow_YUVChunky(const Planes& s, const Planes& d, const Radial& g, const SlimRow& row,
                                     int64_t code, int64_t byteOrder) {
  const int turn = code == 2 ? 1 : (code == 3 ? 2 : 0);
  kPackedKernels[byteOrder ? 1 : 0][turn][(row.y & 1) ? 0 : 1](s, d, g, row);
}

void kntDistortSlimfaceRow_YUVPlanar(const Planes& s, const Planes& d, const Radial& g, const SlimRow& row,
                                     int64_t code, uint32_t format) {
  auto run = [&]<class T, ChromaRule Rule>() {
    if (code == 1 || code == 4) {
      slender_upright_row<T, Rule>(s, d, g, row);
    } else {
      slender_rotated_row<T, Rule>(s, d, g, row, code);
    }
  };
  if (format != 0x603) {
    run.template operator()<FmtI420, ChromaRule::OwnRow>();
  } else if (full_height_pair_row(row)) {
    run.template operator()<FmtI422H, ChromaRule::RowPairs>();
  } else {
    run.template operator()<FmtI422H, ChromaRule::LumaOnly>();
  }
}

void kntDistortSlimfaceRow_YUV_LP(const Planes& s, const Planes& d, const Radial& g, const SlimRow& row,
                                  int64_t code, uint32_t format, int64_t quality) {
  const bool upright = code == 1 || code == 4;
  auto run = [&]<class T, ChromaRule Rule>() {
    if (upright) {
      kntProcessOneRow_YUV_LP_Slimface_0<T, Rule>(s, d, g, row, quality);
    } else {
      slender_semi_rotated_row<T, Rule>(s, d, g, row, code, quality == 1 && (format == 0x801 || format == 0x802));
    }
  };
  if (format != 0x803) {
    run.template operator()<FmtNv, ChromaRule::OwnRow>();
  } else if (!full_height_pair_row(row)) {
    run.template operator()<FmtLp422, ChromaRule::LumaOnly>();
  } else if (upright && quality < 2) {
    // The video upright kernel samples odd columns only and writes just the row itself.
    run.template operator()<FmtLp422, ChromaRule::OwnRow>();
  } else {
    run.template operator()<FmtLp422, ChromaRule::RowPairs>();
  }
}

}  // namespace

int32_t kntDistortSlimface_YUVChunky(MHandle, KntModelState* model, uint8_t* src, int64_t w, int64_t h,
                                     int64_t srcPitch, uint8_t* dst, int64_t dstPitch, int64_t code,
                                     int64_t byteOrder, KntProgressFn progress, int64_t user, int64_t range) {
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  const Planes s = planes3(src, srcPitch, nullptr, nullptr, 0, iw, ih);
  const Planes d = dst ? planes3(dst, dstPitch, nullptr, nullptr, 0, iw, ih) : s;
  const Radial g = radial_of(*model, iw, ih, code);
  int done = 0;
  for (int y = g.h2; y < ih - 1; ++y) {
    kntDistortSlimfaceRow_YUVChunky(s, d, g, row_of(g, y, code), code, byteOrder);
    if (progress_stops(progress, user, range, y, ih, ++done)) return KNT_ERR_CANCELLED;
  }
  return KNT_OK;
}

int32_t kntDistortSlimface_YUVPlanar(MHandle, KntModelState* model, uint8_t* srcY, int64_t srcPitchY, uint8_t* srcU,
                                     uint8_t* srcV, int64_t srcPitchC, int64_t w, int64_t h, uint32_t format,
                                     uint8_t* dstY, int64_t dstPitchY, uint8_t* dstU, uint8_t* dstV,
                                     int64_t dstPitchC, int64_t code, KntProgressFn progress, int64_t user,
                                     int64_t range) {
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  const Planes s = planes3(srcY, srcPitchY, srcU, srcV, srcPitchC, iw, ih);
  const Planes d = dstY ? planes3(dstY, dstPitchY, dstU, dstV, dstPitchC, iw, ih) : s;
  const Radial g = radial_of(*model, iw, ih, code);
  int done = 0;
  for (int y = g.h2; y < ih - 1; ++y) {
    kntDistortSlimfaceRow_YUVPlanar(s, d, g, row_of(g, y, code), code, format);
    if (progress_stops(progress, user, range, y, ih, ++done)) return KNT_ERR_CANCELLED;
  }
  return KNT_OK;
}

int32_t kntDistortSlimface_YUV_LP(MHandle, KntModelState* model, const QVL_RECT*, uint8_t* srcY, int64_t srcPitchY,
                                  uint8_t* srcC, int64_t srcPitchC, int64_t w, int64_t h, uint32_t format,
                                  uint8_t* dstY, int64_t dstPitchY, uint8_t* dstC, int64_t dstPitchC, int64_t code,
                                  int64_t quality) {
  const int iw = static_cast<int>(w), ih = static_cast<int>(h);
  const Planes s = planes3(srcY, srcPitchY, srcC, nullptr, srcPitchC, iw, ih);
  const Planes d = dstY ? planes3(dstY, dstPitchY, dstC, nullptr, dstPitchC, iw, ih) : s;
  const Radial g = radial_of(*model, iw, ih, code);
  for (int y = g.h2; y < ih - 1; ++y)
    kntDistortSlimfaceRow_YUV_LP(s, d, g, row_of(g, y, code), code, format, quality);
  return KNT_OK;
}

int32_t run_slender(KntContext* ctx, QSVL_OFFSCREEN* view, QSVL_OFFSCREEN* dst, int64_t level) {
  KntModelState* m = ctx->model;
  kntInitSharpChin(level, m);
  m->update = kntUpdateValueSharpChin;
  return kntCallForModel(ctx->hMemMgr, m, &m->face, view, dst, knt_bpp(view->u32PixelArrayFormat), 1,
                         ctx->quality, level, view->u32PixelArrayFormat);
}

}  // namespace nce::reshape
