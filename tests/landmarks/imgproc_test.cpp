// Morphology, integral, threshold, region copy, resize, derivative kernels, smoothing and the
// corner response of the base library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "common/sweep_random.h"
#include "common/test_pool.h"
#include "landmarks/tavrel_imgproc.h"

namespace {

using namespace tvl;

struct Img {
  std::vector<uint8_t> buf;
  qfImage h{};
  Img(int w, int hgt, uint32_t depth = QF_DEPTH_8U, int cn = 1, int pad = 0) {
    const int bpc = static_cast<int>((depth & 0xFFFF) / 8);
    const int row = w * bpc * cn + pad;
    buf.assign(static_cast<size_t>(row) * hgt + 8, 0);
    h = {QF_IMAGE_HEADER_SIZE, w, hgt, depth, cn, row, buf.data()};
  }
  uint8_t& at(int x, int y) { return buf[y * h.rowBytes + x]; }
  float& f(int x, int y) { return reinterpret_cast<float*>(buf.data() + y * h.rowBytes)[x]; }
};

std::vector<std::string> Rows(const qfStructuringElement* e) {
  std::vector<std::string> out;
  for (int y = 0; y < e->rows; ++y) {
    std::string r;
    for (int x = 0; x < e->cols; ++x) r += e->values[y * e->cols + x] ? '#' : '.';
    out.push_back(r);
  }
  return out;
}

TEST(Morphology, EllipseShapesAndRefusedAnchors) {
  qfStructuringElement* e5 = TAVREL_qfCreateStructuringElementEx(nullptr, 5, 5, 2, 2, QF_SHAPE_ELLIPSE, nullptr);
  qfStructuringElement* e4 = TAVREL_qfCreateStructuringElementEx(nullptr, 4, 4, 2, 2, QF_SHAPE_ELLIPSE, nullptr);
  ASSERT_TRUE(e5 && e4);
  EXPECT_EQ(Rows(e5), (std::vector<std::string>{"..#..", ".###.", "#####", ".###.", "..#.."}));
  EXPECT_EQ(Rows(e4), (std::vector<std::string>{"..#.", "####", "####", "..#."}));
  EXPECT_EQ(e5->shape, QF_SHAPE_CUSTOM);
  TAVREL_qfReleaseStructuringElement(&e5, nullptr);
  TAVREL_qfReleaseStructuringElement(&e4, nullptr);
  EXPECT_EQ(e5, nullptr);
  EXPECT_EQ(TAVREL_qfCreateStructuringElementEx(nullptr, 3, 3, 3, 1, QF_SHAPE_RECT, nullptr), nullptr);
  EXPECT_EQ(TAVREL_qfCreateStructuringElementEx(nullptr, 3, 3, 1, 1, 7, nullptr), nullptr);
}

// Tall ellipses: r^2 passes 31 bits from 92,681 rows on. Every row holds the run of
// columns c - dx .. c + dx about the middle column.
TEST(Morphology, TallEllipsesKeepTheirShape) {
  for (const int rows : {100001, 185363}) {
    qfStructuringElement* e = TAVREL_qfCreateStructuringElementEx(nullptr, 5, rows, 0, 0, QF_SHAPE_ELLIPSE, nullptr);
    ASSERT_NE(e, nullptr) << rows;
    const int64_t r = (rows + 1) / 2;
    int bad = 0;
    for (int64_t i = 0; i < r && bad < 5; ++i) {
      const int64_t dy = r - i;
      const int dx = static_cast<int>(2 * std::sqrt(static_cast<double>(r * r - dy * dy) / static_cast<double>(r * r)) + 0.5);
      for (const int64_t row : {i, rows - 1 - i})
        for (int x = 0; x < 5; ++x) {
          const bool in = x >= 2 - dx && x <= 2 + dx;
          if ((e->values[row * 5 + x] != 0) != in) {
            ADD_FAILURE() << rows << " rows: row " << row << " column " << x;
            ++bad;
          }
        }
    }
    EXPECT_EQ(Rows(e)[0], "..#..");
    EXPECT_EQ(Rows(e)[rows / 2], "#####");
    TAVREL_qfReleaseStructuringElement(&e, nullptr);
  }
}

TEST(Morphology, VerticalErosionMatchesMinimumOfThreeRowsInPlaceOrNot) {
  std::mt19937 rng(3);
  for (int w : {1, 5, 33})
    for (int h : {1, 2, 9}) {
      Img src(w, h, QF_DEPTH_8U, 1, 3), dst(w, h, QF_DEPTH_8U, 1, 1), inplace(w, h, QF_DEPTH_8U, 1, 3);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) inplace.at(x, y) = src.at(x, y) = static_cast<uint8_t>(rng());
      qfStructuringElement* e = TAVREL_qfCreateStructuringElementEx(nullptr, 1, 3, 0, 1, QF_SHAPE_RECT, nullptr);
      TAVREL_qfErode(nullptr, &src.h, &dst.h, e, 1);
      TAVREL_qfErode(nullptr, &inplace.h, &inplace.h, e, 1);
      TAVREL_qfReleaseStructuringElement(&e, nullptr);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int want = std::min({src.at(x, std::max(y - 1, 0)), src.at(x, y), src.at(x, std::min(y + 1, h - 1))});
          ASSERT_EQ(dst.at(x, y), want) << w << "x" << h << " at " << x << "," << y;
          ASSERT_EQ(inplace.at(x, y), want);
        }
    }
}

