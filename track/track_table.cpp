// Track life cycle helpers, compaction and the coordinate transforms between the detection
// image of each search mode and the frame.
#include "track/track_ops.h"

namespace nce::track {

// The index may still hold a histogram slot from an earlier track, so that slot is given back
// before the fields are overwritten. Slots are numbered from 1 and 0 means none, hence the minus
// one. The table's count is left for the caller to change.
void OpenTrack(TrackTable* t, int32_t i, const QVL_RECT& b, int32_t view, int32_t darkModel) {
  if (t->histSlot[i] >= 1) t->slotUsed[t->histSlot[i] - 1] = 0;
  const int32_t w = b.right - b.left + 1, h = b.bottom - b.top + 1;
  // Same result as BoxCx and BoxCy: left 10 and right 19 give w 10 and a centre of (10 + 20) >> 1
  // = 15.
  const int32_t cx = (w + 2 * b.left) >> 1, cy = (h + 2 * b.top) >> 1;
  t->updated[i] = 1;
  t->hits[i] = 1;
  t->box[i] = b;
  t->view[i] = view;
  int32_t* m = t->motion[i];
  // Motion holds older and newer values in pairs for centre x, centre y and width. Both halves
  // start equal, so a new track shows no movement.
  m[0] = m[1] = cx;
  m[2] = m[3] = cy;
  m[4] = m[5] = w;
  t->verified[i] = 1;
  t->misses[i] = 0;
  t->histSlot[i] = 0;
  t->darkModel[i] = darkModel;
  t->logModel[i] = 0;
  t->spare[i] = 0;
}

void DropTrack(TrackTable* t, int32_t i) {
  // The upper bound keeps the write inside slotUsed, which has one entry per slot up to capacity.
  if (t->histSlot[i] >= 1 && t->histSlot[i] <= t->capacity) t->slotUsed[t->histSlot[i] - 1] = 0;
  t->updated[i] = 0;
  t->hits[i] = 0;
  t->misses[i] = 0;
  t->verified[i] = 0;
  t->histSlot[i] = 0;
  t->logModel[i] = 0;
  t->spare[i] = 0;
}

void ShiftMotion(TrackTable* t, int32_t i) {
  int32_t* m = t->motion[i];
  const QVL_RECT& b = t->box[i];
  // Each newer value must move down before it is replaced, or the older one is lost: a pair of 40,
  // 50 with the box now centred at 56 becomes 50, 56.
  m[0] = m[1];
  m[2] = m[3];
  m[4] = m[5];
  m[1] = BoxCx(b);
  m[3] = BoxCy(b);
  m[5] = BoxW(b);
}

void EmptyTable(TrackTable* t) {
  // Runs to capacity rather than count because slotUsed is indexed by slot, not by track, and a
  // slot number can exceed the number of live tracks.
  for (int32_t i = 0; i < t->capacity; ++i) {
    t->hits[i] = t->updated[i] = t->misses[i] = t->verified[i] = 0;
    t->histSlot[i] = t->slotUsed[i] = t->logModel[i] = 0;
  }
  t->count = 0;
}

void ResetOrientation(TrackEngineState* s) {
  switch (s->orientMode) {
    case 1: case 2: case 3: s->orientation = 1; break;
    case 4: s->orientation = 2; break;
    case 5: s->orientation = 3; break;
    case 6: s->orientation = 4; break;
    default: break;
  }
}

// Fills holes from the end, so track order is not kept and an index held across this call may name
// another track. With updated = 1,0,1,0,1 and n = 5, track 4 moves to index 1, the hole at 3 finds
// nothing behind it, and count becomes 3.
void CompactTrackTable(TrackTable* t, int32_t n) {
  int32_t live = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (t->updated[i]) {
      ++live;
      continue;
    }
    int32_t src = -1;
    for (int32_t j = n - 1; j > i; --j)
      if (t->updated[j]) {
        src = j;
        break;
      }
    // No live track remains above i, so live is already final.
    if (src < 0) break;
    // A hole takes the last live track; the histogram slot travels with it.
    t->box[i] = t->box[src];
    t->sizeLevel[i] = t->sizeLevel[src];
    t->sizeTrend[i] = t->sizeTrend[src];
    t->cxLevel[i] = t->cxLevel[src];
    t->cxTrend[i] = t->cxTrend[src];
    t->cyLevel[i] = t->cyLevel[src];
    t->cyTrend[i] = t->cyTrend[src];
    for (int k = 0; k < 6; ++k) t->motion[i][k] = t->motion[src][k];
    t->spare[i] = t->spare[src];
    t->hits[i] = t->hits[src];
    t->shownBox[i] = t->shownBox[src];
    t->view[i] = t->view[src];
    t->misses[i] = t->misses[src];
    t->verified[i] = t->verified[src];
    t->histSlot[i] = t->histSlot[src];
    t->darkModel[i] = t->darkModel[src];
    t->logModel[i] = t->logModel[src];
    t->updated[i] = t->updated[src];
    // The slot now belongs to i, so slotUsed stays set. Clearing the source stops it from being
    // picked again and stops a later OpenTrack there from freeing the moved track's slot.
    t->darkModel[src] = t->histSlot[src] = t->verified[src] = t->misses[src] = t->hits[src] = t->updated[src] = 0;
    t->logModel[src] = t->spare[src] = 0;
    ++live;
  }
  t->count = live;
}

