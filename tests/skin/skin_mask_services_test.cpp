// Skin-mask services no other test reaches: the version records, the histogram splat against
// its trilinear rule, the mask-to-image view, face matting's codes by image format, the
// detection's refusals, and every allocation of a mask-and-soften run failing in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/page_buffer.h"
#include "common/test_pool.h"
#include "common/sweep_random.h"
#include "qdm_fixture.h"
#include "skin/qdm_internal.h"

namespace {

using namespace qdmtest;

TEST(QdmVersions, TextsAreMakerModuleAndTheFourNumbers) {
  struct Getter {
    const char* name;
    const ModuleVersion* (*fn)();
  };
  std::string maker;
  for (const Getter& g : {Getter{"dermora", QDM_GetDermoraVersion}, Getter{"mask", QDM_GetSkinMaskVersion},
                          Getter{"soften", QDM_GetSkinSoftenVersion}, Getter{"bright", QDM_GetSkinBrightVersion},
                          Getter{"foundation", QDM_GetFoundationVersion}, Getter{"bronzer", QDM_GetSkinBronzerVersion},
                          Getter{"mend", QDM_GetSkinMendVersion}}) {
    SCOPED_TRACE(g.name);
    const ModuleVersion* v = g.fn();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, g.fn()) << "one static record";
    ASSERT_NE(v->Version, nullptr);
    ASSERT_NE(v->BuildDate, nullptr);
    ASSERT_NE(v->CopyRight, nullptr);
    EXPECT_GT(std::strlen(v->BuildDate), 0u);
    EXPECT_GT(std::strlen(v->CopyRight), 0u);
    const std::string text = v->Version;
    const size_t a = text.find('_'), b = text.find('_', a + 1);
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_GT(a, 0u);
    EXPECT_GT(b, a + 1) << "an empty module name";
    const std::string numbers = std::to_string(v->lCodebase) + "." + std::to_string(v->lMajor) + "." +
                                std::to_string(v->lMinor) + "." + std::to_string(v->lBuild);
    EXPECT_EQ(text.substr(b + 1), numbers) << text;
    if (maker.empty()) maker = text.substr(0, a);
    EXPECT_EQ(text.substr(0, a), maker) << "one maker for the library";
  }
  QDM_SaveSkinMask();  // takes no action
}

// The splat's corners and weights as the rule states them: per axis the two bin centres
// around the value, a low one only above 0, a high one only below 256.
TEST(MaskGrowth, SplatFollowsTheTrilinearRuleInsideTheHistogram) {
  ASSERT_EQ(DM31SkinMaskHistoLen(), 1024);
  struct Corner {
    int bin, weight;
  };
  auto corners = [](int v, int half) {
    const int B = (v + half) & ~(2 * half - 1), c0 = B - half, c1 = B + half;
    std::vector<Corner> out;
    if (c0 > 0) out.push_back({c0 / (2 * half), c1 - v});
    if (c1 < 256) out.push_back({c1 / (2 * half), v - c0});
    return out;
  };
  SweepRandom rnd(51);
  PageEndBuffer hb(1024 * sizeof(int64_t));  // a bin past the end faults
  auto* hist = reinterpret_cast<int64_t*>(hb.data());
  std::vector<int64_t> want(1024, 0);
  std::fill_n(hist, 1024, 0);
  const int edges[] = {0, 1, 7, 8, 9, 31, 32, 33, 247, 248, 249, 255};
  for (int round = 0; round < 3000; ++round) {
    const int Y = round < 1728 ? edges[round % 12] : rnd(0, 255);
    const int U = round < 1728 ? edges[(round / 12) % 12] : rnd(0, 255);
    const int V = round < 1728 ? edges[(round / 144) % 12] : rnd(0, 255);
    const uint64_t w = uint64_t(rnd(0, 255));
    int64_t best = 0;
    for (const Corner& y : corners(Y, 32))
      for (const Corner& u : corners(U, 8))
        for (const Corner& v : corners(V, 8)) {
          int64_t& h = want[size_t(256 * y.bin + 16 * u.bin + v.bin)];
          h += int64_t(w * uint64_t(y.weight * u.weight * v.weight) >> 14);
          best = std::max(best, h);
        }
    ASSERT_EQ(DM31SkinHistoSpread(uint32_t(Y << 16 | U << 8 | V), hist, w), best) << Y << "," << U << "," << V;
  }
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(hist[i], want[size_t(i)]) << "bin " << i;
}

