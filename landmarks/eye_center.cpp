// Eye-centre engine: per face two upright 68 x 68 patches (the second mirrored) scanned by the
// open-eye cascade, with a dark-bar two-means fallback.
#include <algorithm>
#include <cstring>

#include "landmarks/eye_cascade.h"
#include "landmarks/eye_center.h"
#include "models/landmarks/landmark_models.h"
#include "norvale/tavrel.h"

using namespace tvl;

struct QX_TAVREL_ENGINE {
  MHandle hMemMgr;
  eclLUTHidCascade* cascade;
  QX_TAVREL_EYERESULT* results;
  int32_t* flags;
};

namespace tvl {
namespace {

constexpr uint32_t kProbeBytes = 306176;
constexpr int32_t kMaxMeansPasses = 256;  // a converging run ends far sooner

bool Sampled(uint32_t f) { return f == 0x701 || f == 0x801 || f == 0x601; }

bool Accepted(uint32_t f) {
  switch (f) {
    case 0x501: case 0x503: case 0x504: case 0x701: case 0x101: case 0x105:
    case 0x201: case 0x204: case 0x302: case 0x601: case 0x801: return true;
    default: return false;
  }
}

}  // namespace

// Frame point of the point (u, v) of a region read upright: u along the sampled image's columns
// and v along its rows, in frame pixels from the upright top-left corner. This is the turn the
// sampler applies for each orientation code.
EclPoint TAVREL_ecl_UprightToFrame(int32_t code, int32_t x0, int32_t y0, int32_t rw, int32_t rh, int32_t u, int32_t v) {
  switch (code) {
    case 2: return {x0 + v, y0 + rh - u};
    case 3: return {x0 + rw - v, y0 + u};
    case 4: return {x0 + rw - u, y0 + rh - v};
    default: return {x0 + u, y0 + v};
  }
}

// The frame box keeps the patch box's size, rounded, and is placed so that its integer centre
// (x + w/2, as the callers read it) is the patch box's centre mapped to the nearest frame pixel.
// Truncating each term separately would pull every centre about one pixel up and to the left,
// some 4 % of the eye distance on the small faces this engine sees. The sampler reads patch
// column c at x0 + c * step, so a box over columns p .. p + n - 1 is centred on p + (n - 1) / 2;
// taking p + n / 2 would move it half a patch pixel right in the first region and, through the
// mirror, left in the second, an offset of one patch pixel (3 % of the eye distance) between the
// two eyes that one cascade scanning both cannot learn away.
EclBox TAVREL_ecl_MapPatchBox(EclBox b, int32_t code, int32_t x0, int32_t y0, int32_t rw, int32_t rh) {
  const int64_t sx = (static_cast<int64_t>(rw) << 16) / ECL_PATCH, sy = (static_cast<int64_t>(rh) << 16) / ECL_PATCH;
  auto size = [](int64_t v, int64_t s) { return static_cast<int32_t>((v * s + 0x8000) >> 16); };
  // Offset of the middle sample of columns p .. p + n - 1 in frame pixels, rounded to nearest.
  auto mid = [](int64_t p, int64_t n, int64_t s) { return static_cast<int32_t>(((2 * p + n - 1) * s + 0x10000) >> 17); };
  // Codes 2 and 3 lay patch columns along frame rows and patch rows along frame columns.
  const bool turned = code == 2 || code == 3;
  const int64_t su = turned ? sy : sx, sv = turned ? sx : sy;
  const int32_t W = turned ? size(b.h, sx) : size(b.w, sx), H = turned ? size(b.w, sy) : size(b.h, sy);
  const EclPoint c = TAVREL_ecl_UprightToFrame(code, x0, y0, rw, rh, mid(b.x, b.w, su), mid(b.y, b.h, sv));
  return {c.x - (W >> 1), c.y - (H >> 1), W, H};
}

EclBox TAVREL_ecl_DetectionToFrame(EclBox hit, int32_t region, int32_t code, int32_t x0, int32_t y0, int32_t rw,
                                   int32_t rh) {
  EclBox b{hit.x + ECL_PATCH / 30, hit.y + ECL_PATCH / 40, hit.w, hit.h};
  if (region == 1) b.x = ECL_PATCH - b.x - b.w;
  return TAVREL_ecl_MapPatchBox(b, code, x0, y0, rw, rh);
}

int32_t TAVREL_ecl_ResampleLumaRegion(const QSVL_OFFSCREEN* frame, qfImage* dst, int32_t x0, int32_t y0, int32_t rw,
                                      int32_t rh, int32_t mirror, int32_t orient) {
  if (!Sampled(frame->u32PixelArrayFormat)) return ECL_SAMPLE_BAD_FORMAT;
  // The steps are 64-bit, so a region of any size inside the frame is read; an empty one leaves
  // dst as it was.
  if (orient < 1 || orient > 4 || rw < 1 || rh < 1) return 0;
  const int32_t dw = dst->width, dh = dst->height;
  const int32_t FW = frame->i32Width, FH = frame->i32Height, pitch = frame->pi32Pitch[0];
  const uint8_t* plane = frame->ppu8Plane[0];
  int64_t xs, ys;
  if (orient == 1 || orient == 4) {
    xs = (static_cast<int64_t>(rw) << 16) / dw;
    ys = (static_cast<int64_t>(rh) << 16) / dh;
  } else {
    xs = (static_cast<int64_t>(rh) << 16) / dw;
    ys = (static_cast<int64_t>(rw) << 16) / dh;
  }
  // Reads stay inside the frame even for a region that touches its last row or column.
  auto P = [&](int64_t X, int64_t Y) -> int32_t {
    X = std::clamp<int64_t>(X, 0, FW - 1);
    Y = std::clamp<int64_t>(Y, 0, FH - 1);
    return plane[Y * pitch + X];
  };
  for (int32_t r = 0; r < dh; ++r) {
    uint8_t* out = dst->data + static_cast<ptrdiff_t>(r) * dst->rowBytes;
    for (int32_t c = 0; c < dw; ++c) {
      int64_t sx, sy;
      switch (orient) {
        case 2: sx = (static_cast<int64_t>(x0) << 16) + r * ys; sy = (static_cast<int64_t>(y0 + rh) << 16) - c * xs; break;
        case 3: sx = (static_cast<int64_t>(x0 + rw) << 16) - r * ys; sy = (static_cast<int64_t>(y0) << 16) + c * xs; break;
        case 4: sx = (static_cast<int64_t>(x0 + rw) << 16) - c * xs; sy = (static_cast<int64_t>(y0 + rh) << 16) - r * ys; break;
        default: sx = (static_cast<int64_t>(x0) << 16) + c * xs; sy = (static_cast<int64_t>(y0) << 16) + r * ys;
      }
      const int64_t X = sx >> 16, Y = sy >> 16;
      const int32_t fx = static_cast<int32_t>(sx & 0xFFFF), fy = static_cast<int32_t>(sy & 0xFFFF);
      int32_t v;
      if (X + 1 < x0 + rw && Y + 1 < y0 + rh) {
        const int32_t p00 = P(X, Y), p10 = P(X + 1, Y), p01 = P(X, Y + 1), p11 = P(X + 1, Y + 1);
        const int32_t top = (((p10 - p00) * fx + (p00 << 16)) >> 16) & 0xFF;
        const int32_t bot = (((p11 - p01) * fx + (p01 << 16)) >> 16) & 0xFF;
        v = ((bot - top) * fy + (top << 16)) >> 16;
      } else {
        v = P(X, Y);
      }
      out[mirror ? dw - 1 - c : c] = static_cast<uint8_t>(v);
    }
  }
  return 0;
}

bool TAVREL_ecl_TwoBarCentres(MHandle hMemMgr, const qfImage* A, int32_t c[2][2]) {
  const int32_t W = A->width, H = A->height;
  qfImage* sum = TAVREL_ecl_qfCreateImage({W + 1, H + 1}, QF_DEPTH_32S, 1, hMemMgr);
  qfImage* R = TAVREL_ecl_qfCreateImage({W, H}, QF_DEPTH_32S, 1, hMemMgr);
  qfImage* B = TAVREL_ecl_qfCreateImage({W, H}, QF_DEPTH_8U, 1, hMemMgr);
  const bool ok = sum && R && B;
  if (ok) {
    TAVREL_ecl_qfIntegral(A, sum, nullptr);
    const int64_t L = sum->rowBytes / 4;
    const int32_t* I = reinterpret_cast<const int32_t*>(sum->data);
    auto S = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {  // half-open
      return I[y0 * L + x0] - I[y0 * L + x1] - I[y1 * L + x0] + I[y1 * L + x1];
    };
    int32_t M = 0;
    for (int32_t y = 3; y <= H - 4; ++y)
      for (int32_t x = 2; x <= W - 3; ++x) {
        const int32_t d = S(x - 2, y - 3, x + 2, y + 3) - 3 * S(x - 2, y - 1, x + 2, y + 1);
        if (d > 0) {
          reinterpret_cast<int32_t*>(R->data + y * R->rowBytes)[x] = d;
          M = std::max(M, d);
        }
      }
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        const int64_t v = static_cast<int64_t>(reinterpret_cast<int32_t*>(R->data + y * R->rowBytes)[x]) * 255 / (M + 1);
        B->data[y * B->rowBytes + x] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
      }
    int32_t cx[2] = {W / 4, 3 * W / 4}, cy[2] = {H / 2, H / 2};
    for (int32_t pass = 0; pass < kMaxMeansPasses; ++pass) {
      int64_t m[2] = {0, 0}, mx[2] = {0, 0}, my[2] = {0, 0};
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          const int32_t v = B->data[y * B->rowBytes + x];
          const int32_t d0 = std::abs(x - cx[0]) + std::abs(y - cy[0]);
          const int32_t d1 = std::abs(x - cx[1]) + std::abs(y - cy[1]);
          const int k = d0 < d1 ? 0 : 1;
          m[k] += v, mx[k] += static_cast<int64_t>(v) * x, my[k] += static_cast<int64_t>(v) * y;
        }
      bool same = true;
      for (int k = 0; k < 2; ++k) {
        const int64_t mass = m[k] ? m[k] : 1;
        const int32_t nx = static_cast<int32_t>(mx[k] / mass), ny = static_cast<int32_t>(my[k] / mass);
        same = same && nx == cx[k] && ny == cy[k];
        cx[k] = nx, cy[k] = ny;
      }
      if (same) break;
    }
    c[0][0] = cx[0], c[0][1] = cy[0], c[1][0] = cx[1], c[1][1] = cy[1];
  }
  TAVREL_ecl_qfReleaseImage(&sum, hMemMgr);
  TAVREL_ecl_qfReleaseImage(&R, hMemMgr);
  TAVREL_ecl_qfReleaseImage(&B, hMemMgr);
  return ok;
}

}  // namespace tvl

