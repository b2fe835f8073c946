// The public engine on what a camera sends: every frame layout it copies, odd sizes, padded rows,
// portrait, extreme strips and frames of a pixel or two, missing planes, in-place buffers, turned
// faces, streams that change shape, and random settings. Each plane is a buffer of exactly its
// rows, so a read or write outside a plane is caught under AddressSanitizer; where a face fits,
// each road must do what the layout allows and copy the frame where it allows nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/photo_frames.h"
#include "common/sweep_random.h"
#include "engine_test_util.h"
#include "norvale/norvale_engine.h"

namespace {

using nce::test::TestFrame;

// Writes an RGB image into a frame laid out as TestFrame lays out its format; chroma comes from
// the last pixel of its block that is written.
void Paint(const nce::imageio::RgbImage& im, QSVL_OFFSCREEN& f) {
  const uint32_t fmt = f.u32PixelArrayFormat;
  const int W = f.i32Width, H = f.i32Height;
  auto at = [&](int k, int64_t y, int64_t x) -> uint8_t* { return f.ppu8Plane[k] + y * f.pi32Pitch[k] + x; };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = im.pixel(x, y);
      uint8_t Y, U, V;
      nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
      const int64_t pair = 4 * (x / 2), c = 2 * (x / 2);
      const bool pairFits = pair + 4 <= f.pi32Pitch[0];
      switch (fmt) {
        case QSVL_FMT_YUYV:
          *at(0, y, 2 * x) = Y;
          if (pairFits) *at(0, y, pair + 1) = U, *at(0, y, pair + 3) = V;
          break;
        case QSVL_FMT_Y1VY0U:
          if (pair + ((x & 1) ? 0 : 2) < f.pi32Pitch[0]) *at(0, y, pair + ((x & 1) ? 0 : 2)) = Y;
          if (pairFits) *at(0, y, pair + 3) = U, *at(0, y, pair + 1) = V;
          break;
        case QSVL_FMT_I420:
          *at(0, y, x) = Y, *at(1, y / 2, x / 2) = U, *at(2, y / 2, x / 2) = V;
          break;
        case QSVL_FMT_YUV422H:
          *at(0, y, x) = Y, *at(1, y, x / 2) = U, *at(2, y, x / 2) = V;
          break;
        case QSVL_FMT_YUV444Planar:
          *at(0, y, x) = Y, *at(1, y, x) = U, *at(2, y, x) = V;
          break;
        case QSVL_FMT_NV12:
          *at(0, y, x) = Y, *at(1, y / 2, c) = U, *at(1, y / 2, c + 1) = V;
          break;
        case QSVL_FMT_NV21:
          *at(0, y, x) = Y, *at(1, y / 2, c) = V, *at(1, y / 2, c + 1) = U;
          break;
        case QSVL_FMT_YUV422LP:
          *at(0, y, x) = Y, *at(1, y, c) = U, *at(1, y, c + 1) = V;
          break;
      }
    }
}

// Luma of pixel (x, y) wherever the format keeps it.
uint8_t LumaAt(const QSVL_OFFSCREEN& f, int x, int y) {
  const uint8_t* row = f.ppu8Plane[0] + static_cast<int64_t>(y) * f.pi32Pitch[0];
  switch (f.u32PixelArrayFormat) {
    case QSVL_FMT_YUYV: return row[2 * x];
    case QSVL_FMT_Y1VY0U: return row[4 * (x / 2) + ((x & 1) ? 0 : 2)];
    default: return row[x];
  }
}

// What each layout gets: the tracker follows faces in the semi-planar, 4:2:0 and 4:2:2 layouts
// and in YUYV; the default preview's whole-frame softener takes NV21, NV12, I420 and YUYV (packed
// rows only as whole pixel pairs); the capture road beautifies only the layouts its per-face skin
// mask reads.
struct Layout {
  uint32_t format;
  const char* name;
  bool tracked, softenedByDefault, captured;
};

