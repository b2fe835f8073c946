// Blocks with margins, channel blocks positioned over an image, and the reflect-101 fill.
#include "retouch_core/dm31_internal.h"

extern "C" {

QVL_RECT DM31SetRectExt(int32_t v) { return QVL_RECT{v, v, v, v}; }

int32_t DM31B_Init_Ex(MHandle hMemMgr, DM31_B* b, uint32_t type, int32_t width, int32_t height) {
  if (!b) return DM31_ERR_ARG;
  b->i32Width = width;
  b->i32Height = height;
  b->u32Type = type;
  if (b->pu8Data) return 0;  // a view: its owner set data and pitch
  if (width <= 0 || height <= 0) return DM31_ERR_SIZE;
  b->i32Pitch = static_cast<int32_t>(dm31::align4(width));
  const int64_t e = std::max<uint32_t>(1, dm31::elem_bytes(type));
  b->pu8Data = static_cast<uint8_t*>(DM31JMemAlloc(hMemMgr, int64_t{height} * b->i32Pitch * e));
  return b->pu8Data ? 0 : DM31_ERR_MEMORY;
}

int32_t DM31B_Create(MHandle hMemMgr, DM31_B* b, uint32_t type, int32_t width, int32_t height) {
  return DM31B_Init_Ex(hMemMgr, b, type, width, height);
}

void DM31B_Release(MHandle hMemMgr, DM31_B* b) {
  if (!b) return;
  if (b->pu8Data) DM31JMemFree(hMemMgr, b->pu8Data);
  b->pu8Data = nullptr;
}

void DM31B_UpdateBlock(const DM31_B* b, uint8_t* image, int32_t ip, uint32_t imageType, int32_t step,
                       int32_t offset, int32_t x, int32_t y, int32_t load) {
  if (!b || !b->pu8Data || !image || b->i32Width <= 0 || b->i32Height <= 0) return;
  const int64_t ie = std::max<uint32_t>(1, dm31::elem_bytes(imageType));
  uint8_t* at = image + (int64_t{y} * ip + int64_t{x} * step) * ie;
  if (step != 1) {
    DM31AccessChannel(at, ip, b->pu8Data, b->i32Pitch, b->i32Width, b->i32Height, step, offset, b->u32Type & 0xFF0,
                      load);
    return;
  }
  const int64_t e = std::max<uint32_t>(1, dm31::elem_bytes(b->u32Type));
  if (load)
    DM31JImgMemCpy(b->pu8Data, b->i32Pitch * e, at, ip * e, b->i32Width * e, static_cast<uint64_t>(b->i32Height));
  else
    DM31JImgMemCpy(at, ip * e, b->pu8Data, b->i32Pitch * e, b->i32Width * e, static_cast<uint64_t>(b->i32Height));
}

int32_t DM31BE_Init_Ex(MHandle hMemMgr, DM31_BE* be, uint32_t type, const QVL_RECT* margins, int32_t width,
                       int32_t height) {
  if (!be) return DM31_ERR_ARG;
  be->rcMargin = margins ? *margins : QVL_RECT{0, 0, 0, 0};
  const QVL_RECT& m = be->rcMargin;
  const int64_t w = int64_t{width} + m.left + m.right, h = int64_t{height} + m.top + m.bottom;
  if (w > INT32_MAX || h > INT32_MAX) return DM31_ERR_SIZE;  // no buffer of that many elements per row or rows
  return DM31B_Init_Ex(hMemMgr, &be->b, type, static_cast<int32_t>(w), static_cast<int32_t>(h));
}

int32_t DM31BE_Init(DM31_BE* be, uint32_t type, const QVL_RECT* margins, int32_t width, int32_t height) {
  return DM31BE_Init_Ex(nullptr, be, type, margins, width, height);
}

void DM31BE_Release(MHandle hMemMgr, DM31_BE* be) {
  if (be) DM31B_Release(hMemMgr, &be->b);
}

DM31_B DM31BE_ValidBlock(const DM31_BE* be) {
  DM31_B v{};
  if (!be) return v;
  v = be->b;
  const QVL_RECT& m = be->rcMargin;
  const int64_t e = std::max<uint32_t>(1, dm31::elem_bytes(v.u32Type));
  if (v.pu8Data) v.pu8Data += (int64_t{m.top} * v.i32Pitch + m.left) * e;
  v.i32Width -= m.left + m.right;
  v.i32Height -= m.top + m.bottom;
  return v;
}

int32_t DM31CB_Init_Ex(MHandle hMemMgr, DM31_CB* cb, uint32_t type, const QVL_RECT* margins, const int32_t size[2],
                       int32_t imgWidth, int32_t imgHeight) {
  if (!cb) return DM31_ERR_ARG;
  cb->i32ImgWidth = imgWidth;
  cb->i32ImgHeight = imgHeight;
  cb->ptPos = QVL_POINT{0, 0};
  const int32_t w = size ? size[0] : imgWidth, h = size ? size[1] : imgHeight;
  return DM31BE_Init_Ex(hMemMgr, &cb->be, type, margins, w, h);
}

void DM31CB_Release(MHandle hMemMgr, DM31_CB* cb) {
  if (cb) DM31B_Release(hMemMgr, &cb->be.b);
}

void DM31CB_UpdateValid(const DM31_CB* cb, int32_t load, uint8_t* image, int32_t ip, uint32_t imageType,
                        int32_t step, int32_t offset) {
  if (!cb || cb->ptPos.x >= cb->i32ImgWidth || cb->ptPos.y >= cb->i32ImgHeight) return;
  if (cb->ptPos.x < 0 || cb->ptPos.y < 0) return;  // never before the image
  const DM31_B inner = DM31BE_ValidBlock(&cb->be);
  DM31B_UpdateBlock(&inner, image, ip, imageType, step, offset, cb->ptPos.x, cb->ptPos.y, load);
}

void DM31CB_OffSetValidRect(DM31_CB* cb, int32_t x, int32_t y) {
  if (!cb) return;
  cb->be.rcMargin.left += x - cb->ptPos.x;
  cb->be.rcMargin.top += y - cb->ptPos.y;
  cb->ptPos = QVL_POINT{x, y};
}

// Every source index stays inside the buffer and inside what is already defined: the valid
// rect plus the parts filled by the earlier steps (the reflection of a too-small valid rect
// is clamped instead of leaving the buffer).
void DM31MirrorFill(uint8_t* data, int32_t width, int32_t height, int32_t pitch, uint32_t type, const QVL_RECT* valid) {
  if (!data || !valid || dm31::elem_bytes(type) != 1) return;
  const int l = std::max(0, valid->left), t = std::max(0, valid->top);
  const int r = std::min(width, valid->right), b = std::min(height, valid->bottom);
  if (r <= l || b <= t) return;
  const int Wp = (r - l < width - r) ? 2 * r - l : width;
  const int Hp = (b - t < height - b) ? 2 * b - t : height;
  for (int y = t; y < b; ++y) {
    uint8_t* row = data + int64_t{y} * pitch;
    for (int c = 0; c < l; ++c) row[c] = row[std::min(2 * l - c, r - 1)];
    for (int c = r; c < Wp; ++c) row[c] = row[std::max(2 * r - 2 - c, 0)];
  }
  for (int c = t - 1; c >= 0; --c)
    std::memcpy(data + int64_t{c} * pitch, data + int64_t{std::min(2 * t - c, b - 1)} * pitch, Wp);
  for (int c = b; c < Hp; ++c)
    std::memcpy(data + int64_t{c} * pitch, data + int64_t{std::max(2 * b - 2 - c, 0)} * pitch, Wp);
}

}  // extern "C"

