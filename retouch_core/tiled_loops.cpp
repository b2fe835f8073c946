// Tile walker over a loop rectangle with left and top carry buffers. The engine only uses
// the copy with a null loop part (loop rect = the block's inner part), which is the plain
// clipped load and store of a channel block.
#include "retouch_core/dm31_internal.h"

namespace {

using dm31::at_image;
using dm31::origin_x;
using dm31::origin_y;

using dm31::half_up;
using dm31::tile_end;
// The block's buffer in image coordinates of its level, cut to the image when asked.
QVL_RECT block_area(const DM31_CB& c, bool clip) {
  QVL_RECT a{origin_x(c), origin_y(c), origin_x(c) + c.be.b.i32Width, origin_y(c) + c.be.b.i32Height};
  if (clip)
    a = QVL_RECT{std::max(0, a.left), std::max(0, a.top), std::min(c.i32ImgWidth, a.right),
                 std::min(c.i32ImgHeight, a.bottom)};
  return a;
}
inline QVL_POINT inner_end(const DM31_CB& c) {
  return QVL_POINT{c.ptPos.x + c.be.b.i32Width - c.be.rcMargin.left - c.be.rcMargin.right,
                   c.ptPos.y + c.be.b.i32Height - c.be.rcMargin.top - c.be.rcMargin.bottom};
}
// Margins the carries are sized by: a tile hands on its inner left (top) margin plus the outer
// right (bottom) one, so inner margins wider than the outer ones need the room too.
inline QVL_RECT carry_margins(const QVL_RECT& inner, const QVL_RECT& outer) { return dm31::max_rect(inner, outer); }
inline int carry_rows(const DM31_CL& cl) {
  const QVL_RECT m = carry_margins(cl.rcInner, cl.rcOuter);
  return m.top + m.bottom;
}

}  // namespace

