// Colour histograms (plain and trilinear, BGR and YUYV), two-class histograms, region colour
// models and quantile k-means seeds against references written from the bin and mean rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "common/sweep_random.h"
#include "norvale/mmem.h"
#include "norvale/vmskd.h"

namespace {

// A caller's image with rows exactly as wide as the pixels: reading past a row end of the
// last row runs off the buffer.
struct Img {
  // Owns the pixel bytes; img only describes them and points into this vector, so the struct must
  // outlive each call that takes &img.
  std::vector<uint8_t> buf;
  VmskdImage img{};
  // YUYV takes 2 bytes per pixel and other formats 3. Callers that want a different format tag on
  // the same bytes overwrite img.format afterwards; the pitch stays as built here.
  Img(uint64_t fmt, int w, int h, SweepRandom& rnd) {
    const int pitch = fmt == VMSKD_FMT_YUYV ? 2 * w : 3 * w;
    buf.resize(static_cast<size_t>(pitch) * h);
    // Filled from the caller's generator, so the image depends on the draws made before it as well
    // as on the seed.
    for (auto& b : buf) b = static_cast<uint8_t>(rnd(0, 255));
    img.format = fmt, img.width = w, img.height = h, img.plane[0] = buf.data(), img.pitch[0] = pitch;
  }
  // Colour (c0, c1, c2) of pixel x of row y as the histograms and models read it.
  void colour(int x, int y, int c[3]) const {
    const uint8_t* row = buf.data() + static_cast<size_t>(y) * img.pitch[0];
    if (img.format == VMSKD_FMT_YUYV) {
      // Four bytes Y0 U Y1 V hold two pixels that share U and V. Pixel 3 reads the pair at row +
      // 4, with its own Y at q[2]; pixel 2 takes its Y at q[0].
      const uint8_t* q = row + 4 * (x / 2);
      c[0] = q[2 * (x & 1)], c[1] = q[1], c[2] = q[3];
    } else {
      c[0] = row[3 * x], c[1] = row[3 * x + 1], c[2] = row[3 * x + 2];
    }
  }
  // Pixels that carry a colour: YUYV has none in an odd last column.
  int readWidth() const { return img.format == VMSKD_FMT_YUYV ? img.width / 2 * 2 : img.width; }
};

// Owner of one 8-bit library plane, released in the destructor. Pass it by reference: a copy would
// hold the same pointer and release it a second time. Several tests write only a few mask bytes
// and rely on the remaining ones not being 255.
struct Plane {
  VmskdPlane* p;
  Plane(int64_t w, int64_t h, int64_t ch = 1) : p(qfvideomskd_CreateImg(nullptr, w, h, 8, ch)) {}
  ~Plane() { qfvideomskd_ReleaseImg(nullptr, &p); }
  // Channels are interleaved, and rows are reached through the row pointers, so nothing here
  // depends on the distance between rows. Indices are not checked.
  uint8_t& at(int64_t x, int64_t y, int64_t k = 0) { return p->rows[y][x * p->channels + k]; }
};

// Mask values 255 (fg), 0 (bg) and 7 (neither), drawn per pixel.
void randomMask(Plane& m, SweepRandom& rnd) {
  // The third value matters: with 255 and 0 alone, a builder that took every pixel that is not
  // foreground as background would still match.
  static const uint8_t kVals[3] = {255, 0, 7};
  for (int64_t y = 0; y < m.p->height; ++y)
    for (int64_t x = 0; x < m.p->width; ++x) m.at(x, y) = kVals[rnd(0, 2)];
}

// Trilinear vote written from the rule: the 8 nearest bin centres, lower before upper per
// component, (weight a0 a1 a2) >> log2(w0 w1 w2).
int64_t refVote(const int c[3], const int64_t bins[3], int64_t weight, std::vector<int64_t>& counts) {
  // w holds the bin width of each component and prod their product: bins (4, 16, 16) give widths
  // 64, 16, 16 and a product of 16384.
  int64_t w[3], prod = 1;
  for (int k = 0; k < 3; ++k) w[k] = 256 / bins[k], prod *= w[k];
  // Finds the shift that replaces division by prod: 16384 gives s = 14.
  int s = 0;
  while ((int64_t{1} << s) < prod) ++s;
  // Widths whose product is not a power of two have no exact shift, so the colour votes for
  // nothing and the peak is 0.
  if ((int64_t{1} << s) != prod) return 0;
  struct N {
    int64_t idx, fac;
  };
  std::vector<N> nb[3];
  // One or two neighbours are kept per component, so a colour votes for between one and eight
  // cells.
  for (int k = 0; k < 3; ++k) {
    // L and U are the bin centres around the value. With width 64, value 100 gives L = 96 and U =
    // 160, which are bins 1 and 2 of 4, with factors 60 and 4. The nearer centre gets the larger
    // factor, and the two add up to the width.
    const int64_t L = ((c[k] + w[k] / 2) / w[k]) * w[k] - w[k] / 2, U = L + w[k];
    // A value below the first centre has no lower neighbour: 20 with width 64 gives L = -32. Its
    // share is dropped rather than moved to the upper bin, so colours near 0 or 255 cast less than
    // the full weight.
    if (L > 0) nb[k].push_back({(L * bins[k]) >> 8, U - c[k]});
    if (U < 256) nb[k].push_back({(U * bins[k]) >> 8, c[k] - L});
  }
  int64_t peak = 0;
  for (const N& a : nb[0])
    for (const N& b : nb[1])
      for (const N& d : nb[2]) {
        // Component 0 is the most significant digit of the cell index and component 2 the least,
        // the same order as in the plain histogram.
        int64_t& cell = counts[static_cast<size_t>((a.idx * bins[1] + b.idx) * bins[2] + d.idx)];
        // Each vote is truncated on its own, so the reference must shift before adding. Weight
        // 255, bins (4, 16, 16) and colour (100, 40, 40) add 239 to cell 290 and 15 to cell 546:
        // 254 in all, one lost to truncation.
        cell += (weight * a.fac * b.fac * d.fac) >> s;
        // Cells only grow, so the largest value seen right after a vote is also the largest final
        // count among the cells this colour touched.
        peak = std::max(peak, cell);
      }
  return peak;
}

using Builder = int32_t (*)(const VmskdImage*, const VmskdPlane*, uint8_t, uint8_t, VmskdHist3*, VmskdHist3*);

// For each builder and round, the expected cells are counted from the caller-side pixels, then
// compared cell by cell with what the library wrote. Both classes are checked, because one call
// fills both records.
TEST(MattingColourHistograms, PlainAndTrilinearBuildersMatchTheBinRules) {
  struct Case {
    const char* name;
    Builder fn;
    uint64_t fmt;
    bool trilinear;
    int64_t weight;
  };
  // The weight is the full vote of one pixel and differs between the two trilinear builders, 255
  // for YUYV and 800 for BGR. Plain rows carry 0 because their branch adds 1 per pixel and does
  // not read it.
  const Case cases[] = {
      {"Hist_YUYV", qfvideomskd_Hist_YUYV, VMSKD_FMT_YUYV, false, 0},
      {"Hist_YUYV_TriLinear", qfvideomskd_Hist_YUYV_TriLinear, VMSKD_FMT_YUYV, true, 255},
      {"Histo_BGR", qfvideomskd_Histo_BGR, VMSKD_FMT_BGR, false, 0},
      {"Histo_BGR_TriLinear", qfvideomskd_Histo_BGR_TriLinear, VMSKD_FMT_BGR, true, 800},
      {"CalcHistogram BGR", qfvideomskd_CalcHistogram, VMSKD_FMT_BGR, false, 0},
      {"CalcHistogram YUYV", qfvideomskd_CalcHistogram, VMSKD_FMT_YUYV, false, 0},
  };
  // Powers of two keep the trilinear shift exact. Unequal counts expose swapped components, and
  // {1, 2, 256} covers both a single bin and one bin per value.
  const int64_t shapes[][3] = {{4, 16, 16}, {8, 8, 8}, {1, 2, 256}, {16, 4, 32}};
  SweepRandom rnd(61);
  for (const Case& cs : cases)
    for (int round = 0; round < 12; ++round) {
      // The first two rounds force 1x1 and 2x1 images. For YUYV the first has no whole pair, so
      // the expected histograms are empty; the second is exactly one pair.
      const int w = round < 2 ? round + 1 : rnd(1, 23), h = round < 2 ? 1 : rnd(1, 9);
      const int64_t* bins = shapes[round % 4];
      Img im(cs.fmt, w, h, rnd);
      Plane mask(w, h);
      randomMask(mask, rnd);
      // The total starts at -1 so that a builder which leaves it alone fails even when no pixel
      // matches. bh is copied before HistCreate runs, while counts is still null, so each record
      // gets its own array.
      VmskdHist3 fh{bins[0], bins[1], bins[2], -1, nullptr}, bh = fh;
      ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &fh), 0);
      ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &bh), 0);
      const size_t cells = static_cast<size_t>(bins[0] * bins[1] * bins[2]);
      std::fill(fh.counts, fh.counts + cells, 99);  // stale counts are cleared by the builder
      std::fill(bh.counts, bh.counts + cells, 99);
      std::vector<int64_t> rf(cells, 0), rb(cells, 0);
      int64_t tf = 0, tb = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < im.readWidth(); ++x) {
          const uint8_t mv = mask.at(x, y);
          // Mask value 7 belongs to neither class and must leave both references unchanged.
          if (mv != 255 && mv != 0) continue;
          int c[3];
          im.colour(x, y, c);
          std::vector<int64_t>& ref = mv == 255 ? rf : rb;
          int64_t& tot = mv == 255 ? tf : tb;
          if (cs.trilinear) {
            // In the trilinear histograms total is the peak cell count, not a number of pixels, so
            // the reference keeps a running maximum instead of a sum.
            tot = std::max(tot, refVote(c, bins, cs.weight, ref));
          } else {
            // The bin is (value x bins) >> 8, so 255 stays inside the last bin. With bins (4, 16,
            // 16), colour (200, 100, 150) falls in bins 3, 6, 9, which is cell (3 x 16 + 6) x 16 +
            // 9 = 873.
            ++ref[static_cast<size_t>((((c[0] * bins[0]) >> 8) * bins[1] + ((c[1] * bins[1]) >> 8)) * bins[2] +
                                      ((c[2] * bins[2]) >> 8))];
            ++tot;
          }
        }
      ASSERT_EQ(cs.fn(&im.img, mask.p, 255, 0, &fh, &bh), 0) << cs.name;
      // The cells are asserted before the totals, so a mismatch stops the test at the first bad
      // histogram instead of repeating through the later rounds.
      ASSERT_EQ(std::vector<int64_t>(fh.counts, fh.counts + cells), rf) << cs.name << " round " << round;
      ASSERT_EQ(std::vector<int64_t>(bh.counts, bh.counts + cells), rb) << cs.name << " round " << round;
      EXPECT_EQ(fh.total, tf) << cs.name << " round " << round;
      EXPECT_EQ(bh.total, tb) << cs.name << " round " << round;
      qfvideomskd_HistRelease(nullptr, &fh);
      qfvideomskd_HistRelease(nullptr, &bh);
      // Release must also clear the pointer, which is what makes the repeated release in the next
      // test harmless.
      EXPECT_EQ(fh.counts, nullptr);
    }
}

