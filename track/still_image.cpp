// A still image through a tracking engine: zoomed to planar 4:2:0 at twice the detection size,
// searched in every mode and orientation, faces gathered and mapped back.
#include <cstring>

#include "norvale/mmem.h"
#include "track/track_ops.h"
#include "track/zoom_family.h"

namespace nce::track {

int32_t ZoomInput2Yuv420(TrackFrame* dst, int32_t dw, int32_t dh, int32_t dp, const TrackFrame* src,
                         const TrackFrameInfo* info, int32_t* outW, int32_t* outH) {
  if (info->width < 1 || info->height < 1 || dw < 1 || dh < 1) {
    *outW = *outH = 0;
    return 0;
  }
  int32_t z, ow = dw, oh = dh;
  if (dw > dh) {
    // Steps and positions in 64 bits: the width times 1024 passes 2^31 from 2^21 pixels on.
    z = static_cast<int32_t>(int64_t{info->width} * 1024 / dw);
    if (info->height <= ((int64_t{dh - 1} * z + 512) >> 10)) oh = static_cast<int32_t>(int64_t{dw} * info->height / info->width);
  } else {
    z = static_cast<int32_t>(int64_t{info->height} * 1024 / dh);
    // The landscape test's "at most" here too: equality would sample one column past the row.
    if (info->width <= ((int64_t{dw - 1} * z + 512) >> 10)) ow = static_cast<int32_t>(int64_t{dh} * info->width / info->height);
  }
  ow &= ~1;
  oh &= ~1;
  // Enlarging by two or more, the rounded position of the last column or row lands on the
  // source's size: the image is cut there rather than read one past its edge.
  while (ow > 0 && ((int64_t{ow - 1} * z + 512) >> 10) >= info->width) ow -= 2;
  while (oh > 0 && ((int64_t{oh - 1} * z + 512) >> 10) >= info->height) oh -= 2;
  *outW = ow;
  *outH = oh;
  // Chroma rows are read with the frame's own chroma pitch, as in video frames: padding in the
  // luma rows says nothing about the chroma planes.
  const int32_t P = info->pitch, cp = dp >> 1;
  uint8_t *Y = dst->plane[0], *U = dst->plane[1], *V = dst->plane[2];
  const int32_t cw = ow / 2, ch = oh / 2;
  switch (info->format) {
    case 0x601: case 0x605:
      ZoomYUV420Y(Y, P, z, dp, src->plane[0], ow, oh);
      ZoomYUV420UV(U, V, 2 * z, cp, src->plane[1], src->plane[2], cw, ch, src->pitch[1], src->pitch[2]);
      break;
    case 0x603:
      ZoomYUV422HY(Y, P, z, dp, src->plane[0], ow, oh);
      ZoomYUV422HUV(U, V, 2 * z, cp, src->plane[1], src->plane[2], cw, ch, src->pitch[1], src->pitch[2]);
      break;
    case 0x801:
      ZoomLPYIUV420Y(Y, P, z, dp, src->plane[0], ow, oh);
      ZoomLPYIUV420UV(U, V, 2 * z, cp, src->plane[1], cw, ch, src->pitch[1]);
      break;
    case 0x802:
      ZoomLPYUV420Y(Y, P, z, dp, src->plane[0], ow, oh);
      ZoomLPYUV420UV(U, V, 2 * z, cp, src->plane[1], cw, ch, src->pitch[1]);
      break;
    case 0x803:
      ZoomLPYIUV422Y(Y, P, z, dp, src->plane[0], ow, oh);
      ZoomLPYIUV422UV(U, V, 2 * z, cp, src->plane[1], cw, ch, src->pitch[1]);
      break;
    case 0x201: ZoomYUV_B8G8R8_still(Y, U, V, cp, P, z, dp, src->plane[0], ow, oh); break;
    case 0x204: ZoomYUV_R8G8B8_still(Y, U, V, cp, P, z, dp, src->plane[0], ow, oh); break;
    case 0x302: ZoomYUV_B8G8R8A8_still(Y, U, V, cp, P, z, dp, src->plane[0], ow, oh); break;
    default: ZoomPackedOnePass(info->format, Y, U, V, P, z, dp, src->plane[0], ow, oh, cp, info->width); break;
  }
  return z;
}

}  // namespace nce::track

