// Trained feature models of the feature-point detector, compiled in as read-only blobs:
// the nose, mouth and face stump cascades and the open-eye lookup-table cascade.
// Written by tools/landmark_trainer; see models/landmarks/README.md.
#pragma once

#include <cstdint>

#include "norvale/nce_api.h"
#include "norvale/qmfb.h"  // the face, nose and mouth models

extern "C" {
NCE_API extern const uint32_t qfNoseModelSize;
NCE_API extern const uint32_t qfMouthModelSize;
NCE_API extern const uint32_t qfFaceModelSize;
NCE_API extern const uint8_t cascade_open_eye_tavrel[];
NCE_API extern const uint32_t cascade_open_eye_tavrelSize;
}
