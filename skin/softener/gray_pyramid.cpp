/*
 * Shrinks 8-bit gray planes by two or four and enlarges them again by interpolation. A reduction
 * first turns source rows into 16-bit weighted sums, then weighs those sums vertically and shifts
 * the total weight out, so a flat area keeps its value. The variants that take row buffers from
 * the caller allocate nothing; the others borrow them through WithRows for one call. The enlarging
 * functions need no heap: Expand2DGray and PyrUpSampleTwoLayer overwrite their target, while
 * upSampleAdd reads the fine level's present samples and rebuilds them in place. Nothing is kept
 * between calls.
 */
#include "skin/softener/gray_pyramid.h"

#include <cstring>

#include "skin/softener/prediction.h"

namespace nce::qeg {
namespace {

// Rounds up, so an odd size keeps its last sample: 5 gives 3. Quarter rounds up twice, which
// equals one rounded-up division by four: 10 gives 5, then 3.
int32_t Half(int32_t n) { return (n + 1) >> 1; }
int32_t Quarter(int32_t n) { return Half(Half(n)); }

// Sums of [1 2 1] centred on every `step`-th sample.
template <int step>
void Reduce1D(const uint8_t* s, uint16_t* d, int32_t n) {
  const int32_t c = step == 2 ? Half(n) : Quarter(n);
  // The missing left neighbour is replaced by s[0], hence 1 + 2 = 3. The weights still add up to
  // 4, as in every other column, so a sum is at most 1020.
  d[0] = static_cast<uint16_t>(3 * s[0] + s[1]);
  for (int32_t i = 1; i < c - 1; ++i) {
    const uint8_t* p = s + step * i;
    d[i] = static_cast<uint16_t>(p[-1] + 2 * p[0] + p[1]);
  }
  const int32_t i = c - 1;
  const uint8_t* p = s + step * i;
  // With an even n the last centre still has a right neighbour: n = 8 and step 2 put it at sample
  // 6, with 7 beside it. An odd n repeats the centre instead of reading past the row.
  d[i] = static_cast<uint16_t>((n & 1) ? p[-1] + 3 * p[0] : p[-1] + 2 * p[0] + p[1]);
}

}  // namespace

void Reduce1DGray(const uint8_t* src, uint16_t* dst, int32_t n) { Reduce1D<2>(src, dst, n); }
void Reduce1DGray2Times(const uint8_t* src, uint16_t* dst, int32_t n) { Reduce1D<4>(src, dst, n); }

void Reduce1DGray5x5(const uint8_t* s, uint16_t* d, int32_t n) {
  const int32_t c = Quarter(n);
  // [1 4 6 4 1] with both missing left samples taken as s[0]: 1 + 4 + 6 = 11. The total stays 16,
  // so a sum is at most 4080.
  d[0] = static_cast<uint16_t>(11 * s[0] + 4 * s[1] + s[2]);
  for (int32_t i = 1; i < c - 1; ++i) {
    const uint8_t* p = s + 4 * i;
    d[i] = static_cast<uint16_t>(p[-2] + 4 * p[-1] + 6 * p[0] + 4 * p[1] + p[2]);
  }
  const uint8_t* p = s + 4 * (c - 1);
  // The two right neighbours are replaced by the centre even where the row still has samples
  // there, so nothing past p[0] is read. p[-2] needs at least two output columns, which the
  // caller's minimum width of 8 gives.
  d[c - 1] = static_cast<uint16_t>(p[-2] + 4 * p[-1] + 11 * p[0]);
}

int32_t ReduceRowsNeeded(int32_t width, int32_t factor) {
  // Counted in uint16_t elements, not bytes: three rows of half width for factor 2, otherwise five
  // rows of quarter width, of which Reduce2DGray2TimesRows uses three.
  return (factor == 2 ? 3 * Half(width) : 5 * Quarter(width));
}

// Halves both sides with [1 2 1] in each direction. The sums weigh 4 across and 4 down, hence the
// shift by 4: a flat 200 gives sums of 800, then 3200 >> 4 = 200. Fractions are dropped, not
// rounded. Since the height is even, row 2j + 1 exists for the last output row too.
int32_t Reduce2DGrayRows(uint16_t* rows, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                         int32_t srcPitch, int32_t dstPitch) {
  if (!rows || !src || !dst || (width & 1) || (height & 1) || width < 4 || height < 4) return kPyrBadArgument;
  const int32_t c = Half(width);
  uint16_t* above = rows;  // R[2j-1]
  uint16_t* centre = rows + c;
  uint16_t* below = rows + 2 * c;
  Reduce1DGray(src, above, width);  // R[-1] := R[0]
  for (int32_t j = 0; j < height / 2; ++j) {
    Reduce1DGray(src + static_cast<ptrdiff_t>(2 * j) * srcPitch, centre, width);
    Reduce1DGray(src + static_cast<ptrdiff_t>(2 * j + 1) * srcPitch, below, width);
    uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dstPitch;
    for (int32_t i = 0; i < c; ++i) out[i] = static_cast<uint8_t>((above[i] + 2 * centre[i] + below[i]) >> 4);
    // Row 2j + 1 is also the row above the next centre, so its sums are kept by swapping pointers;
    // the old above buffer is overwritten in the next round. Each source row is thus reduced once,
    // except row 0, which also stands in for the row above it.
    uint16_t* t = above;
    above = below;
    below = t;
  }
  return kPyrOk;
}

int32_t Reduce2DGray2TimesRows(uint16_t* rows, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                               int32_t srcPitch, int32_t dstPitch) {
  if (!rows || !src || !dst || (width & 1) || (height & 1) || width < 8 || height < 8) return kPyrBadArgument;
  const int32_t c = Quarter(width), m = Quarter(height);
  uint16_t* r0 = rows;
  uint16_t* r1 = rows + c;
  uint16_t* r2 = rows + 2 * c;
  auto row = [&](int32_t y) { return src + static_cast<ptrdiff_t>(y) * srcPitch; };
  Reduce1DGray2Times(row(0), r0, width);
  Reduce1DGray2Times(row(1), r1, width);
  // Row 0 stands in for the row above it, so it weighs 1 + 2 = 3.
  for (int32_t i = 0; i < c; ++i) dst[i] = static_cast<uint8_t>((3 * r0[i] + r1[i]) >> 4);
  for (int32_t j = 1; j < m - 1; ++j) {
    // Centres lie four rows apart and each window spans three rows, so neighbouring windows share
    // no row and all three sums are computed anew.
    Reduce1DGray2Times(row(4 * j - 1), r0, width);
    Reduce1DGray2Times(row(4 * j), r1, width);
    Reduce1DGray2Times(row(4 * j + 1), r2, width);
    uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dstPitch;
    for (int32_t i = 0; i < c; ++i) out[i] = static_cast<uint8_t>((r0[i] + 2 * r1[i] + r2[i]) >> 4);
  }
  // The last row: its centre row alone.
  Reduce1DGray2Times(row(4 * (m - 1)), r1, width);
  uint8_t* out = dst + static_cast<ptrdiff_t>(m - 1) * dstPitch;
  // One row of sums carries only the horizontal weight of 4, so the shift is 2 here instead of 4.
  for (int32_t i = 0; i < c; ++i) out[i] = static_cast<uint8_t>(r1[i] >> 2);
  return kPyrOk;
}

namespace {

// Lends f a buffer of count elements and passes its result on. The buffer is freed as soon as f
// returns, so f must not keep the pointer.
template <class F>
int32_t WithRows(MHandle h, int32_t count, F&& f) {
  if (count <= 0) return kPyrBadArgument;
  auto* rows = static_cast<uint16_t*>(MMemAlloc(h, sizeof(uint16_t) * static_cast<uint64_t>(count)));
  if (!rows) return kPyrNoMemory;
  const int32_t rc = f(rows);
  MMemFree(h, rows);
  return rc;
}

}  // namespace

int32_t Reduce2DGray(MHandle h, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t srcPitch,
                     int32_t dstPitch) {
  // Tested before WithRows, so that bad arguments are refused without an allocation.
  if (!src || !dst || (width & 1) || (height & 1) || width < 4 || height < 4) return kPyrBadArgument;
  return WithRows(h, ReduceRowsNeeded(width, 2),
                  [&](uint16_t* rows) { return Reduce2DGrayRows(rows, src, dst, width, height, srcPitch, dstPitch); });
}

int32_t Reduce2DGray2Times(MHandle h, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                           int32_t srcPitch, int32_t dstPitch) {
  if (!src || !dst || (width & 1) || (height & 1) || width < 8 || height < 8) return kPyrBadArgument;
  return WithRows(h, ReduceRowsNeeded(width, 4), [&](uint16_t* rows) {
    return Reduce2DGray2TimesRows(rows, src, dst, width, height, srcPitch, dstPitch);
  });
}

int32_t Reduce2DGray5x5(MHandle h, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t srcPitch,
                        int32_t dstPitch) {
  if (!src || !dst || (width & 1) || (height & 1) || width < 8 || height < 8) return kPyrBadArgument;
  const int32_t c = Quarter(width), m = Quarter(height);
  return WithRows(h, 5 * c, [&](uint16_t* rows) {
    auto sums = [&](int32_t y, uint16_t* out) {
      // Takes effect at the top, where output row 0 asks for rows -2 and -1 and gets row 0.
      y = y < 0 ? 0 : (y >= height ? height - 1 : y);
      Reduce1DGray5x5(src + static_cast<ptrdiff_t>(y) * srcPitch, out, width);
    };
    for (int32_t j = 0; j < m; ++j) {
      // Row 0 takes R[0] for rows -2 and -1; the last row takes R[4j] for 4j+1 and 4j+2.
      const bool last = j == m - 1;
      for (int32_t t = 0; t < 5; ++t) {
        const int32_t y = (last && t > 2) ? 4 * j : 4 * j + t - 2;
        sums(y, rows + t * c);
      }
      uint8_t* out = dst + static_cast<ptrdiff_t>(j) * dstPitch;
      for (int32_t i = 0; i < c; ++i) {
        // The weights total 16 x 16 = 256, hence the shift by 8; the largest sum is 255 x 256 =
        // 65280.
        const uint32_t v = rows[i] + 4u * rows[c + i] + 6u * rows[2 * c + i] + 4u * rows[3 * c + i] + rows[4 * c + i];
        out[i] = static_cast<uint8_t>(v >> 8);
      }
    }
    return static_cast<int32_t>(kPyrOk);
  });
}

// Doubles a row: even samples are copies, odd ones the truncated mean of their neighbours, and the
// last sample of an even width repeats its source. For n = 4, {10, 20} becomes 10, 15, 20, 20.
void Expand1DGray(const uint8_t* s, uint8_t* d, int32_t n) {
  const int32_t c = Half(n);
  for (int32_t i = 0; i < c; ++i) {
    d[2 * i] = s[i];
    if (2 * i + 1 < n) d[2 * i + 1] = (i + 1 < c) ? static_cast<uint8_t>((s[i] + s[i + 1]) >> 1) : s[i];
  }
}

int32_t Expand2DGray(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t srcPitch,
                     int32_t dstPitch) {
  if (!src || !dst) return kPyrNoMemory;
  if (width < 1 || height < 1) return kPyrBadArgument;
  auto out = [&](int32_t y) { return dst + static_cast<ptrdiff_t>(y) * dstPitch; };
  for (int32_t y = 0; y < height; y += 2) Expand1DGray(src + static_cast<ptrdiff_t>(y / 2) * srcPitch, out(y), width);
  // Odd rows are built from finished output rows, so the even rows must all be written first.
  // Truncating twice can give less than one mean of four: 1, 0 over 2, 1 gives 0 and 1, then 0,
  // where 4 >> 2 would be 1.
  for (int32_t y = 1; y < height; y += 2) {
    if (y + 1 < height) {
      for (int32_t x = 0; x < width; ++x) out(y)[x] = static_cast<uint8_t>((out(y - 1)[x] + out(y + 1)[x]) >> 1);
    } else {
      std::memcpy(out(y), out(y - 1), static_cast<size_t>(width));
    }
  }
  return kPyrOk;
}

int32_t Expand2DGray2Times(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t srcPitch,
                           int32_t dstPitch) {
  return Expand2DGray(src, dst, width, height, srcPitch, dstPitch);
}

int32_t PyrUpSampleTwoLayer(const LevelView* coarse, const LevelView* fine) {
  if (!coarse || !fine || !coarse->data || !fine->data) return kPyrBadArgument;
  if (coarse->width < 2 || coarse->height < 2 || fine->width < 4 * coarse->width ||
      fine->height < 4 * coarse->height)
    return kPyrBadArgument;
  const int32_t cw = coarse->width, ch = coarse->height;
  uint8_t block[16];
  for (int32_t y = 0; y < ch - 1; ++y) {
    const uint8_t* c0 = coarse->data + static_cast<ptrdiff_t>(y) * coarse->pitch;
    const uint8_t* c1 = c0 + coarse->pitch;
    for (int32_t x = 0; x < cw - 1; ++x) {
      // Each block lies between four neighbouring coarse samples, so cw columns give cw - 1 blocks
      // and the fine columns from 4 * (cw - 1) on are filled separately.
      Predict4x4(c0[x], c0[x + 1], c1[x], c1[x + 1], block);
      for (int32_t dy = 0; dy < 4; ++dy)
        std::memcpy(fine->data + static_cast<ptrdiff_t>(4 * y + dy) * fine->pitch + 4 * x, block + 4 * dy, 4);
    }
    // Columns right of the last full block: per fine row, the last column pair's values
    // (top, its mean with the one below, the one below, the bottom-right).
    const int32_t x = cw - 1;
    const uint8_t top = c0[x], bottom = c1[x];
    const uint8_t vals[4] = {top, static_cast<uint8_t>((top + bottom) >> 1), bottom, c1[x]};
    for (int32_t dy = 0; dy < 4; ++dy) {
      uint8_t* row = fine->data + static_cast<ptrdiff_t>(4 * y + dy) * fine->pitch;
      std::memset(row + 4 * x, vals[dy], static_cast<size_t>(fine->width - 4 * x));
    }
  }
  // Rows below the last full block row repeat the last written row.
  const uint8_t* last = fine->data + static_cast<ptrdiff_t>(4 * (ch - 1) - 1) * fine->pitch;
  for (int32_t y = 4 * (ch - 1); y < fine->height; ++y)
    std::memcpy(fine->data + static_cast<ptrdiff_t>(y) * fine->pitch, last, static_cast<size_t>(fine->width));
  return kPyrOk;
}

int32_t upSampleAdd(MHandle, const LevelView* coarse, const LevelView* fine) {
  if (!coarse || !fine || !coarse->data || !fine->data) return kPyrBadArgument;
  const int32_t cw = coarse->width, ch = coarse->height, fw = fine->width, fh = fine->height;
  // The limit on fw keeps c0[i + 1] inside the coarse row: the last odd column that reads it is at
  // most fw - 2.
  if (cw < 1 || ch < 1 || fw < 1 || fh < 1 || fw > 2 * cw) return kPyrBadArgument;
  auto fineRow = [&](int32_t y) { return fine->data + static_cast<ptrdiff_t>(y) * fine->pitch; };
  int32_t written = 0;  // fine rows rebuilt
  for (int32_t j = 0; j + 1 < ch && 2 * j < fh; ++j) {
    const uint8_t* c0 = coarse->data + static_cast<ptrdiff_t>(j) * coarse->pitch;
    const uint8_t* c1 = c0 + coarse->pitch;
    uint8_t* top = fineRow(2 * j);
    uint8_t* bottom = 2 * j + 1 < fh ? fineRow(2 * j + 1) : nullptr;
    for (int32_t x = 0; x < fw; ++x) {
      const int32_t i = x >> 1;
      // Even columns, and the last column of an even width, sit on their coarse column.
      const bool own = !(x & 1) || x == fw - 1;
      const uint32_t p = c0[i], r = c1[i];
      const uint32_t q = own ? p : c0[i + 1], s = own ? r : c1[i + 1];
      // The prediction comes from the coarse level alone, while the fine sample's present value is
      // the other input; a second call would therefore start from rebuilt samples.
      top[x] = Rebuild(top[x], static_cast<uint8_t>(own ? p : (p + q) >> 1));
      if (bottom) bottom[x] = Rebuild(bottom[x], static_cast<uint8_t>(own ? (p + r) >> 1 : (p + q + r + s) >> 2));
    }
    written = bottom ? 2 * j + 2 : 2 * j + 1;
  }
  if (!(fh & 1) && written > 0 && written < fh)
    std::memcpy(fineRow(written), fineRow(written - 1), static_cast<size_t>(fw));
  return kPyrOk;
}

}  // namespace nce::qeg
