// The process-heap bytes an engine holds, counted at the memory manager: a camera keeps one
// engine open for hours, so what a session holds must not grow from frame to frame, and closing
// the camera must give all of it back, also after an allocation the heap refused. Growth held
// until release is no leak at exit, so the leak checker does not see it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "common/photo_frames.h"
#include "norvale/mmem.h"
#include "norvale/norvale_engine.h"
#include "norvale/qvl.h"

extern "C" void* __real_MMemAlloc(MHandle h, uint64_t n);
extern "C" void __real_MMemFree(MHandle h, void* p);
extern "C" void* __real_MMemRealloc(MHandle h, void* p, uint64_t n);

namespace {
// Heap allocation number g_refuse (counted on every thread from the last reset) answers null.
std::atomic<int64_t> g_refuse{-1};
std::atomic<int64_t> g_allocations{0};
// Bytes asked for, by live block: the allocator's usable sizes of equal requests differ with the
// free block each one is cut from.
std::mutex g_lock;
std::unordered_map<void*, uint64_t>* g_live = new std::unordered_map<void*, uint64_t>;
int64_t g_heapBytes = 0;
void Add(void* p, uint64_t n) {
  const std::lock_guard<std::mutex> lock(g_lock);
  (*g_live)[p] = n;
  g_heapBytes += static_cast<int64_t>(n);
}
void Drop(void* p) {
  const std::lock_guard<std::mutex> lock(g_lock);
  const auto it = g_live->find(p);
  if (it == g_live->end()) return;
  g_heapBytes -= static_cast<int64_t>(it->second);
  g_live->erase(it);
}
int64_t HeapBytes() {
  const std::lock_guard<std::mutex> lock(g_lock);
  return g_heapBytes;
}
}  // namespace

extern "C" void* __wrap_MMemAlloc(MHandle h, uint64_t n) {
  if (!h && g_allocations.fetch_add(1) == g_refuse.load()) return nullptr;
  void* p = __real_MMemAlloc(h, n);
  if (!h && p) Add(p, n);
  return p;
}
extern "C" void __wrap_MMemFree(MHandle h, void* p) {
  if (!h && p) Drop(p);
  __real_MMemFree(h, p);
}
extern "C" void* __wrap_MMemRealloc(MHandle h, void* p, uint64_t n) {
  void* q = __real_MMemRealloc(h, p, n);
  if (!h && (q || n == 0)) {
    if (p) Drop(p);
    if (q) Add(q, n);
  }
  return q;
}

