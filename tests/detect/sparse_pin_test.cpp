// Pins the compiled-in sparse cascades on real photos: every stage sum, runner result and
// confidence of every table, orientation and binding form against a plain evaluation read
// straight from the table words, and the still detector's reported faces recorded from the
// straightforward kernels. Any faster stage sum must leave all of it bit for bit unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "detect/integral.h"
#include "detect/qf_math.h"
#include "detect/sparse_cascade.h"
#include "models/cascades.h"
#include "tools/imageio/image_io.h"
#include "common/photo_frames.h"
#include "detect/detection_text.h"

namespace {

using nce::imageio::RgbImage;
using photo_frames::Nv21;
using photo_frames::Stretch;
using photo_frames::ToNv21;
using photo_frames::TurnImage;

// Side of the square detection window in level 0 pixels. Rotated mirrors coordinates against it,
// and the scan loops use it to keep whole windows inside the image.
constexpr int kWin = 20;

// A failed read is recorded as a non-fatal failure, and whatever the image holds is still
// returned, so the caller carries on.
RgbImage ReadPhoto(const char* file) {
  RgbImage im;
  std::string err;
  EXPECT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + file, &im, &err)) << err;
  return im;
}

// Grey pixels with no row padding: row y starts at y * w. at() does no range check, so callers
// keep x0 + kWin <= w and y0 + kWin <= h.
struct Grey {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  int at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

// Luma of the photo, box-averaged down to width w (the face then spans about one window).
Grey GreyAt(const RgbImage& im, int w) {
  Grey g;
  g.w = w;
  // Keeps the aspect ratio and rounds down: a 600 x 400 photo at w = 88 gives 400 * 88 / 600 = 58
  // rows. The product is taken in 64 bits.
  g.h = static_cast<int>(static_cast<int64_t>(im.height) * w / im.width);
  g.px.resize(static_cast<size_t>(g.w) * g.h);
  for (int y = 0; y < g.h; ++y)
    for (int x = 0; x < g.w; ++x) {
      // The right edge of one box is the left edge of the next, so the boxes tile the photo
      // without gaps or overlap. At 512 columns reduced to 88, x = 0 takes columns 0 to 4 and x =
      // 1 takes 5 to 10. The photo must be at least as wide and as high as the result, or a box
      // could be empty and n stay 0.
      const int x0 = x * im.width / g.w, x1 = (x + 1) * im.width / g.w;
      const int y0 = y * im.height / g.h, y1 = (y + 1) * im.height / g.h;
      int t = 0, n = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
          const uint8_t* p = im.pixel(xx, yy);
          uint8_t Y, U, V;
          nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
          t += Y;
          ++n;
        }
      g.px[static_cast<size_t>(y) * g.w + x] = static_cast<uint8_t>(t / n);
    }
  return g;
}

// Scan images of a grey image: 16-bit integral and 32-bit squared sum with rows of `rowEntries`,
// the level image and its block-mean images in one block.
struct ScanSet {
  qfMemManager* arena = nullptr;
  qfImage* sum = nullptr;
  qfImage* sq = nullptr;
  qfImage* levels[4] = {};
  // The order matters: level 0 is filled first, the integral is built from level 0, and levels 1
  // to 3 are built from the integral. rowEntries has to exceed the image width; the tests use 1024
  // and 256 with widths of at most 124.
  ScanSet(const Grey& g, int rowEntries) {
    arena = fpqf_qfCreateMemManager(16 << 20, nullptr);
    sum = fpqf_qfCreateImage({rowEntries, g.h + 3}, QF_DEPTH_16S, 1, arena);
    sq = fpqf_qfCreateImage({rowEntries, g.h + 3}, QF_DEPTH_32S, 1, arena);
    // Rows are padded to a multiple of 4, so width 54 takes 56 bytes. The headers are given no row
    // length, so their rowBytes has to come out equal to rb: pixels are copied in with rb, but the
    // tests find windows through rowBytes.
    const int rb = (g.w + 3) & ~3;
    auto* block = static_cast<uint8_t*>(fpqf_qfAllocMem(static_cast<uint32_t>(4 * rb * g.h), arena));
    // Level 0 rows are copied only up to g.w, so clearing the block gives the padding bytes a
    // fixed value.
    std::memset(block, 0, static_cast<size_t>(4 * rb * g.h));
    for (int L = 0; L < 4; ++L) levels[L] = fpqf_qfCreateImageHeader({g.w, g.h}, QF_DEPTH_8U, 1, block + L * rb * g.h, arena);
    for (int y = 0; y < g.h; ++y) std::memcpy(levels[0]->data + y * rb, &g.px[static_cast<size_t>(y) * g.w], g.w);
    iqfIntegralImage_8u16u_32s_C1R_Sparse_32shift(levels[0]->data, rb, reinterpret_cast<uint16_t*>(sum->data),
                                                  sum->rowBytes, reinterpret_cast<uint32_t*>(sq->data), sq->rowBytes,
                                                  {g.w, g.h});
    for (uint32_t L = 1; L < 4; ++L) fpqf_ComputeimgpyramidbasedonIntegral(levels[L], sum, g.w, g.h, L, 0, 0);
  }
  // The images, their headers and the pixel block all come from the arena, so destroying it is the
  // only release needed.
  ~ScanSet() { fpqf_qfDestroyMemManager(&arena); }
};