TEST(MaskToolkit, MaskToImageViewsTheSamePlane) {
  DM31_MASK m{};
  ASSERT_EQ(DM31MaskCreate(nullptr, &m, 13, 7), 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) m.pu8Data[y * m.i64Pitch + x] = uint8_t(x * 16 + y);
  DM31_IMG img;
  std::memset(&img, 0xFF, sizeof img);
  DM31Mask2Img(&m, &img);
  EXPECT_EQ(img.u32Format, DM31_FMT_Y);
  EXPECT_EQ(img.i32Width, 13);
  EXPECT_EQ(img.i32Height, 7);
  EXPECT_EQ(img.i32Pitch, 16);
  EXPECT_EQ(img.pu8Data, m.pu8Data);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(DM31ImgGetY(&img, x, y), uint32_t(x * 16 + y));
  DM31Mask2Img(nullptr, &img);
  DM31Mask2Img(&m, nullptr);
  DM31MaskRelease(nullptr, &m);
}

// Face matting maps the image code and hands the rest to the extractor, which takes YUYV,
// NV12 and NV21 only: other planar codes come back as its format error, codes without a
// mapping as -101; a valid rectangle is set only on success.
TEST(FaceMatting, CodesByImageFormat) {
  const Yuv444 skin = Flat(96, 80, 150, 110, 155);
  const QVL_RECT face{24, 16, 72, 68};
  struct Case {
    uint32_t index;
    int32_t want;  // 1: any code but the format errors
  };
  for (const Case& k : {Case{QDM_IDX_YUYV, 1}, Case{QDM_IDX_YUV420LP, 1}, Case{QDM_IDX_YUV420VU, 1},
                        Case{QDM_IDX_YUV420Planar, VMSKD_ERR_FORMAT}, Case{QDM_IDX_YUV422Planar, VMSKD_ERR_FORMAT},
                        Case{QDM_IDX_Y, DM31_ERR_FORMAT}, Case{QDM_IDX_UYVY, DM31_ERR_FORMAT}}) {
    SCOPED_TRACE(k.index);
    Frame fr(k.index, skin);
    const DM31_IMG img = QDM_TransToInteriorImgFmt(fr.img());
    DM31_MASK m{};
    ASSERT_EQ(DM31MaskCreate(nullptr, &m, 48, 40), 0);
    const int32_t rc = DM31SkinExtractInRects(nullptr, nullptr, &img, &face, 1, nullptr, nullptr, &m);
    if (k.want == 1) {
      EXPECT_NE(rc, DM31_ERR_FORMAT);
      EXPECT_NE(rc, VMSKD_ERR_FORMAT);
    } else {
      EXPECT_EQ(rc, k.want);
    }
    if (rc == 0) {
      EXPECT_EQ(m.rcValid.right, 48);
      EXPECT_EQ(m.rcValid.bottom, 40);
    } else {
      EXPECT_EQ(m.rcValid.right, 0) << "a failed extract set the whole-mask rectangle";
    }
    DM31MaskRelease(nullptr, &m);
  }
  // No face with a video handle: the extractor's answer, the mask untouched.
  Frame fr(QDM_IDX_YUYV, skin);
  const DM31_IMG img = QDM_TransToInteriorImgFmt(fr.img());
  QseHandle* qse = nullptr;
  ASSERT_EQ(QSE_Create(nullptr, &qse), 0);
  DM31_MASK m{};
  ASSERT_EQ(DM31MaskCreate(nullptr, &m, 48, 40), 0);
  std::memset(m.pu8Data, 0x33, size_t(m.i64Pitch * m.i64Height));
  EXPECT_EQ(DM31SkinExtractInRects(nullptr, qse, &img, nullptr, 0, nullptr, nullptr, &m), VMSKD_ERR_NULL);
  EXPECT_EQ(m.pu8Data[0], 0x33);
  EXPECT_EQ(DM31SkinExtractInRects(nullptr, qse, nullptr, &face, 1, nullptr, nullptr, &m), DM31_ERR_ARG);
  EXPECT_EQ(DM31SkinExtractInRects(nullptr, qse, &img, &face, 1, nullptr, nullptr, nullptr), DM31_ERR_ARG);
  DM31MaskRelease(nullptr, &m);
  QSE_Release(qse);
}

