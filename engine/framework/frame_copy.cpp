// Input-to-output copy of the framework. Each plane is copied row by row, only the bytes of the
// image in each row, at each frame's own pitch: a camera buffer's last row often ends at its
// last pixel, and the host's output padding is not ours to write.
#include "engine/framework/frame_copy.h"

#include <algorithm>

#include "engine/framework/qvl_context.h"

namespace nce::qvl {
namespace {

struct PlaneLayout {
  int index;
  int64_t minRowBytes;
  bool halfRows;  // chroma of half height: (height + 1) / 2 rows, the last one for an odd height
};

struct FormatLayout {
  int planes;
  PlaneLayout plane[3];
};

bool layout_of(uint32_t format, int64_t w, FormatLayout* s) {
  const int64_t half = (w + 1) / 2;
  const int64_t evenW = half * 2;
  switch (format) {
    case QSVL_FMT_YUYV:
    case QSVL_FMT_Y1VY0U:
      *s = {1, {{0, 2 * w, false}}};
      return true;
    case QSVL_FMT_I420:
      *s = {3, {{0, w, false}, {1, half, true}, {2, half, true}}};
      return true;
    case QSVL_FMT_YUV422H:
      *s = {3, {{0, w, false}, {1, half, false}, {2, half, false}}};
      return true;
    case QSVL_FMT_YUV444Planar:
      *s = {3, {{0, w, false}, {1, w, false}, {2, w, false}}};
      return true;
    case QSVL_FMT_NV12:
    case QSVL_FMT_NV21:
      *s = {2, {{0, w, false}, {1, evenW, true}}};
      return true;
    case QSVL_FMT_YUV422LP:
      *s = {2, {{0, w, false}, {1, evenW, false}}};
      return true;
    default:
      return false;
  }
}

bool plane_ok(const QSVL_OFFSCREEN& f, const PlaneLayout& p) {
  return f.ppu8Plane[p.index] != nullptr && f.pi32Pitch[p.index] >= p.minRowBytes;
}

// The filters and warps read an odd height's last chroma row too: it is copied as well.
int64_t plane_rows(const PlaneLayout& p, int64_t h) { return p.halfRows ? (h + 1) / 2 : h; }

// Bytes copied per row of a plane. A packed 4:2:2 row of an odd width ends with a whole pair,
// whose U and V the skin stages read for the last pixel: copied where both pitches hold it.
int64_t copy_row_bytes(const FormatLayout& s, int p, const QSVL_OFFSCREEN& in, const QSVL_OFFSCREEN& out) {
  const int k = s.plane[p].index;
  if (s.planes != 1) return s.plane[p].minRowBytes;
  return std::min({(in.i32Width + int64_t{1}) / 2 * 4, int64_t{in.pi32Pitch[k]}, int64_t{out.pi32Pitch[k]}});
}

// Bytes [first, last) a plane spans, from its first row to the end of what its last row copies.
struct Span {
  uintptr_t first, last;
};

Span span_of(const QSVL_OFFSCREEN& f, int k, int64_t rows, int64_t rowBytes) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(f.ppu8Plane[k]);
  return {first, first + static_cast<uintptr_t>((rows - 1) * f.pi32Pitch[k] + rowBytes)};
}

// An output plane the copy writes must share no byte with any input plane: rows written early
// would be read later. A plane at the same place and pitch is the in-place case, not copied.
bool output_overlaps_input(const FormatLayout& s, const QSVL_OFFSCREEN& in, const QSVL_OFFSCREEN& out) {
  const int64_t h = in.i32Height;
  for (int p = 0; p < s.planes; ++p) {
    const int k = s.plane[p].index;
    if (out.ppu8Plane[k] == in.ppu8Plane[k] && out.pi32Pitch[k] == in.pi32Pitch[k]) continue;
    const Span o = span_of(out, k, plane_rows(s.plane[p], h), copy_row_bytes(s, p, in, out));
    for (int q = 0; q < s.planes; ++q) {
      const Span i = span_of(in, s.plane[q].index, plane_rows(s.plane[q], h), copy_row_bytes(s, q, in, out));
      if (o.first < i.last && i.first < o.last) return true;
    }
  }
  return false;
}

}  // namespace

bool frame_planes_hold(const QSVL_OFFSCREEN& f) {
  FormatLayout s;
  if (!layout_of(f.u32PixelArrayFormat, f.i32Width, &s)) return true;
  for (int p = 0; p < s.planes; ++p)
    if (!plane_ok(f, s.plane[p])) return false;
  return true;
}

int32_t copy_frame(const QSVL_OFFSCREEN& in, const QSVL_OFFSCREEN& out) {
  if (in.i32Width < 1 || in.i32Height < 1) return kErrArg;
  bool differ = false;
  for (int k = 0; k < 4; ++k) differ |= in.ppu8Plane[k] != out.ppu8Plane[k];
  FormatLayout s;
  if (!layout_of(in.u32PixelArrayFormat, in.i32Width, &s)) return differ ? kErrFormat : (in.ppu8Plane[0] ? kOk : kErrArg);
  // The planes are checked also in place: the filters and warps read and write them after this.
  for (int p = 0; p < s.planes; ++p)
    if (!plane_ok(in, s.plane[p]) || !plane_ok(out, s.plane[p])) return kErrArg;
  if (output_overlaps_input(s, in, out)) return kErrArg;
  if (!differ) return kOk;
  const int64_t h = in.i32Height;
  for (int p = 0; p < s.planes; ++p) {
    const int k = s.plane[p].index;
    uint8_t* dst = out.ppu8Plane[k];
    const uint8_t* src = in.ppu8Plane[k];
    if (dst == src) continue;
    qvlJImgMemCpy(dst, out.pi32Pitch[k], src, in.pi32Pitch[k], copy_row_bytes(s, p, in, out),
                  plane_rows(s.plane[p], h));
  }
  return kOk;
}

}  // namespace nce::qvl
