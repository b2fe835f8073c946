// Roll and orientation classes, outline parts and the skin-mask view of a frame.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "engine/framework/qvl_context.h"

namespace {

using namespace nce::qvl;

// Pins down small lookup and conversion helpers that need no engine handle: rolls and detector
// codes, outline parts, the skin image view and the default parameters. The outline tests share a
// fixture that fills the outline with marker points and the source parts with points that name
// their own part and entry. Each test sets the eight part counts, calls write_outline_parts, then
// checks which outline points were replaced and which still hold their marker. The set of counts
// as a whole decides whether a 4, 16 or 95 point outline results.
TEST(Orientation, RollsMapToTheirClasses) {
  // Only exact rolls have a class: 45 is not rounded to 30 or 60, and 360, -1 and -30 are not
  // wrapped into range, so all of them give class 0.
  const struct { int64_t roll, cls; } cases[] = {
      {0, 1},   {30, 1},  {330, 1}, {60, 2},  {90, 2},  {120, 2}, {240, 3}, {270, 3},
      {300, 3}, {150, 4}, {180, 4}, {210, 4}, {45, 0},  {-30, 0}, {360, 0}, {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(orient_of_roll(c.roll), c.cls) << c.roll;
}

TEST(Orientation, StillDetectorCodesMapToRolls) {
  const int64_t want[12] = {0, 90, 270, 180, 30, 60, 120, 150, 210, 240, 300, 330};
  for (int code = 1; code <= 12; ++code) {
    // -5 is no expected roll, so a call that returns true without storing one fails the
    // comparison.
    int64_t roll = -5;
    ASSERT_TRUE(roll_of_qfd_code(code, &roll));
    EXPECT_EQ(roll, want[code - 1]);
  }
  // A refused code must leave the caller's value alone, hence the 77 that has to survive both
  // calls.
  int64_t roll = 77;
  EXPECT_FALSE(roll_of_qfd_code(0, &roll));
  EXPECT_FALSE(roll_of_qfd_code(13, &roll));
  EXPECT_EQ(roll, 77);
  // Track code 3 gives roll 270, which falls in class 3; codes 0 and 5 lie outside 1 to 4 and must
  // end in class 0.
  EXPECT_EQ(orient_of_roll(roll_of_track_orient(3)), 3);
  const int64_t trackRolls[4] = {0, 90, 270, 180};
  for (int code = 1; code <= 4; ++code) EXPECT_EQ(roll_of_track_orient(code), trackRolls[code - 1]) << code;
  EXPECT_EQ(orient_of_roll(roll_of_track_orient(0)), 0);
  EXPECT_EQ(orient_of_roll(roll_of_track_orient(5)), 0);
}

class OutlineParts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Marker points start at x = 1000, while the part points below reach only 77, so a written
    // point can't be mistaken for an untouched one.
    for (int k = 0; k < 95; ++k) outline.pt[k] = QVL_POINT{1000 + k, 2000 + k};
    outline.lPtNum = 0;
    for (int p = 0; p < 8; ++p)
      for (int e = 0; e < 8; ++e) pts[p][e] = QVL_POINT{p * 10 + e, -(p * 10 + e)};
  }
  // Takes the counts in part order, at most eight. A zero count gets a null pointer, so a test
  // also fails if the code reads a part that has no points.
  void counts(std::initializer_list<int64_t> c) {
    int p = 0;
    for (int64_t n : c) {
      parts.part[p] = OutlineRef{n ? pts[p] : nullptr, n};
      ++p;
    }
  }
  // With x = part * 10 + entry and entries below 8, each point is unique: x = 43 can only be part
  // 4, entry 3.
  bool is(int index, int part, int entry) const {
    return outline.pt[index].x == pts[part][entry].x && outline.pt[index].y == pts[part][entry].y;
  }
  bool untouched(int index) const { return outline.pt[index].x == 1000 + index; }

  QVL_POINT pts[8][8];
  QvlOutlineParts parts{};
  FaceOutline95 outline{};
};

TEST_F(OutlineParts, AllZeroCountsClearTheOutline) {
  // Starts from a nonzero count so that the 0 must really be written.
  outline.lPtNum = 16;
  counts({0, 0, 0, 0, 0, 0, 0, 0});
  write_outline_parts(parts, &outline);
  EXPECT_EQ(outline.lPtNum, 0);
}

TEST_F(OutlineParts, FourPointKind) {
  counts({0, 0, 0, 1, 1, 0, 2, 0});
  write_outline_parts(parts, &outline);
  EXPECT_EQ(outline.lPtNum, 4);
  EXPECT_TRUE(is(0, 3, 0));
  EXPECT_TRUE(is(1, 4, 0));
  EXPECT_TRUE(is(2, 6, 0));
  EXPECT_TRUE(is(3, 6, 1));
}

TEST_F(OutlineParts, SixteenPointKindKeepsTheChin) {
  // These counts add up to 15 points for a 16 point outline; index 14 is the one no part supplies.
  counts({2, 2, 2, 2, 2, 1, 4, 0});
  write_outline_parts(parts, &outline);
  EXPECT_EQ(outline.lPtNum, 16);
  // Each row is the part and entry expected at that outline index; the -1 row only holds the place
  // of index 14.
  const int want[16][2] = {{3, 0}, {1, 0}, {1, 1}, {3, 1}, {4, 0}, {2, 0}, {2, 1}, {4, 1},
                           {6, 0}, {6, 1}, {6, 2}, {6, 3}, {0, 0}, {0, 1}, {-1, -1}, {5, 0}};
  for (int k = 0; k < 16; ++k) {
    if (k == 14) {
      EXPECT_TRUE(untouched(14));
    } else {
      EXPECT_TRUE(is(k, want[k][0], want[k][1])) << k;
    }
  }
}

TEST_F(OutlineParts, NinetyFivePointKindOverwritesOnlyTheGivenParts) {
  // One filled part is enough for the 95 point kind, and its middle entry lands twice, at 21 and
  // 26.
  counts({0, 3, 0, 0, 0, 0, 0, 0});
  write_outline_parts(parts, &outline);
  EXPECT_EQ(outline.lPtNum, 95);
  EXPECT_TRUE(is(19, 1, 0));
  EXPECT_TRUE(is(21, 1, 1));
  EXPECT_TRUE(is(26, 1, 1));
  EXPECT_TRUE(is(24, 1, 2));
  for (int k = 0; k < 95; ++k)
    if (k != 19 && k != 21 && k != 24 && k != 26) {
      EXPECT_TRUE(untouched(k)) << k;
    }
}

TEST_F(OutlineParts, NinetyFivePointKindWithSevenPointMouths) {
  counts({2, 3, 3, 4, 4, 2, 7, 7});
  write_outline_parts(parts, &outline);
  EXPECT_EQ(outline.lPtNum, 95);
  // Entry e of the part goes to the e-th index listed, so entry 1 of part 6 lands at 77.
  const int mouth[7] = {75, 77, 78, 79, 81, 83, 85};
  const int second[7] = {87, 88, 89, 90, 91, 92, 94};
  for (int e = 0; e < 7; ++e) {
    EXPECT_TRUE(is(mouth[e], 6, e));
    EXPECT_TRUE(is(second[e], 7, e));
  }
  EXPECT_TRUE(is(3, 0, 0));
  EXPECT_TRUE(is(15, 0, 1));
  EXPECT_TRUE(is(60, 4, 3));
  EXPECT_TRUE(is(70, 5, 1));
  // Index 84 is filled only when part 6 has four points, so the seven point form must leave it
  // alone.
  EXPECT_TRUE(untouched(84));
  EXPECT_TRUE(untouched(9));
}

TEST_F(OutlineParts, PartsThatAnnounceMissingPointsAreInvalid) {
  counts({2, 2, 2, 2, 2, 1, 4, 0});
  EXPECT_TRUE(parts_valid(parts));
  // The count stays 1 while the pointer is gone, which alone makes the whole set invalid.
  parts.part[5].pPoints = nullptr;
  EXPECT_FALSE(parts_valid(parts));
  counts({0, 0, 0, 0, 0, 0, 0, 0});
  parts.part[2].lCount = -1;
  EXPECT_FALSE(parts_valid(parts));
}

TEST(SkinImage, FormatsMapToTheirIndicesAndLayouts) {
  uint8_t planes[4][4];
  QSVL_OFFSCREEN f{};
  f.i32Width = 20;
  f.i32Height = 10;
  // Every plane gets its own pointer and pitch (40 to 43), so swapped planes would show.
  for (int k = 0; k < 4; ++k) {
    f.ppu8Plane[k] = planes[k];
    f.pi32Pitch[k] = 40 + k;
  }
  // The last two formats have no index: they give 0 and a null data pointer, yet the size is still
  // copied.
  const struct { uint32_t fmt, idx; bool packed; } cases[] = {
      {0x501, 2, true}, {0x506, 1, true}, {0x601, 5, false}, {0x603, 6, false}, {0x604, 10, false},
      {0x801, 3, false}, {0x802, 4, false}, {0x803, 9, false}, {0x605, 0, true}, {0x201, 0, true}};
  for (const auto& c : cases) {
    f.u32PixelArrayFormat = c.fmt;
    const QDM_IMG img = skin_image_of(f);
    EXPECT_EQ(img.u32Format, c.idx) << std::hex << c.fmt;
    EXPECT_EQ(img.i32Width, 20);
    EXPECT_EQ(img.i32Height, 10);
    if (c.idx == 0) {
      EXPECT_EQ(img.u.packed.pData, nullptr);
    } else if (c.packed) {
      EXPECT_EQ(img.u.packed.pData, planes[0]);
      EXPECT_EQ(img.u.packed.i32Pitch, 40);
    } else {
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(img.u.planar.pPlane[k], planes[k]);
        EXPECT_EQ(img.u.planar.i32Pitch[k], 40 + k);
      }
    }
  }
}

