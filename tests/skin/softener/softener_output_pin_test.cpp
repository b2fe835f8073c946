// The softener's output, pinned: checksums of every plane after three frames of a textured
// scene with a skin-coloured face, per format, size, mask and worker count. The kernels are
// tuned for speed over time; any change of a single output byte shows up here.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "norvale/qeg.h"
#include "skin/softener/softener_context.h"

namespace {

using nce::test::Frame;
using nce::test::Planes444;

using nce::test::Softener;

// A skin-toned ellipse on a blue-grey background, with strong texture noise, a few hard
// edges and a drift from frame to frame, so that masks, strengths and block weights vary.
Planes444 TexturedFace(int w, int h, int frame) {
  Planes444 p = Planes444::Flat(w, h, 0, 0, 0);
  // The seed depends only on frame and width, so a second call with the same arguments gives the
  // same bytes. Soften relies on this to rebuild its input for comparison.
  uint32_t s = 977u * uint32_t(frame + 1) + uint32_t(w);
  const int cx = w / 2 + 6 * frame, cy = h / 2 - 4 * frame, rx = w / 4, ry = h / 3;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The state wraps modulo 2^32. The noise comes from the top byte because the low bits of
      // such a generator repeat after short periods; % 31 - 15 gives -15 to 15.
      s = s * 1664525u + 1013904223u;
      const int noise = int((s >> 24) % 31) - 15;
      const int64_t dx = x - cx, dy = y - cy;
      // The ellipse equation multiplied out, which avoids division. It needs 64 bits: at 1920x1080
      // rx is 480 and ry 360, so the right side is about 3.0e10.
      const bool face = dx * dx * ry * ry + dy * dy * rx * rx <= int64_t{rx} * rx * ry * ry;
      const bool stripe = ((x / 37) + (y / 53)) % 5 == 0;
      const size_t i = size_t(y) * w + x;
      // The sum stays within 46 (90 - 29 - 15) and 254 (150 + 49 + 40 + 15), so the clamp never
      // flattens the texture.
      const int luma = (face ? 150 : 90) + (x * 50) / w - (y * 30) / h + (stripe ? 40 : 0) + noise;
      p.y[i] = uint8_t(std::clamp(luma, 0, 255));
      p.u[i] = uint8_t(face ? 110 + (x * 6) / w : 150);
      p.v[i] = uint8_t(face ? 152 + (y * 8) / h : 112);
    }
  return p;
}

