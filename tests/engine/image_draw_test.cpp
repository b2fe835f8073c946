// Image toolkit and drawing: pixel layouts, drawing on every frame format the drawing call maps,
// clipping, lines, discs, ellipses, copies and resizing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "common/sweep_random.h"
#include "engine/framework/image_layout.h"
#include "engine/framework/qvl_context.h"

namespace {

// A frame with planes of the given row bytes and rows, each row padded by 4 bytes.
class Frame {
 public:
  Frame(uint32_t format, int w, int h, std::vector<std::pair<int, int>> planes, uint8_t fill = 0x10) {
    f_.u32PixelArrayFormat = format;
    f_.i32Width = w;
    f_.i32Height = h;
    size_t total = 0;
    for (const auto& p : planes) total += static_cast<size_t>((p.first + 4) * p.second);
    buf_.assign(total, fill);
    size_t off = 0;
    for (size_t k = 0; k < planes.size(); ++k) {
      f_.ppu8Plane[k] = buf_.data() + off;
      f_.pi32Pitch[k] = planes[k].first + 4;
      off += static_cast<size_t>(f_.pi32Pitch[k] * planes[k].second);
    }
  }
  QSVL_OFFSCREEN& f() { return f_; }
  std::vector<uint8_t>& bytes() { return buf_; }
  uint8_t* at(int k, int x, int y) { return f_.ppu8Plane[k] + y * f_.pi32Pitch[k] + x; }

 private:
  std::vector<uint8_t> buf_;
  QSVL_OFFSCREEN f_{};
};

constexpr int W = 16, H = 8;

struct FormatCase {
  uint32_t frame;
  std::vector<std::pair<int, int>> planes;
  // Where components p, q, r of pixel (x, y) go, written from the layout table.
  std::function<void(Frame&, int, int, uint32_t)> put;
};

uint8_t P(uint32_t c) { return static_cast<uint8_t>(c >> 16); }
uint8_t Q(uint32_t c) { return static_cast<uint8_t>(c >> 8); }
uint8_t R(uint32_t c) { return static_cast<uint8_t>(c); }

std::vector<FormatCase> format_cases() {
  auto packed3 = [](Frame& f, int x, int y, uint32_t c) {
    *f.at(0, 3 * x, y) = P(c);
    *f.at(0, 3 * x + 1, y) = Q(c);
    *f.at(0, 3 * x + 2, y) = R(c);
  };
  auto planar = [](int xs, int ys) {
    return [xs, ys](Frame& f, int x, int y, uint32_t c) {
      *f.at(0, x, y) = P(c);
      *f.at(1, x / xs, y / ys) = Q(c);
      *f.at(2, x / xs, y / ys) = R(c);
    };
  };
  auto semi = [](int ys, bool vu) {
    return [ys, vu](Frame& f, int x, int y, uint32_t c) {
      *f.at(0, x, y) = P(c);
      *f.at(1, 2 * (x / 2) + (vu ? 1 : 0), y / ys) = Q(c);
      *f.at(1, 2 * (x / 2) + (vu ? 0 : 1), y / ys) = R(c);
    };
  };
  return {
      {0x501, {{2 * W, H}}, [](Frame& f, int x, int y, uint32_t c) {
         *f.at(0, 2 * x, y) = P(c);
         *f.at(0, 4 * (x / 2) + 1, y) = Q(c);
         *f.at(0, 4 * (x / 2) + 3, y) = R(c);
       }},
      {0x502, {{2 * W, H}}, [](Frame& f, int x, int y, uint32_t c) {
         *f.at(0, 4 * (x / 2) + (x % 2 ? 0 : 2), y) = P(c);
         *f.at(0, 4 * (x / 2) + 3, y) = Q(c);
         *f.at(0, 4 * (x / 2) + 1, y) = R(c);
       }},
      {0x503, {{2 * W, H}}, [](Frame& f, int x, int y, uint32_t c) {
         *f.at(0, 2 * x + 1, y) = P(c);
         *f.at(0, 4 * (x / 2), y) = Q(c);
         *f.at(0, 4 * (x / 2) + 2, y) = R(c);
       }},
      {0xB03, {{2 * W, H}}, [](Frame& f, int x, int y, uint32_t c) {
         *f.at(0, 16 * (x / 8) + x % 8, y) = P(c);
         *f.at(0, 16 * (x / 8) + 8 + (x % 8) / 2, y) = Q(c);
         *f.at(0, 16 * (x / 8) + 12 + (x % 8) / 2, y) = R(c);
       }},
      {0x601, {{W, H}, {W / 2, H / 2}, {W / 2, H / 2}}, planar(2, 2)},
      {0x603, {{W, H}, {W / 2, H}, {W / 2, H}}, planar(2, 1)},
      {0x604, {{W, H}, {W, H}, {W, H}}, planar(1, 1)},
      {0x801, {{W, H}, {W, H / 2}}, semi(2, false)},
      {0x802, {{W, H}, {W, H / 2}}, semi(2, true)},
      {0x803, {{W, H}, {W, H}}, semi(1, false)},
      {0x701, {{W, H}}, [](Frame& f, int x, int y, uint32_t c) { *f.at(0, x, y) = P(c); }},
      {0x201, {{3 * W, H}}, packed3},
      {0x204, {{3 * W, H}}, packed3},
      {0x401, {{3 * W, H}}, packed3},
  };
}

// Pixels of a rectangle outline with bands of half-width t, inside the frame.
std::vector<std::pair<int, int>> outline_pixels(QVL_RECT r, int t) {
  std::vector<std::pair<int, int>> px;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool rows = x >= r.left && x < r.right && (std::abs(y - r.top) <= t || std::abs(y - (r.bottom - 1)) <= t);
      const bool cols = y >= r.top && y < r.bottom && (std::abs(x - r.left) <= t || std::abs(x - (r.right - 1)) <= t);
      if (rows || cols) px.emplace_back(x, y);
    }
  return px;
}

class DrawFeaturePoints : public ::testing::TestWithParam<int64_t> {
 protected:
  void SetUp() override { ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0); }
  void TearDown() override { QVL_Release(h); }
  QVL_HANDLE h = nullptr;
};

// Face 0 inside with two points (one running off the corner), face 1 partly left of and below
// the frame, face 2 wholly outside.
TEST_P(DrawFeaturePoints, BoxesAndPointsLandOnTheRightBytesOfEveryFormat) {
  const int64_t t = GetParam();
  h->lResetFaceNum = 3;
  h->rcFace[0] = QVL_RECT{2, 1, 9, 6};
  h->outline[0].lPtNum = 2;
  h->outline[0].pt[0] = QVL_POINT{11, 2};
  h->outline[0].pt[1] = QVL_POINT{15, 7};
  h->rcFace[1] = QVL_RECT{-3, 5, 4, 12};
  h->rcFace[2] = QVL_RECT{20, -9, 30, -2};
  for (FormatCase& fc : format_cases()) {
    SCOPED_TRACE(::testing::Message() << std::hex << fc.frame);
    Frame got(fc.frame, W, H, fc.planes), want(fc.frame, W, H, fc.planes);
    QVL_DrawFeaturePoints(h, &got.f(), t);
    if (t >= 0)
      for (int k = 0; k < 2; ++k) {
        const QVL_POINT p = h->outline[0].pt[k];
        for (auto [x, y] : outline_pixels(QVL_RECT{p.x, p.y, p.x + 2, p.y + 2}, static_cast<int>(t)))
          fc.put(want, x, y, 0xFFFFFF);
      }
    for (int i = 0; i < 3; ++i)
      for (auto [x, y] : outline_pixels(h->rcFace[i], 1)) fc.put(want, x, y, 0xFF);
    EXPECT_EQ(got.bytes(), want.bytes());
  }
}

