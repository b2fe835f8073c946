// Records a host may hand the driver that its kernels cannot work on: planar chroma planes of
// different pitches under the slender warp, and views of odd sides where the layout works in
// pixel pairs. They are refused before anything is written; what the kernels can work on still
// runs. Every plane sits in its own exactly sized buffer so that a stray access is caught.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/outline95.h"
#include "frames.h"
#include "norvale/knt.h"
#include "reshape/knt_internal.h"

using namespace knt_test;

namespace {

// A frame of any accepted layout with chosen chroma and luma pitches (0: the narrowest) and planes
// of exactly the bytes their rows need. Sample values depend on the position only, not the pitch.
class ExactFrame {
 public:
  ExactFrame(uint32_t fmt, int w, int h, int pitchU = 0, int pitchV = 0, int pitchY = 0) {
    const int cw = (w + 1) / 2;
    const bool packed = fmt == 0x501 || fmt == 0x506, planar = fmt >= 0x601 && fmt <= 0x605;
    const int chromaRows = fmt == 0x603 || fmt == 0x803 ? h : (h + 1) / 2;
    img_.u32PixelArrayFormat = fmt;
    img_.i32Width = w;
    img_.i32Height = h;
    if (packed) {
      set_plane(0, 2 * w, h);
    } else if (planar) {
      set_plane(0, pitchY ? pitchY : w, h);
      set_plane(1, pitchU ? pitchU : cw, chromaRows);
      set_plane(2, pitchV ? pitchV : cw, chromaRows);
      visible_[1] = visible_[2] = cw;
    } else {
      set_plane(0, pitchY ? pitchY : w, h);
      set_plane(1, 2 * cw, chromaRows);
    }
    visible_[0] = packed ? 2 * w : w;
    if (!planar && !packed) visible_[1] = 2 * cw;
  }
  QSVL_OFFSCREEN* img() { return &img_; }
  // The samples of every plane, without the bytes beyond a row.
  std::vector<uint8_t> samples() const {
    std::vector<uint8_t> out;
    for (int p = 0; p < 3; ++p)
      for (int r = 0; r < rows_[p]; ++r)
        for (int c = 0; c < visible_[p]; ++c) out.push_back(p_[p][static_cast<size_t>(r) * img_.pi32Pitch[p] + c]);
    return out;
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out;
    for (const auto& v : p_) out.insert(out.end(), v.begin(), v.end());
    return out;
  }

 private:
  void set_plane(int p, int pitch, int rows) {
    p_[p].resize(static_cast<size_t>(pitch) * rows);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < pitch; ++c)
        p_[p][static_cast<size_t>(r) * pitch + c] = static_cast<uint8_t>((c * (7 + 4 * p) + r * (3 + 2 * p)) & 255);
    img_.ppu8Plane[p] = p_[p].data();
    img_.pi32Pitch[p] = pitch;
    rows_[p] = rows;
  }
  std::vector<uint8_t> p_[3];
  int rows_[3] = {}, visible_[3] = {};
  QSVL_OFFSCREEN img_{};
};

std::vector<QVL_POINT> moved_face(int dy, bool outline95) {
  std::vector<QVL_POINT> pts(kFace16, kFace16 + 16);
  for (QVL_POINT& p : pts) p.y += dy;
  if (!outline95) return pts;
  QVL_POINT moved[16];
  for (int i = 0; i < 16; ++i) moved[i] = pts[i];
  return outlines::Outline95From16(moved);
}

}  // namespace