constexpr Layout kLayouts[] = {
    {QSVL_FMT_NV21, "Nv21", true, true, true},
    {QSVL_FMT_NV12, "Nv12", true, true, true},
    {QSVL_FMT_YUYV, "Yuyv", true, true, true},
    {QSVL_FMT_YUV422LP, "Yuv422lp", true, false, true},
    {QSVL_FMT_I420, "I420", true, true, false},
    {QSVL_FMT_YUV422H, "Yuv422h", true, false, false},
    {QSVL_FMT_YUV444Planar, "Yuv444", false, false, false},
    {QSVL_FMT_Y1VY0U, "Y1vy0u", false, false, false},
};

struct Shape {
  const char* name;
  Layout layout;
  int w, h, pad;
  bool face;  // the portrait is large enough to be found
};

void PrintTo(const Shape& s, std::ostream* os) {
  *os << s.layout.name << " " << s.w << " x " << s.h << " pad " << s.pad;
}

class EngineShapes : public ::testing::TestWithParam<Shape> {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/astronaut.png", &portrait_, &err)) << err;
  }
  static nce::imageio::RgbImage portrait_;
};

nce::imageio::RgbImage EngineShapes::portrait_;

QDE_PARAMETERS AllOn(int32_t previewMode) {
  QDE_PARAMETERS p{};
  p.u32FeatureMask = QDE_FEATURE_ALL;
  p.i32MaxFaceVideo = 4;
  p.i32MaxFaceCapture = 4;
  p.i32SoftenLevel = 80;
  p.i32BrightLevel = 60;
  p.i32SlenderLevel = 50;
  p.i32EyeLevel = 50;
  p.i32PreviewMode = previewMode;
  return p;
}

// Luma pixels that differ between two frames of one shape; pixels whose bytes lie past a packed
// row's pitch (the missing half of an odd width's last pair) are not counted.
int ChangedLuma(const QSVL_OFFSCREEN& a, const QSVL_OFFSCREEN& b) {
  const bool packed = a.u32PixelArrayFormat == QSVL_FMT_YUYV || a.u32PixelArrayFormat == QSVL_FMT_Y1VY0U;
  const int w = packed ? std::min(a.i32Width, a.pi32Pitch[0] / 4 * 2) : a.i32Width;
  int changed = 0;
  for (int y = 0; y < a.i32Height; ++y)
    for (int x = 0; x < w; ++x) changed += LumaAt(a, x, y) != LumaAt(b, x, y);
  return changed;
}

