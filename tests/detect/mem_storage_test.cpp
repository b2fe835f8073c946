// Memory storage, sequences under growth, and the partition against a direct union-find.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "detect/mem_storage.h"
#include "common/test_pool.h"

namespace {

// Exercises a block storage that cuts small pieces from linked blocks, the growable sequences that
// live in it, and a partition of a sequence's elements into classes. Each test creates a storage,
// then its sequences inside it, pushes or writes elements, reads them back by index, and ends by
// releasing the storage, which takes the sequences with it. A null pool is accepted throughout;
// tests that watch for leaks or exhaustion pass a Pool and compare its largest free run before and
// after. Expected values come from small hand calculations, or for the partition from an
// independent union-find.
struct Elem28 {
  int32_t v[7];
};

TEST(MemStorage, BlockSizeIsNormalised) {
  // Zero and negative sizes fall back to 8064, and other sizes round up to a multiple of 8, so 100
  // becomes 104 while 8064 stays as it is.
  for (auto [req, want] : {std::pair{0, 8064}, {-5, 8064}, {100, 104}, {8064, 8064}}) {
    qfMemStorage* s = fpqf_qfCreateMemStorage(req, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->blockSize, want) << req;
    EXPECT_EQ(s->signature, QF_STORAGE_MAGIC);
    EXPECT_EQ(s->bottom, nullptr);
    // Release takes the address of the pointer and clears it, so the caller is left without a
    // dangling storage.
    EXPECT_EQ(fpqf_qfReleaseMemStorage(&s, nullptr), 0);
    EXPECT_EQ(s, nullptr);
  }
  EXPECT_EQ(fpqf_qfReleaseMemStorage(nullptr, nullptr), QF_STORAGE_ERR_ARG);
  // A block too small for its own record takes no block and gives no piece.
  Pool pool(1 << 16);
  // The largest free run serves as the leak check: it returns to this value once the pieces taken
  // from the pool are given back and joined again.
  const uint64_t whole = pool.largestFree();
  qfMemStorage* tiny = fpqf_qfCreateMemStorage(8, pool.handle());
  ASSERT_NE(tiny, nullptr);
  EXPECT_EQ(fpqf_qfStorageAllocBytes(tiny, 64, pool.handle()), nullptr);
  // The usable 240 bytes of a 256-byte block in the next test put the block record at 16 bytes, so
  // a block size of 8 cannot hold even that. The refusal has to come before any block is linked,
  // which is why bottom stays null.
  EXPECT_EQ(fpqf_qfNextStorageBlock(tiny, pool.handle()), QF_STORAGE_ERR_ARG);
  EXPECT_EQ(tiny->bottom, nullptr);
  EXPECT_EQ(fpqf_qfCreateSeq(0, sizeof(qfSeq), 4, tiny, pool.handle()), nullptr);
  fpqf_qfReleaseMemStorage(&tiny, pool.handle());
  EXPECT_EQ(pool.largestFree(), whole);
  // A request near the 32-bit limit is capped, not rounded past it into a negative size.
  qfMemStorage* huge = fpqf_qfCreateMemStorage(INT32_MAX - 3, nullptr);
  ASSERT_NE(huge, nullptr);
  // INT32_MAX - 3 is 2147483644, and the next multiple of 8 is 2147483648, one more than an
  // int32_t can hold. The cap therefore has to act in place of the plain rounding.
  EXPECT_EQ(huge->blockSize, static_cast<int32_t>(QF_MAX_ALLOC));
  fpqf_qfReleaseMemStorage(&huge, nullptr);
}

TEST(MemStorage, PiecesAre8ByteAlignedAndOversizeIsRefused) {
  qfMemStorage* s = fpqf_qfCreateMemStorage(256, nullptr);
  void* a = fpqf_qfStorageAllocBytes(s, 5, nullptr);
  void* b = fpqf_qfStorageAllocBytes(s, 3, nullptr);
  ASSERT_TRUE(a && b);
  // The 5-byte piece occupies 8 bytes, so the second piece starts exactly 8 further on and keeps
  // the alignment.
  EXPECT_EQ(static_cast<uint8_t*>(b) - static_cast<uint8_t*>(a), 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  EXPECT_EQ(fpqf_qfStorageAllocBytes(s, 241, nullptr), nullptr);  // usable space is 240
  EXPECT_NE(fpqf_qfStorageAllocBytes(s, 240, nullptr), nullptr);  // a fresh block
  // The first two pieces used 16 of the 240 bytes and left 224. The 240-byte request therefore
  // opened a second block, and top moved away from bottom.
  EXPECT_NE(s->bottom, s->top);
  fpqf_qfReleaseMemStorage(&s, nullptr);
}

TEST(MemSeq, DeltaElemsFollowElementSize) {
  qfMemStorage* s = fpqf_qfCreateMemStorage(0, nullptr);
  // The growth step is 1024 bytes divided by the element size, rounded down: 1024 / 28 gives 36,
  // 1024 / 16 gives 64, and a 1024-byte element gives 1. At 1025 bytes the quotient is 0, which is
  // the refused case below.
  for (auto [size, delta] : {std::pair{28, 36}, {16, 64}, {4, 256}, {1024, 1}}) {
    qfSeq* q = fpqf_qfCreateSeq(0x1234, sizeof(qfSeq), size, s, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->deltaElems, delta) << size;
    // The caller's 0x1234 stays in the low half of the flags, while creation fills in the high
    // half.
    EXPECT_EQ(q->flags, 0x42991234u);
  }
  EXPECT_EQ(fpqf_qfCreateSeq(0, sizeof(qfSeq), 1025, s, nullptr), nullptr);  // could never grow
  // The header size may exceed sizeof(qfSeq) but not fall below it, because the sequence's own
  // record has to fit.
  EXPECT_EQ(fpqf_qfCreateSeq(0, sizeof(qfSeq) - 1, 4, s, nullptr), nullptr);
  EXPECT_EQ(fpqf_qfCreateSeq(0, sizeof(qfSeq), 0, s, nullptr), nullptr);
  EXPECT_EQ(fpqf_qfCreateSeq(0, sizeof(qfSeq), 4, nullptr, nullptr), nullptr);
  fpqf_qfReleaseMemStorage(&s, nullptr);
}

TEST(MemSeq, GrowsInPlaceAndIndexesWrap) {
  qfMemStorage* s = fpqf_qfCreateMemStorage(0, nullptr);
  qfSeq* q = fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(Elem28), s, nullptr);
  // Thirty-six elements are exactly one growth step for 28-byte elements, so the first block is
  // full and the next push has to find more room.
  for (int i = 0; i < 36; ++i) {
    Elem28 e{{i}};
    ASSERT_NE(fpqf_qfSeqPush(q, &e, nullptr), nullptr);
  }
  qfSeqBlock* first = q->first;
  Elem28 e{{36}};
  fpqf_qfSeqPush(q, &e, nullptr);  // nothing else was cut: the block grows in place
  EXPECT_EQ(q->first, first);
  EXPECT_EQ(q->first->next, first);
  // The count passes deltaElems because the block was extended where it lies. The ring still holds
  // one block that points to itself.
  EXPECT_EQ(first->count, 37);
  EXPECT_EQ(q->total, 37);
  auto at = [&](int32_t i) {
    auto* p = static_cast<Elem28*>(fpqf_qfGetSeqElem(q, i, nullptr));
    // A null result maps to -999, a value no element holds, so an index out of range cannot be
    // mistaken for data.
    return p ? p->v[0] : -999;
  };
  EXPECT_EQ(at(-1), 36);
  EXPECT_EQ(at(37), 0);
  EXPECT_EQ(at(5), 5);
  // An index is corrected by the total once at most. With 37 elements, -1 becomes 36 and 37
  // becomes 0, but 74 becomes 37 and -38 becomes -1, which are still outside and give null.
  EXPECT_EQ(at(74), -999);
  EXPECT_EQ(at(-38), -999);
  fpqf_qfReleaseMemStorage(&s, nullptr);
}

TEST(MemSeq, ManyElementsAcrossBlocksAndInterleavedSequences) {
  qfMemStorage* s = fpqf_qfCreateMemStorage(512, nullptr);
  qfSeq* a = fpqf_qfCreateSeq(0, sizeof(qfSeq), 12, s, nullptr);
  qfSeq* b = fpqf_qfCreateSeq(0, sizeof(qfSeq), 4, s, nullptr);
  for (int32_t i = 0; i < 3000; ++i) {
    int32_t e[3] = {i, -i, i * 3};
    ASSERT_NE(fpqf_qfSeqPush(a, e, nullptr), nullptr);
    // Alternating the pushes makes the two sequences compete for the same small storage blocks, so
    // their pieces lie between each other and neither can simply keep extending one block.
    ASSERT_NE(fpqf_qfSeqPush(b, &i, nullptr), nullptr);
  }
  EXPECT_EQ(a->total, 3000);
  for (int32_t i = 0; i < 3000; i += 7) {
    auto* e = static_cast<int32_t*>(fpqf_qfGetSeqElem(a, i, nullptr));
    EXPECT_EQ(e[0], i);
    EXPECT_EQ(e[2], i * 3);
    EXPECT_EQ(*static_cast<int32_t*>(fpqf_qfGetSeqElem(b, i, nullptr)), i);
  }
  qfSeqBlock* blk = nullptr;
  int count = 0;
  qfSeqBlock* x = a->first;
  // The blocks form a ring without a null end, so the walk stops on returning to the first block.
  // Each startIndex must equal the number of elements in the blocks before it, since index lookup
  // relies on that.
  do {
    EXPECT_EQ(x->startIndex, count);
    count += x->count;
    x = x->next;
  } while (x != a->first);
  EXPECT_EQ(count, 3000);
  // The optional last argument receives the block that holds the element. The final element must
  // be in first->prev, the ring's last block.
  fpqf_qfGetSeqElem(a, 2999, &blk);
  EXPECT_EQ(blk, a->first->prev);
  fpqf_qfReleaseMemStorage(&s, nullptr);
}

TEST(MemSeq, ClearKeepsBlocksAndReusesTheFirstOne) {
  qfMemStorage* s = fpqf_qfCreateMemStorage(0, nullptr);
  qfSeq* q = fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(Elem28), s, nullptr);
  qfSeq* other = fpqf_qfCreateSeq(0, sizeof(qfSeq), 4, s, nullptr);
  for (int i = 0; i < 100; ++i) {
    Elem28 e{{i}};
    fpqf_qfSeqPush(q, &e, nullptr);
    fpqf_qfSeqPush(other, &i, nullptr);  // stops in-place growth: q gets several blocks
  }
  ASSERT_NE(q->first->next, q->first);
  qfSeqBlock* first = q->first;
  // These two values describe how far the storage has been cut. If they are unchanged after the
  // refill, nothing new was taken from it.
  const int32_t freeSpace = s->freeSpace;
  qfMemBlock* top = s->top;
  fpqf_qfClearSeq(q);
  EXPECT_EQ(q->total, 0);
  EXPECT_EQ(q->first, nullptr);
  EXPECT_EQ(s->freeSpace, freeSpace);
  for (int i = 0; i < 100; ++i) {
    // The offset of 1000 separates the new elements from old bytes left in the reused blocks:
    // element 99 must read 1099, not 99.
    Elem28 e{{i + 1000}};
    ASSERT_NE(fpqf_qfSeqPush(q, &e, nullptr), nullptr);
    if (i == 0) {
      EXPECT_EQ(q->first, first);
    }
  }
  EXPECT_EQ(s->top, top);  // all room came from the kept blocks
  EXPECT_EQ(s->freeSpace, freeSpace);
  EXPECT_EQ(static_cast<Elem28*>(fpqf_qfGetSeqElem(q, 99, nullptr))->v[0], 1099);
  fpqf_qfReleaseMemStorage(&s, nullptr);
}

