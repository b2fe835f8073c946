// libFuzzer target of the reshaping calls of knt.h: KNT_Init / SetIntensity / Transform / UnInit on
// frames of every layout they take, with outlines of 4, 16 or 95 points per face (plausible, turned,
// tiny, huge, collinear or wild), the per-face region calls, and the blur, polygon, light-table,
// resize, fixed-point and view tools. Each plane is its own allocation, so the sanitizers see its
// exact end; an optional caller pool must be whole again after UnInit.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "norvale/knt.h"
#include "norvale/mmem.h"
#include "tools/imageio/image_io.h"

#ifndef NCE_TEST_DATA_DIR
#error "NCE_TEST_DATA_DIR must name the folder of the test photos"
#endif

namespace {

// Every broken check ends here: abort() turns it into a crash that libFuzzer stores with its
// input. The two numbers mean whatever the calling check passes, often a return code or a position
// packed into one value.
[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
  fprintf(stderr, "check failed: %s (%ld, %ld)\n", what, a, b);
  abort();
}

// Loaded on first use and kept for the life of the process, so the returned reference stays valid.
// Frame::make() calls this for all kinds of content, so an unreadable photo aborts the run at the
// first frame built, even a constant one.
const nce::imageio::RgbImage& photo() {
  static nce::imageio::RgbImage img = [] {
    nce::imageio::RgbImage i;
    std::string err;
    const std::string path = std::string(NCE_TEST_DATA_DIR) + "/astronaut.png";
    if (!nce::imageio::read_image(path, &i, &err)) {
      fprintf(stderr, "cannot read %s: %s\n", path.c_str(), err.c_str());
      abort();
    }
    return i;
  }();
  return img;
}

// pick_geometry() indexes this table with 0 to 7. The three predicates below split it without
// overlap, and Frame::make() treats whatever is neither packed nor planar as semi-planar, so a new
// format must be added to one of them as well.
const uint32_t kFormats[] = {QSVL_FMT_YUYV,    QSVL_FMT_Y1VY0U, QSVL_FMT_I420, QSVL_FMT_I420_SWAPPED,
                             QSVL_FMT_YUV422H, QSVL_FMT_NV12,   QSVL_FMT_NV21, QSVL_FMT_YUV422LP};

bool planar(uint32_t f) { return f == QSVL_FMT_I420 || f == QSVL_FMT_YUV422H || f == QSVL_FMT_I420_SWAPPED; }
bool semi(uint32_t f) { return f == QSVL_FMT_NV12 || f == QSVL_FMT_NV21 || f == QSVL_FMT_YUV422LP; }
bool packed(uint32_t f) { return f == QSVL_FMT_YUYV || f == QSVL_FMT_Y1VY0U; }

// One frame in its own plane buffers, each exactly as large as its pitch and rows need.
struct Frame {
  QSVL_OFFSCREEN img{};
  std::vector<uint8_t> p[3];
  int64_t rowBytes[3] = {0, 0, 0};
  int64_t rows[3] = {0, 0, 0};
  int nplanes = 0;

