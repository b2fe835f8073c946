// Grouping steps kept beside the scan: the zoomed-to-level coordinate map, gathering the pose
// hits, dropping paired hits, and pairing a hit straight into association.
#include <cstring>

#include "detect/still/qfd_state.h"

namespace nce::qfd {

void TransformImageCoordinatestoDetectionCoordinatesFD(int32_t x, int32_t y, int32_t size, const FDState* s,
                                                       int32_t* xOut, int32_t* yOut, int32_t* sizeOut) {
  if (!s || !xOut || !yOut || !sizeOut) return;
  const float inv = 1024.0f / static_cast<float>(s->scale);
  const auto k = static_cast<int64_t>(static_cast<double>(inv) + 0.5);
  *xOut = static_cast<int32_t>((x * k + 512) >> 10);
  *yOut = static_cast<int32_t>((y * k + 512) >> 10);
  *sizeOut = static_cast<int32_t>((size * k + 512) >> 10);
}

void CollectRemainRect(MHandle h, FDState* s) {
  if (!s || !s->hits) return;
  for (qfSeq* pose : s->poseHits)
    for (int32_t i = 0; i < SeqCount(pose); ++i)
      if (!fpqf_qfSeqPush(s->hits, CandAt(pose, i), h)) return;
}

void FDPurifyFaceSeqEle(MHandle h, qfSeq* seq, qfSeq* tmp) {
  if (!seq || !tmp) return;
  fpqf_qfClearSeq(tmp);
  for (int32_t i = 0; i < SeqCount(seq); ++i) {
    FDCandidate c = *CandAt(seq, i);
    if (c.h == -1) continue;
    c.h = c.w;
    fpqf_qfSeqPush(tmp, &c, h);
  }
  fpqf_qfClearSeq(seq);
  for (int32_t i = 0; i < SeqCount(tmp); ++i) fpqf_qfSeqPush(seq, CandAt(tmp, i), h);
}

int32_t FDGroupSeqEleandDataAssociation(MHandle h, qfSeq* hits, qfSeq* candidates, qfSeq* setAside, FDState* s,
                                        FDFaceList* list, FaceDetectResult* output, QfdResultCallback cb, void* user) {
  if (!hits || !candidates || !s || !list) return 0;
  FDCandidate pair{};
  if (!FDGroupSeqElement(h, hits, s, &pair)) return 0;
  // A small-face pair is listed as the orientation's frontal candidate; pose pairs keep their model.
  if (pair.code == 16 * s->orientation) pair.code -= 1;
  if (!fpqf_qfSeqPush(candidates, &pair, h)) return 0;
  // The pair's square widened by e on each side leaves the mask; unlike the admission's cut, the
  // side itself shrinks to fit, so the cut stays square at the mask's right and bottom edges.
  const int32_t e = (pair.w * 307) >> 11;
  qfImage* mask = s->mask;
  const int32_t x0 = (pair.x - e) >> 1 > 0 ? (pair.x - e) >> 1 : 0;
  const int32_t y0 = (pair.y - e) >> 1 > 0 ? (pair.y - e) >> 1 : 0;
  int32_t side = (pair.w + 2 * e) >> 1;
  if (x0 + side > mask->width) side = mask->width - x0;
  if (y0 + side > mask->height) side = mask->height - y0;
  for (int32_t r = y0; r <= y0 + side - 2; ++r)
    std::memset(mask->data + static_cast<ptrdiff_t>(r) * mask->rowBytes + x0, 0, static_cast<size_t>(side));
  return AssociateAndAdmitFD(list, s, candidates, setAside, h, output, cb, user);
}

}  // namespace nce::qfd
