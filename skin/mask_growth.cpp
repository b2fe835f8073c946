// All-skin growth: a soft 4 x 16 x 16 YUV histogram learnt from the face masks raises every
// pixel of a frequent skin colour; then islands of little total weight are removed.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "skin/qdm_internal.h"

namespace {

// Scores colours against histograms weighted by mask values, and in a separate pass erases faint
// islands. Growth copies the face mask into dst, raises dst from a first histogram and writes the
// result back over the caller's faceMask. It then learns a mask histogram and a background
// histogram from that and raises dst by their ratio. Colours are added softly over neighbouring
// bins but looked up in one hard bin. The island pass works inside rcValid, which growth widens to
// the whole plane only when its second stage runs.
constexpr int64_t kHistoLen = 1024;

// Takes the top 2 bits of Y and the top 4 of U and V, so the index stays within 0 to 1023. Colour
// 0x8090A0 gives 256 * 2 + 16 * 9 + 10 = 666.
inline int64_t hard_bin(uint32_t c) { return 256 * ((c >> 22) & 3) + 16 * ((c >> 12) & 15) + ((c >> 4) & 15); }

struct Axis {
  int64_t bin[2];
  int64_t weight[2];
  bool use[2];
};

Axis axis(int v, int half) {
  const int full = 2 * half;
  // B is the bin edge nearest to v; c0 and c1 are the bin centres on either side. For v = 100 and
  // half = 32, B is 128 and the centres are 96 and 160, so bins 1 and 2 get weights 60 and 4.
  const int B = (v + half) & ~(full - 1);
  const int c0 = B - half, c1 = B + half;
  Axis a;
  a.bin[0] = c0 / full, a.bin[1] = c1 / full;
  a.weight[0] = c1 - v, a.weight[1] = v - c0;
  // Near the ends of the range one centre falls outside; its share is dropped, not moved to the
  // other bin. With half = 32, v = 10 keeps only 42 of 64.
  a.use[0] = c0 > 0, a.use[1] = c1 < 256;
  return a;
}

}  // namespace

extern "C" {

int64_t DM31SkinMaskHistoLen(void) { return kHistoLen; }

int64_t DM31SkinHistoSpread(uint32_t colour, int64_t* histogram, uint64_t weight) {
  const Axis Y = axis((colour >> 16) & 0xFF, 32), U = axis((colour >> 8) & 0xFF, 8), V = axis(colour & 0xFF, 8);
  int64_t best = 0;
  for (int a = 0; a < 2; ++a) {
    if (!Y.use[a]) continue;
    for (int b = 0; b < 2; ++b) {
      if (!U.use[b]) continue;
      for (int c = 0; c < 2; ++c) {
        if (!V.use[c]) continue;
        int64_t& h = histogram[256 * Y.bin[a] + 16 * U.bin[b] + V.bin[c]];
        // The axis weights sum to 64, 16 and 16, so the products sum to 1 << 14 and the shift
        // restores the scale of weight. Each share is truncated by itself, so a weight of 1 split
        // over several bins adds nothing.
        h += static_cast<int64_t>(weight * static_cast<uint64_t>(Y.weight[a] * U.weight[b] * V.weight[c]) >> 14);
        best = std::max(best, h);
      }
    }
  }
  // This is the highest cell touched by this colour, not the peak of the table. Cells only grow,
  // so the maximum over the calls since clearing is that peak.
  return best;
}

int32_t DM31SkinMaskFromFaceMask(MHandle hMemMgr, const DM31_IMG* image, DM31_MASK* faceMask, int64_t* outHistogram,
                                 DM31_MASK* dst, int64_t sx, int64_t sy) {
  if (!image) return DM31_ERR_ARG;
  if (image->u32Format == DM31_FMT_YUV420VU) return DM31_ERR_FORMAT;
  if (!faceMask || !dst || !faceMask->pu8Data || !dst->pu8Data) return DM31_ERR_ARG;
  const int64_t bytes = kHistoLen * int64_t{sizeof(int64_t)};
  auto* H1 = static_cast<int64_t*>(DM31JMemAlloc(hMemMgr, bytes));
  auto* H2 = static_cast<int64_t*>(DM31JMemAlloc(hMemMgr, bytes));
  if (!H1 || !H2) {
    DM31JMemFree(hMemMgr, H1);
    DM31JMemFree(hMemMgr, H2);
    return DM31_ERR_MEMORY;
  }
  std::memset(H1, 0, bytes);
  std::memset(H2, 0, bytes);
  // A size mismatch ends up in rc: both stages are skipped, but the histograms are still freed.
  int32_t rc = DM31MaskCpy(faceMask, dst);
  const int64_t w = dst->i64Width, h = dst->i64Height;
  // A step that takes the position past 64 bits lands outside every image, where pixels read 0.
  auto at = [](int64_t v, int64_t step) {
    int64_t r;
    if (__builtin_mul_overflow(v, step, &r)) r = (step < 0) ? INT64_MIN : INT64_MAX;
    return r;
  };
  auto colour = [&](int64_t x, int64_t y) { return DM31ImgGetPixel(image, at(x, sx), at(y, sy)); };
  auto fm = [&](int64_t x, int64_t y) -> uint8_t& { return faceMask->pu8Data[y * faceMask->i64Pitch + x]; };
  auto dm = [&](int64_t x, int64_t y) -> uint8_t& { return dst->pu8Data[y * dst->i64Pitch + x]; };
  int64_t M = 0;
  if (rc == 0)
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x)
        if (const uint8_t m = fm(x, y); m > 0) M = std::max(M, DM31SkinHistoSpread(colour(x, y), H1, m));
  if (rc == 0 && M > 0) {
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        // M is the peak of H1, so v runs from 0 to 255; a bin at a quarter of the peak gives 63
        // and is ignored.
        const int64_t v = H1[hard_bin(colour(x, y))] * 255 / M;
        if (v > 64 && v > dm(x, y)) dm(x, y) = static_cast<uint8_t>(std::min<int64_t>(v, 255));
      }
    DM31MaskCpy(dst, faceMask);
    std::memset(H1, 0, bytes);
    int64_t S0 = 0, S1 = 0, M0 = 0, M1 = 0;
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        const uint8_t m = fm(x, y);
        const uint32_t c = colour(x, y);
        S1 += m, S0 += 255 - m;
        M1 = std::max(M1, DM31SkinHistoSpread(c, H1, m));
        M0 = std::max(M0, DM31SkinHistoSpread(c, H2, 255u - m));
      }
    // Sums of at least 256 and nonzero peaks keep the divisors below from being zero.
    if (M1 > 0 && M0 > 0 && (S0 >> 8) >= 1 && (S1 >> 8) >= 1) {
      // The ratio is held in 1/256 units. With shifted sums 100 and 400, M0 = 2000 and M1 = 1000,
      // r is 128; a bin with 300 in H1 and 200 in H2 then scores 192.
      const float rf = static_cast<float>(S1 >> 8) / static_cast<float>(S0 >> 8) *
                       (static_cast<float>(M0) / static_cast<float>(M1)) * 256.0f;
      const auto r = static_cast<__int128>(rf);
      for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
          const int64_t b = hard_bin(colour(x, y));
          uint8_t& d = dm(x, y);
          // A bin without background weight cannot be divided by; its pixels get at least 180,
          // whatever H1 holds.
          if (H2[b] == 0) {
            d = std::max<uint8_t>(d, 180);
            continue;
          }
          // 128-bit product, saturated: counts times the ratio can pass 64 bits on large masks.
          const __int128 v = static_cast<__int128>(H1[b]) * r / H2[b];
          if (v > d) d = static_cast<uint8_t>(v > 255 ? 255 : static_cast<int>(v));
        }
      dst->rcValid = QVL_RECT{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
      // The caller receives the second-stage mask histogram; outHistogram stays untouched if that
      // stage is skipped.
      if (outHistogram) std::memcpy(outHistogram, H1, bytes);
    }
  }
  DM31JMemFree(hMemMgr, H1);
  DM31JMemFree(hMemMgr, H2);
  return rc;
}