// ---- The plain evaluation, read from the table words -------------------------------------------

struct RefWeak {
  // One weak classifier: k pairs of points, of which the first k are added and the last k
  // subtracted. With k at most 4, points never holds more than 8 entries. The 48 entries of lut
  // match the 0 to 47 range that RefBin clamps to.
  int k = 0;
  uint16_t points[8] = {};
  int32_t offset = 0, scale = 0;
  int16_t lut[48] = {};
};
struct RefStage {
  int32_t threshold = 0;
  std::vector<RefWeak> weaks;
};
using RefCascade = std::vector<RefStage>;

// A mirror table takes its parameters and tables from its base, stage by stage.
RefCascade ParseTable(const uint32_t* t, const RefCascade* base) {
  // Word 1 is the stage count, and the first stage header starts at word 4.
  RefCascade c(t[1]);
  size_t pos = 4;
  for (size_t s = 0; s < c.size(); ++s) {
    // A stage header is six words: the number of weaks, the threshold, then how many weaks have 1,
    // 2, 3 and 4 point pairs. Those four counts must add up to at least n, because the parameter
    // loop below indexes weaks by j < n.
    const uint32_t* h = t + pos;
    const int n = static_cast<int>(h[0]);
    c[s].threshold = static_cast<int32_t>(h[1]);
    pos += 6;
    for (int k = 1; k <= 4; ++k)
      for (uint32_t f = 0; f < h[1 + k]; ++f) {
        RefWeak w;
        w.k = k;
        // Each word packs two points, low half first, so k words yield 2k points. For k = 3 the
        // words fill points 0 to 5; 0 to 2 are later added and 3 to 5 subtracted, so the two
        // halves of a word need not have opposite signs.
        for (int p = 0; p < k; ++p) {
          w.points[2 * p] = static_cast<uint16_t>(t[pos + p] & 0xFFFFu);
          w.points[2 * p + 1] = static_cast<uint16_t>(t[pos + p] >> 16);
        }
        pos += k;
        c[s].weaks.push_back(w);
      }
    for (int j = 0; j < n; ++j) {
      RefWeak& w = c[s].weaks[j];
      if (base) {
        // Weaks are matched by stage and position, so the base must already be parsed and must
        // list its weaks in the same order as the mirror. Only the points differ between the two.
        const RefWeak& b = (*base)[s].weaks[j];
        w.offset = b.offset;
        w.scale = b.scale;
        std::memcpy(w.lut, b.lut, sizeof w.lut);
      } else {
        // After the points come n pairs of offset and scale, then n lookup tables of 48 16-bit
        // entries, 96 bytes each.
        w.offset = static_cast<int32_t>(t[pos + 2 * j]);
        w.scale = static_cast<int32_t>(t[pos + 2 * j + 1]);
        std::memcpy(w.lut, reinterpret_cast<const uint8_t*>(t + pos + 2 * n) + 96 * j, sizeof w.lut);
      }
    }
    // Skips 26 words per weak: 2 of parameters and 24 of table, so 10 weaks take 260 words. A
    // mirror stores none of this, and its next stage header follows the points directly.
    if (!base) pos += static_cast<size_t>(n) * 2 + static_cast<size_t>(n) * 24;
  }
  return c;
}

