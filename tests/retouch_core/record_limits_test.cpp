// Records, blocks and arithmetic at the edges of their value ranges: sizes below 0, pitches
// shorter than a row, missing planes, factors far past 8 bits and offsets past 32 bits.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "norvale/dm31.h"

namespace {

TEST(RecordLimits, CopyAndTuneRefuseOrSkipSizesBelowZero) {
  struct Case {
    int32_t w, h;
  };
  for (const Case c : {Case{8, -1}, Case{-1, 4}, Case{-8, -1}}) {
    std::vector<uint8_t> a(64, 7), b(64, 1);
    DM31_IMG s{}, d{};
    s.i32Width = c.w, s.i32Height = c.h, s.u32Format = DM31_FMT_Y, s.i32Pitch = 8, s.pu8Data = a.data();
    d.i32Width = 8, d.i32Height = 4, d.u32Format = DM31_FMT_Y, d.i32Pitch = 8, d.pu8Data = b.data();
    EXPECT_EQ(DM31ImgCpy(&s, &d), DM31_ERR_SIZE) << c.w << " x " << c.h;
    EXPECT_EQ(DM31ImgTune(a.data(), 8, DM31_TYPE_U8, b.data(), 8, DM31_TYPE_U8, c.w, c.h, 0, 256), 0);
    EXPECT_EQ(b, std::vector<uint8_t>(64, 1)) << c.w << " x " << c.h;
  }
}

// Planar records in their planar view, all planes 16 x 4 apart from the ones named null.
struct Planes {
  uint8_t p[3][64];
  DM31_IMG r{};
  Planes(uint32_t fmt, std::initializer_list<int> missing) {
    for (int i = 0; i < 3; ++i) std::memset(p[i], 40 + 40 * i, sizeof p[i]);
    r.i32Width = 16, r.i32Height = 4, r.u32Format = fmt;
    for (int i = 0; i < 3; ++i) r.pi32Pitch[i] = 16, r.ppu8Plane[i] = p[i];
    for (int i : missing) r.ppu8Plane[i] = nullptr;
  }
};

TEST(RecordLimits, FormatTransferChecksSizesPitchesAndPlanesOnBothSides) {
  std::vector<uint8_t> bgrBytes(48 * 4, 90), out(16 * 4, 3);
  const auto bgr = [&](int32_t w, int32_t h, int32_t pitch) {
    DM31_IMG r{};
    r.i32Width = w, r.i32Height = h, r.u32Format = DM31_FMT_BGR, r.i32Pitch = pitch, r.pu8Data = bgrBytes.data();
    return r;
  };
  const auto chunky = [&](uint32_t f, int32_t pitch) {
    DM31_IMG r{};
    r.i32Width = 16, r.i32Height = 4, r.u32Format = f, r.i32Pitch = pitch, r.pu8Data = out.data();
    return r;
  };
  {  // a source width below 0, a destination pitch shorter than its row, a short source pitch
    DM31_IMG s = bgr(-2, 2, 48), d = chunky(DM31_FMT_YUYV, 32);
    d.i32Width = 4, d.i32Height = 2;
    EXPECT_EQ(DM31ImgFmtTrans(&s, &d), DM31_ERR_SIZE);
    s = bgr(16, 4, 48), d = chunky(DM31_FMT_Y, 4);
    EXPECT_EQ(DM31ImgFmtTrans(&s, &d), DM31_ERR_SIZE);
    s = bgr(16, 4, 47), d = chunky(DM31_FMT_Y, 16);
    EXPECT_EQ(DM31ImgFmtTrans(&s, &d), DM31_ERR_SIZE);
    s = bgr(16, 4, 48), d = chunky(DM31_FMT_YUYV, 31);
    EXPECT_EQ(DM31ImgFmtTrans(&s, &d), DM31_ERR_SIZE);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 3));
    d = chunky(DM31_FMT_Y, 16);  // the same pair with sound records converts
    EXPECT_EQ(DM31ImgFmtTrans(&s, &d), 0);
  }
  struct Case {
    uint32_t fmt;
    std::initializer_list<int> missing;
  };
  for (const Case& c : {Case{DM31_FMT_YUV420LP, {1}}, Case{DM31_FMT_YUV420VU, {1}}, Case{DM31_FMT_YUV420Planar, {2}},
                        Case{DM31_FMT_YUV444Planar, {1}}, Case{DM31_FMT_YUV422Planar, {1, 2}}}) {
    Planes pl(c.fmt, c.missing);
    std::vector<uint8_t> before(bgrBytes);
    DM31_IMG b = bgr(16, 4, 48);
    EXPECT_EQ(DM31ImgFmtTrans(&b, &pl.r), DM31_ERR_ARG) << std::hex << c.fmt;
    EXPECT_EQ(DM31ImgFmtTrans(&pl.r, &b), DM31_ERR_ARG) << std::hex << c.fmt;
    EXPECT_EQ(bgrBytes, before);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pl.p[i][0], 40 + 40 * i) << std::hex << c.fmt << " plane " << i;
  }
}

