/* Face-matting library qfvideomskd: image, mask and face records handed in by the skin-mask
 * builder, and the exported members of the matting pipeline (planes, histograms, colour
 * models, fills, graph cut, max flow, labelling, masks, numeric functions). */
#ifndef NORVALE_VMSKD_H
#define NORVALE_VMSKD_H

#include <stddef.h>
#include <stdint.h>
#include "norvale/qvl_types.h"

NCE_EXTERN_C_BEGIN

/* Result codes (0 is success). */
enum VmskdCode {
  VMSKD_OK = 0,
  VMSKD_ERR_CREATE = -1,
  VMSKD_ERR_ARG = -2,
  VMSKD_ERR_MEMORY = -201,
  VMSKD_ERR_MASK_SIZE = -202,
  VMSKD_ERR_DEGENERATE_FACE = -4000,
  VMSKD_ERR_ZERO_SCALE = -4001,
  VMSKD_ERR_VALUE = -4002,
  VMSKD_ERR_NULL = -4003,
  VMSKD_ERR_FORMAT = -4004,
  VMSKD_ERR_NO_FACE = -4005,
  VMSKD_ERR_GRAPH_SIZE = -4007,
  VMSKD_ERR_FACE_COUNT = -4008,
  VMSKD_ERR_CALLER_MASK = -4009,
  VMSKD_ERR_NO_RECTS = -4010,
  VMSKD_ERR_FACE_SMALL = -4012,
  VMSKD_ERR_NO_SEED = -1001
};

/* VMSKD_FMT_* pixel formats. */
enum VmskdFormat {
  VMSKD_FMT_BGR = 16,
  VMSKD_FMT_YUV = 32,
  VMSKD_FMT_YUYV = 33,
  VMSKD_FMT_YUV420VU = 48,
  VMSKD_FMT_YUV420LP = 49,
  VMSKD_FMT_YUV420Planar = 50,
  VMSKD_FMT_YUV422LP = 64,
  VMSKD_FMT_YUV422Planar = 65
};

typedef struct VmskdImage {
  uint64_t format;
  int32_t width;
  int32_t height;
  uint8_t* plane[4];
  int32_t pitch[4];
} VmskdImage;

/* Byte mask; the rectangle is in the mask's own pixels, right and bottom exclusive. */
typedef struct VmskdMask {
  uint8_t* data;
  int32_t pitch;
  int32_t width;
  int32_t height;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} VmskdMask;

typedef struct VmskdOutline {
  QVL_POINT* points;
  int32_t count; /* 4, 16 or 95; 0 for none */
} VmskdOutline;

typedef struct VmskdFaceList {
  QVL_RECT* rects;
  int64_t* rolls;          /* degrees; null reads as all 0 */
  VmskdOutline* outlines;  /* may be null */
  int64_t count;
} VmskdFaceList;

/* Plane matrix: rows[y] = data + y * pitch; data zero-filled at creation. */
typedef struct VmskdPlane {
  int64_t width;
  int64_t height;
  int64_t pitch;
  int64_t size;
  int64_t channels;
  int64_t depth;
  uint8_t* data;
  uint8_t** rows;
} VmskdPlane;

/* 3-D colour histogram; bin (k0, k1, k2) at (k0 * bins1 + k1) * bins2 + k2. */
typedef struct VmskdHist3 {
  int64_t bins0;
  int64_t bins1;
  int64_t bins2;
  int64_t total; /* samples (plain builders) or peak (trilinear builders) */
  int64_t* counts;
} VmskdHist3;

/* Two-class histogram with n bins per component. */
typedef struct VmskdHist2 {
  int64_t bins;
  int64_t fgTotal;
  int64_t bgTotal;
  int64_t* fgCounts;
  int64_t* bgCounts;
} VmskdHist2;

/* One face in crop pixels. */
typedef struct VmskdFace {
  QVL_RECT rect;
  int64_t roll;
  int64_t count;
  QVL_POINT* points;
} VmskdFace;

typedef struct VmskdRegion {
  uint32_t label;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  int32_t area;
  int32_t cx;
  int32_t cy;
} VmskdRegion;

typedef struct VmskdGauss {
  int64_t mean0;
  int64_t mean1;
  int64_t mean2;
  int64_t var0;
  int64_t var1;
  int64_t var2;
} VmskdGauss;

/* Max-flow graph on index arrays. */
typedef struct FgraphNode {
  int32_t first;
  int32_t parent; /* arc to the parent, -1 free, -2 terminal, -3 orphan */
  int32_t next;   /* active-queue link; -1 not queued; the last node links to itself */
  uint32_t dist;
  int64_t residual; /* source residual minus sink residual */
  uint32_t ts;
  uint32_t flags;   /* bit 0: in the sink tree */
} FgraphNode;

typedef struct FgraphArc {
  uint32_t head;
  int32_t next;
  int32_t sister;
  int64_t residual;
} FgraphArc;

typedef struct FgraphCell {
  int64_t node;
  struct FgraphCell* next;
} FgraphCell;

typedef struct Fgraph {
  uint32_t nodeCount;
  uint32_t arcCount;
  FgraphNode* nodes;
  FgraphArc* arcs;
  uint32_t nodeMax;
  uint32_t arcMax;
  int32_t queueFirst1;
  int32_t queueLast1;
  int32_t queueFirst0;
  int32_t queueLast0;
  int32_t time;
  int64_t flow;
  FgraphCell* orphanFirst;
  FgraphCell* orphanLast;
  FgraphCell* freeCells;
  FgraphCell* cellBlocks;
} Fgraph;

