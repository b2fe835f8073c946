// The zoom of a still image into the planar 4:2:0 work image, for each planar and semi-planar
// layout, against the sampling rules written out pixel by pixel; and the mono skin test.
#include <gtest/gtest.h>

#include <vector>

#include "common/sweep_random.h"
#include "track/track_ops.h"
#include "track/zoom_family.h"
#include "synthetic_scene.h"

using namespace nce::track;

namespace {

struct Source {
  std::vector<uint8_t> y, c1, c2;
  TrackFrame frame{};
  TrackFrameInfo info{};
};

// Random planes of one layout; chroma planes sized exactly for what the layout holds, rows
// chromaPitch apart (by default half the luma pitch for planar layouts, the luma pitch else),
// the V rows of planar layouts vExtra more. Semi-planar sources leave plane 2 and its pitch
// unset, as a host may: nothing may read them.
Source RandomSource(uint32_t fmt, int w, int h, int pitch, SweepRandom& rnd, int chromaPitch = 0, int vExtra = 0) {
  Source s;
  auto fill = [&](std::vector<uint8_t>& v, size_t n) {
    v.resize(n);
    for (auto& b : v) b = static_cast<uint8_t>(rnd(0, 255));
  };
  fill(s.y, static_cast<size_t>(pitch) * h);
  const bool fullHeight = fmt == 0x603 || fmt == 0x803;
  const int chromaRows = fullHeight ? h : h / 2;
  const bool planar = fmt == 0x601 || fmt == 0x603;
  const int cp = chromaPitch ? chromaPitch : (planar ? pitch / 2 : pitch);
  fill(s.c1, static_cast<size_t>(cp) * chromaRows);
  if (planar) fill(s.c2, static_cast<size_t>(cp + vExtra) * chromaRows);
  s.info = {w, h, fmt, pitch};
  s.frame.width = w;
  s.frame.height = h;
  s.frame.format = fmt;
  s.frame.pitch[0] = pitch;
  s.frame.pitch[1] = cp;
  s.frame.pitch[2] = planar ? cp + vExtra : 0;
  s.frame.plane[0] = s.y.data();
  s.frame.plane[1] = s.c1.data();
  s.frame.plane[2] = planar ? s.c2.data() : nullptr;
  return s;
}

// A 320 x 240 work image and its planes.
struct WorkImage {
  std::vector<uint8_t> y = std::vector<uint8_t>(320 * 240), u = std::vector<uint8_t>(160 * 120),
                       v = std::vector<uint8_t>(160 * 120);
  TrackFrame frame{};
  WorkImage() {
    frame.pitch[0] = 320;
    frame.pitch[1] = frame.pitch[2] = 160;
    frame.plane[0] = y.data();
    frame.plane[1] = u.data();
    frame.plane[2] = v.data();
  }
  WorkImage(const WorkImage&) = delete;
  WorkImage& operator=(const WorkImage&) = delete;
};

struct Out {
  std::vector<uint8_t> y, u, v;
};

// The expected work image: luma with step z, chroma with step 2z by the row rule of the layout.
Out Reference(const Source& s, int dh, int dp, int z, int ow, int oh, uint8_t sentinel) {
  Out o{std::vector<uint8_t>(static_cast<size_t>(dp) * dh, sentinel), std::vector<uint8_t>(static_cast<size_t>(dp / 2) * (dh / 2), sentinel),
        std::vector<uint8_t>(static_cast<size_t>(dp / 2) * (dh / 2), sentinel)};
  const int P = s.info.pitch, CP = s.frame.pitch[1], VP = s.frame.pitch[2];
  for (int j = 0; j < oh; ++j)
    for (int i = 0; i < ow; ++i) o.y[static_cast<size_t>(j) * dp + i] = s.y[static_cast<size_t>((j * z + 512) >> 10) * P + ((i * z + 512) >> 10)];
  const int st = 2 * z;
  for (int j = 0; j < oh / 2; ++j)
    for (int i = 0; i < ow / 2; ++i) {
      const int c = (i * st + 512) >> 11;
      uint8_t u = 0, v = 0;
      switch (s.info.format) {
        case 0x601: {
          const size_t row = static_cast<size_t>((j * st + 512) >> 11);
          u = s.c1[row * CP + c], v = s.c2[row * VP + c];
          break;
        }
        case 0x603: {
          const size_t row = static_cast<size_t>(((2 * j + 1) * st + 512) >> 11);
          u = s.c1[row * CP + c], v = s.c2[row * VP + c];
          break;
        }
        case 0x801: case 0x802: {
          const size_t at = static_cast<size_t>((j * st + 512) >> 11) * CP + 2 * c;
          u = s.c1[at + (s.info.format == 0x802)], v = s.c1[at + (s.info.format == 0x801)];
          break;
        }
        case 0x803: {
          const size_t at = static_cast<size_t>((2 * j * st + 512) >> 11) * CP + 2 * c;
          u = s.c1[at], v = s.c1[at + 1];
          break;
        }
      }
      o.u[static_cast<size_t>(j) * (dp / 2) + i] = u;
      o.v[static_cast<size_t>(j) * (dp / 2) + i] = v;
    }
  return o;
}

TEST(StillInputZoom, PlanarLayoutsMatchTheSamplingRules) {
  SweepRandom rnd(0x3e11);
  struct Dst {
    int w, h;
  };
  // Work images of landscape and of portrait engines.
  for (const Dst d : {Dst{320, 240}, Dst{180, 320}})
  for (uint32_t fmt : {0x601u, 0x603u, 0x801u, 0x802u, 0x803u}) {
    const int dw = d.w, dh = d.h, dp = d.w;
    for (int round = 0; round < 12; ++round) {
      // Landscape and portrait sources, larger and smaller than the work image.
      const int w = 2 * rnd(60, 500), h = 2 * rnd(60, 500), pitch = w + 2 * rnd(0, 8);
      // Chroma rows as the luma pitch implies, tight under a padded luma row, or padded on
      // their own: the chroma is read with the frame's chroma pitch, each planar chroma plane
      // with its own (V rows longer than U rows in every other round).
      const int tight = (fmt == 0x601 || fmt == 0x603) ? w / 2 : w;
      const int chromaPitch = round % 3 == 0 ? 0 : (round % 3 == 1 ? tight : tight + 2 * rnd(1, 8));
      Source s = RandomSource(fmt, w, h, pitch, rnd, chromaPitch, round % 2 ? 2 * rnd(1, 6) : 0);
      const uint8_t sentinel = static_cast<uint8_t>(rnd(0, 255));
      Out got{std::vector<uint8_t>(static_cast<size_t>(dp) * dh, sentinel), std::vector<uint8_t>(static_cast<size_t>(dp / 2) * (dh / 2), sentinel),
              std::vector<uint8_t>(static_cast<size_t>(dp / 2) * (dh / 2), sentinel)};
      TrackFrame dst{};
      dst.width = dw;
      dst.height = dh;
      dst.format = 0x601;
      dst.pitch[0] = dp;
      dst.pitch[1] = dst.pitch[2] = dp / 2;
      dst.plane[0] = got.y.data();
      dst.plane[1] = got.u.data();
      dst.plane[2] = got.v.data();
      int ow = 0, oh = 0;
      const int z = ZoomInput2Yuv420(&dst, dw, dh, dp, &s.frame, &s.info, &ow, &oh);
      // The factor and the covered size of the landscape and portrait rules.
      int ez, eow = dw, eoh = dh;
      if (dw > dh) {
        ez = w * 1024 / dw;
        if (h <= (((dh - 1) * ez + 512) >> 10)) eoh = dw * h / w;
      } else {
        ez = h * 1024 / dh;
        if (w <= (((dw - 1) * ez + 512) >> 10)) eow = dh * w / h;
      }
      // Enlarged sources are cut where the last rounded position would fall past their edge.
      eow &= ~1;
      eoh &= ~1;
      while (((eow - 1) * ez + 512) >> 10 >= w) eow -= 2;
      while (((eoh - 1) * ez + 512) >> 10 >= h) eoh -= 2;
      EXPECT_EQ(z, ez) << std::hex << fmt << std::dec << " " << w << "x" << h;
      EXPECT_EQ(ow, eow) << std::hex << fmt << std::dec << " " << w << "x" << h << " into " << dw << "x" << dh;
      EXPECT_EQ(oh, eoh) << std::hex << fmt << std::dec << " " << w << "x" << h << " into " << dw << "x" << dh;
      const Out want = Reference(s, dh, dp, z, ow, oh, sentinel);
      ASSERT_EQ(got.y, want.y) << std::hex << fmt << std::dec << " " << w << "x" << h << " into " << dw << "x" << dh;
      ASSERT_EQ(got.u, want.u) << std::hex << fmt << std::dec << " " << w << "x" << h << " into " << dw << "x" << dh;
      ASSERT_EQ(got.v, want.v) << std::hex << fmt << std::dec << " " << w << "x" << h << " into " << dw << "x" << dh;
    }
  }
}

TEST(StillInputZoom, PortraitSourceCoversItsTopPart) {
  // 1200 x 1600 into 320 x 240: z = 1600 * 1024 / 240 would be the portrait rule, but the wider
  // work image takes the landscape rule: z = 1200 * 1024 / 320 = 3840, 900 rows covered.
  SweepRandom rnd(5);
  Source s = RandomSource(0x803, 1200, 1600, 1200, rnd);
  WorkImage dst;
  int ow = 0, oh = 0;
  EXPECT_EQ(ZoomInput2Yuv420(&dst.frame, 320, 240, 320, &s.frame, &s.info, &ow, &oh), 3840);
  EXPECT_EQ(ow, 320);
  EXPECT_EQ(oh, 240);
  EXPECT_EQ(dst.y[239 * 320 + 319], s.y[static_cast<size_t>((239 * 3840 + 512) >> 10) * 1200 + ((319 * 3840 + 512) >> 10)]);
}

// An enlarged source keeps the last row and column whose rounded position is still inside it:
// 86 x 62 into 320 x 240 has z = 275, and row 229 samples (229 x 275 + 512) >> 10 = 61, the
// last source row; 22 x 58 into 180 x 320 has z = 185, and column 119 samples column 21.
TEST(StillInputZoom, EnlargedSourceKeepsItsLastRowAndColumn) {
  struct Case {
    int dw, dh, w, h, z, ow, oh;
  };
  SweepRandom rnd(0x5e7);
  for (const Case c : {Case{320, 240, 86, 62, 275, 318, 230}, Case{180, 320, 22, 58, 185, 120, 318}}) {
    Source s = RandomSource(0x601, c.w, c.h, c.w, rnd);
    const uint8_t sentinel = 7;
    Out got{std::vector<uint8_t>(static_cast<size_t>(c.dw) * c.dh, sentinel), std::vector<uint8_t>(static_cast<size_t>(c.dw / 2) * (c.dh / 2), sentinel),
            std::vector<uint8_t>(static_cast<size_t>(c.dw / 2) * (c.dh / 2), sentinel)};
    TrackFrame dst{};
    dst.pitch[0] = c.dw;
    dst.pitch[1] = dst.pitch[2] = c.dw / 2;
    dst.plane[0] = got.y.data();
    dst.plane[1] = got.u.data();
    dst.plane[2] = got.v.data();
    int ow = 0, oh = 0;
    EXPECT_EQ(ZoomInput2Yuv420(&dst, c.dw, c.dh, c.dw, &s.frame, &s.info, &ow, &oh), c.z) << c.w << "x" << c.h;
    EXPECT_EQ(ow, c.ow) << c.w << "x" << c.h;
    EXPECT_EQ(oh, c.oh) << c.w << "x" << c.h;
    const Out want = Reference(s, c.dh, c.dw, c.z, c.ow, c.oh, sentinel);
    EXPECT_EQ(got.y, want.y) << c.w << "x" << c.h;
    EXPECT_EQ(got.u, want.u) << c.w << "x" << c.h;
    EXPECT_EQ(got.v, want.v) << c.w << "x" << c.h;
  }
}

// Steps of rows past 2^21 pixels: the width times 1024 passed 2^31 (a row of 2^22 gave step 0).
// Two source rows fill no work row, so only the step and the output size are compared.
TEST(StillInputZoom, StepsOfRowsPastTwoToTheTwentyOnePixels) {
  for (const int32_t w : {(1 << 21) + 2, 1 << 22, 1 << 27}) {
    uint8_t byte = 0;
    TrackFrame src{};
    src.width = w, src.height = 2, src.format = 0x601;
    src.pitch[0] = w, src.pitch[1] = src.pitch[2] = w / 2;
    src.plane[0] = src.plane[1] = src.plane[2] = &byte;  // no row is read
    const TrackFrameInfo info{w, 2, 0x601, w};
    WorkImage dst;
    int ow = -1, oh = -1;
    const int64_t z = int64_t{w} * 1024 / 320;
    EXPECT_EQ(ZoomInput2Yuv420(&dst.frame, 320, 240, 320, &src, &info, &ow, &oh), z) << w;
    EXPECT_EQ(ow, 320) << w;
    EXPECT_EQ(oh, 0) << w;
  }
}

// A source without columns or without rows has nothing to zoom: no output area and no step.
TEST(StillInputZoom, SourceWithoutColumnsOrRowsGivesNoOutput) {
  struct Case {
    int w, h;
  };
  for (const Case c : {Case{0, 240}, Case{320, 0}, Case{0, 0}}) {
    uint8_t byte = 0;
    TrackFrame src{};
    src.width = c.w, src.height = c.h, src.format = 0x601;
    src.pitch[0] = 320, src.pitch[1] = src.pitch[2] = 160;
    src.plane[0] = src.plane[1] = src.plane[2] = &byte;
    const TrackFrameInfo info{c.w, c.h, 0x601, 320};
    WorkImage dst;
    int ow = -1, oh = -1;
    EXPECT_EQ(ZoomInput2Yuv420(&dst.frame, 320, 240, 320, &src, &info, &ow, &oh), 0) << c.w << "x" << c.h;
    EXPECT_EQ(ow, 0) << c.w << "x" << c.h;
    EXPECT_EQ(oh, 0) << c.w << "x" << c.h;
  }
}

// Mono skin test on the written chroma: grey passes, the two thresholds clear, groups led by a
// face label are left alone and the row tail is always cleared.
TEST(MonoSkinMask, MatchesTheRuleOverRandomPlanes) {
  SweepRandom rnd(0xa01);
  for (int round = 0; round < 30; ++round) {
    const int w = rnd(1, 45), h = rnd(1, 6), mp = (w + 3) & ~3, up = mp + rnd(0, 4), vp = mp + rnd(0, 4);
    std::vector<uint8_t> u(static_cast<size_t>(up) * h), v(static_cast<size_t>(vp) * h), m(static_cast<size_t>(mp) * h);
    for (auto& b : u) b = static_cast<uint8_t>(rnd(0, 3) == 0 ? 128 : rnd(90, 170));
    for (auto& b : v) b = static_cast<uint8_t>(rnd(0, 3) == 0 ? 128 : rnd(90, 170));
    for (auto& b : m) b = static_cast<uint8_t>(rnd(0, 4) == 0 ? rnd(2, 9) : rnd(0, 1));
    std::vector<uint8_t> want = m;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = want.data() + static_cast<size_t>(y) * mp;
      int x = 0;
      for (; x + 3 < w; x += 4) {
        if (row[x] >= 2) continue;
        for (int k = x; k < x + 4; ++k) {
          const int cb = u[static_cast<size_t>(y) * up + k] - 128, cr = v[static_cast<size_t>(y) * vp + k] - 128;
          if (cb * 1816 > cr * 1437 || cb * 587 + cr * 1437 < -8225) row[k] = 0;
        }
      }
      for (; x < w; ++x) row[x] = 0;
    }
    qfImage mask{32, w, h, 8, 1, mp, m.data()};
    CreateImageMonoMask(&up, u.data(), &vp, v.data(), &mask);
    ASSERT_EQ(m, want) << "round " << round << " width " << w;
  }
  // The examples: grey kept, Cb 10 / Cr 0 cleared, Cb -20 / Cr 5 kept by this looser test.
  const int pitch = 4;
  uint8_t u[4] = {128, 138, 108, 128}, v[4] = {128, 128, 133, 128}, m[4] = {1, 1, 1, 1};
  qfImage mask{32, 4, 1, 8, 1, 4, m};
  CreateImageMonoMask(&pitch, u, &pitch, v, &mask);
  EXPECT_EQ(m[0], 1);
  EXPECT_EQ(m[1], 0);
  EXPECT_EQ(m[2], 1);
  EXPECT_EQ(m[3], 1);
}

}  // namespace

