// Memory storage (a chain of fixed-size blocks, optionally borrowed from a parent), growable
// sequences cut from it, and the partition of a sequence into classes of an equivalence predicate.
// Written once over the record set of a library: the vision core and the base library of the
// feature-point detector each declare their own records of one layout and their own allocator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "detect/aligned_blocks.h"
#include "norvale/mmem.h"

namespace qfchain {

// Carves memory from a chain of equal blocks and builds growable arrays on it, whose elements keep
// their address as the array grows. A storage only moves forward through its blocks; space comes
// back by clearing or freeing the whole storage, or as the unused tail of a sequence's last piece.
// A sequence takes its header and its ring of element blocks from one storage, so it dies with
// that storage's contents. Elements enter through Push, or through a writer whose counts reach the
// sequence at UpdateTotal or EndWrite. Partition combines these parts, with a child storage for
// its scratch nodes.
enum : uint32_t {
  kStorageMagic = 0x42890000u,
  // The low 16 bits are zero, which lets CreateSeq put the caller's flags there.
  kSeqMagic = 0x42990000u,
};

enum : int32_t {
  kDefaultBlock = 8064,
  kOk = 0,
  kErrArg = 2,
  kErrMemory = 4,
  kMaxBlock = static_cast<int32_t>(qfblocks::kMaxAlloc),
};

// A library's record set and its allocator.
template <class StorageT, class BlockT, class SeqT, class SeqBlockT, class ReaderT, class WriterT, class NodeT,
          class IsEqualT, void* (*AllocFn)(uint32_t, MHandle), void (*FreeFn)(void**, MHandle)>
struct Records {
  using Storage = StorageT;
  using Block = BlockT;
  using Seq = SeqT;
  using SeqBlock = SeqBlockT;
  using Reader = ReaderT;
  using Writer = WriterT;
  using Node = NodeT;
  using IsEqual = IsEqualT;
  static void* Alloc(uint32_t n, MHandle h) { return AllocFn(n, h); }
  static void Free(void** p, MHandle h) { FreeFn(p, h); }
};

// R is a Records.
template <class R>
struct Chain {
  using Storage = typename R::Storage;
  using Block = typename R::Block;
  using Seq = typename R::Seq;
  using SeqBlock = typename R::SeqBlock;
  using Reader = typename R::Reader;
  using Writer = typename R::Writer;
  using Node = typename R::Node;
  using IsEqual = typename R::IsEqual;

  static constexpr int32_t kBlockRecord = static_cast<int32_t>(sizeof(Block));
  static constexpr int32_t kSeqBlockRecord = static_cast<int32_t>(sizeof(SeqBlock));
  // Both sizes are multiples of 8, so pieces cut behind these records keep to 8-byte steps within
  // a block.
  static_assert(sizeof(Block) == 16 && sizeof(SeqBlock) == 32);

  // Allocates the storage record alone; the first block comes with the first AllocBytes. A size
  // below 1 selects the default, and others round up to a multiple of 8, so 100 becomes 104.
  static Storage* CreateStorage(int32_t blockSize, MHandle hMemMgr) {
    auto* s = static_cast<Storage*>(R::Alloc(sizeof(Storage), hMemMgr));
    if (!s) return nullptr;
    std::memset(s, 0, sizeof *s);
    s->signature = kStorageMagic;
    // Blocks must hold their record and one sequence block with a few elements.
    if (blockSize < 1) blockSize = kDefaultBlock;
    // Rounded and capped in 64 bits: a request near the 32-bit limit would round past it.
    const int64_t rounded = (static_cast<int64_t>(blockSize) + 7) & ~int64_t{7};
    s->blockSize = static_cast<int32_t>(std::min<int64_t>(rounded, kMaxBlock));
    return s;
  }

  // The child takes the parent's block size because blocks move between the two in both
  // directions. It keeps a plain pointer to the parent, so it has to be released before the parent
  // is.
  static Storage* CreateChildStorage(Storage* parent, MHandle hMemMgr) {
    if (!parent) return nullptr;
    Storage* s = CreateStorage(parent->blockSize, hMemMgr);
    if (!s) return nullptr;
    s->parent = parent;
    return s;
  }

