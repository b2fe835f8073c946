// Test frames in every accepted layout, built from full-resolution Y, U, V planes, with each plane
// in its own exactly sized buffer so that a stray read or write past a plane is caught.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/outline95.h"
#include "norvale/knt.h"

namespace knt_test {

struct Yuv {
  int w = 0, h = 0;
  std::vector<uint8_t> y, u, v;  // w x h each
};

class Frame {
 public:
  Frame(uint32_t format, const Yuv& src);
  QSVL_OFFSCREEN* img() { return &img_; }
  uint8_t luma(int x, int y) const;
  std::vector<uint8_t> luma_plane() const;
  // Chroma sample (U, V) covering pixel (x, y).
  uint8_t u(int x, int y) const;
  uint8_t v(int x, int y) const;
  std::vector<uint8_t> bytes() const;  // every plane, concatenated

 private:
  uint32_t fmt_;
  int w_, h_;
  std::vector<uint8_t> p_[3];
  QSVL_OFFSCREEN img_{};
};

Yuv constant_yuv(int w, int h, uint8_t y, uint8_t u, uint8_t v);
// A textured picture: gradients plus a blob pattern, so warps move visible content.
Yuv pattern_yuv(int w, int h);
// Reads a photo into full-resolution planes; false when the file is missing.
bool photo_yuv(const std::string& path, Yuv* out);

// A face with 16 points (16-point order) drawn into a picture kSide wide.
constexpr int kSide = 160;
inline constexpr QVL_POINT kFace16[16] = {{52, 52}, {50, 44}, {66, 42}, {68, 54}, {92, 54}, {94, 42},
                                          {110, 44}, {108, 52}, {64, 90}, {80, 86}, {96, 90}, {80, 96},
                                          {44, 76}, {116, 76}, {80, 118}, {80, 74}};

// The 16 points of the one face in astronaut.png, placed by hand (16-point order).
extern const QVL_POINT kAstronaut16[16];

// The frame's region r as an image of its own (same planes and pitches, no copy).
QSVL_OFFSCREEN view_of(QSVL_OFFSCREEN* frame, const QVL_RECT& r);

// One KNT call sequence: Init, SetIntensity, Transform (source == destination), UnInit.
int32_t run_knt(QSVL_OFFSCREEN* img, int64_t mode, int64_t quality, int64_t a, int64_t b, const QVL_POINT* pts,
                int64_t count, int64_t orient = 1, MHandle mem = nullptr);

}  // namespace knt_test
