// The handle, its levels, the driver's argument checks and the version records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/test_pool.h"
#include "frames.h"
#include "norvale/knt.h"
#include "reshape/knt_internal.h"

using namespace knt_test;

TEST(KntInit, RefusesBadQualityAndNullOut) {
  // Only qualities 1 and 2 make a handle; 0 and 3, one step outside on either side, are refused
  // with 2.
  const struct { int64_t quality; int32_t want; } rows[] = {{0, 2}, {1, 0}, {2, 0}, {3, 2}};
  for (const auto& r : rows) {
    // Starts null, so that a refused quality is seen to leave no handle behind. The release below
    // can then run for every row, because KNT_UnInit takes a null handle and answers 0.
    KntContext* h = nullptr;
    EXPECT_EQ(KNT_Init(nullptr, 0, r.quality, &h), r.want) << r.quality;
    EXPECT_EQ(h != nullptr, r.want == 0);
    KNT_UnInit(h);
  }
  EXPECT_EQ(KNT_Init(nullptr, 0, 2, nullptr), 2);
  EXPECT_EQ(KNT_UnInit(nullptr), 0);
}

TEST(KntInit, RunsOutOfMemoryCleanlyOnASmallPool) {
  std::vector<uint8_t> buf(256);
  MHandle pool = MMemMgrCreate(buf.data(), buf.size());
  ASSERT_NE(pool, nullptr);
  // The pool's figure before the attempt. Finding the same one afterwards shows that nothing taken
  // on the way to the failure is still held.
  const uint64_t before = GetMaxAllocMemSize(pool);
  KntContext* h = nullptr;
  EXPECT_EQ(KNT_Init(pool, 0, 2, &h), 4);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(GetMaxAllocMemSize(pool), before);
}

TEST(KntSetIntensity, ClampsTheCallersRecordAndStoresFiveForOneToFour) {
  KntContext* h = nullptr;
  ASSERT_EQ(KNT_Init(nullptr, 1, 2, &h), 0);
  // Two results are checked per input. The caller's record is only clamped to 0..100 (-4 becomes
  // 0, 101 becomes 100), while the handle also raises 1..4 to 5: an input of 3 leaves 3 in the
  // record and 5 in the handle. Zero stays zero, so a level that is off is not raised.
  const struct { int64_t in, caller, stored; } rows[] = {{-4, 0, 0}, {0, 0, 0},    {1, 1, 5},     {3, 3, 5},
                                                         {4, 4, 5},  {5, 5, 5},    {50, 50, 50},  {101, 100, 100}};
  for (const auto& r : rows) {
    // Built anew for each row because the call writes the clamped values back into it.
    KNT_INTENSITY lv{r.in, r.in};
    EXPECT_EQ(KNT_SetIntensity(h, &lv), 0);
    EXPECT_EQ(lv.lLevelA, r.caller);
    EXPECT_EQ(lv.lLevelB, r.caller);
    EXPECT_EQ(h->levelA, r.stored) << r.in;
    EXPECT_EQ(h->levelB, r.stored) << r.in;
  }
  EXPECT_EQ(KNT_SetIntensity(nullptr, nullptr), 2);
  EXPECT_EQ(KNT_SetIntensity(h, nullptr), 2);
  KNT_UnInit(h);
}

TEST(KntTransform, BothLevelsZeroTouchesNothingEvenWithoutPoints) {
  Frame f(0x601, pattern_yuv(64, 64));
  const auto before = f.bytes();
  KntContext* h = nullptr;
  ASSERT_EQ(KNT_Init(nullptr, 0, 2, &h), 0);
  // With both levels at zero the call answers 0 before it minds the missing points; in the table
  // of bad input below, null points with levels of 60 give 2.
  KNT_INTENSITY lv{0, 0};
  KNT_SetIntensity(h, &lv);
  QVL_RECT rect{0, 0, 64, 64};
  int64_t orient = 1;
  KNT_FACEINFO faces{&rect, &orient, 1, nullptr, 16};
  EXPECT_EQ(KNT_Transform(h, f.img(), &faces, f.img()), 0);
  EXPECT_EQ(f.bytes(), before);
  KNT_UnInit(h);
}

// One call with a single thing varied from a good 64 x 64 frame, and the code it must answer. A
// wrong point count is 3 when no mode takes it, as with seven, but 2 when only the chosen mode
// refuses it.
struct BadCase {
  const char* name;
  uint32_t format;
  int w, h;
  int64_t mode;
  int64_t count;     // points per face
  int64_t faceNum;
  bool nullPoints;
  int32_t want;
};