  // Makes another block current, trying the cheapest source first: a block already linked behind
  // the current one, then one borrowed from the parent, then a new allocation. Whatever was still
  // free in the block left behind is not used again until the storage is cleared.
  static int32_t NextBlock(Storage* s, MHandle hMemMgr) {
    if (!s) return kErrArg;
    // A block must hold its own record: smaller ones (sizes 1 to 8) would be written past.
    if (s->blockSize < kBlockRecord) return kErrArg;
    if (s->top && s->top->next) {
      s->top = s->top->next;
      s->freeSpace = UsableSpace(s);
      return kOk;
    }
    Block* block = nullptr;
    if (s->parent) {
      Storage* p = s->parent;
      // The recursive call advances the parent to the block being borrowed, so its position is
      // saved here. Without putting it back, the parent would lose the rest of its current block.
      Block* savedTop = p->top;
      const int32_t savedFree = p->freeSpace;
      const int32_t rc = NextBlock(p, hMemMgr);
      if (rc != kOk) return rc;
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
      block = static_cast<Block*>(R::Alloc(static_cast<uint32_t>(s->blockSize), hMemMgr));
      if (!block) return kErrMemory;
    }
    block->prev = s->top;
    block->next = nullptr;
    if (s->top) s->top->next = block; else s->bottom = block;
    s->top = block;
    s->freeSpace = UsableSpace(s);
    return kOk;
  }

  // Cuts a piece from the current block, moving to another block when it does not fit. A request
  // larger than an empty block can hold gives null before any block is taken.
  static void* AllocBytes(Storage* s, uint32_t size, MHandle hMemMgr) {
    if (!s) return nullptr;
    if (!s->top || static_cast<uint32_t>(s->freeSpace) < size) {
      if (size > static_cast<uint32_t>(UsableSpace(s) & ~7)) return nullptr;
      if (NextBlock(s, hMemMgr) != kOk) return nullptr;
    }
    uint8_t* p = FreeAreaStart(s);
    // Rounding the remainder down to 8 puts the next piece on an 8-byte step. With 8048 bytes free
    // in an 8064-byte block, a request for 20 leaves 8024, and the next piece starts at offset 40.
    s->freeSpace = static_cast<int32_t>((static_cast<uint32_t>(s->freeSpace) - size) & ~7u);
    return p;
  }

  // A root storage frees its blocks; a child hands them back to its parent behind the parent's
  // current block.
  static int32_t FreeBlocks(Storage* s, MHandle hMemMgr) {
    if (!s) return kErrArg;
    Block* b = s->bottom;
    if (!s->parent) {
      while (b) {
        Block* next = b->next;
        void* slot = b;
        R::Free(&slot, hMemMgr);
        b = next;
      }
    } else {
      Storage* p = s->parent;
      // Inserting behind the parent's current block leaves the parent's allocations and free space
      // alone, and makes these blocks the next ones its NextBlock picks up.
      Block* after = p->top;
      while (b) {
        Block* next = b->next;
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
          p->top = b;  // its freeSpace stays as it was
        }
        after = b;
        b = next;
      }
    }
    s->bottom = s->top = nullptr;
    s->freeSpace = 0;
    return kOk;
  }

  // Clears the caller's pointer before freeing, and accepts a storage that is already null. Each
  // sequence cut from the storage becomes invalid.
  static int32_t ReleaseStorage(Storage** pp, MHandle hMemMgr) {
    if (!pp) return kErrArg;
    Storage* s = *pp;
    *pp = nullptr;
    if (!s) return kOk;
    FreeBlocks(s, hMemMgr);
    std::memset(s, 0, sizeof *s);
    void* slot = s;
    R::Free(&slot, hMemMgr);
    return kOk;
  }

  // A root storage keeps its blocks and rewinds to the first, so later allocations reuse them
  // without the allocator; a child returns its blocks to the parent. Either way, sequences made
  // earlier must no longer be used.
  static void ClearStorage(Storage* s, MHandle hMemMgr) {
    if (!s) return;
    if (s->parent) {
      FreeBlocks(s, hMemMgr);
      return;
    }
    s->top = s->bottom;
    s->freeSpace = s->bottom ? UsableSpace(s) : 0;
  }

