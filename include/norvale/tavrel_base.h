/* Base vision library TAVREL, as a host may call it: 32-byte aligned blocks and bump arenas over
 * MMem, image headers and matrix views, memory storages with sequences and the partition of a
 * sequence, and the image operators (erosion, integral, region copy, threshold, resize, the strip
 * filter engine, smoothing and the corner response).
 *
 * In C++ the records and functions are declared in namespace tvl; the exported symbols are the
 * plain C names. */
#ifndef NORVALE_TAVREL_BASE_H
#define NORVALE_TAVREL_BASE_H

#include <stddef.h>
#include <stdint.h>
#include "norvale/qvl_types.h"

#ifdef __cplusplus
#define TAVREL_BEGIN_DECLS \
  namespace tvl {          \
  extern "C" {
#define TAVREL_END_DECLS \
  }                      \
  }
#else
#define TAVREL_BEGIN_DECLS
#define TAVREL_END_DECLS
#endif

TAVREL_BEGIN_DECLS

/* ---- Records ---------------------------------------------------------------------------- */

typedef struct qfSize {
  int32_t width;
  int32_t height;
} qfSize;

typedef struct qfPoint {
  int32_t x;
  int32_t y;
} qfPoint;

/* Image header. depth is the bits per channel, with 0x80000000 set for signed types: 8 (8-bit),
 * 0x80000008, 0x80000010, 0x80000020 (signed 8, 16, 32-bit), 32 (float), 64 (double). */
typedef struct qfImage {
  uint32_t headerSize; /* always 32 */
  int32_t width;
  int32_t height;
  uint32_t depth;
  int32_t channels;
  int32_t rowBytes;
  uint8_t* data;
} qfImage;

/* Matrix view: type = 0x42420000 | element type (bits 0..2) | (channels - 1) << 3, with 0x200
 * for continuous rows. */
typedef struct qfMat {
  uint32_t type;
  int32_t step;
  int32_t* refCount;
  uint8_t* data;
  int32_t rows;
  int32_t cols;
} qfMat;

/* Bump arena; the area follows the record in the same MMem block. A record with a null base is
 * an empty arena: every request becomes a separate aligned block. So does a request that a real
 * arena has no room for; such a block is the caller's, freed by TAVREL_qfReleaseImage (or
 * TAVREL_qfFree) and never by the arena. The fallback field is unused and stays null. */
typedef struct qfMemManager {
  uint8_t* base;
  MHandle hMemMgr;
  int32_t used;
  int32_t size;
  void* fallback;
} qfMemManager;

typedef struct qfMemBlock {
  struct qfMemBlock* prev;
  struct qfMemBlock* next;
} qfMemBlock;

typedef struct qfMemStorage {
  uint32_t signature;
  qfMemBlock* bottom;
  qfMemBlock* top;
  struct qfMemStorage* parent;
  int32_t blockSize; /* bytes per block including the block record; a multiple of 8 */
  int32_t freeSpace; /* bytes still free at the end of the current block */
} qfMemStorage;

typedef struct qfSeqBlock {
  struct qfSeqBlock* prev;
  struct qfSeqBlock* next;
  int32_t startIndex;
  int32_t count; /* elements in use; on freeBlocks: its room in bytes */
  uint8_t* data;
} qfSeqBlock;

typedef struct qfSeq {
  uint32_t flags;
  int32_t headerSize;
  struct qfSeq* hPrev;
  struct qfSeq* hNext;
  struct qfSeq* vPrev;
  struct qfSeq* vNext;
  int32_t total;
  int32_t elemSize;
  uint8_t* blockMax;
  uint8_t* ptr;
  int32_t deltaElems;
  qfMemStorage* storage;
  qfSeqBlock* freeBlocks;
  qfSeqBlock* first;
} qfSeq;

typedef struct qfSeqReader {
  int32_t headerSize;
  qfSeq* seq;
  qfSeqBlock* block;
  uint8_t* ptr;
  uint8_t* blockMin;
  uint8_t* blockMax;
  int32_t deltaIndex;
  uint8_t* prevElem;
} qfSeqReader;

typedef struct qfSeqWriter {
  int32_t headerSize;
  qfSeq* seq;
  qfSeqBlock* block;
  uint8_t* ptr;
  uint8_t* blockMin;
  uint8_t* blockMax;
} qfSeqWriter;

typedef struct qfPartitionNode {
  struct qfPartitionNode* parent;
  const void* element;
  int32_t rank;
} qfPartitionNode;

