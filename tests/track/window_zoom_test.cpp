// Window zooms for local re-detection and the whole-image bilinear shrink.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/sweep_random.h"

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

TEST(WindowZoom, BilinearClipAtTheLowerRightAndAtAWindowFlushWithTheTop) {
  const std::vector<uint8_t> src = Ramp(640, 480);
  struct Case {
    int cx, cy;
    int x1, y1;  // first unwritten column and row
  };
  // (620, 470): 0 and 10 pixels past the right and lower edges leave one column and eleven rows;
  // (100, 20): the window's top row is the source's first row and is written.
  for (const Case& c : {Case{620, 470, 40, 30}, Case{100, 20, 41, 41}}) {
    std::vector<uint8_t> win(41 * 41, 0);
    ZoomYUV420Y_bilinear_rect(win.data(), 41, src.data(), 640, 640, 480, 41, 41, 1.0f, c.cx, c.cy);
    for (int y = 0; y < 41; ++y)
      for (int x = 0; x < 41; ++x) {
        const bool written = x < c.x1 && y < c.y1;
        ASSERT_EQ(win[y * 41 + x], written ? src[(c.cy - 20 + y) * 640 + c.cx - 20 + x] : 0) << c.cx << ": " << x << "," << y;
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

// Under an enlarging scale the clip bounds can leave the window's last row sampling one row
// below the source (here 30 rows, scale 0.34375, centre row 26): that row repeats the last one.
// The buffer holds a 31st row that must not be read.
TEST(WindowZoom, NearestRowsBelowTheSourceRepeatItsLastRow) {
  const std::vector<uint8_t> src = Ramp(40, 31);
  std::vector<uint8_t> win(20 * 20, 0);
  ZoomYUV420Y_NN_rect(win.data(), 20, src.data(), 40, 40, 30, 20, 20, 0.34375f, 20, 26);
  for (int x = 0; x < 20; ++x) {
    const int col = 17 + ((x * 352 + 512) >> 10);  // window column x samples this source column
    ASSERT_EQ(win[19 * 20 + x], src[29 * 40 + col]) << x;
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

// A source without rows or without columns has nothing to sample: the window keeps what it held,
// also under an enlarging scale whose clip bounds alone would leave rows or columns to write.
TEST(WindowZoom, SourceWithoutRowsOrColumnsLeavesTheWindowAlone) {
  struct Case {
    int sw, sh;
  };
  const std::vector<uint8_t> src = Ramp(9, 9);
  const uint8_t* middle = src.data() + 4 * 9;  // rows on both sides, should a read stray
  for (WindowZoomFn fn : {static_cast<WindowZoomFn>(ZoomYUV420Y_NN_rect), static_cast<WindowZoomFn>(ZoomYUV420Y_bilinear_rect)})
    for (const Case c : {Case{9, 0}, Case{0, 9}})
      for (float scale : {0.18f, 0.23f, 1.0f})
        for (int centre : {-2, 0, 3, 4}) {
          std::vector<uint8_t> win(41 * 41, 77);
          fn(win.data(), 41, middle, 9, c.sw, c.sh, 41, 41, scale, centre, centre);
          ASSERT_EQ(win, std::vector<uint8_t>(41 * 41, 77))
              << c.sw << "x" << c.sh << " scale " << scale << " centre " << centre;
        }
}

TEST(BilinearShrink, Step1024IsACopyWithoutReadingPastTheEdge) {
  const std::vector<uint8_t> src = Ramp(23, 11);
  std::vector<uint8_t> dst(23 * 11);
  ZoomYUV420Y_bilinear(dst.data(), 23, 1024, 23, src.data(), 23, 11, 23, 11);
  EXPECT_EQ(dst, src);
}

}  // namespace

namespace {

// Grey of source pixel x of a row, read the way each frame format lays it out.
int RefGrey(uint32_t fmt, const uint8_t* row, int x) {
  auto w565 = [&](bool redHigh) {
    const int v = row[2 * x] | (row[2 * x + 1] << 8);
    const int hi = (v >> 8) & 0xF8, g = (v >> 3) & 0xFC, lo = (v & 31) << 3;
    const int r = redHigh ? hi : lo, b = redHigh ? lo : hi;
    return (306 * r + 601 * g + 117 * b) >> 10;
  };
  switch (fmt) {
    case 0x204: return (306 * row[3 * x] + 601 * row[3 * x + 1] + 117 * row[3 * x + 2]) >> 10;
    case 0x201: return (117 * row[3 * x] + 601 * row[3 * x + 1] + 306 * row[3 * x + 2]) >> 10;
    case 0x302: return (117 * row[4 * x] + 601 * row[4 * x + 1] + 306 * row[4 * x + 2]) >> 10;
    case 0x101: return w565(true);
    case 0x105: return w565(false);
    case 0x501: return row[2 * x];
    case 0x503: case 0xA01: return row[2 * x + 1];
    case 0x901: return 255 - row[2 * x + 1];
    default: return row[x];  // luma plane of the planar formats
  }
}

int BytesPerPixel(uint32_t fmt) {
  switch (fmt) {
    case 0x204: case 0x201: return 3;
    case 0x302: return 4;
    case 0x101: case 0x105: case 0x501: case 0x503: case 0xA01: case 0x901: return 2;
    default: return 1;
  }
}

// The nearest-neighbour window written pixel by pixel from the clip and sampling rules; pixels
// outside the clip keep the sentinel.
std::vector<uint8_t> RefWindow(uint32_t fmt, const std::vector<uint8_t>& src, int pitch, int sw, int sh, int dw, float scale,
                               int cx, int cy, uint8_t sentinel) {
  std::vector<uint8_t> out(static_cast<size_t>(dw) * dw, sentinel);
  const int s = static_cast<int>(static_cast<double>(scale) * 1024.0);
  const int inv = static_cast<int>(1024.0 / static_cast<double>(scale));
  const int half = (dw * s + 512) >> 11;
  int x0 = 0, y0 = 0, x1 = dw, y1 = dw;
  if (cx - half < 0) x0 = ((((half - cx) * inv + inv + 512) >> 10) + 4) / 4 * 4;
  if (cy - half < 0) y0 = (((half - cy) * inv + inv + 512) >> 10) + 1;
  if (cx + half >= sw) x1 = dw - (((cx + half - sw) * inv + inv + 512) >> 10) - 1;
  if (cy + half >= sh) y1 = dw - (((cy + half - sh) * inv + inv + 512) >> 10) - 1;
  if (y0 >= y1 || x0 >= x1) return out;
  const int ox = cx - (((dw >> 1) * s + 512) >> 10), oy = cy - (((dw >> 1) * s + 512) >> 10);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const int col = std::clamp(ox + ((x * s + 512) >> 10), 0, sw - 1);
      const int row = std::clamp(oy + ((y * s + 512) >> 10), 0, sh - 1);
      out[static_cast<size_t>(y) * dw + x] = static_cast<uint8_t>(RefGrey(fmt, src.data() + static_cast<size_t>(row) * pitch, col));
    }
  return out;
}

TEST(WindowZoom, EveryFormatMatchesItsReaderOverRandomCentresAndScales) {
  const uint32_t formats[] = {0x204, 0x201, 0x302, 0x101, 0x105, 0x501, 0x503, 0xA01, 0x901,
                              0x601, 0x603, 0x605, 0x801, 0x802, 0x803};
  SweepRandom rnd(0x57a11);
  for (uint32_t fmt : formats) {
    const WindowZoomFn fn = WindowZoomForFormat(fmt);
    ASSERT_NE(fn, nullptr) << std::hex << fmt;
    for (int round = 0; round < 40; ++round) {
      const int sw = rnd(24, 180), sh = rnd(24, 140), bpp = BytesPerPixel(fmt);
      const int pitch = sw * bpp + rnd(0, 3);
      std::vector<uint8_t> src(static_cast<size_t>(pitch) * sh);
      for (auto& v : src) v = static_cast<uint8_t>(rnd(0, 255));
      const int dw = round % 3 == 0 ? 20 : 41;
      const float scale = static_cast<float>(rnd(300, 4500)) / 1000.0f;
      const int cx = rnd(-20, sw + 20), cy = rnd(-20, sh + 20);
      const uint8_t sentinel = static_cast<uint8_t>(rnd(0, 255));
      std::vector<uint8_t> win(static_cast<size_t>(dw) * dw, sentinel);
      fn(win.data(), dw, src.data(), pitch, sw, sh, dw, dw, scale, cx, cy);
      ASSERT_EQ(win, RefWindow(fmt, src, pitch, sw, sh, dw, scale, cx, cy, sentinel))
          << std::hex << fmt << std::dec << " round " << round << " src " << sw << "x" << sh << " scale " << scale
          << " centre " << cx << "," << cy;
    }
  }
  EXPECT_EQ(WindowZoomForFormat(0x701), nullptr);
}

}  // namespace