TEST(Defaults, FreshParametersAreUnsupportedWithTheDefaultLevels) {
  QVL_PARAM p;
  // Filling the record with 0x77 first makes any field the defaults leave unwritten show up.
  std::memset(&p, 0x77, sizeof p);
  write_default_params(&p);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(p.eSkinSoften.status[i], 4);
    EXPECT_EQ(p.eSlenderFace.status[i], 4);
  }
  EXPECT_EQ(p.eSkinSoften.lLevel, 50);
  EXPECT_EQ(p.eSkinBright.lLevel, 30);
  EXPECT_EQ(p.eSkinBright.lRuddyLevel, 30);
  EXPECT_EQ(p.eFoundation.u32Color, 0xEAC599u);
  EXPECT_EQ(p.eFoundation.lLevel, 50);
  EXPECT_EQ(p.eNoseHighlight.lLevel, 50);
  EXPECT_EQ(p.eEyeEnlargment.lLevel, 50);
  EXPECT_EQ(p.eSmileDefine.lLevel, 50);
  EXPECT_EQ(p.eCheekLift.lLevel, 50);
  EXPECT_EQ(p.eSlenderFace.lLevel, 30);
  for (uint8_t b : p.reserved0) ASSERT_EQ(b, 0);
  for (uint8_t b : p.reserved1) ASSERT_EQ(b, 0);
}

}  // namespace

