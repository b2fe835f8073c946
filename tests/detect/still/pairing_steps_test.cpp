// Grouping steps beside the scan: the zoomed-to-level coordinate map, gathering the pose hits,
// dropping paired hits, and pairing straight into association (against the same steps run one
// by one); plus the nearest-neighbour zooms of the detector input and the bilinear zoom of the
// verification patch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common/sweep_random.h"
#include "detect/integral.h"
#include "still_fixtures.h"

namespace {

using namespace stilltest;
using namespace nce::qfd;

struct PairFixture : CallStateFixture {
  void SetUp() override {
    CallStateFixture::SetUp();
    for (auto& p : s->poseHits) p = Seq();
    s->pairTag = 1;
  }
  void Push(qfSeq* q, const FDCandidate& c) { ASSERT_NE(fpqf_qfSeqPush(q, &c, nullptr), nullptr); }
  uint8_t Mask(int x, int y) const { return s->mask->data[y * s->mask->rowBytes + x]; }
};

TEST_F(PairFixture, LevelCoordinatesScaleByTheRoundedInverseOfTheScale) {
  struct Case {
    double scale;
    int x, y, size;
    int ex, ey, esize;
  } cases[] = {
      {1.0, 100, 37, 20, 100, 37, 20},
      {1.2, 100, 37, 20, 83, 31, 17},   // k = trunc(853.33 + 0.5) = 853
      {2.0736, 300, 5, 41, 145, 2, 20},  // k = 494
  };
  for (const Case& c : cases) {
    s->scale = c.scale;
    int x = -1, y = -1, sz = -1;
    TransformImageCoordinatestoDetectionCoordinatesFD(c.x, c.y, c.size, s, &x, &y, &sz);
    EXPECT_EQ(x, c.ex) << c.scale;
    EXPECT_EQ(y, c.ey) << c.scale;
    EXPECT_EQ(sz, c.esize) << c.scale;
  }
}

TEST_F(PairFixture, RemainingPoseHitsAreAppendedInPoseOrder) {
  Push(s->hits, {5, 15, 1, 1, 20, 20, 1});
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j <= k; ++j) Push(s->poseHits[k], {10 * k + j, 17 + k, 10 * k, j, 20, 20, 1});
  CollectRemainRect(nullptr, s);
  ASSERT_EQ(SeqCount(s->hits), 11);
  EXPECT_EQ(CandAt(s->hits, 0)->conf, 5);
  int i = 1;
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j <= k; ++j, ++i) EXPECT_EQ(CandAt(s->hits, i)->conf, 10 * k + j) << i;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(SeqCount(s->poseHits[k]), k + 1);  // sources stay
}

TEST_F(PairFixture, PurifyDropsPairedHitsAndSquaresTheRest) {
  qfSeq* seq = s->candidates[0];
  qfSeq* tmp = s->candidates[1];
  Push(tmp, {99, 0, 0, 0, 1, 1, 1});  // leftovers of the scratch do not survive
  Push(seq, {1, 15, 10, 10, 30, -1, 1});
  Push(seq, {2, 15, 50, 10, 32, 0, 1});
  Push(seq, {3, 15, 90, 10, 34, 7, 1});
  Push(seq, {4, 15, 130, 10, 36, -1, 1});
  FDPurifyFaceSeqEle(nullptr, seq, tmp);
  ASSERT_EQ(SeqCount(seq), 2);
  EXPECT_EQ(CandAt(seq, 0)->conf, 2);
  EXPECT_EQ(CandAt(seq, 0)->h, 32);
  EXPECT_EQ(CandAt(seq, 1)->conf, 3);
  EXPECT_EQ(CandAt(seq, 1)->h, 34);
  EXPECT_EQ(SeqCount(tmp), 2);
}

