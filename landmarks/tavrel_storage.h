// TAVREL memory storage (a chain of fixed-size blocks, optionally borrowed from a parent), growable
// sequences cut from it, and the partition of a sequence into classes of an equivalence predicate.
#pragma once

#include <cstdint>

#include "detect/storage_chain.h"
#include "landmarks/tavrel_core.h"

namespace tvl {

enum : uint32_t {
  QF_STORAGE_MAGIC = qfchain::kStorageMagic,
  QF_SEQ_MAGIC = qfchain::kSeqMagic,
};

enum : int32_t {
  QF_STORAGE_DEFAULT_BLOCK = qfchain::kDefaultBlock,
  QF_STORAGE_OK = qfchain::kOk,
  QF_STORAGE_ERR_ARG = qfchain::kErrArg,
  QF_STORAGE_ERR_MEMORY = qfchain::kErrMemory,
};

// Writer start and one-element append (the partition's writer steps).
int32_t TAVREL_iqfSeqStartAppend(qfSeq* seq, qfSeqWriter* writer);
void* TAVREL_iqfSeqWriteElem(qfSeqWriter* writer, const void* elem, MHandle hMemMgr);

// The eye engine's private copy: the same code under its own names.
inline constexpr auto& TAVREL_ecl_qfCreateMemStorage = TAVREL_qfCreateMemStorage;
inline constexpr auto& TAVREL_ecl_qfCreateChildMemStorage = TAVREL_qfCreateChildMemStorage;
inline constexpr auto& TAVREL_ecl_qfReleaseMemStorage = TAVREL_qfReleaseMemStorage;
inline constexpr auto& TAVREL_ecl_qfClearMemStorage = TAVREL_qfClearMemStorage;
inline constexpr auto& TAVREL_ecl_qfCreateSeq = TAVREL_qfCreateSeq;
inline constexpr auto& TAVREL_ecl_qfGetSeqElem = TAVREL_qfGetSeqElem;
inline constexpr auto& TAVREL_ecl_qfSeqPush = TAVREL_qfSeqPush;
inline constexpr auto& TAVREL_ecl_qfClearSeq = TAVREL_qfClearSeq;
inline constexpr auto& TAVREL_ecl_qfPartitionSeq = TAVREL_qfPartitionSeq;
inline constexpr auto& TAVREL_ecl_iqfStorageNextBlock = TAVREL_iqfStorageNextBlock;
inline constexpr auto& TAVREL_ecl_iqfStorageAlloc = TAVREL_iqfStorageAlloc;
inline constexpr auto& TAVREL_ecl_iqfStorageFreeBlocks = TAVREL_iqfStorageFreeBlocks;
inline constexpr auto& TAVREL_ecl_iqfSeqGrow = TAVREL_iqfSeqGrow;
inline constexpr auto& TAVREL_ecl_iqfSeqStartRead = TAVREL_iqfSeqStartRead;
inline constexpr auto& TAVREL_ecl_iqfSeqUpdateTotal = TAVREL_iqfSeqUpdateTotal;
inline constexpr auto& TAVREL_ecl_iqfSeqEndWrite = TAVREL_iqfSeqEndWrite;

}  // namespace tvl
