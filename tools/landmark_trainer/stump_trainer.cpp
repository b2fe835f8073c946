// Real AdaBoost over stumps of upright 2- and 3-rectangle features for the nose, mouth and face
// cascades, on the detector's own box patches, evaluated with its weights and window norm.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "landmarks/hid_cascade.h"
#include "landmarks/qmfb_internal.h"
#include "landmarks/tavrel_imgproc.h"
#include "tools/landmark_trainer/trainer.h"

namespace lmt {
namespace {

using namespace tvl;

// Leaf values are stored as integers with this scale, so a leaf of 0.5 becomes 549755813888.
constexpr double kFrac40 = 1099511627776.0;  // 2^40
// Leaves are clamped to plus or minus this before scaling, which bounds one at 2^42 and leaves the
// 64-bit stage sums ample headroom.
constexpr double kMaxConf = 4.0;
constexpr int kBins = 64;

// Sum and squared-sum tables of one patch, each with an extra row and column. A width of 0 marks a
// slot whose patch could not be made; the window scan skips it.
struct PatchInt {
  int w = 0, h = 0;
  std::vector<int32_t> sum, sq;
};

// One scan window inside a patch. The scale indexes both the frames and the prepared stumps of a
// feature, x and y are the window's top left corner in patch pixels, and the norm is computed once
// during the scan and reused in each evaluation.
struct Sample {
  uint32_t patch;
  uint8_t scale;
  uint16_t x, y;
  int8_t label;
  int32_t norm;
};

struct ModelShape {
  int winW, winH, patchW;
  std::vector<double> scales;
  std::vector<int> posScales;  // scales that carry positives
  bool otherScalesNegative;    // every window of the other scales is a negative
  int stageMissOneIn;          // each stage drops one positive in this many
};

ModelShape ShapeOf(StumpModel m) {
  switch (m) {
    // Every scale the mode-2 and mode-3 scans visit on these patches (factor 1.3): a scale left out
    // of training accepts its windows at random, and the merge averages them into the result.
    // Both patches are scaled to the eye distance, so nose and mouth have one size in them. Only
    // the first scale reaches low noses and centres its columns on the patch (the larger windows
    // lie left of the middle and stop higher), so its windows alone are positives. For the mouth
    // the detected window, widened, becomes the box of the dark-bar search: the smallest window
    // keeps that box on the lips.
    // The scans keep every window that passes all stages and the merge averages them, so strict
    // stages keep the result on the target; a face where nothing passes falls back on the windows
    // that reached the deepest stage.
    case StumpModel::kNose: return {18, 13, 36, {1.0, 1.3, 1.69}, {0}, true, 10};
    case StumpModel::kMouth: return {18, 13, 54, {1.0, 1.3, 1.69, 2.197}, {0}, true, 10};
    // The face window has a single scale: 20 x 2.0 gives 40 pixels inside a 46-pixel patch, so
    // there are no other scales to turn into negatives.
    default: return {20, 20, 46, {2.0}, {0}, false, 100};
  }
}

// The two image headers only wrap the vectors' memory, so the integral is written straight into
// the result. Sample offsets are computed as x + y * L with L = patchW + 1, so they are right only
// for patches exactly patchW wide.
PatchInt Integrate(const qfImage* img) {
  PatchInt p;
  p.w = img->width, p.h = img->height;
  p.sum.resize((p.w + 1) * (p.h + 1));
  p.sq.resize((p.w + 1) * (p.h + 1));
  qfImage sum{QF_IMAGE_HEADER_SIZE, p.w + 1, p.h + 1, QF_DEPTH_32S, 1, (p.w + 1) * 4, reinterpret_cast<uint8_t*>(p.sum.data())};
  qfImage sq{QF_IMAGE_HEADER_SIZE, p.w + 1, p.h + 1, QF_DEPTH_32S, 1, (p.w + 1) * 4, reinterpret_cast<uint8_t*>(p.sq.data())};
  TAVREL_qfIntegral(img, &sum, &sq);
  return p;
}

// A bound cascade without stages: the window geometry of one scale.
struct ScaleFrame {
  // Holds geometry only. NormOf points its sum images at a real patch before asking for a norm.
  qmfbHidCascade c{};
  double s;
  // Window width and height in patch pixels, and the scan step in 1/1024 pixel. At scale 1.3 an 18
  // x 13 window becomes 23 x 17 with a step of 2048, two pixels.
  int ww, wh, st;
};

ScaleFrame MakeFrame(const ModelShape& sh, double s, int L) {
  ScaleFrame f;
  f.s = s;
  f.c.tag = QMFB_HID_TAG;
  f.c.width = sh.winW, f.c.height = sh.winH;
  // A one-row dummy sum image of row length L gives the corner offsets.
  std::vector<int32_t> dummy(L * 2, 0);
  qfImage img{QF_IMAGE_HEADER_SIZE, L, 2, QF_DEPTH_32S, 1, L * 4, reinterpret_cast<uint8_t*>(dummy.data())};
  qmfb_SetImagesForHaarCascade(&f.c, &img, &img, 0, s);
  f.ww = static_cast<int>(s * sh.winW + 0.5), f.wh = static_cast<int>(s * sh.winH + 0.5);
  // The step never falls below two pixels, even for scales under 2.
  f.st = static_cast<int>(std::max(s, 2.0) * 1024);
  return f;
}

// Rebinds the shared frame to this patch, so a frame must not be used by two threads at once; the
// scan that calls it is serial. The offset counts table entries, not bytes.
int32_t NormOf(ScaleFrame& f, const PatchInt& p, int64_t at) {
  f.c.sum.data = reinterpret_cast<uint8_t*>(const_cast<int32_t*>(p.sum.data()));
  f.c.sqsum.data = reinterpret_cast<uint8_t*>(const_cast<int32_t*>(p.sq.data()));
  return qmfb_WindowNorm(&f.c, at);
}

// The same rectangles in two forms: the stumps are prepared for evaluation, while rects keeps the
// unscaled window units that go into the model. The array is indexed like the frames, so a model
// may have at most four scales; the mouth already uses them all.
struct Feature {
  HidStump stump[4];  // prepared per scale
  std::vector<StumpRect> rects;
};

// Draws one feature in window units and prepares it for each frame. Returns false when an inner
// rectangle would be too small, and the caller then draws again.
bool RandomFeature(std::mt19937& rng, const ModelShape& sh, const std::vector<ScaleFrame>& frames, int L, Feature* f) {
  auto U = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int type = U(0, 6);
  // The size is a multiple of the parts it is split into, so the divisions below are exact. A
  // three-column feature in an 18-wide window gets a width of 3, 6, up to 18.
  const int mw = (type == 0 || type == 5 || type == 6) ? 2 : (type == 2 ? 3 : 1);
  const int mh = (type == 1 || type == 5 || type == 6) ? 2 : (type == 3 ? 3 : 1);
  const int w = mw * U(1, sh.winW / mw), h = mh * U(1, sh.winH / mh);
  const int x = U(0, sh.winW - w), y = U(0, sh.winH - h);
  std::vector<StumpRect> r{{255, static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(w), static_cast<uint8_t>(h)}};
  auto add = [&](int code, int rx, int ry, int rw, int rh) {
    r.push_back({static_cast<uint8_t>(code), static_cast<uint8_t>(rx), static_cast<uint8_t>(ry), static_cast<uint8_t>(rw),
                 static_cast<uint8_t>(rh)});
  };
  switch (type) {
    case 0: add(2, x + U(0, 1) * (w / 2), y, w / 2, h); break;
    case 1: add(2, x, y + U(0, 1) * (h / 2), w, h / 2); break;
    // The middle third: x = 2 and w = 9 give a rectangle at 5, three wide.
    case 2: add(3, x + w / 3, y, w / 3, h); break;
    case 3: add(3, x, y + h / 3, w, h / 3); break;
    case 4: {  // an inner rectangle
      if (w < 3 || h < 3) return false;
      add(2, x + w / 4, y + h / 4, std::max(w / 2, 1), std::max(h / 2, 1));
      break;
    }
    // Two of the seven types land here, so diagonal features are drawn twice as often as each
    // other kind.
    default:  // two diagonal quarters
      add(2, x, y, w / 2, h / 2);
      add(2, x + w / 2, y + h / 2, w / 2, h / 2);
  }
  f->rects = r;
  for (size_t s = 0; s < frames.size(); ++s) {
    HidStump& hs = f->stump[s];
    hs = HidStump{};
    hs.k = static_cast<int32_t>(r.size());
    for (size_t k = 0; k < r.size(); ++k) hs.r[k] = {r[k].x, r[k].y, r[k].w, r[k].h, r[k].code};
    qmfb_PrepareStump(&hs, frames[s].s, L, frames[s].c.area);
  }
  return true;
}

// Patches and targets run in parallel. Face i owns slots 2i (its own box) and 2i + 1 (a negative
// box), and scene boxes follow. Targets are window centres in patch pixels; -1000 means the patch
// has none, so its windows can only be negatives.
struct PatchSet {
  std::vector<PatchInt> patches;
  struct Target {
    double x, y;
  };
  std::vector<Target> targets;
};

// Clips the box to the crop and resizes it. Returns null, with f left unset, when nothing remains
// after clipping; otherwise the caller must release the image.
qfImage* ResizedBox(const CropFace& cf, QVL_RECT box, int N, double* f) {
  qfImage crop{QF_IMAGE_HEADER_SIZE, cf.width, cf.height, QF_DEPTH_8U, 1, cf.width, const_cast<uint8_t*>(cf.pixels.data())};
  box.left = std::max(box.left, 0), box.top = std::max(box.top, 0);
  box.right = std::min(box.right, cf.width - 1), box.bottom = std::min(box.bottom, cf.height - 1);
  if (box.right <= box.left || box.bottom <= box.top) return nullptr;
  return qmfb_MakeBoxPatch(nullptr, &crop, box, N, f);
}

}  // namespace

// Turns faces and scenes into patches, lists their scan windows as positives and negatives, then
// boosts one stage at a time on the windows that the earlier stages still pass. The result can
// have fewer stages than requested, or none, because training stops once either class runs out.
// Random draws that affect the result are made serially, or from per-face seeds, so thread
// scheduling does not change the model.
std::vector<StumpStage> TrainStumpCascade(const TrainSet& set, StumpModel which, const std::vector<int>& stumpsPerStage,
                                          uint32_t seed) {
  std::mt19937 rng(seed);
  const ModelShape sh = ShapeOf(which);
  const int L = sh.patchW + 1;
  std::vector<ScaleFrame> frames;
  for (double s : sh.scales) frames.push_back(MakeFrame(sh, s, L));
  PatchSet ps;
  const char* name = which == StumpModel::kNose ? "nose" : (which == StumpModel::kMouth ? "mouth" : "face");
  // Sized up front so that the parallel loop writes only to its own two slots and never grows the
  // vectors.
  ps.patches.resize(set.faces.size() * 2);
  ps.targets.resize(set.faces.size() * 2, {-1000, -1000});
  // Each face gets its own generator seed, drawn in order, so its jitter does not depend on which
  // thread handles it.
  std::vector<uint32_t> seeds(set.faces.size());
  for (auto& s : seeds) s = rng();
  ParallelFor(static_cast<int>(set.faces.size()), [&](int i) {
    const CropFace& cf = set.faces[i];
    std::mt19937 r(seeds[i]);
    const double d = std::hypot(cf.rightEye.x - cf.leftEye.x, cf.rightEye.y - cf.leftEye.y);
    // The eye positions are disturbed in proportion to the eye distance: 50 pixels apart gives a
    // deviation of 1.5 pixels. The boxes built from them vary accordingly.
    std::normal_distribution<double> jit(0.0, 0.03 * d);
    // Only the two eye entries are filled; the remaining points stay zero.
    QVL_POINT P[19] = {};
    P[0] = {static_cast<int32_t>(cf.leftEye.x + jit(r)), static_cast<int32_t>(cf.leftEye.y + jit(r))};
    P[7] = {static_cast<int32_t>(cf.rightEye.x + jit(r)), static_cast<int32_t>(cf.rightEye.y + jit(r))};
    double f = 1;
    qfImage* img = nullptr;
    QVL_RECT box{};
    PointF target{};
    if (which == StumpModel::kFace) {
      const int side = cf.width - 1;
      const int jx = static_cast<int>(jit(r) * 0.5), jy = static_cast<int>(jit(r) * 0.5);
      box = {jx, jy, jx + side, jy + side};
      qfImage crop{QF_IMAGE_HEADER_SIZE, cf.width, cf.height, QF_DEPTH_8U, 1, cf.width, const_cast<uint8_t*>(cf.pixels.data())};
      qfImage* tmp = TAVREL_qfCreateImage({sh.patchW, sh.patchW}, QF_DEPTH_8U, 1, nullptr);
      box.left = std::max(box.left, 0), box.top = std::max(box.top, 0);
      box.right = std::min(box.right, cf.width - 1), box.bottom = std::min(box.bottom, cf.height - 1);
      qfMemManager empty = TAVREL_EmptyMemManager(nullptr);
      qfImage* roi = TAVREL_qfGetImageROI(&crop, box, &empty);
      if (roi && tmp) TAVREL_qfResize(nullptr, roi, tmp, 0);
      TAVREL_qfReleaseImage(&roi, nullptr);
      img = tmp;
      target = {sh.patchW / 2.0, sh.patchW / 2.0};
    } else {
      box = which == StumpModel::kNose ? qmfb_NoseBox(P, cf.width, cf.height)
                                       : qmfb_MouthBox(P, cf.width, cf.height, cf.height - cf.width);
      img = ResizedBox(cf, box, sh.patchW, &f);
      // f is the number of crop pixels per patch pixel. With t.x = 100, box.left = 40 and f = 2
      // the target is 60.5 / 2 - 0.5 = 29.75.
      const PointF t = which == StumpModel::kNose ? cf.nose : cf.mouth;
      // The detector truncates the mapped window centre to a crop pixel: centring the positives
      // half a crop pixel further on leaves the truncated result unbiased.
      target = {(t.x + 0.5 - box.left) / f - 0.5, (t.y + 0.5 - box.top) / f - 0.5};
    }
    // Both slots of this face then keep width 0 and add no samples.
    if (!img) return;
    ps.patches[2 * i] = Integrate(img);
    ps.targets[2 * i] = {target.x, target.y};
    TAVREL_qfReleaseImage(&img, nullptr);
    // A same-sized box elsewhere in the crop (brows and eyes above, cheeks beside): negatives.
    QVL_RECT other = box;
    const int bw = box.right - box.left, bh = box.bottom - box.top;
    const int shift = static_cast<int>(which == StumpModel::kFace ? cf.width / 2 : 0.7 * d);
    switch (r() % 3) {
      case 0: other = {box.left, box.top - shift, box.left + bw, box.top - shift + bh}; break;
      case 1: other = {box.left - shift, box.top, box.left - shift + bw, box.top + bh}; break;
      default: other = {box.left + shift, box.top, box.left + shift + bw, box.top + bh}; break;
    }
    // The face model replaces the shifted box with a full-width square starting half a width down.
    // For a crop 100 wide it spans rows 50 to 149, so it is used only if the crop is at least 150
    // high.
    if (which == StumpModel::kFace) other = {0, cf.width / 2, cf.width - 1, cf.width / 2 + cf.width - 1};
    // A box that leaves the crop is dropped, not clipped, so that the negative keeps the size of
    // the real box.
    if (other.left >= 0 && other.top >= 0 && other.right < cf.width && other.bottom < cf.height) {
      double f2;
      if (qfImage* neg = ResizedBox(cf, other, sh.patchW, &f2)) {
        ps.patches[2 * i + 1] = Integrate(neg);
        TAVREL_qfReleaseImage(&neg, nullptr);
      }
    }
  });
  // Scenes: boxes of the faces' proportions resized like the detector's patches.
  for (const Scene& sc : set.scenes) {
    CropFace cf;
    cf.width = sc.grey.width, cf.height = sc.grey.height, cf.pixels = sc.grey.pixels;
    for (int k = 0; k < 8; ++k) {
      // The lower bound of 31 keeps the range valid for narrow scenes; boxes that do not fit are
      // skipped just below, which also keeps the position ranges valid.
      const int bw = std::uniform_int_distribution<int>(30, std::max(31, cf.width / 3))(rng);
      // A nose or mouth box 90 wide becomes 90 * 13 / 18 * 2 = 130 high.
      const int bh = which == StumpModel::kFace ? bw : bw * sh.winH / sh.winW * 2;
      if (bw + 2 >= cf.width || bh + 2 >= cf.height) continue;
      const int x0 = std::uniform_int_distribution<int>(0, cf.width - bw - 2)(rng);
      const int y0 = std::uniform_int_distribution<int>(0, cf.height - bh - 2)(rng);
      double f;
      if (qfImage* img = ResizedBox(cf, {x0, y0, x0 + bw, y0 + bh}, sh.patchW, &f)) {
        ps.patches.push_back(Integrate(img));
        ps.targets.push_back({-1000, -1000});
        TAVREL_qfReleaseImage(&img, nullptr);
      }
    }
  }
  std::vector<Sample> pos, negPool;
  for (size_t p = 0; p < ps.patches.size(); ++p) {
    const PatchInt& pi = ps.patches[p];
    if (pi.w == 0) continue;
    std::vector<Sample> localPos;
    for (size_t s = 0; s < frames.size(); ++s) {
      ScaleFrame& fr = frames[s];
      // The largest scale whose window fits the patch: a 36 x 36 patch allows 35 / 18 = 1.94 for
      // the nose, so 1.69 is still scanned.
      const double smax = static_cast<double>(std::min(pi.w, pi.h) - 1) / sh.winW;
      if (fr.s > smax + 1e-9) continue;
      // Grid size in fixed point. For the face, a 46-pixel patch and a 40-pixel window give (6 *
      // 1024 - 1024) / 2048 = 2 columns, at x = 0 and 2.
      const int nx = ((pi.w - fr.ww) * 1024 - fr.st / 2) / fr.st, ny = ((pi.h - fr.wh) * 1024 - fr.st / 2) / fr.st;
      for (int i = 0; i < ny; ++i)
        for (int j = 0; j < nx; ++j) {
          const int x = (j * fr.st + 512) >> 10, y = (i * fr.st + 512) >> 10;
          const int32_t norm = NormOf(fr, pi, x + static_cast<int64_t>(y) * L);
          // The norm is a divisor when features are normalised below, so such windows must not
          // become samples.
          if (norm == 0) continue;
          const double cx = x + fr.ww / 2.0, cy = y + fr.wh / 2.0;
          const double dist = std::hypot(cx - ps.targets[p].x, cy - ps.targets[p].y);
          Sample smp{static_cast<uint32_t>(p), static_cast<uint8_t>(s), static_cast<uint16_t>(x), static_cast<uint16_t>(y), 0, norm};
          const bool posScale = std::find(sh.posScales.begin(), sh.posScales.end(), static_cast<int>(s)) != sh.posScales.end();
          // Radius in patch pixels within which a window counts as a hit. On the two-pixel grid
          // the nearest centre is at most 1.41 away while the target lies among the centres, so
          // 1.6 still catches one. Windows between this radius and the negative limit, 4 pixels
          // for the nose at scale 1 and 8 for the face, are left out as ambiguous.
          const double posR = which == StumpModel::kFace ? 2.5 : 1.6;
          if (ps.targets[p].x > -999 && dist <= posR && posScale) {
            smp.label = 1;
            localPos.push_back(smp);
          } else if (ps.targets[p].x < -999 || dist > std::max(4.0, 0.2 * fr.ww) || (!posScale && sh.otherScalesNegative)) {
            smp.label = -1;
            negPool.push_back(smp);
          }
        }
    }
    std::shuffle(localPos.begin(), localPos.end(), rng);
    // A random six at most, so that a patch with many near hits does not outweigh the others.
    if (localPos.size() > 6) localPos.resize(6);
    pos.insert(pos.end(), localPos.begin(), localPos.end());
  }
  std::printf("%s: %zu patches, %zu positives, %zu negative windows\n", name, ps.patches.size(), pos.size(), negPool.size());

  // Pairs the feature prepared for evaluation with the stump that is exported. The model and
  // stages vectors grow together, one entry per finished stage.
  struct Trained {
    Feature feat;
    Stump stump;
  };
  std::vector<std::vector<Trained>> model;
  std::vector<StumpStage> stages;
  auto featureAt = [&](const Feature& f, const Sample& s) {
    return qmfb_StumpFeature(f.stump[s.scale], ps.patches[s.patch].sum.data(), s.x + static_cast<int64_t>(s.y) * L);
  };
  auto stageSum = [&](const std::vector<Trained>& ws, const Sample& s) {
    int64_t sum = 0;
    for (const Trained& t : ws) {
      const int32_t fv = featureAt(t.feat, s);
      // The threshold is a fraction of the window norm: 2^30 stands for 0.5, so a norm of 2000
      // gives 1000. A feature of 999 takes the left leaf, 1000 the right.
      const int32_t th = static_cast<int32_t>((static_cast<int64_t>(t.stump.threshold) * s.norm) >> 31);
      sum += fv < th ? t.stump.left : t.stump.right;
    }
    return sum;
  };
  // Must use the same strict comparison as the threshold choice at the end of a stage. It only
  // reads the finished stages, so threads may call it together.
  auto passes = [&](const Sample& s) {
    for (size_t k = 0; k < model.size(); ++k)
      if (stageSum(model[k], s) <= stages[k].threshold + kHidStageSlack) return false;
    return true;
  };
  for (size_t st = 0; st < stumpsPerStage.size(); ++st) {
    std::vector<Sample> P, N;
    for (const Sample& s : pos)
      if (passes(s)) P.push_back(s);
    std::vector<Sample> cand = negPool;
    std::shuffle(cand.begin(), cand.end(), rng);
    // Chars and not bools: a vector of bool packs several flags into one byte, and parallel writes
    // to neighbours would race.
    std::vector<char> ok(cand.size(), 0);
    ParallelFor(static_cast<int>(cand.size()), [&](int i) { ok[i] = passes(cand[i]); });
    // Two negatives per surviving positive, up to 50000.
    const size_t want = std::min<size_t>(P.size() * 2, 50000);
    for (size_t i = 0; i < cand.size() && N.size() < want; ++i)
      if (ok[i]) N.push_back(cand[i]);
    std::printf("%s stage %zu: %zu positives, %zu negatives\n", name, st, P.size(), N.size());
    if (P.empty() || N.empty()) break;
    std::vector<Sample> S = P;
    S.insert(S.end(), N.begin(), N.end());
    std::vector<double> wgt(S.size());
    // Both classes start with half of the total weight, however many samples they have: 100
    // positives get 0.005 each, 200 negatives 0.0025.
    for (size_t i = 0; i < S.size(); ++i) wgt[i] = S[i].label > 0 ? 0.5 / P.size() : 0.5 / N.size();
    std::vector<int64_t> sums(S.size(), 0);
    std::vector<Trained> ws;
    for (int k = 0; k < stumpsPerStage[st]; ++k) {
      constexpr int kCand = 1000;
      std::vector<Feature> feats;
      // Candidates are drawn serially because they share the generator; only their scoring runs in
      // parallel.
      while (static_cast<int>(feats.size()) < kCand) {
        Feature f;
        if (RandomFeature(rng, sh, frames, L, &f)) feats.push_back(f);
      }
      std::vector<double> score(kCand, 1e30);
      std::vector<Stump> stumps(kCand);
      ParallelFor(kCand, [&](int c) {
        std::vector<double> g(S.size());
        // Normalises the feature to the 31-bit fraction of the stored threshold, so one set of
        // edges serves windows of any norm.
        for (size_t i = 0; i < S.size(); ++i) g[i] = featureAt(feats[c], S[i]) * 2147483648.0 / S[i].norm;
        std::vector<double> sorted;
        // A fifth of the samples is enough to place the 63 edges at roughly equal counts.
        for (size_t i = 0; i < S.size(); i += 5) sorted.push_back(g[i]);
        std::sort(sorted.begin(), sorted.end());
        double edges[kBins - 1];
        for (int b = 0; b < kBins - 1; ++b) edges[b] = sorted[(sorted.size() * (b + 1)) / kBins];
        double wp[kBins] = {}, wn[kBins] = {};
        for (size_t i = 0; i < S.size(); ++i) {
          // A value equal to an edge falls into the bin above it, so bins 0 to b hold just the
          // values below edge b, matching the "less than goes left" rule of the stump.
          const int b = static_cast<int>(std::upper_bound(edges, edges + kBins - 1, g[i]) - edges);
          (S[i].label > 0 ? wp : wn)[b] += wgt[i];
        }
        double lp = 0, ln = 0, tp = 0, tn = 0;
        for (int b = 0; b < kBins; ++b) tp += wp[b], tn += wn[b];
        for (int b = 0; b < kBins - 1; ++b) {
          lp += wp[b], ln += wn[b];
          // Lower is better: 0 is a perfect split, and 0.5 is no separation with balanced classes.
          // With 0.4 positive and 0.1 negative weight on the left of 0.5 each, it is 0.2 + 0.2 =
          // 0.4.
          const double z = std::sqrt(lp * ln) + std::sqrt((tp - lp) * (tn - ln));
          // Edges near the 32-bit limits are refused because the rounded threshold must fit an
          // int32_t.
          if (z < score[c] && edges[b] > -2147483000.0 && edges[b] < 2147483000.0) {
            score[c] = z;
            // Keeps the logarithms finite when one side holds a single class. For 0.4 against 0.1
            // the leaf is about 0.5 * ln 4 = 0.69.
            const double eps = 1e-5;
            Stump s;
            s.threshold = static_cast<int32_t>(std::ceil(edges[b]));
            s.left = static_cast<int64_t>(std::clamp(0.5 * std::log((lp + eps) / (ln + eps)), -kMaxConf, kMaxConf) * kFrac40);
            s.right = static_cast<int64_t>(
                std::clamp(0.5 * std::log((tp - lp + eps) / (tn - ln + eps)), -kMaxConf, kMaxConf) * kFrac40);
            s.rects = feats[c].rects;
            stumps[c] = s;
          }
        }
      });
      const int best = static_cast<int>(std::min_element(score.begin(), score.end()) - score.begin());
      Trained t{feats[best], stumps[best]};
      double total = 0;
      for (size_t i = 0; i < S.size(); ++i) {
        // Evaluated again with the same integer arithmetic as stageSum, so that the weights follow
        // the rounded decisions and not the histogram.
        const int32_t fv = featureAt(t.feat, S[i]);
        const int32_t th = static_cast<int32_t>((static_cast<int64_t>(t.stump.threshold) * S[i].norm) >> 31);
        const int64_t leaf = fv < th ? t.stump.left : t.stump.right;
        sums[i] += leaf;
        // A leaf of 0.69 halves the weight of a positive and doubles that of a negative, which
        // steers the next stump towards the mistakes.
        wgt[i] *= std::exp(-S[i].label * static_cast<double>(leaf) / kFrac40);
        total += wgt[i];
      }
      for (double& w : wgt) w /= total;
      ws.push_back(t);
    }
    // The positives come first in S, so the first P.size() sums are theirs.
    std::vector<int64_t> psum(sums.begin(), sums.begin() + P.size());
    std::sort(psum.begin(), psum.end());
    StumpStage stage;
    // Subtracting the slack and 1 makes the strict pass test accept sums equal to the chosen one.
    // With 200 positives and one in 10 dropped, the entry at index 20 is the lowest that passes
    // and up to 20 fall below it; with fewer than 10 positives none is lost.
    stage.threshold = psum[psum.size() / sh.stageMissOneIn] - kHidStageSlack - 1;
    for (const Trained& t : ws) stage.stumps.push_back(t.stump);
    size_t negPass = 0;
    for (size_t i = P.size(); i < S.size(); ++i) negPass += sums[i] > stage.threshold + kHidStageSlack;
    std::printf("%s stage %zu: %d stumps, negatives passing %.3f\n", name, st, stumpsPerStage[st],
                static_cast<double>(negPass) / N.size());
    // Both must be added before the next round, whose samples are filtered by passes.
    stages.push_back(stage);
    model.push_back(ws);
  }
  return stages;
}

}  // namespace lmt
