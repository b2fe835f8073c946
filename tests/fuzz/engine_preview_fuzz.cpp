// libFuzzer target of the engine's preview road through its public calls: Init, SetProperty,
// GetProperty, a short sequence of Process calls, UnInit. Frames are cut from the test photos (random
// bytes never hold a face) in every accepted layout, with their own pitches, in place or into a
// separate output, and sometimes with a record the engine must refuse. Each plane is its own
// allocation, so the sanitizers see its exact end.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "norvale/norvale_engine.h"
#include "tests/fuzz/fuzz_common.h"
#include "tools/imageio/image_io.h"

using nce::imageio::RgbImage;

namespace {

// Three full-resolution planes with no row padding, so pixel (x, y) sits at y * w + x in each.
// Fill derives every layout from this one form, which keeps the picture the same whichever format
// the engine is given.
struct Yuv444 {
  int w, h;
  std::vector<uint8_t> y, u, v;
};

// The crop (cx, cy, cw, ch) of the photo, turned by rot quarter turns, mirrored, scaled to w x h.
Yuv444 MakeImage(const RgbImage& src, int cx, int cy, int cw, int ch, int rot, bool mirror, int w, int h, int gain,
                 int bias) {
  const size_t n = size_t(w) * h;
  Yuv444 o{w, h, std::vector<uint8_t>(n), std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The loop runs over output pixels and looks backwards for their source, so no output pixel
      // is left unset. The mirror is applied before the turn. With w = 4, cw = 8 and rot 0, x = 1
      // reads crop column 2, or column 4 when mirrored because tx becomes 2.
      const int64_t tw = w, th = h, tx = mirror ? tw - 1 - x : x, ty = y;
      int64_t u, v;
      // On odd turns the output's height runs along the crop's width, so ty scales with cw / th
      // and tx with ch / tw. With tw = 4 and ch = 8, rot 1 maps tx = 0 to v = 3 * 8 / 4 = 6. Each
      // quotient stays below the crop's side, since the coordinate is at most the side minus one.
      switch (rot) {
        default:
        case 0: u = tx * cw / tw; v = ty * ch / th; break;
        case 1: u = ty * cw / th; v = (tw - 1 - tx) * ch / tw; break;
        case 2: u = (tw - 1 - tx) * cw / tw; v = (th - 1 - ty) * ch / th; break;
        case 3: u = (th - 1 - ty) * cw / th; v = tx * ch / tw; break;
      }
      // A crop reaching past the photo would repeat the border pixels here. The crops passed in
      // this target lie inside the photo, so the clamp leaves them unchanged.
      const int sx = int(std::clamp<int64_t>(cx + u, 0, src.width - 1));
      const int sy = int(std::clamp<int64_t>(cy + v, 0, src.height - 1));
      const uint8_t* p = src.pixel(sx, sy);
      uint8_t Y, U, V;
      nce::imageio::rgb_to_yuv(p[0], p[1], p[2], &Y, &U, &V);
      const size_t i = size_t(y) * w + x;
      // Gain counts in 64ths, so 64 keeps the brightness. Y = 200 with gain 80 and bias 30 gives
      // 250 + 30 = 280, stored as 255; Y = 40 with gain 40 and bias -30 gives -5, stored as 0.
      // Chroma is left alone.
      o.y[i] = uint8_t(std::clamp(Y * gain / 64 + bias, 0, 255));
      o.u[i] = U;
      o.v[i] = V;
    }
  return o;
}

// Owns the pixel memory that f points into, so the vectors must not be resized without setting
// ppu8Plane again, and a plain copy of a Frame would still point at the first one's planes.
// rowBytes holds the image bytes of a row without padding, which the bad pitch case needs later.
struct Frame {
  QSVL_OFFSCREEN f{};
  std::vector<uint8_t> plane[4];
  int64_t rowBytes[4]{}, rows[4]{};
  int nplanes = 0;
};

struct Layout {
  int nplanes;
  int64_t rowBytes[3];
  int64_t rows[3];
};

// Packed 4:2:2 rows hold whole pixel pairs, also for odd widths, as the README documents.
void LayoutOf(uint32_t fmt, int w, int h, Layout* L) {
  // Halves are rounded up so an odd last column or row keeps its chroma. For w = 65, hw is 33: a
  // YUYV row takes 132 bytes and an NV12 chroma row 66.
  const int64_t hw = (w + 1) / 2, hh = (h + 1) / 2;
  switch (fmt) {
    case QSVL_FMT_YUYV:
    case QSVL_FMT_Y1VY0U: *L = {1, {hw * 4}, {h}}; return;
    case QSVL_FMT_I420:
    case QSVL_FMT_I420_SWAPPED: *L = {3, {w, hw, hw}, {h, hh, hh}}; return;
    case QSVL_FMT_YUV422H: *L = {3, {w, hw, hw}, {h, h, h}}; return;
    case QSVL_FMT_YUV444Planar: *L = {3, {w, w, w}, {h, h, h}}; return;
    case QSVL_FMT_NV12:
    case QSVL_FMT_NV21: *L = {2, {w, hw * 2}, {h, hh}}; return;
    default: *L = {2, {w, hw * 2}, {h, h}}; return;  // QSVL_FMT_YUV422LP
  }
}

// A frame whose pitches are its rows plus pad[k]; exactEnd: each plane ends at its last image byte.
void Alloc(Frame* fr, uint32_t fmt, int w, int h, const int pad[3], bool exactEnd) {
  Layout L;
  LayoutOf(fmt, w, h, &L);
  fr->f = QSVL_OFFSCREEN{};
  fr->f.u32PixelArrayFormat = fmt;
  fr->f.i32Width = w;
  fr->f.i32Height = h;
  fr->nplanes = L.nplanes;
  for (int k = 0; k < L.nplanes; ++k) {
    const int64_t pitch = L.rowBytes[k] + pad[k];
    // With exactEnd the last row loses its padding. A 64 x 64 luma plane with pad 16 has pitch 80
    // and takes 80 * 63 + 64 = 5104 bytes instead of 5120, so code that touches the padding after
    // the last row leaves the allocation.
    const int64_t bytes = exactEnd ? pitch * (L.rows[k] - 1) + L.rowBytes[k] : pitch * L.rows[k];
    // The pattern differs per plane and also covers the padding, which Fill never overwrites.
    fr->plane[k].assign(size_t(bytes), uint8_t(0xA5 + k));
    // The address is taken only after assign, which may move the vector's storage.
    fr->f.ppu8Plane[k] = fr->plane[k].data();
    fr->f.pi32Pitch[k] = int32_t(pitch);
    fr->rowBytes[k] = L.rowBytes[k];
    fr->rows[k] = L.rows[k];
  }
}

// Needs a frame that Alloc has laid out for the same width and height as im. Only image bytes are
// written, through each plane's own pitch.
void Fill(Frame* fr, const Yuv444& im) {
  const uint32_t fmt = fr->f.u32PixelArrayFormat;
  const int w = im.w, h = im.h;
  auto P = [&](int k, int64_t x, int64_t y) -> uint8_t& { return fr->plane[k][size_t(y * fr->f.pi32Pitch[k] + x)]; };
  // The clamp matters for packed rows of odd width: with w = 65 the last pair asks for column 65
  // and gets column 64 again.
  auto Y = [&](int x, int y) { return im.y[size_t(y) * w + std::min(x, w - 1)]; };
  auto U = [&](int x, int y) { return im.u[size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)]; };
  auto V = [&](int x, int y) { return im.v[size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)]; };
  if (fmt == QSVL_FMT_YUYV || fmt == QSVL_FMT_Y1VY0U) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < (w + 1) / 2; ++x) {
        // A pair shares one chroma sample, taken from its left pixel rather than averaged.
        const uint8_t y0 = Y(2 * x, y), y1 = Y(2 * x + 1, y), u = U(2 * x, y), v = V(2 * x, y);
        // The two packed orders are Y0 U Y1 V and Y1 V Y0 U, so the second swaps both the luma
        // bytes and the chroma bytes.
        const uint8_t q[4] = {fmt == QSVL_FMT_YUYV ? y0 : y1, fmt == QSVL_FMT_YUYV ? u : v,
                              fmt == QSVL_FMT_YUYV ? y1 : y0, fmt == QSVL_FMT_YUYV ? v : u};
        for (int j = 0; j < 4; ++j) P(0, 4 * x + j, y) = q[j];
      }
    // Packed layouts have a single plane, and the planar luma loop below would overwrite it.
    return;
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) P(0, x, y) = Y(x, y);
  switch (fmt) {
    case QSVL_FMT_I420:
    case QSVL_FMT_I420_SWAPPED: {
      // The swapped variant keeps V in plane 1 and U in plane 2. The two indices add up to 3, so
      // one gives the other.
      const int ku = fmt == QSVL_FMT_I420 ? 1 : 2, kv = 3 - ku;
      for (int y = 0; y < (h + 1) / 2; ++y)
        for (int x = 0; x < (w + 1) / 2; ++x) {
          P(ku, x, y) = U(2 * x, 2 * y);
          P(kv, x, y) = V(2 * x, 2 * y);
        }
      break;
    }
    case QSVL_FMT_YUV422H:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < (w + 1) / 2; ++x) {
          P(1, x, y) = U(2 * x, y);
          P(2, x, y) = V(2 * x, y);
        }
      break;
    case QSVL_FMT_YUV444Planar:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          P(1, x, y) = U(x, y);
          P(2, x, y) = V(x, y);
        }
      break;
    case QSVL_FMT_NV12:
    case QSVL_FMT_NV21:
    case QSVL_FMT_YUV422LP: {
      // Of the three interleaved layouts only NV21 puts V first.
      const bool vu = fmt == QSVL_FMT_NV21;
      const int sy = fmt == QSVL_FMT_YUV422LP ? 1 : 2;
      // rows[1] is the full height for 4:2:2 and the rounded-up half for 4:2:0, and sy makes up
      // the difference. For NV12 with h = 65 there are 33 chroma rows and the last reads image row
      // 64.
      for (int y = 0; y < int(fr->rows[1]); ++y)
        for (int x = 0; x < (w + 1) / 2; ++x) {
          P(1, 2 * x, y) = vu ? V(2 * x, sy * y) : U(2 * x, sy * y);
          P(1, 2 * x + 1, y) = vu ? U(2 * x, sy * y) : V(2 * x, sy * y);
        }
      break;
    }
  }
}