  // Sequences whose elements would not fit a block's room are refused: they could never grow.
  static Seq* CreateSeq(uint32_t flags, int32_t headerSize, int32_t elemSize, Storage* storage, MHandle hMemMgr) {
    if (!storage || elemSize < 1 || headerSize < static_cast<int32_t>(sizeof(Seq))) return nullptr;
    // Growth aims at about 1024 bytes of elements at a time, limited to what one block can hold.
    // For 12-byte elements that is 85; with 256-byte blocks the room is 208 bytes and the step
    // drops to 17.
    const int32_t d = 1024 / elemSize;
    const int32_t room = (storage->blockSize - kBlockRecord - kSeqBlockRecord) & ~7;
    int32_t delta = 0;
    if (d > 0 && static_cast<int64_t>(d) * elemSize <= room) delta = d;
    else if (room > 0 && room / elemSize > 0) delta = room / elemSize;
    // Elements above 1024 bytes or beyond a block's room could never be pushed: refuse them here
    // rather than hand out a sequence whose first push writes past its block.
    if (d < 1 || delta < 1) return nullptr;
    auto* seq = static_cast<Seq*>(AllocBytes(storage, static_cast<uint32_t>(headerSize), hMemMgr));
    if (!seq) return nullptr;
    std::memset(seq, 0, static_cast<size_t>(headerSize));
    seq->flags = (flags & 0xFFFFu) | kSeqMagic;
    seq->headerSize = headerSize;
    seq->elemSize = elemSize;
    seq->storage = storage;
    seq->deltaElems = delta;
    return seq;
  }

  // Makes room for at least one more element behind seq->ptr and returns 1, or 0 on failure,
  // unlike the kOk codes elsewhere. It tries a block kept by ClearSeq, then extends the last block
  // in place, then cuts a new piece.
  static int32_t GrowSeq(Seq* seq, MHandle hMemMgr) {
    if (!seq) return 0;
    SeqBlock* block = seq->freeBlocks;
    if (block) {
      seq->freeBlocks = block->next;
    } else {
      Storage* s = seq->storage;
      if (!s->top) return 0;
      const int32_t elem = seq->elemSize;
      // Extending in place moves only blockMax, so the elements stay contiguous and no block
      // record is spent. It works only while nothing else has been cut from the storage since.
      if (s->freeSpace >= elem && LastPieceOfStorage(seq)) {
        const int32_t k = std::min(s->freeSpace / elem, seq->deltaElems);
        seq->blockMax += static_cast<ptrdiff_t>(k) * elem;
        uint8_t* end = reinterpret_cast<uint8_t*>(s->top) + s->blockSize;
        s->freeSpace = static_cast<int32_t>(end - seq->blockMax) & ~7;
        return 1;
      }
      int32_t want = elem * seq->deltaElems + kSeqBlockRecord;
      if (s->freeSpace < want) {
        // A shorter piece is accepted if it holds at least a third of the usual step; otherwise
        // the rest of the block is abandoned. For 12-byte elements and a step of 85, 504 free
        // bytes give 39 elements, a piece of 500 bytes.
        const int32_t minElems = std::max(1, seq->deltaElems / 3);
        if (s->freeSpace >= minElems * elem + kSeqBlockRecord + 8) {
          want = (s->freeSpace - kSeqBlockRecord) / elem * elem + kSeqBlockRecord;
        } else {
          if (NextBlock(s, hMemMgr) != kOk) return 0;
          if (s->freeSpace < want) return 0;
        }
      }
      auto* piece = static_cast<uint8_t*>(AllocBytes(s, static_cast<uint32_t>(want), hMemMgr));
      if (!piece) return 0;
      block = reinterpret_cast<SeqBlock*>(piece);
      block->data = Align8(piece + kSeqBlockRecord);
      // Until the block is linked, count holds its capacity in bytes. Blocks on the free list
      // follow the same convention, which lets both sources share the code below.
      block->count = want - kSeqBlockRecord;
    }
    // The blocks form a ring, so first->prev is the last block, the one that receives new
    // elements.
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
    // The capacity has to be read from count before count is reset to the number of elements.
    seq->blockMax = block->data + block->count;
    block->startIndex = block == seq->first ? 0 : block->prev->startIndex + block->prev->count;
    block->count = 0;
    return 1;
  }