INSTANTIATE_TEST_SUITE_P(Thickness, DrawFeaturePoints, ::testing::Values(-1, 0, 1));

// Only the faces of the last reset are drawn: slots past its count keep an earlier frame's boxes
// and points.
TEST(ImageDraw, FacesPastTheResetCountAreNotDrawn) {
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  h->rcFace[0] = QVL_RECT{1, 1, 6, 6};
  h->rcFace[1] = QVL_RECT{8, 1, 14, 6};
  h->outline[1].lPtNum = 1;
  h->outline[1].pt[0] = QVL_POINT{10, 3};
  for (const int64_t count : {0, 1}) {
    SCOPED_TRACE(count);
    h->lResetFaceNum = count;
    Frame got(0x201, W, H, {{3 * W, H}}, 0), want(0x201, W, H, {{3 * W, H}}, 0);
    QVL_DrawFeaturePoints(h, &got.f(), 0);
    if (count == 1)
      for (auto [x, y] : outline_pixels(h->rcFace[0], 1)) *want.at(0, 3 * x + 2, y) = 0xFF;
    EXPECT_EQ(got.bytes(), want.bytes());
  }
  QVL_Release(h);
}

TEST(ImageDraw, FormatsWithoutPixelAccessAreLeftAlone) {
  QVL_HANDLE h = nullptr;
  ASSERT_EQ(QVL_Create(nullptr, nullptr, &h), 0);
  h->lResetFaceNum = 1;
  h->rcFace[0] = QVL_RECT{1, 1, 6, 6};
  for (uint32_t fmt : {0x105u, 0x605u, 0x302u}) {
    Frame f(fmt, W, H, {{4 * W, H}, {W, H}, {W, H}});
    const std::vector<uint8_t> before = f.bytes();
    QVL_DrawFeaturePoints(h, &f.f(), 0);
    EXPECT_EQ(f.bytes(), before) << std::hex << fmt;
  }
  QVL_Release(h);
}

TEST(ImageDraw, GreyRectangleExactBytes) {
  Frame f(QVL_IMG_GRAY, 6, 5, {{6, 5}}, 0);
  const QVL_RECT r{1, 0, 5, 4};
  qvlDrawRectInImage(&f.f(), &r, 0xAB0000, 0);
  const uint8_t A = 0xAB;
  const std::vector<std::vector<uint8_t>> want = {
      {0, A, A, A, A, 0}, {0, A, 0, 0, A, 0}, {0, A, 0, 0, A, 0}, {0, A, A, A, A, 0}, {0, 0, 0, 0, 0, 0}};
  for (int y = 0; y < 5; ++y) EXPECT_EQ(std::vector<uint8_t>(f.at(0, 0, y), f.at(0, 6, y)), want[y]) << y;
}

TEST(ImageDraw, YuyvPixelThreeWritesBytesSixFiveAndSeven) {
  Frame f(QVL_IMG_YUYV, 4, 1, {{8, 1}}, 0);
  qvlImgSetPixel(&f.f(), 3, 0, 0x112233);
  EXPECT_EQ(std::vector<uint8_t>(f.at(0, 0, 0), f.at(0, 8, 0)), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x22, 0x11, 0x33}));
  EXPECT_EQ(qvlImgGetPixel(&f.f(), 3, 0), 0x112233u);
  EXPECT_EQ(qvlImgGetY(&f.f(), 3, 0), 0x11);
  EXPECT_EQ(qvlImgGetPixel_YUYV(&f.f(), 3, 0), 0x112233u);
  // Outside the image nothing is written or read.
  qvlImgSetPixel(&f.f(), 4, 0, 0xFFFFFF);
  qvlImgSetPixel(&f.f(), -1, 0, 0xFFFFFF);
  EXPECT_EQ(qvlImgGetPixel(&f.f(), 0, 1), 0u);
  EXPECT_EQ(f.bytes()[8], 0);
}

