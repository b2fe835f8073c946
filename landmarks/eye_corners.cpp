// Eye corners from a corner-response map and a dark-region mask on a 32-column patch per eye,
// with a fallback onto the eye line; brow ends and lip middles by fixed ratios.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "landmarks/eye_cascade.h"
#include "landmarks/qmfb_internal.h"
#include "landmarks/tavrel_imgproc.h"

namespace tvl {
namespace {

inline float FAt(const qfImage* img, int32_t x, int32_t y) {
  return reinterpret_cast<const float*>(img->data + static_cast<ptrdiff_t>(y) * img->rowBytes)[x];
}
inline uint8_t& UAt(qfImage* img, int32_t x, int32_t y) { return img->data[static_cast<ptrdiff_t>(y) * img->rowBytes + x]; }

// Level found by adding histogram bins from 0 while fewer than target pixels are counted.
int32_t LevelBelow(const int32_t* hist, int32_t target) {
  int32_t count = 0, t = -1;
  for (int32_t lv = 0; lv < 256 && count < target; ++lv) count += hist[lv], t = lv;
  return t;
}

}  // namespace

void qmfb_MinMaxLoc32f(const qfImage* img, const QVL_RECT* rect, double* mn, double* mx, QVL_POINT* minLoc) {
  const QVL_RECT r = rect ? *rect : QVL_RECT{0, 0, img->width - 1, img->height - 1};
  float lo = FLT_MAX, hi = -FLT_MAX;
  QVL_POINT at{r.left, r.top};
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x) {
      const float v = FAt(img, x, y);
      if (v < lo) lo = v, at = {x, y};
      if (v > hi) hi = v;
    }
  if (mn) *mn = lo;
  if (mx) *mx = hi;
  if (minLoc) *minLoc = at;
}

void qmfb_WeightedCentroid32f(const qfImage* img, const QVL_RECT& r, QVL_POINT* out) {
  double mn, mx;
  qmfb_MinMaxLoc32f(img, &r, &mn, &mx, nullptr);
  const float range = mx - mn == 0 ? 1.f : static_cast<float>(mx - mn);
  float sum = 0, sx = 0, sy = 0;
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x) {
      const float v = (FAt(img, x, y) - static_cast<float>(mn)) / range;
      if (v > 0.2f) sum += v, sx += v * x, sy += v * y;
    }
  if (sum < 0.2f) sum = 1;
  *out = {static_cast<int32_t>(sx / sum - r.left + 0.5f), static_cast<int32_t>(sy / sum - r.top + 0.5f)};
}