// In the 95-point kind each part with one of its listed counts writes exactly its indices (entry
// per index); a part with any other count writes nothing.
TEST_F(OutlineParts, NinetyFivePointKindEachPartWritesOnlyItsIndices) {
  struct Case {
    int part;
    int64_t count;
    std::vector<std::pair<int, int>> written;  // outline index, entry of the part
  };
  // The rows with an empty list have counts their part doesn't accept: nothing is written, but the
  // outline still reports 95 points.
  const Case cases[] = {
      {0, 2, {{3, 0}, {15, 1}}},
      {1, 3, {{19, 0}, {21, 1}, {26, 1}, {24, 2}}},
      {2, 3, {{29, 0}, {32, 1}, {37, 1}, {34, 2}}},
      {3, 4, {{39, 0}, {42, 1}, {45, 2}, {48, 3}}},
      {4, 4, {{51, 0}, {54, 1}, {57, 2}, {60, 3}}},
      {5, 2, {{67, 0}, {70, 1}}},
      {6, 4, {{75, 0}, {78, 1}, {81, 2}, {84, 3}}},
      {6, 7, {{75, 0}, {77, 1}, {78, 2}, {79, 3}, {81, 4}, {83, 5}, {85, 6}}},
      {7, 2, {{89, 0}, {93, 1}}},
      {7, 7, {{87, 0}, {88, 1}, {89, 2}, {90, 3}, {91, 4}, {92, 5}, {94, 6}}},
      {0, 3, {}},
      {3, 3, {}},
      {6, 5, {}},
      {7, 4, {}},
  };
  for (const Case& c : cases) {
    // Restores the markers before each case; otherwise points written by the previous case would
    // count as touched in this one.
    SetUp();
    std::vector<int64_t> n(8, 0);
    n[static_cast<size_t>(c.part)] = c.count;
    for (int p = 0; p < 8; ++p) parts.part[p] = OutlineRef{n[p] ? pts[p] : nullptr, n[p]};
    write_outline_parts(parts, &outline);
    EXPECT_EQ(outline.lPtNum, 95);
    // Marks the indices this case may write, so that the loop below can demand the marker at all
    // the others.
    std::vector<bool> hit(95, false);
    for (const auto& [index, entry] : c.written) {
      EXPECT_TRUE(is(index, c.part, entry)) << "part " << c.part << " count " << c.count << " index " << index;
      hit[static_cast<size_t>(index)] = true;
    }
    for (int k = 0; k < 95; ++k) {
      if (!hit[static_cast<size_t>(k)]) {
        EXPECT_TRUE(untouched(k)) << "part " << c.part << " count " << c.count << " index " << k;
      }
    }
  }
}