namespace {

using photo_frames::Nv21;

struct Step {
  const Nv21* frame;
  QDE_PROPERTY property;  // set before the frame
  bool capture;           // the frame taken as a photo instead of a preview
};

// One round of a camera session: the face steady, levels moved by the user, the camera switched
// to another size, the face gone and back, two faces, a photo taken in between.
std::vector<Step> Round(const Nv21& small, const Nv21& large, const Nv21& none, const Nv21& two) {
  std::vector<Step> steps;
  const QDE_PROPERTY all{60, 40, 50, 50, QDE_FEATURE_ALL};
  for (int i = 0; i < 4; ++i) steps.push_back({&small, all, false});
  for (int i = 0; i < 6; ++i)
    steps.push_back({&small, {i * 20, 100 - i * 20, i * 17, 100 - i * 17, i % 3 ? QDE_FEATURE_ALL : QDE_FEATURE_SKIN_SOFTEN}, false});
  for (int i = 0; i < 3; ++i) steps.push_back({&large, all, false});
  steps.push_back({&large, all, true});
  for (int i = 0; i < 3; ++i) steps.push_back({&none, all, false});
  for (int i = 0; i < 3; ++i) steps.push_back({&two, all, false});
  steps.push_back({&small, all, true});
  for (int i = 0; i < 3; ++i) steps.push_back({&small, all, false});
  return steps;
}

// A camera buffer of its own for each frame, beautified in place.
struct Buffer {
  explicit Buffer(const Nv21& frame) : y(frame.y), vu(frame.vu), f(frame.f) {
    f.ppu8Plane[0] = y.data();
    f.ppu8Plane[1] = f.ppu8Plane[2] = vu.data();
  }
  std::vector<uint8_t> y, vu;
  QSVL_OFFSCREEN f;
};

// The faces found.
int Preview(NDE_ENGINE e, const Nv21& frame) {
  Buffer b(frame);
  QDE_PROCESS_RESULT r{};
  r.stOffscreen = b.f;
  NorvaleDetectEngine_Process(e, &b.f, &r);
  return r.i32FaceNum;
}

int64_t Capture(NDE_ENGINE e, const Nv21& frame) {
  Buffer b(frame);
  return NorvaleDetectEngine_BeautyForCapture(e, &b.f, &b.f);
}

int64_t RunRound(NDE_ENGINE e, const std::vector<Step>& steps, int* faces) {
  for (const Step& s : steps) {
    EXPECT_EQ(NorvaleDetectEngine_SetProperty(e, &s.property), QDE_OK);
    if (s.capture) {
      EXPECT_EQ(Capture(e, *s.frame), QDE_OK);
    } else {
      *faces += Preview(e, *s.frame);
    }
  }
  return HeapBytes();
}

photo_frames::RgbImage Grey(int w, int h) {
  photo_frames::RgbImage im;
  im.width = w, im.height = h;
  im.rgb.assign(static_cast<size_t>(w) * h * 3, 90);
  return im;
}

class SessionHeap : public ::testing::TestWithParam<int32_t> {};

TEST_P(SessionHeap, HoldsTheSameBytesRoundAfterRoundAndGivesThemAllBack) {
  const auto astronaut = photo_frames::TestPhoto("astronaut.png"), grace = photo_frames::TestPhoto("grace_hopper.jpg");
  const Nv21 small = photo_frames::ToNv21(photo_frames::CentredSquare(astronaut, 320, 240));
  const Nv21 large = photo_frames::ToNv21(photo_frames::CentredSquare(grace, 480, 360));
  const Nv21 none = photo_frames::ToNv21(Grey(320, 240));
  photo_frames::RgbImage pair = Grey(480, 240);
  const photo_frames::RgbImage a = photo_frames::Stretch(astronaut, 240, 240), g = photo_frames::Stretch(grace, 240, 240);
  for (int y = 0; y < 240; ++y) {
    std::memcpy(pair.rgb.data() + static_cast<size_t>(y) * 480 * 3, a.pixel(0, y), 240 * 3);
    std::memcpy(pair.rgb.data() + (static_cast<size_t>(y) * 480 + 240) * 3, g.pixel(0, y), 240 * 3);
  }
  const Nv21 two = photo_frames::ToNv21(pair);
  const std::vector<Step> steps = Round(small, large, none, two);

  const int64_t before = HeapBytes();
  NDE_ENGINE e = nullptr;
  const QDE_PARAMETERS p{QDE_FEATURE_ALL, 4, 4, 60, 40, 50, 50, GetParam(), {0, 0, 0}};
  ASSERT_EQ(NorvaleDetectEngine_Init(&e, &p), QDE_OK);
  ASSERT_NE(NorvaleDetectEngine_GetVersion(e), nullptr);
  int faces = 0;
  const int64_t warm = RunRound(e, steps, &faces);
  EXPECT_GT(faces, 0) << "the session tracks faces";
  for (int r = 1; r < 5; ++r) {
    faces = 0;
    EXPECT_EQ(RunRound(e, steps, &faces), warm) << "round " << r;
    EXPECT_GT(faces, 0) << "round " << r;
  }
  EXPECT_EQ(NorvaleDetectEngine_UnInit(e), QDE_OK);
  EXPECT_EQ(HeapBytes(), before) << "bytes the closed engine kept";
}

INSTANTIATE_TEST_SUITE_P(PreviewModes, SessionHeap, ::testing::Values(0, 1));

int ThreadCount() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  int n = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "Threads:", 8) == 0) n = std::atoi(line + 8);
  std::fclose(f);
  return n;
}

// A joined thread may leave the count a moment after its join. An emulator's own threads come and
// go, so the count only must not stay above the figure.
int ThreadsSettledAt(int want) {
  int n = ThreadCount();
  for (int k = 0; k < 200 && n > want; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = ThreadCount();
  }
  return n;
}

// Opening and closing the camera, with or without frames, keeps no bytes and no worker threads.
TEST(EngineCycles, OpenAndCloseKeepNoBytesAndNoThreads) {
  const Nv21 small = photo_frames::ToNv21(photo_frames::CentredSquare(photo_frames::TestPhoto("astronaut.png"), 320, 240));
  const int64_t before = HeapBytes();
  int threads = 0;  // counted after the first cycle: a sanitizer may start a thread of its own then
  for (int c = 0; c < 40; ++c) {
    NDE_ENGINE e = nullptr;
    const QDE_PARAMETERS p{QDE_FEATURE_ALL, 4, 4, 60, 40, 50, 50, c % 2, {0, 0, 0}};
    ASSERT_EQ(NorvaleDetectEngine_Init(&e, &p), QDE_OK);
    for (int i = 0; i < (c + 1) % 3; ++i) Preview(e, small);
    ASSERT_EQ(NorvaleDetectEngine_UnInit(e), QDE_OK);
    ASSERT_EQ(HeapBytes(), before) << "cycle " << c;
    if (c == 0) threads = ThreadCount();
    ASSERT_LE(ThreadsSettledAt(threads), threads) << "cycle " << c;
  }
}

