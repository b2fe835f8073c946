// Host access to the face state between reset and processing: outline points, copying the face
// set into another context, and drawing points and rectangles to look at.
#include <algorithm>
#include <cstring>

#include "engine/framework/image_layout.h"
#include "engine/framework/qvl_context.h"

using namespace nce::qvl;

namespace {

// Gives the host a context's outline points and face rectangles, copies the face set from one
// context to another, and paints it onto a frame. The stored point and face counts are clamped
// before they serve as loop bounds or copy sizes. Drawing goes through qvlDrawRectInImage on a
// local frame record that shares the host's pixels.
constexpr uint32_t kPointColour = 0xFFFFFF;
constexpr uint32_t kFaceColour = 0xFF;

int64_t outline_count(const FaceOutline95& o) { return std::clamp<int64_t>(o.lPtNum, 0, QVL_OUTLINE_MAX_POINTS); }

// The sum is formed in 64 bits and capped, so a coordinate of INT32_MAX stays INT32_MAX instead of
// overflowing.
int32_t plus2(int32_t v) { return static_cast<int32_t>(std::min<int64_t>(int64_t{v} + 2, INT32_MAX)); }

}  // namespace

extern "C" {

// No capacity is passed in: pPoints needs room for QVL_OUTLINE_MAX_POINTS entries. A bad handle or
// index leaves the outputs unwritten.
void QVL_GetFeaturePoints(QVL_HANDLE h, int64_t i, QVL_POINT* pPoints, int64_t* plCount, QVL_RECT* pRect) {
  if (!h || i < 0 || i >= QVL_MAX_FACES) return;
  const FaceOutline95& o = h->outline[i];
  const int64_t n = outline_count(o);
  if (plCount) *plCount = n;
  if (pPoints && n > 0) std::memcpy(pPoints, o.pt, static_cast<size_t>(n) * sizeof(QVL_POINT));
  if (pRect) *pRect = h->rcFace[i];
}

int32_t QVL_CopyInfo(QVL_HANDLE hDst, QVL_HANDLE hSrc) {
  qvlJPrintf("\n=============QVL_CopyInfo ============\n");
  if (!hDst || !hSrc) return kErrArg;
  // memcpy must not be given overlapping blocks, so copying a context onto itself ends here.
  if (hDst == hSrc) return kOk;
  std::memcpy(hDst->lRoll, hSrc->lRoll, sizeof hDst->lRoll);
  // The warps turn a face by its orientation class: it follows the copied roll.
  for (int64_t i = 0; i < QVL_MAX_FACES; ++i) hDst->lOrient[i] = orient_of_roll(hDst->lRoll[i]);
  std::memcpy(hDst->rcFace, hSrc->rcFace, sizeof hDst->rcFace);
  hDst->lFaceNum = std::clamp<int64_t>(hSrc->lFaceNum, 0, QVL_MAX_FACES);
  for (int64_t i = 0; i < hDst->lFaceNum; ++i) {
    const int64_t n = outline_count(hSrc->outline[i]);
    hDst->outline[i].lPtNum = n;
    std::memcpy(hDst->outline[i].pt, hSrc->outline[i].pt, static_cast<size_t>(n) * sizeof(QVL_POINT));
  }
  return kOk;
}

void QVL_DrawFeaturePoints(QVL_HANDLE h, QSVL_OFFSCREEN* pFrame, int64_t lThickness) {
  if (!h || !pFrame) return;
  QSVL_OFFSCREEN view = *pFrame;
  // Only the local record gets the toolkit's format code; the host's frame record keeps its own.
  view.u32PixelArrayFormat = img_format_of_frame(pFrame->u32PixelArrayFormat);
  const int64_t faces = std::clamp<int64_t>(h->lResetFaceNum, 0, QVL_MAX_FACES);
  for (int64_t i = 0; i < faces; ++i) {
    // A negative thickness leaves out the points and draws just the face rectangles.
    if (lThickness >= 0) {
      const FaceOutline95& o = h->outline[i];
      for (int64_t k = 0; k < outline_count(o); ++k) {
        const QVL_RECT dot{o.pt[k].x, o.pt[k].y, plus2(o.pt[k].x), plus2(o.pt[k].y)};
        qvlDrawRectInImage(&view, &dot, kPointColour, lThickness);
      }
    }
    qvlDrawRectInImage(&view, &h->rcFace[i], kFaceColour, 1);
  }
}

}  // extern "C"