TEST_F(PairFixture, PairingIntoAssociationMatchesTheStepsRunOneByOne) {
  // The same two hits through the combined step here, and by hand in a second detector.
  Tables t2 = MakeTables(true);
  Detector d2{t2, 8, 30, 4};
  ASSERT_EQ(d2.rc, 0);
  FDState* s2 = d2.h->pState;
  s2->storage = fpqf_qfCreateMemStorage(0, nullptr);
  auto seq2 = [&] { return fpqf_qfCreateSeq(0, sizeof(qfSeq), sizeof(FDCandidate), s2->storage, nullptr); };
  s2->hits = seq2();
  s2->setAside = seq2();
  s2->foundFaces = seq2();
  for (auto& c : s2->candidates) c = seq2();
  s2->zw = 400, s2->zh = 300, s2->mask->width = 200, s2->mask->height = 150, s2->orientation = 1, s2->zoom = 1.0f;
  std::memset(s2->mask->data, 1, static_cast<size_t>(s2->mask->rowBytes) * 150);

  const FDCandidate first{40, 16, 100, 100, 30, 0, 1}, second{60, 16, 102, 101, 30, 0, 1};
  Push(s->hits, first);
  EXPECT_EQ(FDGroupSeqEleandDataAssociation(nullptr, s->hits, s->candidates[0], s->setAside, s, list, &s->output,
                                            nullptr, nullptr),
            0);  // a first hit only waits
  EXPECT_EQ(SeqCount(s->candidates[0]), 0);
  Push(s->hits, second);
  const int32_t rc = FDGroupSeqEleandDataAssociation(nullptr, s->hits, s->candidates[0], s->setAside, s, list,
                                                     &s->output, nullptr, nullptr);

  FDCandidate pair{};
  s2->pairTag = 1;
  fpqf_qfSeqPush(s2->hits, &first, nullptr);
  FDGroupSeqElement(nullptr, s2->hits, s2, &pair);
  fpqf_qfSeqPush(s2->hits, &second, nullptr);
  ASSERT_EQ(FDGroupSeqElement(nullptr, s2->hits, s2, &pair), 1);
  EXPECT_EQ(pair.code, 16);
  pair.code = 15;  // listed as the orientation's frontal candidate
  fpqf_qfSeqPush(s2->candidates[0], &pair, nullptr);
  const int32_t e = (pair.w * 307) >> 11;
  CutMaskFD(s2, pair.x - e, pair.y - e, pair.w + 2 * e);
  const int32_t rc2 = AssociateAndAdmitFD(d2.h->pFaceList, s2, s2->candidates[0], s2->setAside, nullptr, &s2->output,
                                          nullptr, nullptr);

  EXPECT_EQ(rc, rc2);
  ASSERT_EQ(list->count, d2.h->pFaceList->count);
  ASSERT_EQ(list->count, 1);
  EXPECT_EQ(list->codes[0], 15);
  EXPECT_EQ(std::memcmp(&list->rects[0], &d2.h->pFaceList->rects[0], sizeof(QVL_RECT)), 0);
  EXPECT_EQ(std::memcmp(s->mask->data, s2->mask->data, static_cast<size_t>(s->mask->rowBytes) * 150), 0);
  // Pair (101, 100) width 30: widened by e = 4 the cut covers mask columns 48..66, rows 48..65.
  EXPECT_EQ(Mask(48, 48), 0);
  EXPECT_EQ(Mask(66, 65), 0);
  EXPECT_EQ(Mask(47, 50), 1);
  EXPECT_EQ(Mask(67, 50), 1);
  EXPECT_EQ(Mask(50, 66), 1);
  fpqf_qfReleaseMemStorage(&s2->storage, nullptr);
}

