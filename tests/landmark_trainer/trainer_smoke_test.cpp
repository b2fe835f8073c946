// The feature-model trainer end to end on a few dozen faces of the shared data: the tool writes
// all four models, each passes the compiled-in models' layout rules, and the detectors load and
// run them on the training faces, finding what the trainer taught (the trainer's arithmetic is
// the runners'). A run on one core writes the same bytes as one on all.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "landmarks/eye_cascade.h"
#include "landmarks/eye_center.h"
#include "landmarks/hid_cascade.h"
#include "landmarks/landmark_model_checks.h"
#include "landmarks/qmfb_internal.h"
#include "landmarks/tavrel_imgproc.h"
#include "tools/imageio/image_io.h"
#include "tools/landmark_trainer/crop_faces.h"
#include "tools/landmark_trainer/landmark_data.h"

#ifdef NCE_LANDMARK_TRAINER_BIN
namespace lmt {
namespace {

namespace fs = std::filesystem;

const std::string kShared = NCE_SHARED_DATA_DIR;
constexpr int kTrainingLines = 80;
constexpr size_t kScenes = 16;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bytes of `symbol` in a written model source; empty when its size line and array disagree.
std::vector<uint8_t> BlobOf(const std::string& source, const std::string& symbol) {
  std::vector<uint8_t> b;
  const std::string sizeKey = "const uint32_t " + symbol + "Size = ";
  const size_t sp = source.find(sizeKey);
  const size_t ap = source.find("const uint8_t " + symbol + "[");
  if (sp == std::string::npos || ap == std::string::npos) return b;
  const unsigned long declared = std::strtoul(source.c_str() + sp + sizeKey.size(), nullptr, 10);
  const char* c = source.c_str() + source.find('{', ap) + 1;
  while (true) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(c, &end, 10);
    if (end == c || v > 255) break;
    b.push_back(static_cast<uint8_t>(v));
    c = end + 1;
  }
  if (b.size() != declared) b.clear();
  return b;
}

// A small copy of the shared data: the first training photos' faces, two held-out photos' (which
// the trainer must leave out) and a few scenes, linked from the shared folder.
class LandmarkTrainerSmoke : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists(kShared + "/caltech-webfaces/landmarks.txt")) return;
    // One folder per process: ctest runs the cases of this suite as processes side by side.
    root_ = ::testing::TempDir() + "/lmt_smoke_" + std::to_string(getpid());
    fs::remove_all(root_);
    const std::string faces = root_ + "/data/caltech-webfaces";
    fs::create_directories(faces + "/images");
    fs::create_directories(root_ + "/data/nonfaces");
    std::ifstream in(kShared + "/caltech-webfaces/landmarks.txt");
    std::ofstream out(faces + "/landmarks.txt");
    std::string line;
    int training = 0;
    while (std::getline(in, line)) {
      const std::string image = line.substr(0, line.find(' '));
      const bool held = std::atoi(image.c_str() + 3) % 10 == 0;
      // pic00020 holds the bytes of the training photo pic00011.
      if (held ? image != "pic00010.jpg" && image != "pic00020.jpg" : training == kTrainingLines) continue;
      training += !held;
      out << line << "\n";
      std::error_code ec;
      if (!fs::exists(faces + "/images/" + image))
        fs::create_symlink(kShared + "/caltech-webfaces/images/" + image, faces + "/images/" + image, ec);
    }
    std::vector<std::string> scenes;
    for (const auto& e : fs::directory_iterator(kShared + "/nonfaces")) scenes.push_back(e.path().filename().string());
    std::sort(scenes.begin(), scenes.end());
    for (size_t i = 0; i < kScenes && i < scenes.size(); ++i)
      fs::create_symlink(kShared + "/nonfaces/" + scenes[i], root_ + "/data/nonfaces/" + scenes[i]);
    out.close();
    // The same faces with a single scene: too few negatives for the face model's stages.
    fs::create_directories(root_ + "/one_scene/caltech-webfaces");
    fs::create_directories(root_ + "/one_scene/nonfaces");
    fs::copy_file(faces + "/landmarks.txt", root_ + "/one_scene/caltech-webfaces/landmarks.txt");
    fs::create_directory_symlink(faces + "/images", root_ + "/one_scene/caltech-webfaces/images");
    if (!scenes.empty()) fs::create_symlink(kShared + "/nonfaces/" + scenes[0], root_ + "/one_scene/nonfaces/" + scenes[0]);
    rc_ = Train(root_ + "/all", false, &log_);
    for (const char* m : {"cascade_open_eye_tavrel", "qfNoseModel", "qfMouthModel", "qfFaceModel"})
      blobs_[m] = BlobOf(ReadText(root_ + "/all/" + m + ".cpp"), m);
  }
  static void TearDownTestSuite() {
    if (!root_.empty()) fs::remove_all(root_);
  }
  void SetUp() override {
    if (root_.empty()) GTEST_SKIP() << "shared data absent";
  }

  // Runs the trainer on the small copy into outDir (on one processor when oneCore); its exit code.
  static int Train(const std::string& outDir, bool oneCore, std::string* log,
                   const std::string& args = "data 100 eye,nose,mouth,face --counts=3,5,8 --refine=4") {
    fs::create_directories(outDir);
    cpu_set_t saved;
    CPU_ZERO(&saved);
    const bool pinned = oneCore && sched_getaffinity(0, sizeof saved, &saved) == 0;
    if (pinned) {
      cpu_set_t one;
      CPU_ZERO(&one);
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &saved)) {
          CPU_SET(c, &one);
          break;
        }
      sched_setaffinity(0, sizeof one, &one);
    }
    // args: the data folder (under root_), then what follows the output folder.
    const size_t gap = args.find(' ');
    const std::string cmd = std::string(NCE_LANDMARK_TRAINER_BIN) + " " + root_ + "/" + args.substr(0, gap) + " " + outDir +
                            args.substr(gap) + " > " + outDir + "/log.txt 2>&1";
    const int rc = std::system(cmd.c_str());
    if (pinned) sched_setaffinity(0, sizeof saved, &saved);
    if (log) *log = ReadText(outDir + "/log.txt");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  // The training faces cut as the trainer cuts them.
  static std::vector<CropFace> TrainingCrops() {
    std::vector<CropFace> crops;
    for (const LabelledFace& f : ReadLandmarks(root_ + "/data/caltech-webfaces")) {
      if (HeldOut(f)) continue;
      GreyImage img;
      std::vector<DetectedFace> found;
      if (!LoadPhoto(root_ + "/data/caltech-webfaces/images/" + f.image, &img, &found)) continue;
      CropFace cf;
      const int k = MatchDetectedFace(found, f, nullptr);
      if ((k >= 0 && CroppedUpright(found[k].code) && CropFaceIn(img, f, found[k].rect, &cf)) || CropFaceOf(img, f, &cf))
        crops.push_back(std::move(cf));
    }
    return crops;
  }

  // The training faces a run's log reports, or -1.
  static int TrainingFaces(const std::string& log) {
    const size_t at = log.find(" training faces (");
    if (at == std::string::npos) return -1;
    const size_t line = log.rfind('\n', at);
    return std::atoi(log.c_str() + (line == std::string::npos ? 0 : line + 1));
  }

  static std::string root_, log_;
  static int rc_;
  static std::map<std::string, std::vector<uint8_t>> blobs_;
};