void dm31::mirror_fill_whole(uint8_t* data, int32_t width, int32_t height, int32_t pitch, uint32_t type,
                             QVL_RECT valid) {
  if (!data || dm31::elem_bytes(type) != 1) return;
  for (;;) {
    DM31MirrorFill(data, width, height, pitch, type, &valid);
    const int l = std::max(0, valid.left), t = std::max(0, valid.top);
    const int r = std::min(width, valid.right), b = std::min(height, valid.bottom);
    if (r <= l || b <= t) return;
    // what the fill covered: [0, W') x [0, H')
    const int Wp = (r - l < width - r) ? r + (r - l) : width;
    const int Hp = (b - t < height - b) ? b + (b - t) : height;
    if (Wp >= width && Hp >= height) return;
    valid = QVL_RECT{0, 0, Wp, Hp};
  }
}

extern "C" {

void DM31CB_AutoMirrorFill(const DM31_CB* cb, int32_t extR, int32_t extB) {
  if (!cb) return;
  const DM31_B& b = cb->be.b;
  const QVL_RECT& m = cb->be.rcMargin;
  const int64_t x = cb->ptPos.x, y = cb->ptPos.y;
  // edges in 64 bits (a far pushed-out edge passes 32), then kept to the buffer
  const auto edge = [](int64_t e, int32_t size) {
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(e, 0), size));
  };
  const QVL_RECT v{edge(m.left - x, b.i32Width), edge(m.top - y, b.i32Height),
                   edge(int64_t{extR} + cb->i32ImgWidth - x + m.left, b.i32Width),
                   edge(int64_t{extB} + cb->i32ImgHeight - y + m.top, b.i32Height)};
  dm31::mirror_fill_whole(b.pu8Data, b.i32Width, b.i32Height, b.i32Pitch, b.u32Type & 0xFF0, v);
}

