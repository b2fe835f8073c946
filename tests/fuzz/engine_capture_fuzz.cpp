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
#include "tests/fuzz/fuzz_frames.h"
#include "tools/imageio/image_io.h"

using nce::imageio::RgbImage;

namespace {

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