  // With a null elem the slot is handed out unfilled for the caller to write. The returned address
  // stays valid while the sequence grows, since growth never moves elements.
  static void* Push(Seq* seq, const void* elem, MHandle hMemMgr) {
    if (!seq) return nullptr;
    if (seq->ptr >= seq->blockMax) {
      if (!GrowSeq(seq, hMemMgr)) return nullptr;
    }
    uint8_t* slot = seq->ptr;
    if (elem) std::memcpy(slot, elem, static_cast<size_t>(seq->elemSize));
    seq->first->prev->count++;
    seq->total++;
    seq->ptr += seq->elemSize;
    return slot;
  }

  // Accepts one wrap in either direction: with 5 elements, -1 gives the last and 7 gives the
  // third, while -6 and 10 give null. The blocks are walked from the first, so cost rises with
  // their number, and blockOut is written only on success.
  static void* GetElem(const Seq* seq, int32_t index, SeqBlock** blockOut) {
    if (!seq) return nullptr;
    const int32_t total = seq->total;
    if (index < 0) index += total;
    if (index >= total) index -= total;
    if (index < 0 || index >= total) return nullptr;
    SeqBlock* b = seq->first;
    while (index >= b->count) {
      index -= b->count;
      b = b->next;
    }
    if (blockOut) *blockOut = b;
    return b->data + static_cast<ptrdiff_t>(index) * seq->elemSize;
  }

  // Empties the sequence but keeps its blocks for GrowSeq, taking them off the ring from the last
  // to the first. Nothing goes back to the storage.
  static void ClearSeq(Seq* seq) {
    if (!seq) return;
    while (seq->first) {
      SeqBlock* last = seq->first->prev;
      // Turns count back into a capacity in bytes, as GrowSeq expects. This must happen while
      // blockMax still describes this block.
      last->count = static_cast<int32_t>(seq->blockMax - last->data);
      if (last == seq->first) {
        seq->first = nullptr;
        seq->ptr = seq->blockMax = nullptr;
      } else {
        last->prev->next = seq->first;
        seq->first->prev = last->prev;
        SeqBlock* before = last->prev;
        // A block gets a successor only once it is full, so its element count also gives the end
        // of its room.
        seq->blockMax = seq->ptr = before->data + static_cast<ptrdiff_t>(before->count) * seq->elemSize;
      }
      last->next = seq->freeBlocks;
      seq->freeBlocks = last;
    }
    seq->total = 0;
  }

  // Places the reader on the first element, with prevElem on the last because reading is circular.
  // An empty sequence gives null pointers, and NextElem must not be called on it.
  static int32_t StartRead(Seq* seq, Reader* r) {
    if (!seq || !r) return kErrArg;
    r->headerSize = static_cast<int32_t>(sizeof *r);
    r->seq = seq;
    r->block = seq->first;
    if (seq->first) {
      r->ptr = r->blockMin = seq->first->data;
      r->blockMax = r->blockMin + static_cast<ptrdiff_t>(seq->first->count) * seq->elemSize;
      r->deltaIndex = seq->first->startIndex;
      SeqBlock* last = seq->first->prev;
      r->prevElem = last->data + static_cast<ptrdiff_t>(last->count - 1) * seq->elemSize;
    } else {
      r->ptr = r->blockMin = r->blockMax = r->prevElem = nullptr;
      r->deltaIndex = 0;
    }
    return kOk;
  }

  // The writer works on its own copy of the write position. Until UpdateTotal or EndWrite runs,
  // the sequence's total and last block count lag behind, and Push must not be mixed in.
  static int32_t StartAppend(Seq* seq, Writer* w) {
    if (!seq || !w) return kErrArg;
    w->headerSize = static_cast<int32_t>(sizeof *w);
    w->seq = seq;
    w->block = seq->first ? seq->first->prev : nullptr;
    w->ptr = seq->ptr;
    w->blockMin = w->block ? w->block->data : nullptr;
    w->blockMax = seq->blockMax;
    return kOk;
  }