#define VMSKD_MAX_GRAPH_NODES 614400

/* Matting maths tables (the functions live in the library's own namespace, see
 * matting/vmskd_math.h, so that their short names cannot clash across subsystems). */
extern NCE_API const uint16_t g_VMSKD_wSIN1024[361];
extern NCE_API const uint16_t g_VMSKD_wCOS1024[361];
extern NCE_API const double g_VMSKD_dLN4096[4097];

/* Colour converters (full-range BT.601, Q15); the arithmetic and edge coverage of the
 * retouching core's converters. */
NCE_API void qfvideomskd_RGB2YUV(uint32_t rgb, uint32_t* yuv);
NCE_API void qfvideomskd_YUV2RGB(uint32_t yuv, uint32_t* rgb);
NCE_API void qfvideomskd_RGB2Y(uint8_t r, uint8_t g, uint8_t b, uint8_t* y);
/* Chunky to chunky: (src, srcPitch in bytes, dst, dstPitch in bytes, width, height). */
#define VMSKD_CONV_CC(name) \
  NCE_API void name(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height);
/* Planar or semi-planar source to chunky BGR, and chunky BGR to planar or semi-planar. */
#define VMSKD_CONV_PC(name)                                                                                 \
  NCE_API void name(uint8_t* const* srcPlanes, const int32_t* srcPitches, uint8_t* dst, int32_t dstPitch, \
                    uint32_t width, uint32_t height);
#define VMSKD_CONV_CP(name)                                                                                      \
  NCE_API void name(const uint8_t* src, int32_t srcPitch, uint8_t* const* dstPlanes, const int32_t* dstPitches, \
                    uint32_t width, uint32_t height);
VMSKD_CONV_CC(qfvideomskd_YUVIMG2BGR)
VMSKD_CONV_CC(qfvideomskd_BGRIMG2YUV)
VMSKD_CONV_CC(qfvideomskd_BGRIMG2RGB565)
VMSKD_CONV_CC(qfvideomskd_RGBIMG2RGB565)
VMSKD_CONV_CC(qfvideomskd_RGB565IMG2BGR)
VMSKD_CONV_CC(qfvideomskd_BGRIMG2Y)
VMSKD_CONV_CC(qfvideomskd_BGRIMG2UYVY)
VMSKD_CONV_CC(qfvideomskd_BGRIMG2YUYV)
VMSKD_CONV_CC(qfvideomskd_BGRIMG2Y1VY0U)
VMSKD_CONV_CC(qfvideomskd_BGRIMG2YYUV)
VMSKD_CONV_CC(qfvideomskd_UYVYIMG2BGR)
VMSKD_CONV_CC(qfvideomskd_YUYVIMG2BGR)
VMSKD_CONV_CC(qfvideomskd_Y1VY0UIMG2BGR)
VMSKD_CONV_CC(qfvideomskd_YYUVIMG2BGR)
VMSKD_CONV_CC(qfvideomskd_BGRIMG2Y8U4V4)
VMSKD_CONV_CC(qfvideomskd_Y8U4V4IMG2BGR)
VMSKD_CONV_CC(qfvideomskd_BGRIMG2RGB)
VMSKD_CONV_CC(qfvideomskd_RGBIMG2BGR)
VMSKD_CONV_CP(qfvideomskd_BGRIMG2YUV420LP)
VMSKD_CONV_PC(qfvideomskd_YUV420LPIMG2BGR)
VMSKD_CONV_CP(qfvideomskd_BGRIMG2YUV420VU)
VMSKD_CONV_PC(qfvideomskd_YUV420VUIMG2BGR)
VMSKD_CONV_CP(qfvideomskd_BGRIMG2YUV422LP)
VMSKD_CONV_PC(qfvideomskd_YUV422LPIMG2BGR)
VMSKD_CONV_CP(qfvideomskd_BGRIMG2YUV444Planar)
VMSKD_CONV_PC(qfvideomskd_YUV444PlanarIMG2BGR)
VMSKD_CONV_CP(qfvideomskd_BGRIMG2YUV422Planar)
VMSKD_CONV_PC(qfvideomskd_YUV422PlanarIMG2BGR)
VMSKD_CONV_CP(qfvideomskd_BGRIMG2YUV420Planar)
VMSKD_CONV_PC(qfvideomskd_YUV420PlanarIMG2BGR)
#undef VMSKD_CONV_CC
#undef VMSKD_CONV_PC
#undef VMSKD_CONV_CP

/* Planes. */
NCE_API VmskdPlane* qfvideomskd_CreateImg(MHandle hMemMgr, int64_t width, int64_t height, int64_t depth,
                                          int64_t channels);
NCE_API void qfvideomskd_ReleaseImg(MHandle hMemMgr, VmskdPlane** ppPlane);
NCE_API void qfvideomskd_U1to_I32(const VmskdPlane* src, VmskdPlane* dst);
NCE_API void qfvideomskd_I32to_U1(const VmskdPlane* src, VmskdPlane* dst);
NCE_API int32_t qfvideomskd_MskBound(const VmskdMask* mask, uint8_t threshold, QVL_RECT* out);
NCE_API int32_t qfvideomskd_CloseOperation3(MHandle hMemMgr, VmskdPlane* plane, int64_t r);
NCE_API int32_t qfvideomskd_Erosion_cross(MHandle hMemMgr, VmskdPlane* plane, int64_t r);
NCE_API int32_t qfvideomskd_Dilate_cross(MHandle hMemMgr, VmskdPlane* plane, int64_t r);
NCE_API int32_t qfvideomskd_AverageFilter_Fast(MHandle hMemMgr, VmskdPlane* plane, int64_t r);
NCE_API int32_t qfvideomskd_SmoothBinaryImg(MHandle hMemMgr, VmskdPlane* plane, int64_t r, int64_t rounds,
                                            int64_t low, int64_t high);

