// The small mcv filters against direct per-sample references. Planes, work and sum buffers end
// at a page end, so a read or write past any of them faults even without a sanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/page_buffer.h"
#include "common/sweep_random.h"
#include "norvale/mcv.h"

namespace {

// n samples of T ending at a page end.
template <typename T>
class Plane {
 public:
  // The size is passed in bytes, so element n would be the first one past the page end.
  explicit Plane(size_t n) : buf_(n * sizeof(T)), n_(n) {}
  T* data() { return reinterpret_cast<T*>(buf_.data()); }
  T& operator[](size_t i) { return data()[i]; }
  size_t size() const { return n_; }
  std::vector<T> copy() { return std::vector<T>(data(), data() + n_); }

 private:
  PageEndBuffer buf_;
  size_t n_;
};

// Draws one value per sample in index order, so the contents depend on how often rnd was used
// before. The bounds have to fit T, since the cast does not clamp.
template <typename T>
void FillRandom(Plane<T>& p, SweepRandom& rnd, int lo, int hi) {
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<T>(rnd(lo, hi));
}

// Plane sizes from each member's smallest accepted size up: the smallest ones and their odd
// neighbours first, then random ones wide enough to cross any 8- or 16-sample step.
std::vector<std::pair<int, int>> Sizes(int minSide, uint32_t seed, int rounds = 40) {
  // With minSide 2 this gives the nine sizes from 2x2 to 4x4, then the random ones, up to 53 wide
  // and 19 high.
  std::vector<std::pair<int, int>> out;
  for (int w = minSide; w <= minSide + 2; ++w)
    for (int h = minSide; h <= minSide + 2; ++h) out.emplace_back(w, h);
  SweepRandom rnd(seed);
  for (int i = 0; i < rounds; ++i) out.emplace_back(rnd(minSide, 53), rnd(minSide, 19));
  return out;
}

std::string Name(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// ---- references, one per table row ----

std::vector<uint8_t> RefMorph(const std::vector<uint8_t>& s, int w, int h, bool max) {
  std::vector<uint8_t> d(s.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Starting from the centre sample means the result is defined even when the window is cut;
      // in a corner four samples take part.
      int v = s[size_t(y) * w + x];
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int yy = y + dy, xx = x + dx;
          if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;  // left out, not repeated
          const int u = s[size_t(yy) * w + xx];
          v = max ? std::max(v, u) : std::min(v, u);
        }
      d[size_t(y) * w + x] = uint8_t(v);
    }
  return d;
}

// True for the frame n samples wide that an n-reach window cannot centre on. When a side is 2n or
// less, every sample counts as border.
bool OnBorder(int x, int y, int w, int h, int n) { return x < n || y < n || x >= w - n || y >= h - n; }

std::vector<uint8_t> RefMedian(const std::vector<uint8_t>& s, int w, int h) {
  // Starting as a copy of the source gives the outer frame its expected values; the loops replace
  // the inner samples only.
  std::vector<uint8_t> d = s;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      std::array<uint8_t, 9> v;
      // i walks the window row by row: i / 3 - 1 is the row offset and i % 3 - 1 the column
      // offset, so i = 4 is the centre. After sorting, index 4 is the middle of the nine.
      for (int i = 0; i < 9; ++i) v[i] = s[size_t(y + i / 3 - 1) * w + x + i % 3 - 1];
      std::sort(v.begin(), v.end());
      d[size_t(y) * w + x] = v[4];
    }
  return d;
}

std::vector<uint8_t> RefSobel(const std::vector<uint8_t>& s, int w, int h) {
  // The outer frame keeps the source samples, not zero.
  std::vector<uint8_t> d = s;
  auto at = [&](int x, int y) { return int(s[size_t(y) * w + x]); };
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      int gx = 0, gy = 0;
      for (int t = -1; t <= 1; ++t) {
        const int smooth = t == 0 ? 2 : 1;
        gx += smooth * (at(x + 1, y + t) - at(x - 1, y + t));
        gy += smooth * (at(x + t, y + 1) - at(x + t, y - 1));
      }
      const int g = std::abs(gx) + std::abs(gy);
      // The sum of both magnitudes can reach far beyond a byte, so it is halved and held at 255.
      // 510 and 511 already give 255, so the switch at 512 leaves no jump.
      d[size_t(y) * w + x] = uint8_t(g < 512 ? g / 2 : 255);
    }
  return d;
}

std::vector<uint8_t> RefBox3x3(const std::vector<uint8_t>& s, int w, int h) {
  // The vertical pass goes first and leaves the first and last rows as they are; the horizontal
  // pass then runs over every row, those two included. Only the four corners therefore keep their
  // source value for certain. Each pass truncates to 8 bits, so swapping the passes could change
  // results.
  std::vector<uint8_t> t = s, d;
  for (int y = 1; y < h - 1; ++y)
    for (int x = 0; x < w; ++x)
      t[size_t(y) * w + x] = uint8_t((s[size_t(y - 1) * w + x] + s[size_t(y) * w + x] + s[size_t(y + 1) * w + x]) * 85 / 256);
  d = t;
  // 85 / 256 is slightly less than a third, and the loss comes twice: a plane of 255 becomes 765 x
  // 85 / 256 = 254 after the first pass and 762 x 85 / 256 = 253 after this one.
  for (int y = 0; y < h; ++y)
    for (int x = 1; x < w - 1; ++x)
      d[size_t(y) * w + x] = uint8_t((t[size_t(y) * w + x - 1] + t[size_t(y) * w + x] + t[size_t(y) * w + x + 1]) * 85 / 256);
  return d;
}

// The two-pass binomial: the two outermost rows, then columns, keep the pass input.
std::vector<uint8_t> RefGauss5(const std::vector<uint8_t>& s, int w, int h) {
  const int k[5] = {1, 4, 6, 4, 1};
  // With fewer than five rows the vertical loop does not run and this copy passes straight on;
  // with fewer than five columns the horizontal one is skipped too, so a 2 x 2 plane comes back
  // unchanged.
  std::vector<uint8_t> t = s;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int i = 0; i < 5; ++i) sum += k[i] * s[size_t(y + i - 2) * w + x];
      // The weights sum to 16, so the shift restores the scale, truncating in each pass. The
      // largest sum, 16 x 255 = 4080, comes back as 255 and needs no clamp.
      t[size_t(y) * w + x] = uint8_t(sum >> 4);
    }
  std::vector<uint8_t> d = t;
  for (int y = 0; y < h; ++y)
    for (int x = 2; x < w - 2; ++x) {
      int sum = 0;
      for (int i = 0; i < 5; ++i) sum += k[i] * t[size_t(y) * w + x + i - 2];
      d[size_t(y) * w + x] = uint8_t(sum >> 4);
    }
  return d;
}

// One row of weights scaled by 65536; they are symmetric and sum to 65535.9984.
const float kW7[7] = {825.7536f, 5164.2368f, 15551.6924f, 22452.6328f, 15551.6924f, 5164.2368f, 825.7536f};

// The unused second argument only selects the overload by sample type. The scale is a power of
// two, so multiplying by it adds no rounding for ordinary values.
float Out7(float sum, float) { return sum * (1.0f / 65536.0f); }
// Drops the fraction, then rounds to the nearest level. 64 bits are needed: a plane of 65535 sums
// to about 4294901655, beyond a signed 32-bit integer, and adding 32768 before the shift brings it
// back to 65535.
uint16_t Out7(float sum, uint16_t) { return uint16_t((int64_t(sum) + 32768) >> 16); }

