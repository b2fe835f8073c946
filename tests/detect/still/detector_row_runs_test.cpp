// The scan's prefix runs by rows (the portable row kernel or the vector twin) against the
// one-window runs: the same reported faces and the same faces at every callback, on the portraits
// in every turn and orientation mode and on the hand-made cascades.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/photo_frames.h"
#include "detect/detection_text.h"
#include "still_fixtures.h"
#include "tools/imageio/image_io.h"

namespace {

using nce::imageio::RgbImage;

// The faces and the hash of every callback's faces, with the prefix runs of `run` (null: one
// window at a time).
std::string Detect(FDHandle* h, const QSVL_OFFSCREEN& f, qfSparseRowRunFn run) {
  h->pState->rowRun = run;
  return detecttext::DetectionText(h, f);
}

std::vector<qfSparseRowRunFn> RowRunners() {
  std::vector<qfSparseRowRunFn> r = {qfSparseRowRun_C};
  if (qfSparseRowRunner()) r.push_back(qfSparseRowRunner());
  return r;
}

TEST(StillRowRuns, PortraitsGiveTheOneWindowReportsInEveryTurnAndMode) {
  const char* files[] = {"astronaut.png", "grace_hopper.jpg"};
  for (const char* file : files) {
    RgbImage im;
    std::string err;
    ASSERT_TRUE(nce::imageio::read_image(std::string(NCE_TEST_DATA_DIR) + "/" + file, &im, &err)) << err;
    for (int turn = 1; turn <= 4; ++turn) {
      const RgbImage turned = photo_frames::TurnImage(im, turn);
      for (const RgbImage& shot : {turned, photo_frames::Stretch(turned, 640, 480)}) {
        photo_frames::Nv21 n = photo_frames::ToNv21(shot);
        for (const int32_t mode : {8, 2, 2 + turn, 7}) {
          FDHandle* h = nullptr;
          ASSERT_EQ(QFD_InitialFaceEngine(nullptr, &h, mode, 30, 10), 0);
          const std::string want = Detect(h, n.f, nullptr);
          for (qfSparseRowRunFn run : RowRunners())
            EXPECT_EQ(Detect(h, n.f, run), want) << file << " turn " << turn << " " << shot.width << "x"
                                                 << shot.height << " mode " << mode;
          QFD_UninitialFaceEngine(nullptr, h);
        }
      }
    }
  }
}

TEST(StillRowRuns, HandMadeCascadesGiveTheOneWindowReports) {
  const stilltest::Tables t = stilltest::MakeTables(true);
  for (int orient = 1; orient <= 4; ++orient)
    for (const int side : {40, 90}) {
      const stilltest::Scene sc = stilltest::MakeScene(320, 240, 100, 60, side, orient);
      stilltest::Frame f = stilltest::MakeFrame(sc, 0x802);
      stilltest::Detector d(t, 8, 30, 4);
      ASSERT_EQ(d.rc, 0);
      const std::string want = Detect(d.h, f.f, nullptr);
      for (qfSparseRowRunFn run : RowRunners())
        EXPECT_EQ(Detect(d.h, f.f, run), want) << "orientation " << orient << " side " << side;
    }
}

}  // namespace