/* Images, masks, face lists. */
NCE_API int32_t qfvideomskd_HistCreate(MHandle hMemMgr, VmskdHist3* hist);
NCE_API void qfvideomskd_HistRelease(MHandle hMemMgr, VmskdHist3* hist);
NCE_API int32_t qfvideomskd_Hist_YUYV_TriLinear(const VmskdImage* img, const VmskdPlane* mask, uint8_t fg,
                                                uint8_t bg, VmskdHist3* fgHist, VmskdHist3* bgHist);
NCE_API int32_t qfvideomskd_Hist_YUYV(const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg,
                                      VmskdHist3* fgHist, VmskdHist3* bgHist);
NCE_API int32_t qfvideomskd_Histo_BGR_TriLinear(const VmskdImage* img, const VmskdPlane* mask, uint8_t fg,
                                                uint8_t bg, VmskdHist3* fgHist, VmskdHist3* bgHist);
NCE_API int32_t qfvideomskd_Histo_BGR(const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg,
                                      VmskdHist3* fgHist, VmskdHist3* bgHist);
NCE_API int32_t qfvideomskd_CalcHistogram(const VmskdImage* img, const VmskdPlane* mask, uint8_t fg, uint8_t bg,
                                          VmskdHist3* fgHist, VmskdHist3* bgHist);
NCE_API int32_t qfvideomskd_ImgCreate(MHandle hMemMgr, VmskdImage* img, uint64_t format, int64_t width,
                                      int64_t height);
NCE_API void qfvideomskd_ImgRelease(MHandle hMemMgr, VmskdImage* img);
NCE_API int32_t qfvideomskd_ImgCpy(const VmskdImage* src, VmskdImage* dst);
NCE_API int32_t qfvideomskd_ImgZoomOut(const VmskdImage* src, VmskdImage* dst);
NCE_API int32_t qfvideomskd_ImgZoomOut_SimpleIntegr(MHandle hMemMgr, const VmskdImage* src, VmskdImage* dst,
                                                    int64_t fx, int64_t fy);
NCE_API int32_t qfvideomskd_ImgZoomOut_Simple(MHandle hMemMgr, const VmskdImage* src, VmskdImage* dst);
NCE_API int32_t qfvideomskd_ImgLocRect(MHandle hMemMgr, const VmskdImage* src, const QVL_RECT* rect,
                                       VmskdImage* dst);
NCE_API int32_t qfvideomskd_ImgLocZoom(MHandle hMemMgr, const VmskdImage* src, const QVL_RECT* rect,
                                       VmskdImage* dst, float factor);
NCE_API int32_t qfvideomskd_ImgTrans(const VmskdImage* src, VmskdImage* dst);
NCE_API int32_t qfvideomskd_MskCreate(MHandle hMemMgr, VmskdMask* mask, int64_t width, int64_t height);
NCE_API int32_t qfvideomskd_MskCpy(MHandle hMemMgr, const VmskdMask* src, VmskdMask* dst);
NCE_API void qfvideomskd_MskRelease(MHandle hMemMgr, VmskdMask* mask);
NCE_API int32_t qfvideomskd_FaceinfoCpy(MHandle hMemMgr, const VmskdFaceList* src, VmskdFaceList* dst);
NCE_API int32_t qfvideomskd_FaceinfoResize(MHandle hMemMgr, const VmskdFaceList* src, VmskdFaceList* dst,
                                           float sx, float sy);
NCE_API void qfvideomskd_FaceinfoRelease(MHandle hMemMgr, VmskdFaceList* list);
NCE_API int32_t qfvideomskd_FaceinfoAdjust(VmskdFaceList* list, int64_t width, int64_t height);
NCE_API int32_t qfvideomskd_TransformRect(const QVL_RECT* src, QVL_RECT* dst, int64_t width, int64_t height,
                                          int64_t ox, int64_t oy, float scale);

/* Blocks of one channel of a 4:2:0 semi-planar image; the rectangle is in luma pixels for
 * channel 0 and in chroma pairs for channels 1 and 2. */
typedef struct VmskdBlock {
  int64_t width;
  int64_t height;
  int64_t pitch;
  uint8_t* data;
  QVL_RECT rect;
} VmskdBlock;
NCE_API int32_t qfvideomskd_BlockCreate(MHandle hMemMgr, VmskdBlock* block, const QVL_RECT* rect);
NCE_API void qfvideomskd_BlockRelease(MHandle hMemMgr, VmskdBlock* block);
/* toBlock non-zero copies image to block, 0 block to image. */
NCE_API int32_t qfvideomskd_UpdateBlock(VmskdImage* img, VmskdBlock* block, int64_t channel, int64_t toBlock);
NCE_API int32_t qfvideomskd_BlockZoomOut_Simple(const VmskdBlock* src, VmskdBlock* dst);
NCE_API int32_t qfvideomskd_ImgResizeLoc(const VmskdImage* src, const QVL_POINT* topLeft, const QVL_POINT* bottomRight,
                                         VmskdImage* dst);
