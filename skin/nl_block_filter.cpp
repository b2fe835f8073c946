// Non-local block filter of one pyramid level: flat blocks are pulled to their mean (or to the
// expanded coarser level), the others replaced by a weighted mean of similar nearby blocks;
// plus the white and black curves of the coarsest luma level under the mask.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "skin/nl_filter.h"
#include "skin/qdm_internal.h"

namespace {

// A displacement of the 8 x 8 comparison window, row offset first. The weight stays 0 until the
// weighting pass of DM31NL_OneBlock has turned the distance into one.
struct Cand {
  int32_t dy, dx;
  uint32_t dist;
  int32_t weight;
};

// The widest setting DM31Flt_Block chooses, a search of 3 without passes, makes 7 * 7 = 49
// entries, and a search of 1 with two passes makes 9 + 6 = 15, so neither reaches the limit.
constexpr int kMaxCand = 64;

struct CandList {
  Cand c[kMaxCand];
  int n = 0;
};

// Appends a candidate (a full list drops it) and counts it.
void DM31NLAddCandidate(int32_t dy, int32_t dx, uint32_t dist, CandList* list) {
  if (list->n < kMaxCand) list->c[list->n++] = Cand{dy, dx, dist, 0};
}

inline int sgn(int v) { return (v > 0) - (v < 0); }
// Moves one step towards zero, except that 0 itself becomes -1. A refinement starting at (0, 0)
// therefore still probes (0, -1) and (-1, 0) beside the centre.
inline int toward0(int v) { return v >= 0 ? v - 1 : v + 1; }

// Local copy of a block's search window: rows [wy - R, wy + 8 + R), columns [wx - R4, wx + 8 + R4)
// of the buffer, with coordinates clamped into the buffer so the top level's last block row can
// never read past its margin.
struct Window {
  // The 16-byte pitch limits R to 4: R4 is then 4 and a row takes 8 + 2 * 4 = 16 bytes. From R = 5
  // on, R4 becomes 8 and rows would run into one another. DM31Flt_Block asks for 3 at most.
  uint8_t data[24 * 16];
  int pitch = 16, R = 0, R4 = 0;
};

// wx and wy count from the valid area, so the margins are added before clamping. Positions outside
// the buffer repeat its nearest edge sample. With R and R4 left at 0, as in DM31PreFilter, just
// the 8 x 8 block is copied.
void copy_window(const DM31_CB& cb, int wx, int wy, Window* w) {
  const DM31_B& b = cb.be.b;
  const int ox = cb.be.rcMargin.left, oy = cb.be.rcMargin.top;
  const int rows = 2 * w->R + 8, cols = 2 * w->R4 + 8;
  for (int r = 0; r < rows; ++r) {
    const int by = std::clamp(oy + wy - w->R + r, 0, b.i32Height - 1);
    const uint8_t* src = b.pu8Data + int64_t{by} * b.i32Pitch;
    for (int c = 0; c < cols; ++c) w->data[r * w->pitch + c] = src[std::clamp(ox + wx - w->R4 + c, 0, b.i32Width - 1)];
  }
}

// Squared sum of absolute differences over 8 x 8 samples, divided by 64. A uniform difference of 2
// gives 128 * 128 / 64 = 256. The sum is at most 64 * 255 = 16320, whose square still fits in 32
// bits. T decides whether the bytes count as signed.
template <class T>
uint32_t distance(const T* win, int pitch, int dy, int dx) {
  uint32_t sad = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) sad += static_cast<uint32_t>(std::abs(int{win[r * pitch + c]} - int{win[(r + dy) * pitch + c + dx]}));
  return (sad * sad) >> 6;
}

// A kept share past +-2^30 saturates every sample that differs from its target (the difference
// times 2^22 leaves 0..255), so the kernels' 32-bit share is capped there instead of truncated.
inline int64_t capped_share(int64_t keep) { return std::clamp<int64_t>(keep, -(int64_t{1} << 30), int64_t{1} << 30); }

