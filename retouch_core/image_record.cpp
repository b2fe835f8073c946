// DM31_IMG: creation, release, plane derivation, copy, offset and single-pixel access.
#include <cstring>

#include "retouch_core/dm31_internal.h"

namespace dm31 {

bool known_format(uint32_t f) {
  switch (f) {
    case DM31_FMT_Y: case DM31_FMT_YUV: case DM31_FMT_RGB: case DM31_FMT_BGR: case DM31_FMT_RGB565:
    case DM31_FMT_YUYV: case DM31_FMT_UYVY: case DM31_FMT_Y8U4V4: case DM31_FMT_YYUV: case DM31_FMT_Y1VY0U:
    case DM31_FMT_YUV444Planar: case DM31_FMT_YUV422Planar: case DM31_FMT_YUV422LP:
    case DM31_FMT_YUV420Planar: case DM31_FMT_YUV420LP: case DM31_FMT_YUV420VU:
      return true;
    default:
      return false;
  }
}

}  // namespace dm31

namespace {

using dm31::align4;

// Codes outside the table of known_format. The first two are laid out like RGB, the third like
// YUV444Planar; DM31ImgSetPixel refuses the third, though it can be created, copied and read.
constexpr uint32_t kPixel3A = 0x00200013u, kPixel3B = 0x00600013u, kPlanarReadOnly = 0x10200013u;

bool three_byte(uint32_t f) {
  return f == DM31_FMT_YUV || f == DM31_FMT_RGB || f == DM31_FMT_BGR || f == kPixel3A || f == kPixel3B;
}
// Apart from RGB565 this works on code bits: class 0x20000000 with variants 0 to 4 and three
// channels. fmt_class_variant masks the planar bit away, so planar codes need the separate test.
bool two_byte_chunky(uint32_t f) {
  const uint32_t cv = dm31::fmt_class_variant(f);
  return f == DM31_FMT_RGB565 || (!dm31::fmt_planar(f) && cv >= 0x20000000u && cv <= 0x24000000u &&
                                  (cv & 0x00FFFFFFu) == 0 && dm31::fmt_channels(f) == 3);
}
// Packed 4:2:2 rows of 4-byte pixel pairs.
bool pair_row(uint32_t f) {
  return f == DM31_FMT_YUYV || f == DM31_FMT_UYVY || f == DM31_FMT_YYUV || f == DM31_FMT_Y1VY0U;
}
bool pair_plane(uint32_t f) { return f == DM31_FMT_YUV422LP || f == DM31_FMT_YUV420LP || f == DM31_FMT_YUV420VU; }

// Rows and bytes per row of each plane (pitches are the records' own).
struct Geometry {
  int n = 0;
  int64_t rows[3] = {0, 0, 0};
  int64_t rowBytes[3] = {0, 0, 0};
  int64_t pitch[3] = {0, 0, 0};  // creation pitches
};

// Describes how an image of this code and size lies in memory. DM31ImgCreate takes buffer size and
// pitch from it, check_planes the shortest row it accepts, and DM31ImgCpy the bytes and rows to
// copy. Widths count elements, and callers multiply by elem_bytes where they need bytes. On false,
// g->n is still 0.
bool geometry(uint32_t f, int64_t w, int64_t h, Geometry* g) {
  if (f == DM31_FMT_Y) {
    g->n = 1;
    g->rows[0] = h, g->rowBytes[0] = w, g->pitch[0] = align4(w);
    return true;
  }
  if (!dm31::fmt_planar(f)) {
    int64_t k = three_byte(f) ? 3 : (two_byte_chunky(f) ? 2 : 0);
    if (k == 0) return false;
    g->n = 1;
    g->rows[0] = h, g->rowBytes[0] = k * w, g->pitch[0] = align4(k * w);
    return true;
  }
  g->rows[0] = h, g->rowBytes[0] = w, g->pitch[0] = align4(w);
  switch (f) {
    case DM31_FMT_YUV444Planar:
    case kPlanarReadOnly:
      g->n = 3;
      for (int i = 1; i < 3; ++i) g->rows[i] = h, g->rowBytes[i] = w, g->pitch[i] = align4(w);
      return true;
    case DM31_FMT_YUV422Planar:
      g->n = 3;
      // Odd widths round down: w = 5 stores 2 chroma samples in a pitch of 4, and the fifth pixel
      // has no sample of its own.
      for (int i = 1; i < 3; ++i) g->rows[i] = h, g->rowBytes[i] = w / 2, g->pitch[i] = align4(w / 2);
      return true;
    case DM31_FMT_YUV420Planar:
      g->n = 3;
      for (int i = 1; i < 3; ++i) g->rows[i] = h / 2, g->rowBytes[i] = w / 2, g->pitch[i] = align4(w / 2);
      return true;
    case DM31_FMT_YUV422LP:
      g->n = 2;
      g->rows[1] = h, g->rowBytes[1] = w, g->pitch[1] = align4(w);
      return true;
    case DM31_FMT_YUV420LP:
    case DM31_FMT_YUV420VU:
      g->n = 2;
      g->rows[1] = h / 2, g->rowBytes[1] = w, g->pitch[1] = align4(w);
      return true;
    default:
      return false;
  }
}

// Planar view of a copy; false for a planar code without a known plane layout.
bool planar_view(const DM31_IMG* in, DM31_IMG* out) {
  *out = *in;
  return DM31ImgChunky2Plannar(out) == 0;
}

// Byte addresses of one pixel's three components (null: not stored). Chroma indices are
// clamped to the last stored sample, so odd sizes of subsampled layouts stay inside the planes.
struct PixelRef {
  uint8_t* c[3] = {nullptr, nullptr, nullptr};
  bool rgb565 = false;
};

// Turns a pixel position into byte addresses for DM31ImgGetPixel and DM31ImgSetPixel. False means
// there is nothing to read or write; true with a null entry means that this component is not
// stored.
bool locate(const DM31_IMG& v, int64_t x, int64_t y, PixelRef* p) {
  const uint32_t f = v.u32Format;
  const int64_t w = v.i32Width, h = v.i32Height;
  if (x < 0 || y < 0 || x >= w || y >= h) return false;
  if (f == DM31_FMT_Y) {
    if (!v.pu8Data) return false;
    p->c[0] = v.pu8Data + y * v.i32Pitch + x;
    return true;
  }
  if (!dm31::fmt_planar(f)) {
    if (!v.pu8Data) return false;
    uint8_t* row = v.pu8Data + y * v.i32Pitch;
    const int64_t g = 4 * (x / 2), odd = x % 2;
    if (three_byte(f)) {
      p->c[0] = row + 3 * x, p->c[1] = row + 3 * x + 1, p->c[2] = row + 3 * x + 2;
      return true;
    }
    // The last pixel of an odd width belongs to a group that runs past 2 * w bytes. With w = 5 and
    // x = 4 the group is bytes 8 to 11, so the pitch must be at least 12, which is what
    // DM31ImgCreate makes.
    if (f != DM31_FMT_RGB565 && f != DM31_FMT_Y8U4V4 && g + 3 >= v.i32Pitch) return false;
    switch (f) {
      case DM31_FMT_RGB565:
        p->rgb565 = true;
        p->c[0] = row + 2 * x;
        return true;
      case DM31_FMT_YUYV:
        p->c[0] = row + 2 * x, p->c[1] = row + g + 1, p->c[2] = row + g + 3;
        return true;
      case DM31_FMT_UYVY:
        p->c[0] = row + 2 * x + 1, p->c[1] = row + g, p->c[2] = row + g + 2;
        return true;
      case DM31_FMT_YYUV:
        p->c[0] = row + g + odd, p->c[1] = row + g + 2, p->c[2] = row + g + 3;
        return true;
      case DM31_FMT_Y1VY0U:
        p->c[0] = row + g + 2 - 2 * odd, p->c[1] = row + g + 3, p->c[2] = row + g + 1;
        return true;
      case DM31_FMT_Y8U4V4: {
        const int64_t base = 16 * (x / 8), k = x % 8;
        if (base + 15 >= v.i32Pitch) return false;
        // x = 13 falls in the group at byte 16 with k = 5: luma at 21, U at 26, V at 30.
        p->c[0] = row + base + k, p->c[1] = row + base + 8 + k / 2, p->c[2] = row + base + 12 + k / 2;
        return true;
      }
      default:
        return false;
    }
  }
  if (!v.ppu8Plane[0]) return false;
  p->c[0] = v.ppu8Plane[0] + y * v.pi32Pitch[0] + x;
  const int64_t cw = w / 2, ch = h / 2;
  int64_t cx = x / 2, cy = y / 2;
  switch (f) {
    case DM31_FMT_YUV444Planar:
    case kPlanarReadOnly:
      if (v.ppu8Plane[1]) p->c[1] = v.ppu8Plane[1] + y * v.pi32Pitch[1] + x;
      if (v.ppu8Plane[2]) p->c[2] = v.ppu8Plane[2] + y * v.pi32Pitch[2] + x;
      return true;
    case DM31_FMT_YUV422Planar:
    case DM31_FMT_YUV420Planar: {
      const int64_t rows = f == DM31_FMT_YUV422Planar ? h : ch;
      if (f == DM31_FMT_YUV422Planar) cy = y;
      if (cw == 0 || rows == 0) return true;  // no chroma stored
      // With w = 5, x = 4 gives cx = 2 while only samples 0 and 1 exist, so the pixel uses sample
      // 1.
      cx = std::min(cx, cw - 1), cy = std::min(cy, rows - 1);
      if (v.ppu8Plane[1]) p->c[1] = v.ppu8Plane[1] + cy * v.pi32Pitch[1] + cx;
      if (v.ppu8Plane[2]) p->c[2] = v.ppu8Plane[2] + cy * v.pi32Pitch[2] + cx;
      return true;
    }
    case DM31_FMT_YUV422LP:
    case DM31_FMT_YUV420LP:
    case DM31_FMT_YUV420VU: {
      const int64_t rows = f == DM31_FMT_YUV422LP ? h : ch;
      if (f == DM31_FMT_YUV422LP) cy = y;
      if (cw == 0 || rows == 0 || !v.ppu8Plane[1]) return true;  // no chroma stored
      cx = std::min(cx, cw - 1), cy = std::min(cy, rows - 1);
      uint8_t* pair = v.ppu8Plane[1] + cy * v.pi32Pitch[1] + 2 * cx;
      if (f == DM31_FMT_YUV420VU) {
        p->c[1] = pair + 1, p->c[2] = pair;
      } else {
        p->c[1] = pair, p->c[2] = pair + 1;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

int32_t dm31::check_planes(const DM31_IMG& v, int64_t w, int64_t h) {
  if (w < 0 || h < 0) return DM31_ERR_SIZE;
  Geometry g;
  if (!geometry(v.u32Format, w, h, &g)) return DM31_ERR_FORMAT;
  const bool chunky = !dm31::fmt_planar(v.u32Format) || v.u32Format == DM31_FMT_Y;
  for (int i = 0; i < g.n; ++i) {
    if (!(chunky ? v.pu8Data : v.ppu8Plane[i])) return DM31_ERR_ARG;
    // rowBytes is 0 or more, so a negative pitch, as used for bottom-up images, is refused too.
    if ((chunky ? v.i32Pitch : v.pi32Pitch[i]) < g.rowBytes[i]) return DM31_ERR_SIZE;
  }
  return 0;
}

extern "C" {

int32_t DM31ImgCreate(MHandle hMemMgr, DM31_IMG* img, uint32_t u32Format, int64_t width, int64_t height) {
  if (!img) return DM31_ERR_ARG;
  // The pixel functions' three further codes are images of their classes too: the two
  // three-byte ones and the 4:4:4 planar one are made like RGB and YUV444Planar.
  if (!dm31::known_format(u32Format) && u32Format != kPixel3A && u32Format != kPixel3B &&
      u32Format != kPlanarReadOnly)
    return DM31_ERR_FORMAT;
  // The upper limit keeps three bytes per pixel within a 32-bit pitch: 3 * 0x7FFFFFF is 402653181.
  if (width <= 0 || height <= 0 || width > 0x7FFFFFF || height > 0x7FFFFFF) return DM31_ERR_SIZE;
  if (u32Format == DM31_FMT_Y8U4V4 && width % 8 != 0) return DM31_ERR_SIZE;  // groups of 8 pixels
  Geometry g;
  geometry(u32Format, width, height, &g);
  img->i32Width = static_cast<int32_t>(width);
  img->i32Height = static_cast<int32_t>(height);
  img->u32Format = u32Format;
  // Only the first plane's pitch is stored. DM31ImgChunky2Plannar works out the others later with
  // the same rounding to 4, so the two must change together or planes could fall outside the
  // buffer.
  img->i32Pitch = static_cast<int32_t>(g.pitch[0]);
  int64_t size = 0;
  // A 5 x 3 YUV420Planar image has 3 luma rows of 8 and one row of 4 in each chroma plane, 32
  // elements in all.
  for (int i = 0; i < g.n; ++i) size += g.pitch[i] * g.rows[i];
  size *= dm31::elem_bytes(u32Format);
  img->pu8Data = static_cast<uint8_t*>(DM31JMemAlloc(hMemMgr, size));
  return img->pu8Data ? 0 : DM31_ERR_MEMORY;
}

void DM31ImgRelease(MHandle hMemMgr, DM31_IMG* img) {
  if (!img) return;
  // A three-plane record in the planar view keeps pitches where pu8Data was: never free that.
  if (dm31::fmt_planar(img->u32Format) && dm31::fmt_channels(img->u32Format) == 3 && img->ppu8Plane[0] &&
      !pair_plane(img->u32Format))
    return;
  // The pointer goes to the allocator as it stands, so a record whose pu8Data was moved by
  // DM31ImgOffset is not the one to release the buffer with.
  if (img->pu8Data) DM31JMemFree(hMemMgr, img->pu8Data);
  img->pu8Data = nullptr;
}

// Fills in the plane pointers and pitches once. Chunky codes and records that already have a first
// plane are left alone, so repeated calls change nothing and planes set by a caller are kept.
int32_t DM31ImgChunky2Plannar(DM31_IMG* img) {
  if (!img) return DM31_ERR_ARG;
  const uint32_t f = img->u32Format;
  if (!dm31::fmt_planar(f) || img->ppu8Plane[0]) return 0;
  // Address and size are read before any pitch is written, because in a three-plane record the
  // pitches share storage with pu8Data.
  uint8_t* p0 = img->pu8Data;
  const int64_t e = dm31::elem_bytes(f), w = img->i32Width, h = img->i32Height;
  if (dm31::fmt_channels(f) == 1) {
    img->ppu8Plane[0] = p0;
    return 0;
  }
  const uint32_t cv = dm31::fmt_class_variant(f);
  if (cv == 0x25000000u || cv == 0x41000000u || cv == 0x42000000u) {
    img->ppu8Plane[0] = p0;
    // Two-plane codes keep the pitch the record came with and use it for both planes; the
    // three-plane codes below replace it with the width rounded up to 4.
    img->pi32Pitch[1] = img->pi32Pitch[0];
    img->ppu8Plane[1] = p0 + int64_t{img->pi32Pitch[0]} * h * e;
    return 0;
  }
  const int64_t lw = align4(w), lw2 = align4(w / 2);
  switch (cv) {
    case 0x00000000u:
      img->ppu8Plane[0] = p0;
      img->ppu8Plane[1] = p0 + h * lw * e;
      img->ppu8Plane[2] = p0 + 2 * h * lw * e;
      img->pi32Pitch[0] = img->pi32Pitch[1] = img->pi32Pitch[2] = static_cast<int32_t>(lw);
      return 0;
    case 0x20000000u:
      img->ppu8Plane[0] = p0;
      img->ppu8Plane[1] = p0 + h * lw * e;
      img->ppu8Plane[2] = img->ppu8Plane[1] + h * lw2 * e;
      img->pi32Pitch[0] = static_cast<int32_t>(lw);
      img->pi32Pitch[1] = img->pi32Pitch[2] = static_cast<int32_t>(lw2);
      return 0;
    case 0x40000000u:
      img->ppu8Plane[0] = p0;
      img->ppu8Plane[1] = p0 + h * lw * e;
      img->ppu8Plane[2] = img->ppu8Plane[1] + (h / 2) * lw2 * e;
      img->pi32Pitch[0] = static_cast<int32_t>(lw);
      img->pi32Pitch[1] = img->pi32Pitch[2] = static_cast<int32_t>(lw2);
      return 0;
    default:
      return DM31_ERR_FORMAT;
  }
}

int32_t DM31ImgCpy(const DM31_IMG* src, DM31_IMG* dst) {
  if (!src || !dst) return DM31_ERR_ARG;
  if (src == dst) return 0;
  if (src->u32Format != dst->u32Format) return DM31_ERR_FORMAT;
  Geometry g;
  if (!geometry(src->u32Format, src->i32Width, src->i32Height, &g)) return DM31_ERR_FORMAT;
  if (dst->i32Width < src->i32Width || dst->i32Height < src->i32Height) return DM31_ERR_SIZE;
  DM31_IMG s, d;
  if (!planar_view(src, &s) || !planar_view(dst, &d)) return DM31_ERR_FORMAT;
  // a size below 0 would copy rows without end
  int32_t rc = dm31::check_planes(s, src->i32Width, src->i32Height);
  if (rc == 0) rc = dm31::check_planes(d, src->i32Width, src->i32Height);
  if (rc != 0) return rc;
  const int64_t e = dm31::elem_bytes(src->u32Format);
  const bool chunky = !dm31::fmt_planar(src->u32Format) || src->u32Format == DM31_FMT_Y;
  for (int i = 0; i < g.n; ++i) {
    const uint8_t* sp = chunky ? s.pu8Data : s.ppu8Plane[i];
    uint8_t* dp = chunky ? d.pu8Data : d.ppu8Plane[i];
    const int64_t spitch = chunky ? s.i32Pitch : s.pi32Pitch[i];
    const int64_t dpitch = chunky ? d.i32Pitch : d.pi32Pitch[i];
    int64_t bytes = g.rowBytes[i];
    // The last pixel of an odd-width packed 4:2:2 row keeps its chroma in the rest of its pair;
    // rows that hold the whole pair copy it, or that pixel would lose its V.
    if (pair_row(src->u32Format) && src->i32Width % 2 != 0 && spitch >= bytes + 2 && dpitch >= bytes + 2)
      bytes += 2;
    DM31JImgMemCpy(dp, dpitch * e, sp, spitch * e, bytes * e, static_cast<uint64_t>(g.rows[i]));
  }
  return 0;
}

int32_t DM31ImgOffset(DM31_IMG* img, int64_t x, int64_t y) {
  if (!img) return DM31_ERR_ARG;
  const uint32_t f = img->u32Format;
  if (f == DM31_FMT_Y) {
    img->pu8Data += x + y * img->i32Pitch;
    return 0;
  }
  // Here the caller's own record is turned into its planar view, because each plane has to move by
  // its own amount. Width and height are not reduced and x and y are not checked, so the caller
  // must keep later accesses inside the image.
  DM31ImgChunky2Plannar(img);
  const int64_t e = dm31::elem_bytes(f);
  if (!dm31::fmt_planar(f)) {
    // In the packed 4:2:2 layouts x should fall on the start of a group: x = 3 moves 6 bytes, to
    // the middle of one, and chroma would then be taken from the wrong bytes. DM31ImgAlign gives
    // suitable multiples.
    int64_t xe = x;
    if (three_byte(f)) xe = 3 * x;
    else if (f == DM31_FMT_RGB565 || dm31::fmt_class(f) == 0x20000000u) xe = 2 * x;
    img->pu8Data += (xe + y * img->i32Pitch) * e;
    return 0;
  }
  img->ppu8Plane[0] += (x + y * img->pi32Pitch[0]) * e;
  int64_t cx = x, cy = y;
  int n = 3;
  // Semi-planar chroma stores x / 2 pairs of two bytes, so an even x moves both planes by x;
  // subsampled planar chroma moves by x / 2.
  switch (f) {
    case DM31_FMT_YUV422Planar: cx = x / 2; break;
    case DM31_FMT_YUV422LP: n = 2; break;
    case DM31_FMT_YUV420Planar: cx = x / 2, cy = y / 2; break;
    case DM31_FMT_YUV420LP:
    case DM31_FMT_YUV420VU: cy = y / 2, n = 2; break;
    default: break;
  }
  for (int i = 1; i < n; ++i)
    if (img->ppu8Plane[i]) img->ppu8Plane[i] += (cx + cy * img->pi32Pitch[i]) * e;
  return 0;
}

// Returns the components in storage order, the first in bits 16 to 23, so for BGR that is blue;
// RGB565 has red there. 0 is also the answer to a failure and cannot be told from a stored zero.
uint32_t DM31ImgGetPixel(const DM31_IMG* img, int64_t x, int64_t y) {
  if (!img) return 0;
  DM31_IMG v;
  if (!planar_view(img, &v)) return 0;
  PixelRef p;
  if (!locate(v, x, y, &p)) return 0;
  if (p.rgb565) {
    const uint32_t q = p.c[0][0] | (uint32_t{p.c[0][1]} << 8);
    return (((q >> 11) << 3) << 16) | ((((q >> 5) & 63) << 2) << 8) | ((q & 31) << 3);
  }
  uint32_t out = 0;
  for (int i = 0; i < 3; ++i)
    if (p.c[i]) out |= uint32_t{*p.c[i]} << (16 - 8 * i);
  return out;
}

void DM31ImgSetPixel(DM31_IMG* img, int64_t x, int64_t y, uint32_t u32Value) {
  // These two codes can be read by DM31ImgGetPixel but are left unchanged here.
  if (!img || img->u32Format == DM31_FMT_YYUV || img->u32Format == kPlanarReadOnly) return;
  DM31_IMG v;
  if (!planar_view(img, &v)) return;
  PixelRef p;
  if (!locate(v, x, y, &p)) return;
  if (p.rgb565) {
    const uint32_t q = (((u32Value >> 16 & 0xFF) >> 3) << 11) | (((u32Value >> 8 & 0xFF) >> 2) << 5) |
                       ((u32Value & 0xFF) >> 3);
    p.c[0][0] = static_cast<uint8_t>(q);
    p.c[0][1] = static_cast<uint8_t>(q >> 8);
    return;
  }
  const int comps = v.u32Format == DM31_FMT_Y ? 1 : 3;
  // In subsampled layouts the chroma bytes are shared, so this also changes the colour of the
  // neighbours in the same block.
  for (int i = 0; i < comps; ++i)
    if (p.c[i]) *p.c[i] = static_cast<uint8_t>(u32Value >> (16 - 8 * i));
}

// Takes the first component of the pixel value, which is luma for Y and YUV codes but blue for BGR
// and red for RGB and RGB565.
uint32_t DM31ImgGetY(const DM31_IMG* img, int64_t x, int64_t y) { return (DM31ImgGetPixel(img, x, y) >> 16) & 0xFF; }

int32_t DM31ImgThresh(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t width,
                      int32_t height, int32_t threshold, int32_t mode) {
  if (!src || !dst) return DM31_ERR_ARG;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + int64_t{y} * srcPitch;
    uint8_t* d = dst + int64_t{y} * dstPitch;
    for (int32_t x = 0; x < width; ++x) {
      const int v = s[x];
      const bool above = v > threshold;
      int o;
      // Mode 1 and the default give pure 0 or 255, modes 2 and 3 blank one side to 0, and modes 4
      // and 5 raise one side to 255 and keep the other. With threshold 100, mode 4 turns 120 into
      // 255 and leaves 100 as it is, since above means strictly greater.
      switch (mode) {
        case 1: o = above ? 0 : 255; break;
        case 2: o = above ? v : 0; break;
        case 3: o = above ? 0 : v; break;
        case 4: o = above ? 255 : v; break;
        case 5: o = above ? v : 255; break;
        default: o = above ? 255 : 0; break;
      }
      d[x] = static_cast<uint8_t>(o);
    }
  }
  return 0;
}

// Rounds a coordinate or width up to a whole step of the format: 17 becomes 18 for BGR, 20 for
// planar codes and 24 for Y8U4V4. 0 is returned for negative values and on overflow.
int64_t DM31ImgAlign(uint32_t u32Format, int64_t value) {
  if (value < 0) return 0;
  int64_t a = 2;
  if (u32Format == DM31_FMT_YUV || dm31::fmt_planar(u32Format)) a = 4;
  else if (u32Format == DM31_FMT_Y8U4V4) a = 8;
  if (value > INT64_MAX - (a - 1)) return 0;  // no multiple of a above it fits
  return (value + (a - 1)) / a * a;
}

// Mode 0 takes the nearest pixel, 1 interpolates, 2 mixes the brightest and the middle pixel of
// each box. Mode 2 serves shrinking only; when a side grows, or for other modes, the destination
// is left unwritten. Equal sizes are copied whatever the mode.
void GrayResize(const uint8_t* src, int64_t srcPitch, int64_t sw, int64_t sh, uint8_t* dst, int64_t dstPitch,
                int64_t dw, int64_t dh, int32_t mode) {
  if (!src || !dst || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  if (sw == dw && sh == dh) {
    if (src != dst) DM31JImgMemCpy(dst, dstPitch, src, srcPitch, sw, static_cast<uint64_t>(sh));
    return;
  }
  const bool grows = dw > sw || dh > sh;
  if (mode == 0) {
    // Positions in 128 bits, as in the shrink below: i x height passes 64 bits for tall sources.
    const int64_t step = static_cast<int64_t>((__int128{sw} * 256 + dw / 2) / dw);
    for (int64_t i = 0; i < dh; ++i) {
      const uint8_t* s = src + static_cast<int64_t>(__int128{i} * sh / dh) * srcPitch;
      int64_t pos = 128;
      // step is rounded, so positions may run past the row: sw = 3 and dw = 512 give step 2
      // instead of 1.5, and the last position, 1150, means pixel 4. The limit holds it at pixel 2.
      for (int64_t j = 0; j < dw; ++j, pos += step) dst[i * dstPitch + j] = s[std::min(pos >> 8, sw - 1)];
    }
  } else if (mode == 1 && grows) {
    const int64_t sx = (sw << 8) / dw, sy = (sh << 8) / dh;
    int64_t fy = 0;
    for (int64_t i = 0; i < dh; ++i, fy += sy) {
      const int64_t y0 = std::min(fy >> 8, sh - 1), y1 = std::min(y0 + 1, sh - 1);
      int64_t fx = 0;
      for (int64_t j = 0; j < dw; ++j, fx += sx) {
        const int64_t x0 = std::min(fx >> 8, sw - 1), x1 = std::min(x0 + 1, sw - 1);
        int64_t out;
        // On the last source row or column there is no second neighbour, and the pixel is copied
        // without blending in either direction.
        if (x1 > x0 && y1 > y0) {
          const int64_t wx0 = 256 * x1 - fx, wx1 = fx - 256 * x0, wy0 = 256 * y1 - fy, wy1 = fy - 256 * y0;
          const int64_t top = src[y0 * srcPitch + x0] * wx0 + src[y0 * srcPitch + x1] * wx1;
          const int64_t bot = src[y1 * srcPitch + x0] * wx0 + src[y1 * srcPitch + x1] * wx1;
          // Each pair of weights adds up to 256, so the full weight is 65536 and the shift by 16
          // brings the sum back to a byte, rounding down.
          out = (top * wy0 + bot * wy1) >> 16;
        } else {
          out = src[y0 * srcPitch + x0];
        }
        dst[i * dstPitch + j] = static_cast<uint8_t>(out);
      }
    }
  } else if (mode == 1) {
    for (int64_t i = 0; i < dh; ++i) {
      // i * sh * 256 passes 64 bits for rows or columns of 2^28 and more
      const int64_t fy = static_cast<int64_t>(__int128{i} * sh * 256 / dh), y0 = fy >> 8, y1 = std::min(y0 + 1, sh - 1);
      // Unlike the growing branch, the last row is blended with itself: y1 equals y0 there and the
      // weights still add up to 256, so no brightness is lost.
      const int64_t wy0 = (y0 + 1) * 256 - fy, wy1 = fy % 256;
      for (int64_t j = 0; j < dw; ++j) {
        const int64_t fx = static_cast<int64_t>(__int128{j} * sw * 256 / dw), x0 = fx >> 8,
                      x1 = std::min(x0 + 1, sw - 1);
        const int64_t wx0 = (x0 + 1) * 256 - fx, wx1 = fx % 256;
        const int64_t s = (src[y0 * srcPitch + x0] * wx0 + src[y0 * srcPitch + x1] * wx1) * wy0 +
                          (src[y1 * srcPitch + x0] * wx0 + src[y1 * srcPitch + x1] * wx1) * wy1;
        dst[i * dstPitch + j] = static_cast<uint8_t>(std::min<int64_t>(255, s / 65536));
      }
    }
  } else if (mode == 2 && !grows) {
    for (int64_t i = 0; i < dh; ++i) {
      const int64_t top = static_cast<int64_t>(__int128{i} * sh / dh),
                    bot = std::max(top + 1, std::min(sh, static_cast<int64_t>(__int128{i + 1} * sh / dh)));
      for (int64_t j = 0; j < dw; ++j) {
        const int64_t left = static_cast<int64_t>(__int128{j} * sw / dw),
                      right = std::max(left + 1, std::min(sw, static_cast<int64_t>(__int128{j + 1} * sw / dw)));
        int m = 0;
        for (int64_t y = top; y < bot; ++y)
          for (int64_t x = left; x < right; ++x) m = std::max<int>(m, src[y * srcPitch + x]);
        // For a box of columns 2 to 4, right is 5 and the middle column is (2 + 5) / 2 = 3. Mixing
        // this pixel with the maximum keeps small bright spots visible without giving them full
        // weight.
        const int c = src[((top + bot) / 2) * srcPitch + (left + right) / 2];
        dst[i * dstPitch + j] = static_cast<uint8_t>((m + c) / 2);
      }
    }
  }
}

}  // extern "C"
