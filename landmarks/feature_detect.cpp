// Feature-point detector entry: validation, the upright grey crop, stage 1 (eyes, nose, mouth,
// corners and brows), the mapping back, and stage 2 on a size-normalised colour copy for the
// chin and cheeks.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "landmarks/qmfb_internal.h"
#include "models/landmarks/landmark_models.h"
#include "norvale/tavrel.h"

namespace tvl {

uint32_t qmfb_ModelBytes(const uint8_t* blob) {
  if (blob == qfNoseModel) return qfNoseModelSize;
  if (blob == qfMouthModel) return qfMouthModelSize;
  if (blob == qfFaceModel) return qfFaceModelSize;
  return UINT32_MAX;
}

int32_t qmfb_Stage1(MHandle hMemMgr, const QmfbModels* models, const qfImage* crop, QVL_POINT* P,
                    QMFB_FNPROGRESS progress, void* user, int32_t total, bool* eyesLocated) {
  if (eyesLocated) *eyesLocated = false;
  const int32_t cw = crop->width, ch = crop->height;
  QVL_RECT eyeFace{0, 0, cw - 1, std::min(cw - 1, ch - 1)};
  int32_t code = 1;
  QX_TAVREL_ENGINE* engine = nullptr;
  int32_t rc = QX_TAVREL_InitialEngine(hMemMgr, &engine);
  if (rc != 0) return rc;
  QSVL_OFFSCREEN img{};
  img.u32PixelArrayFormat = 0x701;
  img.i32Width = cw;
  img.i32Height = ch;
  img.ppu8Plane[0] = crop->data;
  img.pi32Pitch[0] = crop->rowBytes;
  QX_TAVREL_FACES faces{&eyeFace, &code, 1};
  QX_TAVREL_EYES eyes{};
  rc = QX_TAVREL_EyeCenterLocation(engine, &img, &faces, &eyes, nullptr, nullptr);
  // A crop too narrow for two eyes (a long thin face reduced to a column or two) gets no pair:
  // its box holds no points to go on with.
  if (rc == 0 && eyes.lTwoEyeNum < 1) rc = QMFB_ERR_INVALID_PARAM;
  QVL_POINT c[2] = {};
  if (rc == 0) {
    for (int k = 0; k < 2; ++k) {
      const int32_t* b = eyes.pEyes[0].box[k];
      c[k] = {b[0] + (b[2] >> 1), b[1] + (b[3] >> 1)};
    }
  }
  const int32_t rc2 = QX_TAVREL_UnInitialEngine(engine);
  if (rc != 0) return rc;
  if (rc2 != 0) return rc2;
  const int first = c[1].x < c[0].x ? 1 : 0;
  P[0] = c[first];
  P[7] = c[1 - first];
  if (eyesLocated) *eyesLocated = true;
  rc = qmfb_LocateNoseAndMouth(hMemMgr, models, crop, P, ch - cw, progress, user, total);
  if (rc != 0) return rc;
  qmfb_RefineEyeCornersAndBrows(hMemMgr, P, crop);
  return QMFB_OK;
}

namespace {

bool Stage2Mode(int32_t m) { return m == 3 || m == 4 || m == 7 || m == 8; }

int32_t BitsPerPixel(uint32_t f) {
  switch (f) {
    case 0x101: case 0x105: case 0x501: case 0x502: case 0x503: case 0x504: return 16;
    case 0x201: case 0x204: return 24;
    case 0x601: case 0x602: case 0x603: case 0x701: case 0x801: case 0x802: case 0x803: case 0xC01: return 8;
    default: return 0;
  }
}

int32_t Validate(const QSVL_OFFSCREEN* f, const QMFB_FACEFEATURE* ft) {
  const int32_t W = f->i32Width, H = f->i32Height;
  const QVL_RECT& r = ft->rcFace;
  if (W < 1 || H < 1) return QMFB_ERR_INVALID_PARAM;
  if (r.left < 0 || r.left >= W || r.right < 0 || r.right >= W || r.top < 0 || r.top >= H || r.bottom < 0 ||
      r.bottom >= H)
    return QMFB_ERR_INVALID_PARAM;
  if (r.right - r.left < 20 || r.bottom - r.top < 20) return QMFB_ERR_INVALID_PARAM;
  const uint32_t fmt = f->u32PixelArrayFormat;
  const int32_t bpp = BitsPerPixel(fmt);
  if (bpp == 0) return QMFB_ERR_INVALID_PARAM;
  if (fmt == 0xC01 && ((W & 15) || (H & 15))) return QMFB_ERR_INVALID_PARAM;
  if (!f->ppu8Plane[0] || ft->lPointNum < 1 || ft->lPointNum > 8) return QMFB_ERR_INVALID_PARAM;
  // Rows must hold the pixels they are read for.
  if (fmt != 0xC01 && static_cast<int64_t>(f->pi32Pitch[0]) < static_cast<int64_t>(W) * bpp / 8)
    return QMFB_ERR_INVALID_PARAM;
  if (Stage2Mode(ft->lPointNum)) {
    const bool packed = fmt >= 0x501 && fmt <= 0x504;
    const bool semi = fmt >= 0x801 && fmt <= 0x803;
    if (!(packed || semi || ((fmt == 0x201 || fmt == 0x701) && ft->orient == 1))) return QMFB_ERR_INVALID_PARAM;
    // Stage 2 reads the chroma plane of semi-planar frames.
    if (semi && (!f->ppu8Plane[1] || f->pi32Pitch[1] < ((int64_t{W} + 1) & ~int64_t{1}))) return QMFB_ERR_INVALID_PARAM;
  }
  return QMFB_OK;
}

void MapBack(QVL_POINT* P, int32_t orient, float scale, const QVL_RECT& r, int32_t W, int32_t H) {
  const int64_t s = static_cast<int64_t>(scale * 1024);
  auto rr = [s](int32_t v) { return static_cast<int32_t>((s * v + 512) >> 10); };
  for (int32_t i = 0; i < QMFB_POINTS; ++i) {
    const int32_t x = P[i].x, y = P[i].y;
    int32_t X, Y;
    switch (orient) {
      case 2: X = r.left + rr(y), Y = r.bottom - rr(x); break;
      case 3: X = r.right - rr(y), Y = r.top + rr(x); break;
      case 4: X = r.right - rr(x), Y = r.bottom - rr(y); break;
      default: X = r.left + rr(x), Y = r.top + rr(y);
    }
    if (X >= W) X = W - 1;
    if (Y >= H) Y = H - 1;
    if (X < 0) X = 0;
    if (Y < 0) Y = 0;
    P[i] = {X, Y};
  }
}

// Channel values of frame pixel (X, Y) in the order the copy stores them:
// luma and the two chroma bytes of the pair (first, second), or B, G, R, or grey.
// The last luma of an odd packed row takes the row's last whole pair, and an odd frame's last
// row the last chroma row of a 4:2:0 plane of height / 2 rows: neither reads past the frame.
void FrameSample(const QSVL_OFFSCREEN* f, int32_t X, int32_t Y, int32_t v[3]) {
  const uint8_t* row = f->ppu8Plane[0] + static_cast<ptrdiff_t>(Y) * f->pi32Pitch[0];
  // In 64 bits: grey and semi-planar rows may be wider than 2^29 pairs.
  const uint8_t* pair = row + 4 * static_cast<ptrdiff_t>(std::min(X >> 1, std::max((f->i32Width >> 1) - 1, 0)));
  switch (f->u32PixelArrayFormat) {
    case 0x701: v[0] = v[1] = v[2] = row[X]; return;
    case 0x201: v[0] = row[3 * X], v[1] = row[3 * X + 1], v[2] = row[3 * X + 2]; return;
    case 0x501: v[0] = row[2 * X], v[1] = pair[1], v[2] = pair[3]; return;
    case 0x502: v[0] = row[2 * X], v[1] = pair[3], v[2] = pair[1]; return;
    case 0x503: v[0] = row[2 * X + 1], v[1] = pair[0], v[2] = pair[2]; return;
    // The other chroma order, exchanged so that the copy reads as 0x503, as 0x502 does as 0x501.
    case 0x504: v[0] = row[2 * X + 1], v[1] = pair[2], v[2] = pair[0]; return;
    default: {  // semi-planar
      const int32_t cy = f->u32PixelArrayFormat == 0x803 ? Y : std::min(Y >> 1, std::max((f->i32Height >> 1) - 1, 0));
      const uint8_t* c = f->ppu8Plane[1] + static_cast<ptrdiff_t>(cy) * f->pi32Pitch[1] + 2 * (X >> 1);
      v[0] = row[X];
      if (f->u32PixelArrayFormat == 0x802) v[1] = c[1], v[2] = c[0];
      else v[1] = c[0], v[2] = c[1];
    }
  }
}

struct Copy2 {
  uint8_t* data = nullptr;
  int32_t cols = 0, rows = 0, bpp = 0;
  int64_t step = 0;
  QVL_RECT region{};
};

// Sample columns and rows of 16.16 frame position (px, py) and its fractions. When a sample would
// leave the region on an axis, both samples on that axis take the nearest edge line.
struct Taps {
  int32_t x0, x1, y0, y1, fx, fy;
};

Taps TapsAt(const QVL_RECT& g, int64_t px, int64_t py) {
  Taps t;
  t.x0 = static_cast<int32_t>(px >> 16), t.y0 = static_cast<int32_t>(py >> 16);
  t.fx = static_cast<int32_t>(px & 0xFFFF), t.fy = static_cast<int32_t>(py & 0xFFFF);
  t.x1 = t.x0 + 1, t.y1 = t.y0 + 1;
  if (t.x0 < g.left) t.x0 = t.x1 = g.left;
  if (t.x1 > g.right) t.x0 = t.x1 = g.right;
  if (t.y0 < g.top) t.y0 = t.y1 = g.top;
  if (t.y1 > g.bottom) t.y0 = t.y1 = g.bottom;
  return t;
}

// Channel values of the four samples (x0, y0), (x1, y0), (x0, y1), (x1, y1).
void Samples(const QSVL_OFFSCREEN* f, const Taps& t, int32_t s[4][3]) {
  FrameSample(f, t.x0, t.y0, s[0]);
  FrameSample(f, t.x1, t.y0, s[1]);
  FrameSample(f, t.x0, t.y1, s[2]);
  FrameSample(f, t.x1, t.y1, s[3]);
}

int32_t Mix(int32_t a, int32_t b, int32_t frac) { return ((b - a) * frac + (a << 16)) >> 16; }

int32_t Mix4(const int32_t s[4][3], int32_t k, int32_t fx, int32_t fy) {
  return Mix(Mix(s[0][k], s[1][k], fx), Mix(s[2][k], s[3][k], fx), fy);
}

int32_t Stage2(MHandle hMemMgr, const QSVL_OFFSCREEN* f, const QMFB_FACEFEATURE* ft, QVL_POINT* P,
               QMFB_FNPROGRESS progress, void* user, int32_t total) {
  const int32_t W = f->i32Width, H = f->i32Height, orient = ft->orient;
  // The margins are added in 64 bits: a face at the far edge of a frame 2^31 pixels across
  // would pass 32 bits before the clamp brings it back inside.
  int64_t left = ft->rcFace.left, top = ft->rcFace.top, right = ft->rcFace.right, bottom = ft->rcFace.bottom;
  switch (orient) {
    case 1: left -= 50, right += 50, bottom += 100; break;
    case 2: right += 100, top -= 50, bottom += 50; break;
    case 3: left -= 100, top -= 50, bottom += 50; break;
    case 4: left -= 50, right += 50, top -= 100; break;
    default: break;
  }
  if (left & 1) left -= 1, right -= 1;
  QVL_RECT g;
  g.left = static_cast<int32_t>(std::max<int64_t>(left, 0)), g.right = static_cast<int32_t>(std::min<int64_t>(right, W - 1));
  g.top = static_cast<int32_t>(std::max<int64_t>(top, 0)), g.bottom = static_cast<int32_t>(std::min<int64_t>(bottom, H - 1));
  const int64_t w2 = g.right - g.left + 1, h2 = g.bottom - g.top + 1;
  int64_t a = w2 << 16, b = h2 << 16;
  auto area = [&]() { return (a >> 16) * (b >> 16); };
  while (area() > 40000) a = (a / 5) << 2, b = (b / 5) << 2;
  while (area() < 400) a = (a >> 2) * 5, b = (b >> 2) * 5;
  const int64_t dw = (a >> 16) & ~int64_t{1};
  // A degenerate width would give a zero step: no copy can be made.
  if (dw < 2) return QMFB_ERR_INVALID_PARAM;
  const int64_t step = (w2 << 16) / dw;
  const int64_t dh = step ? ((h2 << 16) / step) & ~int64_t{1} : (b >> 16) & ~int64_t{1};
  if (dh < 2 || step < 1) return QMFB_ERR_INVALID_PARAM;
  const bool turned = orient == 2 || orient == 3;
  const int32_t cols = static_cast<int32_t>(turned ? dh : dw), rows = static_cast<int32_t>(turned ? dw : dh);
  const uint32_t fmt = f->u32PixelArrayFormat;
  const int32_t bpp = fmt == 0x701 ? 8 : (fmt == 0x201 ? 24 : 16);
  const int32_t stride = (cols * (bpp / 8) + 3) & ~3;
  auto* copy = static_cast<uint8_t*>(TAVREL_qfAlloc(static_cast<uint32_t>(stride * rows), hMemMgr));
  if (!copy) return QMFB_ERR_NO_MEMORY;
  qmfb_FillStage2Copy(f, g, orient, step, cols, rows, copy);
  static const int32_t kSwap[6][2] = {{0, 7}, {1, 6}, {2, 5}, {3, 4}, {8, 10}, {12, 13}};
  auto swapLabels = [&]() {
    for (const auto& s : kSwap) std::swap(P[s[0]], P[s[1]]);
  };
  // The round trip through the copy truncates twice; points the contour step leaves alone keep
  // their frame position instead of coming back up to one copy pixel up and to the left.
  QVL_POINT framePts[QMFB_POINTS], copyPts[QMFB_POINTS];
  std::copy(P, P + QMFB_POINTS, framePts);
  for (int32_t i = 0; i < QMFB_POINTS; ++i) P[i] = qmfb_Stage2PointIn(g, orient, step, cols, rows, P[i]);
  if (orient == 4) swapLabels();
  std::copy(P, P + QMFB_POINTS, copyPts);
  const int32_t rc = qmfb_LocateChinAndContour(hMemMgr, copy, cols, rows, bpp, fmt, {0, 0, cols - 1, rows - 1}, P,
                                               progress, user, total);
  bool moved[QMFB_POINTS];
  for (int32_t i = 0; i < QMFB_POINTS; ++i)
    moved[i] = i == 12 || i == 13 || i == 14 || P[i].x != copyPts[i].x || P[i].y != copyPts[i].y;  // chin, cheeks: this step's own
  for (int32_t i = 0; i < QMFB_POINTS; ++i) P[i] = qmfb_Stage2PointOut(g, orient, step, P[i]);
  if (orient == 4) {
    swapLabels();
    for (const auto& sw : kSwap) std::swap(moved[sw[0]], moved[sw[1]]);
  }
  for (int32_t i = 0; i < QMFB_POINTS; ++i)
    P[i] = moved[i] ? QVL_POINT{std::clamp(P[i].x, 0, W - 1), std::clamp(P[i].y, 0, H - 1)} : framePts[i];
  void* blk = copy;
  TAVREL_qfFree(&blk, hMemMgr);
  return rc;
}

}  // namespace

// Offsets are taken from the region corner the fill starts from on each axis, so a point and
// the copy pixel that shows it agree. The copy is cut to whole, even pixels, so the far edge is
// not the near one plus the copy's extent: counting a reversed axis from the near edge would
// displace rotated faces by up to two steps.
QVL_POINT qmfb_Stage2PointIn(const QVL_RECT& g, int32_t orient, int64_t step, int32_t cols, int32_t rows, QVL_POINT p) {
  auto in = [step](int64_t d) { return static_cast<int32_t>((d << 16) / step); };
  QVL_POINT q;
  switch (orient) {
    case 2: q = {in(int64_t{g.bottom} - p.y), in(int64_t{p.x} - g.left)}; break;
    case 3: q = {in(int64_t{p.y} - g.top), in(int64_t{g.right} - p.x)}; break;
    case 4: q = {in(int64_t{p.x} - g.left), in(int64_t{g.bottom} - p.y)}; break;
    default: q = {in(int64_t{p.x} - g.left), in(int64_t{p.y} - g.top)};
  }
  return {std::clamp(q.x, 0, cols - 1), std::clamp(q.y, 0, rows - 1)};
}

QVL_POINT qmfb_Stage2PointOut(const QVL_RECT& g, int32_t orient, int64_t step, QVL_POINT q) {
  auto out = [step](int32_t v) { return static_cast<int32_t>((step * v) >> 16); };
  switch (orient) {
    case 2: return {g.left + out(q.y), g.bottom - out(q.x)};
    case 3: return {g.right - out(q.y), g.top + out(q.x)};
    case 4: return {g.left + out(q.x), g.bottom - out(q.y)};
    default: return {g.left + out(q.x), g.top + out(q.y)};
  }
}

void qmfb_FillStage2Copy(const QSVL_OFFSCREEN* f, const QVL_RECT& g, int32_t orient, int64_t step, int32_t cols,
                         int32_t rows, uint8_t* copy) {
  const uint32_t fmt = f->u32PixelArrayFormat;
  const int32_t bpp = fmt == 0x701 ? 8 : (fmt == 0x201 ? 24 : 16);
  const int32_t stride = (cols * (bpp / 8) + 3) & ~3;
  auto tapsAt = [&](int32_t c, int32_t r) {
    const int64_t rs = r * step, cs = c * step;
    switch (orient) {
      case 2: return TapsAt(g, (int64_t{g.left} << 16) + rs, (int64_t{g.bottom} << 16) - cs);
      case 3: return TapsAt(g, (int64_t{g.right} << 16) - rs, (int64_t{g.top} << 16) + cs);
      case 4: return TapsAt(g, (int64_t{g.left} << 16) + cs, (int64_t{g.bottom} << 16) - rs);
      default: return TapsAt(g, (int64_t{g.left} << 16) + cs, (int64_t{g.top} << 16) + rs);
    }
  };
  const bool chromaFirst = fmt == 0x503 || fmt == 0x504;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = copy + static_cast<ptrdiff_t>(r) * stride;
    if (bpp != 16) {
      for (int32_t c = 0; c < cols; ++c) {
        const Taps t = tapsAt(c, r);
        int32_t s[4][3];
        Samples(f, t, s);
        if (bpp == 8) row[c] = static_cast<uint8_t>(Mix4(s, 0, t.fx, t.fy));
        else
          for (int32_t k = 0; k < 3; ++k) row[3 * c + k] = static_cast<uint8_t>(Mix4(s, k, t.fx, t.fy));
      }
      continue;
    }
    // A pair at a time: the first pixel's horizontal fraction serves both lumas and both chroma
    // bytes. (An odd last column writes its second half into the row's padding.)
    for (int32_t c = 0; c < cols; c += 2) {
      const Taps t0 = tapsAt(c, r);
      Taps t1 = tapsAt(c + 1, r);
      t1.fx = t0.fx;
      int32_t s0[4][3], s1[4][3];
      Samples(f, t0, s0);
      Samples(f, t1, s1);
      int32_t y0, y1, ch0, ch1;
      if (fmt == 0x803) {
        // One chroma row per luma row: the luma along x on row y0; the chroma of row y0 under x0
        // and under x1, mixed by the vertical fraction.
        y0 = Mix(s0[0][0], s0[1][0], t0.fx), y1 = Mix(s1[0][0], s1[1][0], t1.fx);
        ch0 = Mix(s0[0][1], s0[1][1], t0.fy), ch1 = Mix(s0[0][2], s0[1][2], t0.fy);
      } else if (fmt == 0x801 || fmt == 0x802) {
        // The chroma row of y0 under x0 and that of y1 under x1, mixed by the vertical fraction alone.
        y0 = Mix4(s0, 0, t0.fx, t0.fy), y1 = Mix4(s1, 0, t1.fx, t1.fy);
        ch0 = Mix(s0[0][1], s0[3][1], t0.fy), ch1 = Mix(s0[0][2], s0[3][2], t0.fy);
      } else {
        // Packed: the first chroma byte from the pairs under the first pixel's samples, the second
        // from those under the second pixel's.
        y0 = Mix4(s0, 0, t0.fx, t0.fy), y1 = Mix4(s1, 0, t1.fx, t1.fy);
        ch0 = Mix4(s0, 1, t0.fx, t0.fy), ch1 = Mix4(s1, 2, t1.fx, t1.fy);
      }
      uint8_t* pr = row + 2 * c;
      pr[chromaFirst ? 1 : 0] = static_cast<uint8_t>(y0), pr[chromaFirst ? 0 : 1] = static_cast<uint8_t>(ch0);
      pr[chromaFirst ? 3 : 2] = static_cast<uint8_t>(y1), pr[chromaFirst ? 2 : 3] = static_cast<uint8_t>(ch1);
    }
  }
}

}  // namespace tvl

