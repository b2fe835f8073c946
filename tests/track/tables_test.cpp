// The tracker's generated math tables.
#include <gtest/gtest.h>

#include <cmath>

#include "track/track_tables.h"

using namespace nce::track;

TEST(TrackTables, SigmoidHitsItsAnchorsAndIsMonotone) {
  const int first[8] = {0, 8, 17, 24, 32, 38, 45, 51};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sigmoidTable[i], first[i]) << i;
  EXPECT_EQ(sigmoidTable[120], 181);
  for (int i = 251; i < 256; ++i) EXPECT_EQ(sigmoidTable[i], 194) << i;
  // Equal neighbours pass, since the table ends in a plateau of 194; only a drop fails.
  for (int i = 1; i < 256; ++i) EXPECT_GE(sigmoidTable[i], sigmoidTable[i - 1]) << i;
}

TEST(TrackTables, LogTableFollowsItsFormula) {
  EXPECT_EQ(fpqf_qfLogTab[0], 0);
  for (int v = 0; v < 256; ++v)
    EXPECT_NEAR(fpqf_qfLogTab[v], std::floor(1048576.0 * std::log1p(static_cast<double>(v))), 1.0) << v;
  // The product is about 5814539.98, so this exact check tells truncation from rounding, which the
  // loop's tolerance of 1 would let through.
  EXPECT_EQ(fpqf_qfLogTab[255], 5814539);  // floor(2^20 ln 256)
}

TEST(TrackTables, BinTableGivesElevenLevelsPerChannel) {
  for (int v = 0; v < 256; ++v) {
    // Each level spans 24 values, except the last, 240 to 255: 255 >> 3 = 31, and 31 / 3 = 10.
    const int q = (v >> 3) / 3;
    EXPECT_EQ(qfHistBinTab[v >> 3], 121 * q);
    EXPECT_EQ(qfHistBinTab[32 + (v >> 3)], 11 * q);
    EXPECT_EQ(qfHistBinTab[64 + (v >> 3)], q);
  }
  // The largest joint bin, 1210 + 110 + 10, so bins number 11^3 = 1331.
  EXPECT_EQ(qfHistBinTab[31] + qfHistBinTab[63] + qfHistBinTab[95], 1330);
}