TEST(KntTransform, RefusesBadInputWithItsCodes) {
  const BadCase rows[] = {
      {"unknown format", 0x604, 64, 64, 1, 16, 1, false, 3},
      {"odd height I420", 0x601, 64, 63, 1, 16, 1, false, 2},
      {"odd width YUYV", 0x501, 63, 64, 1, 16, 1, false, 2},
      {"odd width NV12 is fine", 0x801, 63, 63, 1, 16, 1, false, 0},
      {"null points", 0x601, 64, 64, 1, 16, 1, true, 2},
      {"seven points", 0x601, 64, 64, 1, 7, 1, false, 3},
      {"16 points in cheek lift", 0x601, 64, 64, 4, 16, 1, false, 2},
      {"4 points in highlight", 0x601, 64, 64, 5, 4, 1, false, 2},
      {"16 points in smile", 0x601, 64, 64, 3, 16, 1, false, 0},
      {"mode 6", 0x601, 64, 64, 6, 16, 1, false, 3},
      {"negative mode", 0x601, 64, 64, -1, 16, 1, false, 3},
      {"negative face count", 0x601, 64, 64, 1, 16, -1, false, 2},
      {"no faces", 0x601, 64, 64, 1, 16, 0, false, 0},
  };
  const QVL_POINT p16[16] = {{20, 24}, {18, 18}, {26, 18}, {28, 24}, {36, 24}, {38, 18}, {46, 18}, {44, 24},
                             {24, 44}, {32, 42}, {40, 44}, {32, 48}, {14, 36}, {50, 36}, {32, 58}, {32, 36}};
  for (const auto& c : rows) {
    // Frame and handle are new for each row, since the accepted rows may warp the frame in place.
    Frame f(c.format, pattern_yuv(c.w, c.h));
    KntContext* h = nullptr;
    ASSERT_EQ(KNT_Init(nullptr, c.mode, 2, &h), 0);
    KNT_INTENSITY lv{60, 60};
    KNT_SetIntensity(h, &lv);
    QVL_RECT rect{0, 0, c.w, c.h};
    int64_t orient = 1;
    // The record carries the points of all faces together, so the count per face is multiplied by
    // the faces. For 0 and -1 faces the factor is 1: the total stays at 16 and the face count
    // alone decides the answer.
    KNT_FACEINFO faces{&rect, &orient, c.faceNum, c.nullPoints ? nullptr : const_cast<QVL_POINT*>(p16),
                       c.count * (c.faceNum > 0 ? c.faceNum : 1)};
    EXPECT_EQ(KNT_Transform(h, f.img(), &faces, f.img()), c.want) << c.name;
    KNT_UnInit(h);
  }
}

TEST(KntTransform, NullRecordsAndMismatchedDestination) {
  Frame f(0x601, pattern_yuv(64, 64)), small(0x601, pattern_yuv(32, 64)), other(0x801, pattern_yuv(64, 64));
  KntContext* h = nullptr;
  ASSERT_EQ(KNT_Init(nullptr, 3, 2, &h), 0);
  QVL_RECT rect{0, 0, 64, 64};
  int64_t orient = 1;
  const QVL_POINT p4[4] = {{20, 24}, {44, 24}, {24, 44}, {40, 44}};
  KNT_FACEINFO faces{&rect, &orient, 1, const_cast<QVL_POINT*>(p4), 4};
  EXPECT_EQ(KNT_Transform(nullptr, f.img(), &faces, nullptr), 2);
  EXPECT_EQ(KNT_Transform(h, nullptr, &faces, nullptr), 2);
  EXPECT_EQ(KNT_Transform(h, f.img(), nullptr, nullptr), 2);
  // Changed in a copy, so that faces stays valid for the destination checks further down.
  KNT_FACEINFO noOrient = faces;
  noOrient.plOrient = nullptr;
  EXPECT_EQ(KNT_Transform(h, f.img(), &noOrient, nullptr), 2);
  // A smaller destination is refused in the copy modes too (it would be overrun).
  EXPECT_EQ(KNT_Transform(h, f.img(), &faces, small.img()), 2);
  // The size matches here, 64 x 64, so the format alone causes the refusal.
  EXPECT_EQ(KNT_Transform(h, f.img(), &faces, other.img()), 2);
  // This copies the record with its plane pointers, not the pixels: clearing plane 1 here leaves
  // the frame f whole.
  QSVL_OFFSCREEN noPlane = *f.img();
  noPlane.ppu8Plane[1] = nullptr;
  EXPECT_EQ(KNT_Transform(h, &noPlane, &faces, nullptr), 2);
  KNT_UnInit(h);
}

