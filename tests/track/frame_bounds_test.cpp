// Frames the tracker must read only inside of: small frames just above the detection target,
// odd-width packed rows, rows whose bytes pass 2^31, and the choice of the region searched
// between full detections.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "norvale/qft.h"
#include "synthetic_scene.h"
#include "track/track_ops.h"
#include "track/zoom_family.h"

using namespace nce::track;
using namespace tracktest;

namespace {

int32_t LastSample(int32_t n, int32_t step) { return static_cast<int32_t>((static_cast<int64_t>(n - 1) * step + 512) >> 10); }

struct Engine {
  TrackEngineHandle* h = nullptr;
  FaceTrackResult res{};
  Tables tables = StandInTables();
  int32_t Create(int w, int hgt, uint32_t fmt, int pitch) {
    TrackFrameInfo info{w, hgt, fmt, pitch};
    return CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 2, tables.view());
  }
  int32_t Run(const TrackFrame& f) { return QMFPQF_FaceFeatureDetect(nullptr, h, &f, &res, 1, nullptr, nullptr, nullptr, nullptr); }
  ~Engine() { QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects); }
};

// Planes allocated to their exact size, so a read past any of them trips the sanitizer.
struct TightPlanes {
  std::unique_ptr<uint8_t[]> p[3];
  TrackFrame f{};
  TightPlanes(int w, int h, uint32_t fmt) {
    const bool i420 = fmt == 0x601;
    const int cw = (w + 1) >> 1, ch = (h + 1) >> 1;
    const int cp = i420 ? cw : 2 * cw;
    const size_t sizes[3] = {static_cast<size_t>(w) * h, static_cast<size_t>(cp) * ch, i420 ? static_cast<size_t>(cp) * ch : 0};
    f.width = w;
    f.height = h;
    f.format = fmt;
    f.pitch[0] = w;
    f.pitch[1] = f.pitch[2] = cp;
    for (int k = 0; k < 3; ++k) {
      if (!sizes[k]) continue;
      p[k].reset(new uint8_t[sizes[k]]);
      for (size_t i = 0; i < sizes[k]; ++i) p[k][i] = static_cast<uint8_t>(k == 0 ? 60 + (i * 7) % 150 : 128);
      f.plane[k] = p[k].get();
    }
    if (!i420) f.plane[2] = f.plane[1];
  }
};

TEST(FrameBounds, WholeFrameSamplesStayInsideSmallFramesJustAboveTheTarget) {
  struct Case {
    int w, h;
    int dw, dh;  // detection size
  };
  const Case cases[] = {
      // Side and step both round up: the side loses one pixel pair.
      {58, 121, 56, 120}, {101, 145, 96, 140}, {120, 148, 112, 140}, {121, 162, 118, 160},
      {122, 169, 114, 160}, {123, 102, 120, 98}, {148, 120, 140, 112}, {169, 122, 160, 114},
      // Ordinary sizes keep theirs.
      {640, 480, 160, 120}, {1280, 720, 160, 90}, {100, 80, 100, 80}, {300, 200, 160, 106},
  };
  for (const Case& c : cases) {
    for (uint32_t fmt : {0x802u, 0x601u}) {
      Engine e;
      ASSERT_EQ(e.Create(c.w, c.h, fmt, c.w), 0) << c.w << "x" << c.h;
      const TrackEngineState* s = e.h->state;
      EXPECT_EQ(s->grayImage->width, c.dw) << c.w << "x" << c.h;
      EXPECT_EQ(s->grayImage->height, c.dh) << c.w << "x" << c.h;
      EXPECT_LE(LastSample(s->grayImage->width, s->zoomStep), c.w - 1) << c.w << "x" << c.h;
      EXPECT_LE(LastSample(s->grayImage->height, s->zoomStep), c.h - 1) << c.w << "x" << c.h;
      TightPlanes planes(c.w, c.h, fmt);
      for (int i = 0; i < 8; ++i) ASSERT_LE(e.Run(planes.f), 1) << c.w << "x" << c.h;
    }
  }
}

