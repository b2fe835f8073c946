// Trainer core: plans that meet every table's binding layout, checkpoints that resume, and a
// smoke run on the shared data whose stages the vision core's runner reproduces exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "detect/cascade_layouts.h"
#include "detect/cascade_validator.h"
#include "detect/cascade_writer.h"
#include "detect/sparse_cascade.h"
#include "tools/cascade_trainer/cascade_trainer.h"
#include "detect/still/qfd_state.h"
#include "detect/still/zoom_rows.h"
#include "tools/cascade_trainer/climb.h"
#include "tools/cascade_trainer/eval_match.h"
#include "tools/cascade_trainer/features.h"
#include "tools/cascade_trainer/lut_boost.h"
#include "tools/cascade_trainer/samples.h"
#include "tools/cascade_trainer/training_data.h"

namespace nce::trainer {
namespace {

using detect::MVector;

bool HaveData() { return std::filesystem::exists(std::string(NCE_SHARED_DATA_DIR) + "/caltech-webfaces/landmarks.txt"); }

// A model that follows the plan round by round with random candidates (and the pinned ones).
void ModelFromPlan(const TablePlan& plan, detect::SparseModel* sm, detect::HaarModel* hm) {
  Rng rng(7);
  for (const StagePlan& sp : plan.stages) {
    detect::SparseStageModel ss;
    detect::HaarStageModel hs;
    ss.threshold = hs.threshold = sp.pinThreshold ? sp.threshold : -30000;
    for (const RoundPlan& r : sp.rounds) {
      Candidate c = r.feature;
      if (!r.fixedFeature) RandomCandidate(plan.kind, rng, r.slot, &c);
      const Quant q = r.fixedQuant ? r.quant : Quant{1000000, 100000};
      int16_t lut[kBins] = {};
      if (plan.kind == SampleKind::kSparse) ss.weaks.push_back(ToSparseWeak(c, q, lut));
      else hs.weaks.push_back(ToHaarWeak(c, q, lut));
    }
    sm->stages.push_back(ss);
    hm->stages.push_back(hs);
  }
}

TEST(CascadeTrainerPlan, EveryTrainedTableMeetsItsLayoutAndItsMirrorsToo) {
  int32_t n = 0;
  const detect::CascadeLayout* all = detect::CascadeLayouts(&n);
  int32_t planned = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (all[i].form != detect::TableForm::kFull) continue;
    SCOPED_TRACE(all[i].name);
    TablePlan plan;
    std::string err;
    ASSERT_TRUE(PlanFromLayout(all[i].name, &plan, &err)) << err;
    ++planned;
    detect::SparseModel sm;
    detect::HaarModel hm;
    ModelFromPlan(plan, &sm, &hm);
    const bool sparse = plan.kind == SampleKind::kSparse;
    const MVector<uint32_t> words = sparse ? detect::WriteSparseTable(sm, detect::TableForm::kFull)
                                           : detect::WriteHaarTable(hm, detect::TableForm::kFull);
    EXPECT_EQ(words.size() * 4, all[i].bytes);
    const detect::CascadeIssue is = sparse ? detect::ValidateSparseTable(words.data(), words.size(), &all[i], nullptr, 0)
                                           : detect::ValidateHaarTable(words.data(), words.size(), &all[i], nullptr, 0);
    EXPECT_EQ(is.code, detect::kCascadeValid) << detect::CascadeCheckName(is.code) << " stage " << is.stage << " weak " << is.weak;
    for (int32_t j = 0; j < n; ++j) {
      if (!all[j].baseName || std::string(all[j].baseName) != all[i].name) continue;
      const MVector<uint32_t> mw = sparse ? detect::WriteSparseTable(detect::MirrorSparseModel(sm), detect::TableForm::kMirror)
                                          : detect::WriteHaarTable(detect::MirrorHaarModel(hm), detect::TableForm::kMirror);
      EXPECT_EQ(mw.size() * 4, all[j].bytes) << all[j].name;
      const detect::CascadeIssue mi = sparse ? detect::ValidateSparseTable(mw.data(), mw.size(), &all[j], words.data(), words.size())
                                             : detect::ValidateHaarTable(mw.data(), mw.size(), &all[j], words.data(), words.size());
      EXPECT_EQ(mi.code, detect::kCascadeValid) << all[j].name << ": " << detect::CascadeCheckName(mi.code);
    }
  }
  EXPECT_EQ(planned, 7);
  TablePlan mirror;
  std::string err;
  EXPECT_FALSE(PlanFromLayout("qfFaceModelTableyawn60", &mirror, &err));
  EXPECT_FALSE(PlanFromLayout("noSuchTable", &mirror, &err));
}

TEST(CascadeTrainerCheckpoint, StageRoundTripsAndRefusesTheOtherKind) {
  const std::string dir = ::testing::TempDir() + "/trainer_ckpt";
  std::filesystem::create_directories(dir);
  detect::SparseStageModel ss;
  ss.threshold = -40000;
  detect::SparseWeak w;
  w.pairCount = 2;
  for (int p = 0; p < 4; ++p) w.points[p] = static_cast<uint16_t>(p * 37 + 1);
  w.offset = 123456;
  w.scale = 654321;
  for (int b = 0; b < kBins; ++b) w.lut[b] = static_cast<int16_t>(b * 100 - 2000);
  ss.weaks.push_back(w);
  StageStats st;
  st.stage = 4;
  st.hitRate = 0.998;
  ASSERT_TRUE(SaveStage(dir + "/s.bin", &ss, nullptr, st));
  detect::SparseStageModel back;
  StageStats sb;
  ASSERT_TRUE(LoadStage(dir + "/s.bin", &back, nullptr, &sb));
  EXPECT_EQ(back.threshold, ss.threshold);
  ASSERT_EQ(back.weaks.size(), 1u);
  EXPECT_EQ(back.weaks[0].offset, w.offset);
  EXPECT_EQ(back.weaks[0].points[3], w.points[3]);
  EXPECT_EQ(back.weaks[0].lut[47], w.lut[47]);
  EXPECT_EQ(sb.stage, 4);
  detect::HaarStageModel hs;
  EXPECT_FALSE(LoadStage(dir + "/s.bin", nullptr, &hs, &sb));
  EXPECT_FALSE(LoadStage(dir + "/missing.bin", &back, nullptr, &sb));
}

// A damaged stage file must be refused whole: its points and rectangles index the sample rows.
TEST(CascadeTrainerCheckpoint, RefusesPointsAndRectanglesOutsideTheWindow) {
  const std::string dir = ::testing::TempDir() + "/trainer_ckpt_damaged";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/s.bin";
  StageStats st, sb;
  const struct {
    uint32_t x, y, level;
    bool valid;
  } points[] = {
      {19, 19, 0, true}, {20, 0, 0, false}, {0, 20, 0, false}, {18, 18, 1, true}, {19, 0, 1, false},
      {12, 12, 3, true}, {13, 0, 3, false}, {0, 13, 3, false}, {0, 0, 4, false},  {31, 31, 7, false},
  };
  for (const auto& pt : points) {
    detect::SparseStageModel ss;
    detect::SparseWeak w;
    w.pairCount = 2;
    for (int p = 0; p < 4; ++p) w.points[p] = static_cast<uint16_t>(qfSparsePoint(p, p, 0));
    w.points[3] = static_cast<uint16_t>(qfSparsePoint(pt.x, pt.y, pt.level));
    ss.weaks.push_back(w);
    ASSERT_TRUE(SaveStage(path, &ss, nullptr, st));
    detect::SparseStageModel back;
    EXPECT_EQ(LoadStage(path, &back, nullptr, &sb), pt.valid) << pt.x << "," << pt.y << " level " << pt.level;
  }
  // Points past the pair count are not read.
  {
    detect::SparseStageModel ss;
    detect::SparseWeak w;
    w.pairCount = 1;
    w.points[2] = static_cast<uint16_t>(qfSparsePoint(31, 31, 7));
    ss.weaks.push_back(w);
    ASSERT_TRUE(SaveStage(path, &ss, nullptr, st));
    detect::SparseStageModel back;
    EXPECT_TRUE(LoadStage(path, &back, nullptr, &sb));
  }
  Rng rng(3);
  Candidate good;
  RandomCandidate(SampleKind::kHaar, rng, 1, &good);
  ASSERT_TRUE(HaarCandidateValid(good));
  int16_t lut[kBins] = {};
  const detect::HaarWeak base = ToHaarWeak(good, Quant{1000, 100}, lut);
  const struct {
    const char* what;
    void (*damage)(detect::HaarWeak*);
    bool valid;
  } rects[] = {
      {"as trained", [](detect::HaarWeak*) {}, true},
      {"a.x 5000", [](detect::HaarWeak* w) { w->a.x = 5000; }, false},
      {"a.x near the int limit", [](detect::HaarWeak* w) { w->a.x = 0x7ffffff0; }, false},
      {"b.w huge", [](detect::HaarWeak* w) { w->b.w = 0x7fffffff; }, false},
      {"a.y negative", [](detect::HaarWeak* w) { w->a.y = -1; }, false},
      {"a.h 0", [](detect::HaarWeak* w) { w->a.h = 0; }, false},
  };
  for (const auto& r : rects) {
    detect::HaarStageModel hs;
    hs.weaks.push_back(base);
    r.damage(&hs.weaks[0]);
    ASSERT_TRUE(SaveStage(path, nullptr, &hs, st));
    detect::HaarStageModel back;
    EXPECT_EQ(LoadStage(path, nullptr, &back, &sb), r.valid) << r.what;
  }
  std::filesystem::remove_all(dir);
}

// A damaged stage file is trained again, and the log names it (here the missing data then stops the run).
TEST(CascadeTrainerCheckpoint, DamagedStageIsNamedAndTrainedAgain) {
  const std::string dir = ::testing::TempDir() + "/trainer_ckpt_resume";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const TablePlan plan = SmallPlan("damaged", SampleKind::kSparse, Pose::kFrontal, {3, 6});
  detect::SparseStageModel ss;
  for (size_t r = 0; r < plan.stages[0].rounds.size(); ++r) {
    detect::SparseWeak w;
    w.pairCount = 1;
    w.points[1] = static_cast<uint16_t>(qfSparsePoint(31, 31, 7));
    ss.weaks.push_back(w);
  }
  ASSERT_TRUE(SaveStage(dir + "/stage_00.bin", &ss, nullptr, StageStats{}));
  TrainOptions opt;
  opt.dataDir = dir + "/no_data";
  opt.checkpointDir = dir;
  std::string logged;
  opt.log = [&](const std::string& s) { logged += s + "\n"; };
  const TrainResult r = TrainTable(plan, opt);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(logged.find(dir + "/stage_00.bin"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("resuming"), std::string::npos) << logged;
  std::filesystem::remove_all(dir);
}

// Coordinates past any photo would overflow the eye line into a NaN face frame.
TEST(CascadeTrainerData, LandmarkLineOutOfReachIsMalformed) {
  const std::string path = ::testing::TempDir() + "/trainer_landmarks.txt";
  const struct {
    const char* values;
    bool ok;
  } cases[] = {
      {"90 200 150 205 253 230 253 242", true},
      {"1e308 200 -1e308 205 253 230 253 242", false},
      {"90 200 150 205 253 230 1e308 -1e308", false},
      {"inf 200 150 205 253 230 253 242", false},
      {"nan 200 150 205 253 230 253 242", false},
      {"90 200 150 205 253 230 253 2e6", false},
  };
  for (const auto& c : cases) {
    {
      std::ofstream o(path);
      o << "pic00001.jpg " << c.values << "\n";
    }
    MVector<FaceLabel> labels;
    std::string err;
    EXPECT_EQ(ParseLandmarks(path, &labels, &err), c.ok) << c.values;
    if (!c.ok) {
      EXPECT_NE(err.find("malformed line 1"), std::string::npos) << err;
    }
  }
  std::filesystem::remove(path);
}

// Values training cannot run with are refused before any work, by the library and by the tool.
TEST(CascadeTrainerOptions, RefusesValuesTrainingCannotRunWith) {
  const struct {
    const char* flag;
    const char* value;
    void (*set)(TrainOptions*);
    bool valid;
  } cases[] = {
      {"--candidates", "0", [](TrainOptions* o) { o->candidates = 0; }, false},
      {"--candidates", "-1", [](TrainOptions* o) { o->candidates = -1; }, false},
      {"--candidates", "1", [](TrainOptions* o) { o->candidates = 1; }, true},
      {"--negatives", "-5", [](TrainOptions* o) { o->negatives = -5; }, false},
      {"--hit-rate", "-1", [](TrainOptions* o) { o->hitRate = -1; }, false},
      {"--hit-rate", "0", [](TrainOptions* o) { o->hitRate = 0; }, false},
      {"--hit-rate", "5", [](TrainOptions* o) { o->hitRate = 5; }, false},
      {"--hit-rate", "nan", [](TrainOptions* o) { o->hitRate = std::nan(""); }, false},
      {"--hit-rate", "1", [](TrainOptions* o) { o->hitRate = 1; }, true},
      {"--stop-after", "-1", [](TrainOptions* o) { o->stopAfter = -1; }, false},
  };
  const TablePlan plan = SmallPlan("options", SampleKind::kSparse, Pose::kFrontal, {3});
  for (const auto& c : cases) {
    TrainOptions opt;
    c.set(&opt);
    std::string err;
    EXPECT_EQ(CheckTrainOptions(opt, &err), c.valid) << c.flag << " " << c.value;
    if (c.valid) continue;
    EXPECT_NE(err.find(c.flag), std::string::npos) << err;
    opt.dataDir = ::testing::TempDir() + "/no_data";
    opt.checkpointDir = ::testing::TempDir() + "/no_checkpoints";
    const TrainResult r = TrainTable(plan, opt);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, err);
#ifdef NCE_CASCADE_TRAINER_BIN
    // The tool stops with its usage code before it reads data or checkpoints.
    const std::string cmd = std::string(NCE_CASCADE_TRAINER_BIN) + " --data /nonexistent --repo /nonexistent --table x " +
                            c.flag + " " + c.value + " > /dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 2) << c.flag << " " << c.value;
#endif
  }
}

TEST(CascadeTrainerLut, ThresholdShiftKeepsEntriesInRangeAndMovesEverySum) {
  int16_t a[kBins], b[kBins];
  for (int i = 0; i < kBins; ++i) {
    a[i] = static_cast<int16_t>(30000 - i);
    b[i] = static_cast<int16_t>(-i * 10);
  }
  int16_t* luts[2] = {a, b};
  const int64_t moved = ShiftLuts(luts, 2, 10000);
  EXPECT_EQ(moved, 10000);
  EXPECT_LE(a[0], 32767);
  EXPECT_EQ(a[0] + b[0], 30000 + 10000);
  const int64_t sums[5] = {10, 20, 30, 40, 50};
  EXPECT_EQ(StageThreshold(sums, 5, 0.8), 19);  // 4 of 5 pass with sum - threshold >= 1
}

// Each neighbour moves only the chosen point, by one pixel or one level, stays on the level's
// grid (the runner reads a 2^L block from it), and is never a feature that is always 0.
TEST(CascadeTrainerRefine, SparseNeighboursStayOnTheGridAndMoveOnePoint) {
  struct Case {
    uint32_t x, y, level;
    size_t expected;
  };
  const Case cases[] = {
      {0, 0, 0, 3},    // corner: left, up and the level down fall off
      {19, 19, 0, 2},  // far corner of level 0: right and down, and the level up spans only 19
      {5, 7, 1, 6},
      {12, 12, 3, 3},  // level 3 spans 13: right, down and the level up fall off
  };
  for (const Case& cs : cases) {
    Candidate c;
    c.kind = 2;
    c.points[0] = static_cast<uint16_t>(qfSparsePoint(3, 4, 0));
    c.points[1] = static_cast<uint16_t>(qfSparsePoint(cs.x, cs.y, cs.level));
    c.points[2] = static_cast<uint16_t>(qfSparsePoint(9, 9, 2));
    c.points[3] = static_cast<uint16_t>(qfSparsePoint(1, 12, 1));
    const MVector<Candidate> ns = SparseNeighbours(c, 1);
    EXPECT_EQ(ns.size(), cs.expected) << cs.x << "," << cs.y << " level " << cs.level;
    for (const Candidate& n : ns) {
      for (int32_t p : {0, 2, 3}) EXPECT_EQ(n.points[p], c.points[p]);
      const int32_t L = qfSparsePointLevel(n.points[1]);
      const int32_t span = kWin + 1 - (1 << L);
      EXPECT_LT(qfSparsePointX(n.points[1]), span);
      EXPECT_LT(qfSparsePointY(n.points[1]), span);
      const int32_t dl = std::abs(L - static_cast<int32_t>(cs.level));
      const int32_t d = std::abs(qfSparsePointX(n.points[1]) - static_cast<int32_t>(cs.x)) +
                        std::abs(qfSparsePointY(n.points[1]) - static_cast<int32_t>(cs.y));
      EXPECT_TRUE((dl == 0 && d == 1) || (dl == 1 && d <= 4)) << "moved " << d << " at level change " << dl;
    }
  }
  // Moving the one added point onto the subtracted one would make a constant feature.
  Candidate one;
  one.kind = 1;
  one.points[0] = static_cast<uint16_t>(qfSparsePoint(5, 5, 0));
  one.points[1] = static_cast<uint16_t>(qfSparsePoint(6, 5, 0));
  for (const Candidate& n : SparseNeighbours(one, 0)) EXPECT_NE(n.points[0], n.points[1]);
}

// A pair added to a one-, two- or three-pair feature adds its value on every sample: the new
// added and subtracted points land in their halves, not across them.
TEST(CascadeTrainerGrow, AddedPairAddsItsValue) {
  Rng rng(11);
  MVector<Window> pos(6), neg(6);
  for (auto* set : {&pos, &neg})
    for (Window& w : *set)
      for (uint8_t& p : w.pix) p = static_cast<uint8_t>(rng.Below(256));
  const SampleSet set = BuildSamples(SampleKind::kSparse, pos, neg, 1);
  ASSERT_GT(set.count, 0);
  MVector<int32_t> base(set.count), pair(set.count), grown(set.count);
  for (int32_t k = 1; k <= 3; ++k)
    for (int32_t trial = 0; trial < 20; ++trial) {
      Candidate c, p;
      RandomCandidate(SampleKind::kSparse, rng, k, &c);
      RandomCandidate(SampleKind::kSparse, rng, 1, &p);
      const Candidate g = WithPair(c, p);
      ASSERT_EQ(g.kind, k + 1);
      CandidateValues(SampleKind::kSparse, set, c, base.data());
      CandidateValues(SampleKind::kSparse, set, p, pair.data());
      CandidateValues(SampleKind::kSparse, set, g, grown.data());
      for (int32_t i = 0; i < set.count; ++i) ASSERT_EQ(grown[i], base[i] + pair[i]) << k << " pairs, sample " << i;
    }
}

// The climb ends no worse than it starts, on a point no neighbour beats, with the fit made for that
// point; and the leading candidates are the lowest scores, ties to the lower index.
TEST(CascadeTrainerRefine, ClimbOnlyDescendsAndKeepsTheFitOfItsPoint) {
  struct P {
    int32_t x, y;
  };
  // Two basins: a shallow one at (3, 3) and a deep one at (12, 8), with a ridge at x = 7 between.
  auto f = [](const P& p) {
    const double a = (p.x - 3) * (p.x - 3) + (p.y - 3) * (p.y - 3) + 10.0;
    const double b = (p.x - 12) * (p.x - 12) + (p.y - 8) * (p.y - 8);
    return p.x < 7 ? a : (p.x == 7 ? 1000.0 : b);
  };
  auto neighbours = [](const P& p, int32_t g) {
    MVector<P> out;
    for (int32_t d : {-1, 1}) {
      P n = p;
      (g == 0 ? n.x : n.y) += d;
      if (n.x >= 0 && n.y >= 0 && n.x < 16 && n.y < 16) out.push_back(n);
    }
    return out;
  };
  auto evaluate = [&](const P& p, int32_t* fit) {
    *fit = p.x * 100 + p.y;
    return f(p);
  };
  struct Case {
    P start, end;
  };
  const Case cases[] = {{{0, 0}, {3, 3}}, {{6, 15}, {3, 3}}, {{8, 0}, {12, 8}}, {{15, 15}, {12, 8}}, {{12, 8}, {12, 8}}};
  for (const Case& cs : cases) {
    P p = cs.start;
    double score = f(p);
    int32_t fit = -1;
    Climb(&p, &score, &fit, 2, neighbours, evaluate);
    EXPECT_EQ(p.x, cs.end.x) << cs.start.x << "," << cs.start.y;
    EXPECT_EQ(p.y, cs.end.y) << cs.start.x << "," << cs.start.y;
    EXPECT_LE(score, f(cs.start));
    EXPECT_EQ(score, f(p));
    if (p.x != cs.start.x || p.y != cs.start.y) EXPECT_EQ(fit, p.x * 100 + p.y);
    else EXPECT_EQ(fit, -1);  // nothing better: the fit stays the caller's
  }
  const double scores[6] = {5, 1, 3, 1, 0.5, 9};
  int32_t order[6];
  LeadingCandidates(scores, 6, 3, order);
  EXPECT_EQ(order[0], 4);
  EXPECT_EQ(order[1], 1);
  EXPECT_EQ(order[2], 3);
}

// A rolled scene keeps only what lies inside the source: every corner of the cut maps back into
// the image, the cut is the largest such rectangle (two pixels more each way would not fit), and a
// quarter roll is exactly a quarter turn.
TEST(CascadeTrainerScenes, RollCutsTheLargestRectangleInside) {
  struct Case {
    int32_t w, h;
    double degrees;
  };
  for (const Case& cs : {Case{640, 480, 15}, Case{480, 640, -15}, Case{600, 80, 20}, Case{200, 200, 45}}) {
    GreyImage src;
    src.width = cs.w;
    src.height = cs.h;
    src.pix.assign(static_cast<size_t>(cs.w) * cs.h, 77);
    GreyImage out;
    RollScene(src, cs.degrees, &out);
    ASSERT_GT(out.width, 0);
    ASSERT_GT(out.height, 0);
    const double a = cs.degrees * 3.14159265358979323846 / 180.0;
    auto inside = [&](int32_t grow) {
      for (int32_t cx : {-1, 1})
        for (int32_t cy : {-1, 1}) {
          const double dx = cx * 0.5 * (out.width + grow), dy = cy * 0.5 * (out.height + grow);
          const double sx = 0.5 * cs.w + std::cos(a) * dx - std::sin(a) * dy;
          const double sy = 0.5 * cs.h + std::sin(a) * dx + std::cos(a) * dy;
          if (sx < -1e-6 || sy < -1e-6 || sx > cs.w + 1e-6 || sy > cs.h + 1e-6) return false;
        }
      return true;
    };
    EXPECT_TRUE(inside(0)) << cs.w << "x" << cs.h << " " << cs.degrees;
    EXPECT_FALSE(inside(2)) << cs.w << "x" << cs.h << " " << cs.degrees;
    for (uint8_t v : out.pix) ASSERT_EQ(v, 77);
  }
  GreyImage src, rolled, turned;
  src.width = 6;
  src.height = 4;
  for (int32_t i = 0; i < 24; ++i) src.pix.push_back(static_cast<uint8_t>(i * 10));
  RollScene(src, 90, &rolled);
  TransformScene(src, 3, &turned);
  ASSERT_EQ(rolled.width, turned.width);
  ASSERT_EQ(rolled.height, turned.height);
  EXPECT_EQ(rolled.pix, turned.pix);
}

// Face photos become negatives only turned off upright, and never from the held-out photos.
TEST(CascadeTrainerScenes, TurnedFacePhotosAreTrainingPhotosOffUpright) {
  if (!HaveData()) GTEST_SKIP() << "shared data absent";
  const std::string dir = std::string(NCE_SHARED_DATA_DIR) + "/caltech-webfaces";
  MVector<FaceLabel> labels;
  std::string err;
  ASSERT_TRUE(ParseLandmarks(dir + "/landmarks.txt", &labels, &err)) << err;
  MVector<std::string> names;
  const MVector<GreyImage> turned = TurnedFacePhotos(dir, labels, 12, 2, &names);
  ASSERT_EQ(turned.size(), 12u);
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 12u);
  std::set<int32_t> turns;
  for (size_t i = 0; i < turned.size(); ++i) {
    const int32_t number = std::atoi(names[i].c_str() + 3);
    EXPECT_FALSE(IsHeldOutPhoto(number)) << names[i];
    GreyImage g, z;
    ASSERT_TRUE(LoadGrey(dir + "/images/" + names[i], &g, &err)) << err;
    ZoomToDetector(g, &z);
    int32_t match = -1;
    for (int32_t t = 0; t < 8; ++t) {
      GreyImage v;
      TransformScene(z, t, &v);
      if (v.width == turned[i].width && v.height == turned[i].height && v.pix == turned[i].pix) {
        match = t;
        break;
      }
    }
    EXPECT_TRUE(match > 0 && match != 4) << names[i] << " transform " << match;
    turns.insert(match);
  }
  EXPECT_EQ(turns.size(), 6u);  // every quarter and half turn, plain and mirrored
}

