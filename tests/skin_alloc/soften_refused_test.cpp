// Skin contexts and filters under refused allocations. The program wraps MMemAlloc (see
// tests/CMakeLists.txt), so a test can refuse an allocation by its index on the test's thread,
// heap ones included, or one made on a worker thread, where no pool the test controls could
// make it fail.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "norvale/qeg.h"
#include "skin/qdm_fixture.h"

extern "C" void* __real_MMemAlloc(MHandle h, uint64_t n);

namespace {

std::atomic<int> g_refuseOnWorker{0};  // 1: the next allocation made off the test's thread answers null
std::thread::id g_testThread;
long g_refuseIndex = -1;  // on the test's thread: the allocation of this index answers null
long g_count = 0;         // allocations of the test's thread since the index was set
std::atomic<uint64_t> g_refuseBytes{0};  // non-zero: every allocation of this many bytes, on any thread, answers null
std::atomic<uint64_t> g_refuseAbove{0};  // non-zero: every allocation of more bytes, on any thread, answers null

}  // namespace

extern "C" void* __wrap_MMemAlloc(MHandle h, uint64_t n) {
  if (n != 0 && n == g_refuseBytes.load()) return nullptr;
  if (g_refuseAbove.load() != 0 && n > g_refuseAbove.load()) return nullptr;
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

// Source and separate destination frames for the softener, 648 x 480, NV12 or I420; the
// destination's bytes are all 7.
struct PlanarPair {
  std::vector<uint8_t> sp[3], dp[3];
  QSVL_OFFSCREEN src{}, dst{};
  int planes;
  explicit PlanarPair(uint32_t fmt) : planes(fmt == QSVL_FMT_NV12 ? 2 : 3) {
    const int W = 648, H = 480;
    src.u32PixelArrayFormat = dst.u32PixelArrayFormat = fmt;
    src.i32Width = dst.i32Width = W, src.i32Height = dst.i32Height = H;
    for (int k = 0; k < planes; ++k) {
      const int pitch = k == 0 || planes == 2 ? W : W / 2, rows = k == 0 ? H : H / 2;
      sp[k].resize(size_t(pitch) * rows), dp[k].assign(size_t(pitch) * rows, 7);
      for (size_t i = 0; i < sp[k].size(); ++i) sp[k][i] = uint8_t(k == 0 ? 120 + (i * 7919) % 60 : 110 + k * 30);
      src.ppu8Plane[k] = sp[k].data(), dst.ppu8Plane[k] = dp[k].data();
      src.pi32Pitch[k] = dst.pi32Pitch[k] = pitch;
    }
  }
};

// The softener's own mask failing (here for want of memory, which the video extract answers
// as 1) leaves the frame's luma unfiltered. A separate planar destination already holds the
// source's chroma by then; it gets the source's luma too, so that it is the source frame and
// not its own old luma under the source's chroma. At 648 x 480 the own mask is 81 samples
// wide, and the mask builder's column table of 8 x (81 + 40) bytes is the allocation refused.
// A re-allocation for the new frame size that fails leaves the destination as it was.
TEST(SoftenerOwnMaskRefused, ASeparatePlanarDestinationIsTheSourceOrAsItWas) {
  for (uint32_t fmt : {uint32_t{QSVL_FMT_NV12}, uint32_t{QSVL_FMT_I420}}) {
    for (bool mask : {true, false}) {
      SCOPED_TRACE(testing::Message() << std::hex << fmt << (mask ? " own mask refused" : " re-allocation refused"));
      PlanarPair f(fmt);
      QegSoftener* s = QEG_SkinSoften_Init(nullptr);
      ASSERT_NE(s, nullptr);
      QEGSoftenParams params = {30, 0, 80, 1, 0, 0};
      (mask ? g_refuseBytes : g_refuseAbove) = mask ? 8 * (81 + 40) : 65536;
      const int32_t rc = QEG_SkinSoften(s, &f.src, &f.dst, nullptr, &params, 0);
      g_refuseBytes = 0, g_refuseAbove = 0;
      QEG_SkinSoften_UnInit(s);
      if (mask) {
        ASSERT_TRUE(rc == QSE_LUT_FAILED || rc == QSE_LUT_NO_MEMORY) << rc;
      } else {
        ASSERT_EQ(rc, -2);
      }
      for (int k = 0; k < f.planes; ++k) {
        if (mask) {
          EXPECT_EQ(f.dp[k], f.sp[k]) << "plane " << k;
        } else {
          EXPECT_EQ(f.dp[k], std::vector<uint8_t>(f.dp[k].size(), 7)) << "plane " << k;
        }
      }
    }
  }
}

}  // namespace
