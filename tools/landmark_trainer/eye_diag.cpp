// eye_diag <shared data dir>: where the eye points of the feature-point detector go wrong, on the
// held-out faces in the still detector's box (upright). For the eye-centre engine and for the
// outline (mean of each eye's two corners) it prints the signed mean and median offsets per eye in
// % of the labelled eye distance, by face size, how often the corner step's leaning check replaced
// an eye's corners by its fixed points, and the outline errors when the corner step is handed the
// labelled eye centres instead of the engine's (what a perfect engine would give). All of it again
// for the faces of the photos that have no byte-identical copy among the training photos.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "landmarks/eye_center.h"
#include "landmarks/qmfb_internal.h"
#include "models/landmarks/landmark_models.h"
#include "norvale/tavrel.h"
#include "tools/landmark_trainer/crop_faces.h"
#include "tools/landmark_trainer/landmark_data.h"

using namespace lmt;
using namespace tvl;

namespace {

struct Face {
  double ciod = 0;
  double eng[4] = {}, out[4] = {}, oracle[4] = {};  // left x, y, right x, y (% IOD)
  double outFrame[4] = {}, oracleFrame[4] = {};      // the same after the mapping back and stage 2's round trip
  double engErr = 0, outErr = 0, oracleErr = 0;      // worse eye
  double outFrameErr = 0, oracleFrameErr = 0;
  double nose = 0, mouth = 0, noseFrame = 0, mouthFrame = 0;  // P15; corners across, lip middles down
  double mappedEye = 0, mappedNose = 0, mappedMouth = 0;      // mapped back without the round trip
  double noseOff[2] = {}, mouthOff[2] = {}, p18Off[2] = {};    // signed, in the crop (% IOD)
  bool unitStep = false;                                       // the stage-2 copy keeps the frame's pixels
  bool fellBack = false, lean[2] = {}, oracleLean[2] = {};
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double Mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return v.empty() ? 0 : s / v.size();
}

// Whether the corner step put an eye on its fixed points (the leaning check of the corners).
void LeanFallbacks(const QVL_POINT& e0, const QVL_POINT& e7, const QVL_POINT* P, bool lean[2]) {
  const int32_t dx = e7.x - e0.x, dy = e7.y - e0.y;
  const int32_t e4x = (dx + 2) / 4, e4y = (dy + 2) / 4;
  const int32_t x0p = e0.x - e4x, y0p = e0.y - e4y, x7p = e7.x + e4x, y7p = e7.y + e4y;
  const int32_t L = x7p - x0p, L3 = (3 * L) / 10, ymid = (y0p + y7p) / 2;
  lean[0] = P[0].x == x0p && P[0].y == y0p && P[3].x == x0p + L3 && P[3].y == ymid;
  lean[1] = P[4].x == (7 * L) / 10 + x0p && P[4].y == ymid && P[7].x == x7p && P[7].y == y7p;
}

// A crop point mapped to the frame (upright face) and, with roundTrip, as the stage-2 modes used
// to return it: then into stage 2's size-normalised copy and back, each step truncating (the
// detector now keeps the frame position of the points the contour step leaves alone).
struct Road {
  QVL_RECT box;
  float scale;
  int32_t W, H;
  bool roundTrip = true;
  // The stage-2 region of the upright face and its copy's width dw, height dh and 16.16 step.
  struct Copy {
    QVL_RECT g;
    int64_t dw, dh, step;
  };
  Copy Region() const {
    Copy c;
    QVL_RECT& g = c.g;
    g = box;
    g.left -= 50, g.right += 50, g.bottom += 100;
    if (g.left & 1) g.left -= 1, g.right -= 1;
    g.left = std::max(g.left, 0), g.right = std::min(g.right, W - 1);
    g.top = std::max(g.top, 0), g.bottom = std::min(g.bottom, H - 1);
    const int64_t w2 = g.right - g.left + 1, h2 = g.bottom - g.top + 1;
    int64_t a = w2 << 16, b = h2 << 16;
    while ((a >> 16) * (b >> 16) > 40000) a = (a / 5) << 2, b = (b / 5) << 2;
    while ((a >> 16) * (b >> 16) < 400) a = (a >> 2) * 5, b = (b >> 2) * 5;
    c.dw = (a >> 16) & ~int64_t{1};
    c.step = (w2 << 16) / c.dw;
    c.dh = ((h2 << 16) / c.step) & ~int64_t{1};
    return c;
  }
  // 16.16 step of the stage-2 copy (65536: the copy has the frame's pixels).
  int64_t Step() const { return Region().step; }
  PointF Frame(QVL_POINT p) const {
    const int32_t s = static_cast<int32_t>(scale * 1024);
    int32_t X = std::clamp(box.left + ((s * p.x + 512) >> 10), 0, W - 1);
    int32_t Y = std::clamp(box.top + ((s * p.y + 512) >> 10), 0, H - 1);
    if (!roundTrip) return {static_cast<double>(X), static_cast<double>(Y)};
    const Copy r = Region();
    const QVL_RECT& g = r.g;
    const int64_t dw = r.dw, dh = r.dh, step = r.step;
    const int64_t cx = std::min<int64_t>((static_cast<int64_t>(X - g.left) << 16) / step, dw - 1);
    const int64_t cy = std::min<int64_t>((static_cast<int64_t>(Y - g.top) << 16) / step, dh - 1);
    X = std::clamp(static_cast<int32_t>((step * cx) >> 16) + g.left, 0, W - 1);
    Y = std::clamp(static_cast<int32_t>((step * cy) >> 16) + g.top, 0, H - 1);
    return {static_cast<double>(X), static_cast<double>(Y)};
  }
};

bool Run(const CropFace& cf, const LabelledFace& lf, const Road& road, Face* r) {
  qfImage crop{QF_IMAGE_HEADER_SIZE, cf.width, cf.height, QF_DEPTH_8U, 1, cf.width, const_cast<uint8_t*>(cf.pixels.data())};
  QmfbModels models{nullptr, nullptr, qfNoseModel, qfMouthModel};
  QVL_POINT P[QMFB_POINTS] = {};
  bool located = false;
  if (qmfb_Stage1(nullptr, &models, &crop, P, nullptr, nullptr, 100, &located) != 0) return false;
  r->ciod = std::hypot(cf.rightEye.x - cf.leftEye.x, cf.rightEye.y - cf.leftEye.y);
  const double s = 100.0 / r->ciod;
  // Engine centres again (Stage1 overwrites P0 and P7 with the outer corners).
  QX_TAVREL_ENGINE* eng = nullptr;
  QX_TAVREL_InitialEngine(nullptr, &eng);
  QSVL_OFFSCREEN fr{};
  fr.u32PixelArrayFormat = 0x701;
  fr.i32Width = cf.width, fr.i32Height = cf.height, fr.ppu8Plane[0] = const_cast<uint8_t*>(cf.pixels.data());
  fr.pi32Pitch[0] = cf.width;
  QVL_RECT box{0, 0, cf.width - 1, std::min(cf.width - 1, cf.height - 1)};
  int32_t code = 1;
  QX_TAVREL_FACES faces{&box, &code, 1};
  QX_TAVREL_EYES eyes{};
  QVL_POINT c[2] = {};
  const bool ok = eng && QX_TAVREL_EyeCenterLocation(eng, &fr, &faces, &eyes, nullptr, nullptr) == 0;
  if (ok) {
    for (int k = 0; k < 2; ++k) {
      const int32_t* b = eyes.pEyes[0].box[k];
      c[k] = {b[0] + (b[2] >> 1), b[1] + (b[3] >> 1)};
    }
    r->fellBack = eyes.pEyes[0].box[0][2] == 1;
  }
  QX_TAVREL_UnInitialEngine(eng);
  if (!ok) return false;
  if (c[1].x < c[0].x) std::swap(c[0], c[1]);
  r->eng[0] = (c[0].x - cf.leftEye.x) * s, r->eng[1] = (c[0].y - cf.leftEye.y) * s;
  r->eng[2] = (c[1].x - cf.rightEye.x) * s, r->eng[3] = (c[1].y - cf.rightEye.y) * s;
  auto outline = [&](const QVL_POINT* Q, double* o) {
    o[0] = ((Q[0].x + Q[3].x) / 2.0 - cf.leftEye.x) * s, o[1] = ((Q[0].y + Q[3].y) / 2.0 - cf.leftEye.y) * s;
    o[2] = ((Q[4].x + Q[7].x) / 2.0 - cf.rightEye.x) * s, o[3] = ((Q[4].y + Q[7].y) / 2.0 - cf.rightEye.y) * s;
  };
  outline(P, r->out);
  const double fs = 100.0 / std::hypot(lf.rightEye.x - lf.leftEye.x, lf.rightEye.y - lf.leftEye.y);
  auto outlineFrame = [&](const QVL_POINT* Q, double* o) {
    const PointF a = road.Frame(Q[0]), b = road.Frame(Q[3]), c = road.Frame(Q[4]), d = road.Frame(Q[7]);
    o[0] = ((a.x + b.x) / 2 - lf.leftEye.x) * fs, o[1] = ((a.y + b.y) / 2 - lf.leftEye.y) * fs;
    o[2] = ((c.x + d.x) / 2 - lf.rightEye.x) * fs, o[3] = ((c.y + d.y) / 2 - lf.rightEye.y) * fs;
  };
  outlineFrame(P, r->outFrame);
  {
    Road direct = road;
    direct.roundTrip = false;
    const PointF a = direct.Frame(P[0]), b = direct.Frame(P[3]), c = direct.Frame(P[4]), d = direct.Frame(P[7]);
    r->mappedEye = std::max(std::hypot((a.x + b.x) / 2 - lf.leftEye.x, (a.y + b.y) / 2 - lf.leftEye.y),
                            std::hypot((c.x + d.x) / 2 - lf.rightEye.x, (c.y + d.y) / 2 - lf.rightEye.y)) * fs;
    const PointF n = direct.Frame(P[15]), m8 = direct.Frame(P[8]), m10 = direct.Frame(P[10]), m9 = direct.Frame(P[9]),
                 m11 = direct.Frame(P[11]);
    r->mappedNose = std::hypot(n.x - lf.nose.x, n.y - lf.nose.y) * fs;
    r->mappedMouth = std::hypot((m8.x + m10.x) / 2 - lf.mouth.x, (m9.y + m11.y) / 2 - lf.mouth.y) * fs;
  }
  r->unitStep = road.Step() == 65536;
  r->nose = std::hypot(P[15].x - cf.nose.x, P[15].y - cf.nose.y) * s;
  r->noseOff[0] = (P[15].x - cf.nose.x) * s, r->noseOff[1] = (P[15].y - cf.nose.y) * s;
  r->mouthOff[0] = ((P[8].x + P[10].x) / 2.0 - cf.mouth.x) * s, r->mouthOff[1] = ((P[9].y + P[11].y) / 2.0 - cf.mouth.y) * s;
  r->p18Off[0] = (P[18].x - cf.mouth.x) * s, r->p18Off[1] = (P[18].y - cf.mouth.y) * s;
  r->mouth = std::hypot((P[8].x + P[10].x) / 2.0 - cf.mouth.x, (P[9].y + P[11].y) / 2.0 - cf.mouth.y) * s;
  {
    const PointF n = road.Frame(P[15]), a = road.Frame(P[8]), b = road.Frame(P[10]), c = road.Frame(P[9]),
                 d = road.Frame(P[11]);
    r->noseFrame = std::hypot(n.x - lf.nose.x, n.y - lf.nose.y) * fs;
    r->mouthFrame = std::hypot((a.x + b.x) / 2 - lf.mouth.x, (c.y + d.y) / 2 - lf.mouth.y) * fs;
  }
  LeanFallbacks(c[0], c[1], P, r->lean);
  // The corner step from the labelled centres, with the mouth corners the detector found.
  QVL_POINT O[QMFB_POINTS];
  std::copy(P, P + QMFB_POINTS, O);
  O[0] = {static_cast<int32_t>(std::lround(cf.leftEye.x)), static_cast<int32_t>(std::lround(cf.leftEye.y))};
  O[7] = {static_cast<int32_t>(std::lround(cf.rightEye.x)), static_cast<int32_t>(std::lround(cf.rightEye.y))};
  const QVL_POINT o0 = O[0], o7 = O[7];
  qmfb_RefineEyeCornersAndBrows(nullptr, O, &crop);
  outline(O, r->oracle);
  outlineFrame(O, r->oracleFrame);
  LeanFallbacks(o0, o7, O, r->oracleLean);
  auto worse = [](const double* o) { return std::max(std::hypot(o[0], o[1]), std::hypot(o[2], o[3])); };
  r->engErr = worse(r->eng), r->outErr = worse(r->out), r->oracleErr = worse(r->oracle);
  r->outFrameErr = worse(r->outFrame), r->oracleFrameErr = worse(r->oracleFrame);
  return true;
}

void Report(const char* what, const std::vector<Face>& fs) {
  if (fs.empty()) return;
  std::vector<double> e, o, q, of, qf, v[5][4], nc, nf, mc, mf, me, mn, mm;
  int fb = 0, lean = 0, olean = 0, unit = 0;
  for (const Face& f : fs) {
    e.push_back(f.engErr), o.push_back(f.outErr), q.push_back(f.oracleErr);
    of.push_back(f.outFrameErr), qf.push_back(f.oracleFrameErr);
    nc.push_back(f.nose), nf.push_back(f.noseFrame), mc.push_back(f.mouth), mf.push_back(f.mouthFrame);
    me.push_back(f.mappedEye), mn.push_back(f.mappedNose), mm.push_back(f.mappedMouth);
    for (int k = 0; k < 4; ++k) {
      v[0][k].push_back(f.eng[k]), v[1][k].push_back(f.out[k]), v[2][k].push_back(f.oracle[k]);
      v[3][k].push_back(f.outFrame[k]), v[4][k].push_back(f.oracleFrame[k]);
    }
    unit += f.unitStep;
    fb += f.fellBack, lean += f.lean[0] + f.lean[1], olean += f.oracleLean[0] + f.oracleLean[1];
  }
  std::printf("%s: %zu faces; worse-eye median error: engine %.1f %%, outline %.1f %%, outline from the labelled "
              "centres %.1f %%; engine fallback %.1f %%; leaning corners replaced %.1f %% of eyes (from the labels %.1f %%)\n",
              what, fs.size(), Median(e), Median(o), Median(q), 100.0 * fb / fs.size(), 50.0 * lean / fs.size(),
              50.0 * olean / fs.size());
  {
    std::vector<double> each;
    for (const Face& f : fs) each.push_back(std::hypot(f.eng[0], f.eng[1])), each.push_back(std::hypot(f.eng[2], f.eng[3]));
    std::sort(each.begin(), each.end());
    auto pct = [&](double q) { return each[static_cast<size_t>(q * (each.size() - 1))]; };
    std::printf("  engine per eye: 25/50/75/90th percentile %.1f/%.1f/%.1f/%.1f %%, worse eye 25/75th %.1f/%.1f %%\n", pct(0.25),
                pct(0.5), pct(0.75), pct(0.9), [&] { auto w = e; std::sort(w.begin(), w.end()); return w[w.size() / 4]; }(),
                [&] { auto w = e; std::sort(w.begin(), w.end()); return w[3 * w.size() / 4]; }());
  }
  std::printf("  with the stage-2 copy's former round trip (frame): outline %.1f %%, from the labelled "
              "centres %.1f %%; the copy's step is 1 for %.1f %% of the faces\n", Median(of), Median(qf), 100.0 * unit / fs.size());
  std::printf("  nose tip %.1f %% in the crop, %.1f %% returned; mouth centre %.1f %% in the crop, %.1f %% returned\n",
              Median(nc), Median(nf), Median(mc), Median(mf));
  {
    std::vector<double> o[6];
    for (const Face& f : fs)
      for (int k = 0; k < 2; ++k) o[k].push_back(f.noseOff[k]), o[2 + k].push_back(f.mouthOff[k]), o[4 + k].push_back(f.p18Off[k]);
    std::printf("  in the crop, mean/median (%% IOD): nose tip x %+.1f/%+.1f y %+.1f/%+.1f; mouth centre x %+.1f/%+.1f y "
                "%+.1f/%+.1f; dark-bar mouth centre P18 x %+.1f/%+.1f y %+.1f/%+.1f (median error %.1f %%)\n",
                Mean(o[0]), Median(o[0]), Mean(o[1]), Median(o[1]), Mean(o[2]), Median(o[2]), Mean(o[3]), Median(o[3]),
                Mean(o[4]), Median(o[4]), Mean(o[5]), Median(o[5]), [&] {
                  std::vector<double> e18;
                  for (const Face& f : fs) e18.push_back(std::hypot(f.p18Off[0], f.p18Off[1]));
                  return Median(e18);
                }());
  }
  std::printf("  mapped back without the copy's round trip: outline %.1f %%, nose tip %.1f %%, mouth centre %.1f %%\n",
              Median(me), Median(mn), Median(mm));
  const char* names[5] = {"engine", "outline", "outline from labels", "outline returned", "from labels returned"};
  for (int m = 0; m < 5; ++m)
    std::printf("  %-20s mean/median (%% IOD): left x %+5.1f/%+5.1f y %+5.1f/%+5.1f   right x %+5.1f/%+5.1f y %+5.1f/%+5.1f\n",
                names[m], Mean(v[m][0]), Median(v[m][0]), Mean(v[m][1]), Median(v[m][1]), Mean(v[m][2]), Median(v[m][2]),
                Mean(v[m][3]), Median(v[m][3]));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: eye_diag <shared data dir>\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/caltech-webfaces";
  const std::vector<LabelledFace> labelled = ReadLandmarks(dir);
  const std::set<std::string> copied = HeldOutWithTrainingCopy(dir + "/images", labelled);
  std::map<std::string, std::vector<LabelledFace>> byImage;
  for (const auto& f : labelled)
    if (HeldOut(f)) byImage[f.image].push_back(f);
  const std::vector<std::pair<std::string, std::vector<LabelledFace>>> photos(byImage.begin(), byImage.end());
  std::mutex mu;
  std::vector<Face> all, fresh;  // fresh: the photos without a byte-identical copy among the training photos
  ParallelFor(static_cast<int>(photos.size()), [&](int i) {
    GreyImage img;
    std::vector<DetectedFace> det;
    if (!LoadPhoto(dir + "/images/" + photos[i].first, &img, &det)) return;
    std::vector<char> used(det.size(), 0);
    for (const LabelledFace& f : photos[i].second) {
      const int k = MatchDetectedFace(det, f, &used);
      if (k < 0 || !CroppedUpright(det[k].code)) continue;
      CropFace cf;
      Face r;
      float scale = 1;
      if (!CropFaceIn(img, f, det[k].rect, &cf, &scale)) continue;
      if (!Run(cf, f, Road{det[k].rect, scale, img.width, img.height}, &r)) continue;
      std::lock_guard<std::mutex> lock(mu);
      all.push_back(r);
      if (copied.count(photos[i].first) == 0) fresh.push_back(r);
    }
  });
  auto bySize = [](const char* set, const char* prefix, const std::vector<Face>& faces) {
    Report(set, faces);
    const double bounds[] = {0, 18, 24, 32, 1e9};
    for (int b = 0; b < 4; ++b) {
      std::vector<Face> part;
      for (const Face& f : faces)
        if (f.ciod >= bounds[b] && f.ciod < bounds[b + 1]) part.push_back(f);
      char what[96];
      std::snprintf(what, sizeof what, "%seye distance %.0f..%.0f crop px", prefix, bounds[b], std::min(bounds[b + 1], 999.0));
      Report(what, part);
    }
  };
  bySize("all", "", all);
  std::printf("held-out photos with a byte-identical copy among the training photos: %zu of %zu\n", copied.size(),
              photos.size());
  bySize("no training copy", "no training copy, ", fresh);
  return 0;
}
