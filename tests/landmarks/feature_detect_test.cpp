// QMFB_FeatureDetect: validation, bad input, callbacks, formats and orientations on the test
// photos, memory balance, and DetectFaceAndFeature's defaults.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "frames.h"
#include "landmarks/qmfb_internal.h"
#include "models/landmarks/landmark_models.h"
#include "norvale/qmfb.h"
#include "common/sweep_random.h"
#include "common/test_pool.h"

namespace {

using lmtest::Frame;
using lmtest::MakeFrame;
using nce::imageio::RgbImage;

RgbImage Photo(const std::string& name) {
  RgbImage img;
  std::string err;
  EXPECT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + name, &img, &err)) << err;
  return img;
}

// A picture as the BGR rows, padded to 4 bytes, that DetectFaceAndFeature reads.
std::vector<uint8_t> BgrRows(const RgbImage& img) {
  const int stride = (img.width * 3 + 3) & ~3;
  std::vector<uint8_t> bgr(static_cast<size_t>(stride) * img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.pixel(x, y);
      bgr[y * stride + 3 * x] = p[2], bgr[y * stride + 3 * x + 1] = p[1], bgr[y * stride + 3 * x + 2] = p[0];
    }
  return bgr;
}

// Hand-measured eye centres; the detector gets the box a frontal face detector would report
// for them (2.2 eye distances wide, the eye line 0.4 of its side below its top); the points
// must lie in the measured face box, chin included.
struct PhotoFace {
  const char* file;
  QVL_RECT detectorBox;
  QVL_RECT faceBox;
};
const PhotoFace kPhotos[] = {
    {"astronaut.png", {180, 66, 272, 158}, {172, 62, 280, 190}},
    {"grace_hopper.jpg", {169, 111, 356, 298}, {160, 100, 370, 360}},
};

int32_t Detect(const QSVL_OFFSCREEN& f, QVL_RECT r, int32_t orient, int32_t mode, QVL_POINT* pts,
               QMFB_FNPROGRESS cb = nullptr, void* user = nullptr, MHandle h = nullptr) {
  QMFB_FACEFEATURE ft{r, orient, pts, mode};
  return QMFB_FeatureDetect(h, &f, &ft, cb, user);
}

TEST(FeatureDetect, ValidationTable) {
  const RgbImage img = lmtest::Synthetic(640, 480, 120);
  struct Case {
    uint32_t fmt;
    int w, h;
    QVL_RECT r;
    int32_t orient, mode, want;
  };
  const Case cases[] = {
      {0x701, 640, 480, {100, 100, 120, 120}, 1, 1, 0},  // 20 x 20 passes
      {0x701, 640, 480, {100, 100, 119, 120}, 1, 1, 2},  // 19 wide fails
      {0x701, 640, 480, {100, 100, 200, 480}, 1, 1, 2},  // bottom = height
      {0x701, 640, 480, {100, 100, 200, 200}, 1, 0, 2},
      {0x701, 640, 480, {100, 100, 200, 200}, 1, 9, 2},
      {0x201, 640, 480, {100, 100, 200, 200}, 2, 8, 2},  // stage 2 of B,G,R only upright
      {0x201, 640, 480, {100, 100, 200, 200}, 2, 1, 0},
      {0x601, 640, 480, {100, 100, 200, 200}, 1, 3, 2},
      {0x601, 640, 480, {100, 100, 200, 200}, 1, 5, 0},
      {0xC01, 640, 480, {100, 100, 200, 200}, 1, 1, 0},
      {0xC01, 648, 480, {100, 100, 200, 200}, 1, 1, 2},
      {0xC01, 640, 488, {100, 100, 200, 200}, 1, 1, 2},
      {0x302, 640, 480, {100, 100, 200, 200}, 1, 1, 2},  // not an accepted format
  };
  for (const Case& c : cases) {
    const Frame fr = MakeFrame(lmtest::Synthetic(c.w, c.h, 120), c.fmt);
    QVL_POINT pts[16];
    std::fill(std::begin(pts), std::end(pts), QVL_POINT{-7, -7});
    EXPECT_EQ(Detect(fr.f, c.r, c.orient, c.mode, pts), c.want) << std::hex << c.fmt << std::dec << " mode " << c.mode;
    if (c.want != 0) {
      EXPECT_EQ(pts[0].x, -7) << "nothing is written on failure";
    }
  }
  (void)img;
}

TEST(FeatureDetect, NullRecordsAndMissingChromaAreRefused) {
  const Frame fr = MakeFrame(lmtest::Synthetic(320, 240, 120), 0x801);
  QVL_POINT pts[16];
  QMFB_FACEFEATURE ft{{50, 50, 150, 150}, 1, pts, 8};
  EXPECT_EQ(QMFB_FeatureDetect(nullptr, nullptr, &ft, nullptr, nullptr), 2);
  EXPECT_EQ(QMFB_FeatureDetect(nullptr, &fr.f, nullptr, nullptr, nullptr), 2);
  QMFB_FACEFEATURE noPoints{{50, 50, 150, 150}, 1, nullptr, 8};
  EXPECT_EQ(QMFB_FeatureDetect(nullptr, &fr.f, &noPoints, nullptr, nullptr), 2);
  QSVL_OFFSCREEN noChroma = fr.f;
  noChroma.ppu8Plane[1] = nullptr;
  EXPECT_EQ(QMFB_FeatureDetect(nullptr, &noChroma, &ft, nullptr, nullptr), 2);
  ft.lPointNum = 1;  // stage 1 reads luma only
  EXPECT_EQ(QMFB_FeatureDetect(nullptr, &noChroma, &ft, nullptr, nullptr), 0);
  QSVL_OFFSCREEN shortRows = fr.f;
  shortRows.pi32Pitch[0] = 100;
  EXPECT_EQ(QMFB_FeatureDetect(nullptr, &shortRows, &ft, nullptr, nullptr), 2);
  // A chroma row of a frame 2^31 - 1 pixels wide needs 2^31 bytes, more than any pitch holds
  // (the even width once wrapped negative and let the frame through to a failed header).
  static uint8_t token[64];
  QSVL_OFFSCREEN widest{};
  widest.u32PixelArrayFormat = 0x801;
  widest.i32Width = INT32_MAX, widest.i32Height = 100;
  widest.ppu8Plane[0] = widest.ppu8Plane[1] = token;
  widest.pi32Pitch[0] = widest.pi32Pitch[1] = INT32_MAX;
  QMFB_FACEFEATURE wide{{0, 0, 100, 50}, 1, pts, 8};
  EXPECT_EQ(QMFB_FeatureDetect(nullptr, &widest, &wide, nullptr, nullptr), 2);
}

