// Creation of a tracking engine with a chosen set of cascade tables (the compiled-in ones for
// the public interface; tests pass small hand-made tables).
#pragma once

#include <cstdint>

#include "track/track_state.h"

namespace nce::track {

struct TrackCascadeTables {
  // frontal, small face, yaw +60, yaw -60 (mirror), roll +30, roll -30 (mirror)
  const uint32_t* words[6];
  uint32_t counts[6];
};

// The compiled-in tables.
TrackCascadeTables BuiltinCascadeTables();

int32_t CreateTrackEngine(MHandle h, const TrackFrameInfo* frame, FaceTrackResult* result, TrackEngineHandle** handle,
                          int32_t orientMode, int32_t scaleParam, int32_t maxFaces, const TrackCascadeTables& tables);

// Releases everything CreateTrackEngine made except the result's rectangle array.
void ReleaseEngine(MHandle h, TrackEngineHandle* handle);

}  // namespace nce::track
