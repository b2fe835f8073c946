// Pieces of the one-shot pyramids that the pyramid loops share (not exported).
#pragma once

#include "retouch_core/dm31_internal.h"

namespace dm31 {

inline uint8_t* inner_start(const DM31_CB& c) {
  return c.be.b.pu8Data + int64_t{c.be.rcMargin.top} * c.be.b.i32Pitch + c.be.rcMargin.left;
}

// A shared detail level is a view whose inner part starts where its Gaussian level's does.
bool detail_shares_gauss(const DM31_CB& G, const DM31_CB& D);
// Points a detail level with margins m into its Gaussian level's buffer.
void place_detail_in_gauss(DM31_CB& D, const DM31_CB& G, const QVL_RECT& m);

// Chroma of class 1 halves x values, class 2 both (toward zero).
struct ChromaHalving {
  bool x, y;
};
ChromaHalving chroma_halving(uint32_t format);
inline int32_t halve_x(int32_t v, ChromaHalving h) { return h.x ? v / 2 : v; }
inline int32_t halve_y(int32_t v, ChromaHalving h) { return h.y ? v / 2 : v; }
QVL_RECT DM31ChromaRect(const QVL_RECT& r, ChromaHalving h);
inline void DM31ChromaSize(const int32_t size[2], ChromaHalving h, int32_t out[2]) {
  out[0] = halve_x(size[0], h), out[1] = halve_y(size[1], h);
}

// Moves the level-0 blocks of an image between the image and the blocks, all channels (c[0..2])
// or luma only (c[0]); with loop parts (loops[i] owning c[i]) a load takes each tile's valid
// part from the image and the rest from the carries. v is the image with its planes derived.
void DM31IPB_UpdateAllChannels(DM31_CB* const c[3], DM31_CL* const loops[3], const DM31_IMG& v, bool load);
void DM31IPB_UpdateLuma(DM31_CB* c, DM31_CL* loop, const DM31_IMG& v, bool load);

// After a load: a loop tile (loop non-null) takes from the carries what no image copy gave it,
// then the block is mirror-filled.
void DM31CB_UpdateLoopCarry(DM31_CB* c, DM31_CL* loop);

int32_t DM31CB_AnalysisStep(MHandle h, DM31_CB& D, const DM31_CB& G, const DM31_CB& K);
void DM31CB_CopyValidToBE(DM31_BE* keep, const DM31_CB& G);

}  // namespace dm31