TEST(Morphology, CrossAndCustomElementsAndWhatTheErosionReadsOfThem) {
  qfStructuringElement* cross = TAVREL_qfCreateStructuringElementEx(nullptr, 5, 3, 1, 2, QF_SHAPE_CROSS, nullptr);
  ASSERT_NE(cross, nullptr);
  EXPECT_EQ(cross->shape, QF_SHAPE_CROSS);
  EXPECT_EQ(Rows(cross), (std::vector<std::string>{".#...", ".#...", "#####"}));
  const int32_t vals[6] = {0, 3, 0, -1, 0, 1};
  qfStructuringElement* custom = TAVREL_qfCreateStructuringElementEx(nullptr, 3, 2, 1, 0, QF_SHAPE_CUSTOM, vals);
  qfStructuringElement* full = TAVREL_qfCreateStructuringElementEx(nullptr, 3, 2, 1, 0, QF_SHAPE_CUSTOM, nullptr);
  ASSERT_TRUE(custom && full);
  EXPECT_EQ(Rows(custom), (std::vector<std::string>{".#.", "#.#"}));
  EXPECT_EQ(Rows(full), (std::vector<std::string>{"###", "###"}));
  EXPECT_EQ(custom->values[3], -1);

  // A cross erodes over its anchor row and column; a custom element over its bounding rectangle.
  SweepRandom rnd(4113);
  for (int round = 0; round < 30; ++round) {
    const int w = rnd(1, 23), h = rnd(1, 17), cols = rnd(1, 5), rows = rnd(1, 5);
    const int ax = rnd(0, cols - 1), ay = rnd(0, rows - 1);
    Img src(w, h, QF_DEPTH_8U, 1, rnd(0, 3)), byCross(w, h), byCustom(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src.at(x, y) = static_cast<uint8_t>(rnd(0, 255));
    qfStructuringElement* c = TAVREL_qfCreateStructuringElementEx(nullptr, cols, rows, ax, ay, QF_SHAPE_CROSS, nullptr);
    std::vector<int32_t> sparse(static_cast<size_t>(cols) * rows, 0);
    qfStructuringElement* u = TAVREL_qfCreateStructuringElementEx(nullptr, cols, rows, ax, ay, QF_SHAPE_CUSTOM, sparse.data());
    ASSERT_TRUE(c && u);
    TAVREL_qfErode(nullptr, &src.h, &byCross.h, c, 1);
    TAVREL_qfErode(nullptr, &src.h, &byCustom.h, u, 1);
    auto at = [&](int x, int y) { return src.at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1)); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int wantCross = 255, wantRect = 255;
        for (int j = 0; j < rows; ++j)
          for (int i = 0; i < cols; ++i) {
            const int v = at(x - ax + i, y - ay + j);
            wantRect = std::min(wantRect, v);
            if (i == ax || j == ay) wantCross = std::min(wantCross, v);
          }
        ASSERT_EQ(byCross.at(x, y), wantCross) << round << " at " << x << "," << y;
        ASSERT_EQ(byCustom.at(x, y), wantRect) << round << " at " << x << "," << y;
      }
    TAVREL_qfReleaseStructuringElement(&c, nullptr);
    TAVREL_qfReleaseStructuringElement(&u, nullptr);
  }
  TAVREL_qfReleaseStructuringElement(&cross, nullptr);
  TAVREL_qfReleaseStructuringElement(&custom, nullptr);
  TAVREL_qfReleaseStructuringElement(&full, nullptr);
  TAVREL_qfReleaseStructuringElement(nullptr, nullptr);
}

TEST(Threshold, KeepsValuesAboveTheLevel) {
  Img a(3, 1);
  a.at(0, 0) = 100, a.at(1, 0) = 101, a.at(2, 0) = 0;
  TAVREL_qfThreshold(&a.h, &a.h, 100, 255);
  EXPECT_EQ(a.at(0, 0), 0);
  EXPECT_EQ(a.at(1, 0), 255);
  EXPECT_EQ(a.at(2, 0), 0);
}

// value AND ((threshold - v) >> 8), also for thresholds at the ends of the 32-bit range.
TEST(Threshold, ExtremeThresholds) {
  struct Case {
    int32_t threshold;
    uint8_t v, value, expected;
  };
  for (const Case& c : {Case{INT32_MIN, 5, 255, 255}, Case{INT32_MIN, 255, 0x5A, 0x5A}, Case{INT32_MIN + 1, 200, 255, 255},
                        Case{INT32_MAX, 0, 255, 255}, Case{INT32_MAX, 1, 0xF0, 0xF0}, Case{-1, 0, 255, 255},
                        Case{255, 255, 255, 0}}) {
    Img a(1, 1), d(1, 1);
    a.at(0, 0) = c.v;
    d.at(0, 0) = 77;
    TAVREL_qfThreshold(&a.h, &d.h, c.threshold, c.value);
    EXPECT_EQ(d.at(0, 0), c.expected) << c.threshold << " " << int(c.v);
  }
}

// Pixels map one to one: a destination with another channel count is left alone instead of
// being written past its rows.
TEST(Threshold, RefusesADestinationOfAnotherChannelCount) {
  struct Case {
    int srcChannels, dstChannels;
  };
  for (const Case& c : {Case{3, 1}, Case{4, 3}, Case{1, 3}}) {
    Img src(100, 4, QF_DEPTH_8U, c.srcChannels);
    std::fill(src.buf.begin(), src.buf.end(), 200);
    // The destination's rows are the first part of a larger buffer; the rest shows overruns.
    std::vector<uint8_t> room(static_cast<size_t>(100) * 4 * 4 * 4, 0x5A);
    qfImage dst{QF_IMAGE_HEADER_SIZE, 100, 4, QF_DEPTH_8U, c.dstChannels, 100 * c.dstChannels, room.data()};
    EXPECT_EQ(TAVREL_qfThreshold(&src.h, &dst, 100, 255), &src.h);
    EXPECT_EQ(std::count(room.begin(), room.end(), 0x5A), static_cast<std::ptrdiff_t>(room.size()))
        << c.srcChannels << " -> " << c.dstChannels;
  }
}

