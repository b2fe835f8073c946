// The corvessa commands, callable from main and from tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "norvale/mmem.h"
#include "norvale/qvl_types.h"
#include "tools/corvessa/frames.h"

namespace corvessa {

// Runs the tool with argv-style arguments (without the program name); returns the exit code.
// Errors go to err as one line (a bad command line adds the usage); regular output to out.
int run(const std::vector<std::string>& args, std::string* out, std::string* err);

struct DetectedFace {
  QVL_RECT rect;
  int code;
  std::vector<QVL_POINT> points;
};

// Faces of a photo through the still detector, as a capture finds them, with the engine's memory
// from `mem` (null: the process heap). Returns the detector's result code; on a non-zero code
// `faces` is left empty, which is not the same as a photo without faces.
int32_t detect_faces(Nv21Frame& frame, bool with_points, std::vector<DetectedFace>* faces, MHandle mem = nullptr);

// `s` as the inside of a JSON string; bytes that are not part of well-formed UTF-8 become \ufffd.
std::string json_escape(const std::string& s);

}  // namespace corvessa
