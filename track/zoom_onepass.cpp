// One-pass colour zooms of packed 4:2:2 and RGB frames: one template over a small
// per-format reader, so every format shares the sampling and row rules.
#include "track/zoom_family.h"

namespace nce::track {
namespace {

// Source position of output sample i in 64 bits: i * step passes 2^31 from source pixel 2^21 on.
inline int64_t Src(int64_t i, int64_t step) { return (i * step + 512) >> 10; }

inline int32_t GreyRGB(int32_t r, int32_t g, int32_t b) { return (306 * r + 601 * g + 117 * b) >> 10; }
inline u8 UDiff(int32_t b, int32_t y) { return static_cast<u8>(((b - y) * 578 + 0x20000) >> 10); }
inline u8 VDiff(int32_t r, int32_t y) { return static_cast<u8>(((r - y) * 730 + 0x20000) >> 10); }

// RGB readers: rgb() of pixel x of a row.
template <int R, int G, int B, int Bpp>
struct Rgb8 {
  static constexpr bool kEvenChromaRows = false;
  static void rgb(const u8* row, int64_t x, int32_t& r, int32_t& g, int32_t& b) {
    const u8* p = row + x * Bpp;
    r = p[R];
    g = p[G];
    b = p[B];
  }
};
using FmtR8G8B8 = Rgb8<0, 1, 2, 3>;
using FmtB8G8R8 = Rgb8<2, 1, 0, 3>;
using FmtB8G8R8A8 = Rgb8<2, 1, 0, 4>;

// 5-6-5 words widened by a plain shift; RedHigh selects which channel sits in the top bits.
template <bool RedHigh>
struct Rgb565 {
  static constexpr bool kEvenChromaRows = true;
  static void rgb(const u8* row, int64_t x, int32_t& r, int32_t& g, int32_t& b) {
    const int32_t v = row[2 * x] | (row[2 * x + 1] << 8);
    const int32_t hi = (v >> 8) & 0xF8, lo = (v & 31) << 3;
    g = (v >> 3) & 0xFC;
    r = RedHigh ? hi : lo;
    b = RedHigh ? lo : hi;
  }
};

// Chroma of output sample k from output pixel 2k + 1 (RGB rule). Direct selects the
// direct-weight form of the BGR 5-6-5 one-pass zoom.
template <class F, bool Direct>
void RgbOnePass(u8* dY, u8* dU, u8* dV, int32_t chromaPitch, int32_t srcPitch, int32_t step, int32_t dstPitch,
                const u8* src, int32_t width, int32_t height) {
  for (int32_t j = 0; j < height; ++j) {
    const u8* row = src + static_cast<intptr_t>(Src(j, step)) * srcPitch;
    u8* y = dY + static_cast<intptr_t>(j) * dstPitch;
    for (int32_t x = 0; x < width; ++x) {
      int32_t r, g, b;
      F::rgb(row, Src(x, step), r, g, b);
      y[x] = static_cast<u8>(GreyRGB(r, g, b));
    }
    const bool chromaRow = F::kEvenChromaRows ? (j & 1) == 0 : (j & 1) == 1;
    if (!chromaRow) continue;
    u8* u = dU + static_cast<intptr_t>(j >> 1) * chromaPitch;
    u8* v = dV + static_cast<intptr_t>(j >> 1) * chromaPitch;
    for (int32_t k = 0; k < width / 2; ++k) {
      int32_t r, g, b;
      F::rgb(row, Src(2 * k + 1, step), r, g, b);
      if (Direct) {
        u[k] = static_cast<u8>((-172 * r - 338 * g + 512 * b + 0x20000) >> 10);
        v[k] = static_cast<u8>((512 * r - 428 * g - 82 * b + 0x20000) >> 10);
      } else {
        const int32_t yy = GreyRGB(r, g, b);
        u[k] = UDiff(b, yy);
        v[k] = VDiff(r, yy);
      }
    }
  }
}

// Packed 4:2:2. LumaOdd: luma at byte 2x + 1 (UYVY family). Neg: every byte complemented.
// PairFromEven: YUYV rule (chroma from the pair under output pixel 2k) instead of pair k*step.
// srcWidth: pixels of the row from src on. The last pixel of an odd row has no V of its own:
// its chroma comes from the last whole pair rather than from the byte past the row.
template <bool LumaOdd, bool Neg, bool PairFromEven>
void PackedOnePass(u8* dY, u8* dU, u8* dV, int32_t chromaPitch, int32_t srcPitch, int32_t step, int32_t dstPitch,
                   const u8* src, int32_t width, int32_t height, int32_t srcWidth) {
  const u8 x0r = Neg ? 0xFF : 0;
  const int64_t lastPair = (srcWidth >> 1) - 1;
  for (int32_t j = 0; j < height; ++j) {
    const u8* row = src + static_cast<intptr_t>(Src(j, step)) * srcPitch;
    u8* y = dY + static_cast<intptr_t>(j) * dstPitch;
    for (int32_t x = 0; x < width; ++x) y[x] = row[2 * Src(x, step) + (LumaOdd ? 1 : 0)] ^ x0r;
    if ((j & 1) == 0) continue;
    u8* u = dU + static_cast<intptr_t>(j >> 1) * chromaPitch;
    u8* v = dV + static_cast<intptr_t>(j >> 1) * chromaPitch;
    for (int32_t k = 0; k < width / 2; ++k) {
      if (PairFromEven) {
        const int64_t pair = Src(2 * k, step) >> 1;
        const u8* p = row + 4 * static_cast<intptr_t>(pair < lastPair ? pair : lastPair);
        u[k] = p[1];
        v[k] = p[3];
      } else {
        const int64_t pair = Src(k, step);
        const u8* p = row + 4 * static_cast<intptr_t>(pair < lastPair ? pair : lastPair);
        u[k] = p[0] ^ x0r;
        v[k] = p[2] ^ x0r;
      }
    }
  }
}

}  // namespace

void ZoomYUV_R8G8B8(u8* dY, u8* dU, u8* dV, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h, int32_t cp) {
  RgbOnePass<FmtR8G8B8, false>(dY, dU, dV, cp, sp, st, dp, s, w, h);
}
void ZoomYUV_B8G8R8(u8* dY, u8* dU, u8* dV, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h, int32_t cp) {
  RgbOnePass<FmtB8G8R8, false>(dY, dU, dV, cp, sp, st, dp, s, w, h);
}
void ZoomYUV_B8G8R8A8(u8* dY, u8* dU, u8* dV, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h, int32_t cp) {
  RgbOnePass<FmtB8G8R8A8, false>(dY, dU, dV, cp, sp, st, dp, s, w, h);
}
void ZoomYUV_R8G8B8_still(u8* dY, u8* dU, u8* dV, int32_t cp, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h) {
  RgbOnePass<FmtR8G8B8, false>(dY, dU, dV, cp, sp, st, dp, s, w, h);
}
void ZoomYUV_B8G8R8_still(u8* dY, u8* dU, u8* dV, int32_t cp, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h) {
  RgbOnePass<FmtB8G8R8, false>(dY, dU, dV, cp, sp, st, dp, s, w, h);
}
void ZoomYUV_B8G8R8A8_still(u8* dY, u8* dU, u8* dV, int32_t cp, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h) {
  RgbOnePass<FmtB8G8R8A8, false>(dY, dU, dV, cp, sp, st, dp, s, w, h);
}
void ZoomYUV_YUV422(u8* dY, u8* dU, u8* dV, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h, int32_t cp,
                    int32_t sw) {
  PackedOnePass<false, false, true>(dY, dU, dV, cp, sp, st, dp, s, w, h, sw);
}
void ZoomYUV_UYV422(u8* dY, u8* dU, u8* dV, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h, int32_t cp,
                    int32_t sw) {
  PackedOnePass<true, false, false>(dY, dU, dV, cp, sp, st, dp, s, w, h, sw);
}
void ZoomYUV_MONOUYV422(u8* dY, u8* dU, u8* dV, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h, int32_t cp,
                        int32_t sw) {
  PackedOnePass<true, false, false>(dY, dU, dV, cp, sp, st, dp, s, w, h, sw);
}
void ZoomYUV_NEGUYV422(u8* dY, u8* dU, u8* dV, int32_t sp, int32_t st, int32_t dp, const u8* s, int32_t w, int32_t h, int32_t cp,
                       int32_t sw) {
  PackedOnePass<true, true, false>(dY, dU, dV, cp, sp, st, dp, s, w, h, sw);
}
void ZoomR5G6B5_YUV(u8* dY, int32_t sp, int32_t st, int32_t dp, int32_t cp, const u8* s, int32_t w, int32_t h, u8* dU, u8* dV) {
  RgbOnePass<Rgb565<true>, false>(dY, dU, dV, cp, sp, st, dp, s, w, h);
}
void ZoomB5G6R5_YUV(u8* dY, int32_t sp, int32_t st, int32_t dp, int32_t cp, const u8* s, int32_t w, int32_t h, u8* dU, u8* dV) {
  RgbOnePass<Rgb565<false>, true>(dY, dU, dV, cp, sp, st, dp, s, w, h);
}

int32_t PackedBytesPerPixel(uint32_t format) {
  switch (format) {
    case 0x101: case 0x105: case 0x501: case 0x503: case 0x901: case 0xA01: return 2;
    case 0x201: case 0x204: return 3;
    case 0x302: return 4;
    default: return 0;
  }
}

bool ZoomPackedOnePass(uint32_t format, u8* dY, u8* dU, u8* dV, int32_t sp, int32_t st, int32_t dp, const u8* s,
                       int32_t w, int32_t h, int32_t cp, int32_t sw) {
  switch (format) {
    case 0x101: ZoomR5G6B5_YUV(dY, sp, st, dp, cp, s, w, h, dU, dV); return true;
    case 0x105: ZoomB5G6R5_YUV(dY, sp, st, dp, cp, s, w, h, dU, dV); return true;
    default: return ZoomPackedRegion(format, dY, dU, dV, sp, st, dp, s, w, h, cp, sw);
  }
}

bool ZoomPackedRegion(uint32_t format, u8* dY, u8* dU, u8* dV, int32_t sp, int32_t st, int32_t dp, const u8* s,
                      int32_t w, int32_t h, int32_t cp, int32_t sw) {
  switch (format) {
    case 0x204: ZoomYUV_R8G8B8(dY, dU, dV, sp, st, dp, s, w, h, cp); return true;
    case 0x201: ZoomYUV_B8G8R8(dY, dU, dV, sp, st, dp, s, w, h, cp); return true;
    case 0x302: ZoomYUV_B8G8R8A8(dY, dU, dV, sp, st, dp, s, w, h, cp); return true;
    case 0x501: ZoomYUV_YUV422(dY, dU, dV, sp, st, dp, s, w, h, cp, sw); return true;
    case 0x503: ZoomYUV_UYV422(dY, dU, dV, sp, st, dp, s, w, h, cp, sw); return true;
    case 0xA01: ZoomYUV_MONOUYV422(dY, dU, dV, sp, st, dp, s, w, h, cp, sw); return true;
    case 0x901: ZoomYUV_NEGUYV422(dY, dU, dV, sp, st, dp, s, w, h, cp, sw); return true;
    // Region members of both 5-6-5 formats write chroma in the difference form.
    case 0x101: RgbOnePass<Rgb565<true>, false>(dY, dU, dV, cp, sp, st, dp, s, w, h); return true;
    case 0x105: RgbOnePass<Rgb565<false>, false>(dY, dU, dV, cp, sp, st, dp, s, w, h); return true;
    default: return false;
  }
}

}  // namespace nce::track
