// libFuzzer target of the engine's capture road through its public calls: BeautyForCapture on
// pictures cut from the test photos in every layout, mixed with preview frames, SetProperty,
// GetVersion and repeated captures. Each plane is its own allocation, so the sanitizers see its
// exact end.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "norvale/norvale_engine.h"
#include "tests/fuzz/fuzz_common.h"
#include "tools/imageio/image_io.h"

using nce::imageio::RgbImage;

namespace {

struct Src {
  int w = 0, h = 0;
  std::vector<uint8_t> r, g, b, y, u, v;
};

struct Scene {
  int photo, cx, cy, cw, ch, rot, mirror, tx, ty, gain, bias, flat;
};

// A w x h picture: the crop of the photo turned, mirrored, tiled tx x ty, with gain and bias.
Src MakeSrc(const Scene& s, int w, int h) {
  const RgbImage& im = Photos()[s.photo];
  Src o;
  o.w = w, o.h = h;
  const size_t n = size_t(w) * h;
  o.r.resize(n), o.g.resize(n), o.b.resize(n), o.y.resize(n), o.u.resize(n), o.v.resize(n);
  const int64_t tw = std::max(1, w / s.tx), th = std::max(1, h / s.ty);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t lx = x % tw, ly = y % th;
      if (s.mirror) lx = tw - 1 - lx;
      int64_t u, v;
      switch (s.rot) {
        default:
        case 0: u = lx * s.cw / tw; v = ly * s.ch / th; break;
        case 1: u = ly * s.cw / th; v = (tw - 1 - lx) * s.ch / tw; break;
        case 2: u = (tw - 1 - lx) * s.cw / tw; v = (th - 1 - ly) * s.ch / th; break;
        case 3: u = (th - 1 - ly) * s.cw / th; v = lx * s.ch / tw; break;
      }
      const int sx = int(std::clamp<int64_t>(s.cx + u, 0, im.width - 1));
      const int sy = int(std::clamp<int64_t>(s.cy + v, 0, im.height - 1));
      const uint8_t* p = im.pixel(sx, sy);
      auto adj = [&](int c) {
        if (s.flat) c = 128 + (c - 128) / 8;
        return uint8_t(std::clamp(c * s.gain / 64 + s.bias, 0, 255));
      };
      const uint8_t R = adj(p[0]), G = adj(p[1]), B = adj(p[2]);
      const size_t i = size_t(y) * w + x;
      o.r[i] = R, o.g[i] = G, o.b[i] = B;
      nce::imageio::rgb_to_yuv(R, G, B, &o.y[i], &o.u[i], &o.v[i]);
    }
  return o;
}

struct Frame {
  QSVL_OFFSCREEN f{};
  std::vector<uint8_t> plane[4];
  int64_t rowBytes[4]{};  // image bytes of a row of each plane
  int64_t rows[4]{};      // 0: plane unused
};

bool Packed(uint32_t fmt) { return fmt >= QSVL_FMT_YUYV && fmt <= QSVL_FMT_Y1VY0U && fmt != 0x505; }

// Row bytes and rows of each plane. Packed 4:2:2 rows hold whole pixel pairs, also for odd widths.
void Geometry(uint32_t fmt, int w, int h, int64_t rb[4], int64_t rows[4]) {
  const int64_t hw = (w + 1) / 2, hh = (h + 1) / 2;
  for (int k = 0; k < 4; ++k) rb[k] = rows[k] = 0;
  if (Packed(fmt)) {
    rb[0] = hw * 4, rows[0] = h;
    return;
  }
  switch (fmt) {
    case QSVL_FMT_I420: case QSVL_FMT_I420_SWAPPED: case QSVL_FMT_602:
      rb[0] = w, rows[0] = h, rb[1] = rb[2] = hw, rows[1] = rows[2] = hh; break;
    case QSVL_FMT_YUV422H:
      rb[0] = w, rows[0] = h, rb[1] = rb[2] = hw, rows[1] = rows[2] = h; break;
    case QSVL_FMT_YUV444Planar:
      rb[0] = rb[1] = rb[2] = w, rows[0] = rows[1] = rows[2] = h; break;
    case QSVL_FMT_NV12: case QSVL_FMT_NV21:
      rb[0] = w, rows[0] = h, rb[1] = hw * 2, rows[1] = hh; break;
    case QSVL_FMT_YUV422LP:
      rb[0] = w, rows[0] = h, rb[1] = hw * 2, rows[1] = h; break;
    case QSVL_FMT_B8G8R8: case QSVL_FMT_R8G8B8: case QSVL_FMT_YUV:
      rb[0] = 3 * int64_t(w), rows[0] = h; break;
    case QSVL_FMT_R5G6B5: case QSVL_FMT_B5G6R5:
      rb[0] = 2 * int64_t(w), rows[0] = h; break;
    case QSVL_FMT_GRAY:
      rb[0] = w, rows[0] = h; break;
    default:  // QSVL_FMT_B8G8R8A8
      rb[0] = 4 * int64_t(w), rows[0] = h; break;
  }
}