namespace {

// Largest-area box of a detection result; false when empty.
bool BestBox(qfSeq* seq, EclBox* out) {
  if (!seq || seq->total < 1) return false;
  int64_t best = -1;
  for (int32_t i = 0; i < seq->total; ++i) {
    const auto* h = static_cast<const EclHit*>(TAVREL_ecl_qfGetSeqElem(seq, i, nullptr));
    const int64_t a = static_cast<int64_t>(h->width) * h->height;
    if (a > best) {
      best = a;
      *out = {h->x, h->y, h->width, h->height};
    }
  }
  return true;
}

// Whether the two regions' boxes are two eyes: box 1 (the right region's) must lie right of box 0
// in the upright face by at least an eighth of the face's width, a third of the eye distance in a
// detector's face box. The regions overlap over the middle half of the face, so an eye there can
// be the largest detection of both.
bool DistinctEyes(const QX_TAVREL_EYERESULT& res, int32_t code, const QVL_RECT& r) {
  auto across = [&](const int32_t* b) -> int64_t {  // upright column of the box's centre
    const int64_t X = b[0] + (b[2] >> 1), Y = b[1] + (b[3] >> 1);
    switch (code) {
      case 2: return int64_t{r.bottom} - Y;
      case 3: return Y - r.top;
      case 4: return int64_t{r.right} - X;
      default: return X - r.left;
    }
  };
  const int64_t width = code == 2 || code == 3 ? int64_t{r.bottom} - r.top : int64_t{r.right} - r.left;
  return 8 * (across(res.box[1]) - across(res.box[0])) >= width;
}

}  // namespace

