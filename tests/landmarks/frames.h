// Test frames in the detector's formats, built from one RGB picture (optionally turned).
#pragma once

#include <cstdint>
#include <vector>

#include "norvale/qvl_types.h"
#include "tools/imageio/image_io.h"

namespace lmtest {

struct Frame {
  std::vector<uint8_t> p0, p1, p2;
  QSVL_OFFSCREEN f{};
};

// turn: 1 upright, 2 head to the frame's left, 3 head to the right, 4 upside down.
nce::imageio::RgbImage Turn(const nce::imageio::RgbImage& img, int turn);
QVL_RECT TurnRect(QVL_RECT r, int w, int h, int turn);  // w, h of the upright picture
Frame MakeFrame(const nce::imageio::RgbImage& img, uint32_t format);
nce::imageio::RgbImage Synthetic(int w, int h, uint8_t grey);

}  // namespace lmtest
