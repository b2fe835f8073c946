/* mcv: the softener's task engine (a fixed pool of worker threads with a task queue) and its
 * small image-filter library. */
#ifndef NORVALE_MCV_H
#define NORVALE_MCV_H

#include <stdint.h>
#include "norvale/mmem.h"

NCE_EXTERN_C_BEGIN

typedef struct McvEngine McvEngine;
/* A task: one pointer argument; its result is ignored. */
typedef int32_t (*McvTaskFn)(void* pArg);

enum McvResult { MCV_OK = 0, MCV_ERR_NULL = -1, MCV_ERR_SIZE = -2, MCV_ERR_STOPPING = -3, MCV_ERR_QUEUE_FULL = -4 };

/* Thread count: min(n, configured processors capped at 16) for n > 0, else the online count
 * capped at 16; never fewer than one worker. */
NCE_API McvEngine* mcvParallelInit(MHandle hMemMgr, int32_t n);
/* Task id 0..0x7FFFFFFE, MCV_ERR_NULL, or MCV_ERR_QUEUE_FULL when 32 tasks wait. Never blocks. */
NCE_API int32_t mcvAddTask(McvEngine* pEngine, McvTaskFn fn, void* pArg);
/* Blocks until the task with that id has finished. One thread at a time waits on an engine: a
 * finished task wakes one waiter only. MCV_ERR_NULL for a null engine or an id outside
 * 0..0x7FFFFFFE, which no task has; at once as well for an id that can no longer be found: its
 * task finished while 64 finished ids waited to be collected ("Task lost"), or it was collected
 * already and a later id has been lost since. */
NCE_API int32_t mcvWaitTask(McvEngine* pEngine, int32_t id);
/* Stops the workers (queued tasks never run) and frees the engine; -3 when already stopping. */
NCE_API int32_t mcvParallelUninit(McvEngine* pEngine);
NCE_API int32_t mcvParallelEngineCores(const McvEngine* pEngine);
NCE_API void* mcvMemAlloc(MHandle hMemMgr, int32_t size);
NCE_API void mcvMemFree(MHandle hMemMgr, void* p);
/* Processor hot-plug: switch offline cores on for the engine, and restore them later. */
NCE_API void mcvTryFireCpu(McvEngine* pEngine);
NCE_API void mcvTryRestoreCpu(McvEngine* pEngine);

/* Filters: 0, -1 null plane or buffer, -2 size or parameter out of range. */
NCE_API int32_t mcvBoxRowSumu8(const uint8_t* pRow, uint16_t* pSums, int32_t r, int32_t width);
NCE_API int32_t mcvBoxRowSumYUYV(const uint8_t* pRow, uint16_t* pSums, int32_t r, int32_t width);
/* k x k mean (k odd, >= 3); work holds width x (4 + 2k) bytes; src may equal dst, -2 for a dst
 * that overlaps src otherwise. */
NCE_API int32_t mcvFilterBoxu8(const uint8_t* pSrc, uint8_t* pDst, uint8_t* pWork, int32_t k, int32_t width,
                               int32_t height, int32_t pitch);
NCE_API int32_t mcvFilterBoxYUYVInplaceLuma(uint8_t* pYuyv, uint8_t* pWork, int32_t k, int32_t width,
                                            int32_t height, int32_t pitch);

/* The filters below take planes of rows of exactly width samples unless a pitch is named; a work
 * buffer holds width x height samples of the plane's type unless its comment says otherwise. */
/* dst = 255 where src > threshold (0..255), else 0, over height rows of rowLength samples;
 * width is only checked (at least 2). dst may overlap src. */
NCE_API int32_t mcvFilterThresholdu8(const uint8_t* pSrc, uint8_t* pDst, int32_t threshold, int32_t width,
                                     int32_t height, int32_t rowLength);
/* 3 x 3 maximum / minimum; neighbours outside the plane are left out of the window. */
NCE_API int32_t mcvFilterDilate3x3u8(const uint8_t* pSrc, uint8_t* pDst, uint8_t* pWork, int32_t width,
                                     int32_t height);
NCE_API int32_t mcvFilterErode3x3u8(const uint8_t* pSrc, uint8_t* pDst, uint8_t* pWork, int32_t width,
                                    int32_t height);
/* One-pass members (median, Sobel, one-pass box and Gaussians) read rows around the one they
 * write: -2 when src and dst overlap. */
