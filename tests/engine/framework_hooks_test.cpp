// The framework context's creation and release, setters, print and timer hooks, versions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/framework/qvl_context.h"
#include "engine_test_util.h"

namespace {

using nce::test::LogCapture;

std::vector<std::string>* g_hook1 = nullptr;
void hook1(const char* text) { g_hook1->emplace_back(text); }

TEST(PrintHooks, ANullHookSwitchesItOff) {
  std::vector<std::string> got1;
  g_hook1 = &got1;
  QVL_SetPrintf(&hook1);
  QVL_SetPrintf(nullptr);
  QVL_SetPrintfEx(nullptr, nullptr);
  qvlJPrintf("silent %d\n", 1);
  EXPECT_TRUE(got1.empty());
  g_hook1 = nullptr;
}

TEST(PrintHooks, HookOneWinsOverHookTwo) {
  std::vector<std::string> got1;
  g_hook1 = &got1;
  LogCapture got2;
  QVL_SetPrintf(&hook1);
  qvlJPrintf("a=%d\n", 5);
  QVL_SetPrintf(nullptr);
  qvlJPrintf("b\n");
  EXPECT_EQ(got1, std::vector<std::string>{"a=5\n"});
  EXPECT_EQ(got2.lines(), std::vector<std::string>{"b\n"});
  g_hook1 = nullptr;
}

TEST(PrintHooks, LongTextIsCutTo1023Characters) {
  LogCapture log;
  const std::string two_thousand(2000, 'x');
  qvlJPrintf("%s", two_thousand.c_str());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], std::string(1023, 'x'));
  log.clear();
  qvlJPrintf("%s", std::string(1023, 'y').c_str());
  EXPECT_EQ(log.lines()[0].size(), 1023u);
}

// A host swapping its hook and user word while another thread logs: every call gets the word
// installed with the hook that is called.
struct Sink {
  std::atomic<int> wrong{0};
  std::atomic<int> calls{0};
};
Sink g_sinkA, g_sinkB;
void hook_a(const char*, void* user) {
  g_sinkA.calls.fetch_add(1);
  if (user != &g_sinkA) g_sinkA.wrong.fetch_add(1);
}
void hook_b(const char*, void* user) {
  g_sinkB.calls.fetch_add(1);
  if (user != &g_sinkB) g_sinkB.wrong.fetch_add(1);
}

TEST(PrintHooks, HookTwoAndItsUserWordChangeTogether) {
  std::atomic<bool> stop{false};
  std::thread host([&stop] {
    while (!stop.load()) {
      QVL_SetPrintfEx(&hook_a, &g_sinkA);
      QVL_SetPrintfEx(&hook_b, &g_sinkB);
      QVL_SetPrintfEx(nullptr, nullptr);
    }
  });
  for (int i = 0; i < 100000; ++i) qvlJPrintf("frame %d of a long enough line to format: %s\n", i, "abcdefgh");
  stop.store(true);
  host.join();
  EXPECT_EQ(g_sinkA.wrong.load(), 0) << g_sinkA.calls.load() << " calls";
  EXPECT_EQ(g_sinkB.wrong.load(), 0) << g_sinkB.calls.load() << " calls";
}

int64_t g_now = 0;
int64_t fake_clock() { return g_now += 7; }

TEST(TimerHook, SuppliesTheClockOrZero) {
  EXPECT_EQ(qvlJGetCurrentTime(), 0);
  g_now = 100;
  QVL_SetTimer(&fake_clock);
  EXPECT_EQ(qvlJGetCurrentTime(), 107);
  QVL_SetTimer(nullptr);
  EXPECT_EQ(qvlJGetCurrentTime(), 0);
}

// The log's time fields of a host clock that jumps by more than 2^63 between two readings (an
// unsigned tick counter crossing its top bit): the difference wraps instead of overflowing.
int64_t g_fixed = 0;
int64_t fixed_clock() { return g_fixed; }

TEST(TimerHook, ElapsedTimesWrapOnClocksThatJumpPastTheSignedRange) {
  const struct {
    int64_t t0, now;
    int want;
  } cases[] = {
      {2, 5, 3},
      {INT64_MAX, INT64_MIN, 1},
      {INT64_MIN, INT64_MAX, -1},
      {0, (int64_t{1} << 32) + 10, 10},
  };
  QVL_SetTimer(&fixed_clock);
  for (const auto& c : cases) {
    g_fixed = c.now;
    EXPECT_EQ(qvlJElapsedMs(c.t0), c.want) << c.t0 << " to " << c.now;
  }
  QVL_SetTimer(nullptr);
}