// A white 4000 x 3000 image sums to 3,060,000,000, past 31 bits: the sums wrap modulo 2^32 like
// the squared sums, so window differences stay exact.
TEST(Integral, SumsPast31BitsWrapAndDifferencesStayExact) {
  const int w = 4000, h = 3000;
  Img src(w, h), sum(w + 1, h + 1, QF_DEPTH_32S);
  std::fill(src.buf.begin(), src.buf.end(), 255);
  TAVREL_qfIntegral(&src.h, &sum.h, nullptr);
  auto at = [&](int x, int y) {
    uint32_t v;
    std::memcpy(&v, sum.buf.data() + static_cast<size_t>(y) * sum.h.rowBytes + 4 * static_cast<size_t>(x), 4);
    return v;
  };
  EXPECT_EQ(at(w, h), static_cast<uint32_t>(uint64_t{255} * w * h));
  EXPECT_EQ(at(w, h) - at(0, h) - at(w, 1) + at(0, 1), static_cast<uint32_t>(uint64_t{255} * w * (h - 1)));
  EXPECT_EQ(at(w, h) - at(w - 1, h) - at(w, h - 1) + at(w - 1, h - 1), 255u);
}

TEST(Integral, ExactInTheLastRowOfAnOddHeight) {
  Img src(7, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) src.at(x, y) = static_cast<uint8_t>(37 * x + 11 * y);
  Img sum(8, 6, QF_DEPTH_32S), sq(8, 6, QF_DEPTH_32S);
  TAVREL_qfIntegral(&src.h, &sum.h, &sq.h);
  int64_t s = 0, q = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) s += src.at(x, y), q += src.at(x, y) * src.at(x, y);
  EXPECT_EQ(reinterpret_cast<int32_t*>(sum.buf.data() + 5 * sum.h.rowBytes)[7], s);
  EXPECT_EQ(reinterpret_cast<int32_t*>(sq.buf.data() + 5 * sq.h.rowBytes)[7], q);
  EXPECT_EQ(reinterpret_cast<int32_t*>(sum.buf.data())[3], 0);
}

// A squared-sum image of another size than the sum image is refused: nothing is written to either.
TEST(Integral, ASquaredSumOfAnotherSizeWritesNothing) {
  Img src(7, 5);
  std::fill(src.buf.begin(), src.buf.end(), 9);
  Img sum(8, 6, QF_DEPTH_32S), sq(8, 5, QF_DEPTH_32S);
  std::fill(sum.buf.begin(), sum.buf.end(), 0xAB);
  std::fill(sq.buf.begin(), sq.buf.end(), 0xAB);
  TAVREL_qfIntegral(&src.h, &sum.h, &sq.h);
  for (uint8_t v : sum.buf) ASSERT_EQ(v, 0xAB);
  for (uint8_t v : sq.buf) ASSERT_EQ(v, 0xAB);
}

TEST(RegionCopy, OneSharedPixelAndRefusedOutsideRectangles) {
  Img src(4, 4);
  src.at(0, 0) = 9;
  qfMemManager empty = TAVREL_EmptyMemManager(nullptr);
  qfImage* one = TAVREL_qfGetImageROI(&src.h, {0, 0, 0, 0}, &empty);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->width, 1);
  EXPECT_EQ(one->data[0], 9);
  TAVREL_qfReleaseImage(&one, nullptr);
  EXPECT_EQ(TAVREL_qfGetImageROI(&src.h, {2, 2, 4, 3}, &empty), nullptr);
  EXPECT_EQ(TAVREL_qfGetImageROI(&src.h, {-1, 0, 2, 2}, &empty), nullptr);
}

// A pitch of 0 or 0x7FFFFFFF marks contiguous rows: every operator steps by the row of the
// image's view, on either side, and gives what a 4 x 4 image with pitch 4 gives. The buffers hold
// exactly the image, so the sanitizer builds catch any read or write past it.
TEST(ImageOps, ContiguousPitchMarksStepByTheRow) {
  auto run = [](int32_t srcPitch, int32_t dstPitch) {
    std::vector<uint8_t> px(16), thr(16), ero(16), box(16);
    std::vector<int32_t> sum(25, -1), sq(25, -1);
    std::vector<float> corner(16);
    for (int i = 0; i < 16; ++i) px[i] = static_cast<uint8_t>(16 * (i / 4) + i % 4);
    const auto img8 = [](std::vector<uint8_t>& b, int32_t pitch) {
      return qfImage{QF_IMAGE_HEADER_SIZE, 4, 4, QF_DEPTH_8U, 1, pitch, b.data()};
    };
    // Pitch 4 is the 8-bit row: the wider destinations then keep their own rows.
    const auto pitchOr = [dstPitch](int32_t row) { return dstPitch == 4 ? row : dstPitch; };
    qfImage src = img8(px, srcPitch), dThr = img8(thr, dstPitch), dEro = img8(ero, dstPitch),
            dBox = img8(box, dstPitch);
    qfImage dSum{QF_IMAGE_HEADER_SIZE, 5, 5, QF_DEPTH_32S, 1, pitchOr(20), reinterpret_cast<uint8_t*>(sum.data())};
    qfImage dSq = dSum;
    dSq.data = reinterpret_cast<uint8_t*>(sq.data());
    qfImage dCorner{QF_IMAGE_HEADER_SIZE, 4, 4, QF_DEPTH_32F, 1, pitchOr(16),
                    reinterpret_cast<uint8_t*>(corner.data())};
    TAVREL_qfThreshold(&src, &dThr, 40, 255);
    TAVREL_qfErode(nullptr, &src, &dEro, nullptr, 1);
    TAVREL_qfSmooth(nullptr, &src, &dBox, QF_BLUR, 3, 3);
    TAVREL_qfIntegral(&src, &dSum, &dSq);
    TAVREL_qfCornerMinEigenVal(nullptr, &src, &dCorner, 3, 3);
    std::vector<uint8_t> roi;
    if (qfImage* r = TAVREL_qfGetImageROI(&src, {1, 1, 3, 3}, nullptr)) {
      for (int y = 0; y < 3; ++y) roi.insert(roi.end(), r->data + y * r->rowBytes, r->data + y * r->rowBytes + 3);
      TAVREL_qfReleaseImage(&r, nullptr);
    }
    return std::make_tuple(thr, ero, box, sum, sq, corner, roi);
  };
  const auto ref = run(4, 4);
  ASSERT_EQ(std::get<3>(ref)[24], 408);  // the sum of 16 y + x over the image
  ASSERT_EQ(std::get<6>(ref), (std::vector<uint8_t>{17, 18, 19, 33, 34, 35, 49, 50, 51}));
  for (int32_t pitch : {0, 0x7FFFFFFF}) {
    EXPECT_TRUE(run(pitch, 4) == ref) << "source pitch " << pitch;
    EXPECT_TRUE(run(4, pitch) == ref) << "destination pitch " << pitch;
  }
}