// floor of the 2^L x 2^L block mean whose top-left pixel is (x, y).
int BlockMean(const Grey& g, int x, int y, int L) {
  const int s = 1 << L;
  int t = 0;
  for (int yy = 0; yy < s; ++yy)
    for (int xx = 0; xx < s; ++xx) t += g.at(x + xx, y + yy);
  return t / (s * s);
}

// Where window point (x, y) of a 2^L block lies in orientation o, relative to the window.
void Rotated(int x, int y, int L, int o, int* col, int* row) {
  // The block side is subtracted along with the coordinate, so the result is again the top-left
  // corner of the block and not another of its corners. For x = 3, y = 5, L = 1 the side is 2, and
  // orientations 1 to 4 give (column, row) = (3, 5), (5, 15), (13, 3) and (15, 13).
  const int s = 1 << L;
  switch (o) {
    case 1: *col = x, *row = y; break;
    case 2: *col = y, *row = kWin - s - x; break;
    case 3: *col = kWin - s - y, *row = x; break;
    default: *col = kWin - s - x, *row = kWin - s - y; break;
  }
}

// The bin in exact arithmetic: no intermediate can wrap.
int RefBin(int32_t offset, int32_t F, uint32_t inverse, int32_t scale) {
  const __int128 z = static_cast<__int128>(offset) + static_cast<__int128>(F) * inverse;
  // Drops 14 fraction bits, applies the scale, then rounds to nearest by adding half of 2^21
  // before the last shift. With offset 0, inverse 16384 and scale 1048576, F = 10 gives bin 5, and
  // F = 11 gives 5.5, which rounds up to 6.
  const __int128 b = ((z >> 14) * scale + (1 << 20)) >> 21;
  // The clamp keeps the index inside the 48 entries of the lookup table.
  return b < 0 ? 0 : (b > 47 ? 47 : static_cast<int>(b));
}

// Evaluates one stage for the window at (x0, y0). Each weak's signed sum of block means F lies
// within -1020 to 1020 (four pairs of 255), is turned into a bin by RefBin, and adds one signed
// table entry to the stage sum.
int32_t RefStageSum(const RefStage& st, const Grey& g, int x0, int y0, int o, uint32_t inverse) {
  int32_t sum = 0;
  for (const RefWeak& w : st.weaks) {
    int32_t F = 0;
    for (int p = 0; p < 2 * w.k; ++p) {
      int col, row;
      Rotated(qfSparsePointX(w.points[p]), qfSparsePointY(w.points[p]), qfSparsePointLevel(w.points[p]), o, &col, &row);
      // The mean is computed from the grey pixels and not read from the level images, so an error
      // in those images shows up as a mismatch instead of affecting both sides.
      const int v = BlockMean(g, x0 + col, y0 + row, qfSparsePointLevel(w.points[p]));
      F += p < w.k ? v : -v;
    }
    sum += w.lut[RefBin(w.offset, F, inverse, w.scale)];
  }
  return sum;
}

// Uses only the inner 18 x 18 = 324 pixels, leaving out the window's one-pixel border. 324 * q - s
// * s is the variance times 324 squared: if half the pixels are 100 and half 102, the variance is
// 1 and the value is 104976. A flat window gives 0.
uint32_t RefInverse(const Grey& g, int x0, int y0) {
  int64_t s = 0, q = 0;
  for (int y = 1; y < kWin - 1; ++y)
    for (int x = 1; x < kWin - 1; ++x) {
      // 64 bits are needed: for an all-white window 324 * q is 6826064400, which does not fit in
      // 32 bits.
      const int64_t v = g.at(x0 + x, y0 + y);
      s += v;
      q += v * v;
    }
  return qfInverseDeviation(324 * q - s * s);
}

struct RefRun {
  int32_t result, confidence;
};

