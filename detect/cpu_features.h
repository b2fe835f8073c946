// Which of the detector's vector twins this processor can run, asked once per process.
#pragma once

namespace nce::detect {

#if defined(__x86_64__) && defined(__GNUC__)
// The byte-permute twins need AVX-512 F, BW and VBMI.
inline bool CpuHasAvx512Vbmi() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vbmi");
  return has;
}
#endif

}  // namespace nce::detect
