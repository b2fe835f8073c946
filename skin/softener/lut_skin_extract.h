// Whole-image skin mask from a 3-D YUV lookup table, with the temporal average and 17 x 17
// box of the video form, and the softener's adapter over it.
#pragma once

#include <cstdint>

#include "norvale/qeg.h"

struct QEGMaskSmoother {
  MHandle hMemMgr;
  QseLutState* state;
};

namespace nce::qeg {

inline constexpr int32_t kMaskBox = 17;

// The softener's mask argument.
struct SoftenMaskArg {
  uint8_t* data;
  int32_t pitch;
  int32_t width;
  int32_t height;
};

QEGMaskSmoother* norvale_skinsoften_msk_init(MHandle hMemMgr, int32_t width, int32_t height);
int32_t norvale_skinsoften_msk_uninit(QEGMaskSmoother* smoother);
int32_t norvale_skinsoften_msk_process_all_img(QEGMaskSmoother* smoother, const QSVL_OFFSCREEN* frame,
                                               SoftenMaskArg mask, int32_t frameCounter);

void resetToFirstFrame(QseLutState* state);

// The image extract (QSE_Image_AllSkinExtract_LoopupTable). `direct` takes the shrink, the
// conversion and the lookup in one pass when there are no rectangles; without it the work
// images are made step by step (the reference the direct pass is tested against).
int32_t ImageSkinLookup(QseLutState* state, const QseLutImage* image, QseLutMask* mask, const QseLutRects* rects,
                        bool direct);

// Work steps of the image extract.
int32_t _ZoomOut_I420_Simple(const QseLutImage* src, QseLutImage* dst);
int32_t _I420ImgToYUYV(const QseLutImage* src, QseLutImage* dst);
int32_t _SkinLookupYUYV(const QseLutImage* yuyv, QseLutMask* mask, const QVL_RECT* rect);
void _SmoothAverMask(QseLutMask* previous, QseLutMask* mask);
// Frees every plane of a work image made with hMemMgr and clears the pointers.
void _ReleaseLookupImage(MHandle hMemMgr, QseLutImage* image);

// Fades a mask outward from the rectangle [x0, x1) x [y0, y1), at most 64 samples deep.
void smoothMskEdge(QseLutMask* mask, int32_t x0, int32_t y0, int32_t x1, int32_t y1);

}  // namespace nce::qeg