// A face of the given roll (degrees, head leaning to the image's left for positive values) about
// (cx, cy), eyes `eye` pixels apart.
FaceLabel RolledFace(double cx, double cy, double eye, double rollDegrees) {
  const double r = rollDegrees * M_PI / 180.0;
  const PointF ax{std::cos(r), -std::sin(r)}, ay{std::sin(r), std::cos(r)};  // along the eye line, down the face
  auto at = [&](double u, double v) { return PointF{cx + u * ax.x + v * ay.x, cy + u * ax.y + v * ay.y}; };
  FaceLabel f;
  f.image = "pic00010.jpg";
  f.number = 10;
  f.leftEye = at(-eye / 2, 0);
  f.rightEye = at(eye / 2, 0);
  f.nose = at(0, 0.6 * eye);
  f.mouth = at(0, 1.08 * eye);
  return f;
}

// A box turned away from the face still holds its eyes and mouth; only the strict rule tells.
TEST(CascadeEvalMatch, OrientationCodeMustLieWithin45DegreesOfTheRoll) {
  const struct {
    double roll;
    int32_t code;
    bool fits;
  } cases[] = {
      {0, 1, true},    {0, 5, true},    {0, 12, true},  {0, 6, false},  {0, 11, false}, {0, 2, false},
      {0, 4, false},   {0, 9, false},   {0, 8, false},  {30, 5, true},  {30, 6, true},  {30, 12, false},
      {-30, 12, true}, {-30, 11, true}, {-30, 5, false}, {90, 2, true}, {90, 3, false}, {-90, 3, true},
      {180, 4, true},  {200, 9, true},  {350, 1, true}, {0, 0, false},  {0, 13, false}, {0, -1, false},
  };
  for (const auto& c : cases) {
    const FaceLabel f = RolledFace(100, 100, 20, c.roll);
    EXPECT_EQ(OrientationFits(c.code, f), c.fits) << "roll " << c.roll << " code " << c.code;
    const MVector<QVL_RECT> boxes = {{75, 75, 125, 125}};
    ASSERT_TRUE(BoxHoldsFace(boxes[0], f)) << c.roll;
    const MVector<int32_t> boxOf = AssignBoxesStrict(boxes, {c.code}, {&f});
    EXPECT_EQ(boxOf[0], c.fits ? 0 : -1) << "roll " << c.roll << " code " << c.code;
  }
}

