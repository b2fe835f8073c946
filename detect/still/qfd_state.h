// Still-image face detector: internal records, the detector state and the steps of one detection
// (input zoom, pyramid scan, grouping and admission, Haar verification).
#pragma once

#include <cstdint>

#include "detect/fpqf_core.h"
#include "detect/haar_cascade.h"
#include "detect/mem_storage.h"
#include "detect/sparse_cascade.h"
#include "detect/sparse_row_runner.h"
#include "norvale/qfd.h"

// A hit, a grouped candidate or a face of the scan, in zoomed-image pixels. Boxes are square; in
// the Haar hit list h carries the pairing tag (0 untagged, -1 paired, > 0 group number).
struct FDCandidate {
  int32_t conf;
  int32_t code;  // orientation * 16 + model
  int32_t x, y, w, h;
  int32_t count;  // hits merged into it
};

struct FDFaceList {
  int32_t count;
  QVL_RECT* rects;    // zoomed-image pixels, right and bottom inclusive
  int32_t* admitted;  // 0 removed or empty, 1 admitted, 2 admitted and already reported
  int32_t* verified;  // non-zero once the Haar check ran or was not needed
  int32_t* codes;     // model codes
};

namespace nce::qfd {

enum : int32_t {
  kOk = QFD_OK,
  kErrCascade = QFD_ERR_CASCADE,
  kErrArg = QFD_ERR_INVALID_PARAM,
  kErrMemory = QFD_ERR_NO_MEMORY,
};

// Models of a candidate's code (code = orientation * 16 + model).
enum : int32_t {
  kModelFrontal = -1,
  kModelSmall = 0,
  kModelYaw60 = 1,
  kModelYawn60 = 2,
  kModelRoll30 = 3,
  kModelRolln30 = 4,
  kSparseModels = 5,
  kHaarModels = 5,
};

enum : int32_t {
  kWindow = 20,
  kPatchSide = 50,
  kPatchIntegral = 51,
  kListSlack = 30,         // the face list holds maxFaces + 30 entries
  kMaxScaleParam = 51,     // a level row of the integrals holds 1024 entries
  kListRow = 1024,         // window positions are y * 1024 + x
};

// Pointers to the ten model tables a detector loads (words and word counts): Haar frontal, yaw +60,
// yaw -60 (mirror), roll +30, roll -30 (mirror); sparse small face, yaw +60, yaw -60 (mirror),
// roll +30, roll -30 (mirror).
struct StillCascadeTables {
  const uint32_t* haar[kHaarModels];
  uint32_t haarWords[kHaarModels];
  const uint32_t* sparse[kSparseModels];
  uint32_t sparseWords[kSparseModels];
};

StillCascadeTables BuiltinStillCascadeTables();

// Creation with a chosen table set (QFD_InitialFaceEngine passes the compiled-in tables).
int32_t CreateStillDetector(MHandle hMemMgr, FDHandle** ppHandle, int32_t orientMode, int32_t scaleParam,
                            int32_t maxFaces, const StillCascadeTables& tables);

}  // namespace nce::qfd

