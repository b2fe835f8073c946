// The framework's image toolkit: pixel access per layout, copy, create, offset, fill, resize.
// Every pixel access checks its position against the image and its pitch, so drawing code can
// hand it any coordinate.
#include <algorithm>
#include <cstring>

#include "engine/framework/image_layout.h"
#include "engine/framework/qvl_context.h"

using namespace nce::qvl;

namespace {

// Reads, writes, copies, creates, fills and resizes images in many pixel layouts. Single-pixel
// calls use sites_of to find the bytes of a pixel's three components, then split or join a 24-bit
// word. Whole-image calls look up the layout in kLayouts, check what they need and work plane by
// plane; the block copy shifts two local records and passes them to the full copy. Resizing sends
// single-component planes to the grey resampler and handles other layouts pixel by pixel.
// qvlImgCreate places all planes in one buffer, which qvlImgRelease frees through plane 0.
enum ImgCode : int32_t {
  kImgOk = QVL_OK,
  kImgMissingPlane = -1,
  kImgArg = QVL_ERR_INVALID_PARAM,
  kImgFormat = QVL_ERR_FORMAT,
  kImgSize = QVL_ERR_SIZE,
  kImgMemory = QVL_ERR_NO_MEMORY,
};

constexpr PlaneSpec kFull{1, 1, 1};
constexpr PlaneSpec kNone{1, 1, 0};

// Each plane entry gives the pixels across and down that share one group, then the bytes of that
// group: {2, 1, 4} is four bytes for two pixels of a row. The closing flags are even width, even
// height and single-component planes. An entry here serves copy, create, fill and offset; pixel
// access also needs a case in sites_of.
constexpr ImgLayout kLayouts[] = {
    {QVL_IMG_YUYV, 1, {{2, 1, 4}, kNone, kNone}, true, false, false},
    {QVL_IMG_YUYV_ALT, 1, {{2, 1, 4}, kNone, kNone}, true, false, false},
    {QVL_IMG_UYVY, 1, {{2, 1, 4}, kNone, kNone}, true, false, false},
    {QVL_IMG_YUV_GROUP8, 1, {{8, 1, 16}, kNone, kNone}, true, false, false},
    {QVL_IMG_I420, 3, {kFull, {2, 2, 1}, {2, 2, 1}}, true, true, true},
    {QVL_IMG_YUV422P, 3, {kFull, {2, 1, 1}, {2, 1, 1}}, true, false, true},
    {QVL_IMG_YUV444P, 3, {kFull, kFull, kFull}, false, false, true},
    {QVL_IMG_NV12, 2, {kFull, {2, 2, 2}, kNone}, true, true, false},
    {QVL_IMG_NV21, 2, {kFull, {2, 2, 2}, kNone}, true, true, false},
    {QVL_IMG_YUV422LP, 2, {kFull, {2, 1, 2}, kNone}, true, false, false},
    {QVL_IMG_GRAY, 1, {kFull, kNone, kNone}, false, false, true},
    {QVL_IMG_YUV24, 1, {{1, 1, 3}, kNone, kNone}, false, false, false},
    {QVL_IMG_RGB24_A, 1, {{1, 1, 3}, kNone, kNone}, false, false, false},
    {QVL_IMG_RGB24, 1, {{1, 1, 3}, kNone, kNone}, false, false, false},
    {QVL_IMG_BGR24, 1, {{1, 1, 3}, kNone, kNone}, false, false, false},
    {QVL_IMG_RGB24_B, 1, {{1, 1, 3}, kNone, kNone}, false, false, false},
    {QVL_IMG_B5G6R5, 1, {{1, 1, 2}, kNone, kNone}, false, false, false},
};

// Where the three components of one pixel live; a null site is not stored by the layout.
struct Sites {
  uint8_t* p = nullptr;
  uint8_t* q = nullptr;
  uint8_t* r = nullptr;
};

// Row y of plane k with at least `need` bytes, or null.
uint8_t* row_of(const QSVL_OFFSCREEN* img, int k, int64_t y, int64_t need) {
  uint8_t* base = img->ppu8Plane[k];
  // The callers ask for at least one byte, so a zero or negative pitch fails here too. The row
  // number is not checked: sites_of has already bounded it.
  if (!base || img->pi32Pitch[k] < need) return nullptr;
  return base + y * img->pi32Pitch[k];
}

// The layout comes in as an argument, not from the record, so the _YUYV calls can impose theirs.
// On false, s is left as it was.
bool sites_of(const QSVL_OFFSCREEN* img, uint32_t code, int64_t x, int64_t y, Sites* s) {
  if (!img || x < 0 || y < 0 || x >= img->i32Width || y >= img->i32Height) return false;
  // Byte offset of the four-byte group that holds pixel x and its neighbour. For x = 5 it is 8, so
  // YUYV finds p at byte 10, q at 9 and r at 11, and the row must have 12 bytes.
  const int64_t pair = 4 * (x / 2);
  switch (code) {
    case QVL_IMG_YUYV: {
      uint8_t* row = row_of(img, 0, y, pair + 4);
      if (!row) return false;
      *s = {row + 2 * x, row + pair + 1, row + pair + 3};
      return true;
    }
    case QVL_IMG_YUYV_ALT: {
      // Here the odd pixel's p comes first in the group: x = 4 reads byte 10 and x = 5 reads byte
      // 8.
      uint8_t* row = row_of(img, 0, y, pair + 4);
      if (!row) return false;
      *s = {row + pair + ((x & 1) ? 0 : 2), row + pair + 3, row + pair + 1};
      return true;
    }
    case QVL_IMG_UYVY: {
      uint8_t* row = row_of(img, 0, y, pair + 4);
      if (!row) return false;
      *s = {row + 2 * x + 1, row + pair, row + pair + 2};
      return true;
    }
    case QVL_IMG_YUV_GROUP8: {
      // Sixteen bytes carry eight pixels: eight p, then four q, then four r. For x = 13, g is 16
      // and i is 5, so p is byte 21, q byte 26 and r byte 30.
      const int64_t g = 16 * (x / 8), i = x % 8;
      uint8_t* row = row_of(img, 0, y, g + 16);
      if (!row) return false;
      *s = {row + g + i, row + g + 8 + i / 2, row + g + 12 + i / 2};
      return true;
    }
    case QVL_IMG_I420:
    case QVL_IMG_YUV422P:
    case QVL_IMG_YUV444P: {
      // Pixel (5, 3) finds its q and r in column 2 of row 1 for I420, in column 2 of row 3 for
      // YUV422P, and at (5, 3) itself for YUV444P.
      const int64_t cx = code == QVL_IMG_YUV444P ? x : x / 2;
      const int64_t cy = code == QVL_IMG_I420 ? y / 2 : y;
      uint8_t* r0 = row_of(img, 0, y, x + 1);
      uint8_t* r1 = row_of(img, 1, cy, cx + 1);
      uint8_t* r2 = row_of(img, 2, cy, cx + 1);
      if (!r0 || !r1 || !r2) return false;
      *s = {r0 + x, r1 + cx, r2 + cx};
      return true;
    }
    case QVL_IMG_NV12:
    case QVL_IMG_NV21:
    case QVL_IMG_YUV422LP: {
      const int64_t cy = code == QVL_IMG_YUV422LP ? y : y / 2, c = 2 * (x / 2);
      uint8_t* r0 = row_of(img, 0, y, x + 1);
      uint8_t* r1 = row_of(img, 1, cy, c + 2);
      if (!r0 || !r1) return false;
      // The two chroma bytes swap places for NV21. With x = 5, c is 4: q is byte 4 and r byte 5,
      // but for NV21 q is byte 5 and r byte 4.
      const bool vu = code == QVL_IMG_NV21;
      *s = {r0 + x, r1 + c + (vu ? 1 : 0), r1 + c + (vu ? 0 : 1)};
      return true;
    }
    case QVL_IMG_GRAY: {
      uint8_t* row = row_of(img, 0, y, x + 1);
      if (!row) return false;
      // q and r stay null, so a write drops the low 16 bits of the colour and a read returns them
      // as zero.
      s->p = row + x;
      return true;
    }
    case QVL_IMG_YUV24:
    case QVL_IMG_RGB24_A:
    case QVL_IMG_RGB24:
    case QVL_IMG_BGR24:
    case QVL_IMG_RGB24_B: {
      // The components follow memory order whatever the format: colour 0x112233 is stored as bytes
      // 11, 22, 33. A caller must therefore build its colour word in the byte order of the image's
      // format.
      uint8_t* row = row_of(img, 0, y, 3 * x + 3);
      if (!row) return false;
      *s = {row + 3 * x, row + 3 * x + 1, row + 3 * x + 2};
      return true;
    }
    default:
      return false;
  }
}

void set_sites(const Sites& s, uint32_t c) {
  if (s.p) *s.p = static_cast<uint8_t>(c >> 16);
  if (s.q) *s.q = static_cast<uint8_t>(c >> 8);
  if (s.r) *s.r = static_cast<uint8_t>(c);
}

uint32_t get_sites(const Sites& s) {
  return (s.p ? uint32_t{*s.p} << 16 : 0) | (s.q ? uint32_t{*s.q} << 8 : 0) | (s.r ? uint32_t{*s.r} : 0);
}

// Plane pointers moved to pixel (x, y); the caller checked the position.
void offset_planes(const ImgLayout& l, QSVL_OFFSCREEN* img, int64_t x, int64_t y) {
  // Both divisions round down to the start of a group: in YUYV, x = 5 moves 8 bytes, just as x = 4
  // does. Width and height are not changed here, so they still describe the image before the move.
  for (int k = 0; k < l.planes; ++k) {
    if (!img->ppu8Plane[k]) continue;
    const PlaneSpec& p = l.plane[k];
    img->ppu8Plane[k] += (y / p.ydiv) * img->pi32Pitch[k] + (x / p.xdiv) * p.unit;
  }
}

bool inside(const QSVL_OFFSCREEN* img, int64_t x, int64_t y) {
  return x >= 0 && y >= 0 && x < img->i32Width && y < img->i32Height;
}

// Every plane of the layout is present in both records and holds `width` pixels per row.
int32_t planes_hold(const ImgLayout& l, const QSVL_OFFSCREEN& a, const QSVL_OFFSCREEN& b, int64_t width) {
  // Passing the same record as a and b tests a single image, as the block copy and the resize do.
  // A missing plane and a short pitch give different codes.
  for (int k = 0; k < l.planes; ++k) {
    if (!a.ppu8Plane[k] || !b.ppu8Plane[k]) return kImgMissingPlane;
    const int64_t rowBytes = plane_row_bytes(l.plane[k], width);
    if (a.pi32Pitch[k] < rowBytes || b.pi32Pitch[k] < rowBytes) return kImgArg;
  }
  return kImgOk;
}

// Rows of one plane. Two records may view the same image (a block moved within it): at one
// pitch the rows are taken in the order that reads each source row before it is overwritten,
// bottom-up when the destination lies further on.
void copy_rows(uint8_t* dst, int64_t dp, const uint8_t* src, int64_t sp, int64_t rowBytes, int64_t rows) {
  // The ordering below covers equal pitches only; rows at different pitches go to the plain plane
  // copy.
  if (dp != sp) {
    qvlJImgMemCpy(dst, dp, src, sp, rowBytes, rows);
    return;
  }
  // Moving a block one row down from the top would overwrite row 1 with row 0 before row 1 was
  // read. The addresses are compared as integers because the two pointers may belong to separate
  // buffers, where comparing pointers has no defined order.
  const bool bottomUp = reinterpret_cast<uintptr_t>(dst) > reinterpret_cast<uintptr_t>(src);
  for (int64_t i = 0; i < rows; ++i) {
    const int64_t y = bottomUp ? rows - 1 - i : i;
    MMemMove(dst + y * dp, src + y * sp, static_cast<uint64_t>(rowBytes));
  }
}

}  // namespace

