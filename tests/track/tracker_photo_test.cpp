// The compiled-in tables on the public-domain portraits through QFT_*, as preview frames: a 16:9
// or a square cut of each photo around its face is the frame, in YUV and RGB layouts, and within
// a few frames the tracker reports one face whose box holds both eyes and the mouth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "models/cascades.h"
#include "norvale/qft.h"
#include "tools/imageio/image_io.h"
#include "track/track_engine.h"
#include "common/portraits.h"
#include "common/sweep_random.h"

namespace {

using portraits::Holds;
using portraits::kPhotos;
using portraits::Photo;
using portraits::Pt;

// The tracker refers to its tables weakly; this program pulls them into its static link.
[[maybe_unused]] const uint32_t* volatile kTables[] = {qfFaceSparseModelTable, qfSmallFaceSparseModelTable, qfFaceSparseModelTableyaw60,
                                      qfFaceSparseModelTableyawn60, qfFaceSparseModelTableRoll30,
                                      qfFaceSparseModelTableRolln30};

// A test photo, empty (with a failure reported) when it cannot be read.
nce::imageio::RgbImage ReadPhoto(const std::string& file) {
  nce::imageio::RgbImage im;
  std::string err;
  EXPECT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + file, &im, &err)) << err;
  return im;
}

// A 16:9 cut (the photo's width, 9/16 of it high) or a square one (the photo's shorter side)
// around its face (between the eyes across, between eyes and mouth down), from (*x0, *y0) of
// the photo.
nce::imageio::RgbImage CutAround(const nce::imageio::RgbImage& im, const Photo& p, bool square, int* x0, int* y0) {
  const Pt face{(p.leftEye.x + p.rightEye.x) / 2, (p.leftEye.y + p.mouth.y) / 2};
  nce::imageio::RgbImage out;
  out.width = square ? std::min(im.width, im.height) & ~1 : im.width;
  out.height = square ? out.width : im.width * 9 / 16 & ~1;
  *x0 = std::clamp(face.x - out.width / 2, 0, im.width - out.width);
  *y0 = std::clamp(face.y - out.height / 2, 0, im.height - out.height);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    std::copy_n(im.pixel(*x0, *y0 + y), static_cast<size_t>(out.width) * 3, out.rgb.begin() + static_cast<size_t>(y) * out.width * 3);
  return out;
}

// The photo as a frame of one of the preview formats.
struct Frame {
  std::vector<uint8_t> p0, p1, p2;
  QSVL_OFFSCREEN off{};
};

Frame MakeFrame(const nce::imageio::RgbImage& im, uint32_t fmt) {
  const int kW = im.width & ~1, kH = im.height & ~1;
  std::vector<uint8_t> Y(kW * kH), U(kW * kH), V(kW * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* p = im.pixel(x, y);
      const size_t i = static_cast<size_t>(y) * kW + x;
      nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y[i], &U[i], &V[i]);
    }
  Frame f;
  f.off.u32PixelArrayFormat = fmt;
  f.off.i32Width = kW;
  f.off.i32Height = kH;
  auto chroma = [&](const std::vector<uint8_t>& c, int x, int y) { return c[static_cast<size_t>(y) * kW + x]; };
  switch (fmt) {
    case QSVL_FMT_NV21:
    case QSVL_FMT_NV12: {
      f.p0 = Y;
      f.p1.resize(kW * kH / 2);
      for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW / 2; ++x) {
          const uint8_t u = chroma(U, 2 * x, 2 * y), v = chroma(V, 2 * x, 2 * y);
          f.p1[y * kW + 2 * x] = fmt == QSVL_FMT_NV21 ? v : u;
          f.p1[y * kW + 2 * x + 1] = fmt == QSVL_FMT_NV21 ? u : v;
        }
      f.off.ppu8Plane[0] = f.p0.data();
      f.off.ppu8Plane[1] = f.off.ppu8Plane[2] = f.p1.data();
      f.off.pi32Pitch[0] = f.off.pi32Pitch[1] = f.off.pi32Pitch[2] = kW;
      break;
    }
    case QSVL_FMT_I420: {
      f.p0 = Y;
      f.p1.resize(kW * kH / 4);
      f.p2.resize(kW * kH / 4);
      for (int y = 0; y < kH / 2; ++y)
        for (int x = 0; x < kW / 2; ++x) {
          f.p1[y * (kW / 2) + x] = chroma(U, 2 * x, 2 * y);
          f.p2[y * (kW / 2) + x] = chroma(V, 2 * x, 2 * y);
        }
      f.off.ppu8Plane[0] = f.p0.data();
      f.off.ppu8Plane[1] = f.p1.data();
      f.off.ppu8Plane[2] = f.p2.data();
      f.off.pi32Pitch[0] = kW;
      f.off.pi32Pitch[1] = f.off.pi32Pitch[2] = kW / 2;
      break;
    }
    case QSVL_FMT_B8G8R8:
    case QSVL_FMT_R8G8B8:
    case QSVL_FMT_B8G8R8A8:
    case QSVL_FMT_R5G6B5:
    case QSVL_FMT_B5G6R5: {
      const int bpp = fmt == QSVL_FMT_B8G8R8A8 ? 4 : (fmt == QSVL_FMT_R5G6B5 || fmt == QSVL_FMT_B5G6R5) ? 2 : 3;
      f.p0.resize(static_cast<size_t>(kW) * kH * bpp);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const uint8_t* c = im.pixel(x, y);  // R, G, B
          uint8_t* d = f.p0.data() + (static_cast<size_t>(y) * kW + x) * bpp;
          if (bpp == 2) {
            const bool rFirst = fmt == QSVL_FMT_R5G6B5;  // red in the high bits
            const uint16_t hi = rFirst ? c[0] : c[2], lo = rFirst ? c[2] : c[0];
            const uint16_t v = static_cast<uint16_t>((hi >> 3) << 11 | (c[1] >> 2) << 5 | lo >> 3);
            d[0] = static_cast<uint8_t>(v & 0xFF);
            d[1] = static_cast<uint8_t>(v >> 8);
          } else {
            const bool bgr = fmt != QSVL_FMT_R8G8B8;
            d[0] = bgr ? c[2] : c[0];
            d[1] = c[1];
            d[2] = bgr ? c[0] : c[2];
            if (bpp == 4) d[3] = 255;
          }
        }
      f.off.ppu8Plane[0] = f.p0.data();
      f.off.pi32Pitch[0] = kW * bpp;
      break;
    }
    default: {  // YUYV
      f.p0.resize(kW * kH * 2);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; x += 2) {
          uint8_t* d = f.p0.data() + (static_cast<size_t>(y) * kW + x) * 2;
          d[0] = Y[y * kW + x];
          d[1] = chroma(U, x, y);
          d[2] = Y[y * kW + x + 1];
          d[3] = chroma(V, x, y);
        }
      f.off.ppu8Plane[0] = f.p0.data();
      f.off.pi32Pitch[0] = kW * 2;
      break;
    }
  }
  return f;
}

class TrackerPhotoFaces : public ::testing::TestWithParam<std::tuple<int, uint32_t, bool>> {};

