// fpqf core: aligned blocks, bump arena, image headers and matrix views.
#include "detect/fpqf_core.h"

#include <cstring>

#include "detect/aligned_blocks.h"

namespace {

// Bytes per channel, indexed by the low three bits of a type code, so the order must follow the
// values QF_8U to QF_64S; slot 7 has no type and gives 0.
constexpr int32_t kElemSize[8] = {1, 1, 2, 4, 4, 8, 8, 0};

// Marks a block as one of fpqf_qfAlloc's, so that the free leaves every other pointer alone
// (arena memory may happen to be 32-byte aligned).
constexpr uintptr_t kAlignedTag = 0x51F6A11C0B10C4EDull;

// The index is a quarter of the bit depth, plus one for signed: QF_DEPTH_16S gives 16 / 4 + 1 = 5
// and QF_DEPTH_32F gives 32 / 4 = 8. Unsigned 16-bit lands on 4, which has no type.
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

struct FallbackLink {
  void* next;
};
constexpr uint32_t kFallbackHeader = 32;  // keeps the caller's part 32-byte aligned

}  // namespace

// Code 18 is QF_16S (18 & 7 = 2) with (18 >> 3) + 1 = 3 channels, hence 2 * 3 = 6 bytes.
const int32_t fpqf_cvPixSize[32] = {
#define QF_PIX(c) ((c & 7) == 7 ? 0 : kElemSize[c & 7] * ((c >> 3) + 1))
    QF_PIX(0),  QF_PIX(1),  QF_PIX(2),  QF_PIX(3),  QF_PIX(4),  QF_PIX(5),  QF_PIX(6),  QF_PIX(7),
    QF_PIX(8),  QF_PIX(9),  QF_PIX(10), QF_PIX(11), QF_PIX(12), QF_PIX(13), QF_PIX(14), QF_PIX(15),
    QF_PIX(16), QF_PIX(17), QF_PIX(18), QF_PIX(19), QF_PIX(20), QF_PIX(21), QF_PIX(22), QF_PIX(23),
    QF_PIX(24), QF_PIX(25), QF_PIX(26), QF_PIX(27), QF_PIX(28), QF_PIX(29), QF_PIX(30), QF_PIX(31),
#undef QF_PIX
};

const int32_t fpqf_cvDepthToType[18] = {
    DepthTypeAt(0),  DepthTypeAt(1),  DepthTypeAt(2),  DepthTypeAt(3),  DepthTypeAt(4),  DepthTypeAt(5),
    DepthTypeAt(6),  DepthTypeAt(7),  DepthTypeAt(8),  DepthTypeAt(9),  DepthTypeAt(10), DepthTypeAt(11),
    DepthTypeAt(12), DepthTypeAt(13), DepthTypeAt(14), DepthTypeAt(15), DepthTypeAt(16), DepthTypeAt(17),
};

int32_t fpqf_qfDepthToType(uint32_t depth) {
  // The masked part reaches 63 and the sign adds 1, so the index can be 64 and must be bounded
  // before the 18-entry table is read.
  const uint32_t i = ((depth >> 2) & 63u) + (depth >> 31);
  return i < 18 ? fpqf_cvDepthToType[i] : QF_NO_TYPE;
}

int64_t fpqf_qfRowBytes(int32_t width, uint32_t depth, int32_t channels) {
  // channels x width fits 63 bits, the depth's 31 bits on top may not: such rows saturate.
  const int64_t units = static_cast<int64_t>(channels) * width;
  int64_t bits = 0;
  // Stopping 31 short of the maximum leaves room for the rounding add below. A saturated row then
  // fails the 31-bit test in ImageGeometry instead of wrapping to a small size.
  if (__builtin_mul_overflow(units, static_cast<int64_t>(depth & 0x7FFFFFFFu), &bits) || bits > INT64_MAX - 31)
    return units < 0 ? INT64_MIN : INT64_MAX;
  // Rounds up to whole 32-bit words: 5 pixels of 3 channels at 8 bits are 120 bits, (120 + 31) >>
  // 5 = 4 words, so 16 bytes.
  return ((bits + 31) >> 5) << 2;
}