struct FDState {
  // 1. work memory
  qfMemManager* arena;
  MHandle hMemMgr;
  // 2. frame of the call and half-size skin mask
  const QSVL_OFFSCREEN* frame;
  qfImage* mask;
  // 3. integral and patch images
  qfImage* patchSum;     // 51 x 51 i32
  qfImage* patchSquare;  // 51 x 51 i32: the patch's own squared sums, so a verification never
                         // overwrites the squared sums the level scan still normalises with
  qfImage* squareSum;    // 1024 x (S + 3) i32
  qfImage* levelSum;     // 1024 x (S + 3) i16
  qfImage* patch;        // 50 x 50
  // 4.
  int32_t scaleParam;
  FaceDetectResult output;  // maxFaces + 30 rects and codes
  // 5.
  float scaleF;
  uint32_t format;
  int32_t orientMode;
  int32_t inputWidth, inputHeight;
  int32_t orientation;
  int32_t maxFaces;
  int32_t priority;
  int32_t outputCap;
  // 6. window store: four lists of listEntries entries each
  qfSparseInvEntry* store;
  int32_t listEntries;
  int32_t storeEntries;
  int32_t survivors[4][5];  // orientation 1..4, model 0..4
  int32_t windowCounts[4];
  int32_t pairTag;
  // 7.
  qfImage* zoomed;
  int32_t zw, zh;
  float zoom;
  int32_t levelWidth, levelHeight;
  int32_t padded;  // the current level carries a 6-pixel border
  int32_t scale1024;
  double scale;
  double bandLimit;
  int32_t lockState;  // 0 free, 1 locked during the scan, 2 chosen by the final pass
  int64_t admittedTotal;
  // 8. cascades and sequences
  qfHaarCascade* haar[5];  // frontal, yaw +60, yaw -60, roll +30, roll -30
  qfSparseCascade* sparse[5];  // small face, yaw +60, yaw -60, roll +30, roll -30
  qfSparseRowPack* rowPacks[5];  // their leading stages for the row runner (null: one window at a time)
  qfSparseRowRunFn rowRun;       // the row runner of the prefix runs, null when the machine has none
  qfSparseInvEntry* takeList;    // the windows a prefix pass may test (room for the whole store)
  uint64_t* takeNext;            // bit j: takeList[j] lies right next to takeList[j - 1]
  qfSeq* hits;
  qfSeq* candidates[4];
  qfSeq* setAside;
  qfSeq* foundFaces;
  qfSeq* poseHits[4];
  // 9. level image and its three block-mean images (one block)
  qfImage* level;
  qfImage* pyramid[3];
  // 10.
  double lowestScale;
  int32_t widestFace;
  int32_t alternation;
  qfMemStorage* storage;
  // A step of this call went without memory it asked for (a grouping, an association, an
  // admission or an append): the scan goes on, the call answers 4.
  int32_t memoryShort;
  // Bar-response maps of the patch and their integrals ([0] horizontal bars, [1] vertical), for
  // fpqf_GetHaarEdgeSumMap; the detector itself never makes them.
  qfImage* edgeMap[2];
  qfImage* edgeMapSum[2];
};

