// Plane operations of the matting library beyond the matting road: thresholds, copies,
// masks arithmetic, resizes, grey and colour histograms, measures, translations, disc and
// cross closings, edge weakening, band regions, gradients, variances, signed distance.
#include <algorithm>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace {

// Copies, resizes, measures and reshapes interleaved pixel planes, reaching pixels through the row
// pointers so that planes of different pitch can be combined. Most entry points check depth, size
// and channels first, then walk the pixels; mask operations use element 0 of each pixel.
// Operations that change a plane in place and look at neighbours read from a scratch plane, and
// those with several passes refresh it between passes. Results with a wider range, such as colour
// weights, differences and distances, go to planes of 32-bit values. Failures come back as a
// status code, a null plane or, in the resizers, an untouched destination.
int64_t absv(int64_t v) { return v < 0 ? -v : v; }
// Does no bounds check: callers must keep x, y and k inside the plane. Leaving k out selects
// element 0 of the pixel.
uint8_t& at(VmskdPlane* p, int64_t x, int64_t y, int64_t k = 0) { return p->rows[y][x * p->channels + k]; }
uint8_t at(const VmskdPlane* p, int64_t x, int64_t y, int64_t k = 0) { return p->rows[y][x * p->channels + k]; }
// The index counts 32-bit elements, not bytes, so callers must have checked that the depth is 32.
int32_t& at32(VmskdPlane* p, int64_t x, int64_t y, int64_t k = 0) {
  return reinterpret_cast<int32_t*>(p->rows[y])[x * p->channels + k];
}
bool sameSize(const VmskdPlane* a, const VmskdPlane* b) { return a->width == b->width && a->height == b->height; }
bool usable(const VmskdPlane* p) { return p && p->data && p->rows; }
// Counts only the bytes that hold pixels, without the padding up to the pitch.
int64_t rowBytes(const VmskdPlane* p) { return p->width * p->channels * p->depth / 8; }

// 1/128 (shift 7) or 1/256 (shift 8) bilinear resize of `ch` interleaved bytes per pixel.
void resizeBilinear(const VmskdPlane* src, VmskdPlane* dst, int64_t ch, int shift) {
  const int64_t sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  if (dw < 1 || dh < 1 || sw < 1 || sh < 1) return;
  // Positions are fixed point with `shift` fraction bits. Going from 4 to 8 pixels at shift 7
  // gives a step of 64, so target 3 sits at 192: source pixel 1 plus 64/128, an even blend of
  // pixels 1 and 2. The steps are rounded down, so positions stay inside the source.
  const int64_t one = int64_t{1} << shift, stepX = (sw << shift) / dw, stepY = (sh << shift) / dh;
  for (int64_t y = 0; y < dh; ++y) {
    const int64_t sy = y * stepY, iy = std::min(sy >> shift, sh - 1), fy = sy - (iy << shift);
    for (int64_t x = 0; x < dw; ++x) {
      const int64_t sx = x * stepX, ix = std::min(sx >> shift, sw - 1), fx = sx - (ix << shift);
      // The last row and column have no neighbour beyond them, so the blend drops that axis
      // instead of reading past the plane.
      const bool lastRow = iy == sh - 1, lastCol = ix == sw - 1;
      for (int64_t k = 0; k < ch; ++k) {
        const int64_t p00 = src->rows[iy][ix * src->channels + k];
        int64_t v;
        if (lastRow && lastCol) {
          v = p00;
        } else if (lastRow) {
          // The two weights add up to `one`, so a single shift brings the blend back to a byte.
          v = (fx * src->rows[iy][(ix + 1) * src->channels + k] + (one - fx) * p00) >> shift;
        } else if (lastCol) {
          v = (fy * src->rows[iy + 1][ix * src->channels + k] + (one - fy) * p00) >> shift;
        } else {
          const int64_t p10 = src->rows[iy][(ix + 1) * src->channels + k];
          const int64_t p01 = src->rows[iy + 1][ix * src->channels + k];
          const int64_t p11 = src->rows[iy + 1][(ix + 1) * src->channels + k];
          // Weights from both axes are multiplied together, so the sum carries the scale twice and
          // is shifted down twice.
          v = (fx * (fy * p11 + (one - fy) * p10) + (one - fx) * (fy * p01 + (one - fy) * p00)) >> (2 * shift);
        }
        dst->rows[y][x * dst->channels + k] = static_cast<uint8_t>(v);
      }
    }
  }
}

// Grey levels of a 1- or 3-channel byte plane into `grey` (W x H bytes).
int32_t greyOf(MHandle h, const VmskdPlane* p, nce::MMemPtr<uint8_t>* grey) {
  // Callers must have limited the channels to 1 or 3, because anything other than 1 is read as
  // three channels. The buffer is handed over through `grey`, which owns it.
  const int64_t W = p->width, H = p->height;
  *grey = nce::mmem_array<uint8_t>(h, static_cast<size_t>(std::max<int64_t>(1, W * H)));
  if (!*grey) return VMSKD_ERR_MEMORY;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      uint8_t g;
      if (p->channels == 1) {
        g = at(p, x, y);
      } else {
        // The weights add up to 65535, not 65536, so a pixel of three 255s gives 254, while a
        // one-channel 255 is copied as 255.
        g = static_cast<uint8_t>((at(p, x, y, 0) * 7471 + at(p, x, y, 1) * 38469 + at(p, x, y, 2) * 19595) >> 16);
      }
      // The buffer is packed with a stride of W and no padding; the histograms index it the same
      // way.
      grey->get()[y * W + x] = g;
    }
  return VMSKD_OK;
}

}  // namespace

