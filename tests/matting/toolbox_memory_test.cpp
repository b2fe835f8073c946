// The toolbox functions that allocate, run in pools of every size from too small to enough:
// each either succeeds or answers the memory code, and in both cases gives back everything it
// took (what it hands out on success is freed by the test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/sweep_random.h"
#include "matting_test_util.h"
#include "norvale/mmem.h"
#include "norvale/vmskd.h"

namespace {

struct Case {
  std::string name;
  // Runs the function in pool h; returns its code after freeing what it handed out.
  std::function<int32_t(MHandle)> run;
};

// Each case gets a fresh pool that grows until the first success. On the way the function runs out
// of memory at different points, which exercises its clean-up after each of them. The shared
// inputs are made outside the pool, so a change in the pool comes from the case alone.
TEST(MattingToolboxMemory, EveryAllocationFailureIsReportedAndLeavesThePoolWhole) {
  SweepRandom rnd(2);
  const int W = 24, H = 18;
  std::vector<uint8_t> bgrBytes(static_cast<size_t>(3 * W) * H), yuyvBytes(static_cast<size_t>(2 * W) * H);
  for (auto& b : bgrBytes) b = static_cast<uint8_t>(rnd(0, 255));
  for (auto& b : yuyvBytes) b = static_cast<uint8_t>(rnd(0, 255));
  const VmskdImage bgr{VMSKD_FMT_BGR, W, H, {bgrBytes.data()}, {3 * W}};
  const VmskdImage yuyv{VMSKD_FMT_YUYV, W, H, {yuyvBytes.data()}, {2 * W}};
  VmskdPlane* mask = qfvideomskd_CreateImg(nullptr, W, H, 8, 1);
  VmskdPlane* colour = qfvideomskd_CreateImg(nullptr, W, H, 8, 3);
  VmskdPlane* labels = qfvideomskd_CreateImg(nullptr, W, H, 8, 1);
  VmskdPlane* wide = qfvideomskd_CreateImg(nullptr, W, H, 32, 1);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      mask->rows[y][x] = rnd(0, 2) ? 255 : 0;
      // The same 0 and 255 pattern in 32-bit form, as input for the labelling and the hole
      // filling.
      reinterpret_cast<int32_t*>(wide->rows[y])[x] = mask->rows[y][x];
      for (int c = 0; c < 3; ++c) colour->rows[y][3 * x + c] = static_cast<uint8_t>(rnd(0, 255));
    }
  VmskdMask src{};
  ASSERT_EQ(qfvideomskd_MskCreate(nullptr, &src, W, H), 0);

