// Plane matrices and the mask operations of the matting road: conversions, bounds, square
// closing, cross erosion/dilation, the summed-area box filter and hysteresis smoothing.
#include <algorithm>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

extern "C" {

// Builds, frees and filters planes whose pixels are reached through a table of row pointers, with
// memory taken from the caller's handle. A plane is created as a header, a zeroed pixel block with
// rows padded to four bytes, and a row table; releasing it returns all three. The byte filters
// work on element 0 of each pixel and write back into the plane they are given. They read from a
// scratch copy or from sums taken beforehand, so a pixel already written does not feed its
// neighbours. The smoothing loop runs the box filter on a scratch plane and thresholds the result
// into the original.
VmskdPlane* qfvideomskd_CreateImg(MHandle h, int64_t width, int64_t height, int64_t depth, int64_t channels) {
  if (width < 0 || height < 0 || depth < 0 || channels < 0) return nullptr;
  // A pitch, size or rows table whose byte count wraps would describe more plane than is allocated.
  int64_t bits = 0, size = 0, table = 0;
  // Rows are sized in bits first: 5 pixels of 3 channels at depth 8 make 120 bits, or 15 bytes,
  // which the padding below raises to a pitch of 16.
  if (__builtin_mul_overflow(width, channels, &bits) || __builtin_mul_overflow(bits, depth, &bits)) return nullptr;
  int64_t pitch = bits / 8;
  if (pitch % 4) pitch += 4 - pitch % 4;  // at most an eighth of the 64-bit range: no wrap
  if (__builtin_mul_overflow(height, pitch, &size) ||
      __builtin_mul_overflow(height, static_cast<int64_t>(sizeof(uint8_t*)), &table))
    return nullptr;
  auto* p = static_cast<VmskdPlane*>(MMemAlloc(h, sizeof(VmskdPlane)));
  if (!p) return nullptr;
  // Zeroing leaves data and rows null when nothing is allocated for them, which the failure test
  // and the row loop below depend on.
  std::memset(p, 0, sizeof(*p));
  p->width = width;
  p->height = height;
  p->depth = depth;
  p->channels = channels;
  p->pitch = pitch;
  p->size = size;
  if (p->size > 0) p->data = static_cast<uint8_t*>(MMemAlloc(h, static_cast<uint64_t>(p->size)));
  if (height > 0) p->rows = static_cast<uint8_t**>(MMemAlloc(h, static_cast<uint64_t>(table)));
  // A null buffer counts as a failure only if one was asked for, so a plane of zero width or
  // height is still returned, without pixel data.
  if ((p->size > 0 && !p->data) || (height > 0 && !p->rows)) {
    MMemFree(h, p->data);
    MMemFree(h, p->rows);
    MMemFree(h, p);
    return nullptr;
  }
  if (p->data && p->size > 0) std::memset(p->data, 0, static_cast<size_t>(p->size));
  for (int64_t y = 0; y < height; ++y) p->rows[y] = p->data ? p->data + y * pitch : nullptr;
  return p;
}

// Takes the address of the caller's pointer so that it can be cleared: a second release through
// the same variable does nothing.
void qfvideomskd_ReleaseImg(MHandle h, VmskdPlane** pp) {
  if (!pp || !*pp) return;
  MMemFree(h, (*pp)->data);
  MMemFree(h, (*pp)->rows);
  MMemFree(h, *pp);
  *pp = nullptr;
}

// The 32-bit side is written and read as 32-bit values: any other depth has rows too short for them.
void qfvideomskd_U1to_I32(const VmskdPlane* src, VmskdPlane* dst) {
  if (!bytePlane(src) || !int32Plane(dst) || src->width != dst->width || src->height != dst->height) return;
  for (int64_t y = 0; y < src->height; ++y) {
    const uint8_t* s = src->rows[y];
    auto* d = reinterpret_cast<int32_t*>(dst->rows[y]);
    // The source steps by its channel count, so only element 0 of each pixel is widened.
    for (int64_t x = 0; x < src->width; ++x) d[x] = s[x * src->channels];
  }
}

// Keeps the low eight bits instead of clamping: 300 becomes 44 and -1 becomes 255.
void qfvideomskd_I32to_U1(const VmskdPlane* src, VmskdPlane* dst) {
  if (!int32Plane(src) || !bytePlane(dst) || src->width != dst->width || src->height != dst->height) return;
  for (int64_t y = 0; y < src->height; ++y) {
    const auto* s = reinterpret_cast<const int32_t*>(src->rows[y]);
    uint8_t* d = dst->rows[y];
    for (int64_t x = 0; x < src->width; ++x) d[x] = static_cast<uint8_t>(s[x] & 255);
  }
}

int32_t qfvideomskd_MskBound(const VmskdMask* m, uint8_t threshold, QVL_RECT* out) {
  if (!m || !out || !m->data) return VMSKD_ERR_NULL;
  // The box starts inside out, so the first pixel at or above the threshold sets all four sides. A
  // lone hit at (3, 2) gives {3, 2, 3, 2}: right and bottom are inclusive.
  int32_t l = m->width - 1, t = m->height - 1, r = 0, b = 0;
  for (int32_t y = 0; y < m->height; ++y) {
    const uint8_t* row = m->data + static_cast<int64_t>(y) * m->pitch;
    for (int32_t x = 0; x < m->width; ++x) {
      if (row[x] < threshold) continue;
      l = std::min(l, x);
      t = std::min(t, y);
      r = std::max(r, x);
      b = std::max(b, y);
    }
  }
  if (t <= b && l <= r) *out = QVL_RECT{l, t, r, b};
  else *out = QVL_RECT{0, 0, 0, 0};
  return VMSKD_OK;
}

int32_t qfvideomskd_CloseOperation3(MHandle h, VmskdPlane* plane, int64_t r) {
  if (!bytePlane(plane) || r < 0) return VMSKD_ERR_NULL;
  // A padded side past the 64-bit range could never be allocated either.
  if (r > (INT64_MAX - std::max<int64_t>({plane->width, plane->height, 0})) / 2) return VMSKD_ERR_MEMORY;
  const int64_t W = plane->width, H = plane->height, PW = W + 2 * r, PH = H + 2 * r;
  // The canvas has a margin of r pixels on each side, so growth past the plane's edge is kept for
  // the shrinking pass. With W = 10 and r = 2 it is 14 wide. Both planes are obtained before any
  // pixel changes, so a memory error leaves the input as it was.
  PlanePtr a(h, PW, PH, 8, 1), b(h, PW, PH, 8, 1);
  if (!a || !b) return VMSKD_ERR_MEMORY;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) a->rows[y + r][x + r] = plane->rows[y][x * plane->channels];
  for (int64_t y = 0; y < PH; ++y)
    for (int64_t x = 0; x < PW; ++x) {
      uint8_t m = 0;
      // A maximum of 255 cannot rise, so both loops stop there; the minimum in the next pass stops
      // at 0 likewise.
      for (int64_t yy = std::max<int64_t>(0, y - r); yy <= std::min(PH - 1, y + r) && m < 255; ++yy)
        for (int64_t xx = std::max<int64_t>(0, x - r); xx <= std::min(PW - 1, x + r); ++xx) {
          m = std::max(m, a->rows[yy][xx]);
          if (m == 255) break;
        }
      b->rows[y][x] = m;
    }
  // The erosion reads b and reuses a for its result, the padded source being no longer needed.
  for (int64_t y = 0; y < PH; ++y)
    for (int64_t x = 0; x < PW; ++x) {
      uint8_t m = 255;
      for (int64_t yy = std::max<int64_t>(0, y - r); yy <= std::min(PH - 1, y + r) && m > 0; ++yy)
        for (int64_t xx = std::max<int64_t>(0, x - r); xx <= std::min(PW - 1, x + r); ++xx) {
          m = std::min(m, b->rows[yy][xx]);
          if (m == 0) break;
        }
      a->rows[y][x] = m;
    }
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) plane->rows[y][x * plane->channels] = a->rows[y + r][x + r];
  return VMSKD_OK;
}

