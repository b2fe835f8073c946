// Feature points and work regions of one face: point intake, orientation and roll, the upright
// working frame, face box, twelve feature points, group validity, regions, turning back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/mmem/mmem_ptr.hpp"
#include "reshape/knt_internal.h"
#include "reshape/knt_tables.h"

namespace nce::reshape {

// Turns a host's face points into the rectangles and point pairs that the warps work on.
// KNT_GetTransformRegion drives it: it checks the frame, reduces 4, 16 or 95 points to a few
// anchors, turns them upright, derives a face box and twelve points by proportion, then builds
// regions either through kntGetDistortRegion (modes 0 to 2) or through kntGetExpression. For modes
// up to 4 with a turned frame, the results are then turned back into the host's frame. Shared
// state lives in the context, whose frame fields are stored last, after the final error return.
int32_t knt_check_frame(const QSVL_OFFSCREEN& f);

namespace {

// Host outlines far outside any frame would overflow the fixed-point set-up; hold them to a range
// that every later clamp and conversion handles.
constexpr int32_t kPointLimit = 1 << 24;

int32_t hold(int32_t v) { return std::clamp(v, -kPointLimit, kPointLimit); }
QVL_POINT held(const QVL_POINT& p) { return QVL_POINT{hold(p.x), hold(p.y)}; }

// Returns false for a format outside the table, with both flags already cleared, so callers may
// read them either way.
bool format_demands(uint32_t fmt, bool* evenW, bool* evenH) {
  *evenW = *evenH = false;
  switch (fmt) {
    case 0x501: case 0x506: case 0x603: case 0x803: *evenW = true; return true;
    case 0x601: case 0x605: *evenW = *evenH = true; return true;
    case 0x801: case 0x802: return true;
    default: return false;
  }
}

// Planes the format needs, with pitches that hold a row, so that a host calling directly cannot
// send the warps outside its buffers.
bool planes_present(const QSVL_OFFSCREEN& f) {
  // Widened to 64 bits so that 2 * w and w + 1 cannot overflow for a huge width.
  const int64_t w = f.i32Width;
  switch (f.u32PixelArrayFormat) {
    case 0x501: case 0x506:
      return f.ppu8Plane[0] && f.pi32Pitch[0] >= 2 * w;
    case 0x601: case 0x605: case 0x603:
      return f.ppu8Plane[0] && f.ppu8Plane[1] && f.ppu8Plane[2] && f.pi32Pitch[0] >= w &&
             f.pi32Pitch[1] >= (w + 1) / 2 && f.pi32Pitch[2] >= (w + 1) / 2;
    default:
      // The second plane holds interleaved pairs at half width, so its row is the width rounded up
      // to even: a width of 5 needs 6 bytes.
      return f.ppu8Plane[0] && f.ppu8Plane[1] && f.pi32Pitch[0] >= w && f.pi32Pitch[1] >= ((w + 1) & ~1);
  }
}

// The evenness and planes a layout of the driver's table asks of a frame or of a view into one:
// the kernels work in whole pixel pairs (and 4:2:0 row pairs) where it demands even sides.
int32_t layout_check(const QSVL_OFFSCREEN& f) {
  bool evenW, evenH;
  // An unknown format has to stop here, since planes_present would take it for a two-plane layout
  // in its default case.
  if (!format_demands(f.u32PixelArrayFormat, &evenW, &evenH)) return KNT_ERR_UNSUPPORTED;
  if ((evenW && (f.i32Width & 1)) || (evenH && (f.i32Height & 1))) return KNT_ERR_ARGUMENT;
  return planes_present(f) ? KNT_OK : KNT_ERR_ARGUMENT;
}

// 95-point intake: P0..P3 and the nose, cheek and bridge points P12..P17, P20, P23.
void intake95(const QVL_POINT* o, QVL_POINT* P) {
  // Points are held before the arithmetic below, so the differences and their doubles stay well
  // inside 32 bits.
  const QVL_POINT o45 = held(o[45]), o51 = held(o[51]), o67 = held(o[67]), o70 = held(o[70]);
  P[0] = held(o[39]);
  P[1] = held(o[57]);
  P[2] = held(o[75]);
  P[3] = held(o[81]);
  // P12 and P13 sit a quarter of the way in from either end of the o45 to o51 span, and two thirds
  // of the way down to o67 and o70. With o45.y = 100 and o67.y = 160, P12.y is 140.
  P[12].x = o45.x + (o51.x - o45.x) / 4;
  P[12].y = o45.y + ((o67.y - o45.y) * 2) / 3;
  P[13].x = o51.x - (o51.x - o45.x) / 4;
  P[13].y = o51.y + ((o70.y - o51.y) * 2) / 3;
  P[14] = o67;
  P[15] = o70;
  P[16] = held(o[3]);
  P[17] = held(o[15]);
  // Dividing by -6 puts the point on the far side of o45 from o67: with y values of 100 and 160 it
  // lands at 90, straight above P12.
  P[20] = QVL_POINT{P[12].x, o45.y + (o67.y - o45.y) / -6};
  P[23] = QVL_POINT{P[13].x, o51.y + (o70.y - o51.y) / -6};
}

// Angle of the line from a to b in whole degrees, 0 to 359, with y growing downwards. The axis
// cases are settled first, so the quadrant choice further down sees two non-zero differences.
int64_t measure_roll(const QVL_POINT& a, const QVL_POINT& b) {
  const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
  int64_t angle;
  if (dx == 0) {
    angle = dy > 0 ? 90 : 270;
  } else if (dy == 0) {
    angle = dx > 0 ? 0 : 180;
  } else {
    // Absolute values give an angle between 0 and 90, and the signs then pick the quadrant: dx =
    // -10, dy = 10 gives 45, then 180 - 45 = 135.
    const double deg = std::atan2(std::fabs(static_cast<double>(dy)), std::fabs(static_cast<double>(dx))) *
                       57.295780181884766;
    double v;
    if (dx > 0 && dy > 0) v = deg;
    else if (dx < 0 && dy > 0) v = 180 - deg;
    else if (dx < 0) v = 180 + deg;
    else v = 360 - deg;
    angle = static_cast<int64_t>(v + 0.5);
  }
  // Rounding can reach 360 (359.7 becomes 360), which the remainder brings back to 0.
  int64_t roll = (angle + 360) % 360;
  // Tilts of less than 15 degrees either way count as upright: 14 and 346 become 0, while 15 and
  // 345 stand.
  if (roll < 15 || 360 - roll < 15) roll = 0;
  return roll;
}

bool near2(const QVL_POINT& a, const QVL_POINT& b) { return std::abs(a.x - b.x) <= 2 && std::abs(a.y - b.y) <= 2; }

// Reads exactly four points and fails when two of them lie within 2 pixels of each other on both
// axes, because such a group has collapsed.
bool group_valid(const QVL_POINT* s) {
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      if (near2(s[i], s[j])) return false;
  return true;
}

// Cosine and sine of one turn, applied about the origin. As y grows downwards, a positive angle
// turns clockwise on screen: at 90 degrees (1, 0) goes to (0, 1). Callers add the shift that
// brings results back to non-negative coordinates.
struct Turned {
  float c, s;
  float x(float px, float py) const { const float a = px * c; const float b = py * s; return a - b; }
  float y(float px, float py) const { const float a = px * s; const float b = py * c; return a + b; }
};

// The float cosine of 90 degrees is not exactly zero, so even quarter turns give values slightly
// off whole numbers, and the way each caller converts to integers matters.
Turned turn_of(int64_t deg) {
  const float th = static_cast<float>(deg) * 0.017453292f;
  return Turned{std::cos(th), std::sin(th)};
}

}  // namespace

// Halves go away from zero whatever the rounding mode: 2.5 gives 3 and -2.5 gives -3.
int32_t kntRoundToInt(float v) { return static_cast<int32_t>(std::lround(v)); }

// Turns rectangles and points in place, along with the w by h frame they lie in, and shifts them
// so the turned frame starts at (0, 0). For 640x480 at 90 degrees the corners span x from -480 to
// 0 and y from 0 to 640, so the new size is 480x640 and point (100, 50) becomes (-50, 100), then
// (430, 100).
void kntRotateFaceFeatures(int64_t w, int64_t h, QVL_RECT* rects, int64_t nRects, int64_t deg, QVL_POINT* pts,
                           int64_t nPts, int64_t* outW, int64_t* outH) {
  const Turned t = turn_of(deg);
  const float cx[4] = {0, static_cast<float>(w), 0, static_cast<float>(w)};
  const float cy[4] = {0, 0, static_cast<float>(h), static_cast<float>(h)};
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  for (int i = 0; i < 4; ++i) {
    const int32_t x = kntRoundToInt(t.x(cx[i], cy[i])), y = kntRoundToInt(t.y(cx[i], cy[i]));
    minX = std::min(minX, x); maxX = std::max(maxX, x);
    minY = std::min(minY, y); maxY = std::max(maxY, y);
  }
  if (outW) *outW = maxX - minX;
  if (outH) *outH = maxY - minY;
  auto turn = [&](float x, float y, int32_t* ox, int32_t* oy) {
    *ox = kntRoundToInt(t.x(x, y)) - minX;
    *oy = kntRoundToInt(t.y(x, y)) - minY;
  };
  // Two opposite corners are enough at quarter turns, which are the angles passed from
  // KNT_GetTransformRegion; min and max then restore the order of the sides, which a turn can
  // swap.
  for (int64_t i = 0; i < nRects; ++i) {
    int32_t x0, y0, x1, y1;
    turn(static_cast<float>(rects[i].left), static_cast<float>(rects[i].top), &x0, &y0);
    turn(static_cast<float>(rects[i].right), static_cast<float>(rects[i].bottom), &x1, &y1);
    rects[i] = QVL_RECT{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
  }
  // The coordinates go in as float copies, so writing the new x does not disturb the computation
  // of y.
  for (int64_t i = 0; i < nPts; ++i) turn(static_cast<float>(pts[i].x), static_cast<float>(pts[i].y), &pts[i].x, &pts[i].y);
}

// Counterpart of kntRotateFaceFeatures for free angles: it takes the floor instead of rounding,
// and bounds each rectangle by all four turned corners, since at a slant two would not span it.
void kntRotateFaceFeaturesForNose(int64_t w, int64_t h, QVL_RECT* rects, int64_t nRects, int64_t deg, QVL_POINT* pts,
                                  int64_t nPts, bool q15, int64_t* outW, int64_t* outH) {
  const Turned t = turn_of(deg);
  auto fl = [](float v) { return static_cast<int32_t>(std::floor(v)); };
  const float cx[4] = {0, static_cast<float>(w), 0, static_cast<float>(w)};
  const float cy[4] = {0, 0, static_cast<float>(h), static_cast<float>(h)};
  int32_t minX = INT32_MAX, minY = INT32_MAX, maxX = INT32_MIN, maxY = INT32_MIN;
  for (int i = 0; i < 4; ++i) {
    const int32_t x = fl(t.x(cx[i], cy[i])), y = fl(t.y(cx[i], cy[i]));
    minX = std::min(minX, x); maxX = std::max(maxX, x);
    minY = std::min(minY, y); maxY = std::max(maxY, y);
  }
  if (outW) *outW = maxX - minX;
  if (outH) *outH = maxY - minY;
  // With q15 the points carry 15 fraction bits while the frame corners are whole pixels, so the
  // shift is scaled by 32768, in 64 bits to avoid overflow. Rectangles are in pixels in both cases
  // and use the plain shift.
  const int64_t offX = q15 ? int64_t{minX} * 32768 : minX, offY = q15 ? int64_t{minY} * 32768 : minY;
  for (int64_t i = 0; i < nPts; ++i) {
    const float x = static_cast<float>(pts[i].x), y = static_cast<float>(pts[i].y);
    pts[i].x = static_cast<int32_t>(fl(t.x(x, y)) - offX);
    pts[i].y = static_cast<int32_t>(fl(t.y(x, y)) - offY);
  }
  for (int64_t i = 0; i < nRects; ++i) {
    const float xs[2] = {static_cast<float>(rects[i].left), static_cast<float>(rects[i].right)};
    const float ys[2] = {static_cast<float>(rects[i].top), static_cast<float>(rects[i].bottom)};
    int32_t l = INT32_MAX, tp = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    for (float x : xs)
      for (float y : ys) {
        const int32_t X = fl(t.x(x, y)) - minX, Y = fl(t.y(x, y)) - minY;
        l = std::min(l, X); r = std::max(r, X); tp = std::min(tp, Y); b = std::max(b, Y);
      }
    rects[i] = QVL_RECT{l, tp, r, b};
  }
}

void kntEyeRectFromCorners(const QVL_POINT& a, const QVL_POINT& b, int64_t out[4]) {
  const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  // The distance is kept with 10 fraction bits, and the factors 1229/1024 and 819/1024 add 10
  // more, hence the shift by 20. Corners 100 apart give 102400, a width of 120 and a height of 79.
  const int64_t d = static_cast<int64_t>(std::sqrt(dx * dx + dy * dy) * 1024 + 0.5);
  const int64_t width = (d * 1229) >> 20, height = (d * 819) >> 20;
  out[0] = ((int64_t{a.x} + b.x) - width + 1) >> 1;
  out[1] = ((int64_t{a.y} + b.y) - height + 1) >> 1;
  out[2] = out[0] + width;
  out[3] = out[1] + height;
}

// Moves the corner points themselves outwards before building the boxes, so callers must pass
// copies if they still need the real corners.
void kntCalcBubbleRect(QVL_POINT* lo, QVL_POINT* li, QVL_POINT* ri, QVL_POINT* ro, int64_t level, int64_t left[4],
                       int64_t right[4]) {
  const float f = static_cast<float>(level) / 50.0f;
  // Each corner moves by level/50 of a sixteenth of the eye width: an 80 pixel eye at level 50
  // gains 5 pixels per side. The floor of 1 keeps the padding from turning negative when the
  // corners come in reversed order.
  const int32_t pl = static_cast<int32_t>(f * static_cast<float>(std::max(li->x - lo->x, 1)) * 0.0625f);
  lo->x -= pl;
  li->x += pl;
  const int32_t pr = static_cast<int32_t>(f * static_cast<float>(std::max(ro->x - ri->x, 1)) * 0.0625f);
  ri->x -= pr;
  ro->x += pr;
  kntEyeRectFromCorners(*lo, *li, left);
  kntEyeRectFromCorners(*ri, *ro, right);
  // Overlapping boxes are made to share an edge halfway: a left box ending at 170 and a right one
  // starting at 150 both get 160.
  if (left[2] > right[0]) left[2] = right[0] = (left[2] + right[0]) >> 1;
}

// Widens the face box in m by the slender level, trims it to the working frame and stores it in
// m->face and rects[0]. With a non-zero eye level it also fills rects[1] and rects[2], so rects
// needs room for three; count stays 1 even then.
void kntGetDistortRegion(int64_t workW, int64_t workH, int64_t slender, int64_t eye, KntModelState* m,
                         QVL_RECT* rects, int64_t* count) {
  int64_t left = m->face.left, top = m->face.top, right = m->face.right, bottom = m->face.bottom;
  const float W = static_cast<float>(right - left), H = static_cast<float>(bottom - top);
  const float L = static_cast<float>(slender);
  float g;
  // The sideways growth rises more slowly at higher levels, and the pieces meet closely: both
  // formulas give 1.07 at 85. At level 50 the factor is 0.7, so a 200 pixel wide face gains 17
  // pixels on each side.
  if (slender < 66) g = 7.0f * L / 500.0f;
  else if (slender <= 85) g = (4.0f * L + 195.0f) / 500.0f;
  else g = (1.5f * L + 407.5f) / 500.0f;
  const int64_t d = static_cast<int64_t>(g * W * 0.125f);
  left -= d;
  right += d;
  const float v = 7.0f * L / 500.0f * H;
  top -= static_cast<int64_t>(v * 0.125f);
  bottom += static_cast<int64_t>(v / 6.0f);
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min(right, workW);
  bottom = std::min(bottom, workH);
  const int64_t W2 = right - left, H2 = bottom - top;
  // Moves the top down by about a tenth of the height (240 gives 24). H2 was taken before this, so
  // the box slides down instead of shrinking, and the later height test cuts it at the frame's
  // bottom.
  top += (H2 * 6554 + 32768) / 65536;
  int64_t width = W2 & ~int64_t{3};
  if (left + width > workW) width = (workW - left) & ~int64_t{3};
  int64_t height = H2 & ~int64_t{3};
  if (top + height > workH) height = (workH - top) & ~int64_t{3};
  width = std::max<int64_t>(width, 0);
  height = std::max<int64_t>(height, 0);
  // The origin is rounded down only after the size is fixed, so the far edges can move inwards but
  // not past the frame. An even origin plus a multiple of 4 also leaves the far edges even.
  left &= ~int64_t{1};
  top &= ~int64_t{1};
  m->face = QVL_RECT{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(left + width),
                     static_cast<int32_t>(top + height)};
  rects[0] = m->face;
  m->mirror = 1;
  *count = 1;
  if (eye == 0) return;
  // P0 outer and P6 inner corner of the left eye; P7 inner and P1 outer corner of the right eye.
  QVL_POINT c[4] = {m->pts[0], m->pts[6], m->pts[7], m->pts[1]};
  // Works on copies made relative to the region's origin, which leaves m->pts alone and lets the
  // eye boxes be tested against width and height directly.
  for (QVL_POINT& p : c) {
    p.x -= static_cast<int32_t>(left);
    p.y -= static_cast<int32_t>(top);
  }
  int64_t er[2][4];
  kntCalcBubbleRect(&c[0], &c[1], &c[2], &c[3], eye, er[0], er[1]);
  for (int e = 0; e < 2; ++e) {
    const int64_t w = er[e][2] - er[e][0], h = er[e][3] - er[e][1];
    const int64_t l0 = std::max<int64_t>(er[e][0], 0), t0 = std::max<int64_t>(er[e][1], 0);
    const int64_t L2 = left + (l0 & ~int64_t{1}), T2 = top + (t0 & ~int64_t{1});
    // A box that would pass the region's edge is cut one pixel short of it, then rounded down to a
    // multiple of 4: with width 200, l0 150 and w 60 this gives 49, then 48. Negative results end
    // as empty rectangles.
    const int64_t ew = (l0 + w > width ? width - l0 - 1 : w) & ~int64_t{3};
    const int64_t eh = (t0 + h > height ? height - t0 - 1 : h) & ~int64_t{3};
    rects[1 + e] = QVL_RECT{static_cast<int32_t>(L2), static_cast<int32_t>(T2),
                            static_cast<int32_t>(L2 + std::max<int64_t>(ew, 0)),
                            static_cast<int32_t>(T2 + std::max<int64_t>(eh, 0))};
  }
}

}  // namespace nce::reshape

using namespace nce::reshape;

extern "C" int32_t KNT_GetTransformRegion(KntContext* ctx, const QSVL_OFFSCREEN* frame, const QVL_RECT* faceRect,
                                          int64_t orient, const QVL_POINT* points, int64_t count, int64_t mode,
                                          const int64_t* levelPair, KntRegionList** out) {
  if (!ctx || !frame || !faceRect || !points || !out || !levelPair) return KNT_ERR_ARGUMENT;
  // The pair is the handle's, which holds 0..100; the region and pair arithmetic is sized for that.
  const int64_t levels[2] = {std::clamp<int64_t>(levelPair[0], 0, 100), std::clamp<int64_t>(levelPair[1], 0, 100)};
  const int64_t W = frame->i32Width, H = frame->i32Height;
  if (const int32_t rc = knt_check_frame(*frame); rc != KNT_OK) return rc;
  auto work = nce::mmem_array<KntWorkPoints>(ctx->hMemMgr, 1);
  if (!work) return KNT_ERR_MEMORY;
  // Zeroed because the 4 and 16 point paths fill only P0 to P3 here, and the 95 point path leaves
  // gaps too.
  std::memset(work.get(), 0, sizeof(KntWorkPoints));
  QVL_POINT* P = work->P;

  if (count == 4 || count == 16) {
    if (mode == 4 || mode == 5) return KNT_ERR_ARGUMENT;
    // Where the four anchors sit in the 16-point order; the same slots of S receive them further
    // down.
    static constexpr int k16[4] = {0, 7, 8, 10};
    for (int i = 0; i < 4; ++i) P[i] = held(points[count == 4 ? i : k16[i]]);
  } else if (count == 95) {
    intake95(points, P);
  } else {
    return KNT_ERR_UNSUPPORTED;
  }

  const int64_t angle = orient == 2 ? 90 : orient == 3 ? 270 : orient == 4 ? 180 : 0;
  // The handle's frame, roll and working size change only when the call succeeds: a host may
  // still warp the regions of its last good call after a refused one.
  const int64_t roll = count == 95 ? measure_roll(held(points[39]), held(points[57])) : ctx->roll;

  // The face box below is built from the points alone: the caller's rectangle is neither written
  // nor turned, so any values are legal there (turning extreme ones would overflow).
  QVL_RECT face{};
  int64_t workW = W, workH = H;
  // Only intake95 fills entries above P3, so with fewer points the zeroed rest is left unturned.
  const int nTurn = count == 95 ? 24 : 4;
  if (mode <= 4 && angle != 0) {
    kntRotateFaceFeatures(W, H, nullptr, 0, angle, P, nTurn, &workW, &workH);
  } else if (mode == 5 && roll != 0) {
    // The whole outline is turned and taken in again, because intake95 places its derived points
    // along the x and y axes: turning the finished points would keep proportions measured on the
    // tilted face.
    QVL_POINT turned[95];
    for (int i = 0; i < 95; ++i) turned[i] = held(points[i]);
    kntRotateFaceFeaturesForNose(W, H, nullptr, 0, -roll, turned, 95, false, &workW, &workH);
    intake95(turned, P);
  }
  if (count == 95) {
    static constexpr int kDerived[8] = {12, 13, 14, 15, 16, 17, 20, 23};
    for (int i : kDerived) {
      P[i].x = static_cast<int32_t>(std::clamp<int64_t>(P[i].x, 0, workW - 1));
      P[i].y = static_cast<int32_t>(std::clamp<int64_t>(P[i].y, 0, workH - 1));
    }
  }

  // Face box from P0..P3.
  int64_t minX = workW, minY = workH, maxX = 0, maxY = 0;
  // P0 to P3 may still lie outside the frame here, which the box clamps and the clamp on S deal
  // with later.
  for (int i = 0; i < 4; ++i) {
    minX = std::min<int64_t>(minX, P[i].x); maxX = std::max<int64_t>(maxX, P[i].x);
    minY = std::min<int64_t>(minY, P[i].y); maxY = std::max<int64_t>(maxY, P[i].y);
  }
  {
    const int64_t dx = maxX - minX, dy = maxY - minY;
    // The box grows by two fifths of the point span to the left, right and bottom and by three
    // fifths upwards, with edges rounded inwards to even. Points spanning 100 to 200 on both axes
    // give left 60, top 40, right 240, bottom 240.
    int64_t l = (minX - (2 * dx) / 5 + 1) & ~int64_t{1};
    int64_t t = (minY - (3 * dy) / 5 + 1) & ~int64_t{1};
    int64_t r = (maxX + (2 * dx) / 5) & ~int64_t{1};
    int64_t b = (maxY + (2 * dy) / 5) & ~int64_t{1};
    if (b <= t) b = t + 2;
    if (r <= l) r = l + 2;
    if (t < 0) t = 0;
    if (l < 0) l = 0;
    if (r > workW) r = workW & ~int64_t{1};
    if (b > workH) b = workH & ~int64_t{1};
    face = QVL_RECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(r), static_cast<int32_t>(b)};
  }

