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
/* Blocks until the task with that id has finished. */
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
/* k x k mean (k odd, >= 3); work holds width x (4 + 2k) bytes; src may equal dst. */
NCE_API int32_t mcvFilterBoxu8(const uint8_t* pSrc, uint8_t* pDst, uint8_t* pWork, int32_t k, int32_t width,
                               int32_t height, int32_t pitch);
NCE_API int32_t mcvFilterBoxYUYVInplaceLuma(uint8_t* pYuyv, uint8_t* pWork, int32_t k, int32_t width,
                                            int32_t height, int32_t pitch);

NCE_EXTERN_C_END

#endif