// Stages [start, count): 1 or -s; the divisor is count - start (32-bit runner) or count.
RefRun RefRunner(const RefCascade& c, const Grey& g, int x0, int y0, int o, uint32_t inverse, int start, int count,
                 bool divideByRun, std::vector<int32_t>* cache) {
  int32_t acc = 0, result = 1;
  for (int s = start; s < count; ++s) {
    // A stage sum depends on neither start nor count, so the runs over one window share it.
    // INT32_MIN marks a sum not yet computed. The cache is valid for a single table, window,
    // orientation and inverse.
    if ((*cache)[s] == INT32_MIN) (*cache)[s] = RefStageSum(c[s], g, x0, y0, o, inverse);
    const int32_t m = (*cache)[s] - c[s].threshold;
    // The sum has to exceed the threshold; a sum equal to it rejects the window.
    if (m < 1) {
      // Rejection at stage 3 returns -3 and at stage 0 returns 0, so only a full pass gives a
      // positive result. Margins collected before the rejection still count towards the
      // confidence.
      result = -s;
      break;
    }
    // Each margin is rounded down separately before it is added. Margins of 5000, 3000 and 2049
    // add 4 + 2 + 2 = 8, and over three stages the confidence is 2. Started at stage 1 the sum is
    // 4, which gives 2 when divided by the run length and 1 when divided by count.
    acc += m >> 10;
  }
  const int32_t div = divideByRun ? count - start : count;
  return {result, div > 0 ? acc / div : 0};
}

// ---- The tables and the photos ------------------------------------------------------------------

struct TableCase {
  const char* name;
  const uint32_t* words;
  uint32_t count;
  int base;  // index of the base table for a mirror, else -1
};

// A mirror's base index must be lower than its own, because both the parsing and the loading go
// through this list in order and need the base to be ready.
const TableCase kTables[] = {
    {"small face", qfSmallFaceSparseModelTable, qfTableWords(qfSmallFaceSparseModelTable), -1},
    {"yaw +60", qfFaceSparseModelTableyaw60, qfTableWords(qfFaceSparseModelTableyaw60), -1},
    {"yaw -60", qfFaceSparseModelTableyawn60, qfTableWords(qfFaceSparseModelTableyawn60), 1},
    {"roll +30", qfFaceSparseModelTableRoll30, qfTableWords(qfFaceSparseModelTableRoll30), -1},
    {"roll -30", qfFaceSparseModelTableRolln30, qfTableWords(qfFaceSparseModelTableRolln30), 3},
    {"frontal", qfFaceSparseModelTable, qfTableWords(qfFaceSparseModelTable), -1},
};
// Must equal the number of entries in kTables; it sizes the parsed references and the loaded
// cascades and bounds the loops over them.
constexpr int kTableCount = 6;

// Widths at which the faces of the portraits fill about one window.
struct Shot {
  int photo;
  int width;
};
const char* const kPhotoFiles[] = {"astronaut.png", "grace_hopper.jpg"};
// Each entry is an index into kPhotoFiles and a width. The widths stay well below 256, the shorter
// of the two integral row lengths.
const Shot kShots[] = {{0, 88}, {0, 104}, {0, 124}, {1, 44}, {1, 54}, {1, 66}};

// The parsed tables and the photos are built once and only read by the tests. The loaded cascades
// are not shared, since binding them to images and changing stageCount modifies them.
class SparsePin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Sized in full beforehand, so the pointer to a base's entry stays valid while its mirror is
    // parsed.
    refs_ = new std::vector<RefCascade>(kTableCount);
    for (int t = 0; t < kTableCount; ++t)
      (*refs_)[t] = ParseTable(kTables[t].words, kTables[t].base >= 0 ? &(*refs_)[kTables[t].base] : nullptr);
    photos_ = new std::vector<RgbImage>;
    for (const char* f : kPhotoFiles) photos_->push_back(ReadPhoto(f));
  }
  static void TearDownTestSuite() {
    delete refs_;
    delete photos_;
    refs_ = nullptr;
    photos_ = nullptr;
  }

  // All six cascades loaded (mirrors onto their base) into a pool of their own.
  struct Loaded {
    // Must be declared before h, whose pool is created inside this buffer. The destructor body
    // destroys the pool before the buffer itself goes away.
    std::vector<uint8_t> buf = std::vector<uint8_t>(8 << 20);
    MHandle h = MMemMgrCreate(buf.data(), buf.size());
    qfSparseCascade* c[kTableCount] = {};
    Loaded() {
      // Fatal gtest assertions cannot be used in a constructor, so each test checks these pointers
      // for null itself.
      for (int t = 0; t < kTableCount; ++t)
        c[t] = fpqf_LoadLUTHidSparseCascade(h, kTables[t].base >= 0 ? c[kTables[t].base] : nullptr, kTables[t].words,
                                            kTables[t].count, 5);
    }
    ~Loaded() {
      // Released in reverse, so each mirror goes before the base it was loaded onto.
      for (int t = kTableCount - 1; t >= 0; --t) ReleaseSparseCascade(c[t], h, 0, nullptr);
      MMemMgrDestroy(h);
    }
  };

  static std::vector<RefCascade>* refs_;
  static std::vector<RgbImage>* photos_;
};
std::vector<RefCascade>* SparsePin::refs_ = nullptr;
std::vector<RgbImage>* SparsePin::photos_ = nullptr;

