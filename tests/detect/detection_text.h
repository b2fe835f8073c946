// One still detection written out as text, for tests that pin or compare whole reports:
// "rc | left top right bottom code; ... | hash of every callback's faces".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "detect/still/qfd_state.h"

namespace detecttext {

inline uint64_t Fnv(uint64_t h, int32_t v) {
  for (int i = 0; i < 4; ++i) h = (h ^ ((static_cast<uint32_t>(v) >> (8 * i)) & 0xFFu)) * 0x100000001b3ull;
  return h;
}

inline int32_t RecordCallback(FaceDetectResult* r, void* user) {
  auto* h = static_cast<uint64_t*>(user);
  *h = Fnv(*h, r->i32Count);
  for (int32_t i = 0; i < r->i32Count; ++i) {
    const QVL_RECT& q = r->pRects[i];
    for (int32_t v : {q.left, q.top, q.right, q.bottom, r->pCodes[i]}) *h = Fnv(*h, v);
  }
  return 0;
}

// Up to ten faces.
inline std::string DetectionText(FDHandle* h, const QSVL_OFFSCREEN& f) {
  std::vector<QVL_RECT> rects(10);
  std::vector<int32_t> codes(10);
  FaceDetectResult r{rects.data(), 0, codes.data()};
  uint64_t cb = 0xcbf29ce484222325ull;
  const int32_t rc = QFD_StillImageFaceDetection(nullptr, h, &f, &r, RecordCallback, &cb);
  std::string s = std::to_string(rc) + " |";
  char buf[96];
  for (int32_t i = 0; i < r.i32Count; ++i) {
    std::snprintf(buf, sizeof buf, " %d %d %d %d %d;", rects[i].left, rects[i].top, rects[i].right, rects[i].bottom,
                  codes[i]);
    s += buf;
  }
  std::snprintf(buf, sizeof buf, " | %016llx", static_cast<unsigned long long>(cb));
  return s + buf;
}

}  // namespace detecttext
