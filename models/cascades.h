// The compiled-in cascade tables (little-endian 32-bit words, read-only). Each is generated into
// models/cascades/<name>.cpp; the array sizes are the binding table sizes.
#pragma once

#include <cstdint>

extern "C" {
// Lookup-table Haar cascades (verification of new faces in the still detector).
extern const uint32_t qfFaceModelTable[18438];         // frontal, 73,752 bytes
extern const uint32_t qfFaceModelTableyaw60[22451];    // yaw +60, 89,804 bytes
extern const uint32_t qfFaceModelTableyawn60[6179];    // mirror of yaw60, 24,716 bytes
extern const uint32_t qfFaceModelTableRoll30[19650];   // roll +30, 78,600 bytes
extern const uint32_t qfFaceModelTableRolln30[5514];   // mirror of Roll30, 22,056 bytes

// Sparse lookup-table cascades (scan of the still detector and the tracker).
extern const uint32_t qfFaceSparseModelTable[37671];        // frontal (tracker only), 150,684 bytes
extern const uint32_t qfSmallFaceSparseModelTable[16703];   // small face, 66,812 bytes
extern const uint32_t qfFaceSparseModelTableyaw60[22915];   // yaw +60, 91,660 bytes
extern const uint32_t qfFaceSparseModelTableyawn60[1725];   // mirror of yaw60, 6,900 bytes
extern const uint32_t qfFaceSparseModelTableRoll30[19757];  // roll +30, 79,028 bytes
extern const uint32_t qfFaceSparseModelTableRolln30[1583];  // mirror of Roll30, 6,332 bytes
}

// Word count of a compiled-in table.
template <std::size_t N>
constexpr uint32_t qfTableWords(const uint32_t (&)[N]) {
  return static_cast<uint32_t>(N);
}
