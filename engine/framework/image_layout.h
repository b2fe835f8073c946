// Plane layouts of the image toolkit's QvlImgFormat codes and the frame-format map.
#pragma once

#include <cstdint>

#include "norvale/qvl.h"

namespace nce::qvl {

// Plane k of an image: a unit of `unit` bytes covers xdiv columns, a row covers ydiv image rows.
struct PlaneSpec {
  uint8_t xdiv, ydiv, unit;
};

struct ImgLayout {
  uint32_t code;
  uint8_t planes;
  PlaneSpec plane[3];
  bool evenWidth;   // subsampled codes are made with an even width
  bool evenHeight;  // 4:2:0 codes also with an even height
  bool grey_planes; // every plane is a plain 8-bit plane (resizable with qvlGrayResize)
};

// Layout of a code, null for codes the toolkit does not handle.
const ImgLayout* img_layout(uint32_t code);

inline int64_t plane_row_bytes(const PlaneSpec& p, int64_t width) { return (width + p.xdiv - 1) / p.xdiv * p.unit; }
inline int64_t plane_rows(const PlaneSpec& p, int64_t height) { return (height + p.ydiv - 1) / p.ydiv; }

// QvlImgFormat code of a frame's QsvlFormat; codes without one come back unchanged.
uint32_t img_format_of_frame(uint32_t frameFormat);

}  // namespace nce::qvl