TEST(FrameworkContext, CreateLogsTheVersionLinesInOrder) {
  LogCapture log;
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  ASSERT_NE(h, nullptr);
  ASSERT_GE(log.lines().size(), 14u);
  EXPECT_EQ(log.lines()[0], "\n=============QVL_Create============\n");
  EXPECT_EQ(log.lines()[1], std::string("Velvane - ") + QVL_GetIntegrateVersion(h)->Version + "\n");
  EXPECT_EQ(log.lines()[2], std::string(QVL_GetFaceDetectionVersion()->text) + "\n");
  EXPECT_EQ(log.lines()[3], std::string(QVL_GetFaceTrackingVersion()->Version) + "\n");
  EXPECT_EQ(log.lines()[4], std::string(QVL_GetDermoraVersion()->Version) + "\n");
  EXPECT_EQ(log.lines()[5], std::string("Kyntra - ") + QVL_GetKyntraVersion()->Version + "\n");
  EXPECT_EQ(log.lines().size(), 14u);
  log.clear();
  EXPECT_EQ(QVL_Release(h), 0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"\n=============QVL_Release============\n"});
}

TEST(FrameworkContext, ReleaseOfNullLogsAndAnswersZero) {
  LogCapture log;
  EXPECT_EQ(QVL_Release(nullptr), 0);
  EXPECT_TRUE(log.has("\n=============QVL_Release============\n"));
}

TEST(FrameworkContext, CreateFailsCleanlyWhenThePoolIsTooSmall) {
  alignas(8) static uint8_t buffer[512];
  MHandle pool = MMemMgrCreate(buffer, sizeof buffer);
  ASSERT_NE(pool, nullptr);
  QVL_HANDLE h = reinterpret_cast<QVL_HANDLE>(0x1);
  EXPECT_EQ(QVL_Create(pool, nullptr, &h), QVL_ERR_NO_MEMORY);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(GetMaxAllocMemSize(pool), sizeof buffer - 32);  // nothing left allocated
}

TEST(FrameworkContext, DefaultsAndSetters) {
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  EXPECT_EQ(h->lMaxFaceNum, 32);
  EXPECT_EQ(h->bMultiThread, 1);
  EXPECT_EQ(h->lVideoDiff, -1);
  EXPECT_EQ(QVL_GetMemMgr(h), nullptr);
  EXPECT_EQ(QVL_GetConfigData(h), &h->pConfigData);

  LogCapture log;
  EXPECT_EQ(QVL_SetMaxFaceNum(h, 7), 0);
  EXPECT_EQ(h->lMaxFaceNum, 7);
  EXPECT_EQ(QVL_EnableMultiThread(h, 0), 0);
  EXPECT_EQ(QVL_VideoImageDiff(h, 12), 0);
  EXPECT_EQ(QVL_EnableVideoFlip(h, 1, 0), 0);
  EXPECT_EQ(QVL_ImageOffset(h, -3, 4), 0);
  EXPECT_EQ(h->bIrisDetect, 0);
  EXPECT_EQ(QVL_EnableIrisDetectInAdvance(h, 1), 0);
  EXPECT_EQ(h->bIrisDetect, 1);
  EXPECT_TRUE(log.has("\n=============QVL_EnableIrisDetectInAdvance 1============\n"));
  EXPECT_EQ(h->lOffsetY, 4);
  EXPECT_EQ(h->bFlip, 1);
  EXPECT_EQ(h->bVertical, 0);
  EXPECT_EQ(h->bMultiThread, 0);
  EXPECT_EQ(h->lVideoDiff, 12);
  EXPECT_EQ(h->lOffsetX, -3);
  EXPECT_TRUE(log.has("\n=============QVL_SetMaxFaceNum============\n"));
  EXPECT_TRUE(log.has("\n=============QVL_EnableMultiThread 0============\n"));
  EXPECT_TRUE(log.has("\n=============QVL_VideoImageDiff 12============\n"));
  EXPECT_TRUE(log.has("\n=============QVL_EnableVideoFlip bFlipped=1, bVertical=0 ============\n"));
  EXPECT_TRUE(log.has("\n=============QVL_ImageOffset lOffsetX=-3, lOffsetY=4 ============\n"));

  // The limit bounds what detector and tracker may write into the 32 face slots.
  QVL_SetMaxFaceNum(h, 500);
  EXPECT_EQ(h->lMaxFaceNum, 32);
  QVL_SetMaxFaceNum(h, 0);
  EXPECT_EQ(h->lMaxFaceNum, 1);
  QVL_Release(h);
}

TEST(FrameworkContext, SettersRefuseANullHandle) {
  LogCapture log;
  EXPECT_EQ(QVL_SetMaxFaceNum(nullptr, 3), -2);
  EXPECT_EQ(QVL_EnableMultiThread(nullptr, 1), -2);
  EXPECT_EQ(QVL_EnableIrisDetectInAdvance(nullptr, 1), -2);
  EXPECT_EQ(QVL_VideoImageDiff(nullptr, 1), -2);
  EXPECT_EQ(QVL_EnableVideoFlip(nullptr, 1, 1), -2);
  EXPECT_EQ(QVL_ImageOffset(nullptr, 1, 1), -2);
  // The first three log before the check, the last three only for a valid handle.
  EXPECT_EQ(log.lines().size(), 3u);
}

