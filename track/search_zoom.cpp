// The search roles of every pixel format: zoom the region of this frame's search mode into the
// detection image and its chroma, and build the search mask from the tracks and a skin test.
#include <cstring>

#include "track/track_ops.h"
#include "track/zoom_family.h"

namespace nce::track {
namespace {

// Covers the semi-planar formats too: what counts is that chroma lies outside plane 0. Every other
// format takes the packed path.
bool IsPlanar(uint32_t f) { return f == 0x601 || f == 0x603 || f == 0x801 || f == 0x802 || f == 0x803; }
bool ChromaFullHeight(uint32_t f) { return f == 0x603 || f == 0x803; }
bool Interleaved(uint32_t f) { return f == 0x801 || f == 0x802 || f == 0x803; }
// Frames this small have their mode 2 and 3 regions copied pixel for pixel instead of zoomed. A
// 320x240 frame qualifies, a 240x321 one does not.
bool I420CopyMode(const TrackEngineState* s) {
  const int32_t L = s->frameWidth > s->frameHeight ? s->frameWidth : s->frameHeight;
  return s->format == 0x601 && L <= 320;
}

struct Region {
  int32_t x, y;     // luma origin, frame pixels
  // 1024 advances one frame pixel per output pixel, 2048 advances two.
  int32_t step;     // Q10
  int32_t quarter;  // sides quadrant, -1 otherwise
};

Region RegionOf(const TrackEngineState* s, int32_t mode) {
  switch (mode) {
    case 1: return {s->midOriginX, s->midOriginY, s->midStep, -1};
    case 2: return {s->fineOriginX, s->fineOriginY, s->fineStep, -1};
    case 3: {
      // Bit 1 picks the right half and bit 0 the bottom half, so 2 is top right. Halves start at
      // the rounded-up middle: column 321 in a 641-pixel row.
      const int32_t q = (s->fullDetection ? s->sideFull : s->sideTrack) & 3;
      return {(q & 2) ? (s->frameWidth + 1) >> 1 : 0, (q & 1) ? (s->frameHeight + 1) >> 1 : 0, s->fineStep, q};
    }
    default: return {0, 0, s->zoomStep, -1};
  }
}

const uint8_t* FramePlane(const TrackEngineState* s, int k) { return s->frame->plane[k]; }
int32_t FramePitch(const TrackEngineState* s, int k) { return s->frame->pitch[k]; }

// Chroma origin (row, byte column) of a planar or semi-planar region.
void ChromaOrigin(const TrackEngineState* s, int32_t mode, const Region& r, int32_t* row, int32_t* col) {
  const uint32_t f = s->format;
  const int32_t W = s->frameWidth, H = s->frameHeight;
  if (r.quarter >= 0) {
    // Half the frame height in chroma rows. For H = 480 that is row 240 with full-height chroma
    // and row 120 otherwise.
    const int32_t rows = ChromaFullHeight(f) ? (H + 1) >> 1 : (H + 1) >> 2;
    // A quarter of the luma width is half the chroma width. At W = 640 this gives 160 samples,
    // which is byte 320 when U and V are interleaved.
    const int32_t samples = (W + 1) >> 2;
    *row = (r.quarter & 1) ? rows : 0;
    *col = (r.quarter & 2) ? samples * (Interleaved(f) ? 2 : 1) : 0;
    return;
  }
  switch (f) {
    case 0x601: *row = r.y >> 1; *col = r.x >> 1; break;
    case 0x603: *row = r.y; *col = r.x >> 1; break;
    case 0x803: *row = r.y; *col = r.x & ~1; break;
    // Clearing the low bit keeps the byte column on the first byte of a chroma pair: x = 101 gives
    // 100. Mode 2 rounds an odd row up, so y = 5 gives row 3 where the other modes give 2.
    default: *row = (mode == 2 ? (r.y + 1) >> 1 : r.y >> 1); *col = r.x & ~1; break;
  }
}

// Fills the mask with 1 (background searched) or 0, paints the tracks; returns "searched".
bool BuildMaskBase(TrackEngineState* s, TrackTable* t) {
  qfImage* m = s->maskImage;
  // The background is left out when the table is full and new faces could not displace a track
  // anyway, because a callback is set or no output priority is chosen.
  const bool searched = !(t->count == s->maxFaces && (s->hasCallback || s->outPriority == 0));
  std::memset(m->data, searched ? 1 : 0, static_cast<size_t>(m->rowBytes) * m->height);
  for (int32_t i = 0; i < t->count; ++i) {
    const QVL_RECT& b = t->box[i];
    // The width serves for both directions, so track boxes are treated as squares hanging from
    // their top edge.
    const int32_t w = b.right - b.left + 1;
    int32_t cx, cy, sz;
    TransformImageCoordinatestoDetectionCoordinates(b.left + (w >> 1), b.top + (w >> 1), w, s, &cx, &cy, &sz);
    // The mask has half the resolution of the detection image, hence the final shift. A centre of
    // 100 with size 40 spans 80 to 120 and paints mask cells 40 to 60.
    int32_t x0 = (cx - (sz >> 1)) >> 1, x1 = (cx + (sz >> 1)) >> 1, y0 = (cy - (sz >> 1)) >> 1, y1 = (cy + (sz >> 1)) >> 1;
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > m->width - 1 ? m->width - 1 : x1;
    y1 = y1 > m->height - 1 ? m->height - 1 : y1;
    // After clamping, a box wholly outside the mask has its ends crossed; without this test the
    // memset length would wrap to a huge value.
    if (x0 > x1 || y0 > y1) continue;
    // Track i is painted as i + 2 to stay apart from 0 and 1. CollectCandidateWindows accepts
    // cells equal to 1, so windows centred on a known track are not scanned again.
    for (int32_t y = y0; y <= y1; ++y)
      std::memset(m->data + static_cast<intptr_t>(y) * m->rowBytes + x0, (i + 2) & 255, static_cast<size_t>(x1 - x0 + 1));
  }
  return searched;
}

// Reads workU and workV and alters the mask, so the chroma planes must be filled and BuildMaskBase
// must have run before this.
void SkinTestOnPlanes(TrackEngineState* s) {
  if (s->format == 0xA01) {
    CreateImageMonoMask(&s->workU->rowBytes, s->workU->data, &s->workV->rowBytes, s->workV->data, s->maskImage);
  } else if (s->skinPhase) {
    fpqf_CreateImagefineMask(s->workU, s->workV, s->maskImage);
  } else {
    fpqf_CreateImageMask(s->workU, s->workV, s->maskImage);
  }
}

// step2 is twice the luma step and ccol counts bytes, not samples. The WithSkin variants work on
// the mask during the zoom, so its base has to be painted beforehand.
void ChromaZoomPlanar(TrackEngineState* s, uint32_t f, int32_t step2, int32_t crow, int32_t ccol, bool withSkin,
                      qfImage* U, qfImage* V) {
  const int32_t cp = FramePitch(s, 1), w = U->width, h = U->height;
  const intptr_t off = static_cast<intptr_t>(crow) * cp + ccol;
  qfImage* m = s->maskImage;
  if (Interleaved(f)) {
    const uint8_t* uv = FramePlane(s, 1) + off;
    if (withSkin) {
      if (f == 0x801) ZoomLPYIUV420UV_WithSkin(U->data, V->data, step2, m->data, uv, w, h, cp, U->rowBytes, m->rowBytes);
      else if (f == 0x802) ZoomLPYUV420UV_WithSkin(U->data, V->data, step2, m->data, uv, w, h, cp, U->rowBytes, m->rowBytes);
      else ZoomLPYIUV422UV_WithSkin(U->data, V->data, step2, m->data, uv, w, h, cp, U->rowBytes, m->rowBytes);
    } else {
      if (f == 0x801) ZoomLPYIUV420UV(U->data, V->data, step2, U->rowBytes, uv, w, h, cp);
      else if (f == 0x802) ZoomLPYUV420UV(U->data, V->data, step2, U->rowBytes, uv, w, h, cp);
      else ZoomLPYIUV422UV(U->data, V->data, step2, U->rowBytes, uv, w, h, cp);
    }
    return;
  }
  // The V plane has a pitch of its own.
  const int32_t vp = FramePitch(s, 2);
  const uint8_t* su = FramePlane(s, 1) + off;
  const uint8_t* sv = FramePlane(s, 2) + static_cast<intptr_t>(crow) * vp + ccol;
  if (withSkin) {
    if (f == 0x601) ZoomYUV420UV_WithSkin(U->data, V->data, step2, m->data, su, sv, w, h, cp, U->rowBytes, m->rowBytes, vp);
    else ZoomYUV422HUV_WithSkin(U->data, V->data, step2, m->data, su, sv, w, h, cp, U->rowBytes, m->rowBytes, vp);
  } else {
    if (f == 0x601) ZoomYUV420UV(U->data, V->data, step2, U->rowBytes, su, sv, w, h, cp, vp);
    else ZoomYUV422HUV(U->data, V->data, step2, U->rowBytes, su, sv, w, h, cp, vp);
  }
}

void CopyPlane(uint8_t* dst, int32_t dp, const uint8_t* src, int32_t sp, int32_t w, int32_t h) {
  // Row by row because the two pitches may differ; just w bytes are touched, leaving any row
  // padding alone.
  for (int32_t y = 0; y < h; ++y) std::memcpy(dst + static_cast<intptr_t>(y) * dp, src + static_cast<intptr_t>(y) * sp, static_cast<size_t>(w));
}

}  // namespace

// Repeats the origin arithmetic of RunSearchZoom without reading pixels, then checks the last luma
// and chroma sample. A change to an origin or step there has to be made here as well.
bool SearchRegionFits(const TrackEngineState* s, int32_t mode) {
  const Region r = RegionOf(s, mode);
  const int32_t w = s->grayImage->width, h = s->grayImage->height;
  const int32_t W = s->frameWidth, H = s->frameHeight;
  if (I420CopyMode(s) && (mode == 2 || mode == 3)) {
    // Copied quarters are anchored to the far edges. With W = 200 and w = 160 the right one starts
    // at 40 and overlaps the left one.
    const int32_t x = mode == 3 ? ((r.quarter & 2) ? W - w : 0) : r.x, y = mode == 3 ? ((r.quarter & 1) ? H - h : 0) : r.y;
    return x >= 0 && y >= 0 && x + w <= W && y + h <= H;
  }
  if (r.x < 0 || r.y < 0) return false;
  // Position of the last sample, rounded as a Q10 step. For w = 320 and step 2048 it lies 638
  // pixels past the origin, which fits a 640-pixel row from x = 0.
  const int32_t lx = r.x + (((w - 1) * r.step + 512) >> 10), ly = r.y + (((h - 1) * r.step + 512) >> 10);
  if (lx > W - 1 || ly > H - 1) return false;
  if (IsPlanar(s->format)) {
    int32_t crow, ccol;
    ChromaOrigin(s, mode, r, &crow, &ccol);
    const int32_t cw = s->workU->width, ch = s->workU->height, step2 = 2 * r.step;
    // Bytes become samples for interleaved chroma, and the shift is 11 because step2 is already
    // doubled. With cw = 160 and step2 = 4096 the last column is 318 past the start.
    const int32_t lastCol = ccol / (Interleaved(s->format) ? 2 : 1) + (((cw - 1) * step2 + 512) >> 11);
    int32_t lastRow;
    // Full-height chroma advances two rows per output row, and 0x603 is checked one step further.
    // With ch = 120 and step2 = 4096 the last rows are 476 for 0x803 and 478 for 0x603.
    if (s->format == 0x803) lastRow = crow + ((2 * (ch - 1) * step2 + 512) >> 11);
    else if (s->format == 0x603) lastRow = crow + (((2 * (ch - 1) + 1) * step2 + 512) >> 11);
    else lastRow = crow + (((ch - 1) * step2 + 512) >> 11);
    const int32_t chromaW = (W + 1) >> 1, chromaH = ChromaFullHeight(s->format) ? H : (H + 1) >> 1;
    if (lastCol > chromaW - 1 || lastRow > chromaH - 1) return false;
  }
  return true;
}

// Zooms the whole frame by the frame step whatever the search mode, and leaves the mask alone.
void ZoomColourPlanes(TrackEngineState* s) {
  const uint32_t f = s->format;
  qfImage *Y = s->colorY, *U = s->colorU, *V = s->colorV;
  if (!IsPlanar(f)) {
    ZoomPackedOnePass(f, Y->data, U->data, V->data, FramePitch(s, 0), s->zoomStep, Y->rowBytes, FramePlane(s, 0), Y->width,
                      Y->height, U->rowBytes, s->frameWidth);
    return;
  }
  ZoomYUV420Y(Y->data, FramePitch(s, 0), s->zoomStep, Y->rowBytes, FramePlane(s, 0), Y->width, Y->height);
  ChromaZoomPlanar(s, f, 2 * s->zoomStep, 0, 0, false, U, V);
}

void RunSearchZoom(TrackEngineState* s, TrackTable* t) {
  const uint32_t f = s->format;
  const int32_t mode = s->searchMode >= 0 && s->searchMode <= 3 ? s->searchMode : 0;
  const Region r = RegionOf(s, mode);
  qfImage *G = s->grayImage, *U = s->workU, *V = s->workV;
  const bool full = s->fullDetection != 0;
  if (!IsPlanar(f)) {
    const int32_t bpp = PackedBytesPerPixel(f), pitch = FramePitch(s, 0);
    const int32_t W = s->frameWidth;
    intptr_t col = 0;  // bytes into the row
    if (r.quarter >= 0) {
      // Sides: the right half starts half a row in, by each layout's rule. 5-6-5 words start at
      // the half's first whole pixel, where its detections are mapped back: half an odd row in
      // bytes lies inside a pixel and would pair the bytes of two.
      if (r.quarter & 2) col = (bpp == 2 && f != 0x101 && f != 0x105) ? (W & ~3) : ((W + 1) >> 1) * bpp;
    } else {
      // Two-byte formats other than 0x101 and 0x105 start on a four-byte group, so two pixels stay
      // together: x = 101 gives byte 200, not 202.
      col = (bpp == 2 && f != 0x101 && f != 0x105) ? ((2 * r.x) & ~3) : static_cast<intptr_t>(r.x) * bpp;
    }
    const intptr_t off = static_cast<intptr_t>(r.y) * pitch + col;
    // Pixels left in the row from the region's start, so the zoom can tell where the source row
    // ends.
    const int32_t rowPixels = W - static_cast<int32_t>(col / bpp);
    const bool skip565 = mode == 0 && (f == 0x101 || f == 0x105);  // zoomed by the frame step
    if (!skip565)
      ZoomPackedRegion(f, G->data, U->data, V->data, pitch, r.step, G->rowBytes, FramePlane(s, 0) + off, G->width, G->height,
                       U->rowBytes, rowPixels);
    // Short-circuiting matters: outside full detection the mask is not rebuilt, and with the
    // background closed the skin test is skipped.
    if (full && BuildMaskBase(s, t)) SkinTestOnPlanes(s);
    return;
  }
  // Luma.
  if (I420CopyMode(s) && (mode == 2 || mode == 3)) {
    const int32_t x = mode == 3 ? ((r.quarter & 2) ? s->frameWidth - G->width : 0) : r.x;
    const int32_t y = mode == 3 ? ((r.quarter & 1) ? s->frameHeight - G->height : 0) : r.y;
    CopyPlane(G->data, G->rowBytes, FramePlane(s, 0) + static_cast<intptr_t>(y) * FramePitch(s, 0) + x, FramePitch(s, 0), G->width, G->height);
    if (full) {
      // The chroma follows the luma origin. A sides quarter starting at the chroma image's own
      // width and height lines up only when the frame is exactly twice the region; on smaller
      // frames the quarters overlap and that start read past the chroma planes' rows.
      const int32_t cx = x >> 1, cy = y >> 1;
      const int32_t up = FramePitch(s, 1), vp = FramePitch(s, 2);
      CopyPlane(U->data, U->rowBytes, FramePlane(s, 1) + static_cast<intptr_t>(cy) * up + cx, up, U->width, U->height);
      CopyPlane(V->data, V->rowBytes, FramePlane(s, 2) + static_cast<intptr_t>(cy) * vp + cx, vp, V->width, V->height);
      if (BuildMaskBase(s, t)) SkinTestOnPlanes(s);
    }
    return;
  }
  ZoomYUV420Y(G->data, FramePitch(s, 0), r.step, G->rowBytes,
              FramePlane(s, 0) + static_cast<intptr_t>(r.y) * FramePitch(s, 0) + r.x, G->width, G->height);
  int32_t crow, ccol;
  ChromaOrigin(s, mode, r, &crow, &ccol);
  // Here the skin test is a separate pass over the zoomed planes. Outside full detection the
  // chroma is not needed and keeps its old contents.
  if (f == 0x601 && (mode == 2 || mode == 3)) {
    if (full) {
      ChromaZoomPlanar(s, f, 2 * r.step, crow, ccol, false, U, V);
      if (BuildMaskBase(s, t)) SkinTestOnPlanes(s);
    }
    return;
  }
  // Has to come before the zoom with skin test, which works on the mask painted here.
  const bool searched = full ? BuildMaskBase(s, t) : false;
  const bool skinRuns = full && searched;
  if (skinRuns) ChromaZoomPlanar(s, f, 2 * r.step, crow, ccol, true, U, V);
  else if (mode == 0 || f == 0x803) ChromaZoomPlanar(s, f, 2 * r.step, crow, ccol, false, U, V);
}

}  // namespace nce::track