namespace {

// A frame no larger than the detection image is enlarged twice for the still search; each of
// its planes is its own exact allocation here, so a read past the last row or column shows.
// Luma rows come tight and padded (the chroma stays tight); a frame without one of the chroma
// planes its format needs is refused as a video frame is; the engine keeps its frame geometry,
// so the next still image is taken as well.
TEST(StillInputZoom, FrameEnlargedTwiceIsReadOnlyInsideItsPlanes) {
  const int W = 160, H = 120;
  tracktest::Tables tables = tracktest::StandInTables();
  SweepRandom rnd(0x160);
  for (int pad : {0, 32})
  for (uint32_t fmt : {0x802u, 0x801u, 0x601u, 0x603u, 0x803u, 0x501u, 0x503u, 0x901u, 0x201u, 0x204u, 0x302u, 0x101u, 0x105u}) {
    const int bpp = PackedBytesPerPixel(fmt);
    const int pitch = (bpp ? W * bpp : W) + pad;
    std::vector<uint8_t> p0(static_cast<size_t>(pitch) * H), p1, p2;
    TrackFrame f{};
    f.width = W;
    f.height = H;
    f.format = fmt;
    f.pitch[0] = pitch;
    const bool planar = fmt == 0x601 || fmt == 0x603;
    if (!bpp) {
      const int rows = (fmt == 0x603 || fmt == 0x803) ? H : H / 2;
      p1.resize(static_cast<size_t>(planar ? W / 2 : W) * rows);
      if (planar) p2.resize(p1.size());
      f.pitch[1] = f.pitch[2] = planar ? W / 2 : W;
      f.plane[1] = p1.data();
      f.plane[2] = planar ? p2.data() : p1.data();
    }
    for (auto* v : {&p0, &p1, &p2})
      for (auto& b : *v) b = static_cast<uint8_t>(rnd(0, 255));
    f.plane[0] = p0.data();
    TrackFrameInfo info{W, H, fmt, pitch};

    WorkImage dst;
    int ow = 0, oh = 0;
    EXPECT_EQ(ZoomInput2Yuv420(&dst.frame, 320, 240, 320, &f, &info, &ow, &oh), 512) << std::hex << fmt;
    EXPECT_EQ(ow, 318) << std::hex << fmt;  // (319 x 512 + 512) >> 10 would be column 160
    EXPECT_EQ(oh, 238) << std::hex << fmt;

    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    ASSERT_EQ(CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tables.view()), 0) << std::hex << fmt;
    ASSERT_EQ(h->state->grayImage->width, 160);
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(QMFPQF_StillImageFaceDetection(nullptr, h, &f, &res, &info, nullptr, nullptr, nullptr, nullptr), 0)
          << std::hex << fmt << std::dec << " pad " << pad << " call " << call;
      EXPECT_EQ(h->state->frameHeader->rowBytes, pitch) << std::hex << fmt;
    }
    if (!bpp) {
      for (int k = 1; k <= (planar ? 2 : 1); ++k) {
        TrackFrame bad = f;
        bad.plane[k] = nullptr;
        EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, h, &bad, &res, 1, nullptr, nullptr, nullptr, nullptr), 2) << std::hex << fmt;
        res.count = 1;
        EXPECT_EQ(QMFPQF_StillImageFaceDetection(nullptr, h, &bad, &res, &info, nullptr, nullptr, nullptr, nullptr), 2)
            << std::hex << fmt << " without plane " << k;
        EXPECT_EQ(res.count, 0);
      }
    }
    QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

