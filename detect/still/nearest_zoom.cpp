// Nearest-neighbour resamplers of the detector input: a grey image at a Q10 step, and a packed
// 4:2:2 frame into planar 4:2:0.
#include "detect/still/qfd_state.h"

namespace nce::qfd {

void NNResize_fixZoomLevel(uint8_t* dst, int32_t dstPitch, int32_t dstW, int32_t dstH, const uint8_t* src,
                           int32_t srcPitch, int32_t step) {
  if (!dst || !src || dstW < 1 || dstH < 1) return;
  // Written four pixels at a time: the row runs to the width rounded up to 4.
  const int32_t w4 = (dstW + 3) & ~3;
  for (int32_t j = 0; j < dstH; ++j) {
    const uint8_t* s = src + static_cast<intptr_t>((512 + static_cast<int64_t>(j) * step) >> 10) * srcPitch;
    uint8_t* d = dst + static_cast<intptr_t>(j) * dstPitch;
    for (int32_t i = 0; i < w4; ++i) d[i] = s[(512 + static_cast<int64_t>(i) * step) >> 10];
  }
}

void ZoomFDYUV_YUV422(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t dstPitch, const uint8_t* src,
                      int32_t srcPitch, int32_t step, int32_t dstW, int32_t dstH) {
  if (!dstY || !dstU || !dstV || !src || dstW < 1 || dstH < 1) return;
  const int32_t cPitch = dstPitch / 2;
  for (int32_t j = 0; j < dstH; ++j) {
    const uint8_t* s = src + static_cast<intptr_t>((512 + static_cast<int64_t>(j) * step) >> 10) * srcPitch;
    uint8_t* d = dstY + static_cast<intptr_t>(j) * dstPitch;
    const bool chroma = (j & 1) != 0;
    uint8_t* du = dstU + static_cast<intptr_t>(j >> 1) * cPitch;
    uint8_t* dv = dstV + static_cast<intptr_t>(j >> 1) * cPitch;
    for (int32_t i = 0; i < dstW; ++i) {
      const int64_t x = (512 + static_cast<int64_t>(i) * step) >> 10;
      d[i] = s[2 * x];
      if (chroma && (i & 1) == 0) {
        du[i >> 1] = s[4 * (x >> 1) + 1];
        dv[i >> 1] = s[4 * (x >> 1) + 3];
      }
    }
  }
}

}  // namespace nce::qfd