TEST_P(TrackerPhotoFaces, OneFaceHoldingBothEyesAndTheMouthWithinAFewFrames) {
  const Photo& p = kPhotos[std::get<0>(GetParam())];
  const uint32_t fmt = std::get<1>(GetParam());
  const nce::imageio::RgbImage im = ReadPhoto(p.file);
  ASSERT_GT(im.width, 0);
  // Square previews make a 160 x 160 detection image, whose level block outgrows 16-bit offsets.
  const bool square = std::get<2>(GetParam());
  int x0 = 0, y0 = 0;
  const nce::imageio::RgbImage cut = CutAround(im, p, square, &x0, &y0);
  Frame f = MakeFrame(cut, fmt);
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &f.off, &res, &h, 7, 16, 4), 0);
  QFT_SetTrackingFrameNumber(h, 5);
  int found = -1;
  for (int i = 0; i < 12 && found < 0; ++i) {
    ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
    if (res.count > 0) found = i;
  }
  ASSERT_GE(found, 0) << p.file << " format " << std::hex << fmt << (square ? " square" : " 16:9");
  EXPECT_EQ(res.count, 1);
  EXPECT_EQ(res.orientation, 1);
  for (Pt q : {p.leftEye, p.rightEye, p.mouth}) EXPECT_TRUE(Holds(res.rects[0], {q.x - x0, q.y - y0})) << p.file;
  // A box that holds the whole photo says nothing about where the face is.
  EXPECT_LT(res.rects[0].right - res.rects[0].left, 4 * (p.rightEye.x - p.leftEye.x)) << p.file;
  QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
}

INSTANTIATE_TEST_SUITE_P(Photos, TrackerPhotoFaces,
                         ::testing::Combine(::testing::Values(0, 1),
                                            ::testing::Values(QSVL_FMT_NV21, QSVL_FMT_NV12, QSVL_FMT_I420, QSVL_FMT_YUYV,
                                                              QSVL_FMT_B8G8R8, QSVL_FMT_R8G8B8, QSVL_FMT_B8G8R8A8,
                                                              QSVL_FMT_R5G6B5, QSVL_FMT_B5G6R5),
                                            ::testing::Bool()));


// The tracker's still-image entry: one call searches the frame zoomed to twice the detection size
// in every search mode and reports the face in the frame's pixels; the engine is left as it was,
// so tracking goes on. An engine whose detection image is small, or a frame other than the
// engine's, is refused.
class TrackerStillEntry : public ::testing::TestWithParam<std::tuple<int, uint32_t>> {};

TEST_P(TrackerStillEntry, FindsThePortraitInOneCallAndLeavesTheEngineTracking) {
  const Photo& p = kPhotos[std::get<0>(GetParam())];
  const uint32_t fmt = std::get<1>(GetParam());
  const nce::imageio::RgbImage im = ReadPhoto(p.file);
  ASSERT_GT(im.width, 0);
  int x0 = 0, y0 = 0;
  const nce::imageio::RgbImage cut = CutAround(im, p, false, &x0, &y0);
  Frame f = MakeFrame(cut, fmt);
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &f.off, &res, &h, 7, 16, 4), 0);
  QFT_SetTrackingFrameNumber(h, 5);

  ASSERT_EQ(QFT_StillImageFaceDetection(nullptr, h, &f.off, &res, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(res.count, 1) << p.file << " format " << std::hex << fmt;
  EXPECT_EQ(res.orientation, 1);
  for (Pt q : {p.leftEye, p.rightEye, p.mouth}) EXPECT_TRUE(Holds(res.rects[0], {q.x - x0, q.y - y0})) << p.file;
  EXPECT_LT(res.rects[0].right - res.rects[0].left, 4 * (p.rightEye.x - p.leftEye.x)) << p.file;

  int found = -1;
  for (int i = 0; i < 12 && found < 0; ++i) {
    ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
    if (res.count > 0) found = i;
  }
  EXPECT_GE(found, 0) << "tracking after the still call";

  QSVL_OFFSCREEN narrower = f.off;
  narrower.i32Width -= 2;
  EXPECT_EQ(QFT_StillImageFaceDetection(nullptr, h, &narrower, &res, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(res.count, 0);
  QFT_UninitialFaceEngine(nullptr, &h, &res.rects);

  // Scale 6: a 120-pixel detection side, too small for the still search.
  ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &f.off, &res, &h, 7, 6, 4), 0);
  EXPECT_EQ(QFT_StillImageFaceDetection(nullptr, h, &f.off, &res, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(res.count, 0);
  QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
}

// The still search's passes are its units of work: the abort callback is asked between them, and
// a stop ends the search without a face, the call still answering 0 and the engine tracking on.
TEST(TrackerStillAbort, TheCallbackIsAskedBetweenPassesAndAStopReportsNoFace) {
  const Photo& p = kPhotos[0];
  const nce::imageio::RgbImage im = ReadPhoto(p.file);
  ASSERT_GT(im.width, 0);
  int x0 = 0, y0 = 0;
  Frame f = MakeFrame(CutAround(im, p, false, &x0, &y0), QSVL_FMT_NV21);
  struct Abort { int calls = 0, stopAt = 0; };
  const QftAbortCallback ask = [](void* record, void* param) -> int32_t {
    auto* a = static_cast<Abort*>(param);
    EXPECT_EQ(record, nullptr);
    return ++a->calls == a->stopAt ? 1 : 0;
  };
  // stopAt 0 never stops: the face is found in the first orientation's seven passes, six asks
  for (const int stopAt : {0, 1, 3}) {
    SCOPED_TRACE("stop at ask " + std::to_string(stopAt));
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &f.off, &res, &h, 7, 16, 4), 0);
    Abort a;
    a.stopAt = stopAt;
    ASSERT_EQ(QFT_StillImageFaceDetection(nullptr, h, &f.off, &res, nullptr, nullptr, ask, &a), 0);
    EXPECT_EQ(a.calls, stopAt ? stopAt : 6);
    EXPECT_EQ(res.count, stopAt ? 0 : 1);
    int found = -1;
    for (int i = 0; i < 12 && found < 0; ++i) {
      ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      if (res.count > 0) found = i;
    }
    EXPECT_GE(found, 0) << "tracking after the still call";
    QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

INSTANTIATE_TEST_SUITE_P(Photos, TrackerStillEntry,
                         ::testing::Combine(::testing::Values(0, 1),
                                            ::testing::Values(QSVL_FMT_NV21, QSVL_FMT_NV12, QSVL_FMT_I420, QSVL_FMT_YUYV,
                                                              QSVL_FMT_B8G8R8, QSVL_FMT_R8G8B8, QSVL_FMT_B8G8R8A8,
                                                              QSVL_FMT_R5G6B5)));

// The photo turned a quarter, a half and three quarters: with every orientation allowed the
// tracker reports the face in the orientation code of the turn (2: the top of the head to the
// left, 3: to the right, 4: upside down), and its box holds the turned eyes and mouth.
struct Turned {
  nce::imageio::RgbImage im;
  Pt map(Pt p, int w, int h, int o) const {
    if (o == 2) return {p.y, w - 1 - p.x};
    if (o == 3) return {h - 1 - p.y, p.x};
    if (o == 4) return {w - 1 - p.x, h - 1 - p.y};
    return p;
  }
};

Turned Turn(const nce::imageio::RgbImage& in, int o) {
  Turned t;
  const bool quarter = o == 2 || o == 3;
  t.im.width = quarter ? in.height : in.width;
  t.im.height = quarter ? in.width : in.height;
  t.im.rgb.resize(in.rgb.size());
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const Pt q = t.map({x, y}, in.width, in.height, o);
      std::copy_n(in.pixel(x, y), 3, t.im.rgb.begin() + (static_cast<size_t>(q.y) * t.im.width + q.x) * 3);
    }
  return t;
}

// A labelled photo cut around its face and turned to orientation o; (x0, y0) is the cut's corner.
struct TurnedCut {
  nce::imageio::RgbImage cut;
  int x0 = 0, y0 = 0;
  Turned turned;
};

TurnedCut TurnedCutOf(const Photo& p, int o) {
  TurnedCut t;
  const nce::imageio::RgbImage im = ReadPhoto(p.file);
  if (im.width <= 0) return t;
  t.cut = CutAround(im, p, false, &t.x0, &t.y0);
  t.turned = Turn(t.cut, o);
  return t;
}

// Both eyes and the mouth of the turned photo lie in r.
void ExpectHoldsFeatures(const TurnedCut& t, const Photo& p, int o, const QVL_RECT& r) {
  for (Pt q : {p.leftEye, p.rightEye, p.mouth}) {
    const Pt m = t.turned.map({q.x - t.x0, q.y - t.y0}, t.cut.width, t.cut.height, o);
    EXPECT_TRUE(Holds(r, m)) << p.file << " turned to " << o << ": " << m.x << "," << m.y;
  }
}

// Parameters (photo, orientation): the photo cut around its face and turned to the orientation.
class TurnedPhotoTest : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  const Photo& p = kPhotos[std::get<0>(GetParam())];
  const int o = std::get<1>(GetParam());
  const TurnedCut t = TurnedCutOf(p, o);
};

class TrackerTurnedFaces : public TurnedPhotoTest {};

TEST_P(TrackerTurnedFaces, ReportedInTheOrientationOfTheTurn) {
  ASSERT_GT(t.cut.width, 0);
  Frame f = MakeFrame(t.turned.im, QSVL_FMT_NV21);
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &f.off, &res, &h, 7, 16, 4), 0);
  QFT_SetTrackingFrameNumber(h, 5);
  int found = -1;
  for (int i = 0; i < 16; ++i) {
    ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
    if (res.count > 0 && found < 0) found = i;
  }
  ASSERT_GE(found, 0) << p.file << " turned to " << o;
  EXPECT_EQ(res.count, 1) << p.file << " turned to " << o;
  EXPECT_EQ(res.orientation, o) << p.file;
  ExpectHoldsFeatures(t, p, o, res.rects[0]);
  QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
}

