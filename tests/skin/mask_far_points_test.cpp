// Host points and faces far from the mask: the colour-seed exclusions and the neck fade work on
// the mask and the reduced crop, whatever lies outside them. Which seeds the exclusion boxes and
// the pruning leave to grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/mmem/mmem_ptr.hpp"
#include "qdm_fixture.h"
#include "skin/qdm_internal.h"

namespace {

using namespace qdmtest;

constexpr uint32_t kSkin = (150u << 16) | (110u << 8) | 155u;
// Within key 512 of kSkin, so its seeds survive the pruning, yet too far for kSkin's growth to
// reach: a patch is on in the mask exactly when one of its own seeds was kept.
constexpr uint32_t kPatch = (150u << 16) | (118u << 8) | 163u;

// 256 x 256 YUYV frame of kSkin, with kPatch over the eyes, the mouth and the far cheeks; the
// face (64, 64, 192, 192) and its 16-point outline.
struct OutlinedFace {
  DM31_IMG img{};
  const QVL_RECT face{64, 64, 192, 192};
  static constexpr QVL_POINT kPts[16] = {{97, 100},  {94, 92},   {123, 95},  {120, 104}, {144, 99},  {141, 90},
                                         {170, 87},  {167, 98},  {115, 142}, {132, 138}, {150, 140}, {132, 147},
                                         {97, 136},  {179, 136}, {132, 166}, {133, 130}};
  OutlinedFace() {
    EXPECT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_YUYV, 256, 256), 0);
    const QVL_RECT patches[] = {{92, 88, 126, 106}, {138, 86, 172, 106}, {112, 136, 152, 150},
                                {70, 150, 84, 180}, {176, 150, 190, 180}};
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        bool patch = false;
        for (const QVL_RECT& p : patches) patch |= x >= p.left && x < p.right && y >= p.top && y < p.bottom;
        DM31ImgSetPixel(&img, x, y, patch ? kPatch : kSkin);
      }
  }
  ~OutlinedFace() { DM31ImgRelease(nullptr, &img); }

  // The scale-2 mask of the face built on a 1 MB pool (outline null: none), which must get
  // every byte back.
  std::vector<uint8_t> Mask(const FaceOutline95* outline) const {
    std::vector<uint8_t> buf(size_t(1) << 20);
    MHandle pool = MMemMgrCreate(buf.data(), buf.size());
    const uint64_t free0 = GetMaxAllocMemSize(pool);
    DM31_MASK m{};
    EXPECT_EQ(DM31MaskCreate(pool, &m, 128, 128), 0);
    EXPECT_EQ(DM31FaceMaskFromFaceRect(pool, &img, &face, 1, nullptr, outline, 2, 2, &m), 0);
    std::vector<uint8_t> out;
    for (int64_t y = 0; y < m.i64Height; ++y)
      out.insert(out.end(), m.pu8Data + y * m.i64Pitch, m.pu8Data + y * m.i64Pitch + m.i64Width);
    DM31MaskRelease(pool, &m);
    EXPECT_EQ(GetMaxAllocMemSize(pool), free0);
    return out;
  }
};

FaceOutline95 Outline16(const QVL_POINT (&pts)[16]) {
  FaceOutline95 o{};
  for (int i = 0; i < 16; ++i) o.pt[i] = pts[i];
  o.lPtNum = 16;
  return o;
}

