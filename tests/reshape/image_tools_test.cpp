// Box and Gaussian blur, polygon fill and the light table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/page_buffer.h"
#include "common/test_pool.h"
#include "norvale/knt.h"

namespace {

// Mean of the clipped window with the same truncated reciprocal as the blur.
std::vector<uint8_t> reference_blur(const std::vector<uint8_t>& src, int w, int h, int pitch, int l, int t, int r,
                                    int b) {
  std::vector<uint8_t> out(src);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int x0 = std::max(0, x - l), x1 = std::min(w - 1, x + r), y0 = std::max(0, y - t), y1 = std::min(h - 1, y + b);
      uint64_t s = 0;
      for (int yy = y0; yy <= y1; ++yy)
        for (int xx = x0; xx <= x1; ++xx) s += src[static_cast<size_t>(yy) * pitch + xx];
      const uint64_t area = static_cast<uint64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
      out[static_cast<size_t>(y) * pitch + x] = static_cast<uint8_t>((s * ((1u << 23) / area)) >> 23);
    }
  return out;
}

}  // namespace

TEST(BoxBlur, MatchesTheWindowMeanInAndOutOfPlace) {
  std::mt19937 rng(3);
  const struct { int w, h, l, t, r, b; } rows[] = {
      {15, 9, 7, 1, 7, 1}, {33, 20, 2, 3, 4, 1}, {40, 31, 1, 1, 1, 1}, {17, 12, 3, 0, 5, 6}, {24, 24, 5, 5, 5, 5},
  };
  for (const auto& c : rows) {
    const int pitch = c.w + 3;
    std::vector<uint8_t> src(static_cast<size_t>(pitch) * c.h);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    const auto want = reference_blur(src, c.w, c.h, pitch, c.l, c.t, c.r, c.b);
    std::vector<uint8_t> out(src);
    ASSERT_EQ(qdlBoxBlurA(nullptr, src.data(), c.w, c.h, pitch, 0, out.data(), c.l, c.t, c.r, c.b), 1);
    std::vector<uint8_t> inplace(src);
    ASSERT_EQ(qdlBoxBlurA(nullptr, inplace.data(), c.w, c.h, pitch, 0, inplace.data(), c.l, c.t, c.r, c.b), 1);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const size_t i = static_cast<size_t>(y) * pitch + x;
        ASSERT_EQ(out[i], want[i]) << c.w << "x" << c.h << " at " << x << "," << y;
        ASSERT_EQ(inplace[i], want[i]) << "in place " << c.w << "x" << c.h << " at " << x << "," << y;
      }
  }
}

// Random sizes and radii, rows narrower than the window among them, in every row kind, into a
// separate buffer and in place: one-channel results are the clipped window means, and every
// buffer is exactly its rows, so a stray access shows under the sanitizers.
TEST(BoxBlur, RandomSizesAndRadiiStayInTheirRows) {
  std::mt19937 rng(120);
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); };
  for (int round = 0; round < 300; ++round) {
    const int64_t format = std::vector<int64_t>{0, 0x201, 0x501, 0x506}[static_cast<size_t>(pick(0, 3))];
    const bool packed = format == 0x501 || format == 0x506;
    const int w = packed ? 2 * pick(1, 20) : pick(1, 40), h = pick(1, 20);
    const int l = pick(0, 12), t = pick(0, 12), r = pick(l == 0 ? 1 : 0, 12), b = pick(t == 0 ? 1 : 0, 12);
    const int rowBytes = format == 0x201 ? 3 * w : packed ? 2 * w : w;
    const int pitch = rowBytes + pick(0, 3);
    std::vector<uint8_t> src(static_cast<size_t>(pitch) * h);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    std::vector<uint8_t> out(src.size()), inplace(src);
    const int32_t a = qdlBoxBlurA(nullptr, src.data(), w, h, pitch, format, out.data(), l, t, r, b);
    const int32_t c = qdlBoxBlurA(nullptr, inplace.data(), w, h, pitch, format, inplace.data(), l, t, r, b);
    ASSERT_EQ(a, 1) << round;
    ASSERT_EQ(c, 1) << round;
    for (int y = 0; y < h; ++y)
      ASSERT_TRUE(std::equal(out.begin() + y * pitch, out.begin() + y * pitch + rowBytes, inplace.begin() + y * pitch))
          << "round " << round << " row " << y;
    if (format == 0) {
      const auto want = reference_blur(src, w, h, pitch, l, t, r, b);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(out[static_cast<size_t>(y) * pitch + x], want[static_cast<size_t>(y) * pitch + x])
              << "round " << round << " " << w << "x" << h << " at " << x << "," << y;
    }
  }
}

