// Small I420 previews (longer side 320 or less) copy their fine and sides regions 1:1. The chroma
// copied into the work images must come from under the luma copied into the grey image, and stay
// inside tightly sized planes, also when the frame is less than twice the region and the four
// quarters overlap.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "norvale/qft.h"
#include "synthetic_scene.h"
#include "track/track_ops.h"
#include "track/track_state.h"

namespace {

struct Planes {
  int w, h;
  std::vector<uint8_t> y, u, v;  // exactly w x h and ((w + 1) / 2) x ((h + 1) / 2): no slack
  TrackFrame frame() {
    TrackFrame f{};
    f.width = w;
    f.height = h;
    f.format = 0x601;
    f.pitch[0] = w;
    f.pitch[1] = f.pitch[2] = (w + 1) / 2;
    f.plane[0] = y.data();
    f.plane[1] = u.data();
    f.plane[2] = v.data();
    return f;
  }
};

// Every sample tells its position, so a copy from the wrong place shows.
Planes Numbered(int w, int h) {
  Planes p{w, h, {}, {}, {}};
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  p.y.resize(static_cast<size_t>(w) * h);
  p.u.resize(static_cast<size_t>(cw) * ch);
  p.v.resize(p.u.size());
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) p.y[static_cast<size_t>(j) * w + i] = static_cast<uint8_t>(i * 7 + j * 13);
  for (int j = 0; j < ch; ++j)
    for (int i = 0; i < cw; ++i) {
      p.u[static_cast<size_t>(j) * cw + i] = static_cast<uint8_t>(i * 5 + j * 11);
      p.v[static_cast<size_t>(j) * cw + i] = static_cast<uint8_t>(i * 3 + j * 17 + 1);
    }
  return p;
}

struct Case {
  int w, h;
};

class I420CopyRegions : public ::testing::TestWithParam<Case> {};

TEST_P(I420CopyRegions, ChromaLiesUnderTheLumaAndInsideThePlanes) {
  const Case c = GetParam();
  Planes p = Numbered(c.w, c.h);
  tracktest::Tables tables = tracktest::StandInTables();
  TrackEngineHandle* h = nullptr;
  FaceTrackResult res{};
  const TrackFrameInfo info{c.w, c.h, 0x601, c.w};
  ASSERT_EQ(nce::track::CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tables.view()), 0);
  TrackEngineState* s = h->state;
  const TrackFrame f = p.frame();
  s->frame = &f;
  s->fullDetection = 1;
  const qfImage *G = s->grayImage, *U = s->workU, *V = s->workV;
  const int cw = (c.w + 1) / 2;
  // Fine region at its origin, then the four sides quarters.
  for (int k = -1; k < 4; ++k) {
    s->searchMode = k < 0 ? 2 : 3;
    if (k >= 0) s->sideFull = k;
    if (!nce::track::SearchRegionFits(s, s->searchMode)) continue;
    nce::track::RunSearchZoom(s, h->table);
    const int x0 = k < 0 ? s->fineOriginX : ((k & 2) ? c.w - G->width : 0);
    const int y0 = k < 0 ? s->fineOriginY : ((k & 1) ? c.h - G->height : 0);
    int badY = 0, badC = 0;
    for (int j = 0; j < G->height; ++j)
      for (int i = 0; i < G->width; ++i)
        badY += G->data[j * G->rowBytes + i] != p.y[static_cast<size_t>(y0 + j) * c.w + x0 + i];
    for (int j = 0; j < U->height; ++j)
      for (int i = 0; i < U->width; ++i) {
        const size_t at = static_cast<size_t>((y0 >> 1) + j) * cw + (x0 >> 1) + i;
        badC += U->data[j * U->rowBytes + i] != p.u[at];
        badC += V->data[j * V->rowBytes + i] != p.v[at];
      }
    EXPECT_EQ(badY, 0) << c.w << "x" << c.h << " region " << k;
    EXPECT_EQ(badC, 0) << c.w << "x" << c.h << " region " << k;
  }
  s->frame = nullptr;
  QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
}

