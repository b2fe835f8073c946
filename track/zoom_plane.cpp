// Luma and chroma plane zooms of planar and semi-planar frames, the in-pass skin test of the
// chroma zooms, and the skin tests that run on chroma planes already written.
#include "track/zoom_family.h"

namespace nce::track {
namespace {

// Source position of output sample i in 64 bits: i * step passes 2^31 from source pixel 2^21 on.
inline int64_t Src(int64_t i, int64_t step) { return (i * step + 512) >> 10; }

void LumaZoom(u8* dst, int32_t srcPitch, int32_t step, int32_t dstPitch, const u8* src, int32_t width, int32_t height) {
  for (int32_t j = 0; j < height; ++j) {
    const u8* row = src + static_cast<intptr_t>(Src(j, step)) * srcPitch;
    u8* d = dst + static_cast<intptr_t>(j) * dstPitch;
    for (int32_t i = 0; i < width; ++i) d[i] = row[Src(i, step)];
  }
}

// Chroma row of output row j: RowMode 0 4:2:0, 1 full height under luma row 2j, 2 full height
// under the odd luma row 2j + 1.
template <int RowMode>
inline int64_t ChromaRow(int64_t j, int64_t step) {
  if (RowMode == 0) return (j * step + 512) >> 11;
  if (RowMode == 1) return (2 * j * step + 512) >> 11;
  return ((2 * j + 1) * step + 512) >> 11;
}

inline bool NotSkinInPass(int32_t u, int32_t v) {
  const int32_t cb = u - 128, cr = v - 128;
  return cb * 1816 > cr * 1437 || cb * 587 + cr * 1437 < 0;
}

// Source reader for one chroma sample of a chroma row: planar (two planes, each with its own
// pitch) or interleaved (UFirst: U at 2c).
struct PlanarSrc {
  const u8* u;
  int32_t uPitch;
  const u8* v;
  int32_t vPitch;
  void at(int64_t row, int64_t c, u8& ou, u8& ov) const {
    ou = u[row * uPitch + c];
    ov = v[row * vPitch + c];
  }
};
template <bool UFirst>
struct PairSrc {
  const u8* uv;
  int32_t pitch;
  void at(int64_t row, int64_t c, u8& ou, u8& ov) const {
    const u8* p = uv + row * pitch + 2 * c;
    ou = UFirst ? p[0] : p[1];
    ov = UFirst ? p[1] : p[0];
  }
};

template <int RowMode, class S>
void ChromaZoom(u8* dU, u8* dV, int32_t step, int32_t dstPitch, const S& src, int32_t width, int32_t height) {
  for (int32_t j = 0; j < height; ++j) {
    const int64_t row = ChromaRow<RowMode>(j, step);
    u8* u = dU + static_cast<intptr_t>(j) * dstPitch;
    u8* v = dV + static_cast<intptr_t>(j) * dstPitch;
    for (int32_t i = 0; i < width; ++i) src.at(row, (int64_t{i} * step + 512) >> 11, u[i], v[i]);
  }
}

template <int RowMode, class S>
void ChromaZoomSkin(u8* dU, u8* dV, int32_t step, u8* mask, const S& src, int32_t width, int32_t height,
                    int32_t dstPitch, int32_t maskPitch) {
  const int32_t full = width & ~3;
  for (int32_t j = 0; j < height; ++j) {
    const int64_t row = ChromaRow<RowMode>(j, step);
    u8* u = dU + static_cast<intptr_t>(j) * dstPitch;
    u8* v = dV + static_cast<intptr_t>(j) * dstPitch;
    u8* m = mask + static_cast<intptr_t>(j) * maskPitch;
    for (int32_t i = 0; i < width; ++i) {
      src.at(row, (int64_t{i} * step + 512) >> 11, u[i], v[i]);
      // Groups of four follow their first byte: a group starting inside a tracked face is
      // left alone; the tail of the row is tested sample by sample.
      const bool test = i >= full || m[i & ~3] < 2;
      if (test && NotSkinInPass(u[i], v[i])) m[i] = 0;
    }
  }
}

// Skin tests over written planes, groups of four led by their first mask byte; the last
// width mod 4 bytes of each row are cleared.
template <class NotSkin>
void SkinMaskGroups(const u8* u, int32_t uPitch, const u8* v, int32_t vPitch, u8* mask, int32_t maskPitch,
                    int32_t width, int32_t height, NotSkin notSkin) {
  const int32_t full = width & ~3;
  for (int32_t j = 0; j < height; ++j) {
    const u8* ur = u + static_cast<intptr_t>(j) * uPitch;
    const u8* vr = v + static_cast<intptr_t>(j) * vPitch;
    u8* m = mask + static_cast<intptr_t>(j) * maskPitch;
    for (int32_t x = 0; x < full; x += 4) {
      if (m[x] >= 2) continue;
      for (int32_t k = x; k < x + 4; ++k)
        if (notSkin(ur[k], vr[k])) m[k] = 0;
    }
    for (int32_t x = full; x < width; ++x) m[x] = 0;
  }
}

}  // namespace

void ZoomYUV420Y(u8* d, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h) { LumaZoom(d, sp, st, dp, s, w, h); }
void ZoomYUV422HY(u8* d, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h) { LumaZoom(d, sp, st, dp, s, w, h); }
void ZoomLPYUV420Y(u8* d, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h) { LumaZoom(d, sp, st, dp, s, w, h); }
void ZoomLPYIUV420Y(u8* d, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h) { LumaZoom(d, sp, st, dp, s, w, h); }
void ZoomLPYIUV422Y(u8* d, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h) { LumaZoom(d, sp, st, dp, s, w, h); }

void ZoomYUV420UV(u8* dU, u8* dV, int32_t st, int32_t dp, const u8* sU, const u8* sV, int32_t w, int32_t h, int32_t sp,
                  int32_t spV) {
  ChromaZoom<0>(dU, dV, st, dp, PlanarSrc{sU, sp, sV, spV}, w, h);
}
void ZoomYUV422HUV(u8* dU, u8* dV, int32_t st, int32_t dp, const u8* sU, const u8* sV, int32_t w, int32_t h, int32_t sp,
                   int32_t spV) {
  ChromaZoom<2>(dU, dV, st, dp, PlanarSrc{sU, sp, sV, spV}, w, h);
}
void ZoomLPYIUV420UV(u8* dU, u8* dV, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h, int32_t sp) {
  ChromaZoom<0>(dU, dV, st, dp, PairSrc<true>{s, sp}, w, h);
}
void ZoomLPYUV420UV(u8* dU, u8* dV, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h, int32_t sp) {
  ChromaZoom<0>(dU, dV, st, dp, PairSrc<false>{s, sp}, w, h);
}
void ZoomLPYIUV422UV(u8* dU, u8* dV, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h, int32_t sp) {
  ChromaZoom<1>(dU, dV, st, dp, PairSrc<true>{s, sp}, w, h);
}
void ZoomYUV420UV_WithSkin(u8* dU, u8* dV, int32_t st, u8* m, const u8* sU, const u8* sV, int32_t w, int32_t h,
                           int32_t sp, int32_t dp, int32_t mp, int32_t spV) {
  ChromaZoomSkin<0>(dU, dV, st, m, PlanarSrc{sU, sp, sV, spV}, w, h, dp, mp);
}
void ZoomYUV422HUV_WithSkin(u8* dU, u8* dV, int32_t st, u8* m, const u8* sU, const u8* sV, int32_t w, int32_t h,
                            int32_t sp, int32_t dp, int32_t mp, int32_t spV) {
  ChromaZoomSkin<2>(dU, dV, st, m, PlanarSrc{sU, sp, sV, spV}, w, h, dp, mp);
}
void ZoomLPYIUV420UV_WithSkin(u8* dU, u8* dV, int32_t st, u8* m, const u8* s, int32_t w, int32_t h, int32_t sp,
                              int32_t dp, int32_t mp) {
  ChromaZoomSkin<0>(dU, dV, st, m, PairSrc<true>{s, sp}, w, h, dp, mp);
}
void ZoomLPYUV420UV_WithSkin(u8* dU, u8* dV, int32_t st, u8* m, const u8* s, int32_t w, int32_t h, int32_t sp,
                             int32_t dp, int32_t mp) {
  ChromaZoomSkin<0>(dU, dV, st, m, PairSrc<false>{s, sp}, w, h, dp, mp);
}
void ZoomLPYIUV422UV_WithSkin(u8* dU, u8* dV, int32_t st, u8* m, const u8* s, int32_t w, int32_t h, int32_t sp,
                              int32_t dp, int32_t mp) {
  ChromaZoomSkin<1>(dU, dV, st, m, PairSrc<true>{s, sp}, w, h, dp, mp);
}

void SkinMaskFine(const u8* u, int32_t up, const u8* v, int32_t vp, u8* m, int32_t mp, int32_t w, int32_t h) {
  SkinMaskGroups(u, up, v, vp, m, mp, w, h, [](int32_t uu, int32_t vv) {
    const int32_t cb = uu - 128, cr = vv - 128;
    return cr * 1437 < cb * 1816 || cr * 1437 + cb * 587 < 4225;
  });
}
void SkinMaskCoarse(const u8* u, int32_t up, const u8* v, int32_t vp, u8* m, int32_t mp, int32_t w, int32_t h) {
  SkinMaskGroups(u, up, v, vp, m, mp, w, h, [](int32_t uu, int32_t vv) { return 40 * vv - 48 * uu < -480; });
}
void SkinMaskMono(const u8* u, int32_t up, const u8* v, int32_t vp, u8* m, int32_t mp, int32_t w, int32_t h) {
  SkinMaskGroups(u, up, v, vp, m, mp, w, h, [](int32_t uu, int32_t vv) {
    const int32_t cb = uu - 128, cr = vv - 128;
    return cb * 1816 > cr * 1437 || cb * 587 + cr * 1437 < -8225;
  });
}

}  // namespace nce::track
