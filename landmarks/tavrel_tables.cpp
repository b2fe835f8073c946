// Fixed tables of the base library, computed at compile time from their defining formulas.
#include <array>

#include "landmarks/tavrel_imgproc.h"

namespace tvl {
namespace {

// ln(x) for x >= 1 in long double: x = m * 2^k with m in [1, 2), then the atanh series of m.
constexpr long double ConstLn(long double x) {
  constexpr long double kLn2 = 0.693147180559945309417232121458176568L;
  int k = 0;
  while (x >= 2.0L) {
    x /= 2.0L;
    ++k;
  }
  const long double z = (x - 1.0L) / (x + 1.0L);
  const long double z2 = z * z;
  long double term = z, sum = 0.0L;
  for (int n = 1; n < 200; n += 2) {
    sum += term / n;
    term *= z2;
  }
  return 2.0L * sum + k * kLn2;
}

constexpr std::array<int32_t, 256> MakeLogTab() {
  std::array<int32_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<int32_t>(ConstLn(1.0L + i) * 1048576.0L);
  return t;
}

constexpr std::array<int32_t, 256> kLog = MakeLogTab();
static_assert(kLog[0] == 0 && kLog[1] == 726817 && kLog[255] == 5814539);

}  // namespace

#define TAB16(f, b) f(b), f(b + 1), f(b + 2), f(b + 3), f(b + 4), f(b + 5), f(b + 6), f(b + 7), f(b + 8), f(b + 9), \
                    f(b + 10), f(b + 11), f(b + 12), f(b + 13), f(b + 14), f(b + 15)
#define TAB256(f) TAB16(f, 0), TAB16(f, 16), TAB16(f, 32), TAB16(f, 48), TAB16(f, 64), TAB16(f, 80), TAB16(f, 96), \
                  TAB16(f, 112), TAB16(f, 128), TAB16(f, 144), TAB16(f, 160), TAB16(f, 176), TAB16(f, 192),       \
                  TAB16(f, 208), TAB16(f, 224), TAB16(f, 240)
#define SQR(v) ((v) * (v))
#define LOGV(v) kLog[v]
#define SAT256(v) SAT((v) + 256)
#define SAT512(v) SAT((v) + 512)
const int32_t iqmfb_qf8x32fSqrTab[256] = {TAB256(SQR)};
const int32_t qfLogTab[256] = {TAB256(LOGV)};
#define SAT(v) static_cast<uint8_t>((v) < 256 ? 0 : ((v) > 511 ? 255 : (v) - 256))
// Index v + 256 clamps v in -256..512 to 0..255.
const uint8_t iqfSaturate8u[769] = {TAB256(SAT), TAB256(SAT256), TAB256(SAT512), 255};
#undef SAT
#undef LOGV
#undef SQR

}  // namespace tvl