// One box over two faces counts for one of them; the nearest pairs are taken first.
TEST(CascadeEvalMatch, EachBoxCountsForOneFaceAtMost) {
  const FaceLabel a = RolledFace(50, 50, 8, 0), b = RolledFace(70, 50, 8, 0), far = RolledFace(200, 50, 8, 0);
  const QVL_RECT both{35, 35, 90, 75};  // centre (62.5, 55): nearer b
  const QVL_RECT onA{44, 44, 56, 60};   // holds only a
  const QVL_RECT onB{64, 44, 76, 60};   // holds only b
  ASSERT_TRUE(BoxHoldsFace(both, a) && BoxHoldsFace(both, b));
  ASSERT_TRUE(BoxHoldsFace(onA, a) && !BoxHoldsFace(onA, b));
  const struct {
    const char* what;
    MVector<QVL_RECT> boxes;
    MVector<int32_t> want;  // box of a, b, far
  } cases[] = {
      {"one box over both", {both}, {-1, 0, -1}},
      {"the big box first, a's own box after it", {both, onA}, {1, 0, -1}},
      {"a's own box first", {onA, both}, {0, 1, -1}},
      {"each its own box, the big one spare", {both, onA, onB}, {1, 2, -1}},
      {"no box", {}, {-1, -1, -1}},
  };
  for (const auto& c : cases) {
    const MVector<int32_t> codes(c.boxes.size(), 1);
    EXPECT_EQ(AssignBoxesStrict(c.boxes, codes, {&a, &b, &far}), c.want) << c.what;
  }
  // A turned box is no candidate, so it does not take the face from an upright one.
  EXPECT_EQ(AssignBoxesStrict({both, onA}, {9, 1}, {&a, &b}), (MVector<int32_t>{1, -1}));
}

