// Single-precision maths of the core from compiled-in tables, and 64-bit integers from halves.
// Operation order and the two fused multiply-adds are part of the results.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "retouch_core/dm31_internal.h"

namespace {

inline uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
inline float float_of(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

constexpr float kPi = 3.1415927f;

}  // namespace

extern "C" {

float DM31FSQRT(float x) {
  if (!(static_cast<double>(x) >= 1e-6)) return 0.0f;  // also NaN
  const uint32_t h = bits_of(x) >> 1;
  const float a = float_of(h + 0x1FBCF800u);
  const float b = float_of(0x5F3759DFu - h);
  float s = std::fma(x, b, a) * 0.5f;
  for (int k = 0; k < 3; ++k) s = (s + x / s) * 0.5f;
  return s;
}

float DM31FACOS(float x) {
  if (x != x) return x;
  if (x > 1.0f) return 0.0f;
  if (x < -1.0f) return kPi;
  const float a = x > 0 ? x : -x;
  const int t = static_cast<int>(static_cast<double>(a * 1024.0f) + 0.5);
  const uint16_t* T = g_DM_wCOS1024;
  int lo = 0, hi = 359, answer = -1;
  while (hi > lo + 1) {
    const int mid = (lo + hi) >> 1, c = T[mid];
    if (t == c) {
      answer = mid;
      break;
    }
    if (t > c) {
      if (t < T[mid - 1]) {
        lo = mid - 1, hi = mid;
        break;
      }
      hi = mid;
    } else {
      if (t > T[mid + 1]) {
        lo = mid, hi = mid + 1;
        break;
      }
      lo = mid;
    }
  }
  if (answer < 0) answer = (T[lo] - t > t - T[hi]) ? hi : lo;
  float deg = static_cast<float>(answer) * 0.25f;
  if (x < 0) deg = 180.0f - deg;
  return deg * kPi / 180.0f;
}

float DM31FATAN(float x) {
  // past about 1.8e19 the square overflows and the root of infinity would be NaN; the cosine
  // of such an angle is 0 as far as the table can tell
  const float q = std::fma(x, x, 1.0f);
  const float r = DM31FACOS(std::isinf(q) ? 0.0f : 1.0f / DM31FSQRT(q));
  return x < 0 ? -r : r;
}

float DM31FEXP(float x) {
  if (x != x) return x;
  if (x < -88.0f) return 0.0f;
  const bool neg = x < 0;
  float a = neg ? -x : x;
  if (a >= 89.0f) return HUGE_VALF;  // beyond the table (and beyond float range)
  const double* E0 = DM31_ExpTables.E0;
  const double* E1 = DM31_ExpTables.E1;
  const double* E2 = DM31_ExpTables.E2;
  double r;
  if (a <= 1.0f) {
    const int i = static_cast<int>(a * 4096.0f);
    const int j = static_cast<int>(a * 1048576.0f) - 256 * i;
    r = E1[i] * E2[j];
  } else {
    const int n = static_cast<int>(a);
    const float f = a - static_cast<float>(n);
    const int i = static_cast<int>(f * 4096.0f);
    const int j = static_cast<int>(f * 1048576.0f) - 256 * i;
    r = E0[n] * E1[i] * E2[j];
  }
  const float rf = static_cast<float>(r);
  return neg ? 1.0f / rf : rf;
}

float DM31FLOG(float x) {
  if (x != x || x < 0) return NAN;
  if (x == 0) return -HUGE_VALF;
  // The table covers [2^-30, 2^30]; outside it the result saturates.
  x = std::min(std::max(x, 9.3132257e-10f), 1073741824.0f);
  float f;
  int e;
  if (x >= 1.0f) {
    int k = 0;
    while (k < 30 && static_cast<float>(int64_t{1} << (k + 1)) < x) ++k;
    f = x / static_cast<float>(int64_t{1} << k) - 1.0f;
    e = k;
  } else {
    int k = 1;
    while (k < 30 && x * static_cast<float>(int64_t{1} << k) < 1.0f) ++k;
    f = x * static_cast<float>(int64_t{1} << k) - 1.0f;
    e = -k;
  }
  const float u = f * 4096.0f;
  const int i = std::min(4096, static_cast<int>(u));
  const float r = u - static_cast<float>(i);
  const int j = std::min(1024, std::max(0, static_cast<int>((r * 1024.0f) / (f + 1.0f))));
  return static_cast<float>(DM31_LogTables.L1[i] + DM31_LogTables.L2[j] + e * 0.693147);
}

float DM31FPOW(float x, float y) {
  if (x == 0) return 0.0f;
  if (y == 0) return 1.0f;
  if (x > 0) return DM31FEXP(y * DM31FLOG(x));
  // n = the integer part of y, one factor at a time. Once the product is 0 or an infinity, or
  // the base has magnitude 1, further factors change only its sign.
  const float ty = std::trunc(y);
  const bool inv = ty < 0;
  const float m = inv ? -ty : ty;
  const float base = inv ? 1.0f / x : x;
  // Floats from 2^24 on are even integers: the limit of the product follows from |base| alone.
  // (Multiplying it out could stall short of 0, where a factor just below 1 rounds back.)
  if (!(m < 16777216.0f)) {
    const float a = std::fabs(base);
    return a < 1.0f ? 0.0f : (a > 1.0f ? HUGE_VALF : 1.0f);
  }
  const int64_t n = static_cast<int64_t>(m);
  float r = 1.0f;
  for (int64_t k = 0; k < n; ++k) {
    r *= base;
    if (r == 0.0f || std::isinf(r) || std::fabs(base) == 1.0f) {
      if (base < 0 && ((n - k - 1) & 1)) r = -r;
      break;
    }
  }
  return r;
}

void DM31BigNum_InitFrom32(int32_t v, DM31_BIGNUM* out) {
  if (!out) return;
  out->u32Low = static_cast<uint32_t>(v);
  out->i32High = v < 0 ? -1 : 0;
}

namespace {
inline int64_t to64(const DM31_BIGNUM& b) {
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(b.i32High)) << 32) | b.u32Low);
}
inline void from64(uint64_t v, DM31_BIGNUM* o) {
  o->u32Low = static_cast<uint32_t>(v);
  o->i32High = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
}
inline int32_t sign_of(const DM31_BIGNUM& b) { return to64(b) < 0 ? -1 : (to64(b) > 0 ? 1 : 0); }
}  // namespace

