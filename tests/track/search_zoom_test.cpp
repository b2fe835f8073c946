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

// 320 x 180 is twice its region across; the others are narrower or shorter than two regions.
INSTANTIATE_TEST_SUITE_P(Frames, I420CopyRegions,
                         ::testing::Values(Case{320, 180}, Case{300, 200}, Case{240, 180}, Case{301, 199}, Case{200, 320}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           return std::to_string(i.param.w) + "x" + std::to_string(i.param.h);
                         });

}  // namespace
