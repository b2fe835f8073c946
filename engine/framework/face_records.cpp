// Roll and orientation classes, outline parts and the skin-mask view of a frame.
#include <initializer_list>

#include "engine/framework/frame_copy.h"
#include "engine/framework/qvl_context.h"

namespace nce::qvl {

int64_t orient_of_roll(int64_t roll) {
  switch (roll) {
    case 0: case 30: case 330: return QVL_ORIENT_0;
    case 60: case 90: case 120: return QVL_ORIENT_90;
    case 240: case 270: case 300: return QVL_ORIENT_270;
    case 150: case 180: case 210: return QVL_ORIENT_180;
    default: return QVL_ORIENT_UNSUPPORTED;
  }
}

bool roll_of_qfd_code(int32_t code, int64_t* roll) {
  static constexpr int64_t kRoll[12] = {0, 90, 270, 180, 30, 60, 120, 150, 210, 240, 300, 330};
  if (code < 1 || code > 12) return false;
  *roll = kRoll[code - 1];
  return true;
}

int64_t roll_of_track_orient(int32_t orient) {
  switch (orient) {
    case 1: return 0;
    case 2: return 90;
    case 3: return 270;
    case 4: return 180;
    default: return -1;
  }
}

bool parts_valid(const QvlOutlineParts& parts) {
  for (const OutlineRef& p : parts.part) {
    if (p.lCount < 0 || (p.lCount > 0 && !p.pPoints)) return false;
  }
  return true;
}

namespace {

bool counts_are(const QvlOutlineParts& parts, const int64_t (&want)[QVL_OUTLINE_PARTS]) {
  for (int i = 0; i < QVL_OUTLINE_PARTS; ++i)
    if (parts.part[i].lCount != want[i]) return false;
  return true;
}

}  // namespace

void write_outline_parts(const QvlOutlineParts& parts, FaceOutline95* o) {
  const auto pt = [&](int part, int entry) { return parts.part[part].pPoints[entry]; };
  const auto count = [&](int part) { return parts.part[part].lCount; };
  static constexpr int64_t kNone[QVL_OUTLINE_PARTS] = {0, 0, 0, 0, 0, 0, 0, 0};
  static constexpr int64_t kFour[QVL_OUTLINE_PARTS] = {0, 0, 0, 1, 1, 0, 2, 0};
  static constexpr int64_t kSixteen[QVL_OUTLINE_PARTS] = {2, 2, 2, 2, 2, 1, 4, 0};
  if (counts_are(parts, kNone)) {
    o->lPtNum = 0;
    return;
  }
  if (counts_are(parts, kFour)) {
    o->pt[0] = pt(3, 0);
    o->pt[1] = pt(4, 0);
    o->pt[2] = pt(6, 0);
    o->pt[3] = pt(6, 1);
    o->lPtNum = 4;
    return;
  }
  if (counts_are(parts, kSixteen)) {
    o->pt[0] = pt(3, 0);
    o->pt[1] = pt(1, 0);
    o->pt[2] = pt(1, 1);
    o->pt[3] = pt(3, 1);
    o->pt[4] = pt(4, 0);
    o->pt[5] = pt(2, 0);
    o->pt[6] = pt(2, 1);
    o->pt[7] = pt(4, 1);
    for (int k = 0; k < 4; ++k) o->pt[8 + k] = pt(6, k);
    o->pt[12] = pt(0, 0);
    o->pt[13] = pt(0, 1);
    o->pt[15] = pt(5, 0);  // the chin (14) keeps its value
    o->lPtNum = 16;
    return;
  }
  o->lPtNum = 95;
  const auto put = [&](int part, std::initializer_list<int> indices) {
    int e = 0;
    for (int idx : indices) o->pt[idx] = pt(part, e++);
  };
  if (count(0) == 2) put(0, {3, 15});
  if (count(1) == 3) {
    o->pt[19] = pt(1, 0);
    o->pt[21] = o->pt[26] = pt(1, 1);
    o->pt[24] = pt(1, 2);
  }
  if (count(2) == 3) {
    o->pt[29] = pt(2, 0);
    o->pt[32] = o->pt[37] = pt(2, 1);
    o->pt[34] = pt(2, 2);
  }
  if (count(3) == 4) put(3, {39, 42, 45, 48});
  if (count(4) == 4) put(4, {51, 54, 57, 60});
  if (count(5) == 2) put(5, {67, 70});
  if (count(6) == 4) put(6, {75, 78, 81, 84});
  if (count(6) == 7) put(6, {75, 77, 78, 79, 81, 83, 85});
  if (count(7) == 2) put(7, {89, 93});
  if (count(7) == 7) put(7, {87, 88, 89, 90, 91, 92, 94});
}

QDM_IMG skin_image_of(const QSVL_OFFSCREEN& f) {
  QDM_IMG img{};
  img.i32Width = f.i32Width;
  img.i32Height = f.i32Height;
  // The skin service reads whole rows at the given pitches: a frame whose planes cannot hold
  // them gets a view without planes, which the service refuses instead of reading past them.
  if (!frame_planes_hold(f)) {
    img.u32Format = QDM_IDX_GREY;
    return img;
  }
  const auto planar = [&](uint32_t idx) {
    img.u32Format = idx;
    for (int k = 0; k < 4; ++k) {
      img.u.planar.i32Pitch[k] = f.pi32Pitch[k];
      img.u.planar.pPlane[k] = f.ppu8Plane[k];
    }
  };
  const auto chunky = [&](uint32_t idx) {
    img.u32Format = idx;
    img.u.packed.i32Pitch = f.pi32Pitch[0];
    img.u.packed.pData = f.ppu8Plane[0];
  };
  switch (f.u32PixelArrayFormat) {
    case QSVL_FMT_YUYV: chunky(QDM_IDX_YUYV); break;
    case QSVL_FMT_Y1VY0U: chunky(QDM_IDX_Y1VY0U); break;
    case QSVL_FMT_I420: planar(QDM_IDX_YUV420PLANAR); break;
    case QSVL_FMT_YUV422H: planar(QDM_IDX_YUV422PLANAR); break;
    case QSVL_FMT_YUV444Planar: planar(QDM_IDX_YUV444PLANAR); break;
    case QSVL_FMT_NV12: planar(QDM_IDX_YUV420LP); break;
    case QSVL_FMT_NV21: planar(QDM_IDX_YUV420VU); break;
    case QSVL_FMT_YUV422LP: planar(QDM_IDX_YUV422LP); break;
    default: img.u32Format = QDM_IDX_GREY; break;
  }
  return img;
}

}  // namespace nce::qvl