// The seven request lines go to standard output before any check, so a refused request is still
// logged; only null records, which the lines read, are refused before them.
TEST(FeatureDetect, RequestLinesComeBeforeTheChecks) {
  const Frame fr = MakeFrame(lmtest::Synthetic(320, 240, 120), 0x801);
  QVL_POINT pts[16];
  const auto low = [](const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); };
  const auto lines = [&](const QSVL_OFFSCREEN& f, const QMFB_FACEFEATURE& ft, MHandle mem) {
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "pImgData, pFaceFeature :0x%x, 0x%x\n"
                  "pFaceFeature: rcFace.left %d, rcFace.right %d, rcFace.top %d, rcFace.bottom %d\n"
                  "pFaceFeature: orient %d, lPointNum %d\n"
                  "pImgData: u32PixelArrayFormat %d,i32Width %d, i32Height %d\n"
                  "pImgData: ppu8Plane[0]:0x%x\n"
                  "pImgData: pi32Pitch[0]:%d\n"
                  "Memory size of hMemMgr:0x%x\n",
                  low(&f), low(&ft), ft.rcFace.left, ft.rcFace.right, ft.rcFace.top, ft.rcFace.bottom, ft.orient,
                  ft.lPointNum, static_cast<int>(f.u32PixelArrayFormat), f.i32Width, f.i32Height, low(f.ppu8Plane[0]),
                  f.pi32Pitch[0], low(mem));
    return std::string(buf);
  };
  static uint8_t token;
  const struct Case {
    const char* what;
    QVL_RECT r;
    QVL_POINT* points;
    int32_t mode;
    MHandle mem;
    int32_t want;
  } cases[] = {
      {"no point array", {50, 50, 150, 150}, nullptr, 1, nullptr, 2},
      {"no point array, bad mode", {50, 50, 150, 150}, nullptr, 0, nullptr, 2},
      {"face too small", {50, 50, 60, 150}, pts, 8, &token, 2},
      {"valid", {50, 50, 150, 150}, pts, 1, nullptr, 0},
  };
  for (const Case& c : cases) {
    QMFB_FACEFEATURE ft{c.r, 1, c.points, c.mode};
    testing::internal::CaptureStdout();
    const int32_t rc = QMFB_FeatureDetect(c.mem, &fr.f, &ft, nullptr, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.want) << c.what;
    EXPECT_EQ(out, lines(fr.f, ft, c.mem)) << c.what;
  }
  QMFB_FACEFEATURE ft{{50, 50, 150, 150}, 1, nullptr, 8};
  testing::internal::CaptureStdout();
  EXPECT_EQ(QMFB_FeatureDetect(nullptr, nullptr, &ft, nullptr, nullptr), 2);
  EXPECT_EQ(QMFB_FeatureDetect(nullptr, &fr.f, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "null records print nothing";
}

struct Calls {
  std::vector<int32_t> percents;
  int32_t answer = 0;
};
int32_t Record(int32_t pct, int32_t reserved, void* user) {
  auto* c = static_cast<Calls*>(user);
  EXPECT_EQ(reserved, 0);
  c->percents.push_back(pct);
  return c->answer;
}

TEST(FeatureDetect, ProgressReportsAndCancel) {
  const RgbImage img = Photo("astronaut.png");
  const Frame fr = MakeFrame(img, 0x801);
  QVL_POINT pts[16];
  Calls c;
  ASSERT_EQ(Detect(fr.f, kPhotos[0].detectorBox, 1, 8, pts, Record, &c), 0);
  EXPECT_EQ(c.percents, (std::vector<int32_t>{42, 63, 85, 91, 95, 100}));
  Calls one;
  ASSERT_EQ(Detect(fr.f, kPhotos[0].detectorBox, 1, 1, pts, Record, &one), 0);
  EXPECT_EQ(one.percents, (std::vector<int32_t>{50, 75, 100}));
  Calls cancel;
  cancel.answer = 1;
  EXPECT_EQ(Detect(fr.f, kPhotos[0].detectorBox, 1, 8, pts, Record, &cancel), 6);
  EXPECT_EQ(cancel.percents, (std::vector<int32_t>{42, 85}));
}

// A cancel at any report of the chin step ends it there; the call answers 6 and still writes the
// points of its mode, all inside the frame.
TEST(FeatureDetect, CancelInsideTheChinStepStillWritesThePoints) {
  const RgbImage img = Photo("astronaut.png");
  for (uint32_t fmt : {0x801u, 0x501u})
    for (int32_t mode : {3, 8}) {
      const Frame fr = MakeFrame(img, fmt);
      QVL_POINT all[16];
      ASSERT_EQ(Detect(fr.f, kPhotos[0].detectorBox, 1, mode, all), 0);
      const int32_t n = mode == 3 ? 7 : 16;
      for (int32_t at : {91, 95, 100}) {
        struct Cancel {
          std::vector<int32_t> seen;
          int32_t at;
        } c{{}, at};
        auto cb = [](int32_t pct, int32_t, void* u) -> int32_t {
          auto* k = static_cast<Cancel*>(u);
          k->seen.push_back(pct);
          return pct == k->at;
        };
        QVL_POINT pts[16];
        for (QVL_POINT& p : pts) p = QVL_POINT{-7, -7};
        EXPECT_EQ(Detect(fr.f, kPhotos[0].detectorBox, 1, mode, pts, cb, &c), 6) << fmt << " " << mode << " " << at;
        std::vector<int32_t> want{42, 63, 85};
        for (int32_t p : {91, 95, 100})
          if (p <= at) want.push_back(p);
        EXPECT_EQ(c.seen, want) << at;
        for (int32_t i = 0; i < n; ++i) {
          EXPECT_TRUE(pts[i].x >= 0 && pts[i].x < fr.f.i32Width && pts[i].y >= 0 && pts[i].y < fr.f.i32Height)
              << at << " point " << i;
        }
        for (int32_t i = n; i < 16; ++i) EXPECT_EQ(pts[i].x, -7) << "only the mode's points are written";
        // The points the chin step had not reached yet are those of the uncancelled call's
        // stage 1; the eye, brow, mouth and nose points are the same in any case.
        const int32_t firstChin = mode == 3 ? 4 : 12;
        for (int32_t i = 0; i < firstChin; ++i) {
          EXPECT_EQ(pts[i].x, all[i].x) << at << " point " << i;
          EXPECT_EQ(pts[i].y, all[i].y) << at << " point " << i;
        }
      }
    }
}

// A face larger than the crop's cap is reduced for stage 1 and its points scaled back: the same
// photo six times larger gives about six times the points.
TEST(FeatureDetect, LargeFacesAreReducedAndTheirPointsScaledBack) {
  const RgbImage small = Photo("astronaut.png");
  RgbImage big;
  big.width = small.width * 6;
  big.height = small.height * 6;
  big.rgb.resize(static_cast<size_t>(big.width) * big.height * 3);
  for (int y = 0; y < big.height; ++y)
    for (int x = 0; x < big.width; ++x)
      std::memcpy(&big.rgb[(static_cast<size_t>(y) * big.width + x) * 3], small.pixel(x / 6, y / 6), 3);
  const QVL_RECT box = kPhotos[0].detectorBox;
  const QVL_RECT bigBox{box.left * 6, box.top * 6, box.right * 6, box.bottom * 6};
  // Eyes and brows within a tenth of the face, the mouth and nose (found by cascades on a much
  // coarser picture) within a seventh; points left unscaled would miss by a third.
  const int side = bigBox.right - bigBox.left;
  for (int32_t orient : {1, 2, 4}) {
    const RgbImage s = lmtest::Turn(small, orient), b = lmtest::Turn(big, orient);
    const Frame fs = MakeFrame(s, 0x701), fb = MakeFrame(b, 0x701);
    QVL_POINT ps[16], pb[16];
    ASSERT_EQ(Detect(fs.f, lmtest::TurnRect(box, small.width, small.height, orient), orient, 6, ps), 0);
    ASSERT_EQ(Detect(fb.f, lmtest::TurnRect(bigBox, big.width, big.height, orient), orient, 6, pb), 0);
    for (int i = 0; i < 13; ++i) {
      const int tol = i < 8 ? side / 10 : side / 7;
      EXPECT_NEAR(pb[i].x, 6 * ps[i].x, tol) << orient << " point " << i;
      EXPECT_NEAR(pb[i].y, 6 * ps[i].y, tol) << orient << " point " << i;
    }
  }
}

// A frame of a gigabyte or more is only read around the face: the same photo placed inside one
// gives the same points, moved by the placement (its frame header was refused as too large for a
// pixel block and the call answered 4). The frame is reserved untouched but for the photo's rows.
TEST(FeatureDetect, FramesOfAGigabyteOrMoreGiveThePointsOfTheFaceAlone) {
  const RgbImage img = Photo("astronaut.png");
  const QVL_RECT box = kPhotos[0].detectorBox;
  constexpr int32_t kAt = 1000;
  struct Case {
    uint32_t fmt;
    int32_t side, bytesPerPixel;
  };
  for (const Case& c : {Case{0x701, 32768, 1}, Case{0x501, 23200, 2}}) {
    const Frame small = MakeFrame(img, c.fmt);
    QVL_POINT want[16];
    ASSERT_EQ(Detect(small.f, box, 1, 8, want), 0) << std::hex << c.fmt;
    const size_t pitch = static_cast<size_t>(c.side) * c.bytesPerPixel, bytes = pitch * c.side;
    ASSERT_GE(bytes, size_t{1} << 30);
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* px = static_cast<uint8_t*>(map);
    const size_t rowBytes = static_cast<size_t>(img.width) * c.bytesPerPixel;
    for (int32_t y = 0; y < img.height; ++y)
      std::memcpy(px + (kAt + static_cast<size_t>(y)) * pitch + kAt * c.bytesPerPixel,
                  small.p0.data() + static_cast<size_t>(y) * small.f.pi32Pitch[0], rowBytes);
    QSVL_OFFSCREEN big{};
    big.u32PixelArrayFormat = c.fmt;
    big.i32Width = big.i32Height = c.side;
    big.ppu8Plane[0] = px;
    big.pi32Pitch[0] = static_cast<int32_t>(pitch);
    QVL_POINT got[16];
    ASSERT_EQ(Detect(big, {box.left + kAt, box.top + kAt, box.right + kAt, box.bottom + kAt}, 1, 8, got), 0)
        << std::hex << c.fmt;
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(got[i].x, want[i].x + kAt) << std::hex << c.fmt << std::dec << " point " << i;
      EXPECT_EQ(got[i].y, want[i].y + kAt) << std::hex << c.fmt << std::dec << " point " << i;
    }
    munmap(map, bytes);
  }
}

// Frames whose pitch lies at the 32-bit limit, or whose width passes 2^30, give the points of
// the same face in a small frame of the same bytes (all zero here), moved by the placement: the
// frame header once worked out its own padded row of 2^31 bytes and the call answered 4.
// The frames are reserved untouched; the call reads only the rows around the face.
TEST(FeatureDetect, FramesAtTheThirtyTwoBitLimitsGiveThePointsOfASmallFrame) {
  constexpr int32_t kH = 21, kSmallW = 300, kSmallLeft = 100;
  struct Case {
    uint32_t fmt;
    int32_t W, bytesPerPixel, faceLeft, mode;
  };
  const Case cases[] = {
      {0x501, 1073741823, 2, 100, 1},  // pitch 2147483646 = 2 W
      {0x101, 1073741823, 2, 100, 1},
      {0x201, 715827882, 3, 100, 1},   // pitch 2147483646 = 3 W
      // The chin step's sampler once worked out packed pair offsets in 32 bits for every format.
      {0x701, 1200000000, 1, 1100000000, 8},
      {0x801, 1200000000, 1, 1100000000, 8},
      {0x803, 1200000000, 1, 1100000000, 8},
  };
  for (const Case& c : cases) {
    const bool semi = c.fmt >= 0x801 && c.fmt <= 0x803;
    const int32_t chromaRows = c.fmt == 0x803 ? kH : kH / 2;
    auto frameOf = [&](int32_t W, uint8_t* p0, uint8_t* p1) {
      QSVL_OFFSCREEN f{};
      f.u32PixelArrayFormat = c.fmt;
      f.i32Width = W, f.i32Height = kH;
      f.ppu8Plane[0] = p0, f.pi32Pitch[0] = W * c.bytesPerPixel;
      if (semi) f.ppu8Plane[1] = p1, f.pi32Pitch[1] = W;
      return f;
    };
    std::vector<uint8_t> s0(static_cast<size_t>(kSmallW) * c.bytesPerPixel * kH), s1(static_cast<size_t>(kSmallW) * kH);
    QVL_POINT want[16], got[16];
    std::fill(want, want + 16, QVL_POINT{-7, -7}), std::fill(got, got + 16, QVL_POINT{-7, -7});
    ASSERT_EQ(Detect(frameOf(kSmallW, s0.data(), s1.data()), {kSmallLeft, 0, kSmallLeft + 30, 20}, 1, c.mode, want), 0)
        << std::hex << c.fmt;
    const size_t b0 = static_cast<size_t>(c.W) * c.bytesPerPixel * kH, b1 = semi ? static_cast<size_t>(c.W) * chromaRows : 0;
    void* m0 = mmap(nullptr, b0, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* m1 = semi ? mmap(nullptr, b1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) : nullptr;
    if (m0 == MAP_FAILED || m1 == MAP_FAILED) {
      if (m0 != MAP_FAILED) munmap(m0, b0);
      if (m1 && m1 != MAP_FAILED) munmap(m1, b1);
      GTEST_SKIP() << "cannot reserve " << (b0 + b1) << " bytes";
    }
    const int32_t rc = Detect(frameOf(c.W, static_cast<uint8_t*>(m0), static_cast<uint8_t*>(m1)),
                              {c.faceLeft, 0, c.faceLeft + 30, 20}, 1, c.mode, got);
    munmap(m0, b0);
    if (m1) munmap(m1, b1);
    ASSERT_EQ(rc, 0) << std::hex << c.fmt;
    const int32_t dx = c.faceLeft - kSmallLeft;
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(got[i].x, want[i].x == -7 ? -7 : want[i].x + dx) << std::hex << c.fmt << std::dec << " point " << i;
      EXPECT_EQ(got[i].y, want[i].y) << std::hex << c.fmt << std::dec << " point " << i;
    }
  }
}

