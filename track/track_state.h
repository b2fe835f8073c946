// The tracker's engine state and track table, and the small helpers every tracking path uses
// to open, drop and shift tracks.
#pragma once

#include <cstdint>

#include "detect/fpqf_core.h"
#include "detect/mem_storage.h"
#include "detect/sparse_cascade.h"
#include "track/qft_records.h"

enum : int32_t {
  kHistBins = 1331,
  kMonoBins = 64,
  kHistSlotWords = 2 * kHistBins,  // model, then weights: 10648 bytes
  kPatchSide = 41,
  kMaxTrackFaces = 32,  // the framework's face-slot limit
};

// Result codes of the tracker.
enum QftCode : int32_t {
  kQftOk = 0,
  kQftCascade = 1,  // also: a track found no histogram slot (faces still reported)
  kQftArg = 2,
  kQftMemory = 4,
  kQftOff = 5,
};

struct TrackTable {
  int32_t count;
  int32_t alpha;
  int32_t beta;
  int32_t capacity;  // maxFaces
  int32_t* sizeLevel;
  QVL_RECT* box;
  int32_t* updated;
  int32_t* sizeTrend;
  int32_t* hits;
  int32_t* cxLevel;
  int32_t* cxTrend;
  int32_t* cyLevel;
  int32_t* cyTrend;
  int32_t* view;
  int32_t (*motion)[6];
  QVL_RECT* shownBox;
  int32_t* misses;
  int32_t* verified;
  int32_t* histSlot;
  int32_t* slotUsed;
  int32_t* darkModel;
  uint32_t* histSlots;  // capacity slots of kHistSlotWords
  uint32_t* ringHist;   // kHistBins
  int32_t* logModel;
  int32_t* spare;  // cleared and moved with the track, not otherwise read
};

struct TrackEngineState {
  qfMemManager* arena;
  qfImage* frameHeader;
  qfImage* grayImage;
  qfImage* maskImage;
  qfImage* patchIntegral;
  qfImage* integralImage;
  qfImage* sparseIntegral;
  qfImage* levelImages[4];
  qfImage* patchImages[4];
  int32_t burstActive, burstMode, prevTrackCount, burstFrames;
  int32_t scaleParam;
  int32_t fineStep, fineInvStep, midStep, midInvStep, zoomStep, zoomInvStep;
  int32_t darkApplied, darkMode, meanGray, stillMode, cancelled;
  int32_t lowLightCount, lowLightPhase, skinPhase, viewPhase, earlyDone;
  int32_t yawOn, rollOn, bufferConsumed;
  int32_t fineOriginX, fineOriginY, midOriginX, midOriginY;
  int32_t sideNext, sideRounds, sideFull, sideTrack, fullPhase;
  qfImage* colorY;
  qfImage* colorU;
  qfImage* colorV;
  qfImage* logImage;
  int32_t modeAge[4];
  int32_t searchMode;
  FaceTrackResult* result;
  uint64_t trackingOn;
  QVL_RECT outputArea;
  qfImage* workU;
  qfImage* workV;
  qfImage* spareGray;
  uint32_t format;
  int32_t orientMode, orientation, framesSinceFull, maxFaces, fullDetection, hasCallback;
  int32_t outPriority, outNumber, trackingFrameNumber;
  QVL_RECT fineRegion;
  qfSparseInvEntry* windowLists[4];
  int32_t windowListCapacity;
  int32_t nextGroupLabel;
  qfSparseCascade* yaw60Cascade;
  qfSparseCascade* yawn60Cascade;
  qfSparseCascade* roll30Cascade;
  qfSparseCascade* rolln30Cascade;
  qfSparseCascade* frontalCascade;
  qfSparseCascade* smallCascade;
  qfSeq* seqCand;
  qfSeq* seqGroup;
  qfSeq* seqWork;
  qfSeq* seqRects;
  int32_t monoMode;
  int32_t levelWidth, levelHeight, levelScaleQ10;
  double levelScale;
  int32_t carryLevel;
  int32_t carryCounts[4][6];
  int32_t windowCounts[4];
  TrackCandidate* storedCands[4];
  int32_t storedCounts[4];
  TrackCandidate* carriedGroups[4];
  int32_t carriedCounts[4];
  int32_t nothingNew, borderedLevel, workTotal, logImageReady;
  int32_t trackingFaceLevel, redetectNext;
  uint64_t writeFaceRes;
  // The caller's frame of this call (planar formats read their planes from it).
  const TrackFrame* frame;
  int32_t frameWidth, frameHeight;
  MHandle hMemMgr;
  int32_t integral64;  // integralImage holds 64-bit entries
  // The last frame step could not get its storage, sequences or scratch: a still image answers 4.
  int32_t memoryShort;
};

namespace nce::track {

inline int32_t RoundQ10(int32_t v, int32_t f) { return static_cast<int32_t>((static_cast<int64_t>(v) * f + 512) >> 10); }
inline int32_t BoxCx(const QVL_RECT& b) { return (b.left + b.right + 1) >> 1; }
inline int32_t BoxCy(const QVL_RECT& b) { return (b.top + b.bottom + 1) >> 1; }
inline int32_t BoxW(const QVL_RECT& b) { return b.right - b.left + 1; }

inline uint32_t* SlotModel(TrackTable* t, int32_t slot1) { return t->histSlots + static_cast<size_t>(slot1 - 1) * kHistSlotWords; }
inline uint32_t* SlotWeights(TrackTable* t, int32_t slot1) { return SlotModel(t, slot1) + kHistBins; }

// Clears every per-track field a new track must not inherit, then opens it at index i.
void OpenTrack(TrackTable* t, int32_t i, const QVL_RECT& box, int32_t view, int32_t darkModel);
// Drops track i: frees its histogram slot and clears its life-cycle fields (the compaction
// removes it because updated becomes 0).
void DropTrack(TrackTable* t, int32_t i);
// Motion shift with the old box, before a new measurement replaces it.
void ShiftMotion(TrackTable* t, int32_t i);
// Saturating hits increment.
inline void AddHit(TrackTable* t, int32_t i) {
  if (t->hits[i] < 0x3FFFFFFF) ++t->hits[i];
}
// Empties the table (count 0, life-cycle fields cleared below capacity).
void EmptyTable(TrackTable* t);
// Resets the orientation from the orientation mode (1,2,3 -> 1; 4 -> 2; 5 -> 3; 6 -> 4; else kept).
void ResetOrientation(TrackEngineState* s);

// Coordinate transforms between detection-image and frame pixels, by search mode.
void TransformDetectionCoordinatestoImageCoordinates(int32_t x, int32_t y, int32_t size, const TrackEngineState* s,
                                                     int32_t* ox, int32_t* oy, int32_t* osize);
void TransformImageCoordinatestoDetectionCoordinates(int32_t x, int32_t y, int32_t size, const TrackEngineState* s,
                                                     int32_t* ox, int32_t* oy, int32_t* osize);

}  // namespace nce::track