std::string LandmarkTrainerSmoke::root_, LandmarkTrainerSmoke::log_;
int LandmarkTrainerSmoke::rc_ = -1;
std::map<std::string, std::vector<uint8_t>> LandmarkTrainerSmoke::blobs_;

TEST_F(LandmarkTrainerSmoke, WritesFourModelsThatPassTheLayoutRules) {
  ASSERT_EQ(rc_, 0) << log_;
  // Only the training photos' faces are used.
  const int faces = TrainingFaces(log_);
  EXPECT_GE(faces, kTrainingLines - 5);
  EXPECT_LE(faces, kTrainingLines);
  const std::vector<uint8_t>& eye = blobs_["cascade_open_eye_tavrel"];
  ASSERT_FALSE(eye.empty());
  {
    SCOPED_TRACE("eye");
    lmtest::ExpectEyeCascadeLayout(eye.data(), static_cast<uint32_t>(eye.size()));
  }
  const struct {
    const char* symbol;
    int w, h;
  } stumps[] = {{"qfNoseModel", 18, 13}, {"qfMouthModel", 18, 13}, {"qfFaceModel", 20, 20}};
  for (const auto& s : stumps) {
    SCOPED_TRACE(s.symbol);
    const std::vector<uint8_t>& b = blobs_[s.symbol];
    ASSERT_FALSE(b.empty());
    lmtest::ExpectStumpCascadeLayout(b.data(), static_cast<uint32_t>(b.size()), s.w, s.h);
    EXPECT_EQ(b[4], 3) << "one stage per --counts entry";
  }
}

