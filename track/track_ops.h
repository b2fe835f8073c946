// Internal operations of the tracker, grouped by the step that uses them.
#pragma once

#include <cstdint>

#include "track/track_state.h"

namespace nce::track {

// ---- table and rectangles -------------------------------------------------------------------
void CompactTrackTable(TrackTable* t, int32_t n);
int32_t IsSameFaceRect(const TrackCandidate& a, const TrackCandidate& b);
int32_t RectOverlapClass(const QVL_RECT& a, const QVL_RECT& b);
// The box grown by d on the side that orientation o names (1: bottom, 2: right, 3: left,
// otherwise top): detections centred there belong to the face the box holds.
QVL_RECT ClaimZone(const QVL_RECT& b, int32_t d, int32_t o);

// ---- smoothing and admission ----------------------------------------------------------------
void fpqf_qfExpSmooth(FaceTrackResult* result, TrackTable* table, TrackEngineState* state);
void AdmitNewFacesByPriority(qfSeq* candidates, TrackTable* table, TrackEngineState* state);

// ---- contrast and skin tests on images ------------------------------------------------------
void LogTransform(const qfImage* src, qfImage* dst, int32_t mode);
// Log stretch that also returns the mean grey level of src (the whole-frame dark stretch).
int32_t LogStretchWithMean(const qfImage* src, qfImage* dst);
void fpqf_CreateImagefineMask(const qfImage* U, const qfImage* V, qfImage* mask);
void fpqf_CreateImageMask(const qfImage* U, const qfImage* V, qfImage* mask);
void CreateImageMonoMask(const int32_t* uPitch, const uint8_t* u, const int32_t* vPitch, const uint8_t* v, qfImage* mask);

// ---- colour histograms ----------------------------------------------------------------------
void fpqf_qfGetRectHistogram(const QVL_RECT* rect, uint32_t* hist, const qfImage* Y, const qfImage* U, const qfImage* V);
void fpqf_qfGetRectHistogram_Darkmode(const QVL_RECT* rect, uint32_t* hist, const qfImage* Y, const qfImage* U,
                                      const qfImage* V);
void fpqf_qfGetRectHistogram_MONOmode(const QVL_RECT* rect, uint32_t* hist, const qfImage* Y);
int32_t UpdateHistogramNor(int32_t n, int32_t k, uint32_t* ring, const uint32_t* model);
void UpdateHistogramPro(int32_t scale, int32_t n, int32_t k, uint32_t* weights, uint32_t* table, int32_t average);
int32_t HistogramMaintenance(TrackEngineState* state, TrackTable* table);
// Colour sources of the models for this frame (grey, U, V).
void ColourSources(const TrackEngineState* s, qfImage** Y, qfImage** U, qfImage** V);

// ---- mean shift -----------------------------------------------------------------------------
void qfMoments_00_10_01(const qfImage* img, const QVL_RECT& r, uint32_t* m00, uint32_t* m10, uint32_t* m01);
// Back-projection of a rectangle (bounds included; nothing when right < left or bottom < top):
// each pixel gets the low byte of weights[bin], the bin from the luma at (x, y) and the chroma at
// (x >> 1, y >> 1): colour bins, dark-mode bins, or luma >> 2 alone.
void BackProjectRect(const QVL_RECT& r, int32_t wPitch, uint8_t* w, const uint32_t* weights, int32_t uPitch,
                     const uint8_t* u, int32_t vPitch, const uint8_t* v, int32_t yPitch, const uint8_t* y);
void BackProjectRect_Darkmode(const QVL_RECT& r, int32_t wPitch, uint8_t* w, const uint32_t* weights, int32_t uPitch,
                              const uint8_t* u, int32_t vPitch, const uint8_t* v, int32_t yPitch, const uint8_t* y);
void BackProjectRect_MONOmode(const QVL_RECT& r, int32_t wPitch, uint8_t* w, const uint32_t* weights, int32_t yPitch,
                              const uint8_t* y);
int32_t MeanShiftTrackFace(TrackTable* table, QVL_RECT* box, int32_t slot1, TrackEngineState* state, int32_t i, int32_t view);
int32_t IsTrackUnoccluded(const QVL_RECT& box, const TrackTable* table, int32_t i, int32_t f);
int32_t GetHistMode(const TrackEngineState* state, int32_t x, int32_t y, int32_t s);
void UpdateTracksByHistogram(TrackTable* table, TrackEngineState* state);
void fpqf_PostProcessDarkMode(TrackTable* table, TrackEngineState* state);
// Mean-shift update of one track not matched by a detection; false when it was dropped. With
// keepUnmoved a window that mean shift left in place keeps the old centre and width (tracking
// frames); otherwise the window always goes back through the zoom step (full detections).
bool MeanShiftUpdateTrack(TrackTable* table, TrackEngineState* state, int32_t i, bool keepUnmoved = true);

// ---- search zooms ---------------------------------------------------------------------------
// Zooms the region of the current search mode into grayImage/workU/workV and builds the mask.
void RunSearchZoom(TrackEngineState* s, TrackTable* t);
// Whole-frame colour zoom into colorY/colorU/colorV.
void ZoomColourPlanes(TrackEngineState* s);
// True when every pixel the search mode samples lies inside the frame.
bool SearchRegionFits(const TrackEngineState* s, int32_t mode);

// ---- detection, association, re-detection, update -------------------------------------------
void ConfirmSparseHit(MHandle h, const qfSparseInvEntry* entry, const qfSparseInvEntry* next, qfSparseCascade* cascade,
                      int32_t confidence, int32_t view, int32_t o, TrackEngineState* s, TrackTable* t,
                      FaceTrackResult* out, QftResultCallback cb, void* param);
int32_t GroupSeqEleandDataAssociation(MHandle h, TrackEngineState* s, TrackTable* t, FaceTrackResult* out,
                                      QftResultCallback cb, void* param);
int32_t GroupSeqElement(MHandle h, qfSeq* seq, TrackEngineState* s, TrackCandidate* out);
// Whether a merged group is evidence enough to open a track: a lone hit only waits, except a
// small upright one.
inline bool MayOpenTrack(const TrackCandidate& c, int32_t orientation) {
  return !((orientation == 1) ? (c.count < 2 && c.width > 24) : (c.count < 2));
}
void AssociateOrientationCandidates(MHandle h, TrackTable* t, TrackEngineState* s, int32_t o, FaceTrackResult* out);
void PurifyFaceSeqEle(MHandle h, qfSeq* cand, qfSeq* scratch);
void StoreOrientationCandidates(TrackEngineState* s, int32_t o);
void PushTracksAsRects(MHandle h, TrackTable* t, TrackEngineState* s);
int32_t fpqf_qfSparseDetectObjects_FineScale(MHandle h, TrackTable* t, TrackEngineState* s, FaceTrackResult* out,
                                             qfMemStorage* storage, QftResultCallback cb, void* cbParam,
                                             QftAbortCallback abort, void* abortParam);
int32_t fpqf_qfSparseDetectObjects_TwoScale(MHandle h, TrackTable* t, TrackEngineState* s, FaceTrackResult* out,
                                            qfMemStorage* storage, QftResultCallback cb, void* cbParam,
                                            QftAbortCallback abort, void* abortParam);
int32_t LocalRedetectFace(MHandle h, qfSparseCascade* cascade, TrackTable* t, TrackEngineState* s, int32_t i, int32_t cx,
                          int32_t cy, int32_t size, int32_t mode);
int32_t fpqf_LocalSparseFaceDetect(MHandle h, TrackTable* t, TrackEngineState* s, qfMemStorage* storage,
                                   QftAbortCallback abort, void* abortParam);
void UpdateTracksWithDetections(MHandle h, qfSeq* cand, qfSeq* work, TrackTable* t, TrackEngineState* s);
qfSparseCascade* CascadeOfView(const TrackEngineState* s, int32_t view);
bool FormatInFamily(uint32_t format);

// ---- frame step -----------------------------------------------------------------------------
// Every plane a frame of this format needs is there, plane 0 read with pitch0 and each chroma
// plane with its own pitch, each pitch holding a row of width pixels.
bool FramePlanesHold(const TrackFrame* f, uint32_t format, int32_t width, int32_t pitch0);
int32_t fpqf_DetectAndTrackFrame(MHandle h, TrackTable* t, TrackEngineState* s, FaceTrackResult* out,
                                 QftResultCallback cb, void* cbParam, QftAbortCallback abort, void* abortParam);
int32_t FaceFeatureDetect(MHandle h, TrackEngineHandle* handle, const TrackFrame* frame, FaceTrackResult* result,
                          int32_t orientation, QftResultCallback cb, void* cbParam, QftAbortCallback abort,
                          void* abortParam);
int32_t ZoomInput2Yuv420(TrackFrame* dst, int32_t dstWidth, int32_t dstHeight, int32_t dstPitch, const TrackFrame* src,
                         const TrackFrameInfo* info, int32_t* outWidth, int32_t* outHeight);

}  // namespace nce::track
