// Per-channel Laplacian-type pyramids of an image block: set-up, positioning, load/store,
// analysis and synthesis. With sharing, each detail level lives in place inside its
// Gaussian level's buffer.
#include "retouch_core/pyramid_internal.h"

namespace dm31 {

namespace {

// Clipped view of a block over the image part of its buffer (right and bottom margins cover
// what lies beyond the image). Returns false when nothing of the block lies in the image.
bool DM31CB_GetValidEx(const DM31_CB& cb, DM31_CB* v) {
  *v = cb;
  const int ox = origin_x(cb), oy = origin_y(cb);
  const int nx = std::max(0, ox), ny = std::max(0, oy);
  DM31CB_OffSetValidRect(v, nx, ny);
  const int cw = std::min(cb.i32ImgWidth, ox + cb.be.b.i32Width) - nx;
  const int ch = std::min(cb.i32ImgHeight, oy + cb.be.b.i32Height) - ny;
  if (cw <= 0 || ch <= 0) return false;
  v->be.rcMargin.right = cb.be.b.i32Width - v->be.rcMargin.left - cw;
  v->be.rcMargin.bottom = cb.be.b.i32Height - v->be.rcMargin.top - ch;
  return true;
}

void DM31CB_UpdateEx(DM31_CB& cb, DM31_CL* loop, uint8_t* plane, int32_t pitch, uint32_t imgType, bool load) {
  if (!cb.be.b.pu8Data || !plane) return;
  if (loop) {
    DM31CL_UpdateBlock(loop, load, plane, pitch, imgType, 1, 0);
    return;
  }
  if (load) {
    DM31_CB v;
    if (DM31CB_GetValidEx(cb, &v)) DM31CB_UpdateValid(&v, 1, plane, pitch, imgType, 1, 0);
    DM31CB_AutoMirrorFill(&cb, 0, 0);
  } else {
    DM31CB_UpdateValid(&cb, 0, plane, pitch, imgType, 1, 0);
  }
}

// Inner part (store) or clipped image part (load) of a block: pointer, image point, size.
struct Span {
  uint8_t* p;
  int x, y, w, h;
};
bool span_of(DM31_CB& cb, const DM31_CL* loop, bool load, Span* s) {
  DM31_CB v;
  if (load && loop) {
    v = DM31CL_GetLoopValid(loop);
  } else if (load) {
    if (!DM31CB_GetValidEx(cb, &v)) return false;
  } else {
    v = cb;
  }
  s->p = inner_start(v);
  s->x = v.ptPos.x, s->y = v.ptPos.y;
  s->w = v.be.b.i32Width - v.be.rcMargin.left - v.be.rcMargin.right;
  s->h = v.be.b.i32Height - v.be.rcMargin.top - v.be.rcMargin.bottom;
  // a loop tile may pass the image's end (one-shot blocks are cut there when positioned)
  s->w = std::min(s->w, cb.i32ImgWidth - s->x);
  s->h = std::min(s->h, cb.i32ImgHeight - s->y);
  return s->w > 0 && s->h > 0 && s->x >= 0 && s->y >= 0 && s->x < cb.i32ImgWidth && s->y < cb.i32ImgHeight;
}

// After a load through an accessor: a loop tile takes what no image copy gave it from the carries
// (also when the image gave it nothing), then every block is mirror-filled.
void finish_load(DM31_CB* const c[3], DM31_CL* const lp[3], int n) {
  for (int i = 0; i < n; ++i)
    if (c[i]) DM31CB_UpdateLoopCarry(c[i], lp[i]);
}
// Packing groups of the packed layouts: n pixels in 2n bytes, luma of each pixel of a group,
// and the first of the group's n/2 U and V samples (consecutive bytes); false for other formats.
struct Group {
  int n;
  int y[8];
  int u, v;
};
bool group_layout(uint32_t f, Group* g) {
  switch (f) {
    case DM31_FMT_YUYV: *g = Group{2, {0, 2}, 1, 3}; return true;
    case DM31_FMT_UYVY: *g = Group{2, {1, 3}, 0, 2}; return true;
    case DM31_FMT_Y1VY0U: *g = Group{2, {2, 0}, 3, 1}; return true;
    case DM31_FMT_YYUV: *g = Group{2, {0, 1}, 2, 3}; return true;
    case DM31_FMT_Y8U4V4: *g = Group{8, {0, 1, 2, 3, 4, 5, 6, 7}, 8, 12}; return true;
    default: return false;
  }
}

bool holds_row(const DM31_CB& c, int y) { return y >= origin_y(c) && y - origin_y(c) < c.be.b.i32Height; }

// Pixel column x of a packed span that is not part of the span's whole groups: its luma, and
// the chroma of its sample where the chroma span holds that sample and the chroma blocks (U, V)
// hold the row.
void lone_column(const DM31_IMG& img, const Group& g, const Span& sy, int x, int32_t ypitch, const Span& su,
                 DM31_CB* const c[3], bool load) {
  const int64_t group = 2 * int64_t{g.n} * (x / g.n);
  const int j = x % g.n, k = x >> 1;
  const bool chroma = k >= su.x && k < su.x + su.w;
  for (int r = 0; r < sy.h; ++r) {
    uint8_t* p = img.pu8Data + int64_t{sy.y + r} * img.i32Pitch + group;
    uint8_t* q = sy.p + int64_t{r} * ypitch + (x - sy.x);
    uint8_t& y = p[g.y[j]];
    if (load) *q = y;
    else y = *q;
    if (!chroma || !holds_row(*c[1], sy.y + r) || !holds_row(*c[2], sy.y + r)) continue;
    uint8_t* cu = at_image(*c[1], k, sy.y + r);
    uint8_t* cv = at_image(*c[2], k, sy.y + r);
    uint8_t &iu = p[g.u + j / 2], &iv = p[g.v + j / 2];
    if (load) *cu = iu, *cv = iv;
    else iu = *cu, iv = *cv;
  }
}

// Moves the pixels of a packed span that lie outside its whole groups [gx, gx + gw) one by one,
// each only where the image holds its group. A row of pairs always holds its last pair whole
// (an odd width ends in half a pair), so there a pixel inside the width is enough.
void lone_columns(const DM31_IMG& img, const Group& g, const Span& sy, int gx, int gw, int32_t ypitch,
                  int32_t imgWidth, const Span& su, DM31_CB* const c[3], bool load) {
  const int end = sy.x + sy.w;
  auto move = [&](int from, int to) {
    for (int x = from; x < to; ++x) {
      const bool held = g.n == 2 ? x < imgWidth : int64_t{x} - x % g.n + g.n <= imgWidth;
      if (held) lone_column(img, g, sy, x, ypitch, su, c, load);
    }
  };
  // Only the pixels before and after the whole groups are visited.
  move(sy.x, std::min(gx, end));
  move(std::max(gx + gw, sy.x), end);
}

// Loads the chroma samples of the chroma span that the luma span's pixels do not reach (chroma
// margins need not be the luma margins halved), straight from the image's groups.
void outer_chroma(const DM31_IMG& img, const Group& g, const Span& sy, const Span& su, int32_t imgWidth,
                  DM31_CB* const c[3]) {
  const int k0 = sy.x >> 1, k1 = (sy.x + sy.w - 1) >> 1;
  for (int r = su.y; r < su.y + su.h; ++r) {
    if (!holds_row(*c[1], r) || !holds_row(*c[2], r)) continue;
    const bool lumaRow = r >= sy.y && r < sy.y + sy.h;
    for (int k = su.x; k < su.x + su.w; ++k) {
      if (lumaRow && k >= k0 && k <= k1) continue;
      const int x = 2 * k, j = x % g.n;
      if (g.n == 2 ? x >= imgWidth : int64_t{x} - j + g.n > imgWidth) continue;
      const uint8_t* p = img.pu8Data + int64_t{r} * img.i32Pitch + 2 * int64_t{g.n} * (x / g.n);
      *at_image(*c[1], k, r) = p[g.u + j / 2];
      *at_image(*c[2], k, r) = p[g.v + j / 2];
    }
  }
}

bool any_loop(DM31_CL* const lp[3], int n) {
  for (int i = 0; i < n; ++i)
    if (lp[i]) return true;
  return false;
}

}  // namespace

void DM31CB_UpdateLoopCarry(DM31_CB* c, DM31_CL* loop) {
  if (loop) DM31CL_UpdateBlockLoop(loop);
  DM31CB_AutoMirrorFill(c, 0, 0);
}

void DM31IPB_UpdateAllChannels(DM31_CB* const c[3], DM31_CL* const lp[3], const DM31_IMG& img, bool load) {
  const uint32_t f = img.u32Format;
  if (!c[0]) return;
  auto interleaved = [&](int bpp, auto access) {
    if (!c[1] || !c[2]) return;
    // a loop load always ends with the carry exchange and the fill, whatever the image gave
    bool moved = false;
    auto done = [&] {
      if (load && (moved || any_loop(lp, 3))) finish_load(c, lp, 3);
    };
    Span sy, su, sv;
    if (!span_of(*c[0], lp[0], load, &sy)) return done();
    // A chroma block with no image part of its own to move (a chroma plane without samples, or
    // a loop tile whose chroma all comes from the carries) still lets the luma move.
    const Span none{nullptr, 0, 0, 0, 0};
    if (!span_of(*c[1], lp[1], load, &su)) su = none;
    if (!span_of(*c[2], lp[2], load, &sv)) sv = none;
    // One access moves all three channels of the luma span, so each chroma plane starts at the
    // chroma of the span's first pixel; the chroma blocks' own views start there only when their
    // margins are exactly the luma margins subsampled.
    const bool halved = dm31::fmt_class(f) == 0x20000000u;
    // Packed groups move whole: a span starting or ending inside a group (a margin, position or
    // width off the group size) moves the pixels outside its whole groups by themselves.
    Group gl;
    const bool grouped = group_layout(f, &gl);
    const int lead = grouped ? std::min(sy.w, (gl.n - sy.x % gl.n) % gl.n) : 0;
    Span sp = sy;
    sp.x += lead, sp.w -= lead, sp.p += lead;
    if (grouped) sp.w -= sp.w % gl.n;
    if (sp.w > 0) {
      const int cx = halved ? sp.x / 2 : sp.x;
      for (int i = 1; i <= 2 && sp.w > 0; ++i) {
        Span& sc = i == 1 ? su : sv;
        const int col = cx - origin_x(*c[i]), row = sp.y - origin_y(*c[i]);
        const int room = c[i]->be.b.i32Width - col;  // chroma samples the block holds from there
        // chroma blocks that hold none of the span's chroma leave its pixels to the moves one
        // by one below, which take the luma and the chroma samples the blocks do hold
        if (col < 0 || row < 0 || row + sp.h > c[i]->be.b.i32Height || room <= 0) {
          sp.w = 0;
          break;
        }
        if ((halved ? sp.w / 2 : sp.w) > room) sp.w = halved ? 2 * room : room;
        sc.p = at_image(*c[i], cx, sp.y);
      }
      if (grouped) sp.w -= sp.w % gl.n;
      uint8_t* at = img.pu8Data + int64_t{sp.y} * img.i32Pitch + int64_t{sp.x} * bpp;
      if (sp.w > 0) access(at, sp, su, sv);
    }
    if (grouped)
      lone_columns(img, gl, sy, sp.x, std::max(sp.w, 0), c[0]->be.b.i32Pitch, c[0]->i32ImgWidth, su, c, load);
    if (grouped && halved && load) outer_chroma(img, gl, sy, su, c[0]->i32ImgWidth, c);
    moved = true;
    done();
  };
  switch (f) {
    case DM31_FMT_YUYV:
    case DM31_FMT_UYVY:
    case DM31_FMT_Y1VY0U:
    case DM31_FMT_Y8U4V4:
      interleaved(2, [&](uint8_t* at, const Span& y, const Span& u, const Span& v) {
        auto fn = f == DM31_FMT_YUYV ? DM31AccessChannel_YC1YC2
                  : f == DM31_FMT_UYVY ? DM31AccessChannel_C1YC2Y
                  : f == DM31_FMT_Y1VY0U ? DM31AccessChannel_Y1VY0U
                                          : DM31AccessChannel_Y8C44;
        fn(at, img.i32Pitch, y.p, c[0]->be.b.i32Pitch, u.p, c[1]->be.b.i32Pitch, v.p, c[2]->be.b.i32Pitch, y.w, y.h,
           load);
      });
      return;
    case DM31_FMT_YUV:
    case DM31_FMT_RGB:
    case DM31_FMT_BGR:
      interleaved(3, [&](uint8_t* at, const Span& y, const Span& u, const Span& v) {
        DM31AccessChannel_YC1C2(at, img.i32Pitch, 0x10, y.p, c[0]->be.b.i32Pitch, u.p, c[1]->be.b.i32Pitch, v.p,
                                c[2]->be.b.i32Pitch, c[0]->be.b.u32Type & 0xFF0, y.w, y.h, load);
      });
      return;
    case DM31_FMT_YUV420LP:
    case DM31_FMT_YUV420VU:
    case DM31_FMT_YUV422LP: {
      DM31CB_UpdateEx(*c[0], lp[0], img.ppu8Plane[0], img.pi32Pitch[0], 0x10, load);
      if (!c[1] || !c[2]) return;
      DM31_CB* const cc[3] = {c[1], c[2], nullptr};
      DM31_CL* const cl[3] = {lp[1], lp[2], nullptr};
      Span su, sv;
      if (!span_of(*c[1], lp[1], load, &su) || !span_of(*c[2], lp[2], load, &sv)) {
        if (load && any_loop(cl, 2)) finish_load(cc, cl, 2);
        return;
      }
      uint8_t* at = img.ppu8Plane[1] + int64_t{su.y} * img.pi32Pitch[1] + 2 * int64_t{su.x};
      DM31AccessChannel_C1C2(at, img.pi32Pitch[1], su.p, c[1]->be.b.i32Pitch, sv.p, c[2]->be.b.i32Pitch, su.w, su.h,
                             load);
      if (load) finish_load(cc, cl, 2);
      return;
    }
    case DM31_FMT_Y:
      DM31CB_UpdateEx(*c[0], lp[0], img.pu8Data, img.i32Pitch, 0x10, load);
      return;
    case DM31_FMT_YUV444Planar:
    case DM31_FMT_YUV422Planar:
    case DM31_FMT_YUV420Planar:
      for (int i = 0; i < 3; ++i) {
        if (!c[i]) continue;
        if (lp[i]) {
          DM31CL_UpdateBlock(lp[i], load, img.ppu8Plane[i], img.pi32Pitch[i], 0x10, 1, 0);
          continue;
        }
        DM31_CL cl{};
        cl.cb = *c[i];
        const int w = c[i]->be.b.i32Width - c[i]->be.rcMargin.left - c[i]->be.rcMargin.right;
        const int h = c[i]->be.b.i32Height - c[i]->be.rcMargin.top - c[i]->be.rcMargin.bottom;
        cl.rcLoop = QVL_RECT{c[i]->ptPos.x, c[i]->ptPos.y, c[i]->ptPos.x + w, c[i]->ptPos.y + h};
        DM31CL_UpdateBlock(&cl, load, img.ppu8Plane[i], img.pi32Pitch[i], 0x10, 1, 0);
      }
      return;
    default:
      return;
  }
}

void DM31IPB_UpdateLuma(DM31_CB* cp, DM31_CL* loop, const DM31_IMG& img, bool load) {
  if (!cp) return;
  DM31_CB& c = *cp;
  const uint32_t f = img.u32Format;
  if (dm31::fmt_planar(f)) {
    uint8_t* p = f == DM31_FMT_Y ? img.pu8Data : img.ppu8Plane[0];
    DM31CB_UpdateEx(c, loop, p, f == DM31_FMT_Y ? img.i32Pitch : img.pi32Pitch[0], 0x10, load);
    return;
  }
  Span s;
  if (!span_of(c, loop, load, &s)) {
    if (load && loop) DM31CB_UpdateLoopCarry(&c, loop);
    return;
  }
  const int bpp = (f == DM31_FMT_YUV || f == DM31_FMT_RGB || f == DM31_FMT_BGR) ? 3 : 2;
  uint8_t* at = img.pu8Data + int64_t{s.y} * img.i32Pitch + int64_t{s.x} * bpp;
  const int32_t bp = c.be.b.i32Pitch;
  switch (f) {
    case DM31_FMT_YUYV: DM31AccessChannel(at, img.i32Pitch, s.p, bp, s.w, s.h, 2, 0, 0x10, load); break;
    case DM31_FMT_UYVY: DM31AccessChannel(at, img.i32Pitch, s.p, bp, s.w, s.h, 2, 1, 0x10, load); break;
    case DM31_FMT_Y1VY0U:
    case DM31_FMT_Y8U4V4:
    case DM31_FMT_YYUV: {
      // the accessors move whole groups; a pixel of the span outside them moves by itself
      Group g;
      group_layout(f, &g);
      const int lead = std::min(s.w, (g.n - s.x % g.n) % g.n);
      const int gw = (s.w - lead) - (s.w - lead) % g.n;
      auto fn = f == DM31_FMT_Y1VY0U ? DM31AccessLuminChannel_Y1VY0U
                : f == DM31_FMT_Y8U4V4 ? DM31AccessLuminChannel_Y8C44
                                        : DM31AccessLuminChannel_Y2C11;
      if (gw > 0) fn(at + 2 * lead, img.i32Pitch, s.p + lead, bp, gw, s.h, load);
      const Span noChroma{nullptr, 0, 0, 0, 0};
      DM31_CB* const none[3] = {nullptr, nullptr, nullptr};
      lone_columns(img, g, s, s.x + lead, gw, bp, c.i32ImgWidth, noChroma, none, load);
      break;
    }
    case DM31_FMT_YUV: DM31AccessChannel(at, img.i32Pitch, s.p, bp, s.w, s.h, 3, 0, 0x10, load); break;
    case DM31_FMT_RGB: DM31AccessLuminChannel_RGB888(at, img.i32Pitch, s.p, bp, s.w, s.h, load); break;
    case DM31_FMT_BGR: DM31AccessLuminChannel_BGR888(at, img.i32Pitch, s.p, bp, s.w, s.h, load); break;
    case DM31_FMT_RGB565: DM31AccessLuminChannel_RGB565(at, img.i32Pitch, s.p, bp, s.w, s.h, load); break;
    default: return;
  }
  if (load) DM31CB_UpdateLoopCarry(&c, loop);
}

namespace {

int32_t DM31CB_ReduceStep(MHandle h, DM31_CB& K, const DM31_CB& F) {
  const int ox = origin_x(F) / 2, oy = origin_y(F) / 2;
  const int kox = origin_x(K), koy = origin_y(K);
  const int x0 = std::max(0, std::max(0, kox) - ox), y0 = std::max(0, std::max(0, koy) - oy);
  int x1 = std::min(K.i32ImgWidth, kox + K.be.b.i32Width) - ox;
  int y1 = std::min(K.i32ImgHeight, koy + K.be.b.i32Height) - oy;
  if (F.be.b.i32Width < 2 * x1) x1 = (F.be.b.i32Width + 1) / 2;
  if (F.be.b.i32Height < 2 * y1) y1 = (F.be.b.i32Height + 1) / 2;
  if (x0 >= x1 || y0 >= y1) {
    DM31CB_AutoMirrorFill(&K, 0, 0);
    return 0;
  }
  uint8_t* frame = K.be.b.pu8Data + int64_t{oy - koy} * K.be.b.i32Pitch + (ox - kox);
  const int32_t rc = DM31ReduceBlock(h, F.be.b.pu8Data, F.be.b.i32Pitch, F.be.b.i32Width, F.be.b.i32Height, x0, x1,
                                     y0, y1, frame, K.be.b.i32Pitch, K.be.b.u32Type & 0xFF0);
  // A finer block that starts after the coarse block's first samples or ends short of its last
  // ones (margins under twice the coarse ones) leaves them unreduced: they are mirrored from the
  // reduced area, which is the image-clipped block whenever the finer block covers it.
  const QVL_RECT reduced{x0 + ox - kox, y0 + oy - koy, x1 + ox - kox, y1 + oy - koy};
  mirror_fill_whole(K.be.b.pu8Data, K.be.b.i32Width, K.be.b.i32Height, K.be.b.i32Pitch, K.be.b.u32Type & 0xFF0,
                    reduced);
  return rc;
}

struct FineRegion {
  int Ox, Oy, x0, x1, y0, y1;
};
FineRegion fine_region(const DM31_CB& D, const DM31_CB& K) {
  FineRegion r;
  r.Ox = 2 * origin_x(K), r.Oy = 2 * origin_y(K);
  r.x0 = std::max(0, std::max(0, origin_x(D)) - r.Ox);
  r.y0 = std::max(0, std::max(0, origin_y(D)) - r.Oy);
  r.x1 = std::min(std::min(D.i32ImgWidth, origin_x(D) + D.be.b.i32Width) - r.Ox, 2 * K.be.b.i32Width);
  r.y1 = std::min(std::min(D.i32ImgHeight, origin_y(D) + D.be.b.i32Height) - r.Oy, 2 * K.be.b.i32Height);
  return r;
}

bool shares(const DM31_CB& a, const DM31_CB& b) {
  return a.be.b.pu8Data && b.be.b.pu8Data && inner_start(a) == inner_start(b) && a.be.b.i32Pitch == b.be.b.i32Pitch;
}

// Without sharing, the samples of the detail's area that nothing predicts (the last column 2W - 1,
// anything past twice the coarse block) hold the bytes of the other buffer as they are, just as
// the shared buffer keeps them: the analysis copies them from the Gaussian level and the
// synthesis back, so both forms give the same level. `area` gives the detail's geometry.
void copy_unpredicted(const DM31_CB& area, const DM31_CB& from, const DM31_CB& to) {
  const int x = std::max(0, origin_x(area)), y = std::max(0, origin_y(area));
  const int w = std::min(area.i32ImgWidth, origin_x(area) + area.be.b.i32Width) - x;
  const int hh = std::min(area.i32ImgHeight, origin_y(area) + area.be.b.i32Height) - y;
  if (w <= 0 || hh <= 0) return;
  DM31JImgMemCpy(at_image(to, x, y), to.be.b.i32Pitch, at_image(from, x, y), from.be.b.i32Pitch, w,
                 static_cast<uint64_t>(hh));
}

// End of the fine columns the separate-buffer arithmetic covers (x0 for none): what the expand
// writes, never column 2W - 1, and row 2H - 1 only as a copy of row 2H - 2 within the region.
int predicted_end(const FineRegion& r, const DM31_CB& K) {
  if (r.y0 >= 2 * int64_t{K.be.b.i32Height} - 1) return r.x0;
  return r.x1 >= 2 * int64_t{K.be.b.i32Width} ? r.x1 - 1 : r.x1;
}

}  // namespace

int32_t DM31CB_AnalysisStep(MHandle h, DM31_CB& D, const DM31_CB& G, const DM31_CB& K) {
  const FineRegion r = fine_region(D, K);
  int32_t rc = 0;
  if (r.x0 < r.x1 && r.y0 < r.y1) {
    const uint32_t t = G.be.b.u32Type & 0xFF0;
    if (shares(D, G)) {
      rc = DM31AnalysisBlock(h, at_image(D, r.Ox, r.Oy), D.be.b.i32Pitch, r.x0, r.x1, r.y0, r.y1, K.be.b.pu8Data,
                             K.be.b.i32Pitch, K.be.b.i32Width, K.be.b.i32Height, t);
    } else {
      if (t == DM31_TYPE_U8) copy_unpredicted(D, G, D);
      rc = DM31ExpandBlock(at_image(D, r.Ox, r.Oy), D.be.b.i32Pitch, r.x0, r.x1, r.y0, r.y1, K.be.b.pu8Data,
                           K.be.b.i32Pitch, K.be.b.i32Width, K.be.b.i32Height, t);
      const int xe = predicted_end(r, K);
      if (rc == 0 && xe > r.x0)
        rc = DM31ImgSubtract(at_image(G, r.Ox + r.x0, r.Oy + r.y0), G.be.b.i32Pitch, G.be.b.u32Type & 0xFF0,
                             at_image(D, r.Ox + r.x0, r.Oy + r.y0), D.be.b.i32Pitch, G.be.b.u32Type & 0xFF0,
                             at_image(D, r.Ox + r.x0, r.Oy + r.y0), D.be.b.i32Pitch, D.be.b.u32Type & 0xFF0,
                             xe - r.x0, r.y1 - r.y0);
    }
  }
  DM31CB_AutoMirrorFill(&D, 0, 0);
  return rc;
}

namespace {

// G is a view with the detail's geometry inside the Gaussian buffer.
int32_t DM31CB_SynthesisStep(MHandle h, DM31_CB& G, const DM31_CB& D, const DM31_CB& K) {
  const FineRegion r = fine_region(G, K);
  int32_t rc = 0;
  if (r.x0 < r.x1 && r.y0 < r.y1) {
    const uint32_t t = G.be.b.u32Type & 0xFF0;
    if (shares(D, G)) {
      rc = DM31SynthesisBlock(h, at_image(G, r.Ox, r.Oy), G.be.b.i32Pitch, r.x0, r.x1, r.y0, r.y1, K.be.b.pu8Data,
                              K.be.b.i32Pitch, K.be.b.i32Width, K.be.b.i32Height, t);
    } else {
      if (t == DM31_TYPE_U8) copy_unpredicted(G, D, G);
      rc = DM31ExpandBlock(at_image(G, r.Ox, r.Oy), G.be.b.i32Pitch, r.x0, r.x1, r.y0, r.y1, K.be.b.pu8Data,
                           K.be.b.i32Pitch, K.be.b.i32Width, K.be.b.i32Height, t);
      const int xe = predicted_end(r, K);
      if (rc == 0 && xe > r.x0)
        rc = DM31ImgAdd(at_image(G, r.Ox + r.x0, r.Oy + r.y0), G.be.b.i32Pitch, t,
                        at_image(D, r.Ox + r.x0, r.Oy + r.y0), D.be.b.i32Pitch, D.be.b.u32Type & 0xFF0,
                        at_image(G, r.Ox + r.x0, r.Oy + r.y0), G.be.b.i32Pitch, t, xe - r.x0, r.y1 - r.y0);
    }
  }
  DM31CB_AutoMirrorFill(&G, 0, 0);
  return rc;
}

}  // namespace

void DM31CB_CopyValidToBE(DM31_BE* keep, const DM31_CB& G) {
  if (!keep || !keep->b.pu8Data || !G.be.b.pu8Data) return;
  const int ml = std::min(keep->rcMargin.left, G.be.rcMargin.left);
  const int mt = std::min(keep->rcMargin.top, G.be.rcMargin.top);
  const int iw = G.be.b.i32Width - G.be.rcMargin.left - G.be.rcMargin.right;
  const int ih = G.be.b.i32Height - G.be.rcMargin.top - G.be.rcMargin.bottom;
  const int w = std::min(iw + 2 * ml, keep->b.i32Width - keep->rcMargin.left + ml);
  const int h = std::min(ih + 2 * mt, keep->b.i32Height - keep->rcMargin.top + mt);
  const int sw = std::min(w, G.be.b.i32Width - G.be.rcMargin.left + ml);
  const int sh = std::min(h, G.be.b.i32Height - G.be.rcMargin.top + mt);
  if (sw <= 0 || sh <= 0) return;
  DM31JImgMemCpy(keep->b.pu8Data + int64_t{keep->rcMargin.top - mt} * keep->b.i32Pitch + keep->rcMargin.left - ml,
                 keep->b.i32Pitch, inner_start(G) - int64_t{mt} * G.be.b.i32Pitch - ml, G.be.b.i32Pitch, sw,
                 static_cast<uint64_t>(sh));
  keep->rcMargin.right = keep->b.i32Width - keep->rcMargin.left - iw;
  keep->rcMargin.bottom = keep->b.i32Height - keep->rcMargin.top - ih;
}

bool detail_shares_gauss(const DM31_CB& G, const DM31_CB& D) {
  return G.be.b.pu8Data && D.be.b.pu8Data && inner_start(G) == inner_start(D);
}

void place_detail_in_gauss(DM31_CB& D, const DM31_CB& G, const QVL_RECT& m) {
  D.be.b.i32Pitch = G.be.b.i32Pitch;
  D.be.b.pu8Data = inner_start(G) - (int64_t{m.top} * G.be.b.i32Pitch + m.left);
}

namespace {

// Set-up bookkeeping, one entry per block record, kept in the frame's allocation behind the
// records: the bytes of the buffer the block allocated (0 for a view) and the inner size of its
// last set-up, which positioning never exceeds (the block's own fields change when positioned).
struct LevelBook {
  int64_t bytes;
  int32_t w, h;
};

// The detail records start at the frame's level capacity, which a set-up with fewer levels
// leaves as it is.
int64_t frame_levels(const DM31_PB& pb) { return pb.pDetail - pb.pGauss; }
LevelBook* books(const DM31_PB& pb) {
  return reinterpret_cast<LevelBook*>(pb.pGauss + (2 * frame_levels(pb) - 1));
}
LevelBook& book_of(const DM31_PB& pb, const DM31_CB& cb) { return books(pb)[&cb - pb.pGauss]; }

int64_t elem_size(uint32_t type) { return std::max<uint32_t>(1, elem_bytes(type)); }

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// A level set up again keeps its buffer only while the new geometry fits in it: the pitch (kept
// in elements) bounds the width, and the rows of the new element size must fit in the bytes
// allocated; otherwise the buffer is given back so that the set-up allocates one of the new size.
bool release_if_too_small(MHandle h, DM31_CB& cb, const LevelBook& k, uint32_t type, const QVL_RECT& m,
                          const int32_t sz[2]) {
  if (!cb.be.b.pu8Data) return false;
  const int64_t w = int64_t{sz[0]} + m.left + m.right, hh = int64_t{sz[1]} + m.top + m.bottom;
  const int64_t rowBytes = int64_t{cb.be.b.i32Pitch} * elem_size(type);
  if (rowBytes > 0 && w <= cb.be.b.i32Pitch && hh <= k.bytes / rowBytes) return false;
  DM31CB_Release(h, &cb);
  return true;
}

}  // namespace

ChromaHalving chroma_halving(uint32_t format) {
  const uint32_t cls = fmt_class(format) >> 29;
  return ChromaHalving{cls >= 1, cls >= 2};
}

QVL_RECT DM31ChromaRect(const QVL_RECT& r, ChromaHalving h) {
  return QVL_RECT{halve_x(r.left, h), halve_y(r.top, h), halve_x(r.right, h), halve_y(r.bottom, h)};
}

}  // namespace dm31