// Separable 7-tap: per pass the products summed from the first tap to the last, then scaled.
template <typename T>
std::vector<T> RefGauss7(const std::vector<T>& s, int w, int h) {
  // Only the three outermost rows skip this pass, and only the three outermost columns skip the
  // next one. A sample in the top row away from the sides is therefore still filtered across.
  std::vector<T> t = s;
  for (int y = 3; y < h - 3; ++y)
    for (int x = 0; x < w; ++x) {
      float sum = 0;
      // Float addition is not associative and the tests compare for equality, so this order of
      // taps is part of the expected result.
      for (int i = 0; i < 7; ++i) sum += kW7[i] * float(s[size_t(y + i - 3) * w + x]);
      // The intermediate plane has the sample type, so for 16 bits the first pass is rounded to
      // whole levels before the second reads it.
      t[size_t(y) * w + x] = Out7(sum, T());
    }
  std::vector<T> d = t;
  for (int y = 0; y < h; ++y)
    for (int x = 3; x < w - 3; ++x) {
      float sum = 0;
      for (int i = 0; i < 7; ++i) sum += kW7[i] * float(t[size_t(y) * w + x + i - 3]);
      d[size_t(y) * w + x] = Out7(sum, T());
    }
  return d;
}

// The 49 weights from their ten values: entry (i, j) by the distances of i and j from the
// outermost tap.
std::array<std::array<float, 7>, 7> Table7x7() {
  const float v[10] = {10.33887f,   64.88687f,   195.32915f,  282.03552f,  407.23074f,
                       1225.88806f, 1770.05823f, 3690.29468f, 5328.41211f, 7693.6875f};
  // Both indices are folded to their distance from the outermost tap, 0 to 3, so one 4 x 4 table
  // serves all four quadrants. Entry (0, 6) folds to (0, 0) and takes 10.33887; the centre (3, 3)
  // takes 7693.6875. The table is symmetric, so ten values are enough.
  const int pick[4][4] = {{0, 1, 2, 3}, {1, 4, 5, 6}, {2, 5, 7, 8}, {3, 6, 8, 9}};
  std::array<std::array<float, 7>, 7> t{};
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) t[i][j] = v[pick[std::min(i, 6 - i)][std::min(j, 6 - j)]];
  return t;
}

template <typename T>
std::vector<T> RefGauss7x7(const std::vector<T>& s, int w, int h) {
  const auto tab = Table7x7();
  // Unlike the separable reference, the whole frame of three samples keeps its source values, side
  // columns and outer rows alike.
  std::vector<T> d = s;
  for (int y = 3; y < h - 3; ++y)
    for (int x = 3; x < w - 3; ++x) {
      float sum = 0;
      for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 7; ++j) sum += tab[i][j] * float(s[size_t(y + i - 3) * w + x + j - 3]);
      // All 49 products are added in float, row by row, before a single scaling, so the 16-bit
      // result is rounded once and not once per pass.
      d[size_t(y) * w + x] = Out7(sum, T());
    }
  return d;
}

// [1 4 6 4 1] at every second sample, reflected about the edge sample; rows first.
std::vector<uint8_t> RefPyrDown(const std::vector<uint8_t>& s, int w, int h, int sp) {
  // The edge sample itself is not repeated: for n = 5, index -1 maps to 1, -2 to 2, 5 to 3 and 6
  // to 2. One reflection is enough because the taps reach two samples out and the planes tested
  // are at least 5 on each side.
  auto refl = [](int j, int n) { return j < 0 ? -j : (j >= n ? 2 * (n - 1) - j : j); };
  const int k[5] = {1, 4, 6, 4, 1}, ow = (w + 1) / 2, oh = (h + 1) / 2;
  // The first pass reduces the width only and keeps all h rows, since the second pass still needs
  // the odd ones.
  std::vector<int> t(size_t(ow) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < ow; ++x) {
      // Starting at 8, half of the weight sum 16, rounds to nearest; each pass rounds on its own.
      int sum = 8;
      for (int i = 0; i < 5; ++i) sum += k[i] * s[size_t(y) * sp + refl(2 * x + i - 2, w)];
      t[size_t(y) * ow + x] = sum >> 4;
    }
  std::vector<uint8_t> d(size_t(ow) * oh);
  for (int y = 0; y < oh; ++y)
    for (int x = 0; x < ow; ++x) {
      int sum = 8;
      for (int i = 0; i < 5; ++i) sum += k[i] * t[size_t(refl(2 * y + i - 2, h)) * ow + x];
      d[size_t(y) * ow + x] = uint8_t(sum >> 4);
    }
  return d;
}

// ---- result codes ----

struct CodeCase {
  const char* what;
  // Held as a callable so the test can refill the output buffers right before each call.
  std::function<int32_t()> call;
  int32_t want;
};