// Near the mask's bottom the widened square itself shrinks to fit: its side, not only its last
// row, is lowered, so the cut stays square and narrower than the admission's cut would be.
TEST_F(PairFixture, PairingIntoAssociationShrinksItsWidenedCutToFitTheMask) {
  struct Case {
    int x, y;             // first hit; the second lies at (x + 2, y + 1)
    int x0, y0, side;     // mask square cut: rows y0 .. y0 + side - 2, columns x0 .. x0 + side - 1
  } cases[] = {
      {100, 270, 48, 133, 17},  // pair (101, 271) width 30, e = 4: side 19 lowered to 150 - 133
      {360, 100, 178, 48, 19},  // side 19 fits left of column 200 as it is
      {380, 100, 188, 48, 12},  // pair (381, 101): side 19 lowered to 200 - 188
      {2, 100, 0, 48, 19},      // pair (3, 101): (3 - 4) >> 1 raised to column 0, the side kept
      {100, 5, 48, 1, 19},      // pair (101, 6): (6 - 4) >> 1 = 1 is the top row as it is
      {2, 0, 0, 0, 19},         // pair (3, 1): both raised to 0
  };
  for (const Case& c : cases) {
    std::memset(s->mask->data, 1, static_cast<size_t>(s->mask->rowBytes) * 150);
    list->count = 0;
    fpqf_qfClearSeq(s->hits);
    fpqf_qfClearSeq(s->candidates[0]);
    Push(s->hits, {40, 16, c.x, c.y, 30, 0, 1});
    FDGroupSeqEleandDataAssociation(nullptr, s->hits, s->candidates[0], s->setAside, s, list, &s->output, nullptr,
                                    nullptr);
    Push(s->hits, {60, 16, c.x + 2, c.y + 1, 30, 0, 1});
    FDGroupSeqEleandDataAssociation(nullptr, s->hits, s->candidates[0], s->setAside, s, list, &s->output, nullptr,
                                    nullptr);
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 200; ++x) {
        const bool cut = x >= c.x0 && x < c.x0 + c.side && y >= c.y0 && y <= c.y0 + c.side - 2;
        ASSERT_EQ(Mask(x, y), cut ? 0 : 1) << c.x << ", " << c.y << " at " << x << ", " << y;
      }
  }
}

TEST_F(PairFixture, PairingIntoAssociationListsOnlySmallFacePairsAsFrontal) {
  struct Case {
    int orientation, code, listed;
  } cases[] = {{1, 16, 15}, {1, 17, 17}, {1, 19, 19}, {2, 32, 31}, {2, 36, 36}, {4, 66, 66}};
  for (const Case& c : cases) {
    s->orientation = c.orientation;
    list->count = 0;
    fpqf_qfClearSeq(s->hits);
    qfSeq* cand = s->candidates[c.orientation - 1];
    Push(s->hits, {40, c.code, 100, 100, 30, 0, 1});
    FDGroupSeqEleandDataAssociation(nullptr, s->hits, cand, s->setAside, s, list, &s->output, nullptr, nullptr);
    Push(s->hits, {60, c.code, 102, 101, 30, 0, 1});
    FDGroupSeqEleandDataAssociation(nullptr, s->hits, cand, s->setAside, s, list, &s->output, nullptr, nullptr);
    ASSERT_EQ(list->count, 1) << c.code;
    EXPECT_EQ(list->codes[0], c.listed) << c.code;
  }
}