// The chin step's colour copy, worked out by hand on small frames. Packed and semi-planar copies
// go a pair at a time with the horizontal fraction of the pair's first pixel; packed chroma is
// mixed like the luma (first byte under the first pixel, second under the second); 4:2:0 chroma
// mixes the chroma row of y0 at the pair under x0 with that of y1 under x1 by the vertical
// fraction alone; 0x803 mixes its luma along x on row y0 and its chroma row y0's pairs under x0
// and x1 by the vertical fraction; grey and B, G, R take a full bilinear sample per pixel.
TEST(FeatureDetect, ChinStepCopyIsResampledPairByPair) {
  // Luma 30 x in one row; pair k has chroma 10 + 40 k and 200 - 40 k (U and V in 0x501).
  auto packedRow = [](uint32_t fmt, int add) {
    std::vector<uint8_t> row;
    for (int k = 0; k < 4; ++k) {
      const uint8_t y0 = 60 * k + add, y1 = 60 * k + 30 + add, u = 10 + 40 * k + add / 5, v = 200 - 40 * k + add / 5;
      if (fmt == 0x501) row.insert(row.end(), {y0, u, y1, v});
      if (fmt == 0x502) row.insert(row.end(), {y0, v, y1, u});
      if (fmt == 0x503) row.insert(row.end(), {u, y0, v, y1});
      if (fmt == 0x504) row.insert(row.end(), {v, y0, u, y1});
    }
    return row;
  };
  // Luma 10 x + 40 y, 6 x 4; the chroma rows as given.
  std::vector<uint8_t> luma;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) luma.push_back(static_cast<uint8_t>(10 * x + 40 * y));
  const std::vector<uint8_t> chroma420 = {50, 200, 90, 10, 130, 60, 150, 100, 250, 0, 30, 220};
  std::vector<uint8_t> chroma422 = chroma420;
  chroma422.resize(24, 7);  // rows 2 and 3 are never read at y <= 1.5
  std::vector<uint8_t> grey;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) grey.push_back(static_cast<uint8_t>(10 * x + 40 * y));
  struct Case {
    uint32_t fmt;
    int32_t W, H, orient;
    std::vector<uint8_t> p0, p1;
    int64_t step;
    int32_t cols, rows;
    std::vector<uint8_t> want;  // rows packed without padding
  };
  std::vector<uint8_t> twoRows = packedRow(0x501, 0), row1 = packedRow(0x501, 5);
  twoRows.insert(twoRows.end(), row1.begin(), row1.end());
  const Case cases[] = {
      // Step 1.25: pixels at 0 | 1.25, 2.5 | 3.75, 5 | 6.25, 7.5 | 8.75 (clamped to column 7).
      {0x501, 8, 1, 1, packedRow(0x501, 0), {}, 0x14000, 8, 1,
       {0, 10, 30, 200, 75, 50, 105, 140, 150, 90, 180, 80, 210, 130, 210, 80}},
      {0x502, 8, 1, 1, packedRow(0x502, 0), {}, 0x14000, 8, 1,
       {0, 10, 30, 200, 75, 50, 105, 140, 150, 90, 180, 80, 210, 130, 210, 80}},
      {0x503, 8, 1, 1, packedRow(0x503, 0), {}, 0x14000, 8, 1,
       {10, 0, 200, 30, 50, 75, 140, 105, 90, 150, 80, 180, 130, 210, 80, 210}},
      // The other chroma order: exchanged, so that the copy reads as 0x503.
      {0x504, 8, 1, 1, packedRow(0x504, 0), {}, 0x14000, 8, 1,
       {10, 0, 200, 30, 50, 75, 140, 105, 90, 150, 80, 180, 130, 210, 80, 210}},
      // Seven pixels in a row of 14 bytes, step 2: the last luma takes the V of the row's last
      // whole pair, not the byte beyond the row.
      {0x501, 7, 1, 1, packedRow(0x501, 0), {}, 0x20000, 4, 1, {0, 10, 60, 160, 120, 90, 180, 120}},
      // Upside down: copy row 0 reads frame row 1 (luma and chroma up by 5 and 1).
      {0x501, 8, 2, 4, twoRows, {}, 0x14000, 8, 1,
       {5, 11, 35, 201, 80, 51, 110, 141, 155, 91, 185, 81, 215, 131, 215, 81}},
      // Step 1.5: pixels at x 0 | 1.5, 3 | 4.5 on rows y 0 and 1.5.
      {0x801, 6, 4, 1, luma, chroma420, 0x18000, 4, 2,
       {0, 50, 10, 200, 30, 90, 40, 10, 60, 100, 70, 150, 90, 60, 100, 115}},
      {0x802, 6, 4, 1, luma, chroma420, 0x18000, 4, 2,
       {0, 200, 10, 50, 30, 10, 40, 90, 60, 150, 70, 100, 90, 115, 100, 60}},
      {0x803, 6, 4, 1, luma, chroma422, 0x18000, 4, 2,
       {0, 50, 10, 200, 30, 90, 40, 10, 40, 150, 50, 100, 70, 140, 80, 110}},
      // Grey 10 x + 40 y, 4 x 4, and one B, G, R row (10 x, 20 x, 200 - 30 x): every pixel its own fraction.
      {0x701, 4, 4, 1, grey, {}, 0x18000, 2, 2, {0, 15, 60, 75}},
      // Step 0.5: copy row 1 lies half way down the region's first row, mixed with the next.
      {0x701, 4, 4, 1, grey, {}, 0x8000, 2, 2, {0, 5, 20, 25}},
      {0x201, 4, 1, 1, {0, 0, 200, 10, 20, 170, 20, 40, 140, 30, 60, 110}, {}, 0x18000, 2, 1, {0, 0, 200, 15, 30, 155}},
  };
  for (const Case& c : cases) {
    const int32_t bpp = c.fmt == 0x701 ? 1 : (c.fmt == 0x201 ? 3 : 2);
    QSVL_OFFSCREEN f{};
    f.u32PixelArrayFormat = c.fmt;
    f.i32Width = c.W, f.i32Height = c.H;
    f.ppu8Plane[0] = const_cast<uint8_t*>(c.p0.data()), f.pi32Pitch[0] = c.W * (c.fmt >= 0x801 ? 1 : bpp);
    if (!c.p1.empty()) f.ppu8Plane[1] = const_cast<uint8_t*>(c.p1.data()), f.pi32Pitch[1] = c.W;
    const int32_t stride = (c.cols * bpp + 3) & ~3;
    std::vector<uint8_t> copy(static_cast<size_t>(stride) * c.rows, 0xEE);
    tvl::qmfb_FillStage2Copy(&f, {0, 0, c.W - 1, c.H - 1}, c.orient, c.step, c.cols, c.rows, copy.data());
    std::vector<int> got;
    for (int32_t r = 0; r < c.rows; ++r)
      got.insert(got.end(), copy.begin() + r * stride, copy.begin() + r * stride + c.cols * bpp);
    EXPECT_EQ(got, std::vector<int>(c.want.begin(), c.want.end())) << std::hex << c.fmt << std::dec << " orient " << c.orient;
  }
}

// The chin step turns points into its upright copy and back; on ramp frames (grey = frame column,
// or frame row) every copy pixel must come back onto the frame pixel it shows, and a frame point
// must come back to itself within the step and the pixel its two truncations lose. The copy's extents are cut to
// even copy pixels, so the region's far edge is not the near edge plus (cols - 1) steps: a turn
// counted from the wrong edge shows up here in orientations 2 to 4.
TEST(FeatureDetect, ChinStepPointsTurnAsTheCopyIsFilled) {
  const int32_t W = 260, H = 260;
  std::vector<uint8_t> byX(W * H), byY(W * H);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x) byX[y * W + x] = static_cast<uint8_t>(x), byY[y * W + x] = static_cast<uint8_t>(y);
  struct Case {
    QVL_RECT g;
    int32_t dw;  // copy pixels across the region's width, as the detector sizes it
  };
  const Case cases[] = {
      {{10, 20, 249, 234}, 80},   // step 3; 215 rows give 71 copy rows, cut to 70
      {{5, 8, 204, 247}, 82},     // step 2.44; 240 rows give 98.4
      {{0, 0, 120, 201}, 50},     // step 2.42 from the frame's corner; 202 rows give 83.5
      {{31, 3, 250, 99}, 146},    // step 1.5; 97 rows give 64.7
  };
  for (const Case& c : cases) {
    const QVL_RECT& g = c.g;
    const int64_t w2 = g.right - g.left + 1, h2 = g.bottom - g.top + 1;
    const int64_t step = (w2 << 16) / c.dw, dh = ((h2 << 16) / step) & ~int64_t{1};
    for (int32_t orient = 1; orient <= 4; ++orient) {
      const bool turned = orient == 2 || orient == 3;
      const int32_t cols = static_cast<int32_t>(turned ? dh : c.dw), rows = static_cast<int32_t>(turned ? c.dw : dh);
      const int32_t stride = (cols + 3) & ~3;
      std::vector<uint8_t> copyX(stride * rows), copyY(stride * rows);
      QSVL_OFFSCREEN f{};
      f.u32PixelArrayFormat = 0x701, f.i32Width = W, f.i32Height = H, f.pi32Pitch[0] = W;
      f.ppu8Plane[0] = byX.data();
      tvl::qmfb_FillStage2Copy(&f, g, orient, step, cols, rows, copyX.data());
      f.ppu8Plane[0] = byY.data();
      tvl::qmfb_FillStage2Copy(&f, g, orient, step, cols, rows, copyY.data());
      const std::string where = "region (" + std::to_string(g.left) + ", " + std::to_string(g.top) + ", " +
                                std::to_string(g.right) + ", " + std::to_string(g.bottom) + ") orient " +
                                std::to_string(orient);
      int32_t worst = 0;
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t col = 0; col < cols; ++col) {
          const QVL_POINT p = tvl::qmfb_Stage2PointOut(g, orient, step, {col, r});
          worst = std::max({worst, std::abs(p.x - copyX[r * stride + col]), std::abs(p.y - copyY[r * stride + col])});
        }
      EXPECT_LE(worst, 1) << where << ": frame px between a copy pixel's way back and what it shows";
      int32_t off = 0;  // the frame point furthest from where it comes back
      QVL_POINT from{}, back{};
      for (int32_t Y = g.top; Y <= g.bottom; ++Y)
        for (int32_t X = g.left; X <= g.right; ++X) {
          const QVL_POINT q = tvl::qmfb_Stage2PointIn(g, orient, step, cols, rows, {X, Y});
          ASSERT_TRUE(q.x >= 0 && q.x < cols && q.y >= 0 && q.y < rows) << where;
          if (q.x == cols - 1 || q.y == rows - 1) continue;  // beyond the copy's last line: clamped onto it
          const QVL_POINT p = tvl::qmfb_Stage2PointOut(g, orient, step, q);
          const int32_t d = std::max(std::abs(p.x - X), std::abs(p.y - Y));
          if (d > off) off = d, from = {X, Y}, back = p;
        }
      EXPECT_LT(int64_t{off} << 16, step + 0x10000) << where << ": (" << from.x << ", " << from.y << ") comes back at ("
                                          << back.x << ", " << back.y << ")";
    }
  }
}

TEST(FeatureDetect, PhotoPointsStayInTheFaceInEveryOrientation) {
  for (const PhotoFace& p : kPhotos) {
    const RgbImage up = Photo(p.file);
    for (int turn = 1; turn <= 4; ++turn) {
      const RgbImage img = lmtest::Turn(up, turn);
      const QVL_RECT det = lmtest::TurnRect(p.detectorBox, up.width, up.height, turn);
      const QVL_RECT face = lmtest::TurnRect(p.faceBox, up.width, up.height, turn);
      for (uint32_t fmt : {0x801u, 0x501u, 0x201u}) {
        if (fmt == 0x201 && turn != 1) continue;  // the colour chin fit takes upright B, G, R only
        const Frame fr = MakeFrame(img, fmt);
        QVL_POINT pts[16];
        ASSERT_EQ(Detect(fr.f, det, turn, 8, pts), 0) << p.file << " turn " << turn;
        for (int i = 0; i < 16; ++i) {
          EXPECT_GE(pts[i].x, face.left) << p.file << " turn " << turn << " point " << i;
          EXPECT_LE(pts[i].x, face.right) << p.file << " turn " << turn << " point " << i;
          EXPECT_GE(pts[i].y, face.top) << p.file << " turn " << turn << " point " << i;
          EXPECT_LE(pts[i].y, face.bottom) << p.file << " turn " << turn << " point " << i;
        }
      }
    }
  }
}

// A frame turned as the orientation code says gives the upright face's crop pixel for pixel, so
// the stage-1 points are the upright ones turned, exactly: for faces inside, at the corners and on
// the last row of the frame, and one reduced to the 400-pixel crop.
TEST(FeatureDetect, TurnedFramesGiveTheUprightStageOnePointsExactly) {
  const RgbImage up = Photo("astronaut.png");
  const int W = up.width, H = up.height;
  const QVL_RECT boxes[] = {{170, 60, 290, 180}, {0, 0, 130, 140}, {W - 131, H - 101, W - 1, H - 1},
                            {180, 400, 300, H - 1}, {100, 50, 500, 460}};
  for (uint32_t fmt : {0x701u, 0x801u, 0x501u}) {
    const Frame upright = MakeFrame(up, fmt);
    for (int turn = 2; turn <= 4; ++turn) {
      const Frame turned = MakeFrame(lmtest::Turn(up, turn), fmt);
      for (const QVL_RECT& r : boxes) {
        QVL_POINT want[12], got[12];
        ASSERT_EQ(Detect(upright.f, r, 1, 5, want), 0);
        ASSERT_EQ(Detect(turned.f, lmtest::TurnRect(r, W, H, turn), turn, 5, got), 0);
        for (int i = 0; i < 12; ++i) {
          const int X = got[i].x, Y = got[i].y;
          const int x = turn == 2 ? W - 1 - Y : (turn == 3 ? Y : W - 1 - X);
          const int y = turn == 2 ? X : (turn == 3 ? H - 1 - X : H - 1 - Y);
          EXPECT_TRUE(x == want[i].x && y == want[i].y)
              << std::hex << fmt << std::dec << " turn " << turn << " box at " << r.left << ", " << r.top << " point "
              << i << ": " << x << ", " << y << " against " << want[i].x << ", " << want[i].y;
        }
      }
    }
  }
}