TEST(ImageDraw, PointsLinesAndEllipses) {
  Frame f(QVL_IMG_GRAY, 10, 8, {{10, 8}}, 0);
  const auto lit = [&f]() {
    std::vector<std::pair<int, int>> px;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x)
        if (*f.at(0, x, y)) px.emplace_back(x, y);
    return px;
  };
  const auto clear = [&f]() { std::fill(f.bytes().begin(), f.bytes().end(), 0); };

  // A disc of radius 2: squared distance below 4, clipped at the corner.
  const QVL_POINT corner{0, 0};
  qvlDrawPointInImage(&f.f(), &corner, 0xFF0000, 2);
  EXPECT_EQ(lit(), (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
  clear();
  // Radius 1 is the centre pixel alone; radius 0 draws nothing.
  const QVL_POINT mid{5, 4};
  qvlDrawPointInImage(&f.f(), &mid, 0xFF0000, 0);
  EXPECT_TRUE(lit().empty());
  qvlDrawPointInImage(&f.f(), &mid, 0xFF0000, 1);
  EXPECT_EQ(lit(), (std::vector<std::pair<int, int>>{{5, 4}}));
  clear();

  // Lines: ends must be inside; a flat line with thickness 1 covers three rows.
  const QVL_POINT a{1, 3}, b{8, 3}, out{10, 3}, c{2, 1}, d{4, 7};
  EXPECT_EQ(qvlDrawLineInImage(&f.f(), &a, &out, 0xFF0000, 0), QVL_ERR_LINE_OUTSIDE);
  EXPECT_EQ(qvlDrawLineInImage(&f.f(), &a, &a, 0xFF0000, 0), 0);
  EXPECT_TRUE(lit().empty());
  ASSERT_EQ(qvlDrawLineInImage(&f.f(), &a, &b, 0xFF0000, 1), 0);
  EXPECT_EQ(lit().size(), 8u * 3u);
  clear();
  // A steep line steps along y and interpolates x with integer division.
  ASSERT_EQ(qvlDrawLineInImage(&f.f(), &c, &d, 0xFF0000, 0), 0);
  EXPECT_EQ(lit(), (std::vector<std::pair<int, int>>{{2, 1}, {2, 2}, {2, 3}, {3, 4}, {3, 5}, {3, 6}, {4, 7}}));
  clear();

  // Ellipses: axes below 1 are refused; a circle lights its ring, not its centre, and may run
  // off the image.
  QvlEllipse e{5, 4, 0, 3, 0};
  EXPECT_EQ(qvlDrawEllipseInImage(&f.f(), &e, 0xFF0000), QVL_ERR_INVALID_PARAM);
  e = QvlEllipse{5, 4, 3, -1, 0};
  EXPECT_EQ(qvlDrawEllipseInImage(&f.f(), &e, 0xFF0000), QVL_ERR_INVALID_PARAM);
  e = QvlEllipse{5, 4, 3, 3, 0};
  ASSERT_EQ(qvlDrawEllipseInImage(&f.f(), &e, 0xFF0000), 0);
  EXPECT_EQ(*f.at(0, 5, 4), 0);
  EXPECT_EQ(*f.at(0, 8, 4), 0xFF);
  EXPECT_EQ(*f.at(0, 5, 1), 0xFF);
  EXPECT_EQ(*f.at(0, 7, 4), 0);
  e = QvlEllipse{9, 0, 6, 2, 90};
  EXPECT_EQ(qvlDrawEllipseInImage(&f.f(), &e, 0xFF0000), 0);
  EXPECT_EQ(*f.at(0, 9, 6), 0xFF);  // rotated a quarter turn: the long axis runs down
}

// Extreme host values: positions and sizes at the ends of the 64-bit range draw only the pixels
// their geometry covers, and block copies and fills never reach past the image.
TEST(ImageDraw, ExtremeRadiiCentresAndBlocks) {
  Frame f(QVL_IMG_GRAY, 8, 8, {{8, 8}}, 0);
  const auto lit = [&f]() {
    int n = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) n += *f.at(0, x, y) != 0;
    return n;
  };
  // (0, 0) lies 3.04e9 from the point, beyond any radius the call keeps.
  const QVL_POINT far{INT32_MIN, INT32_MIN};
  qvlDrawPointInImage(&f.f(), &far, 0xFF0000, INT64_MAX);
  EXPECT_EQ(lit(), 0);

  struct Ring {
    QvlEllipse e;
    int lit;
  };
  const Ring rings[] = {
      {{INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX, 0}, 0},
      {{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX, 0}, 0},
      // Past the right or the bottom edge alone: the far side of the reach is not worked out.
      {{INT64_MAX, 0, 4, 4, 0}, 0},
      {{0, INT64_MAX, 4, 4, 0}, 0},
      // Centre 2^31 + 4 across, long axis 2^31 - 1: only columns 5..7 of row 0 are within reach.
      {{(int64_t{1} << 31) + 4, 0, INT32_MAX, 1, 0}, 3},
  };
  for (const Ring& r : rings) {
    std::fill(f.bytes().begin(), f.bytes().end(), 0);
    EXPECT_EQ(qvlDrawEllipseInImage(&f.f(), &r.e, 0xFF0000), 0);
    EXPECT_EQ(lit(), r.lit) << r.e.lCenterX;
  }

  QSVL_OFFSCREEN a{}, b{};
  ASSERT_EQ(qvlImgCreate(nullptr, &a, QVL_IMG_GRAY, 8, 8), 0);
  ASSERT_EQ(qvlImgCreate(nullptr, &b, QVL_IMG_GRAY, 8, 8), 0);
  for (const int64_t w : {INT64_MAX, INT64_MAX - 1})
    for (const int64_t at : {int64_t{0}, int64_t{1}}) {
      EXPECT_EQ(qvlImgCpyEx(&a, at, 0, &b, 0, 0, w, 1), QVL_ERR_INVALID_PARAM);
      EXPECT_EQ(qvlImgCpyEx(&a, 0, at, &b, 0, 0, 1, w), QVL_ERR_INVALID_PARAM);
      EXPECT_EQ(qvlImgCpyEx(&a, 0, 0, &b, at, 0, w, 1), QVL_ERR_INVALID_PARAM);
      EXPECT_EQ(qvlImgCpyEx(&a, 0, 0, &b, 0, at, 1, w), QVL_ERR_INVALID_PARAM);
    }
  // A record whose pitch cannot hold its own rows is refused, as the whole-record copy refuses
  // it, also for a block that alone would fit the pitch (its last row used to be read or
  // written past the buffer).
  std::vector<uint8_t> shortRows(8 * 4, 5);
  QSVL_OFFSCREEN narrow = a;
  narrow.ppu8Plane[0] = shortRows.data();
  narrow.pi32Pitch[0] = 4;
  narrow.i32Height = 8;
  EXPECT_EQ(qvlImgCpy(&narrow, &b), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(qvlImgCpyEx(&narrow, 4, 0, &b, 0, 0, 4, 8), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(qvlImgCpyEx(&a, 0, 0, &narrow, 4, 0, 4, 8), QVL_ERR_INVALID_PARAM);
  EXPECT_TRUE(std::all_of(shortRows.begin(), shortRows.end(), [](uint8_t v) { return v == 5; }));
  // A record without rows fills nothing.
  QSVL_OFFSCREEN none = a;
  none.i32Height = -1;
  EXPECT_EQ(qvlImgSet(&none, 7), 0);
  EXPECT_EQ(qvlImgGetPixel(&a, 0, 0), 0u);
  qvlImgRelease(nullptr, &a);
  qvlImgRelease(nullptr, &b);
}

TEST(ImageToolkit, CreateCopySetOffsetAndValidRect) {
  QSVL_OFFSCREEN a{}, b{};
  ASSERT_EQ(qvlImgCreate(nullptr, &a, QVL_IMG_I420, 5, 5), 0);
  EXPECT_EQ(a.i32Width, 6);
  EXPECT_EQ(a.i32Height, 6);
  EXPECT_EQ(a.pi32Pitch[0], 8);
  EXPECT_EQ(a.pi32Pitch[1], 4);
  EXPECT_EQ(a.ppu8Plane[1], a.ppu8Plane[0] + 8 * 6);
  EXPECT_EQ(qvlImgCreate(nullptr, &b, 0x12345, 4, 4), QVL_ERR_FORMAT);
  ASSERT_EQ(qvlImgCreate(nullptr, &b, QVL_IMG_I420, 6, 6), 0);
  ASSERT_EQ(qvlImgSet(&a, 9), 0);
  qvlImgSetPixel(&a, 4, 5, 0x102030);
  ASSERT_EQ(qvlImgCpy(&a, &b), 0);
  EXPECT_EQ(qvlImgGetPixel(&b, 4, 5), 0x102030u);
  EXPECT_EQ(qvlImgGetPixel(&b, 0, 0), 0x090909u);

  // A block copy between positions, and an offset view.
  ASSERT_EQ(qvlImgSet(&b, 0), 0);
  ASSERT_EQ(qvlImgCpyEx(&a, 4, 4, &b, 0, 0, 2, 2), 0);
  EXPECT_EQ(qvlImgGetPixel(&b, 0, 1), 0x102030u);
  EXPECT_EQ(qvlImgGetPixel(&b, 2, 0), 0u);
  EXPECT_EQ(qvlImgCpyEx(&a, 5, 5, &b, 0, 0, 2, 2), QVL_ERR_INVALID_PARAM);  // runs off the source
  // A block starting left of or above either image, or running past its right or bottom edge, in
  // one direction only.
  const struct { int64_t sx, sy, dx, dy; } outside[] = {{-1, 2, 2, 2}, {2, -1, 2, 2}, {2, 2, -1, 2}, {2, 2, 2, -1},
                                                        {5, 2, 2, 2},  {2, 5, 2, 2},  {2, 2, 5, 2},  {2, 2, 2, 5}};
  for (const auto& p : outside) {
    EXPECT_EQ(qvlImgCpyEx(&a, p.sx, p.sy, &b, p.dx, p.dy, 2, 2), QVL_ERR_INVALID_PARAM)
        << p.sx << "," << p.sy << " -> " << p.dx << "," << p.dy;
  }
  EXPECT_EQ(qvlImgGetPixel(&b, 2, 2), 0u);
  QSVL_OFFSCREEN view = a;
  ASSERT_EQ(qvlImgOffset(&view, 4, 4), 0);
  EXPECT_EQ(view.ppu8Plane[0], a.ppu8Plane[0] + 4 * 8 + 4);
  EXPECT_EQ(view.ppu8Plane[2], a.ppu8Plane[2] + 2 * 4 + 2);
  EXPECT_EQ(qvlImgOffset(&view, 6, 0), QVL_ERR_INVALID_PARAM);

  // Copy refusals: another format, a missing plane, a smaller destination.
  QSVL_OFFSCREEN g{}, small{};
  ASSERT_EQ(qvlImgCreate(nullptr, &g, QVL_IMG_GRAY, 6, 6), 0);
  EXPECT_EQ(g.ppu8Plane[1], nullptr);  // one plane: the others stay empty
  EXPECT_EQ(g.pi32Pitch[1], 0);
  ASSERT_EQ(qvlImgCreate(nullptr, &small, QVL_IMG_I420, 4, 4), 0);
  EXPECT_EQ(qvlImgCpy(&a, &g), QVL_ERR_FORMAT);
  EXPECT_EQ(qvlImgCpy(&a, &small), QVL_ERR_SIZE);
  QSVL_OFFSCREEN holed = b;
  holed.ppu8Plane[2] = nullptr;
  EXPECT_EQ(qvlImgCpy(&a, &holed), -1);
  EXPECT_EQ(qvlImgCpy(&a, &a), 0);
  qvlImgRelease(nullptr, &g);
  qvlImgRelease(nullptr, &small);
  qvlImgRelease(nullptr, &a);
  qvlImgRelease(nullptr, &b);
  EXPECT_EQ(a.ppu8Plane[0], nullptr);

  QSVL_OFFSCREEN bgr{};
  ASSERT_EQ(qvlImgCreate(nullptr, &bgr, QVL_IMG_BGR24, 7, 5), 0);
  qvlImgSet(&bgr, 0x40);
  QVL_RECT r = qvlImgGetValidRect(&bgr, 0x404040);
  EXPECT_LE(r.right, r.left);
  EXPECT_LE(r.bottom, r.top);
  qvlImgSetPixel(&bgr, 2, 1, 0x404041);
  qvlImgSetPixel(&bgr, 5, 3, 0x000000);
  r = qvlImgGetValidRect(&bgr, 0x404040);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{2, 1, 6, 4}));
  // Other layouts, and no record, give the empty rectangle at the origin.
  QSVL_OFFSCREEN grey{};
  ASSERT_EQ(qvlImgCreate(nullptr, &grey, QVL_IMG_GRAY, 4, 4), 0);
  qvlImgSetPixel(&grey, 2, 2, 0xFF0000);
  for (const QSVL_OFFSCREEN* img : {static_cast<const QSVL_OFFSCREEN*>(&grey), static_cast<const QSVL_OFFSCREEN*>(nullptr)}) {
    r = qvlImgGetValidRect(img, 0);
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 0, 0, 0}));
  }
  qvlImgRelease(nullptr, &grey);
  const QVL_RECT whole = qvlImgRect(7, 5);
  EXPECT_EQ(whole.right, 7);
  qvlImgRelease(nullptr, &bgr);
}

