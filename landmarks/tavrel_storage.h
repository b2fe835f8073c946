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

struct qfMemBlock {
  qfMemBlock* prev;
  qfMemBlock* next;
};

struct qfMemStorage {
  uint32_t signature;
  qfMemBlock* bottom;
  qfMemBlock* top;
  qfMemStorage* parent;
  int32_t blockSize;  // bytes per block including the block record; a multiple of 8
  int32_t freeSpace;  // bytes still free at the end of the current block
};

struct qfSeqBlock {
  qfSeqBlock* prev;
  qfSeqBlock* next;
  int32_t startIndex;
  int32_t count;  // elements in use; on freeBlocks: its room in bytes
  uint8_t* data;
};

struct qfSeq {
  uint32_t flags;
  int32_t headerSize;
  qfSeq* hPrev;
  qfSeq* hNext;
  qfSeq* vPrev;
  qfSeq* vNext;
  int32_t total;
  int32_t elemSize;
  uint8_t* blockMax;
  uint8_t* ptr;
  int32_t deltaElems;
  qfMemStorage* storage;
  qfSeqBlock* freeBlocks;
  qfSeqBlock* first;
};

struct qfSeqReader {
  int32_t headerSize;
  qfSeq* seq;
  qfSeqBlock* block;
  uint8_t* ptr;
  uint8_t* blockMin;
  uint8_t* blockMax;
  int32_t deltaIndex;
  uint8_t* prevElem;
};

struct qfSeqWriter {
  int32_t headerSize;
  qfSeq* seq;
  qfSeqBlock* block;
  uint8_t* ptr;
  uint8_t* blockMin;
  uint8_t* blockMax;
};

struct qfPartitionNode {
  qfPartitionNode* parent;
  const void* element;
  int32_t rank;
};

// Non-zero when a and b belong to one class.
typedef int32_t (*qfIsEqualFunc)(const void* a, const void* b, void* user);

qfMemStorage* TAVREL_qfCreateMemStorage(int32_t blockSize, MHandle hMemMgr);
qfMemStorage* TAVREL_qfCreateChildMemStorage(qfMemStorage* parent, MHandle hMemMgr);
int32_t TAVREL_qfReleaseMemStorage(qfMemStorage** storage, MHandle hMemMgr);

// Sequences whose elements would not fit a block's room (elemSize > 1024 or larger than the
// room) are refused with null: they could never grow.
qfSeq* TAVREL_qfCreateSeq(uint32_t flags, int32_t headerSize, int32_t elemSize, qfMemStorage* storage, MHandle hMemMgr);
void* TAVREL_qfSeqPush(qfSeq* seq, const void* elem, MHandle hMemMgr);
void* TAVREL_qfGetSeqElem(const qfSeq* seq, int32_t index, qfSeqBlock** blockOut);
void TAVREL_qfClearSeq(qfSeq* seq);

// Returns the number of classes; *labels receives a sequence of i32 labels (-1 for free set
// slots when isSet is non-zero), allocated in storage (or seq's own storage when null).
int32_t TAVREL_qfPartitionSeq(MHandle hMemMgr, qfSeq* seq, qfMemStorage* storage, qfSeq** labels, qfIsEqualFunc isEqual,
                            void* user, int32_t isSet);

// Internal steps, exposed for the tests.
int32_t TAVREL_iqfStorageNextBlock(qfMemStorage* storage, MHandle hMemMgr);
void* TAVREL_iqfStorageAlloc(qfMemStorage* storage, uint32_t size, MHandle hMemMgr);
int32_t TAVREL_iqfSeqGrow(qfSeq* seq, MHandle hMemMgr);
int32_t TAVREL_iqfSeqStartRead(qfSeq* seq, qfSeqReader* reader);
int32_t TAVREL_iqfSeqUpdateTotal(qfSeqWriter* writer);
qfSeq* TAVREL_iqfSeqEndWrite(qfSeqWriter* writer);
// Writer start and one-element append (the partition's writer steps).
int32_t TAVREL_iqfSeqStartAppend(qfSeq* seq, qfSeqWriter* writer);
void* TAVREL_iqfSeqWriteElem(qfSeqWriter* writer, const void* elem, MHandle hMemMgr);

// Gives every block back (to the parent, or to the aligned free); the storage keeps its record.
int32_t TAVREL_iqfStorageFreeBlocks(qfMemStorage* storage, MHandle hMemMgr);
// Starts over: a root storage keeps its blocks, a child gives them back to its parent.
void TAVREL_qfClearMemStorage(qfMemStorage* storage, MHandle hMemMgr);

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