TEST(BoxBlur, ThreeByteAndPackedRowsBlurEachChannel) {
  std::mt19937 rng(5);
  const int w = 20, h = 10;
  std::vector<uint8_t> c3(static_cast<size_t>(w) * 3 * h);
  for (auto& v : c3) v = static_cast<uint8_t>(rng());
  std::vector<uint8_t> out(c3.size());
  ASSERT_EQ(qdlBoxBlurA(nullptr, c3.data(), w, h, w * 3, 0x201, out.data(), 2, 2, 2, 2), 1);
  for (int ch = 0; ch < 3; ++ch) {
    std::vector<uint8_t> one(static_cast<size_t>(w) * h);
    for (int i = 0; i < w * h; ++i) one[i] = c3[3 * i + ch];
    const auto want = reference_blur(one, w, h, w, 2, 2, 2, 2);
    for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[3 * i + ch], want[i]) << ch << " " << i;
  }
  // In place, in a buffer that ends with the image's last byte: the same result, and the rows it
  // keeps of the source are read no further than their own bytes.
  PageEndBuffer inPlace(c3.size());
  std::copy(c3.begin(), c3.end(), inPlace.data());
  ASSERT_EQ(qdlBoxBlurA(nullptr, inPlace.data(), w, h, w * 3, 0x201, inPlace.data(), 2, 2, 2, 2), 1);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), inPlace.data()));
  // Packed 4:2:2: luma per pixel; chroma the mean of the pair's two blurred values.
  std::vector<uint8_t> yuyv(static_cast<size_t>(w) * 2 * h);
  for (auto& v : yuyv) v = static_cast<uint8_t>(rng());
  std::vector<uint8_t> o2(yuyv.size());
  ASSERT_EQ(qdlBoxBlurA(nullptr, yuyv.data(), w, h, w * 2, 0x501, o2.data(), 1, 1, 1, 1), 1);
  std::vector<uint8_t> Y(static_cast<size_t>(w) * h), U(Y.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Y[y * w + x] = yuyv[y * 2 * w + 2 * x];
      U[y * w + x] = yuyv[y * 2 * w + 4 * (x / 2) + 1];
    }
  const auto wy = reference_blur(Y, w, h, w, 1, 1, 1, 1), wu = reference_blur(U, w, h, w, 1, 1, 1, 1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(o2[y * 2 * w + 2 * x], wy[y * w + x]);
      if (x % 2 == 0) {
        ASSERT_EQ(o2[y * 2 * w + 2 * x + 1], (wu[y * w + x] + wu[y * w + x + 1]) >> 1);
      }
    }
  }
}