// Face boxes moved 20 to 50 px off the face: the eye engine once reported one eye twice, the
// corner step then left both inner eye corners at the box's top-left corner and the mouth
// corners fell together, all with success. The eyes, the mouth corners and every point must
// stay apart from that corner.
TEST(FeatureDetect, FaceBoxesOffTheFaceKeepTheFeaturesApart) {
  const struct {
    const char* file;
    QVL_RECT r;
  } cases[] = {
      {"astronaut.png", {160, 66, 252, 158}},     {"astronaut.png", {140, 66, 232, 158}},
      {"astronaut.png", {200, 66, 292, 158}},     {"grace_hopper.jpg", {120, 123, 323, 326}},
      {"grace_hopper.jpg", {109, 111, 296, 298}}, {"grace_hopper.jpg", {209, 111, 396, 298}},
  };
  for (const auto& c : cases) {
    const Frame fr = MakeFrame(Photo(c.file), 0x701);
    QVL_POINT P[12];
    ASSERT_EQ(Detect(fr.f, c.r, 1, 5, P), 0) << c.file;
    const std::string at = std::string(c.file) + " face (" + std::to_string(c.r.left) + ", " + std::to_string(c.r.top) + ")";
    EXPECT_GE(4 * (P[7].x - P[0].x), c.r.right - c.r.left) << at << ": eyes at x " << P[0].x << " and " << P[7].x;
    EXPECT_GT(P[10].x, P[8].x) << at << ": mouth corners at x " << P[8].x;
    for (int i = 0; i < 12; ++i)
      EXPECT_FALSE(P[i].x == c.r.left && P[i].y == c.r.top) << at << ": point " << i << " on the box's corner";
  }
}

// Faces at least 20 pixels across but well over a hundred times as long are reduced for stage 1
// to a crop two or three pixels across, whose eye face is one or two pixels across. The eye
// engine gave both eyes on one pixel and the call answered 0 with the points on one corner of
// the box. Two pixels give two eyes apart inside the box; one pixel has no eye pair and the call
// is refused, its points left as they were.
TEST(FeatureDetect, FacesReducedToATwoOrThreePixelCropNeverGetOneEyeTwice) {
  struct Case {
    int32_t orient, across, along;  // face size across and along the upright face, in frame pixels
    bool located;
  };
  const Case cases[] = {{1, 40, 4783, true}, {2, 40, 4783, true}, {1, 30, 5500, false}, {2, 30, 5500, false}};
  for (const Case& c : cases) {
    const bool turned = c.orient == 2;
    const int32_t W = turned ? c.along + 20 : c.across + 20, H = turned ? c.across + 20 : c.along + 20;
    const Frame fr = MakeFrame(lmtest::Synthetic(W, H, 128), 0x701);
    const QVL_RECT r = turned ? QVL_RECT{2, 10, 2 + c.along, 10 + c.across} : QVL_RECT{10, 2, 10 + c.across, 2 + c.along};
    QVL_POINT pts[4];
    std::fill(std::begin(pts), std::end(pts), QVL_POINT{-7, -7});
    const std::string at = "orient " + std::to_string(c.orient) + ", " + std::to_string(c.across) + " across";
    const int32_t rc = Detect(fr.f, r, c.orient, 1, pts);
    if (!c.located) {
      EXPECT_EQ(rc, 2) << at;
      for (const QVL_POINT& p : pts) EXPECT_TRUE(p.x == -7 && p.y == -7) << at << ": a point was written";
      continue;
    }
    ASSERT_EQ(rc, 0) << at;
    EXPECT_FALSE(pts[0].x == pts[1].x && pts[0].y == pts[1].y) << at << ": both eyes at (" << pts[0].x << ", " << pts[0].y << ")";
    for (int i = 0; i < 2; ++i)
      EXPECT_TRUE(pts[i].x >= r.left && pts[i].x <= r.right && pts[i].y >= r.top && pts[i].y <= r.bottom)
          << at << ": eye " << i << " at (" << pts[i].x << ", " << pts[i].y << ")";
    for (const QVL_POINT& p : pts) EXPECT_TRUE(p.x >= 0 && p.x < W && p.y >= 0 && p.y < H) << at;
  }
}

// The chin and cheek step works on a resampled copy of the face: the points it does not move
// (eyes, brows, mouth, nose) must come back where stage 1 put them, not a copy pixel up and to
// the left after the round trip through the copy's step.
TEST(FeatureDetect, ChinStepLeavesTheStageOnePointsWhereTheyWere) {
  for (const PhotoFace& p : kPhotos) {
    const RgbImage up = Photo(p.file);
    for (int turn = 1; turn <= 4; ++turn) {
      const RgbImage img = lmtest::Turn(up, turn);
      const QVL_RECT det = lmtest::TurnRect(p.detectorBox, up.width, up.height, turn);
      const Frame fr = MakeFrame(img, 0x801);
      QVL_POINT stage1[13], all[16];
      ASSERT_EQ(Detect(fr.f, det, turn, 6, stage1), 0) << p.file << " turn " << turn;
      ASSERT_EQ(Detect(fr.f, det, turn, 8, all), 0) << p.file << " turn " << turn;
      for (int i = 0; i < 13; ++i) {
        const QVL_POINT& q = all[i < 12 ? i : 15];
        EXPECT_EQ(q.x, stage1[i].x) << p.file << " turn " << turn << " point " << i;
        EXPECT_EQ(q.y, stage1[i].y) << p.file << " turn " << turn << " point " << i;
      }
    }
  }
}

// The cheek row is placed from the eyes and the mouth as they come into the chin step's copy;
// turned faces must get it where the upright face does, not a few pixels down. Each cheek stays
// on its own side, beyond its mouth corner: the chin step's copy of a turned face must come with
// its points labelled as in the upright face, and its crop must hold the whole face. A quarter
// turn lays the face across the copy as it is turned, so its cheeks also keep the upright
// columns, even when the frame cuts the copy's region short on the chin's side (the photo ending
// just above the face box's bottom): that region is no longer square. (The half turn is searched
// in a mirrored copy, whose cheek candidates need not be the upright ones.)
TEST(FeatureDetect, TurnedFacesGetTheUprightCheekRowBesideTheMouth) {
  for (const PhotoFace& p : kPhotos)
    for (const bool cut : {false, true}) {
      RgbImage up = Photo(p.file);
      if (cut) {
        up.height = p.faceBox.bottom - 4;
        up.rgb.resize(static_cast<size_t>(up.width) * up.height * 3);
      }
      for (uint32_t fmt : {0x801u, 0x501u}) {
        int32_t uprightRow = 0, uprightCol[2] = {};
        for (int turn = 1; turn <= 4; ++turn) {
          const Frame fr = MakeFrame(lmtest::Turn(up, turn), fmt);
          QVL_POINT pts[16];
          ASSERT_EQ(Detect(fr.f, lmtest::TurnRect(p.detectorBox, up.width, up.height, turn), turn, 8, pts), 0);
          // The upright picture's column and row of a point (the inverse of the test photo's turn).
          const auto col = [&](int i) {
            return turn == 1 ? pts[i].x : turn == 2 ? up.width - 1 - pts[i].y : turn == 3 ? pts[i].y : up.width - 1 - pts[i].x;
          };
          const auto row = [&](int i) {
            return turn == 2 ? pts[i].x : turn == 1 ? pts[i].y : up.height - 1 - (turn == 3 ? pts[i].x : pts[i].y);
          };
          const std::string at = std::string(p.file) + (cut ? " cut" : "") + " 0x" + (fmt == 0x801u ? "801" : "501") +
                                 " turn " + std::to_string(turn);
          for (int i : {12, 13}) {
            if (turn == 1) uprightCol[i - 12] = col(i);
            if (turn == 1 && i == 12) uprightRow = row(i);
            EXPECT_NEAR(row(i), uprightRow, 1) << at << " point " << i;
            if (turn == 2 || turn == 3) {
              EXPECT_NEAR(col(i), uprightCol[i - 12], 4) << at << " point " << i;
            }
          }
          EXPECT_LT(col(12), col(8)) << at << ": left cheek at " << col(12) << ", left mouth corner at " << col(8);
          EXPECT_GT(col(13), col(10)) << at << ": right cheek at " << col(13) << ", right mouth corner at " << col(10);
        }
      }
    }
}

// Stage-1 points of a face in the chin step's copy: eye centres with their brows 8 rows above,
// mouth corners on row 100.
void ChinStepPoints(QVL_POINT* P, int32_t leftEyeX, int32_t rightEyeX, int32_t mouthLeft, int32_t mouthRight) {
  P[0] = P[3] = {leftEyeX, 40};
  P[2] = {leftEyeX, 32};
  P[4] = P[7] = {rightEyeX, 40};
  P[6] = {rightEyeX, 32};
  P[8] = {mouthLeft, 100};
  P[10] = {mouthRight, 100};
}

int32_t CountCalls(int32_t, int32_t, void* user) {
  ++*static_cast<int*>(user);
  return 0;
}

