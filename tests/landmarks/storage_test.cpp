// Storage, sequences and partition of the base library: block sizes, element lookup, growth in
// place, clearing and reuse of a sequence's blocks, child storages and the classes of a partition.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <vector>

#include "common/sweep_random.h"
#include "landmarks/tavrel_core.h"
#include "landmarks/tavrel_storage.h"
#include "pool_fixture.h"

namespace {

using namespace tvl;

class StorageTest : public PoolTest {};

int32_t blocks_of(const qfSeq* q) {
  if (!q->first) return 0;
  int32_t n = 0;
  const qfSeqBlock* b = q->first;
  do {
    ++n;
    b = b->next;
  } while (b != q->first);
  return n;
}

struct Elem28 {
  int32_t v[7];
};

int32_t same_mod(const void* a, const void* b, void* user) {
  const int32_t k = *static_cast<int32_t*>(user);
  return (*static_cast<const int32_t*>(a) % k) == (*static_cast<const int32_t*>(b) % k);
}

std::vector<int32_t> labels_of(qfSeq* labels) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < labels->total; ++i) out.push_back(*static_cast<int32_t*>(TAVREL_qfGetSeqElem(labels, i, nullptr)));
  return out;
}

}  // namespace

TEST_F(StorageTest, BlockSizesAndElementsPerNewBlock) {
  const struct { int32_t asked, want; } sizes[] = {{0, 8064}, {-5, 8064}, {100, 104}, {8064, 8064}, {4097, 4104}};
  for (const auto& s : sizes) {
    qfMemStorage* st = TAVREL_qfCreateMemStorage(s.asked, h_);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->blockSize, s.want) << s.asked;
    TAVREL_qfReleaseMemStorage(&st, h_);
  }
  // A request near the 32-bit limit still gives a positive block size, a multiple of 8.
  qfMemStorage* huge = TAVREL_qfCreateMemStorage(INT32_MAX - 3, h_);
  ASSERT_NE(huge, nullptr);
  EXPECT_GT(huge->blockSize, 0);
  EXPECT_EQ(huge->blockSize % 8, 0);
  TAVREL_qfReleaseMemStorage(&huge, h_);

  qfMemStorage* st = TAVREL_ecl_qfCreateMemStorage(0, h_);
  const struct { int32_t elem, delta; } deltas[] = {{28, 36}, {16, 64}, {4, 256}, {1024, 1}, {1, 1024}};
  for (const auto& d : deltas) {
    qfSeq* q = TAVREL_ecl_qfCreateSeq(0, sizeof(qfSeq), d.elem, st, h_);
    ASSERT_NE(q, nullptr) << d.elem;
    EXPECT_EQ(q->deltaElems, d.delta) << d.elem;
    EXPECT_EQ(q->flags & 0xFFFF0000u, 0x42990000u);
  }
  EXPECT_EQ(TAVREL_ecl_qfCreateSeq(0, sizeof(qfSeq), 0, st, h_), nullptr);
  EXPECT_EQ(TAVREL_ecl_qfCreateSeq(0, sizeof(qfSeq), 4, nullptr, h_), nullptr);
  EXPECT_EQ(TAVREL_ecl_qfReleaseMemStorage(nullptr, h_), 2);
  TAVREL_ecl_qfReleaseMemStorage(&st, h_);
  EXPECT_EQ(st, nullptr);
}

