// Cascade trainer: plans a table from its binding layout (stage and weak counts, the kind or
// pair-count totals its byte size fixes, the stage-0 rows), boosts one stage at a time on
// positives and bootstrapped negatives, checks each stage against the vision core's runner,
// checkpoints it, and writes finished tables (and their mirrors) through the table writer after
// the validator has passed them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "detect/cascade_layouts.h"
#include "detect/cascade_model.h"
#include "tools/cascade_trainer/features.h"
#include "tools/cascade_trainer/training_data.h"

namespace nce::trainer {

struct RoundPlan {
  int32_t slot = 1;
  bool fixedFeature = false;
  Candidate feature;
  bool fixedQuant = false;
  Quant quant;
};

struct StagePlan {
  MVector<RoundPlan> rounds;
  bool pinThreshold = false;
  int32_t threshold = 0;
};

struct TablePlan {
  std::string name;
  SampleKind kind = SampleKind::kSparse;
  Pose pose = Pose::kFrontal;
  MVector<StagePlan> stages;
  const detect::CascadeLayout* layout = nullptr;  // null for ad-hoc (smoke) plans
};

// The plan of one of the seven trained tables; false for an unknown or mirror table.
bool PlanFromLayout(const std::string& name, TablePlan* plan, std::string* error);
// A small plan without pins (smoke runs): the given weak counts, pair counts or kinds at random.
TablePlan SmallPlan(const std::string& name, SampleKind kind, Pose pose, const MVector<int32_t>& weakCounts);

struct TrainOptions {
  std::string dataDir;        // holds caltech-webfaces/ and nonfaces/
  std::string checkpointDir;  // stage_NN.bin files
  std::string sourceDir;      // where finished tables are written as <name>.cpp ("" : not written)
  std::string regenerate;     // the command line recorded in generated sources
  int32_t workers = 0;        // 0: all cores
  int32_t candidates = 3000;  // random candidates per boosting round
  int32_t negatives = 20000;  // negatives per stage
  double hitRate = 0.998;     // per stage, on the training positives
  int32_t jitters = 2;        // jittered copies per face (each also mirrored, except yaw)
  double scaleJitter = 0.08;  // log of the largest scale jitter of a positive
  double shiftJitter = 0.04;  // largest centre shift of a positive, in box sides
  double angleJitter = 6.0;   // largest roll of a positive about its pose's own roll, in degrees
  int32_t maxPhotos = 0;      // 0: all training photos
  int32_t maxScenes = 0;      // 0: all training scenes
  int32_t stopAfter = 0;      // stop after this many stages in this run (0: train to the end)
  int32_t refine = 0;         // sparse: leading candidates refined point by point per round
  int32_t growSeeds = 0;      // sparse: many-pair candidates grown pair by pair from this many
  int32_t growPairs = 0;      //   of the best single pairs, each step the best of growPairs pairs
  double sceneRoll = 0;       // degrees: negatives also from every scene turn rolled by +-sceneRoll
  int32_t turnedPhotos = 0;   // negatives also from this many training face photos, each turned off upright
  bool skipCopies = false;    // positives leave out the training photos that copy a held-out photo
  uint64_t seed = 20261231;
  std::function<void(const std::string&)> log;
};

struct StageStats {
  int32_t stage = 0;
  double seconds = 0;
  double hitRate = 0;     // training positives passing this stage
  double negPass = 0;     // training negatives passing this stage
  int64_t positives = 0, negatives = 0;
  int64_t poolWindows = 0, poolPasses = 0;  // scanned scene windows, and those the cascade so far accepts
  int64_t engineMismatches = 0;             // windows on which the vision core's runner disagrees
};

struct TrainResult {
  bool ok = false;
  std::string error;
  int32_t stagesDone = 0;  // in the checkpoint folder after the run
  bool complete = false;   // every stage trained
  bool sourcesWritten = false;
  MVector<StageStats> stats;  // of the stages trained in this run
  detect::SparseModel sparse;
  detect::HaarModel haar;
};

// False, with the reason, for option values training cannot run with (checked before any work).
bool CheckTrainOptions(const TrainOptions& opt, std::string* error);
TrainResult TrainTable(const TablePlan& plan, const TrainOptions& opt);
// Windows on which the vision core's runner, loaded from words, and the trainer's evaluation of
// the model disagree (result code), over up to 900 windows tiled into one scan level.
int64_t EngineMismatches(SampleKind kind, const MVector<uint32_t>& words, const detect::SparseModel& sm,
                         const detect::HaarModel& hm, const MVector<Window>& windows, int32_t workers);

// Checkpoint files of one stage.
bool SaveStage(const std::string& path, const detect::SparseStageModel* sparse, const detect::HaarStageModel* haar,
               const StageStats& stats);
bool LoadStage(const std::string& path, detect::SparseStageModel* sparse, detect::HaarStageModel* haar, StageStats* stats);

}  // namespace nce::trainer
