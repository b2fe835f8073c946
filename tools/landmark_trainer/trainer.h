// Shared pieces of the feature-model trainers.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "landmarks/eye_cascade.h"
#include "tools/landmark_trainer/landmark_data.h"
#include "tools/landmark_trainer/model_writer.h"

namespace lmt {

// One training face: its upright grey crop (the detector's own) and its landmarks in crop pixels.
struct CropFace {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // rows of `width` bytes
  PointF leftEye, rightEye, nose, mouth;
};

struct Scene {
  GreyImage grey;
};

struct TrainSet {
  std::vector<CropFace> faces;
  std::vector<Scene> scenes;
};

// A Haar feature of the eye cascade (rectangles in window pixels) and its scaled geometry at the
// scan's three scales.
struct EyeFeature {
  int kind = 0;
  tvl::EclRect A, B, C;
  tvl::EclScaledFeature sf[3];
};
// The features one step from f in move group g (0 .. 4) that keep to the kind's rules.
std::vector<EyeFeature> EyeFeatureNeighbours(const EyeFeature& f, int g);

// Every round draws `candidates` random features; refine > 0: the `refine` best of them climb
// through EyeFeatureNeighbours while their weighted score falls.
std::vector<EyeStage> TrainEyeCascade(const TrainSet& set, const std::vector<int>& weaksPerStage, int refine,
                                      uint32_t seed, int candidates = 400);

enum class StumpModel { kNose, kMouth, kFace };
std::vector<StumpStage> TrainStumpCascade(const TrainSet& set, StumpModel which, const std::vector<int>& stumpsPerStage,
                                          uint32_t seed);

}  // namespace lmt