/* Non-zero when a and b belong to one class. */
typedef int32_t (*qfIsEqualFunc)(const void* a, const void* b, void* user);

/* Structuring element: shape 0 rectangle, 1 cross, 100 custom (an ellipse, shape 2 at creation,
 * is stored as custom); values are cols x rows, -1 inside the element and 0 outside. */
typedef struct qfStructuringElement {
  int32_t cols;
  int32_t rows;
  int32_t anchorX;
  int32_t anchorY;
  int32_t shape;
  int32_t* values;
} qfStructuringElement;

/* Filter state of the strip kernels, one block with its kernels, masks and rows.
 * depth: 1 for 8-bit rows, 7 for 8-bit input with 16-bit signed output, 9 for 32-bit rows.
 * flags: the element shape for morphology; for filters the x kernel's kind in bits 0..7, the y
 * kernel's in bits 8..15, 0x10000 for a separable pair, 0x20000 for a full kernel.
 * The ring holds the horizontally filtered rows that a strip leaves to the next one. */
typedef struct iqfFilterState {
  int32_t kernelCols;
  int32_t kernelRows;
  int32_t anchorX;
  int32_t anchorY;
  int32_t flags;
  void* kernelX; /* or the morphology mask */
  void* kernelY; /* or the inverted mask */
  double scale;
  int32_t width;
  int32_t depth;
  int32_t channels;
  int32_t scratch; /* non-zero once the current image's first row has entered the ring */
  uint8_t** ring;
  int32_t ringPos;   /* slot of the oldest buffered row */
  int32_t ringCount; /* rows buffered */
  uint8_t* workRow;
} iqfFilterState;

/* Strip kernel: rows of src in, finished rows out; size->height is replaced by the number of
 * rows written. stage 0: a whole image; 1: the first strip of several; 3: a middle strip; 2: the
 * last strip. The image's first and last rows are replicated beyond its borders. */
typedef void (*iqfFilterStripFunc)(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, qfSize* size,
                                   iqfFilterState* state, int32_t stage);

/* ---- Blocks, arenas, images (all sizes in bytes; requests above 1 GiB are refused) -------- */

NCE_API void* TAVREL_qfAlloc(uint32_t n, MHandle hMemMgr);
NCE_API void TAVREL_qfFree(void** p, MHandle hMemMgr);
NCE_API qfMemManager* TAVREL_qfCreateMemManager(int32_t size, MHandle hMemMgr);
NCE_API void* TAVREL_qfAllocMem(uint32_t n, qfMemManager* m);
NCE_API void TAVREL_qfRewindMemManager(qfMemManager* m);
NCE_API void TAVREL_qfDestroyMemManager(qfMemManager** m);
NCE_API qfImage* TAVREL_qfCreateImage(qfSize size, uint32_t depth, int32_t channels, qfMemManager* m);
NCE_API qfImage* TAVREL_qfCreateImageHeader(qfSize size, uint32_t depth, int32_t channels, uint8_t* data,
                                            qfMemManager* m);
/* Free only what the aligned allocator made; arena pieces are left to their arena. */
NCE_API void TAVREL_qfReleaseImage(qfImage** img, MHandle hMemMgr);
NCE_API void TAVREL_qfReleaseImageHeader(qfImage** img, MHandle hMemMgr);
NCE_API qfSize TAVREL_qfGetSize(const void* arr);
NCE_API qfMat* TAVREL_qfGetMat(const void* arr, qfMat* header, int32_t* coi);

/* ---- Storages, sequences, partition (results 0, 2 argument, 4 memory) --------------------- */

NCE_API qfMemStorage* TAVREL_qfCreateMemStorage(int32_t blockSize, MHandle hMemMgr);
NCE_API qfMemStorage* TAVREL_qfCreateChildMemStorage(qfMemStorage* parent, MHandle hMemMgr);
NCE_API int32_t TAVREL_qfReleaseMemStorage(qfMemStorage** storage, MHandle hMemMgr);
/* Starts over: a root storage keeps its blocks, a child gives them back to its parent. */
NCE_API void TAVREL_qfClearMemStorage(qfMemStorage* storage, MHandle hMemMgr);
/* Elements that would not fit a block (more than 1024 bytes, or more than a block's room) are
 * refused with null: such a sequence could never grow. */
NCE_API qfSeq* TAVREL_qfCreateSeq(uint32_t flags, int32_t headerSize, int32_t elemSize, qfMemStorage* storage,
                                  MHandle hMemMgr);