TEST(RecordLimits, PixelAccessTreatsAMissingChromaPlaneAsNotStored) {
  struct Case {
    uint32_t fmt;
    std::initializer_list<int> missing;
    uint32_t read, written;  // pixel (3, 1), plane k holding 40 + 40k; then after writing 0x0A0B0C
  };
  for (const Case& c : {Case{DM31_FMT_YUV420LP, {1}, 40u << 16, 0x0A0000u},
                        Case{DM31_FMT_YUV422LP, {1}, 40u << 16, 0x0A0000u},
                        Case{DM31_FMT_YUV420Planar, {1, 2}, 40u << 16, 0x0A0000u},
                        Case{DM31_FMT_YUV420Planar, {2}, (40u << 16) | (80u << 8), 0x0A0B00u},
                        Case{DM31_FMT_YUV444Planar, {1}, (40u << 16) | 120u, 0x0A000Cu}}) {
    Planes pl(c.fmt, c.missing);
    EXPECT_EQ(DM31ImgGetPixel(&pl.r, 3, 1), c.read) << std::hex << c.fmt;
    DM31ImgSetPixel(&pl.r, 3, 1, 0x0A0B0Cu);
    EXPECT_EQ(DM31ImgGetPixel(&pl.r, 3, 1), c.written) << std::hex << c.fmt;
  }
}

