// Compiled-in tables of the reshaping warps (reshape/knt_tables_gen.cpp, written by tools/knt_tablegen).
#pragma once

#include <cstdint>

namespace nce::reshape {

extern const uint8_t nKntPtMap[12];       // P[i] = S[nKntPtMap[i]]
extern const int64_t __knt_rcp_tab[8];    // floor(2^17 / (8 + i)): reciprocal seeds
extern const int64_t inverseTable[1024];  // about 2^30 / q for q >> 12 == n
extern const int64_t weightTable[256];    // border weight at d pixels

}  // namespace nce::reshape
