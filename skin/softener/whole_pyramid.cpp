// The softener's passes over one whole pyramid instead of four stripes: analysis on the
// padded levels, then the filter loop and the write into the frame. The softener itself
// works in stripes (softener_stages.cpp); these keep the family's whole-pyramid members.
#include <cstdint>

#include "skin/softener/gray_pyramid.h"
#include "skin/softener/softener_context.h"
#include "skin/softener/softener_stages.h"

namespace nce::qeg {
namespace {

bool LevelsSupported(int32_t L) { return L >= 3 && L <= kLevels; }

// The pyramid's levels in use: 0 and 2 .. L-1.
bool ViewsPresent(const LevelView* v, int32_t L) {
  if (!v) return false;
  for (int32_t k = 0; k < L; ++k)
    if (k != 1 && (!v[k].data || v[k].width <= 0 || v[k].height <= 0 || v[k].pitch < v[k].width)) return false;
  return true;
}

bool Covers(const LevelView& fine, const LevelView& coarse, int32_t factor) {
  return fine.width >= factor * coarse.width && fine.height >= factor * coarse.height;
}

}  // namespace

int32_t downSample(MHandle h, const LevelView* X, int32_t L) {
  if (!LevelsSupported(L) || !ViewsPresent(X, L)) return 1;
  if (Reduce2DGray2Times(h, X[0].data, X[2].data, X[0].width, X[0].height, X[0].pitch, X[2].pitch)) return 1;
  for (int32_t k = 1; k <= L - 3; ++k)
    if (Reduce2DGray(h, X[k + 1].data, X[k + 2].data, X[k + 1].width, X[k + 1].height, X[k + 1].pitch,
                     X[k + 2].pitch))
      return 1;
  return 0;
}

int32_t upSampleMin(const LevelView* Y, int32_t L) {
  if (!LevelsSupported(L) || !ViewsPresent(Y, L)) return 1;
  if (!Covers(Y[0], Y[2], 4)) return 1;
  for (int32_t k = 1; k < L - 2; ++k)
    if (!Covers(Y[k + 1], Y[k + 2], 2)) return 1;
  DetailLayer4x(Y[2], Y[0]);
  for (int32_t k = 1; k < L - 2; ++k) DetailLayer2x(Y[k + 2], Y[k + 1]);
  return 0;
}

int32_t PyrUpDown(MHandle h, const LevelView* X, const LevelView* Y, int32_t L) {
  if (!LevelsSupported(L) || !ViewsPresent(X, L) || !ViewsPresent(Y, L)) return 2;
  if (downSample(h, X, L)) return 1;
  return upSampleMin(Y, L) ? 1 : 0;
}

int32_t flt_nl_process(const QEGNlParams* p, const LevelView* Y, int32_t L, const LevelView& work,
                       QSVL_OFFSCREEN* frame, const QEGMaskRec& strength) {
  if (!p || !frame || !frame->ppu8Plane[0] || !LevelsSupported(L) || !ViewsPresent(Y, L) || !work.data ||
      !strength.pu8Data || strength.i32Width <= 0 || strength.i32Height <= 0 || strength.i32Scale < 1)
    return 2;
  const int32_t c = L - 1;
  const int64_t capacity = int64_t{work.pitch} * work.height;
  // The filter writes whole 8 x 8 blocks through the level's pitch: the work view holds the
  // level's extent rounded up to them.
  auto up8 = [](int64_t v) { return (v + 7) & ~int64_t{7}; };
  for (int32_t k = 2; k <= c; ++k)
    if (int64_t{Y[k].pitch} * (up8(Y[k].height) - 1) + up8(Y[k].width) > capacity) return 2;
  for (int32_t k = 2; k < c; ++k)
    if (!Covers(Y[k], Y[k + 1], 2)) return 2;
  if (!Covers(Y[0], Y[2], 4) || Y[0].width < frame->i32Width || Y[0].height < frame->i32Height) return 2;

  LevelView w = work;
  for (int32_t k = c; k >= 0; --k) {
    if (k < c && k <= p->lastUnfiltered) {
      SynthesisSkipFirstLayer(w, Y[0]);
      break;
    }
    if (k < c) Synthesis(w, Y[k]);
    w = {work.data, Y[k].width, Y[k].height, Y[k].pitch};
    if (k > 1)
      fltImgNL(Y[k], w, p->pattern[k], strength.i32Scale >> k, strength, p->strengthH[k], p->weights);
  }
  cpyResultBack(frame->ppu8Plane[0], Y[0].data, frame->pi32Pitch[0], Y[0].pitch, frame->i32Width,
                frame->i32Height, 0, 0, frame->u32PixelArrayFormat);
  return 0;
}

}  // namespace nce::qeg