namespace nce::vmskd {

// Writes 255 only where the source is strictly above the threshold. Other destination values stay
// as they were, so the caller must set them beforehand if they matter.
void U1to_I32_Thres(const VmskdPlane* src, VmskdPlane* dst, int64_t threshold) {
  if (!bytePlane(src) || !int32Plane(dst) || !sameSize(src, dst)) return;
  for (int64_t y = 0; y < src->height; ++y)
    for (int64_t x = 0; x < src->width; ++x)
      if (at(src, x, y) > threshold) reinterpret_cast<int32_t*>(dst->rows[y])[x] = 255;
}

int64_t _HistVoteTriLinearStep8(uint32_t colour, int64_t* counts) {
  const VmskdHist3 shape{32, 32, 32, 0, counts};
  return _HistVoteTriLinear(colour, counts, 255, &shape);
}

}  // namespace nce::vmskd

extern "C" {

// The comparison is strict: a pixel equal to the threshold becomes 0, and a threshold of 255
// clears the whole mask.
int32_t qfvideomskd_Thres_Msk(VmskdMask* m, uint8_t threshold) {
  if (!m || !m->data) return VMSKD_ERR_NULL;
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x) {
      // Widening y before the multiplication keeps the offset of a large mask from overflowing 32
      // bits.
      uint8_t& v = m->data[int64_t{y} * m->pitch + x];
      v = v > threshold ? 255 : 0;
    }
  return VMSKD_OK;
}

int32_t qfvideomskd_QSE2RAWImg(const VmskdImage* img, VmskdPlane* plane) {
  if (!img || !plane || !img->plane[0] || !plane->data) return VMSKD_ERR_NULL;
  // Equal pitch is required because the pixels move as one block, row padding included; with
  // different pitches the rows would land shifted.
  if (img->width != plane->width || img->height != plane->height || img->pitch[0] != plane->pitch) return VMSKD_ERR_VALUE;
  std::memcpy(plane->data, img->plane[0], static_cast<size_t>(plane->size));
  return VMSKD_OK;
}

int32_t qfvideomskd_RAWImg2QSE(const VmskdPlane* plane, VmskdImage* img) {
  if (!img || !plane || !img->plane[0] || !plane->data) return VMSKD_ERR_NULL;
  if (img->width != plane->width || img->height != plane->height || img->pitch[0] != plane->pitch) return VMSKD_ERR_VALUE;
  // Copies plane->size bytes, so the image buffer must be at least that large.
  std::memcpy(img->plane[0], plane->data, static_cast<size_t>(plane->size));
  return VMSKD_OK;
}

// Merges a into b by keeping the larger value of each pixel. b is both input and result, and each
// mask is addressed with its own pitch.
int32_t qfvideomskd_UnionMask(const VmskdMask* a, VmskdMask* b) {
  if (!a || !b || !a->data || !b->data) return VMSKD_ERR_NULL;
  if (a->width != b->width || a->height != b->height) return VMSKD_ERR_VALUE;
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const uint8_t va = a->data[int64_t{y} * a->pitch + x];
      uint8_t& vb = b->data[int64_t{y} * b->pitch + x];
      if (va != 0 && va > vb) vb = va;
    }
  return VMSKD_OK;
}

// Returns a new plane that the caller must release, or null on unsuitable input or lack of memory.
// A pixel is cleared only where both masks are exactly 255; partial values such as 200 in either
// one leave a's pixel as it is.
VmskdPlane* qfvideomskd_MskAbstract(MHandle h, const VmskdPlane* a, const VmskdPlane* b) {
  if (!bytePlane(a) || !bytePlane(b) || !sameSize(a, b)) return nullptr;
  VmskdPlane* out = qfvideomskd_CopyImg(h, a);
  if (!out) return nullptr;
  for (int64_t y = 0; y < a->height; ++y)
    for (int64_t x = 0; x < a->width; ++x)
      if (at(a, x, y) == 255 && at(b, x, y) == 255) at(out, x, y) = 0;
  return out;
}

// An unsuitable plane gives 0, the same answer as a plane without the value.
int64_t qfvideomskd_GetMskArear(const VmskdPlane* p, uint8_t value) {
  if (!bytePlane(p)) return 0;
  int64_t n = 0;
  for (int64_t y = 0; y < p->height; ++y)
    for (int64_t x = 0; x < p->width; ++x) n += at(p, x, y) == value;
  return n;
}

VmskdPlane* qfvideomskd_CopyImg(MHandle h, const VmskdPlane* p) {
  if (!p || !p->data) return nullptr;
  VmskdPlane* out = qfvideomskd_CreateImg(h, p->width, p->height, p->depth, p->channels);
  // The pixels are copied as one block, so rows line up when the source has the pitch that the
  // create function computes. Taking the smaller size keeps the copy inside both buffers.
  if (out && out->size > 0) std::memcpy(out->data, p->data, static_cast<size_t>(std::min(out->size, p->size)));
  return out;
}