TEST_P(EngineShapes, PreviewAndCaptureStayInsideThePlanesAndDoWhatTheLayoutAllows) {
  const Shape s = GetParam();
  const uint32_t fmt = s.layout.format;
  TestFrame in(fmt, s.w, s.h, 0xAB, s.pad);
  Paint(photo_frames::CentredSquare(portrait_, s.w, s.h), in.frame());
  const bool tracked = s.face && s.layout.tracked, captured = s.face && s.layout.captured;
  const bool packed = fmt == QSVL_FMT_YUYV || fmt == QSVL_FMT_Y1VY0U;
  const bool wholePairs = !packed || in.frame().pi32Pitch[0] >= (s.w + 1) / 2 * 4;

  for (int32_t mode : {0, 1}) {
    NDE_ENGINE e = nullptr;
    const QDE_PARAMETERS p = AllOn(mode);
    ASSERT_EQ(NorvaleDetectEngine_Init(&e, &p), QDE_OK);
    TestFrame out(fmt, s.w, s.h, 0, s.pad);
    QDE_PROCESS_RESULT r{};
    r.stOffscreen = out.frame();
    int found = 0;
    for (int frame = 0; frame < 3; ++frame) {
      r.i32FaceNum = -1;
      EXPECT_EQ(NorvaleDetectEngine_Process(e, &in.frame(), &r), QDE_OK) << "mode " << mode << " frame " << frame;
      ASSERT_GE(r.i32FaceNum, 0);
      ASSERT_LE(r.i32FaceNum, p.i32MaxFaceVideo);
      for (int k = 0; k < r.i32FaceNum; ++k) {
        const QVL_RECT& b = r.rcFace[k];
        EXPECT_TRUE(0 <= b.left && b.left < b.right && b.right <= s.w && 0 <= b.top && b.top < b.bottom && b.bottom <= s.h)
            << "mode " << mode << " face " << k << ": (" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << ")";
      }
      found += r.i32FaceNum > 0;
    }
    NorvaleDetectEngine_UnInit(e);
    if (tracked) {
      EXPECT_GE(found, 2) << "mode " << mode << ": the face is tracked";
      const int changed = ChangedLuma(in.frame(), out.frame());
      if (mode == 1 || (s.layout.softenedByDefault && wholePairs)) {
        EXPECT_GT(changed, s.w * s.h / 50) << "mode " << mode << ": the frame is softened";
      } else {
        EXPECT_EQ(changed, 0) << "mode " << mode;
      }
    } else {
      EXPECT_EQ(found, 0) << "mode " << mode;
    }
  }

  NDE_ENGINE e = nullptr;
  const QDE_PARAMETERS p = AllOn(0);
  ASSERT_EQ(NorvaleDetectEngine_Init(&e, &p), QDE_OK);
  TestFrame out(fmt, s.w, s.h, 0, s.pad);
  ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(e, &in.frame(), &out.frame()), QDE_OK);
  NorvaleDetectEngine_UnInit(e);
  const int changed = ChangedLuma(in.frame(), out.frame());
  if (captured) {
    EXPECT_GT(changed, s.w * s.h / 50) << "the face is beautified";
  } else {
    EXPECT_EQ(changed, 0) << "the frame is copied";
  }
}

