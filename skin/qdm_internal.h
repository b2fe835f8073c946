// Skin-mask library internals: the context record, the mask toolkit, the mask builders and
// the per-band filter kernels shared by the filter files.
#pragma once

#include <cstdint>

#include "norvale/dm31.h"
#include "norvale/qdm.h"
#include "norvale/qse.h"

// A mask buffer the context replaced while a view of it may still be in the host's hands.
struct QdmRetiredMask {
  QdmRetiredMask* next;
  uint8_t* data;
  int64_t bytes;
};

struct QdmSkinCtx {
  MHandle hMemMgr;
  uint64_t callerWord;
  QseHandle* qse;     // only with QDM_FLAG_VIDEO
  DM31_THREAD* pool;  // null after an extractor failure: tasks then run on the caller's thread
  uint64_t flags;
  DM31_IMG image;  // last reset, format already mapped
  int64_t multiThread;
  int64_t faceNum;
  int64_t* rolls;
  QVL_RECT* rects;
  OutlineRef* outlines;
  DM31_MASK mask;
  int64_t maskBytes;  // bytes behind mask.pu8Data
  int32_t maskError;  // code of this image's failed mask build, answered again until the next reset
  int32_t maskLent;   // a view of mask.pu8Data was handed out since the buffer became the mask
  QdmRetiredMask* retired;  // replaced buffers views were handed out of, freed at the next reset
  int64_t scale;
  int64_t complexion, ruddy, bronzer, white, black, softenModel, soften, mend, reflector, foundation;
  uint32_t colour;
};

NCE_EXTERN_C_BEGIN

/* ---- mask toolkit */
NCE_API int32_t DM31MaskCreate(MHandle hMemMgr, DM31_MASK* m, int64_t width, int64_t height);
NCE_API void DM31MaskRelease(MHandle hMemMgr, DM31_MASK* m);
NCE_API int32_t DM31MaskCpy(const DM31_MASK* src, DM31_MASK* dst);
NCE_API void DM31MaskSet(DM31_MASK* m, uint8_t value);
NCE_API void DM31RectTrim(QVL_RECT* r, int64_t left, int64_t top, int64_t right, int64_t bottom);
NCE_API QVL_RECT DM31RectUnion(const QVL_RECT* a, const QVL_RECT* b);
NCE_API QVL_RECT DM31RectIntersect(const QVL_RECT* a, const QVL_RECT* b);
NCE_API QVL_RECT DM31MaskValidRect(const DM31_MASK* m, uint8_t value);
NCE_API int64_t DM31CatchEachConnectedMask(MHandle hMemMgr, DM31_MASK* src, DM31_MASK* dst, int64_t* row,
                                           int64_t* sum);
NCE_API void DM31ClearMaskFlag(DM31_MASK* m);
NCE_API void DM31Mask2Img(const DM31_MASK* m, DM31_IMG* img);

/* ---- toolkit members the engine does not call */
typedef int32_t (*DM31_MASKTEST)(uint8_t value, uint8_t testValue);        /* non-zero: the pixel passes */
typedef uint8_t (*DM31_MASKSET)(uint8_t old, uint8_t value, uint8_t* pixel); /* the value to store */
/* Label table entries of DM31MaskColor: parent (a root is its own parent) in bits 13..0, the
 * border flag in bit 14, and in a root's entry the region's pixel count in bits 31..16. */
#define DM31_LABEL_PARENT 0x3FFFu
#define DM31_LABEL_BORDER 0x4000u
#define DM31_LABEL_MAX 16384
typedef struct DM31_MASKCOLOR {
  int64_t i64Labels;  /* labels handed out (1 .. i64Labels) */
  int64_t i64Regions; /* roots among them */
  int32_t i32Code;    /* 0, -2 bad arguments, -102 table full or plane over 65535 pixels */
} DM31_MASKCOLOR;
typedef struct DM31_MASKRGN {
  int64_t i64Label;
  int64_t i64Pixels;
  QVL_RECT rcBox; /* right and bottom exclusive */
} DM31_MASKRGN;
NCE_API int32_t DM31MaskZoomOut(const DM31_MASK* src, DM31_MASK* dst);
NCE_API void DM31MaskRange(DM31_MASK* m);
NCE_API uint64_t DM31MaskLineRange(const uint8_t* line, int64_t n, int64_t threshold);
NCE_API int32_t DM31MaskSub(const DM31_MASK* a, const DM31_MASK* b, DM31_MASK* dst);
NCE_API int32_t DM31MaskDilate(MHandle hMemMgr, const DM31_MASK* src, DM31_MASK* dst, int64_t size);
NCE_API int32_t DM31MaskErode(MHandle hMemMgr, const DM31_MASK* src, DM31_MASK* dst, int64_t size);
NCE_API int32_t DM31MaskErod_Cross(MHandle hMemMgr, const DM31_MASK* src, DM31_MASK* dst, int64_t r);
NCE_API int32_t DM31MaskUnion(const DM31_MASK* a, const DM31_MASK* b, DM31_MASK* dst);
NCE_API void DM31MaskIntersect(const DM31_MASK* a, const DM31_MASK* b, DM31_MASK* dst);
NCE_API uint32_t _DM31UnionFindMerge(uint32_t* table, uint32_t a, uint32_t b);
NCE_API DM31_MASKCOLOR DM31MaskColor(const uint8_t* plane, int64_t width, int64_t height, int64_t pitch,
                                     DM31_MASKTEST test, uint8_t value, uint16_t* labels, uint32_t* table,
                                     int64_t tableSize);
