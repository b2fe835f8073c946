// Matting drivers: one face crop -> byte matte. The image driver builds a prior and an initial
// region and runs one image cut; the video driver cuts a band with the track's histograms.
#include <algorithm>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "matting/vmskd_matting.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace {

// Turns a face crop into a byte matte, with separate paths for images and for tracked video. The
// image path overlays a fresh face region on a geometric prior, cuts once, then filters, fills and
// closes the result; with video flag 0 it also softens the edge. The video path cuts only after
// narrowing a trimap to a band, taken from the previous matte when one is given and from the fresh
// region otherwise, and blends the track's histograms into its own. The landmark count selects the
// geometry throughout, with the face rectangle and roll as the fallback where no usable points
// exist.
int64_t pointType(int64_t count) { return count == 16 ? 1 : (count == 95 ? 2 : 0); }

}  // namespace

namespace nce::vmskd {

// Prior map of the image driver: 0 outside, 100 likely face, 200 surely face.
int32_t buildPriorMap(const VmskdFace* face, VmskdPlane* prior) {
  const int64_t n = face->count;
  // Declared at function scope because p16 still points into it after the branch that fills it.
  QVL_POINT p16buf[16];
  const QVL_POINT* p16 = nullptr;
  if (n == 16 && face->points) {
    p16 = face->points;
  } else if (n == 95 && face->points) {
    qfvideomskd_Trans95ptsTo16pts(face->points, p16buf, prior->width, prior->height);
    p16 = p16buf;
  }
  const QVL_RECT& f = face->rect;
  if (p16) {
    QVL_POINT e[3];
    int32_t rc = _GetPriorEllipse16pts(p16, e, 0.3f, 0.4f);
    if (rc != VMSKD_OK) return rc;
    // Drawing order matters: later fills overwrite earlier ones, so the wide ellipse and the
    // circle at 100 come first and the tighter ellipse at 200 last.
    if ((rc = qfvideomskd_FillEllipse(prior, e, 100)) != VMSKD_OK) return rc;
    QVL_POINT c;
    int64_t r;
    if ((rc = _GetPriorCircle16pts(p16, &c, &r)) != VMSKD_OK) return rc;
    if ((rc = qfvideomskd_FillCircle(prior, &c, r, 100)) != VMSKD_OK) return rc;
    if ((rc = _GetPriorEllipse16pts(p16, e, 0.08f, 0.1f)) != VMSKD_OK) return rc;
    return qfvideomskd_FillEllipse(prior, e, 200);
  }
  // Without 16 landmarks no pixel is ruled out: the whole plane starts as likely, and only the
  // ellipse below raises part of it.
  std::memset(prior->data, 100, static_cast<size_t>(prior->size));
  QVL_POINT e[3];
  if (n == 4 && face->points) {
    // In 64 bits: outline points may lie anywhere in the 32-bit range.
    const QVL_POINT* p = face->points;
    // e[0] and e[2] are the ends of one axis and e[1] an end of the other. For points (40,50),
    // (80,50), (50,90) and (70,90) the midpoints are (60,50) and (60,90), which gives ends (27,60)
    // and (93,60) and the far end (60,138).
    const int64_t x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y;
    const int64_t ex = (x0 + x1) / 2, ey = (y0 + y1) / 2;
    const int64_t mx = (int64_t{p[2].x} + p[3].x) / 2, my = (int64_t{p[2].y} + p[3].y) / 2;
    const int64_t dx = mx - ex, dy = my - ey, qx = dx / 4, qy = dy / 4;
    e[0] = point32(x0 + qx + (x0 - x1) / 3, y0 + qy + (y0 - y1) / 3);
    e[1] = point32(static_cast<int64_t>(mx + 1.2 * dx), static_cast<int64_t>(my + 1.2 * dy));
    e[2] = point32(x1 + qx + (x1 - x0) / 3, y1 + qy + (y1 - y0) / 3);
  } else {
    // In 64 bits: a host rectangle may span the whole 32-bit range.
    const int64_t l = f.left, t = f.top, r = f.right, b = f.bottom;
    const int64_t roll = face->roll;
    // These rolls mean an upright or upside-down face, so the long axis is vertical. A 100 by 100
    // rectangle at the origin gives (10,50), (50,120) and (90,50): centre (50,50), semi-axes 40
    // and 70.
    if (roll < 46 || roll > 315 || (roll >= 136 && roll <= 224)) {
      e[0] = point32(l + (r - l) / 10, (t + b) / 2);
      e[1] = point32((l + r) / 2, b + (b - t) / 5);
      e[2] = point32(r - (r - l) / 10, (t + b) / 2);
    } else {
      // The same shape turned by a quarter, with its long axis horizontal.
      e[0] = point32((l + r) / 2, b - (b - t) / 10);
      e[1] = point32(r + (r - l) / 5, (t + b) / 2);
      e[2] = point32((l + r) / 2, t + (b - t) / 10);
    }
  }
  qfvideomskd_FillEllipse(prior, e, 200);
  return VMSKD_OK;
}

// Soft fill of the crown: a half disc above the face whose pixels take the foreground colour
// likelihood, so hair-coloured skin at the forehead is kept softly.
int32_t headTopFill(MHandle h, const VmskdImage* crop, const VmskdFace* face, VmskdPlane* out) {
  const int64_t W = crop->width, H = crop->height;
  PlanePtr disc(h, W, H, 8, 1);
  if (!disc) return VMSKD_ERR_MEMORY;
  const QVL_RECT& f = face->rect;
  const QVL_POINT* p = face->points;
  int64_t cx = 0, cy = 0, R = 0;
  auto dist = [](const QVL_POINT& a, const QVL_POINT& b) {
    // Widened before subtracting, since the difference of two 32-bit coordinates may not fit in 32
    // bits.
    const float dx = static_cast<float>(int64_t{a.x} - b.x), dy = static_cast<float>(int64_t{a.y} - b.y);
    return FSQRT(dx * dx + dy * dy);
  };
  const int64_t roll = face->roll;
  if (face->count <= 0 || !p) {
    const int64_t l = f.left, t = f.top, r = f.right, b = f.bottom, w = r - l, ht = b - t;
    // Without points the radius comes from the rectangle: 100 by 120 gives 0.22 * 220, cut to 48.
    // The centre then lies 0.4 of the way in from the side that the roll makes the top of the
    // head.
    R = static_cast<int64_t>(0.22 * static_cast<double>(w + ht));
    if (roll >= 45 && roll <= 134) cx = static_cast<int64_t>(l + 0.4 * w), cy = (t + b) / 2;
    else if (roll >= 135 && roll <= 224) cx = (l + r) / 2, cy = static_cast<int64_t>(b - 0.4 * ht);
    else if (roll >= 225 && roll <= 315) cx = static_cast<int64_t>(r - 0.4 * w), cy = (t + b) / 2;
    else cx = (l + r) / 2, cy = static_cast<int64_t>(t + 0.4 * ht);
  } else if (face->count == 95) {
    // These are the points from which qfvideomskd_FaceinfoAdjust derives the roll, and the 16 and
    // 4 point branches use their counterparts. A positive count other than 95, 16 or 4 leaves R at
    // 0, so nothing is filled.
    cx = (int64_t{p[39].x} + p[45].x + p[51].x + p[57].x) / 4;
    cy = (int64_t{p[39].y} + p[45].y + p[51].y + p[57].y) / 4;
    R = static_cast<int64_t>(0.6f * dist(p[18], p[0]));
  } else if (face->count == 16) {
    cx = (int64_t{p[0].x} + p[3].x + p[4].x + p[7].x) / 4;
    cy = (int64_t{p[0].y} + p[3].y + p[4].y + p[7].y) / 4;
    R = static_cast<int64_t>(0.65f * dist(p[13], p[12]));
  } else if (face->count == 4) {
    cx = (int64_t{p[0].x} + p[1].x) / 2;
    cy = (int64_t{p[0].y} + p[1].y) / 2;
    R = static_cast<int64_t>(0.8f * dist(p[1], p[0]));
  }
  int64_t x0, x1, y0, y1;
  // Only the half of the disc's box on the crown side is used, and only for rolls within about 15
  // degrees of a quarter turn. At a roll of 40 the matte is left as it is and the call still
  // succeeds.
  if (roll < 15 || roll > 345) x0 = cx - R, x1 = cx + R, y0 = cy - R, y1 = cy;
  else if (roll >= 76 && roll <= 104) x0 = cx - R, x1 = cx, y0 = cy - R, y1 = cy + R;
  else if (roll >= 166 && roll <= 194) x0 = cx - R, x1 = cx + R, y0 = cy, y1 = cy + R;
  else if (roll >= 256 && roll <= 284) x0 = cx, x1 = cx + R, y0 = cy - R, y1 = cy + R;
  else return VMSKD_OK;
  x0 = std::max<int64_t>(0, x0), y0 = std::max<int64_t>(0, y0);
  x1 = std::min(W, x1), y1 = std::min(H, y1);
  if (R <= 0 || x0 >= x1 || y0 >= y1) return VMSKD_OK;
  // Squares in 128 bits: from points at the 32-bit limits R passes 3e9 and R * R passes 64 bits.
  using i128 = __int128;
  const i128 R2 = i128{R} * R;
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x)
      if (i128{x - cx} * (x - cx) + i128{y - cy} * (y - cy) <= R2) disc->rows[y][x] = 255;
  VmskdHist3 fh{4, 16, 16, 0, nullptr}, bh{4, 16, 16, 0, nullptr};
  int32_t rc = qfvideomskd_HistCreate(h, &fh);
  if (rc == VMSKD_OK) rc = qfvideomskd_HistCreate(h, &bh);
  // The histograms are taken from the matte before the loop below changes it, so filled pixels do
  // not feed back into the likelihood.
  if (rc == VMSKD_OK) rc = qfvideomskd_Hist_YUYV_TriLinear(crop, out, 255, 0, &fh, &bh);
  const int64_t peak = fh.total;
  // The test also protects the division by peak below.
  if (rc == VMSKD_OK && peak > 0) {
    for (int64_t y = y0; y < y1; ++y) {
      const uint8_t* row = crop->plane[0] + y * crop->pitch[0];
      // Two YUYV pixels share one U and one V, so the walk starts on an even column and takes
      // whole pairs that fit in the row. A pixel added on the left by this rounding is still held
      // back by the disc test.
      for (int64_t x = x0 & ~int64_t{1}; x + 1 < x1 + 1 && x + 1 < W; x += 2) {
        uint8_t* o = out->rows[y] + x;
        const uint8_t* d = disc->rows[y] + x;
        if (!((o[0] < 255 || o[1] < 255) && (d[0] == 255 || d[1] == 255))) continue;
        const uint8_t* q = row + 2 * x;
        for (int j = 0; j < 2; ++j) {
          // Pixels that are already full foreground keep their value; the others in the disc are
          // overwritten.
          if (d[j] != 255 || o[j] == 255) continue;
          // The bin order is Y, U, V with 4, 16 and 16 bins, V running fastest. Y = 130, U = 110,
          // V = 150 gives bins 2, 6 and 9, hence index (2 * 16 + 6) * 16 + 9 = 617.
          const int64_t count = fh.counts[((q[2 * j] >> 6) * 16 + (q[1] >> 4)) * 16 + (q[3] >> 4)];
          o[j] = static_cast<uint8_t>(std::min<int64_t>(255, count * 255 / peak));
        }
      }
    }
  }
  // Errors from creating or filling the histograms fall through to here instead of returning, so
  // the buffers are released on those paths too.
  qfvideomskd_HistRelease(h, &fh);
  qfvideomskd_HistRelease(h, &bh);
  return rc;
}

