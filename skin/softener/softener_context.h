// The pyramid softener's context and per-stripe records.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "norvale/mcv.h"
#include "norvale/qeg.h"
#include "skin/softener/lut_skin_extract.h"
#include "skin/softener/softener_stages.h"

namespace nce::qeg {

// Replaces the softener's task engine by one of n threads (tests and benchmarks compare counts).
bool SetWorkerThreads(QegSoftener* ctx, int32_t n);

inline constexpr int32_t kStripes = 4;
inline constexpr int32_t kLevels = 4;
inline constexpr int32_t kMargin = 12;  // stripe overlap, in rows of the coarsest level
inline constexpr int32_t padsize[kLevels] = {32, 16, 8, 4};  // pad of each level, on every side
inline constexpr int32_t kAlignment[kLevels] = {64, 32, 16, 8};
// Rows kept above and below every slice: the block filter reads two rows beyond a slice and
// the 2x analysis one; inner stripes fill them from their own edge rows, so no stripe reads
// another's rows while it changes them.
inline constexpr int32_t kGuardRows = 4;
// Own-mask height below which the stripe cut gives negative sizes.
inline constexpr int32_t kMinMaskRows = 28;

enum SoftenResult : int32_t { kOk = 0, kBadArgument = -1, kNoMemory = -2 };

enum StripePosition : int32_t { kFirst = 0, kMiddle = 1, kLast = 2 };

// A frame's work as jobs that the caller's thread and the engine's workers take in turn, in
// this order: the own mask, the frame's level 2 in kStripes bands, the stripes' analyses
// (once the bands are done), the stripes' filters (once the analyses and the mask are done: a
// filter writes frame rows that other stripes' analysis reads). The caller never waits for a
// worker to wake up: it starts on the jobs itself, and a worker that comes late finds the
// jobs taken and leaves. Each job computes the same bytes whichever thread runs it.
inline constexpr int32_t kBandJobs = kStripes;
inline constexpr int32_t kFirstAnalysisJob = 1 + kBandJobs;
inline constexpr int32_t kFirstFilterJob = kFirstAnalysisJob + kStripes;
inline constexpr int32_t kFrameJobs = kFirstFilterJob + kStripes;
inline constexpr int32_t kMaxHelpers = 4;
// Helper task ids not yet collected, with room for helpers that a late one of an earlier
// frame starts.
inline constexpr int32_t kHelperSlots = 2 * kMaxHelpers;
inline constexpr int32_t kFreeSlot = -1, kReservedSlot = -2;
struct FrameJobs {
  pthread_mutex_t lock;
  pthread_cond_t changed;  // broadcast when the bands, the analyses and the mask, and all jobs are done
  uint32_t next;           // atomic: the next job to take; kFrameJobs and above: none left
  uint32_t bandsDone;      // atomic
  uint32_t filterReady;    // atomic: analyses and mask done
  uint32_t done;           // atomic: jobs finished
  int32_t maskResult;      // the own mask builder's, read once filterReady is complete
  bool own;
  const QSVL_OFFSCREEN* src;
  int8_t stripe[kFrameJobs];  // the stripe of each analysis and filter job
  // Ids of helper tasks not yet collected (under `lock`), kFreeSlot or kReservedSlot; a late
  // helper serves the next frame, or finds nothing to take.
  int32_t helpers[kHelperSlots];
};

// Analysis, own mask and filter of a frame; the own mask builder's result (not 0: the stripes
// have stopped after their analysis).
int32_t RunFrameJobs(QegSoftener* ctx, bool own, const QSVL_OFFSCREEN* src);
// Drops the ids of helper tasks once their engine has been stopped (its workers joined), and
// at creation.
void ForgetHelpers(QegSoftener* ctx);

}  // namespace nce::qeg

struct QEGStripe {
  QegSoftener* ctx;
  nce::qeg::LevelView padded[nce::qeg::kLevels];
  int32_t levels;
  nce::qeg::LevelView interior[nce::qeg::kLevels];
  nce::qeg::LevelView work;
  nce::qeg::LevelView base2;  // level 2 as reduced, before its detail layer: the final 4x detail is taken against it
  // Where the final synthesis reads level 2 as reduced (pitch of base2): base2's rows, or the
  // frame's level 2, whose rows are the slice's wherever the synthesis reads.
  const uint8_t* reducedLevel2;
  int32_t coarsest;
  QEGMaskRec mask;        // the stripe's rows of the chosen mask, overlaps included
  int32_t maskRows;       // rows of `mask` that lie inside the mask buffer; later rows repeat the last
  QEGMaskRec strength;    // the stripe's own band of the strength map
  int32_t position;       // nce::qeg::StripePosition
  QSVL_OFFSCREEN* dst;
  const QSVL_OFFSCREEN* src;
  // Frame luma the final synthesis reads its detail from: src's plane 0, or a copy of it when
  // a separate dst overlaps it (other stripes may already have written there).
  const uint8_t* detailLuma;
  int32_t detailPitch;
  int32_t firstOutRow;
  int32_t outRows;
  int32_t firstSrcRow;    // frame row of slice row 0
  int32_t outSliceRow;    // slice row (level 0) of the first output row
  uint16_t* reduceRows;   // row sums of the reduce steps, sized at re-allocation
  int32_t frameLevel2Row;  // the row of the frame's level 2 that is row 0 of the level-2 slice
};

struct QegSoftener {
  MHandle hMemMgr;  // always null: the process heap
  int32_t frameCounter;
  McvEngine* engine;
  QEGNlParams* nl;
  QEGMaskSmoother* smoother;
  int32_t levels;
  QEGMaskRec ownMask;
  QEGMaskRec strength;
  int32_t width;
  int32_t height;
  int32_t padSize[nce::qeg::kLevels];
  int32_t alignment[nce::qeg::kLevels];
  // Every stripe's slices at levels 2 and 3 with guard rows, then the work bands and the
  // unfiltered level-2 copies. Level 0 is never copied: the reduce and the final synthesis
  // read the frame, so its views only give the slices' geometry (data null).
  uint8_t* pyramid;
  uint32_t mode;
  int32_t margin;
  QEGStripe stripes[nce::qeg::kStripes];
  uint16_t* reduceRows;
  // The frame's level 2 (pitch of the level-2 slices): rows frameLevel2Band[0] .. [kStripes]
  // hold the 4x reduce of the frame padded as one slice from frameLevel2FirstRow, whose rows
  // the stripes' inner level-2 rows are.
  uint8_t* frameLevel2;
  int32_t frameLevel2Rows;
  int32_t frameLevel2FirstRow;
  int32_t frameLevel2Band[nce::qeg::kStripes + 1];  // the rows each reduce job makes
  uint8_t* lumaCopy;  // the source luma, for a separate dst that overlaps it; made when first needed
  int64_t lumaCopyBytes;
  nce::qeg::FrameJobs jobs;
  bool jobsMade;
};