// One outline point far out of the frame gives the mask the same point gives at the crop's edge
// on its side (the crop is frame columns 48..207 and rows 24..231 at scale 2): the exclusion map
// stops at the crop, where every seed lies. It used to span the outline's whole bounding box,
// gigabytes here: no pool held it, so the exclusions were dropped (the default allocator took
// seconds, or failed for the largest boxes).
TEST(ColourSeedExclusions, FarOutlinePointsActAsOnTheCropEdge) {
  const OutlinedFace f;
  const FaceOutline95 inRange = Outline16(OutlinedFace::kPts);
  const std::vector<uint8_t> bare = f.Mask(nullptr);
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* what;
    int index;  // 13: the right cheek (only its wider distance to the nose counts); 14: the chin (unused)
    QVL_POINT far, edge;
  };
  const Case cases[] = {
      {"right cheek 300000000 to the right", 13, {179 + 300000000, 136}, {207, 136}},
      {"right cheek at the largest point", 13, {kMax, kMax}, {207, 231}},
      {"right cheek far below", 13, {179, kMax}, {179, 231}},
      {"chin far left", 14, {kMin, 166}, {48, 166}},
      {"chin far below", 14, {132, kMax}, {132, 231}},
      {"chin far above", 14, {132, kMin}, {132, 24}},
      {"right cheek far left", 13, {kMin, 136}, {48, 136}},
      {"chin far right", 14, {kMax, 166}, {207, 166}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaceOutline95 far = inRange, edge = inRange;
    far.pt[c.index] = c.far, edge.pt[c.index] = c.edge;
    const std::vector<uint8_t> want = f.Mask(&edge);
    ASSERT_FALSE(want == bare) << "the exclusions must show in the mask";
    EXPECT_TRUE(f.Mask(&far) == want);
  }
  // An outline wholly outside the crop excludes nothing.
  FaceOutline95 away = inRange;
  for (int i = 0; i < 16; ++i) away.pt[i].x += 1000;
  EXPECT_TRUE(f.Mask(&away) == bare);
}

// A 95-point outline excludes as the 16-point outline of the same face: eye boxes from points
// 39, 42, 45, 48 and 51, 54, 57, 60 (here the corners a, M + q, c, M - q the 16-point eyes get,
// in frame pixels that reduce exactly), the mouth box from 75, 78, 81, 84, the cheeks 3 and 15
// and the nose centre half way between 67 and 70. The 16 points themselves sit at 20..35 so
// that the bounding box is the same; every other point lies one reduced pixel from the nose.
TEST(ColourSeedExclusions, NinetyFivePointsExcludeAsSixteen) {
  const OutlinedFace f;
  const FaceOutline95 o16 = Outline16(OutlinedFace::kPts);
  FaceOutline95 o95{};
  o95.lPtNum = 95;
  for (QVL_POINT& p : o95.pt) p = QVL_POINT{135, 130};
  for (int i = 0; i < 16; ++i) o95.pt[20 + i] = OutlinedFace::kPts[i];
  const QVL_POINT eyes[8] = {{96, 100}, {108, 96}, {120, 104}, {108, 108}, {144, 98}, {154, 94}, {166, 98}, {154, 102}};
  const int eyeIdx[8] = {39, 42, 45, 48, 51, 54, 57, 60};
  for (int i = 0; i < 8; ++i) o95.pt[eyeIdx[i]] = eyes[i];
  const int mouthIdx[4] = {75, 78, 81, 84};
  for (int i = 0; i < 4; ++i) o95.pt[mouthIdx[i]] = OutlinedFace::kPts[8 + i];
  o95.pt[3] = OutlinedFace::kPts[12], o95.pt[15] = OutlinedFace::kPts[13];
  o95.pt[67] = QVL_POINT{129, 130}, o95.pt[70] = QVL_POINT{137, 130};  // centre (133, 130), point 15 of 16
  const std::vector<uint8_t> want = f.Mask(&o16);
  ASSERT_FALSE(want == f.Mask(nullptr)) << "the exclusions must show in the mask";
  EXPECT_TRUE(f.Mask(&o95) == want);
}

