// Host exchange of skin masks with the skin-mask contexts: one face's mask, the union of all
// faces' masks, and a host mask handed to one face or split among all faces by flood fill.
#include <algorithm>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "engine/framework/qvl_context.h"

using namespace nce::qvl;

namespace {

enum MaskCode : int32_t {
  kMaskOk = QVL_OK,
  kMaskArg = QVL_ERR_INVALID_PARAM,
  kMaskMemory = QVL_ERR_NO_MEMORY,
  kMaskEmpty = QVL_ERR_EMPTY_MASK,
  kMaskAllFaces = QVL_ERR_SUBSET_ALL_FACES,
};

// The contexts the last reset made: one for all faces also in tracking with matting.
bool all_faces_mode(const QvlContext* c) { return is_all_faces(c->eModel); }

bool usable(const QDM_IMG& m) {
  return m.i32Width >= 1 && m.i32Height >= 1 && m.u.packed.pData && m.u.packed.i32Pitch >= m.i32Width;
}

QDM_IMG detect(QvlContext* c, int64_t slot) {
  QDM_IMG m;
  std::memset(&m, 0, sizeof m);
  const int32_t rc = static_cast<int32_t>(QDM_SkinMaskDetect(c->pSkinCtx[slot], 0, nullptr, &m));
  if (rc != 0) qvlJPrintf("Error: %s=%d!!!\n", "QDM_SkinMaskDetect", rc);
  return m;
}

// Faces 1 and up are each detected and reported. A usable mask of the merged size is merged into
// `merged` (null: there is nothing to merge into); masks of another size or without data (a face
// whose detection failed) are left out rather than read out of bounds.
void detect_other_faces(QvlContext* c, QDM_IMG* merged) {
  for (int64_t j = 1; j < c->lFaceNum; ++j) {
    const QDM_IMG m = detect(c, j);
    if (merged && usable(m) && m.i32Width == merged->i32Width && m.i32Height == merged->i32Height) {
      const int32_t w = merged->i32Width;
      for (int32_t y = 0; y < merged->i32Height; ++y) {
        uint8_t* d = merged->u.packed.pData + static_cast<int64_t>(y) * merged->u.packed.i32Pitch;
        const uint8_t* s = m.u.packed.pData + static_cast<int64_t>(y) * m.u.packed.i32Pitch;
        for (int32_t x = 0; x < w; ++x) d[x] = std::max(d[x], s[x]);
      }
    }
    qvlJPrintf("QDM_SkinMaskDetect face %d OK!\n", static_cast<int>(j));
  }
}

// Union of every face's mask over face 0's area.
int32_t merge_masks(QvlContext* c, const QDM_IMG& first, QDM_IMG* answer) {
  qvlJMemFree(c->hMemMgr, c->mergedMask.u.packed.pData);
  std::memset(&c->mergedMask, 0, sizeof c->mergedMask);
  const int32_t w = first.i32Width, h = first.i32Height, pitch = (w + 3) & ~3;
  auto* data = static_cast<uint8_t*>(qvlJMemAlloc(c->hMemMgr, static_cast<uint64_t>(pitch) * h));
  if (!data) return kMaskMemory;
  qvlJImgMemCpy(data, pitch, first.u.packed.pData, first.u.packed.i32Pitch, w, h);
  QDM_IMG& merged = c->mergedMask;
  merged.i32Width = w;
  merged.i32Height = h;
  merged.u32Format = QDM_IDX_GREY;
  merged.u.packed.i32Pitch = pitch;
  merged.u.packed.pData = data;
  detect_other_faces(c, &merged);
  *answer = merged;
  return kMaskOk;
}

// First skin pixel of the rows cy - k and cy + k, k = 0, 1, ..., over the columns cx - k .. cx + k.
// Rows outside the mask hold nothing: once both lie outside no later k reaches a row inside, and
// a wide mask of few rows would otherwise cost w^2 column visits.
bool find_seed(const uint8_t* mask, int64_t pitch, int64_t w, int64_t h, int64_t cx, int64_t cy, int64_t* seed) {
  for (int64_t k = 0; k < w / 2; ++k) {
    if (cy - k < 0 && cy + k >= h) break;
    if (cy + k < 0 || cy - k >= h) continue;  // both rows on one side of the mask
    const int64_t xa = std::max<int64_t>(cx - k, 0), xb = std::min<int64_t>(cx + k, w - 1);
    for (int64_t x = xa; x <= xb; ++x) {
      for (const int64_t y : {cy - k, cy + k}) {
        if (y < 0 || y >= h || !mask[y * pitch + x]) continue;
        *seed = y * w + x;
        return true;
      }
    }
  }
  return false;
}

// 4-connected fill of the skin region around the seed into `work` (w x h, pitch wp). Pixels are
// taken when pushed, so each enters the stack once and w x h entries always suffice.
void flood_fill(const uint8_t* mask, int64_t pitch, int64_t w, int64_t h, int64_t seed, uint8_t* work, int64_t wp,
                uint32_t* stack) {
  int64_t size = 0;
  const auto take = [&](int64_t x, int64_t y) {
    uint8_t& dst = work[y * wp + x];
    const uint8_t v = mask[y * pitch + x];
    if (dst != 0 || v == 0) return;
    dst = v;
    stack[size++] = static_cast<uint32_t>(y * w + x);
  };
  take(seed % w, seed / w);
  while (size > 0) {
    const uint32_t p = stack[--size];
    const int64_t x = p % w, y = p / w;
    if (x > 0) take(x - 1, y);
    if (x + 1 < w) take(x + 1, y);
    if (y > 0) take(x, y - 1);
    if (y + 1 < h) take(x, y + 1);
  }
}

// A context that cannot copy the mask for want of memory keeps its earlier one, and the set
// answers -201. Other refusals (a face without a context) are logged and the set goes on.
int32_t set_one(QvlContext* c, int64_t slot, int64_t face, const QDM_IMG& img) {
  const int32_t rc = static_cast<int32_t>(QDM_SkinMaskSet(c->pSkinCtx[slot], &img));
  if (rc != 0) qvlJPrintf("Error: %s=%d!!!\n", "QDM_SkinMaskSet", rc);
  if (rc == DM31_ERR_MEMORY) return kMaskMemory;
  qvlJPrintf("QDM_SkinMaskSet Face=%d OK\n", static_cast<int>(face));
  return kMaskOk;
}

int32_t split_among_faces(QvlContext* c, const QDM_IMG& hand) {
  const int64_t w = hand.i32Width, h = hand.i32Height;
  const int64_t wp = (w + 3) & ~int64_t{3};
  const int64_t s = c->curFrame.i32Height / h;
  auto work = nce::mmem_array<uint8_t>(c->hMemMgr, static_cast<size_t>(wp * h));
  auto stack = nce::mmem_array<uint32_t>(c->hMemMgr, static_cast<size_t>(w * h));
  // The handed rows may be a context's own mask (a view QVL_GetSkinMask answered), which that
  // context frees when it takes its share: every face cuts its region from a copy.
  auto copy = nce::mmem_array<uint8_t>(c->hMemMgr, static_cast<size_t>(wp * h));
  if (!work || !stack || !copy) return kMaskMemory;
  qvlJImgMemCpy(copy.get(), wp, hand.u.packed.pData, hand.u.packed.i32Pitch, w, h);
  const uint8_t* mask = copy.get();
  const int64_t pitch = wp;
  QDM_IMG img;
  std::memset(&img, 0, sizeof img);
  img.i32Width = static_cast<int32_t>(w);
  img.i32Height = static_cast<int32_t>(h);
  img.u32Format = QDM_IDX_GREY;
  img.u.packed.i32Pitch = static_cast<int32_t>(wp);
  img.u.packed.pData = work.get();
  for (int64_t i = 0; i < c->lFaceNum; ++i) {
    QVL_RECT r = c->rcFace[i];
    if (s > 0) r = QVL_RECT{static_cast<int32_t>(r.left / s), static_cast<int32_t>(r.top / s),
                            static_cast<int32_t>(r.right / s), static_cast<int32_t>(r.bottom / s)};
    const int64_t cx = (int64_t{r.left} + r.right) / 2, cy = (int64_t{r.top} + r.bottom) / 2;
    std::memset(work.get(), 0, static_cast<size_t>(wp * h));
    int64_t seed;
    if (find_seed(mask, pitch, w, h, cx, cy, &seed)) flood_fill(mask, pitch, w, h, seed, work.get(), wp, stack.get());
    // Faces already handed keep their new masks.
    if (const int32_t rc = set_one(c, i, i, img); rc != kMaskOk) return rc;
  }
  return kMaskOk;
}

}  // namespace

