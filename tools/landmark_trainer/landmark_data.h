// Labelled faces of the web-faces collection, the face box derived from the landmarks, and the
// detector's own upright crop of each face.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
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

// The photos of the held-out faces whose file in imageDir has the same bytes as the file of a
// photo of a training face: the collection holds the same photo under several numbers, and the
// split by number alone lets such a held-out face be seen in training. Files are grouped by
// size and a hash of their bytes and compared byte by byte; a file that cannot be read matches
// nothing (the trainer cannot have used it either).
std::set<std::string> HeldOutWithTrainingCopy(const std::string& imageDir, const std::vector<LabelledFace>& faces);
// The other side of the same pairs: the photos of training faces whose bytes are those of a
// held-out photo.
std::set<std::string> TrainingCopyOfHeldOut(const std::string& imageDir, const std::vector<LabelledFace>& faces);

// Reads dir/landmarks.txt; false with *error when the file cannot be opened. Lines that do not
// parse, or whose points are not finite or lie far past any photo, are left out.
bool ReadLandmarks(const std::string& dir, std::vector<LabelledFace>* out, std::string* error);
std::vector<LabelledFace> ReadLandmarks(const std::string& dir);

// Face box of a labelled face, as the still detector reports one at the capture settings (its
// median on the training photos): a square 2.75 eye distances wide, centred between the eyes,
// the eye line 0.34 of its side below its top. Empty when the box or its side does not fit an int.
QVL_RECT FaceBoxFromLandmarks(const LabelledFace& f);

struct GreyImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  QSVL_OFFSCREEN Frame() const;
};
bool LoadGrey(const std::string& path, GreyImage* out);

// Faces the still detector finds at the capture settings (orientation mode 8, scale parameter
// 30, at most 10 faces), run on the photo as the capture road hands it over (I420).
struct DetectedFace {
  QVL_RECT rect;
  int32_t code;  // QfdOrientCode, 1 = upright
};
// Loads a photo in grey and, when faces is not null, runs the still detector on it.
bool LoadPhoto(const std::string& path, GreyImage* grey, std::vector<DetectedFace>* faces);
// The feature-point detector crops faces of every code but the quarter and half turns upright.
inline bool CroppedUpright(int32_t code) { return code < 2 || code > 4; }
// Index of the first face not yet used that holds both eyes and the mouth of f, or -1.
int MatchDetectedFace(const std::vector<DetectedFace>& faces, const LabelledFace& f, std::vector<char>* used);

// Runs fn(i) for i in [0, n) on all cores.
void ParallelFor(int n, const std::function<void(int)>& fn);

}  // namespace lmt
