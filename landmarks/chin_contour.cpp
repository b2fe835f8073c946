// Chin and cheek contour on the upright stage-2 copy: radial luma and chroma-difference edges,
// a row profile under the mouth for the chin, a slanted template along each cheek band for
// contour candidates, chosen by nearness to the face axis or (B,G,R copies) by curve fits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "landmarks/qmfb_internal.h"
#include "landmarks/tavrel_imgproc.h"

namespace tvl {
namespace {

// Places the chin in P[14] and the cheek points in P[12] and P[13], starting from points already
// in P. Each search band is extracted as three channels, split into a first-channel plane and a
// signed chroma-difference plane, and turned into gradients that are merged into one edge map
// around a centre. The chin goes first because the cheek curve fits start from it; the left cheek
// then precedes the right. The bands share one arena that is rewound between them, while planes
// and profiles are allocated from the memory handle. Once the arena exists, an early exit still
// leaves estimates in all three points.
enum ExtractKind { kGray, kYuyv, kUyvy, kRgb };

// A format code not listed is read as YUYV, so a new layout needs its case here. The kind also
// decides how several cheek candidates are told apart: kRgb gets the curve fit, the others
// nearness to the axis.
ExtractKind KindOf(uint32_t format) {
  switch (format) {
    case 0x701: return kGray;
    case 0x503: case 0x504: return kUyvy;
    case 0x201: return kRgb;
    default: return kYuyv;  // 0x501, 0x502, 0x801..0x803
  }
}

// Three-channel region of the copy (columns x0..x1, rows y0..y1), or null.
qfImage* Extract(ExtractKind kind, const uint8_t* copy, int32_t cols, int32_t rows, int32_t bpp, int32_t x0, int32_t y0,
                 int32_t x1, int32_t y1, qfMemManager* arena) {
  // Both corners are inclusive: callers size their planes as x1 - x0 + 1 by y1 - y0 + 1 and index
  // them with that width.
  const QVL_RECT r{x0, y0, x1, y1};
  switch (kind) {
    case kGray: return qmfb_ExtractRegionGray(copy, cols, rows, bpp, &r, arena);
    case kYuyv: return qmfb_ExtractRegionYUYV(copy, cols, rows, bpp, &r, arena);
    case kUyvy: return qmfb_ExtractRegionUYVY(copy, cols, rows, bpp, &r, arena);
    default: return qmfb_ExtractRegionRGB(copy, cols, rows, bpp, &r, arena);
  }
}

// lp holds channel 0 and cd channel 1 minus channel 2. The difference runs from -255 to 255, hence
// 16-bit signed samples. Check ok() before touching either buffer.
struct Planes {
  MBuf<int16_t> lp, cd;
  bool ok() const { return lp.ok() && cd.ok(); }
};

// Source rows are stepped by rowBytes, which may include padding, but the planes are packed at
// exactly width samples per row. A pixel {90, 140, 120} gives lp 90 and cd 20.
Planes Split(MHandle h, const qfImage* r) {
  Planes p;
  const size_t n = static_cast<size_t>(r->width) * r->height;
  p.lp = MBuf<int16_t>(h, n);
  p.cd = MBuf<int16_t>(h, n);
  if (!p.ok()) return p;
  for (int32_t y = 0; y < r->height; ++y)
    for (int32_t x = 0; x < r->width; ++x) {
      const uint8_t* px = r->data + static_cast<ptrdiff_t>(y) * r->rowBytes + 3 * x;
      p.lp[y * r->width + x] = px[0];
      p.cd[y * r->width + x] = static_cast<int16_t>(px[1] - px[2]);
    }
  return p;
}

// Radial edges of chroma and luma gradients of a w x h plane pair, combined.
// Empty when a buffer cannot be allocated.
MBuf<int16_t> CombinedEdges(MHandle hm, const Planes& p, int32_t w, int32_t h, int32_t step, int32_t cx, int32_t cy) {
  // The gradients lose step samples on every side, so cx and cy must be given in this smaller
  // grid: band coordinate minus step. Callers must pass w and h above 2 * step.
  const int32_t gw = w - 2 * step, gh = h - 2 * step;
  const size_t n = static_cast<size_t>(gw) * gh;
  MBuf<int16_t> cgx(hm, n), cgy(hm, n), lgx(hm, n), lgy(hm, n), out(hm, n);
  if (!cgx.ok() || !cgy.ok() || !lgx.ok() || !lgy.ok() || !out.ok()) return MBuf<int16_t>();
  qmfb_GradientXY16s(p.cd.data(), cgx.data(), cgy.data(), w, h, step);
  qmfb_GradientXY16s(p.lp.data(), lgx.data(), lgy.data(), w, h, step);
  // A failed combination gives the same empty buffer as a failed allocation, and callers answer
  // both with the memory code.
  if (qmfb_CombineRadialEdges(hm, cgx.data(), cgy.data(), lgx.data(), lgy.data(), out.data(), cx, cy, gw, gh, nullptr) !=
      QMFB_OK)
    return MBuf<int16_t>();
  return out;
}

}  // namespace

// Central differences over 2 * s samples. Output (x, y) belongs to source (x + s, y + s), and the
// output is packed at w - 2 * s columns. Halving keeps the result in 16 bits: even 32767 -
// (-32768) becomes 32767.
void qmfb_GradientXY16s(const int16_t* S, int16_t* gx, int16_t* gy, int32_t w, int32_t h, int32_t s) {
  const int32_t ow = w - 2 * s, oh = h - 2 * s;
  for (int32_t y = 0; y < oh; ++y)
    for (int32_t x = 0; x < ow; ++x) {
      gx[y * ow + x] = static_cast<int16_t>((S[(y + s) * w + x + 2 * s] - S[(y + s) * w + x]) / 2);
      gy[y * ow + x] = static_cast<int16_t>((S[(y + 2 * s) * w + x + s] - S[y * w + x + s]) / 2);
    }
}

// Keeps the gradient component along the line to (cx, cy), in either direction, and returns the
// largest value written. Pixels that fail the test are not written, so out should be zeroed
// beforehand if they are to read as no edge.
int32_t qmfb_RadialEdge(int32_t w, int32_t h, int32_t cx, int32_t cy, const int16_t* gx, const int16_t* gy,
                        int16_t* out) {
  int32_t best = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int64_t vx = cx - x, vy = cy - y, gxv = gx[y * w + x], gyv = gy[y * w + x];
      const int64_t r2 = vx * vx + vy * vy, dot = vx * gxv + vy * gyv;
      // Compares squared cosines, 955/1024 being an angle of about 15 degrees, so no root is
      // needed for rejected pixels. With offset (10, 0), gradient (20, 5) passes, 40000 against
      // 39636, and yields 200 / 10 = 20; gradient (20, 6) fails against 40662. The r2 test skips
      // the centre itself, which has no direction.
      if (r2 != 0 && dot * dot > (((gxv * gxv + gyv * gyv) * 955 * r2) >> 10)) {
        const int32_t v = static_cast<int32_t>(std::llabs(dot) / std::max<int64_t>(static_cast<int64_t>(std::sqrt(static_cast<double>(r2))), 1));
        out[y * w + x] = static_cast<int16_t>(std::min(v, 32767));
        best = std::max(best, static_cast<int32_t>(out[y * w + x]));
      }
    }
  return best;
}