// Gives dst the geometry and a private copy of the pixels of src. The old buffers of dst are freed
// with h, so they must have come from it.
int32_t qfvideomskd_CopyImg2(MHandle h, VmskdPlane* dst, const VmskdPlane* src) {
  if (!dst || !src || !src->data) return VMSKD_ERR_NULL;
  // The copy is made before dst's buffers go: src may be dst itself, or share its buffer.
  uint8_t* data = nullptr;
  uint8_t** rows = nullptr;
  bool ok = true;
  if (src->size > 0) {
    data = static_cast<uint8_t*>(MMemAlloc(h, static_cast<uint64_t>(src->size)));
    if (data) std::memcpy(data, src->data, static_cast<size_t>(src->size));
    ok = data != nullptr;
  }
  if (ok && src->height > 0) {
    rows = static_cast<uint8_t**>(MMemAlloc(h, static_cast<uint64_t>(src->height) * sizeof(uint8_t*)));
    ok = rows != nullptr;
  }
  const int64_t width = src->width, height = src->height, pitch = src->pitch, size = src->size;
  const int64_t channels = src->channels, depth = src->depth;
  MMemFree(h, dst->data);
  MMemFree(h, dst->rows);
  dst->width = width, dst->height = height, dst->pitch = pitch, dst->size = size;
  dst->channels = channels, dst->depth = depth;
  // On failure dst has the new dimensions but null buffers, and its former content is gone. The
  // checks for data and rows then turn it away.
  if (!ok) {
    MMemFree(h, data);
    dst->data = nullptr, dst->rows = nullptr;
    return VMSKD_ERR_MEMORY;
  }
  dst->data = data, dst->rows = rows;
  // The table is rebuilt because the row pointers of src lead into its own buffer. The pitch of
  // src is kept, as the block was copied with it.
  for (int64_t y = 0; y < height; ++y) rows[y] = data ? data + y * pitch : nullptr;
  return VMSKD_OK;
}

// Resizes element 0 only. Unsuitable planes are skipped without a report, leaving dst unchanged.
void qfvideomskd_Resize_grey(const VmskdPlane* src, VmskdPlane* dst) {
  if (bytePlane(src) && bytePlane(dst)) resizeBilinear(src, dst, 1, 7);
}
void qfvideomskd_Resize_BGR(const VmskdPlane* src, VmskdPlane* dst) {
  if (bytePlane(src) && bytePlane(dst) && src->channels >= 3 && dst->channels >= 3) resizeBilinear(src, dst, 3, 7);
}
// Uses 8 fraction bits where the other colour resize uses 7, so the rounded step is closer to the
// true ratio. From 3 to 7 pixels the step is 109/256, about 0.426, against 54/128, about 0.422;
// the exact value is 0.429. A fourth channel in dst is not written.
void qfvideomskd_Resize_BGR2(const VmskdPlane* src, VmskdPlane* dst) {
  if (bytePlane(src) && bytePlane(dst) && src->channels >= 3 && dst->channels >= 3) resizeBilinear(src, dst, 3, 8);
}

// Uses the same weights as greyOf, so a change to one must be made in the other to keep grey
// planes and grey histograms in agreement.
int32_t qfvideomskd_RGB2Grey(const VmskdPlane* src, VmskdPlane* grey) {
  if (!bytePlane(src) || !bytePlane(grey) || src->channels < 3 || !sameSize(src, grey)) return VMSKD_ERR_VALUE;
  for (int64_t y = 0; y < src->height; ++y)
    for (int64_t x = 0; x < src->width; ++x)
      at(grey, x, y) = static_cast<uint8_t>((at(src, x, y, 0) * 7471 + at(src, x, y, 1) * 38469 + at(src, x, y, 2) * 19595) >> 16);
  return VMSKD_OK;
}

// Inverts every channel, including a fourth one if present. Each pixel depends on itself alone, so
// src and dst may be the same plane.
int32_t qfvideomskd_ReverseImgClr(const VmskdPlane* src, VmskdPlane* dst) {
  if (!bytePlane(src) || !bytePlane(dst) || src->channels != dst->channels || !sameSize(src, dst)) return VMSKD_ERR_VALUE;
  for (int64_t y = 0; y < src->height; ++y)
    for (int64_t x = 0; x < src->width * src->channels; ++x) dst->rows[y][x] = static_cast<uint8_t>(255 - src->rows[y][x]);
  return VMSKD_OK;
}

// counters must have room for 256 entries. They are cleared only after the grey buffer is ready,
// so an error leaves them untouched.
int32_t qfvideomskd_Histgram_Grey(MHandle h, const VmskdPlane* p, uint32_t* counters) {
  if (!bytePlane(p) || !counters || (p->channels != 1 && p->channels != 3)) return VMSKD_ERR_VALUE;
  nce::MMemPtr<uint8_t> grey;
  if (const int32_t rc = greyOf(h, p, &grey); rc != VMSKD_OK) return rc;
  std::fill(counters, counters + 256, 0u);
  for (int64_t i = 0; i < p->width * p->height; ++i) ++counters[grey.get()[i]];
  return VMSKD_OK;
}

// Counts a pixel only where the mask is exactly 255, so the counters add up to the number of such
// mask pixels. The grey levels are still computed for the whole plane.
int32_t qfvideomskd_Histgram_Grey_Local(MHandle h, const VmskdPlane* p, const VmskdPlane* mask, uint32_t* counters) {
  if (!bytePlane(p) || !bytePlane(mask) || !counters || (p->channels != 1 && p->channels != 3) || !sameSize(p, mask))
    return VMSKD_ERR_VALUE;
  nce::MMemPtr<uint8_t> grey;
  if (const int32_t rc = greyOf(h, p, &grey); rc != VMSKD_OK) return rc;
  std::fill(counters, counters + 256, 0u);
  for (int64_t y = 0; y < p->height; ++y)
    for (int64_t x = 0; x < p->width; ++x)
      if (at(mask, x, y) == 255) ++counters[grey.get()[y * p->width + x]];
  return VMSKD_OK;
}

