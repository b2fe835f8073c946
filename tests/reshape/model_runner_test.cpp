// The radial model runner: the generic path of RGB views against a plain per-pixel reference,
// the slender-face drivers with a separate destination, and the progress function that can stop
// the packed and planar drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/sweep_random.h"
#include "frames.h"
#include "norvale/knt.h"
#include "reshape/knt_internal.h"

using namespace knt_test;
using namespace nce::reshape;

namespace {

// An RGB block in its own exactly sized buffer (3 bytes a pixel for 0x201/0x204, 2 for 5-6-5).
struct RgbImage {
  uint32_t fmt;
  int w, h, bpp;
  std::vector<uint8_t> px;
  QSVL_OFFSCREEN img{};

  RgbImage(uint32_t f, int width, int height, uint32_t seed)
      : fmt(f), w(width), h(height), bpp(f == 0x201 || f == 0x204 ? 3 : 2),
        px(static_cast<size_t>(width) * height * bpp) {
    SweepRandom rnd(seed);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * bpp; ++x)  // smooth enough to show the sampling, with noise
        px[static_cast<size_t>(y) * w * bpp + x] = static_cast<uint8_t>(3 * x + 5 * y + rnd(0, 40));
    img.u32PixelArrayFormat = f;
    img.i32Width = w;
    img.i32Height = h;
    img.ppu8Plane[0] = px.data();
    img.pi32Pitch[0] = w * bpp;
  }
  const uint8_t* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * bpp]; }
};

// Bilinear of the given scale-free channel values at a position in 1/32768 pixel units.
int ref_bilinear(int u0, int u1, int z0, int z1, int64_t fx, int64_t fy) {
  const int64_t top = u0 * 32768 + (u1 - u0) * fx;
  const int64_t bottom = z0 * 32768 + (z1 - z0) * fx;
  return static_cast<int>((top + (((bottom - top) * fy) >> 15)) >> 15);
}

// Channel k of pixel (x, y): bytes of 24-bit pixels; for 5-6-5 words the red/blue (5-bit) fields
// times 8 and the green (6-bit) field times 4.
int channel(const RgbImage& im, int x, int y, int k) {
  x = std::clamp(x, 0, im.w - 1);  // a zero weight may name the column past the edge
  y = std::clamp(y, 0, im.h - 1);
  const uint8_t* p = im.at(x, y);
  if (im.bpp == 3) return p[k];
  const int v = p[0] | (p[1] << 8);
  return k == 0 ? ((v >> 11) & 31) * 8 : k == 1 ? ((v >> 5) & 63) * 4 : (v & 31) * 8;
}

// Value of channel k at source position (X, Y) in 1/32768 pixels.
int sample_at(const RgbImage& im, int64_t X, int64_t Y, int k) {
  const int c = static_cast<int>(X >> 15), r = static_cast<int>(Y >> 15);
  const int64_t fx = X & 0x7fff, fy = Y & 0x7fff;
  return ref_bilinear(channel(im, c, r, k), channel(im, c + 1, r, k), channel(im, c, r + 1, k),
                      channel(im, c + 1, r + 1, k), fx, fy);
}

// Counts how often a 5-6-5 field landed exactly half a step above a level.
int g_halfSteps = 0;

void ref_store(RgbImage* out, int x, int y, const RgbImage& src, int64_t X, int64_t Y) {
  uint8_t* o = &out->px[(static_cast<size_t>(y) * out->w + x) * out->bpp];
  if (out->bpp == 3) {
    for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>(sample_at(src, X, Y, k));
    return;
  }
  const int r8 = sample_at(src, X, Y, 0), g8 = sample_at(src, X, Y, 1), b8 = sample_at(src, X, Y, 2);
  g_halfSteps += (r8 & 7) == 4;
  const int v = (((r8 + 4) >> 3) << 11) | (((g8 + 2) >> 2) << 5) | ((b8 + 4) >> 3);  // round to nearest
  o[0] = static_cast<uint8_t>(v);
  o[1] = static_cast<uint8_t>(v >> 8);
}