// A view takes any pitch that holds a row, also one that is not a whole number of 32-bit elements
// (or rows starting off 4-byte alignment): the integral and the corner response give the values
// they give at an aligned pitch.
TEST(ImageOps, ThirtyTwoBitRowsNeedNotBeAligned) {
  Img src(5, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) src.at(x, y) = static_cast<uint8_t>(40 * ((x + y) % 3) + 7 * x);
  auto run = [&](int32_t extra) {
    std::vector<uint8_t> sum(6 * 5 * 4 + 5 * extra + 1), sq(sum.size()), corner(5 * 4 * 4 + 4 * extra + 1);
    qfImage dSum{QF_IMAGE_HEADER_SIZE, 6, 5, QF_DEPTH_32S, 1, 24 + extra, sum.data() + (extra ? 1 : 0)};
    qfImage dSq = dSum;
    dSq.data = sq.data() + (extra ? 1 : 0);
    qfImage dCorner{QF_IMAGE_HEADER_SIZE, 5, 4, QF_DEPTH_32F, 1, 20 + extra, corner.data() + (extra ? 1 : 0)};
    TAVREL_qfIntegral(&src.h, &dSum, &dSq);
    TAVREL_qfCornerMinEigenVal(nullptr, &src.h, &dCorner, 3, 3);
    std::vector<uint8_t> rows;
    for (int y = 0; y < 5; ++y) rows.insert(rows.end(), dSum.data + y * dSum.rowBytes, dSum.data + y * dSum.rowBytes + 24);
    for (int y = 0; y < 5; ++y) rows.insert(rows.end(), dSq.data + y * dSq.rowBytes, dSq.data + y * dSq.rowBytes + 24);
    for (int y = 0; y < 4; ++y)
      rows.insert(rows.end(), dCorner.data + y * dCorner.rowBytes, dCorner.data + y * dCorner.rowBytes + 20);
    return rows;
  };
  const auto aligned = run(0);
  int32_t last;
  std::memcpy(&last, aligned.data() + 4 * 6 * 4 + 4 * 5, 4);
  ASSERT_NE(last, 0);
  EXPECT_EQ(run(2), aligned);
  EXPECT_EQ(run(1), aligned);
}

// A pitch that cannot hold a row (negative or short) gets no region copy: the rows it names lie
// outside the caller's pixels.
TEST(RegionCopy, RefusesAPitchThatCannotHoldARow) {
  std::vector<uint8_t> px(16, 7);
  for (int32_t pitch : {-4, 1, 3}) {
    qfImage src{QF_IMAGE_HEADER_SIZE, 4, 4, QF_DEPTH_8U, 1, pitch, px.data()};
    qfImage* r = TAVREL_qfGetImageROI(&src, {0, 0, 3, 3}, nullptr);
    EXPECT_EQ(r, nullptr) << pitch;
    TAVREL_qfReleaseImage(&r, nullptr);
  }
}

// The element type of a depth comes from its bits 2..7 and the sign alone; a depth whose bit count
// names another pixel size than that type would copy rows of another width than the source's rows
// hold. Such sources get no region copy. (The pixels sit in a larger buffer, so a copy that reads
// on stays inside it.)
TEST(RegionCopy, RefusesADepthWhoseBitsAreNotItsElementSize) {
  std::vector<uint8_t> px(4096, 7);
  for (uint32_t depth : {0x108u, 0x80000110u, 0x80000004u}) {
    qfImage src{QF_IMAGE_HEADER_SIZE, 4, 4, depth, 1, 8, px.data()};
    qfMat view;
    ASSERT_NE(TAVREL_qfGetMat(&src, &view, nullptr), nullptr) << std::hex << depth;
    qfImage* r = TAVREL_qfGetImageROI(&src, {0, 0, 1, 1}, nullptr);
    EXPECT_EQ(r, nullptr) << std::hex << depth;
    TAVREL_qfReleaseImage(&r, nullptr);
  }
  qfImage src{QF_IMAGE_HEADER_SIZE, 4, 4, QF_DEPTH_16S, 1, 8, px.data()};
  qfImage* r = TAVREL_qfGetImageROI(&src, {1, 1, 2, 2}, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rowBytes, 4);
  TAVREL_qfReleaseImage(&r, nullptr);
}

TEST(Resize, NearestNeighbourColumnMaps) {
  struct Case {
    int sw, dw;
    std::vector<int> cols;
  };
  for (const Case& c : {Case{4, 8, {0, 0, 1, 1, 2, 2, 3, 3}}, Case{5, 2, {0, 2}}, Case{3, 7, {0, 0, 1, 1, 2, 2, 2}}}) {
    Img src(c.sw, 1), dst(c.dw, 1);
    for (int x = 0; x < c.sw; ++x) src.at(x, 0) = static_cast<uint8_t>(x);
    TAVREL_qfResize(nullptr, &src.h, &dst.h, 0);
    for (int x = 0; x < c.dw; ++x) EXPECT_EQ(dst.at(x, 0), c.cols[x]) << c.sw << "->" << c.dw;
  }
}

TEST(Resize, SameSizeCopiesRowsIntoATighterDestination) {
  Img src(5, 3, QF_DEPTH_8U, 1, 11), dst(5, 3);  // source rows 16 bytes, destination 5
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) src.at(x, y) = static_cast<uint8_t>(10 * y + x);
  dst.buf.back() = 0xAB;
  TAVREL_qfResize(nullptr, &src.h, &dst.h, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.at(x, y), 10 * y + x);
  EXPECT_EQ(dst.buf.back(), 0xAB);
}

