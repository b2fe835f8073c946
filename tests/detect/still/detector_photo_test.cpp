// The compiled-in tables on real photos through QFD_*: the face of each portrait, upright and
// turned by 90, 180 and 270 degrees with the matching orientation code, and none in a scene
// without people.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "still_fixtures.h"
#include "tools/imageio/image_io.h"
#include "common/photo_frames.h"
#include "common/portraits.h"
#include "common/sweep_random.h"

namespace {

using portraits::Holds;
using portraits::kPhotos;
using portraits::Photo;
using portraits::Pt;

using nce::imageio::RgbImage;
using photo_frames::Nv21;
using photo_frames::ToNv21;
using photo_frames::Turn;
using photo_frames::TurnImage;

struct Found {
  int32_t rc = -1;
  std::vector<QVL_RECT> rects = std::vector<QVL_RECT>(10);
  std::vector<int32_t> codes = std::vector<int32_t>(10);
  int32_t count = 0;
};

// orientMode 8 searches all four orientations (the capture road's setting); 3..6 only orientation
// 1..4.
Found Detect(const RgbImage& im, int32_t orientMode = 8) {
  Found out;
  FDHandle* h = nullptr;
  if (QFD_InitialFaceEngine(nullptr, &h, orientMode, 30, 10) != 0) return out;
  Nv21 n = ToNv21(im);
  FaceDetectResult r{out.rects.data(), 0, out.codes.data()};
  out.rc = QFD_StillImageFaceDetection(nullptr, h, &n.f, &r, nullptr, nullptr);
  out.count = r.i32Count;
  QFD_UninitialFaceEngine(nullptr, h);
  return out;
}

// A reported face with the code that holds both eyes and the mouth and is no wider than four eye
// distances (a box around the whole portrait says nothing about where the face is).
bool FoundFace(const Found& f, const Photo& p, const RgbImage& im, int o) {
  const int eyes = p.rightEye.x - p.leftEye.x;
  for (int i = 0; i < f.count; ++i) {
    const QVL_RECT& r = f.rects[i];
    bool holds = f.codes[i] == o && r.right - r.left <= 4 * eyes;
    for (Pt q : {p.leftEye, p.rightEye, p.mouth}) holds = holds && Holds(r, Turn(q, im.width, im.height, o));
    if (holds) return true;
  }
  return false;
}

class StillPhotoFaces : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + photo().file, &im_, &err)) << err;
    turned_ = TurnImage(im_, orientation());
  }
  const Photo& photo() const { return kPhotos[std::get<0>(GetParam())]; }
  int orientation() const { return std::get<1>(GetParam()); }
  RgbImage im_, turned_;
};

class StillPhotoFacesGiven : public StillPhotoFaces {};

TEST_P(StillPhotoFacesGiven, FoundWithItsCodeWhenTheOrientationIsGiven) {
  const Found f = Detect(turned_, 2 + orientation());
  ASSERT_EQ(f.rc, 0);
  EXPECT_TRUE(FoundFace(f, photo(), im_, orientation())) << photo().file << " orientation " << orientation();
}

// The full aim of the capture setting: exactly one face, also on turned portraits.
TEST_P(StillPhotoFaces, ExactlyTheOneFaceWithItsCodeWhenAllOrientationsAreSearched) {
  const Found f = Detect(turned_);
  ASSERT_EQ(f.rc, 0);
  ASSERT_EQ(f.count, 1) << photo().file << " orientation " << orientation();
  EXPECT_TRUE(FoundFace(f, photo(), im_, orientation()));
}

INSTANTIATE_TEST_SUITE_P(Photos, StillPhotoFaces, ::testing::Combine(::testing::Values(0, 1), ::testing::Values(1, 2, 3, 4)));
INSTANTIATE_TEST_SUITE_P(Photos, StillPhotoFacesGiven,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(1, 2, 3, 4)));

TEST(StillPhotoUpright, FoundWhenAllOrientationsAreSearched) {
  for (const Photo& p : kPhotos) {
    RgbImage im;
    std::string err;
    ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + p.file, &im, &err)) << err;
    const Found f = Detect(im);
    ASSERT_EQ(f.rc, 0);
    EXPECT_TRUE(FoundFace(f, p, im, 1)) << p.file;
  }
}