constexpr uint8_t kPad = 0xA5;

// A frame whose pitches are its rows plus pad[k]; lastRowCut: each plane ends at its last image byte.
void Alloc(Frame* fr, uint32_t fmt, int w, int h, const int pad[4], bool lastRowCut, uint8_t fill) {
  Geometry(fmt, w, h, fr->rowBytes, fr->rows);
  fr->f = QSVL_OFFSCREEN{};
  fr->f.u32PixelArrayFormat = fmt;
  fr->f.i32Width = w;
  fr->f.i32Height = h;
  for (int k = 0; k < 4; ++k) {
    fr->plane[k].clear();
    if (!fr->rows[k]) continue;
    const int64_t pitch = fr->rowBytes[k] + pad[k];
    const size_t bytes = size_t(pitch * (fr->rows[k] - 1) + (lastRowCut ? fr->rowBytes[k] : pitch));
    fr->plane[k].assign(bytes, fill);
    fr->f.ppu8Plane[k] = fr->plane[k].data();
    fr->f.pi32Pitch[k] = int32_t(pitch);
  }
}

// The picture in the frame's layout.
void Build(Frame* fr, const Src& s, uint32_t fmt, const int pad[4], bool lastRowCut) {
  const int w = s.w, h = s.h;
  Alloc(fr, fmt, w, h, pad, lastRowCut, kPad);
  auto P = [&](int k, int64_t x, int64_t y) -> uint8_t& { return fr->plane[k][size_t(y * fr->f.pi32Pitch[k] + x)]; };
  auto at = [&](const std::vector<uint8_t>& c, int x, int y) {
    return c[size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)];
  };
  const int hw = (w + 1) / 2;
  if (Packed(fmt)) {
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < hw; ++i) {
        const uint8_t y0 = at(s.y, 2 * i, y), y1 = at(s.y, 2 * i + 1, y), U = at(s.u, 2 * i, y), V = at(s.v, 2 * i, y);
        uint8_t q[4];
        switch (fmt) {
          case QSVL_FMT_YUYV: q[0] = y0, q[1] = U, q[2] = y1, q[3] = V; break;
          case QSVL_FMT_502: q[0] = y0, q[1] = V, q[2] = y1, q[3] = U; break;
          case QSVL_FMT_UYVY: q[0] = U, q[1] = y0, q[2] = V, q[3] = y1; break;
          case QSVL_FMT_504: q[0] = V, q[1] = y0, q[2] = U, q[3] = y1; break;
          default: q[0] = y1, q[1] = V, q[2] = y0, q[3] = U; break;  // QSVL_FMT_Y1VY0U
        }
        for (int j = 0; j < 4; ++j) P(0, 4 * i + j, y) = q[j];
      }
    return;
  }
  switch (fmt) {
    case QSVL_FMT_I420: case QSVL_FMT_I420_SWAPPED: case QSVL_FMT_602: case QSVL_FMT_YUV422H:
    case QSVL_FMT_YUV444Planar: {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) P(0, x, y) = s.y[size_t(y) * w + x];
      const bool full = fmt == QSVL_FMT_YUV444Planar;
      const int sx = full ? 1 : 2, sy = (fmt == QSVL_FMT_YUV422H || full) ? 1 : 2;
      const int ku = fmt == QSVL_FMT_I420_SWAPPED ? 2 : 1, kv = 3 - ku;
      for (int y = 0; y < int(fr->rows[1]); ++y)
        for (int x = 0; x < int(fr->rowBytes[1]); ++x) {
          P(ku, x, y) = at(s.u, x * sx, y * sy);
          P(kv, x, y) = at(s.v, x * sx, y * sy);
        }
      break;
    }
    case QSVL_FMT_NV12: case QSVL_FMT_NV21: case QSVL_FMT_YUV422LP: {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) P(0, x, y) = s.y[size_t(y) * w + x];
      const int sy = fmt == QSVL_FMT_YUV422LP ? 1 : 2;
      for (int y = 0; y < int(fr->rows[1]); ++y)
        for (int i = 0; i < hw; ++i) {
          const uint8_t U = at(s.u, 2 * i, y * sy), V = at(s.v, 2 * i, y * sy);
          P(1, 2 * i, y) = fmt == QSVL_FMT_NV21 ? V : U;
          P(1, 2 * i + 1, y) = fmt == QSVL_FMT_NV21 ? U : V;
        }
      break;
    }
    case QSVL_FMT_B8G8R8: case QSVL_FMT_R8G8B8: case QSVL_FMT_YUV: case QSVL_FMT_B8G8R8A8:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t i = size_t(y) * w + x;
          const int bp = fmt == QSVL_FMT_B8G8R8A8 ? 4 : 3;
          uint8_t a = s.b[i], b = s.g[i], c = s.r[i];
          if (fmt == QSVL_FMT_R8G8B8) a = s.r[i], c = s.b[i];
          if (fmt == QSVL_FMT_YUV) a = s.y[i], b = s.u[i], c = s.v[i];
          P(0, bp * x, y) = a, P(0, bp * x + 1, y) = b, P(0, bp * x + 2, y) = c;
          if (bp == 4) P(0, bp * x + 3, y) = 255;
        }
      break;
    case QSVL_FMT_R5G6B5: case QSVL_FMT_B5G6R5:
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t i = size_t(y) * w + x;
          uint16_t r = s.r[i] >> 3, g = s.g[i] >> 2, b = s.b[i] >> 3;
          if (fmt == QSVL_FMT_B5G6R5) std::swap(r, b);
          const uint16_t q = uint16_t(r << 11 | g << 5 | b);
          P(0, 2 * x, y) = uint8_t(q), P(0, 2 * x + 1, y) = uint8_t(q >> 8);
        }
      break;
    default:  // QSVL_FMT_GRAY
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) P(0, x, y) = s.y[size_t(y) * w + x];
      break;
  }
}

