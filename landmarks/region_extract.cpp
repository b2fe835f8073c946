// Three-channel regions of the stage-2 copy (grey, packed pairs in either order, B,G,R or 5-6-5
// turned into Y, Cr, Cb) and the merge of chroma and luma radial edges.
#include <algorithm>
#include <cstring>

#include "landmarks/qmfb_internal.h"
#include "landmarks/tavrel_imgproc.h"

namespace tvl {
namespace {

// Copies a rectangle of a packed colour copy into a new three-channel image, and merges two radial
// edge maps into one. The public extractors only choose a layout; ExtractRegion checks the
// arguments, takes the output from the arena and converts pixel by pixel. The merge runs the
// radial edge search once on the chroma and once on the luma gradients, then keeps the stronger
// value at each pixel after scaling luma to the chroma range. Nothing is kept between calls except
// what the arena has handed out.
enum class Layout { kGray, kYuyv, kUyvy, kRgb };

// The table is entered at v + 256, so the clamp holds the index within 0 to 768; v = -300 reads
// entry 0.
uint8_t Sat(int32_t v) { return iqfSaturate8u[std::clamp(v, -256, 512) + 256]; }

qfImage* ExtractRegion(Layout kind, const uint8_t* copy, int32_t cols, int32_t rows, int32_t bpp, const QVL_RECT* rect,
                       qfMemManager* arena) {
  if (!copy || !arena || cols < 1 || rows < 1) return nullptr;
  if ((kind == Layout::kYuyv || kind == Layout::kUyvy) && bpp != 16) return nullptr;
  if (kind == Layout::kRgb && bpp != 16 && bpp != 24) return nullptr;
  // Only grey can still arrive here with an unusual depth; below 8 bits the bytes per pixel, and
  // with them the stride, would become 0.
  if (bpp < 8) return nullptr;
  const QVL_RECT r = rect ? *rect : QVL_RECT{0, 0, cols - 1, rows - 1};
  // The rectangle must lie inside the copy: a region is never read past its rows.
  if (r.left < 0 || r.top < 0 || r.right < r.left || r.bottom < r.top || r.right >= cols || r.bottom >= rows)
    return nullptr;
  const int32_t bytesPP = bpp / 8;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes and a stride of 16.
  const int32_t stride = (cols * bytesPP + 3) & ~3;
  qfImage* out = TAVREL_qfCreateImage({r.right - r.left + 1, r.bottom - r.top + 1}, QF_DEPTH_8U, 3, arena);
  if (!out) return nullptr;
  std::memset(out->data, 0, static_cast<size_t>(out->rowBytes) * out->height);
  for (int32_t y = r.top; y <= r.bottom; ++y) {
    const uint8_t* row = copy + static_cast<ptrdiff_t>(y) * stride;
    uint8_t* o = out->data + static_cast<ptrdiff_t>(y - r.top) * out->rowBytes;
    for (int32_t x = r.left; x <= r.right; ++x, o += 3) {
      switch (kind) {
        case Layout::kGray: o[0] = o[1] = o[2] = row[x]; break;
        // Two pixels share one chroma pair, so x >> 1 selects the 4-byte group: x = 5 reads luma
        // at byte 10 and chroma at bytes 9 and 11.
        case Layout::kYuyv: o[0] = row[2 * x], o[1] = row[4 * (x >> 1) + 1], o[2] = row[4 * (x >> 1) + 3]; break;
        case Layout::kUyvy: o[0] = row[2 * x + 1], o[1] = row[4 * (x >> 1)], o[2] = row[4 * (x >> 1) + 2]; break;
        case Layout::kRgb: {
          int32_t R, G, B;
          if (bpp == 24) {
            B = row[3 * x], G = row[3 * x + 1], R = row[3 * x + 2];
          } else {
            const int32_t v = row[2 * x] | row[2 * x + 1] << 8;
            // The fields are moved to the top of a byte with their low bits left 0, so 0xFFFF
            // gives R = 248, G = 252, B = 248.
            R = (v >> 8) & 0xF8, G = (v >> 3) & 0xFC, B = (v & 0x1F) << 3;
          }
          // The weights add up to 1024, so a grey pixel keeps its value; 512 rounds to nearest.
          const int32_t Y = Sat((117 * B + 601 * G + 306 * R + 512) >> 10);
          o[0] = static_cast<uint8_t>(Y);
          // 131584 is 128 * 1024 + 512, the chroma midpoint plus rounding, so grey gives 128. Pure
          // red (255, 0, 0) has Y = 76 and reaches 256 here, which is why the result passes
          // through Sat.
          o[1] = Sat(((R - Y) * 730 + 131584) >> 10);
          o[2] = Sat(((B - Y) * 578 + 131584) >> 10);
        }
      }
    }
  }
  return out;
}

}  // namespace

qfImage* qmfb_ExtractRegionGray(const uint8_t* copy, int32_t cols, int32_t rows, int32_t bpp, const QVL_RECT* rect,
                                qfMemManager* arena) {
  return ExtractRegion(Layout::kGray, copy, cols, rows, bpp, rect, arena);
}
qfImage* qmfb_ExtractRegionYUYV(const uint8_t* copy, int32_t cols, int32_t rows, int32_t bpp, const QVL_RECT* rect,
                                qfMemManager* arena) {
  return ExtractRegion(Layout::kYuyv, copy, cols, rows, bpp, rect, arena);
}
qfImage* qmfb_ExtractRegionUYVY(const uint8_t* copy, int32_t cols, int32_t rows, int32_t bpp, const QVL_RECT* rect,
                                qfMemManager* arena) {
  return ExtractRegion(Layout::kUyvy, copy, cols, rows, bpp, rect, arena);
}
qfImage* qmfb_ExtractRegionRGB(const uint8_t* copy, int32_t cols, int32_t rows, int32_t bpp, const QVL_RECT* rect,
                               qfMemManager* arena) {
  return ExtractRegion(Layout::kRgb, copy, cols, rows, bpp, rect, arena);
}

int32_t qmfb_CombineRadialEdges(MHandle hMemMgr, const int16_t* cgx, const int16_t* cgy, const int16_t* lgx,
                                const int16_t* lgy, int16_t* out, int32_t cx, int32_t cy, int32_t w, int32_t h,
                                qfMemManager* arena) {
  if (!cgx || !cgy || !lgx || !lgy || !out || w < 1 || h < 1) return QMFB_ERR_INVALID_PARAM;
  const size_t n = static_cast<size_t>(w) * h;
  // The luma map comes from the arena when one is given, else from the memory manager.
  MBuf<int16_t> own;
  int16_t* luma = nullptr;
  if (arena) {
    // The byte count is checked before it is narrowed to 32 bits; a larger map counts as lack of
    // memory.
    luma = n <= UINT32_MAX / sizeof(int16_t) ? static_cast<int16_t*>(TAVREL_qfAllocMem(static_cast<uint32_t>(n * sizeof(int16_t)), arena)) : nullptr;
    if (luma) std::memset(luma, 0, n * sizeof(int16_t));
  } else {
    own = MBuf<int16_t>(hMemMgr, n);
    luma = own.data();
  }
  // Leaving before out is cleared means that a failed call does not touch the caller's map.
  if (!luma) return QMFB_ERR_NO_MEMORY;
  std::memset(out, 0, n * sizeof(int16_t));
  const int32_t mC = qmfb_RadialEdge(w, h, cx, cy, cgx, cgy, out);
  // This value is a divisor below, so it is raised to at least 1.
  const int32_t mL = std::max(qmfb_RadialEdge(w, h, cx, cy, lgx, lgy, luma), 1);
  for (size_t i = 0; i < n; ++i) {
    if (!out[i] && !luma[i]) continue;
    if (mC == 0) out[i] = luma[i];
    else if (static_cast<int64_t>(luma[i]) * mC > static_cast<int64_t>(out[i]) * mL)
      out[i] = static_cast<int16_t>(static_cast<int64_t>(luma[i]) * mC / mL);
  }
  // A map the arena had no room for is a separate block; arena pieces are left alone.
  if (arena) {
    void* p = luma;
    TAVREL_qfFree(&p, arena->hMemMgr);
  }
  return QMFB_OK;
}

}  // namespace tvl
