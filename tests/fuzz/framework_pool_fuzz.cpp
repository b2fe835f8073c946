// libFuzzer target of the framework on a host memory pool: QVL_Create on a pool of a size the input
// picks (a few KB to tens of MB), then face resets (detected, or the host's faces and outlines),
// processing, the skin-mask calls and repeated frames, on pictures cut from the test photos in every
// layout; also the still detector and the feature points alone on the same pool. Each plane and the
// pool are their own allocations, so the sanitizers see their exact ends; the pool must be whole
// again once everything is released.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "norvale/mmem.h"
#include "norvale/qfd.h"
#include "norvale/qmfb.h"
#include "norvale/qvl.h"
#include "tests/fuzz/fuzz_common.h"
#include "tests/fuzz/fuzz_frames.h"
#include "tools/imageio/image_io.h"

using nce::imageio::RgbImage;

namespace {

// The layouts the framework copies first, then those only some services take.
const uint32_t kFormats[] = {QSVL_FMT_YUYV, QSVL_FMT_Y1VY0U, QSVL_FMT_I420, QSVL_FMT_YUV422H,
                             QSVL_FMT_YUV444Planar, QSVL_FMT_NV12, QSVL_FMT_NV21, QSVL_FMT_YUV422LP,
                             QSVL_FMT_I420_SWAPPED, QSVL_FMT_GRAY, QSVL_FMT_UYVY, QSVL_FMT_B8G8R8,
                             QSVL_FMT_R5G6B5, QSVL_FMT_602, QSVL_FMT_504, QSVL_FMT_502};
// The engine's preview, alternative preview and capture modes, then their outline, softener,
// whole-image, tracking and matting bits in other mixes.
const uint32_t kModes[] = {0x111380, 0x10302, 0x100101, 0x100100, 0x10300, 0x1301, 0x111383, 0x100102,
                           0x10101, 0x1000, 0x200, 0x0};

// The recipe of one frame, with no pixels in it. RunFramework keeps it over several frames and
// rebuilds the picture from it each time, so a repeated frame starts from the same image even
// after the last one was processed in place.
struct Shot {
  Scene scene;
  int w, h;
  uint32_t fmt;
  int pad[4];
  // Passed on as lastRowCut: every plane then stops at its last image byte, without the padding of
  // the last row.
  bool cut;
};

// Every choice is a draw from the input, so adding, dropping or reordering draws changes what a
// stored input means from there on. maxArea bounds w * h before the final minimum of 2 per side.
Shot ReadShot(FuzzedDataProvider& fdp, int64_t maxArea) {
  Shot c{};
  Scene& s = c.scene;
  s.photo = fdp.ConsumeIntegralInRange(0, 1);
  const RgbImage& im = Photos()[s.photo];
  // Two shots in three take the whole photo; the others take a crop of at least a sixth of each
  // side.
  if (fdp.ConsumeIntegralInRange(0, 2) != 0) {
    s.cx = 0, s.cy = 0, s.cw = im.width, s.ch = im.height;
  } else {
    s.cw = fdp.ConsumeIntegralInRange(im.width / 6, im.width);
    s.ch = fdp.ConsumeIntegralInRange(im.height / 6, im.height);
    // The crop may hang over the photo's edges, where MakeSrc repeats the border pixels. With a
    // photo 600 wide and cw 400, cx runs from -100 to 400; at 400, half of the crop lies past the
    // right edge.
    s.cx = fdp.ConsumeIntegralInRange(-s.cw / 4, im.width - s.cw / 2);
    s.cy = fdp.ConsumeIntegralInRange(-s.ch / 4, im.height - s.ch / 2);
  }
  // One shot in eight is turned, by one to three quarter turns.
  s.rot = fdp.ConsumeIntegralInRange(0, 7) == 0 ? fdp.ConsumeIntegralInRange(1, 3) : 0;
  s.mirror = fdp.ConsumeBool();
  // 0 to 7 give a single copy, 8 puts two side by side, and 9 makes a grid of two by two, so one
  // frame can hold the same face several times.
  const int tiles = fdp.ConsumeIntegralInRange(0, 9);
  s.tx = tiles < 8 ? 1 : 2;
  s.ty = tiles == 9 ? 2 : 1;
  // Neutral light: in MakeSrc, c * 64 / 64 + 0 gives c back.
  s.gain = 64, s.bias = 0, s.flat = 0;
  // One draw in eight gives a tiny frame and one a frame of free proportions; the other six keep
  // those of the crop.
  const int sz = fdp.ConsumeIntegralInRange(0, 7);
  int w, h;
  if (sz == 0) {
    w = fdp.ConsumeIntegralInRange(1, 64), h = fdp.ConsumeIntegralInRange(1, 64);
  } else if (sz == 1) {
    w = fdp.ConsumeIntegralInRange(64, 1000), h = fdp.ConsumeIntegralInRange(64, 1000);
  } else {
    const int side = fdp.ConsumeIntegralInRange(120, 520);
    // A 300 x 450 crop with side 400 gives 400 x 600. If maxArea is 40000, the loop below shrinks
    // that by quarters through 300 x 450, 225 x 337 and 168 x 252 to 126 x 189.
    w = side, h = side * s.ch / std::max(1, s.cw);
  }
  while (int64_t(w) * h > maxArea) w = w * 3 / 4, h = h * 3 / 4;
  // One shot in eight keeps its sides as drawn, odd ones included; these reach the rounding of
  // half-width and half-height chroma.
  if (fdp.ConsumeIntegralInRange(0, 7) != 0) w &= ~1, h &= ~1;
  // Clearing the low bit turns a side of 1 into 0, so the minimum has to come after it.
  c.w = std::max(w, 2), c.h = std::max(h, 2);
  // 0 to 15 fall on the first eight layouts, two values each; 16 to 23 draw again from all
  // sixteen. The first eight thus get about five shots in six.
  const int fsel = fdp.ConsumeIntegralInRange(0, 23);
  c.fmt = kFormats[fsel < 16 ? fsel % 8 : fdp.ConsumeIntegralInRange(0, 15)];
  for (int k = 0; k < 4; ++k) {
    // Each plane draws its own padding: none, one byte (which makes an even row pitch odd), 16
    // bytes, or anything up to 200.
    const int m = fdp.ConsumeIntegralInRange(0, 3);
    c.pad[k] = m == 0 ? 0 : (m == 1 ? 1 : (m == 2 ? 16 : fdp.ConsumeIntegralInRange(0, 200)));
  }
  c.cut = fdp.ConsumeBool();
  return c;
}

// Most sizes fail somewhere: a context needs about 30 KB, the skin masks tens of KB more, the
// softener megabytes.
size_t PoolBytes(FuzzedDataProvider& fdp) {
  // One pool in ten stays within 256 KB and one within 2 MB, three reach up to 24 MB, and half
  // have 24 to 64 MB, so that many runs get as far as the processing.
  const int m = fdp.ConsumeIntegralInRange(0, 9);
  if (m == 0) return fdp.ConsumeIntegralInRange<size_t>(1, 256 << 10);
  if (m == 1) return fdp.ConsumeIntegralInRange<size_t>(256 << 10, 2 << 20);
  if (m <= 4) return fdp.ConsumeIntegralInRange<size_t>(2 << 20, 24 << 20);
  return fdp.ConsumeIntegralInRange<size_t>(24 << 20, 64 << 20);
}

// Gives 0 and 100 a draw of their own, and one in ten comes from -50 to 300 to reach values
// outside the usual 1 to 100.
int64_t Level(FuzzedDataProvider& fdp) {
  const int m = fdp.ConsumeIntegralInRange(0, 9);
  if (m == 0) return 0;
  if (m == 1) return 100;
  if (m == 2) return fdp.ConsumeIntegralInRange<int64_t>(-50, 300);
  return fdp.ConsumeIntegralInRange(1, 100);
}

// A draw of 0 returns early and leaves the status and level that param already holds. The others
// set both, so a disabled effect can still carry a level.
void Enable(FuzzedDataProvider& fdp, uint8_t* status, int64_t* level) {
  const int m = fdp.ConsumeIntegralInRange(0, 5);
  if (m == 0) return;
  if (m == 5) {
    // Each face gets its own status byte from 0 to 4, so faces of one frame can differ.
    for (int i = 0; i < QVL_MAX_FACES; ++i) status[i] = fdp.ConsumeIntegralInRange<uint8_t>(0, 4);
  } else {
    QVL_Set_Status(status, m == 4 ? QVL_STATUS_DISABLE : QVL_STATUS_ENABLE, -1);
  }
  *level = Level(fdp);
}

// Returns 1 from the chosen percentage on: with stop at 40, calls at 10 and 35 return 0 and a call
// at 40 returns 1. user must point to an int64_t that lives through the whole QVL_Process call.
int64_t Progress(int64_t pct, int64_t, void* user) {
  const int64_t stop = *static_cast<int64_t*>(user);
  return stop > 0 && pct >= stop ? 1 : 0;
}

// A pool at any alignment; a ballast block taken before the engine's and given back at a phase the
// input picks moves every later block and shrinks the room of the phases before.
struct Pool {
  // The start of the allocation as malloc returned it. The manager may begin up to 15 bytes later,
  // so this pointer has to be kept for free.
  void* buf = nullptr;
  MHandle h = nullptr;
  // The figure of the untouched pool, read before the ballast is taken; Finish expects the same
  // one at the end.
  uint64_t whole = 0;
  void* ballast = nullptr;
  // 0 means no ballast. 1 follows the creation of the engine or detector, and 2 to 4 follow the
  // face reset of the first to third frame.
  int ballastPhase = 0;
  Pool(size_t n, FuzzedDataProvider& fdp) {
    // One pool in four starts 1 to 15 bytes into its block. The block grows by the same amount, so
    // the pool's end is still the end of the allocation and a write past it is seen.
    const size_t skew = fdp.ConsumeIntegralInRange(0, 3) == 0 ? fdp.ConsumeIntegralInRange<size_t>(1, 15) : 0;
    buf = std::malloc(n + skew);
    h = MMemMgrCreate(static_cast<uint8_t*>(buf) + skew, n);
    if (!h) return;
    whole = GetMaxAllocMemSize(h);
    ballastPhase = fdp.ConsumeIntegralInRange(0, 4);
    // Asks for at most three quarters of the pool. If the allocation fails, ballast stays null and
    // Phase has nothing to give back.
    if (ballastPhase) ballast = MMemAlloc(h, fdp.ConsumeIntegralInRange<uint64_t>(1, std::max<uint64_t>(1, n * 3 / 4)));
  }
  // Gives the ballast back at the first call whose phase has reached ballastPhase. The test is >=
  // because a failed step can skip a phase, and the pointer is cleared so that later calls don't
  // free the block twice.
  void Phase(int k) {
    if (ballast && k >= ballastPhase) {
      MMemFree(h, ballast);
      ballast = nullptr;
    }
  }
  void Finish(const char* what) {
    // 99 lies above every phase, so a ballast still held after an early return is freed before the
    // pool is measured.
    Phase(99);
    if (h) {
      const uint64_t now = GetMaxAllocMemSize(h);
      // Needs every engine handle released beforehand, which is why the Run functions release
      // theirs before they return.
      FUZZ_CHECK(now == whole, "pool not whole after %s: %llu of %llu", what, (unsigned long long)now,
                 (unsigned long long)whole);
      MMemMgrDestroy(h);
    }
    // Comes after the manager is destroyed, since the pool lies inside this block. It also runs
    // when no manager could be made.
    std::free(buf);
  }
};

// Uses one engine handle for all frames, so whatever it keeps from one frame meets the next, also
// after a failed reset, a stopped run or a change of mode.
void RunFramework(FuzzedDataProvider& fdp, Pool& pl) {
  MHandle pool = pl.h;
  QVL_HANDLE h = nullptr;
  const int32_t crc = QVL_Create(pool, nullptr, &h);
  // On a small pool this is an expected end, but running out of memory is the only reason
  // accepted.
  if (crc != 0) {
    FUZZ_CHECK(crc == QVL_ERR_NO_MEMORY, "QVL_Create %d", crc);
    return;
  }
  pl.Phase(1);
  if (fdp.ConsumeBool()) QVL_SetMaxFaceNum(h, fdp.ConsumeIntegralInRange(-1, 33));
  const int msel = fdp.ConsumeIntegralInRange(0, 15);
  // 12 to 15 try bit mixes that the table lacks; the mask keeps the random value to the listed
  // bits.
  uint32_t mode = msel < 12 ? kModes[msel] : fdp.ConsumeIntegral<uint32_t>() & 0x1113F3u;
  // The softener's block filter (neither softener bit) takes seconds a frame under the sanitizers.
  auto area = [&mode] { return (mode & (QVL_MODEL_SOFTEN_A | QVL_MODEL_SOFTEN_B)) ? 360000 : 40000; };
  // area reads mode by reference, so it follows each later change of mode.
  const int frames = fdp.ConsumeIntegralInRange(1, 3);
  Shot shot = ReadShot(fdp, area());
  for (int fi = 0; fi < frames && fdp.remaining_bytes() > 0; ++fi) {
    if (fi > 0 && fdp.ConsumeIntegralInRange(0, 5) == 0) {
      mode = kModes[fdp.ConsumeIntegralInRange(0, 11)];
      // A new mode can lower the limit from 360000 to 40000 pixels; a 500 x 400 shot drawn under
      // the old mode is then replaced.
      if (int64_t(shot.w) * shot.h > area()) shot = ReadShot(fdp, area());
    }
    if (fi > 0 && fdp.ConsumeIntegralInRange(0, 3) == 0) shot = ReadShot(fdp, area());
    const Src src = MakeSrc(shot.scene, shot.w, shot.h);
    Frame in;
    Build(&in, src, shot.fmt, shot.pad, shot.cut);

    // Faces: detected, or the host's (the faces found by a first reset, moved, or wild boxes).
    QVL_PARAM param{};
    QVL_FACERECT found{};
    int32_t rc = 0;
    // 0 and 1 let the engine detect, 2 hands back the faces of a first reset, and 3 makes up
    // boxes.
    const int how = fdp.ConsumeIntegralInRange(0, 3);
    if (how <= 1) {
      rc = QVL_ResetFaceInImage(h, &in.f, nullptr, nullptr, &param, &found, mode);
    } else {
      QVL_FACERECT given{};
      // Each face owns a stretch of QVL_OUTLINE_MAX_POINTS points here and refs point into it, so
      // the vector must keep its size until the second reset is done.
      std::vector<QVL_POINT> pts(size_t(QVL_MAX_FACES) * QVL_OUTLINE_MAX_POINTS);
      std::vector<OutlineRef> refs(QVL_MAX_FACES, OutlineRef{nullptr, 0});
      bool withOutlines = false;
      if (how == 2) {
        QVL_PARAM p0{};
        QVL_ResetFaceInImage(h, &in.f, nullptr, nullptr, &p0, &found, mode);
        given = found;
        // The count drives the loop below and the index into refs and pts, so it is held to the
        // array size.
        given.lFaceNum = std::clamp<int64_t>(given.lFaceNum, 0, QVL_MAX_FACES);
        withOutlines = fdp.ConsumeBool();
        for (int i = 0; i < given.lFaceNum; ++i) {
          int64_t n = 0;
          QVL_GetFeaturePoints(h, i, pts.data() + i * QVL_OUTLINE_MAX_POINTS, &n, nullptr);
          refs[i] = OutlineRef{pts.data() + i * QVL_OUTLINE_MAX_POINTS, n};
          // Box and outline move by the same offset and still fit each other, but they no longer
          // match the picture and may leave the frame.
          if (fdp.ConsumeIntegralInRange(0, 3) == 0) {
            const int dx = fdp.ConsumeIntegralInRange(-20, 20), dy = fdp.ConsumeIntegralInRange(-20, 20);
            given.rcFace[i].left += dx, given.rcFace[i].right += dx;
            given.rcFace[i].top += dy, given.rcFace[i].bottom += dy;
            for (int64_t k = 0; k < n; ++k) pts[i * QVL_OUTLINE_MAX_POINTS + k].x += dx,
                                            pts[i * QVL_OUTLINE_MAX_POINTS + k].y += dy;
          }
          // Sets a count that need not agree with the number of points just read, 0 included.
          if (fdp.ConsumeIntegralInRange(0, 7) == 0) refs[i].lCount = fdp.ConsumeIntegralInRange(0, 95);
        }
      } else {
        given.lFaceNum = fdp.ConsumeIntegralInRange(0, 5);
        for (int i = 0; i < given.lFaceNum; ++i) {
          // Square boxes that may lie partly or wholly outside: in a frame 300 wide, a box of side
          // 100 can start anywhere from x = -50 to x = 300.
          const int s = fdp.ConsumeIntegralInRange(1, std::max(2, std::max(shot.w, shot.h)));
          const int x = fdp.ConsumeIntegralInRange(-s / 2, shot.w), y = fdp.ConsumeIntegralInRange(-s / 2, shot.h);
          given.rcFace[i] = QVL_RECT{x, y, x + s, y + s};
          // Multiples of 30 from -30 to 360.
          given.lRoll[i] = 30 * fdp.ConsumeIntegralInRange(-1, 12);
        }
      }
      rc = QVL_ResetFaceInImage(h, &in.f, &given, withOutlines ? refs.data() : nullptr, &param, &found, mode);
    }
    if (fdp.ConsumeIntegralInRange(0, 7) == 0) {
      QvlMaskView mv{};
      const int64_t idx = fdp.ConsumeIntegralInRange(-1, 2);
      if (QVL_GetSkinMask(h, idx, &mv) == 0 && mv.pData && fdp.ConsumeBool()) {
        // The copy holds lPitch * rcValid.bottom bytes from pData, 3072 for a pitch of 64 and a
        // bottom of 48. Negative values become 0 before the cast, which would otherwise turn them
        // into huge sizes.
        std::vector<uint8_t> copy(size_t(std::max<int64_t>(mv.lPitch, 0)) * size_t(std::max(mv.rcValid.bottom, 0)));
        if (!copy.empty()) {
          std::memcpy(copy.data(), mv.pData, copy.size());
          QvlMaskView back = mv;
          back.pData = copy.data();
          // The mask goes back from its own heap block, and the index is drawn anew, so it may be
          // set for another face than it came from.
          QVL_SetSkinMask(h, fdp.ConsumeIntegralInRange(-1, 2), &back);
        }
      }
    }
    pl.Phase(2 + fi);
    // One failed reset in four still goes on to processing, to try the engine without a good reset
    // before it.
    if (rc != 0 && fdp.ConsumeIntegralInRange(0, 3) != 0) continue;

    // Processing, in place or into a separate output, with statuses and levels the input picks.
    Enable(fdp, param.eSkinSoften.status, &param.eSkinSoften.lLevel);
    Enable(fdp, param.eSkinBright.status, &param.eSkinBright.lLevel);
    if (fdp.ConsumeBool()) param.eSkinBright.lRuddyLevel = Level(fdp);
    Enable(fdp, param.eEyeEnlargment.status, &param.eEyeEnlargment.lLevel);
    Enable(fdp, param.eSlenderFace.status, &param.eSlenderFace.lLevel);
    if (fdp.ConsumeIntegralInRange(0, 3) == 0) {
      Enable(fdp, param.eFoundation.status, &param.eFoundation.lLevel);
      param.eFoundation.u32Color = fdp.ConsumeIntegral<uint32_t>() & 0xFFFFFF;
      Enable(fdp, param.eNoseHighlight.status, &param.eNoseHighlight.lLevel);
      Enable(fdp, param.eSmileDefine.status, &param.eSmileDefine.lLevel);
      Enable(fdp, param.eCheekLift.status, &param.eCheekLift.lLevel);
    }
    int64_t stop = fdp.ConsumeIntegralInRange(0, 7) == 0 ? fdp.ConsumeIntegralInRange(1, 100) : 0;
    QvlKeyPointSet subset{};
    const QvlKeyPointSet* pSubset = nullptr;
    if (fdp.ConsumeIntegralInRange(0, 7) == 0 && found.lFaceNum > 0) {
      subset.faces = found;
      subset.faces.lFaceNum = fdp.ConsumeIntegralInRange<int64_t>(1, std::min<int64_t>(found.lFaceNum, 32));
      // Count and first face are drawn apart, so their sum may pass the faces found: of three
      // faces, a count of 3 can start at 2.
      subset.lFirstFace = fdp.ConsumeIntegralInRange<int64_t>(0, std::min<int64_t>(found.lFaceNum, 32) - 1);
      pSubset = &subset;
    }
    if (fdp.ConsumeIntegralInRange(0, 2) == 0) {
      QVL_Process(h, &in.f, &param, pSubset, &in.f, stop ? Progress : nullptr, &stop);
    } else {
      // The output shares layout and size with the input, but its pitches and the cut of its last
      // row may differ, so code that uses one frame's pitch for the other shows up.
      Frame out;
      int pad[4];
      for (int k = 0; k < 4; ++k) pad[k] = fdp.ConsumeBool() ? shot.pad[k] : 0;
      Alloc(&out, shot.fmt, shot.w, shot.h, pad, fdp.ConsumeBool(), 0x3C);
      QVL_Process(h, &in.f, &param, pSubset, &out.f, stop ? Progress : nullptr, &stop);
    }
  }
  // Every path after a successful create gets here, because frames that fail only continue the
  // loop.
  QVL_Release(h);
}

// The still detector and the feature points alone, on the same pool.
void RunParts(FuzzedDataProvider& fdp, Pool& pl) {
  MHandle pool = pl.h;
  const Shot shot = ReadShot(fdp, 360000);
  const Src src = MakeSrc(shot.scene, shot.w, shot.h);
  Frame in;
  Build(&in, src, shot.fmt, shot.pad, shot.cut);
  FDHandle* fd = nullptr;
  const int32_t orient = fdp.ConsumeIntegralInRange(0, 7) == 0 ? fdp.ConsumeIntegralInRange(-1, 9)
                                                                : fdp.ConsumeIntegralInRange(1, 5);
  const int32_t scale = fdp.ConsumeIntegralInRange(0, 3) == 0 ? fdp.ConsumeIntegralInRange(-2, 64)
                                                               : fdp.ConsumeIntegralInRange(2, 32);
  const int32_t maxFaces = fdp.ConsumeIntegralInRange(0, 40);
  // Nothing is released after a refused start, so blocks the detector kept would show up in
  // Finish.
  if (QFD_InitialFaceEngine(pool, &fd, orient, scale, maxFaces) != 0 || !fd) return;
  pl.Phase(1);
  // At least one entry, so the result has a real array even when maxFaces is 0.
  std::vector<QVL_RECT> rects(size_t(std::max(maxFaces, 1)));
  std::vector<int32_t> codes(rects.size());
  FaceDetectResult res{rects.data(), 0, codes.data()};
  const int32_t rc = QFD_StillImageFaceDetection(pool, fd, &in.f, &res, nullptr, nullptr);
  if (rc == 0) {
    // The arrays were sized from maxFaces, so a larger count would mean entries past their end.
    FUZZ_CHECK(res.i32Count >= 0 && size_t(res.i32Count) <= rects.size(), "%d faces", res.i32Count);
    const int64_t n = std::min<int64_t>(res.i32Count, 4);
    for (int64_t i = 0; i < n; ++i) {
      QMFB_FACEFEATURE f{};
      f.rcFace = rects[i];
      f.orient = fdp.ConsumeBool() ? std::min(codes[i], 4) : fdp.ConsumeIntegralInRange(0, 5);
      std::vector<QVL_POINT> pts(95);
      f.pPoints = pts.data();
      f.lPointNum = fdp.ConsumeIntegralInRange(1, 8);
      // Leaves just 1 or 8: values from 2 to 7 are replaced by one of the two.
      if (f.lPointNum > 1 && f.lPointNum < 8) f.lPointNum = fdp.ConsumeBool() ? 1 : 8;
      QMFB_FeatureDetect(pool, &in.f, &f, nullptr, nullptr);
    }
  }
  QFD_UninitialFaceEngine(pool, fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
  static const bool quiet = [] {
    QVL_SetPrintf([](const char*) {});
    return true;
  }();
  (void)quiet;
  FuzzedDataProvider fdp(d, n);
  // The size is drawn first, then the skew and the ballast, before anything is chosen for the
  // engine.
  Pool pool(PoolBytes(fdp), fdp);
  // The pool may be too small for its manager; Finish then just frees the block.
  if (!pool.h) {
    pool.Finish("nothing");
    return 0;
  }
  if (fdp.ConsumeIntegralInRange(0, 5) == 0) {
    RunParts(fdp, pool);
    pool.Finish("the detector");
  } else {
    RunFramework(fdp, pool);
    pool.Finish("QVL_Release");
  }
  return 0;
}
