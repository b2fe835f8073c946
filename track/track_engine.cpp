// Tracking engine creation and release, the setters, and the wrappers over frame records.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "models/cascades.h"
#include "norvale/mmem.h"
#include "track/track_engine.h"
#include "track/track_ops.h"

namespace nce::track {
namespace {

// Builds and tears down face tracking engines and gives C callers their entry points. Creation
// turns a frame's geometry into a small detection size and 10-bit fixed-point zoom steps, then
// allocates the state, track table, cascades and one arena that holds the working images. The
// setters change that state between frames, and the frame wrappers recast an offscreen record as a
// TrackFrame before passing it on. The rectangle array of the result is allocated with the engine
// but released separately, through the uninitialise call. An engine serves the one frame size and
// format it was created for.
const pfqfFT_Version kVersion = {{3, 0, 12523, 107}, "Norvale_FaceTracking_3.0.12523.107", "02/05/2015",
                                 "Copyright (c) Norvale Imaging. All rights reserved."};

// Zero doubles as the "format not supported" answer that makes creation refuse the frame. For
// planar codes such as 0x601 the 2 is just the channel count given to the frame header, whose row
// bytes are later replaced by the caller's pitch.
int32_t BytesPerPixel(uint32_t f) {
  switch (f) {
    case 0x101: case 0x105: case 0x501: case 0x503: case 0x601: case 0x603: case 0x605: case 0x801: case 0x802:
    case 0x803: case 0x901: case 0xA01: return 2;
    case 0x201: case 0x204: return 3;
    case 0x302: return 4;
    default: return 0;
  }
}

// Bytes a qfImage of this geometry takes in the arena (header + pixels, 4-aligned).
size_t ImageBytes(int32_t w, int32_t h, uint32_t depth) {
  // The 32 bytes allow for the image header, and the last 4 cover the word that align8 may spend
  // in front of it.
  return static_cast<size_t>(fpqf_qfRowBytes(w, depth, 1)) * static_cast<size_t>(h) + 32 + 4;
}

}  // namespace

// Also serves as the unwinding step of a half-built engine: the handle and the state are zeroed
// right after allocation, so members not yet made read as null. The result's rectangle array is
// not touched here, and the caller's own pointer to the handle has to be cleared by the caller.
void ReleaseEngine(MHandle h, TrackEngineHandle* handle) {
  TrackEngineState* s = handle->state;
  if (s) {
    // The images, level and patch headers, window lists and candidate rows are cut from this
    // arena, so they have no release of their own.
    fpqf_qfDestroyMemManager(&s->arena);
    for (qfSparseCascade** c : {&s->smallCascade, &s->yaw60Cascade, &s->yawn60Cascade, &s->roll30Cascade,
                                &s->rolln30Cascade, &s->frontalCascade}) {
      // Creation can fail with some of the six cascades loaded, so empty slots are skipped.
      if (*c) ReleaseSparseCascade(*c, h, 0, nullptr);
      *c = nullptr;
    }
    void* p = s;
    fpqf_qfFree(&p, h);
  }
  // The table hangs off the handle, not the state, so it is read before the handle itself goes.
  void* tb = handle->table;
  fpqf_qfFree(&tb, h);
  void* hp = handle;
  fpqf_qfFree(&hp, h);
}

namespace {

// Lays the table's arrays out one after another from p and returns the words they take; with a
// null p it only counts them, so the block is sized from the same list it is cut into.
size_t LayOutTable(TrackTable* t, int32_t* p, int32_t n) {
  size_t used = 0;
  auto take = [&](size_t k) {
    // On the counting run each array pointer becomes null, while the running total still advances.
    int32_t* r = p ? p + used : nullptr;
    used += k;
    return r;
  };
  const size_t m = static_cast<size_t>(n);
  t->sizeLevel = take(m);
  // A rectangle takes four 32-bit words; counts passed to take are words, not bytes.
  t->box = reinterpret_cast<QVL_RECT*>(take(4 * m));
  t->updated = take(m);
  t->sizeTrend = take(m);
  t->hits = take(m);
  t->cxLevel = take(m);
  t->cxTrend = take(m);
  t->cyLevel = take(m);
  t->cyTrend = take(m);
  t->view = take(m);
  t->motion = reinterpret_cast<int32_t(*)[6]>(take(6 * m));
  t->shownBox = reinterpret_cast<QVL_RECT*>(take(4 * m));
  t->misses = take(m);
  t->verified = take(m);
  t->histSlot = take(m);
  t->slotUsed = take(m);
  t->darkModel = take(m);
  t->logModel = take(m);
  t->spare = take(m);
  // Each track gets a histogram slot of kHistSlotWords words, while the ring histogram after it is
  // a single one shared by the table. With the arrays above, that makes 30 + kHistSlotWords words
  // per track plus kHistBins.
  t->histSlots = reinterpret_cast<uint32_t*>(take(m * kHistSlotWords));
  t->ringHist = reinterpret_cast<uint32_t*>(take(kHistBins));
  return used;
}

// Header and arrays share one block, so a single free releases the table. The dry run counts the
// words, and the second run over the same list cuts the block; an array added to LayOutTable is
// therefore sized without a change here.
TrackTable* CreateTable(MHandle h, int32_t n) {
  TrackTable dry{};
  const size_t words = LayOutTable(&dry, nullptr, n);
  // Rounds the header up to a multiple of 16, so a 200-byte header would put the arrays at offset
  // 208.
  const size_t head = (sizeof(TrackTable) + 15) & ~size_t{15};
  const size_t bytes = head + 4 * words;
  void* raw = fpqf_qfAlloc(static_cast<uint32_t>(bytes), h);
  if (!raw) return nullptr;
  std::memset(raw, 0, bytes);
  auto* t = static_cast<TrackTable*>(raw);
  t->capacity = n;
  LayOutTable(t, reinterpret_cast<int32_t*>(static_cast<uint8_t*>(raw) + head), n);
  // The starting value sits beside level 3 of QMFPQF_TuneRectangleStability, which gives 1024 -
  // 153 = 871.
  t->alpha = 870;
  t->beta = 409;
  return t;
}

// Whether the first two (bordered) levels of a whole-frame scan fit the level buffers.
bool BorderedLevelsFit(int32_t w, int32_t h, int32_t wr) {
  // q is the largest scale at which a 20-pixel window still fits the short side. The loop finds
  // the first power of 1.2 not below q, and one step back gives the coarsest level. For 160 x 120,
  // q is 5.95, f stops at 6.19 and s starts at 5.16: that level is 31 x 23 and needs 51 x 43 with
  // its border, which fits. A 42 x 42 image starts at 1.728 and needs 44 rows, so it is refused.
  const double q = ((w < h ? w : h) - 1) / 20.0;
  // With a short side of 21 pixels or less there is no level to check; creation turns such sizes
  // away by its own minimum of 42.
  if (!(q > 1.0)) return true;
  double f = 1.0;
  while (f < q) f *= 1.2;
  double s = f / 1.2;
  // The limit lies a hair below 1 because repeated multiplication by 1/1.2 may land just under it,
  // and the full-size level must still be tested.
  for (int k = 0; k < 2 && s > 0.9999999999999998; ++k, s *= 0.8333333333333334) {
    if (static_cast<int32_t>(w / s) + 20 > wr || static_cast<int32_t>(h / s) + 20 > h) return false;
    // The extra entry is the leading column of the integral row, which has to fit the 256 entries
    // of sparseIntegral along with the bordered width.
    if (static_cast<int32_t>(w / s) + 21 > 256) return false;
  }
  return true;
}

}  // namespace

// The order here is a contract with the slots array in CreateTrackEngine: frontal, small, yaw60,
// yawn60, roll30, rolln30. Tables and word counts must be kept in step.
TrackCascadeTables BuiltinCascadeTables() {
  return {{qfFaceSparseModelTable, qfSmallFaceSparseModelTable, qfFaceSparseModelTableyaw60, qfFaceSparseModelTableyawn60,
           qfFaceSparseModelTableRoll30, qfFaceSparseModelTableRolln30},
          {qfTableWords(qfFaceSparseModelTable), qfTableWords(qfSmallFaceSparseModelTable),
           qfTableWords(qfFaceSparseModelTableyaw60), qfTableWords(qfFaceSparseModelTableyawn60),
           qfTableWords(qfFaceSparseModelTableRoll30), qfTableWords(qfFaceSparseModelTableRolln30)}};
}

// Works in stages: check the arguments, derive the geometry, allocate handle, state and table,
// load the cascades, then build and share out the arena. The handle and the result's count and
// array are written only once everything has succeeded, so a failed call leaves them as they were.
// Each failure path frees rects itself and leaves the rest to ReleaseEngine.
int32_t CreateTrackEngine(MHandle h, const TrackFrameInfo* frame, FaceTrackResult* result, TrackEngineHandle** handle,
                          int32_t orientMode, int32_t scaleParam, int32_t maxFaces, const TrackCascadeTables& tables) {
  if (!frame || !result || !handle || maxFaces < 1) return kQftArg;
  // Mask labels are track index + 2 in one byte and sizes grow with the count: the
  // framework's 32 face slots are the most an engine serves.
  if (maxFaces > kMaxTrackFaces) maxFaces = kMaxTrackFaces;
  const int32_t bpp = BytesPerPixel(frame->format);
  if (!bpp || frame->width < 1 || frame->height < 1) return kQftArg;
  // The frame header must be one the vision core makes (the rule of its image headers: row
  // bytes in 31 bits, pixels within its 1 GiB limit); larger frames, and with them every size
  // whose steps and origins would overflow, are refused as arguments.
  if (!fpqf_qfImageFits(qfSize{frame->width, frame->height}, 8, bpp)) return kQftArg;
  const int32_t W = frame->width, H = frame->height;
  const int32_t L = W > H ? W : H;
  // The parameter counts 20-pixel units of the long side and is cut to what the frame holds: 8
  // stays 8 for a 640-pixel side, but becomes 5 for a 100-pixel one. The product is taken in 64
  // bits so that a huge argument cannot wrap.
  int32_t sp = (20 * static_cast<int64_t>(scaleParam) < L) ? scaleParam : L / 20;
  // The 16-bit integral rows hold 256 entries: detection sides above 235 pixels cannot be
  // scanned, so the scale parameter stops at 16 (a 160-pixel side).
  if (sp > 16) sp = 16;
  // Target for the long side: 40 pixels below 2, 20 per unit from 2 to 8, and 160 from 9 to 16.
  float T = (sp >= 9 && sp <= 16) ? 160.0f : (sp < 2 ? 40.0f : 20.0f * static_cast<float>(sp));
  float zoom;
  // A frame already within the target is used at its own size, not enlarged.
  if (W <= T && H <= T) {
    zoom = 1.0f;
    T = static_cast<float>(L);
  } else {
    zoom = static_cast<float>(L) / T;
  }
  // Sides are rounded and then made even, so that chroma halves exactly. A 640 x 480 frame with
  // parameter 8 has zoom 4 and gives 160 x 120 with a step of 4096.
  int32_t hd = static_cast<int32_t>(static_cast<float>(H) / zoom + 0.5f) & ~1;
  int32_t wd = static_cast<int32_t>(static_cast<float>(W) / zoom + 0.5f) & ~1;
  const int32_t zoomStep = static_cast<int32_t>(zoom * 1024.0f + 0.5f);
  // With both the side and the step rounded up (small frames just above the target), the last
  // detection column or row would sample one past the frame: the detection image loses that
  // pixel pair instead, so the whole-frame zooms stay inside the frame.
  while (wd > 0 && ((static_cast<int64_t>(wd - 1) * zoomStep + 512) >> 10) > W - 1) wd -= 2;
  while (hd > 0 && ((static_cast<int64_t>(hd - 1) * zoomStep + 512) >> 10) > H - 1) hd -= 2;
  // Level rows are padded to four bytes; this stride sizes the level buffers and must match their
  // headers.
  const int32_t wr = (wd + 3) & ~3;
  // Windows are 20 x 20 and re-detection patches 41 x 41 share the squared-sum buffer: smaller
  // detection images have no window to scan.
  if (wd < 42 || hd < 42 || !BorderedLevelsFit(wd, hd, wr)) return kQftArg;

  auto* hp = static_cast<TrackEngineHandle*>(fpqf_qfAlloc(sizeof(TrackEngineHandle), h));
  if (!hp) return kQftMemory;
  // Must precede the first possible ReleaseEngine, which reads the state and table pointers.
  std::memset(hp, 0, sizeof(*hp));
  auto* s = static_cast<TrackEngineState*>(fpqf_qfAlloc(sizeof(TrackEngineState), h));
  if (!s) {
    ReleaseEngine(h, hp);
    return kQftMemory;
  }
  std::memset(s, 0, sizeof(*s));
  hp->state = s;
  // This array ends up in the caller's result record rather than in the engine, which is why
  // ReleaseEngine knows nothing of it.
  auto* rects = static_cast<QVL_RECT*>(fpqf_qfAlloc(static_cast<uint32_t>(sizeof(QVL_RECT) * maxFaces), h));
  hp->table = rects ? CreateTable(h, maxFaces) : nullptr;
  if (!rects || !hp->table) {
    void* r = rects;
    fpqf_qfFree(&r, h);
    ReleaseEngine(h, hp);
    return kQftMemory;
  }
  s->hMemMgr = h;
  s->format = frame->format;
  s->frameWidth = W;
  s->frameHeight = H;
  s->orientMode = (orientMode >= 1 && orientMode <= 9) ? orientMode : 1;
  // Modes 4, 5 and 6 start at orientations 2, 3 and 4; the other modes start at 1.
  s->orientation = s->orientMode == 4 ? 2 : (s->orientMode == 5 ? 3 : (s->orientMode == 6 ? 4 : 1));
  s->scaleParam = sp;
  s->zoomStep = zoomStep;
  s->zoomInvStep = static_cast<int32_t>(1024.0f / zoom + 0.5f);
  // Long sides above 320 get two closer views. At 640 x 480 with a 160-pixel detection width, the
  // fine step is 2048 and covers the middle 320 columns from 160 on; the mid step is 3072 and
  // covers 480 columns from 80 on.
  if (L > 320) {
    const float f = static_cast<float>((L + 1) >> 1) / 160.0f;
    s->fineStep = static_cast<int32_t>(f * 1024.0f + 0.5f);
    s->midStep = static_cast<int32_t>(1.5f * f * 1024.0f + 0.5f);
    s->fineInvStep = static_cast<int32_t>(1024.0f / f + 0.5f);
    s->midInvStep = static_cast<int32_t>(1024.0f / (1.5f * f) + 0.5f);
    s->fineOriginX = (W + 1) >> 2;
    s->fineOriginY = (H + 1) >> 2;
  } else {
    // For smaller frames the fine view takes source pixels one to one from a centred window, and
    // the mid view steps by one and a half.
    s->fineStep = s->fineInvStep = 1024;
    s->midStep = 1536;
    s->midInvStep = 683;
    s->fineOriginX = (W - wd + 1) >> 1;
    s->fineOriginY = (H - hd + 1) >> 1;
  }
  // Half of what the mid view leaves uncovered becomes its margin, rounded up: (640 - 480 + 1) >>
  // 1 = 80.
  s->midOriginX = (W - ((wd * s->midStep + 512) >> 10) + 1) >> 1;
  s->midOriginY = (H - ((hd * s->midStep + 512) >> 10) + 1) >> 1;
  // The rectangle is laid out for 160 x 120, where it is {32, 35, 127, 85}, and is scaled with
  // rounding to other detection sizes.
  s->fineRegion = {(wd * 32 + 80) / 160, (hd * 35 + 60) / 120, (wd * 127 + 80) / 160, (hd * 85 + 60) / 120};

  // Cascades: frontal, small, yaw +60, yaw -60 on yaw +60, roll +30, roll -30 on roll +30.
  qfSparseCascade** slots[6] = {&s->frontalCascade, &s->smallCascade, &s->yaw60Cascade, &s->yawn60Cascade,
                                &s->roll30Cascade, &s->rolln30Cascade};
  for (int k = 0; k < 6; ++k) {
    // The base must already be loaded, so slots 2 and 4 have to stay ahead of slots 3 and 5.
    const qfSparseCascade* base = (k == 3) ? s->yaw60Cascade : (k == 5 ? s->roll30Cascade : nullptr);
    if (tables.words[k]) *slots[k] = fpqf_LoadLUTHidSparseCascade(h, base, tables.words[k], tables.counts[k], 3);
    // A missing table and a failed load are reported alike; the cascades loaded so far go with the
    // state.
    if (!tables.words[k] || !*slots[k]) {
      void* r = rects;
      fpqf_qfFree(&r, h);
      ReleaseEngine(h, hp);
      return kQftCascade;
    }
  }

  const int32_t hw = (wd + 1) >> 1, hh = (hd + 1) >> 1;
  // Counts window positions at a step of two pixels: 69 x 49 = 3381 for 160 x 120. The minimum
  // side of 42 keeps both factors at 10 or more.
  const int32_t A = ((hd - 21) >> 1) * ((wd - 21) >> 1);
  // Four lists of 4 * A entries at eight bytes an entry make 128 bytes per position.
  const size_t listBytes = 128 * static_cast<size_t>(A);
  // Eight rows of 2 * maxFaces candidates: four carried groups and four stored sets.
  const size_t candBytes = 2 * 8 * static_cast<size_t>(maxFaces) * sizeof(TrackCandidate);
  const int32_t iw = wd + 1 > 42 ? wd + 1 : 42, ih = hd + 1 > 42 ? hd + 1 : 42;
  // The arena is sized once, up front, so an image or list added below needs its bytes added here
  // too. The nine full-size shares include the four level headers and the frame header, and 1804
  // bytes hold a 41 x 41 patch with rows padded to 44.
  size_t arenaBytes = 32 + 9 * ImageBytes(wd, hd, 8) + 5 * ImageBytes(hw, hh, 8) + ImageBytes(42, 44, QF_DEPTH_16S) +
                      ImageBytes(iw, ih, QF_DEPTH_32S) + ImageBytes(256, hd + 3, QF_DEPTH_16S) + 4 * static_cast<size_t>(wr) * hd +
                      4 * 1804 + 8 * 32 + listBytes + candBytes + 512;
  if (arenaBytes > 0x3FFFFFFF) {
    void* r = rects;
    fpqf_qfFree(&r, h);
    ReleaseEngine(h, hp);
    return kQftArg;
  }
  s->arena = fpqf_qfCreateMemManager(static_cast<int32_t>(arenaBytes), h);
  if (!s->arena) {
    void* r = rects;
    fpqf_qfFree(&r, h);
    ReleaseEngine(h, hp);
    return kQftMemory;
  }
  // A cleared arena makes the first frame deterministic (level borders, integrals, patches).
  std::memset(s->arena->base, 0, static_cast<size_t>(s->arena->size));
  qfMemManager* m = s->arena;
  // The arena hands out 4-byte steps; image headers hold pointers, so keep them 8-aligned.
  auto align8 = [&]() {
    // The used count moves in fours, so one 4-byte allocation is enough to reach the next multiple
    // of eight.
    if (m->used & 7) fpqf_qfAllocMem(4, m);
  };
  auto img = [&](int32_t w, int32_t hgt, uint32_t depth) {
    align8();
    return fpqf_qfCreateImage(qfSize{w, hgt}, depth, 1, m);
  };
  // Describes the caller's frames and owns no pixels, hence the null data pointer.
  s->frameHeader = fpqf_qfCreateImageHeader(qfSize{W, H}, 8, bpp, nullptr, m);
  s->grayImage = img(wd, hd, 8);
  s->maskImage = img(hw, hh, 8);
  // A 41-pixel patch needs 42 sums a row, since an integral image carries a leading zero column.
  s->patchIntegral = img(42, 44, QF_DEPTH_16S);
  s->integralImage = img(iw, ih, QF_DEPTH_32S);
  s->sparseIntegral = img(256, hd + 3, QF_DEPTH_16S);
  // One block holds the four level planes back to back, each wr * hd bytes; the headers made in
  // the loop below just point into it.
  uint8_t* levelBlock = static_cast<uint8_t*>(fpqf_qfAllocMem(static_cast<uint32_t>(4 * wr * hd), m));
  uint8_t* patchBlock = static_cast<uint8_t*>(fpqf_qfAllocMem(4 * 1804, m));
  for (int k = 0; k < 4; ++k) {
    align8();
    s->levelImages[k] = fpqf_qfCreateImageHeader(qfSize{wd, hd}, 8, 1, levelBlock + static_cast<size_t>(k) * wr * hd, m);
    align8();
    s->patchImages[k] = fpqf_qfCreateImageHeader(qfSize{41, 41}, 8, 1, patchBlock + static_cast<size_t>(k) * 1804, m);
  }
  s->colorY = img(wd, hd, 8);
  s->colorU = img(hw, hh, 8);
  s->colorV = img(hw, hh, 8);
  s->logImage = img(wd, hd, 8);
  s->workU = img(hw, hh, 8);
  s->workV = img(hw, hh, 8);
  s->spareGray = img(wd, hd, 8);
  align8();
  auto* lists = static_cast<qfSparseInvEntry*>(fpqf_qfAllocMem(static_cast<uint32_t>(listBytes ? listBytes : 8), m));
  align8();
  auto* cands = static_cast<TrackCandidate*>(fpqf_qfAllocMem(static_cast<uint32_t>(candBytes), m));
  // The allocations are checked together, along with the arena's fill level, before the cascades
  // are handed any of the images.
  if (!s->frameHeader || !s->grayImage || !s->maskImage || !s->patchIntegral || !s->integralImage || !s->sparseIntegral ||
      !levelBlock || !patchBlock || !s->colorY || !s->colorU || !s->colorV || !s->logImage || !s->workU || !s->workV ||
      !s->spareGray || !lists || !cands || m->used > m->size) {
    void* r = rects;
    fpqf_qfFree(&r, h);
    ReleaseEngine(h, hp);
    return kQftMemory;
  }
  // The caller's pitch replaces the row bytes computed for the header. The still-image call
  // compares its own pitch with this value and refuses a different one.
  s->frameHeader->rowBytes = frame->pitch;
  for (int k = 0; k < 4; ++k) {
    s->windowLists[k] = lists + static_cast<size_t>(k) * 4 * A;
    // Rows 0 to 3 are the carried groups and rows 4 to 7 the stored candidates. The still-image
    // call saves and restores them with the same row length of 2 * maxFaces.
    s->carriedGroups[k] = cands + static_cast<size_t>(k) * 2 * maxFaces;
    s->storedCands[k] = cands + static_cast<size_t>(4 + k) * 2 * maxFaces;
  }
  // Half of the 4 * A entries that separate one list from the next: 6762 for a 160 x 120 detection
  // image.
  s->windowListCapacity = 2 * A;
  for (int k = 0; k < 6; ++k) {
    // Binds the cascades to the shared integral, level and patch images, so it has to follow their
    // creation; the cascades work in the same buffers.
    if (fpqf_InitialSparseCascade(*slots[k], s->patchIntegral, s->integralImage, s->sparseIntegral, s->levelImages,
                                  s->patchImages) != 0) {
      void* r = rects;
      fpqf_qfFree(&r, h);
      ReleaseEngine(h, hp);
      return kQftArg;
    }
  }
  // Drops the last stages but keeps at least one, which lets more windows through: 20 stages less
  // 3 leaves 17. The small-face cascade keeps its full length.
  auto lower = [](qfSparseCascade* c, int32_t by) { c->stageCount = c->stageCount - by > 1 ? c->stageCount - by : 1; };
  lower(s->frontalCascade, 3);
  lower(s->yaw60Cascade, 1);
  lower(s->yawn60Cascade, 1);
  lower(s->roll30Cascade, 1);
  lower(s->rolln30Cascade, 1);
  s->meanGray = 255;
  s->bufferConsumed = 1;
  s->sideNext = 1;
  // The still-image restore puts back these same values for the side views and the full phase;
  // change them in both places.
  s->sideFull = s->sideTrack = -1;
  s->fullPhase = 3;
  // The engine keeps the caller's record, not a copy. It must outlive the engine, since switching
  // tracking off writes its count through this pointer.
  s->result = result;
  s->trackingOn = 1;
  // Right and bottom are inclusive, as in QMFPQF_SetProcessArea.
  s->outputArea = {0, 0, W - 1, H - 1};
  s->maxFaces = maxFaces;
  s->fullDetection = 1;
  s->outNumber = maxFaces;
  s->trackingFrameNumber = 2;
  s->monoMode = frame->format == 0xA01 ? 1 : 0;
  s->borderedLevel = 1;
  s->trackingFaceLevel = 2;
  s->integral64 = 0;
  result->count = 0;
  result->rects = rects;
  // A second pointer to the same cascade; ownership stays with the state, and ReleaseEngine frees
  // it there.
  hp->frontalCascade = s->frontalCascade;
  *handle = hp;
  return kQftOk;
}

}  // namespace nce::track