template <class T>
void DM31NL_OneBlock(const DM31_CB& in, DM31_CB& out, int bx, int by, const DM31_NLPARAM& p, uint32_t m,
                     const uint8_t* table) {
  // Similarity is judged on 8 x 8 samples even when a 4 x 4 block is written: with step 4, off is
  // -2, which centres the block in its window.
  const int step = static_cast<int>(p.i64Step), S = static_cast<int>(p.i64Search), passes = static_cast<int>(p.i64Passes);
  const int off = (step - 8) / 2;  // window origin relative to the block
  Window w;
  // A candidate can lie S samples away after the search and one further after each pass, so the
  // window must reach S + passes in every direction.
  w.R = S + passes;
  w.R4 = (w.R + 3) & ~3;
  copy_window(in, bx + off, by + off, &w);
  const T* win = reinterpret_cast<const T*>(w.data) + w.R * w.pitch + w.R4;
  CandList list;
  // The block itself must go in first: the weighting below recognises it by index 0.
  DM31NLAddCandidate(0, 0, 0, &list);
  // The starting distance is a sentinel, so the first rim candidate replaces it. The centre is
  // never a rival, though its distance is 0.
  Cand best{0, 0, 0x7FFFFFFFu, 0};
  auto add = [&](int dy, int dx, uint32_t d, bool mayBeBest) {
    DM31NLAddCandidate(dy, dx, d, &list);
    if (mayBeBest && d < best.dist) best = Cand{dy, dx, d, 0};
  };
  if (S == 1) {
    int64_t a, b;
    const int64_t pitch = w.pitch;
    // True for unsigned samples. Both branches add the same eight neighbours in the same order.
    if constexpr (sizeof(T) == 1 && static_cast<T>(-1) > 0) {
      DM31DiffAbsSum_H8_U8_Arm(win, pitch, &a, &b), add(0, -1, uint32_t(a), true), add(0, 1, uint32_t(b), true);
      DM31DiffAbsSum_V8_U8_Arm(win, pitch, &a, &b), add(-1, 0, uint32_t(a), true), add(1, 0, uint32_t(b), true);
      DM31DiffAbsSum_DL8_U8_Arm(win, pitch, &a, &b);
    } else {
      DM31DiffAbsSum_H8_I8_Arm(win, pitch, &a, &b), add(0, -1, uint32_t(a), true), add(0, 1, uint32_t(b), true);
      DM31DiffAbsSum_V8_I8_Arm(win, pitch, &a, &b), add(-1, 0, uint32_t(a), true), add(1, 0, uint32_t(b), true);
      DM31DiffAbsSum_DL8_I8_Arm(win, pitch, &a, &b);
    }
    // The diagonal sums are squared and divided by 64 here to match distance(), while the
    // horizontal and vertical results above are entered as they come.
    add(-1, -1, uint32_t((a * a) >> 6), true), add(1, 1, uint32_t((b * b) >> 6), true);
    if constexpr (static_cast<T>(-1) > 0) DM31DiffAbsSum_DR8_U8_Arm(win, pitch, &a, &b);
    else DM31DiffAbsSum_DR8_I8_Arm(win, pitch, &a, &b);
    add(-1, 1, uint32_t((a * a) >> 6), true), add(1, -1, uint32_t((b * b) >> 6), true);
  } else {
    for (int dy = -S; dy <= S; ++dy)
      for (int dx = -S; dx <= S; ++dx) {
        if (dy == 0 && dx == 0) continue;
        // Candidates on the rim of the search square alone may become the start of the refinement,
        // because the passes go on outwards from there.
        add(dy, dx, distance(win, w.pitch, dy, dx), std::abs(dx) == S || std::abs(dy) == S);
      }
  }
  // Each pass steps one sample further out from the best position and tries that point and its two
  // neighbours on the same ring. From (0, 1) these are (0, 2), (-1, 2) and (1, 2); from (1, 1)
  // they are (2, 2), (2, 1) and (1, 2).
  for (int q = 0; q < passes; ++q) {
    const int sy = best.dy + sgn(best.dy), sx = best.dx + sgn(best.dx);
    int ay, ax, by2, bx2;
    if (std::abs(sy) < std::abs(sx)) ay = sy - 1, ax = sx, by2 = sy + 1, bx2 = sx;
    else if (std::abs(sy) > std::abs(sx)) ay = sy, ax = sx - 1, by2 = sy, bx2 = sx + 1;
    else ay = sy, ax = toward0(sx), by2 = toward0(sy), bx2 = sx;
    const Cand st{sy, sx, distance(win, w.pitch, sy, sx), 0};
    const Cand s1{ay, ax, distance(win, w.pitch, ay, ax), 0};
    const Cand s2{by2, bx2, distance(win, w.pitch, by2, bx2), 0};
    add(st.dy, st.dx, st.dist, false), add(s1.dy, s1.dx, s1.dist, false), add(s2.dy, s2.dx, s2.dist, false);
    // The next start is the best of these three, even if the previous position matched better, so
    // the walk keeps moving outwards. A tie stays with the straight continuation.
    Cand next = st;
    if (s1.dist < next.dist) next = s1;
    if (s2.dist < next.dist) next = s2;
    best = next;
  }
  // Weights; the product needs 64 bits (distances reach 2^20, hq 2^16).
  const uint32_t hq = m > 0 ? static_cast<uint32_t>(((m >> 1) + static_cast<uint64_t>(p.i64H) * 256) / m) : 0;
  Cand* const c = list.c;
  const int n = list.n;
  int kept = 0, Wt = 0;
  for (int i = 0; i < n; ++i) {
    // With H = 40, a mask value of 128 gives hq = 80 and a distance of 12800 gives index 63, the
    // last with a weight. At mask value 255 hq is 40, so about twice the distance is still
    // accepted: a stronger mask smooths more.
    const uint64_t idx = (static_cast<uint64_t>(c[i].dist) * hq + 8192) >> 14;
    // The fixed 16 for the block itself keeps Wt at 16 or more, whatever the other candidates
    // weigh.
    const int wgt = i == 0 ? 16 : (idx < 64 ? table[idx] : 0);
    if (wgt <= 0) continue;
    // Compacts the list in place. kept never passes i, so no unread entry is overwritten.
    c[kept] = c[i];
    c[kept++].weight = wgt;
    Wt += wgt;
  }
  // Undoes off: for step 4 the block starts 2 rows and 2 columns inside its window.
  const int bo = (8 - step) / 2;  // the block inside its window
  const T* blk = win + bo * w.pitch + bo;
  const int pitch = w.pitch;
  auto src_of = [&](int i) { return blk + c[i].dy * pitch + c[i].dx; };
  uint16_t acc16[64] = {};
  uint32_t acc32[64] = {};
  // With weights up to 16, sixteen unsigned samples add up to at most 16 * 16 * 255 = 65280, and
  // signed ones stay within -32768 to 32512. The first sixteen candidates thus fit 16-bit sums;
  // later ones need the 32-bit ones.
  const int lim = std::min(kept, 16);
  int i = 0;
  const DM31_B& ob = out.be.b;
  T* dst = reinterpret_cast<T*>(ob.pu8Data) + int64_t{out.be.rcMargin.top + by} * ob.i32Pitch + out.be.rcMargin.left + bx;
  const auto keep = static_cast<int32_t>(capped_share(p.i64Keep));
  if constexpr (static_cast<T>(-1) > 0) {
    for (; i + 1 < lim; i += 2)
      DM31TwoWeightSum_U8_U16(acc16, src_of(i), c[i].weight, src_of(i + 1), c[i + 1].weight, pitch, step);
    // Takes the candidate left over when lim is odd.
    for (; i < lim; ++i) DM31OneWeightSum_U8_U16(acc16, src_of(i), pitch, c[i].weight, step);
    if (kept <= 16) {
      DM31ImgFromSum_U8_U16(blk, pitch, Wt, keep, step, dst, ob.i32Pitch, acc16);
      return;
    }
    for (int k = 0; k < step * step; ++k) acc32[k] = acc16[k];
    for (; i < kept; ++i) DM31OneWeightSum_U8_U32(acc32, src_of(i), pitch, c[i].weight, step);
    DM31ImgFromSum_U8_U32(blk, pitch, Wt, keep, step, dst, ob.i32Pitch, acc32);
  } else {
    for (; i < lim; ++i) DM31OneWeightSum_I8_I16(acc16, src_of(i), pitch, c[i].weight, step);
    if (kept <= 16) {
      DM31ImgFromSum_I8_I16(blk, pitch, Wt, keep, step, dst, ob.i32Pitch, reinterpret_cast<const int16_t*>(acc16));
      return;
    }
    // The 16-bit sums hold signed values in unsigned storage. Going through int16_t extends the
    // sign; widened directly, -1 would become 65535.
    for (int k = 0; k < step * step; ++k) acc32[k] = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(acc16[k])));
    for (; i < kept; ++i) DM31OneWeightSum_I8_I32(acc32, src_of(i), pitch, c[i].weight, step);
    DM31ImgFromSum_I8_I32(blk, pitch, Wt, keep, step, dst, ob.i32Pitch, reinterpret_cast<const int32_t*>(acc32));
  }
}