  // Works out the bytes per row and the rows of each plane, allocates them and fills them. Chroma
  // sizes round up: a 5x3 I420 frame has a 5x3 luma plane and two chroma planes of 3x2. Padding
  // widens the pitch but is not counted in rowBytes, so comparisons can skip it.
  void make(uint32_t f, int w, int h, const int pad[3], int content, uint8_t c0, uint8_t c1, uint8_t c2) {
    img = QSVL_OFFSCREEN{};
    img.u32PixelArrayFormat = f;
    img.i32Width = w;
    img.i32Height = h;
    const int64_t cw = (w + 1) / 2;
    if (packed(f)) {
      nplanes = 1;
      rowBytes[0] = 4 * cw;
      rows[0] = h;
    } else if (planar(f)) {
      nplanes = 3;
      rowBytes[0] = w;
      rows[0] = h;
      rowBytes[1] = rowBytes[2] = cw;
      rows[1] = rows[2] = f == QSVL_FMT_YUV422H ? h : (h + 1) / 2;
    } else {
      nplanes = 2;
      rowBytes[0] = w;
      rows[0] = h;
      rowBytes[1] = 2 * cw;
      rows[1] = f == QSVL_FMT_YUV422LP ? h : (h + 1) / 2;
    }
    for (int i = 0; i < 3; ++i) {
      // Drops the old contents and asks for their block to be released, so a frame that is made
      // again does not keep spare capacity in which an overrun could go unseen.
      p[i].clear();
      p[i].shrink_to_fit();
    }
    const auto& ph = photo();
    for (int i = 0; i < nplanes; ++i) {
      const int64_t pitch = rowBytes[i] + pad[i];
      img.pi32Pitch[i] = static_cast<int32_t>(pitch);
      // The last row carries no padding, so the buffer stops right after its last pixel. With 3
      // rows of 5 bytes and a pad of 4 the pitch is 9 and n is 2 * 9 + 5 = 23, not 27. One byte is
      // allocated even for an empty plane.
      const int64_t n = rows[i] > 0 ? (rows[i] - 1) * pitch + rowBytes[i] : 0;
      p[i].assign(static_cast<size_t>(std::max<int64_t>(n, 1)), 0);
      for (int64_t r = 0; r < rows[i]; ++r)
        for (int64_t b = 0; b < rowBytes[i]; ++b) {
          uint8_t v;
          if (content == 0) {
            // constant: luma c0, U c1, V c2
            const bool uFirst = f == QSVL_FMT_YUYV;
            // Even bytes are luma. Of the odd ones, bytes 1, 5, 9 hold the first chroma sample and
            // bytes 3, 7, 11 the second: YUYV gets c1 at byte 1 and c2 at byte 3, and Y1VY0U gets
            // them the other way round.
            if (packed(f)) v = (b & 1) == 0 ? c0 : ((b & 3) == 1) == uFirst ? c1 : c2;
            else if (i == 0) v = c0;
            else if (planar(f)) v = i == 1 ? c1 : c2;
            else v = (b & 1) ? c2 : c1;
          } else if (content == 1) {
            // the photo, nearest-scaled onto the frame
            const int64_t x = std::min<int64_t>(ph.width - 1, (b * ph.width) / std::max<int64_t>(rowBytes[i], 1));
            const int64_t y = std::min<int64_t>(ph.height - 1, (r * ph.height) / std::max<int64_t>(rows[i], 1));
            // No colour conversion takes place. The channel is picked by plane and byte number,
            // which gives photo-like texture in all planes, not a correct YUV picture.
            v = ph.pixel(static_cast<int>(x), static_cast<int>(y))[(i + b) % 3];
          } else {
            // A pattern fixed by row, byte and c0 alone; c1, c2 and the plane number play no part.
            // Destinations are prefilled with it so that bytes left unwritten tend to show up in
            // the comparisons.
            v = static_cast<uint8_t>((r * 31 + b * 17 + c0 * (b ^ r)) & 0xff);
          }
          p[i][static_cast<size_t>(r * pitch + b)] = v;
        }
      img.ppu8Plane[i] = p[i].data();
    }
  }
  // Compares the visible bytes of each row and ignores padding. Each side is walked with its own
  // pitch, so frames with different pads can be compared, but both must have the same format and
  // size.
  bool same_bytes(const Frame& o) const {
    for (int i = 0; i < nplanes; ++i) {
      const int64_t pitch = img.pi32Pitch[i];
      for (int64_t r = 0; r < rows[i]; ++r)
        if (std::memcmp(p[i].data() + r * pitch, o.p[i].data() + r * o.img.pi32Pitch[i], rowBytes[i]) != 0)
          return false;
    }
    return true;
  }
};

struct FP { double x, y; };

// Canonical upright outlines (unit face width, centre at 0,0).
void base95(std::vector<FP>& v) {
  v.assign(95, FP{0, 0});
  // Spreads 95 points over an ellipse first, then the lines below overwrite the indices that need
  // a definite place. The points shared with base16() and base4() have equal coordinates: index 39
  // here is index 0 in both of the others, at (-0.30, -0.10).
  for (int i = 0; i < 95; ++i) {
    const double a = 2 * M_PI * i / 95.0;
    v[i] = FP{0.45 * std::cos(a), 0.55 * std::sin(a)};
  }
  v[39] = {-0.30, -0.10}; v[45] = {-0.10, -0.10}; v[51] = {0.10, -0.10}; v[57] = {0.30, -0.10};
  v[67] = {-0.08, 0.12}; v[70] = {0.08, 0.12}; v[75] = {-0.15, 0.30}; v[81] = {0.15, 0.30};
  v[3] = {-0.40, 0.15}; v[15] = {0.40, 0.15};
  v[63] = {-0.03, 0.0}; v[65] = {0.0, 0.08}; v[72] = {0.03, 0.0}; v[74] = {0.0, 0.14};
}
void base16(std::vector<FP>& v) {
  v = {{-0.30, -0.10}, {-0.28, -0.22}, {-0.12, -0.22}, {-0.10, -0.10}, {0.10, -0.10}, {0.12, -0.22},
       {0.28, -0.22},  {0.30, -0.10},  {-0.15, 0.30},  {0.0, 0.26},    {0.15, 0.30},  {0.0, 0.36},
       {-0.40, 0.15},  {0.40, 0.15},   {0.0, 0.55},    {0.0, 0.12}};
}
void base4(std::vector<FP>& v) { v = {{-0.30, -0.10}, {0.30, -0.10}, {-0.15, 0.30}, {0.15, 0.30}}; }

// Yields a coordinate at or past the edges: zero, the extent itself, the last pixel, negative
// values, both 32-bit limits, a random number, or up to 100000 beyond the extent.
int32_t wild_coord(FuzzedDataProvider& d, int64_t extent) {
  switch (d.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return 0;
    case 1: return static_cast<int32_t>(extent);
    case 2: return static_cast<int32_t>(extent - 1);
    case 3: return -d.ConsumeIntegralInRange<int32_t>(1, 1000);
    case 4: return INT32_MAX;
    case 5: return INT32_MIN;
    case 6: return d.ConsumeIntegral<int32_t>();
    default: return static_cast<int32_t>(extent + d.ConsumeIntegralInRange<int32_t>(1, 100000));
  }
}

// Points of one face: a real-ish layout turned by its orientation and a roll, perturbed; some
// faces are wild.
void make_face(FuzzedDataProvider& d, int perFace, int64_t code, int W, int H, QVL_POINT* out, QVL_RECT* rect) {
  std::vector<FP> b;
  // Any count other than 95 or 16 uses the four-point layout, which the loop below repeats through
  // i % b.size(). perFace must be at least 1, since the edits draw an index up to perFace - 1;
  // run_transform() calls this from 4 points upwards.
  const int layout = perFace == 95 ? 95 : perFace == 16 ? 16 : 4;
  if (layout == 95) base95(b); else if (layout == 16) base16(b); else base4(b);
  double scale;
  // One face in ten is at most 8 pixels wide, and a scale of 0 puts all its points on the centre.
  // Another one in ten is 2 to 40 times the longer side of the frame. The others span 10 to 110
  // percent of that side.
  const int sk = d.ConsumeIntegralInRange<int>(0, 9);
  if (sk == 0) scale = d.ConsumeIntegralInRange<int>(0, 8);                         // tiny
  else if (sk == 1) scale = d.ConsumeIntegralInRange<int>(2, 40) * std::max(W, H);  // huge
  else scale = std::max(W, H) * d.ConsumeIntegralInRange<int>(10, 110) / 100.0;
  // The centre may lie up to a fifth of the frame outside it, so faces cut by the border are
  // common. The corner draw then pins three cases in eight exactly onto a frame corner.
  double cx = W * d.ConsumeIntegralInRange<int>(-20, 120) / 100.0;
  double cy = H * d.ConsumeIntegralInRange<int>(-20, 120) / 100.0;
  const int corner = d.ConsumeIntegralInRange<int>(0, 7);
  if (corner == 1) { cx = 0; cy = 0; }
  if (corner == 2) { cx = W; cy = H; }
  if (corner == 3) { cx = W; cy = 0; }
  double ang = code == 2 ? 90 : code == 3 ? 270 : code == 4 ? 180 : 0;
  // Half of the faces have their angle mirrored. For codes 2 and 3 this swaps 90 and 270, so the
  // outline is turned against its orientation code; 0 and 180 keep their direction. A roll of up
  // to 45 degrees either way comes on top.
  if (d.ConsumeBool()) ang = 360 - ang;
  ang += d.ConsumeIntegralInRange<int>(-45, 45);
  const double th = ang * M_PI / 180, c = std::cos(th), s = std::sin(th);
  const int jitter = d.ConsumeIntegralInRange<int>(0, 3) == 0 ? d.ConsumeIntegralInRange<int>(0, 20) : 0;
  // Flattening happens before the rotation, so the points lie on a tilted line through the centre,
  // not just on a horizontal one. Jitter, if drawn, may still push them off it.
  const bool collinear = d.ConsumeIntegralInRange<int>(0, 15) == 0;
  for (int i = 0; i < perFace; ++i) {
    const FP p = b[i % b.size()];
    double x = p.x * scale, y = collinear ? 0 : p.y * scale;
    // Scale, then rotate, then move to the centre. The point (-0.30, -0.10) at scale 200 is (-60,
    // -20); turned by 90 degrees it becomes (20, -60), to which cx and cy are added.
    double X = x * c - y * s + cx, Y = x * s + y * c + cy;
    if (jitter) {
      X += d.ConsumeIntegralInRange<int>(-jitter, jitter);
      Y += d.ConsumeIntegralInRange<int>(-jitter, jitter);
    }
    // Keeps the rounded value inside int32_t, where the casts below are well defined. The ranges
    // drawn above stay far under this bound.
    X = std::clamp(X, -2e9, 2e9);
    Y = std::clamp(Y, -2e9, 2e9);
    out[i] = QVL_POINT{static_cast<int32_t>(std::lround(X)), static_cast<int32_t>(std::lround(Y))};
  }
  // Wild edits: points moved anywhere, made coincident.
  const int edits = d.ConsumeIntegralInRange<int>(0, 3) == 0 ? d.ConsumeIntegralInRange<int>(1, 8) : 0;
  // On 95-point faces the edits are confined to these ten indices, which base95() places by hand.
  // Other layouts may have any point edited.
  static const int key95[] = {3, 15, 39, 45, 51, 57, 67, 70, 75, 81};
  for (int e = 0; e < edits; ++e) {
    int idx = layout == 95 ? key95[d.ConsumeIntegralInRange<int>(0, 9)] : d.ConsumeIntegralInRange<int>(0, perFace - 1);
    idx = std::min(idx, perFace - 1);
    switch (d.ConsumeIntegralInRange<int>(0, 2)) {
      case 0: out[idx].x = wild_coord(d, W); break;
      case 1: out[idx].y = wild_coord(d, H); break;
      default: {
        int j = layout == 95 ? key95[d.ConsumeIntegralInRange<int>(0, 9)]
                             : d.ConsumeIntegralInRange<int>(0, perFace - 1);
        j = std::min(j, perFace - 1);
        // Makes two points coincide, which gives zero distances between them. Both indices may be
        // the same, and then nothing changes.
        out[idx] = out[j];
      }
    }
  }
  *rect = QVL_RECT{static_cast<int32_t>(cx - scale / 2), static_cast<int32_t>(cy - scale / 2),
                   static_cast<int32_t>(cx + scale / 2), static_cast<int32_t>(cy + scale / 2)};
  // The rectangle set above is an upright square of side scale about the centre and follows
  // neither the roll nor the edits. One face in eight gets four random numbers instead, so it may
  // be inverted, empty or far outside the frame.
  if (d.ConsumeIntegralInRange<int>(0, 7) == 0)
    *rect = QVL_RECT{d.ConsumeIntegral<int32_t>(), d.ConsumeIntegral<int32_t>(), d.ConsumeIntegral<int32_t>(),
                     d.ConsumeIntegral<int32_t>()};
}

// Five draws in six come from the table, which holds both ends of the 0 to 100 range, values just
// outside or inside it and the 64-bit limits. The rest are random from -200 to 300. Levels outside
// 0 to 100 are intended: run_transform() checks that they get clamped.
int64_t pick_level(FuzzedDataProvider& d) {
  static const int64_t lv[] = {0, 1, 3, 4, 5, 30, 50, 60, 66, 85, 86, 100, 101, -4, INT64_MAX, INT64_MIN};
  if (d.ConsumeIntegralInRange<int>(0, 5) == 0) return d.ConsumeIntegralInRange<int64_t>(-200, 300);
  return lv[d.ConsumeIntegralInRange<size_t>(0, sizeof(lv) / sizeof(lv[0]) - 1)];
}

// Optional memory pool for the library. With h null the calls run without a caller pool. There is
// no destructor, so each way out of a run function has to call check(), and any handle that uses
// the pool must be closed before that.
struct Pool {
  std::vector<uint8_t> buf;
  MHandle h = nullptr;
  uint64_t before = 0;
  void make(FuzzedDataProvider& d) {
    h = nullptr;
    if (d.ConsumeIntegralInRange<int>(0, 5) == 0) {
      // Sizes run from 256 bytes to 4 MiB, so some pools are too small for the work and the
      // library's out-of-memory paths get used. If the pool cannot be created, h stays null and
      // the run goes on without one.
      const size_t n = d.ConsumeIntegralInRange<size_t>(256, 4 << 20);
      buf.assign(n, 0);
      h = MMemMgrCreate(buf.data(), n);
      if (h) before = GetMaxAllocMemSize(h);
    }
  }
  void check() {
    if (h) {
      // Takes the same measure as make() did on the fresh pool. A smaller figure means that memory
      // was not handed back. The pool is destroyed here while buf, its storage, still exists.
      const uint64_t after = GetMaxAllocMemSize(h);
      if (after != before) fail("pool not whole after UnInit", (long)before, (long)after);
      MMemMgrDestroy(h);
      h = nullptr;
    }
  }
};

void pick_geometry(FuzzedDataProvider& d, uint32_t* f, int* w, int* h, int pad[3]) {
  *f = kFormats[d.ConsumeIntegralInRange<int>(0, 7)];
  // One frame in sixteen may reach 900 pixels a side; the rest stop at 260, which keeps a single
  // run short.
  const int big = d.ConsumeIntegralInRange<int>(0, 15);
  const int maxs = big == 0 ? 900 : 260;
  *w = d.ConsumeIntegralInRange<int>(1, maxs);
  *h = d.ConsumeIntegralInRange<int>(1, maxs);
  // Three times in four the size is rounded down to what the format takes, with 2 as the floor: 7
  // becomes 6, and 1 becomes 2. The other quarter keeps its size as drawn, so odd sizes reach the
  // library too. NV12 and NV21 keep odd widths in both cases.
  if (d.ConsumeIntegralInRange<int>(0, 3) != 0) {
    // the evenness the format demands
    if (!semi(*f) || *f == QSVL_FMT_YUV422LP) *w = std::max(2, *w & ~1);
    if (*f == QSVL_FMT_I420 || *f == QSVL_FMT_I420_SWAPPED) *h = std::max(2, *h & ~1);
  }
  for (int i = 0; i < 3; ++i) pad[i] = d.ConsumeBool() ? 0 : d.ConsumeIntegralInRange<int>(1, 17);
  // Half of the frames get equal chroma padding, which for planar formats means equal chroma
  // pitches. The others usually differ.
  if (d.ConsumeBool()) pad[2] = pad[1];
}

// Runs one to three rounds on a single handle, so whatever a round leaves in the handle meets a
// new format, size and set of faces in the next. Each round keeps an untouched copy of its source,
// calls KNT_Transform and checks the result against that copy.
void run_transform(FuzzedDataProvider& d) {
  Pool pool;
  pool.make(d);
  // Twelve runs in thirteen use modes 0 to 5. The others may go outside that range, and KNT_Init
  // must still accept them: the checks below allow it to refuse a bad quality or to run out of
  // pool memory, nothing else.
  const int64_t mode = d.ConsumeIntegralInRange<int>(0, 12) == 0 ? d.ConsumeIntegralInRange<int64_t>(-2, 8)
                                                                  : d.ConsumeIntegralInRange<int64_t>(0, 5);
  const int64_t quality = d.ConsumeIntegralInRange<int>(0, 15) == 0 ? d.ConsumeIntegralInRange<int64_t>(-1, 4)
                                                                   : d.ConsumeIntegralInRange<int64_t>(1, 2);
  KntContext* ctx = nullptr;
  int32_t rc = KNT_Init(pool.h, mode, quality, &ctx);
  if (quality != 1 && quality != 2) {
    // The argument error must come even if the pool is too small, and the context pointer must
    // still be null, because no KNT_UnInit follows on this path.
    if (rc != KNT_ERR_ARGUMENT || ctx) fail("bad quality accepted", rc, quality);
    pool.check();
    return;
  }
  if (rc != KNT_OK) {
    // Without a caller pool there is no accepted reason to fail; with one, only the memory error
    // is.
    if (!pool.h || rc != KNT_ERR_MEMORY) fail("init failed", rc);
    pool.check();
    return;
  }
  const int rounds = d.ConsumeIntegralInRange<int>(1, 3);
  // Starts from the levels a new handle is expected to have, for rounds that run before any
  // KNT_SetIntensity call. The checks need them to tell whether there was anything to do.
  KNT_INTENSITY held{50, mode == 0 ? 50 : 0};  // the handle's levels (after clamping)
  // Once the input is used up, the provider returns the low end of each range, so further rounds
  // would repeat one fixed case.
  for (int round = 0; round < rounds && d.remaining_bytes() > 0; ++round) {
    // The braces fix the order of the two draws from left to right, so an input gives the same
    // levels with any compiler.
    KNT_INTENSITY lv{pick_level(d), pick_level(d)};
    if (d.ConsumeIntegralInRange<int>(0, 7) != 0) {
      // The call writes the clamped levels back into lv: -4 must come back as 0 and 101 as 100.
      // The copy in held then matches what the handle uses.
      if (KNT_SetIntensity(ctx, &lv) != KNT_OK) fail("SetIntensity");
      if (lv.lLevelA < 0 || lv.lLevelA > 100 || lv.lLevelB < 0 || lv.lLevelB > 100) fail("levels not clamped");
      held = lv;
    } else {
      lv = held;
    }
    uint32_t f;
    int W, H, pad[3];
    pick_geometry(d, &f, &W, &H, pad);
    const int content = d.ConsumeIntegralInRange<int>(0, 2);
    const uint8_t c0 = d.ConsumeIntegral<uint8_t>();
    const uint8_t c1 = d.ConsumeIntegral<uint8_t>();
    const uint8_t c2 = d.ConsumeIntegral<uint8_t>();
    Frame src, ref;
    src.make(f, W, H, pad, content, c0, c1, c2);
    ref = src;  // the copy's records still point at src's planes
    // Points the copy at its own planes. Without this, ref.img would lead to the buffers that the
    // library writes.
    for (int i = 0; i < ref.nplanes; ++i) ref.img.ppu8Plane[i] = ref.p[i].data();

    const int nFaces = d.ConsumeIntegralInRange<int>(0, 9) == 0 ? d.ConsumeIntegralInRange<int>(0, 6)
                                                               : d.ConsumeIntegralInRange<int>(1, 2);
    static const int counts[] = {4, 16, 95, 95, 95, 16};
    int perFace = counts[d.ConsumeIntegralInRange<int>(0, 5)];
    if (d.ConsumeIntegralInRange<int>(0, 20) == 0) perFace = d.ConsumeIntegralInRange<int>(0, 100);
    // Surplus points number fewer than the faces, so total / nFaces still rounds down to perFace:
    // 3 faces of 16 points plus 2 extra make 50, and 50 / 3 is 16.
    const int extra = nFaces > 1 ? d.ConsumeIntegralInRange<int>(0, nFaces - 1) : 0;
    const int64_t total = int64_t{perFace} * nFaces + extra;
    // At least one entry, so data() is not null even with no faces. Faces with fewer than 4 points
    // skip make_face() and keep zeroed points and rectangle.
    std::vector<QVL_POINT> pts(static_cast<size_t>(std::max<int64_t>(total, 1)));
    std::vector<QVL_RECT> rects(static_cast<size_t>(std::max(nFaces, 1)));
    std::vector<int64_t> codes(static_cast<size_t>(std::max(nFaces, 1)));
    bool anyFace = false;
    for (int i = 0; i < nFaces; ++i) {
      codes[i] = d.ConsumeIntegralInRange<int>(0, 9) == 0 ? d.ConsumeIntegralInRange<int64_t>(-1, 6)
                                                          : d.ConsumeIntegralInRange<int64_t>(1, 4);
      // Orientation codes outside 1 to 4 do not count as faces. If no code is in range, the call
      // must succeed and leave the frame alone.
      anyFace |= codes[i] >= 1 && codes[i] <= 4;
      if (perFace >= 4) make_face(d, perFace, codes[i], W, H, pts.data() + int64_t{i} * perFace, &rects[i]);
    }
    const bool nullPoints = d.ConsumeIntegralInRange<int>(0, 20) == 0;
    KNT_FACEINFO fi{rects.data(), codes.data(), nFaces, nullPoints ? nullptr : pts.data(), total};

    // destination: none, the same record, a distinct frame, or a distinct frame sharing planes
    const int dk = d.ConsumeIntegralInRange<int>(0, 3);
    Frame dst;
    QSVL_OFFSCREEN dstRec{};
    QSVL_OFFSCREEN* pdst = nullptr;
    bool distinct = false;
    // In-place work through two records: the call receives srcRec, a copy of src.img, as its
    // source and src.img itself as its destination, and both name the same planes.
    if (dk == 1) {
      dstRec = src.img;
      pdst = &src.img;
    } else if (dk >= 2) {
      int dpad[3];
      for (int i = 0; i < 3; ++i) dpad[i] = d.ConsumeBool() ? pad[i] : d.ConsumeIntegralInRange<int>(0, 9);
      if (d.ConsumeBool()) dpad[2] = dpad[1];
      dst.make(f, W, H, dpad, 2, 7, 9, 11);
      dstRec = dst.img;
      if (dk == 3 && src.nplanes > 1) {
        // The luma plane is shared with the source while the chroma planes stay separate. Writing
        // the result then changes src, so distinct stays false and the check for an untouched
        // source is skipped. One-plane formats have nothing else to separate and count as
        // distinct.
        dstRec.ppu8Plane[0] = src.img.ppu8Plane[0];
        dstRec.pi32Pitch[0] = src.img.pi32Pitch[0];
      } else {
        distinct = true;
      }
      pdst = &dstRec;
    }
    // The library gets a copy of the record, so the pitches and pointers used by the checks below
    // do not depend on what it does to its argument.
    QSVL_OFFSCREEN srcRec = src.img;
    // A twin run: the same call on a copy into a distinct destination must give the same picture.
    const bool twin = round == 0 && dk == 0 && !pool.h && d.ConsumeIntegralInRange<int>(0, 2) == 0;
    Frame tsrc, tdst;
    int32_t trc = 0;
    if (twin) {
      // The twin must run in the same state as the main call: same mode, quality, levels, faces
      // and source pixels. That is why it is limited to the first round, where ctx has no earlier
      // transform behind it, and to runs without a pool, which might run short in just one of the
      // two.
      tsrc = ref;
      for (int i = 0; i < tsrc.nplanes; ++i) tsrc.img.ppu8Plane[i] = tsrc.p[i].data();
      int tp[3] = {pad[0], pad[1], pad[2]};
      tdst.make(f, W, H, tp, 2, 3, 4, 5);
      KntContext* t = nullptr;
      if (KNT_Init(nullptr, mode, quality, &t) != KNT_OK) fail("twin init");
      KNT_INTENSITY tl = held;
      KNT_SetIntensity(t, &tl);
      QSVL_OFFSCREEN a = tsrc.img, b = tdst.img;
      trc = KNT_Transform(t, &a, &fi, &b);
      KNT_UnInit(t);
    }
    rc = KNT_Transform(ctx, &srcRec, &fi, pdst);
    if (twin) {
      if (trc != rc) fail("in place and distinct destination disagree on the code", rc, trc);
      // Pictures are compared only if there was work to do. Otherwise a distinct destination may
      // still hold its fill pattern.
      if (rc == KNT_OK && anyFace && !(lv.lLevelA == 0 && lv.lLevelB == 0)) {
        for (int i = 0; i < src.nplanes; ++i)
          for (int64_t r = 0; r < src.rows[i]; ++r)
            for (int64_t b = 0; b < src.rowBytes[i]; ++b) {
              const uint8_t x = src.p[i][r * src.img.pi32Pitch[i] + b], y = tdst.p[i][r * tdst.img.pi32Pitch[i] + b];
              if (x != y) fail("in place and distinct destination differ", mode, f);
            }
      }
    }
    // Bad arguments and unsupported formats are legitimate answers to the odd inputs built above.
    // A memory error is accepted only with a caller pool.
    if (rc != KNT_OK && rc != KNT_ERR_ARGUMENT && rc != KNT_ERR_UNSUPPORTED && !(pool.h && rc == KNT_ERR_MEMORY))
      fail("unexpected KNT_Transform code", rc);
    const bool zeroLevels = lv.lLevelA == 0 && lv.lLevelB == 0;
    // With zero levels or no usable face the call must report success, even if the points are null
    // or the size does not suit the format. The source must also stay as it was, whether or not a
    // destination was given.
    if (zeroLevels || !anyFace || nFaces == 0) {
      if (rc != KNT_OK) fail("nothing to do but failed", rc);
      if (!src.same_bytes(ref)) fail("frame changed with nothing to do");
    }
    // Holds for any return code, so a call that fails halfway must not have used the source as
    // scratch space.
    if (distinct && !src.same_bytes(ref)) fail("caller's source written with a distinct destination", rc, mode);
    // In place, the result is in src and can be checked after any successful call. A distinct
    // destination is checked only if there was work to do, since otherwise it need not have been
    // written.
    if (mode == 5 && rc == KNT_OK && (!distinct || (anyFace && !zeroLevels && nFaces > 0))) {
      // The highlight changes luma only.
      const Frame* out = distinct ? &dst : &src;
      for (int i = 0; i < out->nplanes; ++i)
        for (int64_t r = 0; r < out->rows[i]; ++r)
          for (int64_t b = (packed(f) ? 1 : 0); b < out->rowBytes[i]; b += (packed(f) ? 2 : 1)) {
            // In formats with separate planes, plane 0 is luma and is left out. Packed formats
            // keep everything in plane 0, so there the loop starts at byte 1 and steps by 2 to
            // visit the chroma bytes.
            if (i == 0 && !packed(f)) break;
            if (out->p[i][r * out->img.pi32Pitch[i] + b] != ref.p[i][r * ref.img.pi32Pitch[i] + b])
              fail("nose highlight changed chroma", i, (long)(r * 100000 + b));
          }
    }
    if (content == 0 && mode >= 0 && mode <= 4 && rc == KNT_OK &&
        (!distinct || (anyFace && !zeroLevels && nFaces > 0))) {
      // A constant frame stays constant under every geometric warp.
      Frame* out = (distinct ? &dst : &src);
      // A distinct destination was prefilled with a pattern, so this also shows that the whole
      // picture was written, not just the warped part. It applies to modes 0 to 4; the highlight
      // of mode 5 changes luma.
      if (!out->same_bytes(ref)) fail("constant frame changed by a warp", mode, f);
    }
  }
  // The handle has to go first: memory it still holds from the pool would make check() fail.
  KNT_UnInit(ctx);
  pool.check();
}

// Region building and the per-region entry called directly, as a host may.
void run_region(FuzzedDataProvider& d) {
  Pool pool;
  pool.make(d);
  const int64_t mode = d.ConsumeIntegralInRange<int64_t>(-1, 6);
  const int64_t quality = d.ConsumeIntegralInRange<int64_t>(1, 2);
  KntContext* ctx = nullptr;
  // Any failure simply ends the run here, since run_transform() already checks the codes of
  // KNT_Init.
  if (KNT_Init(pool.h, mode, quality, &ctx) != KNT_OK) {
    pool.check();
    return;
  }
  KNT_INTENSITY lv{pick_level(d), pick_level(d)};
  KNT_SetIntensity(ctx, &lv);
  uint32_t f;
  int W, H, pad[3];
  pick_geometry(d, &f, &W, &H, pad);
  Frame src;
  src.make(f, W, H, pad, d.ConsumeIntegralInRange<int>(1, 2), 1, 2, 3);
  static const int counts[] = {4, 16, 95};
  const int perFace = counts[d.ConsumeIntegralInRange<int>(0, 2)];
  std::vector<QVL_POINT> pts(perFace);
  QVL_RECT rect;
  const int64_t code = d.ConsumeIntegralInRange<int64_t>(1, 4);
  make_face(d, perFace, code, W, H, pts.data(), &rect);
  const int64_t levels[2] = {lv.lLevelA, lv.lLevelB};
  KntRegionList* list = nullptr;
  // The list is not released in this function, so KNT_UnInit has to return whatever it took from
  // the pool, or the check at the end fails.
  int32_t rc = KNT_GetTransformRegion(ctx, &src.img, &rect, code, pts.data(), perFace, mode, levels, &list);
  if (rc == KNT_OK && list) {
    if (list->lCount < 0 || list->lCount > 3) fail("region count", (long)list->lCount);
    for (int64_t k = 0; k < list->lCount; ++k) {
      const QVL_RECT r = list->pRects[k];
      // The differences are taken in 64 bits, so extreme corners cannot overflow. Inverted, empty
      // or very thin regions then fall under the limit of 3 and are skipped.
      const int64_t rw = int64_t{r.right} - r.left, rh = int64_t{r.bottom} - r.top;
      if (rw < 3 || rh < 3) continue;
      // A host's view must lie inside the frame it passed; regions outside are the library's fault.
      if (r.left < 0 || r.top < 0 || r.right > W || r.bottom > H) {
        // Only mode 5 may return a region that crosses the border. It is skipped even then,
        // because a view of it would point outside the planes.
        if (mode != 5) fail("region outside the frame", r.left * 100000L + r.top, r.right * 100000L + r.bottom);
        continue;
      }
      QSVL_OFFSCREEN view{}, dview{};
      const int64_t bpp = planar(f) || semi(f) ? 1 : 2;
      // Picks the kind of view: 0 a window into the frame without a destination, 1 the same with a
      // window into a second frame, 2 an RGB block without a destination, 3 the same with a second
      // block.
      const int vk = d.ConsumeIntegralInRange<int>(0, 3);
      std::vector<uint8_t> rgbS, rgbD;
      Frame other;
      QSVL_OFFSCREEN* pd = nullptr;
      if (vk <= 1) {
        kntFillOffscnData(&view, &src.img, r.left, r.top, bpp);
        view.u32PixelArrayFormat = f;
        view.i32Width = static_cast<int32_t>(rw);
        view.i32Height = static_cast<int32_t>(rh);
        if (vk == 1) {
          int op[3] = {d.ConsumeIntegralInRange<int>(0, 4), 0, 0};
          op[1] = op[2] = d.ConsumeIntegralInRange<int>(0, 4);
          other.make(f, W, H, op, 2, 5, 6, 7);
          kntFillOffscnData(&dview, &other.img, r.left, r.top, bpp);
          dview.u32PixelArrayFormat = f;
          dview.i32Width = static_cast<int32_t>(rw);
          dview.i32Height = static_cast<int32_t>(rh);
          pd = &dview;
        }
      } else {
        static const uint32_t rf[] = {QSVL_FMT_B8G8R8, QSVL_FMT_R8G8B8, QSVL_FMT_R5G6B5, QSVL_FMT_B5G6R5};
        const uint32_t g = rf[d.ConsumeIntegralInRange<int>(0, 3)];
        const int64_t gb = (g == QSVL_FMT_B8G8R8 || g == QSVL_FMT_R8G8B8) ? 3 : 2;
        const int64_t pitch = rw * gb + d.ConsumeIntegralInRange<int>(0, 5);
        // RGB blocks have the size of the region, not of the frame, so the region's corner is
        // their pixel (0, 0). The region rectangle is still passed along in frame coordinates.
        rgbS.resize(static_cast<size_t>((rh - 1) * pitch + rw * gb));
        for (size_t i = 0; i < rgbS.size(); ++i) rgbS[i] = static_cast<uint8_t>(i * 11);
        view.u32PixelArrayFormat = g;
        view.i32Width = static_cast<int32_t>(rw);
        view.i32Height = static_cast<int32_t>(rh);
        view.ppu8Plane[0] = rgbS.data();
        view.pi32Pitch[0] = static_cast<int32_t>(pitch);
        if (vk == 3) {
          rgbD.resize(rgbS.size());
          // Copying the whole record keeps format, size and pitch equal on both sides; just the
          // plane pointer is exchanged.
          dview = view;
          dview.ppu8Plane[0] = rgbD.data();
          pd = &dview;
        }
      }
      const int32_t r2 = KNT_DoTransform(ctx, &view, pd, &r);
      // Code 4 is accepted only with a caller pool, like the memory error in run_transform().
      if (r2 != 0 && r2 != 2 && r2 != 3 && !(pool.h && r2 == 4)) fail("DoTransform code", r2);
    }
  }
  KNT_UnInit(ctx);
  pool.check();
}

// Blurs a buffer with ordinary and absurd radii. The results are not compared; the exactly sized
// buffers and the pool check do the testing.
void run_blur(FuzzedDataProvider& d) {
  Pool pool;
  pool.make(d);
  static const int64_t fmts[] = {0, QSVL_FMT_B8G8R8, QSVL_FMT_YUYV, QSVL_FMT_Y1VY0U, QSVL_FMT_I420};
  const int64_t fmt = fmts[d.ConsumeIntegralInRange<int>(0, 4)];
  const int64_t w = d.ConsumeIntegralInRange<int64_t>(1, 200), h = d.ConsumeIntegralInRange<int64_t>(1, 200);
  const int64_t bpp = fmt == QSVL_FMT_B8G8R8 ? 3 : (fmt == QSVL_FMT_YUYV || fmt == QSVL_FMT_Y1VY0U) ? 2 : 1;
  int64_t rowBytes = w * bpp;
  // Packed rows hold whole pixel pairs, so an odd width is rounded up: 5 pixels take 2 * 6 = 12
  // bytes.
  if (bpp == 2) rowBytes = 2 * ((w + 1) & ~int64_t{1});
  const int64_t pitch = rowBytes + d.ConsumeIntegralInRange<int64_t>(0, 9);
  const size_t n = static_cast<size_t>((h - 1) * pitch + rowBytes);
  std::vector<uint8_t> a(n), b(n);
  // The index is mixed in so that the picture keeps some texture after the input has run out and
  // the provider returns zeros.
  for (size_t i = 0; i < n; ++i) a[i] = static_cast<uint8_t>(d.ConsumeIntegral<uint8_t>() ^ (i * 13));
  const bool inPlace = d.ConsumeBool();
  if (d.ConsumeBool()) {
    int64_t r[4];
    // The radii may exceed the width by up to 3, and one in six is an arbitrary 64-bit number,
    // which tests both the clamping and the arithmetic on them.
    for (auto& x : r)
      x = d.ConsumeIntegralInRange<int>(0, 5) == 0 ? d.ConsumeIntegral<int64_t>()
                                                   : d.ConsumeIntegralInRange<int64_t>(0, w + 3);
    // Widths below left + right + 1 give no fixed picture, but the blur must stay in the rows.
    qdlBoxBlurA(pool.h, a.data(), w, h, pitch, fmt, inPlace ? a.data() : b.data(), r[0], r[1], r[2], r[3]);
  } else {
    const int64_t rad = d.ConsumeIntegralInRange<int>(0, 5) == 0 ? d.ConsumeIntegral<int64_t>()
                                                                 : d.ConsumeIntegralInRange<int64_t>(-2, 60);
    qdlGaussianBlurA(pool.h, a.data(), w, h, pitch, fmt, inPlace ? a.data() : b.data(), rad);
  }
  pool.check();
}

// Fills a polygon in a small one-byte image, then builds a light table. The fill is tested for
// staying inside its buffers; the table is also checked by value when the second argument is 0.
void run_poly(FuzzedDataProvider& d) {
  const int64_t w = d.ConsumeIntegralInRange<int64_t>(1, 120), h = d.ConsumeIntegralInRange<int64_t>(1, 120);
  const int64_t pitch = w + d.ConsumeIntegralInRange<int64_t>(0, 5);
  std::vector<uint8_t> img(static_cast<size_t>((h - 1) * pitch + w));
  const int n = d.ConsumeIntegralInRange<int>(1, 30);
  std::vector<QVL_POINT> pts(n);
  for (auto& p : pts) {
    // One point in seven is wild, up to the 32-bit limits; the others lie within 20 pixels of the
    // image. The bounding box can therefore reach far outside, and it has to be clamped before the
    // fill.
    if (d.ConsumeIntegralInRange<int>(0, 6) == 0) p = QVL_POINT{wild_coord(d, w), wild_coord(d, h)};
    else p = QVL_POINT{d.ConsumeIntegralInRange<int32_t>(-20, (int32_t)w + 20),
                       d.ConsumeIntegralInRange<int32_t>(-20, (int32_t)h + 20)};
  }
  QVL_RECT box;
  qsfPolyBBox(pts.data(), n, &box);
  // the caller clamps the box to the image and provides count work entries
  box.left = std::clamp<int32_t>(box.left, 0, (int32_t)w);
  box.right = std::clamp<int32_t>(box.right, 0, (int32_t)w);
  box.top = std::clamp<int32_t>(box.top, 0, (int32_t)h);
  box.bottom = std::clamp<int32_t>(box.bottom, 0, (int32_t)h);
  std::vector<int64_t> work(n);
  const int64_t value = d.ConsumeIntegral<int64_t>();
  const int64_t threshold = d.ConsumeIntegral<int64_t>();
  qsfPolyFill(img.data(), pitch, &box, pts.data(), n, work.data(), value, threshold);
  uint8_t t[256];
  const int64_t off = d.ConsumeIntegralInRange<int>(0, 3) == 0 ? d.ConsumeIntegral<int64_t>()
                                                               : d.ConsumeIntegralInRange<int64_t>(-300, 300);
  const int64_t con = d.ConsumeIntegralInRange<int>(0, 3) == 0 ? d.ConsumeIntegral<int64_t>()
                                                               : d.ConsumeIntegralInRange<int64_t>(-300, 300);
  CalcLightTable(off, con, t);
  // With con at 0 the table must be a plain shift cut to 0 to 255: for off = 20, entry 100 is 120
  // and entry 250 is 255.
  if (con == 0 && off > -300 && off < 300)
    for (int i = 0; i < 256; ++i)
      if (t[i] != std::clamp<int64_t>(i + off, 0, 255)) fail("light table shift", i, (long)off);
}

void run_resize(FuzzedDataProvider& d) {
  Pool pool;
  pool.make(d);
  static const uint32_t fmts[] = {QSVL_FMT_B8G8R8, QSVL_FMT_R8G8B8, QSVL_FMT_YUYV, QSVL_FMT_Y1VY0U, QSVL_FMT_I420};
  const uint32_t f = fmts[d.ConsumeIntegralInRange<int>(0, 4)];
  const int sw = d.ConsumeIntegralInRange<int>(1, 150), sh = d.ConsumeIntegralInRange<int>(1, 150);
  const bool pk = f == QSVL_FMT_YUYV || f == QSVL_FMT_Y1VY0U;
  const int64_t srow = f == QSVL_FMT_I420 ? sw : pk ? 2 * sw : 3 * sw;
  const int64_t sp = srow + d.ConsumeIntegralInRange<int>(0, 7);
  std::vector<uint8_t> s(static_cast<size_t>((sh - 1) * sp + srow));
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 7 + d.ConsumeIntegral<uint8_t>());
  QSVL_OFFSCREEN src{};
  src.u32PixelArrayFormat = f;
  src.i32Width = sw;
  src.i32Height = sh;
  // Only the first plane is set, for I420 too, where the source is then a luma plane of sw bytes
  // per row.
  src.ppu8Plane[0] = s.data();
  src.pi32Pitch[0] = static_cast<int32_t>(sp);
  const int which = d.ConsumeIntegralInRange<int>(0, 2);
  const int64_t dw = d.ConsumeIntegralInRange<int64_t>(1, 300), dh = d.ConsumeIntegralInRange<int64_t>(1, 300);
  // The output pixel size follows the function called below: 3 bytes for the BGR24 variant, 2 for
  // the Y variant. The general one gets 2 for packed sources and 3 for the others.
  const int64_t dbpp = which == 1 ? 3 : (which == 2 || pk) ? 2 : 3;
  int64_t drow = dw * dbpp;
  if (dbpp == 2) drow = 2 * dw;
  const int64_t dp = drow + d.ConsumeIntegralInRange<int>(0, 7);
  std::vector<uint8_t> out(static_cast<size_t>((dh - 1) * dp + drow));
  // Any return code is accepted, since small pools and odd sizes may be refused. What counts is
  // that writes stay within out and that the pool is whole afterwards.
  int32_t rc;
  if (which == 0) rc = kntImageResize_BL(pool.h, &src, out.data(), dw, dh, dp);
  else if (which == 1) rc = ImageResize_BL_ToBGR24(pool.h, &src, out.data(), dw, dh, dp);
  else rc = ImageResize_BL_Y(pool.h, &src, out.data(), dw, dh, dp);
  (void)rc;
  pool.check();
}

