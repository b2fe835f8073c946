#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "common/page_buffer.h"
#include "common/test_pool.h"
#include "common/sweep_random.h"

#include "models/skin_lut_yuv.h"
#include "norvale/mcv.h"
#include "norvale/qeg.h"
#include "skin/softener/lut_skin_extract.h"
#include "skin/softener/softener_stages.h"
#include "tools/imageio/image_io.h"
#include "tools/skinlut_gen/skin_samples.h"

namespace {

TEST(SkinLutYUV, MeetsTheReferenceColoursAndBounds) {
  EXPECT_EQ(g_pSkinLutYUV[SkinLutYUVIndex(0, 0, 0)], 0);
  EXPECT_EQ(g_pSkinLutYUV[SkinLutYUVIndex(128, 128, 128)], 12);
  EXPECT_EQ(g_pSkinLutYUV[SkinLutYUVIndex(150, 110, 155)], 255);
  EXPECT_EQ(SkinLutYUVIndex(255, 255, 255), kSkinLutYUVSize - 1);
  int nonZero = 0;
  for (int i = 0; i < kSkinLutYUVSize; ++i) {
    const int ub = (i >> 7) & 127, vb = i & 127, v = g_pSkinLutYUV[i];
    nonZero += v != 0;
    if (v != 0) {
      ASSERT_LE(ub, 106) << i;
      ASSERT_GE(vb, 15) << i;
    }
    if (v >= 128) {  // every U and V of the bin inside 4..200 and 30..240
      ASSERT_TRUE(2 * ub >= 4 && 2 * ub + 1 <= 200) << i;
      ASSERT_TRUE(2 * vb >= 30 && 2 * vb + 1 <= 240) << i;
    }
  }
  EXPECT_GT(nonZero, kSkinLutYUVSize / 20);
  EXPECT_LT(nonZero, kSkinLutYUVSize / 4);
}

// Faces and scenes the generator held out: the table marks most cheek pixels as skin
// (>= 128) and few pixels of face-free scenes.
TEST(SkinLutYUV, MarksHeldOutCheeksAndFewScenePixels) {
  const std::string data = NCE_SHARED_DATA_DIR;
  struct stat st;
  if (stat((data + "/caltech-webfaces/landmarks.txt").c_str(), &st) != 0) GTEST_SKIP() << "no shared data";
  using namespace nce::skinlut;
  const auto faces = read_landmarks(data + "/caltech-webfaces/landmarks.txt");
  long cheek = 0, cheekSkin = 0;
  nce::imageio::RgbImage img;
  std::string loaded, err;
  bool colourless = true;
  int used = 0;
  for (size_t i = 0; i < faces.size() && used < 300; ++i) {
    if (!held_out(i)) continue;
    if (faces[i].image != loaded) {
      loaded = faces[i].image;
      if (!nce::imageio::read_image(data + "/caltech-webfaces/images/" + loaded, &img, &err)) continue;
      colourless = is_colourless(img);
    }
    if (colourless) continue;
    ++used;
    for_each_cheek_pixel(img, faces[i], [&](int y, int u, int v) {
      ++cheek;
      cheekSkin += g_pSkinLutYUV[SkinLutYUVIndex(y, u, v)] >= 128;
    });
  }
  long scene = 0, sceneSkin = 0;
  const auto scenes = list_images(data + "/nonfaces");
  for (size_t i = 0; i < scenes.size(); ++i) {
    if (!held_out(i) || !nce::imageio::read_image(data + "/nonfaces/" + scenes[i], &img, &err)) continue;
    for_each_pixel(img, 2, [&](int y, int u, int v) {
      ++scene;
      sceneSkin += g_pSkinLutYUV[SkinLutYUVIndex(y, u, v)] >= 128;
    });
  }
  ASSERT_GT(cheek, 10000);
  ASSERT_GT(scene, 10000);
  const double cheekShare = double(cheekSkin) / cheek, sceneShare = double(sceneSkin) / scene;
  std::printf("cheek pixels marked as skin %.1f%%, scene pixels %.1f%% (%d faces, %ld scene pixels)\n",
              100 * cheekShare, 100 * sceneShare, used, scene);
  EXPECT_GT(cheekShare, 0.6);
  EXPECT_LT(sceneShare, 0.1);
}

}  // namespace