// Planar video frames are read through their record and leave the engine's pitch alone, so a
// still image at the creation pitch is still taken after a padded video frame; a packed frame's
// pitch becomes the engine's.
TEST(StillInputZoom, StillPitchAfterAPaddedVideoFrame) {
  const int W = 320, H = 240;
  tracktest::Tables tables = tracktest::StandInTables();
  struct Case {
    uint32_t fmt;
    int32_t stillAtCreationPitch;
  };
  for (const Case& c : {Case{0x802u, 0}, Case{0x601u, 0}, Case{0x501u, 2}}) {
    const int bpp = c.fmt == 0x501 ? 2 : 1, tight = W * bpp, padded = tight + 64;
    std::vector<uint8_t> y(static_cast<size_t>(padded) * H, 100), uv(static_cast<size_t>(padded) * H, 128);
    const auto frame = [&](int pitch) {
      TrackFrame f{};
      f.width = W, f.height = H, f.format = c.fmt;
      f.pitch[0] = pitch;
      f.plane[0] = y.data();
      if (c.fmt != 0x501) {
        const int cp = c.fmt == 0x601 ? pitch / 2 : pitch;
        f.pitch[1] = f.pitch[2] = cp;
        f.plane[1] = uv.data();
        f.plane[2] = c.fmt == 0x601 ? uv.data() + static_cast<size_t>(cp) * H / 2 : uv.data();
      }
      return f;
    };
    TrackFrameInfo info{W, H, c.fmt, tight};
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    ASSERT_EQ(CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tables.view()), 0);
    const TrackFrame t = frame(tight), p = frame(padded);
    EXPECT_EQ(QMFPQF_StillImageFaceDetection(nullptr, h, &t, &res, &info, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(QMFPQF_FaceFeatureDetect(nullptr, h, &p, &res, 1, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(QMFPQF_StillImageFaceDetection(nullptr, h, &t, &res, &info, nullptr, nullptr, nullptr, nullptr),
              c.stillAtCreationPitch)
        << std::hex << c.fmt;
    QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

}  // namespace
