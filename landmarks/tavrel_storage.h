// TAVREL memory storage (a chain of fixed-size blocks, optionally borrowed from a parent), growable
// sequences cut from it, and the partition of a sequence into classes of an equivalence predicate.
#pragma once

#include <cstdint>

#include "landmarks/tavrel_core.h"

namespace tvl {

enum : uint32_t {
  QF_STORAGE_MAGIC = 0x42890000u,
  QF_SEQ_MAGIC = 0x42990000u,
};

enum : int32_t {
  QF_STORAGE_DEFAULT_BLOCK = 8064,
  QF_STORAGE_OK = 0,
  QF_STORAGE_ERR_ARG = 2,
  QF_STORAGE_ERR_MEMORY = 4,
};

// Writer start and one-element append (the partition's writer steps).
int32_t TAVREL_iqfSeqStartAppend(qfSeq* seq, qfSeqWriter* writer);
void* TAVREL_iqfSeqWriteElem(qfSeqWriter* writer, const void* elem, MHandle hMemMgr);

// The eye engine's private copy: the same code under its own names.
#define TAVREL_ECL_TWIN(name) inline constexpr auto& TAVREL_ecl_##name = TAVREL_##name;
TAVREL_ECL_TWIN(qfCreateMemStorage)
TAVREL_ECL_TWIN(qfCreateChildMemStorage)
TAVREL_ECL_TWIN(qfReleaseMemStorage)
TAVREL_ECL_TWIN(qfClearMemStorage)
TAVREL_ECL_TWIN(qfCreateSeq)
TAVREL_ECL_TWIN(qfGetSeqElem)
TAVREL_ECL_TWIN(qfSeqPush)
TAVREL_ECL_TWIN(qfClearSeq)
TAVREL_ECL_TWIN(qfPartitionSeq)
TAVREL_ECL_TWIN(iqfStorageNextBlock)
TAVREL_ECL_TWIN(iqfStorageAlloc)
TAVREL_ECL_TWIN(iqfStorageFreeBlocks)
TAVREL_ECL_TWIN(iqfSeqGrow)
TAVREL_ECL_TWIN(iqfSeqStartRead)
TAVREL_ECL_TWIN(iqfSeqUpdateTotal)
TAVREL_ECL_TWIN(iqfSeqEndWrite)
#undef TAVREL_ECL_TWIN

}  // namespace tvl
