// landmark_eval <shared data dir> [max faces]: runs QMFB_FeatureDetect (16 points) on the held-out
// photos and prints the error table (stderr; the detector itself logs its inputs on stdout).
// Each face is measured twice: with the box of the still detector at the capture settings
// (orientation mode 8, scale parameter 30, 10 faces) where it finds the face, a found face being
// a box that holds both labelled eyes and the mouth; and with a box made from the landmarks, for
// every face. The last rows try the nose and mouth cascades alone in boxes laid out from the
// labelled eyes; the very last the face search of DetectFaceAndFeature on the photos with one
// labelled face. All of it is printed again for the held-out faces of the photos that have no
// byte-identical copy among the training photos.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "landmarks/qmfb_internal.h"
#include "models/landmarks/landmark_models.h"
#include "norvale/qfd.h"
#include "norvale/qmfb.h"
#include "norvale/tavrel.h"
#include "tools/imageio/image_io.h"
#include "tools/landmark_trainer/crop_faces.h"
#include "tools/landmark_trainer/landmark_data.h"

using namespace lmt;

namespace {

// Most faces of the collection are small: one pixel is 4 % of a 25-pixel eye distance.
constexpr double kBigFace = 40;

// Errors of one face in % of its labelled eye distance; -1 where not measured.
struct FaceErrors {
  double eye = -1, nose = -1, mouth = -1, engine = -1;
  bool engineFellBack = false;
  double bias[4] = {};  // engine offsets, left x, y, right x, y
  double mouthCorners = -1;  // mouth centre as the mean of the two corners
  double iod = 0;            // labelled eye distance in photo pixels
  double off[6] = {};        // signed offsets of the nose tip, the mouth centre and the corners' mean
};

struct Column {
  std::vector<double> eye, nose, mouth, engine, mouthCorners;
  std::vector<double> bigEye, bigNose, bigMouth;  // faces with at least kBigFace pixels between the eyes
  int fallbacks = 0, failed = 0;
  double bias[5] = {}, off[6] = {};
  void Add(const FaceErrors& e) {
    if (e.eye < 0) {
      ++failed;
      return;
    }
    eye.push_back(e.eye), nose.push_back(e.nose), mouth.push_back(e.mouth), mouthCorners.push_back(e.mouthCorners);
    for (int k = 0; k < 6; ++k) off[k] += e.off[k];
    if (e.iod >= kBigFace) bigEye.push_back(e.eye), bigNose.push_back(e.nose), bigMouth.push_back(e.mouth);
    if (e.engine >= 0) {
      engine.push_back(e.engine);
      fallbacks += e.engineFellBack;
      for (int k = 0; k < 4; ++k) bias[k] += e.bias[k];
      bias[4] += 1;
    }
  }
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Share(const std::vector<double>& v, double above) {
  if (v.empty()) return 0.0;
  return 100.0 * std::count_if(v.begin(), v.end(), [&](double e) { return e > above; }) / v.size();
}

// A face the detector reports turned by a quarter or half turn runs in its orientation with point
// mode 6 (the same points without the chin and cheeks, which a grey frame supports only upright);
// the engine-alone figure needs an upright crop. The detector's other angles take the upright
// path of the feature-point detector.
FaceErrors Measure(const GreyImage& img, const LabelledFace& f, const QVL_RECT& box, int32_t orient = 1) {
  FaceErrors e;
  const QSVL_OFFSCREEN frame = img.Frame();
  QVL_POINT out[16];
  QMFB_FACEFEATURE ft{box, orient, out, orient == 1 ? 8 : 6};
  if (QMFB_FeatureDetect(nullptr, &frame, &ft, nullptr, nullptr) != QMFB_OK) return e;
  QVL_POINT pts[16];
  std::copy(out, out + 16, pts);
  if (orient != 1) pts[15] = out[12];  // mode 6 writes P15 after P0 to P11
  const double iod = std::hypot(f.rightEye.x - f.leftEye.x, f.rightEye.y - f.leftEye.y);
  e.iod = iod;
  auto err = [&](double x, double y, PointF t) { return 100.0 * std::hypot(x - t.x, y - t.y) / iod; };
  // Eye centre: the mean of the outer and inner corner; mouth centre: corners across, lip middles down.
  const double le = err((pts[0].x + pts[3].x) / 2.0, (pts[0].y + pts[3].y) / 2.0, f.leftEye);
  const double re = err((pts[4].x + pts[7].x) / 2.0, (pts[4].y + pts[7].y) / 2.0, f.rightEye);
  e.eye = std::max(le, re);
  e.nose = err(pts[15].x, pts[15].y, f.nose);
  e.mouth = err((pts[8].x + pts[10].x) / 2.0, (pts[9].y + pts[11].y) / 2.0, f.mouth);
  e.mouthCorners = err((pts[8].x + pts[10].x) / 2.0, (pts[8].y + pts[10].y) / 2.0, f.mouth);
  const double o[6] = {pts[15].x - f.nose.x, pts[15].y - f.nose.y, (pts[8].x + pts[10].x) / 2.0 - f.mouth.x,
                       (pts[9].y + pts[11].y) / 2.0 - f.mouth.y, (pts[8].x + pts[10].x) / 2.0 - f.mouth.x,
                       (pts[8].y + pts[10].y) / 2.0 - f.mouth.y};
  for (int k = 0; k < 6; ++k) e.off[k] = 100.0 * o[k] / iod;
  if (orient != 1) return e;
  // The eye-centre engine alone, on the detector's own crop of the same box.
  CropFace cf;
  float scale = 1;
  if (!CropFaceIn(img, f, box, &cf, &scale)) return e;
  QX_TAVREL_ENGINE* eng = nullptr;
  QX_TAVREL_InitialEngine(nullptr, &eng);
  QSVL_OFFSCREEN cfr{};
  cfr.u32PixelArrayFormat = 0x701;
  cfr.i32Width = cf.width, cfr.i32Height = cf.height, cfr.ppu8Plane[0] = cf.pixels.data(), cfr.pi32Pitch[0] = cf.width;
  QVL_RECT r{0, 0, cf.width - 1, std::min(cf.width - 1, cf.height - 1)};
  int32_t code = 1;
  QX_TAVREL_FACES faces{&r, &code, 1};
  QX_TAVREL_EYES eyes{};
  if (eng && QX_TAVREL_EyeCenterLocation(eng, &cfr, &faces, &eyes, nullptr, nullptr) == 0) {
    const int32_t* a = eyes.pEyes[0].box[0];
    const int32_t* b = eyes.pEyes[0].box[1];
    e.engineFellBack = a[2] == 1;
    const double ciod = iod / scale;
    const double ax = a[0] + (a[2] >> 1) - cf.leftEye.x, ay = a[1] + (a[3] >> 1) - cf.leftEye.y;
    const double bx = b[0] + (b[2] >> 1) - cf.rightEye.x, by = b[1] + (b[3] >> 1) - cf.rightEye.y;
    e.engine = 100.0 * std::max(std::hypot(ax, ay), std::hypot(bx, by)) / ciod;
    e.bias[0] = ax / ciod, e.bias[1] = ay / ciod, e.bias[2] = bx / ciod, e.bias[3] = by / ciod;
  }
  QX_TAVREL_UnInitialEngine(eng);
  return e;
}

// The nose (mode 2) and mouth (mode 3) cascades alone in their boxes laid out from the labelled
// eyes of the landmark-box crop: error of the first detection's centre, and whether the scan
// itself found windows (count > 0) rather than the best-stage fallback.
struct CascadeAlone {
  double noseErr = -1, mouthErr = -1;
  int noseCount = 0, mouthCount = 0;
};

CascadeAlone RunCascadesAlone(const GreyImage& img, const LabelledFace& f) {
  CascadeAlone out;
  CropFace cf;
  if (!CropFaceOf(img, f, &cf)) return out;
  using namespace tvl;
  qfImage crop{QF_IMAGE_HEADER_SIZE, cf.width, cf.height, QF_DEPTH_8U, 1, cf.width, cf.pixels.data()};
  QVL_POINT P[QMFB_POINTS] = {};
  P[0] = {static_cast<int32_t>(std::lround(cf.leftEye.x)), static_cast<int32_t>(std::lround(cf.leftEye.y))};
  P[7] = {static_cast<int32_t>(std::lround(cf.rightEye.x)), static_cast<int32_t>(std::lround(cf.rightEye.y))};
  const double ciod = std::hypot(cf.rightEye.x - cf.leftEye.x, cf.rightEye.y - cf.leftEye.y);
  auto run = [&](const uint8_t* blob, uint32_t bytes, const QVL_RECT& box, int32_t N, int32_t mode, PointF target,
                 double* err, int* count) {
    qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, blob, bytes);
    double fct = 1;
    qfImage* patch = c ? qmfb_MakeBoxPatch(nullptr, &crop, box, N, &fct) : nullptr;
    QVL_RECT det[2] = {};
    const int32_t n = patch ? qmfb_DetectBestObjects(nullptr, patch, nullptr, c, det, mode) : 0;
    *count = n;
    if (n != 0) {
      const double x = box.left + fct * ((det[0].left + det[0].right) * 0.5 + 0.5);
      const double y = box.top + fct * ((det[0].top + det[0].bottom) * 0.5 + 0.5);
      *err = 100.0 * std::hypot(static_cast<int32_t>(x) - target.x, static_cast<int32_t>(y) - target.y) / ciod;
    }
    TAVREL_qfReleaseImage(&patch, nullptr);
    qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
  };
  run(qfNoseModel, qfNoseModelSize, qmfb_NoseBox(P, cf.width, cf.height), 36, 2, cf.nose, &out.noseErr, &out.noseCount);
  run(qfMouthModel, qfMouthModelSize, qmfb_MouthBox(P, cf.width, cf.height, cf.height - cf.width), 54, 3, cf.mouth,
      &out.mouthErr, &out.mouthCount);
  return out;
}

// DetectFaceAndFeature on the photo as a 24-bit B, G, R buffer: 1 when its face box holds both
// labelled eyes and the mouth, 0 when it reports another box, -1 when it finds no face.
int FaceSearchHolds(const std::string& path, const LabelledFace& f) {
  nce::imageio::RgbImage img;
  std::string err;
  if (!nce::imageio::read_image(path, &img, &err)) return -1;
  const int stride = (img.width * 3 + 3) & ~3;
  std::vector<uint8_t> bgr(static_cast<size_t>(stride) * img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.pixel(x, y);
      uint8_t* d = &bgr[static_cast<size_t>(y) * stride + 3 * x];
      d[0] = p[2], d[1] = p[1], d[2] = p[0];
    }
  const QmfbModels models{qfFaceModel, nullptr, qfNoseModel, qfMouthModel};
  QVL_RECT face{};
  QVL_POINT pts[4];
  if (DetectFaceAndFeature(nullptr, &models, bgr.data(), img.width, img.height, 24, &face, pts) != 0) return -1;
  if (face.right <= face.left) return -1;
  auto holds = [&](const PointF& q) { return q.x >= face.left && q.x <= face.right && q.y >= face.top && q.y <= face.bottom; };
  return holds(f.leftEye) && holds(f.rightEye) && holds(f.mouth) ? 1 : 0;
}

// Every figure of one set of held-out faces.
struct Tally {
  Column withDetector, withLandmarks, landmarksOnFound, turned;
  std::vector<double> noseAlone, mouthAlone;
  int faces = 0, photos = 0, noseFull = 0, mouthFull = 0, alone = 0;
  int skipped = 0, found = 0, unreadable = 0, single = 0, searchFound = 0, searchOther = 0;
};

void Print(const Tally& t) {
  std::fprintf(stderr, "held-out faces: %d in %d photos (%d unreadable)\n", t.faces, t.photos, t.unreadable);
  std::fprintf(stderr, "still detector found %d: %zu measured upright (failed %d), %zu reported turned by a quarter or "
               "half turn (failed %d)\n",
               t.found, t.withDetector.eye.size(), t.withDetector.failed, t.turned.eye.size(), t.turned.failed);
  if (!t.turned.eye.empty())
    std::fprintf(stderr, "turned faces: median eye-centre error, outline %.1f %%, nose %.1f %%, mouth %.1f %%\n",
                 Median(t.turned.eye), Median(t.turned.nose), Median(t.turned.mouth));
  std::fprintf(stderr, "landmark boxes: measured %zu (failed %d, skipped %d: box leaves the photo)\n",
               t.withLandmarks.eye.size(), t.withLandmarks.failed, t.skipped);
  const Column* cols[3] = {&t.withDetector, &t.landmarksOnFound, &t.withLandmarks};
  auto row = [&](const char* what, auto fn) {
    std::fprintf(stderr, "| %s | %.1f | %.1f | %.1f |\n", what, fn(*cols[0]), fn(*cols[1]), fn(*cols[2]));
  };
  std::fprintf(stderr, "| measure | detector box | landmark box, same faces | landmark box, all faces |\n|---|---|---|---|\n");
  std::fprintf(stderr, "| faces | %zu | %zu | %zu |\n", cols[0]->eye.size(), cols[1]->eye.size(), cols[2]->eye.size());
  row("median eye-centre error, outline (worse eye), %", [](const Column& c) { return Median(c.eye); });
  row("median eye-centre error, eye-centre engine alone (worse eye), %", [](const Column& c) { return Median(c.engine); });
  row("median nose-tip error (P15), %", [](const Column& c) { return Median(c.nose); });
  row("median mouth-centre error (corners across, lip middles down), %", [](const Column& c) { return Median(c.mouth); });
  row("median mouth-centre error (mean of the corners), %", [](const Column& c) { return Median(c.mouthCorners); });
  std::fprintf(stderr, "| faces with at least %.0f pixels between the eyes | %zu | %zu | %zu |\n", kBigFace,
               cols[0]->bigEye.size(), cols[1]->bigEye.size(), cols[2]->bigEye.size());
  row("  their median eye-centre error, outline, %", [](const Column& c) { return Median(c.bigEye); });
  row("  their median nose-tip error, %", [](const Column& c) { return Median(c.bigNose); });
  row("  their median mouth-centre error, %", [](const Column& c) { return Median(c.bigMouth); });
  row("faces with an outline eye error above 25 %, %", [](const Column& c) { return Share(c.eye, 25); });
  row("faces with an engine eye error above 25 %, %", [](const Column& c) { return Share(c.engine, 25); });
  row("faces where the engine fell back on the dark-bar clusters, %", [](const Column& c) {
    return c.engine.empty() ? 0.0 : 100.0 * c.fallbacks / c.engine.size();
  });
  std::fprintf(stderr, "cascades alone in boxes from the labelled eyes (%d faces): nose found by the scan %.1f %%, "
               "median tip error %.1f %%; mouth found by the scan %.1f %%, median centre error %.1f %%\n",
               t.alone, t.alone ? 100.0 * t.noseFull / t.alone : 0.0, Median(t.noseAlone),
               t.alone ? 100.0 * t.mouthFull / t.alone : 0.0, Median(t.mouthAlone));
  std::fprintf(stderr, "DetectFaceAndFeature on the %d photos with one labelled face: its box holds both eyes and the "
               "mouth on %d (%.1f %%), another box on %d, no face on %d\n",
               t.single, t.searchFound, t.single ? 100.0 * t.searchFound / t.single : 0.0, t.searchOther,
               t.single - t.searchFound - t.searchOther);
  if (std::getenv("LANDMARK_EVAL_BIAS"))
    for (int c = 0; c < 3; ++c)
      if (cols[c]->bias[4] > 0) {
        const double* b = cols[c]->bias;
        std::fprintf(stderr, "mean offsets of the engine (%% IOD), column %d: left %.1f %.1f right %.1f %.1f\n", c + 1,
                     100 * b[0] / b[4], 100 * b[1] / b[4], 100 * b[2] / b[4], 100 * b[3] / b[4]);
        const double* o = cols[c]->off;
        const double n = static_cast<double>(cols[c]->eye.size());
        std::fprintf(stderr, "mean offsets (%% IOD), column %d: nose tip %.1f %.1f, mouth centre %.1f %.1f, corners' mean %.1f %.1f\n",
                     c + 1, o[0] / n, o[1] / n, o[2] / n, o[3] / n, o[4] / n, o[5] / n);
      }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: landmark_eval <shared data dir> [max faces]\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/caltech-webfaces";
  const int maxFaces = argc > 2 ? std::atoi(argv[2]) : 1000000;
  const std::vector<LabelledFace> labelled = ReadLandmarks(dir);
  // The collection holds some photos under two numbers; the split by number put the training copy
  // of these held-out photos into the models' training set.
  const std::set<std::string> copied = HeldOutWithTrainingCopy(dir + "/images", labelled);
  std::vector<LabelledFace> held;
  for (const auto& f : labelled)
    if (HeldOut(f)) held.push_back(f);
  if (static_cast<int>(held.size()) > maxFaces) held.resize(maxFaces);
  std::map<std::string, std::vector<const LabelledFace*>> byImage;
  for (const LabelledFace& f : held) byImage[f.image].push_back(&f);
  const std::vector<std::pair<std::string, std::vector<const LabelledFace*>>> photos(byImage.begin(), byImage.end());

  std::mutex mu;
  // Every held-out face, and those of the photos without a training copy.
  Tally all, fresh;
  for (const auto& p : photos) {
    const bool isFresh = copied.count(p.first) == 0;
    for (Tally* t : {&all, &fresh})
      if (t == &all || isFresh) t->photos += 1, t->faces += static_cast<int>(p.second.size());
  }
  ParallelFor(static_cast<int>(photos.size()), [&](int i) {
    const bool isFresh = copied.count(photos[i].first) == 0;
    auto each = [&](auto fn) {
      std::lock_guard<std::mutex> lock(mu);
      fn(all);
      if (isFresh) fn(fresh);
    };
    GreyImage img;
    std::vector<DetectedFace> det;
    if (!LoadPhoto(dir + "/images/" + photos[i].first, &img, &det)) {
      each([&](Tally& t) { t.unreadable += static_cast<int>(photos[i].second.size()); });
      return;
    }
    if (photos[i].second.size() == 1) {
      const int r = FaceSearchHolds(dir + "/images/" + photos[i].first, *photos[i].second[0]);
      each([&](Tally& t) { ++t.single, t.searchFound += r == 1, t.searchOther += r == 0; });
    }
    auto clip = [&](QVL_RECT r) {
      r.left = std::max(r.left, 0), r.top = std::max(r.top, 0);
      r.right = std::min(r.right, img.width - 1), r.bottom = std::min(r.bottom, img.height - 1);
      return r;
    };
    std::vector<char> used(det.size(), 0);
    for (const LabelledFace* f : photos[i].second) {
      const int match = MatchDetectedFace(det, *f, &used);
      FaceErrors byDetector, byTurned;
      if (match >= 0) {
        // As the framework hands it on: clipped to the photo (a squared box may reach past it).
        const QVL_RECT d = clip(det[match].rect);
        if (!CroppedUpright(det[match].code)) byTurned = Measure(img, *f, d, det[match].code);
        else byDetector = Measure(img, *f, d);
      }
      const QVL_RECT box = clip(FaceBoxFromLandmarks(*f));
      FaceErrors byLandmarks;
      const bool measurable = box.right - box.left >= 20 && box.bottom - box.top >= 20;
      if (measurable) byLandmarks = Measure(img, *f, box);
      const CascadeAlone ca = RunCascadesAlone(img, *f);
      each([&](Tally& t) {
        t.found += match >= 0;
        t.skipped += !measurable;
        if (match >= 0 && !CroppedUpright(det[match].code)) t.turned.Add(byTurned);
        if (match >= 0 && CroppedUpright(det[match].code)) {
          t.withDetector.Add(byDetector);
          if (measurable) t.landmarksOnFound.Add(byLandmarks);
        }
        if (measurable) t.withLandmarks.Add(byLandmarks);
        if (ca.noseCount != 0 || ca.mouthCount != 0 || ca.noseErr >= 0) {
          ++t.alone;
          t.noseFull += ca.noseCount > 0, t.mouthFull += ca.mouthCount > 0;
          if (ca.noseErr >= 0) t.noseAlone.push_back(ca.noseErr);
          if (ca.mouthErr >= 0) t.mouthAlone.push_back(ca.mouthErr);
        }
      });
    }
  });
  Print(all);
  std::fprintf(stderr, "\nheld-out photos with a byte-identical copy among the training photos: %d of %d, holding %d of "
               "%d faces\nthe same figures without them:\n",
               all.photos - fresh.photos, all.photos, all.faces - fresh.faces, all.faces);
  Print(fresh);
  return 0;
}
