// Soften by mask on a real face: detail energy under the mask, pixels outside it, thread
// independence, and the worked values of the parameter block and the curves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "qdm_fixture.h"
#include "skin/nl_filter.h"
#include "skin/qdm_internal.h"

extern "C" {
void DM31SetDefaultCleanParam(int64_t* words, int64_t n, int64_t L, int64_t M);
}
namespace qdm_soften {
int64_t DM31EstimateCleanMemory(int64_t w, int64_t h, int64_t Ln, int64_t Cn, int64_t dx, int64_t dy,
                                int64_t lumaModes, int64_t chromaModes, uint32_t format);
}

namespace {

using namespace qdmtest;

// Detail the filter works on: the luma at half resolution against its 5 x 5 mean (the finest
// level is only re-synthesised, with its detail kept or raised, under the framework's model).
double Detail(const Frame& f, const QVL_RECT& r) {
  auto half = [&](int x, int y) { return (f.Y(2 * x, 2 * y) + f.Y(2 * x + 1, 2 * y) + f.Y(2 * x, 2 * y + 1) + f.Y(2 * x + 1, 2 * y + 1)) / 4.0; };
  double s = 0;
  int n = 0;
  for (int y = r.top / 2; y < r.bottom / 2; ++y)
    for (int x = r.left / 2; x < r.right / 2; ++x) {
      double m = 0;
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) m += half(x + i, y + j);
      s += std::abs(half(x, y) - m / 25), ++n;
    }
  return s / n;
}

struct Softened {
  std::vector<uint8_t> before, after;
  QVL_RECT maskBox{};  // bounding box of the mask, image pixels
  double detail = 0;
};

Softened Soften(const PhotoFace& pf, uint32_t index, int64_t level, int64_t white, bool threads, bool pool = true) {
  Yuv444 p;
  EXPECT_TRUE(LoadPhoto(pf.file, &p));
  Frame fr(index, p);
  Ctx c;
  QVL_POINT pts[16];
  std::copy(pf.outline, pf.outline + 16, pts);
  OutlineRef o{pts, 16};
  EXPECT_EQ(ResetOne(c, fr.img(), pf.face, 0, &o), 0);
  QDM_SetSoftenModel(c, 0);
  QDM_SetSoftenLevel(c, level);
  QDM_SetSkinWhiteLevel(c, white);
  QDM_EnableMultiThread(c, threads);
  DM31_THREAD* keep = c.c->pool;
  if (!pool) c.c->pool = nullptr;  // tasks then run one after another on this thread
  Softened s;
  s.before = fr.Bytes();
  EXPECT_EQ(QDM_SkinSoften(c, fr.img(), fr.img()), 0);
  c.c->pool = keep;
  s.after = fr.Bytes();
  const QVL_RECT mb = DM31MaskValidRect(&c.c->mask, 0);
  const int sc = static_cast<int>(c.c->scale);
  s.maskBox = QVL_RECT{mb.left * sc, mb.top * sc, mb.right * sc, mb.bottom * sc};
  s.detail = Detail(fr, pf.leftCheek) + Detail(fr, pf.rightCheek) + Detail(fr, pf.forehead);
  return s;
}

TEST(SkinSoftenByMask, DetailUnderTheMaskFallsWithTheLevel) {
  for (const PhotoFace* pf : {&kAstronaut, &kHopper}) {
    SCOPED_TRACE(pf->file);
    double prev = Soften(*pf, QDM_IDX_YUYV, 0, 0, true).detail;
    const double original = prev;
    for (int64_t level : {30, 60, 100}) {
      const double d = Soften(*pf, QDM_IDX_YUYV, level, 0, true).detail;
      EXPECT_LT(d, prev) << level;
      prev = d;
    }
    EXPECT_LT(prev, 0.95 * original);
  }
}

TEST(SkinSoftenByMask, PixelsAwayFromTheMaskAreUnchanged) {
  for (uint32_t index : {QDM_IDX_YUYV, QDM_IDX_YUV420LP, QDM_IDX_YUV420Planar}) {
    SCOPED_TRACE(index);
    Yuv444 p;
    ASSERT_TRUE(LoadPhoto(kAstronaut.file, &p));
    const Softened s = Soften(kAstronaut, index, 80, 20, true);
    EXPECT_NE(s.before, s.after);
    // Rebuild the frames to compare pixels by position.
    Frame a(index, p), b(index, p);
    b.SetBytes(s.after);
    const int margin = 64;  // block margins of the coarsest level reach this far
    int changedOutside = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        const bool near = x >= s.maskBox.left - margin && x < s.maskBox.right + margin && y >= s.maskBox.top - margin &&
                          y < s.maskBox.bottom + margin;
        if (!near && a.Y(x, y) != b.Y(x, y)) ++changedOutside;
      }
    EXPECT_EQ(changedOutside, 0);
    EXPECT_EQ(a.Y(kAstronaut.background.left, kAstronaut.background.top),
              b.Y(kAstronaut.background.left, kAstronaut.background.top));
  }
}

