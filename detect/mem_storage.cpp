// fpqf memory storage, sequences and partition over the vision core's records.
#include "detect/mem_storage.h"

namespace {

using Chain = qfchain::Chain<qfchain::Records<qfMemStorage, qfMemBlock, qfSeq, qfSeqBlock, qfSeqReader, qfSeqWriter,
                                               qfPartitionNode, qfIsEqualFunc, fpqf_qfAlloc, fpqf_qfFree>>;

}  // namespace

// The storage record has no field for its memory manager, so hMemMgr comes in with each step that
// may allocate or free; pass the same one throughout.
qfMemStorage* fpqf_qfCreateMemStorage(int32_t blockSize, MHandle hMemMgr) {
  return Chain::CreateStorage(blockSize, hMemMgr);
}
// The child holds a plain pointer to its parent and may borrow blocks from it, so the parent must
// outlive the child.
qfMemStorage* fpqf_qfCreateChildMemStorage(qfMemStorage* parent, MHandle hMemMgr) {
  return Chain::CreateChildStorage(parent, hMemMgr);
}
// Sequences are cut from the storage's blocks, so qfSeq and element pointers into it dangle
// afterwards.
int32_t fpqf_qfReleaseMemStorage(qfMemStorage** storage, MHandle hMemMgr) {
  return Chain::ReleaseStorage(storage, hMemMgr);
}
int32_t fpqf_qfNextStorageBlock(qfMemStorage* storage, MHandle hMemMgr) { return Chain::NextBlock(storage, hMemMgr); }
void* fpqf_qfStorageAllocBytes(qfMemStorage* storage, uint32_t size, MHandle hMemMgr) {
  return Chain::AllocBytes(storage, size, hMemMgr);
}

qfSeq* fpqf_qfCreateSeq(uint32_t flags, int32_t headerSize, int32_t elemSize, qfMemStorage* storage, MHandle hMemMgr) {
  return Chain::CreateSeq(flags, headerSize, elemSize, storage, hMemMgr);
}
int32_t fpqf_qfGrowSeqBlocks(qfSeq* seq, MHandle hMemMgr) { return Chain::GrowSeq(seq, hMemMgr); }
void* fpqf_qfSeqPush(qfSeq* seq, const void* elem, MHandle hMemMgr) { return Chain::Push(seq, elem, hMemMgr); }
void* fpqf_qfGetSeqElem(const qfSeq* seq, int32_t index, qfSeqBlock** blockOut) {
  return Chain::GetElem(seq, index, blockOut);
}
// Without a manager handle, clearing cannot hand memory back to the manager.
void fpqf_qfClearSeq(qfSeq* seq) { Chain::ClearSeq(seq); }

int32_t fpqf_qfStartReadSeq(qfSeq* seq, qfSeqReader* reader) { return Chain::StartRead(seq, reader); }
// The writer keeps its own block, ptr and limits, so end a run of fpqf_qfWriteSeqElem calls with
// fpqf_qfFinishSeqWrite.
int32_t fpqf_qfStartAppendToSeq(qfSeq* seq, qfSeqWriter* writer) { return Chain::StartAppend(seq, writer); }
int32_t fpqf_qfUpdateSeqTotal(qfSeqWriter* writer) { return Chain::UpdateTotal(writer); }
void* fpqf_qfWriteSeqElem(qfSeqWriter* writer, const void* elem, MHandle hMemMgr) {
  return Chain::WriteElem(writer, elem, hMemMgr);
}
qfSeq* fpqf_qfFinishSeqWrite(qfSeqWriter* writer) { return Chain::EndWrite(writer); }

// The labels live in the chosen storage and die with it; for a null storage that is seq's own.
int32_t fpqf_qfPartitionSeq(MHandle hMemMgr, qfSeq* seq, qfMemStorage* storage, qfSeq** labels, qfIsEqualFunc isEqual,
                            void* user, int32_t isSet) {
  return Chain::Partition(hMemMgr, seq, storage, labels, isEqual, user, isSet);
}
