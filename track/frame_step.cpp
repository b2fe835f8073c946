// One video frame: cadence of full detections and tracking frames, the search-mode state
// machine, low-light and dark-scene handling, the work-image zoom, and box drawing.
#include <cstring>
#include <initializer_list>

#include "norvale/mmem.h"
#include "track/track_ops.h"
#include "track/zoom_family.h"

namespace nce::track {
namespace {

bool IsPlanarFormat(uint32_t f) { return f == 0x601 || f == 0x603 || f == 0x605 || (f >= 0x801 && f <= 0x803); }

// The frame must match the engine and carry every plane its format needs, with pitches that
// hold a row; otherwise nothing is read from it.
bool FrameMatches(const TrackEngineState* s, const TrackFrame* f) {
  if (f->width != s->frameWidth || f->height != s->frameHeight) return false;
  const uint32_t ef = s->format == 0x605 ? 0x601u : s->format;
  const uint32_t ff = f->format == 0x605 ? 0x601u : f->format;
  if (ef != ff) return false;
  return FramePlanesHold(f, ff, f->width, f->pitch[0]);
}

int32_t RegionFlags(const TrackEngineState* s, const TrackTable* t) {
  const int32_t L = s->frameWidth > s->frameHeight ? s->frameWidth : s->frameHeight;
  const int32_t U = L * 1024 / 320;
  const int32_t wd = s->grayImage->width, hd = s->grayImage->height;
  const int32_t MW = (s->midStep * wd + 512) >> 10, MH = (s->midStep * hd + 512) >> 10;
  const int32_t FW = (s->fineStep * wd + 512) >> 10, FH = (s->fineStep * hd + 512) >> 10;
  int32_t F = 0;
  for (int32_t i = 0; i < t->count; ++i) {
    const QVL_RECT& b = t->box[i];
    const int32_t w = BoxW(b), cx = BoxCx(b), cy = BoxCy(b);
    const bool inMidClosed = cx >= s->midOriginX && cx <= s->midOriginX + MW && cy >= s->midOriginY && cy <= s->midOriginY + MH;
    const bool inMid = cx > s->midOriginX && cx < s->midOriginX + MW && cy > s->midOriginY && cy < s->midOriginY + MH;
    if (s->scaleParam < 9 || s->scaleParam > 16 || w > ((55 * U) >> 10) || (w > ((39 * U) >> 10) && !inMidClosed)) F |= 1;
    if (w > ((29 * U) >> 10) && inMid) F |= 2;
    if (cx > s->fineOriginX && cx < s->fineOriginX + FW && cy > s->fineOriginY && cy < s->fineOriginY + FH) F |= 4;
    const int32_t q = ((cy >= (s->frameHeight >> 1)) ? 1 : 0) | ((cx >= (s->frameWidth >> 1)) ? 2 : 0);
    F |= 8 << q;
  }
  return F;
}

void AdvanceFullPhase(TrackEngineState* s) {
  const int32_t sp = s->scaleParam;
  if (sp < 9 || sp > 16) {
    s->fullPhase = 0;
    return;
  }
  if (sp <= 10) {
    s->fullPhase = s->fullPhase <= 1 ? 2 : 0;
    return;
  }
  if (s->burstActive) {
    if (s->burstMode == 2 || s->burstMode == 3) {
      ++s->burstFrames;
      s->sideFull = (s->sideFull + 1) & 3;
      s->fullPhase = 3;
      if (s->burstFrames > 4) {
        s->burstActive = s->burstFrames = 0;
        s->fullPhase = 0;
      }
    } else if (s->burstMode == 0 || s->burstMode == 1) {
      ++s->burstFrames;
      s->fullPhase = s->fullPhase == 0 ? 1 : 0;
      if (s->burstFrames > 2) {
        s->burstActive = s->burstFrames = 0;
        s->fullPhase = 2;
      }
    } else {
      s->burstActive = 0;
    }
    return;
  }
  if (sp < 16) {
    s->fullPhase = s->fullPhase == 0 ? 1 : (s->fullPhase == 1 ? 2 : 0);
    return;
  }
  const int32_t next = s->fullPhase == 0 ? 1 : (s->fullPhase == 1 ? 2 : (s->fullPhase == 2 ? 3 : 0));
  if (next == 3) {
    s->sideFull = (s->sideFull + 1) & 3;
    ++s->sideRounds;
    if (s->sideRounds > 4) {
      s->sideFull = s->sideNext;
      s->sideNext = (s->sideNext + 1) & 3;
      s->sideRounds = 1;
    }
  }
  s->fullPhase = next;
}

// yawOn / rollOn from the view phase and the full phase.
void ChooseViews(TrackEngineState* s) {
  static const char kTable[4][4] = {{'y', 'n', 'r', 'n'}, {'n', 'y', 'n', 'r'}, {'r', 'n', 'y', 'n'}, {'y', 'r', 'n', 'y'}};
  const int32_t vp = (s->viewPhase >= 1 && s->viewPhase <= 3) ? s->viewPhase - 1 : 3;
  const char c = kTable[vp][s->fullPhase & 3];
  s->yawOn = c == 'y';
  s->rollOn = c == 'r';
  if (s->scaleParam <= 8 || (s->burstActive && s->scaleParam >= 16)) s->yawOn = s->rollOn = 1;
}

void DrawBoxes(TrackEngineState* s, const TrackFrame* f, const FaceTrackResult* r) {
  if (!s->writeFaceRes || s->format != 0x801) return;
  uint8_t* Y = f->plane[0];
  uint8_t* UV = f->plane[1];
  const int32_t yp = f->pitch[0], cp = f->pitch[1];
  for (int32_t k = 0; k < r->count; ++k) {
    QVL_RECT b = r->rects[k];
    b.left &= ~1;
    b.top &= ~1;
    b.right &= ~1;
    b.bottom &= ~1;
    if (b.left < 0 || b.top < 0 || b.right >= s->frameWidth || b.bottom >= s->frameHeight || b.right < b.left || b.bottom < b.top) continue;
    for (int32_t y : {b.top, b.bottom}) {
      std::memset(Y + static_cast<intptr_t>(y) * yp + b.left, 255, static_cast<size_t>(b.right - b.left + 1));
      std::memset(UV + static_cast<intptr_t>(y >> 1) * cp + b.left, 128, static_cast<size_t>(b.right - b.left + 2 <= s->frameWidth - b.left ? b.right - b.left + 2 : s->frameWidth - b.left));
    }
    for (int32_t y = b.top + 1; y < b.bottom; ++y) {
      Y[static_cast<intptr_t>(y) * yp + b.left] = 255;
      Y[static_cast<intptr_t>(y) * yp + b.right] = 255;
      if ((y & 1) == 0) {
        uint8_t* c = UV + static_cast<intptr_t>(y >> 1) * cp;
        c[b.left] = c[b.left + 1] = 128;
        c[b.right] = 128;
        if (b.right + 1 < s->frameWidth) c[b.right + 1] = 128;
      }
    }
  }
}

}  // namespace

bool FramePlanesHold(const TrackFrame* f, uint32_t format, int32_t width, int32_t pitch0) {
  const uint32_t ff = format == 0x605 ? 0x601u : format;
  if (!f->plane[0]) return false;
  // Row bytes in 64 bits: a packed row past 2^30 pixels, or a width of 2^31 - 1 rounded up to
  // whole chroma pairs, passes 2^31.
  if (!IsPlanarFormat(ff)) return pitch0 >= int64_t{width} * PackedBytesPerPixel(ff);
  if (pitch0 < width || !f->plane[1]) return false;
  const int64_t cw = (int64_t{width} + 1) >> 1;
  if (ff == 0x601 || ff == 0x603) return f->plane[2] && f->pitch[1] >= cw && f->pitch[2] >= cw;
  return f->pitch[1] >= 2 * cw;
}

int32_t fpqf_DetectAndTrackFrame(MHandle h, TrackTable* t, TrackEngineState* s, FaceTrackResult* out,
                                 QftResultCallback cb, void* cbParam, QftAbortCallback abort, void* abortParam) {
  qfMemStorage* storage = fpqf_qfCreateMemStorage(0, h);
  s->memoryShort = storage ? 0 : 1;  // the steps below set it when their scratch is refused
  if (!storage) return 0;
  s->darkApplied = 0;
  const bool whole = s->fullDetection && s->searchMode == 0;
  if (whole) {
    s->meanGray = -1;
    if (s->darkMode) {
      s->meanGray = LogStretchWithMean(s->grayImage, s->grayImage);
      s->darkApplied = 1;
    }
  } else if (s->darkMode) {
    LogTransform(s->grayImage, s->grayImage, s->lowLightPhase);
    if (s->searchMode >= 1 && s->searchMode <= 3) LogTransform(s->colorY, s->colorY, s->lowLightPhase);
    s->darkApplied = 1;
  }
  if (!s->darkMode && s->fullDetection && s->lowLightPhase && !s->stillMode) LogTransform(s->grayImage, s->grayImage, s->lowLightPhase);
  int32_t rc;
  if (!s->fullDetection) rc = fpqf_LocalSparseFaceDetect(h, t, s, storage, abort, abortParam);
  else if (s->searchMode == 0) rc = fpqf_qfSparseDetectObjects_TwoScale(h, t, s, out, storage, cb, cbParam, abort, abortParam);
  else rc = fpqf_qfSparseDetectObjects_FineScale(h, t, s, out, storage, cb, cbParam, abort, abortParam);
  if (rc == kQftMemory) s->memoryShort = 1;
  if (rc <= 0) {
    fpqf_PostProcessDarkMode(t, s);
    fpqf_qfExpSmooth(out, t, s);
  }
  fpqf_qfReleaseMemStorage(&storage, h);
  return rc;
}

int32_t FaceFeatureDetect(MHandle h, TrackEngineHandle* handle, const TrackFrame* frame, FaceTrackResult* result,
                          int32_t orientation, QftResultCallback cb, void* cbParam, QftAbortCallback abort, void* abortParam) {
  if (!handle || !handle->state || !handle->table || !frame || !result || !result->rects) return kQftArg;
  TrackEngineState* s = handle->state;
  TrackTable* t = handle->table;
  if (!FrameMatches(s, frame)) return kQftArg;
  if (s->trackingFrameNumber == 0 && t->count) {
    EmptyTable(t);
    s->framesSinceFull = 0;
    ResetOrientation(s);
  }
  if (!s->trackingOn && !s->stillMode) {
    result->count = 0;
    return kQftOff;
  }
  if (s->orientMode == 9) s->orientation = (orientation >= 1 && orientation <= 4) ? orientation : 1;
  s->frame = frame;
  if (s->format == 0x605) s->format = 0x601;
  s->frameHeader->data = frame->plane[0];
  // Planar frames are read through the frame record; their header keeps the creation pitch,
  // which still images are checked against.
  if (!IsPlanarFormat(s->format)) s->frameHeader->rowBytes = frame->pitch[0];
  s->hasCallback = cb != nullptr;
  if (s->framesSinceFull > s->trackingFrameNumber) s->framesSinceFull = 0;
  s->cancelled = 0;
  if (s->burstActive) s->framesSinceFull = 0;
  s->fullDetection = (s->burstActive || s->framesSinceFull == 0 || t->count == 0) ? 1 : 0;
  const int32_t F = RegionFlags(s, t);
  s->logImageReady = 0;
  if (s->stillMode) {
    s->skinPhase = 0;
    s->earlyDone = 1;
    s->viewPhase = 1;
    s->yawOn = s->rollOn = 1;
  } else {
    if (t->count == 0) s->earlyDone = 0;
    if (s->fullDetection) AdvanceFullPhase(s);
    const int32_t groups[4] = {F & 1, F & 2, F & 4, F & 120};
    for (int32_t m = 0; m < 4; ++m) s->modeAge[m] = groups[m] ? s->modeAge[m] + 1 : -1;
    if (s->fullDetection) {
      // A region that would be sampled outside the frame (small frames) is searched whole for
      // this frame only: the phase keeps its place, so the next full detection moves on to the
      // following region instead of restarting the cycle. Its age restarts all the same.
      s->modeAge[s->fullPhase] = 0;
      s->searchMode = SearchRegionFits(s, s->fullPhase) ? s->fullPhase : 0;
      s->modeAge[s->searchMode] = 0;
      if (s->fullPhase == 0) {
        s->skinPhase = (s->skinPhase + 1) % 3;
        s->viewPhase = s->viewPhase >= 4 ? 1 : s->viewPhase + 1;
        if (t->count == 0 && !s->darkApplied && !s->darkMode) {
          ++s->lowLightCount;
          if (s->lowLightCount == 3) s->lowLightPhase = 1;
          else if (s->lowLightCount == 6) {
            s->lowLightPhase = 2;
            s->lowLightCount = 0;
          } else {
            s->lowLightPhase = 0;
          }
        } else if (t->count) {
          s->lowLightPhase = 0;
        }
      }
      ChooseViews(s);
    } else {
      int32_t best = -1;
      for (int32_t m = 0; m < 4; ++m)
        if (s->modeAge[m] >= 0 && (best < 0 || s->modeAge[m] > s->modeAge[best])) best = m;
      if (best < 0) best = 0;
      // The winner's age restarts even when the frame is too small for its region and falls
      // back to the whole frame; otherwise it keeps winning and the other regions never run.
      s->modeAge[best] = 0;
      const int32_t L = s->frameWidth > s->frameHeight ? s->frameWidth : s->frameHeight;
      const int32_t need[4] = {0, 240, 160, 320};
      if (L < need[best]) best = 0;
      if (best == 3) {
        for (int32_t k = 1; k <= 4; ++k) {
          const int32_t q = (s->sideTrack + k) & 3;
          if (F & (8 << q)) {
            s->sideTrack = q;
            break;
          }
        }
        if (s->sideTrack < 0) s->sideTrack = 0;
      }
      s->searchMode = best;
      if (!SearchRegionFits(s, best)) s->searchMode = best = 0;
      s->modeAge[best] = 0;
    }
  }
  s->bufferConsumed = 0;
  if (s->format == 0x101 || s->format == 0x105) {
    if (s->searchMode == 0 && (s->lowLightPhase == 0 || s->stillMode)) {
      ZoomPackedOnePass(s->format, s->grayImage->data, s->workU->data, s->workV->data, frame->pitch[0], s->zoomStep,
                        s->grayImage->rowBytes, frame->plane[0], s->grayImage->width, s->grayImage->height, s->workU->rowBytes,
                        s->frameWidth);
    }
  }
  if (!(s->searchMode == 0 && s->lowLightPhase == 0)) {
    if (!s->stillMode) ZoomColourPlanes(s);
    if ((s->format == 0x101 || s->format == 0x105) && s->searchMode == 0)
      ZoomPackedOnePass(s->format, s->grayImage->data, s->workU->data, s->workV->data, frame->pitch[0], s->zoomStep,
                        s->grayImage->rowBytes, frame->plane[0], s->grayImage->width, s->grayImage->height, s->workU->rowBytes,
                        s->frameWidth);
  }
  RunSearchZoom(s, t);
  s->bufferConsumed = 1;
  if (s->fullDetection) fpqf_DetectAndTrackFrame(h, t, s, result, cb, cbParam, abort, abortParam);
  else fpqf_DetectAndTrackFrame(h, t, s, result, nullptr, nullptr, nullptr, nullptr);
  const int32_t rc = HistogramMaintenance(s, t);
  // A whole-frame scan that never ran (its sequences could not be made) measured nothing: -1
  // is no brightness, and the mode stays as it was.
  if (s->fullDetection && s->searchMode == 3 && !s->stillMode && s->meanGray >= 0) {
    if (s->meanGray <= 16) {
      s->darkMode = 1;
      s->lowLightPhase = 0;
    } else {
      s->darkMode = 0;
    }
  }
  s->framesSinceFull = t->count == 0 ? 0 : s->framesSinceFull + 1;
  DrawBoxes(s, frame, result);
  s->frame = nullptr;
  return rc;
}

}  // namespace nce::track