TEST(SkinSoftenByMask, LevelsZeroLeaveTheFrameAlone) {
  const Softened s = Soften(kHopper, QDM_IDX_YUYV, 0, 0, true);
  EXPECT_EQ(s.before, s.after);
}

TEST(SkinSoftenByMask, WorkerPoolGivesTheBytesOfTheSameStripsRunInTurn) {
  for (uint32_t index : {QDM_IDX_YUYV, QDM_IDX_YUV420VU}) {
    const Softened a = Soften(kHopper, index, 70, 30, true, true);
    const Softened b = Soften(kHopper, index, 70, 30, true, false);
    EXPECT_EQ(a.after, b.after);
    // The one-thread block cutting filters the same skin: the results stay close.
    const Softened c = Soften(kHopper, index, 70, 30, false);
    double diff = 0;
    for (size_t i = 0; i < a.after.size(); ++i) diff += std::abs(int{a.after[i]} - int{c.after[i]});
    EXPECT_LT(diff / a.after.size(), 0.5);
  }
}

// Under the pool, a strip whose first row already holds its share of the skin takes the rows
// below it too, and its columns still start at the leftmost skin of all its rows: mask row 0
// of skin over the whole width above a two-column stem is softened from column 0 on.
TEST(SkinSoftenByMask, AStripTakingTheRowsBelowStartsAtItsLeftmostSkin) {
  Yuv444 pic = Flat(320, 240, 150, 110, 155);
  uint32_t r = 4242;
  for (auto& y : pic.y) r = r * 1103515245u + 12345u, y = uint8_t(120 + ((r >> 16) % 61));
  Frame f(QDM_IDX_YUYV, pic);
  const Frame orig(QDM_IDX_YUYV, pic);
  Ctx c;
  ASSERT_EQ(ResetOne(c, f.img(), QVL_RECT{0, 0, 320, 240}), 0);
  std::vector<uint8_t> mask(80 * 60, 0);
  std::fill_n(mask.begin(), 80, uint8_t{255});
  for (int y = 1; y < 31; ++y) mask[size_t(y) * 80 + 40] = mask[size_t(y) * 80 + 41] = 255;
  QDM_IMG m{};
  m.i32Width = 80, m.i32Height = 60, m.i32Pitch = 80, m.pu8Data = mask.data();
  ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0);
  QDM_SetSoftenModel(c, 0);
  QDM_SetSoftenLevel(c, 100);
  QDM_EnableMultiThread(c, 1);
  ASSERT_EQ(QDM_SkinSoften(c, f.img(), f.img()), 0);
  int changedLeft = 0;  // frame rows 0..3 left of the stem's strip
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 144; ++x) changedLeft += f.Y(x, y) != orig.Y(x, y);
  EXPECT_GT(changedLeft, 144);
}

TEST(SkinSoftenByMask, RefusesMismatchedRecords) {
  Frame a(QDM_IDX_YUYV, Flat(64, 48, 150, 110, 155)), b(QDM_IDX_YUYV, Flat(32, 48, 150, 110, 155)),
      c(QDM_IDX_YUV420LP, Flat(64, 48, 150, 110, 155));
  Ctx k;
  EXPECT_EQ(QDM_SkinSoften(nullptr, a.img(), a.img()), DM31_ERR_ARG);
  EXPECT_EQ(QDM_SkinSoften(k, nullptr, a.img()), DM31_ERR_ARG);
  EXPECT_EQ(QDM_SkinSoften(k, a.img(), b.img()), DM31_ERR_SIZE);
  EXPECT_EQ(QDM_SkinSoften(k, a.img(), c.img()), DM31_ERR_FORMAT);
  QdmFaces none{nullptr, nullptr, nullptr, 0, 0};
  ASSERT_EQ(QDM_ResetFacesInImage(k, a.img(), &none), 0);
  EXPECT_EQ(QDM_SkinSoften(k, a.img(), a.img()), QDM_ERR_NOFACE);
  // A frame without skin colour: no seed, success, nothing touched.
  Frame grey(QDM_IDX_YUYV, Flat(64, 48, 90, 128, 128));
  ASSERT_EQ(ResetOne(k, grey.img(), QVL_RECT{8, 8, 56, 40}), 0);
  const auto before = grey.Bytes();
  EXPECT_EQ(QDM_SkinSoften(k, grey.img(), grey.img()), 0);
  EXPECT_EQ(grey.Bytes(), before);
}

