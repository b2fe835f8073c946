/*
 * Converts between RGB photos and the planar YUV layouts handed to the engine, and paints boxes
 * and points onto RGB images. A photo goes through rgb_to_nv21, is exposed to the engine by
 * view(), and comes back through nv21_to_rgb cut to its photo size. The views carry only pointers,
 * sizes and pitches, so the frame behind one must outlive it and keep its planes unresized.
 * Drawing works in place and clips at the image edge.
 */
#include "tools/corvessa/frames.h"

#include <algorithm>

namespace corvessa {

using nce::imageio::RgbImage;

QSVL_OFFSCREEN Nv21Frame::view() {
  QSVL_OFFSCREEN o{};
  o.u32PixelArrayFormat = QSVL_FMT_NV21;
  o.i32Width = width;
  o.i32Height = height;
  o.ppu8Plane[0] = y.data();
  o.ppu8Plane[1] = vu.data();
  o.pi32Pitch[0] = width;
  o.pi32Pitch[1] = width;
  return o;
}

Nv21Frame rgb_to_nv21(const RgbImage& img) {
  Nv21Frame f;
  f.photo_width = img.width;
  f.photo_height = img.height;
  // Rounds up to even: 5 becomes 6, while 4 stays 4. Each 2x2 block of pixels then has its own
  // chroma pair.
  f.width = (img.width + 1) & ~1;
  f.height = (img.height + 1) & ~1;
  f.y.resize(static_cast<size_t>(f.width) * f.height);
  f.vu.resize(static_cast<size_t>(f.width) * (f.height / 2));
  for (int y = 0; y < f.height; y += 2) {
    for (int x = 0; x < f.width; x += 2) {
      int su = 0, sv = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          // The clamp keeps reads inside the photo: at width 5, column 5 of the padded frame reads
          // column 4.
          const uint8_t* p = img.pixel(std::min(x + dx, img.width - 1), std::min(y + dy, img.height - 1));
          uint8_t Y, U, V;
          nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
          f.y[static_cast<size_t>(y + dy) * f.width + x + dx] = Y;
          su += U;
          sv += V;
        }
      }
      uint8_t* c = f.vu.data() + static_cast<size_t>(y / 2) * f.width + x;
      // V comes before U in NV21. Adding 2 rounds the average of four to nearest, so a sum of 10
      // gives 3; the largest sum, 1020, gives 255 and still fits a byte.
      c[0] = static_cast<uint8_t>((sv + 2) / 4);
      c[1] = static_cast<uint8_t>((su + 2) / 4);
    }
  }
  return f;
}

RgbImage nv21_to_rgb(const Nv21Frame& f) {
  RgbImage img;
  img.width = f.photo_width;
  img.height = f.photo_height;
  img.rgb.resize(static_cast<size_t>(img.width) * img.height * 3);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      // Clearing the low bit of x finds the start of the shared pair: pixels 4 and 5 both use V at
      // offset 4 and U at offset 5.
      const uint8_t* c = f.vu.data() + static_cast<size_t>(y / 2) * f.width + (x & ~1);
      uint8_t* p = img.rgb.data() + (static_cast<size_t>(y) * img.width + x) * 3;
      nce::imageio::yuv_to_rgb(f.y[static_cast<size_t>(y) * f.width + x], c[1], c[0], &p[0], &p[1], &p[2]);
    }
  }
  return img;
}

QSVL_OFFSCREEN i420_view(I420Frame& f) {
  QSVL_OFFSCREEN o{};
  o.u32PixelArrayFormat = QSVL_FMT_I420;
  o.i32Width = f.width;
  o.i32Height = f.height;
  o.ppu8Plane[0] = f.y.data();
  o.ppu8Plane[1] = f.u.data();
  o.ppu8Plane[2] = f.v.data();
  o.pi32Pitch[0] = f.width;
  o.pi32Pitch[1] = f.chroma_width();
  o.pi32Pitch[2] = f.chroma_width();
  return o;
}

namespace {
void put(RgbImage* img, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  // Callers rely on this check to draw shapes that reach past the image.
  if (x < 0 || y < 0 || x >= img->width || y >= img->height) return;
  uint8_t* p = img->rgb.data() + (static_cast<size_t>(y) * img->width + x) * 3;
  p[0] = r;
  p[1] = g;
  p[2] = b;
}
}  // namespace

void draw_box(RgbImage* img, const QVL_RECT& r, uint8_t red, uint8_t green, uint8_t blue) {
  // Thickness follows the shorter side, at least 1: a 1200x900 image gets 3 pixels. Further lines
  // grow inwards, and the right and bottom edges are themselves painted.
  int thick = std::max(1, std::min(img->width, img->height) / 300);
  for (int t = 0; t < thick; ++t) {
    for (int x = r.left; x <= r.right; ++x) {
      put(img, x, r.top + t, red, green, blue);
      put(img, x, r.bottom - t, red, green, blue);
    }
    for (int y = r.top; y <= r.bottom; ++y) {
      put(img, r.left + t, y, red, green, blue);
      put(img, r.right - t, y, red, green, blue);
    }
  }
}

void draw_point(RgbImage* img, QVL_POINT p, uint8_t red, uint8_t green, uint8_t blue) {
  // The mark is a square of 2 * rad + 1 pixels a side; a shorter side of 900 gives rad 4, hence
  // 9x9.
  int rad = std::max(1, std::min(img->width, img->height) / 200);
  for (int dy = -rad; dy <= rad; ++dy)
    for (int dx = -rad; dx <= rad; ++dx) put(img, p.x + dx, p.y + dy, red, green, blue);
}

RgbImage side_by_side(const RgbImage& left, const RgbImage& right) {
  RgbImage out;
  out.width = left.width + right.width;
  out.height = std::max(left.height, right.height);
  // The zero fill leaves black below the shorter image, since the loops copy only the rows that
  // exist.
  out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
  for (int y = 0; y < left.height; ++y)
    std::copy_n(left.pixel(0, y), static_cast<size_t>(left.width) * 3,
                out.rgb.data() + static_cast<size_t>(y) * out.width * 3);
  for (int y = 0; y < right.height; ++y)
    std::copy_n(right.pixel(0, y), static_cast<size_t>(right.width) * 3,
                out.rgb.data() + (static_cast<size_t>(y) * out.width + left.width) * 3);
  return out;
}

}  // namespace corvessa
