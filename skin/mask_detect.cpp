// Skin-mask detection: scale choice, builder dispatch (colour seeds, face matting, whole-image
// matting), neck fade below each chin, all-skin growth, 8 x 8 smoothing and the mask view.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "retouch_core/dm31_internal.h"
#include "skin/qdm_internal.h"

namespace {

// Builds a reduced-size skin mask once per context and hands out a view of it. QDM_SkinMaskDetect
// picks the scale, creates the mask and calls DM31FaceMaskFromFaceRectEx, which chooses the
// builder from the flags. Depending on flags and faces, the result is then faded below each face,
// grown to other skin and smoothed, in that order, as each step works on the mask the previous one
// left. The context keeps the buffer, or the code of a failed build, so later calls answer from it
// without building again. The three flags here are those that allow detection without a face.
constexpr uint64_t kAnyFaceless = QDM_FLAG_ALLSKIN | QDM_FLAG_VIDEO | QDM_FLAG_MATTING;

void fill_out(QdmSkinCtx* c, QDM_IMG* out) {
  if (!out) return;
  // The caller receives the context's own buffer, not a copy, so the context records that a
  // pointer to it is outside.
  if (c->mask.pu8Data) c->maskLent = 1;
  out->i32Width = static_cast<int32_t>(c->mask.i64Width);
  out->i32Height = static_cast<int32_t>(c->mask.i64Height);
  out->u32FormatIndex = QDM_IDX_Y;
  out->i32Pitch = static_cast<int32_t>(c->mask.i64Pitch);
  out->pu8Data = c->mask.pu8Data;
}

// Matting image record over a planar view; false for a code the extractor form cannot take.
bool vmskd_image(const DM31_IMG& img, bool wholeImage, VmskdImage* v) {
  DM31_IMG p = img;
  // The conversion is applied to a local copy of the record, so the caller's own description of
  // the image keeps its format and planes.
  DM31ImgChunky2Plannar(&p);
  std::memset(v, 0, sizeof *v);
  v->width = p.i32Width;
  v->height = p.i32Height;
  switch (p.u32Format) {
    case DM31_FMT_YUYV:
      v->format = VMSKD_FMT_YUYV;
      v->plane[0] = p.pu8Data;
      v->pitch[0] = p.i32Pitch;
      return true;
    case DM31_FMT_YUV422LP: v->format = VMSKD_FMT_YUV422LP; break;
    case DM31_FMT_YUV420LP: v->format = VMSKD_FMT_YUV420LP; break;
    case DM31_FMT_YUV420VU: v->format = VMSKD_FMT_YUV420VU; break;
    case DM31_FMT_YUV420Planar:
      if (wholeImage) return false;
      v->format = VMSKD_FMT_YUV420Planar;
      break;
    case DM31_FMT_YUV422Planar:
      if (wholeImage) return false;
      v->format = VMSKD_FMT_YUV422Planar;
      break;
    default: return false;
  }
  // Formats that break out of the switch are described by plane; YUYV has already returned with
  // its single plane and pitch.
  for (int i = 0; i < 4; ++i) v->plane[i] = p.ppu8Plane[i], v->pitch[i] = p.pi32Pitch[i];
  return true;
}

// A view, not a copy: the extractor writes straight into the buffer of m, which must outlive the
// call.
VmskdMask vmskd_mask(const DM31_MASK& m) {
  VmskdMask v{};
  v.data = m.pu8Data;
  v.pitch = static_cast<int32_t>(m.i64Pitch);
  v.width = static_cast<int32_t>(m.i64Width);
  v.height = static_cast<int32_t>(m.i64Height);
  return v;
}

// Without a handle from the caller, a temporary one is created and released around the single
// extraction; a caller's handle is never released here. The valid rectangle becomes the whole mask
// only on success.
int32_t whole_image_matting(MHandle h, QseHandle* qse, const DM31_IMG& img, DM31_MASK* mask) {
  VmskdImage vi;
  if (!vmskd_image(img, true, &vi)) return DM31_ERR_FORMAT;
  VmskdMask vm = vmskd_mask(*mask);
  QseHandle* use = qse;
  if (!use) {
    if (const int32_t rc = QSE_Create(h, &use); rc != 0) return rc;
  }
  const int32_t rc = QSE_Video_AllSkinExtract(use, &vi, &vm);
  if (!qse) QSE_Release(use);
  if (rc == 0) mask->rcValid = QVL_RECT{0, 0, static_cast<int32_t>(mask->i64Width), static_cast<int32_t>(mask->i64Height)};
  return rc;
}

// ---- neck fade

struct Pt {
  int64_t x, y;
};

// Chooses, in image pixels, the line P to Q and the point N through which neck_fade will shift it.
// Outlines of 95 or 16 points give them by fixed index, 4 points mean no fade for this face, and
// any other count falls back to one side of the face rectangle.
bool fade_points(const QdmSkinCtx* c, const FaceOutline95* outlines, int64_t i, Pt* P, Pt* Q, Pt* N) {
  const int64_t n = outlines ? outlines[i].lPtNum : 0;
  if (n == 95 || n == 16) {
    const QVL_POINT* pt = outlines[i].pt;
    const int a = n == 95 ? 75 : 8, b = n == 95 ? 81 : 10, m = n == 95 ? 9 : 14;
    *P = {pt[a].x, pt[a].y}, *Q = {pt[b].x, pt[b].y}, *N = {pt[m].x, pt[m].y};
    return true;
  }
  if (n == 4) return false;
  const QVL_RECT& r = c->rects[i];
  // The roll picks the side where the fade starts, and the order of P and Q tells neck_fade which
  // way is outward, so swapping them would reverse it. With roll 0 and a rectangle of 10, 20, 50,
  // 80, P is (10, 80), Q (50, 80) and N (30, 80).
  const int64_t roll = c->rolls ? c->rolls[i] : 0;
  const int64_t l = r.left, t = r.top, rr = r.right, b = r.bottom;
  if (roll >= 45 && roll <= 134) *P = {rr, b}, *Q = {rr, t}, *N = {rr, (t + b) / 2};
  else if (roll >= 135 && roll <= 224) *P = {rr, t}, *Q = {l, t}, *N = {(l + rr) / 2, t};
  else if (roll >= 225 && roll <= 314) *P = {l, t}, *Q = {l, b}, *N = {l, (t + b) / 2};
  else *P = {l, b}, *Q = {rr, b}, *N = {(l + rr) / 2, b};
  return true;
}

int64_t clamp_coord(int64_t v, int64_t size) {
  if (v >= size) return size < 2 ? 0 : size - 1;
  if (v < 1) return 0;
  return v;
}

// Fades the patch of skin under a face to zero, line by line, going away from the chin line. It
// finds the nearest skin, collects its connected component, measures how far skin runs outward,
// then caps the component's values with a falling limit. Having no skin to fade is a success.
int32_t neck_fade(MHandle h, DM31_MASK* m, int64_t W, int64_t H, int64_t s, Pt P, Pt Q, Pt N) {
  const int64_t w = m->i64Width, hh = m->i64Height, pitch = m->i64Pitch;
  uint8_t* d = m->pu8Data;
  // D carries the middle of P and Q onto N, so the line keeps its direction and passes through N.
  const Pt D{N.x - (P.x + Q.x) / 2, N.y - (P.y + Q.y) / 2};
  // Clamping happens in image pixels, so the quotient can still land one past the mask: W = 101
  // and s = 2 give a mask 50 wide but a coordinate of up to 50. The code below therefore tests its
  // bounds again.
  const int64_t x1 = clamp_coord(P.x + D.x, W) / s, y1 = clamp_coord(P.y + D.y, H) / s;
  const int64_t x2 = clamp_coord(Q.x + D.x, W) / s, y2 = clamp_coord(Q.y + D.y, H) / s;
  const int64_t cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  int64_t sx = -1, sy = -1;
  // Rows outside the mask hold nothing: once both lie outside no later r reaches a row inside, and
  // a wide mask of few rows would otherwise cost w^2 column visits per face.
  for (int64_t r = 0; r <= w / 2 - 1 && sx < 0; ++r) {
    if (cy - r < 0 && cy + r >= hh) break;
    if (cy + r < 0 || cy - r >= hh) continue;  // both rows on one side of the mask
    for (int64_t x = std::max<int64_t>(cx - r, 0); x <= std::min(cx + r, w - 1) && sx < 0; ++x) {
      // At equal distance the upper row wins. Only the rows cy - r and cy + r are scanned, each r
      // columns to either side of cx.
      if (cy - r >= 0 && cy - r < hh && d[(cy - r) * pitch + x]) sx = x, sy = cy - r;
      else if (cy + r < hh && cy + r >= 0 && d[(cy + r) * pitch + x]) sx = x, sy = cy + r;
    }
  }
  if (sx < 0) return 0;
  DM31_MASK comp{};
  if (DM31MaskCreate(h, &comp, w, hh) != 0) {
    DM31MaskRelease(h, &comp);
    return DM31_ERR_MEMORY;
  }
  // Room for one x, y pair per mask pixel. Under the area limit set by QDM_SkinMaskDetect that is
  // at most 32768 pairs, or 256 KB.
  const int64_t cap = w * hh;
  auto* stack = static_cast<int32_t*>(DM31JMemAlloc(h, cap * 2 * int64_t{sizeof(int32_t)}));
  if (!stack) {
    // A face left unfaded is no mask of this image: the build fails as it does without the map.
    DM31MaskRelease(h, &comp);
    return DM31_ERR_MEMORY;
  }
  // Marks visited pixels as well as membership, so the fill needs comp to start as zero: any other
  // value would count as already visited.
  auto in = [&](int64_t x, int64_t y) -> uint8_t& { return comp.pu8Data[y * comp.i64Pitch + x]; };
  int64_t minx = sx, maxx = sx, miny = sy, maxy = sy, n = 0;
  stack[0] = static_cast<int32_t>(sx), stack[1] = static_cast<int32_t>(sy), n = 1;
  while (n > 0) {
    --n;
    const int64_t x = stack[2 * n], y = stack[2 * n + 1];
    // A pixel can be pushed by several neighbours before it is taken off the stack; the later
    // copies are dropped here.
    if (in(x, y)) continue;
    in(x, y) = 1;
    minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
    auto push = [&](int64_t px, int64_t py) {
      // The test against cap keeps writes inside the stack. Neighbours are the four sharing an
      // edge, so patches touching only at a corner stay separate.
      if (n < cap && !in(px, py) && d[py * pitch + px])
        stack[2 * n] = static_cast<int32_t>(px), stack[2 * n + 1] = static_cast<int32_t>(py), ++n;
    };
    if (x > 0) push(x - 1, y);
    if (x + 1 < w) push(x + 1, y);
    if (y > 0) push(x, y - 1);
    if (y + 1 < hh) push(x, y + 1);
  }
  DM31JMemFree(h, stack);
  const int64_t dx = x2 - x1, dy = y2 - y1;
  // A mostly horizontal line is faded row by row from y1, a steeper one column by column from x1;
  // equal lengths count as horizontal.
  const bool rows = std::llabs(dx) >= std::llabs(dy);
  const int64_t start = rows ? y1 : x1;
  // Turns the order of P and Q into a direction: P left of Q goes down, P right of Q up, P above Q
  // left and P below Q right.
  const int64_t step = rows ? (dx > 0 ? 1 : -1) : (dy > 0 ? -1 : 1);
  const int64_t across = rows ? x1 : y1, lo = rows ? minx : miny, hi = rows ? maxx : maxy;
  const int64_t lines = rows ? hh : w;
  // Both accessors take the line first and the position along it second, so the loops below serve
  // rows and columns alike.
  auto at = [&](int64_t line, int64_t k) -> uint8_t& { return rows ? d[line * pitch + k] : d[k * pitch + line]; };
  auto comp_at = [&](int64_t line, int64_t k) { return rows ? in(k, line) : in(line, k); };
  // A line's span runs from the start column (row) out to both ends of the component.
  const int64_t a0 = std::max<int64_t>(std::min(across, lo), 0);
  const int64_t a1 = std::min<int64_t>(std::max(across, hi), (rows ? w : hh) - 1);
  auto span_has_skin = [&](int64_t line) {
    if (line < 0 || line >= lines) return false;
    for (int64_t k = a0; k <= a1; ++k)
      if (at(line, k)) return true;
    return false;
  };
  // L counts consecutive lines from the start that hold some skin in the span, whether or not it
  // belongs to the component. It stays 0 if the start is outside the mask or bare, and then
  // nothing is faded.
  int64_t line = start, L = 0;
  while (span_has_skin(line)) {
    line += step;
    ++L;
    if (line == 0) break;
  }
  if (L > 0) {
    for (int64_t k = 0;; ++k) {
      const int64_t ln = start + k * step;
      // With L = 4 the limits are 256, 192, 128, 64 and 0, and the next one, -64, ends the loop.
      // The starting line thus stays unchanged, as no byte exceeds 256.
      const int64_t cap256 = 256 - (256 * k) / L;
      if (cap256 < 0 || (k > 0 && ln == 0) || ln < 0 || ln >= lines) break;
      // Values are only lowered, and only inside the component, so separate skin on the same lines
      // is kept.
      for (int64_t j = a0; j <= a1; ++j)
        if (comp_at(ln, j) && at(ln, j) > cap256) at(ln, j) = static_cast<uint8_t>(cap256);
    }
  }
  DM31MaskRelease(h, &comp);
  return 0;
}

int32_t face_matting(MHandle h, QseHandle* qse, const DM31_IMG& img, const QVL_RECT* rects, int64_t count,
                     const int64_t* rolls, const FaceOutline95* outlines, DM31_MASK* mask) {
  VmskdImage vi;
  if (!vmskd_image(img, false, &vi)) return DM31_ERR_FORMAT;
  VmskdMask vm = vmskd_mask(*mask);
  // With a handle but no faces, the extractor gets just the image size, an empty face list and an
  // empty mask; the caller's mask and its valid rectangle are not written here.
  if (count < 1 && qse) {
    VmskdImage bare{};
    bare.width = vi.width, bare.height = vi.height;
    VmskdFaceList none{};
    VmskdMask empty{};
    return QSE_Video_SkinExtract(qse, &bare, &none, &empty);
  }
  VmskdFaceList faces{};
  faces.rects = const_cast<QVL_RECT*>(rects);
  faces.rolls = const_cast<int64_t*>(rolls);
  faces.count = count;
  VmskdOutline* outs = nullptr;
  if (outlines && count > 0) {
    outs = static_cast<VmskdOutline*>(DM31JMemAlloc(h, count * int64_t{sizeof(VmskdOutline)}));
    if (!outs) return DM31_ERR_MEMORY;
    // The outline copies live for the whole call, so the extractor can read them in place.
    for (int64_t i = 0; i < count; ++i)
      outs[i] = VmskdOutline{outlines[i].lPtNum > 0 ? const_cast<QVL_POINT*>(outlines[i].pt) : nullptr,
                             static_cast<int32_t>(outlines[i].lPtNum)};
    faces.outlines = outs;
  }
  int32_t rc;
  // A lasting handle takes the video entry; without one, a temporary handle takes the still-image
  // entry and is released straight after.
  if (qse) {
    rc = QSE_Video_SkinExtract(qse, &vi, &faces, &vm);
  } else {
    QseHandle* tmp = nullptr;
    rc = QSE_Create(h, &tmp);
    if (rc == 0) {
      rc = QSE_Image_SkinExtract(tmp, &vi, &faces, &vm);
      QSE_Release(tmp);
    }
  }
  if (rc == 0) mask->rcValid = QVL_RECT{0, 0, static_cast<int32_t>(mask->i64Width), static_cast<int32_t>(mask->i64Height)};
  // Freed only now because faces.outlines points at this array during the extraction.
  DM31JMemFree(h, outs);
  return rc;
}

}  // namespace

