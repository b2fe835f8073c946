// The seeded generator of the random sweeps: the same seed gives the same rounds on every
// machine, so a failure names a round that can be run again.
#pragma once

#include <cstdint>

class SweepRandom {
 public:
  explicit SweepRandom(uint32_t seed) : state_(seed) {}
  // A whole number in [lo, hi].
  int operator()(int lo, int hi) {
    state_ = state_ * 1664525u + 1013904223u;
    return lo + static_cast<int>((state_ >> 8) % static_cast<uint32_t>(hi - lo + 1));
  }

 private:
  uint32_t state_;
};