std::vector<Shape> Shapes() {
  std::vector<Shape> v;
  for (const Layout& l : kLayouts) {
    v.push_back({"Vga", l, 640, 480, 0, true});
    v.push_back({"OddPadded", l, 481, 361, 3, true});
    v.push_back({"Pixel", l, 1, 1, 0, false});
    v.push_back({"ThreeByTwo", l, 3, 2, 1, false});
  }
  for (const Layout& l : {kLayouts[0], kLayouts[2], kLayouts[4]}) {
    v.push_back({"Portrait", l, 360, 640, 0, true});
    v.push_back({"WidePadded", l, 1024, 600, 64, true});
    v.push_back({"OddTight", l, 483, 363, 0, true});
    v.push_back({"Strip", l, 1500, 9, 0, false});
    v.push_back({"Column", l, 9, 1500, 5, false});
    v.push_back({"Small", l, 24, 23, 0, false});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Frames, EngineShapes, ::testing::ValuesIn(Shapes()),
                         [](const auto& info) { return std::string(info.param.layout.name) + info.param.name; });

// A camera switches its preview size or layout between frames: the engine makes its tracker and
// softener again for each new frame and follows the face in every stretch of the stream. A frame
// too small for the tracker used to be answered with the faces of the frame before it, outside it.
TEST_F(EngineShapes, PreviewStreamThatChangesSizeAndLayoutKeepsTrackingTheFace) {
  struct Stretch {
    uint32_t format;
    int w, h, pad;
  };
  const Stretch stream[] = {{QSVL_FMT_NV21, 640, 480, 0},  {QSVL_FMT_NV21, 1024, 600, 0}, {QSVL_FMT_I420, 1024, 600, 8},
                            {QSVL_FMT_YUYV, 360, 640, 0},  {QSVL_FMT_NV21, 24, 23, 0},   {QSVL_FMT_NV21, 640, 480, 2}};
  for (int32_t mode : {0, 1}) {
    NDE_ENGINE e = nullptr;
    const QDE_PARAMETERS p = AllOn(mode);
    ASSERT_EQ(NorvaleDetectEngine_Init(&e, &p), QDE_OK);
    for (const Stretch& st : stream) {
      TestFrame in(st.format, st.w, st.h, 0, st.pad), out(st.format, st.w, st.h, 0, st.pad);
      Paint(photo_frames::CentredSquare(portrait_, st.w, st.h), in.frame());
      QDE_PROCESS_RESULT r{};
      r.stOffscreen = out.frame();
      int found = 0;
      for (int frame = 0; frame < 3; ++frame) {
        ASSERT_EQ(NorvaleDetectEngine_Process(e, &in.frame(), &r), QDE_OK);
        for (int k = 0; k < r.i32FaceNum; ++k) {
          const QVL_RECT& b = r.rcFace[k];
          EXPECT_TRUE(0 <= b.left && b.right <= st.w && 0 <= b.top && b.bottom <= st.h)
              << "mode " << mode << ", " << st.w << " x " << st.h << ": (" << b.left << ", " << b.top << ", " << b.right
              << ", " << b.bottom << ")";
        }
        found += r.i32FaceNum > 0;
      }
      const bool faceFits = st.w > 100;
      EXPECT_EQ(found >= 2, faceFits) << "mode " << mode << ", " << st.w << " x " << st.h << " layout 0x" << std::hex
                                      << st.format;
    }
    NorvaleDetectEngine_UnInit(e);
  }
}

// A host frame whose chroma planes are missing, or whose rows are shorter than its width, is
// refused: the preview finds no face in it and the capture answers an argument error, and neither
// reads outside the planes nor writes the output.
TEST_F(EngineShapes, FramesWithoutTheirPlanesOrWithShortRowsAreRefused) {
  struct Fault {
    const char* name;
    void (*apply)(QSVL_OFFSCREEN*);
  };
  const Fault faults[] = {
      {"no chroma", [](QSVL_OFFSCREEN* f) { f->ppu8Plane[1] = f->ppu8Plane[2] = nullptr; }},
      {"chroma pitch 0", [](QSVL_OFFSCREEN* f) { f->pi32Pitch[1] = f->pi32Pitch[2] = 0; }},
      {"half-length rows", [](QSVL_OFFSCREEN* f) {
         for (int k = 0; k < 3; ++k) f->pi32Pitch[k] /= 2;
       }},
  };
  for (const Layout& l : kLayouts) {
    const bool packed = l.format == QSVL_FMT_YUYV || l.format == QSVL_FMT_Y1VY0U;
    for (const Fault& fault : faults) {
      if (packed && fault.name != faults[2].name) continue;  // one plane: nothing else to take away
      TestFrame in(l.format, 640, 480, 0, 0), out(l.format, 640, 480, 0x5A, 0);
      Paint(photo_frames::CentredSquare(portrait_, 640, 480), in.frame());
      QSVL_OFFSCREEN bad = in.frame(), badOut = out.frame();
      fault.apply(&bad);
      fault.apply(&badOut);
      for (int32_t mode : {0, 1}) {
        NDE_ENGINE e = nullptr;
        const QDE_PARAMETERS p = AllOn(mode);
        ASSERT_EQ(NorvaleDetectEngine_Init(&e, &p), QDE_OK);
        QDE_PROCESS_RESULT r{};
        r.stOffscreen = badOut;
        for (int frame = 0; frame < 3; ++frame) {
          EXPECT_EQ(NorvaleDetectEngine_Process(e, &bad, &r), QDE_OK) << l.name << ", " << fault.name;
          EXPECT_EQ(r.i32FaceNum, 0) << l.name << ", " << fault.name << ", mode " << mode;
        }
        if (mode == 0) {
          EXPECT_NE(NorvaleDetectEngine_BeautyForCapture(e, &bad, &badOut), QDE_OK) << l.name << ", " << fault.name;
        }
        NorvaleDetectEngine_UnInit(e);
      }
      EXPECT_TRUE(out.all(0x5A)) << l.name << ", " << fault.name;
    }
  }
}

// Camera apps beautify their own buffer in place: every layout must give the bytes it gives into a
// separate output, on preview frames (softener state carried between frames) and on a capture
// (warps that read what they write).
TEST_F(EngineShapes, InPlaceGivesTheBytesOfASeparateOutput) {
  const nce::imageio::RgbImage photo = photo_frames::CentredSquare(portrait_, 640, 480);
  for (const Layout& l : kLayouts) {
    for (int32_t mode : {0, 1}) {
      TestFrame src(l.format, 640, 480, 0, 0), out(l.format, 640, 480, 0, 0), buffer(l.format, 640, 480, 0, 0);
      Paint(photo, src.frame());
      NDE_ENGINE separate = nullptr, inPlace = nullptr;
      const QDE_PARAMETERS p = AllOn(mode);
      ASSERT_EQ(NorvaleDetectEngine_Init(&separate, &p), QDE_OK);
      ASSERT_EQ(NorvaleDetectEngine_Init(&inPlace, &p), QDE_OK);
      for (int frame = 0; frame < 4; ++frame) {
        Paint(photo, buffer.frame());  // the camera fills its buffer again
        QDE_PROCESS_RESULT a{}, b{};
        a.stOffscreen = out.frame();
        b.stOffscreen = buffer.frame();
        ASSERT_EQ(NorvaleDetectEngine_Process(separate, &src.frame(), &a), QDE_OK);
        ASSERT_EQ(NorvaleDetectEngine_Process(inPlace, &buffer.frame(), &b), QDE_OK);
        ASSERT_EQ(a.i32FaceNum, b.i32FaceNum);
        if (a.i32FaceNum > 0) {
          EXPECT_TRUE(out.bytes() == buffer.bytes()) << l.name << ", mode " << mode << ", frame " << frame;
        }
      }
      if (mode == 0) {
        Paint(photo, buffer.frame());
        ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(separate, &src.frame(), &out.frame()), QDE_OK);
        ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(inPlace, &buffer.frame(), &buffer.frame()), QDE_OK);
        EXPECT_TRUE(out.bytes() == buffer.bytes()) << l.name << " capture";
      }
      NorvaleDetectEngine_UnInit(separate);
      NorvaleDetectEngine_UnInit(inPlace);
    }
  }
}

