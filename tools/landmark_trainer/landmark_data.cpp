/*
 * Turns a list of labelled faces and a folder of photos into the inputs the landmark tools work
 * on. Labels are parsed into 0-based points, from which a square face box is derived; photos are
 * decoded to grey, and the still detector can be run on the same decoded image. A labelled face is
 * then either matched to a detected box or cut out as an upright crop with its points moved into
 * crop pixels. ParallelFor spreads such per-item work over threads and shares nothing but a
 * counter, so callers must keep their own writes apart.
 */
#include "tools/landmark_trainer/landmark_data.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sched.h>
#include <sstream>
#include <thread>

#include "norvale/qfd.h"
#include "tools/cascade_trainer/eval_match.h"
#include "tools/imageio/image_io.h"

namespace lmt {

bool ReadLandmarks(const std::string& dir, std::vector<LabelledFace>* out, std::string* error) {
  out->clear();
  const std::string path = dir + "/landmarks.txt";
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    LabelledFace f;
    ls >> f.image >> f.leftEye.x >> f.leftEye.y >> f.rightEye.x >> f.rightEye.y >> f.nose.x >> f.nose.y >> f.mouth.x >>
        f.mouth.y;
    // The length test also guarantees that the number parsed from offset 3 below starts inside the
    // string.
    if (!ls || f.image.size() < 8) continue;
    // Points far past any photo (or not numbers) would overflow the face box.
    constexpr double kMaxCoord = 1e6;
    bool inReach = true;
    for (const PointF* p : {&f.leftEye, &f.rightEye, &f.nose, &f.mouth})
      for (const double v : {p->x, p->y}) inReach = inReach && std::isfinite(v) && std::fabs(v) <= kMaxCoord;
    if (!inReach) continue;
    // atoi stops at the dot: pic00120.jpg gives 120, which HeldOut assigns to the held-out side.
    f.number = std::atoi(f.image.c_str() + 3);
    // The collection counts pixels from 1 (its mirrored eye targets only agree that way).
    for (PointF* p : {&f.leftEye, &f.rightEye, &f.nose, &f.mouth}) p->x -= 1, p->y -= 1;
    out->push_back(f);
  }
  return true;
}

// Drops the reason for a failure: a file that cannot be opened looks the same as one without
// usable lines.
std::vector<LabelledFace> ReadLandmarks(const std::string& dir) {
  std::vector<LabelledFace> out;
  ReadLandmarks(dir, &out, nullptr);
  return out;
}

namespace {

std::map<std::string, bool> HeldOutPhotos(const std::vector<LabelledFace>& faces) {
  std::map<std::string, bool> held;
  // Faces of one photo share its name and therefore its number, so repeated assignments store the
  // same flag.
  for (const LabelledFace& f : faces) held[f.image] = HeldOut(f);
  return held;
}

}  // namespace

std::set<std::string> HeldOutWithTrainingCopy(const std::string& imageDir, const std::vector<LabelledFace>& faces) {
  return nce::trainer::CopiesAcrossSplit(imageDir, HeldOutPhotos(faces), true, 1);
}

std::set<std::string> TrainingCopyOfHeldOut(const std::string& imageDir, const std::vector<LabelledFace>& faces) {
  return nce::trainer::CopiesAcrossSplit(imageDir, HeldOutPhotos(faces), false, 1);
}

QVL_RECT FaceBoxFromLandmarks(const LabelledFace& f) {
  const double d = std::hypot(f.rightEye.x - f.leftEye.x, f.rightEye.y - f.leftEye.y);
  // Eyes at (100, 100) and (140, 100) give d = 40 and size = 110, so the box is left 65, top 62.6
  // rounded to 63, right 175, bottom 173.
  const double size = 2.75 * d;
  const double cx = (f.leftEye.x + f.rightEye.x) / 2, ey = (f.leftEye.y + f.rightEye.y) / 2;
  // In 64 bits, then refused (an empty box) unless every side fits the rectangle's int.
  constexpr double kLimit = 4e18;
  const double l = cx - size / 2, t = ey - 0.34 * size;
  // Written as a negated test so that NaN, which fails each comparison, is refused too. The limit
  // keeps llround and the sums below inside int64.
  if (!(std::fabs(l) < kLimit && std::fabs(t) < kLimit && size < kLimit)) return {0, 0, 0, 0};
  const int64_t left = std::llround(l), top = std::llround(t), s = std::llround(size);
  constexpr int64_t kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
  if (s > kMax || left < kMin || top < kMin || left + s > kMax || top + s > kMax) return {0, 0, 0, 0};
  // Right and bottom add the same rounded side, so the box stays exactly square.
  return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(left + s), static_cast<int>(top + s)};
}

QSVL_OFFSCREEN GreyImage::Frame() const {
  QSVL_OFFSCREEN f{};
  f.u32PixelArrayFormat = 0x701;
  f.i32Width = width;
  f.i32Height = height;
  // The frame borrows pixels, so this image must outlive it and must not be resized meanwhile.
  f.ppu8Plane[0] = const_cast<uint8_t*>(pixels.data());
  f.pi32Pitch[0] = width;
  return f;
}

bool LoadGrey(const std::string& path, GreyImage* out) {
  nce::imageio::RgbImage img;
  std::string err;
  if (!nce::imageio::read_image(path, &img, &err)) return false;
  out->width = img.width;
  out->height = img.height;
  out->pixels = nce::imageio::to_grey(img);
  return true;
}

