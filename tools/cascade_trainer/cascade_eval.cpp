// cascade_eval: end-to-end figures of the compiled-in cascades through the still detector at the
// capture settings (orientation mode 8, scale parameter 30, 10 faces) on the held-out data:
// labelled faces found (a box holding both eyes and the mouth) and false detections per
// face-free scene. Beside them: the strict count (each box for one face at most, its turn within
// 45 degrees of the face's roll), and every figure on the held-out photos that no training photo
// copies byte for byte (the collection holds some files under several numbers).
//   cascade_eval --data DIR [--workers N]
//   cascade_eval --data DIR --diagnose 1   (where the held-out faces are lost)
//   cascade_eval --data DIR --window-confidence TABLE --checkpoints DIR
//     (runner confidences of held-out face windows under the checkpointed stages of TABLE)
// A photo or scene that cannot be read or whose detection fails is named, and the exit code is 1.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "detect/cascade_writer.h"
#include "models/cascades.h"
#include "norvale/qfd.h"
#include "norvale/qft.h"
#include "tools/cascade_trainer/cascade_trainer.h"
#include "tools/cascade_trainer/engine_scan.h"
#include "tools/cascade_trainer/eval_match.h"
#include "tools/cascade_trainer/training_data.h"
#include "tools/imageio/image_io.h"