TEST(StillPhotoNoFaces, ASceneWithoutPeopleGivesNone) {
  const std::string path = std::string(NCE_SHARED_DATA_DIR) + "/nonfaces/114740.jpg";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared data absent";
  RgbImage im;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(path, &im, &err)) << err;
  const Found f = Detect(im);
  ASSERT_EQ(f.rc, 0);
  EXPECT_EQ(f.count, 0);
}

// A small face, a little turned, in a sports scene (548 x 342, the eyes 13 pixels apart), upright
// and turned by each quarter turn. The blurred crowd behind may give a box too: it holds
// spectators' heads.
TEST(StillPhotoSmallFace, ThePlayersFaceIsFound) {
  const std::string path = std::string(NCE_SHARED_DATA_DIR) + "/photos/messi5.jpg";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared data absent";
  RgbImage im;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(path, &im, &err)) << err;
  const Photo p{"", {238, 109}, {251, 107}, {244, 125}};
  for (int o = 1; o <= 4; ++o) {
    const Found f = Detect(TurnImage(im, o));
    ASSERT_EQ(f.rc, 0);
    EXPECT_TRUE(FoundFace(f, p, im, o)) << "turn " << o;
  }
}

// Faces from another collection than the one the tables were trained on: 100 grey 25 x 25 face
// crops and 100 crops without a face, each with its edges repeated by 12 pixels and enlarged four
// times (196 x 196), upright and turned. A face is found when a box with the turn's code holds the
// crop's middle and is half to one and a half crops wide.
TEST(StillOtherCollection, FindsTheFaceCropsInEachTurnAndNothingInTheOthers) {
  const std::string path = std::string(NCE_SHARED_DATA_DIR) + "/lfw_subset.npy";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "shared data absent";
  constexpr int kCrops = 200, kSide = 25, kPad = 12, kZoom = 4, kOut = (kSide + 2 * kPad) * kZoom;
  std::vector<double> v(static_cast<size_t>(kCrops) * kSide * kSide);
  {
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char head[80];
    const bool read = std::fread(head, 1, sizeof head, f) == sizeof head &&
                      std::fread(v.data(), sizeof(double), v.size(), f) == v.size();
    std::fclose(f);
    ASSERT_TRUE(read);
    // Version 1 header of 70 bytes: little-endian doubles, row-major, (200, 25, 25).
    const std::string h(head, sizeof head);
    ASSERT_EQ(h.compare(0, 6, "\x93NUMPY"), 0);
    ASSERT_NE(h.find("'<f8'"), std::string::npos);
    ASSERT_NE(h.find("'fortran_order': False"), std::string::npos);
    ASSERT_NE(h.find("(200, 25, 25)"), std::string::npos);
  }
  int faces[5] = {}, others[5] = {};
  std::string missed[5];
  for (int k = 0; k < kCrops; ++k) {
    const double* c = v.data() + static_cast<size_t>(k) * kSide * kSide;
    auto at = [&](int y, int x) { return c[std::clamp(y - kPad, 0, kSide - 1) * kSide + std::clamp(x - kPad, 0, kSide - 1)]; };
    RgbImage im;
    im.width = im.height = kOut;
    im.rgb.resize(static_cast<size_t>(kOut) * kOut * 3);
    for (int y = 0; y < kOut; ++y)
      for (int x = 0; x < kOut; ++x) {
        const double fy = (y + 0.5) / kZoom - 0.5, fx = (x + 0.5) / kZoom - 0.5;
        const int y0 = static_cast<int>(std::floor(fy)), x0 = static_cast<int>(std::floor(fx));
        const double wy = fy - y0, wx = fx - x0;
        const double g = (at(y0, x0) * (1 - wx) + at(y0, x0 + 1) * wx) * (1 - wy) +
                         (at(y0 + 1, x0) * (1 - wx) + at(y0 + 1, x0 + 1) * wx) * wy;
        std::memset(im.rgb.data() + (static_cast<size_t>(y) * kOut + x) * 3,
                    static_cast<int>(std::lround(std::clamp(g, 0.0, 1.0) * 255)), 3);
      }
    for (int o = 1; o <= 4; ++o) {
      const Found f = Detect(TurnImage(im, o));
      ASSERT_EQ(f.rc, 0) << k << " turn " << o;
      if (k >= 100) {
        others[o] += f.count > 0;
        continue;
      }
      const Pt mid{kOut / 2, kOut / 2};
      const int crop = kSide * kZoom;
      bool found = false;
      for (int i = 0; i < f.count; ++i) {
        const int side = f.rects[i].right - f.rects[i].left;
        found = found || (f.codes[i] == o && Holds(f.rects[i], mid) && side >= crop / 2 && side <= 3 * crop / 2);
      }
      faces[o] += found;
      if (!found) missed[o] += " " + std::to_string(k);
    }
  }
  // Now 99, 99, 98 and 96 found (the misses are boxes of another turn over the face), and one box
  // on the crops without a face, in the half turn; the margins allow for a retraining.
  for (int o = 1; o <= 4; ++o) {
    EXPECT_GE(faces[o], o == 1 ? 95 : 90) << "turn " << o << ", missed:" << missed[o];
    EXPECT_LE(others[o], 2) << "turn " << o;
  }
}

