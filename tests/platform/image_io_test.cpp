#include "tools/imageio/image_io.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using nce::imageio::RgbImage;

TEST(ImageIo, ReadsTheCommittedPhotos) {
  struct Case {
    const char* file;
    int width;
    int height;
  };
  for (const Case& c : {Case{"astronaut.png", 512, 512}, Case{"grace_hopper.jpg", 512, 600}}) {
    RgbImage img;
    std::string err;
    ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + c.file, &img, &err)) << err;
    EXPECT_EQ(img.width, c.width) << c.file;
    EXPECT_EQ(img.height, c.height) << c.file;
  }
}

TEST(ImageIo, PngRoundTripIsExactAndBadFilesFail) {
  RgbImage img;
  img.width = 5;
  img.height = 3;
  for (int i = 0; i < 45; ++i) img.rgb.push_back(static_cast<uint8_t>(i * 5));
  std::string path = std::string(NCE_BINARY_DIR) + "/image_io_roundtrip.png";
  std::string err;
  ASSERT_TRUE(nce::imageio::write_image(path, img, &err)) << err;
  RgbImage back;
  ASSERT_TRUE(nce::imageio::read_image(path, &back, &err)) << err;
  EXPECT_EQ(back.rgb, img.rgb);
  std::remove(path.c_str());

  EXPECT_FALSE(nce::imageio::read_image("/nonexistent/x.png", &back, &err));
  // An unknown extension is refused before anything is created.
  std::remove((path + ".bmp").c_str());
  EXPECT_FALSE(nce::imageio::write_image(path + ".bmp", img, &err));
  EXPECT_NE(access((path + ".bmp").c_str(), F_OK), 0);
  // So is an image without its pixels: no size, or fewer bytes than width x height x 3.
  RgbImage cut = img, none;
  cut.rgb.resize(44);
  for (const RgbImage& bad : {cut, none}) {
    std::remove(path.c_str());
    EXPECT_FALSE(nce::imageio::write_image(path, bad, &err)) << bad.width;
    EXPECT_EQ(err, "empty image");
    EXPECT_NE(access(path.c_str(), F_OK), 0) << bad.width;
  }
}

// A small PNG's bytes sit in the stdio buffer until the close, which is where a full disk shows;
// the JPEG encoder flushes at its end, and a large image fills the buffer while it is encoded:
// there the encoder itself fails.
TEST(ImageIo, AFullDiskIsAFailedWrite) {
  RgbImage small, large;
  small.width = 4;
  small.height = 4;
  small.rgb.assign(48, 128);
  large.width = 128;
  large.height = 128;
  // Noise, so that neither encoder can squeeze it into one buffer.
  uint32_t noise = 1;
  for (int i = 0; i < 128 * 128 * 3; ++i) {
    noise = noise * 1103515245u + 12345u;
    large.rgb.push_back(static_cast<uint8_t>(noise >> 24));
  }
  const struct {
    const char* ext;
    const RgbImage& img;
    const char* error;
  } cases[] = {{".png", small, "cannot write "},
               {".jpg", small, "JPEG: Output file write error"},
               {".png", large, "PNG: write failed (Write Error)"},
               {".jpg", large, "JPEG: Output file write error"}};
  for (const auto& c : cases) {
    const std::string link = std::string(NCE_BINARY_DIR) + "/image_io_full" + c.ext;
    std::remove(link.c_str());
    if (symlink("/dev/full", link.c_str()) != 0) GTEST_SKIP() << "no symlink to /dev/full";
    std::string err;
    EXPECT_FALSE(nce::imageio::write_image(link, c.img, &err)) << c.ext << " " << c.img.width;
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
    std::remove(link.c_str());
  }
}

// What the photo tool hands the encoder directly is checked there too: nothing reaches the file
// for an image without its pixels or a format without an encoder.
TEST(ImageIo, EncoderRefusesAnEmptyImageAndAnUnknownFormat) {
  RgbImage img;
  img.width = 2;
  img.height = 2;
  img.rgb.assign(12, 7);
  RgbImage cut = img;
  cut.rgb.resize(11);
  const struct {
    const RgbImage& img;
    nce::imageio::ImageFormat format;
    const char* error;
  } cases[] = {{cut, nce::imageio::ImageFormat::kPng, "empty image"},
               {RgbImage{}, nce::imageio::ImageFormat::kJpeg, "empty image"},
               {img, nce::imageio::ImageFormat::kUnknown, "unknown image format"}};
  for (const auto& c : cases) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    std::string err;
    EXPECT_FALSE(nce::imageio::encode_image(f, c.format, c.img, &err)) << c.error;
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(std::ftell(f), 0L) << c.error;
    std::fclose(f);
  }
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::string err;
  EXPECT_TRUE(nce::imageio::encode_image(f, nce::imageio::ImageFormat::kPng, img, &err)) << err;
  EXPECT_GT(std::ftell(f), 0L);
  std::fclose(f);
}

}  // namespace
