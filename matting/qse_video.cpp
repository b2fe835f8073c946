// Video form of the skin extractor: per-face tracks (colour histograms, previous rectangle,
// held mask) carried across frames, a prior warped from the last frame, hold-or-replace
// against flicker, and a temporal blend of the output.
#include <algorithm>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "matting/qse_internal.h"
#include "matting/qse_state.h"
#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"

using namespace nce::vmskd;

namespace {

// Carries a skin mask from frame to frame so that it follows the faces without flicker. The entry
// point shrinks the frame to a work image, pairs its faces with the handle's track slots, and has
// the per-face worker fill one mask per face. Those masks are merged into the prior for the next
// frame, held or replaced slot by slot, and joined into the output, which is then blended with the
// previous one. Slots must be matched and re-indexed before the worker runs, because it uses a
// face's index as its slot number. Rectangles and bounds are stored in mask scale and converted to
// work scale when read.
int64_t absv(int64_t v) { return v < 0 ? -v : v; }

// Per-face worker on the work image (one face: matting; several: colour seeds).
int32_t QSE_ProcessFaces(QseHandle* h, const VmskdFaceList* faces, const VmskdImage* work, int64_t first,
                         int64_t last, VmskdMask* faceMasks) {
  MHandle hm = h->hMemMgr;
  const int64_t workW = work->width, workH = work->height;
  for (int64_t i = first; i <= last; ++i) {
    VmskdMask* fm = &faceMasks[i];
    if (!fm->data) return VMSKD_ERR_NULL;
    const QVL_RECT& r = faces->rects[i];
    const int64_t roll = faces->rolls ? faces->rolls[i] : 0;  // a list without rolls holds upright faces
    // With several faces the mask comes from colour alone, so the crop, prior and histogram steps
    // below run for a single face only.
    if (h->multiFace) {
      const int32_t rc = QSE_FaceMaskByColour(h, r, roll, i, work, fm);
      if (rc != VMSKD_OK) return rc;
      continue;
    }
    if (!(r.left < r.right && r.top < r.bottom)) return VMSKD_ERR_VALUE;
    // A and B are the crop margins on the two sides of the face. They start equal and shift toward
    // the side where the tracked skin lies, with A + B staying 1/3.
    float A = 1.0f / 6, B = 1.0f / 6;
    const VmskdMask& pm = h->prevMerged;
    if (pm.data && pm.width > 0) {
      // trackBound was measured on a mask as wide as prevMerged, so k brings it to work scale
      // before it is compared with r.
      const float k = static_cast<float>(workW) / static_cast<float>(pm.width);
      const float bl = static_cast<int64_t>(h->trackBound.left * k), bt = static_cast<int64_t>(h->trackBound.top * k);
      const float br = static_cast<int64_t>(h->trackBound.right * k), bb = static_cast<int64_t>(h->trackBound.bottom * k);
      float s;
      // The roll picks the axis and sign of the shift. Sums of opposite edges stand for twice the
      // centre: a face at 60..120 against a bound summing to 174 gives (180 - 174) / 60 = 0.1, so
      // A is about 0.267 and B about 0.067.
      if (roll >= 45 && roll <= 134) s = ((bt + bb) - (r.top + r.bottom)) / static_cast<float>(r.bottom - r.top);
      else if (roll >= 135 && roll <= 224) s = ((bl + br) - (r.left + r.right)) / static_cast<float>(r.right - r.left);
      else if (roll >= 225 && roll <= 315) s = ((r.top + r.bottom) - (bt + bb)) / static_cast<float>(r.bottom - r.top);
      else s = ((r.left + r.right) - (bl + br)) / static_cast<float>(r.right - r.left);
      // The clamp keeps both margins between 0 and 1/3; a larger shift would make one of them
      // negative.
      s = std::clamp(s, -1.0f / 6, 1.0f / 6);
      A = 1.0f / 6 + s, B = 1.0f / 6 - s;
    }
    const int64_t s0 = (roll < 46 || roll > 314 || (roll >= 135 && roll <= 225)) ? r.right - r.left : r.bottom - r.top;
    if (s0 < 1) return VMSKD_ERR_DEGENERATE_FACE;
    QVL_RECT crop;
    QSE_GetFaceCropRect(r, roll, workW, workH, 20, &crop, 1, A, B);
    int64_t cw = crop.right - crop.left, ch = crop.bottom - crop.top;
    // The rolled size only feeds the area term of the zoom below; the crop rectangle itself is not
    // changed.
    if (roll >= 20 && roll <= 340) qfvideomskd_GetRolledSize(cw, ch, roll, &cw, &ch);
    // The zoom is the largest of three demands, capped at s0 / 50 and never below 1. For s0 = 200,
    // a 400 x 400 crop and a work image twice the mask's width, the demands are 1.41, 3.70 and 2,
    // the cap is 4, and z = 3.70 leaves the face about 54 pixels across.
    const float z = std::max(1.0f, std::min(static_cast<float>(s0 / 50.0),
                                            std::max({FSQRT(static_cast<float>(cw * ch) / 80000.0f),
                                                      static_cast<float>(s0 / 54.0),
                                                      static_cast<float>(workW) / static_cast<float>(fm->width)})));
    ImagePtr zc(hm);
    int32_t rc = QSE_CropAndZoom(hm, work, &crop, zc.get(), z);
    if (rc != VMSKD_OK) return rc;
    const int64_t zw = zc->width, zh = zc->height;
    if (zw < 5 || zh < 5) {
      // Too small to band or cut: the face mask stays empty, and a face without a matte is not
      // valid, so the slot's counts and rectangle of an earlier frame do not carry on.
      if (i < QSE_MAX_TRACKS) QSE_ReleaseTrack(h, static_cast<int>(i));
      continue;
    }
    PlanePtr result(hm, zw, zh, 8, 1), prior(hm, zw, zh, 8, 1);
    if (!result || !prior) return VMSKD_ERR_MEMORY;
    // Work pixels per mask pixel, taken from the widths and used for both axes.
    const float toMask = static_cast<float>(workW) / static_cast<float>(fm->width);
    QVL_RECT fMask;
    qfvideomskd_TransformRect(&r, &fMask, fm->width, fm->height, 0, 0, toMask);
    VmskdFace face{};
    qfvideomskd_TransformRect(&r, &face.rect, zw, zh, crop.left, crop.top, z);
    face.roll = roll;
    // Colour counts per channel of this crop's layout (0: a layout without counts).
    const int64_t cropBins =
        zc->format == VMSKD_FMT_BGR ? 16 : (zc->format == VMSKD_FMT_YUYV || zc->format == VMSKD_FMT_YUV ? 32 : 0);
    // A track's counts of another layout (the stream changed format) cannot steer this crop: it
    // is matted afresh and the counts restart.
    const bool tracked = h->valid[i] && h->fgCounts[i] && h->bins[i] == cropBins && h->hasPrevRect[i] && pm.data;
    if (tracked) {
      // k is this mask's width over the previous mask's, so dividing by it puts the current face
      // centre in the scale of prevRect.
      const float k = static_cast<float>(fm->width) / static_cast<float>(pm.width);
      QVL_RECT pc;
      qfvideomskd_TransformRect(&crop, &pc, pm.width, pm.height, 0, 0, static_cast<float>(workW) / pm.width);
      const QVL_RECT& q = h->prevRect[i];
      // The prior is shifted by two thirds of the movement of the face centre: from 40 to 46 gives
      // 2 * 6 / 3 = 4 mask pixels.
      int64_t ox = (2 * static_cast<int64_t>((fMask.left + fMask.right) / (2 * k) - (q.left + q.right) / 2)) / 3;
      int64_t oy = (2 * static_cast<int64_t>((fMask.top + fMask.bottom) / (2 * k) - (q.top + q.bottom) / 2)) / 3;
      const float step = static_cast<float>(pc.right - pc.left) / static_cast<float>(zw);
      ox = std::min(ox, static_cast<int64_t>(10 * step));
      oy = std::min(oy, static_cast<int64_t>(10 * step));
      // Previous-mask pixels per crop pixel in 16-bit fixed point. A step of 0.5 becomes 32768, so
      // crop column 3 reads 98304 >> 16 = 1 column into the window.
      const int64_t step16 = static_cast<int64_t>(step * 65536);
      // Shifted coordinates can leave the previous mask; they are pulled back to its nearest edge
      // pixel so the read stays in bounds.
      auto fit = [](int64_t v, int64_t size) { return v >= size ? (size <= 1 ? 0 : size - 1) : (v < 1 ? 0 : v); };
      for (int64_t j = 0; j < zh; ++j) {
        const int64_t sy = fit(pc.top + ((j * step16) >> 16) - oy, pm.height);
        for (int64_t c = 0; c < zw; ++c) {
          const int64_t sx = fit(pc.left + ((c * step16) >> 16) - ox, pm.width);
          // Subtracting the offset looks back to where the skin was before the face moved. The
          // soft mask is hardened to 0 or 255 at this point.
          prior->rows[j][c] = pm.data[sy * pm.pitch + sx] > 120 ? 255 : 0;
        }
      }
      // The matting callback is a plain function pointer, so its lambda cannot capture and
      // everything it needs travels in this record. The count pointers in track still belong to
      // the slot, and prior is the same plane that qseTrackedRounds rewrites between rounds.
      struct Ctx {
        MHandle hm;
        VmskdImage* crop;
        const VmskdFace* face;
        const VmskdPlane* prior;
        VmskdHist2 track;
      } ctx{hm, zc.get(), &face, prior.get(), {h->bins[i], h->fgTotal[i], h->bgTotal[i], h->fgCounts[i], h->bgCounts[i]}};
      auto matte = [](void* p, VmskdPlane* res) {
        Ctx* c = static_cast<Ctx*>(p);
        return qfvideomskd_FaceMatting_video(c->hm, c->crop, c->face, c->prior, &c->track, res);
      };
      int rounds = 0;
      if ((rc = qseTrackedRounds(prior.get(), result.get(), matte, &ctx, &rounds)) != VMSKD_OK) return rc;
    } else if ((rc = qfvideomskd_Facematting_Img(hm, zc.get(), &face, result.get(), 1)) != VMSKD_OK) {
      return rc;
    }
    QVL_RECT cm;
    qfvideomskd_TransformRect(&crop, &cm, fm->width, fm->height, 0, 0, toMask);
    fm->left = cm.left, fm->top = cm.top, fm->right = cm.right, fm->bottom = cm.bottom;
    const bool ok = faceMaskValid(result->data, result->pitch, zw, zh, face.rect, roll);
    // A matte that fails the check gives up its slot, so the next frame starts that face without
    // old counts. The paste into the face mask below does not depend on ok.
    if (i < QSE_MAX_TRACKS) {
      h->valid[i] = ok;
      h->anyValid |= ok;
      if (!ok) QSE_ReleaseTrack(h, static_cast<int>(i));
    }
    if (ok && i < QSE_MAX_TRACKS) {
      const int64_t n = cropBins;
      if (n == 0) return VMSKD_ERR_FORMAT;
      // Each histogram has n * n * n cells: 4096 for 16 bins, 32768 for 32.
      VmskdHist3 fh{n, n, n, 0, nullptr}, bh{n, n, n, 0, nullptr};
      if ((rc = qfvideomskd_HistCreate(hm, &fh)) != VMSKD_OK) return rc;
      if ((rc = qfvideomskd_HistCreate(hm, &bh)) != VMSKD_OK) {
        // These records do not free themselves, so the first histogram has to be released by hand
        // when the second cannot be made.
        qfvideomskd_HistRelease(hm, &fh);
        return rc;
      }
      qfvideomskd_CalcHistogram(zc.get(), result.get(), 255, 0, &fh, &bh);
      // Old counters decay by 7/8 into the new ones, only when they have the same bins.
      if (h->fgCounts[i] && h->bins[i] == n) {
        // An old count of 80 with 12 new pixels becomes 12 + ((80 * 7) >> 3) = 82, so recent
        // frames weigh more and old colours fade out.
        for (int64_t k = 0; k < n * n * n; ++k) {
          fh.counts[k] += (h->fgCounts[i][k] * 7) >> 3;
          bh.counts[k] += (h->bgCounts[i][k] * 7) >> 3;
        }
        fh.total += (h->fgTotal[i] * 7) >> 3;
        bh.total += (h->bgTotal[i] * 7) >> 3;
      }
      // The old counters are freed only after the decay has read them; the slot then owns the new
      // arrays.
      MMemFree(hm, h->fgCounts[i]);
      MMemFree(hm, h->bgCounts[i]);
      h->fgCounts[i] = fh.counts, h->bgCounts[i] = bh.counts;
      h->fgTotal[i] = fh.total, h->bgTotal[i] = bh.total, h->bins[i] = n;
    }
    const int64_t wCrop = cm.right - cm.left;
    if (wCrop <= 0) continue;
    const float ratio = static_cast<float>(wCrop) / static_cast<float>(zw);
    // Crop pixels per mask pixel in 10-bit fixed point, taken from the width and used for rows
    // too. A 100-pixel crop pasted 50 wide gives a step of 2048, so mask offset 3 reads crop pixel
    // 6.
    const int64_t step = static_cast<int64_t>(1024.0f / ratio);
    const int64_t r0 = clampCoord(cm.top, fm->height), r1 = std::min<int64_t>(fm->height, cm.bottom);
    const int64_t c0 = clampCoord(cm.left, fm->width), c1 = std::min<int64_t>(fm->width, cm.right);
    for (int64_t j = r0; j < r1; ++j) {
      const int64_t sy = ((j - r0) * step) >> 10;
      if (sy >= zh) break;
      for (int64_t c = c0; c < c1; ++c) {
        const int64_t sx = ((c - c0) * step) >> 10;
        if (sx >= zw) continue;
        uint8_t& d = fm->data[j * fm->pitch + c];
        d = std::max(d, result->rows[sy][sx]);
      }
    }
  }
  return VMSKD_OK;
}

}  // namespace