uint32_t DM31BigNum_Shr(const DM31_BIGNUM* in, int32_t n, DM31_BIGNUM* out) {
  if (!in || !out || n < 1 || n > 31) return in ? in->u32Low : 0;
  const uint32_t hi = static_cast<uint32_t>(in->i32High);
  const uint32_t lo = (hi << (32 - n)) | (in->u32Low >> n);
  out->u32Low = lo;
  out->i32High = static_cast<int32_t>(hi >> n);
  return lo;
}

int32_t DM31BigNumAdd(const DM31_BIGNUM* a, const DM31_BIGNUM* b, DM31_BIGNUM* out) {
  if (!a || !b || !out) return 0;
  const uint32_t lo = a->u32Low + b->u32Low;
  const uint32_t carry = lo < a->u32Low ? 1u : 0u;
  out->i32High = static_cast<int32_t>(static_cast<uint32_t>(a->i32High) + static_cast<uint32_t>(b->i32High) + carry);
  out->u32Low = lo;
  return sign_of(*out);
}

int32_t DM31BigNumSub(const DM31_BIGNUM* a, const DM31_BIGNUM* b, DM31_BIGNUM* out) {
  if (!a || !b || !out) return 0;
  const uint32_t borrow = a->u32Low < b->u32Low ? 1u : 0u;
  out->u32Low = a->u32Low - b->u32Low;
  out->i32High = static_cast<int32_t>(static_cast<uint32_t>(a->i32High) - static_cast<uint32_t>(b->i32High) - borrow);
  return sign_of(*out);
}

int32_t DM31BigNumAbs(const DM31_BIGNUM* a, DM31_BIGNUM* out) {
  if (!a || !out) return 10;
  const int64_t v = to64(*a);
  from64(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), out);
  return 10;
}

int32_t DM31BigNumMulU32(uint32_t a, uint32_t b, DM31_BIGNUM* out) {
  if (!out) return 10;
  from64(uint64_t{a} * b, out);
  return 10;
}

int32_t DM31BigNumsignedMul(const DM31_BIGNUM* a, const DM31_BIGNUM* b, DM31_BIGNUM* out) {
  if (!a || !b || !out) return -10;
  DM31_BIGNUM ua, ub;
  DM31BigNumAbs(a, &ua);
  DM31BigNumAbs(b, &ub);
  if (ua.i32High != 0 && ub.i32High != 0) return -10;
  const uint64_t ll = uint64_t{ua.u32Low} * ub.u32Low;
  const uint64_t cross = uint64_t{static_cast<uint32_t>(ua.i32High)} * ub.u32Low +
                         uint64_t{static_cast<uint32_t>(ub.i32High)} * ua.u32Low;
  if (cross > 0xFFFFFFFFull) return -10;
  uint64_t r = ll + (cross << 32);
  if (r < ll) return -10;
  // the magnitude must also fit the signed result: up to 2^63 - 1, or 2^63 when negative
  const bool negative = (to64(*a) < 0) != (to64(*b) < 0);
  if (r > (negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX})) return -10;
  if (negative) r = 0 - r;
  from64(r, out);
  return 10;
}

}  // extern "C"
