// Frames with owned planes and a capture of the framework's print hook, for the engine tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "norvale/qvl.h"

namespace nce::test {

// A frame of one of the framework's formats with its planes in one buffer, optionally with
// padded rows.
class TestFrame {
 public:
  TestFrame(uint32_t format, int w, int h, uint8_t fill = 0, int pad = 0) {
    f_.u32PixelArrayFormat = format;
    f_.i32Width = w;
    f_.i32Height = h;
    struct P { int64_t pitch, rows; };
    std::vector<P> planes;
    const int hw = (w + 1) / 2, hh = (h + 1) / 2;
    switch (format) {
      case QSVL_FMT_YUYV: case QSVL_FMT_Y1VY0U: planes = {{2 * w + pad, h}}; break;
      case QSVL_FMT_I420: case QSVL_FMT_I420_SWAPPED: planes = {{w + pad, h}, {hw + pad, hh}, {hw + pad, hh}}; break;
      case QSVL_FMT_YUV422H: planes = {{w + pad, h}, {hw + pad, h}, {hw + pad, h}}; break;
      case QSVL_FMT_YUV444Planar: planes = {{w + pad, h}, {w + pad, h}, {w + pad, h}}; break;
      case QSVL_FMT_NV12: case QSVL_FMT_NV21: planes = {{w + pad, h}, {2 * hw + pad, hh}}; break;
      case QSVL_FMT_YUV422LP: planes = {{w + pad, h}, {2 * hw + pad, h}}; break;
      default: planes = {{w + pad, h}}; break;
    }
    int64_t total = 0;
    for (const P& p : planes) total += p.pitch * p.rows;
    buf_.assign(static_cast<size_t>(total), fill);
    int64_t off = 0;
    for (size_t k = 0; k < planes.size(); ++k) {
      f_.ppu8Plane[k] = buf_.data() + off;
      f_.pi32Pitch[k] = static_cast<int32_t>(planes[k].pitch);
      off += planes[k].pitch * planes[k].rows;
    }
  }
  QSVL_OFFSCREEN& frame() { return f_; }
  const std::vector<uint8_t>& bytes() const { return buf_; }
  void fill(uint8_t v) { std::fill(buf_.begin(), buf_.end(), v); }
  bool all(uint8_t v) const { return std::all_of(buf_.begin(), buf_.end(), [v](uint8_t b) { return b == v; }); }

 private:
  std::vector<uint8_t> buf_;
  QSVL_OFFSCREEN f_{};
};

// Bytes of the image in each row and rows of each plane of a format (packed rows end with a
// whole pixel pair).
struct PlaneShape {
  int64_t rowBytes, rows;
};

inline std::vector<PlaneShape> plane_shapes(uint32_t format, int w, int h) {
  const int64_t hw = (w + 1) / 2, hh = (h + 1) / 2;
  switch (format) {
    case QSVL_FMT_YUYV: case QSVL_FMT_Y1VY0U: return {{4 * hw, h}};
    case QSVL_FMT_I420: return {{w, h}, {hw, hh}, {hw, hh}};
    case QSVL_FMT_YUV422H: return {{w, h}, {hw, h}, {hw, h}};
    case QSVL_FMT_YUV444Planar: return {{w, h}, {w, h}, {w, h}};
    case QSVL_FMT_NV12: case QSVL_FMT_NV21: return {{w, h}, {2 * hw, hh}};
    case QSVL_FMT_YUV422LP: return {{w, h}, {2 * hw, h}};
    default: return {{w, h}};
  }
}

// The image bytes of a frame, plane after plane, row after row, without the padding.
inline std::vector<uint8_t> image_bytes(const QSVL_OFFSCREEN& f) {
  std::vector<uint8_t> out;
  const std::vector<PlaneShape> shapes = plane_shapes(f.u32PixelArrayFormat, f.i32Width, f.i32Height);
  for (size_t k = 0; k < shapes.size(); ++k)
    for (int64_t y = 0; y < shapes[k].rows; ++y) {
      const uint8_t* row = f.ppu8Plane[k] + y * f.pi32Pitch[k];
      out.insert(out.end(), row, row + shapes[k].rowBytes);
    }
  return out;
}

// A frame as a camera hands it: each plane a buffer of its own, rows padded to the pitch but the
// last row ending at its last byte, so any access past a plane is caught under AddressSanitizer.
class ExactFrame {
 public:
  ExactFrame(uint32_t format, int w, int h, int64_t pad, uint8_t fill = 0) {
    f_.u32PixelArrayFormat = format;
    f_.i32Width = w;
    f_.i32Height = h;
    const std::vector<PlaneShape> shapes = plane_shapes(format, w, h);
    planes_.resize(shapes.size());
    for (size_t k = 0; k < shapes.size(); ++k) {
      const int64_t pitch = shapes[k].rowBytes + pad;
      planes_[k].assign(static_cast<size_t>(pitch * (shapes[k].rows - 1) + shapes[k].rowBytes), fill);
      f_.ppu8Plane[k] = planes_[k].data();
      f_.pi32Pitch[k] = static_cast<int32_t>(pitch);
    }
  }
  ExactFrame(const ExactFrame&) = delete;
  ExactFrame& operator=(const ExactFrame&) = delete;
  QSVL_OFFSCREEN& frame() { return f_; }
  // Gives every byte, padding included, a value of its own position.
  void fill_pattern() {
    for (size_t k = 0; k < planes_.size(); ++k)
      for (size_t i = 0; i < planes_[k].size(); ++i) planes_[k][i] = static_cast<uint8_t>(i * 13 + k * 50 + 1);
  }
  // Whether every byte between the rows' image bytes is v.
  bool padding_all(uint8_t v) const {
    const std::vector<PlaneShape> shapes = plane_shapes(f_.u32PixelArrayFormat, f_.i32Width, f_.i32Height);
    for (size_t k = 0; k < shapes.size(); ++k)
      for (int64_t y = 0; y + 1 < shapes[k].rows; ++y)
        for (int64_t x = shapes[k].rowBytes; x < f_.pi32Pitch[k]; ++x)
          if (planes_[k][static_cast<size_t>(y * f_.pi32Pitch[k] + x)] != v) return false;
    return true;
  }

 private:
  std::vector<std::vector<uint8_t>> planes_;
  QSVL_OFFSCREEN f_{};
};

// Installs print hook 2 for the lifetime of the object and keeps every text it receives.
class LogCapture {
 public:
  LogCapture() { QVL_SetPrintfEx(&LogCapture::hook, this); }
  ~LogCapture() {
    QVL_SetPrintfEx(nullptr, nullptr);
    QVL_SetPrintf(nullptr);
  }
  const std::vector<std::string>& lines() const { return lines_; }
  bool has(const std::string& text) const {
    return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
  }
  bool contains(const std::string& part) const {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  size_t count(const std::string& part) const {
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }
  void clear() { lines_.clear(); }

 private:
  static void hook(const char* text, void* user) { static_cast<LogCapture*>(user)->lines_.emplace_back(text); }
  std::vector<std::string> lines_;
};

inline QVL_FACERECT host_faces(std::initializer_list<QVL_RECT> rects, int64_t roll = 0) {
  QVL_FACERECT f{};
  for (const QVL_RECT& r : rects) {
    f.rcFace[f.lFaceNum] = r;
    f.lRoll[f.lFaceNum] = roll;
    ++f.lFaceNum;
  }
  return f;
}

}  // namespace nce::test