TEST(RecordLimits, ScalingWithFactorsPast64BitProductsSaturatesByTheRule) {
  struct Multi {
    uint32_t type;
    int8_t in[4];
    int64_t factor;
    int8_t out[4];
  };
  const int8_t u255 = static_cast<int8_t>(255);
  for (const Multi& c : {
           Multi{DM31_TYPE_U8, {2, 1, 0, u255}, INT64_MAX, {u255, u255, 0, u255}},
           Multi{DM31_TYPE_U8, {2, 1, 0, u255}, INT64_MIN, {0, 0, 0, 0}},
           Multi{DM31_TYPE_U8, {2, 1, 0, u255}, 65537, {u255, u255, 0, u255}},
           Multi{DM31_TYPE_I8, {2, -2, 1, 0}, INT64_MAX, {127, -128, 127, 0}},
           Multi{DM31_TYPE_I8, {-1, 1, 0, -128}, INT64_MIN, {127, -128, 0, 127}},
           Multi{DM31_TYPE_I8, {-1, 1, 0, 127}, int64_t{1} << 40, {-128, 127, 0, 127}},
           Multi{DM31_TYPE_I8, {-1, -3, 1, 127}, 128, {0, -1, 1, 64}},  // ordinary factors keep their rounding
       }) {
    int8_t d[4] = {9, 9, 9, 9};
    ASSERT_EQ(DM31ImgMulti(c.in, 4, c.type, d, 4, c.type, 4, 1, c.factor), 0);
    EXPECT_EQ(std::memcmp(d, c.out, 4), 0) << std::hex << c.type << std::dec << " factor " << c.factor << ": "
                                           << int{d[0]} << " " << int{d[1]} << " " << int{d[2]} << " " << int{d[3]};
  }
  struct Tune {
    uint32_t type;
    int8_t in[4];
    int64_t offset, gain;
    int8_t out[4];
  };
  for (const Tune& c : {
           Tune{DM31_TYPE_U8, {2, 1, 0, u255}, INT64_MAX, 1, {u255, u255, u255, u255}},
           Tune{DM31_TYPE_U8, {2, 1, 0, u255}, INT64_MIN, 1, {0, 0, 0, 0}},
           Tune{DM31_TYPE_U8, {2, 1, 0, u255}, 0, INT64_MAX, {u255, u255, 0, u255}},
           Tune{DM31_TYPE_U8, {2, 1, 0, u255}, INT64_MAX, INT64_MAX, {u255, u255, u255, u255}},
           Tune{DM31_TYPE_I8, {-1, 1, 0, 127}, 0, INT64_MIN, {127, -128, 0, -128}},
           Tune{DM31_TYPE_I8, {-1, 1, 0, 127}, INT64_MIN, INT64_MIN, {127, 127, 127, 127}},
           Tune{DM31_TYPE_I8, {-3, 5, 0, 127}, 1, 128, {-1, 3, 0, 64}},  // ordinary values truncate as before
       }) {
    int8_t d[4] = {9, 9, 9, 9};
    ASSERT_EQ(DM31ImgTune(c.in, 4, c.type, d, 4, c.type, 4, 1, c.offset, c.gain), 0);
    EXPECT_EQ(std::memcmp(d, c.out, 4), 0) << std::hex << c.type << std::dec << " offset " << c.offset << " gain "
                                           << c.gain << ": " << int{d[0]} << " " << int{d[1]} << " " << int{d[2]}
                                           << " " << int{d[3]};
  }
}

// An 8 x 8 block with margins 4 over an 8 x 8 image at (0, 0), inner elements distinct, margins 0.
struct MarginBlock {
  DM31_CB cb{};
  MarginBlock() {
    const int32_t size[2] = {8, 8};
    const QVL_RECT m = DM31SetRectExt(4);
    EXPECT_EQ(DM31CB_Init_Ex(nullptr, &cb, DM31_TYPE_U8, &m, size, 8, 8), 0);
    const DM31_B& b = cb.be.b;
    for (int y = 0; y < b.i32Height; ++y)
      for (int x = 0; x < b.i32Width; ++x)
        b.pu8Data[y * b.i32Pitch + x] = (y >= 4 && y < 12 && x >= 4 && x < 12) ? static_cast<uint8_t>(10 * y + x) : 0;
  }
  ~MarginBlock() { DM31CB_Release(nullptr, &cb); }
  std::vector<uint8_t> bytes() const {
    return {cb.be.b.pu8Data, cb.be.b.pu8Data + cb.be.b.i32Pitch * cb.be.b.i32Height};
  }
};

TEST(RecordLimits, AutoMirrorFillKeepsFarPushedEdgesAtTheBuffer) {
  // Any push of the right or bottom edge past the buffer's end fills as a push to exactly it.
  struct Case {
    int32_t extR, extB, sameR, sameB;
  };
  for (const Case c : {Case{INT32_MAX, 0, 4, 0}, Case{0, INT32_MAX, 0, 4}, Case{INT32_MAX, INT32_MAX, 4, 4},
                       Case{INT32_MAX - 11, 0, 4, 0}}) {
    MarginBlock far, near;
    DM31CB_AutoMirrorFill(&far.cb, c.extR, c.extB);
    DM31CB_AutoMirrorFill(&near.cb, c.sameR, c.sameB);
    EXPECT_EQ(far.bytes(), near.bytes()) << c.extR << ", " << c.extB;
    const int P = far.cb.be.b.i32Pitch;
    EXPECT_EQ(far.cb.be.b.pu8Data[4 * P + 0], far.cb.be.b.pu8Data[4 * P + 8]) << c.extR << ", " << c.extB;
    EXPECT_EQ(far.cb.be.b.pu8Data[0 * P + 4], far.cb.be.b.pu8Data[8 * P + 4]) << c.extR << ", " << c.extB;
  }
}