TEST(Status, IndexBelowZeroMeansAllSlotsAndIndicesAboveAreIgnored) {
  uint8_t status[40];
  std::memset(status, 9, sizeof status);
  QVL_Set_Status(status, 1, -1);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(status[i], 1);
  EXPECT_EQ(status[32], 9);
  QVL_Set_Status(status, 3, 5);
  EXPECT_EQ(QVL_Get_Status(status, 5), 3);
  for (const int64_t i : {0, 31}) {
    QVL_Set_Status(status, 6, i);
    EXPECT_EQ(QVL_Get_Status(status, i), 6) << i;
  }
  EXPECT_EQ(QVL_Get_Status(status, -1), 0);
  QVL_Set_Status(status, 4, 32);
  EXPECT_EQ(status[32], 9);
  EXPECT_EQ(QVL_Get_Status(status, 32), 0);
}

TEST(Versions, ConfigVersionCarriesTheStyleNameAndOutlivesTheContext) {
  EXPECT_EQ(QVL_GetConfigVersion(nullptr), nullptr);
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  const ModuleVersion* v = QVL_GetConfigVersion(h);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->Version, "");
  std::strcpy(h->szStyleName, "Warm");
  v = QVL_GetConfigVersion(h);
  QVL_Release(h);
  EXPECT_STREQ(v->Version, "Warm");
  EXPECT_EQ((std::vector<int64_t>{v->lCodebase, v->lMajor, v->lMinor, v->lBuild}), (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_STREQ(v->BuildDate, QVL_GetIntegrateVersion(nullptr)->BuildDate);
  EXPECT_STREQ(v->CopyRight, QVL_GetIntegrateVersion(nullptr)->CopyRight);
}

TEST(Versions, TrackingVersionIsRebuiltFromTheTrackerRecord) {
  const pfqfFT_Version* t = Norvale_Face_Tracking_GetVersion();
  const ModuleVersion* v = QVL_GetFaceTrackingVersion();
  EXPECT_EQ(v->lCodebase, t->version[0]);
  EXPECT_EQ(v->lMajor, t->version[1]);
  EXPECT_EQ(v->lMinor, t->version[2]);
  EXPECT_EQ(v->lBuild, t->version[3]);
  EXPECT_EQ(v->Version, t->text);
  EXPECT_EQ(v->BuildDate, t->date);
  EXPECT_EQ(v->CopyRight, t->rights);
  EXPECT_EQ(QVL_GetFaceTrackingVersion(), v);
  EXPECT_EQ(QVL_GetTavrelVersion(), Norvale_Tavrel_GetVersion());
  EXPECT_EQ(QVL_GetFaceMaskVersion(), QDM_GetSkinMaskVersion());
}

}  // namespace

// The framework's memory wrappers: lengths round up to a multiple of 4, and a pool made through
// them is the memory manager's pool over the same buffer.
TEST(MemoryWrappers, LengthsRoundUpToFourAndPoolsAreTheManagersPools) {
  const struct { uint64_t n, want; } lengths[] = {
      {0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {(uint64_t{1} << 40) + 1, (uint64_t{1} << 40) + 4}};
  for (const auto& l : lengths) EXPECT_EQ(qvlJMemLength(l.n), l.want) << l.n;

  alignas(8) uint8_t buf[256];
  const MHandle pool = qvlJMemMgrCreate(buf + 3, 100);
  EXPECT_EQ(pool, static_cast<MHandle>(buf + 8));
  EXPECT_EQ(GetMaxAllocMemSize(pool), 56u);
  EXPECT_EQ(qvlJMemMgrCreate(buf, 32), nullptr);
  void* p = qvlJMemAlloc(pool, 8);
  EXPECT_NE(p, nullptr);
  qvlJMemMgrDestroy(pool);
  qvlJMemFree(pool, p);
  EXPECT_EQ(GetMaxAllocMemSize(pool), 56u);

  // The 2-D copy: rows at each side's pitch; nothing for a row width below 1.
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};
  uint8_t dst[8] = {};
  qvlJImgMemCpy(dst, 4, src, 3, 2, 2);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), (std::vector<uint8_t>{1, 2, 0, 0, 4, 5, 0, 0}));
  for (const int64_t row : {int64_t{0}, int64_t{-1}}) {
    uint8_t untouched[8] = {};
    qvlJImgMemCpy(untouched, 4, src, 3, row, 2);
    EXPECT_EQ(std::vector<uint8_t>(untouched, untouched + 8), std::vector<uint8_t>(8, 0)) << row;
  }
}