/* dst: a zeroed record; it becomes a BGR image of the source's size / factor. */
NCE_API int32_t qfvideomskd_ImgDownSapling(MHandle hMemMgr, int64_t factor, const VmskdImage* src, VmskdImage* dst);

/* Mask toolkit and memory forwarders. */
NCE_API int32_t qfvideomskd_MaskCreate(MHandle hMemMgr, VmskdMask* mask, int64_t width, int64_t height);
NCE_API void qfvideomskd_MaskRelease(MHandle hMemMgr, VmskdMask* mask);
NCE_API int32_t qfvideomskd_MaskCpy(const VmskdMask* src, VmskdMask* dst);
NCE_API void qfvideomskd_MaskSet(VmskdMask* mask, uint8_t value);
NCE_API void qfvideomskd_MaskSub(const VmskdMask* a, const VmskdMask* b, VmskdMask* dst);
NCE_API int64_t qfvideomskd_MaskCenter(const VmskdMask* mask, uint8_t threshold);
NCE_API int32_t qfvideomskd_MaskClose_Cross(MHandle hMemMgr, VmskdMask* mask, int64_t r);
NCE_API uint64_t qfvideomskd_JMemLength(uint64_t n);
NCE_API void qfvideomskd_JMemCpy(void* dst, const void* src, uint64_t n);
NCE_API void qfvideomskd_JImgMemCpy(void* dst, int64_t dstPitch, const void* src, int64_t srcPitch,
                                    int64_t rowBytes, int64_t rows);
NCE_API void* qfvideomskd_JMemAlloc(MHandle hMemMgr, uint64_t n);
NCE_API void qfvideomskd_JMemFree(MHandle hMemMgr, void* p);
NCE_API void* qfvideomskd_JMemSet(void* p, uint8_t value, uint64_t n);

/* Rest of the mask toolkit. A test callback answers non-zero when the pixel passes (null: the
 * pixel equals the value); a set callback answers the new value for (old value, value, pixel). */
typedef int32_t (*VmskdMaskTest)(uint8_t pixel, uint8_t value);
typedef uint8_t (*VmskdMaskSet)(uint8_t oldValue, uint8_t value, uint8_t* pixel);
#define VMSKD_COLOR_MAX_LABELS 16384
#define VMSKD_COLOR_BORDER_LABEL 0x4000u      /* in a label: its region touches the border */
#define VMSKD_COLOR_BORDER_COUNT 0x80000000u  /* in a table entry: the same, beside the count */
/* labels: number of regions (-1 when the table ran full, -2 bad arguments); pixels: count of
 * pixels that passed. */
typedef struct VmskdColorRecord {
  int32_t labels;
  int32_t pixels;
} VmskdColorRecord;
NCE_API void qfvideomskd_RectTrim(QVL_RECT* r, int64_t left, int64_t top, int64_t right, int64_t bottom);
NCE_API QVL_RECT qfvideomskd_RectUnion(const QVL_RECT* a, const QVL_RECT* b);
NCE_API QVL_RECT qfvideomskd_RectIntersect(const QVL_RECT* a, const QVL_RECT* b);
NCE_API int32_t qfvideomskd_MaskZoomOut(const VmskdMask* src, VmskdMask* dst);
NCE_API void qfvideomskd_MaskRange(VmskdMask* mask);
NCE_API QVL_RECT qfvideomskd_MaskValidRect(const VmskdMask* mask, uint8_t value);
NCE_API uint64_t qfvideomskd_MaskLineRange(const uint8_t* line, int64_t n, int64_t threshold);
NCE_API int32_t qfvideomskd_MaskDilate(MHandle hMemMgr, const VmskdMask* src, VmskdMask* dst, int64_t size);
NCE_API int32_t qfvideomskd_MaskErode(MHandle hMemMgr, const VmskdMask* src, VmskdMask* dst, int64_t size);
NCE_API int32_t qfvideomskd_MaskErod_Cross(MHandle hMemMgr, const VmskdMask* src, VmskdMask* dst, int64_t r);
NCE_API int32_t qfvideomskd_MaskUnion(const VmskdMask* a, const VmskdMask* b, VmskdMask* dst);
NCE_API int32_t qfvideomskd_MaskIntersect(const VmskdMask* a, const VmskdMask* b, VmskdMask* dst);
NCE_API int32_t qfvideomskd_MaskOffset(MHandle hMemMgr, VmskdMask* mask, int64_t dx, int64_t dy);
/* labels: width x height entries, final label in bits 13..0 plus the border bit; table: after
 * the call, entry k (1..labels) holds label k's pixel count plus the border bit. */
NCE_API VmskdColorRecord qfvideomskd_MaskColor(const uint8_t* plane, int64_t width, int64_t height, int64_t pitch,
                                               VmskdMaskTest test, uint8_t value, uint16_t* labels, uint32_t* table,
                                               int64_t tableSize);
NCE_API int64_t qfvideomskd_MaskFillBySeed(MHandle hMemMgr, VmskdMask* mask, int64_t x, int64_t y, VmskdMaskTest test,
                                           uint8_t testValue, VmskdMaskSet set, uint8_t setValue);
NCE_API int64_t qfvideomskd_MaskFill(VmskdMask* mask, VmskdMaskTest test, uint8_t testValue, VmskdMaskSet set,
                                     uint8_t setValue);
/* Draws the hull of the pixels equal to value inside the rectangle; answers the vertex count. */
NCE_API int32_t qfvideomskd_MaskConvex(MHandle hMemMgr, VmskdMask* mask, uint8_t value, uint8_t drawValue,
                                       VmskdMaskSet set);