namespace {

using namespace nce::trainer;

// Measures the compiled-in cascades on held-out photos and face-free scenes. By default main loads
// each photo as a planar frame, runs the still detector and the tracker on it, and matches their
// boxes to the labelled faces, loosely and strictly, into two tallies; the scenes add only false
// detections. Diagnose instead asks at which cascade held-out faces are lost, and WindowConfidence
// runs checkpointed stages on cut-out face windows. Parallel work shares atomic counters and lists
// filled beforehand, while engines and scanners are made per photo or scene. Failures are
// remembered and turn into exit code 1.
struct Frame {
  int32_t w = 0, h = 0;
  nce::imageio::I420Image img;
  QSVL_OFFSCREEN off{};
};

// Reads a picture and describes it to the engines through off, whose plane pointers refer to the
// buffers in img. The Frame must therefore stay alive, and not be copied or have img changed,
// while off is in use.
bool LoadFrame(const std::string& path, Frame* f) {
  nce::imageio::RgbImage rgb;
  std::string err;
  if (!nce::imageio::read_image(path, &rgb, &err)) return false;
  f->img = nce::imageio::to_i420(rgb);
  f->w = f->img.width;
  f->h = f->img.height;
  // At width 1 the chroma pitch below would be 1 / 2 = 0.
  if (f->w < 2) return false;
  f->off.u32PixelArrayFormat = QSVL_FMT_I420;
  f->off.i32Width = f->w;
  f->off.i32Height = f->h;
  f->off.ppu8Plane[0] = f->img.y.data();
  f->off.ppu8Plane[1] = f->img.u.data();
  f->off.ppu8Plane[2] = f->img.v.data();
  f->off.pi32Pitch[0] = f->w;
  f->off.pi32Pitch[1] = f->off.pi32Pitch[2] = f->w / 2;
  return true;
}

// Boxes of one picture; codes[k] is the orientation code of rects[k], so both lists must keep the
// same length.
struct Boxes {
  MVector<QVL_RECT> rects;
  MVector<int32_t> codes;
};

// Makes a fresh engine for each picture, so no state passes from one photo to the next and
// parallel workers never share a handle. On failure out is left as it was, which for the callers
// here means empty.
bool Detect(const Frame& f, Boxes* out) {
  FDHandle* h = nullptr;
  if (QFD_InitialFaceEngine(nullptr, &h, 8, 30, 10) != QFD_OK) return false;
  QVL_RECT rects[10];
  int32_t codes[10];
  // The engine writes into these local arrays. Their size must match the limit of 10 faces passed
  // at initialisation.
  FaceDetectResult r{rects, 0, codes};
  const int32_t rc = QFD_StillImageFaceDetection(nullptr, h, &f.off, &r, nullptr, nullptr);
  // The engine is released before the result is looked at, so a failed detection does not leak it.
  QFD_UninitialFaceEngine(nullptr, h);
  if (rc != QFD_OK) return false;
  // The clamp keeps the copy within the ten array entries, whatever count is reported.
  out->rects.assign(rects, rects + std::clamp(r.i32Count, 0, 10));
  out->codes.assign(codes, codes + std::clamp(r.i32Count, 0, 10));
  return true;
}

// A refusal is kept apart from a failure because only a failure makes the program exit with 1.
enum class TrackRun { kOk, kRefused, kFailed };

// The tracker at the preview settings (orientation mode 7, scale 16): the photo handed in as a
// few preview frames in a row (its full detection runs on the first and every few frames after).
// kRefused: the tracker takes no engine for a frame of this size (too small for its windows).
TrackRun Track(const Frame& f, Boxes* out) {
  FaceTrackResult r{};
  TrackEngineHandle* h = nullptr;
  const int32_t init = QFT_InitialFaceEngine(nullptr, &f.off, &r, &h, 7, 16, 10);
  // This must come before the general check, which would turn a refusal into a failure.
  if (init == QFT_ERR_INVALID_PARAM && !h) return TrackRun::kRefused;
  if (init != QFT_OK || !h) return TrackRun::kFailed;
  // The first error stops the feeding, and rc keeps it for the result after clean-up.
  int32_t rc = QFT_OK;
  for (int32_t k = 0; k < 6 && rc == QFT_OK; ++k)
    rc = QFT_FaceFeatureDetect(nullptr, h, &f.off, &r, 1, nullptr, nullptr, nullptr, nullptr);
  // The boxes belong to the tracker's result, so they are copied before the engine is released
  // below together with the rect pointer.
  if (rc == QFT_OK && r.rects) {
    out->rects.assign(r.rects, r.rects + std::clamp(r.count, 0, 10));
    out->codes.assign(out->rects.size(), r.orientation);  // one turn for all its faces
  }
  QVL_RECT* rects = r.rects;
  QFT_UninitialFaceEngine(nullptr, &h, &rects);
  return rc == QFT_OK ? TrackRun::kOk : TrackRun::kFailed;
}

// All four edges count as inside, so a point exactly on the border is held.
bool Holds(const QVL_RECT& b, const PointF& p) { return p.x >= b.left && p.x <= b.right && p.y >= b.top && p.y <= b.bottom; }

// The held-out photos that a training photo copies byte for byte, by file name. Every labelled
// photo is compared; false (with the unreadable files named) when some cannot be read.
bool CopiedPhotos(const std::string& data, const MVector<FaceLabel>& labels, int32_t workers, std::set<std::string>* out) {
  // A photo with several labelled faces appears several times in labels; the map reduces it to one
  // entry, so each file is compared once.
  std::map<std::string, int32_t> numbers;
  for (const FaceLabel& f : labels) numbers[f.image] = f.number;
  MVector<std::string> paths, names;
  MVector<uint8_t> held;
  for (const auto& [name, number] : numbers) {
    names.push_back(name);
    paths.push_back(data + "/caltech-webfaces/images/" + name);
    held.push_back(IsHeldOutPhoto(number) ? 1 : 0);
  }
  MVector<std::string> unreadable;
  // The flags come back in the order of paths, which is also that of names and held.
  const MVector<uint8_t> copied = TrainingCopies(paths, held, workers, &unreadable);
  for (size_t i = 0; i < names.size(); ++i)
    if (copied[i]) out->insert(names[i]);
  for (const std::string& u : unreadable) std::printf("%s: cannot be read for the copy check\n", u.c_str());
  return unreadable.empty();
}

// Confidence of held-out upright face windows under a checkpointed cascade, through the runner.
int WindowConfidence(const std::string& data, const std::string& table, const std::string& dir, int32_t workers) {
  TablePlan plan;
  std::string err;
  if (!PlanFromLayout(table, &plan, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  nce::detect::SparseModel sm;
  nce::detect::HaarModel hm;
  // Chooses which of the two models is filled; the other stays empty for the whole run.
  const bool sparse = plan.kind == SampleKind::kSparse;
  // Reads stage_00.bin, stage_01.bin and so on until one cannot be loaded. A gap in the numbering
  // ends the cascade there, and the count check after the loop then reports it.
  for (int32_t s = 0;; ++s) {
    char name[32];
    std::snprintf(name, sizeof name, "/stage_%02d.bin", s);
    nce::detect::SparseStageModel ss;
    nce::detect::HaarStageModel hs;
    StageStats st;
    if (!LoadStage(dir + name, sparse ? &ss : nullptr, sparse ? nullptr : &hs, &st)) break;
    const size_t weaks = sparse ? ss.weaks.size() : hs.weaks.size();
    // A stage with the wrong number of weak classifiers belongs to another plan. Stages beyond the
    // plan's last skip this check and are caught by the count check.
    if (static_cast<size_t>(s) < plan.stages.size() && weaks != plan.stages[s].rounds.size()) {
      std::fprintf(stderr, "%s: stage %d in %s has %zu weak classifiers, the plan %zu\n", table.c_str(), s, dir.c_str(),
                   weaks, plan.stages[s].rounds.size());
      return 1;
    }
    if (sparse) sm.stages.push_back(ss);
    else hm.stages.push_back(hs);
  }
  // A missing folder or a partial run would otherwise be measured as a shorter cascade.
  const size_t loaded = sparse ? sm.stages.size() : hm.stages.size();
  if (loaded != plan.stages.size()) {
    std::fprintf(stderr, "%s: %zu stages in %s, the plan has %zu\n", table.c_str(), loaded, dir.c_str(), plan.stages.size());
    return 1;
  }
  // The scanner runs on table words, so the checkpointed stages are first written out in the full
  // table form.
  const MVector<uint32_t> words = plan.kind == SampleKind::kSparse
                                      ? nce::detect::WriteSparseTable(sm, nce::detect::TableForm::kFull)
                                      : nce::detect::WriteHaarTable(hm, nce::detect::TableForm::kFull);
  MVector<FaceLabel> labels, held;
  if (!ParseLandmarks(data + "/caltech-webfaces/landmarks.txt", &labels, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::set<std::string> copied;
  // This has to run before the loop below, which changes the photo numbers in labels that decide
  // what is held out.
  bool ok = CopiedPhotos(data, labels, workers, &copied);
  // The held-out faces, upright, without jitter.
  for (FaceLabel& f : labels)
    if (IsHeldOutPhoto(f.number)) {
      // Only the number changes. The image name stays, and the copied-photo lookup further down
      // goes by that name.
      f.number += 1;  // let MakePositives take them
      held.push_back(f);
    }
  PositiveOptions po;
  po.pose = plan.pose;
  po.jittersPerFace = 1;
  po.yawQuantile = kYawQuantile;  // the trainer's fraction of most-turned faces
  MVector<int32_t> faceOf;
  // faceOf gives, for each window, the index of its face in held.
  MVector<Window> wins = MakePositives(data + "/caltech-webfaces", held, po, workers, nullptr, &faceOf);
  MVector<uint8_t> own(wins.size(), 0);  // the window's photo has no training copy
  int64_t ownWins = 0, ownPass = 0;
  for (size_t i = 0; i < wins.size(); ++i) {
    own[i] = copied.count(held[faceOf[i]].image) ? 0 : 1;
    ownWins += own[i];
  }
  EngineScanner sc(plan.kind, words.data(), static_cast<uint32_t>(words.size()));
  MVector<int32_t> conf;
  int64_t pass = 0;
  GreyImage level;
  level.width = level.height = kScanSide;
  level.pix.assign(static_cast<size_t>(kScanSide) * kScanSide, 0);
  // Face windows are packed side by side into one square level, so a single SetLevel serves tiles
  // * tiles of them. Any remainder at the right and lower edges stays zero.
  const int32_t tiles = kScanSide / kWin;
  for (size_t base = 0; base < wins.size(); base += tiles * tiles) {
    const size_t n = std::min(wins.size() - base, static_cast<size_t>(tiles * tiles));
    // Window i goes to tile column i % tiles and row i / tiles; with 10 tiles a side, window 23
    // would sit in column 3, row 2. A short last batch leaves older windows in the remaining
    // tiles, so only the first n are run.
    for (size_t i = 0; i < n; ++i)
      for (int32_t r = 0; r < kWin; ++r)
        std::copy(wins[base + i].pix + r * kWin, wins[base + i].pix + (r + 1) * kWin,
                  level.pix.begin() + static_cast<size_t>((i / tiles) * kWin + r) * kScanSide + (i % tiles) * kWin);
    sc.SetLevel(level);
    for (size_t i = 0; i < n; ++i) {
      int32_t c = 0;
      // Only accepted windows add a confidence, so the percentiles printed later describe accepted
      // faces and not all faces.
      if (sc.RunAt(static_cast<int32_t>(i % tiles) * kWin, static_cast<int32_t>(i / tiles) * kWin, &c) == 1) {
        ++pass;
        ownPass += own[base + i];
        conf.push_back(c);
      }
    }
  }
  // Windows the cascade accepts on the held-out scenes, every level of the 1.2 pyramid.
  int64_t sceneWindows = 0, sceneAccepted = 0, scenes = 0;
  {
    const MVector<std::string> names = ListScenes(data + "/nonfaces");
    for (size_t i = 0; i < names.size(); ++i) {
      // Holding out goes by position in the listing, so the index must be that of the full,
      // unfiltered list.
      if (!IsHeldOutScene(i)) continue;
      GreyImage g, z, lv;
      std::string e;
      if (!LoadGrey(names[i], &g, &e)) {
        // An unreadable scene is left out of the per-scene average but still makes the exit code
        // 1.
        std::printf("%s: cannot be read\n", names[i].c_str());
        ok = false;
        continue;
      }
      ZoomToDetector(g, &z);
      ++scenes;
      // Each level shrinks the zoomed scene by a further 1.2 until one side is smaller than a
      // window. A width of 320 gives levels of 320, 266, 222 and so on, cut down to whole pixels.
      for (double f = 1.0;; f *= 1.2) {
        const int32_t lw = static_cast<int32_t>(z.width / f), lh = static_cast<int32_t>(z.height / f);
        if (lw < kWin || lh < kWin) break;
        ResampleLevel(z, f, std::min(lw, kScanSide), std::min(lh, kScanSide), &lv);
        sc.SetLevel(lv);
        sceneWindows += sc.ScanLevel([&](int32_t, int32_t) { ++sceneAccepted; });
      }
    }
  }
  std::sort(conf.begin(), conf.end());
  // Takes the entry at a fraction of the sorted list, cut down to a whole index: with 11
  // confidences, 0.25 gives 2.5 and so entry 2. It needs the sort above, and an empty list gives
  // 0.
  auto q = [&](double f) { return conf.empty() ? 0 : conf[static_cast<size_t>(f * (conf.size() - 1))]; };
  std::printf("%s: %lld held-out scenes, %lld of %lld windows accepted (%.2e, %.1f per scene)\n", table.c_str(),
              static_cast<long long>(scenes), static_cast<long long>(sceneAccepted), static_cast<long long>(sceneWindows),
              sceneWindows ? static_cast<double>(sceneAccepted) / sceneWindows : 0.0,
              scenes ? static_cast<double>(sceneAccepted) / scenes : 0.0);
  std::printf("%s, %zu stages: %lld of %zu held-out face windows accepted (%.2f %%); confidence 5/25/50/75/95 %%: %d %d %d %d %d\n",
              table.c_str(), plan.kind == SampleKind::kSparse ? sm.stages.size() : hm.stages.size(),
              static_cast<long long>(pass), wins.size(), wins.empty() ? 0.0 : 100.0 * pass / wins.size(), q(0.05), q(0.25),
              q(0.5), q(0.75), q(0.95));
  std::printf("%s, %zu stages: %lld of %lld held-out face windows of photos without a training copy accepted (%.2f %%)\n",
              table.c_str(), loaded, static_cast<long long>(ownPass), static_cast<long long>(ownWins),
              ownWins ? 100.0 * ownPass / ownWins : 0.0);
  return ok ? 0 : 1;
}


// Where held-out faces are lost. For each labelled face: whether any window of the zoomed photo's
// 1.2 pyramid (step 1, window side 0.6 to 2 face sides) that holds its eyes and mouth passes the
// small-face scan cascade and the frontal verification cascade; whether the detector reports it;
// and for a missed face, what the detector reported on its photo instead (a turned box locks the
// orientation search on every later level). False boxes are counted by orientation code.
int Diagnose(const std::string& data, int32_t workers) {
  MVector<FaceLabel> labels;
  std::string err;
  if (!ParseLandmarks(data + "/caltech-webfaces/landmarks.txt", &labels, &err)) return 1;
  // The map and the list made from it hold pointers into labels, so labels must not grow or be
  // reordered from here on.
  std::map<std::string, MVector<const FaceLabel*>> byImage;
  for (const FaceLabel& f : labels)
    if (IsHeldOutPhoto(f.number)) byImage[f.image].push_back(&f);
  // ParallelFor hands out plain numbers, so the map is copied to a list that can be indexed.
  MVector<std::pair<std::string, MVector<const FaceLabel*>>> photos(byImage.begin(), byImage.end());
  constexpr int32_t kBins = 8, kCodes = 13;
  std::atomic<int64_t> counts[2][2][2] = {};  // [found][scan window][verification window]
  std::atomic<int64_t> sizeAll[kBins] = {}, sizeMissed[kBins] = {}, missNone{0}, missTurned{0}, missUpright{0};
  // Faces of 20 px or more by the roll of their eye line, 5 degrees a bin: the tables learn
  // their pose within a few degrees, so the rolls between them show here.
  constexpr int32_t kRollBins = 9;
  std::atomic<int64_t> rollAll[kRollBins] = {}, rollMissed[kRollBins] = {};
  std::atomic<int64_t> falseByCode[kCodes] = {};
  std::atomic<int64_t> greyAll{0}, greyMissed{0};  // faces on photos without colour (the skin mask finds none)
  std::atomic<int64_t> failed{0};
  ParallelFor(static_cast<int64_t>(photos.size()), workers, [&](int64_t i, int32_t) {
    const std::string path = data + "/caltech-webfaces/images/" + photos[i].first;
    Frame f;
    Boxes b;
    GreyImage g, z, lv;
    std::string e;
    // A photo that fails leaves before any counter but failed is touched, so its faces are missing
    // from these figures. The default run in main counts them as missed instead.
    if (!LoadFrame(path, &f) || !Detect(f, &b) || !LoadGrey(path, &g, &e)) {
      std::printf("%s: cannot be read or detection failed; left out\n", photos[i].first.c_str());
      failed++;
      return;
    }
    ZoomToDetector(g, &z);
    // Photo pixels per pixel of the zoomed picture, based on the width rounded down to even: a
    // 641-pixel photo zoomed to 320 gives 640 / 320 = 2.
    const double zoom = static_cast<double>(g.width & ~1) / z.width;
    // Allows 3 steps either side of the neutral 128, so small rounding or compression traces do
    // not make a grey photo count as coloured.
    auto neutral = [](uint8_t c) { return c >= 125 && c <= 131; };
    const bool grey = std::all_of(f.img.u.begin(), f.img.u.end(), neutral) && std::all_of(f.img.v.begin(), f.img.v.end(), neutral);
    auto onFace = [](const QVL_RECT& r, const FaceLabel& l) {
      return Holds(r, l.leftEye) && Holds(r, l.rightEye) && Holds(r, l.mouth);
    };
    bool turned = false;
    for (size_t k = 0; k < b.rects.size(); ++k) {
      const int32_t c = b.codes[k];
      // Codes 1, 5 and 12 count as upright. One box with any other code marks the whole photo as
      // turned, even when that box is not the one near a missed face.
      turned = turned || !(c == 1 || c == 5 || c == 12);
      bool face = false;
      for (const FaceLabel* l : photos[i].second) face = face || onFace(b.rects[k], *l);
      // A box is false when it holds no labelled face completely. The clamp keeps an unexpected
      // code inside the array.
      if (!face) falseByCode[std::clamp(c, 0, kCodes - 1)]++;
    }
    // The scanners keep the current level between calls, so each photo has its own pair and
    // workers cannot disturb each other.
    EngineScanner sp(SampleKind::kSparse, qfSmallFaceSparseModelTable, qfTableWords(qfSmallFaceSparseModelTable));
    EngineScanner hr(SampleKind::kHaar, qfFaceModelTable, qfTableWords(qfFaceModelTable));
    for (const FaceLabel* l : photos[i].second) {
      bool found = false;
      for (const QVL_RECT& r : b.rects) found = found || onFace(r, *l);
      // The label is moved to zoomed coordinates for the window test below. Only the eyes and
      // mouth are converted, since onFace reads nothing else.
      FaceLabel zl = *l;
      for (PointF* p : {&zl.leftEye, &zl.rightEye, &zl.mouth}) *p = {p->x / zoom, p->y / zoom};
      const FaceFrame frame = FrameOf(*l);
      const double side = frame.side / zoom;
      // Two bins per doubling, starting at 10 pixels: a side of 20 gives log2(2) * 2 = 2, the bin
      // from 20 to 28.3. Smaller faces fall into the first bin and those above 160 into the last;
      // the lower limit of 1 keeps the logarithm finite.
      const int32_t bin = std::clamp(static_cast<int32_t>(std::log2(std::max(side, 1.0) / 10.0) * 2), 0, kBins - 1);
      sizeAll[bin]++;
      // The sign is dropped, so left and right tilts share a bin. A roll of 12 degrees goes to bin
      // 2 (10 to 15), and 40 or more to the last.
      const double roll = std::fabs(std::atan2(frame.ax.y, frame.ax.x)) * 180.0 / M_PI;
      const int32_t rollBin = std::min(static_cast<int32_t>(roll / 5.0), kRollBins - 1);
      if (side >= kWin) rollAll[rollBin]++;
      if (grey) greyAll++;
      // Each missed face gets exactly one cause: no box on the photo, at least one turned box, or
      // upright boxes only. The three causes therefore add up to the missed faces.
      if (!found) {
        sizeMissed[bin]++;
        if (side >= kWin) rollMissed[rollBin]++;
        if (grey) greyMissed++;
        (b.rects.empty() ? missNone : (turned ? missTurned : missUpright))++;
      }
      bool sOk = false, hOk = false;
      // Visits the levels whose window side lies between 0.6 and 2 face sides and stops once both
      // cascades have accepted a window. For 20-pixel windows and a 50-pixel face, the first is
      // factor 1.728 (34.6 pixels) and the last 4.30 (86 pixels).
      for (double fl = 1.0; kWin * fl < 2.0 * side && !(sOk && hOk); fl *= 1.2) {
        if (kWin * fl < 0.6 * side) continue;
        const int32_t lw = static_cast<int32_t>(z.width / fl), lh = static_cast<int32_t>(z.height / fl);
        // Later levels are smaller still, so nothing further can hold a window.
        if (lw < kWin || lh < kWin) break;
        ResampleLevel(z, fl, std::min(lw, kScanSide), std::min(lh, kScanSide), &lv);
        // Scales a window position on this level back to the zoomed photo, where zl has its
        // points.
        auto holds = [&](int32_t x, int32_t y) {
          const QVL_RECT r{static_cast<int32_t>(x * fl), static_cast<int32_t>(y * fl),
                           static_cast<int32_t>((x + kWin) * fl), static_cast<int32_t>((y + kWin) * fl)};
          return onFace(r, zl);
        };
        sp.SetLevel(lv);
        sp.ScanLevel([&](int32_t x, int32_t y) { sOk = sOk || holds(x, y); });
        hr.SetLevel(lv);
        hr.ScanLevel([&](int32_t x, int32_t y) { hOk = hOk || holds(x, y); });
      }
      // The three flags index the table directly, false as 0 and true as 1, so each face lands in
      // one of eight cells.
      counts[found][sOk][hOk]++;
    }
  });
  std::printf("labelled faces by detector result and by whether a window on them passes the small-face scan cascade "
              "and the frontal verification cascade:\n");
  // Prints the eight cells from best to worst. A missed face with yes for both cascades was
  // acceptable to each of them on some level, so its loss lies elsewhere in the detector.
  for (int fd = 1; fd >= 0; --fd)
    for (int sc = 1; sc >= 0; --sc)
      for (int vf = 1; vf >= 0; --vf)
        std::printf("  %-6s scan %-4s verification %-4s %lld\n", fd ? "found" : "missed", sc ? "yes" : "no",
                    vf ? "yes" : "no", static_cast<long long>(counts[fd][sc][vf].load()));
  std::printf("missed faces on photos with no box %lld, with a turned box %lld, with upright boxes only %lld\n",
              static_cast<long long>(missNone.load()), static_cast<long long>(missTurned.load()),
              static_cast<long long>(missUpright.load()));
  std::printf("faces on photos without colour %lld, missed %lld\n", static_cast<long long>(greyAll.load()),
              static_cast<long long>(greyMissed.load()));
  std::printf("false boxes by orientation code:");
  for (int32_t c = 0; c < kCodes; ++c)
    if (falseByCode[c]) std::printf(" %d: %lld", c, static_cast<long long>(falseByCode[c].load()));
  std::printf("\n");
  for (int32_t k = 0; k < kBins; ++k)
    std::printf("face side %5.1f to %5.1f px on the zoomed photo: %lld faces, %lld missed\n", 10 * std::exp2(k / 2.0),
                10 * std::exp2((k + 1) / 2.0), static_cast<long long>(sizeAll[k].load()),
                static_cast<long long>(sizeMissed[k].load()));
  for (int32_t k = 0; k < kRollBins; ++k)
    std::printf("faces of %d px or more rolled by %2d %s degrees: %lld faces, %lld missed\n", kWin, 5 * k,
                k + 1 < kRollBins ? ("to " + std::to_string(5 * (k + 1))).c_str() : "or more",
                static_cast<long long>(rollAll[k].load()), static_cast<long long>(rollMissed[k].load()));
  return failed ? 1 : 0;
}

// End-to-end counts of one set of held-out photos.
struct Tally {
  // The plain counts use the loose rule, where one box may serve several faces; the Strict ones
  // use the one-to-one assignment. The seeable counts cover faces with a side of 20 pixels or more
  // in the photo itself. Workers add to these at the same time, hence the atomics.
  std::atomic<int64_t> photos{0}, faces{0}, found{0}, strict{0}, seeable{0}, seeableFound{0}, seeableStrict{0};
  std::atomic<int64_t> boxes{0}, unmatched{0}, tracked{0}, trackedStrict{0};
  // Faces the tracker's preview zoom (longer side to 160 pixels) leaves at 20 pixels or more.
  std::atomic<int64_t> trackable{0}, trackableFound{0}, trackableStrict{0}, trackableTracked{0}, trackableTrackedStrict{0};
};

// Gives 0 for an empty set, so a run without photos or faces prints 0.00 instead of dividing by
// zero.
double Pct(const std::atomic<int64_t>& n, const std::atomic<int64_t>& of) { return of ? 100.0 * n / of : 0.0; }

// Prints the loose counts of one set; PrintStrict gives the matching strict ones.
void PrintTally(const char* what, const Tally& t) {
  // An atomic cannot go through printf's variable arguments, so its value is loaded and converted
  // to the type %lld expects.
  auto ll = [](const std::atomic<int64_t>& v) { return static_cast<long long>(v.load()); };
  std::printf("%s: %lld, labelled faces %lld, found %lld (%.2f %%); faces with a box of 20 px or more: %lld, found %lld "
              "(%.2f %%); detections on the photos %lld, not on a labelled face %lld; tracker found %lld (%.2f %%); faces "
              "of 20 px or more at the tracker's zoom: %lld, still detector found %lld (%.2f %%), tracker %lld (%.2f %%)\n",
              what, ll(t.photos), ll(t.faces), ll(t.found), Pct(t.found, t.faces), ll(t.seeable), ll(t.seeableFound),
              Pct(t.seeableFound, t.seeable), ll(t.boxes), ll(t.unmatched), ll(t.tracked), Pct(t.tracked, t.faces),
              ll(t.trackable), ll(t.trackableFound), Pct(t.trackableFound, t.trackable), ll(t.trackableTracked),
              Pct(t.trackableTracked, t.trackable));
}

// The totals are the same as in PrintTally, so the two lines differ only in how boxes are matched.
void PrintStrict(const char* what, const Tally& t) {
  auto ll = [](const std::atomic<int64_t>& v) { return static_cast<long long>(v.load()); };
  std::printf("%s, strict count (each box for one face at most, its turn within 45 degrees of the face's roll): still "
              "detector found %lld of %lld (%.2f %%), of the faces with a box of 20 px or more %lld of %lld (%.2f %%); "
              "tracker %lld (%.2f %%); faces of 20 px or more at the tracker's zoom: still detector %lld of %lld (%.2f %%), "
              "tracker %lld (%.2f %%)\n",
              what, ll(t.strict), ll(t.faces), Pct(t.strict, t.faces), ll(t.seeableStrict), ll(t.seeable),
              Pct(t.seeableStrict, t.seeable), ll(t.trackedStrict), Pct(t.trackedStrict, t.faces), ll(t.trackableStrict),
              ll(t.trackable), Pct(t.trackableStrict, t.trackable), ll(t.trackableTrackedStrict),
              Pct(t.trackableTrackedStrict, t.trackable));
}
}  // namespace

// Exit codes: 0 when everything ran, 1 when something could not be read or failed, 2 when --data
// is missing, whatever else was asked for.
int main(int argc, char** argv) {
  // The tracker refers to its tables weakly; a static link pulls them in only through a strong use.
  static const uint32_t* volatile kTables[] = {qfFaceSparseModelTable, qfSmallFaceSparseModelTable,
                                               qfFaceSparseModelTableyaw60, qfFaceSparseModelTableyawn60,
                                               qfFaceSparseModelTableRoll30, qfFaceSparseModelTableRolln30};
  (void)kTables;
  std::string data, confTable, ckpt;
  bool diagnose = false;
  int32_t workers = WorkerCount();
  // Options are taken as pairs of name and value, so each one needs a value after it. Unknown
  // names are skipped together with their value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--data") data = argv[i + 1];
    else if (a == "--workers") workers = std::atoi(argv[i + 1]);
    else if (a == "--window-confidence") confTable = argv[i + 1];
    else if (a == "--checkpoints") ckpt = argv[i + 1];
    else if (a == "--diagnose") diagnose = true;
  }
  // Diagnose goes first, so it wins when a confidence table is named as well.
  if (!data.empty() && diagnose) return Diagnose(data, workers);
  if (!data.empty() && !confTable.empty()) return WindowConfidence(data, confTable, ckpt, workers);
  if (data.empty()) {
    std::fprintf(stderr, "usage: cascade_eval --data DIR [--workers N]\n");
    return 2;
  }
  MVector<FaceLabel> labels;
  std::string err;
  if (!ParseLandmarks(data + "/caltech-webfaces/landmarks.txt", &labels, &err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::map<std::string, MVector<const FaceLabel*>> byImage;
  for (const FaceLabel& f : labels)
    if (IsHeldOutPhoto(f.number)) byImage[f.image].push_back(&f);
  MVector<std::pair<std::string, MVector<const FaceLabel*>>> photos(byImage.begin(), byImage.end());
  std::set<std::string> copied;
  // Starts at 1 when the copy check could not read some photo: the split into the two tallies is
  // then uncertain, and the run must not end with 0.
  std::atomic<int64_t> failed{CopiedPhotos(data, labels, workers, &copied) ? 0 : 1};
  // [0]: every held-out photo, [1]: those no training photo copies.
  Tally tally[2];
  ParallelFor(static_cast<int64_t>(photos.size()), workers, [&](int64_t i, int32_t) {
    const std::string& name = photos[i].first;
    const MVector<const FaceLabel*>& ls = photos[i].second;
    Frame f;
    Boxes b;
    const bool loaded = LoadFrame(data + "/caltech-webfaces/images/" + name, &f);
    const bool detected = loaded && Detect(f, &b);
    Boxes t;
    // The tracker runs even when the still detector failed, so its counts do not depend on the
    // other engine.
    const TrackRun tr = loaded ? Track(f, &t) : TrackRun::kFailed;
    // A photo that fails keeps its faces in the counts, as missed.
    if (!loaded) std::printf("%s: cannot be read; its %zu faces counted as missed\n", name.c_str(), ls.size());
    else if (!detected) std::printf("%s: detection failed; its %zu faces counted as missed\n", name.c_str(), ls.size());
    if (loaded && tr == TrackRun::kRefused)
      std::printf("%s: %d x %d, too small for the tracker; its %zu faces counted as missed by it\n", name.c_str(), f.w, f.h,
                  ls.size());
    else if (loaded && tr == TrackRun::kFailed)
      std::printf("%s: tracking failed; its %zu faces counted as missed by the tracker\n", name.c_str(), ls.size());
    // Adds at most one per photo, also when both engines fail. A tracker refusal is not counted
    // here.
    if (!detected || tr == TrackRun::kFailed) failed++;
    // Unknown frame size (unreadable photo): every face counts as one the tracker's zoom keeps.
    const double trackZoom = loaded ? std::max(f.w, f.h) / 160.0 : 0.0;
    // used has one entry per box, while the strict results have one per face: the index of its
    // box, or a negative number for none. After a failure the box lists are empty, so the faces
    // come out as missed.
    const MVector<uint8_t> used = BoxesOnFaces(b.rects, ls);
    const MVector<int32_t> strict = AssignBoxesStrict(b.rects, b.codes, ls);
    const MVector<int32_t> strictTrack = AssignBoxesStrict(t.rects, t.codes, ls);
    // A photo that training copies counts in the first tally only; the null entry stands for the
    // second.
    for (Tally* y : {&tally[0], copied.count(name) ? nullptr : &tally[1]}) {
      if (!y) continue;
      y->photos++;
      y->boxes += static_cast<int64_t>(b.rects.size());
    }
    for (size_t j = 0; j < ls.size(); ++j) {
      const FaceLabel& l = *ls[j];
      const bool big = FrameOf(l).side >= 20.0;
      const bool trackable = FrameOf(l).side >= 20.0 * trackZoom;
      bool found = false, trackFound = false;
      // One box may satisfy several faces here, which the strict assignment does not allow. The
      // strict count can therefore be lower than the loose one.
      for (const QVL_RECT& r : b.rects) found = found || BoxHoldsFace(r, l);
      for (const QVL_RECT& r : t.rects) trackFound = trackFound || BoxHoldsFace(r, l);
      const bool s = strict[j] >= 0, st = strictTrack[j] >= 0;
      for (Tally* y : {&tally[0], copied.count(name) ? nullptr : &tally[1]}) {
        if (!y) continue;
        y->faces++;
        y->found += found;
        y->strict += s;
        y->tracked += trackFound;
        y->trackedStrict += st;
        if (big) {
          y->seeable++;
          y->seeableFound += found;
          y->seeableStrict += s;
        }
        if (trackable) {
          y->trackable++;
          y->trackableFound += found;
          y->trackableStrict += s;
          y->trackableTracked += trackFound;
          y->trackableTrackedStrict += st;
        }
      }
    }
    // Boxes without a labelled face are counted per box, outside the face loop, so that a photo
    // with several faces does not count them more than once.
    for (uint8_t u : used) {
      tally[0].unmatched += u ? 0 : 1;
      if (!copied.count(name)) tally[1].unmatched += u ? 0 : 1;
    }
  });
  const MVector<std::string> scenes = ListScenes(data + "/nonfaces");
  MVector<std::string> held;
  // Uses the position in the full listing, as WindowConfidence does, so both runs hold out the
  // same scenes.
  for (size_t i = 0; i < scenes.size(); ++i)
    if (IsHeldOutScene(i)) held.push_back(scenes[i]);
  std::atomic<int64_t> falseDet{0}, scenesRun{0}, trackFalse{0};
  ParallelFor(static_cast<int64_t>(held.size()), workers, [&](int64_t i, int32_t) {
    Frame f;
    Boxes b;
    // A failed scene is left out of scenesRun, the divisor of the average, so it does not pass for
    // a scene without false detections.
    if (!LoadFrame(held[i], &f) || !Detect(f, &b)) {
      std::printf("%s: cannot be read or detection failed; left out\n", held[i].c_str());
      failed++;
      return;
    }
    scenesRun++;
    // The scenes hold no faces, so every box reported on them is a false detection.
    falseDet += static_cast<int64_t>(b.rects.size());
    Boxes t;
    const TrackRun tr = Track(f, &t);
    // When the tracker refuses or fails, t stays empty and adds nothing.
    trackFalse += static_cast<int64_t>(t.rects.size());
    if (tr != TrackRun::kOk)
      std::printf("%s: %s\n", held[i].c_str(), tr == TrackRun::kRefused ? "too small for the tracker" : "tracking failed");
    if (tr == TrackRun::kFailed) failed++;
  });
  const Tally& a = tally[0];
  auto ll = [](const std::atomic<int64_t>& v) { return static_cast<long long>(v.load()); };
  std::printf("held-out photos: %zu, labelled faces %lld, found %lld (%.2f %%); faces with a box of 20 px or more: %lld, "
              "found %lld (%.2f %%); detections on the photos %lld, not on a labelled face %lld\n",
              photos.size(), ll(a.faces), ll(a.found), Pct(a.found, a.faces), ll(a.seeable), ll(a.seeableFound),
              Pct(a.seeableFound, a.seeable), ll(a.boxes), ll(a.unmatched));
  std::printf("tracker (6 preview frames of each photo): found %lld labelled faces (%.2f %%)\n", ll(a.tracked),
              Pct(a.tracked, a.faces));
  std::printf("faces of 20 px or more at the tracker's zoom: %lld, still detector found %lld (%.2f %%), tracker %lld (%.2f %%)\n",
              ll(a.trackable), ll(a.trackableFound), Pct(a.trackableFound, a.trackable), ll(a.trackableTracked),
              Pct(a.trackableTracked, a.trackable));
  std::printf("tracker on the held-out scenes: %lld false detections\n", ll(trackFalse));
  std::printf("held-out scenes: %lld, false detections %lld (%.3f per scene)\n", ll(scenesRun), ll(falseDet),
              scenesRun ? static_cast<double>(falseDet) / scenesRun : 0.0);
  PrintStrict("all held-out photos", a);
  // The second tally leaves out the copied photos, so the difference between the two gives their
  // number and their faces.
  std::printf("held-out photos with a training copy (the same bytes under a number not ending in 0): %lld of %zu, "
              "holding %lld of %lld labelled faces\n",
              ll(a.photos) - ll(tally[1].photos), photos.size(), ll(a.faces) - ll(tally[1].faces), ll(a.faces));
  PrintTally("held-out photos without a training copy", tally[1]);
  PrintStrict("held-out photos without a training copy", tally[1]);
  return failed ? 1 : 0;
}
