// Small shared helpers of the retouching core (not exported).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "norvale/dm31.h"

namespace dm31 {

inline int64_t align4(int64_t n) { return (n + 3) & ~int64_t{3}; }
inline int clamp_u8(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : static_cast<int>(v)); }
inline int clamp_i8(int64_t v) { return v < -128 ? -128 : (v > 127 ? 127 : static_cast<int>(v)); }
inline uint32_t elem_bytes(uint32_t type) { return (type >> 4) & 0xF; }

// Unaligned-safe word access without aliasing trouble.
inline uint32_t load32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store32(void* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline bool aligned4(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3) == 0; }

// A channel block's buffer origin in image coordinates of its level, and the buffer address of
// image point (x, y) (may lie outside for callers that then only index inside).
inline int origin_x(const DM31_CB& c) { return c.ptPos.x - c.be.rcMargin.left; }
inline int origin_y(const DM31_CB& c) { return c.ptPos.y - c.be.rcMargin.top; }
inline uint8_t* at_image(const DM31_CB& c, int x, int y) {
  return c.be.b.pu8Data + int64_t{y - origin_y(c)} * c.be.b.i32Pitch + (x - origin_x(c));
}

// The larger of two margins on each side.
inline QVL_RECT max_rect(const QVL_RECT& a, const QVL_RECT& b) {
  return QVL_RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::max(a.right, b.right),
                  std::max(a.bottom, b.bottom)};
}
// A size or coordinate of the next coarser level: half, rounded up (in 64 bits, so INT32_MAX
// halves too).
inline int32_t half_up(int32_t v) { return static_cast<int32_t>((int64_t{v} + 1) >> 1); }
// End of a tile: start + step, cut to the loop's end (in 64 bits, a step may be huge).
inline int32_t tile_end(int32_t start, int32_t step, int32_t end) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t{start} + step, end));
}

// Four bytes spread into four 16-bit lanes of a 64-bit word, and back.
inline uint64_t spread(uint32_t x) {
  return (x & 0xFFull) | (uint64_t(x & 0xFF00) << 8) | (uint64_t(x & 0xFF0000) << 16) |
         (uint64_t(x & 0xFF000000u) << 24);
}
inline uint32_t gather(uint64_t x) {
  return uint32_t(x & 0xFF) | uint32_t((x >> 8) & 0xFF00) | uint32_t((x >> 16) & 0xFF0000) |
         uint32_t((x >> 24) & 0xFF000000u);
}
inline constexpr uint64_t kLanes = 0x0001000100010001ull;

// Clamps every 16-bit lane (values below 0x8000) to [lo, hi] without branches.
inline uint64_t clamp_lanes(uint64_t t, uint32_t lo, uint32_t hi) {
  const uint64_t ge = (((t + (0x8000 - lo) * kLanes) >> 15) & kLanes) * 0xFFFF;      // t >= lo
  const uint64_t gt = (((t + (0x8000 - hi - 1) * kLanes) >> 15) & kLanes) * 0xFFFF;  // t > hi
  t = (t & ge) | (lo * kLanes & ~ge);
  return (t & ~gt) | (hi * kLanes & gt);
}

// Truncating average of the bytes of two words, lane by lane: (a & b) + ((a ^ b) >> 1).
inline uint32_t avg_trunc_bytes(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// Format code fields.
inline uint32_t fmt_channels(uint32_t f) { return f & 0xF; }
inline bool fmt_planar(uint32_t f) { return (f & 0x10000000u) != 0; }
inline uint32_t fmt_class(uint32_t f) { return f & 0xE0000000u; }
inline uint32_t fmt_class_variant(uint32_t f) { return f & 0xEF000000u; }

// Reflect-101 fill of a whole buffer about `valid`: where the valid rect is shorter than the
// gap beside it, one fill stops at twice its size; the filled part is then mirrored again until
// every element holds a value (filters read any margin element).
void mirror_fill_whole(uint8_t* data, int32_t width, int32_t height, int32_t pitch, uint32_t type, QVL_RECT valid);

// One of the sixteen codes of the record table.
bool known_format(uint32_t f);

// Whether a record in its planar view can hold w x h pixels of its own code: 0, DM31_ERR_SIZE for
// a size below 0 or a pitch shorter than a plane's row, DM31_ERR_ARG for a missing plane,
// DM31_ERR_FORMAT for a code without a plane layout.
int32_t check_planes(const DM31_IMG& view, int64_t w, int64_t h);

// BT.601 full range in Q15; shared by the per-pixel functions and every converter.
inline int64_t luma_sum(int64_t r, int64_t g, int64_t b) { return 9798 * r + 19235 * g + 3736 * b; }
inline int luma_of_sum(int64_t s) { return static_cast<int>((s + 16384) >> 15); }
inline int64_t chroma_u_term(int64_t b, int64_t s) { return ((b * 128 - (s >> 8)) * 18492) >> 7; }
inline int64_t chroma_v_term(int64_t r, int64_t s) { return ((r * 128 - (s >> 8)) * 23372) >> 7; }
inline int chroma_of_term(int64_t t) { return clamp_u8(((t + 16384) >> 15) + 128); }
inline void yuv_to_rgb(int y, int u8, int v8, int* r, int* g, int* b) {
  const int64_t u = u8 - 128, v = v8 - 128, q = int64_t{y} * 32768;
  *r = clamp_u8((q + 45941 * v + 16384) >> 15);
  *g = clamp_u8((q - 11277 * u - 23401 * v + 16384) >> 15);
  *b = clamp_u8((q + 58065 * u + 16384) >> 15);
}

}  // namespace dm31
