// Work sharing over all cores with std::thread: a dynamic index queue, so uneven items (scenes of
// different sizes, features of different cost) keep every worker busy.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include "detect/cascade_model.h"

namespace nce::trainer {

inline int32_t WorkerCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int32_t>(n);
}

// fn(item, worker) for item in [0, count), worker in [0, workers).
template <class Fn>
void ParallelFor(int64_t count, int32_t workers, Fn&& fn) {
  if (count <= 0) return;
  workers = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(workers, count)));
  std::atomic<int64_t> next{0};
  auto run = [&](int32_t w) {
    for (;;) {
      const int64_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      fn(i, w);
    }
  };
  if (workers == 1) {
    run(0);
    return;
  }
  detect::MVector<std::thread> pool;
  pool.reserve(static_cast<size_t>(workers - 1));
  for (int32_t w = 1; w < workers; ++w) pool.emplace_back(run, w);
  run(0);
  for (std::thread& t : pool) t.join();
}

// Small deterministic generator (splitmix64), one per worker or per item, so results do not depend
// on thread timing.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
  int32_t Below(int32_t n) { return n <= 0 ? 0 : static_cast<int32_t>(Next() % static_cast<uint64_t>(n)); }
};

inline uint64_t HashMix(uint64_t a, uint64_t b) {
  Rng r(a ^ (b * 0xD6E8FEB86659FD93ull));
  return r.Next();
}

}  // namespace nce::trainer
