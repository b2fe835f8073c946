// Scaled geometry of the eleven LUT Haar feature kinds.
#include "detect/haar_geometry.h"

namespace {

// Turns a feature's packed rectangles into integer pixel rectangles at one step of a 1.2-ratio
// scale ladder. A scale index first becomes a fixed-point factor and a window limit, and the
// factor then drives the per-kind rounding. Sizes are rounded to whole units and the rectangles
// are mostly rebuilt around a scaled seam or corner, so the parts stay equal at every scale. The
// shape check works on unscaled coordinates and guards the relations this rebuilding relies on,
// while the bounds check replays the whole ladder.
struct Q10 {
  int32_t S;
  // Adding 512, half of 1024, rounds to nearest: S = 1228 and v = 6 give 7880 >> 10 = 7.
  int32_t rnd(int32_t v) const { return (S * v + 512) >> 10; }
  // Divides by three with 1365 / 4096 and rounds to nearest: 11 gives 17063 >> 12 = 4.
  static int32_t round3(int32_t v) { return (1365 * v + 2048) >> 12; }
  // Equals rnd(v) >> 2, so the quarter is rounded down: at S = 1024, v = 7 gives 1.
  int32_t quarter(int32_t v) const { return (S * v + 512) >> 12; }
};

void Set(qfHaarUpright* g, int i, int32_t x, int32_t y, int32_t w, int32_t h) {
  g->x[i] = x;
  g->y[i] = y;
  g->w[i] = w;
  g->h[i] = h;
}

}  // namespace

// Index 0 is the largest scale, 1.2^(n - 1), and each further index divides by 1.2. For n = 3, k =
// 1 and window 20, f is about 1.2, so S = 1228 and M = 23.
void qfHaarScaleOf(int32_t k, int32_t n, int32_t window, int32_t* S, int32_t* M, double* fOut) {
  double f = 1.0;
  for (int32_t i = 0; i < n - 1; ++i) f *= 1.2;
  for (int32_t i = 0; i < k; ++i) {
    const double next = f * 0.8333333333333334;
    // The limit sits slightly below 1 so that rounding drift cannot block the step down to the
    // base scale; a larger k stays there.
    if (next <= 0.99) break;
    f = next;
  }
  *S = static_cast<int32_t>(1024 * f);
  *M = static_cast<int32_t>(f * window + 0.5) - 1;
  if (fOut) *fOut = f;
}