// The image bytes of a frame, plane by plane, without the padding.
std::vector<uint8_t> Image(const Frame& fr) {
  std::vector<uint8_t> o;
  for (int k = 0; k < 4; ++k)
    for (int64_t y = 0; y < fr.rows[k]; ++y) {
      const uint8_t* p = fr.plane[k].data() + y * fr.f.pi32Pitch[k];
      o.insert(o.end(), p, p + fr.rowBytes[k]);
    }
  return o;
}

// The layouts a capture can be copied to a separate output in.
const uint32_t kCopyable[] = {QSVL_FMT_YUYV, QSVL_FMT_Y1VY0U, QSVL_FMT_I420, QSVL_FMT_YUV422H,
                              QSVL_FMT_YUV444Planar, QSVL_FMT_NV12, QSVL_FMT_NV21, QSVL_FMT_YUV422LP};
const uint32_t kOther[] = {QSVL_FMT_B8G8R8, QSVL_FMT_B8G8R8, QSVL_FMT_I420_SWAPPED, QSVL_FMT_GRAY,
                           QSVL_FMT_UYVY, QSVL_FMT_R8G8B8, QSVL_FMT_B8G8R8A8, QSVL_FMT_R5G6B5,
                           QSVL_FMT_602, QSVL_FMT_504};
const uint32_t kPreview[] = {QSVL_FMT_YUYV, QSVL_FMT_I420, QSVL_FMT_YUV422H,
                             QSVL_FMT_NV12, QSVL_FMT_NV21, QSVL_FMT_YUV422LP};

bool Copyable(uint32_t f) { return std::find(std::begin(kCopyable), std::end(kCopyable), f) != std::end(kCopyable); }

// 0, the engine's own codes, the framework's negative codes and the feature points' small positive ones.
bool KnownCode(int64_t rc) {
  return rc == 0 || rc == QDE_ERR_INVALID_PARAM || rc == QDE_ERR_NO_MEMORY || (rc < 0 && rc > -100000) ||
         (rc > 0 && rc < 64);
}

struct Capture {
  Scene scene;
  int w, h;
  uint32_t fmt;
  int padIn[4], padOut[4];
  bool cutIn, cutOut, inPlace;
};

