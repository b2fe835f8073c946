// The packed slender-face kernels (0x501 and 0x506, every orientation code) against a reference
// written pixel by pixel from the warp's formulas: luma of every row; chroma only from the even
// rows, each sampled pair written into its row and the row below (never into the block's last
// row). In place the warp must agree with a separate destination wherever no read met a byte
// that the warp had already written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/sweep_random.h"
#include "norvale/knt.h"
#include "reshape/knt_internal.h"
#include "slender_terms.h"

using namespace nce::reshape;

namespace {

// A packed 4:2:2 block in its own buffer, with a padded pitch whose pad bytes must survive.
struct Packed {
  uint32_t fmt;
  int w, h, pitch;
  std::vector<uint8_t> b;

  Packed(uint32_t f, int width, int height, uint32_t seed)
      : fmt(f), w(width), h(height), pitch(2 * width + 6), b(static_cast<size_t>(pitch) * height) {
    SweepRandom rnd(seed);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rnd(0, 255));
  }
  // 0x501: Y0 U Y1 V; 0x506: Y1 V Y0 U. Chroma sits at bytes 1 and 3 of a pair in both.
  size_t luma(int x, int y) const {
    const int off = fmt == 0x501 ? 2 * x : 2 * x + ((x & 1) ? -2 : 2);
    return static_cast<size_t>(y) * pitch + off;
  }
  size_t pair(int x, int y) const { return static_cast<size_t>(y) * pitch + 4 * (x / 2); }
  QSVL_OFFSCREEN view() {
    QSVL_OFFSCREEN v{};
    v.u32PixelArrayFormat = fmt;
    v.i32Width = w;
    v.i32Height = h;
    v.ppu8Plane[0] = b.data();
    v.pi32Pitch[0] = pitch;
    return v;
  }
};

// Where one destination pixel samples: luma bilinear over columns c0, c1 and rows r0, r1 with
// weights fx on c1 and fy on r1; chroma from the pair holding column cc of row cr.
struct Tap {
  int c0, c1, r0, r1;
  int64_t fx, fy;
  int cc, cr;
};

// Replays the warp into dst, reading src (the same block in place). For the in-place run it
// marks each written byte whose value came from a read of a byte already written ("tainted").
struct Reference {
  const Packed& src;
  Packed& dst;
  bool inPlace;
  std::vector<bool> written, tainted;
  bool hit = false;

  Reference(const Packed& s, Packed& d, bool same)
      : src(s), dst(d), inPlace(same), written(d.b.size()), tainted(d.b.size()) {}

  int read(size_t i, bool weighs) {
    if (inPlace && weighs && written[i]) hit = true;
    return inPlace ? dst.b[i] : src.b[i];
  }
  void write(size_t i, int v) {
    dst.b[i] = static_cast<uint8_t>(v);
    written[i] = true;
    tainted[i] = hit;
  }
  void put_luma(int x, int y, const Tap& t) {
    // A neighbour of zero weight may lie past the block; held at the edge it changes nothing.
    auto cx = [&](int c) { return std::clamp(c, 0, src.w - 1); };
    auto cy = [&](int r) { return std::clamp(r, 0, src.h - 1); };
    hit = false;
    const bool w0 = t.fx != 32768, w1 = t.fx != 0, below = t.fy != 0;
    const int u0 = read(src.luma(cx(t.c0), cy(t.r0)), w0), u1 = read(src.luma(cx(t.c1), cy(t.r0)), w1);
    const int z0 = read(src.luma(cx(t.c0), cy(t.r1)), w0 && below);
    const int z1 = read(src.luma(cx(t.c1), cy(t.r1)), w1 && below);
    const int64_t top = (u1 - u0) * t.fx + u0 * int64_t{32768};
    const int64_t bottom = (z1 - z0) * t.fx + z0 * int64_t{32768};
    write(dst.luma(x, y), static_cast<int>((top + (((bottom - top) * t.fy) >> 15)) >> 15));
  }
  // The U and V of the source pair into the destination pair of (x, y) and of (x, y + 1).
  void put_chroma(int x, int y, const Tap& t) {
    const size_t from = src.pair(std::clamp(t.cc, 0, src.w - 1), std::clamp(t.cr, 0, src.h - 1));
    for (size_t k : {size_t{1}, size_t{3}}) {
      hit = false;
      const int v = read(from + k, true);
      write(dst.pair(x, y) + k, v);
      if (y + 1 < dst.h - 1) write(dst.pair(x, y + 1) + k, v);
    }
  }
};

