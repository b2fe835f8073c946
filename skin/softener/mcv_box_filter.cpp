// Odd-size box mean by running sums: one add and one subtract per sample and direction,
// whatever the window size.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "norvale/mcv.h"

namespace {

// The 16-bit row sums hold 255 x k, so k is at most 257 (r at most 128).
constexpr int32_t kMaxRadius = 128;

// The work buffer is the caller's bytes with no promise of alignment: its 16-bit and 32-bit
// sums are read and written through memcpy.
inline uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store16(uint8_t* p, uint32_t v) {
  const auto u = static_cast<uint16_t>(v);
  std::memcpy(p, &u, sizeof u);
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Horizontal sums of 2r+1 samples taken every `step` bytes, edge samples repeated, stored as
// 16-bit values at out + 2i. The clamped reads are kept to the ends of the row.
template <int step>
void RowSums(const uint8_t* s, uint8_t* out, int32_t r, int32_t width) {
  auto at = [&](int64_t j) -> uint32_t {
    j = j < 0 ? 0 : (j >= width ? width - 1 : j);
    return s[static_cast<size_t>(j) * step];
  };
  uint32_t sum = 0;
  for (int32_t j = -r; j <= r; ++j) sum += at(j);
  // Both the entering (i + r + 1) and the leaving (i - r) sample inside the row.
  const int32_t lo = r < width ? r : width, hi = width - r - 1;
  int32_t i = 0;
  for (; i < lo && i < width; ++i) {
    Store16(out + 2 * static_cast<size_t>(i), sum);
    sum += at(int64_t{i} + r + 1);
    sum -= at(i - r);
  }
  for (; i < hi; ++i) {
    Store16(out + 2 * static_cast<size_t>(i), sum);
    sum += s[static_cast<size_t>(i + r + 1) * step];
    sum -= s[static_cast<size_t>(i - r) * step];
  }
  for (; i < width; ++i) {
    Store16(out + 2 * static_cast<size_t>(i), sum);
    sum += at(int64_t{i} + r + 1);
    sum -= at(i - r);
  }
}

// k x k mean over samples `step` bytes apart; src may equal dst. colSums holds width 32-bit
// entries, ring k lines of width 16-bit sums.
template <int step>
void BoxFilter(const uint8_t* src, uint8_t* dst, uint8_t* colSums, uint8_t* ring, int32_t k, int32_t width,
               int32_t height, int32_t pitch) {
  const int32_t r = k >> 1;
  const uint32_t scale = 0x800000u / static_cast<uint32_t>(k * k);
  const size_t lineBytes = sizeof(uint16_t) * static_cast<size_t>(width);
  // Rows are 64-bit: y + r passes INT32_MAX on the last rows of the tallest planes.
  auto line = [&](int64_t row) { return ring + static_cast<size_t>((row + r) % k) * lineBytes; };
  auto srcRow = [&](int64_t row) {
    row = row < 0 ? 0 : (row >= height ? height - 1 : row);
    return src + static_cast<ptrdiff_t>(row) * pitch;
  };
  // Rows -r .. r-1 (rows outside the plane repeat its edge rows): k - 1 lines.
  RowSums<step>(srcRow(0), line(0), r, width);
  for (int32_t j = -r; j < 0; ++j) std::memcpy(line(j), line(0), lineBytes);
  for (int32_t j = 1; j < r; ++j) RowSums<step>(srcRow(j), line(j), r, width);
  std::memset(colSums, 0, sizeof(uint32_t) * static_cast<size_t>(width));
  for (int32_t j = -r; j < r; ++j) {
    const uint8_t* l = line(j);
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* c = colSums + 4 * static_cast<size_t>(x);
      Store32(c, Load32(c) + Load16(l + 2 * static_cast<size_t>(x)));
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* newest = line(int64_t{y} + r);  // takes the slot of row y - r - 1, already subtracted
    RowSums<step>(srcRow(int64_t{y} + r), newest, r, width);
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * pitch;
    const uint8_t* oldest = line(y - r);
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t s = Load32(colSums + 4 * static_cast<size_t>(x)) + Load16(newest + 2 * static_cast<size_t>(x));
      out[static_cast<size_t>(x) * step] = static_cast<uint8_t>((s * scale) >> 23);
      Store32(colSums + 4 * static_cast<size_t>(x), s - Load16(oldest + 2 * static_cast<size_t>(x)));
    }
  }
}

}  // namespace

extern "C" {

int32_t mcvBoxRowSumu8(const uint8_t* row, uint16_t* sums, int32_t r, int32_t width) {
  if (!row || !sums) return MCV_ERR_NULL;
  if (r < 0 || r > kMaxRadius || width < 1) return MCV_ERR_SIZE;
  RowSums<1>(row, reinterpret_cast<uint8_t*>(sums), r, width);
  return MCV_OK;
}

int32_t mcvBoxRowSumYUYV(const uint8_t* row, uint16_t* sums, int32_t r, int32_t width) {
  if (!row || !sums) return MCV_ERR_NULL;
  if (r < 0 || r > kMaxRadius || width < 1) return MCV_ERR_SIZE;
  RowSums<2>(row, reinterpret_cast<uint8_t*>(sums), r, width);
  return MCV_OK;
}

int32_t mcvFilterBoxu8(const uint8_t* src, uint8_t* dst, uint8_t* work, int32_t k, int32_t width, int32_t height,
                       int32_t pitch) {
  if (!src || !dst || !work) return MCV_ERR_NULL;
  if (width < 4 || height < 4 || k < 3 || (k & 1) == 0 || pitch < width) return MCV_ERR_SIZE;
  if (width < k) k = (width - 1) | 1;
  // The window the plane leaves must fit the 16-bit row sums; a larger k on a narrow plane is
  // reduced first.
  if (k > 2 * kMaxRadius + 1) return MCV_ERR_SIZE;
  // In place the rows below are read before their outputs are written; a dst some rows off
  // src would overwrite source rows still to be read (or read back its own outputs).
  if (src != dst) {
    const size_t span = static_cast<size_t>(height - 1) * static_cast<size_t>(pitch) + static_cast<size_t>(width);
    const auto s0 = reinterpret_cast<uintptr_t>(src), d0 = reinterpret_cast<uintptr_t>(dst);
    if (s0 < d0 + span && d0 < s0 + span) return MCV_ERR_SIZE;
  }
  BoxFilter<1>(src, dst, work, work + sizeof(uint32_t) * static_cast<size_t>(width), k, width, height, pitch);
  return MCV_OK;
}

int32_t mcvFilterBoxYUYVInplaceLuma(uint8_t* yuyv, uint8_t* work, int32_t k, int32_t width, int32_t height,
                                    int32_t pitch) {
  if (!yuyv || !work) return MCV_ERR_NULL;
  if (width < 4 || (width & 1) || height < 4 || k < 3 || (k & 1) == 0 ||
      pitch < 2 * static_cast<int64_t>(width))
    return MCV_ERR_SIZE;
  if (width < k) k = width - 1;
  if (k > 2 * kMaxRadius + 1) return MCV_ERR_SIZE;
  BoxFilter<2>(yuyv, yuyv, work + sizeof(uint16_t) * static_cast<size_t>(k) * width, work, k, width, height, pitch);
  return MCV_OK;
}

}  // extern "C"
