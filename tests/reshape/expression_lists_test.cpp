// The pair and region lists of the expression warps: a new pair goes first, a region goes last,
// and a pair that cannot be had is reported and leaves the list as it was.
#include <gtest/gtest.h>

#include <vector>

#include "norvale/knt.h"
#include "norvale/mmem.h"
#include "reshape/knt_internal.h"

using namespace nce::reshape;

namespace {

// Walks the list from its head, so one vector comparison checks both contents and order; a null
// head gives an empty vector.
std::vector<std::vector<int>> pairs_of(const KntPointPair* p) {
  std::vector<std::vector<int>> out;
  for (; p; p = p->next) out.push_back({p->sx, p->sy, p->dx, p->dy});
  return out;
}

TEST(KntExpressionLists, PairsGoFirstRegionsGoLast) {
  KntPointPair* head = nullptr;
  ASSERT_EQ(kntAddPointPair(nullptr, &head, QVL_POINT{1, 2}, QVL_POINT{3, 4}), 0);
  // A pair whose source equals its destination is kept like the others.
  ASSERT_EQ(kntAddPointPair(nullptr, &head, QVL_POINT{-5, 6}, QVL_POINT{-5, 6}), 0);
  ASSERT_EQ(kntAddPointPair(nullptr, &head, QVL_POINT{7, -8}, QVL_POINT{9, 10}), 0);
  EXPECT_EQ(pairs_of(head), (std::vector<std::vector<int>>{{7, -8, 9, 10}, {-5, 6, -5, 6}, {1, 2, 3, 4}}));

  // The regions are locals linked through next, so only the pairs need freeing below.
  KntExpRegion a{{0, 0, 4, 4}, head, nullptr, nullptr}, b{{1, 1, 5, 5}, nullptr, nullptr, nullptr},
      c{{2, 2, 6, 6}, nullptr, nullptr, nullptr};
  KntExpRegion* list = nullptr;
  kntAppendExpRegion(&list, &a);
  kntAppendExpRegion(&list, &b);
  kntAppendExpRegion(&list, &c);
  ASSERT_EQ(list, &a);
  EXPECT_EQ(a.next, &b);
  EXPECT_EQ(b.next, &c);
  EXPECT_EQ(c.next, nullptr);
  // The next link is read before the node holding it is freed.
  while (KntPointPair* p = head) {
    head = p->next;
    MMemFree(nullptr, p);
  }
}

TEST(KntExpressionLists, APairThatCannotBeHadAnswersFourAndKeepsTheList) {
  // The pool is small so that repeated adding soon runs out of room and ends the loop below.
  std::vector<uint8_t> buf(96, 0xA5);
  MHandle pool = MMemMgrCreate(buf.data(), buf.size());
  ASSERT_NE(pool, nullptr);
  const uint64_t before = GetMaxAllocMemSize(pool);
  KntPointPair* head = nullptr;
  int added = 0;
  int32_t rc = 0;
  while ((rc = kntAddPointPair(pool, &head, QVL_POINT{added, 0}, QVL_POINT{0, added})) == 0) ++added;
  EXPECT_EQ(rc, 4);
  ASSERT_GT(added, 0);
  const auto got = pairs_of(head);
  ASSERT_EQ(got.size(), static_cast<size_t>(added));
  // Each pair carries its index, so the head must be the last one that succeeded, added - 1.
  EXPECT_EQ(got.front(), (std::vector<int>{added - 1, 0, 0, added - 1}));
  while (KntPointPair* p = head) {
    head = p->next;
    MMemFree(pool, p);
  }
  // Getting the first reading back shows that the refused call kept no block either.
  EXPECT_EQ(GetMaxAllocMemSize(pool), before);
}

}  // namespace