// Every stage of every table on a grid of windows, with the window's own inverse and with
// inverses that drive the bins into the clamps.
TEST_F(SparsePin, StageSumsOfEveryStageMatchThePlainEvaluation) {
  Loaded L;
  for (int t = 0; t < kTableCount; ++t) ASSERT_NE(L.c[t], nullptr) << kTables[t].name;
  // Inverse 0 removes F, leaving the bin to the offset and scale alone. With 1 << 28 an F of 16
  // already makes the product 2^32.
  const uint32_t extremes[] = {0, 1, 3 << 12, 1u << 28};
  int64_t checked = 0;
  for (const Shot& shot : kShots)
    for (int o = 1; o <= 4; ++o) {
      const Grey g = GreyAt(TurnImage((*photos_)[shot.photo], o), shot.width);
      // Both sets hold the same pixels and differ only in row length: 1024 entries for the 32-bit
      // form, 256 for the 16-bit form.
      ScanSet wide(g, 1024), narrow(g, 256);
      for (int t = 0; t < kTableCount; ++t) {
        ASSERT_EQ(qfInitialSparseCascade_32shift(L.c[t], wide.sum, wide.sq, wide.sum, wide.levels), QF_CASCADE_OK);
        // This pointer is used again after the cascade is bound to the narrow images, so the stage
        // array has to stay in place across both bindings.
        const qfSparseStage* stages = L.c[t]->stages;
        const RefCascade& ref = (*refs_)[t];
        // The start varies with the shot: width 88 begins at 1, 104 at 2 and 54 at 0. As y0 moves
        // in steps of 3, y0 % 3 is the same in every row, so x0 starts at that same remainder.
        for (int y0 = shot.width % 3; y0 + kWin <= g.h; y0 += 3)
          for (int x0 = y0 % 3; x0 + kWin <= g.w; x0 += 3) {
            const uint8_t* window = wide.levels[0]->data + y0 * wide.levels[0]->rowBytes + x0;
            const uint32_t own = RefInverse(g, x0, y0);
            for (size_t s = 0; s < ref.size(); ++s) {
              // The 32-bit form takes the offsets as 64-bit words, while the 16-bit form further
              // down takes scanOffsets as declared. Orientations count from 1, the array from 0.
              const auto* offsets = reinterpret_cast<const uint64_t*>(stages[s].scanOffsets[o - 1]);
              ASSERT_EQ(qfComputeSparseStageSum_32shift(&stages[s], offsets, own, window),
                        RefStageSum(ref[s], g, x0, y0, o, own))
                  << kTables[t].name << " stage " << s << " o " << o << " at " << x0 << "," << y0;
              ++checked;
            }
            // The clamps: bins far outside the table's range, and F * inverse beyond 32 bits.
            if ((x0 + y0) % 4 == 0)
              for (uint32_t inv : extremes)
                for (size_t s = 0; s < 3 && s < ref.size(); ++s) {
                  const auto* offsets = reinterpret_cast<const uint64_t*>(stages[s].scanOffsets[o - 1]);
                  ASSERT_EQ(qfComputeSparseStageSum_32shift(&stages[s], offsets, inv, window),
                            RefStageSum(ref[s], g, x0, y0, o, inv))
                      << kTables[t].name << " stage " << s << " inverse " << inv;
                }
          }
        // The 16-bit form of the same windows, for the tracker's runner.
        ASSERT_EQ(fpqf_InitialSparseCascade(L.c[t], narrow.sum, narrow.sq, narrow.sum, narrow.levels, narrow.levels),
                  QF_CASCADE_OK);
        for (int y0 = 1; y0 + kWin <= g.h; y0 += 5)
          for (int x0 = 2; x0 + kWin <= g.w; x0 += 5) {
            const uint8_t* window = narrow.levels[0]->data + y0 * narrow.levels[0]->rowBytes + x0;
            const uint32_t own = RefInverse(g, x0, y0);
            for (size_t s = 0; s < ref.size(); ++s)
              ASSERT_EQ(qfComputeSparseStageSum(&stages[s], stages[s].scanOffsets[o - 1], own, window),
                        RefStageSum(ref[s], g, x0, y0, o, own))
                  << kTables[t].name << " 16-bit stage " << s << " o " << o << " at " << x0 << "," << y0;
          }
      }
    }
  // Catches a test that passes because its loops hardly ran. Only the comparisons with the
  // window's own inverse on the wide images are counted.
  EXPECT_GT(checked, 100000);
}