// Flat-block pre-filter; true when the block was flat and has been written.
bool DM31PreFilter(const DM31_CB& in, DM31_CB& out, int bx, int by, const DM31_NLPARAM& p, int64_t threshold,
                   bool i8) {
  const int step = static_cast<int>(p.i64Step), off = (step - 8) / 2;
  Window w;
  copy_window(in, bx + off, by + off, &w);
  int64_t s = 0, q = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      const int v = i8 ? int{static_cast<int8_t>(w.data[r * w.pitch + c])} : int{w.data[r * w.pitch + c]};
      s += v, q += v * v;
    }
  // This is 4096 times the variance, which avoids a division. A block half 10 and half 14 has s =
  // 768 and q = 9472, giving 16384 = 4 << 12, so it counts as flat from threshold 4 on.
  const int64_t var = 64 * q - s * s;
  if (var > (threshold << 12)) return false;
  const DM31_B& ob = out.be.b;
  uint8_t* dst = ob.pu8Data + int64_t{out.be.rcMargin.top + by} * ob.i32Pitch + out.be.rcMargin.left + bx;
  const int64_t keep = p.i64Keep;
  // A kept share far past 256 saturates every blended sample: capped at 2^50, the product fits
  // in 64 bits and the clamped samples are the same.
  const int64_t share = std::clamp<int64_t>(keep, -(int64_t{1} << 50), int64_t{1} << 50);
  // A share of 256 keeps o and 0 gives the target t. For o = 100, t = 120 and share 64 the result
  // is 29568 >> 8 = 115. The old value o is read from out, which must therefore already hold the
  // level's samples.
  auto blend = [&](int o, int64_t t) { return ((o - t) * share + (t << 8) + 128) >> 8; };
  const DM31_CB* k = p.pCoarser;
  // Signed levels use the block mean even when a coarser level is given.
  if (!k || i8) {
    const int64_t mean = (s + 32) >> 6;
    for (int r = 0; r < step; ++r)
      for (int c = 0; c < step; ++c) {
        uint8_t& o = dst[int64_t{r} * ob.i32Pitch + c];
        if (i8) o = static_cast<uint8_t>(static_cast<int8_t>(std::clamp<int64_t>(blend(static_cast<int8_t>(o), mean), -128, 127)));
        else o = static_cast<uint8_t>(std::clamp<int64_t>(blend(o, mean), 0, 255));
      }
    return true;
  }
  const DM31_B& kb = k->be.b;
  // The coarser level has half the resolution, so block positions are halved. They are multiples
  // of 4, negative ones included, so nothing is lost.
  const uint8_t* cp = kb.pu8Data + int64_t{k->be.rcMargin.top + by / 2} * kb.i32Pitch + k->be.rcMargin.left + bx / 2;
  if (step == 8) {
    DM31Expand_88_U8_Arm(cp, kb.i32Pitch, dst, ob.i32Pitch, static_cast<uint32_t>(static_cast<int32_t>(capped_share(keep))));
    return true;
  }
  // Doubles the coarser samples bilinearly. A 4 x 4 block reads 3 x 3 of them, one row and column
  // beyond its own.
  for (int y = 0; y < step / 2; ++y)
    for (int x = 0; x < step / 2; ++x) {
      const int a = cp[y * kb.i32Pitch + x], b = cp[y * kb.i32Pitch + x + 1], c = cp[(y + 1) * kb.i32Pitch + x],
                d = cp[(y + 1) * kb.i32Pitch + x + 1];
      // Order is top left, top right, bottom left, bottom right, matching the bits of q2. Samples
      // 10, 20, 30, 40 give 10, 15, 20, 25.
      const int t[4] = {a, (a + b + 1) >> 1, (a + c + 1) >> 1, (a + b + c + d + 2) >> 2};
      for (int q2 = 0; q2 < 4; ++q2) {
        uint8_t& o = dst[int64_t{2 * y + (q2 >> 1)} * ob.i32Pitch + 2 * x + (q2 & 1)];
        o = static_cast<uint8_t>(std::clamp<int64_t>(blend(o, t[q2]), 0, 255));
      }
    }
  return true;
}

