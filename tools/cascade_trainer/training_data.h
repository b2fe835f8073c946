// Training data: labelled face photos and face-free scenes, the hold-out split, and the 20 x 20
// windows cut with the geometry the detector's scan windows see (face box = window).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "detect/cascade_model.h"
#include "tools/cascade_trainer/parallel.h"

namespace nce::trainer {

using detect::MVector;

constexpr int32_t kWin = detect::kWindow;  // 20
constexpr int32_t kWinPixels = kWin * kWin;

struct GreyImage {
  int32_t width = 0, height = 0;
  MVector<uint8_t> pix;
  uint8_t At(int32_t x, int32_t y) const { return pix[static_cast<size_t>(y) * width + x]; }
};

// A 20 x 20 window, row-major.
struct Window {
  uint8_t pix[kWinPixels];
};

struct PointF {
  double x = 0, y = 0;
};

// One labelled face: eyes as they appear left and right in the photo, nose, mouth.
struct FaceLabel {
  std::string image;
  int32_t number = 0;  // the photo's number (picNNNNN)
  PointF leftEye, rightEye, nose, mouth;
};

// Parses landmarks.txt; false with *error when the file cannot be read or a line is malformed.
bool ParseLandmarks(const std::string& path, MVector<FaceLabel>* out, std::string* error);
// A tenth of the photos by number is held out of training: the numbers ending in 0.
inline bool IsHeldOutPhoto(int32_t number) { return number % 10 == 0; }
// Scenes in sorted file order; every tenth (index % 10 == 0) is held out.
MVector<std::string> ListScenes(const std::string& dir);
inline bool IsHeldOutScene(size_t sortedIndex) { return sortedIndex % 10 == 0; }

bool LoadGrey(const std::string& path, GreyImage* out, std::string* error);

// Which pose a positive window shows.
enum class Pose : int32_t { kFrontal = 0, kRoll30 = 1, kYaw60 = 2 };

// Face frame from the landmarks: centre, box side in photo pixels, the unit vector along the eye
// line (left to right) and the face's downward unit vector.
struct FaceFrame {
  PointF centre;
  double side = 0;
  PointF ax, ay;
};
FaceFrame FrameOf(const FaceLabel& f);
// Signed nose offset along the eye line, in eye distances (positive: nose towards the right eye).
double YawOffset(const FaceLabel& f);

struct Jitter {
  double angle = 0;     // radians, added in the face frame
  double logScale = 0;  // box side multiplied by exp(logScale)
  double dx = 0, dy = 0;  // centre shift in box sides
  bool mirror = false;    // mirrored in the face frame (before any roll)
};

// Cuts the window of a face: bilinear samples at the window's pixel centres, the face rolled by
// `rollDegrees` in the sense of the 90-degree window orientation (head towards the window's left).
void CutFaceWindow(const GreyImage& img, const FaceFrame& frame, const Jitter& j, double rollDegrees, Window* out);

// The detector's level resampling: output pixel i samples source position o + i * s (16.16), with
// s = trunc(f * 65536 + 0.5), o = (s >> 1) - 32768, clamped at the last row and column.
void ResampleLevel(const GreyImage& src, double f, int32_t outW, int32_t outH, GreyImage* out);
// Scenes are looked at as the detector does: zoomed so that the longer side is at most 600.
void ZoomToDetector(const GreyImage& src, GreyImage* out);
// One of 8 transforms (rotation t & 3 by 90 degrees, mirrored when t & 4).
void TransformScene(const GreyImage& src, int32_t t, GreyImage* out);
// The scene rolled by `degrees` about its centre (bilinear), cut to the largest upright rectangle
// inside it, so that no window sees the rolled image's corners.
void RollScene(const GreyImage& src, double degrees, GreyImage* out);

// Up to `count` training face photos (held-out photos excluded), spread evenly over them, each
// zoomed as a scene and turned off upright by a quarter or half turn, mirrored or not (the
// transforms 1, 2, 3, 5, 6, 7 in turn). Every face in them, labelled or not, is then off upright:
// negatives of the kind the detector's turned scans meet on upright faces. `names` receives the
// photo of each image when given.
MVector<GreyImage> TurnedFacePhotos(const std::string& faceDir, const MVector<FaceLabel>& labels, int32_t count,
                                    int32_t workers, MVector<std::string>* names = nullptr);
// The transform TurnedFacePhotos gives its i-th image.
inline int32_t TurnOfPhoto(int64_t i) {
  constexpr int32_t kTurns[6] = {1, 2, 3, 5, 6, 7};
  return kTurns[i % 6];
}

// Yaw positives are the most-turned fraction of the faces (by nose offset); the held-out windows
// that measure the yaw tables take the same fraction.
constexpr double kYawQuantile = 0.15;

struct PositiveOptions {
  Pose pose = Pose::kFrontal;
  int32_t jittersPerFace = 2;  // each also mirrored for frontal and roll
  double scaleJitter = 0.08;   // box side jittered by exp(+-scaleJitter)
  double shiftJitter = 0.04;   // centre moved by up to this many box sides across and down
  double angleJitter = 6.0;    // rolled by up to this many degrees about the pose's roll
  double minSide = 18.0;       // smaller faces are not seen by a 20-pixel window
  double yawQuantile = kYawQuantile;  // yaw: the most-turned fraction of the faces
  uint64_t seed = 1;
  int32_t maxPhotos = 0;       // 0: all
  const std::set<std::string>* skipPhotos = nullptr;  // training photos left out besides the held-out ones
};

// Positive windows from the training photos (held-out photos excluded), in parallel. `faceOf`,
// when given, receives for each window the index in `labels` of the face it was cut from.
MVector<Window> MakePositives(const std::string& faceDir, const MVector<FaceLabel>& labels, const PositiveOptions& opt,
                              int32_t workers, std::string* log, MVector<int32_t>* faceOf = nullptr);

}  // namespace nce::trainer