namespace {

// The one-pass lookup gives the mask of the step-by-step work images (shrink, YUYV, lookup)
// in every format, for odd and even frame and mask sizes.
TEST(SkinLutExtract, DirectLookupEqualsTheWorkImageSteps) {
  std::mt19937 rng(21);
  const int64_t formats[] = {QSE_LUT_FMT_YUYV, QSE_LUT_FMT_YUV420VU, QSE_LUT_FMT_YUV420LP, QSE_LUT_FMT_YUV420Planar};
  QseLutState* st = nullptr;
  ASSERT_EQ(QSE_Create_LoopupTable(nullptr, &st), 0);
  for (int trial = 0; trial < 200; ++trial) {
    const int64_t fmt = formats[trial % 4];
    const int W = 2 + int(rng() % 120), H = 2 + int(rng() % 90), w = 1 + int(rng() % 40), h = 1 + int(rng() % 30);
    QseLutImage im{};
    im.i64Format = fmt, im.i64Width = W, im.i64Height = H;
    std::vector<uint8_t> planes[3];
    const int cw = (W + 1) / 2, ch = (H + 1) / 2;
    const int sizes[3][2] = {{fmt == QSE_LUT_FMT_YUYV ? 4 * cw : W, H},
                             {fmt == QSE_LUT_FMT_YUV420Planar ? cw : 2 * cw, ch},
                             {cw, ch}};
    const int count = fmt == QSE_LUT_FMT_YUYV ? 1 : (fmt == QSE_LUT_FMT_YUV420Planar ? 3 : 2);
    for (int p = 0; p < count; ++p) {
      const int pitch = sizes[p][0] + int(rng() % 3);
      planes[p].resize(size_t(pitch) * sizes[p][1]);
      // Skin-like chroma, so the table's non-zero part is reached.
      for (size_t i = 0; i < planes[p].size(); ++i)
        planes[p][i] = uint8_t(p == 0 && fmt != QSE_LUT_FMT_YUYV ? rng() : 100 + rng() % 70);
      im.pu8Plane[p] = planes[p].data();
      im.i64Pitch[p] = pitch;
    }
    const int64_t mp = w + int(rng() % 3);
    std::vector<uint8_t> a(size_t(mp) * h, 7), b(size_t(mp) * h, 9);
    QseLutMask ma{a.data(), mp, w, h}, mb{b.data(), mp, w, h};
    ASSERT_EQ(nce::qeg::ImageSkinLookup(st, &im, &ma, nullptr, false), 0);
    ASSERT_EQ(nce::qeg::ImageSkinLookup(st, &im, &mb, nullptr, true), 0);
    ASSERT_EQ(a, b) << "format " << fmt << " frame " << W << "x" << H << " mask " << w << "x" << h;
  }
  QseLutImage one{};
  std::vector<uint8_t> y(64), c(64), m(16);
  one = {QSE_LUT_FMT_YUV420LP, 8, 1, {y.data(), c.data()}, {8, 8}};
  QseLutMask mask{m.data(), 4, 4, 4};
  EXPECT_EQ(QSE_Image_AllSkinExtract_LoopupTable(st, &one, &mask, nullptr), 2) << "a 4:2:0 frame of one row";
  QSE_Release_LoopupTable(st);
}

// A mask whose bytes lie in a plane of the frame (a row of the luma, the chroma, or across
// the end of one plane) is refused before anything is cleared: frame and mask keep their bytes.
TEST(SkinLutExtract, AMaskInsideAPlaneOfTheFrameIsRefused) {
  const int W = 64, H = 48, w = 8, h = 6;
  for (const int64_t fmt : {QSE_LUT_FMT_YUYV, QSE_LUT_FMT_YUV420LP, QSE_LUT_FMT_YUV420Planar}) {
    const bool packed = fmt == QSE_LUT_FMT_YUYV;
    const int p0 = packed ? 2 * W : W, p1 = fmt == QSE_LUT_FMT_YUV420Planar ? W / 2 : W;
    const size_t luma = size_t(p0) * H, chroma = size_t(p1) * (H / 2);
    std::vector<uint8_t> buf(luma + 2 * chroma + 64);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i % 2 ? 100 + i % 60 : i * 7);
    QseLutImage im{};
    im.i64Format = fmt, im.i64Width = W, im.i64Height = H;
    im.pu8Plane[0] = buf.data(), im.i64Pitch[0] = p0;
    if (!packed) {
      im.pu8Plane[1] = buf.data() + luma, im.i64Pitch[1] = p1;
      im.pu8Plane[2] = buf.data() + luma + chroma, im.i64Pitch[2] = p1;
    }
    const size_t maskBytes = size_t(w) * h;
    // A luma row, across the luma plane's end, then each chroma plane the format has.
    std::vector<size_t> starts = {size_t(p0) * 3, luma - maskBytes / 2};
    if (!packed) starts.push_back(luma + 5);
    if (fmt == QSE_LUT_FMT_YUV420Planar) starts.push_back(luma + chroma + 1);
    for (const size_t at : starts) {
      SCOPED_TRACE(testing::Message() << "format " << fmt << ", mask at byte " << at);
      const std::vector<uint8_t> before = buf;
      QseLutMask m{buf.data() + at, w, w, h};
      EXPECT_EQ(QSE_Image_AllSkinExtract_LoopupTable(nullptr, &im, &m, nullptr), QSE_LUT_BAD_ARGUMENT);
      QseLutState* st = nullptr;
      ASSERT_EQ(QSE_Create_LoopupTable(nullptr, &st), 0);
      EXPECT_EQ(QSE_Video_AllSkinExtract_LoopupTable(st, &im, &m, nullptr), QSE_LUT_FAILED);
      QSE_Release_LoopupTable(st);
      EXPECT_EQ(buf, before);
    }
    // A mask in the spare bytes after the planes is the frame's neighbour, not part of it.
    std::vector<uint8_t> spare(maskBytes);
    QseLutMask apart{spare.data(), w, w, h};
    const size_t end = luma + (packed ? 0 : 2 * chroma);
    QseLutMask after{buf.data() + end, w, w, 1};
    EXPECT_EQ(QSE_Image_AllSkinExtract_LoopupTable(nullptr, &im, &apart, nullptr), QSE_LUT_OK);
    EXPECT_EQ(QSE_Image_AllSkinExtract_LoopupTable(nullptr, &im, &after, nullptr), QSE_LUT_OK);
  }
}

