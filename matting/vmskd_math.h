// The matting library's own numeric functions: table-driven trigonometry, series exp/log,
// an integer square root and logarithm. Kept in a namespace so that the short names stay
// private to the library.
#pragma once

#include <cstdint>

namespace nce::vmskd {

inline constexpr float kPi = 3.1415927f;

// Floor of the square root, digit by digit, in any unsigned width.
template <class U>
U DigitSqrt(U n) {
  U op = n, res = 0, one = U{1} << (8 * sizeof(U) - 2);
  while (one > op) one >>= 2;
  while (one != 0) {
    if (op >= res + one) {
      op -= res + one;
      res = (res >> 1) + one;
    } else {
      res >>= 1;
    }
    one >>= 2;
  }
  return res;
}

uint32_t LSQRT(uint32_t n);
float FSQRT(float x);
float FSIN(float x);
float FCOS(float x);
float FACOS(float x);
float FATAN(float x);
float FEXP(float x);
float FLOG(float x);
float LLOG(int64_t n);
uint32_t RANDOM(uint32_t* seed);

}  // namespace nce::vmskd