// Callers that must not go on with an unwritten destination ask whether the resize and the
// smoothing ran: without memory for the column tables (of either method) or the filter state they
// say no and leave the destination as it was; with it they say yes and give every block back.
TEST(Resize, ResizeAndSmoothingTellWhetherTheyRan) {
  for (const int method : {0, 1}) {
    Img src(6, 5, QF_DEPTH_8U, 3), dst(11, 9, QF_DEPTH_8U, 3), sm(11, 9, QF_DEPTH_8U, 3);
    for (size_t i = 0; i < src.buf.size(); ++i) src.buf[i] = static_cast<uint8_t>(37 * i);
    std::fill(dst.buf.begin(), dst.buf.end(), 0xAB);
    std::fill(sm.buf.begin(), sm.buf.end(), 0xCD);
    Pool pool(1 << 16);
    const uint64_t free0 = pool.largestFree();
    void* all = MMemAlloc(pool.handle(), free0);
    ASSERT_NE(all, nullptr);
    EXPECT_FALSE(qfResizeRan(pool.handle(), &src.h, &dst.h, method)) << "method " << method;
    EXPECT_TRUE(std::all_of(dst.buf.begin(), dst.buf.end(), [](uint8_t v) { return v == 0xAB; })) << "method " << method;
    EXPECT_FALSE(qfSmoothRan(pool.handle(), &dst.h, &sm.h, QF_BLUR, 9, 9));
    EXPECT_TRUE(std::all_of(sm.buf.begin(), sm.buf.end(), [](uint8_t v) { return v == 0xCD; }));
    MMemFree(pool.handle(), all);
    EXPECT_TRUE(qfResizeRan(pool.handle(), &src.h, &dst.h, method)) << "method " << method;
    EXPECT_EQ(dst.at(0, 0), src.at(0, 0));
    EXPECT_TRUE(qfSmoothRan(pool.handle(), &dst.h, &sm.h, QF_BLUR, 9, 9));
    EXPECT_NE(sm.at(0, 0), 0xCD);
    EXPECT_EQ(pool.largestFree(), free0);
    // Refused images are no memory failure but are reported the same way.
    Img gray(11, 9);
    EXPECT_FALSE(qfResizeRan(nullptr, &src.h, &gray.h, method));
  }
}

// Destinations past 2^24 rows or columns: single-precision source positions can round up to the
// source size on the last destination rows, which must not read the row past the source. The
// source sits in a larger buffer whose next row and column hold 255.
TEST(Resize, BilinearTallAndWideDestinationsStayInsideTheSource) {
  struct Case {
    int sw, sh, dw, dh;
  };
  for (const Case& c : {Case{1, 3, 1, 16777217}, Case{3, 1, 16777217, 1}, Case{2, 5, 1, 16777217}}) {
    const int step = c.sw + 1;
    std::vector<uint8_t> src(static_cast<size_t>(step) * (c.sh + 1), 255);
    for (int y = 0; y < c.sh; ++y) std::fill_n(src.begin() + static_cast<std::ptrdiff_t>(y) * step, c.sw, 7);
    std::vector<uint8_t> dst(static_cast<size_t>(c.dw) * c.dh, 0);
    TAVREL_iqfResizeLinear_8u_C1(src.data(), step, {c.sw, c.sh}, dst.data(), c.dw, {c.dw, c.dh}, nullptr);
    EXPECT_EQ(std::count(dst.begin(), dst.end(), 7), static_cast<std::ptrdiff_t>(dst.size()))
        << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << ", last " << int(dst.back());
  }
}

TEST(Resize, BilinearLastColumnsInterpolateOnlyBetweenRows) {
  Img src(2, 2), dst(4, 4);
  src.at(0, 0) = 0, src.at(1, 0) = 100, src.at(0, 1) = 0, src.at(1, 1) = 200;
  TAVREL_qfResize(nullptr, &src.h, &dst.h, 1);
  EXPECT_EQ(dst.at(2, 0), 100);
  EXPECT_EQ(dst.at(3, 0), 100);
  EXPECT_EQ(dst.at(2, 2), 200);  // row 1 of the source, the last
  EXPECT_EQ(dst.at(2, 1), 150);
}

TEST(Filters, DerivativeKernelTable) {
  struct Case {
    int order, size, kind;
    std::vector<int> k;
  };
  for (const Case& c : {Case{2, 7, 1, {1, 2, -1, -4, -1, 2, 1}}, Case{1, 7, 2, {-1, -4, -5, 0, 5, 4, 1}},
                        Case{1, 5, 2, {-1, -2, 0, 2, 1}}, Case{0, 3, 5, {1, 2, 1}}, Case{1, -1, 10, {-1, 0, 1}},
                        Case{0, -1, 17, {3, 10, 3}}}) {
    int32_t k[7] = {};
    EXPECT_EQ(TAVREL_iqfInitDerivKernel(k, c.order, c.size, QF_FILTER_8U16S, 0), c.kind);
    for (size_t i = 0; i < c.k.size(); ++i) EXPECT_EQ(k[i], c.k[i]) << "size " << c.size << " order " << c.order;
    // The flip flag negates odd orders only.
    EXPECT_EQ(TAVREL_iqfInitDerivKernel(k, c.order, c.size, QF_FILTER_8U16S, 1), c.kind);
    for (size_t i = 0; i < c.k.size(); ++i)
      EXPECT_EQ(k[i], (c.order & 1) ? -c.k[i] : c.k[i]) << "flipped, size " << c.size << " order " << c.order;
  }
  int32_t k[3];
  EXPECT_EQ(TAVREL_iqfInitDerivKernel(k, 3, 3, QF_FILTER_8U16S, 0), -1);
  for (int order : {-1, 2, 3}) EXPECT_EQ(TAVREL_iqfInitDerivKernel(k, order, -1, QF_FILTER_8U16S, 0), -1) << order;
}

