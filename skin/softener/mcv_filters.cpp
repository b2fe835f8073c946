// Small fixed-size filters of the mcv library. The inner loops are plain per-sample loops over
// a row so the compiler can vectorise them; the float loops keep one fixed order of operations
// (products summed tap by tap, then the 1/65536 scale), so every build gives the same bits.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "norvale/mcv.h"

namespace {

using std::size_t;

inline size_t Area(int32_t width, int32_t height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

// Whether two byte spans share a byte. The one-pass filters read rows above and below the one
// they write, so a dst on (or a row off) its src would feed them their own outputs.
inline bool Overlaps(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  const auto a0 = reinterpret_cast<uintptr_t>(a), b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + bBytes && b0 < a0 + aBytes;
}
// Bytes from the first sample of a plane to the end of its last row.
inline size_t Span(int32_t width, int32_t height, int32_t pitch, size_t sample) {
  return (static_cast<size_t>(height - 1) * static_cast<size_t>(pitch) + static_cast<size_t>(width)) * sample;
}

template <typename T>
inline const T* RowAt(const T* p, int32_t y, size_t pitch) {
  return p + static_cast<size_t>(y) * pitch;
}
template <typename T>
inline T* RowAt(T* p, int32_t y, size_t pitch) {
  return p + static_cast<size_t>(y) * pitch;
}

inline uint8_t Max3(uint8_t a, uint8_t b, uint8_t c) {
  const uint8_t m = a > b ? a : b;
  return m > c ? m : c;
}
inline uint8_t Min3(uint8_t a, uint8_t b, uint8_t c) {
  const uint8_t m = a < b ? a : b;
  return m < c ? m : c;
}

// 3 x 3 maximum (or minimum): the horizontal pass into work, then the vertical pass into dst;
// a neighbour outside the plane is simply not part of the window.
template <bool kMax>
void MorphPasses(const uint8_t* src, uint8_t* dst, uint8_t* work, int32_t w, int32_t h) {
  auto pick2 = [](uint8_t a, uint8_t b) -> uint8_t { return kMax ? (a > b ? a : b) : (a < b ? a : b); };
  auto pick3 = [](uint8_t a, uint8_t b, uint8_t c) -> uint8_t { return kMax ? Max3(a, b, c) : Min3(a, b, c); };
  const size_t pw = static_cast<size_t>(w);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = RowAt(src, y, pw);
    uint8_t* o = RowAt(work, y, pw);
    o[0] = pick2(s[0], s[1]);
    for (int32_t x = 1; x < w - 1; ++x) o[x] = pick3(s[x - 1], s[x], s[x + 1]);
    o[w - 1] = pick2(s[w - 2], s[w - 1]);
  }
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* c = RowAt(work, y, pw);
    const uint8_t* a = y > 0 ? RowAt(work, y - 1, pw) : c;
    const uint8_t* b = y < h - 1 ? RowAt(work, y + 1, pw) : c;
    uint8_t* o = RowAt(dst, y, pw);
    for (int32_t x = 0; x < w; ++x) o[x] = pick3(a[x], c[x], b[x]);
  }
}

inline void Sort2(uint8_t& a, uint8_t& b) {
  const uint8_t lo = a < b ? a : b, hi = a < b ? b : a;
  a = lo;
  b = hi;
}

// Median of nine by a 19-step compare-exchange network (no branches, so it vectorises).
inline uint8_t Median9(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4, uint8_t p5, uint8_t p6,
                       uint8_t p7, uint8_t p8) {
  Sort2(p1, p2), Sort2(p4, p5), Sort2(p7, p8);
  Sort2(p0, p1), Sort2(p3, p4), Sort2(p6, p7);
  Sort2(p1, p2), Sort2(p4, p5), Sort2(p7, p8);
  Sort2(p0, p3), Sort2(p5, p8), Sort2(p4, p7);
  Sort2(p3, p6), Sort2(p1, p4), Sort2(p2, p5);
  Sort2(p4, p7), Sort2(p4, p2), Sort2(p6, p4);
  Sort2(p4, p2);
  return p4;
}

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// The 7-tap Gaussian, weights summing to 65536, outermost first.
constexpr float kGauss7[7] = {825.7536f, 5164.2368f, 15551.6924f, 22452.6328f, 15551.6924f, 5164.2368f, 825.7536f};
constexpr float kInv65536 = 1.0f / 65536.0f;