// Each builder gets one bad argument at a time with the others valid, so the code that comes back
// can be tied to that argument.
TEST(MattingColourHistograms, BuildersRefuseNullsFormatsAndMissingCounters) {
  SweepRandom rnd(3);
  Img bgr(VMSKD_FMT_BGR, 4, 2, rnd), yuyv(VMSKD_FMT_YUYV, 4, 2, rnd), nv(VMSKD_FMT_YUV420LP, 4, 2, rnd);
  nv.img.format = VMSKD_FMT_YUV420LP;
  Img yuv = bgr;
  // The copied image still points into the buffer of bgr, so the plane pointer has to be moved to
  // the copy's own bytes.
  yuv.img.plane[0] = yuv.buf.data(), yuv.img.format = VMSKD_FMT_YUV;
  Plane mask(4, 2);
  VmskdHist3 fh{4, 16, 16, 0, nullptr}, bh = fh;
  ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &fh), 0);
  ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &bh), 0);
  struct Case {
    Builder fn;
    const VmskdImage* good;
    const VmskdImage* other;
  };
  // Each builder is paired with an image it accepts and one it must refuse. The trilinear BGR
  // builder is given YUV, which has the same three bytes per pixel, so the format tag alone has to
  // decide.
  const Case cases[] = {{qfvideomskd_Hist_YUYV, &yuyv.img, &bgr.img},
                        {qfvideomskd_Hist_YUYV_TriLinear, &yuyv.img, &bgr.img},
                        {qfvideomskd_Histo_BGR, &bgr.img, &yuyv.img},
                        {qfvideomskd_Histo_BGR_TriLinear, &bgr.img, &yuv.img}};
  for (const Case& cs : cases) {
    EXPECT_EQ(cs.fn(nullptr, mask.p, 255, 0, &fh, &bh), VMSKD_ERR_NULL);
    EXPECT_EQ(cs.fn(cs.good, nullptr, 255, 0, &fh, &bh), VMSKD_ERR_NULL);
    EXPECT_EQ(cs.fn(cs.good, mask.p, 255, 0, nullptr, &bh), VMSKD_ERR_NULL);
    EXPECT_EQ(cs.fn(cs.good, mask.p, 255, 0, &fh, nullptr), VMSKD_ERR_NULL);
    EXPECT_EQ(cs.fn(cs.other, mask.p, 255, 0, &fh, &bh), VMSKD_ERR_VALUE);
    // A record with a shape but no counter array is a bad value, not a null argument, so the
    // expected code differs from that of a null record pointer.
    VmskdHist3 empty{4, 16, 16, 0, nullptr};
    EXPECT_EQ(cs.fn(cs.good, mask.p, 255, 0, &empty, &bh), VMSKD_ERR_VALUE);
    EXPECT_EQ(cs.fn(cs.good, mask.p, 255, 0, &fh, &empty), VMSKD_ERR_VALUE);
    // A background record of another shape than the foreground's is refused, not overrun.
    VmskdHist3 small{2, 2, 2, 0, nullptr};
    ASSERT_EQ(qfvideomskd_HistCreate(nullptr, &small), 0);
    EXPECT_EQ(cs.fn(cs.good, mask.p, 255, 0, &fh, &small), VMSKD_ERR_VALUE);
    // Cell 7 is the last of the 2 x 2 x 2 cells; it must still be 0, so the refusal comes before
    // any count is written there.
    EXPECT_EQ(small.counts[7], 0);
    qfvideomskd_HistRelease(nullptr, &small);
  }
  // The dispatcher leaves every format but 16 and 33 alone, counters included.
  std::fill(fh.counts, fh.counts + 4 * 16 * 16, 5);
  // 5 and 77 are markers: a dispatcher that cleared the counters before looking at the format
  // would lose them.
  fh.total = 77;
  for (const VmskdImage* im : {&yuv.img, &nv.img}) {
    EXPECT_EQ(qfvideomskd_CalcHistogram(im, mask.p, 255, 0, &fh, &bh), 0);
    EXPECT_EQ(fh.counts[0], 5);
    EXPECT_EQ(fh.total, 77);
  }
  // An unsupported format is passed over with 0, but a null image or record is still reported.
  EXPECT_EQ(qfvideomskd_CalcHistogram(nullptr, mask.p, 255, 0, &fh, &bh), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_CalcHistogram(&bgr.img, mask.p, 255, 0, &fh, nullptr), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_HistCreate(nullptr, nullptr), VMSKD_ERR_NULL);
  qfvideomskd_HistRelease(nullptr, &fh);
  qfvideomskd_HistRelease(nullptr, &fh);  // a second release does nothing
  qfvideomskd_HistRelease(nullptr, &bh);
  qfvideomskd_HistRelease(nullptr, nullptr);
}