INSTANTIATE_TEST_SUITE_P(Photos, TrackerTurnedFaces, ::testing::Combine(::testing::Values(0, 1), ::testing::Values(2, 3, 4)));

// The still entry searches the orientations 1 to 3, and 4 as well for orientation modes from 6
// on: a photo turned to the right or upside down is reported in the orientation of its turn,
// except upside down under a mode below 6. (Turned to the left, one photo gives a small frontal
// find first, and the passes end with the first orientation that finds a face.)
class TrackerTurnedStill : public TurnedPhotoTest {};

TEST_P(TrackerTurnedStill, SearchesTheOrientationsOfItsMode) {
  ASSERT_GT(t.cut.width, 0);
  Frame f = MakeFrame(t.turned.im, QSVL_FMT_NV21);
  for (int mode : {7, 6, 5, 1}) {
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &f.off, &res, &h, mode, 16, 4), 0);
    ASSERT_EQ(QFT_StillImageFaceDetection(nullptr, h, &f.off, &res, nullptr, nullptr, nullptr, nullptr), 0);
    if (mode < 6 && o == 4) {
      EXPECT_EQ(res.count, 0) << p.file;
    } else {
      ASSERT_EQ(res.count, 1) << p.file << " turned to " << o << " mode " << mode;
      EXPECT_EQ(res.orientation, o) << p.file << " mode " << mode;
      ExpectHoldsFeatures(t, p, o, res.rects[0]);
    }
    QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

INSTANTIATE_TEST_SUITE_P(Photos, TrackerTurnedStill, ::testing::Combine(::testing::Values(0, 1), ::testing::Values(3, 4)));

// A 640 x 360 window moving over the astronaut portrait at twice its size: the face drifts across
// the frame, stands still, is covered by a flat patch for a while and comes back.
nce::imageio::RgbImage Doubled(const nce::imageio::RgbImage& im) {
  nce::imageio::RgbImage out;
  out.width = 2 * im.width;
  out.height = 2 * im.height;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const uint8_t* p = im.pixel(x / 2, y / 2);
      std::copy(p, p + 3, out.rgb.begin() + (static_cast<size_t>(y) * out.width + x) * 3);
    }
  return out;
}

nce::imageio::RgbImage Window(const nce::imageio::RgbImage& im, int x0, int y0, bool coverFace, Pt face) {
  nce::imageio::RgbImage out;
  out.width = 640;
  out.height = 360;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const uint8_t* p = im.pixel(x0 + x, y0 + y);
      uint8_t* d = out.rgb.data() + (static_cast<size_t>(y) * out.width + x) * 3;
      const bool covered = coverFace && std::abs(x0 + x - face.x) < 150 && std::abs(y0 + y - face.y) < 170;
      d[0] = covered ? 120 : p[0];
      d[1] = covered ? 120 : p[1];
      d[2] = covered ? 120 : p[2];
    }
  return out;
}

TEST(TrackerPhotoSequence, FollowsHoldsDropsAndFindsTheFaceAgain) {
  const nce::imageio::RgbImage im = ReadPhoto("astronaut.png");
  ASSERT_GT(im.width, 0);
  const nce::imageio::RgbImage big = Doubled(im);
  const Photo& p = kPhotos[0];
  const Pt face{p.leftEye.x + p.rightEye.x, p.leftEye.y + p.mouth.y};  // its centre at twice the size
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  Frame first = MakeFrame(Window(big, 200, 60, false, face), QSVL_FMT_NV21);
  ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &first.off, &res, &h, 7, 16, 4), 0);
  QFT_SetTrackingFrameNumber(h, 5);
  auto run = [&](int x0, int y0, bool cover) {
    Frame f = MakeFrame(Window(big, x0, y0, cover, face), QSVL_FMT_NV21);
    EXPECT_LE(QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
  };
  // Some reported box on the face (the rocket beside it can draw a false face of its own).
  auto nearFace = [&](int x0, int y0) {
    for (int i = 0; i < res.count; ++i) {
      const QVL_RECT& r = res.rects[i];
      if (std::abs((r.left + r.right) / 2 - (face.x - x0)) < 40 && std::abs((r.top + r.bottom) / 2 - (face.y - y0)) < 50)
        return true;
    }
    return false;
  };
  // Drifting: 4 pixels a frame to the left in the frame.
  int seen = 0;
  for (int i = 0; i < 30; ++i) {
    run(200 + 4 * i, 60, false);
    if (i >= 6) seen += nearFace(200 + 4 * i, 60);
  }
  EXPECT_GE(seen, 22) << "frames 6..29 with the box on the face";
  // Standing still: the box settles and holds.
  QVL_RECT last{};
  int steady = 0;
  for (int i = 0; i < 12; ++i) {
    run(320, 60, false);
    if (i >= 6 && nearFace(320, 60) && std::memcmp(&last, &res.rects[0], sizeof last) == 0) ++steady;
    if (res.count >= 1) last = res.rects[0];
  }
  EXPECT_TRUE(nearFace(320, 60));
  EXPECT_GE(steady, 4);
  // Covered: the face is dropped.
  for (int i = 0; i < 15; ++i) run(320, 60, true);
  EXPECT_FALSE(nearFace(320, 60));
  // Uncovered: found again.
  bool again = false;
  for (int i = 0; i < 15 && !again; ++i) {
    run(320, 60, false);
    again = nearFace(320, 60);
  }
  EXPECT_TRUE(again);
  QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
}