extern "C" {

int32_t DM31SkinExtractInRects(MHandle hMemMgr, QseHandle* qse, const DM31_IMG* image, const QVL_RECT* rects,
                               int64_t count, const int64_t* rolls, const FaceOutline95* outlines, DM31_MASK* mask) {
  if (!image || !mask) return DM31_ERR_ARG;
  return face_matting(hMemMgr, qse, *image, rects, count, rolls, outlines, mask);
}

int32_t DM31FaceMaskFromFaceRectEx(MHandle hMemMgr, QseHandle* qse, const DM31_IMG* image, const QVL_RECT* rects,
                                   int64_t count, const int64_t* rolls, const FaceOutline95* outlines, int64_t sx,
                                   int64_t sy, DM31_MASK* mask, uint64_t flags) {
  if (!image || !mask) return DM31_ERR_ARG;
  // Without the matting flag the colour builder runs even for all-skin requests;
  // QDM_SkinMaskDetect does the growth afterwards. Matting together with all-skin ignores the
  // faces and treats the whole image. Only the colour builder is given sx and sy.
  if (!(flags & QDM_FLAG_MATTING))
    return DM31FaceMaskFromFaceRect(hMemMgr, image, rects, count, rolls, outlines, sx, sy, mask);
  if (!(flags & QDM_FLAG_ALLSKIN)) return face_matting(hMemMgr, qse, *image, rects, count, rolls, outlines, mask);
  return whole_image_matting(hMemMgr, qse, *image, mask);
}

// Smooths the valid rectangle after widening it by half the block, since averaging spreads skin
// that far beyond its edge. Size 8 turns 10..30 into 6..34, and dst keeps the wider rectangle. src
// and dst may be the same mask, which skips the copy.
int32_t DM31SmoothMask(MHandle hMemMgr, const DM31_MASK* src, DM31_MASK* dst, int64_t size) {
  if (!src || !dst) return DM31_ERR_ARG;
  if (src != dst) {
    if (const int32_t rc = DM31MaskCpy(src, dst); rc != 0) return rc;
  }
  QVL_RECT& r = dst->rcValid;
  // Grown in 64 bits: the trim brings every side back inside the mask.
  const int64_t g = size / 2;
  const auto grown = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  r = QVL_RECT{grown(int64_t{r.left} - g), grown(int64_t{r.top} - g), grown(int64_t{r.right} + g),
               grown(int64_t{r.bottom} + g)};
  DM31RectTrim(&r, 0, 0, dst->i64Width, dst->i64Height);
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  uint8_t* p = dst->pu8Data + r.top * dst->i64Pitch + r.left;
  const auto pitch = static_cast<int32_t>(dst->i64Pitch);
  return DM31SmoothBlock(hMemMgr, p, pitch, DM31_TYPE_U8, p, pitch, DM31_TYPE_U8, r.right - r.left, r.bottom - r.top,
                         static_cast<int32_t>(size));
}

// Returns the context's mask, building it when there is neither a buffer nor a stored failure.
// Once it exists, a different pImg has no effect on the answer. Without faces, at least one of the
// flags in kAnyFaceless must be set, otherwise the call ends before pMaskOut is touched.
int64_t QDM_SkinMaskDetect(QdmSkinCtx* pCtx, uint64_t u64Value, const QDM_IMG* pImg, QDM_IMG* pMaskOut) {
  if (!pCtx) return DM31_ERR_ARG;
  QdmSkinCtx* c = pCtx;
  if (c->faceNum < 1 && (c->flags & kAnyFaceless) == 0) return QDM_ERR_NOFACE;
  const DM31_IMG img = pImg ? QDM_TransToInteriorImgFmt(pImg) : c->image;
  // Zero means no new value: the word stored earlier stays.
  if (u64Value != 0) c->callerWord = u64Value;
  int32_t rc = 0;
  FaceOutline95* outl = nullptr;
  MHandle h = c->hMemMgr;
  if (c->maskError != 0) {
    rc = c->maskError;
  } else if (!c->mask.pu8Data) {
    // The single-pass loop lets a failing step break to the shared clean-up below, where a
    // half-built mask is dropped.
    do {
      // An index without a layout is accepted by the reset; the builders refuse it here.
      if (!dm31::known_format(img.u32Format)) {
        rc = DM31_ERR_FORMAT;
        break;
      }
      if (!qdm::image_has_planes(img)) {
        rc = DM31_ERR_ARG;
        break;
      }
      if (c->outlines && c->faceNum > 0) {
        outl = static_cast<FaceOutline95*>(DM31JMemAlloc(h, c->faceNum * int64_t{sizeof(FaceOutline95)}));
        if (!outl) {
          rc = DM31_ERR_MEMORY;
          break;
        }
        std::memset(outl, 0, sizeof(FaceOutline95) * static_cast<size_t>(c->faceNum));
        for (int64_t i = 0; i < c->faceNum; ++i) {
          // The count is clamped before the copy, so a negative or oversized one cannot set the
          // length of the memcpy.
          const int64_t n = std::clamp<int64_t>(c->outlines[i].lCount, 0, QVL_OUTLINE_MAX_POINTS);
          if (n > 0 && c->outlines[i].pPoints) std::memcpy(outl[i].pt, c->outlines[i].pPoints, sizeof(QVL_POINT) * n);
          outl[i].lPtNum = n;
        }
      }
      const int64_t W = img.i32Width, H = img.i32Height;
      // The scale doubles until the mask has at most 32768 pixels: 1920 x 1080 gives 960 x 540,
      // 480 x 270 and then 240 x 135 = 32400, so s = 8. A very thin image can reach zero on one
      // side, which is refused next.
      int64_t s = 2;
      while ((W / s) * (H / s) >= 32769) s *= 2;
      if (W / s < 1 || H / s < 1) {
        rc = DM31_ERR_SIZE;
        break;
      }
      c->scale = s;
      if ((rc = DM31MaskCreate(h, &c->mask, W / s, H / s)) != 0) {
        DM31MaskRelease(h, &c->mask);
        break;
      }
      c->maskBytes = c->mask.i64Pitch * c->mask.i64Height;
      // With no face to bound the skin, the whole mask counts as valid.
      if (c->faceNum < 1)
        c->mask.rcValid = QVL_RECT{0, 0, static_cast<int32_t>(c->mask.i64Width), static_cast<int32_t>(c->mask.i64Height)};
      rc = DM31FaceMaskFromFaceRectEx(h, c->qse, &img, c->rects, c->faceNum, c->rolls, outl, s, s, &c->mask, c->flags);
      if (rc != 0) break;
      // The fade runs only if the context has outlines, and not for all-skin requests, where the
      // neck is to stay skin.
      if (outl && !(c->flags & QDM_FLAG_ALLSKIN)) {
        for (int64_t i = 0; i < c->faceNum && rc == 0; ++i) {
          Pt P, Q, N;
          if (fade_points(c, outl, i, &P, &Q, &N)) rc = neck_fade(h, &c->mask, W, H, s, P, Q, N);
        }
        if (rc != 0) break;
      }
      if ((c->flags & QDM_FLAG_ALLSKIN) && !(c->flags & QDM_FLAG_MATTING)) {
        // Grows the face mask in place; without faces there is no mask to start from and null is
        // passed. Small patches are then removed, except when the video flag is set.
        rc = DM31SkinMaskFromFaceMask(h, &img, c->faceNum > 0 ? &c->mask : nullptr, nullptr, &c->mask, s, s);
        if (rc == 0 && !(c->flags & QDM_FLAG_VIDEO)) rc = DM31RemoveSmallAreaMask(h, &c->mask);
        if (rc != 0) break;
      }
      // A mask grown without faces and without matting is left unsmoothed.
      if (c->faceNum >= 1 || ((c->flags & QDM_FLAG_ALLSKIN) && (c->flags & QDM_FLAG_MATTING)))
        rc = DM31SmoothMask(h, &c->mask, &c->mask, 8);
    } while (false);
    // A mask whose build failed half-way would be answered as this image's mask from then on,
    // and the filters would report success over it: its buffer goes (out keeps the size, without
    // data), and the code stands until the next reset instead. A face without a skin seed is no
    // such failure: the mask was cleared before the first face, that face is left empty, and
    // the filters take the code as success; that mask stays. A shortage of memory passes: the
    // next call builds the mask from the start.
    if (rc != 0 && rc != DM31_ERR_NOSEED && c->mask.pu8Data) {
      DM31MaskRelease(h, &c->mask);
      c->maskBytes = 0;
      if (rc != DM31_ERR_MEMORY) c->maskError = rc;
    }
  }
  // Reached after failures too, so the output record is filled either way; its data pointer is
  // null when no mask is held.
  fill_out(c, pMaskOut);
  DM31JMemFree(h, outl);
  return rc;
}

}  // extern "C"
