// Soften by mask: the connected skin regions of the context's mask are cut into blocks (or
// strips on the worker pool), each becomes a pyramid whose levels pass the non-local block
// filter with a strength from the mask, and is synthesised back into the destination.
#include <algorithm>
#include <array>
#include <cstring>

#include "skin/nl_filter.h"
#include "skin/qdm_internal.h"

std::atomic<int64_t> g_bDM31EdgeLineFix{0};

namespace qdm_soften {

// The 42-word parameter block of one region.
struct DM31_CLEANPARAM {
  int64_t pool;
  // Gains and strengths have six entries because clean_regions caps the pyramid at six levels; the
  // detail gains have five because the coarsest level is filtered as a whole and has no detail
  // band. Index 0 is the finest level. A modes word holds one byte per level, level 0 in the
  // lowest byte, with levels past 3 sharing byte 3.
  int64_t lumaGain[6], lumaStrength[6], lumaDetail[5], lumaModes;
  int64_t chromaGain[6], chromaStrength[6], chromaDetail[5], chromaModes;
  int64_t reserved, levels, chromaLevels, whiteGain, blackGain;
};
// The size counts 1 + 2 * (6 + 6 + 5 + 1) + 5 words. DM31SetDefaultCleanParam is handed the
// address of lumaGain and steps back one word to reach the struct, so lumaGain must stay the
// second word.
static_assert(sizeof(DM31_CLEANPARAM) == 42 * 8);

// One strip's work order. The setup task leaves its loaded block in pyramid and its code in
// result, and the filter task takes both up later. The pyramid lives in mem, so that pool must not
// be reset between the two steps.
struct DM31_CLEANTASK {
  MHandle mem;
  const DM31_IMG* src;
  DM31_IMG* dst;
  DM31_MASK mask;
  int64_t scale;
  const DM31_CLEANPARAM* param;
  int64_t result;
  DM31_IPB* pyramid;
};

// Weight-map gain by coarse luma: faint in the dark, rising through the mid-tones.
constexpr std::array<uint8_t, 256> DM31_NoiseStrengthTable = [] {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    // The pieces join without a jump: 63 gives 4, 64 gives 5, 79 gives 8, 80 gives 9, 95 gives 16,
    // 96 gives 17, and from 143 on the value stays at 64.
    const int s = v < 64 ? 1 + v / 16 : v < 80 ? 5 + (v - 64) / 4 : v < 96 ? 9 + (v - 80) / 2 : v < 144 ? v - 79 : 64;
    t[v] = static_cast<uint8_t>(s);
  }
  return t;
}();

uint32_t mode_byte(int64_t word, int64_t l) { return static_cast<uint32_t>((word >> (8 * std::min<int64_t>(l, 3))) & 0xFF); }

// Size without the margins, which hold the surroundings that the filter may read but which are not
// part of the block proper.
int valid_w(const DM31_CB& c) { return c.be.b.i32Width - c.be.rcMargin.left - c.be.rcMargin.right; }
int valid_h(const DM31_CB& c) { return c.be.b.i32Height - c.be.rcMargin.top - c.be.rcMargin.bottom; }

}  // namespace qdm_soften

using namespace qdm_soften;

extern "C" void DM31SetDefaultCleanParam(int64_t* words, int64_t n, int64_t L, int64_t M);

namespace qdm_soften {

}  // namespace qdm_soften