// The writer steps go on after the pushed elements, recount the total whenever asked and at the
// end, and give the unused room of the last block back when it is the storage's last piece; the
// reader starts at the first element, with the last one before it. A grown block comes from the
// sequence's cleared blocks first.
TEST(MemSeq, WriterAppendsRecountsAndGivesBackItsUnusedRoom) {
  const int32_t one = 1;
  EXPECT_EQ(fpqf_qfStartReadSeq(nullptr, nullptr), QF_STORAGE_ERR_ARG);
  EXPECT_EQ(fpqf_qfStartAppendToSeq(nullptr, nullptr), QF_STORAGE_ERR_ARG);
  EXPECT_EQ(fpqf_qfUpdateSeqTotal(nullptr), QF_STORAGE_ERR_ARG);
  EXPECT_EQ(fpqf_qfWriteSeqElem(nullptr, &one, nullptr), nullptr);
  EXPECT_EQ(fpqf_qfFinishSeqWrite(nullptr), nullptr);
  EXPECT_EQ(fpqf_qfGrowSeqBlocks(nullptr, nullptr), 0);
  qfMemStorage* s = fpqf_qfCreateMemStorage(512, nullptr);
  qfSeq* q = fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(int32_t), s, nullptr);
  ASSERT_NE(q, nullptr);
  qfSeqReader r;
  ASSERT_EQ(fpqf_qfStartReadSeq(q, &r), QF_STORAGE_OK);
  // A reader opened on an empty sequence succeeds, but its pointer is null, so callers must check
  // it before reading.
  EXPECT_EQ(r.ptr, nullptr);
  for (const int32_t v : {7, 8}) fpqf_qfSeqPush(q, &v, nullptr);
  qfSeqWriter w;
  ASSERT_EQ(fpqf_qfStartAppendToSeq(q, &w), QF_STORAGE_OK);
  for (int32_t i = 0; i < 300; ++i) {
    ASSERT_NE(fpqf_qfWriteSeqElem(&w, &i, nullptr), nullptr) << i;
    if (i == 149) {
      ASSERT_EQ(fpqf_qfUpdateSeqTotal(&w), QF_STORAGE_OK);
      // At i = 149 the writer has added 150 elements to the 2 pushed ones, giving 152. While
      // writing, the total is brought up to date by this call or by the finish.
      EXPECT_EQ(q->total, 152);
    }
  }
  ASSERT_EQ(fpqf_qfFinishSeqWrite(&w), q);
  EXPECT_EQ(q->total, 302);
  ASSERT_NE(q->first->next, q->first);  // 1208 bytes of elements in 512-byte storage blocks
  EXPECT_EQ(*static_cast<int32_t*>(fpqf_qfGetSeqElem(q, 1, nullptr)), 8);
  // The two pushed elements occupy indexes 0 and 1, so written value i sits at index i + 2.
  for (int32_t i = 0; i < 300; i += 37) EXPECT_EQ(*static_cast<int32_t*>(fpqf_qfGetSeqElem(q, i + 2, nullptr)), i);
  // Finishing trims the last block to its elements, so the next push has no spare room there and
  // must grow the sequence again.
  EXPECT_EQ(q->blockMax, q->ptr);
  const auto* end = reinterpret_cast<const uint8_t*>(s->top) + s->blockSize;
  // The storage measures free space back from the end of its top block in multiples of 8. If 20
  // bytes followed the last element, 16 would be returned, keeping later pieces aligned.
  EXPECT_EQ(s->freeSpace, static_cast<int32_t>(end - q->ptr) & ~7);
  ASSERT_EQ(fpqf_qfStartReadSeq(q, &r), QF_STORAGE_OK);
  EXPECT_EQ(*reinterpret_cast<const int32_t*>(r.ptr), 7);
  EXPECT_EQ(*reinterpret_cast<const int32_t*>(r.prevElem), 299);
  EXPECT_EQ(r.blockMax - r.blockMin, q->first->count * 4);
  qfSeqBlock* first = q->first;
  qfMemBlock* top = s->top;
  const int32_t freeSpace = s->freeSpace;
  fpqf_qfClearSeq(q);
  // After the clear, growth adopts a kept block: the write pointer goes back to the start of its
  // data, and neither the storage's top nor its free space moves.
  ASSERT_EQ(fpqf_qfGrowSeqBlocks(q, nullptr), 1);
  EXPECT_EQ(q->first, first);
  EXPECT_EQ(q->ptr, first->data);
  EXPECT_EQ(s->top, top);
  EXPECT_EQ(s->freeSpace, freeSpace);
  fpqf_qfReleaseMemStorage(&s, nullptr);
}