void qmfb_RefineEyeCornersAndBrows(MHandle hMemMgr, QVL_POINT* P, const qfImage* crop) {
  const int32_t cw = crop->width, ch = crop->height;
  const int32_t dx = P[7].x - P[0].x, dy = P[7].y - P[0].y;
  const int32_t k = (3 * ((P[8].y + P[10].y) - (P[0].y + P[7].y))) / 20;
  const int32_t half = static_cast<int32_t>(TAVREL_ecl_qfSqrt_32(static_cast<uint32_t>(dx * dx + dy * dy)) / 2);
  // An eye whose corners are not searched (eyes too close, or no memory) keeps its centre for
  // both corners rather than leaving the inner one at the crop's origin; a search overwrites both.
  P[3] = P[0];
  P[4] = P[7];
  if (half / 2 != 0) {
    const int32_t pw = std::min(static_cast<int32_t>(half * 1.2), cw);
    const int32_t ph = std::min(static_cast<int32_t>((half / 2) * 1.2), ch);
    const double s = pw * 0.03125;
    const int32_t QW = 32, QH = std::max(static_cast<int32_t>(ph / s), 1);
    qfMemManager* arena1 =
        pw >= 1 && ph >= 1 ? TAVREL_qfCreateMemManager(((pw + 3) & ~3) * ph + 544 * QH + 2112 + 256, hMemMgr) : nullptr;
    if (arena1) {
      const int32_t e4x = (dx + 2) / 4, e4y = (dy + 2) / 4;
      const int32_t x0p = P[0].x - e4x, y0p = P[0].y - e4y, x7p = P[7].x + e4x, y7p = P[7].y + e4y;
      const int32_t L = x7p - x0p, L3 = (3 * L) / 10, ymid = (y0p + y7p) / 2;
      // Eyes a column apart leave no tenth of their line across (L3 = 0): the line is upright,
      // and so is its reference, as atan takes an infinite slope.
      const double ref = L3 != 0 ? std::atan(static_cast<double>(ymid - y0p) / L3)
                                 : (ymid > y0p ? M_PI / 2 : (ymid < y0p ? -M_PI / 2 : 0.0));
      for (int32_t eye = 0; eye < 2; ++eye) {
        const QVL_POINT c = eye == 0 ? P[0] : P[7];
        int32_t ox = std::max(eye == 0 ? c.x - (5 * pw) / 9 : c.x - (4 * pw) / 9, 0);
        int32_t oy = std::max(c.y - (4 * ph) / 9, 0);
        // The patch is moved back inside the crop when the eye lies near its right or bottom edge.
        ox = std::min(ox, cw - pw);
        oy = std::min(oy, ch - ph);
        TAVREL_qfRewindMemManager(arena1);
        qfImage* patch = TAVREL_qfGetImageROI(crop, {ox, oy, ox + pw - 1, oy + ph - 1}, arena1);
        qfImage* Q = TAVREL_qfCreateImage({QW, QH}, QF_DEPTH_8U, 1, arena1);
        // Images that did not fit the arena are separate blocks: each exit releases them.
        auto releasePatch = [&]() {
          TAVREL_qfReleaseImage(&patch, hMemMgr);
          TAVREL_qfReleaseImage(&Q, hMemMgr);
        };
        if (!patch || !Q) {
          releasePatch();
          continue;
        }
        TAVREL_qfResize(hMemMgr, patch, Q, 0);
        // Log stretch.
        int32_t bmin = INT32_MAX, bmax = INT32_MIN;
        for (int32_t y = 0; y < QH; ++y)
          for (int32_t x = 0; x < QW; ++x) {
            const int32_t b = qfLogTab[UAt(Q, x, y)];
            bmin = std::min(bmin, b), bmax = std::max(bmax, b);
          }
        const int32_t brange = bmax == bmin ? 1 : bmax - bmin;
        int32_t hist[256] = {};
        for (int32_t y = 0; y < QH; ++y)
          for (int32_t x = 0; x < QW; ++x) {
            const int64_t v = (static_cast<int64_t>(qfLogTab[UAt(Q, x, y)] - bmin) * 255) / brange;
            UAt(Q, x, y) = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
            ++hist[UAt(Q, x, y)];
          }
        // One-percent stretch.
        const int32_t t = static_cast<int32_t>(QW * 0.01 * QH);
        int32_t lo = 0, hi = 255, acc = 0;
        for (int32_t lv = 0; lv < 256; ++lv) {
          acc += hist[lv];
          if (acc > t) {
            lo = lv;
            break;
          }
        }
        acc = 0;
        for (int32_t lv = 255; lv >= 0; --lv) {
          acc += hist[lv];
          if (acc > t) {
            hi = lv;
            break;
          }
        }
        std::memset(hist, 0, sizeof hist);
        for (int32_t y = 0; y < QH; ++y)
          for (int32_t x = 0; x < QW; ++x) {
            const int32_t v = UAt(Q, x, y);
            UAt(Q, x, y) = v <= lo ? 0 : (v >= hi ? 255 : static_cast<uint8_t>(((v - lo) * 255) / std::max(hi - lo, 1)));
            ++hist[UAt(Q, x, y)];
          }
        qfMemManager* arena2 = TAVREL_qfCreateMemManager((QH * QW * 2 + QH * Q->rowBytes) * 2 + 2144 + QW * QH * 8, hMemMgr);
        if (!arena2) {  // the eye keeps its centre points
          releasePatch();
          continue;
        }
        qfImage* E = TAVREL_qfCreateImage({QW, QH}, QF_DEPTH_32F, 1, arena2);
        qfImage* N = TAVREL_qfCreateImage({QW, QH}, QF_DEPTH_8U, 1, arena2);
        qfImage* M = TAVREL_qfCreateImage({QW, QH}, QF_DEPTH_8U, 1, arena2);
        qfMemManager empty = TAVREL_EmptyMemManager(hMemMgr);
        qfImage* F = TAVREL_qfCreateImage({QW, QH}, QF_DEPTH_8U, 1, &empty);
        auto releaseMaps = [&]() {
          TAVREL_qfReleaseImage(&E, hMemMgr);
          TAVREL_qfReleaseImage(&N, hMemMgr);
          TAVREL_qfReleaseImage(&M, hMemMgr);
          TAVREL_qfDestroyMemManager(&arena2);
        };
        if (!E || !N || !M || !F) {
          TAVREL_qfReleaseImage(&F, hMemMgr);
          releaseMaps();
          releasePatch();
          continue;
        }
        TAVREL_qfCornerMinEigenVal(hMemMgr, Q, E, 3, 3);
        TAVREL_qfSmooth(hMemMgr, E, E, QF_GAUSSIAN, 3, 3);
        double emin, emax;
        qmfb_MinMaxLoc32f(E, nullptr, &emin, &emax, nullptr);
        const double erange = emax - emin == 0 ? 1.0 : emax - emin;
        int32_t nh[256] = {};
        for (int32_t y = 0; y < QH; ++y)
          for (int32_t x = 0; x < QW; ++x) {
            const int32_t v = static_cast<int32_t>((FAt(E, x, y) - emin) * 255.0 / erange);
            UAt(N, x, y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
            ++nh[UAt(N, x, y)];
          }
        TAVREL_qfThreshold(N, N, LevelBelow(nh, static_cast<int32_t>(QW * QH * 0.5)) - 1, 255);
        TAVREL_qfThreshold(Q, M, LevelBelow(hist, static_cast<int32_t>(QW * QH * 0.3)), 255);
        for (int32_t y = 0; y < QH; ++y)
          for (int32_t x = 0; x < QW; ++x)
            if (UAt(N, x, y) == 255) UAt(M, x, y) = 0;
        // Eye region: the dark pixel nearest the patch centre, grown over 8-neighbours.
        QVL_POINT cc{(QW - 1) / 2, (QH - 1) / 2};
        if (UAt(M, cc.x, cc.y) != 0) {
          bool hit = false;
          for (int32_t side = 3; !hit && side <= 2 * std::max(QW, QH) + 1; side += 2) {
            const int32_t r = side / 2;
            for (int32_t y = std::max(cc.y - r, 0); !hit && y <= std::min(cc.y + r, QH - 1); ++y)
              for (int32_t x = std::max(cc.x - r, 0); !hit && x <= std::min(cc.x + r, QW - 1); ++x)
                if (UAt(M, x, y) == 0) cc = {x, y}, hit = true;
          }
        }
        UAt(M, cc.x, cc.y) = 1;
        for (bool changed = true; changed;) {
          changed = false;
          for (int32_t y = 1; y <= QH - 2; ++y)
            for (int32_t x = 1; x <= QW - 2; ++x) {
              if (UAt(M, x, y) != 1 || UAt(F, x, y)) continue;
              UAt(F, x, y) = 1;
              changed = true;
              for (int32_t j = -1; j <= 1; ++j)
                for (int32_t i = -1; i <= 1; ++i)
                  if (UAt(M, x + i, y + j) == 0) UAt(M, x + i, y + j) = 1;
            }
        }
        TAVREL_qfReleaseImage(&F, hMemMgr);
        auto colHas = [&](int32_t x) {
          for (int32_t y = 0; y < QH; ++y)
            if (UAt(M, x, y) == 1) return true;
          return false;
        };
        int32_t xl = cc.x, xr = cc.x;
        for (int32_t x = 0; x <= cc.x - 1; ++x)
          if (colHas(x)) {
            xl = x;
            break;
          }
        for (int32_t x = QW - 1; x >= cc.x + 1; --x)
          if (colHas(x)) {
            xr = x;
            break;
          }
        const int32_t u = static_cast<int32_t>(QW / 1.2);
        const int32_t outer = static_cast<int32_t>(u * 0.2), inner = static_cast<int32_t>(u * 0.15);
        auto corner = [&](int32_t x, int32_t reach) {
          const QVL_RECT win{std::max(x - reach, 0), 0, std::min(x + reach, QW - 1), QH - 1};
          QVL_POINT p;
          qmfb_WeightedCentroid32f(E, win, &p);
          return QVL_POINT{win.left + p.x, win.top + p.y};
        };
        const QVL_POINT left = corner(xl, eye == 0 ? outer : inner), right = corner(xr, eye == 0 ? inner : outer);
        auto back = [&](QVL_POINT p) {
          return QVL_POINT{ox + static_cast<int32_t>(p.x * s + 0.5), oy + static_cast<int32_t>(p.y * s + 0.5)};
        };
        QVL_POINT first = back(left), second = back(right);
        releaseMaps();
        releasePatch();
        const double a = second.x != first.x ? std::atan(static_cast<double>(second.y - first.y) / (second.x - first.x))
                                             : (second.y >= first.y ? M_PI / 2 : -M_PI / 2);
        if (std::fabs(a - ref) > 0.4363323129985824) {
          if (eye == 0) first = {x0p, y0p}, second = {x0p + L3, ymid};
          else first = {(7 * L) / 10 + x0p, ymid}, second = {x7p, y7p};
        }
        if (eye == 0) P[0] = first, P[3] = second;
        else P[4] = first, P[7] = second;
      }
      TAVREL_qfDestroyMemManager(&arena1);
    }
  }
  P[1] = {P[0].x - P[0].y / 10, P[3].y - (10 * k) / 9};
  P[2] = {P[3].x + P[0].y / 10, P[3].y - (9 * k) / 10};
  P[5] = {P[4].x - P[4].y / 10, P[4].y - (9 * k) / 10};
  P[6] = {P[7].x + P[7].y / 10, P[4].y - (10 * k) / 9};
  P[9] = {(P[8].x + P[10].x) / 2, (P[8].y + P[10].y) / 2 - k / 3};
  P[11] = {(P[8].x + P[10].x) / 2, (P[8].y + P[10].y) / 2 + 2 * (k / 3)};
  for (int32_t i = 0; i <= 11; ++i) {
    if (P[i].x < 0) P[i].x = 0;
    if (P[i].y < 0) P[i].y = 0;
    if (P[i].x >= cw) P[i].x = cw - 1;
    if (P[i].y >= ch) P[i].y = ch - 1;
  }
}

}  // namespace tvl