using Builder2 = int32_t (*)(MHandle, const VmskdImage*, const VmskdPlane*, uint8_t, uint8_t, VmskdHist2*);

// These builders allocate both count arrays themselves, so the record goes in with null pointers
// and the test frees the arrays after comparing. Only mask values 255 and 0 are counted; 7 goes to
// neither class.
TEST(MattingColourHistograms, TwoClassHistogramsCountEveryPixelOnce) {
  struct Case {
    const char* name;
    Builder2 fn;
    uint64_t fmt;
  };
  const Case cases[] = {{"Histgram_3Chnls BGR", qfvideomskd_Histgram_3Chnls, VMSKD_FMT_BGR},
                        {"Histgram_3Chnls YUV", qfvideomskd_Histgram_3Chnls, VMSKD_FMT_YUV},
                        {"Histo_YUYV", qfvideomskd_Histo_YUYV, VMSKD_FMT_YUYV},
                        {"GetHistgram BGR", qfvideomskd_GetHistgram, VMSKD_FMT_BGR},
                        {"GetHistgram YUV", qfvideomskd_GetHistgram, VMSKD_FMT_YUV},
                        {"GetHistgram YUYV", qfvideomskd_GetHistgram, VMSKD_FMT_YUYV}};
  SweepRandom rnd(17);
  for (const Case& cs : cases)
    for (int round = 0; round < 10; ++round) {
      // 3 and 7 do not divide 256, which separates (c x n) >> 8 from division by a bin width. For
      // n = 3 and value 255 the shift gives bin 2, while 255 / (256 / 3) would give 3, outside the
      // histogram.
      static const int64_t kBins[5] = {1, 3, 16, 32, 7};
      const int64_t n = kBins[round % 5];
      const int w = round == 0 ? 1 : rnd(1, 21), h = round == 0 ? 1 : rnd(1, 7);
      Img im(cs.fmt == VMSKD_FMT_YUYV ? VMSKD_FMT_YUYV : VMSKD_FMT_BGR, w, h, rnd);
      // The YUV cases use the same three-byte pixels as BGR with only the tag changed, since the
      // components are binned in stored order for both.
      im.img.format = cs.fmt;
      Plane mask(w, h);
      randomMask(mask, rnd);
      const size_t cells = static_cast<size_t>(n * n * n);
      std::vector<int64_t> rf(cells, 0), rb(cells, 0);
      int64_t tf = 0, tb = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < im.readWidth(); ++x) {
          int c[3];
          im.colour(x, y, c);
          const size_t idx = static_cast<size_t>(((c[0] * n) >> 8) * n * n + ((c[1] * n) >> 8) * n + ((c[2] * n) >> 8));
          if (mask.at(x, y) == 255) ++rf[idx], ++tf;
          else if (mask.at(x, y) == 0) ++rb[idx], ++tb;
        }
      // Only the bin count is an input. The totals start at -1 so that they have to be written,
      // including when they end at 0.
      VmskdHist2 hist{n, -1, -1, nullptr, nullptr};
      ASSERT_EQ(cs.fn(nullptr, &im.img, mask.p, 255, 0, &hist), 0) << cs.name;
      ASSERT_EQ(std::vector<int64_t>(hist.fgCounts, hist.fgCounts + cells), rf) << cs.name << " round " << round;
      ASSERT_EQ(std::vector<int64_t>(hist.bgCounts, hist.bgCounts + cells), rb) << cs.name << " round " << round;
      EXPECT_EQ(hist.fgTotal, tf);
      EXPECT_EQ(hist.bgTotal, tb);
      // The arrays are freed with the same null handle that was given to the builder which
      // allocated them.
      MMemFree(nullptr, hist.fgCounts);
      MMemFree(nullptr, hist.bgCounts);
    }
}