int valid_w(const DM31_CB& c) { return c.be.b.i32Width - c.be.rcMargin.left - c.be.rcMargin.right; }
int valid_h(const DM31_CB& c) { return c.be.b.i32Height - c.be.rcMargin.top - c.be.rcMargin.bottom; }

// Rounds down to a power of two: 5 gives 2, and values below 1 give 0. The result serves as a
// shift from level pixels to mask pixels.
int log2_floor(int v) {
  int k = 0;
  while ((2 << k) <= v) ++k;
  return v >= 1 ? k : 0;
}

// Walks the mask cells over the coarsest luma block with bilinear per-pixel weights.
template <class F>
void for_cells(DM31_CB& blk, const DM31_MASK& m, int64_t sc, int64_t gain, F&& apply) {
  const QVL_RECT& r = m.rcValid;
  const DM31_B& b = blk.be.b;
  const int64_t mw = m.i64Width, mh = m.i64Height;
  // Mask cell that falls on column and row 0 of the buffer, margins included. With a valid left of
  // 10, a margin of 8 and sc = 4, l0 is 8, so mask column 10 starts at buffer column 8.
  const int64_t l0 = r.left - blk.be.rcMargin.left / sc, t0 = r.top - blk.be.rcMargin.top / sc;
  const int64_t r1 = std::min<int64_t>(r.right + blk.be.rcMargin.right / sc, mw);
  const int64_t b1 = std::min<int64_t>(r.bottom + blk.be.rcMargin.bottom / sc, mh);
  const int64_t k = 4096 / (sc * sc);
  // No clamping here: the loops below must keep x and y inside the mask.
  auto M = [&](int64_t x, int64_t y) -> int64_t { return m.pu8Data[y * m.i64Pitch + x]; };
  auto cell = [&](int64_t x, int64_t y, int64_t a, int64_t bb, int64_t c, int64_t d) {
    for (int64_t i = 0; i < sc; ++i) {
      const int64_t py = (y - t0) * sc + i;
      if (py < 0 || py >= b.i32Height) continue;
      for (int64_t j = 0; j < sc; ++j) {
        const int64_t px = (x - l0) * sc + j;
        if (px < 0 || px >= b.i32Width) continue;
        // The bracket is the bilinear mask value times sc * sc. For sc = 4, k is 256 and the two
        // cancel to 4096, leaving gain * mask / 256. Beyond sc = 64, k is 0 and no pixel changes.
        const int64_t w = (gain * k * (sc * sc * a + sc * j * (bb - a) + sc * i * (c - a) + i * j * (a - bb - c + d))) >> 20;
        if (w > 0) apply(b.pu8Data[py * b.i32Pitch + px], w);
      }
    }
  };
  const bool right = r1 == mw, bottom = b1 == mh;
  const int64_t yEnd = bottom ? b1 - 1 : b1;
  for (int64_t y = std::max<int64_t>(t0, 0); y < yEnd; ++y) {
    // The mask's last column has no neighbour on its right, so its own values are used twice.
    if (right && r1 - 1 >= 0) cell(r1 - 1, y, M(r1 - 1, y), M(r1 - 1, y), M(r1 - 1, y + 1), M(r1 - 1, y + 1));
    for (int64_t x = std::max<int64_t>(l0, 0); x < r1 - 1; ++x) cell(x, y, M(x, y), M(x + 1, y), M(x, y + 1), M(x + 1, y + 1));
  }
  // The mask's last row is likewise repeated downwards instead of reading past the plane.
  if (bottom && b1 - 1 >= 0)
    for (int64_t x = std::max<int64_t>(l0, 0); x < r1 - 1; ++x)
      cell(x, b1 - 1, M(x, b1 - 1), M(x + 1, b1 - 1), M(x, b1 - 1), M(x + 1, b1 - 1));
}

