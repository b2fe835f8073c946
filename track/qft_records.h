// The tracker's public records (norvale/qft.h) and its candidate element.
#pragma once

#include <cstdint>

#include "norvale/qft.h"

// Element of the candidate sequences and lists (top-left corner and size).
struct TrackCandidate {
  int32_t confidence;
  int32_t view;
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;  // group label while a raw hit is being grouped
  int32_t count;
};
static_assert(sizeof(TrackCandidate) == 28);