TEST(RecordLimits, LumaBlockShortcutsRefuseAMissingPlaneAndSkipFarPositions) {
  static uint8_t mk[64 * 64];
  std::memset(mk, 255, sizeof mk);
  DM31_MASK mask{};
  mask.pu8Data = mk, mask.i64Pitch = 64, mask.i64Width = 64, mask.i64Height = 64;
  struct Case {
    uint32_t fmt;
    int32_t pitch;
    bool data;
    int32_t x, y;
    int32_t expandRc, reduceRc;
  };
  const int32_t far = 1 << 30;
  for (const Case& c : {Case{DM31_FMT_YUYV, 128, false, 4, 4, DM31_ERR_ARG, DM31_ERR_ARG},
                        Case{DM31_FMT_UYVY, 128, false, 4, 4, DM31_ERR_ARG, DM31_ERR_ARG},
                        Case{DM31_FMT_YUV420Planar, 64, false, 4, 4, DM31_ERR_ARG, DM31_ERR_ARG},
                        Case{DM31_FMT_Y, 64, false, 4, 4, DM31_ERR_ARG, DM31_ERR_ARG},
                        Case{DM31_FMT_YUYV, 128, true, far, 0, 0, 0}, Case{DM31_FMT_YUYV, 128, true, 0, far, 0, 0},
                        Case{DM31_FMT_YUV420Planar, 64, true, far, far, 0, 0}}) {
    std::vector<uint8_t> pix(128 * 64 * 2, 33);
    DM31_IMG img{};
    img.i32Width = 64, img.i32Height = 64, img.u32Format = c.fmt, img.i32Pitch = c.pitch;
    img.pu8Data = c.data ? pix.data() : nullptr;
    DM31_CB cb{};
    const int32_t size[2] = {8, 8};
    const QVL_RECT m = DM31SetRectExt(2);
    ASSERT_EQ(DM31CB_Init_Ex(nullptr, &cb, DM31_TYPE_U8, &m, size, 32, 32), 0);
    std::memset(cb.be.b.pu8Data, 100, static_cast<size_t>(cb.be.b.i32Pitch) * cb.be.b.i32Height);
    DM31CB_OffSetValidRect(&cb, c.x, c.y);
    EXPECT_EQ(DM31ExpandYBlock(&img, &cb, 2, 2, &mask), c.expandRc) << std::hex << c.fmt << std::dec << " " << c.x;
    EXPECT_EQ(pix, std::vector<uint8_t>(pix.size(), 33)) << std::hex << c.fmt << std::dec << " " << c.x;
    if (c.data) {
      DM31CB_Release(nullptr, &cb);
      continue;
    }
    DM31CB_OffSetValidRect(&cb, 0, 0);
    EXPECT_EQ(DM31ReduceYBlock(nullptr, &cb, &img), c.reduceRc) << std::hex << c.fmt;
    const std::vector<uint8_t> block(cb.be.b.pu8Data,
                                     cb.be.b.pu8Data + static_cast<size_t>(cb.be.b.i32Pitch) * cb.be.b.i32Height);
    EXPECT_EQ(block, std::vector<uint8_t>(block.size(), 100)) << std::hex << c.fmt;
    DM31CB_Release(nullptr, &cb);
  }
}