// The eye engine's scan, run on the training faces' own patches, keeps windows whose centre the
// engine maps onto the labelled eye: the positives the trainer kept pass the runner's stages.
TEST_F(LandmarkTrainerSmoke, EyeCascadeFindsTheTrainedEyesInTheEngineScan) {
  using namespace tvl;
  const std::vector<uint8_t>& blob = blobs_["cascade_open_eye_tavrel"];
  ASSERT_FALSE(blob.empty());
  eclLUTHidCascade* c = TAVREL_ecl_LoadLUTHidCascade(nullptr, blob.data(), static_cast<uint32_t>(blob.size()), 3, 1);
  ASSERT_NE(c, nullptr);
  int regions = 0, onEye = 0;
  long windows = 0;
  for (const CropFace& cf : TrainingCrops()) {
    QSVL_OFFSCREEN fr{};
    fr.u32PixelArrayFormat = 0x701;
    fr.i32Width = cf.width, fr.i32Height = cf.height;
    fr.ppu8Plane[0] = const_cast<uint8_t*>(cf.pixels.data());
    fr.pi32Pitch[0] = cf.width;
    const int w = cf.width - 1, h = std::min(cf.width - 1, cf.height - 1);
    const int rw = (18 * w) / 24, rh = (18 * h) / 24;
    qfImage* patch = TAVREL_ecl_qfCreateImage({ECL_PATCH, ECL_PATCH}, QF_DEPTH_8U, 1, nullptr);
    ASSERT_NE(patch, nullptr);
    for (int r = 0; r < 2; ++r) {
      const int x0 = r == 0 ? 0 : w / 4;
      TAVREL_ecl_ResampleLumaRegion(&fr, patch, x0, 0, rw, rh, r, 1);
      qfMemStorage* storage = TAVREL_ecl_qfCreateMemStorage(0, nullptr);
      ASSERT_NE(storage, nullptr);
      qfSeq* hits = TAVREL_ecl_HaarDetectObjects(patch, c, storage, nullptr, 0);
      ASSERT_NE(hits, nullptr);
      const PointF e = r == 0 ? cf.leftEye : cf.rightEye;
      const double xs = static_cast<double>((static_cast<int64_t>(rw) << 16) / ECL_PATCH) / 65536.0;
      bool near = false;
      for (int32_t i = 0; i < hits->total; ++i) {
        const auto* hit = static_cast<const EclHit*>(TAVREL_ecl_qfGetSeqElem(hits, i, nullptr));
        const EclBox m = TAVREL_ecl_DetectionToFrame(EclBox{hit->x, hit->y, hit->width, hit->height}, r, 1, x0, 0, rw, rh);
        near = near || std::hypot(m.x + (m.w >> 1) - e.x, m.y + (m.h >> 1) - e.y) / xs <= 1.6;
      }
      windows += hits->total;
      ++regions;
      onEye += near;
      TAVREL_ecl_qfReleaseMemStorage(&storage, nullptr);
    }
    TAVREL_ecl_qfReleaseImage(&patch, nullptr);
  }
  TAVREL_ecl_ReleaseLUTHidCascade(&c, nullptr);
  ASSERT_GE(regions, 2 * (kTrainingLines - 5));
  EXPECT_GE(onEye, regions * 8 / 10) << onEye << " of " << regions;
  // And not every window: the stages turn most of the patch away.
  EXPECT_LT(windows, regions * 100L);
}