// Images whose pitch cannot hold a row are refused by every operator, which then writes nothing
// (the sanitizer builds catch a write past the short rows).
TEST(Filters, OperatorsRefuseImagesWhosePitchCannotHoldARow) {
  Img src(8, 4);
  std::fill(src.buf.begin(), src.buf.end(), 9);
  const auto shortRows = [](Img& im, int pitch) {
    im.h.rowBytes = pitch;
    im.buf.assign(static_cast<size_t>(std::max(pitch, 0)) * im.h.height, 0x5A);
    im.h.data = im.buf.data();
  };
  for (int pitch : {2, -8}) {
    Img d8(8, 4), df(8, 4, QF_DEPTH_32F), sum(9, 5, QF_DEPTH_32S);
    shortRows(d8, pitch);
    shortRows(df, 2 * pitch);
    shortRows(sum, 2 * pitch);
    TAVREL_qfErode(nullptr, &src.h, &d8.h, nullptr, 1);
    TAVREL_qfSmooth(nullptr, &src.h, &d8.h, QF_BLUR, 3, 3);
    TAVREL_qfThreshold(&src.h, &d8.h, 5, 255);
    TAVREL_qfCornerMinEigenVal(nullptr, &src.h, &df.h, 3, 3);
    TAVREL_qfIntegral(&src.h, &sum.h, nullptr);
    for (const Img* im : {&d8, &df, &sum})
      EXPECT_TRUE(std::all_of(im->buf.begin(), im->buf.end(), [](uint8_t b) { return b == 0x5A; })) << pitch;
  }
}

// The corner response reads 8-bit pixels and writes 32-bit floats: a source or a destination of
// another depth is left alone.
TEST(Filters, CornerResponseRefusesOtherDepths) {
  const struct {
    uint32_t src, dst;
  } cases[] = {{QF_DEPTH_8U, QF_DEPTH_8U}, {QF_DEPTH_8U, QF_DEPTH_32S}, {QF_DEPTH_32F, QF_DEPTH_32F}};
  for (const auto& c : cases) {
    Img src(8, 6, c.src), dst(8, 6, c.dst);
    for (size_t i = 0; i < src.buf.size(); ++i) src.buf[i] = static_cast<uint8_t>(i * 37);
    std::fill(dst.buf.begin(), dst.buf.end(), 0x5A);
    TAVREL_qfCornerMinEigenVal(nullptr, &src.h, &dst.h, 3, 3);
    EXPECT_TRUE(std::all_of(dst.buf.begin(), dst.buf.end(), [](uint8_t b) { return b == 0x5A; }))
        << std::hex << c.src << " -> " << c.dst;
  }
}

// Sizes at the ends of the 32-bit range are refused without overflowing on the way.
TEST(Filters, SizesAtTheEndOfThe32BitRangeAreRefused) {
  qfImage wide{QF_IMAGE_HEADER_SIZE, INT32_MAX, 1, QF_DEPTH_8U, 1, INT32_MAX, reinterpret_cast<uint8_t*>(8)};
  Img sum(2, 2, QF_DEPTH_32S);
  TAVREL_qfIntegral(&wide, &sum.h, nullptr);  // the sum cannot be one wider
  iqfFilterState* st = nullptr;
  TAVREL_iqfFilterInitAlloc(nullptr, 4, 9, 1, {1, INT32_MAX}, {0, 0}, nullptr, QF_FILTER_SEPARABLE, &st);
  EXPECT_EQ(st, nullptr);
  Img a(4, 4, QF_DEPTH_32F), b(4, 4, QF_DEPTH_32F);
  TAVREL_qfSmooth(nullptr, &a.h, &b.h, QF_BLUR, 1, INT32_MAX);
  EXPECT_TRUE(std::all_of(b.buf.begin(), b.buf.end(), [](uint8_t v) { return v == 0; }));
}

// Erosion runs once per iteration, so none or fewer leave dst as it was; a smoothing whose
// second size is 0 cannot be built and does nothing (only a one-row image takes size 1 there).
TEST(Filters, NoIterationsAndAZeroSizeDoNothing) {
  Img src(3, 3), dst(3, 3);
  for (int i = 0; i < 9; ++i) src.at(i % 3, i / 3) = static_cast<uint8_t>(100 + 10 * i);
  for (int it : {0, -5}) {
    std::fill(dst.buf.begin(), dst.buf.end(), uint8_t{7});
    TAVREL_qfErode(nullptr, &src.h, &dst.h, nullptr, it);
    EXPECT_TRUE(std::all_of(dst.buf.begin(), dst.buf.end(), [](uint8_t v) { return v == 7; })) << it;
  }
  TAVREL_qfErode(nullptr, &src.h, &dst.h, nullptr, 1);
  EXPECT_EQ(dst.at(1, 1), 100) << "one iteration still erodes";
  Img a(3, 3, QF_DEPTH_32F), b(3, 3, QF_DEPTH_32F);
  a.f(1, 1) = 9;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) b.f(x, y) = -1;
  TAVREL_qfSmooth(nullptr, &a.h, &b.h, QF_BLUR, 3, 0);
  EXPECT_EQ(b.f(0, 0), -1);
  EXPECT_EQ(b.f(1, 1), -1);
  TAVREL_qfSmooth(nullptr, &a.h, &b.h, QF_BLUR, 3, 3);
  EXPECT_EQ(b.f(1, 1), 1) << "both sizes given: the 3 x 3 mean";
}