// A cheek one reduced pixel from the nose (d = 1, e = 1): the exclusion ellipse is the circle of
// radius 1, so of the seeds inside the outline's box only one on the nose itself stays. Flat skin,
// face (64, 64, 192, 192) at scale 2: crop origin (48, 24), seeds every 4 reduced pixels from (16, 20).
TEST(ColourSeedExclusions, ACheekNextToTheNoseLeavesOnlyTheNosesSeed) {
  DM31_IMG img{};
  ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_YUYV, 256, 256), 0);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) DM31ImgSetPixel(&img, x, y, kSkin);
  const QVL_RECT face{64, 64, 192, 192};
  auto mask = [&](const FaceOutline95* o) {
    DM31_MASK m{};
    EXPECT_EQ(DM31MaskCreate(nullptr, &m, 128, 128), 0);
    EXPECT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img, &face, 1, nullptr, o, 2, 2, &m), 0);
    std::vector<uint8_t> out;
    for (int64_t y = 0; y < m.i64Height; ++y)
      out.insert(out.end(), m.pu8Data + y * m.i64Pitch, m.pu8Data + y * m.i64Pitch + m.i64Width);
    DM31MaskRelease(nullptr, &m);
    return out;
  };
  auto outline = [](QVL_POINT nose) {
    FaceOutline95 o{};
    o.lPtNum = 16;
    for (int i = 0; i < 16; ++i) o.pt[i] = nose;  // eyes and mouth without area
    o.pt[1] = QVL_POINT{48, 24}, o.pt[2] = QVL_POINT{248, 224};  // the box holds every seed
    o.pt[12] = QVL_POINT{nose.x + 2, nose.y};                    // one reduced pixel away
    o.pt[13] = QVL_POINT{nose.x, nose.y + 40};
    return o;
  };
  const std::vector<uint8_t> bare = mask(nullptr);
  ASSERT_TRUE(std::count(bare.begin(), bare.end(), 255) > 500);
  const FaceOutline95 onSeed = outline({128, 128}), offSeed = outline({132, 132});  // reduced (40, 52), (42, 54)
  EXPECT_TRUE(mask(&onSeed) == bare);
  const std::vector<uint8_t> none = mask(&offSeed);
  EXPECT_EQ(std::count(none.begin(), none.end(), 0), std::ptrdiff_t(none.size()));
  DM31ImgRelease(nullptr, &img);
}

// The skin mask, row by row, of a frame given these faces.
std::vector<std::vector<uint8_t>> MaskRows(Frame& fr, QVL_RECT* rects, int64_t* rolls, OutlineRef* outl, int32_t n) {
  Ctx c;
  QdmFaces faces{rects, rolls, outl, n, 0};
  EXPECT_EQ(QDM_ResetFacesInImage(c, fr.img(), &faces), 0);
  QDM_IMG m{};
  EXPECT_EQ(QDM_SkinMaskDetect(c, 0, nullptr, &m), 0);
  std::vector<std::vector<uint8_t>> rows;
  for (int y = 0; y < m.i32Height; ++y) rows.emplace_back(m.pu8Data + y * m.i32Pitch, m.pu8Data + y * m.i32Pitch + m.i32Width);
  return rows;
}

