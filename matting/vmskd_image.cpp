// VmskdImage life cycle, zooms, crops and format transfer of the matting library.
#include <algorithm>
#include <cstring>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace nce::vmskd {

namespace {

int64_t up4(int64_t v) { return (v + 3) & ~int64_t{3}; }
bool isThreeByte(uint64_t f) { return f == VMSKD_FMT_BGR || f == VMSKD_FMT_YUV; }
bool isNv(uint64_t f) { return f == VMSKD_FMT_YUV420VU || f == VMSKD_FMT_YUV420LP; }
uint8_t* rowOf(const VmskdImage* img, int plane, int64_t y) { return img->plane[plane] + y * img->pitch[plane]; }

// The zoom's float quotients, capped before they become integers: a tiny factor or a coordinate
// at the 32-bit edge then gives a size the creation refuses, or a coordinate the crop clips, where
// the bare conversion would be undefined. Quotients that fit convert exactly as before.
int64_t toSize(float q) {
  constexpr float kCap = 4611686018427387904.0f;  // 2^62, beyond any image
  return q >= kCap ? int64_t{1} << 62 : q <= -kCap ? -(int64_t{1} << 62) : static_cast<int64_t>(q);
}
int32_t toCoord(float q) {
  constexpr float kTop = 2147483648.0f;  // 2^31
  return q >= kTop ? INT32_MAX : q < -kTop ? INT32_MIN : static_cast<int32_t>(q);
}

// Whether the source has the samples a destination of w x h needs: a whole pair and a row for
// YUYV; a pixel, and a chroma pair and row when the destination has chroma, for NV.
bool canSample(const VmskdImage* src, int64_t w, int64_t h) {
  if (src->format == VMSKD_FMT_YUYV) return w / 2 < 1 || h < 1 || (src->width >= 2 && src->height >= 1);
  if (w < 1 || h < 1) return true;
  if (src->width < 1 || src->height < 1) return false;
  return !isNv(src->format) || w / 2 < 1 || h / 2 < 1 || (src->width >= 2 && src->height >= 2);
}

// Nearest YUYV zoom sampled from a window (origin ox even, oy) with 16.16 steps; the whole-image
// zoom starts at (0, 0), the crop zoom at the crop's corner.
void _ZoomOut_YUYV_Nearest(const VmskdImage* src, int64_t ox, int64_t oy, int64_t stepX, int64_t stepY,
                           VmskdImage* dst) {
  // An odd last column belongs to no pair: its Y is read, the chroma comes from the last pair.
  const int64_t lastPair = src->width / 2 - 1;
  int64_t sy = 0;
  for (int32_t y = 0; y < dst->height; ++y, sy += stepY) {
    const int64_t ry = std::min<int64_t>(oy + (sy >> 16), src->height - 1);
    const uint8_t* s = rowOf(src, 0, ry);
    uint8_t* d = rowOf(dst, 0, y);
    // Pairs counted in 64 bits: the byte offset 4j passes 32 bits in a row of 2^29 pairs.
    for (int64_t j = 0; j < dst->width / 2; ++j) {
      const int64_t a = 2 * j * stepX;
      const int64_t x0 = std::min<int64_t>(ox + (a >> 16), src->width - 1);
      const int64_t x1 = std::min<int64_t>(ox + ((a + stepX) >> 16), src->width - 1);
      const int64_t pair1 = std::min(x1 / 2, lastPair) * 4;
      d[4 * j] = s[2 * x0];
      d[4 * j + 1] = s[pair1 + 1];
      d[4 * j + 2] = s[2 * x1];
      d[4 * j + 3] = s[pair1 + 3];
    }
  }
}

int64_t step16(int64_t srcSize, int64_t dstSize) { return dstSize == 0 ? 0 : (srcSize * 65536) / dstSize; }

// Nearest BGR zoom with the 16.16 steps of the YUYV zoom; an equal size is a row copy.
int32_t _ZoomOut_BGR_Nearest(const VmskdImage* src, VmskdImage* dst) {
  if (!src || !dst) return VMSKD_ERR_NULL;
  if (src->format != VMSKD_FMT_BGR) return VMSKD_ERR_FORMAT;
  if (src->width == dst->width && src->height == dst->height) {
    // Rows of no bytes may have no plane at all, and a negative width no row: nothing to copy.
    if (src->width > 0)
      for (int32_t y = 0; y < src->height; ++y)
        std::memcpy(rowOf(dst, 0, y), rowOf(src, 0, y), static_cast<size_t>(3 * int64_t{src->width}));
    return VMSKD_OK;
  }
  const int64_t sx = step16(src->width, dst->width), sy = step16(src->height, dst->height);
  for (int32_t y = 0; y < dst->height; ++y) {
    const uint8_t* s = rowOf(src, 0, std::min<int64_t>((y * sy) >> 16, src->height - 1));
    uint8_t* d = rowOf(dst, 0, y);
    for (int64_t x = 0; x < dst->width; ++x)  // 3x passes 32 bits in a row of 2^31 / 3 pixels
      std::memcpy(d + 3 * x, s + 3 * std::min<int64_t>((x * sx) >> 16, src->width - 1), 3);
  }
  return VMSKD_OK;
}

int32_t zoomNearest(const VmskdImage* src, VmskdImage* dst) {
  if (!src || !dst) return VMSKD_ERR_NULL;
  if (src->format != dst->format) return VMSKD_ERR_VALUE;
  if ((src->format == VMSKD_FMT_YUYV || src->format == VMSKD_FMT_BGR) && !canSample(src, dst->width, dst->height))
    return VMSKD_ERR_VALUE;
  if (src->format == VMSKD_FMT_YUYV) {
    _ZoomOut_YUYV_Nearest(src, 0, 0, step16(src->width, dst->width), step16(src->height, dst->height), dst);
    return VMSKD_OK;
  }
  return _ZoomOut_BGR_Nearest(src, dst);
}

}  // namespace

}  // namespace nce::vmskd