namespace nce::qvl {

const ImgLayout* img_layout(uint32_t code) {
  for (const ImgLayout& l : kLayouts)
    if (l.code == code) return &l;
  return nullptr;
}

uint32_t img_format_of_frame(uint32_t f) {
  switch (f) {
    case QSVL_FMT_YUYV: return QVL_IMG_YUYV;
    case QSVL_FMT_502: return QVL_IMG_YUYV_ALT;
    case QSVL_FMT_UYVY: return QVL_IMG_UYVY;
    case QSVL_FMT_B03: return QVL_IMG_YUV_GROUP8;
    case QSVL_FMT_I420: return QVL_IMG_I420;
    case QSVL_FMT_YUV422H: return QVL_IMG_YUV422P;
    case QSVL_FMT_YUV444Planar: return QVL_IMG_YUV444P;
    case QSVL_FMT_NV12: return QVL_IMG_NV12;
    case QSVL_FMT_NV21: return QVL_IMG_NV21;
    case QSVL_FMT_YUV422LP: return QVL_IMG_YUV422LP;
    case QSVL_FMT_GRAY: return QVL_IMG_GRAY;
    case QSVL_FMT_B8G8R8: return QVL_IMG_BGR24;
    case QSVL_FMT_R8G8B8: return QVL_IMG_RGB24;
    case QSVL_FMT_YUV: return QVL_IMG_YUV24;
    case QSVL_FMT_B5G6R5: return QVL_IMG_B5G6R5;
    // A code without a mapping comes back unchanged, so one that is already a toolkit code passes
    // through and an unknown one is left for the layout lookup to refuse.
    default: return f;
  }
}

}  // namespace nce::qvl