// Steps are fixed point with 1024 as 1.0: a step of 1536 takes 100 to 150. Origins shift positions
// but never sizes. An unlisted search mode leaves the outputs unwritten.
void TransformDetectionCoordinatestoImageCoordinates(int32_t x, int32_t y, int32_t size, const TrackEngineState* s,
                                                     int32_t* ox, int32_t* oy, int32_t* osize) {
  switch (s->searchMode) {
    case 0:
      *ox = RoundQ10(x, s->zoomStep);
      *oy = RoundQ10(y, s->zoomStep);
      *osize = RoundQ10(size, s->zoomStep);
      break;
    case 1:
      *ox = s->midOriginX + RoundQ10(x, s->midStep);
      *oy = s->midOriginY + RoundQ10(y, s->midStep);
      *osize = RoundQ10(size, s->midStep);
      break;
    case 2:
      *ox = s->fineOriginX + RoundQ10(x, s->fineStep);
      *oy = s->fineOriginY + RoundQ10(y, s->fineStep);
      *osize = RoundQ10(size, s->fineStep);
      break;
    case 3: {
      // The selector names a quarter of the frame: bit 1 is the right half, bit 0 the bottom half.
      // Halves round up, so a width of 641 starts the right half at 321.
      const int32_t q = s->fullDetection ? s->sideFull : s->sideTrack;
      *ox = RoundQ10(x, s->fineStep) + ((q & 2) ? (s->frameWidth + 1) >> 1 : 0);
      *oy = RoundQ10(y, s->fineStep) + ((q & 1) ? (s->frameHeight + 1) >> 1 : 0);
      *osize = RoundQ10(size, s->fineStep);
      break;
    }
    default: break;
  }
}

// Origins are in frame pixels, so they come off before scaling: x 350 with origin 200 and an
// inverse step of 512 gives 75. Both directions round, so a round trip need not return the exact
// start.
void TransformImageCoordinatestoDetectionCoordinates(int32_t x, int32_t y, int32_t size, const TrackEngineState* s,
                                                     int32_t* ox, int32_t* oy, int32_t* osize) {
  switch (s->searchMode) {
    case 0:
      *ox = RoundQ10(x, s->zoomInvStep);
      *oy = RoundQ10(y, s->zoomInvStep);
      *osize = RoundQ10(size, s->zoomInvStep);
      break;
    case 1:
      *ox = RoundQ10(x - s->midOriginX, s->midInvStep);
      *oy = RoundQ10(y - s->midOriginY, s->midInvStep);
      *osize = RoundQ10(size, s->midInvStep);
      break;
    case 2:
      *ox = RoundQ10(x - s->fineOriginX, s->fineInvStep);
      *oy = RoundQ10(y - s->fineOriginY, s->fineInvStep);
      *osize = RoundQ10(size, s->fineInvStep);
      break;
    case 3: {
      // Must choose the selector and half offsets exactly as the opposite transform does, or
      // positions land in another quarter.
      const int32_t q = s->fullDetection ? s->sideFull : s->sideTrack;
      if (q & 1) y -= (s->frameHeight + 1) >> 1;
      if (q & 2) x -= (s->frameWidth + 1) >> 1;
      *ox = RoundQ10(x, s->fineInvStep);
      *oy = RoundQ10(y, s->fineInvStep);
      *osize = RoundQ10(size, s->fineInvStep);
      break;
    }
    default: break;
  }
}

// Candidates are treated as squares, so width also serves as height. Centres may differ by up to a
// quarter of the larger width on each axis, and the larger must stay below 1.5 times the smaller:
// 40 against 30 passes (limit 45), 40 against 26 fails (limit 39).
int32_t IsSameFaceRect(const TrackCandidate& a, const TrackCandidate& b) {
  const int32_t big = a.width > b.width ? a.width : b.width;
  const int32_t small = a.width > b.width ? b.width : a.width;
  const int32_t r = big >> 2;
  const int32_t dx = (a.x + (a.width >> 1)) - (b.x + (b.width >> 1));
  const int32_t dy = (a.y + (a.width >> 1)) - (b.y + (b.width >> 1));
  return (dx <= r && -dx <= r && dy <= r && -dy <= r && big < ((3 * small) >> 1)) ? 1 : 0;
}

QVL_RECT ClaimZone(const QVL_RECT& b, int32_t d, int32_t o) {
  QVL_RECT z = b;
  if (o == 1) z.bottom += d;
  else if (o == 2) z.right += d;
  else if (o == 3) z.left -= d;
  else z.top -= d;
  return z;
}

// Returns two independent bits. Bit 0 marks very different sizes; the integer division means areas
// 499 and 100 do not set it but 500 and 100 do. Bit 1 marks an overlap of more than half of either
// box.
int32_t RectOverlapClass(const QVL_RECT& a, const QVL_RECT& b) {
  const int64_t aa = int64_t{a.right - a.left + 1} * (a.bottom - a.top + 1);
  const int64_t ab = int64_t{b.right - b.left + 1} * (b.bottom - b.top + 1);
  const int64_t big = aa > ab ? aa : ab, small = aa > ab ? ab : aa;
  int32_t cls = (small != 0 && big / small > 4) ? 1 : 0;
  const int32_t l = a.left > b.left ? a.left : b.left, r = a.right < b.right ? a.right : b.right;
  const int32_t t = a.top > b.top ? a.top : b.top, bo = a.bottom < b.bottom ? a.bottom : b.bottom;
  // The shared area is doubled so the half test needs no division. Two 10 by 10 boxes offset by 4
  // columns share 60, and 120 exceeds 100; offset by 5 they give exactly 100 and do not count.
  // Boxes sharing a single row or column count as apart.
  const int64_t inter = (l < r && t < bo) ? 2 * int64_t{r - l + 1} * (bo - t + 1) : 0;
  if (aa < inter || ab < inter) cls |= 2;
  return cls;
}

}  // namespace nce::track
