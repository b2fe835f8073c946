// The public-domain test portraits with their eye and mouth centres, read off the photos.
#pragma once

#include "norvale/qvl_types.h"

namespace portraits {

struct Pt {
  int x, y;
};

struct Photo {
  const char* file;
  Pt leftEye, rightEye, mouth;
};

inline constexpr Photo kPhotos[] = {
    {"astronaut.png", {205, 112}, {245, 112}, {225, 145}},
    {"grace_hopper.jpg", {228, 200}, {305, 195}, {270, 275}},
};

inline bool Holds(const QVL_RECT& r, Pt p) { return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom; }

}  // namespace portraits
