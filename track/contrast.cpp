// Contrast stretch of dark grey images and the chroma skin tests over written planes.
#include "track/track_ops.h"
#include "track/track_tables.h"
#include "track/zoom_family.h"

namespace nce::track {
namespace {

void BuildLogTable(const qfImage* src, int32_t table[256]) {
  int32_t lo = fpqf_qfLogTab[255], hi = fpqf_qfLogTab[0];
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* r = src->data + static_cast<intptr_t>(y) * src->rowBytes;
    for (int32_t x = 0; x < src->width; ++x) {
      const int32_t v = fpqf_qfLogTab[r[x]];
      lo = v < lo ? v : lo;
      hi = v > hi ? v : hi;
    }
  }
  int32_t range = hi - lo, f;
  if (range == 0) {
    range = 1;
    f = 267386880;
  } else {
    f = 267386880 / range;
  }
  for (int32_t v = 0; v < 256; ++v) {
    const int32_t d = fpqf_qfLogTab[v] - lo;
    table[v] = d < 0 ? 0 : (d > range ? 255 : static_cast<int32_t>((int64_t{d} * f) >> 20));
  }
}

void ApplyTable(const qfImage* src, qfImage* dst, const int32_t* table) {
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* r = src->data + static_cast<intptr_t>(y) * src->rowBytes;
    uint8_t* d = dst->data + static_cast<intptr_t>(y) * dst->rowBytes;
    for (int32_t x = 0; x < src->width; ++x) d[x] = static_cast<uint8_t>(table[r[x]]);
  }
}

}  // namespace

void LogTransform(const qfImage* src, qfImage* dst, int32_t mode) {
  if (!src || !dst || src->height < 1) return;
  int32_t table[256];
  if (mode == 1) {
    for (int32_t v = 0; v < 256; ++v) table[v] = sigmoidTable[v];
  } else {
    BuildLogTable(src, table);
  }
  ApplyTable(src, dst, table);
}

int32_t LogStretchWithMean(const qfImage* src, qfImage* dst) {
  int64_t sum = 0;
  for (int32_t y = 0; y < src->height; ++y) {
    const uint8_t* r = src->data + static_cast<intptr_t>(y) * src->rowBytes;
    for (int32_t x = 0; x < src->width; ++x) sum += r[x];
  }
  const int64_t n = int64_t{src->width} * src->height;
  LogTransform(src, dst, 2);
  return n > 0 ? static_cast<int32_t>(sum / n) : 0;
}

void fpqf_CreateImagefineMask(const qfImage* U, const qfImage* V, qfImage* m) {
  SkinMaskFine(U->data, U->rowBytes, V->data, V->rowBytes, m->data, m->rowBytes, m->width, m->height);
}
void fpqf_CreateImageMask(const qfImage* U, const qfImage* V, qfImage* m) {
  SkinMaskCoarse(U->data, U->rowBytes, V->data, V->rowBytes, m->data, m->rowBytes, m->width, m->height);
}
void CreateImageMonoMask(const int32_t* uPitch, const uint8_t* u, const int32_t* vPitch, const uint8_t* v, qfImage* m) {
  SkinMaskMono(u, *uPitch, v, *vPitch, m->data, m->rowBytes, m->width, m->height);
}

}  // namespace nce::track