  static int32_t UpdateTotal(Writer* w) {
    if (!w) return kErrArg;
    Seq* seq = w->seq;
    if (w->block) {
      // The last block's count is derived from how far the writer advanced, then the total is
      // summed anew over the ring.
      w->block->count = static_cast<int32_t>((w->ptr - w->block->data) / seq->elemSize);
      seq->ptr = w->ptr;
    }
    int32_t total = 0;
    if (seq->first) {
      SeqBlock* b = seq->first;
      do {
        total += b->count;
        b = b->next;
      } while (b != seq->first);
    }
    seq->total = total;
    return kOk;
  }

  static void* WriteElem(Writer* w, const void* elem, MHandle hMemMgr) {
    if (!w) return nullptr;
    Seq* seq = w->seq;
    if (w->ptr >= w->blockMax) {
      // GrowSeq needs the current state: it takes the new block's startIndex from the last block's
      // count, and after an extension in place the writer resumes at seq->ptr. A stale ptr would
      // overwrite elements already written.
      UpdateTotal(w);
      if (!GrowSeq(seq, hMemMgr)) return nullptr;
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

  static Seq* EndWrite(Writer* w) {
    if (!w || !w->seq) return nullptr;
    UpdateTotal(w);
    Seq* seq = w->seq;
    // Returns the unused tail to the storage if nothing was cut after it. Ten i32 labels use 40 of
    // a 1024-byte piece, so 984 bytes come back. With blockMax at the last element, a later append
    // can still extend in place.
    if (w->block && LastPieceOfStorage(seq)) {
      Storage* s = seq->storage;
      uint8_t* end = reinterpret_cast<uint8_t*>(s->top) + s->blockSize;
      s->freeSpace = static_cast<int32_t>(end - w->ptr) & ~7;
      seq->blockMax = w->ptr;
    }
    return seq;
  }

  // Returns the number of classes; *labels receives a sequence of i32 labels (-1 for free set
  // slots when isSet is non-zero), allocated in storage (or seq's own storage when null).
  static int32_t Partition(MHandle hMemMgr, Seq* seq, Storage* storage, Seq** labels, IsEqual isEqual, void* user,
                           int32_t isSet) {
    // These early exits leave *labels untouched. Later failures set it to null, which tells them
    // from an empty sequence, where the result is also 0 but the labels exist.
    if (!isEqual || !labels || !seq) return 0;
    if (!storage) storage = seq->storage;
    if (!storage) return 0;
    // The scratch nodes live in a child storage, so releasing it hands their blocks back without
    // disturbing what the caller has in the storage.
    Storage* child = CreateChildStorage(storage, hMemMgr);
    auto fail = [&]() {
      ReleaseStorage(&child, hMemMgr);
      *labels = nullptr;
      return 0;
    };
    if (!child) {
      *labels = nullptr;
      return 0;
    }
    Seq* nodes = CreateSeq(0, sizeof(Seq), sizeof(Node), child, hMemMgr);
    if (!nodes) return fail();

    Reader reader;
    Writer writer;
    StartRead(seq, &reader);
    StartAppend(nodes, &writer);
    for (int32_t i = 0; i < seq->total; ++i) {
      // Each element starts as its own root with rank 0. The node points into seq, so seq must not
      // be cleared while the classes are built.
      Node node{nullptr, reader.ptr, 0};
      // A free set slot is marked by a negative first word; an element shorter than a word
      // has none to read and counts as live.
      if (isSet && seq->elemSize >= static_cast<int32_t>(sizeof(int32_t))) {
        int32_t word = 0;
        std::memcpy(&word, reader.ptr, sizeof word);
        if (word < 0) node.element = nullptr;
      }
      if (!WriteElem(&writer, &node, hMemMgr)) return fail();
      NextElem(&reader);
    }
    EndWrite(&writer);

    const int32_t n = nodes->total;
    Reader ri, rj;
    StartRead(nodes, &ri);
    for (int32_t i = 0; i < n; ++i, NextElem(&ri)) {
      auto* node = reinterpret_cast<Node*>(ri.ptr);
      if (!node->element) continue;
      Node* root = RootOf(node);
      // Tests each ordered pair, so the predicate runs up to n * (n - 1) times and one direction
      // is enough to join. Classes are transitive: if a matches b and b matches c, all three share
      // a label even when a and c do not match.
      StartRead(nodes, &rj);
      for (int32_t j = 0; j < n; ++j, NextElem(&rj)) {
        auto* node2 = reinterpret_cast<Node*>(rj.ptr);
        if (j == i || !node2->element) continue;
        if (!isEqual(node->element, node2->element, user)) continue;
        Node* root2 = RootOf(node2);
        if (root2 == root) continue;
        // The tree of lower rank goes under the other, which keeps paths short; only a tie raises
        // the rank.
        if (root->rank > root2->rank) {
          root2->parent = root;
        } else {
          root->parent = root2;
          if (root->rank == root2->rank) root2->rank++;
          // Later rounds of the inner loop compare against root, so it has to follow the merge.
          root = root2;
        }
        CompressTo(node2, root);
        CompressTo(node, root);
      }
    }

    Seq* out = CreateSeq(0, sizeof(Seq), sizeof(int32_t), storage, hMemMgr);
    if (!out) return fail();
    StartAppend(out, &writer);
    int32_t classes = 0;
    StartRead(nodes, &ri);
    for (int32_t i = 0; i < n; ++i, NextElem(&ri)) {
      auto* node = reinterpret_cast<Node*>(ri.ptr);
      int32_t label = -1;
      if (node->element) {
        Node* root = RootOf(node);
        // Ranks are no longer needed, so a root's rank now stores its label inverted: the first
        // root gets -1 for label 0, the second -2 for label 1. The negative value marks it as
        // numbered, and labels follow the order of first appearance.
        if (root->rank >= 0) root->rank = ~classes++;
        label = ~root->rank;
      }
      if (!WriteElem(&writer, &label, hMemMgr)) return fail();
    }
    EndWrite(&writer);
    *labels = out;
    ReleaseStorage(&child, hMemMgr);
    return classes;
  }

 private:
  static int32_t UsableSpace(const Storage* s) { return s->blockSize - kBlockRecord; }

  // Free space lies at the end of the block, so its size alone gives its start.
  static uint8_t* FreeAreaStart(const Storage* s) {
    return reinterpret_cast<uint8_t*>(s->top) + s->blockSize - s->freeSpace;
  }

  // The sequence's last block was the storage's last piece: its room ends where the free area starts.
  static bool LastPieceOfStorage(const Seq* seq) {
    const Storage* s = seq->storage;
    if (!s->top || !seq->blockMax) return false;
    const ptrdiff_t gap = FreeAreaStart(s) - seq->blockMax;
    // AllocBytes rounds free space down to 8, so up to 7 unused bytes may separate the sequence's
    // end from the free area.
    return gap >= 0 && gap < 8;
  }

  static uint8_t* Align8(uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t{7});
  }

  // Moves the reader to the next element; past the last it continues with the first.
  static void NextElem(Reader* r) {
    r->prevElem = r->ptr;
    r->ptr += r->seq->elemSize;
    if (r->ptr >= r->blockMax) {
      r->block = r->block->next;
      r->ptr = r->blockMin = r->block->data;
      r->blockMax = r->blockMin + static_cast<ptrdiff_t>(r->block->count) * r->seq->elemSize;
      r->deltaIndex = r->block->startIndex;
    }
  }

  static Node* RootOf(Node* n) {
    while (n->parent) n = n->parent;
    return n;
  }

  // Points each node on the path straight at root, which must already be the end of that path; it
  // stops there because root has no parent.
  static void CompressTo(Node* n, Node* root) {
    while (n->parent) {
      Node* next = n->parent;
      n->parent = root;
      n = next;
    }
  }
};

}  // namespace qfchain