TEST(MattingColourHistograms, TwoClassWorkedPairAndRefusals) {
  // A pair (Y0 200, U 100, Y1 40, V 150) with mask bytes 255 and 0, n = 16; the odd fifth
  // column is never read.
  std::vector<uint8_t> px = {200, 100, 40, 150, 1, 2, 3, 4};
  // Adds the two bytes of the odd fifth column, half a pair that has no V of its own.
  px.resize(10, 9);
  VmskdImage im{VMSKD_FMT_YUYV, 5, 1, {px.data()}, {10}};
  Plane mask(5, 1);
  // The second pair is masked 7 and counts nowhere. The last column is masked 255 on purpose:
  // reading it would raise the foreground total to 2.
  mask.at(0, 0) = 255, mask.at(1, 0) = 0, mask.at(2, 0) = 7, mask.at(3, 0) = 7, mask.at(4, 0) = 255;
  VmskdHist2 hist{16, 0, 0, nullptr, nullptr};
  ASSERT_EQ(qfvideomskd_Histo_YUYV(nullptr, &im, mask.p, 255, 0, &hist), 0);
  // Y 200, U 100, V 150 fall in bins 12, 6, 9, and 12 x 256 + 6 x 16 + 9 = 3177. The background
  // pixel differs only in Y: 40 falls in bin 2, and 2 x 256 + 105 = 617.
  EXPECT_EQ(hist.fgCounts[3177], 1);
  EXPECT_EQ(hist.bgCounts[617], 1);
  EXPECT_EQ(hist.fgTotal, 1);
  EXPECT_EQ(hist.bgTotal, 1);
  MMemFree(nullptr, hist.fgCounts);
  MMemFree(nullptr, hist.bgCounts);

  SweepRandom rnd(1);
  Img nv(VMSKD_FMT_BGR, 4, 2, rnd), bgr(VMSKD_FMT_BGR, 4, 2, rnd);
  nv.img.format = VMSKD_FMT_YUV420LP;
  Plane m2(4, 2);
  // Totals 5 and 6 and null arrays are markers that show whether a refused call wrote to the
  // record or allocated anything.
  VmskdHist2 untouched{16, 5, 6, nullptr, nullptr};
  // Unlike CalcHistogram, which passes over other formats with 0, this dispatcher reports them.
  EXPECT_EQ(qfvideomskd_GetHistgram(nullptr, &nv.img, m2.p, 255, 0, &untouched), VMSKD_ERR_FORMAT);
  EXPECT_EQ(untouched.fgTotal, 5);
  EXPECT_EQ(untouched.fgCounts, nullptr);
  EXPECT_EQ(qfvideomskd_GetHistgram(nullptr, nullptr, m2.p, 255, 0, &untouched), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_GetHistgram(nullptr, &bgr.img, nullptr, 255, 0, &untouched), VMSKD_ERR_NULL);
  // A null image is a value error here, while GetHistgram and Histo_YUYV return the null code for
  // it. Callers may see either, so the difference is pinned.
  EXPECT_EQ(qfvideomskd_Histgram_3Chnls(nullptr, nullptr, m2.p, 255, 0, &untouched), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_Histgram_3Chnls(nullptr, &bgr.img, m2.p, 255, 0, nullptr), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_Histgram_3Chnls(nullptr, &im, mask.p, 255, 0, &untouched), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_Histo_YUYV(nullptr, nullptr, m2.p, 255, 0, &untouched), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_Histo_YUYV(nullptr, &bgr.img, m2.p, 255, 0, &untouched), VMSKD_ERR_VALUE);
  EXPECT_EQ(untouched.fgCounts, nullptr);

  // The finest histogram has a bin per value (256 per channel); one more is refused.
  uint8_t one[3] = {10, 20, 30};
  VmskdImage single{VMSKD_FMT_BGR, 1, 1, {one}, {3}};
  Plane fg(1, 1);
  fg.at(0, 0) = 255;
  VmskdHist2 finest{257, 0, 0, nullptr, nullptr};
  // The limit has to be checked before allocation, which the null array on the next line confirms.
  EXPECT_EQ(qfvideomskd_Histgram_3Chnls(nullptr, &single, fg.p, 255, 0, &finest), VMSKD_ERR_VALUE);
  EXPECT_EQ(finest.fgCounts, nullptr);
  finest.bins = 256;
  ASSERT_EQ(qfvideomskd_Histgram_3Chnls(nullptr, &single, fg.p, 255, 0, &finest), 0);
  // With 256 bins the bin equals the value, so the index is the three bytes side by side. Each
  // class then has 16,777,216 cells, which makes this the largest allocation in these tests.
  EXPECT_EQ(finest.fgCounts[(10 << 16) + (20 << 8) + 30], 1);
  EXPECT_EQ(finest.fgTotal, 1);
  MMemFree(nullptr, finest.fgCounts);
  MMemFree(nullptr, finest.bgCounts);
}

using GaussFn = int32_t (*)(const VmskdImage*, const VmskdPlane*, VmskdGauss*);

// The reference gathers the pixels masked 255, then takes the means and variances in two passes.
// No tolerance is used, so the library must truncate at the same steps.
TEST(MattingColourModels, RegionGaussMatchesIntegerMeansAndVariances) {
  struct Case {
    const char* name;
    GaussFn fn;
    uint64_t fmt;
  };
  const Case cases[] = {{"Regn_Gauss BGR", qfvideomskd_Regn_Gauss, VMSKD_FMT_BGR},
                        {"Regn_Gauss YUV", qfvideomskd_Regn_Gauss, VMSKD_FMT_YUV},
                        {"Regn_Gauss YUYV", qfvideomskd_Regn_Gauss, VMSKD_FMT_YUYV},
                        {"Regn_Gauss_3Chnls BGR", qfvideomskd_Regn_Gauss_3Chnls, VMSKD_FMT_BGR},
                        {"Regn_Gauss_3Chnls YUV", qfvideomskd_Regn_Gauss_3Chnls, VMSKD_FMT_YUV},
                        {"Regn_Gauss_YUYV", qfvideomskd_Regn_Gauss_YUYV, VMSKD_FMT_YUYV}};
  SweepRandom rnd(29);
  for (const Case& cs : cases)
    for (int round = 0; round < 14; ++round) {
      const int w = round < 2 ? round + 1 : rnd(1, 19), h = round < 2 ? 1 : rnd(1, 8);
      Img im(cs.fmt == VMSKD_FMT_YUYV ? VMSKD_FMT_YUYV : VMSKD_FMT_BGR, w, h, rnd);
      im.img.format = cs.fmt;
      Plane mask(w, h);
      randomMask(mask, rnd);
      std::vector<std::array<int64_t, 3>> samples;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < im.readWidth(); ++x)
          if (mask.at(x, y) == 255) {
            int c[3];
            im.colour(x, y, c);
            samples.push_back({c[0], c[1], c[2]});
          }
      // Stays all zero when no pixel is selected, which is also the expected result in that case.
      int64_t ref[6] = {0, 0, 0, 0, 0, 0};
      if (!samples.empty()) {
        const int64_t n = static_cast<int64_t>(samples.size());
        for (auto& s : samples)
          for (int k = 0; k < 3; ++k) ref[k] += s[k];
        // The means are truncated before the variances use them, so the deviations are taken from
        // the integer mean. Samples 10 and 13 give mean 11 and variance (1 + 4) / 2 = 2, not 2.25.
        for (int k = 0; k < 3; ++k) ref[k] /= n;
        for (auto& s : samples)
          for (int k = 0; k < 3; ++k) ref[3 + k] += (s[k] - ref[k]) * (s[k] - ref[k]);
        for (int k = 0; k < 3; ++k) ref[3 + k] /= n;
      }
      VmskdGauss g{};
      ASSERT_EQ(cs.fn(&im.img, mask.p, &g), 0) << cs.name;
      EXPECT_EQ((std::vector<int64_t>{g.mean0, g.mean1, g.mean2, g.var0, g.var1, g.var2}),
                std::vector<int64_t>(ref, ref + 6))
          << cs.name << " round " << round << " " << w << "x" << h;
    }
}

