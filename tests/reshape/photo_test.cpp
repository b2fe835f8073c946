// Eye enlargement and slender face on a real face (astronaut.png with hand-placed points).
#include <gtest/gtest.h>

#include <string>

#include "frames.h"
#include "norvale/knt.h"

using namespace knt_test;

namespace {

class AstronautFace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(photo_yuv(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &photo_)) << "tests/data/astronaut.png";
  }
  Yuv photo_;
};

// Dark pixels (iris, pupil, lashes) in a box around an eye.
int dark_area(const Frame& f, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += f.luma(x, y) < 90;
  return n;
}

// First column from the outside in where the skin (luma above 150) begins.
int contour_from_left(const Frame& f, int y) {
  for (int x = 165; x < 215; ++x)
    if (f.luma(x, y) > 150) return x;
  return -1;
}
int contour_from_right(const Frame& f, int y) {
  for (int x = 290; x > 240; --x)
    if (f.luma(x, y) > 150) return x;
  return -1;
}

}  // namespace

TEST_F(AstronautFace, EyeEnlargementWidensBothEyesMoreAtHigherLevels) {
  for (uint32_t fmt : {0x501u, 0x601u, 0x801u}) {
    int prevL = -1, prevR = -1;
    for (int level : {0, 30, 60, 100}) {
      Frame f(fmt, photo_);
      ASSERT_EQ(run_knt(f.img(), 2, 2, level, 0, kAstronaut16, 16), 0);
      const int left = dark_area(f, 182, 90, 222, 114), right = dark_area(f, 228, 92, 268, 116);
      if (prevL >= 0) {
        EXPECT_GT(left, prevL) << std::hex << fmt << std::dec << " level " << level;
        EXPECT_GT(right, prevR) << std::hex << fmt << std::dec << " level " << level;
      }
      prevL = left;
      prevR = right;
    }
    // At the full level each eye's dark area grows by at least a fifth.
    Frame base(fmt, photo_), full(fmt, photo_);
    ASSERT_EQ(run_knt(full.img(), 2, 2, 100, 0, kAstronaut16, 16), 0);
    EXPECT_GE(dark_area(full, 182, 90, 222, 114) * 5, dark_area(base, 182, 90, 222, 114) * 6);
    EXPECT_GE(dark_area(full, 228, 92, 268, 116) * 5, dark_area(base, 228, 92, 268, 116) * 6);
  }
}

TEST_F(AstronautFace, SlenderFaceMovesTheCheekContourInwards) {
  for (uint32_t fmt : {0x506u, 0x603u, 0x802u}) {
    Frame base(fmt, photo_);
    int prevL = contour_from_left(base, 110), prevLow = contour_from_left(base, 150),
        prevR = contour_from_right(base, 110);
    ASSERT_GT(prevL, 0);
    for (int level : {30, 60, 100}) {
      Frame f(fmt, photo_);
      ASSERT_EQ(run_knt(f.img(), 1, 2, level, 0, kAstronaut16, 16), 0);
      const int l = contour_from_left(f, 110), low = contour_from_left(f, 150), r = contour_from_right(f, 110);
      EXPECT_GT(l, prevL) << std::hex << fmt << std::dec << " level " << level;
      EXPECT_GT(low, prevLow) << std::hex << fmt << std::dec << " level " << level;
      EXPECT_LT(r, prevR) << std::hex << fmt << std::dec << " level " << level;
      prevL = l;
      prevLow = low;
      prevR = r;
    }
    EXPECT_GE(prevLow - contour_from_left(base, 150), 4) << std::hex << fmt;
  }
}

TEST_F(AstronautFace, LevelZeroIsTheIdentityInEveryMode) {
  const auto p95 = outlines::Outline95From16(kAstronaut16);
  for (int64_t mode = 0; mode <= 5; ++mode) {
    Frame f(0x601, photo_);
    const auto before = f.bytes();
    const bool outline = mode >= 3;
    ASSERT_EQ(run_knt(f.img(), mode, 2, 0, 0, outline ? p95.data() : kAstronaut16, outline ? 95 : 16), 0);
    EXPECT_EQ(f.bytes(), before) << mode;
  }
}

// Level B is read in mode 0 only: elsewhere level A alone decides, and at 0 nothing moves.
TEST_F(AstronautFace, LevelZeroIsTheIdentityWhateverTheUnreadLevelHolds) {
  const auto p95 = outlines::Outline95From16(kAstronaut16);
  for (uint32_t fmt : {0x501u, 0x601u, 0x801u})
    for (int64_t mode = 1; mode <= 5; ++mode) {
      Frame f(fmt, photo_);
      const auto before = f.bytes();
      const bool outline = mode >= 3;
      ASSERT_EQ(run_knt(f.img(), mode, 2, 0, 100, outline ? p95.data() : kAstronaut16, outline ? 95 : 16), 0);
      EXPECT_EQ(f.bytes(), before) << std::hex << fmt << std::dec << " mode " << mode;
    }
}

TEST_F(AstronautFace, CaptureRoadWarpsEyesAndFaceTogether) {
  // As the framework calls it on a capture: mode 0, quality 2, slender level x 60 / 100.
  Frame both(0x801, photo_), eyes(0x801, photo_);
  ASSERT_EQ(run_knt(both.img(), 0, 2, 60, 80, kAstronaut16, 16), 0);
  ASSERT_EQ(run_knt(eyes.img(), 2, 2, 80, 0, kAstronaut16, 16), 0);
  EXPECT_GT(contour_from_left(both, 150), contour_from_left(Frame(0x801, photo_), 150));
  EXPECT_GT(dark_area(both, 182, 90, 222, 114), dark_area(Frame(0x801, photo_), 182, 90, 222, 114));
  // Mode 0 at full quality keeps each eye's chroma as it was before the bubble; mode 2 moves it.
  int chromaMoved = 0;
  for (int y = 96; y < 108; ++y)
    for (int x = 196; x < 210; ++x) chromaMoved += eyes.u(x, y) != Frame(0x801, photo_).u(x, y);
  EXPECT_GT(chromaMoved, 0);
}