// Every member refuses null buffers with -1 and sizes below its minimum with -2, writes nothing
// then, and takes its smallest size.
TEST(McvFilters, RefuseNullBuffersAndSizesBelowTheirMinimum) {
  std::vector<uint8_t> s8(4096, 7), d8(4096), w8(4096);
  std::vector<uint16_t> s16(1024, 7), d16(1024), w16(1024);
  std::vector<float> sf(1024, 7.f), df(1024), wf(1024);
  std::vector<uint32_t> ys(1024), us(1024), vs(1024);
  // The source fits the larger convolution, whose 5 x 5 window over 32 x 32 leaves 28 x 28
  // outputs; the 14 x 14 one uses the front of the same buffers.
  std::vector<int32_t> si(32 * 32, 7), di(28 * 28), ki(25, 1);
  uint8_t *S = s8.data(), *D = d8.data(), *W = w8.data();
  uint16_t *S16 = s16.data(), *D16 = d16.data(), *W16 = w16.data();
  float *Sf = sf.data(), *Df = df.data(), *Wf = wf.data();
  // In the threshold calls the last argument is the row length and the two before it are width and
  // height. The packed mean works in place, so D serves there as both input and output. For the
  // box limit: 2^12 x 2^12 x 255 = 4278190080 still fits 32 unsigned bits, while 2^13 x 2^13 x 255
  // = 17112760320 does not.
  const CodeCase cases[] = {
      {"threshold null src", [&] { return mcvFilterThresholdu8(nullptr, D, 9, 4, 4, 4); }, MCV_ERR_NULL},
      {"threshold null dst", [&] { return mcvFilterThresholdu8(S, nullptr, 9, 4, 4, 4); }, MCV_ERR_NULL},
      {"threshold row length 1", [&] { return mcvFilterThresholdu8(S, D, 9, 4, 4, 1); }, MCV_ERR_SIZE},
      {"threshold width 1", [&] { return mcvFilterThresholdu8(S, D, 9, 1, 4, 4); }, MCV_ERR_SIZE},
      {"threshold height 1", [&] { return mcvFilterThresholdu8(S, D, 9, 4, 1, 4); }, MCV_ERR_SIZE},
      {"threshold -1", [&] { return mcvFilterThresholdu8(S, D, -1, 4, 4, 4); }, MCV_ERR_SIZE},
      {"threshold 256", [&] { return mcvFilterThresholdu8(S, D, 256, 4, 4, 4); }, MCV_ERR_SIZE},
      {"threshold 0 on 2x2", [&] { return mcvFilterThresholdu8(S, D, 0, 2, 2, 2); }, MCV_OK},
      {"threshold 255", [&] { return mcvFilterThresholdu8(S, D, 255, 2, 2, 2); }, MCV_OK},
      {"dilate null src", [&] { return mcvFilterDilate3x3u8(nullptr, D, W, 4, 4); }, MCV_ERR_NULL},
      {"dilate null dst", [&] { return mcvFilterDilate3x3u8(S, nullptr, W, 4, 4); }, MCV_ERR_NULL},
      {"dilate null work", [&] { return mcvFilterDilate3x3u8(S, D, nullptr, 4, 4); }, MCV_ERR_NULL},
      {"dilate width 1", [&] { return mcvFilterDilate3x3u8(S, D, W, 1, 4); }, MCV_ERR_SIZE},
      {"dilate height 1", [&] { return mcvFilterDilate3x3u8(S, D, W, 4, 1); }, MCV_ERR_SIZE},
      {"dilate 2x2", [&] { return mcvFilterDilate3x3u8(S, D, W, 2, 2); }, MCV_OK},
      {"erode null src", [&] { return mcvFilterErode3x3u8(nullptr, D, W, 4, 4); }, MCV_ERR_NULL},
      {"erode null dst", [&] { return mcvFilterErode3x3u8(S, nullptr, W, 4, 4); }, MCV_ERR_NULL},
      {"erode null work", [&] { return mcvFilterErode3x3u8(S, D, nullptr, 4, 4); }, MCV_ERR_NULL},
      {"erode width 1", [&] { return mcvFilterErode3x3u8(S, D, W, 1, 4); }, MCV_ERR_SIZE},
      {"erode height 0", [&] { return mcvFilterErode3x3u8(S, D, W, 4, 0); }, MCV_ERR_SIZE},
      {"erode 2x2", [&] { return mcvFilterErode3x3u8(S, D, W, 2, 2); }, MCV_OK},
      {"median null src", [&] { return mcvFilterMedian3x3u8(nullptr, D, 4, 4); }, MCV_ERR_NULL},
      {"median null dst", [&] { return mcvFilterMedian3x3u8(S, nullptr, 4, 4); }, MCV_ERR_NULL},
      {"median width 1", [&] { return mcvFilterMedian3x3u8(S, D, 1, 4); }, MCV_ERR_SIZE},
      {"median height -3", [&] { return mcvFilterMedian3x3u8(S, D, 4, -3); }, MCV_ERR_SIZE},
      {"median 2x2", [&] { return mcvFilterMedian3x3u8(S, D, 2, 2); }, MCV_OK},
      {"sobel null src", [&] { return mcvFilterSobel3x3u8(nullptr, D, 4, 4); }, MCV_ERR_NULL},
      {"sobel null dst", [&] { return mcvFilterSobel3x3u8(S, nullptr, 4, 4); }, MCV_ERR_NULL},
      {"sobel width 1", [&] { return mcvFilterSobel3x3u8(S, D, 1, 4); }, MCV_ERR_SIZE},
      {"sobel height 1", [&] { return mcvFilterSobel3x3u8(S, D, 4, 1); }, MCV_ERR_SIZE},
      {"sobel 2x2", [&] { return mcvFilterSobel3x3u8(S, D, 2, 2); }, MCV_OK},
      {"box3x3 null src", [&] { return mcvFilterBox3x3u8(nullptr, D, W, 4, 4); }, MCV_ERR_NULL},
      {"box3x3 null dst", [&] { return mcvFilterBox3x3u8(S, nullptr, W, 4, 4); }, MCV_ERR_NULL},
      {"box3x3 null work", [&] { return mcvFilterBox3x3u8(S, D, nullptr, 4, 4); }, MCV_ERR_NULL},
      {"box3x3 width 1", [&] { return mcvFilterBox3x3u8(S, D, W, 1, 4); }, MCV_ERR_SIZE},
      {"box3x3 height 1", [&] { return mcvFilterBox3x3u8(S, D, W, 4, 1); }, MCV_ERR_SIZE},
      {"box3x3 2x2", [&] { return mcvFilterBox3x3u8(S, D, W, 2, 2); }, MCV_OK},
      {"box2D null src", [&] { return mcvFilterBox3x3u8_2D(nullptr, D, 4, 4, 4, 4); }, MCV_ERR_NULL},
      {"box2D null dst", [&] { return mcvFilterBox3x3u8_2D(S, nullptr, 4, 4, 4, 4); }, MCV_ERR_NULL},
      {"box2D width 1", [&] { return mcvFilterBox3x3u8_2D(S, D, 1, 4, 4, 4); }, MCV_ERR_SIZE},
      {"box2D height 1", [&] { return mcvFilterBox3x3u8_2D(S, D, 4, 1, 4, 4); }, MCV_ERR_SIZE},
      {"box2D src pitch below width", [&] { return mcvFilterBox3x3u8_2D(S, D, 4, 4, 3, 4); }, MCV_ERR_SIZE},
      {"box2D dst pitch below width", [&] { return mcvFilterBox3x3u8_2D(S, D, 4, 4, 4, 3); }, MCV_ERR_SIZE},
      {"box2D 2x2", [&] { return mcvFilterBox3x3u8_2D(S, D, 2, 2, 2, 2); }, MCV_OK},
      {"yuyv null plane", [&] { return mcvFilterBoxYUYV(nullptr, ys.data(), us.data(), vs.data(), 32, 16, 8, 1); }, MCV_ERR_NULL},
      {"yuyv null Y sums", [&] { return mcvFilterBoxYUYV(D, nullptr, us.data(), vs.data(), 32, 16, 8, 1); }, MCV_ERR_NULL},
      {"yuyv null U sums", [&] { return mcvFilterBoxYUYV(D, ys.data(), nullptr, vs.data(), 32, 16, 8, 1); }, MCV_ERR_NULL},
      {"yuyv null V sums", [&] { return mcvFilterBoxYUYV(D, ys.data(), us.data(), nullptr, 32, 16, 8, 1); }, MCV_ERR_NULL},
      {"yuyv s 0", [&] { return mcvFilterBoxYUYV(D, ys.data(), us.data(), vs.data(), 32, 16, 8, 0); }, MCV_ERR_SIZE},
      {"yuyv s -1", [&] { return mcvFilterBoxYUYV(D, ys.data(), us.data(), vs.data(), 32, 16, 8, -1); }, MCV_ERR_SIZE},
      {"yuyv pitch below 2 width", [&] { return mcvFilterBoxYUYV(D, ys.data(), us.data(), vs.data(), 31, 16, 8, 1); }, MCV_ERR_SIZE},
      {"yuyv s 1", [&] { return mcvFilterBoxYUYV(D, ys.data(), us.data(), vs.data(), 32, 16, 8, 1); }, MCV_OK},
      // A 2^13 box of 255s sums past 32 bits: refused before any buffer is read, where it would
      // write; where the plane is too small for it, nothing is written and that is success.
      {"yuyv s 13 on a plane it would write", [&] { return mcvFilterBoxYUYV(D, ys.data(), us.data(), vs.data(), 2 * 8193, 8193, 8193, 13); }, MCV_ERR_SIZE},
      {"yuyv s 20 on a plane it would write", [&] { return mcvFilterBoxYUYV(D, ys.data(), us.data(), vs.data(), 1 << 22, 1 << 21, (1 << 20) + 1, 20); }, MCV_ERR_SIZE},
      {"yuyv s 13 on a plane of 2^13 rows", [&] { return mcvFilterBoxYUYV(D, ys.data(), us.data(), vs.data(), 2 * 9000, 9000, 8192, 13); }, MCV_OK},
      {"yuyv s 31", [&] { return mcvFilterBoxYUYV(D, ys.data(), us.data(), vs.data(), 32, 16, 8, 31); }, MCV_OK},
      {"gauss5 null src", [&] { return mcvFilterGaussian5x5u8(nullptr, D, W, 4, 4); }, MCV_ERR_NULL},
      {"gauss5 null dst", [&] { return mcvFilterGaussian5x5u8(S, nullptr, W, 4, 4); }, MCV_ERR_NULL},
      {"gauss5 null work", [&] { return mcvFilterGaussian5x5u8(S, D, nullptr, 4, 4); }, MCV_ERR_NULL},
      {"gauss5 width 1", [&] { return mcvFilterGaussian5x5u8(S, D, W, 1, 4); }, MCV_ERR_SIZE},
      {"gauss5 height 1", [&] { return mcvFilterGaussian5x5u8(S, D, W, 4, 1); }, MCV_ERR_SIZE},
      {"gauss5 2x2", [&] { return mcvFilterGaussian5x5u8(S, D, W, 2, 2); }, MCV_OK},
      {"gauss7 f32 null src", [&] { return mcvFilterGaussian7x7f32(nullptr, Df, Wf, 8, 8); }, MCV_ERR_NULL},
      {"gauss7 f32 null dst", [&] { return mcvFilterGaussian7x7f32(Sf, nullptr, Wf, 8, 8); }, MCV_ERR_NULL},
      {"gauss7 f32 null work", [&] { return mcvFilterGaussian7x7f32(Sf, Df, nullptr, 8, 8); }, MCV_ERR_NULL},
      {"gauss7 f32 width 5", [&] { return mcvFilterGaussian7x7f32(Sf, Df, Wf, 5, 8); }, MCV_ERR_SIZE},
      {"gauss7 f32 height 5", [&] { return mcvFilterGaussian7x7f32(Sf, Df, Wf, 8, 5); }, MCV_ERR_SIZE},
      {"gauss7 f32 6x6", [&] { return mcvFilterGaussian7x7f32(Sf, Df, Wf, 6, 6); }, MCV_OK},
      {"gauss7 u16 null src", [&] { return mcvFilterGaussian7x7u16(nullptr, D16, W16, 8, 8); }, MCV_ERR_NULL},
      {"gauss7 u16 null dst", [&] { return mcvFilterGaussian7x7u16(S16, nullptr, W16, 8, 8); }, MCV_ERR_NULL},
      {"gauss7 u16 null work", [&] { return mcvFilterGaussian7x7u16(S16, D16, nullptr, 8, 8); }, MCV_ERR_NULL},
      {"gauss7 u16 width 5", [&] { return mcvFilterGaussian7x7u16(S16, D16, W16, 5, 8); }, MCV_ERR_SIZE},
      {"gauss7 u16 height 5", [&] { return mcvFilterGaussian7x7u16(S16, D16, W16, 8, 5); }, MCV_ERR_SIZE},
      {"gauss7 u16 6x6", [&] { return mcvFilterGaussian7x7u16(S16, D16, W16, 6, 6); }, MCV_OK},
      {"gauss7 f32 2D null src", [&] { return mcvFilterGaussian7x7f32_2D(nullptr, Df, 8, 8); }, MCV_ERR_NULL},
      {"gauss7 f32 2D null dst", [&] { return mcvFilterGaussian7x7f32_2D(Sf, nullptr, 8, 8); }, MCV_ERR_NULL},
      {"gauss7 f32 2D width 5", [&] { return mcvFilterGaussian7x7f32_2D(Sf, Df, 5, 8); }, MCV_ERR_SIZE},
      {"gauss7 f32 2D height 5", [&] { return mcvFilterGaussian7x7f32_2D(Sf, Df, 8, 5); }, MCV_ERR_SIZE},
      {"gauss7 f32 2D 6x6", [&] { return mcvFilterGaussian7x7f32_2D(Sf, Df, 6, 6); }, MCV_OK},
      {"gauss7 u16 2D null src", [&] { return mcvFilterGaussian7x7u16_2D(nullptr, D16, 8, 8); }, MCV_ERR_NULL},
      {"gauss7 u16 2D null dst", [&] { return mcvFilterGaussian7x7u16_2D(S16, nullptr, 8, 8); }, MCV_ERR_NULL},
      {"gauss7 u16 2D width 5", [&] { return mcvFilterGaussian7x7u16_2D(S16, D16, 5, 8); }, MCV_ERR_SIZE},
      {"gauss7 u16 2D height 5", [&] { return mcvFilterGaussian7x7u16_2D(S16, D16, 8, 5); }, MCV_ERR_SIZE},
      {"gauss7 u16 2D 6x6", [&] { return mcvFilterGaussian7x7u16_2D(S16, D16, 6, 6); }, MCV_OK},
      {"conv32 null src", [&] { return mcvConv_32_5_i32(nullptr, di.data(), ki.data()); }, MCV_ERR_NULL},
      {"conv32 null dst", [&] { return mcvConv_32_5_i32(si.data(), nullptr, ki.data()); }, MCV_ERR_NULL},
      {"conv32 null kernel", [&] { return mcvConv_32_5_i32(si.data(), di.data(), nullptr); }, MCV_ERR_NULL},
      {"conv14 null src", [&] { return mcvConv_14_5_i32(nullptr, di.data(), ki.data()); }, MCV_ERR_NULL},
      {"conv14 null dst", [&] { return mcvConv_14_5_i32(si.data(), nullptr, ki.data()); }, MCV_ERR_NULL},
      {"conv14 null kernel", [&] { return mcvConv_14_5_i32(si.data(), di.data(), nullptr); }, MCV_ERR_NULL},
      {"pyr null src", [&] { return mcvPyrDownGauss5x5u8c1(nullptr, D, 8, 8, 8, W, 4); }, MCV_ERR_NULL},
      {"pyr null dst", [&] { return mcvPyrDownGauss5x5u8c1(S, nullptr, 8, 8, 8, W, 4); }, MCV_ERR_NULL},
      {"pyr null work", [&] { return mcvPyrDownGauss5x5u8c1(S, D, 8, 8, 8, nullptr, 4); }, MCV_ERR_NULL},
      {"pyr width 4", [&] { return mcvPyrDownGauss5x5u8c1(S, D, 4, 8, 8, W, 4); }, MCV_ERR_SIZE},
      {"pyr height 4", [&] { return mcvPyrDownGauss5x5u8c1(S, D, 8, 4, 8, W, 4); }, MCV_ERR_SIZE},
      {"pyr src pitch below width", [&] { return mcvPyrDownGauss5x5u8c1(S, D, 8, 8, 7, W, 4); }, MCV_ERR_SIZE},
      {"pyr dst pitch below output width", [&] { return mcvPyrDownGauss5x5u8c1(S, D, 9, 8, 9, W, 4); }, MCV_ERR_SIZE},
      {"pyr widest plane, src pitch below width", [&] { return mcvPyrDownGauss5x5u8c1(S, D, INT32_MAX, 8, 8, W, 4); }, MCV_ERR_SIZE},
      {"pyr tallest plane, dst pitch below output width", [&] { return mcvPyrDownGauss5x5u8c1(S, D, 8, INT32_MAX, 8, W, 3); }, MCV_ERR_SIZE},
      {"pyr 5x5", [&] { return mcvPyrDownGauss5x5u8c1(S, D, 5, 5, 5, W, 3); }, MCV_OK},
  };
  for (const CodeCase& c : cases) {
    // Each case starts from freshly filled outputs, so bytes written by an earlier successful case
    // cannot pass for a write on refusal.
    std::fill(d8.begin(), d8.end(), 0xA5);
    std::fill(d16.begin(), d16.end(), 0xA5A5);
    std::fill(df.begin(), df.end(), -1.f);
    std::fill(di.begin(), di.end(), 0x5A5A);
    EXPECT_EQ(c.call(), c.want) << c.what;
    // An accepted call is entitled to write, so only refused ones go on to the untouched checks.
    if (c.want == MCV_OK) continue;
    EXPECT_TRUE(std::all_of(d8.begin(), d8.end(), [](uint8_t v) { return v == 0xA5; })) << c.what;
    EXPECT_TRUE(std::all_of(d16.begin(), d16.end(), [](uint16_t v) { return v == 0xA5A5; })) << c.what;
    EXPECT_TRUE(std::all_of(df.begin(), df.end(), [](float v) { return v == -1.f; })) << c.what;
    EXPECT_TRUE(std::all_of(di.begin(), di.end(), [](int32_t v) { return v == 0x5A5A; })) << c.what;
  }
}

