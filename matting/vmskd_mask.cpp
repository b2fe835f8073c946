// VmskdMask toolkit used by the extractor and the colour-seed mask, and the memory forwarders.
#include <algorithm>
#include <cstring>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

extern "C" {

// Rounds n up to the next multiple of four, so 5 becomes 8 and 8 stays 8. MaskCreate takes its row
// pitch from here.
uint64_t qfvideomskd_JMemLength(uint64_t n) { return (n + 3) & ~uint64_t{3}; }
void qfvideomskd_JMemCpy(void* dst, const void* src, uint64_t n) { MMemCpy(dst, src, n); }
// The two pitches are independent, so a padded plane can be copied to a tight one. Bytes past
// rowBytes in each destination row keep their old values.
void qfvideomskd_JImgMemCpy(void* dst, int64_t dstPitch, const void* src, int64_t srcPitch, int64_t rowBytes,
                            int64_t rows) {
  if (dst == src) return;
  for (int64_t y = 0; y < rows; ++y)
    MMemCpy(static_cast<uint8_t*>(dst) + y * dstPitch, static_cast<const uint8_t*>(src) + y * srcPitch,
            static_cast<uint64_t>(rowBytes));
}
void* qfvideomskd_JMemAlloc(MHandle h, uint64_t n) { return MMemAlloc(h, n); }
void qfvideomskd_JMemFree(MHandle h, void* p) { MMemFree(h, p); }
void* qfvideomskd_JMemSet(void* p, uint8_t value, uint64_t n) { return MMemSet(p, value, n); }

// The new pixels are not set here. The old m->data is overwritten unread, so a record that already
// owns a buffer must be released first. A zero width or height ends with null data and
// VMSKD_ERR_MEMORY, although the size fields are filled in.
int32_t qfvideomskd_MaskCreate(MHandle h, VmskdMask* m, int64_t width, int64_t height) {
  // The margin of 3 leaves room for the rounding, so the pitch still fits 32 bits and pitch *
  // height fits 64.
  if (!m || width < 0 || height < 0 || width > INT32_MAX - 3 || height > INT32_MAX) return VMSKD_ERR_MEMORY;
  const int64_t pitch = static_cast<int64_t>(qfvideomskd_JMemLength(static_cast<uint64_t>(width)));
  m->data = pitch * height > 0 ? static_cast<uint8_t*>(MMemAlloc(h, static_cast<uint64_t>(pitch * height))) : nullptr;
  m->pitch = static_cast<int32_t>(pitch);
  m->width = static_cast<int32_t>(width);
  m->height = static_cast<int32_t>(height);
  // The rectangle starts empty. Operations that clip to it, such as the subtraction below, change
  // nothing until a caller sets it.
  m->left = m->top = m->right = m->bottom = 0;
  return m->data ? VMSKD_OK : VMSKD_ERR_MEMORY;
}

void qfvideomskd_MaskRelease(MHandle h, VmskdMask* m) {
  if (!m) return;
  MMemFree(h, m->data);
  m->data = nullptr;
}

int32_t qfvideomskd_MaskCpy(const VmskdMask* src, VmskdMask* dst) {
  if (!src || !dst) return VMSKD_ERR_ARG;
  if (src->width != dst->width || src->height != dst->height) return VMSKD_ERR_MASK_SIZE;
  if (src == dst || src->data == dst->data) return VMSKD_OK;
  qfvideomskd_JImgMemCpy(dst->data, dst->pitch, src->data, src->pitch, src->width, src->height);
  dst->left = src->left;
  dst->top = src->top;
  dst->right = src->right;
  dst->bottom = src->bottom;
  return VMSKD_OK;
}

// Fills the full plane whatever the rectangle says, and leaves the padding between width and pitch
// alone.
void qfvideomskd_MaskSet(VmskdMask* m, uint8_t value) {
  if (!m || !m->data) return;
  for (int32_t y = 0; y < m->height; ++y) MMemSet(m->data + static_cast<int64_t>(y) * m->pitch, value, m->width);
}

void qfvideomskd_MaskSub(const VmskdMask* a, const VmskdMask* b, VmskdMask* dst) {
  if (!a || !b || !dst) return;
  if (a->width != b->width || a->height != b->height || a->width != dst->width || a->height != dst->height) return;
  // dst is a copied, then lowered by b inside a's rectangle. Each pixel is read from both before
  // it is written, so dst may be a or b itself.
  const int32_t x0 = std::max(0, a->left), y0 = std::max(0, a->top);
  const int32_t x1 = std::min(a->width, a->right), y1 = std::min(a->height, a->bottom);
  for (int32_t y = 0; y < a->height; ++y)
    for (int32_t x = 0; x < a->width; ++x) {
      const uint8_t av = a->data[static_cast<int64_t>(y) * a->pitch + x];
      const uint8_t bv = b->data[static_cast<int64_t>(y) * b->pitch + x];
      // Right and bottom are exclusive: a pixel at x == right is copied from a without being
      // lowered.
      const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
      dst->data[static_cast<int64_t>(y) * dst->pitch + x] =
          inside && bv != 0 ? (bv < av ? static_cast<uint8_t>(av - bv) : 0) : av;
    }
  dst->left = a->left;
  dst->top = a->top;
  dst->right = a->right;
  dst->bottom = a->bottom;
}

// Averages the positions of the pixels at or above the threshold and packs x into the high 32 bits
// and y into the low 32. Pixels (2,3) and (5,4) give sums 7 and 7 over 2, so the result is x 3, y
// 3. Finding no pixel gives 0, the same value as a centre at (0,0).
int64_t qfvideomskd_MaskCenter(const VmskdMask* m, uint8_t threshold) {
  if (!m || !m->data) return 0;
  int64_t sx = 0, sy = 0, n = 0;
  for (int32_t y = 0; y < m->height; ++y)
    for (int32_t x = 0; x < m->width; ++x)
      if (m->data[static_cast<int64_t>(y) * m->pitch + x] >= threshold) {
        sx += x;
        sy += y;
        ++n;
      }
  if (n == 0) return 0;
  return static_cast<int64_t>(static_cast<uint64_t>(sx / n) << 32 | static_cast<uint32_t>(sy / n));
}

int32_t qfvideomskd_MaskClose_Cross(MHandle h, VmskdMask* m, int64_t r) {
  if (!m || !m->data || r < 0) return VMSKD_ERR_VALUE;
  nce::vmskd::MaskPtr tmp(h);
  int32_t rc = qfvideomskd_MaskCreate(h, tmp.get(), m->width, m->height);
  if (rc != VMSKD_OK) return rc;
  // The copy fills the outer band of r pixels, which the passes skip. Without it, copying tmp back
  // would put unset bytes along the edges.
  qfvideomskd_MaskCpy(m, tmp.get());
  const int64_t W = m->width, H = m->height;
  auto at = [](const VmskdMask* k, int64_t x, int64_t y) -> uint8_t& {
    return k->data[y * k->pitch + x];
  };
  auto pass = [&](int64_t arm, bool dilate) {
    // Both passes keep the margin r, and no arm is longer than r, so the reads stay inside the
    // plane.
    for (int64_t y = r; y < H - r; ++y)
      for (int64_t x = r; x < W - r; ++x) {
        uint8_t v = dilate ? 0 : 255;
        // Once v reaches the extreme value no further pixel can change it, and the scan of the
        // cross ends early.
        const uint8_t stop = dilate ? 255 : 0;
        for (int64_t yy = y - arm; yy <= y + arm && v != stop; ++yy)
          v = dilate ? std::max(v, at(m, x, yy)) : std::min(v, at(m, x, yy));
        for (int64_t xx = x - arm; xx <= x + arm && v != stop; ++xx)
          v = dilate ? std::max(v, at(m, xx, y)) : std::min(v, at(m, xx, y));
        at(tmp.get(), x, y) = v;
      }
    // Writing back after the full pass means each pass reads unmodified input, and the second one
    // starts from the first one's result.
    qfvideomskd_JImgMemCpy(m->data, m->pitch, tmp->data, tmp->pitch, W, H);
  };
  pass(r, true);
  // The erosion arm is half the dilation arm, rounded down: r = 3 erodes by 1, and r = 1 erodes by
  // 0, which leaves the dilated mask as it is.
  pass(r / 2, false);
  return VMSKD_OK;
}

}  // extern "C"
