// Combined skin beauty on the worker pool against one thread, for set masks of every integer
// scale (odd ones, frames whose last band is cut short or whose width is two past a multiple
// of four, masks taller than the frame) over the layouts with their own loops and the
// shared-chroma accessor layout, and a scale so large that the weight table's size would not
// fit 64 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qdm_fixture.h"
#include "skin/qdm_internal.h"

namespace {

using namespace qdmtest;

// A frame of random bytes in one QDM layout; every plane owns padded rows.
struct RawFrame {
  std::vector<uint8_t> p[3];
  QDM_IMG img{};
  RawFrame(uint32_t index, int w, int h, uint32_t seed) {
    img.i32Width = w, img.i32Height = h, img.u32FormatIndex = index;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto plane = [&](int k, int pitch, int rows) {
      p[k].resize(size_t(pitch) * rows);
      img.pi32Pitch[k] = pitch;
    };
    switch (index) {
      case QDM_IDX_YUYV:
      case QDM_IDX_UYVY:
      case QDM_IDX_Y1VY0U:
        p[0].resize(size_t(2 * w + 4) * h);
        img.i32Pitch = 2 * w + 4;
        break;
      case QDM_IDX_YUV422Planar: plane(0, w + 4, h), plane(1, cw + 4, h), plane(2, cw + 4, h); break;
      case QDM_IDX_YUV420Planar: plane(0, w + 4, h), plane(1, cw + 4, ch), plane(2, cw + 4, ch); break;
      case QDM_IDX_YUV420LP:
      case QDM_IDX_YUV420VU: plane(0, w + 4, h), plane(1, 2 * cw + 4, ch); break;
      default: plane(0, w + 4, h), plane(1, 2 * cw + 4, h); break;  // 4:2:2 semi-planar
    }
    std::mt19937 rng(seed);
    for (auto& v : p)
      for (auto& b : v) b = static_cast<uint8_t>(30 + rng() % 200);
    if (p[1].empty()) {  // packed: i32Pitch and pu8Data share the plane fields
      img.pu8Data = p[0].data();
    } else {
      for (int k = 0; k < 3; ++k) img.ppu8Plane[k] = p[k].empty() ? nullptr : p[k].data();
    }
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> all;
    for (const auto& v : p) all.insert(all.end(), v.begin(), v.end());
    return all;
  }
};

// A set mask with empty first rows and column, so the grown rectangle starts inside the frame;
// its upper rows end two columns short of the right edge, so the strips' rectangles differ.
std::vector<uint8_t> SetMask(QdmSkinCtx* c, int mw, int mh) {
  std::vector<uint8_t> m(size_t(mw) * mh);
  for (int y = 0; y < mh; ++y)
    for (int x = 0; x < mw; ++x)
      m[size_t(y) * mw + x] = (y > mh / 5 && x > 0 && (y > mh / 2 || x < mw - 2)) ? (y * 37 + x * 11) % 256 : 0;
  QDM_IMG mi{};
  mi.i32Width = mw, mi.i32Height = mh, mi.i32Pitch = mw, mi.pu8Data = m.data();
  EXPECT_EQ(QDM_SkinMaskSet(c, &mi), 0);
  return m;
}

// The frame bytes after the beauty, in place or into a second frame, on the pool or not.
std::vector<uint8_t> Beautify(QdmSkinCtx* c, uint32_t index, int w, int h, bool threads, bool inPlace) {
  RawFrame src(index, w, h, 7), dst(index, w, h, 99);
  QDM_EnableMultiThread(c, threads);
  DM31_IMG s = QDM_TransToInteriorImgFmt(&src.img), d = QDM_TransToInteriorImgFmt(&dst.img);
  EXPECT_EQ(DM31SkinBeautyByMask(c, &s, inPlace ? &s : &d), 0);
  return inPlace ? src.Bytes() : dst.Bytes();
}

TEST(SkinBeautyStrips, PoolGivesTheOneThreadBytesAtEveryScale) {
  struct Size {
    int w, h;
    bool chromaPerTwoRows;  // frames of odd height only without 4:2:0 chroma
  };
  const uint32_t layouts[] = {QDM_IDX_YUYV,         QDM_IDX_UYVY,     QDM_IDX_Y1VY0U,   QDM_IDX_YUV422Planar,
                              QDM_IDX_YUV420Planar, QDM_IDX_YUV420LP, QDM_IDX_YUV420VU, QDM_IDX_YUV422LP};
  for (uint32_t index : layouts) {
    const bool c420 = index == QDM_IDX_YUV420Planar || index == QDM_IDX_YUV420LP || index == QDM_IDX_YUV420VU;
    for (const Size sz : {Size{96, 96, true}, Size{90, 90, true}, Size{64, 79, false}})
      for (int scale : {1, 2, 3, 4, 5, 8})
        for (int rowsCase = 0; rowsCase < 4; ++rowsCase) {  // mask shorter than, covering, taller than the frame
          if (c420 && !sz.chromaPerTwoRows) continue;
          const int fit = sz.h / scale, mw = sz.w / scale;
          const int mh = rowsCase == 0 ? fit - 1 : rowsCase == 1 ? fit : rowsCase == 2 ? fit + 3 : 2 * fit + 2;
          if (sz.w / mw != scale || mh < 1) continue;
          Ctx c;
          RawFrame probe(index, sz.w, sz.h, 7);
          ASSERT_EQ(ResetOne(c, &probe.img, QVL_RECT{0, 0, sz.w, sz.h}), 0);
          SetMask(c, mw, mh);
          ASSERT_EQ(c.c->scale, scale);
          QDM_SetSkinComplexionLevel(c, 70, 80);
          for (bool inPlace : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "layout " << index << " " << sz.w << "x" << sz.h << " scale " << scale
                                              << " mask rows " << mh << " in place " << inPlace);
            const auto one = Beautify(c, index, sz.w, sz.h, false, inPlace);
            const auto pool = Beautify(c, index, sz.w, sz.h, true, inPlace);
            ASSERT_EQ(one.size(), pool.size());
            size_t differ = 0;
            for (size_t i = 0; i < one.size(); ++i) differ += one[i] != pool[i];
            EXPECT_EQ(differ, 0u);
            if (inPlace) {
              EXPECT_NE(one, RawFrame(index, sz.w, sz.h, 7).Bytes());  // the skin did change
            }
          }
        }
  }
}

