// The detector's own upright crop of a labelled face, with its landmarks moved into the crop.
#pragma once

#include "tools/landmark_trainer/landmark_data.h"
#include "tools/landmark_trainer/trainer.h"

namespace lmt {

// False when the face box leaves the photo or is too small for the detector.
bool CropFaceOf(const GreyImage& img, const LabelledFace& f, CropFace* out, QVL_RECT* box = nullptr,
                float* scale = nullptr);

}  // namespace lmt