int32_t DM31ReduceYBlock(MHandle hMemMgr, DM31_CB* dst, const DM31_IMG* img) {
  if (!dst || !img || !dst->be.b.pu8Data) return DM31_ERR_ARG;
  const DM31_B& b = dst->be.b;
  const QVL_RECT& m = dst->be.rcMargin;
  const int ox = dst->ptPos.x - m.left, oy = dst->ptPos.y - m.top;  // origin, half resolution
  // halved without wrapping at the 32-bit limit; the block end in 64 bits too
  const int64_t hw = dm31::half_up(img->i32Width), hh = dm31::half_up(img->i32Height);
  const int x0 = std::max(0, ox), x1 = static_cast<int>(std::min(hw, int64_t{ox} + b.i32Width));
  const int y0 = std::max(0, oy), y1 = static_cast<int>(std::min(hh, int64_t{oy} + b.i32Height));
  // the layout is judged before the area, as the expand does: a block outside the image does not
  // turn a refused layout into success
  const uint32_t f = img->u32Format;
  DM31_IMG v = *img;
  if (dm31::fmt_planar(f)) {
    if (DM31ImgChunky2Plannar(&v) != 0) return DM31_ERR_FORMAT;  // plane layout unknown: no plane pointers
  } else if (f != DM31_FMT_YUYV && f != DM31_FMT_UYVY && f != DM31_FMT_Y1VY0U) {
    return DM31_ERR_FORMAT;
  }
  if (x0 >= x1 || y0 >= y1) return 0;
  uint8_t* d = b.pu8Data + (int64_t{y0 - oy}) * b.i32Pitch + (x0 - ox) - (int64_t{y0} * b.i32Pitch + x0);
  // d addresses half-resolution (0, 0); only the region is written
  int32_t rc;
  if (dm31::fmt_planar(f)) {
    const uint8_t* p0 = f == DM31_FMT_Y ? v.pu8Data : v.ppu8Plane[0];
    const int32_t pitch = f == DM31_FMT_Y ? v.i32Pitch : v.pi32Pitch[0];
    if (!p0) return DM31_ERR_ARG;
    rc = DM31ReduceBlock(hMemMgr, p0, pitch, img->i32Width, img->i32Height, x0, x1, y0, y1, d, b.i32Pitch, 0x10);
  } else if (!img->pu8Data) {
    return DM31_ERR_ARG;
  } else if (f == DM31_FMT_YUYV) {
    rc = DM31ReduceYBlock_YUYV(img->pu8Data, img->i32Pitch, img->i32Width, img->i32Height, x0, x1, y0, y1, d,
                               b.i32Pitch);
  } else if (f == DM31_FMT_UYVY) {
    rc = DM31ReduceYBlock_UYVY(img->pu8Data, img->i32Pitch, img->i32Width, img->i32Height, x0, x1, y0, y1, d,
                               b.i32Pitch);
  } else {
    rc = DM31ReduceYBlock_Y1VY0U(img->pu8Data, img->i32Pitch, img->i32Width, img->i32Height, x0, x1, y0, y1, d,
                                 b.i32Pitch);
  }
  if (rc != 0) return rc;
  // filled until the whole block is defined: one mirror of an area narrower than the margins
  // leaves the far margin as the pool held it
  dm31::mirror_fill_whole(b.pu8Data, b.i32Width, b.i32Height, b.i32Pitch, b.u32Type & 0xFF0,
                          QVL_RECT{x0 - ox, y0 - oy, x1 - ox, y1 - oy});
  return 0;
}