void qfHaarScaleFeature(const qfHaarFeature& f, int32_t kind, int32_t S, qfHaarUpright* g) {
  const Q10 q{S};
  const int32_t ax = qfRectX(f.rect[0]), ay = qfRectY(f.rect[0]), aw = qfRectW(f.rect[0]), ah = qfRectH(f.rect[0]);
  const int32_t bx = qfRectX(f.rect[1]), by = qfRectY(f.rect[1]), bw = qfRectW(f.rect[1]), bh = qfRectH(f.rect[1]);
  // For the two-, three- and four-part strips, equal heights mean that the split runs along x.
  const bool horizontal = bh == ah;
  *g = {};
  g->rects = 1;
  switch (kind) {
    case 0:
    case 1:
      if (horizontal) {
        // The half is rounded up, so a scaled width of 7 gives u = 4 and an outer width of 8.
        const int32_t u = (q.rnd(aw) + 1) >> 1;
        // Centred on the scaled seam between the halves, not on A's scaled left edge.
        Set(g, 0, q.rnd(ax + bw) - u, q.rnd(ay), 2 * u, q.rnd(bh));
        g->unit = u;
        g->second = q.rnd(bh);
      } else {
        const int32_t v = (q.rnd(ah) + 1) >> 1;
        Set(g, 0, q.rnd(ax), q.rnd(ay + bh) - v, q.rnd(bw), 2 * v);
        g->firstAxisY = 1;
        g->unit = v;
        g->second = q.rnd(bw);
      }
      break;
    case 2:
    case 3:
      if (horizontal) {
        const int32_t t = Q10::round3(q.rnd(aw));
        // The middle third is anchored at B's scaled origin, and the outer rectangle starts one
        // unit before it.
        Set(g, 0, q.rnd(bx) - t, q.rnd(by), 3 * t, q.rnd(bh));
        g->unit = t;
        g->second = q.rnd(bh);
      } else {
        const int32_t t = Q10::round3(q.rnd(ah));
        Set(g, 0, q.rnd(bx), q.rnd(by) - t, q.rnd(bw), 3 * t);
        g->firstAxisY = 1;
        g->unit = t;
        g->second = q.rnd(bw);
      }
      break;
    case 4: {
      // C's origin is the centre of A, where the four quadrants meet.
      const int32_t cx = qfRectX(f.rect[2]), cy = qfRectY(f.rect[2]);
      const int32_t u = (q.rnd(aw) + 1) >> 1, v = (q.rnd(ah) + 1) >> 1;
      Set(g, 0, q.rnd(cx) - u, q.rnd(cy) - v, 2 * u, 2 * v);
      g->unit = u;
      g->second = v;
      break;
    }
    case 5: {
      // Rounding the doubled size and then halving upwards can exceed plain rounding: at S = 1228,
      // aw = 2 gives 3, while rnd gives 2.
      const int32_t a = (q.rnd(2 * aw) + 1) >> 1, b = (q.rnd(2 * ah) + 1) >> 1;
      g->rects = 2;
      // Rectangles that touch diagonally are rebuilt from their shared corner so that rounding
      // opens no gap. Other placements, including a half-height offset, scale each origin on its
      // own.
      if (ax != bx && ay != by && by - ay != (ah >> 1)) {
        if (ax < bx) {
          const int32_t P = q.rnd(bx), Q = q.rnd(by);
          Set(g, 0, P - a, Q - b, a, b);
          Set(g, 1, P, Q, a, b);
        } else {
          // B lies to the left here, so the shared corner is B's top right.
          const int32_t P = q.rnd(bx + bw), Q = q.rnd(by);
          Set(g, 0, P, Q - b, a, b);
          Set(g, 1, P - a, Q, a, b);
        }
      } else {
        Set(g, 0, q.rnd(ax), q.rnd(ay), a, b);
        Set(g, 1, q.rnd(bx), q.rnd(by), a, b);
      }
      break;
    }
    case 6: {
      // B has A's sides swapped, so both rectangles reuse a and b, and unit stays 0.
      const int32_t a = q.rnd(aw), b = q.rnd(ah);
      g->rects = 2;
      if (ax < bx) {
        Set(g, 0, q.rnd(bx) - a, q.rnd(by) - b, a, b);
        Set(g, 1, q.rnd(bx), q.rnd(by), b, a);
      } else {
        const int32_t P = q.rnd(bx + bw), Q = q.rnd(by);
        Set(g, 0, P, Q - b, a, b);
        Set(g, 1, P - b, Q, b, a);
      }
      break;
    }
    case 7:
    case 8:
      g->rects = 2;
      if (horizontal) {
        const int32_t X = q.rnd(ax), Y = q.rnd(ay), H = q.rnd(bh), t = Q10::round3(q.rnd(aw));
        Set(g, 0, X, Y, 3 * t, H);
        // B keeps its own rounded origin, which can differ from X + 2 * t by a pixel.
        Set(g, 1, q.rnd(bx), Y, t, H);
        g->unit = t;
        g->second = H;
      } else {
        const int32_t X = q.rnd(ax), Y = q.rnd(ay), Wd = q.rnd(bw), t = Q10::round3(q.rnd(ah));
        Set(g, 0, X, Y, Wd, 3 * t);
        Set(g, 1, X, q.rnd(by), Wd, t);
        g->firstAxisY = 1;
        g->unit = t;
        g->second = Wd;
      }
      break;
    default:  // 9 (three remaining quarters) and 10 (the whole of A)
      g->rects = 2;
      if (horizontal) {
        const int32_t X = q.rnd(ax), Y = q.rnd(ay), H = q.rnd(ah), qq = q.quarter(aw);
        // When B is the first quarter, the remaining three start one unit later; otherwise they
        // start at A's edge.
        if (kind == 9) Set(g, 0, bx == ax ? X + qq : X, Y, 3 * qq, H);
        else Set(g, 0, X, Y, 4 * qq, H);
        Set(g, 1, q.rnd(bx), Y, qq, H);
        g->unit = qq;
        g->second = H;
      } else {
        const int32_t X = q.rnd(ax), Y = q.rnd(ay), Wd = q.rnd(bw), qq = q.quarter(ah);
        if (kind == 9) Set(g, 0, X, by == ay ? Y + qq : Y, Wd, 3 * qq);
        else Set(g, 0, X, Y, Wd, 4 * qq);
        Set(g, 1, X, q.rnd(by), Wd, qq);
        g->firstAxisY = 1;
        g->unit = qq;
        g->second = Wd;
      }
      break;
  }
}

