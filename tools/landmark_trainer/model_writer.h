// Packs trained cascades into the byte layouts the detectors load and writes them as generated
// C++ sources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lmt {

struct EyeWeak {
  int kind = 0;
  uint32_t rect[3] = {0, 0, 0};  // A, B and (kind 4) C rectangle words
  int32_t lut[48] = {};
  int32_t t = 0;      // bin offset: lo x 2^28
  int32_t scale = 0;  // 6144 / (hi - lo)
};
struct EyeStage {
  int32_t threshold = 0;  // passes when the LUT sum reaches it
  std::vector<EyeWeak> weaks;
};
std::vector<uint8_t> PackEyeCascade(const std::vector<EyeStage>& stages, int width, int height);

struct StumpRect {
  uint8_t code, x, y, w, h;
};
struct Stump {
  int64_t left = 0, right = 0;  // 40 fraction bits
  int32_t threshold = 0;        // 31 fraction bits
  std::vector<StumpRect> rects;
};
struct StumpStage {
  int64_t threshold = 0;
  std::vector<Stump> stumps;
};
std::vector<uint8_t> PackStumpCascade(const std::vector<StumpStage>& stages, int width, int height);

bool WriteModelSource(const std::string& path, const std::string& symbol, const std::vector<uint8_t>& blob,
                      const std::string& regenerate, const std::string& notes);

}  // namespace lmt