// Reads P[0], P[2] to P[4], P[6] to P[8] and P[10]; writes P[12] to P[14]. total is the percentage
// already done when the step starts, and a nonzero answer from progress cancels it. cols and rows
// must be at least 1 for the clamps to hold.
int32_t qmfb_LocateChinAndContour(MHandle hMemMgr, const uint8_t* copy, int32_t cols, int32_t rows, int32_t bpp,
                                  uint32_t format, const QVL_RECT& /*region*/, QVL_POINT* P, QMFB_FNPROGRESS progress,
                                  void* user, int32_t total) {
  const int32_t lex = (P[0].x + P[3].x + 1) >> 1, ley = (P[0].y + P[3].y + 1) >> 1;
  const int32_t rex = (P[4].x + P[7].x + 1) >> 1, rey = (P[4].y + P[7].y + 1) >> 1;
  const int32_t Ey = ley + rey;
  const int32_t mx = (P[8].x + P[10].x + 1) >> 1, my = (P[8].y + P[10].y + 1) >> 1;
  // The axis column averages the middle of P[8] and P[10] with the middle of the two upper pairs,
  // so a tilted face gets a column between both.
  const int32_t ax = (mx + ((lex + rex) >> 1) + 1) >> 1;
  const int32_t ex = ((P[4].x + P[6].x + 1) >> 1) - ((P[0].x + P[2].x + 1) >> 1);
  const int32_t ey = ((P[4].y + P[6].y + 1) >> 1) - ((P[0].y + P[2].y + 1) >> 1);
  const int32_t D = static_cast<int32_t>(std::sqrt(static_cast<double>(ex) * ex + static_cast<double>(ey) * ey));
  // The cheek row lies nine tenths of the way from the upper pairs' mean row down to my. Ey is the
  // sum of two rows, hence the halving: rows 100 and 100 with my 200 give (1800 + 100 + 5) / 10 =
  // 190.
  const int32_t cr = std::clamp((9 * my + (Ey >> 1) + 5) / 10, 0, rows - 1);
  const int32_t q = (17 * D) / 20;
  // The cheek points are never left as the placeholders they came in as: without a search
  // they take the middles of their bands on the cheek row.
  auto cheekEstimate = [&]() {
    P[12] = {std::clamp(P[8].x - (2 * q) / 3, 0, cols - 1), cr};
    P[13] = {std::clamp(P[10].x + (2 * q) / 3, 0, cols - 1), cr};
  };

  // The chin is sought 0.45 to 0.85 D below my. Where the copy ends first, the band is pulled up
  // to keep three rows: my 200, D 100 and 240 rows turn 245..285 into 237..239.
  int32_t ylo = static_cast<int32_t>(my + 0.45 * D + 0.5), yhi = static_cast<int32_t>(my + 0.85 * D + 0.5);
  if (yhi >= rows) {
    yhi = rows - 1;
    if (ylo >= rows - 2) ylo = rows - 3;
  }
  if (ylo >= rows) {
    ylo = my;
    if (yhi - 1 <= my) yhi = my - 2;
  }
  ylo = std::max(ylo, 0);
  const int32_t bx0 = std::max(P[8].x, 0), bx1 = std::min(P[10].x, cols - 1);
  const int32_t w = bx1 - bx0 + 1, h = yhi - ylo + 1;
  // A central difference of step 1 needs three samples each way, so a smaller band is not searched
  // and its middle row stands for the chin. This still counts as success.
  if (w < 3 || h < 3) {
    P[14] = {std::clamp(mx, 0, cols - 1), std::clamp((ylo + yhi) / 2, 0, rows - 1)};
    cheekEstimate();
    return QMFB_OK;
  }
  // Each cheek band runs from about q / 3 to q outside its mouth-side point, widened by 6. With
  // P[8].x 150 and q 85 the left band is columns 59..128.
  int32_t L0 = std::max(P[8].x - q - 6, 0), L1 = P[8].x - q / 3 + 6;
  if (L1 < 0) L1 = std::min(P[8].x, lex);
  int32_t R0 = P[10].x + q / 3 - 6, R1 = std::min(P[10].x + q + 6, cols - 1);
  if (R0 > cols - 1) R0 = std::max(P[10].x, rex);
  L1 = std::min(L1, cols - 1);
  R0 = std::max(R0, 0);
  // Cheek gradients use step 2 and so need at least five samples each way.
  const bool cheeks = L1 - L0 + 1 >= 5 && R1 - R0 + 1 >= 5 && rows >= 5;
  const int32_t bandW = std::max({w, L1 - L0 + 1, R1 - R0 + 1});
  // Room for two three-channel images of the widest band, the extracted one and its smoothed copy,
  // with rows rounded to four bytes; a cheek band has at most 25 rows. The sum is 64-bit because
  // the arena takes a 32-bit size.
  const int64_t arenaBytes = static_cast<int64_t>((bandW * 3 + 4) & ~3) * std::max(h, 25) * 2 + 4096;
  qfMemManager* arena = arenaBytes < 0x7FFFFFFF ? TAVREL_qfCreateMemManager(static_cast<int32_t>(arenaBytes), hMemMgr) : nullptr;
  if (!arena) return QMFB_ERR_NO_MEMORY;
  const ExtractKind kind = KindOf(format);
  // A working buffer that cannot be had ends the step with the memory code rather than a guess
  // taken for a search; the points written so far stay.
  auto outOfMemory = [&]() {
    TAVREL_qfDestroyMemManager(&arena);
    return QMFB_ERR_NO_MEMORY;
  };

  // Chin.
  P[14].x = mx;
  // The band's middle row is stored first, so it remains the answer if the search below cannot get
  // its buffers.
  P[14].y = std::clamp(ylo + 1 + ((h - 2) >> 1), 0, rows - 1);
  bool lacked = false;
  if (qfImage* band = Extract(kind, copy, cols, rows, bpp, bx0, ylo, bx1, yhi, arena)) {
    const Planes pl = Split(hMemMgr, band);
    const int32_t gw = w - 2, gh = h - 2;
    // The centre is shifted by the gradient inset of 1. my normally lies above the band, so its
    // row clamps to 0 and the edges are measured from the top of the grid.
    const MBuf<int16_t> R = pl.ok() ? CombinedEdges(hMemMgr, pl, w, h, 1, std::max(mx - P[8].x - 1, 0),
                                                    std::max(my - ylo - 1, 0))
                                    : MBuf<int16_t>();
    if (!R.ok()) {
      lacked = true;
    } else if (gh < 7) {
      P[14].y = ylo + 1 + (gh >> 1);
    } else {
      const int32_t c0 = std::max((gw >> 1) - 6, 0);
      int32_t c1 = (gw >> 1) + 6;
      if (c1 >= gw) c1 = gw - 1;
      MBuf<int32_t> A(hMemMgr, static_cast<size_t>(std::max(h - 8, 1))), B(hMemMgr, static_cast<size_t>(std::max(h - 8, 1)));
      size_t nA = 0;
      lacked = !A.ok() || !B.ok();
      // r is the centre of a seven-row window in the gradient grid, whose last row is h - 3;
      // stopping at h - 6 keeps r + 3 inside and gives the h - 8 entries reserved above.
      for (int32_t r = 3; r <= h - 6 && !lacked; ++r) {
        int16_t a = 0, b = 0;
        for (int32_t y = r - 3; y <= r + 3; ++y)
          for (int32_t x = c0; x < c1; ++x) {
            a = static_cast<int16_t>(a + R[y * gw + x]);
            // The +1 offsets line the luma up with the inset gradient grid. At most 84 samples are
            // added, so this sum peaks at 21420 and fits 16 bits.
            b = static_cast<int16_t>(b + pl.lp[(y + 1) * w + x + 1]);
          }
        A[nA] = a, B[nA] = b, ++nA;
      }
      if (nA > 0) {
        const auto [amin, amax] = std::minmax_element(A.data(), A.data() + nA);
        const auto [bmin, bmax] = std::minmax_element(B.data(), B.data() + nA);
        const int32_t aLo = *amin, aHi = *amax, bLo = *bmin, bHi = *bmax;
        int32_t bestR = 0, bestV = INT32_MIN;
        for (size_t i = 0; i < nA; ++i) {
          // Both profiles are scaled to 0..999 so that they can be weighed together; the +1 keeps
          // a flat profile from dividing by zero.
          const int16_t an = static_cast<int16_t>(((A[i] - aLo) * 1000) / (aHi + 1 - aLo));
          const int16_t bn = static_cast<int16_t>(((B[i] - bLo) * 1000) / (bHi + 1 - bLo));
          // Favours a strong edge on a dark row: scaled values 900 and 200 give about 130, beating
          // 400 and 0 with 120. On a tie the upper row stays, and index i stands for window centre
          // i + 3.
          const int16_t v = static_cast<int16_t>(static_cast<int32_t>(0.3 * an - 0.7 * bn));
          if (v > bestV) bestV = v, bestR = static_cast<int32_t>(i) + 3;
        }
        P[14].y = ylo + 1 + bestR;
      }
    }
    TAVREL_qfReleaseImage(&band, hMemMgr);  // a separate block if the arena had no room
  } else {
    lacked = true;
  }
  P[14].y = std::clamp(P[14].y, 0, rows - 1);
  if (lacked) {
    cheekEstimate();
    return outOfMemory();
  }
  // The arena is sized for one band at a time, so the chin's image must be given back before the
  // cheeks are extracted.
  TAVREL_qfRewindMemManager(arena);
  if (progress && progress(total + ((100 - total) * 4) / 10, 0, user)) {
    cheekEstimate();
    TAVREL_qfDestroyMemManager(&arena);
    return QMFB_ERR_CANCELLED;
  }
  if (!cheeks) {
    cheekEstimate();
    TAVREL_qfDestroyMemManager(&arena);
    return QMFB_OK;
  }
  // Both points get their estimate before either search, so a cancel or memory failure on the left
  // still leaves a usable right point.
  cheekEstimate();
  for (int32_t side = 0; side < 2; ++side) {
    const bool left = side == 0;
    const int32_t x0 = left ? L0 : R0, x1 = left ? L1 : R1;
    int32_t top = std::max(cr - 12, 0), bot = std::min(cr + 12, rows - 1);
    top = std::min(top, rows - 5);
    bot = std::max(bot, 4);
    const int32_t bw = x1 - x0 + 1, bh = bot - top + 1;
    int32_t candBuf[10];
    size_t nCand = 0;
    qfImage* band = Extract(kind, copy, cols, rows, bpp, x0, top, x1, bot, arena);
    qfImage* smooth = band ? TAVREL_qfCreateImage({bw, bh}, QF_DEPTH_8U, 3, arena) : nullptr;
    bool lacked = !band || !smooth;
    // Valid images of the same size: the smoothing fails only for want of its filter state.
    if (!lacked && bw > 4 && bh > 4 && !qfSmoothRan(hMemMgr, band, smooth, QF_BLUR, 5, 5)) lacked = true;
    if (!lacked && bw > 4 && bh > 4) {
      const Planes pl = Split(hMemMgr, smooth);
      const int32_t gw = bw - 4, gh = bh - 4;
      // The centre is on the axis, 0.4 of the way up from my to the mean upper row. The + 10 turns
      // a copy row into a grid row: the band starts 12 above cr and the gradients are inset by 2.
      // A centre left of or above the grid clamps to 0.
      const MBuf<int16_t> R = pl.ok() ? CombinedEdges(hMemMgr, pl, bw, bh, 2, std::max(ax - 2 - x0, 0),
                                                      std::max((2 * Ey + 6 * my + 5) / 10 - cr + 10, 0))
                                      : MBuf<int16_t>();
      MBuf<int32_t> S(hMemMgr, static_cast<size_t>(std::max(gw, 1)));
      if (!R.ok() || !S.ok()) {
        lacked = true;
      } else if (gw >= 13) {
        int32_t m = 0;
        for (int32_t x = 6; x <= gw - 7; ++x) {
          int16_t s = 0;
          for (int32_t j = 0; j < 13; ++j) {
            // The template is a diagonal 13 columns wide and five rows thick, falling towards the
            // chin: rightwards on the left side, leftwards on the right. With 21 gradient rows its
            // middle goes from row 0 through 10 to 20.
            const int32_t mid = ((left ? j : 12 - j) * (gh - 1)) / 12;
            for (int32_t r = std::max(mid - 2, 0); r <= std::min(mid + 2, gh - 1); ++r)
              s = static_cast<int16_t>(s + R[r * gw + x - 6 + j]);
          }
          S[x] = s;
          m = std::max(m, static_cast<int32_t>(s));
        }
        const int32_t ncols = gw - 12;
        if (m >= 2) {
          if (left) {
            // Scans from the face outwards, so candidates are stored innermost first; the
            // curve-fit weights and the choice of the outermost one rely on that order. From a sum
            // above 0.6 m it climbs to the local peak, then moves on until the sum drops to half
            // of m and a fifth of the positions is passed. With 54 positions and a peak at 40,
            // scanning resumes at 29 or lower.
            for (int32_t x = gw - 7; x >= 6 && nCand < 10;) {
              if (S[x] > 0.6 * m) {
                while (x - 1 >= 6 && S[x - 1] >= S[x]) --x;
                const int32_t peak = x;
                // Adding the band's origin and the gradient inset of 2 turns the grid column into
                // a copy column.
                candBuf[nCand++] = peak + x0 + 2;
                while (x >= 6 && (S[x] > 0.5 * m || x > peak - 0.2 * ncols)) --x;
              } else {
                --x;
              }
            }
          } else {
            // Mirror of the left scan: the inner edge is now the low end, so x rises.
            for (int32_t x = 6; x <= gw - 7 && nCand < 10;) {
              if (S[x] > (3 * m) / 5) {
                while (x + 1 <= gw - 7 && S[x + 1] >= S[x]) ++x;
                const int32_t peak = x;
                candBuf[nCand++] = peak + x0 + 2;
                while (x <= gw - 7 && (S[x] > (m >> 1) || x < peak + ncols / 5)) ++x;
              } else {
                ++x;
              }
            }
          }
        }
      }
    }
    TAVREL_qfReleaseImage(&smooth, hMemMgr);
    TAVREL_qfReleaseImage(&band, hMemMgr);
    if (lacked) return outOfMemory();
    // With no candidate, or a fit region that is empty after clamping, the band's middle column is
    // used.
    int32_t chosen = (x0 + x1) / 2;
    const int32_t* cand = candBuf;
    if (nCand == 1) {
      chosen = cand[0];
    } else if (nCand > 1 && kind != kRgb) {
      chosen = cand[0];
      for (size_t ci = 0; ci < nCand; ++ci)
        if (std::abs(cand[ci] - ax) < std::abs(chosen - ax)) chosen = cand[ci];
    } else if (nCand > 1) {
      // Curve fit from the chin to each candidate over a region at most 50 rows high.
      const int32_t last = cand[nCand - 1];
      // The region spans from the chin to the outermost candidate, so it covers the others too,
      // with a margin of 9 for smoothing and gradients.
      int32_t fl = left ? last - 9 : P[14].x - 9, fr = left ? P[14].x + 9 : last + 9;
      int32_t ft = cr - 9, fb = P[14].y + 9;
      fl = std::clamp(fl, 0, cols - 1), fr = std::clamp(fr, 0, cols - 1);
      ft = std::clamp(ft, 0, rows - 1), fb = std::clamp(fb, 0, rows - 1);
      if (fr > fl && fb > ft) {
        const int32_t rw = fr - fl + 1, rh = fb - ft + 1;
        const double scale = rh > 50 ? 50.0 / rh : 1.0;
        const int32_t sw = std::max(static_cast<int32_t>(rw * scale), 1), sh = std::max(static_cast<int32_t>(rh * scale), 1);
        qfMemManager* fit = TAVREL_qfCreateMemManager(((rw * 3 + 3) & ~3) * rh + ((sw * 3 + 3) & ~3) * sh * 2 + 256, hMemMgr);
        if (!fit) {
          TAVREL_qfDestroyMemManager(&arena);
          return QMFB_ERR_NO_MEMORY;
        }
        qfImage* whole = TAVREL_qfCreateImageHeader({cols, rows}, QF_DEPTH_8U, 3, const_cast<uint8_t*>(copy), fit);
        qfImage* roi = whole ? TAVREL_qfGetImageROI(whole, {fl, ft, fr, fb}, fit) : nullptr;
        qfImage* rs = roi ? TAVREL_qfCreateImage({sw, sh}, QF_DEPTH_8U, 3, fit) : nullptr;
        qfImage* sm = rs ? TAVREL_qfCreateImage({sw, sh}, QF_DEPTH_8U, 3, fit) : nullptr;
        // The fit's images, resize table, smoothing state and curves are its working set: without
        // any of them the step answers the memory code, the band's point left as it came in.
        bool fitLacked =
            !sm || !qfResizeRan(hMemMgr, roi, rs, 0) || !qfSmoothRan(hMemMgr, rs, sm, QF_BLUR, 9, 9);
        if (!fitLacked) {
          const int32_t cxp = static_cast<int32_t>((P[14].x - fl) * scale), cyp = static_cast<int32_t>((P[14].y - ft) * scale);
          auto I = [&](int32_t x, int32_t y, int32_t ch) { return static_cast<int32_t>(sm->data[y * sm->rowBytes + 3 * x + ch]); };
          double bestScore = -1;
          static const double kWeights[3] = {1.06, 1.04, 1.02};
          for (size_t ci = 0; ci < nCand; ++ci) {
            // Offsets from the chin in scaled pixels; u is negative for a candidate to its left.
            const int32_t u = static_cast<int32_t>(scale * (cand[ci] - fl) + 0.5 - cxp);
            const int32_t n = std::abs(u);
            const int32_t v = static_cast<int32_t>(scale * (cr - ft) + 0.5 - cyp);
            double score = 0;
            if (n >= 2) {  // a candidate beside the chin column has no curve
              int32_t strength = 0;
              for (int32_t p = 2; p <= 3; ++p) {
                // The curve y = a * x^p passes through the chin at (0, 0) and the candidate at (u,
                // v). For u -20 and v -30, halfway at x -10 the square gives -7 and the cube -3,
                // so the cube stays flatter near the chin.
                const double a = v / std::pow(static_cast<double>(u), p);
                MBuf<int32_t> xs(hMemMgr, static_cast<size_t>(n) + 1), ys(hMemMgr, static_cast<size_t>(n) + 1);
                if (!xs.ok() || !ys.ok()) {
                  fitLacked = true;
                  break;
                }
                for (int32_t k = 0; k <= n; ++k) {
                  xs[k] = left ? u + k : k;
                  ys[k] = static_cast<int32_t>(a * std::pow(static_cast<double>(xs[k]), p));
                }
                double sum = 0;
                for (int32_t k = 1; k <= n - 1; ++k) {
                  // ty is taken with reversed sign, which makes (ty, tx) the curve's normal; the
                  // dot product below is the gradient's share along it.
                  const int32_t tx = xs[k + 1] - xs[k - 1], ty = ys[k - 1] - ys[k + 1];
                  const double len = std::sqrt(static_cast<double>(tx) * tx + static_cast<double>(ty) * ty);
                  const int32_t px = xs[k] + cxp, py = ys[k] + cyp;
                  if (px < 1 || py < 1 || px > sw - 2 || py > sh - 2 || len == 0) continue;
                  int64_t bestSq = -1;
                  int32_t bgx = 0, bgy = 0;
                  for (int32_t chn = 0; chn < 3; ++chn) {
                    const int32_t gx = I(px + 1, py, chn) - I(px - 1, py, chn), gy = I(px, py + 1, chn) - I(px, py - 1, chn);
                    const int64_t sq = static_cast<int64_t>(gx) * gx + static_cast<int64_t>(gy) * gy;
                    if (sq > bestSq) bestSq = sq, bgx = gx, bgy = gy;
                  }
                  const double dot = std::fabs(static_cast<double>(bgy) * tx + static_cast<double>(bgx) * ty);
                  // A point counts only if its strongest channel's gradient is within about 18
                  // degrees of the normal, so edges crossing the curve add nothing.
                  if (bestSq > 0 && (dot / len) / std::sqrt(static_cast<double>(bestSq)) > 0.95) sum += dot / len;
                }
                strength = std::max(strength, static_cast<int32_t>(sum));
              }
              // Dividing by the n - 1 inner points keeps long curves from winning by length; n of
              // 1 would divide by zero, hence the guard above. Inner candidates get a small bonus:
              // strength 190 with n 20 scores 10 * 1.06 = 10.6 for the first. From the fourth on
              // the score is 0 and cannot win.
              score = static_cast<double>(strength) / (n - 1) * (ci < 3 ? kWeights[ci] : 0.0);
            }
            if (fitLacked) break;
            if (score > bestScore) bestScore = score, chosen = cand[ci];
          }
        }
        for (qfImage** img : {&sm, &rs, &roi}) TAVREL_qfReleaseImage(img, hMemMgr);
        // whole only wraps the caller's pixels, so its header alone is released, after the region
        // taken from it and before the pool.
        TAVREL_qfReleaseImageHeader(&whole, hMemMgr);
        TAVREL_qfDestroyMemManager(&fit);
        if (fitLacked) return outOfMemory();
      }
    }
    // Only the column is searched; the row stays cr for both cheeks.
    P[left ? 12 : 13] = {std::clamp(chosen, 0, cols - 1), cr};
    TAVREL_qfRewindMemManager(arena);
    // With total 60 the reports are 76 after the chin, 88 after the left cheek and 100 after the
    // right.
    const int32_t pct = left ? total + ((100 - total) * 7) / 10 : total + (100 - total);
    if (progress && progress(pct, 0, user)) {
      TAVREL_qfDestroyMemManager(&arena);
      return QMFB_ERR_CANCELLED;
    }
  }
  TAVREL_qfDestroyMemManager(&arena);
  return QMFB_OK;
}

}  // namespace tvl
