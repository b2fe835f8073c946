// Skin-mask test frames: a photo (or flat colour) as a QDM_IMG in the layouts the framework
// makes, with owned, padded planes, and the hand-measured faces of the test photos.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "norvale/qdm.h"
#include "skin/qdm_internal.h"
#include "tools/imageio/image_io.h"

namespace qdmtest {

// Supplies the skin tests with pixel input and bookkeeping around the library's records. Flat or
// LoadPhoto fills a full-resolution Yuv444, and Frame then packs or subsamples it into one QDM
// layout and hands out a QDM_IMG over its own bytes. OwnedMask and Level do the same for mask and
// filter-level records: the record points into a vector held by the same object, so that object
// has to outlive each use of the record. Ctx pairs QDM_Init with QDM_UnInit, and ResetOne passes a
// single face to such a context.
struct Yuv444 {
  int w = 0, h = 0;
  std::vector<uint8_t> y, u, v;
  uint8_t Y(int x, int yy) const { return y[size_t(yy) * w + x]; }
};

inline Yuv444 Flat(int w, int h, uint8_t Y, uint8_t U, uint8_t V) {
  Yuv444 p;
  p.w = w, p.h = h;
  p.y.assign(size_t(w) * h, Y), p.u.assign(size_t(w) * h, U), p.v.assign(size_t(w) * h, V);
  return p;
}

// On a failed read it returns false before touching *out, and the reader's error text is dropped,
// so callers have to check the result.
inline bool LoadPhoto(const std::string& name, Yuv444* out) {
  nce::imageio::RgbImage img;
  std::string err;
  if (!nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + name, &img, &err)) return false;
  out->w = img.width, out->h = img.height;
  const size_t n = size_t(img.width) * img.height;
  out->y.resize(n), out->u.resize(n), out->v.resize(n);
  for (int yy = 0; yy < img.height; ++yy)
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.pixel(x, yy);
      const size_t i = size_t(yy) * img.width + x;
      nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &out->y[i], &out->u[i], &out->v[i]);
    }
  return true;
}