// Small images with hand-computed results, then the return codes. g is reused between calls, and
// markers are loaded where the test has to tell written zeros from untouched fields.
TEST(MattingColourModels, RegionGaussEdgeCasesAndCodes) {
  // One 255 pixel: its colour and zero variances.
  std::vector<uint8_t> bgr = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  VmskdImage b{VMSKD_FMT_BGR, 3, 1, {bgr.data()}, {9}};
  Plane m3(3, 1);
  m3.at(1, 0) = 255;
  VmskdGauss g{};
  ASSERT_EQ(qfvideomskd_Regn_Gauss_3Chnls(&b, m3.p, &g), 0);
  EXPECT_EQ((std::vector<int64_t>{g.mean0, g.mean1, g.mean2, g.var0, g.var1, g.var2}),
            (std::vector<int64_t>{40, 50, 60, 0, 0, 0}));
  // A YUYV pair with mask bytes 255, 0 gives one sample with the first Y; width 5 never
  // reads the fifth column even where its mask is 255.
  std::vector<uint8_t> yuyv = {100, 110, 200, 120, 1, 2, 3, 4, 250, 250};
  VmskdImage y{VMSKD_FMT_YUYV, 5, 1, {yuyv.data()}, {10}};
  Plane m5(5, 1);
  m5.at(0, 0) = 255, m5.at(4, 0) = 255;
  ASSERT_EQ(qfvideomskd_Regn_Gauss_YUYV(&y, m5.p, &g), 0);
  // Counting the fifth column, with Y 250 under a 255 mask, would move the first mean from 100 to
  // 175.
  EXPECT_EQ((std::vector<int64_t>{g.mean0, g.mean1, g.mean2, g.var0, g.var1, g.var2}),
            (std::vector<int64_t>{100, 110, 120, 0, 0, 0}));
  // No 255 pixel writes zeros.
  Plane none(3, 1);
  // Non-zero markers, so that the zeros expected below must have been written by the call.
  g = VmskdGauss{1, 2, 3, 4, 5, 6};
  ASSERT_EQ(qfvideomskd_Regn_Gauss(&b, none.p, &g), 0);
  EXPECT_EQ(g.mean0, 0);
  EXPECT_EQ(g.var2, 0);
  // The dispatcher writes nothing for the other formats; the members refuse them.
  VmskdImage nv = b;
  nv.format = VMSKD_FMT_YUV420VU;
  g = VmskdGauss{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(qfvideomskd_Regn_Gauss(&nv, m3.p, &g), 0);
  EXPECT_EQ(g.mean0, 1);
  EXPECT_EQ(g.var2, 6);
  EXPECT_EQ(qfvideomskd_Regn_Gauss_3Chnls(&y, m5.p, &g), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_Regn_Gauss_3Chnls(&nv, m3.p, &g), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_Regn_Gauss_YUYV(&b, m3.p, &g), VMSKD_ERR_VALUE);
  // The null checks must come before the format check: the YUYV member gets a BGR image here and
  // still has to answer with the null code.
  for (GaussFn fn : {qfvideomskd_Regn_Gauss, qfvideomskd_Regn_Gauss_3Chnls, qfvideomskd_Regn_Gauss_YUYV}) {
    EXPECT_EQ(fn(nullptr, m3.p, &g), VMSKD_ERR_NULL);
    EXPECT_EQ(fn(&b, nullptr, &g), VMSKD_ERR_NULL);
    EXPECT_EQ(fn(&b, m3.p, nullptr), VMSKD_ERR_NULL);
  }
}

// One random image and one mask of values 0, 100 and 200 serve four functions per round: 100
// selects the interior model, 200 the rectangle and 0 the histogram, while the whole-image model
// takes no mask.
TEST(MattingColourModels, PlaneModelsInteriorWholeRectangleAndHistogram) {
  SweepRandom rnd(58);
  // Means first, then variances around the truncated means, with the division rule as a parameter
  // because the interior model uses another one than the rest.
  auto gauss = [](const std::vector<std::array<int64_t, 3>>& px, bool reciprocal) {
    std::vector<int64_t> g(6, 0);
    // The reciprocal is truncated too, so it can land one below real division: for n = 3 it is
    // 21845, and a sum of 300 gives (300 x 21845) >> 16 = 99 instead of 100. The test on n avoids
    // dividing by zero for an empty selection.
    const int64_t n = static_cast<int64_t>(px.size()), k = n ? 65536 / n : 0;
    auto div = [&](int64_t v) { return reciprocal ? (v * k) >> 16 : v / n; };
    if (n == 0) return g;
    for (auto& p : px)
      for (int c = 0; c < 3; ++c) g[c] += p[c];
    for (int c = 0; c < 3; ++c) g[c] = div(g[c]);
    for (auto& p : px)
      for (int c = 0; c < 3; ++c) g[3 + c] += (p[c] - g[c]) * (p[c] - g[c]);
    for (int c = 3; c < 6; ++c) g[c] = div(g[c]);
    return g;
  };
  auto vec = [](const VmskdGauss& g) { return std::vector<int64_t>{g.mean0, g.mean1, g.mean2, g.var0, g.var1, g.var2}; };
  for (int round = 0; round < 30; ++round) {
    // A fourth channel is filled with random bytes but left out of the reference, so a function
    // that lets it into a model or uses a fixed step of 3 fails.
    const int64_t w = rnd(1, 17), h = rnd(1, 12), ch = rnd(3, 4);
    Plane img(w, h, ch), mask(w, h);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        for (int64_t c = 0; c < ch; ++c) img.at(x, y, c) = static_cast<uint8_t>(rnd(0, 255));
        mask.at(x, y) = static_cast<uint8_t>(rnd(0, 2) * 100);
      }
    auto pixel = [&](int64_t x, int64_t y) {
      return std::array<int64_t, 3>{img.at(x, y, 0), img.at(x, y, 1), img.at(x, y, 2)};
    };
    // Interior pixels of the chosen value, with the 16-bit reciprocal.
    std::vector<std::array<int64_t, 3>> inner, all;
    // The one-pixel border is left out, so an image narrower or lower than 3 has no interior and
    // the call must report that nothing was selected.
    for (int64_t y = 1; y <= h - 2; ++y)
      for (int64_t x = 1; x <= w - 2; ++x)
        if (mask.at(x, y) == 100) inner.push_back(pixel(x, y));
    VmskdGauss g{};
    const int32_t rc = qfvideomskd_Region_Gaussian_BGR(img.p, mask.p, 100, &g);
    if (inner.empty()) {
      EXPECT_EQ(rc, VMSKD_ERR_DEGENERATE_FACE);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(vec(g), gauss(inner, true)) << "interior round " << round;
    }
    // Every pixel, plain integer division.
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) all.push_back(pixel(x, y));
    ASSERT_EQ(qfvideomskd_ColorGauss(img.p, &g), 0);
    EXPECT_EQ(vec(g), gauss(all, false)) << "whole round " << round;
    // A rectangle, with the mask indexed from its corner.
    const QVL_RECT r{static_cast<int32_t>(rnd(0, w - 1)), static_cast<int32_t>(rnd(0, h - 1)),
                     static_cast<int32_t>(rnd(1, w)), static_cast<int32_t>(rnd(1, h))};
    std::vector<std::array<int64_t, 3>> inRect;
    for (int64_t y = r.top; y < r.bottom; ++y)
      for (int64_t x = r.left; x < r.right; ++x)
        if (mask.at(x - r.left, y - r.top) == 200) inRect.push_back(pixel(x, y));
    g = VmskdGauss{};
    ASSERT_EQ(qfvideomskd_Region_Colorgaussian_Local(img.p, mask.p, 200, &g, &r), 0);
    EXPECT_EQ(vec(g), gauss(inRect, false)) << "rectangle round " << round;
    // Histogram of n per channel, byte 2 most significant; 256 / n held inside the bins.
    const int64_t n = rnd(1, 8);
    // One cell per combination of n bins on three channels.
    std::vector<int64_t> want(static_cast<size_t>(n * n * n), 0);
    int64_t total = 0;
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        if (mask.at(x, y) == 0) {
          // This rule divides by a truncated width, unlike the shift used by the other histograms.
          // With n = 7 the width is 36: value 36 is in bin 1 here, while (36 x 7) >> 8 gives 0,
          // and 255 / 36 = 7 has to be held at 6.
          const int64_t bw = 256 / n;
          auto bin = [&](int c) { return std::min(n - 1, int64_t{img.at(x, y, c)} / bw); };
          ++want[static_cast<size_t>(bin(2) * n * n + bin(1) * n + bin(0))], ++total;
        }
    // Only the first bin count is set and it applies to all three channels. The call allocates
    // counts, which is freed directly below.
    VmskdHist3 hist{n, 0, 0, 0, nullptr};
    ASSERT_EQ(qfvideomskd_Region_Histgram(nullptr, img.p, mask.p, 0, &hist), 0);
    EXPECT_EQ(std::vector<int64_t>(hist.counts, hist.counts + n * n * n), want) << "histogram round " << round;
    EXPECT_EQ(hist.total, total);
    MMemFree(nullptr, hist.counts);
  }
  {
    // A mask narrower than the image: only their overlap is modelled. The mask is a 4-wide view
    // of a plane whose hidden columns are 255 too, over image columns 4.. of another colour.
    Plane wide(8, 4, 3), narrow(8, 4);
    for (int64_t y = 0; y < 4; ++y)
      for (int64_t x = 0; x < 8; ++x) {
        for (int c = 0; c < 3; ++c) wide.at(x, y, c) = x < 4 ? 50 : 250;
        narrow.at(x, y) = 255;
      }
    // Narrows only the recorded width; the rows keep their 8 bytes. The width is put back before
    // the plane is released.
    narrow.p->width = 4;
    VmskdGauss g{};
    EXPECT_EQ(qfvideomskd_Region_Gaussian_BGR(wide.p, narrow.p, 255, &g), 0);
    // Any image column from 4 on would bring in 250 and make the variance non-zero.
    EXPECT_EQ((std::vector<int64_t>{g.mean0, g.var0}), (std::vector<int64_t>{50, 0}));
    narrow.p->width = 8;
  }
  Plane grey(4, 4), img(4, 4, 3);
  VmskdGauss g{};
  const QVL_RECT r{0, 0, 4, 4};
  VmskdHist3 hist{4, 0, 0, 0, nullptr};
  // A one-channel image in place of a colour one gets the same code as a null pointer in this
  // family.
  EXPECT_EQ(qfvideomskd_Region_Gaussian_BGR(grey.p, grey.p, 0, &g), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_ColorGauss(nullptr, &g), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_Region_Colorgaussian_Local(img.p, grey.p, 0, &g, nullptr), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_Region_Colorgaussian_Local(img.p, nullptr, 0, &g, &r), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_Region_Histgram(nullptr, nullptr, grey.p, 0, &hist), VMSKD_ERR_NULL);
  EXPECT_EQ(qfvideomskd_Region_Histgram(nullptr, grey.p, grey.p, 0, &hist), VMSKD_ERR_NULL);  // no colour channels
}

