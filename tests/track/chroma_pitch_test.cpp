// The chroma planes of I420 (and its swapped twin) and 4:2:2 planar frames, each at a pitch of its
// own: every plane is read with its own pitch, so the faces found are those of the same picture
// with equal pitches, and planes allocated to their exact size are never read past. A V pitch too
// small for a row, or negative, is refused as a U pitch is.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/portraits.h"
#include "norvale/qft.h"
#include "tools/imageio/image_io.h"

namespace {

using portraits::Holds;
using portraits::kPhotos;
using portraits::Photo;

nce::imageio::RgbImage ReadPhoto(const std::string& file) {
  nce::imageio::RgbImage im;
  std::string err;
  EXPECT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + file, &im, &err)) << err;
  return im;
}

// Every `shrink`-th pixel of the photo, even-sized.
nce::imageio::RgbImage Shrunk(const nce::imageio::RgbImage& im, int shrink) {
  nce::imageio::RgbImage out;
  out.width = (im.width / shrink) & ~1;
  out.height = (im.height / shrink) & ~1;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      std::copy_n(im.pixel(x * shrink, y * shrink), 3, out.rgb.begin() + (static_cast<size_t>(y) * out.width + x) * 3);
  return out;
}

// Each plane in an allocation of exactly pitch x rows bytes; the bytes between a row's samples
// and the next row hold a colour far from skin, so a row read at the wrong pitch shows.
struct Planes {
  std::vector<uint8_t> y, u, v;
  QSVL_OFFSCREEN off{};
};

Planes MakePlanes(const nce::imageio::RgbImage& im, uint32_t fmt, int32_t uPitch, int32_t vPitch) {
  const int W = im.width, H = im.height, ch = fmt == QSVL_FMT_YUV422H ? H : H / 2;
  Planes p;
  p.y.resize(static_cast<size_t>(W) * H);
  p.u.assign(static_cast<size_t>(uPitch) * ch, 255);
  p.v.assign(static_cast<size_t>(vPitch) * ch, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* c = im.pixel(x, y);
      uint8_t Y, U, V;
      nce::imageio::rgb_to_yuv(c[0], c[1], c[2], &Y, &U, &V);
      p.y[static_cast<size_t>(y) * W + x] = Y;
      const int cy = fmt == QSVL_FMT_YUV422H ? y : y / 2;
      if ((x & 1) == 0 && (fmt == QSVL_FMT_YUV422H || (y & 1) == 0)) {
        p.u[static_cast<size_t>(cy) * uPitch + x / 2] = U;
        p.v[static_cast<size_t>(cy) * vPitch + x / 2] = V;
      }
    }
  p.off.u32PixelArrayFormat = fmt;
  p.off.i32Width = W;
  p.off.i32Height = H;
  p.off.pi32Pitch[0] = W;
  p.off.ppu8Plane[0] = p.y.data();
  // The swapped layout carries V in plane 1 and U in plane 2, each with its own pitch.
  const bool swapped = fmt == QSVL_FMT_I420_SWAPPED;
  p.off.ppu8Plane[swapped ? 2 : 1] = p.u.data();
  p.off.pi32Pitch[swapped ? 2 : 1] = uPitch;
  p.off.ppu8Plane[swapped ? 1 : 2] = p.v.data();
  p.off.pi32Pitch[swapped ? 1 : 2] = vPitch;
  return p;
}

struct Faces {
  std::vector<std::vector<QVL_RECT>> frames;  // the boxes of each preview frame
  std::vector<QVL_RECT> still;                // the still entry's boxes
};

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

bool SameBoxes(const std::vector<QVL_RECT>& a, const std::vector<QVL_RECT>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].left != b[i].left || a[i].top != b[i].top || a[i].right != b[i].right || a[i].bottom != b[i].bottom) return false;
  return true;
}