// A frame header 2^30 pixels wide and a 1x1 mask give scale 2^30: every interpolated weight is
// 0, so the beauty leaves the frame's pixels as they are (copied over two images).
TEST(SkinBeautyStrips, HugeScaleWeighsEveryPixelZero) {
  for (bool threads : {false, true}) {
    SCOPED_TRACE(threads);
    Ctx c;
    uint8_t header[64] = {};
    QDM_IMG wide{};
    wide.i32Width = 1 << 30, wide.i32Height = 8, wide.u32FormatIndex = QDM_IDX_YUYV;
    wide.i32Pitch = INT32_MAX, wide.pu8Data = header;
    ASSERT_EQ(ResetOne(c, &wide, QVL_RECT{0, 0, 8, 8}), 0);
    uint8_t one = 200;
    QDM_IMG mi{};
    mi.i32Width = mi.i32Height = mi.i32Pitch = 1, mi.pu8Data = &one;
    ASSERT_EQ(QDM_SkinMaskSet(c, &mi), 0);
    ASSERT_EQ(c.c->scale, int64_t{1} << 30);
    QDM_SetSkinComplexionLevel(c, 70, 80);
    QDM_EnableMultiThread(c, threads);
    RawFrame src(QDM_IDX_YUYV, 8, 8, 3), dst(QDM_IDX_YUYV, 8, 8, 4);
    const auto before = src.Bytes();
    DM31_IMG s = QDM_TransToInteriorImgFmt(&src.img), d = QDM_TransToInteriorImgFmt(&dst.img);
    ASSERT_EQ(DM31SkinBeautyByMask(c, &s, &s), 0);
    EXPECT_EQ(src.Bytes(), before);
    ASSERT_EQ(DM31SkinBeautyByMask(c, &s, &d), 0);
    for (int y = 0; y < 8; ++y)  // the rows' 16 pixel bytes; the pitch padding differs
      for (int i = 0; i < 16; ++i) EXPECT_EQ(dst.p[0][size_t(y) * 20 + i], before[size_t(y) * 20 + i]) << y << "," << i;
  }
}

}  // namespace

namespace {

// A YUYV frame beautified from rows [0, 96) of one buffer into rows [shift, shift + 96) of the
// same buffer, or from and into separate copies of those rows; the dst rows after the call.
std::vector<uint8_t> BeautifyShifted(int shift, bool sharedBuffer, bool threads) {
  const int W = 96, H = 96, pitch = 2 * W + 4;
  std::vector<uint8_t> a(size_t(pitch) * (H + 16));
  std::mt19937 rng(5);
  for (auto& b : a) b = static_cast<uint8_t>(30 + rng() % 200);
  std::vector<uint8_t> b = a;
  uint8_t* dstRows = (sharedBuffer ? a.data() : b.data()) + size_t(shift) * pitch;
  QDM_IMG src{};
  src.i32Width = W, src.i32Height = H, src.u32FormatIndex = QDM_IDX_YUYV, src.i32Pitch = pitch, src.pu8Data = a.data();
  QDM_IMG dst = src;
  dst.pu8Data = dstRows;
  Ctx c;
  EXPECT_EQ(ResetOne(c, &src, QVL_RECT{0, 0, W, H}), 0);
  SetMask(c, W / 4, H / 4);
  QDM_SetSkinComplexionLevel(c, 70, 80);
  QDM_EnableMultiThread(c, threads);
  DM31_IMG s = QDM_TransToInteriorImgFmt(&src), d = QDM_TransToInteriorImgFmt(&dst);
  EXPECT_EQ(DM31SkinBeautyByMask(c, &s, &d), 0);
  return std::vector<uint8_t>(dstRows, dstRows + size_t(pitch) * H);
}

}  // namespace

// A destination a few rows below or above the source in the same buffer gets the bytes a
// separate destination gets, on one thread and on the pool.
TEST(SkinBeautyStrips, DestinationOverlappingTheSourceGetsTheSeparateDestinationsBytes) {
  for (int shift : {4, 9}) {
    for (bool threads : {false, true}) {
      SCOPED_TRACE(testing::Message() << "shift " << shift << " threads " << threads);
      for (int run = 0; run < (threads ? 6 : 1); ++run)
        EXPECT_EQ(BeautifyShifted(shift, true, threads), BeautifyShifted(shift, false, threads)) << "run " << run;
    }
  }
}
