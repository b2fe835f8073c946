// Labelled faces of the web-faces collection, the face box derived from the landmarks, and the
// detector's own upright crop of each face.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "norvale/qvl_types.h"

namespace lmt {

struct PointF {
  double x = 0, y = 0;
};

// Landmarks in pixels counted from 0.
struct LabelledFace {
  std::string image;
  int number = 0;  // NNNNN of picNNNNN.jpg
  PointF leftEye, rightEye, nose, mouth;
};

// Every tenth photo (number % 10 == 0) is held out from training.
inline bool HeldOut(const LabelledFace& f) { return f.number % 10 == 0; }

std::vector<LabelledFace> ReadLandmarks(const std::string& dir);

// Face box of a labelled face, as a frontal face detector reports one: a square 2.2 eye
// distances wide, centred between the eyes, the eye line 0.4 of its side below its top.
QVL_RECT FaceBoxFromLandmarks(const LabelledFace& f);

struct GreyImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  QSVL_OFFSCREEN Frame() const;
};
bool LoadGrey(const std::string& path, GreyImage* out);

// Runs fn(i) for i in [0, n) on all cores.
void ParallelFor(int n, const std::function<void(int)>& fn);

}  // namespace lmt