// Source position of normalised (xn, yn) as a pixel position in 1/32768 units from the scan's
// first column and row; false when the model leaves the unit circle or the block.
bool source_of(const KntModelState& m, int w, int h, int64_t xn, int64_t yn, int64_t xStart, int64_t yStart, int x0,
               int y0, int64_t* X, int64_t* Y) {
  const int64_t xx = (xn * xn) >> 15, yy = (yn * yn) >> 15;
  if (xx + yy >= 32768) return false;
  int64_t r2 = std::max<int64_t>(xx + yy, 16384);
  if (xx >= 6555 && xx <= 9829 && yy < 1747) r2 += ((1747 - yy) * (9830 - xx)) >> 16;
  int64_t sx = xn, sy = yn;
  m.update(r2, &sx, &sy, &m);
  *X = (int64_t{x0} << 15) + (((sx - xStart) * m.invX) >> 15);
  *Y = (int64_t{y0} << 15) + (((sy - yStart) * m.invY) >> 15);
  const int64_t c = *X >> 15, r = *Y >> 15;
  return c >= 0 && c <= w - 2 && r >= 0 && r <= h - 2;
}

// The generic warp computed destination pixel by destination pixel. Mirrored pixels take the
// reflection (about the block's middle) of the position found for their mirror pixel.
void reference(const KntModelState& m, const RgbImage& src, RgbImage* out) {
  const int w = src.w, h = src.h;
  const int64_t sX = m.stepX, sY = m.stepY;
  const bool mx = m.mirror == 1, my = !mx && (m.mirror & 2);
  const int x0 = mx ? w / 2 : 0, y0 = my ? h / 2 : 0;
  const int64_t xStart = mx ? sX / 2 : -32768, yStart = my ? sY / 2 : -32768;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int px = x < x0 ? w - 1 - x : x, py = y < y0 ? h - 1 - y : y;
      if (px < x0 || py < y0) continue;
      int64_t X, Y;
      if (!source_of(m, w, h, xStart + (px - x0) * sX, yStart + (py - y0) * sY, xStart, yStart, x0, y0, &X, &Y))
        continue;
      if (px != x) X = (int64_t{w - 1} << 15) - X;
      if (py != y) Y = (int64_t{h - 1} << 15) - Y;
      ref_store(out, x, y, src, X, Y);
    }
}

KntModelState model_for(int64_t kind, int64_t orient, int64_t level, int64_t mirror) {
  KntModelState m{};
  m.orient = orient;
  m.mirror = mirror;
  if (kind == 1) {
    kntInitSharpChin(level, &m);
    m.update = kntUpdateValueSharpChin;
  } else {
    kntInitBubble(level, &m);
    m.update = kntUpdateValueBubble;
  }
  return m;
}

}  // namespace

// Every RGB layout, scan mode (mirror flag), model and size against the reference; the
// destination starts as other content, so pixels the warp must leave alone are checked too.
TEST(KntGenericPath, MatchesThePerPixelReferenceInEveryScanMode) {
  const uint32_t formats[] = {0x201, 0x204, 0x101, 0x105};
  const int64_t mirrors[] = {0, 1, 2, 3, 6};
  const struct { int64_t kind, orient, level; } models[] = {{1, 1, 100}, {1, 2, 60}, {2, 1, 100}, {2, 1, 30}};
  const struct { int w, h; } sizes[] = {{48, 40}, {37, 29}, {3, 3}, {2, 9}};
  g_halfSteps = 0;
  uint32_t seed = 1;
  for (uint32_t fmt : formats)
    for (int64_t mirror : mirrors)
      for (const auto& md : models)
        for (const auto& sz : sizes) {
          RgbImage src(fmt, sz.w, sz.h, seed++), dst(fmt, sz.w, sz.h, seed++);
          RgbImage want = dst;
          KntModelState m = model_for(md.kind, md.orient, md.level, mirror);
          QVL_RECT region{0, 0, sz.w, sz.h};
          const int32_t rc = kntCallForModel(nullptr, &m, &region, &src.img, &dst.img, src.bpp, md.kind, 2,
                                             md.level, fmt);
          const std::string tag = std::to_string(fmt) + " mirror " + std::to_string(mirror) + " kind " +
                                  std::to_string(md.kind) + " " + std::to_string(sz.w) + "x" + std::to_string(sz.h);
          ASSERT_EQ(rc, 0) << tag;
          reference(m, src, &want);
          for (int y = 0; y < sz.h; ++y)
            for (int x = 0; x < sz.w * src.bpp; ++x)
              ASSERT_EQ(dst.px[static_cast<size_t>(y) * sz.w * src.bpp + x],
                        want.px[static_cast<size_t>(y) * sz.w * src.bpp + x])
                  << tag << " at byte " << x << ", row " << y;
        }
  // Exact half steps occurred, so rounding them down instead of up would have shown.
  EXPECT_GT(g_halfSteps, 20);
}