// Bytes a block needs: its pyramid levels ((w + m) >> l by (h + m) >> l, m = 8 << levels), a
// weight map per level with a mode byte (length of w / dx + 8 rounded up to 4, by h / dy + 8),
// chroma scaled by 2, 1 or one half with the subsampling, and 16384.
TEST(CleanParam, MemoryEstimateWorkedValues) {
  struct Case {
    uint32_t format;
    int64_t Ln, Cn, lumaModes, want;
  };
  for (const Case& k : {Case{DM31_FMT_YUYV, 2, 1, 0x1400, 38272}, Case{DM31_FMT_YUV420LP, 2, 1, 0x1400, 33376},
                        Case{DM31_FMT_YUV, 2, 1, 0x1400, 48064}, Case{DM31_FMT_YUYV, 2, 0, 0x14, 16384 + 9216 + 2304 + 576}}) {
    EXPECT_EQ(qdm_soften::DM31EstimateCleanMemory(96, 40, k.Ln, k.Cn, 4, 4, k.lumaModes, 0x14, k.format), k.want)
        << std::hex << k.format;
  }
}

TEST(CleanParam, WorkedValues) {
  struct Case {
    int64_t n, L, M;
    int64_t gain0, strength[3], detail0, lumaModes, chromaModes;
  };
  for (const Case& k : {Case{4, 50, 0, 256, {128, 179, 256}, 271, 0x14141900, 0x14140000},
                        Case{2, 50, 0, 256, {128, 179, 256}, 271, 0x14141400, 0x14141414},
                        Case{4, 100, 0x103, 1024, {128, 179, 256}, 286, 0x10101014, 0x10101014},
                        Case{4, 25, 2, 256, {64, 89, 128}, 263, 0x10101414, 0x10101414},
                        // Either side of 50: the strength is full from 50 on, the gain rises past it.
                        Case{4, 49, 0, 256, {125, 175, 250}, 271, 0x14141900, 0x14140000},
                        Case{4, 51, 0, 266, {128, 179, 256}, 271, 0x14141900, 0x14140000}}) {
    int64_t w[42] = {};
    DM31SetDefaultCleanParam(&w[1], k.n, k.L, k.M);
    EXPECT_EQ(w[1], k.gain0) << k.L;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(w[7 + i], k.strength[i]) << k.L;
    EXPECT_EQ(w[13], k.detail0) << k.L;
    EXPECT_EQ(w[18], k.lumaModes) << std::hex << k.L;
    EXPECT_EQ(w[36], k.chromaModes) << std::hex << k.L;
  }
}

TEST(NlBlockFilter, BlackCurveSamples) {
  uint8_t cv[256];
  ASSERT_EQ(DM31BlackCurve(nullptr, cv), 0);
  struct Case {
    int i, v;
  };
  for (const Case& k : {Case{0, 0}, Case{96, 0}, Case{97, 1}, Case{128, 29}, Case{160, 67}, Case{192, 118},
                        Case{224, 191}, Case{243, 254}, Case{244, 255}, Case{255, 255}})
    EXPECT_EQ(cv[k.i], k.v) << k.i;
}

TEST(NlBlockFilter, ModeByteWithoutOnBitIsRefused) {
  DM31_CB cb{};
  DM31_NLWEIGHTMAP map{};
  DM31_NLLEVEL req{128, 0, 1, DM31_NLMODE_REFINE, nullptr, {nullptr, nullptr}};
  EXPECT_EQ(DM31Flt_Block(nullptr, &cb, &map, &req, &cb), DM31_ERR_NLMODE);
  req.i64Keep = 256;
  EXPECT_EQ(DM31Flt_Block(nullptr, &cb, &map, &req, &cb), 0);
}

}  // namespace

