// Graph-cut segmentation of a face crop: 4-connected pixel graph, colour-model terminal
// costs, one max flow, source side -> 255.
#include <atomic>
#include <cstring>

#include "matting/vmskd_internal.h"
#include "matting/vmskd_math.h"
#include "norvale/vmskd.h"

using namespace nce::vmskd;

namespace nce::vmskd {

namespace {

// Library-wide switch; nothing reads it. Atomic so that two threads matting at once are safe.
std::atomic<int64_t> g_foreground{0};

// Each pixel owns four consecutive int64 slots in its row, so the plane must be created 64 bits
// deep with 4 channels. fillLinks writes slot 1 for the link to the pixel below and slot 3 for the
// link to the right; addEdges reads the same two, so the numbering must change in both places.
int64_t* linkSlots(VmskdPlane* links, int64_t x, int64_t y) {
  return reinterpret_cast<int64_t*>(links->rows[y]) + 4 * x;
}

// Gives three components per pixel whatever the packing. In YUYV, four bytes hold Y0 U Y1 V for
// two pixels, so x = 5 reads group 2, takes Y from byte 2 and shares U and V with x = 4. Other
// formats are read as three interleaved bytes.
void colourAt(const VmskdImage* img, int64_t x, int64_t y, int64_t c[3]) {
  const uint8_t* row = img->plane[0] + y * img->pitch[0];
  if (img->format == VMSKD_FMT_YUYV) {
    const uint8_t* q = row + 4 * (x / 2);
    // The last pixel of an odd width has no V in its row; it reads as 0, as the library's own
    // images hold there.
    const bool lonePixel = (x & 1) == 0 && x + 1 >= img->width;
    c[0] = q[(x & 1) * 2], c[1] = q[1], c[2] = lonePixel ? 0 : q[3];
  } else {
    c[0] = row[3 * x], c[1] = row[3 * x + 1], c[2] = row[3 * x + 2];
  }
}

// Valid for YUYV only: luma sits on every second byte, hence 2 * x.
int64_t lumaAt(const VmskdImage* img, int64_t x, int64_t y) { return img->plane[0][y * img->pitch[0] + 2 * x]; }

// Squared colour distance, 0 for equal pixels and at most 3 * 255 * 255, so it needs no overflow
// care in 64 bits.
int64_t diff3(const VmskdImage* img, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  int64_t a[3], b[3];
  colourAt(img, x0, y0, a);
  colourAt(img, x1, y1, b);
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// Link weights; band == nullptr means every pixel (image cut).
void fillLinks(const VmskdImage* img, const VmskdPlane* band, VmskdPlane* links, bool imageCut) {
  const int64_t W = img->width, H = img->height;
  const bool yuyv = img->format == VMSKD_FMT_YUYV;
  // The constants are 450, 2250, 50 and 150 times 65536, which puts link weights on the same
  // 16-bit fixed-point scale as the terminal costs shifted left by 16. Changing one scale without
  // the other shifts the balance between smoothness and colour evidence.
  const int64_t k = imageCut ? (yuyv ? 29491200 : 147456000) : (yuyv ? 3276800 : 9830400);
  const bool everyPixel = imageCut && !yuyv;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) {
      // Only the BGR and YUV image cut visits the last row and column; in the other cases both of
      // their slots are left unwritten here.
      if (!everyPixel && (x >= W - 1 || y >= H - 1)) continue;
      // Only the pixel that owns the link is tested. Whether its neighbour is also in the band is
      // settled in addEdges, through the neighbour's index.
      if (band && band->rows[y][x] != 128) continue;
      int64_t* s = linkSlots(links, x, y);
      if (y < H - 1) {
        // YUYV compares luma alone, since the two pixels of a group share their chroma and would
        // show no difference there.
        const int64_t d = yuyv ? (lumaAt(img, x, y) - lumaAt(img, x, y + 1)) * (lumaAt(img, x, y) - lumaAt(img, x, y + 1))
                               : diff3(img, x, y, x, y + 1);
        // The + 1 avoids a division by zero for equal pixels and gives them the strongest link, k
        // itself. In a YUYV band cut, a luma step of 10 gives d = 100 and 3276800 / 101 = 32443,
        // about a hundredth of the flat-area weight, so the cut prefers to run along edges.
        s[1] = k / (d + 1);
      }
      if (x < W - 1) {
        const int64_t d = yuyv ? (lumaAt(img, x, y) - lumaAt(img, x + 1, y)) * (lumaAt(img, x, y) - lumaAt(img, x + 1, y))
                               : diff3(img, x, y, x + 1, y);
        s[3] = k / (d + 1);
      }
    }
}

// Turns the stored weights into graph edges. The index plane must be complete before this runs,
// because each pixel looks up the node of the row below. Each neighbouring pair is added once,
// from its upper or left pixel, with equal capacity in both directions.
void addEdges(Fgraph* g, const VmskdPlane* index, VmskdPlane* links, int64_t W, int64_t H) {
  for (int64_t y = 0; y < H; ++y) {
    const auto* idx = reinterpret_cast<const int32_t*>(index->rows[y]);
    for (int64_t x = 0; x < W; ++x) {
      const int32_t i = idx[x];
      // A negative index marks a pixel outside the band, which has no node; links that touch it
      // are dropped here and by the j tests below.
      if (i < 0) continue;
      const int64_t* s = linkSlots(links, x, y);
      if (y < H - 1) {
        const int32_t j = reinterpret_cast<const int32_t*>(index->rows[y + 1])[x];
        if (j >= 0) qfvideomskd_Add_Edge(g, i, j, s[1], s[1]);
      }
      if (x < W - 1) {
        const int32_t j = idx[x + 1];
        if (j >= 0) qfvideomskd_Add_Edge(g, i, j, s[3], s[3]);
      }
    }
  }
}

// Frees the graph on every return path. It is declared before the allocation call, so a failed
// allocation is also followed by the free, on a record that started zeroed.
struct GraphGuard {
  MHandle h;
  Fgraph g{};
  ~GraphGuard() { qfvideomskd_Free_Fgraph(h, &g); }
};

// Releases the counts on every return path. The bins start at 0, which qfvideomskd_HistCreate
// rejects, so they must be set before the record is used.
struct Hist3Guard {
  MHandle h;
  VmskdHist3 hist{};
  ~Hist3Guard() { qfvideomskd_HistRelease(h, &hist); }
};

// Trilinear foreground (mask 255) and background (mask 0) histograms of a BGR or YUYV crop, in
// records whose bins the caller has set; each total field takes its record's peak. The caller
// releases the counts, also on failure.
int32_t _CreateFgBgHist(MHandle h, const VmskdImage* crop, const VmskdPlane* mask, VmskdHist3* fg, VmskdHist3* bg) {
  if (!crop || !mask || !fg || !bg) return VMSKD_ERR_NULL;
  const bool yuyv = crop->format == VMSKD_FMT_YUYV;
  if (!yuyv && crop->format != VMSKD_FMT_BGR) return VMSKD_ERR_VALUE;
  int32_t rc;
  // If the second creation fails, the first record keeps its array, which is why the callers hold
  // both records in a Hist3Guard.
  if ((rc = qfvideomskd_HistCreate(h, fg)) != VMSKD_OK || (rc = qfvideomskd_HistCreate(h, bg)) != VMSKD_OK) return rc;
  rc = yuyv ? qfvideomskd_Hist_YUYV_TriLinear(crop, mask, 255, 0, fg, bg)
            : qfvideomskd_Histo_BGR_TriLinear(crop, mask, 255, 0, fg, bg);
  // Whatever the voting call reports, the caller sees a single error code.
  return rc == VMSKD_OK ? VMSKD_OK : VMSKD_ERR_VALUE;
}

// Band cuts: 255 where the trimap is 255 and on band pixels whose node stayed on the source
// side; 0 everywhere else.
int32_t _CutToMask(const Fgraph* g, const VmskdPlane* trimap, const VmskdPlane* index, VmskdPlane* out) {
  // The index must come from the same trimap: a 128 pixel needs a node number there. All planes
  // are walked with the size of out, so the callers check or create them with equal dimensions.
  if (!g || !trimap || !index || !out) return VMSKD_ERR_NULL;
  for (int64_t y = 0; y < out->height; ++y) {
    const auto* idx = reinterpret_cast<const int32_t*>(index->rows[y]);
    for (int64_t x = 0; x < out->width; ++x) {
      const uint8_t t = trimap->rows[y][x];
      // The test for 128 comes first so that NodeInSink is not asked about the -1 stored for
      // pixels outside the band.
      out->rows[y][x] = (t == 255 || (t == 128 && !qfvideomskd_NodeInSink(g, idx[x]))) ? 255 : 0;
    }
  }
  return VMSKD_OK;
}

// Nodes, terminal capacities and edges of the band refinement cut of a YUYV crop: the colour
// models are the mask's Gaussian and its 4 x 16 x 16 trilinear histograms, and pixels next to
// the mask's face side get a source bonus away from the borders.
int32_t _Init_Graph_Iter(MHandle h, const VmskdImage* crop, VmskdPlane* links, const VmskdPlane* mask,
                         const VmskdPlane* trimap, VmskdPlane* index, Fgraph* g) {
  if (!crop || !links || !mask || !trimap || !index || !g) return VMSKD_ERR_NULL;
  if (crop->format != VMSKD_FMT_YUYV) return VMSKD_ERR_FORMAT;
  const int64_t W = crop->width, H = crop->height;
  int32_t rc;
  // The Gaussian supplies a mean and a variance per component, taken from the mask rather than
  // from the trimap.
  VmskdGauss G{};
  if ((rc = qfvideomskd_Regn_Gauss(crop, mask, &G)) != VMSKD_OK) return rc;
  Hist3Guard fh{h}, bh{h};
  fh.hist.bins0 = bh.hist.bins0 = 4;
  fh.hist.bins1 = bh.hist.bins1 = fh.hist.bins2 = bh.hist.bins2 = 16;
  if ((rc = _CreateFgBgHist(h, crop, mask, &fh.hist, &bh.hist)) != VMSKD_OK) return rc;
  // After trilinear voting, total is the largest bin, not a pixel count, so count / P lies between
  // 0 and 1.
  const int64_t P = fh.hist.total;
  if (P == 0) return VMSKD_ERR_ZERO_SCALE;  // no face colour to divide by
  // 335544320 is 20 << 24, so count * K spans about 0 to 20 once shifted down by 24. The r factors
  // are inverse variances in 16-bit fixed point; the + 1 keeps a flat region from dividing by
  // zero, and a variance of 99 gives 65536 / 100 = 655.
  const int64_t K = 335544320 / P, r0 = 65536 / (G.var0 + 1), r1 = 65536 / (G.var1 + 1), r2 = 65536 / (G.var2 + 1);
  const float llogP = LLOG(P);
  const int64_t pairEnd = W & ~int64_t{1};
  auto face = [&](int64_t x, int64_t y) { return mask->rows[y][x] == 255; };
  for (int64_t y = 0; y < H; ++y) {
    auto* idx = reinterpret_cast<int32_t*>(index->rows[y]);
    for (int64_t x = 0; x < W; ++x) {
      if (trimap->rows[y][x] != 128) {
        idx[x] = -1;
        continue;
      }
      // The node is added before the odd-column test, so a pixel in that column still takes part
      // in the cut through its links, with no terminal costs of its own.
      idx[x] = qfvideomskd_Add_Node(g);
      if (x >= pairEnd) continue;  // an odd last column has no chroma pair
      int64_t c[3];
      colourAt(crop, x, y, c);
      // Squared distance from the mean, divided by the variance, in 16-bit fixed point. A first
      // component 20 off the mean with r0 = 655, the others on it, gives 400 * 655 = 262000, so D
      // >> 16 is 3.
      const int64_t D = (c[0] - G.mean0) * (c[0] - G.mean0) * r0 + (c[1] - G.mean1) * (c[1] - G.mean1) * r1 +
                        (c[2] - G.mean2) * (c[2] - G.mean2) * r2;
      // Must match the bin layout set above. Y 200, U 100, V 150 fall in bins 3, 6 and 9, giving
      // (3 * 16 + 6) * 16 + 9 = 873.
      const int64_t count = fh.hist.counts[(((c[0] * 4) >> 8) * 16 + ((c[1] * 16) >> 8)) * 16 + ((c[2] * 16) >> 8)];
      // An empty bin takes the fixed cost 15, which also keeps LLOG from being called with 0.
      const int64_t nlp = count == 0 ? 15 : static_cast<int64_t>(llogP - LLOG(count) + 0.5f);
      // 167772160 is 10 << 24, so closeness to the mean adds up to 10 and the histogram up to 20.
      // With P = 1024, D = 0 and count = P the sum is exactly 30; with D >> 16 = 3 and an empty
      // bin it is 2.
      int64_t source = (167772160 / ((D >> 16) + 1) + count * K) >> 24;
      // The margins also keep the x - 1, y - 1 and y + 1 mask reads below inside the plane.
      const bool inner = y > 0 && y < H - 1 && x >= 2 && x < pairEnd - 2;
      if (inner && (face(x, y) || face(x - 1, y) || face(x, y - 1) || face(x, y + 1))) source += 50;
      // The factors are about 0.2 and 0.8 of 65536, so the histogram term outweighs the distance.
      // D >> 17 = 10 with nlp = 15 gives 917490 >> 16 = 13. The final shift returns the cost to
      // the scale used for source.
      const int64_t sink = (((D >> 17) * 13107 + nlp * 52428) >> 16) << 16;
      if ((rc = qfvideomskd_Set_t_Weight(g, idx[x], source << 16, sink)) != VMSKD_OK) return rc;
    }
  }
  // Has to wait until the loop above has given every band pixel its node, since links reach into
  // the next row.
  addEdges(g, index, links, W, H);
  return VMSKD_OK;
}

}  // namespace

}  // namespace nce::vmskd