namespace {

// Initial region of a video crop (video flag 1) and its two-class histogram, foreground 255
// and background 0.
int32_t _InitFaceRgnAndHist(MHandle h, const VmskdImage* crop, const VmskdFace* face, VmskdHist2* hist,
                            VmskdPlane** region) {
  *region = qfvideomskd_CreateImg(h, crop->width, crop->height, 8, 1);
  // The caller owns *region from here on, even when a later step fails, and must release it along
  // with the histogram buffers.
  if (!*region) return VMSKD_ERR_MEMORY;
  int32_t rc = qfvideomskd_Init_Face_Rgn(h, crop, face, *region, 1);
  if (rc != VMSKD_OK) return rc;
  return qfvideomskd_GetHistgram(h, crop, *region, 255, 0, hist);
}

}  // namespace

}  // namespace nce::vmskd

extern "C" {

// Needs out at the crop's size, and points whenever the face has a positive count. The output
// buffer doubles as working storage for region, trimap and matte, so after an error past the
// checks it holds an intermediate state.
int32_t qfvideomskd_Facematting_Img(MHandle h, const VmskdImage* crop, const VmskdFace* face, VmskdPlane* out,
                                    int64_t videoFlag) {
  if (!crop || !face || !out || !out->data) return VMSKD_ERR_NULL;
  if (out->width != crop->width || out->height != crop->height) return VMSKD_ERR_VALUE;
  if (face->count > 0 && !face->points) return VMSKD_ERR_VALUE;
  std::memset(out->data, 0, static_cast<size_t>(out->size));
  const int64_t W = crop->width, H = crop->height;
  PlanePtr i32(h, W, H, 32, 1), prior(h, W, H, 8, 1);
  if (!i32 || !prior) return VMSKD_ERR_MEMORY;
  int32_t rc = buildPriorMap(face, prior.get());
  if (rc != VMSKD_OK) return rc;
  // Only the region step gets the YUV copy of a BGR crop; the cut below still works on the
  // original pixels.
  if (crop->format == VMSKD_FMT_BGR) {
    ImagePtr yuv(h);
    if ((rc = qfvideomskd_ImgCreate(h, yuv.get(), VMSKD_FMT_YUV, W, H)) != VMSKD_OK) return rc;
    qfvideomskd_BGRIMG2YUV(crop->plane[0], crop->pitch[0], yuv->plane[0], yuv->pitch[0], static_cast<uint32_t>(W),
                           static_cast<uint32_t>(H));
    rc = qfvideomskd_Init_Face_Rgn(h, yuv.get(), face, out, videoFlag);
  } else {
    rc = qfvideomskd_Init_Face_Rgn(h, crop, face, out, videoFlag);
  }
  if (rc != VMSKD_OK) return rc;
  // Region pixels at 255 win and all others take the prior, so the cut receives certain foreground
  // on top of the prior's graded guesses.
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x)
      if (out->rows[y][x] != 255) out->rows[y][x] = prior->rows[y][x];
  qfvideomskd_Set_Foreground(1);
  if ((rc = qfvideomskd_Grabcuts_Img(h, crop, out, out)) != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_SmoothBinaryImg(h, out, 2, 1, 100, 130)) != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_Region_Filter(h, out, 1, pointType(face->count), face)) != VMSKD_OK) return rc;
  // The filling works on a 32-bit plane, hence the conversion there and back around it.
  qfvideomskd_U1to_I32(out, i32.get());
  if ((rc = qfvideomskd_Region_Filling(h, i32.get(), 0)) != VMSKD_OK) return rc;
  qfvideomskd_I32to_U1(i32.get(), out);
  // headTopFill reads the crop as packed YUYV pairs, so other formats must not reach it. It runs
  // after the filling, whose result it samples, and before the closing, which then covers the new
  // pixels too.
  if (videoFlag == 0 && crop->format == VMSKD_FMT_YUYV && (rc = headTopFill(h, crop, face, out)) != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_CloseOperation3(h, out, 1)) != VMSKD_OK) return rc;
  if (videoFlag == 0) {
    if ((rc = qfvideomskd_Erosion_cross(h, out, 2)) != VMSKD_OK) return rc;
    if ((rc = qfvideomskd_AverageFilter_Fast(h, out, 4)) != VMSKD_OK) return rc;
  }
  return VMSKD_OK;
}