// 0x506 holds a pixel pair as Y1 V Y0 U: the same picture blurred in either packed order comes
// back as the same picture, through the box blur and the three-pass Gaussian.
TEST(BoxBlur, BothPackedByteOrdersBlurTheSamePicture) {
  const struct { int w, h, l, t, r, b; int64_t gauss; } cases[] = {
      {20, 9, 1, 1, 1, 1, 0}, {16, 6, 2, 1, 3, 2, 0}, {12, 5, 0, 2, 1, 0, 0},
      {24, 8, 0, 0, 0, 0, 5}, {18, 7, 0, 0, 0, 0, 7},
  };
  std::mt19937 rng(506);
  for (const auto& c : cases) {
    const int pitch = 2 * c.w + 4, pairs = c.w / 2;
    std::vector<uint8_t> yuyv(static_cast<size_t>(pitch) * c.h, 0xA5);
    std::vector<uint8_t> yvyu(yuyv.size(), 0xA5);
    for (int y = 0; y < c.h; ++y)
      for (int k = 0; k < pairs; ++k) {
        const uint8_t y0 = static_cast<uint8_t>(rng()), y1 = static_cast<uint8_t>(rng());
        const uint8_t u = static_cast<uint8_t>(rng()), v = static_cast<uint8_t>(rng());
        uint8_t* a = &yuyv[static_cast<size_t>(y) * pitch + 4 * k];
        uint8_t* b = &yvyu[static_cast<size_t>(y) * pitch + 4 * k];
        a[0] = y0; a[1] = u; a[2] = y1; a[3] = v;
        b[0] = y1; b[1] = v; b[2] = y0; b[3] = u;
      }
    std::vector<uint8_t> outA(yuyv.size()), outB(yvyu.size());
    if (c.gauss) {
      ASSERT_EQ(qdlGaussianBlurA(nullptr, yuyv.data(), c.w, c.h, pitch, 0x501, outA.data(), c.gauss), 1);
      ASSERT_EQ(qdlGaussianBlurA(nullptr, yvyu.data(), c.w, c.h, pitch, 0x506, outB.data(), c.gauss), 1);
    } else {
      ASSERT_EQ(qdlBoxBlurA(nullptr, yuyv.data(), c.w, c.h, pitch, 0x501, outA.data(), c.l, c.t, c.r, c.b), 1);
      ASSERT_EQ(qdlBoxBlurA(nullptr, yvyu.data(), c.w, c.h, pitch, 0x506, outB.data(), c.l, c.t, c.r, c.b), 1);
    }
    for (int y = 0; y < c.h; ++y)
      for (int k = 0; k < pairs; ++k) {
        const uint8_t* a = &outA[static_cast<size_t>(y) * pitch + 4 * k];
        const uint8_t* b = &outB[static_cast<size_t>(y) * pitch + 4 * k];
        const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " gauss " + std::to_string(c.gauss) +
                               " row " + std::to_string(y) + " pair " + std::to_string(k);
        ASSERT_EQ(b[2], a[0]) << "luma of the pair's first pixel, " << at;
        ASSERT_EQ(b[0], a[2]) << "luma of the pair's second pixel, " << at;
        ASSERT_EQ(b[3], a[1]) << "U, " << at;
        ASSERT_EQ(b[1], a[3]) << "V, " << at;
      }
  }
}

TEST(BoxBlur, TruncatedReciprocalAndRefusals) {
  std::vector<uint8_t> img(9 * 9, 255), out(img.size());
  ASSERT_EQ(qdlBoxBlurA(nullptr, img.data(), 9, 9, 9, 0, out.data(), 1, 1, 1, 1), 1);
  EXPECT_EQ(out[4 * 9 + 4], 254);  // area 9
  EXPECT_EQ(out[0], 255);          // corner: area 4
  std::vector<uint8_t> dot(9 * 9, 0);
  dot[4 * 9 + 4] = 200;
  ASSERT_EQ(qdlBoxBlurA(nullptr, dot.data(), 9, 9, 9, 0, out.data(), 1, 1, 1, 1), 1);
  EXPECT_EQ(out[3 * 9 + 3], (200u * ((1u << 23) / 9)) >> 23);
  EXPECT_EQ(qdlBoxBlurA(nullptr, img.data(), 9, 9, 9, 0, out.data(), 0, 1, 0, 1), 0);
  EXPECT_EQ(qdlBoxBlurA(nullptr, img.data(), 9, 9, 9, 0, out.data(), -1, 1, 1, 1), 0);
  EXPECT_EQ(qdlBoxBlurA(nullptr, nullptr, 9, 9, 9, 0, out.data(), 1, 1, 1, 1), 0);
}

