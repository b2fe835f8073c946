// Region filter: which blobs beside the face's main region survive in each mode.
#include <gtest/gtest.h>

#include <vector>

#include "matting/vmskd_internal.h"
#include "norvale/vmskd.h"

using nce::vmskd::PlanePtr;

namespace {

void block(VmskdPlane* p, int x0, int y0, int x1, int y1, uint8_t v) {  // inclusive corners
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) p->rows[y][x] = v;
}

struct BlobCase {
  const char* what;
  int64_t mode;
  int top, bottom;  // rows of a 6-wide blob centred under the main region
  bool kept;
};

TEST(MattingRegionFilter, KeepsNeckAndChinPiecesByMode) {
  // Face rectangle 80 x 100 (Fh / 10 = 10); the main region's rows run 35..120.
  const QVL_RECT F{20, 30, 100, 130};
  const BlobCase cases[] = {
      {"capture: blob 5 rows below the main region", 1, 125, 130, true},
      {"capture: blob 10 rows below the main region", 1, 130, 135, false},
      {"capture: blob above the main region", 1, 20, 25, false},
      {"video: blob ending 5 rows above the main region", 2, 25, 30, true},
      {"video: blob ending 20 rows above the main region", 2, 10, 15, false},
      {"main region only", 0, 125, 130, false},
  };
  for (const BlobCase& c : cases) {
    PlanePtr m(nullptr, 120, 170, 8, 1);
    block(m.get(), 25, 35, 95, 120, 255);
    block(m.get(), 57, c.top, 62, c.bottom, 255);
    VmskdFace face{F, 0, 0, nullptr};
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.get(), c.mode, 0, &face), 0) << c.what;
    EXPECT_EQ(m->rows[c.top + 2][59] == 255, c.kept) << c.what;
    EXPECT_EQ(m->rows[80][60], 255) << c.what;  // the main region stays
  }
}

TEST(MattingRegionFilter, KeepsFeaturePiecesInsideTheOutline) {
  // A ring-shaped main region with a 4 x 4 piece in its hole, as an eye leaves in a matte.
  const QVL_RECT F{20, 30, 100, 130};
  std::vector<QVL_POINT> pts(16, QVL_POINT{60, 80});
  pts[0] = {35, 60}, pts[7] = {85, 60}, pts[12] = {25, 90}, pts[13] = {95, 90}, pts[14] = {60, 125}, pts[2] = {50, 50};
  for (int64_t type : {0, 1}) {
    PlanePtr m(nullptr, 120, 170, 8, 1);
    block(m.get(), 25, 35, 95, 120, 255);
    block(m.get(), 40, 55, 55, 70, 0);
    block(m.get(), 46, 61, 49, 64, 255);
    VmskdFace face{F, 0, type == 1 ? 16 : 0, type == 1 ? pts.data() : nullptr};
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.get(), 1, type, &face), 0);
    EXPECT_EQ(m->rows[62][47] == 255, type == 1) << "point type " << type;
  }
}

// A matte that fills the whole crop keeps every pixel: an edge pixel goes only when its inner
// neighbour is off, which it never is here.
TEST(MattingRegionFilter, AMatteFillingTheCropKeepsItsEdges) {
  for (const int64_t mode : {0, 1, 2}) {
    PlanePtr m(nullptr, 40, 30, 8, 1);
    block(m.get(), 0, 0, 39, 29, 255);
    VmskdFace face{{5, 5, 35, 25}, 0, 0, nullptr};
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.get(), mode, 0, &face), 0);
    long off = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) off += m->rows[y][x] != 255;
    EXPECT_EQ(off, 0) << "mode " << mode;
  }
}

// The other side of that rule: with the inner neighbour off, the edge pixel goes on each of the
// four edges, while the next pixel along the edge stays. The point types without their points
// run no line erasing first, so the rule alone decides.
TEST(MattingRegionFilter, AnEdgePixelGoesWhenItsInnerNeighbourIsOff) {
  struct Hole {
    int x, y, edgeX, edgeY;
  } holes[] = {{10, 1, 10, 0}, {20, 28, 20, 29}, {1, 12, 0, 12}, {38, 15, 39, 15}};
  for (const int64_t type : {1, 2}) {
    PlanePtr m(nullptr, 40, 30, 8, 1);
    block(m.get(), 0, 0, 39, 29, 255);
    for (const Hole& h : holes) m->rows[h.y][h.x] = 0;
    VmskdFace face{{5, 5, 35, 25}, 0, 0, nullptr};
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.get(), 0, type, &face), 0);
    for (const Hole& h : holes) {
      EXPECT_EQ(m->rows[h.edgeY][h.edgeX], 0) << "type " << type << " at " << h.edgeX << "," << h.edgeY;
      const int nx = h.edgeX + (h.edgeY == h.y ? 0 : 1), ny = h.edgeY + (h.edgeY == h.y ? 1 : 0);
      EXPECT_EQ(m->rows[ny][nx], 255) << "type " << type << " at " << nx << "," << ny;
    }
  }
}

// The main region is the candidate with the most pixels inside the face rectangle (its right
// and bottom edges excluded; ties to the larger candidate). A bar along F's right or bottom edge
// is the larger candidate, but only its pixels on F's last column or row count.
TEST(MattingRegionFilter, MainRegionCountsOnlyPixelsInsideTheFace) {
  const QVL_RECT F{10, 10, 30, 30};
  const struct {
    const char* what;
    int bar[4], blob[4];  // inclusive corners
    bool barWins;
  } cases[] = {
      {"bar on columns 29..31: 20 inside against a 25-pixel blob", {29, 5, 31, 35}, {12, 12, 16, 16}, false},
      {"bar on rows 29..31: 20 inside against a 20-pixel blob", {5, 29, 35, 31}, {12, 12, 15, 16}, true},
  };
  for (const auto& c : cases) {
    PlanePtr m(nullptr, 60, 40, 8, 1);
    block(m.get(), c.bar[0], c.bar[1], c.bar[2], c.bar[3], 255);
    block(m.get(), c.blob[0], c.blob[1], c.blob[2], c.blob[3], 255);
    VmskdFace face{F, 0, 0, nullptr};
    ASSERT_EQ(qfvideomskd_Region_Filter(nullptr, m.get(), 0, 0, &face), 0) << c.what;
    EXPECT_EQ(m->rows[c.bar[1] + 1 + (c.bar[3] - c.bar[1]) / 2][(c.bar[0] + c.bar[2]) / 2 + 1] == 255, c.barWins) << c.what;
    EXPECT_EQ(m->rows[14][13] == 255, !c.barWins) << c.what;
  }
}

}  // namespace