// The warp moves content and leaves the ring outside the unit circle, and positions the model
// sends outside the block, as the destination had them.
TEST(KntGenericPath, LeavesPixelsOutsideTheCircleAndTheBlockAlone) {
  RgbImage src(0x201, 40, 40, 7), dst(0x201, 40, 40, 8);
  const RgbImage before = dst;
  KntModelState m = model_for(2, 1, 100, 0);
  // Pushes every position outwards by half the block, so the outer part of the circle samples
  // outside it.
  m.update = [](int64_t, int64_t* x, int64_t* y, const KntModelState*) {
    *x += *x > 0 ? 16384 : -16384;
    *y += *y > 0 ? 16384 : -16384;
  };
  ASSERT_EQ(kntCallForModel(nullptr, &m, nullptr, &src.img, &dst.img, 3, 1, 2, 100, 0x201), 0);
  int written = 0, keptInside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool same = std::equal(dst.at(x, y), dst.at(x, y) + 3, before.at(x, y));
      const double dx = (x + 0.5) / 20 - 1, dy = (y + 0.5) / 20 - 1, rr = dx * dx + dy * dy;
      if (rr > 1.05) {
        EXPECT_TRUE(same) << x << "," << y;
      }
      if (rr < 0.1) written += !same;
      if (rr > 0.6 && rr < 0.95) keptInside += same;
    }
  EXPECT_GT(written, 50);
  EXPECT_GT(keptInside, 100);
}

// Without a destination the bubble and the generic path have nowhere to write: 2, nothing
// touched. Formats without any path change nothing and pass.
TEST(KntCallForModel, NeedsADestinationForTheGenericPathAndTheBubble) {
  for (uint32_t fmt : {0x201u, 0x204u, 0x101u, 0x105u}) {
    RgbImage src(fmt, 20, 16, 3);
    const auto before = src.px;
    for (int64_t kind : {1, 2}) {
      KntModelState m = model_for(kind, 1, 80, 1);
      EXPECT_EQ(kntCallForModel(nullptr, &m, nullptr, &src.img, nullptr, src.bpp, kind, 2, 80, fmt), 2) << fmt;
      EXPECT_EQ(src.px, before) << fmt;
    }
  }
  Frame f(0x601, pattern_yuv(20, 16));
  const auto before = f.bytes();
  KntModelState m = model_for(2, 1, 80, 1);
  EXPECT_EQ(kntCallForModel(nullptr, &m, nullptr, f.img(), nullptr, 1, 2, 2, 80, 0x601), 2);
  EXPECT_EQ(f.bytes(), before);
  f.img()->u32PixelArrayFormat = 0x604;
  EXPECT_EQ(kntCallForModel(nullptr, &m, nullptr, f.img(), nullptr, 1, 1, 2, 80, 0x604), 0);
  EXPECT_EQ(f.bytes(), before);
}

// The slender-face drivers read only the source and write the destination: into a copy of the
// source they give the in-place result (in place, a few pixels near the block's top and bottom
// read rows already written); into a blank destination they write the same values at the same
// places and nothing else; the source stays as it was.
TEST(KntCallForModel, SlenderFaceIntoADestinationReadsOnlyTheSource) {
  const uint32_t formats[] = {0x501, 0x506, 0x601, 0x603, 0x605, 0x801, 0x802, 0x803};
  for (uint32_t fmt : formats)
    for (int64_t code = 1; code <= 4; ++code)
      for (int64_t quality : {1, 2}) {
        const Yuv pic = pattern_yuv(64, 56);
        Frame inPlace(fmt, pic), src(fmt, pic), copy(fmt, pic), blank(fmt, constant_yuv(64, 56, 0, 0, 0));
        KntModelState m = model_for(1, code, 100, 1);
        ASSERT_EQ(kntCallForModel(nullptr, &m, nullptr, inPlace.img(), nullptr, 1, 1, quality, 100, fmt), 0);
        ASSERT_EQ(kntCallForModel(nullptr, &m, nullptr, src.img(), copy.img(), 1, 1, quality, 100, fmt), 0);
        ASSERT_EQ(kntCallForModel(nullptr, &m, nullptr, src.img(), blank.img(), 1, 1, quality, 100, fmt), 0);
        const std::string tag = std::to_string(fmt) + " code " + std::to_string(code) + " q" + std::to_string(quality);
        EXPECT_EQ(src.bytes(), Frame(fmt, pic).bytes()) << tag;
        const auto want = inPlace.bytes(), got = copy.bytes(), orig = src.bytes(), fresh = blank.bytes();
        size_t agree = 0, written = 0;
        for (size_t i = 0; i < got.size(); ++i) {
          agree += got[i] == want[i];
          written += got[i] != orig[i];
          if (fresh[i] != 0) {
            ASSERT_EQ(fresh[i], got[i]) << tag << " byte " << i;
          }
          if (got[i] != orig[i]) {
            ASSERT_EQ(fresh[i], got[i]) << tag << " byte " << i;
          }
        }
        EXPECT_GT(agree, got.size() * 98 / 100) << tag;
        EXPECT_GT(written, got.size() / 20) << tag;
      }
}