TEST(Filters, BoxMeanAndGaussian) {
  Img a(9, 9), b(9, 9);
  a.at(4, 4) = 255;
  TAVREL_qfSmooth(nullptr, &a.h, &b.h, QF_BLUR, 5, 5);
  EXPECT_EQ(b.at(4, 4), 10);
  EXPECT_EQ(b.at(2, 6), 10);
  EXPECT_EQ(b.at(1, 4), 0);
  Img c(9, 9);
  c.at(0, 0) = 77;
  TAVREL_qfSmooth(nullptr, &a.h, &c.h, QF_GAUSSIAN, 3, 3);
  EXPECT_EQ(c.at(0, 0), 77) << "no 8-bit Gaussian: the destination stays unwritten";
  float taps[9];
  TAVREL_GaussianKernel(9, taps);
  const double sigma = 1.7;
  EXPECT_NEAR(taps[5] / taps[4], std::exp(-1 / (2 * sigma * sigma)), 1e-5);
  // What the sampled bell lacks of 1 goes to its two end taps alike: the kernel stays symmetric.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(taps[i], taps[8 - i]) << i;
  EXPECT_NEAR(std::accumulate(taps, taps + 9, 0.0), 1.0, 1e-6);
  Img f(6, 5, QF_DEPTH_32F), g(6, 5, QF_DEPTH_32F);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) f.f(x, y) = 3.5f;
  TAVREL_qfSmooth(nullptr, &f.h, &g.h, QF_GAUSSIAN, 3, 3);
  EXPECT_FLOAT_EQ(g.f(0, 0), 3.5f);
  EXPECT_FLOAT_EQ(g.f(3, 2), 3.5f);
  // Gaussian sizes are odd: an even one has no kernel, and the destination stays unwritten.
  for (const auto& [n, m] : {std::pair{4, 3}, std::pair{3, 4}, std::pair{8, 8}}) {
    Img h(6, 5, QF_DEPTH_32F);
    h.f(2, 2) = -1;
    TAVREL_qfSmooth(nullptr, &f.h, &h.h, QF_GAUSSIAN, n, m);
    EXPECT_FLOAT_EQ(h.f(2, 2), -1) << n << "x" << m;
  }
}

// Box means whose window sums pass 31 bits (2900 x 2900 x 255 plus half the divisor, and
// 3000 x 3000 x 255 itself) stay exact; a kernel too wide for the 32-bit row sums is refused,
// and the widest they hold (INT32_MAX / 255 columns) is not.
TEST(Filters, BoxMeanOfLargeKernels) {
  struct Case {
    int n, m;
    int expected;  // -1: the destination is left unwritten
  };
  for (const Case& c : {Case{5, 5, 255}, Case{2900, 2900, 255}, Case{3000, 3000, 255}, Case{9001, 7, 255},
                        Case{8421504, 1, 255}, Case{8421505, 1, -1}}) {
    Img a(1, 2), b(1, 2);
    a.at(0, 0) = a.at(0, 1) = 255;
    b.at(0, 0) = b.at(0, 1) = 9;
    TAVREL_qfSmooth(nullptr, &a.h, &b.h, QF_BLUR, c.n, c.m);
    const int want = c.expected < 0 ? 9 : c.expected;
    EXPECT_EQ(b.at(0, 0), want) << c.n << "x" << c.m;
    EXPECT_EQ(b.at(0, 1), want) << c.n << "x" << c.m;
  }
}

TEST(Filters, CornerResponseOfFlatAndStraightEdgesIsZero) {
  Img flat(12, 10), step(12, 10), corner(12, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) {
      flat.at(x, y) = 90;
      step.at(x, y) = x < 6 ? 20 : 220;
      corner.at(x, y) = (x < 6 && y < 5) ? 220 : 20;
    }
  Img e(12, 10, QF_DEPTH_32F);
  TAVREL_qfCornerMinEigenVal(nullptr, &flat.h, &e.h, 3, 3);
  EXPECT_FLOAT_EQ(e.f(5, 5), 0.f);
  TAVREL_qfCornerMinEigenVal(nullptr, &step.h, &e.h, 3, 3);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_NEAR(e.f(x, y), 0.f, 1e-6) << x << "," << y;
  TAVREL_qfCornerMinEigenVal(nullptr, &corner.h, &e.h, 3, 3);
  EXPECT_GT(e.f(5, 4), 0.01f);
}