TEST_F(StorageTest, ElementsByIndexFromBothEnds) {
  qfMemStorage* st = TAVREL_qfCreateMemStorage(0, h_);
  qfSeq* q = TAVREL_qfCreateSeq(0, sizeof(qfSeq), sizeof(int32_t), st, h_);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(TAVREL_qfGetSeqElem(q, 0, nullptr), nullptr);  // empty
  for (int32_t i = 0; i < 5000; ++i) ASSERT_NE(TAVREL_qfSeqPush(q, &i, h_), nullptr);
  ASSERT_EQ(q->total, 5000);
  EXPECT_GT(blocks_of(q), 1);
  const struct { int32_t index; int32_t want; } rows[] = {{0, 0},       {4999, 4999}, {-1, 4999}, {-5000, 0},
                                                          {5000, 0},    {9999, 4999}, {2015, 2015}, {2016, 2016},
                                                          {-2985, 2015}, {4000, 4000}};
  for (const auto& r : rows) {
    qfSeqBlock* b = nullptr;
    auto* e = static_cast<int32_t*>(TAVREL_qfGetSeqElem(q, r.index, &b));
    ASSERT_NE(e, nullptr) << r.index;
    EXPECT_EQ(*e, r.want) << r.index;
    ASSERT_NE(b, nullptr);
    EXPECT_GE(e, reinterpret_cast<int32_t*>(b->data));
    EXPECT_LT(e, reinterpret_cast<int32_t*>(b->data) + b->count);
    EXPECT_EQ(b->startIndex + (e - reinterpret_cast<int32_t*>(b->data)), r.want);
  }
  for (int32_t bad : {10000, -5001, INT32_MAX, INT32_MIN + 1}) EXPECT_EQ(TAVREL_qfGetSeqElem(q, bad, nullptr), nullptr) << bad;
  EXPECT_EQ(TAVREL_qfGetSeqElem(nullptr, 0, nullptr), nullptr);
  // A push of null leaves the slot as it is but still counts it.
  EXPECT_NE(TAVREL_qfSeqPush(q, nullptr, h_), nullptr);
  EXPECT_EQ(q->total, 5001);
  EXPECT_EQ(TAVREL_qfSeqPush(nullptr, nullptr, h_), nullptr);
  TAVREL_qfReleaseMemStorage(&st, h_);
}

TEST_F(StorageTest, LastBlockGrowsInPlaceWhileNothingElseIsCut) {
  qfMemStorage* st = TAVREL_qfCreateMemStorage(0, h_);
  qfSeq* q = TAVREL_qfCreateSeq(0, sizeof(qfSeq), sizeof(Elem28), st, h_);
  Elem28 e{};
  for (int32_t i = 0; i < 37; ++i) {
    e.v[0] = i;
    ASSERT_NE(TAVREL_qfSeqPush(q, &e, h_), nullptr);
  }
  EXPECT_EQ(blocks_of(q), 1) << "the 37th element extends the block";
  EXPECT_EQ(q->first->count, 37);
  // A piece cut in between makes the next growth a new block.
  for (int32_t i = 37; i < 36 * 3; ++i) ASSERT_NE(TAVREL_qfSeqPush(q, &e, h_), nullptr);
  ASSERT_NE(TAVREL_iqfStorageAlloc(st, 8, h_), nullptr);
  const int32_t before = blocks_of(q);
  while (q->ptr < q->blockMax) ASSERT_NE(TAVREL_qfSeqPush(q, &e, h_), nullptr);
  ASSERT_NE(TAVREL_qfSeqPush(q, &e, h_), nullptr);
  EXPECT_EQ(blocks_of(q), before + 1);
  TAVREL_qfReleaseMemStorage(&st, h_);
}