// Every window of every photo through the runners, with the detector's prefixes and restarts and
// the tracker's lowered counts; the deeper stages must be reached for the pin to mean anything.
TEST_F(SparsePin, RunnerResultsAndConfidencesMatchThePlainEvaluation) {
  Loaded L;
  for (int t = 0; t < kTableCount; ++t) ASSERT_NE(L.c[t], nullptr) << kTables[t].name;
  struct Run {
    int start, countCut;  // countCut 0 keeps the loaded count, else the count becomes loaded - cut or a prefix
    bool prefix;
  };
  // For a table of 10 stages, {0, 2, true} runs stages 0 and 1, {0, 2, false} runs 0 to 7, and {3,
  // 1, false} runs 3 to 8.
  const Run runs[] = {{0, 0, false}, {0, 2, true}, {0, 3, true}, {2, 0, false}, {3, 0, false}, {0, 2, false}, {3, 1, false}};
  std::vector<int> deepest(kTableCount, 0);
  for (const Shot& shot : kShots)
    for (int o = 1; o <= 4; ++o) {
      const Grey g = GreyAt(TurnImage((*photos_)[shot.photo], o), shot.width);
      ScanSet wide(g, 1024), narrow(g, 256);
      for (int t = 0; t < kTableCount; ++t) {
        qfSparseCascade* c = L.c[t];
        const RefCascade& ref = (*refs_)[t];
        const int loaded = static_cast<int>(ref.size());
        for (int form = 0; form < 2; ++form) {
          ScanSet& set = form == 0 ? wide : narrow;
          const int rowEntries = form == 0 ? 1024 : 256;
          if (form == 0)
            ASSERT_EQ(qfInitialSparseCascade_32shift(c, set.sum, set.sq, set.sum, set.levels), QF_CASCADE_OK);
          else
            ASSERT_EQ(fpqf_InitialSparseCascade(c, set.sum, set.sq, set.sum, set.levels, set.levels), QF_CASCADE_OK);
          qfSetImagesForSparseClassifierCascade(c, 0, 1.0);
          // A position is y0 * rowEntries + x0 and is split again below by remainder and division:
          // with 1024 entries, (7, 3) becomes 3079. The -1 is a placeholder that the inverse
          // computation has to replace.
          std::vector<qfSparseInvEntry> entries;
          for (int y0 = 0; y0 + kWin <= g.h; ++y0)
            for (int x0 = 0; x0 + kWin <= g.w; ++x0) entries.push_back({y0 * rowEntries + x0, -1});
          if (form == 0)
            fpqf_ComputeSparseInvVar_32shift(c, 4, entries.data(), static_cast<int32_t>(entries.size()));
          else
            fpqf_ComputeSparseInvVar(c, 4, entries.data(), static_cast<int32_t>(entries.size()));
          for (const qfSparseInvEntry& e : entries) {
            const int x0 = e.position % rowEntries, y0 = e.position / rowEntries;
            const uint32_t inv = RefInverse(g, x0, y0);
            // Checked before any runner, since RefRunner works with inv while the runners read the
            // inverse from the entry.
            ASSERT_EQ(static_cast<uint32_t>(e.inverse), inv) << "inverse at " << x0 << "," << y0;
            std::vector<int32_t> cache(ref.size(), INT32_MIN);
            for (const Run& r : runs) {
              const int count = r.countCut == 0 ? loaded : (r.prefix ? r.countCut : loaded - r.countCut);
              // The run is shortened by writing the cascade's own count, so it must be put back
              // after the last run; otherwise later windows and the one-window runners would work
              // with one stage too few.
              c->stageCount = count;
              // A value no result is expected to have, so a runner that leaves the confidence
              // unwritten fails the comparison.
              int32_t conf = -12345;
              const int32_t res = form == 0 ? runSparseClassifier_32shift(c, &e, o, &conf, r.start)
                                            : fpqf_runSparseClassifier(c, &e, o, &conf, r.start);
              const RefRun want = RefRunner(ref, g, x0, y0, o, inv, r.start, count, form == 0, &cache);
              ASSERT_EQ(res, want.result) << kTables[t].name << " o " << o << " at " << x0 << "," << y0 << " start "
                                          << r.start << " count " << count << " form " << form;
              ASSERT_EQ(conf, want.confidence) << kTables[t].name << " o " << o << " at " << x0 << "," << y0;
              // Only full runs from stage 0 count. A pass records the loaded count, and a
              // rejection -s records s.
              if (r.start == 0 && count == loaded) deepest[t] = std::max(deepest[t], res == 1 ? loaded : -res);
            }
            c->stageCount = loaded;
          }
          // The one-window runners on the patch (here the same images) at a sample of windows.
          for (size_t i = 0; i < entries.size(); i += 7) {
            const int x0 = entries[i].position % rowEntries, y0 = entries[i].position / rowEntries;
            const uint32_t inv = RefInverse(g, x0, y0);
            std::vector<int32_t> cache(ref.size(), INT32_MIN);
            // For a flat window, with inverse 0, the one-window runners must return 0 with
            // confidence 0, whereas the scan runners above are expected to evaluate the stages
            // even then. Starting at stage 0 makes both divisors equal, so false suits either
            // form.
            const RefRun want = inv == 0 ? RefRun{0, 0} : RefRunner(ref, g, x0, y0, o, inv, 0, loaded, false, &cache);
            int32_t conf = -12345;
            const qfPoint p{x0, y0};
            const int32_t res = form == 0 ? fpqf_qfRunLUTSparseClassifierCascade_32shift(c, p, o, &conf)
                                          : fpqf_qfRunLUTSparseClassifierCascade(c, p, o, &conf);
            ASSERT_EQ(res, want.result) << kTables[t].name << " one window o " << o << " at " << x0 << "," << y0;
            ASSERT_EQ(conf, want.confidence) << kTables[t].name << " one window o " << o;
          }
        }
      }
    }
  // Requires at least one window per table to be rejected no earlier than stage 5 or to pass all
  // stages.
  for (int t = 0; t < kTableCount; ++t) EXPECT_GE(deepest[t], 5) << kTables[t].name << " never got past stage 4";
}

