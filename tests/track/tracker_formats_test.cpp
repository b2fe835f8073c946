// The compiled-in tables on a photo given in each frame format of the tracker's family: formats
// that carry the same luma and chroma report the same faces, through the still entry and over
// video frames, with tight or padded rows.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "common/photo_frames.h"
#include "detect/still/photo_scene.h"
#include "detect/still/still_fixtures.h"
#include "norvale/qft.h"

namespace {

using stilltest::Frame;
using stilltest::MakeFrame;
using stilltest::PhotoScene;
using stilltest::Scene;

// The frame of any family format: the planar ones and 0x501 / 0x201 as the still detector's
// tests make them, the rest rearranged from the YUYV or BGR frame of the same scene.
Frame FormatFrame(const Scene& sc, uint32_t fmt, int pad) {
  if (fmt == 0x605) {
    Frame f = MakeFrame(sc, 0x601, pad);
    std::swap(f.f.ppu8Plane[1], f.f.ppu8Plane[2]);
    f.f.u32PixelArrayFormat = 0x605;
    return f;
  }
  if (fmt == 0x601 || fmt == 0x603 || (fmt >= 0x801 && fmt <= 0x803) || fmt == 0x501 || fmt == 0x201)
    return MakeFrame(sc, fmt, pad);
  const Frame bgr = MakeFrame(sc, 0x201), yuyv = MakeFrame(sc, 0x501);
  const int W = sc.w, H = sc.h, bpp = fmt == 0x302 ? 4 : (fmt == 0x204 ? 3 : 2), p = bpp * W + pad;
  Frame o;
  o.f = bgr.f;
  o.f.u32PixelArrayFormat = fmt;
  o.p0.assign(static_cast<size_t>(p) * H, 0xEE);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* s = &bgr.p0[static_cast<size_t>(y) * bgr.f.pi32Pitch[0] + 3 * x];
      const uint8_t* q = &yuyv.p0[static_cast<size_t>(y) * yuyv.f.pi32Pitch[0] + 2 * x];
      uint8_t* d = &o.p0[static_cast<size_t>(y) * p + bpp * x];
      switch (fmt) {
        case 0x204: d[0] = s[2]; d[1] = s[1]; d[2] = s[0]; break;
        case 0x302: d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 255; break;
        // Chroma before luma in each byte pair; 0x901 with every byte inverted.
        case 0x503: case 0xA01: d[0] = q[1]; d[1] = q[0]; break;
        case 0x901: d[0] = q[1] ^ 255; d[1] = q[0] ^ 255; break;
        default: {  // 0x101 red in the high bits, 0x105 blue
          const int r = s[2] >> 3, g = s[1] >> 2, b = s[0] >> 3;
          const int w = fmt == 0x101 ? (r << 11) | (g << 5) | b : (b << 11) | (g << 5) | r;
          d[0] = static_cast<uint8_t>(w & 255);
          d[1] = static_cast<uint8_t>(w >> 8);
        }
      }
    }
  o.f.pi32Pitch[0] = p;
  o.f.ppu8Plane[0] = o.p0.data();
  o.f.ppu8Plane[1] = o.f.ppu8Plane[2] = nullptr;
  return o;
}

struct Faces {
  int32_t rc = -1, count = 0, orientation = 0;
  std::vector<QVL_RECT> rects;
  bool operator==(const Faces& o) const {
    if (rc != o.rc || count != o.count || orientation != o.orientation) return false;
    for (int i = 0; i < count; ++i)
      if (rects[i].left != o.rects[i].left || rects[i].top != o.rects[i].top || rects[i].right != o.rects[i].right ||
          rects[i].bottom != o.rects[i].bottom)
        return false;
    return true;
  }
};

::std::ostream& operator<<(::std::ostream& os, const Faces& f) {
  os << "rc " << f.rc << ", " << f.count << " faces in orientation " << f.orientation;
  for (int i = 0; i < f.count; ++i)
    os << " (" << f.rects[i].left << "," << f.rects[i].top << "," << f.rects[i].right << "," << f.rects[i].bottom << ")";
  return os;
}

Faces Take(int32_t rc, const FaceTrackResult& r) {
  Faces f;
  f.rc = rc;
  f.count = r.count;
  f.orientation = r.count ? r.orientation : 0;
  f.rects.assign(r.rects, r.rects + r.count);
  return f;
}

// The still entry's faces, then those of the eighth video frame.
std::pair<Faces, Faces> Track(const Scene& sc, uint32_t fmt, int pad) {
  Frame f = FormatFrame(sc, fmt, pad);
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  const int32_t created = QFT_InitialFaceEngine(nullptr, &f.f, &res, &h, 7, 16, 4);
  if (created != 0) {
    Faces refused;
    refused.rc = created;
    return {refused, refused};
  }
  const Faces still = Take(QFT_StillImageFaceDetection(nullptr, h, &f.f, &res, nullptr, nullptr, nullptr, nullptr), res);
  int32_t rc = 0;
  for (int k = 0; k < 8; ++k) rc = QFT_FaceFeatureDetect(nullptr, h, &f.f, &res, 1, nullptr, nullptr, nullptr, nullptr);
  const Faces video = Take(rc, res);
  QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
  return {still, video};
}

// The still entry zooms every format to planar 4:2:0 first, so all of them agree there. Video
// frames test skin by format family (the planar in-pass test, the fine and coarse tests of the
// packed formats, the mono test), so formats agree within their family.
TEST(TrackerFormats, FormatsOfTheSamePixelsReportTheSameFaces) {
  struct Family {
    Family(std::initializer_list<uint32_t> f, bool g) : formats(f), grey(g) {}
    std::vector<uint32_t> formats;
    bool grey;  // RGB frames: a neutral scene, whose grey is the luma exactly
  };
  const Family families[] = {{{0x601, 0x605, 0x603, 0x801, 0x802, 0x803}, false},
                             {{0x501, 0x503, 0x901}, false},
                             {{0xA01}, false},
                             {{0x101, 0x105}, false},
                             {{0x201, 0x204, 0x302}, true}};
  for (const char* photo : {"astronaut.png", "grace_hopper.jpg"}) {
    const nce::imageio::RgbImage im = photo_frames::TestPhoto(photo);
    const Scene colour = PhotoScene(im, false), grey = PhotoScene(im, true);
    const Faces stillColour = Track(colour, 0x601, 0).first, stillGrey = Track(grey, 0x601, 0).first;
    ASSERT_EQ(stillColour.rc, 0);
    ASSERT_GE(stillColour.count, 1) << photo;
    for (const Family& fam : families) {
      const Scene& sc = fam.grey ? grey : colour;
      const auto first = Track(sc, fam.formats[0], 0);
      for (uint32_t fmt : fam.formats)
        for (int pad : {0, 13}) {
          SCOPED_TRACE(testing::Message() << photo << " format " << std::hex << fmt << std::dec << " pad " << pad);
          const auto got = Track(sc, fmt, pad);
          // 5-6-5 pixels are quantised: only their two orders are compared.
          if (fmt != 0x101 && fmt != 0x105) {
            EXPECT_EQ(got.first, fam.grey ? stillGrey : stillColour);
          }
          EXPECT_EQ(got.first, first.first);
          EXPECT_EQ(got.second, first.second);
        }
    }
  }
}

}  // namespace