// The nose and mouth scans on the training faces' boxes find their windows by passing every
// stage (not by the deepest-stage fallback), centred near the labelled point; the face model
// gives DetectFaceAndFeature a box holding the labelled eyes.
TEST_F(LandmarkTrainerSmoke, StumpCascadesFindTheTrainedPointsInTheDetectorScans) {
  using namespace tvl;
  const struct {
    const char* symbol;
    bool nose;
    int columns, mode;
  } cases[] = {{"qfNoseModel", true, 36, 2}, {"qfMouthModel", false, 54, 3}};
  const std::vector<CropFace> crops = TrainingCrops();
  ASSERT_GE(crops.size(), static_cast<size_t>(kTrainingLines - 5));
  for (const auto& m : cases) {
    SCOPED_TRACE(m.symbol);
    const std::vector<uint8_t>& blob = blobs_[m.symbol];
    ASSERT_FALSE(blob.empty());
    int passed = 0;
    std::vector<double> found, centre;  // errors in eye distances: the scan's point, the box centre
    for (const CropFace& cf : crops) {
      qmfbHidCascade* c = qmfb_LoadHidCascade(nullptr, blob.data(), static_cast<uint32_t>(blob.size()));
      ASSERT_NE(c, nullptr);
      QVL_POINT P[QMFB_POINTS] = {};
      P[0] = {static_cast<int32_t>(cf.leftEye.x), static_cast<int32_t>(cf.leftEye.y)};
      P[7] = {static_cast<int32_t>(cf.rightEye.x), static_cast<int32_t>(cf.rightEye.y)};
      const QVL_RECT box = m.nose ? qmfb_NoseBox(P, cf.width, cf.height)
                                  : qmfb_MouthBox(P, cf.width, cf.height, cf.height - cf.width);
      qfImage crop{QF_IMAGE_HEADER_SIZE, cf.width, cf.height, QF_DEPTH_8U, 1, cf.width, const_cast<uint8_t*>(cf.pixels.data())};
      double f = 1;
      qfImage* patch = qmfb_MakeBoxPatch(nullptr, &crop, box, m.columns, &f);
      ASSERT_NE(patch, nullptr);
      QVL_RECT det[2] = {};
      const int32_t n = qmfb_DetectBestObjects(nullptr, patch, nullptr, c, det, m.mode);
      TAVREL_qfReleaseImage(&patch, nullptr);
      qmfb_qfReleaseHidHaarClassifierCascade(&c, nullptr);
      if (n <= 0) continue;
      ++passed;
      const PointF t = m.nose ? cf.nose : cf.mouth;
      const double d = std::hypot(cf.rightEye.x - cf.leftEye.x, cf.rightEye.y - cf.leftEye.y);
      const double x = box.left + f * (det[0].left + det[0].right) * 0.5, y = box.top + f * (det[0].top + det[0].bottom) * 0.5;
      found.push_back(std::hypot(x - t.x, y - t.y) / d);
      centre.push_back(std::hypot((box.left + box.right) * 0.5 - t.x, (box.top + box.bottom) * 0.5 - t.y) / d);
    }
    const int n = static_cast<int>(crops.size());
    EXPECT_GE(passed, n * 7 / 10) << passed << " of " << n;
    ASSERT_FALSE(found.empty());
    // A scan that passed everything (or read the leaves apart from the trainer) would merge its
    // windows into the middle of the box.
    EXPECT_LT(Median(found), 0.9 * Median(centre)) << Median(found) << " against " << Median(centre);
  }
  // The face model through the public entry, with the trained nose and mouth.
  const QmfbModels models{blobs_["qfFaceModel"].data(), nullptr, blobs_["qfNoseModel"].data(),
                          blobs_["qfMouthModel"].data()};
  int faces = 0, holds = 0;
  for (const LabelledFace& f : ReadLandmarks(root_ + "/data/caltech-webfaces")) {
    if (HeldOut(f)) continue;
    nce::imageio::RgbImage img;
    std::string err;
    ASSERT_TRUE(nce::imageio::read_image(root_ + "/data/caltech-webfaces/images/" + f.image, &img, &err)) << err;
    const int stride = (img.width * 3 + 3) & ~3;
    std::vector<uint8_t> bgr(static_cast<size_t>(stride) * img.height);
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x)
        for (int k = 0; k < 3; ++k) bgr[static_cast<size_t>(y) * stride + 3 * x + k] = img.pixel(x, y)[2 - k];
    QVL_RECT face{};
    QVL_POINT pts[4] = {};
    ASSERT_EQ(DetectFaceAndFeature(nullptr, &models, bgr.data(), img.width, img.height, 24, &face, pts), QMFB_OK) << f.image;
    ++faces;
    auto in = [&](const PointF& p) { return p.x >= face.left && p.x <= face.right && p.y >= face.top && p.y <= face.bottom; };
    holds += in(f.leftEye) && in(f.rightEye);
  }
  EXPECT_GE(holds, faces / 3) << holds << " of " << faces;
}