NCE_API int64_t qfvideomskd_MaskFillBySeed_ScanLine_Spec(VmskdMask* mask, int64_t x, int64_t y, uint8_t from,
                                                         uint8_t to, QVL_POINT* stack, int64_t stackSize);
NCE_API int32_t qfvideomskd_MaskFill_Spec(VmskdMask* mask, uint8_t from, uint8_t to);
/* Regions (label, inclusive box, area, centre) in an array from MMemAlloc that the caller frees. */
NCE_API int32_t qfvideomskd_GetAllConnectRgn(MHandle hMemMgr, const VmskdMask* mask, uint8_t value,
                                             VmskdRegion** regions, int64_t* count);

/* Colour models, histograms, shapes. */
NCE_API int32_t qfvideomskd_Regn_Gauss(const VmskdImage* img, const VmskdPlane* mask, VmskdGauss* out);
NCE_API int32_t qfvideomskd_Regn_Gauss_3Chnls(const VmskdImage* img, const VmskdPlane* mask, VmskdGauss* out);
NCE_API int32_t qfvideomskd_Regn_Gauss_YUYV(const VmskdImage* img, const VmskdPlane* mask, VmskdGauss* out);
/* Older colour models over 3-byte planes; the histogram's counters (bins0^3, indexed
 * (c2 / w) n^2 + (c1 / w) n + c0 / w with w = 256 / n) come from MMemAlloc and the caller frees them. */
NCE_API int32_t qfvideomskd_Region_Gaussian_BGR(const VmskdPlane* img, const VmskdPlane* mask, uint8_t value,
                                                VmskdGauss* out);
NCE_API int32_t qfvideomskd_ColorGauss(const VmskdPlane* img, VmskdGauss* out);
NCE_API int32_t qfvideomskd_Region_Colorgaussian_Local(const VmskdPlane* img, const VmskdPlane* mask, uint8_t value,
                                                       VmskdGauss* out, const QVL_RECT* rect);
NCE_API int32_t qfvideomskd_Region_Histgram(MHandle hMemMgr, const VmskdPlane* img, const VmskdPlane* mask,
                                            uint8_t value, VmskdHist3* hist);
NCE_API int32_t qfvideomskd_GetHistgram(MHandle hMemMgr, const VmskdImage* img, const VmskdPlane* mask,
                                        uint8_t fg, uint8_t bg, VmskdHist2* hist);
NCE_API int32_t qfvideomskd_Histgram_3Chnls(MHandle hMemMgr, const VmskdImage* img, const VmskdPlane* mask,
                                            uint8_t fg, uint8_t bg, VmskdHist2* hist);
NCE_API int32_t qfvideomskd_Histo_YUYV(MHandle hMemMgr, const VmskdImage* img, const VmskdPlane* mask,
                                       uint8_t fg, uint8_t bg, VmskdHist2* hist);
NCE_API int32_t qfvideomskd_GetRolledSize(int64_t width, int64_t height, int64_t roll, int64_t* outWidth,
                                          int64_t* outHeight);
NCE_API int32_t qfvideomskd_Trans95ptsTo16pts(const QVL_POINT* pts95, QVL_POINT* pts16, int64_t width,
                                              int64_t height);
NCE_API int32_t qfvideomskd_FillCircle(VmskdPlane* plane, const QVL_POINT* centre, int64_t radius, uint8_t value);
NCE_API int32_t qfvideomskd_FillEllipse(VmskdPlane* plane, const QVL_POINT* pts, uint8_t value);
NCE_API int32_t qfvideomskd_FillCircleHalf(VmskdPlane* plane, const QVL_POINT* pts, uint8_t value);
NCE_API int32_t qfvideomskd_FillEllipseHalf(VmskdPlane* plane, const QVL_POINT* pts, uint8_t value);

/* Region and shape filters, plane arithmetic, rotations and band regions beyond the matting
 * road. Planes are byte planes unless said; rotations release *out (and *map) and make new ones. */
NCE_API int32_t qfvideomskd_Histo_YUYV_Trilinear(MHandle hMemMgr, const VmskdImage* img, const VmskdPlane* mask,
                                                 uint8_t fg, uint8_t bg, VmskdHist2* hist);
NCE_API int32_t qfvideomskd_Shape_filter(const VmskdPlane* mask, const QVL_RECT* face, VmskdPlane* out);
NCE_API int32_t qfvideomskd_ImgAbstract(const VmskdPlane* a, const VmskdPlane* b, VmskdPlane* out);
NCE_API int32_t qfvideomskd_ImgAdd(const VmskdPlane* a, const VmskdPlane* b, VmskdPlane* out);
NCE_API int32_t qfvideomskd_ImgIntersect(const VmskdPlane* a, const VmskdPlane* b, VmskdPlane* out);
NCE_API int32_t qfvideomskd_Line_Erase_X(VmskdPlane* plane, const QVL_RECT* rect, int64_t minLength);
/* image: grey plane of the mask's size (for the re-thresholding of wide regions). */
NCE_API int32_t qfvideomskd_Face_Region_Filter(MHandle hMemMgr, VmskdPlane* mask, const VmskdPlane* image,
                                               const QVL_RECT* face, VmskdPlane* out, int64_t x0, int64_t x1);
NCE_API int32_t qfvideomskd_Head_Region_Filter(MHandle hMemMgr, VmskdPlane* mask, const QVL_RECT* face,
                                               VmskdPlane* out, int64_t* left, int64_t* right);