// The 2-D table of the same kernel: entry (i, j) depends only on the distances of i and j from
// the outermost tap, min(i, 6 - i) and min(j, 6 - j), in ten distinct values.
constexpr float kGauss7Pairs[10] = {10.33887f,   64.88687f,   195.32915f,  282.03552f,  407.23074f,
                                    1225.88806f, 1770.05823f, 3690.29468f, 5328.41211f, 7693.6875f};
struct Gauss7Table {
  float w[7][7];
};
constexpr Gauss7Table MakeGauss7Table() {
  // Pair index of (a, b), a <= b <= 3: rows 0..3 of the upper triangle.
  constexpr int kFirst[4] = {0, 4, 7, 9};
  Gauss7Table t{};
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) {
      int a = i < 6 - i ? i : 6 - i, b = j < 6 - j ? j : 6 - j;
      if (a > b) {
        const int c = a;
        a = b;
        b = c;
      }
      t.w[i][j] = kGauss7Pairs[kFirst[a] + (b - a)];
    }
  return t;
}
constexpr Gauss7Table kGauss7x7 = MakeGauss7Table();

// 16-bit result of a weighted sum of about 65536 x the sample: truncate, then round off 16 bits.
inline uint16_t FromWeighted(float sum) {
  return static_cast<uint16_t>((static_cast<int64_t>(sum) + 32768) >> 16);
}
inline float ToFloat(float v) { return v; }
inline float ToFloat(uint16_t v) { return static_cast<float>(v); }
inline float Finish(float sum, float*) { return sum * kInv65536; }
inline uint16_t Finish(float sum, uint16_t*) { return FromWeighted(sum); }

// One separable pass of the 7-tap Gaussian: vertical (between rows) or horizontal (within a
// row); the three outermost rows or columns are copied from the pass input.
template <typename T>
void Gauss7Vertical(const T* src, T* dst, int32_t w, int32_t h) {
  const size_t pw = static_cast<size_t>(w);
  for (int32_t y = 0; y < h; ++y) {
    T* o = RowAt(dst, y, pw);
    if (y < 3 || y >= h - 3) {
      std::memcpy(o, RowAt(src, y, pw), sizeof(T) * pw);
      continue;
    }
    const T* r[7];
    for (int t = 0; t < 7; ++t) r[t] = RowAt(src, y - 3 + t, pw);
    for (int32_t x = 0; x < w; ++x) {
      float s = kGauss7[0] * ToFloat(r[0][x]);
      s += kGauss7[1] * ToFloat(r[1][x]);
      s += kGauss7[2] * ToFloat(r[2][x]);
      s += kGauss7[3] * ToFloat(r[3][x]);
      s += kGauss7[4] * ToFloat(r[4][x]);
      s += kGauss7[5] * ToFloat(r[5][x]);
      s += kGauss7[6] * ToFloat(r[6][x]);
      o[x] = Finish(s, o);
    }
  }
}

template <typename T>
void Gauss7Horizontal(const T* src, T* dst, int32_t w, int32_t h) {
  const size_t pw = static_cast<size_t>(w);
  for (int32_t y = 0; y < h; ++y) {
    const T* s = RowAt(src, y, pw);
    T* o = RowAt(dst, y, pw);
    for (int32_t x = 0; x < 3; ++x) o[x] = s[x], o[w - 1 - x] = s[w - 1 - x];
    for (int32_t x = 3; x < w - 3; ++x) {
      float a = kGauss7[0] * ToFloat(s[x - 3]);
      a += kGauss7[1] * ToFloat(s[x - 2]);
      a += kGauss7[2] * ToFloat(s[x - 1]);
      a += kGauss7[3] * ToFloat(s[x]);
      a += kGauss7[4] * ToFloat(s[x + 1]);
      a += kGauss7[5] * ToFloat(s[x + 2]);
      a += kGauss7[6] * ToFloat(s[x + 3]);
      o[x] = Finish(a, o);
    }
  }
}

