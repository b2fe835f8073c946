// Per-channel integer Gaussian of the 255 pixels of a mask region, and the older models over
// 3-byte planes (interior, whole plane, rectangle) with the region histogram.
#include <algorithm>
#include <cstring>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

namespace {

// The mask's 255 pixels.
template <class F>
void forEachSample(const VmskdImage* img, const VmskdPlane* mask, bool yuyv, F&& f) {
  // Only an exact 255 counts, so soft mask values such as 254 add nothing to the model.
  nce::vmskd::forEachMaskedPixel(img, mask, yuyv, [&](uint8_t a, uint8_t b, uint8_t c, uint8_t mv) {
    if (mv == 255) f(a, b, c);
  });
}

// Reads the pixels twice, since the variances need the finished means. Both divisions truncate:
// samples 10, 11 and 13 give mean 34 / 3 = 11, squared differences 1 + 0 + 4 and variance 5 / 3 =
// 1.
int32_t regionGauss(const VmskdImage* img, const VmskdPlane* mask, VmskdGauss* out, bool yuyv) {
  // A mask larger than the image is accepted; a smaller one would be read past its end.
  if (mask->width < img->width || mask->height < img->height || !img->plane[0]) return VMSKD_ERR_VALUE;
  int64_t n = 0, s0 = 0, s1 = 0, s2 = 0;
  forEachSample(img, mask, yuyv, [&](int64_t a, int64_t b, int64_t c) {
    ++n, s0 += a, s1 += b, s2 += c;
  });
  // An empty region therefore reports success with an all-zero model, and callers that need
  // samples must check for that themselves.
  std::memset(out, 0, sizeof(*out));
  if (n == 0) return VMSKD_OK;
  const int64_t m0 = s0 / n, m1 = s1 / n, m2 = s2 / n;
  int64_t v0 = 0, v1 = 0, v2 = 0;
  forEachSample(img, mask, yuyv, [&](int64_t a, int64_t b, int64_t c) {
    v0 += (a - m0) * (a - m0), v1 += (b - m1) * (b - m1), v2 += (c - m2) * (c - m2);
  });
  *out = VmskdGauss{m0, m1, m2, v0 / n, v1 / n, v2 / n};
  return VMSKD_OK;
}

}  // namespace