// The chin band runs from 0.45 to 0.85 brow-eye distances below the mouth. A mouth under three
// pixels wide takes the band's middle row at once, without a report; a band whose gradients are
// under 7 rows high takes its middle gradient row; otherwise the row profile of the twelve middle
// columns puts the chin on a dark bar there, clear of a bright line, or on the first row when the
// profile is flat.
// Cheeks left unsearched (no chin search, or a band under 5 columns at the copy's edge) take the
// middles of their bands, 2/3 of q = 17/20 of D beside the mouth corners, on the cheek row 94,
// kept inside the copy; searched bands without a candidate give their middle columns.
TEST(FeatureDetect, ChinStepPlacesTheChinInTheBandUnderTheMouth) {
  const int32_t cols = 100, rows = 200, stride = (cols + 3) & ~3;
  const struct {
    const char* what;
    int32_t eyeX[2], mouthX[2];
    int32_t barRow;  // a dark bar over columns 40..49, or -1
    int32_t wantY, tolerance;
    int32_t cheekX[2];  // unsearched cheeks, or -1
    int32_t barFrom = 40, barTo = 50;  // the bar's columns
    int32_t lineRow = -1;  // a bright line over the bar's columns, or -1
  } cases[] = {
      {"narrow mouth", {30, 50}, {40, 41}, -1, 113, 0, {29, 52}},  // D = 20: band rows 109..117
      {"short band", {30, 40}, {30, 50}, -1, 107, 0, {-1, -1}},    // D = 10: band rows 105..109
      {"band of 3 rows", {30, 35}, {30, 50}, -1, 103, 0, {-1, -1}},  // D = 5: band rows 102..104
      {"band of 4 rows", {30, 37}, {30, 50}, -1, 105, 0, {-1, -1}},  // D = 7: band rows 103..106
      {"dark bar", {10, 70}, {25, 55}, 140, 140, 3, {-1, -1}},     // D = 60: band rows 127..151
      {"bar on the first profile row", {10, 70}, {25, 55}, 128, 131, 0, {-1, -1}},  // r = 3
      {"bar on the last profile row", {10, 70}, {25, 55}, 150, 147, 0, {-1, -1}},   // r = h - 6 = 19
      {"left cheek off the copy", {10, 70}, {2, 30}, -1, 131, 0, {0, 64}},
      {"right cheek off the copy", {10, 70}, {70, 98}, -1, 131, 0, {36, 99}},
      // D = 40, q = 34: the flat bands 5..40 and 60..95 have no candidate and give their middles.
      {"flat cheeks searched", {30, 70}, {45, 55}, -1, 122, 0, {22, 77}},
      // A mouth 14 wide: the profile's columns stop one short of the last gradient column, so a
      // bar in the band's last two columns is not seen and the flat profile gives the first row.
      {"bar beside the profile's columns", {10, 70}, {30, 43}, 140, 131, 0, {-1, -1}, 42, 44},
      // A bright line: the profile's brightness outweighs the edges beside it, so the chin takes
      // the first row whose seven profile rows leave the line out.
      {"bright line", {10, 70}, {25, 55}, -1, 139, 0, {-1, -1}, 40, 50, 135},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> copy(static_cast<size_t>(stride) * rows, 160);
    if (c.barRow >= 0)
      for (int x = c.barFrom; x < c.barTo; ++x) copy[c.barRow * stride + x] = 40;
    if (c.lineRow >= 0)
      for (int x = c.barFrom; x < c.barTo; ++x) copy[c.lineRow * stride + x] = 255;
    QVL_POINT P[tvl::QMFB_POINTS] = {};
    ChinStepPoints(P, c.eyeX[0], c.eyeX[1], c.mouthX[0], c.mouthX[1]);
    int calls = 0;
    ASSERT_EQ(tvl::qmfb_LocateChinAndContour(nullptr, copy.data(), cols, rows, 8, 0x701, {0, 0, cols - 1, rows - 1}, P,
                                             CountCalls, &calls, 85), 0) << c.what;
    EXPECT_EQ(P[14].x, (c.mouthX[0] + c.mouthX[1] + 1) >> 1) << c.what;
    EXPECT_NEAR(P[14].y, c.wantY, c.tolerance) << c.what;
    if (c.mouthX[1] - c.mouthX[0] < 2) {
      EXPECT_EQ(calls, 0) << c.what << ": no report without a chin search";
    }
    if (c.cheekX[0] >= 0) {
      EXPECT_EQ(P[12].x, c.cheekX[0]) << c.what;
      EXPECT_EQ(P[13].x, c.cheekX[1]) << c.what;
      EXPECT_EQ(P[12].y, 94) << c.what;
      EXPECT_EQ(P[13].y, 94) << c.what;
    }
  }
}

// A face whose left contour runs down column 15 to the cheek row and curves to the chin at
// (60, 140), mirrored on the right, with a dark slanted shadow inside the left cheek: the left
// band has two contour candidates (the right band too when the shadow is mirrored). B, G, R
// copies take the one whose curve from the chin follows the contour, in whichever channel the
// contour shows most (red alone will do); grey copies the one nearer the face axis, the shadow.
TEST(FeatureDetect, ChinStepChoosesAmongCheekCandidatesByFormat) {
  const int32_t cols = 120, rows = 160;
  auto face = [&](int32_t bpp, bool mirrored, bool redOnly) {
    const int32_t stride = (cols * bpp / 8 + 3) & ~3;
    std::vector<uint8_t> img(static_cast<size_t>(stride) * rows);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const int rx = x <= 60 ? x : 120 - x;
        bool inside = false;
        if (y >= 20 && y <= 94) inside = rx > 15;
        else if (y > 94 && y < 140) inside = rx > 60 - 45 * std::sqrt((140.0 - y) / 46.0);
        const bool shadow = inside && y >= 80 && y <= 108 && std::abs((mirrored ? rx : x) - 28 - (y - 94) * 0.6) <= 2.5;
        uint8_t bgr[3] = {90, 100, 120};
        if (inside) bgr[0] = redOnly ? 90 : 120, bgr[1] = redOnly ? 100 : 150, bgr[2] = 200;
        if (shadow) bgr[0] = 40, bgr[1] = 40, bgr[2] = 50;
        uint8_t* px = img.data() + static_cast<size_t>(y) * stride + x * bpp / 8;
        if (bpp == 24) std::copy(bgr, bgr + 3, px);
        else px[0] = static_cast<uint8_t>((74 * bgr[0] + 732 * bgr[1] + 218 * bgr[2]) >> 10);
      }
    return img;
  };
  const struct {
    int32_t bpp;
    uint32_t fmt;
    bool mirrored;
    int32_t wantX[2];
    bool redOnly = false;  // the face differs from the background in its red channel alone
  } cases[] = {{24, 0x201, false, {15, 105}}, {8, 0x701, false, {28, 105}},
               {24, 0x201, true, {15, 105}},  {8, 0x701, true, {28, 92}},
               {24, 0x201, false, {15, 105}, true}};
  for (const auto& c : cases) {
    std::vector<uint8_t> img = face(c.bpp, c.mirrored, c.redOnly);
    QVL_POINT P[tvl::QMFB_POINTS] = {};
    ChinStepPoints(P, 35, 85, 45, 75);
    ASSERT_EQ(tvl::qmfb_LocateChinAndContour(nullptr, img.data(), cols, rows, c.bpp, c.fmt, {0, 0, cols - 1, rows - 1},
                                             P, nullptr, nullptr, 85), 0) << std::hex << c.fmt;
    EXPECT_NEAR(P[12].x, c.wantX[0], 2) << std::hex << c.fmt << " mirrored " << c.mirrored;
    EXPECT_EQ(P[12].y, 94) << std::hex << c.fmt << ": the cheek row";
    EXPECT_NEAR(P[13].x, c.wantX[1], 3) << std::hex << c.fmt << " mirrored " << c.mirrored;
    EXPECT_NEAR(P[14].y, 140, 2) << std::hex << c.fmt;
  }
}

// Stage 2 searches a copy of the face box widened by 50 columns on each side and 100 rows toward
// the chin: the chin and cheeks it answers are the chin step's on that copy, mapped back.
TEST(FeatureDetect, ChinAndCheeksComeFromTheWidenedFaceRegion) {
  for (const PhotoFace& p : kPhotos) {
    const RgbImage img = Photo(p.file);
    for (uint32_t fmt : {0x801u, 0x501u, 0x701u}) {
      const Frame fr = MakeFrame(img, fmt);
      QVL_POINT stage1[13], all[16];
      ASSERT_EQ(Detect(fr.f, p.detectorBox, 1, 6, stage1), 0) << p.file;
      ASSERT_EQ(Detect(fr.f, p.detectorBox, 1, 8, all), 0) << p.file;
      const QVL_RECT box = p.detectorBox;
      const int32_t odd = (box.left - 50) & 1;  // the region starts on an even column, its width kept
      const QVL_RECT g{box.left - 50 - odd, box.top, std::min(box.right + 50 - odd, img.width - 1),
                       std::min(box.bottom + 100, img.height - 1)};
      int64_t a = int64_t{g.right - g.left + 1} << 16, b = int64_t{g.bottom - g.top + 1} << 16;
      while ((a >> 16) * (b >> 16) > 40000) a = (a / 5) << 2, b = (b / 5) << 2;
      const int32_t cols = static_cast<int32_t>((a >> 16) & ~1);
      const int64_t step = (int64_t{g.right - g.left + 1} << 16) / cols;
      const int32_t rows = static_cast<int32_t>(((int64_t{g.bottom - g.top + 1} << 16) / step) & ~int64_t{1});
      const int32_t bpp = fmt == 0x701 ? 8 : 16;
      std::vector<uint8_t> copy(static_cast<size_t>((cols * bpp / 8 + 3) & ~3) * rows);
      tvl::qmfb_FillStage2Copy(&fr.f, g, 1, step, cols, rows, copy.data());
      QVL_POINT P[tvl::QMFB_POINTS] = {};
      for (int i = 0; i < 12; ++i) P[i] = tvl::qmfb_Stage2PointIn(g, 1, step, cols, rows, stage1[i]);
      ASSERT_EQ(tvl::qmfb_LocateChinAndContour(nullptr, copy.data(), cols, rows, bpp, fmt, {0, 0, cols - 1, rows - 1}, P,
                                               nullptr, nullptr, 85), 0);
      for (int i = 12; i <= 14; ++i) {
        const QVL_POINT q = tvl::qmfb_Stage2PointOut(g, 1, step, P[i]);
        EXPECT_EQ(all[i].x, q.x) << p.file << " 0x" << std::hex << fmt << std::dec << " point " << i;
        EXPECT_EQ(all[i].y, q.y) << p.file << " 0x" << std::hex << fmt << std::dec << " point " << i;
      }
    }
  }
}

TEST(FeatureDetect, SameLumaGivesTheSameStageOnePointsInEveryFormat) {
  const RgbImage img = Photo("grace_hopper.jpg");
  QVL_POINT ref[12];
  ASSERT_EQ(Detect(MakeFrame(img, 0x701).f, kPhotos[1].detectorBox, 1, 5, ref), 0);
  for (uint32_t fmt : {0x501u, 0x502u, 0x503u, 0x504u, 0x601u, 0x602u, 0x603u, 0x801u, 0x802u, 0x803u, 0xC01u}) {
    if (fmt == 0xC01 && (img.width % 16 || img.height % 16)) continue;
    QVL_POINT pts[12];
    ASSERT_EQ(Detect(MakeFrame(img, fmt).f, kPhotos[1].detectorBox, 1, 5, pts), 0) << std::hex << fmt;
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(pts[i].x, ref[i].x) << std::hex << fmt << std::dec << " point " << i;
      EXPECT_EQ(pts[i].y, ref[i].y) << std::hex << fmt << std::dec << " point " << i;
    }
  }
}

// Layouts that differ only in byte order (luma at even or odd bytes, either chroma order) hold the
// same picture: the chin and cheek step sees the same chroma in each and gives the same 16 points
// in every orientation, as NV21 does against NV12.
TEST(FeatureDetect, ChromaByteOrderDoesNotMoveTheChinOrCheeks) {
  const struct {
    uint32_t ref;
    std::vector<uint32_t> same;
  } groups[] = {{0x501, {0x502, 0x503, 0x504}}, {0x801, {0x802}}};
  for (const PhotoFace& p : kPhotos) {
    const RgbImage up = Photo(p.file);
    for (int turn = 1; turn <= 4; ++turn) {
      const RgbImage img = lmtest::Turn(up, turn);
      const QVL_RECT det = lmtest::TurnRect(p.detectorBox, up.width, up.height, turn);
      for (const auto& g : groups) {
        QVL_POINT want[16];
        ASSERT_EQ(Detect(MakeFrame(img, g.ref).f, det, turn, 8, want), 0);
        for (const uint32_t fmt : g.same) {
          QVL_POINT got[16];
          ASSERT_EQ(Detect(MakeFrame(img, fmt).f, det, turn, 8, got), 0);
          for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(got[i].x == want[i].x && got[i].y == want[i].y)
                << p.file << " turn " << turn << " 0x" << std::hex << fmt << " against 0x" << g.ref << std::dec
                << " point " << i << ": (" << got[i].x << ", " << got[i].y << ") against (" << want[i].x << ", "
                << want[i].y << ")";
        }
      }
    }
  }
}