// Windows past 2^16 pixels divide exactly, so a uniform image stays uniform however large the
// window (past 2^23 pixels the reciprocal is 0, past 2^32 / 255 a 32-bit sum wraps); up to 2^16
// pixels the truncated reciprocal still gives its 254 for 255.
TEST(BoxBlur, UniformImagesStayUniformUnderLargeWindows) {
  const struct { int w, h; int64_t radius; bool exact; int64_t format; } cases[] = {
      {255, 257, 300, false, 0},            // every window the whole image: 65535 pixels
      {256, 256, 300, false, 0},            // 65536
      {257, 256, 300, true, 0},             // 65792
      {257, 256, 300, true, 0x201},
      {258, 256, 300, true, 0x501},         // 66048
      {3000, 3000, 1500, true, 0},          // 2.25M at the corners, 9M in the middle
      {2, 8'500'000, INT64_MAX, true, 0},   // 17M: 255 x area needs more than 32 bits
  };
  for (const auto& c : cases)
    for (const uint8_t value : {0, 200, 255}) {
      const int pitch = c.format == 0x201 ? 3 * c.w : c.format == 0x501 ? 2 * c.w : c.w;
      std::vector<uint8_t> img(static_cast<size_t>(pitch) * c.h, value);
      ASSERT_EQ(qdlBoxBlurA(nullptr, img.data(), c.w, c.h, pitch, c.format, img.data(), c.radius, c.radius,
                            c.radius, c.radius),
                1);
      const uint64_t area = static_cast<uint64_t>(c.w) * c.h;
      const uint8_t want = c.exact ? value : static_cast<uint8_t>((value * area * ((1u << 23) / area)) >> 23);
      const auto bad = std::find_if(img.begin(), img.end(), [&](uint8_t v) { return v != want; });
      EXPECT_TRUE(bad == img.end()) << c.format << " " << c.w << "x" << c.h << " radius " << c.radius << " value " << int{value}
                                    << ": " << int{*bad} << " at " << (bad - img.begin()) << ", want " << int{want};
    }
}

// Any radius is a window clipped to the image, so radii up to the largest value give the same
// outputs as radii of the image's size, in every row kind, in place and into a separate buffer.
TEST(BoxBlur, RadiiPastTheImageClipLikeTheImageSize) {
  constexpr int64_t kMax = INT64_MAX;
  const struct { int64_t l, t, r, b; } radii[] = {
      {1, kMax, 1, 1}, {1, 1, 1, kMax}, {1, 1, kMax, 1}, {kMax, 1, 1, 1},
      {kMax, kMax, kMax, kMax}, {0, int64_t{1} << 62, kMax, 0}, {kMax - 1, 0, 0, kMax - 1},
  };
  std::mt19937 rng(11);
  for (int64_t format : {0, 0x201, 0x501}) {
    const int w = 16, h = 8, rowBytes = format == 0x201 ? 3 * w : format == 0x501 ? 2 * w : w;
    std::vector<uint8_t> src(static_cast<size_t>(rowBytes) * h);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    for (const auto& c : radii) {
      auto clip = [](int64_t v, int n) { return static_cast<int>(std::min<int64_t>(v, n)); };
      const int l = clip(c.l, w), t = clip(c.t, h), r = clip(c.r, w), b = clip(c.b, h);
      std::vector<uint8_t> want(src.size()), out(src.size()), inplace(src);
      ASSERT_EQ(qdlBoxBlurA(nullptr, src.data(), w, h, rowBytes, format, want.data(), l, t, r, b), 1);
      const std::string tag = std::to_string(format) + " radii " + std::to_string(c.l) + " " + std::to_string(c.t) +
                              " " + std::to_string(c.r) + " " + std::to_string(c.b);
      ASSERT_EQ(qdlBoxBlurA(nullptr, src.data(), w, h, rowBytes, format, out.data(), c.l, c.t, c.r, c.b), 1) << tag;
      ASSERT_EQ(qdlBoxBlurA(nullptr, inplace.data(), w, h, rowBytes, format, inplace.data(), c.l, c.t, c.r, c.b), 1)
          << tag;
      EXPECT_EQ(out, want) << tag;
      EXPECT_EQ(inplace, want) << "in place " << tag;
      if (format == 0) {
        EXPECT_EQ(want, reference_blur(src, w, h, w, l, t, r, b)) << tag;
      }
    }
  }
}

TEST(GaussianBlur, SmallRadiusCopiesAndNarrowImagesAreRefused) {
  std::vector<uint8_t> img(8 * 6);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 37);
  const auto before = img;
  EXPECT_EQ(qdlGaussianBlurA(nullptr, img.data(), 8, 6, 8, 0, img.data(), 1), 1);
  EXPECT_EQ(img, before);
  EXPECT_EQ(qdlGaussianBlurA(nullptr, img.data(), 4, 6, 8, 0, img.data(), 4), 0);
  EXPECT_EQ(img, before);
  // Null images are refused the same way, the other image left as it was.
  EXPECT_EQ(qdlGaussianBlurA(nullptr, nullptr, 8, 6, 8, 0, img.data(), 5), 0);
  EXPECT_EQ(qdlGaussianBlurA(nullptr, img.data(), 8, 6, 8, 0, nullptr, 5), 0);
  EXPECT_EQ(img, before);
  EXPECT_EQ(qdlGaussianBlurA(nullptr, img.data(), 8, 6, 8, 0, img.data(), 5), 1);
  EXPECT_NE(img, before);
}

