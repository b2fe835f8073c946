// Shared pieces of the feature-model trainers.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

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

std::vector<EyeStage> TrainEyeCascade(const TrainSet& set, const std::vector<int>& weaksPerStage, uint32_t seed);

enum class StumpModel { kNose, kMouth, kFace };
std::vector<StumpStage> TrainStumpCascade(const TrainSet& set, StumpModel which, const std::vector<int>& stumpsPerStage,
                                          uint32_t seed);

}  // namespace lmt
