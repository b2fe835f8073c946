// TAVREL memory storage, sequences and partition.
#include "landmarks/tavrel_storage.h"

#include <algorithm>
#include <cstring>

namespace tvl {

namespace {

constexpr int32_t kBlockRecord = static_cast<int32_t>(sizeof(qfMemBlock));
constexpr int32_t kSeqBlockRecord = static_cast<int32_t>(sizeof(qfSeqBlock));
static_assert(sizeof(qfMemBlock) == 16 && sizeof(qfSeqBlock) == 32);

int32_t UsableSpace(const qfMemStorage* s) { return s->blockSize - kBlockRecord; }

uint8_t* FreeAreaStart(const qfMemStorage* s) {
  return reinterpret_cast<uint8_t*>(s->top) + s->blockSize - s->freeSpace;
}

// The sequence's last block was the storage's last piece: its room ends where the free area starts.
bool LastPieceOfStorage(const qfSeq* seq) {
  const qfMemStorage* s = seq->storage;
  if (!s->top || !seq->blockMax) return false;
  const ptrdiff_t gap = FreeAreaStart(s) - seq->blockMax;
  return gap >= 0 && gap < 8;
}

uint8_t* Align8(uint8_t* p) { return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t{7}); }

}  // namespace

qfMemStorage* TAVREL_qfCreateMemStorage(int32_t blockSize, MHandle hMemMgr) {
  auto* s = static_cast<qfMemStorage*>(TAVREL_qfAlloc(sizeof(qfMemStorage), hMemMgr));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  s->signature = QF_STORAGE_MAGIC;
  // Blocks must hold their record and one sequence block with a few elements.
  if (blockSize < 1) blockSize = QF_STORAGE_DEFAULT_BLOCK;
  // Rounded and capped in 64 bits: a request near the 32-bit limit would round past it.
  const int64_t rounded = (static_cast<int64_t>(blockSize) + 7) & ~int64_t{7};
  s->blockSize = static_cast<int32_t>(std::min<int64_t>(rounded, QF_MAX_ALLOC));
  return s;
}

qfMemStorage* TAVREL_qfCreateChildMemStorage(qfMemStorage* parent, MHandle hMemMgr) {
  if (!parent) return nullptr;
  qfMemStorage* s = TAVREL_qfCreateMemStorage(parent->blockSize, hMemMgr);
  if (!s) return nullptr;
  s->parent = parent;
  return s;
}

int32_t TAVREL_iqfStorageNextBlock(qfMemStorage* s, MHandle hMemMgr) {
  if (!s) return QF_STORAGE_ERR_ARG;
  if (s->top && s->top->next) {
    s->top = s->top->next;
    s->freeSpace = UsableSpace(s);
    return QF_STORAGE_OK;
  }
  qfMemBlock* block = nullptr;
  if (s->parent) {
    qfMemStorage* p = s->parent;
    qfMemBlock* savedTop = p->top;
    const int32_t savedFree = p->freeSpace;
    const int32_t rc = TAVREL_iqfStorageNextBlock(p, hMemMgr);
    if (rc != QF_STORAGE_OK) return rc;
    block = p->top;
    // Cut the block out of the parent's list and put the parent's position back.
    if (block->prev) block->prev->next = block->next; else p->bottom = block->next;
    if (block->next) block->next->prev = block->prev;
    if (savedTop) {
      p->top = savedTop;
      p->freeSpace = savedFree;
    } else {
      p->top = p->bottom;
      p->freeSpace = p->bottom ? UsableSpace(p) : 0;
    }
  } else {
    block = static_cast<qfMemBlock*>(TAVREL_qfAlloc(static_cast<uint32_t>(s->blockSize), hMemMgr));
    if (!block) return QF_STORAGE_ERR_MEMORY;
  }
  block->prev = s->top;
  block->next = nullptr;
  if (s->top) s->top->next = block; else s->bottom = block;
  s->top = block;
  s->freeSpace = UsableSpace(s);
  return QF_STORAGE_OK;
}