// The white and black curves on a patch of rows x cols pixels with one weight; 0 stays 0.
void DM31WhitenPatch(uint8_t* data, int64_t pitch, int64_t w, int64_t rows, int64_t cols) {
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) {
      uint8_t& p = data[i * pitch + j];
      if (p == 0) continue;
      // The lift is proportional to p * (256 - p), so mid-tones gain most. With p = 128 and w =
      // 64, t is 32 and the result is 144.
      const int64_t t = (p * w) >> 8;
      p = static_cast<uint8_t>(std::clamp<int64_t>(((t << 8) + (256 - t) * p) >> 8, 0, 255));
    }
}

// Mixes each sample with its curve value by w / 256. A sample of 100 with curve value 60 and w =
// 64 becomes 90.
void DM31DarkenPatch(uint8_t* data, int64_t pitch, int64_t w, const uint8_t* cv, int64_t rows, int64_t cols) {
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < cols; ++j) {
      uint8_t& p = data[i * pitch + j];
      if (p == 0) continue;
      p = static_cast<uint8_t>(std::clamp<int64_t>((p * (256 - w) + cv[p] * w) >> 8, 0, 255));
    }
}

}  // namespace

// Samples a quadratic Bezier curve from (0, 0) over the control point (200, 50) to (255, 255),
// fills the inputs it skipped, then raises the contrast. Input 164 is hit at i = 128 with output
// 89, which the last step turns into 73. On failed allocation cv is left untouched.
int32_t DM31BlackCurve(MHandle hMemMgr, uint8_t* cv) {
  auto* t = static_cast<int32_t*>(DM31JMemAlloc(hMemMgr, 256 * sizeof(int32_t)));
  auto* marked = static_cast<uint8_t*>(DM31JMemAlloc(hMemMgr, 256));
  if (!t || !marked) {
    DM31JMemFree(hMemMgr, t);
    DM31JMemFree(hMemMgr, marked);
    return DM31_ERR_MEMORY;
  }
  std::memset(marked, 0, 256);
  for (int i = 0; i < 256; ++i) t[i] = i;
  for (int64_t i = 0; i < 256; ++i) {
    const int64_t x = (102400 * i - 145 * i * i + 32768) >> 16;
    // Where the curve is steep in x some inputs are skipped; where it is flat several i share one
    // input and the last wins. Input 0 is hit by i = 0, so the filling below always has a left
    // neighbour.
    if (x >= 0 && x < 256) marked[x] = 1, t[x] = static_cast<int32_t>((25600 * i + 155 * i * i + 32768) >> 16);
  }
  for (int p = 1; p < 256; ++p) {
    if (marked[p]) continue;
    int j = p + 1;
    while (j < 256 && !marked[j]) ++j;
    if (j == 256) {
      for (int q = p; q < 256; ++q) t[q] = t[p - 1];
      break;
    }
    // Linear filling between the known neighbours. Two missing entries between 10 and 16 become
    // (16 + 2 * 10) / 3 = 12 and (2 * 16 + 10) / 3 = 14.
    for (int kq = 0; kq < j - p; ++kq) t[p + kq] = (t[j] * (kq + 1) + t[p - 1] * (j - p - kq)) / (j - p + 1);
    p = j;
  }
  // Stretches the contrast by 360 / 256 around 128. Values up to 37 end at 0.
  for (int i = 0; i < 256; ++i) cv[i] = static_cast<uint8_t>(std::clamp(((t[i] - 128) * 360 >> 8) + 128, 0, 255));
  DM31JMemFree(hMemMgr, t);
  DM31JMemFree(hMemMgr, marked);
  return 0;
}