namespace {

struct ProgressLog {
  std::vector<int64_t> percents;
  int64_t stopAt = -1;  // answer non-zero on this call (0-based); -1 never
};

int32_t record_progress(int64_t percent, int64_t user) {
  auto* log = reinterpret_cast<ProgressLog*>(user);
  log->percents.push_back(percent);
  return static_cast<int64_t>(log->percents.size()) - 1 == log->stopAt ? 1 : 0;
}

// Runs the packed or planar driver of frame f in place.
int32_t run_driver(Frame& f, const KntModelState& model, KntProgressFn fn, ProgressLog* log, int64_t range) {
  KntModelState m = model;
  QSVL_OFFSCREEN* v = f.img();
  knt_set_steps(&m, v->i32Width, v->i32Height);
  const uint32_t fmt = v->u32PixelArrayFormat;
  const auto user = reinterpret_cast<int64_t>(log);
  if (fmt == 0x501 || fmt == 0x506)
    return kntDistortSlimface_YUVChunky(nullptr, &m, v->ppu8Plane[0], v->i32Width, v->i32Height, v->pi32Pitch[0],
                                        nullptr, 0, m.orient, fmt == 0x506, fn, user, range);
  return kntDistortSlimface_YUVPlanar(nullptr, &m, v->ppu8Plane[0], v->pi32Pitch[0], v->ppu8Plane[1],
                                      v->ppu8Plane[2], v->pi32Pitch[1], v->i32Width, v->i32Height, fmt, nullptr, 0,
                                      nullptr, nullptr, 0, m.orient, fn, user, range);
}

}  // namespace

// Progress comes after every h / 16 rows with lo + (hi - lo)(2y - h) / h for the row y just
// done; answering non-zero stops with 6, the rows done so far stay warped and the rest unchanged.
TEST(KntSlenderDrivers, ProgressReportsAndCanStopThePackedAndPlanarWarps) {
  const int w = 48, h = 70;  // h >> 4 = 4: rows 35..68 give calls after rows 38, 42, ..., 66
  const int64_t lo = 10, hi = 90, range = (hi << 16) | lo;
  for (uint32_t fmt : {0x501u, 0x506u, 0x601u, 0x603u})
    for (int64_t code : {1, 2}) {
      const std::string tag = std::to_string(fmt) + " code " + std::to_string(code);
      const Yuv pic = pattern_yuv(w, h);
      const KntModelState m = model_for(1, code, 100, 1);
      Frame full(fmt, pic), quiet(fmt, pic), stopped(fmt, pic);
      ASSERT_EQ(run_driver(full, m, nullptr, nullptr, range), 0) << tag;
      ProgressLog all;
      ASSERT_EQ(run_driver(quiet, m, record_progress, &all, range), 0) << tag;
      EXPECT_EQ(quiet.bytes(), full.bytes()) << tag;
      std::vector<int64_t> want;
      for (int y = h / 2 + 3; y < h - 1; y += 4) want.push_back(lo + ((hi - lo) * (2 * y - h)) / h);
      EXPECT_EQ(all.percents, want) << tag;

      ProgressLog stop;
      stop.stopAt = 2;  // after row 46
      EXPECT_EQ(run_driver(stopped, m, record_progress, &stop, range), 6) << tag;
      EXPECT_EQ(stop.percents.size(), 3u) << tag;
      const Frame orig(fmt, pic);
      int differFromFull = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool done = (y >= h / 2 && y <= 46) || (y >= h - 1 - 46 && y <= h - 1 - h / 2);
          ASSERT_EQ(stopped.luma(x, y), done ? full.luma(x, y) : orig.luma(x, y)) << tag << " at " << x << "," << y;
          differFromFull += stopped.luma(x, y) != full.luma(x, y);
        }
      EXPECT_GT(differFromFull, 0) << tag;  // the warp really stopped early
    }
}

