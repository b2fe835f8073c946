// Skin and non-skin pixel sampling shared by the table generator and its checks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/imageio/image_io.h"

namespace nce::skinlut {

struct FaceLabel {
  std::string image;
  float lex, ley, rex, rey, nx, ny, mx, my;
};

// Lines of landmarks.txt in file order.
std::vector<FaceLabel> read_landmarks(const std::string& path);

// Photos whose chroma is flat carry no skin colour (grey or toned prints).
bool is_colourless(const imageio::RgbImage& img);

// Calls fn(y, u, v) for every pixel of the cheek band: below the eyes, above the lips, to
// both sides of the nose line, out to 0.3 eye distances beyond each eye.
void for_each_cheek_pixel(const imageio::RgbImage& img, const FaceLabel& f,
                          const std::function<void(int, int, int)>& fn);

// Calls fn(y, u, v) for every step-th pixel in both directions.
void for_each_pixel(const imageio::RgbImage& img, int step, const std::function<void(int, int, int)>& fn);

// Face lines and scene files held out of training (every fifth), for the checks.
inline bool held_out(size_t index) { return index % 5 == 4; }

// Sorted *.jpg/*.png names of a folder.
std::vector<std::string> list_images(const std::string& dir);

}  // namespace nce::skinlut