extern "C" {

// Relaxed order is enough, as the flag publishes no other data.
void qfvideomskd_Set_Foreground(int64_t flag) { g_foreground.store(flag, std::memory_order_relaxed); }

// Cuts the whole crop, with one node per pixel. The prior steers the terminal costs: 0 favours
// background, 255 favours foreground, and other values lean on the colour models. The output is
// written only after the flow succeeds, so a failed call leaves it untouched.
int32_t qfvideomskd_Grabcuts_Img(MHandle h, const VmskdImage* crop, const VmskdPlane* prior, VmskdPlane* out) {
  if (!crop || !prior || !out || !crop->plane[0]) return VMSKD_ERR_NULL;
  const int64_t W = crop->width, H = crop->height;
  if (prior->width != W || prior->height != H || out->width != W || out->height != H) return VMSKD_ERR_VALUE;
  if (crop->format != VMSKD_FMT_BGR && crop->format != VMSKD_FMT_YUV && crop->format != VMSKD_FMT_YUYV)
    return VMSKD_ERR_FORMAT;
  // The node limit is checked before anything of graph size is allocated.
  if (W * H + 10 > VMSKD_MAX_GRAPH_NODES) return VMSKD_ERR_GRAPH_SIZE;
  PlanePtr index(h, W, H, 32, 1), links(h, W, H, 64, 4);
  if (!index || !links) return VMSKD_ERR_MEMORY;
  fillLinks(crop, nullptr, links.get(), true);
  GraphGuard gg{h};
  int32_t rc = qfvideomskd_Alloc_Fgraph(h, &gg.g, W * H + 10, 4 * W * H);
  if (rc != VMSKD_OK) return rc;
  PlanePtr fgMask(h, W, H, 8, 1);
  if (!fgMask) return VMSKD_ERR_MEMORY;
  // Only a prior of exactly 255 trains the face model; every other value counts as background for
  // it.
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) fgMask->rows[y][x] = prior->rows[y][x] == 255 ? 255 : 0;
  VmskdGauss G{};
  rc = qfvideomskd_Regn_Gauss(crop, fgMask.get(), &G);
  if (rc != VMSKD_OK) return rc;
  const int64_t r0 = 65536 / (G.var0 + 1), r1 = 65536 / (G.var1 + 1), r2 = 65536 / (G.var2 + 1);
  // Every pixel gets a node here, so later loops need no test for a negative index.
  for (int64_t y = 0; y < H; ++y) {
    auto* idx = reinterpret_cast<int32_t*>(index->rows[y]);
    for (int64_t x = 0; x < W; ++x) idx[x] = qfvideomskd_Add_Node(&gg.g);
  }
  const bool yuyv = crop->format == VMSKD_FMT_YUYV;
  // A YUV crop has no histogram layout here: -4002.
  Hist3Guard fh{h}, bh{h};
  // These bins must be set before the histograms are created, and the index computed in the cost
  // loop reads them back.
  fh.hist.bins0 = bh.hist.bins0 = yuyv ? 4 : 16;
  fh.hist.bins1 = bh.hist.bins1 = 16;
  fh.hist.bins2 = bh.hist.bins2 = 16;
  if ((rc = _CreateFgBgHist(h, crop, fgMask.get(), &fh.hist, &bh.hist)) != VMSKD_OK) return rc;
  const int64_t P = fh.hist.total;
  int64_t K;
  // With no foreground votes a YUYV crop is refused, while a BGR crop goes on with K = 0 and is
  // judged by the Gaussian alone. BGR's 10 << 24 also caps its histogram share at about 10, half
  // of the YUYV share.
  if (yuyv) {
    if (P == 0) return VMSKD_ERR_ZERO_SCALE;
    K = 335544320 / P;
  } else {
    K = P == 0 ? 0 : 167772160 / P;
  }
  const float llogP = LLOG(P);
  const int64_t b0 = fh.hist.bins0, b1 = fh.hist.bins1, b2 = fh.hist.bins2;
  // In YUYV crops the pixels go in pairs, so an odd last column gets no terminal costs.
  const int64_t xEnd = yuyv ? (W & ~int64_t{1}) : W;
  for (int64_t y = 0; y < H; ++y) {
    const auto* idx = reinterpret_cast<const int32_t*>(index->rows[y]);
    for (int64_t x = 0; x < xEnd; ++x) {
      int64_t c[3];
      colourAt(crop, x, y, c);
      const int64_t p = prior->rows[y][x];
      const int64_t D = (c[0] - G.mean0) * (c[0] - G.mean0) * r0 + (c[1] - G.mean1) * (c[1] - G.mean1) * r1 +
                        (c[2] - G.mean2) * (c[2] - G.mean2) * r2;
      const int64_t count = fh.hist.counts[(((c[0] * b0) >> 8) * b1 + ((c[1] * b1) >> 8)) * b2 + ((c[2] * b2) >> 8)];
      const int64_t nlp = count == 0 ? 15 : static_cast<int64_t>(llogP - LLOG(count) + 0.5f);
      int64_t sink = ((D >> 17) * 13107 + nlp * 52428) >> 16, source = 0;
      // A prior of 0 leaves source at 0 and adds 50 to sink. A prior of 255 adds 100 to the
      // modelled source cost. In YUYV a prior of 100 loses its source cost but, unlike 0, gets no
      // extra sink cost.
      if (p == 0) {
        sink += 50;
      } else {
        source = (167772160 / ((D >> 16) + 1) + count * K) >> 24;
        if (p == 255) source += 100;
        else if (p == 100 && yuyv) source = 0;
      }
      qfvideomskd_Set_t_Weight(&gg.g, idx[x], source << 16, sink << 16);
    }
  }
  addEdges(&gg.g, index.get(), links.get(), W, H);
  rc = qfvideomskd_MaxFlow(h, &gg.g);
  if (rc != VMSKD_OK) return rc;
  for (int64_t y = 0; y < H; ++y) {
    const auto* idx = reinterpret_cast<const int32_t*>(index->rows[y]);
    for (int64_t x = 0; x < W; ++x) out->rows[y][x] = qfvideomskd_NodeInSink(&gg.g, idx[x]) ? 0 : 255;
  }
  return VMSKD_OK;
}

