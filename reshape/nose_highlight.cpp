// Nose and T-zone highlight: a light band down the bridge and shade on both sides, painted as
// polygons into two masks, blurred, and blended into luma through a bright and a dark table.
#include <algorithm>

#include "engine/mmem/mmem_ptr.hpp"
#include "reshape/knt_format.h"
#include "reshape/knt_internal.h"

namespace nce::reshape {
namespace {

void paint(uint8_t* mask, int64_t pitch, int64_t w, int64_t h, const QVL_POINT* pts, int64_t n, int64_t* work) {
  QVL_RECT box;
  qsfPolyBBox(pts, n, &box);
  box.left = std::clamp<int32_t>(box.left, 0, static_cast<int32_t>(w));
  box.right = std::clamp<int32_t>(box.right, 0, static_cast<int32_t>(w));
  box.top = std::clamp<int32_t>(box.top, 0, static_cast<int32_t>(h));
  box.bottom = std::clamp<int32_t>(box.bottom, 0, static_cast<int32_t>(h));
  qsfPolyFill(mask, pitch, &box, pts, n, work, -1, 255);
}

// Paints, blurs and blends the three polygons of pts (frame positions) over the working rectangle
// r. False when its buffers cannot be had; the luma is then left alone.
bool highlight(MHandle mem, const KntTransformState* ts, QVL_POINT* pts, const QVL_RECT& r);

int collect_points(const KntExpRegion* region, QVL_POINT pts[24]) {
  int n = 0;
  for (const KntPointPair* p = region->points; p && n < 24; p = p->next) pts[n++] = QVL_POINT{p->sx, p->sy};
  return n;
}

}  // namespace

int32_t kntDoNoseHighlightNew(MHandle mem, KntTransformState* ts, const KntExpRegion* region, int64_t roll) {
  QVL_POINT pts[24] = {};
  if (collect_points(region, pts) < 24) return 1;
  const int64_t frameW = ts->widthQ >> 15, frameH = ts->heightQ >> 15;
  QVL_RECT r = region->rect;
  if (roll != 0) {
    int64_t tw = 0, th = 0;
    kntRotateFaceFeaturesForNose(ts->workWidth, ts->workHeight, &r, 1, roll, pts, 24, false, &tw, &th);
    const int32_t dx = static_cast<int32_t>((tw - frameW) / 2), dy = static_cast<int32_t>((th - frameH) / 2);
    r.left -= dx; r.right -= dx; r.top -= dy; r.bottom -= dy;
    for (QVL_POINT& p : pts) { p.x -= dx; p.y -= dy; }
    if (r.left <= 0) r.left = 0;
    if (r.top <= 0) r.top = 0;
  }
  r.right = static_cast<int32_t>(std::min<int64_t>(r.right, frameW));
  r.bottom = static_cast<int32_t>(std::min<int64_t>(r.bottom, frameH));
  return highlight(mem, ts, pts, r) ? 1 : 0;
}

// The highlight without a roll: the region's own rectangle, no turning and no cut to the frame.
int32_t kntDoNoseHighlight(MHandle mem, KntTransformState* ts, const KntExpRegion* region) {
  QVL_POINT pts[24] = {};
  if (!with_layout(static_cast<uint32_t>(ts->format), []<class T>() {})) return KNT_ERR_UNSUPPORTED;
  if (collect_points(region, pts) < 24) return 1;
  return highlight(mem, ts, pts, region->rect) ? 1 : 0;
}

namespace {

bool highlight(MHandle mem, const KntTransformState* ts, QVL_POINT* pts, const QVL_RECT& r) {
  const int64_t w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return true;
  const int64_t p = (w + 3) & ~int64_t{3};
  auto masks = mmem_array<uint8_t>(mem, static_cast<size_t>(2 * p * h));
  // One entry per edge crossing at least: the shade polygons have nine edges, more than a narrow
  // region's width.
  auto work = mmem_array<int64_t>(mem, static_cast<size_t>(std::max<int64_t>(w + 1, 24)));
  if (!masks || !work) return false;
  uint8_t* light = masks.get();
  uint8_t* shade = light + p * h;
  MMemSet(light, 0, static_cast<uint64_t>(2 * p * h));
  for (int i = 0; i < 24; ++i) { pts[i].x -= r.left; pts[i].y -= r.top; }
  paint(light, p, w, h, pts, 6, work.get());
  paint(shade, p, w, h, pts + 6, 9, work.get());
  paint(shade, p, w, h, pts + 15, 9, work.get());
  work.reset();
  const int64_t radius = std::max<int64_t>(ts->noseWidth / 3, 3);
  // A region too narrow for the radius keeps its masks as painted; a wider one whose blur is
  // short of memory is not painted with hard-edged masks.
  if (w > 2 * (radius >> 1) && (!qdlGaussianBlurA(mem, light, w, h, p, 0, light, radius) ||
                                !qdlGaussianBlurA(mem, shade, w, h, p, 0, shade, radius)))
    return false;

  // The view's first pixel sits at (dstOffX, dstOffY) of the frame; writes stay inside the view.
  const Planes v{{ts->dst0, ts->dst1, ts->dst2}, {ts->dstPitch0, ts->dstPitch1, ts->dstPitch2},
                 static_cast<int>(ts->dstWidth), static_cast<int>(ts->dstHeight)};
  const int64_t level = ts->level;
  uint8_t table[256];
  auto blend = [&](const uint8_t* mask) {
    with_layout(static_cast<uint32_t>(ts->format), [&]<class T>() {
      for (int64_t y = 0; y < h; ++y) {
        const int64_t vy = r.top + y - ts->dstOffY;
        if (vy < 0 || vy >= v.h) continue;
        for (int64_t x = 0; x < w; ++x) {
          const int m = mask[y * p + x];
          const int64_t vx = r.left + x - ts->dstOffX;
          if (m == 0 || vx < 0 || vx >= v.w) continue;
          uint8_t* Y = T::luma(v, static_cast<int>(vx), static_cast<int>(vy));
          *Y = static_cast<uint8_t>((table[*Y] * m + *Y * (255 - m)) >> 8);
        }
      }
    });
  };
  CalcLightTable(level * 40 / 50, 0, table);
  blend(light);
  CalcLightTable(-(level * 30 / 50), 0, table);
  blend(shade);
  return true;
}

}  // namespace

}  // namespace nce::reshape