using namespace nce::track;

extern "C" int32_t QMFPQF_StillImageFaceDetection(MHandle h, TrackEngineHandle* handle, const TrackFrame* frame,
                                                  FaceTrackResult* result, const TrackFrameInfo* info,
                                                  QftResultCallback cb, void* cbParam, QftAbortCallback abort,
                                                  void* abortParam) {
  if (!handle || !handle->state || !handle->table || !frame || !result || !info) return kQftArg;
  TrackEngineState* s = handle->state;
  TrackTable* t = handle->table;
  const int32_t wd = s->grayImage->width, hd = s->grayImage->height;
  result->count = 0;
  // Without the record's rectangle array every pass would be refused and no face could be
  // reported: the call is refused as the frame call is.
  if (!result->rects) return kQftArg;
  if (wd < 160 && hd < 160) return kQftArg;
  const uint32_t ef = s->format == 0x605 ? 0x601u : s->format, inf = info->format == 0x605 ? 0x601u : info->format;
  // The planes get the checks a video frame gets; plane 0 is read with the info's pitch.
  if (inf != ef || info->width != s->frameWidth || info->height != s->frameHeight || info->pitch != s->frameHeader->rowBytes ||
      !FormatInFamily(info->format) || !FramePlanesHold(frame, inf, info->width, info->pitch))
    return kQftArg;
  if (s->scaleParam > 16) return kQftArg;
  const int32_t n = s->maxFaces;
  auto* list = static_cast<QVL_RECT*>(fpqf_qfAlloc(static_cast<uint32_t>(sizeof(QVL_RECT) * n), h));
  if (!list) return kQftMemory;
  const TrackEngineState saved = *s;
  // The passes rewrite the candidates kept between frames in the zoomed image's coordinates; the
  // restored counts would then read those. Their rows go back with the counts, or without room
  // to keep them the next frame starts with none.
  const size_t per = static_cast<size_t>(2 * n);
  auto* kept = static_cast<TrackCandidate*>(fpqf_qfAlloc(static_cast<uint32_t>(sizeof(TrackCandidate) * 8 * per), h));
  if (kept)
    for (int32_t k = 0; k < 4; ++k) {
      std::memcpy(kept + k * per, s->carriedGroups[k], sizeof(TrackCandidate) * per);
      std::memcpy(kept + (4 + k) * per, s->storedCands[k], sizeof(TrackCandidate) * per);
    }
  // The passes point the frame header at the zoomed image; it goes back as it was, its row
  // bytes included (the next still image is checked against them).
  const qfImage savedHeader = *s->frameHeader;
  const int32_t W2 = 2 * wd, H2 = 2 * hd;
  uint8_t* planes = static_cast<uint8_t*>(fpqf_qfAlloc(static_cast<uint32_t>(W2 * H2 + 2 * W2 * hd), h));
  auto restore = [&]() {
    TrackEngineState r = saved;
    // Keep what the passes legitimately changed in the buffers; restore the geometry and state.
    *s = r;
    if (kept) {
      for (int32_t k = 0; k < 4; ++k) {
        std::memcpy(s->carriedGroups[k], kept + k * per, sizeof(TrackCandidate) * per);
        std::memcpy(s->storedCands[k], kept + (4 + k) * per, sizeof(TrackCandidate) * per);
      }
    } else {
      for (int32_t& c : s->storedCounts) c = 0;
      for (int32_t& c : s->carriedCounts) c = 0;
    }
    *s->frameHeader = savedHeader;
    s->stillMode = 0;
    s->framesSinceFull = 0;
    s->fullPhase = 3;
    s->sideFull = s->sideTrack = -1;
    s->cancelled = 0;
    s->lowLightCount = s->lowLightPhase = 0;
    // The table is emptied below: the video frames' last track count describes tracks that are
    // gone, and the next face found is a new acquisition, with a burst of its own.
    s->prevTrackCount = 0;
    EmptyTable(t);
    s->orientation = s->orientMode == 4 ? 2 : (s->orientMode == 5 ? 3 : (s->orientMode == 6 ? 4 : 1));
    void* p = list;
    fpqf_qfFree(&p, h);
    p = planes;
    fpqf_qfFree(&p, h);
    p = kept;
    fpqf_qfFree(&p, h);
  };
  if (!planes) {
    restore();
    return kQftMemory;
  }
  // The video frames' tracks are in frame pixels; the passes work on the zoomed image and would
  // take them for their own. The restore empties the table anyway.
  EmptyTable(t);
  s->stillMode = 1;
  s->orientMode = 9;
  s->format = 0x601;
  s->frameWidth = W2;
  s->frameHeight = H2;
  s->zoomStep = 2048;
  s->zoomInvStep = 512;
  s->fineStep = s->fineInvStep = 1024;
  s->midStep = 1536;
  s->midInvStep = 682;
  s->fineOriginX = (wd + 1) >> 1;
  s->fineOriginY = (hd + 1) >> 1;
  s->midOriginX = (W2 - ((wd * 1536 + 512) >> 10) + 1) >> 1;
  s->midOriginY = (H2 - ((hd * 1536 + 512) >> 10) + 1) >> 1;
  TrackFrame zf{};
  zf.width = W2;
  zf.height = H2;
  zf.format = 0x601;
  zf.pitch[0] = W2;
  zf.pitch[1] = zf.pitch[2] = wd;
  zf.plane[0] = planes;
  zf.plane[1] = planes + W2 * H2;
  zf.plane[2] = zf.plane[1] + W2 * hd / 2;
  std::memset(planes, 0, static_cast<size_t>(W2 * H2));
  std::memset(zf.plane[1], 128, static_cast<size_t>(W2 * hd));
  int32_t OW = 0, OH = 0;
  const int32_t z = ZoomInput2Yuv420(&zf, W2, H2, W2, frame, info, &OW, &OH);
  s->frameHeader->width = W2;
  s->frameHeader->height = H2;
  s->outputArea = {0, 0, OW - 1, OH - 1};
  int32_t found = 0, orient = 1;
  bool stop = OW < 2 || OH < 2, starved = false;
  const int32_t lastOrient = saved.orientMode >= 6 ? 4 : 3;
  for (int32_t o = 1; o <= lastOrient && !stop; ++o) {
    for (int32_t pass = 0; pass < 7 && !stop; ++pass) {
      // Every pass starts on an empty table, so the frame step, which asks the abort callback only
      // between the tracks it carries, never asks it here: the passes are the units of work.
      if ((o > 1 || pass > 0) && abort && abort(nullptr, abortParam)) {
        s->cancelled = 1;
        found = 0;
        stop = true;
        break;
      }
      s->framesSinceFull = 0;
      s->searchMode = pass < 3 ? pass : 3;
      if (pass >= 3) s->sideFull = pass - 3;
      FaceTrackResult r = *result;
      r.count = 0;
      s->memoryShort = 0;
      FaceFeatureDetect(h, handle, &zf, &r, o, cb, cbParam, abort, abortParam);
      // A pass that could not search leaves its regions unsearched: no face list would be whole.
      if (s->memoryShort) {
        starved = true;
        found = 0;
        stop = true;
        break;
      }
      for (int32_t k = 0; k < r.count && found < n; ++k) {
        const QVL_RECT& b = r.rects[k];
        const int32_t cx = (b.left + b.right + 1) >> 1, cy = (b.top + b.bottom + 1) >> 1;
        bool inside = false;
        for (int32_t j = 0; j < found && !inside; ++j)
          inside = list[j].left < cx && cx < list[j].right && list[j].top < cy && cy < list[j].bottom;
        if (!inside) {
          list[found++] = b;
          orient = r.orientation;
        }
      }
      EmptyTable(t);
      if (found >= n) stop = true;
      if (s->cancelled) {
        found = 0;
        stop = true;
      }
    }
    if (found) break;
  }
  if (found) {
    result->count = found;
    result->orientation = orient;
    for (int32_t k = 0; k < found; ++k)
      result->rects[k] = {static_cast<int32_t>(int64_t{list[k].left} * z >> 10), static_cast<int32_t>(int64_t{list[k].top} * z >> 10),
                          static_cast<int32_t>(int64_t{list[k].right} * z >> 10),
                          static_cast<int32_t>(int64_t{list[k].bottom} * z >> 10)};
  }
  const int32_t count = result->count, ori = result->orientation;
  restore();
  result->count = count;
  result->orientation = ori;
  return starved ? kQftMemory : kQftOk;
}
