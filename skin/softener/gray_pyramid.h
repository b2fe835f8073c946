// Integer reduce and expand of 8-bit grey planes for the softener's pyramid.
#pragma once

#include <cstdint>

#include "norvale/mmem.h"
#include "skin/softener/softener_stages.h"

namespace nce::qeg {

enum PyramidResult : int32_t { kPyrOk = 0, kPyrBadArgument = 2, kPyrNoMemory = 4 };

// Horizontal [1 2 1] sums: 2x gives (n + 1) >> 1 outputs, 4x (((n + 1) >> 1) + 1) >> 1.
void Reduce1DGray(const uint8_t* src, uint16_t* dst, int32_t n);
void Reduce1DGray2Times(const uint8_t* src, uint16_t* dst, int32_t n);
void Reduce1DGray5x5(const uint8_t* src, uint16_t* dst, int32_t n);

int32_t Reduce2DGray(MHandle hMemMgr, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                     int32_t srcPitch, int32_t dstPitch);
int32_t Reduce2DGray2Times(MHandle hMemMgr, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                           int32_t srcPitch, int32_t dstPitch);
int32_t Reduce2DGray5x5(MHandle hMemMgr, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                        int32_t srcPitch, int32_t dstPitch);

// The same reduces over caller-held row sums (ReduceRowsNeeded entries), so a frame loop
// allocates nothing.
int32_t ReduceRowsNeeded(int32_t width, int32_t factor);
int32_t Reduce2DGrayRows(uint16_t* rows, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                         int32_t srcPitch, int32_t dstPitch);
int32_t Reduce2DGray2TimesRows(uint16_t* rows, const uint8_t* src, uint8_t* dst, int32_t width, int32_t height,
                               int32_t srcPitch, int32_t dstPitch);

void Expand1DGray(const uint8_t* src, uint8_t* dst, int32_t n);
int32_t Expand2DGray(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t srcPitch,
                     int32_t dstPitch);
int32_t Expand2DGray2Times(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t srcPitch,
                           int32_t dstPitch);
// 4x prediction of `fine` from `coarse`, no detail added.
int32_t PyrUpSampleTwoLayer(const LevelView* coarse, const LevelView* fine);
// 2x synthesis over the coarse rows but the last: fine := clamp(prediction + signed detail),
// in place. An even fine width takes its last column from its own coarse column; an even
// fine height copies the last rebuilt row into the row after it. Fine wider than twice the
// coarse width: 2.
int32_t upSampleAdd(MHandle hMemMgr, const LevelView* coarse, const LevelView* fine);

}  // namespace nce::qeg
