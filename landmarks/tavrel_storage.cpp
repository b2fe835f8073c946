// TAVREL memory storage, sequences and partition over the base library's records.
#include "landmarks/tavrel_storage.h"

namespace tvl {

namespace {

using Chain = qfchain::Chain<qfchain::Records<qfMemStorage, qfMemBlock, qfSeq, qfSeqBlock, qfSeqReader, qfSeqWriter,
                                               qfPartitionNode, qfIsEqualFunc, TAVREL_qfAlloc, TAVREL_qfFree>>;

}  // namespace

// The Chain alias fixes the record types and the TAVREL_qfAlloc/TAVREL_qfFree pair at compile
// time, so a call supplies only the memory handle.
qfMemStorage* TAVREL_qfCreateMemStorage(int32_t blockSize, MHandle hMemMgr) {
  return Chain::CreateStorage(blockSize, hMemMgr);
}
// The parent is named only at creation; later calls on the child take the child storage alone.
qfMemStorage* TAVREL_qfCreateChildMemStorage(qfMemStorage* parent, MHandle hMemMgr) {
  return Chain::CreateChildStorage(parent, hMemMgr);
}
// Takes the address of the caller's pointer, unlike the clear below, which gets the pointer by
// value and so leaves the caller's variable unchanged.
int32_t TAVREL_qfReleaseMemStorage(qfMemStorage** storage, MHandle hMemMgr) {
  return Chain::ReleaseStorage(storage, hMemMgr);
}
void TAVREL_qfClearMemStorage(qfMemStorage* storage, MHandle hMemMgr) { Chain::ClearStorage(storage, hMemMgr); }
int32_t TAVREL_iqfStorageNextBlock(qfMemStorage* storage, MHandle hMemMgr) { return Chain::NextBlock(storage, hMemMgr); }
void* TAVREL_iqfStorageAlloc(qfMemStorage* storage, uint32_t size, MHandle hMemMgr) {
  return Chain::AllocBytes(storage, size, hMemMgr);
}
int32_t TAVREL_iqfStorageFreeBlocks(qfMemStorage* storage, MHandle hMemMgr) {
  return Chain::FreeBlocks(storage, hMemMgr);
}

// The storage is bound to the sequence here: growing and pushing take no storage argument, only
// the sequence and a memory handle.
qfSeq* TAVREL_qfCreateSeq(uint32_t flags, int32_t headerSize, int32_t elemSize, qfMemStorage* storage,
                          MHandle hMemMgr) {
  return Chain::CreateSeq(flags, headerSize, elemSize, storage, hMemMgr);
}
int32_t TAVREL_iqfSeqGrow(qfSeq* seq, MHandle hMemMgr) { return Chain::GrowSeq(seq, hMemMgr); }
void* TAVREL_qfSeqPush(qfSeq* seq, const void* elem, MHandle hMemMgr) { return Chain::Push(seq, elem, hMemMgr); }
void* TAVREL_qfGetSeqElem(const qfSeq* seq, int32_t index, qfSeqBlock** blockOut) {
  return Chain::GetElem(seq, index, blockOut);
}
// Without a memory handle, unlike clearing a storage, which takes one.
void TAVREL_qfClearSeq(qfSeq* seq) { Chain::ClearSeq(seq); }

int32_t TAVREL_iqfSeqStartRead(qfSeq* seq, qfSeqReader* reader) { return Chain::StartRead(seq, reader); }
// Appending runs from this call through TAVREL_iqfSeqWriteElem to TAVREL_iqfSeqEndWrite on one
// writer; of these, only the element write takes a memory handle.
int32_t TAVREL_iqfSeqStartAppend(qfSeq* seq, qfSeqWriter* writer) { return Chain::StartAppend(seq, writer); }
int32_t TAVREL_iqfSeqUpdateTotal(qfSeqWriter* writer) { return Chain::UpdateTotal(writer); }
void* TAVREL_iqfSeqWriteElem(qfSeqWriter* writer, const void* elem, MHandle hMemMgr) {
  return Chain::WriteElem(writer, elem, hMemMgr);
}
qfSeq* TAVREL_iqfSeqEndWrite(qfSeqWriter* writer) { return Chain::EndWrite(writer); }

// The result sequence comes back through labels, separately from the int32_t return; isEqual and
// user are forwarded unchanged.
int32_t TAVREL_qfPartitionSeq(MHandle hMemMgr, qfSeq* seq, qfMemStorage* storage, qfSeq** labels,
                              qfIsEqualFunc isEqual, void* user, int32_t isSet) {
  return Chain::Partition(hMemMgr, seq, storage, labels, isEqual, user, isSet);
}

}  // namespace tvl