// The neck fade on a mask of 8 rows and 4096 columns (frame 8192 x 16, scale 2). Face A spans
// the frame's height; its colour-seed mask is a lens over reduced columns 1..399 on row 4,
// narrowing to 4..396 (row 5), 13..387 (row 6), 31..369 (row 7) and 59..341 (row 0). Face B is
// too small for seeds of its own; its rectangle puts its chin at reduced (cx, cy). The seed
// search tests the rows cy - r and cy + r only inside the mask, one of them outside included,
// and finds nothing once both have left it. Face B fades the lens exactly when its search finds
// it (compared with face B given 4 points, which gets no fade).
TEST(NeckFade, SeedSearchEndsWhereItsRowsLeaveTheMask) {
  const int W = 8192, H = 16;
  Frame fr(QDM_IDX_YUV420VU, Flat(W, H, 150, 110, 155));
  QVL_POINT four[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  auto detect = [&](int cx, int cy, int faceBPoints) {
    QVL_RECT rects[2] = {{0, 0, 800, H}, {2 * cx - 2, 2 * cy - 4, 2 * cx + 2, 2 * cy}};
    int64_t rolls[2] = {0, 0};
    OutlineRef outl[2] = {{four, 4}, {four, faceBPoints}};
    const auto rows = MaskRows(fr, rects, rolls, outl, 2);
    EXPECT_EQ(rows.size(), size_t(H / 2));
    EXPECT_EQ(rows.empty() ? 0 : rows[0].size(), size_t(W / 2));
    return rows;
  };
  struct Case {
    const char* what;
    int cx, cy;
    bool fades;
  };
  const Case cases[] = {
      {"chin on the lens", 200, 1, true},
      {"found on the lower row, the upper one above the mask", 380, 0, true},
      {"found on the upper row, the lower one below the mask", 398, 6, true},
      {"lens beyond the rows' reach", 420, 3, false},
      {"lens half the mask away", 4000, 4, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto faded = detect(k.cx, k.cy, 0), plain = detect(k.cx, k.cy, 4);
    EXPECT_EQ(faded != plain, k.fades);
  }
}

// The same lens, faded from face B (no points) with its chin on the lens: its rectangle and roll
// give the mouth line and the chin, rolls 45..134 as 90, 135..224 as 180, 225..314 as 270 and
// any other, negative ones too, as 0. Each sector's edges fade as its middle.
TEST(NeckFade, RollSectorsFadeFromTheirEdgesAsFromTheirMiddle) {
  const int W = 8192, H = 16;
  Frame fr(QDM_IDX_YUV420VU, Flat(W, H, 150, 110, 155));
  QVL_POINT four[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  auto detect = [&](int64_t roll) {
    QVL_RECT rects[2] = {{0, 0, 800, H}, {396, 6, 404, 10}};
    int64_t rolls[2] = {0, roll};
    OutlineRef outl[2] = {{four, 4}, {four, 0}};
    return MaskRows(fr, rects, rolls, outl, 2);
  };
  const std::vector<std::vector<uint8_t>> middle[4] = {detect(0), detect(90), detect(180), detect(270)};
  for (int a = 0; a < 4; ++a)
    for (int b = a + 1; b < 4; ++b) EXPECT_FALSE(middle[a] == middle[b]) << a * 90 << " and " << b * 90;
  struct Case {
    int64_t roll;
    int as;
  };
  for (const Case& k : {Case{45, 90}, Case{134, 90}, Case{135, 180}, Case{224, 180}, Case{225, 270}, Case{314, 270},
                        Case{315, 0}, Case{44, 0}, Case{-90, 0}, Case{360, 0}}) {
    EXPECT_TRUE(detect(k.roll) == middle[k.as / 90]) << "roll " << k.roll << " as " << k.as;
  }
}

// A face without points and roll 90 or 270 has its chin at the middle of its right or left edge,
// so the fade walks from there. Two lenses of skin, mask rows 6..12 and 14..20, lie one above
// the other with a dark row between them; face B's rectangle spans frame rows 28..36, so its
// chin row (mask row 16) is on the lower lens, which alone fades. The smoothing after the fade
// reaches four rows, so the rows of the upper lens above row 10 keep their values.
TEST(NeckFade, SideRollsTakeTheChinFromTheMiddleOfTheRectangleEdge) {
  const int W = 1024, H = 64;
  Yuv444 pic = Flat(W, H, 30, 128, 128);
  for (int y = 0; y < H; ++y)
    if ((y >= 12 && y < 26) || (y >= 28 && y < 42))
      for (int x = 0; x < W; ++x) pic.y[size_t(y) * W + x] = 150, pic.u[size_t(y) * W + x] = 110, pic.v[size_t(y) * W + x] = 155;
  Frame fr(QDM_IDX_YUV420VU, pic);
  QVL_POINT four[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  auto detect = [&](int64_t roll, int faceBPoints) {
    QVL_RECT rects[3] = {{0, 12, 800, 26}, {0, 28, 800, 42}, {396, 28, 404, 36}};
    int64_t rolls[3] = {0, 0, roll};
    OutlineRef outl[3] = {{four, 4}, {four, 4}, {four, faceBPoints}};
    return MaskRows(fr, rects, rolls, outl, 3);
  };
  for (const int64_t roll : {90, 270}) {
    SCOPED_TRACE(testing::Message() << "roll " << roll);
    const auto faded = detect(roll, 0), plain = detect(roll, 4);
    ASSERT_EQ(faded.size(), size_t(H / 2));
    for (int y = 0; y < 10; ++y) EXPECT_TRUE(faded[y] == plain[y]) << "upper lens row " << y;
    bool lowerFades = false;
    for (int y = 14; y <= 20; ++y) lowerFades = lowerFades || faded[y] != plain[y];
    EXPECT_TRUE(lowerFades);
  }
}

// The fade's lines span the component out to its last column, the mask's own last column
// included. Below face B's chin (mask row 20) a block of skin runs to the frame's right edge
// (mask rows 20..31) and, with the strip, on down that edge alone to row 39: the walk then
// takes 20 rows instead of 12, so the block's rows fade more slowly.
TEST(NeckFade, LinesReachTheComponentInTheMasksLastColumn) {
  const int W = 256, H = 128;
  auto detect = [&](bool strip) {
    Yuv444 pic = Flat(W, H, 30, 128, 128);
    for (int y = 40; y < (strip ? 80 : 64); ++y)
      for (int x = y < 64 ? 128 : 254; x < W; ++x)
        pic.y[size_t(y) * W + x] = 150, pic.u[size_t(y) * W + x] = 110, pic.v[size_t(y) * W + x] = 155;
    Frame fr(QDM_IDX_YUV420VU, pic);
    QVL_POINT four[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    QVL_RECT rects[2] = {{100, 20, 400, 100}, {168, 36, 172, 40}};
    int64_t rolls[2] = {0, 0};
    OutlineRef outl[2] = {{four, 4}, {four, 0}};
    return MaskRows(fr, rects, rolls, outl, 2);
  };
  const auto longer = detect(true), shorter = detect(false);
  ASSERT_EQ(longer.size(), size_t(H / 2));
  // Rows and columns the strip's own pixels do not reach through the smoothing.
  for (int y = 22; y <= 26; ++y)
    for (int x = 70; x <= 110; ++x) EXPECT_GT(longer[y][x], shorter[y][x]) << x << "," << y;
}

// Each 16-point exclusion box takes the seeds under it: the left eye from points 0 and 3, the
// right eye from 4 and 7, the mouth from 8 to 11. The cheeks sit wide, so the nose ellipse keeps
// every seed here. The face is half one skin colour and half another, each 384 from a patch in
// their mean's colour: the patch seeds rank first, survive the pruning, and no growth crosses
// between the three. A patch over exactly the seeds a box takes is then on in the mask only
// when that box was left out.
TEST(ColourSeedExclusions, EachSixteenPointBoxRemovesTheSeedsUnderIt) {
  constexpr uint32_t kLeftHalf = (150u << 16) | (102u << 8) | 147u, kRightHalf = (150u << 16) | (118u << 8) | 163u;
  constexpr uint32_t kMean = (150u << 16) | (110u << 8) | 155u;
  FaceOutline95 o = Outline16(OutlinedFace::kPts);
  o.pt[12] = QVL_POINT{52, 130}, o.pt[13] = QVL_POINT{204, 130};
  const struct {
    const char* what;
    QVL_RECT patch;  // frame pixels over the box's grid seeds (every 8 pixels from (80, 64))
  } cases[] = {{"left eye", {94, 94, 118, 108}}, {"right eye", {142, 94, 166, 100}}, {"mouth", {116, 140, 148, 146}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    DM31_IMG img{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_YUYV, 256, 256), 0);
    const QVL_RECT& p = k.patch;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const bool in = x >= p.left && x < p.right && y >= p.top && y < p.bottom;
        DM31ImgSetPixel(&img, x, y, in ? kMean : x < 124 ? kLeftHalf : kRightHalf);
      }
    const QVL_RECT face{64, 64, 192, 192};
    auto patchMax = [&](const FaceOutline95* outline) {
      DM31_MASK m{};
      EXPECT_EQ(DM31MaskCreate(nullptr, &m, 128, 128), 0);
      EXPECT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img, &face, 1, nullptr, outline, 2, 2, &m), 0);
      int v = 0, elsewhere = 0;
      for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
          const bool in = 2 * x >= p.left && 2 * x < p.right && 2 * y >= p.top && 2 * y < p.bottom;
          (in ? v : elsewhere) = std::max<int>(in ? v : elsewhere, m.pu8Data[y * m.i64Pitch + x]);
        }
      DM31MaskRelease(nullptr, &m);
      EXPECT_EQ(elsewhere, 255);  // both halves grow
      return v;
    };
    EXPECT_EQ(patchMax(nullptr), 255);
    EXPECT_EQ(patchMax(&o), 0);
    DM31ImgRelease(nullptr, &img);
  }
}

// Seeds beside the exclusion map are kept: the map covers the outline's bounding box only, here
// reduced columns 16..39 (24 wide, so its rows follow each other without padding) and rows
// 28..76, and everything on it but a small nose ellipse is marked. The only seed is an island
// on a dark frame at reduced (40, 52), the grid column right after the map, or at (36, 52) or
// (36, 28), the map's first row, on the marked map.
TEST(ColourSeedExclusions, SeedsRightOfTheMapAreKept) {
  const QVL_POINT pts[16] = {{80, 80},   {80, 176},  {126, 80},  {90, 90},   {100, 80},  {100, 100},
                             {100, 100}, {110, 90},  {90, 150},  {100, 150}, {100, 160}, {90, 160},
                             {108, 128}, {110, 128}, {126, 176}, {104, 128}};
  const FaceOutline95 o = Outline16(pts);
  const QVL_RECT face{64, 64, 192, 192};
  struct Case {
    int frameX, frameY;  // island's top-left pixel; the crop starts at frame (48, 24), scale 2
    int want;
  };
  for (const Case& k : {Case{128, 128, 255}, Case{120, 128, 0}, Case{120, 80, 0}}) {
    SCOPED_TRACE(testing::Message() << "island at frame pixel " << k.frameX << "," << k.frameY);
    DM31_IMG img{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_YUYV, 256, 256), 0);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        const bool island = x >= k.frameX && x < k.frameX + 4 && y >= k.frameY && y < k.frameY + 4;
        DM31ImgSetPixel(&img, x, y, island ? kSkin : (30u << 16) | (128u << 8) | 128u);
      }
    DM31_MASK m{};
    ASSERT_EQ(DM31MaskCreate(nullptr, &m, 128, 128), 0);
    EXPECT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img, &face, 1, nullptr, &o, 2, 2, &m), 0);
    EXPECT_EQ(m.pu8Data[k.frameY / 2 * m.i64Pitch + k.frameX / 2], k.want);
    DM31MaskRelease(nullptr, &m);
    DM31ImgRelease(nullptr, &img);
  }
}