// Odd-width packed rows: the last pixel has a U (UYVY) but no V of its own.
TEST(FrameBounds, OddWidthPackedRowsTakeTheLastChromaFromTheLastWholePair) {
  struct Case {
    uint32_t fmt;
    int W, w, step;  // frame pixels in the row, output width, Q10 step
  };
  const Case cases[] = {
      {0x503, 7, 6, 1280}, {0x901, 7, 6, 1280}, {0xA01, 7, 6, 1280},
      {0x503, 131, 116, 1161}, {0x901, 131, 116, 1161},
      {0x501, 5, 8, 600},  // enlarging (still input): the pair under output pixel 2k is the half one
  };
  for (const Case& c : cases) {
    const int pitch = 2 * c.W, rows = 2;
    // A tight frame followed by bytes that a read past the last row would pick up.
    std::vector<uint8_t> buf(static_cast<size_t>(pitch) * rows + 8, 0xEE);
    for (int i = 0; i < pitch * rows; ++i) buf[i] = static_cast<uint8_t>(16 + (i * 37) % 180);
    const int cw = c.w / 2;
    std::vector<uint8_t> y(static_cast<size_t>(c.w) * 2), u(cw), v(cw);
    ASSERT_TRUE(ZoomPackedOnePass(c.fmt, y.data(), u.data(), v.data(), pitch, c.step, c.w, buf.data(), c.w, 2, cw, c.W));
    const uint8_t* row = buf.data() + static_cast<size_t>(LastSample(2, c.step)) * pitch;  // chroma row j = 1
    const uint8_t x0r = c.fmt == 0x901 ? 0xFF : 0;
    const int lastPair = (c.W >> 1) - 1;
    for (int k = 0; k < cw; ++k) {
      int pair = c.fmt == 0x501 ? LastSample(2 * k + 1, c.step) >> 1 : LastSample(k + 1, c.step);
      if (k == cw - 1) {
        ASSERT_GT(pair, lastPair) << "case must reach the half pair";
        pair = lastPair;
      }
      const int uo = c.fmt == 0x501 ? 1 : 0, vo = c.fmt == 0x501 ? 3 : 2;
      EXPECT_EQ(u[k], row[4 * pair + uo] ^ x0r) << std::hex << c.fmt << std::dec << " W " << c.W << " k " << k;
      EXPECT_EQ(v[k], row[4 * pair + vo] ^ x0r) << std::hex << c.fmt << std::dec << " W " << c.W << " k " << k;
    }
  }
  // Through the engine: a tight 131-pixel-wide frame of each UYVY-family format.
  for (uint32_t fmt : {0x503u, 0x901u, 0xA01u}) {
    const int W = 131, H = 136;
    Engine e;
    ASSERT_EQ(e.Create(W, H, fmt, 2 * W), 0);
    std::unique_ptr<uint8_t[]> px(new uint8_t[static_cast<size_t>(2 * W) * H]);
    for (int i = 0; i < 2 * W * H; ++i) px[i] = static_cast<uint8_t>(i & 1 ? 90 + i % 70 : 128);
    TrackFrame f{};
    f.width = W;
    f.height = H;
    f.format = fmt;
    f.pitch[0] = 2 * W;
    f.plane[0] = px.get();
    for (int i = 0; i < 8; ++i) ASSERT_LE(e.Run(f), 1) << std::hex << fmt;
  }
}

// Between full detections the region whose age is largest is searched and its age restarts,
// also when the frame is too small for it and the whole frame is searched instead; a full
// detection restarts the age of its phase even when that phase falls back to the whole frame,
// and that fallback lasts one frame: the phases keep their cycle, so the next full detection
// moves on to the following region.
TEST(FrameBounds, SearchedRegionsRestartTheirAgeAlsoWhenTheFrameIsTooSmallForThem) {
  struct Case {
    int w, h;
  };
  // 300 x 200: too small for the sides; 232 x 174: also for the mid region; 320 x 240 (the
  // smallest longer side the sides take) and 640 x 480: fit all.
  for (const Case c : {Case{300, 200}, Case{232, 174}, Case{320, 240}, Case{640, 480}}) {
    Engine e;
    ASSERT_EQ(e.Create(c.w, c.h, 0x802, c.w), 0);
    QMFPQF_SetTrackingFrameNumber(e.h, 5);
    Nv scene = MakeScene(c.w, c.h, c.w / 2 - 40, c.h / 2 - 40, 80);
    TrackFrame f = scene.frame();
    TrackEngineState* s = e.h->state;
    const int32_t sp = s->scaleParam;
    ASSERT_GE(sp, 11);
    ASSERT_LE(sp, 16);
    // Outside a burst the phases run 0, 1, 2, then 0 again; at 16 the sides, 3, come before it.
    const int32_t last = sp == 16 ? 3 : 2;
    auto after = [last](int32_t p) { return p < last ? p + 1 : 0; };
    const int32_t L = c.w > c.h ? c.w : c.h;
    const int32_t need[4] = {0, 240, 160, 320};
    int tracking = 0, modes[4] = {0, 0, 0, 0}, fullModes[4] = {0, 0, 0, 0}, phases[4] = {0, 0, 0, 0};
    for (int i = 0; i < 80; ++i) {
      int32_t before[4];
      for (int m = 0; m < 4; ++m) before[m] = s->modeAge[m];
      const int32_t burstBefore = s->burstActive, phaseBefore = s->fullPhase;
      ASSERT_LE(e.Run(f), 1) << i;
      if (s->fullDetection) {
        EXPECT_EQ(s->modeAge[s->searchMode], 0) << c.w << "x" << c.h << " frame " << i;
        if (!burstBefore) {
          const int32_t phase = after(phaseBefore);
          EXPECT_EQ(s->fullPhase, phase) << c.w << "x" << c.h << " frame " << i;
          EXPECT_EQ(s->modeAge[phase], 0) << c.w << "x" << c.h << " frame " << i;
          EXPECT_EQ(s->searchMode, SearchRegionFits(s, phase) ? phase : 0) << c.w << "x" << c.h << " frame " << i;
          ++phases[s->fullPhase];
          ++fullModes[s->searchMode];
        }
        continue;
      }
      ++tracking;
      // The ages as the frame saw them before choosing: +1 for a needed region, -1 otherwise.
      int32_t aged[4];
      for (int m = 0; m < 4; ++m) aged[m] = s->modeAge[m] < 0 ? -1 : before[m] + 1;
      int best = -1;
      for (int m = 0; m < 4; ++m)
        if (aged[m] >= 0 && (best < 0 || aged[m] > aged[best])) best = m;
      ASSERT_GE(best, 0) << i;
      const int expectMode = L < need[best] || !SearchRegionFits(s, best) ? 0 : best;
      EXPECT_EQ(s->searchMode, expectMode) << c.w << "x" << c.h << " frame " << i;
      ++modes[s->searchMode];
      for (int m = 0; m < 4; ++m) {
        const int32_t want = (m == best || m == expectMode) ? 0 : aged[m];
        EXPECT_EQ(s->modeAge[m], want) << c.w << "x" << c.h << " frame " << i << " mode " << m;
      }
    }
    EXPECT_GE(tracking, 20) << c.w << "x" << c.h;
    // With the too-large regions' ages restarting, the centre gets its turns.
    EXPECT_GT(modes[2], 0) << c.w << "x" << c.h;
    // Every phase of the cycle comes round, and the centre, which fits all these frames, is
    // searched by full detections too.
    for (int m = 0; m <= last; ++m) EXPECT_GT(phases[m], 0) << c.w << "x" << c.h << " phase " << m;
    EXPECT_GT(fullModes[2], 0) << c.w << "x" << c.h;
  }
}