TEST_F(StorageTest, ClearingASequenceKeepsItsBlocksForTheNextPushes) {
  SweepRandom rnd(4121);
  for (int round = 0; round < 20; ++round) {
    qfMemStorage* st = TAVREL_qfCreateMemStorage(rnd(0, 1) ? 0 : 8 * rnd(20, 200), h_);
    const int32_t elem = rnd(1, 40);
    qfSeq* q = TAVREL_qfCreateSeq(0, sizeof(qfSeq), elem, st, h_);
    ASSERT_NE(q, nullptr);
    std::vector<uint8_t> e(static_cast<size_t>(elem));
    const int32_t n = rnd(1, 3000);
    for (int32_t i = 0; i < n; ++i) {
      std::memset(e.data(), i & 0xFF, e.size());
      ASSERT_NE(TAVREL_qfSeqPush(q, e.data(), h_), nullptr) << round;
      if (rnd(0, 60) == 0) {  // other pieces
        ASSERT_NE(TAVREL_iqfStorageAlloc(st, 8 * rnd(1, 8), h_), nullptr);
      }
    }
    const int32_t blocks = blocks_of(q);
    std::vector<qfSeqBlock*> ring;
    std::vector<uint8_t*> rooms;
    qfSeqBlock* b = q->first;
    for (int32_t k = 0; k < blocks; ++k, b = b->next) ring.push_back(b);
    const qfMemBlock* top = st->top;
    const int32_t freeSpace = st->freeSpace;

    TAVREL_qfClearSeq(q);
    EXPECT_EQ(q->total, 0);
    EXPECT_EQ(q->first, nullptr);
    EXPECT_EQ(q->ptr, nullptr);
    EXPECT_EQ(st->freeSpace, freeSpace) << "a clear gives nothing back to the storage";
    EXPECT_EQ(st->top, top);
    int32_t onFree = 0;
    for (qfSeqBlock* f = q->freeBlocks; f; f = f->next) ++onFree;
    EXPECT_EQ(onFree, blocks);
    EXPECT_EQ(q->freeBlocks, ring.front()) << "the first block is reused first";
    EXPECT_EQ(TAVREL_qfGetSeqElem(q, 0, nullptr), nullptr);

    // The same pushes again take the old blocks in order and nothing from the storage.
    for (int32_t i = 0; i < n; ++i) {
      std::memset(e.data(), (i * 3) & 0xFF, e.size());
      ASSERT_NE(TAVREL_qfSeqPush(q, e.data(), h_), nullptr) << round;
    }
    EXPECT_EQ(st->freeSpace, freeSpace) << round;
    EXPECT_EQ(blocks_of(q), blocks) << round;
    b = q->first;
    for (int32_t k = 0; k < blocks; ++k, b = b->next) EXPECT_EQ(b, ring[static_cast<size_t>(k)]) << round << " " << k;
    for (int32_t i = 0; i < n; i += 1 + i / 7) {
      const auto* p = static_cast<const uint8_t*>(TAVREL_qfGetSeqElem(q, i, nullptr));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p[0], (i * 3) & 0xFF) << round << " " << i;
      EXPECT_EQ(p[elem - 1], (i * 3) & 0xFF) << round << " " << i;
    }
    TAVREL_qfClearSeq(q);
    TAVREL_qfClearSeq(q);  // an empty sequence clears to itself
    EXPECT_EQ(q->total, 0);
    TAVREL_qfReleaseMemStorage(&st, h_);
  }
  TAVREL_qfClearSeq(nullptr);
}

TEST_F(StorageTest, ChildBlocksGoBackToTheParentOnRelease) {
  qfMemStorage* parent = TAVREL_qfCreateMemStorage(512, h_);
  ASSERT_NE(TAVREL_iqfStorageAlloc(parent, 64, h_), nullptr);
  qfMemBlock* current = parent->top;
  qfMemStorage* child = TAVREL_qfCreateChildMemStorage(parent, h_);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->blockSize, 512);
  for (int i = 0; i < 40; ++i) ASSERT_NE(TAVREL_iqfStorageAlloc(child, 200, h_), nullptr);
  std::vector<qfMemBlock*> borrowed;
  for (qfMemBlock* b = child->bottom; b; b = b->next) borrowed.push_back(b);
  ASSERT_GT(borrowed.size(), 3u);
  TAVREL_qfReleaseMemStorage(&child, h_);
  EXPECT_EQ(parent->top, current) << "the parent keeps its current block";
  // The returned blocks follow the parent's current block in the order they were taken.
  qfMemBlock* b = current->next;
  for (qfMemBlock* want : borrowed) {
    ASSERT_EQ(b, want);
    b = b->next;
  }
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(TAVREL_qfCreateChildMemStorage(nullptr, h_), nullptr);
  TAVREL_qfReleaseMemStorage(&parent, h_);  // frees the returned blocks too (the pool must be whole)
}