// Hashes the whole vectors, padding included, so a write between rows shows up as well as one in
// the picture. It reads the owned planes and not f's pointers, so it still works after a test has
// nulled those pointers.
uint64_t Hash(const Frame& fr) {
  uint64_t hsh = 1469598103934665603ull;
  for (int k = 0; k < fr.nplanes; ++k)
    for (uint8_t b : fr.plane[k]) hsh = (hsh ^ b) * 1099511628211ull;
  return hsh;
}

const uint32_t kGoodFormats[] = {QSVL_FMT_NV21, QSVL_FMT_NV12, QSVL_FMT_I420, QSVL_FMT_YUYV, QSVL_FMT_YUV422H,
                                 QSVL_FMT_YUV422LP};
// Chosen for about one new layout in ten. Swapped I420 is among them, and the result checks at the
// end of the loop treat it separately.
const uint32_t kOtherFormats[] = {QSVL_FMT_Y1VY0U, QSVL_FMT_YUV444Planar, QSVL_FMT_I420_SWAPPED};

// Models what the engine must do with levels out of range: -5 reads back as 0 and 105 as 100.
int32_t Clamp100(int32_t v) { return std::clamp(v, 0, 100); }

int32_t PickLevel(FuzzedDataProvider& fdp) {
  switch (fdp.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return fdp.ConsumeIntegral<int32_t>();
    case 1: return 0;
    case 2: return 100;
    default: return fdp.ConsumeIntegralInRange<int32_t>(-5, 105);
  }
}