// A search region is searched only when its last sampled luma column and row lie inside the
// frame; small frames of many shapes have regions on both sides of that line.
TEST(FrameBounds, RegionsSearchedOnlyWhenTheirLastLumaSampleIsInside) {
  int fits = 0, refused = 0;
  for (int w = 170; w <= 360; w += 19)
    for (int h = 130; h <= 360; h += 23) {
      Engine e;
      if (e.Create(w, h, 0x802, w) != 0) continue;
      TrackEngineState* s = e.h->state;
      s->fullDetection = 1;
      const int gw = s->grayImage->width, gh = s->grayImage->height;
      for (int mode = 1; mode <= 3; ++mode)
        for (int q = 0; q < (mode == 3 ? 4 : 1); ++q) {
          s->sideFull = q;
          const int step = mode == 1 ? s->midStep : s->fineStep;
          const int ox = mode == 1 ? s->midOriginX : (mode == 2 ? s->fineOriginX : ((q & 2) ? (w + 1) >> 1 : 0));
          const int oy = mode == 1 ? s->midOriginY : (mode == 2 ? s->fineOriginY : ((q & 1) ? (h + 1) >> 1 : 0));
          const bool inside = ox >= 0 && oy >= 0 && ox + LastSample(gw, step) <= w - 1 && oy + LastSample(gh, step) <= h - 1;
          const bool fit = SearchRegionFits(s, mode);
          if (!inside) {
            EXPECT_FALSE(fit) << w << "x" << h << " mode " << mode << " quadrant " << q;
          }
          (fit ? fits : refused)++;
        }
    }
  EXPECT_GT(fits, 20);
  EXPECT_GT(refused, 20);
}

// A centre search with a pose cascade on scans the whole detection image; its windows still
// start only where a whole 20-pixel window and the prefilter grid fit inside the level. Flat
// skin-coloured frames pass every window's mask and prefilter tests.
TEST(FrameBounds, WholeImageFineSearchCollectsOnlyWindowsInsideTheLevel) {
  const int W = 1280, H = 720;
  Nv scene = MakeScene(W, H, 0, 0, 0, false);
  std::fill(scene.y.begin(), scene.y.end(), 128);
  for (size_t i = 0; i < scene.uv.size(); i += 2) {
    scene.uv[i] = 150;
    scene.uv[i + 1] = 110;
  }
  TrackFrame f = scene.frame();
  for (int viewPhase : {1, 3}) {  // roll, then yaw, with the centre search
    Engine e;
    ASSERT_EQ(e.Create(W, H, 0x802, W), 0);
    TrackEngineState* s = e.h->state;
    s->fullPhase = 1;
    s->viewPhase = viewPhase;
    ASSERT_LE(e.Run(f), 1);
    ASSERT_EQ(s->searchMode, 2);
    ASSERT_TRUE(s->yawOn || s->rollOn);
    ASSERT_EQ(s->borderedLevel, 0);
    int windows = 0;
    for (int k = 0; k < 4; ++k)
      for (int n = 0; n < s->windowCounts[k]; ++n) {
        const int32_t pos = s->windowLists[k][n].position;
        ASSERT_LT(pos >> 8, s->levelHeight - 21) << "orientation " << k + 1 << " window " << n;
        ASSERT_LT(pos & 255, s->levelWidth - 21) << "orientation " << k + 1 << " window " << n;
        ++windows;
      }
    EXPECT_GT(windows, 100) << viewPhase;
  }
}