// Quantile seeds written from the rule: thresholds from one walk of the cumulative grey
// histogram, classes by the largest threshold reached, centres as truncated means.
std::vector<int32_t> refSeeds(Plane& img, Plane* mask, int64_t k) {
  // Steps in order: grey histogram of the selected pixels, thresholds, class sums, means. The
  // k-means test below starts from the same seeds.
  const int64_t W = img.p->width, H = img.p->height;
  auto grey = [&](int64_t x, int64_t y) {
    return img.p->channels == 1 ? int64_t{img.at(x, y)}
                                : (img.at(x, y, 0) * 7471 + img.at(x, y, 1) * 38469 + img.at(x, y, 2) * 19595) >> 16;
  };
  // No mask means that every pixel takes part, so one reference serves both entry points.
  auto in = [&](int64_t x, int64_t y) { return !mask || mask->at(x, y) == 255; };
  int64_t hist[256] = {}, T = 0;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      if (in(x, y)) ++hist[grey(x, y)], ++T;
  std::vector<int64_t> thr;
  int64_t cum = 0;
  // At most one threshold is taken per grey level, even when a level passes several quantiles.
  // Seven pixels of grey 50 with k = 3 give thresholds 50 and 51, so they all fall in class 1 and
  // class 2 stays empty.
  for (int g = 0; g < 256 && static_cast<int64_t>(thr.size()) < k - 1; ++g) {
    cum += hist[g];
    // The target is truncated and can be 0: one pixel with k = 2 has target 1 / 2 = 0, so grey 0
    // is already the threshold and the pixel is in class 1.
    if (cum >= static_cast<int64_t>(thr.size() + 1) * T / k) thr.push_back(g);
  }
  // Four slots per class: three channel sums and then the pixel count.
  std::vector<int64_t> sums(static_cast<size_t>(4 * k), 0);
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      if (!in(x, y)) continue;
      int64_t c = 0;
      // Thresholds rise strictly, so the last one that passes is the largest one reached.
      for (size_t j = 0; j < thr.size(); ++j)
        if (grey(x, y) >= thr[j]) c = static_cast<int64_t>(j) + 1;
      sums[4 * c + 3]++;
      // A one-channel image repeats its value in all three components of the centre.
      for (int ch = 0; ch < 3; ++ch) sums[4 * c + ch] += img.at(x, y, std::min<int64_t>(ch, img.p->channels - 1));
    }
  // Classes without pixels keep (0, 0, 0), which also avoids a division by zero.
  std::vector<int32_t> out(static_cast<size_t>(3 * k), 0);
  for (int64_t c = 0; c < k; ++c)
    if (sums[4 * c + 3] > 0)
      for (int ch = 0; ch < 3; ++ch) out[3 * c + ch] = static_cast<int32_t>(sums[4 * c + ch] / sums[4 * c + 3]);
  return out;
}