// Owns the planes of one QDM_IMG; pitches carry `extra` padding bytes.
class Frame {
 public:
  // Odd sizes are rounded down to even so each chroma sample has a whole pixel pair or block: a
  // 451-pixel-wide source gives w_ = 450. The dropped column still counts in the source's stride,
  // which is why the source is indexed with s.w and not w_.
  Frame(uint32_t index, const Yuv444& s, int extra = 12) : index_(index), w_(s.w & ~1), h_(s.h & ~1) {
    img_ = QDM_IMG{};
    img_.i32Width = w_, img_.i32Height = h_, img_.u32FormatIndex = index;
    const int cw = w_ / 2, ch = h_ / 2;
    auto cu = [&](const std::vector<uint8_t>& p, int x, int y) { return p[size_t(y) * s.w + x]; };
    switch (index) {
      case QDM_IDX_YUYV: {
        const int pitch = 2 * w_ + extra;
        p_[0].assign(size_t(pitch) * h_, 0);
        for (int y = 0; y < h_; ++y)
          for (int x = 0; x < cw; ++x) {
            uint8_t* d = &p_[0][size_t(y) * pitch + 4 * x];
            // Each four-byte group holds two pixels; their shared chroma is taken from the even
            // pixel, not averaged, so expected values can be read straight from the source.
            d[0] = s.Y(2 * x, y), d[1] = cu(s.u, 2 * x, y), d[2] = s.Y(2 * x + 1, y), d[3] = cu(s.v, 2 * x, y);
          }
        img_.i32Pitch = pitch, img_.pu8Data = p_[0].data();
        return;
      }
      default: break;
    }
    const int pitch = w_ + extra;
    p_[0].assign(size_t(pitch) * h_, 0);
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) p_[0][size_t(y) * pitch + x] = s.Y(x, y);
    img_.pi32Pitch[0] = pitch;
    if (index == QDM_IDX_YUV420LP || index == QDM_IDX_YUV420VU) {
      const int cp = 2 * cw + extra;
      p_[1].assign(size_t(cp) * ch, 0);
      const bool vu = index == QDM_IDX_YUV420VU;
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
          // The two layouts differ only in byte order within a pair: U sits at offset 0 for
          // YUV420LP and at offset 1 for YUV420VU, with V in the other place.
          p_[1][size_t(y) * cp + 2 * x + (vu ? 1 : 0)] = cu(s.u, 2 * x, 2 * y);
          p_[1][size_t(y) * cp + 2 * x + (vu ? 0 : 1)] = cu(s.v, 2 * x, 2 * y);
        }
      img_.pi32Pitch[1] = cp;
    } else {  // I420 and 4:2:2 planar
      const bool h2 = index == QDM_IDX_YUV420Planar;
      // Only YUV420Planar halves the chroma rows; any other index that gets here keeps h_ rows,
      // and row y then reads source row y instead of 2 * y.
      const int rows = h2 ? ch : h_, cp = cw + extra;
      for (int k = 1; k <= 2; ++k) {
        p_[k].assign(size_t(cp) * rows, 0);
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < cw; ++x) p_[k][size_t(y) * cp + x] = cu(k == 1 ? s.u : s.v, 2 * x, h2 ? 2 * y : y);
        img_.pi32Pitch[k] = cp;
      }
    }
    // Pointers are taken last, once the vectors have their final size, since a later resize could
    // move the bytes. Semi-planar layouts leave p_[2] empty and so get a null third plane.
    for (int k = 0; k < 3; ++k) img_.ppu8Plane[k] = p_[k].empty() ? nullptr : p_[k].data();
  }
  QDM_IMG* img() { return &img_; }
  int width() const { return w_; }
  int height() const { return h_; }
  // Luma of pixel (x, y) and the bytes of the whole frame (for unchanged-pixel checks).
  uint8_t Y(int x, int y) const {
    if (index_ == QDM_IDX_YUYV) return p_[0][size_t(y) * img_.i32Pitch + 2 * x];
    return p_[0][size_t(y) * img_.pi32Pitch[0] + x];
  }
  // Takes full-resolution coordinates and finds the sample that covers them. In YUYV, x = 5 gives
  // 4 * (5 / 2) + 1 = byte 9 of the row, the same byte as x = 4.
  uint8_t U(int x, int y) const {
    switch (index_) {
      case QDM_IDX_YUYV: return p_[0][size_t(y) * img_.i32Pitch + 4 * (x / 2) + 1];
      case QDM_IDX_YUV420LP: return p_[1][size_t(y / 2) * img_.pi32Pitch[1] + 2 * (x / 2)];
      case QDM_IDX_YUV420VU: return p_[1][size_t(y / 2) * img_.pi32Pitch[1] + 2 * (x / 2) + 1];
      default: return p_[1][size_t(index_ == QDM_IDX_YUV420Planar ? y / 2 : y) * img_.pi32Pitch[1] + x / 2];
    }
  }
  uint8_t V(int x, int y) const {
    switch (index_) {
      case QDM_IDX_YUYV: return p_[0][size_t(y) * img_.i32Pitch + 4 * (x / 2) + 3];
      case QDM_IDX_YUV420LP: return p_[1][size_t(y / 2) * img_.pi32Pitch[1] + 2 * (x / 2) + 1];
      case QDM_IDX_YUV420VU: return p_[1][size_t(y / 2) * img_.pi32Pitch[1] + 2 * (x / 2)];
      default: return p_[2][size_t(index_ == QDM_IDX_YUV420Planar ? y / 2 : y) * img_.pi32Pitch[2] + x / 2];
    }
  }
  // Planes are joined in order with their row padding included, so a write into the padding also
  // shows up as a difference.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> all;
    for (const auto& p : p_) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  // Expects bytes from Bytes() of a frame with the same layout, size and padding. It copies into
  // the existing vectors without resizing them, which keeps the pointers in img_ valid.
  void SetBytes(const std::vector<uint8_t>& all) {
    size_t o = 0;
    for (auto& p : p_) {
      std::copy(all.begin() + o, all.begin() + o + p.size(), p.begin());
      o += p.size();
    }
  }

 private:
  uint32_t index_;
  int w_, h_;
  QDM_IMG img_;
  // img_ points into these vectors, so they must not be resized after construction.
  std::vector<uint8_t> p_[3];
};

// A face of a test photo, measured by hand in image pixels, with a 16-point outline.
struct PhotoFace {
  const char* file;
  QVL_RECT face;
  // Left and right are as seen in the image: leftCheek has the smaller x.
  QVL_RECT leftCheek, rightCheek, forehead;  // skin patches
  QVL_RECT leftEye, rightEye, mouth;         // patches that are not skin
  QVL_RECT background;
  QVL_POINT outline[16];
};

inline const PhotoFace kAstronaut{
    "astronaut.png", {176, 72, 272, 188}, {190, 114, 206, 132}, {244, 114, 260, 132}, {204, 84, 246, 94},
    {198, 98, 210, 105}, {240, 98, 252, 105}, {210, 140, 238, 149}, {380, 10, 500, 60},
    {{196, 102}, {190, 92}, {215, 90}, {211, 102}, {238, 102}, {234, 90}, {260, 92}, {254, 102},
     {207, 143}, {224, 139}, {241, 143}, {224, 150}, {192, 130}, {262, 130}, {225, 186}, {225, 128}}};