NCE_API int32_t qfvideomskd_Hollow_Fill(VmskdPlane* plane, const QVL_RECT* face);
/* image: 3-channel byte plane; mask: byte plane at least the image's size. */
NCE_API int32_t qfvideomskd_RemoveRegion_ByHistgram(MHandle hMemMgr, const VmskdPlane* image, VmskdPlane* mask,
                                                    int64_t level);
NCE_API int32_t qfvideomskd_RemoveLocalRegion_ByHistgram(MHandle hMemMgr, const VmskdPlane* image, VmskdPlane* mask,
                                                         int64_t xA, int64_t xB, int64_t level);
NCE_API int32_t qfvideomskd_ExtendRegion_ByHistgram(MHandle hMemMgr, const VmskdPlane* image, VmskdPlane* mask);
NCE_API int32_t qfvideomskd_RemoveRegion_ByGauss(const VmskdPlane* image, VmskdPlane* mask, int64_t level);
NCE_API int32_t qfvideomskd_RemoveReg_byGauss_YUV(const VmskdPlane* image, VmskdPlane* mask, int64_t level);
NCE_API int32_t qfvideomskd_RemoveReg_byGauss_BGR(const VmskdPlane* image, VmskdPlane* mask);
NCE_API int32_t qfvideomskd_ExtendRegionLocal_ByGauss(const VmskdPlane* image, VmskdPlane* mask, float spread,
                                                      const QVL_RECT* face);
NCE_API int32_t qfvideomskd_rotate_clockwise_90(MHandle hMemMgr, const VmskdPlane* in, VmskdPlane** out);
NCE_API int32_t qfvideomskd_rotate_clockwise_180(MHandle hMemMgr, const VmskdPlane* in, VmskdPlane** out);
NCE_API int32_t qfvideomskd_rotate_unclockwise_90(MHandle hMemMgr, const VmskdPlane* in, VmskdPlane** out);
/* map: input size, two 32-bit channels holding each source pixel's place (x', y') in *out. */
NCE_API int32_t qfvideomskd_RotateImgClockwise(MHandle hMemMgr, const VmskdPlane* in, int64_t roll, VmskdPlane** out,
                                               VmskdPlane** map);
NCE_API int32_t qfvideomskd_ReRotateImg(MHandle hMemMgr, const VmskdPlane* map, const VmskdPlane* rotated,
                                        VmskdPlane** out);
NCE_API int32_t qfvideomskd_RotateImg(MHandle hMemMgr, const VmskdPlane* in, int64_t roll, VmskdPlane** out,
                                      VmskdPlane** map, int64_t tolerance);
NCE_API int32_t qfvideomskd_MskBandRegion(const VmskdMask* src, VmskdMask* out, int64_t b, uint8_t v, uint8_t mark);
NCE_API int32_t qfvideomskd_MskBandRegion_loc(const VmskdMask* src, VmskdMask* out, const QVL_RECT* rect, int64_t b,
                                              uint8_t v, uint8_t mark);

/* Max flow. */
NCE_API int32_t qfvideomskd_Alloc_Fgraph(MHandle hMemMgr, Fgraph* g, int64_t nodes, int64_t arcs);
NCE_API int32_t qfvideomskd_Free_Fgraph(MHandle hMemMgr, Fgraph* g);
NCE_API int32_t qfvideomskd_Add_Node(Fgraph* g);
NCE_API int32_t qfvideomskd_Add_Edge(Fgraph* g, int32_t i, int32_t j, int64_t capIJ, int64_t capJI);
NCE_API int32_t qfvideomskd_Set_t_Weight(Fgraph* g, int32_t node, int64_t source, int64_t sink);
NCE_API int32_t qfvideomskd_MaxFlow(MHandle hMemMgr, Fgraph* g);
/* 1 when the node ended in the sink tree (a parent and the is-sink flag). */
NCE_API int32_t qfvideomskd_NodeInSink(const Fgraph* g, int32_t node);

/* Graph cuts, labelling, clean-up. */
NCE_API void qfvideomskd_Set_Foreground(int64_t flag);
NCE_API int32_t qfvideomskd_Grabcuts_Img(MHandle hMemMgr, const VmskdImage* crop, const VmskdPlane* prior,
                                         VmskdPlane* out);
NCE_API int32_t qfvideomskd_Grabcuts_video(MHandle hMemMgr, const VmskdImage* crop, const VmskdPlane* trimap,
                                           const VmskdHist2* hist, VmskdPlane* out);
/* Band refinement cut of a YUYV crop around the edge of a 0/255 mask. */
NCE_API int32_t qfvideomskd_Grabcuts_Iter(MHandle hMemMgr, const VmskdImage* crop, const VmskdPlane* mask,
                                          VmskdPlane* out);
NCE_API int32_t qfvideomskd_Connectivity_labeling2(MHandle hMemMgr, const VmskdPlane* input, int32_t background,
                                                   VmskdPlane* labels, VmskdRegion** regions);
NCE_API int32_t qfvideomskd_Region_Filling(MHandle hMemMgr, VmskdPlane* plane, int64_t mode);
NCE_API int32_t qfvideomskd_Region_Filter(MHandle hMemMgr, VmskdPlane* mask, int64_t mode, int64_t pointType,
                                          const VmskdFace* face);
NCE_API int32_t qfvideomskd_LineFilterByFeaturePts(const VmskdPlane* mask, const QVL_RECT* face,
                                                   int64_t pointType, const QVL_POINT* points, VmskdPlane* out);