// Pastes a portrait's face, a square of 4.5 eye distances around it stretched to side x side, at
// (x0, y0) of the canvas, and returns the pasted square's centre.
Pt PasteFace(nce::imageio::RgbImage* canvas, const nce::imageio::RgbImage& im, const Photo& ph, int x0, int y0, int side) {
  const int cx = (ph.leftEye.x + ph.rightEye.x) / 2, cy = (ph.leftEye.y + ph.mouth.y) / 2;
  const int cut = (ph.rightEye.x - ph.leftEye.x) * 9 / 2;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      std::copy_n(im.pixel(cx - cut / 2 + x * cut / side, cy - cut / 2 + y * cut / side), 3,
                  canvas->rgb.begin() + (static_cast<size_t>(y0 + y) * canvas->width + x0 + x) * 3);
  return {x0 + side / 2, y0 + side / 2};
}

// Several faces at once: both portraits, three times each, cut around their faces at different
// sizes on a wide grey canvas that a 640 x 360 window pans across and back, so faces enter and
// leave while others are tracked. Every box must lie inside the frame, no two boxes on one face,
// and the tracker must hold several faces at once, never more than it was made for.
TEST(TrackerPhotoSequence, SeveralFacesEnterLeaveAndAreHeldApart) {
  const nce::imageio::RgbImage photos[2] = {ReadPhoto(kPhotos[0].file), ReadPhoto(kPhotos[1].file)};
  ASSERT_TRUE(photos[0].width > 0 && photos[1].width > 0);
  constexpr int kW = 640, kH = 360;
  nce::imageio::RgbImage canvas;
  canvas.width = 1500;
  canvas.height = kH;
  canvas.rgb.assign(static_cast<size_t>(canvas.width) * canvas.height * 3, 120);
  struct Placed {
    int photo, x0, y0, side;
  };
  const Placed placed[] = {{0, 20, 40, 190}, {1, 260, 150, 170}, {0, 500, 10, 210},
                           {1, 740, 90, 200}, {0, 980, 160, 180}, {1, 1220, 30, 200}};
  std::vector<Pt> centres;  // face centres on the canvas
  for (const Placed& pl : placed)
    centres.push_back(PasteFace(&canvas, photos[pl.photo], kPhotos[pl.photo], pl.x0, pl.y0, pl.side));
  auto window = [&](int x0) {
    nce::imageio::RgbImage out;
    out.width = kW;
    out.height = kH;
    out.rgb.resize(static_cast<size_t>(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
      std::copy_n(canvas.pixel(x0, y), static_cast<size_t>(kW) * 3, out.rgb.begin() + static_cast<size_t>(y) * kW * 3);
    return out;
  };
  for (int32_t maxFaces : {2, 6}) {
    Frame first = MakeFrame(window(0), QSVL_FMT_NV21);
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &first.off, &res, &h, 7, 16, maxFaces), 0);
    QFT_SetTrackingFrameNumber(h, 5);
    int most = 0;
    for (int i = 0; i < 180; ++i) {
      // Pans slowly, then faster, then jumps back to the start.
      const int wx = i < 90 ? std::min(4 * i + (i >= 30 ? 4 * (i - 30) : 0), canvas.width - kW) : 0;
      Frame f = MakeFrame(window(wx), QSVL_FMT_NV21);
      ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      ASSERT_LE(res.count, maxFaces);
      for (int k = 0; k < res.count; ++k) {
        const QVL_RECT& b = res.rects[k];
        ASSERT_TRUE(0 <= b.left && b.left < b.right && b.right < kW && 0 <= b.top && b.top < b.bottom && b.bottom < kH)
            << "frame " << i << ": (" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << ")";
        for (int j = 0; j < k; ++j) {
          const QVL_RECT& o = res.rects[j];
          const int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
          EXPECT_FALSE(o.left < cx && cx < o.right && o.top < cy && cy < o.bottom) << "frame " << i << ": two boxes on one face";
        }
      }
      int onFaces = 0;
      for (const Pt& c : centres)
        for (int k = 0; k < res.count; ++k)
          if (Holds(res.rects[k], {c.x - wx, c.y})) {
            ++onFaces;
            break;
          }
      most = std::max(most, onFaces);
    }
    EXPECT_EQ(most, std::min(maxFaces, 3)) << "faces held at once with room for " << maxFaces;
    QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

// Four pasted faces of `side` pixels on a grey 640 x 360 frame, 120 pixels apart across and each
// `dy` rows below the one before.
nce::imageio::RgbImage FourFaces(const nce::imageio::RgbImage (&photos)[2], int side, int dy) {
  nce::imageio::RgbImage scene;
  scene.width = 640;
  scene.height = 360;
  scene.rgb.assign(640 * 360 * 3, 100);
  for (int j = 0; j < 4; ++j) PasteFace(&scene, photos[j & 1], kPhotos[j & 1], 120 * j, dy * j, side);
  return scene;
}

// The rows and counts of four per-orientation candidate lists, as they were when taken.
struct CandidateRows {
  int32_t counts[4] = {};
  int32_t per = 0;
  std::vector<TrackCandidate> rows;
  CandidateRows(TrackCandidate* const (&lists)[4], const int32_t (&n)[4], int32_t perList) : per(perList) {
    for (int k = 0; k < 4; ++k) {
      counts[k] = n[k];
      rows.insert(rows.end(), lists[k], lists[k] + per);
    }
  }
  int32_t Total() const { return counts[0] + counts[1] + counts[2] + counts[3]; }
  void ExpectSame(TrackCandidate* const (&lists)[4], const int32_t (&n)[4]) const {
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(n[k], counts[k]) << "orientation " << k + 1;
      for (int i = 0; i < counts[k]; ++i) {
        const TrackCandidate &a = rows[static_cast<size_t>(k * per + i)], &b = lists[k][i];
        EXPECT_TRUE(a.confidence == b.confidence && a.view == b.view && a.x == b.x && a.y == b.y && a.width == b.width &&
                    a.height == b.height && a.count == b.count)
            << "orientation " << k + 1 << " candidate " << i << ": (" << b.x << ", " << b.y << ", " << b.width
            << ") was (" << a.x << ", " << a.y << ", " << a.width << ")";
      }
    }
  }
};

// A still image between video frames leaves the candidates the video frames keep for the next
// one as they were: four faces on a grey frame, room for one, a face found in a side search
// after two empty frames keeps the others as candidates, and the next frame's side search reads
// them. The still passes rewrite those rows in the zoomed image's coordinates; they used to come
// back under the counts of the video frames. The video frames' track stays out of the still image
// too: it finds what a fresh engine finds. `*reached` tells whether the layout (face side, and
// the rows each face lies below the one before) gave the side search with candidates kept.
void StillBetweenVideoFrames(const nce::imageio::RgbImage (&photos)[2], int side, int dy, bool* reached) {
  *reached = false;
  nce::imageio::RgbImage empty;
  empty.width = 640;
  empty.height = 360;
  empty.rgb.assign(640 * 360 * 3, 90);
  Frame faces = MakeFrame(FourFaces(photos, side, dy), QSVL_FMT_I420), none = MakeFrame(empty, QSVL_FMT_I420);
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &faces.off, &res, &h, 7, 11, 1), 0);
  QFT_SetTrackingFrameNumber(h, 5);
  for (const Frame* f : {&none, &none, &faces})
    ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &f->off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
  const TrackEngineState* s = h->state;
  const CandidateRows before(s->storedCands, s->storedCounts, 2 * s->maxFaces);
  // The case this test is about: a side-search burst with candidates kept.
  if (res.count != 1 || !s->burstActive || (s->burstMode != 2 && s->burstMode != 3) || before.Total() == 0) {
    QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
    return;
  }
  *reached = true;

  FaceTrackResult still{};
  QVL_RECT rects[1];
  still.rects = rects;
  ASSERT_EQ(QFT_StillImageFaceDetection(nullptr, h, &faces.off, &still, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(still.count, 1);
  // The video frames' track does not leak into the still image: it finds what a fresh engine finds.
  {
    FaceTrackResult fresh{}, freshStill{};
    QVL_RECT freshRects[1];
    freshStill.rects = freshRects;
    TrackEngineHandle* g = nullptr;
    ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &faces.off, &fresh, &g, 7, 11, 1), 0);
    ASSERT_EQ(QFT_StillImageFaceDetection(nullptr, g, &faces.off, &freshStill, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(freshStill.count, still.count);
    EXPECT_TRUE(rects[0].left == freshRects[0].left && rects[0].top == freshRects[0].top &&
                rects[0].right == freshRects[0].right && rects[0].bottom == freshRects[0].bottom)
        << "(" << rects[0].left << ", " << rects[0].top << ", " << rects[0].right << ", " << rects[0].bottom
        << ") against a fresh engine's (" << freshRects[0].left << ", " << freshRects[0].top << ", "
        << freshRects[0].right << ", " << freshRects[0].bottom << ")";
    QFT_UninitialFaceEngine(nullptr, &g, &fresh.rects);
  }
  before.ExpectSame(s->storedCands, s->storedCounts);
  ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &faces.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(res.count, 1);
  QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
}

// Which layouts give that case, and on which of them the still passes write over the kept rows,
// depends on the tables: every layout of a small grid that gives it is checked.
TEST(TrackerPhotoSequence, StillImageLeavesTheVideoCandidatesAsTheyWere) {
  const nce::imageio::RgbImage photos[2] = {ReadPhoto(kPhotos[0].file), ReadPhoto(kPhotos[1].file)};
  ASSERT_TRUE(photos[0].width > 0 && photos[1].width > 0);
  int reachedCount = 0;
  for (int side = 80; side <= 115; side += 5)
    for (int dy = 30; dy <= 65; dy += 5) {
      SCOPED_TRACE(::testing::Message() << "faces of " << side << " pixels, each " << dy << " rows below the one before");
      bool reached = false;
      StillBetweenVideoFrames(photos, side, dy, &reached);
      if (reached) ++reachedCount;
    }
  EXPECT_GT(reachedCount, 0) << "no layout gave a side search with candidates kept";
}

// The same for the candidate groups that a frame with no face yet carries to the next: after one
// frame of the four faces, a still image gives them back as they were.
TEST(TrackerPhotoSequence, StillImageLeavesTheCarriedGroupsAsTheyWere) {
  const nce::imageio::RgbImage photos[2] = {ReadPhoto(kPhotos[0].file), ReadPhoto(kPhotos[1].file)};
  ASSERT_TRUE(photos[0].width > 0 && photos[1].width > 0);
  int carrying = 0;
  for (int side = 90; side <= 110; side += 10)
    for (int dy = 0; dy <= 60; dy += 20) {
      SCOPED_TRACE(::testing::Message() << "faces of " << side << " pixels, each " << dy << " rows below the one before");
      Frame faces = MakeFrame(FourFaces(photos, side, dy), QSVL_FMT_I420);
      FaceTrackResult res{};
      TrackEngineHandle* h = nullptr;
      ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &faces.off, &res, &h, 7, 11, 1), 0);
      QFT_SetTrackingFrameNumber(h, 5);
      ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &faces.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      const TrackEngineState* s = h->state;
      const CandidateRows before(s->carriedGroups, s->carriedCounts, 2 * s->maxFaces);
      if (before.Total() > 0) {
        ++carrying;
        FaceTrackResult still{};
        QVL_RECT rects[1];
        still.rects = rects;
        ASSERT_EQ(QFT_StillImageFaceDetection(nullptr, h, &faces.off, &still, nullptr, nullptr, nullptr, nullptr), 0);
        before.ExpectSame(s->carriedGroups, s->carriedCounts);
      }
      QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
    }
  EXPECT_GT(carrying, 0) << "no layout left candidate groups carried to the next frame";
}