// ---- known values ----

// A constant plane v: the order filters, the binomials, the 7 x 7 kernels (weights summing to
// 65536) and the pyramid give v back; the truncating 3 x 3 means lose what their weights lose.
TEST(McvFilters, ConstantPlanesGiveTheWeightsSum) {
  const int w = 23, h = 11;
  for (int v : {0, 1, 128, 254, 255}) {
    Plane<uint8_t> src(size_t(w) * h), dst(src.size()), work(src.size());
    std::fill(src.data(), src.data() + src.size(), uint8_t(v));
    // Compares the whole of dst with an expected value per position, so a filter whose border
    // differs from its interior can state both in one function.
    auto all = [&](const char* what, std::function<int(int, int)> want) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(dst[size_t(y) * w + x], want(x, y)) << what << " v " << v << " at " << x << "," << y;
    };
    ASSERT_EQ(mcvFilterDilate3x3u8(src.data(), dst.data(), work.data(), w, h), 0);
    all("dilate", [&](int, int) { return v; });
    ASSERT_EQ(mcvFilterErode3x3u8(src.data(), dst.data(), work.data(), w, h), 0);
    all("erode", [&](int, int) { return v; });
    ASSERT_EQ(mcvFilterMedian3x3u8(src.data(), dst.data(), w, h), 0);
    all("median", [&](int, int) { return v; });
    ASSERT_EQ(mcvFilterSobel3x3u8(src.data(), dst.data(), w, h), 0);
    // Inside, equal neighbours cancel and the gradient is 0; the outer frame is copied and shows
    // v.
    all("sobel", [&](int x, int y) { return OnBorder(x, y, w, h, 1) ? v : 0; });
    ASSERT_EQ(mcvFilterGaussian5x5u8(src.data(), dst.data(), work.data(), w, h), 0);
    all("gauss5", [&](int, int) { return v; });
    // Vertical (3v x 85) >> 8 everywhere but the first and last rows, then the same across.
    const int once = 3 * v * 85 >> 8;
    ASSERT_EQ(mcvFilterBox3x3u8(src.data(), dst.data(), work.data(), w, h), 0);
    // For v = 255 the corners stay 255, the other edge samples give 254 and the interior 253. For
    // v = 1 one pass already gives 255 >> 8 = 0.
    all("box3x3", [&](int x, int y) {
      const int col = (y == 0 || y == h - 1) ? v : once;
      return (x == 0 || x == w - 1) ? col : 3 * col * 85 >> 8;
    });
    ASSERT_EQ(mcvFilterBox3x3u8_2D(src.data(), dst.data(), w, h, w, w), 0);
    // 9 x 28 = 252 stands for 256, so every level but 0 loses something: 128 gives 32256 >> 8 =
    // 126, and 1 gives 0.
    all("box2D", [&](int x, int y) { return OnBorder(x, y, w, h, 1) ? v : 9 * v * 28 >> 8; });
    if (v == 255) {
      EXPECT_EQ(dst[size_t(5) * w + 5], 251);  // 9 x 255 x 28 = 64260
    }
    Plane<uint8_t> small(size_t((w + 1) / 2) * ((h + 1) / 2));
    // The work plane is larger than needed here: the reduction uses 12 samples for each of the 11
    // rows.
    ASSERT_EQ(mcvPyrDownGauss5x5u8c1(src.data(), small.data(), w, h, w, work.data(), (w + 1) / 2), 0);
    for (size_t i = 0; i < small.size(); ++i) ASSERT_EQ(small[i], v) << "pyr " << i;
  }
  // 16 bits: a kernel summing to 65536 (less 0.0016) keeps every level, the largest included.
  const int w7 = 13, h7 = 9;
  // Includes both ends of the range and levels just below the top, where a sum cut to 32 signed
  // bits or truncated instead of rounded would show.
  for (int v : {0, 1, 4097, 32768, 65534, 65535}) {
    Plane<uint16_t> src(size_t(w7) * h7), dst(src.size()), work(src.size());
    std::fill(src.data(), src.data() + src.size(), uint16_t(v));
    ASSERT_EQ(mcvFilterGaussian7x7u16(src.data(), dst.data(), work.data(), w7, h7), 0);
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], v) << "separable " << i;
    ASSERT_EQ(mcvFilterGaussian7x7u16_2D(src.data(), dst.data(), w7, h7), 0);
    for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst[i], v) << "2D " << i;
  }
}

