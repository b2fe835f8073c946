// Rectangular single-channel blocks cut from semi-planar 4:2:0 images, and their zoom.
#include <algorithm>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

extern "C" {

// Copies a rectangle of one channel between a semi-planar 4:2:0 image and a tightly sized buffer,
// and resamples such buffers. A block is created from its rectangle, filled or written back by the
// update call, optionally zoomed into a second block, and then released. The rectangle counts
// samples of the chosen channel, so chroma blocks use half-size coordinates. An empty rectangle
// yields a valid block without data.
int32_t qfvideomskd_BlockCreate(MHandle h, VmskdBlock* b, const QVL_RECT* rect) {
  if (!b || !rect) return VMSKD_ERR_NULL;
  b->rect = *rect;
  b->width = int64_t{rect->right} - rect->left;
  b->height = int64_t{rect->bottom} - rect->top;
  b->pitch = (b->width + 3) & ~int64_t{3};
  b->data = nullptr;
  if (b->width > 0 && b->height > 0) {
    b->data = static_cast<uint8_t*>(MMemAlloc(h, static_cast<uint64_t>(b->pitch * b->height)));
    if (!b->data) return VMSKD_ERR_MEMORY;
  }
  return VMSKD_OK;
}

void qfvideomskd_BlockRelease(MHandle h, VmskdBlock* b) {
  if (!b) return;
  MMemFree(h, b->data);
  // The record itself stays with the caller, and its rectangle is kept.
  b->data = nullptr;
  b->width = b->height = b->pitch = 0;
}

int32_t qfvideomskd_UpdateBlock(VmskdImage* img, VmskdBlock* b, int64_t channel, int64_t toBlock) {
  if (!img || !b) return VMSKD_ERR_NULL;
  // Other formats report success with nothing copied.
  if (img->format != VMSKD_FMT_YUV420VU && img->format != VMSKD_FMT_YUV420LP) return VMSKD_OK;
  if (channel < 0 || channel > 2) return VMSKD_ERR_VALUE;
  const QVL_RECT& r = b->rect;
  if (b->width != int64_t{r.right} - r.left || b->height != int64_t{r.bottom} - r.top) return VMSKD_ERR_DEGENERATE_FACE;
  const int64_t W = channel ? img->width / 2 : img->width, H = channel ? img->height / 2 : img->height;
  if (r.left < 0 || r.left >= W || r.top < 0 || r.top >= H || r.right < 0 || r.right > W || r.bottom < 0 || r.bottom > H)
    return VMSKD_ERR_DEGENERATE_FACE;
  if (b->width <= 0 || b->height <= 0 || !b->data || b->pitch < b->width) return VMSKD_OK;
  uint8_t* plane = img->plane[channel ? 1 : 0];
  // Chroma samples alternate in plane 1: for channel 2, column 13 lies at byte 13 * 2 + 1 = 27 of
  // its row.
  const int64_t pitch = img->pitch[channel ? 1 : 0], step = channel ? 2 : 1, off = channel ? channel - 1 : 0;
  if (!plane) return VMSKD_ERR_NULL;
  for (int64_t y = 0; y < b->height; ++y)
    for (int64_t x = 0; x < b->width; ++x) {
      uint8_t& p = plane[(r.top + y) * pitch + (r.left + x) * step + off];
      uint8_t& q = b->data[y * b->pitch + x];
      if (toBlock) q = p;
      else p = q;
    }
  return VMSKD_OK;
}

int32_t qfvideomskd_BlockZoomOut_Simple(const VmskdBlock* src, VmskdBlock* dst) {
  if (!src || !dst || !src->data || !dst->data) return VMSKD_ERR_NULL;
  // Sizes first: a negative width must not reach the division (INT64_MIN / -1 traps).
  if (src->width <= 0 || src->height <= 0 || dst->width <= 0 || dst->height <= 0) return VMSKD_ERR_VALUE;
  // Only the whole-number ratios must agree, so 100 x 60 to 40 x 25 passes as 2 and 2.
  if (src->width / dst->width != src->height / dst->height) return VMSKD_ERR_VALUE;
  // Steps are in 1/256 pixel. From 100 to 40 the step is 640, so column 1 reads (128 + 640) >> 8 =
  // 3.
  const int64_t sx = src->width * 256 / dst->width, sy = src->height * 256 / dst->height;
  for (int64_t y = 0; y < dst->height; ++y) {
    const int64_t ry = clampRange((128 + y * sy) >> 8, 0, src->height - 1);
    for (int64_t x = 0; x < dst->width; ++x)
      dst->data[y * dst->pitch + x] = src->data[ry * src->pitch + clampRange((128 + x * sx) >> 8, 0, src->width - 1)];
  }
  return VMSKD_OK;
}

}  // extern "C"
