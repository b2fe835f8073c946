// TAVREL base vision library: 32-byte aligned blocks over MMem, bump arenas, image headers and
// matrix views. The eye-centre engine uses the TAVREL_ecl_ twins, whose images are separate
// aligned blocks instead of arena pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "norvale/mmem.h"
#include "norvale/tavrel_base.h"

namespace tvl {

// Depth codes of qfImage: bits per channel, bit 31 = signed.
enum : uint32_t {
  QF_DEPTH_SIGN = 0x80000000u,
  QF_DEPTH_8U = 8u,
  QF_DEPTH_8S = 0x80000008u,
  QF_DEPTH_16S = 0x80000010u,
  QF_DEPTH_32S = 0x80000020u,
  QF_DEPTH_32F = 32u,
  QF_DEPTH_64F = 64u,
};

enum : int32_t { QF_8U = 0, QF_8S = 1, QF_16S = 2, QF_32S = 3, QF_32F = 4, QF_64F = 5, QF_64S = 6, QF_NO_TYPE = -1 };

enum : uint32_t {
  QF_IMAGE_HEADER_SIZE = 32u,
  QF_MAT_MAGIC = 0x42420000u,
  QF_MAT_MAGIC_MASK = 0xFFFF0000u,
  QF_MAT_CONT_FLAG = 0x200u,
  QF_MAT_TYPE_MASK = 31u,
  QF_MAX_ALLOC = 0x40000000u,  // 1 GiB: larger requests are refused
};

extern const int32_t iqmfb_qfPixSize[32];
extern const int32_t iqmfb_qfDepthToType[18];

int32_t TAVREL_qfDepthToType(uint32_t depth);

// An empty arena record on the stack: images made through it are aligned blocks of hMemMgr.
inline qfMemManager TAVREL_EmptyMemManager(MHandle hMemMgr) { return qfMemManager{nullptr, hMemMgr, 0, 0, nullptr}; }

inline void* TAVREL_ecl_qfAlloc(uint32_t n, MHandle h) { return TAVREL_qfAlloc(n, h); }
inline void TAVREL_ecl_qfFree(void** p, MHandle h) { TAVREL_qfFree(p, h); }
qfImage* TAVREL_ecl_qfCreateImage(qfSize size, uint32_t depth, int32_t channels, MHandle hMemMgr);
qfImage* TAVREL_ecl_qfCreateImageHeader(qfSize size, uint32_t depth, int32_t channels, uint8_t* data, MHandle hMemMgr);
inline void TAVREL_ecl_qfReleaseImage(qfImage** img, MHandle h) { TAVREL_qfReleaseImage(img, h); }
inline void TAVREL_ecl_qfReleaseImageHeader(qfImage** img, MHandle h) { TAVREL_qfReleaseImageHeader(img, h); }
inline qfSize TAVREL_ecl_qfGetSize(const void* arr) { return TAVREL_qfGetSize(arr); }
qfMat* TAVREL_ecl_qfInitMatHeader(qfMat* m, int32_t rows, int32_t cols, int32_t type, uint8_t* data, int32_t step);
qfMat* TAVREL_ecl_qfCreateMatHeader(int32_t rows, int32_t cols, int32_t type, MHandle hMemMgr);
inline qfMat* TAVREL_ecl_qfGetMat(const void* arr, qfMat* header, int32_t* coi) {
  return TAVREL_qfGetMat(arr, header, coi);
}

// A zeroed MMem array of fixed length for the working buffers of one call; empty on failure.
template <class T>
class MBuf {
 public:
  MBuf() = default;
  MBuf(MHandle h, size_t n) : h_(h), n_(n) {
    if (n && n <= SIZE_MAX / sizeof(T)) p_ = static_cast<T*>(MMemAlloc(h, n * sizeof(T)));
    if (p_) {
      for (size_t i = 0; i < n; ++i) p_[i] = T{};
    } else {
      n_ = 0;
    }
  }
  MBuf(const MBuf&) = delete;
  MBuf& operator=(const MBuf&) = delete;
  MBuf(MBuf&& o) noexcept : h_(o.h_), p_(o.p_), n_(o.n_) { o.p_ = nullptr, o.n_ = 0; }
  MBuf& operator=(MBuf&& o) noexcept {
    if (this != &o) {
      if (p_) MMemFree(h_, p_);
      h_ = o.h_, p_ = o.p_, n_ = o.n_;
      o.p_ = nullptr, o.n_ = 0;
    }
    return *this;
  }
  ~MBuf() {
    if (p_) MMemFree(h_, p_);
  }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  size_t size() const { return n_; }
  bool ok() const { return p_ != nullptr; }

 private:
  MHandle h_ = nullptr;
  T* p_ = nullptr;
  size_t n_ = 0;
};

inline int32_t MatElemType(const qfMat& m) { return static_cast<int32_t>(m.type & 7u); }
inline int32_t MatChannels(const qfMat& m) { return static_cast<int32_t>(((m.type & 31u) >> 3) + 1); }

}  // namespace tvl
