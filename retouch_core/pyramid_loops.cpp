// Pyramids walked tile by tile: per channel and level a channel loop in place of a channel
// block. Levels, sharing and chroma sizes follow the one-shot pyramids; each level's carries
// hand the overlap between tiles on, so a tile computes only what no earlier tile did.
#include "retouch_core/pyramid_internal.h"

#include <optional>

using namespace dm31;

namespace {

// Margins of a loop's first tile, as DM31CL_Create gives them.
QVL_RECT first_tile_margins(int32_t iw, int32_t ih, const int32_t step[2], const QVL_RECT& loop,
                            const QVL_RECT& inner, const QVL_RECT& outer) {
  const QVL_RECT tile{loop.left, loop.top, tile_end(loop.left, step[0], loop.right), tile_end(loop.top, step[1], loop.bottom)};
  return DM31UpdateLoopExt(iw, ih, &tile, &loop, &inner, &outer);
}

// Tiles a loop walks along one axis: its first tile is the step cut to the span.
int64_t axis_tiles(int32_t begin, int32_t end, int32_t step) {
  const int64_t span = int64_t{end} - begin;
  if (span <= 0 || step <= 0) return 1;
  const int64_t s = std::min<int64_t>(step, span);
  return (span + s - 1) / s;
}

struct TileCount {
  int64_t cols, rows;
  bool operator==(const TileCount&) const = default;
};

// Tile count shared by every level of a pyramid loop, or none when the levels' tiles do not
// halve exactly. A coarser level's tiles start at half the finer level's starts only while the
// loop's start and step are even on every level but the coarsest wherever it walks more than
// one tile; otherwise the coarser level reduces tiles shifted by a pixel and can walk fewer of
// them, leaving the finer levels' last tiles unvisited.
std::optional<TileCount> level_tiles(int32_t w, int32_t h, const int32_t step[2], const QVL_RECT* loop,
                                     int32_t levels) {
  QVL_RECT lr = loop ? *loop : QVL_RECT{0, 0, w, h};
  int32_t st[2] = {step ? step[0] : w, step ? step[1] : h};
  // with even starts and steps every level walks as many tiles as the first
  const TileCount tiles{axis_tiles(lr.left, lr.right, st[0]), axis_tiles(lr.top, lr.bottom, st[1])};
  for (int l = 0; l + 1 < levels; ++l) {
    if (tiles.cols > 1 && ((lr.left | st[0]) & 1)) return std::nullopt;
    if (tiles.rows > 1 && ((lr.top | st[1]) & 1)) return std::nullopt;
    lr = QVL_RECT{half_up(lr.left), half_up(lr.top), half_up(lr.right), half_up(lr.bottom)};
    st[0] = half_up(st[0]), st[1] = half_up(st[1]);
  }
  return tiles;
}

void release_frame(MHandle h, DM31_PL* pl) {
  DM31JMemFree(h, pl->pGauss);
  pl->pGauss = pl->pDetail = nullptr;
  pl->i32Levels = 0;
}

}  // namespace

