// Records behind the reshaping handle, shared by the driver, region builder and warps.
#pragma once

#include <cstdint>

#include "norvale/knt.h"

namespace nce::reshape {

struct KntModelState;
using KntUpdateFn = void (*)(int64_t r2, int64_t* x, int64_t* y, const KntModelState* model);

// Radial warp state (slender face and eye bubble).
struct KntModelState {
  int64_t strengthA;
  int64_t strengthB;
  int64_t stepX;
  int64_t stepY;
  int64_t invX;
  int64_t invY;
  int64_t srcWidth;
  int64_t srcHeight;
  int64_t mirror;
  QVL_RECT face;
  int64_t orient;
  QVL_POINT pts[12];
  KntUpdateFn update;
};

struct KntPointPair {
  int32_t sx, sy;  // content found here ...
  int32_t dx, dy;  // ... moves here
  KntPointPair* next;
};

struct KntLinePair {
  QVL_POINT src[2];  // P', Q'
  QVL_POINT dst[2];  // P, Q
  KntLinePair* next;
};

struct KntExpRegion {
  QVL_RECT rect;
  KntPointPair* points;
  KntLinePair* lines;
  KntExpRegion* next;
};

// The points of one face while its regions are built: the feature points P0..P23, then the
// scratch block S0..S11 that P0..P11 are taken from.
struct KntWorkPoints {
  QVL_POINT P[24];
  QVL_POINT S[12];
};

struct KntFaceParams {
  QVL_POINT* points;  // KntWorkPoints::P, while the regions are built
  int64_t count;
  int64_t eyeToMouth;  // D
  int64_t r0, r1;      // 0.3 D, rounded
  int64_t mouthWidth, leftEyeWidth, rightEyeWidth, leftBrowWidth, rightBrowWidth;
  QVL_RECT face;
  KntExpRegion* regions;
  int64_t levelFactor;  // level / 50 in Q15
};

struct KntTransformState {
  int64_t left, top, right, bottom;          // pixels
  int64_t leftQ, topQ, rightQ, bottomQ;      // Q15
  int64_t widthQ, heightQ;                   // Q15 (the whole frame for the nose)
  int64_t level;
  int64_t noseWidth;
  int64_t workWidth, workHeight;
  int64_t format;
  int64_t dstOffX, dstOffY;
  int64_t dstWidth, dstHeight;
  uint8_t* src0; int64_t srcPitch0; uint8_t* src1; uint8_t* src2; int64_t srcPitch1; int64_t srcPitch2;
  uint8_t* dst0; int64_t dstPitch0; uint8_t* dst1; uint8_t* dst2; int64_t dstPitch1; int64_t dstPitch2;
};

}  // namespace nce::reshape

struct KntContext {
  MHandle hMemMgr;
  int64_t frameWidth;
  int64_t frameHeight;
  int64_t frameFormat;
  int64_t quality;
  int64_t mode;
  int64_t levelA;
  int64_t levelB;
  KntRegionList* regions;
  int64_t frameAngle;
  int64_t roll;
  int64_t workWidth;
  int64_t workHeight;
  nce::reshape::KntModelState* model;
  nce::reshape::KntFaceParams* face;
  nce::reshape::KntTransformState* transform;
};

