#include "tools/imageio/image_io.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

TEST(ImageIo, AFullDiskIsAFailedWrite) {
  // A small image's bytes sit in the stdio buffer until the close, which is where a full disk shows.
  RgbImage img;
  img.width = 4;
  img.height = 4;
  img.rgb.assign(48, 128);
  for (const char* ext : {".png", ".jpg"}) {
    const std::string link = std::string(NCE_BINARY_DIR) + "/image_io_full" + ext;
    std::remove(link.c_str());
    if (symlink("/dev/full", link.c_str()) != 0) GTEST_SKIP() << "no symlink to /dev/full";
    std::string err;
    EXPECT_FALSE(nce::imageio::write_image(link, img, &err)) << ext;
    EXPECT_FALSE(err.empty());
    std::remove(link.c_str());
  }
}

}  // namespace