void run_math(FuzzedDataProvider& d) {
  const int64_t x = d.ConsumeIntegralInRange<int>(0, 2) == 0 ? d.ConsumeIntegral<int64_t>()
                                                            : d.ConsumeIntegralInRange<int64_t>(1 - (int64_t{1} << 32),
                                                                                                (int64_t{1} << 32) - 1);
  const int64_t y = d.ConsumeIntegral<int64_t>();
  // The volatile variable keeps results that no check reads from being optimised away. x can be 0
  // or a 64-bit limit, so both calls must cope with a zero divisor.
  volatile int64_t r = KNT_Inverse(x);
  r = KNT_Divide(y, x);
  const uint32_t hi = d.ConsumeIntegral<uint32_t>(), lo = d.ConsumeIntegral<uint32_t>();
  r = KNT_SQRT(hi, lo);
  // The expected value is the square root, rounded down, of a quarter of the 64-bit number hi:lo.
  // For hi = 0 and lo = 100 that is the root of 25, so 5. Larger hi values are called but not
  // compared.
  if (hi < (1u << 30)) {
    const unsigned __int128 v = (static_cast<unsigned __int128>(hi) << 32) | lo;
    const uint64_t q = static_cast<uint64_t>(v / 4);
    // The floating-point root is just a first guess that may be off near perfect squares; the two
    // loops move it to the exact integer floor.
    uint64_t s = static_cast<uint64_t>(std::sqrt(static_cast<long double>(q)));
    while (static_cast<unsigned __int128>(s) * s > q) --s;
    while (static_cast<unsigned __int128>(s + 1) * (s + 1) <= q) ++s;
    if (static_cast<uint64_t>(r) != s) fail("KNT_SQRT", (long)r, (long)s);
  }
  const int64_t dx = d.ConsumeIntegralInRange<int64_t>(-(1 << 30), 1 << 30);
  const int64_t dy = d.ConsumeIntegralInRange<int64_t>(-(1 << 30), 1 << 30);
  r = KNT_LENTH(dx, dy);
  // The length must come out even and at most about 2 below the true one. For dx = 3 and dy = 4
  // the true length is 5, and 4 is the one result that passes.
  if (r < 0 || (r & 1)) fail("KNT_LENTH odd or negative", (long)r);
  const long double len = std::sqrt(static_cast<long double>(dx) * dx + static_cast<long double>(dy) * dy);
  if (static_cast<long double>(r) > len + 1e-6 || static_cast<long double>(r) < len - 2.01)
    fail("KNT_LENTH", (long)r, (long)len);
  // KNT_Inverse must approximate 2^30 / x: x = 8 should give about 134217728. The tolerance is 1
  // percent plus 2; the constant matters for large x, where the exact quotient drops below 1.
  if (x >= 8 && x < (int64_t{1} << 32)) {
    const int64_t inv = KNT_Inverse(x);
    const double want = std::ldexp(1.0, 30) / static_cast<double>(x);
    if (std::fabs(inv - want) > want * 0.01 + 2) fail("KNT_Inverse off by more than 1%", (long)x, (long)inv);
  }
}

