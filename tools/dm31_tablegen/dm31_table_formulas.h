// The formulas of the retouching core's math tables, shared by the generator and its test.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace dm31gen {

// floor(1024 cos(i/4 degrees)); exact products (i = 0, 240, 360) are not lost to rounding.
inline int cos1024(int i) {
  const long double pi = 3.141592653589793238462643383279502884L;
  const long double v = 1024.0L * std::cos(static_cast<long double>(i) / 4.0L * pi / 180.0L);
  const long double r = std::round(v);
  if (std::fabs(v - r) < 1e-9L) return static_cast<int>(r);
  return static_cast<int>(std::floor(v));
}

// A value printed with 6 decimals: the text goes into the generated source as it is.
inline std::string six(double v) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

inline std::vector<std::string> exp_e0() {
  std::vector<std::string> t;
  for (int n = 0; n <= 88; ++n) t.push_back(six(static_cast<float>(std::exp(static_cast<double>(n)))));
  t.push_back(six(0.0));
  return t;
}
inline std::vector<std::string> exp_e1() {
  std::vector<std::string> t;
  for (int i = 0; i <= 4096; ++i) t.push_back(six(static_cast<float>(std::exp(i / 4096.0))));
  return t;
}
inline std::vector<std::string> exp_e2() {
  std::vector<std::string> t;
  for (int j = 0; j <= 256; ++j) t.push_back(six(static_cast<float>(std::exp(j / 1048576.0))));
  return t;
}
inline std::vector<std::string> log_l1() {
  std::vector<std::string> t;
  for (int i = 0; i <= 4096; ++i) t.push_back(six(std::log1p(i / 4096.0)));
  return t;
}
inline std::vector<std::string> log_l2() {
  std::vector<std::string> t;
  for (int j = 0; j <= 1024; ++j) t.push_back(six(std::log1p(j / 4194304.0)));
  return t;
}
// round(16 exp(-i/16))
inline int nl_weight(int i) { return static_cast<int>(std::lround(16.0 * std::exp(-i / 16.0))); }

}  // namespace dm31gen
