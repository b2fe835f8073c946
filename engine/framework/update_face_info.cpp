// Host changes between the face reset and processing: outlines from key points, parameters.
#include <cstring>

#include "engine/framework/qvl_context.h"

using namespace nce::qvl;

namespace {

bool same_rect(const QVL_RECT& a, const QVL_RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Part 0 holds the cheeks; two equal cheek points mark a face without valid key points.
// Kinds without cheek points (4 points) carry no such mark.
bool no_key_points(const QvlOutlineParts& parts) {
  const OutlineRef& cheeks = parts.part[0];
  // Points 0 and 1 are both read below, so a shorter part has to leave first.
  if (cheeks.lCount < 2) return false;
  return cheeks.pPoints[0].x == cheeks.pPoints[1].x && cheeks.pPoints[0].y == cheeks.pPoints[1].y;
}

}  // namespace

extern "C" int32_t QVL_UpdateFaceInfo(QVL_HANDLE h, const QSVL_OFFSCREEN* pFrame, const QVL_FACERECT* pFaces,
                                      const QvlKeyPointSet* pKeyPoints, const QVL_PARAM* pNewParam,
                                      QVL_PARAM* pOutParam, QVL_FACERECT* pOutFaces) {
  qvlJPrintf("\n=============QVL_UpdateFaceInfo============\n");
  // A null handle counts as success, and the output records stay unwritten.
  if (!h) return kOk;
  // Differences are only logged: the context keeps its own rectangles and the call goes on.
  if (pFaces) {
    if (pFaces->lFaceNum != h->lFaceNum)
      qvlJPrintf("The face number is not equal to the number in QVL_ResetFaceInImage\n");
    else if (!same_rect(pFaces->rcFace[0], h->rcFace[0]))
      qvlJPrintf("Don't support for face zoom or tuned\n");
  }
  if (pKeyPoints) {
    if (!pKeyPoints->pParts) return kErrNoKeyPoints;
    const int64_t first = pKeyPoints->lFirstFace, count = pKeyPoints->faces.lFaceNum;
    // Subtracting avoids an overflow of first + count. With 3 faces and first = 2, a count of 2
    // exceeds 1 and is refused.
    if (first < 0 || count < 0 || count > h->lFaceNum - first) return kErrOrientCode;
    // The whole range is checked before the first write, so one bad record leaves the outlines and
    // parameters as they were. pParts is indexed by face number, not from first.
    for (int64_t i = first; i < first + count; ++i)
      if (!parts_valid(pKeyPoints->pParts[i])) return kErrArg;
    const QDM_IMG img = pFrame ? skin_image_of(*pFrame) : QDM_IMG{};
    for (int64_t i = first; i < first + count; ++i) {
      const QvlOutlineParts& parts = pKeyPoints->pParts[i];
      if (no_key_points(parts)) {
        // Takes the old point count, so it must run before the next line clears it.
        mark_face_defaults(&h->param, i, h->outline[i].lPtNum, outline_error(h, i));
        h->outline[i].lPtNum = 0;
        continue;
      }
      write_outline_parts(parts, &h->outline[i]);
      if (pFrame) {
        OutlineRef ref{h->outline[i].pt, h->outline[i].lPtNum};
        QdmFaces faces{&h->rcFace[i], &h->lRoll[i], &ref, 1, 0};
        QdmSkinCtx* ctx = h->pSkinCtx[i];
        const int32_t rc = static_cast<int32_t>(QDM_ResetFacesInImage(ctx, &img, &faces));
        // A failure is only logged; the remaining faces are still updated.
        if (rc != 0) qvlJPrintf("Error: %s=%d!!!\n", "QDM_SetInputImage", rc);
      }
    }
  }
  // Runs after the loop has marked defaults and before the copy to pOutParam, which therefore
  // reflects both.
  if (pNewParam) merge_params(&h->param, *pNewParam, 0, h->lFaceNum);
  if (pOutParam) *pOutParam = h->param;
  if (pOutFaces) {
    pOutFaces->lFaceNum = h->lResetFaceNum;
    std::memcpy(pOutFaces->rcFace, h->rcFace, sizeof h->rcFace);
    std::memcpy(pOutFaces->lRoll, h->lRoll, sizeof h->lRoll);
  }
  return kOk;
}