// A destination that overlaps its source other than in place (rows or a pixel apart, either
// way, and for the corner map an 8-bit source under its float destination) gets what it would
// get in a buffer of its own. An integral cannot hold its sums and squares in one buffer: the
// call writes nothing.
TEST(ImageOps, OverlappingSourceAndDestinationGiveTheSeparateResult) {
  const int w = 9, h = 8;
  qfStructuringElement* low = TAVREL_qfCreateStructuringElementEx(nullptr, 1, 3, 0, 2, QF_SHAPE_RECT, nullptr);
  ASSERT_NE(low, nullptr);
  const struct {
    const char* what;
    int dw, dh;
    std::function<void(const qfImage*, qfImage*)> op;
  } cases[] = {
      {"same-size resize", w, h, [](const qfImage* s, qfImage* d) { TAVREL_qfResize(nullptr, s, d, 0); }},
      {"taller resize", w, h + 3, [](const qfImage* s, qfImage* d) { TAVREL_qfResize(nullptr, s, d, 0); }},
      {"bilinear resize", w - 3, h + 2, [](const qfImage* s, qfImage* d) { TAVREL_qfResize(nullptr, s, d, 1); }},
      {"erosion anchored on its last row", w, h,
       [low](const qfImage* s, qfImage* d) { TAVREL_qfErode(nullptr, s, d, low, 1); }},
      {"3 x 3 erosion, twice", w, h, [](const qfImage* s, qfImage* d) { TAVREL_qfErode(nullptr, s, d, nullptr, 2); }},
      {"box mean", w, h, [](const qfImage* s, qfImage* d) { TAVREL_qfSmooth(nullptr, s, d, QF_BLUR, 3, 3); }},
      {"threshold", w, h, [](const qfImage* s, qfImage* d) { TAVREL_qfThreshold(s, d, 120, 255); }},
  };
  std::mt19937 rng(4113);
  for (const auto& c : cases) {
    const int S = std::max(w, c.dw), rows = std::max(h, c.dh);
    for (const int shift : {S, 2 * S, -S, 1, -1}) {
      std::vector<uint8_t> buf(static_cast<size_t>(rows + 5) * S);
      for (uint8_t& v : buf) v = static_cast<uint8_t>(rng());
      uint8_t* sp = buf.data() + 2 * S;
      std::vector<uint8_t> own(buf.begin() + 2 * S, buf.begin() + 2 * S + h * S), ref(static_cast<size_t>(c.dh) * S);
      qfImage src{QF_IMAGE_HEADER_SIZE, w, h, QF_DEPTH_8U, 1, S, sp};
      qfImage dst{QF_IMAGE_HEADER_SIZE, c.dw, c.dh, QF_DEPTH_8U, 1, S, sp + shift};
      qfImage ownSrc{QF_IMAGE_HEADER_SIZE, w, h, QF_DEPTH_8U, 1, S, own.data()};
      qfImage refDst{QF_IMAGE_HEADER_SIZE, c.dw, c.dh, QF_DEPTH_8U, 1, S, ref.data()};
      c.op(&ownSrc, &refDst);
      c.op(&src, &dst);
      for (int y = 0; y < c.dh; ++y)
        for (int x = 0; x < c.dw; ++x)
          ASSERT_EQ(dst.data[y * S + x], ref[y * S + x]) << c.what << ", shift " << shift << " at " << x << "," << y;
    }
  }
  TAVREL_qfReleaseStructuringElement(&low, nullptr);

  std::vector<float> under(w * h), apart(w * h);
  auto* bytes = reinterpret_cast<uint8_t*>(under.data());
  std::vector<uint8_t> grey(w * h);
  for (int i = 0; i < w * h; ++i) grey[i] = static_cast<uint8_t>(((i % w) / 3 + i / w / 2) % 2 ? 200 : 30);
  std::memcpy(bytes, grey.data(), grey.size());
  qfImage g{QF_IMAGE_HEADER_SIZE, w, h, QF_DEPTH_8U, 1, w, grey.data()};
  qfImage gu{QF_IMAGE_HEADER_SIZE, w, h, QF_DEPTH_8U, 1, w, bytes};
  qfImage eu{QF_IMAGE_HEADER_SIZE, w, h, QF_DEPTH_32F, 1, w * 4, bytes};
  qfImage ea{QF_IMAGE_HEADER_SIZE, w, h, QF_DEPTH_32F, 1, w * 4, reinterpret_cast<uint8_t*>(apart.data())};
  TAVREL_qfCornerMinEigenVal(nullptr, &g, &ea, 3, 3);
  TAVREL_qfCornerMinEigenVal(nullptr, &gu, &eu, 3, 3);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(under[i], apart[i]) << "corner map over its source, at " << i;

  std::vector<int32_t> both((w + 1) * (h + 1), 7);
  qfImage sb{QF_IMAGE_HEADER_SIZE, w + 1, h + 1, QF_DEPTH_32S, 1, (w + 1) * 4, reinterpret_cast<uint8_t*>(both.data())};
  TAVREL_qfIntegral(&g, &sb, &sb);
  EXPECT_EQ(std::count(both.begin(), both.end(), 7), static_cast<long>(both.size())) << "sums and squares in one buffer";
}

// An image over a buffer of exactly its rows (no slack), so that the sanitizers see any access
// past the last row.
struct ExactImg {
  std::vector<uint8_t> buf;
  qfImage h{};
  ExactImg(int w, int hgt, uint32_t depth, int cn, int pad, SweepRandom& next) {
    const int row = w * static_cast<int>((depth & 0xFFFF) / 8) * cn + pad;
    buf.resize(static_cast<size_t>(row) * hgt);
    for (uint8_t& b : buf) b = static_cast<uint8_t>(next(0, 255));
    h = {QF_IMAGE_HEADER_SIZE, w, hgt, depth, cn, row, buf.data()};
  }
};

// The image operations at random sizes from one pixel up, one and three channels, padded rows,
// and every smoothing size, erosion count, corner block and aperture: all stay inside the images.
TEST(ImageOps, RandomSizesAndParametersStayInsideTheImages) {
  SweepRandom next(1414213u);
  for (int round = 0; round < 1000; ++round) {
    const int w = next(1, 40), hgt = next(1, 40), cn = next(0, 1) ? 1 : 3, pad = next(0, 1) * next(1, 7);
    ExactImg a(w, hgt, QF_DEPTH_8U, cn, pad, next), b(w, hgt, QF_DEPTH_8U, cn, next(0, 3), next);
    ExactImg resized(next(1, 60), next(1, 60), QF_DEPTH_8U, cn, next(0, 3), next);
    TAVREL_qfResize(nullptr, &a.h, &resized.h, next(0, 1));
    TAVREL_qfSmooth(nullptr, &a.h, &b.h, next(0, 1) ? QF_BLUR : QF_BLUR_NO_SCALE, 2 * next(0, 4) + 1, 2 * next(0, 4) + 1);
    TAVREL_qfErode(nullptr, &a.h, next(0, 1) ? &a.h : &b.h, nullptr, next(1, 3));
    ExactImg grey(w, hgt, QF_DEPTH_8U, 1, pad, next), bin(w, hgt, QF_DEPTH_8U, 1, 0, next);
    TAVREL_qfThreshold(&grey.h, &bin.h, next(0, 255), 255);
    ExactImg sum(w + 1, hgt + 1, QF_DEPTH_32S, 1, 0, next), sq(w + 1, hgt + 1, QF_DEPTH_32S, 1, 0, next);
    TAVREL_qfIntegral(&grey.h, &sum.h, &sq.h);
    ExactImg eig(w, hgt, QF_DEPTH_32F, 1, 0, next), fa(w, hgt, QF_DEPTH_32F, 1, 0, next), fb(w, hgt, QF_DEPTH_32F, 1, 0, next);
    const int apertures[4] = {1, 3, 5, 7};
    TAVREL_qfCornerMinEigenVal(nullptr, &grey.h, &eig.h, next(1, 7), apertures[next(0, 3)]);
    for (size_t k = 0; k + 4 <= fa.buf.size(); k += 4) {
      const float v = static_cast<float>(next(0, 255));
      std::memcpy(fa.buf.data() + k, &v, 4);
    }
    TAVREL_qfSmooth(nullptr, &fa.h, &fb.h, QF_GAUSSIAN, 2 * next(0, 3) + 1, 2 * next(0, 3) + 1);
  }
}

}  // namespace