// A tracked face that the cascade stops finding, because it is turned upside down or dark glasses
// cover its eyes, is held by its colours while it drifts, and dropped as soon as it is gone.
TEST(TrackerPhotoSequence, HoldsAFaceByItsColoursWhenTheCascadeLosesIt) {
  const nce::imageio::RgbImage im = ReadPhoto("astronaut.png");
  ASSERT_GT(im.width, 0);
  const nce::imageio::RgbImage big = Doubled(im);
  const Photo& p = kPhotos[0];
  const Pt face{p.leftEye.x + p.rightEye.x, p.leftEye.y + p.mouth.y};
  struct Change {
    const char* name;
    bool flip;  // else dark glasses
  };
  for (const Change c : {Change{"upside down", true}, Change{"dark glasses", false}}) {
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    Frame first = MakeFrame(Window(big, 200, 60, false, face), QSVL_FMT_NV21);
    ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &first.off, &res, &h, 7, 16, 4), 0);
    QFT_SetTrackingFrameNumber(h, 5);
    int held = 0, goneAfter = -1;
    for (int i = 0; i < 60; ++i) {
      const int x0 = 200 + 2 * i;
      nce::imageio::RgbImage w = Window(big, x0, 60, i >= 45, face);  // covered from frame 45 on
      const nce::imageio::RgbImage clean = w;
      const int fx = face.x - x0, fy = face.y - 60;
      if (i >= 15 && i < 45) {
        for (int y = std::max(0, fy - 110); y < std::min(w.height, fy + 110); ++y)
          for (int x = std::max(0, fx - 90); x < std::min(w.width, fx + 90); ++x) {
            uint8_t* d = w.rgb.data() + (static_cast<size_t>(y) * w.width + x) * 3;
            const int sy = 2 * fy - y;
            if (c.flip && sy >= 0 && sy < w.height) std::copy_n(clean.pixel(x, sy), 3, d);
            if (!c.flip && y > fy - 40 && y < fy) std::fill_n(d, 3, uint8_t{20});
          }
      }
      Frame f = MakeFrame(w, QSVL_FMT_NV21);
      ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      if (i >= 15 && i < 45) held += res.count == 1 && Holds(res.rects[0], {fx, fy});
      if (i >= 45 && goneAfter < 0 && res.count == 0) goneAfter = i - 45;
    }
    EXPECT_EQ(held, 30) << c.name << ": frames 15..44 with the box on the face";
    EXPECT_GE(goneAfter, 0) << c.name;
    EXPECT_LE(goneAfter, 2) << c.name << ": frames until the covered face is dropped";
    QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

