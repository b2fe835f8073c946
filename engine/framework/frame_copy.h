// Input-to-output copy of a frame, per pixel format.
#pragma once

#include "norvale/qvl_types.h"

namespace nce::qvl {
// True when the framework can copy frames of this format.
bool copyable_format(uint32_t format);
// Copies the planes of in into out when their plane pointers differ. Both frames must have the
// same format and size; answers -101 for a format the framework does not copy and -2 when a
// plane the format uses is missing or a pitch is shorter than a row.
int32_t copy_frame(const QSVL_OFFSCREEN& in, const QSVL_OFFSCREEN& out);
}  // namespace nce::qvl
