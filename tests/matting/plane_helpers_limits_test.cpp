// Plane helpers of the matting library at the edges of their inputs: creation sizes whose byte
// counts wrap, conversions and byte operations handed planes of other depths or without rows,
// negative radii, and fills, moves, rectangle maps and radii at the 32- and 64-bit limits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

using nce::vmskd::PlanePtr;

namespace {

// The copy runs over size bytes, so it holds the padding between width and pitch too. Comparing
// two such copies catches a stray write beside a row as well as one in a pixel.
std::vector<uint8_t> dataOf(const VmskdPlane* p) { return {p->data, p->data + p->size}; }

// Sets raw bytes, padding included, whatever the depth: 7 makes a 32-bit pixel 0x07070707, and 255
// sets all bits of a one-bit plane.
void fillBytes(VmskdPlane* p, uint8_t v) { std::memset(p->data, v, static_cast<size_t>(p->size)); }

// Reads through the row pointers and stops at the width, so padding is not counted. It takes one
// byte per pixel, so it fits 8-bit planes of one channel.
int64_t countOf(const VmskdPlane* p, uint8_t v) {
  int64_t n = 0;
  for (int64_t y = 0; y < p->height; ++y)
    for (int64_t x = 0; x < p->width; ++x) n += p->rows[y][x] == v;
  return n;
}

// ---- Creation ----

TEST(MattingPlaneLimits, CreationRefusesSizesWhoseByteCountsWrap) {
  struct Case {
    int64_t w, h, depth, ch;
    bool made;
    // Compared only where the plane is made; the zeros of the refused cases are fillers.
    int64_t pitch, size;
  };
  // A row of five pixels with three 8-bit channels needs 15 bytes and gets pitch 16, so two rows
  // make 32; the next case's 12 bytes stay 12. The refused sizes could look small after wrapping:
  // (2^61 + 1) x 8 is 2^64 + 8, which leaves 8, and 2^61 row pointers of 8 bytes leave 0. The last
  // height is 2^61, and 2^61 x 4 is 2^63, one past INT64_MAX.
  const Case cases[] = {
      {5, 2, 8, 3, true, 16, 32},
      {3, 4, 32, 1, true, 12, 48},
      {(int64_t{1} << 61) + 1, 2, 8, 1, false, 0, 0},   // width x depth wraps to 8 bits
      {0, int64_t{1} << 61, 8, 1, false, 0, 0},         // the rows table's bytes wrap
      {INT64_MAX, 1, 8, 1, false, 0, 0},                // width x depth
      {1, 2, INT64_MAX, 2, false, 0, 0},                // channels x depth
      {4, INT64_MAX / 4 + 1, 8, 1, false, 0, 0},        // height x pitch
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << ", depth " << c.depth << ", channels " << c.ch);
    PlanePtr p(nullptr, c.w, c.h, c.depth, c.ch);
    ASSERT_EQ(static_cast<bool>(p), c.made);
    // A refused plane is null, so its fields must not be read.
    if (!c.made) continue;
    EXPECT_EQ(p->pitch, c.pitch);
    EXPECT_EQ(p->size, c.size);
  }
}

// ---- Byte <-> 32-bit conversions ----