// The whole-frame search of a larger frame samples from the frame's origin: detection pixel
// (i, j) is frame pixel ((i x step + 512) >> 10, (j x step + 512) >> 10).
TEST(WholeFrameSearch, GreyImageSamplesFromTheFrameOrigin) {
  for (Case c : {Case{640, 480}, Case{1280, 720}, Case{642, 482}}) {
    Planes p = Numbered(c.w, c.h);
    tracktest::Tables tables = tracktest::StandInTables();
    TrackEngineHandle* h = nullptr;
    FaceTrackResult res{};
    const TrackFrameInfo info{c.w, c.h, 0x601, c.w};
    ASSERT_EQ(nce::track::CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tables.view()), 0);
    TrackEngineState* s = h->state;
    const TrackFrame f = p.frame();
    s->frame = &f;
    s->fullDetection = 0;
    s->searchMode = 0;
    ASSERT_TRUE(nce::track::SearchRegionFits(s, 0));
    nce::track::RunSearchZoom(s, h->table);
    const qfImage* G = s->grayImage;
    const int st = s->zoomStep;
    int bad = 0;
    for (int j = 0; j < G->height; ++j)
      for (int i = 0; i < G->width; ++i)
        bad += G->data[j * G->rowBytes + i] != p.y[static_cast<size_t>((j * st + 512) >> 10) * c.w + ((i * st + 512) >> 10)];
    EXPECT_EQ(bad, 0) << c.w << "x" << c.h;
    s->frame = nullptr;
    QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

// A tracker of stand-in tables set to search one frame of a single plane of two bytes a pixel.
struct PackedFrameSearch {
  tracktest::Tables tables = tracktest::StandInTables();
  TrackEngineHandle* h = nullptr;
  FaceTrackResult res{};
  TrackFrame f{};
  TrackEngineState* s = nullptr;
  PackedFrameSearch(int w, int hgt, uint32_t fmt, uint8_t* plane) {
    const TrackFrameInfo info{w, hgt, fmt, 2 * w};
    if (nce::track::CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tables.view()) != 0) return;
    s = h->state;
    f.width = w;
    f.height = hgt;
    f.format = fmt;
    f.pitch[0] = 2 * w;
    f.plane[0] = plane;
    s->frame = &f;
    s->fullDetection = 0;
  }
  ~PackedFrameSearch() {
    if (s) s->frame = nullptr;
    if (h) QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
  PackedFrameSearch(const PackedFrameSearch&) = delete;
  PackedFrameSearch& operator=(const PackedFrameSearch&) = delete;
};

// Packed 4:2:2 frames (luma first or second in each byte pair) zoom the mid-scale and fine regions
// from the region's origin, rounded down to a whole pixel pair: detection pixel (i, j) is frame
// pixel ((x & ~1) + ((i x step + 512) >> 10), y + ((j x step + 512) >> 10)).
TEST(RegionSearch, PackedGreyImageSamplesFromTheRegionOrigin) {
  for (uint32_t fmt : {0x501u, 0x503u})
    for (Case c : {Case{640, 480}, Case{642, 482}}) {
      Planes p = Numbered(c.w, c.h);
      std::vector<uint8_t> packed(static_cast<size_t>(2 * c.w) * c.h, 128);
      const int lumaAt = fmt == 0x503 ? 1 : 0;
      for (int j = 0; j < c.h; ++j)
        for (int i = 0; i < c.w; ++i) packed[static_cast<size_t>(j) * 2 * c.w + 2 * i + lumaAt] = p.y[static_cast<size_t>(j) * c.w + i];
      PackedFrameSearch e(c.w, c.h, fmt, packed.data());
      ASSERT_NE(e.s, nullptr);
      TrackEngineState* s = e.s;
      for (int mode : {1, 2}) {
        s->searchMode = mode;
        ASSERT_TRUE(nce::track::SearchRegionFits(s, mode));
        nce::track::RunSearchZoom(s, e.h->table);
        const int x0 = (mode == 1 ? s->midOriginX : s->fineOriginX) & ~1, y0 = mode == 1 ? s->midOriginY : s->fineOriginY;
        const int st = mode == 1 ? s->midStep : s->fineStep;
        const qfImage* G = s->grayImage;
        int bad = 0;
        for (int j = 0; j < G->height; ++j)
          for (int i = 0; i < G->width; ++i)
            bad += G->data[j * G->rowBytes + i] !=
                   p.y[static_cast<size_t>(y0 + ((j * st + 512) >> 10)) * c.w + x0 + ((i * st + 512) >> 10)];
        EXPECT_EQ(bad, 0) << std::hex << fmt << std::dec << " " << c.w << "x" << c.h << " mode " << mode;
      }
    }
}

// 5-6-5 frames search their sides quarters from the quarter's first whole pixel, the one the
// detections are mapped back to: detection pixel (i, j) of quarter q is the grey of frame pixel
// (x0 + ((i x step + 512) >> 10), y0 + ((j x step + 512) >> 10)), x0 = (W + 1) / 2 for the right
// half. An odd width puts half the row at a byte inside a pixel; the words read from there mix
// two pixels.
TEST(RegionSearch, Rgb565SidesStartAtAWholePixel) {
  for (uint32_t fmt : {0x101u, 0x105u})
    for (Case c : {Case{640, 480}, Case{641, 480}, Case{645, 484}}) {
      std::vector<uint16_t> words(static_cast<size_t>(c.w) * c.h);
      for (int j = 0; j < c.h; ++j)
        for (int i = 0; i < c.w; ++i) words[static_cast<size_t>(j) * c.w + i] = static_cast<uint16_t>(i * 2654435761u + j * 40503u);
      auto grey = [&](int x, int y) {
        const int v = words[static_cast<size_t>(y) * c.w + x];
        const int hi = (v >> 8) & 0xF8, g = (v >> 3) & 0xFC, lo = (v & 31) << 3;
        const int r = fmt == 0x101 ? hi : lo, b = fmt == 0x101 ? lo : hi;
        return (306 * r + 601 * g + 117 * b) >> 10;
      };
      PackedFrameSearch e(c.w, c.h, fmt, reinterpret_cast<uint8_t*>(words.data()));
      ASSERT_NE(e.s, nullptr);
      TrackEngineState* s = e.s;
      s->searchMode = 3;
      for (int q = 0; q < 4; ++q) {
        s->sideTrack = q;
        ASSERT_TRUE(nce::track::SearchRegionFits(s, 3));
        nce::track::RunSearchZoom(s, e.h->table);
        const int x0 = (q & 2) ? (c.w + 1) >> 1 : 0, y0 = (q & 1) ? (c.h + 1) >> 1 : 0;
        const qfImage* G = s->grayImage;
        int bad = 0;
        for (int j = 0; j < G->height; ++j)
          for (int i = 0; i < G->width; ++i)
            bad += G->data[j * G->rowBytes + i] != grey(x0 + ((i * s->fineStep + 512) >> 10), y0 + ((j * s->fineStep + 512) >> 10));
        EXPECT_EQ(bad, 0) << std::hex << fmt << std::dec << " " << c.w << "x" << c.h << " quarter " << q;
      }
    }
}

// Grey chroma (U = V = 128) is skin to the in-pass test of the chroma zooms (Cb = Cr = 0), but
// not to the coarse test (40 x 128 - 48 x 128 < -480) or the fine one (0 < 4225). I420's fine and
// sides searches use those two, by skin phase; its whole-frame and mid searches, and the other
// planar layouts, test in the pass.
TEST(SearchMask, I420FineAndSidesSearchesTestSkinAfterTheChromaZoom) {
  struct Sc {
    uint32_t fmt;
    int mode, skinPhase;
    uint8_t mask;  // every mask byte after the zoom
  };
  const Sc cases[] = {{0x601, 2, 0, 0}, {0x601, 2, 1, 0}, {0x601, 3, 0, 0}, {0x601, 3, 2, 0},
                      {0x601, 0, 0, 1}, {0x601, 1, 0, 1}, {0x603, 2, 0, 1}, {0x801, 3, 1, 1}};
  for (const Sc& c : cases) {
    const int w = 640, hgt = 480;
    const bool semi = c.fmt == 0x801, full = c.fmt == 0x603;
    const int cw = semi ? w : w / 2, ch = full ? hgt : hgt / 2;
    std::vector<uint8_t> y(static_cast<size_t>(w) * hgt, 100), u(static_cast<size_t>(cw) * ch, 128), v(u.size(), 128);
    TrackFrame f{};
    f.width = w;
    f.height = hgt;
    f.format = c.fmt;
    f.pitch[0] = w;
    f.pitch[1] = f.pitch[2] = cw;
    f.plane[0] = y.data();
    f.plane[1] = u.data();
    f.plane[2] = v.data();
    tracktest::Tables tables = tracktest::StandInTables();
    TrackEngineHandle* h = nullptr;
    FaceTrackResult res{};
    const TrackFrameInfo info{w, hgt, c.fmt, w};
    ASSERT_EQ(nce::track::CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tables.view()), 0);
    TrackEngineState* s = h->state;
    s->frame = &f;
    s->fullDetection = 1;
    s->searchMode = c.mode;
    s->sideFull = 1;
    s->skinPhase = c.skinPhase;
    ASSERT_TRUE(nce::track::SearchRegionFits(s, c.mode));
    nce::track::RunSearchZoom(s, h->table);
    const qfImage* m = s->maskImage;
    int other = 0;
    for (int j = 0; j < m->height; ++j)
      for (int i = 0; i < m->width; ++i) other += m->data[j * m->rowBytes + i] != c.mask;
    EXPECT_EQ(other, 0) << "format 0x" << std::hex << c.fmt << std::dec << " mode " << c.mode << " skin phase " << c.skinPhase;
    s->frame = nullptr;
    QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

// A still-image pass restarts the skin phase, so its fine and sides searches take the coarse
// test: chroma (128, 140) fails it (40 x 140 - 48 x 128 = -544) though the fine test keeps it.
TEST(SearchMask, StillPassesTakeTheCoarseSkinTest) {
  const int w = 320, hgt = 240;
  std::vector<uint8_t> y(static_cast<size_t>(w) * hgt, 100), u(static_cast<size_t>(w / 2) * (hgt / 2), 128), v(u.size(), 140);
  TrackFrame f{};
  f.width = w;
  f.height = hgt;
  f.format = 0x601;
  f.pitch[0] = w;
  f.pitch[1] = f.pitch[2] = w / 2;
  f.plane[0] = y.data();
  f.plane[1] = u.data();
  f.plane[2] = v.data();
  tracktest::Tables tables = tracktest::StandInTables();
  TrackEngineHandle* h = nullptr;
  FaceTrackResult res{};
  const TrackFrameInfo info{w, hgt, 0x601, w};
  ASSERT_EQ(nce::track::CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tables.view()), 0);
  TrackEngineState* s = h->state;
  for (int mode : {2, 3}) {
    s->stillMode = 1;
    s->skinPhase = 1;
    s->searchMode = mode;
    s->sideFull = 0;
    s->framesSinceFull = 0;
    QMFPQF_FaceFeatureDetect(nullptr, h, &f, &res, 1, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(s->skinPhase, 0) << mode;
    const qfImage* m = s->maskImage;
    int searched = 0;
    for (int j = 0; j < m->height; ++j)
      for (int i = 0; i < m->width; ++i) searched += m->data[j * m->rowBytes + i] == 1;
    EXPECT_EQ(searched, 0) << mode;
  }
  s->stillMode = 0;
  QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
}

// 320 x 180 is twice its region across; the others are narrower or shorter than two regions.
INSTANTIATE_TEST_SUITE_P(Frames, I420CopyRegions,
                         ::testing::Values(Case{320, 180}, Case{300, 200}, Case{240, 180}, Case{301, 199}, Case{200, 320}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

}  // namespace

namespace {

// A 640 x 480 frame of one flat colour in NV21 or a packed 4:2:2 layout, searched as a whole
// (mask 80 x 60), with tracks painted into the search mask.
struct MaskScene {
  std::vector<uint8_t> p0, p1;
  TrackFrame frame{};
  TrackEngineHandle* h = nullptr;
  FaceTrackResult res{};
  tracktest::Tables tables = tracktest::StandInTables();
  MaskScene(uint32_t fmt, uint8_t u, uint8_t v, int faces) {
    TrackFrameInfo info{640, 480, fmt, fmt == 0x802 ? 640 : 1280};
    EXPECT_EQ(nce::track::CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, faces, tables.view()), 0);
    frame.width = 640;
    frame.height = 480;
    frame.format = fmt;
    if (fmt == 0x802) {
      p0.assign(640 * 480, 150);
      p1.resize(640 * 240);
      for (size_t k = 0; k < p1.size(); k += 2) p1[k] = v, p1[k + 1] = u;
      frame.pitch[0] = frame.pitch[1] = frame.pitch[2] = 640;
      frame.plane[1] = frame.plane[2] = p1.data();
    } else {  // U Y V Y
      p0.resize(1280 * 480);
      for (size_t k = 0; k < p0.size(); k += 4) p0[k] = u, p0[k + 1] = 150, p0[k + 2] = v, p0[k + 3] = 150;
      frame.pitch[0] = 1280;
    }
    frame.plane[0] = p0.data();
    h->state->frame = &frame;
    h->state->searchMode = 0;
    h->state->fullDetection = 1;
  }
  ~MaskScene() { QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects); }
  void Track(const QVL_RECT& b) {
    TrackTable* t = h->table;
    nce::track::OpenTrack(t, t->count, b, 0, 0);
    ++t->count;
  }
  uint8_t at(int x, int y) const {
    const qfImage* m = h->state->maskImage;
    return m->data[static_cast<size_t>(y) * m->rowBytes + x];
  }
};

TEST(SearchMask, BackgroundDecisionSkinTestAndTrackLabels) {
  struct Case {
    const char* what;
    uint32_t fmt;
    uint8_t u, v;
    int faces;            // table size (two tracks are painted)
    uint32_t priority;
    bool callback;
    int skinPhase;
    uint8_t background;  // what the skin test leaves of the searched background
  };
  const Case cases[] = {
      {"full table, priority 0", 0x802, 110, 150, 2, 0, false, 0, 0},
      {"full table, priority 1", 0x802, 110, 150, 2, 1, false, 0, 1},
      {"full table, priority 1, callback", 0x802, 110, 150, 2, 1, true, 0, 0},
      {"room in the table", 0x802, 110, 150, 4, 0, true, 0, 1},
      {"non-skin chroma", 0x802, 160, 100, 4, 0, false, 0, 0},
      {"grey, in-pass test", 0x802, 128, 128, 4, 0, false, 0, 1},   // Cb = Cr = 0 passes the in-pass test
      {"grey UYVY, coarse test", 0x503, 128, 128, 4, 0, false, 0, 0},
      {"grey UYVY, fine test", 0x503, 128, 128, 4, 0, false, 1, 0},
      {"grey mono", 0xA01, 128, 128, 4, 0, false, 0, 1},
      {"skin UYVY, fine test", 0x503, 118, 150, 4, 0, false, 1, 1},
  };
  for (const Case& c : cases) {
    MaskScene sc(c.fmt, c.u, c.v, c.faces);
    TrackEngineState* s = sc.h->state;
    s->outPriority = static_cast<int32_t>(c.priority);
    s->hasCallback = c.callback;
    s->skinPhase = c.skinPhase;
    // Centres (140, 140) and (200, 200), 80 wide: detection centres (35, 35) and (50, 50),
    // side 20, so mask squares 12..22 and 20..30; the later track is painted over the first.
    sc.Track({100, 100, 179, 179});
    sc.Track({160, 160, 239, 239});
    nce::track::RunSearchZoom(s, sc.h->table);
    for (int y = 0; y < 60; ++y)
      for (int x = 0; x < 80; ++x) {
        const bool in1 = x >= 20 && x <= 30 && y >= 20 && y <= 30;
        const bool in0 = x >= 12 && x <= 22 && y >= 12 && y <= 22;
        // Groups of four whose first byte is a face label are not tested.
        const int gx = x & ~3;
        const bool groupInFace = (gx >= 20 && gx <= 30 && y >= 20 && y <= 30) || (gx >= 12 && gx <= 22 && y >= 12 && y <= 22);
        const bool searched = !(c.faces == 2 && (c.callback || c.priority == 0));
        const uint8_t back = !searched ? 0 : (groupInFace ? 1 : c.background);
        const uint8_t want = in1 ? 3 : (in0 ? 2 : back);
        ASSERT_EQ(sc.at(x, y), want) << c.what << " at " << x << "," << y;
      }
  }
}

TEST(SearchMask, TrackAtTheFrameEdgeIsClippedAndOneOutsidePaintsNothing) {
  MaskScene sc(0x802, 110, 150, 4);
  sc.Track({-40, 300, 39, 379});    // centre (0, 340): mask columns 0..5, rows 37..47
  sc.Track({700, 100, 779, 179});   // beyond the right edge: nothing
  nce::track::RunSearchZoom(sc.h->state, sc.h->table);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) {
      const bool in = x <= 5 && y >= 37 && y <= 47;
      ASSERT_EQ(sc.at(x, y), in ? 2 : 1) << x << "," << y;
    }
  // Without a full detection the mask is left as it was.
  sc.h->state->fullDetection = 0;
  sc.h->table->count = 0;
  nce::track::RunSearchZoom(sc.h->state, sc.h->table);
  EXPECT_EQ(sc.at(0, 40), 2);
}

// Large frames of every planar layout, zoomed for a side search of each quadrant and for the
// mid-scale search: the chroma in the work images is the chroma of the searched region. The
// frame's chroma tells the frame position it lies under: U rises with x, V with y.
TEST(SearchChroma, WorkChromaComesFromTheSearchedRegionInEveryPlanarLayout) {
  const int W = 1280, H = 720;
  for (uint32_t fmt : {0x802u, 0x801u, 0x601u, 0x603u, 0x803u}) {
    const bool interleaved = fmt >= 0x801, fullHeight = fmt == 0x603 || fmt == 0x803;
    const int cw = W / 2, ch = fullHeight ? H : H / 2, rowScale = fullHeight ? 1 : 2;
    std::vector<uint8_t> y(static_cast<size_t>(W) * H, 100), c1(static_cast<size_t>(interleaved ? W : cw) * ch), c2(interleaved ? 0 : c1.size());
    auto U = [](int fx) { return static_cast<uint8_t>(fx / 6); };
    auto V = [](int fy) { return static_cast<uint8_t>(fy / 3); };
    for (int j = 0; j < ch; ++j)
      for (int i = 0; i < cw; ++i) {
        const uint8_t u = U(2 * i), v = V(rowScale * j);
        if (!interleaved) {
          c1[static_cast<size_t>(j) * cw + i] = u;
          c2[static_cast<size_t>(j) * cw + i] = v;
        } else {
          const bool vFirst = fmt == 0x802;
          c1[static_cast<size_t>(j) * W + 2 * i] = vFirst ? v : u;
          c1[static_cast<size_t>(j) * W + 2 * i + 1] = vFirst ? u : v;
        }
      }
    TrackFrame f{};
    f.width = W;
    f.height = H;
    f.format = fmt;
    f.pitch[0] = W;
    f.pitch[1] = f.pitch[2] = interleaved ? W : cw;
    f.plane[0] = y.data();
    f.plane[1] = c1.data();
    f.plane[2] = interleaved ? c1.data() : c2.data();
    tracktest::Tables tables = tracktest::StandInTables();
    FaceTrackResult res{};
    TrackEngineHandle* h = nullptr;
    TrackFrameInfo info{W, H, fmt, W};
    ASSERT_EQ(nce::track::CreateTrackEngine(nullptr, &info, &res, &h, 7, 16, 4, tables.view()), 0);
    TrackEngineState* s = h->state;
    // (mode, quadrant): the frame position of work pixel (x, y) is origin + 2 * (x, y) * step.
    for (int q : {-1, 0, 1, 2, 3}) {
      s->burstActive = 0;
      s->sideRounds = 0;
      if (q < 0) {
        s->fullPhase = 0;  // the next full detection searches the mid scale
      } else {
        s->fullPhase = 2;  // the next one searches the side quadrant after sideFull
        s->sideFull = (q + 3) & 3;
      }
      ASSERT_LE(QMFPQF_FaceFeatureDetect(nullptr, h, &f, &res, 1, nullptr, nullptr, nullptr, nullptr), 1);
      ASSERT_EQ(s->fullDetection, 1);
      ASSERT_EQ(s->searchMode, q < 0 ? 1 : 3) << std::hex << fmt;
      const int step = q < 0 ? s->midStep : s->fineStep;
      const int ox = q < 0 ? s->midOriginX : ((q & 2) ? W / 2 : 0), oy = q < 0 ? s->midOriginY : ((q & 1) ? H / 2 : 0);
      const qfImage* wu = s->workU;
      const qfImage* wv = s->workV;
      for (int j = 0; j < wu->height; j += 3)
        for (int i = 0; i < wu->width; i += 3) {
          const int fx = ox + ((2 * i * step + 512) >> 10), fy = oy + ((2 * j * step + 512) >> 10);
          ASSERT_NEAR(wu->data[static_cast<size_t>(j) * wu->rowBytes + i], U(fx), 2)
              << std::hex << fmt << std::dec << " quadrant " << q << " at " << i << "," << j;
          ASSERT_NEAR(wv->data[static_cast<size_t>(j) * wv->rowBytes + i], V(fy), 2)
              << std::hex << fmt << std::dec << " quadrant " << q << " at " << i << "," << j;
        }
    }
    QMFPQF_UninitialFaceEngine(nullptr, &h, &res.rects);
  }
}

}  // namespace