extern "C" {

// Takes the formats with three interleaved bytes per pixel and refuses packed YUYV, which needs
// the pairwise reading of the function below.
int32_t qfvideomskd_Regn_Gauss_3Chnls(const VmskdImage* img, const VmskdPlane* mask, VmskdGauss* out) {
  if (!img || !mask || !out) return VMSKD_ERR_NULL;
  if (img->format != VMSKD_FMT_BGR && img->format != VMSKD_FMT_YUV) return VMSKD_ERR_VALUE;
  return regionGauss(img, mask, out, false);
}

int32_t qfvideomskd_Regn_Gauss_YUYV(const VmskdImage* img, const VmskdPlane* mask, VmskdGauss* out) {
  if (!img || !mask || !out) return VMSKD_ERR_NULL;
  if (img->format != VMSKD_FMT_YUYV) return VMSKD_ERR_VALUE;
  return regionGauss(img, mask, out, true);
}

// Chooses the reader by image format. For any other format it returns success without writing out,
// whereas the two specific functions report an error.
int32_t qfvideomskd_Regn_Gauss(const VmskdImage* img, const VmskdPlane* mask, VmskdGauss* out) {
  if (!img || !mask || !out) return VMSKD_ERR_NULL;
  if (img->format == VMSKD_FMT_BGR || img->format == VMSKD_FMT_YUV) return qfvideomskd_Regn_Gauss_3Chnls(img, mask, out);
  if (img->format == VMSKD_FMT_YUYV) return qfvideomskd_Regn_Gauss_YUYV(img, mask, out);
  return VMSKD_OK;
}

// Models the pixels whose mask byte equals value, leaving out the outermost row and column on each
// side. With no match it returns an error and does not touch out.
int32_t qfvideomskd_Region_Gaussian_BGR(const VmskdPlane* img, const VmskdPlane* mask, uint8_t value, VmskdGauss* out) {
  if (!img || !mask || !out || !img->rows || !mask->rows || img->channels < 3) return VMSKD_ERR_NULL;
  const int64_t W = std::min(img->width, mask->width), H = std::min(img->height, mask->height);
  auto each = [&](auto&& f) {
    // A plane less than 3 pixels wide or high has no interior, so it ends in the no-sample error.
    for (int64_t y = 1; y <= H - 2; ++y)
      for (int64_t x = 1; x <= W - 2; ++x)
        if (mask->rows[y][x * mask->channels] == value) f(img->rows[y] + x * img->channels);
  };
  int64_t n = 0, s[3] = {0, 0, 0};
  each([&](const uint8_t* p) { ++n, s[0] += p[0], s[1] += p[1], s[2] += p[2]; });
  if (n == 0) return VMSKD_ERR_DEGENERATE_FACE;
  // 16-bit reciprocal; above 65536 samples it would be 0, so those divide exactly instead.
  const int64_t k = 65536 / n;
  // The truncated reciprocal can land below the exact quotient: for n = 1000, k is 65, and a sum
  // of 120000 becomes 119 instead of 120. The variances are measured around that same rounded
  // mean.
  auto div = [&](int64_t v) { return k > 0 ? (v * k) >> 16 : v / n; };
  const int64_t m[3] = {div(s[0]), div(s[1]), div(s[2])};
  int64_t v[3] = {0, 0, 0};
  each([&](const uint8_t* p) {
    for (int c = 0; c < 3; ++c) v[c] += (p[c] - m[c]) * (p[c] - m[c]);
  });
  *out = VmskdGauss{m[0], m[1], m[2], div(v[0]), div(v[1]), div(v[2])};
  return VMSKD_OK;
}

int32_t qfvideomskd_ColorGauss(const VmskdPlane* img, VmskdGauss* out) {
  if (!img || !out || img->channels < 3) return VMSKD_ERR_NULL;
  // Rejecting empty planes here keeps n above zero for the divisions below.
  if (img->width < 1 || img->height < 1 || !img->rows) return VMSKD_ERR_VALUE;
  const int64_t n = img->width * img->height;
  int64_t s[3] = {0, 0, 0}, v[3] = {0, 0, 0};
  for (int64_t y = 0; y < img->height; ++y)
    for (int64_t x = 0; x < img->width; ++x)
      for (int c = 0; c < 3; ++c) s[c] += img->rows[y][x * img->channels + c];
  const int64_t m[3] = {s[0] / n, s[1] / n, s[2] / n};
  for (int64_t y = 0; y < img->height; ++y)
    for (int64_t x = 0; x < img->width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int64_t d = img->rows[y][x * img->channels + c] - m[c];
        v[c] += d * d;
      }
  *out = VmskdGauss{m[0], m[1], m[2], v[0] / n, v[1] / n, v[2] / n};
  return VMSKD_OK;
}

// Here the mask belongs to the rectangle, not to the image: its pixel (0,0) lies at the
// rectangle's top-left corner, even when that corner is outside the image.
int32_t qfvideomskd_Region_Colorgaussian_Local(const VmskdPlane* img, const VmskdPlane* mask, uint8_t value,
                                               VmskdGauss* out, const QVL_RECT* rect) {
  if (!img || !mask || !out || !rect || !img->rows || !mask->rows || img->channels < 3) return VMSKD_ERR_NULL;
  // The mask covers the rectangle from its top-left corner; both are clipped to what exists.
  const int64_t x0 = std::max<int64_t>(0, rect->left), y0 = std::max<int64_t>(0, rect->top);
  // With left = -5 and a mask 20 wide, x runs from 0 to at most 14, and image column 0 reads mask
  // column 5.
  const int64_t x1 = std::min<int64_t>({rect->right, img->width, int64_t{rect->left} + mask->width});
  const int64_t y1 = std::min<int64_t>({rect->bottom, img->height, int64_t{rect->top} + mask->height});
  auto each = [&](auto&& f) {
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x)
        if (mask->rows[y - rect->top][(x - rect->left) * mask->channels] == value) f(img->rows[y] + x * img->channels);
  };
  int64_t n = 0, s[3] = {0, 0, 0}, v[3] = {0, 0, 0};
  each([&](const uint8_t* p) { ++n, s[0] += p[0], s[1] += p[1], s[2] += p[2]; });
  // No match counts as success here but leaves out unwritten, so the caller should set it
  // beforehand.
  if (n == 0) return VMSKD_OK;
  const int64_t m[3] = {s[0] / n, s[1] / n, s[2] / n};
  each([&](const uint8_t* p) {
    for (int c = 0; c < 3; ++c) v[c] += (p[c] - m[c]) * (p[c] - m[c]);
  });
  *out = VmskdGauss{m[0], m[1], m[2], v[0] / n, v[1] / n, v[2] / n};
  return VMSKD_OK;
}

// Counts the colours of the pixels whose mask byte equals value. bins0 is the input and applies to
// all three channels. The new counter array passes to the caller, and a pointer already in hist is
// overwritten without being freed.
int32_t qfvideomskd_Region_Histgram(MHandle h, const VmskdPlane* img, const VmskdPlane* mask, uint8_t value,
                                    VmskdHist3* hist) {
  if (!img || !mask || !hist || !img->rows || !mask->rows || img->channels < 3) return VMSKD_ERR_NULL;
  const int64_t n = hist->bins0;
  if (n < 1 || n > 256) return VMSKD_ERR_VALUE;  // a zero bin count would divide by zero
  // For n = 100 the bin width is 2, so a byte of 230 would fall in bin 115 and is held to 99
  // below.
  const int64_t cells = n * n * n, w = 256 / n;
  auto* counts = static_cast<int64_t*>(MMemAlloc(h, static_cast<uint64_t>(cells) * sizeof(int64_t)));
  if (!counts) return VMSKD_ERR_MEMORY;
  std::memset(counts, 0, static_cast<size_t>(cells) * sizeof(int64_t));
  int64_t total = 0;
  const int64_t W = std::min(img->width, mask->width), H = std::min(img->height, mask->height);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      if (mask->rows[y][x * mask->channels] != value) continue;
      const uint8_t* p = img->rows[y] + x * img->channels;
      // 256 / n is not exact for counts other than powers of two: keep the index in range.
      const int64_t k0 = std::min(n - 1, p[0] / w), k1 = std::min(n - 1, p[1] / w), k2 = std::min(n - 1, p[2] / w);
      // The first channel runs fastest here, the reverse of the index in headTopFill. With 16
      // bins, bytes 40, 100 and 200 fall in bins 2, 6 and 12, giving 12 * 256 + 6 * 16 + 2 = 3170.
      counts[k2 * n * n + k1 * n + k0]++;
      ++total;
    }
  // The record is written only after counting has finished, so a failed call leaves it as it was.
  hist->bins1 = hist->bins2 = n;
  hist->counts = counts;
  hist->total = total;
  return VMSKD_OK;
}

}  // extern "C"