void* TAVREL_iqfStorageAlloc(qfMemStorage* s, uint32_t size, MHandle hMemMgr) {
  if (!s) return nullptr;
  if (!s->top || static_cast<uint32_t>(s->freeSpace) < size) {
    if (size > static_cast<uint32_t>(UsableSpace(s) & ~7)) return nullptr;
    if (TAVREL_iqfStorageNextBlock(s, hMemMgr) != QF_STORAGE_OK) return nullptr;
  }
  uint8_t* p = FreeAreaStart(s);
  s->freeSpace = static_cast<int32_t>((static_cast<uint32_t>(s->freeSpace) - size) & ~7u);
  return p;
}

int32_t TAVREL_iqfStorageFreeBlocks(qfMemStorage* s, MHandle hMemMgr) {
  if (!s) return QF_STORAGE_ERR_ARG;
  qfMemBlock* b = s->bottom;
  if (!s->parent) {
    while (b) {
      qfMemBlock* next = b->next;
      void* slot = b;
      TAVREL_qfFree(&slot, hMemMgr);
      b = next;
    }
  } else {
    qfMemStorage* p = s->parent;
    qfMemBlock* after = p->top;
    while (b) {
      qfMemBlock* next = b->next;
      if (after) {
        b->prev = after;
        b->next = after->next;
        if (after->next) after->next->prev = b;
        after->next = b;
      } else {
        // A parent without blocks takes the first one as its first and current block.
        b->prev = nullptr;
        b->next = p->bottom;
        if (p->bottom) p->bottom->prev = b;
        p->bottom = b;
        p->top = b;
        p->freeSpace = UsableSpace(p);
      }
      after = b;
      b = next;
    }
  }
  s->bottom = s->top = nullptr;
  s->freeSpace = 0;
  return QF_STORAGE_OK;
}

int32_t TAVREL_qfReleaseMemStorage(qfMemStorage** pp, MHandle hMemMgr) {
  if (!pp) return QF_STORAGE_ERR_ARG;
  qfMemStorage* s = *pp;
  *pp = nullptr;
  if (!s) return QF_STORAGE_OK;
  TAVREL_iqfStorageFreeBlocks(s, hMemMgr);
  std::memset(s, 0, sizeof *s);
  void* slot = s;
  TAVREL_qfFree(&slot, hMemMgr);
  return QF_STORAGE_OK;
}

void TAVREL_qfClearMemStorage(qfMemStorage* s, MHandle hMemMgr) {
  if (!s) return;
  if (s->parent) {
    TAVREL_iqfStorageFreeBlocks(s, hMemMgr);
    return;
  }
  s->top = s->bottom;
  s->freeSpace = s->bottom ? UsableSpace(s) : 0;
}

qfSeq* TAVREL_qfCreateSeq(uint32_t flags, int32_t headerSize, int32_t elemSize, qfMemStorage* storage, MHandle hMemMgr) {
  if (!storage || elemSize < 1 || headerSize < static_cast<int32_t>(sizeof(qfSeq))) return nullptr;
  const int32_t d = 1024 / elemSize;
  const int32_t room = (storage->blockSize - kBlockRecord - kSeqBlockRecord) & ~7;
  int32_t delta = 0;
  if (d > 0 && static_cast<int64_t>(d) * elemSize <= room) delta = d;
  else if (room > 0 && room / elemSize > 0) delta = room / elemSize;
  // Elements above 1024 bytes or beyond a block's room could never be pushed: refuse them here
  // rather than hand out a sequence whose first push writes past its block.
  if (d < 1 || delta < 1) return nullptr;
  auto* seq = static_cast<qfSeq*>(TAVREL_iqfStorageAlloc(storage, static_cast<uint32_t>(headerSize), hMemMgr));
  if (!seq) return nullptr;
  std::memset(seq, 0, static_cast<size_t>(headerSize));
  seq->flags = (flags & 0xFFFFu) | QF_SEQ_MAGIC;
  seq->headerSize = headerSize;
  seq->elemSize = elemSize;
  seq->storage = storage;
  seq->deltaElems = delta;
  return seq;
}