// Host planes often end at the last row's last pixel: the fill stays inside them, each plane at its
// own pitch, and reaches every pixel.
TEST(ImageToolkit, SetFillsPlanesWhoseLastRowEndsAtItsPixels) {
  struct Case {
    uint32_t format;
    int32_t chromaXDiv, chromaYDiv;
  };
  for (const Case c : {Case{QVL_IMG_I420, 2, 2}, Case{QVL_IMG_YUV422P, 2, 1}, Case{QVL_IMG_YUV444P, 1, 1}}) {
    SCOPED_TRACE(c.format);
    const int32_t w = 64, h = 48, cw = w / c.chromaXDiv, ch = h / c.chromaYDiv;
    const int32_t pitch[3] = {w + 7, cw, cw + 16};
    const int32_t rows[3] = {h, ch, ch}, bytes[3] = {w, cw, cw};
    std::vector<uint8_t> plane[3];
    QSVL_OFFSCREEN img{};
    img.u32PixelArrayFormat = c.format;
    img.i32Width = w;
    img.i32Height = h;
    for (int k = 0; k < 3; ++k) {
      plane[k].assign(static_cast<size_t>(pitch[k]) * (rows[k] - 1) + bytes[k], 1);
      img.ppu8Plane[k] = plane[k].data();
      img.pi32Pitch[k] = pitch[k];
    }
    ASSERT_EQ(qvlImgSet(&img, 9), 0);
    for (int k = 0; k < 3; ++k)
      for (int32_t y = 0; y < rows[k]; ++y)
        for (int32_t x = 0; x < bytes[k]; ++x) ASSERT_EQ(plane[k][static_cast<size_t>(y) * pitch[k] + x], 9) << k;
  }
}

TEST(ImageToolkit, GreyResizeModes) {
  std::vector<uint8_t> src(64);
  for (int k = 0; k < 64; ++k) src[k] = static_cast<uint8_t>(k * 3 + (k % 5));
  const auto s = [&src](int x, int y) { return int{src[y * 8 + x]}; };
  std::vector<uint8_t> dst(16, 0xEE);

  // Box average 8x8 -> 4x4: sum x ((n/2 + 2^23)/n) >> 23.
  ASSERT_EQ(qvlGrayResize(src.data(), 8, 8, 8, dst.data(), 4, 4, 4, 3), 0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const int64_t sum = s(2 * i, 2 * j) + s(2 * i + 1, 2 * j) + s(2 * i, 2 * j + 1) + s(2 * i + 1, 2 * j + 1);
      ASSERT_EQ(dst[j * 4 + i], (sum * ((2 + (1 << 23)) / 4)) >> 23) << i << "," << j;
    }
  // Nearest pixel.
  ASSERT_EQ(qvlGrayResize(src.data(), 8, 8, 8, dst.data(), 4, 4, 4, 0), 0);
  EXPECT_EQ(dst[1 * 4 + 3], s(6, 2));
  // Block maximum and block centre, halved.
  ASSERT_EQ(qvlGrayResize(src.data(), 8, 8, 8, dst.data(), 4, 4, 4, 1), 0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const int mx = std::max({s(2 * i, 2 * j), s(2 * i + 1, 2 * j), s(2 * i, 2 * j + 1), s(2 * i + 1, 2 * j + 1)});
      ASSERT_EQ(dst[j * 4 + i], (mx + s(2 * i + 1, 2 * j + 1)) >> 1);
    }
  // Box average of 8x8 -> 8x4 (the width kept) averages row pairs; 8x8 -> 6x6 has factors 1 and
  // takes each block's one pixel. Mode 2 has no rule and leaves the destination alone.
  std::vector<uint8_t> half(32, 0xEE);
  ASSERT_EQ(qvlGrayResize(src.data(), 8, 8, 8, half.data(), 8, 8, 4, 3), 0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i)
      ASSERT_EQ(half[j * 8 + i], ((s(i, 2 * j) + s(i, 2 * j + 1)) * ((1 + (1 << 23)) / 2)) >> 23) << i << "," << j;
  std::vector<uint8_t> six(36, 0xEE);
  ASSERT_EQ(qvlGrayResize(src.data(), 8, 8, 8, six.data(), 6, 6, 6, 3), 0);
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 6; ++i) ASSERT_EQ(six[j * 6 + i], s(i, j)) << i << "," << j;
  std::fill(dst.begin(), dst.end(), 0xEE);
  ASSERT_EQ(qvlGrayResize(src.data(), 8, 8, 8, dst.data(), 4, 4, 4, 2), 0);
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0xEE; }));
  // Enlarging: nearest pixel only; other modes leave the destination alone.
  std::vector<uint8_t> big(8 * 8, 0xEE);
  const uint8_t tiny[4] = {1, 2, 3, 4};
  ASSERT_EQ(qvlGrayResize(tiny, 2, 2, 2, big.data(), 8, 8, 8, 3), 0);
  EXPECT_EQ(big[0], 0xEE);
  ASSERT_EQ(qvlGrayResize(tiny, 2, 2, 2, big.data(), 8, 8, 8, 0), 0);
  EXPECT_EQ(big[3 * 8 + 3], 1);
  EXPECT_EQ(big[4 * 8 + 7], 4);
  // Equal sizes copy rows.
  ASSERT_EQ(qvlGrayResize(src.data(), 8, 8, 8, big.data(), 8, 8, 8, 1), 0);
  EXPECT_EQ(big, src);
  EXPECT_EQ(qvlGrayResize(src.data(), 4, 8, 8, big.data(), 8, 8, 8, 0), QVL_ERR_INVALID_PARAM);
}