using namespace tvl;

namespace {
const TavrelVersion kTavrelVersion = {{3, 0, 3000, 101}, "Norvale_Tavrel_3.0.3000.101", "2/05/2015",
                                      "Copyright (c) Norvale Imaging. All rights reserved."};
}  // namespace

extern "C" {

const TavrelVersion* Norvale_Tavrel_GetVersion(void) { return &kTavrelVersion; }

int32_t QMFB_FeatureDetect(MHandle hMemMgr, const QSVL_OFFSCREEN* frame, QMFB_FACEFEATURE* ft, QMFB_FNPROGRESS progress,
                           void* user) {
  // Null records are refused before the log lines read them; the point array only after them.
  if (!frame || !ft) return QMFB_ERR_INVALID_PARAM;
  std::printf("pImgData, pFaceFeature :0x%x, 0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(frame)),
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(ft)));
  std::printf("pFaceFeature: rcFace.left %d, rcFace.right %d, rcFace.top %d, rcFace.bottom %d\n", ft->rcFace.left,
              ft->rcFace.right, ft->rcFace.top, ft->rcFace.bottom);
  std::printf("pFaceFeature: orient %d, lPointNum %d\n", ft->orient, ft->lPointNum);
  std::printf("pImgData: u32PixelArrayFormat %d,i32Width %d, i32Height %d\n",
              static_cast<int>(frame->u32PixelArrayFormat), frame->i32Width, frame->i32Height);
  std::printf("pImgData: ppu8Plane[0]:0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(frame->ppu8Plane[0])));
  std::printf("pImgData: pi32Pitch[0]:%d\n", frame->pi32Pitch[0]);
  std::printf("Memory size of hMemMgr:0x%x\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(hMemMgr)));
  if (!ft->pPoints || Validate(frame, ft) != QMFB_OK) return QMFB_ERR_INVALID_PARAM;
  const int32_t mode = ft->lPointNum, orient = ft->orient;
  const int32_t total = Stage2Mode(mode) ? 85 : 100;
  qfMemManager* hdrArena = TAVREL_qfCreateMemManager(32, hMemMgr);
  const int32_t bpp = BitsPerPixel(frame->u32PixelArrayFormat);
  // Made for one column, then given the frame's width and pitch: the padded row a header would
  // work out for the whole width may pass 32 bits where the frame's own pitch does not.
  qfImage* header =
      hdrArena ? TAVREL_qfCreateImageHeader({1, frame->i32Height}, QF_DEPTH_8U, bpp / 8, frame->ppu8Plane[0], hdrArena)
               : nullptr;
  if (!header) {
    TAVREL_qfDestroyMemManager(&hdrArena);
    return QMFB_ERR_NO_MEMORY;
  }
  header->width = frame->i32Width;
  header->rowBytes = frame->pi32Pitch[0];
  QVL_POINT P[QMFB_POINTS] = {};
  float scale = 1.0f;
  int32_t rc = QMFB_OK;
  qfImage* crop = qmfb_BuildFaceCrop(hMemMgr, frame, ft->rcFace, orient, &scale);
  if (!crop) {
    rc = QMFB_ERR_NO_MEMORY;
  } else if (progress && progress(total >> 1, 0, user)) {
    rc = QMFB_ERR_CANCELLED;
  } else {
    const QmfbModels models{nullptr, nullptr, qfNoseModel, qfMouthModel};
    rc = qmfb_Stage1(hMemMgr, &models, crop, P, progress, user, total, nullptr);
    if (rc == QMFB_OK) MapBack(P, orient, scale, ft->rcFace, frame->i32Width, frame->i32Height);
  }
  if (progress && progress(total, 0, user)) rc = QMFB_ERR_CANCELLED;
  TAVREL_qfReleaseImage(&crop, hMemMgr);
  TAVREL_qfReleaseImageHeader(&header, hMemMgr);  // frees it only if the arena had no room
  TAVREL_qfDestroyMemManager(&hdrArena);
  if (rc != QMFB_OK) return rc;
  if (Stage2Mode(mode)) rc = Stage2(hMemMgr, frame, ft, P, progress, user, total);
  static const int8_t kOrder[8][17] = {
      {0, 7, 8, 10, -1},
      {0, 7, 8, 10, 15, -1},
      {0, 7, 8, 10, 12, 13, 14, -1},
      {0, 7, 8, 10, 12, 13, 14, 15, -1},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, -1},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1},
  };
  // A stage-2 copy that could not be made leaves no chin or cheeks: nothing is reported.
  if (rc == QMFB_ERR_INVALID_PARAM) return rc;
  for (int32_t i = 0; kOrder[mode - 1][i] >= 0; ++i) ft->pPoints[i] = P[kOrder[mode - 1][i]];
  return rc;
}

}  // extern "C"