// Cuts only the 128 band of a trimap supplied by the caller, using ready-made histograms in place
// of a Gaussian. Pixels outside the band keep their trimap decision.
int32_t qfvideomskd_Grabcuts_video(MHandle h, const VmskdImage* crop, const VmskdPlane* trimap, const VmskdHist2* hist,
                                   VmskdPlane* out) {
  if (!crop || !trimap || !hist || !out || !crop->plane[0]) return VMSKD_ERR_NULL;
  const int64_t W = crop->width, H = crop->height;
  if (trimap->width != W || trimap->height != H || out->width != W || out->height != H) return VMSKD_ERR_VALUE;
  const bool yuyv = crop->format == VMSKD_FMT_YUYV;
  if (!yuyv && crop->format != VMSKD_FMT_BGR && crop->format != VMSKD_FMT_YUV) return VMSKD_ERR_FORMAT;
  if (!hist->fgCounts || !hist->bgCounts) return VMSKD_ERR_NULL;
  // The YUYV bin layout is fixed at 32 per component; other bin counts would index past it.
  const int64_t n = hist->bins;
  // With n at most 256, (c * n) >> 8 stays below n, so the bin index stays within n * n * n cells.
  if (yuyv ? n != 32 : (n < 1 || n > 256)) return VMSKD_ERR_VALUE;
  PlanePtr index(h, W, H, 32, 1), links(h, W, H, 64, 4);
  if (!index || !links) return VMSKD_ERR_MEMORY;
  int64_t nb = 0;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) nb += trimap->rows[y][x] == 128;
  // The graph is sized by the band, not the crop, so a large crop with a thin band can still fit
  // the node limit.
  if (nb + 50 > VMSKD_MAX_GRAPH_NODES) return VMSKD_ERR_GRAPH_SIZE;
  fillLinks(crop, trimap, links.get(), false);
  GraphGuard gg{h};
  int32_t rc = qfvideomskd_Alloc_Fgraph(h, &gg.g, nb + 50, 4 * nb + 50);
  if (rc != VMSKD_OK) return rc;
  const float llogTf = LLOG(hist->fgTotal), llogTb = LLOG(hist->bgTotal);
  for (int64_t y = 0; y < H; ++y) {
    auto* idx = reinterpret_cast<int32_t*>(index->rows[y]);
    for (int64_t x = 0; x < W; ++x) {
      if (trimap->rows[y][x] != 128) {
        idx[x] = -1;
        continue;
      }
      idx[x] = qfvideomskd_Add_Node(&gg.g);
      int64_t c[3];
      colourAt(crop, x, y, c);
      // Both forms agree for 32 bins: Y 200, U 100, V 150 give 25, 12 and 18, so the bin is 25 *
      // 1024 + 12 * 32 + 18 = 26002.
      const int64_t bin = yuyv ? (c[0] >> 3) * 1024 + (c[1] >> 3) * 32 + (c[2] >> 3)
                               : ((c[0] * n) >> 8) * n * n + ((c[1] * n) >> 8) * n + ((c[2] * n) >> 8);
      const int64_t cf = hist->fgCounts[bin], cb = hist->bgCounts[bin];
      // The costs are crossed on purpose: a colour rare in the background gets a large source cost
      // and is pulled to the foreground, and one rare in the foreground is pulled to the sink. A
      // colour unseen in both classes gets 15 on each side, leaving its links to decide.
      const int64_t source = cb == 0 ? 15 : static_cast<int64_t>(llogTb - LLOG(cb) + 0.5f);
      const int64_t sink = cf == 0 ? 15 : static_cast<int64_t>(llogTf - LLOG(cf) + 0.5f);
      rc = qfvideomskd_Set_t_Weight(&gg.g, idx[x], source << 16, sink << 16);
      if (rc != VMSKD_OK) return rc;
    }
  }
  addEdges(&gg.g, index.get(), links.get(), W, H);
  rc = qfvideomskd_MaxFlow(h, &gg.g);
  if (rc != VMSKD_OK) return rc;
  return _CutToMask(&gg.g, trimap, index.get(), out);
}

