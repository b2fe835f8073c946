// Filter stages of the pyramid softener: analysis (reduce and detail layers) and filter
// (strength map, whitening, non-local block filter, synthesis, write-back).
#pragma once

#include <cstdint>

#include "norvale/mmem.h"
#include "norvale/qeg.h"
#include "norvale/qvl_types.h"

struct QegSoftener;
struct QEGStripe;

namespace nce::qeg {

// One 8-bit plane: a level of the pyramid or a view into one.
struct LevelView {
  uint8_t* data;
  int32_t width;
  int32_t height;
  int32_t pitch;
};

inline constexpr int32_t kBlockSize = 8;
inline constexpr int32_t kStrengthH = 10240;
inline constexpr int32_t kPattern8 = 3;   // the offsets of nlOffsets8
inline constexpr int32_t kPattern16 = 5;  // the offsets of nlOffsets16

extern const uint32_t nlWeightTable[64];
extern const uint8_t g_pDefNoiseTable[256];

}  // namespace nce::qeg

struct QEGNlParams {
  MHandle hMemMgr;
  const uint32_t* weights;
  uint32_t uStretch;
  uint32_t uFactor;
  uint32_t Ta[101];
  uint32_t Tc[101];
  uint32_t Te[101];
  uint32_t softenMul;
  uint32_t whiteMul;
  int32_t blockSize[4];
  int32_t pattern[4];
  int32_t strengthH[4];
  int32_t lastUnfiltered;
  uint32_t mode;
};

namespace nce::qeg {

QEGNlParams* flt_nl_init(const QegSoftener* ctx);
void flt_nl_unInit(QEGNlParams* p);
void paramUpdateNL(QEGNlParams* p, uint32_t soften, uint32_t white, uint32_t uStretch);

// Stage tasks; the argument is a QEGStripe*.
int32_t taskPyrUpDown(void* stripe);
int32_t taskFilter(void* stripe);
// Analysis and filter of one stripe in a row, on the caller's thread. In place, every stripe
// must be analysed before any is filtered (a filter writes frame rows that the neighbours'
// analysis reads), which is why the softener runs the two as separate stages.
int32_t taskSoften(void* stripe);

// The same passes over one whole pyramid: padded views X[0..L-1] (level 1 unused), interior
// views Y[0..L-1] inside them, 3 <= L <= 4.
// downSample: X[0] reduced by 4 into X[2], then by 2 level by level; 1 when a reduce fails.
int32_t downSample(MHandle hMemMgr, const LevelView* X, int32_t L);
// Detail layers on the interior views: 4x from level 2 into level 0, 2x from level 3 into
// level 2; 1 when a finer view is smaller than its coarser one needs. The pads keep their
// reduced samples, which the block filter's candidates along the borders read as samples.
int32_t upSampleMin(const LevelView* Y, int32_t L);
// downSample then upSampleMin: 2 for a null view or an unsupported L, 1 when either fails.
int32_t PyrUpDown(MHandle hMemMgr, const LevelView* X, const LevelView* Y, int32_t L);
// The filter loop of taskFilter over a pyramid analysed by PyrUpDown: the filtered levels
// from the coarsest down, each rebuilt from the one above, then the final 4x synthesis of
// level 0, whose first width x height samples are written into the frame's luma. `strength`
// is the strength map at the coarsest level's resolution; `work` holds a filtered level
// (level 2's pitch x height bytes at least, both rounded up to 8 x 8 blocks). 2 for null or mismatched arguments.
int32_t flt_nl_process(const QEGNlParams* p, const LevelView* Y, int32_t L, const LevelView& work,
                       QSVL_OFFSCREEN* frame, const QEGMaskRec& strength);

// taskPyrUpDown with level 2's inner slice rows copied from the frame's level 2, reduced
// beforehand with ReduceFrameLevel2: rows that overlapping stripes share are reduced once.
int32_t taskPyrUpDownShared(QEGStripe& s);
// Rows first .. end - 1 of the frame's level 2: the 4x reduce of the whole padded frame from
// the first stripe's first padded row, whose inner rows are every stripe's inner rows.
void ReduceFrameLevel2(const QegSoftener* ctx, const QSVL_OFFSCREEN& frame, int32_t first, int32_t end,
                       uint16_t* sums);

// The steps, exposed for tests.
int32_t downSample(const QEGStripe& s);
int32_t downSampleShared(const QEGStripe& s);
void taskPyrUp(QEGStripe& s);
void loadNoise(const QEGStripe& s, uint32_t softenMul);
void skinWhiten(const QEGStripe& s, uint32_t whiteMul);
void fltImgNL(const LevelView& src, const LevelView& dst, int32_t pattern, int32_t ratio, const QEGMaskRec& strength,
              int32_t h, const uint32_t* weights);
// fltImgNL over the blocks that hold rows firstRow .. endRow - 1.
void fltImgNLRows(const LevelView& src, const LevelView& dst, int32_t pattern, int32_t ratio, const QEGMaskRec& strength,
                  int32_t h, const uint32_t* weights, int32_t firstRow, int32_t endRow);
void nlFilterBlock(const uint8_t* src, uint8_t* dst, int32_t pitch, int32_t pattern, int32_t hm,
                   const uint32_t* weights);
void Synthesis(const LevelView& coarse, const LevelView& fine);
void SynthesisSkipFirstLayer(const LevelView& coarse, const LevelView& fine);
// 4x and 2x detail layers: fine := saturate(fine - prediction from coarse), in place.
void DetailLayer4x(const LevelView& coarse, const LevelView& fine);
void DetailLayer2x(const LevelView& coarse, const LevelView& fine);

void cpy2D(uint8_t* dst, const uint8_t* src, int32_t dstPitch, int32_t srcPitch, int32_t width, int32_t rows);
void InsertYToYUYV(uint8_t* dst, const uint8_t* src, int32_t dstPitch, int32_t srcPitch, int32_t width, int32_t rows);
void ExtractYFromYUYV(uint8_t* dst, const uint8_t* src, int32_t dstPitch, int32_t srcPitch, int32_t width,
                      int32_t rows);
void cpyResultBack(uint8_t* dst, const uint8_t* src, int32_t dstPitch, int32_t srcPitch, int32_t width, int32_t rows,
                   int32_t srcOffset, int32_t dstOffset, uint32_t format);

}  // namespace nce::qeg
