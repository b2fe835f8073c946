// Zoom family against a plain per-pixel reference, table-driven across formats and odd sizes,
// plus the colour examples the formats must reproduce exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "track/zoom_family.h"

using namespace nce::track;

namespace {

// Checks the zoom family by recomputing its output with a slow per-pixel rule and comparing the
// planes. SrcIdx holds the packed sampling rule: an output index times a step in 1/1024 source
// pixels, rounded to the nearest source index. For the packed formats Reference walks the output,
// reads RGB pixels through ReadRgb and converts them with ReferenceRgb, or picks grey and chroma
// bytes straight from the row. The planar and semi-planar chroma zooms are checked against a
// half-resolution rule written inside their test, along with the skin test they apply in the same
// pass. Small tables pin exact colours and threshold edges.
int SrcIdx(int i, int step) { return (i * step + 512) >> 10; }

struct Planes {
  std::vector<uint8_t> y, u, v;
};

// Reference: the sampling rules written out pixel by pixel, one branch per layout.
void ReferenceRgb(uint32_t fmt, int r, int g, int b, int* Y, int* U, int* V, bool direct565) {
  (void)fmt;
  *Y = (306 * r + 601 * g + 117 * b) >> 10;
  // The direct form weighs r, g and b in one sum and rounds once (131072 is 128 << 10); the
  // difference form starts from the already rounded Y. They can differ by one: 565 white reads as
  // 248, 252, 248 with Y 250, giving U 127 directly, but (-2 * 578 >> 10) + 128 = 126 by
  // difference.
  if (direct565) {
    *U = (-172 * r - 338 * g + 512 * b + 131072) >> 10;
    *V = (512 * r - 428 * g - 82 * b + 131072) >> 10;
  } else {
    *U = (((b - *Y) * 578) >> 10) + 128;
    *V = (((r - *Y) * 730) >> 10) + 128;
  }
}

// Unpacks one source pixel to 8-bit r, g, b. Any format other than the three listed is taken as a
// 16-bit 565 word, so callers must pass RGB formats only.
void ReadRgb(uint32_t fmt, const uint8_t* row, int x, int* r, int* g, int* b) {
  switch (fmt) {
    case 0x204: *r = row[3 * x]; *g = row[3 * x + 1]; *b = row[3 * x + 2]; break;
    case 0x201: *b = row[3 * x]; *g = row[3 * x + 1]; *r = row[3 * x + 2]; break;
    case 0x302: *b = row[4 * x]; *g = row[4 * x + 1]; *r = row[4 * x + 2]; break;
    default: {
      // The low byte comes first, and the 5- and 6-bit fields are shifted up without filling the
      // low bits. Bytes E0 07 make 2016, whose green field 63 becomes 252, not 255.
      const int w = row[2 * x] + 256 * row[2 * x + 1];
      const int hi = (w >> 11) << 3, lo = (w & 31) << 3;
      *g = ((w >> 5) & 63) << 2;
      *r = fmt == 0x101 ? hi : lo;
      *b = fmt == 0x101 ? lo : hi;
    }
  }
}

// Builds the expected planes for one packed format. The caller must supply a source that covers
// the last sampled row and column, since nothing is clamped here.
Planes Reference(uint32_t fmt, const std::vector<uint8_t>& src, int pitch, int step, int w, int h, bool onePass) {
  Planes p;
  // Chroma width rounds down and height rounds up. With h = 7 there are four chroma rows, but
  // formats that take chroma from odd output rows fill only three; the zero fill keeps the fourth
  // comparable.
  const int cw = w / 2, ch = (h + 1) / 2;
  p.y.assign(static_cast<size_t>(w) * h, 0);
  p.u.assign(static_cast<size_t>(cw) * ch, 0);
  p.v.assign(static_cast<size_t>(cw) * ch, 0);
  const bool rgb = fmt == 0x101 || fmt == 0x105 || fmt == 0x201 || fmt == 0x204 || fmt == 0x302;
  const bool even565 = fmt == 0x101 || fmt == 0x105;
  // XOR with 255 equals 255 minus the value, so one expression serves the complemented format and
  // the plain ones.
  const uint8_t neg = fmt == 0x901 ? 255 : 0;
  for (int j = 0; j < h; ++j) {
    const uint8_t* row = src.data() + static_cast<size_t>(SrcIdx(j, step)) * pitch;
    for (int i = 0; i < w; ++i) {
      const int sx = SrcIdx(i, step);
      int Y;
      if (rgb) {
        int r, g, b, U, V;
        ReadRgb(fmt, row, sx, &r, &g, &b);
        ReferenceRgb(fmt, r, g, b, &Y, &U, &V, false);
      } else {
        Y = (fmt == 0x501 ? row[2 * sx] : row[2 * sx + 1]) ^ neg;
      }
      p.y[static_cast<size_t>(j) * w + i] = static_cast<uint8_t>(Y);
    }
    // The two 565 formats take chroma from the even output row of a pair, the others from the odd
    // one. Both land in chroma row j / 2.
    const bool chromaRow = even565 ? j % 2 == 0 : j % 2 == 1;
    if (!chromaRow) continue;
    for (int k = 0; k < cw; ++k) {
      int U, V;
      if (rgb) {
        int r, g, b, Y;
        // RGB chroma comes from the second output pixel of each pair, not from an average of the
        // two.
        ReadRgb(fmt, row, SrcIdx(2 * k + 1, step), &r, &g, &b);
        // Only 0x105 in the one-pass form uses the direct weights; the region form of the same
        // format uses the difference form, hence the onePass argument.
        ReferenceRgb(fmt, r, g, b, &Y, &U, &V, onePass && fmt == 0x105);
      } else if (fmt == 0x501) {
        // Here the luma column is sampled first and then snapped down to its 4-byte pair. At step
        // 3313, k = 3 gives column 19, byte 38, pair start 36.
        const int byte = (SrcIdx(2 * k, step) * 2) / 4 * 4;
        U = row[byte + 1];
        V = row[byte + 3];
      } else {
        // Here k itself is scaled in units of pairs, without going through a luma column. At step
        // 3313, k = 3 gives pair 10, where the 0x501 rule above lands in pair 9.
        const int pair = SrcIdx(k, step);
        U = row[4 * pair] ^ neg;
        V = row[4 * pair + 2] ^ neg;
      }
      p.u[static_cast<size_t>(j / 2) * cw + k] = static_cast<uint8_t>(U);
      p.v[static_cast<size_t>(j / 2) * cw + k] = static_cast<uint8_t>(V);
    }
  }
  return p;
}

struct PackedCase {
  uint32_t fmt;
  int w, h, step;
};

class PackedZoomTest : public ::testing::TestWithParam<PackedCase> {};

// Runs the one-pass and the region zoom on the same random source and compares whole planes, so a
// stray write inside a plane shows as well as a wrong sample.
TEST_P(PackedZoomTest, MatchesReference) {
  const PackedCase c = GetParam();
  const int bpp = PackedBytesPerPixel(c.fmt);
  ASSERT_GT(bpp, 0);
  // Source just large enough for the last sampled pixel, so an over-read trips the sanitizer.
  const int srcW = SrcIdx(c.w - 1, c.step) + 2, srcH = SrcIdx(c.h - 1, c.step) + 1;
  // The width is rounded to whole pixel pairs before the extra byte is added. For 16 columns at
  // step 1024 and 2 bytes per pixel, srcW is 17, the pair-rounded width 18 and the pitch 37; pitch
  // / bpp then gives back 18 for rowPixels.
  const int pitch = (srcW + 1) / 2 * 2 * bpp + 1;  // odd pitch on purpose
  std::vector<uint8_t> src(static_cast<size_t>(pitch) * srcH);
  // The seed depends only on the case, so a failure repeats with the same pixels.
  std::mt19937 rng(c.fmt * 131 + c.w);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  for (bool onePass : {true, false}) {
    const int cw = c.w / 2, ch = (c.h + 1) / 2;
    // The planes start at zero like those of Reference, which the comparison of unwritten chroma
    // rows relies on.
    std::vector<uint8_t> y(static_cast<size_t>(c.w) * c.h), u(static_cast<size_t>(cw) * ch), v(u.size());
    const int rowPixels = pitch / bpp;  // whole pairs: the last one is never clamped
    const bool ok = onePass ? ZoomPackedOnePass(c.fmt, y.data(), u.data(), v.data(), pitch, c.step, c.w, src.data(), c.w, c.h, cw, rowPixels)
                            : ZoomPackedRegion(c.fmt, y.data(), u.data(), v.data(), pitch, c.step, c.w, src.data(), c.w, c.h, cw, rowPixels);
    ASSERT_TRUE(ok);
    const Planes ref = Reference(c.fmt, src, pitch, c.step, c.w, c.h, onePass);
    EXPECT_EQ(y, ref.y) << std::hex << c.fmt << " onePass=" << onePass;
    // Rows never written by the zoom stay 0 in both (odd heights write fewer chroma rows).
    EXPECT_EQ(u, ref.u) << std::hex << c.fmt << " onePass=" << onePass;
    EXPECT_EQ(v, ref.v) << std::hex << c.fmt << " onePass=" << onePass;
  }
}

// Crosses nine formats with four shapes: a plain copy, an exact halving with odd sizes, an uneven
// step of about 3.24, and a step of 1.5 whose odd columns fall on exact halves and round up.
std::vector<PackedCase> PackedCases() {
  std::vector<PackedCase> out;
  for (uint32_t f : {0x101u, 0x105u, 0x201u, 0x204u, 0x302u, 0x501u, 0x503u, 0x901u, 0xA01u})
    for (auto [w, h, s] : std::vector<std::tuple<int, int, int>>{{16, 12, 1024}, {13, 7, 2048}, {31, 17, 3313}, {6, 5, 1536}})
      out.push_back({f, w, h, s});
  return out;
}
INSTANTIATE_TEST_SUITE_P(Formats, PackedZoomTest, ::testing::ValuesIn(PackedCases()));

// One flat-colour example; the byte count of pixel also serves as the bytes per pixel of the
// format.
struct ColourCase {
  const char* name;
  uint32_t fmt;
  std::vector<uint8_t> pixel;  // one source pixel, repeated
  int y, u, v;
};

// Two rows are the least that serve both chroma rules: the 565 formats read row 0 and the others
// row 1, and both write chroma row 0. Red gives Y = 78030 >> 10 = 76, and its U shows the shift
// rounding down: -76 * 578 >> 10 is -43, so 85.
TEST(ZoomColour, KnownColoursGiveTheirGreyAndChroma) {
  const std::vector<ColourCase> cases = {
      {"red 888", 0x204, {255, 0, 0}, 76, 85, 255},
      {"grey 888", 0x201, {90, 90, 90}, 90, 128, 128},
      {"white 565 difference form", 0x101, {0xFF, 0xFF}, 250, 126, 126},
      {"white 565 direct weights", 0x105, {0xFF, 0xFF}, 250, 127, 126},
      {"green 565 difference form", 0x101, {0xE0, 0x07}, 147, 45, 23},
      {"green 565 direct weights", 0x105, {0xE0, 0x07}, 147, 44, 22},
  };
  for (const ColourCase& c : cases) {
    const int bpp = static_cast<int>(c.pixel.size()), w = 4, h = 2;
    std::vector<uint8_t> src;
    for (int i = 0; i < w * h; ++i) src.insert(src.end(), c.pixel.begin(), c.pixel.end());
    std::vector<uint8_t> y(w * h), u(w / 2), v(w / 2);
    ASSERT_TRUE(ZoomPackedOnePass(c.fmt, y.data(), u.data(), v.data(), w * bpp, 1024, w, src.data(), w, h, w / 2, w));
    EXPECT_EQ(y[0], c.y) << c.name;
    EXPECT_EQ(u[0], c.u) << c.name;
    EXPECT_EQ(v[0], c.v) << c.name;
  }
}

TEST(LumaZoom, Step1024CopiesAndStep2048TakesEverySecondPixel) {
  std::vector<uint8_t> src(20 * 9);
  // Multiplying by the odd number 7 gives all 180 source bytes different values, so reading any
  // wrong pixel is noticed.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> dst(10 * 9);
  ZoomLPYIUV420Y(dst.data(), 20, 1024, 10, src.data(), 10, 9);
  for (int j = 0; j < 9; ++j)
    for (int i = 0; i < 10; ++i) EXPECT_EQ(dst[j * 10 + i], src[j * 20 + i]);
  ZoomYUV420Y(dst.data(), 20, 2048, 10, src.data(), 10, 4);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 10; ++i) EXPECT_EQ(dst[j * 10 + i], src[2 * j * 20 + 2 * i]);
}

