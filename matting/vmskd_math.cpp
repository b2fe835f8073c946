// Numeric functions of the matting library. Every fused step is written as std::fma so that
// x86-64 and AArch64 round the same way (the build forbids implicit contraction).
#include "matting/vmskd_math.h"

#include <bit>
#include <cmath>

#include "norvale/vmskd.h"

namespace nce::vmskd {

uint32_t LSQRT(uint32_t n) { return DigitSqrt(n); }

float FSQRT(float x) {
  // Two bit-level guesses (root and inverse root) averaged, then three Heron steps.
  const uint32_t h = std::bit_cast<uint32_t>(x) >> 1;
  const float a = std::bit_cast<float>(h + 0x1FBCF800u);
  const float b = std::bit_cast<float>(0x5F3759DFu - h);
  float s = std::fma(x, b, a) * 0.5f;
  for (int i = 0; i < 3; ++i) s = (s + x / s) * 0.5f;
  return s;
}

namespace {
int quarterIndex(float deg) { return static_cast<int>(static_cast<double>(deg * 4.0f) + 0.5); }
}  // namespace

float FSIN(float x) {
  float deg = x * 180.0f / kPi;
  if (!std::isfinite(deg)) return 0.0f;
  // fmod is exact, so below 2^27 degrees (where each subtraction of 360 is exact too) this is
  // the stepwise reduction, including its stop at 360 for a positive multiple; far beyond, the
  // steps no longer change the float and would never end.
  if (deg > 360.0f) {
    deg = std::fmod(deg, 360.0f);
    if (deg == 0.0f) deg = 360.0f;
  } else if (deg < 0.0f) {
    deg = std::fmod(deg, 360.0f);
    if (deg < 0.0f) deg += 360.0f;
  }
  if (deg == 180.0f || deg == 0.0f) return 0.0f;
  if (deg == 90.0f) return 1.0f;
  if (deg == 270.0f) return -1.0f;
  const uint16_t* S = g_VMSKD_wSIN1024;
  if (deg <= 90.0f) return S[quarterIndex(deg)] / 1024.0f;
  if (deg <= 180.0f) return S[quarterIndex(180.0f - deg)] / 1024.0f;
  if (deg <= 270.0f) return -(S[quarterIndex(deg - 180.0f)] / 1024.0f);
  return -(S[quarterIndex(360.0f - deg)] / 1024.0f);
}

float FCOS(float x) {
  const float s = FSIN(x);
  const float c = FSQRT(std::fma(-s, s, 1.0f));
  // Whole degrees toward zero, reduced in double: exact, and no int overflow for large angles.
  const double d = std::trunc(static_cast<double>(x * 180.0f / kPi));
  const double m = std::isfinite(d) ? std::fmod(std::fabs(d), 360.0) : 0.0;
  return (m >= 91 && m <= 269) ? -c : c;
}

float FACOS(float x) {
  // Outside [-1, 1] the angle is the end of the range; the table index of a large |x| would not
  // fit the search's integer.
  if (x > 1.0f) return 0.0f;
  if (x < -1.0f) return kPi;
  const uint16_t* T = g_VMSKD_wCOS1024;
  const float a = x > 0.0f ? x : -x;
  const int t = static_cast<int>(static_cast<double>(a * 1024.0f) + 0.5);
  int lo = 0, hi = 359, ans = -1;
  while (hi > lo + 1) {
    const int mid = (lo + hi) >> 1;
    const int c = T[mid];
    if (t == c) {
      ans = mid;
      break;
    }
    if (t > c) {
      if (t < T[mid - 1]) {
        lo = mid - 1;
        hi = mid;
        break;
      }
      hi = mid;
    } else {
      if (t > T[mid + 1]) {
        lo = mid;
        hi = mid + 1;
        break;
      }
      lo = mid;
    }
  }
  if (ans < 0) ans = (T[lo] - t > t - T[hi]) ? hi : lo;
  float deg = ans * 0.25f;
  if (x < 0.0f) deg = 180.0f - deg;
  return deg * kPi / 180.0f;
}

float FATAN(float x) {
  const float r = FACOS(1.0f / FSQRT(std::fma(x, x, 1.0f)));
  return x < 0.0f ? -r : r;
}

float FEXP(float x) {
  float r = 1.0f;
  if (x > 1.0f) {
    const int n = static_cast<int>(x);
    for (int i = 0; i < n; ++i) r = static_cast<float>(static_cast<double>(r) * 2.718281828459);
    x -= static_cast<float>(n);
  } else if (x < -1.0f) {
    const int n = static_cast<int>(x);
    for (int i = 0; i < -n; ++i) r = static_cast<float>(static_cast<double>(r) * 0.367879441171);
    x -= static_cast<float>(n);
  }
  float s = 1.0f + x, term = x;
  for (int k = 2; k <= 9; ++k) {
    term = term * (x / static_cast<float>(k));
    if (k <= 8) s += term;
  }
  return s * r;
}

float FLOG(float x) {
  if (!(x > 0.0f)) return 0.0f;
  int k = 0;
  while (x >= 65536.0f) {
    x = x * (1.0f / 65536.0f);
    k += 16;
  }
  if (x >= 256.0f) { x = x / 256.0f; k += 8; }
  if (x >= 16.0f) { x = x / 16.0f; k += 4; }
  if (x >= 4.0f) { x = x / 4.0f; k += 2; }
  if (x >= 2.0f) { x = x / 2.0f; k += 1; }
  while (x < 1.0f) {
    x = x * 2.0f;
    k -= 1;
  }
  const float f = x - 1.0f;
  float s = 0.0f;
  if (f != 0.0f) {
    float p = f;
    for (int i = 1; i <= 9; ++i) {
      const float t = p / static_cast<float>(i);
      s = (i & 1) ? s + t : s - t;
      p = p * f;
    }
  }
  return static_cast<float>(std::fma(static_cast<double>(k), 0.69314718056, static_cast<double>(s)));
}

float LLOG(int64_t n) {
  if (n < 2) return 0.0f;
  // The smallest k >= 1 with n <= 2^k; counted without forming 2^k, which has no 64-bit
  // form above 2^62.
  const int k = static_cast<int>(std::bit_width(static_cast<uint64_t>(n - 1)));
  const int64_t idx = k <= 12 ? n * (int64_t{1} << (13 - k)) - 4096 : (n >> (k - 13)) - 4096;
  return static_cast<float>(std::fma(static_cast<double>(k - 1), 0.693147, g_VMSKD_dLN4096[idx]));
}

uint32_t RANDOM(uint32_t* seed) {
  const uint32_t s1 = *seed * 1103515245u + 12345u;
  const uint32_t s2 = s1 * 1103515245u + 12345u;
  const uint32_t s3 = s2 * 1103515245u + 12345u;
  *seed = s3;
  return ((s1 >> 16) & 0x7FFu) << 20 | ((s2 >> 16) & 0x3FFu) << 10 | ((s3 >> 16) & 0x3FFu);
}

}  // namespace nce::vmskd