void warp_reference(Reference& ref, int64_t code, int64_t level) {
  const int w = ref.src.w, h = ref.src.h, w2 = w >> 1, h2 = h >> 1;
  const knt_slender::Warp W(w, h, code, level);
  for (int y = h2; y < h - 1; ++y) {
    const knt_slender::Row rw = knt_slender::row_terms(W, y);
    const int m = rw.m;
    for (int x = w2; x < w - 1; ++x) {
      const knt_slender::Col col = knt_slender::col_terms(W, rw, x);
      if (col.r2 > 32767) break;
      const int xl = col.xl;
      Tap t[4];  // pixels (x, y), (w - x, y), (x, m), (w - x, m)
      if (W.upright) {
        // The floor, and the band beside the centre line (0x506's rule, taken for 0x501 too).
        const knt_slender::Upright u = knt_slender::upright_taps(rw, col);
        const int c = w2 + static_cast<int>(u.sY >> 15), cm = w2 + static_cast<int>(u.sM >> 15);
        const int r = h2 + static_cast<int>(u.sy >> 15), R = h2 + static_cast<int>((-u.sy) >> 15);
        const int64_t fx = u.sY & 0x7fff, fxm = u.sM & 0x7fff, fy = u.sy & 0x7fff;
        t[0] = {c, c + 1, r, r + 1, fx, fy, c, r};
        t[1] = {w - c - 1, w - c, r, r + 1, 32768 - fx, fy, w - c - 1, r};
        t[2] = {cm, cm + 1, R, R - 1, fxm, fy, cm, R};
        t[3] = {w - cm - 1, w - cm, R, R - 1, 32768 - fxm, fy, w - cm - 1, R};
      } else {
        const knt_slender::Turned u = knt_slender::turned_taps(W, rw, col);
        const int64_t sR = u.sR, sL = u.sL;
        const int c = w2 + static_cast<int>(u.sx >> 15), cl = w2 - 1 - static_cast<int>(u.sx >> 15);
        const int64_t fx = u.sx & 0x7fff, fxl = (-u.sx) & 0x7fff;
        auto low = [&](int64_t s) { return h2 + static_cast<int>(s >> 15); };
        auto high = [&](int64_t s) { return h2 - 1 + static_cast<int>((-s) >> 15); };
        t[0] = {c, c + 1, low(sR), low(sR) + 1, fx, sR & 0x7fff, c, low(sR)};
        t[1] = {cl, cl + 1, low(sL), low(sL) + 1, fxl, sL & 0x7fff, cl, low(sL)};
        t[2] = {c, c + 1, high(sR), high(sR) + 1, fx, (-sR) & 0x7fff, c, high(sR)};
        t[3] = {cl, cl + 1, high(sL), high(sL) + 1, fxl, (-sL) & 0x7fff, cl, high(sL)};
      }
      const int px[4] = {x, xl, x, xl}, py[4] = {y, y, m, m};
      for (int i = 0; i < 4; ++i) ref.put_luma(px[i], py[i], t[i]);
      if (y & 1) continue;  // odd rows: luma only
      for (int i : {0, 2, 1, 3})
        if (px[i] & 1) ref.put_chroma(px[i], py[i], t[i]);
    }
  }
}

// The slender face through the model runner, as the driver calls it; null dst = in place.
int32_t run(Packed& src, Packed* dst, int64_t code, int64_t level) {
  KntModelState m{};
  m.orient = code;
  m.mirror = 1;
  kntInitSharpChin(level, &m);
  QSVL_OFFSCREEN sv = src.view(), dv{};
  if (dst) dv = dst->view();
  return kntCallForModel(nullptr, &m, nullptr, &sv, dst ? &dv : nullptr, 2, 1, 2, level, src.fmt);
}

