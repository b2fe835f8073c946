// Real AdaBoost over 48-bin lookup-table weak classifiers of the 11 feature kinds, on the eye
// engine's own 68 x 68 patches, evaluated with the detector's feature, norm and bin arithmetic.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "landmarks/eye_cascade.h"
#include "landmarks/eye_center.h"
#include "landmarks/tavrel_imgproc.h"
#include "tools/cascade_trainer/climb.h"
#include "tools/landmark_trainer/trainer.h"

namespace lmt {
namespace {

using namespace tvl;

// An integral image has one extra leading row and column, so offsets into sum and sq advance by kL
// = 69 per row, not by 68.
constexpr int kPatch = ECL_PATCH, kL = kPatch + 1, kScales = 3, kWin = 20;
// With kMaxConf a table entry is at most 4 * 2^22 = 2^24 in size, so up to 127 weaks can add up in
// one stage without leaving int32.
constexpr double kLutScale = 4194304.0;  // 2^22 per unit of confidence
constexpr double kMaxConf = 4.0;
constexpr size_t kMaxNegatives = 60000;  // per stage
constexpr double kStageMiss = 0.025;     // share of the positives each stage may drop

// Scan geometry of one scale inside a patch: st is the window step in 1/1024 pixel, nx and ny
// count the window positions, and v0 to v3 lead from a window's corner in the integral image to
// the corners of the inner square its norm is taken over.
struct ScaleGeom {
  double f;
  int32_t fq, st, ww, wh, nx, ny;
  int64_t v0, v1, v2, v3, area;
};

struct PatchInt {
  std::vector<int32_t> sum, sq;
};

// A scan window kept as a reference into patches instead of as pixels. x and y fit a byte because
// a patch is 68 wide; norm is stored because it depends on the window alone and serves whichever
// feature is tried.
struct Sample {
  uint32_t patch;
  uint8_t scale, x, y;
  int8_t label;
  int32_t norm;
};

using Feature = EyeFeature;
static_assert(sizeof(Feature::sf) / sizeof(Feature::sf[0]) == kScales);

std::vector<ScaleGeom> Geometry() {
  double f[ECL_MAX_SCALES];
  int32_t fq[ECL_MAX_SCALES];
  const int32_t n = EclScaleFactors(kScales, f, fq);
  std::vector<ScaleGeom> g;
  double af = kEclBaseScale;
  int64_t areas[kScales];
  for (int k = 0; k < kScales; ++k) {
    // Areas grow from the base scale by repeated multiplication and are stored from the back, so
    // areas[2] is the base scale's. Pairing them with f[i] below relies on EclScaleFactors listing
    // the scales in that same order.
    areas[kScales - 1 - k] = static_cast<int64_t>(static_cast<int32_t>((kWin - 2) * af + 0.5)) *
                             static_cast<int32_t>((kWin - 2) * af + 0.5);
    af *= kEclScaleStep;
  }
  for (int i = 0; i < n; ++i) {
    ScaleGeom s{};
    s.f = f[i];
    s.fq = fq[i];
    s.st = static_cast<int32_t>(std::max(f[i], 2.0) * 1024);
    s.ww = s.wh = static_cast<int32_t>(kWin * f[i] + 0.5);
    // For f = 2 the step is 2048 and the window 40 wide, so nx = (28 * 1024 - 1024) / 2048 = 13;
    // the last window starts at 24 and ends at 64, inside the patch.
    s.nx = s.ny = ((kPatch - s.ww) * 1024 - s.st / 2) / s.st;
    // The inner square leaves out a border one window pixel wide. For f = 2, r0 = 2 and vw = 36,
    // so v0 = 2 + 2 * 69 = 140, v1 = 176, v2 = 140 + 36 * 69 = 2624 and v3 = 2660.
    const int32_t r0 = static_cast<int32_t>(f[i] + 0.5), vw = static_cast<int32_t>((kWin - 2) * f[i] + 0.5);
    s.v0 = r0 + r0 * kL;
    s.v1 = s.v0 + vw;
    s.v2 = s.v0 + vw * kL;
    s.v3 = s.v2 + vw;
    s.area = areas[i];
    g.push_back(s);
  }
  return g;
}

PatchInt Integrate(const qfImage* patch) {
  PatchInt p;
  p.sum.resize(kL * kL);
  p.sq.resize(kL * kL);
  // The two headers borrow the vectors' memory, so the integral is written straight into p. Even
  // an all-white patch has a square sum of 4624 * 65025 = 300675600, which int32 holds.
  qfImage sum{QF_IMAGE_HEADER_SIZE, kL, kL, QF_DEPTH_32S, 1, kL * 4, reinterpret_cast<uint8_t*>(p.sum.data())};
  qfImage sq{QF_IMAGE_HEADER_SIZE, kL, kL, QF_DEPTH_32S, 1, kL * 4, reinterpret_cast<uint8_t*>(p.sq.data())};
  TAVREL_ecl_qfIntegral(patch, &sum, &sq);
  return p;
}

int32_t NormAt(const PatchInt& p, const ScaleGeom& g, int64_t at) {
  const int32_t* I = p.sum.data();
  const int32_t* Q = p.sq.data();
  const int64_t s = static_cast<int64_t>(I[at + g.v0]) - I[at + g.v1] - I[at + g.v2] + I[at + g.v3];
  const int64_t q = static_cast<int64_t>(Q[at + g.v0]) - Q[at + g.v1] - Q[at + g.v2] + Q[at + g.v3];
  // This is the variance times the squared area, which avoids a division. It needs 64 bits: a
  // white 36 x 36 square gives s = 330480, whose square is about 1.1e11.
  return EclNorm(q * g.area - s * s);
}

int32_t PosX(const ScaleGeom& g, int j) { return (j * g.st + 512) >> 10; }

// The unit the kind's width and height are multiples of.
void Units(int kind, int* mw, int* mh) {
  *mw = *mh = 1;
  // Keeping the sides multiples of these units makes the later w / 2, w / 3 and w / 4 exact, so
  // the strips tile A. Kinds 5 and 6 use whole rectangles and keep a unit of 1.
  switch (kind) {
    case 0: *mw = 2; break;
    case 1: *mh = 2; break;
    case 2: case 7: *mw = 3; break;
    case 3: case 8: *mh = 3; break;
    case 4: *mw = *mh = 2; break;
    case 9: *mw = 4; break;
    case 10: *mh = 4; break;
    default: break;
  }
}

// The scaled geometry of every scan scale; false when a scale breaks the kind's rules.
bool ScaleAll(Feature* f) {
  double fs[ECL_MAX_SCALES];
  int32_t fq[ECL_MAX_SCALES];
  EclScaleFactors(kScales, fs, fq);
  // Entries of sf are overwritten as the loop goes, so after a false return the feature holds a
  // mix of scales and must be discarded.
  for (int s = 0; s < kScales; ++s)
    if (!EclScaleFeature(f->kind, f->A, f->B, fq[s], kL, &f->sf[s])) return false;
  return true;
}

// Draws one feature by rejection: a layout that leaves the 20 x 20 window or fails at some scale
// returns false, and the caller draws again.
bool RandomFeature(std::mt19937& rng, Feature* f) {
  auto U = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int kind = U(0, 10);
  int mw = 1, mh = 1;
  Units(kind, &mw, &mh);
  const int w = mw * U(1, kWin / mw), h = mh * U(1, kWin / mh);
  if (w > kWin || h > kWin) return false;
  // Braced initialisers are evaluated left to right, so x is drawn before y and a seed gives a
  // repeatable sequence. C stays zero except for kind 4.
  EclRect A{U(0, kWin - w), U(0, kWin - h), w, h}, B{}, C{};
  switch (kind) {
    case 0: B = {A.x, A.y, w / 2, h}; break;
    case 1: B = {A.x, A.y, w, h / 2}; break;
    case 2: B = {A.x + w / 3, A.y, w / 3, h}; break;
    case 3: B = {A.x, A.y + h / 3, w, h / 3}; break;
    case 4: B = {A.x, A.y, w / 2, h / 2}; C = {A.x + w / 2, A.y + h / 2, w / 2, h / 2}; break;
    case 5: {
      if (U(0, 1)) {
        const int gap = U(0, 4);
        // Two equal rectangles and their gap must fit side by side: with w = 8 and gap = 4 just
        // A.x = 0 is left, as 0 + 16 + 4 = 20.
        if (A.x + 2 * w + gap > kWin) return false;
        B = {A.x + w + gap, A.y, w, h};
      } else {
        const int gap = U(0, 4);
        if (A.y + 2 * h + gap > kWin) return false;
        B = {A.x, A.y + h + gap, w, h};
      }
      break;
    }
    case 6:
      if (w == h) return false;
      if (U(0, 1)) {
        // B is A with its sides swapped, touching A's lower right corner here or its lower left
        // corner in the other branch.
        B = {A.x + w, A.y + h, h, w};
      } else {
        B = {A.x - h, A.y + h, h, w};
        if (B.x < 0) return false;
      }
      if (B.x + B.w > kWin || B.y + B.h > kWin) return false;
      break;
    case 7: B = {A.x + U(0, 2) * (w / 3), A.y, w / 3, h}; break;
    case 8: B = {A.x, A.y + U(0, 2) * (h / 3), w, h / 3}; break;
    case 9: B = {A.x + U(0, 3) * (w / 4), A.y, w / 4, h}; break;
    case 10: B = {A.x, A.y + U(0, 3) * (h / 4), w, h / 4}; break;
    default: break;
  }
  f->kind = kind;
  f->A = A, f->B = B, f->C = C;
  return ScaleAll(f);
}

}  // namespace

// Move group g of the climb: A with B and C moved by a pixel across (0) or down (1), A widened or
// narrowed (2) or heightened or lowered (3) by a unit of its kind with B and C laid out in it as
// before, or the gap of a kind-5 pair widened or narrowed by a pixel (4). Only features that keep
// to the rules RandomFeature draws from, at every scan scale.
std::vector<EyeFeature> EyeFeatureNeighbours(const EyeFeature& f, int g) {
  std::vector<EyeFeature> out;
  int mw = 1, mh = 1;
  Units(f.kind, &mw, &mh);
  // A stacked pair has B.y = A.y + h + gap, which is greater than A.y, so equal tops identify the
  // side-by-side layout. For other kinds across and gap go unused.
  const bool across = f.B.y == f.A.y;  // kind 5: the pair side by side
  const int gap = across ? f.B.x - f.A.x - f.A.w : f.B.y - f.A.y - f.A.h;
  // The size test matters when a side shrinks by a unit: a kind 2 feature 3 wide would become 0
  // wide.
  auto inside = [](const EclRect& r) { return r.w > 0 && r.h > 0 && r.x >= 0 && r.y >= 0 && r.x + r.w <= kWin && r.y + r.h <= kWin; };
  for (int d : {-1, 1}) {
    EclRect A = f.A;
    int gp = gap;
    switch (g) {
      case 0: A.x += d; break;
      case 1: A.y += d; break;
      case 2: A.w += d * mw; break;
      case 3: A.h += d * mh; break;
      case 4:
        if (f.kind != 5) return out;
        gp += d;
        // Stays within the 0 to 4 gap that RandomFeature draws; the other direction may still be
        // valid, hence continue.
        if (gp < 0 || gp > 4) continue;
        break;
      default: return out;
    }
    if (!inside(A)) continue;
    EyeFeature n = f;
    n.A = A;
    const int w = A.w, h = A.h;
    switch (f.kind) {
      case 0: n.B = {A.x, A.y, w / 2, h}; break;
      case 1: n.B = {A.x, A.y, w, h / 2}; break;
      case 2: n.B = {A.x + w / 3, A.y, w / 3, h}; break;
      case 3: n.B = {A.x, A.y + h / 3, w, h / 3}; break;
      case 4: n.B = {A.x, A.y, w / 2, h / 2}; n.C = {A.x + w / 2, A.y + h / 2, w / 2, h / 2}; break;
      case 5: n.B = across ? EclRect{A.x + w + gp, A.y, w, h} : EclRect{A.x, A.y + h + gp, w, h}; break;
      case 6:
        // A one-pixel change can make A square, for example 5 x 6 widened to 6 x 6, which
        // RandomFeature refuses for this kind.
        if (w == h) continue;
        n.B = f.B.x > f.A.x ? EclRect{A.x + w, A.y + h, h, w} : EclRect{A.x - h, A.y + h, h, w};
        break;
      // Recovers which third B occupied and puts it in the same third of the new A. With A.x = 2,
      // A.w = 12 and B.x = 10 the index is 8 / 4 = 2; widened to 15, B.x becomes 2 + 2 * 5 = 12.
      case 7: n.B = {A.x + (f.B.x - f.A.x) / (f.A.w / 3) * (w / 3), A.y, w / 3, h}; break;
      case 8: n.B = {A.x, A.y + (f.B.y - f.A.y) / (f.A.h / 3) * (h / 3), w, h / 3}; break;
      case 9: n.B = {A.x + (f.B.x - f.A.x) / (f.A.w / 4) * (w / 4), A.y, w / 4, h}; break;
      case 10: n.B = {A.x, A.y + (f.B.y - f.A.y) / (f.A.h / 4) * (h / 4), w, h / 4}; break;
      default: continue;
    }
    // n began as a copy of f, so its sf still describes the old rectangles until ScaleAll
    // recomputes them.
    if (!inside(n.B) || (f.kind == 4 && !inside(n.C)) || !ScaleAll(&n)) continue;
    out.push_back(n);
  }
  return out;
}

namespace {

// Keeps the scaled geometry needed to evaluate a weak on patches next to the weak itself; stages
// receive just the weak.
struct Trained {
  Feature feat;
  EyeWeak weak;
};

}  // namespace

std::vector<EyeStage> TrainEyeCascade(const TrainSet& set, const std::vector<int>& weaksPerStage, int refine,
                                      uint32_t seed, int candidates) {
  // The random draws are made on the calling thread, none inside a ParallelFor body, so the order
  // of draws does not depend on thread timing.
  std::mt19937 rng(seed);
  const std::vector<ScaleGeom> geo = Geometry();
  // Patches: two per face (the second mirrored) with their eye targets, then scene patches.
  std::vector<PatchInt> patches;
  // Where the engine would put the eye of each face patch: the labelled centre in crop pixels,
  // with the region the patch was sampled from, so that a window's distance to the eye is
  // measured after the engine's own shift, mirror and mapping into the crop (truncations and
  // all): the positives are the windows the engine turns into the labelled centre.
  struct Target {
    double ex = -1000, ey = -1000;  // labelled eye centre, crop pixels
    int32_t x0 = 0, rw = 0, rh = 0, mirror = 0;
    double xs = 1;  // crop pixels per patch pixel
  };
  std::vector<Target> targets;
  const int nFaces = static_cast<int>(set.faces.size());
  // Sized before the parallel loop so that face i writes slots 2i and 2i + 1 without a lock or a
  // reallocation.
  patches.resize(static_cast<size_t>(nFaces) * 2);
  targets.resize(static_cast<size_t>(nFaces) * 2);
  ParallelFor(nFaces, [&](int i) {
    const CropFace& cf = set.faces[i];
    QSVL_OFFSCREEN fr{};
    fr.u32PixelArrayFormat = 0x701;
    fr.i32Width = cf.width;
    fr.i32Height = cf.height;
    fr.ppu8Plane[0] = const_cast<uint8_t*>(cf.pixels.data());
    fr.pi32Pitch[0] = cf.width;
    const int w = cf.width - 1, h = std::min(cf.width - 1, cf.height - 1);
    // Each region is three quarters of the crop. With w = 100 the left one spans 0 to 75 and the
    // right one 25 to 100, so they overlap in the middle.
    const int rw = (18 * w) / 24, rh = (18 * h) / 24;
    qfImage* patch = TAVREL_ecl_qfCreateImage({kPatch, kPatch}, QF_DEPTH_8U, 1, nullptr);
    for (int r = 0; r < 2; ++r) {
      const int x0 = r == 0 ? 0 : w / 4;
      TAVREL_ecl_ResampleLumaRegion(&fr, patch, x0, 0, rw, rh, r, 1);
      patches[2 * i + r] = Integrate(patch);
      const PointF e = r == 0 ? cf.leftEye : cf.rightEye;
      Target& t = targets[2 * i + r];
      t.ex = e.x, t.ey = e.y, t.x0 = x0, t.rw = rw, t.rh = rh, t.mirror = r;
      // The 16-bit fixed-point ratio is truncated as an integer: rw = 75 gives 72282 / 65536 =
      // 1.103 crop pixels per patch pixel. The lower bound keeps engineDistance from dividing by
      // zero.
      t.xs = std::max(static_cast<double>((static_cast<int64_t>(rw) << 16) / kPatch) / 65536.0, 1e-3);
    }
    TAVREL_ecl_qfReleaseImage(&patch, nullptr);
  });
  // Distance in patch pixels between the eye and the centre the engine reports for a window.
  auto engineDistance = [&](const Target& t, int32_t x, int32_t y, int32_t ww, int32_t wh) {
    const EclBox m = TAVREL_ecl_DetectionToFrame(EclBox{x, y, ww, wh}, t.mirror, 1, t.x0, 0, t.rw, t.rh);
    return std::hypot(m.x + (m.w >> 1) - t.ex, m.y + (m.h >> 1) - t.ey) / t.xs;
  };
  const size_t facePatches = patches.size();
  // Scene patches: face-free 68 x 68 regions of several sizes.
  for (const Scene& sc : set.scenes) {
    const QSVL_OFFSCREEN fr = sc.grey.Frame();
    qfImage* patch = TAVREL_ecl_qfCreateImage({kPatch, kPatch}, QF_DEPTH_8U, 1, nullptr);
    for (int k = 0; k < 6; ++k) {
      const int side = std::uniform_int_distribution<int>(40, std::max(41, std::min(sc.grey.width, sc.grey.height) / 2))(rng);
      // A scene too small for the drawn side yields fewer than six patches.
      if (side >= sc.grey.width || side >= sc.grey.height) continue;
      const int x0 = std::uniform_int_distribution<int>(0, sc.grey.width - side - 1)(rng);
      const int y0 = std::uniform_int_distribution<int>(0, sc.grey.height - side - 1)(rng);
      TAVREL_ecl_ResampleLumaRegion(&fr, patch, x0, y0, side, side, k & 1, 1);
      patches.push_back(Integrate(patch));
      // A default target keeps targets and patches index-aligned; the labelling loop never
      // measures against it.
      targets.push_back(Target{});
    }
    TAVREL_ecl_qfReleaseImage(&patch, nullptr);
  }
  // Every scan window of every patch, labelled by its distance to the target.
  std::vector<Sample> pos, negPool;
  for (size_t p = 0; p < patches.size(); ++p) {
    std::vector<Sample> localPos;
    for (int s = 0; s < static_cast<int>(geo.size()); ++s) {
      const ScaleGeom& g = geo[s];
      for (int i = 0; i < g.ny; ++i)
        for (int j = 0; j < g.nx; ++j) {
          const int x = PosX(g, j), y = PosX(g, i);
          const double dist = p < facePatches ? engineDistance(targets[p], x, y, g.ww, g.wh) : 1e9;
          const int32_t norm = NormAt(patches[p], g, x + static_cast<int64_t>(y) * kL);
          // Windows with a zero norm are left out of both classes.
          if (norm == 0) continue;
          Sample smp{static_cast<uint32_t>(p), static_cast<uint8_t>(s), static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0, norm};
          // Windows between the two limits are dropped as ambiguous. For a 40-pixel window, up to
          // 1.6 patch pixels is positive, above max(3, 4) = 4 is negative, and 3 is neither.
          if (p < facePatches && dist <= 1.6) {
            smp.label = 1;
            localPos.push_back(smp);
          } else if (dist > std::max(3.0, 0.1 * g.ww)) {
            smp.label = -1;
            // About three in ten negatives from face patches are kept, against all from scene
            // patches.
            if (p >= facePatches || std::uniform_int_distribution<int>(0, 9)(rng) < 3) negPool.push_back(smp);
          }
        }
    }
    // Shuffling before the cut to six keeps the earlier scales from taking the places of the later
    // ones.
    std::shuffle(localPos.begin(), localPos.end(), rng);
    if (localPos.size() > 6) localPos.resize(6);
    pos.insert(pos.end(), localPos.begin(), localPos.end());
  }
  std::printf("eye: %zu patches, %zu positives, %zu negative windows\n", patches.size(), pos.size(), negPool.size());

  std::vector<EyeStage> stages;
  std::vector<std::vector<Trained>> model;
  auto stageSum = [&](const std::vector<Trained>& ws, const Sample& s) {
    const PatchInt& p = patches[s.patch];
    const int64_t at = s.x + static_cast<int64_t>(s.y) * kL;
    uint32_t acc = 0;
    for (const Trained& t : ws) {
      const int32_t v = EclFeatureValue(t.feat.kind, t.feat.sf[s.scale], p.sum.data(), at);
      acc += static_cast<uint32_t>(t.weak.lut[EclBin(static_cast<int32_t>(8192u - static_cast<uint32_t>(t.weak.t)), t.weak.scale, v, s.norm)]);
    }
    return static_cast<int32_t>(acc);
  };
  auto passes = [&](const Sample& s) {
    // Subtracting threshold - 1 and rejecting results of 0 or less accepts sums from the threshold
    // up: at threshold 500, a sum of 500 gives 1 and passes, 499 gives 0 and fails. With no stages
    // yet, each sample passes.
    for (size_t k = 0; k < model.size(); ++k)
      if (static_cast<int32_t>(static_cast<uint32_t>(stageSum(model[k], s)) - static_cast<uint32_t>(stages[k].threshold - 1)) <= 0)
        return false;
    return true;
  };
  for (size_t st = 0; st < weaksPerStage.size(); ++st) {
    std::vector<Sample> P, N;
    // Positives lost by earlier stages stay lost, so the misses compound: ten stages at 2.5 % keep
    // about 0.975^10 = 78 %.
    for (const Sample& s : pos)
      if (passes(s)) P.push_back(s);
    std::vector<Sample> cand = negPool;
    // Negatives are taken from the front of the shuffled list, so the ones kept are a random draw
    // from those that still pass.
    std::shuffle(cand.begin(), cand.end(), rng);
    const size_t want = std::min<size_t>(P.size() * 2, kMaxNegatives);
    // char instead of bool, because vector<bool> packs several flags into one byte and parallel
    // writes to neighbours would race.
    std::vector<char> ok(cand.size(), 0);
    ParallelFor(static_cast<int>(cand.size()), [&](int i) { ok[i] = passes(cand[i]); });
    for (size_t i = 0; i < cand.size() && N.size() < want; ++i)
      if (ok[i]) N.push_back(cand[i]);
    std::printf("eye stage %zu: %zu positives, %zu negatives\n", st, P.size(), N.size());
    // Training ends early when a class runs out, so the result can hold fewer stages than
    // weaksPerStage asks for.
    if (P.empty() || N.empty()) break;
    // Positives come first in S; the threshold and the pass count below depend on that order.
    std::vector<Sample> S = P;
    S.insert(S.end(), N.begin(), N.end());
    std::vector<double> wgt(S.size());
    // Each class starts with half the total weight whatever its size: 100 positives get 0.005 each
    // and 200 negatives 0.0025.
    for (size_t i = 0; i < S.size(); ++i) wgt[i] = S[i].label > 0 ? 0.5 / P.size() : 0.5 / N.size();
    std::vector<Trained> ws;
    std::vector<int32_t> sums(S.size(), 0);
    for (int wk = 0; wk < weaksPerStage[st]; ++wk) {
      const int kCand = std::max(1, candidates);
      std::vector<Feature> feats;
      while (static_cast<int>(feats.size()) < kCand) {
        Feature f;
        if (RandomFeature(rng, &f)) feats.push_back(f);
      }
      std::vector<double> score(kCand, 1e30);
      std::vector<EyeWeak> weaks(kCand);
      // The Real-AdaBoost normaliser of a feature and its weak (1e30 when its values do not spread).
      auto fit = [&](const Feature& f, EyeWeak* out) {
        // Feature values once per sample; the bin range comes from a seventh of them.
        std::vector<int32_t> vals(S.size());
        for (size_t i = 0; i < S.size(); ++i) {
          const PatchInt& p = patches[S[i].patch];
          vals[i] = EclFeatureValue(f.kind, f.sf[S[i].scale], p.sum.data(), S[i].x + static_cast<int64_t>(S[i].y) * kL);
        }
        std::vector<double> sorted;
        for (size_t i = 0; i < S.size(); i += 7) sorted.push_back(static_cast<double>(vals[i]) * S[i].norm / 268435456.0);
        std::sort(sorted.begin(), sorted.end());
        // Cuts about one percent off each end so outliers do not stretch the bins: of 1000 sorted
        // values, entries 10 and 989 set the range.
        double lo = sorted[sorted.size() / 100], hi = sorted[sorted.size() - 1 - sorted.size() / 100];
        // The minimum spread also bounds 6144 / (hi - lo) to about 6.1e7, which fits e.scale. On
        // this path *out is left unwritten.
        if (hi - lo < 1e-4) return 1e30;
        EyeWeak e;
        e.kind = f.kind;
        e.rect[0] = EclPack(f.A), e.rect[1] = EclPack(f.B), e.rect[2] = EclPack(f.C);
        e.t = static_cast<int32_t>(lo * 268435456.0);
        e.scale = std::max(1, static_cast<int32_t>(6144.0 / (hi - lo)));
        double wp[48] = {}, wn[48] = {};
        const int32_t tp = static_cast<int32_t>(8192u - static_cast<uint32_t>(e.t));
        for (size_t i = 0; i < S.size(); ++i) {
          const int b = EclBin(tp, e.scale, vals[i], S[i].norm);
          (S[i].label > 0 ? wp : wn)[b] += wgt[i];
        }
        double z = 0;
        const double eps = 1e-4 / 48;
        for (int b = 0; b < 48; ++b) {
          // With the starting weights z runs from 0, when no bin holds both classes, to 0.5, when
          // the two histograms agree; smaller is better.
          z += std::sqrt(wp[b] * wn[b]);
          // Weights 0.03 against 0.01 give 0.5 * ln 3 = 0.55. A bin with 0.1 against 0 would give
          // about 5.4 and is clamped to 4, while an empty bin gives 0 thanks to eps.
          const double conf = std::clamp(0.5 * std::log((wp[b] + eps) / (wn[b] + eps)), -kMaxConf, kMaxConf);
          e.lut[b] = static_cast<int32_t>(std::lround(conf * kLutScale));
        }
        *out = e;
        return z;
      };
      ParallelFor(kCand, [&](int c) {
        EyeWeak e;
        const double z = fit(feats[c], &e);
        if (z < 1e30) score[c] = z, weaks[c] = e;
      });
      if (refine > 0) {
        std::vector<int32_t> order(kCand);
        const int K = std::min(refine, kCand);
        nce::trainer::LeadingCandidates(score.data(), kCand, K, order.data());
        ParallelFor(K, [&](int k) {
          const int c = order[k];
          // Climb works in place on the slots of candidate c, through move groups 0 to 4 of
          // EyeFeatureNeighbours, scoring with the same fit.
          if (score[c] < 1e30) nce::trainer::Climb(&feats[c], &score[c], &weaks[c], 5, EyeFeatureNeighbours, fit);
        });
      }
      const int best = static_cast<int>(std::min_element(score.begin(), score.end()) - score.begin());
      Trained t{feats[best], weaks[best]};
      double total = 0;
      const int32_t tp = static_cast<int32_t>(8192u - static_cast<uint32_t>(t.weak.t));
      for (size_t i = 0; i < S.size(); ++i) {
        const PatchInt& p = patches[S[i].patch];
        const int32_t v = EclFeatureValue(t.feat.kind, t.feat.sf[S[i].scale], p.sum.data(), S[i].x + static_cast<int64_t>(S[i].y) * kL);
        const int32_t lv = t.weak.lut[EclBin(tp, t.weak.scale, v, S[i].norm)];
        sums[i] = static_cast<int32_t>(static_cast<uint32_t>(sums[i]) + static_cast<uint32_t>(lv));
        // Samples the weak gets right lose weight and the others gain: at confidence 0.55 a
        // positive is scaled by 0.58 and a negative by 1.73.
        wgt[i] *= std::exp(-S[i].label * lv / kLutScale);
        total += wgt[i];
      }
      for (double& w : wgt) w /= total;
      ws.push_back(t);
    }
    std::vector<int32_t> ps;
    for (size_t i = 0; i < P.size(); ++i) ps.push_back(sums[i]);
    std::sort(ps.begin(), ps.end());
    EyeStage stage;
    // Of 1000 sorted positive sums, entry 25 becomes the threshold, so at most 25 fall below it;
    // with fewer than 40 positives the lowest sum is used and none is lost.
    stage.threshold = ps[static_cast<size_t>(ps.size() * kStageMiss)];
    for (const Trained& t : ws) stage.weaks.push_back(t.weak);
    size_t negPass = 0;
    for (size_t i = P.size(); i < S.size(); ++i) negPass += sums[i] >= stage.threshold;
    std::printf("eye stage %zu: %d weaks, negatives passing %.3f\n", st, weaksPerStage[st], static_cast<double>(negPass) / N.size());
    // stages and model must grow together, since passes reads the threshold from one and the
    // scaled features from the other by the same index.
    stages.push_back(stage);
    model.push_back(ws);
  }
  return stages;
}

}  // namespace lmt