// Works in place on block and ignores the last argument. The patch helper gets one pixel at a time
// because the interpolated weight differs between pixels. sc must be at least 1, as for_cells
// divides by it.
int32_t DM31Flt_Block_White(MHandle, DM31_CB* block, const DM31_MASK* mask, int64_t sc, int64_t gain, DM31_CB*) {
  if (!block || !mask || !mask->pu8Data || sc < 1) return DM31_ERR_ARG;
  for_cells(*block, *mask, sc, gain, [](uint8_t& p, int64_t w) { DM31WhitenPatch(&p, 1, w, 1, 1); });
  return 0;
}

// Counterpart of the white filter, also in place. The curve is built first, so a failed allocation
// leaves the block unchanged.
int32_t DM31Flt_Block_Black(MHandle hMemMgr, DM31_CB* block, const DM31_MASK* mask, int64_t sc, int64_t gain, DM31_CB*) {
  if (!block || !mask || !mask->pu8Data || sc < 1) return DM31_ERR_ARG;
  uint8_t cv[256];
  if (const int32_t rc = DM31BlackCurve(hMemMgr, cv); rc != 0) return rc;
  for_cells(*block, *mask, sc, gain, [&](uint8_t& p, int64_t w) { DM31DarkenPatch(&p, 1, w, cv, 1, 1); });
  return 0;
}