extern "C" {

// Where pixels share chroma, this also recolours the neighbours: in YUYV, writing x = 4 changes q
// and r of x = 5. A position outside the image is ignored.
void qvlImgSetPixel(QSVL_OFFSCREEN* img, int64_t x, int64_t y, uint32_t c) {
  Sites s;
  if (img && sites_of(img, img->u32PixelArrayFormat, x, y, &s)) set_sites(s, c);
}

uint32_t qvlImgGetPixel(const QSVL_OFFSCREEN* img, int64_t x, int64_t y) {
  Sites s;
  // A pixel that cannot be reached reads as 0, the same as a pixel whose components are all zero.
  return img && sites_of(img, img->u32PixelArrayFormat, x, y, &s) ? get_sites(s) : 0;
}

uint8_t qvlImgGetY(const QSVL_OFFSCREEN* img, int64_t x, int64_t y) {
  // The top byte is the first component. That is luma in the YUV and grey layouts, but just the
  // first stored byte of a pixel in the 24-bit RGB ones.
  return static_cast<uint8_t>(qvlImgGetPixel(img, x, y) >> 16);
}

uint32_t qvlImgGetPixel_YUYV(const QSVL_OFFSCREEN* img, int64_t x, int64_t y) {
  Sites s;
  return sites_of(img, QVL_IMG_YUYV, x, y, &s) ? get_sites(s) : 0;
}

void qvlImgSetPixel_YUYV(QSVL_OFFSCREEN* img, int64_t x, int64_t y, uint32_t c) {
  Sites s;
  if (sites_of(img, QVL_IMG_YUYV, x, y, &s)) set_sites(s, c);
}

int32_t qvlImgOffset_YUYV(QSVL_OFFSCREEN* img, int64_t x, int64_t y) {
  if (!img || !inside(img, x, y)) return kImgArg;
  // The lookup result is used without a null test, so the YUYV entry must stay in kLayouts.
  offset_planes(*img_layout(QVL_IMG_YUYV), img, x, y);
  return kImgOk;
}

int32_t qvlImgOffset(QSVL_OFFSCREEN* img, int64_t x, int64_t y) {
  if (!img) return kImgArg;
  const ImgLayout* l = img_layout(img->u32PixelArrayFormat);
  if (!l) return kImgFormat;
  // A position outside the image would leave plane pointers outside their buffers.
  if (!inside(img, x, y)) return kImgArg;
  offset_planes(*l, img, x, y);
  return kImgOk;
}

int32_t qvlImgCpy(const QSVL_OFFSCREEN* src, QSVL_OFFSCREEN* dst) {
  if (!src || !dst) return kImgArg;
  if (src == dst) return kImgOk;
  if (src->u32PixelArrayFormat != dst->u32PixelArrayFormat) return kImgFormat;
  const ImgLayout* l = img_layout(src->u32PixelArrayFormat);
  if (!l) return kImgFormat;
  // The destination must hold every row the source has.
  if (dst->i32Width < src->i32Width || dst->i32Height < src->i32Height) return kImgSize;
  if (const int32_t rc = planes_hold(*l, *src, *dst, src->i32Width); rc != kImgOk) return rc;
  // The source's size sets what is copied; any further columns and rows of a larger destination
  // keep their content.
  for (int k = 0; k < l->planes; ++k)
    copy_rows(dst->ppu8Plane[k], dst->pi32Pitch[k], src->ppu8Plane[k], src->pi32Pitch[k],
              plane_row_bytes(l->plane[k], src->i32Width), plane_rows(l->plane[k], src->i32Height));
  return kImgOk;
}

// The bounds are tested as w > width - sx, after sx is known not to be negative. Adding sx and w
// instead could overflow for huge 64-bit arguments.
int32_t qvlImgCpyEx(const QSVL_OFFSCREEN* src, int64_t sx, int64_t sy, QSVL_OFFSCREEN* dst, int64_t dx, int64_t dy,
                    int64_t w, int64_t h) {
  if (!src || !dst || w < 1 || h < 1) return kImgArg;
  if (src->u32PixelArrayFormat != dst->u32PixelArrayFormat) return kImgFormat;
  const ImgLayout* l = img_layout(src->u32PixelArrayFormat);
  if (!l) return kImgFormat;
  // The block must lie inside both images.
  if (sx < 0 || sy < 0 || dx < 0 || dy < 0 || w > src->i32Width - sx || h > src->i32Height - sy ||
      w > dst->i32Width - dx || h > dst->i32Height - dy)
    return kImgArg;
  // Each whole record must hold its own rows: a block at an offset reaches past a pitch that the
  // block's own width alone would pass.
  if (const int32_t rc = planes_hold(*l, *src, *src, src->i32Width); rc != kImgOk) return rc;
  if (const int32_t rc = planes_hold(*l, *dst, *dst, dst->i32Width); rc != kImgOk) return rc;
  // The shift and the block size go into local records, so the caller's own stay as they were. The
  // full copy then sees the block as a whole image.
  QSVL_OFFSCREEN s = *src, d = *dst;
  offset_planes(*l, &s, sx, sy);
  offset_planes(*l, &d, dx, dy);
  s.i32Width = d.i32Width = static_cast<int32_t>(w);
  s.i32Height = d.i32Height = static_cast<int32_t>(h);
  return qvlImgCpy(&s, &d);
}

int32_t qvlImgCreate(MHandle mem, QSVL_OFFSCREEN* img, uint32_t format, int64_t w, int64_t h) {
  // The width limit keeps a row of three bytes per pixel, with its padding, within a 32-bit pitch.
  // The height limit leaves room for rounding up to an even number.
  if (!img || w < 1 || h < 1 || w > INT32_MAX / 4 || h > INT32_MAX - 1) return kImgArg;
  const ImgLayout* l = img_layout(format);
  if (!l) return kImgFormat;
  // The record later stores the rounded size, so a request for width 5 in I420 gives an image of
  // width 6.
  if (l->evenWidth) w = (w + 1) & ~int64_t{1};
  if (l->evenHeight) h = (h + 1) & ~int64_t{1};
  int64_t pitch[3] = {}, offset[3] = {}, total = 0;
  for (int k = 0; k < l->planes; ++k) {
    // Rows are padded to a multiple of four bytes. An I420 image of 6 x 4 gets pitches 8, 4 and 4
    // and offsets 0, 32 and 40, 48 bytes in all.
    pitch[k] = (plane_row_bytes(l->plane[k], w) + 3) & ~int64_t{3};
    offset[k] = total;
    total += pitch[k] * plane_rows(l->plane[k], h);
  }
  auto* buf = static_cast<uint8_t*>(qvlJMemAlloc(mem, static_cast<uint64_t>(total)));
  if (!buf) return kImgMemory;
  qvlJMemSet(buf, 0, static_cast<uint64_t>(total));
  // The record is overwritten only once the buffer exists, so a failed call leaves it alone.
  // Planes it held before are not freed: release them first.
  std::memset(img, 0, sizeof *img);
  img->u32PixelArrayFormat = format;
  img->i32Width = static_cast<int32_t>(w);
  img->i32Height = static_cast<int32_t>(h);
  for (int k = 0; k < l->planes; ++k) {
    img->ppu8Plane[k] = buf + offset[k];
    img->pi32Pitch[k] = static_cast<int32_t>(pitch[k]);
  }
  return kImgOk;
}

// Plane 0 must still be the address qvlImgCreate gave it. A record moved by qvlImgOffset no longer
// holds the start of the buffer.
void qvlImgRelease(MHandle mem, QSVL_OFFSCREEN* img) {
  if (!img) return;
  qvlJMemFree(mem, img->ppu8Plane[0]);
  std::memset(img, 0, sizeof *img);
}

int32_t qvlImgSet(QSVL_OFFSCREEN* img, uint8_t v) {
  if (!img) return kImgArg;
  const ImgLayout* l = img_layout(img->u32PixelArrayFormat);
  if (!l) return kImgFormat;
  for (int k = 0; k < l->planes; ++k) {
    // A record without rows has nothing to fill.
    const int64_t rows = plane_rows(l->plane[k], img->i32Height);
    // Absent planes are passed over, and the call still answers kImgOk.
    if (!img->ppu8Plane[k] || img->pi32Pitch[k] < 1 || rows < 1) continue;
    // The last row ends at its last pixel: a host plane is often cut there.
    const int64_t pitch = img->pi32Pitch[k];
    const int64_t last = std::min(pitch, plane_row_bytes(l->plane[k], img->i32Width));
    // One run covers the plane, row padding included, except after the last row. With pitch 8, six
    // bytes per row and four rows it fills 3 * 8 + 6 = 30 bytes.
    qvlJMemSet(img->ppu8Plane[k], v, static_cast<uint64_t>((rows - 1) * pitch + std::max<int64_t>(last, 0)));
  }
  return kImgOk;
}

QVL_RECT qvlImgRect(int64_t w, int64_t h) {
  return QVL_RECT{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

QVL_RECT qvlImgGetValidRect(const QSVL_OFFSCREEN* img, uint32_t bg) {
  QVL_RECT r{0, 0, 0, 0};
  if (!img || img->u32PixelArrayFormat != QVL_IMG_BGR24) return r;
  // The box starts inside out, so the first differing pixel sets all four sides. Right and bottom
  // are exclusive: a single such pixel at (3, 2) gives {3, 2, 4, 3}.
  int64_t l = img->i32Width, t = img->i32Height, rt = 0, b = 0;
  for (int64_t y = 0; y < img->i32Height; ++y)
    for (int64_t x = 0; x < img->i32Width; ++x) {
      // Pixel words have 24 bits, so a background with its top byte set would match nothing
      // without the mask. The background is compared in the stored byte order.
      if (qvlImgGetPixel(img, x, y) == (bg & 0xFFFFFFu)) continue;
      l = std::min(l, x);
      t = std::min(t, y);
      rt = std::max(rt, x + 1);
      b = std::max(b, y + 1);
    }
  // A differing pixel makes rt at least 1, so 0 means none was found.
  if (rt == 0) return r;  // background only
  return QVL_RECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(rt), static_cast<int32_t>(b)};
}

int32_t qvlGrayResize(const uint8_t* src, int64_t sp, int64_t sw, int64_t sh, uint8_t* dst, int64_t dp, int64_t dw,
                      int64_t dh, int64_t mode) {
  if (!src || !dst || sw < 1 || sh < 1 || dw < 1 || dh < 1 || sp < sw || dp < dw) return kImgArg;
  // Equal sizes are copied whatever the mode.
  if (sw == dw && sh == dh) {
    qvlJImgMemCpy(dst, dp, src, sp, sw, sh);
    return kImgOk;
  }
  // Modes 1 and 3 need a source at least as large as the target on both axes. Otherwise no branch
  // runs, and the target is left as it was with kImgOk.
  const bool shrink = sw >= dw && sh >= dh;
  if (mode == 0) {
    for (int64_t j = 0; j < dh; ++j) {
      const uint8_t* srow = src + (j * sh / dh) * sp;
      uint8_t* drow = dst + j * dp;
      // The index rounds down and stays below sw, since i is below dw. Going from 6 to 4 columns
      // picks 0, 1, 3 and 4.
      for (int64_t i = 0; i < dw; ++i) drow[i] = srow[i * sw / dw];
    }
  } else if (mode == 1 && shrink) {
    for (int64_t j = 0; j < dh; ++j) {
      // The blocks meet without gaps even for uneven ratios: 5 rows to 2 gives rows 0-1 and 2-4.
      // Because the image shrinks, each block has at least one row.
      const int64_t y0 = j * sh / dh, y1 = std::min((j + 1) * sh / dh, sh);
      for (int64_t i = 0; i < dw; ++i) {
        const int64_t x0 = i * sw / dw, x1 = std::min((i + 1) * sw / dw, sw);
        int max = 0;
        for (int64_t y = y0; y < y1; ++y)
          for (int64_t x = x0; x < x1; ++x) max = std::max<int>(max, src[y * sp + x]);
        // The result is halfway between the block's brightest pixel and its centre one. For rows
        // 40, 10 and 20, 30 the maximum is 40 and the centre is 30, which gives 35.
        const int centre = src[(y0 + (y1 - y0) / 2) * sp + x0 + (x1 - x0) / 2];
        dst[j * dp + i] = static_cast<uint8_t>((max + centre) >> 1);
      }
    }
  } else if (mode == 3 && shrink) {
    // Every block has the same whole-number size, so leftover pixels at the right and bottom are
    // not read: 7 columns to 3 uses blocks of 2 and skips the last column.
    const int64_t fx = sw / dw, fy = sh / dh, n = fx * fy;
    if (n == 0) return kImgOk;
    // Adding n / 2 rounds the reciprocal to nearest. For n = 3 it is 2796203, and three pixels of
    // 255 average to 255; rounded down to 2796202 they would give 254.
    const int64_t scale = (n / 2 + (int64_t{1} << 23)) / n;
    // Past 2^16 pixels a block the 23-bit reciprocal is too coarse: an all-255 block reached 256
    // (and wrapped to 0), and from 2^24 pixels the reciprocal is 1 or 0. Such blocks take the
    // truncated mean, which the rule gives wherever the reciprocal is exact.
    const bool exact = n > (int64_t{1} << 16);
    for (int64_t j = 0; j < dh; ++j)
      for (int64_t i = 0; i < dw; ++i) {
        int64_t sum = 0;
        for (int64_t y = j * fy; y < (j + 1) * fy; ++y)
          for (int64_t x = i * fx; x < (i + 1) * fx; ++x) sum += src[y * sp + x];
        dst[j * dp + i] = static_cast<uint8_t>(exact ? sum / n : (sum * scale) >> 23);
      }
  }
  return kImgOk;
}

int32_t qvlImgResize(const QSVL_OFFSCREEN* src, QSVL_OFFSCREEN* dst, int64_t mode) {
  if (!src || !dst || src->i32Width < 1 || src->i32Height < 1 || dst->i32Width < 1 || dst->i32Height < 1)
    return kImgArg;
  if (src->u32PixelArrayFormat != dst->u32PixelArrayFormat) return kImgFormat;
  const ImgLayout* l = img_layout(src->u32PixelArrayFormat);
  if (!l) return kImgFormat;
  // Every plane is checked before any is written: a refused plane leaves no half-resized image,
  // and the packed layouts' pixel access would skip what a short or missing row cannot hold.
  if (planes_hold(*l, *src, *src, src->i32Width) != kImgOk || planes_hold(*l, *dst, *dst, dst->i32Width) != kImgOk)
    return kImgArg;
  // Each plane is resampled as a grey image of its own size, so I420 going from width 8 to 4 takes
  // its chroma from 4 to 2. Interleaved bytes cannot go this way, as it would mix components.
  if (l->grey_planes) {
    for (int k = 0; k < l->planes; ++k) {
      const PlaneSpec& p = l->plane[k];
      const int32_t rc = qvlGrayResize(src->ppu8Plane[k], src->pi32Pitch[k], plane_row_bytes(p, src->i32Width),
                                       plane_rows(p, src->i32Height), dst->ppu8Plane[k], dst->pi32Pitch[k],
                                       plane_row_bytes(p, dst->i32Width), plane_rows(p, dst->i32Height), mode);
      if (rc != kImgOk) return rc;
    }
    return kImgOk;
  }
  // Interleaved layouts go pixel by pixel; only the nearest pixel keeps components together.
  if (mode != 0) return kImgOk;
  // The 64-bit copies keep x * sw and y * sh from overflowing 32 bits on large images. Where
  // target pixels share chroma, the last one written decides it.
  const int64_t sw = src->i32Width, sh = src->i32Height, dw = dst->i32Width, dh = dst->i32Height;
  for (int64_t y = 0; y < dh; ++y)
    for (int64_t x = 0; x < dw; ++x) qvlImgSetPixel(dst, x, y, qvlImgGetPixel(src, x * sw / dw, y * sh / dh));
  return kImgOk;
}

}  // extern "C"