// The first levels of a whole-frame scan carry a 10-pixel frame repeating the level's edge pixels,
// so windows cut by an edge see the face continued. A face nearly as tall as the frame is first
// confirmed on the largest level, where the result callback looks at it.
struct LevelBorderProbe {
  const TrackEngineState* s = nullptr;
  int calls = 0, bordered = 0, mismatches = 0;
};
int32_t CheckLevelBorder(FaceTrackResult*, void* param) {
  auto* p = static_cast<LevelBorderProbe*>(param);
  ++p->calls;
  if (!p->s->borderedLevel) return 0;
  ++p->bordered;
  const qfImage* L = p->s->levelImages[0];
  const int W = p->s->levelWidth, H = p->s->levelHeight;  // the frame included
  auto at = [&](int x, int y) { return L->data[static_cast<size_t>(y) * L->rowBytes + x]; };
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int ex = x < 10 ? 10 : (x >= W - 10 ? W - 11 : x), ey = y < 10 ? 10 : (y >= H - 10 ? H - 11 : y);
      p->mismatches += at(x, y) != at(ex, ey);
    }
  return 0;
}

TEST(FrameBounds, BorderedLevelRepeatsItsEdgePixelsInItsFrame) {
  // The face reaches the left and lower edges; the background varies, so no two edge pixels
  // stand in for each other.
  Nv scene = MakeScene(640, 480, 0, 40, 440);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x)
      if (x >= 440 || y < 40) scene.y[static_cast<size_t>(y) * 640 + x] = static_cast<uint8_t>(80 + ((x * 7 + y * 3) & 31));
  TrackFrame f = scene.frame();
  Engine e;
  ASSERT_EQ(e.Create(640, 480, 0x802, 640), 0);
  LevelBorderProbe probe;
  probe.s = e.h->state;
  ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, e.h, &f, &e.res, 1, CheckLevelBorder, &probe, nullptr, nullptr), 1);
  ASSERT_EQ(probe.calls, 1);
  ASSERT_EQ(probe.bordered, 1);
  EXPECT_EQ(probe.mismatches, 0);
}

// The plane check counts row bytes in 64 bits: a packed row past 2^30 pixels, or a planar width
// of 2^31 - 1 rounded up to whole chroma pairs, wrapped below 0 and passed any pitch.
TEST(FrameBounds, PlaneCheckRefusesPitchesShorterThanRowsPastTwoToTheThirtyOneBytes) {
  struct Case {
    uint32_t format;
    int32_t width, pitch0, pitch1;
    bool holds;
  };
  constexpr int32_t kMax = INT32_MAX;
  const Case cases[] = {
      {0x501, (1 << 30) + 1, kMax, 0, false},         // YUYV: 2^31 + 2 bytes
      {0x503, (1 << 30) - 1, kMax - 1, 0, true},      // UYVY: 2^31 - 2 bytes
      {0x201, kMax / 3 + 1, kMax, 0, false},          // BGR: 2^31 + 1 bytes
      {0x302, (1 << 29) + 1, kMax, 0, false},         // BGRA: 2^31 + 4 bytes
      {0x801, kMax, kMax, kMax, false},               // NV chroma pairs: 2^31 bytes
      {0x801, kMax - 2, kMax, kMax - 1, true},
      {0x601, kMax, kMax, 1 << 30, true},             // planar chroma: 2^30 bytes
      {0x601, kMax, kMax, (1 << 30) - 1, false},
  };
  uint8_t byte = 0;
  for (const Case& c : cases) {
    TrackFrame f{};
    f.width = c.width, f.height = 1, f.format = c.format;
    f.pitch[0] = c.pitch0, f.pitch[1] = f.pitch[2] = c.pitch1;
    f.plane[0] = f.plane[1] = f.plane[2] = &byte;  // only checked, never read
    EXPECT_EQ(FramePlanesHold(&f, c.format, c.width, c.pitch0), c.holds) << std::hex << c.format << std::dec << " " << c.width;
  }
}

}  // namespace