// The seeds ranked past nine tenths of their count are dropped, the rest grow. Each seed here is
// an island of its own colour on a dark frame, along the grid's middle row (every 8 frame pixels
// from x 80 on row 128), so an island is on in the mask exactly when its seed was kept. The
// islands differ in V (or U), none brighter than Y 240.
TEST(ColourSeedPruning, SeedsPastNineTenthsOfTheCountAreDropped) {
  const struct {
    const char* what;
    std::vector<int> v;        // V of the islands from the left, Y 150 each
    std::vector<bool> kept;
    std::vector<int> u = {};   // their U, 110 when not given
  } cases[] = {
      {"one seed", {150}, {true}},
      // Mean V 142: of ten, the nine nearest stay; the furthest (150) goes.
      {"ten seeds", {140, 140, 140, 146, 140, 150, 141, 140, 143, 140},
       {true, true, true, true, true, false, true, true, true, true}},
      // Mean V 141: of twelve, ten stay; 146 and 150 go.
      {"twelve seeds", {150, 140, 140, 143, 140, 140, 140, 146, 140, 140, 141, 140},
       {false, true, true, true, true, true, true, false, true, true, true, true}},
      // Mean U 115: eight seeds at key 50, one at exactly 512 and one at 1152. Nine stay in reach
      // of the pruning, and the last of them within key 512 is the one at 512.
      {"a key of exactly 512", std::vector<int>(10, 150),
       {true, true, true, true, true, true, true, true, true, false},
       {110, 110, 110, 110, 110, 110, 110, 110, 131, 139}},
  };
  const QVL_RECT face{64, 64, 192, 192};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    DM31_IMG img{};
    ASSERT_EQ(DM31ImgCreate(nullptr, &img, DM31_FMT_YUYV, 256, 256), 0);
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) DM31ImgSetPixel(&img, x, y, (30u << 16) | (128u << 8) | 128u);
    for (size_t i = 0; i < k.v.size(); ++i)
      for (int y = 128; y < 132; ++y)
        for (int x = 80 + 8 * int(i); x < 84 + 8 * int(i); ++x)
          DM31ImgSetPixel(&img, x, y, (150u << 16) | uint32_t(k.u.empty() ? 110 : k.u[i]) << 8 | uint32_t(k.v[i]));
    DM31_MASK m{};
    ASSERT_EQ(DM31MaskCreate(nullptr, &m, 128, 128), 0);
    ASSERT_EQ(DM31FaceMaskFromFaceRect(nullptr, &img, &face, 1, nullptr, nullptr, 2, 2, &m), 0);
    for (size_t i = 0; i < k.v.size(); ++i)
      EXPECT_EQ(m.pu8Data[64 * m.i64Pitch + 40 + 4 * int64_t(i)], k.kept[i] ? 255 : 0) << "island " << i;
    DM31MaskRelease(nullptr, &m);
    DM31ImgRelease(nullptr, &img);
  }
}

}  // namespace