// ---- The detector's output ----------------------------------------------------------------------

// "rc | left top right bottom code; ... | hash of every callback's faces"
std::string DetectAsText(const RgbImage& im, int32_t orientMode, int32_t scaleParam) {
  FDHandle* h = nullptr;
  // The returned text matches no recorded output, so a failed creation appears in the test's
  // message as an ordinary mismatch.
  if (QFD_InitialFaceEngine(nullptr, &h, orientMode, scaleParam, 10) != 0) return "create failed";
  // Kept in a local so the frame passed as n.f stays alive during detection.
  Nv21 n = ToNv21(im);
  std::string s = detecttext::DetectionText(h, n.f);
  QFD_UninitialFaceEngine(nullptr, h);
  return s;
}

// One detector run and the exact text it must give. photo indexes kPhotoFiles and turn is an
// orientation from 1 to 4.
struct DetectCase {
  int photo, turn, width, height;  // width 0: the photo's own size
  int32_t orientMode, scaleParam;
  const char* want;
};

// photo, turn, stretched size, orientation mode, scale parameter, and the output recorded from
// the straightforward stage sum before any speed work.
const DetectCase kDetectCases[] = {
    {0, 1, 0, 0, 8, 30, "0 | 161 58 285 182 1; | efb1097e70edd14a"},
    {0, 1, 0, 0, 2, 30, "0 | 161 58 285 182 1; | efb1097e70edd14a"},
    {0, 1, 0, 0, 3, 30, "0 | 161 58 285 182 1; | efb1097e70edd14a"},
    {0, 2, 0, 0, 8, 30, "0 | 72 235 174 337 2; | 6fc9ceefe72544f1"},
    {0, 2, 0, 0, 2, 30, "0 | 72 235 174 337 2; | 6fc9ceefe72544f1"},
    {0, 2, 0, 0, 4, 30, "0 | 72 235 174 337 2; | 6fc9ceefe72544f1"},
    {0, 3, 0, 0, 8, 30, "0 | 331 164 455 288 3; | b4225db2dd2752a4"},
    {0, 3, 0, 0, 2, 30, "0 | 331 164 455 288 3; | b4225db2dd2752a4"},
    {0, 3, 0, 0, 5, 30, "0 | 331 164 455 288 3; | b4225db2dd2752a4"},
    {0, 4, 0, 0, 8, 30, "0 | 226 331 350 455 4; | f7fa57b9918069cf"},
    {0, 4, 0, 0, 2, 30, "0 | | 8ec512b503a3c98d"},
    {0, 4, 0, 0, 6, 30, "0 | 226 331 350 455 4; | f7fa57b9918069cf"},
    {1, 1, 0, 0, 8, 30, "0 | 138 100 394 356 1; | 21ed8582545d99a5"},
    {1, 1, 0, 0, 2, 30, "0 | 138 100 394 356 1; | 21ed8582545d99a5"},
    {1, 1, 0, 0, 3, 30, "0 | 138 100 394 356 1; | 21ed8582545d99a5"},
    {1, 2, 0, 0, 8, 30, "0 | 103 132 359 388 2; | 02a089c6d5933b96"},
    {1, 2, 0, 0, 2, 30, "0 | 103 132 359 388 2; | 02a089c6d5933b96"},
    {1, 2, 0, 0, 4, 30, "0 | 103 132 359 388 2; | 02a089c6d5933b96"},
    {1, 3, 0, 0, 8, 30, "0 | 263 154 491 382 3; | bf1368904854b048"},
    {1, 3, 0, 0, 2, 30, "0 | 263 154 491 382 3; | bf1368904854b048"},
    {1, 3, 0, 0, 5, 30, "0 | 263 154 491 382 3; | bf1368904854b048"},
    {1, 4, 0, 0, 8, 30, "0 | 113 226 369 482 4; | f7dbc0e0df59c350"},
    {1, 4, 0, 0, 2, 30, "0 | | cbf29ce484222325"},
    {1, 4, 0, 0, 6, 30, "0 | 113 226 369 482 4; | f7dbc0e0df59c350"},
    {0, 1, 640, 480, 8, 30, "0 | 239 68 331 159 1; | 5dc3c8c8d469cf21"},
    {0, 1, 2000, 1500, 8, 30, "0 | 749 209 1036 496 1; | bbb35fe9595dfd44"},
    {1, 3, 640, 480, 8, 30, "0 | 260 105 533 378 3; | 8f4001ccc9812f5f"},
    {0, 1, 0, 0, 8, 15, "0 | 174 69 276 172 1; | 5ae7293758c49fcd"},
    {0, 3, 0, 0, 8, 45, "0 | 331 164 455 288 3; | b4225db2dd2752a4"},
    {1, 1, 0, 0, 8, 20, "0 | 130 100 397 367 1; | 512b51cc4d19de11"},
    {1, 4, 0, 0, 9, 30, "0 | | cbf29ce484222325"},
    {0, 2, 0, 0, 7, 30, "0 | | cbf29ce484222325"},
};

TEST(SparsePinDetector, ReportedFacesAreTheRecordedOnes) {
  const RgbImage photos[] = {ReadPhoto(kPhotoFiles[0]), ReadPhoto(kPhotoFiles[1])};
  for (const DetectCase& d : kDetectCases) {
    // The turn comes before the stretch, so the width and height in a case describe the turned
    // image.
    RgbImage im = TurnImage(photos[d.photo], d.turn);
    if (d.width > 0) im = Stretch(im, d.width, d.height);
    // A non-fatal check, so one run reports every case that differs and not just the first.
    EXPECT_EQ(DetectAsText(im, d.orientMode, d.scaleParam), d.want)
        << kPhotoFiles[d.photo] << " turn " << d.turn << " " << d.width << "x" << d.height << " mode " << d.orientMode
        << " scale " << d.scaleParam;
  }
}

}  // namespace