// Runs over the level block by block: the mask value picks the strength, the flat filter is tried
// first and the non-local filter takes what it declines. Blocks with mask value 0 are not written.
int32_t DM31FLT_NL(MHandle hMemMgr, DM31_CB* in, const DM31_NLWEIGHTMAP* map, const DM31_NLPARAM* p, DM31_CB* out) {
  const int W = valid_w(*in), H = valid_h(*in), step = static_cast<int>(p->i64Step);
  // Shifting the 8-sample grid by half a block keeps the overhang past the far edge at 4 samples
  // or fewer. A width of 34 runs from -4 to 36, where an unshifted grid would run to 40.
  const int xo = step == 8 && W % 8 < 4 ? 4 : 0, yo = step == 8 && H % 8 < 4 ? 4 : 0;
  const int kx = log2_floor(map->i32RatioX), ky = log2_floor(map->i32RatioY);
  // Half a mask pixel, so positions round to the nearest mask sample. At ratio 8, x = 12 gives (12
  // + 4) >> 3 = 2 before the mask's own margin is added.
  const int hx = kx ? (1 << kx) / 2 : 0, hy = ky ? (1 << ky) / 2 : 0;
  const bool i8 = (in->be.b.u32Type & 0xFF0) == DM31_TYPE_I8;
  // Reading a private copy makes every block see the unfiltered level.
  DM31_CB src = *in;
  uint8_t* copy = nullptr;
  // Read once, so the copying decisions below agree even if the switch changes meanwhile.
  const bool fix = g_bDM31EdgeLineFix.load(std::memory_order_relaxed) != 0;
  const DM31_B& b = in->be.b;
  // Filtering in place needs the copy for reading; writes still go to the original buffer through
  // out.
  if (fix && in->be.b.pu8Data == out->be.b.pu8Data) {
    const int64_t pitch = DM31JMemLength(b.i32Width);
    copy = static_cast<uint8_t*>(DM31JMemAlloc(hMemMgr, pitch * b.i32Height));
    if (!copy) return DM31_ERR_MEMORY;
    DM31JImgMemCpy(copy, pitch, b.pu8Data, b.i32Pitch, b.i32Width, static_cast<uint64_t>(b.i32Height));
    src.be.b.pu8Data = copy;
    src.be.b.i32Pitch = static_cast<int32_t>(pitch);
  } else if (fix) {
    // With separate buffers out is filled first, because skipped blocks keep what it holds and the
    // flat filter blends with it.
    DM31JImgMemCpy(out->be.b.pu8Data, out->be.b.i32Pitch, b.pu8Data, b.i32Pitch, b.i32Width,
                   static_cast<uint64_t>(b.i32Height));
  }
  DM31_NLTABLE table{};
  DM31CreateNLTable(hMemMgr, &table);
  // Without search or passes just the flat filter remains, and blocks it declines stay as they
  // are.
  const bool doNl = p->i64Search + p->i64Passes > 0;
  for (int y = -yo; y <= H; y += step)
    for (int x = -xo; x <= W; x += step) {
      // Block positions may reach the margins; the buffer holds at least 8 on every side.
      if (y + step > H + out->be.rcMargin.bottom || x + step > W + out->be.rcMargin.right) continue;
      const int my = std::clamp(map->i32Top + ((y + hy) >> ky), 0, map->i32Height - 1);
      const int mx = std::clamp(map->i32Left + ((x + hx) >> kx), 0, map->i32Width - 1);
      const uint32_t m = map->pu8Data[int64_t{my} * map->i32Pitch + mx];
      if (m == 0) continue;
      // The flatness threshold grows with the mask value, so more blocks count as flat where the
      // mask is strong.
      if (p->i64PreFactor > 0 && DM31PreFilter(src, *out, x, y, *p, int64_t{m} * p->i64PreFactor, i8)) continue;
      if (!doNl) continue;
      if (i8) DM31NL_OneBlock<int8_t>(src, *out, x, y, *p, m, table.pu8Weight);
      else DM31NL_OneBlock<uint8_t>(src, *out, x, y, *p, m, table.pu8Weight);
    }
  DM31ReleaseNLTable(hMemMgr, &table);
  DM31JMemFree(hMemMgr, copy);
  return 0;
}