uint32_t PickMask(FuzzedDataProvider& fdp) {
  switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return fdp.ConsumeIntegral<uint32_t>();
    case 1: return QDE_FEATURE_ALL;
    default: {
      // Each of the low six bits of sel switches one entry on, so sel = 0x05 gives 0x01 | 0x20 =
      // 0x21. An empty mask is possible: Init must refuse it, while SetProperty must accept it.
      static const uint32_t bits[] = {0x01, 0x10, 0x20, 0x80, 0x02, 0x100};
      uint32_t m = 0;
      const uint8_t sel = fdp.ConsumeIntegral<uint8_t>();
      for (int i = 0; i < 6; ++i)
        if (sel & (1 << i)) m |= bits[i];
      return m;
    }
  }
}

// The mask has to come back bit for bit, including bits outside QDE_FEATURE_ALL, whereas levels
// are compared after clamping.
bool SameLevels(const QDE_PROPERTY& got, uint32_t mask, int32_t soften, int32_t bright, int32_t slender, int32_t eye) {
  return got.u32FeatureMask == mask && got.i32SoftenLevel == Clamp100(soften) &&
         got.i32BrightLevel == Clamp100(bright) && got.i32SlenderLevel == Clamp100(slender) &&
         got.i32EyeLevel == Clamp100(eye);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& photos = Photos();
  FuzzedDataProvider fdp(data, size);

  QDE_PARAMETERS p{};
  p.u32FeatureMask = PickMask(fdp);
  p.i32MaxFaceVideo = fdp.ConsumeIntegralInRange<int32_t>(-1, 12);
  p.i32MaxFaceCapture = fdp.ConsumeIntegralInRange<int32_t>(-1, 12);
  // The raw limits reach past both ends of 1..10. Five in six inputs are pulled back into range,
  // so refusals are tried without starving the frame loop.
  if (fdp.ConsumeIntegralInRange<int>(0, 5) != 0) {
    p.i32MaxFaceVideo = std::clamp(p.i32MaxFaceVideo, 1, 10);
    p.i32MaxFaceCapture = std::clamp(p.i32MaxFaceCapture, 1, 10);
  }
  p.i32SoftenLevel = PickLevel(fdp);
  p.i32BrightLevel = PickLevel(fdp);
  p.i32SlenderLevel = PickLevel(fdp);
  p.i32EyeLevel = PickLevel(fdp);
  switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: p.i32PreviewMode = 0; break;
    case 1:
    case 2: p.i32PreviewMode = 1; break;
    default: p.i32PreviewMode = fdp.ConsumeIntegral<int32_t>(); break;
  }
  for (auto& r : p.u32Reserved) r = fdp.ConsumeIntegral<uint32_t>();

  // A refused start-up record leaves the handle as it was.
  const bool initValid = (p.u32FeatureMask & QDE_FEATURE_ALL) != 0 && p.i32MaxFaceVideo >= 1 &&
                         p.i32MaxFaceVideo <= 10 && p.i32MaxFaceCapture >= 1 && p.i32MaxFaceCapture <= 10;
  // A recognisable value that is never dereferenced. If Init wrote the handle before refusing the
  // record, the comparison below would show it.
  NDE_ENGINE sentinel = reinterpret_cast<NDE_ENGINE>(uintptr_t(0x1234));
  NDE_ENGINE e = sentinel;
  int64_t rc = NorvaleDetectEngine_Init(&e, &p);
  if (!initValid) {
    FUZZ_CHECK(rc == QDE_ERR_INVALID_PARAM && e == sentinel, "Init of an invalid record: %lld", (long long)rc);
    return 0;
  }
  FUZZ_CHECK(rc == 0 && e != sentinel && e != nullptr, "Init of a valid record: %lld", (long long)rc);

  QDE_PROPERTY prop{};
  FUZZ_CHECK(NorvaleDetectEngine_GetProperty(e, &prop) == 0, "GetProperty");
  FUZZ_CHECK(SameLevels(prop, p.u32FeatureMask, p.i32SoftenLevel, p.i32BrightLevel, p.i32SlenderLevel, p.i32EyeLevel),
             "levels after Init");
  // Follows the last mask accepted by the engine, because the checks after Process use it to
  // decide whether the beauty step was due.
  uint32_t curMask = p.u32FeatureMask;

  // The geometry stays from frame to frame unless the input changes it, so the tracker follows.
  int w = 0, h = 0;
  uint32_t fmt = 0;
  int photo = 0, rot = 0, cx = 0, cy = 0, cw = 0, ch = 0, tiles = 1;
  bool mirror = false;
  const int nframes = fdp.ConsumeIntegralInRange<int>(1, 6);
  for (int fi = 0; fi < nframes; ++fi) {
    // 0 keeps everything, 1 and 2 shift the crop, 3 and 4 shift it and choose a layout, and 5 to 7
    // choose layout, size and crop anew. The first frame is forced to 7, so the zero geometry set
    // above never reaches MakeImage or Alloc.
    const int change = fi == 0 ? 7 : fdp.ConsumeIntegralInRange<int>(0, 7);
    if (change >= 3) {
      fmt = fdp.ConsumeIntegralInRange<int>(0, 9) < 9 ? kGoodFormats[fdp.ConsumeIntegralInRange<int>(0, 5)]
                                                      : kOtherFormats[fdp.ConsumeIntegralInRange<int>(0, 2)];
    }
    if (change >= 5) {
      w = fdp.ConsumeIntegralInRange<int>(64, 640);
      h = fdp.ConsumeIntegralInRange<int>(64, 640);
      if (fdp.ConsumeBool()) {
        w &= ~1;
        h &= ~1;
      }
      photo = fdp.ConsumeIntegralInRange<int>(0, 1);
      rot = fdp.ConsumeIntegralInRange<int>(0, 3);
      mirror = fdp.ConsumeBool();
      tiles = fdp.ConsumeIntegralInRange<int>(0, 3) == 0 ? fdp.ConsumeIntegralInRange<int>(2, 4) : 1;
      const RgbImage& ph = photos[photo];
      cw = fdp.ConsumeIntegralInRange<int>(ph.width / 3, ph.width);
      ch = fdp.ConsumeIntegralInRange<int>(ph.height / 3, ph.height);
      // Bounding the origin by the size just drawn keeps the crop inside the photo, so cw and ch
      // must be drawn first.
      cx = fdp.ConsumeIntegralInRange<int>(0, ph.width - cw);
      cy = fdp.ConsumeIntegralInRange<int>(0, ph.height - ch);
    } else if (change >= 1) {
      const RgbImage& ph = photos[photo];
      // A drift of up to 12 photo pixels imitates a moving hand. The limits use the current cw and
      // ch, which this branch leaves unchanged.
      cx = std::clamp(cx + fdp.ConsumeIntegralInRange<int>(-12, 12), 0, ph.width - cw);
      cy = std::clamp(cy + fdp.ConsumeIntegralInRange<int>(-12, 12), 0, ph.height - ch);
    }
    const int gain = fdp.ConsumeIntegralInRange<int>(40, 80);
    const int bias = fdp.ConsumeIntegralInRange<int>(-30, 30);

    if (fdp.ConsumeIntegralInRange<int>(0, 3) == 0) {
      // Braced initialisers are evaluated left to right, so the same input bytes always go to the
      // same fields and a crash can be replayed.
      const QDE_PROPERTY np{PickLevel(fdp), PickLevel(fdp), PickLevel(fdp), PickLevel(fdp), PickMask(fdp)};
      FUZZ_CHECK(NorvaleDetectEngine_SetProperty(e, &np) == 0, "SetProperty");
      QDE_PROPERTY gp{};
      FUZZ_CHECK(NorvaleDetectEngine_GetProperty(e, &gp) == 0, "GetProperty");
      FUZZ_CHECK(SameLevels(gp, np.u32FeatureMask, np.i32SoftenLevel, np.i32BrightLevel, np.i32SlenderLevel,
                            np.i32EyeLevel),
                 "levels after SetProperty");
      curMask = np.u32FeatureMask;
    }

    int padIn[3], padOut[3];
    for (int k = 0; k < 3; ++k) {
      padIn[k] = fdp.ConsumeBool() ? 0 : fdp.ConsumeIntegralInRange<int>(1, 64);
      padOut[k] = fdp.ConsumeBool() ? 0 : fdp.ConsumeIntegralInRange<int>(1, 64);
    }
    const bool exactIn = fdp.ConsumeBool(), exactOut = fdp.ConsumeBool();
    const bool inPlace = fdp.ConsumeBool();
    const int invalid = fdp.ConsumeIntegralInRange<int>(0, 15);

    // Built at full width even when tiles follow: if w does not divide evenly, the leftover
    // columns keep this picture. With w = 639 and two tiles, tw is 319 and column 638 comes from
    // here.
    Yuv444 im = MakeImage(photos[photo], cx, cy, cw, ch, rot, mirror, w, h, gain, bias);
    if (tiles > 1) {
      // Several faces side by side: the first tile keeps the crop, the others alternate the photos.
      const int tw = w / tiles;
      for (int t = 0; t < tiles; ++t) {
        const RgbImage& ph = photos[(photo + t) & 1];
        // Later tiles use a fixed central crop, since the current one was sized for the first
        // photo. Odd tiles are also flipped.
        const Yuv444 side = t == 0 ? MakeImage(ph, cx, cy, cw, ch, rot, mirror, tw, h, gain, bias)
                                   : MakeImage(ph, ph.width / 6, ph.height / 8, ph.width * 2 / 3, ph.height * 3 / 4,
                                               rot, mirror ^ (t & 1), tw, h, gain, bias);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < tw; ++x) {
            // The target index steps by w and the source index by tw. For w = 640, tw = 320, t =
            // 1, x = 5 and y = 2 they are 1605 and 645.
            const size_t d = size_t(y) * w + size_t(t * tw + x), s = size_t(y) * tw + x;
            im.y[d] = side.y[s];
            im.u[d] = side.u[s];
            im.v[d] = side.v[s];
          }
      }
    }
    auto in = std::make_unique<Frame>();
    Alloc(in.get(), fmt, w, h, padIn, exactIn);
    Fill(in.get(), im);
    auto out = std::make_unique<Frame>();
    if (!inPlace) {
      Alloc(out.get(), fmt, w, h, padOut, exactOut);
      for (int k = 0; k < out->nplanes; ++k) std::fill(out->plane[k].begin(), out->plane[k].end(), uint8_t(0x3C + k));
    }

    QDE_PROCESS_RESULT res;
    // The result starts from a known pattern so that untouched fields can be recognised.
    // stOffscreen has to be set after this, or the pattern would overwrite it.
    memset(&res, 0x5A, sizeof res);
    res.stOffscreen = inPlace ? in->f : out->f;
    const int32_t kSentinel = 0x5A5A5A5A;
    // Taken before the record is tampered with. The bad pitch case rebuilds a plane and makes them
    // stale, which is why it leaves the loop body before any hash is compared.
    const uint64_t inHash = Hash(*in), outHash = inPlace ? 0 : Hash(*out);
    bool expectRefuse = false;
    bool badPitch = false;
    if (invalid == 1 && fdp.ConsumeIntegralInRange<int>(0, 2) == 0) {
      // A pitch below a row, its plane cut to pitch x rows: nothing may be read past it.
      badPitch = true;
      // In place there is only one frame with planes, so the input is always the one altered.
      Frame* fr = !inPlace && fdp.ConsumeBool() ? out.get() : in.get();
      const int k = fdp.ConsumeIntegralInRange<int>(0, fr->nplanes - 1);
      int64_t np;
      switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: np = fr->rowBytes[k] - 1; break;
        case 1: np = 0; break;
        case 2: np = -fr->rowBytes[k]; break;
        default: np = fdp.ConsumeIntegralInRange<int64_t>(1, fr->rowBytes[k] - 1); break;
      }
      // For a row of 64 bytes and 64 rows, a pitch of 63 leaves 4032 bytes instead of 4096. Zero
      // and negative pitches get a single row, as the product would give no usable size.
      const int64_t bytes = np > 0 ? np * fr->rows[k] : fr->rowBytes[k];
      fr->plane[k].assign(size_t(bytes), 0x77);
      fr->f.ppu8Plane[k] = fr->plane[k].data();
      fr->f.pi32Pitch[k] = int32_t(np);
      // stOffscreen is a copy of the descriptor, so it would otherwise keep the old pointer and
      // pitch.
      res.stOffscreen = inPlace ? in->f : out->f;
    }
    if (invalid == 0) {
      // Records the engine must refuse without touching the result or either frame.
      const int kind = fdp.ConsumeIntegralInRange<int>(0, 5);
      // Kind 5 tests null arguments in calls of their own, then lets the intact record go through
      // as an ordinary frame.
      expectRefuse = kind != 5;
      switch (kind) {
        case 0: res.stOffscreen.ppu8Plane[0] = nullptr; break;
        case 1: res.stOffscreen.i32Height += fdp.ConsumeBool() ? 2 : -1; break;
        case 2: res.stOffscreen.i32Width += fdp.ConsumeBool() ? 2 : -1; break;
        case 3:
          res.stOffscreen.u32PixelArrayFormat = kGoodFormats[fdp.ConsumeIntegralInRange<int>(0, 5)];
          // Drawing the input's own layout would make the record valid, so another one is
          // substituted.
          if (res.stOffscreen.u32PixelArrayFormat == fmt) res.stOffscreen.u32PixelArrayFormat = QSVL_FMT_GRAY;
          break;
        case 4:
          in->f.ppu8Plane[0] = nullptr;
          // Both descriptors name the same plane when in place, so both are cleared to keep them
          // in agreement.
          if (inPlace) res.stOffscreen.ppu8Plane[0] = nullptr;
          break;
        default:
          rc = NorvaleDetectEngine_Process(e, nullptr, &res);
          FUZZ_CHECK(rc == QDE_ERR_INVALID_PARAM, "Process without input: %lld", (long long)rc);
          rc = NorvaleDetectEngine_Process(e, &in->f, nullptr);
          FUZZ_CHECK(rc == QDE_ERR_INVALID_PARAM, "Process without result: %lld", (long long)rc);
          rc = NorvaleDetectEngine_Process(nullptr, &in->f, &res);
          FUZZ_CHECK(rc == QDE_ERR_INVALID_PARAM, "Process without engine: %lld", (long long)rc);
          break;
      }
    }

    rc = NorvaleDetectEngine_Process(e, &in->f, &res);

    if (expectRefuse) {
      FUZZ_CHECK(rc == QDE_ERR_INVALID_PARAM, "refused record: %lld", (long long)rc);
      FUZZ_CHECK(res.i32Result == kSentinel && res.i32FaceNum == kSentinel, "a refused record wrote the result");
      FUZZ_CHECK(Hash(*in) == inHash && (inPlace || Hash(*out) == outHash), "a refused record wrote a frame");
      // The engine stays in use, so the following frames also test that a refusal does not spoil
      // it.
      continue;
    }
    // No return code is demanded here; the case is judged by the sanitizers alone.
    if (badPitch) continue;
    // The limit comes from the start-up record, which SetProperty does not change. Checking the
    // count first also bounds the loop over rcFace.
    const int cap = std::min(p.i32MaxFaceVideo, QDE_MAX_RESULT_FACES);
    FUZZ_CHECK(res.i32FaceNum >= 0 && res.i32FaceNum <= cap, "face count %d over %d", res.i32FaceNum, cap);
    for (int i = 0; i < res.i32FaceNum; ++i) {
      const QVL_RECT& r = res.rcFace[i];
      // A face may hang over the edge, but by less than about one picture size: for w = 640, left
      // must be below 1280 and right above -640.
      FUZZ_CHECK(r.left <= r.right && r.top <= r.bottom && r.right > -w && r.left < 2 * w && r.bottom > -h &&
                     r.top < 2 * h,
                 "face %d at %d %d %d %d in %d x %d", i, r.left, r.top, r.right, r.bottom, w, h);
    }
    // Without a face or a feature the beauty step does not run: i32Result and the output stay.
    const bool beauty = (curMask & QDE_FEATURE_ALL) != 0 && res.i32FaceNum > 0;
    if (!beauty) {
      // The pattern must survive in i32Result even though the face count has been written.
      FUZZ_CHECK(res.i32Result == kSentinel, "i32Result written without the beauty step");
      FUZZ_CHECK(inPlace ? Hash(*in) == inHash : Hash(*out) == outHash, "output written without the beauty step");
    } else {
      FUZZ_CHECK(res.i32Result == rc, "i32Result %d, code %lld", res.i32Result, (long long)rc);
      // Swapped I420 cannot be copied to a separate output.
      if (fmt != QSVL_FMT_I420_SWAPPED) FUZZ_CHECK(rc == 0, "beauty step of layout %x: %lld", fmt, (long long)rc);
      else FUZZ_CHECK(rc == -101 || inPlace, "swapped I420 into a separate output: %lld", (long long)rc);
    }
    // Holds whether or not the beauty step ran, and covers the input's padding too.
    if (!inPlace) FUZZ_CHECK(Hash(*in) == inHash, "input changed with a separate output");
  }

  if (fdp.ConsumeBool()) {
    const char* v1 = NorvaleDetectEngine_GetVersion(e);
    // Compares the pointers, not the text, so both calls must return the same string object.
    FUZZ_CHECK(v1 && v1 == NorvaleDetectEngine_GetVersion(e), "GetVersion");
  }
  FUZZ_CHECK(NorvaleDetectEngine_UnInit(e) == 0, "UnInit");
  return 0;
}