// A call's result as text: its code, then box and code of each face.
std::string Answer(FDHandle* h, const QSVL_OFFSCREEN& f, int limit) {
  std::vector<QVL_RECT> rects(static_cast<size_t>(limit));
  std::vector<int32_t> codes(static_cast<size_t>(limit));
  FaceDetectResult r{rects.data(), 0, codes.data()};
  std::string a = std::to_string(QFD_StillImageFaceDetection(nullptr, h, &f, &r, nullptr, nullptr)) + ":";
  for (int i = 0; i < r.i32Count; ++i)
    a += " " + std::to_string(rects[i].left) + "," + std::to_string(rects[i].top) + "," + std::to_string(rects[i].right) +
         "," + std::to_string(rects[i].bottom) + "," + std::to_string(codes[i]);
  return a;
}

// A W x H frame of one layout cut from the middle of a photo.
stilltest::Frame PhotoFrame(const RgbImage& photo, int W, int H, uint32_t fmt, int pad) {
  const RgbImage im = photo_frames::CentredSquare(photo, W, H);
  stilltest::Scene sc;
  sc.w = W;
  sc.h = H;
  sc.y.resize(static_cast<size_t>(W) * H);
  sc.u.resize(sc.y.size());
  sc.v.resize(sc.y.size());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* c = im.pixel(x, y);
      const size_t i = static_cast<size_t>(y) * W + x;
      nce::imageio::rgb_to_yuv(c[0], c[1], c[2], &sc.y[i], &sc.u[i], &sc.v[i]);
    }
  return stilltest::MakeFrame(sc, fmt, pad);
}

// What a host may hand the detector: any orientation mode, scale parameter and face limit, frames
// from one pixel to wider than a preview, odd sizes and padded rows, in every layout, with a
// portrait stretched into them. Each call answers 0 or 2, reports at most the limit, and every box
// lies in the frame; the planes are exact buffers, so the sanitizers see any stray access.
// Each call starts afresh: a detector's second call on a frame answers as its first did. In this
// cut of the portrait a face candidate sits at the top edge, where the verification patch is only
// partly refilled from the frame.
TEST(DetectorPhotos, ACallAnswersAsTheFirstCallOfTheDetector) {
  RgbImage photo;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + kPhotos[0].file, &photo, &err)) << err;
  const int W = 228, H = 144, x0 = 144, y0 = 96;
  RgbImage cut;
  cut.width = W;
  cut.height = H;
  cut.rgb.resize(static_cast<size_t>(W) * H * 3);
  for (int y = 0; y < H; ++y)
    std::memcpy(cut.rgb.data() + static_cast<size_t>(y) * W * 3, photo.pixel(x0, y0 + y), static_cast<size_t>(W) * 3);
  Nv21 n = ToNv21(cut);
  FDHandle* h = nullptr;
  ASSERT_EQ(QFD_InitialFaceEngine(nullptr, &h, 7, 31, 4), 0);
  std::string answers[3];
  for (std::string& a : answers) a = Answer(h, n.f, 4);
  QFD_UninitialFaceEngine(nullptr, h);
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[2], answers[0]);
}