namespace nce::qfd {

// Input zoom (whole-frame mode: frame -> zoomed grey and mask; level mode: zoomed -> level).
void ZoomFDAndToGray_YUV422(FDState* s, FDFaceList* list, int32_t mode);
void B8G8R8ToYUV420_Bistretch(uint8_t* dst, int32_t dstPitch, uint32_t dstW, uint32_t dstH, const uint8_t* src,
                              int32_t srcPitch, int32_t srcW, int32_t srcH, qfImage* mask, uint32_t step);
void ZoomFDYUV420Y_bilinear_rect(float f, uint8_t* dst, int32_t dstPitch, const uint8_t* src, int32_t srcPitch,
                                 int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH, int32_t cx, int32_t cy);
// The formats the detector reads and whether a frame's planes and pitches cover what it reads.
bool FormatSupported(uint32_t format);
bool FramePlanesUsable(const QSVL_OFFSCREEN& frame);
// 16.16 resampling step of a factor and the skin test of a chroma pair.
int32_t ResampleStep(double f);
bool IsSkin(int32_t u, int32_t v);
// Nearest-neighbour resamplers (step Q10): a grey image, and packed 4:2:2 (Y0 U Y1 V) into a luma
// plane of dstPitch and chroma planes of dstPitch / 2 written on odd output rows.
void NNResize_fixZoomLevel(uint8_t* dst, int32_t dstPitch, int32_t dstW, int32_t dstH, const uint8_t* src,
                           int32_t srcPitch, int32_t step);
void ZoomFDYUV_YUV422(uint8_t* dstY, uint8_t* dstU, uint8_t* dstV, int32_t dstPitch, const uint8_t* src,
                      int32_t srcPitch, int32_t step, int32_t dstW, int32_t dstH);

// Scan driver.
int32_t fpqf_qfHaarDetectObjects(MHandle h, FDHandle* handle, qfMemStorage* storage, QfdResultCallback cb, void* user);
int32_t PointInFoundFacesFD(const qfSeq* faces, int32_t p);
// False when a face could not be appended.
bool PushFacesAsRectsFD(float scale, MHandle h, const FDFaceList* list, qfSeq* faces);
void UpdateMaxFaceFactor(FDState* s, const FDFaceList* list);
// Zoomed-image pixels to pixels of the current level (k = 1024 / scale, Q10).
void TransformImageCoordinatestoDetectionCoordinatesFD(int32_t x, int32_t y, int32_t size, const FDState* s,
                                                       int32_t* xOut, int32_t* yOut, int32_t* sizeOut);
// Appends the hits of the four pose sequences to the hit sequence; a failed append ends it.
void CollectRemainRect(MHandle h, FDState* s);
void CollectCandidateWindowsFD(FDState* s, qfSparseInvEntry* list, int32_t* count, int32_t yLimit, int32_t step,
                               int32_t xLimit, int32_t capacity);

// Grouping, association and admission.
int32_t IsSameFaceFD(const void* a, const void* b, void* user);
// False when the grouping went without memory it asked for (the hits it could not take are lost).
bool GroupCandidatesFD(MHandle h, qfSeq* hits, qfSeq* out, const int32_t* orientation, qfSeq** setAside);
int32_t AssociateAndAdmitFD(FDFaceList* list, FDState* s, qfSeq* K, qfSeq* setAside, MHandle h,
                            FaceDetectResult* output, QfdResultCallback cb, void* user);
// The final pass over the hits left after the level loop, and the last admission of strong hits.
int32_t FinalPassFD(MHandle h, FDFaceList* list, FDState* s, QfdResultCallback cb, void* user);
void FinalAdmissionFD(MHandle h, FDFaceList* list, FDState* s);
// Zero bytes of the skin mask under a box (zoomed pixels).
void CutMaskFD(FDState* s, int32_t x, int32_t y, int32_t w);

// Haar verification.
void VerifyFacesByHaarFD(MHandle h, FDFaceList* list, FDState* s);
int32_t FDGroupSeqElement(MHandle h, qfSeq* hits, FDState* s, FDCandidate* rec);
// Bar responses of the patch integral into edgeMap[mode < 2 ? 0 : 1] (a box of 9 x 4 pixels across
// and along the bar, minus three times its central third, >> 4, clamped to 0..255; map pixel (i, j)
// at integral column 2i, row 3j for horizontal bars, column 3i, row 2j for vertical ones), then the
// map's 32-bit integral into edgeMapSum; nothing happens without both images.
void fpqf_GetHaarEdgeSumMap(FDState* s, int32_t mode);
// Steps the scan itself does not use: paired hits (tag -1) leave a sequence and the others get
// h = w; pairing the newest hit straight into the candidate list, the mask and the association
// (0 when no pair formed, else the association's result).
void FDPurifyFaceSeqEle(MHandle h, qfSeq* seq, qfSeq* tmp);
int32_t FDGroupSeqEleandDataAssociation(MHandle h, qfSeq* hits, qfSeq* candidates, qfSeq* setAside, FDState* s,
                                        FDFaceList* list, FaceDetectResult* output, QfdResultCallback cb, void* user);

// Output conversion.
void fpqf_qfFDExpSmooth(FaceDetectResult* out, FDFaceList* list, const FDState* s);
QVL_RECT ResizeRectangle(QVL_RECT box, float factor);
// QfdOrientCode of a model code (0 when none) and whether its box is squared.
int32_t OrientCodeOfModel(int32_t code, bool* squared);

// Sequence helpers.
inline FDCandidate* CandAt(const qfSeq* seq, int32_t i) {
  return static_cast<FDCandidate*>(fpqf_qfGetSeqElem(seq, i, nullptr));
}
inline int32_t SeqCount(const qfSeq* seq) { return seq ? seq->total : 0; }
// False when an element could not be appended.
bool AppendSeq(qfSeq* dst, const qfSeq* src, MHandle h);

// Border of 6 pixels around a level smaller than 25 pixels on a side: the w x h level at the image's
// top-left moves 6 pixels in, and the border copies its edges (the image holds w + 12 x h + 12).
void PadLevel(qfImage* img, int32_t w, int32_t h);

}  // namespace nce::qfd