// An impulse of 65536 at the centre of a 13 x 13 float plane draws the kernel: the 2-D member
// shows its 49 weights unchanged, the separable one the products of the 7 weights / 65536.
// Both sum to 65536, and the table matches the outer product of the 7 weights.
TEST(McvFilters, FloatImpulseDrawsTheKernels) {
  // With the impulse at 6, the outputs it reaches are rows and columns 3 to 9, exactly those a
  // 7-tap window can centre on in 13 samples. None of the 49 values falls on the copied border.
  const int n = 13, c = 6;
  Plane<float> src(size_t(n) * n), dst(src.size()), work(src.size());
  std::fill(src.data(), src.data() + src.size(), 0.f);
  src[size_t(c) * n + c] = 65536.f;
  const auto tab = Table7x7();
  ASSERT_EQ(mcvFilterGaussian7x7f32_2D(src.data(), dst.data(), n, n), 0);
  double sum = 0;
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) {
      // The output lying 3 - i rows below the impulse meets it with its tap row i, so the
      // positions run backwards against the table.
      const float got = dst[size_t(c + 3 - i) * n + c + 3 - j];
      // The impulse of 65536 cancels the final scale exactly and all other products are 0, so
      // equality is a fair demand.
      EXPECT_EQ(got, tab[i][j]) << i << "," << j;
      // The printed table is only close to the product of the 7 weights, hence a tolerance of one
      // percent here.
      EXPECT_NEAR(got, double(kW7[i]) * kW7[j] / 65536, 0.01 * got) << i << "," << j;
      sum += got;
    }
  EXPECT_NEAR(sum, 65536.0, 0.001);
  EXPECT_EQ(dst[size_t(c) * n + c], 7693.6875f);
  EXPECT_EQ(dst[size_t(c - 3) * n + c - 3], 10.33887f);
  ASSERT_EQ(mcvFilterGaussian7x7f32(src.data(), dst.data(), work.data(), n, n), 0);
  sum = 0;
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) {
      const float got = dst[size_t(c - 3 + i) * n + c - 3 + j];
      // The first pass leaves the weight kW7[i] itself and the second multiplies it by kW7[j]. The
      // weights are symmetric, so this loop need not reverse its positions.
      EXPECT_EQ(got, kW7[i] * kW7[j] / 65536.f) << i << "," << j;
      sum += got;
    }
  EXPECT_NEAR(sum, 65536.0, 0.01);
  // Beyond a reach of 3 nothing may arrive; this covers the border as well, which keeps the zeros
  // of the source.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (std::abs(y - c) > 3 || std::abs(x - c) > 3) {
        ASSERT_EQ(dst[size_t(y) * n + x], 0.f) << x << "," << y;
      }
}

TEST(McvFilters, SobelStepsAndPyramidEdgeWeights) {
  // A vertical step of d: the two columns beside it see |Gx| = 4d, halved; from 512 up, 255.
  for (const auto& [d, want] : {std::pair{100, 200}, std::pair{127, 254}, std::pair{128, 255}, std::pair{200, 255}}) {
    const int w = 8, h = 5;
    Plane<uint8_t> src(size_t(w) * h), dst(src.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) src[size_t(y) * w + x] = uint8_t(x < 4 ? 0 : d);
    ASSERT_EQ(mcvFilterSobel3x3u8(src.data(), dst.data(), w, h), 0);
    // Columns 3 and 4 are the only ones whose left and right neighbours lie on different sides of
    // the step. A step of 127 gives 4 x 127 = 508 and shows 254; 128 gives 512 and is held at 255.
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) EXPECT_EQ(dst[size_t(y) * w + x], (x == 3 || x == 4) ? want : 0) << d << " " << x;
  }
  // Rows of 16 32 64 128 255: the edge samples take 6, 8, 2 of themselves and their two
  // inner neighbours, the centre 1 4 6 4 1; every row alike, so the vertical pass keeps them.
  const int w = 5, h = 7;
  // A 5 x 7 plane reduces to 3 x 4, and the work buffer needs the reduced width for each of the 7
  // source rows.
  Plane<uint8_t> src(size_t(w) * h), dst(3 * 4), work(3 * h);
  const uint8_t row[5] = {16, 32, 64, 128, 255};
  for (int y = 0; y < h; ++y) std::memcpy(src.data() + size_t(y) * w, row, w);
  // The 6, 8, 2 at the edges come from reflection: the two outer taps fold onto the inner
  // neighbours, making 4 + 4 and 1 + 1, while the edge sample keeps its 6.
  ASSERT_EQ(mcvPyrDownGauss5x5u8c1(src.data(), dst.data(), w, h, w, work.data(), 3), 0);
  for (int y = 0; y < 4; ++y) {
    EXPECT_EQ(dst[size_t(y) * 3 + 0], (6 * 16 + 8 * 32 + 2 * 64 + 8) >> 4) << y;  // 30
    EXPECT_EQ(dst[size_t(y) * 3 + 1], (16 + 4 * 32 + 6 * 64 + 4 * 128 + 255 + 8) >> 4) << y;  // 81
    EXPECT_EQ(dst[size_t(y) * 3 + 2], (2 * 64 + 8 * 128 + 6 * 255 + 8) >> 4) << y;  // 168
  }
}