  // Scratch points S0..S11 by fixed proportions (the 16-point order 0..11).
  QVL_POINT* S = work->S;
  S[0] = P[0];
  S[7] = P[1];
  S[8] = P[2];
  S[10] = P[3];
  // Keeps the two anchors at least 6 pixels apart in x, as the points between them are placed by
  // tenths of that span and would otherwise fall together.
  if (std::abs(int64_t{P[0].x} - P[1].x) <= 5) S[7].x = P[0].x + 6;
  // k is three tenths of the mean vertical distance between the upper and lower anchor pairs and
  // scales the vertical offsets below. With y values of 100 and 200 it is 30, so S1 lies 33 and S2
  // 27 above S3, S9 10 above the lower pair's middle and S11 20 below it.
  const int32_t k = ((S[8].y + S[10].y) - (S[0].y + S[7].y)) * 3 / 20;
  S[3] = QVL_POINT{S[0].x + (3 * (S[7].x - S[0].x)) / 10, S[0].y + (3 * (S[7].y - S[0].y)) / 10};
  S[4] = QVL_POINT{S[7].x - (3 * (S[7].x - S[0].x)) / 10, S[7].y - (3 * (S[7].y - S[0].y)) / 10};
  S[1] = QVL_POINT{S[0].x - S[0].y / 10, S[3].y - (10 * k) / 9};
  S[2] = QVL_POINT{S[3].x + S[0].y / 10, S[3].y - (9 * k) / 10};
  S[6] = QVL_POINT{S[7].x + S[7].y / 10, S[4].y - (10 * k) / 9};
  S[5] = QVL_POINT{S[4].x - S[4].y / 10, S[4].y - (9 * k) / 10};
  const int32_t my = (S[8].y + S[10].y) / 2, mc = (S[8].x + S[10].x) / 2;
  S[9] = QVL_POINT{mc, my - k / 3};
  S[11] = QVL_POINT{mc, my + (k / 3) * 2};
  for (int i = 0; i < 12; ++i) {
    S[i].x = static_cast<int32_t>(std::clamp<int64_t>(S[i].x, 0, workW - 1));
    S[i].y = static_cast<int32_t>(std::clamp<int64_t>(S[i].y, 0, workH - 1));
  }
  // Tested after the clamp on purpose: points pushed onto the same frame edge may now coincide,
  // which makes their group unusable. The call is refused only when all three groups fail;
  // kntGetExpression receives the separate results.
  const bool groups[3] = {group_valid(S), group_valid(S + 4), group_valid(S + 8)};
  if (!groups[0] && !groups[1] && !groups[2]) return KNT_ERR_ARGUMENT;
  // Reorders the clamped points from S order into P order, replacing the anchors in P0 to P3; P12
  // and above keep their intake values.
  for (int i = 0; i < 12; ++i) P[i] = S[nKntPtMap[i]];