// The one-pass 7 x 7 Gaussian: per output the 49 products summed row by row, left to right.
// Interior rows are done in runs of columns with one accumulator each, tap by tap, which keeps
// that order and lets the taps run across the run.
template <typename T>
void Gauss7x7OnePass(const T* src, T* dst, int32_t w, int32_t h) {
  constexpr int32_t kRun = 64;
  const size_t pw = static_cast<size_t>(w);
  for (int32_t y = 0; y < h; ++y) {
    const T* s = RowAt(src, y, pw);
    T* o = RowAt(dst, y, pw);
    if (y < 3 || y >= h - 3) {
      std::memcpy(o, s, sizeof(T) * pw);
      continue;
    }
    for (int32_t x = 0; x < 3; ++x) o[x] = s[x], o[w - 1 - x] = s[w - 1 - x];
    for (int32_t x0 = 3; x0 < w - 3; x0 += kRun) {
      const int32_t n = (w - 3 - x0) < kRun ? (w - 3 - x0) : kRun;
      float acc[kRun];
      for (int32_t i = 0; i < 7; ++i) {
        const T* r = RowAt(src, y - 3 + i, pw) + x0 - 3;
        for (int32_t j = 0; j < 7; ++j) {
          const float wt = kGauss7x7.w[i][j];
          if (i == 0 && j == 0) {
            for (int32_t x = 0; x < n; ++x) acc[x] = wt * ToFloat(r[x]);
          } else {
            for (int32_t x = 0; x < n; ++x) acc[x] += wt * ToFloat(r[x + j]);
          }
        }
      }
      for (int32_t x = 0; x < n; ++x) o[x0 + x] = Finish(acc[x], o);
    }
  }
}

// dst (rows of side - 4) += the 5 x 5 window of src (side x side) times the kernel, taken
// element by element (no flip), summed in 64 bits and shifted right by 10 with sign.
template <int32_t side>
void ValidConv5(const int32_t* src, int32_t* dst, const int32_t* kernel) {
  constexpr int32_t out = side - 4;
  for (int32_t y = 0; y < out; ++y)
    for (int32_t x = 0; x < out; ++x) {
      // Wrapping unsigned sums: the same bits as a 64-bit sum wherever that one holds, and
      // defined where 25 full-range products would not fit.
      uint64_t sum = 0;
      for (int32_t i = 0; i < 5; ++i)
        for (int32_t j = 0; j < 5; ++j)
          sum += static_cast<uint64_t>(static_cast<int64_t>(src[(y + i) * side + x + j]) *
                                       static_cast<int64_t>(kernel[i * 5 + j]));
      const int64_t add = static_cast<int64_t>(sum) >> 10;
      int32_t& d = dst[y * out + x];
      d = static_cast<int32_t>(static_cast<uint32_t>(d) + static_cast<uint32_t>(add));
    }
}

// Largest s whose 2^s x 2^s luma box of 255s (and its chroma half) sums within 32 bits.
constexpr int32_t kMaxYuyvBoxShift = 12;
static_assert((uint64_t{1} << (2 * kMaxYuyvBoxShift)) * 255 <= UINT32_MAX, "box sum fits 32 bits");
static_assert((uint64_t{1} << (2 * kMaxYuyvBoxShift + 2)) * 255 > UINT32_MAX, "next box does not");

// Reflect-101 index into 0 .. n - 1 for the pyramid's 2-sample reach (n >= 5). The taps' index
// comes in 64 bits: 2 x + 2 passes the int32 range on the largest rows.
inline int32_t Reflect(int64_t j, int32_t n) {
  return static_cast<int32_t>(j < 0 ? -j : (j >= n ? 2 * (int64_t{n} - 1) - j : j));
}

// A 3 x 3 neighbourhood pass: first and last rows and columns copied, every other sample from
// its rows above (a), own (b) and below (c).
template <typename Op>
void Interior3x3(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t srcPitch, int32_t dstPitch,
                 Op op) {
  const size_t pw = static_cast<size_t>(width);
  const size_t sp = static_cast<size_t>(srcPitch), dp = static_cast<size_t>(dstPitch);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* b = RowAt(src, y, sp);
    uint8_t* o = RowAt(dst, y, dp);
    if (y == 0 || y == height - 1) {
      std::memcpy(o, b, pw);
      continue;
    }
    const uint8_t* a = b - sp;
    const uint8_t* c = b + sp;
    o[0] = b[0];
    o[width - 1] = b[width - 1];
    for (int32_t x = 1; x < width - 1; ++x) o[x] = op(a, b, c, x);
  }
}

}  // namespace

