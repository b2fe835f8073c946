// The public-domain test portraits with eye and mouth marks read off the photos. The eye marks lie
// on the lower lids, about 10 pixels below the pupils (the pupils: astronaut 202,101 and 247,103;
// grace_hopper 223,190 and 306,186): the checks only ask that a box holds them, and the tracker
// tests lay out their frames from them, so they stay as they are.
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
