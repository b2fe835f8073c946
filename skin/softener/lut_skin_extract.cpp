#include "skin/softener/lut_skin_extract.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "models/skin_lut_yuv.h"
#include "norvale/mcv.h"

struct QseLutState {
  MHandle hMemMgr;
  QseLutMask* previous;
  uint32_t firstFrame;
  // Work images and the box buffer, kept while the geometry stays, so that a frame loop
  // allocates nothing after its first frame.
  uint8_t* scratch;
  int64_t scratchBytes;
};

namespace nce::qeg {
namespace {

int64_t Align4(int64_t n) { return (n + 3) / 4 * 4; }

bool Accepted(int64_t f) {
  return f == QSE_LUT_FMT_YUYV || f == QSE_LUT_FMT_YUV420VU || f == QSE_LUT_FMT_YUV420LP ||
         f == QSE_LUT_FMT_YUV420Planar;
}

bool ImageUsable(const QseLutImage& im) {
  if (im.i64Width < 1 || im.i64Height < 1 || !im.pu8Plane[0]) return false;
  const int64_t w = im.i64Width;
  switch (im.i64Format) {
    // An odd width still ends with a whole pair: its last pixel's U and V are read from it.
    case QSE_LUT_FMT_YUYV: return im.i64Pitch[0] >= (w + 1) / 2 * 4;
    // 4:2:0 needs a chroma row and pair: a frame of one row or column has none to sample.
    case QSE_LUT_FMT_YUV420VU:
    case QSE_LUT_FMT_YUV420LP:
      return w >= 2 && im.i64Height >= 2 && im.pu8Plane[1] && im.i64Pitch[0] >= w && im.i64Pitch[1] >= w / 2 * 2;
    default:
      return w >= 2 && im.i64Height >= 2 && im.pu8Plane[1] && im.pu8Plane[2] && im.i64Pitch[0] >= w &&
             im.i64Pitch[1] >= w / 2 && im.i64Pitch[2] >= w / 2;
  }
}

// Geometry of a work image of format f and w x h; returns its byte count.
int64_t LayoutWorkImage(QseLutImage* z, int64_t f, int64_t w, int64_t h) {
  *z = {};
  z->i64Format = f;
  z->i64Width = w;
  z->i64Height = h;
  if (f == QSE_LUT_FMT_YUYV) {
    z->i64Pitch[0] = Align4(2 * w);
    return z->i64Pitch[0] * h;
  }
  z->i64Pitch[0] = Align4(w);
  if (f == QSE_LUT_FMT_YUV420Planar) {
    z->i64Pitch[1] = z->i64Pitch[2] = Align4(w / 2);
    return z->i64Pitch[0] * h + 2 * z->i64Pitch[1] * (h / 2);
  }
  z->i64Pitch[1] = Align4(w / 2 * 2);
  return z->i64Pitch[0] * h + z->i64Pitch[1] * (h / 2);
}

void PlaceWorkImage(QseLutImage* z, uint8_t* base) {
  const int64_t h = z->i64Height;
  z->pu8Plane[0] = base;
  if (z->i64Format == QSE_LUT_FMT_YUYV) return;
  z->pu8Plane[1] = base + z->i64Pitch[0] * h;
  if (z->i64Format == QSE_LUT_FMT_YUV420Planar) z->pu8Plane[2] = z->pu8Plane[1] + z->i64Pitch[1] * (h / 2);
}

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

struct Steps {
  int64_t sx, sy;
};
Steps StepsOf(const QseLutImage& src, const QseLutImage& dst) {
  return {(src.i64Width << 8) / dst.i64Width, (src.i64Height << 8) / dst.i64Height};
}

void ShrinkLuma(const QseLutImage& src, QseLutImage* dst, Steps st) {
  for (int64_t j = 0; j < dst->i64Height; ++j) {
    const uint8_t* s = src.pu8Plane[0] + Clamp((128 + j * st.sy) >> 8, 0, src.i64Height - 1) * src.i64Pitch[0];
    uint8_t* d = dst->pu8Plane[0] + j * dst->i64Pitch[0];
    for (int64_t i = 0; i < dst->i64Width; ++i) d[i] = s[Clamp((128 + i * st.sx) >> 8, 0, src.i64Width - 1)];
  }
}

// Chroma of 4:2:0: `bytes` 2 for an interleaved plane, 1 for a planar one.
void ShrinkChroma(const QseLutImage& src, QseLutImage* dst, int plane, int bytes, Steps st) {
  for (int64_t j = 0; j < dst->i64Height / 2; ++j) {
    const int64_t sr = Clamp((128 + j * st.sy) >> 8, 0, src.i64Height / 2 - 1);
    const uint8_t* s = src.pu8Plane[plane] + sr * src.i64Pitch[plane];
    uint8_t* d = dst->pu8Plane[plane] + j * dst->i64Pitch[plane];
    for (int64_t i = 0; i < dst->i64Width / 2; ++i) {
      const int64_t sc = Clamp((128 + i * st.sx) >> 8, 0, src.i64Width / 2 - 1);
      for (int b = 0; b < bytes; ++b) d[bytes * i + b] = s[bytes * sc + b];
    }
  }
}

void ShrinkYUYV(const QseLutImage& src, QseLutImage* dst, Steps st) {
  const int64_t sw = src.i64Width;
  for (int64_t j = 0; j < dst->i64Height; ++j) {
    const uint8_t* s = src.pu8Plane[0] + Clamp((128 + j * st.sy) >> 8, 0, src.i64Height - 1) * src.i64Pitch[0];
    uint8_t* d = dst->pu8Plane[0] + j * dst->i64Pitch[0];
    for (int64_t i = 0; i < dst->i64Width; i += 2) {
      const int64_t c0 = Clamp((128 + i * st.sx) >> 8, 0, sw - 1);
      const int64_t c1 = Clamp((128 + (i + 1) * st.sx) >> 8, 0, sw - 1);
      d[2 * i] = s[2 * c0];
      d[2 * i + 1] = s[4 * (c0 >> 1) + 1];
      d[2 * i + 2] = s[2 * c1];
      d[2 * i + 3] = s[4 * (c0 >> 1) + 3];
    }
  }
}

// 4:2:0 work image to YUYV: h/2 row pairs, w/2 column pairs.
void ToYUYV(const QseLutImage& z, QseLutImage* t) {
  for (int64_t j = 0; j < z.i64Height / 2; ++j) {
    const uint8_t* y0 = z.pu8Plane[0] + 2 * j * z.i64Pitch[0];
    const uint8_t* y1 = y0 + z.i64Pitch[0];
    uint8_t* t0 = t->pu8Plane[0] + 2 * j * t->i64Pitch[0];
    uint8_t* t1 = t0 + t->i64Pitch[0];
    for (int64_t i = 0; i < z.i64Width / 2; ++i) {
      uint8_t u, v;
      if (z.i64Format == QSE_LUT_FMT_YUV420Planar) {
        u = z.pu8Plane[1][j * z.i64Pitch[1] + i];
        v = z.pu8Plane[2][j * z.i64Pitch[2] + i];
      } else {
        const uint8_t* c = z.pu8Plane[1] + j * z.i64Pitch[1] + 2 * i;
        const bool vu = z.i64Format == QSE_LUT_FMT_YUV420VU;
        u = vu ? c[1] : c[0];
        v = vu ? c[0] : c[1];
      }
      uint8_t* a = t0 + 4 * i;
      uint8_t* b = t1 + 4 * i;
      a[0] = y0[2 * i], a[2] = y0[2 * i + 1], b[0] = y1[2 * i], b[2] = y1[2 * i + 1];
      a[1] = b[1] = u;
      a[3] = b[3] = v;
    }
  }
}

// A scratch block of at least n bytes: the state's (kept between calls) or a fresh one.
uint8_t* Scratch(QseLutState* st, int64_t n, uint8_t** owned) {
  *owned = nullptr;
  if (st) {
    if (st->scratchBytes < n) {
      MMemFree(st->hMemMgr, st->scratch);
      st->scratch = static_cast<uint8_t*>(MMemAlloc(st->hMemMgr, static_cast<uint64_t>(n)));
      st->scratchBytes = st->scratch ? n : 0;
    }
    return st->scratch;
  }
  *owned = static_cast<uint8_t*>(MMemAlloc(nullptr, static_cast<uint64_t>(n)));
  return *owned;
}

bool MaskUsable(const QseLutMask& m) {
  return m.pu8Data && m.i64Width >= 1 && m.i64Height >= 1 && m.i64Pitch >= m.i64Width && m.i64Width <= 0x7FFFFFF &&
         m.i64Height <= 0x7FFFFFF;
}

// Whether the mask's rows (pitch x height bytes, all of which the extract clears) share a byte
// with a plane of the image: the clear and the lookup would then overwrite samples still to be
// read.
bool MaskOverlapsImage(const QseLutImage& im, const QseLutMask& m) {
  const auto m0 = reinterpret_cast<uintptr_t>(m.pu8Data);
  const uintptr_t m1 = m0 + static_cast<uintptr_t>(m.i64Pitch * m.i64Height);
  const int64_t w = im.i64Width, h = im.i64Height;
  auto hits = [&](int p, int64_t rowBytes, int64_t rows) {
    if (rows < 1 || rowBytes < 1) return false;
    const auto p0 = reinterpret_cast<uintptr_t>(im.pu8Plane[p]);
    const uintptr_t p1 = p0 + static_cast<uintptr_t>((rows - 1) * im.i64Pitch[p] + rowBytes);
    return m0 < p1 && p0 < m1;
  };
  if (im.i64Format == QSE_LUT_FMT_YUYV) return hits(0, (w + 1) / 2 * 4, h);
  if (hits(0, w, h)) return true;
  if (im.i64Format == QSE_LUT_FMT_YUV420Planar) return hits(1, w / 2, h / 2) || hits(2, w / 2, h / 2);
  return hits(1, w / 2 * 2, h / 2);
}

// The shrink, the YUYV conversion and the lookup in one pass, for the whole mask: every mask
// sample takes its Y, U and V where the work images would have put them. Source columns are
// worked out once per call. `cols` holds w + w / 2 entries.
void LookupDirect(const QseLutImage& im, QseLutMask* mask, int64_t* cols) {
  const int64_t w = mask->i64Width, h = mask->i64Height, W = im.i64Width, H = im.i64Height;
  const Steps st = {(W << 8) / w, (H << 8) / h};
  // 64-bit columns: rows may be wider than 2^31 samples.
  int64_t* yCol = cols;
  int64_t* cCol = cols + w;
  for (int64_t i = 0; i < w; ++i) yCol[i] = Clamp((128 + i * st.sx) >> 8, 0, W - 1);
  for (int64_t k = 0; k < w / 2; ++k) cCol[k] = Clamp((128 + k * st.sx) >> 8, 0, W / 2 - 1);
  const uint8_t* lut = g_pSkinLutYUV;
  auto look = [lut](uint32_t y, uint32_t u, uint32_t v) { return lut[(y >> 4) << 14 | (u >> 1) << 7 | (v >> 1)]; };
  const int64_t pairs = w / 2;
  auto lumaRow = [&](int64_t j) { return im.pu8Plane[0] + Clamp((128 + j * st.sy) >> 8, 0, H - 1) * im.i64Pitch[0]; };
  if (im.i64Format == QSE_LUT_FMT_YUYV) {
    for (int64_t j = 0; j < h; ++j) {
      const uint8_t* s = lumaRow(j);
      uint8_t* m = mask->pu8Data + j * mask->i64Pitch;
      for (int64_t k = 0; k < pairs; ++k) {
        const int64_t c0 = yCol[2 * k], c1 = yCol[2 * k + 1];
        const uint8_t* pair = s + 4 * (c0 >> 1);
        m[2 * k] = look(s[2 * c0], pair[1], pair[3]);
        m[2 * k + 1] = look(s[2 * c1], pair[1], pair[3]);
      }
    }
    return;
  }
  // One loop per chroma layout, so that the layout is not chosen again for every sample.
  auto rows = [&](auto planarTag, auto vuTag) {
    constexpr bool planar = decltype(planarTag)::value, vu = decltype(vuTag)::value;
    for (int64_t jp = 0; jp < h / 2; ++jp) {
      const int64_t cr = Clamp((128 + jp * st.sy) >> 8, 0, H / 2 - 1);
      const uint8_t* c1 = im.pu8Plane[1] + cr * im.i64Pitch[1];
      const uint8_t* c2 = planar ? im.pu8Plane[2] + cr * im.i64Pitch[2] : nullptr;
      for (int64_t y = 2 * jp; y < 2 * jp + 2; ++y) {
        const uint8_t* s = lumaRow(y);
        uint8_t* m = mask->pu8Data + y * mask->i64Pitch;
        for (int64_t k = 0; k < pairs; ++k) {
          const int64_t cc = cCol[k];
          const uint32_t u = planar ? c1[cc] : c1[2 * cc + (vu ? 1 : 0)];
          const uint32_t v = planar ? c2[cc] : c1[2 * cc + (vu ? 0 : 1)];
          m[2 * k] = look(s[yCol[2 * k]], u, v);
          m[2 * k + 1] = look(s[yCol[2 * k + 1]], u, v);
        }
      }
    }
  };
  if (im.i64Format == QSE_LUT_FMT_YUV420Planar)
    rows(std::true_type{}, std::false_type{});
  else if (im.i64Format == QSE_LUT_FMT_YUV420VU)
    rows(std::false_type{}, std::true_type{});
  else
    rows(std::false_type{}, std::false_type{});
  // An odd last row of the YUYV work image stays zero.
  if (h & 1) std::memset(mask->pu8Data + (h - 1) * mask->i64Pitch, lut[0], static_cast<size_t>(2 * pairs));
}

}  // namespace

int32_t _ZoomOut_I420_Simple(const QseLutImage* src, QseLutImage* dst) {
  if (!src || !dst || src->i64Format != QSE_LUT_FMT_YUV420Planar || dst->i64Format != QSE_LUT_FMT_YUV420Planar)
    return QSE_LUT_BAD_ARGUMENT;
  const Steps st = StepsOf(*src, *dst);
  ShrinkLuma(*src, dst, st);
  ShrinkChroma(*src, dst, 1, 1, st);
  ShrinkChroma(*src, dst, 2, 1, st);
  return QSE_LUT_OK;
}

int32_t _I420ImgToYUYV(const QseLutImage* src, QseLutImage* dst) {
  if (!src || !dst || src->i64Format != QSE_LUT_FMT_YUV420Planar || dst->i64Format != QSE_LUT_FMT_YUYV ||
      src->i64Width != dst->i64Width || src->i64Height != dst->i64Height)
    return QSE_LUT_BAD_ARGUMENT;
  ToYUYV(*src, dst);
  return QSE_LUT_OK;
}

int32_t _SkinLookupYUYV(const QseLutImage* t, QseLutMask* mask, const QVL_RECT* rect) {
  if (!t || !mask || t->i64Format != QSE_LUT_FMT_YUYV || t->i64Width != mask->i64Width ||
      t->i64Height != mask->i64Height)
    return QSE_LUT_BAD_ARGUMENT;
  int64_t l = 0, top = 0, r = mask->i64Width, b = mask->i64Height;
  if (rect) {
    // Clipped to the mask: a face partly outside the frame must not write outside it.
    l = std::max<int64_t>(rect->left, 0);
    top = std::max<int64_t>(rect->top, 0);
    r = std::min<int64_t>(rect->right, mask->i64Width);
    b = std::min<int64_t>(rect->bottom, mask->i64Height);
    if (r <= l || b <= top) return QSE_LUT_OK;
  }
  const int64_t pairs = rect ? (r - l) / 2 : mask->i64Width / 2;
  for (int64_t y = top; y < b; ++y) {
    const uint8_t* s = t->pu8Plane[0] + y * t->i64Pitch[0];
    uint8_t* m = mask->pu8Data + y * mask->i64Pitch;
    for (int64_t x = l; x < l + 2 * pairs; ++x) {
      const uint8_t* pair = s + 4 * (x >> 1);
      m[x] = g_pSkinLutYUV[SkinLutYUVIndex(s[2 * x], pair[1], pair[3])];
    }
  }
  return QSE_LUT_OK;
}

void _SmoothAverMask(QseLutMask* prev, QseLutMask* mask) {
  if (prev->pu8Data == mask->pu8Data) return;  // a mask averaged with itself stays as it is
  const int64_t w = mask->i64Width, h = mask->i64Height;
  for (int64_t y = 0; y < h; ++y) {
    // Two separate buffers: restrict lets the loop run on whole vectors.
    uint8_t* __restrict a = prev->pu8Data + y * prev->i64Pitch;
    uint8_t* __restrict b = mask->pu8Data + y * mask->i64Pitch;
    for (int64_t x = 0; x < w; ++x) {
      const uint8_t v = static_cast<uint8_t>((a[x] + b[x]) >> 1);
      a[x] = v;
      b[x] = v;
    }
  }
}

void _ReleaseLookupImage(MHandle hMemMgr, QseLutImage* image) {
  if (!image) return;
  for (uint8_t*& plane : image->pu8Plane) {
    MMemFree(hMemMgr, plane);
    plane = nullptr;
  }
}

void resetToFirstFrame(QseLutState* st) {
  if (st) st->firstFrame = 1;
}

void smoothMskEdge(QseLutMask* mask, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (!mask || !MaskUsable(*mask)) return;
  const int32_t w = static_cast<int32_t>(mask->i64Width), h = static_cast<int32_t>(mask->i64Height);
  x0 = std::clamp(x0, 0, w);
  x1 = std::clamp(x1, x0, w);
  y0 = std::clamp(y0, 0, h);
  y1 = std::clamp(y1, y0, h);
  auto at = [&](int32_t x, int32_t y) -> uint8_t& { return mask->pu8Data[static_cast<int64_t>(y) * mask->i64Pitch + x]; };
  auto cx = [&](int32_t x) { return std::clamp(x, 0, w - 1); };
  auto cy = [&](int32_t y) { return std::clamp(y, 0, h - 1); };  // rows outside the mask repeat its edge
  // Above: rows y0, y0 - 1, .. each from the row below it, [1 2 1] across.
  for (int32_t c = x0; c < x1 && y0 < h; ++c) {
    for (int32_t n = 0; n < std::min(y0, 64); ++n) {
      const int32_t y = y0 - n, below = cy(y + 1);
      at(c, y) = static_cast<uint8_t>((at(cx(c - 1), below) + 2 * at(c, below) + at(cx(c + 1), below) + 3) >> 2);
    }
  }
  // Left: a ramp down by 4 per column.
  for (int32_t y = 0; y < h && x0 < w; ++y) {
    const int32_t n = std::min(x0, 64);
    if (n == 0) continue;
    int32_t v = at(cx(x0 + n), y);
    for (int32_t i = 0; i < n; ++i, v -= 4) {
      if (i > 0 && v <= 0) break;
      at(x0 - i, y) = static_cast<uint8_t>(std::max(v, 0));
    }
  }
  // Right: each sample from the column left of it, [1 2 1] down, row by row: the row below
  // in that column is read before its own pass has changed it.
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t x = x1; x < x1 + std::min(w - x1, 64); ++x) {
      const int32_t left = cx(x - 1);
      at(x, r) = static_cast<uint8_t>((at(left, cy(r - 1)) + 2 * at(left, r) + at(left, cy(r + 1)) + 3) >> 2);
    }
  }
  // Below: a ramp down by 4 per row.
  if (y1 >= 1) {
    for (int32_t c = x0; c < x1; ++c) {
      int32_t v = at(c, y1 - 1);
      for (int32_t i = 0; i < std::min(h - y1, 64); ++i, v -= 4) {
        if (i > 0 && v <= 0) break;
        at(c, y1 + i) = static_cast<uint8_t>(std::max(v, 0));
      }
    }
  }
}

}  // namespace nce::qeg

