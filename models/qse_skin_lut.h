// Skin likelihood table of the matting library's whole-image skin extract.
#pragma once

#include <cstdint>

inline constexpr int kQseSkinLutSize = 16 * 128 * 128;
// Entry (Y >> 4) << 14 | (U >> 1) << 7 | (V >> 1); 0 not skin .. 255 skin.
extern const uint8_t g_pQseSkinLut[kQseSkinLutSize];

inline constexpr int QseSkinLutIndex(int y, int u, int v) { return (y >> 4) << 14 | (u >> 1) << 7 | (v >> 1); }
