// DM31 mask records: creation, copies, rectangle arithmetic, the bounding rectangle of
// differing pixels, and 4-connected region extraction with a taken flag in bit 0.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "skin/qdm_internal.h"

extern "C" {

int32_t DM31MaskCreate(MHandle hMemMgr, DM31_MASK* m, int64_t width, int64_t height) {
  if (!m) return DM31_ERR_ARG;
  m->pu8Data = nullptr;
  // A width whose rounded pitch is past 64 bits gets no pitch.
  m->i64Pitch = width <= INT64_MAX - 3 ? (width + 3) & ~int64_t{3} : 0;
  m->i64Width = width;
  m->i64Height = height;
  m->rcValid = QVL_RECT{0, 0, 0, 0};
  if (width < 1 || height < 1) return DM31_ERR_SIZE;
  // A byte count that wraps would hand out a plane far smaller than the mask.
  if (m->i64Pitch == 0 || m->i64Pitch > INT64_MAX / height) return DM31_ERR_MEMORY;
  // Cleared, so that a builder that gives up early never leaves stale bytes behind as a mask.
  m->pu8Data = static_cast<uint8_t*>(DM31JMemAlloc(hMemMgr, m->i64Pitch * height));
  if (!m->pu8Data) return DM31_ERR_MEMORY;
  std::memset(m->pu8Data, 0, static_cast<size_t>(m->i64Pitch * height));
  return 0;
}

void DM31MaskRelease(MHandle hMemMgr, DM31_MASK* m) {
  if (!m) return;
  if (m->pu8Data) DM31JMemFree(hMemMgr, m->pu8Data);
  m->pu8Data = nullptr;
}

int32_t DM31MaskCpy(const DM31_MASK* src, DM31_MASK* dst) {
  if (!src || !dst) return DM31_ERR_ARG;
  if (src->i64Width != dst->i64Width || src->i64Height != dst->i64Height) return DM31_ERR_SIZE;
  if (src == dst || src->pu8Data == dst->pu8Data) return 0;
  const int64_t w = src->i64Width, h = src->i64Height;
  const auto s0 = reinterpret_cast<uintptr_t>(src->pu8Data), d0 = reinterpret_cast<uintptr_t>(dst->pu8Data);
  const auto sEnd = s0 + static_cast<uintptr_t>((h - 1) * src->i64Pitch + w);
  const auto dEnd = d0 + static_cast<uintptr_t>((h - 1) * dst->i64Pitch + w);
  if (w > 0 && h > 0 && s0 < dEnd && d0 < sEnd) {
    // Two views of one buffer: rows copied front to front would overwrite source rows not yet
    // read, so a dst past its src is copied from the last row up, each row as a move.
    const bool up = d0 > s0;
    for (int64_t i = 0; i < h; ++i) {
      const int64_t y = up ? h - 1 - i : i;
      MMemMove(dst->pu8Data + y * dst->i64Pitch, src->pu8Data + y * src->i64Pitch, static_cast<uint64_t>(w));
    }
  } else {
    DM31JImgMemCpy(dst->pu8Data, dst->i64Pitch, src->pu8Data, src->i64Pitch, w, static_cast<uint64_t>(h));
  }
  dst->rcValid = src->rcValid;
  return 0;
}

void DM31MaskSet(DM31_MASK* m, uint8_t value) {
  if (!m || !m->pu8Data) return;
  for (int64_t y = 0; y < m->i64Height; ++y) std::memset(m->pu8Data + y * m->i64Pitch, value, m->i64Width);
}

void DM31RectTrim(QVL_RECT* r, int64_t left, int64_t top, int64_t right, int64_t bottom) {
  if (!r) return;
  r->left = static_cast<int32_t>(std::max<int64_t>(left, r->left));
  r->top = static_cast<int32_t>(std::max<int64_t>(top, r->top));
  r->right = static_cast<int32_t>(std::min<int64_t>(right, r->right));
  r->bottom = static_cast<int32_t>(std::min<int64_t>(bottom, r->bottom));
}

QVL_RECT DM31RectUnion(const QVL_RECT* a, const QVL_RECT* b) {
  return QVL_RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                  std::max(a->bottom, b->bottom)};
}