// A sequence that needs a block takes the rest of the storage's current block when that rest
// holds a third of its usual elements (and the record); with less it moves to the next block.
TEST(MemSeq, ANewBlockTakesTheRestOfTheStorageBlockWhenAThirdFits) {
  // The two rounds sit on either side of the limit: 0 leaves exactly enough room, and 8 leaves one
  // alignment step too little.
  for (const int shortBy : {0, 8}) {
    qfMemStorage* s = fpqf_qfCreateMemStorage(1024, nullptr);
    qfSeq* q = fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(Elem28), s, nullptr);
    ASSERT_NE(q, nullptr);
    // For 28-byte elements the step is 36, and a third of it is 12 elements or 336 bytes. The
    // sequence block record and 8 further bytes come on top.
    const int32_t least = (q->deltaElems / 3) * 28 + static_cast<int32_t>(sizeof(qfSeqBlock)) + 8;
    const int32_t rest = ((least + 7) & ~7) - shortBy;
    // A filler piece uses up the block until exactly the wanted rest remains. Both sizes are
    // multiples of 8, so rounding does not disturb the difference.
    ASSERT_NE(fpqf_qfStorageAllocBytes(s, static_cast<uint32_t>(s->freeSpace - rest), nullptr), nullptr);
    ASSERT_EQ(s->freeSpace, rest);
    qfMemBlock* before = s->top;
    const Elem28 e{{1, 2, 3, 4, 5, 6, 7}};
    auto* slot = static_cast<uint8_t*>(fpqf_qfSeqPush(q, &e, nullptr));
    ASSERT_NE(slot, nullptr);
    // The address of the pushed element shows which storage block supplied it, independently of
    // the top pointer checked next.
    const bool inFirst = slot > reinterpret_cast<uint8_t*>(before) && slot < reinterpret_cast<uint8_t*>(before) + 1024;
    EXPECT_EQ(inFirst, shortBy == 0) << shortBy;
    EXPECT_EQ(s->top == before, shortBy == 0) << shortBy;
    EXPECT_EQ(fpqf_qfReleaseMemStorage(&s, nullptr), 0);
  }
}

