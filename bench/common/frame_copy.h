// The yardstick beside a frame benchmark: one memcpy of a w x h 4:2:0 frame (arguments w, h).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

inline void FrameCopy(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  std::vector<uint8_t> a(static_cast<size_t>(w) * h * 3 / 2, 7), b(a.size());
  for (auto _ : st) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(a.size()));
}

}  // namespace bench