int32_t qfvideomskd_Histgram_RBG(const VmskdPlane* p, int64_t binWidth, int64_t* counters) {
  // A bin width outside 1..256 would divide by zero or index no bin.
  if (!bytePlane(p) || !counters || p->channels < 3 || binWidth < 1 || binWidth > 256) return VMSKD_ERR_VALUE;
  // Each channel gets n bins and counters must hold n * n * n entries. Width 8 gives n = 32 and
  // 32768 entries; the colour (10, 100, 200) in channel order falls in bins 1, 12 and 25, at index
  // 25 * 1024 + 12 * 32 + 1 = 25985. A width that does not divide 256 is only approximate: 100
  // gives n = 2, so the bins are really 128 wide.
  const int64_t n = 256 / binWidth;
  std::fill(counters, counters + n * n * n, int64_t{0});
  for (int64_t y = 0; y < p->height; ++y)
    for (int64_t x = 0; x < p->width; ++x)
      ++counters[((at(p, x, y, 2) * n) >> 8) * n * n + ((at(p, x, y, 1) * n) >> 8) * n + ((at(p, x, y, 0) * n) >> 8)];
  return VMSKD_OK;
}

// Fits the content of src into the existing size of dst: the excess is cropped, and missing bytes
// to the right and below are set to fill. With rows of 3 source bytes and 5 destination bytes, 3
// are copied and 2 filled. dst is not resized, and its row padding is left alone.
int32_t qfvideomskd_MakeSameSize(VmskdPlane* dst, const VmskdPlane* src, uint8_t fill) {
  if (!usable(dst) || !usable(src)) return VMSKD_ERR_NULL;
  // The copy works on raw bytes, so differing channels or depth would put values in the wrong
  // pixels.
  if (dst->channels != src->channels || dst->depth != src->depth) return VMSKD_ERR_VALUE;
  const int64_t db = rowBytes(dst), sb = rowBytes(src);
  for (int64_t y = 0; y < dst->height; ++y) {
    uint8_t* d = dst->rows[y];
    if (y < src->height) {
      const int64_t n = std::min(db, sb);
      std::memcpy(d, src->rows[y], static_cast<size_t>(n));
      if (db > n) std::memset(d + n, fill, static_cast<size_t>(db - n));
    } else {
      std::memset(d, fill, static_cast<size_t>(db));
    }
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_Get_BoundRect(const VmskdPlane* p, QVL_RECT* r) {
  if (!bytePlane(p) || !r) return VMSKD_ERR_NULL;
  // The box starts inside out and any non-zero pixel pulls it into shape, with right and bottom
  // inclusive. A plane of zeros leaves the starting values, so on a plane wider than one pixel
  // left exceeds right; callers can test for that.
  QVL_RECT b{static_cast<int32_t>(p->width - 1), static_cast<int32_t>(p->height - 1), 0, 0};
  for (int64_t y = 0; y < p->height; ++y)
    for (int64_t x = 0; x < p->width; ++x)
      if (at(p, x, y)) {
        b.left = std::min<int32_t>(b.left, static_cast<int32_t>(x)), b.top = std::min<int32_t>(b.top, static_cast<int32_t>(y));
        b.right = std::max<int32_t>(b.right, static_cast<int32_t>(x)), b.bottom = std::max<int32_t>(b.bottom, static_cast<int32_t>(y));
      }
  *r = b;
  return VMSKD_OK;
}

int32_t qfvideomskd_TranslateMsk(MHandle h, VmskdPlane* p, int64_t dx, int64_t dy) {
  if (!bytePlane(p)) return VMSKD_ERR_NULL;
  PlanePtr tmp(h, p->width, p->height, 8, 1);
  if (!tmp) return VMSKD_ERR_MEMORY;
  // Each target pixel fetches its source, so no target is written twice. With dx = 2, column 2
  // reads column 0, while columns 0 and 1 have no source and keep the initial content of tmp.
  for (int64_t y = 0; y < p->height; ++y)
    for (int64_t x = 0; x < p->width; ++x) {
      // In 128 bits: a shift past the 64-bit range moves the pixel off the plane.
      const __int128 sx = static_cast<__int128>(x) - dx, sy = static_cast<__int128>(y) - dy;
      if (sx >= 0 && sy >= 0 && sx < p->width && sy < p->height)
        at(tmp.get(), x, y) = at(p, static_cast<int64_t>(sx), static_cast<int64_t>(sy));
    }
  for (int64_t y = 0; y < p->height; ++y)
    for (int64_t x = 0; x < p->width; ++x) at(p, x, y) = at(tmp.get(), x, y);
  return VMSKD_OK;
}

// Scales the mask by f around c and shifts it by (tx, ty). It works backwards from each target
// pixel to the nearest lower source position, so enlarging leaves no gaps.
int32_t qfvideomskd_TranformMsk(MHandle h, VmskdPlane* p, const QVL_POINT* c, int64_t tx, int64_t ty, float f) {
  if (!bytePlane(p) || !c) return VMSKD_ERR_NULL;
  // Written as a negation so that a NaN factor is refused as well.
  if (!(f > 0)) return VMSKD_ERR_VALUE;  // the reciprocal would be infinite
  PlanePtr tmp(h, p->width, p->height, 8, 1);
  if (!tmp) return VMSKD_ERR_MEMORY;
  // Source positions in 128 bits, so that a far offset lands off the plane instead of wrapping
  // back onto it. A factor of 2^62 already sends every non-zero offset off any plane; the cap
  // keeps the products inside 128 bits.
  constexpr float kMaxK = 4611686018427387904.0f;  // 2^62
  // The reciprocal of the factor, with 16 fraction bits. f = 2 gives k = 32768, so with centre 4
  // and no shift, target 10 reads 4 + (32768 * 6 >> 16) = 7.
  const float kf = 65536.0f / f;
  const int64_t k = kf >= kMaxK ? int64_t{1} << 62 : static_cast<int64_t>(kf);
  auto source = [k](int64_t centre, int64_t v, int64_t t) {
    return centre + ((static_cast<__int128>(k) * (static_cast<__int128>(v) - centre - t)) >> 16);
  };
  for (int64_t y = 0; y < p->height; ++y) {
    const __int128 sy = source(c->y, y, ty);
    // k is not negative, so sy does not fall as y grows: past the bottom no later row can match,
    // while above the top a later one still may.
    if (sy >= p->height) break;
    if (sy < 0) continue;
    for (int64_t x = 0; x < p->width; ++x) {
      const __int128 sx = source(c->x, x, tx);
      if (sx >= 0 && sx < p->width) at(tmp.get(), x, y) = at(p, static_cast<int64_t>(sx), static_cast<int64_t>(sy));
    }
  }
  for (int64_t y = 0; y < p->height; ++y)
    for (int64_t x = 0; x < p->width; ++x) at(p, x, y) = at(tmp.get(), x, y);
  return VMSKD_OK;
}

// Averages the coordinates of the pixels equal to value, rounding down: columns 1 and 2 give 1.
// Without such a pixel both results are -1, which the radius and scale functions below test for.
int32_t qfvideomskd_GetMaskCenter(const VmskdPlane* p, uint8_t value, int64_t* cx, int64_t* cy) {
  if (!bytePlane(p) || !cx || !cy) return VMSKD_ERR_NULL;
  int64_t n = 0, sx = 0, sy = 0;
  for (int64_t y = 0; y < p->height; ++y)
    for (int64_t x = 0; x < p->width; ++x)
      if (at(p, x, y) == value) ++n, sx += x, sy += y;
  *cx = n ? sx / n : -1;
  *cy = n ? sy / n : -1;
  return VMSKD_OK;
}

int32_t qfvideomskd_CalcuCentrRadius(const VmskdPlane* p, QVL_POINT* centre, int64_t* radius, uint8_t value) {
  if (!bytePlane(p) || !centre || !radius) return VMSKD_ERR_NULL;
  int64_t cx, cy;
  qfvideomskd_GetMaskCenter(p, value, &cx, &cy);
  centre->x = static_cast<int32_t>(cx), centre->y = static_cast<int32_t>(cy);
  // With no matching pixel the centre is (-1, -1) and *radius is not written, though the call
  // reports success.
  if (cx < 0) return VMSKD_OK;
  // The mean distance of the boundary pixels from the centre.
  int64_t sum = 0, n = 0;
  const int64_t W = p->width, H = p->height;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      if (at(p, x, y) != value) continue;
      // The plane-edge tests come first so that the neighbour reads are skipped where they would
      // leave the plane.
      const bool edge = x == 0 || y == 0 || x == W - 1 || y == H - 1 || at(p, x - 1, y) != value ||
                        at(p, x + 1, y) != value || at(p, x, y - 1) != value || at(p, x, y + 1) != value;
      if (!edge) continue;
      // The squared distance is capped because the root takes 32 bits; without the cap a large
      // value would wrap to a small one.
      sum += LSQRT(static_cast<uint32_t>(std::min<int64_t>((x - cx) * (x - cx) + (y - cy) * (y - cy), UINT32_MAX)));
      ++n;
    }
  *radius = n ? sum / n : 0;
  return VMSKD_OK;
}

// Gives the root of the mean squared distance over all pixels of the region, whereas the radius
// above averages distances along its boundary only. For a 3 x 3 block the squares add up to 12,
// and 12 / 9 passes 1 to the root.
int32_t qfvideomskd_CalcuCentrScale(const VmskdPlane* p, QVL_POINT* centre, int64_t* scale, uint8_t value) {
  if (!bytePlane(p) || !centre || !scale) return VMSKD_ERR_NULL;
  int64_t cx, cy;
  qfvideomskd_GetMaskCenter(p, value, &cx, &cy);
  centre->x = static_cast<int32_t>(cx), centre->y = static_cast<int32_t>(cy);
  // This return also protects the division below, since n is zero exactly when no centre was
  // found. *scale is then left unwritten.
  if (cx < 0) return VMSKD_OK;
  int64_t sum = 0, n = 0;
  for (int64_t y = 0; y < p->height; ++y)
    for (int64_t x = 0; x < p->width; ++x)
      if (at(p, x, y) == value) sum += (x - cx) * (x - cx) + (y - cy) * (y - cy), ++n;
  *scale = LSQRT(static_cast<uint32_t>(std::min<int64_t>(sum / n, UINT32_MAX)));
  return VMSKD_OK;
}

int32_t qfvideomskd_Thresh_Proces(const VmskdPlane* src, VmskdPlane* dst, int64_t threshold, int64_t mode) {
  if (!bytePlane(src) || !bytePlane(dst)) return VMSKD_ERR_NULL;
  // Planes of different size are accepted: only their common top left area is processed.
  const int64_t W = std::min(src->width, dst->width), H = std::min(src->height, dst->height);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      const bool above = at(src, x, y) > threshold;
      // Mode 0 only raises, mode 1 only lowers and mode 2 does both; other modes change nothing.
      // Pixels not covered by the mode keep what dst held, so modes 0 and 1 can build on an
      // earlier result.
      if (above && (mode == 0 || mode == 2)) at(dst, x, y) = 255;
      if (!above && (mode == 1 || mode == 2)) at(dst, x, y) = 0;
    }
  return VMSKD_OK;
}