extern "C" {

int32_t mcvFilterThresholdu8(const uint8_t* src, uint8_t* dst, int32_t threshold, int32_t width, int32_t height,
                             int32_t rowLength) {
  if (!src || !dst) return MCV_ERR_NULL;
  if (rowLength < 2 || width < 2 || height < 2 || threshold < 0 || threshold > 255) return MCV_ERR_SIZE;
  const size_t n = Area(rowLength, height);
  const auto t = static_cast<uint8_t>(threshold);
  // Sample by sample: a dst that starts past its src takes the samples from the end, so that
  // none is overwritten before it is read.
  if (dst > src && Overlaps(src, n, dst, n)) {
    for (size_t i = n; i-- > 0;) dst[i] = src[i] > t ? 255 : 0;
    return MCV_OK;
  }
  for (size_t i = 0; i < n; ++i) dst[i] = src[i] > t ? 255 : 0;
  return MCV_OK;
}

int32_t mcvFilterDilate3x3u8(const uint8_t* src, uint8_t* dst, uint8_t* work, int32_t width, int32_t height) {
  if (!src || !dst || !work) return MCV_ERR_NULL;
  if (width < 2 || height < 2) return MCV_ERR_SIZE;
  MorphPasses<true>(src, dst, work, width, height);
  return MCV_OK;
}

int32_t mcvFilterErode3x3u8(const uint8_t* src, uint8_t* dst, uint8_t* work, int32_t width, int32_t height) {
  if (!src || !dst || !work) return MCV_ERR_NULL;
  if (width < 2 || height < 2) return MCV_ERR_SIZE;
  MorphPasses<false>(src, dst, work, width, height);
  return MCV_OK;
}

int32_t mcvFilterMedian3x3u8(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  if (!src || !dst) return MCV_ERR_NULL;
  if (width < 2 || height < 2) return MCV_ERR_SIZE;
  if (Overlaps(src, Area(width, height), dst, Area(width, height))) return MCV_ERR_SIZE;
  Interior3x3(src, dst, width, height, width, width,
              [](const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t x) {
                return Median9(a[x - 1], a[x], a[x + 1], b[x - 1], b[x], b[x + 1], c[x - 1], c[x], c[x + 1]);
              });
  return MCV_OK;
}

int32_t mcvFilterSobel3x3u8(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height) {
  if (!src || !dst) return MCV_ERR_NULL;
  if (width < 2 || height < 2) return MCV_ERR_SIZE;
  if (Overlaps(src, Area(width, height), dst, Area(width, height))) return MCV_ERR_SIZE;
  Interior3x3(src, dst, width, height, width, width,
              [](const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t x) {
                const int32_t gx = (a[x + 1] + 2 * b[x + 1] + c[x + 1]) - (a[x - 1] + 2 * b[x - 1] + c[x - 1]);
                const int32_t gy = (c[x - 1] + 2 * c[x] + c[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]);
                const int32_t g = Abs(gx) + Abs(gy);
                return static_cast<uint8_t>(g < 512 ? g >> 1 : 255);
              });
  return MCV_OK;
}

int32_t mcvFilterBox3x3u8(const uint8_t* src, uint8_t* dst, uint8_t* work, int32_t width, int32_t height) {
  if (!src || !dst || !work) return MCV_ERR_NULL;
  if (width < 2 || height < 2) return MCV_ERR_SIZE;
  const size_t pw = static_cast<size_t>(width);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* b = RowAt(src, y, pw);
    uint8_t* o = RowAt(work, y, pw);
    if (y == 0 || y == height - 1) {
      std::memcpy(o, b, pw);
      continue;
    }
    const uint8_t* a = b - pw;
    const uint8_t* c = b + pw;
    for (int32_t x = 0; x < width; ++x) o[x] = static_cast<uint8_t>(((a[x] + b[x] + c[x]) * 85) >> 8);
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = RowAt(work, y, pw);
    uint8_t* o = RowAt(dst, y, pw);
    o[0] = s[0];
    o[width - 1] = s[width - 1];
    for (int32_t x = 1; x < width - 1; ++x) o[x] = static_cast<uint8_t>(((s[x - 1] + s[x] + s[x + 1]) * 85) >> 8);
  }
  return MCV_OK;
}