// Freeing the blocks leaves the storage record empty (no blocks, no free space) and usable: a root
// storage frees them, so a later piece takes a new block; a child gives them to its parent after
// the parent's current block, as a release does.
TEST_F(StorageTest, FreeingTheBlocksEmptiesTheStorageAndKeepsItsRecord) {
  EXPECT_EQ(TAVREL_iqfStorageFreeBlocks(nullptr, h_), 2);
  qfMemStorage* root = TAVREL_qfCreateMemStorage(512, h_);
  ASSERT_NE(root, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_NE(TAVREL_iqfStorageAlloc(root, 200, h_), nullptr);
  const uint64_t withBlocks = GetMaxAllocMemSize(h_);
  EXPECT_EQ(TAVREL_iqfStorageFreeBlocks(root, h_), 0);
  EXPECT_EQ(root->bottom, nullptr);
  EXPECT_EQ(root->top, nullptr);
  EXPECT_EQ(root->freeSpace, 0);
  EXPECT_GT(GetMaxAllocMemSize(h_), withBlocks) << "the blocks went back to the memory manager";
  ASSERT_NE(TAVREL_iqfStorageAlloc(root, 200, h_), nullptr) << "a later piece takes a new block";
  EXPECT_NE(root->bottom, nullptr);
  qfMemBlock* current = root->top;
  qfMemStorage* child = TAVREL_qfCreateChildMemStorage(root, h_);
  ASSERT_NE(child, nullptr);
  for (int i = 0; i < 6; ++i) ASSERT_NE(TAVREL_iqfStorageAlloc(child, 200, h_), nullptr);
  std::vector<qfMemBlock*> borrowed;
  for (qfMemBlock* b = child->bottom; b; b = b->next) borrowed.push_back(b);
  EXPECT_EQ(TAVREL_iqfStorageFreeBlocks(child, h_), 0);
  EXPECT_EQ(child->bottom, nullptr);
  EXPECT_EQ(child->freeSpace, 0);
  qfMemBlock* b = current->next;
  for (qfMemBlock* want : borrowed) {
    ASSERT_EQ(b, want);
    b = b->next;
  }
  TAVREL_qfReleaseMemStorage(&child, h_);
  TAVREL_qfReleaseMemStorage(&root, h_);
}

// The partition's writer appends in place, recounts the total at each block and at the end, and
// gives the unused room of its last block back when that block is the storage's last piece.
TEST_F(StorageTest, WriterAppendsRecountsAndGivesBackItsUnusedRoom) {
  EXPECT_EQ(TAVREL_iqfSeqStartRead(nullptr, nullptr), 2);
  EXPECT_EQ(TAVREL_iqfSeqUpdateTotal(nullptr), 2);
  EXPECT_EQ(TAVREL_iqfSeqEndWrite(nullptr), nullptr);
  qfMemStorage* st = TAVREL_qfCreateMemStorage(0, h_);
  qfSeq* q = TAVREL_qfCreateSeq(0, sizeof(qfSeq), sizeof(int32_t), st, h_);
  ASSERT_NE(q, nullptr);
  qfSeqReader empty;
  EXPECT_EQ(TAVREL_iqfSeqStartRead(q, &empty), 0);
  EXPECT_EQ(empty.ptr, nullptr);
  for (int32_t v : {7, 8}) TAVREL_qfSeqPush(q, &v, h_);  // the writer goes on after these
  qfSeqWriter w;
  ASSERT_EQ(TAVREL_iqfSeqStartAppend(q, &w), 0);
  for (int32_t i = 0; i < 3000; ++i) ASSERT_NE(TAVREL_iqfSeqWriteElem(&w, &i, h_), nullptr) << i;
  ASSERT_EQ(TAVREL_iqfSeqEndWrite(&w), q);
  EXPECT_EQ(q->total, 3002);
  EXPECT_EQ(*static_cast<int32_t*>(TAVREL_qfGetSeqElem(q, 1, nullptr)), 8);
  for (int32_t i = 0; i < 3000; i += 97) EXPECT_EQ(*static_cast<int32_t*>(TAVREL_qfGetSeqElem(q, i + 2, nullptr)), i);
  // The last block was the storage's last piece: its unused room is the storage's again.
  EXPECT_EQ(q->blockMax, q->ptr);
  const auto* end = reinterpret_cast<const uint8_t*>(st->top) + st->blockSize;
  EXPECT_EQ(st->freeSpace, static_cast<int32_t>(end - q->ptr) & ~7);
  // The reader walks every element and goes round to the first.
  qfSeqReader r;
  ASSERT_EQ(TAVREL_iqfSeqStartRead(q, &r), 0);
  EXPECT_EQ(*reinterpret_cast<const int32_t*>(r.prevElem), 2999);
  EXPECT_EQ(*reinterpret_cast<const int32_t*>(r.ptr), 7);
  // Pushing goes on where the writer stopped.
  const int32_t more = 4242;
  ASSERT_NE(TAVREL_qfSeqPush(q, &more, h_), nullptr);
  EXPECT_EQ(*static_cast<int32_t*>(TAVREL_qfGetSeqElem(q, -1, nullptr)), 4242);
  EXPECT_EQ(q->total, 3003);
  TAVREL_qfReleaseMemStorage(&st, h_);
}

TEST_F(StorageTest, PartitionGivesClassesInOrderOfFirstAppearance) {
  qfMemStorage* st = TAVREL_qfCreateMemStorage(0, h_);
  qfSeq* q = TAVREL_qfCreateSeq(0, sizeof(qfSeq), sizeof(int32_t), st, h_);
  int32_t k = 5;
  qfSeq* labels = reinterpret_cast<qfSeq*>(&k);
  EXPECT_EQ(TAVREL_qfPartitionSeq(h_, q, nullptr, &labels, nullptr, &k, 0), 0);
  EXPECT_EQ(labels, reinterpret_cast<qfSeq*>(&k)) << "a null predicate leaves the labels alone";
  EXPECT_EQ(TAVREL_qfPartitionSeq(h_, q, nullptr, &labels, same_mod, &k, 0), 0);
  ASSERT_NE(labels, nullptr);
  EXPECT_EQ(labels->total, 0);

  // a, b, c with only a and c equal.
  for (int32_t v : {1, 2, 6}) TAVREL_qfSeqPush(q, &v, h_);
  EXPECT_EQ(TAVREL_qfPartitionSeq(h_, q, nullptr, &labels, same_mod, &k, 0), 2);
  EXPECT_EQ(labels_of(labels), (std::vector<int32_t>{0, 1, 0}));
  // Free set slots (a negative first word) get -1 and join nothing.
  int32_t freeSlot = -6;
  TAVREL_qfSeqPush(q, &freeSlot, h_);
  EXPECT_EQ(TAVREL_qfPartitionSeq(h_, q, st, &labels, same_mod, &k, 1), 2);
  EXPECT_EQ(labels_of(labels), (std::vector<int32_t>{0, 1, 0, -1}));

  SweepRandom rnd(77);
  for (int round = 0; round < 12; ++round) {
    TAVREL_qfClearSeq(q);
    k = rnd(1, 9);
    const int32_t n = rnd(1, 400);
    std::vector<int32_t> vals;
    for (int32_t i = 0; i < n; ++i) {
      vals.push_back(rnd(0, 1000));
      TAVREL_qfSeqPush(q, &vals.back(), h_);
    }
    const int32_t nc = TAVREL_qfPartitionSeq(h_, q, nullptr, &labels, same_mod, &k, 0);
    std::map<int32_t, int32_t> classOf;
    std::vector<int32_t> want;
    for (int32_t v : vals) {
      auto it = classOf.find(v % k);
      if (it == classOf.end()) it = classOf.emplace(v % k, static_cast<int32_t>(classOf.size())).first;
      want.push_back(it->second);
    }
    EXPECT_EQ(nc, static_cast<int32_t>(classOf.size())) << round;
    EXPECT_EQ(labels_of(labels), want) << round;
  }
  TAVREL_qfReleaseMemStorage(&st, h_);
}

TEST_F(StorageTest, ImageHeadersReleaseOnlyTheirOwnBlocks) {
  uint8_t px[64] = {};
  qfMemManager empty = TAVREL_EmptyMemManager(h_);
  qfImage* own = TAVREL_qfCreateImageHeader({8, 8}, QF_DEPTH_8U, 1, px, &empty);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->data, px);
  TAVREL_qfReleaseImageHeader(&own, h_);  // a separate block: freed (the pool must be whole)
  EXPECT_EQ(own, nullptr);
  qfMemManager* arena = TAVREL_qfCreateMemManager(256, h_);
  for (int i = 0; i < 6; ++i) {
    qfImage* inArena = TAVREL_qfCreateImageHeader({8, 8}, QF_DEPTH_8U, 1, px, arena);
    ASSERT_NE(inArena, nullptr);
    TAVREL_qfReleaseImageHeader(&inArena, h_);  // arena memory is left to its arena
  }
  TAVREL_qfDestroyMemManager(&arena);
  qfImage* ecl = TAVREL_ecl_qfCreateImageHeader({8, 8}, QF_DEPTH_8U, 1, px, h_);
  ASSERT_NE(ecl, nullptr);
  TAVREL_ecl_qfReleaseImageHeader(&ecl, h_);
  EXPECT_EQ(ecl, nullptr);
  TAVREL_qfReleaseImageHeader(nullptr, h_);
}