// Each point mode reports a subset of the 16 points of mode 8, and a point it shares with mode 8
// is the same point, chin and cheeks included.
TEST(FeatureDetect, EveryPointModeReportsModeEightsPointsForItsLabels) {
  static const int8_t kLabels[8][17] = {
      {0, 7, 8, 10, -1},
      {0, 7, 8, 10, 15, -1},
      {0, 7, 8, 10, 12, 13, 14, -1},
      {0, 7, 8, 10, 12, 13, 14, 15, -1},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, -1},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1},
  };
  for (const PhotoFace& p : kPhotos) {
    const RgbImage up = Photo(p.file);
    for (int turn = 1; turn <= 4; ++turn) {
      const Frame fr = MakeFrame(lmtest::Turn(up, turn), 0x801);
      const QVL_RECT det = lmtest::TurnRect(p.detectorBox, up.width, up.height, turn);
      QVL_POINT all[16], byLabel[16];
      ASSERT_EQ(Detect(fr.f, det, turn, 8, all), 0);
      for (int i = 0; i < 16; ++i) byLabel[kLabels[7][i]] = all[i];
      for (int mode = 1; mode < 8; ++mode) {
        QVL_POINT pts[16];
        ASSERT_EQ(Detect(fr.f, det, turn, mode, pts), 0) << p.file << " turn " << turn << " mode " << mode;
        for (int i = 0; kLabels[mode - 1][i] >= 0; ++i) {
          const QVL_POINT want = byLabel[kLabels[mode - 1][i]];
          EXPECT_TRUE(pts[i].x == want.x && pts[i].y == want.y)
              << p.file << " turn " << turn << " mode " << mode << " label " << int{kLabels[mode - 1][i]} << ": ("
              << pts[i].x << ", " << pts[i].y << ") against (" << want.x << ", " << want.y << ")";
        }
      }
    }
  }
}

// Rows longer than their pixels (padding after each row of every plane) and a host memory pool
// in place of the heap change nothing: the 16 points are those of the tightly packed frame.
TEST(FeatureDetect, PaddedRowsAndAHostPoolGiveTheSamePoints) {
  const PhotoFace& p = kPhotos[1];
  const RgbImage img = Photo(p.file);
  std::vector<uint8_t> pool(16 << 20);
  MHandle h = MMemMgrCreate(pool.data(), pool.size());
  for (const uint32_t fmt : {0x501u, 0x503u, 0x801u, 0x803u, 0x201u, 0x701u}) {
    const Frame fr = MakeFrame(img, fmt);
    QVL_POINT want[16];
    ASSERT_EQ(Detect(fr.f, p.detectorBox, 1, 8, want), 0) << std::hex << fmt;
    const int32_t rows[2] = {img.height, fmt == 0x803 ? img.height : (img.height + 1) / 2};
    std::vector<uint8_t> planes[2];
    QSVL_OFFSCREEN wide = fr.f;
    for (int k = 0; k < 2 && fr.f.ppu8Plane[k]; ++k) {
      const int32_t pitch = fr.f.pi32Pitch[k], padded = pitch + 68;
      planes[k].assign(static_cast<size_t>(padded) * rows[k], 0xEE);
      for (int32_t y = 0; y < rows[k]; ++y)
        std::copy_n(fr.f.ppu8Plane[k] + static_cast<size_t>(y) * pitch, pitch, planes[k].begin() + static_cast<size_t>(y) * padded);
      wide.ppu8Plane[k] = planes[k].data(), wide.pi32Pitch[k] = padded;
    }
    QVL_POINT padded[16], pooled[16];
    ASSERT_EQ(Detect(wide, p.detectorBox, 1, 8, padded), 0) << std::hex << fmt;
    ASSERT_EQ(Detect(fr.f, p.detectorBox, 1, 8, pooled, nullptr, nullptr, h), 0) << std::hex << fmt;
    for (int i = 0; i < 16; ++i) {
      EXPECT_TRUE(padded[i].x == want[i].x && padded[i].y == want[i].y) << std::hex << fmt << std::dec << " point " << i;
      EXPECT_TRUE(pooled[i].x == want[i].x && pooled[i].y == want[i].y) << std::hex << fmt << std::dec << " point " << i;
    }
  }
  MMemMgrDestroy(h);
}

TEST(FeatureDetect, FacesAtTheFrameEdgesAndFlatFacesStayInsideAndBalanced) {
  std::vector<uint8_t> pool(32 << 20);
  MHandle h = MMemMgrCreate(pool.data(), pool.size());
  const uint64_t free0 = GetMaxAllocMemSize(h);
  const RgbImage photo = Photo("astronaut.png");
  struct Case {
    RgbImage img;
    QVL_RECT r;
  };
  const Case cases[] = {
      {photo, {0, 0, 120, 120}},                         // top-left corner
      {photo, {400, 400, 511, 511}},                     // reaches the bottom edge
      {photo, {180, 400, 272, 511}},                     // face cut by the frame bottom
      {lmtest::Synthetic(300, 200, 128), {10, 10, 290, 190}},  // flat
      {lmtest::Synthetic(64, 64, 0), {0, 0, 20, 20}},          // tiny and black
  };
  for (const Case& c : cases)
    for (uint32_t fmt : {0x801u, 0x501u, 0x701u}) {
      const Frame fr = MakeFrame(c.img, fmt);
      QVL_POINT pts[16];
      ASSERT_EQ(Detect(fr.f, c.r, 1, 8, pts, nullptr, nullptr, h), 0);
      for (const QVL_POINT& p : pts) {
        EXPECT_GE(p.x, 0);
        EXPECT_LT(p.x, c.img.width);
        EXPECT_GE(p.y, 0);
        EXPECT_LT(p.y, c.img.height);
      }
      EXPECT_EQ(GetMaxAllocMemSize(h), free0) << "every block is given back";
    }
  MMemMgrDestroy(h);
}

// Content at the extremes (black, white, saturated red and blue, one-pixel stripes each way, a
// checkerboard, noise) under faces filling the frame or sitting in its corners, in every
// orientation: every point lies in the frame, and pools whose old contents were all 0x00 or all
// 0xFF give the points of the process heap, so no step reads memory it did not write.
TEST(FeatureDetect, ExtremeContentGivesThePointsOfTheHeapWhateverThePoolHeld) {
  struct FilledPool {
    std::vector<uint8_t> buf;
    MHandle h;
    explicit FilledPool(uint8_t v) : buf(size_t{8} << 20, v), h(MMemMgrCreate(buf.data(), buf.size())) {}
    ~FilledPool() { MMemMgrDestroy(h); }
  };
  FilledPool zeros(0x00), ones(0xFF);
  const uint64_t free0 = GetMaxAllocMemSize(zeros.h), free1 = GetMaxAllocMemSize(ones.h);
  const int W = 80, H = 64;
  const QVL_RECT boxes[] = {{0, 0, W - 1, H - 1}, {0, 0, 20, 20}, {W - 21, 0, W - 1, 20}, {0, H - 21, 20, H - 1},
                            {W - 21, H - 21, W - 1, H - 1}};
  SweepRandom next(8675309u);
  for (int kind = 0; kind < 8; ++kind) {
    RgbImage img;
    img.width = W, img.height = H;
    img.rgb.resize(static_cast<size_t>(W) * H * 3);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t* p = &img.rgb[(static_cast<size_t>(y) * W + x) * 3];
        int c = 0;  // black, and the grey channels of red (kind 2) and blue (kind 3)
        switch (kind) {
          case 1: c = 255; break;
          case 4: c = (x & 1) * 255; break;
          case 5: c = (y & 1) * 255; break;
          case 6: c = ((x ^ y) & 1) * 255; break;
          case 7: c = next(0, 255); break;
          default: break;
        }
        p[0] = static_cast<uint8_t>(kind == 2 ? 255 : c), p[1] = static_cast<uint8_t>(c);
        p[2] = static_cast<uint8_t>(kind == 3 ? 255 : c);
      }
    for (const uint32_t fmt : {0x801u, 0x503u, 0x201u, 0xC01u}) {
      const Frame fr = MakeFrame(img, fmt);
      for (const QVL_RECT& box : boxes)
        for (int32_t orient = 1; orient <= 4; ++orient) {
          const int32_t mode = fmt == 0xC01 || (fmt == 0x201 && orient != 1) ? 5 : 8;
          QVL_POINT heap[16], p0[16], p1[16];
          ASSERT_EQ(Detect(fr.f, box, orient, mode, heap), 0) << kind << std::hex << " 0x" << fmt;
          ASSERT_EQ(Detect(fr.f, box, orient, mode, p0, nullptr, nullptr, zeros.h), 0);
          ASSERT_EQ(Detect(fr.f, box, orient, mode, p1, nullptr, nullptr, ones.h), 0);
          for (int i = 0; i < (mode == 8 ? 16 : 12); ++i) {
            EXPECT_TRUE(heap[i].x >= 0 && heap[i].x < W && heap[i].y >= 0 && heap[i].y < H);
            EXPECT_TRUE(p0[i].x == heap[i].x && p0[i].y == heap[i].y && p1[i].x == heap[i].x && p1[i].y == heap[i].y)
                << "content " << kind << std::hex << " 0x" << fmt << std::dec << " box (" << box.left << ", "
                << box.top << ") orient " << orient << " point " << i;
          }
        }
    }
  }
  EXPECT_EQ(GetMaxAllocMemSize(zeros.h), free0);
  EXPECT_EQ(GetMaxAllocMemSize(ones.h), free1);
}

// Face boxes and orientations a host may pass: any box, any orientation code and point mode, on
// a photo in every accepted layout and at odd sizes. Each call answers 0 or 2; on 0 every point
// lies in the frame. The planes are exact buffers, so the sanitizers see any stray access.
TEST(FeatureDetect, RandomBoxesOrientationsAndModesStayInTheFrame) {
  const RgbImage photo = Photo("astronaut.png");
  SweepRandom next(4242u);
  const uint32_t formats[] = {0x101u, 0x201u, 0x501u, 0x502u, 0x503u, 0x601u, 0x603u, 0x701u, 0x801u, 0x802u, 0x803u};
  const int sizes[3][2] = {{160, 120}, {161, 121}, {96, 200}};
  for (int round = 0; round < 400; ++round) {
    const int W = sizes[round % 3][0], H = sizes[round % 3][1];
    RgbImage img;
    img.width = W;
    img.height = H;
    img.rgb.resize(static_cast<size_t>(W) * H * 3);
    const int x0 = next(0, photo.width - W), y0 = next(0, photo.height - H);
    for (int y = 0; y < H; ++y)
      std::copy_n(photo.pixel(x0, y0 + y), static_cast<size_t>(W) * 3, img.rgb.begin() + static_cast<size_t>(y) * W * 3);
    const uint32_t fmt = formats[round % 11];
    const Frame fr = MakeFrame(img, fmt);
    // Every other box passes the checks: at least 20 pixels each way, inside the frame.
    const bool valid = round % 2 == 0;
    const int l = valid ? next(0, W - 21) : next(-10, W), t = valid ? next(0, H - 21) : next(-10, H);
    const QVL_RECT r = valid ? QVL_RECT{l, t, next(l + 20, W - 1), next(t + 20, H - 1)}
                             : QVL_RECT{l, t, l + next(-5, W), t + next(-5, H)};
    const int32_t orient = valid ? next(1, 12) : next(0, 13), mode = valid ? next(1, 8) : next(0, 9);
    QVL_POINT pts[16];
    const int32_t rc = Detect(fr.f, r, orient, mode, pts);
    ASSERT_TRUE(rc == 0 || rc == 2) << "round " << round << ": " << rc;
    if (rc != 0) continue;
    static constexpr int kWritten[9] = {0, 4, 5, 7, 8, 12, 13, 15, 16};  // points of each mode
    for (int k = 0; k < kWritten[mode]; ++k) {
      EXPECT_TRUE(pts[k].x >= 0 && pts[k].x < W && pts[k].y >= 0 && pts[k].y < H)
          << "round " << round << " box (" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ") layout 0x" << std::hex << fmt << std::dec << " mode " << mode << " orient " << orient
          << " point " << k << " (" << pts[k].x << ", " << pts[k].y << ")";
    }
  }
}