static_assert(QF_MAX_ALLOC == qfblocks::kMaxAlloc);

void* fpqf_qfAlloc(uint32_t n, MHandle hMemMgr) { return qfblocks::Alloc<kAlignedTag>(n, hMemMgr); }

void fpqf_qfFree(void** p, MHandle hMemMgr) { qfblocks::Free<kAlignedTag>(p, hMemMgr); }

qfMemManager* fpqf_qfCreateMemManager(int32_t size, MHandle hMemMgr) {
  if (size < 1) return nullptr;
  // Record and area share one block, so a single MMemFree releases both. The sum is 64-bit because
  // a size near INT32_MAX plus the record no longer fits an int32_t.
  auto* block = static_cast<uint8_t*>(MMemAlloc(hMemMgr, static_cast<uint64_t>(size) + sizeof(qfMemManager)));
  if (!block) return nullptr;
  auto* m = reinterpret_cast<qfMemManager*>(block);
  m->base = block + sizeof(qfMemManager);
  m->hMemMgr = hMemMgr;
  m->used = 0;
  m->size = size;
  m->fallback = nullptr;
  return m;
}

// Arena pieces are not freed one by one; they live until fpqf_qfDestroyMemManager. Without an
// arena the caller gets a separate block and must release it with fpqf_qfFree.
void* fpqf_qfAllocMem(uint32_t n, qfMemManager* m) {
  if (!m) return fpqf_qfAlloc(n, nullptr);
  // Pieces are multiples of 4 bytes, so n = 5 takes 8. In 32 bits an n just below 2^32 would round
  // to 0 and appear to fit.
  const int64_t r = (static_cast<int64_t>(n) + 3) & ~int64_t{3};
  if (static_cast<int64_t>(m->size) - m->used >= r) {
    uint8_t* p = m->base + m->used;
    m->used += static_cast<int32_t>(r);
    return p;
  }
  if (n > QF_MAX_ALLOC - kFallbackHeader) return nullptr;
  auto* block = static_cast<uint8_t*>(fpqf_qfAlloc(n + kFallbackHeader, m->hMemMgr));
  if (!block) return nullptr;
  FallbackLink link{m->fallback};
  std::memcpy(block, &link, sizeof link);
  // The new block becomes the head of the chain. The arena's used count stays as it was, so a
  // later, smaller request may still fit the area.
  m->fallback = block;
  return block + kFallbackHeader;
}

void fpqf_qfDestroyMemManager(qfMemManager** m) {
  if (!m || !*m) return;
  qfMemManager* arena = *m;
  const MHandle h = arena->hMemMgr;
  void* fb = arena->fallback;
  while (fb) {
    FallbackLink link;
    // The link is stored inside the block, so it has to be read before the block is freed.
    std::memcpy(&link, fb, sizeof link);
    void* slot = fb;
    fpqf_qfFree(&slot, h);
    fb = link.next;
  }
  *m = nullptr;
  MMemFree(h, arena);
}