  // The list belongs to the context and is handed out by pointer, so the next successful call
  // overwrites what the caller got from this one.
  KntRegionList* list = ctx->regions;
  int64_t nTurnBack = 1;
  if (mode >= 0 && mode <= 2) {
    // No error return follows on this path, so the model can be written in place. Its face box and
    // points stay in the upright working frame even when the listed rectangles are turned back.
    KntModelState* m = ctx->model;
    m->face = face;
    m->orient = orient;
    std::memcpy(m->pts, P, sizeof(m->pts));
    // With levels {40, 70}, mode 0 uses slender 40 and eye 70, mode 1 slender 40 alone, and mode 2
    // eye 40, taken from the first slot.
    const int64_t slender = mode <= 1 ? levels[0] : 0;
    const int64_t eye = mode == 0 ? levels[1] : mode == 2 ? levels[0] : 0;
    kntGetDistortRegion(workW, workH, slender, eye, m, list->pRects, &list->lCount);
    if (eye == 0) list->pRects[1] = list->pRects[2] = QVL_RECT{0, 0, 0, 0};
    // Counts the rectangles to turn back, not those listed: lCount is 1 here even when the two eye
    // rectangles are filled.
    nTurnBack = eye != 0 ? 3 : 1;
  } else {
    QVL_RECT box{std::clamp<int32_t>(face.left, 0, static_cast<int32_t>(workW)),
                 std::clamp<int32_t>(face.top, 0, static_cast<int32_t>(workH)),
                 std::clamp<int32_t>(face.right, 0, static_cast<int32_t>(workW)),
                 std::clamp<int32_t>(face.bottom, 0, static_cast<int32_t>(workH))};
    // The regions are built beside the handle's: a build short of memory must leave the last
    // good call's regions to be warped.
    KntFaceParams built{};
    kntInitFaceParams(&built, 12, P, levels[0], box);
    const int32_t rc = kntGetExpression(ctx->hMemMgr, &built, mode, groups);
    built.points = nullptr;  // the work points die with this call
    if (rc != KNT_OK) {
      // A failed build may already hold some regions, so they are released here before the error
      // goes back.
      kntReleaseExpRegion(ctx->hMemMgr, &built);
      return rc;
    }
    KntFaceParams* fp = ctx->face;
    // The old regions are released only once the new build has succeeded; the copy that follows
    // hands ownership of the new ones to the context.
    kntReleaseExpRegion(ctx->hMemMgr, fp);
    *fp = built;
    if (mode == 5) {
      ctx->transform->level = levels[0];
      ctx->transform->noseWidth = P[23].x - P[20].x;
    }
    int64_t n = 0;
    // Each region is clamped to the working frame, but only the first three fit in the list.
    for (KntExpRegion* r = fp->regions; r; r = r->next) {
      r->rect.left = std::clamp<int32_t>(r->rect.left, 0, static_cast<int32_t>(workW));
      r->rect.right = std::clamp<int32_t>(r->rect.right, 0, static_cast<int32_t>(workW));
      r->rect.top = std::clamp<int32_t>(r->rect.top, 0, static_cast<int32_t>(workH));
      r->rect.bottom = std::clamp<int32_t>(r->rect.bottom, 0, static_cast<int32_t>(workH));
      if (n < 3) list->pRects[n++] = r->rect;
    }
    list->lCount = n;
    nTurnBack = n;
    if (angle != 0 && mode <= 4) {
      const Turned t = turn_of(-angle);
      const float cx[4] = {0, static_cast<float>(workW), 0, static_cast<float>(workW)};
      const float cy[4] = {0, 0, static_cast<float>(workH), static_cast<float>(workH)};
      // The least corner of the back-turned working frame is the shift that brings the points to
      // the host frame's origin, as in kntRotateFaceFeatures.
      int32_t mnX = INT32_MAX, mnY = INT32_MAX;
      for (int i = 0; i < 4; ++i) {
        mnX = std::min(mnX, static_cast<int32_t>(t.x(cx[i], cy[i])));
        mnY = std::min(mnY, static_cast<int32_t>(t.y(cx[i], cy[i])));
      }
      auto back = [&](int32_t* x, int32_t* y) {
        const float fx = static_cast<float>(*x), fy = static_cast<float>(*y);
        *x = static_cast<int32_t>(t.x(fx, fy) + 0.5f) - mnX;
        *y = static_cast<int32_t>(t.y(fx, fy) + 0.5f) - mnY;
      };
      for (KntExpRegion* r = fp->regions; r; r = r->next) {
        // Both ends of each pair are turned, so the displacement between them turns along with the
        // frame.
        for (KntPointPair* p = r->points; p; p = p->next) {
          back(&p->sx, &p->sy);
          back(&p->dx, &p->dy);
        }
        for (KntLinePair* l = r->lines; l; l = l->next)
          for (int i = 0; i < 2; ++i) {
            back(&l->src[i].x, &l->src[i].y);
            back(&l->dst[i].x, &l->dst[i].y);
          }
      }
    }
  }