// Translates channel, level and mode bits into filter parameters. A kept share of 256 or a mode of
// 0 returns success without writing out, so a caller with a separate output must not expect a
// copy.
int32_t DM31Flt_Block(MHandle hMemMgr, DM31_CB* block, const DM31_NLWEIGHTMAP* map, const DM31_NLLEVEL* req,
                      DM31_CB* out) {
  if (req->i64Keep == 256 || req->u32Mode == 0) return 0;
  const uint32_t mode = req->u32Mode;
  if (!(mode & DM31_NLMODE_ON)) return DM31_ERR_NLMODE;
  const int64_t l = req->i64Level;
  const bool luma = req->i64Channel == 0;
  // Defaults: H 40, blocks of 8, no flat filter, search radius 3, no passes. The mode bits below
  // overwrite these in sequence, so their order matters.
  DM31_NLPARAM p{req->i64Keep, 40, 8, 0, 3, 0, req->pCoarser};
  if (luma) {
    if (l >= 2) p.i64Step = 4;
    // A larger H makes the same distance count for more, so fewer blocks are averaged: level 4
    // uses 80 and level 5 uses 120.
    if (l >= 4) p.i64H = (l - 2) * 40;
  } else {
    if (l == 0) p.i64H = 20;
    if (l >= 2) p.i64Step = 4;
  }
  if (mode & DM31_NLMODE_REFINE) {
    // Fifteen candidates instead of 49, which also keeps the sums within the 16-bit path.
    p.i64Search = 1, p.i64Passes = 2;
    if (l <= 1) p.i64H = 20;
    else p.i64H = 40, p.i64Step = 4;
  }
  if (mode & DM31_NLMODE_WEAK) {
    // Comes after the refine settings and overrides their passes and H when both bits are set.
    p.i64Search = 1, p.i64Passes = 0, p.i64H = 2;
    if (l >= 2) p.i64Step = 4;
  }
  // The tables have entries for levels 0 to 2, so coarser levels get no flat filter.
  if ((mode & DM31_NLMODE_PREFILTER) && l <= 2) {
    static constexpr int64_t kLuma[3] = {16, 8, 1}, kChroma[3] = {4, 2, 1};
    p.i64PreFactor = luma ? kLuma[l] : kChroma[l];
  }
  // Applied last so that it overrides every search radius set above. Refinement passes, if chosen,
  // still run and then start from the centre.
  if (mode & DM31_NLMODE_NOSEARCH) p.i64Search = 0;
  return DM31FLT_NL(hMemMgr, block, map, &p, out);
}
