// Landmark data reading, held-out photos with a training copy, and the trainer's refusals: no data,
// no output folder, points past any photo.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tools/landmark_trainer/landmark_data.h"

namespace lmt {
namespace {

std::string FreshDir(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream o(path, std::ios::binary);
  o << text;
}

TEST(LandmarkData, MissingFileIsReportedAndOutOfReachLinesLeftOut) {
  const std::string dir = FreshDir("lmt_read");
  std::vector<LabelledFace> faces;
  std::string err;
  EXPECT_FALSE(ReadLandmarks(dir, &faces, &err));
  EXPECT_NE(err.find(dir + "/landmarks.txt"), std::string::npos) << err;
  WriteFile(dir + "/landmarks.txt",
            "pic00001.jpg 91 201 151 206 121 231 121 251\n"
            "pic00002.jpg 1 200 1000000001 205 253 230 253 242\n"
            "pic00003.jpg 1e308 200 -1e308 205 253 230 253 242\n"
            "pic00004.jpg inf 200 150 205 253 230 253 242\n"
            "pic00005.jpg nan 200 150 205 253 230 253 242\n"
            "pic00006.jpg 91 201 151 206 121 231 121\n");
  ASSERT_TRUE(ReadLandmarks(dir, &faces, &err));
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].number, 1);
  EXPECT_EQ(faces[0].leftEye.x, 90);  // counted from 0
  EXPECT_EQ(faces[0].mouth.y, 250);
  std::filesystem::remove_all(dir);
}

TEST(LandmarkData, FaceBoxIsRefusedWhenItDoesNotFitAnInt) {
  LabelledFace f;
  f.leftEye = {100, 100};
  f.rightEye = {140, 100};
  QVL_RECT b = FaceBoxFromLandmarks(f);
  EXPECT_EQ(b.left, 65);
  EXPECT_EQ(b.top, 63);
  EXPECT_EQ(b.right, 175);
  EXPECT_EQ(b.bottom, 173);
  const struct {
    PointF left, right;
  } huge[] = {
      {{0, 199}, {1000000000, 204}},       // side 2.75e9
      {{2147483600, 0}, {2147483640, 0}},   // right edge past the int
      {{-2.2e9, 0}, {-2.2e9 + 40, 0}},     // left edge below it
      {{1e300, 0}, {-1e300, 0}},
  };
  for (const auto& h : huge) {
    f.leftEye = h.left;
    f.rightEye = h.right;
    b = FaceBoxFromLandmarks(f);
    EXPECT_EQ(b.right - b.left, 0) << h.left.x << " " << h.right.x;
    EXPECT_EQ(b.bottom - b.top, 0);
  }
}

// Only a held-out photo whose bytes equal a training photo's counts: not one of equal size whose
// bytes differ past a zero byte, not a copy among the held-out photos or of an unlabelled file,
// and a missing file matches nothing.
TEST(LandmarkData, HeldOutPhotoWithTheBytesOfATrainingPhotoIsACopy) {
  const std::string dir = FreshDir("lmt_copies");
  const std::string jpeg("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x02", 13);
  const struct {
    const char* name;
    std::string bytes;
  } files[] = {
      {"pic00010.jpg", jpeg + "a"}, {"pic00019.jpg", jpeg + "a"},  // held out, and its training copy
      {"pic00070.jpg", jpeg + "a"},                                 // a second held-out copy of it
      {"pic00020.jpg", jpeg + "b"}, {"pic00011.jpg", jpeg + "c"},  // same size, other last byte
      {"pic00030.jpg", jpeg + "d"}, {"pic00040.jpg", jpeg + "d"},  // both held out
      {"pic00060.jpg", jpeg + "e"}, {"pic00061.jpg", jpeg + "e"},  // pic00061 has no labelled face
      {"pic00080.jpg", jpeg + "f"},                                 // its training twin is missing
  };
  for (const auto& f : files) WriteFile(dir + "/" + f.name, f.bytes);
  std::vector<LabelledFace> faces;
  for (const int n : {10, 19, 70, 20, 11, 30, 40, 60, 80, 81, 90}) {
    LabelledFace f;
    f.number = n;
    f.image = "pic000" + std::to_string(n) + ".jpg";
    faces.push_back(f);
    if (n == 10) faces.push_back(f);  // two faces in one photo
  }
  EXPECT_EQ(HeldOutWithTrainingCopy(dir, faces), (std::set<std::string>{"pic00010.jpg", "pic00070.jpg"}));
  EXPECT_TRUE(HeldOutWithTrainingCopy(dir + "/missing", faces).empty());
  // The training side of the same pairs, which the trainer can leave out.
  EXPECT_EQ(TrainingCopyOfHeldOut(dir, faces), (std::set<std::string>{"pic00019.jpg"}));
  EXPECT_TRUE(TrainingCopyOfHeldOut(dir + "/missing", faces).empty());
  std::filesystem::remove_all(dir);
}

#ifdef NCE_LANDMARK_TRAINER_BIN
int RunTrainer(const std::string& args) {
  const std::string cmd = std::string(NCE_LANDMARK_TRAINER_BIN) + " " + args + " > /dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Without training faces the tool must fail, not write a pass-everything model.
TEST(LandmarkTrainer, RefusesNoDataAndAMissingOutputFolder) {
  const std::string root = FreshDir("lmt_main");
  const std::string out = root + "/out";
  std::filesystem::create_directories(out);
  std::filesystem::create_directories(root + "/empty/caltech-webfaces");
  WriteFile(root + "/empty/caltech-webfaces/landmarks.txt", "");
  const struct {
    const char* what;
    std::string args;
  } cases[] = {
      {"missing landmarks", root + "/bad/path " + out + " 100 eye"},
      {"empty landmarks", root + "/empty " + out + " 100 eye"},
      {"empty landmarks, stump models", root + "/empty " + out + " 100 nose,mouth,face"},
      {"missing output folder", root + "/empty " + root + "/no_out 100 eye"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(RunTrainer(c.args), 0) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(out)) << c.what;
  }
  std::filesystem::remove_all(root);
}
#endif

}  // namespace
}  // namespace lmt