namespace {

using namespace qdmtest;

// A textured skin-coloured frame softened through a full mask set by hand, in place or into a
// copy; multiThread picks the pool strips or the one-thread block cutting.
struct FullMaskSoften {
  Yuv444 pic;
  explicit FullMaskSoften(int w, int h) {
    pic = Flat(w, h, 150, 110, 155);
    uint32_t r = 12345;
    for (auto& y : pic.y) r = r * 1103515245u + 12345u, y = uint8_t(130 + ((r >> 16) % 41));
  }
  // bandRows > 0: only that many mask rows in the middle are skin; mask columns before firstCol
  // are not skin.
  std::vector<uint8_t> Run(bool threads, bool inPlace, int scale = 8, int bandRows = 0, int firstCol = 0,
                           uint64_t flags = 0) {
    Frame src(QDM_IDX_YUYV, pic), dst(QDM_IDX_YUYV, pic);
    Ctx c(flags);
    EXPECT_EQ(ResetOne(c, src.img(), QVL_RECT{0, 0, src.width(), src.height()}), 0);
    const int mw = src.width() / scale, mh = src.height() / scale;
    std::vector<uint8_t> full(size_t(mw) * mh, bandRows ? 0 : 255);
    if (bandRows) std::fill_n(full.begin() + size_t(mh / 2) * mw, size_t(bandRows) * mw, uint8_t{255});
    for (int y = 0; y < mh; ++y) std::fill_n(full.begin() + size_t(y) * mw, firstCol, uint8_t{0});
    QDM_IMG m{};
    m.i32Width = mw, m.i32Height = mh, m.i32Pitch = mw, m.pu8Data = full.data();
    EXPECT_EQ(QDM_SkinMaskSet(c, &m), 0);
    QDM_SetSoftenModel(c, 0x103);
    QDM_SetSoftenLevel(c, 80);
    QDM_EnableMultiThread(c, threads);
    EXPECT_EQ(QDM_SkinSoften(c, src.img(), inPlace ? src.img() : dst.img()), 0);
    return inPlace ? src.Bytes() : dst.Bytes();
  }
};

// Rows (of a YUYV frame of the given pitch) where two results differ.
std::vector<int> DifferingRows(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int pitch) {
  std::vector<int> rows;
  for (size_t y = 0; y * pitch < a.size(); ++y)
    if (!std::equal(a.begin() + y * pitch, a.begin() + (y + 1) * pitch, b.begin() + y * pitch)) rows.push_back(int(y));
  return rows;
}

// The two cuttings are different by design: the pool cuts at most four strips by skin-pixel
// quota and loads all of them before any store, the one-thread road cuts blocks by the memory
// budget and loads each block after the one above it has been stored. So in place, only the
// one-thread road reads filtered pixels, and only in the upper margin of a block that follows
// another.
TEST(SkinSoftenByMask, InPlaceMatchesTwoImagesExceptBelowOneThreadBlockJoins) {
  // Pool: in place and into a copy give the same bytes.
  FullMaskSoften g(640, 480);
  EXPECT_EQ(g.Run(true, true), g.Run(true, false));
  // Skin in a band too narrow to give every thread a strip: the strips of a copy are filtered
  // each in one go, those in place loaded first; the bytes agree.
  const auto band = g.Run(true, false, 8, 2);
  EXPECT_EQ(g.Run(true, true, 8, 2), band);
  EXPECT_NE(band, g.Run(true, false, 8, 0));
  FullMaskSoften f(1920, 600);  // wide enough for two blocks within the 0x380000 budget
  const int pitch = 2 * 1920 + 12;
  // One thread: the frame needs several blocks; the results part only in windows of rows
  // that start at a block join (a mask row, so a multiple of the scale 8) and reach at most
  // one level-0 margin (8 << 3 rows at 4 levels) down.
  const auto inPlace = f.Run(false, true), twoImages = f.Run(false, false);
  const std::vector<int> rows = DifferingRows(inPlace, twoImages, pitch);
  ASSERT_FALSE(rows.empty());
  std::vector<int> joins;
  for (int y : rows)
    if (joins.empty() || y >= joins.back() + 64) joins.push_back(y);
  for (int j : joins) EXPECT_EQ(j % 8, 0) << j;
  EXPECT_GE(joins.size(), 1u);
  EXPECT_GT(joins.front(), 0);  // the first block reads nothing filtered
  // The first block holds mask rows 0..63: 241 columns (the spare one included) by 65 rows
  // would need an estimate whose 32767 bytes of slack reach the 0x380000 budget.
  EXPECT_EQ(joins.front(), 64 * 8);
  // Skin from mask column 40 on: 201 columns, every row fits one block, so nothing is read
  // filtered and in place gives the bytes of a copy.
  EXPECT_EQ(f.Run(false, true, 8, 0, 40), f.Run(false, false, 8, 0, 40));
  // A frame that fits one block: no join, so no difference.
  FullMaskSoften small(320, 240);
  EXPECT_EQ(small.Run(false, true, 4), small.Run(false, false, 4));
}

// One thread over a band of skin whose rectangle starts with a row without skin (the region
// grows by one mask row each way): the band is softened, rows away from it keep their bytes.
// In all-skin mode the whole full mask is one region from row 0 on, as the regions road has it.
TEST(SkinSoftenByMask, OneThreadBandsAndAllSkinCoverTheirRows) {
  FullMaskSoften g(640, 480);
  const std::vector<uint8_t> before = Frame(QDM_IDX_YUYV, g.pic).Bytes();
  const int pitch = 2 * 640 + 12;
  const std::vector<int> rows = DifferingRows(g.Run(false, false, 8, 2), before, pitch);
  ASSERT_FALSE(rows.empty());
  EXPECT_GE(rows.front(), 30 * 8 - 64);  // mask rows 30 and 31, at most a level-0 margin away
  EXPECT_LT(rows.back(), 32 * 8 + 64);
  const std::vector<uint8_t> regions = g.Run(false, false);
  EXPECT_EQ(g.Run(false, false, 8, 0, 0, QDM_FLAG_ALLSKIN), regions);
  EXPECT_EQ(DifferingRows(regions, before, pitch).front(), 0);
}

// Frames of skin whose four count-cut strips are too wide for their budget-sized pools: they
// are cut again into bands that fit (5 MP), and a band that cannot fit even at its smallest
// runs on the calling thread (8000 columns); the whole frame is softened, in place and into a
// copy, close to the one-thread result.
TEST(SkinSoftenByMask, StripsTooWideForTheirPoolsAreCutIntoBandsThatFit) {
  for (auto wh : {std::pair{2560, 1920}, std::pair{8000, 304}}) {
    FullMaskSoften f(wh.first, wh.second);
    const std::vector<uint8_t> before = Frame(QDM_IDX_YUYV, f.pic).Bytes();
    const auto serial = f.Run(false, true, 16);
    for (bool inPlace : {true, false}) {
      SCOPED_TRACE(testing::Message() << wh.first << "x" << wh.second << " in place " << inPlace);
      const auto pooled = f.Run(true, inPlace, 16);
      const std::vector<int> rows = DifferingRows(before, pooled, 2 * wh.first + 12);
      ASSERT_FALSE(rows.empty());
      EXPECT_LT(rows.front(), 16);
      EXPECT_GE(rows.back(), wh.second - 16);
      double diff = 0;
      for (size_t i = 0; i < pooled.size(); ++i) diff += std::abs(int{pooled[i]} - int{serial[i]});
      EXPECT_LT(diff / pooled.size(), 0.5);
    }
  }
}

}  // namespace