// The outline reaches the matting whatever the number of faces: one face with its outline is
// matted as the same face listed twice, and not as the face without it.
TEST(FaceMatting, ASingleFaceIsMattedWithItsOutline) {
  Yuv444 p;
  ASSERT_TRUE(LoadPhoto(kHopper.file, &p));
  Frame fr(QDM_IDX_YUYV, p);
  const DM31_IMG img = QDM_TransToInteriorImgFmt(fr.img());
  FaceOutline95 o[2] = {};
  std::copy(kHopper.outline, kHopper.outline + 16, o[0].pt);
  o[0].lPtNum = 16;
  o[1] = o[0];
  const QVL_RECT faces[2] = {kHopper.face, kHopper.face};
  auto matte = [&](int64_t count, const FaceOutline95* outlines) {
    DM31_MASK m{};
    std::vector<uint8_t> rows;
    EXPECT_EQ(DM31MaskCreate(nullptr, &m, fr.width() / 4, fr.height() / 4), 0);
    EXPECT_EQ(DM31SkinExtractInRects(nullptr, nullptr, &img, faces, count, nullptr, outlines, &m), 0);
    for (int64_t y = 0; y < m.i64Height; ++y)
      rows.insert(rows.end(), m.pu8Data + y * m.i64Pitch, m.pu8Data + y * m.i64Pitch + m.i64Width);
    DM31MaskRelease(nullptr, &m);
    return rows;
  };
  const std::vector<uint8_t> one = matte(1, o);
  EXPECT_TRUE(one == matte(2, o)) << "one face matted unlike the same face listed twice";
  EXPECT_TRUE(one != matte(1, nullptr)) << "the outline changed nothing";
}

TEST(SkinMaskDetect, RefusesImagesWithoutPlanesOrTooSmallForOneMaskPixel) {
  Ctx c;
  const Yuv444 skin = Flat(64, 48, 150, 110, 155);
  Frame fr(QDM_IDX_YUYV, skin);
  QDM_IMG bare = *fr.img();
  bare.pu8Data = nullptr;
  ASSERT_EQ(ResetOne(c, &bare, QVL_RECT{8, 8, 40, 40}), 0);
  QDM_IMG out{};
  EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &out), DM31_ERR_ARG);
  EXPECT_EQ(out.pu8Data, nullptr);
  // One pixel across: half of it rounds to no mask column.
  QDM_IMG thin = *fr.img();
  thin.i32Width = 1;
  ASSERT_EQ(ResetOne(c, &thin, QVL_RECT{0, 0, 1, 40}), 0);
  EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &out), DM31_ERR_SIZE);
  EXPECT_EQ(out.pu8Data, nullptr);
  // The same context then builds a mask for a proper frame.
  ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{8, 8, 40, 40}), 0);
  EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &out), 0);
  EXPECT_NE(out.pu8Data, nullptr);
  EXPECT_EQ(out.i32Width, 32);
}