// The box average's 23-bit reciprocal of the block size is exact enough up to 2^16 pixels a
// block; past that the product of an all-255 block reached 256 (a white block came out black)
// and the reciprocal lost its precision, so such blocks take the truncated mean itself (what
// the rule gives wherever its reciprocal is exact).
TEST(ImageToolkit, GreyBoxAverageOfLargeBlocksStaysTheMean) {
  const struct { int sw, sh; uint8_t value; } cases[] = {
      {256, 256, 255},    // 2^16 pixels: the last size of the fixed-point rule
      {307, 216, 255},    // 66312 pixels: 255 x n x scale >> 23 was 256
      {4096, 4096, 100},  // 2^24 pixels: the reciprocal was 1, the result 200
      {4097, 4096, 7},    // the reciprocal was 0
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> src(static_cast<size_t>(c.sw) * c.sh, c.value);
    uint8_t dst = 0xEE;
    ASSERT_EQ(qvlGrayResize(src.data(), c.sw, c.sw, c.sh, &dst, 1, 1, 1, 3), 0);
    EXPECT_EQ(int{dst}, int{c.value}) << c.sw << "x" << c.sh;
  }
}

// A block copied to another place of the same image (a scroll by a row, a column or both) comes
// out as if it had been copied from a separate copy of the image, for every plane layout.
TEST(ImageToolkit, BlockCopyWithinOneImageMatchesACopyFromASeparateImage) {
  const struct { int64_t sx, sy, dx, dy, w, h; } moves[] = {
      {0, 0, 0, 2, 16, 10},  // down two rows
      {0, 2, 0, 0, 16, 10},  // up two rows
      {0, 0, 2, 0, 14, 12},  // right by a pixel pair
      {2, 0, 0, 0, 14, 12},  // left by a pixel pair
      {0, 0, 2, 2, 12, 10},  // down and right
      {2, 2, 0, 0, 12, 10},  // up and left
  };
  for (const uint32_t code : {QVL_IMG_GRAY, QVL_IMG_I420, QVL_IMG_NV21, QVL_IMG_YUYV, QVL_IMG_BGR24}) {
    for (const auto& m : moves) {
      QSVL_OFFSCREEN img{}, twin{}, expect{};
      ASSERT_EQ(qvlImgCreate(nullptr, &img, code, 16, 12), 0);
      ASSERT_EQ(qvlImgCreate(nullptr, &twin, code, 16, 12), 0);
      ASSERT_EQ(qvlImgCreate(nullptr, &expect, code, 16, 12), 0);
      for (int64_t y = 0; y < 12; ++y)
        for (int64_t x = 0; x < 16; ++x)
          qvlImgSetPixel(&img, x, y, static_cast<uint32_t>((x * 37 + y * 101) * 0x010307 & 0xFFFFFF));
      ASSERT_EQ(qvlImgCpy(&img, &twin), 0);
      ASSERT_EQ(qvlImgCpy(&img, &expect), 0);
      ASSERT_EQ(qvlImgCpyEx(&twin, m.sx, m.sy, &expect, m.dx, m.dy, m.w, m.h), 0);
      ASSERT_EQ(qvlImgCpyEx(&img, m.sx, m.sy, &img, m.dx, m.dy, m.w, m.h), 0);
      int bad = 0;
      for (int64_t y = 0; y < 12; ++y)
        for (int64_t x = 0; x < 16; ++x) bad += qvlImgGetPixel(&img, x, y) != qvlImgGetPixel(&expect, x, y);
      EXPECT_EQ(bad, 0) << std::hex << code << std::dec << " from " << m.sx << "," << m.sy << " to " << m.dx << ","
                        << m.dy;
      qvlImgRelease(nullptr, &img);
      qvlImgRelease(nullptr, &twin);
      qvlImgRelease(nullptr, &expect);
    }
  }
}

TEST(ImageToolkit, ImageResizePlanarAndPacked) {
  QSVL_OFFSCREEN a{}, b{};
  ASSERT_EQ(qvlImgCreate(nullptr, &a, QVL_IMG_YUYV, 8, 2), 0);
  ASSERT_EQ(qvlImgCreate(nullptr, &b, QVL_IMG_YUYV, 4, 1), 0);
  for (int x = 0; x < 8; ++x) qvlImgSetPixel(&a, x, 0, static_cast<uint32_t>((x * 16) << 16 | 0x8080));
  ASSERT_EQ(qvlImgResize(&a, &b, 0), 0);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(qvlImgGetY(&b, x, 0), x * 32);
  qvlImgRelease(nullptr, &a);
  qvlImgRelease(nullptr, &b);

  ASSERT_EQ(qvlImgCreate(nullptr, &a, QVL_IMG_I420, 8, 8), 0);
  ASSERT_EQ(qvlImgCreate(nullptr, &b, QVL_IMG_I420, 4, 4), 0);
  qvlImgSet(&a, 50);
  qvlImgSetPixel(&a, 4, 4, 0x10C8C8);
  ASSERT_EQ(qvlImgResize(&a, &b, 0), 0);
  EXPECT_EQ(qvlImgGetPixel(&b, 2, 2), 0x10C8C8u);
  EXPECT_EQ(qvlImgGetPixel(&b, 0, 0), 0x323232u);
  qvlImgRelease(nullptr, &a);
  qvlImgRelease(nullptr, &b);
}