using namespace nce::qeg;

extern "C" {

int32_t QSE_Create_LoopupTable(MHandle hMemMgr, QseLutState** out) {
  if (!out) return QSE_LUT_BAD_ARGUMENT;
  auto* st = static_cast<QseLutState*>(MMemAlloc(hMemMgr, sizeof(QseLutState)));
  *out = st;
  if (!st) return QSE_LUT_NO_MEMORY;
  std::memset(st, 0, sizeof *st);
  st->hMemMgr = hMemMgr;
  return QSE_LUT_OK;
}

void QSE_Release_LoopupTable(QseLutState* st) {
  if (!st) return;
  if (st->previous) MMemFree(st->hMemMgr, st->previous->pu8Data);
  MMemFree(st->hMemMgr, st->previous);
  MMemFree(st->hMemMgr, st->scratch);
  MMemFree(st->hMemMgr, st);
}

}  // extern "C"

namespace nce::qeg {

int32_t ImageSkinLookup(QseLutState* st, const QseLutImage* image, QseLutMask* mask, const QseLutRects* rects,
                        bool direct) {
  if (!image || !mask || !Accepted(image->i64Format)) return QSE_LUT_BAD_ARGUMENT;
  if (!ImageUsable(*image) || !MaskUsable(*mask) || MaskOverlapsImage(*image, *mask)) return QSE_LUT_BAD_ARGUMENT;
  std::memset(mask->pu8Data, 0, static_cast<size_t>(mask->i64Pitch * mask->i64Height));
  if (direct && !(rects && rects->pRects && rects->i32Count > 0)) {
    uint8_t* owned = nullptr;
    auto* cols = reinterpret_cast<int64_t*>(Scratch(st, int64_t{8} * (mask->i64Width + mask->i64Width / 2), &owned));
    if (!cols) return QSE_LUT_NO_MEMORY;
    LookupDirect(*image, mask, cols);
    MMemFree(nullptr, owned);
    return QSE_LUT_OK;
  }

  const int64_t w = mask->i64Width, h = mask->i64Height;
  QseLutImage z, t;
  const bool packed = image->i64Format == QSE_LUT_FMT_YUYV;
  const int64_t zBytes = packed ? 0 : LayoutWorkImage(&z, image->i64Format, w, h);
  const int64_t tBytes = LayoutWorkImage(&t, QSE_LUT_FMT_YUYV, w, h);
  uint8_t* owned = nullptr;
  uint8_t* base = Scratch(st, zBytes + tBytes, &owned);
  if (!base) return QSE_LUT_NO_MEMORY;
  PlaceWorkImage(&t, base + zBytes);
  std::memset(t.pu8Plane[0], 0, static_cast<size_t>(tBytes));

  // A packed frame shrinks straight into T: copying Z into T would change nothing.
  if (packed) {
    ShrinkYUYV(*image, &t, StepsOf(*image, t));
  } else {
    PlaceWorkImage(&z, base);
    const Steps s = StepsOf(*image, z);
    if (image->i64Format == QSE_LUT_FMT_YUV420Planar) {
      _ZoomOut_I420_Simple(image, &z);
      _I420ImgToYUYV(&z, &t);
    } else {
      ShrinkLuma(*image, &z, s);
      ShrinkChroma(*image, &z, 1, 2, s);
      ToYUYV(z, &t);
    }
  }

  QVL_RECT box;
  const QVL_RECT* rect = nullptr;
  if (rects && rects->pRects && rects->i32Count > 0) {
    int32_t l = 10000, tp = 10000, r = 0, b = 0;
    for (int32_t i = 0; i < rects->i32Count; ++i) {
      const QVL_RECT& f = rects->pRects[i];
      l = std::min(l, f.left), tp = std::min(tp, f.top), r = std::max(r, f.right), b = std::max(b, f.bottom);
    }
    box = {l / 8, tp / 8, r >> 3, b >> 3};
    rect = &box;
  }
  const int32_t rc = _SkinLookupYUYV(&t, mask, rect);
  MMemFree(nullptr, owned);
  return rc == QSE_LUT_OK ? QSE_LUT_OK : QSE_LUT_FAILED;
}

}  // namespace nce::qeg