namespace {

using namespace qdmtest;

// Mean |pixel - 3 x 3 mean| of the luma box-reduced by 2^k, over a patch.
double Band(const Frame& f, const QVL_RECT& r, int k) {
  const int s = 1 << k;
  auto px = [&](int x, int y) {
    double a = 0;
    for (int j = 0; j < s; ++j)
      for (int i = 0; i < s; ++i) a += f.Y(x * s + i, y * s + j);
    return a / (s * s);
  };
  double e = 0;
  int n = 0;
  for (int y = r.top / s; y < r.bottom / s; ++y)
    for (int x = r.left / s; x < r.right / s; ++x) {
      double m = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) m += px(x + i, y + j);
      e += std::abs(px(x, y) - m / 9), ++n;
    }
  return e / n;
}

// Finest (k = 0) and half-resolution (k = 1) detail over the skin patches after a soften.
std::pair<double, double> Bands(const PhotoFace& pf, int64_t model, int64_t level) {
  Yuv444 p;
  EXPECT_TRUE(LoadPhoto(pf.file, &p));
  Frame fr(QDM_IDX_YUYV, p);
  Ctx c;
  QVL_POINT pts[16];
  std::copy(pf.outline, pf.outline + 16, pts);
  OutlineRef o{pts, 16};
  EXPECT_EQ(ResetOne(c, fr.img(), pf.face, 0, &o), 0);
  QDM_SetSoftenModel(c, model);
  QDM_SetSoftenLevel(c, level);
  EXPECT_EQ(QDM_SkinSoften(c, fr.img(), fr.img()), 0);
  double b0 = 0, b1 = 0;
  for (const QVL_RECT& r : {pf.leftCheek, pf.rightCheek, pf.forehead}) b0 += Band(fr, r, 0), b1 += Band(fr, r, 1);
  return {b0, b1};
}

// The framework's model 0 leaves the finest level to the synthesis with its detail raised by
// d = ((L / 8) + 100) 256 / 100 and filters from half resolution on; model 0x103 also filters
// the finest level (mode 0x14, kept share 256 - b / 2).
TEST(SkinSoftenByMask, FinestLevelIsFilteredOnlyUnderModel0x103) {
  for (const PhotoFace* pf : {&kAstronaut, &kHopper}) {
    SCOPED_TRACE(pf->file);
    const auto orig = Bands(*pf, 0, 0);
    const auto m0 = Bands(*pf, 0, 100), m103 = Bands(*pf, 0x103, 100);
    EXPECT_GE(m0.first, orig.first);          // finest detail kept (and raised)
    EXPECT_LT(m0.second, 0.97 * orig.second);  // half-resolution detail falls
    EXPECT_LT(m103.first, 0.8 * orig.first);   // finest detail filtered
    EXPECT_LT(m103.second, m0.second);
  }
}