// A resize that a plane of either image cannot take is refused before any pixel is written: no
// destination is left with its luma resized and its chroma not, nor with the pixels that a short
// row happens to hold, reported as done.
TEST(ImageToolkit, ImageResizeRefusedByOnePlaneWritesNoPixel) {
  struct Case {
    const char* what;
    uint32_t format;
    int plane;
    bool source;  // break the source's plane, else the destination's
    bool drop;    // null the plane, else make its pitch too short
  };
  const Case cases[] = {{"I420 destination plane 2 missing", QVL_IMG_I420, 2, false, true},
                        {"I420 destination plane 1 short", QVL_IMG_I420, 1, false, false},
                        {"I420 source plane 2 missing", QVL_IMG_I420, 2, true, true},
                        {"I420 source plane 2 short", QVL_IMG_I420, 2, true, false},
                        {"YUYV destination short", QVL_IMG_YUYV, 0, false, false},
                        {"YUYV source short", QVL_IMG_YUYV, 0, true, false},
                        {"YUYV source missing", QVL_IMG_YUYV, 0, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QSVL_OFFSCREEN a{}, b{};
    ASSERT_EQ(qvlImgCreate(nullptr, &a, c.format, 8, 8), 0);
    ASSERT_EQ(qvlImgCreate(nullptr, &b, c.format, 4, 4), 0);
    qvlImgSet(&a, 50);
    qvlImgSet(&b, 7);
    const std::vector<uint8_t> before(b.ppu8Plane[0], b.ppu8Plane[0] + 32);  // the whole block of either
    QSVL_OFFSCREEN src = a, dst = b;
    QSVL_OFFSCREEN& broken = c.source ? src : dst;
    if (c.drop) broken.ppu8Plane[c.plane] = nullptr;
    else broken.pi32Pitch[c.plane] = c.format == QVL_IMG_YUYV ? 4 : 1;  // two pixels of a packed row
    EXPECT_EQ(qvlImgResize(&src, &dst, 0), QVL_ERR_INVALID_PARAM);
    EXPECT_EQ(std::vector<uint8_t>(b.ppu8Plane[0], b.ppu8Plane[0] + before.size()), before);
    qvlImgRelease(nullptr, &a);
    qvlImgRelease(nullptr, &b);
  }
}

}  // namespace

namespace {

// Every byte of a frame distinct enough that a pixel read from the wrong place shows.
void fill_ramp(Frame& f) {
  for (size_t i = 0; i < f.bytes().size(); ++i) f.bytes()[i] = static_cast<uint8_t>(i * 7 + 3);
}

}  // namespace

// A view moved to (x, y) reads pixel (x, y) as its own (0, 0), in every layout; the positions are
// on whole units of each layout (pairs, and groups of eight for 0xB03).
TEST(ImageToolkit, OffsetViewsReadTheirPixelInEveryLayout) {
  for (const FormatCase& fc : format_cases()) {
    Frame f(fc.frame, W, H, fc.planes);
    fill_ramp(f);
    f.f().u32PixelArrayFormat = nce::qvl::img_format_of_frame(fc.frame);
    const int step = fc.frame == 0xB03 ? 8 : 2;
    for (int y = 0; y < H; y += 2)
      for (int x = 0; x < W; x += step) {
        QSVL_OFFSCREEN view = f.f();
        ASSERT_EQ(qvlImgOffset(&view, x, y), 0) << std::hex << fc.frame;
        for (int j = 0; y + j < H && j < 2; ++j)
          for (int i = 0; x + i < W && i < step; ++i)
            EXPECT_EQ(qvlImgGetPixel(&view, i, j), qvlImgGetPixel(&f.f(), x + i, y + j))
                << std::hex << fc.frame << std::dec << " at " << x << "," << y << " +" << i << "," << j;
      }
    // Outside the image nothing moves.
    for (const auto& xy : {std::pair<int, int>{-1, 0}, {0, -2}, {W, 0}, {0, H}}) {
      QSVL_OFFSCREEN view = f.f();
      EXPECT_EQ(qvlImgOffset(&view, xy.first, xy.second), QVL_ERR_INVALID_PARAM) << std::hex << fc.frame;
      EXPECT_EQ(std::memcmp(&view, &f.f(), sizeof view), 0) << std::hex << fc.frame;
    }
  }
  QSVL_OFFSCREEN odd{};
  odd.u32PixelArrayFormat = QVL_IMG_B5G6R5 + 1;
  odd.i32Width = odd.i32Height = 4;
  EXPECT_EQ(qvlImgOffset(&odd, 0, 0), QVL_ERR_FORMAT);
  EXPECT_EQ(qvlImgOffset(nullptr, 0, 0), QVL_ERR_INVALID_PARAM);
}

// The YUYV-only pixel access and offset work on the 0x21200013 layout whatever the format word
// says, write exactly the three bytes of the table and nothing outside the image.
TEST(ImageToolkit, YuyvOnlyAccessAndOffset) {
  SweepRandom rnd(0x1109);
  for (uint32_t word : {uint32_t{QVL_IMG_YUYV}, uint32_t{QVL_IMG_GRAY}, 0x12345u}) {
    Frame f(0x501, W, H, {{2 * W, H}}, 0x10);
    Frame want(0x501, W, H, {{2 * W, H}}, 0x10);
    f.f().u32PixelArrayFormat = word;
    for (int n = 0; n < 200; ++n) {
      const int x = rnd(-2, W + 1), y = rnd(-2, H + 1);
      const uint32_t c = static_cast<uint32_t>(rnd(0, 0xFFFFFF));
      qvlImgSetPixel_YUYV(&f.f(), x, y, c);
      const bool in = x >= 0 && y >= 0 && x < W && y < H;
      if (in) {
        *want.at(0, 2 * x, y) = P(c);
        *want.at(0, 4 * (x / 2) + 1, y) = Q(c);
        *want.at(0, 4 * (x / 2) + 3, y) = R(c);
      }
      ASSERT_EQ(f.bytes(), want.bytes()) << std::hex << word << std::dec << " at " << x << "," << y;
      EXPECT_EQ(qvlImgGetPixel_YUYV(&f.f(), x, y), in ? c : 0u) << x << "," << y;
    }
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; x += 2) {
        QSVL_OFFSCREEN view = f.f();
        ASSERT_EQ(qvlImgOffset_YUYV(&view, x, y), 0);
        EXPECT_EQ(view.ppu8Plane[0], f.f().ppu8Plane[0] + y * f.f().pi32Pitch[0] + 2 * x);
        EXPECT_EQ(qvlImgGetPixel_YUYV(&view, 0, 0), qvlImgGetPixel_YUYV(&f.f(), x, y));
        EXPECT_EQ(qvlImgGetPixel_YUYV(&view, 1, 0), qvlImgGetPixel_YUYV(&f.f(), x + 1, y));
      }
    QSVL_OFFSCREEN view = f.f();
    EXPECT_EQ(qvlImgOffset_YUYV(&view, W, 0), QVL_ERR_INVALID_PARAM);
    EXPECT_EQ(qvlImgOffset_YUYV(&view, 0, -1), QVL_ERR_INVALID_PARAM);
    EXPECT_EQ(view.ppu8Plane[0], f.f().ppu8Plane[0]);
    EXPECT_EQ(qvlImgOffset_YUYV(nullptr, 0, 0), QVL_ERR_INVALID_PARAM);
    qvlImgSetPixel_YUYV(nullptr, 0, 0, 0xFFFFFF);
    EXPECT_EQ(qvlImgGetPixel_YUYV(nullptr, 0, 0), 0u);
  }
}