// Chroma zooms of the planar and semi-planar layouts against the per-sample rule.
struct ChromaCase {
  // The width and height are those of the chroma output, while step still counts luma pixels in
  // 1/1024. Step 2048 therefore moves one chroma sample per output sample.
  uint32_t fmt;
  int w, h, step;
};
class ChromaZoomTest : public ::testing::TestWithParam<ChromaCase> {};

TEST_P(ChromaZoomTest, MatchesReferenceWithAndWithoutSkin) {
  const ChromaCase c = GetParam();
  const bool semi = c.fmt >= 0x801;
  const int rowMode = (c.fmt == 0x803) ? 1 : (c.fmt == 0x603 ? 2 : 0);
  // Gives the source row for each layout. Mode 0 halves the luma position; modes 1 and 2 address
  // full-height chroma through luma rows 2j and 2j + 1. At step 2900, row 1 is source row 1 in
  // mode 0 and row 3 in mode 1.
  auto row = [&](int j) {
    return rowMode == 0 ? (j * c.step + 512) >> 11 : (rowMode == 1 ? (2 * j * c.step + 512) >> 11 : ((2 * j + 1) * c.step + 512) >> 11);
  };
  // The source ends at the last sampled column and row, apart from three padding bytes per row.
  const int srcCols = ((c.w - 1) * c.step + 512) / 2048 + 1, srcRows = row(c.h - 1) + 1;
  const int pitch = srcCols * (semi ? 2 : 1) + 3;
  std::mt19937 rng(c.fmt + c.w);
  std::vector<uint8_t> a(static_cast<size_t>(pitch) * srcRows), b(a.size());
  for (auto& x : a) x = static_cast<uint8_t>(rng());
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  // One spare byte per output row keeps pitch and width different, so code that mixes them up
  // fails.
  const int dp = c.w + 1;
  std::vector<uint8_t> u(dp * c.h), v(dp * c.h), us(u.size()), vs(v.size()), mask(dp * c.h);
  // Labels run from 0 to 3, so groups led by a tested label (below 2) and groups led by a kept one
  // both occur.
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<uint8_t>(rng() % 4);
  // The skin variants clear the mask in place, so the labels they started from have to be saved.
  std::vector<uint8_t> mref = mask;
  switch (c.fmt) {
    case 0x601: ZoomYUV420UV(u.data(), v.data(), c.step, dp, a.data(), b.data(), c.w, c.h, pitch, pitch);
      ZoomYUV420UV_WithSkin(us.data(), vs.data(), c.step, mask.data(), a.data(), b.data(), c.w, c.h, pitch, dp, dp, pitch); break;
    case 0x603: ZoomYUV422HUV(u.data(), v.data(), c.step, dp, a.data(), b.data(), c.w, c.h, pitch, pitch);
      ZoomYUV422HUV_WithSkin(us.data(), vs.data(), c.step, mask.data(), a.data(), b.data(), c.w, c.h, pitch, dp, dp, pitch); break;
    case 0x801: ZoomLPYIUV420UV(u.data(), v.data(), c.step, dp, a.data(), c.w, c.h, pitch);
      ZoomLPYIUV420UV_WithSkin(us.data(), vs.data(), c.step, mask.data(), a.data(), c.w, c.h, pitch, dp, dp); break;
    case 0x802: ZoomLPYUV420UV(u.data(), v.data(), c.step, dp, a.data(), c.w, c.h, pitch);
      ZoomLPYUV420UV_WithSkin(us.data(), vs.data(), c.step, mask.data(), a.data(), c.w, c.h, pitch, dp, dp); break;
    case 0x803: ZoomLPYIUV422UV(u.data(), v.data(), c.step, dp, a.data(), c.w, c.h, pitch);
      ZoomLPYIUV422UV_WithSkin(us.data(), vs.data(), c.step, mask.data(), a.data(), c.w, c.h, pitch, dp, dp); break;
  }
  for (int j = 0; j < c.h; ++j) {
    for (int i = 0; i < c.w; ++i) {
      const int col = (i * c.step + 512) >> 11;
      const size_t off = static_cast<size_t>(row(j)) * pitch;
      int eu, ev;
      if (!semi) { eu = a[off + col]; ev = b[off + col]; }
      else if (c.fmt == 0x802) { ev = a[off + 2 * col]; eu = a[off + 2 * col + 1]; }
      else { eu = a[off + 2 * col]; ev = a[off + 2 * col + 1]; }
      EXPECT_EQ(u[j * dp + i], eu);
      EXPECT_EQ(v[j * dp + i], ev);
      EXPECT_EQ(us[j * dp + i], eu);
      const int cb = eu - 128, cr = ev - 128;
      const bool notSkin = cb * 1816 > cr * 1437 || cb * 587 + cr * 1437 < 0;
      // Whole groups of four are tested or skipped by the label of their first column. Columns
      // past the last whole group are tested whatever their label: with width 45 that is column
      // 44.
      const bool tested = i >= (c.w & ~3) || mref[j * dp + (i & ~3)] < 2;
      EXPECT_EQ(mask[j * dp + i], (tested && notSkin) ? 0 : mref[j * dp + i]) << i << "," << j;
    }
  }
}
INSTANTIATE_TEST_SUITE_P(Formats, ChromaZoomTest,
                         ::testing::Values(ChromaCase{0x601, 45, 7, 2048}, ChromaCase{0x603, 13, 5, 4096},
                                           ChromaCase{0x801, 80, 45, 16384}, ChromaCase{0x802, 9, 3, 3072},
                                           ChromaCase{0x803, 21, 11, 2900}));

