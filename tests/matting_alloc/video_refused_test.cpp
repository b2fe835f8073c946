// The skin extractor's video form under refused allocations. The program wraps MMemAlloc (see
// tests/CMakeLists.txt), so a test can refuse any one allocation of a call by its index, also
// those no pool could make fail because larger ones before them have been given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "matting/matting_test_util.h"
#include "norvale/qse.h"

extern "C" void* __real_MMemAlloc(MHandle h, uint64_t n);

namespace {

long g_refuseIndex = -1;  // the allocation of this index answers null
long g_count = 0;         // allocations since the index was set

}  // namespace

extern "C" void* __wrap_MMemAlloc(MHandle h, uint64_t n) {
  if (g_refuseIndex >= 0 && g_count++ == g_refuseIndex) return nullptr;
  return __real_MMemAlloc(h, n);
}

namespace {

using namespace matting_test;

// Faces that drift across four frames, so that every frame's output depends on the tracks.
struct Stream {
  std::vector<Frame> frames;
  std::vector<std::vector<QVL_RECT>> rects;
};

Stream driftingFaces(int faces) {
  Stream s;
  const int W = 320, H = 240;
  for (int k = 0; k < 4; ++k) {
    YuvPlanes p = syntheticFace(W, H, 110 + 3 * k, 120, 45, 60, 10 + k);
    std::vector<QVL_RECT> r{{110 + 3 * k - 40, 70, 110 + 3 * k + 40, 165}};
    if (faces == 2) {
      const YuvPlanes q = syntheticFace(W, H, 250, 100 + 2 * k, 30, 40, 20 + k);
      for (size_t i = 0; i < p.y.size(); ++i)
        if (q.u[i] < 140) p.y[i] = q.y[i], p.u[i] = q.u[i], p.v[i] = q.v[i];
      r.push_back({222, 70 + 2 * k, 278, 132 + 2 * k});
    }
    s.frames.push_back(makeYuyv(p));
    s.rects.push_back(r);
  }
  return s;
}

struct StreamRun {
  std::vector<int32_t> codes;
  std::vector<std::vector<uint8_t>> masks;
};

// Frames 0..3 on a fresh handle; the frame `refused` (if any) is given once more with allocation
// `index` refused before it is given again.
StreamRun runStream(const Stream& s, int refused, long index, bool* hit) {
  StreamRun out;
  QseHandle* h = nullptr;
  EXPECT_EQ(QSE_Create(nullptr, &h), 0);
  Mask m(160, 120);
  for (int k = 0; k < 4; ++k) {
    std::vector<QVL_RECT> rects = s.rects[k];
    std::vector<int64_t> rolls(rects.size(), 0);
    VmskdFaceList faces{rects.data(), rolls.data(), nullptr, static_cast<int64_t>(rects.size())};
    if (k == refused) {
      g_count = 0, g_refuseIndex = index;
      out.codes.push_back(QSE_Video_SkinExtract(h, &s.frames[k].img, &faces, &m.m));
      g_refuseIndex = -1;
      *hit = g_count > index;
    }
    out.codes.push_back(QSE_Video_SkinExtract(h, &s.frames[k].img, &faces, &m.m));
    out.masks.push_back(m.buf);
  }
  QSE_Release(h);
  return out;
}

// A refused allocation anywhere in a video frame answers the memory code and leaves the tracks
// as the frame before left them: given the frame again with memory, the handle goes on as one
// that never saw the refused call. Refusals after the faces were matted used to leave the
// previous merged mask and rectangles of the refused frame, but neither its held masks nor its
// output, so the frames after it came out otherwise.
TEST(VideoRefused, ARefusedFrameLeavesTheTracksOfTheFrameBefore) {
  for (int faces : {1, 2}) {
    const Stream s = driftingFaces(faces);
    bool hit = false;
    const StreamRun ref = runStream(s, -1, 0, &hit);
    ASSERT_EQ(ref.codes, std::vector<int32_t>(4, 0)) << faces;
    for (int refused : {0, 1, 2}) {
      int refusals = 0;
      for (long k = 0;; ++k) {
        const StreamRun r = runStream(s, refused, k, &hit);
        if (!hit) break;
        ++refusals;
        EXPECT_EQ(r.codes[refused], VMSKD_ERR_MEMORY) << faces << " faces, frame " << refused << ", allocation " << k;
        for (int f = refused; f < 4; ++f) {
          EXPECT_EQ(r.codes[f + 1], 0);
          EXPECT_TRUE(r.masks[f] == ref.masks[f])
              << faces << " faces, frame " << refused << ", allocation " << k << ": frame " << f << " differs";
        }
      }
      EXPECT_GT(refusals, 10) << faces << " faces, frame " << refused;
    }
  }
}

}  // namespace
