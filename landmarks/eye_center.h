// Eye-centre engine internals shared with the tests.
#pragma once

#include <cstdint>

#include "landmarks/tavrel_core.h"
#include "norvale/qvl_types.h"

namespace tvl {

enum : int32_t { ECL_PATCH = 68, ECL_BAND_W = 100, ECL_BAND_H = 45, ECL_SAMPLE_BAD_FORMAT = 3 };

// Samples a frame region upright (and mirrored on request) into dst by bilinear 16.16 steps.
int32_t TAVREL_ecl_ResampleLumaRegion(const QSVL_OFFSCREEN* frame, qfImage* dst, int32_t x0, int32_t y0, int32_t rw,
                                      int32_t rh, int32_t mirror, int32_t orient);

struct EclBox {
  int32_t x, y, w, h;
};

struct EclPoint {
  int32_t x, y;
};

// Frame point of (u, v) in a region read upright with the given orientation code: u runs along
// the sampled image's columns and v along its rows, both in frame pixels.
EclPoint TAVREL_ecl_UprightToFrame(int32_t code, int32_t x0, int32_t y0, int32_t rw, int32_t rh, int32_t u, int32_t v);

// Maps a patch box of a region (origin x0, y0, size rw x rh, orientation code) into the frame.
// The box's integer centre (x + w/2) is the nearest frame pixel to the patch box's centre.
EclBox TAVREL_ecl_MapPatchBox(EclBox b, int32_t code, int32_t x0, int32_t y0, int32_t rw, int32_t rh);

// The frame box of an eye detection in region 0 or 1 (the mirrored one): the detection shifted
// by (2, 1) patch pixels, mirrored back for region 1, then mapped into the frame.
EclBox TAVREL_ecl_DetectionToFrame(EclBox hit, int32_t region, int32_t code, int32_t x0, int32_t y0, int32_t rw,
                                   int32_t rh);

// Dark-bar two-means over a 100 x 45 band image: the two cluster centres in band pixels.
// Returns false when an allocation fails.
bool TAVREL_ecl_TwoBarCentres(MHandle hMemMgr, const qfImage* band, int32_t c[2][2]);

}  // namespace tvl