int32_t TAVREL_iqfSeqGrow(qfSeq* seq, MHandle hMemMgr) {
  if (!seq) return 0;
  qfSeqBlock* block = seq->freeBlocks;
  if (block) {
    seq->freeBlocks = block->next;
  } else {
    qfMemStorage* s = seq->storage;
    if (!s->top) return 0;
    const int32_t elem = seq->elemSize;
    if (s->freeSpace >= elem && LastPieceOfStorage(seq)) {
      const int32_t k = std::min(s->freeSpace / elem, seq->deltaElems);
      seq->blockMax += static_cast<ptrdiff_t>(k) * elem;
      uint8_t* end = reinterpret_cast<uint8_t*>(s->top) + s->blockSize;
      s->freeSpace = static_cast<int32_t>(end - seq->blockMax) & ~7;
      return 1;
    }
    int32_t want = elem * seq->deltaElems + kSeqBlockRecord;
    if (s->freeSpace < want) {
      const int32_t minElems = std::max(1, seq->deltaElems / 3);
      if (s->freeSpace >= minElems * elem + kSeqBlockRecord + 8) {
        want = (s->freeSpace - kSeqBlockRecord) / elem * elem + kSeqBlockRecord;
      } else {
        if (TAVREL_iqfStorageNextBlock(s, hMemMgr) != QF_STORAGE_OK) return 0;
        if (s->freeSpace < want) return 0;
      }
    }
    auto* piece = static_cast<uint8_t*>(TAVREL_iqfStorageAlloc(s, static_cast<uint32_t>(want), hMemMgr));
    if (!piece) return 0;
    block = reinterpret_cast<qfSeqBlock*>(piece);
    block->data = Align8(piece + kSeqBlockRecord);
    block->count = want - kSeqBlockRecord;
  }
  if (!seq->first) {
    seq->first = block;
    block->prev = block->next = block;
  } else {
    block->next = seq->first;
    block->prev = seq->first->prev;
    seq->first->prev->next = block;
    seq->first->prev = block;
  }
  seq->ptr = block->data;
  seq->blockMax = block->data + block->count;
  block->startIndex = block == seq->first ? 0 : block->prev->startIndex + block->prev->count;
  block->count = 0;
  return 1;
}

void* TAVREL_qfSeqPush(qfSeq* seq, const void* elem, MHandle hMemMgr) {
  if (!seq) return nullptr;
  if (seq->ptr >= seq->blockMax) {
    if (!TAVREL_iqfSeqGrow(seq, hMemMgr)) return nullptr;
  }
  uint8_t* slot = seq->ptr;
  if (elem) std::memcpy(slot, elem, static_cast<size_t>(seq->elemSize));
  seq->first->prev->count++;
  seq->total++;
  seq->ptr += seq->elemSize;
  return slot;
}

void* TAVREL_qfGetSeqElem(const qfSeq* seq, int32_t index, qfSeqBlock** blockOut) {
  if (!seq) return nullptr;
  const int32_t total = seq->total;
  if (index < 0) index += total;
  if (index >= total) index -= total;
  if (index < 0 || index >= total) return nullptr;
  qfSeqBlock* b = seq->first;
  while (index >= b->count) {
    index -= b->count;
    b = b->next;
  }
  if (blockOut) *blockOut = b;
  return b->data + static_cast<ptrdiff_t>(index) * seq->elemSize;
}

void TAVREL_qfClearSeq(qfSeq* seq) {
  if (!seq) return;
  while (seq->first) {
    qfSeqBlock* last = seq->first->prev;
    last->count = static_cast<int32_t>(seq->blockMax - last->data);
    if (last == seq->first) {
      seq->first = nullptr;
      seq->ptr = seq->blockMax = nullptr;
    } else {
      last->prev->next = seq->first;
      seq->first->prev = last->prev;
      qfSeqBlock* before = last->prev;
      seq->blockMax = seq->ptr = before->data + static_cast<ptrdiff_t>(before->count) * seq->elemSize;
    }
    last->next = seq->freeBlocks;
    seq->freeBlocks = last;
  }
  seq->total = 0;
}