TEST(RecordLimits, GrayResizeShrinkPositionsDoNotWrapForTallSources) {
  // 2^40 rows over one stored row (pitch 0): every output row must see that row with full
  // weight, although i x height x 256 passes 64 bits from output row 2^15 on.
  const uint8_t row[4] = {200, 200, 200, 200};
  const int64_t dh = 50000;
  std::vector<uint8_t> out(4 * dh, 1);
  GrayResize(row, 0, 4, int64_t{1} << 40, out.data(), 4, 4, dh, 1);
  int64_t wrong = 0;
  for (uint8_t v : out) wrong += v != 200;
  EXPECT_EQ(wrong, 0);
  // The nearest-row mode picks its row by i x height / rows, which passes 64 bits here.
  std::vector<uint8_t> near(4 * 16384, 1);
  GrayResize(row, 0, 4, int64_t{1} << 50, near.data(), 4, 4, 16384, 0);
  EXPECT_EQ(near, std::vector<uint8_t>(near.size(), 200));
}

TEST(RecordLimits, RoundingUpNearTheTopOfTheRangeHasNoAnswer) {
  EXPECT_EQ(DM31ImgAlign(DM31_FMT_YUYV, INT64_MAX), 0);
  EXPECT_EQ(DM31ImgAlign(DM31_FMT_Y8U4V4, INT64_MAX - 3), 0);
  EXPECT_EQ(DM31ImgAlign(DM31_FMT_Y8U4V4, INT64_MAX - 7), INT64_MAX - 7);
  EXPECT_EQ(DM31ImgAlign(DM31_FMT_YUV420LP, INT64_MAX - 3), INT64_MAX - 3);
  EXPECT_LT(DM31JMemLength(INT64_MAX - 2), 0) << "no length: allocation refuses it";
  EXPECT_EQ(DM31JMemLength(INT64_MAX - 3), INT64_MAX - 3);
}

TEST(RecordLimits, RgbLumaStoreAddressesPixelsPastTwoGigabytesInOneRow) {
  // One row whose last pixel lies past 2^31 bytes, in a reservation with 4 GB before the row;
  // the image is black and only the last luma is raised to white, so only its page is written.
  using Access = void (*)(uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t, int32_t);
  struct Case {
    Access access;
    int32_t bpp, w;
    std::vector<uint8_t> white;
  };
  for (const Case& c : {Case{DM31AccessLuminChannel_BGR888, 3, 715827884, {255, 255, 255}},
                        Case{DM31AccessLuminChannel_RGB888, 3, 715827884, {255, 255, 255}},
                        Case{DM31AccessLuminChannel_RGB565, 2, (1 << 30) + 1, {255, 255}}}) {
    const size_t pad = size_t{1} << 32, rowBytes = size_t(c.bpp) * size_t(c.w), bytes = pad + rowBytes + 4096;
    const size_t ybytes = static_cast<size_t>(c.w);
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* ymap = mmap(nullptr, ybytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED || ymap == MAP_FAILED) {
      if (map != MAP_FAILED) munmap(map, bytes);
      if (ymap != MAP_FAILED) munmap(ymap, ybytes);
      GTEST_SKIP() << "no address space for a reservation of " << (bytes + ybytes) << " bytes";
    }
    uint8_t* img = static_cast<uint8_t*>(map) + pad;
    uint8_t* Y = static_cast<uint8_t*>(ymap);
    Y[c.w - 1] = 255;
    c.access(img, 0, Y, c.w, c.w, 1, 0);
    const size_t last = size_t(c.bpp) * size_t(c.w - 1);
    EXPECT_EQ(std::vector<uint8_t>(img + last, img + last + c.bpp), c.white) << "bytes per pixel " << c.bpp;
    munmap(ymap, ybytes);
    munmap(map, bytes);
  }
}