int32_t mcvFilterBox3x3u8_2D(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t srcPitch,
                             int32_t dstPitch) {
  if (!src || !dst) return MCV_ERR_NULL;
  if (width < 2 || height < 2 || srcPitch < width || dstPitch < width) return MCV_ERR_SIZE;
  if (Overlaps(src, Span(width, height, srcPitch, 1), dst, Span(width, height, dstPitch, 1))) return MCV_ERR_SIZE;
  Interior3x3(
      src, dst, width, height, srcPitch, dstPitch, [](const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t x) {
        const int32_t sum = a[x - 1] + a[x] + a[x + 1] + b[x - 1] + b[x] + b[x + 1] + c[x - 1] + c[x] + c[x + 1];
        return static_cast<uint8_t>((sum * 28) >> 8);
      });
  return MCV_OK;
}

int32_t mcvFilterBoxYUYV(uint8_t* yuyv, uint32_t* ySums, uint32_t* uSums, uint32_t* vSums, int32_t pitch,
                         int32_t width, int32_t height, int32_t s) {
  if (!yuyv || !ySums || !uSums || !vSums) return MCV_ERR_NULL;
  if (s < 1 || (width > 0 && pitch < 2 * static_cast<int64_t>(width))) return MCV_ERR_SIZE;
  // A box of 2^s rows or columns that the plane cannot hold with a row or column to spare
  // writes nothing (2^31 and above never fits an int32 size).
  if (s > 30 || height <= (int32_t{1} << s) || width <= (int32_t{1} << s)) return MCV_OK;
  // From s = 13 a box of 255s sums past 32 bits, so the 32-bit integral images could not give
  // its mean; refuse rather than write wrapped means.
  if (s > kMaxYuyvBoxShift) return MCV_ERR_SIZE;
  const int32_t box = int32_t{1} << s, half = box >> 1;
  const int32_t cw = width >> 1;  // whole Y U Y V pairs
  const size_t yStride = static_cast<size_t>(width) + 1, cStride = static_cast<size_t>(cw) + 1;
  const size_t rowPitch = static_cast<size_t>(pitch);

  // Integral images: entry (y, x) is the sum over rows < y and columns < x; row 0 and column 0
  // are zero. Sums are unsigned, so a box difference is exact whenever the box's own sum fits.
  std::memset(ySums, 0, sizeof(uint32_t) * yStride);
  std::memset(uSums, 0, sizeof(uint32_t) * cStride);
  std::memset(vSums, 0, sizeof(uint32_t) * cStride);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = yuyv + static_cast<size_t>(y) * rowPitch;
    const uint32_t* yUp = ySums + static_cast<size_t>(y) * yStride;
    uint32_t* yRow = ySums + static_cast<size_t>(y + 1) * yStride;
    yRow[0] = 0;
    uint32_t run = 0;
    for (int32_t x = 0; x < width; ++x) {
      run += p[2 * static_cast<size_t>(x)];
      yRow[x + 1] = yUp[x + 1] + run;
    }
    const uint32_t* uUp = uSums + static_cast<size_t>(y) * cStride;
    const uint32_t* vUp = vSums + static_cast<size_t>(y) * cStride;
    uint32_t* uRow = uSums + static_cast<size_t>(y + 1) * cStride;
    uint32_t* vRow = vSums + static_cast<size_t>(y + 1) * cStride;
    uRow[0] = vRow[0] = 0;
    uint32_t runU = 0, runV = 0;
    for (int32_t q = 0; q < cw; ++q) {
      runU += p[4 * static_cast<size_t>(q) + 1];
      runV += p[4 * static_cast<size_t>(q) + 3];
      uRow[q + 1] = uUp[q + 1] + runU;
      vRow[q + 1] = vUp[q + 1] + runV;
    }
  }

  // Output (x, y) takes the box of rows y - half .. y + half - 1 and columns x - half ..
  // x + half - 1, for y in half .. height - half - 1 (and likewise x); chroma pair p takes the
  // box that starts at the even luma column 2 (p - half / 2), whose centre lies in pair p.
  const uint64_t yRound = uint64_t{1} << (2 * s - 1), cRound = uint64_t{1} << (2 * s - 2);
  const int32_t cHalf = half >> 1, cBox = half;
  const int32_t pEnd = cHalf + (width - box + 1) / 2;  // pairs p with 2 (p - cHalf) < width - box
  auto boxSum = [](const uint32_t* top, const uint32_t* bottom, int32_t x0, int32_t x1) {
    return bottom[x1] - bottom[x0] - top[x1] + top[x0];
  };
  for (int32_t y = half; y < height - half; ++y) {
    uint8_t* p = yuyv + static_cast<size_t>(y) * rowPitch;
    const uint32_t* yTop = ySums + static_cast<size_t>(y - half) * yStride;
    const uint32_t* yBottom = ySums + static_cast<size_t>(y + half) * yStride;
    for (int32_t x = half; x < width - half; ++x)
      p[2 * static_cast<size_t>(x)] = static_cast<uint8_t>((boxSum(yTop, yBottom, x - half, x + half) + yRound) >> (2 * s));
    const uint32_t* uTop = uSums + static_cast<size_t>(y - half) * cStride;
    const uint32_t* uBottom = uSums + static_cast<size_t>(y + half) * cStride;
    const uint32_t* vTop = vSums + static_cast<size_t>(y - half) * cStride;
    const uint32_t* vBottom = vSums + static_cast<size_t>(y + half) * cStride;
    for (int32_t q = cHalf; q < pEnd; ++q) {
      const int32_t q0 = q - cHalf;
      p[4 * static_cast<size_t>(q) + 1] =
          static_cast<uint8_t>((boxSum(uTop, uBottom, q0, q0 + cBox) + cRound) >> (2 * s - 1));
      p[4 * static_cast<size_t>(q) + 3] =
          static_cast<uint8_t>((boxSum(vTop, vBottom, q0, q0 + cBox) + cRound) >> (2 * s - 1));
    }
  }
  return MCV_OK;
}