NCE_API int64_t DM31MaskFillBySeed(MHandle hMemMgr, DM31_MASK* m, int64_t x, int64_t y, DM31_MASKTEST test,
                                   uint8_t testValue, DM31_MASKSET set, uint8_t setValue);
NCE_API int64_t DM31MaskFill(DM31_MASK* m, DM31_MASKTEST test, uint8_t testValue, DM31_MASKSET set, uint8_t setValue);
NCE_API int64_t DM31MaskFillBySeed_ScanLine_Spec(DM31_MASK* m, int64_t x, int64_t y, uint8_t from, uint8_t to,
                                                 QVL_POINT* stack, int64_t stackSize);
NCE_API int32_t DM31MaskFill_Spec(DM31_MASK* m, uint8_t from, uint8_t to);
NCE_API void _DM31MaskDrawLine(uint8_t* plane, int64_t pitch, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                               DM31_MASKSET set, uint8_t value);
NCE_API int32_t DM31MaskConvex(DM31_MASK* m, uint8_t value, DM31_MASKSET set);
NCE_API int32_t DM31GetAllConnectRgn(MHandle hMemMgr, const DM31_MASK* m, uint8_t value, DM31_MASKRGN* regions,
                                     int64_t* count);

/* ---- mask builders */
/* Seed list of the colour-seed builder: (x, y) positions, packed Y << 16 | U << 8 | V colours
 * and distance keys, n entries of at most 256. */
typedef struct DM31_SEEDLIST {
  int16_t pos[2 * 256];
  uint32_t colour[256];
  int64_t key[256];
  int64_t n;
} DM31_SEEDLIST;
NCE_API int32_t DM31GenerateSeeds(const DM31_IMG* image, const QVL_RECT* rect, DM31_SEEDLIST* seeds, int64_t margin);
NCE_API uint32_t DM31MidColor(MHandle hMemMgr, const uint32_t* colours, int64_t n);
NCE_API int32_t DM31FilterSeeds(MHandle hMemMgr, uint32_t colour, DM31_SEEDLIST* seeds, int64_t spacing);
NCE_API int32_t DM31MoveFaceMask(MHandle hMemMgr, const DM31_MASK* src, DM31_MASK* dst, const QVL_RECT* rect);
/* Cumulative R, G, B histograms: 3 x 256 counts, red first. */
NCE_API int32_t DM31GetTheRGBHisto(MHandle hMemMgr, const DM31_IMG* image, const QVL_RECT* rect, int64_t* histograms);
NCE_API int32_t DM31FaceRectRGBCumHisto(MHandle hMemMgr, const DM31_IMG* image, const QVL_RECT* rect,
                                        int64_t* histograms);
NCE_API int32_t DM31FaceMaskFromFaceRect(MHandle hMemMgr, const DM31_IMG* image, const QVL_RECT* rects, int64_t count,
                                         const int64_t* rolls, const FaceOutline95* outlines, int64_t sx, int64_t sy,
                                         DM31_MASK* mask);
NCE_API int32_t DM31FaceMaskFromFaceRectEx(MHandle hMemMgr, QseHandle* qse, const DM31_IMG* image,
                                           const QVL_RECT* rects, int64_t count, const int64_t* rolls,
                                           const FaceOutline95* outlines, int64_t sx, int64_t sy, DM31_MASK* mask,
                                           uint64_t flags);
NCE_API int32_t DM31SkinExtractInRects(MHandle hMemMgr, QseHandle* qse, const DM31_IMG* image, const QVL_RECT* rects,
                                       int64_t count, const int64_t* rolls, const FaceOutline95* outlines,
                                       DM31_MASK* mask);
NCE_API void DM31ReduceImage(const DM31_IMG* src, DM31_IMG* dst, int64_t sx, int64_t sy);
/* Seeds: positions as (x, y) pairs, packed colours, keys; n entries. */
NCE_API void DM31SortSeedsByKey(int16_t* pos, uint32_t* colours, int64_t* keys, int64_t n);
/* Marks [minx, maxx) x [miny, maxy) of the four points with 255, clipped to width x height. */
NCE_API int32_t DM31FillPointsBox(const QVL_POINT pts[4], uint8_t* plane, int64_t pitch, int64_t width,
                                  int64_t height);
