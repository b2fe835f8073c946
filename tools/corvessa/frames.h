// Conversions between photos (RGB) and the engine's frame layouts, and drawing for --compare.
#pragma once

#include <cstdint>
#include <vector>

#include "norvale/qvl_types.h"
#include "tools/corvessa/y4m.h"
#include "tools/imageio/image_io.h"

namespace corvessa {

// An NV21 frame of even size that owns its planes; odd photo sizes are padded by repeating
// the last column and row, and cut back when converted to RGB.
struct Nv21Frame {
  int width = 0;   // even
  int height = 0;  // even
  int photo_width = 0;
  int photo_height = 0;
  std::vector<uint8_t> y;
  std::vector<uint8_t> vu;
  QSVL_OFFSCREEN view();
};

Nv21Frame rgb_to_nv21(const nce::imageio::RgbImage& img);
nce::imageio::RgbImage nv21_to_rgb(const Nv21Frame& f);

// A view of an I420 frame with even width and height (the preview road's format 0x601).
QSVL_OFFSCREEN i420_view(I420Frame& f);


void draw_box(nce::imageio::RgbImage* img, const QVL_RECT& r, uint8_t red, uint8_t green, uint8_t blue);
void draw_point(nce::imageio::RgbImage* img, QVL_POINT p, uint8_t red, uint8_t green, uint8_t blue);
nce::imageio::RgbImage side_by_side(const nce::imageio::RgbImage& left, const nce::imageio::RgbImage& right);

}  // namespace corvessa