// True means the photo was read; a detector that fails to start or to run also returns true, with
// an empty face list.
bool LoadPhoto(const std::string& path, GreyImage* grey, std::vector<DetectedFace>* faces) {
  nce::imageio::RgbImage img;
  std::string err;
  if (!nce::imageio::read_image(path, &img, &err)) return false;
  grey->width = img.width;
  grey->height = img.height;
  grey->pixels = nce::imageio::to_grey(img);
  if (!faces) return true;
  faces->clear();
  nce::imageio::I420Image yuv = nce::imageio::to_i420(img);
  const int w = yuv.width, h = yuv.height;
  // A one-pixel-wide photo would get a chroma pitch of 0, so it is reported as having no faces.
  if (w < 2) return true;
  QSVL_OFFSCREEN off{};
  off.u32PixelArrayFormat = QSVL_FMT_I420;
  off.i32Width = w, off.i32Height = h;
  off.ppu8Plane[0] = yuv.y.data(), off.ppu8Plane[1] = yuv.u.data(), off.ppu8Plane[2] = yuv.v.data();
  off.pi32Pitch[0] = w, off.pi32Pitch[1] = off.pi32Pitch[2] = w / 2;
  FDHandle* fd = nullptr;
  if (QFD_InitialFaceEngine(nullptr, &fd, 8, 30, 10) != QFD_OK) return true;
  QVL_RECT rects[10];
  int32_t codes[10];
  FaceDetectResult r{rects, 0, codes};
  const int32_t rc = QFD_StillImageFaceDetection(nullptr, fd, &off, &r, nullptr, nullptr);
  // Released before rc is looked at, so the engine is freed whether or not detection succeeded.
  QFD_UninitialFaceEngine(nullptr, fd);
  // The count is clamped to the ten entries that rects and codes can hold.
  if (rc == QFD_OK)
    for (int32_t k = 0; k < std::clamp(r.i32Count, 0, 10); ++k) faces->push_back({rects[k], codes[k]});
  return true;
}

int MatchDetectedFace(const std::vector<DetectedFace>& faces, const LabelledFace& f, std::vector<char>* used) {
  auto holds = [](const QVL_RECT& b, const PointF& p) {
    return p.x >= b.left && p.x <= b.right && p.y >= b.top && p.y <= b.bottom;
  };
  // The first box that fits wins, not the closest. With used given, which must be as long as
  // faces, a claimed box is skipped, so two labelled faces cannot share one.
  for (size_t k = 0; k < faces.size(); ++k)
    if ((!used || !(*used)[k]) && holds(faces[k].rect, f.leftEye) && holds(faces[k].rect, f.rightEye) &&
        holds(faces[k].rect, f.mouth)) {
      if (used) (*used)[k] = 1;
      return static_cast<int>(k);
    }
  return -1;
}

// One worker per processor the process may run on, so `taskset` bounds the tools' share of a
// machine that other jobs are using.
static int WorkerCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, std::min(CPU_COUNT(&set), 64));
  // hardware_concurrency may return 0 when the count is unknown; the lower bound still gives one
  // worker.
  return std::max(1, std::min<int>(std::thread::hardware_concurrency(), 64));
}

void ParallelFor(int n, const std::function<void(int)>& fn) {
  const int threads = WorkerCount();
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&]() {
      // Threads take the next index as they finish, so uneven items balance out but run in no
      // fixed order. With n of 0 or less fn is not called.
      for (int i = next++; i < n; i = next++) fn(i);
    });
  // Joining here is what lets callers pass lambdas that capture locals by reference.
  for (auto& t : pool) t.join();
}

}  // namespace lmt

#include "landmarks/qmfb_internal.h"
#include "tools/landmark_trainer/crop_faces.h"

namespace lmt {

bool CropFaceOf(const GreyImage& img, const LabelledFace& f, CropFace* out, QVL_RECT* boxOut, float* scaleOut) {
  const QVL_RECT box = FaceBoxFromLandmarks(f);
  // Also refuses the empty box FaceBoxFromLandmarks returns on overflow. A side of 24 corresponds
  // to eyes about 8.7 pixels apart.
  if (box.right - box.left < 24) return false;
  if (!CropFaceIn(img, f, box, out, scaleOut)) return false;
  if (boxOut) *boxOut = box;
  return true;
}

bool CropFaceIn(const GreyImage& img, const LabelledFace& f, const QVL_RECT& box, CropFace* out, float* scaleOut) {
  // Right and bottom count as pixels of the box, so they may be at most width - 1 and height - 1.
  if (box.left < 0 || box.top < 0 || box.right >= img.width || box.bottom >= img.height) return false;
  const QSVL_OFFSCREEN frame = img.Frame();
  float scale = 1;
  tvl::qfImage* crop = tvl::qmfb_BuildFaceCrop(nullptr, &frame, box, 1, &scale);
  if (!crop) return false;
  out->width = crop->width;
  out->height = crop->height;
  out->pixels.resize(static_cast<size_t>(crop->width) * crop->height);
  // Copied row by row because rowBytes may exceed the width; the output is packed, and the eye
  // trainer uses its width as the pitch.
  for (int y = 0; y < crop->height; ++y)
    std::copy(crop->data + y * crop->rowBytes, crop->data + y * crop->rowBytes + crop->width,
              out->pixels.begin() + static_cast<size_t>(y) * crop->width);
  tvl::TAVREL_qfReleaseImage(&crop, nullptr);
  // scale is photo pixels per crop pixel: with box.left = 65 and scale = 2, a point at x = 100
  // lands at 17.5.
  auto mv = [&](PointF p) { return PointF{(p.x - box.left) / scale, (p.y - box.top) / scale}; };
  out->leftEye = mv(f.leftEye), out->rightEye = mv(f.rightEye), out->nose = mv(f.nose), out->mouth = mv(f.mouth);
  if (scaleOut) *scaleOut = scale;
  return true;
}

}  // namespace lmt