// Blocks lower than 16 rows have no progress step: no calls, the warp runs through.
TEST(KntSlenderDrivers, LowBlocksReportNoProgress) {
  for (uint32_t fmt : {0x501u, 0x601u}) {
    Frame f(fmt, pattern_yuv(40, 15));
    ProgressLog log;
    log.stopAt = 0;
    EXPECT_EQ(run_driver(f, model_for(1, 1, 100, 1), record_progress, &log, 100 << 16), 0);
    EXPECT_TRUE(log.percents.empty());
  }
}

// The radial warps work the right half of each row and mirror it into the left half: luma about
// column w / 2 (column x with column w - x), chroma by whole pairs (pair k with pair w / 2 - 1 - k,
// the pair that holds the mirrored pixel). A block whose luma and chroma are mirror-symmetric in
// that way therefore comes out mirror-symmetric, chroma pairs included: the eye bubble in every
// chroma layout, and the slender face in its upright orientations in the packed and planar
// layouts. (The semi-planar slender rows are not mirror images in this sense: at quality 1 both
// halves take the column at the floor of their position, at quality 2 every column writes its
// pair and the write that a pair keeps does not come from the mirror of the other half's. Their
// luma at quality 2 interpolates the mirrored pair of columns, so it is mirror-symmetric.)
TEST(KntRadialWarps, MirrorSymmetricBlocksComeOutMirrorSymmetric) {
  const uint32_t formats[] = {0x601, 0x605, 0x603, 0x801, 0x802, 0x803, 0x501, 0x506};
  const struct { int w, h; } sizes[] = {{24, 16}, {26, 17}, {40, 30}, {18, 11}};
  const struct { const char* name; int64_t kind, orient, quality, level; } warps[] = {
      {"eye bubble", 2, 1, 2, 60},         {"eye bubble, level 100", 2, 1, 1, 100},
      {"slender, code 1", 1, 1, 2, 100},   {"slender, code 4", 1, 4, 2, 70},
      {"slender, code 1, video", 1, 1, 1, 100}, {"slender, code 4, video", 1, 4, 1, 40},
  };
  auto semi = [](uint32_t f) { return f == 0x801 || f == 0x802 || f == 0x803; };
  SweepRandom rnd(803);
  for (const auto& sz : sizes) {
    const int w = sz.w, h = sz.h, pairs = w / 2;
    Yuv pic = constant_yuv(w, h, 0, 0, 0);
    std::vector<int> ly(static_cast<size_t>(w / 2 + 1) * h), lu(static_cast<size_t>(pairs) * h), lv(lu.size());
    for (auto& v : ly) v = rnd(0, 255);
    for (auto& v : lu) v = rnd(0, 255);
    for (auto& v : lv) v = rnd(0, 255);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        const int k = std::min(x / 2, pairs - 1 - x / 2);
        pic.y[i] = static_cast<uint8_t>(ly[static_cast<size_t>(y) * (w / 2 + 1) + std::abs(x - w / 2)]);
        pic.u[i] = static_cast<uint8_t>(lu[static_cast<size_t>(y) * pairs + k]);
        pic.v[i] = static_cast<uint8_t>(lv[static_cast<size_t>(y) * pairs + k]);
      }
    for (uint32_t fmt : formats)
      for (const auto& wp : warps) {
        const bool lumaOnly = wp.kind == 1 && semi(fmt);
        if (lumaOnly && wp.quality < 2) continue;
        const std::string tag = std::string(wp.name) + " in " + std::to_string(fmt) + " " + std::to_string(w) + "x" +
                                std::to_string(h);
        Frame src(fmt, pic), dst(fmt, pic);
        KntModelState m = model_for(wp.kind, wp.orient, wp.level, 1);
        const QVL_RECT block{0, 0, w, h};
        ASSERT_EQ(kntCallForModel(nullptr, &m, &block, src.img(), dst.img(), knt_bpp(fmt), wp.kind, wp.quality,
                                  wp.level, fmt),
                  0)
            << tag;
        ASSERT_NE(dst.luma_plane(), src.luma_plane()) << tag;  // the warp did move content
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            if (x > 0) {
              ASSERT_EQ(dst.luma(x, y), dst.luma(w - x, y)) << tag << " luma at " << x << "," << y;
            }
            if (lumaOnly) continue;
            ASSERT_EQ(dst.u(x, y), dst.u(w - 1 - x, y)) << tag << " U at " << x << "," << y;
            ASSERT_EQ(dst.v(x, y), dst.v(w - 1 - x, y)) << tag << " V at " << x << "," << y;
          }
      }
  }
}