extern "C" {

int32_t QVL_GetSkinMask(QVL_HANDLE h, int64_t lFaceIndex, QvlMaskView* pMask) {
  qvlJPrintf("\n=============QVL_GetSkinMask============\n");
  if (!h || !pMask || lFaceIndex >= h->lFaceNum) return kMaskArg;
  const bool allFaces = all_faces_mode(h);
  if (allFaces && lFaceIndex >= 0) return kMaskAllFaces;
  QDM_IMG answer;
  if (allFaces) {
    answer = detect(h, 0);
    qvlJPrintf("QDM_SkinMaskDetect all face OK!\n");
  } else if (lFaceIndex >= 0) {
    answer = detect(h, lFaceIndex);
    qvlJPrintf("QDM_SkinMaskDetect face %d OK!\n", static_cast<int>(lFaceIndex));
  } else {
    answer = detect(h, 0);
    qvlJPrintf("QDM_SkinMaskDetect face 0 OK!\n");
    if (h->lFaceNum > 1) {
      // An unusable face 0 leaves nothing to merge into: the other faces are still detected and
      // reported, and the answer stays face 0's.
      if (!usable(answer)) {
        detect_other_faces(h, nullptr);
      } else if (const int32_t rc = merge_masks(h, answer, &answer); rc != kMaskOk) {
        return rc;
      }
    }
  }
  pMask->pData = answer.u.packed.pData;
  pMask->lPitch = answer.u.packed.i32Pitch;
  pMask->rcValid = QVL_RECT{0, 0, answer.i32Width, answer.i32Height};
  if (answer.i32Width < 1 || answer.i32Height < 1 || !answer.u.packed.pData) return kMaskEmpty;
  return kMaskOk;
}

int32_t QVL_SetSkinMask(QVL_HANDLE h, int64_t lFaceIndex, const QvlMaskView* pMask) {
  qvlJPrintf("\n=============QVL_SetSkinMask============\n");
  qvlJPrintf("lFaceCur=%d\n", static_cast<int>(lFaceIndex));
  if (!h || !pMask || lFaceIndex >= h->lFaceNum || !pMask->pData) return kMaskArg;
  const QVL_RECT& a = pMask->rcValid;
  if (a.right < 1 || a.bottom < 1 || a.right <= a.left || a.bottom <= a.top) return kMaskArg;
  // Rows are read pitch apart over the width: a shorter pitch would read past the rows, and the
  // fill indexes w x h pixels with 32 bits.
  if (pMask->lPitch < a.right || pMask->lPitch > INT32_MAX || int64_t{a.right} * a.bottom > UINT32_MAX)
    return kMaskArg;
  const bool allFaces = all_faces_mode(h);
  if (allFaces && lFaceIndex >= 0) return kMaskAllFaces;
  QDM_IMG img;
  std::memset(&img, 0, sizeof img);
  img.i32Width = a.right;
  img.i32Height = a.bottom;
  img.u32Format = QDM_IDX_GREY;
  img.u.packed.i32Pitch = static_cast<int32_t>(pMask->lPitch);
  img.u.packed.pData = pMask->pData;
  if (allFaces) return set_one(h, 0, 0, img);
  if (lFaceIndex >= 0) return set_one(h, lFaceIndex, lFaceIndex, img);
  return split_among_faces(h, img);
}

}  // extern "C"