int32_t mcvFilterGaussian5x5u8(const uint8_t* src, uint8_t* dst, uint8_t* work, int32_t width, int32_t height) {
  if (!src || !dst || !work) return MCV_ERR_NULL;
  if (width < 2 || height < 2) return MCV_ERR_SIZE;
  const size_t pw = static_cast<size_t>(width);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* o = RowAt(work, y, pw);
    if (y < 2 || y >= height - 2) {
      std::memcpy(o, RowAt(src, y, pw), pw);
      continue;
    }
    const uint8_t *a = RowAt(src, y - 2, pw), *b = a + pw, *c = b + pw, *d = c + pw, *e = d + pw;
    for (int32_t x = 0; x < width; ++x)
      o[x] = static_cast<uint8_t>((a[x] + e[x] + 4 * (b[x] + d[x]) + 6 * c[x]) >> 4);
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = RowAt(work, y, pw);
    uint8_t* o = RowAt(dst, y, pw);
    for (int32_t x = 0; x < 2 && x < width; ++x) o[x] = s[x], o[width - 1 - x] = s[width - 1 - x];
    for (int32_t x = 2; x < width - 2; ++x)
      o[x] = static_cast<uint8_t>((s[x - 2] + s[x + 2] + 4 * (s[x - 1] + s[x + 1]) + 6 * s[x]) >> 4);
  }
  return MCV_OK;
}

int32_t mcvFilterGaussian7x7f32(const float* src, float* dst, float* work, int32_t width, int32_t height) {
  if (!src || !dst || !work) return MCV_ERR_NULL;
  if (width < 6 || height < 6) return MCV_ERR_SIZE;
  Gauss7Vertical(src, work, width, height);
  Gauss7Horizontal<float>(work, dst, width, height);
  return MCV_OK;
}

int32_t mcvFilterGaussian7x7u16(const uint16_t* src, uint16_t* dst, uint16_t* work, int32_t width, int32_t height) {
  if (!src || !dst || !work) return MCV_ERR_NULL;
  if (width < 6 || height < 6) return MCV_ERR_SIZE;
  Gauss7Vertical(src, work, width, height);
  Gauss7Horizontal<uint16_t>(work, dst, width, height);
  return MCV_OK;
}