// A user who sets every slider to 0 gets the photo and the preview back as they were, in every
// layout either road beautifies, though soften and bright stay switched on in the mask (their
// filters run at level 0; eyes and slender face are switched off). The same photo at non-zero
// levels shows that the face is found and worked on.
TEST_F(EngineShapes, LevelsOfZeroGiveEveryFrameBackAsItWas) {
  nce::imageio::RgbImage grace;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/grace_hopper.jpg", &grace, &err)) << err;
  for (const nce::imageio::RgbImage* photo : {&portrait_, &grace}) {
    const int w = photo->width, h = photo->height;
    for (const Layout& l : kLayouts) {
      if (!l.tracked) continue;
      TestFrame src(l.format, w, h, 0, 0);
      Paint(*photo, src.frame());
      for (int32_t mode : {0, 1}) {
        QDE_PARAMETERS p = AllOn(mode);
        const QDE_PARAMETERS on = p;
        p.i32SoftenLevel = p.i32BrightLevel = p.i32SlenderLevel = p.i32EyeLevel = 0;
        NDE_ENGINE zero = nullptr;
        ASSERT_EQ(NorvaleDetectEngine_Init(&zero, &p), QDE_OK);
        for (int frame = 0; frame < 3; ++frame) {
          TestFrame buffer(l.format, w, h, 0, 0);
          Paint(*photo, buffer.frame());
          QDE_PROCESS_RESULT r{};
          r.stOffscreen = buffer.frame();
          ASSERT_EQ(NorvaleDetectEngine_Process(zero, &buffer.frame(), &r), QDE_OK);
          EXPECT_GE(r.i32FaceNum, 1) << l.name << ", mode " << mode << ", frame " << frame;
          EXPECT_TRUE(buffer.bytes() == src.bytes()) << l.name << ", mode " << mode << ", frame " << frame;
        }
        if (mode == 0) {
          TestFrame out(l.format, w, h, 0x5A, 0), lit(l.format, w, h, 0x5A, 0);
          ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(zero, &src.frame(), &out.frame()), QDE_OK);
          EXPECT_TRUE(out.bytes() == src.bytes()) << l.name << " capture";
          NDE_ENGINE e = nullptr;
          ASSERT_EQ(NorvaleDetectEngine_Init(&e, &on), QDE_OK);
          ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(e, &src.frame(), &lit.frame()), QDE_OK);
          EXPECT_EQ(lit.bytes() != src.bytes(), l.captured) << l.name << " capture at non-zero levels";
          NorvaleDetectEngine_UnInit(e);
        }
        NorvaleDetectEngine_UnInit(zero);
      }
    }
  }
}