using namespace nce::track;

namespace {

// Carries just the first plane's pitch and leaves the format as given. FrameOf turns 0x605 into
// 0x601, and the still-image call treats the two codes as equal when it compares them.
TrackFrameInfo InfoOf(const QSVL_OFFSCREEN* f) { return {f->i32Width, f->i32Height, f->u32PixelArrayFormat, f->pi32Pitch[0]}; }

// Copies pointers and pitches, not pixels, so the caller's planes must stay valid while the frame
// is in use.
TrackFrame FrameOf(const QSVL_OFFSCREEN* f) {
  TrackFrame t{};
  t.width = f->i32Width;
  t.height = f->i32Height;
  t.format = f->u32PixelArrayFormat;
  switch (t.format) {
    case 0x601: case 0x603: case 0x801: case 0x802: case 0x803:
      for (int k = 0; k < 3; ++k) {
        t.pitch[k] = f->pi32Pitch[k];
        t.plane[k] = f->ppu8Plane[k];
      }
      break;
    case 0x605:
      // The chroma planes change places, each with its own pitch.
      t.format = 0x601;
      t.pitch[0] = f->pi32Pitch[0];
      t.pitch[1] = f->pi32Pitch[2];
      t.pitch[2] = f->pi32Pitch[1];
      t.plane[0] = f->ppu8Plane[0];
      t.plane[1] = f->ppu8Plane[2];
      t.plane[2] = f->ppu8Plane[1];
      break;
    // The remaining formats are read from plane 0 alone; the other planes stay null from the
    // initialiser.
    default:
      t.pitch[0] = f->pi32Pitch[0];
      t.plane[0] = f->ppu8Plane[0];
      break;
  }
  return t;
}

}  // namespace