namespace {

bool ImageGeometry(qfSize size, uint32_t depth, int32_t channels, int32_t* rowBytes, uint64_t* pixelBytes) {
  if (size.width < 0 || size.height < 0 || channels < 1 || channels > 4) return false;
  const int64_t rb = fpqf_qfRowBytes(size.width, depth, channels);
  if (rb > 0x7FFFFFFF) return false;
  const int64_t total = rb * size.height;
  // The 64 bytes cover the 32-byte image header and the 32-byte fallback header. The largest image
  // asks fpqf_qfAllocMem for QF_MAX_ALLOC - 32 bytes, exactly what its fallback path still
  // accepts.
  if (total > static_cast<int64_t>(QF_MAX_ALLOC) - 64) return false;
  *rowBytes = static_cast<int32_t>(rb);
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

// Headers hold pointers: an arena piece that is only 4-byte aligned is moved up by 4 bytes.
void AlignArenaForHeader(qfMemManager* m) {
  if (m && (reinterpret_cast<uintptr_t>(m->base + m->used) & 7u) != 0 && m->size - m->used >= 4) m->used += 4;
}

}  // namespace

bool fpqf_qfImageFits(qfSize size, uint32_t depth, int32_t channels) {
  int32_t rowBytes = 0;
  uint64_t pixels = 0;
  return ImageGeometry(size, depth, channels, &rowBytes, &pixels);
}

qfImage* fpqf_qfCreateImage(qfSize size, uint32_t depth, int32_t channels, qfMemManager* m) {
  int32_t rowBytes = 0;
  uint64_t pixels = 0;
  if (!ImageGeometry(size, depth, channels, &rowBytes, &pixels)) return nullptr;
  AlignArenaForHeader(m);
  // Header and pixels are one block with the pixels at byte 32, so they are released together. The
  // pixels are not cleared here.
  auto* block = static_cast<uint8_t*>(fpqf_qfAllocMem(static_cast<uint32_t>(pixels + 32), m));
  if (!block) return nullptr;
  auto* img = reinterpret_cast<qfImage*>(block);
  FillHeader(img, size, depth, channels, rowBytes, block + 32);
  return img;
}

// The header only borrows data: the pixels stay the caller's and must outlive every use of the
// image.
qfImage* fpqf_qfCreateImageHeader(qfSize size, uint32_t depth, int32_t channels, uint8_t* data, qfMemManager* m) {
  int32_t rowBytes = 0;
  uint64_t pixels = 0;
  if (!ImageGeometry(size, depth, channels, &rowBytes, &pixels)) return nullptr;
  AlignArenaForHeader(m);
  auto* img = static_cast<qfImage*>(fpqf_qfAllocMem(32, m));
  if (!img) return nullptr;
  FillHeader(img, size, depth, channels, rowBytes, data);
  return img;
}

// The first word tells the two records apart. A matrix with data is returned itself and header
// stays untouched; an image is described in header, which is then the result. On a null result
// header may already be partly written.
qfMat* fpqf_qfGetMat(const void* arr, qfMat* header, int32_t* coi) {
  if (!arr || !header) return nullptr;
  uint32_t first = 0;
  std::memcpy(&first, arr, sizeof first);
  qfMat* result = nullptr;
  if ((first & QF_MAT_MAGIC_MASK) == QF_MAT_MAGIC) {
    auto* mat = const_cast<qfMat*>(static_cast<const qfMat*>(arr));
    result = mat->data ? mat : nullptr;
  } else if (first == QF_IMAGE_HEADER_SIZE) {
    const auto* img = static_cast<const qfImage*>(arr);
    const int32_t elem = fpqf_qfDepthToType(img->depth);
    if (img->data && elem != QF_NO_TYPE && img->width >= 1 && img->height >= 1 && img->channels >= 1 &&
        img->channels <= 4) {
      const int32_t code = elem + (img->channels - 1) * 8;
      header->type = QF_MAT_MAGIC | (static_cast<uint32_t>(code) & QF_MAT_TYPE_MASK);
      header->rows = img->height;
      header->cols = img->width;
      header->data = img->data;
      header->refCount = nullptr;
      // A one-row view has step 0 by convention, so its minimum is 0 too and the comparison below
      // marks it contiguous.
      const int64_t minStep = img->height == 1 ? 0 : static_cast<int64_t>(img->width) * fpqf_cvPixSize[code];
      if (img->rowBytes == 0 || img->rowBytes == 0x7FFFFFFF) {
        // Contiguous rows take the minimum step; one the i32 step cannot hold gets no view.
        if (minStep <= INT32_MAX) {
          header->step = static_cast<int32_t>(minStep);
          header->type |= QF_MAT_CONT_FLAG;
          result = header;
        }
      } else if (img->rowBytes >= minStep) {
        header->step = img->height == 1 ? 0 : img->rowBytes;
        // Padding breaks contiguity: 5 pixels of 3 bytes need 15, but rows of 16 bytes leave the
        // flag clear.
        if (header->step == minStep) header->type |= QF_MAT_CONT_FLAG;
        result = header;
      }
    }
  }
  if (coi) *coi = 0;
  return result;
}
