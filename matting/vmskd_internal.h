// Helpers shared by the matting library's sources.
#pragma once

#include <cstdint>

#include "norvale/vmskd.h"

namespace nce::vmskd {

// Clamp rule of the library: at or past the size -> size - 1 (0 for sizes up to 1); below 0 -> 0.
inline int64_t clampCoord(int64_t v, int64_t size) {
  if (v >= size) return size <= 1 ? 0 : size - 1;
  if (v < 0) return 0;
  return v;
}
inline int64_t clampRange(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Pixels moved as whole bytes: a plane whose pixels are not whole bytes has no pitch to address
// them by.
inline bool wholeBytes(const VmskdPlane* p) {
  int64_t bits = 0;
  return p->channels > 0 && p->depth > 0 && !__builtin_mul_overflow(p->channels, p->depth, &bits) && bits % 8 == 0;
}
// A plane read and written as bytes at its channel step: 8-bit elements, at least one per pixel,
// and its buffers present.
inline bool bytePlane(const VmskdPlane* p) { return p && p->data && p->rows && p->depth == 8 && p->channels >= 1; }
// A plane of 32-bit elements, at least one per pixel, with its buffers present.
inline bool int32Plane(const VmskdPlane* p) { return p && p->data && p->rows && p->depth == 32 && p->channels >= 1; }

// Owner of a plane made by qfvideomskd_CreateImg.
class PlanePtr {
 public:
  PlanePtr(MHandle h, VmskdPlane* p) : h_(h), p_(p) {}
  PlanePtr(MHandle h, int64_t w, int64_t ht, int64_t depth, int64_t ch)
      : h_(h), p_(qfvideomskd_CreateImg(h, w, ht, depth, ch)) {}
  PlanePtr(const PlanePtr&) = delete;
  PlanePtr& operator=(const PlanePtr&) = delete;
  ~PlanePtr() { qfvideomskd_ReleaseImg(h_, &p_); }
  VmskdPlane* get() const { return p_; }
  VmskdPlane* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  MHandle h_;
  VmskdPlane* p_;
};

// Owner of a VmskdImage whose planes the library made.
class ImagePtr {
 public:
  explicit ImagePtr(MHandle h) : h_(h) {}
  ImagePtr(const ImagePtr&) = delete;
  ImagePtr& operator=(const ImagePtr&) = delete;
  ~ImagePtr() { qfvideomskd_ImgRelease(h_, &img_); }
  VmskdImage* get() { return &img_; }
  VmskdImage* operator->() { return &img_; }

 private:
  MHandle h_;
  VmskdImage img_{};
};

// Owner of a mask buffer (either create form).
class MaskPtr {
 public:
  explicit MaskPtr(MHandle h) : h_(h) {}
  MaskPtr(const MaskPtr&) = delete;
  MaskPtr& operator=(const MaskPtr&) = delete;
  ~MaskPtr() { qfvideomskd_MaskRelease(h_, &m_); }
  VmskdMask* get() { return &m_; }
  VmskdMask* operator->() { return &m_; }

 private:
  MHandle h_;
  VmskdMask m_{};
};

class FaceListPtr {
 public:
  explicit FaceListPtr(MHandle h) : h_(h) {}
  FaceListPtr(const FaceListPtr&) = delete;
  FaceListPtr& operator=(const FaceListPtr&) = delete;
  ~FaceListPtr() { qfvideomskd_FaceinfoRelease(h_, &l_); }
  VmskdFaceList* get() { return &l_; }
  VmskdFaceList* operator->() { return &l_; }

 private:
  MHandle h_;
  VmskdFaceList l_{};
};

// Calls f(c0, c1, c2, mask value) for every pixel of a 3-byte image, or of a packed 4:2:2 one
// (each of a pair's two lumas with the pair's chroma), row by row.
template <class F>
void forEachMaskedPixel(const VmskdImage* img, const VmskdPlane* mask, bool yuyv, F&& f) {
  for (int32_t y = 0; y < img->height; ++y) {
    const uint8_t* row = img->plane[0] + static_cast<int64_t>(y) * img->pitch[0];
    const uint8_t* m = mask->rows[y];
    // Byte offsets in 64 bits: a row of 2^29 pairs or 2^31 / 3 pixels passes 32 bits.
    if (yuyv) {
      for (int64_t p = 0; p < img->width / 2; ++p) {
        const uint8_t* q = row + 4 * p;
        f(q[0], q[1], q[3], m[2 * p]);
        f(q[2], q[1], q[3], m[2 * p + 1]);
      }
    } else {
      for (int64_t x = 0; x < img->width; ++x) f(row[3 * x], row[3 * x + 1], row[3 * x + 2], m[x]);
    }
  }
}

// A plane viewed as a byte mask record (same buffer, no copy).
inline VmskdMask maskView(const VmskdPlane* p) {
  VmskdMask m{};
  m.data = p->data;
  m.pitch = static_cast<int32_t>(p->pitch);
  m.width = static_cast<int32_t>(p->width);
  m.height = static_cast<int32_t>(p->height);
  return m;
}

// Face-mask validity test of the extractor (also used by the video worker).
bool faceMaskValid(const uint8_t* mask, int64_t pitch, int64_t mw, int64_t mh, const QVL_RECT& face, int64_t roll);

// Trilinear vote of one colour word into counts (returns the largest new value touched).
int64_t _HistVoteTriLinear(uint32_t colour, int64_t* counts, int64_t weight, const VmskdHist3* shape);

// Where the byte plane's first channel exceeds the threshold the 32-bit value becomes 255.
void U1to_I32_Thres(const VmskdPlane* src, VmskdPlane* dst, int64_t threshold);
// Trilinear vote fixed to 32 x 32 x 32 bins of width 8 and weight 255.
int64_t _HistVoteTriLinearStep8(uint32_t colour, int64_t* counts);

// Colour-seed face mask at mask resolution.
int32_t faceMaskFromFaceRect(MHandle h, const VmskdImage* img, const QVL_RECT* rect, const int32_t* roll,
                             VmskdMask* mask);

}  // namespace nce::vmskd