extern "C" {

int32_t QMFPQF_InitialFaceEngine(MHandle h, const TrackFrameInfo* frame, FaceTrackResult* result,
                                 TrackEngineHandle** handle, int32_t orientMode, int32_t scaleParam, int32_t maxFaces) {
  return CreateTrackEngine(h, frame, result, handle, orientMode, scaleParam, maxFaces, BuiltinCascadeTables());
}

// Takes the addresses of both pointers and clears them, so a second call with the same variables
// does nothing. The rectangles are those creation stored in the result, and they have to be passed
// here to be released. Null arguments are skipped and the call still reports success.
int32_t QMFPQF_UninitialFaceEngine(MHandle h, TrackEngineHandle** handle, QVL_RECT** rects) {
  if (handle && *handle) {
    TrackEngineHandle* hp = *handle;
    *handle = nullptr;
    ReleaseEngine(h, hp);
  }
  if (rects && *rects) {
    void* p = *rects;
    fpqf_qfFree(&p, h);
    *rects = nullptr;
  }
  return kQftOk;
}

int32_t QMFPQF_FaceFeatureDetect(MHandle h, TrackEngineHandle* handle, const TrackFrame* frame, FaceTrackResult* result,
                                 int32_t orientation, QftResultCallback cb, void* cbParam, QftAbortCallback abort,
                                 void* abortParam) {
  return FaceFeatureDetect(h, handle, frame, result, orientation, cb, cbParam, abort, abortParam);
}

int32_t QMFPQF_SetFaceOutPriority(TrackEngineHandle* handle, uint32_t priority) {
  if (!handle || !handle->state) return kQftArg;
  // Values from 4 up fall back to 0 instead of being refused.
  handle->state->outPriority = priority < 4 ? static_cast<int32_t>(priority) : 0;
  return kQftOk;
}
int32_t QMFPQF_SetFaceOutNumber(TrackEngineHandle* handle, int32_t n) {
  if (!handle || !handle->state) return kQftArg;
  TrackEngineState* s = handle->state;
  // Anything below 1 means "no limit of its own". With room for 8 faces, 0 gives 8, 3 gives 3 and
  // 20 gives 8.
  s->outNumber = n < 1 ? s->maxFaces : (n < s->maxFaces ? n : s->maxFaces);
  return kQftOk;
}
int32_t QMFPQF_SetTrackingFrameNumber(TrackEngineHandle* handle, int32_t n) {
  if (!handle || !handle->state) return kQftArg;
  // A negative number leaves the old setting in place and still returns success.
  if (n >= 0) handle->state->trackingFrameNumber = n;
  return kQftOk;
}
int32_t QMFPQF_TuneRectangleStability(TrackEngineHandle* handle, int32_t level) {
  if (!handle || !handle->table) return kQftArg;
  // Each level lowers alpha by 51: level 0 gives 1024, 5 gives 769 and 10 gives 514. Levels
  // outside 0 to 10 take the nearest end.
  handle->table->alpha = level < 0 ? 1024 : (level > 10 ? 514 : 1024 - 51 * level);
  return kQftOk;
}
int32_t QMFPQF_EnableFaceTracking(TrackEngineHandle* handle, uint64_t on) {
  if (!handle || !handle->state) return kQftArg;
  TrackEngineState* s = handle->state;
  // Repeating the current setting must not disturb running tracks, so it returns before the resets
  // below.
  if (on == s->trackingOn) return kQftOk;
  s->trackingOn = on;
  s->lowLightCount = s->lowLightPhase = 0;
  s->prevTrackCount = s->burstActive = 0;
  if (on) {
    // One rowBytes is cleared, that is the first row: integral sums build on a row of zeros above
    // the image.
    std::memset(s->patchIntegral->data, 0, static_cast<size_t>(s->patchIntegral->rowBytes));
    std::memset(s->integralImage->data, 0, static_cast<size_t>(s->integralImage->rowBytes));
  } else {
    // Switching off drops the tracks, the orientation found so far and the last reported count, so
    // nothing stale is left for the caller or for a later restart.
    s->framesSinceFull = 0;
    ResetOrientation(s);
    if (handle->table->count) EmptyTable(handle->table);
    s->result->count = 0;
  }
  return kQftOk;
}
// The argument points to two rectangles, not one. Both must lie inside the frame, with inclusive
// right and bottom edges, but just the second is kept as the output area. Null restores the whole
// frame.
int32_t QMFPQF_SetProcessArea(TrackEngineHandle* handle, const QVL_RECT* area) {
  if (!handle || !handle->state) return kQftArg;
  TrackEngineState* s = handle->state;
  if (!area) {
    s->outputArea = {0, 0, s->frameWidth - 1, s->frameHeight - 1};
    return kQftOk;
  }
  for (int k = 0; k < 2; ++k)
    if (area[k].left < 0 || area[k].top < 0 || area[k].right >= s->frameWidth || area[k].bottom >= s->frameHeight) return kQftArg;
  s->outputArea = area[1];
  return kQftOk;
}
// The flag and the error code share the return value.
int64_t QMFPQF_UpdateBufferSignaled(TrackEngineHandle* handle) {
  if (!handle || !handle->state) return kQftArg;
  return handle->state->bufferConsumed;
}

int32_t QFT_TrackingFaceLevel(TrackEngineHandle* handle, int32_t level) {
  if (!handle || !handle->state) return kQftArg;
  handle->state->trackingFaceLevel = level;
  return kQftOk;
}
int32_t QFT_WriteFaceRes(TrackEngineHandle* handle, uint64_t on) {
  if (!handle || !handle->state) return kQftArg;
  // Just 0 and 1 are accepted; another value is refused and the old setting stays.
  if (on > 1) return kQftArg;
  handle->state->writeFaceRes = on;
  return kQftOk;
}
// The record is static, so the caller must not free it.
const pfqfFT_Version* Norvale_Face_Tracking_GetVersion(void) { return &kVersion; }

// The geometry is copied into a local record, and the engine keeps values from it, so the
// offscreen record need not outlive this call.
int32_t QFT_InitialFaceEngine(MHandle h, const QSVL_OFFSCREEN* frame, FaceTrackResult* result, TrackEngineHandle** handle,
                              int32_t orientMode, int32_t scaleParam, int32_t maxFaces) {
  if (!frame) return kQftArg;
  const TrackFrameInfo info = InfoOf(frame);
  return QMFPQF_InitialFaceEngine(h, &info, result, handle, orientMode, scaleParam, maxFaces);
}
int32_t QFT_FaceFeatureDetect(MHandle h, TrackEngineHandle* handle, const QSVL_OFFSCREEN* frame, FaceTrackResult* result,
                              int32_t orientation, QftResultCallback cb, void* cbParam, QftAbortCallback abort,
                              void* abortParam) {
  if (!frame) return kQftArg;
  const TrackFrame tf = FrameOf(frame);
  return QMFPQF_FaceFeatureDetect(h, handle, &tf, result, orientation, cb, cbParam, abort, abortParam);
}
// Both records come from the same offscreen image, so the pitch checked against the engine is the
// pitch of the plane that is read.
int32_t QFT_StillImageFaceDetection(MHandle h, TrackEngineHandle* handle, const QSVL_OFFSCREEN* frame, FaceTrackResult* result,
                                    QftResultCallback cb, void* cbParam, QftAbortCallback abort, void* abortParam) {
  if (!frame) return kQftArg;
  const TrackFrameInfo info = InfoOf(frame);
  const TrackFrame tf = FrameOf(frame);
  return QMFPQF_StillImageFaceDetection(h, handle, &tf, result, &info, cb, cbParam, abort, abortParam);
}
int32_t QFT_UninitialFaceEngine(MHandle h, TrackEngineHandle** handle, QVL_RECT** rects) {
  return QMFPQF_UninitialFaceEngine(h, handle, rects);
}
// This setter and the three after it add no checks of their own; the ranges and null handling are
// those of the functions they call.
int32_t QFT_SetFaceOutPriority(TrackEngineHandle* handle, uint32_t p) { return QMFPQF_SetFaceOutPriority(handle, p); }
int32_t QFT_SetTrackingFrameNumber(TrackEngineHandle* handle, int32_t n) { return QMFPQF_SetTrackingFrameNumber(handle, n); }
int32_t QFT_EnableFaceTracking(TrackEngineHandle* handle, uint64_t on) { return QMFPQF_EnableFaceTracking(handle, on); }
int32_t QFT_TuneRectangleStability(TrackEngineHandle* handle, int32_t l) { return QMFPQF_TuneRectangleStability(handle, l); }

}  // extern "C"
