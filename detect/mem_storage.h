// fpqf memory storage (a chain of fixed-size blocks, optionally borrowed from a parent), growable
// sequences cut from it, and the partition of a sequence into classes of an equivalence predicate.
#pragma once

#include <cstdint>

#include "detect/fpqf_core.h"
#include "detect/storage_chain.h"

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

qfMemStorage* fpqf_qfCreateMemStorage(int32_t blockSize, MHandle hMemMgr);
qfMemStorage* fpqf_qfCreateChildMemStorage(qfMemStorage* parent, MHandle hMemMgr);
int32_t fpqf_qfReleaseMemStorage(qfMemStorage** storage, MHandle hMemMgr);

// Sequences whose elements would not fit a block's room (elemSize > 1024 or larger than the
// room) are refused with null: they could never grow.
qfSeq* fpqf_qfCreateSeq(uint32_t flags, int32_t headerSize, int32_t elemSize, qfMemStorage* storage, MHandle hMemMgr);
void* fpqf_qfSeqPush(qfSeq* seq, const void* elem, MHandle hMemMgr);
void* fpqf_qfGetSeqElem(const qfSeq* seq, int32_t index, qfSeqBlock** blockOut);
void fpqf_qfClearSeq(qfSeq* seq);

// Returns the number of classes; *labels receives a sequence of i32 labels (-1 for free set
// slots when isSet is non-zero), allocated in storage (or seq's own storage when null).
int32_t fpqf_qfPartitionSeq(MHandle hMemMgr, qfSeq* seq, qfMemStorage* storage, qfSeq** labels, qfIsEqualFunc isEqual,
                            void* user, int32_t isSet);

// Internal steps, exposed for the tests.
int32_t fpqf_qfNextStorageBlock(qfMemStorage* storage, MHandle hMemMgr);
void* fpqf_qfStorageAllocBytes(qfMemStorage* storage, uint32_t size, MHandle hMemMgr);
int32_t fpqf_qfGrowSeqBlocks(qfSeq* seq, MHandle hMemMgr);
int32_t fpqf_qfStartReadSeq(qfSeq* seq, qfSeqReader* reader);
int32_t fpqf_qfUpdateSeqTotal(qfSeqWriter* writer);
qfSeq* fpqf_qfFinishSeqWrite(qfSeqWriter* writer);
// Writer start and one-element append (the partition's writer steps).
int32_t fpqf_qfStartAppendToSeq(qfSeq* seq, qfSeqWriter* writer);
void* fpqf_qfWriteSeqElem(qfSeqWriter* writer, const void* elem, MHandle hMemMgr);