int32_t TAVREL_iqfSeqStartRead(qfSeq* seq, qfSeqReader* r) {
  if (!seq || !r) return QF_STORAGE_ERR_ARG;
  r->headerSize = static_cast<int32_t>(sizeof *r);
  r->seq = seq;
  r->block = seq->first;
  if (seq->first) {
    r->ptr = r->blockMin = seq->first->data;
    r->blockMax = r->blockMin + static_cast<ptrdiff_t>(seq->first->count) * seq->elemSize;
    r->deltaIndex = seq->first->startIndex;
    qfSeqBlock* last = seq->first->prev;
    r->prevElem = last->data + static_cast<ptrdiff_t>(last->count - 1) * seq->elemSize;
  } else {
    r->ptr = r->blockMin = r->blockMax = r->prevElem = nullptr;
    r->deltaIndex = 0;
  }
  return QF_STORAGE_OK;
}

namespace {

// Moves the reader to the next element; past the last it continues with the first.
void NextElem(qfSeqReader* r) {
  r->prevElem = r->ptr;
  r->ptr += r->seq->elemSize;
  if (r->ptr >= r->blockMax) {
    r->block = r->block->next;
    r->ptr = r->blockMin = r->block->data;
    r->blockMax = r->blockMin + static_cast<ptrdiff_t>(r->block->count) * r->seq->elemSize;
    r->deltaIndex = r->block->startIndex;
  }
}

}  // namespace

int32_t TAVREL_iqfSeqStartAppend(qfSeq* seq, qfSeqWriter* w) {
  if (!seq || !w) return QF_STORAGE_ERR_ARG;
  w->headerSize = static_cast<int32_t>(sizeof *w);
  w->seq = seq;
  w->block = seq->first ? seq->first->prev : nullptr;
  w->ptr = seq->ptr;
  w->blockMin = w->block ? w->block->data : nullptr;
  w->blockMax = seq->blockMax;
  return QF_STORAGE_OK;
}

int32_t TAVREL_iqfSeqUpdateTotal(qfSeqWriter* w) {
  if (!w) return QF_STORAGE_ERR_ARG;
  qfSeq* seq = w->seq;
  if (w->block) {
    w->block->count = static_cast<int32_t>((w->ptr - w->block->data) / seq->elemSize);
    seq->ptr = w->ptr;
  }
  int32_t total = 0;
  if (seq->first) {
    qfSeqBlock* b = seq->first;
    do {
      total += b->count;
      b = b->next;
    } while (b != seq->first);
  }
  seq->total = total;
  return QF_STORAGE_OK;
}

void* TAVREL_iqfSeqWriteElem(qfSeqWriter* w, const void* elem, MHandle hMemMgr) {
  if (!w) return nullptr;
  qfSeq* seq = w->seq;
  if (w->ptr >= w->blockMax) {
    TAVREL_iqfSeqUpdateTotal(w);
    if (!TAVREL_iqfSeqGrow(seq, hMemMgr)) return nullptr;
    w->block = seq->first->prev;
    w->ptr = seq->ptr;
    w->blockMin = w->block->data;
    w->blockMax = seq->blockMax;
  }
  uint8_t* slot = w->ptr;
  std::memcpy(slot, elem, static_cast<size_t>(seq->elemSize));
  w->ptr += seq->elemSize;
  return slot;
}

qfSeq* TAVREL_iqfSeqEndWrite(qfSeqWriter* w) {
  if (!w || !w->seq) return nullptr;
  TAVREL_iqfSeqUpdateTotal(w);
  qfSeq* seq = w->seq;
  if (w->block && LastPieceOfStorage(seq)) {
    qfMemStorage* s = seq->storage;
    uint8_t* end = reinterpret_cast<uint8_t*>(s->top) + s->blockSize;
    s->freeSpace = static_cast<int32_t>(end - w->ptr) & ~7;
    seq->blockMax = w->ptr;
  }
  return seq;
}