// With --skip-copies the training photo whose bytes are those of a held-out photo is left out,
// and its face with it.
TEST_F(LandmarkTrainerSmoke, SkipCopiesLeavesOutTheTrainingCopyOfAHeldOutPhoto) {
  ASSERT_EQ(rc_, 0) << log_;
  std::string log;
  ASSERT_EQ(Train(root_ + "/skip", false, &log, "data 100 nose --counts=3,5,8 --skip-copies"), 0) << log;
  EXPECT_NE(log.find("1 training photos copy a held-out photo"), std::string::npos) << log;
  EXPECT_EQ(TrainingFaces(log), TrainingFaces(log_) - 1) << log;
}

// Arguments that would train nothing, or write a model the detectors refuse, fail before any
// model is written: a model list naming none (or options where it stands), a count of 0 (a stage
// without stumps fails to load) or one that is no number, and a face model whose negatives ran out
// before its third stage (the face scan's second pass starts there).
TEST_F(LandmarkTrainerSmoke, RefusesArgumentsAndModelsTheDetectorsCannotUse) {
  const struct {
    const char* args;
    int rc;
  } cases[] = {
      {"data 100 lips", 2},
      {"data 100 --counts=3,5,8", 2},
      {"data --counts=3,5,8", 2},
      {"data 100 nose --counts=3,0,8", 2},
      {"data 100 nose --counts=3,x,8", 2},
      {"data 100 nose --counts=3,,8", 2},
      {"data 100 nose --counts=3,5,8,", 2},
      {"data 100 eye --counts=5000", 2},
      {"data 100 eye,nose --counts=2,2,2,2,2,2,2,2,2", 2},
      {"data fifty nose", 2},
      {"one_scene 100 face --counts=3,5,8", 1},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string out = root_ + "/refused" + std::to_string(k++);
    std::string log;
    EXPECT_EQ(Train(out, false, &log, c.args), c.rc) << log;
    for (const auto& e : fs::directory_iterator(out)) EXPECT_NE(e.path().extension(), ".cpp") << e.path();
  }
}

// The models do not depend on how many workers share the rounds (the regeneration commands pin
// the trainer to a few cores).
TEST_F(LandmarkTrainerSmoke, OneCoreWritesTheSameModels) {
  ASSERT_EQ(rc_, 0) << log_;
  std::string log;
  ASSERT_EQ(Train(root_ + "/one", true, &log), 0) << log;
  for (const auto& [symbol, bytes] : blobs_) {
    EXPECT_FALSE(bytes.empty()) << symbol;
    EXPECT_EQ(BlobOf(ReadText(root_ + "/one/" + symbol + ".cpp"), symbol), bytes) << symbol;
  }
}

}  // namespace
}  // namespace lmt
#endif