namespace nce::vmskd {

void* _DealFace_Thread(void* block) {
  auto* w = static_cast<int64_t*>(block);
  if (!w) return nullptr;
  auto* h = reinterpret_cast<QseHandle*>(w[1]);
  const auto* faces = reinterpret_cast<const VmskdFaceList*>(w[2]);
  auto* masks = reinterpret_cast<VmskdMask*>(w[3]);
  const auto* work = reinterpret_cast<const VmskdImage*>(w[4]);
  const int64_t first = w[5], last = w[6];
  // Word 0 is not read, since the worker takes its memory manager from the handle. The outcome
  // goes to word 7 because the thread's return value is always null; a null block has nowhere to
  // store a code.
  if (!h || !faces || !masks || !work || !faces->rects) {
    w[7] = VMSKD_ERR_NULL;
  } else if (faces->count > QSE_MAX_TRACKS) {
    w[7] = VMSKD_ERR_FACE_COUNT;  // the worker keeps per-face state in the 20 slots
  } else if (first < 0 || first > last || last >= faces->count) {
    w[7] = VMSKD_ERR_VALUE;
  } else {
    w[7] = QSE_ProcessFaces(h, faces, work, first, last, masks);
  }
  return nullptr;
}

// Each round's result becomes the prior of the next, so ctx must refer to this same prior plane.
// The caller's original prior is overwritten even when one round is enough, and rounds also counts
// a round that failed.
int32_t qseTrackedRounds(VmskdPlane* prior, VmskdPlane* result, QseMatteRound matte, void* ctx, int* rounds) {
  const int64_t W = result->width, H = result->height;
  *rounds = 0;
  while (*rounds < 3) {
    std::memset(result->data, 0, static_cast<size_t>(result->size));
    const int32_t rc = matte(ctx, result);
    ++*rounds;
    if (rc != VMSKD_OK) return rc;
    // D sums the pixel differences and E counts full pixels. With E = 1000 the limit is 30000, so
    // D = 45000 asks for another round and D = 20000 stops. Without full pixels any difference
    // goes on, up to the third round.
    int64_t D = 0, E = 0;
    for (int64_t j = 0; j < H; ++j)
      for (int64_t c = 0; c < W; ++c) {
        D += absv(int64_t{result->rows[j][c]} - prior->rows[j][c]);
        E += result->rows[j][c] == 255;
      }
    // Copied row by row over the width only, so the two planes need not share a pitch.
    for (int64_t j = 0; j < H; ++j) std::memcpy(prior->rows[j], result->rows[j], static_cast<size_t>(W));
    if (!(D > 30 * E)) break;
  }
  return VMSKD_OK;
}

int32_t qseMatchSlots(const QseHandle* h, const VmskdFaceList* wl, int64_t count, int64_t workW, int64_t workH,
                      int* match) {
  // All QSE_MAX_TRACKS entries are written whatever count is, so the caller's array must have that
  // many.
  std::fill(match, match + QSE_MAX_TRACKS, -1);
  if (!h->prevMerged.data) return VMSKD_OK;
  const VmskdMask& pm = h->prevMerged;
  if (pm.width < 1 || pm.height < 1) return VMSKD_ERR_VALUE;
  QVL_RECT scaled[QSE_MAX_TRACKS];
  // Previous rectangles are in mask scale and the new faces in work scale. With a 320-wide work
  // image and a 160-wide mask kx is 512, and a left edge of 30 becomes 60.
  const int64_t kx = (workW << 8) / pm.width, ky = (workH << 8) / pm.height;
  for (int s = 0; s < QSE_MAX_TRACKS; ++s) {
    const QVL_RECT& q = h->prevRect[s];
    scaled[s] = QVL_RECT{static_cast<int32_t>((q.left * kx) >> 8), static_cast<int32_t>((q.top * ky) >> 8),
                         static_cast<int32_t>((q.right * kx) >> 8), static_cast<int32_t>((q.bottom * ky) >> 8)};
  }
  bool taken[QSE_MAX_TRACKS] = {};
  for (int64_t i = 0; i < count && i < QSE_MAX_TRACKS; ++i) {
    const QVL_RECT& r = wl->rects[i];
    int best = -1;
    int64_t bestD = 100000;
    // The scan stops at the first slot without a previous rectangle. On equal distance the lower
    // slot wins, and a total edge distance of 100000 or more matches nothing.
    for (int s = static_cast<int>(i); s < QSE_MAX_TRACKS && h->hasPrevRect[s]; ++s) {
      if (taken[s]) continue;
      const QVL_RECT& q = scaled[s];
      const int64_t d = absv(r.left - q.left) + absv(r.top - q.top) + absv(r.right - q.right) + absv(r.bottom - q.bottom);
      if (d < bestD) bestD = d, best = s;
    }
    if (best < 0) continue;
    const QVL_RECT& q = scaled[best];
    const int64_t dx = (r.left + r.right) / 2 - (q.left + q.right) / 2, dy = (r.top + r.bottom) / 2 - (q.top + q.bottom) / 2;
    // The centre may move less than a third of width plus height. A 60 x 60 face allows 40: a move
    // of (30, 20) has root 36 and continues the track, while (30, 30) has root 42 and starts a new
    // one. The minimum keeps a huge square from wrapping in the 32-bit cast.
    if (int64_t{LSQRT(static_cast<uint32_t>(std::min<int64_t>(dx * dx + dy * dy, UINT32_MAX)))} <
        ((r.right - r.left) + (r.bottom - r.top)) / 3) {
      match[i] = best;
      taken[best] = true;
    }
  }
  return VMSKD_OK;
}

bool qseReplaceHeld(const VmskdMask* held, const VmskdMask* nw, const QVL_RECT& r, int64_t T, int64_t* S, int64_t* N,
                    VmskdMask* diff) {
  // The window is the face grown by half its size on each side and cut to the mask, so 40..80
  // becomes 20..100.
  const double w = r.right - r.left, ht = r.bottom - r.top;
  const int64_t wl0 = std::max<int64_t>(0, static_cast<int64_t>(r.left - 0.5 * w)),
                wt0 = std::max<int64_t>(0, static_cast<int64_t>(r.top - 0.5 * ht));
  const int64_t wr = std::min<int64_t>(nw->width, static_cast<int64_t>(r.right + 0.5 * w)),
                wb = std::min<int64_t>(nw->height, static_cast<int64_t>(r.bottom + 0.5 * ht));
  for (int64_t y = wt0; y < wb; ++y)
    for (int64_t x = wl0; x < wr; ++x) {
      // One window indexes both masks, so they must have equal sizes; the caller drops a held mask
      // of another size first.
      const int64_t a = held->data[y * held->pitch + x], b = nw->data[y * nw->pitch + x];
      *S += absv(a - b);
      *N += b >= 61;
    }
  qfvideomskd_MaskSub(nw, held, diff);
  // Each centre comes back as two 32-bit coordinates packed in one word. The shift takes the high
  // one and the cast the low one, and moved adds the distances on both axes.
  const int64_t d = qfvideomskd_MaskCenter(diff, 40), c = qfvideomskd_MaskCenter(held, 100);
  const int64_t moved = absv((d >> 32) - (c >> 32)) + absv(static_cast<int64_t>(static_cast<int32_t>(d)) - static_cast<int32_t>(c));
  // With T = 40 and N = 1000, a difference above 40000 replaces the held mask outright. Above
  // 13333 it does so only if the change is centred more than 10 pixels from the held mask's
  // centre.
  return *S > T * *N || (*S > (T * *N) / 3 && moved > 10);
}

}  // namespace nce::vmskd

