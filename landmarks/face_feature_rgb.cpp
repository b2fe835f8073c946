// One face and its four points in a bare 16-bit or 24-bit RGB buffer: the face cascade on a
// grey image of at most 160 pixels with a skin mask, then stage 1 of the feature detector.
#include <algorithm>

#include "landmarks/qmfb_internal.h"

using namespace tvl;

extern "C" int32_t DetectFaceAndFeature(MHandle hMemMgr, const QmfbModels* models, const uint8_t* pixels,
                                        int32_t width, int32_t height, int32_t bpp, QVL_RECT* face,
                                        QVL_POINT points[4]) {
  if (!pixels || !models || !face || !points || width < 1 || height < 1 || (bpp != 16 && bpp != 24))
    return QMFB_ERR_INVALID_PARAM;
  const int32_t bytesPP = bpp / 8;
  const int64_t stride64 = (static_cast<int64_t>(bytesPP) * width + 3) & ~int64_t{3};
  if (stride64 > 0x7FFFFFFF) return QMFB_ERR_INVALID_PARAM;
  const int32_t stride = static_cast<int32_t>(stride64);
  const float scale = (width >= 160 || height >= 160) ? static_cast<float>(std::max(width, height)) / 160 : 1.0f;
  const int32_t gw = std::max(static_cast<int32_t>(width / scale + 0.5), 1);
  const int32_t gh = std::max(static_cast<int32_t>(height / scale + 0.5), 1);
  const int32_t mw = std::max(gw >> 1, 1), mh = std::max(gh >> 1, 1);
  qfMemManager* arena =
      TAVREL_qfCreateMemManager(((gw + 3) & ~3) * gh + 96 + ((mw + 3) & ~3) * mh + 128, hMemMgr);
  if (!arena) return QMFB_ERR_NO_MEMORY;
  qfImage* grey = TAVREL_qfCreateImage({gw, gh}, QF_DEPTH_8U, 1, arena);
  qfImage* mask = TAVREL_qfCreateImage({mw, mh}, QF_DEPTH_8U, 1, arena);
  // Either image may be a separate block when the arena had no room for it.
  auto releaseArena = [&]() {
    TAVREL_qfReleaseImage(&grey, hMemMgr);
    TAVREL_qfReleaseImage(&mask, hMemMgr);
    TAVREL_qfDestroyMemManager(&arena);
  };
  if (!grey || !mask) {
    releaseArena();
    return QMFB_ERR_NO_MEMORY;
  }
  // 64-bit: the step of a side above 335 million pixels passes 31 bits.
  const int64_t step = static_cast<int64_t>(scale * 1024);
  auto rgb = [&](int32_t X, int32_t Y, int32_t* R, int32_t* G, int32_t* B, int32_t* grey16) {
    const uint8_t* p = pixels + static_cast<ptrdiff_t>(Y) * stride + static_cast<ptrdiff_t>(X) * bytesPP;
    if (bpp == 24) {
      *R = p[2], *G = p[1], *B = p[0];
      *grey16 = (74 * p[0] + 732 * p[1] + 218 * p[2] + 512) >> 10;
    } else {
      const int32_t v = p[0] | p[1] << 8;
      *R = (v >> 8) & 0xF8, *G = (v >> 3) & 0xFC, *B = (v & 0x1F) << 3;
      *grey16 = (732 * *G + 218 * *R + 74 * *B + 512) >> 10;
    }
  };
  auto src = [&](int64_t i, int32_t limit) {
    return std::min(static_cast<int32_t>((512 + i * step) >> 10), limit - 1);
  };
  for (int32_t y = 0; y < gh; ++y)
    for (int32_t x = 0; x < gw; ++x) {
      int32_t R, G, B, g;
      rgb(src(x, width), src(y, height), &R, &G, &B, &g);
      grey->data[y * grey->rowBytes + x] = static_cast<uint8_t>(g);
    }
  for (int32_t y = 0; y < mh; ++y)
    for (int32_t x = 0; x < mw; ++x) {
      int32_t R, G, B, g;
      rgb(src(2 * x, width), src(2 * y, height), &R, &G, &B, &g);
      mask->data[y * mask->rowBytes + x] = (R < B || R < G - 10) ? 0 : 1;
    }
  int32_t found = 0;
  // A model that does not load means no face; a search that lacked memory does not.
  bool noMemory = false;
  if (qmfbHidCascade* cascade =
          qmfb_LoadHidCascade(hMemMgr, models->pFaceModel, qmfb_ModelBytes(models->pFaceModel), &noMemory)) {
    QVL_RECT det[2] = {};
    found = qmfb_DetectBestObjects(hMemMgr, grey, mask, cascade, det, 0, &noMemory);
    qmfb_qfReleaseHidHaarClassifierCascade(&cascade, hMemMgr);
    if (found != 0) *face = det[0];
  }
  releaseArena();
  if (noMemory) return QMFB_ERR_NO_MEMORY;
  if (found == 0) {
    points[0] = {width >> 2, height >> 2};
    points[1] = {std::min(width - (width >> 2), width - 1), height >> 2};  // inside buffers under 4 wide
    points[2] = {(width >> 2) + (width >> 3), (height >> 1) + (height >> 3)};
    points[3] = {(width >> 1) + (width >> 3), (height >> 1) + (height >> 3)};
    return QMFB_OK;
  }
  QVL_RECT r{static_cast<int32_t>(face->left * scale), static_cast<int32_t>(face->top * scale),
             static_cast<int32_t>(face->right * scale), static_cast<int32_t>(face->bottom * scale)};
  r.left = std::clamp(r.left, 0, width - 1), r.right = std::clamp(r.right, 0, width - 1);
  r.top = std::clamp(r.top, 0, height - 1), r.bottom = std::clamp(r.bottom, 0, height - 1);
  *face = r;
  if (r.right - r.left < 4 || r.bottom - r.top < 4) return QMFB_ERR_INVALID_PARAM;
  QSVL_OFFSCREEN frame{};
  frame.u32PixelArrayFormat = bpp == 24 ? 0x201 : 0x101;
  frame.i32Width = width;
  frame.i32Height = height;
  frame.ppu8Plane[0] = const_cast<uint8_t*>(pixels);
  frame.pi32Pitch[0] = stride;
  float cropScale = 1.0f;
  qfImage* crop = qmfb_BuildFaceCrop(hMemMgr, &frame, r, 1, &cropScale);
  if (!crop) return QMFB_ERR_NO_MEMORY;
  QVL_POINT P[QMFB_POINTS] = {};
  bool eyesLocated = false;
  const int32_t rc = qmfb_Stage1(hMemMgr, models, crop, P, nullptr, nullptr, 100, &eyesLocated);
  // Here the corner refinement follows the nose and mouth step whatever it answered, so a
  // memory failure there still gives eye corners rather than eye centres.
  if (eyesLocated && rc == QMFB_ERR_NO_MEMORY) qmfb_RefineEyeCornersAndBrows(hMemMgr, P, crop);
  TAVREL_qfReleaseImage(&crop, hMemMgr);
  // Eye-engine failures come back before any point exists; the nose and mouth step's memory
  // code is returned with the points written.
  if (!eyesLocated || (rc != QMFB_OK && rc != QMFB_ERR_NO_MEMORY)) return rc;
  const int64_t s = static_cast<int64_t>(cropScale * 1024);
  const int32_t idx[4] = {0, 7, 8, 10};
  for (int32_t i = 0; i < 4; ++i) {
    const QVL_POINT p = P[idx[i]];
    points[i] = {std::clamp(r.left + static_cast<int32_t>((s * p.x + 512) >> 10), 0, width - 1),
                 std::clamp(r.top + static_cast<int32_t>((s * p.y + 512) >> 10), 0, height - 1)};
  }
  return rc;
}