NCE_API int32_t qfvideomskd_Line_Erase(VmskdPlane* mask, const QVL_RECT* zone, int64_t runLength);

/* Older labelling members. The 64-bit form also hands out each region's sum of pixel values
 * (MMemAlloc, caller frees; may be null). The pickers set every pixel outside the kept region
 * to the background: Maxregion_labeling2 keeps the largest region; Maxregion_labeling keeps
 * the largest when it is at least 1.8 times the second, else the region above 0.8 times the
 * largest whose centre lies nearest the reference's centre within maxDist2 (squared), and
 * answers its label. Line_Erase2 clears row, then column runs of 255 of at most L that a
 * non-255 pixel ends. */
NCE_API int32_t qfvideomskd_Connectivity_labeling(MHandle hMemMgr, const VmskdPlane* input, int64_t background,
                                                  VmskdPlane* labels, VmskdRegion** regions, int64_t** colours);
NCE_API int32_t qfvideomskd_Maxregion_labeling2(MHandle hMemMgr, VmskdPlane* plane, int64_t background);
NCE_API int32_t qfvideomskd_Maxregion_labeling(MHandle hMemMgr, VmskdPlane* plane, int32_t background,
                                               const QVL_RECT* ref, int64_t maxDist2);
NCE_API int32_t qfvideomskd_Region_Contact(MHandle hMemMgr, VmskdPlane* plane);
NCE_API int32_t qfvideomskd_RotatePts(QVL_POINT* points, int64_t n, int64_t roll, int64_t width, int64_t height);
NCE_API int32_t qfvideomskd_Line_Erase2(VmskdPlane* mask, int64_t L);

/* Matting drivers. */
NCE_API int32_t qfvideomskd_Facematting_Img(MHandle hMemMgr, const VmskdImage* crop, const VmskdFace* face,
                                            VmskdPlane* out, int64_t videoFlag);
NCE_API int32_t qfvideomskd_FaceMatting_video(MHandle hMemMgr, const VmskdImage* crop, const VmskdFace* face,
                                              const VmskdPlane* prior, const VmskdHist2* track, VmskdPlane* out);
NCE_API int32_t qfvideomskd_Init_Face_Rgn(MHandle hMemMgr, const VmskdImage* crop, const VmskdFace* face,
                                          VmskdPlane* out, int64_t videoFlag);
NCE_API int32_t qfvideomskd__BandWidth3(MHandle hMemMgr, VmskdPlane* plane);
/* Older trimaps: a band of the given half-width around the region's edge, or 128 for the region
 * pixels within the given city-block distance of its contour; and a pair of 32768-byte arrays. */
NCE_API int32_t qfvideomskd__BandWidth2(MHandle hMemMgr, VmskdPlane* plane, int64_t width);
NCE_API int32_t qfvideomskd__BandWidth(MHandle hMemMgr, VmskdPlane* plane, int64_t distance);
NCE_API int32_t qfvideomskd_Create_RGBHist(MHandle hMemMgr, uint8_t** a, uint8_t** b);
NCE_API void qfvideomskd_Release_RGBHist(MHandle hMemMgr, uint8_t** a, uint8_t** b);

/* Plane tools beyond the matting road. */
NCE_API int32_t qfvideomskd_Thres_Msk(VmskdMask* mask, uint8_t threshold);
NCE_API int32_t qfvideomskd_QSE2RAWImg(const VmskdImage* img, VmskdPlane* plane);
NCE_API int32_t qfvideomskd_RAWImg2QSE(const VmskdPlane* plane, VmskdImage* img);
NCE_API int32_t qfvideomskd_UnionMask(const VmskdMask* a, VmskdMask* b);
NCE_API VmskdPlane* qfvideomskd_MskAbstract(MHandle hMemMgr, const VmskdPlane* a, const VmskdPlane* b);
NCE_API int64_t qfvideomskd_GetMskArear(const VmskdPlane* plane, uint8_t value);
NCE_API VmskdPlane* qfvideomskd_CopyImg(MHandle hMemMgr, const VmskdPlane* plane);
NCE_API int32_t qfvideomskd_CopyImg2(MHandle hMemMgr, VmskdPlane* dst, const VmskdPlane* src);
NCE_API void qfvideomskd_Resize_grey(const VmskdPlane* src, VmskdPlane* dst);
NCE_API void qfvideomskd_Resize_BGR(const VmskdPlane* src, VmskdPlane* dst);
NCE_API void qfvideomskd_Resize_BGR2(const VmskdPlane* src, VmskdPlane* dst);
NCE_API int32_t qfvideomskd_RGB2Grey(const VmskdPlane* src, VmskdPlane* grey);
NCE_API int32_t qfvideomskd_ReverseImgClr(const VmskdPlane* src, VmskdPlane* dst);
NCE_API int32_t qfvideomskd_Histgram_Grey(MHandle hMemMgr, const VmskdPlane* plane, uint32_t counters[256]);
NCE_API int32_t qfvideomskd_Histgram_Grey_Local(MHandle hMemMgr, const VmskdPlane* plane, const VmskdPlane* mask,
                                                uint32_t counters[256]);
NCE_API int32_t qfvideomskd_Histgram_RBG(const VmskdPlane* plane, int64_t binWidth, int64_t* counters);
NCE_API int32_t qfvideomskd_MakeSameSize(VmskdPlane* dst, const VmskdPlane* src, uint8_t fill);
NCE_API int32_t qfvideomskd_Get_BoundRect(const VmskdPlane* plane, QVL_RECT* rect);
NCE_API int32_t qfvideomskd_TranslateMsk(MHandle hMemMgr, VmskdPlane* plane, int64_t dx, int64_t dy);
NCE_API int32_t qfvideomskd_TranformMsk(MHandle hMemMgr, VmskdPlane* plane, const QVL_POINT* centre, int64_t tx,
                                        int64_t ty, float scale);