// A camera's buffers often end at the last pixel of their last row. A capture into a separate
// output of such buffers, with equal or different pitches, stays inside every plane, leaves the
// output's padding alone and gives the image of full-size buffers of the same pitches (the copy
// used to read and write pitch x rows bytes, or the smaller pitch per row, past the last row).
TEST_F(EngineShapes, CaptureOfBuffersWhoseLastRowEndsAtItsPixels) {
  const int w = 480, h = 360;
  const nce::imageio::RgbImage photo = photo_frames::CentredSquare(portrait_, w, h);
  const struct { int in, out; } pads[] = {{96, 96}, {96, 37}, {37, 96}};
  const QDE_PARAMETERS p = AllOn(0);
  NDE_ENGINE e = nullptr;
  ASSERT_EQ(NorvaleDetectEngine_Init(&e, &p), QDE_OK);
  for (const Layout& l : kLayouts) {
    for (const auto& pad : pads) {
      nce::test::ExactFrame in(l.format, w, h, pad.in, 0x11), out(l.format, w, h, pad.out, 0xAB);
      TestFrame fullIn(l.format, w, h, 0x11, pad.in), fullOut(l.format, w, h, 0xAB, pad.out);
      Paint(photo, in.frame());
      Paint(photo, fullIn.frame());
      ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(e, &in.frame(), &out.frame()), QDE_OK) << l.name;
      ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(e, &fullIn.frame(), &fullOut.frame()), QDE_OK) << l.name;
      const std::vector<uint8_t> image = nce::test::image_bytes(out.frame());
      EXPECT_TRUE(image == nce::test::image_bytes(fullOut.frame())) << l.name << " pads " << pad.in << ", " << pad.out;
      EXPECT_TRUE(out.padding_all(0xAB)) << l.name << " pads " << pad.in << ", " << pad.out;
      if (l.captured) {
        EXPECT_GT(ChangedLuma(in.frame(), out.frame()), w * h / 50) << l.name << ": the face is beautified";
      } else {
        EXPECT_TRUE(image == nce::test::image_bytes(in.frame())) << l.name << ": the frame is copied";
      }
    }
  }
  NorvaleDetectEngine_UnInit(e);
}