// Sums in 64 bits, shifted with sign, the kernel laid on the window without a flip, added to dst.
TEST(McvFilters, ConvolutionsSumIn64BitsAndAccumulate) {
  auto run = [](int side, const std::vector<int32_t>& src, std::vector<int32_t>& dst, const std::vector<int32_t>& k) {
    return side == 32 ? mcvConv_32_5_i32(src.data(), dst.data(), k.data()) : mcvConv_14_5_i32(src.data(), dst.data(), k.data());
  };
  for (int side : {32, 14}) {
    // A 5 x 5 window loses two samples at each side, so 32 gives 28 outputs per row and 14 gives
    // 10.
    const int out = side - 4;
    // Each product is 2^31, beyond 32 bits; the 25 of them sum to 25 x 2^31.
    std::vector<int32_t> src(size_t(side) * side, 1 << 21), dst(size_t(out) * out, 5), k(25, 1024);
    ASSERT_EQ(run(side, src, dst, k), 0);
    // The sum is shifted right by 10 before it is added: 25 x 2^31 becomes 25 x 2^21 = 52428800,
    // on top of the 5 already there.
    for (int32_t v : dst) ASSERT_EQ(v, 5 + 25 * (1 << 21));
    // -1 >> 10 stays -1.
    std::fill(src.begin(), src.end(), -1);
    std::fill(k.begin(), k.end(), 0);
    // Entry 12 is the centre of the 5 x 5 kernel. With a weight of 1 the sum is -1, which an
    // arithmetic shift keeps at -1, where a division by 1024 would give 0.
    k[12] = 1;
    std::fill(dst.begin(), dst.end(), 0);
    ASSERT_EQ(run(side, src, dst, k), 0);
    for (int32_t v : dst) ASSERT_EQ(v, -1);
    // The kernel's top-right entry meets the window's top-right sample.
    for (int i = 0; i < side * side; ++i) src[i] = i;
    std::fill(k.begin(), k.end(), 0);
    // Entry 4 is row 0, column 4, and its 1024 cancels the shift, so each output names the sample
    // it met. For side 32 the first output is 4; a flipped kernel would meet the bottom-left
    // sample and give 128.
    k[4] = 1024;
    std::fill(dst.begin(), dst.end(), 0);
    ASSERT_EQ(run(side, src, dst, k), 0);
    for (int y = 0; y < out; ++y)
      for (int x = 0; x < out; ++x) ASSERT_EQ(dst[size_t(y) * out + x], y * side + x + 4) << side;
    // Random values against a direct sum, twice, so the second call adds to the first.
    SweepRandom rnd{uint32_t(side)};
    for (auto& v : src) v = rnd(-(1 << 20), 1 << 20);
    for (auto& v : k) v = rnd(-4096, 4096);
    // Start near the ends of the 32-bit range, so many of the adds wrap.
    for (auto& v : dst) v = rnd(0, 1) ? INT32_MAX - rnd(0, 1 << 26) : INT32_MIN + rnd(0, 1 << 26);
    // Taken after dst gets its random start, so the expected values accumulate from the same base.
    std::vector<int32_t> want = dst;
    for (int rep = 0; rep < 2; ++rep)
      for (int y = 0; y < out; ++y)
        for (int x = 0; x < out; ++x) {
          int64_t s = 0;
          for (int i = 0; i < 5; ++i)
            for (int j = 0; j < 5; ++j) s += int64_t(src[size_t(y + i) * side + x + j]) * k[i * 5 + j];
          int32_t& d = want[size_t(y) * out + x];
          // The addition is done unsigned because signed overflow is undefined in C++, while the
          // wrapped result is what the test expects.
          d = int32_t(uint32_t(d) + uint32_t(s >> 10));
        }
    ASSERT_EQ(run(side, src, dst, k), 0);
    ASSERT_EQ(run(side, src, dst, k), 0);
    EXPECT_EQ(dst, want) << side;
  }
}

// ---- random planes against the references ----

TEST(McvFilters, ThresholdCoversRowLengthTimesHeight) {
  SweepRandom rnd(11);
  for (int round = 0; round < 40; ++round) {
    // The first two rounds pin the threshold to its ends; later ones draw it.
    const int len = rnd(2, 41), h = rnd(2, 9), t = round == 0 ? 0 : (round == 1 ? 255 : rnd(0, 255));
    Plane<uint8_t> src(size_t(len) * h), dst(src.size());
    FillRandom(src, rnd, 0, 255);
    // The width is passed as 2 whatever the row length, so a filter that went by the width would
    // leave the rest of each longer row unset.
    ASSERT_EQ(mcvFilterThresholdu8(src.data(), dst.data(), t, 2, h, len), 0);
    // The comparison is strict: at t = 0 a sample of 0 stays 0, and at t = 255 nothing passes.
    for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(dst[i], src[i] > t ? 255 : 0) << len << "x" << h << " t " << t;
  }
}

TEST(McvFilters, ThreeByThreeFiltersMatchTheirWindows) {
  for (const auto& [w, h] : Sizes(2, 21)) {
    // The seed depends on the size alone, so a failing size repeats with the same samples
    // whichever sizes ran before it.
    SweepRandom rnd(uint32_t(w * 100 + h));
    Plane<uint8_t> src(size_t(w) * h), dst(src.size()), work(src.size());
    // Few levels make ties and equal neighbours common.
    FillRandom(src, rnd, 0, (w + h) % 3 == 0 ? 3 : 255);
    // The references read this snapshot and not src, so a filter that altered its input could not
    // shift its own expected values.
    const std::vector<uint8_t> s = src.copy();
    ASSERT_EQ(mcvFilterDilate3x3u8(src.data(), dst.data(), work.data(), w, h), 0);
    EXPECT_EQ(dst.copy(), RefMorph(s, w, h, true)) << "dilate " << Name(w, h);
    ASSERT_EQ(mcvFilterErode3x3u8(src.data(), dst.data(), work.data(), w, h), 0);
    EXPECT_EQ(dst.copy(), RefMorph(s, w, h, false)) << "erode " << Name(w, h);
    ASSERT_EQ(mcvFilterMedian3x3u8(src.data(), dst.data(), w, h), 0);
    EXPECT_EQ(dst.copy(), RefMedian(s, w, h)) << "median " << Name(w, h);
    ASSERT_EQ(mcvFilterSobel3x3u8(src.data(), dst.data(), w, h), 0);
    EXPECT_EQ(dst.copy(), RefSobel(s, w, h)) << "sobel " << Name(w, h);
    ASSERT_EQ(mcvFilterBox3x3u8(src.data(), dst.data(), work.data(), w, h), 0);
    EXPECT_EQ(dst.copy(), RefBox3x3(s, w, h)) << "box3x3 " << Name(w, h);
    ASSERT_EQ(mcvFilterGaussian5x5u8(src.data(), dst.data(), work.data(), w, h), 0);
    EXPECT_EQ(dst.copy(), RefGauss5(s, w, h)) << "gauss5 " << Name(w, h);
    // After all six filters the source must still hold what it held at the start.
    EXPECT_EQ(src.copy(), s) << Name(w, h);
  }
}

