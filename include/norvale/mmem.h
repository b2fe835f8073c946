/* Memory manager: every allocation of the engine goes through these calls.
 * A null handle means the process heap; otherwise a first-fit pool inside a caller's buffer. */
#ifndef NORVALE_MMEM_H
#define NORVALE_MMEM_H

#include <stdint.h>
#include "norvale/nce_api.h"

NCE_EXTERN_C_BEGIN

/* hMemMgr: opaque memory-manager handle; null is the process heap. */
typedef void* MHandle;

NCE_API MHandle MMemMgrCreate(void* pBuffer, uint64_t u64Length);
NCE_API void MMemMgrDestroy(MHandle hMemMgr);
NCE_API void* MMemAlloc(MHandle hMemMgr, uint64_t u64Size);
NCE_API void MMemFree(MHandle hMemMgr, void* pBlock);
NCE_API void* MMemRealloc(MHandle hMemMgr, void* pBlock, uint64_t u64Size);
NCE_API uint64_t GetMaxAllocMemSize(MHandle hMemMgr);
NCE_API void* MMemSet(void* pDst, uint8_t u8Value, uint64_t u64Count);
NCE_API void* MMemCpy(void* pDst, const void* pSrc, uint64_t u64Count);
NCE_API void* MMemMove(void* pDst, const void* pSrc, uint64_t u64Count);
NCE_API int64_t MMemCmp(const void* p1, const void* p2, uint64_t u64Count);

NCE_EXTERN_C_END

#endif