// A dark bar of 3 pixels on grey 100 in the patch: only the boxes whose central third is the bar
// respond, (4 x (6 x 100 + 3 x 20) - 3 x 4 x 3 x 20) >> 4 = 120; boxes along the bar see nothing.
// A bar of 84 on 255 responds (4 x (6 x 255 + 3 x 84) - 3 x 4 x 3 x 84) >> 4 = 256, clamped to 255.
TEST_F(PairFixture, EdgeMapRespondsToBarsAcrossItsBoxesOnly) {
  qfMemManager* arena = fpqf_qfCreateMemManager(1 << 16, nullptr);
  ASSERT_NE(arena, nullptr);
  // Maps wider and taller than the 24 x 14 (or 14 x 24) responses: the rest reads 0.
  for (int k = 0; k < 2; ++k) {
    s->edgeMap[k] = fpqf_qfCreateImage(qfSize{30, 30}, QF_DEPTH_8U, 1, arena);
    s->edgeMapSum[k] = fpqf_qfCreateImage(qfSize{31, 31}, QF_DEPTH_32S, 1, arena);
    ASSERT_TRUE(s->edgeMap[k] && s->edgeMapSum[k]);
  }
  struct Case {
    int mode;
    bool barAcrossRows;  // a horizontal bar in rows 12..14, else a vertical one in columns 12..14
    int map;             // edgeMap index the mode writes
    int grey = 100, bar = 20, response = 120;
  } cases[] = {{0, true, 0}, {1, true, 0}, {2, false, 1}, {5, false, 1}, {0, false, 0}, {2, true, 1},
               {0, true, 0, 255, 84, 255}, {2, false, 1, 255, 84, 255}};
  for (const Case& c : cases) {
    for (int y = 0; y < kPatchSide; ++y)
      for (int x = 0; x < kPatchSide; ++x) {
        const int across = c.barAcrossRows ? y : x;
        s->patch->data[y * s->patch->rowBytes + x] = static_cast<uint8_t>(across >= 12 && across <= 14 ? c.bar : c.grey);
      }
    ASSERT_EQ(fpqf_qfIntegral_smallrect(s->patch, s->patchSum, nullptr), 0);
    for (int k = 0; k < 2; ++k) std::memset(s->edgeMap[k]->data, 0xEE, s->edgeMap[k]->rowBytes * 30);
    fpqf_GetHaarEdgeSumMap(s, c.mode);
    const qfImage* m = s->edgeMap[c.map];
    const bool horizontalMap = c.map == 0;
    const bool responds = horizontalMap == c.barAcrossRows;
    const int nx = horizontalMap ? 24 : 14, ny = horizontalMap ? 14 : 24;
    int total = 0;
    for (int j = 0; j < 30; ++j)
      for (int i = 0; i < 30; ++i) {
        const bool onBar = horizontalMap ? j == 3 : i == 3;
        const int expect = responds && onBar && i < nx && j < ny ? c.response : 0;
        ASSERT_EQ(m->data[j * m->rowBytes + i], expect) << "mode " << c.mode << " at " << i << "," << j;
        total += expect;
      }
    const auto* sum = reinterpret_cast<const int32_t*>(s->edgeMapSum[c.map]->data);
    EXPECT_EQ(sum[30 * (s->edgeMapSum[c.map]->rowBytes / 4) + 30], total) << "mode " << c.mode;
    EXPECT_EQ(s->edgeMap[1 - c.map]->data[0], 0xEE) << "mode " << c.mode;  // the other map stays
  }
  // Without its images the call changes nothing.
  s->edgeMapSum[0] = nullptr;
  std::memset(s->edgeMap[0]->data, 0xEE, s->edgeMap[0]->rowBytes * 30);
  fpqf_GetHaarEdgeSumMap(s, 0);
  EXPECT_EQ(s->edgeMap[0]->data[3 * s->edgeMap[0]->rowBytes], 0xEE);
  // A patch integral narrower than the box across vertical bars (4 pixels against 9) has no box
  // to sum: the whole map reads 0.
  {
    qfImage* narrow = fpqf_qfCreateImage(qfSize{4, kPatchSide}, QF_DEPTH_8U, 1, arena);
    qfImage* narrowSum = fpqf_qfCreateImage(qfSize{5, kPatchIntegral}, QF_DEPTH_32S, 1, arena);
    ASSERT_TRUE(narrow && narrowSum);
    for (int y = 0; y < kPatchSide; ++y)
      for (int x = 0; x < 4; ++x)
        narrow->data[y * narrow->rowBytes + x] = static_cast<uint8_t>(x == 1 ? 20 : 100 + 3 * y);
    ASSERT_EQ(fpqf_qfIntegral(narrow, narrowSum, nullptr), 0);
    qfImage* patchSum = s->patchSum;
    s->patchSum = narrowSum;
    std::memset(s->edgeMap[1]->data, 0xEE, s->edgeMap[1]->rowBytes * 30);
    fpqf_GetHaarEdgeSumMap(s, 2);
    s->patchSum = patchSum;
    for (int j = 0; j < 30; ++j)
      for (int i = 0; i < 30; ++i) ASSERT_EQ(s->edgeMap[1]->data[j * s->edgeMap[1]->rowBytes + i], 0) << i << "," << j;
  }
  for (int k = 0; k < 2; ++k) s->edgeMap[k] = s->edgeMapSum[k] = nullptr;
  fpqf_qfDestroyMemManager(&arena);
}

