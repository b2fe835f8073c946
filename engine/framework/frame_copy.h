// Input-to-output copy of a frame, per pixel format.
#pragma once

#include "norvale/qvl_types.h"

namespace nce::qvl {
// Copies the planes of in into out when their plane pointers differ. Both frames must have the
// same format and size; answers -101 for a format the framework does not copy when there is
// something to copy, and -2 for a size below 1 or when a plane the format uses is missing or a
// pitch is shorter than a row (checked in place too), or when an output plane it would write
// shares bytes with an input plane (the same plane at the same pitch is the in-place case).
int32_t copy_frame(const QSVL_OFFSCREEN& in, const QSVL_OFFSCREEN& out);
// True when every plane the frame's format uses is present and its pitch holds a row, the test
// copy_frame applies; formats the framework does not copy have nothing to test.
bool frame_planes_hold(const QSVL_OFFSCREEN& f);
}  // namespace nce::qvl