int32_t DM31RemoveSmallAreaMask(MHandle hMemMgr, DM31_MASK* m) {
  if (!m || !m->pu8Data) return DM31_ERR_ARG;
  QVL_RECT rc = m->rcValid;
  DM31RectTrim(&rc, 0, 0, m->i64Width, m->i64Height);  // a host rectangle may pass the plane
  const int64_t w = rc.right - rc.left, h = rc.bottom - rc.top;
  if (w <= 0 || h <= 0) return 0;
  const int64_t mp = (w + 3) & ~int64_t{3};
  auto* mark = static_cast<uint8_t*>(DM31JMemAlloc(hMemMgr, mp * h));
  if (!mark) return DM31_ERR_MEMORY;
  const int64_t cap = w * h;
  auto* stack = static_cast<int32_t*>(DM31JMemAlloc(hMemMgr, cap * 2 * int64_t{sizeof(int32_t)}));
  if (!stack) {
    DM31JMemFree(hMemMgr, mark);
    return DM31_ERR_MEMORY;
  }
  std::memset(mark, 0, static_cast<size_t>(mp * h));
  auto val = [&](int64_t x, int64_t y) -> uint8_t& { return m->pu8Data[(y + rc.top) * m->i64Pitch + x + rc.left]; };
  auto mk = [&](int64_t x, int64_t y) -> uint8_t& { return mark[y * mp + x]; };
  for (int64_t sy = 0; sy < h; ++sy)
    for (int64_t sx = 0; sx < w; ++sx) {
      if (val(sx, sy) == 0 || mk(sx, sy) != 0) continue;
      int64_t n = 0, sum = 0, l = sx, r = sx, t = sy, b = sy;
      stack[0] = static_cast<int32_t>(sx), stack[1] = static_cast<int32_t>(sy), n = 1;
      while (n > 0) {
        --n;
        const int64_t x = stack[2 * n], y = stack[2 * n + 1];
        // Several neighbours can push a pixel before it is popped; later copies are dropped here
        // so that its value is summed once.
        if (mk(x, y) != 0) continue;
        mk(x, y) = 255;
        sum += val(x, y);
        l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
        // Each push checks the room left, so the stack never overruns.
        auto push = [&](int64_t px, int64_t py) {
          if (n < cap && mk(px, py) == 0 && val(px, py) != 0)
            stack[2 * n] = static_cast<int32_t>(px), stack[2 * n + 1] = static_cast<int32_t>(py), ++n;
        };
        if (x > 0) push(x - 1, y);
        if (x + 1 < w) push(x + 1, y);
        if (y > 0) push(x, y - 1);
        if (y + 1 < h) push(x, y + 1);
      }
      for (int64_t y = t; y <= b; ++y)
        for (int64_t x = l; x <= r; ++x) {
          // Summed mask value decides, not area: seven linked pixels at 255 make 1785 and are
          // zeroed, eight make 2040 and stay.
          if (mk(x, y) == 255 && sum < 2040) val(x, y) = 0;
          mk(x, y) = 128;
        }
    }
  DM31JMemFree(hMemMgr, stack);
  DM31JMemFree(hMemMgr, mark);
  return 0;
}

}  // extern "C"