// Compares the plain and the masked entry point on the same image. k = 1 is included: it has no
// thresholds, and its single centre is the mean of everything.
TEST(MattingKmeansSeeds, QuantileSeedsMatchTheCumulativeWalk) {
  SweepRandom rnd(43);
  for (int round = 0; round < 30; ++round) {
    const int64_t ch = round % 3 == 2 ? 1 : 3, k = rnd(1, 6);
    const int64_t w = round == 0 ? 1 : rnd(1, 17), h = round == 0 ? 1 : rnd(1, 11);
    Plane img(w, h, ch), mask(w, h);
    const int levels = rnd(1, 4);  // few grey levels leave later classes empty
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        for (int64_t c = 0; c < ch; ++c) img.at(x, y, c) = static_cast<uint8_t>(rnd(0, levels) * 60);
        mask.at(x, y) = rnd(0, 2) ? 255 : 100;
      }
    // -7 cannot be a mean of bytes, so any of the 3k entries left unwritten shows up, including
    // those of empty classes.
    std::vector<int32_t> got(static_cast<size_t>(3 * k), -7);
    ASSERT_EQ(qfvideomskd_KmeansInitial(nullptr, img.p, k, got.data()), 0);
    EXPECT_EQ(got, refSeeds(img, nullptr, k)) << "round " << round;
    std::fill(got.begin(), got.end(), -7);
    ASSERT_EQ(qfvideomskd_KmeansInitial_local(nullptr, img.p, mask.p, k, got.data()), 0);
    EXPECT_EQ(got, refSeeds(img, &mask, k)) << "local round " << round;
  }
}

TEST(MattingKmeansSeeds, HalfAndHalfGreyAndRefusals) {
  // Four pixels of grey 50 and three of 200 inside the mask: the count reaches 7 / 2 at 50,
  // so t0 = 50, every pixel is class 1 with mean (4 x 50 + 3 x 200) / 7 = 114, and class 0
  // keeps (0, 0, 0). The pixel outside the mask does not count.
  Plane img(4, 2), mask(4, 2);
  for (int x = 0; x < 4; ++x) img.at(x, 0) = 50, img.at(x, 1) = 200, mask.at(x, 0) = mask.at(x, 1) = 255;
  mask.at(3, 1) = 0;
  img.at(3, 1) = 255;
  int32_t c[6];
  ASSERT_EQ(qfvideomskd_KmeansInitial_local(nullptr, img.p, mask.p, 2, c), 0);
  // If the masked-out 255 were counted, the mean would be 1055 / 8 = 131 instead of 114.
  EXPECT_EQ((std::vector<int32_t>(c, c + 6)), (std::vector<int32_t>{0, 0, 0, 114, 114, 114}));
  Plane two(4, 2, 2), small(3, 2);
  // The k-means functions return the value code for null pointers as well, not the null code used
  // by the histogram builders.
  EXPECT_EQ(qfvideomskd_KmeansInitial_local(nullptr, nullptr, mask.p, 2, c), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_KmeansInitial_local(nullptr, img.p, nullptr, 2, c), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_KmeansInitial_local(nullptr, img.p, mask.p, 2, nullptr), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_KmeansInitial_local(nullptr, img.p, small.p, 2, c), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_KmeansInitial_local(nullptr, two.p, mask.p, 2, c), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_KmeansInitial(nullptr, nullptr, 2, c), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_KmeansInitial(nullptr, img.p, 2, nullptr), VMSKD_ERR_VALUE);
}