// A compare-exchange network picks the median of every input if it does for every input of
// two levels, so the 512 patterns of 0 and 255 on a 3 x 3 plane prove the network whole.
TEST(McvFilters, MedianNetworkHoldsForEveryTwoLevelPattern) {
  // A 3 x 3 plane has one inner sample, so each pattern tests one window and the other eight
  // outputs must be copies.
  Plane<uint8_t> src(9), dst(9);
  for (int bits = 0; bits < 512; ++bits) {
    int ones = 0;
    for (int i = 0; i < 9; ++i) {
      src[i] = (bits >> i) & 1 ? 255 : 0;
      ones += (bits >> i) & 1;
    }
    ASSERT_EQ(mcvFilterMedian3x3u8(src.data(), dst.data(), 3, 3), 0);
    // With two levels the median is the majority, so five or more of the nine samples at 255 make
    // it 255.
    ASSERT_EQ(dst[4], ones >= 5 ? 255 : 0) << "pattern " << bits;
    for (int i = 0; i < 9; ++i) {
      if (i == 4) continue;
      ASSERT_EQ(dst[i], src[i]) << "pattern " << bits << " border " << i;
    }
  }
}

// Each plane has its own pitch; the bytes between width and pitch are not written.
TEST(McvFilters, OnePassBoxKeepsToItsPitches) {
  for (const auto& [w, h] : Sizes(2, 22)) {
    SweepRandom rnd(uint32_t(w * 31 + h));
    const int sp = w + rnd(0, 5), dp = w + rnd(0, 5);
    Plane<uint8_t> src(size_t(h - 1) * sp + w), dst(size_t(h - 1) * dp + w);
    FillRandom(src, rnd, 0, 255);
    std::fill(dst.data(), dst.data() + dst.size(), uint8_t(0xA5));
    ASSERT_EQ(mcvFilterBox3x3u8_2D(src.data(), dst.data(), w, h, sp, dp), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < dp && size_t(y) * dp + x < dst.size(); ++x) {
        int want = 0xA5;
        if (x < w) {
          want = src[size_t(y) * sp + x];
          if (!OnBorder(x, y, w, h, 1)) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
              for (int dx = -1; dx <= 1; ++dx) sum += src[size_t(y + dy) * sp + x + dx];
            // 28 / 256 stands in for a ninth and truncates: nine samples of 100 give 900 x 28 =
            // 25200, which becomes 98.
            want = sum * 28 >> 8;
          }
        }
        ASSERT_EQ(dst[size_t(y) * dp + x], want) << Name(w, h) << " pitches " << sp << "," << dp << " at " << x << "," << y;
      }
  }
}

TEST(McvFilters, SevenBySevenGaussiansMatchTheirWeights) {
  for (const auto& [w, h] : Sizes(6, 23)) {
    SweepRandom rnd(uint32_t(w * 57 + h));
    Plane<float> sf(size_t(w) * h), df(sf.size()), wf(sf.size());
    // Dividing by 7 gives most samples a fraction that floats cannot hold exactly, so adding in
    // another order is likely to change some last bits; negative values are included.
    for (size_t i = 0; i < sf.size(); ++i) sf[i] = float(rnd(-100000, 100000)) / 7.f;
    const std::vector<float> s = sf.copy();
    ASSERT_EQ(mcvFilterGaussian7x7f32(sf.data(), df.data(), wf.data(), w, h), 0);
    // Demands identical floats, not near ones, so the filter has to add its products in the order
    // the reference uses.
    EXPECT_EQ(df.copy(), RefGauss7(s, w, h)) << "f32 " << Name(w, h);
    ASSERT_EQ(mcvFilterGaussian7x7f32_2D(sf.data(), df.data(), w, h), 0);
    EXPECT_EQ(df.copy(), RefGauss7x7(s, w, h)) << "f32 2D " << Name(w, h);

    Plane<uint16_t> s16(size_t(w) * h), d16(s16.size()), w16(s16.size());
    // Uses the full 16-bit range, so the sums go past 32 signed bits.
    FillRandom(s16, rnd, 0, 65535);
    const std::vector<uint16_t> t = s16.copy();
    ASSERT_EQ(mcvFilterGaussian7x7u16(s16.data(), d16.data(), w16.data(), w, h), 0);
    EXPECT_EQ(d16.copy(), RefGauss7(t, w, h)) << "u16 " << Name(w, h);
    ASSERT_EQ(mcvFilterGaussian7x7u16_2D(s16.data(), d16.data(), w, h), 0);
    EXPECT_EQ(d16.copy(), RefGauss7x7(t, w, h)) << "u16 2D " << Name(w, h);
  }
}

TEST(McvFilters, PyramidReductionReflectsItsBorders) {
  for (const auto& [w, h] : Sizes(5, 24)) {
    SweepRandom rnd(uint32_t(w * 13 + h));
    const int ow = (w + 1) / 2, oh = (h + 1) / 2, sp = w + rnd(0, 4), dp = ow + rnd(0, 4);
    // Source and output end with their last sample, without padding, while the work buffer holds
    // the reduced width for every source row.
    Plane<uint8_t> src(size_t(h - 1) * sp + w), dst(size_t(oh - 1) * dp + ow), work(size_t(ow) * h);
    FillRandom(src, rnd, 0, 255);
    std::fill(dst.data(), dst.data() + dst.size(), uint8_t(0xA5));
    ASSERT_EQ(mcvPyrDownGauss5x5u8c1(src.data(), dst.data(), w, h, sp, work.data(), dp), 0);
    // The copy includes the padding between rows, so the reference is given the source pitch to
    // step over it.
    const std::vector<uint8_t> want = RefPyrDown(src.copy(), w, h, sp);
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < dp && size_t(y) * dp + x < dst.size(); ++x)
        ASSERT_EQ(dst[size_t(y) * dp + x], x < ow ? want[size_t(y) * ow + x] : 0xA5)
            << Name(w, h) << " pitches " << sp << "," << dp << " at " << x << "," << y;
  }
}