// Odd sides: the filter works on whole pairs of columns and rows, so the last column or row of
// an odd frame (for packed 4:2:2, the unpaired half of its last pair) keeps every byte.
TEST(SkinSoftenByMask, OddSidesKeepTheLastColumnAndRow) {
  struct Side {
    int w, h;
  };
  for (uint32_t index : {QDM_IDX_YUYV, QDM_IDX_YUV420Planar, QDM_IDX_YUV420LP}) {
    for (const Side sd : {Side{321, 242}, Side{322, 241}, Side{321, 241}}) {
      SCOPED_TRACE(testing::Message() << "index " << index << ", " << sd.w << " x " << sd.h);
      Yuv444 pic = Flat(322, 242, 150, 110, 155);
      uint32_t r = 12345;
      for (auto& y : pic.y) r = r * 1103515245u + 12345u, y = uint8_t(120 + ((r >> 16) % 61));
      Frame f(index, pic);
      const Frame orig(index, pic);
      QDM_IMG img = *f.img();
      img.i32Width = sd.w, img.i32Height = sd.h;
      Ctx c;
      ASSERT_EQ(ResetOne(c, &img, QVL_RECT{0, 0, sd.w, sd.h}), 0);
      const int mw = sd.w / 8, mh = sd.h / 8;
      std::vector<uint8_t> full(size_t(mw) * mh, 255);
      QDM_IMG m{};
      m.i32Width = mw, m.i32Height = mh, m.i32Pitch = mw, m.pu8Data = full.data();
      ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0);
      QDM_SetSoftenModel(c, 0x103);
      QDM_SetSoftenLevel(c, 100);
      ASSERT_EQ(QDM_SkinSoften(c, &img, &img), 0);
      int changedInside = 0;
      for (int y = 0; y < sd.h; ++y)
        for (int x = 0; x < sd.w; ++x) {
          const bool same = f.Y(x, y) == orig.Y(x, y) && f.U(x, y) == orig.U(x, y) && f.V(x, y) == orig.V(x, y);
          if (x < (sd.w & ~1) && y < (sd.h & ~1)) {
            changedInside += !same;
          } else {
            ASSERT_TRUE(same) << x << "," << y;
          }
        }
      EXPECT_GT(changedInside, 0);
    }
  }
}


// A block's columns: from left x scale and up to right x scale of its region's rectangle (grown
// by one mask pixel), on multiples of 4 for luma only and of 8 once chroma levels are filtered
// too. Skin at mask columns 2..39 at scale 4 gives the rectangle 1..41: columns 4..163 for luma
// only (model 0), 8..159 with a chroma level (model 0x103: two levels, one less for the 4:2:2
// chroma). Columns outside keep every byte. At scale 1 an odd right edge is rounded down as
// well: skin at columns 10..157 gives the rectangle 9..159, so columns 12..156 and 16..152.
TEST(SkinSoftenByMask, BlockColumnsLieOnTheGridOfTheirChannels) {
  struct Case {
    int scale;
    int64_t model;
    int skinLeft, skinRight;  // mask columns, the right one past the skin
    int x0, x1;
  };
  for (const Case& k : {Case{4, 0, 2, 40, 4, 164}, Case{4, 0x103, 2, 40, 8, 160}, Case{1, 0, 10, 158, 12, 156},
                        Case{1, 0x103, 10, 158, 16, 152}}) {
    SCOPED_TRACE(testing::Message() << "scale " << k.scale << " model " << std::hex << k.model);
    Yuv444 pic = Flat(320, 240, 150, 110, 155);
    uint32_t r = 777;
    for (auto& y : pic.y) r = r * 1103515245u + 12345u, y = uint8_t(120 + ((r >> 16) % 61));
    Frame f(QDM_IDX_YUYV, pic);
    const Frame orig(QDM_IDX_YUYV, pic);
    Ctx c;
    ASSERT_EQ(ResetOne(c, f.img(), QVL_RECT{0, 0, 320, 240}), 0);
    const int mw = 320 / k.scale, mh = 240 / k.scale;
    std::vector<uint8_t> mask(size_t(mw) * mh, 0);
    for (int y = 40 / k.scale; y < 200 / k.scale; ++y)
      std::fill_n(mask.begin() + y * mw + k.skinLeft, k.skinRight - k.skinLeft, uint8_t{255});
    QDM_IMG m{};
    m.i32Width = mw, m.i32Height = mh, m.i32Pitch = mw, m.pu8Data = mask.data();
    ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0);
    QDM_SetSoftenModel(c, k.model);
    QDM_SetSoftenLevel(c, 100);
    QDM_EnableMultiThread(c, 0);
    ASSERT_EQ(QDM_SkinSoften(c, f.img(), f.img()), 0);
    int changedInside = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const bool same = f.Y(x, y) == orig.Y(x, y) && f.U(x, y) == orig.U(x, y) && f.V(x, y) == orig.V(x, y);
        if (x >= k.x0 && x < k.x1) {
          changedInside += !same;
        } else {
          ASSERT_TRUE(same) << x << "," << y;
        }
      }
    EXPECT_GT(changedInside, 0);
  }
}


