// The compiled-in tables on a photo given in each accepted frame format: the luma formats share
// one grey image and one skin mask, so they report the same faces, with tight or padded rows.
#include <gtest/gtest.h>

#include <vector>

#include "common/photo_frames.h"
#include "photo_scene.h"
#include "still_fixtures.h"

namespace {

using stilltest::Frame;
using stilltest::MakeFrame;
using stilltest::PhotoScene;
using stilltest::Scene;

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