// A whole run (context, reset with an outline, mask, soften on the caller's thread) on pools of
// every size up to one that holds it all: each step answers 0 or -201, a step that answers 0
// gives the bytes of the roomy run (but for a skipped neck fade), and the pool gets every byte
// back.
TEST(QdmMemory, EveryShortPoolFailsWithTheMemoryCodeAndGivesItAllBack) {
  Yuv444 pic = Flat(128, 96, 150, 110, 155);
  SweepRandom rnd(52);
  for (auto& y : pic.y) y = uint8_t(rnd(135, 165));
  const QVL_RECT face{32, 16, 96, 88};
  QVL_POINT pts[16];
  for (int i = 0; i < 16; ++i) pts[i] = QVL_POINT{40 + 3 * i, 30 + 3 * i};
  pts[8] = {50, 70}, pts[10] = {78, 70}, pts[14] = {64, 86};  // mouth corners and chin
  struct Outcome {
    int32_t init = 0, reset = 0, detect = 0, soften = 0;
    std::vector<uint8_t> mask, frame;
  };
  auto run = [&](size_t bytes) {
    std::vector<uint8_t> buf(bytes);
    MHandle pool = MMemMgrCreate(buf.data(), bytes);
    const uint64_t free0 = GetMaxAllocMemSize(pool);
    Outcome o;
    Frame fr(QDM_IDX_YUYV, pic);
    {
      Ctx c(0, pool);
      o.init = c.initCode;
      OutlineRef ol{pts, 16};
      if (c.c) o.reset = ResetOne(c, fr.img(), face, 0, &ol);
      if (c.c && o.init == 0 && o.reset == 0) {  // a failed reset keeps no face
        QDM_IMG out{};
        o.detect = QDM_SkinMaskDetect(c, 0, nullptr, &out);
        if (o.detect == 0)
          for (int y = 0; y < out.i32Height; ++y)
            o.mask.insert(o.mask.end(), out.pu8Data + y * out.i32Pitch, out.pu8Data + y * out.i32Pitch + out.i32Width);
        QDM_EnableMultiThread(c, 0);
        QDM_SetSoftenLevel(c, 70);
        QDM_SetSkinWhiteLevel(c, 20);
        o.soften = QDM_SkinSoften(c, fr.img(), fr.img());
        o.frame = fr.Bytes();
      }
    }
    EXPECT_EQ(GetMaxAllocMemSize(pool), free0) << "pool of " << bytes << " bytes: not all given back";
    return o;
  };
  const Outcome full = run(size_t(8) << 20);
  ASSERT_EQ(full.init, 0);
  ASSERT_EQ(full.reset, 0);
  ASSERT_EQ(full.detect, 0);
  ASSERT_EQ(full.soften, 0);
  int failedDetect = 0, failedSoften = 0;
  for (size_t bytes = 64; bytes < (size_t(8) << 20); bytes = bytes * 21 / 20 + 64) {
    const Outcome o = run(bytes);
    SCOPED_TRACE(bytes);
    for (int32_t rc : {o.init, o.reset, o.detect, o.soften}) ASSERT_TRUE(rc == 0 || rc == DM31_ERR_MEMORY) << rc;
    if (o.init != 0 || o.reset != 0) continue;
    if (o.detect != 0) {
      ++failedDetect;
      continue;
    }
    // The neck fade's stack is the one allocation whose lack is no error: that face then gets
    // no fade. The fade starts on the chin's mask row (43) and the 8 x 8 smoothing spreads it
    // 4 rows up; above that the mask is the roomy run's.
    const size_t fadeFree = size_t(43 - 4) * 64;
    ASSERT_EQ(o.mask.size(), full.mask.size());
    EXPECT_TRUE(std::equal(o.mask.begin(), o.mask.begin() + fadeFree, full.mask.begin()));
    if (o.mask != full.mask) continue;
    if (o.soften == 0) {
      EXPECT_EQ(o.frame, full.frame) << "a soften short of memory reported success";
    } else {
      ++failedSoften;
    }
  }
  EXPECT_GT(failedDetect, 0);
  EXPECT_GT(failedSoften, 0);
}


