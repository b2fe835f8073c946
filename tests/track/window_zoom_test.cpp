// Window zooms for local re-detection and the whole-image bilinear shrink.
#include <gtest/gtest.h>

#include <vector>

#include "track/zoom_family.h"

using namespace nce::track;

namespace {

std::vector<uint8_t> Ramp(int w, int h) {
  std::vector<uint8_t> s(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x * 3 + y * 5);
  return s;
}

TEST(WindowZoom, ScaleOneCopiesForNearestAndBilinear) {
  const std::vector<uint8_t> src = Ramp(640, 480);
  for (WindowZoomFn fn : {static_cast<WindowZoomFn>(ZoomYUV420Y_NN_rect), static_cast<WindowZoomFn>(ZoomYUV420Y_bilinear_rect)}) {
    std::vector<uint8_t> win(41 * 41, 0);
    fn(win.data(), 41, src.data(), 640, 640, 480, 41, 41, 1.0f, 100, 100);
    for (int y = 0; y < 41; ++y)
      for (int x = 0; x < 41; ++x) ASSERT_EQ(win[y * 41 + x], src[(80 + y) * 640 + 80 + x]);
  }
}

struct ClipCase {
  WindowZoomFn fn;
  int firstCol, firstRow;
};

TEST(WindowZoom, ClipNearTopLeftLeavesMarginUnwritten) {
  const std::vector<uint8_t> src = Ramp(640, 480);
  for (const ClipCase& c : {ClipCase{ZoomYUV420Y_NN_rect, 20, 17}, ClipCase{ZoomYUV420Y_bilinear_rect, 16, 16}}) {
    std::vector<uint8_t> win(41 * 41, 0);
    c.fn(win.data(), 41, src.data(), 640, 640, 480, 41, 41, 1.0f, 5, 5);
    // Source pixel (x, y) of window pixel (x, y) is (x - 15, y - 15).
    for (int y = 0; y < 41; ++y)
      for (int x = 0; x < 41; ++x) {
        const bool written = x >= c.firstCol && y >= c.firstRow;
        ASSERT_EQ(win[y * 41 + x], written ? src[(y - 15) * 640 + x - 15] : 0) << x << "," << y;
      }
  }
}

TEST(WindowZoom, NegativeFormatComplementsEveryPixel) {
  std::vector<uint8_t> src(2 * 64 * 64);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 13);
  std::vector<uint8_t> a(41 * 41, 0), b(41 * 41, 0);
  ZoomUYV422Y_NN_rect(a.data(), 41, src.data(), 128, 64, 64, 41, 41, 1.0f, 32, 32);
  ZoomNEGUYV422Y_NN_rect(b.data(), 41, src.data(), 128, 64, 64, 41, 41, 1.0f, 32, 32);
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] || b[i]) {
      ASSERT_EQ(b[i], 255 - a[i]) << i;
    }
}

TEST(WindowZoom, WindowsLargerThanTheSourceStayInside) {
  // A 9 x 7 source under large scales and off-frame centres: only the sanitizer judges reads.
  std::vector<uint8_t> src = Ramp(9, 7);
  std::vector<uint8_t> win(41 * 41);
  for (float s : {0.3f, 1.0f, 2.5f, 9.0f})
    for (int c : {-50, 0, 4, 8, 60}) {
      ZoomYUV420Y_NN_rect(win.data(), 41, src.data(), 9, 9, 7, 41, 41, s, c, c);
      ZoomYUV420Y_bilinear_rect(win.data(), 41, src.data(), 9, 9, 7, 41, 41, s, c, c);
    }
}

TEST(BilinearShrink, Step1024IsACopyWithoutReadingPastTheEdge) {
  const std::vector<uint8_t> src = Ramp(23, 11);
  std::vector<uint8_t> dst(23 * 11);
  ZoomYUV420Y_bilinear(dst.data(), 23, 1024, 23, src.data(), 23, 11, 23, 11);
  EXPECT_EQ(dst, src);
}

}  // namespace