// Rows wider than 2^31 samples: the one-pass lookup reads the columns the work-image steps
// read (its 32-bit columns used to turn negative and read before the plane). The planes are
// reserved, not touched, but for the bytes around the sampled columns.
TEST(SkinLutExtract, DirectLookupOfRowsPastTwoGigasamplesEqualsTheWorkImageSteps) {
  const struct {
    int64_t fmt, W, H;
    int64_t w, h;
  } cases[] = {
      {QSE_LUT_FMT_YUYV, 1500000000, 1, 4, 1},
      {QSE_LUT_FMT_YUV420LP, 3000000000, 2, 4, 2},
  };
  QseLutState* st = nullptr;
  ASSERT_EQ(QSE_Create_LoopupTable(nullptr, &st), 0);
  for (const auto& c : cases) {
    const bool packed = c.fmt == QSE_LUT_FMT_YUYV;
    const int64_t pitch = packed ? 2 * c.W : c.W;
    const size_t bytes = static_cast<size_t>(pitch) * static_cast<size_t>(c.H);
    const int planes = packed ? 1 : 2;
    void* map[2] = {MAP_FAILED, MAP_FAILED};
    for (int p = 0; p < planes; ++p)
      map[p] = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map[0] == MAP_FAILED || (planes == 2 && map[1] == MAP_FAILED)) {
      for (void* m : map)
        if (m != MAP_FAILED) munmap(m, bytes);
      GTEST_SKIP() << "cannot reserve planes of " << bytes << " bytes";
    }
    QseLutImage im{};
    im.i64Format = c.fmt, im.i64Width = c.W, im.i64Height = c.H;
    for (int p = 0; p < planes; ++p) im.pu8Plane[p] = static_cast<uint8_t*>(map[p]), im.i64Pitch[p] = pitch;
    // Skin-like bytes around every sampled column, different per column.
    const int64_t sx = (c.W << 8) / c.w;
    for (int64_t i = 0; i < c.w; ++i) {
      const int64_t col = std::min<int64_t>((128 + i * sx) >> 8, c.W - 1);
      const int64_t at = packed ? 4 * (col >> 1) : col;
      for (int p = 0; p < planes; ++p)
        for (int64_t r = 0; r < (p == 0 ? c.H : 1); ++r) {
          uint8_t* row = im.pu8Plane[p] + r * pitch;
          for (int64_t b = std::max<int64_t>(at - 8, 0); b < std::min<int64_t>(at + 8, pitch); ++b)
            row[b] = static_cast<uint8_t>(p == 0 && !packed ? 60 + 40 * i : 100 + 9 * i + (b & 3) * 5);
        }
    }
    std::vector<uint8_t> a(static_cast<size_t>(c.w * c.h), 7), b(a.size(), 9);
    QseLutMask ma{a.data(), c.w, c.w, c.h}, mb{b.data(), c.w, c.w, c.h};
    EXPECT_EQ(nce::qeg::ImageSkinLookup(st, &im, &ma, nullptr, false), 0);
    EXPECT_EQ(nce::qeg::ImageSkinLookup(st, &im, &mb, nullptr, true), 0);
    EXPECT_EQ(a, b) << "format " << c.fmt << " frame " << c.W << "x" << c.H;
    for (int p = 0; p < planes; ++p) munmap(map[p], bytes);
  }
  QSE_Release_LoopupTable(st);
}