TEST(KntTransform, FacesWithOtherCodesAreSkipped) {
  Frame a(0x601, pattern_yuv(128, 128)), b(0x601, pattern_yuv(128, 128));
  // Four points for each of two faces, the same four twice. With equal rectangles as well, the two
  // faces differ only in their codes.
  const QVL_POINT p4[8] = {{40, 50}, {88, 50}, {50, 90}, {78, 90}, {40, 50}, {88, 50}, {50, 90}, {78, 90}};
  QVL_RECT rects[2] = {{0, 0, 128, 128}, {0, 0, 128, 128}};
  // Code 0 is passed over and code 1 is worked on, so the two-face call must give the bytes of the
  // one-face call. Were the first face warped too, the picture would be warped twice and differ.
  int64_t codes[2] = {0, 1};
  KntContext* h = nullptr;
  ASSERT_EQ(KNT_Init(nullptr, 1, 2, &h), 0);
  KNT_INTENSITY lv{80, 0};
  KNT_SetIntensity(h, &lv);
  KNT_FACEINFO two{rects, codes, 2, const_cast<QVL_POINT*>(p4), 8};
  EXPECT_EQ(KNT_Transform(h, a.img(), &two, a.img()), 0);
  KNT_FACEINFO one{rects + 1, codes + 1, 1, const_cast<QVL_POINT*>(p4), 4};
  EXPECT_EQ(KNT_Transform(h, b.img(), &one, b.img()), 0);
  EXPECT_EQ(a.bytes(), b.bytes());
  // The record two points at this array, so writing here changes the codes it passes. Now neither
  // face is worked on, and the frame must come back unchanged with a success.
  codes[0] = 5;
  codes[1] = 5;
  Frame c(0x601, pattern_yuv(128, 128));
  const auto before = c.bytes();
  EXPECT_EQ(KNT_Transform(h, c.img(), &two, c.img()), 0);
  EXPECT_EQ(c.bytes(), before);
  // A point total that gives no face a count the call takes is refused at the first face that
  // is not skipped, before its points are looked for.
  codes[0] = 0;
  codes[1] = 1;
  KNT_FACEINFO huge = two;
  // Shared between two faces this is 4611686018427387903 points each, a count no mode takes. The
  // answer is 3, as for seven points, although only eight points are really there.
  huge.lPointNum = INT64_MAX;
  EXPECT_EQ(KNT_Transform(h, c.img(), &huge, c.img()), 3);
  EXPECT_EQ(c.bytes(), before);
  KNT_UnInit(h);
}

// Frames are checked only for faces that are worked on: when every face is passed over the call
// succeeds whatever the frame, and leaves it as it was. A destination of the source's size and
// format still receives a frame that passes the checks; a mismatched one is refused as ever.
TEST(KntTransform, FramesWhoseFacesAreAllPassedOverAreNotChecked) {
  // The last column is the code expected once a face has to be worked on: 3 for the unknown
  // format, 2 for the odd sizes.
  const struct { const char* name; uint32_t format; int w, h; int32_t worked; } rows[] = {
      {"unknown format", 0x604, 64, 64, 3},
      {"odd width YUYV", 0x501, 63, 64, 2},
      {"odd height I420", 0x601, 64, 63, 2},
  };
  const QVL_POINT p4[8] = {{20, 24}, {44, 24}, {24, 44}, {40, 44}, {20, 24}, {44, 24}, {24, 44}, {40, 44}};
  for (const auto& c : rows)
    for (int64_t mode : {1, 3}) {
      const std::string tag = std::string(c.name) + " mode " + std::to_string(mode);
      // The unknown format gets the buffers of a 0x601 frame, and only the format field is
      // overwritten afterwards. The pixels can therefore still be compared through the frame.
      Frame f(c.format == 0x604 ? 0x601 : c.format, pattern_yuv(c.w, c.h));
      f.img()->u32PixelArrayFormat = c.format;
      const auto before = f.bytes();
      QVL_RECT rects[2] = {{0, 0, c.w, c.h}, {0, 0, c.w, c.h}};
      int64_t codes[2] = {0, 5};
      KntContext* h = nullptr;
      ASSERT_EQ(KNT_Init(nullptr, mode, 2, &h), 0);
      KNT_INTENSITY lv{60, 0};
      KNT_SetIntensity(h, &lv);
      KNT_FACEINFO faces{rects, codes, 2, const_cast<QVL_POINT*>(p4), 8};
      EXPECT_EQ(KNT_Transform(h, f.img(), &faces, f.img()), 0) << tag;
      // Without a destination the call succeeds just the same when nothing is to be done.
      EXPECT_EQ(KNT_Transform(h, f.img(), &faces, nullptr), 0) << tag;
      EXPECT_EQ(f.bytes(), before) << tag;
      codes[1] = 1;  // a face to work on: the frame is checked
      EXPECT_EQ(KNT_Transform(h, f.img(), &faces, f.img()), c.worked) << tag;
      KNT_UnInit(h);
    }

  // The smaller frame has half the source's width and the same format, so its size is the only
  // reason to refuse it.
  Frame src(0x601, pattern_yuv(64, 64)), small(0x601, constant_yuv(32, 64, 0, 0, 0));
  QVL_RECT rect{0, 0, 64, 64};
  int64_t code = 0;
  KntContext* h = nullptr;
  ASSERT_EQ(KNT_Init(nullptr, 1, 2, &h), 0);
  // No face at all is the plainest case of all faces passed over (it used to leave the
  // destination unwritten and take one of another size).
  for (int64_t count : {1, 0}) {
    // Filled with a constant, so that equality with the patterned source can only come from the
    // copy.
    Frame dst(0x601, constant_yuv(64, 64, 0, 0, 0));
    KNT_FACEINFO faces{&rect, &code, count, const_cast<QVL_POINT*>(p4), 4 * count};
    EXPECT_EQ(KNT_Transform(h, src.img(), &faces, dst.img()), 0) << count << " faces";
    EXPECT_EQ(dst.bytes(), src.bytes()) << count << " faces";
    EXPECT_EQ(KNT_Transform(h, src.img(), &faces, small.img()), 2) << count << " faces";
  }
  KNT_UnInit(h);
}