namespace {

struct Rect {
  int32_t x, y, w, h;
  bool operator==(const Rect&) const = default;
};

Rect RectOf(uint32_t word) { return {qfRectX(word), qfRectY(word), qfRectW(word), qfRectH(word)}; }

}  // namespace

bool qfHaarFeatureShapeOk(const qfHaarFeature& f, int32_t kind) {
  const Rect a = RectOf(f.rect[0]), b = RectOf(f.rect[1]), c = RectOf(f.rect[2]);
  switch (kind) {
    // The parity test matters because integer division would otherwise accept a half that drops a
    // column, such as 3 of 7.
    case 0: return a.w % 2 == 0 && b == Rect{a.x, a.y, a.w / 2, a.h};
    case 1: return a.h % 2 == 0 && b == Rect{a.x, a.y, a.w, a.h / 2};
    case 2: return a.w % 3 == 0 && b == Rect{a.x + a.w / 3, a.y, a.w / 3, a.h};
    case 3: return a.h % 3 == 0 && b == Rect{a.x, a.y + a.h / 3, a.w, a.h / 3};
    case 4:
      return a.w % 2 == 0 && a.h % 2 == 0 && b == Rect{a.x, a.y, a.w / 2, a.h / 2} &&
             c == Rect{a.x + a.w / 2, a.y + a.h / 2, a.w / 2, a.h / 2};
    case 5:
      if (a.w != b.w || a.h != b.h || a == b) return false;
      // Same condition as in the scaling: pairs rebuilt from a corner must really touch there.
      if (a.x != b.x && a.y != b.y && b.y - a.y != (a.h >> 1))
        return b.y == a.y + a.h && (a.x < b.x ? b.x == a.x + a.w : a.x == b.x + b.w);
      return true;
    case 6:
      return a.w != a.h && b.w == a.h && b.h == a.w && b.y == a.y + a.h && (a.x < b.x ? b.x == a.x + a.w : a.x == b.x + b.w);
    case 7:
      return a.w % 3 == 0 && b.y == a.y && b.h == a.h && b.w == a.w / 3 && (b.x == a.x || b.x == a.x + 2 * b.w);
    case 8:
      return a.h % 3 == 0 && b.x == a.x && b.w == a.w && b.h == a.h / 3 && (b.y == a.y || b.y == a.y + 2 * b.h);
    case 9:
      return a.w % 4 == 0 && b.y == a.y && b.h == a.h && b.w == a.w / 4 && (b.x == a.x || b.x == a.x + 3 * b.w);
    case 10:
      return a.h % 4 == 0 && b.x == a.x && b.w == a.w && b.h == a.h / 4 && (b.y == a.y || b.y == a.y + 3 * b.h);
    default: return false;
  }
}

bool qfHaarFeatureScalesInside(const qfHaarFeature& f, int32_t kind, int32_t window, int32_t scaleCount) {
  for (int32_t k = 0; k < scaleCount; ++k) {
    int32_t S = 0, M = 0;
    qfHaarScaleOf(k, scaleCount, window, &S, &M, nullptr);
    qfHaarUpright g;
    qfHaarScaleFeature(f, kind, S, &g);
    // M + 1 is the scaled window's side, so a rectangle may end exactly on it. Units that round to
    // zero are rejected too.
    for (int i = 0; i < g.rects; ++i)
      if (g.x[i] < 0 || g.y[i] < 0 || g.w[i] < 1 || g.h[i] < 1 || g.x[i] + g.w[i] > M + 1 || g.y[i] + g.h[i] > M + 1)
        return false;
  }
  return true;
}