// The video form's temporal average: output(t) = box17(average(output(t-1), lookup(t))). A
// state whose first-frame flag is set skips the average on its first call (no previous mask)
// and on its second; the third averages.
TEST(SkinLutExtract, VideoMaskAveragesWithThePreviousOutputFromTheThirdCall) {
  const int W = 128, H = 96, w = 16, h = 12;
  std::mt19937 rng(8);
  QseLutState* st = nullptr;
  ASSERT_EQ(QSE_Create_LoopupTable(nullptr, &st), 0);
  nce::qeg::resetToFirstFrame(st);
  std::vector<uint8_t> previous;
  for (int call = 0; call < 3; ++call) {
    std::vector<uint8_t> y(size_t(W) * H), uv(size_t(W) * H / 2);
    for (auto& v : y) v = uint8_t(rng());
    for (auto& v : uv) v = uint8_t(100 + rng() % 70);  // skin-like chroma reaches the table's non-zero part
    QseLutImage im{};
    im.i64Format = QSE_LUT_FMT_YUV420LP, im.i64Width = W, im.i64Height = H;
    im.pu8Plane[0] = y.data(), im.pu8Plane[1] = uv.data(), im.i64Pitch[0] = W, im.i64Pitch[1] = W;
    std::vector<uint8_t> want(size_t(w) * h), got(size_t(w) * h);
    QseLutMask lookup{want.data(), w, w, h}, mask{got.data(), w, w, h};
    ASSERT_EQ(QSE_Image_AllSkinExtract_LoopupTable(st, &im, &lookup, nullptr), 0);
    if (call == 2)
      for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t((want[i] + previous[i]) >> 1);
    std::vector<uint8_t> work(size_t(w) * (4 + 2 * 17));
    ASSERT_EQ(mcvFilterBoxu8(want.data(), want.data(), work.data(), 17, w, h, w), 0);
    ASSERT_EQ(QSE_Video_AllSkinExtract_LoopupTable(st, &im, &mask, nullptr), 0);
    EXPECT_EQ(got, want) << "call " << call;
    previous = got;
  }
  QSE_Release_LoopupTable(st);
}

}  // namespace

namespace {

// A YUYV frame of skin-like chroma and random luma, with its own plane.
struct YuyvFrame {
  std::vector<uint8_t> data;
  QseLutImage im{};
  YuyvFrame(int W, int H, SweepRandom& rnd) {
    const int pitch = 4 * ((W + 1) / 2) + rnd(0, 3);
    data.resize(size_t(pitch) * H);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 2 == 0 ? rnd(0, 255) : rnd(100, 170));
    im.i64Format = QSE_LUT_FMT_YUYV, im.i64Width = W, im.i64Height = H;
    im.pu8Plane[0] = data.data(), im.i64Pitch[0] = pitch;
  }
};