using namespace dm31;

extern "C" {

int32_t DM31PB_CreateFrame(MHandle hMemMgr, DM31_PB* pb, int32_t levels) {
  if (!pb) return DM31_ERR_ARG;
  if (pb->pGauss) return 0;
  if (levels > 0) {
    const int64_t n = 2 * int64_t{levels} - 1, bytes = n * int64_t{sizeof(DM31_CB) + sizeof(LevelBook)};
    auto* recs = static_cast<DM31_CB*>(DM31JMemAlloc(hMemMgr, bytes));
    if (!recs) return DM31_ERR_MEMORY;
    std::memset(recs, 0, static_cast<size_t>(bytes));
    pb->pGauss = recs;
    pb->pDetail = recs + levels;
  }
  pb->i32Levels = levels;
  return 0;
}

void DM31PB_ReleaseFrame(MHandle hMemMgr, DM31_PB* pb) {
  if (!pb) return;
  DM31JMemFree(hMemMgr, pb->pGauss);
  pb->pGauss = pb->pDetail = nullptr;
  pb->i32Levels = 0;
}

int32_t DM31PB_Init_Ex(MHandle hMemMgr, DM31_PB* pb, uint32_t type, int32_t imgWidth, int32_t imgHeight,
                       const int32_t size[2], const QVL_RECT* marginA, const QVL_RECT* marginB, int32_t levels,
                       int32_t share) {
  if (!pb) return DM31_ERR_ARG;
  if (levels < 1) return 0;
  if (!pb->pGauss) return DM31_ERR_ARG;
  if (levels > pb->i32Levels) return DM31_ERR_SIZE;  // the level array holds the frame's count
  QVL_RECT A = marginA ? *marginA : QVL_RECT{0, 0, 0, 0};
  const QVL_RECT B = marginB ? *marginB : QVL_RECT{0, 0, 0, 0};
  int32_t sz[2] = {size ? size[0] : imgWidth, size ? size[1] : imgHeight};
  int32_t iw = imgWidth, ih = imgHeight;
  auto set_up = [&](DM31_CB& cb, uint32_t t, const QVL_RECT& m) {
    LevelBook& k = book_of(*pb, cb);
    const bool fresh = !cb.be.b.pu8Data;
    const int32_t rc = DM31CB_Init_Ex(hMemMgr, &cb, t, &m, sz, iw, ih);
    if (fresh) k.bytes = cb.be.b.pu8Data ? int64_t{cb.be.b.i32Height} * cb.be.b.i32Pitch * elem_size(t) : 0;
    k.w = sz[0], k.h = sz[1];
    return rc;
  };
  for (int l = 0; l < levels - 1; ++l) {
    A = max_rect(A, B);
    DM31_CB& G = pb->pGauss[l];
    DM31_CB& D = pb->pDetail[l];
    // Judged before G takes its new margins: a detail placed in G by an earlier shared set-up
    // would no longer line up with it and look like a buffer of its own.
    const bool ownsBuffer = D.be.b.pu8Data && !detail_shares_gauss(G, D);
    // A view is dropped before G changes: with sharing it is placed again below, without it the
    // detail needs a buffer of its own (the view would be taken for one and freed).
    if (D.be.b.pu8Data && !ownsBuffer) D.be.b.pu8Data = nullptr;
    release_if_too_small(hMemMgr, G, book_of(*pb, G), type, A, sz);
    if (ownsBuffer && !share) release_if_too_small(hMemMgr, D, book_of(*pb, D), type | 0x100, B, sz);
    int32_t rc = set_up(G, type, A);
    if (rc != 0) return rc;
    if (share) {
      // a detail that still owns a buffer from a set-up without sharing gives it back first
      if (ownsBuffer) DM31CB_Release(hMemMgr, &D);
      place_detail_in_gauss(D, G, B);
      book_of(*pb, D).bytes = 0;
    }
    rc = set_up(D, type | 0x100, B);
    if (rc != 0) return rc;
    A.left /= 2, A.top /= 2, A.right = (A.right + 1) / 2, A.bottom = (A.bottom + 1) / 2;
    sz[0] = half_up(sz[0]), sz[1] = half_up(sz[1]);
    iw = half_up(iw), ih = half_up(ih);
  }
  A = max_rect(A, B);
  DM31_CB& last = pb->pGauss[levels - 1];
  release_if_too_small(hMemMgr, last, book_of(*pb, last), type, A, sz);
  return set_up(last, type, A);
}

int32_t DM31PB_Create(MHandle hMemMgr, DM31_PB* pb, uint32_t type, int32_t imgWidth, int32_t imgHeight,
                      const int32_t size[2], const QVL_RECT* marginA, const QVL_RECT* marginB, int32_t levels,
                      int32_t share) {
  return DM31PB_Init_Ex(hMemMgr, pb, type, imgWidth, imgHeight, size, marginA, marginB, levels, share);
}

void DM31PB_Release(MHandle hMemMgr, DM31_PB* pb) {
  if (!pb || !pb->pGauss) return;
  const int L = pb->i32Levels;
  for (int l = 0; l + 1 < L; ++l) {
    DM31_CB& G = pb->pGauss[l];
    DM31_CB& D = pb->pDetail[l];
    if (!detail_shares_gauss(G, D)) DM31CB_Release(hMemMgr, &D);
    D.be.b.pu8Data = nullptr;
    DM31CB_Release(hMemMgr, &G);
  }
  if (L > 0) DM31CB_Release(hMemMgr, &pb->pGauss[L - 1]);
  DM31PB_ReleaseFrame(hMemMgr, pb);
}

int32_t DM31IPB_CreateFrame(MHandle hMemMgr, DM31_IPB* ipb, int32_t channels, int32_t lumaLevels,
                            int32_t chromaLevels) {
  if (!ipb) return DM31_ERR_ARG;
  if (ipb->pPyramid) return 0;
  if (channels < 1 || channels > 3) return DM31_ERR_ARG;
  auto* p = static_cast<DM31_PB*>(DM31JMemAlloc(hMemMgr, channels * int64_t{sizeof(DM31_PB)}));
  if (!p) return DM31_ERR_MEMORY;
  std::memset(p, 0, sizeof(DM31_PB) * static_cast<size_t>(channels));
  ipb->pPyramid = p;
  ipb->i32Channels = channels;
  for (int c = 0; c < channels; ++c) {
    const int32_t rc = DM31PB_CreateFrame(hMemMgr, &p[c], c == 0 ? lumaLevels : chromaLevels);
    if (rc != 0) return rc;
  }
  return 0;
}

void DM31IPB_ReleaseFrame(MHandle hMemMgr, DM31_IPB* ipb) {
  if (!ipb || !ipb->pPyramid) return;
  for (int c = 0; c < ipb->i32Channels; ++c) DM31PB_ReleaseFrame(hMemMgr, &ipb->pPyramid[c]);
  DM31JMemFree(hMemMgr, ipb->pPyramid);
  ipb->pPyramid = nullptr;
  ipb->i32Channels = 0;
}

void DM31IPB_Release(MHandle hMemMgr, DM31_IPB* ipb) {
  if (!ipb || !ipb->pPyramid) return;
  for (int c = 0; c < ipb->i32Channels; ++c) DM31PB_Release(hMemMgr, &ipb->pPyramid[c]);
  DM31IPB_ReleaseFrame(hMemMgr, ipb);
}

namespace {
// A block far before the image moves and loads nothing; its position is kept no further out
// than 2^28 past the block's size, where its origin, clip widths and doubled coarse origins
// still fit in 32 bits.
int32_t near_image(int32_t v, int64_t size) { return clamp32(std::max<int64_t>(v, -(int64_t{1} << 28) - size)); }

// Releases the blocks of levels n and up of a pyramid that is set up again with n levels (the
// detail of level n - 1 is no longer used either); with n < 1 the whole pyramid goes.
void drop_levels(MHandle h, DM31_PB& pb, int32_t n) {
  const int32_t L = pb.i32Levels;
  if (!pb.pGauss || n >= L) return;
  if (n < 1) {
    DM31PB_Release(h, &pb);
    return;
  }
  for (int l = n - 1; l + 1 < L; ++l) {
    DM31_CB& G = pb.pGauss[l];
    DM31_CB& D = pb.pDetail[l];
    if (!detail_shares_gauss(G, D)) DM31CB_Release(h, &D);
    D.be.b.pu8Data = nullptr;
  }
  for (int l = n; l < L; ++l) DM31CB_Release(h, &pb.pGauss[l]);
}

int32_t ipb_setup(MHandle hMemMgr, DM31_IPB* ipb, uint32_t format, int32_t width, int32_t height,
                  const int32_t size[2], const QVL_RECT* marginA, const QVL_RECT* marginB, int32_t lumaLevels,
                  int32_t chromaLevels, int32_t share, bool resetCounts) {
  if (!ipb) return DM31_ERR_ARG;
  if (!dm31::known_format(format)) return DM31_ERR_FORMAT;
  if (width <= 0 || height <= 0) return DM31_ERR_SIZE;
  const int32_t channels = chromaLevels < 1 ? 1 : static_cast<int32_t>(dm31::fmt_channels(format));
  if (!ipb->pPyramid) {
    const int32_t rc = DM31IPB_CreateFrame(hMemMgr, ipb, channels, lumaLevels, chromaLevels);
    if (rc != 0) return rc;
  } else if (resetCounts) {
    // An existing frame is reused when it holds what is asked of it (levels up to those it was
    // made with); otherwise the pyramid goes and a frame of the new counts is made.
    bool holds = channels <= ipb->i32Channels;
    for (int c = 0; holds && c < channels; ++c) {
      const DM31_PB& pb = ipb->pPyramid[c];
      const int32_t n = c == 0 ? lumaLevels : chromaLevels;
      holds = n < 1 || (pb.pGauss && n <= frame_levels(pb));
    }
    if (!holds) {
      DM31IPB_Release(hMemMgr, ipb);
      const int32_t rc = DM31IPB_CreateFrame(hMemMgr, ipb, channels, lumaLevels, chromaLevels);
      if (rc != 0) return rc;
    } else {
      // channels and levels left out are released now: the release walks only the new counts
      for (int c = channels; c < ipb->i32Channels; ++c) DM31PB_Release(hMemMgr, &ipb->pPyramid[c]);
      for (int c = 0; c < channels; ++c) drop_levels(hMemMgr, ipb->pPyramid[c], c == 0 ? lumaLevels : chromaLevels);
      ipb->i32Channels = channels;
      for (int c = 0; c < channels; ++c)
        if (ipb->pPyramid[c].pGauss) ipb->pPyramid[c].i32Levels = c == 0 ? lumaLevels : chromaLevels;
    }
  }
  const uint32_t type = format & 0xFFF0;
  int32_t rc = DM31PB_Init_Ex(hMemMgr, &ipb->pPyramid[0], type, width, height, size, marginA, marginB, lumaLevels,
                              share);
  if (rc != 0) return rc;
  const ChromaHalving hv = chroma_halving(format);
  const int32_t cw = halve_x(width, hv), ch = halve_y(height, hv);
  int32_t csz[2];
  if (size) DM31ChromaSize(size, hv, csz);
  QVL_RECT cA;
  if (marginA) cA = DM31ChromaRect(*marginA, hv);
  for (int c = 1; c < ipb->i32Channels; ++c) {
    rc = DM31PB_Init_Ex(hMemMgr, &ipb->pPyramid[c], type, cw, ch, size ? csz : nullptr, marginA ? &cA : nullptr,
                        marginB, chromaLevels, share);
    if (rc != 0) return rc;
  }
  return 0;
}
}  // namespace

int32_t DM31IPB_Init_Ex(MHandle hMemMgr, DM31_IPB* ipb, uint32_t format, int32_t width, int32_t height,
                        const int32_t size[2], const QVL_RECT* marginA, const QVL_RECT* marginB, int32_t lumaLevels,
                        int32_t chromaLevels, int32_t share) {
  return ipb_setup(hMemMgr, ipb, format, width, height, size, marginA, marginB, lumaLevels, chromaLevels, share,
                   true);
}

int32_t DM31IPB_Create(MHandle hMemMgr, DM31_IPB* ipb, uint32_t format, int32_t width, int32_t height,
                       const int32_t size[2], const QVL_RECT* marginA, const QVL_RECT* marginB, int32_t lumaLevels,
                       int32_t chromaLevels, int32_t share) {
  return ipb_setup(hMemMgr, ipb, format, width, height, size, marginA, marginB, lumaLevels, chromaLevels, share,
                   false);
}

void DM31PB_SetPosEx(DM31_PB* pb, int32_t x, int32_t y, int32_t w, int32_t h, int32_t W, int32_t H) {
  if (!pb || !pb->pGauss) return;
  for (int l = 0; l < pb->i32Levels; ++l) {
    // the buffers hold the block size of the set-up: a larger block is cut to it
    if (pb->pGauss[l].be.b.pu8Data) {
      const LevelBook& k = book_of(*pb, pb->pGauss[l]);
      w = std::min(w, k.w), h = std::min(h, k.h);
    }
    const int sh = std::min(l, 31);  // levels past 31 keep the sign's last value, as a wider shift would
    const int xl = x >> sh, yl = y >> sh;
    auto place = [&](DM31_CB& c) {
      const QVL_RECT& m = c.be.rcMargin;
      c.ptPos = QVL_POINT{near_image(xl, int64_t{w} + m.left + m.right), near_image(yl, int64_t{h} + m.top + m.bottom)};
      c.be.b.i32Width = clamp32(int64_t{w} + m.left + m.right - std::max<int64_t>(0, int64_t{xl} + w - W));
      c.be.b.i32Height = clamp32(int64_t{h} + m.top + m.bottom - std::max<int64_t>(0, int64_t{yl} + h - H));
    };
    place(pb->pGauss[l]);
    if (l + 1 < pb->i32Levels) place(pb->pDetail[l]);
    w >>= 1, h >>= 1;
    W = half_up(W), H = half_up(H);
  }
}

int32_t DM31IPB_SetPosEx(DM31_IPB* ipb, int32_t x, int32_t y, int32_t w, int32_t h, int32_t W, int32_t H) {
  if (!ipb || !ipb->pPyramid || ipb->pPyramid[0].i32Levels < 1) return 1;
  const DM31_CB& luma = ipb->pPyramid[0].pGauss[0];
  for (int c = 0; c < ipb->i32Channels; ++c) {
    DM31_PB& pb = ipb->pPyramid[c];
    if (pb.i32Levels <= 0) continue;
    const int cw = pb.pGauss[0].i32ImgWidth, ch = pb.pGauss[0].i32ImgHeight;
    // a halved plane of a 3-sample side holds 1 sample: its ratio is 2 all the same
    const int dx = cw ? std::min(2, luma.i32ImgWidth / cw) : 0, dy = ch ? std::min(2, luma.i32ImgHeight / ch) : 0;
    DM31PB_SetPosEx(&pb, dx ? x / dx : 0, dy ? y / dy : 0, dx ? w / dx : 0, dy ? h / dy : 0, dx ? W / dx : 0,
                    dy ? H / dy : 0);
  }
  return 1;
}

void DM31PB_SetPos(DM31_PB* pb, int32_t x, int32_t y) {
  if (!pb || !pb->pGauss) return;
  for (int l = 0; l < pb->i32Levels; ++l) {
    const int sh = std::min(l, 31);  // levels past 31 keep the sign's last value, as a wider shift would
    const int xl = x >> sh, yl = y >> sh;
    auto place = [&](DM31_CB& c) {
      const QVL_RECT& m = c.be.rcMargin;
      c.ptPos = QVL_POINT{near_image(xl, c.be.b.i32Width), near_image(yl, c.be.b.i32Height)};
      const int64_t cutW = int64_t{xl} - m.left + c.be.b.i32Width - (int64_t{c.i32ImgWidth} + m.right);
      const int64_t cutH = int64_t{yl} - m.top + c.be.b.i32Height - (int64_t{c.i32ImgHeight} + m.bottom);
      c.be.b.i32Width = clamp32(c.be.b.i32Width - std::max<int64_t>(0, cutW));
      c.be.b.i32Height = clamp32(c.be.b.i32Height - std::max<int64_t>(0, cutH));
    };
    place(pb->pGauss[l]);
    if (l + 1 < pb->i32Levels) place(pb->pDetail[l]);
  }
}

int32_t DM31IPB_SetPos(DM31_IPB* ipb, int32_t x, int32_t y) {
  if (!ipb || !ipb->pPyramid) return 0;
  const DM31_PB& lp = ipb->pPyramid[0];
  for (int c = 0; c < ipb->i32Channels; ++c) {
    DM31_PB& pb = ipb->pPyramid[c];
    if (pb.i32Levels <= 0) continue;
    int cx = x, cy = y;
    if (c > 0 && lp.i32Levels > 0) {
      if (pb.pGauss[0].i32ImgWidth * 2 <= lp.pGauss[0].i32ImgWidth + 1 &&
          pb.pGauss[0].i32ImgWidth != lp.pGauss[0].i32ImgWidth)
        cx /= 2;
      if (pb.pGauss[0].i32ImgHeight * 2 <= lp.pGauss[0].i32ImgHeight + 1 &&
          pb.pGauss[0].i32ImgHeight != lp.pGauss[0].i32ImgHeight)
        cy /= 2;
    }
    DM31PB_SetPos(&pb, cx, cy);
  }
  return ipb->i32Channels;
}

int32_t DM31IPB_UpdateBlock(DM31_IPB* ipb, const DM31_IMG* img, int32_t load) {
  if (!ipb || !img || !ipb->pPyramid) return 0;
  DM31_IMG v = *img;
  if (dm31::fmt_planar(v.u32Format)) DM31ImgChunky2Plannar(&v);
  // The blocks keep the image size of the set-up; an image smaller than that is moved only
  // inside itself (copies of the blocks whose image size is cut to it, same buffers).
  const ChromaHalving hv = chroma_halving(v.u32Format);
  DM31_CB cut[3];
  DM31_CB* c[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < ipb->i32Channels && i < 3; ++i) {
    if (ipb->pPyramid[i].i32Levels <= 0) continue;
    cut[i] = ipb->pPyramid[i].pGauss[0];
    const int32_t w = i == 0 ? img->i32Width : halve_x(img->i32Width, hv);
    const int32_t h = i == 0 ? img->i32Height : halve_y(img->i32Height, hv);
    cut[i].i32ImgWidth = std::min(cut[i].i32ImgWidth, w);
    cut[i].i32ImgHeight = std::min(cut[i].i32ImgHeight, h);
    c[i] = &cut[i];
  }
  DM31_CL* const none[3] = {nullptr, nullptr, nullptr};
  if (ipb->i32Channels == static_cast<int32_t>(dm31::fmt_channels(v.u32Format)))
    DM31IPB_UpdateAllChannels(c, none, v, load != 0);
  else if (ipb->i32Channels >= 1)
    DM31IPB_UpdateLuma(c[0], nullptr, v, load != 0);
  return 0;
}

int32_t DM31PB_Analysis(MHandle hMemMgr, DM31_PB* pb, DM31_BE* keep) {
  if (!pb || !pb->pGauss) return 0;
  if (keep && pb->i32Levels > 0) DM31CB_CopyValidToBE(&keep[0], pb->pGauss[0]);
  for (int l = 1; l < pb->i32Levels; ++l) {
    int32_t rc = DM31CB_ReduceStep(hMemMgr, pb->pGauss[l], pb->pGauss[l - 1]);
    if (rc != 0) return rc;
    if (keep) DM31CB_CopyValidToBE(&keep[l], pb->pGauss[l]);
    rc = DM31CB_AnalysisStep(hMemMgr, pb->pDetail[l - 1], pb->pGauss[l - 1], pb->pGauss[l]);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t DM31IPB_Analysis(MHandle hMemMgr, DM31_IPB* ipb) {
  if (!ipb || !ipb->pPyramid) return 0;
  for (int c = 0; c < ipb->i32Channels; ++c) {
    const int32_t rc = DM31PB_Analysis(hMemMgr, &ipb->pPyramid[c], nullptr);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t DM31CB_Synthesis(MHandle hMemMgr, DM31_CB* gauss, const DM31_CB* detail, const DM31_CB* coarser) {
  if (!gauss || !detail || !coarser || !gauss->be.b.pu8Data || !detail->be.b.pu8Data || !coarser->be.b.pu8Data)
    return DM31_ERR_ARG;
  DM31_CB view = *detail;
  view.be.b.u32Type = gauss->be.b.u32Type;
  view.be.b.i32Pitch = gauss->be.b.i32Pitch;
  view.be.b.pu8Data =
      inner_start(*gauss) - (int64_t{detail->be.rcMargin.top} * gauss->be.b.i32Pitch + detail->be.rcMargin.left);
  return DM31CB_SynthesisStep(hMemMgr, view, *detail, *coarser);
}

int32_t DM31PB_Synthesis(MHandle hMemMgr, DM31_PB* pb) {
  if (!pb || !pb->pGauss) return 0;
  for (int l = pb->i32Levels - 2; l >= 0; --l) {
    const int32_t rc = DM31CB_Synthesis(hMemMgr, &pb->pGauss[l], &pb->pDetail[l], &pb->pGauss[l + 1]);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // extern "C"