struct Size {
  int w, h;
};
// Odd and even heights and half widths; 4 rows reach the block's last row from an even row,
// 3 rows have no even row to work, 5 rows make the centre row its own mirror.
const Size kSizes[] = {{40, 31}, {34, 30}, {22, 17}, {64, 56}, {18, 5}, {12, 4}, {16, 3}, {26, 9}};

std::string tag_of(uint32_t fmt, int64_t code, int64_t level, const Size& s) {
  return std::to_string(fmt) + " code " + std::to_string(code) + " level " + std::to_string(level) + " " +
         std::to_string(s.w) + "x" + std::to_string(s.h);
}

}  // namespace

TEST(KntPackedSlender, MatchesTheReferenceInPlaceAndIntoADestination) {
  uint32_t seed = 11;
  size_t oddRowChroma = 0;
  for (uint32_t fmt : {0x501u, 0x506u})
    for (int64_t code = 1; code <= 4; ++code)
      for (int64_t level : {100, 45})
        for (const Size& s : kSizes) {
          const std::string tag = tag_of(fmt, code, level, s);
          const Packed orig(fmt, s.w, s.h, seed++);
          Packed src = orig, dst = orig, inPlace = orig, wantDst = orig, wantIn = orig;
          ASSERT_EQ(run(src, &dst, code, level), 0) << tag;
          ASSERT_EQ(run(inPlace, nullptr, code, level), 0) << tag;
          Reference sep(orig, wantDst, false), same(wantIn, wantIn, true);
          warp_reference(sep, code, level);
          warp_reference(same, code, level);
          EXPECT_EQ(src.b, orig.b) << tag << ": the source is only read";
          for (size_t i = 0; i < orig.b.size(); ++i) {
            ASSERT_EQ(dst.b[i], wantDst.b[i]) << tag << " into a destination, row " << i / orig.pitch << " byte "
                                              << i % orig.pitch;
            ASSERT_EQ(inPlace.b[i], wantIn.b[i]) << tag << " in place, row " << i / orig.pitch << " byte "
                                                 << i % orig.pitch;
          }
          for (int y = 1; y < s.h - 1; y += 2)
            for (int x = 0; x < s.w; x += 2)
              oddRowChroma += wantDst.b[orig.pair(x, y) + 1] != orig.b[orig.pair(x, y) + 1];
          // Rows 0 and h - 1 keep every byte.
          for (int y : {0, s.h - 1})
            for (int i = 0; i < orig.pitch; ++i)
              ASSERT_EQ(dst.b[static_cast<size_t>(y) * orig.pitch + i], orig.b[static_cast<size_t>(y) * orig.pitch + i])
                  << tag << " row " << y;
        }
  EXPECT_GT(oddRowChroma, 500u) << "odd rows took chroma from the even rows beside them";
}

// The warp reads rows it has not yet written, except where the model lands a read on the centre
// column or on a row already done. Everywhere else in-place and separate runs are byte-equal.
TEST(KntPackedSlender, InPlaceAgreesWithADestinationWhereverNoReadMetAWrittenByte) {
  uint32_t seed = 500;
  size_t checked = 0, skipped = 0;
  for (uint32_t fmt : {0x501u, 0x506u})
    for (int64_t code = 1; code <= 4; ++code)
      for (const Size& s : kSizes) {
        const std::string tag = tag_of(fmt, code, 100, s);
        const Packed orig(fmt, s.w, s.h, seed++);
        Packed src = orig, dst = orig, inPlace = orig, traced = orig;
        ASSERT_EQ(run(src, &dst, code, 100), 0) << tag;
        ASSERT_EQ(run(inPlace, nullptr, code, 100), 0) << tag;
        Reference trace(traced, traced, true);
        warp_reference(trace, code, 100);
        for (size_t i = 0; i < orig.b.size(); ++i) {
          if (trace.tainted[i]) {
            ++skipped;
            continue;
          }
          checked += trace.written[i];
          ASSERT_EQ(inPlace.b[i], dst.b[i]) << tag << " row " << i / orig.pitch << " byte " << i % orig.pitch;
        }
      }
  EXPECT_GT(checked, 20000u);
  EXPECT_LT(skipped * 20, checked) << "reads of written bytes stay rare";
}