// A box pass that cannot have its buffers leaves a partial blur (or none): the call answers 0
// then, never 1 with less than the whole blur. In place every pass also needs a row ring.
TEST(GaussianBlur, ShortOfMemoryAnswersZeroOrTheWholeBlur) {
  const int w = 40, h = 12;
  std::vector<uint8_t> src(w * h);
  std::mt19937 rng(5);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  std::vector<uint8_t> want(src.size());
  ASSERT_EQ(qdlGaussianBlurA(nullptr, src.data(), w, h, w, 0, want.data(), 6), 1);
  for (bool inPlace : {false, true}) {
    Pool pool(1 << 16);
    const RoomSweep n = SweepPoolRoom(pool, [&](MHandle hm) {
      std::vector<uint8_t> a = src, b(src.size(), 0);
      uint8_t* dst = inPlace ? a.data() : b.data();
      const int32_t rc = qdlGaussianBlurA(hm, a.data(), w, h, w, 0, dst, 6);
      if (rc == 0) return RoomAnswer::kRefused;
      return (inPlace ? a : b) == want ? RoomAnswer::kWhole : RoomAnswer::kWrong;
    });
    EXPECT_TRUE(n.poolKeptWhole) << inPlace;
    EXPECT_TRUE(n.whole) << inPlace;
    EXPECT_GT(n.refused, 0) << inPlace;
    EXPECT_EQ(n.wrong, 0) << (inPlace ? "in place" : "into dst") << ": answers of 1 without the whole blur";
  }
}

// Buffers end at the last pixel of the last row and rows have padding: a copy (radius below 2)
// or a blur touches only the bytes the blur treats as a row (whole pixel pairs in packed 4:2:2)
// and leaves the padding of dst as it was.
TEST(GaussianBlur, TouchesOnlyTheRowsBytesInEveryFormat) {
  const struct { int64_t format; int w, h, pad; int64_t radius; } rows[] = {
      {0, 4, 2, 4, 1},      {0, 7, 3, 1, 0},      {0, 9, 4, 3, 3},      {0x601, 5, 3, 2, 1},
      {0x201, 4, 3, 5, 1},  {0x201, 6, 2, 1, 0},  {0x201, 8, 4, 2, 3},  {0x501, 4, 2, 3, 1},
      {0x501, 5, 3, 1, 1},  {0x501, 7, 4, 2, 3},  {0x506, 6, 3, 4, 0},  {0x506, 9, 2, 1, 3},
  };
  std::mt19937 rng(8);
  for (const auto& c : rows) {
    const bool packed = c.format == 0x501 || c.format == 0x506;
    const int rowBytes = c.format == 0x201 ? 3 * c.w : packed ? 2 * (c.w & ~1) : c.w;
    const int pitch = (packed ? 2 * c.w : rowBytes) + c.pad;
    const size_t size = static_cast<size_t>(c.h - 1) * pitch + rowBytes;
    std::vector<uint8_t> src(size), dst(size, 0xA5);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    const std::string tag = std::to_string(c.format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                            " pitch " + std::to_string(pitch) + " radius " + std::to_string(c.radius);
    ASSERT_EQ(qdlGaussianBlurA(nullptr, src.data(), c.w, c.h, pitch, c.format, dst.data(), c.radius), 1) << tag;
    for (size_t i = 0; i < size; ++i) {
      if (static_cast<int>(i % pitch) >= rowBytes) {
        ASSERT_EQ(dst[i], 0xA5) << tag << ": padding byte " << i << " written";
      } else if (c.radius < 2) {
        ASSERT_EQ(dst[i], src[i]) << tag << ": byte " << i;
      }
    }
  }
}

TEST(PolyFill, HalfOpenRowsOfATriangle) {
  std::vector<uint8_t> img(10 * 10, 0);
  const QVL_POINT tri[3] = {{0, 0}, {10, 0}, {0, 10}};
  QVL_RECT box;
  qsfPolyBBox(tri, 3, &box);
  EXPECT_EQ(box.right, 10);
  EXPECT_EQ(box.bottom, 10);
  int64_t work[3];
  EXPECT_EQ(qsfPolyFill(img.data(), 10, &box, tri, 3, work, -1, 255), 0);
  auto painted = [&](int y) {
    int n = 0, last = -1;
    for (int x = 0; x < 10; ++x)
      if (img[y * 10 + x] == 255) { ++n; last = x; }
    return std::pair<int, int>{n, last};
  };
  EXPECT_EQ(painted(0).first, 0);
  EXPECT_EQ(painted(1), (std::pair<int, int>{9, 8}));
  EXPECT_EQ(painted(5), (std::pair<int, int>{5, 4}));
}

// A diamond has a vertex on rows 0, 5 and 10. Under the half-open rule an edge crosses row y
// when y lies in (its lower y, its upper y], so at the side vertices of row 5 exactly one of the
// two edges meeting there counts, whichever way round the points go: row y is painted from
// |y - 5| up to 10 - |y - 5| (exclusive), row 0 not at all.
TEST(PolyFill, VerticesOnARowCountOnceInEitherOrder) {
  const QVL_POINT diamonds[2][4] = {{{5, 0}, {10, 5}, {5, 10}, {0, 5}}, {{0, 5}, {5, 10}, {10, 5}, {5, 0}}};
  for (const auto& d : diamonds) {
    std::vector<uint8_t> img(10 * 10, 0);
    QVL_RECT box;
    qsfPolyBBox(d, 4, &box);
    int64_t work[4];
    EXPECT_EQ(qsfPolyFill(img.data(), 10, &box, d, 4, work, -1, 255), 0);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const int lo = std::abs(y - 5), hi = 10 - std::abs(y - 5);
        EXPECT_EQ(img[y * 10 + x], x >= lo && x < hi ? 255 : 0) << "first point " << d[0].x << "," << d[0].y
                                                                 << " at " << x << "," << y;
      }
  }
}