// The video form on a pool of every size from a few bytes up: each call answers 4 (or 1, an
// image extract short of a work image) or gives the whole smoothed mask, never an unsmoothed
// one as success; a refused call keeps nothing, so the next call with memory gives what a
// fresh state gives, and the pool gets every byte back.
TEST(SkinLutExtract, VideoFormShortOfMemoryAnswersTheCodeAndKeepsNothing) {
  SweepRandom rnd(44);
  YuyvFrame f(512, 256, rnd);
  const int64_t w = 64, h = 32;
  auto run = [&](QseLutState* st) {
    std::vector<uint8_t> m(size_t(w) * h, 0x5A);
    QseLutMask mask{m.data(), w, w, h};
    const int32_t rc = QSE_Video_AllSkinExtract_LoopupTable(st, &f.im, &mask, nullptr);
    return std::make_pair(rc, m);
  };
  QseLutState* fresh = nullptr;
  ASSERT_EQ(QSE_Create_LoopupTable(nullptr, &fresh), 0);
  const auto first = run(fresh), second = run(fresh);
  QSE_Release_LoopupTable(fresh);
  ASSERT_EQ(first.first, 0);
  ASSERT_EQ(second.first, 0);
  int refused = 0, whole = 0;
  for (uint64_t room = 0; room <= 8192; room += 16) {
    SCOPED_TRACE(room);
    Pool pool(1 << 16);
    const uint64_t empty = pool.largestFree();
    QseLutState* st = nullptr;
    ASSERT_EQ(QSE_Create_LoopupTable(pool.handle(), &st), 0);
    const uint64_t start = pool.largestFree();
    void* hog = MMemAlloc(pool.handle(), start - room);
    const auto a = run(st);
    MMemFree(pool.handle(), hog);
    const auto b = run(st);
    QSE_Release_LoopupTable(st);
    EXPECT_EQ(pool.largestFree(), empty) << "not all given back";
    ASSERT_TRUE(a.first == 0 || a.first == QSE_LUT_NO_MEMORY || a.first == QSE_LUT_FAILED) << a.first;
    ASSERT_EQ(b.first, 0);
    if (a.first == 0) {
      ++whole;
      EXPECT_TRUE(a.second == first.second) << "success without the smoothed mask";
      EXPECT_TRUE(b.second == second.second);
    } else {
      ++refused;
      EXPECT_TRUE(b.second == first.second) << "the refused call left state behind";
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_GT(whole, 0);
}

// With face rectangles the lookup covers only their bounding box at 1/8, clipped to the mask:
// inside it the samples of the whole-mask lookup, zero elsewhere, nothing written past the mask.
TEST(SkinLutExtract, RectanglesLimitTheLookupToTheirBoxClippedToTheMask) {
  SweepRandom rnd(41);
  QseLutState* st = nullptr;
  ASSERT_EQ(QSE_Create_LoopupTable(nullptr, &st), 0);
  for (int round = 0; round < 120; ++round) {
    // An even mask width: the whole-mask lookup then covers every column (it leaves an odd
    // last one at 0, where a box ending there is looked up).
    const int W = 16 * rnd(1, 12), H = 8 * rnd(2, 16), w = W / 8, h = H / 8;
    YuyvFrame f(W, H, rnd);
    std::vector<uint8_t> whole(size_t(w) * h);
    QseLutMask wm{whole.data(), w, w, h};
    ASSERT_EQ(QSE_Image_AllSkinExtract_LoopupTable(st, &f.im, &wm, nullptr), 0);
    // One to three faces, some reaching past the frame on any side.
    QVL_RECT faces[3];
    const int n = rnd(1, 3);
    for (int i = 0; i < n; ++i) {
      const int l = rnd(-40, W - 8), t = rnd(-40, H - 8);
      faces[i] = {l, t, l + rnd(8, W), t + rnd(8, H)};
    }
    QseLutRects rects{faces, n};
    PageEndBuffer mask(size_t(w) * h);
    std::memset(mask.data(), 0xA5, mask.size());
    QseLutMask mm{mask.data(), w, w, h};
    ASSERT_EQ(QSE_Image_AllSkinExtract_LoopupTable(st, &f.im, &mm, &rects), 0);
    int l = 10000, t = 10000, r = 0, b = 0;
    for (int i = 0; i < n; ++i)
      l = std::min(l, faces[i].left), t = std::min(t, faces[i].top), r = std::max(r, faces[i].right),
      b = std::max(b, faces[i].bottom);
    l = std::max(l / 8, 0), t = std::max(t / 8, 0), r = std::min(r >> 3, w), b = std::min(b >> 3, h);
    const int end = l + 2 * ((r - l) / 2);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const bool in = y >= t && y < b && x >= l && x < end;
        ASSERT_EQ(mask.data()[size_t(y) * w + x], in ? whole[size_t(y) * w + x] : 0)
            << "round " << round << " at " << x << "," << y << " box " << l << "," << t << "," << r << "," << b;
      }
  }
  QSE_Release_LoopupTable(st);
}

// The codes of the image form, the video form and the softener's adapter: refused arguments
// and formats leave the mask as it was; a work image that cannot be had leaves it cleared.
TEST(SkinLutExtract, CodesOfTheExtractTheVideoFormAndTheAdapter) {
  SweepRandom rnd(42);
  YuyvFrame f(64, 32, rnd);
  QseLutState* st = nullptr;
  ASSERT_EQ(QSE_Create_LoopupTable(nullptr, &st), 0);
  std::vector<uint8_t> m(8 * 4, 0x5A);
  QseLutMask mask{m.data(), 8, 8, 4};
  for (int64_t fmt : {int64_t{QSE_LUT_FMT_BGR}, int64_t{QSE_LUT_FMT_YUV}, int64_t{0}, int64_t{51}}) {
    QseLutImage im = f.im;
    im.i64Format = fmt;
    EXPECT_EQ(QSE_Image_AllSkinExtract_LoopupTable(st, &im, &mask, nullptr), QSE_LUT_BAD_ARGUMENT) << fmt;
    EXPECT_EQ(QSE_Video_AllSkinExtract_LoopupTable(st, &im, &mask, nullptr), QSE_LUT_FAILED) << fmt;
  }
  // A frame without a row or a column.
  for (int side = 0; side < 2; ++side) {
    QseLutImage im = f.im;
    (side ? im.i64Height : im.i64Width) = 0;
    EXPECT_EQ(QSE_Image_AllSkinExtract_LoopupTable(st, &im, &mask, nullptr), QSE_LUT_BAD_ARGUMENT) << side;
  }
  EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](uint8_t v) { return v == 0x5A; })) << "a refused call wrote";
  EXPECT_EQ(QSE_Image_AllSkinExtract_LoopupTable(st, nullptr, &mask, nullptr), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(QSE_Image_AllSkinExtract_LoopupTable(st, &f.im, nullptr, nullptr), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(QSE_Video_AllSkinExtract_LoopupTable(st, nullptr, &mask, nullptr), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(QSE_Video_AllSkinExtract_LoopupTable(st, &f.im, nullptr, nullptr), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(QSE_Video_AllSkinExtract_LoopupTable(nullptr, &f.im, &mask, nullptr), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(QSE_Create_LoopupTable(nullptr, nullptr), QSE_LUT_BAD_ARGUMENT);
  QSE_Release_LoopupTable(st);
  QSE_Release_LoopupTable(nullptr);

  // A state on a pool with room for itself only: the extract answers 4 with the mask cleared,
  // and the video form 1. With room for the work images but not the previous mask, the video
  // form answers 4.
  alignas(8) static uint8_t tiny[160];
  QseLutState* poor = nullptr;
  ASSERT_EQ(QSE_Create_LoopupTable(MMemMgrCreate(tiny, sizeof tiny), &poor), 0);
  std::vector<uint8_t> wide(32 * 16, 0x5A);
  QseLutMask wideMask{wide.data(), 32, 32, 16};
  EXPECT_EQ(QSE_Image_AllSkinExtract_LoopupTable(poor, &f.im, &wideMask, nullptr), QSE_LUT_NO_MEMORY);
  EXPECT_TRUE(std::all_of(wide.begin(), wide.end(), [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(QSE_Video_AllSkinExtract_LoopupTable(poor, &f.im, &wideMask, nullptr), QSE_LUT_FAILED);
  QSE_Release_LoopupTable(poor);
  alignas(8) static uint8_t some[1024];
  std::vector<uint8_t> big(40 * 40);
  QseLutMask bigMask{big.data(), 40, 40, 40};
  ASSERT_EQ(QSE_Create_LoopupTable(MMemMgrCreate(some, sizeof some), &poor), 0);
  EXPECT_EQ(QSE_Video_AllSkinExtract_LoopupTable(poor, &f.im, &bigMask, nullptr), QSE_LUT_NO_MEMORY);
  QSE_Release_LoopupTable(poor);

  // The adapter maps the frame's format code; codes the extract refuses come back as 1.
  QEGMaskSmoother* sm = nce::qeg::norvale_skinsoften_msk_init(nullptr, 64, 32);
  ASSERT_NE(sm, nullptr);
  QSVL_OFFSCREEN frame{};
  frame.i32Width = 64, frame.i32Height = 32;
  frame.ppu8Plane[0] = f.data.data(), frame.pi32Pitch[0] = int32_t(f.im.i64Pitch[0]);
  const nce::qeg::SoftenMaskArg arg{m.data(), 8, 8, 4};
  struct Case {
    uint32_t format;
    int32_t want;
  };
  for (const Case& c : {Case{QSVL_FMT_YUYV, 0}, Case{QSVL_FMT_B8G8R8, 1}, Case{QSVL_FMT_YUV, 1}, Case{0x603, 1},
                        Case{0x999, 1}}) {
    frame.u32PixelArrayFormat = c.format;
    EXPECT_EQ(nce::qeg::norvale_skinsoften_msk_process_all_img(sm, &frame, arg, 0), c.want) << std::hex << c.format;
  }
  frame.u32PixelArrayFormat = QSVL_FMT_YUYV;
  EXPECT_EQ(nce::qeg::norvale_skinsoften_msk_process_all_img(nullptr, &frame, arg, 0), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(nce::qeg::norvale_skinsoften_msk_process_all_img(sm, nullptr, arg, 0), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(nce::qeg::norvale_skinsoften_msk_process_all_img(sm, &frame, {nullptr, 8, 8, 4}, 0), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(nce::qeg::norvale_skinsoften_msk_uninit(sm), 0);
  EXPECT_EQ(nce::qeg::norvale_skinsoften_msk_uninit(nullptr), QSE_LUT_BAD_ARGUMENT);
  alignas(8) static uint8_t none[64];
  EXPECT_EQ(nce::qeg::norvale_skinsoften_msk_init(MMemMgrCreate(none, sizeof none), 64, 32), nullptr);

  // The work steps take only their own formats and sizes.
  QseLutImage i420{}, yuyv{}, other = f.im;
  i420.i64Format = QSE_LUT_FMT_YUV420Planar, i420.i64Width = 8, i420.i64Height = 4;
  yuyv.i64Format = QSE_LUT_FMT_YUYV, yuyv.i64Width = 8, yuyv.i64Height = 4;
  EXPECT_EQ(nce::qeg::_ZoomOut_I420_Simple(&other, &i420), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(nce::qeg::_ZoomOut_I420_Simple(&i420, &yuyv), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(nce::qeg::_ZoomOut_I420_Simple(nullptr, &i420), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(nce::qeg::_I420ImgToYUYV(&yuyv, &yuyv), QSE_LUT_BAD_ARGUMENT);
  QseLutImage small = yuyv;
  small.i64Width = 6;
  EXPECT_EQ(nce::qeg::_I420ImgToYUYV(&i420, &small), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(nce::qeg::_SkinLookupYUYV(&i420, &mask, nullptr), QSE_LUT_BAD_ARGUMENT);
  EXPECT_EQ(nce::qeg::_SkinLookupYUYV(&small, &mask, nullptr), QSE_LUT_BAD_ARGUMENT) << "6 x 4 work image, 8 x 4 mask";
}

// Releasing a work image returns every plane it holds to its memory manager, whatever the
// format, and leaves no pointer behind; a second release and a null image are harmless.
TEST(SkinLutExtract, ReleasingAWorkImageReturnsItsPlanesToThePool) {
  std::vector<uint8_t> pool(1 << 16, 0);
  MHandle h = MMemMgrCreate(pool.data(), pool.size());
  ASSERT_NE(h, nullptr);
  const uint64_t freeBefore = GetMaxAllocMemSize(h);
  QseLutImage im{};
  im.i64Format = QSE_LUT_FMT_YUV420Planar, im.i64Width = 16, im.i64Height = 8;
  for (int p = 0; p < 3; ++p) ASSERT_NE(im.pu8Plane[p] = static_cast<uint8_t*>(MMemAlloc(h, 400)), nullptr);
  ASSERT_LT(GetMaxAllocMemSize(h), freeBefore);
  nce::qeg::_ReleaseLookupImage(h, &im);
  for (uint8_t* plane : im.pu8Plane) EXPECT_EQ(plane, nullptr);
  EXPECT_EQ(GetMaxAllocMemSize(h), freeBefore);
  nce::qeg::_ReleaseLookupImage(h, &im);
  nce::qeg::_ReleaseLookupImage(h, nullptr);
  EXPECT_EQ(GetMaxAllocMemSize(h), freeBefore);
  MMemMgrDestroy(h);
}

// An odd-width packed 4:2:2 row still ends with a whole pair (its last pixel's U and V are
// read from it): a pitch too short for that pair is refused before anything is read, with or
// without face rectangles; a pitch that holds it is taken.
TEST(SkinLutExtract, OddWidthPackedFrameNeedsItsLastPairInThePitch) {
  SweepRandom rnd(46);
  for (const int W : {3, 9, 17}) {
    const int H = 8;
    for (const int pitch : {2 * W, 2 * W + 2}) {
      PageEndBuffer plane(size_t(H - 1) * pitch + (pitch == 2 * W ? 2 * W : 2 * W + 2));
      for (size_t i = 0; i < plane.size(); ++i) plane.data()[i] = uint8_t(i % 2 ? rnd(100, 170) : rnd(0, 255));
      QseLutImage im{};
      im.i64Format = QSE_LUT_FMT_YUYV, im.i64Width = W, im.i64Height = H;
      im.pu8Plane[0] = plane.data(), im.i64Pitch[0] = pitch;
      QVL_RECT face{0, 0, 8 * (W + 1), 8 * H};
      QseLutRects rects{&face, 1};
      for (const int w : {W, W + 1}) {
        std::vector<uint8_t> m(size_t(w) * H, 0x5A);
        QseLutMask mask{m.data(), w, w, H};
        const int32_t want = pitch == 2 * W ? QSE_LUT_BAD_ARGUMENT : QSE_LUT_OK;
        EXPECT_EQ(QSE_Image_AllSkinExtract_LoopupTable(nullptr, &im, &mask, nullptr), want) << W << " " << pitch << " " << w;
        EXPECT_EQ(QSE_Image_AllSkinExtract_LoopupTable(nullptr, &im, &mask, &rects), want) << W << " " << pitch << " " << w;
      }
    }
  }
}

// A video call with another mask geometry than the kept one starts the average over: every
// call of this sequence changes the width, so none averages.
TEST(SkinLutExtract, VideoFormStartsOverOnAnotherMaskGeometry) {
  SweepRandom rnd(43);
  QseLutState* st = nullptr;
  ASSERT_EQ(QSE_Create_LoopupTable(nullptr, &st), 0);
  for (const int w : {8, 12, 10, 16}) {
    YuyvFrame f(8 * w, 64, rnd);
    const int h = 8;
    std::vector<uint8_t> want(size_t(w) * h), got(size_t(w) * h), work(size_t(w) * (4 + 2 * 17));
    QseLutMask lookup{want.data(), w, w, h}, mask{got.data(), w, w, h};
    ASSERT_EQ(QSE_Image_AllSkinExtract_LoopupTable(st, &f.im, &lookup, nullptr), 0);
    ASSERT_EQ(mcvFilterBoxu8(want.data(), want.data(), work.data(), 17, w, h, w), 0);
    ASSERT_EQ(QSE_Video_AllSkinExtract_LoopupTable(st, &f.im, &mask, nullptr), 0);
    EXPECT_EQ(got, want) << "width " << w;
  }
  QSE_Release_LoopupTable(st);
}

// smoothMskEdge's four passes as they are stated (rows outside the mask repeat its edge rows,
// columns outside it its edge columns).
void RefSmoothEdge(std::vector<int>& m, int w, int h, int x0, int y0, int x1, int y1) {
  auto at = [&](int x, int y) -> int& { return m[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]; };
  for (int c = x0; c < x1 && y0 < h; ++c)
    for (int y = y0; y > y0 - std::min(y0, 64); --y) at(c, y) = (at(c - 1, y + 1) + 2 * at(c, y + 1) + at(c + 1, y + 1) + 3) >> 2;
  for (int y = 0; y < h && x0 < w; ++y) {
    int v = at(x0 + std::min(x0, 64), y);
    for (int i = 0; i < std::min(x0, 64); ++i, v -= 4) {
      if (i > 0 && v <= 0) break;
      at(x0 - i, y) = std::max(v, 0);
    }
  }
  for (int r = 0; r < h; ++r)
    for (int x = x1; x < x1 + std::min(w - x1, 64); ++x) at(x, r) = (at(x - 1, r - 1) + 2 * at(x - 1, r) + at(x - 1, r + 1) + 3) >> 2;
  for (int c = x0; c < x1 && y1 >= 1; ++c) {
    int v = at(c, y1 - 1);
    for (int i = 0; i < std::min(h - y1, 64); ++i, v -= 4) {
      if (i > 0 && v <= 0) break;
      at(c, y1 + i) = std::max(v, 0);
    }
  }
}

TEST(SkinLutExtract, EdgeFadeFollowsItsFourPasses) {
  SweepRandom rnd(44);
  for (int round = 0; round < 300; ++round) {
    const int w = rnd(1, 90), h = rnd(1, 80), pitch = w + rnd(0, 3);
    const int x0 = rnd(0, w), x1 = rnd(x0, w), y0 = rnd(0, h), y1 = rnd(y0, h);
    PageEndBuffer buf(size_t(h - 1) * pitch + w);
    std::vector<int> ref(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < pitch && size_t(y) * pitch + x < buf.size(); ++x) {
        const uint8_t v = uint8_t(round % 3 == 0 ? rnd(200, 255) : rnd(0, 255));
        buf.data()[size_t(y) * pitch + x] = v;
        if (x < w) ref[size_t(y) * w + x] = v;
      }
    const std::vector<uint8_t> before(buf.data(), buf.data() + buf.size());
    QseLutMask m{buf.data(), pitch, w, h};
    nce::qeg::smoothMskEdge(&m, x0, y0, x1, y1);
    RefSmoothEdge(ref, w, h, x0, y0, x1, y1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < pitch && size_t(y) * pitch + x < buf.size(); ++x)
        ASSERT_EQ(int(buf.data()[size_t(y) * pitch + x]), x < w ? ref[size_t(y) * w + x] : int(before[size_t(y) * pitch + x]))
            << "round " << round << " " << w << "x" << h << " rect " << x0 << "," << y0 << "," << x1 << "," << y1
            << " at " << x << "," << y;
  }
  nce::qeg::smoothMskEdge(nullptr, 0, 0, 1, 1);
}

TEST(SoftenerStages, LumaOfAPackedRowIsItsEvenBytes) {
  SweepRandom rnd(45);
  for (int round = 0; round < 100; ++round) {
    const int w = rnd(1, 70), rows = rnd(1, 9), sp = 2 * w + rnd(0, 4), dp = w + rnd(0, 4);
    PageEndBuffer src(size_t(rows - 1) * sp + 2 * w - 1), dst(size_t(rows - 1) * dp + w);
    for (size_t i = 0; i < src.size(); ++i) src.data()[i] = uint8_t(rnd(0, 255));
    std::memset(dst.data(), 0xA5, dst.size());
    nce::qeg::ExtractYFromYUYV(dst.data(), src.data(), dp, sp, w, rows);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < dp && size_t(y) * dp + x < dst.size(); ++x)
        ASSERT_EQ(dst.data()[size_t(y) * dp + x], x < w ? src.data()[size_t(y) * sp + 2 * x] : 0xA5);
  }
}

}  // namespace
