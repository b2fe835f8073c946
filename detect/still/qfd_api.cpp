// Still-image face detector API: creation with its arena, cascades and work images, one detection
// per call, the output conversion to frame boxes with orientation codes, and the release.
#include <cmath>
#include <cstring>

#include "detect/integral.h"
#include "detect/still/qfd_state.h"
#include "models/cascades.h"

namespace nce::qfd {
namespace {

// The same numbers stand in the fields and inside the text, so a change has to touch both. The
// object has static lifetime and its address is handed out at the end of the file, so a caller
// must not free it.
const pfqfFD_Version kVersion = {{3, 0, 12523, 107}, "Norvale_FaceDetection_3.0.12523.107", "02/05/2015",
                                 "Copyright (c) Norvale Imaging. All rights reserved."};

// fpqf_qfFree gets the address of the local copy p, so the caller's own pointer keeps its old
// value. Code that may look at the field again has to clear it itself, as the loops in
// ReleaseDetector do.
void FreeBlock(void* p, MHandle h) { fpqf_qfFree(&p, h); }

// Serves both the normal release and the fail path of CreateStillDetector, so it can meet a
// half-built detector. That works because creation zeroes the state and the handle first: whatever
// was not reached yet is null here.
void ReleaseDetector(MHandle h, FDHandle* handle) {
  if (!handle) return;
  FDState* s = handle->pState;
  if (s) {
    FreeBlock(s->output.pRects, h);
    FreeBlock(s->output.pCodes, h);
    // The arena holds the work images, their headers and the window store, so this one call ends
    // them all and none is released singly. The take lists below come from the general allocator
    // and need their own calls.
    fpqf_qfDestroyMemManager(&s->arena);
    if (s->storage) fpqf_qfReleaseMemStorage(&s->storage, h);
    // Bases before their mirrors; a mirror shares only model-table memory with its base.
    for (qfHaarCascade*& c : s->haar) {
      ReleaseHaarCascade(c, h, 0, nullptr);
      c = nullptr;
    }
    FreeBlock(s->takeList, h);
    FreeBlock(s->takeNext, h);
    for (qfSparseRowPack*& p : s->rowPacks) {
      qfReleaseSparseRowPack(p, h);
      p = nullptr;
    }
    for (qfSparseCascade*& c : s->sparse) {
      ReleaseSparseCascade(c, h, 0, nullptr);
      c = nullptr;
    }
    FreeBlock(s, h);
  }
  // The rects, admitted, verified and codes arrays lie inside this one block, so they go with it.
  // handle->pOutput points into the state and is not freed separately.
  FreeBlock(handle->pFaceList, h);
  FreeBlock(handle, h);
}

// Piece of the arena for an image header or pixels that hold pointers or wide entries.
void Align8(qfMemManager* m) {
  // One filler of 4 bytes closes the gap only while used is a multiple of 4: 20 becomes 24.
  if (m->used & 7) fpqf_qfAllocMem(4, m);
}

qfImage* ArenaImage(qfMemManager* m, int32_t w, int32_t h, uint32_t depth) {
  Align8(m);
  return fpqf_qfCreateImage(qfSize{w, h}, depth, 1, m);
}

// Arena bytes for side S: the work images, the window store (32 * Q^2 bytes) and the level block,
// with the patch's own squared-sum image (51 x 51 i32) on top.
int64_t ArenaBytes(int32_t S) {
  // Each term mirrors a request in CreateStillDetector, so a new or larger arena image needs its
  // bytes added here. P is one S x S plane with rows padded to 4 bytes, and 4 * P covers the level
  // block. For S = 40: P = 1600, Q = 9, M = 20, and the total is 300384 bytes.
  const int64_t P = static_cast<int64_t>(S) * ((S + 3) & ~3);
  const int64_t Q = (S - 21) >> 1;
  const int64_t M = (S + 1) >> 1;
  const int64_t patchSquare = 51 * 204 + 32 + 8;
  return P + 8192 + (S + 3) * int64_t{4096} + (S + 3) * int64_t{2048} + 2936 + 4 * P + 32 * Q * Q +
         M * ((M + 3) & ~3) + 3628 + patchSquare;
}

}  // namespace

// Position matters. CreateStillDetector pairs table k with word count k and builds entries 2 and 4
// on the cascades loaded from entries 1 and 3, so all four lists must keep the same order.
StillCascadeTables BuiltinStillCascadeTables() {
  return {{qfFaceModelTable, qfFaceModelTableyaw60, qfFaceModelTableyawn60, qfFaceModelTableRoll30,
           qfFaceModelTableRolln30},
          {qfTableWords(qfFaceModelTable), qfTableWords(qfFaceModelTableyaw60), qfTableWords(qfFaceModelTableyawn60),
           qfTableWords(qfFaceModelTableRoll30), qfTableWords(qfFaceModelTableRolln30)},
          {qfSmallFaceSparseModelTable, qfFaceSparseModelTableyaw60, qfFaceSparseModelTableyawn60,
           qfFaceSparseModelTableRoll30, qfFaceSparseModelTableRolln30},
          {qfTableWords(qfSmallFaceSparseModelTable), qfTableWords(qfFaceSparseModelTableyaw60),
           qfTableWords(qfFaceSparseModelTableyawn60), qfTableWords(qfFaceSparseModelTableRoll30),
           qfTableWords(qfFaceSparseModelTableRolln30)}};
}

// Builds in dependency order: state and handle, face lists, arena and images, cascades, the
// binding of cascades to images, then row packs. *ppHandle is written only at the very end, so
// after a failure the caller's pointer is unchanged and there is nothing to release.
int32_t CreateStillDetector(MHandle h, FDHandle** ppHandle, int32_t orientMode, int32_t scaleParam, int32_t maxFaces,
                            const StillCascadeTables& tables) {
  if (!ppHandle || maxFaces < 1) return kErrArg;
  // Level rows of the integral images hold 1024 entries and positions pack x in 10 bits: a side
  // beyond 1020 pixels would overrun them.
  if (scaleParam > kMaxScaleParam) return kErrArg;
  // An orientation mode outside 2..9 is not refused; it falls back to 2.
  if (orientMode < 2 || orientMode > 9) orientMode = 2;
  // The sum is taken in 64 bits because maxFaces near the int32 limit would overflow when the
  // slack is added. The size test on the next line has to come before n and listBytes are formed
  // in 32 bits.
  const int64_t listSlots = static_cast<int64_t>(maxFaces) + kListSlack;
  if (listSlots * (sizeof(QVL_RECT) + 3 * sizeof(int32_t)) > QF_MAX_ALLOC) return kErrMemory;

  auto* s = static_cast<FDState*>(fpqf_qfAlloc(sizeof(FDState), h));
  if (!s) return kErrMemory;
  // ReleaseDetector relies on this clearing to tell what has been created.
  std::memset(s, 0, sizeof *s);
  s->hMemMgr = h;
  auto* handle = static_cast<FDHandle*>(fpqf_qfAlloc(sizeof(FDHandle), h));
  if (!handle) {
    FreeBlock(s, h);
    return kErrMemory;
  }
  std::memset(handle, 0, sizeof *handle);
  handle->pState = s;
  // Usable only once handle->pState is set, since the release reaches everything through the
  // handle. The earlier failure therefore frees s by hand.
  auto fail = [&](int32_t rc) {
    ReleaseDetector(h, handle);
    return rc;
  };

  const uint32_t n = static_cast<uint32_t>(listSlots);
  s->output.pRects = static_cast<QVL_RECT*>(fpqf_qfAlloc(n * sizeof(QVL_RECT), h));
  s->output.pCodes = static_cast<int32_t*>(fpqf_qfAlloc(n * sizeof(int32_t), h));
  // One block: 64 bytes kept for the FDFaceList header, then n rectangles, then three arrays of n
  // int32 each for admitted, verified and codes.
  const uint32_t listBytes = 64 + n * (sizeof(QVL_RECT) + 3 * sizeof(int32_t));
  auto* listBlock = static_cast<uint8_t*>(fpqf_qfAlloc(listBytes, h));
  if (!s->output.pRects || !s->output.pCodes || !listBlock) {
    // The block is not attached to the handle yet, so fail would not find it.
    FreeBlock(listBlock, h);
    return fail(kErrMemory);
  }
  std::memset(listBlock, 0, listBytes);
  auto* list = reinterpret_cast<FDFaceList*>(listBlock);
  list->rects = reinterpret_cast<QVL_RECT*>(listBlock + 64);
  list->admitted = reinterpret_cast<int32_t*>(list->rects + n);
  list->verified = list->admitted + n;
  list->codes = list->verified + n;
  handle->pFaceList = list;
  handle->pOutput = &s->output;

  // The floor of 2 gives S = 40 at least, which keeps Q at 9 or more.
  s->scaleParam = scaleParam < 2 ? 2 : scaleParam;
  const int32_t S = 20 * s->scaleParam;
  // Q and rb must match the formulas in ArenaBytes. For scaleParam 16: S = 320, Q = 149, M = 160,
  // rb = 320, so the store has 4 * 149 * 149 = 88804 entries of 8 bytes.
  const int32_t Q = (S - 21) >> 1, M = (S + 1) >> 1, rb = (S + 3) & ~3;
  s->arena = fpqf_qfCreateMemManager(static_cast<int32_t>(ArenaBytes(S)), h);
  if (!s->arena) return fail(kErrMemory);
  // A cleared arena keeps results independent of what the memory held before.
  std::memset(s->arena->base, 0, static_cast<size_t>(s->arena->size));
  qfMemManager* m = s->arena;
  // Allocated for the largest detection side; each detection call narrows the header to half the
  // zoomed frame.
  s->mask = ArenaImage(m, M, M, QF_DEPTH_8U);
  s->patch = ArenaImage(m, kPatchSide, kPatchSide, QF_DEPTH_8U);
  Align8(m);
  s->store = static_cast<qfSparseInvEntry*>(fpqf_qfAllocMem(static_cast<uint32_t>(32 * Q * Q), m));
  s->listEntries = Q * Q;
  s->storeEntries = 4 * Q * Q;
  Align8(m);
  // Four S x rb planes in one block. Plane 0 becomes level and planes 1 to 3 the pyramid, each
  // through its own header, and all four are handed to the sparse cascades when they are bound.
  auto* levelBlock = static_cast<uint8_t*>(fpqf_qfAllocMem(static_cast<uint32_t>(4 * S * rb), m));
  qfImage* levels[4] = {};
  for (int k = 0; k < 4; ++k) {
    Align8(m);
    levels[k] = fpqf_qfCreateImageHeader(qfSize{S, S}, QF_DEPTH_8U, 1,
                                         levelBlock ? levelBlock + static_cast<size_t>(k) * S * rb : nullptr, m);
  }
  s->level = levels[0];
  for (int k = 0; k < 3; ++k) s->pyramid[k] = levels[k + 1];
  s->zoomed = ArenaImage(m, S, S, QF_DEPTH_8U);
  s->patchSum = ArenaImage(m, kPatchIntegral, kPatchIntegral, QF_DEPTH_32S);
  s->squareSum = ArenaImage(m, kListRow, S + 3, QF_DEPTH_32S);
  s->levelSum = ArenaImage(m, kListRow, S + 3, QF_DEPTH_16S);
  s->patchSquare = ArenaImage(m, kPatchIntegral, kPatchIntegral, QF_DEPTH_32S);
  // Every arena request above is checked here at once, so nothing before this point may read
  // through one of those pointers.
  if (!s->mask || !s->patch || !s->store || !levelBlock || !levels[0] || !levels[1] || !levels[2] || !levels[3] ||
      !s->zoomed || !s->patchSum || !s->squareSum || !s->levelSum || !s->patchSquare || m->used > m->size || Q < 1)
    return fail(kErrMemory);

  // Haar: frontal, yaw +60, yaw -60 onto yaw +60, roll +30, roll -30 onto roll +30; then sparse
  // small face, yaw +60, yaw -60 onto it, roll +30, roll -30 onto it.
  for (int k = 0; k < kHaarModels; ++k) {
    // Models 2 and 4 are built from models 1 and 3, so the loop has to run in ascending order.
    const qfHaarCascade* base = k == 2 ? s->haar[1] : (k == 4 ? s->haar[3] : nullptr);
    if (!tables.haar[k]) return fail(kErrCascade);
    bool lacked = false;
    // lacked separates a shortage of memory from a table the loader rejects, which decides the
    // error code.
    s->haar[k] = fpqf_LoadLUTHidCascade(h, base, tables.haar[k], tables.haarWords[k], 5, &lacked);
    if (!s->haar[k]) return fail(lacked ? kErrMemory : kErrCascade);
  }
  for (int k = 0; k < kSparseModels; ++k) {
    const qfSparseCascade* base = k == 2 ? s->sparse[1] : (k == 4 ? s->sparse[3] : nullptr);
    if (!tables.sparse[k]) return fail(kErrCascade);
    bool lacked = false;
    s->sparse[k] = fpqf_LoadLUTHidSparseCascade(h, base, tables.sparse[k], tables.sparseWords[k], 5, &lacked);
    if (!s->sparse[k]) return fail(lacked ? kErrMemory : kErrCascade);
  }
  // Binding needs both the loaded cascades and the finished images, and it has to precede the row
  // packs, which copy the bound offsets.
  for (qfHaarCascade* c : s->haar)
    if (fpqf_qfInitialCascade(c, s->patchSum, s->patchSquare, s->levelSum) != QF_CASCADE_OK) return fail(kErrCascade);
  for (qfSparseCascade* c : s->sparse)
    if (qfInitialSparseCascade_32shift(c, s->patchSum, s->squareSum, s->levelSum, levels) != QF_CASCADE_OK)
      return fail(kErrCascade);
  qfSparseCascade* small = s->sparse[0];
  // The small-face cascade runs without its last two stages but keeps at least one: 10 stages
  // become 8, 4 become 2, and 3 or fewer become 1. This comes before its row pack is created, so
  // the pack is made from the shortened cascade.
  small->stageCount = small->stageCount > 3 ? small->stageCount - 2 : 1;
  // The packs hold the bound offsets; a cascade without its pack runs one window at a time.
  for (int k = 0; k < kSparseModels; ++k) s->rowPacks[k] = qfCreateSparseRowPack(h, s->sparse[k]);
  s->rowRun = qfSparseRowRunner();
  // The windows the runner takes (without a runner the scan tests them one by one); their gather
  // writes every window and the word of the next one.
  if (s->rowRun) {
    s->takeList = static_cast<qfSparseInvEntry*>(
        fpqf_qfAlloc(static_cast<uint32_t>(sizeof(qfSparseInvEntry) * s->storeEntries), h));
    // One bit per store entry in 64-bit words, plus one word: 88804 entries need 1387 + 1 words.
    s->takeNext = static_cast<uint64_t*>(fpqf_qfAlloc(static_cast<uint32_t>(8 * (s->storeEntries / 64 + 1)), h));
    if (!s->takeList || !s->takeNext) return fail(kErrMemory);
  }

  s->orientMode = orientMode;
  s->maxFaces = maxFaces;
  s->outputCap = maxFaces;
  s->priority = 0;
  s->orientation = 1;
  *ppHandle = handle;
  return kOk;
}

// Returns a square around the box centre. Only the width sets its size, and the edges are
// inclusive. With factor 1, {10, 20, 49, 59} has centre (30, 40) and half 20, giving {10, 20, 50,
// 60}.
QVL_RECT ResizeRectangle(QVL_RECT box, float factor) {
  const int32_t cx = (box.left + box.right + 1) >> 1, cy = (box.top + box.bottom + 1) >> 1;
  const float hw = static_cast<float>((box.right - box.left + 1) >> 1) * factor;
  const int32_t half = static_cast<int32_t>(static_cast<double>(hw) + 0.5);
  return {cx - half, cy - half, cx + half, cy + half};
}

// A code is 16 * orientation + model. Code 20 is orientation 1, model 4, which yields 12 with
// squared false; code 35 is orientation 2, model 3, which yields 7. Models 9 to 14 have no entry
// and yield 0.
int32_t OrientCodeOfModel(int32_t code, bool* squared) {
  *squared = true;
  // These bounds keep o within 1..4, so the table lookups below stay in range.
  if (code < 15 || code > 72) return 0;
  // The added 1 keeps model -1 with its own orientation: 15 gives o = 1 and m = -1, where a plain
  // shift would give 0.
  const int32_t o = (code + 1) >> 4;  // image orientation 1..4
  const int32_t m = code - 16 * o;    // model -1..4, and the table's 5..8
  static const int32_t kBase[5] = {0, 1, 2, 3, 4};
  static const int32_t kRollPlus[5] = {0, 5, 7, 11, 9};   // roll +30 family (models 3, 5, 8)
  static const int32_t kRollMinus[5] = {0, 12, 6, 10, 8};  // roll -30 family (models 4, 6, 7)
  if (m >= -1 && m <= 2) return kBase[o];
  *squared = false;
  if (m == 3 || m == 5 || m == 8) return kRollPlus[o];
  if (m == 4 || m == 6 || m == 7) return kRollMinus[o];
  *squared = true;
  return 0;
}

// Converts every listed face, even beyond maxFaces, and caps only the reported count. This fits
// because the output arrays have the same maxFaces + kListSlack slots as the list; list->count
// must never exceed that. Boxes are still in zoomed-frame coordinates here.
void fpqf_qfFDExpSmooth(FaceDetectResult* out, FDFaceList* list, const FDState* s) {
  for (int32_t i = 0; i < list->count; ++i) {
    if (list->admitted[i] == 1) list->admitted[i] = 2;
    QVL_RECT r = list->rects[i];
    // Clamping comes before squaring, so the square takes its centre and size from the visible
    // part of the box.
    r.left = r.left < 0 ? 0 : r.left;
    r.top = r.top < 0 ? 0 : r.top;
    r.right = r.right > s->zw - 1 ? s->zw - 1 : r.right;
    r.bottom = r.bottom > s->zh - 1 ? s->zh - 1 : r.bottom;
    bool squared = true;
    out->pCodes[i] = OrientCodeOfModel(list->codes[i], &squared);
    // Roll-family boxes keep their clamped shape; the others become squares.
    out->pRects[i] = squared ? ResizeRectangle(r, 1.0f) : r;
  }
  out->i32Count = list->count < s->maxFaces ? list->count : s->maxFaces;
}

}  // namespace nce::qfd