// With a prior, the track histogram is mandatory and must match the crop's bins; without one,
// track is ignored and the crop alone supplies region and colours.
int32_t qfvideomskd_FaceMatting_video(MHandle h, const VmskdImage* crop, const VmskdFace* face, const VmskdPlane* prior,
                                      const VmskdHist2* track, VmskdPlane* out) {
  if (!crop || !face || !out || !out->data) return VMSKD_ERR_NULL;
  if (face->count > 0 && !face->points) return VMSKD_ERR_VALUE;
  if (out->width != crop->width || out->height != crop->height) return VMSKD_ERR_VALUE;
  // The output is cleared first: a prior that shares its buffer is read from a copy.
  // (A prior of another size is refused below either way.)
  const bool priorIsOut =
      prior && prior->data == out->data && prior->rows && prior->width == out->width && prior->height == out->height;
  PlanePtr priorCopy(h, priorIsOut ? qfvideomskd_CreateImg(h, out->width, out->height, 8, 1) : nullptr);
  if (priorIsOut) {
    if (!priorCopy) return VMSKD_ERR_MEMORY;
    for (int64_t y = 0; y < out->height; ++y)
      std::memcpy(priorCopy->rows[y], prior->rows[y], static_cast<size_t>(out->width));
    prior = priorCopy.get();
  }
  std::memset(out->data, 0, static_cast<size_t>(out->size));
  const int64_t W = crop->width, H = crop->height;
  PlanePtr i32(h, W, H, 32, 1);
  if (!i32) return VMSKD_ERR_MEMORY;
  qfvideomskd_Set_Foreground(1);
  // Bins per channel; the counters hold n cubed cells, 4096 for BGR and 32768 otherwise.
  const int64_t n = crop->format == VMSKD_FMT_BGR ? 16 : 32;
  VmskdHist2 own{n, 0, 0, nullptr, nullptr};
  VmskdPlane* regionRaw = nullptr;
  // Frees the histogram buffers and the region on every later return. It keeps the addresses of
  // own and regionRaw, not their contents, because both are filled only afterwards.
  struct Cleanup {
    MHandle h;
    VmskdHist2* hist;
    VmskdPlane** region;
    ~Cleanup() {
      MMemFree(h, hist->fgCounts);
      MMemFree(h, hist->bgCounts);
      qfvideomskd_ReleaseImg(h, region);
    }
  } cleanup{h, &own, &regionRaw};
  PlanePtr trimap(h, W, H, 8, 1);
  if (!trimap) return VMSKD_ERR_MEMORY;
  int32_t rc;
  if (prior) {
    if (prior->width != W || prior->height != H) return VMSKD_ERR_VALUE;
    // The track's counters must have this crop's bin count, or they would be read out of range.
    if (!track || !track->fgCounts || !track->bgCounts || track->bins != n) return VMSKD_ERR_VALUE;
    // The band step rewrites its plane in place, so it gets a copy and the caller's prior stays
    // unchanged.
    for (int64_t y = 0; y < H; ++y) std::memcpy(trimap->rows[y], prior->rows[y], static_cast<size_t>(W));
    if ((rc = qfvideomskd__BandWidth3(h, trimap.get())) != VMSKD_OK) return rc;
    // On this path the fresh region only feeds the histogram; the trimap already comes from the
    // prior.
    if ((rc = _InitFaceRgnAndHist(h, crop, face, &own, &regionRaw)) != VMSKD_OK) return rc;
    const int64_t cells = n * n * n;
    // Background counts are replaced by the track's, while foreground counts add up. A bin with 3
    // foreground and 5 background here and 10 and 8 in the track ends at 13 and 8. The totals
    // below follow the same rule so that they stay in step with the bins.
    for (int64_t k = 0; k < cells; ++k) {
      own.bgCounts[k] = track->bgCounts[k];
      own.fgCounts[k] += track->fgCounts[k];
    }
    own.fgTotal += track->fgTotal;
    own.bgTotal = track->bgTotal;
  } else {
    // The region has to exist before it can be copied, and the histogram is taken from it before
    // the copy is narrowed to a band.
    if ((rc = _InitFaceRgnAndHist(h, crop, face, &own, &regionRaw)) != VMSKD_OK) return rc;
    for (int64_t y = 0; y < H; ++y) std::memcpy(trimap->rows[y], regionRaw->rows[y], static_cast<size_t>(W));
    if ((rc = qfvideomskd__BandWidth3(h, trimap.get())) != VMSKD_OK) return rc;
  }
  if ((rc = qfvideomskd_Grabcuts_video(h, crop, trimap.get(), &own, out)) != VMSKD_OK) return rc;
  return qfvideomskd_Region_Filter(h, out, 2, pointType(face->count), face);
}

}  // extern "C"