void DM31SetDefaultCleanParam(int64_t* words, int64_t n, int64_t L, int64_t M) {
  auto* p = reinterpret_cast<DM31_CLEANPARAM*>(words - 1);
  // From 2^20 on the gain saturates every weight, and from 2^24 the detail gain every detail
  // sample: capped there, the same bytes come out and the products stay within 64 bits. A
  // level far below 0 gives strengths past 64 bits; they are kept modulo 2^64, as the filter
  // reads its kept share.
  using i128 = __int128;
  const int64_t Lc = std::min<int64_t>(L, int64_t{1} << 20);
  // The weight gain stays at 256 up to level 50 and then grows with the square: level 100 gives
  // 10000 * 256 / 2500 = 1024. The strength b does the opposite, rising linearly up to 50 (level
  // 25 gives 128) and staying at 256 above it.
  const int64_t a = L <= 49 ? 256 : Lc * Lc * 256 / 2500;
  const i128 b = L <= 50 ? i128{L} * 256 / 50 : 256;
  const auto d = static_cast<int64_t>(std::clamp<i128>((i128{Lc} / 8 + 100) * 256 / 100, -(1 << 24), 1 << 24));
  auto w = [](i128 v) { return static_cast<int64_t>(static_cast<uint64_t>(static_cast<unsigned __int128>(v))); };
  // The finest levels are filtered more gently, luma more so than chroma. At level 50, b is 256,
  // so luma gets 128, 179, then 256 and chroma gets 179, 204, then 256. DM31CleanBlockFilter turns
  // these into a kept share of 256 minus the strength, so 256 keeps 0.
  const int64_t ls[6] = {w(b / 2), w(70 * b / 100), w(b), w(b), w(b), w(b)};
  const int64_t cs[6] = {w(70 * b / 100), w(80 * b / 100), w(b), w(b), w(b), w(b)};
  for (int i = 0; i < 6; ++i) p->lumaGain[i] = p->chromaGain[i] = a, p->lumaStrength[i] = ls[i], p->chromaStrength[i] = cs[i];
  for (int i = 0; i < 5; ++i) p->lumaDetail[i] = d, p->chromaDetail[i] = 256;
  uint8_t lm[4], cm[4];
  switch (M & 0xF) {
    case 3: std::memcpy(lm, "\x14\x10\x10\x10", 4), std::memcpy(cm, "\x14\x10\x10\x10", 4); break;
    case 2: std::memcpy(lm, "\x14\x14\x10\x10", 4), std::memcpy(cm, "\x14\x14\x10\x10", 4); break;
    case 1: std::memcpy(lm, "\x00\x14\x14\x14", 4), std::memcpy(cm, "\x00\x14\x14\x14", 4); break;
    default: std::memcpy(lm, "\x00\x19\x14\x14", 4), std::memcpy(cm, "\x00\x00\x14\x14", 4); break;
  }
  // In a short pyramid the coarsest level sits below index 3, so it takes over the mode meant for
  // the coarse levels. Chroma patches one index more because clean_regions gives it one level less
  // for some formats. With n = 2 and the default model, luma becomes 00 14 14 14 and chroma 14 14
  // 14 14 (hex).
  if (n <= 3 && n >= 1) {
    lm[n - 1] = lm[3];
    cm[n - 1] = cm[3];
    if (n >= 2) cm[n - 2] = cm[3];
  }
  p->lumaModes = lm[0] | lm[1] << 8 | lm[2] << 16 | int64_t{lm[3]} << 24;
  p->chromaModes = cm[0] | cm[1] << 8 | cm[2] << 16 | int64_t{cm[3]} << 24;
}

