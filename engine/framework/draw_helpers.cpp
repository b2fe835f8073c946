// Drawing into toolkit images: rectangle outlines, discs, ellipse rings and lines, all clipped to
// the image (the pixel writer also refuses positions outside it).
#include <algorithm>
#include <cmath>

#include "engine/framework/qvl_context.h"

namespace {

enum DrawCode : int32_t {
  kDrawOk = QVL_OK,
  kDrawArg = QVL_ERR_INVALID_PARAM,
  kDrawLineOutside = QVL_ERR_LINE_OUTSIDE,
};

// Keeps coordinate arithmetic with a caller's thickness or radius inside 64 bits: offsets up to
// this in both directions square and sum without overflow.
constexpr int64_t kMaxExtent = INT32_MAX;
int64_t clamp_extent(int64_t v) { return std::clamp(v, -kMaxExtent, kMaxExtent); }

void fill_span(QSVL_OFFSCREEN* img, int64_t x0, int64_t x1, int64_t y0, int64_t y1, uint32_t c) {
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) qvlImgSetPixel(img, x, y, c);
}

}  // namespace

extern "C" {

void qvlDrawRectInImage(QSVL_OFFSCREEN* img, const QVL_RECT* rc, uint32_t c, int64_t thickness) {
  if (!img || !rc) return;
  const int64_t t = clamp_extent(thickness);
  const int64_t w = img->i32Width, h = img->i32Height;
  const int64_t l = rc->left, top = rc->top, r = rc->right, b = rc->bottom;
  const int64_t x0 = std::max<int64_t>(l, 0), x1 = std::min(w, r);
  fill_span(img, x0, x1, std::max<int64_t>(top - t, 0), std::min(top + t + 1, h), c);
  fill_span(img, x0, x1, std::max<int64_t>(b - 1 - t, 0), std::min(b + t, h), c);
  const int64_t y0 = std::max<int64_t>(top, 0), y1 = std::min(h, b);
  fill_span(img, std::max<int64_t>(l - t, 0), std::min(l + t + 1, w), y0, y1, c);
  fill_span(img, std::max<int64_t>(r - 1 - t, 0), std::min(r + t, w), y0, y1, c);
}

void qvlDrawPointInImage(QSVL_OFFSCREEN* img, const QVL_POINT* pt, uint32_t c, int64_t radius) {
  if (!img || !pt || radius < 1) return;
  const int64_t d = std::min(radius, kMaxExtent);
  const int64_t x0 = std::max<int64_t>(pt->x - d, 0), x1 = std::min<int64_t>(pt->x + d, img->i32Width - 1);
  const int64_t y0 = std::max<int64_t>(pt->y - d, 0), y1 = std::min<int64_t>(pt->y + d, img->i32Height - 1);
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x) {
      const int64_t dx = x - pt->x, dy = y - pt->y;
      if (dx * dx + dy * dy < d * d) qvlImgSetPixel(img, x, y, c);
    }
}

// A ring: pixels within max(a, b) of the centre whose rotated offsets lie within 10 % of the
// ellipse u^2/a^2 + v^2/b^2 = 1.
int32_t qvlDrawEllipseInImage(QSVL_OFFSCREEN* img, const QvlEllipse* e, uint32_t c) {
  if (!img || !e || e->lAxisA < 1 || e->lAxisB < 1) return kDrawArg;
  const int64_t reach = std::min(std::max(e->lAxisA, e->lAxisB), kMaxExtent);
  // Distances are measured from the true centre; one further than the reach outside the image
  // has no pixel to draw, and every other centre keeps the offsets below within 64 bits.
  const int64_t cx = e->lCenterX, cy = e->lCenterY;
  if (cx < -reach || cy < -reach || cx - reach >= img->i32Width || cy - reach >= img->i32Height) return kDrawOk;
  const double a2 = static_cast<double>(e->lAxisA) * static_cast<double>(e->lAxisA);
  const double b2 = static_cast<double>(e->lAxisB) * static_cast<double>(e->lAxisB);
  const double angle = static_cast<double>(e->lAngle) * M_PI / 180.0;
  const double cs = std::cos(angle), sn = std::sin(angle);
  const int64_t x0 = std::max<int64_t>(cx - reach, 0), x1 = std::min<int64_t>(cx + reach, img->i32Width - 1);
  const int64_t y0 = std::max<int64_t>(cy - reach, 0), y1 = std::min<int64_t>(cy + reach, img->i32Height - 1);
  for (int64_t y = y0; y <= y1; ++y)
    for (int64_t x = x0; x <= x1; ++x) {
      const int64_t dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy > reach * reach) continue;
      const double u = dx * cs + dy * sn, v = -dx * sn + dy * cs;
      const double q = u * u / a2 + v * v / b2;
      if (q >= 0.9 && q <= 1.1) qvlImgSetPixel(img, x, y, c);
    }
  return kDrawOk;
}

int32_t qvlDrawLineInImage(QSVL_OFFSCREEN* img, const QVL_POINT* from, const QVL_POINT* to, uint32_t c,
                           int64_t thickness) {
  if (!img || !from || !to) return kDrawArg;
  const auto outside = [img](const QVL_POINT* p) {
    return p->x < 0 || p->y < 0 || p->x >= img->i32Width || p->y >= img->i32Height;
  };
  if (outside(from) || outside(to)) return kDrawLineOutside;
  const int64_t dx = int64_t{to->x} - from->x, dy = int64_t{to->y} - from->y;
  const int64_t n = std::max(std::abs(dx), std::abs(dy));
  if (n == 0) return kDrawOk;
  const int64_t t = std::clamp<int64_t>(thickness, 0, std::max(img->i32Width, img->i32Height));
  const bool alongX = std::abs(dx) >= std::abs(dy);
  for (int64_t i = 0; i <= n; ++i) {
    const int64_t x = from->x + dx * i / n, y = from->y + dy * i / n;
    // The band runs across the line: vertical for a flat line, horizontal for a steep one.
    for (int64_t k = -t; k <= t; ++k) qvlImgSetPixel(img, alongX ? x : x + k, alongX ? y + k : y, c);
  }
  return kDrawOk;
}

}  // extern "C"