// A box is on a labelled face when it holds one, whether or not another box holds that face too:
// a second box on a found face, or a face's own box beside a box over a group, is no detection
// on no labelled face.
TEST(CascadeEvalMatch, EveryBoxHoldingAFaceIsOnALabelledFace) {
  const FaceLabel a = RolledFace(50, 50, 8, 0), b = RolledFace(70, 50, 8, 0);
  const QVL_RECT both{35, 35, 90, 75}, onA{44, 44, 56, 60}, onB{64, 44, 76, 60}, none{150, 150, 170, 170};
  const struct {
    const char* what;
    MVector<QVL_RECT> boxes;
    MVector<uint8_t> want;
  } cases[] = {
      {"two boxes on one face", {onA, onA}, {1, 1}},
      {"a group box before each face's own", {both, onA, onB}, {1, 1, 1}},
      {"a box on no face", {onB, none}, {1, 0}},
      {"no box", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(BoxesOnFaces(c.boxes, {&a, &b}), c.want) << c.what;
  EXPECT_EQ(BoxesOnFaces({onA}, {}), (MVector<uint8_t>{0}));
}

// Held-out files count as copied only when a training file has the very same bytes.
TEST(CascadeEvalMatch, TrainingCopiesAreFilesWithTheSameBytes) {
  const std::string dir = ::testing::TempDir() + "/eval_copies";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const struct {
    const char* name;
    const char* bytes;  // null: not written
    bool held;
    bool copied;
  } files[] = {
      {"held_same", "face photo bytes", true, true},
      {"train_same", "face photo bytes", false, false},
      {"held_same_size", "face photo bytez", true, false},   // same length, one byte differs
      {"held_prefix", "face photo byte", true, false},       // a training file's prefix
      {"held_twin_a", "held-out only", true, false},         // its twin is held out too
      {"held_twin_b", "held-out only", true, false},
      {"train_empty", "", false, false},
      {"held_empty", "", true, true},
      {"held_missing", nullptr, true, false},
  };
  MVector<std::string> paths;
  MVector<uint8_t> held;
  for (const auto& f : files) {
    paths.push_back(dir + "/" + f.name);
    held.push_back(f.held ? 1 : 0);
    if (f.bytes) std::ofstream(paths.back(), std::ios::binary) << f.bytes;
  }
  MVector<std::string> unreadable;
  const MVector<uint8_t> copied = TrainingCopies(paths, held, 3, &unreadable);
  ASSERT_EQ(copied.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(copied[i] != 0, files[i].copied) << files[i].name;
  EXPECT_EQ(unreadable, MVector<std::string>{dir + "/held_missing"});
  std::filesystem::remove_all(dir);
}

// The other side of the pairs: the training photos that a held-out photo copies, which training
// leaves out so that no held-out face is learnt under another number.
TEST(CascadeEvalMatch, TrainingCopiesOfHeldOutAreTrainingPhotosOnly) {
  const std::string dir = ::testing::TempDir() + "/train_copies";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/images");
  const struct {
    int32_t number;
    const char* bytes;
  } photos[] = {
      {10, "held photo"}, {19, "held photo"}, {29, "held photo"},  // two training copies of one held-out photo
      {11, "training twin"}, {12, "training twin"},                // copies of each other only
      {20, "held only"}, {30, "held only"},                        // held-out twins
      {21, "held onlz"},                                           // one byte apart from a held-out photo
  };
  MVector<FaceLabel> labels;
  for (const auto& p : photos) {
    char name[32];
    std::snprintf(name, sizeof name, "pic%05d.jpg", p.number);
    std::ofstream(dir + "/images/" + name, std::ios::binary) << p.bytes;
    FaceLabel f;
    f.image = name;
    f.number = p.number;
    labels.push_back(f);
    labels.push_back(f);  // a photo with two faces is one photo
  }
  EXPECT_EQ(TrainingCopiesOfHeldOut(dir, labels, 3), (std::set<std::string>{"pic00019.jpg", "pic00029.jpg"}));
  std::filesystem::remove_all(dir);
}

// Positives leave out the photos they are told to skip, and only those.
TEST(CascadeTrainerData, PositivesSkipTheGivenPhotos) {
  if (!HaveData()) GTEST_SKIP() << "shared data absent";
  const std::string dir = std::string(NCE_SHARED_DATA_DIR) + "/caltech-webfaces";
  MVector<FaceLabel> labels;
  std::string err;
  ASSERT_TRUE(ParseLandmarks(dir + "/landmarks.txt", &labels, &err)) << err;
  const std::set<std::string> copies = TrainingCopiesOfHeldOut(dir, labels, 4);
  // Copies the collection is known to hold: pic00010 = pic00019, pic00020 = pic00011.
  EXPECT_TRUE(copies.count("pic00019.jpg") && copies.count("pic00011.jpg"));
  for (const std::string& c : copies) EXPECT_FALSE(IsHeldOutPhoto(std::atoi(c.c_str() + 3))) << c;
  PositiveOptions po;
  po.jittersPerFace = 1;
  po.maxPhotos = 24;
  auto imagesOf = [&](const PositiveOptions& o) {
    MVector<int32_t> faceOf;
    MakePositives(dir, labels, o, 2, nullptr, &faceOf);
    std::set<std::string> images;
    for (int32_t i : faceOf) images.insert(labels[i].image);
    return images;
  };
  const std::set<std::string> all = imagesOf(po);
  po.skipPhotos = &copies;
  const std::set<std::string> kept = imagesOf(po);
  ASSERT_TRUE(all.count("pic00011.jpg") && all.count("pic00019.jpg"));
  for (const std::string& k : kept) EXPECT_FALSE(copies.count(k)) << k;
  // The skipped photos' places go to the next training photos.
  EXPECT_EQ(kept.size(), all.size());
}

#ifdef NCE_CASCADE_EVAL_BIN
// A checkpoint folder that does not hold the plan's stages is refused, not measured as a shorter
// cascade.
TEST(CascadeEvalMatch, WindowConfidenceRefusesCheckpointsOtherThanThePlan) {
  const std::string dir = ::testing::TempDir() + "/eval_ckpt";
  std::filesystem::remove_all(dir);
  const std::string table = "qfFaceSparseModelTable";
  TablePlan plan;
  std::string err;
  ASSERT_TRUE(PlanFromLayout(table, &plan, &err)) << err;
  detect::SparseModel sm;
  detect::HaarModel hm;
  ModelFromPlan(plan, &sm, &hm);
  const struct {
    const char* what;
    int32_t stages;       // written from the plan's model, -1: no folder
    bool wrongWeaks;      // stage 0 with one weak classifier too few
    const char* message;
  } cases[] = {
      {"no folder", -1, false, "0 stages in"},
      {"one stage", 1, false, "1 stages in"},
      {"stage 0 of another plan", 1, true, "stage 0 in"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir);
    if (c.stages >= 0) std::filesystem::create_directories(dir);
    for (int32_t s = 0; s < c.stages; ++s) {
      detect::SparseStageModel ss = sm.stages[s];
      if (c.wrongWeaks) ss.weaks.pop_back();
      char name[32];
      std::snprintf(name, sizeof name, "/stage_%02d.bin", s);
      ASSERT_TRUE(SaveStage(dir + name, &ss, nullptr, StageStats{}));
    }
    const std::string out = ::testing::TempDir() + "/eval_ckpt.txt";
    const std::string cmd = std::string(NCE_CASCADE_EVAL_BIN) + " --data /nonexistent --window-confidence " + table +
                            " --checkpoints " + dir + " > " + out + " 2>&1";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc)) << c.what;
    EXPECT_EQ(WEXITSTATUS(rc), 1) << c.what;
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.message), std::string::npos) << c.what << ": " << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.what << ": " << text;
  }
  std::filesystem::remove_all(dir);
}
#endif


