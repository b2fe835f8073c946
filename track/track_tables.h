// Read-only math tables of the tracker (generated into track_tables_gen.cpp).
#pragma once

#include <cstdint>

namespace nce::track {

// Fixed brightening curve of LogTransform mode 1.
extern const uint8_t sigmoidTable[256];
// floor(2^20 * ln(1 + v)).
extern const int32_t fpqf_qfLogTab[256];
// Colour bin parts by v >> 3: [0..31] q*121 (Y), [32..63] q*11 (U), [64..95] q (V), q = (v>>3)/3.
extern const int32_t qfHistBinTab[96];

}  // namespace nce::track
