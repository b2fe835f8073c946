// TAVREL core: aligned blocks, bump arenas, image headers, matrix views and the version record.
#include "landmarks/tavrel_core.h"

#include <cstring>

#include "detect/aligned_blocks.h"

namespace tvl {
namespace {

// Supplies the memory, image headers and matrix views that the image code works on. An arena is
// one block whose pieces are handed out by advancing a counter; a request that does not fit gets a
// separate tagged block instead. A created image keeps its header and pixels in a single piece, so
// one release covers both. Matrices and images are told apart by their first 32 bits, which lets
// the size and view functions accept either. Arena pieces are not freed singly: they end together
// when the arena is rewound or destroyed.
constexpr int32_t kElemSize[8] = {1, 1, 2, 4, 4, 8, 8, 0};

// Marks a block as one of TAVREL_qfAlloc's, so that the free leaves every other pointer alone:
// arena pieces may happen to be 32-byte aligned.
constexpr uintptr_t kAlignedTag = 0x7A5E1C0B3D2F9E61ull;

// The index is the bit depth divided by 4, plus 1 when the top bit of the depth is set: 8 gives 2,
// and 32 with the top bit gives 9.
constexpr int32_t DepthTypeAt(int i) {
  switch (i) {
    case 2: return QF_8U;
    case 3: return QF_8S;
    case 5: return QF_16S;
    case 8: return QF_32F;
    case 9: return QF_32S;
    case 16: return QF_64F;
    case 17: return QF_64S;
    default: return QF_NO_TYPE;
  }
}

// Row bytes, or -1 when the bit count of a row passes 63 bits (channels x width x a 31-bit
// depth can reach 2^64, and a wrapped size would pass the size checks).
int64_t RowBytes(int32_t width, uint32_t depth, int32_t channels) {
  const int64_t pixels = static_cast<int64_t>(channels) * width;
  // The top bit is a flag, not part of the bit count, so it is masked off.
  const int64_t depthBits = static_cast<int64_t>(depth & 0x7FFFFFFFu);
  if (pixels != 0 && depthBits > (INT64_MAX - 31) / pixels) return -1;
  const int64_t bits = pixels * depthBits;
  // Bits are rounded up to whole 32-bit words: 5 pixels of 3 channels at 8 bits are 120 bits, thus
  // 4 words or 16 bytes.
  return ((bits + 31) >> 5) << 2;
}

bool RowGeometry(qfSize size, uint32_t depth, int32_t channels, int32_t* rowBytes) {
  // A width or height of 0 is accepted and yields an image without pixels; only negative sizes
  // fail.
  if (size.width < 0 || size.height < 0 || channels < 1 || channels > 4) return false;
  const int64_t rb = RowBytes(size.width, depth, channels);
  if (rb < 0 || rb > 0x7FFFFFFF) return false;
  *rowBytes = static_cast<int32_t>(rb);
  return true;
}

bool ImageGeometry(qfSize size, uint32_t depth, int32_t channels, int32_t* rowBytes, uint64_t* pixelBytes) {
  if (!RowGeometry(size, depth, channels, rowBytes)) return false;
  const int64_t total = static_cast<int64_t>(*rowBytes) * size.height;
  // The margin of 64 leaves room for the 32 header bytes that TAVREL_qfCreateImage adds to this
  // total.
  if (total > static_cast<int64_t>(QF_MAX_ALLOC) - 64) return false;
  *pixelBytes = static_cast<uint64_t>(total);
  return true;
}

void FillHeader(qfImage* img, qfSize size, uint32_t depth, int32_t channels, int32_t rowBytes, uint8_t* data) {
  img->headerSize = QF_IMAGE_HEADER_SIZE;
  img->width = size.width;
  img->height = size.height;
  img->depth = depth;
  img->channels = channels;
  img->rowBytes = rowBytes;
  img->data = data;
}

// Headers hold pointers: keep arena pieces that carry one 8-byte aligned.
void AlignArenaForHeader(qfMemManager* m) {
  // Piece sizes are multiples of 4, so one step of 4 is enough. With fewer than 4 bytes left
  // nothing moves, and the header that follows cannot fit and goes to a separate block.
  if (m && m->base && (reinterpret_cast<uintptr_t>(m->base + m->used) & 7u) != 0 && m->size - m->used >= 4)
    m->used += 4;
}

}  // namespace

// The low three bits of a code are the element type and the bits above are channels - 1: code 21
// is type 5 with 3 channels, 8 * 3 = 24 bytes. Type 7 has no size and gives 0.
#define QF_PIX(c) ((c & 7) == 7 ? 0 : kElemSize[c & 7] * ((c >> 3) + 1))
const int32_t iqmfb_qfPixSize[32] = {
    QF_PIX(0),  QF_PIX(1),  QF_PIX(2),  QF_PIX(3),  QF_PIX(4),  QF_PIX(5),  QF_PIX(6),  QF_PIX(7),
    QF_PIX(8),  QF_PIX(9),  QF_PIX(10), QF_PIX(11), QF_PIX(12), QF_PIX(13), QF_PIX(14), QF_PIX(15),
    QF_PIX(16), QF_PIX(17), QF_PIX(18), QF_PIX(19), QF_PIX(20), QF_PIX(21), QF_PIX(22), QF_PIX(23),
    QF_PIX(24), QF_PIX(25), QF_PIX(26), QF_PIX(27), QF_PIX(28), QF_PIX(29), QF_PIX(30), QF_PIX(31),
};
#undef QF_PIX

const int32_t iqmfb_qfDepthToType[18] = {
    DepthTypeAt(0),  DepthTypeAt(1),  DepthTypeAt(2),  DepthTypeAt(3),  DepthTypeAt(4),  DepthTypeAt(5),
    DepthTypeAt(6),  DepthTypeAt(7),  DepthTypeAt(8),  DepthTypeAt(9),  DepthTypeAt(10), DepthTypeAt(11),
    DepthTypeAt(12), DepthTypeAt(13), DepthTypeAt(14), DepthTypeAt(15), DepthTypeAt(16), DepthTypeAt(17),
};

int32_t TAVREL_qfDepthToType(uint32_t depth) {
  const uint32_t i = ((depth >> 2) & 63u) + (depth >> 31);
  // The sum can reach 64, so the bound must come before the table read.
  return i < 18 ? iqmfb_qfDepthToType[i] : QF_NO_TYPE;
}

// The size checks here use QF_MAX_ALLOC while the block allocator applies its own limit; they must
// agree.
static_assert(QF_MAX_ALLOC == qfblocks::kMaxAlloc);

void* TAVREL_qfAlloc(uint32_t n, MHandle hMemMgr) { return qfblocks::Alloc<kAlignedTag>(n, hMemMgr); }

void TAVREL_qfFree(void** p, MHandle hMemMgr) { qfblocks::Free<kAlignedTag>(p, hMemMgr); }

qfMemManager* TAVREL_qfCreateMemManager(int32_t size, MHandle hMemMgr) {
  if (size < 1) return nullptr;
  const uint64_t bytes = static_cast<uint64_t>(size) + sizeof(qfMemManager);
  auto* block = static_cast<uint8_t*>(MMemAlloc(hMemMgr, bytes));
  if (!block) return nullptr;
  // Clearing the block also sets the used counter to 0, so the arena starts empty.
  std::memset(block, 0, bytes);
  auto* m = reinterpret_cast<qfMemManager*>(block);
  m->base = block + sizeof(qfMemManager);
  m->hMemMgr = hMemMgr;
  m->size = size;
  return m;
}

void* TAVREL_qfAllocMem(uint32_t n, qfMemManager* m) {
  // Without an arena, or with one that has no base, the request becomes a separate block that the
  // caller must free.
  if (!m) return TAVREL_qfAlloc(n, nullptr);
  if (!m->base) return TAVREL_qfAlloc(n, m->hMemMgr);
  // Rounding up to 4 is done in 64 bits, so a request near the 32-bit maximum cannot wrap to a
  // small one. A request of 30 bytes takes 32.
  const int64_t r = (static_cast<int64_t>(n) + 3) & ~int64_t{3};
  if (static_cast<int64_t>(m->size) - m->used >= r) {
    uint8_t* p = m->base + m->used;
    m->used += static_cast<int32_t>(r);
    // The piece is not cleared here and may hold old bytes after a rewind; only the separate block
    // below is zeroed.
    return p;
  }
  // A full arena hands out a separate aligned block: it belongs to the caller, who frees it with
  // the image release, and it may outlive the arena.
  void* block = TAVREL_qfAlloc(n, m->hMemMgr);
  if (block) std::memset(block, 0, n);
  return block;
}

void TAVREL_qfRewindMemManager(qfMemManager* m) {
  // Pieces handed out earlier will be overwritten by later requests, so no image from this arena
  // may be used after this. Separate blocks are unaffected.
  if (m) m->used = 0;
}

void TAVREL_qfDestroyMemManager(qfMemManager** m) {
  if (!m || !*m) return;
  qfMemManager* arena = *m;
  *m = nullptr;
  // The manager sits at the start of its own block, so this one call frees it together with all
  // its pieces.
  MMemFree(arena->hMemMgr, arena);
}

qfImage* TAVREL_qfCreateImage(qfSize size, uint32_t depth, int32_t channels, qfMemManager* m) {
  int32_t rowBytes = 0;
  uint64_t pixels = 0;
  if (!ImageGeometry(size, depth, channels, &rowBytes, &pixels)) return nullptr;
  AlignArenaForHeader(m);
  auto* block = static_cast<uint8_t*>(TAVREL_qfAllocMem(static_cast<uint32_t>(pixels + 32), m));
  if (!block) return nullptr;
  std::memset(block, 0, pixels + 32);
  auto* img = reinterpret_cast<qfImage*>(block);
  // The pixels start 32 bytes into the block, directly after the header.
  FillHeader(img, size, depth, channels, rowBytes, block + 32);
  return img;
}

// A header owns no pixels: the caller's frame may pass the limit for pixel blocks.
qfImage* TAVREL_qfCreateImageHeader(qfSize size, uint32_t depth, int32_t channels, uint8_t* data, qfMemManager* m) {
  int32_t rowBytes = 0;
  if (!RowGeometry(size, depth, channels, &rowBytes)) return nullptr;
  AlignArenaForHeader(m);
  auto* img = static_cast<qfImage*>(TAVREL_qfAllocMem(32, m));
  if (!img) return nullptr;
  // The row size is computed, not passed in, so data must have rows padded to 4 bytes unless the
  // caller changes rowBytes afterwards.
  FillHeader(img, size, depth, channels, rowBytes, data);
  return img;
}

void TAVREL_qfReleaseImage(qfImage** img, MHandle hMemMgr) {
  if (!img) return;
  void* p = *img;
  // For an image inside an arena the free does nothing, as the block lacks the tag, but the
  // caller's pointer is cleared all the same.
  TAVREL_qfFree(&p, hMemMgr);
  *img = nullptr;
}

// Pixels given to a header lie outside its block, so they stay with the caller.
void TAVREL_qfReleaseImageHeader(qfImage** img, MHandle hMemMgr) { TAVREL_qfReleaseImage(img, hMemMgr); }

qfSize TAVREL_qfGetSize(const void* arr) {
  if (!arr) return {0, 0};
  uint32_t first = 0;
  std::memcpy(&first, arr, sizeof first);
  if ((first & QF_MAT_MAGIC_MASK) == QF_MAT_MAGIC) {
    const auto* m = static_cast<const qfMat*>(arr);
    return {m->cols, m->rows};
  }
  if (first == QF_IMAGE_HEADER_SIZE) {
    const auto* i = static_cast<const qfImage*>(arr);
    return {i->width, i->height};
  }
  return {0, 0};
}

qfMat* TAVREL_qfGetMat(const void* arr, qfMat* header, int32_t* coi) {
  if (!arr || !header) return nullptr;  // *coi stays as the caller left it
  if (coi) *coi = 0;
  uint32_t first = 0;
  std::memcpy(&first, arr, sizeof first);
  if ((first & QF_MAT_MAGIC_MASK) == QF_MAT_MAGIC) {
    // A matrix is returned as it is, without using header, so writes through the result change the
    // caller's own object.
    auto* mat = const_cast<qfMat*>(static_cast<const qfMat*>(arr));
    return mat->data ? mat : nullptr;
  }
  if (first != QF_IMAGE_HEADER_SIZE) return nullptr;
  const auto* img = static_cast<const qfImage*>(arr);
  const int32_t elem = TAVREL_qfDepthToType(img->depth);
  if (!img->data || elem == QF_NO_TYPE || img->width < 1 || img->height < 1 || img->channels < 1 ||
      img->channels > 4)
    return nullptr;
  const int32_t code = elem + (img->channels - 1) * 8;
  return TAVREL_ecl_qfInitMatHeader(header, img->height, img->width, code, img->data, img->rowBytes);
}

qfImage* TAVREL_ecl_qfCreateImage(qfSize size, uint32_t depth, int32_t channels, MHandle hMemMgr) {
  // The manager may live on the stack because the image keeps no pointer to it.
  qfMemManager empty = TAVREL_EmptyMemManager(hMemMgr);
  return TAVREL_qfCreateImage(size, depth, channels, &empty);
}

qfImage* TAVREL_ecl_qfCreateImageHeader(qfSize size, uint32_t depth, int32_t channels, uint8_t* data,
                                        MHandle hMemMgr) {
  qfMemManager empty = TAVREL_EmptyMemManager(hMemMgr);
  return TAVREL_qfCreateImageHeader(size, depth, channels, data, &empty);
}

qfMat* TAVREL_ecl_qfInitMatHeader(qfMat* m, int32_t rows, int32_t cols, int32_t type, uint8_t* data, int32_t step) {
  if (!m || (type & 7) == 7 || rows < 1 || cols < 1) return nullptr;
  m->rows = rows;
  m->cols = cols;
  m->data = data;
  m->refCount = nullptr;
  m->type = QF_MAT_MAGIC | (static_cast<uint32_t>(type) & QF_MAT_TYPE_MASK);
  // A single row needs no step, so it is stored as 0 and the matrix counts as contiguous.
  const int64_t minStep = rows == 1 ? 0 : static_cast<int64_t>(cols) * iqmfb_qfPixSize[type & 31];
  if (step == 0 || step == 0x7FFFFFFF) {
    if (minStep > INT32_MAX) return nullptr;  // contiguous rows whose step has no 32-bit value
    m->step = static_cast<int32_t>(minStep);
    m->type |= QF_MAT_CONT_FLAG;
    return m;
  }
  if (step < minStep) return nullptr;
  m->step = rows == 1 ? 0 : step;
  // Rows of 15 bytes with a step of 15 are contiguous; with a step of 16 they have a gap and the
  // flag stays off.
  if (m->step == minStep) m->type |= QF_MAT_CONT_FLAG;
  return m;
}

qfMat* TAVREL_ecl_qfCreateMatHeader(int32_t rows, int32_t cols, int32_t type, MHandle hMemMgr) {
  if (rows < 1 || cols < 1) return nullptr;
  const int64_t rowBytes = static_cast<int64_t>(cols) * iqmfb_qfPixSize[type & 31];
  // This rejects type 7, whose size is 0, and leaves room to round the row up by 3 bytes.
  if (rowBytes < 1 || rowBytes > 0x7FFFFFFF - 3) return nullptr;
  auto* m = static_cast<qfMat*>(TAVREL_ecl_qfAlloc(sizeof(qfMat), hMemMgr));
  if (!m) return nullptr;
  const int32_t step = rows > 1 ? static_cast<int32_t>((rowBytes + 3) & ~int64_t{3}) : 0;
  m->step = step;
  m->type = QF_MAT_MAGIC | (static_cast<uint32_t>(type) & QF_MAT_TYPE_MASK);
  if (step == 0 || step == rowBytes) m->type |= QF_MAT_CONT_FLAG;
  m->rows = rows;
  m->cols = cols;
  // Only the header is allocated; the caller has to attach the data before TAVREL_qfGetMat will
  // accept it.
  m->data = nullptr;
  m->refCount = nullptr;
  return m;
}

}  // namespace tvl