extern "C" {

QVL_RECT DM31UpdateLoopExt(int32_t iw, int32_t ih, const QVL_RECT* tile, const QVL_RECT* loop, const QVL_RECT* inner,
                           const QVL_RECT* outer) {
  QVL_RECT m{0, 0, 0, 0};
  if (!tile || !loop || !inner || !outer) return m;
  m.left = std::max(inner->left, tile->left == loop->left ? std::min(outer->left, tile->left) : inner->left);
  m.top = std::max(inner->top, tile->top == loop->top ? std::min(outer->top, tile->top) : inner->top);
  // what is left of the image past the tile, in 64 bits (a tile may lie far before the image)
  const int64_t restW = int64_t{iw} - tile->right, restH = int64_t{ih} - tile->bottom;
  m.right = std::max(inner->right, static_cast<int32_t>(std::min<int64_t>(outer->right, restW)));
  m.bottom = std::max(inner->bottom, static_cast<int32_t>(std::min<int64_t>(outer->bottom, restH)));
  return m;
}

int32_t DM31LT_Create(MHandle hMemMgr, DM31_LT* lt, uint32_t type, int32_t lw, int32_t lh, int32_t tw, int32_t th) {
  if (!lt) return DM31_ERR_ARG;
  const int64_t e = std::max<uint32_t>(1, dm31::elem_bytes(type));
  *lt = DM31_LT{nullptr, dm31::align4(lw), nullptr, dm31::align4(tw)};
  if (lw > 0 && lh > 0) {
    lt->pu8Left = static_cast<uint8_t*>(DM31JMemAlloc(hMemMgr, lt->i64LeftPitch * lh * e));
    if (!lt->pu8Left) return DM31_ERR_MEMORY;
  }
  if (tw > 0 && th > 0) {
    lt->pu8Top = static_cast<uint8_t*>(DM31JMemAlloc(hMemMgr, lt->i64TopPitch * th * e));
    if (!lt->pu8Top) return DM31_ERR_MEMORY;
  }
  return 0;
}

void DM31LT_Release(MHandle hMemMgr, DM31_LT* lt) {
  if (!lt) return;
  DM31JMemFree(hMemMgr, lt->pu8Left);
  DM31JMemFree(hMemMgr, lt->pu8Top);
  lt->pu8Left = lt->pu8Top = nullptr;
}

int32_t DM31CL_Create(MHandle hMemMgr, DM31_CL* cl, const int32_t step[2], const QVL_RECT* loop,
                      const QVL_RECT* inner, const QVL_RECT* outer, uint32_t type, int32_t iw, int32_t ih) {
  if (!cl || !inner || !outer) return DM31_ERR_ARG;
  const QVL_RECT lr = loop ? *loop : QVL_RECT{0, 0, iw, ih};
  const int32_t sw = step ? step[0] : iw, sh = step ? step[1] : ih;
  const QVL_RECT tile{lr.left, lr.top, tile_end(lr.left, sw, lr.right), tile_end(lr.top, sh, lr.bottom)};
  const QVL_RECT m = DM31UpdateLoopExt(iw, ih, &tile, &lr, inner, outer);
  const int32_t size[2] = {tile.right - tile.left, tile.bottom - tile.top};
  // carry sizes in 64 bits: a loop rect up to INT32_MAX wide plus its margins passes 32 bits
  const QVL_RECT cm = carry_margins(*inner, *outer);
  const int64_t leftW = int64_t{cm.left} + cm.right, topH = int64_t{cm.top} + cm.bottom;
  const int64_t topW = (int64_t{lr.right} - lr.left) + leftW;
  if (leftW > INT32_MAX || topH > INT32_MAX || topW > INT32_MAX) return DM31_ERR_SIZE;
  // A record set up again keeps its block's buffer: a block wider than the buffer's rows would run
  // past every one of them. (How many rows the buffer holds the record does not say.)
  const DM31_B& kept = cl->cb.be.b;
  if (kept.pu8Data && int64_t{size[0]} + m.left + m.right > kept.i32Pitch) return DM31_ERR_SIZE;
  // A coarser level's loop rect may halve to nothing while the finer ones still have tiles: the
  // step stays positive so that such a level keeps stepping with the others.
  cl->szStep[0] = std::max(1, size[0]), cl->szStep[1] = std::max(1, size[1]);
  int32_t rc = DM31CB_Init_Ex(hMemMgr, &cl->cb, type, &m, size, iw, ih);
  if (rc != 0) return rc;
  DM31CB_OffSetValidRect(&cl->cb, tile.left, tile.top);
  cl->cb.be.rcMargin = m;
  cl->rcInner = *inner, cl->rcOuter = *outer, cl->rcLoop = lr;
  // a set-up again keeps the block's buffer but sizes the carries anew; a record whose carries
  // were never made holds null ones
  DM31LT_Release(hMemMgr, &cl->stCarry);
  return DM31LT_Create(hMemMgr, &cl->stCarry, type, static_cast<int32_t>(leftW), cl->cb.be.b.i32Height,
                       static_cast<int32_t>(std::max<int64_t>(topW, INT32_MIN)), static_cast<int32_t>(topH));
}

void DM31CL_Release(MHandle hMemMgr, DM31_CL* cl) {
  if (!cl) return;
  DM31LT_Release(hMemMgr, &cl->stCarry);
  DM31CB_Release(hMemMgr, &cl->cb);
}

DM31_CL DM31CL_Init(const DM31_CB* cb, const DM31_LOOPPART* loop) {
  DM31_CL cl{};
  if (cb) cl.cb = *cb;
  if (loop) {
    cl.szStep[0] = loop->szStep[0], cl.szStep[1] = loop->szStep[1];
    cl.rcInner = loop->rcInner, cl.rcOuter = loop->rcOuter, cl.rcLoop = loop->rcLoop, cl.stCarry = loop->stCarry;
  }
  return cl;
}

int32_t DM31LoopNext(QVL_POINT* pos, const int32_t step[2], const QVL_RECT* loop) {
  if (!pos || !step || !loop || step[0] <= 0 || step[1] <= 0) return 0;
  // compared in 64 bits so that a step past the end cannot wrap around
  const int64_t x = int64_t{pos->x} + step[0];
  if (x < loop->right) {
    pos->x = static_cast<int32_t>(x);
    return 1;
  }
  const int64_t y = int64_t{pos->y} + step[1];
  if (y >= loop->bottom) {
    pos->x = static_cast<int32_t>(std::min<int64_t>(x, INT32_MAX));
    pos->y = static_cast<int32_t>(std::min<int64_t>(y, INT32_MAX));
    return 0;
  }
  pos->x = loop->left, pos->y = static_cast<int32_t>(y);
  return 1;
}

int32_t DM31CL_LoopNext(DM31_CL* cl) {
  // without a buffer the re-set below would allocate one from the default heap
  if (!cl || !cl->cb.be.b.pu8Data) return 0;
  QVL_POINT p = cl->cb.ptPos;
  if (!DM31LoopNext(&p, cl->szStep, &cl->rcLoop)) return 0;
  const QVL_RECT tile{p.x, p.y, tile_end(p.x, cl->szStep[0], cl->rcLoop.right),
                      tile_end(p.y, cl->szStep[1], cl->rcLoop.bottom)};
  const QVL_RECT m = DM31UpdateLoopExt(cl->cb.i32ImgWidth, cl->cb.i32ImgHeight, &tile, &cl->rcLoop, &cl->rcInner,
                                       &cl->rcOuter);
  const int32_t pitch = cl->cb.be.b.i32Pitch;
  DM31BE_Init(&cl->cb.be, cl->cb.be.b.u32Type, &m, tile.right - tile.left, tile.bottom - tile.top);
  cl->cb.be.b.i32Pitch = pitch;  // same buffer
  cl->cb.ptPos = p;
  return 1;
}

QVL_POINT DM31CL_GetLoopLT(const DM31_CL* cl) {
  QVL_POINT r{0, 0};
  if (!cl) return r;
  const DM31_CB& c = cl->cb;
  r.x = (c.ptPos.x <= cl->rcLoop.left) ? std::max(0, origin_x(c)) : c.ptPos.x + cl->rcOuter.right;
  r.y = (c.ptPos.y <= cl->rcLoop.top) ? std::max(0, origin_y(c)) : c.ptPos.y + cl->rcOuter.bottom;
  return r;
}

QVL_POINT DM31CL_GetLoopRB(const DM31_CL* cl) {
  QVL_POINT r{0, 0};
  if (!cl) return r;
  const DM31_CB& c = cl->cb;
  const int ex = c.ptPos.x + c.be.b.i32Width - c.be.rcMargin.left - c.be.rcMargin.right;
  const int ey = c.ptPos.y + c.be.b.i32Height - c.be.rcMargin.top - c.be.rcMargin.bottom;
  r.x = (ex >= cl->rcLoop.right) ? std::min(c.i32ImgWidth, origin_x(c) + c.be.b.i32Width) : ex - cl->rcInner.left;
  r.y = (ey >= cl->rcLoop.bottom) ? std::min(c.i32ImgHeight, origin_y(c) + c.be.b.i32Height) : ey - cl->rcInner.top;
  return r;
}

namespace {

// The block seen from (x, y) to its end, cut to the image.
DM31_CB view_from(const DM31_CB& cb, int32_t x, int32_t y) {
  DM31_CB v = cb;
  DM31CB_OffSetValidRect(&v, x, y);
  v.be.rcMargin.right = std::max(0, origin_x(cb) + v.be.b.i32Width - v.i32ImgWidth);
  v.be.rcMargin.bottom = std::max(0, origin_y(cb) + v.be.b.i32Height - v.i32ImgHeight);
  return v;
}

}  // namespace

DM31_CB DM31CL_GetLoopValid(const DM31_CL* cl) {
  if (!cl) return DM31_CB{};
  const QVL_POINT lt = DM31CL_GetLoopLT(cl);
  return view_from(cl->cb, lt.x, lt.y);
}

// Carry exchange: the first columns and rows of a tile come from the previous tile and the tile
// row above; the last ones are saved for the next. Both sides address the carries by image
// position: left-carry column k is block column k of the tile that reads it, top-carry column k
// is image column loop.left - m.left + k (m the wider of the inner and outer left margins) and
// top-carry row r the first row of the next tile row plus r. Copies stay inside the carry buffers.
//
// Save: the first `top` block rows (from block column max(0, -offset)) come from the top carry,
// then the first `left` block columns of every row from the left carry; offset is the top-carry
// column of block column 0.
void DM31LT_SaveToBlock(const DM31_LT* lt, DM31_CL* cl, int32_t left, int32_t top, int32_t offset) {
  if (!lt || !cl || !cl->cb.be.b.pu8Data) return;
  const DM31_B& b = cl->cb.be.b;
  const int topW = static_cast<int>(lt->i64TopPitch), leftW = static_cast<int>(lt->i64LeftPitch);
  const int topRows = carry_rows(*cl);
  const int q0 = std::max(0, -offset);
  if (top > 0 && lt->pu8Top) {
    const int w = std::min(b.i32Width, topW - offset) - q0;
    const int rows = std::min({top, topRows, b.i32Height});
    for (int r = 0; r < rows; ++r)
      if (w > 0)
        std::memcpy(b.pu8Data + int64_t{r} * b.i32Pitch + q0, lt->pu8Top + int64_t{r} * topW + offset + q0, w);
  }
  if (left > 0 && lt->pu8Left) {
    const int w = std::min({left, leftW, b.i32Width});
    for (int r = 0; r < b.i32Height; ++r)
      std::memcpy(b.pu8Data + int64_t{r} * b.i32Pitch, lt->pu8Left + int64_t{r} * leftW, w);
  }
}

// Load: of the block's image-clipped part, the last `bottom` rows (without the last `right`
// columns) go to the top carry and the last `right` columns of every row to the left carry.
void DM31LT_LoadFromBlockRB(DM31_LT* lt, const DM31_CL* cl, int32_t right, int32_t bottom, int32_t offset) {
  if (!lt || !cl || !cl->cb.be.b.pu8Data) return;
  const DM31_CB& c = cl->cb;
  const DM31_B& b = c.be.b;
  const int ox = origin_x(c), oy = origin_y(c);
  const int topW = static_cast<int>(lt->i64TopPitch), leftW = static_cast<int>(lt->i64LeftPitch);
  const int topRows = carry_rows(*cl);
  const int q0 = std::max(0, -offset);
  if (bottom > 0 && lt->pu8Top) {
    const int r0 = std::min(oy + b.i32Height, c.i32ImgHeight) - bottom - oy;  // first block row saved
    // rows end where the image does: the block's columns past the image's right end are not
    // the next tile row's, and a wide inner right margin would overwrite what the next tile
    // of this row still reads from the carry
    const int w = std::min(std::min(ox + b.i32Width, c.i32ImgWidth) - ox - std::max(right, 0), topW - offset) - q0;
    const int rows = std::min(bottom, topRows);
    for (int r = 0; r < rows; ++r)
      if (w > 0 && r0 + r >= 0 && r0 + r < b.i32Height)
        std::memcpy(lt->pu8Top + int64_t{r} * topW + offset + q0, b.pu8Data + int64_t{r0 + r} * b.i32Pitch + q0, w);
  }
  if (right > 0 && lt->pu8Left) {
    const int q = std::min(ox + b.i32Width, c.i32ImgWidth) - right - ox;  // first block column saved
    const int w = std::min({right, leftW, b.i32Width - q});
    for (int r = 0; r < b.i32Height; ++r)
      if (w > 0 && q >= 0) std::memcpy(lt->pu8Left + int64_t{r} * leftW, b.pu8Data + int64_t{r} * b.i32Pitch + q, w);
  }
}

namespace {

// top-carry column of block column 0
int carry_column(const DM31_CL& cl) {
  return origin_x(cl.cb) - (cl.rcLoop.left - carry_margins(cl.rcInner, cl.rcOuter).left);
}

void carry_in(DM31_CL* cl) {
  const DM31_CB& c = cl->cb;
  const int ox = origin_x(c), oy = origin_y(c);
  const QVL_POINT lt = DM31CL_GetLoopLT(cl);
  // what the carries hand in is counted from the block's first column and row, also where those
  // lie before the image (they are mirror-filled afterwards)
  const int a = lt.x - std::max(0, ox), b = lt.y - std::max(0, oy);
  DM31LT_SaveToBlock(&cl->stCarry, cl, a >= 1 ? lt.x - ox : 0, b > 0 ? lt.y - oy : 0, carry_column(*cl));
}

void carry_out(DM31_CL* cl) {
  const DM31_CB& c = cl->cb;
  const QVL_POINT rb = DM31CL_GetLoopRB(cl);
  const int a = std::min(origin_x(c) + c.be.b.i32Width, c.i32ImgWidth) - rb.x;
  const int b = std::min(origin_y(c) + c.be.b.i32Height, c.i32ImgHeight) - rb.y;
  DM31LT_LoadFromBlockRB(&cl->stCarry, cl, a, b, carry_column(*cl));
}

}  // namespace

void DM31CL_UpdateBlockLoop(DM31_CL* cl) {
  if (!cl || !cl->cb.be.b.pu8Data) return;
  carry_in(cl);
  carry_out(cl);
}

void DM31CL_UpdateBlock(DM31_CL* cl, int32_t load, uint8_t* image, int32_t pitch, uint32_t type, int32_t step,
                        int32_t offset) {
  if (!cl || !image) return;
  if (load) {
    const DM31_CB v = DM31CL_GetLoopValid(cl);
    if (v.be.b.i32Width - v.be.rcMargin.left - v.be.rcMargin.right > 0 &&
        v.be.b.i32Height - v.be.rcMargin.top - v.be.rcMargin.bottom > 0)
      DM31CB_UpdateValid(&v, 1, image, pitch, type, step, offset);
    DM31CL_UpdateBlockLoop(cl);
    DM31CB_AutoMirrorFill(&cl->cb, 0, 0);
  } else {
    // a loop rect may pass the image's right or bottom end: only the part inside is written
    DM31_CB v = cl->cb;
    const QVL_POINT e = inner_end(v);
    v.be.rcMargin.right += std::max(0, e.x - v.i32ImgWidth);
    v.be.rcMargin.bottom += std::max(0, e.y - v.i32ImgHeight);
    DM31CB_UpdateValid(&v, 0, image, pitch, type, step, offset);
  }
}

// Level steps of a loop. Areas are the blocks' buffers in image coordinates of their level,
// cut to the image with clip. A reduce frame starts at the first coarse point whose double lies
// in the fine area, an expand frame at the first coarse point of the coarse area whose double
// lies in the fine area, as the rectangle kernels require.
int32_t DM31CB_Reduce(MHandle hMemMgr, const DM31_CB* fine, DM31_CB* coarse, int32_t clip, int32_t /*ignored*/) {
  if (!fine || !coarse || !fine->be.b.pu8Data || !coarse->be.b.pu8Data) return 0;
  const QVL_RECT fa = block_area(*fine, clip != 0), ca = block_area(*coarse, clip != 0);
  const QVL_POINT ce = inner_end(*coarse);
  const QVL_RECT region{std::max({half_up(fa.left), coarse->ptPos.x, ca.left}),
                        std::max({half_up(fa.top), coarse->ptPos.y, ca.top}),
                        std::min({ce.x, (fa.right + 1) >> 1, ca.right}), std::min({ce.y, (fa.bottom + 1) >> 1, ca.bottom})};
  if (region.right <= region.left || region.bottom <= region.top) return 0;
  const QVL_RECT da{std::max(origin_x(*coarse), half_up(fa.left)), std::max(origin_y(*coarse), half_up(fa.top)),
                    ca.right, ca.bottom};
  return DM31ReduceRect(hMemMgr, at_image(*fine, fa.left, fa.top), &fa, fine->be.b.i32Pitch, &region,
                        at_image(*coarse, da.left, da.top), &da, coarse->be.b.i32Pitch, coarse->be.b.u32Type & 0xFF0);
}

int32_t DM31CB_Expand(const DM31_CB* coarse, DM31_CB* fine, int32_t clip, int32_t /*ignored*/) {
  if (!fine || !coarse || !fine->be.b.pu8Data || !coarse->be.b.pu8Data) return 0;
  const QVL_RECT fa = block_area(*fine, clip != 0), ca = block_area(*coarse, clip != 0);
  const QVL_RECT sa{std::max(ca.left, half_up(fa.left)), std::max(ca.top, half_up(fa.top)), ca.right, ca.bottom};
  const QVL_POINT fe = inner_end(*fine);
  const QVL_RECT region{std::max({2 * coarse->ptPos.x, fine->ptPos.x, fa.left, 2 * sa.left}),
                        std::max({2 * coarse->ptPos.y, fine->ptPos.y, fa.top, 2 * sa.top}),
                        std::min({fe.x + 1, 2 * ca.right, fa.right}), std::min({fe.y + 1, 2 * ca.bottom, fa.bottom})};
  if (region.right <= region.left || region.bottom <= region.top || sa.right <= sa.left || sa.bottom <= sa.top)
    return 0;
  return DM31ExpandRect(at_image(*fine, fa.left, fa.top), &fa, fine->be.b.i32Pitch, &region,
                        at_image(*coarse, sa.left, sa.top), &sa, coarse->be.b.i32Pitch, coarse->be.b.u32Type & 0xFF0);
}

// One reduce step of a loop. A tile's finer level reaches only half its outer margins past the
// tile's end, less than the coarse margins the next tile takes from the carries when the outer
// margins are under twice the inner ones. So the carries hand in first, and the tile then
// reduces every coarse sample whose taps its finer block holds (or whose missing taps the image
// edge mirrors), the carried ones among them: those the earlier tile did reduce come out the same,
// those it could not reach get their values. Then the carries save what the next tiles need; the
// mirror fill covers what lies beyond the image.
int32_t DM31CL_ReduceLoop(MHandle hMemMgr, DM31_CL* coarse, const DM31_CB* fine, int32_t /*ignored*/) {
  if (!coarse || !fine) return 0;
  if (!coarse->cb.be.b.pu8Data || !fine->be.b.pu8Data) {
    DM31CL_UpdateBlockLoop(coarse);
    DM31CB_AutoMirrorFill(&coarse->cb, 0, 0);
    return 0;
  }
  carry_in(coarse);
  const QVL_RECT fa = block_area(*fine, true), ca = block_area(coarse->cb, true);
  // The frame starts on an even fine column inside the finer block, and a sample on its first
  // column or row takes its outer tap by mirroring: right at the image edge, and kept where no
  // carry hands that column or row in (a loop's first tiles); elsewhere the carry supplies it.
  const QVL_RECT da{std::max(ca.left, half_up(fa.left)), std::max(ca.top, half_up(fa.top)), ca.right, ca.bottom};
  const QVL_POINT lt = DM31CL_GetLoopLT(coarse);
  const QVL_RECT region{fa.left > 0 && lt.x > da.left ? da.left + 1 : da.left,
                        fa.top > 0 && lt.y > da.top ? da.top + 1 : da.top, std::min(ca.right, (fa.right + 1) >> 1),
                        std::min(ca.bottom, (fa.bottom + 1) >> 1)};
  int32_t rc = 0;
  if (region.right > region.left && region.bottom > region.top)
    rc = DM31ReduceRect(hMemMgr, at_image(*fine, fa.left, fa.top), &fa, fine->be.b.i32Pitch, &region,
                        at_image(coarse->cb, da.left, da.top), &da, coarse->cb.be.b.i32Pitch,
                        coarse->cb.be.b.u32Type & 0xFF0);
  carry_out(coarse);
  DM31CB_AutoMirrorFill(&coarse->cb, 0, 0);
  return rc;
}

// One expand step of a loop, in the reduce step's order. The last fine column and row an earlier
// tile hands over need a coarse sample past that tile's coarse block when the coarse margins are
// half the fine ones (as a pyramid's levels get them), so that tile could not give them their
// values. So the carries hand in first, and the tile then expands every fine sample of its
// image-clipped block that its coarse block reaches, the carried ones among them.
int32_t DM31CL_ExpandLoop(DM31_CL* fine, const DM31_CB* coarse, int32_t /*ignored*/) {
  if (!fine || !coarse) return 0;
  carry_in(fine);
  DM31_CB v = view_from(fine->cb, std::max(0, origin_x(fine->cb)), std::max(0, origin_y(fine->cb)));
  const int32_t rc = DM31CB_Expand(coarse, &v, 1, 0);
  carry_out(fine);
  DM31CB_AutoMirrorFill(&fine->cb, 0, 0);
  return rc;
}

}  // extern "C"