TEST(MemStorage, ChildBorrowsAndReturnsBlocksWithoutLeaks) {
  Pool pool(1 << 20);
  const uint64_t before = pool.largestFree();
  qfMemStorage* parent = fpqf_qfCreateMemStorage(1024, pool.handle());
  ASSERT_NE(fpqf_qfStorageAllocBytes(parent, 100, pool.handle()), nullptr);
  qfMemStorage* child = fpqf_qfCreateChildMemStorage(parent, pool.handle());
  qfMemBlock* parentTop = parent->top;
  const int32_t parentFree = parent->freeSpace;
  // A 1024-byte block has 1008 usable bytes and a 900-byte piece takes 904, so two never share a
  // block and the child ends up with five.
  for (int i = 0; i < 5; ++i) ASSERT_NE(fpqf_qfStorageAllocBytes(child, 900, pool.handle()), nullptr);
  EXPECT_EQ(parent->top, parentTop);
  EXPECT_EQ(parent->freeSpace, parentFree);
  fpqf_qfReleaseMemStorage(&child, pool.handle());
  int blocks = 0;
  for (qfMemBlock* b = parent->bottom; b; b = b->next) {
    if (b->next) {
      EXPECT_EQ(b->next->prev, b);
    }
    ++blocks;
  }
  // The parent's own block plus the child's five. They are linked in behind the parent's top,
  // which stays current so that its remaining space is still used.
  EXPECT_EQ(blocks, 6);
  EXPECT_EQ(parent->top, parentTop);
  // The returned blocks serve the parent next, without new allocations.
  const uint64_t mid = pool.largestFree();
  // The parent's 100-byte piece took 104 bytes and left 904, just enough for the first request.
  // The other five each fill one returned block.
  for (int i = 0; i < 6; ++i) ASSERT_NE(fpqf_qfStorageAllocBytes(parent, 900, pool.handle()), nullptr);
  EXPECT_EQ(pool.largestFree(), mid);
  // A child of a parent without blocks.
  qfMemStorage* empty = fpqf_qfCreateMemStorage(1024, pool.handle());
  qfMemStorage* c2 = fpqf_qfCreateChildMemStorage(empty, pool.handle());
  ASSERT_NE(fpqf_qfStorageAllocBytes(c2, 10, pool.handle()), nullptr);
  // The 10-byte piece takes 16 of the 1008 bytes and leaves 992, so this request gives the child a
  // second block.
  ASSERT_NE(fpqf_qfStorageAllocBytes(c2, 1000, pool.handle()), nullptr);
  fpqf_qfReleaseMemStorage(&c2, pool.handle());
  EXPECT_NE(empty->bottom, nullptr);
  // A parent without blocks takes over the child's chain, and the first returned block becomes its
  // current one.
  EXPECT_EQ(empty->top, empty->bottom);
  fpqf_qfReleaseMemStorage(&empty, pool.handle());
  fpqf_qfReleaseMemStorage(&parent, pool.handle());
  // Children are released before their parents, since their blocks go back to the parent. Only
  // after the parents go can the pool be whole again.
  EXPECT_EQ(pool.largestFree(), before);
}

