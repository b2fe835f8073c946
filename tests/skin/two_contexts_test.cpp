// Two skin-mask contexts used at once on two threads, each with its worker pool, skin extractor
// and matting, give the bytes they give alone. Run under ThreadSanitizer with the "thread" label.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "qdm_fixture.h"

namespace {

using namespace qdmtest;

struct Job {
  const PhotoFace* face;
  uint32_t index;
  uint64_t flags;
};

// Mask, soften and whiten, complexion with ruddiness, foundation and bronzer, mend and
// reflector, each on the frame left by the one before.
std::vector<uint8_t> Filters(const Job& j) {
  Yuv444 pic;
  if (!LoadPhoto(j.face->file, &pic)) return {};
  Frame fr(j.index, pic);
  Ctx c(j.flags);
  if (c.initCode != 0) return {};
  QVL_POINT pts[16];
  std::copy(j.face->outline, j.face->outline + 16, pts);
  OutlineRef o{pts, 16};
  if (ResetOne(c, fr.img(), j.face->face, 0, &o) != 0) return {};
  QDM_SetSoftenLevel(c, 70);
  QDM_SetSkinWhiteLevel(c, 40);
  QDM_SetSkinComplexionLevel(c, 50, 30);
  QDM_SetSkinRuddyLevel(c, 40);
  QDM_SetSkinBronzerLevel(c, 30);
  QDM_SetSkinMendLevel(c, 60);
  QDM_SetReflectorLevel(c, 50);
  int32_t (*const filters[])(QdmSkinCtx*, const QDM_IMG*, QDM_IMG*) = {QDM_SkinSoften, QDM_SkinComplexion,
                                                                       QDM_SkinMend, QDM_ReflectorEffect};
  for (auto f : filters)
    if (f(c, fr.img(), fr.img()) != 0) return {};
  return fr.Bytes();
}

TEST(SkinContextsOnTwoThreads, EachGivesItsLoneBytes) {
  const Job jobs[] = {{&kAstronaut, QDM_IDX_YUV420VU, 0},
                      {&kHopper, QDM_IDX_YUYV, QDM_FLAG_VIDEO},
                      {&kHopper, QDM_IDX_YUV420VU, 0},
                      {&kAstronaut, QDM_IDX_YUYV, QDM_FLAG_VIDEO},
                      {&kHopper, QDM_IDX_YUV420VU, QDM_FLAG_MATTING},
                      {&kAstronaut, QDM_IDX_YUYV, QDM_FLAG_VIDEO | QDM_FLAG_MATTING}};
  std::vector<uint8_t> lone[6];
  for (int k = 0; k < 6; ++k) {
    lone[k] = Filters(jobs[k]);
    ASSERT_FALSE(lone[k].empty()) << k;
  }
  for (const auto& [a, b] : {std::pair{0, 1}, std::pair{2, 3}, std::pair{1, 1}, std::pair{0, 2}, std::pair{4, 5},
                             std::pair{4, 4}, std::pair{5, 1}}) {
    std::vector<uint8_t> got[2];
    // Copied in: clang before 16 cannot capture a structured binding.
    std::thread ta([&, a = a] { got[0] = Filters(jobs[a]); });
    std::thread tb([&, b = b] { got[1] = Filters(jobs[b]); });
    ta.join();
    tb.join();
    EXPECT_TRUE(got[0] == lone[a]) << "job " << a << " beside job " << b;
    EXPECT_TRUE(got[1] == lone[b]) << "job " << b << " beside job " << a;
  }
}

}  // namespace
