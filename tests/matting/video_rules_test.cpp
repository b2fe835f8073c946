// Rules of the video form: slot matching (a face that moved starts a new track), the tracked
// rounds' stop rule, the hold-or-replace rule with T = 40, and a scripted run through the
// extractor that shows a track carried over or restarted.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "matting/qse_state.h"
#include "matting/vmskd_internal.h"
#include "matting_test_util.h"

using namespace matting_test;
using nce::vmskd::PlanePtr;

namespace {

struct Handle {
  QseHandle* h = nullptr;
  Handle() { EXPECT_EQ(QSE_Create(nullptr, &h), 0); }
  ~Handle() { QSE_Release(h); }
};

TEST(VideoRules, FacesContinueTheNearestSlotOrStartNewTracks) {
  Handle h;
  // Previous merged mask of 100 x 100; work image of 200 x 200 doubles the rectangles.
  std::vector<uint8_t> pm(100 * 100, 0);
  h.h->prevMerged = VmskdMask{pm.data(), 100, 100, 100, 0, 0, 0, 0};
  h.h->hasPrevRect[0] = h.h->hasPrevRect[1] = true;
  h.h->prevRect[0] = QVL_RECT{10, 10, 40, 40};  // -> (20, 20, 80, 80) at work scale
  h.h->prevRect[1] = QVL_RECT{60, 10, 90, 40};  // -> (120, 20, 180, 80)
  struct Case {
    const char* what;
    std::vector<QVL_RECT> faces;
    std::vector<int> match;
  } cases[] = {
      {"still", {{20, 20, 80, 80}}, {0}},
      {"drifted a little", {{30, 25, 90, 85}}, {0}},
      // Centres 40 apart against (60 + 60) / 3 = 40: not below it, so a new track.
      {"moved by (w + h) / 3", {{60, 20, 120, 80}}, {-1}},
      {"moved far", {{20, 120, 80, 180}}, {-1}},
      {"two faces in slot order", {{20, 20, 80, 80}, {120, 20, 180, 80}}, {0, 1}},
      // Face 1 may look only at slots 1.., so it cannot take slot 0 back; face 0 takes slot 1.
      {"two faces swapped", {{120, 20, 180, 80}, {20, 20, 80, 80}}, {1, -1}},
  };
  for (const Case& c : cases) {
    std::vector<QVL_RECT> rects = c.faces;
    VmskdFaceList list{rects.data(), nullptr, nullptr, static_cast<int64_t>(rects.size())};
    int match[QSE_MAX_TRACKS];
    ASSERT_EQ(nce::vmskd::qseMatchSlots(h.h, &list, list.count, 200, 200, match), 0) << c.what;
    for (size_t i = 0; i < c.match.size(); ++i) EXPECT_EQ(match[i], c.match[i]) << c.what << " face " << i;
  }
  h.h->prevMerged.width = 0;
  VmskdFaceList list{cases[0].faces.data(), nullptr, nullptr, 1};
  int match[QSE_MAX_TRACKS];
  EXPECT_EQ(nce::vmskd::qseMatchSlots(h.h, &list, 1, 200, 200, match), VMSKD_ERR_VALUE);
  h.h->prevMerged = VmskdMask{};  // not the handle's buffer
}

// A scripted matte: each round writes the next plane of the script.
struct Script {
  std::vector<std::vector<uint8_t>> planes;
  int calls = 0;
  int32_t failAt = -1;
};

int32_t scriptedRound(void* ctx, VmskdPlane* result) {
  Script* s = static_cast<Script*>(ctx);
  if (s->calls == s->failAt) return VMSKD_ERR_MEMORY;
  const auto& p = s->planes[std::min<size_t>(s->calls, s->planes.size() - 1)];
  ++s->calls;
  for (int64_t y = 0; y < result->height; ++y) std::memcpy(result->rows[y], &p[y * result->width], result->width);
  return VMSKD_OK;
}

TEST(VideoRules, TrackedRoundsStopWhenTheMatteSettles) {
  const int W = 20, H = 10;
  auto fill = [&](int full, int half) {  // `full` pixels at 255, then `half` at 128, rest 0
    std::vector<uint8_t> p(W * H, 0);
    for (int i = 0; i < full; ++i) p[i] = 255;
    for (int i = full; i < full + half; ++i) p[i] = 128;
    return p;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> prior;
    std::vector<std::vector<uint8_t>> script;
    int rounds;
  } cases[] = {
      {"equal to the prior", fill(100, 0), {fill(100, 0)}, 1},
      // D = 20 x 128 = 2560 against 30 x E = 30 x 100: settled after one round.
      {"small change", fill(100, 0), {fill(100, 20)}, 1},
      // D = 60 x 128 = 7680 > 3000: another round, which then equals its own prior.
      {"large change then still", fill(100, 0), {fill(100, 60), fill(100, 60)}, 2},
      {"never settles", fill(0, 0), {fill(10, 100), fill(100, 10), fill(10, 100)}, 3},
      // D > 0 = 30 x E once; the second round then equals its emptied prior.
      {"empty result", fill(50, 0), {fill(0, 0)}, 2},
  };
  for (const Case& c : cases) {
    PlanePtr prior(nullptr, W, H, 8, 1), result(nullptr, W, H, 8, 1);
    for (int y = 0; y < H; ++y) std::memcpy(prior->rows[y], &c.prior[y * W], W);
    Script s{c.script};
    int rounds = 0;
    ASSERT_EQ(nce::vmskd::qseTrackedRounds(prior.get(), result.get(), scriptedRound, &s, &rounds), 0) << c.what;
    EXPECT_EQ(rounds, c.rounds) << c.what;
    EXPECT_EQ(std::memcmp(prior->rows[0], result->rows[0], W), 0) << c.what;  // the result became the prior
  }
  PlanePtr prior(nullptr, W, H, 8, 1), result(nullptr, W, H, 8, 1);
  Script s{{fill(10, 100)}, 0, 1};
  int rounds = 0;
  EXPECT_EQ(nce::vmskd::qseTrackedRounds(prior.get(), result.get(), scriptedRound, &s, &rounds), VMSKD_ERR_MEMORY);
  EXPECT_EQ(rounds, 2);
}

// Masks of 120 x 100 with a 40 x 25 block of the new mask at 255 (N = 1000 new pixels >= 61).
struct HoldCase {
  const char* what;
  int heldValue;    // the held mask on the block
  int holeX, holeY; // a 10 x 5 hole of the held mask, relative to the block's corner (-1: none)
  bool replaced;
};

TEST(VideoRules, HeldMaskIsReplacedOnlyByALargeOrMovedChange) {
  const int W = 120, H = 100, bx = 40, by = 40, bw = 40, bh = 25;
  const HoldCase cases[] = {
      // S = 950 x 20 + 50 x 255 = 31750: above T x N / 3 = 13333, not above T x N = 40000.
      {"centred difference stays held", 235, 15, 10, false},
      {"moved difference is replaced", 235, 0, 0, true},
      // Hole centre (49 or 50, 52) against the held centre (60, 52): moved by 11 or by 10.
      {"difference moved by 11 is replaced", 235, 5, 10, true},
      {"difference moved by 10 stays held", 235, 6, 10, false},
      {"small difference stays held", 245, -1, -1, false},  // S = 10000 < 13333
      {"large difference is replaced", 0, -1, -1, true},    // S = 255000 > 40000
  };
  for (const HoldCase& c : cases) {
    std::vector<uint8_t> hb(W * H, 0), nb(W * H, 0), db(W * H, 0);
    VmskdMask held{hb.data(), W, W, H, 0, 0, 0, 0}, fresh{nb.data(), W, W, H, 0, 0, W, H}, diff{db.data(), W, W, H, 0, 0, 0, 0};
    for (int y = by; y < by + bh; ++y)
      for (int x = bx; x < bx + bw; ++x) {
        nb[y * W + x] = 255;
        const bool hole = c.holeX >= 0 && x - bx >= c.holeX && x - bx < c.holeX + 10 && y - by >= c.holeY && y - by < c.holeY + 5;
        hb[y * W + x] = hole ? 0 : static_cast<uint8_t>(c.heldValue);
      }
    int64_t S = 0, N = 0;
    const QVL_RECT face{bx, by, bx + bw, by + bh};
    const bool replaced = nce::vmskd::qseReplaceHeld(&held, &fresh, face, 40, &S, &N, &diff);
    EXPECT_EQ(N, 1000) << c.what;
    EXPECT_EQ(replaced, c.replaced) << c.what << " S " << S;
  }
  // S and N run across the faces of a call: a second, quiet face does not reset them.
  std::vector<uint8_t> hb(W * H, 0), nb(W * H, 0), db(W * H, 0);
  VmskdMask held{hb.data(), W, W, H, 0, 0, 0, 0}, fresh{nb.data(), W, W, H, 0, 0, W, H}, diff{db.data(), W, W, H, 0, 0, 0, 0};
  int64_t S = 50000, N = 1000;
  EXPECT_TRUE(nce::vmskd::qseReplaceHeld(&held, &fresh, QVL_RECT{10, 10, 20, 20}, 40, &S, &N, &diff));
  EXPECT_EQ(S, 50000);
}

// S and N are counted over the face grown by half its width and height on every side: face
// (40, 40)-(80, 65) is compared over columns 20..99 and rows 27..76.
TEST(VideoRules, HeldMaskIsComparedOverTheFaceGrownByHalfItsSize) {
  const int W = 120, H = 100;
  const struct {
    int x, y;
    bool counted;
  } cases[] = {{20, 50, true}, {19, 50, false}, {99, 50, true}, {100, 50, false},
               {60, 27, true}, {60, 26, false}, {60, 76, true}, {60, 77, false}};
  for (const auto& c : cases) {
    std::vector<uint8_t> hb(W * H, 0), nb(W * H, 0), db(W * H, 0);
    nb[c.y * W + c.x] = 255;  // one new pixel, absent from the held mask
    VmskdMask held{hb.data(), W, W, H, 0, 0, 0, 0}, fresh{nb.data(), W, W, H, 0, 0, W, H}, diff{db.data(), W, W, H, 0, 0, 0, 0};
    int64_t S = 0, N = 0;
    nce::vmskd::qseReplaceHeld(&held, &fresh, QVL_RECT{40, 40, 80, 65}, 40, &S, &N, &diff);
    EXPECT_EQ(S, c.counted ? 255 : 0) << c.x << "," << c.y;
    EXPECT_EQ(N, c.counted ? 1 : 0) << c.x << "," << c.y;
  }
}

// Frames of the scripted run: one synthetic face per frame.
int64_t runFrame(QseHandle* h, int cx, int cy, unsigned seed, Mask* m) {
  const int W = 320, H = 240, ax = 45, ay = 58;
  YuvPlanes p = syntheticFace(W, H, cx, cy, ax, ay, seed);
  Frame f = makeYuyv(p);
  QVL_RECT r{cx - 40, cy - 50, cx + 40, cy + 45};
  int64_t roll = 0;
  VmskdFaceList faces{&r, &roll, nullptr, 1};
  EXPECT_EQ(QSE_Video_SkinExtract(h, &f.img, &faces, &m->m), 0);
  return h->fgTotal[0];
}

TEST(VideoRules, ScriptedRunCarriesTheTrackOrRestartsIt) {
  // A face that stays gathers its histograms (new counts plus 7/8 of the old); one that jumps
  // by more than (w + h) / 3 starts over with the counts of one frame.
  Mask m(160, 120);
  Handle stay, jump;
  const int64_t first = runFrame(stay.h, 100, 120, 1, &m);
  ASSERT_EQ(runFrame(jump.h, 100, 120, 1, &m), first);
  ASSERT_GT(first, 0);
  ASSERT_TRUE(stay.h->valid[0]);
  // The first frame already sets the track bound, from its held mask, for the next frame's crop.
  QVL_RECT bound{};
  ASSERT_EQ(qfvideomskd_MskBound(&stay.h->held[0], 128, &bound), 0);
  EXPECT_GT(bound.right - bound.left, 0);
  EXPECT_EQ((std::vector<int>{stay.h->trackBound.left, stay.h->trackBound.top, stay.h->trackBound.right,
                              stay.h->trackBound.bottom}),
            (std::vector<int>{bound.left, bound.top, bound.right, bound.bottom}));
  const int64_t stayed = runFrame(stay.h, 104, 120, 2, &m);
  const int64_t jumped = runFrame(jump.h, 220, 120, 2, &m);
  EXPECT_GT(stayed, first * 3 / 2);
  EXPECT_LT(jumped, first * 4 / 3);
  EXPECT_TRUE(jump.h->valid[0]);
  // The restarted track's rectangle is the new place, in mask pixels.
  EXPECT_GT(jump.h->prevRect[0].left, 80);
  // A frame without faces resets every track.
  QVL_RECT r{0, 0, 1, 1};
  VmskdFaceList none{&r, nullptr, nullptr, 0};
  YuvPlanes p = syntheticFace(320, 240, 100, 120, 45, 58);
  Frame f = makeYuyv(p);
  EXPECT_EQ(QSE_Video_SkinExtract(stay.h, &f.img, &none, &m.m), VMSKD_ERR_NO_FACE);
  EXPECT_EQ(stay.h->fgCounts[0], nullptr);
  EXPECT_EQ(stay.h->held[0].data, nullptr);
  EXPECT_EQ(stay.h->prevMerged.data, nullptr);
  EXPECT_FALSE(stay.h->anyValid);
}

}  // namespace