extern "C" {

int32_t QSE_Image_AllSkinExtract_LoopupTable(QseLutState* st, const QseLutImage* image, QseLutMask* mask,
                                             const QseLutRects* rects) {
  return ImageSkinLookup(st, image, mask, rects, true);
}

int32_t QSE_Video_AllSkinExtract_LoopupTable(QseLutState* st, const QseLutImage* image, QseLutMask* mask,
                                             const QseLutRects* rects) {
  if (!st || !image || !mask) return QSE_LUT_BAD_ARGUMENT;
  if (QSE_Image_AllSkinExtract_LoopupTable(st, image, mask, rects) != QSE_LUT_OK) return QSE_LUT_FAILED;
  // The box buffer follows the work images in the scratch block when it fits there. Taken
  // before the previous mask is touched: without it the mask would go out unsmoothed as
  // success, and a refused call keeps nothing.
  const int64_t boxBytes = mask->i64Width * (4 + 2 * kMaskBox);
  uint8_t* owned = nullptr;
  uint8_t* work = Scratch(st, boxBytes, &owned);
  if (!work) return QSE_LUT_NO_MEMORY;
  QseLutMask* prev = st->previous;
  // A mask of another geometry than the kept one would be averaged out of bounds: start over.
  if (prev && (prev->i64Pitch != mask->i64Pitch || prev->i64Width != mask->i64Width ||
               prev->i64Height != mask->i64Height)) {
    MMemFree(st->hMemMgr, prev->pu8Data);
    MMemFree(st->hMemMgr, prev);
    prev = st->previous = nullptr;
  }
  if (!prev) {
    prev = static_cast<QseLutMask*>(MMemAlloc(st->hMemMgr, sizeof(QseLutMask)));
    uint8_t* buf = static_cast<uint8_t*>(MMemAlloc(st->hMemMgr, static_cast<uint64_t>(mask->i64Pitch * mask->i64Height)));
    if (!prev || !buf) {
      MMemFree(st->hMemMgr, prev);
      MMemFree(st->hMemMgr, buf);
      return QSE_LUT_NO_MEMORY;
    }
    *prev = {buf, mask->i64Pitch, mask->i64Width, mask->i64Height};
    st->previous = prev;
  } else if (st->firstFrame) {
    st->firstFrame = 0;
  } else {
    _SmoothAverMask(prev, mask);
  }
  mcvFilterBoxu8(mask->pu8Data, mask->pu8Data, work, kMaskBox, static_cast<int32_t>(mask->i64Width),
                 static_cast<int32_t>(mask->i64Height), static_cast<int32_t>(mask->i64Pitch));
  std::memcpy(prev->pu8Data, mask->pu8Data, static_cast<size_t>(mask->i64Pitch * mask->i64Height));
  return QSE_LUT_OK;
}

}  // extern "C"