// A stage file answers only for its own kind, whatever it holds: a Haar stage's bytes can read
// as a sparse stage (and an empty stage as either), which a resumed run would then run.
TEST(CascadeTrainerCheckpoint, StageOfTheOtherKindIsRefusedWhateverItHolds) {
  const std::string dir = ::testing::TempDir() + "/trainer_ckpt_kind";
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/s.bin";
  detect::HaarWeak hw;
  hw.kind = 1;
  hw.a = {3, 2, 4, 6};
  hw.b = {3, 2, 4, 3};
  const struct {
    const char* what;
    bool sparse;
    int32_t weaks;
  } cases[] = {{"empty sparse stage", true, 0}, {"empty Haar stage", false, 0}, {"Haar stage of one kind-1 weak", false, 1}};
  for (const auto& c : cases) {
    detect::SparseStageModel ss;
    detect::HaarStageModel hs;
    ss.threshold = hs.threshold = -30000;
    for (int32_t i = 0; i < c.weaks; ++i) hs.weaks.push_back(hw);
    ASSERT_TRUE(SaveStage(path, c.sparse ? &ss : nullptr, c.sparse ? nullptr : &hs, StageStats{}));
    detect::SparseStageModel sb;
    detect::HaarStageModel hb;
    StageStats st;
    EXPECT_TRUE(LoadStage(path, c.sparse ? &sb : nullptr, c.sparse ? nullptr : &hb, &st)) << c.what;
    EXPECT_FALSE(LoadStage(path, c.sparse ? nullptr : &sb, c.sparse ? &hb : nullptr, &st)) << c.what << " read as the other kind";
  }
  std::filesystem::remove_all(dir);
}

// Levels are resampled as the detector resamples them: the detector's step, taps clamped at the
// last row and column, and its bilinear row kernel (each row interpolated to whole grey levels
// before the rows are blended).
TEST(CascadeTrainerScenes, LevelResamplingIsTheDetectors) {
  Rng rng(5);
  GreyImage src;
  src.width = 53;
  src.height = 37;
  for (int32_t i = 0; i < src.width * src.height; ++i) src.pix.push_back(static_cast<uint8_t>(rng.Below(256)));
  for (const double f : {1.0, 1.2, 1.44, 1.728, 2.5, 3.7}) {
    const int32_t w = static_cast<int32_t>(src.width / f), h = static_cast<int32_t>(src.height / f);
    GreyImage got;
    ResampleLevel(src, f, w, h, &got);
    const int32_t s = qfd::ResampleStep(f), o = (s >> 1) - 32768;
    auto tap = [](int64_t p, int32_t n, int32_t* i0, int32_t* i1, int32_t* fr) {
      const int64_t ip = p >> 16;
      if (ip < 0) *i0 = 0, *i1 = 1, *fr = 0;
      else if (ip >= n - 1) *i0 = n - 2, *i1 = n - 1, *fr = 65536;
      else *i0 = static_cast<int32_t>(ip), *i1 = *i0 + 1, *fr = static_cast<int32_t>(p & 0xFFFF);
    };
    MVector<int32_t> left(w), right(w), fx(w);
    for (int32_t i = 0; i < w; ++i) tap(o + static_cast<int64_t>(i) * s, src.width, &left[i], &right[i], &fx[i]);
    MVector<uint8_t> want(static_cast<size_t>(w) * h);
    for (int32_t j = 0; j < h; ++j) {
      int32_t y0, y1, fy;
      tap(o + static_cast<int64_t>(j) * s, src.height, &y0, &y1, &fy);
      qfd::ZoomRow_C(src.pix.data() + y0 * src.width, src.pix.data() + y1 * src.width, left.data(), right.data(), fx.data(),
                     fy, w, src.width, want.data() + j * w);
    }
    ASSERT_EQ(got.width, w);
    ASSERT_EQ(got.height, h);
    EXPECT_EQ(got.pix, want) << "factor " << f;
  }
}

// The detector looks at a scene zoomed so that its longer side is at most 600 pixels.
TEST(CascadeTrainerScenes, ScenesAreZoomedToTheDetectorsSide) {
  const struct {
    int32_t w, h, zw, zh;
  } cases[] = {{640, 480, 600, 450}, {480, 640, 450, 600}, {1200, 300, 600, 150}, {300, 1200, 150, 600}, {600, 600, 600, 600}, {400, 300, 400, 300}};
  for (const auto& c : cases) {
    GreyImage src, out;
    src.width = c.w;
    src.height = c.h;
    src.pix.assign(static_cast<size_t>(c.w) * c.h, 90);
    ZoomToDetector(src, &out);
    EXPECT_EQ(out.width, c.zw) << c.w << "x" << c.h;
    EXPECT_EQ(out.height, c.zh) << c.w << "x" << c.h;
  }
}

// A window samples the photo at its pixel centres: the box of side `side` about the (shifted)
// centre, laid along the eye line and the face's downward axis, scaled by the jitter, mirrored
// across the face's own vertical axis. On a linear ramp the bilinear sample is the ramp's value.
TEST(CascadeTrainerData, FaceWindowSamplesTheBoxAtItsPixelCentres) {
  GreyImage img;
  img.width = 100;
  img.height = 75;
  for (int32_t y = 0; y < img.height; ++y)
    for (int32_t x = 0; x < img.width; ++x) img.pix.push_back(static_cast<uint8_t>(x + 2 * y));
  auto ramp = [](double X, double Y) { return X + 2 * Y; };  // at index coordinates
  const struct {
    double tilt, dx, dy, logScale;
    bool mirror;
  } cases[] = {{0, 0, 0, 0, false},      {20, 0, 0, 0, false},   {-25, 0.05, -0.04, 0, false},
               {20, -0.03, 0.06, 0.1, false}, {15, 0, 0, -0.12, true}, {-10, 0.04, 0.03, 0.05, true}};
  for (const auto& c : cases) {
    const double t = c.tilt * M_PI / 180.0;
    FaceFrame fr;
    fr.centre = {50.3, 37.7};
    fr.side = 30;
    fr.ax = {std::cos(t), std::sin(t)};
    fr.ay = {-std::sin(t), std::cos(t)};
    Jitter j;
    j.dx = c.dx;
    j.dy = c.dy;
    j.logScale = c.logScale;
    j.mirror = c.mirror;
    Window w;
    std::fill(std::begin(w.pix), std::end(w.pix), 255);
    CutFaceWindow(img, fr, j, 0.0, &w);
    const PointF centre{fr.centre.x + (c.dx * fr.ax.x + c.dy * fr.ay.x) * fr.side,
                        fr.centre.y + (c.dx * fr.ax.y + c.dy * fr.ay.y) * fr.side};
    const double k = fr.side * std::exp(c.logScale) / kWin;
    for (int32_t y = 0; y < kWin; ++y)
      for (int32_t x = 0; x < kWin; ++x) {
        double u = x + 0.5 - kWin / 2.0;
        const double v = y + 0.5 - kWin / 2.0;
        if (c.mirror) u = -u;
        const double X = centre.x + k * (u * fr.ax.x + v * fr.ay.x), Y = centre.y + k * (u * fr.ax.y + v * fr.ay.y);
        ASSERT_NEAR(w.pix[y * kWin + x], ramp(X - 0.5, Y - 0.5), 0.5 + 1e-6)
            << "tilt " << c.tilt << " mirror " << c.mirror << " at " << x << "," << y;
      }
  }
  // A quarter roll lays the head towards the window's left: the upright window turned.
  FaceFrame fr;
  fr.centre = {50.3, 37.7};
  fr.side = 30;
  fr.ax = {1, 0};
  fr.ay = {0, 1};
  Window up, turned;
  CutFaceWindow(img, fr, Jitter{}, 0.0, &up);
  CutFaceWindow(img, fr, Jitter{}, 90.0, &turned);
  for (int32_t y = 0; y < kWin; ++y)
    for (int32_t x = 0; x < kWin; ++x)
      ASSERT_NEAR(turned.pix[y * kWin + x], up.pix[x * kWin + (kWin - 1 - y)], 1) << x << "," << y;
}