extern "C" {

int32_t QX_TAVREL_InitialEngine(MHandle hMemMgr, QX_TAVREL_ENGINE** ph) {
  if (!ph) return QX_TAVREL_ERR_INVALID_PARAM;
  *ph = nullptr;
  void* probe = MMemAlloc(hMemMgr, kProbeBytes);
  if (!probe) return QX_TAVREL_ERR_NO_MEMORY;
  MMemFree(hMemMgr, probe);
  eclLUTHidCascade* cascade =
      TAVREL_ecl_LoadLUTHidCascade(hMemMgr, cascade_open_eye_tavrel, cascade_open_eye_tavrelSize, 3, 1);
  if (!cascade) return QX_TAVREL_ERR_INVALID_PARAM;
  auto* results = static_cast<QX_TAVREL_EYERESULT*>(MMemAlloc(hMemMgr, sizeof(QX_TAVREL_EYERESULT) * QX_TAVREL_MAX_FACES));
  auto* flags = static_cast<int32_t*>(MMemAlloc(hMemMgr, sizeof(int32_t) * QX_TAVREL_MAX_FACES));
  auto* e = static_cast<QX_TAVREL_ENGINE*>(MMemAlloc(hMemMgr, sizeof(QX_TAVREL_ENGINE)));
  if (!results || !flags || !e) {
    MMemFree(hMemMgr, results);
    MMemFree(hMemMgr, flags);
    MMemFree(hMemMgr, e);
    TAVREL_ecl_ReleaseLUTHidCascade(&cascade, hMemMgr);
    return QX_TAVREL_ERR_NO_MEMORY;
  }
  std::memset(results, 0, sizeof(QX_TAVREL_EYERESULT) * QX_TAVREL_MAX_FACES);
  std::memset(flags, 0, sizeof(int32_t) * QX_TAVREL_MAX_FACES);
  *e = {hMemMgr, cascade, results, flags};
  *ph = e;
  return QX_TAVREL_OK;
}

int32_t QX_TAVREL_UnInitialEngine(QX_TAVREL_ENGINE* e) {
  if (!e) return QX_TAVREL_ERR_INVALID_PARAM;
  const MHandle h = e->hMemMgr;
  TAVREL_ecl_ReleaseLUTHidCascade(&e->cascade, h);
  MMemFree(h, e->results);
  MMemFree(h, e->flags);
  MMemFree(h, e);
  return QX_TAVREL_OK;
}

int32_t QX_TAVREL_EyeCenterLocation(QX_TAVREL_ENGINE* e, const QSVL_OFFSCREEN* frame, const QX_TAVREL_FACES* faces,
                                    QX_TAVREL_EYES* eyes, void*, void*) {
  if (!e || !frame || !faces || !eyes) return QX_TAVREL_ERR_INVALID_PARAM;
  const int32_t W = frame->i32Width, H = frame->i32Height;
  if (W <= 0 || H <= 0 || !frame->ppu8Plane[0] || frame->pi32Pitch[0] <= 0) return QX_TAVREL_ERR_INVALID_PARAM;
  if (!Accepted(frame->u32PixelArrayFormat)) return QX_TAVREL_ERR_INVALID_PARAM;
  // Formats the sampler cannot read would leave the patches unfilled: refused rather than
  // answered with points found in an empty image.
  if (!Sampled(frame->u32PixelArrayFormat) || frame->pi32Pitch[0] < W) return QX_TAVREL_ERR_INVALID_PARAM;
  if (faces->lFaceNum < 1 || faces->lFaceNum > QX_TAVREL_MAX_FACES || !faces->prtFaces || !faces->plOrient)
    return QX_TAVREL_ERR_INVALID_PARAM;
  for (int32_t i = 0; i < faces->lFaceNum; ++i) {
    const QVL_RECT& r = faces->prtFaces[i];
    const int32_t o = faces->plOrient[i];
    if (o < 1 || o > 12 || r.left < 0 || r.left >= r.right || r.right >= W || r.top < 0 || r.top >= r.bottom ||
        r.bottom >= H)
      return QX_TAVREL_ERR_INVALID_PARAM;
    // Codes 5..12 have no eye regions; nothing could be located for them.
    if (o > 4) return QX_TAVREL_ERR_INVALID_PARAM;
  }
  const MHandle h = e->hMemMgr;
  eyes->pEyes = e->results;
  eyes->plFlags = e->flags;
  eyes->lFaceNum = faces->lFaceNum;
  eyes->lTwoEyeNum = 0;
  std::memset(e->results, 0, sizeof(QX_TAVREL_EYERESULT) * QX_TAVREL_MAX_FACES);
  std::memset(e->flags, 0, sizeof(int32_t) * QX_TAVREL_MAX_FACES);
  for (int32_t i = 0; i < faces->lFaceNum; ++i) {
    const QVL_RECT& r = faces->prtFaces[i];
    const int32_t code = faces->plOrient[i];
    QX_TAVREL_EYERESULT& res = e->results[i];
    qfMemStorage* storage = TAVREL_ecl_qfCreateMemStorage(0, h);
    if (!storage) return QX_TAVREL_ERR_NO_MEMORY;
    TAVREL_ecl_qfClearMemStorage(storage, h);
    // All stages of the model run; a model with fewer stages is never read past its end.
    e->cascade->stageCount = e->cascade->loadedStageCount;
    res.lBoxNum = 0;
    const int32_t w = r.right - r.left, fh = r.bottom - r.top;
    // Sizes are formed in 64 bits: 18 x w passes 32 bits for faces over 119 M pixels across.
    const int32_t rw = static_cast<int32_t>(int64_t{18} * w / 24), rh = static_cast<int32_t>(int64_t{18} * fh / 24);
    int32_t o1[2], o2[2];
    switch (code) {
      case 2: o1[0] = r.left, o1[1] = r.top + fh / 4, o2[0] = r.left, o2[1] = r.top; break;
      case 3: o1[0] = r.left + w / 4, o1[1] = r.top, o2[0] = r.left + w / 4, o2[1] = r.top + fh / 4; break;
      case 4: o1[0] = r.left + w / 4, o1[1] = r.top + fh / 4, o2[0] = r.left, o2[1] = r.top + fh / 4; break;
      default: o1[0] = r.left, o1[1] = r.top, o2[0] = r.left + w / 4, o2[1] = r.top;
    }
    qfImage* patch = TAVREL_ecl_qfCreateImage({ECL_PATCH, ECL_PATCH}, QF_DEPTH_8U, 1, h);
    if (!patch) {
      TAVREL_ecl_qfReleaseMemStorage(&storage, h);
      return QX_TAVREL_ERR_NO_MEMORY;
    }
    int32_t found = 0;
    int32_t failure = QX_TAVREL_OK;
    for (int32_t region = 0; region < 2 && rw >= 1 && rh >= 1; ++region) {
      const int32_t* o = region == 0 ? o1 : o2;
      // A patch the sampler did not fill must not be searched as if it held the face.
      if (TAVREL_ecl_ResampleLumaRegion(frame, patch, o[0], o[1], rw, rh, region, code) != 0) {
        failure = QX_TAVREL_ERR_INVALID_PARAM;
        break;
      }
      qfSeq* seq = TAVREL_ecl_HaarDetectObjects(patch, e->cascade, storage, h, 2);
      if (!seq) {
        failure = QX_TAVREL_ERR_NO_MEMORY;
        break;
      }
      EclBox b{};
      if (BestBox(seq, &b)) {
        const EclBox m = TAVREL_ecl_DetectionToFrame(b, region, code, o[0], o[1], rw, rh);
        res.box[res.lBoxNum][0] = m.x, res.box[res.lBoxNum][1] = m.y;
        res.box[res.lBoxNum][2] = m.w, res.box[res.lBoxNum][3] = m.h;
        ++res.lBoxNum;
        ++found;
      }
      TAVREL_ecl_qfClearMemStorage(storage, h);
    }
    // Two boxes on one eye would go on as eyes a pixel apart; the face is then treated as one
    // whose second region found nothing.
    if (found == 2 && !DistinctEyes(res, code, r)) found = 1;
    // Codes 2 and 3 lay the upright face's width along the frame's rows.
    const bool turned = code == 2 || code == 3;
    const int64_t uw = turned ? fh : w, uh = turned ? w : fh;
    // A face one pixel across has room for one eye only (both starting centres would land on
    // its one column), so it is left without a pair rather than given one eye twice. No region
    // of it is searched (3/4 of one pixel is none), so nothing was found either.
    if (failure == QX_TAVREL_OK && found < 2 && uw >= 2) {
      // The eye band of the upright face, turned into the frame as the regions are, so that the
      // sampler reads it upright for every code and its two centres map back through the same
      // turn.
      const int32_t ux = static_cast<int32_t>(uw / 10), uy = static_cast<int32_t>(4 * uh / 25);
      const int32_t ubw = static_cast<int32_t>(4 * uw / 5), ubh = static_cast<int32_t>(9 * uh / 25);
      // Rows map back by a hundredth of four fifths of the face's height, as columns do by its
      // width: the band's own scale (bh / 45) up to truncation, and the very same as the column
      // scale on a square face.
      const int64_t vScale = 4 * uh / 5;
      const EclPoint p = TAVREL_ecl_UprightToFrame(code, r.left, r.top, w, fh, ux, uy);
      const EclPoint q = TAVREL_ecl_UprightToFrame(code, r.left, r.top, w, fh, ux + ubw, uy + ubh);
      const int32_t bx = std::min(p.x, q.x), by = std::min(p.y, q.y);
      const int32_t bw = turned ? ubh : ubw, bh = turned ? ubw : ubh;
      qfImage* A = TAVREL_ecl_qfCreateImage({ECL_BAND_W, ECL_BAND_H}, QF_DEPTH_8U, 1, h);
      int32_t c[2][2];
      if (!A) {
        failure = QX_TAVREL_ERR_NO_MEMORY;
      } else if (TAVREL_ecl_ResampleLumaRegion(frame, A, bx, by, bw, bh, 0, code) != 0) {
        failure = QX_TAVREL_ERR_INVALID_PARAM;
      } else if (!TAVREL_ecl_TwoBarCentres(h, A, c)) {
        failure = QX_TAVREL_ERR_NO_MEMORY;
      }
      TAVREL_ecl_qfReleaseImage(&A, h);
      if (failure == QX_TAVREL_OK) {
        // apart: the second eye goes at least one column right of the first, which a band one
        // column wide (a face two pixels across) would otherwise put on the same column.
        auto place = [&](bool apart) {
          int32_t u0 = 0;
          for (int k = 0; k < 2; ++k) {
            int32_t u = static_cast<int32_t>(c[k][0] * int64_t{ubw} / ECL_BAND_W);
            if (k == 0) u0 = u;
            else if (apart) u = std::max(u, u0 + 1);
            const int32_t v = static_cast<int32_t>(c[k][1] * vScale / ECL_BAND_W);
            const EclPoint f = TAVREL_ecl_UprightToFrame(code, bx, by, bw, bh, u, v);
            res.box[k][0] = f.x, res.box[k][1] = f.y;
            res.box[k][2] = res.box[k][3] = 1;
          }
        };
        place(false);
        // Both clusters on one bar (on a flat band both have no mass and meet at the corner)
        // would be one eye twice: the clusters' starting centres stand in for the eyes.
        if (!DistinctEyes(res, code, r)) {
          c[0][0] = ECL_BAND_W / 4, c[1][0] = 3 * ECL_BAND_W / 4, c[0][1] = c[1][1] = ECL_BAND_H / 2;
          place(true);
        }
        res.lBoxNum = 2;
      }
    }
    TAVREL_ecl_qfClearMemStorage(storage, h);
    TAVREL_ecl_qfReleaseMemStorage(&storage, h);
    TAVREL_ecl_qfReleaseImage(&patch, h);
    if (failure != QX_TAVREL_OK) return failure;
    if (res.lBoxNum > 1) {
      e->flags[i] = 1;
      ++eyes->lTwoEyeNum;
    }
  }
  return QX_TAVREL_OK;
}

}  // extern "C"
