#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/corvessa/commands.h"
#include "tools/corvessa/y4m.h"
#include "tools/imageio/image_io.h"

namespace {

const std::string kData = NCE_TEST_DATA_DIR;

std::string scratch(const std::string& name) {
  return std::string(NCE_BINARY_DIR) + "/corvessa_test_" + std::to_string(::getpid()) + "_" + name;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

struct ToolRun {
  int code;
  std::string out;
  std::string err;
};

ToolRun run(const std::vector<std::string>& args) {
  ToolRun r;
  r.code = corvessa::run(args, &r.out, &r.err);
  return r;
}

TEST(Corvessa, BeautifyRoundTripsEachPhotoFormat) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c : {Case{"astronaut.png", "a.png"}, Case{"grace_hopper.jpg", "g.jpg"}, Case{"astronaut.png", "a.jpg"}}) {
    std::string out = scratch(c.out);
    ToolRun r = run({"beautify", kData + "/" + c.in, out, "--soften", "60", "--bright", "40"});
    ASSERT_EQ(r.code, 0) << r.err;
    nce::imageio::RgbImage a, b;
    std::string err;
    ASSERT_TRUE(nce::imageio::read_image(kData + "/" + c.in, &a, &err)) << err;
    ASSERT_TRUE(nce::imageio::read_image(out, &b, &err)) << err;
    EXPECT_EQ(a.width, b.width) << c.in;
    EXPECT_EQ(a.height, b.height) << c.in;
    std::remove(out.c_str());
  }
}

TEST(Corvessa, CompareWritesBothHalvesSideBySide) {
  std::string out = scratch("c_out.png"), cmp = scratch("c_cmp.png");
  ToolRun r = run({"beautify", kData + "/astronaut.png", out, "--compare", cmp});
  ASSERT_EQ(r.code, 0) << r.err;
  nce::imageio::RgbImage img;
  std::string err;
  ASSERT_TRUE(nce::imageio::read_image(cmp, &img, &err)) << err;
  EXPECT_EQ(img.width, 1024);
  EXPECT_EQ(img.height, 512);
  std::remove(out.c_str());
  std::remove(cmp.c_str());
}

// Every text line is "IMAGE x y width height code"; JSON has one entry per image.
TEST(Corvessa, DetectOutputParsesInBothForms) {
  std::string a = kData + "/astronaut.png", g = kData + "/grace_hopper.jpg";
  ToolRun text = run({"detect", a, g});
  ASSERT_EQ(text.code, 0) << text.err;
  std::istringstream lines(text.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string image;
    int x, y, w, h, code;
    ASSERT_TRUE(static_cast<bool>(f >> image >> x >> y >> w >> h >> code)) << line;
    EXPECT_TRUE(image == a || image == g);
    EXPECT_GT(w, 0);
    EXPECT_GT(h, 0);
    EXPECT_GE(code, 0);
    EXPECT_LE(code, 12);
  }
  ToolRun js = run({"detect", "--json", a, g});
  ASSERT_EQ(js.code, 0) << js.err;
  EXPECT_EQ(js.out.front(), '[');
  EXPECT_NE(js.out.find("{\"image\":\"" + a + "\",\"faces\":["), std::string::npos);
  EXPECT_NE(js.out.find("{\"image\":\"" + g + "\",\"faces\":["), std::string::npos);
}

TEST(Corvessa, VideoRunsThroughThePreviewRoadFrameByFrame) {
  std::string in = scratch("in.y4m"), out = scratch("out.y4m");
  {
    corvessa::Y4mWriter w;
    std::string err;
    ASSERT_TRUE(w.open(in, corvessa::Y4mHeader{64, 48, " F25:1 C420jpeg"}, &err)) << err;
    corvessa::I420Frame f;
    f.width = 64;
    f.height = 48;
    f.y.assign(64 * 48, 120);
    f.u.assign(32 * 24, 110);
    f.v.assign(32 * 24, 150);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.write_frame(f, &err));
    ASSERT_TRUE(w.close(&err));
  }
  ToolRun r = run({"beautify", in, out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("frame 3: "), std::string::npos);
  corvessa::Y4mReader rd;
  std::string err;
  ASSERT_TRUE(rd.open(out, &err)) << err;
  EXPECT_EQ(rd.header().width, 64);
  corvessa::I420Frame f;
  int frames = 0;
  while (rd.read_frame(&f, &err)) ++frames;
  EXPECT_TRUE(err.empty()) << err;
  EXPECT_EQ(frames, 3);
  std::remove(in.c_str());
  std::remove(out.c_str());
}

TEST(Corvessa, ErrorsGiveOneLineAnExitCodeAndNoOutputFile) {
  std::string junk = scratch("junk.png");
  std::ofstream(junk) << "not an image";
  std::string odd = scratch("odd.y4m");
  std::ofstream(odd) << "YUV4MPEG2 W63 H48 C420\nFRAME\n";
  // A photo cut short: the PNG reader gives up half-way through its rows.
  std::string cut = scratch("cut.png");
  {
    std::ifstream whole(kData + "/astronaut.png", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  std::string missing = kData + "/no_such_photo.png";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const std::string out = scratch("never.png");
  const std::vector<Case> cases = {
      {{"beautify", missing, out}, 1, "cannot open"},
      {{"beautify", junk, out}, 1, "neither a JPEG nor a PNG"},
      {{"beautify", cut, out}, 1, "PNG: corrupt file"},
      {{"beautify", kData + "/astronaut.png", out, "--soften", "101"}, 2, "--soften needs a level from 0 to 100"},
      {{"beautify", kData + "/astronaut.png", out, "--eyes", "x"}, 2, "--eyes needs a level"},
      {{"beautify", kData + "/astronaut.png", scratch("never.bmp")}, 2, "must be .png, .jpg or .jpeg"},
      {{"beautify", odd, scratch("never.y4m")}, 1, "width and height must be even"},
      {{"beautify", kData + "/astronaut.png"}, 2, "takes an input and an output"},
      {{"detect"}, 2, "at least one image"},
      {{"detect", missing}, 1, "cannot open"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"beautify", kData + "/astronaut.png", out, "--sharpen", "3"}, 2, "unknown option --sharpen"},
  };
  for (const Case& c : cases) {
    ToolRun r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.message;
    EXPECT_EQ(r.err.rfind("corvessa: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_FALSE(exists(out));
  EXPECT_FALSE(exists(scratch("never.bmp")));
  EXPECT_FALSE(exists(scratch("never.y4m")));
  std::remove(junk.c_str());
  std::remove(cut.c_str());
  std::remove(odd.c_str());
}

}  // namespace