// A dark room: the frame at a sixteenth of its light switches the tracker to its dark-scene mode,
// which stretches the grey levels, and the face is tracked through it and after the light returns.
// The moving window of the sequence above turned to each orientation: the face is found in the
// orientation of the turn and held on its colours while dark glasses hide its eyes, whichever
// side its chin points to.
TEST(TrackerPhotoSequence, TurnedFaceIsHeldByItsColoursInEveryOrientation) {
  const nce::imageio::RgbImage im = ReadPhoto("astronaut.png");
  ASSERT_GT(im.width, 0);
  const nce::imageio::RgbImage big = Doubled(im);
  const Photo& p = kPhotos[0];
  const Pt face{p.leftEye.x + p.rightEye.x, p.leftEye.y + p.mouth.y};
  for (int o : {1, 2, 3, 4}) {
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    int held = 0, seen = 0;
    for (int i = 0; i < 40; ++i) {
      const int x0 = 200 + 2 * i;
      nce::imageio::RgbImage w = Window(big, x0, 60, false, face);
      const int fx = face.x - x0, fy = face.y - 60;
      if (i >= 15 && i < 30)
        for (int y = std::max(0, fy - 40); y < fy; ++y)
          for (int x = std::max(0, fx - 90); x < std::min(w.width, fx + 90); ++x)
            std::fill_n(w.rgb.data() + (static_cast<size_t>(y) * w.width + x) * 3, 3, uint8_t{20});
      const Turned t = Turn(w, o);
      const Pt centre = t.map({fx, fy}, w.width, w.height, o);
      Frame f = MakeFrame(t.im, QSVL_FMT_NV21);
      if (i == 0) {
        ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &f.off, &res, &h, 7, 16, 4), 0);
        QFT_SetTrackingFrameNumber(h, 5);
      }
      ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      for (int k = 0; k < res.count; ++k) {
        const QVL_RECT& r = res.rects[k];
        ASSERT_TRUE(r.left >= 0 && r.top >= 0 && r.right < t.im.width && r.bottom < t.im.height) << "orientation " << o << " frame " << i;
      }
      if (res.count == 1 && Holds(res.rects[0], centre)) {
        ++seen;
        EXPECT_EQ(res.orientation, o) << "frame " << i;
        if (i >= 15 && i < 30) ++held;
      }
    }
    EXPECT_GE(seen, 30) << "orientation " << o;
    EXPECT_EQ(held, 15) << "orientation " << o << ": frames 15..29 with dark glasses";
    QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

// A 640 x 360 frame of the photo at `scale`, rolled by `degrees` about its face centre, which
// lands at `at` (nearest samples, the photo's edges repeated). Negative degrees raise the eye
// line to the right. `map` gives where a photo point ends up.
struct RolledView {
  nce::imageio::RgbImage im;
  Pt face;
  double scale, c, s;
  Pt at;
  Pt map(Pt q) const {
    const double dx = q.x - face.x, dy = q.y - face.y;
    return {static_cast<int>(std::lround(at.x + scale * (c * dx - s * dy))),
            static_cast<int>(std::lround(at.y + scale * (s * dx + c * dy)))};
  }
};

RolledView Rolled(const nce::imageio::RgbImage& photo, Pt face, double degrees, double scale, Pt at) {
  const double a = degrees * 3.141592653589793 / 180.0;
  RolledView v{{}, face, scale, std::cos(a), std::sin(a), at};
  v.im.width = 640;
  v.im.height = 360;
  v.im.rgb.resize(static_cast<size_t>(v.im.width) * v.im.height * 3);
  for (int y = 0; y < v.im.height; ++y)
    for (int x = 0; x < v.im.width; ++x) {
      const double dx = (x - at.x) / scale, dy = (y - at.y) / scale;
      const int sx = std::clamp(static_cast<int>(std::lround(face.x + v.c * dx + v.s * dy)), 0, photo.width - 1);
      const int sy = std::clamp(static_cast<int>(std::lround(face.y - v.s * dx + v.c * dy)), 0, photo.height - 1);
      std::copy_n(photo.pixel(sx, sy), 3, v.im.rgb.begin() + (static_cast<size_t>(y) * v.im.width + x) * 3);
    }
  return v;
}

// A face rolled by 25 degrees either way, at half the photo's size, drifting 2 pixels a frame to
// the right: the roll tables find it (view 3 with the eye line rising to the right, view 4, the
// mirror table, falling), and it is followed frame after frame under a box holding its eyes and
// mouth. Between full detections the patch search of its own roll table finds it again each time
// (no frame held on the colours alone).
TEST(TrackerPhotoSequence, RolledFaceIsFoundByItsRollViewAndFollowed) {
  const nce::imageio::RgbImage im = ReadPhoto("astronaut.png");
  ASSERT_GT(im.width, 0);
  const Photo& p = kPhotos[0];
  const Pt face{(p.leftEye.x + p.rightEye.x) / 2, (p.leftEye.y + p.mouth.y) / 2};
  struct Case {
    double degrees;
    int view;
  };
  for (const Case c : {Case{-25.0, 3}, Case{25.0, 4}}) {
    SCOPED_TRACE(testing::Message() << "rolled by " << c.degrees);
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    int first = -1, followed = 0, tracking = 0, refound = 0;
    for (int i = 0; i < 40; ++i) {
      const RolledView v = Rolled(im, face, c.degrees, 0.5, {260 + 2 * i, 180});
      Frame f = MakeFrame(v.im, QSVL_FMT_NV21);
      if (i == 0) {
        ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &f.off, &res, &h, 7, 16, 4), 0);
        QFT_SetTrackingFrameNumber(h, 5);
      }
      ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      if (first < 0 && res.count == 0) continue;
      if (first < 0) first = i;
      const TrackTable* t = h->table;
      ASSERT_EQ(res.count, 1) << "frame " << i;
      ASSERT_EQ(t->count, 1) << "frame " << i;
      EXPECT_EQ(t->view[0], c.view) << "frame " << i;
      EXPECT_EQ(res.orientation, 1);
      bool holds = true;
      for (Pt q : {p.leftEye, p.rightEye, p.mouth}) holds = holds && Holds(res.rects[0], v.map(q));
      followed += holds;
      if (!h->state->fullDetection) {
        ++tracking;
        refound += t->misses[0] == 0;
      }
    }
    ASSERT_GE(first, 0);
    EXPECT_LE(first, 4);
    EXPECT_EQ(followed, 40 - first) << "frames with the box on the face";
    EXPECT_GE(tracking, 25);
    EXPECT_EQ(refound, tracking) << "tracking frames where the roll table found the face again";
    QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