// Takes the running hash and returns it extended, so chained calls cover several planes and
// frames. The result depends on byte order, and an empty vector leaves h as it was.
uint64_t Fnv(uint64_t h, const std::vector<uint8_t>& bytes) {
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// The order must match the names array in the test, which is indexed by these values.
enum MaskKind { kOwn, kAllSkin, kGraded, kScale4 };

struct Case {
  uint32_t fmt;
  int w, h;
  MaskKind mask;
  // True writes to a second frame instead of in place. The NV21 1280x720 kOwn case has the same
  // pin both ways.
  bool separate;
  uint64_t want;  // the same for 1 and 4 workers
};

// The zero defaults double as the failure result: with changed at 0, the test's minimum count of
// changed samples cannot be met.
struct Result {
  uint64_t checksum = 0;
  int64_t changed = 0;  // luma samples of the last frame the softener changed
};

// Runs three frames in order through one context, so whatever it carries from frame to frame also
// enters the checksum.
Result Soften(const Case& c, int threads) {
  Softener s(QEG_SkinSoften_Init(nullptr));
  if (!s || !nce::qeg::SetWorkerThreads(s.get(), threads)) return {};
  const int scale = c.mask == kScale4 ? 4 : 8;
  // Rounds up so that a partial block at the right or bottom edge gets a mask cell: 654x362 at
  // scale 8 gives 82x46.
  const int mw = (c.w + scale - 1) / scale, mh = (c.h + scale - 1) / scale;
  std::vector<uint8_t> mask(size_t(mw) * mh, 255);
  if (c.mask == kGraded || c.mask == kScale4)
    for (int y = 0; y < mh; ++y)
      for (int x = 0; x < mw; ++x) mask[size_t(y) * mw + x] = uint8_t((x * 7 + y * 3) % 256);
  QEGMaskRec rec{mask.data(), mw, mh, mw, scale};
  uint64_t h = 1469598103934665603ull;
  int64_t changes = 0;
  for (int frame = 0; frame < 3; ++frame) {
    Frame f(c.fmt, TexturedFace(c.w, c.h, frame));
    Frame out(c.fmt, Planes444::Flat(c.w, c.h, 1, 2, 3));
    // The first value rises per frame, 36, 48, then 60; multiplying before dividing keeps the
    // integer result exact.
    QEGSoftenParams p = {uint32_t(60 + 20 * frame) * 60 / 100, 0, 80 * 80 / 100, 1, 0, 0};
    if (QEG_SkinSoften(s.get(), f.rec(), c.separate ? out.rec() : nullptr, c.mask == kOwn ? nullptr : &rec, &p, 0) != 0)
      return {};
    const Frame& result = c.separate ? out : f;
    for (int pl = 0; pl < 3; ++pl) h = Fnv(h, result.plane(pl));
    if (frame == 2) {
      // An in-place run has overwritten f, so the input is generated afresh.
      const std::vector<uint8_t> before = Frame(c.fmt, TexturedFace(c.w, c.h, frame)).lumaPlane(),
                                 after = result.lumaPlane();
      // Counts the last frame only. The test wants more than a twentieth of the luma samples,
      // 46080 at 1280x720.
      for (size_t i = 0; i < after.size(); ++i) changes += before[i] != after[i];
    }
  }
  return {h, changes};
}

TEST(SoftenerOutput, MatchesThePinnedChecksums) {
  const Case cases[] = {
      {QSVL_FMT_YUYV, 1280, 720, kOwn, false, 0x5bdb2dc5cccec399ull},
      {QSVL_FMT_I420, 1280, 720, kOwn, false, 0x7a4fd3fbc6d80830ull},
      {QSVL_FMT_NV12, 1280, 720, kOwn, false, 0x1c28fed8bf3b3aa8ull},
      {QSVL_FMT_NV21, 1280, 720, kOwn, false, 0x3800b094ad98e238ull},
      {QSVL_FMT_YUYV, 1920, 1080, kOwn, false, 0xe5691d519e541308ull},
      {QSVL_FMT_I420, 1920, 1080, kOwn, false, 0x825ac30e9905bd5eull},
      {QSVL_FMT_NV12, 1920, 1080, kOwn, false, 0xcdf94148dc902cdaull},
      {QSVL_FMT_NV21, 1920, 1080, kOwn, false, 0x42f93729dcce8202ull},
      {QSVL_FMT_YUYV, 1280, 720, kAllSkin, false, 0x4f60716673206190ull},
      {QSVL_FMT_NV21, 1280, 720, kAllSkin, false, 0xdb117c4759d51232ull},
      {QSVL_FMT_YUYV, 1920, 1080, kAllSkin, false, 0x229b206e3a62ffd0ull},
      {QSVL_FMT_I420, 1920, 1080, kAllSkin, false, 0xb24abf4753b6d4bbull},
      {QSVL_FMT_NV12, 1920, 1080, kGraded, false, 0x0ec0cc133fe0401aull},
      {QSVL_FMT_YUYV, 1920, 1080, kGraded, false, 0x6435ead6dcd7184dull},
      {QSVL_FMT_NV21, 654, 362, kOwn, false, 0x92130c7ed4f98b54ull},
      {QSVL_FMT_YUYV, 654, 362, kOwn, false, 0xa77147841ce47622ull},
      {QSVL_FMT_I420, 654, 362, kGraded, false, 0xed63eae5e5d21e67ull},
      {QSVL_FMT_NV12, 1000, 600, kScale4, false, 0xd02a14bf54560677ull},
      {QSVL_FMT_YUYV, 1000, 600, kScale4, false, 0xc05022c9a71fbbd0ull},
      {QSVL_FMT_NV21, 1280, 720, kOwn, true, 0x3800b094ad98e238ull},
      {QSVL_FMT_YUYV, 1280, 720, kGraded, true, 0x19e9f346d4ad99d6ull},
  };
  const char* names[] = {"own", "all-skin", "graded", "scale-4"};
  std::string table;
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.fmt) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + " " +
                             names[c.mask] + (c.separate ? " separate" : "");
    for (int threads : {1, 4}) {
      const Result r = Soften(c, threads);
      const uint64_t got = r.checksum;
      // EXPECT lets the loop go on after a mismatch, so the table still covers every case.
      EXPECT_EQ(got, c.want) << what << ", " << threads << " worker(s)";
      // A pin of an unsoftened frame would prove little.
      EXPECT_GT(r.changed, int64_t{c.w} * c.h / 20) << what;
      // Both worker counts share one pin, so one line per case is enough.
      if (threads == 1) {
        char line[64];
        std::snprintf(line, sizeof line, "0x%016" PRIx64 "ull, // %s\n", got, what.c_str());
        table += line;
      }
    }
  }
  // Printed only on failure, in the order of cases, with each checksum written as a literal that
  // can replace a pin after an intended change of output.
  if (::testing::Test::HasFailure()) std::printf("%s", table.c_str());
}

}  // namespace