// A phone held sideways or upside down gives frames whose face is turned by a quarter or half
// turn: both preview modes track it where it is and soften it, and the capture beautifies it.
TEST_F(EngineShapes, TurnedFacesAreTrackedAndBeautified) {
  const nce::imageio::RgbImage upright = photo_frames::CentredSquare(portrait_, 640, 480);
  for (int turn : {2, 3, 4}) {
    const nce::imageio::RgbImage im = photo_frames::TurnImage(upright, turn);
    // The face's middle, (228, 120) of the portrait, after the turn.
    const portraits::Pt c = photo_frames::Turn({80 + 228 * 480 / 512, 120 * 480 / 512}, 640, 480, turn);
    TestFrame in(QSVL_FMT_NV21, im.width, im.height, 0, 0);
    Paint(im, in.frame());
    for (int32_t mode : {0, 1}) {
      NDE_ENGINE e = nullptr;
      const QDE_PARAMETERS p = AllOn(mode);
      ASSERT_EQ(NorvaleDetectEngine_Init(&e, &p), QDE_OK);
      TestFrame out(QSVL_FMT_NV21, im.width, im.height, 0, 0);
      QDE_PROCESS_RESULT r{};
      r.stOffscreen = out.frame();
      int onFace = 0;
      for (int frame = 0; frame < 6; ++frame) {
        ASSERT_EQ(NorvaleDetectEngine_Process(e, &in.frame(), &r), QDE_OK);
        const QVL_RECT& b = r.rcFace[0];
        onFace += r.i32FaceNum == 1 && b.left < c.x && c.x < b.right && b.top < c.y && c.y < b.bottom;
      }
      EXPECT_GE(onFace, 5) << "turn " << turn << ", mode " << mode;
      EXPECT_GT(ChangedLuma(in.frame(), out.frame()), im.width * im.height / 50) << "turn " << turn << ", mode " << mode;
      if (mode == 0) {
        TestFrame cap(QSVL_FMT_NV21, im.width, im.height, 0, 0);
        nce::test::LogCapture log;
        ASSERT_EQ(NorvaleDetectEngine_BeautyForCapture(e, &in.frame(), &cap.frame()), QDE_OK);
        EXPECT_TRUE(log.contains("Face(0) Outline OK!")) << "turn " << turn;
        EXPECT_TRUE(log.contains("EyeEnlargment OK!")) << "turn " << turn;
        EXPECT_GT(ChangedLuma(in.frame(), cap.frame()), im.width * im.height / 50) << "turn " << turn;
      }
      NorvaleDetectEngine_UnInit(e);
    }
  }
}

// A host's whole life with the engine at random: engines of any settings fed frames whose size,
// row padding and layout change from call to call, preview and capture calls interleaved, the
// levels and features changed between them. Every call answers a code, reported faces lie in
// their frame, and the sanitizers see no stray access.
TEST_F(EngineShapes, RandomStreamsOfFramesAndSettings) {
  SweepRandom next(8675309u);
  for (int engine = 0; engine < 10; ++engine) {
    QDE_PARAMETERS p{};
    p.u32FeatureMask = static_cast<uint32_t>(next(1, 255)) & QDE_FEATURE_ALL;
    if (!p.u32FeatureMask) p.u32FeatureMask = QDE_FEATURE_SKIN_SOFTEN;
    p.i32MaxFaceVideo = next(1, 10);
    p.i32MaxFaceCapture = next(1, 10);
    p.i32SoftenLevel = next(0, 100);
    p.i32BrightLevel = next(0, 100);
    p.i32SlenderLevel = next(0, 100);
    p.i32EyeLevel = next(0, 100);
    p.i32PreviewMode = next(-1, 2);
    NDE_ENGINE e = nullptr;
    ASSERT_EQ(NorvaleDetectEngine_Init(&e, &p), QDE_OK);
    for (int call = 0; call < 14; ++call) {
      const Layout& l = kLayouts[next(0, 7)];
      const bool big = next(0, 3) != 0;
      const int w = big ? next(100, 700) : next(1, 40), h = big ? next(100, 520) : next(1, 40), pad = next(0, 2) * next(1, 9);
      TestFrame in(l.format, w, h, 0, pad + ((l.format == QSVL_FMT_YUYV || l.format == QSVL_FMT_Y1VY0U) && (w & 1) ? 2 : 0));
      Paint(photo_frames::CentredSquare(portrait_, w, h), in.frame());
      TestFrame out(l.format, w, h, 0, pad);
      if (next(0, 4) == 0) {
        const QDE_PROPERTY prop{next(-10, 110), next(-10, 110), next(-10, 110), next(-10, 110),
                                static_cast<uint32_t>(next(0, 255))};
        EXPECT_EQ(NorvaleDetectEngine_SetProperty(e, &prop), QDE_OK);
      }
      if (next(0, 3) == 0) {
        const int64_t rc = NorvaleDetectEngine_BeautyForCapture(e, &in.frame(), next(0, 1) ? &in.frame() : &out.frame());
        EXPECT_TRUE(rc == QDE_OK || rc == QDE_ERR_INVALID_PARAM || rc < 0) << "engine " << engine << " call " << call;
        continue;
      }
      QDE_PROCESS_RESULT r{};
      r.stOffscreen = next(0, 1) ? in.frame() : out.frame();
      NorvaleDetectEngine_Process(e, &in.frame(), &r);
      ASSERT_GE(r.i32FaceNum, 0);
      ASSERT_LE(r.i32FaceNum, p.i32MaxFaceVideo);
      for (int k = 0; k < r.i32FaceNum; ++k) {
        const QVL_RECT& b = r.rcFace[k];
        EXPECT_TRUE(0 <= b.left && b.left < b.right && b.right <= w && 0 <= b.top && b.top < b.bottom && b.bottom <= h)
            << "engine " << engine << " call " << call << " " << w << " x " << h << ": (" << b.left << ", " << b.top
            << ", " << b.right << ", " << b.bottom << ")";
      }
    }
    NorvaleDetectEngine_UnInit(e);
  }
}