TEST(TrackerPhotoSequence, TracksThroughADarkSceneAndBack) {
  const nce::imageio::RgbImage im = ReadPhoto("astronaut.png");
  ASSERT_GT(im.width, 0);
  const Photo& p = kPhotos[0];
  const Pt face{p.leftEye.x + p.rightEye.x, p.leftEye.y + p.mouth.y};
  const nce::imageio::RgbImage lit = Window(Doubled(im), 260, 60, false, face);
  nce::imageio::RgbImage dark = lit;
  for (uint8_t& b : dark.rgb) b = static_cast<uint8_t>(b / 16);
  Frame darkFrame = MakeFrame(dark, QSVL_FMT_NV21), litFrame = MakeFrame(lit, QSVL_FMT_NV21);
  FaceTrackResult res{};
  TrackEngineHandle* h = nullptr;
  ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &darkFrame.off, &res, &h, 7, 16, 4), 0);
  QFT_SetTrackingFrameNumber(h, 5);
  const Pt centre{face.x - 260, face.y - 60};
  auto run = [&](Frame& f, int frames, const char* phase) {
    int on = 0;
    for (int i = 0; i < frames; ++i) {
      EXPECT_LE(QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1) << phase;
      on += res.count == 1 && Holds(res.rects[0], centre);
    }
    return on;
  };
  EXPECT_GE(run(darkFrame, 40, "dark"), 36);
  EXPECT_EQ(h->state->darkMode, 1);
  EXPECT_GE(run(litFrame, 60, "lit"), 58);
  EXPECT_EQ(h->state->darkMode, 0);
  QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
}

// A host's face-out priority with more faces than the tracker holds: three faces, a large one at
// the left edge (A), a small one in the middle (B) and a middle-sized one on the right (C). The
// central priority holds the faces nearest the middle and the size priority the largest, each
// putting a better face in place of a worse track once the table is full; without a priority
// the first faces found stay. (The priority used to replace nothing: the faces it was to admit
// were gone by the time it ran.)
TEST(TrackerPhotoSequence, FaceOutPriorityChoosesWhichFacesAreHeld) {
  const nce::imageio::RgbImage photo = ReadPhoto("astronaut.png");
  ASSERT_GT(photo.width, 0);
  const Photo& ph = kPhotos[0];
  nce::imageio::RgbImage frame;
  frame.width = 640;
  frame.height = 360;
  frame.rgb.assign(static_cast<size_t>(frame.width) * frame.height * 3, 120);
  struct Placed {
    int x0, y0, side;
  };
  const Placed placed[] = {{0, 20, 300}, {260, 110, 140}, {430, 80, 200}};
  std::vector<Pt> centres;
  for (const Placed& pl : placed) centres.push_back(PasteFace(&frame, photo, ph, pl.x0, pl.y0, pl.side));
  Frame f = MakeFrame(frame, QSVL_FMT_NV21);
  struct Case {
    uint32_t priority;
    int32_t maxFaces;
    const char* held;
  };
  const Case cases[] = {{0, 1, "A"}, {0, 2, "AC"}, {1, 1, "B"}, {1, 2, "AB"},
                        {2, 1, "A"}, {2, 2, "AC"}, {3, 1, "B"}, {0, 3, "ABC"}};
  for (const Case& c : cases) {
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &f.off, &res, &h, 7, 16, c.maxFaces), 0);
    QFT_SetTrackingFrameNumber(h, 5);
    ASSERT_EQ(QFT_SetFaceOutPriority(h, c.priority), 0);
    int right = 0;
    for (int i = 0; i < 40; ++i) {
      ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      std::string held;
      for (size_t k = 0; k < centres.size(); ++k)
        for (int j = 0; j < res.count; ++j)
          if (Holds(res.rects[j], centres[k])) {
            held += static_cast<char>('A' + k);
            break;
          }
      right += i >= 10 && held == c.held;
    }
    EXPECT_EQ(right, 30) << "priority " << c.priority << ", room for " << c.maxFaces << ": frames 10..39 holding "
                         << c.held;
    QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