// A mask build short of memory fails with the memory code, and the failure stays with the
// memory: once the pool has room again the same context, without a new reset, builds the whole
// mask and softens as a fresh context does.
TEST(QdmMemory, AMaskBuildShortOfMemoryIsBuiltOnceTheMemoryIsBack) {
  Yuv444 pic = Flat(128, 96, 150, 110, 155);
  SweepRandom rnd(54);
  for (auto& y : pic.y) y = uint8_t(rnd(135, 165));
  const QVL_RECT face{32, 16, 96, 88};
  auto mask_rows = [](const QDM_IMG& m) {
    std::vector<uint8_t> r;
    for (int y = 0; y < m.i32Height; ++y) r.insert(r.end(), m.pu8Data + y * m.i32Pitch, m.pu8Data + y * m.i32Pitch + m.i32Width);
    return r;
  };
  auto soften = [](QdmSkinCtx* c, Frame& fr) {
    QDM_EnableMultiThread(c, 0);
    QDM_SetSoftenLevel(c, 70);
    return QDM_SkinSoften(c, fr.img(), fr.img());
  };
  std::vector<uint8_t> wantMask, wantFrame;
  {
    Ctx c;
    Frame fr(QDM_IDX_YUYV, pic);
    ASSERT_EQ(ResetOne(c, fr.img(), face), 0);
    QDM_IMG m{};
    ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), 0);
    wantMask = mask_rows(m);
    ASSERT_EQ(soften(c, fr), 0);
    wantFrame = fr.Bytes();
  }
  int refused = 0;
  for (uint64_t leave = 1024; leave <= 65536; leave = leave * 5 / 4) {
    SCOPED_TRACE(leave);
    Pool pool(8 << 20);
    Ctx c(0, pool.handle());
    ASSERT_EQ(c.initCode, 0);
    Frame fr(QDM_IDX_YUYV, pic);
    ASSERT_EQ(ResetOne(c, fr.img(), face), 0);
    QDM_IMG m{};
    const int64_t rc = [&] {
      PoolCut cut(pool, leave);
      return QDM_SkinMaskDetect(c, 0, nullptr, &m);
    }();
    if (rc == 0) continue;
    ++refused;
    ASSERT_EQ(rc, DM31_ERR_MEMORY);
    ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), 0) << "the memory code outlived the shortage";
    EXPECT_EQ(mask_rows(m), wantMask);
    ASSERT_EQ(soften(c, fr), 0);
    EXPECT_EQ(fr.Bytes(), wantFrame);
  }
  EXPECT_GT(refused, 0);
}

// Complexion (whiten, ruddy, bronzer, foundation) and the combined beauty filter on a context
// whose pool has less and less room left: each answers 0 with the roomy run's frame, or the
// memory code; the pool gets every byte back, and the same context then gives the roomy frame
// once the room is back.
TEST(QdmMemory, FiltersShortOfMemoryAnswerTheCodeOrTheWholeFrame) {
  Yuv444 pic = Flat(128, 96, 150, 110, 155);
  SweepRandom rnd(55);
  for (auto& y : pic.y) y = uint8_t(rnd(135, 165));
  const QVL_RECT face{32, 16, 96, 88};
  using Filter = int32_t (*)(QdmSkinCtx*, QDM_IMG*);
  const struct {
    const char* name;
    Filter run;
  } filters[] = {
      {"complexion", [](QdmSkinCtx* c, QDM_IMG* im) { return QDM_SkinComplexion(c, im, im); }},
      {"beauty", [](QdmSkinCtx* c, QDM_IMG* im) {
         DM31_IMG d = QDM_TransToInteriorImgFmt(im);
         return DM31SkinBeautyByMask(c, &d, &d);
       }}};
  for (const auto& f : filters)
    for (int threads = 0; threads < 2; ++threads) {
      SCOPED_TRACE(::testing::Message() << f.name << (threads ? " on the workers" : " on the caller's thread"));
      Pool pool(24 << 20);  // the worker road takes four strip budgets
      const uint64_t empty = pool.largestFree();
      {
        Ctx c(0, pool.handle());
        ASSERT_EQ(c.initCode, 0);
        Frame in(QDM_IDX_YUYV, pic);
        ASSERT_EQ(ResetOne(c, in.img(), face), 0);
        ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, nullptr), 0);
        QDM_EnableMultiThread(c, threads);
        QDM_SetSkinComplexionLevel(c, 60, 50);
        QDM_SetSkinRuddyLevel(c, 40);
        QDM_SetSkinBronzerLevel(c, 30);
        Frame roomy(QDM_IDX_YUYV, pic);
        ASSERT_EQ(f.run(c, roomy.img()), 0);
        ASSERT_NE(roomy.Bytes(), in.Bytes());
        const uint64_t fresh = pool.largestFree();
        int refused = 0;
        for (uint64_t room = 32; room < fresh - 64; room = room * 9 / 8 + 32) {
          Frame fr(QDM_IDX_YUYV, pic);
          void* hog = MMemAlloc(pool.handle(), fresh - room - 16);
          ASSERT_NE(hog, nullptr);
          const int32_t rc = f.run(c, fr.img());
          MMemFree(pool.handle(), hog);
          ASSERT_EQ(pool.largestFree(), fresh) << room;
          ASSERT_TRUE(rc == 0 || rc == DM31_ERR_MEMORY) << room << ": " << rc;
          if (rc == 0) {
            EXPECT_TRUE(fr.Bytes() == roomy.Bytes()) << room << ": success without the whole frame";
            break;
          }
          ++refused;
          Frame again(QDM_IDX_YUYV, pic);
          ASSERT_EQ(f.run(c, again.img()), 0) << room;
          EXPECT_TRUE(again.Bytes() == roomy.Bytes()) << room;
        }
        EXPECT_GT(refused, 0);
      }
      EXPECT_EQ(pool.largestFree(), empty);
    }
}

