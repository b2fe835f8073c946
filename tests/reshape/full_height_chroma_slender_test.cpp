// The slender face in the full-height chroma layouts (planar 0x603, semi-planar 0x803) keeps
// chroma at half vertical resolution: only the rows whose mirror row is odd sample chroma, and
// each sampled pair also goes into the row below (never into the block's last row); the rows
// between keep their chroma unless such a copy lands on them. The video upright semi-planar
// kernel samples odd columns only and writes no extra row. In planar 4:2:0 each chroma row is
// sampled by the row of its pair that owns it: the even one below the centre, the odd one above.
// The block's chroma encodes its row (U) and its pair column (V), so a sample from the wrong row
// or column shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frames.h"
#include "slender_terms.h"
#include "norvale/knt.h"
#include "reshape/knt_internal.h"

using namespace knt_test;
using namespace nce::reshape;

namespace {

// Chroma of a block by pair column k and row: index row * (w / 2) + k.
struct Chroma {
  int w, h;
  std::vector<int> u, v;
  Chroma(const Frame& f, int width, int height) : w(width), h(height), u(size_t(w / 2) * h), v(u.size()) {
    for (int y = 0; y < h; ++y)
      for (int k = 0; k < w / 2; ++k) {
        u[at(k, y)] = f.u(2 * k, y);
        v[at(k, y)] = f.v(2 * k, y);
      }
  }
  size_t at(int k, int y) const { return static_cast<size_t>(y) * (w / 2) + k; }
};

// The source pixel whose chroma a destination pixel takes.
struct Tap {
  int col, row;
};

// The chroma the warp must leave in a destination that started as a copy of src.
Chroma reference(const Chroma& src, uint32_t fmt, int64_t code, int64_t quality, int64_t level) {
  Chroma out = src;
  const int w = src.w, h = src.h, w2 = w >> 1, h2 = h >> 1;
  const bool semi = fmt == 0x803, upright = code == 1 || code == 4;
  const bool everyColumn = semi && upright && quality >= 2, pairs = !(semi && upright && quality < 2);
  const knt_slender::Warp W(w, h, code, level);
  auto put = [&](int xd, int yd, Tap t) {
    const size_t from = src.at(std::clamp(t.col, 0, w - 1) >> 1, std::clamp(t.row, 0, h - 1));
    for (int row : {yd, yd + 1}) {
      if (row > yd && (!pairs || row >= h - 1)) break;
      out.u[out.at(xd >> 1, row)] = src.u[from];
      out.v[out.at(xd >> 1, row)] = src.v[from];
    }
  };
  for (int y = h2; y < h - 1; ++y) {
    const knt_slender::Row rw = knt_slender::row_terms(W, y);
    const int m = rw.m;
    if (!(m & 1)) continue;  // luma only
    for (int x = w2; x < w - 1; ++x) {
      const knt_slender::Col cl = knt_slender::col_terms(W, rw, x);
      if (cl.r2 > 32767) break;
      const int xl = cl.xl;
      Tap t[4];  // pixels (x, y), (x, m), (w - x, y), (w - x, m)
      if (upright && semi) {  // horizontal only, no radius rule
        const int64_t tt = ((32768 - cl.r2) * cl.xn) >> 15;
        const int c = w2 + static_cast<int>((cl.xOff + ((tt * rw.aY) >> 15)) >> 15);
        const int cm = w2 + static_cast<int>((cl.xOff + ((tt * rw.aM) >> 15)) >> 15);
        t[0] = {c, y}, t[1] = {cm, m}, t[2] = {w - c - 1, y}, t[3] = {w - cm - 1, m};
      } else if (upright) {
        const knt_slender::Upright u = knt_slender::upright_taps(rw, cl);
        const int c = w2 + static_cast<int>(u.sY >> 15), cm = w2 + static_cast<int>(u.sM >> 15);
        const int r = h2 + static_cast<int>(u.sy >> 15), R = h2 + static_cast<int>((-u.sy) >> 15);
        t[0] = {c, r}, t[1] = {cm, R}, t[2] = {w - c - 1, r}, t[3] = {w - cm - 1, R};
      } else {
        const knt_slender::Turned u = knt_slender::turned_taps(W, rw, cl);
        auto low = [&](int64_t s) { return h2 + static_cast<int>(s >> 15); };
        auto high = [&](int64_t s) { return h2 - 1 + static_cast<int>((-s) >> 15); };
        // Semi-planar: vertical only, the source column is the destination column.
        const int c = semi ? x : w2 + static_cast<int>(u.sx >> 15), cL = semi ? xl : w2 - 1 - static_cast<int>(u.sx >> 15);
        t[0] = {c, low(u.sR)}, t[1] = {c, high(u.sR)}, t[2] = {cL, low(u.sL)}, t[3] = {cL, high(u.sL)};
      }
      if (everyColumn || (x & 1)) {
        put(x, y, t[0]);
        put(x, m, t[1]);
      }
      if (everyColumn || (xl & 1)) {
        put(xl, y, t[2]);
        put(xl, m, t[3]);
      }
    }
  }
  return out;
}

// Planar 4:2:0 (0x601): chroma rows by half row r, index r * (w / 2) + k, and the chroma the warp
// must leave in a destination that started as a copy of the source.
struct HalfChroma {
  int w, h;
  std::vector<int> u, v;
  HalfChroma(const Frame& f, int width, int height)
      : w(width), h(height), u(size_t(w / 2) * ((h + 1) / 2)), v(u.size()) {
    for (int r = 0; 2 * r < h; ++r)
      for (int k = 0; k < w / 2; ++k) u[at(k, r)] = f.u(2 * k, 2 * r), v[at(k, r)] = f.v(2 * k, 2 * r);
  }
  size_t at(int k, int r) const { return static_cast<size_t>(r) * (w / 2) + k; }
};

HalfChroma reference420(const HalfChroma& src, int64_t code, int64_t level) {
  HalfChroma out = src;
  const int w = src.w, h = src.h, w2 = w >> 1, h2 = h >> 1;
  const knt_slender::Warp W(w, h, code, level);
  auto put = [&](int xd, int yd, Tap t) {
    const size_t from = src.at(std::clamp(t.col, 0, w - 1) >> 1, std::clamp(t.row, 0, h - 1) >> 1);
    out.u[out.at(xd >> 1, yd >> 1)] = src.u[from];
    out.v[out.at(xd >> 1, yd >> 1)] = src.v[from];
  };
  for (int y = h2; y < h - 1; ++y) {
    const knt_slender::Row rw = knt_slender::row_terms(W, y);
    const int m = rw.m;
    const bool ownY = !(y & 1), ownM = (m & 1) != 0;
    for (int x = w2; x < w - 1; ++x) {
      const knt_slender::Col cl = knt_slender::col_terms(W, rw, x);
      if (cl.r2 > 32767) break;
      const int xl = cl.xl;
      Tap t[4];  // pixels (x, y), (x, m), (w - x, y), (w - x, m)
      if (W.upright) {
        const knt_slender::Upright u = knt_slender::upright_taps(rw, cl);
        const int c = w2 + static_cast<int>(u.sY >> 15), cm = w2 + static_cast<int>(u.sM >> 15);
        const int r = h2 + static_cast<int>(u.sy >> 15), R = h2 + static_cast<int>((-u.sy) >> 15);
        t[0] = {c, r}, t[1] = {cm, R}, t[2] = {w - c - 1, r}, t[3] = {w - cm - 1, R};
      } else {
        const knt_slender::Turned u = knt_slender::turned_taps(W, rw, cl);
        auto low = [&](int64_t s) { return h2 + static_cast<int>(s >> 15); };
        auto high = [&](int64_t s) { return h2 - 1 + static_cast<int>((-s) >> 15); };
        const int c = w2 + static_cast<int>(u.sx >> 15), cL = w2 - 1 - static_cast<int>(u.sx >> 15);
        t[0] = {c, low(u.sR)}, t[1] = {c, high(u.sR)}, t[2] = {cL, low(u.sL)}, t[3] = {cL, high(u.sL)};
      }
      if (x & 1) {
        if (ownY) put(x, y, t[0]);
        if (ownM) put(x, m, t[1]);
      }
      if (xl & 1) {
        if (ownY) put(xl, y, t[2]);
        if (ownM) put(xl, m, t[3]);
      }
    }
  }
  return out;
}

Yuv row_and_column_chroma(int w, int h) {
  Yuv pic = pattern_yuv(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      pic.u[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(3 * y + 1);
      pic.v[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(7 * (x / 2) + 5);
    }
  return pic;
}

}  // namespace

TEST(KntFullHeightChromaSlender, ChromaRowsAreWrittenInPairsFromRowsWithAnOddMirror) {
  // Heights: even with an even and an odd centre row, odd, and the smallest blocks.
  const struct { int w, h; } sizes[] = {{64, 64}, {48, 70}, {40, 31}, {34, 30}, {22, 17}, {26, 9}, {18, 5}, {12, 4}, {16, 3}};
  size_t copiedRows = 0;
  for (uint32_t fmt : {0x603u, 0x803u})
    for (int64_t code = 1; code <= 4; ++code)
      for (int64_t quality : {1, 2})
        for (int64_t level : {100, 45})
          for (const auto& sz : sizes) {
            const std::string tag = std::to_string(fmt) + " code " + std::to_string(code) + " q" +
                                    std::to_string(quality) + " level " + std::to_string(level) + " " +
                                    std::to_string(sz.w) + "x" + std::to_string(sz.h);
            const Yuv pic = row_and_column_chroma(sz.w, sz.h);
            Frame src(fmt, pic), dst(fmt, pic);
            KntModelState m{};
            m.orient = code;
            m.mirror = 1;
            kntInitSharpChin(level, &m);
            m.update = kntUpdateValueSharpChin;
            ASSERT_EQ(kntCallForModel(nullptr, &m, nullptr, src.img(), dst.img(), 1, 1, quality, level, fmt), 0) << tag;
            const Chroma orig(src, sz.w, sz.h), got(dst, sz.w, sz.h);
            const Chroma want = reference(orig, fmt, code, quality, level);
            for (int y = 0; y < sz.h; ++y)
              for (int k = 0; k < sz.w / 2; ++k) {
                const size_t i = got.at(k, y);
                ASSERT_EQ(got.u[i], want.u[i]) << tag << " U of pair " << k << ", row " << y << " (holds row "
                                               << (got.u[i] - 1) / 3 << "'s)";
                ASSERT_EQ(got.v[i], want.v[i]) << tag << " V of pair " << k << ", row " << y;
              }
            // Rows with an even mirror row that took a copy of the row above them.
            for (int y = sz.h / 2 + 1; y < sz.h - 1; ++y)
              if (!((sz.h - 1 - y) & 1) && want.u[want.at(sz.w / 4, y)] != orig.u[orig.at(sz.w / 4, y)]) ++copiedRows;
          }
  EXPECT_GT(copiedRows, 200u) << "the table reaches rows that take their chroma from the row above";
}

TEST(KntFullHeightChromaSlender, FourTwoZeroChromaRowsComeFromTheRowThatOwnsThem) {
  const struct { int w, h; } sizes[] = {{64, 64}, {48, 70}, {34, 30}, {26, 18}};
  int moved[4] = {};  // chroma samples the warp changed, by code
  for (int64_t code = 1; code <= 4; ++code)
    for (int64_t level : {100, 45})
      for (const auto& sz : sizes) {
        const std::string tag = "code " + std::to_string(code) + " level " + std::to_string(level) + " " +
                                std::to_string(sz.w) + "x" + std::to_string(sz.h);
        const Yuv pic = row_and_column_chroma(sz.w, sz.h);
        Frame src(0x601, pic), dst(0x601, pic);
        KntModelState m{};
        m.orient = code;
        m.mirror = 1;
        kntInitSharpChin(level, &m);
        m.update = kntUpdateValueSharpChin;
        ASSERT_EQ(kntCallForModel(nullptr, &m, nullptr, src.img(), dst.img(), 1, 1, 2, level, 0x601), 0) << tag;
        const HalfChroma orig(src, sz.w, sz.h), got(dst, sz.w, sz.h), want = reference420(orig, code, level);
        for (int r = 0; 2 * r < sz.h; ++r)
          for (int k = 0; k < sz.w / 2; ++k) {
            const size_t i = got.at(k, r);
            ASSERT_EQ(got.u[i], want.u[i]) << tag << " U of pair " << k << ", half row " << r;
            ASSERT_EQ(got.v[i], want.v[i]) << tag << " V of pair " << k << ", half row " << r;
            moved[code - 1] += got.u[i] != orig.u[i] || got.v[i] != orig.v[i];
          }
      }
  for (int64_t code = 1; code <= 4; ++code) EXPECT_GT(moved[code - 1], 100) << "code " << code;
}