// The pyramid depth follows the region's own area, wherever the region lies: the same textured
// patch under the same 40 x 40 mask region (levels 2), once at mask column 40 and once 60 mask
// columns (240 pixels) to the right, comes out the same.
TEST(SkinSoftenByMask, ARegionSoftensAlikeWhereverItLies) {
  std::vector<uint8_t> tex(240 * 280);
  uint32_t r = 99;
  for (auto& v : tex) r = r * 1103515245u + 12345u, v = uint8_t(110 + ((r >> 16) % 81));
  auto soften = [&](int maskLeft, int64_t level) {
    const int px0 = maskLeft * 4 - 40;  // texture from 40 pixels left of the region
    Yuv444 pic = Flat(640, 480, 140, 110, 155);
    for (int y = 0; y < 280; ++y)
      for (int x = 0; x < 240; ++x) pic.y[size_t(100 + y) * 640 + px0 + x] = tex[size_t(y) * 240 + x];
    Frame f(QDM_IDX_YUYV, pic);
    Ctx c;
    EXPECT_EQ(ResetOne(c, f.img(), QVL_RECT{0, 0, 640, 480}), 0);
    std::vector<uint8_t> mask(160 * 120, 0);
    for (int y = 40; y < 80; ++y) std::fill_n(mask.begin() + y * 160 + maskLeft, 40, uint8_t{255});
    QDM_IMG m{};
    m.i32Width = 160, m.i32Height = 120, m.i32Pitch = 160, m.pu8Data = mask.data();
    EXPECT_EQ(QDM_SkinMaskSet(c, &m), 0);
    QDM_SetSoftenModel(c, 0);
    QDM_SetSoftenLevel(c, level);
    QDM_EnableMultiThread(c, 0);
    EXPECT_EQ(QDM_SkinSoften(c, f.img(), f.img()), 0);
    std::vector<uint8_t> out;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 240; ++x) out.push_back(f.Y(px0 + x, y));
    return out;
  };
  const std::vector<uint8_t> left = soften(40, 100), right = soften(100, 100);
  EXPECT_TRUE(left == right);
  EXPECT_FALSE(left == soften(40, 0));
}

uint64_t Fnv(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The soften's output, pinned per model: checksums of the frame after one call, on the photo
// with its detected mask (two pyramid levels) and on a textured frame under a full mask (three
// levels, so that a level between the coarsest and the finest is filtered too). Which band a
// level's filter reads, and whether it runs before or after the synthesis, moves bytes by a
// few levels only, which no property above sees; any change of an output byte shows here.
TEST(SkinSoftenByMask, OutputPinnedPerModel) {
  struct Case {
    int64_t model;
    bool photo;
    uint64_t want;
  };
  const Case cases[] = {
      {0, true, 0x1cf34984c4b6a53full},  {2, true, 0x93f2a2b83ab40cddull}, {0x103, true, 0x99cdd3018173e493ull},
      {0, false, 0xef25224b4dc2425aull}, {3, false, 0x6dc69e68639c7a90ull},
  };
  for (const Case& k : cases) {
    Yuv444 pic;
    if (k.photo) {
      ASSERT_TRUE(LoadPhoto(kHopper.file, &pic));
    } else {
      pic = FullMaskSoften(640, 480).pic;
    }
    Frame fr(QDM_IDX_YUYV, pic);
    Ctx c;
    QVL_POINT pts[16];
    std::copy(kHopper.outline, kHopper.outline + 16, pts);
    OutlineRef o{pts, 16};
    if (k.photo) {
      ASSERT_EQ(ResetOne(c, fr.img(), kHopper.face, 0, &o), 0);
    } else {
      ASSERT_EQ(ResetOne(c, fr.img(), QVL_RECT{0, 0, fr.width(), fr.height()}), 0);
      std::vector<uint8_t> full(size_t(80) * 60, 255);
      QDM_IMG m{};
      m.i32Width = 80, m.i32Height = 60, m.i32Pitch = 80, m.pu8Data = full.data();
      ASSERT_EQ(QDM_SkinMaskSet(c, &m), 0);
    }
    QDM_SetSoftenModel(c, k.model);
    QDM_SetSoftenLevel(c, 80);
    QDM_EnableMultiThread(c, 0);
    ASSERT_EQ(QDM_SkinSoften(c, fr.img(), fr.img()), 0);
    EXPECT_EQ(Fnv(fr.Bytes()), k.want) << std::hex << "model " << k.model << (k.photo ? " photo" : " full mask");
  }
}

}  // namespace