using namespace nce::qfd;

extern "C" {

int32_t QFD_InitialFaceEngine(MHandle hMemMgr, FDHandle** ppHandle, int32_t i32OrientMode, int32_t i32ScaleParam,
                              int32_t i32MaxFaces) {
  return CreateStillDetector(hMemMgr, ppHandle, i32OrientMode, i32ScaleParam, i32MaxFaces, BuiltinStillCascadeTables());
}

// Fits the frame to the detection side, resets the per-call state and face list, runs the scan,
// then scales the boxes back to frame pixels. Since all of this lives in the handle's state, one
// handle can serve only one call at a time.
int32_t QFD_StillImageFaceDetection(MHandle hMemMgr, FDHandle* pHandle, const QSVL_OFFSCREEN* pFrame,
                                    FaceDetectResult* pResult, QfdResultCallback fnCallback, void* pUser) {
  if (!pFrame || !pHandle || !pResult || !pHandle->pState || !pHandle->pFaceList) return kErrArg;
  if (pFrame->i32Width < 1 || pFrame->i32Height < 1) return kErrArg;
  // Only the seven formats the zoom reads; their planes and pitches must cover what it reads.
  if (!FormatSupported(pFrame->u32PixelArrayFormat) || !FramePlanesUsable(*pFrame)) return kErrArg;
  if (!pResult->pRects || !pResult->pCodes) return kErrArg;
  // From here on every answer, a refusal included, leaves no count of an earlier call.
  pResult->i32Count = 0;
  FDState* s = pHandle->pState;
  FDFaceList* list = pHandle->pFaceList;

  int32_t w0 = pFrame->i32Width & ~1, h0 = pFrame->i32Height & ~1;
  // A square frame is treated as slightly less high: 640 x 640 becomes 640 x 633.
  if (w0 == h0) h0 = static_cast<int32_t>(w0 * 0.99);
  // Extreme side ratio: no face.
  if (static_cast<int64_t>(w0) > 7 * static_cast<int64_t>(h0) || static_cast<int64_t>(h0) > 7 * static_cast<int64_t>(w0))
    return kOk;
  if (s->scaleParam < 2) s->scaleParam = 2;
  const float T = 20.0f * static_cast<float>(s->scaleParam);
  float zoom = 1.0f;
  // The zoom only shrinks; a frame that fits the detection side keeps 1.0. With scaleParam 16, a
  // 1920 x 1080 frame gets zoom 6 and is worked on at 320 x 180.
  if (T < static_cast<float>(w0) || T < static_cast<float>(h0)) zoom = static_cast<float>(w0 > h0 ? w0 : h0) / T;
  // The zoom is read in 16.16 steps of 32 bits: a frame 32768 detection sides long or longer
  // cannot be zoomed.
  if (static_cast<double>(static_cast<float>(zoom * 65536.0)) + 0.5 >= 2147483648.0) return kErrArg;
  const int32_t S = 20 * s->scaleParam;
  s->zoom = zoom;
  s->zw = static_cast<int32_t>(w0 / static_cast<double>(zoom) + 0.5) & ~1;
  s->zh = static_cast<int32_t>(h0 / static_cast<double>(zoom) + 0.5) & ~1;
  // The work images are S pixels a side, so rounding must not push the zoomed size past them.
  if (s->zw > S) s->zw = S;
  if (s->zh > S) s->zh = S;
  s->mask->width = s->zw / 2;
  s->mask->height = s->zh / 2;
  s->orientation = 1;
  s->inputWidth = w0;
  s->inputHeight = h0;

  // d is how many times a 20-pixel window fits the shorter side, less one pixel. The loop finds
  // the first power of 1.2 not below d, and scale is the power before it. For a side of 180, d =
  // 8.95, k ends at 13 and scale is 1.2^12, about 8.92; as k is odd, bandLimit takes the same
  // value.
  const double d = (std::min(s->zw, s->zh) - 1) / 20.0;
  if (d <= 1.0) {
    s->scale = 0.8333333333333334;
    s->bandLimit = 0;
  } else {
    double p = 1.0;
    int32_t k = 0;
    while (p < d) {
      p *= 1.2;
      ++k;
    }
    s->scale = p / 1.2;
    s->bandLimit = (k & 1) ? s->scale : 0.0;
  }
  s->lowestScale = 0.9999999999999998;
  s->widestFace = 0;

  s->storage = fpqf_qfCreateMemStorage(0, hMemMgr);
  if (!s->storage) return kErrMemory;
  // Must equal the slot count used at creation, so maxFaces may not change while the handle lives.
  const int32_t slots = s->maxFaces + kListSlack;
  list->count = 0;
  std::memset(list->admitted, 0, sizeof(int32_t) * slots);
  std::memset(list->verified, 0, sizeof(int32_t) * slots);
  std::memset(list->codes, 0, sizeof(int32_t) * slots);
  std::memset(list->rects, 0, sizeof(QVL_RECT) * slots);

  s->format = pFrame->u32PixelArrayFormat;
  if (s->orientMode == 9) s->orientation = 1;
  // The caller's frame is only borrowed: the pointer is set for the zoom and the scan and cleared
  // right after, so the state keeps no reference between calls.
  s->frame = pFrame;
  ZoomFDAndToGray_YUV422(s, list, 1);
  // rc is returned only after the conversion below, so the result is filled from the list even
  // when the scan reports an error.
  const int32_t rc = fpqf_qfHaarDetectObjects(hMemMgr, pHandle, s->storage, fnCallback, pUser);
  s->frame = nullptr;

  fpqf_qfFDExpSmooth(&s->output, list, s);
  // The zoom as fixed point with 10 fraction bits: 2.5 becomes 2560, and coordinate 33 maps to
  // 84480 >> 10 = 82.
  const int32_t k = static_cast<int32_t>(zoom * 1024.0f);
  const int32_t n = s->output.i32Count < s->maxFaces ? s->output.i32Count : s->maxFaces;
  // At most maxFaces entries are written, so the caller's pRects and pCodes need room for that
  // many.
  pResult->i32Count = n;
  for (int32_t i = 0; i < n; ++i) {
    pResult->pCodes[i] = s->output.pCodes[i];
    const QVL_RECT& r = s->output.pRects[i];
    // The 64-bit product keeps a large zoom from overflowing before the shift.
    auto up = [k](int32_t v) { return static_cast<int32_t>((static_cast<int64_t>(k) * v) >> 10); };
    pResult->pRects[i] = {up(r.left), up(r.top), up(r.right), up(r.bottom)};
  }
  return rc;
}

// A null handle is accepted and also returns kOk.
int32_t QFD_UninitialFaceEngine(MHandle hMemMgr, FDHandle* pHandle) {
  ReleaseDetector(hMemMgr, pHandle);
  return kOk;
}

int32_t QFD_SetFaceOutPriority(FDHandle* pHandle, int32_t i32Priority) {
  if (!pHandle || !pHandle->pState) return kErrArg;
  // The unsigned cast folds both bounds into one test: -1 becomes a huge value and, like 3,
  // selects 0. Such a value is replaced, not reported.
  pHandle->pState->priority = static_cast<uint32_t>(i32Priority) <= 2u ? i32Priority : 0;
  return kOk;
}

const pfqfFD_Version* Norvale_Face_Detection_GetVersion(void) { return &kVersion; }

}  // extern "C"
