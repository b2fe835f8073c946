// What the engine's fuzz targets share: a check that stops the run with its reason, and the test
// photos, read once.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/imageio/image_io.h"

#ifndef NCE_TEST_DATA_DIR
#error "NCE_TEST_DATA_DIR must name the folder of the test photos"
#endif

#define FUZZ_CHECK(cond, ...)                                                  \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "check failed %s:%d: %s\n", __FILE__, __LINE__, #cond);  \
      fprintf(stderr, __VA_ARGS__);                                            \
      fprintf(stderr, "\n");                                                   \
      abort();                                                                 \
    }                                                                          \
  } while (0)

// Random bytes never hold a face: the frames are cut from these.
inline const std::vector<nce::imageio::RgbImage>& Photos() {
  static const std::vector<nce::imageio::RgbImage> photos = [] {
    std::vector<nce::imageio::RgbImage> r;
    for (const char* name : {"astronaut.png", "grace_hopper.jpg"}) {
      const std::string path = std::string(NCE_TEST_DATA_DIR) + "/" + name;
      nce::imageio::RgbImage im;
      std::string err;
      if (!nce::imageio::read_image(path, &im, &err)) {
        fprintf(stderr, "cannot read %s: %s\n", path.c_str(), err.c_str());
        abort();
      }
      r.push_back(std::move(im));
    }
    return r;
  }();
  return photos;
}
