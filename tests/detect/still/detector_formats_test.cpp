// The compiled-in tables on a photo given in each accepted frame format: the luma formats share
// one grey image and one skin mask, so they report the same faces, with tight or padded rows.
#include <gtest/gtest.h>

#include <vector>

#include "common/photo_frames.h"
#include "still_fixtures.h"

namespace {

using stilltest::Frame;
using stilltest::MakeFrame;
using stilltest::Scene;

// The photo's luma, with the chroma of each 2 x 2 block's first pixel over the whole block, so
// that 4:2:0 and 4:2:2 frames carry the same chroma samples; with neutralChroma every pixel is
// grey (U = V = 128), so an RGB frame made from it carries the luma exactly.
Scene PhotoScene(const nce::imageio::RgbImage& im, bool neutralChroma) {
  Scene s;
  s.w = im.width;
  s.h = im.height;
  const size_t n = static_cast<size_t>(s.w) * s.h;
  s.y.resize(n);
  s.u.resize(n);
  s.v.resize(n);
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      const uint8_t* p = im.pixel(x, y);
      const uint8_t* q = im.pixel(x & ~1, y & ~1);
      uint8_t Y, U, V, unused;
      nce::imageio::rgb_to_yuv(q[0], q[1], q[2], &unused, &U, &V);
      nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &unused, &unused);
      const size_t i = static_cast<size_t>(y) * s.w + x;
      s.y[i] = Y;
      s.u[i] = neutralChroma ? 128 : U;
      s.v[i] = neutralChroma ? 128 : V;
    }
  return s;
}

struct Faces {
  int32_t rc = -1, count = 0;
  std::vector<QVL_RECT> rects = std::vector<QVL_RECT>(10);
  std::vector<int32_t> codes = std::vector<int32_t>(10);
  bool operator==(const Faces& o) const {
    if (rc != o.rc || count != o.count) return false;
    for (int i = 0; i < count; ++i)
      if (codes[i] != o.codes[i] || rects[i].left != o.rects[i].left || rects[i].top != o.rects[i].top ||
          rects[i].right != o.rects[i].right || rects[i].bottom != o.rects[i].bottom)
        return false;
    return true;
  }
};

::std::ostream& operator<<(::std::ostream& os, const Faces& f) {
  os << "rc " << f.rc << ", " << f.count << " faces";
  for (int i = 0; i < f.count; ++i)
    os << " (" << f.rects[i].left << "," << f.rects[i].top << "," << f.rects[i].right << "," << f.rects[i].bottom
       << " code " << f.codes[i] << ")";
  return os;
}

Faces Detect(const Scene& sc, uint32_t fmt, int pad) {
  Faces out;
  FDHandle* h = nullptr;
  if (QFD_InitialFaceEngine(nullptr, &h, 8, 30, 10) != 0) return out;
  Frame f = MakeFrame(sc, fmt, pad);
  FaceDetectResult r{out.rects.data(), 0, out.codes.data()};
  out.rc = QFD_StillImageFaceDetection(nullptr, h, &f.f, &r, nullptr, nullptr);
  out.count = r.i32Count;
  QFD_UninitialFaceEngine(nullptr, h);
  return out;
}

// Odd crops too: the chroma of the last column or row has no partner there.
TEST(StillFormats, EveryFormatReportsTheFacesOfThePlanarFrame) {
  struct Case {
    const char* photo;
    int w, h;  // 0: the whole photo
  };
  for (const Case& c : {Case{"astronaut.png", 0, 0}, {"grace_hopper.jpg", 0, 0}, {"grace_hopper.jpg", 511, 509}}) {
    nce::imageio::RgbImage im = photo_frames::TestPhoto(c.photo);
    if (c.w) im = photo_frames::Crop(im, 0, 0, c.w, c.h);
    const Scene colour = PhotoScene(im, false), grey = PhotoScene(im, true);
    const Faces want = Detect(colour, 0x601, 0);
    ASSERT_EQ(want.rc, 0);
    ASSERT_GE(want.count, 1) << c.photo;
    for (uint32_t fmt : {0x601u, 0x603u, 0x801u, 0x802u, 0x803u, 0x501u})
      for (int pad : {0, 13})
        EXPECT_EQ(Detect(colour, fmt, pad), want) << c.photo << " " << c.w << "x" << c.h << " format " << std::hex << fmt
                                                   << std::dec << " pad " << pad;
    // An RGB frame's grey equals the luma only where the chroma is neutral.
    const Faces wantGrey = Detect(grey, 0x601, 0);
    for (int pad : {0, 13}) EXPECT_EQ(Detect(grey, 0x201, pad), wantGrey) << c.photo << " RGB pad " << pad;
  }
}

}  // namespace