int32_t DM31ExpandYBlock(DM31_IMG* img, const DM31_CB* src, int32_t cw, int32_t ch, const DM31_MASK* mask) {
  if (!img || !src || !mask || !src->be.b.pu8Data) return DM31_ERR_ARG;
  const DM31_B inner = DM31BE_ValidBlock(&src->be);
  // full-resolution corners in 64 bits: twice a position past 2^30 passes 32
  const int64_t x = src->ptPos.x, y = src->ptPos.y;
  const int64_t x0 = 2 * x, x1 = std::min<int64_t>(img->i32Width, 2 * (x + inner.i32Width));
  const int64_t y0 = 2 * y, y1 = std::min<int64_t>(img->i32Height, 2 * (y + inner.i32Height));
  const uint32_t f = img->u32Format;
  // the frame starts at image (x0, y0), where the coarse block's inner part begins; a part of
  // it left of or above the image is not written
  const int64_t fx0 = std::max<int64_t>(0, -x0), fy0 = std::max<int64_t>(0, -y0);
  uint8_t* p0 = img->pu8Data;
  int32_t pitch = img->i32Pitch;
  if (dm31::fmt_planar(f)) {
    DM31_IMG v = *img;
    if (DM31ImgChunky2Plannar(&v) != 0) return DM31_ERR_FORMAT;  // plane layout unknown: no plane pointers
    p0 = f == DM31_FMT_Y ? v.pu8Data : v.ppu8Plane[0];
    pitch = f == DM31_FMT_Y ? v.i32Pitch : v.pi32Pitch[0];
  } else if (f != DM31_FMT_YUYV && f != DM31_FMT_UYVY && f != DM31_FMT_Y1VY0U) {
    return DM31_ERR_FORMAT;
  }
  if (!p0) return DM31_ERR_ARG;
  if (x1 - x0 <= fx0 || y1 - y0 <= fy0) return 0;  // nothing of the frame inside the image
  if (fx0 > INT32_MAX || fy0 > INT32_MAX || x1 - x0 > INT32_MAX || y1 - y0 > INT32_MAX) return DM31_ERR_SIZE;
  const int32_t fx = static_cast<int32_t>(fx0), fw = static_cast<int32_t>(x1 - x0);
  const int32_t fy = static_cast<int32_t>(fy0), fh = static_cast<int32_t>(y1 - y0);
  if (dm31::fmt_planar(f))
    return DM31ExpandBlockByMask(p0 + y0 * pitch + x0, pitch, fx, fw, fy, fh, inner.pu8Data, inner.i32Pitch,
                                 inner.i32Width, inner.i32Height, mask->pu8Data, static_cast<int32_t>(mask->i64Pitch),
                                 cw, ch);
  uint8_t* p = p0 + y0 * pitch + 2 * x0;
  if (f == DM31_FMT_YUYV)
    return DM31ExpandYBlock_YUYV(p, pitch, fx, fw, fy, fh, inner.pu8Data, inner.i32Pitch,
                                 inner.i32Width, inner.i32Height, mask->pu8Data, static_cast<int32_t>(mask->i64Pitch),
                                 cw, ch);
  if (f == DM31_FMT_UYVY)
    return DM31ExpandYBlock_UYVY(p, pitch, fx, fw, fy, fh, inner.pu8Data, inner.i32Pitch,
                                 inner.i32Width, inner.i32Height, mask->pu8Data, static_cast<int32_t>(mask->i64Pitch),
                                 cw, ch);
  if (f == DM31_FMT_Y1VY0U)
    return DM31ExpandYBlock_Y1VY0U(p, pitch, fx, fw, fy, fh, inner.pu8Data, inner.i32Pitch,
                                   inner.i32Width, inner.i32Height, mask->pu8Data,
                                   static_cast<int32_t>(mask->i64Pitch), cw, ch);
  return DM31_ERR_FORMAT;
}

}  // extern "C"
