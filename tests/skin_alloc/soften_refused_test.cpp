// Skin contexts and filters under refused allocations. The program wraps MMemAlloc (see
// tests/CMakeLists.txt), so a test can refuse an allocation by its index on the test's thread,
// heap ones included, or one made on a worker thread, where no pool the test controls could
// make it fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "skin/qdm_fixture.h"

extern "C" void* __real_MMemAlloc(MHandle h, uint64_t n);

namespace {

std::atomic<int> g_refuseOnWorker{0};  // 1: the next allocation made off the test's thread answers null
std::thread::id g_testThread;
long g_refuseIndex = -1;  // on the test's thread: the allocation of this index answers null
long g_count = 0;         // allocations of the test's thread since the index was set

}  // namespace

extern "C" void* __wrap_MMemAlloc(MHandle h, uint64_t n) {
  if (std::this_thread::get_id() == g_testThread) {
    if (g_refuseIndex >= 0 && g_count++ == g_refuseIndex) return nullptr;
  } else {
    int one = 1;
    if (g_refuseOnWorker.compare_exchange_strong(one, 0)) return nullptr;
  }
  return __real_MMemAlloc(h, n);
}

namespace {

using namespace qdmtest;

// Every allocation of a context's creation refused in turn, the worker threads' records
// included: each answers the memory code. A thread record that could not be had used to answer
// -1, the code of a thread the system would not start.
TEST(InitRefused, EveryAllocationOfTheCreationAnswersTheMemoryCode) {
  g_testThread = std::this_thread::get_id();
  int refused = 0;
  for (long k = 0;; ++k) {
    g_count = 0, g_refuseIndex = k;
    QdmSkinCtx* c = nullptr;
    const int64_t rc = QDM_Init(nullptr, 0, &c);
    const bool hit = g_count > k;
    g_refuseIndex = -1;
    QDM_UnInit(c);
    if (!hit) {
      EXPECT_EQ(rc, 0) << k;
      break;
    }
    ++refused;
    EXPECT_EQ(rc, DM31_ERR_MEMORY) << "allocation " << k;
  }
  EXPECT_GT(refused, 4);
}

// A strip whose set-up task cannot have its pyramid record stored nothing. The soften used to
// answer 0 with that strip of the face left as it came in; now the strip is filtered all the
// same (cut again into bands), or the call fails.
TEST(SoftenOnWorkers, AStripWhosePyramidRecordIsRefusedIsNotLeftUnfiltered) {
  g_testThread = std::this_thread::get_id();
  Yuv444 photo;
  ASSERT_TRUE(LoadPhoto(kHopper.file, &photo));
  Frame input(QDM_IDX_YUYV, photo), clean(QDM_IDX_YUYV, photo), refused(QDM_IDX_YUYV, photo);
  Ctx c;
  ASSERT_EQ(c.initCode, 0);
  ASSERT_EQ(ResetOne(c, input.img(), kHopper.face), 0);
  QDM_SetSoftenLevel(c, 80);
  ASSERT_EQ(QDM_EnableMultiThread(c, 1), 0);
  QDM_IMG mask{};
  ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &mask), 0);
  ASSERT_EQ(QDM_SkinSoften(c, clean.img(), clean.img()), 0);
  g_refuseOnWorker = 1;
  const int32_t rc = QDM_SkinSoften(c, refused.img(), refused.img());
  const bool hit = g_refuseOnWorker == 0;
  g_refuseOnWorker = 0;
  ASSERT_TRUE(hit) << "no worker allocation was refused";
  ASSERT_TRUE(rc == 0 || rc == DM31_ERR_MEMORY) << rc;
  if (rc != 0) return;
  // Pixels the clean soften changed that the refused one left as they came in.
  const std::vector<uint8_t> in = input.Bytes(), a = clean.Bytes(), b = refused.Bytes();
  size_t changed = 0, left = 0;
  for (size_t i = 0; i < in.size(); ++i)
    if (a[i] != in[i]) ++changed, left += b[i] == in[i];
  ASSERT_GT(changed, 1000u);
  EXPECT_LT(left, changed / 100) << left << " of " << changed << " softened bytes left unfiltered";
}

}  // namespace