TEST(MattingPlaneLimits, ConversionsNeedA32BitSideAndRows) {
  // Byte and wide name the roles the planes play in the call, not their real depths. With a depth
  // of 8 the wide plane has 16 bytes a row, where 32-bit pixels would need 64.
  struct Case {
    int64_t byteDepth, wideDepth;
    bool missingRows, converts;
  };
  const Case cases[] = {{8, 32, false, true}, {8, 8, false, false}, {8, 16, false, false},
                        {1, 32, false, false}, {8, 32, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte depth " << c.byteDepth << ", wide depth " << c.wideDepth
                                    << (c.missingRows ? ", no rows" : ""));
    PlanePtr bytes(nullptr, 16, 4, c.byteDepth, 1), wide(nullptr, 16, 4, c.wideDepth, 1);
    ASSERT_TRUE(bytes && wide);
    // Kept so that the row table can be taken away for a call and put back afterwards, leaving the
    // plane whole for its next use and its release.
    uint8_t** rows = wide->rows;
    fillBytes(bytes.get(), 200);

    if (c.missingRows) wide->rows = nullptr;
    // Both widening calls write the same plane, so the value checked below is the second one's:
    // 200 against the threshold 100 gives 255.
    qfvideomskd_U1to_I32(bytes.get(), wide.get());
    nce::vmskd::U1to_I32_Thres(bytes.get(), wide.get(), 100);
    wide->rows = rows;
    if (c.converts) {
      EXPECT_EQ(reinterpret_cast<const int32_t*>(wide->rows[3])[15], 255);
    } else {
      // Nothing has filled the wide plane yet, so this expectation also relies on creation
      // clearing the pixels.
      EXPECT_EQ(dataOf(wide.get()), std::vector<uint8_t>(static_cast<size_t>(wide->size), 0));
    }

    // Each wide pixel becomes 0x07070707 and the byte plane goes back to 0, so a conversion that
    // did not run can be told from one that did.
    fillBytes(wide.get(), 7);
    fillBytes(bytes.get(), 0);
    if (c.missingRows) wide->rows = nullptr;
    qfvideomskd_I32to_U1(wide.get(), bytes.get());
    wide->rows = rows;
    if (c.converts) {
      // The result is the low byte of 0x07070707. A conversion that saturated would give 255
      // instead.
      EXPECT_EQ(bytes->rows[3][15], 7);
    } else {
      EXPECT_EQ(dataOf(bytes.get()), std::vector<uint8_t>(static_cast<size_t>(bytes->size), 0));
    }
  }
}

// ---- Negative radii ----