// Also a destination that shares the source's luma plane but has chroma planes of its own: the
// result's chroma lands in the destination's planes, and the source's chroma stays as it was.
TEST(KntTransform, DistinctDestinationGetsTheResultAndTheSourceStaysIntact) {
  for (uint32_t fmt : {0x801u, 0x601u})
    for (int64_t mode : {1, 2, 3})
      for (bool sharedLuma : {false, true}) {
        const std::string tag = std::to_string(fmt) + " mode " + std::to_string(mode) + (sharedLuma ? " shared" : "");
        // The frame warped in place is the reference for the result, and orig keeps the unwarped
        // pattern to show whether the source was written.
        Frame src(fmt, pattern_yuv(128, 128)), dst(fmt, constant_yuv(128, 128, 0, 0, 0)),
            inplace(fmt, pattern_yuv(128, 128)), orig(fmt, pattern_yuv(128, 128));
        // Only the pointer to the luma plane is replaced; the destination keeps its own chroma
        // planes. The result's luma then lands in the source's buffer.
        if (sharedLuma) dst.img()->ppu8Plane[0] = src.img()->ppu8Plane[0];
        const QVL_POINT p4[4] = {{40, 50}, {88, 50}, {50, 90}, {78, 90}};
        QVL_RECT rect{0, 0, 128, 128};
        int64_t orient = 1;
        KntContext* h = nullptr;
        ASSERT_EQ(KNT_Init(nullptr, mode, 2, &h), 0);
        KNT_INTENSITY lv{90, 0};
        KNT_SetIntensity(h, &lv);
        KNT_FACEINFO faces{&rect, &orient, 1, const_cast<QVL_POINT*>(p4), 4};
        EXPECT_EQ(KNT_Transform(h, src.img(), &faces, dst.img()), 0) << tag;
        EXPECT_EQ(KNT_Transform(h, inplace.img(), &faces, inplace.img()), 0) << tag;
        // Released before the ASSERT below, which leaves the test at once when it fails.
        KNT_UnInit(h);
        // The reference must really have been warped, or a call that does nothing but copy would
        // pass the comparison.
        ASSERT_NE(inplace.bytes(), orig.bytes()) << tag;
        int wrong = 0, sourceChanged = 0;
        for (int y = 0; y < 128; ++y)
          for (int x = 0; x < 128; ++x) {
            // With shared luma the warped luma is read through the source, because that is the
            // plane it was written to. Chroma is always looked for in the destination.
            wrong += (sharedLuma ? src.luma(x, y) : dst.luma(x, y)) != inplace.luma(x, y);
            wrong += dst.u(x, y) != inplace.u(x, y) || dst.v(x, y) != inplace.v(x, y);
            sourceChanged += src.u(x, y) != orig.u(x, y) || src.v(x, y) != orig.v(x, y);
            // A shared luma plane is meant to change, so the source's luma counts as damage only
            // when the planes are separate.
            if (!sharedLuma) sourceChanged += src.luma(x, y) != orig.luma(x, y);
          }
        EXPECT_EQ(wrong, 0) << tag;
        EXPECT_EQ(sourceChanged, 0) << tag;
      }
}