namespace {

qfPartitionNode* RootOf(qfPartitionNode* n) {
  while (n->parent) n = n->parent;
  return n;
}

void CompressTo(qfPartitionNode* n, qfPartitionNode* root) {
  while (n->parent) {
    qfPartitionNode* next = n->parent;
    n->parent = root;
    n = next;
  }
}

}  // namespace

int32_t TAVREL_qfPartitionSeq(MHandle hMemMgr, qfSeq* seq, qfMemStorage* storage, qfSeq** labels, qfIsEqualFunc isEqual,
                            void* user, int32_t isSet) {
  if (!isEqual || !labels || !seq) return 0;
  if (!storage) storage = seq->storage;
  if (!storage) return 0;
  qfMemStorage* child = TAVREL_qfCreateChildMemStorage(storage, hMemMgr);
  auto fail = [&]() {
    TAVREL_qfReleaseMemStorage(&child, hMemMgr);
    *labels = nullptr;
    return 0;
  };
  if (!child) {
    *labels = nullptr;
    return 0;
  }
  qfSeq* nodes = TAVREL_qfCreateSeq(0, sizeof(qfSeq), sizeof(qfPartitionNode), child, hMemMgr);
  if (!nodes) return fail();

  qfSeqReader reader;
  qfSeqWriter writer;
  TAVREL_iqfSeqStartRead(seq, &reader);
  TAVREL_iqfSeqStartAppend(nodes, &writer);
  for (int32_t i = 0; i < seq->total; ++i) {
    qfPartitionNode node{nullptr, reader.ptr, 0};
    if (isSet) {
      int32_t word = 0;
      std::memcpy(&word, reader.ptr, sizeof word);
      if (word < 0) node.element = nullptr;
    }
    if (!TAVREL_iqfSeqWriteElem(&writer, &node, hMemMgr)) return fail();
    NextElem(&reader);
  }
  TAVREL_iqfSeqEndWrite(&writer);

  const int32_t n = nodes->total;
  qfSeqReader ri, rj;
  TAVREL_iqfSeqStartRead(nodes, &ri);
  for (int32_t i = 0; i < n; ++i, NextElem(&ri)) {
    auto* node = reinterpret_cast<qfPartitionNode*>(ri.ptr);
    if (!node->element) continue;
    qfPartitionNode* root = RootOf(node);
    TAVREL_iqfSeqStartRead(nodes, &rj);
    for (int32_t j = 0; j < n; ++j, NextElem(&rj)) {
      auto* node2 = reinterpret_cast<qfPartitionNode*>(rj.ptr);
      if (j == i || !node2->element) continue;
      if (!isEqual(node->element, node2->element, user)) continue;
      qfPartitionNode* root2 = RootOf(node2);
      if (root2 == root) continue;
      if (root->rank > root2->rank) {
        root2->parent = root;
      } else {
        root->parent = root2;
        if (root->rank == root2->rank) root2->rank++;
        root = root2;
      }
      CompressTo(node2, root);
      CompressTo(node, root);
    }
  }

  qfSeq* out = TAVREL_qfCreateSeq(0, sizeof(qfSeq), sizeof(int32_t), storage, hMemMgr);
  if (!out) return fail();
  TAVREL_iqfSeqStartAppend(out, &writer);
  int32_t classes = 0;
  TAVREL_iqfSeqStartRead(nodes, &ri);
  for (int32_t i = 0; i < n; ++i, NextElem(&ri)) {
    auto* node = reinterpret_cast<qfPartitionNode*>(ri.ptr);
    int32_t label = -1;
    if (node->element) {
      qfPartitionNode* root = RootOf(node);
      if (root->rank >= 0) root->rank = ~classes++;
      label = ~root->rank;
    }
    if (!TAVREL_iqfSeqWriteElem(&writer, &label, hMemMgr)) return fail();
  }
  TAVREL_iqfSeqEndWrite(&writer);
  *labels = out;
  TAVREL_qfReleaseMemStorage(&child, hMemMgr);
  return classes;
}

}  // namespace tvl