// Refines an existing mask by cutting again only in a band around its edge. The mask is last read
// while the graph is built, and out is written afterwards from the private trimap, so both may be
// the same plane.
int32_t qfvideomskd_Grabcuts_Iter(MHandle h, const VmskdImage* crop, const VmskdPlane* mask, VmskdPlane* out) {
  if (!crop || !mask || !out || !crop->plane[0] || !mask->data || !out->data) return VMSKD_ERR_NULL;
  const int64_t W = crop->width, H = crop->height;
  if (mask->width != W || mask->height != H || out->width != W || out->height != H) return VMSKD_ERR_VALUE;
  if (crop->format != VMSKD_FMT_YUYV) return VMSKD_ERR_FORMAT;
  // Trimap: the mask with a band of 128 around its edge.
  PlanePtr trimap(h, W, H, 8, 1), index(h, W, H, 32, 1), links(h, W, H, 64, 4);
  if (!trimap || !index || !links) return VMSKD_ERR_MEMORY;
  // Copied row by row because the two planes may have different row strides; the band is then
  // drawn on the copy, leaving the caller's mask intact.
  for (int64_t y = 0; y < H; ++y) std::memcpy(trimap->rows[y], mask->rows[y], static_cast<size_t>(W));
  // The band grows with the crop: 300 x 450 gives 750 / 75 = 10, while 100 x 100 gives 2 and is
  // raised to 3.
  const int64_t bw = clampRange((mask->width + mask->height) / 75, 3, 12);
  int32_t rc = qfvideomskd_GetBandRgn(h, trimap.get(), bw);
  if (rc != VMSKD_OK) return rc;
  // Counted after the band is drawn, since that step decides which pixels become nodes.
  int64_t nb = 0;
  for (int64_t y = 0; y < H; ++y)
    for (int64_t x = 0; x < W; ++x) nb += trimap->rows[y][x] == 128;
  if (nb + 50 > VMSKD_MAX_GRAPH_NODES) return VMSKD_ERR_GRAPH_SIZE;
  fillLinks(crop, trimap.get(), links.get(), false);
  GraphGuard gg{h};
  if ((rc = qfvideomskd_Alloc_Fgraph(h, &gg.g, nb + 50, 4 * nb + 50)) != VMSKD_OK) return rc;
  if ((rc = _Init_Graph_Iter(h, crop, links.get(), mask, trimap.get(), index.get(), &gg.g)) != VMSKD_OK) return rc;
  if ((rc = qfvideomskd_MaxFlow(h, &gg.g)) != VMSKD_OK) return rc;
  return _CutToMask(&gg.g, trimap.get(), index.get(), out);
}

}  // extern "C"