// The packed box mean in place: luma over 2^s x 2^s, chroma over the box's 2^(s-1) pairs, each
// rounded; half a box at each edge, every byte beyond width and planes of at most 2^s rows or
// columns keep their values.
TEST(McvFilters, PackedBoxMeanInPlace) {
  SweepRandom rnd(25);
  for (int round = 0; round < 120; ++round) {
    const int s = rnd(1, 3), box = 1 << s, half = box / 2;
    // The first six rounds take widths of box to box + 2 and heights of box and box + 1, around
    // the point where a box first has something to write. At h = box no row qualifies; at box + 1
    // exactly one does.
    const int w = round < 6 ? box + round % 3 : rnd(1, 40), h = round < 6 ? box + round / 3 : rnd(1, 24);
    const int pitch = 2 * w + rnd(0, 6), cw = w / 2;
    Plane<uint8_t> img(size_t(h - 1) * pitch + 2 * w);
    // Each sum table has one column and one row more than its plane; for chroma the width counts
    // pairs, not luma samples.
    Plane<uint32_t> ys(size_t(w + 1) * (h + 1)), us(size_t(cw + 1) * (h + 1)), vs(us.size());
    FillRandom(img, rnd, 0, 255);
    // The filter overwrites its input, so the expected values are computed from this copy.
    const std::vector<uint8_t> before = img.copy();
    ASSERT_EQ(mcvFilterBoxYUYV(img.data(), ys.data(), us.data(), vs.data(), pitch, w, h, s), 0);
    std::vector<uint8_t> want = before;
    auto at = [&](int x, int y) { return int(before[size_t(y) * pitch + x]); };
    for (int y = half; y < h - half; ++y) {
      for (int x = half; x < w - half; ++x) {
        int sum = 0;
        // An even box cannot be centred: it runs from half a box before the sample to one short of
        // half after it. For s = 1 the rows are y - 1 and y.
        for (int yy = y - half; yy < y + half; ++yy)
          for (int xx = x - half; xx < x + half; ++xx) sum += at(2 * xx, yy);
        // The box holds 2^(2s) samples; half of that is added before the shift. For s = 2 this is
        // (sum + 8) >> 4.
        want[size_t(y) * pitch + 2 * x] = uint8_t((sum + (1 << (2 * s - 1))) >> (2 * s));
      }
      // Pair p from the box starting at luma column 2 (p - half / 2), when that box fits
      // with a column to spare, as the luma boxes do.
      for (int p = 0; p < cw; ++p) {
        // half / 2 is an integer division: for s = 1 it is 0 and the box starts at the pair
        // itself, for s = 2 one pair earlier and for s = 3 two pairs earlier.
        const int x0 = 2 * (p - half / 2);
        if (x0 < 0 || x0 >= w - box) continue;
        // In a four-byte group U is at offset 1 and V at offset 3, and both follow the same rule.
        for (int c : {1, 3}) {
          int sum = 0;
          for (int yy = y - half; yy < y + half; ++yy)
            for (int q = x0 / 2; q < x0 / 2 + half; ++q) sum += at(4 * q + c, yy);
          // 2^s rows of 2^(s-1) pairs make 2^(2s-1) samples, half as many as for luma, so both the
          // rounding term and the shift are one power smaller. For s = 2 this is (sum + 4) >> 3.
          want[size_t(y) * pitch + 4 * p + c] = uint8_t((sum + (1 << (2 * s - 2))) >> (2 * s - 1));
        }
      }
    }
    ASSERT_EQ(img.copy(), want) << w << "x" << h << " pitch " << pitch << " s " << s;
  }
  // A constant plane keeps its values; a plane of 2^s rows is left alone.
  const int w = 12, h = 9, pitch = 24;
  Plane<uint8_t> img(size_t(h) * pitch);
  std::vector<uint32_t> ys(size_t(w + 1) * (h + 1)), us(size_t(w / 2 + 1) * (h + 1)), vs(us.size());
  // Luma is at its largest value, U is 90 and V is 200, so mixing up the channels or overflowing
  // would change some byte. The pitch is a multiple of 4, so the pattern starts afresh on each
  // row.
  for (int i = 0; i < h * pitch; ++i) img[i] = uint8_t(i % 2 ? (i % 4 == 1 ? 90 : 200) : 255);
  std::vector<uint8_t> before = img.copy();
  ASSERT_EQ(mcvFilterBoxYUYV(img.data(), ys.data(), us.data(), vs.data(), pitch, w, h, 2), 0);
  EXPECT_EQ(img.copy(), before);
  // A varying pattern replaces the constant one, because on constant data a mean that was wrongly
  // written would go unnoticed.
  for (int i = 0; i < h * pitch; ++i) img[i] = uint8_t(i * 7);
  before = img.copy();
  ASSERT_EQ(mcvFilterBoxYUYV(img.data(), ys.data(), us.data(), vs.data(), pitch, w, 8, 3), 0);
  EXPECT_EQ(img.copy(), before);
  // The same limit across: a box of 8 on 8 columns. The pitch of 24 is now more than the 16 bytes
  // a row needs.
  ASSERT_EQ(mcvFilterBoxYUYV(img.data(), ys.data(), us.data(), vs.data(), pitch, 8, h, 3), 0);
  EXPECT_EQ(img.copy(), before);
}

// A filter called with dst on its own src, or a row below it, either writes what a separate
// dst gets or refuses (-2) and leaves the plane as it was: reading samples it has already
// overwritten would smear each output into the next rows.
TEST(McvFilters, OverlappingDstGivesTheSeparateResultOrRefuses) {
  const int w = 23, h = 11;
  const size_t n = size_t(w) * h;
  using Run8 = std::function<int32_t(const uint8_t*, uint8_t*, uint8_t*)>;
  struct Case8 {
    const char* name;
    Run8 run;
  };
  const Case8 cases8[] = {
      {"threshold", [&](const uint8_t* s, uint8_t* d, uint8_t*) { return mcvFilterThresholdu8(s, d, 99, w, h, w); }},
      {"dilate", [&](const uint8_t* s, uint8_t* d, uint8_t* k) { return mcvFilterDilate3x3u8(s, d, k, w, h); }},
      {"erode", [&](const uint8_t* s, uint8_t* d, uint8_t* k) { return mcvFilterErode3x3u8(s, d, k, w, h); }},
      {"median", [&](const uint8_t* s, uint8_t* d, uint8_t*) { return mcvFilterMedian3x3u8(s, d, w, h); }},
      {"sobel", [&](const uint8_t* s, uint8_t* d, uint8_t*) { return mcvFilterSobel3x3u8(s, d, w, h); }},
      {"box3x3", [&](const uint8_t* s, uint8_t* d, uint8_t* k) { return mcvFilterBox3x3u8(s, d, k, w, h); }},
      {"box3x3 2D", [&](const uint8_t* s, uint8_t* d, uint8_t*) { return mcvFilterBox3x3u8_2D(s, d, w, h, w, w); }},
      {"gauss5", [&](const uint8_t* s, uint8_t* d, uint8_t* k) { return mcvFilterGaussian5x5u8(s, d, k, w, h); }},
      {"box k=5", [&](const uint8_t* s, uint8_t* d, uint8_t* k) { return mcvFilterBoxu8(s, d, k, 5, w, h, w); }},
  };
  for (const Case8& c : cases8)
    for (int shift : {0, 1, -1}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", dst " << shift << " rows from src");
      SweepRandom rnd(77);
      // One spare row above and one below keep a destination shifted by a row inside the buffer.
      std::vector<uint8_t> frame(n + 2 * size_t(w)), work(n * 8);
      for (auto& v : frame) v = uint8_t(rnd(0, 255));
      uint8_t* src = frame.data() + w;
      // The expected result comes from a separate destination before the overlapping call can
      // change the source, and the snapshot covers the spare rows too.
      std::vector<uint8_t> want(n), before = frame;
      ASSERT_EQ(c.run(src, want.data(), work.data()), 0);
      // With shift -1, output row y lies on source row y - 1, the top row of its own 3 x 3 window;
      // with shift 1 it lies on the row that the next output row has as its centre.
      const int32_t rc = c.run(src, src + ptrdiff_t(shift) * w, work.data());
      if (rc != 0) {
        EXPECT_EQ(rc, MCV_ERR_SIZE);
        // A refusal has to come before any write, so the whole buffer is compared and not only the
        // destination.
        EXPECT_EQ(frame, before);
        continue;
      }
      // Only the destination rows are compared, since an accepted call may overwrite the part of
      // the source they cover.
      EXPECT_EQ(std::vector<uint8_t>(src + ptrdiff_t(shift) * w, src + ptrdiff_t(shift) * w + n), want);
    }
  // The one-pass 7 x 7 Gaussians, float and 16-bit.
  auto seven = [&](auto sample, auto run, const char* name) {
    using T = decltype(sample);
    // Three rows up is the far end of the reach: output row y then lies on source row y - 3, the
    // top row of its 7 x 7 window.
    for (int shift : {0, 1, -3}) {
      SCOPED_TRACE(::testing::Message() << name << ", dst " << shift << " rows from src");
      SweepRandom rnd(78);
      // Six spare rows, three on each side, leave room for that shift.
      std::vector<T> frame(n + 6 * size_t(w)), want(n);
      for (auto& v : frame) v = T(rnd(0, 60000));
      T* src = frame.data() + 3 * w;
      const std::vector<T> before = frame;
      ASSERT_EQ(run(src, want.data()), 0);
      const int32_t rc = run(src, src + ptrdiff_t(shift) * w);
      if (rc != 0) {
        EXPECT_EQ(rc, MCV_ERR_SIZE);
        EXPECT_EQ(frame, before);
        continue;
      }
      EXPECT_EQ(std::vector<T>(src + ptrdiff_t(shift) * w, src + ptrdiff_t(shift) * w + n), want);
    }
  };
  // The first argument carries no value, only the sample type; the callable then fixes which
  // member runs and the plane size.
  seven(float{}, [&](const float* s, float* d) { return mcvFilterGaussian7x7f32_2D(s, d, w, h); }, "gauss7 f32 2D");
  seven(uint16_t{}, [&](const uint16_t* s, uint16_t* d) { return mcvFilterGaussian7x7u16_2D(s, d, w, h); },
        "gauss7 u16 2D");
}

}  // namespace