int32_t mcvFilterGaussian7x7f32_2D(const float* src, float* dst, int32_t width, int32_t height) {
  if (!src || !dst) return MCV_ERR_NULL;
  if (width < 6 || height < 6) return MCV_ERR_SIZE;
  if (Overlaps(src, Area(width, height) * sizeof *src, dst, Area(width, height) * sizeof *dst)) return MCV_ERR_SIZE;
  Gauss7x7OnePass(src, dst, width, height);
  return MCV_OK;
}

int32_t mcvFilterGaussian7x7u16_2D(const uint16_t* src, uint16_t* dst, int32_t width, int32_t height) {
  if (!src || !dst) return MCV_ERR_NULL;
  if (width < 6 || height < 6) return MCV_ERR_SIZE;
  if (Overlaps(src, Area(width, height) * sizeof *src, dst, Area(width, height) * sizeof *dst)) return MCV_ERR_SIZE;
  Gauss7x7OnePass(src, dst, width, height);
  return MCV_OK;
}

int32_t mcvConv_32_5_i32(const int32_t* src, int32_t* dst, const int32_t* kernel) {
  if (!src || !dst || !kernel) return MCV_ERR_NULL;
  ValidConv5<32>(src, dst, kernel);
  return MCV_OK;
}

int32_t mcvConv_14_5_i32(const int32_t* src, int32_t* dst, const int32_t* kernel) {
  if (!src || !dst || !kernel) return MCV_ERR_NULL;
  ValidConv5<14>(src, dst, kernel);
  return MCV_OK;
}

int32_t mcvPyrDownGauss5x5u8c1(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height, int32_t srcPitch,
                               uint8_t* work, int32_t dstPitch) {
  if (!src || !dst || !work) return MCV_ERR_NULL;
  // Halves rounded up without the + 1 that would overflow at the largest int32 size.
  const int32_t ow = (width >> 1) + (width & 1), oh = (height >> 1) + (height & 1);
  if (width < 5 || height < 5 || srcPitch < width || dstPitch < ow) return MCV_ERR_SIZE;
  const size_t sp = static_cast<size_t>(srcPitch), dp = static_cast<size_t>(dstPitch), wp = static_cast<size_t>(ow);
  // Horizontal pass over every source row into work (ow x height), then the vertical pass
  // over every second work row into dst.
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = RowAt(src, y, sp);
    uint8_t* o = RowAt(work, y, wp);
    auto at = [&](int64_t j) -> uint32_t { return s[Reflect(j, width)]; };
    o[0] = static_cast<uint8_t>((6 * at(0) + 8 * at(1) + 2 * at(2) + 8) >> 4);
    const int32_t inner = (width - 3) / 2 + 1;  // outputs whose 5 taps are all inside the row
    for (int32_t x = 1; x < inner; ++x) {
      const uint8_t* c = s + 2 * x;
      o[x] = static_cast<uint8_t>((c[-2] + 4 * c[-1] + 6 * c[0] + 4 * c[1] + c[2] + 8) >> 4);
    }
    for (int32_t x = inner; x < ow; ++x) {
      const int64_t c = 2 * int64_t{x};
      o[x] = static_cast<uint8_t>((at(c - 2) + 4 * at(c - 1) + 6 * at(c) + 4 * at(c + 1) + at(c + 2) + 8) >> 4);
    }
  }
  for (int32_t y = 0; y < oh; ++y) {
    const int64_t c = 2 * int64_t{y};
    const uint8_t* r0 = RowAt(work, Reflect(c - 2, height), wp);
    const uint8_t* r1 = RowAt(work, Reflect(c - 1, height), wp);
    const uint8_t* r2 = RowAt(work, static_cast<int32_t>(c), wp);
    const uint8_t* r3 = RowAt(work, Reflect(c + 1, height), wp);
    const uint8_t* r4 = RowAt(work, Reflect(c + 2, height), wp);
    uint8_t* o = RowAt(dst, y, dp);
    for (int32_t x = 0; x < ow; ++x)
      o[x] = static_cast<uint8_t>((r0[x] + 4 * r1[x] + 6 * r2[x] + 4 * r3[x] + r4[x] + 8) >> 4);
  }
  return MCV_OK;
}

}  // extern "C"