TEST(StillNearestZoom, GreyPixelsComeFromTheRoundedQ10PositionFourAtATime) {
  SweepRandom rnd(11);
  const int SH = 40, SP = 72;
  std::vector<uint8_t> src(SP * SH);
  for (auto& v : src) v = static_cast<uint8_t>(rnd(0, 255));
  struct Case {
    int dw, written;  // the width rounds up to a multiple of 4 written columns
  };
  for (const Case c : {Case{6, 8}, Case{1, 4}})
    for (int step : {1024, 1536, 2048, 2900}) {
      const int dh = (SH * 1024 - 512) / step;
      const int DP = 16;
      std::vector<uint8_t> dst(DP * (dh + 1), 0xEE);
      NNResize_fixZoomLevel(dst.data(), DP, c.dw, dh, src.data(), SP, step);
      for (int j = 0; j <= dh; ++j)
        for (int i = 0; i < DP; ++i) {
          const int expect =
              (j < dh && i < c.written) ? src[((512 + j * step) >> 10) * SP + ((512 + i * step) >> 10)] : 0xEE;
          ASSERT_EQ(dst[j * DP + i], expect) << c.dw << " wide, step " << step << " at " << i << "," << j;
        }
    }
}

TEST(StillNearestZoom, PackedFrameGoesToLumaEveryRowAndChromaOnOddRows) {
  SweepRandom rnd(12);
  const int SW = 48, SH = 30, SP = 2 * SW + 8;
  std::vector<uint8_t> src(SP * SH);
  for (auto& v : src) v = static_cast<uint8_t>(rnd(0, 255));
  const int dw = 30, dh = 19, DP = 32;
  for (const int step : {1536, 1535}) {  // 1535: column 1 lies 511/1024 past a pixel, just short of rounding up
    std::vector<uint8_t> Y(DP * dh, 0xEE), U((DP / 2) * ((dh + 1) / 2), 0xEE), V(U.size(), 0xEE);
    ZoomFDYUV_YUV422(Y.data(), U.data(), V.data(), DP, src.data(), SP, step, dw, dh);
    for (int j = 0; j < dh; ++j) {
      const uint8_t* row = &src[((512 + j * step) >> 10) * SP];
      for (int i = 0; i < dw; ++i) {
        const int x = (512 + i * step) >> 10;
        ASSERT_EQ(Y[j * DP + i], row[2 * x]) << step << " at " << i << "," << j;
        if ((j & 1) && !(i & 1)) {
          ASSERT_EQ(U[(j >> 1) * (DP / 2) + (i >> 1)], row[4 * (x >> 1) + 1]) << step << " at " << i << "," << j;
          ASSERT_EQ(V[(j >> 1) * (DP / 2) + (i >> 1)], row[4 * (x >> 1) + 3]) << step << " at " << i << "," << j;
        }
      }
    }
    // Chroma row k comes from output row 2k + 1 only: the last (even) row 18 wrote none.
    EXPECT_EQ(U[9 * (DP / 2)], 0xEE);
    EXPECT_EQ(U[(DP / 2) - 1], 0xEE);  // columns beyond dw / 2 stay
  }
}

TEST(StillNearestZoom, WithoutTheSourceOrAnyPlaneNothingIsWritten) {
  std::vector<uint8_t> src(2 * 16 * 4, 7), Y(16 * 4, 0xEE), U(8 * 2, 0xEE), V(8 * 2, 0xEE);
  for (int missing = 0; missing < 4; ++missing) {
    ZoomFDYUV_YUV422(missing == 0 ? nullptr : Y.data(), missing == 1 ? nullptr : U.data(),
                     missing == 2 ? nullptr : V.data(), 16, missing == 3 ? nullptr : src.data(), 32, 1024, 16, 4);
    for (const auto* plane : {&Y, &U, &V})
      for (const uint8_t v : *plane) ASSERT_EQ(v, 0xEE) << "argument " << missing << " missing";
  }
}

}  // namespace