// Closes with a disc of radius r, using averages in place of extremes. Pass 0 replaces a pixel
// below t by the mean of the disc pixels at or above t; pass 1 replaces one at or above t by the
// mean of those below. With t = 128 and r = 1, a 10 beside 200, 220 and two low pixels becomes
// 210.
int32_t qfvideomskd_CloseOperation(MHandle h, VmskdPlane* p, int64_t r, int64_t t) {
  if (!bytePlane(p) || r < 0) return VMSKD_ERR_VALUE;
  const int64_t W = p->width, H = p->height;
  PlanePtr tmp(h, W, H, 8, 1);
  if (!tmp) return VMSKD_ERR_MEMORY;
  for (int pass = 0; pass < 2; ++pass) {
    // The copy is renewed for each pass, so pass 1 judges the pixels that pass 0 lifted by their
    // new values.
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) at(tmp.get(), x, y) = at(p, x, y);
    // Skipping the outer r pixels keeps the disc inside the plane without further checks.
    for (int64_t y = r; y < H - r; ++y)
      for (int64_t x = r; x < W - r; ++x) {
        const bool low = at(tmp.get(), x, y) < t;
        if (low != (pass == 0)) continue;  // pass 0 lifts low pixels, pass 1 lowers high ones
        int64_t sum = 0, n = 0;
        for (int64_t dy = -r; dy <= r; ++dy)
          for (int64_t dx = -r; dx <= r; ++dx) {
            // Cuts the square down to a disc: for r = 2 the offset (2, 1) is dropped because 5
            // exceeds 4.
            if (dx * dx + dy * dy > r * r) continue;
            const uint8_t v = at(tmp.get(), x + dx, y + dy);
            if ((v >= t) == (pass == 0)) sum += v, ++n;
          }
        // With no pixel of the other class in reach there is nothing to average, and the pixel
        // stays.
        if (n) at(p, x, y) = static_cast<uint8_t>(sum / n);
      }
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_CloseOperation2(MHandle h, VmskdPlane* p, int64_t r) {
  if (!bytePlane(p) || r < 0) return VMSKD_ERR_VALUE;
  const int64_t W = p->width, H = p->height;
  PlanePtr tmp(h, W, H, 8, 1);
  if (!tmp) return VMSKD_ERR_MEMORY;
  for (int pass = 0; pass < 2; ++pass) {
    // The shrinking arm is half the growing one, so shapes end up larger than they began. With r =
    // 3 the arms are 3 and 1; with r = 1 the second arm is 0 and that pass changes nothing.
    const int64_t arm = pass == 0 ? r : r / 2;
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) at(tmp.get(), x, y) = at(p, x, y);
    for (int64_t y = r; y < H - r; ++y)
      for (int64_t x = r; x < W - r; ++x) {
        int64_t v = pass == 0 ? 0 : 255;
        // Stops as soon as v reaches the extreme that no further pixel can change.
        for (int64_t d = -arm; d <= arm && v != (pass == 0 ? 255 : 0); ++d) {
          const int64_t a = at(tmp.get(), x, y + d), b = at(tmp.get(), x + d, y);
          v = pass == 0 ? std::max({v, a, b}) : std::min({v, a, b});
        }
        at(p, x, y) = static_cast<uint8_t>(v);
      }
  }
  return VMSKD_OK;
}

