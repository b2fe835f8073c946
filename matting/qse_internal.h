// Internal entry points of the skin extractor, for tests that inject their own table.
#pragma once

#include <cstdint>

#include "norvale/qse.h"

namespace nce::vmskd {

int32_t allSkinExtract(QseHandle* h, const VmskdImage* img, VmskdMask* mask, const uint8_t* lut);

// Face crop rectangle; out null gives -4002.
int32_t QSE_GetFaceCropRect(const QVL_RECT& rect, int64_t roll, int64_t W, int64_t H, int64_t tolerance, QVL_RECT* out,
                            int64_t mode, float sideA, float sideB);
void QSE_BlendWithPrevMask(uint8_t* prev, VmskdMask* mask);

// Worker entry over eight 64-bit words {hMemMgr, handle, face list, face masks, work image,
// first face, last face, result}: runs the video form's per-face worker, code in the last word.
void* _DealFace_Thread(void* block);
// Integer decimation of an NV21 (format 48) image: luma (x fx, y fy), chroma pair x fx of row y fy.
int32_t _ZoomOut_NV21_SimpleIntegr(const VmskdImage* src, VmskdImage* dst, int64_t fx, int64_t fy);

}  // namespace nce::vmskd