NCE_API void* TAVREL_qfSeqPush(qfSeq* seq, const void* elem, MHandle hMemMgr);
NCE_API void* TAVREL_qfGetSeqElem(const qfSeq* seq, int32_t index, qfSeqBlock** blockOut);
NCE_API void TAVREL_qfClearSeq(qfSeq* seq);
/* Returns the number of classes; *labels receives a sequence of i32 labels (-1 for free set
 * slots when isSet is non-zero), made in storage (or in seq's own storage when null). */
NCE_API int32_t TAVREL_qfPartitionSeq(MHandle hMemMgr, qfSeq* seq, qfMemStorage* storage, qfSeq** labels,
                                      qfIsEqualFunc isEqual, void* user, int32_t isSet);
NCE_API int32_t TAVREL_iqfStorageNextBlock(qfMemStorage* storage, MHandle hMemMgr);
NCE_API void* TAVREL_iqfStorageAlloc(qfMemStorage* storage, uint32_t size, MHandle hMemMgr);
/* Gives every block back (to the parent, or to the aligned free); the record stays. */
NCE_API int32_t TAVREL_iqfStorageFreeBlocks(qfMemStorage* storage, MHandle hMemMgr);
NCE_API int32_t TAVREL_iqfSeqGrow(qfSeq* seq, MHandle hMemMgr);
NCE_API int32_t TAVREL_iqfSeqStartRead(qfSeq* seq, qfSeqReader* reader);
NCE_API int32_t TAVREL_iqfSeqUpdateTotal(qfSeqWriter* writer);
NCE_API qfSeq* TAVREL_iqfSeqEndWrite(qfSeqWriter* writer);

/* ---- Morphology, integral, region copy, threshold ----------------------------------------- */

NCE_API qfStructuringElement* TAVREL_qfCreateStructuringElementEx(MHandle hMemMgr, int32_t cols, int32_t rows,
                                                                  int32_t anchorX, int32_t anchorY, int32_t shape,
                                                                  const int32_t* values);
NCE_API void TAVREL_qfReleaseStructuringElement(qfStructuringElement** e, MHandle hMemMgr);
/* Grey erosion over the element's bounding rectangle (a 3 x 3 square without an element); 8-bit
 * images of 1, 3 or 4 channels; src and dst may be the same image. */
NCE_API void TAVREL_qfErode(MHandle hMemMgr, const qfImage* src, qfImage* dst, const qfStructuringElement* e,
                            int32_t iterations);
NCE_API void TAVREL_qfIntegral(const qfImage* src, qfImage* sum, qfImage* sqsum);
/* Copy of an inclusive rectangle into a new image of m; null when the rectangle does not lie
 * inside src or the image cannot be made. */
NCE_API qfImage* TAVREL_qfGetImageROI(const qfImage* src, QVL_RECT rect, qfMemManager* m);
/* dst = value where src > threshold, else 0; returns src. */
NCE_API const qfImage* TAVREL_qfThreshold(const qfImage* src, qfImage* dst, int32_t threshold, uint8_t value);

/* ---- Resize ------------------------------------------------------------------------------- */

/* method 0: nearest neighbour; any other: bilinear (8-bit, 1 to 4 channels). */
NCE_API void TAVREL_qfResize(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t method);
/* Bilinear kernels on 8-bit rows of 1 to 4 channels; nothing is written when their tables
 * cannot be allocated. */
NCE_API void TAVREL_iqfResizeLinear_8u_C1(const uint8_t* src, int32_t srcStep, qfSize srcSize, uint8_t* dst,
                                          int32_t dstStep, qfSize dstSize, MHandle hMemMgr);
NCE_API void TAVREL_iqfResizeLinear_8u_C2(const uint8_t* src, int32_t srcStep, qfSize srcSize, uint8_t* dst,
                                          int32_t dstStep, qfSize dstSize, MHandle hMemMgr);
NCE_API void TAVREL_iqfResizeLinear_8u_C3(const uint8_t* src, int32_t srcStep, qfSize srcSize, uint8_t* dst,
                                          int32_t dstStep, qfSize dstSize, MHandle hMemMgr);
NCE_API void TAVREL_iqfResizeLinear_8u_C4(const uint8_t* src, int32_t srcStep, qfSize srcSize, uint8_t* dst,
                                          int32_t dstStep, qfSize dstSize, MHandle hMemMgr);

/* ---- Filter engine, smoothing, corner response -------------------------------------------- */

/* Writes the new state to *state, or null for refused parameters. values: for flags 0 the
 * element's cols x rows i32 cells; for 0x10000 the x kernel then the y kernel, for other flags a
 * full kernel, with 1-byte entries at depth 1 and 4-byte entries (i32 at depth 7, float at
 * depth 9) otherwise. */
