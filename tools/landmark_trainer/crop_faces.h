// The detector's own upright crop of a labelled face, with its landmarks moved into the crop.
#pragma once

#include "tools/landmark_trainer/landmark_data.h"
#include "tools/landmark_trainer/trainer.h"

namespace lmt {

// False when the face box leaves the photo or is too small for the detector.
bool CropFaceOf(const GreyImage& img, const LabelledFace& f, CropFace* out, QVL_RECT* box = nullptr,
                float* scale = nullptr);
// The same from a given face box (a detector's), which must lie inside the photo.
bool CropFaceIn(const GreyImage& img, const LabelledFace& f, const QVL_RECT& box, CropFace* out, float* scale = nullptr);

}  // namespace lmt
