// fpqf vision core: image and matrix headers, 32-byte aligned blocks over MMem, and the bump
// arena from which an engine takes its work images. Shared by the still detector and the tracker.
#pragma once

#include <cstddef>
#include <cstdint>

#include "norvale/mmem.h"

// Width in the low half, height in the high half when passed as one 64-bit word.
struct qfSize {
  int32_t width;
  int32_t height;
};

// Window position of the cascade runners: x in the low 32 bits, y in the high 32 bits.
struct qfPoint {
  int32_t x;
  int32_t y;
};

// Depth codes of qfImage: bits per channel in bits 0..30, bit 31 = signed.
enum : uint32_t {
  QF_DEPTH_SIGN = 0x80000000u,
  QF_DEPTH_8U = 8u,
  QF_DEPTH_8S = 0x80000008u,
  QF_DEPTH_16S = 0x80000010u,
  QF_DEPTH_32S = 0x80000020u,
  QF_DEPTH_32F = 32u,
  QF_DEPTH_64F = 64u,
  QF_DEPTH_64S = 0x80000040u,
};

// Element types of qfMat type codes (type code = element type + (channels - 1) * 8).
enum : int32_t {
  QF_8U = 0,
  QF_8S = 1,
  QF_16S = 2,
  QF_32S = 3,
  QF_32F = 4,
  QF_64F = 5,
  QF_64S = 6,
  QF_NO_TYPE = -1,
};

enum : uint32_t {
  QF_IMAGE_HEADER_SIZE = 32u,
  QF_MAT_MAGIC = 0x42420000u,
  QF_MAT_MAGIC_MASK = 0xFFFF0000u,
  QF_MAT_CONT_FLAG = 0x200u,
  QF_MAT_TYPE_MASK = 31u,
  QF_MAX_ALLOC = 0x40000000u,  // 1 GiB: larger requests are refused
};

struct qfImage {
  uint32_t headerSize;  // always 32: marks the record as an image header
  int32_t width;
  int32_t height;
  uint32_t depth;
  int32_t channels;
  int32_t rowBytes;
  uint8_t* data;
};
static_assert(sizeof(qfImage) == 32 && offsetof(qfImage, rowBytes) == 20 && offsetof(qfImage, data) == 24);

struct qfMat {
  uint32_t type;
  int32_t step;  // 0 for a matrix of one row
  int32_t* refCount;  // always null
  uint8_t* data;
  int32_t rows;
  int32_t cols;
};
static_assert(sizeof(qfMat) == 32 && offsetof(qfMat, refCount) == 8 && offsetof(qfMat, data) == 16 &&
              offsetof(qfMat, rows) == 24);

// Bump arena; the area follows the record in the same MMem block.
struct qfMemManager {
  uint8_t* base;
  MHandle hMemMgr;
  int32_t used;
  int32_t size;
  // Fallback blocks taken when the area is full, freed with the arena (a chain through their
  // first word), so an overfull arena does not leak.
  void* fallback;
};
static_assert(offsetof(qfMemManager, used) == 16 && offsetof(qfMemManager, size) == 20 && sizeof(qfMemManager) == 32);

// Pixel size of each of the 32 type codes (0 for the codes whose low three bits are 7).
extern const int32_t fpqf_cvPixSize[32];
// Element type at index ((depth >> 2) & 63) + (depth >> 31), QF_NO_TYPE where none.
extern const int32_t fpqf_cvDepthToType[18];

// Element type of a depth code, or QF_NO_TYPE.
int32_t fpqf_qfDepthToType(uint32_t depth);
// ((channels * width * (depth & 0x7FFFFFFF) + 31) >> 5) << 2, in 64-bit; a row whose bits pass
// 64 bits gives INT64_MAX (INT64_MIN for a negative size). Callers check it fits.
int64_t fpqf_qfRowBytes(int32_t width, uint32_t depth, int32_t channels);
// Whether an image header of this geometry can be made: row bytes in 31 bits, pixels within
// the allocation limit.
bool fpqf_qfImageFits(qfSize size, uint32_t depth, int32_t channels);

void* fpqf_qfAlloc(uint32_t n, MHandle hMemMgr);
void fpqf_qfFree(void** p, MHandle hMemMgr);

qfMemManager* fpqf_qfCreateMemManager(int32_t size, MHandle hMemMgr);
void* fpqf_qfAllocMem(uint32_t n, qfMemManager* m);
void fpqf_qfDestroyMemManager(qfMemManager** m);

qfImage* fpqf_qfCreateImage(qfSize size, uint32_t depth, int32_t channels, qfMemManager* m);
qfImage* fpqf_qfCreateImageHeader(qfSize size, uint32_t depth, int32_t channels, uint8_t* data, qfMemManager* m);

// arr is a qfImage* or a qfMat*; coi (optional) receives 0 whenever arr and header are given.
qfMat* fpqf_qfGetMat(const void* arr, qfMat* header, int32_t* coi);

// Element type of a matrix view (its type code & 7).
inline int32_t fpqf_qfMatElemType(const qfMat& m) { return static_cast<int32_t>(m.type & 7u); }