NCE_API void TAVREL_iqfFilterInitAlloc(MHandle hMemMgr, int32_t width, int32_t depth, int32_t channels,
                                       qfSize kernelSize, qfPoint anchor, const void* values, int32_t flags,
                                       iqfFilterState** state);
NCE_API void TAVREL_iqfFilterFree(iqfFilterState* state, MHandle hMemMgr);
/* Writes size coefficients (i32, or float at depth 9) and returns the kernel kind (1 symmetric,
 * 2 antisymmetric, 5 = 1 2 1, 10 = -1 0 1, 13 = 1 -2 1, 17 = 3 10 3) or -1. Size -1 is Scharr. */
NCE_API int32_t TAVREL_iqfInitDerivKernel(void* dst, int32_t order, int32_t size, int32_t depth, int32_t flip);
NCE_API void TAVREL_iqfInitDerivFilter(MHandle hMemMgr, int32_t width, int32_t aperture, int32_t orderX,
                                       int32_t orderY, iqfFilterState** state);
/* type 0 box sum, 1 box mean, 2 Gaussian; 3 and 4 build no state. */
NCE_API void TAVREL_iqfInitSmoothFilter(MHandle hMemMgr, int32_t width, int32_t channels, qfSize size, int32_t type,
                                        iqfFilterState** state);
/* Derivatives: 8-bit in, 16-bit signed out, integer kernels of a depth-7 state. */
NCE_API void TAVREL_iqfSepFilterStrip_8u16s(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                            qfSize* size, iqfFilterState* state, int32_t stage);
/* Box sum of float rows, times 1 / scale unless the scale is 1. */
NCE_API void TAVREL_iqfSepFilterStrip_8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                         qfSize* size, iqfFilterState* state, int32_t stage);
/* Rounded box mean of 8-bit rows. */
NCE_API void TAVREL_iqfBoxFilterStrip_8u(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                         qfSize* size, iqfFilterState* state, int32_t stage);
/* Separable float filter (the Gaussian). */
NCE_API void TAVREL_iqfSepFilterStrip_32f(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                          qfSize* size, iqfFilterState* state, int32_t stage);
/* Writes nothing (size->height becomes 0). */
NCE_API void TAVREL_iqfFilterStripNop(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                      qfSize* size, iqfFilterState* state, int32_t stage);
NCE_API void TAVREL_qfSmooth(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t type, int32_t size1,
                             int32_t size2);
/* 8-bit source, 32-bit float destination of the same size. */
NCE_API void TAVREL_qfCornerMinEigenVal(MHandle hMemMgr, const qfImage* src, qfImage* dst, int32_t blockSize,
                                        int32_t aperture);
/* The corner kernel; work holds 3 x (max(blockSize, 7, aperture) + 1) rows of
 * ((width + 3) & ~3) floats. */
NCE_API void TAVREL_iqfCornerMinEigenVal_8u32f(MHandle hMemMgr, const uint8_t* src, int32_t srcStep, float* dst,
                                               int32_t dstStep, qfSize size, int32_t aperture, int32_t blockSize,
                                               float* work);

TAVREL_END_DECLS

#undef TAVREL_BEGIN_DECLS
#undef TAVREL_END_DECLS

#ifdef __cplusplus
static_assert(sizeof(tvl::qfImage) == 32 && offsetof(tvl::qfImage, data) == 24);
static_assert(sizeof(tvl::qfMat) == 32 && offsetof(tvl::qfMat, rows) == 24);
static_assert(sizeof(tvl::qfMemManager) == 32);
static_assert(sizeof(tvl::qfMemStorage) == 40 && offsetof(tvl::qfMemStorage, blockSize) == 32);
static_assert(sizeof(tvl::qfSeqBlock) == 32);
static_assert(sizeof(tvl::qfSeq) == 96 && offsetof(tvl::qfSeq, total) == 40 && offsetof(tvl::qfSeq, first) == 88);
static_assert(sizeof(tvl::qfSeqReader) == 64 && sizeof(tvl::qfSeqWriter) == 48);
static_assert(sizeof(tvl::qfStructuringElement) == 32 && offsetof(tvl::qfStructuringElement, values) == 24);
static_assert(sizeof(tvl::iqfFilterState) == 88 && offsetof(tvl::iqfFilterState, scale) == 40 &&
              offsetof(tvl::iqfFilterState, ring) == 64 && offsetof(tvl::iqfFilterState, workRow) == 80);
#endif

#endif
