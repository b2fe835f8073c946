// Reads and writes photos as 8-bit interleaved RGB for tools and tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nce::imageio {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3, rows without padding
  const uint8_t* pixel(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
};

// Decodes a JPEG or PNG file (chosen by its first bytes). Grey and alpha inputs become RGB.
// Returns false and sets *error, a line that names the file, on failure; damaged data (a file cut
// short, a bad checksum or code) is a failure, and the libraries print nothing. A positive max_side
// refuses a larger declared width or height before any pixel memory is taken.
bool read_image(const std::string& path, RgbImage* out, std::string* error, int max_side = 0);

enum class ImageFormat { kUnknown, kPng, kJpeg };
// The format a file name asks for: .png, or .jpg/.jpeg, in any case.
ImageFormat format_of_name(const std::string& path);

// Encodes into an open file (JPEG at quality 92); errors name no file. Flushing and closing the
// file are the caller's.
bool encode_image(FILE* f, ImageFormat format, const RgbImage& img, std::string* error);

// Writes by the extension of path: .png or .jpg/.jpeg (quality 92).
bool write_image(const std::string& path, const RgbImage& img, std::string* error);

// Plain BT.601 full-range conversions to and from grey and YUV planes.
std::vector<uint8_t> to_grey(const RgbImage& img);
// I420 planes of an image cut to even sizes, the chroma of each 2 x 2 block from its top-left
// pixel (as the detection tools hand photos to the detector); all sizes 0 below 2 x 2.
struct I420Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;  // pitches width, width / 2, width / 2
};
I420Image to_i420(const RgbImage& img);
void rgb_to_yuv(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* u, uint8_t* v);
void yuv_to_rgb(uint8_t y, uint8_t u, uint8_t v, uint8_t* r, uint8_t* g, uint8_t* b);

}  // namespace nce::imageio