namespace qdm_soften {

int64_t DM31EstimateCleanMemory(int64_t w, int64_t h, int64_t Ln, int64_t Cn, int64_t dx, int64_t dy,
                                int64_t lumaModes, int64_t chromaModes, uint32_t format) {
  // The margin of both sides together: DM31CleanBlockSetup asks for 8 << (levels - 1) as the outer
  // extent, and twice that is 8 << levels. Three levels give 64, so a 640 x 480 block counts 704 x
  // 544 at level 0 and 352 x 272 at level 1. The two must change together, or block_fits misjudges
  // what a block needs.
  const int64_t m = int64_t{8} << std::max<int64_t>(std::max(Ln, Cn), 0);
  const uint32_t sub = format & 0xE0000000u;
  // f = 2, 1 or one half, applied per term
  auto f = [&](int64_t v) { return sub == 0 ? 2 * v : sub == 0x20000000u ? v : v / 2; };
  int64_t total = 16384;
  for (int64_t l = 0; l < Ln; ++l) {
    total += ((w + m) >> l) * ((h + m) >> l);
    if (l <= 3 && mode_byte(lumaModes, l)) total += DM31JMemLength(w / dx + 8) * (h / dy + 8);
  }
  for (int64_t l = 0; l < Cn; ++l) {
    total += f(((w + m) >> l) * ((h + m) >> l));
    if (l <= 3 && mode_byte(chromaModes, l)) total += f(DM31JMemLength(w / dx + 8) * (h / dy + 8));
  }
  return total;
}

// Loads the pixels under the mask rectangle into a new pyramid record. The record goes to *out as
// soon as it exists, so after a failure the caller must still release it if *out is not null. An
// empty pixel rectangle is no error: it returns 0 with a zeroed record, which DM31CleanBlockFilter
// recognises by its null pyramid and frees.
int32_t DM31CleanBlockSetup(MHandle h, const DM31_IMG* src, const DM31_MASK* mask, int64_t scale, int64_t,
                            const DM31_CLEANPARAM* p, DM31_IPB** out) {
  *out = nullptr;
  const int32_t channels = p->chromaLevels > 0 ? static_cast<int32_t>(src->u32Format & 0xF) : 1;
  auto* ipb = static_cast<DM31_IPB*>(DM31JMemAlloc(h, sizeof(DM31_IPB)));
  if (!ipb) return DM31_ERR_MEMORY;
  std::memset(ipb, 0, sizeof *ipb);
  *out = ipb;
  const QVL_RECT& r = mask->rcValid;
  // Columns are rounded inwards, to multiples of 4 or, with chroma levels or Y8U4V4, of 8. Mask
  // columns 3 to 5 at scale 4 span pixels 12 to 20: rounding to 4 keeps them, rounding to 8 gives
  // 16 to 16 and so an empty block. The clip to the frame comes after the rounding, so x1 can
  // still end on an unrounded width.
  int64_t x0 = (r.left * scale + 3) & ~int64_t{3}, x1 = r.right * scale;
  const int64_t y0 = r.top * scale;
  int64_t y1 = r.bottom * scale;
  if (p->chromaLevels <= 0 && src->u32Format != DM31_FMT_Y8U4V4) x1 &= ~int64_t{3};
  else x0 = (r.left * scale + 7) & ~int64_t{7}, x1 &= ~int64_t{7};
  x1 = std::min<int64_t>(x1, src->i32Width);
  y1 = std::min<int64_t>(y1, src->i32Height);
  if (x1 <= x0 || y1 <= y0) return 0;
  const int32_t size[2] = {static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
  // The outer extent doubles with the number of levels, so that halving it per level still leaves
  // 8 at the coarsest: 32 for three levels is 32, 16, 8. At least one of the two level counts must
  // be 1 or more, or the shift count is negative.
  const QVL_RECT outer = DM31SetRectExt(8 << (std::max(p->levels, p->chromaLevels) - 1)), inner = DM31SetRectExt(8);
  int32_t rc = DM31IPB_Init_Ex(h, ipb, src->u32Format & 0xFFFF0FFFu, src->i32Width, src->i32Height, size, &outer, &inner,
                               static_cast<int32_t>(p->levels), static_cast<int32_t>(p->chromaLevels), 1);
  if (rc != 0) return rc;
  // Without chroma levels this leaves one channel, so the filter's channel loop handles luma
  // alone.
  ipb->i32Channels = std::min(ipb->i32Channels, channels);
  DM31IPB_SetPosEx(ipb, static_cast<int32_t>(x0), static_cast<int32_t>(y0), size[0], size[1], src->i32Width, src->i32Height);
  return DM31IPB_UpdateBlock(ipb, src, 1);
}

// Filters a loaded block from the coarsest level to the finest and stores it in dst. It takes
// ownership of ipb and frees it on success, on failure and for an empty block, so callers must not
// touch the record afterwards. dst is written only when no step has failed, which lets
// DM31SkinClean_Parallel cut a strip again after a memory error.
int32_t DM31CleanBlockFilter(MHandle h, const DM31_MASK* mask, int64_t scale, int64_t, const DM31_CLEANPARAM* p,
                             DM31_IPB* ipb, DM31_IMG* dst) {
  int32_t rc = 0;
  if (!ipb->pPyramid || ipb->pPyramid[0].i32Levels < 1) {
    DM31JMemFree(h, ipb);
    return 0;
  }
  const int top = static_cast<int>(p->levels) - 1;
  // Pixels of the coarsest luma per mask sample: scale 8 with three levels gives 2. When the
  // pyramid is deeper than the scale allows, the shift gives 0; the floor of 1 keeps the divisions
  // below valid.
  const int64_t sc = std::max<int64_t>(scale >> top, 1);
  DM31_NLWEIGHTMAP map{};
  const QVL_RECT& r = mask->rcValid;
  // The loop runs once; a break on failure leads to the shared clean-up below, so no step needs
  // its own release code.
  do {
    if ((rc = DM31IPB_Analysis(h, ipb)) != 0) break;
    DM31_CB& coarse = ipb->pPyramid[0].pGauss[top];
    // Whitening and blackening change the coarsest luma first. The weight map below reads that
    // same buffer, and the change reaches the finer levels through synthesis, so moving these
    // calls further down would alter both.
    if (p->whiteGain && (rc = DM31Flt_Block_White(h, &coarse, mask, sc, p->whiteGain, &coarse)) != 0) break;
    if (p->blackGain && (rc = DM31Flt_Block_Black(h, &coarse, mask, sc, p->blackGain, &coarse)) != 0) break;
    map.i32Width = r.right - r.left + 8, map.i32Height = r.bottom - r.top + 8;
    map.i32Pitch = static_cast<int32_t>(DM31JMemLength(map.i32Width));
    map.i32Left = map.i32Top = map.i32Right = map.i32Bottom = 4;
    map.pu8Data = static_cast<uint8_t*>(DM31JMemAlloc(h, int64_t{map.i32Pitch} * map.i32Height));
    if (!map.pu8Data) {
      rc = DM31_ERR_MEMORY;
      break;
    }
    // The map has a border of 4 samples on each side. Border samples outside the window computed
    // below are not filled in later, so they must start at weight 0.
    std::memset(map.pu8Data, 0, static_cast<size_t>(map.i32Pitch) * map.i32Height);
    const int lumaW = valid_w(ipb->pPyramid[0].pGauss[0]), lumaH = valid_h(ipb->pPyramid[0].pGauss[0]);
    // Coarsest luma, addressed from its valid origin (the rectangle's top-left mask pixel).
    const uint8_t* L0 = coarse.be.b.pu8Data + int64_t{coarse.be.rcMargin.top} * coarse.be.b.i32Pitch + coarse.be.rcMargin.left;
    const int64_t ext = 4;
    // The window reaches up to 4 mask samples past the rectangle, but not outside the mask buffer
    // and not further than the coarsest level's margin covers. With a margin of 8 and sc = 4 the
    // growth is 2 samples.
    const int64_t xl = std::max<int64_t>({r.left - ext, 0, r.left - coarse.be.rcMargin.left / sc});
    const int64_t yt = std::max<int64_t>({r.top - ext, 0, r.top - coarse.be.rcMargin.top / sc});
    const int64_t xr = std::min<int64_t>({r.right + ext, mask->i64Width, r.right + coarse.be.rcMargin.right / sc});
    const int64_t yb = std::min<int64_t>({r.bottom + ext, mask->i64Height, r.bottom + coarse.be.rcMargin.bottom / sc});
    for (int c = 0; c < ipb->i32Channels && rc == 0; ++c) {
      DM31_PB& pb = ipb->pPyramid[c];
      const int64_t* G = c ? p->chromaGain : p->lumaGain;
      const int64_t* S = c ? p->chromaStrength : p->lumaStrength;
      const int64_t* D = c ? p->chromaDetail : p->lumaDetail;
      const int64_t word = c ? p->chromaModes : p->lumaModes;
      const int ctop = pb.i32Levels - 1;
      // Coarse to fine is required: level l is rebuilt from level l + 1 after that one has been
      // filtered.
      for (int l = ctop; l >= 0 && rc == 0; --l) {
        // Modulo 2^64, like the strengths of a level far below 0.
        const int64_t keep = S[l] <= 255 ? static_cast<int64_t>(uint64_t{256} - static_cast<uint64_t>(S[l])) : 0;
        DM31_NLLEVEL req{keep, c, l, mode_byte(word, l), nullptr, {nullptr, nullptr}};
        // Pixels of this channel's level per mask sample. Comparing the channel's valid size with
        // luma's accounts for subsampling: at scale 8, chroma of half the width has 8 * 320 / 640
        // = 4 pixels at level 0 and 2 at level 1.
        map.i32RatioX = static_cast<int32_t>((scale * valid_w(pb.pGauss[0]) / std::max(lumaW, 1)) >> l);
        map.i32RatioY = static_cast<int32_t>((scale * valid_h(pb.pGauss[0]) / std::max(lumaH, 1)) >> l);
        // The weights are rebuilt per channel and level because the gain can differ between them.
        // With mode 0 the map is left as it was, and the filter call below still receives that
        // mode.
        if (req.u32Mode) {
          for (int64_t y = yt; y < yb; ++y)
            for (int64_t x = xl; x < xr; ++x) {
              // The block's image rectangle can end short of the mask rectangle (clipped to
              // the frame, columns rounded): stay inside the coarsest buffer.
              const int64_t lx = std::clamp<int64_t>((x - r.left) * sc, -coarse.be.rcMargin.left,
                                                     coarse.be.b.i32Width - coarse.be.rcMargin.left - 1);
              const int64_t ly = std::clamp<int64_t>((y - r.top) * sc, -coarse.be.rcMargin.top,
                                                     coarse.be.b.i32Height - coarse.be.rcMargin.top - 1);
              const int64_t v = L0[ly * coarse.be.b.i32Pitch + lx];
              // Mask, luma table and gain multiply together. A mask of 255 on luma 200 (table
              // value 64) at gain 256 gives 63, and at gain 1024 gives 255. On luma 0 (table value
              // 1) at gain 256 the result is 0, so the darkest skin gets no weight. Larger
              // products are cut to 255 before the byte store.
              const int64_t wgt = (int64_t{mask->pu8Data[y * mask->i64Pitch + x]} * DM31_NoiseStrengthTable[v] * G[l]) >> 16;
              map.pu8Data[(y - r.top + 4) * map.i32Pitch + (x - r.left + 4)] = static_cast<uint8_t>(std::min<int64_t>(wgt, 255));
            }
        }
        if (l < ctop) {
          DM31_CB& det = pb.pDetail[l];
          if (D[l] != 256)
            DM31ImgMulti(det.be.b.pu8Data, det.be.b.i32Pitch, det.be.b.u32Type, det.be.b.pu8Data, det.be.b.i32Pitch,
                         det.be.b.u32Type, det.be.b.i32Width, det.be.b.i32Height, D[l]);
          // Luma is synthesised first and filtered as a complete level, with the coarser result
          // passed along in the request. Chroma has just its detail band filtered, before
          // synthesis. The order within each branch decides which data the filter sees, so the two
          // cannot be merged.
          if (c == 0) {
            if ((rc = DM31CB_Synthesis(h, &pb.pGauss[l], &det, &pb.pGauss[l + 1])) != 0) break;
            req.pCoarser = &pb.pGauss[l + 1];
            rc = DM31Flt_Block(h, &pb.pGauss[l], &map, &req, &pb.pGauss[l]);
          } else {
            if ((rc = DM31Flt_Block(h, &det, &map, &req, &det)) != 0) break;
            rc = DM31CB_Synthesis(h, &pb.pGauss[l], &det, &pb.pGauss[l + 1]);
          }
        } else {
          rc = DM31Flt_Block(h, &pb.pGauss[l], &map, &req, &pb.pGauss[l]);
        }
      }
    }
  } while (false);
  DM31JMemFree(h, map.pu8Data);
  if (rc == 0) DM31IPB_UpdateBlock(ipb, dst, 0);
  DM31IPB_Release(h, ipb);
  DM31JMemFree(h, ipb);
  return rc;
}

// Setup and filter in one go, for callers that need no barrier between loading and storing. After
// a failed setup the record is released here if it exists; after a successful one it belongs to
// the filter.
int32_t DM31Flt_OneBlock(MHandle h, DM31_IMG* dst, const DM31_IMG* src, const DM31_MASK* mask, int64_t scale,
                         int64_t idx, const DM31_CLEANPARAM* p) {
  DM31_IPB* ipb = nullptr;
  int32_t rc = DM31CleanBlockSetup(h, src, mask, scale, idx, p, &ipb);
  if (rc != 0) {
    if (ipb) DM31IPB_Release(h, ipb), DM31JMemFree(h, ipb);
    return rc;
  }
  return DM31CleanBlockFilter(h, mask, scale, idx, p, ipb, dst);
}

// Whether a block of w x rows mask samples fits a pool of the budget: its memory estimate plus
// the pool's slack.
bool block_fits(const DM31_CLEANPARAM* p, const DM31_IMG* dst, int64_t scale, int64_t w, int64_t rows, int64_t budget) {
  const int64_t need = DM31EstimateCleanMemory(w * scale, rows * scale, p->levels, p->chromaLevels, scale, scale,
                                               p->lumaModes, p->chromaModes, dst->u32Format);
  return need + 32767 < budget;
}

// Walks the region from top to bottom on one thread and cuts it into bands as tall as the memory
// budget allows, each as wide as the skin in its rows. It stops at the first failing block, and
// bands already stored stay in dst.
int32_t DM31SkinClean_LineByLine(MHandle h, const DM31_IMG* src, const DM31_MASK* region, int64_t scale,
                                 const DM31_CLEANPARAM* p, DM31_IMG* dst) {
  const QVL_RECT& rc0 = region->rcValid;
  const int64_t budget = qdm::block_budget(int64_t{src->i32Width} * src->i32Height);
  // Finds the first and last skin column of a row, both inclusive. For a row without skin it
  // returns false, sets *l to -1 and leaves *r alone.
  auto row_span = [&](int64_t y, int64_t* l, int64_t* r) {
    const uint8_t* row = region->pu8Data + y * region->i64Pitch;
    *l = -1;
    for (int64_t x = rc0.left; x < rc0.right; ++x)
      if (row[x]) {
        if (*l < 0) *l = x;
        *r = x;
      }
    return *l >= 0;
  };
  int64_t y = rc0.top;
  while (y < rc0.bottom) {
    int64_t l = 0, r = 0;
    while (y < rc0.bottom && !row_span(y, &l, &r)) ++y;
    if (y >= rc0.bottom) return 0;
    const int64_t start = y;
    int64_t bl = l, br = r, last = y;
    if (block_fits(p, dst, scale, br - bl + 1, 1, budget)) {
      for (int64_t yy = y + 1; yy < rc0.bottom; ++yy) {
        int64_t a, b;
        // A row without skin does not end the band. It costs nothing unless a later skin row
        // joins, since the height tested is then yy - start + 1, gap included.
        if (!row_span(yy, &a, &b)) continue;
        const int64_t nl = std::min(bl, a), nr = std::max(br, b);
        if (!block_fits(p, dst, scale, nr - nl + 1, yy - start + 1, budget)) break;
        bl = nl, br = nr, last = yy;
      }
    }
    // bl, br and last are inclusive while rcValid is half-open, hence the + 1. A single leftover
    // row or column is taken in, to avoid a sliver of a block: with rc0.bottom = 20 and last = 18,
    // bottom goes from 19 to 20.
    int64_t bottom = last + 1, right = br + 1;
    if (last == start) bottom = rc0.bottom;
    else if (bottom + 1 >= rc0.bottom) bottom = rc0.bottom;
    if (bl == br) right = rc0.right;
    else if (right + 1 >= rc0.right) right = rc0.right;
    DM31_MASK blk = *region;
    blk.rcValid = QVL_RECT{static_cast<int32_t>(bl), static_cast<int32_t>(start), static_cast<int32_t>(right),
                           static_cast<int32_t>(bottom)};
    if (const int32_t e = DM31Flt_OneBlock(h, dst, src, &blk, scale, 0, p); e != 0) return e;
    y = bottom;
  }
  return 0;
}

}  // namespace qdm_soften

namespace {

int32_t DM31CleanBlockSetupTask(void* a) {
  auto* t = static_cast<DM31_CLEANTASK*>(a);
  t->result = DM31CleanBlockSetup(t->mem, t->src, &t->mask, t->scale, 0, t->param, &t->pyramid);
  return 0;
}
int32_t DM31CleanBlockFilterTask(void* a) {
  auto* t = static_cast<DM31_CLEANTASK*>(a);
  // No pyramid: the setup could not have its record, and its code stands, so that the strip is
  // cut again or the call fails instead of the strip being left unfiltered under success.
  if (!t->pyramid) return 0;
  if (t->result == 0) t->result = DM31CleanBlockFilter(t->mem, &t->mask, t->scale, 0, t->param, t->pyramid, t->dst);
  else DM31IPB_Release(t->mem, t->pyramid), DM31JMemFree(t->mem, t->pyramid);
  t->pyramid = nullptr;
  return 0;
}
int32_t DM31FltOneBlockTask(void* a) {
  auto* t = static_cast<DM31_CLEANTASK*>(a);
  t->result = DM31Flt_OneBlock(t->mem, t->dst, t->src, &t->mask, t->scale, 0, t->param);
  return 0;
}

int32_t DM31SkinClean_Parallel(QdmSkinCtx* ctx, const DM31_IMG* src, const DM31_MASK* region, int64_t scale,
                       const DM31_CLEANPARAM* p, DM31_IMG* dst) {
  const int N = DM31Thread_GetCounts();
  if (N < 1) return -1;
  MHandle h = ctx->hMemMgr;
  const int64_t budget = qdm::block_budget(int64_t{src->i32Width} * src->i32Height);
  DM31_CLEANTASK tasks[16] = {};
  void* args[16];
  MHandle pools[16] = {};
  auto* buffer = static_cast<uint8_t*>(MMemAlloc(h, static_cast<uint64_t>(N) * budget));
  if (!buffer) return DM31_ERR_MEMORY;
  // One slice of the buffer per strip, so workers do not compete for an allocator and a strip that
  // runs out of memory does not affect the others.
  for (int k = 0; k < N; ++k) pools[k] = MMemMgrCreate(buffer + k * budget, budget);
  const QVL_RECT& rc0 = region->rcValid;
  auto at = [&](int64_t x, int64_t y) { return region->pu8Data[y * region->i64Pitch + x]; };
  int64_t count = 0;
  for (int64_t y = rc0.top; y < rc0.bottom; ++y)
    for (int64_t x = rc0.left; x < rc0.right; ++x) count += at(x, y) != 0;
  // Rounded up, so that N strips are enough for the skin: 10 samples over 4 workers give 3 per
  // strip.
  const int64_t quota = (count + N - 1) / N;
  int n = 0;
  // Strips start on a multiple of 4 mask rows, and each end is rounded up to one and becomes the
  // next start. They therefore share no rows, even though the quota may be met in the middle of a
  // group of 4.
  int64_t start = rc0.top & ~int64_t{3};
  while (n < N && start < rc0.bottom) {
    int64_t y = start, got = 0, first = -1, last = -1;
    while (y < rc0.bottom && got < quota) {
      for (int64_t x = rc0.left; x < rc0.right; ++x)
        if (at(x, y)) {
          ++got;
          if (first < 0 || x < first) first = x;
          last = std::max(last, x);
        }
      ++y;
    }
    if (y - start <= 1 || y + 1 >= rc0.bottom) {
      for (int64_t yy = y; yy < rc0.bottom; ++yy)
        for (int64_t x = rc0.left; x < rc0.right; ++x)
          if (at(x, yy)) {
            if (first < 0 || x < first) first = x;
            last = std::max(last, x);
          }
      y = rc0.bottom;
    }
    const int64_t end = std::min<int64_t>((y + 3) & ~int64_t{3}, region->i64Height);
    if (end - start <= 1 || first < 0) break;
    DM31_CLEANTASK& t = tasks[n];
    t.mem = pools[n % N], t.src = src, t.dst = dst, t.scale = scale, t.param = p, t.mask = *region;
    t.mask.rcValid = QVL_RECT{static_cast<int32_t>(first & ~int64_t{3}), static_cast<int32_t>(start),
                              static_cast<int32_t>(last + 1), static_cast<int32_t>(end)};
    args[n] = &t;
    ++n;
    start = end;
  }
  const bool samePlanes = src->pu8Data == dst->pu8Data && src->ppu8Plane[0] == dst->ppu8Plane[0];
  DM31_THREAD* pool = ctx->pool;
  auto run = [&](int m) {
    // The combined task is left for separate images, where one strip's stores cannot change what
    // another loads. DM31CleanByMask has already replaced a partly overlapping source by a copy.
    if (m == N || p->whiteGain != 0 || samePlanes) {
      // Every load before any store, so no strip reads pixels another strip has written.
      DM31DoWork_Parallel(pool, DM31CleanBlockSetupTask, args, m);
      DM31DoWork_Parallel(pool, DM31CleanBlockFilterTask, args, m);
    } else {
      DM31DoWork_Parallel(pool, DM31FltOneBlockTask, args, m);
    }
  };
  int32_t rc = 0;
  if (n > 0) run(n);
  for (int k = 0; k < n && rc == 0; ++k)
    if (tasks[k].result != DM31_ERR_MEMORY) rc = static_cast<int32_t>(tasks[k].result);
  // The strips are cut by skin count, so a wide one can outgrow its pool. Such a strip
  // stored nothing; it is cut again into row bands that follow the memory estimate, run
  // in further batches, while the strips that fitted keep what they stored.
  DM31_CLEANTASK bands[16] = {};
  int m = 0;
  // Runs the collected bands and empties the list. The pools are created afresh over the same
  // slices, which is possible because the previous batch has finished and released its pyramids.
  // At most N bands are collected, so no two in a batch share a pool.
  auto flush = [&]() -> int32_t {
    for (int k = 0; k < N; ++k) pools[k] = MMemMgrCreate(buffer + k * budget, budget);
    for (int k = 0; k < m; ++k) bands[k].mem = pools[k % N];
    run(m);
    int32_t e = 0;
    for (int k = 0; k < m; ++k) {
      // A band the estimate cannot shrink below the budget runs here, as the one-thread
      // road runs its blocks.
      if (bands[k].result == DM31_ERR_MEMORY)
        bands[k].result = DM31Flt_OneBlock(h, dst, src, &bands[k].mask, scale, 0, p);
      if (e == 0) e = static_cast<int32_t>(bands[k].result);
    }
    m = 0;
    return e;
  };
  for (int k = 0; k < n && rc == 0; ++k) {
    if (tasks[k].result != DM31_ERR_MEMORY) continue;
    const QVL_RECT q = tasks[k].mask.rcValid;
    // Bands grow in steps of 4 rows while the estimate fits: for rows 0 to 10 the ends tried are
    // 4, 8 and 10. The first 4 rows are taken without asking, so the loop advances even when
    // nothing fits; flush handles the bands that then run out of memory.
    for (int64_t top = q.top; top < q.bottom && rc == 0;) {
      int64_t bottom = std::min<int64_t>(top + 4, q.bottom);
      while (bottom < q.bottom &&
             block_fits(p, dst, scale, int64_t{q.right} - q.left, std::min<int64_t>(bottom + 4, q.bottom) - top, budget))
        bottom = std::min<int64_t>(bottom + 4, q.bottom);
      DM31_CLEANTASK& t = bands[m];
      // The copy brings along the images, scale, parameters and column range; the pool in it is
      // stale and is replaced in flush.
      t = tasks[k];
      t.result = 0, t.pyramid = nullptr;
      t.mask.rcValid.top = static_cast<int32_t>(top), t.mask.rcValid.bottom = static_cast<int32_t>(bottom);
      args[m] = &t;
      top = bottom;
      if (++m == N) rc = flush();
    }
  }
  if (rc == 0 && m > 0) rc = flush();
  // The pools lie inside buffer, so they are destroyed before it is freed.
  for (int k = 0; k < N; ++k) MMemMgrDestroy(pools[k]);
  MMemFree(h, buffer);
  return rc;
}

}  // namespace

namespace {

int32_t clean_regions(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst);

}  // namespace

extern "C" {

int32_t DM31CleanByMask(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst) {
  if (!ctx || !src || !dst) return DM31_ERR_ARG;
  if (src->i32Width != dst->i32Width || src->i32Height != dst->i32Height) return DM31_ERR_SIZE;
  if (src->u32Format != dst->u32Format) return DM31_ERR_FORMAT;
  // With nothing to do, dst is left untouched, and this comes before the mask test so that a
  // context without a mask still succeeds.
  if (ctx->soften <= 0 && ctx->white <= 0 && ctx->black <= 0) return 0;
  if (!ctx->mask.pu8Data || ctx->scale < 1) return DM31_ERR_ARG;
  if (!qdm::image_has_planes(*src) || !qdm::image_has_planes(*dst)) return DM31_ERR_ARG;
  // Blocks, and strips on other workers, load source rows after others have been stored.
  if (qdm::overlaps_apart(*src, *dst))
    return qdm::on_copy(ctx->hMemMgr, *src, [&](const DM31_IMG* s) { return clean_regions(ctx, s, dst); });
  return clean_regions(ctx, src, dst);
}

}  // extern "C"

namespace {

int32_t clean_regions(QdmSkinCtx* ctx, const DM31_IMG* src, DM31_IMG* dst) {
  MHandle h = ctx->hMemMgr;
  DM31_MASK& cm = ctx->mask;
  DM31_MASK region{};
  if (const int32_t rc = DM31MaskCreate(h, &region, cm.i64Width + 1, cm.i64Height + 1); rc != 0) {
    DM31MaskRelease(h, &region);
    return rc;
  }
  // The buffer was made one column and one row larger than the context's mask. Hiding them here
  // leaves room for the replicated edge further down.
  region.i64Width -= 1, region.i64Height -= 1;
  DM31ClearMaskFlag(&cm);
  auto* p = static_cast<DM31_CLEANPARAM*>(MMemAlloc(h, sizeof(DM31_CLEANPARAM)));
  if (!p) {
    DM31MaskRelease(h, &region);
    return DM31_ERR_MEMORY;
  }
  const bool allSkin = (ctx->flags & QDM_FLAG_ALLSKIN) != 0;
  int64_t row = cm.rcValid.top;
  int32_t rc = 0;
  for (;;) {
    if (allSkin) {
      DM31MaskCpy(&cm, &region);
      region.rcValid = QVL_RECT{0, 0, static_cast<int32_t>(region.i64Width), static_cast<int32_t>(region.i64Height)};
    } else {
      // A region stack that cannot be had is a failure, not the end of the regions.
      if (qdm::catch_connected(h, &cm, &region, &row, nullptr, &rc) == 0) break;
      // One mask pixel is added around the region so that interpolated weights can fade out past
      // its edge, then the rectangle is clipped to the mask's own. An empty result moves on to the
      // next region.
      QVL_RECT& r = region.rcValid;
      r = QVL_RECT{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
      r = DM31RectIntersect(&r, &cm.rcValid);
      if (r.right <= r.left || r.bottom <= r.top) continue;
    }
    // A copy of the header over the same samples. Growing work leaves region's size as it was, so
    // the edge is not widened again for the next region.
    DM31_MASK work = region;
    // A region touching the right or bottom edge gets a replicated spare column / row.
    if (work.rcValid.right == work.i64Width) {
      ++work.rcValid.right, ++work.i64Width;
      for (int64_t y = 0; y < work.i64Height; ++y) work.pu8Data[y * work.i64Pitch + work.i64Width - 1] = work.pu8Data[y * work.i64Pitch + work.i64Width - 2];
    }
    // This follows the column step on purpose: the copied row then includes the spare column,
    // which fills the corner as well.
    if (work.rcValid.bottom == work.i64Height) {
      ++work.rcValid.bottom, ++work.i64Height;
      std::memcpy(work.pu8Data + (work.i64Height - 1) * work.i64Pitch, work.pu8Data + (work.i64Height - 2) * work.i64Pitch, work.i64Width);
    }
    const int64_t s = ctx->scale;
    const QVL_RECT& wr = work.rcValid;
    // The region's area in image pixels sets the pyramid depth: lv doubles until A / lv² is at
    // most 32768. For 1920 x 1080, 2073600 / 64 = 32400 stops at lv = 8, which makes 4 levels.
    // Small regions get 2 levels and the largest 6, the size of the parameter arrays.
    const int64_t A = std::min<int64_t>(int64_t{wr.right - wr.left} * s * (wr.bottom - wr.top) * s, cm.i64Width * cm.i64Height * s * s);
    int64_t lv = 2, levels = 2;
    while (A / (lv * lv) > 32768) lv *= 2;
    for (levels = 1; (int64_t{1} << (levels - 1)) < lv; ++levels) {}
    levels = std::min<int64_t>(levels, 6);
    std::memset(p, 0, sizeof *p);
    DM31SetDefaultCleanParam(&p->lumaGain[0], levels, ctx->soften, ctx->softenModel);
    p->levels = levels;
    // Both gains reach 256 well below these caps, and any negative gain leaves every pixel
    // as it is (as -1 does); capped, the products stay within 64 bits.
    p->whiteGain = std::min<int64_t>(256, std::clamp<int64_t>(ctx->white, -1, 134) * 96 / 50);
    // Level 100 gives 128 and 200 gives 256. A level of 0 gives gain 0, which makes the filter
    // skip the step.
    p->blackGain = std::min<int64_t>(256, std::clamp<int64_t>(ctx->black, -1, 201) * 128 / 100);
    if (ctx->softenModel & 0xF00) p->chromaLevels = levels;
    else p->chromaLevels = 0, p->chromaModes = 0;
    // With chroma switched off this goes down to -1. The code here treats it like 0: setup tests
    // for > 0, and the estimate's chroma loop does not run.
    if (src->u32Format & 0xE0000000u) p->chromaLevels -= 1;
    p->pool = 0;
    rc = ctx->multiThread ? DM31SkinClean_Parallel(ctx, src, &work, s, p, dst)
                          : DM31SkinClean_LineByLine(h, src, &work, s, p, dst);
    if (rc != 0 || allSkin) break;
  }
  if (!allSkin || rc == 0) DM31ClearMaskFlag(&cm);
  MMemFree(h, p);
  DM31MaskRelease(h, &region);
  return rc;
}

}  // namespace

extern "C" {

// The switch is shared by the whole process, whichever context is passed. The relaxed store makes
// the value itself atomic but orders no other memory.
int32_t QDM_EnableEdgeLineFix(QdmSkinCtx*, int64_t lOn) {
  g_bDM31EdgeLineFix.store(lOn, std::memory_order_relaxed);
  return 0;
}

int32_t QDM_SkinSoften(QdmSkinCtx* pCtx, const QDM_IMG* pSrc, QDM_IMG* pDst) {
  if (!pCtx) return DM31_ERR_ARG;
  DM31_IMG s, d;
  if (const int32_t rc = qdm::convert_pair(pSrc, pDst, &s, &d); rc != 0) return rc;
  // Sizes are rounded down to even, so an odd last column or row is not processed: a width of 641
  // becomes 640.
  s.i32Width &= ~1, s.i32Height &= ~1, d.i32Width &= ~1, d.i32Height &= ~1;
  // The mask has to be built before DM31CleanByMask can use it. Finding no seed counts as success
  // with dst unwritten, while other codes go back to the caller.
  int32_t rc = static_cast<int32_t>(QDM_SkinMaskDetect(pCtx, 0, nullptr, nullptr));
  if (rc == DM31_ERR_NOSEED) return 0;
  if (rc != 0) return rc;
  rc = DM31CleanByMask(pCtx, &s, &d);
  return rc == DM31_ERR_NOSEED ? 0 : rc;
}

}  // extern "C"