// A video context on pools of every size: the context itself missing gives -201 and no
// context; the extractor missing hands out a context without extractor or worker pool, the
// worker pool missing one with the pool's code; every byte comes back on release.
TEST(QdmMemory, VideoContextOnShortPools) {
  int partial = 0;
  for (size_t bytes = 64; bytes < (size_t(1) << 20); bytes = bytes * 11 / 10 + 32) {
    std::vector<uint8_t> buf(bytes);
    MHandle pool = MMemMgrCreate(buf.data(), bytes);
    const uint64_t free0 = GetMaxAllocMemSize(pool);
    QdmSkinCtx* c = reinterpret_cast<QdmSkinCtx*>(&buf);
    const int32_t rc = QDM_Init(pool, QDM_FLAG_VIDEO, &c);
    if (!c) {
      EXPECT_EQ(rc, DM31_ERR_MEMORY) << bytes;
    } else if (rc != 0) {
      ++partial;
      if (!c->qse) {
        EXPECT_EQ(c->pool, nullptr) << bytes << ": no extractor, yet a worker pool";
      }
      // Without its pool the context still answers the setters and releases cleanly.
      EXPECT_EQ(QDM_SetSoftenLevel(c, 70), 50);
    } else {
      EXPECT_NE(c->qse, nullptr);
      EXPECT_NE(c->pool, nullptr);
    }
    QDM_UnInit(c);
    EXPECT_EQ(GetMaxAllocMemSize(pool), free0) << bytes << ": not all given back";
  }
  EXPECT_GT(partial, 0);
}


// The worker-pool road takes one budget-sized block per strip from the context's pool: a pool
// without room for them gives -201 before any pixel is written, and gets every byte back.
TEST(QdmMemory, PoolStripsWithoutRoomForTheirBudgetsFailCleanly) {
  Yuv444 pic = Flat(128, 96, 150, 110, 155);
  SweepRandom rnd(53);
  for (auto& y : pic.y) y = uint8_t(rnd(135, 165));
  std::vector<uint8_t> buf(size_t(8) << 20);
  MHandle pool = MMemMgrCreate(buf.data(), buf.size());
  const uint64_t free0 = GetMaxAllocMemSize(pool);
  {
    Ctx c(0, pool);
    ASSERT_EQ(c.initCode, 0);
    Frame fr(QDM_IDX_YUYV, pic);
    ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{32, 16, 96, 88}), 0);
    ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, nullptr), 0);
    QDM_EnableMultiThread(c, 1);
    QDM_SetSoftenLevel(c, 70);
    const std::vector<uint8_t> before = fr.Bytes();
    EXPECT_EQ(QDM_SkinSoften(c, fr.img(), fr.img()), DM31_ERR_MEMORY);
    EXPECT_EQ(fr.Bytes(), before);
    // The same context softens on the caller's thread within the pool.
    QDM_EnableMultiThread(c, 0);
    EXPECT_EQ(QDM_SkinSoften(c, fr.img(), fr.img()), 0);
    EXPECT_NE(fr.Bytes(), before);
  }
  EXPECT_EQ(GetMaxAllocMemSize(pool), free0);
}


