// Small damaged or lying image files for the reader and tool tests, made on the spot.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "tools/imageio/image_io.h"

namespace hostile {

inline std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
}

// An 8-bit RGB PNG whose header claims width x height over ten bytes of pixel data.
inline std::string png_claiming(uint32_t width, uint32_t height) {
  const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string raw(10, '\0');
  uLongf n = compressBound(raw.size());
  std::string z(n, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(n);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", z) + png_chunk("IEND", "");
}

// The bytes of a real w x h photo in the format of `ext` (".png" or ".jpg"), encoded by the
// photo writer through a scratch file.
inline std::string photo_bytes(const std::string& scratch_dir, int w, int h, const char* ext) {
  nce::imageio::RgbImage img;
  img.width = w;
  img.height = h;
  for (int i = 0; i < w * h * 3; ++i) img.rgb.push_back(static_cast<uint8_t>(i * 7 + i / (w * 3) * 13));
  const std::string path = scratch_dir + "/hostile_" + std::to_string(::getpid()) + ext;
  std::string err;
  if (!nce::imageio::write_image(path, img, &err)) return "";
  std::string bytes = bytes_of(path);
  std::remove(path.c_str());
  return bytes;
}

// A real JPEG whose frame header is patched to claim width x height.
inline std::string jpeg_claiming(const std::string& scratch_dir, uint16_t width, uint16_t height) {
  std::string b = photo_bytes(scratch_dir, 64, 48, ".jpg");
  const size_t sof = b.find("\xFF\xC0", 2, 2);
  if (sof == std::string::npos) return "";
  // Marker, length (2), precision (1), then height and width, big-endian.
  b[sof + 5] = static_cast<char>(height >> 8);
  b[sof + 6] = static_cast<char>(height);
  b[sof + 7] = static_cast<char>(width >> 8);
  b[sof + 8] = static_cast<char>(width);
  return b;
}

// A real PNG whose pixel-data chunk carries a wrong checksum.
inline std::string png_with_bad_checksum(const std::string& scratch_dir) {
  std::string b = photo_bytes(scratch_dir, 64, 48, ".png");
  const size_t idat = b.find("IDAT");
  if (idat == std::string::npos || idat < 4) return "";
  const auto* len = reinterpret_cast<const unsigned char*>(b.data() + idat - 4);
  const size_t crc_last = idat + 4 + ((size_t{len[0]} << 24) | (len[1] << 16) | (len[2] << 8) | len[3]) + 3;
  if (crc_last >= b.size()) return "";
  b[crc_last] = static_cast<char>(b[crc_last] ^ 1);
  return b;
}

// Everything written to file descriptor 2 while it lives, for checking that a library prints
// nothing of its own.
class StderrCapture {
 public:
  explicit StderrCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    FILE* f = std::fopen(path_.c_str(), "w");
    if (f) {
      ::dup2(::fileno(f), 2);
      std::fclose(f);
    }
  }
  ~StderrCapture() {
    restore();
    std::remove(path_.c_str());
  }
  std::string text() {
    restore();
    std::string t = bytes_of(path_);
    std::remove(path_.c_str());
    return t;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

}  // namespace hostile