QVL_RECT DM31RectIntersect(const QVL_RECT* a, const QVL_RECT* b) {
  return QVL_RECT{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
                  std::min(a->bottom, b->bottom)};
}

QVL_RECT DM31MaskValidRect(const DM31_MASK* m, uint8_t value) {
  const int64_t w = m->i64Width, h = m->i64Height;
  const int32_t ox = m->rcValid.left, oy = m->rcValid.top;
  auto row = [&](int64_t y) { return m->pu8Data + y * m->i64Pitch; };
  int64_t minx = w, maxx = -1, top = h;
  for (int64_t y = 0; y < h && maxx < 0; ++y) {
    const uint8_t* r = row(y);
    for (int64_t x = 0; x < w; ++x)
      if (r[x] != value) {
        minx = std::min(minx, x);
        maxx = x;
      }
    if (maxx >= 0) top = y;
  }
  if (maxx < 0) {
    const int64_t l = std::min<int64_t>(w, 1);
    return QVL_RECT{static_cast<int32_t>(l + ox), static_cast<int32_t>(h + oy), 1 + ox, static_cast<int32_t>(h + oy)};
  }
  int64_t bottom = top;
  for (int64_t y = h - 1; y > top; --y) {
    const uint8_t* r = row(y);
    bool any = false;
    for (int64_t x = 0; x < w && !any; ++x) any = r[x] != value;
    if (any) {
      bottom = y;
      break;
    }
  }
  for (int64_t y = top; y <= bottom; ++y) {
    const uint8_t* r = row(y);
    for (int64_t x = 0; x < minx; ++x)
      if (r[x] != value) {
        minx = x;
        break;
      }
    for (int64_t x = w - 1; x > maxx; --x)
      if (r[x] != value) {
        maxx = x;
        break;
      }
  }
  return QVL_RECT{static_cast<int32_t>(std::min(minx, maxx + 1) + ox), static_cast<int32_t>(std::min(top, bottom + 1) + oy),
                  static_cast<int32_t>(maxx + 1 + ox), static_cast<int32_t>(bottom + 1 + oy)};
}

}  // extern "C"