// Points at the ends of the i32 range: the crossing's product needs more than 64 bits, and each
// row of the box lies inside the polygon, so it is painted from box.left to box.right.
TEST(PolyFill, PointsAtTheEndsOfTheI32Range) {
  constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
  const struct { QVL_POINT pts[3]; QVL_RECT box; } rows[] = {
      {{{lo, hi}, {hi, lo}, {hi, hi}}, {0, hi - 2, 8, hi - 1}},
      {{{hi, lo}, {lo, hi}, {lo, lo}}, {0, lo + 1, 8, lo + 2}},
  };
  for (const auto& c : rows) {
    uint8_t img[12] = {0};
    int64_t work[3];
    qsfPolyFill(img, 0, &c.box, c.pts, 3, work, 255, 255);  // pitch 0: every row is img itself
    for (int x = 0; x < 12; ++x) EXPECT_EQ(img[x], x < 8 ? 255 : 0) << "box top " << c.box.top << " x " << x;
  }
}

TEST(LightTable, ShiftsAndClamps) {
  uint8_t t[256];
  CalcLightTable(20, 0, t);
  EXPECT_EQ(t[0], 20);
  EXPECT_EQ(t[235], 255);
  EXPECT_EQ(t[100], 120);
  CalcLightTable(-24, 0, t);
  EXPECT_EQ(t[10], 0);
  EXPECT_EQ(t[100], 76);
  CalcLightTable(80, 0, t);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], std::min(255, i + 80));
  // The extremes of both arguments give the tables they tend to.
  const struct { int64_t offset, contrast; uint8_t below, mid, above; } ends[] = {
      {INT64_MAX, 0, 255, 255, 255}, {INT64_MIN, 0, 0, 0, 0}, {0, INT64_MAX, 0, 128, 255},
      {0, INT64_MIN, 255, 128, 0}};
  for (const auto& e : ends) {
    CalcLightTable(e.offset, e.contrast, t);
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(t[i], i < 128 ? e.below : i == 128 ? e.mid : e.above) << e.offset << " " << e.contrast << " at " << i;
  }
}