// Grows bright areas with a falloff: a pixel below the threshold takes 204/256 of the largest
// value in its square window, and brighter ones are kept. Next to a 255 it becomes 203, and the
// next round carries 161 one window further if that pixel is still below the threshold.
int32_t qfvideomskd_Dilate(MHandle h, VmskdPlane* p, int64_t r, int64_t rounds, int64_t threshold) {
  // A negative radius names no window; this function reports only memory failures.
  if (!bytePlane(p) || r < 0) return VMSKD_OK;
  const int64_t W = p->width, H = p->height;
  PlanePtr tmp(h, W, H, 8, 1);
  if (!tmp) return VMSKD_ERR_MEMORY;
  for (int64_t k = 0; k < rounds; ++k) {
    // Each round reads a fresh copy, so growth advances by at most r pixels per round.
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) at(tmp.get(), x, y) = at(p, x, y);
    for (int64_t y = r; y < H - r; ++y)
      for (int64_t x = r; x < W - r; ++x) {
        if (at(tmp.get(), x, y) >= threshold) continue;
        int64_t m = 0;
        for (int64_t dy = -r; dy <= r; ++dy)
          for (int64_t dx = -r; dx <= r; ++dx) m = std::max<int64_t>(m, at(tmp.get(), x + dx, y + dy));
        at(p, x, y) = static_cast<uint8_t>((m * 204) >> 8);
      }
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_WeakenEdge(MHandle h, VmskdPlane* p, int64_t r, int64_t n) {
  if (!bytePlane(p) || r < 0) return VMSKD_OK;
  const int64_t W = p->width, H = p->height;
  PlanePtr work(h, W, H, 8, 1);
  if (!work) return VMSKD_ERR_MEMORY;
  double w = 0.4;
  for (int64_t k = 0; k < n; ++k) {
    // The factor runs 0.4, 0.6, 0.8 and then stays at 0.9, so later rounds darken the edge less.
    if (k > 0) w = std::min(w + 0.2, 0.9);
    const int64_t q = static_cast<int64_t>(w * 1024);
    for (int64_t y = r; y < H - r; ++y)
      for (int64_t x = r; x < W - r; ++x) {
        // Only pixels set in work are candidates. A round is judged against the mask thresholded
        // at the end of the round before, not against values changed during this one.
        if (!at(work.get(), x, y)) continue;
        bool hole = false;
        // Stepping by r tests the eight points at distance r along the axes and diagonals, not the
        // whole window. For r = 0 the step is 1 so that the loop ends, and with only the centre
        // visited no hole is found.
        for (int64_t dy = -r; dy <= r && !hole; dy += r ? r : 1)
          for (int64_t dx = -r; dx <= r && !hole; dx += r ? r : 1)
            if ((dx || dy) && !at(work.get(), x + dx, y + dy)) hole = true;
        // q is the factor with 10 fraction bits: for 0.6 it is 614, which takes 200 to 119.
        if (hole) at(p, x, y) = static_cast<uint8_t>((at(p, x, y) * q) >> 10);
      }
    // Mode 2 writes both 0 and 255, so nothing of the old mask remains. The last round skips this
    // because no round follows to read it.
    if (k + 1 < n) qfvideomskd_Thresh_Proces(p, work.get(), static_cast<int64_t>(w * 255), 2);
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_GetBandRgn(MHandle h, VmskdPlane* p, int64_t b) {
  if (!bytePlane(p)) return VMSKD_ERR_NULL;
  const int64_t W = p->width, H = p->height;
  // A band narrower than both sides keeps the strips along the plane's edges below from running
  // past the opposite edge.
  if (b >= W || b >= H || b < 0) return VMSKD_ERR_VALUE;
  PlanePtr tmp(h, W, H, 8, 1);
  if (!tmp) return VMSKD_ERR_MEMORY;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) at(tmp.get(), x, y) = at(p, x, y);
  // Marks go to tmp while p is still being tested for 255; written into p they would look like new
  // contours. The bounds test clips arms that reach past the plane.
  auto mark = [&](int64_t x, int64_t y) {
    if (x >= 0 && y >= 0 && x < W && y < H) at(tmp.get(), x, y) = 128;
  };
  // A region touching the plane's edge has its contour there, so the band runs inward from it.
  // With b = 2, a 255 in the top row marks rows 0 to 2.
  for (int64_t x = 0; x < W; ++x) {
    if (at(p, x, 0) == 255)
      for (int64_t y = 0; y <= b; ++y) mark(x, y);
    if (at(p, x, H - 1) == 255)
      for (int64_t y = H - 1 - b; y < H; ++y) mark(x, y);
  }
  for (int64_t y = 0; y < H; ++y) {
    if (at(p, 0, y) == 255)
      for (int64_t x = 0; x < b; ++x) mark(x, y);
    // From the side edges the strip is b columns wide: with b = 2 and W = 10, columns 8 and 9.
    if (at(p, W - 1, y) == 255)
      for (int64_t x = W - b; x < W; ++x) mark(x, y);
  }
  for (int64_t y = 1; y < H - 1; ++y)
    for (int64_t x = 1; x < W - 1; ++x) {
      if (at(p, x, y) != 255) continue;
      // A pixel whose four neighbours are all 255 lies inside the region and starts no band.
      if (at(p, x - 1, y) == 255 && at(p, x + 1, y) == 255 && at(p, x, y - 1) == 255 && at(p, x, y + 1) == 255) continue;
      for (int64_t d = -b; d <= b; ++d) mark(x + d, y), mark(x, y + d);
    }
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) at(p, x, y) = at(tmp.get(), x, y);
  return VMSKD_OK;
}

int32_t qfvideomskd_Get_Gradient(const VmskdPlane* img, VmskdPlane* out) {
  if (!bytePlane(img) || !usable(out) || img->channels < 3 || out->channels < 4 || out->depth != 32 || !sameSize(img, out))
    return VMSKD_ERR_VALUE;
  // Weighs how alike two pixels are, from the sum of squared differences over three channels.
  // Equal colours give 2040, one channel differing by 1 gives 1020, and a sum of 2040 or more
  // gives 0. Adding 1 avoids a division by zero.
  auto w = [&](int64_t x, int64_t y, int64_t u, int64_t v) {
    int64_t s = 0;
    for (int k = 0; k < 3; ++k) {
      const int64_t d = int64_t{at(img, x, y, k)} - at(img, u, v, k);
      s += d * d;
    }
    return static_cast<int32_t>(2040 / (1 + s));
  };
  // Row 0 and the first and last columns are left unwritten, because a neighbour above or beside
  // them would be off the plane. The four outputs hold the weights towards upper left, above,
  // upper right and right, in that order.
  for (int64_t y = 1; y < img->height; ++y)
    for (int64_t x = 1; x < img->width - 1; ++x) {
      at32(out, x, y, 0) = w(x, y, x - 1, y - 1);
      at32(out, x, y, 1) = w(x, y, x, y - 1);
      at32(out, x, y, 2) = w(x, y, x + 1, y - 1);
      at32(out, x, y, 3) = w(x, y, x + 1, y);
    }
  return VMSKD_OK;
}

int32_t qfvideomskd_AverageFilterClr_Fast(MHandle h, VmskdPlane* p, int64_t r) {
  if (!bytePlane(p) || p->channels < 3) return VMSKD_ERR_VALUE;
  // One row table serves all three channels and is refilled for each. The header is copied into
  // the view, so the pointers in p are not disturbed.
  auto rows = nce::mmem_array<uint8_t*>(h, static_cast<size_t>(std::max<int64_t>(1, p->height)));
  if (!rows) return VMSKD_ERR_MEMORY;
  for (int64_t k = 0; k < 3; ++k) {
    // A view of channel k: the box filter reads element 0 of each pixel at the channel step.
    VmskdPlane view = *p;
    view.data = p->data + k;
    view.rows = rows.get();
    for (int64_t y = 0; y < p->height; ++y) rows.get()[y] = p->rows[y] + k;
    // The filter works in place, so an error on a later channel leaves the earlier ones already
    // averaged.
    if (const int32_t rc = qfvideomskd_AverageFilter_Fast(h, &view, r); rc != VMSKD_OK) return rc;
  }
  return VMSKD_OK;
}

// Computes the mean absolute difference between the window in win and the matching pixel of
// centre; nothing is squared. Results closer than r to an edge are not written.
int32_t qfvideomskd_Get_variance(const VmskdPlane* win, const VmskdPlane* centre, VmskdPlane* out, int64_t r) {
  if (!bytePlane(win) || !bytePlane(centre) || !usable(out) || !sameSize(win, centre) || !sameSize(win, out) ||
      out->depth != 32 || out->channels < win->channels || centre->channels < win->channels || r < 0)
    return VMSKD_ERR_VALUE;
  // As in the box filter: a window of more than 65536 pixels is divided out exactly.
  const int64_t area = (2 * r + 1) * (2 * r + 1), recip = 65536 / area;
  for (int64_t y = r; y < win->height - r; ++y)
    for (int64_t x = r; x < win->width - r; ++x)
      for (int64_t k = 0; k < win->channels; ++k) {
        int64_t s = 0;
        const int64_t c = at(centre, x, y, k);
        for (int64_t dy = -r; dy <= r; ++dy)
          for (int64_t dx = -r; dx <= r; ++dx) s += absv(at(win, x + dx, y + dy, k) - c);
        // Truncation can lower the result by one: with r = 1 a sum of 90 gives 90 * 7281 >> 16 =
        // 9, though 90 / 9 is 10.
        at32(out, x, y, k) = static_cast<int32_t>(recip > 0 ? (s * recip) >> 16 : s / area);
      }
  return VMSKD_OK;
}

int32_t qfvideomskd_Get_local_variance(const VmskdPlane* win, const VmskdPlane* centre, const VmskdPlane* mask,
                                       VmskdPlane* out, int64_t r) {
  if (!bytePlane(win) || !bytePlane(centre) || !bytePlane(mask) || !usable(out) || !sameSize(win, centre) ||
      !sameSize(win, mask) || !sameSize(win, out) || out->depth != 32 || out->channels < win->channels ||
      centre->channels < win->channels || r < 0)
    return VMSKD_ERR_VALUE;
  for (int64_t y = r; y < win->height - r; ++y)
    for (int64_t x = r; x < win->width - r; ++x) {
      // Pixels outside the mask keep their earlier output, so the caller must initialise out if it
      // reads them.
      if (at(mask, x, y) != 255) continue;
      for (int64_t k = 0; k < win->channels; ++k) {
        int64_t s = 0;
        const int64_t c = at(centre, x, y, k);
        for (int64_t dy = -r; dy <= r; ++dy)
          for (int64_t dx = -r; dx <= r; ++dx) s += absv(at(win, x + dx, y + dy, k) - c);
        // Stores the plain sum, not divided by the window area as in the function above, so the
        // two outputs are on different scales.
        at32(out, x, y, k) = static_cast<int32_t>(s);
      }
    }
  return VMSKD_OK;
}

// Fills d with city-block distances to the contour of the region of value v: 0 on the contour,
// positive outside, negative inside. Contour pixels belong to the region, so their direct
// neighbours get 1 outside and -1 inside.
int32_t qfvideomskd_CalcSignedDistance(const VmskdPlane* p, VmskdPlane* d, uint8_t v) {
  if (!bytePlane(p) || !usable(d) || !sameSize(p, d) || d->depth != 32) return VMSKD_ERR_NULL;
  const int64_t W = p->width, H = p->height;
  // Large enough to stand for unreached, yet its negative still fits in 32 bits. If v does not
  // occur, every pixel ends with this value.
  constexpr int32_t kFar = 1 << 30;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      const bool in = at(p, x, y) == v;
      int32_t val = kFar;
      if (in) {
        // Region pixels on the plane's edge count as contour. Testing this first also keeps the 3
        // x 3 look-up below inside the plane.
        if (x == 0 || y == 0 || x == W - 1 || y == H - 1) {
          val = 0;
        } else {
          bool contour = false;
          for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx) contour |= at(p, x + dx, y + dy) != v;
          val = contour ? 0 : kFar;
        }
      }
      at32(d, x, y) = val;
    }
  // Lowers a pixel to one more than the nearer of one vertical and one horizontal neighbour. A
  // neighbour off the plane counts as unreached.
  auto relax = [&](int64_t x, int64_t y, int64_t ny, int64_t nx) {
    const int32_t a = ny >= 0 && ny < H ? at32(d, x, ny) : kFar, b = nx >= 0 && nx < W ? at32(d, nx, y) : kFar;
    const int64_t m = int64_t{std::min(a, b)} + 1;
    if (m < at32(d, x, y)) at32(d, x, y) = static_cast<int32_t>(m);
  };
  // Four sweeps, one from each corner, carry distances in every diagonal direction. Each must run
  // in place and in this pixel order, because a step builds on neighbours already updated in the
  // same sweep.
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) relax(x, y, y - 1, x - 1);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = W - 1; x >= 0; --x) relax(x, y, y - 1, x + 1);
  for (int64_t y = H - 1; y >= 0; --y)
    for (int64_t x = 0; x < W; ++x) relax(x, y, y + 1, x - 1);
  for (int64_t y = H - 1; y >= 0; --y)
    for (int64_t x = W - 1; x >= 0; --x) relax(x, y, y + 1, x + 1);
  // The sign is applied last, since the sweeps take minimums and negative values would spread
  // through them.
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      if (at(p, x, y) == v) at32(d, x, y) = -at32(d, x, y);
  return VMSKD_OK;
}

}  // extern "C"
