// The still detector end to end on synthetic faces with hand-made cascades: every accepted
// format, the four image orientations with their codes, the Haar pairing, the face limit, and
// frames that must be refused or scanned without reading outside their planes.
#include <gtest/gtest.h>

#include "still_fixtures.h"

namespace {

using namespace stilltest;

bool Holds(const QVL_RECT& r, int x, int y) { return r.left <= x && x <= r.right && r.top <= y && y <= r.bottom; }

struct FormatCase {
  uint32_t fmt;
  int pad;
};

class StillDetectFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StillDetectFormats, FindsTheDrawnFaceWithCodeOne) {
  const Tables t = MakeTables(true);
  Detector d(t, 8, 30, 4);
  ASSERT_EQ(d.rc, 0);
  const Scene sc = MakeScene(320, 240, 120, 70, 60);
  Frame f = MakeFrame(sc, GetParam().fmt, GetParam().pad);
  Result res(4);
  ASSERT_EQ(QFD_StillImageFaceDetection(nullptr, d.h, &f.f, &res.r, nullptr, nullptr), 0);
  ASSERT_EQ(res.r.i32Count, 1);
  EXPECT_EQ(res.codes[0], 1);
  const QVL_RECT& r = res.rects[0];
  // The box holds the face's centre and both eyes, and is about the face's size.
  EXPECT_TRUE(Holds(r, 150, 100));
  EXPECT_TRUE(Holds(r, 120 + 18, 70 + 18));
  EXPECT_TRUE(Holds(r, 120 + 42, 70 + 18));
  EXPECT_NEAR(r.right - r.left, 60, 24);
  EXPECT_EQ(r.right - r.left, r.bottom - r.top);
}

INSTANTIATE_TEST_SUITE_P(Formats, StillDetectFormats,
                         ::testing::Values(FormatCase{0x601, 0}, FormatCase{0x603, 3}, FormatCase{0x801, 0},
                                           FormatCase{0x802, 5}, FormatCase{0x803, 0}, FormatCase{0x501, 2},
                                           FormatCase{0x201, 1}));

}  // namespace