TEST(MattingPlaneLimits, NegativeRadiiChangeNothing) {
  struct Case {
    const char* name;
    std::function<int32_t(VmskdPlane*)> call;
    // The closings report a negative radius as a bad value, while Dilate and WeakenEdge accept it
    // as nothing to do. In both cases the plane must keep its bytes.
    int32_t rc;
  };
  const Case cases[] = {
      {"CloseOperation", [](VmskdPlane* p) { return qfvideomskd_CloseOperation(nullptr, p, -1, 128); }, VMSKD_ERR_VALUE},
      {"CloseOperation2", [](VmskdPlane* p) { return qfvideomskd_CloseOperation2(nullptr, p, -1); }, VMSKD_ERR_VALUE},
      {"Dilate", [](VmskdPlane* p) { return qfvideomskd_Dilate(nullptr, p, -1, 1, 128); }, VMSKD_OK},
      {"WeakenEdge", [](VmskdPlane* p) { return qfvideomskd_WeakenEdge(nullptr, p, -1, 2); }, VMSKD_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanePtr p(nullptr, 16, 4, 8, 1);
    ASSERT_TRUE(p);
    // Row 1 gets its even columns and row 2 its odd ones, up to column 15. With gaps beside each
    // set pixel, a closing or dilation that did run would show.
    for (int64_t x = 0; x < 16; x += 2) p->rows[1][x] = p->rows[2][x + 1] = 255;
    const std::vector<uint8_t> before = dataOf(p.get());
    EXPECT_EQ(c.call(p.get()), c.rc);
    EXPECT_EQ(dataOf(p.get()), before);
  }
}

// ---- Planes whose pixels are not whole bytes ----

TEST(MattingPlaneLimits, ByteOperationsRefusePlanesOfOtherDepths) {
  // These points lie on the 64 x 2 plane, so a refusal comes from the depth and not from the
  // geometry. The fill value 9 differs from the 255 background, so a write would be seen.
  const QVL_POINT centre{10, 0};
  const QVL_POINT pts[3] = {{0, 0}, {4, 1}, {20, 0}};
  struct Case {
    const char* name;
    std::function<int64_t(VmskdPlane*)> call;
    // Wide enough for an area as well as a code: GetMskArear has no error code here and answers 0,
    // although all the plane's bytes are 255.
    int64_t rc;
  };
  const Case cases[] = {
      {"Erosion_cross", [](VmskdPlane* p) { return qfvideomskd_Erosion_cross(nullptr, p, 1); }, VMSKD_ERR_NULL},
      {"Dilate_cross", [](VmskdPlane* p) { return qfvideomskd_Dilate_cross(nullptr, p, 1); }, VMSKD_ERR_NULL},
      {"AverageFilter_Fast", [](VmskdPlane* p) { return qfvideomskd_AverageFilter_Fast(nullptr, p, 1); },
       VMSKD_ERR_VALUE},
      {"CloseOperation3", [](VmskdPlane* p) { return qfvideomskd_CloseOperation3(nullptr, p, 1); }, VMSKD_ERR_NULL},
      {"SmoothBinaryImg", [](VmskdPlane* p) { return qfvideomskd_SmoothBinaryImg(nullptr, p, 2, 1, 100, 130); },
       VMSKD_ERR_NULL},
      {"FillCircle", [&](VmskdPlane* p) { return qfvideomskd_FillCircle(p, &centre, 3, 9); }, VMSKD_ERR_NULL},
      {"FillEllipse", [&](VmskdPlane* p) { return qfvideomskd_FillEllipse(p, pts, 9); }, VMSKD_ERR_NULL},
      {"FillCircleHalf", [&](VmskdPlane* p) { return qfvideomskd_FillCircleHalf(p, pts, 9); }, VMSKD_ERR_NULL},
      {"FillEllipseHalf", [&](VmskdPlane* p) { return qfvideomskd_FillEllipseHalf(p, pts, 9); }, VMSKD_ERR_NULL},
      {"GetMskArear", [](VmskdPlane* p) { return qfvideomskd_GetMskArear(p, 255); }, 0},
      {"Get_BoundRect",
       [](VmskdPlane* p) {
         QVL_RECT r{};
         return qfvideomskd_Get_BoundRect(p, &r);
       },
       VMSKD_ERR_NULL},
      {"TranslateMsk", [](VmskdPlane* p) { return qfvideomskd_TranslateMsk(nullptr, p, 1, 0); }, VMSKD_ERR_NULL},
      {"TranformMsk", [&](VmskdPlane* p) { return qfvideomskd_TranformMsk(nullptr, p, &centre, 1, 0, 1.0f); },
       VMSKD_ERR_NULL},
      {"CloseOperation", [](VmskdPlane* p) { return qfvideomskd_CloseOperation(nullptr, p, 1, 128); },
       VMSKD_ERR_VALUE},
      {"CloseOperation2", [](VmskdPlane* p) { return qfvideomskd_CloseOperation2(nullptr, p, 1); }, VMSKD_ERR_VALUE},
      {"GetBandRgn", [](VmskdPlane* p) { return qfvideomskd_GetBandRgn(nullptr, p, 1); }, VMSKD_ERR_NULL},
      {"Thresh_Proces", [](VmskdPlane* p) { return qfvideomskd_Thresh_Proces(p, p, 100, 2); }, VMSKD_ERR_NULL},
      {"CalcSignedDistance",
       [](VmskdPlane* p) {
         // The distance plane has the right size and depth, which leaves the one-bit mask as the
         // reason for the refusal.
         PlanePtr d(nullptr, p->width, p->height, 32, 1);
         return qfvideomskd_CalcSignedDistance(p, d.get(), 255);
       },
       VMSKD_ERR_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The width is 64 but a row has only 8 bytes, so a loop taking one byte per pixel would pass
    // the end of the 16-byte plane.
    PlanePtr p(nullptr, 64, 2, 1, 1);  // 64 one-bit pixels a row: pitch 8
    ASSERT_TRUE(p);
    ASSERT_EQ(p->pitch, 8);
    fillBytes(p.get(), 255);
    const std::vector<uint8_t> before = dataOf(p.get());
    EXPECT_EQ(c.call(p.get()), c.rc);
    EXPECT_EQ(dataOf(p.get()), before);
  }
}

// ---- Planes over a host's own rows ----

// A host plane may lay its rows at any pitch; the working copies of the cross morphology and the
// smoothing follow the rows, so the result is the one of a plane made here, and the bytes
// between rows stay untouched.
TEST(MattingPlaneLimits, MorphologyOfHostRowsAtAnyPitch) {
  constexpr int64_t W = 6, H = 5;
  struct Op {
    const char* name;
    std::function<int32_t(VmskdPlane*)> call;
  };
  const Op ops[] = {
      {"Erosion_cross", [](VmskdPlane* p) { return qfvideomskd_Erosion_cross(nullptr, p, 1); }},
      {"Dilate_cross", [](VmskdPlane* p) { return qfvideomskd_Dilate_cross(nullptr, p, 1); }},
      {"SmoothBinaryImg", [](VmskdPlane* p) { return qfvideomskd_SmoothBinaryImg(nullptr, p, 1, 1, 100, 130); }},
  };
  // A pixel is 0 where x + y is a multiple of 4 and 255 elsewhere: 8 zeros and 22 set pixels on
  // the 6 x 5 plane, so both values have edges to work on.
  auto pixel = [](int64_t x, int64_t y) -> uint8_t { return (x * 7 + y * 3) % 4 ? 255 : 0; };
  for (const Op& op : ops) {
    // The reference is computed once per operation by the same function. The test therefore shows
    // that the result does not depend on the pitch, not that the result itself is right.
    PlanePtr ref(nullptr, W, H, 8, 1);
    ASSERT_TRUE(ref);
    for (int64_t y = 0; y < H; ++y)
      for (int64_t x = 0; x < W; ++x) ref->rows[y][x] = pixel(x, y);
    ASSERT_EQ(op.call(ref.get()), VMSKD_OK);
    // Pitch 6 leaves no padding, 8 leaves two bytes a row and 20 leaves fourteen.
    for (int64_t pitch : {W, int64_t{8}, int64_t{20}}) {
      SCOPED_TRACE(testing::Message() << op.name << ", pitch " << pitch);
      // 0xA5 is neither 0 nor 255, so a mask value written into the padding stands out.
      std::vector<uint8_t> buf(static_cast<size_t>(pitch * H), 0xA5);
      std::vector<uint8_t*> rows(H);
      for (int64_t y = 0; y < H; ++y) {
        rows[y] = buf.data() + y * pitch;
        for (int64_t x = 0; x < W; ++x) rows[y][x] = pixel(x, y);
      }
      // The plane only borrows buf and rows, which must outlive the call; the vectors free them,
      // and the plane is not released.
      VmskdPlane host{W, H, pitch, pitch * H, 1, 8, buf.data(), rows.data()};
      ASSERT_EQ(op.call(&host), VMSKD_OK);
      for (int64_t y = 0; y < H; ++y) {
        EXPECT_EQ(0, std::memcmp(rows[y], ref->rows[y], W)) << "row " << y;
        for (int64_t k = W; k < pitch; ++k) EXPECT_EQ(rows[y][k], 0xA5) << "row " << y << " byte " << k;
      }
    }
  }
}

// ---- Fills ----

TEST(MattingPlaneLimits, DiscFillsEveryPixelWithinAnyRadius) {
  struct Case {
    int64_t r, filled;
  };
  // Radius 2 gives 13 pixels, rows of 1, 3, 5, 3 and 1. From (3, 3) the farthest corner has
  // squared distance 32, so radius 100 fills all 64. Squared in 64 bits, 2^32 would wrap to 0 and
  // leave only the centre.
  const Case cases[] = {{0, 1}, {2, 13}, {100, 64}, {int64_t{1} << 32, 64}, {INT64_MAX, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "radius " << c.r);
    PlanePtr p(nullptr, 8, 8, 8, 1);
    ASSERT_TRUE(p);
    const QVL_POINT centre{3, 3};
    ASSERT_EQ(qfvideomskd_FillCircle(p.get(), &centre, c.r, 255), VMSKD_OK);
    EXPECT_EQ(countOf(p.get(), 255), c.filled);
  }
}

TEST(MattingPlaneLimits, HalfDiscKeepsP2sSideAtThe32BitCorners) {
  // Both point sets name the diagonal y = x through the plane with P2 on the side x > y and a radius
  // that covers the plane: the 36 pixels on that side or on the line (side value 0) are filled.
  struct Case {
    QVL_POINT p[3];
  };
  // The second set reaches the 32-bit corners, where coordinate differences come to 2^32 - 1. A
  // cross product of them has terms such as (2^32 - 1) x (2^31 + 1), which is past INT64_MAX.
  const Case cases[] = {{{{-100, -100}, {100, -100}, {100, 100}}},
                        {{{INT32_MIN, INT32_MIN}, {100, -100}, {INT32_MAX, INT32_MAX}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "P1 (" << c.p[0].x << ", " << c.p[0].y << ")");
    PlanePtr p(nullptr, 8, 8, 8, 1);
    ASSERT_TRUE(p);
    ASSERT_EQ(qfvideomskd_FillCircleHalf(p.get(), c.p, 255), VMSKD_OK);
    EXPECT_EQ(countOf(p.get(), 255), 36);
    for (int64_t y = 0; y < 8; ++y)
      for (int64_t x = 0; x < 8; ++x) EXPECT_EQ(p->rows[y][x], x >= y ? 255 : 0) << x << ", " << y;
  }
}

// ---- Moves ----

TEST(MattingPlaneLimits, FarMovesLeaveNothingOnThePlane) {
  struct Case {
    int64_t t;
    float f;
    int64_t kept;  // 255 pixels left of the 64 of an all-255 8 x 8 plane
  };
  // A move by 2 leaves 6 of 8 columns, 48 pixels. The low 32 bits of -2^48 and INT64_MIN are zero,
  // so an offset cut to 32 bits would keep all 64 pixels instead of none.
  const Case cases[] = {{0, 1.0f, 64},          {2, 1.0f, 48},         {1000, 1.0f, 0},
                        {-(int64_t{1} << 48), 1.0f, 0}, {INT64_MIN, 1.0f, 0}, {INT64_MAX, 1.0f, 0},
                        {0, 1e-30f, 1}};  // a tiny scale keeps only the centre
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.t << ", scale " << c.f);
    PlanePtr p(nullptr, 8, 8, 8, 1);
    ASSERT_TRUE(p);
    fillBytes(p.get(), 255);
    const QVL_POINT centre{0, 0};
    ASSERT_EQ(qfvideomskd_TranformMsk(nullptr, p.get(), &centre, c.t, 0, c.f), VMSKD_OK);
    EXPECT_EQ(countOf(p.get(), 255), c.kept);
    // TranslateMsk takes no scale, so only the unscaled cases have the same answer for both
    // functions.
    if (c.f != 1.0f) continue;
    // The first move changed the plane, so it is filled again before the second.
    fillBytes(p.get(), 255);
    ASSERT_EQ(qfvideomskd_TranslateMsk(nullptr, p.get(), c.t, 0), VMSKD_OK);
    EXPECT_EQ(countOf(p.get(), 255), c.kept);
  }
}

// ---- Rectangle mapping ----

TEST(MattingPlaneLimits, RectangleMapClampsFarOriginsAndTinyScales) {
  struct Case {
    int64_t o;
    float s;
    QVL_RECT want;
  };
  // An edge v maps to (v - origin) / scale: 5 / 0.5 is 10. Left and top are held to 0..99, right
  // and bottom to 0..100, so a rectangle far to the right keeps one pixel and one far to the left
  // becomes empty. 5 / 1e-12 no longer fits 32 bits, and 5 / 1e-30 no longer fits 64.
  const Case cases[] = {
      {0, 0.5f, {10, 10, 20, 20}},        {0, 1e-3f, {99, 99, 100, 100}},     {0, 1e-12f, {99, 99, 100, 100}},
      {0, 1e-30f, {99, 99, 100, 100}},    {INT64_MIN, 1.0f, {99, 99, 100, 100}}, {INT64_MAX, 1.0f, {0, 0, 0, 0}},
      {INT64_MIN, 1e-30f, {99, 99, 100, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "origin " << c.o << ", scale " << c.s);
    const QVL_RECT src{5, 5, 10, 10};
    // No expected edge is -1, so a field left unwritten fails the checks.
    QVL_RECT out{-1, -1, -1, -1};
    ASSERT_EQ(qfvideomskd_TransformRect(&src, &out, 100, 100, c.o, c.o, c.s), VMSKD_OK);
    EXPECT_EQ(out.left, c.want.left);
    EXPECT_EQ(out.top, c.want.top);
    EXPECT_EQ(out.right, c.want.right);
    EXPECT_EQ(out.bottom, c.want.bottom);
  }
}

// ---- Measures ----

TEST(MattingPlaneLimits, RadiusSaturatesDistancesPast32Bits) {
  struct Case {
    int64_t w, radius;
  };
  // Two region pixels at the row's ends: the centre lies midway, and each end is w / 2 away, with
  // square roots capped at 65535 as for the scale.
  const Case cases[] = {{101, 50}, {131071, 65535}, {140001, 65535}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.w);
    PlanePtr p(nullptr, c.w, 1, 8, 1);
    ASSERT_TRUE(p);
    p->rows[0][0] = p->rows[0][c.w - 1] = 255;
    QVL_POINT centre{};
    int64_t radius = -1;
    ASSERT_EQ(qfvideomskd_CalcuCentrRadius(p.get(), &centre, &radius, 255), VMSKD_OK);
    // The widths are odd, so the midpoint is a whole column and needs no rounding.
    EXPECT_EQ(centre.x, (c.w - 1) / 2);
    EXPECT_EQ(radius, c.radius);
  }
}

}  // namespace
