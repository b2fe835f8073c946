// Steps of the feature-point detector, shared by its entry points and the tests.
#pragma once

#include <cstdint>

#include "landmarks/hid_cascade.h"
#include "landmarks/tavrel_core.h"
#include "norvale/qmfb.h"

namespace tvl {

enum : int32_t { QMFB_POINTS = 19 };

// Bytes of a compiled-in model blob, or UINT32_MAX for a blob the library does not know.
uint32_t qmfb_ModelBytes(const uint8_t* blob);

// Upright grey crop of a face (at most 400 pixels on its longer side) from an empty arena of
// hMemMgr; released with TAVREL_qfReleaseImage. Null when it cannot be allocated.
qfImage* qmfb_BuildFaceCrop(MHandle hMemMgr, const QSVL_OFFSCREEN* frame, const QVL_RECT& face, int32_t orient,
                            float* scale);
// The same crop for a face of orientation 2 (turned 90 degrees).
qfImage* qmfb_BuildFaceCropRot90(MHandle hMemMgr, const QSVL_OFFSCREEN* frame, const QVL_RECT& face, float* scale);
// Grey value of frame pixel (X, Y) in one of the accepted formats.
int32_t qmfb_GreyAt(const QSVL_OFFSCREEN* frame, int32_t X, int32_t Y);

// Box layouts of the nose and mouth searches (from the eye centres P0, P7), and the patch of a
// box resized to N columns (a block of hMemMgr; *factor = box width / N). Null for an empty box
// or when memory lacks (then *noMemory, when given, is set).
QVL_RECT qmfb_NoseBox(const QVL_POINT* P, int32_t cw, int32_t ch);
QVL_RECT qmfb_MouthBox(const QVL_POINT* P, int32_t cw, int32_t ch, int32_t extraRows);
qfImage* qmfb_MakeBoxPatch(MHandle hMemMgr, const qfImage* crop, const QVL_RECT& box, int32_t N, double* factor,
                           bool* noMemory = nullptr);

// 0 both when nothing is found and when the search lacked memory; *noMemory, when given, tells
// the two apart.
int32_t qmfb_DetectBestObjects(MHandle hMemMgr, const qfImage* image, const qfImage* mask, qmfbHidCascade* cascade,
                               QVL_RECT out[2], int32_t mode, bool* noMemory = nullptr);
void qmfb_DarkBarResponse(const qfImage* src, qfImage* dst, qfMemManager* arena, int32_t r);
void qmfb_ThresholdTopPercent(const qfImage* src, qfImage* dst, qfMemManager* arena);
int32_t qmfb_LocateNoseAndMouth(MHandle hMemMgr, const QmfbModels* models, const qfImage* crop, QVL_POINT* pts,
                                int32_t extraRows, QMFB_FNPROGRESS progress, void* user, int32_t total);

void qmfb_MinMaxLoc32f(const qfImage* img, const QVL_RECT* rect, double* mn, double* mx, QVL_POINT* minLoc);
void qmfb_WeightedCentroid32f(const qfImage* img, const QVL_RECT& rect, QVL_POINT* out);
void qmfb_RefineEyeCornersAndBrows(MHandle hMemMgr, QVL_POINT* pts, const qfImage* crop);

int32_t qmfb_LocateChinAndContour(MHandle hMemMgr, const uint8_t* copy, int32_t cols, int32_t rows, int32_t bpp,
                                  uint32_t format, const QVL_RECT& region, QVL_POINT* pts, QMFB_FNPROGRESS progress,
                                  void* user, int32_t total);
void qmfb_GradientXY16s(const int16_t* src, int16_t* gx, int16_t* gy, int32_t w, int32_t h, int32_t s);
int32_t qmfb_RadialEdge(int32_t w, int32_t h, int32_t cx, int32_t cy, const int16_t* gx, const int16_t* gy,
                        int16_t* out);
// Radial edges of the chroma and luma gradients of a w x h map (centre (cx, cy)), the luma ones
// rescaled to the chroma range where they are larger; the luma map is taken from arena, or from
// hMemMgr without one. QMFB_OK, QMFB_ERR_INVALID_PARAM or QMFB_ERR_NO_MEMORY.
int32_t qmfb_CombineRadialEdges(MHandle hMemMgr, const int16_t* cgx, const int16_t* cgy, const int16_t* lgx,
                                const int16_t* lgy, int16_t* out, int32_t cx, int32_t cy, int32_t w, int32_t h,
                                qfMemManager* arena);
// Stage-2 colour copy of cols x rows pixels (cols even; rows padded to 4 bytes, in the copy
// layout of the frame's format) resampled from the frame region g at a 16.16 step, upright for
// orient 2 to 4.
void qmfb_FillStage2Copy(const QSVL_OFFSCREEN* frame, const QVL_RECT& g, int32_t orient, int64_t step, int32_t cols,
                         int32_t rows, uint8_t* copy);
// A frame point turned into that copy (clamped into it) and a copy point turned back to the
// frame (unclamped): the inverses of the fill's sampling positions.
QVL_POINT qmfb_Stage2PointIn(const QVL_RECT& g, int32_t orient, int64_t step, int32_t cols, int32_t rows, QVL_POINT p);
QVL_POINT qmfb_Stage2PointOut(const QVL_RECT& g, int32_t orient, int64_t step, QVL_POINT q);
// Three channels of a rectangle (bounds included; null = the whole copy) of a copy of cols x rows
// pixels of bpp bits, rows padded to 4 bytes, as a new zeroed image in arena: grey (any bpp),
// Y U V of packed pairs (16 bits), Y Cr Cb of B,G,R or 5-6-5 (24 or 16 bits). Null when the bits
// per pixel do not suit, the rectangle leaves the copy, or the arena is full.
qfImage* qmfb_ExtractRegionGray(const uint8_t* copy, int32_t cols, int32_t rows, int32_t bpp, const QVL_RECT* rect,
                                qfMemManager* arena);
qfImage* qmfb_ExtractRegionYUYV(const uint8_t* copy, int32_t cols, int32_t rows, int32_t bpp, const QVL_RECT* rect,
                                qfMemManager* arena);
qfImage* qmfb_ExtractRegionUYVY(const uint8_t* copy, int32_t cols, int32_t rows, int32_t bpp, const QVL_RECT* rect,
                                qfMemManager* arena);
qfImage* qmfb_ExtractRegionRGB(const uint8_t* copy, int32_t cols, int32_t rows, int32_t bpp, const QVL_RECT* rect,
                               qfMemManager* arena);

// Shared stage-1 road of QMFB_FeatureDetect and DetectFaceAndFeature: eye centres, nose and
// mouth, corners and brows, all in crop pixels. Returns 0, 2, 4 or 6.
int32_t qmfb_Stage1(MHandle hMemMgr, const QmfbModels* models, const qfImage* crop, QVL_POINT* pts,
                    QMFB_FNPROGRESS progress, void* user, int32_t total, bool* eyesLocated);

}  // namespace tvl