/* 3 x 3 median; the first and last rows and columns are copied. */
NCE_API int32_t mcvFilterMedian3x3u8(const uint8_t* pSrc, uint8_t* pDst, int32_t width, int32_t height);
/* (|Gx| + |Gy|) / 2 of the 3 x 3 Sobel kernels, 255 from a sum of 512 up; borders copied. */
NCE_API int32_t mcvFilterSobel3x3u8(const uint8_t* pSrc, uint8_t* pDst, int32_t width, int32_t height);
/* 3 x 3 mean in two passes of (a + b + c) x 85 >> 8: vertical into work (first and last rows
 * copied), then horizontal into dst (first and last columns copied). */
NCE_API int32_t mcvFilterBox3x3u8(const uint8_t* pSrc, uint8_t* pDst, uint8_t* pWork, int32_t width,
                                  int32_t height);
/* 3 x 3 mean in one pass, (sum x 28) >> 8; the first and last rows and columns copied. */
NCE_API int32_t mcvFilterBox3x3u8_2D(const uint8_t* pSrc, uint8_t* pDst, int32_t width, int32_t height,
                                     int32_t srcPitch, int32_t dstPitch);
/* 2^s x 2^s box mean of a packed Y U Y V plane (pitch in bytes), in place. The sum buffers take
 * integral images of (width + 1) x (height + 1) entries (Y) and ((width >> 1) + 1) x
 * (height + 1) entries (U, V). Half a box at each edge keeps its values; a plane of at most 2^s
 * rows or columns is left as it is. -2 for s < 1, a pitch below 2 x width, or s above 12 on a
 * plane it would write (such a box's sum does not fit the 32-bit sums). */
NCE_API int32_t mcvFilterBoxYUYV(uint8_t* pYuyv, uint32_t* pYSums, uint32_t* pUSums, uint32_t* pVSums,
                                 int32_t pitch, int32_t width, int32_t height, int32_t s);
/* 5 x 5 binomial, two passes of (a + e + 4 (b + d) + 6 c) >> 4: vertical into work, then
 * horizontal; the two outermost rows (columns) copied from each pass's input. */
NCE_API int32_t mcvFilterGaussian5x5u8(const uint8_t* pSrc, uint8_t* pDst, uint8_t* pWork, int32_t width,
                                       int32_t height);
/* 7 x 7 Gaussian (weights summing to 65536), vertical into work then horizontal into dst; the
 * three outermost rows (columns) copied from each pass's input. Float passes scale by 1/65536,
 * 16-bit passes give (trunc(sum) + 32768) >> 16. */
NCE_API int32_t mcvFilterGaussian7x7f32(const float* pSrc, float* pDst, float* pWork, int32_t width,
                                        int32_t height);
NCE_API int32_t mcvFilterGaussian7x7u16(const uint16_t* pSrc, uint16_t* pDst, uint16_t* pWork, int32_t width,
                                        int32_t height);
/* The same kernel in one pass over its 49 weights; the three outermost rows and columns copied. */
NCE_API int32_t mcvFilterGaussian7x7f32_2D(const float* pSrc, float* pDst, int32_t width, int32_t height);
NCE_API int32_t mcvFilterGaussian7x7u16_2D(const uint16_t* pSrc, uint16_t* pDst, int32_t width, int32_t height);
/* dst (28 x 28, or 10 x 10) += (window of src (32 x 32, or 14 x 14) times the 5 x 5 kernel,
 * element by element, summed in 64 bits) >> 10; the 32-bit add wraps. */
NCE_API int32_t mcvConv_32_5_i32(const int32_t* pSrc, int32_t* pDst, const int32_t* pKernel);
NCE_API int32_t mcvConv_14_5_i32(const int32_t* pSrc, int32_t* pDst, const int32_t* pKernel);
/* 2x reduction by [1 4 6 4 1] with borders reflected about the edge sample: horizontal into work
 * (((width + 1) >> 1) x height bytes), then vertical into the ((width + 1) >> 1) x
 * ((height + 1) >> 1) dst; each pass (sum + 8) >> 4. */
NCE_API int32_t mcvPyrDownGauss5x5u8c1(const uint8_t* pSrc, uint8_t* pDst, int32_t width, int32_t height,
                                       int32_t srcPitch, uint8_t* pWork, int32_t dstPitch);

NCE_EXTERN_C_END

#endif