// Odd frames in exactly the buffers their layout implies: packed rows of 2 x width bytes (the
// last luma has no pair of its own) and 4:2:0 chroma of height / 2 rows. The colour chin step
// reads its chroma there too; the planes are exact copies, so a read past them is caught.
TEST(FeatureDetect, OddFramesInTightBuffersAreReadInsideThem) {
  const RgbImage photo = Photo("astronaut.png");
  const int W = 161, H = 161;
  RgbImage img;
  img.width = W, img.height = H;
  img.rgb.resize(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y)
    std::copy_n(photo.pixel(180, 150 + y), static_cast<size_t>(W) * 3, img.rgb.begin() + static_cast<size_t>(y) * W * 3);
  for (const uint32_t fmt : {0x501u, 0x502u, 0x503u, 0x504u, 0x801u, 0x802u}) {
    lmtest::Frame fr = MakeFrame(img, fmt);
    const bool packed = fmt < 0x800;
    const int64_t p0 = packed ? 2 * W : W, p1 = W + 1;
    std::vector<uint8_t> luma(static_cast<size_t>(p0) * H), chroma(static_cast<size_t>(p1) * (H / 2));
    for (int y = 0; y < H; ++y) std::copy_n(fr.f.ppu8Plane[0] + y * fr.f.pi32Pitch[0], p0, luma.begin() + y * p0);
    QSVL_OFFSCREEN f = fr.f;
    f.ppu8Plane[0] = luma.data(), f.pi32Pitch[0] = static_cast<int32_t>(p0);
    if (!packed) {
      for (int y = 0; y < H / 2; ++y) std::copy_n(fr.f.ppu8Plane[1] + y * fr.f.pi32Pitch[1], p1, chroma.begin() + y * p1);
      f.ppu8Plane[1] = chroma.data(), f.pi32Pitch[1] = static_cast<int32_t>(p1);
    }
    for (const QVL_RECT r : {QVL_RECT{40, 40, 160, 160}, QVL_RECT{0, 0, 120, 120}}) {
      QVL_POINT pts[16];
      ASSERT_EQ(Detect(f, r, 1, 8, pts), 0) << std::hex << fmt;
      for (const QVL_POINT& q : pts) EXPECT_TRUE(q.x >= 0 && q.x < W && q.y >= 0 && q.y < H) << std::hex << fmt;
    }
  }
}

TEST(FeatureDetect, AllocationFailuresReturnTheMemoryCode) {
  const RgbImage img = Photo("astronaut.png");
  const Frame fr = MakeFrame(img, 0x801);
  // Pools too small for the eye engine's probe, then for the copy of stage 2.
  for (size_t bytes : {size_t{4096}, size_t{200000}, size_t{420000}}) {
    std::vector<uint8_t> pool(bytes);
    MHandle h = MMemMgrCreate(pool.data(), pool.size());
    const uint64_t free0 = GetMaxAllocMemSize(h);
    QVL_POINT pts[16];
    const int32_t rc = Detect(fr.f, kPhotos[0].detectorBox, 1, 8, pts, nullptr, nullptr, h);
    EXPECT_TRUE(rc == 4 || rc == 0) << bytes << " bytes gave " << rc;
    EXPECT_EQ(GetMaxAllocMemSize(h), free0);
    MMemMgrDestroy(h);
  }
}

// The chin and cheek step on the photo's upright copy, in pools from too small for its arena to
// enough: a working buffer it cannot have makes it answer 4, never 0 with the guess it takes for
// a band it could not search (points 12 to 14 used to move silently).
TEST(FeatureDetect, ChinStepAnswersTheMemoryCodeForAnyBufferItLacks) {
  const RgbImage img = Photo("astronaut.png");
  for (uint32_t fmt : {0x801u, 0x501u, 0x701u}) {
    const Frame fr = MakeFrame(img, fmt);
    QVL_POINT stage1[13];
    ASSERT_EQ(Detect(fr.f, kPhotos[0].detectorBox, 1, 6, stage1), 0) << std::hex << fmt;
    const QVL_RECT box = kPhotos[0].detectorBox;
    const QVL_RECT g{(box.left - 50) & ~1, box.top, box.right + 50, box.bottom + 100};
    const int32_t cols = 120;
    const int64_t step = (int64_t{g.right - g.left + 1} << 16) / cols;
    const int32_t rows = static_cast<int32_t>(((int64_t{g.bottom - g.top + 1} << 16) / step) & ~int64_t{1});
    const int32_t bpp = fmt == 0x701 ? 8 : 16;
    std::vector<uint8_t> copy(static_cast<size_t>((cols * bpp / 8 + 3) & ~3) * rows);
    tvl::qmfb_FillStage2Copy(&fr.f, g, 1, step, cols, rows, copy.data());
    QVL_POINT in[tvl::QMFB_POINTS] = {};
    for (int i = 0; i < 12; ++i) in[i] = tvl::qmfb_Stage2PointIn(g, 1, step, cols, rows, stage1[i]);
    auto run = [&](MHandle h, QVL_POINT* P) {
      std::copy(in, in + tvl::QMFB_POINTS, P);
      return tvl::qmfb_LocateChinAndContour(h, copy.data(), cols, rows, bpp, fmt, {0, 0, cols - 1, rows - 1}, P,
                                            nullptr, nullptr, 85);
    };
    QVL_POINT want[tvl::QMFB_POINTS];
    ASSERT_EQ(run(nullptr, want), 0) << std::hex << fmt;
    int32_t refused = 0, whole = 0;
    for (size_t bytes = 2048; bytes < (size_t{256} << 10) && whole < 8; bytes += 128) {
      Pool pool(bytes);
      const uint64_t free0 = pool.largestFree();
      QVL_POINT P[tvl::QMFB_POINTS];
      const int32_t rc = run(pool.handle(), P);
      EXPECT_EQ(pool.largestFree(), free0) << std::hex << fmt << std::dec << " " << bytes << " bytes";
      ASSERT_TRUE(rc == 0 || rc == 4) << bytes << " bytes: " << rc;
      for (int i = 0; i < 12; ++i) EXPECT_EQ(P[i].x, in[i].x) << bytes << " bytes: point " << i << " is not the step's";
      if (rc == 4) {
        ++refused;
        whole = 0;
        continue;
      }
      ++whole;
      for (int i = 12; i <= 14; ++i) {
        EXPECT_EQ(P[i].x, want[i].x) << std::hex << fmt << std::dec << " " << bytes << " bytes: point " << i;
        EXPECT_EQ(P[i].y, want[i].y) << std::hex << fmt << std::dec << " " << bytes << " bytes: point " << i;
      }
    }
    EXPECT_GT(refused, 0) << std::hex << fmt;
    EXPECT_EQ(whole, 8) << std::hex << fmt << ": no pool was large enough";
  }
}

// 5-6-5 and B, G, R buffers of any size, from a pixel to larger than the photo, the portrait
// stretched in or flat: the call answers 0 or 2, and on 0 the four points lie in the buffer (the
// default points of a buffer under 4 pixels wide used to put one eye a column past it).
TEST(DetectFaceAndFeature, RandomBufferSizesKeepThePointsInside) {
  const QmfbModels models{qfFaceModel, nullptr, qfNoseModel, qfMouthModel};
  const RgbImage photo = Photo("astronaut.png");
  SweepRandom next(1618033u);
  for (int round = 0; round < 400; ++round) {
    const int w = next(1, 400), h = next(1, 400);
    const int bpp = round % 2 ? 16 : 24, bytes = bpp / 8;
    const size_t stride = (static_cast<size_t>(w) * bytes + 3) & ~size_t{3};  // rows padded to 4 bytes
    std::vector<uint8_t> px(stride * h);
    const bool flat = next(0, 3) == 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* c = photo.pixel(x * photo.width / w, y * photo.height / h);
        const uint8_t R = flat ? 128 : c[0], G = flat ? 128 : c[1], B = flat ? 128 : c[2];
        uint8_t* d = px.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytes;
        if (bytes == 3) {
          d[0] = B, d[1] = G, d[2] = R;
        } else {
          const uint16_t v = static_cast<uint16_t>((R >> 3) << 11 | (G >> 2) << 5 | B >> 3);
          d[0] = static_cast<uint8_t>(v & 0xFF), d[1] = static_cast<uint8_t>(v >> 8);
        }
      }
    QVL_RECT face{};
    QVL_POINT pts[4];
    const int32_t rc = DetectFaceAndFeature(nullptr, &models, px.data(), w, h, bpp, &face, pts);
    ASSERT_TRUE(rc == 0 || rc == 2) << "round " << round << " " << w << " x " << h << ": " << rc;
    if (rc != 0) continue;
    for (const QVL_POINT& q : pts)
      EXPECT_TRUE(q.x >= 0 && q.x < w && q.y >= 0 && q.y < h)
          << "round " << round << " " << w << " x " << h << ": (" << q.x << ", " << q.y << ")";
  }
}

// A face photo in a B, G, R buffer and in a 5-6-5 one: the face is found, and the eyes lie in
// the upper half of the measured face box, apart.
TEST(DetectFaceAndFeature, APhotosFaceIsFoundInBothBufferKinds) {
  const QmfbModels models{qfFaceModel, nullptr, qfNoseModel, qfMouthModel};
  const PhotoFace& p = kPhotos[1];
  const RgbImage photo = Photo(p.file);
  const int w = photo.width, h = photo.height;
  for (const int bpp : {24, 16}) {
    const int bytes = bpp / 8;
    const size_t stride = (static_cast<size_t>(w) * bytes + 3) & ~size_t{3};
    std::vector<uint8_t> px(stride * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* c = photo.pixel(x, y);
        uint8_t* d = px.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bytes;
        if (bytes == 3) {
          d[0] = c[2], d[1] = c[1], d[2] = c[0];
        } else {
          const uint16_t v = static_cast<uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3);
          d[0] = static_cast<uint8_t>(v & 0xFF), d[1] = static_cast<uint8_t>(v >> 8);
        }
      }
    QVL_RECT face{};
    QVL_POINT pts[4];
    ASSERT_EQ(DetectFaceAndFeature(nullptr, &models, px.data(), w, h, bpp, &face, pts), 0) << bpp;
    const QVL_RECT& m = p.faceBox;
    EXPECT_TRUE(face.left < m.right && face.right > m.left && face.top < m.bottom && face.bottom > m.top)
        << bpp << " bits: face " << face.left << "," << face.top << " - " << face.right << "," << face.bottom;
    for (int i = 0; i < 2; ++i)
      EXPECT_TRUE(pts[i].x >= m.left && pts[i].x <= m.right && pts[i].y >= m.top && pts[i].y <= (m.top + m.bottom) / 2)
          << bpp << " bits: eye " << i << " at " << pts[i].x << "," << pts[i].y;
    EXPECT_GT(pts[1].x - pts[0].x, (m.right - m.left) / 4) << bpp << " bits";
  }
}