// The verification patch of a face at the zoomed image's edge: the patch edges computed from the
// centre and the factor may round to one column or row outside the image, which must not be read
// (here the padding beside each row is bright and the image dark, so any such read shows).
TEST(StillBilinearPatch, FacesAtTheImageEdgesReadOnlyInsideTheImage) {
  const int W = 316, H = 237, P = W + 16, kSide = 50;
  std::vector<uint8_t> src(static_cast<size_t>(P) * (H + 2), 255);
  uint8_t* img = src.data() + P + 8;  // a bright row above and below, bright columns either side
  for (int y = 0; y < H; ++y) std::memset(img + y * P, 0, W);
  std::vector<uint8_t> dst(kSide * kSide);
  for (int w = 29; w <= 200; w += 3)
    for (int c = 0; c < W; c += 2) {
      const float f = static_cast<float>(w) / 29.0f;
      const int cy = c * H / W;
      std::fill(dst.begin(), dst.end(), 0);
      ZoomFDYUV420Y_bilinear_rect(f, dst.data(), kSide, img, P, W, H, kSide, kSide, c, cy);
      for (int k = 0; k < kSide * kSide; ++k)
        ASSERT_EQ(dst[k], 0) << "face " << w << " wide at (" << c << ", " << cy << "), patch pixel " << k % kSide << ","
                             << k / kSide;
    }
}

// Inside the image every patch pixel is the Q10 blend of its four source neighbours; near the left
// edge the columns before the first one whose source lies inside (rounded up to 4) keep their values,
// and likewise the rows above the first such row, and the columns and rows from the end ones on
// near the right and bottom edges (f = 2, 10 pixels from the edge: 21 of them).
TEST(StillBilinearPatch, PixelsAreTheQ10BlendOfTheirFourNeighbours) {
  const int W = 300, H = 240, kSide = 50;
  std::mt19937 rng(2104);
  std::vector<uint8_t> src(static_cast<size_t>(W) * H);
  for (auto& v : src) v = static_cast<uint8_t>(rng());
  struct Case {
    float f;
    int cx, cy, x0;            // first written column
    int x1 = 50, y0 = 0, y1 = 50;  // end column, first row, end row
  } cases[] = {{1.0f, 150, 120, 0}, {40.0f / 29.0f, 151, 117, 0}, {2.0f, 150, 120, 0}, {2.5f, 149, 121, 0}, {2.0f, 10, 120, 24},
               {41.0f / 29.0f, 151, 117, 0},  // an odd Q10 step: odd fractions too
               {1.0f, 25, 25, 0}, {2.0f, 50, 50, 0},  // the patch's left and top edges on the image's
               {2.0f, 290, 120, 0, 29}, {2.0f, 150, 10, 0, 50, 21}, {2.0f, 150, 230, 0, 50, 0, 29},
               {42.0f / 29.0f, 151, 16, 0, 50, 14}};  // the first row's Q10 offset is 511/1024 past a row
  std::vector<uint8_t> dst(kSide * kSide);
  for (const Case& c : cases) {
    std::fill(dst.begin(), dst.end(), 7);
    ZoomFDYUV420Y_bilinear_rect(c.f, dst.data(), kSide, src.data(), W, W, H, kSide, kSide, c.cx, c.cy);
    const int k = static_cast<int>(c.f * 1024.0f);
    const int col0 = c.cx - ((25 * k + 512) >> 10), row0 = c.cy - ((25 * k + 512) >> 10);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const uint8_t got = dst[static_cast<size_t>(y) * kSide + x];
        if (x < c.x0 || x >= c.x1 || y < c.y0 || y >= c.y1) {
          ASSERT_EQ(got, 7) << c.f << " at " << c.cx << "," << c.cy << ": " << x << "," << y << " is left as it was";
          continue;
        }
        const int sx = (k >> 1) - 512 + x * k, sy = (k >> 1) - 512 + y * k;
        const int cc = col0 + (sx >> 10), r = row0 + (sy >> 10), fx = sx & 1023, fy = sy & 1023;
        auto at = [&](int xx, int yy) { return int{src[static_cast<size_t>(yy) * W + xx]}; };
        const int a = at(cc, r), b = at(cc + 1, r), cl = at(cc, r + 1), d = at(cc + 1, r + 1);
        const int top = a * 1024 + (b - a) * fx, bottom = cl * 1024 + (d - cl) * fx;
        ASSERT_EQ(got, (top * 1024 + (bottom - top) * fy) >> 20) << c.f << " at " << x << "," << y;
      }
  }
}