// Packed 4:2:2 luma kernels on one row past 2^31 bytes (2^30 + 2 pixels), in a reservation with
// 4 GB before the row: the last pixel pair's luma sits 2^31 bytes in.
struct Packed422Row {
  using Reduce = int32_t (*)(const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                             uint8_t*, int32_t);
  using Expand = int32_t (*)(uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, const uint8_t*, int32_t,
                             int32_t, int32_t, const uint8_t*, int32_t, int32_t, int32_t);
  Reduce reduce;
  Expand expand;
  int y0, y1;  // luma bytes of a pair's first and second pixel
};

uint8_t* MapRowPastTwoGigabytes(int32_t w, size_t* bytes) {
  const size_t pad = size_t{1} << 32;
  *bytes = pad + 2 * size_t(w) + 4096;
  void* map = mmap(nullptr, *bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return map == MAP_FAILED ? nullptr : static_cast<uint8_t*>(map);
}

TEST(RecordLimits, PackedLumaReduceAndExpandAddressPixelsPastTwoGigabytesInOneRow) {
  const int32_t w = (1 << 30) + 2;
  const size_t lastPair = 2 * size_t(w - 2);  // byte offset of pixels w - 2 and w - 1
  for (const Packed422Row& c : {Packed422Row{DM31ReduceYBlock_YUYV, DM31ExpandYBlock_YUYV, 0, 2},
                                Packed422Row{DM31ReduceYBlock_UYVY, DM31ExpandYBlock_UYVY, 1, 3},
                                Packed422Row{DM31ReduceYBlock_Y1VY0U, DM31ExpandYBlock_Y1VY0U, 2, 0}}) {
    size_t bytes = 0;
    uint8_t* map = MapRowPastTwoGigabytes(w, &bytes);
    if (!map) GTEST_SKIP() << "no address space for a reservation of " << bytes << " bytes";
    uint8_t* img = map + (size_t{1} << 32);
    const int32_t W = w / 2;
    size_t coarseBytes = 0;
    uint8_t* coarse = MapRowPastTwoGigabytes(W, &coarseBytes);
    ASSERT_NE(coarse, nullptr);
    // Reduce: the last coarse pixel (W - 1) reads fine pixels w - 3 .. w - 1, all white.
    img[lastPair - 4 + c.y1] = img[lastPair + c.y0] = img[lastPair + c.y1] = 255;
    EXPECT_EQ(c.reduce(img, 0, w, 1, W - 1, W, 0, 1, coarse, 0), 0);
    EXPECT_EQ(coarse[W - 1], 255) << "luma byte " << c.y0;
    // Expand: the last pair takes the coarse pixel under a fully open mask cell.
    img[lastPair + c.y0] = img[lastPair + c.y1] = 0;
    coarse[W - 1] = 200;
    const uint8_t mask[2] = {0, 255};
    EXPECT_EQ(c.expand(img, 0, w - 2, w, 0, 1, coarse, 0, W, 1, mask, 2, 1 << 30, 1), 0);
    const int blended = ((0 - 200) * (256 - 255) + 256 * 200 + 128) >> 8;
    EXPECT_EQ(img[lastPair + c.y0], blended) << "luma byte " << c.y0;
    EXPECT_EQ(img[lastPair + c.y1], blended) << "luma byte " << c.y1;
    munmap(coarse, coarseBytes);
    munmap(map, bytes);
  }
}

// An odd row past 2^30 pixels: the last coarse pixel's right tap mirrors back into the row
// (2n - 2 - t passes 2^31 there).
TEST(RecordLimits, PackedLumaReduceMirrorsTheRightTapOfAnOddRowPastAGigapixel) {
  const int32_t w = (1 << 30) + 1, W = (w + 1) / 2;
  size_t bytes = 0, coarseBytes = 0;
  uint8_t* map = MapRowPastTwoGigabytes(w + 1, &bytes);
  if (!map) GTEST_SKIP() << "no address space for a reservation of " << bytes << " bytes";
  uint8_t* img = map + (size_t{1} << 32);
  uint8_t* coarse = MapRowPastTwoGigabytes(W, &coarseBytes);
  ASSERT_NE(coarse, nullptr);
  // Taps of coarse pixel W - 1: fine pixels w - 2, w - 1 and w, which mirrors to w - 2.
  img[2 * size_t(w - 2)] = 255;
  EXPECT_EQ(DM31ReduceYBlock_YUYV(img, 0, w, 1, W - 1, W, 0, 1, coarse, 0), 0);
  EXPECT_EQ(coarse[W - 1], (2 * 255 * 4 + 8) >> 4);
  munmap(coarse, coarseBytes);
  munmap(map, bytes);
}


// Rectangle forms of the reduce and expand: an area that starts 2^31 elements before its frame
// (the frame's offset passes int) is worked at the frame, and a coarse frame at 2^30 or past it,
// whose twice passes int, lies past every fine frame and leaves the buffers alone.
TEST(RecordLimits, RectReduceAndExpandTakeFrameOffsetsPastTwoGigabytes) {
  const size_t bytes = (size_t{1} << 31) + 4096, far = size_t{1} << 31;
  void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (map == MAP_FAILED) GTEST_SKIP() << "no address space for a reservation of " << bytes << " bytes";
  uint8_t* buf = static_cast<uint8_t*>(map);
  {  // a fine area from INT32_MIN to 8: the frame at 0 is 2^31 bytes in
    std::memset(buf + far, 255, 8);
    uint8_t coarse[4] = {1, 1, 1, 1};
    const QVL_RECT sa{INT32_MIN, 0, 8, 1}, da{0, 0, 4, 1};
    EXPECT_EQ(DM31ReduceRect(nullptr, buf, &sa, 16, &da, coarse, &da, 4, DM31_TYPE_U8), 0);
    EXPECT_EQ(std::vector<uint8_t>(coarse, coarse + 4), std::vector<uint8_t>(4, 255));
  }
  {  // a fine destination area from INT32_MIN: the coarse frame at 0 expands 2^31 bytes in
    std::memset(buf + far, 0, 32);
    const uint8_t coarse[4] = {100, 100, 100, 100};
    const QVL_RECT sa{0, 0, 4, 1}, da{INT32_MIN, 0, 8, 2}, region{0, 0, 8, 2};
    EXPECT_EQ(DM31ExpandRect(buf, &da, 16, &region, coarse, &sa, 4, DM31_TYPE_U8), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf + far, buf + far + 7), std::vector<uint8_t>(7, 100));
    EXPECT_EQ(std::vector<uint8_t>(buf + far + 16, buf + far + 23), std::vector<uint8_t>(7, 100));
  }
  {  // coarse frames at 2^30: nothing to reduce into or expand from
    uint8_t fine[16], coarse[16];
    std::memset(fine, 9, sizeof fine), std::memset(coarse, 9, sizeof coarse);
    const QVL_RECT sa{0, 0, INT32_MAX, 1}, da{1 << 30, 0, (1 << 30) + 2, 1};
    EXPECT_EQ(DM31ReduceRect(nullptr, fine, &sa, 16, &da, coarse, &da, 16, DM31_TYPE_U8), 0);
    const QVL_RECT csa{1 << 30, 0, (1 << 30) + 2, 1}, fda{INT32_MAX - 8, 0, INT32_MAX, 1}, region{INT32_MAX - 8, 0,
                                                                                                   INT32_MAX, 1};
    EXPECT_EQ(DM31ExpandRect(fine, &fda, 16, &region, coarse, &csa, 16, DM31_TYPE_U8), 0);
    EXPECT_EQ(std::vector<uint8_t>(fine, fine + 16), std::vector<uint8_t>(16, 9));
    EXPECT_EQ(std::vector<uint8_t>(coarse, coarse + 16), std::vector<uint8_t>(16, 9));
  }
  munmap(map, bytes);
}

}  // namespace
