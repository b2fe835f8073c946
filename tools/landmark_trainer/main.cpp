// landmark_trainer <shared data dir> <output dir> [faces] [models] [--counts=a,b,...] [--refine=K]
//                  [--candidates=N] [--skip-copies]:
// trains the feature models and writes models/landmarks/{qfNoseModel,qfMouthModel,qfFaceModel,
// cascade_open_eye_tavrel}.cpp; --counts sets the weaks (or stumps) per stage of every model trained
// (at most eight stages when the eye cascade is among them),
// --refine the eye cascade's candidates per round that climb to neighbouring positions and sizes,
// --candidates the random features it draws per round (400 by default).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "landmarks/eye_cascade.h"
#include "tools/landmark_trainer/crop_faces.h"
#include "tools/landmark_trainer/trainer.h"

using namespace lmt;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: landmark_trainer <shared data dir> <output dir> [training faces] [eye,nose,mouth,face] "
                 "[--counts=a,b,...] [--refine=K] [--candidates=N] [--skip-copies]\n");
    return 2;
  }
  std::vector<int> counts;
  int refine = 0, candidates = 400;
  bool skipCopies = false;
  std::string optText;
  for (int a = 5; a < argc; ++a) {
    if (std::strcmp(argv[a], "--skip-copies") == 0) {
      skipCopies = true;
      optText += std::string(" ") + argv[a];
      continue;
    }
    if (std::strncmp(argv[a], "--candidates=", 13) == 0) {
      candidates = std::atoi(argv[a] + 13);
      optText += std::string(" ") + argv[a];
      continue;
    }
    if (std::strncmp(argv[a], "--refine=", 9) == 0) {
      refine = std::atoi(argv[a] + 9);
      optText += std::string(" ") + argv[a];
      continue;
    }
    if (std::strncmp(argv[a], "--counts=", 9) != 0) {
      std::fprintf(stderr, "unknown option %s\n", argv[a]);
      return 2;
    }
    // Every stage needs a weak, and the loaders refuse more weaks per stage, or more stages, than
    // they hold: such counts would write a model the detectors cannot load.
    for (const char* c = argv[a] + 9;; ++c) {
      char* end = nullptr;
      const long n = std::strtol(c, &end, 10);
      if (end == c || n < 1 || n > tvl::ECL_MAX_WEAKS || (*end != ',' && *end != '\0') ||
          counts.size() == tvl::ECL_MAX_STAGES) {
        std::fprintf(stderr, "landmark_trainer: %s: each count must be a whole number from 1 to %d, at most %d of them\n",
                     argv[a], static_cast<int>(tvl::ECL_MAX_WEAKS), static_cast<int>(tvl::ECL_MAX_STAGES));
        return 2;
      }
      counts.push_back(static_cast<int>(n));
      c = end;
      if (*c == '\0') break;
    }
    optText += std::string(" ") + argv[a];
  }
  const std::string data = argv[1], out = argv[2];
  char* facesEnd = nullptr;
  const long facesAsked = argc > 3 ? std::strtol(argv[3], &facesEnd, 10) : 3000;
  if (argc > 3 && (facesEnd == argv[3] || *facesEnd != '\0' || facesAsked < 1 || facesAsked > INT32_MAX)) {
    std::fprintf(stderr, "landmark_trainer: the training faces (%s) must be a whole number of 1 or more\n", argv[3]);
    return 2;
  }
  const int maxFaces = static_cast<int>(facesAsked);
  const std::string only = argc > 4 ? argv[4] : "eye,nose,mouth,face";  // models to train
  // A list that names no model, or an unknown one, would train nothing and still succeed.
  std::set<std::string> models;
  for (size_t b = 0; b <= only.size();) {
    const size_t e = std::min(only.find(',', b), only.size());
    models.insert(only.substr(b, e - b));
    b = e + 1;
  }
  for (const std::string& m : models)
    if (m != "eye" && m != "nose" && m != "mouth" && m != "face") {
      std::fprintf(stderr, "landmark_trainer: unknown model '%s' in %s (eye, nose, mouth, face)\n", m.c_str(), only.c_str());
      return 2;
    }
  auto wanted = [&](const char* m) { return models.count(m) != 0; };
  // The eye engine's cascade has exactly eight stages; fewer counts are padded with pass-all stages.
  if (wanted("eye") && counts.size() > 8) {
    std::fprintf(stderr, "landmark_trainer: the eye cascade has 8 stages, --counts lists %zu\n", counts.size());
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const std::string faceDir = data + "/caltech-webfaces";
  std::error_code ec;
  if (!std::filesystem::is_directory(out, ec)) {
    std::fprintf(stderr, "landmark_trainer: output folder %s does not exist\n", out.c_str());
    return 1;
  }
  std::vector<LabelledFace> all;
  if (std::string err; !ReadLandmarks(faceDir, &all, &err)) {
    std::fprintf(stderr, "landmark_trainer: %s\n", err.c_str());
    return 1;
  }
  // With --skip-copies the training photos that copy a held-out photo byte for byte are left out too.
  const std::set<std::string> copies = skipCopies ? TrainingCopyOfHeldOut(faceDir + "/images", all) : std::set<std::string>{};
  if (skipCopies) std::printf("%zu training photos copy a held-out photo and are left out\n", copies.size());
  std::vector<LabelledFace> train;
  for (const auto& f : all)
    if (!HeldOut(f) && !copies.count(f.image)) train.push_back(f);
  // An even spread over the collection.
  std::vector<LabelledFace> pick;
  const size_t stride = std::max<size_t>(1, train.size() / std::max(1, maxFaces));
  for (size_t i = 0; i < train.size() && static_cast<int>(pick.size()) < maxFaces; i += stride) pick.push_back(train[i]);
  TrainSet set;
  set.faces.resize(pick.size());
  std::vector<char> ok(pick.size(), 0);
  // Faces are cut from the still detector's box where it finds them (and the feature-point
  // detector crops them upright), as on the capture road, else from a box of its median geometry
  // made from the landmarks.
  std::atomic<int> detected{0};
  ParallelFor(static_cast<int>(pick.size()), [&](int i) {
    GreyImage img;
    std::vector<DetectedFace> found;
    if (!LoadPhoto(faceDir + "/images/" + pick[i].image, &img, &found)) return;
    const int k = MatchDetectedFace(found, pick[i], nullptr);
    if (k >= 0 && CroppedUpright(found[k].code) && CropFaceIn(img, pick[i], found[k].rect, &set.faces[i])) {
      ok[i] = 1;
      ++detected;
      return;
    }
    ok[i] = CropFaceOf(img, pick[i], &set.faces[i]);
  });
  std::vector<CropFace> kept;
  for (size_t i = 0; i < pick.size(); ++i)
    if (ok[i]) kept.push_back(std::move(set.faces[i]));
  set.faces = std::move(kept);
  std::vector<std::string> sceneFiles;
  if (DIR* d = opendir((data + "/nonfaces").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') sceneFiles.push_back(data + "/nonfaces/" + e->d_name);
    closedir(d);
  }
  std::sort(sceneFiles.begin(), sceneFiles.end());
  set.scenes.resize(sceneFiles.size());
  ParallelFor(static_cast<int>(sceneFiles.size()), [&](int i) { LoadGrey(sceneFiles[i], &set.scenes[i].grey); });
  std::printf("%zu training faces (%d in the still detector's box), %zu scenes\n", set.faces.size(), detected.load(),
              set.scenes.size());
  if (set.faces.empty()) {
    std::fprintf(stderr, "landmark_trainer: no training faces in %s\n", faceDir.c_str());
    return 1;
  }
  const std::string cmd = "landmark_trainer " + data + " models/landmarks " + std::to_string(maxFaces) + " " + only + optText;

  auto elapsed = [&]() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  auto note = [&](const std::string& what, double secs) {
    char buf[320];
    std::snprintf(buf, sizeof buf, "%s; %zu training faces (%d in the still detector's box; held out: photo number %% 10 == 0%s), %zu scenes; "
                  "trained in %.0f s.", what.c_str(), set.faces.size(), detected.load(),
                  skipCopies ? ", and the training photos with a held-out photo's bytes" : "", set.scenes.size(), secs);
    return std::string(buf);
  };
  double t = elapsed();
  if (wanted("eye")) {
  std::vector<EyeStage> eye = TrainEyeCascade(set, counts.empty() ? std::vector<int>{8, 15, 30, 45, 60, 75, 90, 105} : counts,
                                            refine, 11, candidates);
  if (eye.empty()) {
    std::fprintf(stderr, "landmark_trainer: no eye cascade stage could be trained\n");
    return 1;
  }
  // The engine runs exactly eight stages; a run that ran out of negatives ends with pass-all stages.
  while (eye.size() < 8) eye.push_back(EyeStage{0, {}});
  const std::string path = out + "/cascade_open_eye_tavrel.cpp";
  if (!WriteModelSource(path, "cascade_open_eye_tavrel", PackEyeCascade(eye, 20, 20), cmd,
                        note("Open-eye LUT cascade, 8 stages, 20 x 20", elapsed() - t))) {
    std::fprintf(stderr, "landmark_trainer: cannot write %s\n", path.c_str());
    return 1;
  }
  }
  const struct {
    StumpModel m;
    const char* sym;
    int w, h;
    std::vector<int> counts;
    const char* what;
  } stumps[] = {
      {StumpModel::kNose, "qfNoseModel", 18, 13, {6, 10, 16, 22, 28, 38, 54, 74}, "Nose stump cascade, 18 x 13"},
      {StumpModel::kMouth, "qfMouthModel", 18, 13, {6, 12, 20, 30, 40, 50, 60}, "Mouth stump cascade, 18 x 13"},
      {StumpModel::kFace, "qfFaceModel", 20, 20, {2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 18, 20}, "Face stump cascade, 20 x 20"},
  };
  for (const auto& s : stumps) {
    if (!wanted(s.sym[2] == 'N' ? "nose" : (s.sym[2] == 'M' ? "mouth" : "face"))) continue;
    t = elapsed();
    std::vector<StumpStage> stages = TrainStumpCascade(set, s.m, counts.empty() ? s.counts : counts, 23);
    // The face scan's second pass starts at the third stage: with fewer (the negatives ran out)
    // it finds nothing, and no stump model of the detector has fewer.
    if (stages.size() < 3) {
      std::fprintf(stderr, "landmark_trainer: %zu %s stage(s) could be trained, the detector needs 3 or more "
                   "(too few negatives: more faces or scenes)\n", stages.size(), s.sym);
      return 1;
    }
    const std::string path = out + "/" + s.sym + ".cpp";
    if (!WriteModelSource(path, s.sym, PackStumpCascade(stages, s.w, s.h), cmd, note(s.what, elapsed() - t))) {
      std::fprintf(stderr, "landmark_trainer: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  std::printf("done in %.0f s\n", elapsed());
  return 0;
}