Capture ReadCapture(FuzzedDataProvider& fdp) {
  Capture c{};
  Scene& s = c.scene;
  s.photo = fdp.ConsumeIntegralInRange(0, 1);
  const RgbImage& im = Photos()[s.photo];
  // The crop goes from the whole photo down to part of a face, partly beyond the photo's edges.
  if (fdp.ConsumeIntegralInRange(0, 3) == 0) {
    s.cx = 0, s.cy = 0, s.cw = im.width, s.ch = im.height;
  } else {
    s.cw = fdp.ConsumeIntegralInRange(im.width / 8, im.width);
    s.ch = fdp.ConsumeIntegralInRange(im.height / 8, im.height);
    s.cx = fdp.ConsumeIntegralInRange(-s.cw / 2, im.width - s.cw / 2);
    s.cy = fdp.ConsumeIntegralInRange(-s.ch / 2, im.height - s.ch / 2);
  }
  s.rot = fdp.ConsumeIntegralInRange(0, 3);
  s.mirror = fdp.ConsumeBool();
  const int tiles = fdp.ConsumeIntegralInRange(0, 7);
  s.tx = tiles < 4 ? 1 : (tiles < 6 ? 2 : 3);
  s.ty = (tiles == 5 || tiles == 7) ? 2 : 1;
  const int light = fdp.ConsumeIntegralInRange(0, 7);
  s.gain = light < 5 ? 64 : (light == 5 ? 20 : (light == 6 ? 90 : 40));
  s.bias = light == 7 ? -30 : 0;
  s.flat = light == 6 ? 1 : 0;
  // 48..1200 a side, at most about 1.4 megapixels.
  int w = fdp.ConsumeIntegralInRange(48, 1200);
  int h = fdp.ConsumeIntegralInRange(48, 1200);
  while (int64_t(w) * h > 1400000) {
    w = w * 3 / 4;
    h = h * 3 / 4;
  }
  if (fdp.ConsumeIntegralInRange(0, 7) != 0) w &= ~1, h &= ~1;
  c.w = std::max(w, 2), c.h = std::max(h, 2);
  const int fsel = fdp.ConsumeIntegralInRange(0, 19);
  c.fmt = fsel < 16 ? kCopyable[fsel % 8] : kOther[fdp.ConsumeIntegralInRange(0, 9)];
  for (int k = 0; k < 4; ++k) {
    const int m = fdp.ConsumeIntegralInRange(0, 3);
    c.padIn[k] = m == 0 ? 0 : (m == 1 ? 1 : (m == 2 ? 16 : fdp.ConsumeIntegralInRange(0, 200)));
  }
  const int om = fdp.ConsumeIntegralInRange(0, 2);
  for (int k = 0; k < 4; ++k) c.padOut[k] = om == 0 ? c.padIn[k] : (om == 1 ? 0 : fdp.ConsumeIntegralInRange(0, 64));
  c.cutIn = fdp.ConsumeBool();
  c.cutOut = fdp.ConsumeBool();
  c.inPlace = fdp.ConsumeIntegralInRange(0, 2) == 0;
  return c;
}

struct CaptureResult {
  int64_t rc;
  std::vector<uint8_t> out;
};

uint32_t g_mask = 0;  // the engine's feature mask as last set

CaptureResult RunCapture(NDE_ENGINE e, const Capture& c, const Src& src) {
  Frame in;
  Build(&in, src, c.fmt, c.padIn, c.cutIn);
  const std::vector<uint8_t> before = Image(in);
  CaptureResult r{};
  if (c.inPlace) {
    r.rc = NorvaleDetectEngine_BeautyForCapture(e, &in.f, &in.f);
    r.out = Image(in);
  } else {
    Frame out;
    Alloc(&out, c.fmt, c.w, c.h, c.padOut, c.cutOut, 0x3C);
    r.rc = NorvaleDetectEngine_BeautyForCapture(e, &in.f, &out.f);
    r.out = Image(out);
    FUZZ_CHECK(Image(in) == before, "capture changed its input: layout %x %d x %d, %lld", c.fmt, c.w, c.h,
               (long long)r.rc);
    // A separate output in a layout that cannot be copied cannot be filled.
    FUZZ_CHECK(Copyable(c.fmt) || r.rc != 0, "layout %x into a separate output reported success", c.fmt);
  }
  FUZZ_CHECK(KnownCode(r.rc), "capture returned %lld", (long long)r.rc);
  if ((g_mask & QDE_FEATURE_ALL) == 0 && r.rc == 0) {
    // With every feature off the capture is a plain copy.
    FUZZ_CHECK(r.out == before, "capture with mask %x changed the picture: layout %x %d x %d, in place %d", g_mask,
               c.fmt, c.w, c.h, c.inPlace);
  }
  return r;
}