namespace {
int32_t crossMorph(MHandle h, VmskdPlane* plane, int64_t r, bool erode) {
  if (!bytePlane(plane)) return VMSKD_ERR_NULL;
  if (r < 0) return VMSKD_ERR_VALUE;
  // Depth and channels must match as well, since the row copy below refuses planes that differ in
  // either.
  PlanePtr copy(h, plane->width, plane->height, plane->depth, plane->channels);
  if (!copy) return VMSKD_ERR_MEMORY;
  qfvideomskd_MakeSameSize(copy.get(), plane, 0);  // row by row: a host plane may have another pitch
  const int64_t W = plane->width, H = plane->height, c = plane->channels;
  const uint8_t stop = erode ? 0 : 255;
  // Pixels closer than r to an edge keep their value, so the arms need no clipping. When 2r
  // reaches the width or height, nothing changes.
  for (int64_t y = r; y < H - r; ++y)
    for (int64_t x = r; x < W - r; ++x) {
      uint8_t m = erode ? 255 : 0;
      for (int64_t yy = y - r; yy <= y + r && m != stop; ++yy)
        m = erode ? std::min(m, copy->rows[yy][x * c]) : std::max(m, copy->rows[yy][x * c]);
      // The row arm continues from the m of the column arm, so the result covers the whole cross.
      for (int64_t xx = x - r; xx <= x + r && m != stop; ++xx)
        m = erode ? std::min(m, copy->rows[y][xx * c]) : std::max(m, copy->rows[y][xx * c]);
      plane->rows[y][x * c] = m;
    }
  return VMSKD_OK;
}
}  // namespace

