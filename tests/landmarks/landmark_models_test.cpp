// Layout, counts and shape rules of the four trained feature models.
#include <gtest/gtest.h>

#include "landmarks/landmark_model_checks.h"
#include "models/landmarks/landmark_models.h"

namespace {

// Runs the compiled-in models through the shared layout checks, the stump cascades with the window
// size each must declare.
TEST(LandmarkModels, OpenEyeCascadeLayout) {
  lmtest::ExpectEyeCascadeLayout(cascade_open_eye_tavrel, cascade_open_eye_tavrelSize);
}

struct StumpCase {
  const uint8_t* blob;
  uint32_t size;
  int w, h;
};

TEST(LandmarkModels, StumpCascadeLayouts) {
  for (const StumpCase& m : {StumpCase{qfNoseModel, qfNoseModelSize, 18, 13}, StumpCase{qfMouthModel, qfMouthModelSize, 18, 13},
                             StumpCase{qfFaceModel, qfFaceModelSize, 20, 20}}) {
    // The size in the trace tells which model a failure inside the shared helper belongs to.
    SCOPED_TRACE(m.size);
    lmtest::ExpectStumpCascadeLayout(m.blob, m.size, m.w, m.h);
  }
}

}  // namespace