// Engines on threads of their own and one engine shared by several threads, each thread with its
// own random stream of frames and settings: every call answers, and under ThreadSanitizer no two
// threads touch shared state unguarded.
TEST_F(EngineShapes, RandomStreamsOnSeveralThreadsAtOnce) {
  NDE_ENGINE shared = nullptr;
  const QDE_PARAMETERS all = AllOn(1);
  ASSERT_EQ(NorvaleDetectEngine_Init(&shared, &all), QDE_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, shared] {
      SweepRandom next(4000u + static_cast<uint32_t>(t));
      NDE_ENGINE own = nullptr;
      const QDE_PARAMETERS p = AllOn(next(0, 1));
      if (NorvaleDetectEngine_Init(&own, &p) != QDE_OK) return;
      for (int call = 0; call < 8; ++call) {
        const Layout& l = kLayouts[next(0, 3)];
        const int w = next(0, 1) ? next(120, 480) & ~1 : next(2, 40) & ~1, h = next(0, 1) ? next(120, 360) : next(2, 40);
        TestFrame in(l.format, w, h, 0, 0), out(l.format, w, h, 0, 0);
        Paint(photo_frames::CentredSquare(portrait_, w, h), in.frame());
        NDE_ENGINE e = (t & 1) ? shared : own;
        if (next(0, 3) == 0) {
          const QDE_PROPERTY prop{next(0, 100), next(0, 100), next(0, 100), next(0, 100), QDE_FEATURE_ALL};
          NorvaleDetectEngine_SetProperty(e, &prop);
        }
        if (next(0, 2) == 0) {
          NorvaleDetectEngine_BeautyForCapture(e, &in.frame(), &out.frame());
        } else {
          QDE_PROCESS_RESULT r{};
          r.stOffscreen = out.frame();
          NorvaleDetectEngine_Process(e, &in.frame(), &r);
          EXPECT_LE(r.i32FaceNum, QDE_MAX_RESULT_FACES);
        }
      }
      NorvaleDetectEngine_UnInit(own);
    });
  }
  for (std::thread& th : threads) th.join();
  NorvaleDetectEngine_UnInit(shared);
}

}  // namespace
