// Upright grey crop of a face for stage 1, in every accepted format and orientation.
#include <algorithm>

#include "landmarks/qmfb_internal.h"

namespace tvl {

int32_t qmfb_GreyAt(const QSVL_OFFSCREEN* f, int32_t X, int32_t Y) {
  const uint8_t* p0 = f->ppu8Plane[0];
  const uint8_t* row = p0 + static_cast<ptrdiff_t>(Y) * f->pi32Pitch[0];
  switch (f->u32PixelArrayFormat) {
    case 0x201: {
      const uint8_t* b = row + 3 * X;
      return (74 * b[0] + 732 * b[1] + 218 * b[2] + 512) >> 10;
    }
    case 0x204: {
      const uint8_t* b = row + 3 * X;
      return (218 * b[0] + 732 * b[1] + 74 * b[2] + 512) >> 10;
    }
    case 0x101:
    case 0x105: {
      const int32_t v = row[2 * X] | row[2 * X + 1] << 8;
      const int32_t g = (v >> 3) & 0xFC, hi = (v >> 8) & 0xF8, lo = (v & 0x1F) << 3;
      // Red takes 218 and blue 74 as in the 24-bit rows: red lies in the high bits of 0x101 and
      // in the low bits of 0x105.
      return f->u32PixelArrayFormat == 0x101 ? (732 * g + 218 * hi + 74 * lo + 512) >> 10
                                             : (732 * g + 74 * hi + 218 * lo + 512) >> 10;
    }
    case 0x501: case 0x502: return row[2 * X];
    case 0x503: case 0x504: return row[2 * X + 1];
    case 0xC01: {
      const int64_t T = (X >> 4) + static_cast<int64_t>(Y >> 4) * (f->i32Width >> 4);
      return p0[T * 512 + (Y & 15) * 16 + (X & 15)];
    }
    default: return row[X];
  }
}

qfImage* qmfb_BuildFaceCrop(MHandle hMemMgr, const QSVL_OFFSCREEN* f, const QVL_RECT& r, int32_t orient, float* scale) {
  const int32_t W = f->i32Width, H = f->i32Height;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  // In 64 bits: faces over 179 M pixels long pass 32 bits at d x 12, and an edge plus the
  // extension can pass them too. Whatever is kept lies inside the frame.
  auto ext = [](int64_t d) { return (d * 12) / 10; };
  int64_t longSide;
  int32_t cw;
  switch (orient) {
    case 2: cw = h, longSide = r.left + ext(w) > W ? W - 1 - r.left : ext(w); break;
    case 3: cw = h, longSide = r.right - ext(w) < 0 ? r.right : ext(w); break;
    case 4: cw = w, longSide = r.bottom - ext(h) < 0 ? r.bottom : ext(h); break;
    default: cw = w, longSide = r.top + ext(h) > H ? H - 1 - r.top : ext(h);
  }
  int32_t ch = static_cast<int32_t>(longSide);
  if (cw < 1 || ch < 1) return nullptr;
  const int32_t srcW = cw, srcH = ch;
  float s = 1.0f;
  int64_t step = 1024;  // passes 32 bits for a side over 839 M pixels
  if (static_cast<int64_t>(cw) * ch > 159999) {
    s = static_cast<float>(std::max(cw, ch)) / 400;
    step = static_cast<int64_t>(s * 1024);
    cw = static_cast<int32_t>(cw / s);
    ch = static_cast<int32_t>(ch / s);
  }
  *scale = s;
  qfMemManager empty = TAVREL_EmptyMemManager(hMemMgr);
  qfImage* crop = TAVREL_qfCreateImage({cw, ch}, QF_DEPTH_8U, 1, &empty);
  if (!crop) return nullptr;
  const bool reduced = s != 1.0f;
  auto src = [&](int32_t i, int32_t limit) {
    const int32_t o = reduced ? static_cast<int32_t>((512 + static_cast<int64_t>(i) * step) >> 10) : i;
    return std::min(o, limit - 1);
  };
  for (int32_t y = 0; y < ch; ++y) {
    const int32_t sy = src(y, srcH);
    uint8_t* out = crop->data + static_cast<ptrdiff_t>(y) * crop->rowBytes;
    for (int32_t x = 0; x < cw; ++x) {
      const int32_t sx = src(x, srcW);
      int32_t X, Y;
      switch (orient) {
        case 2: X = r.left + sy, Y = r.bottom - sx; break;
        case 3: X = r.right - sy, Y = r.top + sx; break;
        case 4: X = r.right - sx, Y = r.bottom - sy; break;
        default: X = r.left + sx, Y = r.top + sy;
      }
      X = std::clamp(X, 0, W - 1);
      Y = std::clamp(Y, 0, H - 1);
      out[x] = static_cast<uint8_t>(qmfb_GreyAt(f, X, Y));
    }
  }
  return crop;
}

}  // namespace tvl