struct PreviewOut {
  int64_t rc;
  int faces;
  std::vector<uint8_t> img;
};

PreviewOut PreviewOnce(NDE_ENGINE e, const Capture& c, const Src& src) {
  Frame in;
  Build(&in, src, c.fmt, c.padIn, c.cutIn);
  QDE_PROCESS_RESULT res{};
  res.stOffscreen = in.f;
  PreviewOut o;
  o.rc = NorvaleDetectEngine_Process(e, &in.f, &res);
  o.faces = res.i32FaceNum;
  o.img = Image(in);
  FUZZ_CHECK(o.faces >= 0 && o.faces <= QDE_MAX_RESULT_FACES, "%d faces", o.faces);
  return o;
}

// A preview frame in place, smaller than a capture and in a layout the preview road takes.
Capture ReadPreview(FuzzedDataProvider& fdp, int maxW, int maxH) {
  Capture c = ReadCapture(fdp);
  c.w = std::max(2, std::min(c.w, maxW) & ~1);
  c.h = std::max(2, std::min(c.h, maxH) & ~1);
  c.fmt = kPreview[fdp.ConsumeIntegralInRange(0, 5)];
  return c;
}

// A capture between two preview frames leaves the preview road as it was: an engine that sees the
// same two frames without the capture gives the same second frame.
void RunIsolation(NDE_ENGINE e, const QDE_PARAMETERS& p, FuzzedDataProvider& fdp) {
  const Capture pc = ReadPreview(fdp, 480, 360);
  const Src ps = MakeSrc(pc.scene, pc.w, pc.h);
  const Capture cc = ReadCapture(fdp);
  const Src cs = MakeSrc(cc.scene, cc.w, cc.h);
  // Two fresh engines with e's levels, so neither has a preview history.
  QDE_PROPERTY q{};
  FUZZ_CHECK(NorvaleDetectEngine_GetProperty(e, &q) == 0, "GetProperty");
  NDE_ENGINE a = nullptr, b = nullptr;
  FUZZ_CHECK(NorvaleDetectEngine_Init(&a, &p) == 0 && NorvaleDetectEngine_Init(&b, &p) == 0, "second engines");
  FUZZ_CHECK(NorvaleDetectEngine_SetProperty(a, &q) == 0 && NorvaleDetectEngine_SetProperty(b, &q) == 0,
             "SetProperty");
  const PreviewOut a1 = PreviewOnce(a, pc, ps);
  RunCapture(a, cc, cs);
  const PreviewOut a2 = PreviewOnce(a, pc, ps);
  const PreviewOut b1 = PreviewOnce(b, pc, ps);
  const PreviewOut b2 = PreviewOnce(b, pc, ps);
  FUZZ_CHECK(a1.rc == b1.rc && a1.faces == b1.faces && a1.img == b1.img, "first preview frames differ");
  FUZZ_CHECK(a2.rc == b2.rc && a2.faces == b2.faces && a2.img == b2.img,
             "a capture changed the next preview frame: %lld/%lld, faces %d/%d, layout %x %d x %d, capture %x %d x %d",
             (long long)a2.rc, (long long)b2.rc, a2.faces, b2.faces, pc.fmt, pc.w, pc.h, cc.fmt, cc.w, cc.h);
  NorvaleDetectEngine_UnInit(a);
  NorvaleDetectEngine_UnInit(b);
}