// Preview frames through every search mode, then the still entry on a fresh engine.
Faces Track(const Planes& p) {
  Faces r;
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  EXPECT_EQ(QFT_InitialFaceEngine(nullptr, &p.off, &res, &h, 7, 16, 4), 0);
  if (!h) return r;
  QFT_SetTrackingFrameNumber(h, 5);
  for (int i = 0; i < 24; ++i) {
    EXPECT_LE(QFT_FaceFeatureDetect(nullptr, h, &p.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
    r.frames.emplace_back(res.rects, res.rects + res.count);
  }
  QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
  EXPECT_EQ(QFT_InitialFaceEngine(nullptr, &p.off, &res, &h, 7, 16, 4), 0);
  if (!h) return r;
  EXPECT_EQ(QFT_StillImageFaceDetection(nullptr, h, &p.off, &res, nullptr, nullptr, nullptr, nullptr), 0);
  r.still.assign(res.rects, res.rects + res.count);
  QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
  return r;
}

TEST(TrackerChromaPitch, EachChromaPlaneIsReadWithItsOwnPitch) {
  const Photo& photo = kPhotos[1];
  const nce::imageio::RgbImage full = ReadPhoto(photo.file);
  ASSERT_GT(full.width, 0);
  // 512 x 600 zooms the chroma; 256 x 300 (longer side at most 320) copies the I420 regions.
  for (int shrink : {1, 2}) {
    const nce::imageio::RgbImage im = shrink == 1 ? full : Shrunk(full, shrink);
    const int32_t cw = im.width / 2;
    for (uint32_t fmt : {QSVL_FMT_I420, QSVL_FMT_I420_SWAPPED, QSVL_FMT_YUV422H}) {
      const Faces ref = Track(MakePlanes(im, fmt, cw, cw));
      int withFace = 0;
      for (const auto& boxes : ref.frames) withFace += !boxes.empty();
      ASSERT_GT(withFace, 0) << std::hex << fmt << std::dec << " shrink " << shrink;
      if (shrink == 1) {
        ASSERT_EQ(ref.still.size(), 1u) << std::hex << fmt;
        EXPECT_TRUE(Holds(ref.still[0], photo.leftEye) && Holds(ref.still[0], photo.mouth)) << std::hex << fmt;
      }
      struct Case {
        int32_t u, v;
      };
      for (const Case c : {Case{cw + 40, cw}, Case{cw, cw + 40}, Case{cw + 40, cw + 40}, Case{cw + 1, cw + 3}}) {
        const Faces got = Track(MakePlanes(im, fmt, c.u, c.v));
        const std::string what = "format " + Hex(fmt) + " shrink " + std::to_string(shrink) + " U pitch " +
                                 std::to_string(c.u) + " V pitch " + std::to_string(c.v);
        ASSERT_EQ(got.frames.size(), ref.frames.size()) << what;
        for (size_t i = 0; i < ref.frames.size(); ++i) EXPECT_TRUE(SameBoxes(got.frames[i], ref.frames[i])) << what << " frame " << i;
        EXPECT_TRUE(SameBoxes(got.still, ref.still)) << what << " still";
      }
    }
  }
}

TEST(TrackerChromaPitch, VPitchTooSmallOrNegativeIsRefusedLikeTheUPitch) {
  const int W = 320, H = 240, cw = W / 2;
  const nce::imageio::RgbImage im = [&] {
    nce::imageio::RgbImage g;
    g.width = W;
    g.height = H;
    g.rgb.assign(static_cast<size_t>(W) * H * 3, 128);
    return g;
  }();
  struct Case {
    int32_t u, v;
    int32_t rc;
  };
  const Case cases[] = {
      {cw, cw, 0}, {cw, cw - 1, 2}, {cw - 1, cw, 2}, {cw, -cw, 2}, {-cw, cw, 2}, {cw, 0, 2},
  };
  for (uint32_t fmt : {QSVL_FMT_I420, QSVL_FMT_I420_SWAPPED, QSVL_FMT_YUV422H}) {
    for (const Case& c : cases) {
      Planes p = MakePlanes(im, fmt, cw, cw);
      p.off.pi32Pitch[1] = fmt == QSVL_FMT_I420_SWAPPED ? c.v : c.u;
      p.off.pi32Pitch[2] = fmt == QSVL_FMT_I420_SWAPPED ? c.u : c.v;
      FaceTrackResult res{};
      TrackEngineHandle* h = nullptr;
      ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &p.off, &res, &h, 7, 16, 4), 0);
      const std::string what = "format " + Hex(fmt) + " U pitch " + std::to_string(c.u) + " V pitch " + std::to_string(c.v);
      EXPECT_EQ(QFT_FaceFeatureDetect(nullptr, h, &p.off, &res, 1, nullptr, nullptr, nullptr, nullptr), c.rc) << what;
      EXPECT_EQ(QFT_StillImageFaceDetection(nullptr, h, &p.off, &res, nullptr, nullptr, nullptr, nullptr), c.rc) << what;
      QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
    }
  }
}

}  // namespace