namespace nce::qeg {

QEGMaskSmoother* norvale_skinsoften_msk_init(MHandle hMemMgr, int32_t, int32_t) {
  auto* sm = static_cast<QEGMaskSmoother*>(MMemAlloc(hMemMgr, sizeof(QEGMaskSmoother)));
  if (!sm) return nullptr;
  sm->hMemMgr = hMemMgr;
  sm->state = nullptr;
  if (QSE_Create_LoopupTable(hMemMgr, &sm->state) != QSE_LUT_OK) {
    MMemFree(hMemMgr, sm);
    return nullptr;
  }
  return sm;
}

int32_t norvale_skinsoften_msk_uninit(QEGMaskSmoother* sm) {
  if (!sm) return QSE_LUT_BAD_ARGUMENT;
  QSE_Release_LoopupTable(sm->state);
  MMemFree(sm->hMemMgr, sm);
  return QSE_LUT_OK;
}

int32_t norvale_skinsoften_msk_process_all_img(QEGMaskSmoother* sm, const QSVL_OFFSCREEN* frame, SoftenMaskArg m,
                                               int32_t frameCounter) {
  if (!sm || !frame || !m.data) return QSE_LUT_BAD_ARGUMENT;
  int64_t fmt = 0;
  switch (frame->u32PixelArrayFormat) {
    case QSVL_FMT_B8G8R8: fmt = QSE_LUT_FMT_BGR; break;
    case QSVL_FMT_YUV: fmt = QSE_LUT_FMT_YUV; break;
    case QSVL_FMT_YUYV: fmt = QSE_LUT_FMT_YUYV; break;
    case QSVL_FMT_I420: fmt = QSE_LUT_FMT_YUV420Planar; break;
    case QSVL_FMT_NV12: fmt = QSE_LUT_FMT_YUV420LP; break;
    case QSVL_FMT_NV21: fmt = QSE_LUT_FMT_YUV420VU; break;
    default: break;
  }
  QseLutImage image{};
  image.i64Format = fmt;
  image.i64Width = frame->i32Width;
  image.i64Height = frame->i32Height;
  for (int i = 0; i < 4; ++i) {
    image.pu8Plane[i] = frame->ppu8Plane[i];
    image.i64Pitch[i] = frame->pi32Pitch[i];
  }
  QseLutMask mask{m.data, m.pitch, m.width, m.height};
  if (frameCounter == 0) resetToFirstFrame(sm->state);
  return QSE_Video_AllSkinExtract_LoopupTable(sm->state, &image, &mask, nullptr);
}

}  // namespace nce::qeg