int64_t qdm::catch_connected(MHandle hMemMgr, DM31_MASK* src, DM31_MASK* dst, int64_t* row, int64_t* sum,
                             int32_t* code) {
  *code = 0;
  if (!src || !dst || !row || !src->pu8Data || !dst->pu8Data) return 0;
  // A region is copied at its own position: dst must hold every pixel of src.
  if (dst->i64Width < src->i64Width || dst->i64Height < src->i64Height) return 0;
  QVL_RECT rc = src->rcValid;
  DM31RectTrim(&rc, 0, 0, src->i64Width, src->i64Height);  // a host rectangle may pass the plane
  const int64_t W = src->i64Width, H = src->i64Height;
  int64_t fx = -1, fy = -1;
  for (int64_t y = std::max<int64_t>(*row, 0); y < rc.bottom && fx < 0; ++y) {
    const uint8_t* r = src->pu8Data + y * src->i64Pitch;
    for (int64_t x = std::max(rc.left, 0); x < rc.right; ++x)
      if (r[x] != 0 && (r[x] & 1) == 0) {
        fx = x, fy = y;
        break;
      }
  }
  if (fx < 0) return 0;  // no region left: the stack is not needed
  const int64_t cap = (W + 8) * (H + 8);
  // 32-bit positions: a mask handed in by the host may be wider or higher than 32767 samples.
  auto* stack = static_cast<int32_t*>(DM31JMemAlloc(hMemMgr, cap * 2 * int64_t{sizeof(int32_t)}));
  if (!stack) {
    *code = DM31_ERR_MEMORY;
    return 0;
  }
  for (int64_t y = 0; y < dst->i64Height; ++y) std::memset(dst->pu8Data + y * dst->i64Pitch, 0, dst->i64Width);
  int64_t l = fx, t = fy, r = fx, b = fy, count = 0, total = 0, n = 0;
  const int64_t lim_b = std::min<int64_t>(int64_t{rc.bottom} + 4, H);
  const int64_t lim_l = std::max<int64_t>(int64_t{rc.left} - 4, 0);
  const int64_t lim_r = std::min<int64_t>(int64_t{rc.right} + 4, W);
  const int64_t lim_t = std::max<int64_t>(int64_t{rc.top} - 4, 0);
  auto val = [&](int64_t x, int64_t y) -> uint8_t& { return src->pu8Data[y * src->i64Pitch + x]; };
  auto untaken = [&](int64_t x, int64_t y) { const uint8_t v = val(x, y); return v != 0 && (v & 1) == 0; };
  stack[0] = static_cast<int32_t>(fx), stack[1] = static_cast<int32_t>(fy), n = 1;
  while (n > 0) {
    --n;
    const int64_t x = stack[2 * n], y = stack[2 * n + 1];
    if (!untaken(x, y)) continue;
    const uint8_t v = val(x, y);
    dst->pu8Data[y * dst->i64Pitch + x] = v;
    val(x, y) = static_cast<uint8_t>(v | 1);
    total += v;
    ++count;
    l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
    if (n >= cap - 4) continue;
    auto push = [&](int64_t px, int64_t py) {
      if (untaken(px, py)) stack[2 * n] = static_cast<int32_t>(px), stack[2 * n + 1] = static_cast<int32_t>(py), ++n;
    };
    if (y + 1 < lim_b) push(x, y + 1);
    if (x > lim_l) push(x - 1, y);
    if (x + 1 < lim_r) push(x + 1, y);
    if (y > lim_t) push(x, y - 1);
  }
  DM31JMemFree(hMemMgr, stack);
  QVL_RECT out{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r + 1),
               static_cast<int32_t>(b + 1)};
  dst->rcValid = DM31RectIntersect(&out, &rc);
  if (sum) *sum = total;
  *row = fy;
  return count;
}

extern "C" {

int64_t DM31CatchEachConnectedMask(MHandle hMemMgr, DM31_MASK* src, DM31_MASK* dst, int64_t* row, int64_t* sum) {
  int32_t code;
  return qdm::catch_connected(hMemMgr, src, dst, row, sum, &code);
}

void DM31ClearMaskFlag(DM31_MASK* m) {
  if (!m || !m->pu8Data) return;
  const QVL_RECT& r = m->rcValid;
  if (r.right <= r.left || r.bottom <= r.top) return;
  // 64-bit: a rectangle side at the 32-bit limit must still grow by 4.
  const int64_t x0 = std::max<int64_t>(int64_t{r.left} - 4, 0);
  const int64_t x1 = std::min<int64_t>(int64_t{r.right} + 4, m->i64Width);
  const int64_t y0 = std::max<int64_t>(int64_t{r.top} - 4, 0);
  const int64_t y1 = std::min<int64_t>(int64_t{r.bottom} + 4, m->i64Height);
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* p = m->pu8Data + y * m->i64Pitch;
    for (int64_t x = x0; x < x1; ++x) p[x] &= 0xFE;
  }
}

void DM31Mask2Img(const DM31_MASK* m, DM31_IMG* img) {
  if (!m || !img) return;
  std::memset(img, 0, sizeof *img);
  img->i32Width = static_cast<int32_t>(m->i64Width);
  img->i32Height = static_cast<int32_t>(m->i64Height);
  img->u32Format = DM31_FMT_Y;
  img->i32Pitch = static_cast<int32_t>(m->i64Pitch);
  img->pu8Data = m->pu8Data;
}

}  // extern "C"