NCE_API int32_t qfvideomskd_GetMaskCenter(const VmskdPlane* plane, uint8_t value, int64_t* x, int64_t* y);
NCE_API int32_t qfvideomskd_CalcuCentrRadius(const VmskdPlane* plane, QVL_POINT* centre, int64_t* radius,
                                             uint8_t value);
NCE_API int32_t qfvideomskd_CalcuCentrScale(const VmskdPlane* plane, QVL_POINT* centre, int64_t* scale, uint8_t value);
NCE_API int32_t qfvideomskd_Thresh_Proces(const VmskdPlane* src, VmskdPlane* dst, int64_t threshold, int64_t mode);
NCE_API int32_t qfvideomskd_CloseOperation(MHandle hMemMgr, VmskdPlane* plane, int64_t r, int64_t threshold);
NCE_API int32_t qfvideomskd_CloseOperation2(MHandle hMemMgr, VmskdPlane* plane, int64_t r);
NCE_API int32_t qfvideomskd_Dilate(MHandle hMemMgr, VmskdPlane* plane, int64_t r, int64_t rounds, int64_t threshold);
NCE_API int32_t qfvideomskd_WeakenEdge(MHandle hMemMgr, VmskdPlane* plane, int64_t r, int64_t rounds);
NCE_API int32_t qfvideomskd_GetBandRgn(MHandle hMemMgr, VmskdPlane* plane, int64_t band);
NCE_API int32_t qfvideomskd_Get_Gradient(const VmskdPlane* img, VmskdPlane* out);
NCE_API int32_t qfvideomskd_AverageFilterClr_Fast(MHandle hMemMgr, VmskdPlane* plane, int64_t r);
NCE_API int32_t qfvideomskd_Get_variance(const VmskdPlane* window, const VmskdPlane* centre, VmskdPlane* out,
                                         int64_t r);
NCE_API int32_t qfvideomskd_Get_local_variance(const VmskdPlane* window, const VmskdPlane* centre,
                                               const VmskdPlane* mask, VmskdPlane* out, int64_t r);
NCE_API int32_t qfvideomskd_CalcSignedDistance(const VmskdPlane* plane, VmskdPlane* dist, uint8_t value);

/* K-means and Otsu. Centres are k entries of three 32-bit channel means. */
NCE_API const VmskdPlane* qfvideomskd_Kmeans(const VmskdPlane* img, VmskdPlane* mask);
NCE_API int32_t qfvideomskd_Kmeans_local(const VmskdPlane* img, const VmskdPlane* region, VmskdPlane* mask);
NCE_API int32_t qfvideomskd_Kmeans3(const VmskdPlane* img, VmskdPlane* labels);
NCE_API int32_t qfvideomskd_KmeansInitial(MHandle hMemMgr, const VmskdPlane* img, int64_t k, int32_t* centres);
NCE_API int32_t qfvideomskd_KmeansInitial_local(MHandle hMemMgr, const VmskdPlane* img, const VmskdPlane* mask,
                                                int64_t k, int32_t* centres);
NCE_API int32_t qfvideomskd_KmeansNew(MHandle hMemMgr, const VmskdPlane* img, int64_t k, VmskdPlane* labels);
NCE_API int32_t qfvideomskd_kmeansNew_local(MHandle hMemMgr, const VmskdPlane* img, const VmskdPlane* mask,
                                            int64_t k, VmskdPlane* labels);
NCE_API int32_t qfvideomskd_Otsu_Local(MHandle hMemMgr, const VmskdPlane* grey, const VmskdPlane* mask,
                                       VmskdPlane* out, int64_t* score);
NCE_API int32_t qfvideomskd_Otsu_Local_Rect(MHandle hMemMgr, const VmskdPlane* grey, const VmskdPlane* mask,
                                            const QVL_RECT* rect, int64_t mode, VmskdPlane* out, int64_t* score);

NCE_EXTERN_C_END

#ifdef __cplusplus
static_assert(sizeof(VmskdImage) == 64);
static_assert(offsetof(VmskdImage, plane) == 16);
static_assert(offsetof(VmskdImage, pitch) == 48);
static_assert(sizeof(VmskdMask) == 40);
static_assert(offsetof(VmskdMask, left) == 20);
static_assert(sizeof(VmskdOutline) == 16);
static_assert(sizeof(VmskdFaceList) == 32);
static_assert(offsetof(VmskdFaceList, count) == 24);
static_assert(sizeof(VmskdPlane) == 64);
static_assert(sizeof(VmskdHist3) == 40);
static_assert(sizeof(VmskdHist2) == 40);
static_assert(sizeof(VmskdFace) == 40);
static_assert(sizeof(VmskdRegion) == 32);
static_assert(sizeof(VmskdGauss) == 48);
static_assert(sizeof(VmskdBlock) == 48);
static_assert(offsetof(VmskdBlock, rect) == 32);
static_assert(sizeof(FgraphNode) == 32);
static_assert(sizeof(FgraphArc) == 24);
static_assert(offsetof(Fgraph, time) == 48);
static_assert(offsetof(Fgraph, flow) == 56);
static_assert(sizeof(Fgraph) == 96);
#endif

#endif