// The box side follows the larger of the eye distance and the eye-to-mouth distance / 1.08, so a
// head turned aside (a shorter eye line) keeps its box; the eyes sit at 35 % of the box.
TEST(CascadeTrainerData, TurnedHeadKeepsItsBox) {
  const struct {
    double leftX, rightX, mouthY, side;
  } cases[] = {{40, 60, 71.6, 48}, {44, 56, 71.6, 48}, {47, 53, 71.6, 48}, {40, 60, 65, 48}, {40, 60, 82.4, 72}};
  for (const auto& c : cases) {
    FaceLabel f;
    f.leftEye = {c.leftX, 50};
    f.rightEye = {c.rightX, 50};
    f.mouth = {50, c.mouthY};
    f.nose = {50, 60};
    const FaceFrame fr = FrameOf(f);
    EXPECT_NEAR(fr.side, c.side, 1e-9) << c.leftX << " " << c.rightX << " " << c.mouthY;
    EXPECT_NEAR(fr.centre.y - 0.5 * fr.side, 50 - 0.35 * fr.side, 1e-9);
    EXPECT_NEAR(fr.centre.x, 50, 1e-9);
  }
}

// Sample rows hold each window's own values, positives first: level 0 is the window itself and
// every row agrees with the single-window values the scan's code gives.
TEST(CascadeTrainerSamples, RowsHoldEachWindowsOwnValues) {
  Rng rng(9);
  MVector<Window> pos(3), neg(4);
  for (auto* set : {&pos, &neg})
    for (Window& w : *set)
      for (uint8_t& p : w.pix) p = static_cast<uint8_t>(rng.Below(256));
  for (const SampleKind kind : {SampleKind::kSparse, SampleKind::kHaar}) {
    const SampleSet set = BuildSamples(kind, pos, neg, 2);
    ASSERT_EQ(set.count, 7);
    ASSERT_EQ(set.positives, 3);
    for (int32_t i = 0; i < set.count; ++i) {
      const Window& w = i < 3 ? pos[i] : neg[i - 3];
      EXPECT_EQ(set.label[i], i < 3 ? 1 : -1);
      uint32_t inv = 0;
      if (kind == SampleKind::kSparse) {
        uint8_t v[kSparsePoints];
        SparseWindowValues(w, v, &inv);
        for (int32_t y = 0; y < kWin; ++y)
          for (int32_t x = 0; x < kWin; ++x)
            ASSERT_EQ(v[SparsePointIndex(qfSparsePoint(x, y, 0))], w.pix[y * kWin + x]) << "sample " << i << " at " << x << "," << y;
        for (int32_t p = 0; p < kSparsePoints; ++p) ASSERT_EQ(set.SparseRow(p)[i], v[p]) << "sample " << i << " point " << p;
      } else {
        int32_t integral[kHaarEntries];
        HaarWindowValues(w, integral, &inv);
        for (int32_t e = 0; e < kHaarEntries; ++e) ASSERT_EQ(set.HaarRow(e)[i], integral[e]) << "sample " << i << " entry " << e;
      }
      EXPECT_EQ(set.inverse[i], inv) << "sample " << i;
    }
  }
}

// Every feature the tables may hold is one the trainer may draw, and no other: the trainer's
// validity is the table validator's, for the feature and for the mirror a mirror table derives.
TEST(CascadeTrainerFeatures, HaarValidityIsTheValidators) {
  using R = detect::HaarRect;
  auto validatorTakes = [](const Candidate& c) {
    detect::HaarModel hm;
    hm.stages.resize(1);
    hm.stages[0].threshold = -30000;
    int16_t lut[kBins] = {};
    hm.stages[0].weaks.push_back(ToHaarWeak(c, Quant{1000, 100}, lut));
    for (const detect::HaarModel& m : {hm, detect::MirrorHaarModel(hm)}) {
      const MVector<uint32_t> w = detect::WriteHaarTable(m, detect::TableForm::kFull);
      if (detect::ValidateHaarTable(w.data(), w.size(), nullptr, nullptr, 0).code != detect::kCascadeValid) return false;
    }
    return true;
  };
  const struct {
    const char* what;
    int32_t kind;
    R a, b, c;
  } cases[] = {
      {"kind 0, square box", 0, {2, 2, 6, 6}, {2, 2, 3, 6}, {}},
      {"kind 0, tall box", 0, {4, 1, 4, 12}, {4, 1, 2, 12}, {}},
      {"kind 4, square box", 4, {2, 2, 8, 8}, {2, 2, 4, 4}, {6, 6, 4, 4}},
      {"kind 4, wide box", 4, {1, 3, 12, 6}, {1, 3, 6, 3}, {7, 6, 6, 3}},
      {"kind 5, same columns", 5, {2, 2, 4, 3}, {2, 10, 4, 3}, {}},
      {"kind 5, both at one place", 5, {2, 2, 4, 3}, {2, 2, 4, 3}, {}},
      {"kind 6, corner to corner", 6, {2, 2, 3, 5}, {5, 7, 5, 3}, {}},
      {"kind 6, B on A's origin", 6, {2, 2, 3, 5}, {2, 2, 5, 3}, {}},
      {"kind 6, square A", 6, {2, 2, 4, 4}, {6, 6, 4, 4}, {}},
      {"kind 2, square box", 2, {2, 2, 9, 9}, {5, 2, 3, 9}, {}},
      {"kind 0 at the left edge", 0, {0, 3, 4, 6}, {0, 3, 2, 6}, {}},
      {"kind 0 at the right edge", 0, {16, 3, 4, 6}, {16, 3, 2, 6}, {}},
      {"kind 4 at the left edge", 4, {0, 3, 4, 6}, {0, 3, 2, 3}, {2, 6, 2, 3}},
      {"kind 6 at the bottom edge", 6, {2, 12, 3, 5}, {5, 17, 5, 3}, {}},
      {"kind 1 at the left edge", 1, {0, 3, 4, 6}, {0, 3, 4, 3}, {}},
      {"kind 0, odd width", 0, {2, 2, 5, 4}, {2, 2, 2, 4}, {}},
      {"kind 10, height not in quarters", 10, {2, 2, 3, 5}, {2, 2, 3, 1}, {}},
      {"kind 3, B not the middle third", 3, {2, 2, 4, 9}, {2, 2, 4, 3}, {}},
      {"kind 4, C not the lower right quarter", 4, {2, 2, 8, 8}, {2, 2, 4, 4}, {2, 6, 4, 4}},
  };
  for (const auto& cs : cases) {
    Candidate c;
    c.kind = cs.kind;
    c.a = cs.a;
    c.b = cs.b;
    c.c = cs.c;
    EXPECT_EQ(HaarCandidateValid(c), validatorTakes(c)) << cs.what;
  }
  if (HasFailure()) return;  // a trainer that refuses a whole kind would draw it forever
  Rng rng(21);
  for (int32_t kind = 0; kind <= 10; ++kind)
    for (int32_t i = 0; i < 200; ++i) {
      Candidate c;
      RandomCandidate(SampleKind::kHaar, rng, kind, &c);
      ASSERT_EQ(c.kind, kind);
      ASSERT_TRUE(validatorTakes(c)) << "kind " << kind << " draw " << i;
    }
}

