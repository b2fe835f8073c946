// Skin lookup table of the whole-frame softener's own mask.
#pragma once

#include <cstdint>

// Entry (Y >> 4) << 14 | (U >> 1) << 7 | (V >> 1); 0 not skin .. 255 skin.
inline constexpr int kSkinLutYUVSize = 16 * 128 * 128;
extern const uint8_t g_pSkinLutYUV[kSkinLutYUVSize];

inline constexpr int SkinLutYUVIndex(int y, int u, int v) { return (y >> 4) << 14 | (u >> 1) << 7 | (v >> 1); }
