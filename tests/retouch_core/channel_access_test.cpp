// Channel access per pixel layout against the byte positions of each layout, the RGB luma
// rules, and the element-wise tune and scaling of blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <random>
#include <vector>

#include "common/page_buffer.h"
#include "common/sweep_random.h"
#include "norvale/dm31.h"

namespace {

using Access3 = void (*)(uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t,
                         int32_t);
using AccessY = void (*)(uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t);

// Where pixel x's luma and chroma sample k's U and V sit in a row.
struct Layout {
  // Shown in failure messages and used as the test-name suffix of the suites below, so it must
  // stay alphanumeric and differ between the cases of one suite.
  const char* name;
  int group;       // pixels per packing group
  int groupBytes;  // bytes per group
  // Indexed by x % group, so the two-pixel layouts fill two entries and their zeroed rest is never
  // read.
  int yPos[8];     // byte of pixel i of the group
  // One entry per pixel pair: group / 2 of them are in use, which is one for the two-pixel layouts
  // and four for the eight-pixel one.
  int uPos[4], vPos[4];
};

constexpr Layout kYUYV{"YUYV", 2, 4, {0, 2}, {1}, {3}};
constexpr Layout kUYVY{"UYVY", 2, 4, {1, 3}, {0}, {2}};
// The pixels of a pair are swapped in memory: pixel 0 has its luma at byte 2 and pixel 1 at byte
// 0, with V and U in between and after.
constexpr Layout kY1VY0U{"Y1VY0U", 2, 4, {2, 0}, {3}, {1}};
constexpr Layout kYYUV{"YYUV", 2, 4, {0, 1}, {2}, {3}};
constexpr Layout kY8U4V4{"Y8U4V4", 8, 16, {0, 1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}};

// Whole groups before x give the base and the position in the group gives the rest. For UYVY and x
// = 5: 5 / 2 = 2 groups, 2 * 4 = 8, plus yPos[1] = 3, so byte 11.
int luma_byte(const Layout& L, int x) { return (x / L.group) * L.groupBytes + L.yPos[x % L.group]; }
// k counts chroma samples, not pixels, so callers run it to w / 2. For Y8U4V4 and k = 5 with uPos:
// four samples per group, 5 / 4 = 1 group, 16 + uPos[1] = 16 + 9 = byte 25.
int chroma_byte(const Layout& L, const int* pos, int k) {
  const int perGroup = L.group / 2;
  return (k / perGroup) * L.groupBytes + pos[k % perGroup];
}

struct ThreePlaneCase {
  Layout layout;
  Access3 fn;
};

class ThreePlaneAccess : public ::testing::TestWithParam<ThreePlaneCase> {};

// Load splits each group as the layout says; store writes exactly those bytes back and no
// others; store then load gives the planes back.
TEST_P(ThreePlaneAccess, FollowsTheLayoutBothWays) {
  const auto& c = GetParam();
  const Layout& L = c.layout;
  SweepRandom rnd(21);
  for (int round = 0; round < 40; ++round) {
    // The width is built from whole groups, so no partial group is tried here. Zero groups gives w
    // = 0, where the load loops check nothing and the store must leave the image alone.
    const int groups = rnd(0, 9), w = groups * L.group, h = rnd(1, 4);
    // The image pitch passes the packed row by at least one byte. That keeps the buffer non-empty
    // at w = 0 and gives every row padding in which a stray store shows up.
    const int ip = groups * L.groupBytes + rnd(1, 5), yp = w + rnd(0, 3), cp = w / 2 + rnd(0, 3);
    PageEndBuffer img(static_cast<size_t>(ip) * h);
    // The extra element keeps the vectors non-empty when w and the pitch are both 0, so data()
    // still points at real storage.
    std::vector<uint8_t> Y(yp * h + 1, 0xA5), U(cp * h + 1, 0xA5), V(cp * h + 1, 0xA5);
    for (size_t i = 0; i < img.size(); ++i) img.data()[i] = static_cast<uint8_t>(rnd(0, 255));
    // The last argument picks the direction: 1 loads from the image into the planes, 0 stores the
    // planes into the image.
    c.fn(img.data(), ip, Y.data(), yp, U.data(), cp, V.data(), cp, w, h, 1);
    for (int r = 0; r < h; ++r) {
      const uint8_t* row = img.data() + r * ip;
      for (int x = 0; x < w; ++x) ASSERT_EQ(Y[r * yp + x], row[luma_byte(L, x)]) << L.name << " r" << r << " x" << x;
      for (int k = 0; k < w / 2; ++k) {
        ASSERT_EQ(U[r * cp + k], row[chroma_byte(L, L.uPos, k)]) << L.name << " U" << k;
        ASSERT_EQ(V[r * cp + k], row[chroma_byte(L, L.vPos, k)]) << L.name << " V" << k;
      }
    }
    // store new planes over a copy and compare byte by byte
    std::vector<uint8_t> before(img.data(), img.data() + img.size()), expect = before;
    for (auto* p : {&Y, &U, &V})
      for (auto& b : *p) b = static_cast<uint8_t>(rnd(0, 255));
    // The expected image starts as a copy and changes only at the bytes the layout names, so row
    // padding keeps its old values and is part of the comparison after the store.
    for (int r = 0; r < h; ++r) {
      for (int x = 0; x < w; ++x) expect[r * ip + luma_byte(L, x)] = Y[r * yp + x];
      for (int k = 0; k < w / 2; ++k) {
        expect[r * ip + chroma_byte(L, L.uPos, k)] = U[r * cp + k];
        expect[r * ip + chroma_byte(L, L.vPos, k)] = V[r * cp + k];
      }
    }
    c.fn(img.data(), ip, Y.data(), yp, U.data(), cp, V.data(), cp, w, h, 0);
    ASSERT_EQ(0, std::memcmp(img.data(), expect.data(), img.size())) << L.name << " store, w=" << w;
    // Fresh zeroed planes make the last check depend on the second load, not on values left from
    // the first.
    std::vector<uint8_t> Y2(Y.size(), 0), U2(U.size(), 0), V2(V.size(), 0);
    c.fn(img.data(), ip, Y2.data(), yp, U2.data(), cp, V2.data(), cp, w, h, 1);
    // Only the w and w / 2 used columns are compared: the padding of Y, U and V was filled with
    // random values too, while that of the new planes is zero.
    for (int r = 0; r < h; ++r) {
      ASSERT_TRUE(std::equal(Y.begin() + r * yp, Y.begin() + r * yp + w, Y2.begin() + r * yp)) << L.name;
      ASSERT_TRUE(std::equal(U.begin() + r * cp, U.begin() + r * cp + w / 2, U2.begin() + r * cp)) << L.name;
      ASSERT_TRUE(std::equal(V.begin() + r * cp, V.begin() + r * cp + w / 2, V2.begin() + r * cp)) << L.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ThreePlaneAccess,
                         ::testing::Values(ThreePlaneCase{kYUYV, DM31AccessChannel_YC1YC2},
                                           ThreePlaneCase{kUYVY, DM31AccessChannel_C1YC2Y},
                                           ThreePlaneCase{kY1VY0U, DM31AccessChannel_Y1VY0U},
                                           ThreePlaneCase{kY8U4V4, DM31AccessChannel_Y8C44}),
                         [](const auto& i) { return std::string(i.param.layout.name); });

struct LumaCase {
  Layout layout;
  AccessY fn;
};

class LumaOnlyAccess : public ::testing::TestWithParam<LumaCase> {};

// Luma-only access moves the luma bytes and leaves every chroma byte as it was.
TEST_P(LumaOnlyAccess, MovesLumaAndLeavesChroma) {
  const auto& c = GetParam();
  const Layout& L = c.layout;
  SweepRandom rnd(22);
  for (int round = 0; round < 30; ++round) {
    const int groups = rnd(0, 9), w = groups * L.group, h = rnd(1, 4);
    const int ip = groups * L.groupBytes + rnd(1, 5), yp = w + rnd(0, 3);
    PageEndBuffer img(static_cast<size_t>(ip) * h);
    for (size_t i = 0; i < img.size(); ++i) img.data()[i] = static_cast<uint8_t>(rnd(0, 255));
    std::vector<uint8_t> Y(yp * h + 1);
    c.fn(img.data(), ip, Y.data(), yp, w, h, 1);
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) ASSERT_EQ(Y[r * yp + x], img.data()[r * ip + luma_byte(L, x)]) << L.name;
    // This copy holds the chroma and padding bytes as they are before the store. Only luma bytes
    // are replaced in it, so the memcmp fails if the store touches anything else.
    std::vector<uint8_t> expect(img.data(), img.data() + img.size());
    for (auto& b : Y) b = static_cast<uint8_t>(rnd(0, 255));
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) expect[r * ip + luma_byte(L, x)] = Y[r * yp + x];
    c.fn(img.data(), ip, Y.data(), yp, w, h, 0);
    ASSERT_EQ(0, std::memcmp(img.data(), expect.data(), img.size())) << L.name << " w=" << w;
  }
}

// YYUV is covered by this suite alone; the three-plane suite has no case for it.
INSTANTIATE_TEST_SUITE_P(Layouts, LumaOnlyAccess,
                         ::testing::Values(LumaCase{kY1VY0U, DM31AccessLuminChannel_Y1VY0U},
                                           LumaCase{kYYUV, DM31AccessLuminChannel_Y2C11},
                                           LumaCase{kY8U4V4, DM31AccessLuminChannel_Y8C44},
                                           LumaCase{kYUYV, DM31AccessLuminChannel_YUYV_Arm}),
                         [](const auto& i) { return std::string(i.param.layout.name); });

// Q15 weights with half added for rounding. They sum to 32769, yet 255, 255, 255 still gives 255,
// so no clamp is needed. For 30, 200, 100 the sum is 4514540; adding 16384 and shifting by 15
// gives 138.
int ref_luma(int r, int g, int b) { return (9798 * r + 19235 * g + 3736 * b + 16384) >> 15; }

struct RgbCase {
  const char* name;
  AccessY fn;
  // Bytes per pixel, not bits; it scales both the pitch and the pixel address.
  int bpp;
  // pixel bytes -> 8-bit R, G, B; and back
  void (*read)(const uint8_t*, int*);
  void (*write)(uint8_t*, const int*);
};

void read888(const uint8_t* p, int* c) { c[0] = p[0], c[1] = p[1], c[2] = p[2]; }
void write888(uint8_t* p, const int* c) { p[0] = uint8_t(c[0]), p[1] = uint8_t(c[1]), p[2] = uint8_t(c[2]); }
void readBgr(const uint8_t* p, int* c) { c[0] = p[2], c[1] = p[1], c[2] = p[0]; }
void writeBgr(uint8_t* p, const int* c) { p[2] = uint8_t(c[0]), p[1] = uint8_t(c[1]), p[0] = uint8_t(c[2]); }
// The word is read low byte first, with red in the top five bits. Fields are shifted up without
// filling the low bits, so full white reads as 248, 252, 248 and the expected luma is computed
// from those values.
void read565(const uint8_t* p, int* c) {
  const int q = p[0] | (p[1] << 8);
  c[0] = (q >> 11) << 3, c[1] = ((q >> 5) & 63) << 2, c[2] = (q & 31) << 3;
}
// Low bits are cut off, not rounded, so small changes can vanish: grey 128 raised by 3 gives 131,
// and 131 >> 3 = 16 and 131 >> 2 = 32 are the fields it had before. Values from read565 go back
// unchanged.
void write565(uint8_t* p, const int* c) {
  const int q = ((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3);
  p[0] = uint8_t(q), p[1] = uint8_t(q >> 8);
}

class RgbLuma : public ::testing::TestWithParam<RgbCase> {};

// Load gives the BT.601 luma; store adds the luma change to all three channels (clamped) and
// leaves pixels whose luma did not change bit-exact.
TEST_P(RgbLuma, LoadComputesLumaStoreSpreadsTheChange) {
  const auto& c = GetParam();
  SweepRandom rnd(23);
  for (int round = 0; round < 30; ++round) {
    const int w = rnd(0, 13), h = rnd(1, 3), ip = w * c.bpp + rnd(1, 3), yp = w + rnd(0, 2);
    PageEndBuffer img(static_cast<size_t>(ip) * h);
    for (size_t i = 0; i < img.size(); ++i) img.data()[i] = static_cast<uint8_t>(rnd(0, 255));
    std::vector<uint8_t> Y(yp * h + 1);
    c.fn(img.data(), ip, Y.data(), yp, w, h, 1);
    std::vector<uint8_t> expect(img.data(), img.data() + img.size());
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        int rgb[3];
        c.read(img.data() + r * ip + c.bpp * x, rgb);
        const int y = ref_luma(rgb[0], rgb[1], rgb[2]);
        // The loaded luma must be checked before the same plane entry is overwritten with the
        // target below.
        ASSERT_EQ(Y[r * yp + x], y) << c.name;
        // half the pixels keep their luma, the others move by up to +-300
        const int target = rnd(0, 1) ? y : std::clamp(y + rnd(-300, 300), 0, 255);
        Y[r * yp + x] = static_cast<uint8_t>(target);
        if (target != y) {
          // Each channel is clamped on its own, so a large change can alter the differences
          // between channels. The change is taken against the luma of the pixel as it was before
          // the store.
          for (int& v : rgb) v = std::clamp(v + target - y, 0, 255);
          c.write(expect.data() + r * ip + c.bpp * x, rgb);
        }
      }
    c.fn(img.data(), ip, Y.data(), yp, w, h, 0);
    ASSERT_EQ(0, std::memcmp(img.data(), expect.data(), img.size())) << c.name << " w=" << w;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, RgbLuma,
                         ::testing::Values(RgbCase{"RGB888", DM31AccessLuminChannel_RGB888, 3, read888, write888},
                                           RgbCase{"BGR888", DM31AccessLuminChannel_BGR888, 3, readBgr, writeBgr},
                                           RgbCase{"RGB565", DM31AccessLuminChannel_RGB565, 2, read565, write565}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(RgbLuma, StoreExamplesAndRgb565Saturation) {
  uint8_t px[3] = {30, 200, 100};
  uint8_t y = 0;
  // The load gives 138, which the next step lowers to 98. The store then adds -40 to each channel:
  // 30 clamps to 0, 200 becomes 160 and 100 becomes 60.
  DM31AccessLuminChannel_RGB888(px, 3, &y, 1, 1, 1, 1);
  y = static_cast<uint8_t>(y - 40);
  DM31AccessLuminChannel_RGB888(px, 3, &y, 1, 1, 1, 0);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 160);
  EXPECT_EQ(px[2], 60);
  // RGB565: a change past 255 stores the field's maximum, below 0 stores 0
  uint8_t q[2];
  // Grey 128 survives the 565 round trip and has luma 128. Storing 255 adds 127, giving 255 per
  // channel and full fields; storing 0 subtracts 128 and gives 0.
  const int mid[3] = {128, 128, 128};
  write565(q, mid);
  uint8_t up = 255, down = 0;
  // Copied before the first store, since that store changes q and the downward case must start
  // from the same grey.
  uint8_t q2[2] = {q[0], q[1]};
  DM31AccessLuminChannel_RGB565(q, 2, &up, 1, 1, 1, 0);
  DM31AccessLuminChannel_RGB565(q2, 2, &down, 1, 1, 1, 0);
  const int word = q[0] | (q[1] << 8), word2 = q2[0] | (q2[1] << 8);
  EXPECT_EQ(word >> 11, 31);
  EXPECT_EQ((word >> 5) & 63, 63);
  EXPECT_EQ(word & 31, 31);
  EXPECT_EQ(word2, 0);
}

// The step-2 word path of the one-channel access must give the generic rule's result for any
// width, odd ones included, in both directions.
TEST(OneChannelAccess, EveryStepOffsetAndWidthFollowsTheGenericRule) {
  SweepRandom rnd(24);
  for (int round = 0; round < 300; ++round) {
    // e is the sample size in bytes, 2 when the draw is 0. The offset stays below the step, so it
    // selects one channel of an interleaved pixel.
    const int e = rnd(0, 3) ? 1 : 2, step = rnd(1, 4), offset = rnd(0, step - 1), w = rnd(0, 23), h = rnd(1, 3);
    // Both pitches count samples, not bytes, hence the factor e in the buffer size and in the byte
    // indices below.
    const int ip = w * step + offset + rnd(1, 3), pp = w + rnd(0, 4);
    const int load = rnd(0, 1);
    PageEndBuffer img(static_cast<size_t>(ip) * h * e);
    for (size_t i = 0; i < img.size(); ++i) img.data()[i] = static_cast<uint8_t>(rnd(0, 255));
    // Sized for the largest case: a pitch of 23 + 4 = 27 samples, 3 rows and 2 bytes make 162 of
    // the 200 bytes. Widening the ranges above means enlarging this array.
    alignas(4) uint8_t plane[2 * 32 * 3 + 8];
    for (auto& b : plane) b = static_cast<uint8_t>(rnd(0, 255));
    // Both sides are saved because both are compared afterwards: a load must leave the image as it
    // was, and a store must leave the plane as it was.
    std::vector<uint8_t> img0(img.data(), img.data() + img.size()), plane0(plane, plane + sizeof plane);
    std::vector<uint8_t> eimg = img0, eplane = plane0;
    for (int r = 0; r < h; ++r)
      for (int k = 0; k < w; ++k) {
        // With r = 1, ip = 20, offset = 1, step = 2, k = 3 and e = 2, the image byte is (20 + 1 +
        // 6) * 2 = 54.
        const size_t ib = (size_t(r) * ip + offset + size_t(k) * step) * e, pb = (size_t(r) * pp + k) * e;
        for (int q = 0; q < e; ++q) {
          if (load) eplane[pb + q] = img0[ib + q];
          else eimg[ib + q] = plane0[pb + q];
        }
      }
    const uint32_t type = e == 1 ? DM31_TYPE_U8 : DM31_TYPE_U16;
    ASSERT_EQ(DM31AccessChannel(img.data(), ip, plane, pp, w, h, step, offset, type, load), 0);
    ASSERT_EQ(0, std::memcmp(img.data(), eimg.data(), img.size()))
        << "w=" << w << " step=" << step << " off=" << offset << " e=" << e << " load=" << load;
    ASSERT_EQ(0, std::memcmp(plane, eplane.data(), sizeof plane))
        << "w=" << w << " step=" << step << " off=" << offset << " e=" << e << " load=" << load;
  }
}

// Three-byte layouts with 16-bit samples: x4 into 16-bit planes and (p + 2) >> 2 back; into
// 8-bit planes (s + 32) >> 6 and p x 64 back; any other type pair writes nothing.
TEST(ThreeByteAccess, SixteenBitSampleRulesAndUnlistedPairs) {
  const int w = 5, h = 2, ip = 3 * w + 1, pp = w + 2;
  std::vector<uint16_t> img(ip * h);
  SweepRandom rnd(25);
  // Samples stay within 14 bits, so the x4 of the 16-bit load reaches at most 65532 and fits.
  for (auto& s : img) s = static_cast<uint16_t>(rnd(0, 16383));
  // The first row's samples on both sides of each 8-bit rounding edge (64 k + 31 rounds down,
  // 64 k + 32 up).
  const uint16_t edges[] = {31, 32, 95, 96, 159, 160, 8191, 8192, 16351, 16352, 16383, 0, 1, 63, 64};
  // The fifteen edge values fill the 3 * w samples of the first row exactly; its one padding
  // sample stays random.
  std::copy(std::begin(edges), std::end(edges), img.begin());
  std::vector<uint16_t> p16[3];
  std::vector<uint8_t> p8[3];
  for (int c = 0; c < 3; ++c) p16[c].assign(pp * h, 0), p8[c].assign(pp * h, 0);
  // The access functions take byte pointers even for 16-bit samples, while the pitches passed with
  // them still count samples.
  auto* i8 = reinterpret_cast<uint8_t*>(img.data());
  DM31AccessChannel_YC1C2(i8, ip, 0x2020, reinterpret_cast<uint8_t*>(p16[0].data()), pp,
                          reinterpret_cast<uint8_t*>(p16[1].data()), pp, reinterpret_cast<uint8_t*>(p16[2].data()), pp,
                          0x20, w, h, 1);
  DM31AccessChannel_YC1C2(i8, ip, 0x2020, p8[0].data(), pp, p8[1].data(), pp, p8[2].data(), pp, 0x10, w, h, 1);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const int s = img[r * ip + 3 * x + c];
        ASSERT_EQ(p16[c][r * pp + x], uint16_t(s * 4));
        // The cast keeps the low byte, so the top edge wraps: 16351 gives 255, but 16352 gives
        // 256, which is expected as 0.
        ASSERT_EQ(p8[c][r * pp + x], uint8_t((s + 32) >> 6));
      }
  // The limit of 65000 keeps the stored result within 14 bits: (65000 + 2) >> 2 = 16250.
  for (int c = 0; c < 3; ++c)
    for (auto& v : p16[c]) v = static_cast<uint16_t>(rnd(0, 65000));
  DM31AccessChannel_YC1C2(i8, ip, 0x2020, reinterpret_cast<uint8_t*>(p16[0].data()), pp,
                          reinterpret_cast<uint8_t*>(p16[1].data()), pp, reinterpret_cast<uint8_t*>(p16[2].data()), pp,
                          0x20, w, h, 0);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(img[r * ip + 3 * x + c], (p16[c][r * pp + x] + 2) >> 2);
  // These 8-bit planes still hold the first load's result, so the store does not restore the
  // original samples: 95 was loaded as 1 and comes back as 64.
  DM31AccessChannel_YC1C2(i8, ip, 0x2020, p8[0].data(), pp, p8[1].data(), pp, p8[2].data(), pp, 0x10, w, h, 0);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(img[r * ip + 3 * x + c], p8[c][r * pp + x] * 64);
  const auto before = img;
  const auto planeBefore = p8[0];
  // One call per direction: this load has an unlisted plane type and could alter the planes, while
  // the next, a store with an unlisted image type, could alter the image.
  DM31AccessChannel_YC1C2(i8, ip, 0x2020, p8[0].data(), pp, p8[1].data(), pp, p8[2].data(), pp, 0x110, w, h, 1);
  DM31AccessChannel_YC1C2(i8, ip, 0x20, p8[0].data(), pp, p8[1].data(), pp, p8[2].data(), pp, 0x10, w, h, 0);
  EXPECT_EQ(img, before);
  EXPECT_EQ(p8[0], planeBefore);
}

// Tune: (s + offset) x gain >> 8 truncating toward minus infinity, clamped per type; offset 0
// and gain 256 copy; other type pairs write nothing. Multi on U8 rounds half up and clamps.
TEST(BlockArithmetic, TuneAndUnsignedScaleFollowTheirRules) {
  SweepRandom rnd(26);
  // The pitch leaves two padding columns per row. They keep the fill value and are compared along
  // with the rest.
  const int w = 7, h = 3, p = 9;
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> s(p * h), d(p * h, 0x5A), e;
    for (auto& v : s) v = static_cast<uint8_t>(rnd(0, 255));
    const bool i8 = rnd(0, 1);
    const int64_t offset = rnd(-300, 300), gain = rnd(-600, 600);
    const uint32_t t = i8 ? DM31_TYPE_I8 : DM31_TYPE_U8;
    e = d;
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) {
        const int64_t v = i8 ? int64_t{static_cast<int8_t>(s[r * p + x])} : int64_t{s[r * p + x]};
        const int64_t q = (v + offset) * gain;
        // Integer division cuts toward zero, so negative products are negated and rounded up to
        // get the floor: -300 gives -(555 / 256) = -2, and -256 gives -(511 / 256) = -1.
        const int64_t fl = q >= 0 ? q / 256 : -((-q + 255) / 256);
        e[r * p + x] = static_cast<uint8_t>(i8 ? std::clamp<int64_t>(fl, -128, 127) : std::clamp<int64_t>(fl, 0, 255));
      }
    ASSERT_EQ(DM31ImgTune(s.data(), p, t, d.data(), p, t, w, h, offset, gain), 0);
    ASSERT_EQ(d, e) << "offset " << offset << " gain " << gain << " i8 " << i8;
    // unsigned Q8 scaling
    const int64_t f = rnd(0, 1024);
    std::vector<uint8_t> m(p * h, 0x33), em = m;
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x)
        em[r * p + x] = static_cast<uint8_t>(std::clamp<int64_t>((s[r * p + x] * f + 128) >> 8, 0, 255));
    // At factor 256 the destination is expected to keep its 0x33 fill, with a return of 0: the
    // call writes nothing, not even a copy.
    if (f == 256) em = m;
    ASSERT_EQ(DM31ImgMulti(s.data(), p, DM31_TYPE_U8, m.data(), p, DM31_TYPE_U8, w, h, f), 0);
    ASSERT_EQ(m, em) << "factor " << f;
  }
  std::vector<uint8_t> s(p * h, 7), d(p * h, 1);
  ASSERT_EQ(DM31ImgTune(s.data(), p, DM31_TYPE_U8, d.data(), p, DM31_TYPE_U8, w, h, 0, 256), 0);
  // Columns 7 and 8 lie outside w and must still hold the fill value 1.
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < p; ++x) ASSERT_EQ(d[r * p + x], x < w ? 7 : 1);
  std::vector<uint8_t> d2(p * h, 1);
  // The two functions report an unlisted type pair differently: the tune returns 0 and the scaling
  // returns DM31_ERR_TYPE. The destination is checked after each pair of calls, so a write can be
  // traced to one function.
  EXPECT_EQ(DM31ImgTune(s.data(), p, DM31_TYPE_U8, d2.data(), p, DM31_TYPE_I8, w, h, 3, 300), 0);
  EXPECT_EQ(DM31ImgTune(s.data(), p, 0x20, d2.data(), p, 0x20, w, h, 3, 300), 0);
  EXPECT_EQ(d2, std::vector<uint8_t>(p * h, 1));
  EXPECT_EQ(DM31ImgMulti(s.data(), p, DM31_TYPE_U8, d2.data(), p, DM31_TYPE_I8, w, h, 3), DM31_ERR_TYPE);
  EXPECT_EQ(DM31ImgMulti(s.data(), p, 0x20, d2.data(), p, 0x20, w, h, 3), DM31_ERR_TYPE);
  EXPECT_EQ(d2, std::vector<uint8_t>(p * h, 1));
}

}  // namespace