TEST(DetectFaceAndFeature, DefaultsArgumentsAndNoFace) {
  const QmfbModels models{qfFaceModel, nullptr, qfNoseModel, qfMouthModel};
  std::vector<uint8_t> px(static_cast<size_t>(100 * 3 + 0) * 80, 128);
  QVL_RECT face{1, 2, 3, 4};
  QVL_POINT pts[4];
  EXPECT_EQ(DetectFaceAndFeature(nullptr, &models, px.data(), 100, 80, 32, &face, pts), 2);
  EXPECT_EQ(DetectFaceAndFeature(nullptr, nullptr, px.data(), 100, 80, 24, &face, pts), 2);
  ASSERT_EQ(DetectFaceAndFeature(nullptr, &models, px.data(), 100, 80, 24, &face, pts), 0);
  EXPECT_EQ(pts[0].x, 25);
  EXPECT_EQ(pts[0].y, 20);
  EXPECT_EQ(pts[1].x, 75);
  EXPECT_EQ(pts[2].x, 37);
  EXPECT_EQ(pts[2].y, 50);
  EXPECT_EQ(pts[3].x, 62);
  EXPECT_EQ(face.left, 1) << "no face: the rectangle is left untouched";
  // A single column or row is a frame too: no face, the default points.
  for (const auto& [w, h] : {std::pair{1, 80}, std::pair{100, 1}, std::pair{1, 1}}) {
    ASSERT_EQ(DetectFaceAndFeature(nullptr, &models, px.data(), w, h, 24, &face, pts), 0) << w << " x " << h;
    EXPECT_EQ(pts[1].x, (3 * w) / 4) << w << " x " << h;
    EXPECT_EQ(face.left, 1) << w << " x " << h;
  }
  // A face model that does not load is no error: the same default points and 0.
  const QmfbModels noFaceModel{nullptr, nullptr, qfNoseModel, qfMouthModel};
  std::fill(std::begin(pts), std::end(pts), QVL_POINT{-1, -1});
  ASSERT_EQ(DetectFaceAndFeature(nullptr, &noFaceModel, px.data(), 100, 80, 24, &face, pts), 0);
  const QVL_POINT defaults[4] = {{25, 20}, {75, 20}, {37, 50}, {62, 50}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pts[i].x, defaults[i].x) << i;
    EXPECT_EQ(pts[i].y, defaults[i].y) << i;
  }
  EXPECT_EQ(face.left, 1);
}

// A row of 336 million pixels: the sampling step passes 31 bits (it used to wrap negative and
// read before the buffer). The buffer is reserved untouched, so only the samples cost memory.
TEST(DetectFaceAndFeature, RowsOfHundredsOfMillionsOfPixelsAreSampledInside) {
  const QmfbModels models{qfFaceModel, nullptr, qfNoseModel, qfMouthModel};
  const int32_t w = 336000000;
  const size_t bytes = (static_cast<size_t>(w) * 2 + 3) & ~size_t{3};
  void* px = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(px, MAP_FAILED);
  QVL_RECT face{};
  QVL_POINT pts[4];
  EXPECT_EQ(DetectFaceAndFeature(nullptr, &models, static_cast<uint8_t*>(px), w, 1, 16, &face, pts), 0);
  for (const QVL_POINT& q : pts) EXPECT_TRUE(q.x >= 0 && q.x < w && q.y == 0) << q.x << ", " << q.y;
  munmap(px, bytes);
}

TEST(DetectFaceAndFeature, PhotoGivesFourPointsInsideTheBuffer) {
  const RgbImage img = Photo("astronaut.png");
  const std::vector<uint8_t> bgr = BgrRows(img);
  const QmfbModels models{qfFaceModel, nullptr, qfNoseModel, qfMouthModel};
  QVL_RECT face{};
  QVL_POINT pts[4];
  ASSERT_EQ(DetectFaceAndFeature(nullptr, &models, bgr.data(), img.width, img.height, 24, &face, pts), 0);
  for (const QVL_POINT& p : pts) {
    EXPECT_GE(p.x, 0);
    EXPECT_LT(p.x, img.width);
    EXPECT_GE(p.y, 0);
    EXPECT_LT(p.y, img.height);
  }
  // Without a nose model the nose and mouth step answers 4, and the call returns it with the
  // points written: the eyes still get their refined corners, not the eye centres.
  const QmfbModels noNose{qfFaceModel, nullptr, nullptr, qfMouthModel};
  QVL_RECT face4{};
  QVL_POINT pts4[4];
  ASSERT_EQ(DetectFaceAndFeature(nullptr, &noNose, bgr.data(), img.width, img.height, 24, &face4, pts4), 4);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(pts4[i].x, pts[i].x) << "eye " << i;
    EXPECT_EQ(pts4[i].y, pts[i].y) << "eye " << i;
  }
}

// A face cascade, a detection arena or a grouping that cannot be had for lack of memory is no
// photo without a face: the call answers the memory code, writes no points and leaves the face
// as it was, instead of the default points with success. Every pool size gives 4 or the whole
// answer, and every block back.
TEST(DetectFaceAndFeature, LackingMemoryIsNotAPhotoWithoutAFace) {
  const RgbImage img = Photo("astronaut.png");
  const std::vector<uint8_t> bgr = BgrRows(img);
  const QmfbModels models{qfFaceModel, nullptr, qfNoseModel, qfMouthModel};
  QVL_RECT wantFace{};
  QVL_POINT want[4];
  ASSERT_EQ(DetectFaceAndFeature(nullptr, &models, bgr.data(), img.width, img.height, 24, &wantFace, want), 0);
  Pool pool(size_t{3} << 20);
  const uint64_t fresh = pool.largestFree();
  int refused = 0;
  bool whole = false;
  for (uint64_t room = 32; room < (uint64_t{1} << 20) && !whole; room += 2048) {
    void* hog = MMemAlloc(pool.handle(), fresh - room - 16);
    ASSERT_NE(hog, nullptr);
    QVL_RECT face{-7, -7, -7, -7};
    QVL_POINT pts[4];
    std::fill(pts, pts + 4, QVL_POINT{-7, -7});
    const int32_t rc = DetectFaceAndFeature(pool.handle(), &models, bgr.data(), img.width, img.height, 24, &face, pts);
    MMemFree(pool.handle(), hog);
    ASSERT_EQ(pool.largestFree(), fresh) << "blocks left with " << room << " bytes free";
    ASSERT_TRUE(rc == 0 || rc == 4) << room << " bytes free: " << rc;
    if (rc == 4) {
      ++refused;
      // Nothing found so far, nothing to report: the face only once the detection has run.
      if (face.left == -7) {
        for (const QVL_POINT& p : pts) EXPECT_TRUE(p.x == -7 && p.y == -7) << room << " bytes free";
      }
      continue;
    }
    EXPECT_EQ(std::memcmp(&face, &wantFace, sizeof face), 0) << room << " bytes free";
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(pts[i].x == want[i].x && pts[i].y == want[i].y)
          << room << " bytes free, point " << i << ": " << pts[i].x << ", " << pts[i].y;
    whole = true;
  }
  EXPECT_GT(refused, 0);
  EXPECT_TRUE(whole) << "no pool size was enough";
}

// Whole calls on the photo whose pool is filled by a ballast block at one progress report, so
// that from there on only a given number of bytes is free: before the eye step, before the nose
// search (the nose and mouth patches and scans, the mouth's dark-bar passes), at the end of
// stage 1 (the copy and the chin) and after the chin and the left cheek (the cheek bands and,
// for B, G, R, the curve fits). Every size answers the memory code or 0 with exactly the points
// of an unbounded call: on a stage-1 code nothing is written, on a stage-2 code the stage-1
// points stand. (A nose scan without memory used to fall back to the ratio guess and answer 0.)
struct Ballast {
  MHandle h;
  int32_t at;
  size_t leave;
  std::vector<void*> blocks;
  void Take() {
    // Holes freed earlier are filled too; only the largest block keeps `leave` bytes free.
    for (uint64_t f = GetMaxAllocMemSize(h); f > 0; f = GetMaxAllocMemSize(h)) {
      void* p = MMemAlloc(h, f);
      if (!p) break;
      blocks.push_back(p);
    }
    if (blocks.empty()) return;
    MMemFree(h, blocks.front());
    const uint64_t f = GetMaxAllocMemSize(h);
    blocks.front() = f > leave ? MMemAlloc(h, f - leave) : nullptr;
  }
  ~Ballast() {
    for (void* p : blocks) MMemFree(h, p);
  }
};

int32_t TakeBallast(int32_t pct, int32_t, void* u) {
  auto* b = static_cast<Ballast*>(u);
  if (pct == b->at && b->blocks.empty()) b->Take();
  return 0;
}

TEST(FeatureDetect, WholeCallAnswersTheMemoryCodeOrTheUnboundedPoints) {
  const QVL_POINT unset{-7, -7};
  auto same = [](QVL_POINT a, QVL_POINT b) { return a.x == b.x && a.y == b.y; };
  struct Case {
    uint32_t fmt;
    QVL_RECT box;
  };
  // In B, G, R the box a little up and left gives cheeks with several candidates, and a curve
  // fit that does not take the first of them.
  const QVL_RECT box0 = kPhotos[0].detectorBox;
  const RgbImage img = Photo(kPhotos[0].file);
  const Case cases[] = {{0x801, box0}, {0x501, box0}, {0x701, box0}, {0x201, {168, 54, 264, 150}}};
  for (const Case& c : cases) {
    const uint32_t fmt = c.fmt;
    const QVL_RECT box = c.box;
    const Frame fr = MakeFrame(img, fmt);
    QVL_POINT want[16];
    ASSERT_EQ(Detect(fr.f, box, 1, 8, want), 0) << std::hex << fmt;
    struct Moment {
      int32_t at;
      size_t step;
    };
    // Fine steps where the working sets are small; at the eye step the engine's probe decides.
    for (const Moment m : {Moment{42, 8192}, Moment{63, 512}, Moment{85, 2048}, Moment{91, 256}, Moment{95, 256}}) {
      int32_t refused = 0;
      bool reached = false;
      for (size_t bytes = 0; bytes < (size_t{1} << 20) && !reached; bytes += m.step) {
        Pool pool(size_t{3} << 20);
        const uint64_t free0 = pool.largestFree();
        QVL_POINT P[16];
        std::fill(P, P + 16, unset);
        int32_t rc;
        {
          Ballast b{pool.handle(), m.at, bytes, {}};
          rc = Detect(fr.f, box, 1, 8, P, TakeBallast, &b, pool.handle());
        }
        EXPECT_EQ(pool.largestFree(), free0) << std::hex << fmt << std::dec << " at " << m.at << ", " << bytes;
        ASSERT_TRUE(rc == 0 || rc == 4) << std::hex << fmt << std::dec << " at " << m.at << ", " << bytes
                                        << ": " << rc;
        const bool untouched = std::all_of(P, P + 16, [&](QVL_POINT q) { return same(q, unset); });
        for (int i = 0; i < 16; ++i) {
          if (rc == 4 && (untouched || (i >= 12 && i <= 14))) continue;
          EXPECT_TRUE(same(P[i], want[i])) << std::hex << fmt << std::dec << " at " << m.at << ", " << bytes
                                           << " bytes free, rc " << rc << ": point " << i;
        }
        if (rc == 4) ++refused;
        reached = rc == 0;
      }
      EXPECT_GT(refused, 0) << std::hex << fmt << std::dec << " at " << m.at;
      EXPECT_TRUE(reached) << std::hex << fmt << std::dec << " at " << m.at << ": no size was enough";
    }
  }
}

}  // namespace