NCE_API int32_t DM31SmoothMask(MHandle hMemMgr, const DM31_MASK* src, DM31_MASK* dst, int64_t size);
NCE_API int64_t DM31SkinHistoSpread(uint32_t colour, int64_t* histogram, uint64_t weight);
NCE_API int64_t DM31SkinMaskHistoLen(void);
NCE_API int32_t DM31SkinMaskFromFaceMask(MHandle hMemMgr, const DM31_IMG* image, DM31_MASK* faceMask,
                                         int64_t* outHistogram, DM31_MASK* dst, int64_t sx, int64_t sy);
NCE_API int32_t DM31RemoveSmallAreaMask(MHandle hMemMgr, DM31_MASK* m);

/* ---- filters */
NCE_API int32_t DM31CleanByMask(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst);
NCE_API int32_t DM31SkinComplexion(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst);
NCE_API int32_t DM31CurveFromBezier(MHandle hMemMgr, int64_t unused, QVL_POINT p1, QVL_POINT p2, int64_t* table);
NCE_API int32_t DM31MaskUpscale(MHandle hMemMgr, const DM31_MASK* mask, QVL_POINT p0, QVL_POINT p1, int64_t s,
                                DM31_MASK* band);
NCE_API int32_t DM31SkinWhitenByMaskEx(MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst, const DM31_MASK* band,
                                       int64_t W, int64_t R, uint32_t refColour);
NCE_API int32_t DM31SkinFoundationByMaskEx(MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst,
                                           const DM31_MASK* band, int64_t f, uint32_t colour);
NCE_API int32_t DM31SkinBronzerByMaskEx(MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst, const DM31_MASK* band,
                                        int64_t level);
NCE_API int32_t DM31SkinMendByMaskEx(MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst, const DM31_MASK* m,
                                     int64_t s, int64_t L);
NCE_API int32_t DM31ReflectorEffectEx(MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst, const DM31_MASK* m,
                                      int64_t s, int64_t L);
NCE_API int32_t DM31SkinMendByMask(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst);
NCE_API int32_t DM31ReflectorEffect(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst);
NCE_API int32_t DM31SkinBeautyByMask(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst);
NCE_API int32_t DM31SkinBeautyByMaskEx(MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst, const DM31_MASK* mask,
                                       int64_t scale, int64_t W, int64_t R, int64_t f, uint32_t colour);
NCE_API int32_t DM31SkinBeauty_Parallel(DM31_THREAD* pool, MHandle hMemMgr, const DM31_IMG* src, DM31_IMG* dst,
                                        const DM31_MASK* mask, int64_t scale, int64_t W, int64_t f, uint32_t colour);
NCE_API int32_t _EnhanceContrast(int64_t strength, uint8_t* table);
NCE_API void _GetObjNearValue(int64_t target, uint8_t* table, int64_t unused);

NCE_EXTERN_C_END

namespace qdm {

// Memory budget of one soften block or beauty strip, by the image's pixel count.
inline int64_t block_budget(int64_t pixels) {
  if (pixels > 16777216) return 0x1700000;
  if (pixels > 5242880) return 0x1400000;
  if (pixels > 2097152) return 0x400000;
  return 0x380000;
}

// DM31CatchEachConnectedMask that also tells a stack it could not allocate (*rc = -201) from
// no region left (*rc = 0); both answer a count of 0.
int64_t catch_connected(MHandle hMemMgr, DM31_MASK* src, DM31_MASK* dst, int64_t* row, int64_t* sum, int32_t* rc);

// Checks of the filters' public entries: converts both records, -2 / -102 / -101.
int32_t convert_pair(const QDM_IMG* src, const QDM_IMG* dst, DM31_IMG* s, DM31_IMG* d);

// True when the image record has the planes its format needs.
bool image_has_planes(const DM31_IMG& img);

// True when both records describe the same pixels: the same planes with the same pitches.
bool same_pixels(const DM31_IMG& a, const DM31_IMG& b);

// True when a plane of one record may share bytes with a plane of the other.
bool planes_overlap(const DM31_IMG& a, const DM31_IMG& b);

// A dst that shares bytes with src without being it: a filter storing some rows while it
// still loads others (or another worker does) would read what was already stored.
inline bool overlaps_apart(const DM31_IMG& src, const DM31_IMG& dst) {
  return !same_pixels(src, dst) && planes_overlap(src, dst);
}

// Runs f on a copy of src; its code, or that of making the copy.
template <class F>
int32_t on_copy(MHandle hMemMgr, const DM31_IMG& src, F&& f) {
  DM31_IMG copy{};
  int32_t rc = DM31ImgCreate(hMemMgr, &copy, src.u32Format, src.i32Width, src.i32Height);
  if (rc == 0) rc = DM31ImgCpy(&src, &copy);
  if (rc == 0) rc = f(static_cast<const DM31_IMG*>(&copy));
  DM31ImgRelease(hMemMgr, &copy);
  return rc;
}

}  // namespace qdm