TEST(MemStorage, OutOfMemoryLeavesStorageAsItWas) {
  // The pool has 24576 bytes, fewer than four 8064-byte blocks need, so the pushes below must run
  // out soon.
  Pool pool(24 * 1024);
  qfMemStorage* s = fpqf_qfCreateMemStorage(8064, pool.handle());
  qfSeq* q = fpqf_qfCreateSeq(0, sizeof(qfSeq), 16, s, pool.handle());
  ASSERT_NE(q, nullptr);
  int32_t pushed = 0;
  int32_t e[4] = {};
  while (fpqf_qfSeqPush(q, e, pool.handle())) ++pushed;
  EXPECT_GT(pushed, 0);
  // The push that failed must not be counted, and the last element before it must still be
  // reachable.
  EXPECT_EQ(q->total, pushed);
  EXPECT_NE(fpqf_qfGetSeqElem(q, pushed - 1, nullptr), nullptr);
  EXPECT_EQ(fpqf_qfNextStorageBlock(s, pool.handle()), QF_STORAGE_ERR_MEMORY);
  fpqf_qfReleaseMemStorage(&s, pool.handle());
}

// Partition against a direct union-find over a random symmetric relation.
struct Relation {
  std::vector<std::vector<bool>> eq;
  int64_t calls = 0;
};