extern "C" {

int32_t qfvideomskd_ImgCreate(MHandle h, VmskdImage* img, uint64_t format, int64_t width, int64_t height) {
  if (!img) return VMSKD_ERR_NULL;
  img->format = format;
  img->width = static_cast<int32_t>(width);
  img->height = static_cast<int32_t>(height);
  if (!isThreeByte(format) && format != VMSKD_FMT_YUYV && !isNv(format)) return VMSKD_ERR_FORMAT;
  // Pitches are 32-bit: a row, rounded up to 4 bytes, must fit in one. Readers index in 64 bits,
  // and a larger image the allocator cannot give is a memory failure.
  const int64_t bytesPerPixel = isThreeByte(format) ? 3 : format == VMSKD_FMT_YUYV ? 2 : 1;
  if (width < 0 || height < 0 || width > (INT32_MAX - 3) / bytesPerPixel || height > INT32_MAX)
    return VMSKD_ERR_VALUE;
  if (isThreeByte(format)) img->pitch[0] = static_cast<int32_t>(up4(3 * width));
  else if (format == VMSKD_FMT_YUYV) img->pitch[0] = static_cast<int32_t>(up4(2 * width));
  else {
    img->pitch[0] = static_cast<int32_t>(up4(width));
    img->pitch[1] = static_cast<int32_t>(up4(width & ~int64_t{1}));
  }
  const int64_t n0 = static_cast<int64_t>(img->pitch[0]) * height;
  if (n0 > 0) {
    img->plane[0] = static_cast<uint8_t*>(MMemAlloc(h, static_cast<uint64_t>(n0)));
    if (!img->plane[0]) return VMSKD_ERR_MEMORY;
    if (!isNv(format)) std::memset(img->plane[0], 0, static_cast<size_t>(n0));
  }
  if (isNv(format)) {
    const int64_t n1 = static_cast<int64_t>(img->pitch[1]) * (height / 2);
    if (n1 > 0) {
      img->plane[1] = static_cast<uint8_t*>(MMemAlloc(h, static_cast<uint64_t>(n1)));
      if (!img->plane[1]) return VMSKD_ERR_MEMORY;
    }
  }
  return VMSKD_OK;
}

void qfvideomskd_ImgRelease(MHandle h, VmskdImage* img) {
  if (!img) return;
  if (isThreeByte(img->format) || img->format == VMSKD_FMT_YUYV || isNv(img->format)) {
    MMemFree(h, img->plane[0]);
    img->plane[0] = nullptr;
  }
  if (isNv(img->format)) {
    MMemFree(h, img->plane[1]);
    img->plane[1] = nullptr;
  }
}

int32_t qfvideomskd_ImgCpy(const VmskdImage* src, VmskdImage* dst) {
  if (!src || !dst) return VMSKD_ERR_NULL;
  if (src->format != dst->format) return VMSKD_ERR_FORMAT;
  if (!isThreeByte(src->format) && src->format != VMSKD_FMT_YUYV && !isNv(src->format)) return VMSKD_OK;
  if (dst->width != src->width || dst->height != src->height) return VMSKD_ERR_VALUE;
  // Row by row with each side's pitch: a caller's image may have a wider pitch than ours.
  // In 64 bits: a row of 2^31 / 3 pixels (2^30 for YUYV) passes 32 bits.
  const int64_t w = src->width;
  const int64_t bytes0 = isThreeByte(src->format) ? 3 * w : src->format == VMSKD_FMT_YUYV ? 2 * w : w;
  // An image of no row bytes may have no plane at all: nothing to copy.
  if (bytes0 > 0)
    for (int32_t y = 0; y < src->height; ++y)
      std::memcpy(rowOf(dst, 0, y), rowOf(src, 0, y), static_cast<size_t>(bytes0));
  if (isNv(src->format) && (src->width & ~1) > 0)
    for (int32_t y = 0; y < src->height / 2; ++y)
      std::memcpy(rowOf(dst, 1, y), rowOf(src, 1, y), static_cast<size_t>(src->width & ~1));
  return VMSKD_OK;
}

int32_t qfvideomskd_ImgZoomOut(const VmskdImage* src, VmskdImage* dst) {
  if (!src || !dst) return VMSKD_ERR_NULL;
  if (src->format != dst->format) return VMSKD_ERR_VALUE;
  if (src->format != VMSKD_FMT_BGR || dst->width > src->width || dst->height > src->height) return VMSKD_OK;
  if (src->width < 2 || src->height < 2 || dst->width < 1 || dst->height < 1) return VMSKD_OK;
  const int64_t SW = src->width, SH = src->height;
  // Source positions in 128 bits: x x width x 256 passes 64 bits for rows of 2^27 pixels and more.
  auto position = [](int64_t i, int64_t from, int64_t to) {
    return static_cast<int64_t>(__int128{i} * from * 256 / to);
  };
  for (int32_t y = 0; y < dst->height; ++y) {
    const int64_t sy = position(y, SH, dst->height);
    int64_t iy = sy / 256;
    if (iy >= SH - 1) iy = SH - 2;
    const int64_t wy0 = (iy + 1) * 256 - sy, wy1 = sy - iy * 256;
    const uint8_t* r0 = rowOf(src, 0, iy);
    const uint8_t* r1 = rowOf(src, 0, iy + 1);
    uint8_t* d = rowOf(dst, 0, y);
    for (int64_t x = 0; x < dst->width; ++x) {  // 3x passes 32 bits in a row of 2^31 / 3 pixels
      const int64_t sx = position(x, SW, dst->width);
      int64_t ix = sx / 256;
      if (ix >= SW - 1) ix = SW - 2;
      const int64_t wx0 = (ix + 1) * 256 - sx, wx1 = sx - ix * 256;
      for (int c = 0; c < 3; ++c)
        d[3 * x + c] = static_cast<uint8_t>((r0[3 * ix + c] * wy0 * wx0 + r0[3 * (ix + 1) + c] * wy0 * wx1 +
                                             r1[3 * ix + c] * wy1 * wx0 + r1[3 * (ix + 1) + c] * wy1 * wx1) /
                                            65536);
    }
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_ImgZoomOut_SimpleIntegr(MHandle, const VmskdImage* src, VmskdImage* dst, int64_t fx, int64_t fy) {
  if (!src || !dst) return VMSKD_ERR_NULL;
  if (src->format != dst->format) return VMSKD_ERR_VALUE;
  if (src->format == VMSKD_FMT_YUYV || src->format == VMSKD_FMT_BGR) return zoomNearest(src, dst);
  if (!isNv(src->format)) return VMSKD_OK;
  // A destination the factors cannot fill is refused rather than left uninitialised.
  // (Each factor is bounded by its side first, so the products cannot overflow.)
  if (fx < 1 || fy < 1 || fx > src->width || fy > src->height || dst->width * fx > src->width ||
      dst->height * fy > src->height)
    return VMSKD_ERR_VALUE;
  for (int32_t y = 0; y < dst->height; ++y) {
    const uint8_t* s = rowOf(src, 0, y * fy);
    uint8_t* d = rowOf(dst, 0, y);
    for (int32_t x = 0; x < dst->width; ++x) d[x] = s[x * fx];
  }
  for (int32_t y = 0; y < dst->height / 2; ++y) {
    const uint8_t* s = rowOf(src, 1, y * fy);
    uint8_t* d = rowOf(dst, 1, y);
    for (int32_t j = 0; j < dst->width / 2; ++j) {
      d[2 * j] = s[2 * j * fx];
      d[2 * j + 1] = s[2 * j * fx + 1];
    }
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_ImgZoomOut_Simple(MHandle, const VmskdImage* src, VmskdImage* dst) {
  if (!src || !dst) return VMSKD_ERR_NULL;
  if (src->format != dst->format) return VMSKD_ERR_VALUE;
  if (src->format == VMSKD_FMT_YUYV || src->format == VMSKD_FMT_BGR) return zoomNearest(src, dst);
  if (!isNv(src->format)) return VMSKD_OK;
  if (!canSample(src, dst->width, dst->height)) return VMSKD_ERR_VALUE;
  const int64_t stepX = dst->width ? (int64_t{src->width} * 256) / dst->width : 0;
  const int64_t stepY = dst->height ? (int64_t{src->height} * 256) / dst->height : 0;
  for (int32_t y = 0; y < dst->height; ++y) {
    const uint8_t* s = rowOf(src, 0, clampRange((128 + y * stepY) >> 8, 0, src->height - 1));
    uint8_t* d = rowOf(dst, 0, y);
    for (int32_t x = 0; x < dst->width; ++x) d[x] = s[clampRange((128 + x * stepX) >> 8, 0, src->width - 1)];
  }
  for (int32_t y = 0; y < dst->height / 2; ++y) {
    const uint8_t* s = rowOf(src, 1, clampRange((128 + y * stepY) >> 8, 0, src->height / 2 - 1));
    uint8_t* d = rowOf(dst, 1, y);
    for (int32_t j = 0; j < dst->width / 2; ++j) {
      const int64_t sj = clampRange((128 + j * stepX) >> 8, 0, src->width / 2 - 1);
      d[2 * j] = s[2 * sj];
      d[2 * j + 1] = s[2 * sj + 1];
    }
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_ImgLocRect(MHandle h, const VmskdImage* src, const QVL_RECT* rect, VmskdImage* dst) {
  if (!src || !rect || !dst) return VMSKD_ERR_NULL;
  // The destination gets new planes before the source is read: one record for both is refused.
  if (src == dst) return VMSKD_ERR_VALUE;
  // The crop is clipped to the source: an exported entry point must not read outside it.
  int64_t l = clampRange(rect->left, 0, src->width), r = clampRange(rect->right, 0, src->width);
  const int64_t t = clampRange(rect->top, 0, src->height), b = clampRange(rect->bottom, 0, src->height);
  if (src->format == VMSKD_FMT_YUYV) {
    l &= ~int64_t{1};
    r &= ~int64_t{1};
    if (r - l < 1 || b - t < 1) return VMSKD_ERR_VALUE;
    const int32_t rc = qfvideomskd_ImgCreate(h, dst, VMSKD_FMT_YUYV, r - l, b - t);
    if (rc != VMSKD_OK) return rc;
    for (int64_t y = 0; y < b - t; ++y)
      std::memcpy(rowOf(dst, 0, y), rowOf(src, 0, t + y) + 2 * l, static_cast<size_t>(2 * (r - l)));
    return VMSKD_OK;
  }
  if (isThreeByte(src->format)) {
    if (r - l < 0 || b - t < 0) return VMSKD_ERR_VALUE;
    const int32_t rc = qfvideomskd_ImgCreate(h, dst, src->format, r - l, b - t);
    if (rc != VMSKD_OK) return rc;
    // A box wholly beside the image leaves an empty crop, which has no rows to copy into.
    if (r - l == 0) return VMSKD_OK;
    for (int64_t y = 0; y < b - t; ++y)
      std::memcpy(rowOf(dst, 0, y), rowOf(src, 0, t + y) + 3 * l, static_cast<size_t>(3 * (r - l)));
    return VMSKD_OK;
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_ImgLocZoom(MHandle h, const VmskdImage* src, const QVL_RECT* rect, VmskdImage* dst, float f) {
  if (!src || !rect || !dst) return VMSKD_ERR_NULL;
  if (!(f > 0.0f)) return VMSKD_ERR_VALUE;
  if (src->format == VMSKD_FMT_BGR) {
    ImagePtr tmp(h);
    int32_t rc = qfvideomskd_ImgCreate(h, tmp.get(), VMSKD_FMT_BGR, toSize(src->width / f), toSize(src->height / f));
    if (rc != VMSKD_OK) return rc;
    rc = qfvideomskd_ImgZoomOut(src, tmp.get());
    if (rc != VMSKD_OK) return rc;
    const QVL_RECT s{toCoord(rect->left / f), toCoord(rect->top / f), toCoord(rect->right / f),
                     toCoord(rect->bottom / f)};
    return qfvideomskd_ImgLocRect(h, tmp.get(), &s, dst);
  }
  // The NV and YUYV crops give the destination new planes before the source is read: one record
  // for both is refused. (The BGR crop reads a zoomed copy.)
  if (src == dst && (isNv(src->format) || src->format == VMSKD_FMT_YUYV)) return VMSKD_ERR_VALUE;
  if (isNv(src->format)) {
    const int64_t w = toSize((int64_t{rect->right} - rect->left) / f);
    const int64_t ht = toSize((int64_t{rect->bottom} - rect->top) / f);
    if (w < 0 || ht < 0 || !canSample(src, w, ht)) return VMSKD_ERR_VALUE;
    const int32_t rc = qfvideomskd_ImgCreate(h, dst, src->format, w, ht);
    // A rectangle smaller than one zoomed pixel gives an empty image, which has nothing to sample.
    if (rc != VMSKD_OK || w == 0 || ht == 0) return rc;
    const int64_t step = static_cast<int64_t>(f * 256.0f);
    for (int64_t y = 0; y < ht; ++y) {
      const uint8_t* s = rowOf(src, 0, clampCoord(rect->top + ((128 + y * step) >> 8), src->height));
      uint8_t* d = rowOf(dst, 0, y);
      for (int64_t x = 0; x < w; ++x) d[x] = s[clampCoord(rect->left + ((128 + x * step) >> 8), src->width)];
    }
    for (int64_t y = 0; y < ht / 2; ++y) {
      const uint8_t* s =
          rowOf(src, 1, clampRange(rect->top / 2 + ((128 + y * step) >> 8), 0, src->height / 2 - 1));
      uint8_t* d = rowOf(dst, 1, y);
      for (int64_t j = 0; j < w / 2; ++j) {
        const int64_t sj = clampRange(rect->left / 2 + ((128 + j * step) >> 8), 0, src->width / 2 - 1);
        d[2 * j] = s[2 * sj];
        d[2 * j + 1] = s[2 * sj + 1];
      }
    }
    return VMSKD_OK;
  }
  if (src->format == VMSKD_FMT_YUYV) {
    const int64_t l = clampCoord(rect->left, src->width), t = clampCoord(rect->top, src->height);
    const int64_t r = clampRange(rect->right, 0, src->width), b = clampRange(rect->bottom, 0, src->height);
    const int64_t w = toSize((r - l) / f), ht = toSize((b - t) / f);
    if (w < 1 || ht < 1 || !canSample(src, w, ht)) return VMSKD_ERR_VALUE;
    const int32_t rc = qfvideomskd_ImgCreate(h, dst, VMSKD_FMT_YUYV, w, ht);
    if (rc != VMSKD_OK) return rc;
    const int64_t r2 = clampCoord(rect->right, src->width), b2 = clampCoord(rect->bottom, src->height);
    _ZoomOut_YUYV_Nearest(src, l & ~int64_t{1}, t, ((r2 - l) * 65536) / w, ((b2 - t) * 65536) / ht, dst);
    return VMSKD_OK;
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_ImgTrans(const VmskdImage* src, VmskdImage* dst) {
  if (!src || !dst) return VMSKD_ERR_NULL;
  if (src->width != dst->width || src->height != dst->height) return VMSKD_ERR_VALUE;
  if (src->format == dst->format) {
    qfvideomskd_ImgCpy(src, dst);
    return VMSKD_OK;
  }
  const uint32_t W = static_cast<uint32_t>(std::max(0, src->width)), H = static_cast<uint32_t>(std::max(0, src->height));
  const uint64_t sf = src->format, df = dst->format;
  if (sf == VMSKD_FMT_BGR && df == VMSKD_FMT_YUV)
    qfvideomskd_BGRIMG2YUV(src->plane[0], src->pitch[0], dst->plane[0], dst->pitch[0], W, H);
  else if (sf == VMSKD_FMT_BGR && df == VMSKD_FMT_YUYV)
    qfvideomskd_BGRIMG2YUYV(src->plane[0], src->pitch[0], dst->plane[0], dst->pitch[0], W, H);
  else if (sf == VMSKD_FMT_YUV && df == VMSKD_FMT_BGR)
    qfvideomskd_YUVIMG2BGR(src->plane[0], src->pitch[0], dst->plane[0], dst->pitch[0], W, H);
  else if (sf == VMSKD_FMT_YUYV && df == VMSKD_FMT_BGR)
    qfvideomskd_YUYVIMG2BGR(src->plane[0], src->pitch[0], dst->plane[0], dst->pitch[0], W, H);
  else if (sf == VMSKD_FMT_YUYV && df == VMSKD_FMT_YUV) {
    for (uint32_t y = 0; y < H; ++y) {
      const uint8_t* s = rowOf(src, 0, y);
      uint8_t* d = rowOf(dst, 0, y);
      // In 64 bits: 6p passes 32 bits, and wrapped, from pair 2^32 / 6 on.
      for (int64_t p = 0; p < W / 2; ++p) {
        const uint8_t* q = s + 4 * p;
        uint8_t* o = d + 6 * p;
        o[0] = q[0], o[1] = q[1], o[2] = q[3];
        o[3] = q[2], o[4] = q[1], o[5] = q[3];
      }
    }
  } else if (isNv(sf) && (df == VMSKD_FMT_YUYV || df == VMSKD_FMT_YUV)) {
    const int iu = sf == VMSKD_FMT_YUV420VU ? 1 : 0, iv = 1 - iu;
    // An odd last row has no chroma row of its own and takes the one above it.
    const uint32_t rowPairs = H / 2 + (H > 1 ? H % 2 : 0);
    for (uint32_t by = 0; by < rowPairs; ++by) {
      const uint8_t* c = rowOf(src, 1, std::min(by, H / 2 - 1));
      for (uint32_t k = 0; k < 2 && 2 * by + k < H; ++k) {
        const uint8_t* s = rowOf(src, 0, 2 * by + k);
        uint8_t* d = rowOf(dst, 0, 2 * by + k);
        for (int64_t p = 0; p < W / 2; ++p) {  // 6p passes 32 bits from pair 2^32 / 6 on
          const uint8_t u = c[2 * p + iu], v = c[2 * p + iv];
          if (df == VMSKD_FMT_YUYV) {
            d[4 * p] = s[2 * p], d[4 * p + 1] = u, d[4 * p + 2] = s[2 * p + 1], d[4 * p + 3] = v;
          } else {
            uint8_t* o = d + 6 * p;
            o[0] = s[2 * p], o[1] = u, o[2] = v, o[3] = s[2 * p + 1], o[4] = u, o[5] = v;
          }
        }
      }
    }
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_MskCreate(MHandle h, VmskdMask* m, int64_t width, int64_t height) {
  if (!m) return VMSKD_ERR_NULL;
  if (width < 0 || height < 0 || width > INT32_MAX - 3 || height > INT32_MAX) return VMSKD_ERR_VALUE;
  m->width = static_cast<int32_t>(width);
  m->height = static_cast<int32_t>(height);
  m->pitch = static_cast<int32_t>(up4(width));
  const int64_t n = int64_t{m->pitch} * height;
  m->data = nullptr;
  if (n > 0) {
    m->data = static_cast<uint8_t*>(MMemAlloc(h, static_cast<uint64_t>(n)));
    if (!m->data) return VMSKD_ERR_MEMORY;
    std::memset(m->data, 0, static_cast<size_t>(n));
  }
  return VMSKD_OK;
}

int32_t qfvideomskd_MskCpy(MHandle h, const VmskdMask* src, VmskdMask* dst) {
  if (!src || !dst) return VMSKD_ERR_NULL;
  // Freeing the destination's buffer first would free the source's too when they are one.
  if (src == dst || (src->data && src->data == dst->data)) return VMSKD_OK;
  MMemFree(h, dst->data);
  dst->data = nullptr;
  dst->pitch = src->pitch;
  dst->width = src->width;
  dst->height = src->height;
  const int64_t n = int64_t{src->pitch} * src->height;
  if (n > 0 && src->data) {
    dst->data = static_cast<uint8_t*>(MMemAlloc(h, static_cast<uint64_t>(n)));
    if (!dst->data) return VMSKD_ERR_MEMORY;
    std::memcpy(dst->data, src->data, static_cast<size_t>(n));
  }
  return VMSKD_OK;
}

void qfvideomskd_MskRelease(MHandle h, VmskdMask* m) {
  if (!m) return;
  MMemFree(h, m->data);
  m->data = nullptr;
}

int32_t qfvideomskd_TransformRect(const QVL_RECT* src, QVL_RECT* dst, int64_t W, int64_t H, int64_t ox, int64_t oy,
                                  float s) {
  if (!src || !dst || !(s > 0.0f)) return VMSKD_ERR_NULL;
  // The offset is taken exactly and the float quotient capped before it becomes an integer: a far
  // origin or a tiny scale then lands past the image and is clamped, instead of wrapping.
  auto map = [s](int64_t v, int64_t o) {
    constexpr float kCap = 4611686018427387904.0f;  // 2^62, beyond any image
    const float q = static_cast<float>(static_cast<__int128>(v) - o) / s;
    return q >= kCap ? int64_t{1} << 62 : q <= -kCap ? -(int64_t{1} << 62) : static_cast<int64_t>(q);
  };
  const int64_t l = map(src->left, ox), t = map(src->top, oy), r = map(src->right, ox), b = map(src->bottom, oy);
  dst->left = static_cast<int32_t>(clampCoord(l, W));
  dst->top = static_cast<int32_t>(clampCoord(t, H));
  dst->right = static_cast<int32_t>(clampRange(r, 0, W));
  dst->bottom = static_cast<int32_t>(clampRange(b, 0, H));
  return VMSKD_OK;
}

}  // extern "C"
