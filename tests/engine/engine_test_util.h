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