// Images the toolkit makes itself at random sizes, odd ones among them, in every layout: fills,
// pixel writes anywhere, copies, block copies between unit-aligned positions and resizes all stay
// inside the one block each image was made in, and copies keep every pixel.
TEST(ImageToolkit, RandomImagesOfEveryLayoutStayInTheirBlocks) {
  const uint32_t codes[] = {QVL_IMG_YUYV, QVL_IMG_YUYV_ALT, QVL_IMG_UYVY,   QVL_IMG_YUV_GROUP8, QVL_IMG_I420,
                            QVL_IMG_YUV422P, QVL_IMG_YUV444P, QVL_IMG_NV12, QVL_IMG_NV21,   QVL_IMG_YUV422LP,
                            QVL_IMG_GRAY, QVL_IMG_YUV24,   QVL_IMG_RGB24_A, QVL_IMG_RGB24,  QVL_IMG_BGR24,
                            QVL_IMG_RGB24_B};
  SweepRandom rnd(0x1109A);
  for (int round = 0; round < 160; ++round) {
    const uint32_t code = codes[rnd(0, 15)];
    const int w = rnd(1, 37), h = rnd(1, 29), w2 = rnd(1, 37), h2 = rnd(1, 29);
    QSVL_OFFSCREEN a{}, b{}, c{};
    ASSERT_EQ(qvlImgCreate(nullptr, &a, code, w, h), 0) << std::hex << code;
    ASSERT_EQ(qvlImgCreate(nullptr, &b, code, w, h), 0);
    ASSERT_EQ(qvlImgCreate(nullptr, &c, code, w2, h2), 0);
    ASSERT_EQ(qvlImgSet(&a, static_cast<uint8_t>(rnd(0, 255))), 0);
    for (int n = 0; n < 60; ++n)
      qvlImgSetPixel(&a, rnd(-3, a.i32Width + 3), rnd(-3, a.i32Height + 3), static_cast<uint32_t>(rnd(0, 0xFFFFFF)));
    ASSERT_EQ(qvlImgCpy(&a, &b), 0);
    for (int y = 0; y < a.i32Height; ++y)
      for (int x = 0; x < a.i32Width; ++x)
        ASSERT_EQ(qvlImgGetPixel(&b, x, y), qvlImgGetPixel(&a, x, y)) << std::hex << code << std::dec << " " << x << "," << y;
    const int unit = code == QVL_IMG_YUV_GROUP8 ? 8 : 2;
    const int bw = std::min(a.i32Width, c.i32Width), bh = std::min(a.i32Height, c.i32Height);
    const int sx = unit * rnd(0, (a.i32Width - 1) / unit), dx = unit * rnd(0, (c.i32Width - 1) / unit);
    const int sy = 2 * rnd(0, (a.i32Height - 1) / 2), dy = 2 * rnd(0, (c.i32Height - 1) / 2);
    const int cw = std::min({bw, a.i32Width - sx, c.i32Width - dx}), ch = std::min({bh, a.i32Height - sy, c.i32Height - dy});
    if (cw >= 1 && ch >= 1) {
      ASSERT_EQ(qvlImgCpyEx(&a, sx, sy, &c, dx, dy, cw, ch), 0) << std::hex << code;
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
          EXPECT_EQ(qvlImgGetPixel(&c, dx + x, dy + y) >> 16, qvlImgGetPixel(&a, sx + x, sy + y) >> 16)
              << std::hex << code << std::dec << " block at " << x << "," << y;
    }
    EXPECT_EQ(qvlImgCpyEx(&a, a.i32Width, 0, &c, 0, 0, 1, 1), QVL_ERR_INVALID_PARAM);
    for (int64_t mode : {0, 1, 3}) EXPECT_EQ(qvlImgResize(&a, &c, mode), 0) << std::hex << code;
    qvlImgRelease(nullptr, &a);
    qvlImgRelease(nullptr, &b);
    qvlImgRelease(nullptr, &c);
  }
}

namespace {

std::vector<std::pair<int, int>> lit_pixels(Frame& f, int w, int h) {
  std::vector<std::pair<int, int>> px;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (*f.at(0, x, y)) px.emplace_back(x, y);
  return px;
}

}  // namespace

// Clipping keeps the parts of a shape inside the image, also when the shape is thin or hangs off
// an edge: a box one column wide whose left side lies off the image still draws that column, and
// an ellipse of axis 1 draws its ring.
TEST(ImageDraw, ThinAndOverhangingShapesKeepTheirPixelsInside) {
  Frame f(QVL_IMG_GRAY, 10, 8, {{10, 8}}, 0);
  const QVL_RECT offLeft{-5, 2, 1, 6};
  qvlDrawRectInImage(&f.f(), &offLeft, 0xFF0000, 0);
  EXPECT_EQ(lit_pixels(f, 10, 8), (std::vector<std::pair<int, int>>{{0, 2}, {0, 3}, {0, 4}, {0, 5}}));
  std::fill(f.bytes().begin(), f.bytes().end(), 0);
  // Above the frame: the sides run from row 0, where no top band covers them.
  const QVL_RECT offTop{2, -3, 6, 3};
  qvlDrawRectInImage(&f.f(), &offTop, 0xFF0000, 0);
  EXPECT_EQ(lit_pixels(f, 10, 8),
            (std::vector<std::pair<int, int>>{{2, 0}, {5, 0}, {2, 1}, {5, 1}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}));
  std::fill(f.bytes().begin(), f.bytes().end(), 0);

  // u^2/1 + v^2/9 within 0.9..1.1: the ends of both axes and nothing between.
  const QvlEllipse thin{5, 4, 1, 3, 0};
  ASSERT_EQ(qvlDrawEllipseInImage(&f.f(), &thin, 0xFF0000), 0);
  EXPECT_EQ(lit_pixels(f, 10, 8), (std::vector<std::pair<int, int>>{{5, 1}, {4, 4}, {6, 4}, {5, 7}}));
  std::fill(f.bytes().begin(), f.bytes().end(), 0);

  // A disc on the last column and row keeps them.
  const QVL_POINT corner{9, 7};
  qvlDrawPointInImage(&f.f(), &corner, 0xFF0000, 2);
  EXPECT_EQ(lit_pixels(f, 10, 8), (std::vector<std::pair<int, int>>{{8, 6}, {9, 6}, {8, 7}, {9, 7}}));

  // A ring stays within the long axis of its centre: (1, 10) from the centre of a circle of 10
  // has u^2/a^2 = 1.01, but lies beyond 10.
  Frame big(QVL_IMG_GRAY, 24, 24, {{24, 24}}, 0);
  const QvlEllipse circle{11, 11, 10, 10, 0};
  ASSERT_EQ(qvlDrawEllipseInImage(&big.f(), &circle, 0xFF0000), 0);
  EXPECT_EQ(*big.at(0, 11, 21), 0xFF);
  EXPECT_EQ(*big.at(0, 12, 21), 0);
  EXPECT_EQ(*big.at(0, 21, 12), 0);

  // A thick flat line on a narrow, tall image covers every row its band reaches.
  Frame tall(QVL_IMG_GRAY, 4, 20, {{4, 20}}, 0);
  const QVL_POINT a{0, 10}, b{3, 10};
  ASSERT_EQ(qvlDrawLineInImage(&tall.f(), &a, &b, 0xFF0000, 15), 0);
  EXPECT_EQ(lit_pixels(tall, 4, 20).size(), 4u * 20u);
}

