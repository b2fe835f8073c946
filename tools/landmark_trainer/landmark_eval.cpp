// landmark_eval <shared data dir>: runs QMFB_FeatureDetect (16 points) on the held-out photos
// with the face box taken from their landmarks and prints the error table (stderr; the detector
// itself logs its inputs on stdout).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "norvale/qmfb.h"
#include "norvale/tavrel.h"
#include "tools/landmark_trainer/crop_faces.h"
#include "tools/landmark_trainer/landmark_data.h"

using namespace lmt;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: landmark_eval <shared data dir> [max faces]\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/caltech-webfaces";
  const int maxFaces = argc > 2 ? std::atoi(argv[2]) : 1000000;
  std::vector<LabelledFace> held;
  for (const auto& f : ReadLandmarks(dir))
    if (HeldOut(f)) held.push_back(f);
  if (static_cast<int>(held.size()) > maxFaces) held.resize(maxFaces);
  std::mutex mu;
  std::vector<double> eye, nose, mouth, engine;
  std::atomic<int> fallbacks{0};
  double bias[5] = {};
  std::atomic<int> failed{0}, skipped{0};
  ParallelFor(static_cast<int>(held.size()), [&](int i) {
    const LabelledFace& f = held[i];
    GreyImage img;
    if (!LoadGrey(dir + "/images/" + f.image, &img)) return;
    QVL_RECT box = FaceBoxFromLandmarks(f);
    box.left = std::max(box.left, 0), box.top = std::max(box.top, 0);
    box.right = std::min(box.right, img.width - 1), box.bottom = std::min(box.bottom, img.height - 1);
    if (box.right - box.left < 20 || box.bottom - box.top < 20) {
      ++skipped;
      return;
    }
    const QSVL_OFFSCREEN frame = img.Frame();
    QVL_POINT pts[16];
    QMFB_FACEFEATURE ft{box, 1, pts, 8};
    if (QMFB_FeatureDetect(nullptr, &frame, &ft, nullptr, nullptr) != QMFB_OK) {
      ++failed;
      return;
    }
    const double iod = std::hypot(f.rightEye.x - f.leftEye.x, f.rightEye.y - f.leftEye.y);
    auto err = [&](double x, double y, PointF t) { return 100.0 * std::hypot(x - t.x, y - t.y) / iod; };
    const double le = err((pts[0].x + pts[3].x) / 2.0, (pts[0].y + pts[3].y) / 2.0, f.leftEye);
    const double re = err((pts[4].x + pts[7].x) / 2.0, (pts[4].y + pts[7].y) / 2.0, f.rightEye);
    const double ne = err(pts[15].x, pts[15].y, f.nose);
    const double me = err((pts[8].x + pts[10].x) / 2.0, (pts[9].y + pts[11].y) / 2.0, f.mouth);
    // The eye-centre engine alone, on the detector's own crop.
    double engineErr = -1;
    CropFace cf;
    float scale = 1;
    if (CropFaceOf(img, f, &cf, nullptr, &scale)) {
      QX_TAVREL_ENGINE* e = nullptr;
      QX_TAVREL_InitialEngine(nullptr, &e);
      QSVL_OFFSCREEN cfr{};
      cfr.u32PixelArrayFormat = 0x701;
      cfr.i32Width = cf.width, cfr.i32Height = cf.height, cfr.ppu8Plane[0] = cf.pixels.data(), cfr.pi32Pitch[0] = cf.width;
      QVL_RECT r{0, 0, cf.width - 1, std::min(cf.width - 1, cf.height - 1)};
      int32_t code = 1;
      QX_TAVREL_FACES faces{&r, &code, 1};
      QX_TAVREL_EYES eyes{};
      if (e && QX_TAVREL_EyeCenterLocation(e, &cfr, &faces, &eyes, nullptr, nullptr) == 0) {
        const int32_t* a = eyes.pEyes[0].box[0];
        const int32_t* b = eyes.pEyes[0].box[1];
        if (a[2] == 1) ++fallbacks;
        const double ciod = iod / scale;
        const double e0 = std::hypot(a[0] + (a[2] >> 1) - cf.leftEye.x, a[1] + (a[3] >> 1) - cf.leftEye.y);
        const double e1 = std::hypot(b[0] + (b[2] >> 1) - cf.rightEye.x, b[1] + (b[3] >> 1) - cf.rightEye.y);
        engineErr = 100.0 * std::max(e0, e1) / ciod;
        std::lock_guard<std::mutex> lock(mu);
        bias[0] += (a[0] + (a[2] >> 1) - cf.leftEye.x) / ciod, bias[1] += (a[1] + (a[3] >> 1) - cf.leftEye.y) / ciod;
        bias[2] += (b[0] + (b[2] >> 1) - cf.rightEye.x) / ciod, bias[3] += (b[1] + (b[3] >> 1) - cf.rightEye.y) / ciod;
        bias[4] += 1;
      }
      QX_TAVREL_UnInitialEngine(e);
    }
    std::lock_guard<std::mutex> lock(mu);
    if (engineErr >= 0) engine.push_back(engineErr);
    eye.push_back(std::max(le, re));
    nose.push_back(ne);
    mouth.push_back(me);
  });
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double over25 = eye.empty() ? 0 : 100.0 * std::count_if(eye.begin(), eye.end(), [](double e) { return e > 25; }) / eye.size();
  std::fprintf(stderr, "held-out faces measured: %zu (failed %d, skipped %d)\n", eye.size(), failed.load(), skipped.load());
  std::fprintf(stderr, "| measure | value |\n|---|---|\n");
  std::fprintf(stderr, "| median eye-centre error (worse eye), %% of inter-eye distance | %.1f |\n", median(eye));
  std::fprintf(stderr, "| median nose-tip error, %% | %.1f |\n", median(nose));
  std::fprintf(stderr, "| median mouth-centre error, %% | %.1f |\n", median(mouth));
  std::fprintf(stderr, "| faces with eye error above 25 %% | %.1f %% |\n", over25);
  std::fprintf(stderr, "| median eye-centre error of the eye-centre engine alone (box centres), %% | %.1f |\n", median(engine));
  std::fprintf(stderr, "| faces where the engine fell back on the dark-bar clusters | %.1f %% |\n",
               engine.empty() ? 0.0 : 100.0 * fallbacks.load() / engine.size());
  if (std::getenv("LANDMARK_EVAL_BIAS") && bias[4] > 0)
    std::fprintf(stderr, "mean offsets of the engine (%% IOD): left %.1f %.1f right %.1f %.1f\n", 100 * bias[0] / bias[4],
                 100 * bias[1] / bias[4], 100 * bias[2] / bias[4], 100 * bias[3] / bias[4]);
  return 0;
}