// A phone short of memory: every heap allocation of a session (open, two preview frames, a
// photo, close) refused in turn. The session must go on without a fault, a refused open must
// leave no handle, and what a refusal leaves behind must still be given back at close.
class RefusedHeap : public ::testing::TestWithParam<int32_t> {};

TEST_P(RefusedHeap, EachAllocationRefusedInTurnLeavesNothingBehind) {
  const Nv21 small = photo_frames::ToNv21(photo_frames::CentredSquare(photo_frames::TestPhoto("astronaut.png"), 320, 240));
  const QDE_PARAMETERS p{QDE_FEATURE_ALL, 4, 4, 60, 40, 50, 50, GetParam(), {0, 0, 0}};
  const int64_t before = HeapBytes();
  int64_t refusedOpens = 0;
  // The session with heap allocation number `refuse` refused (-1: none).
  auto session = [&](int64_t refuse, int* faces, int64_t* captured) {
    g_allocations = 0;
    g_refuse = refuse;
    NDE_ENGINE e = &refusedOpens;
    if (NorvaleDetectEngine_Init(&e, &p) != QDE_OK) {
      EXPECT_EQ(e, &refusedOpens) << "a refused open wrote the handle, refused allocation " << refuse;
      ++refusedOpens;
    } else {
      *faces = Preview(e, small);
      *faces += Preview(e, small);
      *captured = Capture(e, small);
      EXPECT_EQ(NorvaleDetectEngine_UnInit(e), QDE_OK);
    }
    g_refuse = -1;
  };
  int faces = 0;
  int64_t captured = -1;
  session(-1, &faces, &captured);
  EXPECT_EQ(faces, 2);
  EXPECT_EQ(captured, QDE_OK);
  const int64_t total = g_allocations.load();
  ASSERT_GT(total, 100);
  for (int64_t k = 0; k < total; ++k) {
    session(k, &faces, &captured);
    ASSERT_EQ(HeapBytes(), before) << "refused allocation " << k;
  }
  EXPECT_GT(refusedOpens, 0);
}

INSTANTIATE_TEST_SUITE_P(PreviewModes, RefusedHeap, ::testing::Values(0, 1));

// A photo taken while the heap refuses one of its allocations is answered with a memory code or
// success, and the engine is not left the worse for it: the next photo, with the heap whole again,
// comes out byte for byte as before.
TEST(RefusedCapture, EachRefusedAllocationLeavesTheNextPhotoWhole) {
  const Nv21 small = photo_frames::ToNv21(photo_frames::CentredSquare(photo_frames::TestPhoto("astronaut.png"), 320, 240));
  const QDE_PARAMETERS p{QDE_FEATURE_ALL, 4, 4, 60, 40, 50, 50, 0, {0, 0, 0}};
  NDE_ENGINE e = nullptr;
  ASSERT_EQ(NorvaleDetectEngine_Init(&e, &p), QDE_OK);
  Buffer whole(small);
  g_allocations = 0;
  ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(e, &whole.f, &whole.f), QDE_OK);
  ASSERT_NE(whole.y, small.y) << "the photo is beautified";
  const int64_t total = g_allocations.load();
  ASSERT_GT(total, 100);
  for (int64_t k = 0; k < total; ++k) {
    Buffer refused(small);
    g_allocations = 0;
    g_refuse = k;
    const int64_t rc = NorvaleDetectEngine_BeautyForCapture(e, &refused.f, &refused.f);
    g_refuse = -1;
    EXPECT_TRUE(rc == QDE_OK || rc == QDE_ERR_NO_MEMORY || rc == QVL_ERR_NO_MEMORY)
        << "refused allocation " << k << ": " << rc;
    Buffer next(small);
    ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(e, &next.f, &next.f), QDE_OK) << "after refused allocation " << k;
    EXPECT_TRUE(next.y == whole.y && next.vu == whole.vu) << "after refused allocation " << k;
  }
  EXPECT_EQ(NorvaleDetectEngine_UnInit(e), QDE_OK);
}

}  // namespace
