// cascade_trainer: trains the detection cascades from the shared face photos and scenes.
//   cascade_trainer --data DIR --repo DIR --table NAME [--table NAME ...] [--workers N]
//                   [--candidates N] [--negatives N] [--stop-after N]
// Checkpoints go to <repo>/tools/cascade_trainer/checkpoints/<table>/stage_NN.bin (a later run
// resumes from them); a finished table and its mirror are written to <repo>/models/cascades/.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tools/cascade_trainer/cascade_trainer.h"

namespace {

// Reads the command line into one TrainOptions, checks it, then plans and trains the named tables
// one after another. Every table works on its own copy of the options, with its own checkpoint
// folder and a text of the command that would train it again. Wrong usage or refused options end
// the program with code 2 before any table is planned. A table that fails is reported and turns
// the final code to 1, but the tables after it still run.
void Usage() {
  std::fprintf(stderr,
               "usage: cascade_trainer --data DIR --repo DIR --table NAME [--table NAME ...]\n"
               "       [--workers N] [--candidates N] [--negatives N] [--hit-rate R] [--stop-after N]\n"
               "       [--jitters N] [--scale-jitter S] [--shift-jitter S] [--angle-jitter D] [--refine K]\n"
               "       [--scene-roll D] [--turned-photos N] [--grow SEEDS,PAIRS] [--skip-copies]\n"
               "       [--seed N]\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nce::trainer;
  TrainOptions opt;
  std::string repo = ".";
  nce::detect::MVector<std::string> tables;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument by advancing the loop's own i, whatever it looks like: in
    // "--repo --table" the repo becomes "--table". A flag at the very end has no value and exits
    // with code 2.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage();
        std::exit(2);
      }
      return argv[++i];
    };
    // A repeated flag overwrites its earlier value, except --table, which adds to the list. atoi
    // and atof turn text that is no number into 0, so "--candidates abc" arrives as 0 and is left
    // to CheckTrainOptions.
    if (a == "--data") opt.dataDir = next();
    else if (a == "--repo") repo = next();
    else if (a == "--table") tables.push_back(next());
    else if (a == "--workers") opt.workers = std::atoi(next().c_str());
    else if (a == "--candidates") opt.candidates = std::atoi(next().c_str());
    else if (a == "--negatives") opt.negatives = std::atoi(next().c_str());
    else if (a == "--hit-rate") opt.hitRate = std::atof(next().c_str());
    else if (a == "--stop-after") opt.stopAfter = std::atoi(next().c_str());
    else if (a == "--jitters") opt.jitters = std::atoi(next().c_str());
    else if (a == "--scale-jitter") opt.scaleJitter = std::atof(next().c_str());
    else if (a == "--shift-jitter") opt.shiftJitter = std::atof(next().c_str());
    else if (a == "--angle-jitter") opt.angleJitter = std::atof(next().c_str());
    else if (a == "--refine") opt.refine = std::atoi(next().c_str());
    else if (a == "--scene-roll") opt.sceneRoll = std::atof(next().c_str());
    else if (a == "--turned-photos") opt.turnedPhotos = std::atoi(next().c_str());
    else if (a == "--skip-copies") opt.skipCopies = true;
    else if (a == "--seed") opt.seed = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--grow") {
      // "4,20" gives 4 seeds and 20 pairs, as atoi stops at the comma; "4" alone leaves the pairs
      // at 0.
      const std::string v = next();
      opt.growSeeds = std::atoi(v.c_str());
      const size_t comma = v.find(',');
      opt.growPairs = comma == std::string::npos ? 0 : std::atoi(v.c_str() + comma + 1);
    }
    else {
      Usage();
      return 2;
    }
  }
  if (opt.dataDir.empty() || tables.empty()) {
    Usage();
    return 2;
  }
  if (std::string err; !CheckTrainOptions(opt, &err)) {
    std::fprintf(stderr, "cascade_trainer: %s\n", err.c_str());
    return 2;
  }
  opt.log = [](const std::string& s) {
    const std::time_t now = std::time(nullptr);
    char ts[32];
    std::strftime(ts, sizeof ts, "%H:%M:%S", std::localtime(&now));
    std::printf("[%s] %s\n", ts, s.c_str());
    // Output to a file or pipe is buffered in blocks; the flush shows each line as it is logged.
    std::fflush(stdout);
  };
  int rc = 0;
  for (const std::string& name : tables) {
    TablePlan plan;
    std::string err;
    if (!PlanFromLayout(name, &plan, &err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      rc = 1;
      continue;
    }
    // A fresh copy per table, so that no path or command text carries over to the next one.
    TrainOptions o = opt;
    o.checkpointDir = repo + "/tools/cascade_trainer/checkpoints/" + name;
    o.sourceDir = repo + "/models/cascades";
    // n is the length so far, and each append gets the rest of the buffer. snprintf returns the
    // length the text needs even when it cuts it, so n beyond the buffer would make the unsigned
    // remainder wrap to a huge size. A new knob therefore needs this array checked and, if
    // necessary, enlarged.
    char knobs[352];  // room for every knob at its widest
    int n = std::snprintf(knobs, sizeof knobs, " --hit-rate %g --candidates %d --negatives %d", o.hitRate, o.candidates,
                          o.negatives);
    // Positive knobs are named only where they differ from the defaults the earlier tables used.
    if (o.jitters != TrainOptions{}.jitters)
      n += std::snprintf(knobs + n, sizeof knobs - n, " --jitters %d", o.jitters);
    // A flag left out stands for the default of the day: changing a default in TrainOptions
    // changes what command texts already recorded mean.
    if (o.scaleJitter != TrainOptions{}.scaleJitter)
      n += std::snprintf(knobs + n, sizeof knobs - n, " --scale-jitter %g", o.scaleJitter);
    if (o.shiftJitter != TrainOptions{}.shiftJitter)
      n += std::snprintf(knobs + n, sizeof knobs - n, " --shift-jitter %g", o.shiftJitter);
    if (o.angleJitter != TrainOptions{}.angleJitter)
      n += std::snprintf(knobs + n, sizeof knobs - n, " --angle-jitter %g", o.angleJitter);
    if (o.refine != TrainOptions{}.refine) n += std::snprintf(knobs + n, sizeof knobs - n, " --refine %d", o.refine);
    if (o.sceneRoll != TrainOptions{}.sceneRoll)
      n += std::snprintf(knobs + n, sizeof knobs - n, " --scene-roll %g", o.sceneRoll);
    if (o.turnedPhotos > 0) n += std::snprintf(knobs + n, sizeof knobs - n, " --turned-photos %d", o.turnedPhotos);
    // Named only when both numbers are positive; "--grow 4" alone leaves no trace in the text.
    if (o.growSeeds > 0 && o.growPairs > 0)
      n += std::snprintf(knobs + n, sizeof knobs - n, " --grow %d,%d", o.growSeeds, o.growPairs);
    if (o.skipCopies) n += std::snprintf(knobs + n, sizeof knobs - n, " --skip-copies");
    if (o.seed != TrainOptions{}.seed)
      n += std::snprintf(knobs + n, sizeof knobs - n, " --seed %llu", static_cast<unsigned long long>(o.seed));
    // --data and --repo appear with fixed relative paths, not the ones given to this run, and
    // --workers and --stop-after are not recorded.
    o.regenerate = "cascade_trainer --data ../shared/data --repo . --table " + name + knobs +
                   " (resumes from tools/cascade_trainer/checkpoints/" + name + ")";
    const auto t0 = std::chrono::steady_clock::now();
    const TrainResult r = TrainTable(plan, o);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r.ok) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), r.error.c_str());
      rc = 1;
      continue;
    }
    // A run ended by --stop-after also arrives here and keeps code 0; the count of stages shows
    // that the table is unfinished. The seconds cover this run only, not earlier ones it resumed
    // from.
    opt.log(name + ": " + std::to_string(r.stagesDone) + " of " + std::to_string(plan.stages.size()) + " stages done" +
            (r.sourcesWritten ? ", sources written" : "") + ", " + std::to_string(static_cast<int>(secs)) + " s in this run");
  }
  return rc;
}