// Fills view records for the same block in two frames with different pitches, copies between them
// and clones one. Pixels are not compared; the exact plane ends and the pool check are the test.
void run_views(FuzzedDataProvider& d) {
  Pool pool;
  pool.make(d);
  uint32_t f;
  int W, H, pad[3];
  pick_geometry(d, &f, &W, &H, pad);
  Frame a, b;
  a.make(f, W, H, pad, 2, 1, 2, 3);
  int pb[3];
  for (int i = 0; i < 3; ++i) pb[i] = d.ConsumeIntegralInRange<int>(0, 5);
  b.make(f, W, H, pb, 0, 0, 0, 0);
  const int64_t bpp = planar(f) || semi(f) ? 1 : 2;
  // a block inside the frame at an even corner
  int x = d.ConsumeIntegralInRange<int>(0, W - 1) & ~1, y = d.ConsumeIntegralInRange<int>(0, H - 1);
  // Formats with halved chroma rows need an even top row, or the block would begin in the middle
  // of a chroma sample.
  if (f == QSVL_FMT_I420 || f == QSVL_FMT_I420_SWAPPED || f == QSVL_FMT_NV12 || f == QSVL_FMT_NV21) y &= ~1;
  int bw = d.ConsumeIntegralInRange<int>(1, W - x), bh = d.ConsumeIntegralInRange<int>(1, H - y);
  if (!semi(f) || f == QSVL_FMT_YUV422LP) bw &= ~1;
  if (f == QSVL_FMT_I420 || f == QSVL_FMT_I420_SWAPPED) bh &= ~1;
  // Rounding down can leave nothing, for example when x is the last column and bw goes from 1 to
  // 0. The pool still has to be closed before leaving.
  if (bw < 1 || bh < 1) { pool.check(); return; }
  QSVL_OFFSCREEN va{}, vb{};
  kntFillOffscnData(&va, &a.img, x, y, bpp);
  va.u32PixelArrayFormat = f;
  kntFillOffscnData(&vb, &b.img, x, y, bpp);
  vb.u32PixelArrayFormat = f;
  kntCopyOffscnData(&vb, &va, bw, bh, bpp);
  QSVL_OFFSCREEN c{};
  c.u32PixelArrayFormat = f;
  // Freeing plane 0 must release the whole clone, because the pool check that follows expects
  // nothing to be left. A failed clone is not freed.
  if (kntCloneOffscnData(pool.h, &c, &va, bw, bh, bpp) == 0) MMemFree(pool.h, c.ppu8Plane[0]);
  pool.check();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  FuzzedDataProvider d(data, size);
  // Sets how often each part runs: 8 values in 16 go to run_transform(), 3 to run_region() and one
  // each to the others. Changing these ranges also changes what stored inputs mean.
  const int op = d.ConsumeIntegralInRange<int>(0, 15);
  if (op == 15 && d.ConsumeBool()) {
    ModuleVersion v;
    KNT_GetVersion(&v); KNT_GetSlenderFaceVersion(&v); KNT_GetEyeEnlargementVersion(&v);
    KNT_GetSmileDefineVersion(&v); KNT_GetCheekLiftVersion(&v); KNT_GetTZoneHighLightVersion(&v);
    // The version query must accept a null pointer. After this block the run continues into
    // run_views(), as op is 15.
    KNT_GetVersion(nullptr);
  }
  if (op < 8) run_transform(d);
  else if (op < 11) run_region(d);
  else if (op == 11) run_blur(d);
  else if (op == 12) run_poly(d);
  else if (op == 13) run_resize(d);
  else if (op == 14) run_math(d);
  else run_views(d);
  return 0;
}
