// Frames of every softener format built from full-resolution Y, U, V planes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "norvale/qeg.h"
#include "norvale/qvl_types.h"

namespace nce::test {

// Ties the C release call to unique_ptr, which runs a deleter only for a non-null pointer.
struct SoftenerDeleter {
  void operator()(QegSoftener* s) const { QEG_SkinSoften_UnInit(s); }
};
using Softener = std::unique_ptr<QegSoftener, SoftenerDeleter>;

// Each vector holds width * height samples with no row padding. A default-constructed one is 0 x 0
// with empty vectors, which LoadPhoto returns on failure.
struct Planes444 {
  int width = 0, height = 0;
  std::vector<uint8_t> y, u, v;
  static Planes444 Flat(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    Planes444 p;
    p.width = w, p.height = h;
    p.y.assign(size_t(w) * h, y), p.u.assign(size_t(w) * h, u), p.v.assign(size_t(w) * h, v);
    return p;
  }
};

// Owns its planes; pitches are padded by `extra` bytes so pitch handling is exercised.
class Frame {
 public:
  Frame(uint32_t format, const Planes444& src, int extra = 8) : format_(format) {
    const int W = src.width, H = src.height, cw = (W + 1) / 2, ch = (H + 1) / 2;
    rec_ = {};
    rec_.u32PixelArrayFormat = format;
    rec_.i32Width = W;
    rec_.i32Height = H;
    // Clamps to the last column and row, since halves rounded up reach past odd sizes: with W = 5
    // the third YUYV pair asks for column 5 and gets column 4. Only the upper end is clamped, so x
    // and y must not be negative.
    auto at = [&](const std::vector<uint8_t>& p, int x, int y) {
      return p[size_t(std::min(y, H - 1)) * W + std::min(x, W - 1)];
    };
    switch (format) {
      case QSVL_FMT_YUYV: {
        const int pitch = cw * 4 + extra;
        planes_[0].assign(size_t(pitch) * H, 0);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < cw; ++x) {
            uint8_t* d = &planes_[0][size_t(y) * pitch + 4 * x];
            // Both chroma bytes come from the even pixel of the pair; nothing is averaged.
            d[0] = at(src.y, 2 * x, y), d[1] = at(src.u, 2 * x, y), d[2] = at(src.y, 2 * x + 1, y),
            d[3] = at(src.v, 2 * x, y);
          }
        rec_.pi32Pitch[0] = pitch;
        break;
      }
      case QSVL_FMT_I420:
      case QSVL_FMT_NV12:
      case QSVL_FMT_NV21: {
        const int pitch = W + extra;
        planes_[0].assign(size_t(pitch) * H, 0);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) planes_[0][size_t(y) * pitch + x] = src.y[size_t(y) * W + x];
        rec_.pi32Pitch[0] = pitch;
        if (format == QSVL_FMT_I420) {
          const int cp = cw + extra;
          for (int p = 1; p <= 2; ++p) {
            planes_[p].assign(size_t(cp) * ch, 0);
            for (int y = 0; y < ch; ++y)
              for (int x = 0; x < cw; ++x)
                planes_[p][size_t(y) * cp + x] = at(p == 1 ? src.u : src.v, 2 * x, 2 * y);
            rec_.pi32Pitch[p] = cp;
          }
        } else {
          const int cp = 2 * cw + extra;
          planes_[1].assign(size_t(cp) * ch, 0);
          const bool vu = format == QSVL_FMT_NV21;
          for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
              // NV12 stores U before V in each pair and NV21 the reverse, so only the byte offset
              // swaps.
              planes_[1][size_t(y) * cp + 2 * x + (vu ? 1 : 0)] = at(src.u, 2 * x, 2 * y);
              planes_[1][size_t(y) * cp + 2 * x + (vu ? 0 : 1)] = at(src.v, 2 * x, 2 * y);
            }
          rec_.pi32Pitch[1] = cp;
        }
        break;
      }
      default: {  // any other code: one grey plane, never touched by the softener
        planes_[0].assign(size_t(W + extra) * H, 0);
        rec_.pi32Pitch[0] = W + extra;
      }
    }
    // Taken after every assign, because an assign may move a vector's storage and leave an earlier
    // pointer stale.
    for (int p = 0; p < 4; ++p) rec_.ppu8Plane[p] = planes_[p].empty() ? nullptr : planes_[p].data();
  }
  // The copied record still points into the other frame's planes, so each pointer is set again to
  // this frame's own storage.
  Frame(const Frame& o) : format_(o.format_), rec_(o.rec_) {
    for (int p = 0; p < 4; ++p) {
      planes_[p] = o.planes_[p];
      rec_.ppu8Plane[p] = planes_[p].empty() ? nullptr : planes_[p].data();
    }
  }
  // A memberwise assignment would leave rec_ pointing at the source frame's planes.
  Frame& operator=(const Frame&) = delete;

  QSVL_OFFSCREEN* rec() { return &rec_; }
  int width() const { return rec_.i32Width; }
  int height() const { return rec_.i32Height; }
  uint8_t luma(int x, int y) const {
    if (format_ == QSVL_FMT_YUYV) return planes_[0][size_t(y) * rec_.pi32Pitch[0] + 2 * x];
    return planes_[0][size_t(y) * rec_.pi32Pitch[0] + x];
  }
  std::vector<uint8_t> lumaPlane() const {
    std::vector<uint8_t> out(size_t(width()) * height());
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) out[size_t(y) * width() + x] = luma(x, y);
    return out;
  }
  const std::vector<uint8_t>& plane(int p) const { return planes_[p]; }
  // Bytes may be changed freely, but resizing the vector would leave the pointer and pitch in rec_
  // out of step.
  std::vector<uint8_t>& plane(int p) { return planes_[p]; }

 private:
  uint32_t format_;
  QSVL_OFFSCREEN rec_;
  std::vector<uint8_t> planes_[4];
};

// Smooth skin-toned content with gentle gradients and mild noise (deterministic).
inline Planes444 SmoothScene(int w, int h, uint32_t seed = 1) {
  Planes444 p = Planes444::Flat(w, h, 0, 0, 0);
  uint32_t s = seed;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      // The three bits give noise from -3 to 4.
      const int noise = int((s >> 24) & 7) - 3;
      const size_t i = size_t(y) * w + x;
      // The sum stays between 57 and 222 (60 + 119 + 39 + 4), so no luma reaches the clamp and
      // flattens.
      p.y[i] = uint8_t(std::clamp(60 + (x * 120) / w + (y * 40) / h + noise, 0, 255));
      p.u[i] = uint8_t(108 + (x * 8) / w);
      p.v[i] = uint8_t(150 + (y * 10) / h);
    }
  return p;
}

// Reads a photo as 4:4:4 planes, cropped to even sizes.
Planes444 LoadPhoto(const std::string& path);
// Scales a photo by nearest neighbour (frames of camera sizes from the small test photos).
Planes444 Resize(const Planes444& p, int w, int h);

}  // namespace nce::test