TEST(KntTransform, AllocationFailureReturnsFourAndLeaksNothing) {
  Frame f(0x601, pattern_yuv(256, 256));
  const QVL_POINT p4[4] = {{80, 100}, {176, 100}, {100, 180}, {156, 180}};
  // Big enough for the handle, too small for an eye's temporary block.
  std::vector<uint8_t> buf(1400);
  MHandle pool = MMemMgrCreate(buf.data(), buf.size());
  ASSERT_NE(pool, nullptr);
  const uint64_t before = GetMaxAllocMemSize(pool);
  // Mode 2 with its first level at 100 makes the eye warp ask for its block. The answer must be 4,
  // and the pool must afterwards offer what it did before the call.
  EXPECT_EQ(run_knt(f.img(), 2, 2, 100, 0, p4, 4, 1, pool), 4);
  EXPECT_EQ(GetMaxAllocMemSize(pool), before);
}

// Short of memory anywhere in an expression warp, the call answers 4 or gives the whole warp: a
// point pair, a prepared pair or a warp buffer that cannot be had must not leave a partial or a
// skipped warp behind a success.
TEST(KntTransform, ExpressionWarpsShortOfMemoryAnswerFourOrTheWholeWarp) {
  const std::vector<QVL_POINT> p95 = outlines::Outline95From16(kFace16);
  // Mode 3 runs on 16 points, but modes 4 and 5 refuse that many, so they get the 95 points
  // derived from the same face.
  const struct { int64_t mode; const QVL_POINT* pts; int64_t count; } rows[] = {
      {3, kFace16, 16}, {4, p95.data(), 95}, {5, p95.data(), 95}};
  for (const auto& r : rows) {
    // The reference is made without the small pool, so memory cannot cut it short.
    Frame want(0x801, pattern_yuv(kSide, kSide));
    const std::vector<uint8_t> orig = want.bytes();
    ASSERT_EQ(run_knt(want.img(), r.mode, 2, 80, 0, r.pts, r.count), 0) << r.mode;
    ASSERT_NE(want.bytes(), orig) << r.mode;
    Pool pool(1 << 20);
    // Sorts each run into one of three answers: code 4 is a refusal, code 0 with the reference's
    // exact bytes is the whole warp, and the rest is wrong. The frame is made inside because each
    // run warps it in place.
    const RoomSweep n = SweepPoolRoom(pool, [&](MHandle h) {
      Frame f(0x801, pattern_yuv(kSide, kSide));
      const int32_t rc = run_knt(f.img(), r.mode, 2, 80, 0, r.pts, r.count, 1, h);
      if (rc == 4) return RoomAnswer::kRefused;
      EXPECT_EQ(rc, 0) << r.mode;
      return rc == 0 && f.bytes() == want.bytes() ? RoomAnswer::kWhole : RoomAnswer::kWrong;
    });
    EXPECT_TRUE(n.poolKeptWhole) << r.mode;
    EXPECT_TRUE(n.whole) << r.mode;
    // Both outcomes must turn up: a sweep without a refusal never got short of memory, and one
    // without a whole warp would prove nothing about the successes.
    EXPECT_GT(n.refused, 0) << r.mode;
    EXPECT_EQ(n.wrong, 0) << r.mode << ": successes without the whole warp";
  }
}

TEST(KntVersions, EveryGetterFillsItsRecord) {
  void (*getters[])(ModuleVersion*) = {KNT_GetVersion, KNT_GetSlenderFaceVersion, KNT_GetEyeEnlargementVersion,
                                       KNT_GetSmileDefineVersion, KNT_GetCheekLiftVersion,
                                       KNT_GetTZoneHighLightVersion};
  for (auto g : getters) {
    ModuleVersion v{};
    g(&v);
    // An ASSERT, because strstr below must not be handed a null string.
    ASSERT_NE(v.Version, nullptr);
    char want[64];
    std::snprintf(want, sizeof want, "%lld.%lld.%lld.%lld", static_cast<long long>(v.lCodebase),
                  static_cast<long long>(v.lMajor), static_cast<long long>(v.lMinor), static_cast<long long>(v.lBuild));
    EXPECT_NE(std::strstr(v.Version, want), nullptr) << v.Version;
    EXPECT_NE(v.BuildDate, nullptr);
    EXPECT_NE(v.CopyRight, nullptr);
    // A null record must be put up with. The getters return nothing, so coming back from the call
    // is the whole check.
    g(nullptr);
  }
}