TEST(DetectorPhotos, RandomSettingsAndFrameShapesStayInTheFrame) {
  RgbImage portrait;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + kPhotos[0].file, &portrait, &err)) << err;
  SweepRandom next(31337u);
  const uint32_t formats[] = {0x601u, 0x603u, 0x801u, 0x802u, 0x803u, 0x501u, 0x201u};
  for (int round = 0; round < 120; ++round) {
    const int W = round % 5 == 0 ? next(1, 24) : next(40, 720), H = round % 5 == 0 ? next(1, 24) : next(40, 540);
    const uint32_t fmt = formats[round % 7];
    const stilltest::Frame fr = PhotoFrame(portrait, W, H, fmt, next(0, 1) ? next(1, 9) : 0);
    const int32_t orientMode = next(0, 10), scale = next(-1, 40), limit = next(1, 12);
    FDHandle* h = nullptr;
    ASSERT_EQ(QFD_InitialFaceEngine(nullptr, &h, orientMode, scale, limit), 0) << "round " << round;
    std::vector<QVL_RECT> rects(static_cast<size_t>(limit));
    std::vector<int32_t> codes(static_cast<size_t>(limit));
    FaceDetectResult r{rects.data(), 0, codes.data()};
    const int32_t rc = QFD_StillImageFaceDetection(nullptr, h, &fr.f, &r, nullptr, nullptr);
    QFD_UninitialFaceEngine(nullptr, h);
    ASSERT_TRUE(rc == 0 || rc == 2) << "round " << round << ": " << rc;
    if (rc != 0) continue;
    ASSERT_GE(r.i32Count, 0);
    ASSERT_LE(r.i32Count, limit) << "round " << round;
    for (int k = 0; k < r.i32Count; ++k) {
      const QVL_RECT& b = rects[static_cast<size_t>(k)];
      EXPECT_TRUE(0 <= b.left && b.left < b.right && b.right <= W && 0 <= b.top && b.top < b.bottom && b.bottom <= H)
          << "round " << round << " " << W << " x " << H << " layout 0x" << std::hex << fmt << std::dec << ": (" << b.left
          << ", " << b.top << ", " << b.right << ", " << b.bottom << ")";
    }
  }
}

// One detector handed frames whose size, layout and photo change from call to call (from larger
// than its side to smaller than a window) answers each as a fresh detector does: nothing sized or
// filled for the frame before, in its work images or its face list, is read for the next.
TEST(DetectorPhotos, EachFrameOfAChangingStreamAnswersAsOnAFreshDetector) {
  RgbImage photos[2];
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + kPhotos[0].file, &photos[0], &err)) << err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + kPhotos[1].file, &photos[1], &err)) << err;
  struct Shot {
    int w, h;
    uint32_t fmt;
    int pad;
  } shots[] = {{900, 700, 0x801, 0}, {160, 120, 0x201, 3}, {640, 480, 0x601, 0}, {40, 30, 0x802, 1},
               {480, 640, 0x501, 2}, {333, 251, 0x603, 0}, {720, 540, 0x803, 4}, {18, 400, 0x801, 0}};
  for (int mode : {8, 7}) {
    FDHandle* h = nullptr;
    ASSERT_EQ(QFD_InitialFaceEngine(nullptr, &h, mode, 30, 6), 0);
    int k = 0;
    for (const Shot& c : shots) {
      const stilltest::Frame fr = PhotoFrame(photos[k++ & 1], c.w, c.h, c.fmt, c.pad);
      FDHandle* fresh = nullptr;
      ASSERT_EQ(QFD_InitialFaceEngine(nullptr, &fresh, mode, 30, 6), 0);
      const std::string expected = Answer(fresh, fr.f, 6);
      QFD_UninitialFaceEngine(nullptr, fresh);
      EXPECT_EQ(Answer(h, fr.f, 6), expected) << "mode " << mode << ", " << c.w << " x " << c.h << " layout 0x" << std::hex << c.fmt;
    }
    QFD_UninitialFaceEngine(nullptr, h);
  }
}

}  // namespace
