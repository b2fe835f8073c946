// Minimal YUV4MPEG2 (4:2:0, 8-bit) reader and writer for the preview road of the tool.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace corvessa {

struct Y4mHeader {
  int width = 0;
  int height = 0;
  std::string rest;  // the header's other tags (frame rate, aspect, ...), written back unchanged
};

// One I420 frame: Y (width x height), then U and V ((width+1)/2 x (height+1)/2).
struct I420Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> y, u, v;
  int chroma_width() const { return (width + 1) / 2; }
  int chroma_height() const { return (height + 1) / 2; }
};

class Y4mReader {
 public:
  ~Y4mReader();
  // Opens the file and reads its header; refuses colour spaces other than 4:2:0.
  bool open(const std::string& path, std::string* error);
  // false at the end of the stream (error empty) or on a damaged frame (error set).
  bool read_frame(I420Frame* frame, std::string* error);
  const Y4mHeader& header() const { return header_; }
  // Number of frames from the file size, or -1 when it is not a plain file. Until the first frame
  // is read it takes bare FRAME lines; from then on, lines as long as the first one.
  long frame_count_estimate() const { return frames_; }

 private:
  void estimate_frames(size_t frame_line);
  FILE* file_ = nullptr;
  Y4mHeader header_;
  long frames_ = -1;
  long data_bytes_ = -1;  // file bytes after the stream header
  long frames_read_ = 0;
};

class Y4mWriter {
 public:
  ~Y4mWriter();
  bool open(const std::string& path, const Y4mHeader& header, std::string* error);
  // Writes into a file that the caller owns and closes; close() then only flushes it.
  bool open(FILE* file, const Y4mHeader& header, std::string* error);
  bool write_frame(const I420Frame& frame, std::string* error);
  bool close(std::string* error);

 private:
  FILE* file_ = nullptr;
  bool owned_ = false;
};

}  // namespace corvessa