TEST(ImageToolkit, MissingRecordsAndEmptySizesAreRefused) {
  Frame f(QVL_IMG_GRAY, 4, 4, {{4, 4}}, 0);
  const QVL_POINT a{0, 0}, b{3, 3};
  EXPECT_EQ(qvlDrawLineInImage(nullptr, &a, &b, 0xFF0000, 0), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(qvlDrawLineInImage(&f.f(), nullptr, &b, 0xFF0000, 0), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(qvlDrawLineInImage(&f.f(), &a, nullptr, 0xFF0000, 0), QVL_ERR_INVALID_PARAM);
  qvlDrawPointInImage(nullptr, &a, 0xFF0000, 2);
  qvlDrawPointInImage(&f.f(), nullptr, 0xFF0000, 2);
  const QvlEllipse ring{2, 2, 1, 1, 0};
  EXPECT_EQ(qvlDrawEllipseInImage(nullptr, &ring, 0xFF0000), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(qvlDrawEllipseInImage(&f.f(), nullptr, 0xFF0000), QVL_ERR_INVALID_PARAM);
  EXPECT_TRUE(lit_pixels(f, 4, 4).empty());

  const struct { int64_t w, h; } sizes[] = {{0, 4}, {4, 0}, {-1, 4}, {0, 0}};
  for (const auto& s : sizes) {
    QSVL_OFFSCREEN img{};
    img.i32Width = 77;
    EXPECT_EQ(qvlImgCreate(nullptr, &img, QVL_IMG_GRAY, s.w, s.h), QVL_ERR_INVALID_PARAM) << s.w << "x" << s.h;
    EXPECT_EQ(img.i32Width, 77);
    EXPECT_EQ(img.ppu8Plane[0], nullptr);
  }
  // A width whose rows no 32-bit pitch holds is refused too.
  QSVL_OFFSCREEN wide{};
  EXPECT_EQ(qvlImgCreate(nullptr, &wide, QVL_IMG_GRAY, INT32_MAX, 1), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(wide.ppu8Plane[0], nullptr);
  Frame g(QVL_IMG_GRAY, 4, 4, {{4, 4}}, 3);
  for (const auto& s : sizes) {
    EXPECT_EQ(qvlImgCpyEx(&g.f(), 0, 0, &f.f(), 0, 0, s.w, s.h), QVL_ERR_INVALID_PARAM) << s.w << "x" << s.h;
    QSVL_OFFSCREEN empty = g.f();
    empty.i32Width = static_cast<int32_t>(s.w);
    empty.i32Height = static_cast<int32_t>(s.h);
    EXPECT_EQ(qvlImgResize(&g.f(), &empty, 0), QVL_ERR_INVALID_PARAM) << s.w << "x" << s.h;
    EXPECT_EQ(qvlImgResize(&empty, &f.f(), 0), QVL_ERR_INVALID_PARAM) << s.w << "x" << s.h;
  }
  EXPECT_EQ(qvlImgResize(nullptr, &f.f(), 0), QVL_ERR_INVALID_PARAM);
  EXPECT_EQ(qvlImgResize(&g.f(), nullptr, 0), QVL_ERR_INVALID_PARAM);
  EXPECT_TRUE(lit_pixels(f, 4, 4).empty());

  const std::vector<uint8_t> src(16, 9);
  std::vector<uint8_t> dst(16, 0xEE);
  for (const auto& s : sizes) {
    EXPECT_EQ(qvlGrayResize(src.data(), 4, 4, 4, dst.data(), 4, s.w, s.h, 0), QVL_ERR_INVALID_PARAM) << s.w << "x" << s.h;
    EXPECT_EQ(qvlGrayResize(src.data(), 4, s.w, s.h, dst.data(), 4, 4, 4, 0), QVL_ERR_INVALID_PARAM) << s.w << "x" << s.h;
  }
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t v) { return v == 0xEE; }));
}

// One-row images are filled, and a pixel in the first row or column counts for the valid area.
TEST(ImageToolkit, FirstRowsAndColumnsCount) {
  for (const uint32_t format : {uint32_t{QVL_IMG_GRAY}, uint32_t{QVL_IMG_YUYV}, uint32_t{QVL_IMG_BGR24}}) {
    QSVL_OFFSCREEN img{};
    ASSERT_EQ(qvlImgCreate(nullptr, &img, format, 6, 1), 0);
    ASSERT_EQ(qvlImgSet(&img, 9), 0);
    for (int64_t x = 0; x < 6; ++x) EXPECT_EQ(qvlImgGetPixel(&img, x, 0) >> 16, 9u) << std::hex << format << " x " << x;
    qvlImgRelease(nullptr, &img);
  }
  // A one-column host plane of pitch 1.
  std::vector<uint8_t> column(3, 0);
  QSVL_OFFSCREEN one{};
  one.u32PixelArrayFormat = QVL_IMG_GRAY;
  one.i32Width = 1;
  one.i32Height = 3;
  one.ppu8Plane[0] = column.data();
  one.pi32Pitch[0] = 1;
  ASSERT_EQ(qvlImgSet(&one, 9), 0);
  EXPECT_EQ(column, (std::vector<uint8_t>{9, 9, 9}));

  const uint32_t bg = 0x102030;
  const struct { int64_t x, y; QVL_RECT want; } marks[] = {
      {2, 0, {2, 0, 3, 1}}, {0, 2, {0, 2, 1, 3}}, {0, 0, {0, 0, 1, 1}}, {4, 3, {4, 3, 5, 4}}};
  for (const auto& m : marks) {
    QSVL_OFFSCREEN img{};
    ASSERT_EQ(qvlImgCreate(nullptr, &img, QVL_IMG_BGR24, 5, 4), 0);
    for (int64_t y = 0; y < 4; ++y)
      for (int64_t x = 0; x < 5; ++x) qvlImgSetPixel(&img, x, y, bg);
    qvlImgSetPixel(&img, m.x, m.y, 0x102031);
    const QVL_RECT r = qvlImgGetValidRect(&img, bg);
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}),
              (std::vector<int>{m.want.left, m.want.top, m.want.right, m.want.bottom}))
        << m.x << "," << m.y;
    qvlImgRelease(nullptr, &img);
  }
}

// A pixel whose bytes lie beyond its plane's pitch, or in a plane the record lacks, is neither
// written nor read: it would land in the next row or behind a null plane.
TEST(ImageToolkit, PixelsPastThePitchOrInAMissingPlaneAreLeftAlone) {
  struct Case {
    uint32_t format;
    int w;
    std::vector<int> pitch;  // per plane; 0: no plane
    int64_t x;               // a pixel of row 0 beyond what the pitch holds
  };
  const Case cases[] = {
      {QVL_IMG_YUYV, 4, {4}, 3},
      {QVL_IMG_YUV_GROUP8, 16, {16}, 8},
      {QVL_IMG_NV12, 8, {4, 8}, 5},
      {QVL_IMG_I420, 4, {0, 2, 2}, 0},
      {QVL_IMG_I420, 4, {4, 0, 2}, 0},
      // One chroma row a byte short of pixel 6's chroma sample 3.
      {QVL_IMG_I420, 8, {8, 3, 4}, 6},
      {QVL_IMG_I420, 8, {8, 4, 3}, 6},
      {QVL_IMG_GRAY, 4, {3}, 3},
      {QVL_IMG_BGR24, 2, {5}, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::vector<uint8_t>> planes;
    QSVL_OFFSCREEN img{};
    img.u32PixelArrayFormat = c.format;
    img.i32Width = c.w;
    img.i32Height = 2;
    for (size_t k = 0; k < c.pitch.size(); ++k) {
      planes.emplace_back(64, 0);
      if (!c.pitch[k]) continue;
      img.ppu8Plane[k] = planes[k].data();
      img.pi32Pitch[k] = c.pitch[k];
    }
    qvlImgSetPixel(&img, c.x, 0, 0xFFFFFF);
    for (const auto& p : planes)
      EXPECT_TRUE(std::all_of(p.begin(), p.end(), [](uint8_t v) { return v == 0; })) << std::hex << c.format;
    for (auto& p : planes) std::fill(p.begin(), p.end(), 0x55);
    EXPECT_EQ(qvlImgGetPixel(&img, c.x, 0), 0u) << std::hex << c.format;
  }
}