int32_t qfvideomskd_Erosion_cross(MHandle h, VmskdPlane* plane, int64_t r) { return crossMorph(h, plane, r, true); }
int32_t qfvideomskd_Dilate_cross(MHandle h, VmskdPlane* plane, int64_t r) { return crossMorph(h, plane, r, false); }

int32_t qfvideomskd_AverageFilter_Fast(MHandle h, VmskdPlane* plane, int64_t r) {
  if (!bytePlane(plane)) return VMSKD_ERR_VALUE;
  const int64_t W = plane->width, H = plane->height, c = plane->channels;
  // An empty plane, or a negative radius, has nothing to filter.
  if (W < 1 || H < 1 || r < 0) return VMSKD_OK;
  auto sat = nce::mmem_array<int64_t>(h, static_cast<size_t>(W * H));
  if (!sat) return VMSKD_ERR_MEMORY;
  int64_t* S = sat.get();
  for (int64_t y = 0; y < H; ++y) {
    int64_t rowSum = 0;
    for (int64_t x = 0; x < W; ++x) {
      rowSum += plane->rows[y][x * c];
      // Each entry is the sum of the rectangle from the top left corner to (x, y), inclusive.
      S[y * W + x] = rowSum + (y > 0 ? S[(y - 1) * W + x] : 0);
    }
  }
  // No pixel lies r from every edge once 2r >= min(W, H): nothing to filter, and the window
  // area below stays within 64 bits.
  if (r > (std::min(W, H) - 1) / 2) return VMSKD_OK;
  // A window of more than 65536 pixels has a reciprocal of 0: its mean is divided out exactly.
  const int64_t area = (2 * r + 1) * (2 * r + 1), recip = 65536 / area;
  for (int64_t y = r; y < H - r; ++y)
    for (int64_t x = r; x < W - r; ++x) {
      // The window sum comes from four corners; the part subtracted twice is added back. A term is
      // left out when its corner falls off the plane, as at x = r.
      int64_t a = S[(y + r) * W + x + r];
      if (y - r - 1 >= 0) a -= S[(y - r - 1) * W + x + r];
      if (x - r - 1 >= 0) a -= S[(y + r) * W + x - r - 1];
      if (y - r - 1 >= 0 && x - r - 1 >= 0) a += S[(y - r - 1) * W + x - r - 1];
      // With r = 1 the area is 9 and recip is 7281, so nine pixels of 255 sum to 2295 and give
      // 254: truncation can put the result one below the true mean.
      plane->rows[y][x * c] = static_cast<uint8_t>(recip > 0 ? (a * recip) >> 16 : a / area);
    }
  return VMSKD_OK;
}

int32_t qfvideomskd_SmoothBinaryImg(MHandle h, VmskdPlane* plane, int64_t r, int64_t rounds, int64_t low,
                                    int64_t high) {
  if (!bytePlane(plane)) return VMSKD_ERR_NULL;
  PlanePtr work(h, plane->width, plane->height, plane->depth, plane->channels);
  if (!work) return VMSKD_ERR_MEMORY;
  const int64_t c = plane->channels;
  // Each round starts from the previous round's output. Averages from low to high, both included,
  // leave the pixel as it was. With r = 1 a lone 255 among zeros averages 28, so it is cleared
  // when low is above 28.
  for (int64_t k = 0; k < rounds; ++k) {
    qfvideomskd_MakeSameSize(work.get(), plane, 0);
    // The filter leaves the outer r pixels of work unaveraged, so there the comparison sees the
    // pixel's own value.
    const int32_t rc = qfvideomskd_AverageFilter_Fast(h, work.get(), r);
    if (rc != VMSKD_OK) return rc;
    for (int64_t y = 0; y < plane->height; ++y)
      for (int64_t x = 0; x < plane->width; ++x) {
        const int64_t v = work->rows[y][x * c];
        if (v > high) plane->rows[y][x * c] = 255;
        else if (v < low) plane->rows[y][x * c] = 0;
      }
  }
  return VMSKD_OK;
}

}  // extern "C"