// Random candidates reach every place and size the window holds: sparse points every position of
// every level, Haar boxes of every size of their kind, and each edge of the window that a box of
// that size may touch (inside at every prepared scale, and so its mirror).
TEST(CascadeTrainerFeatures, RandomCandidatesReachTheWholeWindow) {
  Rng rng(17);
  int32_t maxX[4] = {-1, -1, -1, -1}, maxY[4] = {-1, -1, -1, -1};
  for (int32_t i = 0; i < 20000; ++i) {
    Candidate c;
    RandomCandidate(SampleKind::kSparse, rng, 1, &c);
    for (int32_t p = 0; p < 2; ++p) {
      const int32_t L = qfSparsePointLevel(c.points[p]);
      maxX[L] = std::max<int32_t>(maxX[L], qfSparsePointX(c.points[p]));
      maxY[L] = std::max<int32_t>(maxY[L], qfSparsePointY(c.points[p]));
    }
  }
  for (int32_t L = 0; L < 4; ++L) {
    EXPECT_EQ(maxX[L], kWin - (1 << L)) << "level " << L;
    EXPECT_EQ(maxY[L], kWin - (1 << L)) << "level " << L;
  }
  for (int32_t kind = 0; kind <= 10; ++kind) {
    // Per box height whether draws touch the top and the bottom, per width the two sides.
    std::map<int32_t, int32_t> rows, cols;  // bit 0: the near edge, bit 1: the far edge
    std::set<int32_t> widths, heights;
    for (int32_t i = 0; i < 60000; ++i) {
      Candidate c;
      RandomCandidate(SampleKind::kHaar, rng, kind, &c);
      rows[c.a.h] |= (c.a.y == 0 ? 1 : 0) | (c.a.y + c.a.h == kWin ? 2 : 0);
      cols[c.a.w] |= (c.a.x == 0 ? 1 : 0) | (c.a.x + c.a.w == kWin ? 2 : 0);
      widths.insert(c.a.w);
      heights.insert(c.a.h);
    }
    // Each edge a box of that height (width) may touch, some draw touches. Kinds 5 and 6 place B
    // beside A, so their A alone says little.
    if (kind != 5 && kind != 6) {
      // A box of its kind's shape (split into equal parts) that is valid there.
      auto fits = [&](int32_t x, int32_t y, int32_t w, int32_t h) {
        static constexpr int32_t kAcross[11] = {2, 1, 3, 1, 2, 1, 1, 3, 1, 4, 1}, kDown[11] = {1, 2, 1, 3, 2, 1, 1, 1, 3, 1, 4};
        if (w % kAcross[kind] || h % kDown[kind]) return false;
        Candidate c;
        c.kind = kind;
        c.a = {x, y, w, h};
        switch (kind) {
          case 0: c.b = {x, y, w / 2, h}; break;
          case 1: c.b = {x, y, w, h / 2}; break;
          case 2: c.b = {x + w / 3, y, w / 3, h}; break;
          case 3: c.b = {x, y + h / 3, w, h / 3}; break;
          case 4: c.b = {x, y, w / 2, h / 2}; c.c = {x + w / 2, y + h / 2, w / 2, h / 2}; break;
          case 7: case 9: c.b = {x, y, kind == 7 ? w / 3 : w / 4, h}; break;
          default: c.b = {x, y, w, kind == 8 ? h / 3 : h / 4}; break;
        }
        return HaarCandidateValid(c);
      };
      // Every size some valid box has is drawn.
      std::set<int32_t> validW, validH;
      for (int32_t w = 1; w <= kWin; ++w)
        for (int32_t h = 1; h <= kWin; ++h)
          if (!validW.count(w) || !validH.count(h))
            for (int32_t p = 0; p < kWin * kWin; ++p)
              if (p % kWin + w <= kWin && p / kWin + h <= kWin && fits(p % kWin, p / kWin, w, h)) {
                validW.insert(w);
                validH.insert(h);
                break;
              }
      EXPECT_EQ(widths, validW) << "kind " << kind;
      EXPECT_EQ(heights, validH) << "kind " << kind;
      for (int32_t h : heights)
        for (int32_t edge = 0; edge < 2; ++edge) {
          bool may = false;
          for (int32_t w : widths)
            for (int32_t x = 0; x + w <= kWin && !may; ++x) may = fits(x, edge ? kWin - h : 0, w, h);
          if (may) {
            EXPECT_TRUE(rows[h] >> edge & 1) << "kind " << kind << ", boxes of height " << h << (edge ? " at the bottom" : " at the top");
          }
        }
      for (int32_t w : widths)
        for (int32_t edge = 0; edge < 2; ++edge) {
          bool may = false;
          for (int32_t h : heights)
            for (int32_t y = 0; y + h <= kWin && !may; ++y) may = fits(edge ? kWin - w : 0, y, w, h);
          if (may) {
            EXPECT_TRUE(cols[w] >> edge & 1) << "kind " << kind << ", boxes of width " << w << (edge ? " at the right" : " at the left");
          }
        }
    }
    if (kind == 6) {
      EXPECT_EQ(*widths.begin(), 1) << "kind 6";
      EXPECT_EQ(*heights.begin(), 1) << "kind 6";
    }
  }
}


// All stage sums move by the returned amount, as far towards the wanted one as the entries allow
// without any leaving +-32767.
TEST(CascadeTrainerLut, ShiftMovesEverySumAsFarAsTheEntriesAllow) {
  const struct {
    const char* what;
    int32_t lo[2], hi[2];
    int64_t wanted, moved;
  } cases[] = {
      {"up, with room", {-100, -3000}, {100, 3000}, 1000, 1000},
      {"down, with room", {-100, -3000}, {100, 3000}, -1000, -1000},
      {"down past the room", {-100, -3000}, {100, 3000}, -70000, -(32767 - 100) - (32767 - 3000)},
      {"up past the room", {-100, -3000}, {100, 3000}, 70000, (32767 - 100) + (32767 - 3000)},
      {"down, one table already at the floor", {-32767, -50}, {0, 50}, -1000, -1000},
      {"up, one table already at the top", {0, -50}, {32767, 50}, 40000, 32767 - 50},
  };
  for (const auto& c : cases) {
    int16_t a[2][kBins], before[2][kBins];
    for (int32_t j = 0; j < 2; ++j)
      for (int32_t b = 0; b < kBins; ++b)
        a[j][b] = before[j][b] = static_cast<int16_t>(c.lo[j] + (static_cast<int64_t>(c.hi[j]) - c.lo[j]) * b / (kBins - 1));
    int16_t* luts[2] = {a[0], a[1]};
    EXPECT_EQ(ShiftLuts(luts, 2, c.wanted), c.moved) << c.what;
    int64_t total = 0;
    for (int32_t j = 0; j < 2; ++j) {
      const int32_t d = a[j][0] - before[j][0];
      for (int32_t b = 0; b < kBins; ++b) {
        EXPECT_EQ(a[j][b] - before[j][b], d) << c.what << ": table " << j << " bin " << b;
        EXPECT_GE(a[j][b], -32767) << c.what;
      }
      total += d;
    }
    EXPECT_EQ(total, c.moved) << c.what;
  }
}

// Every sample's weight lands in its bin; the lookup treats bins and classes alike: the histogram
// read backwards gives the lookup backwards, the classes swapped the lookup negated.
TEST(CascadeTrainerLut, HistogramHoldsEverySampleAndTheLookupIsSymmetric) {
  const uint8_t bins[4] = {0, 5, 5, 47};
  const int8_t label[4] = {1, -1, 1, -1};
  const double weight[4] = {0.1, 0.2, 0.3, 0.4};
  Histogram h;
  Accumulate(bins, label, weight, 4, &h);
  for (int32_t b = 0; b < kBins; ++b) {
    EXPECT_EQ(h.pos[b], b == 0 ? 0.1 : b == 5 ? 0.3 : 0.0) << b;
    EXPECT_EQ(h.neg[b], b == 5 ? 0.2 : b == 47 ? 0.4 : 0.0) << b;
  }
  // Unequal class totals, a bin of faces only, one of non-faces only, and uneven edge bins.
  Histogram g;
  for (int32_t b = 20; b <= 30; ++b) g.pos[b] = 0.3 / 11;
  for (int32_t b = 15; b <= 25; ++b) g.neg[b] = 0.6 / 11;
  g.neg[10] = 4e-5;  // small enough that its entry stays inside +-32767
  g.pos[40] = 4e-5;
  g.neg[47] = 0.05;
  g.pos[0] = 0.01;
  Histogram reversed, swapped;
  for (int32_t b = 0; b < kBins; ++b) {
    reversed.pos[kBins - 1 - b] = g.pos[b];
    reversed.neg[kBins - 1 - b] = g.neg[b];
    swapped.pos[b] = g.neg[b];
    swapped.neg[b] = g.pos[b];
  }
  int16_t lut[kBins], lr[kBins], ls[kBins];
  FitLut(g, lut);
  FitLut(reversed, lr);
  FitLut(swapped, ls);
  for (int32_t b = 0; b < kBins; ++b) {
    EXPECT_NEAR(lr[kBins - 1 - b], lut[b], 1) << "bin " << b;
    EXPECT_NEAR(ls[b], -lut[b], 1) << "bin " << b;
  }
  EXPECT_GT(lut[28], 0);
  EXPECT_LT(lut[17], 0);
}

TrainOptions SmallRunOptions(SampleKind kind, const std::string& dir) {
  TrainOptions opt;
  opt.dataDir = NCE_SHARED_DATA_DIR;
  opt.checkpointDir = dir;
  opt.candidates = 60;
  opt.negatives = 1200;
  opt.maxPhotos = 40;
  opt.maxScenes = 4;
  opt.jitters = 1;
  opt.hitRate = 0.9;  // low enough that every stage turns some positives away
  if (kind == SampleKind::kSparse) opt.refine = 2;
  return opt;
}

MVector<uint32_t> TableWords(SampleKind kind, const TrainResult& r) {
  return kind == SampleKind::kSparse ? detect::WriteSparseTable(r.sparse, detect::TableForm::kFull)
                                     : detect::WriteHaarTable(r.haar, detect::TableForm::kFull);
}