// Runs the whole iteration in the reference and compares only the final labels, so the seeds, the
// tie rule, the rounding and the stop rule all have to agree with the library.
TEST(MattingKmeansSeeds, KClassKmeansRelabelsToTheNearestCentreUntilTheEnergySettles) {
  SweepRandom rnd(95);
  for (int round = 0; round < 24; ++round) {
    const int64_t k = rnd(2, 5), w = rnd(1, 19), h = rnd(1, 13);
    const bool local = round % 2 == 1;
    Plane img(w, h, 3), mask(w, h), labels(w, h);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        const int blob = rnd(0, 2);
        for (int c = 0; c < 3; ++c) img.at(x, y, c) = static_cast<uint8_t>(blob * 90 + rnd(0, 40));
        mask.at(x, y) = rnd(0, 3) ? 255 : 0;
        // Preset in the labels and in the reference alike: in the masked rounds a pixel outside
        // the mask must keep 77.
        labels.at(x, y) = 77;
      }
    auto in = [&](int64_t x, int64_t y) { return !local || mask.at(x, y) == 255; };
    std::vector<int32_t> cen = refSeeds(img, local ? &mask : nullptr, k);
    std::vector<uint8_t> want(static_cast<size_t>(w * h), 77);
    uint32_t prevE = 0;
    for (;;) {
      std::vector<int64_t> sums(static_cast<size_t>(4 * k), 0);
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
          if (!in(x, y)) continue;
          // The start value exceeds the largest possible distance between byte colours, 3 x 255 x
          // 255 = 195075. The strict comparison below gives a tie to the lower class.
          int64_t best = 10000000, lab = 0;
          for (int64_t c = 0; c < k; ++c) {
            int64_t d = 0;
            for (int ch = 0; ch < 3; ++ch) d += (img.at(x, y, ch) - cen[3 * c + ch]) * (img.at(x, y, ch) - cen[3 * c + ch]);
            if (d < best) best = d, lab = c;
          }
          want[y * w + x] = static_cast<uint8_t>(lab);
          sums[4 * lab + 3]++;
          for (int ch = 0; ch < 3; ++ch) sums[4 * lab + ch] += img.at(x, y, ch);
        }
      // A class that lost its pixels keeps its previous centre and can win pixels back in a later
      // round.
      for (int64_t c = 0; c < k; ++c)
        if (sums[4 * c + 3] > 0)
          for (int ch = 0; ch < 3; ++ch) cen[3 * c + ch] = static_cast<int32_t>(sums[4 * c + ch] / sums[4 * c + 3]);
      // The energy pairs this round's labels with the centres just updated from them, so it must
      // be computed after the means.
      uint32_t E = 0;
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
          if (in(x, y))
            for (int ch = 0; ch < 3; ++ch) {
              const int64_t d = img.at(x, y, ch) - cen[3 * want[y * w + x] + ch];
              E += static_cast<uint32_t>(d * d);
            }
      // Unsigned values, so the smaller is subtracted from the larger; a plain difference would
      // wrap when the energy falls.
      const uint32_t diff = E > prevE ? E - prevE : prevE - E;
      prevE = E;
      // Leaves with the labels of the round just done, even though the centres moved after those
      // labels were assigned.
      if (diff <= 99) break;
    }
    ASSERT_EQ(local ? qfvideomskd_kmeansNew_local(nullptr, img.p, mask.p, k, labels.p)
                    : qfvideomskd_KmeansNew(nullptr, img.p, k, labels.p),
              0);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) ASSERT_EQ(labels.at(x, y), want[y * w + x]) << "round " << round << " " << x << "," << y;
  }
  {
    // The loop ends once the energy moves by at most 99, the first round counted from 0: these
    // four pixels reach E = 99 in one round and keep its labels, which a second round would
    // change ((0, 0, 1) would join class 0).
    Plane img(4, 1, 3), labels(4, 1);
    // Greys are 17, 14, 0 and 7, so the thresholds are 0 and 7 and the seeds (0, 0, 0), (0, 0, 1)
    // and (1, 20, 4). The labels become 2, 2, 1, 1 and the centres of classes 1 and 2 move to (1,
    // 4, 4) and (1, 26, 2), giving an energy of 21 + 19 + 26 + 33 = 99.
    const uint8_t px[4][3] = {{2, 30, 0}, {0, 23, 5}, {0, 0, 1}, {2, 8, 8}};
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) img.at(x, 0, c) = px[x][c];
    ASSERT_EQ(qfvideomskd_KmeansNew(nullptr, img.p, 3, labels.p), 0);
    EXPECT_EQ((std::vector<int>{labels.at(0, 0), labels.at(1, 0), labels.at(2, 0), labels.at(3, 0)}),
              (std::vector<int>{2, 2, 1, 1}));
  }
  // Label planes and masks of another size, one-channel images and k < 2 are refused.
  Plane img(6, 4, 3), grey(6, 4), mask(6, 4), small(5, 4), shortMask(6, 3), half(6, 2);
  // The mask plane serves as a label plane of the right size here, so k = 1 is the only thing
  // wrong with the call.
  EXPECT_EQ(qfvideomskd_KmeansNew(nullptr, img.p, 1, mask.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_KmeansNew(nullptr, grey.p, 2, mask.p), VMSKD_ERR_VALUE);
  // One label plane is too narrow and the next has too few rows, so both dimensions must be
  // compared.
  EXPECT_EQ(qfvideomskd_KmeansNew(nullptr, img.p, 2, small.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_KmeansNew(nullptr, img.p, 2, half.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_KmeansNew(nullptr, nullptr, 2, mask.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_kmeansNew_local(nullptr, img.p, mask.p, 2, small.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_kmeansNew_local(nullptr, img.p, mask.p, 2, half.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_kmeansNew_local(nullptr, img.p, shortMask.p, 2, mask.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_kmeansNew_local(nullptr, img.p, nullptr, 2, mask.p), VMSKD_ERR_VALUE);
}

// Random pixels check the formula, and two chosen pixels pin the exact weights, which random
// colours could miss when a weight is off by one.
TEST(MattingKmeansSeeds, GreyConversionUsesTheBlueGreenRedWeights) {
  SweepRandom rnd(8);
  Plane src(5, 3, 3), grey(5, 3), wrong(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int k = 0; k < 3; ++k) src.at(x, y, k) = static_cast<uint8_t>(rnd(0, 255));
  src.at(0, 0, 0) = src.at(0, 0, 1) = src.at(0, 0, 2) = 255;
  // 248 x 7471 + 255 x 38469 + 251 x 19595 = 16580748, against 253 x 65536 = 16580608. Lowering
  // any weight by one takes away at least 248, more than the 140 to spare, and the result drops to
  // 252.
  src.at(1, 0, 0) = 248, src.at(1, 0, 1) = 255, src.at(1, 0, 2) = 251;  // 140 past 253 x 65536
  ASSERT_EQ(qfvideomskd_RGB2Grey(src.p, grey.p), 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(grey.at(x, y), (src.at(x, y, 0) * 7471 + src.at(x, y, 1) * 38469 + src.at(x, y, 2) * 19595) >> 16);
  EXPECT_EQ(grey.at(0, 0), 254);  // the weights sum to 65535
  EXPECT_EQ(grey.at(1, 0), 253);  // one less on any weight would fall below
  EXPECT_EQ(qfvideomskd_RGB2Grey(src.p, wrong.p), VMSKD_ERR_VALUE);
  // The source must have colour channels; a grey plane is refused even though its size matches.
  EXPECT_EQ(qfvideomskd_RGB2Grey(grey.p, grey.p), VMSKD_ERR_VALUE);
  EXPECT_EQ(qfvideomskd_RGB2Grey(nullptr, grey.p), VMSKD_ERR_VALUE);
}

}  // namespace