namespace {

// Releases the per-face masks on every return path. The destructor visits all n entries, so the
// array must be zeroed before the first mask is created, and a mask handed to the handle must be
// blanked here or it would be freed while still in use.
struct FaceMasks {
  MHandle h;
  int64_t n;
  VmskdMask* m;
  ~FaceMasks() {
    for (int64_t i = 0; i < n && m; ++i) qfvideomskd_MskRelease(h, &m[i]);
    MMemFree(h, m);
  }
};

}  // namespace

extern "C" int32_t QSE_Video_SkinExtract(QseHandle* h, const VmskdImage* img, const VmskdFaceList* faces, VmskdMask* mask) {
  if (!h || !img || !faces || !mask || !faces->rects) return VMSKD_ERR_NULL;
  if (!qseFaceFormat(img->format)) return VMSKD_ERR_FORMAT;
  if (faces->count > QSE_MAX_TRACKS) return VMSKD_ERR_FACE_COUNT;
  // A frame without faces ends the tracks and is reported as an error, so the next face does not
  // continue an old one.
  if (faces->count < 1) {
    QSE_ResetTracks(h);
    return VMSKD_ERR_NO_FACE;
  }
  if (img->width < 1 || img->height < 1 || !img->plane[0] || !qseRowsFit(img)) return VMSKD_ERR_VALUE;
  if ((img->format == VMSKD_FMT_YUV420VU || img->format == VMSKD_FMT_YUV420LP) && !img->plane[1]) return VMSKD_ERR_NULL;
  MHandle hm = h->hMemMgr;
  const int64_t W = img->width, H = img->height, count = faces->count;
  h->multiFace = count >= 2;
  FaceListPtr list(hm);
  int32_t rc = qfvideomskd_FaceinfoCpy(hm, faces, list.get());
  if (rc != VMSKD_OK) return rc;
  qfvideomskd_FaceinfoAdjust(list.get(), W, H);
  // A record that holds the handle's own buffer, handed out on an earlier frame, is no caller's
  // buffer: that mask is sized afresh from this frame's faces.
  const bool caller = qseCallersBuffer(h, *mask);
  // Work image size. Several faces work at the mask's size; without a caller's buffer that
  // size comes from the own-mask rule first.
  int64_t workW, workH;
  if (h->multiFace) {
    int64_t mw = mask->width, mh = mask->height;
    if (!caller) {
      int64_t widest = 0;
      for (int64_t i = 0; i < count; ++i) widest = std::max<int64_t>(widest, list->rects[i].right - list->rects[i].left);
      // The scale aims at a widest face of about 70 pixels. A face 140 wide gives f = 2, so a 1280
      // x 720 frame works at 640 x 360; narrower faces leave the size alone.
      const float f = std::max(1.0f, static_cast<float>(widest) / 70.0f);
      mw = widest > 0 ? static_cast<int64_t>(W / f) : W, mh = widest > 0 ? static_cast<int64_t>(H / f) : H;
    }
    if (mw < 1 || mh < 1 || mw > W || mh > H) return VMSKD_ERR_CALLER_MASK;
    workW = mw, workH = mh;
  } else {
    // One face uses the smallest whole divisor that leaves at most 32768 pixels. For 640 x 480, f
    // = 3 gives 213 x 160 = 34080, still too many, and f = 4 gives 160 x 120.
    int64_t f = 1;
    while ((W / f) * (H / f) > 32768) ++f;
    workW = W / f, workH = H / f;
    // A frame one pixel across stops the search once the other side is divided to nothing.
    if (workW < 1 || workH < 1) return VMSKD_ERR_ZERO_SCALE;
  }
  ImagePtr small(hm), work(hm);
  if ((rc = qfvideomskd_ImgCreate(hm, small.get(), img->format, workW, workH)) != VMSKD_OK) return rc;
  if (h->multiFace) rc = qfvideomskd_ImgZoomOut_Simple(hm, img, small.get());
  else rc = qfvideomskd_ImgZoomOut_SimpleIntegr(hm, img, small.get(), W / workW, H / workH);
  if (rc != VMSKD_OK) return rc;
  FaceListPtr wl(hm);
  if ((rc = qfvideomskd_FaceinfoResize(hm, list.get(), wl.get(), static_cast<float>(W) / workW,
                                       static_cast<float>(H) / workH)) != VMSKD_OK)
    return rc;
  qfvideomskd_FaceinfoAdjust(wl.get(), workW, workH);
  // Angles do not change with scale, so the rolls are taken over from the full-size list.
  for (int64_t i = 0; i < count; ++i) wl->rolls[i] = list->rolls[i];
  // The colour path for several faces gets one fixed layout, while a single face keeps the
  // stream's format. That is why the worker has to compare bin counts after a format change.
  if ((rc = qfvideomskd_ImgCreate(hm, work.get(), h->multiFace ? uint64_t{VMSKD_FMT_YUV} : img->format, workW, workH)) != VMSKD_OK)
    return rc;
  if ((rc = qfvideomskd_ImgTrans(small.get(), work.get())) != VMSKD_OK) return rc;
  h->initialised = 1;
  // The first caller's buffer the handle takes is held to the image's scale; a later record of
  // another size is taken as given, unless it has no pixels or rows too short to write in.
  if (caller) {
    if (!h->callerMask) rc = qseCallerMaskCheck(img, mask);
    else if (mask->width < 1 || mask->height < 1 || mask->pitch < mask->width) rc = VMSKD_ERR_CALLER_MASK;
    if (rc != VMSKD_OK) return rc;
    h->callerMask = 1;
  } else if ((rc = qseSizeFromFaces(h, workW, workH, wl.get(), mask)) != VMSKD_OK) {
    return rc;
  }
  // Slots without a held mask are skipped when the output is joined, so old pixels in the buffer
  // would otherwise show through.
  std::memset(mask->data, 0, static_cast<size_t>(int64_t{mask->pitch} * mask->height));
  FaceMasks fms{hm, count, static_cast<VmskdMask*>(MMemAlloc(hm, static_cast<uint64_t>(count) * sizeof(VmskdMask)))};
  if (!fms.m) return VMSKD_ERR_MEMORY;
  std::memset(fms.m, 0, static_cast<size_t>(count) * sizeof(VmskdMask));
  for (int64_t i = 0; i < count; ++i)
    if ((rc = qfvideomskd_MskCreate(hm, &fms.m[i], mask->width, mask->height)) != VMSKD_OK) return rc;
  // Everything the steps after the faces need is made before the slots change: memory running
  // out there would leave the tracks advanced to a frame whose held masks, output and bound
  // were never made. The hold windows are in the face masks' own scale: one face is mapped by the
  // widths' ratio on both axes, several (worked at the mask's size) by each side's own ratio.
  FaceListPtr ml(hm);
  const float sx = static_cast<float>(W) / mask->width, sy = h->multiFace ? static_cast<float>(H) / mask->height : sx;
  if ((rc = qfvideomskd_FaceinfoResize(hm, list.get(), ml.get(), sx, sy)) != VMSKD_OK) return rc;
  qfvideomskd_FaceinfoAdjust(ml.get(), mask->width, mask->height);
  MaskPtr diff(hm), merged(hm), firstOutput(hm);
  if ((rc = qfvideomskd_MskCreate(hm, diff.get(), mask->width, mask->height)) != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_MskCreate(hm, merged.get(), mask->width, mask->height)) != VMSKD_OK) return rc;
  // The first output's copy is made whether or not one is stored now: a reset below drops it.
  if ((rc = qfvideomskd_MskCreate(hm, firstOutput.get(), mask->width, mask->height)) != VMSKD_OK) return rc;
  // Slot matching: face i looks at slots i.. for the nearest previous rectangle.
  int match[QSE_MAX_TRACKS];
  if ((rc = qseMatchSlots(h, wl.get(), count, workW, workH, match)) != VMSKD_OK) return rc;
  // From here on slot i belongs to face i, which the worker and the hold step both rely on.
  qseReindexSlots(h, match, count);
  if ((rc = QSE_ProcessFaces(h, wl.get(), work.get(), 0, count - 1, fms.m)) != VMSKD_OK) return rc;
  if (!h->anyValid) {
    QSE_ResetTracks(h);
  } else {
    VmskdMask& m0 = fms.m[0];
    qseCopyPixels(&m0, merged.get());
    merged->left = m0.left, merged->top = m0.top, merged->right = m0.right, merged->bottom = m0.bottom;
    for (int64_t i = 1; i < count; ++i) QSE_MaskMaxMerge(&fms.m[i], merged.get());
    // The worker has finished reading the old prior, so it can go now. The new one passes to the
    // handle, and the local record is blanked to keep it from being freed twice.
    qfvideomskd_MskRelease(hm, &h->prevMerged);
    h->prevMerged = *merged.get();
    *merged.get() = VmskdMask{};
    if (workW == 0 || workH == 0 || mask->width == 0 || mask->height == 0) return VMSKD_ERR_ZERO_SCALE;
    // The inverse of the scaling in qseMatchSlots: with a mask of 160 and a work width of 320, kx
    // is 128 and a left edge of 60 is stored as 30.
    const int64_t kx = (int64_t{mask->width} << 8) / workW, ky = (int64_t{mask->height} << 8) / workH;
    for (int64_t i = 0; i < count && i < QSE_MAX_TRACKS; ++i) {
      h->hasPrevRect[i] = h->valid[i] != 0;
      const QVL_RECT& r = wl->rects[i];
      h->prevRect[i] = QVL_RECT{static_cast<int32_t>((r.left * kx) >> 8), static_cast<int32_t>((r.top * ky) >> 8),
                                static_cast<int32_t>((r.right * kx) >> 8), static_cast<int32_t>((r.bottom * ky) >> 8)};
    }
  }
  // Hold or replace each face's held mask, over windows in the face masks' own scale.
  int64_t S = 0, N = 0;
  const int64_t T = h->multiFace ? 150 : 40;
  for (int64_t i = 0; i < count; ++i) {
    VmskdMask& held = h->held[i];
    VmskdMask& nw = fms.m[i];
    // Masks of different sizes cannot be compared pixel by pixel, so the held one is dropped and
    // the fresh one adopted just below.
    if (held.data && (held.width != nw.width || held.height != nw.height)) {
      qfvideomskd_MskRelease(hm, &held);
      held = VmskdMask{};
    }
    if (!held.data) {
      held = nw;
      nw = VmskdMask{};
      continue;
    }
    // S and N keep running from face to face, so earlier faces influence the decision for later
    // ones. A fresh mask that is not taken over is released with fms.
    if (qseReplaceHeld(&held, &nw, ml->rects[i], T, &S, &N, diff.get())) {
      qfvideomskd_MskRelease(hm, &held);
      held = nw;
      nw = VmskdMask{};
    }
  }
  // The output is built from the held masks rather than the fresh ones, so small frame-to-frame
  // changes do not reach it.
  for (int64_t i = 0; i < count; ++i) {
    if (!h->held[i].data) continue;
    if (i == 0) qseCopyPixels(&h->held[0], mask);
    else QSE_MaskMaxMerge(&h->held[i], mask);
  }
  VmskdMask& prev = h->prevOutput;
  // The first output is only stored. Later frames blend with it while size and pitch agree, since
  // the blend gets just a data pointer and relies on the mask's geometry. After a size change the
  // old copy is dropped, this frame goes out unblended, and the next one is stored again.
  if (!prev.data) {
    qseCopyPixels(mask, firstOutput.get());
    firstOutput->left = mask->left, firstOutput->top = mask->top, firstOutput->right = mask->right,
    firstOutput->bottom = mask->bottom;
    prev = *firstOutput.get();
    *firstOutput.get() = VmskdMask{};
  } else if (prev.width == mask->width && prev.height == mask->height && prev.pitch == mask->pitch) {
    QSE_BlendWithPrevMask(prev.data, mask);
  } else {
    qfvideomskd_MskRelease(hm, &prev);
    prev = VmskdMask{};
  }
  if (!h->held[0].data) return VMSKD_OK;
  // This bound steers the crop margins of the next single-face frame.
  return qfvideomskd_MskBound(&h->held[0], 128, &h->trackBound);
}