namespace nce::reshape {

// Slender face on one face-region view: in place, or into dst when one is given.
int32_t run_slender(KntContext* ctx, QSVL_OFFSCREEN* view, QSVL_OFFSCREEN* dst, int64_t level);

// Writes the Q15 steps of a w x h view and their reciprocals into the model.
void knt_set_steps(KntModelState* m, int64_t w, int64_t h);

// Progress of a long warp: percent done and the caller's word; a non-zero answer cancels.
using KntProgressFn = int32_t (*)(int64_t percent, int64_t user);

// Radial model runner: sets the view's steps in the model, then warps src by format and kind
// (1 slender face, 2 eye bubble; RGB views take the generic path through the model's update
// callback). A null dst means in place; the bubble and the generic path need one (else 2).
int32_t kntCallForModel(MHandle mem, KntModelState* model, const QVL_RECT* region, QSVL_OFFSCREEN* src,
                        QSVL_OFFSCREEN* dst, int64_t bpp, int64_t kind, int64_t quality, int64_t level,
                        uint32_t format);
// Slender-face drivers: rows from the centre outwards with their mirror rows; null dst = in place.
// byteOrder 0 for 0x501, 1 for 0x506. range carries the progress percent's low (bits 15..0) and
// high (bits above) end.
int32_t kntDistortSlimface_YUVChunky(MHandle mem, KntModelState* model, uint8_t* src, int64_t w, int64_t h,
                                     int64_t srcPitch, uint8_t* dst, int64_t dstPitch, int64_t code,
                                     int64_t byteOrder, KntProgressFn progress, int64_t user, int64_t range);
int32_t kntDistortSlimface_YUVPlanar(MHandle mem, KntModelState* model, uint8_t* srcY, int64_t srcPitchY,
                                     uint8_t* srcU, uint8_t* srcV, int64_t srcPitchC, int64_t w, int64_t h,
                                     uint32_t format, uint8_t* dstY, int64_t dstPitchY, uint8_t* dstU,
                                     uint8_t* dstV, int64_t dstPitchC, int64_t code, KntProgressFn progress,
                                     int64_t user, int64_t range);
int32_t kntDistortSlimface_YUV_LP(MHandle mem, KntModelState* model, const QVL_RECT* region, uint8_t* srcY,
                                  int64_t srcPitchY, uint8_t* srcC, int64_t srcPitchC, int64_t w, int64_t h,
                                  uint32_t format, uint8_t* dstY, int64_t dstPitchY, uint8_t* dstC,
                                  int64_t dstPitchC, int64_t code, int64_t quality);
// Eye bubble of src into dst (same size and layout); false for a view without a YUV layout.
bool knt_bubble(const QSVL_OFFSCREEN& src, const QSVL_OFFSCREEN& dst, const KntModelState& model);
// Both eyes of the face-region view whose frame rectangle is face.
int32_t run_eyes(KntContext* ctx, QSVL_OFFSCREEN* view, const QVL_RECT& face, int64_t level);
// Face region and eye rectangles from the model's face box.
void kntGetDistortRegion(int64_t workW, int64_t workH, int64_t slender, int64_t eye, KntModelState* m,
                         QVL_RECT* rects, int64_t* count);
// Luma edge sharpening of a warped eye block (src) into the eye view (dst), same size and format.
void kntSharpenEdge(float strength, const QSVL_OFFSCREEN& src, const QSVL_OFFSCREEN& dst);
// Radial models: centre and inverse mapping (normalised Q15) of the sharp chin and the eye bubble.
void kntInitSharpChin(int64_t level, KntModelState* m);
void kntGetCenterSharpChin(int64_t* x, int64_t* y, const KntModelState* m);
void kntUpdateValueSharpChin(int64_t r2, int64_t* x, int64_t* y, const KntModelState* m);
void kntInitBubble(int64_t level, KntModelState* m);
void kntGetCenterBubble(int64_t* x, int64_t* y);
void kntUpdateValueBubble(int64_t r2, int64_t* x, int64_t* y, const KntModelState* m);
void kntEyeRectFromCorners(const QVL_POINT& a, const QVL_POINT& b, int64_t out[4]);
void kntCalcBubbleRect(QVL_POINT* lo, QVL_POINT* li, QVL_POINT* ri, QVL_POINT* ro, int64_t level, int64_t left[4],
                       int64_t right[4]);

// Expression regions (smile, cheek lift, nose).
void kntInitFaceParams(KntFaceParams* fp, int64_t count, QVL_POINT* pts, int64_t level, const QVL_RECT& face);
int32_t kntGetExpression(MHandle mem, KntFaceParams* fp, int64_t mode, const bool groupValid[3]);
void kntReleaseExpRegion(MHandle mem, KntFaceParams* fp);
// Puts a new pair first in the list (0, or 4 when it cannot be allocated); puts a region last.
int32_t kntAddPointPair(MHandle mem, KntPointPair** head, QVL_POINT src, QVL_POINT dst);
void kntAppendExpRegion(KntExpRegion** head, KntExpRegion* region);
void kntInitTransform(KntTransformState* ts, const QSVL_OFFSCREEN* view, const QSVL_OFFSCREEN* dst, int64_t offX,
                      int64_t offY);
// As kntInitTransform, with the frame's size (Q15) in place of the view's.
void kntInitTransformForNose(KntTransformState* ts, const QSVL_OFFSCREEN* view, const QSVL_OFFSCREEN* dst,
                             int64_t offX, int64_t offY, int64_t frameW, int64_t frameH);
int32_t kntDoTransform(MHandle mem, KntTransformState* ts, const KntExpRegion* region);
void kntCalcWarpVector(const KntTransformState* ts, const struct PreparedPoint* pts, const struct PreparedLine* lines,
                       int64_t* outX, int64_t* outY, int64_t x, int64_t y);
// The highlight of the driver: 1 done (or nothing to paint), 0 when its masks cannot be had.
int32_t kntDoNoseHighlightNew(MHandle mem, KntTransformState* ts, const KntExpRegion* region, int64_t roll);
// The same highlight without a roll on the region's rectangle: 1 done, 0 out of memory, 3 format.
int32_t kntDoNoseHighlight(MHandle mem, KntTransformState* ts, const KntExpRegion* region);

// Rotation of rectangles and points into the frame of the image turned by deg degrees.
int32_t kntRoundToInt(float v);
void kntRotateFaceFeatures(int64_t w, int64_t h, QVL_RECT* rects, int64_t nRects, int64_t deg, QVL_POINT* pts,
                           int64_t nPts, int64_t* outW, int64_t* outH);
void kntRotateFaceFeaturesForNose(int64_t w, int64_t h, QVL_RECT* rects, int64_t nRects, int64_t deg, QVL_POINT* pts,
                                  int64_t nPts, bool q15, int64_t* outW, int64_t* outH);

// Bytes per pixel step of views and copies.
int64_t knt_bpp(uint32_t format);
bool knt_format_known(uint32_t format);
// kntFillOffscnData, kntCopyOffscnData, kntCloneOffscnData and kntMemCopy2D: norvale/knt.h.

}  // namespace nce::reshape
