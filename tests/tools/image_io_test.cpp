// The photo reader on PNG layouts that the test photos do not have (interlaced rows, grey), and on
// files that lie about their size or are damaged; the YUV conversions.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/tools/hostile_images.h"
#include "tools/imageio/image_io.h"

namespace {

// Writes a w x h PNG of `channels` 1 (grey) or 3 (RGB), Adam7-interlaced or not, whose sample
// (x, y, c) is x * 17 + y * 31 + c * 70 (mod 256).
std::string WritePng(int w, int h, int channels, bool interlaced) {
  const std::string path = std::string(NCE_BINARY_DIR) + "/image_io_test_" + std::to_string(::getpid()) + "_" +
                           std::to_string(channels) + (interlaced ? "i" : "p") + ".png";
  // Filled before the writer can jump back, so that nothing is left behind.
  std::vector<png_byte> pixels(static_cast<size_t>(w) * h * channels);
  std::vector<png_bytep> rows(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    rows[y] = pixels.data() + static_cast<size_t>(y) * w * channels;
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) rows[y][x * channels + c] = static_cast<png_byte>(x * 17 + y * 31 + c * 70);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return "";
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return path;
}

TEST(ImageIo, ReadsPngRowsOfEveryLayout) {
  struct Case {
    int channels;
    bool interlaced;
  };
  for (const Case c : {Case{3, false}, Case{3, true}, Case{1, false}, Case{1, true}}) {
    constexpr int kW = 13, kH = 7;
    const std::string path = WritePng(kW, kH, c.channels, c.interlaced);
    ASSERT_FALSE(path.empty());
    nce::imageio::RgbImage im;
    std::string err;
    ASSERT_TRUE(nce::imageio::read_image(path, &im, &err)) << err;
    std::remove(path.c_str());
    ASSERT_EQ(im.width, kW);
    ASSERT_EQ(im.height, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int k = 0; k < 3; ++k)
          ASSERT_EQ(im.pixel(x, y)[k], static_cast<uint8_t>(x * 17 + y * 31 + (c.channels == 1 ? 0 : k) * 70))
              << "channels " << c.channels << (c.interlaced ? " interlaced" : "") << " at (" << x << ", " << y << ")";
  }
}

std::string Scratch(const std::string& name) {
  return std::string(NCE_BINARY_DIR) + "/image_io_test_" + std::to_string(::getpid()) + "_" + name;
}

// A declared size past the caller's limit fails straight after the header, before any pixel memory
// is taken: a file of a few dozen bytes claiming a million pixels a side must not ask for terabytes.
TEST(ImageIo, DeclaredSizesPastTheLimitFailBeforeDecoding) {
  const std::string dir = NCE_BINARY_DIR;
  struct Case {
    const char* name;
    std::string bytes;
    int max_side;
    const char* message;  // empty: reads
  };
  const std::vector<Case> cases = {
      {"huge.png", hostile::png_claiming(1000000, 1000000), 16384, "unsupported image size 1000000x1000000"},
      {"wide.png", hostile::png_claiming(16385, 2), 16384, "unsupported image size 16385x2"},
      {"huge.jpg", hostile::jpeg_claiming(dir, 65000, 65000), 16384, "unsupported image size 65000x65000"},
      {"edge.png", hostile::photo_bytes(dir, 64, 48, ".png"), 63, "unsupported image size 64x48"},
      {"edge.jpg", hostile::photo_bytes(dir, 64, 48, ".jpg"), 63, "unsupported image size 64x48"},
      {"fits.png", hostile::photo_bytes(dir, 64, 48, ".png"), 64, ""},
      {"fits.jpg", hostile::photo_bytes(dir, 64, 48, ".jpg"), 64, ""},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    const std::string path = Scratch(c.name);
    hostile::put(path, c.bytes);
    nce::imageio::RgbImage im;
    std::string err;
    const bool ok = nce::imageio::read_image(path, &im, &err, c.max_side);
    std::remove(path.c_str());
    if (!*c.message) {
      EXPECT_TRUE(ok) << c.name << ": " << err;
      EXPECT_EQ(im.width, 64) << c.name;
      continue;
    }
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(err, path + ": " + c.message) << c.name;
    EXPECT_TRUE(im.rgb.empty()) << c.name;
  }
}

// Damaged data is a failed read with one message that names the file, and neither library prints
// a line of its own; remarks on harmless extra bytes between segments still read.
TEST(ImageIo, DamagedFilesFailQuietlyNamingTheFile) {
  const std::string dir = NCE_BINARY_DIR;
  const std::string jpg = hostile::photo_bytes(dir, 64, 48, ".jpg"), png = hostile::photo_bytes(dir, 64, 48, ".png");
  ASSERT_FALSE(jpg.empty());
  ASSERT_FALSE(png.empty());
  // An end-of-image marker in the middle of the coded data: the segment stops early.
  std::string stopped = jpg;
  const size_t sos = stopped.find("\xFF\xDA", 2, 2);
  ASSERT_NE(sos, std::string::npos);
  const size_t mid = sos + (stopped.size() - sos) / 2;
  stopped[mid] = '\xFF';
  stopped[mid + 1] = '\xD9';
  // Two stray bytes before the frame header: the decoder skips them with a remark.
  std::string stray = jpg;
  stray.insert(stray.find("\xFF\xC0", 2, 2), "\x01\x02", 2);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // empty: reads
  };
  const std::vector<Case> cases = {
      {"cut.jpg", jpg.substr(0, jpg.size() / 2), "JPEG: Premature end of JPEG file"},
      // Three bytes of a JPEG's start are a JPEG already.
      {"start.jpg", jpg.substr(0, 3), "JPEG: Premature end of JPEG file"},
      {"stopped.jpg", stopped, "JPEG: Corrupt JPEG data: premature end of data segment"},
      {"crc.png", hostile::png_with_bad_checksum(dir), "PNG: corrupt file (IDAT: CRC error)"},
      {"cut.png", png.substr(0, png.size() / 2), "PNG: corrupt file ("},
      {"stray.jpg", stray, ""},
  };
  for (const Case& c : cases) {
    const std::string path = Scratch(c.name);
    hostile::put(path, c.bytes);
    nce::imageio::RgbImage im;
    std::string err;
    hostile::StderrCapture capture(Scratch("stderr.txt"));
    const bool ok = nce::imageio::read_image(path, &im, &err);
    EXPECT_EQ(capture.text(), "") << c.name;
    std::remove(path.c_str());
    if (!*c.message) {
      EXPECT_TRUE(ok) << c.name << ": " << err;
      continue;
    }
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(err.rfind(path + ": " + c.message, 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  }
}


// The BT.601 full-range conversions: greys go both ways unchanged with neutral chroma, colours come
// within one step of the exact formulas, and whatever falls outside 0..255 is clamped to its end.
TEST(ImageIo, YuvConversionsKeepGreysAndClampToEightBits) {
  for (int g = 0; g < 256; ++g) {
    const uint8_t grey = static_cast<uint8_t>(g);
    uint8_t y, u, v, r, gr, b;
    nce::imageio::rgb_to_yuv(grey, grey, grey, &y, &u, &v);
    EXPECT_EQ(y, grey);
    EXPECT_EQ(u, 128);
    EXPECT_EQ(v, 128);
    nce::imageio::yuv_to_rgb(grey, 128, 128, &r, &gr, &b);
    EXPECT_EQ(r, grey);
    EXPECT_EQ(gr, grey);
    EXPECT_EQ(b, grey);
  }
  auto near = [](uint8_t got, double exact) { return std::abs(got - std::clamp(exact, 0.0, 255.0)) <= 1.0; };
  // Primaries and their mixes reach the ends of the chroma range, and past them.
  const uint8_t colours[][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0},
                                {0, 255, 255}, {255, 0, 255}, {200, 120, 40}, {30, 60, 90}};
  for (const auto& c : colours) {
    uint8_t y, u, v;
    nce::imageio::rgb_to_yuv(c[0], c[1], c[2], &y, &u, &v);
    const double R = c[0], G = c[1], B = c[2];
    const std::string rgb = std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    EXPECT_TRUE(near(y, 0.299 * R + 0.587 * G + 0.114 * B)) << rgb << ": Y " << int(y);
    EXPECT_TRUE(near(u, 128 - 0.168736 * R - 0.331264 * G + 0.5 * B)) << rgb << ": U " << int(u);
    EXPECT_TRUE(near(v, 128 + 0.5 * R - 0.418688 * G - 0.081312 * B)) << rgb << ": V " << int(v);
  }
  const uint8_t yuvs[][3] = {{255, 255, 255}, {0, 0, 0}, {128, 0, 255}, {128, 255, 0}, {76, 85, 255}, {150, 44, 21}};
  for (const auto& c : yuvs) {
    uint8_t r, g, b;
    nce::imageio::yuv_to_rgb(c[0], c[1], c[2], &r, &g, &b);
    const double Y = c[0], U = c[1] - 128.0, V = c[2] - 128.0;
    const std::string yuv = std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    EXPECT_TRUE(near(r, Y + 1.402 * V)) << yuv << ": R " << int(r);
    EXPECT_TRUE(near(g, Y - 0.344136 * U - 0.714136 * V)) << yuv << ": G " << int(g);
    EXPECT_TRUE(near(b, Y + 1.772 * U)) << yuv << ": B " << int(b);
  }
}

}  // namespace