// A run stopped after a stage and resumed gives the table an uninterrupted run gives; each stage
// trains on the positives the stages before it pass, and on no more negatives than asked for.
TEST(CascadeTrainerResume, ResumedRunTrainsTheUninterruptedTable) {
  if (!HaveData()) GTEST_SKIP() << "shared data absent";
  for (const SampleKind kind : {SampleKind::kSparse, SampleKind::kHaar}) {
    SCOPED_TRACE(kind == SampleKind::kSparse ? "sparse" : "Haar");
    const std::string dirA = ::testing::TempDir() + "/resume_a", dirB = ::testing::TempDir() + "/resume_b";
    std::filesystem::remove_all(dirA);
    std::filesystem::remove_all(dirB);
    const TablePlan plan = SmallPlan("resume", kind, Pose::kFrontal, {3, 5});
    TrainOptions opt = SmallRunOptions(kind, dirA);
    const TrainResult whole = TrainTable(plan, opt);
    ASSERT_TRUE(whole.ok) << whole.error;
    ASSERT_TRUE(whole.complete);
    EXPECT_FALSE(whole.sourcesWritten);  // no source folder given
    ASSERT_EQ(whole.stats.size(), 2u);
    opt.checkpointDir = dirB;
    opt.stopAfter = 1;
    const TrainResult first = TrainTable(plan, opt);
    ASSERT_TRUE(first.ok) << first.error;
    opt.stopAfter = 0;
    const TrainResult rest = TrainTable(plan, opt);
    ASSERT_TRUE(rest.ok) << rest.error;
    ASSERT_TRUE(rest.complete);
    ASSERT_EQ(rest.stats.size(), 1u);
    EXPECT_EQ(TableWords(kind, rest), TableWords(kind, whole));
    EXPECT_EQ(rest.stats[0].positives, whole.stats[1].positives);
    EXPECT_EQ(rest.stats[0].negatives, whole.stats[1].negatives);
    const StageStats& s0 = whole.stats[0];
    EXPECT_LT(s0.hitRate, 1.0);
    EXPECT_EQ(whole.stats[1].positives, std::llround(s0.hitRate * static_cast<double>(s0.positives)));
    for (const StageStats& st : {whole.stats[0], whole.stats[1], first.stats[0], rest.stats[0]}) {
      EXPECT_LE(st.negatives, opt.negatives) << "stage " << st.stage;
      EXPECT_GE(st.poolPasses, 0) << "stage " << st.stage;
      EXPECT_LE(st.poolPasses, st.poolWindows) << "stage " << st.stage;
    }
    std::filesystem::remove_all(dirA);
    std::filesystem::remove_all(dirB);
  }
}

// A pinned threshold that a shift of the entries reaches is met by that shift alone: pinning a
// stage at the threshold it takes unpinned gives the same stage.
TEST(CascadeTrainerResume, PinWithinReachOnlyShiftsTheEntries) {
  if (!HaveData()) GTEST_SKIP() << "shared data absent";
  for (const SampleKind kind : {SampleKind::kSparse, SampleKind::kHaar}) {
    SCOPED_TRACE(kind == SampleKind::kSparse ? "sparse" : "Haar");
    const std::string dir = ::testing::TempDir() + "/pin_reach";
    std::filesystem::remove_all(dir);
    TablePlan plan = SmallPlan("pin", kind, Pose::kFrontal, {4});
    const TrainResult free = TrainTable(plan, SmallRunOptions(kind, dir));
    ASSERT_TRUE(free.ok) << free.error;
    std::filesystem::remove_all(dir);
    plan.stages[0].pinThreshold = true;
    plan.stages[0].threshold = kind == SampleKind::kSparse ? free.sparse.stages[0].threshold : free.haar.stages[0].threshold;
    const TrainResult pinned = TrainTable(plan, SmallRunOptions(kind, dir));
    ASSERT_TRUE(pinned.ok) << pinned.error;
    EXPECT_EQ(TableWords(kind, pinned), TableWords(kind, free));
    std::filesystem::remove_all(dir);
  }
}

// Only a finished table is written, and only into a source folder that was given: a run stopped
// before its last stage writes nothing and is no failure.
TEST(CascadeTrainerResume, OnlyFinishedTablesAreWritten) {
  if (!HaveData()) GTEST_SKIP() << "shared data absent";
  const std::string dir = ::testing::TempDir() + "/sources_stop", out = ::testing::TempDir() + "/sources_stop_out";
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(out);
  TablePlan plan = SmallPlan("qfFaceSparseModelTable", SampleKind::kSparse, Pose::kFrontal, {3, 5});
  plan.layout = detect::FindCascadeLayout("qfFaceSparseModelTable");
  ASSERT_NE(plan.layout, nullptr);
  TrainOptions opt = SmallRunOptions(SampleKind::kSparse, dir);
  opt.sourceDir = out;
  opt.stopAfter = 1;
  const TrainResult r = TrainTable(plan, opt);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.complete);
  EXPECT_FALSE(r.sourcesWritten);
  EXPECT_FALSE(std::filesystem::exists(out + "/qfFaceSparseModelTable.cpp"));
  std::filesystem::remove_all(dir);
  std::filesystem::remove_all(out);
}

void SmokeRun(SampleKind kind) {
  if (!HaveData()) GTEST_SKIP() << "shared data absent";
  const std::string dir = ::testing::TempDir() + (kind == SampleKind::kSparse ? "/smoke_sparse" : "/smoke_haar");
  std::filesystem::remove_all(dir);
  TablePlan plan = SmallPlan("smoke", kind, Pose::kFrontal, {3, 6});
  // A pinned stage-0 threshold far below what the entries can reach by a plain shift.
  const int32_t pinned = kind == SampleKind::kSparse ? -65316 : -61973;
  plan.stages[0].pinThreshold = true;
  plan.stages[0].threshold = pinned;
  TrainOptions opt;
  opt.dataDir = NCE_SHARED_DATA_DIR;
  opt.checkpointDir = dir;
  opt.candidates = 80;
  opt.negatives = 1500;
  opt.maxPhotos = 40;
  opt.maxScenes = 4;
  opt.jitters = 1;
  opt.stopAfter = 1;
  opt.refine = 4;  // the sparse runs also climb their leading candidates
  if (kind == SampleKind::kHaar) opt.sceneRoll = 15;  // and the Haar run mines rolled scenes too
  if (kind == SampleKind::kSparse) {
    opt.shiftJitter = 0.08;  // the sparse run's positives move twice as far
    opt.growSeeds = 4;       // and some of its many-pair candidates are grown pair by pair
    opt.growPairs = 20;
    opt.turnedPhotos = 6;    // and mines turned face photos beside the scenes
  }
  TrainResult first = TrainTable(plan, opt);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.stagesDone, 1);
  EXPECT_FALSE(first.complete);
  // A second run resumes from the checkpoint and trains only the remaining stage.
  opt.stopAfter = 0;
  TrainResult second = TrainTable(plan, opt);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_TRUE(second.complete);
  EXPECT_EQ(kind == SampleKind::kSparse ? second.sparse.stages[0].threshold : second.haar.stages[0].threshold, pinned);
  ASSERT_EQ(second.stats.size(), 1u);
  EXPECT_EQ(second.stats[0].stage, 1);
  for (const StageStats& st : {first.stats[0], second.stats[0]}) {
    EXPECT_EQ(st.engineMismatches, 0);
    EXPECT_GE(st.hitRate, 0.99);
    EXPECT_LT(st.negPass, 0.9);
    EXPECT_GT(st.negatives, 500);
  }
  // The finished cascade loads in the vision core.
  const MVector<uint32_t> words = kind == SampleKind::kSparse ? detect::WriteSparseTable(second.sparse, detect::TableForm::kFull)
                                                              : detect::WriteHaarTable(second.haar, detect::TableForm::kFull);
  const detect::CascadeIssue is = kind == SampleKind::kSparse ? detect::ValidateSparseTable(words.data(), words.size(), nullptr, nullptr, 0)
                                                              : detect::ValidateHaarTable(words.data(), words.size(), nullptr, nullptr, 0);
  EXPECT_EQ(is.code, detect::kCascadeValid) << detect::CascadeCheckName(is.code);
  // The agreement check itself: on noise windows the runner agrees with the trained model, and a
  // runner whose last stage lets every window through is caught.
  MVector<Window> noise(400);
  uint32_t seed = 12345;
  for (Window& w : noise)
    for (uint8_t& v : w.pix) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  EXPECT_EQ(EngineMismatches(kind, words, second.sparse, second.haar, noise, 2), 0);
  detect::SparseModel looseSparse = second.sparse;
  detect::HaarModel looseHaar = second.haar;
  if (kind == SampleKind::kSparse) looseSparse.stages.back().threshold = -(1 << 30);
  else looseHaar.stages.back().threshold = -(1 << 30);
  const MVector<uint32_t> loose = kind == SampleKind::kSparse ? detect::WriteSparseTable(looseSparse, detect::TableForm::kFull)
                                                              : detect::WriteHaarTable(looseHaar, detect::TableForm::kFull);
  EXPECT_GT(EngineMismatches(kind, loose, second.sparse, second.haar, noise, 2), 0);
  std::filesystem::remove_all(dir);
}

TEST(CascadeTrainerSmoke, SparseStagesMatchTheRunnerAndResume) { SmokeRun(SampleKind::kSparse); }
TEST(CascadeTrainerSmoke, HaarStagesMatchTheRunnerAndResume) { SmokeRun(SampleKind::kHaar); }

}  // namespace
}  // namespace nce::trainer