extern "C" {

int32_t DM31PL_Create(MHandle hMemMgr, DM31_PL* pl, uint32_t type, int32_t imgWidth, int32_t imgHeight,
                      const int32_t step[2], const QVL_RECT* loop, const QVL_RECT* outer, const QVL_RECT* inner,
                      int32_t levels, int32_t share) {
  if (!pl) return DM31_ERR_ARG;
  if (pl->pGauss) return DM31_ERR_ARG;  // a record that holds a loop is released first
  if (levels < 1) return 0;
  if (!level_tiles(imgWidth, imgHeight, step, loop, levels)) return DM31_ERR_ARG;
  const int64_t n = 2 * int64_t{levels} - 1;
  auto* recs = static_cast<DM31_CL*>(DM31JMemAlloc(hMemMgr, n * int64_t{sizeof(DM31_CL)}));
  if (!recs) return DM31_ERR_MEMORY;
  std::memset(recs, 0, static_cast<size_t>(n) * sizeof(DM31_CL));
  pl->pGauss = recs;
  pl->pDetail = recs + levels;
  pl->i32Levels = levels;

  const QVL_RECT zero{0, 0, 0, 0};
  const QVL_RECT in = inner ? *inner : zero;
  QVL_RECT out = outer ? *outer : zero;
  QVL_RECT lr = loop ? *loop : QVL_RECT{0, 0, imgWidth, imgHeight};
  int32_t st[2] = {step ? step[0] : imgWidth, step ? step[1] : imgHeight};
  int32_t iw = imgWidth, ih = imgHeight;
  for (int l = 0; l < levels; ++l) {
    DM31_CL& G = pl->pGauss[l];
    const QVL_RECT gOuter = max_rect(out, in);
    int32_t rc = DM31CL_Create(hMemMgr, &G, st, &lr, &in, &gOuter, type, iw, ih);
    if (rc != 0) return rc;
    if (l + 1 < levels) {
      DM31_CL& D = pl->pDetail[l];
      if (share) place_detail_in_gauss(D.cb, G.cb, first_tile_margins(iw, ih, st, lr, in, in));
      rc = DM31CL_Create(hMemMgr, &D, st, &lr, &in, &in, type | 0x100, iw, ih);
      if (rc != 0) return rc;
    }
    out = QVL_RECT{out.left / 2, out.top / 2, out.right / 2, out.bottom / 2};
    lr = QVL_RECT{half_up(lr.left), half_up(lr.top), half_up(lr.right), half_up(lr.bottom)};
    st[0] = half_up(st[0]), st[1] = half_up(st[1]);
    iw = half_up(iw), ih = half_up(ih);
  }
  return 0;
}

// A detail that shares its Gaussian buffer gives back only its carries, whatever the caller's
// share flag says: freeing it would free a pointer into another block.
void DM31PL_Release(MHandle hMemMgr, DM31_PL* pl, int32_t /*share*/) {
  if (!pl || !pl->pGauss) return;
  const int L = pl->i32Levels;
  for (int l = 0; l + 1 < L; ++l) {
    DM31_CL& G = pl->pGauss[l];
    DM31_CL& D = pl->pDetail[l];
    if (detail_shares_gauss(G.cb, D.cb)) {
      DM31LT_Release(hMemMgr, &D.stCarry);
      D.cb.be.b.pu8Data = nullptr;
    } else {
      DM31CL_Release(hMemMgr, &D);
    }
    DM31CL_Release(hMemMgr, &G);
  }
  if (L > 0) DM31CL_Release(hMemMgr, &pl->pGauss[L - 1]);
  release_frame(hMemMgr, pl);
}

int32_t DM31PL_LoopNext(DM31_PL* pl) {
  if (!pl || !pl->pGauss || pl->i32Levels < 1) return 0;
  const int L = pl->i32Levels;
  const int32_t more = DM31CL_LoopNext(&pl->pGauss[L - 1]);
  for (int l = L - 2; l >= 0; --l) {
    DM31_CL& G = pl->pGauss[l];
    DM31_CL& D = pl->pDetail[l];
    const bool shared = detail_shares_gauss(G.cb, D.cb);
    DM31CL_LoopNext(&G);
    DM31CL_LoopNext(&D);
    if (shared) place_detail_in_gauss(D.cb, G.cb, D.cb.be.rcMargin);  // the Gaussian margins moved
  }
  return more;
}

int32_t DM31PL_Analysis(MHandle hMemMgr, DM31_PL* pl, DM31_BE* keep) {
  if (!pl || !pl->pGauss) return 0;
  if (keep && pl->i32Levels > 0) DM31CB_CopyValidToBE(&keep[0], pl->pGauss[0].cb);
  for (int l = 1; l < pl->i32Levels; ++l) {
    int32_t rc = DM31CL_ReduceLoop(hMemMgr, &pl->pGauss[l], &pl->pGauss[l - 1].cb, 0);
    if (rc != 0) return rc;
    if (keep) DM31CB_CopyValidToBE(&keep[l], pl->pGauss[l].cb);
    DM31_CL& D = pl->pDetail[l - 1];
    // the step turns the tile's whole detail block, margins included, from the tile's own levels;
    // a detail carry handed in afterwards would put back the earlier tile's samples, which that
    // tile predicted from coarse samples it could not reduce when the outer margins are narrow
    rc = DM31CB_AnalysisStep(hMemMgr, D.cb, pl->pGauss[l - 1].cb, pl->pGauss[l].cb);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t DM31IPL_Create(MHandle hMemMgr, DM31_IPL* ipl, uint32_t format, int32_t width, int32_t height,
                       const int32_t step[2], const QVL_RECT* loop, const QVL_RECT* outer, const QVL_RECT* inner,
                       int32_t lumaLevels, int32_t chromaLevels, int32_t share) {
  if (!ipl) return DM31_ERR_ARG;
  if (ipl->pPyramid) return DM31_ERR_ARG;  // a record that holds a loop is released first
  if (!known_format(format)) return DM31_ERR_FORMAT;
  if (width <= 0 || height <= 0) return DM31_ERR_SIZE;
  const int32_t channels = chromaLevels < 1 ? 1 : static_cast<int32_t>(fmt_channels(format));
  const ChromaHalving hv = chroma_halving(format);
  const int32_t cw = halve_x(width, hv), ch = halve_y(height, hv);
  int32_t cs[2] = {0, 0};
  if (step) DM31ChromaSize(step, hv, cs);
  QVL_RECT cl{}, co{};
  if (loop) cl = DM31ChromaRect(*loop, hv);
  if (outer) co = DM31ChromaRect(*outer, hv);
  // refused before anything is allocated; the chroma loops step with the luma loop, so they
  // must walk as many tiles
  if (lumaLevels >= 1) {
    const auto luma = level_tiles(width, height, step, loop, lumaLevels);
    if (!luma) return DM31_ERR_ARG;
    if (channels > 1) {
      const auto chroma = level_tiles(cw, ch, step ? cs : nullptr, loop ? &cl : nullptr, chromaLevels);
      if (!chroma || !(*luma == *chroma)) return DM31_ERR_ARG;
    }
  }
  auto* p = static_cast<DM31_PL*>(DM31JMemAlloc(hMemMgr, channels * int64_t{sizeof(DM31_PL)}));
  if (!p) return DM31_ERR_MEMORY;
  std::memset(p, 0, sizeof(DM31_PL) * static_cast<size_t>(channels));
  ipl->pPyramid = p;
  ipl->i32Channels = channels;
  const uint32_t type = format & 0xFFF0;
  int32_t rc = DM31PL_Create(hMemMgr, &p[0], type, width, height, step, loop, outer, inner, lumaLevels, share);
  if (rc != 0) return rc;
  for (int c = 1; c < channels; ++c) {
    rc = DM31PL_Create(hMemMgr, &p[c], type, cw, ch, step ? cs : nullptr, loop ? &cl : nullptr,
                       outer ? &co : nullptr, inner, chromaLevels, share);
    if (rc != 0) return rc;
  }
  return 0;
}

void DM31IPL_Release(MHandle hMemMgr, DM31_IPL* ipl, int32_t share) {
  if (!ipl || !ipl->pPyramid) return;
  for (int c = 0; c < ipl->i32Channels; ++c) DM31PL_Release(hMemMgr, &ipl->pPyramid[c], share);
  DM31JMemFree(hMemMgr, ipl->pPyramid);
  ipl->pPyramid = nullptr;
  ipl->i32Channels = 0;
}

int32_t DM31IPL_LoopNext(DM31_IPL* ipl) {
  if (!ipl || !ipl->pPyramid || ipl->i32Channels < 1) return 0;
  const int32_t more = DM31PL_LoopNext(&ipl->pPyramid[0]);
  for (int c = ipl->i32Channels - 1; c >= 1; --c) DM31PL_LoopNext(&ipl->pPyramid[c]);
  return more;
}

int32_t DM31IPL_UpdateBlock(DM31_IPL* ipl, const DM31_IMG* img, int32_t load) {
  if (!ipl || !img || !ipl->pPyramid) return 0;
  DM31_IMG v = *img;
  if (fmt_planar(v.u32Format)) DM31ImgChunky2Plannar(&v);
  DM31_CB* c[3] = {nullptr, nullptr, nullptr};
  DM31_CL* lp[3] = {nullptr, nullptr, nullptr};
  // The loops keep the image size of the set-up; an image smaller than that is moved only inside
  // itself: the level-0 loops' image size is cut to it for this move.
  const ChromaHalving hv = chroma_halving(v.u32Format);
  QVL_POINT setUp[3] = {};
  for (int i = 0; i < ipl->i32Channels && i < 3; ++i) {
    if (ipl->pPyramid[i].i32Levels <= 0) continue;
    lp[i] = &ipl->pPyramid[i].pGauss[0], c[i] = &lp[i]->cb;
    setUp[i] = QVL_POINT{c[i]->i32ImgWidth, c[i]->i32ImgHeight};
    c[i]->i32ImgWidth = std::min(c[i]->i32ImgWidth, i == 0 ? img->i32Width : halve_x(img->i32Width, hv));
    c[i]->i32ImgHeight = std::min(c[i]->i32ImgHeight, i == 0 ? img->i32Height : halve_y(img->i32Height, hv));
  }
  if (ipl->i32Channels == static_cast<int32_t>(fmt_channels(v.u32Format)))
    DM31IPB_UpdateAllChannels(c, lp, v, load != 0);
  else
    DM31IPB_UpdateLuma(c[0], lp[0], v, load != 0);
  for (int i = 0; i < 3; ++i)
    if (c[i]) c[i]->i32ImgWidth = setUp[i].x, c[i]->i32ImgHeight = setUp[i].y;
  return 0;
}

}  // extern "C"