// A host may have the tracker draw the boxes it reports into NV12 frames: white luma on the box's
// even-rounded outline and grey chroma under it, nothing else changed, and nothing drawn into
// frames of other layouts. The face sits at the frame's right edge, where the chroma rows end.
TEST(TrackerPhotoSequence, DrawsTheReportedBoxesIntoNv12FramesOnly) {
  const nce::imageio::RgbImage im = ReadPhoto("astronaut.png");
  ASSERT_GT(im.width, 0);
  const Photo& p = kPhotos[0];
  nce::imageio::RgbImage cut;  // the face's right side close to the frame's right edge
  cut.width = p.rightEye.x + 24;
  cut.height = 200;
  cut.rgb.resize(static_cast<size_t>(cut.width) * cut.height * 3);
  for (int y = 0; y < cut.height; ++y)
    std::copy_n(im.pixel(0, 40 + y), static_cast<size_t>(cut.width) * 3,
                cut.rgb.begin() + static_cast<size_t>(y) * cut.width * 3);
  for (uint32_t fmt : {QSVL_FMT_NV12, QSVL_FMT_NV21}) {
    const Frame clean = MakeFrame(cut, fmt);
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &clean.off, &res, &h, 7, 16, 4), 0);
    EXPECT_EQ(QFT_WriteFaceRes(h, 2), 2);
    ASSERT_EQ(QFT_WriteFaceRes(h, 1), 0);
    int drawn = 0;
    for (int i = 0; i < 12; ++i) {
      Frame f = clean;  // the camera's next buffer
      f.off.ppu8Plane[0] = f.p0.data();
      f.off.ppu8Plane[1] = f.off.ppu8Plane[2] = f.p1.data();
      f.off.pi32Pitch[2] = 0;  // two-plane layouts have no third pitch; the chroma rows use the second
      ASSERT_LE(QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      if (res.count == 0) {
        EXPECT_TRUE(f.p0 == clean.p0 && f.p1 == clean.p1) << "frame " << i << ": nothing to draw";
        continue;
      }
      const QVL_RECT b{res.rects[0].left & ~1, res.rects[0].top & ~1, res.rects[0].right & ~1, res.rects[0].bottom & ~1};
      const int W = f.off.i32Width;
      auto onOutline = [&](int x, int y) {
        return (y == b.top || y == b.bottom) ? (x >= b.left && x <= b.right)
                                             : (y > b.top && y < b.bottom && (x == b.left || x == b.right));
      };
      int wrong = 0;
      for (int y = 0; y < f.off.i32Height; ++y)
        for (int x = 0; x < W; ++x) {
          const size_t k = static_cast<size_t>(y) * W + x;
          const bool box = fmt == QSVL_FMT_NV12 && onOutline(x, y);
          wrong += box ? f.p0[k] != 255 : f.p0[k] != clean.p0[k];
        }
      EXPECT_EQ(wrong, 0) << "frame " << i << " layout 0x" << std::hex << fmt;
      if (fmt == QSVL_FMT_NV12) {
        // One U,V pair per two pixels: grey on the top and bottom rows' pairs from the left
        // column's to the right column's, and on the rows between on those two pairs only.
        std::vector<uint8_t> want = clean.p1;
        for (int r = b.top / 2; r <= b.bottom / 2; ++r) {
          uint8_t* c = want.data() + static_cast<size_t>(r) * W;
          if (r == b.top / 2 || r == b.bottom / 2) std::fill(c + b.left, c + std::min(b.right + 2, W), uint8_t{128});
          else
            for (int x : {b.left, b.left + 1, b.right, b.right + 1})
              if (x < W) c[x] = 128;
        }
        EXPECT_TRUE(f.p1 == want) << "frame " << i;
      } else {
        EXPECT_TRUE(f.p1 == clean.p1);
      }
      ++drawn;
    }
    EXPECT_GE(drawn, 6) << "frames with a face, layout 0x" << std::hex << fmt;
    QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

// I420 with its chroma planes the other way round (V before U) tracks exactly as I420 does.
TEST(TrackerPhotoSequence, SwappedI420TracksAsI420) {
  const nce::imageio::RgbImage im = ReadPhoto("astronaut.png");
  ASSERT_GT(im.width, 0);
  const Photo& p = kPhotos[0];
  const Pt face{p.leftEye.x + p.rightEye.x, p.leftEye.y + p.mouth.y};
  const nce::imageio::RgbImage big = Doubled(im);
  FaceTrackResult a{}, b{};
  TrackEngineHandle *ha = nullptr, *hb = nullptr;
  for (int i = 0; i < 20; ++i) {
    Frame f = MakeFrame(Window(big, 200 + 3 * i, 60, false, face), QSVL_FMT_I420);
    QSVL_OFFSCREEN swapped = f.off;
    swapped.u32PixelArrayFormat = QSVL_FMT_I420_SWAPPED;
    std::swap(swapped.ppu8Plane[1], swapped.ppu8Plane[2]);
    if (i == 0) {
      ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &f.off, &a, &ha, 7, 16, 4), 0);
      ASSERT_EQ(QFT_InitialFaceEngine(nullptr, &swapped, &b, &hb, 7, 16, 4), 0);
    }
    ASSERT_LE(QFT_FaceFeatureDetect(nullptr, ha, &f.off, &a, 1, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_LE(QFT_FaceFeatureDetect(nullptr, hb, &swapped, &b, 1, nullptr, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(a.count, b.count) << "frame " << i;
    for (int k = 0; k < a.count; ++k) EXPECT_EQ(std::memcmp(&a.rects[k], &b.rects[k], sizeof(QVL_RECT)), 0) << "frame " << i;
    if (i >= 6) {
      EXPECT_EQ(a.count, 1) << "frame " << i;
    }
  }
  QFT_UninitialFaceEngine(nullptr, &ha, &a.rects);
  QFT_UninitialFaceEngine(nullptr, &hb, &b.rects);
}

// What a host may hand the tracker: any orientation mode, scale parameter and face limit, frames
// from a few pixels to a preview's size in every layout, and its setters changed between frames.
// Creation answers 0 or 2; every frame 0, 1, 2 or 5; at most the limit of faces, each inside the
// frame. The planes are exact buffers, so the sanitizers see any stray access. (An engine for many
// faces used to write its last colour histogram past the end of its track table.)
TEST(TrackerPhotoSequence, RandomSettingsAndFrameShapesStayInTheFrame) {
  const nce::imageio::RgbImage portrait = ReadPhoto("astronaut.png");
  ASSERT_GT(portrait.width, 0);
  SweepRandom next(99991u);
  const uint32_t formats[] = {QSVL_FMT_NV21, QSVL_FMT_NV12, QSVL_FMT_I420, QSVL_FMT_YUYV,
                              QSVL_FMT_B8G8R8, QSVL_FMT_R8G8B8, QSVL_FMT_B8G8R8A8, QSVL_FMT_R5G6B5};
  for (int round = 0; round < 60; ++round) {
    const int W = (round % 6 == 0 ? next(2, 60) : next(60, 640)) & ~1, H = (round % 6 == 0 ? next(2, 60) : next(60, 480)) & ~1;
    nce::imageio::RgbImage im;
    im.width = W;
    im.height = H;
    im.rgb.assign(static_cast<size_t>(W) * H * 3, 120);
    const int side = std::min(W, H);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        std::copy_n(portrait.pixel(x * portrait.width / side, y * portrait.height / side), 3,
                    im.rgb.begin() + (static_cast<size_t>(y) * W + (W - side) / 2 + x) * 3);
    const uint32_t fmt = formats[round % 8];
    Frame f = MakeFrame(im, fmt);
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    const int32_t limit = next(1, 40);
    const int32_t made = QFT_InitialFaceEngine(nullptr, &f.off, &res, &h, next(0, 10), next(-1, 40), limit);
    ASSERT_TRUE(made == 0 || made == 2) << "round " << round << ": " << made;
    if (made != 0) continue;
    for (int frame = 0; frame < 8; ++frame) {
      switch (next(0, 6)) {
        case 0: QFT_SetFaceOutPriority(h, static_cast<uint32_t>(next(0, 5))); break;
        case 1: QFT_SetTrackingFrameNumber(h, next(-1, 8)); break;
        case 2: QFT_EnableFaceTracking(h, static_cast<uint64_t>(next(0, 1))); break;
        case 3: QFT_TuneRectangleStability(h, next(-1, 12)); break;
        case 4: {
          const int l = next(0, W - 1), t = next(0, H - 1);
          const QVL_RECT area[2] = {{0, 0, W - 1, H - 1}, {l, t, next(l, W - 1), next(t, H - 1)}};
          QMFPQF_SetProcessArea(h, area);
          break;
        }
        default: break;
      }
      const int32_t rc = QFT_FaceFeatureDetect(nullptr, h, &f.off, &res, next(0, 5), nullptr, nullptr, nullptr, nullptr);
      ASSERT_TRUE(rc == 0 || rc == 1 || rc == 2 || rc == 5) << "round " << round << " frame " << frame << ": " << rc;
      ASSERT_GE(res.count, 0);
      ASSERT_LE(res.count, std::min(limit, 32)) << "round " << round;
      for (int k = 0; k < res.count; ++k) {
        const QVL_RECT& b = res.rects[k];
        EXPECT_TRUE(0 <= b.left && b.left <= b.right && b.right < W && 0 <= b.top && b.top <= b.bottom && b.bottom < H)
            << "round " << round << " " << W << " x " << H << ": (" << b.left << ", " << b.top << ", " << b.right << ", "
            << b.bottom << ")";
      }
    }
    QFT_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

}  // namespace
