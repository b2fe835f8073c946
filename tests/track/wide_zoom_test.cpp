// Zooms whose source positions pass 2^21 pixels: a Q10 step times an output index passes 2^31
// there, so positions are worked in 64 bits. Five output samples at a step of 2^19 pixels reach
// source pixel 2^21 of a 2 MB row.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "track/zoom_family.h"

using namespace nce::track;

namespace {

constexpr int32_t kFar = 1 << 21;            // source pixel of output sample 4
constexpr int32_t kStep = 1 << 29;           // Q10 step of 2^19 pixels
constexpr int32_t kRow = kFar + 1;           // pixels of the source row
constexpr int32_t kOut = 5;

TEST(WideZoom, RowsPastTwoToTheTwentyOnePixelsAreSampledAtTheirOwnPixels) {
  struct Case {
    const char* name;
    int bpp;  // source bytes per pixel
    void (*zoom)(const std::vector<u8>& src, u8* y, u8* u, u8* v);
  };
  const Case cases[] = {
      {"planar luma", 1,
       [](const std::vector<u8>& s, u8* y, u8*, u8*) { ZoomYUV420Y(y, kRow, kStep, kOut, s.data(), kOut, 1); }},
      {"bilinear luma", 1,
       [](const std::vector<u8>& s, u8* y, u8*, u8*) {
         ZoomYUV420Y_bilinear(y, kRow, kStep, kOut, s.data(), kOut, 1, kRow, 1);
       }},
      {"planar chroma", 1,
       [](const std::vector<u8>& s, u8*, u8* u, u8* v) {
         // Chroma zooms take twice the luma step and halve it: sample 4 reads column 2^21.
         ZoomYUV420UV(u, v, 2 * kStep, kOut, s.data(), s.data(), kOut, 1, kRow, kRow);
       }},
      {"packed YUYV", 2,
       [](const std::vector<u8>& s, u8* y, u8* u, u8* v) {
         ZoomPackedOnePass(0x501, y, u, v, 2 * kRow, kStep, kOut, s.data(), kOut, 1, kOut, kRow);
       }},
      {"packed UYVY", 2,
       [](const std::vector<u8>& s, u8* y, u8* u, u8* v) {
         ZoomPackedOnePass(0x503, y, u, v, 2 * kRow, kStep, kOut, s.data(), kOut, 1, kOut, kRow);
       }},
      {"BGR", 3,
       [](const std::vector<u8>& s, u8* y, u8* u, u8* v) {
         ZoomPackedOnePass(0x201, y, u, v, 3 * kRow, kStep, kOut, s.data(), kOut, 1, kOut, kRow);
       }},
  };
  for (const Case& c : cases) {
    std::vector<u8> src(static_cast<size_t>(kRow) * c.bpp, 10);
    for (int b = 0; b < c.bpp; ++b) src[static_cast<size_t>(kFar) * c.bpp + b] = 200;
    u8 y[kOut] = {}, u[kOut] = {}, v[kOut] = {};
    c.zoom(src, y, u, v);
    if (std::string(c.name) == "planar chroma") {
      EXPECT_EQ(u[4], 200) << c.name;
      EXPECT_EQ(v[4], 200) << c.name;
      EXPECT_EQ(u[3], 10) << c.name;
    } else {
      EXPECT_EQ(y[4], 200) << c.name;  // grey 200 of a BGR pixel of 200s too
      EXPECT_EQ(y[3], 10) << c.name;
    }
  }
}

}  // namespace