// Elements are pairs: the first word is the flag the partition tests, the second the element's row
// in the relation. The calls are counted so that the amount of work can be checked too.
int32_t RelEqual(const void* a, const void* b, void* user) {
  auto* r = static_cast<Relation*>(user);
  ++r->calls;
  return r->eq[static_cast<const int32_t*>(a)[1]][static_cast<const int32_t*>(b)[1]];
}

TEST(MemPartition, MatchesUnionFindWithLabelsInFirstAppearanceOrder) {
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    // The first round is fixed at zero elements, so the empty sequence is covered whatever the
    // generator gives.
    const int n = round == 0 ? 0 : static_cast<int>(rng() % 120) + 1;
    Relation rel;
    rel.eq.assign(n, std::vector<bool>(n, false));
    std::vector<int32_t> freeSlot(n, 0);
    // About one element in seven gets a negative first word, which marks it as free: it joins no
    // class and is labelled -1.
    for (int i = 0; i < n; ++i) freeSlot[i] = rng() % 7 == 0 ? -1 : 1;
    const int edges = n ? static_cast<int>(rng() % (2 * n)) : 0;
    for (int k = 0; k < edges; ++k) {
      int a = rng() % n, b = rng() % n;
      // Both directions are set to keep the relation symmetric. Repeated edges change nothing, and
      // an edge from an element to itself has no effect on the classes.
      rel.eq[a][b] = rel.eq[b][a] = true;
    }
    qfMemStorage* s = fpqf_qfCreateMemStorage(600, nullptr);
    qfSeq* q = fpqf_qfCreateSeq(0, sizeof(qfSeq), 8, s, nullptr);
    for (int i = 0; i < n; ++i) {
      int32_t e[2] = {freeSlot[i], i};
      fpqf_qfSeqPush(q, e, nullptr);
    }
    qfSeq* labels = nullptr;
    const int32_t classes = fpqf_qfPartitionSeq(nullptr, q, nullptr, &labels, RelEqual, &rel, 1);
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(labels->total, n);

    std::vector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int x) {
      while (parent[x] != x) x = parent[x];
      return x;
    };
    int live = 0;
    // The reference joins the roots of related live elements. Free elements are skipped on both
    // sides, so two live ones related only through a free one stay apart.
    for (int i = 0; i < n; ++i) {
      if (freeSlot[i] < 0) continue;
      ++live;
      for (int j = 0; j < n; ++j)
        if (j != i && freeSlot[j] >= 0 && rel.eq[i][j]) parent[find(i)] = find(j);
    }
    std::vector<int> classOfRoot(n, -1);
    int next = 0;
    for (int i = 0; i < n; ++i) {
      const int32_t got = *static_cast<int32_t*>(fpqf_qfGetSeqElem(labels, i, nullptr));
      if (freeSlot[i] < 0) {
        EXPECT_EQ(got, -1);
        continue;
      }
      // A root receives the next number when its first member is met. If elements 0 and 2 belong
      // together and 1 is alone, the labels are 0, 1, 0.
      int& c = classOfRoot[find(i)];
      if (c < 0) c = next++;
      EXPECT_EQ(got, c) << "round " << round << " element " << i;
    }
    EXPECT_EQ(classes, next);
    // Each live element is compared with every other one, in both orders: 5 live elements cost 20
    // calls, and free ones cost none.
    EXPECT_EQ(rel.calls, static_cast<int64_t>(live) * (live > 0 ? live - 1 : 0));
    fpqf_qfReleaseMemStorage(&s, nullptr);
  }
}