namespace {

// A textured skin-coloured YUYV frame softened from rows [0, H) of one buffer into rows
// [shift, shift + H) of the same buffer, or from and into separate copies of those rows; the
// mask is skin on the rows given (mask rows, all-skin mode, so that they make one region).
struct ShiftedSoften {
  static constexpr int kScale = 8;
  int W, H, kPitch;
  std::vector<uint8_t> buf;
  ShiftedSoften(int w, int h) : W(w), H(h), kPitch(2 * w + 12), buf(size_t(kPitch) * (h + 64)) {
    uint32_t r = 777;
    for (size_t i = 0; i < buf.size(); ++i) {
      r = r * 1103515245u + 12345u;
      const size_t x = i % kPitch;
      buf[i] = x % 2 == 0 ? uint8_t(130 + ((r >> 16) % 41)) : x % 4 == 1 ? 110 : 155;
    }
  }
  QDM_IMG Record(uint8_t* rows) const {
    QDM_IMG m{};
    m.i32Width = W, m.i32Height = H, m.u32FormatIndex = QDM_IDX_YUYV, m.i32Pitch = kPitch, m.pu8Data = rows;
    return m;
  }
  // The dst rows after the call.
  std::vector<uint8_t> Run(int shift, bool sharedBuffer, bool threads, const std::vector<int>& skinRows) {
    std::vector<uint8_t> a = buf, b = buf;
    uint8_t* srcRows = a.data();
    uint8_t* dstRows = (sharedBuffer ? a.data() : b.data()) + size_t(shift) * kPitch;
    QDM_IMG s = Record(srcRows), d = Record(dstRows);
    Ctx c(QDM_FLAG_ALLSKIN);
    EXPECT_EQ(ResetOne(c, &s, QVL_RECT{0, 0, W, H}), 0);
    const int mw = W / kScale, mh = H / kScale;
    std::vector<uint8_t> mask(size_t(mw) * mh, 0);
    for (int y : skinRows) std::fill_n(mask.begin() + size_t(y) * mw, mw, uint8_t{255});
    QDM_IMG m{};
    m.i32Width = mw, m.i32Height = mh, m.i32Pitch = mw, m.pu8Data = mask.data();
    EXPECT_EQ(QDM_SkinMaskSet(c, &m), 0);
    QDM_SetSoftenModel(c, 0x103);
    QDM_SetSoftenLevel(c, 80);
    QDM_EnableMultiThread(c, threads);
    EXPECT_EQ(QDM_SkinSoften(c, &s, &d), 0);
    return std::vector<uint8_t>(dstRows, dstRows + size_t(kPitch) * H);
  }
};

}  // namespace

// A destination lying a few rows below the source in the same buffer gets the bytes a separate
// destination gets: no block, and no strip on another worker, loads source rows that another
// has already stored. Three strips of skin on the pool (fewer than the workers, so each runs
// in one go; repeated, as it depends on their timing), and one thread over a frame of skin
// that takes two blocks.
TEST(SkinSoftenByMask, DestinationOverlappingTheSourceGetsTheSeparateDestinationsBytes) {
  ShiftedSoften pool(640, 480), one(1920, 600);
  std::vector<int> all(600 / 8);
  for (size_t i = 0; i < all.size(); ++i) all[i] = int(i);
  for (int shift : {16, 40}) {
    SCOPED_TRACE(testing::Message() << "shift " << shift);
    for (int run = 0; run < 8; ++run) {
      const auto separate = pool.Run(shift, false, true, {10, 20, 30});
      ASSERT_EQ(DifferingRows(pool.Run(shift, true, true, {10, 20, 30}), separate, pool.kPitch), std::vector<int>{})
          << "pool, run " << run;
    }
    const auto separate = one.Run(shift, false, false, all);
    EXPECT_EQ(DifferingRows(one.Run(shift, true, false, all), separate, one.kPitch), std::vector<int>{}) << "one thread";
  }
}