// A host may hand back a crop of the mask view it was given: the rows are read before the
// context's own buffer is replaced (the sanitizer builds catch a read of the freed buffer).
TEST(MaskToolkit, SettingACropOfTheHandedOutViewCopiesItFirst) {
  Frame fr(QDM_IDX_YUYV, Flat(320, 240, 150, 110, 155));
  Ctx c;
  ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{0, 0, 320, 240}), 0);
  std::vector<uint8_t> m(160 * 120);
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i / 160);  // row number
  QDM_IMG mi{};
  mi.i32Width = 160, mi.i32Height = 120, mi.i32Pitch = 160, mi.pu8Data = m.data();
  ASSERT_EQ(QDM_SkinMaskSet(c, &mi), 0);
  QDM_IMG view{};
  ASSERT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &view), 0);
  QDM_IMG crop = view;
  crop.pu8Data += 10 * view.i32Pitch;
  crop.i32Height -= 10;
  ASSERT_EQ(QDM_SkinMaskSet(c, &crop), 0);
  ASSERT_EQ(c.c->mask.i64Height, 110);
  EXPECT_EQ(c.c->mask.pu8Data[0], 10);
  EXPECT_EQ(c.c->mask.pu8Data[109 * c.c->mask.i64Pitch + 159], 119);
}

// A mask handed in by the host is not bound to the 32768 samples of a detected one: a region
// wider than 32767 samples is taken whole, and the soften walks it.
TEST(MaskToolkit, RegionOfAHostMaskWiderThan32767Samples) {
  const int mw = 33000, mh = 3;
  Frame fr(QDM_IDX_YUYV, Flat(2 * mw, 2 * mh, 150, 110, 155));
  Ctx c;
  ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{0, 0, 2 * mw, 2 * mh}), 0);
  std::vector<uint8_t> m(size_t(mw) * mh, 254);
  m[size_t(mw) + 5] = 0;  // the region is one piece all the same
  QDM_IMG mi{};
  mi.i32Width = mw, mi.i32Height = mh, mi.i32Pitch = mw, mi.pu8Data = m.data();
  ASSERT_EQ(QDM_SkinMaskSet(c, &mi), 0);
  DM31_MASK region{};
  ASSERT_EQ(DM31MaskCreate(nullptr, &region, mw, mh), 0);
  int64_t row = 0, sum = 0;
  EXPECT_EQ(DM31CatchEachConnectedMask(nullptr, &c.c->mask, &region, &row, &sum), int64_t{mw} * mh - 1);
  EXPECT_EQ(sum, 254 * (int64_t{mw} * mh - 1));
  EXPECT_EQ(region.rcValid.right, mw);
  EXPECT_EQ(region.rcValid.bottom, mh);
  EXPECT_EQ(region.pu8Data[mw - 1], 254);
  EXPECT_EQ(DM31CatchEachConnectedMask(nullptr, &c.c->mask, &region, &row, &sum), 0) << "all taken";
  DM31ClearMaskFlag(&c.c->mask);
  DM31MaskRelease(nullptr, &region);
  QDM_EnableMultiThread(c, 0);
  QDM_SetSoftenLevel(c, 60);
  EXPECT_EQ(QDM_SkinSoften(c, fr.img(), fr.img()), 0);
}

}  // namespace
