// The photo reader on PNG layouts that the test photos do not have: interlaced rows, grey.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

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

}  // namespace