  std::vector<Case> cases = {
      {"Histgram_3Chnls",
       [&](MHandle h) {
         VmskdHist2 hist{16, 0, 0, nullptr, nullptr};
         const int32_t rc = qfvideomskd_GetHistgram(h, &bgr, mask, 255, 0, &hist);
         // Only a success hands out the two count arrays. After a failure nothing is freed here,
         // so an array the function kept would show up in the pool check.
         if (rc == 0) MMemFree(h, hist.fgCounts), MMemFree(h, hist.bgCounts);
         return rc;
       }},
      {"Histo_YUYV",
       [&](MHandle h) {
         VmskdHist2 hist{32, 0, 0, nullptr, nullptr};
         const int32_t rc = qfvideomskd_Histo_YUYV(h, &yuyv, mask, 255, 0, &hist);
         if (rc == 0) MMemFree(h, hist.fgCounts), MMemFree(h, hist.bgCounts);
         return rc;
       }},
      {"Histo_YUYV_Trilinear",
       [&](MHandle h) {
         VmskdHist2 hist{32, 0, 0, nullptr, nullptr};
         const int32_t rc = qfvideomskd_Histo_YUYV_Trilinear(h, &yuyv, mask, 255, 0, &hist);
         if (rc == 0) MMemFree(h, hist.fgCounts), MMemFree(h, hist.bgCounts);
         return rc;
       }},
      {"HistCreate",
       [&](MHandle h) {
         VmskdHist3 hist{4, 16, 16, 0, nullptr};
         const int32_t rc = qfvideomskd_HistCreate(h, &hist);
         qfvideomskd_HistRelease(h, &hist);
         return rc;
       }},
      {"KmeansInitial_local",
       [&](MHandle h) {
         // The result goes to the stack, so there is nothing to free and the pool must be whole as
         // soon as the call returns.
         int32_t c[9];
         return qfvideomskd_KmeansInitial_local(h, colour, mask, 3, c);
       }},
      {"KmeansNew", [&](MHandle h) { return qfvideomskd_KmeansNew(h, colour, 3, labels); }},
      {"Dilate_cross",
       [&](MHandle h) {
         // The plane is created with a null handle, not from h, so the pool serves only the
         // working memory of the dilation. It is made anew for each run because the call works in
         // place.
         VmskdPlane* p = qfvideomskd_CreateImg(nullptr, W, H, 8, 1);
         const int32_t rc = qfvideomskd_Dilate_cross(h, p, 1);
         qfvideomskd_ReleaseImg(nullptr, &p);
         return rc;
       }},
      {"MskCpy",
       [&](MHandle h) {
         VmskdMask d{};
         const int32_t rc = qfvideomskd_MskCpy(h, &src, &d);
         qfvideomskd_MskRelease(h, &d);
         return rc;
       }},
      {"ImgCreate NV",
       [&](MHandle h) {
         VmskdImage d{};
         const int32_t rc = qfvideomskd_ImgCreate(h, &d, VMSKD_FMT_YUV420LP, W, H);
         qfvideomskd_ImgRelease(h, &d);  // also what a failed creation attached
         return rc;
       }},
      {"ImgLocZoom BGR",
       [&](MHandle h) {
         const QVL_RECT r{2, 2, 20, 16};
         VmskdImage d{};
         const int32_t rc = qfvideomskd_ImgLocZoom(h, &bgr, &r, &d, 2.0f);
         qfvideomskd_ImgRelease(h, &d);
         return rc;
       }},
      {"Connectivity_labeling2",
       [&](MHandle h) {
         VmskdPlane* out = qfvideomskd_CreateImg(nullptr, W, H, 32, 1);
         VmskdRegion* regions = nullptr;
         const int32_t rc = qfvideomskd_Connectivity_labeling2(h, wide, 0, out, &regions);
         // regions starts as null, so this frees either the array handed out or nothing.
         MMemFree(h, regions);
         qfvideomskd_ReleaseImg(nullptr, &out);
         // A result of zero or more is the number of regions, not a code. It is mapped to 0
         // because the loop below accepts only 0 and the memory code: 3 regions become 0, while a
         // negative code passes through.
         return rc < 0 ? rc : 0;
       }},
      {"Region_Filling",
       [&](MHandle h) {
         VmskdPlane* p = qfvideomskd_CreateImg(nullptr, W, H, 32, 1);
         // The filling changes its plane in place, so it gets a copy. Otherwise the runs in later
         // pools would start from an already filled plane. Both planes have the same dimensions
         // and depth, so wide->size fits.
         std::memcpy(p->data, wide->data, static_cast<size_t>(wide->size));
         const int32_t rc = qfvideomskd_Region_Filling(h, p, 0);
         qfvideomskd_ReleaseImg(nullptr, &p);
         return rc;
       }},
  };
  // The rotation picker answers its rotation's memory code: a success hands out both planes the
  // chosen rotation makes (a free one also makes the position map).
  for (const int64_t roll : {90, 180, 270, 30})
    cases.push_back({"RotateImg " + std::to_string(roll), [&, roll](MHandle h) {
                       // roll is captured by value because the lambda runs after the loop variable
                       // is gone. The shared inputs are captured by reference and outlive every
                       // run.
                       VmskdPlane *out = nullptr, *map = nullptr;
                       int32_t rc = qfvideomskd_RotateImg(h, mask, roll, &out, &map, 5);
                       // A success without its planes becomes a code the loop does not accept, so
                       // it fails the test instead of ending the search as a success. A roll of 90
                       // needs only out, a roll of 30 also needs map.
                       if (rc == 0 && (!out || (roll == 30 && !map))) rc = VMSKD_ERR_VALUE;
                       // Unlike the planes created with a null handle, these two came from the
                       // pool and must go back to it before the check.
                       qfvideomskd_ReleaseImg(h, &out);
                       qfvideomskd_ReleaseImg(h, &map);
                       return rc;
                     }});
  // The two matting drivers on a small synthetic face crop.
  const matting_test::Frame crop = matting_test::makeYuyv(matting_test::syntheticFace(40, 48, 20, 24, 13, 16, 7));
  VmskdFace face{};
  // The rectangle encloses the face drawn above: 20 - 13 and 20 + 13 give 7 and 33 across, 24 - 16
  // and 24 + 16 give 8 and 40 down.
  face.rect = QVL_RECT{7, 8, 33, 40};
  std::vector<Case> all = cases;
  all.push_back({"Facematting_Img", [&](MHandle h) {
                   VmskdPlane* out = qfvideomskd_CreateImg(nullptr, 40, 48, 8, 1);
                   const int32_t rc = qfvideomskd_Facematting_Img(h, &crop.img, &face, out, 0);
                   qfvideomskd_ReleaseImg(nullptr, &out);
                   return rc;
                 }});
  all.push_back({"FaceMatting_video", [&](MHandle h) {
                   VmskdPlane* out = qfvideomskd_CreateImg(nullptr, 40, 48, 8, 1);
                   const int32_t rc = qfvideomskd_FaceMatting_video(h, &crop.img, &face, nullptr, nullptr, out);
                   qfvideomskd_ReleaseImg(nullptr, &out);
                   return rc;
                 }});
  std::vector<uint8_t> arena(4u << 20);
  for (const Case& c : all) {
    bool failed = false, succeeded = false;
    // The step is 64 bytes up to a size of 2048 and then about 3 percent of the size, for example
    // 32768 bytes at 1 MiB. Small pools are tried finely, and the 4 MiB arena is still reached in
    // a few hundred runs.
    for (uint64_t size = 256; size <= arena.size() && !succeeded; size += std::max<uint64_t>(64, size / 32)) {
      MHandle pool = MMemMgrCreate(arena.data(), size);
      ASSERT_NE(pool, nullptr);
      // Read after the pool is set up, so the manager's own share is already taken off and the
      // value can be compared directly after the run.
      const uint64_t before = GetMaxAllocMemSize(pool);
      const int32_t rc = c.run(pool);
      // Any other code ends the whole test, since a lack of memory must not be reported as a
      // different error.
      ASSERT_TRUE(rc == 0 || rc == VMSKD_ERR_MEMORY) << c.name << " pool " << size << " code " << rc;
      (rc == 0 ? succeeded : failed) = true;
      EXPECT_EQ(GetMaxAllocMemSize(pool), before) << c.name << " pool " << size << " code " << rc;
      MMemMgrDestroy(pool);
    }
    // The smallest pools must be too small. A case that never failed would not have tested its
    // failure path, for instance because it took nothing from the pool.
    EXPECT_TRUE(failed) << c.name;
    EXPECT_TRUE(succeeded) << c.name;
  }
  qfvideomskd_MskRelease(nullptr, &src);
  for (VmskdPlane** p : {&mask, &colour, &labels, &wide}) qfvideomskd_ReleaseImg(nullptr, p);
}

}  // namespace