TEST(ChromaZoom, Nv21CarriesVBeforeU) {
  const std::vector<uint8_t> uv = {200, 100, 200, 100};
  uint8_t u[2], v[2];
  ZoomLPYUV420UV(u, v, 2048, 2, uv.data(), 2, 1, 4);
  EXPECT_EQ(u[0], 100);
  EXPECT_EQ(v[0], 200);
}

TEST(ChromaZoom, GroupLedByFaceLabelIsNotTested) {
  // All four samples are not skin (Cb 10, Cr 0).
  std::vector<uint8_t> u(8, 138), v(8, 128);
  uint8_t du[8], dv[8];
  // The first group is led by 3 and stays whole; the second is led by 1, so its two 3s are cleared
  // too.
  uint8_t mask[8] = {3, 1, 1, 1, 1, 3, 3, 1};
  ZoomYUV420UV_WithSkin(du, dv, 2048, mask, u.data(), v.data(), 8, 1, 8, 8, 8, 8);
  const uint8_t expect[8] = {3, 1, 1, 1, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mask[i], expect[i]) << i;
}

// The in-pass test's second bound is Cb x 587 + Cr x 1437 < 0: (U 8, V 177) gives -27 and
// (57, 157) gives -4, both cleared; (9, 177) gives 560 and stays.
TEST(ChromaZoom, InPassTestClearsSumsJustBelowZero) {
  // Five samples cover both paths: the first four form a group, and the fifth repeats the first
  // pair in the row tail.
  const std::vector<uint8_t> u = {8, 57, 9, 118, 8}, v = {177, 157, 177, 150, 177};
  uint8_t du[5], dv[5];
  uint8_t mask[5] = {1, 1, 1, 1, 1};
  ZoomYUV420UV_WithSkin(du, dv, 2048, mask, u.data(), v.data(), 5, 1, 10, 5, 5, 10);
  const uint8_t expect[5] = {0, 0, 1, 1, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(mask[i], expect[i]) << i;
}

// Its first bound is Cb x 1816 > Cr x 1437: (U 181, V 195) gives 96248 against 96279 and stays,
// (181, 194) gives 96248 against 94842 and is cleared.
TEST(ChromaZoom, InPassTestKeepsChromaJustInsideTheFirstBound) {
  // With width 2 there is no whole group, so both samples go through the tail path.
  const std::vector<uint8_t> u = {181, 181}, v = {195, 194};
  uint8_t du[2], dv[2];
  uint8_t mask[2] = {1, 1};
  ZoomYUV420UV_WithSkin(du, dv, 2048, mask, u.data(), v.data(), 2, 1, 2, 2, 2, 2);
  EXPECT_EQ(mask[0], 1);
  EXPECT_EQ(mask[1], 0);
}

struct SkinCase {
  const char* name;
  int u, v;
  bool fineKeeps, coarseKeeps, monoKeeps;
};

// Each mask function works in place, so m is refilled with 1 before every call. The width of 4
// makes one whole group led by a tested label.
TEST(SkinTests, ThresholdExamples) {
  const std::vector<SkinCase> cases = {
      {"skin 118/150", 118, 150, true, true, true},
      {"grey", 128, 128, false, false, true},
      {"Cb 10", 138, 128, false, false, false},
      {"Cb -20 Cr 5", 108, 133, false, true, true},
      // On the first bound Cr x 1437 against Cb x 1816 (96279 and 96248): one Cr step lower
      // (94842) crosses it.
      {"Cb 53 Cr 67", 181, 195, true, false, true},
      {"Cb 53 Cr 66", 181, 194, false, false, false},
  };
  for (const SkinCase& c : cases) {
    const std::vector<uint8_t> u(4, static_cast<uint8_t>(c.u)), v(4, static_cast<uint8_t>(c.v));
    std::vector<uint8_t> m(4, 1);
    SkinMaskFine(u.data(), 4, v.data(), 4, m.data(), 4, 4, 1);
    EXPECT_EQ(m[0], c.fineKeeps ? 1 : 0) << c.name;
    m.assign(4, 1);
    SkinMaskCoarse(u.data(), 4, v.data(), 4, m.data(), 4, 4, 1);
    EXPECT_EQ(m[0], c.coarseKeeps ? 1 : 0) << c.name;
    m.assign(4, 1);
    SkinMaskMono(u.data(), 4, v.data(), 4, m.data(), 4, 4, 1);
    EXPECT_EQ(m[0], c.monoKeeps ? 1 : 0) << c.name;
  }
}

// Width 10 leaves columns 8 and 9 outside the groups of four. SkinMaskFine clears them although
// 118/150 is skin, unlike the in-pass test, which judges its tail samples by colour.
TEST(SkinTests, RowTailIsClearedAndFaceGroupsKept) {
  const std::vector<uint8_t> u(10, 118), v(10, 150);
  std::vector<uint8_t> m(10, 1);
  m[4] = 2;
  SkinMaskFine(u.data(), 10, v.data(), 10, m.data(), 10, 10, 1);
  EXPECT_EQ(m, (std::vector<uint8_t>{1, 1, 1, 1, 2, 1, 1, 1, 0, 0}));
}

}  // namespace