int32_t Level(FuzzedDataProvider& fdp) {
  const int m = fdp.ConsumeIntegralInRange(0, 7);
  if (m == 0) return 0;
  if (m == 1) return 100;
  if (m == 2) return fdp.ConsumeIntegral<int32_t>();
  return fdp.ConsumeIntegralInRange(0, 100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  FuzzedDataProvider fdp(d, n);
  QDE_PARAMETERS p{};
  const int mm = fdp.ConsumeIntegralInRange(0, 7);
  p.u32FeatureMask = mm == 0 ? fdp.ConsumeIntegral<uint32_t>()
                             : (mm < 3 ? QDE_FEATURE_ALL : (fdp.ConsumeIntegral<uint8_t>() & QDE_FEATURE_ALL));
  const bool badLimits = fdp.ConsumeIntegralInRange(0, 15) == 0;
  p.i32MaxFaceVideo = badLimits ? fdp.ConsumeIntegralInRange(-2, 12) : fdp.ConsumeIntegralInRange(1, 10);
  p.i32MaxFaceCapture = badLimits ? fdp.ConsumeIntegralInRange(-2, 12) : fdp.ConsumeIntegralInRange(1, 10);
  p.i32SoftenLevel = Level(fdp);
  p.i32BrightLevel = Level(fdp);
  p.i32SlenderLevel = Level(fdp);
  p.i32EyeLevel = Level(fdp);
  p.i32PreviewMode = fdp.ConsumeIntegralInRange(0, 2) == 2 ? 5 : fdp.ConsumeIntegralInRange(0, 1);
  for (auto& r : p.u32Reserved) r = fdp.ConsumeIntegral<uint32_t>();
  const bool valid = (p.u32FeatureMask & QDE_FEATURE_ALL) && p.i32MaxFaceVideo >= 1 && p.i32MaxFaceVideo <= 10 &&
                     p.i32MaxFaceCapture >= 1 && p.i32MaxFaceCapture <= 10;
  NDE_ENGINE const sentinel = reinterpret_cast<NDE_ENGINE>(uintptr_t(0x1234));
  NDE_ENGINE e = sentinel;
  const int64_t irc = NorvaleDetectEngine_Init(&e, &p);
  if (!valid) {
    FUZZ_CHECK(irc == QDE_ERR_INVALID_PARAM && e == sentinel, "Init of an invalid record: %lld", (long long)irc);
    return 0;
  }
  FUZZ_CHECK(irc == 0 && e, "Init of a valid record: %lld", (long long)irc);
  g_mask = p.u32FeatureMask;

  const int ops = fdp.ConsumeIntegralInRange(1, 4);
  Capture last{};
  CaptureResult lastRes{};
  bool haveLast = false;
  for (int i = 0; i < ops && fdp.remaining_bytes() > 0; ++i) {
    const int op = fdp.ConsumeIntegralInRange(0, 10);
    if (op == 10) {
      RunIsolation(e, p, fdp);
    } else if (op <= 4) {
      const Capture c = ReadCapture(fdp);
      lastRes = RunCapture(e, c, MakeSrc(c.scene, c.w, c.h));
      last = c, haveLast = true;
    } else if (op <= 6) {
      const Capture c = ReadPreview(fdp, 640, 480);
      PreviewOnce(e, c, MakeSrc(c.scene, c.w, c.h));
    } else if (op == 7) {
      QDE_PROPERTY q{Level(fdp), Level(fdp), Level(fdp), Level(fdp), 0};
      q.u32FeatureMask =
          fdp.ConsumeBool() ? fdp.ConsumeIntegral<uint32_t>() : (fdp.ConsumeIntegral<uint8_t>() & QDE_FEATURE_ALL);
      if (fdp.ConsumeIntegralInRange(0, 3) == 0) q.u32FeatureMask &= ~QDE_FEATURE_ALL;
      FUZZ_CHECK(NorvaleDetectEngine_SetProperty(e, &q) == 0, "SetProperty");
      g_mask = q.u32FeatureMask;
      QDE_PROPERTY g{};
      FUZZ_CHECK(NorvaleDetectEngine_GetProperty(e, &g) == 0 && g.u32FeatureMask == q.u32FeatureMask, "mask kept");
      haveLast = false;  // other levels: a repeat may differ
    } else if (op == 8) {
      const char* v = NorvaleDetectEngine_GetVersion(e);
      FUZZ_CHECK(v && v == NorvaleDetectEngine_GetVersion(e), "GetVersion");
    } else if (haveLast) {
      // The same capture again, sometimes into the other kind of output: nothing of one capture
      // reaches the next, and in place or separate give the same picture.
      Capture c = last;
      if (Copyable(c.fmt) && fdp.ConsumeBool()) c.inPlace = !c.inPlace;
      const CaptureResult r = RunCapture(e, c, MakeSrc(c.scene, c.w, c.h));
      if (c.inPlace == last.inPlace || (lastRes.rc == 0 && r.rc == 0)) {
        FUZZ_CHECK(r.rc == lastRes.rc, "repeated capture: %lld, then %lld; layout %x %d x %d, in place %d/%d",
                   (long long)lastRes.rc, (long long)r.rc, c.fmt, c.w, c.h, last.inPlace, c.inPlace);
        FUZZ_CHECK(r.rc != 0 || r.out == lastRes.out, "repeated capture differs: layout %x %d x %d, in place %d/%d",
                   c.fmt, c.w, c.h, last.inPlace, c.inPlace);
      }
    }
  }
  FUZZ_CHECK(NorvaleDetectEngine_UnInit(e) == 0, "UnInit");
  return 0;
}
