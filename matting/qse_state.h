// State of a skin-extractor handle and the helpers its still and video forms share.
#pragma once

#include <cstdint>

#include "norvale/qse.h"
#include "norvale/vmskd.h"

struct QseHandle {
  MHandle hMemMgr = nullptr;
  int64_t callerMask = 0;
  int64_t initialised = 0;
  VmskdMask* ownOutput = nullptr;  // data, pitch, width, height used
  int64_t valid[QSE_MAX_TRACKS] = {};
  int64_t anyValid = 0;
  int64_t* fgCounts[QSE_MAX_TRACKS] = {};
  int64_t* bgCounts[QSE_MAX_TRACKS] = {};
  int64_t bins[QSE_MAX_TRACKS] = {};  // bin count of the slot's counters
  int64_t fgTotal[QSE_MAX_TRACKS] = {};
  int64_t bgTotal[QSE_MAX_TRACKS] = {};
  bool hasPrevRect[QSE_MAX_TRACKS] = {};
  QVL_RECT prevRect[QSE_MAX_TRACKS] = {};
  VmskdMask held[QSE_MAX_TRACKS] = {};  // data null: no held mask
  VmskdMask prevOutput{};
  VmskdMask prevMerged{};
  VmskdMask allSkinPrev{};
  int64_t multiFace = 0;
  QVL_RECT trackBound{};
};


namespace nce::vmskd {

// One track slot taken out of the handle's parallel arrays, for re-indexing.
struct QseSlot {
  int64_t valid, fgTotal, bgTotal, bins;
  int64_t *fgCounts, *bgCounts;
  bool hasPrevRect;
  QVL_RECT prevRect;
  VmskdMask held;
};

inline QseSlot takeSlot(QseHandle* h, int s) {
  QseSlot t{h->valid[s], h->fgTotal[s], h->bgTotal[s], h->bins[s], h->fgCounts[s], h->bgCounts[s],
            h->hasPrevRect[s], h->prevRect[s], h->held[s]};
  h->valid[s] = h->fgTotal[s] = h->bgTotal[s] = h->bins[s] = 0;
  h->fgCounts[s] = h->bgCounts[s] = nullptr;
  h->hasPrevRect[s] = false;
  h->held[s] = VmskdMask{};
  return t;
}

inline void putSlot(QseHandle* h, int s, const QseSlot& t) {
  h->valid[s] = t.valid, h->fgTotal[s] = t.fgTotal, h->bgTotal[s] = t.bgTotal, h->bins[s] = t.bins;
  h->fgCounts[s] = t.fgCounts, h->bgCounts[s] = t.bgCounts;
  h->hasPrevRect[s] = t.hasPrevRect, h->prevRect[s] = t.prevRect, h->held[s] = t.held;
}

bool qseFaceFormat(uint64_t format);
// Whether a caller's image of a face or all-skin format has rows at least as wide as its pixels.
bool qseRowsFit(const VmskdImage* img);
// A record holding the handle's own buffer, handed out on an earlier call, is no caller's buffer.
bool qseCallersBuffer(const QseHandle* h, const VmskdMask& m);
int32_t qseCallerMaskCheck(const VmskdImage* img, const VmskdMask* m);
// Whether a caller's mask shares bytes with the image's planes (rows already checked to fit).
bool qseMaskOverImage(const VmskdImage* img, const VmskdMask* m);
int32_t qseSizeFromFaces(QseHandle* h, int64_t W, int64_t H, const VmskdFaceList* faces, VmskdMask* mask);
int32_t QSE_ReleaseTrack(QseHandle* h, int slot);  // 0, -4003 null handle, -4008 no such slot
void QSE_ResetTracks(QseHandle* h);
void QSE_MaskMaxMerge(const VmskdMask* src, VmskdMask* dst);
void qseCopyPixels(const VmskdMask* src, VmskdMask* dst);
int32_t qseDupMask(MHandle hm, const VmskdMask* src, VmskdMask* dst);
int32_t QSE_CropAndZoom(MHandle hm, const VmskdImage* img, const QVL_RECT* rect, VmskdImage* out, float z);
int32_t QSE_FaceMaskByColour(QseHandle* h, const QVL_RECT& rect, int64_t roll, int64_t slot, const VmskdImage* yuv,
                             VmskdMask* mask);
void qseReindexSlots(QseHandle* h, const int* match, int64_t count);

// Slot matching of the video form: match[i] is the slot (>= i) that face i of the work-scale
// list continues, or -1 for a new track.
int32_t qseMatchSlots(const QseHandle* h, const VmskdFaceList* work, int64_t count, int64_t workW, int64_t workH,
                      int* match);

// Tracked-prior rounds: the matte is rerun on its own result as prior, at most three times,
// while it still differs from the prior by more than 30 per full pixel.
using QseMatteRound = int32_t (*)(void* ctx, VmskdPlane* result);
int32_t qseTrackedRounds(VmskdPlane* prior, VmskdPlane* result, QseMatteRound matte, void* ctx, int* rounds);

// Hold-or-replace: adds the face window's differences to S and its new pixels >= 61 to N
// (both run across the faces of a call) and answers whether the new mask replaces the held one.
bool qseReplaceHeld(const VmskdMask* held, const VmskdMask* fresh, const QVL_RECT& face, int64_t T, int64_t* S,
                    int64_t* N, VmskdMask* diff);

}  // namespace nce::vmskd