// The planar slender warp has one chroma pitch for both planes: U and V of different pitches are
// refused with 2 untouched, also in mode 0 before the eyes, into a distinct destination and on a
// view driven directly. Where the slender warp does not run (eyes alone, mode 0 without a slender
// level, the expression warps) each plane keeps its own pitch and the result is that of a frame
// with equal pitches.
TEST(KntPlanarChromaPitches, DifferentPitchesAreRefusedOnlyWhereTheSlenderWarpRuns) {
  enum How { InPlace, IntoDestination, Direct };
  const struct {
    const char* name;
    uint32_t fmt;
    int64_t mode, a, b;
    int pu, pv;
    How how;
    int32_t want;
  } rows[] = {
      {"slender, V narrower", 0x601, 1, 100, 0, 96, 80, InPlace, 2},
      {"slender, V wider", 0x601, 1, 100, 0, 80, 96, InPlace, 2},
      {"slender and eyes", 0x605, 0, 100, 100, 96, 80, InPlace, 2},
      {"slender, full-height chroma", 0x603, 1, 100, 0, 80, 96, InPlace, 2},
      {"slender into a destination", 0x601, 1, 100, 0, 96, 80, IntoDestination, 2},
      {"slender and eyes on a view", 0x601, 0, 100, 100, 96, 80, Direct, 2},
      {"eyes alone", 0x601, 2, 100, 0, 96, 80, InPlace, 0},
      {"mode 0 without slender level", 0x605, 0, 0, 100, 80, 96, InPlace, 0},
      {"smile", 0x601, 3, 100, 0, 96, 80, InPlace, 0},
      {"eyes alone into a destination", 0x603, 2, 100, 0, 80, 96, IntoDestination, 0},
  };
  constexpr int kDown = 30;  // the slender region then reaches the last chroma rows
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto pts = moved_face(kDown, row.mode >= 3);
    const int64_t n = static_cast<int64_t>(pts.size());
    ExactFrame f(row.fmt, kSide, kSide, row.pu, row.pv), ref(row.fmt, kSide, kSide);
    ExactFrame dst(row.fmt, kSide, kSide, row.pu, row.pv);
    ExactFrame src(row.fmt, kSide, kSide);  // the destination's source has equal pitches
    ExactFrame& worked = row.how == IntoDestination ? dst : f;
    const auto before = f.bytes(), dstBefore = dst.bytes(), srcBefore = src.bytes();

    KntContext* h = nullptr;
    ASSERT_EQ(KNT_Init(nullptr, row.mode, 2, &h), 0);
    KNT_INTENSITY lv{row.a, row.b};
    KNT_SetIntensity(h, &lv);
    QVL_RECT face{40, 40 + kDown, 120, 120 + kDown};
    int64_t orient = 1;
    KNT_FACEINFO fi{&face, &orient, 1, const_cast<QVL_POINT*>(pts.data()), n};
    int32_t got;
    if (row.how == Direct) {
      const int64_t levels[2] = {h->levelA, h->levelB};
      KntRegionList* list = nullptr;
      ASSERT_EQ(KNT_GetTransformRegion(h, f.img(), &face, 1, pts.data(), n, row.mode, levels, &list), 0);
      h->model->srcWidth = kSide;
      h->model->srcHeight = kSide;
      const QVL_RECT r = list->pRects[0];
      QSVL_OFFSCREEN v = view_of(f.img(), r);
      got = KNT_DoTransform(h, &v, nullptr, &r);
    } else {
      got = KNT_Transform(h, row.how == IntoDestination ? src.img() : f.img(), &fi,
                          row.how == IntoDestination ? dst.img() : f.img());
    }
    KNT_UnInit(h);
    ASSERT_EQ(got, row.want);
    EXPECT_EQ(src.bytes(), srcBefore);
    if (row.want != 0) {
      EXPECT_EQ(f.bytes(), before);
      EXPECT_EQ(dst.bytes(), dstBefore);
      continue;
    }
    ASSERT_EQ(run_knt(ref.img(), row.mode, 2, row.a, row.b, pts.data(), n), 0);
    EXPECT_NE(worked.samples(), ExactFrame(row.fmt, kSide, kSide).samples()) << "nothing was warped";
    EXPECT_EQ(worked.samples(), ref.samples());
  }
}

// A view of odd width (or of odd height in 4:2:0) is refused with 2 untouched where the layout
// demands even sides of a frame: the packed kernels read whole pixel pairs. Layouts that demand
// nothing, and even views, still run.
TEST(KntDoTransform, ViewsOfOddSidesAreRefusedWhereTheLayoutWorksInPairs) {
  const struct { uint32_t fmt; int w, h; int32_t want; } rows[] = {
      {0x506, 3, 3, 2}, {0x506, 3, 4, 2}, {0x501, 5, 4, 2}, {0x603, 3, 4, 2}, {0x803, 3, 4, 2},
      {0x601, 3, 4, 2}, {0x605, 4, 3, 2}, {0x601, 4, 4, 0}, {0x506, 4, 3, 0}, {0x801, 3, 3, 0},
      {0x802, 5, 4, 0},
  };
  for (const auto& row : rows)
    for (int64_t mode : {0, 1}) {
      const std::string tag = std::to_string(row.fmt) + " " + std::to_string(row.w) + "x" + std::to_string(row.h) +
                              " mode " + std::to_string(mode);
      ExactFrame f(row.fmt, row.w, row.h), d(row.fmt, row.w, row.h);
      KntContext* h = nullptr;
      ASSERT_EQ(KNT_Init(nullptr, mode, 2, &h), 0);
      KNT_INTENSITY lv{100, 100};
      KNT_SetIntensity(h, &lv);
      const QVL_RECT r{0, 0, row.w, row.h};
      const auto before = f.bytes(), dstBefore = d.bytes();
      EXPECT_EQ(KNT_DoTransform(h, f.img(), nullptr, &r), row.want) << tag;
      EXPECT_EQ(KNT_DoTransform(h, f.img(), d.img(), &r), row.want) << tag << " with a destination";
      if (row.want != 0) {
        EXPECT_EQ(f.bytes(), before) << tag;
        EXPECT_EQ(d.bytes(), dstBefore) << tag;
      }
      KNT_UnInit(h);
    }
}

// A luma plane with a wider pitch than its chroma changes nothing but where the rows lie: the
// radial warps give the samples of a frame whose planes share one pitch.
TEST(KntLumaPitch, AWiderLumaPitchGivesTheSameSamples) {
  const auto pts = moved_face(0, false);
  for (uint32_t fmt : {0x601u, 0x603u, 0x801u, 0x802u, 0x803u})
    for (int64_t mode : {0, 1, 2})
      for (int64_t q : {1, 2}) {
        const std::string tag = std::to_string(fmt) + " mode " + std::to_string(mode) + " q " + std::to_string(q);
        ExactFrame plain(fmt, kSide, kSide), wide(fmt, kSide, kSide, 0, 0, kSide + 24);
        ASSERT_EQ(run_knt(plain.img(), mode, q, 80, 70, pts.data(), 16), 0) << tag;
        ASSERT_EQ(run_knt(wide.img(), mode, q, 80, 70, pts.data(), 16), 0) << tag;
        EXPECT_EQ(wide.samples(), plain.samples()) << tag;
      }
}