inline const PhotoFace kHopper{
    "grace_hopper.jpg", {170, 140, 355, 340}, {190, 218, 214, 238}, {314, 218, 340, 238}, {215, 142, 305, 160},
    {212, 176, 230, 188}, {290, 176, 310, 188}, {238, 270, 294, 282}, {10, 10, 100, 100},
    {{205, 183}, {195, 165}, {235, 163}, {235, 183}, {285, 182}, {282, 163}, {322, 163}, {318, 182},
     {238, 276}, {265, 270}, {298, 276}, {266, 284}, {205, 235}, {320, 235}, {265, 325}, {262, 240}}};

// Mean of a mask over an image-pixel rectangle.
inline double MaskMean(const QDM_IMG& m, int scale, const QVL_RECT& r) {
  double s = 0;
  int n = 0;
  // The start rounds down and the end rounds up, so partly covered mask pixels count: at scale 4,
  // rows 114 to 132 become mask rows 28 to 32. The far edges are clipped to the mask, the near
  // ones are not.
  for (int y = r.top / scale; y < (r.bottom + scale - 1) / scale && y < m.i32Height; ++y)
    for (int x = r.left / scale; x < (r.right + scale - 1) / scale && x < m.i32Width; ++x)
      s += m.pu8Data[size_t(y) * m.i32Pitch + x], ++n;
  // A rectangle that covers no mask pixel gives 0, not a division by zero.
  return n ? s / n : 0;
}

// Context with its RAII release.
struct Ctx {
  QdmSkinCtx* c = nullptr;
  int32_t initCode = 0;
  // A constructor can't return the code, so it is kept in initCode for the test to check.
  explicit Ctx(uint64_t flags = 0, MHandle mem = nullptr) { initCode = QDM_Init(mem, flags, &c); }
  ~Ctx() { QDM_UnInit(c); }
  operator QdmSkinCtx*() const { return c; }
};

inline int32_t ResetOne(QdmSkinCtx* c, QDM_IMG* img, QVL_RECT face, int64_t roll = 0, OutlineRef* outline = nullptr) {
  // The record points at this function's own copies of face and roll, which last only until it
  // returns.
  QdmFaces f{&face, &roll, outline, 1, 0};
  return QDM_ResetFacesInImage(c, img, &f);
}

// A mask record over its own bytes, rows padded by 3.
struct OwnedMask {
  std::vector<uint8_t> buf;
  DM31_MASK m{};
  OwnedMask(int w, int h, uint8_t fill = 0) : buf(size_t(w + 3) * h, fill) {
    // The fill value also covers the three padding bytes of each row.
    m.pu8Data = buf.data(), m.i64Pitch = w + 3, m.i64Width = w, m.i64Height = h;
    m.rcValid = QVL_RECT{0, 0, w, h};
  }
  uint8_t& at(int x, int y) { return buf[size_t(y) * m.i64Pitch + x]; }
};

constexpr int kMargin = 8;

// A level block with 8-sample margins on every side; samples are bytes (read as signed for I8).
struct Level {
  int w, h, pitch;
  uint32_t type;
  std::vector<uint8_t> data;
  // The 3 extra bytes keep the pitch different from the padded width: w = 24 gives 24 + 16 + 3 =
  // 43.
  Level(int w_, int h_, uint32_t t) : w(w_), h(h_), pitch(w_ + 2 * kMargin + 3), type(t) {
    data.assign(size_t(pitch) * (h + 2 * kMargin), 0);
  }
  DM31_CB cb() {
    DM31_CB c{};
    // The block starts at the margin's corner and its size includes both margins; rcMargin tells
    // the filter how far in the valid samples begin.
    c.be.b = DM31_B{data.data(), type, w + 2 * kMargin, h + 2 * kMargin, pitch};
    c.be.rcMargin = QVL_RECT{kMargin, kMargin, kMargin, kMargin};
    return c;
  }
  // Coordinates from -kMargin up to w + kMargin - 1 (likewise for h) are valid. With w = 24, (0,
  // 0) is byte 8 * 43 + 8 = 352.
  int at(int x, int y) const {  // valid-origin coordinates
    const uint8_t v = data[size_t(y + kMargin) * pitch + x + kMargin];
    return type == DM31_TYPE_I8 ? int(int8_t(v)) : int(v);
  }
  // Keeps the low 8 bits: -1 is stored as 255, which at() reads back as -1 for I8 and 255 for
  // other types.
  void set(int x, int y, int v) { data[size_t(y + kMargin) * pitch + x + kMargin] = uint8_t(v); }
};

}  // namespace qdmtest