  if (mode <= 4 && angle != 0) {
    kntRotateFaceFeatures(workW, workH, list->pRects, nTurnBack, -angle, nullptr, 0, nullptr, nullptr);
    for (int64_t i = 0; i < nTurnBack; ++i) {
      QVL_RECT& r = list->pRects[i];
      // Once back in the host frame, the rectangle is held to rows 2 up to H - 2 and columns 0 up
      // to W.
      int64_t l = std::max<int64_t>(r.left, 0), t = std::max<int64_t>(r.top, 2);
      int64_t rr = std::min<int64_t>(r.right, W), b = r.bottom;
      if (b >= H - 1) b = H - 2;
      b = std::max(b, t);
      // The size is cut to a multiple of 4 before the origin is rounded down to even, so the far
      // edges move only inwards: 101, 51, 300, 201 becomes 100, 50, 296, 198.
      const int64_t w = std::max<int64_t>(rr - l, 0) & ~int64_t{3}, h = std::max<int64_t>(b - t, 0) & ~int64_t{3};
      l &= ~int64_t{1};
      t &= ~int64_t{1};
      r = QVL_RECT{static_cast<int32_t>(l), static_cast<int32_t>(t), static_cast<int32_t>(l + w),
                   static_cast<int32_t>(t + h)};
    }
    if (mode >= 3) {
      int64_t i = 0;
      // Copies the adjusted rectangles back into the region nodes, in the order they were listed,
      // so that both views of a region agree.
      for (KntExpRegion* r = ctx->face->regions; r && i < 3; r = r->next) r->rect = list->pRects[i++];
    }
  }
  // No return stands between these stores, so they change as a set. With 4 or 16 points the roll
  // stored is the one the context already held.
  ctx->frameWidth = W;
  ctx->frameHeight = H;
  ctx->frameFormat = frame->u32PixelArrayFormat;
  ctx->roll = roll;
  ctx->workWidth = workW;
  ctx->workHeight = workH;
  ctx->frameAngle = angle;
  *out = list;
  return KNT_OK;
}

namespace nce::reshape {

// The frame checks of region building, for callers that touch the frame before it runs.
int32_t knt_check_frame(const QSVL_OFFSCREEN& f) {
  // Size comes first because the pitch tests in layout_check would pass trivially for a width of
  // zero or less.
  if (f.i32Width < 1 || f.i32Height < 1) return KNT_ERR_ARGUMENT;
  return layout_check(f);
}

// A region view read or written in the given layout: the evenness, planes and pitches the frame
// checks ask for; layouts without a frame of their own (RGB and the rest) use plane 0 alone.
bool knt_view_planes(const QSVL_OFFSCREEN& v, uint32_t layout) {
  bool evenW, evenH;
  if (format_demands(layout, &evenW, &evenH)) {
    // The copy lets the checks run under the requested layout, whatever format the view itself
    // names; the caller's view is left unchanged.
    QSVL_OFFSCREEN f = v;
    f.u32PixelArrayFormat = layout;
    return layout_check(f) == KNT_OK;
  }
  return v.ppu8Plane[0] && v.pi32Pitch[0] >= int64_t{v.i32Width} * knt_bpp(layout);
}

}  // namespace nce::reshape