int32_t AEqualsC(const void* a, const void* b, void*) {
  const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  // The relation is false even for an element and itself, so 'b' must get a class of its own
  // without any match.
  return (x == 'a' && y == 'c') || (x == 'c' && y == 'a');
}

TEST(MemPartition, SmallCasesAndRefusals) {
  qfMemStorage* s = fpqf_qfCreateMemStorage(0, nullptr);
  qfSeq* q = fpqf_qfCreateSeq(0, sizeof(qfSeq), 4, s, nullptr);
  // An address that is never dereferenced shows whether the call wrote to the output.
  qfSeq* labels = reinterpret_cast<qfSeq*>(1);
  EXPECT_EQ(fpqf_qfPartitionSeq(nullptr, q, nullptr, &labels, nullptr, nullptr, 0), 0);
  EXPECT_EQ(labels, reinterpret_cast<qfSeq*>(1));
  // An empty sequence also returns 0 but still delivers a label sequence with no elements. The
  // refusal above leaves the output untouched, which is how a caller can tell the two apart.
  EXPECT_EQ(fpqf_qfPartitionSeq(nullptr, q, nullptr, &labels, AEqualsC, nullptr, 0), 0);
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->total, 0);
  for (int32_t c : {'a', 'b', 'c'}) fpqf_qfSeqPush(q, &c, nullptr);
  EXPECT_EQ(fpqf_qfPartitionSeq(nullptr, q, nullptr, &labels, AEqualsC, nullptr, 0), 2);
  std::vector<int32_t> got;
  for (int i = 0; i < 3; ++i) got.push_back(*static_cast<int32_t*>(fpqf_qfGetSeqElem(labels, i, nullptr)));
  // 'a' and 'c' share class 0 because 'a' comes first, and 'b' takes class 1 between them.
  EXPECT_EQ(got, (std::vector<int32_t>{0, 1, 0}));
  fpqf_qfReleaseMemStorage(&s, nullptr);

  // Elements shorter than the set's flags word are all live: with one-byte elements the set
  // test used to read the next elements' bytes as flags, and past the block at the end.
  for (const int n : {1, 5, 100}) {
    qfMemStorage* bs = fpqf_qfCreateMemStorage(128, nullptr);
    qfSeq* bytes = fpqf_qfCreateSeq(0, sizeof(qfSeq), 1, bs, nullptr);
    for (int i = 0; i < n; ++i) {
      const uint8_t all = 0xFF;  // four of them read as a word would be negative
      fpqf_qfSeqPush(bytes, &all, nullptr);
    }
    qfSeq* classes = nullptr;
    // The relation accepts every pair, so one class is the right answer if all elements count as
    // live. An element wrongly taken as free would show up as label -1 in the loop below.
    EXPECT_EQ(fpqf_qfPartitionSeq(nullptr, bytes, nullptr, &classes, [](const void*, const void*, void*) { return 1; },
                                  nullptr, 1),
              1)
        << n << " elements";
    ASSERT_NE(classes, nullptr);
    for (int i = 0; i < n; ++i)
      EXPECT_EQ(*static_cast<int32_t*>(fpqf_qfGetSeqElem(classes, i, nullptr)), 0) << n << " elements, " << i;
    fpqf_qfReleaseMemStorage(&bs, nullptr);
  }
}

}  // namespace
